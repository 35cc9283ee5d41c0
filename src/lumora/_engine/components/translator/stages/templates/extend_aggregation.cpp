// The EXTEND stage road with aggregation: the added features form a grouped query of their
// own over the FOR-bound rows, compiled in a standalone feature set, and its rows are
// joined back to the previous layer on the bound fields (ROW), or to every element of the
// base array (ARRAY(ROW)).

#include <algorithm>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_on.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::LanguageEnum;

namespace {

// The row of each previous-layer row: its own base fields, then the aggregated values of
// its bound key.
constexpr const char* kRowWithAggregation = R"(
SELECT
{% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{{ '\n\t' }}previous_layer.{{ wi(feature) }} AS {{ wi(feature) }}, {% endfor %}
    CAST(
        {% if base_may_be_null %}CASE WHEN previous_layer.{{ wi(base_feature_name) }} IS NULL THEN NULL ELSE {% endif %}{% if language == LanguageEnum.DATAFUSION %}
        NAMED_STRUCT({% for value, field in zip(values, gto(feature_final).get_row_inner_type()) %}{{ '\n\t' }}'{{ field.name|lower }}', {{ value }}{{ ',' if not loop.last }}{% endfor %})
        {% elif language == LanguageEnum.BIGQUERY %}
        STRUCT({% for value in values %}{{ '\n\t' }}{{ value }}{{ ',' if not loop.last }}{% endfor %})
        {% else %}
        ROW({% for value in values %}{{ '\n\t' }}{{ value }}{{ ',' if not loop.last }}{% endfor %})
        {% endif %}{% if base_may_be_null %} END{% endif %}
        AS {{ feature_final_type_sql }}
    ) AS {{ wi(feature_final) }}
FROM {{ ph(cte_prefix, layer - 1) }} AS previous_layer
LEFT JOIN {{ ph(cte_prefix, layer, "base_aggregation") }} AS base_aggregation
    ON {% for field, feature in binding_field_to_feature %}previous_layer.{{ wi(base_feature_name) }}.{{ wi(field) }} = base_aggregation.{{ wi(feature) }}{{ ' AND ' if not loop.last }}{% endfor %}
)";
// Every element row of the base arrays (and a marker row per base row) with the aggregated
// values of its bound key, for the final that packs the arrays back.
constexpr const char* kElementsJoined = R"(
SELECT
    base_elements.*{% for feature in features_added %},
    base_aggregation.{{ wi(feature) }} AS {{ wi(feature) }}{% endfor %}
FROM {{ ph(cte_prefix, layer, "base_elements") }} AS base_elements
LEFT JOIN {{ ph(cte_prefix, layer, "base_aggregation") }} AS base_aggregation
    ON {% for feature in bound_features %}base_elements.{{ wi(feature) }} = base_aggregation.{{ wi(feature) }}{{ ' AND ' if not loop.last }}{% endfor %}
)";

// ARRAY(ROW) with aggregation: the elements are exploded as on the road without
// aggregation ("base_elements"), joined to the aggregation on their bound features
// ("base_other_key") and packed back per base row by the same final.
std::string array_with_aggregation_final(const std::string& feature_final, dm::LocalFeatures& lf,
                                         const StageParams& p, const ExtendStage& s,
                                         const std::string& marked,
                                         const std::vector<std::string>& via,
                                         const std::vector<std::string>& bound) {
  const std::size_t n = std::min(via.size(), bound.size());
  const std::vector<std::string> bound_features(bound.begin(),
                                                bound.begin() + static_cast<std::ptrdiff_t>(n));
  const std::string elements_token = p.ph(p.layer, "base_elements");
  const std::string aggregation_token = p.ph(p.layer, "base_aggregation");
  const std::string joined_token = p.ph(p.layer, "base_other_key");
  std::string elements = extend_overwrite_query(p, s);
  std::string joined = render_extend_template(
      kElementsJoined, p,
      {{"features_added", text_list(s.added)}, {"bound_features", text_list(bound_features)}});
  std::string main_body = extend_final_body(feature_final, lf, p, s);
  std::vector<std::string> elements_depends;
  if (p.layer > 0) elements_depends.push_back(p.ph(p.layer - 1));
  if (!p.is_root_stage_plan) {
    // Outside the root plan the bodies name the stage's CTEs by their legacy names.
    for (std::string* body : {&elements, &joined, &main_body}) {
      for (const char* sub : {"base_elements", "base_aggregation", "base_other_key"})
        *body = replace_text(*body, p.ph(p.layer, sub), p.legacy_name(sub));
      if (p.layer > 0)
        *body = replace_text(*body, p.ph(p.layer - 1), p.cte_prefix + std::to_string(p.layer - 1));
    }
  }
  const std::vector<ExtendSubCte> subs = {
      {"base_elements", indent(elements, 1), elements_depends},
      {"base_aggregation", indent(marked, 1), {}},
      {"base_other_key", joined, {elements_token, aggregation_token}}};
  log_extend_assembly(feature_final, s, p, subs, main_body, lf);
  return extend_finish_stage(p, feature_final, subs, main_body, {joined_token});
}

// The bound features and, for each GROUP BY key of an aggregate of `inner` computed from some
// of them, those it is computed from: a bound feature upstream of the key, or the BIND TO
// target of a source whose rows the key reads a field of (a row of the source is the row its
// bound key names).
BoundKeyColumns bound_key_columns_of(const std::vector<std::string>& bound,
                                     dm::LocalFeatures& inner) {
  BoundKeyColumns out{.keys = bound, .read_by_group_key = {}};
  std::vector<std::string> group_keys;
  for (const auto& [name, feature] : inner.iter_all()) {
    if (feature->function != "AGGREGATE" && !registry::is_aggregate_function(feature->function))
      continue;
    const dm::ExprPtr group_by = feature->param("group_by");
    if (!group_by || group_by->is_empty()) continue;
    for (const dm::ExprPtr& key : group_by->get_inner_exprs(&inner))
      if (std::optional<std::string> key_name = key->get_value_feature_name())
        group_keys.push_back(std::move(*key_name));
  }
  const auto is_bound = [&](const std::string& name) {
    return std::find(bound.begin(), bound.end(), name) != bound.end();
  };
  for (const std::string& key : shared::deduplicate_preserve_order(group_keys)) {
    NameList read_from = get_upstream_dependencies({key}, inner, nullptr, false);
    read_from.push_back(key);
    std::vector<std::string> reads;
    const auto add = [&](const std::string& name) {
      if (is_bound(name) && std::find(reads.begin(), reads.end(), name) == reads.end())
        reads.push_back(name);
    };
    for (const std::string& name : read_from) {
      add(name);
      for (const std::string& target : source_mapping_bound_features(inner.get(name), inner))
        add(target);
    }
    if (!reads.empty()) out.read_by_group_key.emplace(key, std::move(reads));
  }
  return out;
}

// Groups every aggregate without GROUP BY that the added features read by the bound features:
// such an aggregate is taken over the rows of each bound key. The enclosing row's columns
// group it only where its stage carries them, and one that reads none of them (a COUNT(*)) was
// laid out before the keys' own stage: before a key computed from a source row, totalling
// every row, or beside the other columns of the key's binding, one row per bound row.
void group_by_bound_keys(const std::vector<std::string>& bound,
                         const std::vector<std::string>& added, dm::LocalFeatures& inner) {
  if (bound.empty()) return;
  NameList reached = get_upstream_dependencies(added, inner, nullptr, false);
  reached.insert(reached.end(), added.begin(), added.end());
  for (const std::string& name : shared::deduplicate_preserve_order(reached)) {
    const dm::Feature* feature = inner.get(name);
    if (feature == nullptr ||
        (feature->function != "AGGREGATE" && !registry::is_aggregate_function(feature->function)))
      continue;
    const dm::ExprPtr group_by = feature->param("group_by");
    if (group_by && !group_by->is_empty()) continue;
    inner.at(name).params.set("group_by", dm::feature_names_to_expr(bound));
  }
}

}  // namespace

dm::LocalFeatures build_standalone_inner_features_for_aggregation(
    const std::vector<std::string>& add_feature_names, dm::LocalFeatures& lf,
    const std::vector<std::string>& features_with_internal_bindings, std::string_view caller) {
  dm::LocalFeatures inner =
      inner_feature_slice(add_feature_names, lf, features_with_internal_bindings).clone();
  // Every binder becomes a dependency of what it binds and reads the bound rows themselves,
  // never per outer row.
  _extend_on_register_binder_deps(inner, inner, false);
  inner.for_cross() = true;
  inner.load_unnamed_features(caller);
  if (lf.get_language()) inner.set_compilation_target(*lf.get_language(), lf.get_emitter());
  return inner;
}

std::string query_extend_with_aggregation(const std::string& feature_final, dm::LocalFeatures& lf,
                                          const StageParams& p, ExtendStage& s,
                                          const std::vector<dm::RowField>&) {
  // The aggregation returns its grouping keys (the bound features) and the added features;
  // the base fields of a row keep their own values.
  const std::vector<std::string> bound_names =
      extend_param_texts(feature_final, "binding_features", lf);
  std::vector<std::string> selection = bound_names;
  selection.insert(selection.end(), s.added.begin(), s.added.end());
  selection = shared::deduplicate_preserve_order(selection);
  // The slice holds the bound features too, with their binders: an added aggregate that reads
  // none of them (a COUNT(*)) is still grouped by the key each outer row is joined on.
  const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
  dm::LocalFeatures standalone = build_standalone_inner_features_for_aggregation(
      selection, *base, s.internal, "extend_inner_aggregation_standalone");
  standalone.set_compilation_target(p.language, lf.get_emitter());
  // Each outer row is joined to one row of the selection, on its bound features: every
  // selected column, an added one too, is one per outer row, and so is each total. The
  // selection's rows are those of every bound key at once: an aggregate grouped by a feature
  // of a bound key gives each key its group's value.
  group_by_bound_keys(bound_names, s.added, standalone);
  const BoundKeyColumns bound_keys = bound_key_columns_of(bound_names, standalone);
  const FetchSqlQueryResult result =
      fetch_standalone_selection(standalone, selection, p.language, "extend_with_aggregation", true,
                                 true, selection, &bound_keys);
  log_extend_inner_result(feature_final, s, {}, s.internal, selection, result);
  const std::string marked = "/* OMREL START (" + feature_final + ") */ " + result.query +
                             " /* OMREL END (" + feature_final + ") */";

  const std::vector<std::string> via = extend_param_texts(feature_final, "binding_fields", lf);
  const std::vector<std::string>& bound = bound_names;
  std::vector<Value> pairs;
  for (std::size_t i = 0; i < std::min(via.size(), bound.size()); ++i)
    pairs.push_back(Value::tuple({Value(extend_base_field_read(p, via[i])), Value(bound[i])}));

  if (p.sqlg_stage != nullptr) {
    std::vector<std::pair<std::string, std::string>> binding;
    for (std::size_t i = 0; i < std::min(via.size(), bound.size()); ++i)
      binding.emplace_back(via[i], bound[i]);
    return sqlg::emit_extend_with_aggregation_for_stage(
        p, feature_final, s, result.query_tree, binding,
        s.array ? extend_overwrite_query(p, s) : std::string());
  }
  if (s.array) return array_with_aggregation_final(feature_final, lf, p, s, marked, via, bound);

  const IdentifierWriter wi = wi_sql_factory(p.language);
  std::vector<std::string> values;
  for (const std::string& field : s.base_fields)
    values.push_back("previous_layer." + wi(s.base) + "." + wi(extend_base_field_read(p, field)));
  for (const std::string& added : s.added) values.push_back("base_aggregation." + wi(added));
  std::string main_body = render_extend_template(
      kRowWithAggregation, p,
      {{"features_non_affected", expr_value(dm::feature_names_to_expr(s.non_affected))},
       {"values", text_list(values)},
       {"feature_final", Value(feature_final)},
       {"feature_final_type_sql",
        Value(sqlg::type_sql_text(*model::get_feature_type(feature_final, lf), p.language))},
       {"base_feature_name", Value(s.base)},
       {"base_may_be_null", Value(model::get_feature_function(s.base, lf) != "ROW_CONSTRUCTOR")},
       {"binding_field_to_feature", Value::list(std::move(pairs))}});
  const std::string aggregation_token = p.ph(p.layer, "base_aggregation");
  std::vector<std::string> main_depends;
  if (p.layer > 0) main_depends.push_back(p.ph(p.layer - 1));
  main_depends.push_back(aggregation_token);
  if (!p.is_root_stage_plan) {
    main_body = replace_text(main_body, aggregation_token, p.legacy_name("base_aggregation"));
    if (p.layer > 0) {
      main_body =
          replace_text(main_body, p.ph(p.layer - 1), p.cte_prefix + std::to_string(p.layer - 1));
    }
  }
  const std::vector<ExtendSubCte> subs = {{"base_aggregation", indent(marked, 1), {}}};
  log_extend_assembly(feature_final, s, p, subs, main_body, lf);
  return extend_finish_stage(p, feature_final, subs, main_body, main_depends);
}

}  // namespace lumora::translator
