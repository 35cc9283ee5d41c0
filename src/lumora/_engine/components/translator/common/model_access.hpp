#pragma once
// The few reads of the feature and expression model that the literal, label and source
// modules make beyond the model's own accessors, in one place: how a literal keeps its
// elements, how an identifier is written for a language, which types are geometries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {
struct FunctionConfig;
}  // namespace lumora::datamodel

namespace lumora::translator::model {

// The binding by which an inner query (a lookup's, an EXTEND's) reads the rows of the query
// around it, one of its rows each.
inline constexpr char kOverwriteBinding[] = "SQL_OVERWRITE";

// The token of one array item held as a value: a literal node wrapped in the value is
// rendered as a node, any other value as its text form.
std::string literal_item_token(const pycompat::Value& item, shared::LanguageEnum language,
                               bool lowercase_identifiers);
// The literal node a value wraps, or null.
const datamodel::ExprPtr* literal_in_value(const pycompat::Value& value);
// The text a binary literal was written with, when the node kept it.
std::optional<std::string> binary_literal_text(const datamodel::Expr& node);

// A literal of `type` whose value is null (a null array or row).
datamodel::ExprPtr null_literal(const datamodel::TypePtr& type);
// An array or row literal whose value is a list holding one literal node per element or
// field.
datamodel::ExprPtr container_literal(const datamodel::TypePtr& type,
                                     std::vector<datamodel::ExprPtr> elements);

// A feature or field name written for `language`: the SQL identifier of the translator
// utilities for a dialect; for the query language the name unchanged when it is a plain
// name (letters, digits, underscores, not starting with a digit), else between backticks
// with inner backticks doubled.
std::string identifier_for_language(std::string_view name, shared::LanguageEnum language);

// --- feature lookup ------------------------------------------------------------------------
// The lookups of the feature lookup service: the request's feature set first, then the
// request's registry store when one is open.

// The feature of that name; the user error "REGISTRY-FEATURE-NOT-FOUND" when absent, or
// the application error "INVALID-FEATURE-NAME-NOT-VALID" when no feature may have the name.
const datamodel::Feature& get_feature(std::string_view name,
                                      const datamodel::LocalFeatures& local_features);
// A name read as a feature that no feature may have (lu."a b".x, "_a".x): the user error
// "INVALID-FEATURE-NAME-TO-SELECT" that a selection of it gets, located where a feature of
// `written` (where the request writes it), else where a feature of the set reads it.
[[noreturn]] void refuse_invalid_read_name(std::string_view name,
                                           const datamodel::LocalFeatures& local_features,
                                           pycompat::Value written = pycompat::Value());
// The expression of one parameter; the application error "PARAM-NOT-FOUND" when the
// feature has no parameter of that name.
datamodel::ExprPtr get_feature_param(std::string_view name, std::string_view param_name,
                                     const datamodel::LocalFeatures& local_features);
std::string get_feature_function(std::string_view name,
                                 const datamodel::LocalFeatures& local_features);
// The feature's type (types are immutable, so the shared object stands for a copy).
datamodel::TypePtr get_feature_type(std::string_view name,
                                    const datamodel::LocalFeatures& local_features);
// The element expressions of an array expression, or of the array that an identifier of
// an ARRAY_CONSTRUCTOR feature names; an empty list for an empty expression.
std::vector<datamodel::ExprPtr> inner_exprs(const datamodel::ExprPtr& expr,
                                            const datamodel::LocalFeatures& local_features);
// The same list read in place: the expression's own elements, or those of the array the named
// feature holds. It lives as long as that expression or feature, for a caller that changes
// neither while it reads the list (the static checks over the frozen base).
const std::vector<datamodel::ExprPtr>& inner_exprs_in_place(
    const datamodel::ExprPtr& expr, const datamodel::LocalFeatures& local_features);
// Whether the name is a feature of the set or of the open registry store.
bool is_feature(std::string_view name, const datamodel::LocalFeatures& local_features);
// The user error "CONST-USED-AS-FEATURE" when the name is a compile-time constant of the set.
void raise_if_const_used_as_feature(std::string_view name,
                                    const datamodel::LocalFeatures& local_features);
// The expression is empty, or names a feature defined by EMPTY().
bool is_empty_expr_universal(const datamodel::ExprPtr& expr,
                             const datamodel::LocalFeatures& local_features);
// Whether a function is one of the binders that may define a bound feature (the record's
// `table_binding`: BIND_VALUES, BIND_SQL, BIND_SQL_OR, BIND_COLUMNS).
bool is_table_binder_function(std::string_view function);
// Whether the function's record marks its features as bindings (`binding`: a value, table
// or keyset the request provides); false for a function without a record.
bool is_binding_function(std::string_view function);
// The same for the function's record already looked up (null for a function without one).
bool is_binding_function(const datamodel::FunctionConfig* record);
// Whether a feature defined by the function holds a nested query of its own (the record's
// `stage_kind` is "extend" or "related"); false for a function without a record.
bool has_nested_query_stage(std::string_view function);
// The same for the function's record already looked up (null for a function without one).
bool has_nested_query_stage(const datamodel::FunctionConfig* record);
// The kind of stage a feature defined by the function makes: the record's `stage_kind`, or
// for the functions that only the rewrites write (TRANSFORM_L, TRANSFORM_A) their kind;
// empty for a column of the stage that reads it.
std::string_view stage_kind_of(std::string_view function);
// The same for the function's record already looked up (`find_function_record`; null for
// a function without one), for a caller that asks several questions of one record.
std::string_view stage_kind_of(std::string_view function, const datamodel::FunctionConfig* record);
// Whether a feature defined by the function makes a stage of the kind (`stage_kind_of`).
bool has_stage_kind(std::string_view function, std::string_view kind);
// Whether a feature defined by the function is a stage of its own, or a binding, never a
// column that the layering may compute in its reader's stage.
bool makes_own_stage(std::string_view function);
// Whether the function declares an input of the request (stage kind "input": INPUT and
// INPUT_TRANSFORM_L, the input of a transform body).
bool is_input_function(std::string_view function);
// Whether the function runs a body over the rows of an array (stage kind "transform").
bool is_transform_function(std::string_view function);
// Whether a feature defined by the function gives rows or values that a keys-and-inputs
// stage reads: a binding, an input, a positional parameter, a value read from a bound table
// or an external read (stage kinds "input", "parameter", "table_extract", "external").
bool is_keys_table_source(std::string_view function);
// Whether a feature defined by the function is a source of rows or values of the request
// (stage kinds "input", "parameter", "table_extract", "external", "source"), as the
// feature graph's roles
// name it.
bool is_row_source_function(std::string_view function);
// Whether a stage kind (`stage_kind_of`) is one of a source of rows or values.
bool is_row_source_stage_kind(std::string_view kind);
// Whether the functions a request can name are the catalogue's alone: the request has no
// function of its own and the catalogue is loaded (it is closed then, and its records never
// change). What is read from a catalogue record then holds for every such request, and may be
// kept for the thread.
bool functions_are_catalogue_alone();
// The record's `literal_edge`: how the features that literal arguments of the function
// name depend on it ("variant_replacement", "macro_input", "related_add",
// "catalog_entry"); empty for value references.
std::string_view literal_edge_of(std::string_view function);
// The same for the function's record already looked up (null for a function without one).
std::string_view literal_edge_of(const datamodel::FunctionConfig* record);
// The source location of a feature's definition, as user errors carry it.
pycompat::Value feature_location(std::string_view name,
                                 const datamodel::LocalFeatures& local_features);
// Raises the user error located at the feature's definition, with "feature_name" and
// "feature_label" in its extensions (the caller's entries replace them).
[[noreturn]] void raise_feature_user_exception(std::string_view name,
                                               const datamodel::LocalFeatures& local_features,
                                               std::string code, std::string message,
                                               pycompat::Value extensions = {});

// Whether `function` is one of the seven source constructors displayed as a json_object
// of their name and arguments (the connections, the online views, the SQL sources and
// their queries): the display is a record of the source, not SQL that reads it, and the
// source rewrites split such a source before any query is written.
bool displays_as_source_record(std::string_view function);
// Refuses the display of such a source written into SQL of `language` with the located
// "SOURCE-DISPLAY-NOT-SQL": a source left unsplit would put its record into the query as
// if it were a value. Both emitters call it where they write a function of a feature; the
// display language (OMREL) and a SourceRecordDisplay scope write the record as it is.
void check_source_display_in_sql(std::string_view function, std::string_view feature_name,
                                 const datamodel::LocalFeatures& local_features,
                                 shared::LanguageEnum language);
// While it lives, the thread's renders write a source's record display in any dialect: for a
// render that shows the record itself, not a query that reads the source.
class SourceRecordDisplay {
 public:
  SourceRecordDisplay();
  ~SourceRecordDisplay();
  SourceRecordDisplay(const SourceRecordDisplay&) = delete;
  SourceRecordDisplay& operator=(const SourceRecordDisplay&) = delete;

 private:
  bool previous_;
};

}  // namespace lumora::translator::model
