#include "lumora/_engine/components/translator/model/closure.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/model/dag/name_map.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

namespace {

NameSet intersect(const TierNames& a, const TierNames& b) {
  NameSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()),
                        std::less<>{});
  return out;
}

NameSet without(NameSet a, const NameSet& b) {
  for (const std::string& n : b) a.erase(n);
  return a;
}

// The sets are sorted: each is merged into the union in one pass, every name inserted at
// the end of the result (constant time for names in ascending order), none searched for.
NameSet united(std::initializer_list<const TierNames*> sets) {
  NameSet out;
  for (const TierNames* s : sets) {
    if (out.empty()) {
      out.insert(s->begin(), s->end());
      continue;
    }
    NameSet merged;
    std::set_union(out.begin(), out.end(), s->begin(), s->end(),
                   std::inserter(merged, merged.end()), std::less<>{});
    out = std::move(merged);
  }
  return out;
}

}  // namespace

ClosurePartition::ClosurePartition(TierNames seeds, TierNames direct_deps, TierNames indirect_deps,
                                   TierNames unused)
    : seeds_(std::move(seeds)),
      direct_deps_(std::move(direct_deps)),
      indirect_deps_(std::move(indirect_deps)),
      unused_(std::move(unused)) {
  const std::pair<const char*, NameSet> pairs[] = {
      {"seeds&direct", intersect(seeds_, direct_deps_)},
      {"seeds&indirect", intersect(seeds_, indirect_deps_)},
      {"seeds&unused", intersect(seeds_, unused_)},
      {"direct&indirect", intersect(direct_deps_, indirect_deps_)},
      {"direct&unused", intersect(direct_deps_, unused_)},
      {"indirect&unused", intersect(indirect_deps_, unused_)},
  };
  std::string printed;
  for (const auto& [label, names] : pairs) {
    if (names.empty()) continue;
    printed += printed.empty() ? "{" : ", ";
    pycompat::repr_str_to(printed, label);
    printed += ": frozenset({";
    bool first = true;
    for (const std::string& n : names) {
      if (!first) printed += ", ";
      first = false;
      pycompat::repr_str_to(printed, n);
    }
    printed += "})";
  }
  if (!printed.empty())
    throw pycompat::ValueError("ClosurePartition tiers overlap: " + printed + "}");
}

NameSet ClosurePartition::structural_closure() const { return united({&seeds_, &direct_deps_}); }

NameSet ClosurePartition::full_closure() const {
  return united({&seeds_, &direct_deps_, &indirect_deps_});
}

NameSet ClosurePartition::all_names() const {
  return united({&seeds_, &direct_deps_, &indirect_deps_, &unused_});
}

std::size_t ClosurePartition::hash() const noexcept {
  std::size_t h = 0;
  std::size_t tier = 0;
  for (const TierNames* s : {&seeds_, &direct_deps_, &indirect_deps_, &unused_}) {
    ++tier;
    for (const std::string& n : *s) {
      h = h * 1000003u ^ (std::hash<std::string>{}(n) + tier);
    }
    h = h * 31u + s->size();
  }
  return h;
}

NameSet ScopedPartition::structural_closure() const {
  return without(base_.structural_closure(), exclude_);
}

NameSet ScopedPartition::full_closure() const { return without(base_.full_closure(), exclude_); }

ClosurePartition compute_closure_partition(const std::vector<std::string>& all_feature_names,
                                           const std::vector<std::string>& seeds,
                                           const UpstreamWalk& structural_upstream_fn,
                                           const UpstreamWalk& full_upstream_fn) {
  auto each = [](const UpstreamWalk& walk) {
    return [&walk](const std::vector<std::string>& from) {
      std::vector<std::string> names;
      for (const std::string& seed : from) {
        for (std::string& n : walk(seed)) names.push_back(std::move(n));
      }
      return names;
    };
  };
  return compute_closure_partition_in_one_walk(
      all_feature_names, seeds, each(structural_upstream_fn), each(full_upstream_fn));
}

namespace {

// The partition of the names the map holds when it begins (distinct), each found by the
// map's index. Each name gets its tier (first tier that claims it wins): the seeds, their
// structural upstream, the rest of their full upstream, and the unused rest. The walks may
// append to the map (a walk that loads what it reaches into the set): a name placed after
// the ones it began with is left out, as one the set did not hold, and the tiers keep
// positions, read as names once the walks are done. Each tier is then sorted once and its
// names copied out in that order.
// The four tiers, disjoint as each name is claimed by one tier only.
struct Tiers {
  TierNames seeds, direct_deps, indirect_deps, unused;
};

// The tier length from which its names are sorted by their keys (dag::name_sort_key).
constexpr std::size_t kKeyedSortFrom = 32;

// A long listing is sorted trying first the order the last one of this thread was sorted into
// (dag::sort_names_trying_order): the same request compiled again lists its tiers alike.
void sort_long_listing(std::vector<std::string_view>& listed) {
  thread_local std::vector<std::uint32_t> last_order;
  dag::sort_names_trying_order(listed, last_order);
}

template <class V>
Tiers partition_by_position(const datamodel::OrderedMap<V>& names,
                            const std::vector<std::string>& seeds,
                            const UpstreamWalkOfAll& structural_upstream_fn,
                            const UpstreamWalkOfAll& full_upstream_fn,
                            const UpstreamPlacesOfAll& upstream_places_fn,
                            const std::array<const TierNames*, 4>& earlier,
                            std::vector<std::uint8_t>* tier_at) {
  enum : std::uint8_t { SEED = 1, DIRECT, INDIRECT, UNUSED };
  static_assert(kSeedTier == 1 << (SEED - 1) && kDirectTier == 1 << (DIRECT - 1) &&
                kIndirectTier == 1 << (INDIRECT - 1) && kUnusedTier == 1 << (UNUSED - 1));
  const std::size_t count = names.size();
  // The tier bit of each place (kSeedTier, ...; none yet: 0), as `tier_at` receives them.
  std::vector<std::uint8_t> tier(count, 0);
  // The places of the seeds in the order they are claimed, which the walks are given.
  std::vector<std::uint32_t> seed_places;
  seed_places.reserve(seeds.size());
  const auto claim_at = [&](std::size_t i, std::uint8_t t) {
    if (i >= count || tier[i] != 0) return false;
    tier[i] = static_cast<std::uint8_t>(1u << (t - 1));
    if (t == SEED) seed_places.push_back(static_cast<std::uint32_t>(i));
    return true;
  };
  const auto claim = [&](const std::string& n, std::uint8_t t) {
    return claim_at(names.index_of(n), t);
  };
  // The place of a seed: seeds mostly come in the order of the set, so the place after the
  // last seed's is tried first, by one comparison of the names (the names of a map are
  // distinct, so a place that holds the name is its only one); the index answers otherwise.
  std::size_t next_place = 0;
  const auto seed_place = [&](const std::string& n) {
    const std::size_t at = next_place < count && pycompat::same_text(names[next_place].first, n)
                               ? next_place
                               : names.index_of(n);
    next_place = at + 1;
    return at;
  };
  // The seeds the walks start from: those of the set, each once, in their order (the seeds
  // themselves when that is all of them).
  std::vector<std::string> seed_order;
  bool all_seeds = true;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (claim_at(seed_place(seeds[i]), SEED)) {
      if (!all_seeds) seed_order.push_back(seeds[i]);
    } else if (all_seeds) {
      all_seeds = false;
      seed_order.assign(seeds.begin(), seeds.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  const std::vector<std::string>& from = all_seeds ? seeds : seed_order;
  if (!from.empty()) {
    std::vector<std::uint32_t> structural, full;
    structural.reserve(count);
    full.reserve(count);
    // The seeds claimed are those the walks start from, in the same order.
    if (upstream_places_fn && upstream_places_fn(from, seed_places, structural, full)) {
      for (const std::uint32_t i : structural) claim_at(i, DIRECT);
      for (const std::uint32_t i : full) claim_at(i, INDIRECT);
    } else {
      for (const std::string& n : structural_upstream_fn(from)) claim(n, DIRECT);
      for (const std::string& n : full_upstream_fn(from)) claim(n, INDIRECT);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (tier[i] == 0) claim_at(i, UNUSED);
  }
  // The names of each tier in the order of the map: every tier is sorted below, so the order
  // it was claimed in does not reach the result. One listing serves the four tiers in turn.
  std::vector<std::string_view> listed;
  listed.reserve(count);
  // A tier listed in sorted order (the seeds, held sorted by the set) is not sorted again.
  const auto sorted_set = [&](std::uint8_t t) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (t - 1));
    listed.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (tier[i] == bit) listed.emplace_back(names[i].first);
    }
    // Whether the listing holds, in order, the names of the earlier closure's tier.
    const TierNames* before = earlier[t - SEED];
    const auto same_as_before = [&] {
      return before != nullptr && before->size() == listed.size() &&
             std::equal(listed.begin(), listed.end(), before->begin(),
                        [](std::string_view a, const std::string& b) {
                          return pycompat::same_text(a, b);
                        });
    };
    // The same names as the earlier closure's tier, in its order: its tier is copied whole
    // (a run equal to a sorted tier is sorted, so it needs no check of its order).
    if (same_as_before()) return TierNames(*before);
    // A long tier is sorted by the names' first bytes read as numbers, and only names that
    // share them are compared as texts (the order is the texts' order); a short one is sorted
    // as it is, without the keyed copy.
    if (!std::is_sorted(listed.begin(), listed.end())) {
      if (listed.size() < kKeyedSortFrom) {
        std::sort(listed.begin(), listed.end());
      } else {
        sort_long_listing(listed);
      }
      if (same_as_before()) return TierNames(*before);
    }
    // The names of a map are distinct, so the sorted run has no repeats.
    std::vector<std::string> out;
    out.reserve(listed.size());
    for (const std::string_view n : listed) out.emplace_back(n);
    return TierNames::from_sorted(std::move(out));
  };
  Tiers out{sorted_set(SEED), sorted_set(DIRECT), sorted_set(INDIRECT), sorted_set(UNUSED)};
  if (tier_at != nullptr) *tier_at = std::move(tier);
  return out;
}

}  // namespace

ClosurePartition compute_closure_partition_in_one_walk(
    const std::vector<std::string>& all_feature_names, const std::vector<std::string>& seeds,
    const UpstreamWalkOfAll& structural_upstream_fn, const UpstreamWalkOfAll& full_upstream_fn) {
  // The names are indexed by an ordered map, which keeps a repeated name at its first place.
  datamodel::OrderedMap<bool> names;
  names.reserve(all_feature_names.size());
  for (const std::string& n : all_feature_names) names.insert_if_absent(n, [] { return true; });
  Tiers t = partition_by_position(names, seeds, structural_upstream_fn, full_upstream_fn, {}, {},
                                  nullptr);
  return ClosurePartition(ClosurePartition::Disjoint{}, std::move(t.seeds),
                          std::move(t.direct_deps), std::move(t.indirect_deps),
                          std::move(t.unused));
}

ClosurePartition compute_closure_partition_in_one_walk(
    const datamodel::OrderedMap<std::shared_ptr<datamodel::Feature>>& features,
    const std::vector<std::string>& seeds, const UpstreamWalkOfAll& structural_upstream_fn,
    const UpstreamWalkOfAll& full_upstream_fn, const UpstreamPlacesOfAll& upstream_places_fn,
    const std::array<const TierNames*, 4>& earlier, std::vector<std::uint8_t>* tier_at) {
  Tiers t = partition_by_position(features, seeds, structural_upstream_fn, full_upstream_fn,
                                  upstream_places_fn, earlier, tier_at);
  return ClosurePartition(ClosurePartition::Disjoint{}, std::move(t.seeds),
                          std::move(t.direct_deps), std::move(t.indirect_deps),
                          std::move(t.unused));
}

}  // namespace lumora::translator
