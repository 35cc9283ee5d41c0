/*
 * Replaces each RELATED_EXTEND of the closure by three features: a ROW_CONSTRUCTOR holding the VIA
 * key, an EXTEND that binds that key to a feature of the other entity, and an EXTRACT stored under
 * the replaced feature's name, so its readers need no change. `rewrite_related` takes two working
 * copies before its first write: one keeps the definitions as they were, the other cuts each
 * RELATED_EXTEND down to its key for the searches of inputs and grouping keys. Definitions are
 * read from the copies and results written to the caller's set. The remaining functions build
 * features, search the upstream or raise the user errors.
 */
#include "lumora/_engine/components/translator/rewrites/related.hpp"

#include <algorithm>
#include <utility>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/related_support.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {

namespace Expression = datamodel::Expression;
using datamodel::Feature;
using datamodel::UnnamedDependencies;
using pycompat::Value;

// --- shared by the RELATED rewrites ------------------------------------------------------------

LocalFeatures related_working_copy(const LocalFeatures& local_features) {
  LocalFeatures copy(local_features.features());
  // Dependency walks drop compile-time constants and some rules read the target: without
  // them a constant referenced by a formula would be looked up as a feature.
  copy.set_const_values(local_features.get_const_values());
  // The target is optional: a set that has none yields a copy that has none, and the rules that
  // read it see the same in both.
  if (const auto language = local_features.get_language()) {
    copy.set_compilation_target(*language, local_features.emitter());
  }
  return copy;
}

// The errors raised below for a known feature carry these two entries, so whoever handles them
// finds the feature in one shape whatever the error code.
Value related_error_extensions(std::string_view feature_name, const LocalFeatures& local_features) {
  return Value::dict(
      {{"feature_name", std::string(written_feature_name(feature_name, &local_features))},
       {"feature_label", feature_label(feature_name, &local_features)}});
}

Feature related_generated_feature(FeatureName name, std::string function, datamodel::Params params,
                                  const UnnamedDependencies& unnamed_dependencies) {
  // The unnamed dependencies come by const reference while the rest is moved in, because one
  // rewrite hands the same set to its row, its EXTEND and its EXTRACT.
  return datamodel::create_feature_or_raise({.name = std::move(name),
                                             .function = std::move(function),
                                             .params = std::move(params),
                                             .unnamed_dependencies = unnamed_dependencies});
}

Feature related_row_feature(FeatureName name, std::vector<ExprPtr> expressions,
                            const std::vector<std::string>& fields,
                            const UnnamedDependencies& unnamed_dependencies) {
  // The expressions and the field names go together by position, so a caller passes as many of one
  // as of the other; the rewrite below passes one of each, the VIA key and its generated field.
  datamodel::Params params;
  params.set("expressions", datamodel::ArrayExpr(std::move(expressions)));
  params.set("fields", Expression::LiteralFieldList(fields));
  return related_generated_feature(std::move(name), "ROW_CONSTRUCTOR", std::move(params),
                                   unnamed_dependencies);
}

Feature related_extract_feature(FeatureName name, const FeatureName& base, std::string field,
                                const UnnamedDependencies& unnamed_dependencies) {
  // The field is picked by its name, so `positions` stays empty; the unused parameters are set to
  // the empty expression rather than left out.
  datamodel::Params params;
  params.set("base", Expression::Identifier(base));
  params.set("positions", Expression::Empty());
  params.set("fields", Expression::LiteralField(std::move(field)));
  params.set("as_fields", Expression::Empty());
  params.set("mode", Expression::LiteralVarchar("OPERATOR"));
  return related_generated_feature(std::move(name), "EXTRACT", std::move(params),
                                   unnamed_dependencies);
}

namespace {

// The structural upstream of the feature, as the lookups below read it.
std::vector<FeatureName> structural_upstream(std::string_view feature_name,
                                             LocalFeatures& local_features) {
  // Works on the set as it is passed: given the view of `related_join_view`, the walk stops at the
  // VIA key of a RELATED_EXTEND, given another set it follows the parameters as they stand there.
  return get_upstream_dependencies({FeatureName(feature_name)}, local_features, nullptr, false);
}

// The aggregates of the set among the feature and its upstream, in that order.
std::vector<FeatureName> aggregates_among(std::string_view feature_name,
                                          const std::vector<FeatureName>& upstream,
                                          const LocalFeatures& local_features) {
  // The order matters to `find_group_by_among`, which takes the first aggregate that has keys: the
  // feature itself comes before its upstream. For a SUM by `k` that reads a MAX by `j`, the list
  // is the SUM, then the MAX, and the key found is `k`.
  std::vector<FeatureName> out;
  const auto add_if_aggregate = [&](std::string_view name) {
    // A name the set does not hold gives a null feature and is passed over, so an upstream that
    // lists such names does no harm.
    const Feature* feature = local_features.get(name);
    if (feature != nullptr && registry::is_aggregate_function(feature->function))
      out.emplace_back(name);
  };
  add_if_aggregate(feature_name);
  for (const FeatureName& name : upstream) add_if_aggregate(name);
  return out;
}

}  // namespace

std::vector<FeatureName> local_aggregates_from(std::string_view feature_name,
                                               LocalFeatures& local_features) {
  // The feature counts as one of its own local aggregates when its function is an aggregate.
  return aggregates_among(feature_name, structural_upstream(feature_name, local_features),
                          local_features);
}

std::optional<FeatureName> related_aggregation_key(const FeatureName& add,
                                                   const FeatureName& grouping_key,
                                                   LocalFeatures& local_features) {
  // The caller's grouping key is preferred; the keys of the local aggregates are tried only when
  // `add` has several values per that key. With `grouping_key` = `user` and an aggregate grouped
  // by `user` and `day`, `user` is tested here, skipped in the loop, and `day` is returned if
  // `add` has one value per day.
  if (holds_one_value_per_key(add, grouping_key, local_features)) return grouping_key;
  for (const FeatureName& aggregate : local_aggregates_from(add, local_features)) {
    const ExprPtr group_by = model::get_feature_param(aggregate, "group_by", local_features);
    if (!group_by->is_array()) continue;
    for (const ExprPtr& key : group_by->get_inner_exprs(&local_features)) {
      // Only a key that is a plain feature name can be returned, and the one tested above has
      // already failed.
      if (!key->is_identifier() || key->get_value_identifier() == grouping_key) continue;
      if (holds_one_value_per_key(add, key->get_value_identifier(), local_features))
        return key->get_value_identifier();
    }
  }
  // No single key determines `add`; the caller has to handle the empty answer.
  return std::nullopt;
}

// --- lookups and errors -----------------------------------------------------------------------

std::vector<FeatureName> get_input_features(std::string_view feature_name,
                                            LocalFeatures& local_features) {
  // Does the walk and passes it on; a caller that already holds the upstream calls the `_among`
  // form directly and saves a second walk. The grouping key search below is split the same way.
  return get_input_features_among(feature_name, structural_upstream(feature_name, local_features),
                                  local_features);
}

std::vector<FeatureName> get_input_features_among(std::string_view feature_name,
                                                  const std::vector<FeatureName>& upstream,
                                                  LocalFeatures& local_features) {
  return input_features_among(
      feature_name, upstream, local_features,
      FunctionNames(kRelatedInputFunctions.begin(), kRelatedInputFunctions.end()));
}

ExprPtr find_group_by_in_dependencies(std::string_view feature_name,
                                      LocalFeatures& local_features) {
  return find_group_by_among(feature_name, structural_upstream(feature_name, local_features),
                             local_features);
}

ExprPtr find_group_by_among(std::string_view feature_name, const std::vector<FeatureName>& upstream,
                            LocalFeatures& local_features) {
  // Returns the first key of the first aggregate that has one: keys `a` and `b` give `a`, and an
  // aggregate without an array of keys, or with an empty one, leaves the search to the next. Null
  // means that nothing is grouped, which the rewrite takes as a sign to use the added feature
  // itself as the reference.
  for (const FeatureName& name : aggregates_among(feature_name, upstream, local_features)) {
    const ExprPtr group_by = model::get_feature_param(name, "group_by", local_features);
    if (!group_by->is_array()) continue;
    const std::vector<ExprPtr>& keys = group_by->get_inner_exprs(&local_features);
    if (!keys.empty()) return keys.front();
  }
  return nullptr;
}

UnnamedDependencies _related_rewrite_unnamed_dependencies(
    std::string_view feature_name, const ExprPtr& add_expr,
    const LocalFeatures& original_local_features) {
  // Gathers the definitions of the rewritten feature and, when `add` is a plain name, those of the
  // added feature, since the generated features carry expressions of both. They are read from the
  // original set because the added feature may itself have been rewritten by now.
  UnnamedDependencies out;
  auto copy_from = [&out](const Feature* feature) {
    if (feature == nullptr) return;
    for (const auto& [name, definition] : feature->unnamed_dependencies) out.set(name, definition);
  };
  copy_from(original_local_features.get(feature_name));
  if (add_expr != nullptr && add_expr->is_identifier()) {
    copy_from(original_local_features.get(add_expr->get_value_identifier()));
  }
  return out;
}

void raise_related_multiple_bind_to(std::optional<std::string_view> feature_name,
                                    const LocalFeatures* local_features, Value location) {
  Value extensions;
  if (feature_name && local_features != nullptr) {
    // A location given by the caller wins; the feature's own is looked up only in its absence.
    // Without a name or a set the error goes out with what was passed and no extensions.
    if (location.is_none()) location = model::feature_location(*feature_name, *local_features);
    extensions = related_error_extensions(*feature_name, *local_features);
  }
  throw shared::UserException("RELATED-MULTIPLE-BIND-TO",
                              std::string(kRelatedMultipleBindToMessage), std::move(location),
                              extensions);
}

void raise_related_feature_not_found(std::string_view check_feature_name,
                                     std::string_view base_value,
                                     std::optional<std::string_view> feature_name,
                                     const LocalFeatures* local_features) {
  // Without a name or a set to look it up in, the error has neither location nor extensions, only
  // the message. The rewrite passes the reference as the checked name, so for a grouped feature
  // the message names its grouping key, not the feature written in RELATED.
  Value location;
  Value extensions;
  if (feature_name && local_features != nullptr) {
    location = model::feature_location(*feature_name, *local_features);
    extensions = related_error_extensions(*feature_name, *local_features);
  }
  std::string message = "RELATED(";
  message.append(check_feature_name).append(" VIA ").append(base_value);
  message.append(") cannot be used because feature ").append(check_feature_name);
  message.append(" is not defined.");
  throw shared::UserException("RELATED-FEATURE-NOT-FOUND", std::move(message), std::move(location),
                              extensions);
}

// --- RELATED_EXTEND ---------------------------------------------------------------------------

namespace {

// The working copy as the searches for a join's inputs and grouping key read it: a
// RELATED_EXTEND there reads, at the rows it is computed for, its VIA key alone. What it adds
// and the target it binds are read at the looked-up key, so their inputs and aggregates are
// those of the other entity, not of these rows (as the upstream of a RELATED lists its base
// alone); a lookup of such a feature would otherwise see both entities' inputs.
LocalFeatures related_join_view(LocalFeatures& original) {
  // Starts as a full copy and then overwrites the RELATED_EXTEND entries alone, so other features
  // read the same here as in `original`.
  LocalFeatures view = related_working_copy(original);
  for (const LocalFeatures::Entry& entry : original.iter_all()) {
    if (entry.second->function != "RELATED_EXTEND") continue;
    // Edited as a copy: `original` must keep `add` and `binding_features`, which the rewrite still
    // reads from it.
    Feature keyed = *entry.second;
    keyed.params.set("add", Expression::Empty());
    keyed.params.set("binding_features", Expression::Empty());
    view.set(entry.first, std::move(keyed));
  }
  return view;
}

// The one outer feature the join key binds to when BIND TO is absent: the grouping key
// itself, else the single input the reference rests on (read in `joins`).
ExprPtr inferred_binding(std::string_view feature_name, const std::string& reference_name,
                         const std::string& base_text, bool grouped, LocalFeatures& original,
                         LocalFeatures& joins) {
  // A grouped feature has one row per key, so the key is the binding and no inputs are searched;
  // the list then has exactly one name and neither error below can arise. Otherwise an added
  // `price` that rests on the single input `item_id` binds to `item_id`.
  const std::vector<FeatureName> inputs = grouped ? std::vector<FeatureName>{reference_name}
                                                  : get_input_features(reference_name, joins);
  const std::string label = feature_label(feature_name, &original);
  const std::string head = "RELATED(" + reference_name + " VIA " + base_text +
                           ") cannot be used because " + reference_name;
  if (inputs.empty()) {
    throw shared::UserException(
        "RELATED-NO-INPUT_2",
        head +
            " does not depend on any INPUT feature. Use EXTEND instead for explicit binding "
            "when defining " +
            label + ".",
        model::feature_location(feature_name, original),
        related_error_extensions(feature_name, original));
  }
  if (inputs.size() > 1) {
    // Sorted so that the message does not depend on the order of the walk: inputs found as `b`,
    // `a` are listed as `a, b`.
    std::vector<FeatureName> sorted = inputs;
    std::sort(sorted.begin(), sorted.end());
    std::string listed;
    for (const FeatureName& name : sorted) listed += (listed.empty() ? "" : ", ") + name;
    throw shared::UserException(
        "RELATED-MULTIPLE-INPUTS_2",
        head + " depends on multiple INPUT features: " + listed +
            ". Use EXTEND instead to specify which INPUT to bind to when defining " + label + ".",
        model::feature_location(feature_name, original),
        related_error_extensions(feature_name, original));
  }
  return Expression::IdentifierList(inputs);
}

void rewrite_one_related_extend(const FeatureName& name, LocalFeatures& local_features,
                                LocalFeatures& original, LocalFeatures& joins) {
  // Parameters are read from `original` and results go to `local_features`. As an example, `f`
  // with base `seller`, adding `avg_price` grouped by `item_seller`, becomes a row holding
  // `seller`, an EXTEND that matches this field to `item_seller` and adds `avg_price`, and `f` as
  // the EXTRACT of the added field.
  const ExprPtr base = model::get_feature_param(name, "base", original);
  const ExprPtr add = model::get_feature_param(name, "add", original);
  // The joined feature may be a persisted one the request reads by name: the features a request
  // reads from the registry join its set only when its layers are computed, after this
  // rewrite, so the working copy loads it (with what it reads) to find its key and inputs.
  if (add->is_identifier() && add->get_value().is_str() && shared::get_registry_store()) {
    const FeatureName added(add->get_value().as_str());
    if (!original.contains(added) && registry::get_feature_from_registry(added) != nullptr) {
      // Both copies need it: `original` answers whether the reference exists, `joins` is searched
      // for keys and inputs. The copies serve the whole loop of `rewrite_related`, so a later
      // feature that adds the same one finds it present.
      for (LocalFeatures* set : {&original, &joins}) {
        set->load_features({added});
        get_upstream_dependencies({added}, *set, nullptr, true);
      }
    }
  }
  // Stays null when `add` is an expression, is not in the set or rests on no grouped aggregate;
  // the reference is then `add` itself.
  ExprPtr group_key;
  if (add->is_identifier() && original.contains(add->get_value_identifier())) {
    group_key = find_group_by_in_dependencies(add->get_value_identifier(), joins);
  }
  // The generated names derive from the feature's name alone, which ties the row, the EXTEND and
  // both fields to that feature and keeps them the same from one run to the next.
  const std::string hash = shared::alphanum_hash(name);
  const FeatureName row_name = std::string(kRelatedRowPrefix) + hash;
  const FeatureName extend_name = std::string(kRelatedExtendPrefix) + hash;
  const std::string add_field = std::string(kRelatedAddFieldPrefix) + hash;
  const std::string base_field = std::string(kRelatedBaseFieldPrefix) + hash;
  const UnnamedDependencies unnamed = _related_rewrite_unnamed_dependencies(name, add, original);

  // The VIA key may be any expression; as a field of a row it gets a name that `binding_fields`
  // can refer to.
  local_features.set(row_name, related_row_feature(row_name, {base}, {base_field}, unnamed));

  const ExprPtr& reference = group_key ? group_key : add;
  // Left empty when the reference is not a plain feature name. An explicit BIND TO accepts that,
  // as nothing has to be inferred; without one it is an error.
  std::string reference_name;
  if (reference->is_identifier() && reference->get_value().is_str()) {
    reference_name = reference->get_value().as_str();
  }
  const std::string base_text = base->get_value_str();
  ExprPtr binding_features = model::get_feature_param(name, "binding_features", original);
  if (binding_features->is_not_empty()) {
    // The row has a single key field, so there must be exactly one feature to match it with.
    if (binding_features->get_inner_exprs(&original).size() != 1) {
      raise_related_multiple_bind_to(name, &original);
    }
    if (!reference_name.empty() && !original.contains(reference_name)) {
      raise_related_feature_not_found(reference_name, base_text, name, &original);
    }
  } else {
    if (reference_name.empty()) {
      throw shared::UserException(
          "RELATED-COMPLEX-EXPRESSION_2",
          "RELATED can only be used with a simple feature reference, not a complex expression. "
          "Use EXTEND instead for complex expressions when defining " +
              feature_label(name, &original) + ".",
          model::feature_location(name, original), related_error_extensions(name, original));
    }
    // Checked before the inference, which would otherwise search the inputs of a feature the set
    // does not hold.
    if (!original.contains(reference_name)) {
      raise_related_feature_not_found(reference_name, base_text, name, &original);
    }
    binding_features =
        inferred_binding(name, reference_name, base_text, group_key != nullptr, original, joins);
  }

  // The parameters work in pairs: `features` with `as_fields` names the added value,
  // `binding_fields` with `binding_features` says which row field is matched to which outer
  // feature. Each list has one entry.
  datamodel::Params extend;
  extend.set("base", Expression::Identifier(row_name));
  extend.set("features", datamodel::ArrayExpr({add}));
  extend.set("as_fields", Expression::LiteralFieldList({add_field}));
  extend.set("binding_fields", Expression::LiteralFieldList({base_field}));
  extend.set("binding_features", binding_features);
  for (const char* empty : {"on_fields", "on_condition", "on_outer_keys", "catalog"}) {
    extend.set(empty, Expression::Empty());
  }
  // Taken from the feature as written, and given to the EXTEND and the EXTRACT so that both point
  // at the place of the RELATED they came from.
  const Value position = position_meta(original.get(name));
  Feature joined = related_generated_feature(extend_name, "EXTEND", std::move(extend), unnamed);
  joined.meta = position;
  local_features.set(extend_name, std::move(joined));
  Feature extract = related_extract_feature(name, extend_name, add_field, unnamed);
  extract.meta = position;
  // Stored under the old name, this overwrites the RELATED_EXTEND; its readers now reach the
  // EXTEND and the row through it.
  local_features.set(name, std::move(extract));
}

}  // namespace

void rewrite_related(LocalFeatures& local_features) {
  // The closure lists features of the set only: a set without a RELATED_EXTEND has none in
  // its closure, and a set without a closure has all its features in it. Only a set that
  // has both is asked its closure's listing.
  if (!holds_function(local_features, {"RELATED_EXTEND"})) return;
  if (local_features.get_closure() != nullptr) {
    const datamodel::ClosureListing closure = local_features.iter_full_closure();
    if (std::none_of(closure.begin(), closure.end(), [](const LocalFeatures::Entry& e) {
          return e.second->function == "RELATED_EXTEND";
        }))
      return;
  }
  // Made only after the early returns, so a set without work costs no copies, and before the first
  // write. If `f` adds `g` and both are RELATED_EXTEND, `f` is rewritten from the written form of
  // `g` whichever comes first, and its EXTEND refers to `g` by name, which by the end is an
  // EXTRACT.
  LocalFeatures original = related_working_copy(local_features);
  LocalFeatures joins = related_join_view(original);
  for (const auto& entry : local_features.iter_full_closure()) {
    if (model::get_feature_function(entry.first, original) != "RELATED_EXTEND") continue;
    rewrite_one_related_extend(entry.first, local_features, original, joins);
  }
}

}  // namespace lumora::translator::rewrites
