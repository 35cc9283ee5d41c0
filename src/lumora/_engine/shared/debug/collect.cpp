/*
 * Records named values of the current request in a two-level dictionary, namespace then key, and
 * keeps an index of them under "metadata". A write passes the collection rule, picks a namespace,
 * settles the key by its mode, stores the value and then writes the index record, so value and
 * record share one identity text. The dictionary lives in the request context, which the write,
 * read and drop functions share, while the index readers work on whatever output dictionary they
 * are given. Dropping runs over the records' response markers and rebuilds the dictionary without
 * the unmarked artefacts.
 */
#include "lumora/_engine/shared/debug/collect.hpp"

#include <algorithm>
#include <random>
#include <set>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/interned.hpp"

namespace lumora::shared {

using pycompat::Value;
using namespace pycompat::literals;

namespace {

// Eight characters of the lower-case hash alphabet, from a number drawn from 1 to 1000000.
std::string random_key_suffix() {
  // One generator per thread, seeded once, so concurrent requests draw without a lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> draw(1, 1000000);
  std::string suffix = alphanum_hash(std::to_string(draw(generator)), 8, false);
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix;
}

// The str of an enumeration member's value, made once per member and shared (immortal).
template <typename E>
const Value& member_text(E e) {
  // The member's numeric value is used as the index below, so enum_members must list the members
  // in value order, starting at 0 and without gaps. A new member that breaks this would give the
  // wrong text or read past the end.
  static const std::vector<Value> texts = [] {
    std::vector<Value> made;
    for (const E member : enum_members<E>()) {
      Value text(enum_value(member));
      text.heap()->make_immortal();
      made.push_back(std::move(text));
    }
    return made;
  }();
  return texts[static_cast<std::size_t>(e)];
}

// The entry of `key` in `dict`, set to `make()` first when missing. A later insertion into
// `dict` may move the entry: take a handle of one's own to keep it.
Value& entry_or_new(pycompat::Dict& dict, const Value& key, Value (*make)()) {
  // An existing entry is returned whatever its type; callers that go on to as_dict() or as_list()
  // rely on it having the right one.
  if (Value* existing = dict.find(key)) return *existing;
  dict.set(key, make());
  return *dict.find(key);
}

Value new_dict() { return Value::dict(); }
Value new_list() { return Value::list(); }

// The "metadata" entry of the output data, created empty when missing.
pycompat::Dict& metadata_of(Value& output_dict) {
  return entry_or_new(output_dict.as_dict(), "metadata"_pv, new_dict).as_dict();
}

// Stores the record of one artefact in the metadata index, under its identity, and lists
// the identity in "numbering" once. `ns` and `key` are the texts of meta.namespace_ and
// meta.key, shared by the record. The record's keys come from one shape made once.
void store_artifact_record(pycompat::Dict& index, const Value& ns, const Value& key,
                           const ArtifactMeta& meta) {
  static const Value shape = [] {
    // The position of each name here is the index that value_at uses below: 0 is "namespace", 6 is
    // "order". Adding or moving a name means changing those numbers too.
    Value made = Value::dict_with_room(7);
    for (const Value* name : {&"namespace"_pv, &"key"_pv, &"stage"_pv, &"level"_pv,
                              &"for_client_response"_pv, &"description"_pv, &"order"_pv})
      made.as_dict().set(*name, Value());
    return made;
  }();
  // Read before "numbering" is inserted below, which may move the index's entries (the
  // dictionary itself stays where it is, held by the index).
  pycompat::Dict& artifacts = entry_or_new(index, "artifacts"_pv, new_dict).as_dict();
  Value identity(artifact_meta_key(meta.namespace_, meta.key));
  Value record = Value::dict_from_shape(shape.as_dict());
  pycompat::Dict& fields = record.as_dict();
  fields.value_at(0) = ns;
  fields.value_at(1) = key;
  fields.value_at(2) = member_text(meta.stage);
  fields.value_at(3) = member_text(meta.level);
  fields.value_at(4) = Value(meta.for_client_response);
  // Without a description the field keeps the empty Value of the shape, so the key is present in
  // the record either way.
  if (meta.description) fields.value_at(5) = Value(*meta.description);
  fields.value_at(6) = Value(meta.order);
  // A second record under the same identity replaces the first.
  artifacts.set(identity, std::move(record));
  pycompat::List& list = entry_or_new(index, "numbering"_pv, new_list).as_list();
  // The identity is moved away last, since both the index entry and this search need it. A
  // rewritten artefact keeps its one place in the list.
  if (std::find(list.begin(), list.end(), identity) == list.end()) list.append(std::move(identity));
}

std::string join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

bool should_collect(bool debug_mode, bool for_client_response) {
  if (debug_mode || for_client_response) return true;
  // Outside debug mode, an artefact not meant for the response needs a nested compilation: a stack
  // of {"a", "b"} collects, while {"a"} or no stack at all does not.
  const OutputDataStack& stack = current_context().output_data_stack;
  return stack && stack->size() >= 2;
}

bool debug_records_kept() {
  const RequestContext& ctx = current_context();
  // False in just one case: debugging is off and the context says that such records will be
  // dropped.
  return ctx.debug_mode || !ctx.debug_records_dropped;
}

std::string resolve_output_namespace(bool for_client_response,
                                     const std::optional<std::string>& namespace_,
                                     const std::vector<std::string>* stack) {
  std::size_t depth = stack ? stack->size() : 0;
  // The order of these tests is the precedence. A response value at depth 0 or 1 goes to "default"
  // even when a namespace is given; deeper down, a given namespace wins over the stack. With none
  // given, the stack {"a", "b"} yields "a.b" for any value.
  if (for_client_response && depth <= 1) return "default";
  if (namespace_ && !namespace_->empty()) return *namespace_;
  if (depth > 0) return join(*stack, '.');
  return "unknown";
}

void add_output_data(std::string_view key, const Value& value, DebugStage stage, DebugLevel level,
                     const OutputOptions& options) {
  RequestContext& ctx = current_context();
  if (!should_collect(ctx.debug_mode, options.for_client_response)) return;
  // Counted once the collection rule has let the call through, so a write that throws further down
  // is counted as well.
  ++ctx.output_data_writes;
  const bool debug = ctx.debug_mode;
  const std::string ns = resolve_output_namespace(options.for_client_response, options.namespace_,
                                                  ctx.output_data_stack.get());

  // The request's output data is filled in place; an empty one may be shared, so a fresh
  // dictionary takes its place first.
  if (!ctx.output_data.is_dict() || ctx.output_data.as_dict().empty())
    ctx.output_data = Value::dict();
  // Our own handle keeps the dictionary alive whatever the steps below store in the context.
  Value output = ctx.output_data;
  pycompat::Dict& data = output.as_dict();
  // The namespace's text, made once: the key of its entry and the record's "namespace".
  const Value ns_value = ns == "default" ? "default"_pv : Value(ns);
  Value* namespace_entry = data.find(ns_value);
  // The entry is looked up again after the insertion because the address needed is that of the
  // value inside the dictionary.
  if (namespace_entry == nullptr) {
    data.set(ns_value, Value::dict());
    namespace_entry = data.find(ns_value);
  }
  // An entry made just above is a dictionary, so this can fail only for one that was there before
  // the call. It throws before the value or its record is stored.
  if (!namespace_entry->is_dict()) {
    throw ApplicationException("OUTPUT-NOT-A-NAMESPACE",
                               "Output namespace " + ns + " is not a dictionary");
  }
  // Later insertions into `data` may move its entries, not the namespace's dictionary, which
  // `data` holds and nothing below removes.
  pycompat::Dict& entries = namespace_entry->as_dict();

  // In debug mode the copy fixes the value as it was at this call. Otherwise the stored handle
  // shares a container with the caller, whose later changes to it show in the output data.
  Value stored = debug ? value.deep_copy() : value;
  std::string resolved_key(key);
  switch (options.mode) {
    case AddOutputMode::CREATE:
      // The record below is written under the resolved key, so the earlier artefact keeps both its
      // value and its record. If "sql" is taken, the new one is stored as "sql_" plus the suffix.
      if (entries.find(key) != nullptr) resolved_key = std::string(key) + "_" + random_key_suffix();
      break;
    case AddOutputMode::OVERWRITE:
      if (entries.find(key) != nullptr) {
        // The replacement itself happens in the set() after the switch; this branch just reports
        // it.
        get_logger().debug("duplicate_output_name overwrites", {{"key", key}, {"namespace", ns}});
      }
      break;
    case AddOutputMode::APPEND:
      break;
  }
  // The key's text, made once: the key of the entry and the record's "key".
  const Value key_value(resolved_key);
  // The key is left unchanged in this mode, so all appended items sit in one list under one
  // identity. Each append rewrites that identity's record, which therefore describes the latest
  // item's stage, level and description.
  if (options.mode == AddOutputMode::APPEND) {
    Value* existing = entries.find(key);
    if (existing == nullptr) {
      entries.set(key_value, Value::list());
      existing = entries.find(key);
    }
    if (!existing->is_list()) {
      throw ApplicationException("OUTPUT-NOT-A-LIST", "Output " + std::string(key) +
                                                          " in namespace " + ns + " is not a list");
    }
    existing->as_list().append(std::move(stored));
  } else {
    entries.set(key_value, std::move(stored));
  }

  // The index is touched after the value is in place, so a failed append leaves no record behind.
  pycompat::Dict& index = metadata_of(output);
  std::int64_t order = 1;
  // Read before the identity is listed, so the first artefact gets 1 and the third gets 3.
  // Rewriting the first of two listed artefacts gives it order 3, which moves it behind the second
  // when sorted, while "numbering" still holds two names.
  if (const Value* numbering = index.find("numbering"_pv); numbering && numbering->is_list())
    order = static_cast<std::int64_t>(numbering->as_list().size()) + 1;
  store_artifact_record(index, ns_value, key_value,
                        ArtifactMeta{ns, resolved_key, stage, level, options.for_client_response,
                                     options.description, order});
}

Value get_output_data() {
  const Value& data = current_context().output_data;
  // A non-empty result is a handle to the request's own dictionary, so changes made through it are
  // changes to the output data.
  if (data.truthy()) return data;
  return Value::dict();
}

void drop_unmarked_output_data() {
  Value& output = current_context().output_data;
  if (!output.is_dict()) return;
  const Value* metadata = output.as_dict().find("metadata");
  const Value* artifacts =
      metadata && metadata->is_dict() ? metadata->as_dict().find("artifacts") : nullptr;
  // Without a readable index nothing can be told to be unmarked, so the output data stays as it
  // is.
  if (artifacts == nullptr || !artifacts->is_dict()) return;
  std::set<std::string, std::less<>> dropped;
  for (const auto& entry : artifacts->as_dict()) {
    // A record that is no dictionary or lacks the marker does not count as unmarked, and its
    // artefact is kept.
    const Value* marked =
        entry.value.is_dict() ? entry.value.as_dict().find("for_client_response") : nullptr;
    if (marked != nullptr && !marked->truthy() && entry.key.is_str())
      dropped.emplace(entry.key.as_str());
  }
  if (dropped.empty()) return;
  // The result is built in new dictionaries instead of erasing in place, which keeps the loops
  // valid and leaves other handles to the old dictionary with their full contents.
  Value kept_output = Value::dict();
  for (const auto& entry : output.as_dict()) {
    // Handled apart from the namespaces, because its keys are not artefact keys. The dropped
    // identities must leave both "artifacts" and "numbering", or the index would name values that
    // are gone; its other items are carried over.
    if (entry.key == Value("metadata") && entry.value.is_dict()) {
      Value kept_metadata = Value::dict();
      for (const auto& item : entry.value.as_dict()) {
        if (item.key == Value("artifacts") && item.value.is_dict()) {
          Value kept = Value::dict();
          for (const auto& record : item.value.as_dict()) {
            if (!record.key.is_str() || !dropped.contains(record.key.as_str()))
              kept.as_dict().set(record.key, record.value);
          }
          kept_metadata.as_dict().set(item.key, kept);
        } else if (item.key == Value("numbering") && item.value.is_list()) {
          Value kept = Value::list();
          for (const Value& id : item.value.as_list()) {
            if (!id.is_str() || !dropped.contains(id.as_str())) kept.as_list().append(id);
          }
          kept_metadata.as_dict().set(item.key, kept);
        } else {
          kept_metadata.as_dict().set(item.key, item.value);
        }
      }
      kept_output.as_dict().set(entry.key, kept_metadata);
      continue;
    }
    if (!entry.value.is_dict() || !entry.key.is_str()) {
      kept_output.as_dict().set(entry.key, entry.value);
      continue;
    }
    const std::string_view ns = entry.key.as_str();
    Value kept = Value::dict();
    for (const auto& item : entry.value.as_dict()) {
      // The identity is rebuilt from namespace and key exactly as it was when recorded: "sql" in
      // "a.b" is looked up as "a.b.sql".
      if (!item.key.is_str() || !dropped.contains(artifact_meta_key(ns, item.key.as_str())))
        kept.as_dict().set(item.key, item.value);
    }
    // This also removes a namespace that was already empty before the drop.
    if (!kept.as_dict().empty() || ns == "default") kept_output.as_dict().set(entry.key, kept);
  }
  // Assigned last, since the loops above read the old dictionary through this same reference.
  output = kept_output;
}

bool is_explain_request(const Value& output_dict) {
  if (!output_dict.is_dict()) return false;
  const Value* def = output_dict.as_dict().find("default");
  if (def == nullptr || !def->is_dict()) return false;
  const Value* kind = def->as_dict().find("request_kind");
  return kind != nullptr && kind->is_str() && kind->as_str() == "explain";
}

// --- metadata index ----------------------------------------------------------------------

std::string artifact_meta_key(std::string_view namespace_, std::string_view key) {
  std::string out(namespace_);
  out += '.';
  out += key;
  return out;
}

Value ensure_metadata(Value& output_dict) {
  // Returned as a handle of its own, so it outlives later insertions that move the entry.
  return entry_or_new(output_dict.as_dict(), "metadata"_pv, new_dict);
}

void record_artifact_meta(Value& output_dict, const ArtifactMeta& meta) {
  // Takes meta.order as given, unlike add_output_data, which works it out from "numbering".
  store_artifact_record(metadata_of(output_dict), Value(meta.namespace_), Value(meta.key), meta);
}

namespace {

// Looks without creating anything. The pointer is borrowed from `output_dict` and is good while
// that dictionary still holds the index.
const pycompat::Dict* artifacts_of(const Value& output_dict) {
  if (!output_dict.is_dict()) return nullptr;
  const Value* metadata = output_dict.as_dict().find("metadata");
  if (metadata == nullptr || !metadata->is_dict()) return nullptr;
  const Value* artifacts = metadata->as_dict().find("artifacts");
  if (artifacts == nullptr || !artifacts->is_dict()) return nullptr;
  return &artifacts->as_dict();
}

}  // namespace

Value get_artifact_meta(const Value& output_dict, std::string_view namespace_,
                        std::string_view key) {
  const pycompat::Dict* artifacts = artifacts_of(output_dict);
  if (artifacts == nullptr) return Value();
  // The joined text is a temporary that lives until find() returns, long enough for the view on
  // it.
  const Value* record = artifacts->find(std::string_view(artifact_meta_key(namespace_, key)));
  if (record == nullptr || !record->is_dict()) return Value();
  return *record;
}

std::vector<Value> iter_artifact_meta(const Value& output_dict,
                                      const std::optional<std::string>& namespace_) {
  std::vector<Value> kept;
  const pycompat::Dict* artifacts = artifacts_of(output_dict);
  if (artifacts == nullptr) return kept;
  for (const auto& entry : *artifacts) {
    if (!entry.value.is_dict()) continue;
    if (namespace_) {
      const Value* ns = entry.value.as_dict().find("namespace");
      // With a namespace asked for, a record that lacks the field is left out.
      if (ns == nullptr || !(*ns == Value(*namespace_))) continue;
    }
    kept.push_back(entry.value);
  }
  auto order_of = [](const Value& record) -> std::int64_t {
    const Value* order = record.as_dict().find("order");
    // A record without an order counts as 0 and so comes before those that add_output_data numbers
    // from 1.
    return order == nullptr ? 0 : order->as_int();
  };
  // Records with equal orders keep the sequence in which the index lists them.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const Value& a, const Value& b) { return order_of(a) < order_of(b); });
  return kept;
}

}  // namespace lumora::shared
