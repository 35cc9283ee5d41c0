#pragma once
// Helpers the static checks share: a fixed visiting order of feature names, the label that
// names one feature in a finding's message, the reading of a check's context, and the
// lookups of the grain validations.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"
#include "lumora/_engine/shared/thread_scope.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::static_analyses {

// Sets of names kept in ascending code-point order already.
template <typename Names>
inline constexpr bool kHeldInNameOrder = false;
template <>
inline constexpr bool kHeldInNameOrder<std::set<std::string>> = true;
template <>
inline constexpr bool kHeldInNameOrder<std::set<std::string, std::less<>>> = true;

// The names in ascending code-point order, so that findings never follow hash order. A set
// that holds them in that order is copied as it is, not sorted again.
template <typename Names>
std::vector<std::string> sorted_feature_names(const Names& names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  if constexpr (!kHeldInNameOrder<Names>) std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The RELATED features of the graph whose ON argument is a feature reference, each with
// the name it references (the root of its join predicate), in graph order.
struct RelatedOnPredicate {
  std::string name;
  std::string on_root;
};
std::vector<RelatedOnPredicate> related_on_predicates(const FeatureGraph& graph,
                                                      datamodel::LocalFeatures& local_features);

// "feature NAME" (or a generated feature's formula); the name itself without a feature set
// or when labelling fails.
std::string check_feature_label(std::string_view name,
                                const datamodel::LocalFeatures* local_features);

// The request's feature set a check reads, or null when the context gives it nothing to
// check (no feature set or no parsed names). The lookups may load registry features into
// the set, so it is handed out for writing.
datamodel::LocalFeatures* check_local_features(const CheckContext* context);
// The graph node of a source mapping (EXTERNAL_COLUMNS, INLINE_COLUMNS), or null.
const FeatureNode* source_mapping_node(const FeatureGraph& graph, std::string_view name);
bool is_source_mapping_function(std::string_view function);
// The parsed names whose graph node is a source mapping, each with its node, in ascending
// order of the name: what asking source_mapping_node of every parsed name finds, found in
// one pass over the graph's nodes, of which few are source mappings.
std::vector<std::pair<const std::string*, const FeatureNode*>> parsed_source_mappings(
    const FeatureGraph& graph, const NameSet& parsed_names);
// A parsed source mapping (as parsed_source_mappings lists it) and, once asked for, the
// columns it declares with the revision of the set they were read at.
struct SourceMappingColumns {
  const std::string* name = nullptr;
  const FeatureNode* node = nullptr;
  std::optional<datamodel::OrderedMap<datamodel::TypePtr>> columns;
  // Whether reading them stored no feature into the set, and the set's revision then.
  bool columns_stand = false;
  std::uint64_t revision = 0;
};
// The parsed names whose feature in the set a function of the stage kind "related"
// defines, in ascending order, each pointing into `parsed_names`: what asking the set for
// every parsed name finds, found in one pass over the set's features (hashing none of them)
// with each distinct function asked once.
std::vector<const std::string*> parsed_related_names(
    const NameSet& parsed_names, const datamodel::LocalFeatures& local_features);
// Whether a feature defined by the function makes a stage of the kind "related"; each of the
// first functions met is asked once per object, as a scan over every feature meets the same
// few functions again and again, and found first among those the thread's scans met while
// the catalogue alone defines functions (the kind is read in the function's record).
class RelatedFunctionTest {
 public:
  bool operator()(const std::string& function);

  // The model's answer for one function.
  static bool ask(std::string_view function);
  // The answers by function, for the first functions asked (names copied: a table of a run
  // outlives the scans that asked it).
  using Answers = model::PassFunctionAnswers<&RelatedFunctionTest::ask, 16, std::string>;

 private:
  // Made on the first question asked without a run's table.
  std::optional<Answers> answers_;
};
// While one lives on this thread, every RelatedFunctionTest keeps its answers in it instead
// of its own: the checks of one run each scan the graph and meet the same few functions, and
// a function's stage kind does not change while they run. The runner makes one per run, so
// that a nested run answers from a table of its own.
class RelatedFunctionAnswers {
 public:
  RelatedFunctionAnswers();
  ~RelatedFunctionAnswers();
  RelatedFunctionAnswers(const RelatedFunctionAnswers&) = delete;
  RelatedFunctionAnswers& operator=(const RelatedFunctionAnswers&) = delete;

 private:
  // Made in place (a scope would move the table in): the thread's pointer is this table
  // while it lives, and the one it hid afterwards.
  RelatedFunctionTest::Answers answers_;
  RelatedFunctionTest::Answers* previous_;
};
// The answers of related_on_predicates, non_nested_binding_entities and
// parsed_related_names for a graph (or parsed names) and feature set, kept for one run of
// the checks: two checks of one run ask each of them the same. An answer stands while the
// set holds the same features under the same names (the lookups of a check may load
// features into it).
struct CheckRunFacts {
  // One kept answer and what it was worked out from (the graph, or the parsed names).
  template <class T>
  struct Kept {
    const void* source = nullptr;
    const datamodel::LocalFeatures* local_features = nullptr;
    std::uint64_t revision = 0;
    T answer;
  };
  Kept<std::vector<RelatedOnPredicate>> on_predicates;
  Kept<NameSet> binding_entities;
  Kept<std::vector<const std::string*>> related_names;
  // The parsed source mappings of the graph (`source`) for the parsed names below, their
  // columns read as the checks reach them (source_mapping_columns).
  Kept<std::vector<SourceMappingColumns>> source_mappings;
  const NameSet* source_mapping_names = nullptr;
};
// The parsed source mappings of `graph` with a place for their columns: the run's kept list
// while the graph, the names and the set stand, else one made in `scratch`.
std::vector<SourceMappingColumns>& parsed_source_mapping_columns(
    const FeatureGraph& graph, const NameSet& parsed_names,
    const datamodel::LocalFeatures& local_features, std::vector<SourceMappingColumns>& scratch);
// The columns of one of them, SourceEntitySelfReferenceCheck::_source_columns of it, read
// once while the set keeps its revision: the source checks of a run read the same.
const datamodel::OrderedMap<datamodel::TypePtr>& source_mapping_columns(
    SourceMappingColumns& mapping, datamodel::LocalFeatures& local_features);
// While one lives on this thread, those keep their answers in its record. The runner
// makes one per run; a nested run answers from a record of its own.
class CheckRunFactsScope {
 public:
  CheckRunFactsScope();

 private:
  shared::ThreadScope<CheckRunFacts> scope_;
};
// The parameter as registry::get_feature_param(feature_name, param, local_features) reads
// it, taken from `feature`, the feature registry::get_feature(feature_name, local_features)
// gave: a check that reads several parameters of one feature looks the feature up once. A
// missing parameter raises as get_feature_param does.
const datamodel::ExprPtr& feature_param(const datamodel::Feature& feature,
                                        std::string_view feature_name, std::string_view param,
                                        datamodel::LocalFeatures& local_features);
// registry::get_feature_param(feature_name, param, local_features), reading the set's own
// feature in place where that lookup finds it first (the same feature and parameter, or
// the same error).
const datamodel::ExprPtr& param_of(std::string_view feature_name, std::string_view param,
                                   datamodel::LocalFeatures& local_features);
// "base": the stage of every check of this package.
const std::string& base_stage();

// The key that puts findings into a fixed order: code, then feature, then message (the
// severity plays no part, so a stable sort keeps findings that differ only in it in order).
std::tuple<const std::string&, const std::string&, const std::string&> validation_issue_sort_key(
    const ValidationIssue& issue);

// The user's feature behind an internal feature the RELATED_EXTEND rewrite made: the parsed
// feature whose generated name it is, else the smallest parsed RELATED_EXTEND or EXTRACT
// feature that depends on it, else the smallest parsed EXTRACT that names it directly, else
// the name itself.
std::string user_feature_for_related_exnd(const FeatureGraph& graph, const std::string& extend_name,
                                          const NameSet& parsed_names);

// The query's output grain: the direct grains of the features that the non-nested bindings
// of the graph bind (a binding whose NESTED flag is unset counts as non-nested).
NameSet non_nested_binding_entities(const FeatureGraph& graph,
                                    datamodel::LocalFeatures& local_features);

// A list value of texts, for message templates.
pycompat::Value text_values(const std::vector<std::string>& items);
// The items joined with ", ".
std::string comma_joined(const std::vector<std::string>& items);

// --- lookups of the grain validations -------------------------------------------------------
std::string function_of(const std::string& name, datamodel::LocalFeatures& local_features);
// The same text read in place: the memo's own, or looked up into `scratch` without a memo.
const std::string& function_in_place(const std::string& name,
                                     datamodel::LocalFeatures& local_features,
                                     std::string& scratch);
// The feature's type as the registry reads it (registry::get_feature_type).
datamodel::TypePtr type_of(const std::string& name, datamodel::LocalFeatures& local_features);
// Whether the feature's value is one constant for the query (the model's reading).
bool scalar_safe(const std::string& name, datamodel::LocalFeatures& local_features);
// What the grain checks ask of a function, as bits: registry::is_aggregate_function,
// registry::is_window_function and model::is_binding_function.
enum : std::uint8_t { kAggregateFunction = 1, kWindowFunction = 2, kBindingFunction = 4 };
// The function's facts, answered from the active memo's table of the functions it met, else
// from the thread's while the catalogue alone names functions.
std::uint8_t function_facts(std::string_view function);
// An aggregate that is not a window function.
bool is_plain_aggregate(const std::string& function);
NameList direct_dependencies_of(const std::string& name, datamodel::LocalFeatures& local_features);
// compute_direct_dependencies_at(name, at, local_features, nullptr, false) (`at` npos for a
// place not known): while the active memo covers the set and the request's base graph was
// built from it as it is, the list the graph's build kept for the feature
// (FeatureGraph::RuleLists), else the rules' answer.
NameList rule_dependencies(std::string_view name, std::size_t at,
                           datamodel::LocalFeatures& local_features);
// The same list as the places in the set of its names (`count` of them), where the graph's
// build kept it; null otherwise (the rules are then the caller's to ask).
const std::size_t* kept_rule_places(std::string_view name, std::size_t at,
                                    datamodel::LocalFeatures& local_features, std::size_t& count);
// The lists kept_rule_places reads, for a caller that asks them of many features at their
// places (RuleLists::places_of answers what kept_rule_places answers for the feature at its
// place), or null: no lists serve the set, or every list read is to be checked against the
// rules (LocalFeatures::closure_memo_checked), which kept_rule_places does.
const FeatureGraph::RuleLists* kept_rule_lists(datamodel::LocalFeatures& local_features);
// The same list read in place: the memo's own, or computed into `scratch` without a memo.
const NameList& direct_dependencies_in_place(const std::string& name,
                                             datamodel::LocalFeatures& local_features,
                                             NameList& scratch);
// function_in_place, direct_dependencies_in_place and scalar_safe of one name, which find
// the name's memo entry once for the three: a walk asks them of each feature it meets.
struct MemoEntry;
class NameLookups {
 public:
  NameLookups(const std::string& name, datamodel::LocalFeatures& local_features);
  const std::string& function(std::string& scratch);
  const NameList& dependencies(NameList& scratch);
  bool scalar_safe();

 private:
  const std::string& name_;
  datamodel::LocalFeatures& local_features_;
  MemoEntry* entry_;  // null when no memo covers the set
};
// The walk of get_upstream_dependencies_without_loading(names, local_features, nullptr,
// false) on the active memo, its visits marked on the memo's entries: the same visits in the
// same order, so the same names and the same first failing lookup. False when no memo
// covers the set (nothing is walked); else true, with `upstream` the names the walk reaches,
// or nothing where that walk gives nothing (a dependency that is no feature of the set yet).
// Without `list_names` the walk is the same but lists nothing: `upstream` is then empty
// where it would hold names. An empty start name is the caller's to refuse.
bool memoised_upstream_without_loading(const NameList& names,
                                       datamodel::LocalFeatures& local_features,
                                       std::optional<NameList>& upstream, bool list_names = true);
// The selected names in SELECT order, as the selection spells them.
std::vector<std::string> selected_names(const datamodel::QueryAttributes& query_attributes,
                                        const datamodel::LocalFeatures& local_features);
// The same list read in place: the memo's own (valid until names of another SELECT list
// are asked for), or read into `scratch` without a memo.
const std::vector<std::string>& selected_names_in_place(
    const datamodel::QueryAttributes& query_attributes,
    const datamodel::LocalFeatures& local_features, std::vector<std::string>& scratch);
std::string upper_name(std::string_view name);
// The feature's type, else the type its definition declares (the model's reading).
using model::declared_or_inferred_type;

// While one lives on this thread, function_of, direct_dependencies_of and scalar_safe work
// out each name of its feature set once and answer again from memory: the grain checks ask
// them for every feature they visit, and their walks meet the same features many times.
// The checks only read definitions (loading a registry feature adds one, it changes none),
// so an answer holds for the memo's life. A lookup that throws is not kept. A memo made
// while another is active for the same set leaves the outer one in charge.
// Whether a window function is the feature's or upstream of it, worked out on the active
// memo; nullopt when no memo covers the set or the set loops (walk without the memo then).
std::optional<bool> memoised_window_function_upstream(const std::string& name,
                                                      datamodel::LocalFeatures& local_features);

class GrainLookupMemo {
 public:
  explicit GrainLookupMemo(datamodel::LocalFeatures& local_features);
  ~GrainLookupMemo();
  GrainLookupMemo(const GrainLookupMemo&) = delete;
  GrainLookupMemo& operator=(const GrainLookupMemo&) = delete;
  struct State;
  // The active memo's slot for the aggregate a SELECT feature stands for, or null when no
  // memo covers the set (see _resolve_select_aggregate_feature).
  static std::optional<std::string>* select_aggregate_slot(
      const std::string& name, const datamodel::LocalFeatures& local_features);
  // The same for whether a SELECT feature directly wraps an aggregate (see
  // _directly_wraps_aggregate): every grain check asks it of every selected name.
  static std::optional<bool>* wraps_aggregate_slot(const std::string& name,
                                                   const datamodel::LocalFeatures& local_features);
  // The same for the INPUT_TRANSFORM_L field a presentation feature reads (an unset outer
  // optional: not worked out yet).
  static std::optional<std::optional<std::string>>* input_field_slot(
      const std::string& name, const datamodel::LocalFeatures& local_features);
  // The same for the grain an aggregate's GROUP BY list gives (the labels of its keys): the
  // presentation check reads it of each aggregate for the key table and again for each
  // entry that stands for one.
  static std::optional<std::vector<std::string>>* group_by_grain_slot(
      const std::string& name, const datamodel::LocalFeatures& local_features);

 private:
  State* own_ = nullptr;       // null when an outer memo covers the same set
  State* previous_ = nullptr;  // the memo active before this one, restored at the end
};

// The names one walk has met, each read where the walk keeps it: a walk mostly meets few
// features, compared one by one; past a few dozen they are hashed.
class MetNames {
 public:
  // Whether `name` is met for the first time (it is then met).
  bool first_visit(std::string_view name) {
    if (!many_.empty()) return many_.insert(name).second;
    if (std::find(few_.begin(), few_.end(), name) != few_.end()) return false;
    few_.push_back(name);
    if (few_.size() > kComparedOneByOne) many_.insert(few_.begin(), few_.end());
    return true;
  }

 private:
  static constexpr std::size_t kComparedOneByOne = 32;
  std::vector<std::string_view> few_;
  std::unordered_set<std::string_view> many_;
};

}  // namespace lumora::translator::static_analyses
