/*
 * Turns features, selections and compiled columns into plain dicts and lists that a debug record
 * can hold. The two payload builders at the end combine the smaller serializers, and nearly all of
 * these name features through the same label lookup, so a feature reads the same way throughout a
 * payload. The feature set passed along decides the labels. No state is kept between calls: each
 * result is a new value built from the arguments.
 */
#include "lumora/_engine/components/translator/stages/templates/sql_pipeline_log_common.hpp"

#include <algorithm>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/enum_base.hpp"

namespace lumora::translator {

using pycompat::Value;

// Lays the feature out as a top-level expression 80 columns wide and appends its internal name as
// the alias. Failures are turned into None, so a feature that cannot be printed does not interrupt
// the caller.
Value format_user_feature_expression(const std::string& feature_name,
                                     const datamodel::LocalFeatures& local_features) {
  // The looked-up feature is discarded; the call is there to throw for an undefined name before
  // any formatting starts.
  try {
    (void)model::get_feature(feature_name, local_features);
    const auto [doc, hoisted] = format::tplexpr_format_with_hoisted_comments(
        local_features, datamodel::Expression::Identifier(feature_name),
        {.top_level = true, .lowercase_identifiers = true, .format_width = 80});
    return Value(format::pretty_print(doc, 80) + " AS " + feature_name);
  } catch (const std::exception&) {
    return Value();
  }
}

// The internal name is added only when the label hides it: a feature x labelled "x" gives one key,
// while one labelled "Total" gives display "Total" and internal "x".
Value feature_ref(const std::string& name, const datamodel::LocalFeatures& label_local_features) {
  const std::string label = readable_feature_names({name}, &label_local_features).front();
  if (label == name) return Value::dict({{"display", label}});
  return Value::dict({{"display", label}, {"internal", name}});
}

// Keeps the order and any duplicates of the names; an empty input gives an empty list, not None.
Value feature_refs(const std::vector<std::string>& names,
                   const datamodel::LocalFeatures& label_local_features) {
  std::vector<Value> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(feature_ref(n, label_local_features));
  return Value::list(std::move(out));
}

// Labels come from the inner feature set, also for the two optional lists. An optional list that
// is given but empty is still written as an empty list, which keeps it distinct from one that was
// not given.
Value inner_scope_feature_lists(
    const datamodel::LocalFeatures& inner,
    const std::optional<std::vector<std::string>>& dependency_slice_keys,
    const std::optional<std::vector<std::string>>& overwrite_keys) {
  std::vector<std::string> keys = inner.keys();
  // Sorting makes the record independent of the order of the feature set. The unnamed keys are
  // picked from the sorted list and so come out sorted too.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> unnamed;
  for (const std::string& k : keys)
    if (k.starts_with(datamodel::kUnnamedFeaturePrefix)) unnamed.push_back(k);
  Value out = Value::dict({{"inner_feature_count", Value(static_cast<std::int64_t>(keys.size()))},
                           {"inner_feature_keys", feature_refs(keys, inner)},
                           {"inner_unnamed_keys", feature_refs(unnamed, inner)}});
  if (dependency_slice_keys)
    out.as_dict().set(Value("dependency_slice_keys"), feature_refs(*dependency_slice_keys, inner));
  if (overwrite_keys)
    out.as_dict().set(Value("overwrite_keys"), feature_refs(*overwrite_keys, inner));
  return out;
}

// Function, params and type are taken from each feature as JSON values. The names come from the
// set itself, so the lookup by name finds its feature.
Value local_features_catalog(const datamodel::LocalFeatures& local_features) {
  std::vector<std::string> names = local_features.keys();
  std::sort(names.begin(), names.end());
  std::vector<Value> out;
  for (const std::string& name : names) {
    const datamodel::Feature& f = local_features.at(name);
    const Value ref = feature_ref(name, local_features);
    const Value display = ref.as_dict().at(Value("display"));
    Value entry =
        Value::dict({{"display", display},
                     {"function", datamodel::feature_field_to_json(f, "function")},
                     {"params", datamodel::feature_field_to_json(f, "params")},
                     {"feature_type", datamodel::feature_field_to_json(f, "feature_type")}});
    // Follows the rule of feature_ref: the internal name appears only when the label differs from
    // it.
    if (display.str() != name) entry.as_dict().set(Value("internal"), Value(name));
    out.push_back(std::move(entry));
  }
  return Value::list(std::move(out));
}

// The select parts are reduced to feature references, while the other clauses are kept as JSON of
// their whole expression. The select key is always present; a clause that is null or empty is left
// out.
Value serialize_query_attributes(const datamodel::QueryAttributes& qa,
                                 const datamodel::LocalFeatures& label_local_features) {
  Value out = Value::dict({{"select", feature_refs(datamodel::expr_to_feature_names(qa.select),
                                                   label_local_features)}});
  if (qa.select_hidden && qa.select_hidden->is_not_empty()) {
    out.as_dict().set(
        Value("select_hidden"),
        feature_refs(datamodel::expr_to_feature_names(qa.select_hidden), label_local_features));
  }
  // Holds pointers to the members of qa, so no expression pointer is copied. The order here is the
  // order in which the keys are added.
  const std::pair<const char*, const datamodel::ExprPtr*> rest[] = {
      {"where", &qa.where},
      {"group_by", &qa.group_by},
      {"having", &qa.having},
      {"order_by", &qa.order_by},
      {"order_by_asc_desc", &qa.order_by_asc_desc},
      {"order_by_nulls", &qa.order_by_nulls},
      {"limit", &qa.limit},
      {"offset", &qa.offset}};
  for (const auto& [key, expr] : rest) {
    if (*expr && (*expr)->is_not_empty())
      out.as_dict().set(Value(key), datamodel::expr_to_json(*expr));
  }
  return out;
}

namespace {

// Expects exactly two texts, name then type, and throws a TypeError showing the value otherwise.
// The pair ("a", "BIGINT") becomes a reference to a with type "BIGINT" added.
void append_io_row(std::vector<Value>& out, const Value& pair,
                   const datamodel::LocalFeatures& label_local_features) {
  const auto items = pair.items();
  if (items.size() != 2 || !items[0].is_str() || !items[1].is_str()) {
    throw pycompat::TypeError("an input or output column is a pair of texts, not " + pair.repr());
  }
  Value row = feature_ref(items[0].str(), label_local_features);
  row.as_dict().set(Value("type"), items[1]);
  out.push_back(std::move(row));
}

}  // namespace

// Groups are flattened into one list in their order. Missing or empty rows give None, but rows
// made up only of empty groups give an empty list.
Value serialize_io_rows(const Value& rows, const datamodel::LocalFeatures& label_local_features) {
  if (rows.is_none()) return Value();
  const auto items = rows.items();
  if (items.empty()) return Value();
  std::vector<Value> out;
  for (const Value& item : items) {
    // The container kind tells the two shapes apart: a list is read as a group of pairs, so a
    // single pair must arrive as something other than a list.
    if (item.is_list()) {
      for (const Value& pair : item.items()) append_io_row(out, pair, label_local_features);
    } else {
      append_io_row(out, item, label_local_features);
    }
  }
  return Value::list(std::move(out));
}

// The query attributes and the specific feature set are dereferenced without a test, so the caller
// must set both pointers, which are null by default. That one feature set labels the selection,
// the catalogue and the non-affected features alike.
Value fetch_sql_query_call_payload(const FetchCallRecord& call) {
  const datamodel::LocalFeatures& specific = *call.local_features_specific;
  std::vector<Value> options;
  for (const std::string& o : call.options) options.emplace_back(o);
  return Value::dict(
      {{"feature_name", call.feature_name},
       {"query_attributes", serialize_query_attributes(*call.query_attributes, specific)},
       {"local_features_specific",
        Value::dict({{"feature_count", Value(static_cast<std::int64_t>(specific.size()))},
                     {"catalog", local_features_catalog(specific)}})},
       {"features_non_affected", feature_refs(call.features_non_affected, specific)},
       {"language", std::string(shared::enum_name(call.language))},
       {"options", Value::list(std::move(options))},
       {"debug_mode", Value(call.debug_mode)},
       {"reference", call.reference},
       {"stage_plan", call.stage_plan ? Value(*call.stage_plan) : Value()}});
}

// The label feature set must be set even when there are no columns, because it is dereferenced
// before the rows are looked at. A missing terminal CTE is written as None, so its key is present
// either way.
Value fetch_sql_query_result_payload(const FetchResultRecord& r) {
  const Value outputs = serialize_io_rows(r.outputs, *r.label_local_features);
  const Value inputs = serialize_io_rows(r.inputs, *r.label_local_features);
  return Value::dict({{"feature_name", r.feature_name},
                      {"reference", r.reference},
                      {"query_sql", r.query_sql},
                      {"query_outputs", outputs},
                      {"query_inputs", inputs},
                      {"terminal_cte", r.terminal_cte ? Value(*r.terminal_cte) : Value()}});
}

}  // namespace lumora::translator
