#pragma once
// Which features a feature depends on, and the walks over those edges.
//
// `compute_direct_dependencies` gives one feature's direct dependencies by the rule of
// the function that defines it (a table keyed by function name, with a generic rule for
// every other function); every rule's list passes one finishing step that drops
// constants, refuses empty names and adds ENTITY markers and additional dependencies.
// The walks (upstream closure, recursive dependencies among explicit nodes, downstream
// features, input features) ask the direct rule afresh for each feature they visit and
// keep explicit stacks, so a chain of any length neither recurses nor costs more than
// linear time. The join-key operations derive the outer keys, markers and operands of
// RELATED, EXTEND and aggregate features from the same edges.
//
// `follow_feature_literals` has no usable default: an absent value (std::nullopt) is
// refused with "FOLLOW-FEATURE-LITERALS-NOT-SET". An absent or empty
// additional-dependency map is replaced by a fresh one for the call; a non-empty one is
// the caller's own, and the generic rule may add an entry to it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator {

class FeatureGraph;

using datamodel::ExprPtr;
using datamodel::FeatureDependencyList;
using datamodel::FeatureName;
using datamodel::LocalFeatures;
using NameList = std::vector<FeatureName>;
using FunctionNames = std::vector<std::string_view>;

// --- the module's tables --------------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> kRowDependentFunctions = {
    "INPUT", "INPUT_TRANSFORM_L", "ENTITY"};
inline constexpr std::array<std::string_view, 7> kRowExpandingFunctions = {
    "INPUT",  "INPUT_TRANSFORM_L",     "RELATED", "EXTERNAL_COLUMNS", "INLINE_COLUMNS",
    "UNNEST", "EXTERNAL_WITH_BINDINGS"};
inline constexpr std::array<std::string_view, 6> kBindFunctionsForActiveScope = {
    "BIND_VALUE", "BIND_VALUES", "BIND_COLUMNS", "BIND_SQL", "BIND_SQL_OR", "BIND_KEYSET"};
inline constexpr std::array<std::string_view, 3> kAliasEntityMarkerFunctions = {
    "ALIAS", "ALIAS_ONLINE", "ALIAS_OFFLINE"};
inline constexpr std::array<std::string_view, 2> kRelatedInputFunctions = {"INPUT",
                                                                           "INPUT_TRANSFORM_L"};
inline constexpr std::array<std::string_view, 6> kRelatedBindingFunctions = {
    "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
inline constexpr std::array<std::string_view, 6> kAggregateNonSqlOperandPositions = {
    "group_by", "where", "is_distinct", "order_by_asc_desc", "order_by_nulls", "features"};
inline constexpr std::array<std::string_view, 1> kAggregateArraySqlOperandPositions = {"order_by"};

// The type-declaring parameter of each function that declares its type in a parameter;
// nothing for other functions.
std::optional<std::string_view> declare_type_param(std::string_view function);

template <std::size_t N>
bool name_in(const std::array<std::string_view, N>& table, std::string_view name) {
  for (std::string_view t : table) {
    if (t == name) return true;
  }
  return false;
}

// --- direct dependencies --------------------------------------------------------------------

NameList compute_direct_dependencies(std::string_view feature_name, LocalFeatures& local_features,
                                     FeatureDependencyList* additional_dependencies,
                                     std::optional<bool> follow_feature_literals);
// The same for a feature the caller found at place `at` of the set, which is then read there
// instead of being looked up by its name again; a place that holds another name (or none) is
// passed over and the name looked up.
NameList compute_direct_dependencies_at(std::string_view feature_name, std::size_t at,
                                        LocalFeatures& local_features,
                                        FeatureDependencyList* additional_dependencies,
                                        std::optional<bool> follow_feature_literals);

// Whether the set's feature of the name has, with feature literals followed, the direct
// dependencies it has without: its function's rule gives one list under either flag (the
// aggregate-features rule does where no parameter of its inline features holds a feature
// literal), and the feature names no ENTITY marker to load (the names the finishing adds for
// followed literals). False where the set lacks the name.
bool followed_dependencies_are_structural(std::string_view feature_name,
                                          LocalFeatures& local_features);

// A feature's direct dependencies without and with feature literals followed.
struct StructuralAndFullDependencies {
  NameList structural;
  NameList full;
  // The full list is the structural one, and was left empty instead of copied (only for a
  // caller that asks for equal lists to be given once).
  bool full_same = false;
};

// The two lists `compute_direct_dependencies` gives under each flag, from one rule call
// where the rule reads the flag only to add names (the generic rule, every rule that
// ignores the flag, and the rules that list the names of followed literals last or apart).
// Throws when either call would, not always with the same refusal. `stored`, when given,
// is the set's slot of the feature, which is then not looked up by name. With `once`, a
// full list known to equal the structural one (most features name no feature literal and
// declare no type) is not made: `full_same` is set instead.
StructuralAndFullDependencies compute_structural_and_full_dependencies(
    std::string_view feature_name, LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, const datamodel::FeaturePtr* stored = nullptr,
    bool once = false);

// `compute_structural_and_full_dependencies` made in `out`, whose lists are emptied first and
// keep their storage: a walk that asks feature after feature reuses one record.
void compute_structural_and_full_dependencies_into(std::string_view feature_name,
                                                   LocalFeatures& local_features,
                                                   FeatureDependencyList* additional_dependencies,
                                                   const datamodel::FeaturePtr* stored, bool once,
                                                   StructuralAndFullDependencies& out);

// Calls `on_name(name, is_literal)` for each feature an expression names: identifiers, and
// feature-typed literals, depth first and left to right through arrays and rows (an
// explicit stack of expression and next element). The name is a view valid for the call:
// an identifier's text is read where the expression holds it, so the callee makes the one
// copy it keeps. The stack is held in place for the nesting expressions have (an array of
// names, a row of arrays): only a deeper one goes on in a list.
template <typename OnName>
void walk_expr_names(const datamodel::Expr& root, const LocalFeatures& local_features,
                     OnName&& on_name) {
  // An expression and its next element; the held steps are written before they are read.
  struct Step {
    const datamodel::Expr* e;
    std::size_t next;
  };
  constexpr std::size_t kHeld = 8;
  Step held[kHeld];
  std::vector<Step> deeper;
  std::size_t depth = 0;
  auto visit = [&](const datamodel::Expr& e) {
    if (e.is_identifier()) {
      if (e.get_value().is_str()) {
        on_name(e.get_value().as_str(), false);
      } else {
        on_name(std::string_view(e.get_value_identifier()), false);
      }
    } else if (e.is_literal()) {
      if (!e.is_feature_literal()) return;
      // Only a literal holding a feature has a feature name to give: other literals are
      // passed over without asking for their type.
      const datamodel::TypePtr t = e.get_type(&local_features);
      if (t != nullptr && t->is_feature()) {
        if (auto name = e.get_value_feature_name()) on_name(*name, true);
      }
    } else if (e.is_array() || e.is_row()) {
      if (depth < kHeld) {
        held[depth] = Step{&e, 0};
      } else {
        deeper.push_back(Step{&e, 0});
      }
      ++depth;
    }
  };
  visit(root);
  while (depth > 0) {
    auto& [e, next] = depth <= kHeld ? held[depth - 1] : deeper.back();
    const auto& inner = e->get_inner_exprs(&local_features);
    if (next == inner.size()) {
      if (depth > kHeld) deeper.pop_back();
      --depth;
      continue;
    }
    visit(*inner[next++]);
  }
}

// The feature names an expression references, depth first, repeats kept: identifiers, and
// feature-typed literals when literals are followed; arrays and rows are entered.
NameList extract_dependencies_from_expr(const ExprPtr& expr, const LocalFeatures& local_features,
                                        bool follow_feature_literals);

// The names every parameter references, less compile-time constants, then the feature's
// additional dependencies. UserException "FEATURE-SELF-REFERENCE" when the feature names
// itself. The order of the referenced names is the order of first reference.
NameList compute_direct_dependencies_generic(std::string_view feature_name,
                                             LocalFeatures& local_features,
                                             const FeatureDependencyList* additional_dependencies,
                                             std::optional<bool> follow_feature_literals);

// The features a feature's IMPORT list names (a TRANSFORM's or a RECURSE's), in order: its
// inner query reads their definitions, though they are no edge of the feature graph (the
// imported values are no column of the enclosing query). Feature literals give the name
// they hold, identifiers the name they refer to; a feature with no IMPORT gives none.
NameList imported_feature_names(const datamodel::Feature& feature,
                                const LocalFeatures& local_features);
// The names an IMPORT list (an array, or the identifier of an array constructor) gives, read
// as imported_feature_names reads them.
NameList import_list_names(const datamodel::Expr& list, const LocalFeatures& local_features);

// --- walks ----------------------------------------------------------------------------------

// Every feature the nodes depend on, directly or not (in discovery order); a start node
// is listed only when a feature expanded before it names it. Loads each visited
// feature's dependencies into the set, with refresh suppressed for the walk.
// "NODE-NOT-STRING-OR-EMPTY" for an empty start name, "DEPENDENCY-EMPTY-OR-NONE" for an
// empty dependency.
NameList get_upstream_dependencies(const NameList& nodes, LocalFeatures& local_features,
                                   FeatureDependencyList* additional_dependencies,
                                   std::optional<bool> follow_feature_literals);

// The same walk over a set it only reads: nothing when the walk would have to load a
// dependency that is not a feature of the set yet.
std::optional<NameList> get_upstream_dependencies_without_loading(
    const NameList& nodes, const LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, std::optional<bool> follow_feature_literals);

// The direct dependencies (literals not followed) that a caller has asked of the set's features
// already, with the set's size when it asked them: `of(name, at)` is the list the rules gave for
// the feature, or null when the caller has none for it. `at` is the feature's place in the set
// when the walk has found it (the set's npos otherwise), so that a caller keeping its lists by
// place reads them without looking the name up again.
// `places_of(at)`, when given, is for the feature at place `at` of the set the places in the
// set of the names of its list, one per name, or null when the caller does not know them:
// the walk then reads them instead of looking each name up.
struct KnownDirectDependencies {
  std::size_t set_size = 0;
  std::function<const std::vector<std::string>*(const std::string& name, std::size_t at)> of;
  std::function<const std::size_t*(std::size_t at)> places_of;
};

// The walk above with literals not followed, over the lists the caller knows instead of the
// rules' answers: the same names in the same order, while the set still holds `set_size`
// features and every name met has a list of features of the set (the walk then loads
// nothing, and the rules answer as they did). Nothing otherwise, and for an empty start
// name: the walk of the rules then gives the answer, loads or refusal. `places`, when given,
// gets the place in the set of each name of the answer, in its order; `node_places`, when
// given, are places found for the start names, one per name (each read only where the set
// holds the name there).
std::optional<NameList> get_upstream_dependencies_from_known_lists(
    const NameList& nodes, const LocalFeatures& local_features,
    const KnownDirectDependencies& known, std::vector<std::size_t>* places = nullptr,
    const std::vector<std::size_t>* node_places = nullptr);

// The walk above under both flags at once, over a set it only reads: every feature either
// walk reaches (each walk's discovery order is not kept). Nothing when a dependency is not a
// feature of the set, or is empty, or a start name is empty; the separate walks then give
// the answer or the refusal.
struct StructuralAndFullUpstream {
  NameList structural;
  NameList full;
};
std::optional<StructuralAndFullUpstream> get_structural_and_full_upstream_without_loading(
    const NameList& nodes, const LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies);

// The structural and then the full upstream of the same names, as a closure partition asks
// them. Both come from the one walk above (each feature's rule asked once for both lists)
// when it needs no load, refuses nothing and leaves the dependency map as it was given: it
// then answers as the separate walks would (a rule writes to the map only for a feature it
// could not place otherwise, and such a write could reach a feature read before it). In any
// other case the map is put back as it was given and each list comes from its separate walk.
class PairedUpstreamWalks {
 public:
  using Walk = std::function<NameList(const NameList& from)>;
  // `additional_dependencies` is the map the walks use and write; `as_given` is its value
  // now, which must stay alive and unchanged while the walks run.
  PairedUpstreamWalks(const LocalFeatures& local_features,
                      FeatureDependencyList& additional_dependencies,
                      const FeatureDependencyList& as_given)
      : local_features_(local_features), extra_(additional_dependencies), as_given_(as_given) {}
  NameList structural(const NameList& from, const Walk& separate);
  // Both upstreams from the one walk, as the places in the set of the names each reaches (in
  // the order `structural` and `full` would list them), when it can answer; false otherwise,
  // and the next `structural` and `full` calls, from the same names, take the separate walks.
  // `at` holds the places in the set of the names `from` holds, every one a feature of it.
  // `lists`, when given, gets the structural list of every feature of the set the walk asked
  // when it answers (and the map in use was left as given), with a revision of 0 otherwise.
  bool places(const NameList& from, const std::vector<std::uint32_t>& at,
              std::vector<std::uint32_t>& structural, std::vector<std::uint32_t>& full,
              datamodel::ClosureTiers::StructuralLists* lists = nullptr);
  // From the same names as the structural walk just before.
  NameList full(const NameList& from, const Walk& separate);

 private:
  const LocalFeatures& local_features_;
  FeatureDependencyList& extra_;
  const FeatureDependencyList& as_given_;
  std::optional<StructuralAndFullUpstream> both_;
  bool refused_ = false;
};

// Whether `id` names a rule of direct dependencies (the `dependency_rule` of a record).
bool is_dependency_rule(std::string_view id);

// For every bound target, the binding features that bind it (an additional-dependency map).
FeatureDependencyList compute_bind_dependencies(const LocalFeatures& local_features);

struct RecursiveDependencies {
  // Each explicit node to the explicit nodes it reaches through explicit nodes.
  FeatureDependencyList recursive;
  // Each explicit node to its whole direct-dependency list.
  FeatureDependencyList direct;
};

RecursiveDependencies compute_recursive_dependencies(
    const NameList& explicit_nodes, LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, std::optional<bool> follow_feature_literals,
    const FeatureDependencyList* precomputed_direct_deps = nullptr);

// The nodes and every feature of the full closure that references one of them, directly
// or not (generic references); in discovery order.
NameList get_downstream_features(const NameList& nodes, const LocalFeatures& local_features,
                                 bool follow_feature_literals = true);

// The feature itself when its function is an input function, then the upstream features
// whose function is one, in walk order.
NameList get_input_features_from_dependencies(std::string_view feature_name,
                                              LocalFeatures& local_features,
                                              bool follow_feature_literals = true,
                                              const FunctionNames& input_functions = {"INPUT"});
// The same from the feature's upstream walk already made (`upstream`, as
// get_upstream_dependencies gives it), for a caller that reads the walk for more than this.
NameList input_features_among(std::string_view feature_name, const NameList& upstream,
                              const LocalFeatures& local_features,
                              const FunctionNames& input_functions);

// Whether the INPUT feature supplies the step table or edge keys of the RECURSE feature's
// traversal: the RECURSE feature reaches it in the graph over every edge, and its seed ROW
// (`from`) does not reach it as a feature defined by INPUT. "PARAM-NOT-FOUND" when the
// RECURSE feature has no `from`.
bool input_drives_recurse_step(std::string_view input_name, std::string_view recurse_feature,
                               const FeatureGraph& graph, const LocalFeatures& local_features);
// Reads the feature a field STEP[written] of the RECURSE `feature_name` reads (of the set, else
// of the registry), or nothing; the walk's declarations are read once for all its fields. Under the
// namespaces its statement declares (USE, CREATE FEATURES IN) the field is read as the walk's
// FOLLOW names are: a full name ("lu.e.w") as written, an aliased one ("_g.w") in its alias's
// namespace, a name the request defines without a namespace as that feature, any other in the
// namespace declared without an alias. A walk whose statement declares none (one stored with its
// fields read so) reads a field as written or, failing that, in the namespace of the walk, of its
// seed or of its first edge with one.
class StepFieldResolver {
 public:
  StepFieldResolver(std::string_view feature_name, const LocalFeatures& local_features);
  std::optional<FeatureName> operator()(std::string_view written) const;

  // The namespaces the walk's statement declares (upper-cased): that of USE without an alias,
  // else that of CREATE FEATURES IN, and the aliases of USE (alias, namespace).
  using Declared = UsedNamespaces;

 private:
  // The feature whose namespace a field of a walk that declares none is read in.
  const std::string& owner() const;

  std::string feature_name_;
  const LocalFeatures& local_features_;
  const datamodel::Feature& feature_;
  Declared declared_;
  mutable std::optional<std::string> owner_;
};
// The names the features held in the literals of the feature's parameters name (the parts
// of an ARRAY_MERGE ... ON predicate, which may read a constant), less those features: the
// feature computes with them, though no edge of the feature graph reaches them. Field names
// come too; the caller keeps the names of features.
std::vector<std::string> held_feature_roots(const datamodel::Feature& feature);
// The INPUT features the RECURSE feature's seed ROW (`from`) reaches over every edge: the
// inputs of its anchor grain. "PARAM-NOT-FOUND" when it has no `from`.
std::set<FeatureName, std::less<>> recurse_seed_row_inputs(std::string_view recurse_feature,
                                                           const FeatureGraph& graph,
                                                           const LocalFeatures& local_features);

// --- ENTITY markers -------------------------------------------------------------------------

// A valid name whose first character is a letter.
bool is_plausible_feature_name(std::string_view name);
// The type's own plausible entity, then those of the scalar fields of a row type.
NameList collect_entity_names_from_type(const datamodel::Type& feature_type);
// The types the feature declares in its type-declaring parameter.
std::vector<datamodel::TypePtr> declared_types_from_params(std::string_view feature_name,
                                                           std::string_view function,
                                                           const LocalFeatures& local_features);
// The ENTITY markers of the feature's declared types, each once.
NameList type_annotation_dependencies(std::string_view feature_name,
                                      const LocalFeatures& local_features);
// For each field in order, the markers of its type; each once.
NameList entity_names_from_row_fields(const std::vector<datamodel::RowField>& fields);
// The feature an alias chain from the marker ends on, or null while unresolved.
const datamodel::Feature* resolve_entity_marker_feature(std::string_view entity_name,
                                                        const LocalFeatures& local_features);
// The markers to load as dependencies: those that resolve to nothing yet or to an ENTITY.
NameList entity_marker_dependencies_for_load(std::string_view feature_name,
                                             const LocalFeatures& local_features);
NameList entity_marker_dependencies(const NameList& feature_names,
                                    const LocalFeatures& local_features);

// --- join keys, operands, folding -----------------------------------------------------------

// Each key a binding feature binds to whether that binding is nested (the last binder wins).
datamodel::OrderedMap<bool> bound_input_nested_flags(const LocalFeatures& local_features);
// The outer grain keys of a RELATED ON join: the stored `on_outer_keys`, else the
// non-nested input features of the predicate that the aggregate does not read.
NameList related_on_outer_keys(std::string_view feature_name, LocalFeatures& local_features);
// The feature identifiers a query-language formula references, and those of them it names
// only in the looked-up values and BIND TO targets of lookups through a key
// (RELATED(X VIA K BIND TO T)), which the lookup reads at its source's rows and not at the
// formula's.
struct FormulaIdentifiers {
  std::set<std::string> identifiers;
  std::set<std::string> lookup_inner;
};
// Reads the FormulaIdentifiers of a formula; none when the text does not parse. Filled by the
// formula analysis of the rewrite layer; until then every ON text yields no identifiers.
using FormulaIdentifierExtractor =
    std::function<std::optional<FormulaIdentifiers>(std::string_view formula)>;
void set_formula_identifier_extractor(FormulaIdentifierExtractor extractor);
// Whether an extractor is set.
bool has_formula_identifier_extractor();

// The outer grain keys of an EXTEND ON join: the stored `on_outer_keys`, else the
// non-nested inputs that the condition (or a ROW base) reaches and no ON field reaches.
NameList extend_on_outer_keys(std::string_view feature_name, LocalFeatures& local_features);
// The inputs bound without NESTED that a WITH text of an EXTEND ON join reaches, when its
// texts also reach an input bound NESTED: features of the outer row read inside the
// aggregates, which the inner query, grouped by its own grain, would take over every value
// the request binds instead of the outer row's; each once, in the order of the field roots.
NameList extend_on_outer_inputs_in_fields(std::string_view feature_name,
                                          LocalFeatures& local_features);
// The windows and aggregates over the outer rows alone (they read no input bound NESTED,
// a COUNT(*) no input at all) that the ON and WITH texts of an EXTEND ON join reach: the
// inner query, grouped by the outer grain, would compute each over the rows of one outer key
// instead of over all of them; each once, in the order of the walk.
NameList extend_on_outer_row_set_features(std::string_view feature_name,
                                          LocalFeatures& local_features);
// Whether the EXTEND is a definition a CREATE persists, typed in a set that binds no input:
// the roles of what its ON and WITH texts read are those a later selection's bindings give.
bool extend_on_is_unbound_definition(std::string_view feature_name,
                                     const LocalFeatures& local_features);
// The inputs behind one EXTEND ON root: its input features, then, for a column source, the
// identifiers of its `bound_features`; each once.
NameList extend_on_root_input_features(std::string_view root, LocalFeatures& local_features);
// The roles ("outer", "inner") the ON condition references, and those the WITH fields and
// the ON condition reference together.
std::pair<std::set<std::string>, std::set<std::string>> extend_on_reference_roles(
    std::string_view feature_name, LocalFeatures& local_features);
// The inner grains of an EXTEND ON join: the entity families of the nested inputs the ON
// texts reach, and the roots without inputs that depend on a row-expanding source.
std::set<std::string> extend_on_inner_grains(std::string_view feature_name,
                                             LocalFeatures& local_features);
// The identifiers an aggregate passes to SQL as operands.
NameList aggregate_sql_operand_dependencies(std::string_view feature_name,
                                            const LocalFeatures& local_features);
bool group_by_key_folds_to_constant(const ExprPtr& dep, LocalFeatures& local_features);
std::string group_by_expression_display(const ExprPtr& dep, const LocalFeatures& local_features);
// Whether the feature is, or depends (generic edges) on, a row-expanding source.
bool feature_depends_on_row_expanding_source(std::string_view feature_name,
                                             LocalFeatures& local_features);
// Whether the feature's value folds to a compile-time constant.
bool feature_folds_to_constant(std::string_view feature_name, LocalFeatures& local_features);

// The fields that a RECURSE body reads from its rows STEP and PREV, upper-cased, each once, in
// the order of the body's parse (`actions`, the parser's action list): every field access
// ROW[field] whose row is a reference to STEP or PREV in any case, through any brackets
// around it, ((step))[w] as STEP[w]. Names of the text alone (a comment, a literal) are none.
struct RecurseRowReads {
  std::vector<std::string> step;
  std::vector<std::string> prev;
};
RecurseRowReads recurse_row_reads(const pycompat::Value& actions);
// The fields STEP[f] of a body's text, upper-cased, in text order (repeats kept): blanks,
// comments and closing parentheses may stand between STEP and the bracket, blanks and
// comments around the field.
std::vector<std::string> step_field_texts(std::string_view raw_query);
// The parsed features of every action of a parse (`actions`, the parser's action list), by
// their feature_name; a feature without a name is left out.
datamodel::OrderedMap<pycompat::Value> parsed_features_by_name(const pycompat::Value& actions);

// Forgets the RECURSE bodies parsed while debug records were kept (the request entry calls it
// for each outermost request, whose debug records must hold its own parses).
void forget_debug_body_parses();

namespace model {

// The feature's type; where types are not inferred yet (the base stage), the type its
// definition declares (INPUT(BIGINT#CUSTOMER)).
datamodel::TypePtr declared_or_inferred_type(const std::string& name,
                                             datamodel::LocalFeatures& local_features);

}  // namespace model

}  // namespace lumora::translator
