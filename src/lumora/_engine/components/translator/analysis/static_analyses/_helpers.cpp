#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/source_entity_self_reference.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::static_analyses {

namespace {

thread_local CheckRunFacts* active_run_facts = nullptr;

// The run's kept answer about `source` and the set when it stands, else the one `find` works
// out, kept when working it out stored no feature into the set.
template <class T, class Find>
T kept_or_found(CheckRunFacts::Kept<T>& kept, const void* source,
                const datamodel::LocalFeatures& local_features, Find find) {
  const std::uint64_t revision = local_features.features_revision();
  if (kept.source == source && kept.local_features == &local_features && kept.revision == revision)
    return kept.answer;
  T answer = find();
  if (local_features.features_revision() == revision) {
    kept.source = source;
    kept.local_features = &local_features;
    kept.revision = revision;
    kept.answer = answer;
  }
  return answer;
}

std::vector<RelatedOnPredicate> find_related_on_predicates(
    const FeatureGraph& graph, datamodel::LocalFeatures& local_features);
NameSet find_non_nested_binding_entities(const FeatureGraph& graph,
                                         datamodel::LocalFeatures& local_features);

}  // namespace

CheckRunFactsScope::CheckRunFactsScope() : scope_(active_run_facts) {}

std::vector<RelatedOnPredicate> related_on_predicates(const FeatureGraph& graph,
                                                      datamodel::LocalFeatures& local_features) {
  if (active_run_facts == nullptr) return find_related_on_predicates(graph, local_features);
  return kept_or_found(active_run_facts->on_predicates, &graph, local_features,
                       [&] { return find_related_on_predicates(graph, local_features); });
}

NameSet non_nested_binding_entities(const FeatureGraph& graph,
                                    datamodel::LocalFeatures& local_features) {
  if (active_run_facts == nullptr) return find_non_nested_binding_entities(graph, local_features);
  return kept_or_found(active_run_facts->binding_entities, &graph, local_features,
                       [&] { return find_non_nested_binding_entities(graph, local_features); });
}

namespace {

std::vector<RelatedOnPredicate> find_related_on_predicates(
    const FeatureGraph& graph, datamodel::LocalFeatures& local_features) {
  std::vector<RelatedOnPredicate> out;
  RelatedFunctionTest related;
  // Nodes of one function mostly come one after another: the answer for the node before is
  // tried first (the graph does not change during the scan).
  std::string_view previous;
  bool previous_related = false;
  for (const auto& [name, node] : graph.nodes) {
    if (previous.data() == nullptr || !pycompat::same_text(previous, node.function)) {
      previous = node.function;
      previous_related = related(node.function);
    }
    if (!previous_related) continue;
    const datamodel::Feature* feature = local_features.get(name);
    if (feature == nullptr || feature->params.find("on") == nullptr) continue;
    const datamodel::ExprPtr& on_param = param_of(name, "on", local_features);
    if (on_param->is_empty() || !on_param->is_identifier()) continue;
    out.push_back({name, on_param->get_value_identifier()});
  }
  return out;
}

}  // namespace

std::string check_feature_label(std::string_view name,
                                const datamodel::LocalFeatures* local_features) {
  if (local_features == nullptr) return std::string(name);
  try {
    return feature_label(name, local_features);
  } catch (const std::exception&) {
    // A label is a courtesy in a message: a failing lookup must not replace the finding.
    return std::string(name);
  }
}

datamodel::LocalFeatures* check_local_features(const CheckContext* context) {
  if (context == nullptr || context->local_features == nullptr ||
      context->parsed_feature_names.empty()) {
    return nullptr;
  }
  return const_cast<datamodel::LocalFeatures*>(context->local_features);
}

bool is_source_mapping_function(std::string_view function) {
  return function == "EXTERNAL_COLUMNS" || function == "INLINE_COLUMNS";
}

std::vector<std::pair<const std::string*, const FeatureNode*>> parsed_source_mappings(
    const FeatureGraph& graph, const NameSet& parsed_names) {
  std::vector<std::pair<const std::string*, const FeatureNode*>> out;
  for (const auto& [name, node] : graph.nodes) {
    if (!is_source_mapping_function(node.function)) continue;
    const auto parsed = parsed_names.find(name);
    if (parsed != parsed_names.end()) out.emplace_back(&*parsed, &node);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  return out;
}

std::vector<SourceMappingColumns>& parsed_source_mapping_columns(
    const FeatureGraph& graph, const NameSet& parsed_names,
    const datamodel::LocalFeatures& local_features, std::vector<SourceMappingColumns>& scratch) {
  const auto listed = [&](std::vector<SourceMappingColumns>& out) {
    out.clear();
    for (const auto& [name, node] : parsed_source_mappings(graph, parsed_names))
      out.push_back(SourceMappingColumns{.name = name, .node = node});
  };
  if (active_run_facts == nullptr) {
    listed(scratch);
    return scratch;
  }
  CheckRunFacts::Kept<std::vector<SourceMappingColumns>>& kept = active_run_facts->source_mappings;
  // The list reads the graph's nodes and the names alone; the columns keep their own
  // revision.
  if (kept.source != &graph || kept.local_features != &local_features ||
      active_run_facts->source_mapping_names != &parsed_names) {
    listed(kept.answer);
    kept.source = &graph;
    kept.local_features = &local_features;
    active_run_facts->source_mapping_names = &parsed_names;
  }
  return kept.answer;
}

const datamodel::OrderedMap<datamodel::TypePtr>& source_mapping_columns(
    SourceMappingColumns& mapping, datamodel::LocalFeatures& local_features) {
  const std::uint64_t revision = local_features.features_revision();
  if (mapping.columns && mapping.columns_stand && mapping.revision == revision)
    return *mapping.columns;
  mapping.columns =
      SourceEntitySelfReferenceCheck::_source_columns(*mapping.name, *mapping.node, local_features);
  // Columns read while the set took in a feature are read again when asked for again.
  mapping.columns_stand = local_features.features_revision() == revision;
  mapping.revision = revision;
  return *mapping.columns;
}

namespace {

thread_local RelatedFunctionTest::Answers* active_related_answers = nullptr;

}  // namespace

RelatedFunctionAnswers::RelatedFunctionAnswers() : previous_(active_related_answers) {
  active_related_answers = &answers_;
}

RelatedFunctionAnswers::~RelatedFunctionAnswers() { active_related_answers = previous_; }

bool RelatedFunctionTest::ask(std::string_view function) {
  return model::has_stage_kind(function, "related");
}

bool RelatedFunctionTest::operator()(const std::string& function) {
  if (active_related_answers != nullptr) return (*active_related_answers)(function);
  if (!answers_) answers_.emplace();
  return (*answers_)(function);
}

namespace {

std::vector<const std::string*> find_parsed_related_names(
    const NameSet& parsed_names, const datamodel::LocalFeatures& local_features) {
  std::vector<const std::string*> out;
  RelatedFunctionTest related;
  // Features of one function mostly come one after another: the answer for the feature
  // before is tried first (the set does not change during the scan).
  std::string_view previous;
  bool previous_related = false;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!feature) continue;
    if (previous.data() == nullptr || !pycompat::same_text(previous, feature->function)) {
      previous = feature->function;
      previous_related = related(feature->function);
    }
    if (!previous_related) continue;
    const auto parsed = parsed_names.find(name);
    if (parsed != parsed_names.end()) out.push_back(&*parsed);
  }
  std::sort(out.begin(), out.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  return out;
}

}  // namespace

std::vector<const std::string*> parsed_related_names(
    const NameSet& parsed_names, const datamodel::LocalFeatures& local_features) {
  if (active_run_facts == nullptr) return find_parsed_related_names(parsed_names, local_features);
  return kept_or_found(active_run_facts->related_names, &parsed_names, local_features,
                       [&] { return find_parsed_related_names(parsed_names, local_features); });
}

const datamodel::ExprPtr& feature_param(const datamodel::Feature& feature,
                                        std::string_view feature_name, std::string_view param,
                                        datamodel::LocalFeatures& local_features) {
  if (const datamodel::ExprPtr* expr = feature.params.find(param)) return *expr;
  return registry::get_feature_param(feature_name, param, local_features);
}

const FeatureNode* source_mapping_node(const FeatureGraph& graph, std::string_view name) {
  const FeatureNode* node = graph.nodes.find(name);
  return node != nullptr && is_source_mapping_function(node->function) ? node : nullptr;
}

const std::string& base_stage() {
  static const std::string base = "base";
  return base;
}

std::tuple<const std::string&, const std::string&, const std::string&> validation_issue_sort_key(
    const ValidationIssue& issue) {
  return {issue.code, issue.feature_name, issue.message};
}

std::string user_feature_for_related_exnd(const FeatureGraph& graph, const std::string& extend_name,
                                          const NameSet& parsed_names) {
  // NameSet iterates in ascending order, so within each pass the smallest name wins.
  for (const std::string& name : parsed_names) {
    if (extend_name == std::string(rewrites::kRelatedExtendPrefix) + shared::alphanum_hash(name))
      return name;
  }
  for (const std::string& name : parsed_names) {
    const FeatureNode* node = graph.nodes.find(name);
    if (node == nullptr) continue;
    if (!graph.upstream_of(name, true).contains(extend_name)) continue;
    if (node->function == "RELATED_EXTEND" || node->function == "EXTRACT") return name;
  }
  for (const std::string& name : parsed_names) {
    const FeatureNode* node = graph.nodes.find(name);
    if (node == nullptr || node->function != "EXTRACT") continue;
    const auto& deps = node->direct_dependencies;
    if (std::find(deps.begin(), deps.end(), extend_name) != deps.end()) return name;
  }
  return extend_name;
}

namespace {

NameSet find_non_nested_binding_entities(const FeatureGraph& graph,
                                         datamodel::LocalFeatures& local_features) {
  NameSet entities;
  for (const auto& [name, node] : graph.nodes) {
    if (!node.has_role(FeatureRole::BINDING)) continue;
    if (bind_nested_flag(name, local_features) == std::optional<bool>(true)) continue;
    const datamodel::ExprPtr& features = param_of(name, "features", local_features);
    if (features->is_empty()) continue;
    for (const datamodel::ExprPtr& bound : features->get_inner_exprs(&local_features)) {
      const std::string target =
          bound->is_identifier() ? bound->get_value_identifier() : bound->get_value_str();
      if (const FeatureNode* target_node = graph.nodes.find(target)) {
        entities.insert(target_node->direct_grain.begin(), target_node->direct_grain.end());
      }
    }
  }
  return entities;
}

}  // namespace

pycompat::Value text_values(const std::vector<std::string>& items) {
  pycompat::Value list = pycompat::Value::list();
  for (const std::string& item : items) list.as_list().append(pycompat::Value(item));
  return list;
}

std::string comma_joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The memo's answers for one name (named in the header, for NameLookups).
struct MemoEntry {
  std::optional<std::string> function;
  std::optional<NameList> dependencies;
  std::optional<bool> scalar_safe;
  std::optional<std::string> select_aggregate;
  std::optional<bool> wraps_aggregate;
  std::optional<std::optional<std::string>> input_field;
  std::optional<std::vector<std::string>> group_by_grain;
  std::optional<datamodel::TypePtr> type;
  // Whether a walk up from the feature meets a window function, or a feature that is not
  // scalar-safe (no dependencies and no constant).
  std::optional<bool> window_upstream;
  std::optional<bool> unsafe_upstream;
  // The last upstream walk that visited the feature, and the last that listed it.
  std::uint64_t visited_in_walk = 0;
  std::uint64_t listed_in_walk = 0;
};

namespace {

// The function's facts from one lookup of its record: registry::is_aggregate_function,
// registry::is_window_function and model::is_binding_function each look the same record up.
std::uint8_t function_fact_bits(std::string_view function) {
  const datamodel::FunctionConfig* record = datamodel::find_function_record(function);
  std::uint8_t facts = 0;
  if (registry::is_aggregate_function_record(record)) facts |= kAggregateFunction;
  if (registry::is_window_function_record(record)) facts |= kWindowFunction;
  if (model::is_binding_function(record)) facts |= kBindingFunction;
  return facts;
}

// The same, kept for the thread while the functions a request can name are the catalogue's
// alone (whose records never change), else asked again.
std::uint8_t catalogue_function_facts(std::string_view function) {
  return model::catalogue_answer<&function_fact_bits>(function);
}

}  // namespace

struct GrainLookupMemo::State {
  const datamodel::LocalFeatures* local_features = nullptr;
  // Node-based: an entry stays where it is while lookups add others.
  std::unordered_map<std::string, MemoEntry> entries;
  // The entries asked for lately and their keys, each in the slot its name's few bytes
  // choose (shared::recent_slot): the checks ask about the same few features again and
  // again, each walk about every feature it meets and each dependency of those. A name that
  // finds another in its slot is looked up in the table, and takes the slot.
  static constexpr std::size_t kRecentSlots = 64;
  std::array<const std::string*, kRecentSlots> recent_names{};
  std::array<MemoEntry*, kRecentSlots> recent_entries{};
  // The facts of the first functions the checks ask about (a selection names few, many times
  // over), kept by name: a function may be asked with a scratch string's text. The memo's
  // life is a pass of its kind: the checks register no function.
  model::PassFunctionAnswers<&function_fact_bits, 16, std::string> function_facts;
  // The names of the SELECT list last read, with the list they were read from (held, so
  // that no other list can take its address): the checks read the same list many times.
  datamodel::ExprPtr select;
  std::vector<std::string> select_names;
  // The entry of each name of that list, by its place (null: not asked for yet).
  std::vector<MemoEntry*> select_entries;
  // The number of upstream walks made on the entries (each marks what it meets with its own).
  std::uint64_t walks = 0;
  // The last of them that found every dependency of the features it visited in the set
  // (0: none): a feature it visited last still has them there, as lookups only add features.
  std::uint64_t held_walk = 0;
  // The request's base graph and the rule lists its build kept, while they serve the set
  // (null otherwise), found when a list is first asked for.
  std::shared_ptr<const FeatureGraph> graph;
  const FeatureGraph::RuleLists* rule_lists = nullptr;
  bool rule_lists_found = false;
  // LocalFeatures::closure_memo_checked, read with the lists: every list read is then asked
  // of the rules again, and the process stops where the two differ.
  bool rule_lists_checked = false;
};

namespace {

thread_local GrainLookupMemo::State* active_memo = nullptr;

constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;

// The memo's entry for the name, or null when no memo covers this feature set.
MemoEntry* memo_entry(const std::string& name, const datamodel::LocalFeatures& local_features) {
  if (active_memo == nullptr || active_memo->local_features != &local_features) return nullptr;
  // A name of the SELECT list the memo holds is found by its place in that list: every
  // check goes over the list, and asks about each name again in each pass.
  const std::vector<std::string>& listed = active_memo->select_names;
  const std::less<const std::string*> before;
  if (!listed.empty() && !before(&name, listed.data()) &&
      before(&name, listed.data() + listed.size())) {
    MemoEntry*& listed_entry =
        active_memo->select_entries[static_cast<std::size_t>(&name - listed.data())];
    if (listed_entry == nullptr)
      listed_entry = &active_memo->entries.try_emplace(name).first->second;
    return listed_entry;
  }
  const std::size_t slot = shared::recent_slot(name, GrainLookupMemo::State::kRecentSlots);
  const std::string*& recent_name = active_memo->recent_names[slot];
  MemoEntry*& recent_entry = active_memo->recent_entries[slot];
  if (recent_name != nullptr && pycompat::same_text(*recent_name, name)) return recent_entry;
  auto& [key, entry] = *active_memo->entries.try_emplace(name).first;
  recent_name = &key;
  recent_entry = &entry;
  return &entry;
}

}  // namespace

GrainLookupMemo::GrainLookupMemo(datamodel::LocalFeatures& local_features) {
  if (active_memo != nullptr && active_memo->local_features == &local_features) return;
  own_ = new State{&local_features, {}};
  // The walks give most features of the set an entry: the table is sized for them once
  // instead of growing as they come (it is only looked up, never listed).
  own_->entries.reserve(local_features.size());
  previous_ = active_memo;
  active_memo = own_;
}

GrainLookupMemo::~GrainLookupMemo() {
  if (own_ == nullptr) return;
  active_memo = previous_;
  delete own_;
}

std::optional<std::string>* GrainLookupMemo::select_aggregate_slot(
    const std::string& name, const datamodel::LocalFeatures& local_features) {
  MemoEntry* entry = memo_entry(name, local_features);
  return entry == nullptr ? nullptr : &entry->select_aggregate;
}

std::optional<bool>* GrainLookupMemo::wraps_aggregate_slot(
    const std::string& name, const datamodel::LocalFeatures& local_features) {
  MemoEntry* entry = memo_entry(name, local_features);
  return entry == nullptr ? nullptr : &entry->wraps_aggregate;
}

std::optional<std::optional<std::string>>* GrainLookupMemo::input_field_slot(
    const std::string& name, const datamodel::LocalFeatures& local_features) {
  MemoEntry* entry = memo_entry(name, local_features);
  return entry == nullptr ? nullptr : &entry->input_field;
}

std::optional<std::vector<std::string>>* GrainLookupMemo::group_by_grain_slot(
    const std::string& name, const datamodel::LocalFeatures& local_features) {
  MemoEntry* entry = memo_entry(name, local_features);
  return entry == nullptr ? nullptr : &entry->group_by_grain;
}

namespace {

// The feature registry::get_feature finds first for the name: the set's own under it, when the
// name is valid (a valid name holds no quote, so it is its own standard form); null where that
// lookup goes on to search (or to refuse the name), which is then left to it.
const datamodel::Feature* found_in_set(std::string_view name,
                                       const datamodel::LocalFeatures& local_features) {
  if (!shared::is_valid_name(name)) return nullptr;
  const datamodel::FeaturePtr* held = local_features.features().find(name);
  return held != nullptr && *held ? held->get() : nullptr;
}

}  // namespace

const datamodel::ExprPtr& param_of(std::string_view feature_name, std::string_view param,
                                   datamodel::LocalFeatures& local_features) {
  if (const datamodel::Feature* own = found_in_set(feature_name, local_features)) {
    if (const datamodel::ExprPtr* expr = own->params.find(param)) return *expr;
  }
  return registry::get_feature_param(feature_name, param, local_features);
}

namespace {

// registry::get_feature_type and registry::get_feature_function, with the set's own feature
// read in place where that lookup finds it first.
datamodel::TypePtr feature_type_of(const std::string& name,
                                   const datamodel::LocalFeatures& local_features) {
  const datamodel::Feature* own = found_in_set(name, local_features);
  return own != nullptr ? own->feature_type : registry::get_feature_type(name, local_features);
}
const std::string& feature_function_of(const std::string& name,
                                       const datamodel::LocalFeatures& local_features) {
  const datamodel::Feature* own = found_in_set(name, local_features);
  return own != nullptr ? own->function : registry::get_feature_function(name, local_features);
}

}  // namespace

datamodel::TypePtr type_of(const std::string& name, datamodel::LocalFeatures& local_features) {
  MemoEntry* entry = memo_entry(name, local_features);
  if (entry == nullptr) return feature_type_of(name, local_features);
  if (!entry->type) entry->type = feature_type_of(name, local_features);
  return *entry->type;
}

const std::string& function_in_place(const std::string& name,
                                     datamodel::LocalFeatures& local_features,
                                     std::string& scratch) {
  MemoEntry* entry = memo_entry(name, local_features);
  if (entry == nullptr) {
    scratch = feature_function_of(name, local_features);
    return scratch;
  }
  if (!entry->function) entry->function = feature_function_of(name, local_features);
  return *entry->function;
}

namespace {

// function_in_place and direct_dependencies_in_place on the name's entry, found already.
const std::string& entry_function(MemoEntry& entry, const std::string& name,
                                  const datamodel::LocalFeatures& local_features) {
  if (!entry.function) entry.function = feature_function_of(name, local_features);
  return *entry.function;
}
const NameList& entry_dependencies(MemoEntry& entry, const std::string& name,
                                   datamodel::LocalFeatures& local_features) {
  if (!entry.dependencies) entry.dependencies = rule_dependencies(name, npos, local_features);
  return *entry.dependencies;
}

}  // namespace

std::string function_of(const std::string& name, datamodel::LocalFeatures& local_features) {
  std::string scratch;
  return function_in_place(name, local_features, scratch);
}

namespace {

// Whether a feature of the function stands for one value whatever its dependencies (the
// scalar-safety walk does not follow it). Lengths are compared before bytes: most functions
// asked about match none of the five.
bool stands_for_one_value(std::string_view function) {
  using namespace std::string_view_literals;
  return function == "CONSTANT"sv || function == "VALUE"sv || function == "BIND_VALUE"sv ||
         function == "EVAL_CONST"sv || function == "EXTERNAL_WITH_BINDINGS"sv;
}

// The model's scalar-safety walk (_is_feature_scalar_safe) on the memo's lookups: the same
// visits in the same order, so the same answer and the same first failing lookup.
bool memoised_scalar_safe_walk(const std::string& feature_name,
                               datamodel::LocalFeatures& local_features) {
  std::vector<std::string> stack{feature_name};
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(name).second) continue;
    if (stands_for_one_value(function_of(name, local_features))) continue;
    const NameList dependencies = direct_dependencies_of(name, local_features);
    if (dependencies.empty()) return false;
    stack.insert(stack.end(), dependencies.begin(), dependencies.end());
  }
  return true;
}

bool is_window(const std::string& function) {
  return (function_facts(function) & kWindowFunction) != 0;
}

// What a visit says of a feature: marked, unmarked and not followed, or followed.
enum class Visit { Marked, Unmarked, Follow };

// Whether a walk up the dependencies from the start meets a feature the visit marks. The
// walk goes depth first, the last dependency first, like the plain walks it stands for, so
// it makes the same lookups in the same order; a feature whose answer a walk from another
// start left in its slot is not walked again. A walk that comes back to a feature it is
// inside of (a malformed set) gives up: nullopt, and the caller walks without the memo.
// Answers kept on the way hold: a finished feature's walk met no such loop.
template <class SlotOf, class VisitOf>
std::optional<bool> memoised_upstream_any(const std::string& start, SlotOf slot_of,
                                          VisitOf visit_of) {
  // A frame points at its feature's slot and dependency list where they are kept (the
  // memo's entries and lists), which stay where they are for the walk's length.
  struct Frame {
    std::optional<bool>* slot;
    const NameList* dependencies;
    std::size_t next;
  };
  std::vector<Frame> frames;
  // The features being walked are those of the frames, each known by its slot (one feature,
  // one entry, one slot). The first frames are compared one by one, as deep as most walks
  // go; the slots of deeper frames are also kept in `deep_open`, so that a long chain is not
  // scanned from its start at every step.
  constexpr std::size_t kScannedFrames = 16;
  std::unordered_set<const std::optional<bool>*> deep_open;
  const auto is_open = [&](const std::optional<bool>* slot) {
    const std::size_t scanned = std::min(frames.size(), kScannedFrames);
    for (std::size_t i = 0; i < scanned; ++i) {
      if (frames[i].slot == slot) return true;
    }
    return frames.size() > kScannedFrames && deep_open.contains(slot);
  };
  // Marked or unmarked when the answer is known, nullopt when a frame was pushed; a loop
  // sets `looped`.
  bool looped = false;
  auto enter = [&](const std::string& name) -> std::optional<bool> {
    std::optional<bool>& slot = slot_of(name);
    if (slot) return *slot;
    if (is_open(&slot)) {
      looped = true;
      return false;
    }
    const NameList* dependencies = nullptr;
    const Visit visit = visit_of(name, dependencies);
    if (visit != Visit::Follow) {
      slot = visit == Visit::Marked;
      return *slot;
    }
    if (frames.size() >= kScannedFrames) deep_open.insert(&slot);
    frames.push_back({&slot, dependencies, dependencies->size()});
    return std::nullopt;
  };
  std::optional<bool> answer = enter(start);
  if (answer) return answer;
  while (true) {
    if (looped) return std::nullopt;
    if (answer && *answer) {
      for (const Frame& frame : frames) *frame.slot = true;
      return true;
    }
    Frame& top = frames.back();
    if (top.next == 0) {
      *top.slot = false;
      if (frames.size() > kScannedFrames) deep_open.erase(top.slot);
      frames.pop_back();
      if (frames.empty()) return false;
      answer = false;
      continue;
    }
    const std::string& dependency = (*top.dependencies)[--top.next];
    answer = enter(dependency);
  }
}

}  // namespace

bool scalar_safe(const std::string& name, datamodel::LocalFeatures& local_features) {
  MemoEntry* entry = memo_entry(name, local_features);
  if (entry == nullptr) return _is_feature_scalar_safe(name, local_features);
  if (!entry->scalar_safe) {
    // A visit reads the entry its slot was just taken from.
    MemoEntry* visited = nullptr;
    const std::optional<bool> unsafe = memoised_upstream_any(
        name,
        [&](const std::string& n) -> std::optional<bool>& {
          visited = memo_entry(n, local_features);
          return visited->unsafe_upstream;
        },
        [&](const std::string& n, const NameList*& dependencies) {
          if (stands_for_one_value(entry_function(*visited, n, local_features)))
            return Visit::Unmarked;
          dependencies = &entry_dependencies(*visited, n, local_features);
          return dependencies->empty() ? Visit::Marked : Visit::Follow;
        });
    entry->scalar_safe = unsafe ? !*unsafe : memoised_scalar_safe_walk(name, local_features);
  }
  return *entry->scalar_safe;
}

NameLookups::NameLookups(const std::string& name, datamodel::LocalFeatures& local_features)
    : name_(name), local_features_(local_features), entry_(memo_entry(name, local_features)) {}

const std::string& NameLookups::function(std::string& scratch) {
  if (entry_ == nullptr) return function_in_place(name_, local_features_, scratch);
  return entry_function(*entry_, name_, local_features_);
}

const NameList& NameLookups::dependencies(NameList& scratch) {
  if (entry_ == nullptr) return direct_dependencies_in_place(name_, local_features_, scratch);
  return entry_dependencies(*entry_, name_, local_features_);
}

bool NameLookups::scalar_safe() {
  if (entry_ != nullptr && entry_->scalar_safe) return *entry_->scalar_safe;
  return static_analyses::scalar_safe(name_, local_features_);
}

std::optional<bool> memoised_window_function_upstream(const std::string& name,
                                                      datamodel::LocalFeatures& local_features) {
  if (memo_entry(name, local_features) == nullptr) return std::nullopt;
  // A visit reads the entry its slot was just taken from.
  MemoEntry* visited = nullptr;
  return memoised_upstream_any(
      name,
      [&](const std::string& n) -> std::optional<bool>& {
        visited = memo_entry(n, local_features);
        return visited->window_upstream;
      },
      [&](const std::string& n, const NameList*& dependencies) {
        if (is_window(entry_function(*visited, n, local_features))) return Visit::Marked;
        dependencies = &entry_dependencies(*visited, n, local_features);
        return Visit::Follow;
      });
}

std::uint8_t function_facts(std::string_view function) {
  if (active_memo == nullptr) return catalogue_function_facts(function);
  return active_memo->function_facts(function);
}

bool is_plain_aggregate(const std::string& function) {
  return (function_facts(function) & (kAggregateFunction | kWindowFunction)) == kAggregateFunction;
}

const NameList& direct_dependencies_in_place(const std::string& name,
                                             datamodel::LocalFeatures& local_features,
                                             NameList& scratch) {
  MemoEntry* entry = memo_entry(name, local_features);
  if (entry == nullptr) {
    scratch = compute_direct_dependencies(name, local_features, nullptr, false);
    return scratch;
  }
  if (!entry->dependencies) entry->dependencies = rule_dependencies(name, npos, local_features);
  return *entry->dependencies;
}

namespace {

// The memo's rule lists for the set, looked for on the first ask (null: no memo covers the
// set, or no lists serve it).
const FeatureGraph::RuleLists* memo_rule_lists(datamodel::LocalFeatures& local_features) {
  if (active_memo == nullptr || active_memo->local_features != &local_features) return nullptr;
  if (!active_memo->rule_lists_found) {
    // The base graph is built from the set the SQL driver compiles: the checks of that set
    // read the lists the graph's rules gave while the set is as it was then.
    active_memo->rule_lists_found = true;
    if (auto graph = shared::get_feature_graph_base<FeatureGraph>();
        graph != nullptr && graph->rule_lists() != nullptr &&
        graph->rule_lists()->serve(local_features)) {
      active_memo->rule_lists = graph->rule_lists();
      active_memo->graph = std::move(graph);
      active_memo->rule_lists_checked = datamodel::LocalFeatures::closure_memo_checked();
    }
  }
  return active_memo->rule_lists;
}

// kept_rule_places, with the feature's place in the set as found (npos when the set lacks the
// name, or when no lists serve the set and it was not looked for) in `place`.
const std::size_t* kept_rule_places_found(std::string_view name, std::size_t at,
                                          datamodel::LocalFeatures& local_features,
                                          std::size_t& count, std::size_t& place) {
  place = at;
  if (memo_rule_lists(local_features) == nullptr) return nullptr;
  // A place given is the feature's while it holds the name.
  const auto& features = local_features.features();
  if (place == npos || !features.holds_at(place, name)) place = features.index_of(name);
  const std::size_t* places = active_memo->rule_lists->places_of(local_features, place, count);
  if (places != nullptr && active_memo->rule_lists_checked) {
    NameList kept;
    for (std::size_t i = 0; i < count; ++i) kept.push_back(features[places[i]].first);
    if (compute_direct_dependencies_at(name, place, local_features, nullptr, false) != kept) {
      std::fprintf(stderr, "structural list kept from the base graph differs for %s\n",
                   std::string(name).c_str());
      std::abort();
    }
  }
  return places;
}

}  // namespace

const std::size_t* kept_rule_places(std::string_view name, std::size_t at,
                                    datamodel::LocalFeatures& local_features, std::size_t& count) {
  std::size_t place = npos;
  return kept_rule_places_found(name, at, local_features, count, place);
}

const FeatureGraph::RuleLists* kept_rule_lists(datamodel::LocalFeatures& local_features) {
  const FeatureGraph::RuleLists* lists = memo_rule_lists(local_features);
  return lists != nullptr && !active_memo->rule_lists_checked ? lists : nullptr;
}

NameList rule_dependencies(std::string_view name, std::size_t at,
                           datamodel::LocalFeatures& local_features) {
  std::size_t count = 0;
  std::size_t place = npos;
  if (const std::size_t* places = kept_rule_places_found(name, at, local_features, count, place)) {
    const auto& features = local_features.features();
    NameList kept;
    kept.reserve(count);
    for (std::size_t i = 0; i < count; ++i) kept.push_back(features[places[i]].first);
    return kept;
  }
  // The rules read the feature at the place found (by its name where the place holds another).
  return place != npos ? compute_direct_dependencies_at(name, place, local_features, nullptr, false)
                       : compute_direct_dependencies(name, local_features, nullptr, false);
}

bool memoised_upstream_without_loading(const NameList& names,
                                       datamodel::LocalFeatures& local_features,
                                       std::optional<NameList>& upstream, bool list_names) {
  if (active_memo == nullptr || active_memo->local_features != &local_features) return false;
  const std::uint64_t walk = ++active_memo->walks;
  // The names are read where they are kept: in the start list and in the memo's dependency
  // lists, which stay as they are while it lives. A dependency is pushed with the entry it
  // was looked up for, which stays where it is too.
  struct Pending {
    const std::string* name;
    MemoEntry* entry;
  };
  std::vector<Pending> stack;
  stack.reserve(names.size());
  for (const std::string& name : names) stack.push_back({&name, nullptr});
  NameList result;
  while (!stack.empty()) {
    const Pending current = stack.back();
    stack.pop_back();
    MemoEntry* entry =
        current.entry != nullptr ? current.entry : memo_entry(*current.name, local_features);
    if (entry->visited_in_walk == walk) continue;
    const bool held =
        entry->visited_in_walk != 0 && entry->visited_in_walk == active_memo->held_walk;
    entry->visited_in_walk = walk;
    if (!entry->dependencies)
      entry->dependencies = rule_dependencies(*current.name, npos, local_features);
    const NameList& dependencies = *entry->dependencies;
    if (!held) {
      for (const std::string& dependency : dependencies) {
        if (!local_features.contains(dependency)) {
          upstream.reset();
          return true;
        }
      }
    }
    for (const std::string& dependency : dependencies) {
      MemoEntry* dependency_entry = memo_entry(dependency, local_features);
      if (dependency_entry->visited_in_walk == walk) continue;
      if (dependency_entry->listed_in_walk != walk) {
        dependency_entry->listed_in_walk = walk;
        if (list_names) result.push_back(dependency);
      }
      stack.push_back({&dependency, dependency_entry});
    }
  }
  active_memo->held_walk = walk;
  upstream = std::move(result);
  return true;
}

NameList direct_dependencies_of(const std::string& name, datamodel::LocalFeatures& local_features) {
  NameList scratch;
  return direct_dependencies_in_place(name, local_features, scratch);
}

namespace {

// The texts of the list's inner values (Expr::get_inner_values), each read from its
// expression without the value in between: a name is the expression's own text.
std::vector<std::string> read_selected_names(const datamodel::QueryAttributes& query_attributes,
                                             const datamodel::LocalFeatures& local_features) {
  const std::vector<datamodel::ExprPtr>& items =
      query_attributes.select->get_inner_exprs(&local_features);
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const datamodel::ExprPtr& e : items) {
    if (e->is_identifier() || e->is_feature_literal() || e->is_type_literal()) {
      names.push_back(e->get_value_str());
    } else if (e->is_array() || e->is_row()) {
      names.push_back(pycompat::Value::list(e->get_inner_values(&local_features)).str());
    } else if (e->is_empty()) {
      names.push_back(pycompat::Value().str());
    } else {
      const pycompat::Value& v = e->get_value();
      names.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
    }
  }
  return names;
}

}  // namespace

const std::vector<std::string>& selected_names_in_place(
    const datamodel::QueryAttributes& query_attributes,
    const datamodel::LocalFeatures& local_features, std::vector<std::string>& scratch) {
  // Expressions do not change, and the memo's set keeps its definitions while it lives, so
  // the names read from one list hold for the memo's life.
  if (active_memo == nullptr || active_memo->local_features != &local_features ||
      query_attributes.select == nullptr) {
    scratch = read_selected_names(query_attributes, local_features);
    return scratch;
  }
  if (active_memo->select != query_attributes.select) {
    active_memo->select_names = read_selected_names(query_attributes, local_features);
    active_memo->select_entries.assign(active_memo->select_names.size(), nullptr);
    active_memo->select = query_attributes.select;
  }
  return active_memo->select_names;
}

std::vector<std::string> selected_names(const datamodel::QueryAttributes& query_attributes,
                                        const datamodel::LocalFeatures& local_features) {
  std::vector<std::string> scratch;
  return selected_names_in_place(query_attributes, local_features, scratch);
}

std::string upper_name(std::string_view name) { return pycompat::upper(name); }

}  // namespace lumora::translator::static_analyses
