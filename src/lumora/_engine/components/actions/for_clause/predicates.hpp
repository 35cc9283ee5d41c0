#pragma once
// The pieces of the FOR-clause binding validation: the name tables, the reading of the
// bindings, the facts about the INPUT features a selection reaches (who consumes them and
// where, which rows they define, which tables they feed), and the mismatch messages.
//
// One `BindingScope` is built per validation. It holds the graph, the closure seeds and
// their DAG, and computes every derived set once, on first use: the upstream set of each
// seed, the tables bound to each input, the names in reach of an aggregation, the zip
// entity keys, the names each seed reaches without passing below a cross-entity feature.
// Every question about one input is then answered from those sets, so the whole
// validation stays linear in the number of features for a fixed number of seeds.

#include <algorithm>
#include <array>
#include <forward_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::actions::for_clause {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;
using translator::FeatureGraph;
using translator::FeatureNode;
using NameSet = std::set<std::string, std::less<>>;
using Names = std::vector<std::string>;

// --- name tables --------------------------------------------------------------------------

// The BIND family: the graph's binding functions.
inline constexpr const auto& kBindFunctions = translator::kBindingFunctions;
// Bindings that supply several rows; two separate ones at the top level cross.
inline constexpr std::array<std::string_view, 2> kBindMultiFunctions = {"BIND_VALUES",
                                                                        "BIND_COLUMNS"};
// The INPUT-like functions, whose features a selection's bindings supply.
inline constexpr std::array<std::string_view, 2> kInputFunctions = {"INPUT", "INPUT_TRANSFORM_L"};
// The extensions that may bind inputs themselves.
inline constexpr std::array<std::string_view, 3> kExtensionFunctions = {"EXTEND", "RELATED_EXTEND",
                                                                        "RELATED"};
// The definitions whose formal inputs are no inputs of the query, and the call of a name that
// may be a macro's.
inline constexpr std::array<std::string_view, 3> kDefinitionFunctions = {"MACRO", "UDF",
                                                                         "PREPARED_STATEMENT"};
inline constexpr std::string_view kPotentialMacroCall = "POTENTIAL-MACRO-OR-UDF";
inline constexpr std::array<std::string_view, 4> kCrossEntityScopeFunctions = {
    "RELATED", "RELATED_EXTEND", "EXTEND", "RECURSE"};
inline constexpr std::array<std::string_view, 4> kSubqueryScopeFunctions = {
    "RELATED", "RELATED_EXTEND", "EXTEND", "RECURSE"};
inline constexpr std::array<std::string_view, 7> kAggregateFunctions = {
    "SUM", "COUNT", "AVG", "MIN", "MAX", "COUNT_DISTINCT", "AGGREGATE"};
inline constexpr std::array<std::string_view, 3> kTableFunctionPrefixes = {"EXTERNAL_", "INLINE_",
                                                                           "SOURCE_"};
inline constexpr std::array<std::string_view, 3> kZipFunctions = {"ZIP_OP", "ZIP_FN", "ZIP"};
// Nested compilations exempt from the validation: whole references, last segments, and
// prefixes of last segments.
inline constexpr std::array<std::string_view, 3> kSkipReferences = {
    "show_create", "persistence_prepared_statement.select",
    "default.persistence_prepared_statement.persistence_prepared_statement"};
inline constexpr std::array<std::string_view, 16> kSkipReferenceTails = {
    "transform",
    "rewrite_table",
    "eval_const_rewrite",
    "extend_with_aggregation",
    "extend_without_aggregation",
    "related_lookup",
    "related_aggregation",
    "source_batch_dynamic",
    "show_formula",
    "persistence_variant",
    "persistence_macro",
    "data_for_sources",
    "feature_names_from_query",
    "prepared_statement",
    "jdbc",
    "meta_evaluation"};
inline constexpr std::array<std::string_view, 4> kSkipReferenceTailPrefixes = {
    "inference_for_", "recurse_sql_", "recurse_step_sql_", "internal_omrel_"};

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view name) {
  for (std::string_view member : table) {
    if (member == name) return true;
  }
  return false;
}
template <std::size_t N>
bool starts_with_any(const std::array<std::string_view, N>& prefixes, std::string_view name) {
  for (std::string_view prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// --- parameter reading ----------------------------------------------------------------------

// The parameter, or null when the feature lacks it or it is the empty expression.
ExprPtr present_param(const Feature& feature, std::string_view name);
// The name an identifier parameter holds; none when absent or not an identifier.
std::optional<std::string> identifier_param(const Feature& feature, std::string_view name);
// The names of the identifier items of a list parameter, in order.
Names identifier_items(const Feature& feature, std::string_view name,
                       const LocalFeatures& local_features);
// The feature the name resolves to (locally, then in the registry), or null.
datamodel::FeaturePtr resolve_feature(std::string_view name, const LocalFeatures& local_features);
// The function of the feature the name resolves to (locally, then in the registry), or
// none when it resolves to nothing.
std::optional<std::string> resolved_function(std::string_view name,
                                             const LocalFeatures& local_features);

// --- bindings ---------------------------------------------------------------------------------

// Whether the binding was written under NESTED; "BIND-NESTED-EMPTY" for an empty flag.
bool is_bind_nested(const std::string& feature_name, const LocalFeatures& local_features);
// Whether the binding supplies one value: a BIND_VALUE, or a BIND_VALUES marked scalar.
bool is_bind_scalar(const std::string& feature_name, const LocalFeatures& local_features);

struct ForBindTargets {
  // Top-level, non-scalar BIND_VALUES and BIND_COLUMNS bindings, in the set's order.
  Names non_nested_multi;
  NameSet top_level;
  NameSet nested;
};
ForBindTargets collect_for_bind_targets(const LocalFeatures& local_features);
// The closure seeds that resolve to INPUT features.
NameSet selected_input_names(const Names& closure_seeds, const LocalFeatures& local_features);

// --- the scope of one validation ----------------------------------------------------------------

// Sorts the names and keeps each once.
template <class Name>
void sort_unique(std::vector<Name>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

class BindingScope {
 public:
  BindingScope(const FeatureGraph& graph, const LocalFeatures& local_features,
               const Names& closure_seeds);
  BindingScope(const BindingScope&) = delete;
  BindingScope& operator=(const BindingScope&) = delete;

  const FeatureGraph& graph() const noexcept { return graph_; }
  const LocalFeatures& local_features() const noexcept { return local_features_; }
  const Names& closure_seeds() const noexcept { return closure_seeds_; }
  bool is_seed(std::string_view name) const;
  // A name of the DAG with its graph node (null for a name without one).
  using DagEntry = std::pair<std::string_view, const FeatureNode*>;
  // The seeds that are graph nodes and every name upstream of them (literal edges too),
  // each once in ascending order of name, with its node; listed on first use.
  const std::vector<DagEntry>& dag_entries() const;
  // The same names with their nodes as the scope's walk met them: in no order, a seed maybe
  // twice. For the rules whose answer is a set that no order of visits changes, and that
  // raise nothing, so that they need not sort the DAG.
  const std::vector<DagEntry>& dag_nodes() const noexcept { return dag_nodes_; }
  // The names of dag_entries() as a set, listed on first use.
  const NameSet& dag_features() const;
  // The names of dag_entries() whose graph node passes the test, in ascending order: the
  // few a rule reads, picked without the sorted listing of them all.
  template <class Test>
  std::vector<std::string_view> dag_nodes_where(Test test) const {
    std::vector<std::string_view> out;
    for (const auto& [name, node] : dag_nodes_) {
      if (node != nullptr && test(*node)) out.push_back(name);
    }
    sort_unique(out);
    return out;
  }
  // The upstream set of a seed (empty for a seed without a node), walked on first use.
  const NameSet& seed_upstream(std::size_t seed_index) const;
  // Whether the name is upstream of at least one seed.
  bool is_upstream_of_seeds(std::string_view name) const;
  // The names upstream of at least one seed, listed on first use.
  const NameSet& upstream_of_seeds() const;
  const FeatureNode* node(std::string_view name) const { return graph_.find_node(name); }

  // Table features of the DAG whose direct dependencies hold the input.
  const NameSet& tables_bound_to(std::string_view input_name) const;
  // The aggregate nodes of the DAG and every name upstream of them.
  const NameSet& aggregation_reach() const;
  // Inputs used by a cross-entity feature that a zip-fed EXTEND or RELATED draws on.
  const NameSet& zip_entity_keys() const;
  // Whether some seed reaches the name without passing below a cross-entity feature (a
  // seed reaches itself); the walk is made on first use.
  bool reached_without_cross_entity(std::string_view name) const;
  // The lookups and extensions of the DAG (its nodes whose function is RELATED,
  // RELATED_EXTEND, EXTEND or RECURSE), each once, ordered by node, each with its definition
  // from the set or the registry (null when neither holds it): resolved once per scope, on
  // first use, for every rule that reads them.
  using ResolvedLookup = std::pair<const FeatureNode*, datamodel::FeaturePtr>;
  const std::vector<ResolvedLookup>& resolved_lookups() const;
  // The definition of a lookup or extension node, from that record (resolved apart for a node
  // outside the DAG).
  datamodel::FeaturePtr lookup_feature(const FeatureNode& node) const;

 private:
  const FeatureGraph& graph_;
  const LocalFeatures& local_features_;
  const Names& closure_seeds_;
  // Views of closure_seeds_, gathered on first use.
  mutable std::optional<std::unordered_set<std::string_view>> seed_set_;
  // The names of the DAG with their nodes (null for a name without one), in no order; a
  // seed may be listed twice.
  std::vector<DagEntry> dag_nodes_;
  mutable std::optional<std::vector<DagEntry>> dag_entries_;
  mutable std::optional<NameSet> dag_features_;
  mutable std::vector<std::optional<NameSet>> seed_upstream_;
  // Each name reached from a seed over at least one edge, once, in the order first reached,
  // with the one seed it is reached from (null when several seeds reach it) and its node.
  // The views are of the seeds and of the graph's edges.
  struct Reached {
    const std::string* from;
    const FeatureNode* node;
  };
  std::vector<std::pair<std::string_view, Reached>> reached_;
  // Where a reached name's record is in reached_: by node position for a graph node, by
  // name for a name without one; kUnreached for a name not reached.
  static constexpr std::size_t kUnreached = static_cast<std::size_t>(-1);
  std::vector<std::size_t> reached_at_node_;
  std::unordered_map<std::string_view, std::size_t> reached_elsewhere_;
  // Whether the reached name is upstream of a seed: a seed that only a walk from itself
  // reaches (over a cycle) is upstream of no seed.
  static bool upstream_of_a_seed(std::string_view name, const Reached& reached) {
    return reached.from == nullptr || *reached.from != name;
  }
  mutable std::optional<NameSet> upstream_of_seeds_;
  mutable std::optional<std::map<std::string, NameSet, std::less<>>> tables_by_input_;
  mutable std::optional<NameSet> aggregation_reach_;
  mutable std::optional<NameSet> zip_entity_keys_;
  // What reached_without_cross_entity's walk reached: by node position, and the names
  // without a node.
  mutable std::optional<std::vector<char>> uncrossed_at_node_;
  mutable std::unordered_set<std::string_view> uncrossed_elsewhere_;
  // The bases of lookups and extensions that the walk reached and that name no node.
  mutable std::forward_list<std::string> uncrossed_bases_;
  mutable std::optional<std::vector<ResolvedLookup>> resolved_lookups_;
};

// Whether the graph node's function opens a cross-entity scope.
bool is_cross_entity_node(const FeatureNode* node);

// --- required inputs and the inputs that are not the query's own --------------------------

// The INPUT-like features upstream of the seeds (the seeds included), without "UNNAMED_".
NameSet required_input_features(const BindingScope& scope);
// The formal inputs of the MACRO, UDF and PREPARED_STATEMENT definitions in reach.
NameSet macro_inputs_from_definition(const Feature& macro_feature,
                                     const LocalFeatures& local_features);
NameSet macro_formal_input_names(const BindingScope& scope);
// The lookups (EXTEND, RELATED_EXTEND or RELATED) that bind an input themselves, by input,
// each with the feature it reads at the outer scope (its VIA base), if any.
using LookupBinders =
    std::map<std::string, std::vector<std::pair<std::string_view, std::optional<std::string>>>,
             std::less<>>;
// The inputs an EXTEND, RELATED_EXTEND or RELATED binds itself; `binders`, when given, gets
// every input such a lookup binds with the lookups that bind it.
NameSet extend_binding_feature_input_names(const BindingScope& scope,
                                           LookupBinders* binders = nullptr);
// The candidates that a RELATED or RELATED_EXTEND without BIND TO binds itself, as the only
// input its added feature rests on, and that no seed reaches other than through such a lookup
// or one of `bound_too` (the lookups that bind it by BIND TO: an input read through the key of
// one lookup and by inference in another is bound by both).
NameSet related_inferred_binding_inputs(const BindingScope& scope, const NameSet& candidates,
                                        const LookupBinders* bound_too = nullptr);
// The VARIANT features and macro calls in reach whose expansion is an INPUT (a VARIANT of an
// input that replaces nothing it reads): each is an input of its own, under its name.
NameSet inputs_of_their_own(const BindingScope& scope);
// The inputs among `required` that the seeds reach only through `copies` (the features above):
// the copies do not read them.
NameSet inputs_read_only_through(const BindingScope& scope, const NameSet& required,
                                 const NameSet& copies);
// The origin inputs of VARIANT features that no other seed still reads.
NameSet variant_origin_inputs_replaced_in_select(const BindingScope& scope);

// --- consumers ------------------------------------------------------------------------------

// Input name to the features that consume it directly.
using ConsumerMap = std::map<std::string, NameSet, std::less<>>;
struct InputConsumers {
  ConsumerMap subquery;
  ConsumerMap non_subquery;
};
InputConsumers classify_input_consumers(const BindingScope& scope, const NameSet& input_names,
                                        const NameSet& main_grain_inputs);
// The required inputs consumed only below cross-entity features.
NameSet nested_only_inputs(const BindingScope& scope, const NameSet& required_inputs,
                           const ConsumerMap& non_subquery_direct_consumers,
                           const NameSet& main_grain_inputs);

// --- grain and reach --------------------------------------------------------------------------

// The inputs that define the rows of the main query.
NameSet main_grain_input_names(const BindingScope& scope, const NameSet& selected_inputs);

// What the per-input rules of the nested requirement read besides the scope.
struct InputRoles {
  const NameSet& selected_inputs;
  const NameSet& main_grain_inputs;
  const ConsumerMap& non_subquery_direct_consumers;
  // The tables bound to a selected or main-grain input, computed on first use.
  mutable std::optional<NameSet> main_tables = std::nullopt;
};
// The inputs a cross-entity feature uses: its identifier base and the identifier items
// of its binding features; nothing for a name that resolves to no cross-entity feature.
Names inputs_used_by_cross_entity_feature(std::string_view feature_name,
                                          const LocalFeatures& local_features);
// A table bound to the input feeds an aggregation of the selection.
bool input_materializes_table_for_aggregates(const BindingScope& scope, std::string_view input);
// The input, consumed at the main scope, binds only tables no selected or main-grain
// input binds.
bool input_binds_secondary_entity_table_at_main_scope(const BindingScope& scope,
                                                      std::string_view input,
                                                      const InputRoles& roles);
bool requires_nested_for_binding(const BindingScope& scope, std::string_view input,
                                 const InputRoles& roles);
// Members of `nested_only` that are no seeds and need no NESTED binding after all, but for
// those that a lookup pinned by BIND TO reads beside its target and nothing binds: those are
// added to `read_in_rows`, since the rows the lookup is computed over carry them and the
// request binds them at the top level.
NameSet lookup_binding_exempt_inputs(const BindingScope& scope, const NameSet& nested_only,
                                     const InputRoles& roles, NameSet& read_in_rows);
// Required zip entity keys outside the seeds and the main grain that need no NESTED binding.
NameSet obt_zip_binding_exempt_inputs(const BindingScope& scope, const NameSet& required_inputs,
                                      const InputRoles& roles);

// --- messages ---------------------------------------------------------------------------------

inline constexpr std::string_view kSeparateLayout = "separate";
inline constexpr std::string_view kTupleLayout = "tuple";

// The lines of the bindings expected: the top-level inputs (one line each, or one tuple in the
// tuple layout), then the `single_value_inputs`, bound at the top level by one value each (a
// lookup pinned by BIND TO reads them in the rows it is computed over, which take no second
// source of several rows), then the nested inputs.
Names expected_for_binding_lines(const Names& top_level_inputs, const Names& nested_inputs,
                                 const LocalFeatures& local_features,
                                 std::string_view top_level_multi_style = kSeparateLayout,
                                 const Names& single_value_inputs = {});
// "Expected bindings:\nFOR\n<lines>\n;", or the empty text when there is no line.
std::string format_expected_for_block(const Names& top_level_inputs, const Names& nested_inputs,
                                      const LocalFeatures& local_features,
                                      std::string_view top_level_multi_style = kSeparateLayout,
                                      const Names& single_value_inputs = {});
[[noreturn]] void raise_for_binding_mismatch(
    const std::string& code, const std::string& rule_message, const Names& top_level_inputs,
    const Names& nested_inputs, const LocalFeatures& local_features,
    std::string_view top_level_multi_style = kSeparateLayout,
    const std::optional<std::string>& hint = std::nullopt, const Names& single_value_inputs = {},
    const pycompat::Value& location = pycompat::Value());
// The identifier targets of the named bindings, each once, sorted.
Names bind_targets_for_bind_features(const LocalFeatures& local_features,
                                     const Names& bind_feature_names);

// Two or more separate multi-row bindings need FOR CROSS.
void validate_for_cross_usage(bool for_cross, const Names& non_nested_multi,
                              const LocalFeatures& local_features, const Names& top_level_required,
                              const Names& nested_required,
                              const Names& single_value_required = {});

}  // namespace lumora::actions::for_clause
