// The key pairs of an EXTEND group without ON clause: written pairs checked against the
// base row, or pairs inferred from entity annotations; then the key types, the reach of
// every INPUT the added features need, the FOR binding of the GROUP BY inputs, and that
// the key pairs fix one value of every added feature per base row.

#include <algorithm>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend_internal.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using dm::FeatureName;

namespace {

// A binder's boolean flag (nested, scalar); one the binder leaves out is false.
bool flag_set(const dm::Feature& binder, std::string_view param) {
  return binder_flag(binder, param).value_or(false);
}

// "['A', 'B']"; "[]" when empty.
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", '" : "'") + items[i] + "'";
  }
  return out + "]";
}

std::string sorted_list_text_or_none(std::vector<std::string> items) {
  if (items.empty()) return "(none)";
  std::sort(items.begin(), items.end());
  return list_text(items);
}

bool is_aggregate(const FeatureName& name, dm::LocalFeatures& live) {
  return registry::is_aggregate_function(model::get_feature_function(name, live));
}

// The aggregates a ROW_CONSTRUCTOR names among its expressions.
std::vector<FeatureName> row_constructor_aggregates(const FeatureName& name,
                                                    dm::LocalFeatures& live) {
  std::vector<FeatureName> out;
  const dm::ExprPtr expressions = model::get_feature_param(name, "expressions", live);
  for (const dm::ExprPtr& e : model::inner_exprs(expressions, live)) {
    if (!e->is_identifier()) continue;
    FeatureName inner = e->get_value_identifier();
    if (is_aggregate(inner, live)) out.push_back(std::move(inner));
  }
  return out;
}

void add_unique(std::vector<FeatureName>& list, const FeatureName& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// Entity annotation to the names carrying it, in first-met order.
using EntityMap = dm::OrderedMap<std::vector<std::string>>;

std::vector<std::string>& entry_of(EntityMap& map, const std::string& entity) {
  if (std::vector<std::string>* found = map.find(entity)) return *found;
  return map.set(entity, {});
}

void add_group_by_entities(const FeatureName& aggregate, dm::LocalFeatures& live, EntityMap& map) {
  const dm::ExprPtr group_by = model::get_feature_param(aggregate, "group_by", live);
  for (const dm::ExprPtr& key : model::inner_exprs(group_by, live)) {
    if (!key->is_identifier()) continue;
    const FeatureName name = key->get_value_identifier();
    const std::optional<std::string> entity = model::get_feature_type(name, live)->get_entity();
    if (!entity) continue;
    add_unique(entry_of(map, *entity), name);
  }
}

// The first aggregate without GROUP BY among the features to add and what they read: one
// that the inner query groups by the bound features.
std::optional<FeatureName> total_grouped_by_keys(const std::vector<FeatureName>& features_to_add,
                                                 dm::LocalFeatures& live) {
  const auto ungrouped = [&live](const FeatureName& name) {
    const std::string_view function = model::get_feature_function(name, live);
    if (function != "AGGREGATE" && !registry::is_aggregate_function(function)) return false;
    const dm::ExprPtr group_by = model::get_feature_param(name, "group_by", live);
    return !group_by || group_by->is_empty();
  };
  for (const FeatureName& added : features_to_add) {
    if (ungrouped(added)) return added;
    for (const FeatureName& up : get_upstream_dependencies({added}, live, nullptr, false))
      if (ungrouped(up)) return up;
  }
  return std::nullopt;
}

[[noreturn]] void raise_unbound(std::string code, const std::vector<FeatureName>& inputs,
                                const ExtendGroup& group, const NameSet& for_bound,
                                dm::LocalFeatures& snapshot) {
  const auto [feature, label] = _defining_feature_for_extend_error(group.extend_names, snapshot);
  auto [message, hint] =
      _format_unresolved_extend_message(inputs, group.features_to_add, for_bound, label, snapshot);
  pycompat::Value extensions;
  if (hint && !hint->empty()) extensions = pycompat::Value::dict({{"hint", *hint}});
  throw shared::UserException(std::move(code), std::move(message),
                              model::feature_location(feature, snapshot), extensions);
}

// The FOR-clause features whose rows the inner query of the group enumerates on its own,
// apart from the base row: those bound under NESTED, and, when the group aggregates (its
// inner query is then a grouped query over every FOR binding, joined to the base rows on
// the key pairs alone), those bound at the top level too. A binder of one value
// (BIND_VALUE, a scalar BIND_VALUES) gives one row and is left out.
NameSet row_enumerating_for_features(const std::vector<FeatureName>& features_to_add,
                                     dm::LocalFeatures& live) {
  bool aggregating = false;
  for (const FeatureName& added : features_to_add) {
    if (is_aggregate(added, live)) aggregating = true;
    for (const FeatureName& up : get_upstream_dependencies({added}, live, nullptr, false)) {
      if (aggregating) break;
      if (is_aggregate(up, live)) aggregating = true;
    }
    if (aggregating) break;
  }
  NameSet out;
  for (const auto& [name, feature] : live.iter_all()) {
    const std::string& function = feature->function;
    if (function != "BIND_VALUE" && function != "BIND_VALUES" && function != "BIND_COLUMNS" &&
        function != "BIND_SQL" && function != "BIND_SQL_OR")
      continue;
    if (function == "BIND_VALUE" || (function == "BIND_VALUES" && flag_set(*feature, "scalar")))
      continue;
    if (!aggregating && !flag_set(*feature, "nested")) continue;
    for (std::string& bound : binder_bound_names(*feature, &live)) out.insert(std::move(bound));
  }
  return out;
}

// What makes one base row get several values of an added feature: a FOR-bound feature that
// its inner query enumerates, reached from the added feature without passing through a
// bound feature of a key pair, either directly or through the GROUP BY key of an aggregate.
struct FinerGrain {
  FeatureName added;
  FeatureName enumerated;
  std::optional<FeatureName> aggregate;
  std::optional<FeatureName> group_by_key;
};

// The walk from each added feature stops at the bound features and at FOR-bound features;
// an aggregate is followed through its GROUP BY keys only, since the rows it aggregates
// collapse into one value per key. With `group_by_only` a FOR-bound feature reached outside
// a GROUP BY key is passed by, and a feature is walked once outside and once inside a GROUP
// BY key, so that the first road does not hide the second.
std::optional<FinerGrain> finer_grain_walk(const std::vector<FeatureName>& features_to_add,
                                           const std::vector<FeatureName>& bound,
                                           const NameSet& for_bound, dm::LocalFeatures& live,
                                           bool group_by_only) {
  const NameSet enumerated = row_enumerating_for_features(features_to_add, live);
  if (enumerated.empty()) return std::nullopt;
  const NameSet keys(bound.begin(), bound.end());
  struct Step {
    FeatureName name;
    std::optional<FeatureName> aggregate;
    std::optional<FeatureName> group_by_key;
  };
  for (const FeatureName& added : features_to_add) {
    std::vector<Step> stack{{added, std::nullopt, std::nullopt}};
    NameSet visited;
    NameSet visited_in_key;
    while (!stack.empty()) {
      Step step = std::move(stack.back());
      stack.pop_back();
      if (keys.contains(step.name)) continue;
      NameSet& seen = group_by_only && step.aggregate ? visited_in_key : visited;
      if (!seen.insert(step.name).second) continue;
      if (enumerated.contains(step.name) && (step.aggregate || !group_by_only))
        return FinerGrain{added, step.name, step.aggregate, step.group_by_key};
      if (for_bound.contains(step.name)) continue;
      if (is_aggregate(step.name, live)) {
        const dm::ExprPtr group_by = model::get_feature_param(step.name, "group_by", live);
        for (const dm::ExprPtr& key : model::inner_exprs(group_by, live)) {
          if (!key->is_identifier()) continue;
          FeatureName name = key->get_value_identifier();
          stack.push_back({name, step.name, name});
        }
        continue;
      }
      for (FeatureName& dep : compute_direct_dependencies(step.name, live, nullptr, false))
        stack.push_back({std::move(dep), step.aggregate, step.group_by_key});
    }
  }
  return std::nullopt;
}

std::optional<FinerGrain> finer_grain_than_keys(const std::vector<FeatureName>& features_to_add,
                                                const KeyPairs& pairs, const NameSet& for_bound,
                                                dm::LocalFeatures& live) {
  return finer_grain_walk(features_to_add, pairs.features, for_bound, live, false);
}

[[noreturn]] void raise_finer_grain(const FinerGrain& found, const KeyPairs& pairs,
                                    const ExtendGroup& group, dm::LocalFeatures& snapshot) {
  const auto [feature, label] = _defining_feature_for_extend_error(group.extend_names, snapshot);
  auto name_of = [&snapshot](const FeatureName& name) {
    return readable_feature_names({name}, &snapshot).front();
  };
  std::string keys;
  for (std::size_t i = 0; i < pairs.features.size(); ++i)
    keys += (i ? ", " : "") + name_of(pairs.features[i]);
  const std::string added = name_of(found.added);
  const std::string enumerated = name_of(found.enumerated);
  const std::string rows =
      "a base row would get one row for each " + enumerated + " that the FOR clause binds";
  std::string code;
  std::string message =
      "EXTEND VIA ... BIND TO ... adds one value of " + added + " to each base row, but ";
  FeatureName to_bind;
  if (found.aggregate) {
    code = "EXTEND-GROUP-BY-NOT-BOUND-BY-KEY";
    const std::string key = name_of(*found.group_by_key);
    message +=
        (*found.aggregate == found.added
             ? added
             : added + " reads the aggregate " + name_of(*found.aggregate) + ", which") +
        " groups by " + key + ", which the bound features (" + keys + ") do not determine" +
        (*found.group_by_key == found.enumerated ? "" : ": " + key + " depends on " + enumerated) +
        ", so " + rows + ". Bind a base field to the GROUP BY key (VIA field BIND TO " + key + ")";
    to_bind = *found.group_by_key;
  } else {
    code = "EXTEND-INPUT-NOT-BOUND-BY-KEY";
    message += added + " depends on " + enumerated + ", which no key pair binds (bound: " + keys +
               "), so " + rows + ". Bind a base field to it (VIA field BIND TO " + enumerated + ")";
    to_bind = found.enumerated;
  }
  message += " when defining " + label + ".";
  const pycompat::Value extensions = pycompat::Value::dict(
      {{"hint", "Add VIA <base field> BIND TO " + to_bind + " to the EXTEND."}});
  throw shared::UserException(std::move(code), std::move(message),
                              model::feature_location(feature, snapshot), extensions);
}

}  // namespace

std::optional<GroupByFinerThanKeys> group_by_finer_than_keys(
    const std::vector<FeatureName>& features_to_add, const std::vector<FeatureName>& bound,
    const NameSet& for_bound, dm::LocalFeatures& live) {
  std::optional<FinerGrain> found = finer_grain_walk(features_to_add, bound, for_bound, live, true);
  if (!found) return std::nullopt;
  return GroupByFinerThanKeys{std::move(found->added), std::move(*found->aggregate),
                              std::move(*found->group_by_key), std::move(found->enumerated)};
}

namespace {

// The feature an expression names once VALUE aliases are followed; empty when it names none.
std::string aliased_name(const dm::ExprPtr& expr, dm::LocalFeatures& lf) {
  const dm::ExprPtr resolved = _resolved_expr(expr, lf);
  return resolved && resolved->is_identifier() ? resolved->get_value_identifier() : std::string();
}

// Whether the row constructor `row` writes its field `field` (upper-cased) as `key` itself.
bool row_writes_field_as(const std::string& row, const std::string& field, const FeatureName& key,
                         dm::LocalFeatures& lf) {
  const dm::Feature* feature = lf.get(row);
  if (feature == nullptr || feature->function != "ROW_CONSTRUCTOR") return false;
  const dm::ExprPtr values = feature->param("expressions");
  const dm::ExprPtr fields = feature->param("fields");
  if (!values || !fields) return false;
  const std::vector<dm::ExprPtr>& v = values->get_inner_exprs(&lf);
  const std::vector<dm::ExprPtr>& f = fields->get_inner_exprs(&lf);
  for (std::size_t i = 0; i < std::min(v.size(), f.size()); ++i)
    if (pycompat::upper(f[i]->get_value_str()) == field) return aliased_name(v[i], lf) == key;
  return false;
}

}  // namespace

bool base_writes_field_as(const FeatureName& base, const std::string& field, const FeatureName& key,
                          dm::LocalFeatures& lf) {
  const std::string name = aliased_name(dm::Expression::Identifier(base), lf);
  const dm::Feature* feature = lf.get(name);
  if (feature == nullptr) return false;
  if (feature->function == "ROW_CONSTRUCTOR") return row_writes_field_as(name, field, key, lf);
  if (feature->function != "ARRAY_CONSTRUCTOR") return false;
  const dm::ExprPtr elements = feature->param("expressions");
  if (!elements) return false;
  const std::vector<dm::ExprPtr>& rows = elements->get_inner_exprs(&lf);
  return !rows.empty() && std::all_of(rows.begin(), rows.end(), [&](const dm::ExprPtr& e) {
    const std::string row = aliased_name(e, lf);
    return !row.empty() && row_writes_field_as(row, field, key, lf);
  });
}

std::vector<FeatureName> inputs_bound_beside_keys(const ExtendGroup& group, const KeyPairs& pairs,
                                                  const FeatureName& base_name,
                                                  dm::LocalFeatures& live,
                                                  dm::LocalFeatures& snapshot) {
  const std::vector<FeatureName>& features_to_add = group.features_to_add;
  std::vector<FeatureName> out;
  // What each key stands for in the FOR clause's rows: the key itself, and for a key computed
  // from inputs (BIND TO COALESCE(K, K), or a feature defined so) the inputs it is computed
  // from, whose rows a base row may then stand for as well.
  std::vector<NameSet> rests_on;
  for (const FeatureName& key : pairs.features) {
    NameSet names{key};
    if (model::get_feature_function(key, live) != "INPUT") {
      for (const FeatureName& up : get_upstream_dependencies({key}, live, nullptr, false))
        if (model::get_feature_function(up, live) == "INPUT") names.insert(up);
    }
    rests_on.push_back(std::move(names));
  }
  const auto binds_any = [](const std::vector<std::string>& binder, const NameSet& names) {
    return std::any_of(binder.begin(), binder.end(),
                       [&](const std::string& n) { return names.contains(n); });
  };
  std::vector<std::vector<std::string>> binders;
  // The inputs bound by rows of their own that bind no key (FOR CROSS O := ..., C := ...):
  // each outer row of the request holds one value of them, whatever the other bindings
  // crossed with them bind, and the inner query reads it there. That holds where such
  // bindings make the outer rows: in the request's own query, without the rows around an
  // inner query or rows bound under NESTED.
  bool rows_cross_at_the_top =
      compiling_the_request_query() && !live.contains(model::kOverwriteBinding);
  NameSet own_rows;
  for (const auto& [name, feature] : live.iter_all()) {
    if (!model::is_binding_function(feature->function)) continue;
    if (flag_set(*feature, "nested")) {
      rows_cross_at_the_top = false;
      continue;
    }
    std::vector<std::string> names = binder_bound_names(*feature, &live);
    if (std::any_of(rests_on.begin(), rests_on.end(),
                    [&](const NameSet& key) { return binds_any(names, key); })) {
      binders.push_back(std::move(names));
    } else if (binds_rows_of_its_own(name, live)) {
      own_rows.insert(names.begin(), names.end());
    }
  }
  if (!rows_cross_at_the_top) own_rows.clear();
  if (binders.empty() && own_rows.empty()) return out;
  std::vector<FeatureName> from_own_rows;
  const NameSet keys(pairs.features.begin(), pairs.features.end());
  std::vector<FeatureName> stack(features_to_add.rbegin(), features_to_add.rend());
  NameSet visited;
  while (!stack.empty()) {
    FeatureName name = std::move(stack.back());
    stack.pop_back();
    if (keys.contains(name) || !visited.insert(name).second) continue;
    if (is_aggregate(name, live)) return {};
    const std::string& function = model::get_feature_function(name, live);
    if (function == "INPUT") {
      if (std::any_of(binders.begin(), binders.end(), [&](const std::vector<std::string>& b) {
            return std::find(b.begin(), b.end(), name) != b.end();
          }))
        out.push_back(name);
      else if (own_rows.contains(name))
        from_own_rows.push_back(name);
      continue;
    }
    for (FeatureName& dep : compute_direct_dependencies(name, live, nullptr, false))
      stack.push_back(std::move(dep));
  }
  // The outer row's value is the right one only where the base row's key is the outer row's
  // key: a base field written as the key itself. A base row of another key (ROW(K + 1 AS k))
  // binds the key to a value of another row of the binder, whose input the outer row does not
  // hold, so the request is refused rather than given the outer row's input.
  for (const FeatureName& input : out) {
    for (const std::vector<std::string>& binder : binders) {
      if (std::find(binder.begin(), binder.end(), input) == binder.end()) continue;
      for (std::size_t i = 0; i < pairs.features.size(); ++i) {
        const FeatureName& key = pairs.features[i];
        if (!binds_any(binder, rests_on[i])) continue;
        const bool bound_as_written = std::find(binder.begin(), binder.end(), key) != binder.end();
        if (bound_as_written && base_writes_field_as(base_name, pairs.fields[i], key, snapshot))
          continue;
        const auto [feature, label] =
            _defining_feature_for_extend_error(group.extend_names, snapshot);
        auto name_of = [&snapshot](const FeatureName& n) {
          return readable_feature_names({n}, &snapshot).front();
        };
        // Both refusals name the added input, the input it is bound beside (unless it is that
        // input itself), why a base row may be another row of the binding, and how to bind it.
        const auto refusal = [&](const FeatureName& beside, const std::string& why,
                                 const std::string& fix) {
          return shared::UserException(
              "EXTEND-INPUT-NOT-BOUND-BY-KEY",
              "EXTEND VIA ... BIND TO ... adds a value of " + name_of(input) +
                  (input == beside ? std::string()
                                   : ", which the FOR clause binds beside " + name_of(beside)) +
                  ", but " + why +
                  ", so a base row may stand for another row of that binding, whose " +
                  name_of(input) + " the outer row does not hold. " + fix +
                  ", or look the value up by its key, when defining " + label + ".",
              model::feature_location(feature, snapshot));
        };
        // A computed key holds no row of the binder: its value may be that of any row's
        // inputs, and the outer row's inputs are not the ones of the row it matches.
        if (!bound_as_written) {
          FeatureName beside_name;
          for (const std::string& n : binder) {
            if (n == key || !rests_on[i].contains(n)) continue;
            beside_name = n;
            break;
          }
          const std::string beside = name_of(beside_name);
          throw refusal(beside_name,
                        "BIND TO names " + name_of(key) + ", a value computed from " + beside,
                        "Bind the base field to " + beside + " itself");
        }
        // The inputs of `out` are no keys, so the key is never the added input itself.
        throw refusal(
            key, "the base field bound to " + name_of(key) + " is not " + name_of(key) + " itself",
            "Write the base field as " + name_of(key));
      }
    }
  }
  out.insert(out.end(), from_own_rows.begin(), from_own_rows.end());
  return out;
}

std::vector<BindingPart> binding_parts(const ExtendGroup& group, const KeyPairs& pairs,
                                       dm::LocalFeatures& live) {
  std::vector<BindingPart> whole{{group.features_to_add, pairs}};
  if (pairs.features.size() < 2 || group.features_to_add.size() < 2) return whole;
  // The binder of each bound feature; a bound feature no binder binds stands for itself.
  // The EXTEND's inner query takes its rows from the binders of the request's base, so those
  // are asked first: inside a lookup the outer rows come in through one binding of their own,
  // which binds every column they carry (an edge's source beside the looked-up node), and
  // would make two bindings of the base look like one.
  std::vector<std::string> origin(pairs.features.begin(), pairs.features.end());
  std::vector<bool> bound_by_binder(origin.size(), false);
  const auto find_binders = [&](dm::LocalFeatures& features) {
    for (const auto& [name, feature] : features.iter_all()) {
      if (!model::is_binding_function(feature->function)) continue;
      const std::vector<std::string> names = binder_bound_names(*feature, &features);
      for (std::size_t i = 0; i < origin.size(); ++i) {
        if (bound_by_binder[i] ||
            std::find(names.begin(), names.end(), pairs.features[i]) == names.end())
          continue;
        origin[i] = name;
        bound_by_binder[i] = true;
      }
    }
  };
  if (const std::shared_ptr<dm::LocalFeatures> base = shared::find_local_features_base();
      base != nullptr && base.get() != &live)
    find_binders(*base);
  find_binders(live);
  std::vector<std::string> origins = shared::deduplicate_preserve_order(origin);
  if (origins.size() < 2) return whole;
  // The binders each added feature reads: through a bound feature upstream of it, or the
  // BIND TO target of a column source upstream of it (its rows are those of that key).
  std::vector<std::pair<std::vector<bool>, std::vector<FeatureName>>> parts;
  for (const FeatureName& added : group.features_to_add) {
    NameList reached = get_upstream_dependencies({added}, live, nullptr, false);
    reached.push_back(added);
    std::vector<bool> reads(origins.size(), false);
    const auto mark = [&](const std::string& name) {
      for (std::size_t i = 0; i < pairs.features.size(); ++i)
        if (pairs.features[i] == name)
          reads[static_cast<std::size_t>(std::find(origins.begin(), origins.end(), origin[i]) -
                                         origins.begin())] = true;
    };
    for (const FeatureName& name : reached) {
      mark(name);
      for (const std::string& target : source_mapping_bound_features(live.get(name), live))
        mark(target);
    }
    if (std::none_of(reads.begin(), reads.end(), [](bool b) { return b; }))
      reads.assign(origins.size(), true);
    auto at = std::find_if(parts.begin(), parts.end(),
                           [&](const auto& part) { return part.first == reads; });
    if (at == parts.end()) {
      parts.push_back({reads, {}});
      at = parts.end() - 1;
    }
    at->second.push_back(added);
  }
  if (parts.size() < 2) return whole;
  std::vector<BindingPart> out;
  for (auto& [reads, features] : parts) {
    BindingPart part{std::move(features), {}};
    for (std::size_t i = 0; i < pairs.features.size(); ++i) {
      const std::size_t o = static_cast<std::size_t>(
          std::find(origins.begin(), origins.end(), origin[i]) - origins.begin());
      if (!reads[o]) continue;
      part.pairs.fields.push_back(pairs.fields[i]);
      part.pairs.features.push_back(pairs.features[i]);
    }
    out.push_back(std::move(part));
  }
  return out;
}

KeyPairs resolve_extend_bindings(const ExtendGroup& group, dm::LocalFeatures& live,
                                 dm::LocalFeatures& snapshot) {
  const std::vector<FeatureName> leaves = get_upstream_leaf_features(group.features_to_add, live);
  const NameSet for_bound = _get_externally_bound_features(live);
  std::vector<std::string> base_upper;
  for (const auto& [name, entity] : group.base_fields) base_upper.push_back(pycompat::upper(name));

  KeyPairs pairs;
  if (!group.pooled_fields.empty()) {
    std::vector<std::string> missing;
    for (const std::string& f : group.pooled_fields) {
      if (std::find(base_upper.begin(), base_upper.end(), f) == base_upper.end())
        missing.push_back(f);
    }
    if (!missing.empty())
      throw shared::UserException(
          "EXTEND-BINDING-FIELD-NOT-FOUND",
          "Binding field(s) " + list_text(missing) +
              " not found in the base row fields. Available base fields: " + list_text(base_upper) +
              ".",
          model::feature_location(
              _defining_feature_for_extend_error(group.extend_names, snapshot).first, snapshot));
    pairs.fields = group.pooled_fields;
    pairs.features = group.pooled_features;
  } else {
    EntityMap base_entities;
    for (const auto& [name, entity] : group.base_fields) {
      if (!entity) continue;
      entry_of(base_entities, *entity).push_back(name);
    }
    bool aggregating = false;
    for (const FeatureName& f : group.features_to_add) {
      if (is_aggregate(f, live) || (model::get_feature_function(f, live) == "ROW_CONSTRUCTOR" &&
                                    !row_constructor_aggregates(f, live).empty())) {
        aggregating = true;
        break;
      }
    }
    EntityMap upstream_entities;
    if (aggregating) {
      for (const FeatureName& f : group.features_to_add) {
        if (is_aggregate(f, live)) {
          add_group_by_entities(f, live, upstream_entities);
        } else if (model::get_feature_function(f, live) == "ROW_CONSTRUCTOR") {
          for (const FeatureName& agg : row_constructor_aggregates(f, live))
            add_group_by_entities(agg, live, upstream_entities);
        }
      }
    } else {
      for (const FeatureName& leaf : leaves) {
        const std::optional<std::string> entity = model::get_feature_type(leaf, live)->get_entity();
        if (!entity) continue;
        entry_of(upstream_entities, *entity).push_back(leaf);
      }
    }
    // Shared annotations in the base row's order: one field and one feature bind.
    std::vector<std::string> ambiguous;
    for (const auto& [entity, fields] : base_entities) {
      const std::vector<std::string>* shared_entity = upstream_entities.find(entity);
      if (!shared_entity) continue;
      const std::vector<std::string>& features = *shared_entity;
      if (fields.size() == 1 && features.size() == 1) {
        pairs.fields.push_back(pycompat::upper(fields.front()));
        pairs.features.push_back(features.front());
      } else {
        ambiguous.push_back("entity '" + entity + "' has " + std::to_string(fields.size()) +
                            " base fields and " + std::to_string(features.size()) +
                            " input features");
      }
    }
    if (pairs.fields.empty()) {
      // The features read are named as the request writes them (a literal added, 1 AS t, is
      // a feature of a generated name), and the refusal is placed at the EXTEND.
      std::vector<std::string> base_annotations = base_entities.keys();
      const FeatureName feature =
          _defining_feature_for_extend_error(group.extend_names, snapshot).first;
      throw shared::UserException(
          "EXTEND-BINDING-INFERENCE-FAILED",
          "Cannot infer EXTEND binding: no matching entities between base fields " +
              sorted_list_text_or_none(std::move(base_annotations)) + " and upstream entities " +
              sorted_list_text_or_none(upstream_entities.keys()) +
              " (input features: " + list_text(readable_feature_names(leaves, &snapshot)) +
              "). Fix: add VIA field_name BIND TO feature_name, or annotate types with matching "
              "entities (e.g. BIGINT#USERS).",
          model::feature_location(feature, snapshot));
    }
    if (!ambiguous.empty()) {
      std::string records;
      for (std::size_t i = 0; i < ambiguous.size(); ++i) records += (i ? ", " : "") + ambiguous[i];
      shared::get_logger().warning(
          "Ambiguous entity bindings were skipped during EXTEND inference: " + records +
          ". If this causes incorrect results, add explicit ON bindings.");
    }
  }

  _validate_extend_binding_key_types(pairs.fields, pairs.features, group.extend_names,
                                     group.base_type, snapshot);

  NameSet stop(pairs.features.begin(), pairs.features.end());
  stop.insert(for_bound.begin(), for_bound.end());
  std::vector<FeatureName> unresolved;
  for (const FeatureName& leaf : get_upstream_leaf_features(group.features_to_add, live, &stop)) {
    if (model::get_feature_function(leaf, live) == "INPUT") unresolved.push_back(leaf);
  }
  if (!unresolved.empty())
    raise_unbound("EXTEND-UNRESOLVABLE-DEPENDENCY-PATH", unresolved, group, for_bound, snapshot);

  std::vector<FeatureName> group_by_inputs;
  for (const FeatureName& name :
       _get_compulsory_input_ancestors_from_group_by(group.features_to_add, live)) {
    if (!for_bound.contains(name)) group_by_inputs.push_back(name);
  }
  if (!group_by_inputs.empty())
    raise_unbound("EXTEND-MISSING-INPUT-FOR-GROUPBY", group_by_inputs, group, for_bound, snapshot);
  // An added aggregate without GROUP BY is grouped by the bound features, whose rows it is
  // taken over: their inputs must be bound in the FOR clause as a GROUP BY key's are.
  if (const std::optional<FeatureName> total = total_grouped_by_keys(group.features_to_add, live)) {
    std::vector<FeatureName> key_inputs;
    NameList keys = get_upstream_dependencies(pairs.features, live, nullptr, false);
    keys.insert(keys.end(), pairs.features.begin(), pairs.features.end());
    for (const FeatureName& name : shared::deduplicate_preserve_order(keys)) {
      if (model::get_feature_function(name, live) == "INPUT" && !for_bound.contains(name))
        key_inputs.push_back(name);
    }
    std::sort(key_inputs.begin(), key_inputs.end());
    if (!key_inputs.empty()) {
      const auto [feature, label] =
          _defining_feature_for_extend_error(group.extend_names, snapshot);
      const std::vector<std::string> labels = readable_feature_names(key_inputs, &snapshot);
      const std::vector<std::string> aggregate = readable_feature_names({*total}, &snapshot);
      std::string inputs;
      for (std::size_t i = 0; i < labels.size(); ++i) inputs += (i ? ", " : "") + labels[i];
      throw shared::UserException(
          "EXTEND-MISSING-INPUT-FOR-GROUPBY",
          "EXTEND aggregations without GROUP BY are grouped on the BIND TO features, whose "
          "every INPUT must be bound with row data in the FOR clause; got unbound INPUT " +
              inputs + " for the aggregation " + aggregate.front() +
              ". Provide the missing INPUT bindings via BIND_SQL, BIND_VALUES, or BIND_COLUMNS "
              "in FOR when defining " +
              label + ".",
          model::feature_location(feature, snapshot));
    }
  }

  // Each base row takes one value of every added feature, joined on the key pairs: an added
  // feature whose inner query has a finer grain than the bound features would add rows.
  if (const std::optional<FinerGrain> found =
          finer_grain_than_keys(group.features_to_add, pairs, for_bound, live))
    raise_finer_grain(*found, pairs, group, snapshot);
  return pairs;
}

}  // namespace lumora::translator::rewrites
