#pragma once
// Hand-built feature graphs for the traversal and report tests: nodes given by name,
// function and structural dependencies, stored in the order given.

#include <initializer_list>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/model/feature_graph.hpp"

namespace lumora::testing {

using translator::FeatureGraph;
using translator::FeatureNode;

inline FeatureNode node(std::string name, std::string function,
                        std::vector<std::string> deps = {}) {
  FeatureNode n;
  n.name = std::move(name);
  n.function = std::move(function);
  n.direct_dependencies = deps;
  for (std::string& dep : deps) n.all_dependencies.emplace_back(std::move(dep), std::nullopt);
  return n;
}

// Stores the node under its name (a later node of the same name replaces it).
inline FeatureNode& add(FeatureGraph& graph, FeatureNode n) {
  std::string key = n.name;
  return graph.nodes.set(std::move(key), std::move(n));
}

inline FeatureGraph graph_of(std::vector<FeatureNode> list, std::vector<std::string> finals = {}) {
  FeatureGraph graph;
  for (FeatureNode& n : list) add(graph, std::move(n));
  graph.final_nodes = std::move(finals);
  graph._build_reverse_deps();
  return graph;
}

}  // namespace lumora::testing
