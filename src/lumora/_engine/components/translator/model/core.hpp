#pragma once
// The layering of one query: which features take a place on a computation layer (the
// explicit nodes), their dependency maps, and their minimum and maximum layers, checked
// as a layer plan. The feature set is completed on the way (upstream features loaded,
// attributes inferred).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/model/dag/layers.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator {

using LayerGroups = std::map<std::int64_t, std::vector<std::string>>;

struct ComputeFeaturesPerLayerOutput {
  // The explicit nodes, then the other upstream features; each once (left empty but for the
  // full layering, see LayeringDetail).
  std::vector<std::string> feature_names;
  // The explicit nodes (left empty by the minimum layering, see LayeringDetail).
  std::vector<std::string> explicit_nodes;
  // Explicit node to the explicit nodes it depends on, directly or through other features
  // (the lists left empty but for the full layering, see LayeringDetail).
  dag::DependencyMap dependencies_direct_explicit_nodes;
  // Every feature reached from the explicit nodes to its direct dependencies.
  dag::DependencyMap dependencies_direct_all_nodes;
  dag::LayerMap layer_for_feature_min;
  // The minimum layer of each key of `dependencies_direct_explicit_nodes`, by key position.
  std::vector<std::int64_t> min_layer_by_key;
  LayerGroups features_per_layer_min;
  LayerGroups features_per_layer_max;
  // Per layer of the plan: the nodes computed on it, then the nodes carried through it.
  LayerGroups features_per_layer_with_report;
  // Whether the set holds the features it held after the first loads, and the attribute
  // inference edited no more of a feature than its type (false where that was not compared);
  // then whether every feature kept its type too.
  bool inference_kept_features = false;
  bool inference_kept_types = false;
};

// The layering's upstream walk from a set's final nodes, literals not followed, with the
// direct-dependency list of each feature it walked, for a caller that reads the walk and then
// lays out the same set: the layering then neither walks again nor asks the rules again for
// the lists it already has. The lists are kept only while the walk loaded nothing (the walk of
// the rules gives the answer otherwise, and `lists_known` is false); they stand for the rules'
// answers while the set holds the same features (`features_revision`) and no feature's type
// has changed.
struct StructuralUpstreamWalk {
  std::vector<std::string> from;
  NameList upstream;
  // The place in the set of each name of `upstream` as the walk found it, when the walk kept
  // its lists (empty otherwise).
  std::vector<std::size_t> upstream_at;
  // The additional-dependency map as the walk leaves it (the rules may add to it).
  FeatureDependencyList additional_dependencies;
  bool lists_known = false;
  std::uint64_t features_revision = 0;
  // By the place in the set: whether the walk asked the feature's list, and the list.
  std::vector<char> walked_at;
  std::vector<NameList> list_at;
};

// The walk of get_upstream_dependencies(from, local_features, &copy, false) over a copy of
// `additional_dependencies` (none: an empty map), with the same names, loads and refusals.
StructuralUpstreamWalk walk_upstream_structural(
    const std::vector<std::string>& from, datamodel::LocalFeatures& local_features,
    const FeatureDependencyList* additional_dependencies);
// The same walk for a caller that has just asked the set for its closure's structural lists
// (LocalFeatures::refresh_and_structural_lists) and changed nothing of the set since but its
// final nodes: `kept` is the set's answer (null: none), not asked again.
StructuralUpstreamWalk walk_upstream_structural(
    const std::vector<std::string>& from, datamodel::LocalFeatures& local_features,
    const FeatureDependencyList* additional_dependencies,
    const datamodel::ClosureTiers::StructuralLists* kept);
// The walk of get_upstream_dependencies(from, local_features, nullptr, false) where it loads
// nothing, no rule refuses and none writes to the additional-dependency map: every list it
// read (`list_at`, by place, where `walked_at`) is then the one the rules give for the feature
// under no additional dependency, as a walk from any of the names it met would ask it.
// Nothing otherwise, and the walk of the rules is not made.
std::optional<StructuralUpstreamWalk> walk_upstream_structural_over_lists(
    const std::vector<std::string>& from, datamodel::LocalFeatures& local_features);

// The places in the set (1 where reached) of `from` and of every feature the walk of
// get_upstream_dependencies(from, local_features, &copy of the set's map, false) lists, read by
// place from the lists the set's closure was computed from while they stand for the rules'
// answers: no name is copied or looked up past the start names. Nothing where a start name is
// not a feature of the set, a walked feature's list was not kept, or the kept lists are being
// checked against the rules (LocalFeatures::closure_memo_checked): the walk then answers.
std::optional<std::vector<char>> upstream_places_over_kept_lists(
    const std::vector<std::string>& from, const datamodel::LocalFeatures& local_features);

// How much of the layering a caller reads. MIN_LAYERS is for a caller that reads only the
// minimum layers (`min_layer_by_key`, `features_per_layer_min`) and the explicit nodes'
// map's keys: the layer plan, its check, `features_per_layer_with_report`,
// `layer_for_feature_min` (the same layers by name) and `dependencies_direct_all_nodes` are
// left empty, and so is `features_per_layer_max`
// unless the round's debug record is kept. Those hold every node once per
// layer it is carried through, so over a set whose every node is final (a feature graph of
// the whole request) they grow with the square of a chain's length. PLAN is everything but
// `dependencies_direct_all_nodes` (left empty) and `features_per_layer_max` (left empty unless
// the round's debug record is kept), for a caller that reads the minimum layers and the plan.
// Both leave the lists of `dependencies_direct_explicit_nodes` empty (its keys are there).
// Neither gives `feature_names`, and MIN_LAYERS gives no `explicit_nodes` either (they are the
// keys of `dependencies_direct_explicit_nodes`).
enum class LayeringDetail { FULL, PLAN, MIN_LAYERS };

// `walked`, when given, is the walk of walk_upstream_structural from `final_nodes` over the
// additional dependencies given here; it serves (and, for the full layering, its lists are
// moved out) when literals
// are not followed and the set holds the same features as when it was made after the loads
// of the layering; the layering walks by itself otherwise.
// The layering's upstream walk reads the lists a caller knows (KnownDirectDependencies, see
// `get_upstream_dependencies_from_known_lists`) instead of asking the rules again, while they
// can stand for the rules' answers.
// "FOLLOW-FEATURE-LITERALS-NOT-SET" for an absent flag, "NO-FEATURES-TO-DISPLAY" for no
// final nodes, "LAYERING_ERROR" for a plan that fails its validation; the cycle reports
// of the layering pass through. The flag steers the upstream walk and the attribute
// inference; the dependency maps never follow feature literals.
ComputeFeaturesPerLayerOutput compute_features_per_layer(
    const std::vector<std::string>& final_nodes, datamodel::LocalFeatures& local_features,
    const std::vector<std::string>& intermediary_nodes = {},
    const std::vector<std::string>& isolated_features = {},
    const datamodel::FeatureDependencyList* additional_dependencies = nullptr,
    std::optional<bool> follow_feature_literals = std::nullopt,
    LayeringDetail detail = LayeringDetail::FULL, const KnownDirectDependencies* known = nullptr,
    StructuralUpstreamWalk* walked = nullptr);

// The direct-dependency lists a layering holds for the features of its set, handed to the
// inference pass it runs: `of(name, hash)` (the hash as dag::DependencyMap::key_hash gives it)
// is the list the rules give the feature with no additional dependencies and literals not
// followed, or null where the layering holds none (the pass then asks the rules). `place`
// starts at kUnplaced; `of` may store there the feature's place in the set the pass types
// (npos, the set map's, when the set lacks it), found while finding the list: the pass then
// reads the feature there instead of looking the name up again.
// `given(i, hash, place)`, where set, is `of` for the name at position `i` of the names the
// pass was given (the hook's `names`, distinct), which the pass asks by that position where it
// holds each of them as its key of the same position: the holder then finds the feature's
// place without comparing the name.
struct InferenceKnownLists {
  static constexpr std::size_t kUnplaced = static_cast<std::size_t>(-2);
  std::function<const std::vector<std::string>*(const std::string& name, std::size_t hash,
                                                std::size_t& place)>
      of;
  std::function<const std::vector<std::string>*(std::size_t i, std::size_t hash,
                                                std::size_t& place)>
      given;
};
// The set's attribute inference of the names, literals not followed, over the lists the
// layering holds; filled by the inference at start-up together with the set's inference hook.
// While it is empty the layering runs the set's hook, which asks the rules for every list.
using InferenceOverKnownLists = std::function<void(
    datamodel::LocalFeatures&, const std::vector<std::string>& names, const InferenceKnownLists&)>;
InferenceOverKnownLists& inference_over_known_lists_hook();

// Whether type inference changes more of a feature of `function` than its type: it registers
// the functions UDF features define (which may change the rule a function takes) and edits
// the parameters of TRANSFORM_L features. The structural lists a set's closure was computed
// from are not read in place of the rules' answers for a set holding such a feature.
bool inference_edits_beyond_types(std::string_view function);
// Appends to `out` the names of the structural list `kept` holds for the feature at place `at`
// of `features` (a place the closure's walks asked).
void append_kept_list(const datamodel::ClosureTiers::StructuralLists& kept,
                      const datamodel::OrderedMap<datamodel::FeaturePtr>& features, std::size_t at,
                      std::vector<std::string>& out);

// Layer to its names (sorted), for the layers that hold a node.
LayerGroups node_positions_to_layers(const dag::LayerMap& node_positions);
// Per layer of the plan, its computed names followed by its reported names.
LayerGroups plan_to_layers_with_report(const dag::LayerPlan& plan);

// The layering of the set's query, as the layering hook gives it: the set's final,
// intermediary and isolated nodes and additional dependencies, literals not followed.
// `walked`, when given, is the walk of walk_upstream_structural from the set's final nodes
// over its additional dependencies as they are now.
// `kept`, when given, tells what the layering left of the set as the record of its closure's
// inputs compares it (each false where it is not known).
struct LayeringKept {
  // The layering loaded no feature, and its inference edited no more of a feature than its type.
  bool features = false;
  // Besides, every feature kept its type.
  bool types = false;
};
datamodel::ComputeFeaturesPerLayerOutput layer_query(datamodel::LocalFeatures& lf,
                                                     StructuralUpstreamWalk* walked = nullptr,
                                                     LayeringKept* kept = nullptr);

// Fills the feature model's layering hook with this layering (the set's final,
// intermediary and isolated nodes and additional dependencies, literals not followed).
void install_layering_hook();
// Fills the feature model's closure hook: the closure partition of the set's names from
// the seeds, with the upstream walks over a copy of the set (the walks load features,
// and the hook sees the set read-only) and the set's additional dependencies.
void install_closure_hook();
// Both, once at start-up, before requests run.
void install_feature_model_hooks();

}  // namespace lumora::translator
