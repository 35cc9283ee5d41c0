#pragma once
// Plain-value payloads for the debug records of the stage compilers that compile an inner
// query: feature references (a label and, when it differs, the internal name), the
// readable catalogue of a feature set, a selection summary, the columns of a compiled
// query, and the arguments and answer of one inner call of the SQL driver.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// The feature written as a user would select it ("<formula> AS <name>"); None when the
// name is defined nowhere or the text cannot be laid out.
pycompat::Value format_user_feature_expression(const std::string& feature_name,
                                               const datamodel::LocalFeatures& local_features);
// {"display": label} or {"display": label, "internal": name}.
pycompat::Value feature_ref(const std::string& name,
                            const datamodel::LocalFeatures& label_local_features);
pycompat::Value feature_refs(const std::vector<std::string>& names,
                             const datamodel::LocalFeatures& label_local_features);
// "inner_feature_count", "inner_feature_keys", "inner_unnamed_keys", then
// "dependency_slice_keys" and "overwrite_keys" when given.
pycompat::Value inner_scope_feature_lists(
    const datamodel::LocalFeatures& inner_local_features,
    const std::optional<std::vector<std::string>>& dependency_slice_keys = std::nullopt,
    const std::optional<std::vector<std::string>>& overwrite_keys = std::nullopt);
// One entry per feature, names ascending: display, function, params, feature_type and,
// when the display differs, internal.
pycompat::Value local_features_catalog(const datamodel::LocalFeatures& local_features);
pycompat::Value serialize_query_attributes(const datamodel::QueryAttributes& query_attributes,
                                           const datamodel::LocalFeatures& label_local_features);
// (name, type) pairs, or lists of them, as references with "type"; None for none.
pycompat::Value serialize_io_rows(const pycompat::Value& rows,
                                  const datamodel::LocalFeatures& label_local_features);

struct FetchCallRecord {
  std::string feature_name;
  const datamodel::QueryAttributes* query_attributes = nullptr;
  const datamodel::LocalFeatures* local_features_specific = nullptr;
  std::vector<std::string> features_non_affected;
  shared::LanguageEnum language = shared::LanguageEnum::DUCKDB;
  std::vector<std::string> options;
  bool debug_mode = false;
  std::string reference;
  std::optional<std::string> stage_plan;
};
pycompat::Value fetch_sql_query_call_payload(const FetchCallRecord& call);

struct FetchResultRecord {
  std::string feature_name;
  std::string reference;
  std::string query_sql;
  pycompat::Value outputs;
  pycompat::Value inputs;
  const datamodel::LocalFeatures* label_local_features = nullptr;
  std::optional<std::string> terminal_cte;
};
pycompat::Value fetch_sql_query_result_payload(const FetchResultRecord& result);

}  // namespace lumora::translator
