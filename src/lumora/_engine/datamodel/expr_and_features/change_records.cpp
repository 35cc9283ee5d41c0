/*
 * Compares two states of the feature set and appends the difference as one record to the debug
 * output. For feature changes, a caller takes snapshot_functions before and after its edits and
 * hands both to record_mutations; the closure and final-node recorders get the old and new states
 * directly. No recorder tests enabled() itself, so that test belongs to the caller, ahead of the
 * cost of a snapshot. The functions keep no state between calls.
 */
#include "lumora/_engine/datamodel/expr_and_features/change_records.hpp"

#include <array>
#include <set>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"

namespace lumora::datamodel::change_records {

using pycompat::Value;

namespace {

using NameSet = std::set<FeatureName, std::less<>>;

// Chosen over the template below for plain vectors; both keep the order of the names they are
// given.
Value names_value(const std::vector<FeatureName>& names) {
  std::vector<Value> items(names.begin(), names.end());
  return Value::list(std::move(items));
}

template <class Names>
Value names_value(const Names& names) {
  std::vector<Value> items(names.begin(), names.end());
  return Value::list(std::move(items));
}

// The shared way out for the three recorders: append mode adds the record to those already under
// the key.
void append(std::string_view key, Value record, shared::DebugStage stage,
            std::string_view description) {
  shared::add_output_data(
      key, record, stage, shared::DebugLevel::DEBUG,
      {.description = std::string(description), .mode = shared::AddOutputMode::APPEND});
}

// The tiers in the order the documents show them.
std::array<std::pair<std::string_view, const SortedNames*>, 4> tiers_of(const ClosureTiers& tiers) {
  // The pointers refer into the argument, so the result must not outlive it. The fixed order also
  // lets two results be compared index by index.
  return {{{"seeds", &tiers.seeds},
           {"direct_deps", &tiers.direct_deps},
           {"indirect_deps", &tiers.indirect_deps},
           {"unused", &tiers.unused}}};
}

// Gives the first tier that holds the name, or an empty view when none does. The view points at a
// string literal, so it outlives the array.
std::string_view tier_holding(const ClosureTiers& tiers, std::string_view name) {
  for (const auto& [tier, names] : tiers_of(tiers)) {
    if (names->contains(name)) return tier;
  }
  return {};
}

// One-way difference: swap the arguments to get additions or removals.
NameSet difference(const SortedNames& a, const SortedNames& b) {
  NameSet out;
  for (const FeatureName& name : a) {
    if (!b.contains(name)) out.insert(name);
  }
  return out;
}

// The names of `a` that `b` lacks, in `a`'s order.
std::vector<FeatureName> missing_from(const std::vector<FeatureName>& a,
                                      const std::vector<FeatureName>& b) {
  // The set serves lookups only; the result is built from `a`, so its order and any repeated names
  // are kept.
  const NameSet in_b(b.begin(), b.end());
  std::vector<FeatureName> out;
  for (const FeatureName& name : a) {
    if (!in_b.contains(name)) out.push_back(name);
  }
  return out;
}

}  // namespace

bool enabled() { return shared::current_context().debug_mode; }

// Works on the compiler's text for the function. The signature goes first, because the spaces in a
// parameter list would mislead the search for the return type.
std::string caller_name(const std::source_location& where) {
  std::string_view name = where.function_name();
  // "void lumora::orchestrator::exec_query(...)": cut the signature, then the return type.
  if (const std::size_t open = name.find('('); open != std::string_view::npos)
    name = name.substr(0, open);
  // The last space left ends the return type; a name without one, such as a constructor's, is kept
  // whole.
  if (const std::size_t space = name.rfind(' '); space != std::string_view::npos)
    name = name.substr(space + 1);
  constexpr std::string_view kOwn = "lumora::";
  if (name.starts_with(kOwn)) name.remove_prefix(kOwn.size());
  // Anonymous namespaces say nothing to the reader.
  std::string out(name);
  constexpr std::string_view kAnonymous = "{anonymous}::";
  // Each round removes one marker, so nested ones go too: "orchestrator::{anonymous}::run" becomes
  // "orchestrator::run".
  for (std::size_t at = out.find(kAnonymous); at != std::string::npos; at = out.find(kAnonymous))
    out.erase(at, kAnonymous.size());
  return out.empty() ? std::string("?") : out;
}

// Names and function texts are copied, so the snapshot still shows the old state after the set is
// changed.
FunctionSnapshot snapshot_functions(const LocalFeatures& set) {
  FunctionSnapshot out;
  out.reserve(set.size());
  for (const auto& [name, feature] : set.iter_all()) out.emplace_back(name, feature->function);
  return out;
}

// With a="x" and b="y" before, and a="z" and c="w" after, the event lists a as changed, c as added
// and b as removed.
void record_mutations(std::string_view caller, const FunctionSnapshot& before,
                      const FunctionSnapshot& after) {
  // Holds pointers to the texts in `before` to spare copies; `before` outlives this map.
  OrderedMap<const std::string*> old_functions;
  for (const auto& [name, function] : before) old_functions.set(name, &function);
  NameSet kept;
  Value mutations = Value::list();
  for (const auto& [name, function] : after) {
    kept.insert(name);
    // The lookup gives a pointer to the stored pointer: null means a new name, and two
    // dereferences reach the old text.
    const std::string* const* old = old_functions.find(name);
    if (old == nullptr) {
      mutations.as_list().append(
          Value::dict({{"change", "added"}, {"name", name}, {"function", function}}));
    } else if (**old != function) {
      mutations.as_list().append(Value::dict(
          {{"change", "function_changed"}, {"name", name}, {"old", **old}, {"new", function}}));
    }
  }
  // Removed names do not occur in `after`, so they need this second pass over the older snapshot.
  for (const auto& [name, function] : before) {
    if (!kept.contains(name))
      mutations.as_list().append(Value::dict({{"change", "removed"}, {"name", name}}));
  }
  if (mutations.as_list().empty()) return;
  append("feature_mutations",
         Value::dict({{"caller", std::string(caller)}, {"mutations", std::move(mutations)}}),
         shared::DebugStage::REWRITES, "Changes made to the feature set");
}

// A null `before` marks the first computation, which stores whole tiers; later steps store only
// differences.
void record_closure_step(std::string_view trigger, const ClosureTiers* before,
                         const ClosureTiers& after) {
  Value step = Value::dict({{"trigger", std::string(trigger)}});
  if (before == nullptr) {
    step.as_dict().set(Value("kind"), Value("initial"));
    Value tiers = Value::dict();
    for (const auto& [tier, names] : tiers_of(after))
      tiers.as_dict().set(Value(tier), names_value(*names));
    step.as_dict().set(Value("after"), std::move(tiers));
  } else {
    step.as_dict().set(Value("kind"), Value("recompute"));
    Value changes = Value::dict();
    const auto old_tiers = tiers_of(*before);
    const auto new_tiers = tiers_of(after);
    // Index i means the same tier in both arrays, as both come from tiers_of.
    for (std::size_t i = 0; i < new_tiers.size(); ++i) {
      // A name that goes from direct_deps to indirect_deps is listed as removed from the one, as
      // added to the other, and once more under "moved".
      changes.as_dict().set(
          Value(new_tiers[i].first),
          Value::dict(
              {{"added", names_value(difference(*new_tiers[i].second, *old_tiers[i].second))},
               {"removed", names_value(difference(*old_tiers[i].second, *new_tiers[i].second))}}));
    }
    // Every name held before and after, sorted, whose tier differs.
    NameSet held;
    for (const auto& [tier, names] : new_tiers) held.insert(names->begin(), names->end());
    Value moved = Value::list();
    for (const FeatureName& name : held) {
      const std::string_view from = tier_holding(*before, name);
      const std::string_view to = tier_holding(after, name);
      // An empty `from` means the name is new to the closure, so it counts as an addition and not
      // as a move. A name that left the closure is not in `held` at all.
      if (!from.empty() && from != to) {
        moved.as_list().append(
            Value::dict({{"name", name}, {"from", std::string(from)}, {"to", std::string(to)}}));
      }
    }
    step.as_dict().set(Value("delta"), Value::dict({{"tier_changes", std::move(changes)},
                                                    {"moved", std::move(moved)}}));
  }
  append("closure_evolution", std::move(step), shared::DebugStage::FEATURE_GRAPH_BASE,
         "Recomputation of the feature closure");
}

// Writes a record even when nothing changed, with "unchanged" set to true, so the history shows
// each recorded call.
void record_final_nodes(std::string_view caller, const std::vector<FeatureName>& previous,
                        const std::vector<FeatureName>& current) {
  Value change = Value::dict({{"caller", std::string(caller)}});
  try {
    // An empty reference also leaves the key out of the record.
    if (std::string reference = shared::get_current_reference(); !reference.empty())
      change.as_dict().set(Value("reference"), Value(std::move(reference)));
  } catch (...) {
    // No reference path to name: the record goes without one.
  }
  // Vector comparison includes order: going from [a, b] to [b, a] gives false here, while "added"
  // and "removed" are both empty.
  change.as_dict().set(Value("unchanged"), Value(previous == current));
  change.as_dict().set(Value("final_nodes"), names_value(current));
  change.as_dict().set(Value("previous_final_nodes"), names_value(previous));
  change.as_dict().set(Value("added"), names_value(missing_from(current, previous)));
  change.as_dict().set(Value("removed"), names_value(missing_from(previous, current)));
  append("final_nodes_changes", std::move(change), shared::DebugStage::FEATURE_GRAPH_BASE,
         "Change of the final nodes");
}

}  // namespace lumora::datamodel::change_records
