#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/related_support.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend_internal.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {

namespace {

void add_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

datamodel::TypePtr _resolve_related_base_type(const std::string& feature_name,
                                              datamodel::LocalFeatures& local_features) {
  datamodel::TypePtr type = model::get_feature_type(feature_name, local_features);
  if (type != nullptr && !type->is_unknown()) return type;
  const std::string function = model::get_feature_function(feature_name, local_features);
  if (model::has_stage_kind(function, "related"))
    return compute_related_output_type(feature_name, local_features);
  if (function == "RELATED_EXTEND") {
    const datamodel::ExprPtr add = model::get_feature_param(feature_name, "add", local_features);
    if (add->is_identifier())
      return model::get_feature_type(add->get_value_identifier(), local_features);
    return add->get_type(&local_features);
  }
  // A key the request's typing has not reached yet (that pass ended at an error elsewhere,
  // which the feature graph's layering lets go) is typed now: an error in the key's own
  // definition is reported as such, and a key typed in full is compared by its real type,
  // which leaves an error elsewhere to the query's own typing further on instead of
  // refusing the key as one of unknown type.
  if (local_features.contains(feature_name)) {
    local_features.infer_attributes({feature_name}, false);
    type = model::get_feature_type(feature_name, local_features);
  }
  return type;
}

namespace {

// The structural upstream of a feature (no literals followed), as the binding checks read it.
std::vector<std::string> structural_upstream_of(const std::string& feature_name,
                                                datamodel::LocalFeatures& local_features) {
  return get_upstream_dependencies({feature_name}, local_features, nullptr, false);
}

// _related_bound_features_for_validation with the added feature's structural upstream given
// by `upstream` (asked only without a BIND TO target), which answers both lookups.
template <class Upstream>
std::optional<std::vector<std::string>> bound_features_for_validation(
    const std::string& feature_name, const std::string& add_feature_name,
    datamodel::LocalFeatures& local_features, Upstream&& upstream) {
  if (auto target = _related_explicit_binding_feature(feature_name, local_features))
    return std::vector<std::string>{*target};
  const std::vector<std::string>& walked = upstream();
  const datamodel::ExprPtr key = find_group_by_among(add_feature_name, walked, local_features);
  if (key != nullptr && key->is_identifier())
    return std::vector<std::string>{key->get_value_identifier()};
  std::vector<std::string> inputs =
      get_input_features_among(add_feature_name, walked, local_features);
  if (inputs.size() == 1) return inputs;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> _related_bound_features_for_validation(
    const std::string& feature_name, const std::string& add_feature_name,
    datamodel::LocalFeatures& local_features) {
  std::vector<std::string> walked;
  return bound_features_for_validation(
      feature_name, add_feature_name, local_features, [&]() -> const std::vector<std::string>& {
        walked = structural_upstream_of(add_feature_name, local_features);
        return walked;
      });
}

std::pair<std::string, std::optional<std::string>> _format_related_unbound_input_message(
    const std::vector<std::string>& unbound_inputs, const std::vector<std::string>& features_dedup,
    const NameSet& externally_bound_features, const std::string& defining_feature_label,
    datamodel::LocalFeatures& local_features) {
  const std::vector<std::string> unbound = readable_feature_names(unbound_inputs, &local_features);
  std::vector<datamodel::FeatureName> grouping =
      _get_group_by_feature_names(features_dedup, local_features);
  // A value computed from the aggregation (T := SUM(x) GROUP BY g, D := T * 2) holds no
  // grouping of its own: the aggregation it reads is grouped on the key of its GROUP BY.
  for (std::size_t i = 0; grouping.empty() && i < features_dedup.size(); ++i) {
    const datamodel::ExprPtr key = find_group_by_in_dependencies(features_dedup[i], local_features);
    if (key && key->is_identifier()) grouping.push_back(key->get_value_identifier());
  }
  const std::vector<std::string> group_by = readable_feature_names(grouping, &local_features);
  const std::vector<std::string> for_bound = readable_feature_names(
      std::vector<std::string>(externally_bound_features.begin(), externally_bound_features.end()),
      &local_features);
  std::optional<std::string> hint;
  if (!unbound_inputs.empty()) {
    std::vector<std::string> hints;
    for (const std::string& n : unbound_inputs) hints.push_back(n + " := BIND_SQL(...)");
    hint = "Add " + joined(hints) + " (or BIND_VALUES / BIND_COLUMNS) to FOR.";
  }
  const std::string group_by_display = group_by.size() == 1 ? group_by.front() : joined(group_by);
  const bool one = unbound.size() == 1;
  std::string message =
      "RELATED() aggregations require every INPUT in the aggregation dependency chain to be "
      "bound with row data in FOR; the aggregation " +
      (group_by.empty() ? std::string() : "grouped on " + group_by_display + " ") +
      (one ? "depends on unbound INPUT " + unbound.front()
           : "depends on unbound INPUTs " + joined(unbound));
  if (!for_bound.empty()) {
    message += ", while " + joined(for_bound) + (for_bound.size() == 1 ? " is" : " are") +
               " already bound in FOR";
  }
  message +=
      " when defining " + defining_feature_label + ". " +
      (one ? "Bind " + unbound.front() + " via BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR."
           : std::string("Bind the missing INPUTs via BIND_SQL, BIND_VALUES, or BIND_COLUMNS "
                         "in FOR."));
  return {std::move(message), std::move(hint)};
}

void _validate_related_group_by_within_key(const std::string& feature_name,
                                           const std::string& add_feature_name,
                                           const NameSet& externally_bound_features,
                                           const std::string& defining_feature_label,
                                           datamodel::LocalFeatures& local_features) {
  // Without BIND TO the stage keys the aggregation by its GROUP BY key only where that key
  // fixes the added value, and by the entity's input otherwise.
  const std::optional<std::string> target =
      _related_explicit_binding_feature(feature_name, local_features);
  if (!target) return;
  const std::optional<GroupByFinerThanKeys> found = group_by_finer_than_keys(
      {add_feature_name}, {*target}, externally_bound_features, local_features);
  if (!found) return;
  auto name_of = [&local_features](const std::string& name) {
    return readable_feature_names({name}, &local_features).front();
  };
  std::vector<std::string> keys;
  const datamodel::ExprPtr group_by =
      model::get_feature_param(found->aggregate, "group_by", local_features);
  for (const datamodel::ExprPtr& key : model::inner_exprs(group_by, local_features)) {
    if (key->is_identifier()) keys.push_back(name_of(key->get_value_identifier()));
  }
  const std::string added = name_of(add_feature_name);
  const std::string bound = name_of(*target);
  const std::string key = name_of(found->group_by_key);
  const std::string enumerated = name_of(found->enumerated);
  std::string message =
      "RELATED() VIA ... adds one value of " + added +
      " to each outer row, joined on the bound key " + bound + ", but " +
      (found->aggregate == add_feature_name
           ? added
           : added + " reads the aggregate " + name_of(found->aggregate) + ", which") +
      " groups by " + joined(keys) + ", and " + bound + " does not determine " + key +
      (found->group_by_key == found->enumerated ? "" : ": " + key + " depends on " + enumerated) +
      ", so an outer row would get one row for each " + enumerated +
      " that the FOR clause binds. Group the aggregate by " + bound +
      ", or bind every GROUP BY key with EXTEND() VIA ... BIND TO ..., when defining " +
      defining_feature_label + ".";
  throw shared::UserException("RELATED-GROUP-BY-NOT-BOUND-BY-KEY", std::move(message),
                              model::feature_location(feature_name, local_features),
                              related_error_extensions(feature_name, local_features));
}

namespace {

// The feature a RELATED adds, where it adds a named one (none for an expression), and whether
// it aggregates (a GROUP BY among its dependencies), which the checks of its bindings tell
// apart: a lookup reads the added feature at the key, an aggregation groups it by the key.
struct AddedFeature {
  std::string name;
  bool aggregates = false;
};
// With the added feature's structural upstream given by `upstream(name)`.
template <class Upstream>
std::optional<AddedFeature> added_feature_of(const std::string& feature_name,
                                             datamodel::LocalFeatures& local_features,
                                             Upstream&& upstream) {
  const datamodel::ExprPtr add = model::get_feature_param(feature_name, "add", local_features);
  if (!add->is_identifier()) return std::nullopt;
  AddedFeature out{add->get_value_identifier()};
  out.aggregates = find_group_by_among(out.name, upstream(out.name), local_features) != nullptr;
  return out;
}
std::optional<AddedFeature> added_feature_of(const std::string& feature_name,
                                             datamodel::LocalFeatures& local_features) {
  return added_feature_of(feature_name, local_features, [&](const std::string& name) {
    return structural_upstream_of(name, local_features);
  });
}

// What the binding checks of one RELATED feature read of the set they check it in: the
// feature it adds, whether it aggregates and the features its key binds
// (_related_bound_features_for_validation), all read from one walk of the added feature's
// structural upstream. The checks that run one after the other on one set ask them once: an
// answer is given again while the set holds the features it was read from, and one whose
// reading loaded a registry feature into the set (which moves the set's revision) is read
// afresh when asked again, as each check read it before. Nothing between the checks types or
// edits a feature in place.
class RelatedBindingReads {
 public:
  RelatedBindingReads(const std::string& feature_name, datamodel::LocalFeatures& local_features)
      : feature_name_(feature_name), local_features_(local_features) {}

  // added_feature_of.
  const std::optional<AddedFeature>& added() {
    if (!added_ || added_revision_ != revision()) {
      const std::uint64_t before = revision();
      added_.emplace(
          added_feature_of(feature_name_, local_features_,
                           [&](const std::string& name) -> const std::vector<std::string>& {
                             return upstream(name);
                           }));
      added_revision_ = kept_from(before);
    }
    return *added_;
  }

  // _related_bound_features_for_validation.
  const std::optional<std::vector<std::string>>& bound(const std::string& add_name) {
    if (!bound_ || bound_add_ != add_name || bound_revision_ != revision()) {
      const std::uint64_t before = revision();
      bound_.emplace(bound_features_for_validation(
          feature_name_, add_name, local_features_,
          [&]() -> const std::vector<std::string>& { return upstream(add_name); }));
      bound_add_ = add_name;
      bound_revision_ = kept_from(before);
    }
    return *bound_;
  }

  const std::string& feature_name() const { return feature_name_; }
  datamodel::LocalFeatures& local_features() const { return local_features_; }

 private:
  std::uint64_t revision() const { return local_features_.features_revision(); }
  // The revision an answer read from the set at `before` is kept for: none (a revision is
  // never 0) when the reading changed the set.
  std::uint64_t kept_from(std::uint64_t before) const { return revision() == before ? before : 0; }
  const std::vector<std::string>& upstream(const std::string& add_name) {
    if (!upstream_ || upstream_add_ != add_name || upstream_revision_ != revision()) {
      const std::uint64_t before = revision();
      upstream_ = structural_upstream_of(add_name, local_features_);
      upstream_add_ = add_name;
      upstream_revision_ = kept_from(before);
    }
    return *upstream_;
  }

  const std::string& feature_name_;
  datamodel::LocalFeatures& local_features_;
  std::optional<std::optional<AddedFeature>> added_;
  std::uint64_t added_revision_ = 0;
  std::optional<std::optional<std::vector<std::string>>> bound_;
  std::string bound_add_;
  std::uint64_t bound_revision_ = 0;
  std::optional<std::vector<std::string>> upstream_;
  std::string upstream_add_;
  std::uint64_t upstream_revision_ = 0;
};

// The INPUT features upstream of the added feature that neither the bound features nor the
// FOR-bound ones stop, with the compulsory INPUT ancestors of its GROUP BY that FOR does not
// bind; sorted, without repeats.
std::vector<std::string> unbound_inputs_of(const std::string& add_name,
                                           const std::vector<std::string>& bound,
                                           const NameSet& for_bound,
                                           datamodel::LocalFeatures& local_features) {
  const std::vector<std::string> to_add{add_name};
  NameSet stop_at(bound.begin(), bound.end());
  stop_at.insert(for_bound.begin(), for_bound.end());
  std::vector<std::string> unbound;
  for (const std::string& leaf : get_upstream_leaf_features(to_add, local_features, &stop_at)) {
    if (model::get_feature_function(leaf, local_features) == "INPUT") unbound.push_back(leaf);
  }
  for (const std::string& ancestor :
       _get_compulsory_input_ancestors_from_group_by(to_add, local_features)) {
    if (!for_bound.contains(ancestor)) unbound.push_back(ancestor);
  }
  std::sort(unbound.begin(), unbound.end());
  unbound.erase(std::unique(unbound.begin(), unbound.end()), unbound.end());
  return unbound;
}

// The leaves of the upstream of a lookup's added feature, with the lookup's key stopping the
// walk: walked once for the checks that read them.
class AddedLeaves {
 public:
  AddedLeaves(const std::string& add_name, datamodel::LocalFeatures& local_features)
      : add_name_(add_name), local_features_(local_features) {}
  const std::string& add_name() const { return add_name_; }
  const std::vector<std::string>& up_to(const std::string& key) {
    if (!leaves_ || key_ != key) {
      const NameSet stop_at{key};
      leaves_ = get_upstream_leaf_features({add_name_}, local_features_, &stop_at);
      key_ = key;
    }
    return *leaves_;
  }

 private:
  const std::string& add_name_;
  datamodel::LocalFeatures& local_features_;
  // The key the kept walk stopped at.
  std::string key_;
  std::optional<std::vector<std::string>> leaves_;
};

// A lookup's BIND TO target computed from inputs: the target, its upstream, the INPUTs it
// rests on, and those of them its added feature reads apart from it, sorted.
struct ComputedTarget {
  std::string key;
  std::vector<std::string> key_upstream;
  NameSet rests_on;
  std::vector<std::string> read_apart;
};

// None for a lookup without BIND TO, or whose target is an INPUT or rests on none.
std::optional<ComputedTarget> computed_target_of(const std::string& feature_name,
                                                 AddedLeaves& leaves,
                                                 datamodel::LocalFeatures& local_features) {
  std::optional<std::string> key = _related_explicit_binding_feature(feature_name, local_features);
  if (!key || model::is_input_function(model::get_feature_function(*key, local_features)))
    return std::nullopt;
  ComputedTarget out;
  out.key = std::move(*key);
  out.key_upstream = get_upstream_dependencies({out.key}, local_features, nullptr, false);
  for (const std::string& up : out.key_upstream)
    if (model::is_input_function(model::get_feature_function(up, local_features)))
      out.rests_on.insert(up);
  if (out.rests_on.empty()) return std::nullopt;
  for (const std::string& leaf : leaves.up_to(out.key))
    if (out.rests_on.contains(leaf)) add_once(out.read_apart, leaf);
  std::sort(out.read_apart.begin(), out.read_apart.end());
  return out;
}

// A lookup binds the feature BIND TO names to the VIA value in place of its definition: a
// feature computed from inputs (BIND TO K + 0, or KK := K) is replaced by that value, and the
// inputs it is computed from are not derived from it. An added feature that reads such an input
// apart from the bound feature would read it unbound, or as the FOR clause binds it beside the
// key (BIND TO K + 1 with K := BIND_VALUE(5) read K = 5 for a key of 10): refused.
void validate_related_lookup_key_is_input(const std::string& feature_name, AddedLeaves& leaves,
                                          datamodel::LocalFeatures& local_features) {
  const std::optional<ComputedTarget> target =
      computed_target_of(feature_name, leaves, local_features);
  if (!target || target->read_apart.empty()) return;
  const std::string& key = target->key;
  const NameSet& rests_on = target->rests_on;
  const std::vector<std::string>& read_apart = target->read_apart;
  const std::string& add_name = leaves.add_name();
  NameSet for_bound;
  for (const auto& [name, feature] : local_features.iter_all())
    if (model::is_binding_function(feature->function))
      for (std::string& bound : binder_bound_names(*feature, &local_features))
        for_bound.insert(std::move(bound));
  std::vector<std::string> not_bound;
  for (const std::string& input : rests_on)
    if (!for_bound.contains(input)) not_bound.push_back(input);
  // The target stands for its one input where it is a formula of that input and constants
  // alone (K + 0, KK := K): the lookup can bind the input itself, with a VIA value of it. A
  // target that reads a table (ORDS[customer]) or several inputs has no such input.
  const std::string& only_input = *rests_on.begin();
  bool stands_for_input = rests_on.size() == 1 &&
                          !model::makes_own_stage(model::get_feature_function(key, local_features));
  for (const std::string& up : target->key_upstream)
    stands_for_input = stands_for_input &&
                       (up == only_input ||
                        !model::makes_own_stage(model::get_feature_function(up, local_features)));
  const auto labels_of = [&](const std::vector<std::string>& names) {
    const std::vector<std::string> labels = readable_feature_names(names, &local_features);
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i)
      out += (i == 0 ? "" : i + 1 == labels.size() ? " and " : ", ") + labels[i];
    return out;
  };
  const std::string key_label = labels_of({key});
  const std::string inputs = labels_of(read_apart);
  throw shared::UserException(
      "RELATED-INPUT-NOT-BOUND-BY-KEY",
      "RELATED() VIA ... BIND TO binds the VIA value to " + key_label + ", a value computed from " +
          labels_of(std::vector<std::string>(rests_on.begin(), rests_on.end())) +
          " rather than an INPUT, in place of its definition, but " + labels_of({add_name}) +
          (read_apart == std::vector<std::string>{add_name}
               ? " is an INPUT that " + key_label + " is computed from"
               : " reads " + inputs + " apart from " + key_label) +
          ", and the lookup does not derive " + inputs + " from the VIA value" +
          (not_bound.empty() ? std::string()
                             : " (the FOR clause does not bind " + labels_of(not_bound) + ")") +
          ". " +
          (stands_for_input
               ? "Bind the INPUT itself (BIND TO " + labels_of({only_input}) +
                     ", with a VIA value of " + labels_of({only_input}) + ")"
               : std::string("Bind an INPUT, with a VIA value of that INPUT (for a table, the "
                             "INPUT it is keyed by),")) +
          " when defining " + feature_label(feature_name, &local_features) + ".",
      model::feature_location(feature_name, local_features),
      related_error_extensions(feature_name, local_features));
}

// A lookup binds its key to the outer row's value and computes the added feature from that
// key alone: an INPUT upstream of it that the FOR clause binds only beside other features
// (beside the key, NESTED (C_ID, QV) for RELATED(QV VIA O_C BIND TO C_ID), or beside the outer
// rows' own inputs, (O_ID, QV) for the same lookup) is a column of those features' rows, not a
// value computed from the key, and the lookup's own query cannot read it. Refused by its name,
// with the forms that do read it. Returns the INPUTs upstream of the added feature that the
// FOR clause binds by rows of their own, which are then the outer rows' (a formula of such an
// input, X := K2 + C with C := BIND_VALUES(...) beside one value of the VIA base): the lookup
// reads them from the outer row, so the stage must carry them.
std::vector<std::string> validate_related_lookup_inputs(
    RelatedBindingReads& reads, const std::string& add_name,
    const RequestQueryCompiles& compiled_by_request_query) {
  const std::string& feature_name = reads.feature_name();
  datamodel::LocalFeatures& local_features = reads.local_features();
  AddedLeaves leaves(add_name, local_features);
  validate_related_lookup_key_is_input(feature_name, leaves, local_features);
  // Only a binding of several features, or of rows of its own, binds an input beside another
  // feature or apart from the lookup's key: without them, the lookup's bound features are not
  // asked for.
  struct Binder {
    std::vector<std::string> names;
    // Whether it gives rows of its own that CROSS joins with the others' (a binding of one
    // value, or one under NESTED, gives none).
    bool crossed = false;
    // Whether it gives the rows of the query around this one (an inner query's own rows, each
    // one row of the query that compiles it).
    bool around = false;
  };
  std::vector<Binder> binders;
  bool several = false;
  bool rows_of_their_own = false;
  bool any_nested = false;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!model::is_binding_function(feature->function)) continue;
    const bool around = name == model::kOverwriteBinding;
    const bool binds_nested = binder_flag(*feature, "nested").value_or(false);
    binders.push_back({binder_bound_names(*feature, &local_features),
                       around || binds_rows_of_its_own(name, local_features), around});
    several = several || binders.back().names.size() > 1;
    rows_of_their_own = rows_of_their_own || binders.back().crossed || binds_nested;
    any_nested = any_nested || binds_nested;
  }
  if (!several && !rows_of_their_own) return {};
  std::optional<datamodel::OrderedMap<bool>> nested;
  const auto is_nested = [&](const std::string& input) {
    if (!nested) nested = bound_input_nested_flags(local_features);
    const bool* flag = nested->find(input);
    return flag != nullptr && *flag;
  };
  // Whether the lookup is computed on the outer rows: beside rows bound under NESTED, only
  // where the request's own query compiles every aggregate that reads it (an aggregate that
  // only a lookup of it reaches, ARRAY_AGG(L) GROUP BY L_ORDER looked up by ORDER_ID, is
  // computed by that lookup's query over the NESTED rows, where the other bindings make no
  // outer row). A lookup of it by one value of the outer rows reads it there still.
  const auto on_outer_rows = [&] {
    if (!any_nested) return true;
    const auto readers = get_downstream_features({feature_name}, local_features);
    return std::all_of(readers.begin(), readers.end(), [&](const std::string& reader) {
      return !registry::is_aggregate_function(
                 model::get_feature_function(reader, local_features)) ||
             compiled_by_request_query(reader);
    });
  }();
  // Whether the bindings of rows of their own make the outer rows: in the request's own
  // query, without the rows around an inner query, for a lookup computed on them.
  const auto rows_cross_at_the_top = [&] {
    return on_outer_rows && compiling_the_request_query() &&
           std::none_of(binders.begin(), binders.end(), [](const Binder& b) { return b.around; });
  };
  const std::optional<std::vector<std::string>>& bound = reads.bound(add_name);
  if (!bound) return {};
  const std::string key = bound->front();
  // How the FOR clause binds `input` apart from the lookup's key: beside the features of the
  // one binder that binds it with others, or by rows of its own, under NESTED or not. None when
  // several binders bind it or one binds it by a single value. Bound by rows of its own and
  // not under NESTED, a formula of it reads it from the outer rows (`from_outer_rows`), each of
  // which holds one value of it whatever the other bindings crossed with it bind; but the
  // input looked up itself is no value of the key's, and is bound beside the inputs of those
  // other bindings (the VIA base or an input the VIA base is computed from included).
  struct BoundApart {
    std::vector<std::string> beside;
    bool nested = false;
    bool from_outer_rows = false;
  };
  const auto binds = [&](std::size_t b, const std::string& input) {
    return std::find(binders[b].names.begin(), binders[b].names.end(), input) !=
           binders[b].names.end();
  };
  const auto bound_apart = [&](const std::string& input) -> std::optional<BoundApart> {
    BoundApart out;
    // A column of the rows around an inner query is one value of each of its rows, read from
    // them as a column of the outer rows is, whatever binds it in the request around (a
    // lookup of a formula of the key of the lookup that compiles it, TAG := C_NAME ||
    // ORDER_ID looked up by the order's customer inside RELATED(... VIA J BIND TO ORDER_ID)).
    for (std::size_t b = 0; b < binders.size() && input != add_name; ++b) {
      if (!binders[b].around || !binds(b, input)) continue;
      out.from_outer_rows = true;
      return out;
    }
    std::size_t only = binders.size();
    for (std::size_t b = 0; b < binders.size(); ++b) {
      if (!binds(b, input)) continue;
      if (only != binders.size()) return std::nullopt;
      only = b;
    }
    if (only == binders.size()) return std::nullopt;
    if (binders[only].names.size() > 1) {
      for (const std::string& name : binders[only].names)
        if (name != input) out.beside.push_back(name);
      return out;
    }
    // Under NESTED the rows are no outer rows' (the lookup's own query would cross them with
    // the outer rows it reads its key from): no value of the input is one of the key's.
    out.nested = is_nested(input);
    if (out.nested) return out;
    if (!binders[only].crossed) return std::nullopt;
    // Rows of its own, crossed with the other bindings' rows (FOR CROSS O := ..., C := ...),
    // hold one value of the input in each outer row of the request, whatever the others bind:
    // the lookup reads it there, as the stage carries it. The input looked up itself is no
    // value of the key's.
    if (input != add_name && rows_cross_at_the_top()) {
      out.from_outer_rows = true;
      return out;
    }
    for (std::size_t b = 0; b < binders.size(); ++b) {
      if (b == only || !binders[b].crossed) continue;
      for (const std::string& name : binders[b].names)
        if (!is_nested(name)) out.beside.push_back(name);
    }
    out.from_outer_rows = out.beside.empty() && input != add_name && on_outer_rows;
    return out;
  };
  std::vector<std::string> beside_key;
  std::vector<std::string> from_outer_rows;
  std::optional<BoundApart> first;
  for (const std::string& leaf : leaves.up_to(key)) {
    if (leaf == key || model::get_feature_function(leaf, local_features) != "INPUT") continue;
    std::optional<BoundApart> apart = bound_apart(leaf);
    if (!apart) continue;
    if (apart->from_outer_rows) {
      from_outer_rows.push_back(leaf);
      continue;
    }
    beside_key.push_back(leaf);
    // What the first such input is bound beside: the key when its binder binds the key.
    if (!first) {
      first = std::move(apart);
      if (std::find(first->beside.begin(), first->beside.end(), key) != first->beside.end())
        first->beside = {key};
    }
  }
  if (beside_key.empty()) return from_outer_rows;
  const std::vector<std::string> labels = readable_feature_names(beside_key, &local_features);
  const std::string key_label = readable_feature_names({key}, &local_features).front();
  const std::string add_label = readable_feature_names({add_name}, &local_features).front();
  const std::string beside_label = joined(readable_feature_names(first->beside, &local_features));
  const bool one = labels.size() == 1;
  const bool by_key = first->beside == std::vector<std::string>{key};
  const bool own_rows = first->beside.empty();
  const std::string them = one ? "it" : "them";
  const std::string inputs = (one ? "the INPUT " : "the INPUTs ") + joined(labels);
  const std::string how =
      !own_rows       ? " that the FOR clause binds beside " + beside_label
      : first->nested ? std::string(" that the FOR clause binds under NESTED by rows of its own")
                      : std::string(" that the FOR clause binds by rows of its own");
  throw shared::UserException(
      "RELATED-INPUT-NOT-BOUND-BY-KEY",
      "RELATED() VIA ... looks " + add_label + " up by " + key_label + ", but " +
          (beside_key == std::vector<std::string>{add_name} ? add_label + " is an INPUT"
                                                            : add_label + " depends on " + inputs) +
          how + " rather than computes from " + (by_key ? "it" : key_label) +
          ", so the lookup cannot read " + them + ". " +
          (by_key ? "Aggregate " + them + " by " + key_label + " (MAX(" + labels.front() +
                        ") GROUP BY " + key_label + ")"
           : own_rows ? "Read " + them + " outside the lookup,"
                      : "Read " + them + " outside the lookup, where the rows of " + beside_label +
                            " hold " + them + ",") +
          " or bind " + them + " through a table keyed by " + key_label + " when defining " +
          feature_label(feature_name, &local_features) + ".",
      model::feature_location(feature_name, local_features),
      related_error_extensions(feature_name, local_features));
}

}  // namespace

std::vector<std::string> _related_unbound_inputs(const std::string& feature_name,
                                                 datamodel::LocalFeatures& local_features) {
  const std::optional<AddedFeature> added = added_feature_of(feature_name, local_features);
  if (!added || !added->aggregates) return {};
  const std::string& add_name = added->name;
  const auto bound = _related_bound_features_for_validation(feature_name, add_name, local_features);
  if (!bound) return {};
  return unbound_inputs_of(add_name, *bound, _get_externally_bound_features(local_features),
                           local_features);
}

void _validate_related_lookup_key_is_input(const std::string& feature_name,
                                           datamodel::LocalFeatures& local_features) {
  const std::optional<AddedFeature> added = added_feature_of(feature_name, local_features);
  if (!added || added->aggregates) return;
  AddedLeaves leaves(added->name, local_features);
  validate_related_lookup_key_is_input(feature_name, leaves, local_features);
}

namespace {

std::vector<std::string> related_inputs_bound_through_target(RelatedBindingReads& reads) {
  const std::string& feature_name = reads.feature_name();
  datamodel::LocalFeatures& local_features = reads.local_features();
  const std::optional<AddedFeature> added = reads.added();
  if (!added || added->aggregates) return {};
  // The key is the BIND TO target, or without BIND TO the one INPUT the added feature reads,
  // which the lookup binds to the VIA value alike. Such an INPUT counts only in the request's
  // own query: an inner query reads the request's bindings of it as the rows it compiles for.
  std::optional<std::vector<std::string>> key;
  if (std::optional<std::string> target =
          _related_explicit_binding_feature(feature_name, local_features))
    key = std::vector<std::string>{std::move(*target)};
  else if (compiling_the_request_query())
    key = reads.bound(added->name);
  if (!key) return {};
  return inputs_bound_through_keys({added->name}, *key, local_features);
}

std::vector<std::string> validate_related_dependency_bindings(
    RelatedBindingReads& reads, const RequestQueryCompiles& compiled_by_request_query) {
  const std::string& feature_name = reads.feature_name();
  datamodel::LocalFeatures& local_features = reads.local_features();
  const std::optional<AddedFeature> added = reads.added();
  if (!added) return {};
  const std::string& add_name = added->name;
  if (!added->aggregates)
    return validate_related_lookup_inputs(reads, add_name, compiled_by_request_query);
  const std::optional<std::vector<std::string>>& bound = reads.bound(add_name);
  if (!bound) return {};
  const std::string label = feature_label(feature_name, &local_features);
  const std::vector<std::string> to_add{add_name};
  const NameSet for_bound = _get_externally_bound_features(local_features);
  const std::vector<std::string> unbound =
      unbound_inputs_of(add_name, *bound, for_bound, local_features);
  if (unbound.empty()) {
    _validate_related_group_by_within_key(feature_name, add_name, for_bound, label, local_features);
    return {};
  }
  auto [message, hint] =
      _format_related_unbound_input_message(unbound, to_add, for_bound, label, local_features);
  pycompat::Value extensions = related_error_extensions(feature_name, local_features);
  if (hint && !hint->empty())
    extensions.as_dict().set(pycompat::Value("hint"), pycompat::Value(*hint));
  throw shared::UserException("RELATED-UNBOUND-INPUT", std::move(message),
                              model::feature_location(feature_name, local_features), extensions);
}

}  // namespace

std::vector<std::string> _related_inputs_bound_through_target(
    const std::string& feature_name, datamodel::LocalFeatures& local_features) {
  RelatedBindingReads reads(feature_name, local_features);
  return related_inputs_bound_through_target(reads);
}

std::vector<std::string> _validate_related_dependency_bindings(
    const std::string& feature_name, const RequestQueryCompiles& compiled_by_request_query,
    datamodel::LocalFeatures& local_features) {
  RelatedBindingReads reads(feature_name, local_features);
  return validate_related_dependency_bindings(reads, compiled_by_request_query);
}

void _validate_related_binding_key_types(const std::string& feature_name,
                                         datamodel::LocalFeatures& local_features) {
  const datamodel::ExprPtr add = model::get_feature_param(feature_name, "add", local_features);
  const datamodel::ExprPtr base = model::get_feature_param(feature_name, "base", local_features);
  if (!add->is_identifier()) return;
  datamodel::TypePtr base_type;
  std::string base_label;
  if (base->is_identifier()) {
    const std::string name = base->get_value_identifier();
    base_type = _resolve_related_base_type(name, local_features);
    base_label = readable_feature_names({name}, &local_features).front();
  } else {
    base_type = base->get_type(&local_features);
    base_label = base->get_value_str();
  }
  const auto bound = _related_bound_features_for_validation(
      feature_name, add->get_value_identifier(), local_features);
  if (!bound) return;
  const std::string bound_label = readable_feature_names(*bound, &local_features).front();
  const datamodel::TypePtr bound_type = _resolve_related_base_type(bound->front(), local_features);
  if (base_type == nullptr || bound_type == nullptr) return;
  auto refuse = [&](const char* code, const std::string& message) {
    throw shared::UserException(
        code, message + " when defining " + feature_label(feature_name, &local_features) + ".",
        model::feature_location(feature_name, local_features),
        related_error_extensions(feature_name, local_features));
  };
  if (auto fragment =
          bind_key_entity_mismatch_message(*base_type, *bound_type, base_label, bound_label)) {
    refuse("RELATED-ENTITY-MISMATCH",
           "RELATED() VIA ... requires the same entity family on both sides when entity "
           "annotations are present; " +
               *fragment);
  }
  if (base_type->is_array() || bound_type->is_array()) {
    refuse("RELATED-BINDING-TYPE-UNSUPPORTED",
           "RELATED() VIA ... bind keys must be scalar or ROW types, not ARRAY; base " +
               base_label + " has type " + base_type->serialize(shared::LanguageEnum::OMREL) +
               " and bound key " + bound_label + " has type " +
               bound_type->serialize(shared::LanguageEnum::OMREL));
  }
  if (auto detail = bind_key_type_mismatch_detail(*base_type, *bound_type, "base " + base_label,
                                                  "bound key " + bound_label)) {
    refuse("RELATED-BINDING-TYPE-MISMATCH",
           "RELATED() VIA ... requires exactly the same key type on both sides; "
           "EQUALS()-compatible coercions are not allowed. " +
               *detail);
  }
}

std::optional<std::string> _related_binding_target_name(const datamodel::ExprPtr& bind_expr,
                                                        datamodel::LocalFeatures& local_features) {
  if (bind_expr->is_identifier()) return bind_expr->get_value_identifier();
  const datamodel::TypePtr type = bind_expr->get_type(&local_features);
  if (type != nullptr && type->is_feature()) return bind_expr->get_value_feature_name();
  return std::nullopt;
}

std::optional<std::string> _related_explicit_binding_feature(
    std::string_view feature_name, datamodel::LocalFeatures& local_features) {
  const datamodel::Feature& feature = model::get_feature(feature_name, local_features);
  const datamodel::ExprPtr* binding = feature.params.find("binding_features");
  if (binding == nullptr || (*binding)->is_empty()) return std::nullopt;
  const std::vector<datamodel::ExprPtr>& targets = (*binding)->get_inner_exprs(&local_features);
  if (targets.size() != 1) raise_related_multiple_bind_to(feature_name, &local_features);
  return _related_binding_target_name(targets.front(), local_features);
}

void rewrite_features_related(datamodel::LocalFeatures& local_features) {
  // One catalogue question per function met: the two walks below read features the set and
  // the closure's listing hold, and change nothing before their last question.
  model::FunctionAnswers is_related(
      [](std::string_view function) { return model::has_stage_kind(function, "related"); });
  // A set without a RELATED feature has none in its closure: most requests stop here,
  // before the closure is listed.
  if (std::none_of(local_features.iter_all().begin(), local_features.iter_all().end(),
                   [&](const auto& entry) { return is_related(entry.second->function); })) {
    return;
  }
  const datamodel::ClosureListing closure = local_features.iter_full_closure();
  // The RELATED features of the closure, by position in the listing: one catalogue question
  // per run of features of one function, and none again in the rewriting loop.
  std::vector<bool> related(closure.size(), false);
  bool any_related = false;
  {
    std::size_t at = 0;
    for (const auto& entry : closure) {
      const bool r = is_related(entry.second->function);
      related[at++] = r;
      any_related |= r;
    }
  }
  if (!any_related) return;
  const datamodel::TypePtr feature_type = datamodel::make_scalar("FEATURE");
  std::vector<datamodel::ExprPtr> literals;
  literals.reserve(local_features.size());
  // What reads the catalogue's literals in a compilation reads their names alone: the
  // dependency walks and the feature graph follow a literal to the feature of its name, and a
  // copy of the set copies the literals' features as they stand. The set's later edits of its
  // features in place (their types, typed identifiers, a binder's query) change no name, so
  // the literals hold the set's features themselves rather than copies of them. A debugging
  // record that can reach a response writes the literals' definitions whole: for it they are
  // copies, the definitions as they are now.
  const bool records = shared::should_collect(shared::current_context().debug_mode, false) &&
                       shared::debug_records_kept();
  for (const auto& [name, feature] : local_features.iter_all()) {
    literals.push_back(records ? feature_literal_of(*feature, feature_type)
                               : std::make_shared<const datamodel::Expr>(
                                     datamodel::ConstFeaturePtr(feature), feature_type));
  }
  // The snapshot is taken before any RELATED feature is rewritten, so every RELATED feature
  // of this rewrite gets the same one; an expression is immutable, so they share it.
  const datamodel::ExprPtr catalog = datamodel::ArrayExpr(std::move(literals));
  // Whether a feature of the closure walked below is of its structural part, read from the
  // closure's index (the loop stores features but leaves the closure as it is).
  const datamodel::ClosureTiers* tiers = local_features.get_closure();
  const auto structural = [tiers](std::string_view name) {
    return tiers == nullptr || tiers->in_structural_closure(name);
  };
  // The checks read "add" and its dependencies, which are features of the canonical base
  // that the compiled selection itself need not hold. The walk for unbound inputs reads
  // the base's own definitions first, as the user wrote them (a column source still names
  // the features it is bound to, which the rewrites that follow the base hide in SQL
  // text); the key types are the compiled features', where inference ran.
  //
  // Both unions are made once and follow the set: the loop changes the set only by
  // replacing RELATED features, and each replacement goes into the unions as well, at the
  // same position and as the same object, so they stay what a fresh union would give (the
  // settings of a union come from the catalogue source and the request, which the loop
  // does not touch). A check that loads a registry definition into a union grows it, and
  // the grown union is then made afresh.
  std::optional<datamodel::LocalFeatures> view;
  std::optional<datamodel::LocalFeatures> written;
  std::size_t view_size = 0;
  std::size_t written_size = 0;
  // Held for the loop: without a stored base the context hands out a new empty set, which
  // only this handle keeps alive.
  const std::shared_ptr<datamodel::LocalFeatures> base_held = shared::get_local_features_base();
  const datamodel::LocalFeatures& base = *base_held;
  std::size_t position = 0;
  for (const auto& [name, feature] : closure) {
    if (!related[position++]) continue;
    const datamodel::ExprPtr* on = feature->params.find("on");
    if (!view || view->size() != view_size) {
      view = related_stage_features(local_features);
      view_size = view->size();
      written.reset();
    }
    datamodel::ExprPtr outer_keys;
    std::vector<std::string> read_from_outer_rows;
    std::vector<std::string> read_through_key;
    if (on == nullptr || (*on)->is_empty()) {
      if (!written || written->size() != written_size) {
        written = *view | base;
        written_size = written->size();
      }
      // Both checks read the added feature and the key's bound features of one set.
      RelatedBindingReads reads(name, *written);
      read_from_outer_rows = validate_related_dependency_bindings(reads, structural);
      read_through_key = related_inputs_bound_through_target(reads);
      _validate_related_binding_key_types(name, *view);
    } else {
      outer_keys = datamodel::Expression::IdentifierList(related_on_outer_keys(name, *view));
    }
    // The definition keeps what inference and the translation recorded; only the
    // parameters of the copy change.
    const auto rewritten = std::make_shared<datamodel::Feature>(*feature);
    datamodel::Params& params = rewritten->params;
    if (outer_keys) params.set("on_outer_keys", std::move(outer_keys));
    // The lookup reads these inputs from the outer row: they are of its stage's columns, as
    // its VIA base is.
    if (!read_from_outer_rows.empty())
      params.set("outer_inputs", datamodel::Expression::IdentifierList(read_from_outer_rows));
    // The inputs it binds through its key: the key where it is an INPUT, else those the key is
    // computed from that the added feature reads only through it (K of BIND TO K2, K2 := K +
    // 1). The lookup's query binds the key to the VIA value and reads none of them, and their
    // bindings stay with the outer rows.
    if (!read_through_key.empty())
      params.set("inputs_through_key", datamodel::Expression::IdentifierList(read_through_key));
    params.set("catalog", catalog);
    if (view && view->size() == view_size) view->set(name, rewritten);
    if (written && written->size() == written_size) {
      if (!base.contains(name)) {
        written->set(name, rewritten);
      } else if (!read_from_outer_rows.empty()) {
        // The base's definition as written, with the inputs it reads from the outer rows: a
        // lookup of it reads them from its own outer rows, and carries them too.
        const auto reads_outer = std::make_shared<datamodel::Feature>(*written->get(name));
        reads_outer->params.set("outer_inputs", *params.find("outer_inputs"));
        written->set(name, reads_outer);
      }
    }
    // A stage of this query reads its VIA base and its outer keys as columns of the layer
    // below, and computes the RELATED feature in a layer of its own. A RELATED that only
    // an added feature reaches is compiled by that feature's inner query, not here.
    if (!structural(name)) {
      local_features.set(name, rewritten);
      continue;
    }
    const datamodel::Params& set_params = rewritten->params;
    std::vector<std::string> columns{name};
    if (const datamodel::ExprPtr* via = set_params.find("base"); via && (*via)->is_identifier())
      columns.push_back((*via)->get_value_identifier());
    for (const char* outer : {"on_outer_keys", "outer_inputs"})
      if (const datamodel::ExprPtr* keys = set_params.find(outer))
        for (std::string& k : datamodel::expr_to_feature_names(*keys))
          columns.push_back(std::move(k));
    for (std::string& c : columns) add_once(local_features.intermediary_nodes(), std::move(c));
    add_once(local_features.isolated_features(), name);
    local_features.set(name, rewritten);
  }
}

}  // namespace lumora::translator::rewrites
