#pragma once
// Feature scoping: the four disjoint closure tiers of one snapshot of a request's feature
// names (seeds, structural dependencies, dependencies reached only through feature
// literals, unused), and a scoped view that removes names in one context. The walks are
// handed in, so the module depends on neither the feature graph nor the feature model.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/datamodel/expr_and_features/sorted_names.hpp"

namespace lumora::datamodel {
struct Feature;
}  // namespace lumora::datamodel

namespace lumora::translator {

using NameSet = std::set<std::string, std::less<>>;
// One tier of a partition: its names sorted, each once.
using TierNames = datamodel::SortedNames;

// Immutable once built; construction refuses overlapping tiers with a
// pycompat::ValueError ("ClosurePartition tiers overlap: {...}").
class ClosurePartition {
 public:
  ClosurePartition(TierNames seeds, TierNames direct_deps, TierNames indirect_deps,
                   TierNames unused);

  const TierNames& seeds() const& noexcept { return seeds_; }
  const TierNames& direct_deps() const& noexcept { return direct_deps_; }
  const TierNames& indirect_deps() const& noexcept { return indirect_deps_; }
  const TierNames& unused() const& noexcept { return unused_; }
  // A partition about to be discarded hands its tiers over instead of copying them.
  TierNames seeds() && noexcept { return std::move(seeds_); }
  TierNames direct_deps() && noexcept { return std::move(direct_deps_); }
  TierNames indirect_deps() && noexcept { return std::move(indirect_deps_); }
  TierNames unused() && noexcept { return std::move(unused_); }

  // seeds and direct dependencies
  NameSet structural_closure() const;
  // seeds, direct and indirect dependencies
  NameSet full_closure() const;
  // In the unused tier (a name in no tier is not unused).
  bool is_unused(std::string_view name) const { return unused_.contains(name); }
  NameSet all_names() const;

  std::size_t hash() const noexcept;
  friend bool operator==(const ClosurePartition&, const ClosurePartition&) = default;

 private:
  // The tiers of a partition made disjoint by its construction, taken without the check.
  struct Disjoint {};
  ClosurePartition(Disjoint, TierNames seeds, TierNames direct_deps, TierNames indirect_deps,
                   TierNames unused) noexcept
      : seeds_(std::move(seeds)),
        direct_deps_(std::move(direct_deps)),
        indirect_deps_(std::move(indirect_deps)),
        unused_(std::move(unused)) {}
  friend ClosurePartition compute_closure_partition_in_one_walk(
      const std::vector<std::string>& all_feature_names, const std::vector<std::string>& seeds,
      const std::function<std::vector<std::string>(const std::vector<std::string>&)>&
          structural_upstream_fn,
      const std::function<std::vector<std::string>(const std::vector<std::string>&)>&
          full_upstream_fn);
  friend ClosurePartition compute_closure_partition_in_one_walk(
      const datamodel::OrderedMap<std::shared_ptr<datamodel::Feature>>& features,
      const std::vector<std::string>& seeds,
      const std::function<std::vector<std::string>(const std::vector<std::string>&)>&
          structural_upstream_fn,
      const std::function<std::vector<std::string>(const std::vector<std::string>&)>&
          full_upstream_fn,
      const std::function<bool(const std::vector<std::string>&, const std::vector<std::uint32_t>&,
                               std::vector<std::uint32_t>&, std::vector<std::uint32_t>&)>&
          upstream_places_fn,
      const std::array<const TierNames*, 4>& earlier, std::vector<std::uint8_t>* tier_at);

  TierNames seeds_;
  TierNames direct_deps_;
  TierNames indirect_deps_;
  TierNames unused_;
};

// A partition with names excluded in one context; the base is never changed.
class ScopedPartition {
 public:
  explicit ScopedPartition(ClosurePartition base, NameSet exclude = {})
      : base_(std::move(base)), exclude_(std::move(exclude)) {}

  const ClosurePartition& base() const noexcept { return base_; }
  const NameSet& exclude() const noexcept { return exclude_; }

  NameSet structural_closure() const;
  NameSet full_closure() const;
  bool is_unused(std::string_view name) const {
    return exclude_.contains(name) || base_.is_unused(name);
  }

  friend bool operator==(const ScopedPartition&, const ScopedPartition&) = default;

 private:
  ClosurePartition base_;
  NameSet exclude_;
};

// The names upstream of one feature, transitively (the walk may include the name itself).
using UpstreamWalk = std::function<std::vector<std::string>(const std::string& feature_name)>;

// The tiers of `all_feature_names` from `seeds`: seeds in the snapshot; names a
// structural walk reaches; names only the full walk reaches; the rest. Each walk is called
// once per distinct seed of the snapshot, in seed order, every structural call first;
// their errors pass through.
ClosurePartition compute_closure_partition(const std::vector<std::string>& all_feature_names,
                                           const std::vector<std::string>& seeds,
                                           const UpstreamWalk& structural_upstream_fn,
                                           const UpstreamWalk& full_upstream_fn);

// The same partition from walks that take every seed at once and give the union of their
// upstream names (which is what the partition reads): one walk instead of one per seed.
using UpstreamWalkOfAll =
    std::function<std::vector<std::string>(const std::vector<std::string>& seeds)>;
ClosurePartition compute_closure_partition_in_one_walk(
    const std::vector<std::string>& all_feature_names, const std::vector<std::string>& seeds,
    const UpstreamWalkOfAll& structural_upstream_fn, const UpstreamWalkOfAll& full_upstream_fn);
// Both walks at once over a feature set's map, from the seeds and their places in the map:
// the places of the names the structural walk reaches and of those the full walk reaches,
// each in its walk's order (as the names the walks give). False when it cannot answer; the
// walks by name then do.
using UpstreamPlacesOfAll = std::function<bool(
    const std::vector<std::string>& seeds, const std::vector<std::uint32_t>& seed_places,
    std::vector<std::uint32_t>& structural, std::vector<std::uint32_t>& full)>;
// The same over the names of a feature set's map, each found by the map's own index (the
// names of a map are distinct): no table of the names is built for the partition. With
// `upstream_places_fn` the tiers are first taken from the places it gives, so the names
// reached are neither copied nor looked up again; the walks by name answer when it gives none.
// `earlier` are the tiers of an earlier closure of the set (seeds, direct, indirect, unused;
// any may be null): a tier that holds the same names as its earlier one is copied from it,
// which costs less than building the ordered set again name by name.
// `tier_at`, when given, receives the tier of each name the map held when the walks began, by
// its place: kSeedTier, kDirectTier, kIndirectTier or kUnusedTier (every place has one).
inline constexpr std::uint8_t kSeedTier = 1, kDirectTier = 2, kIndirectTier = 4, kUnusedTier = 8;
ClosurePartition compute_closure_partition_in_one_walk(
    const datamodel::OrderedMap<std::shared_ptr<datamodel::Feature>>& features,
    const std::vector<std::string>& seeds, const UpstreamWalkOfAll& structural_upstream_fn,
    const UpstreamWalkOfAll& full_upstream_fn, const UpstreamPlacesOfAll& upstream_places_fn = {},
    const std::array<const TierNames*, 4>& earlier = {},
    std::vector<std::uint8_t>* tier_at = nullptr);

}  // namespace lumora::translator
