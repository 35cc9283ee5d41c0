/*
 * Looks up nodes of a feature graph by name and searches along their direct dependencies. The
 * search starts at an output and walks towards what it is built from; enrich_user_exception uses
 * it to tell how a failing feature is reached from a final node, and adds the node's own details
 * to the error's extensions.
 */
#include "lumora/_engine/components/translator/feature_graph.hpp"

#include <deque>
#include <map>
#include <set>

namespace lumora::translator {

using pycompat::Value;

// A linear scan in which the first node of a name wins. The pointer leads into `nodes` and is
// invalid once that vector reallocates.
const FeatureNode* FeatureGraph::find_node(std::string_view name) const {
  for (const FeatureNode& node : nodes) {
    if (node.name == name) return &node;
  }
  return nullptr;
}

std::optional<std::vector<std::string>> FeatureGraph::path_between(std::string_view source,
                                                                   std::string_view target) const {
  // Decided before the lookup, so a name that is not in the graph still has a path to itself.
  if (source == target) return std::vector<std::string>{std::string(source)};
  if (find_node(source) == nullptr || find_node(target) == nullptr) return std::nullopt;
  std::set<std::string, std::less<>> visited{std::string(source)};
  std::map<std::string, std::string, std::less<>> predecessor;
  std::deque<std::string> queue{std::string(source)};
  while (!queue.empty()) {
    std::string current = std::move(queue.front());
    queue.pop_front();
    const FeatureNode* node = find_node(current);
    // A dependency may name something that is no node; it leads nowhere further.
    if (node == nullptr) continue;
    for (const std::string& dep : node->direct_dependencies) {
      if (visited.contains(dep)) continue;
      // Written once per name, at its first sighting. The search is breadth-first, so the path has
      // the fewest possible steps.
      predecessor[dep] = current;
      if (dep == target) {
        // Walks back from the target, then reverses. If A depends on B and B on D, the walk gives
        // D, B, A and the result is A, B, D.
        std::vector<std::string> path{dep};
        std::string at = dep;
        while (at != source) {
          at = predecessor.at(at);
          path.push_back(at);
        }
        return std::vector<std::string>(path.rbegin(), path.rend());
      }
      visited.insert(dep);
      queue.push_back(dep);
    }
  }
  return std::nullopt;
}

void FeatureGraph::enrich_user_exception(Value& extensions) const {
  if (!extensions.is_dict()) return;
  pycompat::Dict& ext = extensions.as_dict();
  const Value* name_value = ext.find("feature_name");
  if (name_value == nullptr || !name_value->truthy() || !name_value->is_str()) return;
  // Copied because the set calls below may move the entry that name_value points to.
  std::string name(name_value->as_str());
  const FeatureNode* node = find_node(name);
  if (node == nullptr) return;

  ext.set(Value("graph_origin"), node->origin ? Value(shared::enum_value(*node->origin)) : Value());
  std::vector<Value> roles;
  for (FeatureRole r : node->roles) roles.emplace_back(shared::enum_value(r));
  ext.set(Value("graph_roles"), Value::list(std::move(roles)));
  ext.set(Value("graph_function"), Value(node->function));
  ext.set(Value("graph_type"), node->feature_type ? Value(*node->feature_type) : Value());
  if (!node->direct_dependencies.empty()) {
    std::vector<Value> deps(node->direct_dependencies.begin(), node->direct_dependencies.end());
    ext.set(Value("direct_dependencies"), Value::list(std::move(deps)));
  }
  for (const std::string& output : final_nodes) {
    std::optional<std::vector<std::string>> path = path_between(output, name);
    // A path of one name means the feature is itself this output, so the next output is tried; the
    // first real path is kept.
    if (path && path->size() > 1) {
      ext.set(Value("dependency_path_from_output"),
              Value::list(std::vector<Value>(path->begin(), path->end())));
      break;
    }
  }
}

Value FeatureGraph::error_trace_summary() const {
  std::vector<Value> finals(final_nodes.begin(), final_nodes.end());
  return Value::dict({{"stage", stage},
                      {"feature_count", static_cast<std::int64_t>(nodes.size())},
                      {"final_nodes", Value::list(std::move(finals))}});
}

}  // namespace lumora::translator
