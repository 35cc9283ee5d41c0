// Construction of the feature graph: the nodes, then the passes that fill edges, roles,
// layers, literal classes, grain, imports, origins and the metaprogramming summary, in the
// order from_local_features runs them; the reverse adjacency, worked out when it is asked.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/model/feature_graph/internal.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/model/intermediate_features.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/thread_stand_in_definition.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::translator {

using datamodel::Feature;
using datamodel::FeatureDependencyList;
using datamodel::LocalFeatures;
using pycompat::Value;

namespace graph_detail {

std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void warn(std::string_view event, std::vector<shared::LogField> fields, std::string exception) {
  shared::LogRecord record{shared::LogLevel::Warning, std::string(event), std::move(fields),
                           std::move(exception)};
  shared::get_logger().log(std::move(record));
}

}  // namespace graph_detail

using graph_detail::in_table;

namespace {

// The edge kind that a function's record names for the features its literal arguments name.
constexpr std::pair<std::string_view, LiteralEdgeKind> kLiteralEdgeKinds[] = {
    {"variant_replacement", LiteralEdgeKind::VARIANT_REPLACEMENT},
    {"macro_input", LiteralEdgeKind::MACRO_INPUT},
    {"related_add", LiteralEdgeKind::RELATED_ADD},
    {"catalog_entry", LiteralEdgeKind::CATALOG_ENTRY},
};

// The edge kind a record's literal edge (its `literal_edge`, empty for none) names.
LiteralEdgeKind literal_edge_kind_named(std::string_view id) {
  for (const auto& [text, kind] : kLiteralEdgeKinds) {
    if (text == id) return kind;
  }
  return LiteralEdgeKind::VALUE_REFERENCE;
}

LiteralEdgeKind literal_edge_kind_of(std::string_view function) {
  return literal_edge_kind_named(model::literal_edge_of(function));
}

// Several tests of a node's function at once, as bits of one answer: asked once per function
// for the first few functions met, and searched in place (a feature set repeats few functions
// many times, and the few answers cost less to search than a name to hash).
using FunctionFlags = model::FunctionAnswers<std::uint8_t (*)(std::string_view)>;

// A transform and CARRY import the features their "imports" and "carry" name.
bool imports_features(std::string_view function) {
  return model::is_transform_function(function) || function == "CARRY";
}

// The facts of a function that the passes of a build ask about its nodes, as bits.
enum : std::uint8_t {
  // Its features hold a graph of their own (a transform's body, a nested query and the
  // catalog of an external with bindings are feature graphs of their own).
  kNestedGraph = 1,
  // Its literal arguments name catalog entries (_extract_catalog_features finds none for any
  // other function, so it is not called for them).
  kListsCatalog = 2,
  kImports = 4,     // imports_features
  kRowSource = 8,   // a source role
  kBinding = 16,    // a binding role
  kInputLike = 32,  // an input (a grain of its own)
  kTransform = 64,
  // Its dependency rule reads the types of features (an extension's ON keys follow a base of
  // row type), or inference changes more of its features than their types (a UDF registers a
  // function, which may change the rule another function takes; a TRANSFORM_L has its
  // parameters edited): the types inference sets may then change the rules' answers.
  kRulesReadTypes = 128,
};

std::uint8_t function_facts(std::string_view function) {
  // One lookup of the function's record answers every question.
  const datamodel::FunctionConfig* record = datamodel::find_function_record(function);
  const std::string_view stage_kind = model::stage_kind_of(function, record);
  const bool transform = stage_kind == "transform";  // model::is_transform_function
  std::uint8_t facts = 0;
  if (transform || model::has_nested_query_stage(record) || function == "EXTERNAL_WITH_BINDINGS")
    facts |= kNestedGraph;
  const LiteralEdgeKind kind = literal_edge_kind_named(model::literal_edge_of(record));
  if (kind == LiteralEdgeKind::RELATED_ADD || kind == LiteralEdgeKind::CATALOG_ENTRY)
    facts |= kListsCatalog;
  if (transform || function == "CARRY") facts |= kImports;
  if (model::is_row_source_stage_kind(stage_kind)) facts |= kRowSource;
  if (model::is_binding_function(record)) facts |= kBinding;
  if (stage_kind == "input") facts |= kInputLike;  // model::is_input_function
  if (transform) facts |= kTransform;
  if (stage_kind == "extend" || inference_edits_beyond_types(function)) facts |= kRulesReadTypes;
  return facts;
}

// The facts (function_facts) of a node's function for one pass: read from the build's table
// of them by the node's position while it holds one per node, asked otherwise (a graph
// assembled by hand, or a pass run on its own).
class NodeFacts {
 public:
  NodeFacts(const std::vector<std::uint8_t>& table, std::size_t node_count)
      : table_(table.size() == node_count ? &table : nullptr),
        answers_(&model::catalogue_answer<&function_facts>) {}
  std::uint8_t operator()(std::size_t at, const FeatureNode& node) {
    return table_ != nullptr ? (*table_)[at] : answers_(node.function);
  }

 private:
  const std::vector<std::uint8_t>* table_;
  FunctionFlags answers_;
};

// The feature of the node at position `at`: the nodes are made from the set's entries in
// order, so the set's entry at the same place is the node's feature while it still holds the
// node's name there; otherwise it is looked up.
const Feature* feature_of_node(const LocalFeatures& local_features, std::size_t at,
                               std::string_view name) {
  const auto& entries = local_features.iter_all();
  if (at < entries.size() && pycompat::same_text(entries[at].first, name))
    return entries[at].second.get();
  return local_features.get(name);
}

}  // namespace

QueryFormatterStandIn::QueryFormatterStandIn(Formatter formatter)
    : formatter_(std::move(formatter)) {}

std::vector<FeatureName> FeatureNode::all_dependency_names() const {
  if (edges_are_structural) return direct_dependencies;
  std::vector<FeatureName> out;
  out.reserve(all_dependencies.size());
  for (const DependencyEdge& edge : all_dependencies) out.push_back(edge.first);
  return out;
}

bool MetaprogrammingInfo::empty() const {
  return const_values.as_dict().empty() && eval_const_features.empty() &&
         eval_const_resolved.as_dict().empty() && macros_used.empty() && variants_expanded.empty();
}

FeatureGraph FeatureGraph::from_local_features(LocalFeatures& local_features,
                                               const FeatureGraphOptions& options) {
  FeatureGraph graph;
  graph.pipeline_mode = options.pipeline_mode;
  graph.stage = options.stage;
  graph.include_formulas_ = options.include_formulas;

  graph.final_nodes = options.final_nodes ? *options.final_nodes : local_features.final_nodes();
  FeatureDependencyList extra =
      options.additional_dependencies && !options.additional_dependencies->empty()
          ? *options.additional_dependencies
          : local_features.additional_dependencies();
  // The passes read the final names and change neither them nor the graph's list.
  const std::vector<FeatureName>& finals = graph.final_nodes;

  graph._build_nodes(local_features);
  graph._compute_dependencies(local_features, extra);
  if (!options.lightweight) {
    graph._compute_roles(finals, local_features);
    graph._compute_layering(local_features, finals, extra);
    graph._classify_literals(local_features);
    graph._compute_grain(local_features);
    graph._compute_direct_grain(local_features, options.grain_local_features);
    graph._compute_imports();
    graph.keep_rule_lists(local_features, std::move(extra));
  } else {
    graph._assign_lightweight_roles(finals);
  }
  graph.whole_rule_lists_.clear();
  graph.rule_lists_set_size_ = 0;
  graph.edges_at_set_places_revision_ = 0;
  graph.node_facts_.clear();
  graph._classify_origins(options.parsed_feature_names);
  graph._build_metaprogramming_info(local_features);
  graph._build_reverse_deps();
  // The edge positions serve this build's passes only: the graph may be changed afterwards.
  graph.structural_edges_ = {};
  graph.all_edges_ = {};
  return graph;
}

struct DisplayFormula::State {
  std::once_flag once;
  std::function<std::optional<std::string>()> render;
  std::optional<std::string> text;
};

DisplayFormula::DisplayFormula(std::optional<std::string> text)
    : state_(std::make_shared<State>()) {
  state_->text = std::move(text);
}

DisplayFormula::DisplayFormula(std::function<std::optional<std::string>()> render)
    : state_(std::make_shared<State>()) {
  state_->render = std::move(render);
}

DisplayFormula DisplayFormula::preferring(DisplayFormula preferred, DisplayFormula fallback) {
  // A formula without a state reads as none, so the fallback is what the choice would read.
  if (!preferred.state_) return fallback;
  return DisplayFormula(std::function<std::optional<std::string>()>(
      [preferred = std::move(preferred), fallback = std::move(fallback)] {
        const std::optional<std::string>& first = preferred.get();
        return first && !first->empty() ? first : fallback.get();
      }));
}

const std::optional<std::string>& DisplayFormula::get() const {
  static const std::optional<std::string> kNone;
  if (!state_) return kNone;
  std::call_once(state_->once, [this] {
    if (!state_->render) return;
    state_->text = state_->render();
    state_->render = nullptr;
  });
  return state_->text;
}

// The pass runs once per feature of the set: the making and filling of each node, and the
// questions asked of its function, are made in line.
[[gnu::flatten]] void FeatureGraph::_build_nodes(const LocalFeatures& local_features) {
  const bool with_formulas = include_formulas_;
  // The formulas are rendered from the set as it is now, though read later: the set the
  // graph was built from may change meanwhile. The copy is made for the first feature
  // without a formula of its own and shared by all, with one memo of the unnamed features'
  // documents: a formula that writes out another's reuses its document (a chain's formulas
  // would otherwise rebuild the chain below each link). The memo is used by one formula
  // at a time.
  struct Rendering {
    std::shared_ptr<const LocalFeatures> snapshot;
    std::unique_ptr<format::FormulaDocMemo> memo;
    std::mutex mutex;
  };
  std::shared_ptr<Rendering> rendering;
  // The facts of every node's function, asked once per function (and found among those the
  // thread's node passes met while the catalogue alone defines functions: the pass registers
  // none), kept for the later passes of the build by node position.
  model::PassFunctionAnswers<&function_facts> facts_of;
  // Every node is appended: room for all of them up front, so that none is moved again. The
  // set's names are distinct, so into a graph without nodes each is appended unsearched.
  const bool fresh = nodes.empty();
  nodes.reserve(nodes.size() + local_features.size());
  // Into a graph with nodes a node may replace one of its own: positions are then not the
  // set's order, and the passes ask the facts themselves.
  node_facts_.clear();
  if (fresh) node_facts_.resize(local_features.size());
  // The set's map and the graph's hash a name alike: a node made in a graph without nodes takes
  // its feature's kept hash.
  const datamodel::OrderedMap<datamodel::FeaturePtr>& held = local_features.features();
  std::size_t place = 0;
  for (const auto& [name, feature_ptr] : local_features.iter_all()) {
    const std::size_t at = place++;
    const Feature& feature = *feature_ptr;
    DisplayFormula formula;
    if (with_formulas) {
      if (feature.formula && !feature.formula->empty()) {
        formula = DisplayFormula(feature.formula);
      } else {
        if (!rendering) {
          rendering = std::make_shared<Rendering>();
          rendering->snapshot = std::make_shared<const LocalFeatures>(local_features.clone());
          rendering->memo = std::make_unique<format::FormulaDocMemo>(rendering->snapshot.get());
        }
        formula =
            DisplayFormula(std::function<std::optional<std::string>()>([rendering, name = name] {
              const std::lock_guard<std::mutex> lock(rendering->mutex);
              const format::FormulaDocMemoScope scope(rendering->memo.get());
              return formula_for(name, rendering->snapshot.get());
            }));
      }
    }
    // The node is made in its entry, where it stays, from its name, function and type (a
    // feature without a type gives the node an unknown one), and filled there: no node is
    // made elsewhere and moved in.
    datamodel::TypePtr type =
        feature.feature_type ? feature.feature_type : datamodel::make_unknown();
    FeatureNode& node = fresh ? nodes.append_new_hashed(name, held.hash_at(at), name,
                                                        feature.function, std::move(type))
                              : nodes.emplace(name, name, feature.function, std::move(type));
    node.query_clause = feature.query_clause;
    node.declaration_order = feature.declaration_order;
    const std::uint8_t kind = facts_of(node.function);
    if (fresh) node_facts_[at] = kind;
    node.has_nested_graph = (kind & kNestedGraph) != 0;
    if (kind & kListsCatalog)
      node.catalog_features = _extract_catalog_features(name, feature, local_features);
    node.formula = std::move(formula);
  }
}

// --- dependency edges ---------------------------------------------------------------------

namespace {

using KeptClosureLists = datamodel::ClosureTiers::StructuralLists;

// The two lists the set's closure was computed from, for a graph that asks the rules under
// `map`: while the set holds what the closure was computed from (closure_structural_lists), a
// feature the closure's walks asked has the lists they were given, asked under the set's map
// with the flag the graph gives. Null where the map is another one or the walks kept no full
// lists.
const KeptClosureLists* closure_lists_for(const LocalFeatures& local_features,
                                          const FeatureDependencyList& map) {
  if (!(map == local_features.additional_dependencies())) return nullptr;
  const KeptClosureLists* kept = local_features.closure_structural_lists();
  if (kept == nullptr || kept->full_ranges.size() != kept->ranges.size()) return nullptr;
  return kept;
}

// Under LocalFeatures::closure_memo_checked, asks the rules for the two lists the graph read
// from the closure's walks (`full` standing for itself, or the structural list when
// `full_same`), and stops the process where they differ.
void check_kept_graph_lists(const FeatureName& name, LocalFeatures& local_features,
                            const FeatureDependencyList& map, const datamodel::FeaturePtr* stored,
                            const std::vector<FeatureName>& structural,
                            const std::vector<FeatureName>& full, bool full_same) {
  FeatureDependencyList own = map;
  StructuralAndFullDependencies asked;
  compute_structural_and_full_dependencies_into(name, local_features, &own, stored, true, asked);
  if (asked.structural == structural &&
      (asked.full_same ? asked.structural : asked.full) == (full_same ? structural : full))
    return;
  std::fprintf(stderr, "dependency lists kept from the closure's walks differ for %s\n",
               name.c_str());
  std::abort();
}

}  // namespace

// The pass runs once per feature of the set: the filtering of its lists to the graph's nodes and
// the recording of the edges' positions are made in line.
[[gnu::flatten]] void FeatureGraph::_compute_dependencies(
    LocalFeatures& local_features, FeatureDependencyList& additional_dependencies) {
  const bool report = stage != "parsed";
  NodeFacts facts(node_facts_, nodes.size());
  constexpr std::size_t npos = datamodel::OrderedMap<FeatureNode>::npos;
  const std::size_t set_size = local_features.size();
  const std::uint64_t revision = local_features.features_revision();
  const std::size_t n = nodes.size();
  whole_rule_lists_.assign(n, 0);
  // The edges' node positions, found while the lists are filtered to the graph's nodes, for
  // the later passes of this build. A full edge is structural when its node is among the
  // node's structural edges: each node marks those positions with its own number.
  structural_edges_.first.assign(1, 0);
  structural_edges_.at.clear();
  all_edges_.first.assign(1, 0);
  all_edges_.at.clear();
  // One first place per node, and about as many edges as nodes.
  structural_edges_.first.reserve(n + 1);
  structural_edges_.at.reserve(n);
  all_edges_.first.reserve(n + 1);
  all_edges_.at.reserve(n);
  std::vector<std::size_t> structural_mark(n, npos);
  // One record of the rules' two lists for every node: the structural list is swapped into
  // the node, and the full list, whose names are moved into the node's edges, keeps its
  // storage for the next node.
  StructuralAndFullDependencies lists;
  std::vector<FeatureName>& full = lists.full;
  // The position of the node named `dep`, or npos. The lists of a request often name the same
  // node one after another (many features reading one column): the node found last is
  // compared, by its key in the map (which the loop never changes), before a lookup.
  std::size_t last_found = npos;
  const auto node_of = [&](const FeatureName& dep) {
    if (last_found != npos && pycompat::same_text(nodes[last_found].first, dep)) return last_found;
    const std::size_t j = nodes.index_of(dep);
    if (j != npos) last_found = j;
    return j;
  };
  // The lists the set's closure was computed from stand for the rules' answers of the features
  // its walks asked (closure_lists_for), while the set keeps the revision it has here and no rule
  // asked here has written to the graph's map: a list asked after such a write may read it. Their
  // names are places in the set, which are the nodes' positions in a graph made in the set's
  // order.
  const KeptClosureLists* closure_lists =
      closure_lists_for(local_features, additional_dependencies);
  const bool nodes_at_set_places = node_facts_.size() == n && n == set_size;
  // The loop is made twice, with and without kept lists: a graph without them makes none of
  // their tests.
  const auto compute_all = [&](auto with_kept) {
    constexpr bool kWithKept = decltype(with_kept)::value;
    std::size_t position = 0;
    for (auto& [name, node] : nodes) {
      const std::size_t at = position++;
      // Both lists come from one rule call; when that call refuses, each list is asked on its
      // own, so that a refusal of one list leaves the other as it was. The structural list is
      // the node's own list, which the edges are filtered in.
      // A full list equal to the structural one is not made (`full_same`).
      bool full_same = false;
      bool both = false;
      std::vector<FeatureName>& structural = node.direct_dependencies;
      // The nodes are made from the set's entries in order: the entry at the node's place is
      // its feature while the set has not changed, and is then read without a lookup.
      const auto& entries = local_features.iter_all();
      const datamodel::FeaturePtr* stored =
          at < entries.size() && pycompat::same_text(entries[at].first, name) ? &entries[at].second
                                                                              : nullptr;
      // The places of the kept lists' names, when they are the nodes' positions too.
      const std::uint32_t* structural_at = nullptr;
      const std::uint32_t* full_at = nullptr;
      const bool read_kept = kWithKept && closure_lists != nullptr && stored != nullptr &&
                             local_features.features_revision() == revision &&
                             closure_lists->ranges[at].first != KeptClosureLists::kNotAsked;
      if (read_kept) {
        const auto [structural_begin, structural_end] = closure_lists->ranges[at];
        const auto [full_begin, full_end] = closure_lists->full_ranges[at];
        const auto& features = local_features.features();
        structural.clear();
        structural.reserve(structural_end - structural_begin);
        for (std::uint32_t i = structural_begin; i < structural_end; ++i)
          structural.push_back(features[closure_lists->targets[i]].first);
        full_same = full_begin == structural_begin && full_end == structural_end;
        full.clear();
        if (!full_same) {
          full.reserve(full_end - full_begin);
          for (std::uint32_t i = full_begin; i < full_end; ++i)
            full.push_back(features[closure_lists->targets[i]].first);
        }
        if (LocalFeatures::closure_memo_checked())
          check_kept_graph_lists(name, local_features, additional_dependencies, stored, structural,
                                 full, full_same);
        if (nodes_at_set_places) {
          structural_at = closure_lists->targets.data() + structural_begin;
          full_at = closure_lists->targets.data() + full_begin;
        }
        both = true;
      } else {
        try {
          compute_structural_and_full_dependencies_into(
              name, local_features, &additional_dependencies, stored, true, lists);
          structural.swap(lists.structural);
          full_same = lists.full_same;
          both = true;
        } catch (...) {
          both = false;
          full.clear();
        }
      }
      bool answered = both;
      if (!both) {
        try {
          structural =
              compute_direct_dependencies(name, local_features, &additional_dependencies, false);
          answered = true;
        } catch (...) {
          if (report) {
            graph_detail::warn("feature_graph.compute_deps: structural deps failed",
                               {{"feature", name}}, graph_detail::exception_text());
          }
          structural.clear();
        }
      }
      // The edges to nodes of the graph, kept in the rules' list itself, in order.
      const std::size_t listed = structural.size();
      std::size_t kept = 0;
      if (structural_at != nullptr) {
        // Every name of a kept list is a node, at its place in the set.
        for (std::size_t i = 0; i < listed; ++i) {
          structural_edges_.at.push_back(structural_at[i]);
          structural_mark[structural_at[i]] = at;
        }
        kept = listed;
      } else {
        for (std::size_t i = 0; i < listed; ++i) {
          const std::size_t j = node_of(structural[i]);
          if (j == npos) continue;
          if (kept != i) structural[kept] = std::move(structural[i]);
          ++kept;
          structural_edges_.at.push_back(j);
          structural_mark[j] = at;
        }
        structural.resize(kept);
      }
      structural_edges_.first.push_back(structural_edges_.at.size());
      whole_rule_lists_[at] = answered && kept == listed;

      if (!both) {
        try {
          full = compute_direct_dependencies(name, local_features, &additional_dependencies, true);
        } catch (...) {
          if (report) {
            graph_detail::warn("feature_graph.compute_deps: full deps failed", {{"feature", name}},
                               graph_detail::exception_text());
          }
          // The structural list stands for it; the edges below keep the names of nodes alone,
          // which the kept structural edges are.
          full = node.direct_dependencies;
        }
      }
      std::vector<DependencyEdge>& edges = node.all_dependencies;
      edges.clear();
      node.edges_are_structural = false;
      const std::size_t structural_from = structural_edges_.first[at];
      const bool imports = (facts(at, node) & kImports) != 0;
      if (full_same) {
        // The full list is the structural one as the rules gave it: its edges to nodes are the
        // structural edges kept above, in their order, each one structural. They are read from
        // the structural list unless import edges follow them.
        if (imports) {
          edges.reserve(structural.size());
          for (const FeatureName& dep : structural) edges.emplace_back(dep, std::nullopt);
        } else {
          node.edges_are_structural = true;
        }
        all_edges_.at.insert(
            all_edges_.at.end(),
            structural_edges_.at.begin() + static_cast<std::ptrdiff_t>(structural_from),
            structural_edges_.at.end());
      } else {
        edges.reserve(full.size());
      }
      std::optional<LiteralEdgeKind> literal_kind;  // looked up once, on the first literal edge
      // The edge of the full list's name `dep` to the node at `j`.
      const auto add_full_edge = [&](FeatureName& dep, std::size_t j) {
        all_edges_.at.push_back(j);
        if (structural_mark[j] == at) {
          edges.emplace_back(std::move(dep), std::nullopt);
        } else {
          if (!literal_kind) literal_kind = _infer_literal_edge_kind(name, local_features);
          edges.emplace_back(std::move(dep), literal_kind);
        }
      };
      if (full_at != nullptr) {
        for (std::size_t k = 0; k < full.size(); ++k) add_full_edge(full[k], full_at[k]);
      } else {
        // The full list mostly repeats the structural one in its order: a name that is the next
        // structural edge has that edge's position, and only the others are looked up.
        const std::vector<FeatureName>& structural_deps = node.direct_dependencies;
        std::size_t next_structural = 0;
        for (FeatureName& dep : full) {
          std::size_t j = npos;
          if (next_structural < structural_deps.size() &&
              pycompat::same_text(dep, structural_deps[next_structural])) {
            j = structural_edges_.at[structural_from + next_structural++];
          } else {
            j = node_of(dep);
          }
          if (j != npos) add_full_edge(dep, j);
        }
      }
      if (imports) append_import_edges(name, node, local_features, &all_edges_.at);
      all_edges_.first.push_back(all_edges_.at.size());
      if (kWithKept && closure_lists != nullptr && !read_kept &&
          !(additional_dependencies == local_features.additional_dependencies()))
        closure_lists = nullptr;
    }
  };
  if (closure_lists != nullptr) {
    compute_all(std::true_type{});
  } else {
    compute_all(std::false_type{});
  }
  // A set that grew meanwhile may have answered the first rules otherwise.
  rule_lists_set_size_ = local_features.size() == set_size ? set_size : 0;
  if (rule_lists_set_size_ == 0) whole_rule_lists_.clear();
  // The node pass records every node's facts only into a graph without nodes, whose nodes it
  // makes from the set's entries in order: node i is then the set's entry i while the set
  // keeps the revision it had.
  const bool made_in_set_order = node_facts_.size() == n && n == set_size;
  edges_at_set_places_revision_ =
      made_in_set_order && local_features.features_revision() == revision ? revision : 0;
}

void FeatureGraph::keep_rule_lists(const LocalFeatures& local_features,
                                   FeatureDependencyList&& additional_dependencies) {
  rule_lists_.reset();
  const std::size_t n = nodes.size();
  // Node i is the set's feature at place i, with the rules' list, while the set keeps the
  // revision of the dependency pass. Which lists serve is worked out when they are read.
  if (edges_at_set_places_revision_ == 0 ||
      local_features.features_revision() != edges_at_set_places_revision_ ||
      local_features.size() != n || whole_rule_lists_.size() != n || !structural_edges_.covers(n))
    return;
  // The rules of a set that holds a feature whose rule reads types (or whose inference edits
  // more than types) may answer otherwise once the layering's inference has run.
  if (node_facts_.size() != n) return;
  for (const std::uint8_t facts : node_facts_) {
    if (facts & kRulesReadTypes) return;
  }
  RuleLists& lists = rule_lists_.emplace();
  lists.revision = edges_at_set_places_revision_;
  lists.language = local_features.get_language();
  lists.const_values = local_features.const_values();
  lists.whole = std::move(whole_rule_lists_);
  lists.first = std::move(structural_edges_.first);
  lists.places = std::move(structural_edges_.at);
  lists.additional_dependencies = std::move(additional_dependencies);
  // A rule reads the map under the name of the feature it is asked for: a feature whose name
  // is a key of the map has no list that serves. Its place is found once here, by the map's
  // keys, for the revision the lists hold for (which keeps every name at its place).
  const auto& features = local_features.features();
  for (const auto& entry : lists.additional_dependencies) {
    const std::size_t at = features.index_of(entry.first);
    if (at < n) lists.whole[at] = 0;
  }
  whole_rule_lists_ = {};
  structural_edges_ = {};
}

bool FeatureGraph::RuleLists::serve(const LocalFeatures& local_features) const {
  return revision == local_features.features_revision() && whole.size() == local_features.size() &&
         language == local_features.get_language() && const_values == local_features.const_values();
}

const std::size_t* FeatureGraph::RuleLists::places_of(const LocalFeatures& local_features,
                                                      std::size_t at, std::size_t& count) const {
  if (at >= whole.size() || !whole[at] || revision != local_features.features_revision())
    return nullptr;
  // A rule reads the map only under the name of the feature it is asked for (whose list
  // then does not serve, as keep_rule_lists marked it) and, for an aggregate's inline
  // features (the elements of its `features`), under theirs.
  if (!additional_dependencies.empty()) {
    const auto& entries = local_features.iter_all();
    try {
      for (const auto& [param, e] : entries[at].second->params) {
        if (std::string_view(param) != "features" || e == nullptr) continue;
        for (const datamodel::ExprPtr& element : e->get_inner_exprs(&local_features)) {
          const datamodel::ConstFeaturePtr f = element->get_value_feature();
          if (f != nullptr && additional_dependencies.find(f->name) != nullptr) return nullptr;
        }
      }
    } catch (...) {
      return nullptr;
    }
  }
  count = first[at + 1] - first[at];
  return places.data() + first[at];
}

bool FeatureGraph::EdgePositions::covers(std::size_t node_count) const noexcept {
  return first.size() == node_count + 1;
}

LiteralEdgeKind FeatureGraph::_infer_literal_edge_kind(const FeatureName& feature_name,
                                                       const LocalFeatures& local_features) {
  std::string function;
  try {
    function = model::get_feature_function(feature_name, local_features);
  } catch (...) {
    return LiteralEdgeKind::VALUE_REFERENCE;
  }
  return literal_edge_kind_of(function);
}

std::optional<FeatureGraph::ReverseDependencies> FeatureGraph::_reverse_deps() const {
  if (!dependents_answered_) return std::nullopt;
  // The dependents are nodes, kept by position: one lookup per edge, and no name copied.
  ReverseDependencies reverse;
  reverse.of_node.resize(nodes.size());
  constexpr std::size_t npos = datamodel::OrderedMap<FeatureNode>::npos;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const FeatureName& dep : nodes[i].second.direct_dependencies) {
      const std::size_t at = nodes.index_of(dep);
      if (at != npos) {
        reverse.of_node[at].push_back(i);
        continue;
      }
      std::vector<std::size_t>* dependents = reverse.of_other.find(dep);
      if (dependents == nullptr) dependents = &reverse.of_other.set(dep, {});
      dependents->push_back(i);
    }
  }
  return reverse;
}

// --- catalog features and import edges ----------------------------------------------------

std::optional<std::vector<FeatureName>> FeatureGraph::_extract_catalog_features(
    const FeatureName& feature_name, const Feature& feature, const LocalFeatures& local_features) {
  const LiteralEdgeKind kind = literal_edge_kind_of(feature.function);
  if (kind != LiteralEdgeKind::RELATED_ADD && kind != LiteralEdgeKind::CATALOG_ENTRY)
    return std::nullopt;
  std::vector<FeatureName> names;
  NameSet seen;
  auto collect_from_param = [&](std::string_view param_name) {
    const datamodel::ExprPtr* param = feature.params.find(param_name);
    if (param == nullptr || *param == nullptr || !(*param)->is_not_empty()) return;
    try {
      for (const datamodel::ExprPtr& inner : (*param)->get_inner_exprs(&local_features)) {
        if (inner == nullptr) continue;
        if (inner->is_identifier()) {
          FeatureName name;
          try {
            name = inner->get_value_identifier();
          } catch (...) {
            continue;
          }
          if (name.empty() || seen.contains(name)) continue;
          seen.insert(name);
          names.push_back(std::move(name));
        } else if (inner->is_literal()) {
          datamodel::ConstFeaturePtr value;
          try {
            value = inner->get_value_feature();
          } catch (...) {
            continue;
          }
          if (value == nullptr || value->name.empty() || seen.contains(value->name)) continue;
          seen.insert(value->name);
          names.push_back(value->name);
        }
      }
    } catch (...) {
      graph_detail::warn("feature_graph.extract_catalog_features: failed to read param",
                         {{"feature", feature_name}, {"param", std::string(param_name)}}, {});
    }
  };
  if (kind == LiteralEdgeKind::RELATED_ADD) {
    collect_from_param("add");
  } else {
    collect_from_param("features");
    collect_from_param("binding_features");
    collect_from_param("catalog");
  }
  if (names.empty()) return std::nullopt;
  return names;
}

void FeatureGraph::_extract_import_deps(const FeatureName& feature_name, FeatureNode& node,
                                        const LocalFeatures& local_features) {
  if (imports_features(node.function)) append_import_edges(feature_name, node, local_features);
}

void FeatureGraph::append_import_edges(const FeatureName& feature_name, FeatureNode& node,
                                       const LocalFeatures& local_features,
                                       std::vector<std::size_t>* positions) {
  try {
    const Feature* feature = local_features.get(feature_name);
    if (feature == nullptr) return;
    NameSet known(node.direct_dependencies.begin(), node.direct_dependencies.end());
    for (const DependencyEdge& edge : node.all_dependencies) known.insert(edge.first);
    for (std::string_view param_name : {std::string_view("imports"), std::string_view("carry")}) {
      const datamodel::ExprPtr* param = feature->params.find(param_name);
      if (param == nullptr || *param == nullptr || !(*param)->is_not_empty()) continue;
      const std::vector<datamodel::ExprPtr>* inner_exprs = nullptr;
      try {
        inner_exprs = &(*param)->get_inner_exprs(&local_features);
      } catch (...) {
        continue;
      }
      for (const datamodel::ExprPtr& inner : *inner_exprs) {
        if (inner == nullptr) continue;
        // An import is named by an identifier or by a FEATURE literal (FEATURE 'b').
        FeatureName name;
        if (inner->is_identifier())
          name = inner->get_value_identifier();
        else if (param_name == "imports" && inner->is_literal() && inner->get_value().is_str())
          name = inner->get_value().as_str();
        else
          continue;
        const std::size_t at = nodes.index_of(name);
        if (at != datamodel::OrderedMap<FeatureNode>::npos && !known.contains(name)) {
          known.insert(name);
          // A node that read its edges from its structural list holds them from here on.
          if (node.edges_are_structural) {
            node.all_dependencies.reserve(node.direct_dependencies.size() + 1);
            for (const FeatureName& dep : node.direct_dependencies)
              node.all_dependencies.emplace_back(dep, std::nullopt);
            node.edges_are_structural = false;
          }
          node.all_dependencies.emplace_back(std::move(name), LiteralEdgeKind::VALUE_REFERENCE);
          if (positions != nullptr) positions->push_back(at);
        }
      }
    }
  } catch (...) {
    graph_detail::warn("feature_graph.extract_import_deps: failed", {{"feature", feature_name}},
                       graph_detail::exception_text());
  }
}

void FeatureGraph::_compute_imports() {
  NodeFacts facts(node_facts_, nodes.size());
  std::size_t at = 0;
  for (auto& [name, node] : nodes) {
    if ((facts(at++, node) & kTransform) == 0) continue;
    std::vector<FeatureName> imports;
    // Only literal edges are read, which a node with structural edges alone holds none of.
    for (const DependencyEdge& edge : node.all_dependencies) {
      if (!edge.second) continue;
      if (std::find(node.direct_dependencies.begin(), node.direct_dependencies.end(), edge.first) !=
          node.direct_dependencies.end())
        continue;
      const FeatureNode* target = nodes.find(edge.first);
      if (target == nullptr || in_table(kGrainFunctions, target->function)) continue;
      if (_looks_synthetic(edge.first)) continue;
      imports.push_back(edge.first);
    }
    node.imports = std::move(imports);
  }
}

// --- roles and layering -------------------------------------------------------------------

namespace {

// The roles a list of names gives, marked on the nodes by position (a name of no node marks
// nothing): one lookup per listed name, none per node.
constexpr std::uint8_t kFinal = 1, kIntermediary = 2, kIsolated = 4;

void mark_listed(const datamodel::OrderedMap<FeatureNode>& nodes,
                 const std::vector<FeatureName>& names, std::uint8_t mark,
                 std::vector<std::uint8_t>& marks) {
  // The lists mostly name nodes in node order: the node after the last one found is tried
  // before a lookup.
  std::size_t next = 0;
  for (const FeatureName& name : names) {
    const std::size_t at = next < nodes.size() && pycompat::same_text(nodes[next].first, name)
                               ? next
                               : nodes.index_of(name);
    if (at == datamodel::OrderedMap<FeatureNode>::npos) continue;
    marks[at] |= mark;
    next = at + 1;
  }
}

void assign_roles(datamodel::OrderedMap<FeatureNode>& nodes, const std::vector<std::uint8_t>& marks,
                  NodeFacts& facts) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    FeatureNode& node = (nodes.begin() + static_cast<std::ptrdiff_t>(i))->second;
    const std::uint8_t found = marks[i];
    const std::uint8_t function = facts(i, node);
    RoleSet roles;
    if (found & kFinal) roles.insert(FeatureRole::FINAL);
    if (found & kIntermediary) roles.insert(FeatureRole::INTERMEDIARY);
    if (found & kIsolated) roles.insert(FeatureRole::ISOLATED);
    if (function & kRowSource) roles.insert(FeatureRole::SOURCE);
    if (function & kBinding) roles.insert(FeatureRole::BINDING);
    node.roles = roles;
  }
}

}  // namespace

void FeatureGraph::_compute_roles(const std::vector<FeatureName>& final_nodes,
                                  LocalFeatures& local_features) {
  IntermediaryAndIsolated found;
  try {
    found = compute_intermediary_and_isolated_features(local_features, local_features.options());
  } catch (...) {
    graph_detail::warn("feature_graph.compute_roles: intermediary/isolated computation failed", {},
                       graph_detail::exception_text());
    found = IntermediaryAndIsolated();
  }
  std::vector<std::uint8_t> marks(nodes.size(), 0);
  mark_listed(nodes, final_nodes, kFinal, marks);
  mark_listed(nodes, found.intermediary_nodes, kIntermediary, marks);
  mark_listed(nodes, found.isolated_features, kIsolated, marks);
  NodeFacts facts(node_facts_, nodes.size());
  assign_roles(nodes, marks, facts);
}

void FeatureGraph::_assign_lightweight_roles(const std::vector<FeatureName>& final_nodes) {
  std::vector<std::uint8_t> marks(nodes.size(), 0);
  mark_listed(nodes, final_nodes, kFinal, marks);
  NodeFacts facts(node_facts_, nodes.size());
  assign_roles(nodes, marks, facts);
}

void FeatureGraph::_compute_layering(LocalFeatures& local_features,
                                     const std::vector<FeatureName>& final_nodes,
                                     const FeatureDependencyList& additional_dependencies) {
  try {
    std::vector<FeatureName> intermediary;
    std::vector<FeatureName> isolated;
    // Room for the marked nodes up front, counted first: no name is moved while a list grows.
    std::size_t intermediary_count = 0;
    std::size_t isolated_count = 0;
    for (const auto& entry : nodes) {
      intermediary_count += entry.second.has_role(FeatureRole::INTERMEDIARY) ? 1 : 0;
      isolated_count += entry.second.has_role(FeatureRole::ISOLATED) ? 1 : 0;
    }
    intermediary.reserve(intermediary_count);
    isolated.reserve(isolated_count);
    for (const auto& [name, node] : nodes) {
      if (node.has_role(FeatureRole::INTERMEDIARY)) intermediary.push_back(name);
      if (node.has_role(FeatureRole::ISOLATED)) isolated.push_back(name);
    }
    // The dependency pass's whole lists serve the layering's upstream walk.
    KnownDirectDependencies known;
    known.set_size = rule_lists_set_size_;
    // The nodes are made from the set's entries in order: a feature's place in the set is its
    // node's while the node there has its name, and is looked up otherwise.
    known.of = [this](const std::string& name, std::size_t at) -> const std::vector<std::string>* {
      const std::size_t i = at < nodes.size() && pycompat::same_text(nodes[at].first, name)
                                ? at
                                : nodes.index_of(name);
      if (i == datamodel::OrderedMap<FeatureNode>::npos || i >= whole_rule_lists_.size() ||
          !whole_rule_lists_[i])
        return nullptr;
      return &nodes[i].second.direct_dependencies;
    };
    // While the set keeps the dependency pass's revision, node positions are the set's places:
    // a whole list's structural edges give its names' places, in its order.
    if (edges_at_set_places_revision_ != 0 && structural_edges_.covers(nodes.size())) {
      known.places_of = [this, &local_features](std::size_t at) -> const std::size_t* {
        if (local_features.features_revision() != edges_at_set_places_revision_ ||
            at >= whole_rule_lists_.size() || !whole_rule_lists_[at])
          return nullptr;
        return structural_edges_.at.data() + structural_edges_.first[at];
      };
    }
    ComputeFeaturesPerLayerOutput layering = compute_features_per_layer(
        final_nodes, local_features, intermediary, isolated, &additional_dependencies, false,
        LayeringDetail::MIN_LAYERS, rule_lists_set_size_ != 0 ? &known : nullptr);
    // The minimum layer of each key of the explicit map. The keys mostly come in node order
    // (the final nodes first): the node after the last one found is tried before a lookup,
    // which reads the map's kept hash (both maps hash a name alike).
    const dag::DependencyMap& keys = layering.dependencies_direct_explicit_nodes;
    const std::vector<std::int64_t>& layer_of_key = layering.min_layer_by_key;
    std::size_t next = 0;
    for (std::size_t k = 0; k < keys.size() && k < layer_of_key.size(); ++k) {
      const std::string& name = keys[k].first;
      const std::size_t at = next < nodes.size() && pycompat::same_text(nodes[next].first, name)
                                 ? next
                                 : nodes.index_of(name, keys.hash_at(k));
      if (at == datamodel::OrderedMap<FeatureNode>::npos) continue;
      (nodes.begin() + static_cast<std::ptrdiff_t>(at))->second.layer = layer_of_key[k];
      next = at + 1;
    }
    std::vector<std::vector<FeatureName>> order;
    order.reserve(layering.features_per_layer_min.size());
    for (auto& [layer, names] : layering.features_per_layer_min) order.push_back(std::move(names));
    topological_order = std::move(order);
  } catch (const lumora::shared::UserException& e) {
    // A fault of the request itself (a feature whose type depends on itself, or whose
    // definition reads itself) is the user's answer: a flat order would only defer it to a
    // later, less telling error. So is a request too large or too complex to compile (met,
    // say, in the inner request of a RECURSE): the later layering would meet it again, after
    // compiling the inner request once more. Other
    // failures are what the flat order is for: the graph is also built over partial sets
    // and before the request's own functions are registered.
    if (e.code() == "RELATED-TYPE-DEPENDS-ON-ITSELF" || e.code() == "FEATURE-SELF-REFERENCE" ||
        e.code() == "REQUEST-TOO-COMPLEX" || e.code() == "REQUEST-TOO-LARGE")
      throw;
    graph_detail::warn("feature_graph.compute_layering: layering failed, falling back to flat", {},
                       e.what());
    topological_order = {nodes.keys()};
  } catch (...) {
    graph_detail::warn("feature_graph.compute_layering: layering failed, falling back to flat", {},
                       graph_detail::exception_text());
    topological_order = {nodes.keys()};
  }
}

// --- origins, literal classes, metaprogramming ---------------------------------------------

bool FeatureGraph::_looks_synthetic(std::string_view name) {
  for (std::string_view prefix : kSyntheticNamePrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

void FeatureGraph::_classify_origins(const std::optional<NameSet>& parsed_feature_names) {
  // The nodes the parsed stage named, marked by position: one lookup per parsed name instead
  // of a search of the sorted set per node.
  // The positions found are kept for the shadowing check, which walks the same names.
  std::vector<char> parsed(nodes.size(), 0);
  parsed_positions_.clear();
  if (parsed_feature_names) {
    parsed_positions_.reserve(parsed_feature_names->size());
    for (const FeatureName& name : *parsed_feature_names) {
      const std::size_t at = nodes.index_of(name);
      parsed_positions_.push_back(at);
      if (at != datamodel::OrderedMap<FeatureNode>::npos) parsed[at] = 1;
    }
  }
  std::size_t at = 0;
  for (auto& [name, node] : nodes) {
    const bool named_when_parsed = parsed[at++] != 0;
    if (in_table(kMetaprogrammingFunctions, node.function)) {
      node.origin = FeatureOrigin::METAPROGRAMMING;
    } else if (_looks_synthetic(name)) {
      node.origin = FeatureOrigin::SYNTHETIC;
    } else if (parsed_feature_names && !named_when_parsed) {
      node.origin = FeatureOrigin::REGISTRY;
    } else {
      node.origin = FeatureOrigin::LOCAL;
    }
  }
}

LiteralKind FeatureGraph::_infer_literal_kind_from_function(const FeatureNode& node) {
  // Compared as views: a name of another length is told apart without reading it.
  const std::string_view function = node.function;
  if (function == "VALUE" || function == "ROW_CONSTRUCTOR" || function == "ARRAY_CONSTRUCTOR") {
    return node.direct_dependencies.empty() ? LiteralKind::LITERAL : LiteralKind::LITERAL_COMPUTED;
  }
  return LiteralKind::ROW_DEPENDENT;
}

void FeatureGraph::_classify_literals(const LocalFeatures& local_features) {
  std::size_t at = 0;
  for (auto& [name, node] : nodes) {
    const Feature* feature = feature_of_node(local_features, at++, name);
    if (feature != nullptr && feature->literal_status) {
      switch (*feature->literal_status) {
        case shared::LiteralStatusEnum::LITERAL:
          node.literal_kind = LiteralKind::LITERAL;
          break;
        case shared::LiteralStatusEnum::LITERAL_COMPUTED:
          node.literal_kind = LiteralKind::LITERAL_COMPUTED;
          break;
        default:
          node.literal_kind = LiteralKind::ROW_DEPENDENT;
      }
    } else {
      node.literal_kind = _infer_literal_kind_from_function(node);
    }
  }
}

void FeatureGraph::_build_metaprogramming_info(const LocalFeatures& local_features) {
  MetaprogrammingInfo info;
  const Value& consts = local_features.const_values();
  if (consts.is_dict() && !consts.as_dict().empty()) {
    for (const auto& entry : consts.as_dict())
      info.const_values.as_dict().set(entry.key, entry.value);
  }
  for (const auto& [name, node] : nodes) {
    const std::string_view function = node.function;
    if (function == "EVAL_CONST") info.eval_const_features.push_back(name);
    if (function == "MACRO") {
      std::string macro_name;
      try {
        if (const Feature* feature = local_features.get(name)) {
          const datamodel::ExprPtr* base = feature->params.find("base");
          if (base != nullptr && *base != nullptr && (*base)->is_identifier())
            macro_name = (*base)->get_value_identifier();
        }
      } catch (...) {
        macro_name.clear();  // an unreadable macro reference adds nothing
      }
      if (!macro_name.empty()) info.macros_used.emplace_back(name, std::move(macro_name));
    }
    if (function == "VARIANT") info.variants_expanded.push_back(name);
  }
  if (info.empty()) {
    metaprogramming.reset();
  } else {
    metaprogramming = std::move(info);
  }
}

// --- grain ----------------------------------------------------------------------------------

namespace {

std::optional<std::string> entity_from_type(const FeatureNode& node) {
  if (node.feature_type == nullptr) return std::nullopt;
  const datamodel::ScalarType* scalar = datamodel::as_scalar(*node.feature_type);
  if (scalar == nullptr || !scalar->entity() || scalar->entity()->empty()) return std::nullopt;
  return scalar->entity();
}

// Before inference (the base graph) an input's type is still unknown: its entity is the one
// its definition declares (INPUT(BIGINT#CUSTOMER)).
std::optional<std::string> declared_entity(const FeatureName& name, const FeatureNode& node,
                                           const LocalFeatures& local_features) {
  if (node.feature_type != nullptr && !node.feature_type->is_unknown()) return std::nullopt;
  std::vector<datamodel::TypePtr> declared;
  try {
    declared = declared_types_from_params(name, node.function, local_features);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (declared.size() != 1 || declared.front() == nullptr) return std::nullopt;
  const datamodel::ScalarType* scalar = datamodel::as_scalar(*declared.front());
  if (scalar == nullptr || !scalar->entity() || scalar->entity()->empty()) return std::nullopt;
  return scalar->entity();
}

}  // namespace

// The grain of a node is read off its upstream closure over every edge. Instead of one
// walk per node (quadratic on long chains), the closures are folded bottom-up over the
// strongly connected components of the node graph: every member of a component reaches
// the same names, and a component reaches what its successors reach.
void FeatureGraph::_compute_grain(const LocalFeatures& /*local_features*/) {
  const std::size_t n = nodes.size();
  NodeFacts facts(node_facts_, n);
  const auto is_input_like = [&facts](std::size_t at, const FeatureNode& node) {
    return (facts(at, node) & kInputLike) != 0;
  };
  // A grain is made of ENTITY names and input entity tags: a graph with neither gives every
  // node an empty grain, and needs no components.
  bool any_seed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const FeatureNode& node = nodes[i].second;
    if (std::string_view(node.function) == "ENTITY" ||
        (is_input_like(i, node) && entity_from_type(node))) {
      any_seed = true;
      break;
    }
  }
  if (!any_seed) {
    for (auto& entry : nodes) entry.second.grain.clear();
    return;
  }
  // Every edge and catalog entry, read in place: a name met twice adds the same successor
  // again, which changes neither the components nor what they reach. The successors of
  // node i are succ_at[succ_first[i]] .. succ_at[succ_first[i + 1] - 1].
  // In a build the edges' positions are known, and serve as they are when no node lists
  // catalog entries; the catalog entries are looked up.
  const bool positioned = all_edges_.covers(n);
  bool any_catalog = false;
  for (const auto& entry : nodes) any_catalog = any_catalog || entry.second.catalog_features;
  std::vector<std::size_t> own_first;
  std::vector<std::size_t> own_at;
  if (!positioned || any_catalog) {
    own_first.reserve(n + 1);
    own_first.push_back(0);
    own_at.reserve(positioned ? all_edges_.at.size() : n);
    for (std::size_t i = 0; i < n; ++i) {
      const FeatureNode& node = nodes[i].second;
      const auto add = [&](const FeatureName& dep) {
        const std::size_t j = nodes.index_of(dep);
        if (j != datamodel::OrderedMap<FeatureNode>::npos) own_at.push_back(j);
      };
      if (!positioned) {
        for_each_dependency(node, add);
      } else {
        own_at.insert(own_at.end(),
                      all_edges_.at.begin() + static_cast<std::ptrdiff_t>(all_edges_.first[i]),
                      all_edges_.at.begin() + static_cast<std::ptrdiff_t>(all_edges_.first[i + 1]));
        if (node.catalog_features) {
          for (const FeatureName& entry : *node.catalog_features) add(entry);
        }
      }
      own_first.push_back(own_at.size());
    }
  }
  const bool own = !positioned || any_catalog;
  const std::vector<std::size_t>& succ_first = own ? own_first : all_edges_.first;
  const std::vector<std::size_t>& succ_at = own ? own_at : all_edges_.at;
  std::vector<std::size_t> component =
      graph_detail::strongly_connected_components(succ_first, succ_at);
  std::size_t count = 0;
  for (std::size_t c : component) count = std::max(count, c + 1);
  // Components are numbered so that every successor component has a smaller number. The
  // members of component c are members[first[c]] .. members[first[c + 1] - 1], in node order.
  std::vector<std::size_t> first(count + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++first[component[i] + 1];
  for (std::size_t c = 0; c < count; ++c) first[c + 1] += first[c];
  std::vector<std::size_t> members(n);
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < n; ++i) members[fill[component[i]]++] = i;
  }
  std::vector<NameSet> entities(count);
  std::vector<NameSet> tags(count);
  for (std::size_t c = 0; c < count; ++c) {
    for (std::size_t m = first[c]; m < first[c + 1]; ++m) {
      const std::size_t i = members[m];
      const FeatureNode& node = nodes[i].second;
      if (std::string_view(node.function) == "ENTITY") entities[c].insert(node.name);
      if (is_input_like(i, node)) {
        if (std::optional<std::string> tag = entity_from_type(node)) tags[c].insert(*tag);
      }
      for (std::size_t e = succ_first[i]; e < succ_first[i + 1]; ++e) {
        std::size_t d = component[succ_at[e]];
        if (d == c) continue;
        entities[c].insert(entities[d].begin(), entities[d].end());
        tags[c].insert(tags[d].begin(), tags[d].end());
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t c = component[i];
    const NameSet& chosen = entities[c].empty() ? tags[c] : entities[c];
    (nodes.begin() + static_cast<std::ptrdiff_t>(i))
        ->second.grain.assign(chosen.begin(), chosen.end());
  }
}

void FeatureGraph::_compute_direct_grain(const LocalFeatures& local_features,
                                         const LocalFeatures* grain_local_features) {
  const LocalFeatures& source_features =
      grain_local_features != nullptr && !grain_local_features->empty() ? *grain_local_features
                                                                        : local_features;
  auto source_mapping_for_row_feature = [&](std::size_t at,
                                            const FeatureName& name) -> std::optional<FeatureName> {
    // The function is read in place: most features are neither extraction. A feature the set
    // lacks is the registry's, or a refusal.
    std::string_view function;
    if (const Feature* feature = feature_of_node(local_features, at, name)) {
      function = feature->function;
    } else {
      try {
        function = model::get_feature(name, local_features).function;
      } catch (...) {
        return std::nullopt;
      }
    }
    if (function == "EXTRACT") {
      datamodel::ExprPtr base = model::get_feature_param(name, "base", local_features);
      if (base != nullptr && base->is_identifier()) return base->get_value_identifier();
      return std::nullopt;
    }
    if (function == "EXTRACT_FROM_TABLE") {
      datamodel::ExprPtr source = model::get_feature_param(name, "source", local_features);
      if (source == nullptr || source->is_empty()) return std::nullopt;
      datamodel::ConstFeaturePtr inner;
      try {
        inner = source->get_value_feature();
      } catch (...) {
        return std::nullopt;
      }
      if (inner == nullptr || inner->function != "EXTRACT") return std::nullopt;
      const datamodel::ExprPtr* base = inner->params.find("base");
      if (base != nullptr && *base != nullptr && (*base)->is_identifier())
        return (*base)->get_value_identifier();
      return std::nullopt;
    }
    return std::nullopt;
  };
  auto bind_to_targets_for_source = [&](const FeatureName& source) {
    std::vector<FeatureName> targets;
    std::string function;
    try {
      function = model::get_feature_function(source, source_features);
    } catch (...) {
      return targets;
    }
    if (!in_table(kSourceMappingFunctions, function)) return targets;
    datamodel::ExprPtr bound = model::get_feature_param(source, "bound_features", source_features);
    if (bound == nullptr || bound->is_empty()) return targets;
    for (const datamodel::ExprPtr& inner : bound->get_inner_exprs(&source_features)) {
      if (inner != nullptr && inner->is_identifier())
        targets.push_back(inner->get_value_identifier());
    }
    return targets;
  };

  NodeFacts facts(node_facts_, nodes.size());
  // The nodes whose grain is their own (an ENTITY or an input-like feature), by position: the
  // others take theirs from their dependencies below.
  std::vector<char> own_grain(nodes.size(), 0);
  bool any_own = false;  // a node whose own grain is not empty
  std::size_t at = 0;
  for (auto& [name, node] : nodes) {
    const std::size_t i = at++;
    if (std::string_view(node.function) == "ENTITY") {
      own_grain[i] = 1;
      node.direct_grain = {name};
      any_own = true;
    } else if (facts(i, node) & kInputLike) {
      own_grain[i] = 1;
      std::optional<std::string> tag = entity_from_type(node);
      if (!tag) tag = declared_entity(name, node, local_features);
      node.direct_grain = tag ? std::vector<FeatureName>{*tag} : std::vector<FeatureName>{};
      any_own = any_own || tag.has_value();
    }
  }
  constexpr std::size_t npos = datamodel::OrderedMap<FeatureNode>::npos;
  const std::size_t n = nodes.size();
  // Where no node has a grain of its own, every other node's grain is the union of empty ones,
  // unless it reads a row through an extraction (whose source's BIND TO targets are asked of
  // the set, which may refuse): without such a node every grain is empty.
  if (!any_own) {
    bool extraction = false;
    for (std::size_t i = 0; i < n && !extraction; ++i) {
      if (own_grain[i]) continue;
      const Feature* feature = feature_of_node(local_features, i, nodes[i].first);
      const std::string_view function =
          feature != nullptr ? std::string_view(feature->function) : std::string_view();
      extraction = feature == nullptr || function == "EXTRACT" || function == "EXTRACT_FROM_TABLE";
    }
    if (!extraction) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!own_grain[i])
          (nodes.begin() + static_cast<std::ptrdiff_t>(i))->second.direct_grain.clear();
      }
      return;
    }
  }
  // The nodes by position: those the layering placed, layer by layer, then the others, each
  // after those of them it depends on.
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<char> layered(n, 0);
  for (const std::vector<FeatureName>& layer : topological_order) {
    for (const FeatureName& name : layer) {
      // A name the layering placed without a node of this graph has no grain to give.
      const std::size_t i = nodes.index_of(name);
      if (i == npos || layered[i]) continue;
      layered[i] = 1;
      order.push_back(i);
    }
  }
  // In a build the structural edges' positions are known.
  const bool positioned = structural_edges_.covers(n);
  // The nodes the layering left out (the features a RELATED adds and matches on, say) are not
  // in the order of their dependencies where the set loaded them from the registry: a
  // feature loaded before an unnamed feature it depends on took its grain before that one
  // had any, so that a stored predicate over an unnamed feature related one grain only.
  if (order.size() < n) {
    std::vector<char> placed(layered);
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next dependency
    const auto dependencies_of = [&](std::size_t i) {
      std::vector<std::size_t> out;
      if (positioned) {
        for (std::size_t e = structural_edges_.first[i]; e < structural_edges_.first[i + 1]; ++e)
          out.push_back(structural_edges_.at[e]);
      } else {
        for (const FeatureName& dep : nodes[i].second.direct_dependencies) {
          const std::size_t j = nodes.index_of(dep);
          if (j != npos) out.push_back(j);
        }
      }
      return out;
    };
    std::vector<std::vector<std::size_t>> dependencies(n);
    for (std::size_t start = 0; start < n; ++start) {
      if (placed[start]) continue;
      placed[start] = 1;
      dependencies[start] = dependencies_of(start);
      stack.emplace_back(start, 0);
      while (!stack.empty()) {
        auto& [i, next] = stack.back();
        if (next < dependencies[i].size()) {
          const std::size_t j = dependencies[i][next++];
          if (placed[j]) continue;
          placed[j] = 1;
          dependencies[j] = dependencies_of(j);
          stack.emplace_back(j, 0);
          continue;
        }
        order.push_back(i);
        stack.pop_back();
      }
    }
  }
  for (const std::size_t i : order) {
    if (own_grain[i]) continue;
    auto& [name, node] = *(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    // The grain comes from the direct dependencies and from the BIND TO targets of the
    // source the feature reads a row of; the union of their grains is sorted, so the
    // dependencies are read in place and only the targets are listed.
    NameSet found;
    const auto add_grain_of = [&](const FeatureName& dep) {
      if (const FeatureNode* dep_node = nodes.find(dep))
        found.insert(dep_node->direct_grain.begin(), dep_node->direct_grain.end());
    };
    if (positioned) {
      for (std::size_t e = structural_edges_.first[i]; e < structural_edges_.first[i + 1]; ++e) {
        const std::vector<FeatureName>& grain = nodes[structural_edges_.at[e]].second.direct_grain;
        found.insert(grain.begin(), grain.end());
      }
    } else {
      for (const FeatureName& dep : node.direct_dependencies) add_grain_of(dep);
    }
    if (std::optional<FeatureName> source = source_mapping_for_row_feature(i, name)) {
      for (const FeatureName& target : bind_to_targets_for_source(*source)) add_grain_of(target);
    }
    node.direct_grain.assign(found.begin(), found.end());
  }
}

}  // namespace lumora::translator

// The stand-in's per-thread variable lives here, in the engine.
template class lumora::shared::ThreadStandIn<lumora::translator::QueryFormatterStandIn>;
