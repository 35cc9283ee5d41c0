// Batching of RELATED and RELATED_EXTEND lookups that follow one path.

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/related_support.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/change_records.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {

namespace Expression = datamodel::Expression;
using datamodel::Feature;
using datamodel::UnnamedDependencies;

// --- signatures and independence -------------------------------------------------------------

std::string _expr_signature(const ExprPtr& expr, const LocalFeatures& local_features) {
  if (expr->is_identifier()) return expr->get_value_str();
  if (expr->is_array()) {
    std::string out;
    bool first = true;
    for (const ExprPtr& element : expr->get_inner_exprs(&local_features)) {
      if (!first) out += ',';
      first = false;
      out += _expr_signature(element, local_features);
    }
    return out;
  }
  if (expr->is_empty()) return "";
  return shared::alphanum_hash(expr->repr());
}

ExprPtr _find_filter_in_dependencies(std::string_view feature_name, LocalFeatures& local_features) {
  for (const FeatureName& name : local_aggregates_from(feature_name, local_features)) {
    ExprPtr where = model::get_feature_param(name, "where", local_features);
    if (where->is_not_empty()) return where;
  }
  return nullptr;
}

std::optional<std::string> _aggregate_path_signature(std::string_view add_feature_name,
                                                     LocalFeatures& local_features) {
  const ExprPtr key = find_group_by_in_dependencies(add_feature_name, local_features);
  if (key == nullptr) return std::nullopt;
  const ExprPtr filter = _find_filter_in_dependencies(add_feature_name, local_features);
  return _expr_signature(key, local_features) + ":" +
         (filter ? _expr_signature(filter, local_features) : std::string());
}

bool _is_nested_related(std::string_view feature_name, const LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.features()) {
    if (name == feature_name) continue;
    const char* param = feature->function == "ROW_CONSTRUCTOR"               ? "expressions"
                        : model::has_stage_kind(feature->function, "extend") ? "features"
                                                                             : nullptr;
    if (param == nullptr) continue;
    const ExprPtr elements = feature->param(param);
    if (elements == nullptr) continue;
    for (const ExprPtr& element : elements->get_inner_exprs(&local_features)) {
      if (element->is_identifier() && element->get_value_identifier() == feature_name) return true;
    }
  }
  return false;
}

std::optional<std::string> _related_batch_signature(std::string_view feature_name,
                                                    LocalFeatures& local_features,
                                                    std::string_view related_function) {
  const Feature* feature = local_features.get(feature_name);
  if (feature == nullptr || feature->function != related_function) return std::nullopt;
  if (model::has_stage_kind(related_function, "related")) {
    const ExprPtr* on = model::get_feature(feature_name, local_features).params.find("on");
    if (on != nullptr && (*on)->is_not_empty()) return std::nullopt;
  }
  const ExprPtr base = model::get_feature_param(feature_name, "base", local_features);
  const ExprPtr add = model::get_feature_param(feature_name, "add", local_features);
  const ExprPtr binding =
      model::get_feature_param(feature_name, "binding_features", local_features);
  if (!add->is_identifier()) return std::nullopt;
  const FeatureName add_name = add->get_value_identifier();
  const ExprPtr key = find_group_by_in_dependencies(add_name, local_features);
  const std::string head = std::string(related_function) + ":" + (key ? "agg:" : "lookup:") +
                           _expr_signature(base, local_features) + ":" +
                           _expr_signature(binding, local_features) + ":";
  if (key == nullptr) {
    const std::vector<FeatureName> inputs = get_input_features(add_name, local_features);
    if (inputs.size() != 1) return std::nullopt;
    return head + inputs.front();
  }
  const std::optional<std::string> path = _aggregate_path_signature(add_name, local_features);
  if (!path) return std::nullopt;
  return head + *path;
}

namespace {

// The field of a batch's row that holds the added feature `added`.
std::string batch_field_of(std::string_view added) {
  return std::string(kRelatedBatchFieldPrefix) + shared::alphanum_hash(added);
}

// The features upstream of a batch member, with the feature literals of a lookup followed.
NameList member_upstream(const FeatureName& member, LocalFeatures& local_features) {
  const bool follow_literals =
      name_in(kBatchableRelatedFunctions, model::get_feature_function(member, local_features));
  return get_upstream_dependencies({member}, local_features, nullptr, follow_literals);
}

}  // namespace

namespace {

// Whether no member reads another, each member reading `members_upstream` at its position.
bool members_are_independent(const std::vector<FeatureName>& feature_names,
                             const std::vector<NameList>& members_upstream) {
  const std::set<FeatureName, std::less<>> members(feature_names.begin(), feature_names.end());
  for (std::size_t i = 0; i < feature_names.size(); ++i) {
    for (const FeatureName& upstream : members_upstream[i]) {
      if (upstream != feature_names[i] && members.contains(upstream)) return false;
    }
  }
  return true;
}

}  // namespace

bool _batch_members_are_independent(const std::vector<FeatureName>& feature_names,
                                    LocalFeatures& local_features) {
  std::vector<NameList> members_upstream;
  members_upstream.reserve(feature_names.size());
  for (const FeatureName& member : feature_names)
    members_upstream.push_back(member_upstream(member, local_features));
  return members_are_independent(feature_names, members_upstream);
}

// --- the rewrite ------------------------------------------------------------------------------

namespace {

UnnamedDependencies _merged_unnamed_dependencies(const std::vector<FeatureName>& feature_names,
                                                 const LocalFeatures& original_local_features) {
  UnnamedDependencies out;
  for (const FeatureName& member : feature_names) {
    const ExprPtr add = model::get_feature_param(member, "add", original_local_features);
    for (auto& [name, definition] :
         _related_rewrite_unnamed_dependencies(member, add, original_local_features)) {
      out.set(name, definition);
    }
  }
  return out;
}

void _merge_related_batch(const std::vector<FeatureName>& feature_names,
                          LocalFeatures& local_features, LocalFeatures& original_local_features,
                          std::string_view related_function) {
  LocalFeatures& original = original_local_features;
  const FeatureName& first = feature_names.front();
  const ExprPtr base = model::get_feature_param(first, "base", original);
  const ExprPtr binding = model::get_feature_param(first, "binding_features", original);
  const UnnamedDependencies unnamed = _merged_unnamed_dependencies(feature_names, original);

  // One field per referenced feature, in the order of first reference.
  datamodel::OrderedMap<std::string> field_of;
  std::vector<ExprPtr> expressions;
  std::vector<std::string> fields;
  for (const FeatureName& member : feature_names) {
    const ExprPtr add = model::get_feature_param(member, "add", original);
    const FeatureName referenced = add->get_value_identifier();
    if (field_of.contains(referenced)) continue;
    std::string field = batch_field_of(referenced);
    field_of.set(referenced, field);
    fields.push_back(std::move(field));
    expressions.push_back(add);
  }

  std::vector<FeatureName> sorted = feature_names;
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const FeatureName& name : sorted) joined += (joined.empty() ? "" : ",") + name;
  const std::string hash = shared::alphanum_hash(joined);
  const FeatureName row_name = std::string(kRelatedBatchRowPrefix) + hash;
  const FeatureName lookup_name = std::string(kRelatedBatchPrefix) + hash;

  local_features.set(row_name,
                     related_row_feature(row_name, std::move(expressions), fields, unnamed));
  datamodel::Params lookup;
  lookup.set("base", base);
  lookup.set("add", Expression::Identifier(row_name));
  lookup.set("binding_features", binding);
  if (model::has_stage_kind(related_function, "related")) {
    for (const char* empty : {"catalog", "on", "on_outer_keys"})
      lookup.set(empty, Expression::Empty());
  }
  Feature batch = related_generated_feature(lookup_name, std::string(related_function),
                                            std::move(lookup), unnamed);
  batch.meta = position_meta(original.get(first));
  local_features.set(lookup_name, std::move(batch));
  for (const FeatureName& member : feature_names) {
    const ExprPtr add = model::get_feature_param(member, "add", original);
    Feature extract = related_extract_feature(member, lookup_name,
                                              *field_of.find(add->get_value_identifier()), unnamed);
    extract.meta = position_meta(original.get(member));
    local_features.set(member, std::move(extract));
  }
}

// The batches merged so far, with what each member reads: merging one batch makes every
// member depend on all the others' lookups, so two batches each of which reads a member of
// the other (A1 reads B1 and B2 reads A2) would, both merged, read each other.
struct MergedBatches {
  std::vector<std::vector<FeatureName>> batches;
  std::vector<std::vector<NameList>> upstream;  // per batch, per member, what it reads

  // Whether merging `members`, which read `members_upstream`, beside the batches merged so
  // far leaves the features without a cycle: no chain of merged batches, each reading a
  // member of the next, leads from `members` back to them. The merged batches read one
  // another in no cycle already.
  bool allows(const std::vector<FeatureName>& members,
              const std::vector<NameList>& members_upstream) const {
    const auto reads = [](const std::vector<NameList>& from, const std::vector<FeatureName>& to) {
      for (const NameList& names : from) {
        for (const FeatureName& name : names) {
          if (std::find(to.begin(), to.end(), name) != to.end()) return true;
        }
      }
      return false;
    };
    // The merged batches that `members` reach; a cycle comes back to a batch that reads
    // `members`.
    std::vector<bool> reached(batches.size(), false);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      if (reads(members_upstream, batches[i])) {
        reached[i] = true;
        pending.push_back(i);
      }
    }
    while (!pending.empty()) {
      const std::size_t i = pending.back();
      pending.pop_back();
      if (reads(upstream[i], members)) return false;
      for (std::size_t j = 0; j < batches.size(); ++j) {
        if (!reached[j] && reads(upstream[i], batches[j])) {
          reached[j] = true;
          pending.push_back(j);
        }
      }
    }
    return true;
  }
};

// Whether the members' lookups read the same inputs, through every feature upstream of
// them: the merged lookup computes each member's value wherever any member is read, so a
// member whose value needs an input the others do not (a lookup of an aggregate over rows
// bound to another key, beside a lookup of a column) would make the features that read the
// others need that input too, where it may not be bound.
bool members_read_the_same_inputs(const std::vector<FeatureName>& members,
                                  const std::vector<NameList>& members_upstream,
                                  LocalFeatures& local_features) {
  std::vector<FeatureName> first;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::vector<FeatureName> inputs =
        get_input_features_among(members[i], members_upstream[i], local_features);
    std::sort(inputs.begin(), inputs.end());
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    if (i == 0) {
      first = std::move(inputs);
    } else if (inputs != first) {
      return false;
    }
  }
  return true;
}

// Whether a RELATED member is looked up, alone, by the key its batch signature names: a
// lookup, one with a BIND TO target, or an aggregation whose add= holds one value per its
// GROUP BY key. One whose add= varies within a group of that key (it reads a value of the
// rows, as a lookup by another key gives) is keyed by its entity's input instead: merged
// with lookups keyed by the grouping, one key would serve them all and either it or they
// would be read by the wrong key.
bool keyed_by_its_grouping(const FeatureName& member, LocalFeatures& local_features) {
  if (!model::get_feature_param(member, "binding_features", local_features)->is_empty())
    return true;
  const ExprPtr add = model::get_feature_param(member, "add", local_features);
  const ExprPtr key = find_group_by_in_dependencies(add->get_value_identifier(), local_features);
  if (key == nullptr || !key->is_identifier()) return true;
  return related_aggregation_key(add->get_value_identifier(), key->get_value_identifier(),
                                 local_features) == key->get_value_identifier();
}

void _batch_related_function(LocalFeatures& local_features, LocalFeatures& original_local_features,
                             std::string_view related_function, MergedBatches& merged) {
  // Signature to members, in the order of first appearance.
  datamodel::OrderedMap<std::vector<FeatureName>> batches;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    if (feature->function != related_function) continue;
    if (_is_nested_related(name, original_local_features)) continue;
    const std::optional<std::string> signature =
        _related_batch_signature(name, original_local_features, related_function);
    if (!signature) continue;
    if (std::vector<FeatureName>* members = batches.find(*signature)) {
      members->push_back(name);
    } else {
      batches.set(*signature, {name});
    }
  }
  for (const auto& [signature, found] : batches) {
    if (found.size() < 2) continue;
    // A RELATED aggregation whose chain reads an INPUT that nothing binds (a macro's body,
    // which reads the macro's parameters, or an unselected lookup over an input the request
    // leaves unbound) stays out of the batch: the batch computes every member's value for
    // each of them, so the lookups the selection reads would need that input too.
    std::vector<FeatureName> members;
    members.reserve(found.size());
    for (const FeatureName& member : found) {
      if (related_function != "RELATED" ||
          (_related_unbound_inputs(member, original_local_features).empty() &&
           keyed_by_its_grouping(member, original_local_features)))
        members.push_back(member);
    }
    if (members.size() < 2) continue;
    std::vector<NameList> members_upstream;
    members_upstream.reserve(members.size());
    for (const FeatureName& member : members)
      members_upstream.push_back(member_upstream(member, original_local_features));
    if (!members_are_independent(members, members_upstream) ||
        !members_read_the_same_inputs(members, members_upstream, original_local_features) ||
        !merged.allows(members, members_upstream))
      continue;
    _merge_related_batch(members, local_features, original_local_features, related_function);
    merged.batches.push_back(members);
    merged.upstream.push_back(std::move(members_upstream));
  }
}

}  // namespace

std::optional<FeatureName> related_batch_member(std::string_view lookup, std::string_view added,
                                                const LocalFeatures& local_features) {
  const std::string field = batch_field_of(added);
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (feature->function != "EXTRACT") continue;
    const ExprPtr base = feature->param("base");
    const ExprPtr fields = feature->param("fields");
    if (base != nullptr && base->is_identifier() && base->get_value_identifier() == lookup &&
        fields != nullptr && fields->get_value_str() == field)
      return name;
  }
  return std::nullopt;
}

void rewrite_features_related_batch(LocalFeatures& local_features) {
  // The lookups of the closure, counted by function: a batch holds two or more lookups of
  // one function, so with fewer of each nothing merges and no signature is worked out.
  std::array<std::size_t, kBatchableRelatedFunctions.size()> lookups{};
  const auto count = [&lookups](const std::vector<LocalFeatures::Entry>& entries) {
    for (const LocalFeatures::Entry& entry : entries) {
      for (std::size_t i = 0; i < kBatchableRelatedFunctions.size(); ++i) {
        if (entry.second->function == kBatchableRelatedFunctions[i]) ++lookups[i];
      }
    }
  };
  // The features are only read: a set without a closure has all its features in it, and
  // its own list is walked rather than a listing copied from it.
  if (local_features.get_closure() == nullptr) {
    count(local_features.iter_all());
  } else {
    count(local_features.iter_full_closure());
  }
  if (std::all_of(lookups.begin(), lookups.end(), [](std::size_t n) { return n == 0; })) return;
  const bool merging =
      std::any_of(lookups.begin(), lookups.end(), [](std::size_t n) { return n >= 2; });
  if (merging) {
    LocalFeatures snapshot = related_working_copy(local_features);
    MergedBatches merged;
    for (std::string_view function : kBatchableRelatedFunctions) {
      _batch_related_function(local_features, snapshot, function, merged);
    }
  }
  // A set without a closure that merged nothing and holds no RELATED_EXTEND (the RELATED
  // rewrite that follows lists those of the closure) is left as a set without lookups is:
  // nothing would read a closure computed here before the base, its steps done, computes
  // its own or takes its closure partition's. The change records log each computation, so
  // while they are kept it is computed as before.
  static_assert(kBatchableRelatedFunctions[0] == "RELATED_EXTEND");
  if (!merging && lookups[0] == 0 && local_features.get_closure() == nullptr &&
      !datamodel::change_records::enabled())
    return;
  local_features.recompute_closure();
}

}  // namespace lumora::translator::rewrites
