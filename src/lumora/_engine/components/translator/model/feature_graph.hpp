#pragma once
// The frozen feature graph of a request: one node per feature of a local feature set,
// with its function, type, structural and literal dependency edges, roles, origin,
// computation layer, literal class and entity grain; the walks and selection queries
// over it; and the reports built from it (the EXPLAIN text and JSON, incremental
// queries, persistence warnings, graph context for user errors).
//
// `FeatureGraph::from_local_features` is the one constructor. It builds the nodes, then
// runs a fixed sequence of passes; afterwards the graph is frozen, except for
// `backfill_from_parsed` and the `closure` that the request entry assigns. Every list,
// set and map a query returns is new and belongs to the caller. Nothing iterates in hash
// or pointer order: node order is the feature set's order, and name sets are sorted.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/thread_stand_in.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

using datamodel::FeatureName;

// --- enumerations (members show as their lower-case texts) -----------------------------------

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

enum class LiteralKind : std::uint8_t { LITERAL, LITERAL_COMPUTED, ROW_DEPENDENT };
struct LiteralKindEnumTraits_ {
  static constexpr std::string_view type_name = "LiteralKind";
  static constexpr std::array<std::string_view, 3> names = {"LITERAL", "LITERAL_COMPUTED",
                                                            "ROW_DEPENDENT"};
  static constexpr std::array<std::string_view, 3> values = {"literal", "computed",
                                                             "row_dependent"};
};
constexpr LiteralKindEnumTraits_ lumora_enum_traits(LiteralKind) { return {}; }

enum class PipelineMode : std::uint8_t { EVALUATION, PERSISTENCE };
struct PipelineModeEnumTraits_ {
  static constexpr std::string_view type_name = "PipelineMode";
  static constexpr std::array<std::string_view, 2> names = {"EVALUATION", "PERSISTENCE"};
  static constexpr std::array<std::string_view, 2> values = {"evaluation", "persistence"};
};
constexpr PipelineModeEnumTraits_ lumora_enum_traits(PipelineMode) { return {}; }

enum class LiteralEdgeKind : std::uint8_t {
  VARIANT_REPLACEMENT,
  MACRO_INPUT,
  CATALOG_ENTRY,
  RELATED_ADD,
  VALUE_REFERENCE
};
struct LiteralEdgeKindEnumTraits_ {
  static constexpr std::string_view type_name = "LiteralEdgeKind";
  static constexpr std::array<std::string_view, 5> names = {
      "VARIANT_REPLACEMENT", "MACRO_INPUT", "CATALOG_ENTRY", "RELATED_ADD", "VALUE_REFERENCE"};
  static constexpr std::array<std::string_view, 5> values = {"variant", "macro", "catalog",
                                                             "related_add", "value_ref"};
};
constexpr LiteralEdgeKindEnumTraits_ lumora_enum_traits(LiteralEdgeKind) { return {}; }

// A node's roles, one bit per member: a node has a few of the five, and this is the set of
// them without a tree node per role. Iterated in declaration order of the members, as a
// sorted std::set of them is; converts from such a set.
class RoleSet {
 public:
  class iterator {
   public:
    using value_type = FeatureRole;
    using difference_type = std::ptrdiff_t;
    using reference = FeatureRole;
    using pointer = void;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    FeatureRole operator*() const noexcept {
      return static_cast<FeatureRole>(std::countr_zero(static_cast<unsigned>(rest_)));
    }
    iterator& operator++() noexcept {
      rest_ = static_cast<std::uint8_t>(rest_ & (rest_ - 1));  // drops the lowest member
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    friend class RoleSet;
    explicit iterator(std::uint8_t rest) noexcept : rest_(rest) {}
    std::uint8_t rest_ = 0;
  };
  using const_iterator = iterator;

  RoleSet() = default;
  RoleSet(std::initializer_list<FeatureRole> roles) noexcept {
    for (FeatureRole role : roles) insert(role);
  }
  RoleSet(const std::set<FeatureRole>& roles) noexcept {  // NOLINT(google-explicit-constructor)
    for (FeatureRole role : roles) insert(role);
  }

  void insert(FeatureRole role) noexcept { bits_ = static_cast<std::uint8_t>(bits_ | bit(role)); }
  bool contains(FeatureRole role) const noexcept { return (bits_ & bit(role)) != 0; }
  bool empty() const noexcept { return bits_ == 0; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(std::popcount(bits_)); }
  iterator begin() const noexcept { return iterator(bits_); }
  iterator end() const noexcept { return iterator(0); }

  friend bool operator==(const RoleSet&, const RoleSet&) = default;

 private:
  static constexpr std::uint8_t bit(FeatureRole role) noexcept {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(role));
  }
  std::uint8_t bits_ = 0;
};

// --- function-name tables ---------------------------------------------------------------------

inline constexpr std::array<std::string_view, 2> kSourceMappingFunctions = {"EXTERNAL_COLUMNS",
                                                                            "INLINE_COLUMNS"};
// The features a source mapping (EXTERNAL_COLUMNS, INLINE_COLUMNS) binds: a reader of its
// columns has the rows of those keys. None for any other feature, or none at all.
inline std::vector<std::string> source_mapping_bound_features(const datamodel::Feature* feature,
                                                              const datamodel::LocalFeatures& lf) {
  std::vector<std::string> out;
  if (feature == nullptr ||
      std::find(kSourceMappingFunctions.begin(), kSourceMappingFunctions.end(),
                feature->function) == kSourceMappingFunctions.end())
    return out;
  const datamodel::ExprPtr targets = feature->param("bound_features");
  if (!targets || targets->is_empty()) return out;
  for (const datamodel::ExprPtr& target : targets->get_inner_exprs(&lf))
    if (std::optional<std::string> name = target->get_value_feature_name())
      out.push_back(std::move(*name));
  return out;
}
inline constexpr std::array<std::string_view, 15> kSourceFunctions = {"INPUT",
                                                                      "INPUT_TRANSFORM_L",
                                                                      "INPUT_PARAMETER",
                                                                      "EXTRACT_FROM_TABLE",
                                                                      "EXTERNAL_SQL_EXTRACT",
                                                                      "EXTERNAL_VIEW_EXTRACT",
                                                                      "EXTERNAL_SQL_QUERY",
                                                                      "EXTERNAL_VIEW_QUERY",
                                                                      "EXTERNAL_COLUMNS",
                                                                      "EXTERNAL_REDIS",
                                                                      "EXTERNAL_HTTP",
                                                                      "EXTERNAL_JDBC",
                                                                      "SOURCE_JDBC",
                                                                      "SOURCE_HTTP",
                                                                      "SOURCE_REDIS"};
inline constexpr std::array<std::string_view, 6> kBindingFunctions = {
    "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
inline constexpr std::array<std::string_view, 7> kNestedGraphFunctions = {
    "TRANSFORM_U", "TRANSFORM_L", "TRANSFORM_A", "TRANSFORM_C", "EXTEND", "EXTERNAL_WITH_BINDINGS",
    "RELATED"};
inline constexpr std::array<std::string_view, 4> kMetaprogrammingFunctions = {
    "EVAL_CONST", "MACRO", "VARIANT", "PREPARED_STATEMENT"};
inline constexpr std::array<std::string_view, 1> kStructuralFunctions = {"ENTITY"};
inline constexpr std::array<std::string_view, 6> kSyntheticNamePrefixes = {
    "UNNAMED_", "ANONYMOUS_", "__CTX_", "__INTERNAL_", "SOURCE_IMPORT", "FIELD_"};
inline constexpr std::array<std::string_view, 3> kGrainFunctions = {"INPUT", "INPUT_TRANSFORM_L",
                                                                    "ENTITY"};

// --- records --------------------------------------------------------------------------------

// One dependency edge: the name, and the kind of a literal edge (none for a structural one).
using DependencyEdge = std::pair<FeatureName, std::optional<LiteralEdgeKind>>;

// A feature's display formula, rendered on its first read and kept. Rendering a
// generated feature writes out every generated feature it reads, so rendering each link
// of a long chain when the graph is built costs the square of the chain; only the
// explanations read formulas, and they read few. Copies share one rendering.
class DisplayFormula {
 public:
  DisplayFormula() = default;
  // A formula known already (or none).
  explicit DisplayFormula(std::optional<std::string> text);
  // A formula rendered by `render` on the first read.
  explicit DisplayFormula(std::function<std::optional<std::string>()> render);
  // `preferred` when it reads as a non-empty text, else `fallback`.
  static DisplayFormula preferring(DisplayFormula preferred, DisplayFormula fallback);

  const std::optional<std::string>& get() const;
  // Whether the formula was given a text or a rendering: a default one reads as none.
  bool stated() const noexcept { return state_ != nullptr; }
  explicit operator bool() const { return get().has_value(); }
  const std::string& operator*() const { return *get(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct FeatureNode {
  FeatureName name;
  // The function at the top of the feature's formula.
  std::string function;
  datamodel::TypePtr feature_type = datamodel::make_unknown();
  FeatureOrigin origin = FeatureOrigin::LOCAL;
  std::optional<shared::QueryClauseEnum> query_clause;
  std::optional<std::int64_t> declaration_order;
  // Structural edges, in order; every name is a node of the graph.
  std::vector<FeatureName> direct_dependencies;
  // Every edge, structural and literal, in order, read through all_edge_count, all_edge_name
  // and all_edge_kind: a node whose edges are its structural ones alone
  // (`edges_are_structural`) holds no copy of them here.
  std::vector<DependencyEdge> all_dependencies;
  bool edges_are_structural = false;
  // The layering service's layer, counted from 0; -1 for none.
  std::int64_t layer = -1;
  // Iterated in declaration order of the members.
  RoleSet roles;
  LiteralKind literal_kind = LiteralKind::ROW_DEPENDENT;
  bool has_nested_graph = false;
  std::optional<std::vector<FeatureName>> catalog_features;
  DisplayFormula formula;
  std::vector<FeatureName> grain;
  std::vector<FeatureName> direct_grain;
  std::vector<FeatureName> imports;

  std::size_t all_edge_count() const noexcept {
    return edges_are_structural ? direct_dependencies.size() : all_dependencies.size();
  }
  const FeatureName& all_edge_name(std::size_t i) const {
    return edges_are_structural ? direct_dependencies[i] : all_dependencies[i].first;
  }
  // The kind of a literal edge; none for a structural one.
  std::optional<LiteralEdgeKind> all_edge_kind(std::size_t i) const {
    return edges_are_structural ? std::nullopt : all_dependencies[i].second;
  }
  // The names of every edge, in order, repeats kept (a new list).
  std::vector<FeatureName> all_dependency_names() const;
  bool is_synthetic() const noexcept { return origin == FeatureOrigin::SYNTHETIC; }
  bool has_role(FeatureRole role) const { return roles.contains(role); }
};

// The names a walk over a graph reached (FeatureGraph::reached_views), each once: the nodes,
// marked by position and named by their keys, and the names of no node the walk met, as views
// of the names it was given and of the graph's lists. Iterated in the order reached; valid
// while the graph is unchanged.
class ReachedNames {
 public:
  using const_iterator = std::vector<std::string_view>::const_iterator;

  bool contains(std::string_view name) const {
    if (nodes_ == nullptr) return false;
    const std::size_t at = nodes_->index_of(name);
    if (at < marked_.size()) return marked_[at] != 0;
    return others_.contains(name);
  }
  // The same for a caller that reads names mostly in node order: the node at `hint` is
  // compared before a lookup.
  bool contains(std::string_view name, std::size_t hint) const {
    if (nodes_ != nullptr && nodes_->holds_at(hint, name)) return marked_[hint] != 0;
    return contains(name);
  }
  std::size_t size() const noexcept { return names_.size(); }
  const_iterator begin() const noexcept { return names_.begin(); }
  const_iterator end() const noexcept { return names_.end(); }

 private:
  friend class FeatureGraph;
  const datamodel::OrderedMap<FeatureNode>* nodes_ = nullptr;
  std::vector<char> marked_;  // by node position
  std::unordered_set<std::string_view> others_;
  std::vector<std::string_view> names_;
};

// Which lists of feature entries an explanation of the graph fills.
struct ExplainEntries {
  bool features = true;            // "features": the request's own features
  bool synthetic_features = true;  // "synthetic_features": generated and registry ones
};

// One finding of a static check about a feature of the graph.
struct ValidationIssue {
  std::string feature_name;
  std::string code;
  std::string message;
  std::string severity = "warning";

  friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

// A structured account of a failing feature (vocabulary for the outer layer).
struct DiagnosticReport {
  std::string error_code;
  std::optional<FeatureName> feature_involved;
  std::optional<FeatureName> original_user_feature;
  std::optional<std::vector<FeatureName>> dependency_path;
  std::optional<std::string> nested_context;
  std::optional<std::string> catalog_issue;
  std::string suggested_action;
  std::vector<FeatureName> related_features;
  std::string confidence = "ambiguous";
};

// One step of the incremental query plan: the feature it adds and the clause lists.
struct IncrementalStep {
  FeatureName feature_added;
  std::vector<FeatureName> accumulated;
  std::vector<FeatureName> select_names;
  std::vector<FeatureName> with_names;
  std::vector<FeatureName> for_features;
  std::int64_t layer = 0;
  bool is_nested_boundary = false;
  LiteralKind literal_kind = LiteralKind::ROW_DEPENDENT;
  std::string function;

  friend bool operator==(const IncrementalStep&, const IncrementalStep&) = default;
};

// One incremental step as query text.
struct IncrementalQuery {
  FeatureName feature_added;
  std::string query;
  std::vector<std::string> expected_columns;
  std::int64_t layer = 0;
  bool is_nested_boundary = false;
  std::string hint;
  LiteralKind literal_kind = LiteralKind::ROW_DEPENDENT;

  friend bool operator==(const IncrementalQuery&, const IncrementalQuery&) = default;
};

// What metaprogramming contributed to the request.
struct MetaprogrammingInfo {
  // Constant name to value (a dictionary).
  pycompat::Value const_values = pycompat::Value::dict();
  std::vector<FeatureName> eval_const_features;
  // Feature name to resolved value (a dictionary); not filled by the graph.
  pycompat::Value eval_const_resolved = pycompat::Value::dict();
  std::vector<std::pair<FeatureName, FeatureName>> macros_used;
  std::vector<FeatureName> variants_expanded;

  bool empty() const;
};

// Which edges a walk follows: structural edges only; every edge and the catalog entries;
// or the structural edges plus the literal edges of the given kinds (and the catalog
// entries when CATALOG_ENTRY is among them). A bool converts to the first two forms.
class EdgeSelection {
 public:
  EdgeSelection(bool all) : mode_(all ? Mode::All : Mode::Structural) {}  // NOLINT
  EdgeSelection(std::initializer_list<LiteralEdgeKind> kinds) : mode_(Mode::Kinds), kinds_(kinds) {}
  explicit EdgeSelection(std::set<LiteralEdgeKind> kinds)
      : mode_(Mode::Kinds), kinds_(std::move(kinds)) {}

  bool structural_only() const noexcept { return mode_ == Mode::Structural; }
  bool all() const noexcept { return mode_ == Mode::All; }
  bool is_kinds() const noexcept { return mode_ == Mode::Kinds; }
  const std::set<LiteralEdgeKind>& kinds() const noexcept { return kinds_; }

 private:
  enum class Mode : std::uint8_t { Structural, All, Kinds };
  Mode mode_;
  std::set<LiteralEdgeKind> kinds_;
};

// The construction options, every one with its default.
struct FeatureGraphOptions {
  // The output features; none means the feature set's own final nodes.
  std::optional<std::vector<FeatureName>> final_nodes;
  // Extra dependency edges; none or empty means the feature set's own.
  std::optional<datamodel::FeatureDependencyList> additional_dependencies;
  PipelineMode pipeline_mode = PipelineMode::EVALUATION;
  // The feature names of the parsed stage, for the origins of a later graph.
  std::optional<NameSet> parsed_feature_names;
  std::string stage = "unknown";
  // Skip roles from services, layering, literal classes, grain and imports.
  bool lightweight = false;
  // Give every node a display formula.
  bool include_formulas = false;
  // The snapshot whose source mappings still carry their BIND TO targets.
  const datamodel::LocalFeatures* grain_local_features = nullptr;
};

// The persisted feature name an unqualified reference to a name resolves to under one
// statement's namespace settings, or none (the request entry binds the settings).
using RegistryNameResolver = std::function<std::optional<FeatureName>(const FeatureName&)>;

// The request state holds it through the error interface it implements.
class FeatureGraph : public shared::ErrorContextGraph {
 public:
  // Nodes in the order the feature set yielded them.
  datamodel::OrderedMap<FeatureNode> nodes;
  std::vector<FeatureName> final_nodes;
  // Layers in ascending order, each the names of that layer.
  std::vector<std::vector<FeatureName>> topological_order;
  PipelineMode pipeline_mode = PipelineMode::EVALUATION;
  std::string stage = "unknown";
  std::optional<MetaprogrammingInfo> metaprogramming;
  // Set by the request entry after construction.
  std::optional<ClosurePartition> closure;

  // --- construction
  static FeatureGraph from_local_features(datamodel::LocalFeatures& local_features,
                                          const FeatureGraphOptions& options = {});

  const FeatureNode* find_node(std::string_view name) const { return nodes.find(name); }

  // The feature's catalog-like references (EXTEND, EXTERNAL_WITH_BINDINGS, RELATED);
  // none for other functions and when nothing is found.
  static std::optional<std::vector<FeatureName>> _extract_catalog_features(
      const FeatureName& feature_name, const datamodel::Feature& feature,
      const datamodel::LocalFeatures& local_features);
  // The kind of every literal edge of the feature (from its function).
  static LiteralEdgeKind _infer_literal_edge_kind(const FeatureName& feature_name,
                                                  const datamodel::LocalFeatures& local_features);
  static LiteralKind _infer_literal_kind_from_function(const FeatureNode& node);
  // Whether the name begins with a prefix of generated names.
  static bool _looks_synthetic(std::string_view name);

  // --- traversal
  // Names the feature depends on, transitively (never the name itself).
  NameSet upstream_of(std::string_view name,
                      const EdgeSelection& include_literal_edges = false) const;
  // Every name reached from any of the names over the selected edges, the names themselves
  // included: the union of their upstream sets, in one walk.
  NameSet reachable_from(const std::vector<FeatureName>& names,
                         const EdgeSelection& include_literal_edges = false) const;
  // Names that depend on the feature through structural edges, transitively.
  NameSet downstream_of(std::string_view name) const;
  // Shortest structural path from source to target (breadth first), both included.
  std::optional<std::vector<FeatureName>> path_between(std::string_view source,
                                                       std::string_view target) const;
  // The nodes from which `target` is reached over structural edges, `target` among them
  // (empty when the graph lacks it). The views are into the graph's names and `target`.
  std::unordered_set<std::string_view> reaching_nodes(std::string_view target) const;
  // The node's dependencies under the selection (a new list).
  std::vector<FeatureName> iter_deps(const FeatureNode& node,
                                     const EdgeSelection& include_literal_edges) const;
  // Calls `visit` with every name the node depends on over every edge, then with its
  // catalog entries: the names of iter_deps(node, true), read in place (a name may come
  // twice).
  template <class Visit>
  static void for_each_dependency(const FeatureNode& node, Visit&& visit) {
    for (std::size_t i = 0; i < node.all_edge_count(); ++i) visit(node.all_edge_name(i));
    if (node.catalog_features) {
      for (const FeatureName& entry : *node.catalog_features) visit(entry);
    }
  }
  // The names reachable_from(names, true) lists, as views of the names and of the graph's
  // lists: for membership tests, without a sorted set or copies of the names.
  ReachedNames reached_views(const std::vector<FeatureName>& names) const;
  // The list keeps views of the names of no node: a temporary list of names would leave them
  // dangling.
  ReachedNames reached_views(std::vector<FeatureName>&& names) const = delete;
  // Depth-first post-order from the final nodes, then from every node.
  std::vector<FeatureName> _dfs_order() const;
  // The other-grain features an EXTEND or RELATED feature consumes, in DFS order.
  std::vector<FeatureName> _nested_grain_features_for(std::string_view feature_name) const;

  // --- selection
  std::vector<FeatureName> features_by_function(
      std::initializer_list<std::string_view> functions) const;
  std::vector<FeatureName> features_by_function(const std::vector<std::string>& functions) const;
  // Input-like features of the closure of the name, the name included (sorted).
  std::vector<FeatureName> input_features_of(
      std::string_view name, const EdgeSelection& include_literal_edges = false,
      const std::optional<std::set<std::string, std::less<>>>& input_functions =
          std::nullopt) const;
  // LOCAL features no output uses.
  std::vector<FeatureName> unused_features() const;
  // Parsed LOCAL features whose name, as a reference, resolves to another persisted
  // feature; pairs (local name, persisted name) in ascending order of the local name.
  // An empty resolver stands for the absence of namespace settings.
  std::vector<std::pair<FeatureName, FeatureName>> shadowed_registry_features(
      const std::optional<NameSet>& parsed_feature_names = std::nullopt,
      const RegistryNameResolver& namespace_context = {}) const;

  // --- reports
  // (final name, type) for every final name that has a node.
  std::vector<std::pair<FeatureName, datamodel::TypePtr>> output_schema() const;
  pycompat::Value _serialize_feature_entry(
      std::string_view fname, const std::optional<FeatureName>& consumed_by_nested = std::nullopt,
      std::optional<std::int64_t> layer_override = std::nullopt) const;
  // The lists of feature entries not asked for are empty: the entries show every
  // feature's formula, the costliest part of the document.
  pycompat::Value explain_json(const ExplainEntries& entries = {}) const;
  std::string explain_text() const;
  std::vector<IncrementalStep> compute_incremental_steps(
      const std::optional<std::vector<FeatureName>>& user_select_features = std::nullopt) const;
  std::vector<IncrementalQuery> serialize_incremental_queries(
      const std::vector<IncrementalStep>& steps,
      const datamodel::LocalFeatures& local_features) const;
  std::vector<IncrementalQuery> incremental_queries(
      const datamodel::LocalFeatures* local_features = nullptr,
      const std::optional<std::vector<FeatureName>>& user_select_features = std::nullopt) const;
  std::vector<ValidationIssue> persistence_validation() const;

  // --- presentation
  // Shows the parsed graph's function names and formulas on the nodes it also holds.
  void backfill_from_parsed(const FeatureGraph& parsed);
  // Adds what the graph knows about the feature named under "feature_name" of an error's
  // extensions: "graph_origin", "graph_roles", "graph_function", "graph_type",
  // "direct_dependencies" and "dependency_path_from_output".
  void enrich_user_exception(pycompat::Value& extensions) const override;
  // {"stage", "feature_count", "final_nodes"}: the graph as an error's trace shows it.
  pycompat::Value error_trace_summary() const override;

  // The structural direct dependencies (literals not followed, no additional dependencies)
  // that the build's rules gave the features of the set it was built from, kept for a later
  // reader of the same set (the grain checks), which then does not ask the rules again. A
  // feature's list serves when the rules answered it whole (every name a feature of the set)
  // and read no additional dependency (the map, as the build left it, holds nothing under its
  // name nor under the names of its inline features), for a set whose rules read no feature's
  // type, which inference changes, and none whose inference edits more than its type (a UDF or
  // TRANSFORM_L, as LocalFeaturesHooks::rules_read_types tells them): the lists then hold
  // while the set holds the same features (its features revision), language and constants.
  class RuleLists {
   public:
    // Whether the lists are those of the set as it is now.
    bool serve(const datamodel::LocalFeatures& local_features) const;
    // The places in the set of the names of the list of the feature at place `at` of the set
    // they serve (`count` of them), or null where none serves for it (or the set changed
    // since `serve` was asked).
    const std::size_t* places_of(const datamodel::LocalFeatures& local_features, std::size_t at,
                                 std::size_t& count) const;

   private:
    friend class FeatureGraph;
    std::uint64_t revision = 0;
    std::optional<shared::LanguageEnum> language;
    pycompat::Value const_values;
    // By place in the set: whether the rules answered the list whole (and the feature's name
    // is no key of the additional dependencies), and the places of its names (those of place i at
    // places[first[i]] .. places[first[i + 1] - 1]).
    std::vector<char> whole;
    std::vector<std::size_t> first;
    std::vector<std::size_t> places;
    datamodel::FeatureDependencyList additional_dependencies;
  };
  // The lists the build kept, or null.
  const RuleLists* rule_lists() const noexcept { return rule_lists_ ? &*rule_lists_ : nullptr; }
  // The node position of each parsed name the build was given, in the names' order (npos
  // for a name without a node), as hints (see parsed_positions_).
  const std::vector<std::size_t>& parsed_positions() const noexcept { return parsed_positions_; }

  bool _include_formulas() const noexcept { return include_formulas_; }
  // The reverse of the structural edges: per node, by position, the positions of the nodes
  // whose edges name it, in node order (once per edge); a name of an edge that is no node
  // (in a graph assembled by hand) has its dependents by name.
  struct ReverseDependencies {
    std::vector<std::vector<std::size_t>> of_node;
    datamodel::OrderedMap<std::vector<std::size_t>> of_other;
  };
  // The reverse of the edges as they are now, once the last pass has run (none before).
  std::optional<ReverseDependencies> _reverse_deps() const;

  // --- construction passes (run by from_local_features, in this order)
  void _build_nodes(const datamodel::LocalFeatures& local_features);
  void _compute_dependencies(datamodel::LocalFeatures& local_features,
                             datamodel::FeatureDependencyList& additional_dependencies);
  void _extract_import_deps(const FeatureName& feature_name, FeatureNode& node,
                            const datamodel::LocalFeatures& local_features);
  void _compute_roles(const std::vector<FeatureName>& final_nodes,
                      datamodel::LocalFeatures& local_features);
  void _assign_lightweight_roles(const std::vector<FeatureName>& final_nodes);
  void _compute_layering(datamodel::LocalFeatures& local_features,
                         const std::vector<FeatureName>& final_nodes,
                         const datamodel::FeatureDependencyList& additional_dependencies);
  void _classify_literals(const datamodel::LocalFeatures& local_features);
  void _compute_grain(const datamodel::LocalFeatures& local_features);
  void _compute_direct_grain(const datamodel::LocalFeatures& local_features,
                             const datamodel::LocalFeatures* grain_local_features = nullptr);
  void _compute_imports();
  void _classify_origins(const std::optional<NameSet>& parsed_feature_names);
  void _build_metaprogramming_info(const datamodel::LocalFeatures& local_features);
  // Lets downstream_of answer. The reverse of the edges is worked out when it is asked, from
  // the frozen graph: nothing on a request's road asks it, so a build does not make it.
  void _build_reverse_deps() noexcept { dependents_answered_ = true; }

 private:
  // Every name reached from the queued names over the selected edges, themselves included.
  NameSet reach(std::deque<FeatureName> queue, const EdgeSelection& include_literal_edges) const;
  std::vector<FeatureName> nested_grain_features(
      const FeatureNode& node, const datamodel::OrderedMap<std::size_t>& rank) const;
  // The import edges of a node whose function imports features (_extract_import_deps); the
  // node position of each edge added is appended to `positions` when given.
  void append_import_edges(const FeatureName& feature_name, FeatureNode& node,
                           const datamodel::LocalFeatures& local_features,
                           std::vector<std::size_t>* positions = nullptr);

  // Keeps the rule lists of the dependency pass (RuleLists) at the end of a build, with the
  // additional dependencies as the build left them.
  void keep_rule_lists(const datamodel::LocalFeatures& local_features,
                       datamodel::FeatureDependencyList&& additional_dependencies);
  std::optional<RuleLists> rule_lists_;
  // Whether downstream_of answers: a graph assembled otherwise than by a build answers nothing.
  bool dependents_answered_ = false;
  bool include_formulas_ = false;
  // Between the dependency and layering passes: per node, by position, whether its
  // structural edges are the whole list the rules gave (the call answered and every name is
  // a node), and the set's size while they were asked (0 when it changed meanwhile). The
  // layering's upstream walk reads these lists instead of asking the rules again.
  std::vector<char> whole_rule_lists_;
  std::size_t rule_lists_set_size_ = 0;
  // The set's features revision while the dependency pass ran, when every node sits at its
  // feature's place in the set (the nodes were made from the set's entries in order and the
  // set did not change meanwhile); 0 otherwise. While the set keeps it, a structural edge's
  // node position is also its feature's place in the set.
  std::uint64_t edges_at_set_places_revision_ = 0;
  // From the node pass to the end of the build: per node, by position, the facts of its
  // function that the passes ask (found once per function); empty for a graph assembled
  // otherwise, whose passes ask them themselves.
  std::vector<std::uint8_t> node_facts_;
  // From the dependency pass to the end of the build: the node positions of every node's
  // edges, node by node (those of node i are at[first[i]] .. at[first[i + 1] - 1]), for the
  // structural edges and for all edges in the order of all_dependencies. The later passes
  // read them instead of looking the names up; a graph assembled otherwise has none (empty).
  struct EdgePositions {
    std::vector<std::size_t> first;
    std::vector<std::size_t> at;
    // Whether these are the positions of a graph of `node_count` nodes.
    bool covers(std::size_t node_count) const noexcept;
  };
  EdgePositions structural_edges_;
  EdgePositions all_edges_;
  // The node position of each parsed name the origin pass was given, in the names' order
  // (npos for a name without a node): the shadowing check reads a position that still holds
  // the name instead of looking the name up again. A position is only a hint: it is used
  // while the node there has the name, and the name is looked up otherwise.
  std::vector<std::size_t> parsed_positions_;
};

// --- the query formatter's seam for tests -----------------------------------------------------

// The incremental queries are laid out by the query formatter (`format::format_omrel`) from
// their WITH, SELECT and FOR lists, the other options at their defaults. While a
// `QueryFormatterStandIn` lives on this thread, its formatter lays them out instead: a test
// stubs or observes the layout this way. The engine never makes one; stand-ins nest, and
// only the innermost is read.
class QueryFormatterStandIn : public shared::ThreadStandIn<QueryFormatterStandIn> {
 public:
  using Formatter = std::function<std::string(const datamodel::QueryAttributes& query_attributes,
                                              const datamodel::LocalFeatures& local_features,
                                              const std::vector<FeatureName>& with_features,
                                              const std::vector<FeatureName>& select_features,
                                              const std::vector<FeatureName>& for_features)>;
  explicit QueryFormatterStandIn(Formatter formatter);

  // The innermost stand-in's formatter on this thread, or none.
  static const Formatter* current() {
    const QueryFormatterStandIn* stand_in = innermost();
    return stand_in ? &stand_in->formatter_ : nullptr;
  }

 private:
  Formatter formatter_;
};

// The persisted feature the request's registry store holds for the name (the name as
// written, then its canonical form), or null; null without a store.
datamodel::FeaturePtr get_feature_from_registry(const FeatureName& feature_name);

}  // namespace lumora::translator
