/*
 * Builds one dictionary per feature load event and appends it to a trace list in the request's
 * output data, then finds the entries that mention a given name. The record functions differ in
 * their fields and all pass through append_load_trace_summary, which stamps the reference and
 * hands the entry to add_output_data. The lookup works on an output dictionary passed to it and
 * matches by field name, so the names written by the recorders and those searched must stay in
 * step.
 */
#include "lumora/_engine/shared/debug/feature_intake.hpp"

#include <algorithm>
#include <array>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

// Bounds what one lookup returns; the trace itself is not cut.
constexpr std::size_t kLookupLimit = 8;

Value names_value(const TraceNames& names) {
  std::vector<Value> items;
  // Order and duplicates of the names are kept.
  items.reserve(names.size());
  for (const std::string& name : names) items.emplace_back(name);
  return Value::list(std::move(items));
}

std::string current_reference_or_unknown() {
  // Any failure to read the reference is swallowed, so that tracing does not break the load it
  // describes.
  try {
    return get_current_reference();
  } catch (...) {
    return "unknown";
  }
}

bool list_holds(const Value& entry, std::string_view field, std::string_view name) {
  // The entry must be a dictionary, which the lookup checks before calling. A missing field or one
  // that is no list counts as no match, as each kind of event carries just some of the fields.
  const Value* list = entry.as_dict().find(field);
  if (list == nullptr || !list->is_list()) return false;
  for (const Value& item : list->as_list()) {
    // Items that are not strings are compared by their str() text.
    if ((item.is_str() ? std::string(item.as_str()) : item.str()) == name) return true;
  }
  return false;
}

bool expansion_names(const Value& entry, std::string_view name) {
  const Value* expanded = entry.as_dict().find("expanded");
  if (expanded == nullptr || !expanded->is_list()) return false;
  for (const Value& row : expanded->as_list()) {
    if (!row.is_dict()) continue;
    // Either side of a row is enough: {"unnamed": "u1", "parent": "p1"} is found under "u1" and
    // under "p1".
    for (const char* field : {"unnamed", "parent"}) {
      const Value* v = row.as_dict().find(field);
      if (v != nullptr && (v->is_str() ? std::string(v->as_str()) : v->str()) == name) return true;
    }
  }
  return false;
}

}  // namespace

void append_load_trace_summary(const Value& entry) {
  // The copy is one level deep: the stamp below goes into the new dictionary and leaves the
  // caller's entry unchanged, while nested lists are still shared with it.
  Value copy = Value::dict();
  for (const auto& e : entry.as_dict()) copy.as_dict().set(e.key, e.value);
  const std::string reference = current_reference_or_unknown();
  if (copy.as_dict().find("reference") == nullptr)
    copy.as_dict().set(Value("reference"), Value(reference));
  // The entry is not marked for the response, so outside debug mode it is kept just inside a
  // nested compilation and is open to the later drop of unmarked data. No namespace is given, so
  // the stack decides: {"a", "b"} puts the trace in "a.b", and an empty stack in "unknown".
  add_output_data(
      kFeatureIntakeTraceKey, copy, DebugStage::REQUEST_OVERFLOW, DebugLevel::DEBUG,
      {.description = "Feature load request and outcome (H8b)", .mode = AddOutputMode::APPEND});
}

void record_load_features(const TraceNames& feature_names, const TraceNames& loaded,
                          const TraceNames& skipped_already_present,
                          const TraceNames& skipped_unnamed, std::int64_t keys_after,
                          std::string_view caller) {
  // A lookup finds this entry by its "requested" and "loaded" names; a name that appears just in a
  // skipped list does not match.
  append_load_trace_summary(
      Value::dict({{"event", "load_features"},
                   {"caller", std::string(caller)},
                   {"requested", names_value(feature_names)},
                   {"loaded", names_value(loaded)},
                   {"skipped_already_present", names_value(skipped_already_present)},
                   {"skipped_unnamed", names_value(skipped_unnamed)},
                   {"keys_after", keys_after}}));
}

void record_load_unnamed_features(const Value& expanded, const TraceNames& skipped_already_present,
                                  std::int64_t keys_before, std::int64_t keys_after,
                                  std::string_view caller) {
  // `expanded` goes in as it is, because expansion_names reads its rows by their "unnamed" and
  // "parent" fields. This is the event whose names are found that way.
  append_load_trace_summary(
      Value::dict({{"event", "load_unnamed_features"},
                   {"caller", std::string(caller)},
                   {"expanded", expanded},
                   {"skipped_already_present", names_value(skipped_already_present)},
                   {"keys_before", keys_before},
                   {"keys_after", keys_after}}));
}

void record_preload_registry_deps(std::int64_t iteration, const TraceNames& frontier,
                                  const TraceNames& upstream, const TraceNames& pending,
                                  std::int64_t keys_after) {
  // Of the three name lists, "pending" is the one that lookups search; "frontier" and "upstream"
  // are there for reading.
  append_load_trace_summary(Value::dict({{"event", "preload_registry_deps"},
                                         {"iteration", iteration},
                                         {"frontier", names_value(frontier)},
                                         {"upstream", names_value(upstream)},
                                         {"pending", names_value(pending)},
                                         {"keys_after", keys_after}}));
}

void record_related_inner_local_features(std::string_view mode, std::string_view feature_final,
                                         const TraceNames& result_keys,
                                         const TraceNames& unnamed_keys) {
  // The views are copied into strings, so the entry does not depend on the caller's text. Lookups
  // match the two key lists, not "feature_final".
  append_load_trace_summary(Value::dict({{"event", "related_inner_local_features"},
                                         {"mode", std::string(mode)},
                                         {"feature_final", std::string(feature_final)},
                                         {"result_keys", names_value(result_keys)},
                                         {"unnamed_keys", names_value(unnamed_keys)}}));
}

void record_extend_deps_slice(std::string_view anchor, const TraceNames& dependencies,
                              const TraceNames& additional_dependencies,
                              const TraceNames& result_keys, const TraceNames& unnamed_keys) {
  // As with the event above, "result_keys" and "unnamed_keys" are searched, while the anchor and
  // both dependency lists are not.
  append_load_trace_summary(
      Value::dict({{"event", "extend_deps_slice"},
                   {"anchor", std::string(anchor)},
                   {"dependencies", names_value(dependencies)},
                   {"additional_dependencies", names_value(additional_dependencies)},
                   {"result_keys", names_value(result_keys)},
                   {"unnamed_keys", names_value(unnamed_keys)}}));
}

std::vector<Value> trace_entries_for_lookup(const Value& output_dict, std::string_view namespace_,
                                            std::string_view lookup_name) {
  std::vector<Value> matches;
  // The namespace is one flat key, so a nested compilation is asked for by its joined name, such
  // as "a.b", not level by level.
  const Value* ns = output_dict.is_dict() ? output_dict.as_dict().find(namespace_) : nullptr;
  if (ns == nullptr || !ns->is_dict()) return matches;
  const Value* trace = ns->as_dict().find(kFeatureIntakeTraceKey);
  if (trace == nullptr || !trace->is_list()) return matches;
  // A recorder that writes names under a new field needs that field added here before lookups can
  // find them.
  static constexpr std::array<std::string_view, 5> kNameLists = {"requested", "loaded", "pending",
                                                                 "result_keys", "unnamed_keys"};
  for (const Value& entry : trace->as_list()) {
    if (!entry.is_dict()) continue;
    // The tests are joined into one flag, so an entry that names the feature in several fields is
    // returned once.
    const bool hit = std::any_of(kNameLists.begin(), kNameLists.end(),
                                 [&](std::string_view field) {
                                   return list_holds(entry, field, lookup_name);
                                 }) ||
                     expansion_names(entry, lookup_name);
    if (hit) matches.push_back(entry);
  }
  // Drops the oldest matches: with 11 found, the first 3 go and the last 8 stay. The size check is
  // needed, as with fewer than 8 the subtraction would step before the beginning of the vector.
  if (matches.size() > kLookupLimit) matches.erase(matches.begin(), matches.end() - kLookupLimit);
  return matches;
}

}  // namespace lumora::shared
