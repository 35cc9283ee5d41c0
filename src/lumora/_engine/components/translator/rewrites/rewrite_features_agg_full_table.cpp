// Aggregates that share one grouping are computed together: one AGGREGATE feature per
// grouping holds copies of them, and each keeps its name as an EXTRACT of its field.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/model/function_availability.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_copy.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {

using datamodel::ExprPtr;
using datamodel::FeatureName;
using datamodel::LocalFeatures;

namespace {

void add_once(std::vector<FeatureName>& names, const FeatureName& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The grouping's names in code-point order, joined by ", ": the text the grouping's
// reference hashes.
std::string group_by_text(const ExprPtr& group_by, const LocalFeatures& lf) {
  std::vector<std::string> names;
  for (const ExprPtr& item : group_by->get_inner_exprs(&lf)) {
    const pycompat::Value& v = item->get_value();
    names.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
  }
  // Byte order of UTF-8 text is code-point order.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  return joined;
}

// The members of a grouping that one stage can compute together over one input. A member
// that reads another member, through the features between them, is computed after it, so
// it stays apart: merged, the AGGREGATE would read itself. A member that reads no feature
// (a COUNT(*)) counts the rows of the stage's input, so a member that reads an aggregate,
// whose stage gives one row per group of it and not the query's rows, stays apart from it.
std::vector<FeatureName> members_computed_together_by_rules(const std::vector<FeatureName>& members,
                                                            LocalFeatures& lf) {
  // One walk from every member answers for most groupings: no member is upstream of another
  // and, when a member reads no feature, nothing upstream is an aggregate.
  bool any_reads_nothing = false;
  for (const FeatureName& member : members) {
    if (compute_direct_dependencies(member, lf, nullptr, false).empty()) {
      any_reads_nothing = true;
      break;
    }
  }
  std::vector<FeatureName> upstream = get_upstream_dependencies(members, lf, nullptr, false);
  const auto lists_member = [&](const std::vector<FeatureName>& names) {
    return std::any_of(names.begin(), names.end(), [&](const FeatureName& name) {
      return std::find(members.begin(), members.end(), name) != members.end();
    });
  };
  bool reads_member = lists_member(upstream);
  if (!reads_member) {
    // The walk lists a member only where a feature walked before the member reads it: a member
    // walked from its own start before the member that reads it is missed. The walk from the
    // members in the other order walks every reader before what it reads from its start.
    const std::vector<FeatureName> reversed(members.rbegin(), members.rend());
    for (FeatureName& name : get_upstream_dependencies(reversed, lf, nullptr, false)) {
      if (std::find(upstream.begin(), upstream.end(), name) == upstream.end())
        upstream.push_back(std::move(name));
    }
    reads_member = lists_member(upstream);
  }
  const bool reads_aggregate =
      any_reads_nothing &&
      std::any_of(upstream.begin(), upstream.end(), [&](const FeatureName& name) {
        const datamodel::Feature* feature = lf.get(name);
        return feature != nullptr && is_grouped_aggregate_function(feature->function);
      });
  if (!reads_member && !reads_aggregate) return members;
  const std::size_t n = members.size();
  std::vector<char> apart(n, 0);
  std::vector<char> member_reads_aggregate(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<FeatureName> reads =
        get_upstream_dependencies({members[i]}, lf, nullptr, false);
    for (const FeatureName& read : reads) {
      if (read != members[i] && std::find(members.begin(), members.end(), read) != members.end())
        apart[i] = 1;
      const datamodel::Feature* feature = lf.get(read);
      if (feature != nullptr && is_grouped_aggregate_function(feature->function))
        member_reads_aggregate[i] = 1;
    }
  }
  std::vector<FeatureName> together;
  together.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (apart[i] || (member_reads_aggregate[i] && any_reads_nothing)) continue;
    together.push_back(members[i]);
  }
  return together;
}

// The places a walk's lists reach from the feature at `start` over one edge or more, in
// `seen`; `reached` (one mark per feature of the set) holds the marks of the last reach and is
// cleared of them first.
void reach_over_lists(const StructuralUpstreamWalk& walk,
                      const datamodel::OrderedMap<datamodel::FeaturePtr>& features,
                      std::size_t start, std::vector<char>& reached,
                      std::vector<std::size_t>& seen) {
  for (const std::size_t at : seen) reached[at] = 0;
  seen.clear();
  for (std::size_t next = 0, at = start;; at = seen[next++]) {
    for (const FeatureName& name : walk.list_at[at]) {
      const std::size_t read = features.index_of(name);
      if (reached[read]) continue;
      reached[read] = 1;
      seen.push_back(read);
    }
    if (next == seen.size()) break;
  }
}

// members_computed_together_by_rules from the lists of one walk from all the members: where
// that walk loaded nothing, no rule refused and none wrote to the dependency map, each
// member's walk and its direct dependencies read the same lists, so the members' reads are
// followed over them instead of asking the rules again for each member. Under
// LUMORA_CHECK_CLOSURE_MEMO the answer is worked out by the rules as well, and the process
// stops where the two differ. `walk` is that walk, made from the members or from more names
// than them over the set as it is: a walk from more names lists more, so its quick answers
// (no member read, no aggregate read) only send the members more often to their own reaches,
// which read each member's lists alone.
std::vector<FeatureName> members_computed_together(
    const std::vector<FeatureName>& members, LocalFeatures& lf,
    const std::optional<StructuralUpstreamWalk>& walk) {
  if (!walk) return members_computed_together_by_rules(members, lf);
  const auto& features = lf.features();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  const std::size_t n = members.size();
  // The members by place in the set (each is a start of the walk, which read its list).
  std::vector<std::size_t> member_at(n);
  std::vector<char> is_member(features.size(), 0);
  bool any_reads_nothing = false;
  for (std::size_t i = 0; i < n; ++i) {
    member_at[i] = features.index_of(members[i]);
    if (member_at[i] == npos || !walk->walked_at[member_at[i]])
      return members_computed_together_by_rules(members, lf);
    is_member[member_at[i]] = 1;
    if (walk->list_at[member_at[i]].empty()) any_reads_nothing = true;
  }
  const auto is_aggregate_at = [&](std::size_t at) {
    return is_grouped_aggregate_function(features[at].second->function);
  };
  // What a walk from a member lists: every feature reached over one edge or more, in `seen`.
  std::vector<char> reached(features.size(), 0);
  std::vector<std::size_t> seen;
  // The walk's upstream is what the members read together.
  bool reads_member = false;
  bool reads_aggregate = false;
  for (const std::size_t at : walk->upstream_at) {
    reads_member = reads_member || is_member[at];
    reads_aggregate = reads_aggregate || (any_reads_nothing && is_aggregate_at(at));
  }
  // The walk lists a member only where a feature walked before the member reads it: a member
  // walked from its own start before the member that reads it is found in the lists walked.
  // The few members' names are compared, which costs less than a lookup of every name listed.
  for (std::size_t at = 0; !reads_member && at < walk->walked_at.size(); ++at) {
    if (!walk->walked_at[at]) continue;
    for (const FeatureName& name : walk->list_at[at]) {
      reads_member = std::any_of(members.begin(), members.end(), [&](const FeatureName& member) {
        return name == member && features[at].first != member;
      });
      if (reads_member) break;
    }
  }
  std::vector<FeatureName> together;
  if (!reads_member && !reads_aggregate) {
    together = members;
  } else {
    together.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      reach_over_lists(*walk, features, member_at[i], reached, seen);
      const bool apart = std::any_of(seen.begin(), seen.end(), [&](std::size_t at) {
        return at != member_at[i] && is_member[at];
      });
      const bool member_reads_aggregate =
          any_reads_nothing && std::any_of(seen.begin(), seen.end(), is_aggregate_at);
      if (!apart && !member_reads_aggregate) together.push_back(members[i]);
    }
  }
  if (LocalFeatures::closure_memo_checked() &&
      together != members_computed_together_by_rules(members, lf)) {
    std::fprintf(stderr, "members computed together from the walk's lists differ\n");
    std::abort();
  }
  return together;
}

// Whether a feature is an aggregate whose stage gives one row per group: a pack of aggregates
// or an aggregate that is no window.
bool aggregates_rows(const datamodel::Feature* f) {
  return f != nullptr &&
         (f->function == "AGGREGATE" || (registry::is_aggregate_function(f->function) &&
                                         !registry::is_window_function(f->function)));
}

// Takes off the members that read an aggregate (directly or through other features), asking
// the rules. One walk over what the members read answers for all of them where nothing there
// is an aggregate (the members over the rows alone); each member is walked only otherwise.
// The walk lists a start name only when a feature it expands reads it, so the members' direct
// dependencies are asked apart.
void drop_members_reading_aggregates_by_rules(std::vector<FeatureName>& members,
                                              LocalFeatures& lf) {
  const auto an_aggregate = [&](const FeatureName& name) { return aggregates_rows(lf.get(name)); };
  NameList below;
  for (const FeatureName& member : members) {
    for (FeatureName& name : compute_direct_dependencies(member, lf, nullptr, false))
      below.push_back(std::move(name));
  }
  const std::optional<NameList> read_below =
      below.empty() ? std::optional<NameList>(NameList{})
                    : get_upstream_dependencies_without_loading(below, lf, nullptr, false);
  if (read_below && std::none_of(below.begin(), below.end(), an_aggregate) &&
      std::none_of(read_below->begin(), read_below->end(), an_aggregate))
    return;
  std::erase_if(members, [&](const FeatureName& member) {
    const std::optional<NameList> read =
        get_upstream_dependencies_without_loading({member}, lf, nullptr, false);
    return read && std::any_of(read->begin(), read->end(), [&](const FeatureName& name) {
             return name != member && an_aggregate(name);
           });
  });
}

// The same from the lists of the walk from the members (walk_upstream_structural_over_lists),
// which are the rules' answers: what the members read is the walk's upstream with the members
// other members' lists name (the walk lists a member walked from its own start before it is
// read no more), and a member's reach is followed over the lists, not asked of the rules
// again. Without the walk, or where it did not walk a member, the rules answer. Under
// LUMORA_CHECK_CLOSURE_MEMO the rules answer as well, and the process stops where the two
// differ.
void drop_members_reading_aggregates(std::vector<FeatureName>& members, LocalFeatures& lf,
                                     const std::optional<StructuralUpstreamWalk>& walk) {
  if (!walk) return drop_members_reading_aggregates_by_rules(members, lf);
  const auto& features = lf.features();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  std::vector<std::size_t> member_at(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    member_at[i] = features.index_of(members[i]);
    if (member_at[i] == npos || !walk->walked_at[member_at[i]])
      return drop_members_reading_aggregates_by_rules(members, lf);
  }
  const auto aggregate_at = [&](std::size_t at) {
    return aggregates_rows(features[at].second.get());
  };
  const std::vector<FeatureName> asked =
      LocalFeatures::closure_memo_checked() ? members : std::vector<FeatureName>{};
  bool reads_aggregate =
      std::any_of(walk->upstream_at.begin(), walk->upstream_at.end(), aggregate_at);
  // A member that is such an aggregate may be read by another one's list and still be missing
  // from the upstream: the few members' names are compared with the lists' names.
  const bool member_aggregates =
      !reads_aggregate && std::any_of(member_at.begin(), member_at.end(), aggregate_at);
  for (std::size_t at = 0; member_aggregates && !reads_aggregate && at < walk->walked_at.size();
       ++at) {
    if (!walk->walked_at[at]) continue;
    for (const FeatureName& name : walk->list_at[at]) {
      reads_aggregate = std::any_of(members.begin(), members.end(), [&](const FeatureName& m) {
        return name == m && features[at].first != m && aggregates_rows(lf.get(m));
      });
      if (reads_aggregate) break;
    }
  }
  if (reads_aggregate) {
    std::vector<char> reached(features.size(), 0);
    std::vector<std::size_t> seen;
    std::vector<FeatureName> kept;
    kept.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::size_t start = member_at[i];
      reach_over_lists(*walk, features, start, reached, seen);
      if (std::none_of(seen.begin(), seen.end(),
                       [&](std::size_t at) { return at != start && aggregate_at(at); }))
        kept.push_back(std::move(members[i]));
    }
    members = std::move(kept);
  }
  if (LocalFeatures::closure_memo_checked()) {
    std::vector<FeatureName> by_rules = asked;
    drop_members_reading_aggregates_by_rules(by_rules, lf);
    if (by_rules != members) {
      std::fprintf(stderr, "members over the rows from the walk's lists differ\n");
      std::abort();
    }
  }
}

// Whether a function's stage is a lookup's (RELATED and its kind).
bool is_lookup_function(std::string_view function) {
  return model::has_stage_kind(function, "related");
}

}  // namespace

bool is_grouped_aggregate_function(std::string_view function) {
  return function == "AGGREGATE" || registry::is_aggregate_function(function);
}

std::string _group_by_to_group_by_ref(const ExprPtr& group_by, const LocalFeatures& lf) {
  return shared::alphanum_hash(group_by_text(group_by, lf));
}

void rewrite_features_agg_full_table(LocalFeatures& lf) {
  struct Group {
    std::vector<FeatureName> members;
    ExprPtr group_by;
  };
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  // One catalogue question per function met, answered from the thread's passes over the
  // request's features before while the catalogue alone defines functions: the walk reads the
  // features its listing holds, registers no function and changes the set only after it.
  model::PassFunctionAnswers<&is_grouped_aggregate_function> aggregates;
  std::string last_text;
  std::optional<std::string> last_ref;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    // The listed feature is the one the set holds under the name.
    if (!aggregates(feature->function)) continue;
    const ExprPtr group_by = feature->param("group_by");
    const ExprPtr grouping = group_by ? group_by : datamodel::Expression::Empty();
    // Aggregates of one grouping come one after another: the last grouping's reference is
    // reused for the same text instead of hashing it again.
    std::string text = group_by_text(grouping, lf);
    if (!last_ref || text != last_text) {
      last_ref = shared::alphanum_hash(text);
      last_text = std::move(text);
    }
    const std::string& ref = *last_ref;
    auto [it, fresh] = groups.try_emplace(ref);
    if (fresh) order.push_back(ref);
    it->second.members.push_back(name);
    it->second.group_by = grouping;
  }
  // The parameters that every grouping's features write alike, made once: an expression is
  // immutable, so the features share them.
  datamodel::TypePtr feature_type;
  ExprPtr empty;
  ExprPtr function_mode;
  // The aggregates a lookup reads (RELATED(B VIA K) of B := SUM(x) GROUP BY K, or of a
  // formula over B such as (B) or B + 1): the lookup's stage joins the aggregate by its own
  // definition, and packed into an AGGREGATE beside another of its grouping it would read as
  // a field of that pack, which the stage binds as an input (NULL for every row). Listed
  // once, for the first grouping of two members, with every feature the added one reads.
  std::optional<std::set<std::string, std::less<>>> looked_up;
  const auto list_looked_up = [&] {
    looked_up.emplace();
    model::PassFunctionAnswers<&is_lookup_function> lookups;
    for (const auto& [name, feature] : lf.iter_all()) {
      if (!lookups(feature->function)) continue;
      const ExprPtr add = feature->param("add");
      if (!add || !add->is_identifier()) continue;
      const std::string added = add->get_value_identifier();
      if (lf.contains(added)) {
        if (const std::optional<NameList> read =
                get_upstream_dependencies_without_loading({added}, lf, nullptr, false))
          looked_up->insert(read->begin(), read->end());
      }
      looked_up->insert(added);
    }
  };
  for (const std::string& ref : order) {
    Group& group = groups.at(ref);
    if (group.members.size() < 2) continue;
    if (!looked_up) list_looked_up();
    if (!looked_up->empty()) {
      std::erase_if(group.members,
                    [&](const FeatureName& member) { return looked_up->contains(member); });
      if (group.members.size() < 2) continue;
    }
    // An aggregate that reads an aggregate (or a field of a pack of them) may range over the
    // groups of that one, one row each, where its neighbours range over the rows: its stage
    // is its own. The walk from the members answers from its lists where it can; the same
    // walk serves the packing's order checks below.
    std::optional<StructuralUpstreamWalk> walk =
        walk_upstream_structural_over_lists(group.members, lf);
    drop_members_reading_aggregates(group.members, lf, walk);
    if (group.members.size() < 2) continue;
    // Where the rules answered, the walk from the members left is tried again.
    if (!walk) walk = walk_upstream_structural_over_lists(group.members, lf);
    group.members = members_computed_together(group.members, lf, walk);
    if (group.members.size() < 2) continue;
    // The members are refused while they are the features the request wrote, at the call
    // of the first one the target cannot run: their copies under field names are computed in
    // the AGGREGATE, which no check of the closure's functions reads, and the lookup of a
    // copy's template refused it with no place.
    raise_if_functions_unavailable(group.members, lf);
    if (!feature_type) {
      feature_type = datamodel::make_scalar("FEATURE");
      empty = datamodel::Expression::Empty();
      function_mode = datamodel::Expression::LiteralVarchar("FUNCTION");
    }
    const std::string aggregate_name = "AGGREGATE_" + ref;
    // Each member's copy under its field name is made once into the handle the set will
    // hold; the AGGREGATE's literal holds a copy of its own.
    std::vector<datamodel::FeaturePtr> copies;
    std::vector<FeatureName> refs;
    std::vector<ExprPtr> literals;
    copies.reserve(group.members.size());
    refs.reserve(group.members.size());
    literals.reserve(group.members.size());
    for (const FeatureName& member : group.members) {
      auto copy = std::make_shared<datamodel::Feature>(lf.at(member));
      copy->name = feature_to_feature_ref(member);
      literals.push_back(feature_literal_of(*copy, feature_type));
      refs.push_back(copy->name);
      copies.push_back(std::move(copy));
    }
    auto aggregate = datamodel::shared_feature_of(
        aggregate_name, "AGGREGATE",
        {{"group_by", group.group_by}, {"features", datamodel::ArrayExpr(std::move(literals))}});
    lf.set(aggregate_name, std::move(aggregate));
    // The layering computes the AGGREGATE feature alone on its layer, as it does every
    // aggregate, and the grouping features before it.
    add_once(lf.intermediary_nodes(), aggregate_name);
    add_once(lf.isolated_features(), aggregate_name);
    for (const ExprPtr& key : group.group_by->get_inner_exprs(&lf)) {
      if (const std::optional<FeatureName> key_name = key->get_value_feature_name())
        add_once(lf.intermediary_nodes(), *key_name);
    }
    for (std::size_t i = 0; i < copies.size(); ++i) lf.set(refs[i], std::move(copies[i]));
    for (std::size_t i = 0; i < group.members.size(); ++i) {
      const FeatureName& member = group.members[i];
      auto extract = datamodel::shared_feature_of(
          member, "EXTRACT",
          {{"base", datamodel::Expression::Identifier(aggregate_name)},
           {"fields", datamodel::Expression::LiteralField(std::move(refs[i]))},
           {"positions", empty},
           {"as_fields", empty},
           {"mode", function_mode}});
      lf.set(member, std::move(extract));
    }
  }
}

}  // namespace lumora::translator::rewrites
