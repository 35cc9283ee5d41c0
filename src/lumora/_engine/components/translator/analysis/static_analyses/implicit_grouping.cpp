#include "lumora/_engine/components/translator/analysis/static_analyses/implicit_grouping.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <unordered_set>
#include <string_view>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/presentation_grain_conflict.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::static_analyses {

using datamodel::LocalFeatures;
using datamodel::QueryAttributes;
using pycompat::Value;

namespace {

// Functions whose features produce rows.
constexpr std::array<std::string_view, 7> kRowSourceFunctions = {
    "INPUT",  "INPUT_TRANSFORM_L",     "RELATED", "EXTERNAL_COLUMNS", "INLINE_COLUMNS",
    "UNNEST", "EXTERNAL_WITH_BINDINGS"};
// Functions whose features bind rows of their own; a lookup (RELATED) is not one of them:
// it has one value for each value of its VIA key, which the walk follows.
constexpr std::array<std::string_view, 6> kRowBindingFunctions = {
    "INPUT",  "INPUT_TRANSFORM_L",     "EXTERNAL_COLUMNS", "INLINE_COLUMNS",
    "UNNEST", "EXTERNAL_WITH_BINDINGS"};
// Functions whose value is one constant for the whole query.
constexpr std::array<std::string_view, 4> kConstantFunctions = {"CONSTANT", "VALUE", "EVAL_CONST",
                                                                "BIND_VALUE"};

bool is_aggregate_or_window(const std::string& function) {
  return (function_facts(function) & (kAggregateFunction | kWindowFunction)) != 0;
}

NameSet upper_set(const std::vector<std::string>& names) {
  NameSet set;
  for (const std::string& name : names) set.insert(upper_name(name));
  return set;
}

std::vector<std::string> sorted_labels(const NameSet& names, LocalFeatures& local_features) {
  // A std::set iterates in ascending code-point order already.
  return readable_feature_names(std::vector<std::string>(names.begin(), names.end()),
                                &local_features);
}

[[noreturn]] void raise_aggregate_where_without_group_key() {
  throw shared::UserException(
      std::string(codes::AGGREGATE_WHERE_WITHOUT_GROUP_KEY),
      "Bare aggregate with row-filtering WHERE and no explicit GROUP BY does not define a "
      "single total; use FILTER (WHERE ...) on the aggregate for pre-aggregate filtering, or "
      "add an explicit GROUP BY and use presentation WHERE for post-aggregate filtering.");
}

[[noreturn]] void raise_missing_explicit_group_by(bool with_where) {
  throw shared::UserException(
      std::string(codes::AGGREGATE_MISSING_EXPLICIT_GROUP_BY),
      with_where
          ? "Aggregates with a grouping dimension must declare GROUP BY on the aggregate; use "
            "GROUP BY for grouped output, FILTER (WHERE ...) for pre-aggregate row filtering, "
            "or presentation WHERE for post-aggregate filtering after GROUP BY."
          : "Aggregates with a grouping dimension must declare GROUP BY on the aggregate; "
            "listing the key in SELECT does not define the group.");
}

[[noreturn]] void raise_implicit_grouping(const std::string& aggregate_feature_name,
                                          std::vector<std::string> implicit_keys,
                                          LocalFeatures& local_features) {
  const std::string defining_feature_label = feature_label(aggregate_feature_name, &local_features);
  std::sort(implicit_keys.begin(), implicit_keys.end());
  const std::vector<std::string> implicit_labels =
      readable_feature_names(implicit_keys, &local_features);
  const shared::TemplateCompiled message(
      "Bare aggregates mixed with non-aggregate features in SELECT are implicitly grouped by "
      "{{ implicit_labels | join(', ') }}; {{ defining_feature_label }} has no explicit GROUP "
      "BY, so it returns each row's own value instead of a true aggregate. For a global "
      "aggregate broadcast to every row, use OVER () on the aggregate.");
  throw shared::UserException(
      std::string(codes::IMPLICIT_GROUPING),
      message.render({{"implicit_labels", text_values(implicit_labels)},
                      {"defining_feature_label", Value(defining_feature_label)}}));
}

bool name_in_functions(std::string_view function, const auto& table) {
  return std::find(table.begin(), table.end(), function) != table.end();
}

// Hands the feature name of each GROUP BY key (as spelled) to `key` until it returns false.
template <class Key>
void for_each_group_by_key(const std::string& feature_name, LocalFeatures& local_features,
                           Key key) {
  const datamodel::ExprPtr& group_by = param_of(feature_name, "group_by", local_features);
  if (!group_by->is_array()) return;
  for (const datamodel::ExprPtr& element : group_by->get_inner_exprs(&local_features)) {
    if (const auto name = element->get_value_feature_name()) {
      if (!key(*name)) return;
    }
  }
}

// Whether the feature declares a GROUP BY key: the first key ends the reading.
bool has_group_by_key(const std::string& feature_name, LocalFeatures& local_features) {
  bool found = false;
  for_each_group_by_key(feature_name, local_features, [&](const std::string&) {
    found = true;
    return false;
  });
  return found;
}

}  // namespace

namespace {

// A feature the held-in-set walk is to visit: its name and its place in the set. A feature
// met in a list the base graph's build kept is read at its place (`by_place`): loads only add
// features to the set, so its place holds it while the walk runs.
struct HeldWalkStart {
  std::string_view name;
  std::size_t place;
  bool by_place = false;
};

// The walk of upstream_held_in_set from starts whose places are known (every start is a
// feature of the set). Features are marked by their place in the set; the lists are kept
// only while the walk reads them (a list's names stay where they are when the list is moved
// into `lists`). A list the base graph's build kept (kept_rule_places) is read as the places
// of its names, all in the set. Flattened: the walk visits every feature of a plain
// selection, and its moves and releases of the lists cost less inline than called, whatever
// else this file holds.
[[gnu::flatten]] bool held_in_set_from(std::vector<HeldWalkStart> stack,
                                       LocalFeatures& local_features) {
  const datamodel::OrderedMap<datamodel::FeaturePtr>& features = local_features.features();
  std::vector<char> visited(features.size(), 0);
  // One list per feature of the set at most, unless a rule loads more.
  std::vector<NameList> lists;
  lists.reserve(features.size());
  std::vector<std::size_t> places;
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  // The dependency found last and its place; the name is read in its list, which stays
  // where it is once kept in `lists`.
  std::string_view last_dependency;
  std::size_t last_place = npos;
  // A feature met in a kept list is read at its place straight from the lists, without the
  // lookups of kept_rule_places that find its place by its name.
  const FeatureGraph::RuleLists* lists_kept = kept_rule_lists(local_features);
  while (!stack.empty()) {
    const HeldWalkStart current = stack.back();
    stack.pop_back();
    if (visited[current.place] != 0) continue;
    visited[current.place] = 1;
    const std::string_view name =
        current.by_place ? std::string_view(features[current.place].first) : current.name;
    std::size_t count = 0;
    if (const std::size_t* kept =
            current.by_place && lists_kept != nullptr
                ? lists_kept->places_of(local_features, current.place, count)
                : kept_rule_places(name, current.place, local_features, count)) {
      for (std::size_t i = 0; i < count; ++i) {
        if (visited[kept[i]] == 0) stack.push_back({{}, kept[i], true});
      }
      continue;
    }
    // The feature is read at its place (found again by name where the place no longer
    // holds it).
    NameList dependencies =
        compute_direct_dependencies_at(name, current.place, local_features, nullptr, false);
    // A rule may load features into the set: their places are marked too.
    if (visited.size() < features.size()) visited.resize(features.size(), 0);
    places.clear();
    for (const std::string& dependency : dependencies) {
      // A name met just before keeps its place: loads only add features to the set.
      if (last_place != npos && pycompat::same_text(last_dependency, dependency)) {
        places.push_back(last_place);
        continue;
      }
      const std::size_t place = features.index_of(dependency);
      if (place == npos) return false;
      places.push_back(place);
      last_dependency = dependency;
      last_place = place;
    }
    for (std::size_t i = 0; i < dependencies.size(); ++i) {
      if (visited[places[i]] == 0) stack.push_back({dependencies[i], places[i]});
    }
    lists.push_back(std::move(dependencies));
  }
  return true;
}

}  // namespace

bool upstream_held_in_set(const NameList& starts, LocalFeatures& local_features) {
  const datamodel::OrderedMap<datamodel::FeaturePtr>& features = local_features.features();
  std::vector<HeldWalkStart> stack;
  stack.reserve(starts.size());
  for (const std::string& name : starts) stack.push_back({name, features.index_of(name)});
  return held_in_set_from(std::move(stack), local_features);
}

namespace {

// What the presentation rules read, as far as one pass over the set and one walk tell.
struct PresentationReads {
  // The set holds the SELECT, WHERE and ORDER BY features and everything upstream of them,
  // so that no lookup of the rules brings a feature in from the registry or fails: the
  // rules' lookups then only read the set, and which of them run, and in which order,
  // changes nothing but the work done.
  bool held = false;
  // The set holds an aggregate.
  bool aggregate = false;
};

// Whether the set holds the SELECT, WHERE and ORDER BY features and everything upstream of
// them, as presentation_reads finds it without an aggregate in the set, when every SELECT
// item is a name (an identifier with a text value, which is the name the SELECT list reads
// as): its text is read in place, not copied. Nothing for another SELECT list.
std::optional<bool> plain_selection_held(const QueryAttributes& query_attributes,
                                         LocalFeatures& local_features) {
  if (query_attributes.select == nullptr) return std::nullopt;
  const std::vector<datamodel::ExprPtr>& items =
      query_attributes.select->get_inner_exprs(&local_features);
  for (const datamodel::ExprPtr& e : items) {
    if (!e->is_identifier() || e->is_feature_literal() || e->is_type_literal() ||
        !e->get_value().is_str())
      return std::nullopt;
  }
  // The clauses' names, all read before any is pointed at.
  std::vector<datamodel::FeatureName> clause_names;
  for (const datamodel::ExprPtr* clause : {&query_attributes.where, &query_attributes.order_by}) {
    if ((*clause)->is_empty()) continue;
    for (std::string& name : datamodel::expr_to_feature_names(*clause))
      clause_names.push_back(std::move(name));
  }
  const datamodel::OrderedMap<datamodel::FeaturePtr>& features = local_features.features();
  std::vector<HeldWalkStart> starts;
  starts.reserve(items.size() + clause_names.size());
  // The SELECT list mostly names features in the set's order: the feature after the last one
  // found is compared before a lookup.
  std::size_t next = 0;
  const auto start = [&](std::string_view name) {
    const std::size_t place = name.empty() ? datamodel::OrderedMap<datamodel::FeaturePtr>::npos
                                           : features.index_in_order(name, next);
    if (place == datamodel::OrderedMap<datamodel::FeaturePtr>::npos) return false;
    // Found in the set as the walk starts: the place holds the feature while it runs.
    starts.push_back({name, place, true});
    return true;
  };
  for (const datamodel::ExprPtr& e : items) {
    if (!start(e->get_value().as_str())) return false;
  }
  for (const std::string& name : clause_names) {
    if (!start(name)) return false;
  }
  return starts.empty() || held_in_set_from(std::move(starts), local_features);
}

PresentationReads presentation_reads(const QueryAttributes& query_attributes,
                                     LocalFeatures& local_features) {
  PresentationReads reads;
  // Features of one function mostly come one after another: a function the one before had
  // is no aggregate either (the scan ends at the first aggregate), and is not asked again.
  std::string_view previous;
  for (const LocalFeatures::Entry& entry : local_features.iter_all()) {
    const std::string& function = entry.second->function;
    if (previous.data() != nullptr && pycompat::same_text(previous, function)) continue;
    if (is_plain_aggregate(function)) {
      reads.aggregate = true;
      break;
    }
    previous = function;
  }
  // Without an aggregate in the set, the rules run only when the walk fails: a SELECT list
  // of plain names is walked from the texts it holds, the features found by place once.
  if (!reads.aggregate) {
    if (const std::optional<bool> held = plain_selection_held(query_attributes, local_features)) {
      reads.held = *held;
      return reads;
    }
  }
  std::vector<std::string> scratch;
  const NameList& selected = selected_names_in_place(query_attributes, local_features, scratch);
  // The SELECT names are read where they are kept; a WHERE or ORDER BY clause adds its names
  // to a copy of them.
  NameList with_clauses;
  const NameList* listed = &selected;
  for (const datamodel::ExprPtr* clause : {&query_attributes.where, &query_attributes.order_by}) {
    if ((*clause)->is_empty()) continue;
    if (listed == &selected) {
      with_clauses = selected;
      listed = &with_clauses;
    }
    for (std::string& name : datamodel::expr_to_feature_names(*clause))
      with_clauses.push_back(std::move(name));
  }
  const NameList& starts = *listed;
  for (const std::string& name : starts) {
    if (name.empty() || !local_features.contains(name)) return reads;
  }
  // Without an aggregate in the set, the rules run only when the walk fails; else they read
  // the memo's lists the walk leaves.
  if (!reads.aggregate) {
    reads.held = starts.empty() || upstream_held_in_set(starts, local_features);
    return reads;
  }
  std::optional<NameList> upstream;
  reads.held = starts.empty() ||
               (memoised_upstream_without_loading(starts, local_features, upstream, false) &&
                upstream.has_value());
  return reads;
}

// The places of the selected names that directly wrap an aggregate, asked in SELECT order.
std::vector<std::size_t> wrapping_places(const std::vector<std::string>& selected,
                                         LocalFeatures& local_features) {
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (_directly_wraps_aggregate(selected[i], local_features)) places.push_back(i);
  }
  return places;
}

NameSet upper_names_at(const std::vector<std::string>& selected,
                       const std::vector<std::size_t>& places) {
  NameSet names;
  for (const std::size_t place : places) names.insert(upper_name(selected[place]));
  return names;
}

// Whether upper_name(a) == upper_name(b): two ASCII names compare in place.
bool same_upper_name(const std::string& a, const std::string& b) {
  if (pycompat::isascii(a) && pycompat::isascii(b)) return pycompat::same_ascii_upper(a, b);
  return upper_name(a) == upper_name(b);
}

// The SELECT aggregate rules. With `lists_when_needed` (the set holds all they read), the
// non-aggregate SELECT names and the row-level reading of WHERE are worked out only once an
// aggregate without GROUP BY needs them; as a rule every aggregate declares its grouping.
void validate_presentation_aggregates(LocalFeatures& local_features,
                                      const QueryAttributes& query_attributes, bool in_transform_u,
                                      bool lists_when_needed) {
  // Read in place: the lookups below read no other SELECT list.
  std::vector<std::string> names_scratch;
  const std::vector<std::string>& selected =
      selected_names_in_place(query_attributes, local_features, names_scratch);
  const std::vector<std::size_t> wrapping = wrapping_places(selected, local_features);
  if (wrapping.empty()) return;
  // The names of _select_aggregate_names, made when a list needs them, or when there are too
  // many to compare one by one.
  std::optional<NameSet> select_aggregates;
  const auto aggregate_names = [&]() -> const NameSet& {
    if (!select_aggregates) select_aggregates = upper_names_at(selected, wrapping);
    return *select_aggregates;
  };
  constexpr std::size_t kComparedOneByOne = 8;
  // A name is one of the SELECT aggregates when it wraps one, or is spelt as one but for case.
  std::size_t next_wrapping = 0;
  const auto is_select_aggregate = [&](std::size_t i) {
    if (next_wrapping < wrapping.size() && wrapping[next_wrapping] == i) {
      ++next_wrapping;
      return true;
    }
    if (wrapping.size() > kComparedOneByOne)
      return aggregate_names().contains(upper_name(selected[i]));
    return std::any_of(wrapping.begin(), wrapping.end(), [&](std::size_t place) {
      return same_upper_name(selected[i], selected[place]);
    });
  };
  std::optional<std::vector<std::string>> non_aggregate;
  bool row_level_where = false;
  const auto read_lists = [&] {
    if (non_aggregate) return;
    // The aggregates are handed on: the names they come from are the same.
    non_aggregate = _presentation_non_aggregate_select_names(query_attributes, local_features,
                                                             in_transform_u, aggregate_names());
    row_level_where = _where_references_row_level(query_attributes, local_features);
  };
  if (!lists_when_needed) read_lists();
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (!is_select_aggregate(i)) continue;
    const std::string& name = selected[i];
    const std::string aggregate = _resolve_select_aggregate_feature(name, local_features);
    if (has_group_by_key(aggregate, local_features)) continue;
    read_lists();
    if (non_aggregate->empty() && row_level_where) raise_aggregate_where_without_group_key();
    if (_non_aggregate_overlaps_aggregate_measure(*non_aggregate, aggregate, local_features))
      raise_implicit_grouping(aggregate, *non_aggregate, local_features);
    if (!non_aggregate->empty()) raise_missing_explicit_group_by(row_level_where);
  }
}

// Names compared but for case, one by one (a SELECT list and a GROUP BY are short): ASCII
// names in place, others by their upper case.
class NamesButForCase {
 public:
  // The names are read where they are kept, for the life of this reading of them.
  explicit NamesButForCase(const std::vector<std::string>& names)
      : names_(names), ascii_(std::all_of(names.begin(), names.end(), [](const std::string& n) {
          return pycompat::isascii(n);
        })) {}
  bool holds(const std::string& name, bool name_ascii) const {
    if (ascii_ && name_ascii) {
      return std::any_of(names_.begin(), names_.end(), [&](const std::string& other) {
        return pycompat::same_ascii_upper(other, name);
      });
    }
    const std::string upper = upper_name(name);
    return std::any_of(names_.begin(), names_.end(),
                       [&](const std::string& other) { return upper_name(other) == upper; });
  }
  // Whether both name the same names.
  bool same_as(const NamesButForCase& other) const {
    const auto within = [](const NamesButForCase& x, const NamesButForCase& y) {
      return std::all_of(x.names_.begin(), x.names_.end(), [&](const std::string& name) {
        return y.holds(name, pycompat::isascii(name));
      });
    };
    return names_ == other.names_ || (within(*this, other) && within(other, *this));
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  const std::vector<std::string>& names_;
  bool ascii_;
};

// The named feature of the WHERE clause through which rows finer than `keys` reach it: the
// first row binding met on a dependency path from a WHERE reference before a GROUP BY key of
// `keys`, a selected feature, an aggregate, a window function or a constant, named by the
// first named feature on its path. Nothing when every path ends at one of those (or at a
// feature without dependencies that binds no rows): the condition then has one value in
// each group of `keys`. A key written as a formula is a feature of its own, apart from the
// same formula written in the WHERE: a compiler-made feature whose formula reads as a
// compiler-made key's is that key.
std::optional<std::string> where_read_finer_than(const std::vector<datamodel::FeatureName>& roots,
                                                 const NamesButForCase& keys,
                                                 const NamesButForCase& selected,
                                                 LocalFeatures& local_features) {
  std::vector<std::string> unnamed_keys;
  for (const std::string& key : keys.names()) {
    if (is_unnamed_feature_name(key)) unnamed_keys.push_back(key);
  }
  const std::vector<std::string> unnamed_key_formulas =
      unnamed_keys.empty() ? std::vector<std::string>()
                           : readable_feature_names(unnamed_keys, &local_features);
  // Each name travels with the first named feature on its path from the WHERE reference
  // (null while there is none). The names are read where they are kept: the roots, the
  // memo's dependency lists, or without a memo lists kept here for the walk's length.
  struct Visit {
    const std::string* name;
    const std::string* label;
  };
  std::vector<Visit> stack;
  stack.reserve(roots.size());
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({&*it, nullptr});
  MetNames met;
  std::list<NameList> kept;
  NameList scratch;
  std::string function_scratch;
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    const std::string& current = *visit.name;
    if (!met.first_visit(current)) continue;
    const bool ascii = pycompat::isascii(current);
    if (keys.holds(current, ascii) || selected.holds(current, ascii)) continue;
    NameLookups lookups(current, local_features);
    const std::string& function = lookups.function(function_scratch);
    const std::uint8_t facts = function_facts(function);
    if ((facts & (kAggregateFunction | kWindowFunction)) != 0 ||
        name_in_functions(function, kConstantFunctions))
      continue;
    const bool unnamed = is_unnamed_feature_name(current);
    if (unnamed && !unnamed_key_formulas.empty()) {
      const std::string formula = readable_feature_names({current}, &local_features).front();
      if (std::find(unnamed_key_formulas.begin(), unnamed_key_formulas.end(), formula) !=
          unnamed_key_formulas.end())
        continue;
    }
    const std::string* label = visit.label == nullptr && !unnamed ? &current : visit.label;
    if ((facts & kBindingFunction) != 0 || name_in_functions(function, kRowBindingFunctions))
      return label == nullptr ? current : *label;
    const NameList* dependencies = &lookups.dependencies(scratch);
    if (dependencies == &scratch) dependencies = &kept.emplace_back(std::move(scratch));
    for (auto it = dependencies->rbegin(); it != dependencies->rend(); ++it)
      stack.push_back({&*it, label});
  }
  return std::nullopt;
}

[[noreturn]] void raise_where_finer_than_group_by(const std::string& aggregate_feature_name,
                                                  const std::string& where_feature_name,
                                                  LocalFeatures& local_features) {
  const shared::TemplateCompiled message(
      "Presentation WHERE filters aggregates after GROUP BY; {{ aggregate_label }} groups by "
      "{{ keys_display }}, but the WHERE reads {{ where_label }}, which the GROUP BY does not "
      "fix, so add {{ where_label }} to its GROUP BY to filter at that grain, or use FILTER "
      "(WHERE ...) on the aggregate to filter its rows before aggregation.");
  const NameSet keys = _group_by_keys(aggregate_feature_name, local_features);
  throw shared::UserException(
      std::string(codes::AGGREGATE_WHERE_NOT_IN_GROUP_BY),
      message.render(
          {{"aggregate_label", Value(feature_label(aggregate_feature_name, &local_features))},
           {"keys_display", Value(comma_joined(sorted_labels(keys, local_features)))},
           {"where_label",
            Value(readable_feature_names({where_feature_name}, &local_features).front())}}));
}

// A presentation WHERE filters the grouped rows, so each condition it reads must have one
// value in each group of every selected aggregate: one that reads rows finer than an
// aggregate's GROUP BY (a bound input that is neither a key nor selected, for instance)
// would otherwise make the aggregate group by it as well, and its totals would be those of
// the finer groups. Aggregates without GROUP BY are the SELECT rules' to judge.
void validate_where_within_group_by(LocalFeatures& local_features,
                                    const QueryAttributes& query_attributes) {
  if (query_attributes.where->is_empty()) return;
  std::vector<std::string> names_scratch;
  const std::vector<std::string>& selected =
      selected_names_in_place(query_attributes, local_features, names_scratch);
  if (std::none_of(selected.begin(), selected.end(), [&](const std::string& name) {
        return _directly_wraps_aggregate(name, local_features);
      }))
    return;
  const std::vector<datamodel::FeatureName> roots =
      datamodel::expr_to_feature_names(query_attributes.where);
  const NamesButForCase selected_names(selected);
  // A WHERE that reads no row binding but through selected features, aggregates and
  // constants fits every GROUP BY: its keys are not read.
  const std::vector<std::string> no_keys;
  if (!where_read_finer_than(roots, NamesButForCase(no_keys), selected_names, local_features))
    return;
  // The aggregates with a GROUP BY, in SELECT order, and their keys as spelled; one walk for
  // each set of keys.
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  for (const std::string& name : selected) {
    if (!_directly_wraps_aggregate(name, local_features)) continue;
    std::string aggregate = _resolve_select_aggregate_feature(name, local_features);
    std::vector<std::string> keys;
    for_each_group_by_key(aggregate, local_features, [&](const std::string& key) {
      keys.push_back(key);
      return true;
    });
    if (keys.empty()) continue;
    if (std::none_of(grouped.begin(), grouped.end(), [&](const auto& entry) {
          return NamesButForCase(entry.second).same_as(NamesButForCase(keys));
        }))
      grouped.emplace_back(std::move(aggregate), std::move(keys));
  }
  for (const auto& [aggregate, keys] : grouped) {
    if (const std::optional<std::string> read =
            where_read_finer_than(roots, NamesButForCase(keys), selected_names, local_features))
      raise_where_finer_than_group_by(aggregate, *read, local_features);
  }
}

}  // namespace

// --- entry and SELECT rules ----------------------------------------------------------------

void validate_aggregate_grain(
    LocalFeatures& local_features, const QueryAttributes& query_attributes, bool in_transform_u,
    const std::optional<std::vector<std::string>>& user_select_feature_names) {
  const GrainLookupMemo memo(local_features);
  const PresentationReads reads = presentation_reads(query_attributes, local_features);
  // Every rule of the SELECT aggregates and of the presentation grain starts from an
  // aggregate (a SELECT feature that is or wraps one, a grain an aggregate defines): a
  // selection that reads none (most plain selections) has no grain to check.
  if (reads.aggregate || !reads.held) {
    validate_presentation_aggregates(local_features, query_attributes, in_transform_u, reads.held);
    validate_presentation_grain(local_features, query_attributes, in_transform_u,
                                user_select_feature_names);
    if (!in_transform_u) validate_where_within_group_by(local_features, query_attributes);
  }
  if (in_transform_u) _validate_transform_mixed_group_keys(local_features, query_attributes);
}

void _validate_presentation_aggregates(LocalFeatures& local_features,
                                       const QueryAttributes& query_attributes,
                                       bool in_transform_u) {
  validate_presentation_aggregates(local_features, query_attributes, in_transform_u, false);
}

NameSet _select_aggregate_names(const QueryAttributes& query_attributes,
                                LocalFeatures& local_features) {
  // Read in place: the classification below reads no other SELECT list.
  std::vector<std::string> scratch;
  const std::vector<std::string>& selected =
      selected_names_in_place(query_attributes, local_features, scratch);
  return upper_names_at(selected, wrapping_places(selected, local_features));
}

std::vector<std::string> _presentation_non_aggregate_select_names(
    const QueryAttributes& query_attributes, LocalFeatures& local_features, bool in_transform_u,
    const NameSet& select_aggregates) {
  std::vector<std::string> names;
  // Read in place: the lookups below read no other SELECT list.
  std::vector<std::string> names_scratch;
  for (const std::string& name :
       selected_names_in_place(query_attributes, local_features, names_scratch)) {
    const std::string function = function_of(name, local_features);
    if (name_in_functions(function, kConstantFunctions)) continue;
    if (is_aggregate_or_window(function)) continue;
    if (_directly_wraps_aggregate(name, local_features)) continue;
    if (in_transform_u && function == "INPUT") continue;
    if (_is_aggregate_derived_expression(name, local_features)) continue;
    if (_depends_only_on_select_aggregates(name, select_aggregates, local_features)) continue;
    names.push_back(upper_name(name));
  }
  return names;
}

// --- classification ------------------------------------------------------------------------

bool _directly_wraps_aggregate(const std::string& feature_name, LocalFeatures& local_features) {
  // The memo's slot stays where it is while the lookups below add entries; a lookup that
  // throws leaves it unset.
  std::optional<bool>* slot = GrainLookupMemo::wraps_aggregate_slot(feature_name, local_features);
  if (slot != nullptr && *slot) return **slot;
  // A plain aggregate stands for itself; else it wraps one when the aggregate it stands
  // for is another feature. The feature's own function is looked up first either way.
  std::string scratch;
  const bool wraps =
      is_plain_aggregate(function_in_place(feature_name, local_features, scratch)) ||
      _resolve_select_aggregate_feature(feature_name, local_features) != feature_name;
  if (slot != nullptr) *slot = wraps;
  return wraps;
}

namespace {

std::string resolve_select_aggregate_feature(const std::string& select_feature_name,
                                             LocalFeatures& local_features) {
  // The memo's function texts and list are read in place, not copied.
  std::string function;
  if (is_plain_aggregate(function_in_place(select_feature_name, local_features, function)))
    return select_feature_name;
  NameList scratch;
  for (const std::string& dependency :
       direct_dependencies_in_place(select_feature_name, local_features, scratch)) {
    if (is_plain_aggregate(function_in_place(dependency, local_features, function)))
      return dependency;
  }
  return select_feature_name;
}

}  // namespace

std::string _resolve_select_aggregate_feature(const std::string& select_feature_name,
                                              LocalFeatures& local_features) {
  std::optional<std::string>* slot =
      GrainLookupMemo::select_aggregate_slot(select_feature_name, local_features);
  if (slot == nullptr) return resolve_select_aggregate_feature(select_feature_name, local_features);
  if (!*slot) *slot = resolve_select_aggregate_feature(select_feature_name, local_features);
  return **slot;
}

NameSet _aggregate_direct_input_names(const std::string& aggregate_feature_name,
                                      LocalFeatures& local_features) {
  const NameSet keys = _group_by_keys(aggregate_feature_name, local_features);
  NameSet inputs;
  for (const std::string& dependency :
       direct_dependencies_of(aggregate_feature_name, local_features)) {
    const std::string key = upper_name(dependency);
    if (keys.contains(key)) continue;
    const std::string function = function_of(dependency, local_features);
    if (name_in_functions(function, kConstantFunctions)) continue;
    if (is_aggregate_or_window(function)) continue;
    inputs.insert(key);
  }
  return inputs;
}

bool _non_aggregate_overlaps_aggregate_measure(const std::vector<std::string>& non_aggregate_select,
                                               const std::string& aggregate_feature_name,
                                               LocalFeatures& local_features) {
  if (non_aggregate_select.size() > 1) return true;
  const NameSet inputs = _aggregate_direct_input_names(aggregate_feature_name, local_features);
  for (const std::string& name : non_aggregate_select) {
    if (inputs.contains(upper_name(name))) return true;
    for (const std::string& dependency : direct_dependencies_of(name, local_features)) {
      if (inputs.contains(upper_name(dependency))) return true;
    }
  }
  return false;
}

bool _is_aggregate_derived_expression(const std::string& feature_name,
                                      LocalFeatures& local_features, std::set<std::string>* stack) {
  std::set<std::string> own;
  std::set<std::string>& visited = stack != nullptr ? *stack : own;
  // An explicit stack of pending names: a false answer anywhere ends the whole walk, so
  // the order of visits only has to match the recursive form's (dependencies in order).
  std::vector<std::string> pending{feature_name};
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(name).second) continue;
    const std::string function = function_of(name, local_features);
    if (is_aggregate_or_window(function)) continue;
    if (name_in_functions(function, kConstantFunctions)) continue;
    if (name_in_functions(function, kRowSourceFunctions) || model::is_binding_function(function))
      return false;
    const NameList dependencies = direct_dependencies_of(name, local_features);
    if (dependencies.empty()) return false;
    pending.insert(pending.end(), dependencies.rbegin(), dependencies.rend());
  }
  return true;
}

bool _depends_only_on_select_aggregates(const std::string& feature_name,
                                        const NameSet& select_aggregate_names,
                                        LocalFeatures& local_features) {
  if (select_aggregate_names.empty()) return false;
  std::set<std::string> visited;
  std::vector<std::string> stack{feature_name};
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(name).second) continue;
    if (select_aggregate_names.contains(upper_name(name))) continue;
    const std::string function = function_of(name, local_features);
    if (is_plain_aggregate(function)) return false;
    if (name_in_functions(function, kRowSourceFunctions)) return false;
    const NameList dependencies = direct_dependencies_of(name, local_features);
    if (dependencies.empty()) return false;
    stack.insert(stack.end(), dependencies.begin(), dependencies.end());
  }
  return true;
}

std::vector<std::string> _non_aggregate_select_names(const QueryAttributes& query_attributes,
                                                     LocalFeatures& local_features) {
  const NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  std::vector<std::string> names;
  // Read in place: the lookups below read no other SELECT list.
  std::vector<std::string> names_scratch;
  for (const std::string& name :
       selected_names_in_place(query_attributes, local_features, names_scratch)) {
    if (is_aggregate_or_window(function_of(name, local_features))) continue;
    if (_directly_wraps_aggregate(name, local_features)) continue;
    if (scalar_safe(name, local_features)) continue;
    if (_is_aggregate_derived_expression(name, local_features)) continue;
    if (_depends_only_on_select_aggregates(name, select_aggregates, local_features)) continue;
    names.push_back(upper_name(name));
  }
  return names;
}

// --- WHERE and TRANSFORM -------------------------------------------------------------------

bool _where_references_row_level(const QueryAttributes& query_attributes,
                                 LocalFeatures& local_features) {
  if (query_attributes.where->is_empty()) return false;
  const NameSet select_names = upper_set(selected_names(query_attributes, local_features));
  for (const std::string& name : datamodel::expr_to_feature_names(query_attributes.where)) {
    if (select_names.contains(upper_name(name))) continue;
    if (is_aggregate_or_window(function_of(name, local_features))) continue;
    if (scalar_safe(name, local_features)) continue;
    return true;
  }
  return false;
}

NameSet _where_row_keys(const QueryAttributes& query_attributes, LocalFeatures& local_features) {
  if (query_attributes.where->is_empty()) return {};
  const std::vector<datamodel::FeatureName> roots =
      datamodel::expr_to_feature_names(query_attributes.where);
  if (roots.empty()) return {};
  const NameSet select_names = upper_set(selected_names(query_attributes, local_features));
  NameSet candidates;
  for (const std::string& name : roots) {
    if (select_names.contains(upper_name(name))) continue;
    if (registry::is_aggregate_function(function_of(name, local_features))) continue;
    const NameList upstream = get_upstream_dependencies({name}, local_features, nullptr, false);
    const bool over_aggregate = std::any_of(upstream.begin(), upstream.end(), [&](const auto& up) {
      return local_features.contains(up) &&
             registry::is_aggregate_function(function_of(up, local_features));
    });
    if (over_aggregate) continue;
    candidates.insert(name);
    candidates.insert(upstream.begin(), upstream.end());
  }
  return candidates;
}

NameSet _group_by_keys(const std::string& feature_name, LocalFeatures& local_features) {
  NameSet keys;
  for_each_group_by_key(feature_name, local_features, [&](const std::string& key) {
    keys.insert(upper_name(key));
    return true;
  });
  return keys;
}

// The keys to write in GROUP BY, as the user wrote them: a named key by its name; a key the
// compiler named (the WHERE's condition, a computed GROUP BY key) drops out when it reads a
// named key of the list, which already names what it is computed from, and is otherwise
// given by its formula.
std::vector<std::string> keys_to_group_by(const NameSet& keys, LocalFeatures& local_features) {
  NameSet named;
  for (const std::string& key : keys)
    if (!is_unnamed_feature_name(key)) named.insert(upper_name(key));
  std::vector<std::string> out;
  for (const std::string& key : keys) {
    if (!is_unnamed_feature_name(key)) {
      out.push_back(pycompat::lower(key));
      continue;
    }
    const NameList upstream = get_upstream_dependencies({key}, local_features, nullptr, false);
    if (std::none_of(upstream.begin(), upstream.end(),
                     [&](const std::string& up) { return named.contains(upper_name(up)); }))
      out.push_back(readable_feature_names({key}, &local_features).front());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void _validate_transform_mixed_group_keys(LocalFeatures& local_features,
                                          const QueryAttributes& query_attributes) {
  const NameSet select_aggregates = _select_aggregate_names(query_attributes, local_features);
  if (select_aggregates.empty()) return;
  const NameSet where_keys = _where_row_keys(query_attributes, local_features);
  // Select order decides nothing below but the map's content; one entry per name.
  std::vector<std::pair<std::string, NameSet>> aggregate_group_bys;
  // Read in place: the lookups below read no other SELECT list.
  std::vector<std::string> names_scratch;
  for (const std::string& name :
       selected_names_in_place(query_attributes, local_features, names_scratch)) {
    if (!select_aggregates.contains(upper_name(name))) continue;
    const std::string aggregate = _resolve_select_aggregate_feature(name, local_features);
    NameSet keys = _group_by_keys(aggregate, local_features);
    const auto same = std::find_if(aggregate_group_bys.begin(), aggregate_group_bys.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    if (same != aggregate_group_bys.end()) {
      same->second = std::move(keys);
    } else {
      aggregate_group_bys.emplace_back(name, std::move(keys));
    }
  }
  if (aggregate_group_bys.empty()) return;
  NameSet all_group_keys = where_keys;
  NameSet grouped;
  for (const auto& entry : aggregate_group_bys) {
    all_group_keys.insert(entry.second.begin(), entry.second.end());
    grouped.insert(entry.second.begin(), entry.second.end());
  }
  if (all_group_keys.size() <= 1) return;
  if (std::all_of(aggregate_group_bys.begin(), aggregate_group_bys.end(),
                  [&](const auto& entry) { return entry.second == all_group_keys; })) {
    return;
  }
  std::string keys_display;
  for (const std::string& label : sorted_labels(all_group_keys, local_features)) {
    if (!keys_display.empty()) keys_display += ", ";
    keys_display += label;
  }
  NameSet where_only_keys;
  for (const std::string& key : where_keys) {
    if (!grouped.contains(key)) where_only_keys.insert(key);
  }
  if (!where_only_keys.empty()) {
    const std::vector<std::string> key_names = keys_to_group_by(all_group_keys, local_features);
    const shared::TemplateCompiled message(
        "TRANSFORM() inner queries aggregations must explicitly list all GROUP BY keys; this "
        "TRANSFORM groups by {{ keys_display }} and uses {{ where_key_labels | join(', ') }} as a "
        "post-aggregate filter, so you must group by {{ key_names | join(' and ') }} explicitly. "
        "If the filter is pre-aggregate, use FILTER (WHERE ...) instead.");
    throw shared::UserException(
        std::string(codes::TRANSFORM_GROUP_BY_KEYS_NOT_EXPLICIT),
        message.render(
            {{"keys_display", Value(keys_display)},
             {"where_key_labels", text_values(sorted_labels(where_only_keys, local_features))},
             {"key_names", text_values(key_names)}}));
  }
  const shared::TemplateCompiled message(
      "One TRANSFORM() emits a single row grain; this TRANSFORM mixes aggregates grouped by "
      "{{ keys_display }}, which are incompatible grains. Split them into separate TRANSFORM() "
      "calls (one per grain), or rewrite so every aggregate uses the same GROUP BY keys.");
  throw shared::UserException(std::string(codes::TRANSFORM_GRAIN_CONFLICT),
                              message.render({{"keys_display", Value(keys_display)}}));
}

}  // namespace lumora::translator::static_analyses
