// The scope of one FOR-clause validation and the reading of feature parameters.

#include <algorithm>
#include <utility>

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/registry/features.hpp"

namespace lumora::actions::for_clause {

ExprPtr present_param(const Feature& feature, std::string_view name) {
  ExprPtr expr = feature.param(name);
  if (!expr || expr->is_empty()) return nullptr;
  return expr;
}

std::optional<std::string> identifier_param(const Feature& feature, std::string_view name) {
  const ExprPtr expr = feature.param(name);
  if (!expr || !expr->is_identifier()) return std::nullopt;
  return expr->get_value_identifier();
}

Names identifier_items(const Feature& feature, std::string_view name,
                       const LocalFeatures& local_features) {
  Names out;
  const ExprPtr expr = present_param(feature, name);
  if (!expr) return out;
  for (const ExprPtr& item : expr->get_inner_exprs(&local_features)) {
    if (item->is_identifier()) out.push_back(item->get_value_identifier());
  }
  return out;
}

datamodel::FeaturePtr resolve_feature(std::string_view name, const LocalFeatures& local_features) {
  return registry::get_feature_or_none(name, local_features);
}

std::optional<std::string> resolved_function(std::string_view name,
                                             const LocalFeatures& local_features) {
  const datamodel::FeaturePtr feature = resolve_feature(name, local_features);
  if (!feature) return std::nullopt;
  return feature->function;
}

bool is_cross_entity_node(const FeatureNode* node) {
  return node != nullptr && in_table(kCrossEntityScopeFunctions, node->function);
}

BindingScope::BindingScope(const FeatureGraph& graph, const LocalFeatures& local_features,
                           const Names& closure_seeds)
    : graph_(graph), local_features_(local_features), closure_seeds_(closure_seeds) {
  // One walk from every seed at once. Each name reached over at least one edge keeps the
  // seed it was first reached from, or none once a second seed reaches it too; a name is
  // walked at most twice (once per state). What a name ends with does not depend on the
  // order of the visits, so the pending names are taken last in, first out. A name that
  // is a node finds its record by its node's position, looked up once per visit.
  std::vector<std::pair<std::string_view, const std::string*>> pending;
  const auto push_dependencies = [&pending](const FeatureNode& node, const std::string* from) {
    FeatureGraph::for_each_dependency(
        node, [&](const std::string& dep) { pending.emplace_back(dep, from); });
  };
  const datamodel::OrderedMap<FeatureNode>& nodes = graph.nodes;
  reached_at_node_.assign(nodes.size(), kUnreached);
  // Room for every node once in each list (about one edge per node pending at a time), so that
  // none of them grows step by step.
  pending.reserve(nodes.size());
  reached_.reserve(nodes.size());
  dag_nodes_.reserve(closure_seeds.size() + nodes.size());
  for (const std::string& seed : closure_seeds) {
    const FeatureNode* node = graph.find_node(seed);
    if (node == nullptr) continue;
    dag_nodes_.emplace_back(seed, node);
    push_dependencies(*node, &seed);
  }
  while (!pending.empty()) {
    auto [name, from] = pending.back();
    pending.pop_back();
    const std::size_t position = nodes.index_of(name);
    std::size_t& at = position != datamodel::OrderedMap<FeatureNode>::npos
                          ? reached_at_node_[position]
                          : reached_elsewhere_.try_emplace(name, kUnreached).first->second;
    const FeatureNode* node = nullptr;
    if (at == kUnreached) {
      at = reached_.size();
      node =
          position != datamodel::OrderedMap<FeatureNode>::npos ? &nodes[position].second : nullptr;
      reached_.emplace_back(name, Reached{from, node});
    } else {
      Reached& reached = reached_[at].second;
      const std::string* known = reached.from;
      if (known == nullptr || (from != nullptr && *known == *from)) continue;
      reached.from = nullptr;
      from = nullptr;
      node = reached.node;
    }
    if (node != nullptr) push_dependencies(*node, from);
  }
  // A seed that is a node and is reached as well is listed twice; the readers of the list
  // keep each name once.
  dag_nodes_.reserve(dag_nodes_.size() + reached_.size());
  for (const auto& [name, reached] : reached_) dag_nodes_.emplace_back(name, reached.node);
}

bool BindingScope::is_seed(std::string_view name) const {
  // A selection names few seeds, and the rules ask about a few inputs: the seeds are compared
  // one by one, and gathered in a table only when there are many.
  constexpr std::size_t kComparedOneByOne = 16;
  if (closure_seeds_.size() <= kComparedOneByOne)
    return std::find(closure_seeds_.begin(), closure_seeds_.end(), name) != closure_seeds_.end();
  if (!seed_set_) seed_set_.emplace(closure_seeds_.begin(), closure_seeds_.end());
  return seed_set_->contains(name);
}

namespace {

// The names as a set: sorted once, then each put at the end of the set instead of searched
// for.
NameSet name_set_of(std::vector<std::string_view> names) {
  sort_unique(names);
  NameSet out;
  for (const std::string_view name : names) out.emplace_hint(out.end(), name);
  return out;
}

}  // namespace

const std::vector<BindingScope::DagEntry>& BindingScope::dag_entries() const {
  if (!dag_entries_) {
    // A name's node is the graph's node of that name, so the entries of one name are
    // alike and any one of them stands for it.
    std::vector<DagEntry> entries = dag_nodes_;
    std::sort(entries.begin(), entries.end(),
              [](const DagEntry& a, const DagEntry& b) { return a.first < b.first; });
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const DagEntry& a, const DagEntry& b) { return a.first == b.first; }),
        entries.end());
    dag_entries_ = std::move(entries);
  }
  return *dag_entries_;
}

const NameSet& BindingScope::dag_features() const {
  if (!dag_features_) {
    NameSet names;
    for (const auto& entry : dag_entries()) names.emplace_hint(names.end(), entry.first);
    dag_features_ = std::move(names);
  }
  return *dag_features_;
}

bool BindingScope::is_upstream_of_seeds(std::string_view name) const {
  const std::size_t position = graph_.nodes.index_of(name);
  std::size_t at = kUnreached;
  if (position != datamodel::OrderedMap<FeatureNode>::npos) {
    at = reached_at_node_[position];
  } else if (const auto found = reached_elsewhere_.find(name); found != reached_elsewhere_.end()) {
    at = found->second;
  }
  return at != kUnreached && upstream_of_a_seed(name, reached_[at].second);
}

const NameSet& BindingScope::upstream_of_seeds() const {
  if (!upstream_of_seeds_) {
    std::vector<std::string_view> names;
    for (const auto& [name, reached] : reached_) {
      if (upstream_of_a_seed(name, reached)) names.push_back(name);
    }
    upstream_of_seeds_ = name_set_of(std::move(names));
  }
  return *upstream_of_seeds_;
}

const NameSet& BindingScope::seed_upstream(std::size_t seed_index) const {
  if (seed_upstream_.empty()) seed_upstream_.resize(closure_seeds_.size());
  std::optional<NameSet>& upstream = seed_upstream_[seed_index];
  if (!upstream) {
    const std::string& seed = closure_seeds_[seed_index];
    upstream = graph_.find_node(seed) == nullptr ? NameSet() : graph_.upstream_of(seed, true);
  }
  return *upstream;
}

}  // namespace lumora::actions::for_clause
