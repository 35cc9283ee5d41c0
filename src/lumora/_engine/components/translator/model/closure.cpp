#include "lumora/_engine/components/translator/model/closure.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

namespace {

NameSet intersect(const NameSet& a, const NameSet& b) {
  NameSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()),
                        std::less<>{});
  return out;
}

NameSet without(NameSet a, const NameSet& b) {
  for (const std::string& n : b) a.erase(n);
  return a;
}

NameSet united(std::initializer_list<const NameSet*> sets) {
  NameSet out;
  for (const NameSet* s : sets) out.insert(s->begin(), s->end());
  return out;
}

}  // namespace

ClosurePartition::ClosurePartition(NameSet seeds, NameSet direct_deps, NameSet indirect_deps,
                                   NameSet unused)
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
  for (const NameSet* s : {&seeds_, &direct_deps_, &indirect_deps_, &unused_}) {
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

ClosurePartition compute_closure_partition_in_one_walk(
    const std::vector<std::string>& all_feature_names, const std::vector<std::string>& seeds,
    const UpstreamWalkOfAll& structural_upstream_fn, const UpstreamWalkOfAll& full_upstream_fn) {
  const NameSet all(all_feature_names.begin(), all_feature_names.end());
  std::vector<std::string> seed_order;
  NameSet seed_set;
  for (const std::string& s : seeds) {
    if (all.contains(s) && seed_set.insert(s).second) seed_order.push_back(s);
  }
  const std::vector<std::string> structural =
      seed_order.empty() ? std::vector<std::string>{} : structural_upstream_fn(seed_order);
  const std::vector<std::string> full =
      seed_order.empty() ? std::vector<std::string>{} : full_upstream_fn(seed_order);
  // Seeds, their structural upstream, the rest of their full upstream, and the unused rest.
  NameSet direct;
  for (const std::string& n : structural) {
    if (all.contains(n) && !seed_set.contains(n)) direct.insert(n);
  }
  NameSet indirect;
  for (const std::string& n : full) {
    if (all.contains(n) && !seed_set.contains(n) && !direct.contains(n)) indirect.insert(n);
  }
  NameSet unused;
  for (const std::string& n : all) {
    if (!seed_set.contains(n) && !direct.contains(n) && !indirect.contains(n)) unused.insert(n);
  }
  return ClosurePartition(std::move(seed_set), std::move(direct), std::move(indirect),
                          std::move(unused));
}

}  // namespace lumora::translator
