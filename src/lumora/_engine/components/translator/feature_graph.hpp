#pragma once
// The frozen feature graph of a request: one node per feature with its function, type,
// origin, roles and structural dependencies, and the names of the features the query
// outputs. The request state keeps the graph frozen after parsing and the one of the
// canonical base; user errors about a feature are enriched from it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/enum_base.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

enum class FeatureOrigin : std::uint8_t { LOCAL, REGISTRY, SYNTHETIC, METAPROGRAMMING };
struct FeatureOriginEnumTraits_ {
  static constexpr std::string_view type_name = "FeatureOrigin";
  static constexpr std::array<std::string_view, 4> names = {"LOCAL", "REGISTRY", "SYNTHETIC",
                                                            "METAPROGRAMMING"};
  static constexpr std::array<std::string_view, 4> values = {"local", "registry", "synthetic",
                                                             "metaprogramming"};
};
constexpr FeatureOriginEnumTraits_ lumora_enum_traits(FeatureOrigin) { return {}; }

enum class FeatureRole : std::uint8_t { FINAL, INTERMEDIARY, ISOLATED, SOURCE, BINDING };
struct FeatureRoleEnumTraits_ {
  static constexpr std::string_view type_name = "FeatureRole";
  static constexpr std::array<std::string_view, 5> names = {"FINAL", "INTERMEDIARY", "ISOLATED",
                                                            "SOURCE", "BINDING"};
  static constexpr std::array<std::string_view, 5> values = {"final", "intermediary", "isolated",
                                                             "source", "binding"};
};
constexpr FeatureRoleEnumTraits_ lumora_enum_traits(FeatureRole) { return {}; }

struct FeatureNode {
  std::string name;
  // The function at the top of the feature's formula.
  std::string function;
  // The type in the query language's type syntax; nothing while it is undetermined.
  std::optional<std::string> feature_type;
  std::optional<FeatureOrigin> origin = FeatureOrigin::LOCAL;
  std::vector<FeatureRole> roles;
  // Structural edges, in order.
  std::vector<std::string> direct_dependencies;
};

class FeatureGraph {
 public:
  // Nodes in insertion order.
  std::vector<FeatureNode> nodes;
  std::vector<std::string> final_nodes;
  std::string stage = "unknown";

  const FeatureNode* find_node(std::string_view name) const;
  // The shortest path over structural edges from `source` to `target`, both included
  // (breadth first; [source] when the two are equal); nothing when there is none.
  std::optional<std::vector<std::string>> path_between(std::string_view source,
                                                       std::string_view target) const;
  // Adds what the graph knows about the feature named under "feature_name" of an error's
  // extensions: "graph_origin", "graph_roles", "graph_function", "graph_type",
  // "direct_dependencies" and "dependency_path_from_output".
  void enrich_user_exception(pycompat::Value& extensions) const;
};

}  // namespace lumora::translator

namespace lumora::translator {

// One finding of a static check about a feature of the graph.
struct ValidationIssue {
  std::string feature_name;
  std::string code;
  std::string message;
  std::string severity = "warning";

  friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

}  // namespace lumora::translator
