// The binding analysis of the EXTEND rewrite (shared with the RELATED rewrite).

#include <algorithm>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using dm::FeatureName;

namespace {

// Works out what the features an EXTEND adds depend on, and words the refusals raised when those
// dependencies or the key pairs do not fit. Upstream walks collect the leaves and INPUT features
// behind the added features, while a scan of the binder functions listed here collects the names
// the FOR clause supplies; the binding step compares the two. The type check then takes the chosen
// key pairs one by one and throws on the first that does not match. Refusals name the EXTRACT
// features that read the EXTEND where there are such, and otherwise the EXTEND itself. The
// functions keep no state between calls except compiled message templates.
constexpr std::array<std::string_view, 5> kForBinderFunctions = {
    "BIND_VALUE", "BIND_VALUES", "BIND_COLUMNS", "BIND_SQL", "BIND_SQL_OR"};

// The message templates run join and length over their lists, so plain strings are wrapped as
// pycompat values first.
pycompat::Value text_list(const std::vector<std::string>& items) {
  std::vector<pycompat::Value> out(items.begin(), items.end());
  return pycompat::Value::list(std::move(out));
}

}  // namespace

// Depth-first walk with an explicit stack. A feature without direct dependencies is a leaf,
// including a start feature itself. A name in stop_at is neither returned nor walked through, so
// what lies behind it counts only if another path reaches it: when A reads B and C, C reads
// nothing and stop_at holds B, the result is C alone. A null stop_at walks everything.
std::vector<FeatureName> get_upstream_leaf_features(const std::vector<FeatureName>& start,
                                                    dm::LocalFeatures& lf, const NameSet* stop_at) {
  std::vector<FeatureName> stack = start;
  NameSet visited;
  std::vector<FeatureName> leaves;
  while (!stack.empty()) {
    FeatureName name = std::move(stack.back());
    stack.pop_back();
    // Names are pushed without a check, so one shared by two features can be on the stack twice;
    // testing here handles it once and also ends the walk on a cycle.
    if (visited.contains(name) || (stop_at && stop_at->contains(name))) continue;
    visited.insert(name);
    NameList deps = compute_direct_dependencies(name, lf, nullptr, false);
    if (deps.empty()) {
      leaves.push_back(std::move(name));
      continue;
    }
    for (FeatureName& d : deps) stack.push_back(std::move(d));
  }
  // The sort makes the result independent of the order in which the stack was emptied, so messages
  // built from it stay stable.
  std::sort(leaves.begin(), leaves.end());
  leaves.erase(std::unique(leaves.begin(), leaves.end()), leaves.end());
  return leaves;
}

// Joins two groups: inputs that a computed key rests on and the added features reach only through
// keys, and keys that are inputs bound by rows of their own. Example: key D is computed from input
// A. If the added feature reads only D, A is returned; if it also reads A directly, A is dropped.
std::vector<FeatureName> inputs_bound_through_keys(const std::vector<FeatureName>& added,
                                                   const std::vector<FeatureName>& keys,
                                                   dm::LocalFeatures& lf) {
  NameSet out;
  NameSet rests_on;
  NameSet input_keys;
  for (const FeatureName& key : keys) {
    if (model::is_input_function(model::get_feature_function(key, lf))) {
      input_keys.insert(key);
      // An input key skips the upstream walk, because it is judged below by how the FOR clause
      // binds it and not by what it is computed from.
      continue;
    }
    for (const FeatureName& up : get_upstream_dependencies({key}, lf, nullptr, false))
      if (model::is_input_function(model::get_feature_function(up, lf))) rests_on.insert(up);
  }
  // An input that is a key itself is bound as one; an input the added features reach other
  // than through a key is read as the FOR clause binds it.
  if (!rests_on.empty()) {
    // Since the walk halts at every key, a leaf it returns was reached by some path that avoids
    // the keys, which is exactly what disqualifies it.
    const NameSet stop_at(keys.begin(), keys.end());
    for (const FeatureName& leaf : get_upstream_leaf_features(added, lf, &stop_at))
      rests_on.erase(leaf);
  }
  out.insert(rests_on.begin(), rests_on.end());
  // A key that is an INPUT counts where the FOR clause binds it by rows of its own (neither
  // NESTED nor one value): those are the rows that cross the outer rows.
  if (!input_keys.empty()) {
    for (const auto& [name, feature] : lf.iter_all()) {
      if (!binds_rows_of_its_own(name, lf)) continue;
      for (std::string& bound : binder_bound_names(*feature, &lf))
        if (input_keys.contains(bound)) out.insert(std::move(bound));
    }
  }
  return {out.begin(), out.end()};
}

// Gives the same answer as inputs_bound_through_keys, but only when no aggregate is involved. One
// aggregate among the added features, or anywhere upstream of them, empties the result for the
// whole list and not just for that feature.
std::vector<FeatureName> extend_inputs_through_keys(const std::vector<FeatureName>& added,
                                                    const std::vector<FeatureName>& keys,
                                                    dm::LocalFeatures& lf) {
  const auto aggregate = [&lf](const FeatureName& name) {
    return registry::is_aggregate_function(model::get_feature_function(name, lf));
  };
  for (const FeatureName& name : added) {
    if (aggregate(name)) return {};
    const NameList up = get_upstream_dependencies({name}, lf, nullptr, false);
    if (std::any_of(up.begin(), up.end(), aggregate)) return {};
  }
  return inputs_bound_through_keys(added, keys, lf);
}

std::string feature_to_feature_ref(std::string_view feature_name) {
  return field_ref_of(feature_name);
}

// Every listed binder counts, whether nested, scalar or producing many rows, because the question
// here is only whether a name is supplied at all. Code that cares about row counts has to look at
// the binder's flags itself.
NameSet _get_externally_bound_features(const dm::LocalFeatures& lf) {
  NameSet out;
  for (const auto& [name, feature] : lf.iter_all()) {
    if (!name_in(kForBinderFunctions, feature->function)) continue;
    for (std::string& bound : binder_bound_names(*feature, &lf)) out.insert(std::move(bound));
  }
  return out;
}

// An unknown feature, an absent on_condition and an empty one all give false, so callers need not
// check that the feature exists.
bool _extend_on_condition_present(std::string_view feature_name, const dm::LocalFeatures& lf) {
  const dm::Feature* feature = lf.get(feature_name);
  if (!feature) return false;
  const dm::ExprPtr on = feature->param("on_condition");
  return on && on->is_not_empty();
}

// Looks only at the added features themselves, not at aggregates further upstream. Keys come in
// order with repeats kept: two aggregates both grouped by K give K twice. Keys that are not plain
// identifiers are skipped.
std::vector<FeatureName> extend_group_by_features(const std::vector<FeatureName>& features_to_add,
                                                  dm::LocalFeatures& lf) {
  std::vector<FeatureName> out;
  for (const FeatureName& name : features_to_add) {
    if (!registry::is_aggregate_function(model::get_feature_function(name, lf))) continue;
    const dm::ExprPtr group_by = model::get_feature_param(name, "group_by", lf);
    for (const dm::ExprPtr& key : model::inner_exprs(group_by, lf)) {
      if (key->is_identifier()) out.push_back(key->get_value_identifier());
    }
  }
  return out;
}

// Gathers the inputs a GROUP BY cannot do without. Grouping by K, an input, gives K; grouping by
// D, computed from K, gives K as well. The binding step refuses those the FOR clause does not
// bind.
NameSet _get_compulsory_input_ancestors_from_group_by(
    const std::vector<FeatureName>& features_to_add, dm::LocalFeatures& lf) {
  const std::vector<FeatureName> keys = extend_group_by_features(features_to_add, lf);
  NameSet out;
  if (keys.empty()) return out;
  // The keys go in next to their upstream features because a key may itself be an INPUT.
  NameSet all(keys.begin(), keys.end());
  for (FeatureName& up : get_upstream_dependencies(keys, lf, nullptr, false))
    all.insert(std::move(up));
  for (const FeatureName& name : all) {
    if (model::get_feature_function(name, lf) == "INPUT") out.insert(name);
  }
  return out;
}

// Repeats are removed so that a refusal lists each key once. An empty result is what makes the
// message formatter choose its wording without aggregation.
std::vector<FeatureName> _get_group_by_feature_names(
    const std::vector<FeatureName>& features_to_add, dm::LocalFeatures& lf) {
  return shared::deduplicate_preserve_order(extend_group_by_features(features_to_add, lf));
}

// Builds the text and the hint but does not throw; the caller adds the error code and the
// feature's location. Any GROUP BY key among the added features selects the aggregation wording,
// otherwise the plain one is used.
std::pair<std::string, std::optional<std::string>> _format_unresolved_extend_message(
    const std::vector<FeatureName>& unresolved, const std::vector<FeatureName>& features_dedup,
    const NameSet& externally_bound, const std::string& defining_feature_label,
    dm::LocalFeatures& lf) {
  // The templates are function-local statics, so each is compiled once, on the first call, and
  // reused afterwards.
  static const shared::TemplateCompiled hint_template(
      "Add {{ bind_hints | join(', ') }} (or BIND_VALUES / BIND_COLUMNS) to FOR.");
  static const shared::TemplateCompiled aggregation_template(
      "EXTEND aggregations require every INPUT key used by the GROUP BY expression to be bound "
      "with row data in the FOR clause; got unbound INPUT {{ unresolved_labels | join(', ') }}"
      "{% if for_bound_labels %}, while {{ for_bound_labels | join(', ') }} {{ 'is' if "
      "for_bound_labels | length == 1 else 'are' }} already bound in FOR{% endif %}, for "
      "aggregation grouped on {{ group_by_labels | join(', ') }}. Provide the missing INPUT "
      "bindings via BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR when defining {{ "
      "defining_feature_label }}.");
  // With nothing bound in FOR this wording says so outright, whereas the aggregation wording just
  // leaves that clause out.
  static const shared::TemplateCompiled plain_template(
      "EXTEND requires every INPUT dependency of the features being added to be reachable from "
      "VIA ... BIND TO ... bindings or from FOR-clause bindings; got unbound INPUT {{ "
      "unresolved_labels | join(', ') }}{% if for_bound_labels %}, while {{ for_bound_labels | "
      "join(', ') }} {{ 'is' if for_bound_labels | length == 1 else 'are' }} already bound in "
      "FOR{% else %}, and no INPUT features are bound in FOR yet{% endif %}. Provide the missing "
      "INPUT bindings via BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR when defining {{ "
      "defining_feature_label }}.");
  const std::vector<std::string> unresolved_labels = readable_feature_names(unresolved, &lf);
  const std::vector<std::string> for_bound_labels = readable_feature_names(
      std::vector<std::string>(externally_bound.begin(), externally_bound.end()), &lf);
  const std::vector<std::string> group_by_labels =
      readable_feature_names(_get_group_by_feature_names(features_dedup, lf), &lf);
  std::optional<std::string> hint;
  if (!unresolved.empty()) {
    std::vector<std::string> hints;
    // The hint uses the feature's stored name, while the message uses readable labels. A single
    // unresolved K renders as "Add K := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR."
    for (const FeatureName& name : unresolved) hints.push_back(name + " := BIND_SQL(...)");
    hint = hint_template.render({{"bind_hints", text_list(hints)}});
  }
  std::string message =
      group_by_labels.empty()
          ? plain_template.render({{"unresolved_labels", text_list(unresolved_labels)},
                                   {"for_bound_labels", text_list(for_bound_labels)},
                                   {"defining_feature_label", defining_feature_label}})
          : aggregation_template.render({{"unresolved_labels", text_list(unresolved_labels)},
                                         {"group_by_labels", text_list(group_by_labels)},
                                         {"for_bound_labels", text_list(for_bound_labels)},
                                         {"defining_feature_label", defining_feature_label}});
  return {std::move(message), std::move(hint)};
}

// The field's type must be set, as it is dereferenced here. The second value is empty when the
// type carries no entity annotation.
std::pair<std::string, std::optional<std::string>> _get_row_field_details(
    const dm::RowField& row_field) {
  return {row_field.name, row_field.field_type->get_entity()};
}

// Finds the EXTRACT features whose base is directly one of the given names, in the order the
// features are stored. An EXTRACT that reaches the EXTEND through another feature is not found.
std::vector<FeatureName> _extend_consumer_feature_names(
    const std::vector<FeatureName>& extend_feature_names, const dm::LocalFeatures& lf) {
  std::vector<FeatureName> out;
  for (const auto& [name, feature] : lf.iter_all()) {
    if (std::string_view(feature->function) != "EXTRACT") continue;
    const dm::ExprPtr base = feature->param("base");
    if (!base || !base->is_identifier()) continue;
    const FeatureName base_name = base->get_value_identifier();
    if (std::find(extend_feature_names.begin(), extend_feature_names.end(), base_name) !=
        extend_feature_names.end())
      out.push_back(name);
  }
  return out;
}

// Picks the feature that locates an error and the label that names it. With consumers A and B, the
// location comes from A while the label lists both; with no consumer, the first EXTEND name serves
// for both.
std::pair<FeatureName, std::string> _defining_feature_for_extend_error(
    const std::vector<FeatureName>& extend_feature_names, const dm::LocalFeatures& lf) {
  const std::vector<FeatureName> consumers =
      _extend_consumer_feature_names(extend_feature_names, lf);
  // Calling front() on an empty vector is undefined, so the case where both lists are empty has to
  // be ruled out before the next statement.
  if (consumers.empty() && extend_feature_names.empty())
    throw shared::ApplicationException("EXTEND-ERROR-FEATURE-MISSING",
                                       "An EXTEND error needs the EXTEND features it is about.");
  const FeatureName feature = consumers.empty() ? extend_feature_names.front() : consumers.front();
  if (consumers.size() <= 1) return {feature, feature_label(feature, &lf)};
  static const shared::TemplateCompiled label_template(
      "{{ 'features' if consumer_count > 1 else 'feature' }} {{ consumer_labels | join(', ') }}");
  const std::string label = label_template.render(
      {{"consumer_count", static_cast<std::int64_t>(consumers.size())},
       {"consumer_labels", text_list(readable_feature_names(consumers, &lf))}});
  return {feature, label};
}

namespace {

// The VIA base a RELATED_EXTEND's row holds under `field`, as the request wrote it: the lookup
// joins through a row of that base alone (RELATED_ROW_<hash>, field related_base_<hash>). None
// for any other field.
std::optional<std::string> related_via_base(const std::string& field, const dm::LocalFeatures& lf) {
  const std::string_view prefix = kRelatedBaseFieldPrefix;
  // A field equal to the bare prefix has no hash left to look up, hence the test for strictly
  // longer. The comparison ignores ASCII case because written and inferred key fields are
  // upper-cased before they get here.
  if (field.size() <= prefix.size() ||
      !pycompat::same_ascii_upper(std::string_view(field).substr(0, prefix.size()), prefix))
    return std::nullopt;
  const dm::Feature* row = lf.get(std::string(kRelatedRowPrefix) + field.substr(prefix.size()));
  const dm::ExprPtr bases = row != nullptr ? row->param("expressions") : nullptr;
  if (bases == nullptr || !bases->is_array()) return std::nullopt;
  const std::vector<dm::ExprPtr>& items = bases->get_inner_exprs(&lf);
  // With several expressions, no single base could stand for the field, so the caller falls back
  // to the field's own name.
  if (items.size() != 1 || !items.front()->is_identifier()) return std::nullopt;
  return readable_feature_names({items.front()->get_value_identifier()}, &lf).front();
}

// How a refusal names the base field a binding reads: a RELATED_EXTEND's by its VIA base.
std::string base_field_label(const std::string& field, const dm::LocalFeatures& lf) {
  const std::optional<std::string> via = related_via_base(field, lf);
  return via ? "base " + *via : "base field '" + field + "'";
}

}  // namespace

// Entries at the same index of bound_fields and bound_features form one pair. Each pair is tested
// for entity family, then for arrays, then for exact type, and the first failure throws, so later
// pairs go unreported.
void _validate_extend_binding_key_types(const std::vector<std::string>& bound_fields,
                                        const std::vector<FeatureName>& bound_features,
                                        const std::vector<FeatureName>& extend_feature_names,
                                        const dm::TypePtr& base_type, const dm::LocalFeatures& lf) {
  // Returning early also avoids the label lookup, which throws when there are no EXTEND names.
  if (bound_fields.empty()) return;
  const auto [feature, label] = _defining_feature_for_extend_error(extend_feature_names, lf);
  const pycompat::Value location = model::feature_location(feature, lf);
  const std::string tail = " when defining " + label + ".";
  // Bounds the index by the shorter list, so an entry without a partner is not compared.
  const std::size_t n = std::min(bound_fields.size(), bound_features.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& field = bound_fields[i];
    const dm::TypePtr field_type = row_field_type_from_base(*base_type, field);
    // A field the base type does not hold has no type to compare. For written pairs,
    // resolve_extend_bindings has already refused fields missing from the base row.
    if (!field_type) continue;
    const dm::TypePtr feature_type = model::get_feature_type(bound_features[i], lf);
    const std::string feature_name_label = readable_feature_names({bound_features[i]}, &lf).front();
    // The base's label is made when a refusal names it.
    const auto base_label = [&] { return base_field_label(field, lf); };
    // The helper returns a message only on a mismatch, so it serves as the test first. It is
    // called again for the text, this time with the VIA base in place of a generated field name.
    if (bind_key_entity_mismatch_message(*field_type, *feature_type, field, feature_name_label))
      throw shared::UserException(
          "EXTEND-ENTITY-MISMATCH",
          "EXTEND VIA ... BIND TO ... requires the same entity family on both sides when entity "
          "annotations are present; " +
              *bind_key_entity_mismatch_message(*field_type, *feature_type,
                                                related_via_base(field, lf).value_or(field),
                                                feature_name_label) +
              tail,
          location);
    // This comes before the exact type test, so two identical ARRAY types are refused as well.
    if (field_type->is_array() || feature_type->is_array())
      throw shared::UserException(
          "EXTEND-BINDING-TYPE-UNSUPPORTED",
          "EXTEND VIA ... BIND TO ... bind keys must be scalar or ROW types, not ARRAY; " +
              base_label() + " has type " + field_type->serialize(shared::LanguageEnum::OMREL) +
              " and bound feature '" + feature_name_label + "' has type " +
              feature_type->serialize(shared::LanguageEnum::OMREL) + tail,
          location);
    const std::string bound_label = "bound feature '" + feature_name_label + "'";
    if (bind_key_type_mismatch_detail(*field_type, *feature_type, field, bound_label)) {
      // The detail is built a second time because the test above passed the raw field name, while
      // the reader should see the base's label.
      const std::optional<std::string> detail =
          bind_key_type_mismatch_detail(*field_type, *feature_type, base_label(), bound_label);
      // A bound feature left untyped is one whose typing a refusal beside it stopped (a
      // function the dialect does not have): typing the whole set gives that refusal.
      if (feature_type->is_unknown()) {
        // Inference runs on a clone, so the caller's features stay as they are and the result is
        // discarded. Only an exception from it matters; if none comes, the type mismatch below is
        // thrown.
        dm::LocalFeatures whole = lf.clone();
        whole.infer_attributes(whole.keys(), false);
      }
      throw shared::UserException("EXTEND-BINDING-TYPE-MISMATCH",
                                  "EXTEND VIA ... BIND TO ... requires exactly the same key type "
                                  "on both sides; EQUALS()-compatible coercions are not allowed. " +
                                      *detail + tail,
                                  location);
    }
  }
}

// Base names are kept unchanged, followed by one name for each added field. Each added field is
// numbered by its position in the full row: with two base fields, the first added one gets 2 and
// the next gets 3.
std::vector<std::string> _pretty_naming_for_fields(
    const std::vector<std::string>& fields_base_names,
    const std::vector<std::optional<std::string>>& fields_to_add,
    const std::vector<dm::ExprPtr>& features_to_add_exprs) {
  std::vector<std::string> out = fields_base_names;
  const std::size_t offset = fields_base_names.size();
  const std::size_t n = std::min(fields_to_add.size(), features_to_add_exprs.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::string> name = fields_to_add[i];
    // An empty name is treated like a missing one, so create_field_name sees a single form of "no
    // name given".
    if (name && name->empty()) name.reset();
    const dm::ExprPtr& expr = features_to_add_exprs[i];
    std::optional<std::string> source;
    // Only a plain identifier offers a source name; for a null or computed expression it stays
    // empty.
    if (expr && expr->is_identifier()) source = expr->get_value_identifier();
    out.push_back(dm::create_field_name(name, static_cast<std::int64_t>(offset + i), source));
  }
  return out;
}

}  // namespace lumora::translator::rewrites
