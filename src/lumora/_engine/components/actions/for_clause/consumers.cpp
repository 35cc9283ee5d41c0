// Which INPUT features a selection requires, which features consume each of them
// directly and at which scope, and which are consumed only inside subplans.

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"

namespace lumora::actions::for_clause {

namespace {

void record(ConsumerMap& into, const std::string& input, const std::string& consumer) {
  // The consumers come in ascending order (the DAG's consuming names, sorted): each goes in at
  // the end of its input's set without a search (the hint is only a hint otherwise).
  NameSet& consumers = into[input];
  consumers.emplace_hint(consumers.end(), consumer);
}

bool is_subquery_scope_function(std::string_view function) {
  return starts_with_any(kTableFunctionPrefixes, function) ||
         in_table(kSubqueryScopeFunctions, function);
}

}  // namespace

NameSet required_input_features(const BindingScope& scope) {
  // The seeds that are nodes and everything upstream of them are the scope's DAG.
  NameSet out;
  for (const std::string_view name : scope.dag_nodes_where(
           [](const FeatureNode& node) { return in_table(kInputFunctions, node.function); })) {
    if (!name.starts_with(datamodel::kUnnamedFeaturePrefix)) out.emplace_hint(out.end(), name);
  }
  return out;
}

InputConsumers classify_input_consumers(const BindingScope& scope, const NameSet& input_names,
                                        const NameSet& main_grain_inputs) {
  const LocalFeatures& lf = scope.local_features();
  InputConsumers out;
  // Only a node that reads one of the inputs directly or opens a cross-entity scope records
  // a consumer: those are picked from the DAG as the walk met them, then taken in ascending
  // order of name, each once, as in the sorted listing of the whole DAG.
  // Every dependency of the DAG is asked about: a few inputs are compared one by one (most
  // names differ from them in length), more are looked up in their set.
  constexpr std::size_t kComparedOneByOne = 8;
  std::vector<std::string_view> few_inputs;
  if (input_names.size() <= kComparedOneByOne)
    few_inputs.assign(input_names.begin(), input_names.end());
  const auto is_input = [&](const std::string& dep) {
    if (input_names.size() > kComparedOneByOne) return input_names.contains(dep);
    return std::find(few_inputs.begin(), few_inputs.end(), dep) != few_inputs.end();
  };
  std::vector<BindingScope::DagEntry> consuming;
  for (const BindingScope::DagEntry& entry : scope.dag_nodes()) {
    const FeatureNode* node = entry.second;
    if (node == nullptr) continue;
    if (in_table(kCrossEntityScopeFunctions, node->function) ||
        std::any_of(node->direct_dependencies.begin(), node->direct_dependencies.end(), is_input))
      consuming.push_back(entry);
  }
  std::sort(consuming.begin(), consuming.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  consuming.erase(std::unique(consuming.begin(), consuming.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  consuming.end());
  for (const auto& [name, node] : consuming) {
    const std::string consumer(name);
    const std::string& function = node->function;
    const bool subquery_scope = is_subquery_scope_function(function);
    const bool cross_entity = in_table(kCrossEntityScopeFunctions, function);
    const datamodel::FeaturePtr feature = cross_entity ? resolve_feature(consumer, lf) : nullptr;
    const std::optional<std::string> base =
        feature ? identifier_param(*feature, "base") : std::nullopt;

    // A RECURSE feature's direct input dependencies are all among its input features, so
    // one drives the step exactly when the seed ROW does not reach it (read once per
    // RECURSE feature, not once per input).
    std::optional<NameSet> seed_row_inputs;
    for (const std::string& dep : node->direct_dependencies) {
      if (!is_input(dep)) continue;
      bool inside;
      if (function == "RECURSE") {
        if (!seed_row_inputs)
          seed_row_inputs = translator::recurse_seed_row_inputs(consumer, scope.graph(), lf);
        inside = !seed_row_inputs->contains(dep);
      } else if (cross_entity) {
        inside = base == dep;
      } else {
        inside = subquery_scope;
      }
      record(inside ? out.subquery : out.non_subquery, dep, consumer);
    }

    if (!feature) continue;
    if (function == "RELATED_EXTEND" || function == "RELATED") {
      if (present_param(*feature, "binding_features")) {
        for (const std::string& ref : identifier_items(*feature, "binding_features", lf)) {
          if (!input_names.contains(ref)) continue;
          record(main_grain_inputs.contains(ref) ? out.non_subquery : out.subquery, ref, consumer);
        }
      } else if (function == "RELATED" && base && input_names.contains(*base)) {
        record(out.subquery, *base, consumer);
      }
    } else if (function == "EXTEND") {
      const bool named_inside = consumer.starts_with("RELATED_EXND_");
      for (const std::string& ref : identifier_items(*feature, "binding_features", lf)) {
        if (!input_names.contains(ref)) continue;
        const bool inside = named_inside || !main_grain_inputs.contains(ref);
        record(inside ? out.subquery : out.non_subquery, ref, consumer);
      }
    }
  }
  return out;
}

namespace {

// Whether the node opens a cross-entity scope. A VARIANT compiles to a copy of the feature it
// varies, and its node holds that copy's edges, so it opens the scope that feature opens (the
// base of a VARIANT of a VARIANT is followed, at most a bounded number of times). A call of a
// MACRO is such a VARIANT of the macro's base, and its node holds the same edges: it is
// followed to that base.
bool opens_cross_entity_scope(const FeatureNode& node, const LocalFeatures& local_features) {
  if (is_cross_entity_node(&node)) return true;
  if (node.function != "VARIANT" && node.function != kPotentialMacroCall) return false;
  constexpr int kMostVariantHops = 64;
  std::string name = node.name;
  for (int hop = 0; hop < kMostVariantHops; ++hop) {
    const datamodel::FeaturePtr feature = resolve_feature(name, local_features);
    if (!feature) return false;
    std::optional<std::string> next;
    if (feature->function == kPotentialMacroCall) {
      if (const ExprPtr called = present_param(*feature, "function"))
        next = called->get_value_str();
    } else if (feature->function == "VARIANT" || feature->function == "MACRO") {
      next = identifier_param(*feature, "base");
    } else {
      return in_table(kCrossEntityScopeFunctions, feature->function);
    }
    if (!next) return false;
    name = std::move(*next);
  }
  return false;
}

// The base of a RELATED, RELATED_EXTEND or EXTEND feature, named by an identifier: the value
// its scope's rows hold for the key, read where the feature is computed. A VARIANT or a
// RECURSE gives none (a RECURSE reads its seed as a row of its own step).
std::optional<std::string> scope_base_read_outside(const BindingScope& scope,
                                                   const FeatureNode& node) {
  const std::string_view function = node.function;
  if (function != "RELATED" && function != "RELATED_EXTEND" && function != "EXTEND")
    return std::nullopt;
  const datamodel::FeaturePtr feature = scope.lookup_feature(node);
  if (!feature || feature->function != function) return std::nullopt;
  return identifier_param(*feature, "base");
}

}  // namespace

const std::vector<BindingScope::ResolvedLookup>& BindingScope::resolved_lookups() const {
  if (!resolved_lookups_) {
    std::vector<const FeatureNode*> nodes;
    for (const auto& [name, node] : dag_nodes_) {
      if (is_cross_entity_node(node)) nodes.push_back(node);
    }
    sort_unique(nodes);
    resolved_lookups_.emplace();
    resolved_lookups_->reserve(nodes.size());
    for (const FeatureNode* node : nodes)
      resolved_lookups_->emplace_back(node, resolve_feature(node->name, local_features_));
  }
  return *resolved_lookups_;
}

datamodel::FeaturePtr BindingScope::lookup_feature(const FeatureNode& node) const {
  const std::vector<ResolvedLookup>& lookups = resolved_lookups();
  const auto found = std::lower_bound(lookups.begin(), lookups.end(), &node,
                                      [](const ResolvedLookup& lookup, const FeatureNode* wanted) {
                                        return lookup.first < wanted;
                                      });
  if (found != lookups.end() && found->first == &node) return found->second;
  return resolve_feature(node.name, local_features_);
}

bool BindingScope::reached_without_cross_entity(std::string_view name) const {
  const datamodel::OrderedMap<FeatureNode>& nodes = graph_.nodes;
  constexpr std::size_t npos = datamodel::OrderedMap<FeatureNode>::npos;
  if (!uncrossed_at_node_) {
    // Names reached on a path that passes below no cross-entity feature: the walk stops
    // expanding at a cross-entity feature (the feature itself is still reached). Whether a
    // name is expanded depends on its node alone, so one walk from all seeds reaches what
    // the walks from each seed reach together. A node is marked by its position; a name
    // without a node is kept by name (a view of a seed or of the graph's edges).
    std::vector<char> at_node(nodes.size(), 0);
    std::vector<std::size_t> stack;
    const auto reach = [&](std::string_view reached) {
      const std::size_t position = nodes.index_of(reached);
      if (position == npos) {
        uncrossed_elsewhere_.insert(reached);
      } else if (at_node[position] == 0) {
        at_node[position] = 1;
        stack.push_back(position);
      }
    };
    for (const std::string& seed : closure_seeds_) reach(seed);
    while (!stack.empty()) {
      const FeatureNode& n = nodes[stack.back()].second;
      stack.pop_back();
      if (opens_cross_entity_scope(n, local_features_)) {
        // A lookup or an extension reads its VIA key (its base) in the rows of its own scope,
        // not in the subplan it opens: the base is reached as the feature itself is. A base
        // that names no node is kept by name, so the scope holds the name it is kept under.
        if (std::optional<std::string> base = scope_base_read_outside(*this, n)) {
          if (nodes.index_of(*base) == npos) {
            uncrossed_elsewhere_.insert(uncrossed_bases_.emplace_front(std::move(*base)));
          } else {
            reach(*base);
          }
        }
        continue;
      }
      FeatureGraph::for_each_dependency(n, reach);
    }
    uncrossed_at_node_ = std::move(at_node);
  }
  const std::size_t position = nodes.index_of(name);
  return position != npos ? (*uncrossed_at_node_)[position] != 0
                          : uncrossed_elsewhere_.contains(name);
}

NameSet nested_only_inputs(const BindingScope& scope, const NameSet& required_inputs,
                           const ConsumerMap& non_subquery_direct_consumers,
                           const NameSet& main_grain_inputs) {
  // An input is nested-only when some seed reaches it and none reaches it without passing
  // below a cross-entity feature. A name that is no seed is upstream of some seed exactly
  // when the scope's walk over all seeds reached it (upstream_of_seeds), and a seed's
  // uncrossed reach lies within its upstream set and itself; so the two unions answer for
  // every seed at once, with no walk per seed. The walk is made only when an input needs it.
  // The inputs a RECURSE of the scope reads through its seed row are read on the rows the
  // traversal starts from, as the request's own, not inside its step: worked out once, when an
  // input is reached only below a cross-entity feature.
  std::optional<NameSet> read_by_seed_rows;
  const auto read_by_a_seed_row = [&](const std::string& input) {
    if (!read_by_seed_rows) {
      read_by_seed_rows.emplace();
      for (const BindingScope::DagEntry& entry : scope.dag_nodes()) {
        // A node that names no feature (the copy a VARIANT makes of a walk) is passed over.
        if (entry.second == nullptr || entry.second->function != "RECURSE" ||
            !resolve_feature(entry.first, scope.local_features()))
          continue;
        for (const std::string& seed_input : translator::recurse_seed_row_inputs(
                 entry.first, scope.graph(), scope.local_features()))
          read_by_seed_rows->insert(seed_input);
      }
    }
    return read_by_seed_rows->contains(input);
  };
  NameSet out;
  for (const std::string& input : required_inputs) {
    if (scope.is_seed(input) || main_grain_inputs.contains(input)) continue;
    if (non_subquery_direct_consumers.contains(input)) continue;
    if (!scope.is_upstream_of_seeds(input)) continue;
    if (!scope.reached_without_cross_entity(input) && !read_by_a_seed_row(input)) out.insert(input);
  }
  return out;
}

}  // namespace lumora::actions::for_clause
