#pragma once
// Three small rewrites of the bound values and keyed element access of a request's
// feature set. Each changes the set in place, adds or replaces features, never removes one.
//
// - rewrite_bind_value: every BIND_VALUE binding becomes a BIND_VALUES binding over a
//   generated one-element ARRAY_CONSTRUCTOR feature ("UNNAMED_FEATURE_" + the hash of the
//   binder's name), "scalar" true.
// - rewrite_bound_feature_definitions: a feature bound by a BIND_VALUES over an array
//   feature must be an INPUT (or a binder). In strict mode anything else is the user error
//   "BOUND-FEATURE-NOT-INPUT" with the definition to add; otherwise it is replaced by an
//   INPUT of the type its array element gives it.
// - rewrite_element_at_key_or_keys: ELEMENT_AT_KEY and ELEMENTS_AT_KEY get the array their
//   index was built over as the parameter "base".

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

void rewrite_bind_value(datamodel::LocalFeatures& local_features);
void rewrite_bound_feature_definitions(datamodel::LocalFeatures& local_features,
                                       bool strict_mode = false);
void rewrite_element_at_key_or_keys(datamodel::LocalFeatures& local_features);

// Whether a function name is one of the binders that may define a bound feature (the
// model's predicate, which the layers below the rewrites use too).
using model::is_table_binder_function;

// Whether the `ordinality` argument of a BIND_VALUES call asks for a row-number column
// (anything but absent, NULL or FALSE). No such column is emitted and no feature would
// receive it, so the type rule and the tree builder refuse it
// ("BIND-VALUES-ORDINALITY-NOT-SUPPORTED", message `bind_values_ordinality_message`).
bool bind_values_asks_ordinality(const datamodel::ExprPtr& ordinality);
std::string bind_values_ordinality_message(std::string_view defining_feature_label);

// The names a binder binds, in the order of its "features" parameter; an empty list for a
// feature without that parameter.
std::vector<std::string> binder_bound_names(
    const datamodel::Feature& binder, const datamodel::LocalFeatures* local_features = nullptr);

// Whether a feature is one through which the engine has a nested query read the rows of the
// query around it: the overwrite SELECT of a lookup or an EXTEND, the imported rows of a
// TRANSFORM, the inner row of an EXTEND ... ON and the binding that binds it. Its query is
// the engine's and names the CTEs of the enclosing plan; any other binding's SQL is the
// request's own.
bool is_enclosing_binding(const datamodel::Feature& feature,
                          const datamodel::LocalFeatures& local_features);
// The parameter by which the engine marks a binding of its own that reads the enclosing plan's
// rows and binds no inner-row marker (the bindings of a RELATED ... ON's later outer keys).
inline constexpr std::string_view kEnclosingRowsParam = "reads_enclosing_rows";

// Whether the query compiled now is the request's own, not the inner query of a stage or of a
// nested request: only there do the FOR clause's bindings of rows of their own make the outer
// rows (an inner query's rows are the rows around it, or those bound under NESTED).
bool compiling_the_request_query();

}  // namespace lumora::translator::rewrites
