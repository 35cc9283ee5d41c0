// The debug records that trace one EXTEND stage through its pipeline. They are built only
// when the request collects debug artefacts.

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;
using pycompat::Value;

namespace {

// Writes the trace of an EXTEND as eight keyed records, handed over in three steps. The opening
// step describes the base, the added features and the bindings, and ends with an index naming the
// other records in order. The second step records the inner query and its result, the last one the
// CTE bodies and their placeholders. Callers must run the steps in that order for the trace to
// match the index, as nothing here checks it. No state is kept between the steps; each asks the
// current request context again whether to record.
bool collecting() { return shared::should_collect(shared::current_context().debug_mode, false); }

// Stage and level are the same for every record, and the keys do not vary by EXTEND, so only the
// feature_name inside a record tells which EXTEND it belongs to.
void record(std::string_view key, Value value) {
  shared::add_output_data(key, value, shared::DebugStage::SQL_GENERATION,
                          shared::DebugLevel::DEBUG);
}

// {"display": label} and, when the label is not the name, "internal": the name.
Value feature_ref(const std::string& name, const dm::LocalFeatures* lf) {
  // The name goes in as a list of one, so front() relies on getting at least one label back.
  const std::string label = readable_feature_names({name}, lf).front();
  if (label == name) return Value::dict({{"display", Value(name)}});
  return Value::dict({{"display", Value(label)}, {"internal", Value(name)}});
}

// Keeps the order and any duplicates of the names; no names give an empty list.
Value feature_refs(const std::vector<std::string>& names, const dm::LocalFeatures* lf) {
  std::vector<Value> out;
  for (const std::string& n : names) out.push_back(feature_ref(n, lf));
  return Value::list(std::move(out));
}

// The query-language text of the EXTEND's definition and its name, when the formatter can
// render it.
Value user_query(const std::string& name, const dm::LocalFeatures& lf) {
  // Without a formula the result is None, so the user_query key is still present in the entry
  // record. The text ends with the raw name, not its display label.
  const std::optional<std::string> formula = formula_for(name, &lf);
  if (!formula) return Value();
  return Value(*formula + " AS " + name);
}

}  // namespace

void log_extend_opening(const std::string& feature_name, const ExtendStage& s, bool has_aggregation,
                        const std::vector<std::string>& via, const std::vector<std::string>& bound,
                        const dm::LocalFeatures& lf) {
  // Leaving first means no label is looked up and no formula rendered when nothing is collected.
  if (!collecting()) return;
  std::vector<Value> pairs;
  // Pairs by position and stops at the shorter list: three via fields with two bound features give
  // two pairs, and the third field is not recorded.
  for (std::size_t i = 0; i < std::min(via.size(), bound.size()); ++i)
    pairs.push_back(
        Value::dict({{"field", Value(via[i])}, {"feature", feature_ref(bound[i], &lf)}}));
  // Built once and kept const because both the entry and the resolve record carry it.
  const Value binding_pairs = Value::list(std::move(pairs));
  Value entry = Value::dict({{"feature_name", Value(feature_name)},
                             {"mode", Value(s.pipeline_mode)},
                             {"user_query", user_query(feature_name, lf)},
                             {"base", feature_ref(s.base, &lf)},
                             {"features_added", feature_refs(s.added, &lf)},
                             {"binding_pairs", binding_pairs},
                             {"features_non_affected", feature_refs(s.non_affected, &lf)}});
  // These two keys exist only for the array case, so a reader of the record must treat them as
  // optional. They have to be set before the entry is recorded below.
  if (s.array) {
    entry.as_dict().set(Value("unique_id_col"), Value(s.unique_id_col));
    entry.as_dict().set(Value("ordinality_col"), Value(s.ordinality_col));
  }
  record("extend_pipeline_entry", entry);
  // A copy, since the stage is const and the base features are appended to it. Duplicates stay:
  // internal {a, b} with base features {b, c} is logged as a, b, b, c.
  std::vector<std::string> internal = s.internal;
  internal.insert(internal.end(), s.base_features.begin(), s.base_features.end());
  record("extend_pipeline_resolve",
         Value::dict({{"feature_name", Value(feature_name)},
                      {"has_aggregation", Value(has_aggregation)},
                      {"mode", Value(s.pipeline_mode)},
                      {"binding_pairs", binding_pairs},
                      {"features_with_internal_bindings", feature_refs(internal, &lf)}}));
  // A fixed list, written before the last five records it names exist; if the stage fails midway,
  // it still names them all. Renaming a record key means changing it here too.
  record("extend_pipeline_index",
         Value::dict(
             {{"feature_name", Value(feature_name)},
              {"mode", Value(s.pipeline_mode)},
              {"stages_in_order", text_list({"extend_pipeline_entry", "extend_pipeline_resolve",
                                             "extend_inner_context", "extend_fetch_sql_query_call",
                                             "extend_fetch_sql_query_result", "extend_assembly",
                                             "extend_pipeline_final"})}}));
}

// Needs the finished result, so the context and call records are also written after the inner
// query has been built; if building it throws, none of the three appears.
void log_extend_inner_result(const std::string& feature_name, const ExtendStage& s,
                             const std::string& overwrite_query,
                             const std::vector<std::string>& features_to_bind,
                             const std::vector<std::string>& final_nodes,
                             const FetchSqlQueryResult& result) {
  if (!collecting()) return;
  record("extend_inner_context", Value::dict({{"feature_name", Value(feature_name)},
                                              {"mode", Value(s.pipeline_mode)},
                                              {"features_to_bind", text_list(features_to_bind)},
                                              {"final_nodes", text_list(final_nodes)},
                                              {"overwrite_query", Value(overwrite_query)}}));
  // Only the select list comes from the arguments. The empty lists and the false debug_mode are
  // constants of this record, so a change in how the inner query is called does not show here by
  // itself.
  record("extend_fetch_sql_query_call",
         Value::dict({{"feature_name", Value(feature_name)},
                      {"query_attributes", Value::dict({{"select", text_list(final_nodes)}})},
                      {"features_non_affected", Value::list()},
                      {"options", Value::list()},
                      {"debug_mode", Value(false)}}));
  // An absent terminal CTE is recorded as None, keeping the key in place.
  record(
      "extend_fetch_sql_query_result",
      Value::dict({{"feature_name", Value(feature_name)},
                   {"query_sql", Value(result.query)},
                   {"query_outputs", result.outputs},
                   {"query_inputs", result.inputs},
                   {"terminal_cte", result.terminal_cte ? Value(*result.terminal_cte) : Value()}}));
}

void log_extend_assembly(const std::string& feature_name, const ExtendStage& s,
                         const StageParams& p, const std::vector<ExtendSubCte>& subs,
                         const std::string& main_body, const dm::LocalFeatures& lf) {
  if (!collecting()) return;
  std::vector<Value> assembly;
  std::vector<Value> final_subs;
  // One pass fills two lists in the same order: the assembly record gets the bodies, the final
  // record only names and placeholders.
  for (const ExtendSubCte& sub : subs) {
    // Sub-CTE tokens are made from the layer and the sub name, the main token below from the layer
    // alone.
    const std::string token = p.ph(p.layer, sub.name);
    assembly.push_back(Value::dict({{"sub_name", Value(sub.name)},
                                    {"sub_placeholder", Value(token)},
                                    {"sub_body", Value(sub.body)},
                                    {"sub_body_cte_indent", Value(1)}}));
    final_subs.push_back(
        Value::dict({{"sub_name", Value(sub.name)}, {"sub_placeholder", Value(token)}}));
  }
  const std::string main_token = p.ph(p.layer);
  record("extend_assembly", Value::dict({{"feature_name", Value(feature_name)},
                                         {"mode", Value(s.pipeline_mode)},
                                         {"sub_ctes", Value::list(std::move(assembly))},
                                         {"main_placeholder", Value(main_token)},
                                         {"main_body", Value(main_body)},
                                         {"join_on", Value()},
                                         {"output_column", feature_ref(feature_name, &lf)}}));
  // Carries no SQL text; the bodies are found in the assembly record through the same
  // placeholders.
  record("extend_pipeline_final", Value::dict({{"feature_name", Value(feature_name)},
                                               {"mode", Value(s.pipeline_mode)},
                                               {"layer", Value(p.layer)},
                                               {"cte_prefix", Value(p.cte_prefix)},
                                               {"sub_ctes", Value::list(std::move(final_subs))},
                                               {"main_placeholder", Value(main_token)}}));
}

}  // namespace lumora::translator
