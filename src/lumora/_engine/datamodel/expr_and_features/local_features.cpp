// The request's feature set (LocalFeatures).

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

#include <array>
#include <cctype>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "lumora/_engine/datamodel/expr_and_features/change_records.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_copy.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

using pycompat::Value;

namespace {

// A closure as the set stores it: shared by the set's copies from then on. It is not
// indexed by name: the set reads it by position (closure_entries), and the few tests of a
// name look it up in the tiers' sets.
std::shared_ptr<const ClosureTiers> stored_closure(ClosureTiers closure) {
  return std::make_shared<const ClosureTiers>(std::move(closure));
}

// Unnamed dependencies nest; deeper than this a definition is certainly malformed.
constexpr int kMaxUnnamedDepth = 200;

Value names_json(const std::vector<FeatureName>& names) {
  std::vector<Value> items(names.begin(), names.end());
  return Value::list(std::move(items));
}

}  // namespace

std::uint64_t LocalFeatures::next_revision() noexcept {
  // Only told apart, never read as a count: every value is new to the process (and none is
  // 0). Each thread takes a run of values from the process-wide sequence at a time and hands
  // them out itself, so that a revision (three for every set made, one for every change)
  // costs no locked add on a counter that every thread writes.
  constexpr std::uint64_t kRun = 4096;
  static std::atomic<std::uint64_t> taken{0};
  thread_local std::uint64_t next = 0;
  thread_local std::uint64_t end = 0;
  if (next == end) {
    next = taken.fetch_add(kRun, std::memory_order_relaxed) + 1;
    end = next + kRun;
  }
  return next++;
}

LocalFeatures::LocalFeatures(std::vector<std::pair<FeatureName, Feature>> features) {
  for (auto& [name, feature] : features)
    features_.set(std::move(name), std::make_shared<Feature>(std::move(feature)));
}

LocalFeatures::LocalFeatures(OrderedMap<FeaturePtr> features) : features_(std::move(features)) {
  for (const auto& entry : features_) {
    if (!entry.second)
      throw shared::ApplicationException(
          "FEATURE-REQUIRED",
          "feature_name = " + pycompat::repr_str(entry.first) + " has no feature.");
  }
}

// Kept out of line: LocalFeatures::set, which inlines what it calls, reads the flag alone.
[[gnu::noinline]] void LocalFeatures::check_not_frozen() const {
  if (frozen_) {
    throw shared::ApplicationException("LOCAL-FEATURES-FROZEN",
                                       "The local features are frozen and accept no change.");
  }
}

Feature* LocalFeatures::get(std::string_view name, Feature* fallback) const noexcept {
  const FeaturePtr* p = features_.find(name);
  return p == nullptr ? fallback : p->get();
}

Feature& LocalFeatures::at(std::string_view name) const {
  const FeaturePtr* p = features_.find(name);
  if (p == nullptr) throw pycompat::KeyError(pycompat::repr_str(name));
  return **p;
}

FeaturePtr LocalFeatures::get_ptr(std::string_view name) const {
  const FeaturePtr* p = features_.find(name);
  return p == nullptr ? nullptr : *p;
}

Feature& LocalFeatures::set(FeatureName name, Feature feature) {
  return set(std::move(name), std::make_shared<Feature>(std::move(feature)));
}

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void throw_feature_required(const FeatureName& name) {
  throw shared::ApplicationException(
      "FEATURE-REQUIRED", "feature_name = " + pycompat::repr_str(name) + " has no feature.");
}

}  // namespace

// Flattened: a set is given each of its features by this, and the map's lookup and append
// (its index's hash list grown in place) are then inlined here instead of left as calls.
[[gnu::flatten]] Feature& LocalFeatures::set(FeatureName name, FeaturePtr feature) {
  if (frozen_) check_not_frozen();
  if (!feature) throw_feature_required(name);
  features_revision_ = next_revision();
  return *features_.set(std::move(name), std::move(feature));
}

FeaturePtr LocalFeatures::pop(std::string_view name) {
  check_not_frozen();
  FeaturePtr out = get_ptr(name);
  if (out) {
    features_revision_ = next_revision();
    names_revision_ = next_revision();
    features_.erase(name);
  }
  return out;
}

void LocalFeatures::update(const LocalFeatures& other) { update(other.features_); }

void LocalFeatures::update(const OrderedMap<FeaturePtr>& features) {
  check_not_frozen();
  features_revision_ = next_revision();
  for (const auto& [name, feature] : features) {
    if (feature) features_.set(name, feature);
  }
}

std::optional<FeatureName> LocalFeatures::_resolve_feature_dict_key(std::string_view name) const {
  if (features_.contains(name)) return FeatureName(name);
  std::string canonical = standardize_identifier(name);
  if (features_.contains(canonical)) return canonical;
  // Only a name that quotes a part stands for another text than its own, which the lookups
  // above have tried: those names are found once, not again at each lookup (a walk that
  // loads a chain of stored features one by one looks up each of them here).
  const std::vector<Entry>& entries = features_.entries();
  if (quoted_names_revision_ != names_revision_ || quoted_names_scanned_ > entries.size()) {
    quoted_names_.clear();
    quoted_names_scanned_ = 0;
    quoted_names_revision_ = names_revision_;
  }
  for (; quoted_names_scanned_ < entries.size(); ++quoted_names_scanned_) {
    if (entries[quoted_names_scanned_].first.find_first_of("`\"") != std::string::npos)
      quoted_names_.push_back(quoted_names_scanned_);
  }
  for (const std::size_t at : quoted_names_) {
    if (standardize_identifier(entries[at].first) == canonical) return entries[at].first;
  }
  return std::nullopt;
}

std::vector<FeaturePtr> LocalFeatures::values() const {
  std::vector<FeaturePtr> out;
  out.reserve(features_.size());
  for (const auto& entry : features_) out.push_back(entry.second);
  return out;
}

// The stored features in one of the given tiers of the closure, in stored order; all of
// them without a closure. Each feature's tiers are found once per change of the closure or
// of which name is at which place, each tier's names by the set's own index (a name the set
// no longer holds marks nothing), or given by the closure hook for the set as it is; a name
// appended since has its own tiers found by name, as every earlier place still holds its
// name. They are read by position on the later listings (the stage preparations list the
// closure many times over an unchanged set); the listing of each tier set is made once per
// change of which feature is stored under which name, which bumps features_revision_. A new
// closure is a new object, so a kept listing is always the one a new walk would make.
ClosureListing LocalFeatures::closure_entries(std::uint8_t tiers) const {
  const std::vector<Entry>& entries = features_.entries();
  if (!closure_) {
    auto out = std::make_shared<std::vector<Entry>>(entries);
    return ClosureListing(std::move(out));
  }
  // Each tier's names and its bit.
  const std::array<std::pair<const SortedNames*, ClosureTiers::Tier>, 4> tier_sets{
      {{&closure_->seeds, ClosureTiers::SEED},
       {&closure_->direct_deps, ClosureTiers::DIRECT},
       {&closure_->indirect_deps, ClosureTiers::INDIRECT},
       {&closure_->unused, ClosureTiers::UNUSED}}};
  if (position_tiers_closure_ != closure_ || position_tiers_names_revision_ != names_revision_ ||
      position_tiers_.size() > entries.size()) {
    position_tiers_.assign(entries.size(), 0);
    for (const auto& [names, tier] : tier_sets) {
      for (const FeatureName& name : *names) {
        const std::size_t at = features_.index_of(name);
        if (at < position_tiers_.size()) position_tiers_[at] |= tier;
      }
    }
    position_tiers_closure_ = closure_;
    position_tiers_names_revision_ = names_revision_;
    listings_ = {};
  } else if (position_tiers_.size() < entries.size()) {
    position_tiers_.reserve(entries.size());
    for (std::size_t i = position_tiers_.size(); i < entries.size(); ++i) {
      const std::string_view name = entries[i].first;
      std::uint8_t bits = 0;
      for (const auto& [names, tier] : tier_sets)
        if (names->contains(name)) bits |= tier;
      position_tiers_.push_back(bits);
    }
    listings_ = {};
  }
  if (listings_revision_ != features_revision_) {
    listings_ = {};
    listings_revision_ = features_revision_;
  }
  std::shared_ptr<const std::vector<Entry>>& kept =
      listings_[(tiers & ClosureTiers::INDIRECT) != 0 ? 0 : 1];
  if (!kept) {
    auto out = std::make_shared<std::vector<Entry>>();
    out->reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if ((position_tiers_[i] & tiers) != 0) out->push_back(entries[i]);
    }
    kept = std::move(out);
  }
  return ClosureListing(kept);
}

ClosureListing LocalFeatures::iter_full_closure() const {
  return closure_entries(ClosureTiers::SEED | ClosureTiers::DIRECT | ClosureTiers::INDIRECT);
}

ClosureListing LocalFeatures::iter_structural_closure() const {
  return closure_entries(ClosureTiers::SEED | ClosureTiers::DIRECT);
}

std::vector<FeatureName> LocalFeatures::available_features_named() const {
  std::vector<FeatureName> out;
  for (const auto& entry : features_) {
    if (!entry.first.starts_with(kUnnamedFeaturePrefix)) out.push_back(entry.first);
  }
  return out;
}

LocalFeatures operator|(const LocalFeatures& a, const LocalFeatures& b) {
  LocalFeatures out;
  out.features_ = OrderedMap<FeaturePtr>::united(a.features_, b.features_);
  out.copy_settings_from(a);
  out.format_preserved_with_ = a.format_preserved_with_;
  return out;
}

LocalFeatures LocalFeatures::clone() const {
  // The maps are made with the same names, order and tables, each feature a copy.
  // A feature stored under several names stays one object in the copy. The memo is only
  // looked up, never iterated: an open-addressed table of the originals' addresses (at
  // most half full) keeps the copy linear in the set's size without a node per feature.
  // It is made for the first feature that another handle holds as well, and points at the
  // copies' slots, which stay where they are once made: the maps are moved into the copy,
  // which keeps their entries' storage.
  std::vector<std::pair<const Feature*, const FeaturePtr*>> copied;
  int bits = 4;
  std::size_t mask = 0;
  // The copies are made in blocks (FeatureCopies), at most one per entry of the maps.
  FeatureCopies copies(features_.size() + format_preserved_with_.size());
  auto copy_of = [this, &copied, &bits, &mask, &copies](const FeaturePtr& f, FeaturePtr& into) {
    if (!f) return;
    // A feature that this handle alone holds is stored under no other name of either map:
    // no later entry could find it in the table. (The count of a copy made in a block counts
    // every handle into the block: such a feature is found through the table unless its
    // handle is the block's last.)
    if (f.use_count() == 1) {
      into = copies.copy(*f);
      return;
    }
    if (copied.empty()) {
      const std::size_t count = features_.size() + format_preserved_with_.size();
      while ((std::size_t{1} << bits) < count * 2) ++bits;
      mask = (std::size_t{1} << bits) - 1;
      copied.assign(mask + 1, {nullptr, nullptr});
    }
    // The top bits of the address times the golden ratio (Fibonacci hashing).
    std::size_t at = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(f.get())) *
         0x9E3779B97F4A7C15ull) >>
        (64 - bits));
    for (; copied[at].first != nullptr; at = (at + 1) & mask) {
      if (copied[at].first == f.get()) {
        into = *copied[at].second;
        return;
      }
    }
    into = copies.copy(*f);
    copied[at] = {f.get(), &into};
  };
  LocalFeatures out;
  out.features_ = features_.map_values(copy_of);
  out.format_preserved_with_ = format_preserved_with_.map_values(copy_of);
  // The copies are other handles: the listings of the source's handles are not the copy's.
  // The tiers by position still are (the same names in the same places).
  out.copy_all_but_features_from(*this, /*listings=*/false);
  return out;
}

LocalFeatures LocalFeatures::clone_sharing_features() const {
  LocalFeatures out;
  out.features_ = features_;
  out.format_preserved_with_ = format_preserved_with_;
  out.copy_all_but_features_from(*this, /*listings=*/true);
  return out;
}

void LocalFeatures::copy_all_but_features_from(const LocalFeatures& source, bool listings) {
  copy_settings_from(source);
  const_values_ = source.const_values_.deep_copy();
  // The copy holds its names in the same places and shares the closure: the closure tiers
  // by position made for the source are the copy's as well, and so are their listings for
  // a copy of the same handles (keyed on the copy's own counters).
  if (source.closure_ && source.position_tiers_closure_ == source.closure_ &&
      source.position_tiers_names_revision_ == source.names_revision_ &&
      source.position_tiers_.size() == source.features_.size()) {
    position_tiers_ = source.position_tiers_;
    position_tiers_closure_ = source.position_tiers_closure_;
    position_tiers_names_revision_ = names_revision_;
    if (listings && source.listings_revision_ == source.features_revision_) {
      listings_ = source.listings_;
      listings_revision_ = features_revision_;
    }
  }
}

void LocalFeatures::copy_settings_from(const LocalFeatures& other) {
  language_ = other.language_;
  emitter_ = other.emitter_;
  const_values_ = other.const_values_;
  final_nodes_ = other.final_nodes_;
  nodes_off_closure_ = other.nodes_off_closure_;
  intermediary_nodes_ = other.intermediary_nodes_;
  isolated_features_ = other.isolated_features_;
  options_ = other.options_;
  additional_dependencies_ = other.additional_dependencies_;
  closure_ = other.closure_;
  closure_inputs_ = other.closure_inputs_;
  for_cross_ = other.for_cross_;
  settings_revision_ = next_revision();
}

LocalFeatures::ChangeBatch::ChangeBatch(LocalFeatures& features, std::string_view caller)
    : features_(features) {
  if (!change_records::enabled()) return;
  counted_ = true;
  if (features_.mutation_batch_depth_++ > 0) return;
  outermost_ = true;
  caller_ = caller;
  before_ = change_records::snapshot_functions(features_);
}

LocalFeatures::ChangeBatch::~ChangeBatch() {
  // A set assigned anew inside the batch starts again at zero.
  if (counted_ && features_.mutation_batch_depth_ > 0) --features_.mutation_batch_depth_;
}

void LocalFeatures::ChangeBatch::finish() {
  if (!outermost_) return;
  outermost_ = false;
  change_records::record_mutations(caller_, before_, change_records::snapshot_functions(features_));
}

void LocalFeatures::load_features(const std::vector<FeatureName>& names) {
  const auto& hook = local_features_hooks().load_features;
  if (!hook) return;
  // The feature load trace of the debug documents, only while debugging and only for a
  // call that asks for a name the set lacks (most calls find every name present).
  if (!shared::current_context().debug_mode) return hook(*this, names);
  ChangeBatch batch(*this, "load_features");
  std::vector<FeatureName> present;
  for (const FeatureName& name : names) {
    if (contains(name)) present.push_back(name);
  }
  hook(*this, names);
  batch.finish();
  if (present.size() == names.size()) return;
  std::vector<FeatureName> loaded;
  for (const FeatureName& name : names) {
    if (contains(name) && std::find(present.begin(), present.end(), name) == present.end()) {
      loaded.push_back(name);
    }
  }
  shared::record_load_features(names, loaded, present, {}, static_cast<std::int64_t>(size()),
                               "load_features");
}

namespace {
// The expansions made, as {"unnamed", "parent"} rows, and the names already present.
struct UnnamedLoadTrace {
  pycompat::Value expanded = pycompat::Value::list();
  std::vector<FeatureName> skipped_already_present;
};

bool is_untyped(const TypePtr& type) { return type == nullptr || type->is_unknown(); }

// Whether the expression `present` of a feature in the set is `loaded`, an expression of an
// untyped definition, once typed: the same expression where `loaded` carries a type, any
// type where it carries none.
bool typed_as(const ExprPtr& present, const ExprPtr& loaded) {
  if (!present || !loaded) return !present && !loaded;
  if (present == loaded) return true;
  if (present->kind() != loaded->kind() ||
      (!is_untyped(loaded->own_type()) && !types_equal(present->own_type(), loaded->own_type())) ||
      !types_equal(present->get_value_type(), loaded->get_value_type()) ||
      !(present->get_value() == loaded->get_value()) ||
      present->get_value().is_none() != loaded->get_value().is_none())
    return false;
  const ConstFeaturePtr& pf = present->held_feature();
  const ConstFeaturePtr& lf = loaded->held_feature();
  if ((pf == nullptr) != (lf == nullptr) || (pf && !(*pf == *lf))) return false;
  const std::vector<ExprPtr>& pe = present->get_inner_exprs();
  const std::vector<ExprPtr>& le = loaded->get_inner_exprs();
  if (pe.size() != le.size()) return false;
  for (std::size_t i = 0; i < pe.size(); ++i) {
    if (!typed_as(pe[i], le[i])) return false;
  }
  return true;
}

// Whether two definitions compute the same values: the same function, type, restrictions
// and parameters, over unnamed dependencies that do so in turn under the same names. The
// registry keeps an unnamed dependency without its type (only its function and parameters):
// such a definition `b` is the same as `a` when `a` is it typed, as the set types the copy
// it loaded before, whatever type and restrictions the typing gave it.
bool same_definition(const Feature& a, const Feature& b, int depth = 0) {
  if (&a == &b) return true;
  const bool untyped = is_untyped(b.feature_type);
  if (depth > kMaxUnnamedDepth || a.function != b.function ||
      (!untyped &&
       (!types_equal(a.feature_type, b.feature_type) || a.restrictions != b.restrictions)) ||
      a.params.size() != b.params.size() ||
      a.unnamed_dependencies.size() != b.unnamed_dependencies.size())
    return false;
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].first != b.params[i].first ||
        !(untyped ? typed_as(a.params[i].second, b.params[i].second)
                  : exprs_equal(a.params[i].second, b.params[i].second)))
      return false;
  }
  for (std::size_t i = 0; i < a.unnamed_dependencies.size(); ++i) {
    const auto& [an, ad] = a.unnamed_dependencies[i];
    const auto& [bn, bd] = b.unnamed_dependencies[i];
    if (an != bn || (ad == nullptr) != (bd == nullptr)) return false;
    if (ad && !same_definition(*ad, *bd, depth + 1)) return false;
  }
  return true;
}

// A name for the unnamed dependency `name` of the feature stored under `owner` that the set
// does not hold: the name followed by a digest of the owner's, then a count where needed.
FeatureName unnamed_name_of_its_own(const LocalFeatures& set, const FeatureName& name,
                                    const FeatureName& owner) {
  std::string digest = shared::sha256_hex(owner).substr(0, 8);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FeatureName candidate = name + "_" + digest;
  for (int n = 2; set.contains(candidate); ++n)
    candidate = name + "_" + digest + "_" + std::to_string(n);
  return candidate;
}

// A copy of `feature` whose references to the names `renames` maps go by the new names.
FeaturePtr with_references_renamed(const Feature& feature, const OrderedMap<std::string>& renames) {
  FeaturePtr copy = std::make_shared<Feature>(feature.shallow_copy());
  Params params;
  for (const auto& [param, expr] : feature.params)
    params.set(param, rename_feature_references(expr, renames));
  copy->params = std::move(params);
  if (const auto& texts = local_features_hooks().rename_text_references) texts(*copy, renames);
  return copy;
}

// A copy of `feature` whose references to the names `renames` maps, in its parameters and in
// those of its unnamed dependencies, and whose unnamed dependencies of those names go by the
// new names instead.
FeaturePtr with_unnamed_renamed(const Feature& feature, const OrderedMap<std::string>& renames) {
  FeaturePtr copy = with_references_renamed(feature, renames);
  UnnamedDependencies unnamed;
  for (const auto& [dep_name, dep] : feature.unnamed_dependencies) {
    const std::string* to = renames.find(dep_name);
    unnamed.set(to ? *to : dep_name, dep ? with_references_renamed(*dep, renames) : dep);
  }
  copy->unnamed_dependencies = std::move(unnamed);
  return copy;
}

// The unnamed dependencies of `feature` (stored under `key`) that must be loaded under a name
// of their own, with those names. The feature's unnamed dependencies read one another by
// name, so one whose name the set holds for something else is renamed, and so in turn is
// one that reads a renamed one, even when its text matches what the set holds: that text
// reads the set's definition, not the feature's.
OrderedMap<std::string> unnamed_renames(const LocalFeatures& set, const FeatureName& key,
                                        const Feature& feature) {
  OrderedMap<std::string> renames;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, dep] : feature.unnamed_dependencies) {
      if (!dep || renames.contains(name)) continue;
      const Feature* present = set.get(name);
      if (present == nullptr ||
          same_definition(*present,
                          renames.empty() ? *dep : *with_references_renamed(*dep, renames)))
        continue;
      FeatureName own = unnamed_name_of_its_own(set, name, key);
      for (int n = 2; std::any_of(renames.begin(), renames.end(),
                                  [&](const auto& entry) { return entry.second == own; });
           ++n)
        own = unnamed_name_of_its_own(set, name + "_" + std::to_string(n), key);
      renames.set(name, std::move(own));
      grew = true;
    }
  }
  return renames;
}

// Loads the unnamed dependencies of the feature stored under `key`, and theirs in turn.
// Unnamed dependencies are named after their place in the text that defined them, so two
// persisted features defined by different requests may each bring a different definition
// under one name (a WITH helper of the same name, or a sub-expression at the same place).
// The first one loaded keeps the name; a later one that computes something else is loaded
// under a name of its own, which the feature that brings it and its other unnamed
// dependencies read instead: otherwise that feature would silently compute with the other
// definition.
void load_unnamed_of(LocalFeatures& set, const FeatureName& key, FeaturePtr feature, int depth,
                     UnnamedLoadTrace* trace) {
  if (depth > kMaxUnnamedDepth) {
    throw shared::ApplicationException("UNNAMED-DEPENDENCIES-TOO-DEEP",
                                       "feature_name = " + pycompat::repr_str(feature->name) +
                                           " nests unnamed dependencies more than " +
                                           std::to_string(kMaxUnnamedDepth) + " levels deep.");
  }
  if (const OrderedMap<std::string> renames = unnamed_renames(set, key, *feature);
      !renames.empty()) {
    feature = with_unnamed_renamed(*feature, renames);
    set.set(key, feature);
  }
  for (std::size_t i = 0; i < feature->unnamed_dependencies.size(); ++i) {
    FeatureName name = feature->unnamed_dependencies[i].first;
    const FeaturePtr dep = feature->unnamed_dependencies[i].second;
    if (!dep) continue;
    if (const Feature* present = set.get(name)) {
      if (same_definition(*present, *dep)) {
        if (trace) trace->skipped_already_present.push_back(name);
        continue;
      }
      // The name was taken since, by what an earlier dependency brought in turn.
      OrderedMap<std::string> rename;
      rename.set(name, unnamed_name_of_its_own(set, name, key));
      feature = with_unnamed_renamed(*feature, rename);
      set.set(key, feature);
      name = *rename.find(name);
    }
    // A dependency loaded under a name of its own goes by that name itself: what lists the
    // set's features by their own names (an EXTEND's catalogue of the features its ON texts
    // read) would else hold it under the name the first one loaded has.
    FeaturePtr loaded = deep_copy_shared(*dep);
    if (loaded && loaded->name != name) loaded->name = name;
    set.set(name, std::move(loaded));
    if (trace) {
      trace->expanded.as_list().append(
          pycompat::Value::dict({{"unnamed", name}, {"parent", feature->name}}));
    }
    load_unnamed_of(set, name, set.get_ptr(name), depth + 1, trace);
  }
  // The set now holds every unnamed dependency of the feature under the name it reads, and
  // what later steps make of them (their types, their rewrites) is the set's. The feature
  // the set holds carries them no more, as a feature written in the request never does:
  // else each later load, and each copy of the feature (an aggregate's copy in its
  // grouping, a macro's expansion), would bring the stored definitions in again beside
  // what the set made of them.
  if (!feature->unnamed_dependencies.empty()) {
    FeaturePtr bare = std::make_shared<Feature>(feature->shallow_copy());
    bare->unnamed_dependencies = UnnamedDependencies();
    set.set(key, std::move(bare));
  }
}
}  // namespace

void LocalFeatures::load_unnamed_features(std::string_view caller, std::size_t from) {
  // The feature load trace of the debug documents, only while debugging.
  std::optional<UnnamedLoadTrace> trace;
  if (shared::current_context().debug_mode) trace.emplace();
  ChangeBatch batch(*this, caller.empty() ? std::string_view("load_unnamed_features") : caller);
  const std::size_t keys_before = size();
  // The loop visits the features present now; loaded ones bring their own nested
  // dependencies through the recursion.
  // Loads only add entries at the end or replace one in its place, so the entries present
  // now keep their places; only those with unnamed dependencies are read further.
  const std::size_t present = size();
  for (std::size_t at = from; at < present; ++at) {
    const auto& [name, f] = iter_all()[at];
    if (!f || f->unnamed_dependencies.empty()) continue;
    FeatureName key = name;
    load_unnamed_of(*this, key, f, 0, trace ? &*trace : nullptr);
  }
  batch.finish();
  if (trace && !trace->expanded.as_list().empty()) {
    shared::record_load_unnamed_features(trace->expanded, trace->skipped_already_present,
                                         static_cast<std::int64_t>(keys_before),
                                         static_cast<std::int64_t>(size()), caller);
  }
}

void LocalFeatures::load_functions_in_local_function_registry() {
  if (const auto& hook = local_features_hooks().load_functions) hook(*this);
}

void LocalFeatures::set_const_values(Value const_values) {
  check_not_frozen();
  if (const_values.is_none()) {
    const_values_ = Value::dict();
    return;
  }
  if (!const_values.is_dict())
    throw shared::ApplicationException(
        "CONST-VALUES-MUST-BE-A-DICTIONARY",
        "const_values = " + const_values.repr() + " must be a dictionary.");
  const_values_ = std::move(const_values);
}

void LocalFeatures::set_compilation_target(shared::LanguageEnum language,
                                           std::optional<shared::SqlEmitter> emitter) {
  check_not_frozen();
  language_ = language;
  emitter_ = emitter;
  settings_revision_ = next_revision();
}

void LocalFeatures::set_final_nodes(std::vector<FeatureName> final_nodes,
                                    std::source_location where) {
  check_not_frozen();
  if (change_records::enabled()) {
    change_records::record_final_nodes(change_records::caller_name(where), names_of(final_nodes_),
                                       final_nodes);
  }
  final_nodes_ = final_nodes.empty()
                     ? nullptr
                     : std::make_shared<const std::vector<FeatureName>>(std::move(final_nodes));
}

void LocalFeatures::set_nodes_off_closure(std::vector<FeatureName> nodes_off_closure) {
  check_not_frozen();
  nodes_off_closure_ =
      nodes_off_closure.empty()
          ? nullptr
          : std::make_shared<const std::vector<FeatureName>>(std::move(nodes_off_closure));
}

bool LocalFeatures::is_off_closure(std::string_view name) const {
  for (const FeatureName& n : names_of(nodes_off_closure_)) {
    if (n == name) return true;
  }
  return closure_ && closure_->is_unused(name);
}

void LocalFeatures::set_additional_dependencies(FeatureDependencyList additional_dependencies) {
  check_not_frozen();
  additional_dependencies_ = std::move(additional_dependencies);
  settings_revision_ = next_revision();
}

void LocalFeatures::set_closure(ClosureTiers closure) {
  check_not_frozen();
  store_closure(std::move(closure));
  closure_inputs_ = nullptr;
}

// The places come with the revision of the set they were found in: revisions are never
// reused, and every change of which feature is stored under which name moves this set's, so
// places given for this revision are those closure_entries would find by name.
void LocalFeatures::store_closure(ClosureTiers closure) {
  std::vector<std::uint8_t> tier_at = std::move(closure.tier_at);
  const bool placed =
      closure.tier_at_revision == features_revision_ && tier_at.size() == features_.size();
  closure.tier_at.clear();
  closure.tier_at_revision = 0;
  closure_ = stored_closure(std::move(closure));
  if (!placed) return;
  position_tiers_ = std::move(tier_at);
  position_tiers_closure_ = closure_;
  position_tiers_names_revision_ = names_revision_;
  listings_ = {};
  listings_revision_ = features_revision_;
}

namespace {

// Whether two expressions give the same dependencies: the same kind, value, denoted type,
// feature literal (the same object), written form and inner expressions, and the same type
// of their own except on identifiers. An identifier names its dependency by its name; the
// dependency rules read a type only from literals (a feature-typed literal names a
// dependency) and from the features themselves, never an identifier's own type. Type
// inference gives identifier parameters such a type (a table parameter becomes TABLE)
// without changing what they name, and the closure kept then stays right.
bool same_for_dependencies(const ExprPtr& a, const ExprPtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->kind() != b->kind() || !types_equal(a->get_value_type(), b->get_value_type()) ||
      a->get_value_feature() != b->get_value_feature())
    return false;
  if (!a->is_identifier() && !types_equal(a->get_type(), b->get_type())) return false;
  if (!(a->get_value() == b->get_value()) || a->get_value().is_none() != b->get_value().is_none())
    return false;
  if (!(a->stylistic_details() == b->stylistic_details()) ||
      a->stylistic_details().is_none() != b->stylistic_details().is_none())
    return false;
  const std::vector<ExprPtr>& inner_a = a->get_inner_exprs();
  const std::vector<ExprPtr>& inner_b = b->get_inner_exprs();
  if (inner_a.size() != inner_b.size()) return false;
  for (std::size_t i = 0; i < inner_a.size(); ++i) {
    if (!same_for_dependencies(inner_a[i], inner_b[i])) return false;
  }
  return true;
}

// A text as the closure memo keeps it: up to kInline bytes in three words, so that keeping
// one and comparing it with a text are a few word moves and no call; a longer one is kept
// whole in the record's list of long texts. Function and parameter names are nearly all
// short. The words are a function of the bytes for a given length alone (lengths are
// compared first), read by `load` within the text's own bytes.
class KeptText {
 public:
  static constexpr std::size_t kInline = 24;

  KeptText() = default;
  KeptText(const std::string& text, std::vector<std::string>& long_texts)
      : size_(static_cast<std::uint32_t>(text.size())) {
    if (text.size() <= kInline) {
      load(text, words_);
    } else {
      long_at_ = static_cast<std::uint32_t>(long_texts.size());
      long_texts.push_back(text);
    }
  }
  [[gnu::always_inline]] bool same(const std::string& text,
                                   const std::vector<std::string>& long_texts) const noexcept {
    if (text.size() != size_) return false;
    if (size_ > kInline) return long_texts[long_at_] == text;
    std::uint64_t now[3];
    load(text, now);
    return ((now[0] ^ words_[0]) | (now[1] ^ words_[1]) | (now[2] ^ words_[2])) == 0;
  }

 private:
  // The words of a text, read within its own bytes by loads that may overlap: from 16 bytes
  // the words at 0, 8 and n - 8; from 8, the words at 0 and n - 8; from 4, the half-words
  // at 0 and n - 4; below that the bytes at 0, n / 2 and n - 1. For a given length each
  // byte is read at least once, so two texts of one length have the same words exactly
  // when they have the same bytes.
  [[gnu::always_inline]] static void load(const std::string& text,
                                          std::uint64_t (&out)[3]) noexcept {
    const char* bytes = text.data();
    const std::size_t n = text.size();
    out[0] = out[1] = out[2] = 0;
    if (n >= 8) {
      std::memcpy(&out[0], bytes, 8);
      std::memcpy(&out[1], bytes + n - 8, 8);
      if (n >= 16) std::memcpy(&out[2], bytes + 8, 8);
    } else if (n >= 4) {
      std::uint32_t first = 0, last = 0;
      std::memcpy(&first, bytes, 4);
      std::memcpy(&last, bytes + n - 4, 4);
      out[0] = first;
      out[1] = last;
    } else if (n > 0) {
      out[0] = static_cast<unsigned char>(bytes[0]);
      out[1] = static_cast<unsigned char>(bytes[n / 2]);
      out[2] = static_cast<unsigned char>(bytes[n - 1]);
    }
  }

  std::uint64_t words_[3] = {0, 0, 0};
  std::uint32_t size_ = 0;
  // The place of a long text in the record's list (size_ > kInline only).
  std::uint32_t long_at_ = 0;
};

// A parameter as the closure memo keeps it: its name and its expression.
struct KeptParam {
  KeptParam(const Params::Entry& param, std::vector<std::string>& long_texts)
      : name(param.first, long_texts), expr(param.second) {}
  KeptText name;
  ExprPtr expr;
};

// `was` is `n` recorded entries. A parameter that still holds the recorded expression is
// equal without a call: parameters are mostly left as they are.
bool same_params_for_dependencies(const KeptParam* was, std::size_t n,
                                  const std::vector<Params::Entry>& now,
                                  const std::vector<std::string>& long_texts) {
  if (n != now.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!was[i].name.same(now[i].first, long_texts)) return false;
    if (was[i].expr != now[i].second && !same_for_dependencies(was[i].expr, now[i].second))
      return false;
  }
  return true;
}

}  // namespace

// Each stored feature as the dependency rules see it: its function, its type, its
// parameters and its unnamed dependencies, by its place in the set. The record stands only
// while the set holds the same features under the same names (features_revision), so the
// names and the handles themselves need no copy: the set holds them. Expressions and types
// are immutable; holding them keeps any of them from being freed and another made at the
// same address. A change of types alone keeps the closure when its walks read the set alone
// and no rule of the set reads types.
struct LocalFeatures::ClosureInputs {
  struct Stored {
    Stored() = default;
    // The feature's fields, built in place; its parameters are listed from `params_begin`.
    Stored(const Feature& f, std::uint32_t params_begin, std::vector<std::string>& long_texts)
        : function(f.function, long_texts),
          type(f.feature_type),
          params_begin(params_begin),
          params_size(static_cast<std::uint32_t>(f.params.size())) {
      if (!f.unnamed_dependencies.empty()) unnamed = f.unnamed_dependencies.entries();
    }
    KeptText function;
    TypePtr type;
    // The feature's parameters: `params_size` entries of `params` from `params_begin`.
    std::uint32_t params_begin = 0;
    std::uint32_t params_size = 0;
    std::vector<UnnamedDependencies::Entry> unnamed;
  };
  std::vector<Stored> features;
  // The parameters of every stored feature, in one list (one copy for the set, not one per
  // feature).
  std::vector<KeptParam> params;
  // The kept texts longer than KeptText::kInline.
  std::vector<std::string> long_texts;
  // The set's counters when it was recorded: while they stand, the names, the handles and
  // the settings they count are the ones recorded. A set whose features moved (or a copy of
  // the set, which starts at a counter of its own) recomputes its closure.
  std::uint64_t features_revision;
  std::uint64_t settings_revision;
  std::vector<FeatureName> seeds;
  FeatureDependencyList additional_dependencies;
  std::string const_values;
  std::optional<shared::LanguageEnum> language;
  // Whether the closure's walks loaded features the set lacks (ClosureTiers::walks_loaded).
  bool walks_loaded = true;

  static std::string constants_text(const Value& const_values) {
    return const_values.is_dict() && const_values.as_dict().empty() ? std::string()
                                                                    : const_values.repr();
  }

  // The seeds the closure is computed from: those held by the set, sorted, each once. The
  // closure hook walks from the seeds in sorted order, and a seed the set does not hold
  // takes no part in the walks; the same seeds in another order or with absent names give
  // the same closure.
  static std::vector<FeatureName> held_seeds(const LocalFeatures& lf,
                                             std::vector<FeatureName> seeds) {
    std::erase_if(seeds, [&lf](const FeatureName& s) { return !lf.features_.contains(s); });
    // Seeds already sorted and distinct are checked in one pass.
    if (strictly_increasing(seeds)) return seeds;
    // The names are sorted by address and moved once into place, not swapped as texts.
    std::vector<FeatureName*> order;
    order.reserve(seeds.size());
    for (FeatureName& seed : seeds) order.push_back(&seed);
    std::sort(order.begin(), order.end(),
              [](const FeatureName* a, const FeatureName* b) { return *a < *b; });
    std::vector<FeatureName> sorted;
    sorted.reserve(order.size());
    for (FeatureName* seed : order) {
      if (sorted.empty() || sorted.back() != *seed) sorted.push_back(std::move(*seed));
    }
    return sorted;
  }

  static bool strictly_increasing(const std::vector<FeatureName>& names) {
    return std::adjacent_find(
               names.begin(), names.end(),
               [](const FeatureName& a, const FeatureName& b) { return !(a < b); }) == names.end();
  }

  // `held` as held_seeds gives them; `walks_loaded` as the closure computed from them says.
  ClosureInputs(const LocalFeatures& lf, std::vector<FeatureName> held, bool walks_loaded)
      : features_revision(lf.features_revision_),
        settings_revision(lf.settings_revision_),
        seeds(std::move(held)),
        additional_dependencies(lf.additional_dependencies_),
        const_values(constants_text(lf.const_values_)),
        language(lf.language_),
        walks_loaded(walks_loaded) {
    const auto& entries = lf.features_.entries();
    std::size_t param_count = 0;
    for (const auto& entry : entries) {
      if (entry.second) param_count += entry.second->params.size();
    }
    features.reserve(entries.size());
    params.reserve(param_count);
    for (const auto& entry : entries) {
      const FeaturePtr& f = entry.second;
      if (!f) {
        features.emplace_back();
        continue;
      }
      features.emplace_back(*f, static_cast<std::uint32_t>(params.size()), long_texts);
      for (const Params::Entry& param : f->params.entries()) params.emplace_back(param, long_texts);
    }
  }

  // Whether the set still holds what the closure was computed from. The seeds need no
  // comparison: with the same names held, the held ones of the closure's seeds are the
  // same names, and the memo is only kept for a closure whose seeds are the held seeds it
  // was computed from (recompute_closure).
  bool same_as(const LocalFeatures& lf) const {
    if (features_revision != lf.features_revision_) return false;
    if (settings_revision != lf.settings_revision_ &&
        (language != lf.language_ || !(additional_dependencies == lf.additional_dependencies_)))
      return false;
    const auto& entries = lf.features_.entries();
    bool types_changed = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Stored& was = features[i];
      const FeaturePtr& f = entries[i].second;
      if (!f) continue;
      if (!was.function.same(f->function, long_texts) ||
          !same_params_for_dependencies(params.data() + was.params_begin, was.params_size,
                                        f->params.entries(), long_texts) ||
          was.unnamed != f->unnamed_dependencies.entries())
        return false;
      types_changed = types_changed || was.type != f->feature_type;
    }
    if (const_values != constants_text(lf.const_values_)) return false;
    if (!types_changed) return true;
    // The functions are the recorded ones: the rules asked now are those the walks ran.
    const auto& rules_read_types = local_features_hooks().rules_read_types;
    return !walks_loaded && rules_read_types && !rules_read_types(lf);
  }
};

bool LocalFeatures::closure_memo_checked() {
  static const bool on = [] {
    const char* v = std::getenv("LUMORA_CHECK_CLOSURE_MEMO");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return on;
}

// The tiers by position, while they are the closure's for the names the set holds, mark each
// held seed of the closure at its place, once (the names of the set are distinct): as many
// marks as seeds mean every seed is held, and no name need be looked up. Fewer (a seed
// removed, or stored after the tiers were placed) say nothing; the caller then looks up each.
bool LocalFeatures::all_closure_seeds_held() const {
  if (position_tiers_closure_ != closure_ || position_tiers_names_revision_ != names_revision_ ||
      position_tiers_.size() > features_.size())
    return false;
  const std::size_t marked = static_cast<std::size_t>(
      std::count_if(position_tiers_.begin(), position_tiers_.end(),
                    [](std::uint8_t bits) { return (bits & ClosureTiers::SEED) != 0; }));
  return marked == closure_->seeds.size();
}

void LocalFeatures::recompute_closure(std::source_location where) {
  recompute_closure(where, nullptr);
}

bool LocalFeatures::recompute_closure(std::source_location where, DeferredClosureRecord* deferred) {
  const auto& hook = local_features_hooks().compute_closure;
  if (!hook) return false;
  check_not_frozen();
  // The closure kept for unchanged inputs is found without listing the seeds.
  if (!change_records::enabled() && closure_ && closure_inputs_ &&
      closure_inputs_->same_as(*this)) {
    if (closure_memo_checked() && !(hook(*this, closure_inputs_->seeds) == *closure_)) {
      std::fprintf(stderr, "closure kept for unchanged inputs differs from a recomputation\n");
      std::abort();
    }
    return true;
  }
  // The seeds are put in the form the closure depends on once, for the hook and the memo's
  // record alike.
  // A closure's own seeds are sorted and distinct already: only the held ones are copied.
  std::vector<FeatureName> seeds;
  if (closure_ && all_closure_seeds_held()) {
    seeds.assign(closure_->seeds.begin(), closure_->seeds.end());
  } else if (closure_) {
    seeds.reserve(closure_->seeds.size());
    for (const FeatureName& seed : closure_->seeds) {
      if (features_.contains(seed)) seeds.push_back(seed);
    }
  } else {
    seeds = ClosureInputs::held_seeds(*this, names_of(final_nodes_));
  }
  if (!change_records::enabled()) {
    closure_inputs_ = nullptr;
    ClosureTiers computed = hook(*this, seeds);
    // The closure hook's seeds are the held seeds it is given; a closure with other seeds is
    // kept without a memo, as the memo's comparison leaves the seeds out. The names are
    // compared in place (lengths, then words), as every seed is compared on each recomputation.
    const bool recorded = std::equal(
        computed.seeds.begin(), computed.seeds.end(), seeds.begin(), seeds.end(),
        [](const FeatureName& a, const FeatureName& b) { return pycompat::same_text(a, b); });
    if (recorded && deferred == nullptr) {
      closure_inputs_ =
          std::make_shared<const ClosureInputs>(*this, std::move(seeds), computed.walks_loaded);
    } else if (recorded) {
      deferred->seeds = std::move(seeds);
      deferred->walks_loaded = computed.walks_loaded;
    }
    store_closure(std::move(computed));
    if (recorded && deferred != nullptr) {
      deferred->closure = closure_;
      deferred->features_revision = features_revision_;
      deferred->settings_revision = settings_revision_;
    }
    // The record, when made, was made from the set as it is.
    return closure_inputs_ != nullptr;
  }
  closure_inputs_ = nullptr;
  const std::shared_ptr<const ClosureTiers> before = closure_;
  store_closure(hook(*this, seeds));
  change_records::record_closure_step(change_records::caller_name(where), before.get(), *closure_);
  return false;
}

// The lists are what the closure was computed from: the memo's comparison, which keeps the
// closure while the rules' inputs are unchanged, keeps them on the same terms. A change of types
// alone passes it only where no rule reads types, and then leaves the lists as they were too.
const ClosureTiers::StructuralLists* LocalFeatures::closure_structural_lists() const {
  const ClosureTiers::StructuralLists* lists = held_structural_lists();
  if (lists == nullptr || !closure_inputs_->same_as(*this)) return nullptr;
  return lists;
}

const ClosureTiers::StructuralLists* LocalFeatures::held_structural_lists() const {
  if (!closure_ || !closure_inputs_ || change_records::enabled()) return nullptr;
  const ClosureTiers::StructuralLists* lists = closure_->structural_lists.get();
  if (lists == nullptr || lists->revision != features_revision_ ||
      lists->ranges.size() != features_.size())
    return nullptr;
  return lists;
}

const ClosureTiers::StructuralLists* LocalFeatures::refresh_and_structural_lists(
    std::source_location where) {
  // Nothing runs between the refresh's comparison (or record) and the lists' return.
  if (refresh(where, nullptr)) return held_structural_lists();
  return closure_structural_lists();
}

void LocalFeatures::refresh(std::source_location where) { refresh(where, nullptr); }

bool LocalFeatures::refresh(std::source_location where, DeferredClosureRecord* deferred) {
  if (_is_refresh_suppressed()) return false;
  check_not_frozen();
  if (const auto& hook = local_features_hooks().refresh_derived) hook(*this);
  return closure_ != nullptr && recompute_closure(where, deferred);
}

void LocalFeatures::update_feature_property(std::string_view name, std::string_view property,
                                            Value value) {
  check_not_frozen();
  Feature& f = at(name);
  if (!f.properties.is_dict()) f.properties = Value::dict();
  f.properties.mut().as_dict().set(Value(property), std::move(value));
}

void LocalFeatures::infer_attributes(const std::vector<FeatureName>& names,
                                     bool follow_feature_literals) {
  if (const auto& hook = local_features_hooks().infer_attributes)
    hook(*this, names, follow_feature_literals);
}

ComputeFeaturesPerLayerOutput LocalFeatures::prepare_query() {
  const auto& hook = local_features_hooks().compute_layers;
  if (!hook) {
    throw shared::ApplicationException("LAYERING-NOT-AVAILABLE",
                                       "The layering of features is not available.");
  }
  return hook(*this);
}

void LocalFeatures::compute_local_features_base(shared::LanguageEnum language,
                                                bool closure_follows) {
  check_not_frozen();
  language_ = language;
  settings_revision_ = next_revision();
  load_unnamed_features("compute_local_features_base");
  for (const auto& [step_name, step] : local_features_hooks().base_steps) {
    if (!step) continue;
    ChangeBatch batch(*this, step_name);
    step(*this, language);
    batch.finish();
    refresh();
  }
  if (closure_follows && !change_records::enabled()) {
    refresh();
    return;
  }
  refresh_with_closure();
}

void LocalFeatures::refresh_with_closure(std::source_location where) {
  const bool refresh_recomputes = closure_ != nullptr && !_is_refresh_suppressed();
  refresh(where);
  if (!refresh_recomputes || change_records::enabled()) recompute_closure(where);
}

void LocalFeatures::refresh_with_closure(DeferredClosureRecord& deferred,
                                         std::source_location where) {
  deferred = DeferredClosureRecord();
  const bool refresh_recomputes = closure_ != nullptr && !_is_refresh_suppressed();
  refresh(where, &deferred);
  if (!refresh_recomputes || change_records::enabled()) recompute_closure(where, &deferred);
}

// The closure left with the record is still the set's, and no change the counters see came
// since: the record made now is the one the recomputation would have made.
void LocalFeatures::keep_closure_record(DeferredClosureRecord&& deferred) {
  if (deferred.closure == nullptr || deferred.closure != closure_ || closure_inputs_ ||
      deferred.features_revision != features_revision_ ||
      deferred.settings_revision != settings_revision_)
    return;
  closure_inputs_ = std::make_shared<const ClosureInputs>(*this, std::move(deferred.seeds),
                                                          deferred.walks_loaded);
}

void LocalFeatures::run_operation(std::string_view operation, bool strict_mode) {
  const auto& ops = local_features_hooks().operations;
  auto it = ops.find(operation);
  if (it == ops.end() || !it->second) shared::raise_hook_not_set(operation);
  it->second(*this, strict_mode);
}

std::vector<std::string> LocalFeatures::general_validation_issues() const {
  const auto& hook = local_features_hooks().validation_issues;
  return hook ? hook(*this) : std::vector<std::string>{};
}

bool LocalFeatures::check_predicate(std::string_view name) const {
  const auto& predicates = local_features_hooks().predicates;
  auto it = predicates.find(name);
  return it == predicates.end() || !it->second || it->second(*this);
}

Value LocalFeatures::to_dict() const {
  Value features = Value::dict();
  for (const auto& [name, feature] : features_)
    features.as_dict().set(Value(name), feature_to_dict(*feature));
  Value out = Value::dict();
  out.as_dict().set(Value("features"), features);
  out.as_dict().set(Value("final_nodes"), names_json(names_of(final_nodes_)));
  out.as_dict().set(Value("language"), language_ ? Value(shared::enum_name(*language_)) : Value());
  out.as_dict().set(Value("emitter"), emitter_ ? Value(shared::enum_name(*emitter_)) : Value());
  return out;
}

}  // namespace lumora::datamodel
