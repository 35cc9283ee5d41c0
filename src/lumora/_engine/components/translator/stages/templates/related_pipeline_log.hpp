#pragma once
// The debug records that trace one RELATED compilation, in the order they are written:
// "related_pipeline_entry", "related_pipeline_resolve", "related_pipeline_index" (by the
// stage entry), then "related_inner_context", "related_fetch_sql_query_call",
// "related_fetch_sql_query_result", "related_assembly" and "related_pipeline_final" (by
// the lookup and aggregation builders). The diagnostics read them back by record name and
// payload key. Payloads are built only while debugging is on.

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/stages/templates/sql_pipeline_log_common.hpp"

namespace lumora::translator {

struct FetchSqlQueryResult;

// Whether the records of this compilation are kept (debugging is on).
bool related_records_wanted();

// What the stage entry resolved; written as the entry, resolve and index records.
struct RelatedEntryRecords {
  std::string feature_name;
  std::string mode;  // "lookup" or "aggregation"
  bool base_is_identifier = true;
  std::string base_label;
  RelatedKeys keys;
  std::optional<std::string> groupby_key;
  std::vector<std::string> inputs_considered;
  std::vector<std::string> internal_bindings;
  std::vector<std::string> features_non_affected;
};
void log_related_entry_records(const RelatedEntryRecords& records,
                               const datamodel::LocalFeatures& local_features,
                               const datamodel::LocalFeatures& clean_source);

struct RelatedInnerContextRecord {
  std::string feature_name;
  std::string mode;
  std::optional<std::string> overwrite_query;
  std::vector<std::string> features_to_bind;
  std::vector<std::string> final_nodes;
  const datamodel::LocalFeatures* inner_local_features = nullptr;
  std::vector<std::string> supplement_steps;
  std::optional<std::vector<std::string>> dependency_slice_keys;
  std::optional<std::vector<std::string>> overwrite_keys;
};
void log_related_inner_context(const RelatedInnerContextRecord& record);
void log_related_fetch_sql_query_call(const FetchCallRecord& call);
void log_related_fetch_sql_query_result(const FetchResultRecord& result);
// The record of the inner query a RELATED stage fetched, made only while records are kept.
void log_related_inner_fetch(const std::string& feature_name, std::string reference,
                             const FetchSqlQueryResult& result,
                             const datamodel::LocalFeatures& inner);

struct RelatedAssemblyRecord {
  std::string feature_name;
  std::string mode;
  std::string sub_name;
  std::string sub_placeholder;
  std::string main_placeholder;
  std::string sub_body;
  std::string main_body;
  std::optional<std::int64_t> sub_body_cte_indent;
  pycompat::Value join_on;
  pycompat::Value output_column;
  // For the final record.
  std::int64_t layer = 0;
  std::string cte_prefix;
};
// The assembly record, then the final record.
void log_related_assembly(const RelatedAssemblyRecord& record);

}  // namespace lumora::translator
