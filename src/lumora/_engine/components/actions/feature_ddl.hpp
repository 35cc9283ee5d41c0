#pragma once
// CREATE, ALTER and DROP FEATURE(S): what a request persists and under which names, the
// refusals of what may not be persisted, the checks that compile generated queries for
// variants, macros and prepared statements, the data the registry keeps beside each
// definition, and the one transaction in which alterations, drops and definitions are
// written. The answer is a static-rows query of (feature_name, status, message).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// The handler: picks the request's definition statements and does nothing without them.
// `const_values` are the constants of the request's CONST block (none: the request has none).
void feature_ddl(const parser::AntlrActions& actions, const pycompat::Value& used_global_properties,
                 bool is_explain_only, shared::LanguageEnum language,
                 const Translation& feature_details_from_antlr_actions,
                 const pycompat::Value& const_values = pycompat::Value());

// The persist step: prepares the request's persistent definitions, checks them, completes
// them with formulas, source configurations, the variant, macro or prepared-statement data
// and their dependency lists, and hands them to the store (no commit).
registry::FeatureResults persist_created_features(
    const datamodel::OrderedMap<datamodel::FeaturePtr>& features_to_persist,
    const datamodel::OrderedMap<datamodel::FeaturePtr>& features_to_persist_independently,
    const std::optional<std::string>& vmps_mode, shared::LanguageEnum language,
    registry::RegistryStore& store, const pycompat::Value& const_values = pycompat::Value());

// --- checks and renaming ---------------------------------------------------------------

// A copy of `expr` whose references to the map's old names carry the new names:
// identifiers, feature-typed text literals, and the elements of arrays and rows at any
// depth (arrays and rows are always copied). Other expressions come back as they are.
datamodel::ExprPtr _rename_feature_references(const datamodel::ExprPtr& expr,
                                              const datamodel::OrderedMap<std::string>& rename_map);

// At most one persisted INPUT per entity: within the batch ("...-DUPLICATE-IN-BATCH"),
// then against the registry ("...-ALREADY-EXISTS"). Compiler-made names are skipped.
void _validate_unique_entity_inputs_for_persistence(
    const datamodel::OrderedMap<datamodel::FeaturePtr>& features_to_persist,
    registry::RegistryStore& store);

// Whether the serving side accepts a column type (text in the query language's notation).
bool is_serving_prepared_statement_schema_type(std::string_view data_type);
// The top-level comma-separated parts of a row type's field list, trimmed; none when the
// brackets do not balance or a part is empty.
std::optional<std::vector<std::string>> _split_serving_type_args(std::string_view args);

using SchemaColumns = std::vector<std::pair<std::string, std::string>>;
using InputSchema = std::vector<std::pair<std::string, SchemaColumns>>;
// "PREPARED-STATEMENT-UNSUPPORTED-SCHEMA-TYPE" naming every refused column.
void _validate_serving_prepared_statement_schema_types(
    const std::string& feature_name, const datamodel::LocalFeatures& local_features,
    const InputSchema& input_schema, const SchemaColumns& output_schema);

// The features the WITH and ON texts of an EXTEND ... ON name (none for another feature):
// its inner query reads them, though no edge of the feature graph reaches them.
std::vector<std::string> extend_on_text_roots(const datamodel::Feature& feature);

// The names those texts call, each a MACRO or UDF the inner query expands where a feature has
// the name: the name of a generic call, and for a call chained with "." on a name both its
// whole dotted name and its method's. Names no feature has are among them.
std::vector<std::string> extend_on_text_calls(const datamodel::Feature& feature);

// The names the inner query of a TRANSFORM calls, read as extend_on_text_calls reads them (none
// for another feature): a stored MACRO or UDF the inner query, a nested request, finds in the
// registry, though no edge of the feature graph reaches it.
std::vector<std::string> transform_body_calls(const datamodel::Feature& feature);

// Types each TRANSFORM of `set` (named or held by a formula) by its inner query, as a
// selection of the same definition infers it: the signature cannot tell the fields of the rows
// it packs.
void prime_transform_output_types(datamodel::LocalFeatures& set);

// Whether some CREATE FEATURE(S) statement of the request is TEMPORARY.
bool has_temporary_create(const parser::AntlrActions& actions);
// The answer order of a result entry: (declaration order or 999999, name).
std::pair<std::int64_t, std::string> result_order_key(
    const std::string& name, const datamodel::LocalFeatures* parsed_local_features);

// --- data kept beside definitions --------------------------------------------------------

// Feature identifier -> its type in the query language, looked up beyond the request
// (in the registry); a repeated identifier keeps its first place and its last value.
datamodel::OrderedMap<std::string> list_details_from_list_exprs(
    const std::vector<datamodel::ExprPtr>& list_inputs);

// {"config_as_json": value} of a source feature, read by running a selection of it.
pycompat::Value generate_additional_data_for_sources(
    const std::string& feature_name, const datamodel::LocalFeatures& local_features);
// {"response": nested response} of the macro's check query.
pycompat::Value generate_additional_data_for_macro(const std::string& feature_name,
                                                   const datamodel::LocalFeatures& local_features);
// {"response": nested response} of the variant's check query (DuckDB, else DataFusion
// when DuckDB lacks a function).
pycompat::Value generate_additional_data_for_variant(
    const std::string& feature_name, const datamodel::LocalFeatures& local_features);
// {"prepared_statement_details": {query_omrel, query_sql, input_schema, output_schema,
// logging_level}} of a prepared statement, compiled for DataFusion.
pycompat::Value generate_additional_data_for_prepared_statement(
    const std::string& feature_name, const datamodel::LocalFeatures& local_features);

// The query texts of the variant and macro checks (exposed for their tests).
std::string variant_check_query(const std::string& feature_name,
                                const datamodel::LocalFeatures& local_features);
std::string macro_check_query(const std::string& feature_name,
                              const datamodel::LocalFeatures& local_features,
                              bool computed_as_themselves = true);

}  // namespace lumora::actions
