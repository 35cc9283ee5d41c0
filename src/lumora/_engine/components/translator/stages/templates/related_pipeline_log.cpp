/*
 * Turns the steps of building a related stage into debug records: what was asked, how it resolved,
 * the inner feature set, the inner query's call and result, and the assembled stage. Each logging
 * function first asks one shared gate whether records are wanted and returns at once if not, so a
 * normal request pays for no payload. The payloads are then built as dictionaries and handed to a
 * single store helper that fixes the stage and level. The functions hold no state between calls,
 * so the order of the records is the order in which the callers make them.
 */
#include "lumora/_engine/components/translator/stages/templates/related_pipeline_log.hpp"

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"

namespace lumora::translator {

using pycompat::Value;

namespace {

void store(std::string_view record, const Value& payload) {
  shared::add_output_data(record, payload, shared::DebugStage::SQL_GENERATION,
                          shared::DebugLevel::DEBUG);
}

// An empty list of names gives an empty list value directly, so the record keeps its key and
// feature_refs is not called.
Value refs_or_empty(const std::vector<std::string>& names, const datamodel::LocalFeatures& lf) {
  return names.empty() ? Value::list() : feature_refs(names, lf);
}

Value names_value(const std::vector<std::string>& names) {
  std::vector<Value> out(names.begin(), names.end());
  return Value::list(std::move(out));
}

}  // namespace

// The records are made inside the related query's own reference, where they are collected
// but dropped at the end unless a request debugs.
bool related_records_wanted() {
  // Both conditions must hold. The answer steers more than logging: the lookup also reads it to
  // deep copy its inner set early and to compile afresh instead of taking a kept inner query.
  return shared::should_collect(shared::current_context().debug_mode, false) &&
         shared::debug_records_kept();
}

void log_related_entry_records(const RelatedEntryRecords& r, const datamodel::LocalFeatures& lf,
                               const datamodel::LocalFeatures& clean_source) {
  if (!related_records_wanted()) return;
  // A base that is an expression has no feature to refer to, so its label is wrapped in a
  // dictionary with a "display" entry.
  const Value base = r.base_is_identifier ? feature_ref(r.keys.base_feature_name, clean_source)
                                          : Value::dict({{"display", r.base_label}});
  const Value input_key = feature_ref(r.keys.input_feature, clean_source);
  store("related_pipeline_entry",
        Value::dict(
            {{"feature_name", r.feature_name},
             {"mode", r.mode},
             {"user_query", format_user_feature_expression(r.feature_name, lf)},
             {"base", base},
             {"add", feature_ref(r.keys.add_feature_name, clean_source)},
             {"input_key", input_key},
             {"features_non_affected", feature_refs(r.features_non_affected, clean_source)}}));
  // The flag is derived from the mode by exact comparison: "aggregation" gives true, "lookup"
  // gives false. A missing group-by key is written as a null value, so the key is present either
  // way.
  store(
      "related_pipeline_resolve",
      Value::dict(
          {{"feature_name", r.feature_name},
           {"is_aggregation", Value(r.mode == "aggregation")},
           {"input_key", input_key},
           {"input_features_considered", refs_or_empty(r.inputs_considered, clean_source)},
           {"groupby_key", r.groupby_key ? feature_ref(*r.groupby_key, clean_source) : Value()},
           {"features_with_internal_bindings", refs_or_empty(r.internal_bindings, clean_source)}}));
  // These names are literals, stored before the later steps run: they give the expected order, not
  // proof that each record was made. A record renamed or added elsewhere has to be changed here by
  // hand.
  store("related_pipeline_index",
        Value::dict({{"feature_name", r.feature_name},
                     {"mode", r.mode},
                     {"stages_in_order",
                      names_value({"related_pipeline_entry", "related_pipeline_resolve",
                                   "related_inner_context", "related_fetch_sql_query_call",
                                   "related_fetch_sql_query_result", "related_assembly",
                                   "related_pipeline_final"})}}));
}

// The inner set is read through a pointer that must not be null. The lookup calls this before
// compiling, since the compile types and rewrites the set and the record would otherwise show the
// changed one.
void log_related_inner_context(const RelatedInnerContextRecord& r) {
  if (!related_records_wanted()) return;
  const datamodel::LocalFeatures& inner = *r.inner_local_features;
  Value payload = Value::dict({{"feature_name", r.feature_name},
                               {"mode", r.mode},
                               {"features_to_bind", feature_refs(r.features_to_bind, inner)},
                               {"final_nodes", feature_refs(r.final_nodes, inner)},
                               {"supplement_steps", names_value(r.supplement_steps)}});
  const Value lists = inner_scope_feature_lists(inner, r.dependency_slice_keys, r.overwrite_keys);
  // The scope lists are merged into the payload's top level, not nested under a key of their own.
  for (const auto& entry : lists.as_dict()) payload.as_dict().set(entry.key, entry.value);
  // Without an overwrite query the key is left out altogether, unlike the null used for a missing
  // group-by key.
  if (r.overwrite_query) payload.as_dict().set(Value("overwrite_query"), Value(*r.overwrite_query));
  store("related_inner_context", payload);
  // The same inner set in the feature load trace of the debug documents.
  const std::vector<std::string> keys = inner.keys();
  shared::record_related_inner_local_features(r.mode, r.feature_name, keys,
                                              unnamed_feature_names(keys));
}

void log_related_fetch_sql_query_call(const FetchCallRecord& call) {
  if (!related_records_wanted()) return;
  store("related_fetch_sql_query_call", fetch_sql_query_call_payload(call));
}

void log_related_fetch_sql_query_result(const FetchResultRecord& result) {
  if (!related_records_wanted()) return;
  store("related_fetch_sql_query_result", fetch_sql_query_result_payload(result));
}

void log_related_inner_fetch(const std::string& feature_name, std::string reference,
                             const FetchSqlQueryResult& result,
                             const datamodel::LocalFeatures& inner) {
  // Checked here as well as in the function called below, so that the query text and column lists
  // are not put into a record that would be dropped.
  if (!related_records_wanted()) return;
  log_related_fetch_sql_query_result({.feature_name = feature_name,
                                      .reference = std::move(reference),
                                      .query_sql = result.query,
                                      .outputs = result.outputs,
                                      .inputs = result.inputs,
                                      .label_local_features = &inner,
                                      .terminal_cte = result.terminal_cte});
}

void log_related_assembly(const RelatedAssemblyRecord& r) {
  if (!related_records_wanted()) return;
  store("related_assembly",
        Value::dict({{"feature_name", r.feature_name},
                     {"mode", r.mode},
                     {"sub_name", r.sub_name},
                     {"sub_placeholder", r.sub_placeholder},
                     {"main_placeholder", r.main_placeholder},
                     {"sub_body", r.sub_body},
                     {"sub_body_cte_indent",
                      r.sub_body_cte_indent ? Value(*r.sub_body_cte_indent) : Value()},
                     {"main_body", r.main_body},
                     {"join_on", r.join_on},
                     {"output_column", r.output_column}}));
  // Repeats the names that identify the stage without its SQL bodies, and adds the layer and CTE
  // prefix, which the assembly record does not carry.
  store("related_pipeline_final", Value::dict({{"feature_name", r.feature_name},
                                               {"mode", r.mode},
                                               {"layer", Value(r.layer)},
                                               {"cte_prefix", r.cte_prefix},
                                               {"sub_name", r.sub_name},
                                               {"sub_placeholder", r.sub_placeholder}}));
}

}  // namespace lumora::translator
