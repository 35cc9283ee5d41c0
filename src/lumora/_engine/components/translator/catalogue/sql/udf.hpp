#pragma once
// Compilation of a user-defined function declared in a query into a catalogue record.
//
// Each body is parsed once, in its own dialect, into an SQL tree; it must be one scalar
// expression (no statement, query, table or join anywhere). Column references that name
// a declared parameter become placeholders named by the normalised parameter (trimmed,
// upper-cased); `param.field` becomes a field access on the placeholder; anything else
// is an unknown column. Matching happens on the parsed tree, so a parameter name inside
// a string literal, a quoted field name or a comment is never touched.
//
// Both emitters substitute into that bound tree: the tree builder puts a copy of the
// call's lowered argument in place of each placeholder, and the template of a dialect is
// the bound tree rendered in that dialect with every non-parameter piece quoted as a
// template string literal and every parameter a `tplexpr(p(...))` slot. The body's own
// text is never template source.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/functions/udf.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// The bound body of each implemented dialect.
using UdfBodies = std::map<shared::LanguageEnum, sqltree::NodePtr>;

// The name as every later step knows it: trimmed, then upper-cased.
std::string normalize_udf_param_name(std::string_view name);

// Parses, checks and binds one body ("UDF-EMPTY-EXPRESSION", "UDF-EXPRESSION-PARSE-ERROR",
// "UDF-EXPRESSION-NOT-SCALAR", "UDF-UNKNOWN-COLUMN", in that order). Errors carry the
// extensions "feature_name" (the UDF's name) and "feature_label" ("UDF " + name).
sqltree::NodePtr parse_and_bind_udf_expression(const std::string& sql, shared::LanguageEnum dialect,
                                               const std::vector<std::string>& param_names,
                                               const std::string& udf_name);

// The template source of a bound body for its dialect; the body's leading and trailing
// whitespace (`sql` as written) frames the rendered expression.
std::string udf_template_from_bound_body(const sqltree::NodePtr& bound,
                                         shared::LanguageEnum dialect, std::string_view sql);

// The tree builder of a UDF: per call, a copy of the body of the dialect being compiled
// with every placeholder replaced by a copy of its lowered argument. Every parameter is
// lowered once, whether the body uses it or not. A dialect without a body is the user
// error "UDF-NOT-SUPPORTED-DIALECT"; a placeholder without an argument the application
// error "UDF-PLACEHOLDER-MISSING-ARGUMENT".
datamodel::SqlglotBuilder make_udf_sqlglot_builder(const std::vector<std::string>& param_names,
                                                   UdfBodies implementation_asts,
                                                   const std::string& udf_name);

// Refuses a call of the UDF `config` that defines `feature` when the UDF has no body for
// `dialect`, with the error its tree builder gives ("UDF-NOT-SUPPORTED-DIALECT", located at
// the feature); returns when it has one. The template road asks it before it renders, so
// that the call is refused as the tree road refuses it instead of failing to find a
// template inside a render.
void check_udf_dialect(const datamodel::FunctionConfig& config, shared::LanguageEnum dialect,
                       std::string_view feature, const datamodel::LocalFeatures& local_features);

// The record of a declaration: the name as given, category UDF, the normalised
// parameters as positions, one signature per distinct declared one (first place kept),
// the template and bound body of every dialect, STATIC inference and DYNAMIC_FULL for
// every position. A dialect named twice is "UDF-DUPLICATE-DIALECT".
// Makes the registry compile user-defined function declarations through this module (the
// registry sits below the translator). The request set-up calls it once; tests that
// register functions without a request call it themselves.
void install_udf_compiler();

datamodel::FunctionConfig build_udf_function_config(
    const std::string& name, const std::vector<std::string>& param_names,
    const std::vector<std::vector<std::string>>& signatures,
    const std::vector<datamodel::UdfBody>& implementations);

}  // namespace lumora::translator::functions
