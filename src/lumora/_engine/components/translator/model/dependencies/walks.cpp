// Walks over the direct dependencies: the upstream closure, the binder map, recursive
// dependencies among explicit nodes, downstream features and input features. Every walk
// keeps an explicit stack or queue and visits each feature once. The RECURSE seed and step
// inputs read the request's frozen feature graph instead of asking the rules afresh.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

namespace {

// The upstream walk. With `may_load` false the set is only read: the walk gives nothing as
// soon as a dependency is not a feature of the set yet (the one case where it would load).
std::optional<NameList> upstream_walk(const NameList& nodes, LocalFeatures& local_features,
                                      FeatureDependencyList* additional_dependencies,
                                      std::optional<bool> follow_feature_literals, bool may_load) {
  for (const FeatureName& node : nodes) {
    if (node.empty()) {
      throw shared::ApplicationException(
          "NODE-NOT-STRING-OR-EMPTY",
          "Node node=" + pycompat::repr_str(node) + " is not a string or is empty.");
    }
  }
  FeatureDependencyList own;
  FeatureDependencyList* extra = &map_in_use(additional_dependencies, own);
  require_follow_flag(follow_feature_literals);
  // Loads change the set: refresh waits until the walk is over.
  std::optional<LocalFeatures::RefreshSuppression> suppressed;
  if (may_load) suppressed.emplace(local_features);

  NameList stack(nodes.begin(), nodes.end());
  // One entry per name met, looked up once per visit and once per edge: whether the
  // feature was walked, and whether it is in the result. The entries stay in place while
  // the map grows.
  struct Seen {
    bool walked = false;
    bool listed = false;
  };
  std::unordered_map<std::string, Seen> seen;
  NameList result;
  std::int64_t preloads = 0;
  while (!stack.empty()) {
    FeatureName current = std::move(stack.back());
    stack.pop_back();
    Seen& walked = seen[current];
    if (walked.walked) continue;
    walked.walked = true;
    NameList deps =
        compute_direct_dependencies(current, local_features, extra, follow_feature_literals);
    // Loading is needed only when a dependency is not a feature of the set yet: the set
    // does not change otherwise during the walk, and each load visits the whole set, so
    // repeating it for every feature of a long chain would cost quadratic time.
    bool all_local = true;
    for (const FeatureName& dep : deps) all_local = all_local && local_features.contains(dep);
    if (!all_local) {
      if (!may_load) return std::nullopt;
      NameList pending;
      const bool traced = shared::current_context().debug_mode;
      if (traced) {
        for (const FeatureName& dep : deps)
          if (!local_features.contains(dep)) pending.push_back(dep);
      }
      local_features.load_features(deps);
      local_features.load_unnamed_features();
      local_features.load_functions_in_local_function_registry();
      // One preload of registry dependencies: the feature walked, what it depends on,
      // what the set lacked before the load, and the set's size after it.
      if (traced) {
        shared::record_preload_registry_deps(++preloads, {current}, deps, pending,
                                             static_cast<std::int64_t>(local_features.size()));
      }
    }
    for (FeatureName& dep : deps) {
      if (dep.empty()) {
        throw shared::ApplicationException(
            "DEPENDENCY-EMPTY-OR-NONE",
            "Dependency dep=" + pycompat::repr_str(dep) + " is empty or None.");
      }
      Seen& met = seen[dep];
      if (met.walked) continue;
      if (!met.listed) {
        met.listed = true;
        result.push_back(dep);
      }
      stack.push_back(std::move(dep));
    }
  }
  return result;
}

}  // namespace

NameList get_upstream_dependencies(const NameList& nodes, LocalFeatures& local_features,
                                   FeatureDependencyList* additional_dependencies,
                                   std::optional<bool> follow_feature_literals) {
  return *upstream_walk(nodes, local_features, additional_dependencies, follow_feature_literals,
                        true);
}

std::optional<NameList> get_upstream_dependencies_without_loading(
    const NameList& nodes, const LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, std::optional<bool> follow_feature_literals) {
  // The direct-dependency rules take the set by reference but only read it; without
  // loading the walk itself writes nothing to it.
  return upstream_walk(nodes, const_cast<LocalFeatures&>(local_features), additional_dependencies,
                       follow_feature_literals, false);
}

std::optional<StructuralAndFullUpstream> get_structural_and_full_upstream_without_loading(
    const NameList& nodes, const LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies) {
  // The rules take the set by reference but only read it; nothing is loaded here.
  LocalFeatures& lf = const_cast<LocalFeatures&>(local_features);
  FeatureDependencyList own;
  FeatureDependencyList* extra = &map_in_use(additional_dependencies, own);
  for (const FeatureName& node : nodes) {
    if (node.empty()) return std::nullopt;
  }
  // Every feature met over either kind of edge gets a number and both lists of the numbers
  // of its dependencies, from one rule call; each name is looked up once per edge.
  struct Node {
    const std::string* name;
    bool walked = false;
    // Whether the name was found in the set (a start name is not looked up until it is
    // also a dependency).
    bool in_set = false;
    std::vector<std::uint32_t> structural, full;
  };
  std::unordered_map<std::string, std::uint32_t> number;
  std::vector<Node> graph;
  const auto number_of = [&](const std::string& name) {
    const auto [it, fresh] = number.try_emplace(name, static_cast<std::uint32_t>(graph.size()));
    if (fresh) graph.push_back(Node{&it->first});
    return it->second;
  };
  std::vector<std::uint32_t> starts;
  starts.reserve(nodes.size());
  for (const FeatureName& node : nodes) starts.push_back(number_of(node));
  std::vector<std::uint32_t> stack(starts.begin(), starts.end());
  // The numbers of a list's names, none when a name is empty or not a feature of the set.
  const auto numbers_of = [&](const NameList& deps, std::vector<std::uint32_t>& out) {
    out.reserve(deps.size());
    for (const FeatureName& dep : deps) {
      if (dep.empty()) return false;
      const std::uint32_t n = number_of(dep);
      if (!graph[n].in_set) {
        if (!lf.contains(dep)) return false;
        graph[n].in_set = true;
      }
      out.push_back(n);
      if (!graph[n].walked) stack.push_back(n);
    }
    return true;
  };
  while (!stack.empty()) {
    const std::uint32_t current = stack.back();
    stack.pop_back();
    if (graph[current].walked) continue;
    graph[current].walked = true;
    const StructuralAndFullDependencies deps =
        compute_structural_and_full_dependencies(*graph[current].name, lf, extra);
    std::vector<std::uint32_t> structural, full;
    if (!numbers_of(deps.structural, structural)) return std::nullopt;
    if (deps.full == deps.structural) {
      full = structural;
    } else if (!numbers_of(deps.full, full)) {
      return std::nullopt;
    }
    graph[current].structural = std::move(structural);
    graph[current].full = std::move(full);
  }
  // Each walk's reach over its own edges, in the separate walk's order; a start name is
  // listed only when a feature expanded before it names it.
  const auto reach = [&](std::vector<std::uint32_t> Node::*edges) {
    NameList out;
    std::vector<std::uint8_t> listed(graph.size()), expanded(graph.size());
    std::vector<std::uint32_t> todo(starts.begin(), starts.end());
    while (!todo.empty()) {
      const std::uint32_t current = todo.back();
      todo.pop_back();
      if (expanded[current]) continue;
      expanded[current] = 1;
      for (const std::uint32_t dep : graph[current].*edges) {
        if (expanded[dep]) continue;
        if (!listed[dep]) {
          listed[dep] = 1;
          out.push_back(*graph[dep].name);
        }
        todo.push_back(dep);
      }
    }
    return out;
  };
  return StructuralAndFullUpstream{reach(&Node::structural), reach(&Node::full)};
}

NameList PairedUpstreamWalks::structural(const NameList& from, const Walk& separate) {
  try {
    both_ = get_structural_and_full_upstream_without_loading(from, local_features_, &extra_);
  } catch (...) {
    both_.reset();
  }
  if (both_ && extra_ == as_given_) return std::move(both_->structural);
  both_.reset();
  extra_ = as_given_;
  return separate(from);
}

NameList PairedUpstreamWalks::full(const NameList& from, const Walk& separate) {
  if (!both_) return separate(from);
  NameList out = std::move(both_->full);
  both_.reset();
  return out;
}

FeatureDependencyList compute_bind_dependencies(const LocalFeatures& local_features) {
  FeatureDependencyList out;
  for (const auto& [binder, feature] : local_features.iter_all()) {
    if (!name_in(kBindFunctionsForActiveScope, feature->function)) continue;
    const ExprPtr* targets = feature->params.find("features");
    if (targets == nullptr || (*targets)->is_empty()) continue;
    for (const ExprPtr& element : (*targets)->get_inner_exprs(&local_features)) {
      const pycompat::Value& value = element->get_value();
      if (!value.is_str() || value.str().empty()) continue;
      const std::string name = value.str();
      const FeatureName key = local_features._resolve_feature_dict_key(name).value_or(name);
      if (NameList* list = out.find(key)) {
        list->push_back(binder);
      } else {
        out.set(key, {binder});
      }
    }
  }
  return out;
}

RecursiveDependencies compute_recursive_dependencies(
    const NameList& explicit_nodes, LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, std::optional<bool> follow_feature_literals,
    const FeatureDependencyList* precomputed_direct_deps) {
  FeatureDependencyList own;
  FeatureDependencyList* extra = &map_in_use(additional_dependencies, own);
  require_follow_flag(follow_feature_literals);
  const std::unordered_set<std::string_view> explicit_set(explicit_nodes.begin(),
                                                          explicit_nodes.end());
  RecursiveDependencies out;
  FeatureDependencyList within;
  for (const FeatureName& node : explicit_nodes) {
    const NameList* pre =
        precomputed_direct_deps != nullptr ? precomputed_direct_deps->find(node) : nullptr;
    NameList direct = pre != nullptr ? *pre
                                     : compute_direct_dependencies(node, local_features, extra,
                                                                   follow_feature_literals);
    NameList inside;
    for (const FeatureName& d : direct) {
      if (explicit_set.count(d) != 0) inside.push_back(d);
    }
    out.direct.set(node, std::move(direct));
    within.set(node, std::move(inside));
  }
  for (const FeatureName& node : explicit_nodes) {
    std::unordered_set<std::string> visited;
    NameList order;
    NameList stack = *within.find(node);
    while (!stack.empty()) {
      FeatureName current = std::move(stack.back());
      stack.pop_back();
      if (!visited.insert(current).second) continue;
      order.push_back(current);
      for (const FeatureName& d : *within.find(current)) {
        if (visited.count(d) == 0) stack.push_back(d);
      }
    }
    out.recursive.set(node, std::move(order));
  }
  return out;
}

NameList get_downstream_features(const NameList& nodes, const LocalFeatures& local_features,
                                 bool follow_feature_literals) {
  std::unordered_map<std::string, NameList> dependents;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    for (const auto& [param, expr] : feature->params) {
      for (const FeatureName& d :
           extract_dependencies_from_expr(expr, local_features, follow_feature_literals)) {
        dependents[d].push_back(name);
      }
    }
  }
  NameList result;
  std::unordered_set<std::string> in_result;
  std::deque<FeatureName> queue;
  for (const FeatureName& n : nodes) {
    if (in_result.insert(n).second) {
      result.push_back(n);
      queue.push_back(n);
    }
  }
  while (!queue.empty()) {
    const FeatureName current = std::move(queue.front());
    queue.pop_front();
    auto it = dependents.find(current);
    if (it == dependents.end()) continue;
    for (const FeatureName& d : it->second) {
      if (in_result.insert(d).second) {
        result.push_back(d);
        queue.push_back(d);
      }
    }
  }
  return result;
}

NameList get_input_features_from_dependencies(std::string_view feature_name,
                                              LocalFeatures& local_features,
                                              bool follow_feature_literals,
                                              const FunctionNames& input_functions) {
  const NameList upstream = get_upstream_dependencies({FeatureName(feature_name)}, local_features,
                                                      nullptr, follow_feature_literals);
  auto is_input = [&](std::string_view name) {
    const std::string& function = model::get_feature_function(name, local_features);
    for (std::string_view f : input_functions) {
      if (f == function) return true;
    }
    return false;
  };
  NameList out;
  if (is_input(feature_name)) out.emplace_back(feature_name);
  for (const FeatureName& name : upstream) {
    if (is_input(name)) out.push_back(name);
  }
  return out;
}

// --- RECURSE seed and step inputs over the frozen graph ---------------------------------------

NameSet recurse_seed_row_inputs(std::string_view recurse_feature, const FeatureGraph& graph,
                                const LocalFeatures& local_features) {
  const FeatureName seed =
      model::get_feature_param(recurse_feature, "from", local_features)->get_value_identifier();
  NameSet out;
  for (FeatureName& name : graph.input_features_of(seed, true)) {
    const FeatureNode* node = graph.find_node(name);
    if (node != nullptr && node->function == "INPUT") out.insert(std::move(name));
  }
  return out;
}

bool input_drives_recurse_step(std::string_view input_name, std::string_view recurse_feature,
                               const FeatureGraph& graph, const LocalFeatures& local_features) {
  const NameList reached = graph.input_features_of(recurse_feature, true);
  if (std::find(reached.begin(), reached.end(), input_name) == reached.end()) return false;
  return !recurse_seed_row_inputs(recurse_feature, graph, local_features).contains(input_name);
}

}  // namespace lumora::translator
