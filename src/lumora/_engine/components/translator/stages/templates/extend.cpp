// The EXTEND stage on the template road: the stage entry, the road without aggregation
// and its two finals (ROW and ARRAY(ROW)), and the stage finishing shared by every EXTEND
// final.

#include "lumora/_engine/components/translator/stages/templates/extend.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_on.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/stages/templates/kept_inner_queries.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::CteTypeEnum;
using shared::LanguageEnum;

namespace {

// The previous layer's rows, one per base row, with the base fields spread into columns
// named after the features they stand for.
constexpr const char* kOverwriteRow = R"(
        SELECT
            {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(feature) }}{% if fname in outer_renames %} AS {{ wi(outer_renames[fname]) }}{% endif %}, {% endfor %}
            {% for feature, field in zip(fields_base_features.get_inner_exprs(local_features=local_features), fields_base_fields.get_inner_exprs(local_features=local_features)) %}
            {{ base_sql }}.{{ wi(field) }} AS {{ wi(feature) }}{{ ',' if not loop.last }}
            {% endfor %}{% if null_base_col %}, {{ base_sql }} IS NULL AS {{ wi(null_base_col) }}{% endif %}
            {{ features }}
        FROM {{ ph(cte_prefix, layer - 1) }}
    )";

// The numbered base rows of the previous layer, as every ARRAY(ROW) explode reads them.
#define LUMORA_EXTEND_BASE2(pad)                                                                 \
  pad "WITH\n" pad "base2 AS (\n" pad "    SELECT\n" pad                                         \
      "        ROW_NUMBER() OVER () AS {{ unique_id_col }},\n" pad                               \
      "        {% for feature in "                                                               \
      "features_non_affected.get_inner_exprs(local_features=local_features) "                    \
      "%}{% set fname = feature.get_value() %}{{ wi(feature) }}{% if fname in outer_renames %} " \
      "AS "                                                                                      \
      "{{ wi(outer_renames[fname]) }}{% endif %}{{ ',' if not loop.last or not "                 \
      "base_already_reported else '' }} {% endfor %}\n" pad                                      \
      "        {% if not base_already_reported %}{{ wi(base) }}{% endif %}\n" pad                \
      "    FROM {{ ph(cte_prefix, layer - 1) }}\n" pad ")"

// One row per element of the base array plus a marker row (ordinality 0, base fields NULL)
// per base row, so a base row with an empty array still reaches the final; a NULL array
// counts as empty (a series to a NULL length has no rows, and the base row was lost). An
// element row tells whether its element is NULL.
constexpr const char* kOverwriteArrayDefault = "\n" LUMORA_EXTEND_BASE2("        ") R"(
        SELECT
            {{ unique_id_col }},
            ordinality_num AS {{ ordinality_col }},
            {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(outer_renames.get(fname, fname)) }}, {% endfor %}
            {% for field, feature in zip(fields_base_fields.get_inner_exprs(local_features=local_features), fields_base_features.get_inner_exprs(local_features=local_features)) %}list_extract({{ wi(base) }}, ordinality_num).{{ wi(field) }} AS {{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}{% if null_base_col %},
            list_extract({{ wi(base) }}, ordinality_num) IS NULL AS {{ wi(null_base_col) }}{% endif %}
        FROM base2
        CROSS JOIN UNNEST(generate_series(0, COALESCE(array_length({{ wi(base) }}), 0))) AS t(ordinality_num)
    )";

constexpr const char* kOverwriteArrayTrino = "\n" LUMORA_EXTEND_BASE2("            ") R"(
            SELECT
                {{ unique_id_col }},
                ordinality_num AS {{ ordinality_col }},
                {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(outer_renames.get(fname, fname)) }}, {% endfor %}
                {% for field, feature in zip(fields_base_fields.get_inner_exprs(local_features=local_features), fields_base_features.get_inner_exprs(local_features=local_features)) %}IF(ordinality_num > 0, element_at({{ wi(base) }}, ordinality_num), NULL).{{ wi(field) }} AS {{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}{% if null_base_col %},
                IF(ordinality_num > 0, element_at({{ wi(base) }}, ordinality_num), NULL) IS NULL AS {{ wi(null_base_col) }}{% endif %}
            FROM base2
            CROSS JOIN UNNEST(sequence(0, COALESCE(cardinality({{ wi(base) }}), 0))) AS t(ordinality_num)
        )";

constexpr const char* kOverwriteArrayBigQuery = "\n" LUMORA_EXTEND_BASE2("            ") R"(
            SELECT
                {{ unique_id_col }},
                ordinality_num AS {{ ordinality_col }},
                {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(outer_renames.get(fname, fname)) }}, {% endfor %}
                {% for field, feature in zip(fields_base_fields.get_inner_exprs(local_features=local_features), fields_base_features.get_inner_exprs(local_features=local_features)) %}{{ wi(base) }}[SAFE_OFFSET(ordinality_num - 1)].{{ wi(field) }} AS {{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}
            FROM base2
            CROSS JOIN UNNEST(GENERATE_ARRAY(0, COALESCE(ARRAY_LENGTH({{ wi(base) }}), 0))) AS ordinality_num
        )";

constexpr const char* kOverwriteArrayDataFusion = "\n" LUMORA_EXTEND_BASE2("            ") R"(,
            unnested AS (
                SELECT
                    {{ unique_id_col }},
                    ordinality_num,
                    {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(outer_renames.get(fname, fname)) }}, {% endfor %}
                    {% for field, feature in zip(fields_base_fields.get_inner_exprs(local_features=local_features), fields_base_features.get_inner_exprs(local_features=local_features)) %}z['{{ field.get_value()|lower }}'] AS {{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}{% if null_base_col %},
                    z IS NULL AS {{ wi(null_base_col) }}{% endif %}
                FROM (
                    SELECT
                        {{ unique_id_col }},
                        {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(outer_renames.get(fname, fname)) }}, {% endfor %}
                        UNNEST({{ wi(base) }}) AS z,
                        UNNEST(RANGE(1, CAST(array_length({{ wi(base) }}) AS INT) + 1)) AS ordinality_num
                    FROM base2
                ) AS _u
            )
            SELECT
                {{ unique_id_col }},
                0 AS {{ ordinality_col }},
                {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(outer_renames.get(fname, fname)) }}, {% endfor %}
                {% for field, feature in zip(fields_base_fields.get_inner_exprs(local_features=local_features), fields_base_features.get_inner_exprs(local_features=local_features)) %}NULL AS {{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}{% if null_base_col %},
                FALSE AS {{ wi(null_base_col) }}{% endif %}
            FROM base2
            UNION ALL
            SELECT
                {{ unique_id_col }},
                ordinality_num AS {{ ordinality_col }},
                {% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ wi(outer_renames.get(fname, fname)) }}, {% endfor %}
                {% for field, feature in zip(fields_base_fields.get_inner_exprs(local_features=local_features), fields_base_features.get_inner_exprs(local_features=local_features)) %}{{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}{% if null_base_col %},
                {{ wi(null_base_col) }}{% endif %}
            FROM unnested
        )";

#undef LUMORA_EXTEND_BASE2

// One widened row per row of the inner query.
constexpr const char* kFinalRowKey = R"(
SELECT
{% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ '\n\t' }}{{ wi(outer_renames.get(fname, fname), hashed=True) }} AS {{ wi(feature, hashed=True) }}, {% endfor %}
    CAST(
        {% if null_base_col %}CASE WHEN {{ wi(null_base_col) }} THEN NULL ELSE {% endif %}{% if language == LanguageEnum.DATAFUSION %}
        NAMED_STRUCT({% for feature, field in zip(features_external, gto(feature_final).get_row_inner_type()) %}{{ '\n\t' }}'{{ field.name|lower }}', {{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %})
        {% elif language == LanguageEnum.BIGQUERY %}
        STRUCT({% for feature in features_external %}{{ '\n\t' }}{{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %})
        {% else %}
        ROW({% for feature in features_external %}{{ '\n\t' }}{{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %})
        {% endif %}{% if null_base_col %} END{% endif %}
        AS {{ feature_final_type_sql }}
    ) AS {{ wi(feature_final) }}
FROM {{ ph(cte_prefix, layer, "base_other_key") }}
)";

// The element rows packed back per base row, in ordinality order, marker rows left out;
// an empty array (not NULL) when a base row had no element, and a NULL element for a NULL
// element (BigQuery's arrays hold no NULL).
constexpr const char* kFinalArray = R"(
SELECT
    {{ unique_id_col }},
{% for feature in features_non_affected.get_inner_exprs(local_features=local_features) %}{% set fname = feature.get_value() %}{{ '\n\t' }}ANY_VALUE({{ wi(outer_renames.get(fname, fname), hashed=True) }}) AS {{ wi(feature, hashed=True) }}, {% endfor %}
    COALESCE(
        CAST(
            {% if language == LanguageEnum.BIGQUERY %}
            ARRAY_AGG(
                IF({{ ordinality_col }} > 0,
                    STRUCT({% for feature in features_external %}{{ '\n\t' }}{{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}),
                    NULL)
                IGNORE NULLS
                ORDER BY {{ ordinality_col }}
            )
            {% elif language == LanguageEnum.DATAFUSION %}
            ARRAY_AGG(
                {% if null_base_col %}CASE WHEN {{ wi(null_base_col) }} THEN NULL ELSE {% endif %}NAMED_STRUCT({% for feature, field in zip(features_external, gto(feature_final).get_array_inner_type().get_row_inner_type()) %}{{ '\n\t' }}'{{ field.name|lower }}', {{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}){% if null_base_col %} END{% endif %}
                ORDER BY {{ ordinality_col }}
            ) FILTER (WHERE {{ ordinality_col }} > 0)
            {% else %}
            ARRAY_AGG(
                {% if null_base_col %}CASE WHEN {{ wi(null_base_col) }} THEN NULL ELSE {% endif %}ROW({% for feature in features_external %}{{ '\n\t' }}{{ wi(feature) }}{{ ',' if not loop.last }}{% endfor %}){% if null_base_col %} END{% endif %}
                ORDER BY {{ ordinality_col }}
            ) FILTER (WHERE {{ ordinality_col }} > 0)
            {% endif %}
            AS {{ feature_final_type_sql }}
        ),
        CAST([] AS {{ feature_final_type_sql }})
    )
    AS {{ wi(feature_final) }}
FROM {{ ph(cte_prefix, layer, "base_other_key") }}
GROUP BY {{ unique_id_col }}
)";

std::string trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t\n\r");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\n\r");
  return std::string(s.substr(b, e - b + 1));
}

Value names_value(const std::vector<std::string>& names) {
  return expr_value(dm::feature_names_to_expr(names));
}

Value renames_value(const dm::OrderedMap<std::string>& renames) {
  Value out = Value::dict();
  for (const auto& [from, to] : renames) out.as_dict().set(Value(from), Value(to));
  return out;
}

std::string mapped(const dm::OrderedMap<std::string>& renames, const std::string& name) {
  const std::string* to = renames.find(name);
  return to ? *to : name;
}

dm::Feature make_feature(const std::string& name, std::string function, dm::Params params) {
  dm::FeatureArgs args;
  args.name = name;
  args.function = std::move(function);
  args.params = std::move(params);
  return dm::create_feature_or_raise(std::move(args));
}

dm::Feature typed_input(const std::string& name, dm::TypePtr type) {
  dm::Params params;
  params.set("type", dm::Expression::LiteralType(std::move(type)));
  return make_feature(name, "INPUT", std::move(params));
}

// The features the base rows spread into columns: one per base field, then the further
// features a VIA field is bound to.
std::vector<std::string> spread_features(const ExtendStage& s) {
  std::vector<std::string> out = s.base_features;
  out.insert(out.end(), s.key_features.begin(), s.key_features.end());
  return out;
}

const char* overwrite_template(bool array, LanguageEnum language) {
  if (!array) return kOverwriteRow;
  switch (language) {
    case LanguageEnum::DATAFUSION:
      return kOverwriteArrayDataFusion;
    case LanguageEnum::TRINO:
      return kOverwriteArrayTrino;
    case LanguageEnum::BIGQUERY:
      return kOverwriteArrayBigQuery;
    default:
      return kOverwriteArrayDefault;
  }
}

// The finals of the road without aggregation: one sub-CTE "base_other_key" holding the
// inner query, read by the main body.
std::string without_aggregation_final(const std::string& feature_final, dm::LocalFeatures& lf,
                                      const StageParams& p, const ExtendStage& s,
                                      const std::string& external_sql) {
  std::string main_body = extend_final_body(feature_final, lf, p, s);
  const std::string sub_token = p.ph(p.layer, "base_other_key");
  if (!p.is_root_stage_plan)
    main_body = replace_text(main_body, sub_token, p.legacy_name("base_other_key"));
  std::vector<std::string> sub_depends;
  if (p.layer > 0) sub_depends.push_back(p.ph(p.layer - 1));
  const std::vector<ExtendSubCte> subs = {{"base_other_key", indent(external_sql, 1), sub_depends}};
  log_extend_assembly(feature_final, s, p, subs, main_body, lf);
  return extend_finish_stage(p, feature_final, subs, main_body, {sub_token});
}

// The EXTEND that the user wrote for a stage's feature: the features that read its row
// through EXTRACT, reached through the EXTENDs stacked over it where its added fields were
// split by the bindings they read (each part the base of the next).
std::pair<dm::FeatureName, std::string> written_extend_of(const std::string& stage_feature,
                                                          const dm::LocalFeatures& lf) {
  std::string name = stage_feature;
  for (std::size_t hops = 0; hops <= lf.size(); ++hops) {
    if (!rewrites::_extend_consumer_feature_names({name}, lf).empty()) break;
    std::string above;
    for (const auto& [n, f] : lf.iter_all()) {
      if (!model::has_stage_kind(f->function, "extend")) continue;
      const dm::ExprPtr* base = f->params.find("base");
      if (base != nullptr && (*base)->is_identifier() && (*base)->get_value_identifier() == name) {
        above = n;
        break;
      }
    }
    if (above.empty()) break;
    name = above;
  }
  return rewrites::_defining_feature_for_extend_error({name}, lf);
}

// The refusal of two binding sources met in the inner query of an EXTEND's added fields (a
// field of an input that the FOR clause binds beside the rows the EXTEND reads) names the
// EXTEND as written and is placed where it is written.
[[noreturn]] void raise_extend_binding_sources(const shared::UserException& e,
                                               const std::string& feature_final,
                                               const dm::LocalFeatures& lf) {
  const auto [feature, label] = written_extend_of(feature_final, lf);
  // The EXTRACT that stands for a written EXTEND has no place of its own; the generated
  // EXTEND holds the place of its first member.
  pycompat::Value location = model::feature_location(feature, lf);
  if (!location.truthy()) location = model::feature_location(feature_final, lf);
  throw shared::UserException(
      e.code(),
      e.message() + " Met in the inner query of the fields that EXTEND adds when defining " +
          label + ".",
      std::move(location));
}

std::string query_extend_without_aggregation(const std::string& feature_final,
                                             dm::LocalFeatures& lf, const StageParams& p,
                                             ExtendStage& s,
                                             const std::vector<dm::RowField>& base_fields) {
  const std::vector<std::string> pass_through =
      pass_through_features_excluding_added_overlap(s.non_affected, s.added);
  std::vector<std::string> overlap;
  for (const std::string& n : s.non_affected) {
    if (contains(s.added, n)) overlap.push_back(n);
  }
  const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
  std::vector<std::string> to_bind;
  const auto name_bound = [&] {
    to_bind = s.internal;
    for (const std::string& n : pass_through) to_bind.push_back(mapped(s.outer_renames, n));
    for (const std::string& n : overlap) to_bind.push_back(mapped(s.outer_renames, n));
    to_bind.insert(to_bind.end(), s.base_features.begin(), s.base_features.end());
    to_bind.insert(to_bind.end(), s.key_features.begin(), s.key_features.end());
  };
  name_bound();
  // The inputs bound through the keys, as the EXTEND rewrite found them (a computed key's
  // inputs that the added fields read only through it): the base rows bind the key in their
  // place, so the slice leaves their bindings out as it leaves those of the names bound here.
  std::vector<std::string> through_key;
  if (const dm::ExprPtr* through =
          model::get_feature(feature_final, lf).params.find("inputs_through_key"))
    through_key = dm::expr_to_feature_names(*through);
  // The outer row's inputs the inner query reads are bound by the overwrite too: their
  // bindings stay out of the slice.
  const auto take_slice = [&] {
    std::vector<std::string> left_out = to_bind;
    left_out.insert(left_out.end(), through_key.begin(), through_key.end());
    left_out.insert(left_out.end(), s.outer_inputs.begin(), s.outer_inputs.end());
    return inner_feature_slice(s.added, *base, left_out);
  };
  dm::LocalFeatures slice = take_slice();
  // An outer column that the slice computes from a bound feature (the source row of the
  // bound entity, a feature of that row) holds the outer row's value: it travels under
  // another name, and the inner query computes it from the bound fields.
  std::vector<std::string> carried;
  for (const std::string& n : pass_through)
    if (!s.outer_renames.find(n)) carried.push_back(n);
  if (const std::vector<std::string> again =
          carried_columns_computed_from(carried, spread_features(s), slice, *base);
      !again.empty()) {
    for (const std::string& n : again) s.outer_renames.set(n, "XOUTER_" + n);
    name_bound();
    slice = take_slice();
  }
  // The outer row's inputs that no pass-through column carries are read from the previous
  // layer under their own names.
  std::erase_if(s.outer_inputs, [&](const std::string& n) { return contains(s.non_affected, n); });
  to_bind.insert(to_bind.end(), s.outer_inputs.begin(), s.outer_inputs.end());
  std::vector<std::string> bound_columns = s.internal;
  for (const std::string& n : s.non_affected) bound_columns.push_back(mapped(s.outer_renames, n));
  bound_columns.insert(bound_columns.end(), s.outer_inputs.begin(), s.outer_inputs.end());
  bound_columns.insert(bound_columns.end(), s.base_features.begin(), s.base_features.end());
  bound_columns.insert(bound_columns.end(), s.key_features.begin(), s.key_features.end());
  if (!s.null_base_col.empty()) bound_columns.push_back(s.null_base_col);

  const std::string overwrite_query = extend_overwrite_query(p, s);

  dm::LocalFeatures overwrite;
  {
    dm::Params params;
    // The inner compilation post-processes its text (DataFusion folds it to lower case), so
    // the previous layer is named by its final name, not by a placeholder token.
    const std::string inner_query =
        p.stage_plan ? p.stage_plan->replace_placeholders(overwrite_query) : overwrite_query;
    params.set("query", dm::Expression::Literal(Value(inner_query), shared::DataTypeEnum::QUERY));
    params.set("features", dm::Expression::IdentifierList(bound_columns));
    params.set("nested", dm::Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
    overwrite.set(model::kOverwriteBinding,
                  make_feature(model::kOverwriteBinding, "BIND_SQL", std::move(params)));
  }
  for (const std::string& n : pass_through) {
    const std::string name = mapped(s.outer_renames, n);
    overwrite.set(name, typed_input(name, model::get_feature_type(n, lf)));
  }
  for (const std::string& n : overlap) {
    const std::string name = mapped(s.outer_renames, n);
    overwrite.set(name, typed_input(name, model::get_feature_type(n, lf)));
  }
  for (const std::string& n : s.outer_inputs)
    overwrite.set(n, typed_input(n, model::get_feature_type(n, lf)));
  for (const std::string& n : s.internal)
    overwrite.set(n, typed_input(n, dm::make_scalar("BIGINT")));
  const std::size_t pairs = std::min(base_fields.size(), s.base_features.size());
  for (std::size_t i = 0; i < pairs; ++i)
    overwrite.set(s.base_features[i], typed_input(s.base_features[i], base_fields[i].field_type));
  for (std::size_t i = 0; i < s.key_fields.size(); ++i) {
    const auto field =
        std::find_if(base_fields.begin(), base_fields.end(),
                     [&](const dm::RowField& f) { return f.name == s.key_fields[i]; });
    overwrite.set(s.key_features[i], typed_input(s.key_features[i], field->field_type));
  }
  if (!s.null_base_col.empty())
    overwrite.set(s.null_base_col, typed_input(s.null_base_col, dm::make_scalar("BOOLEAN")));

  std::vector<std::string> final_nodes = s.internal;
  for (const std::string& n : s.non_affected) final_nodes.push_back(mapped(s.outer_renames, n));
  final_nodes.insert(final_nodes.end(), s.base_features.begin(), s.base_features.end());
  final_nodes.insert(final_nodes.end(), s.added.begin(), s.added.end());
  if (!s.null_base_col.empty()) final_nodes.push_back(s.null_base_col);
  final_nodes = shared::deduplicate_preserve_order(final_nodes);

  dm::LocalFeatures inner = (slice | overwrite).clone();
  // The entities that the types of the outer columns and of the base fields name come
  // along with the inputs that stand for them.
  add_missing_entity_markers(inner, *base);
  inner.load_unnamed_features("extend_inner_without_aggregation");
  inner.set_compilation_target(p.language, lf.get_emitter());
  inner.set_const_values(lf.get_const_values());
  // The overwrite binding is a dependency of what it binds, so the inner closure keeps it.
  if (dm::FeatureDependencyList binders = compute_bind_dependencies(inner); !binders.empty())
    inner.set_additional_dependencies(std::move(binders));
  // Each outer row reads one row of the selection: every selected column is one per outer row.
  // A kept inner query of the same key is taken instead.
  const bool tree_road = p.sqlg_stage != nullptr;
  FetchSqlQueryResult result;
  try {
    result = kept_or_compiled_inner_query(
        kept_inner_query_key(inner, final_nodes, "extend_without_aggregation", tree_road, true,
                             true),
        tree_road, [&] {
          return fetch_standalone_selection(inner, final_nodes, p.language,
                                            "extend_without_aggregation", true, true, final_nodes);
        });
  } catch (const shared::UserException& e) {
    if (e.code() != "SOURCES-MORE-THAN-ONE-BINDING-SOURCE") throw;
    raise_extend_binding_sources(e, feature_final, lf);
  }
  log_extend_inner_result(feature_final, s, overwrite_query, to_bind, final_nodes, result);
  if (p.sqlg_stage != nullptr)
    return sqlg::emit_extend_without_aggregation_for_stage(p, feature_final, s, result.query_tree);
  return without_aggregation_final(feature_final, lf, p, s, result.query);
}

}  // namespace

std::string replace_text(std::string text, std::string_view token, std::string_view by) {
  if (token.empty()) return text;
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

// The base column whose fields the row form reads. The tree road qualifies it with the
// previous layer, which the text reads it from: `base.field` alone names a table `base`,
// which the tree passes take for no column of that layer, so that column pruning dropped
// the base column from a layer that computes it (a constant row) and the field was read
// from a table that is not there.
std::string overwrite_base_column(const StageParams& p, const std::string& base) {
  std::string column = sqltext::flexible_identifier(base, p.language);
  if (p.sqlg_stage == nullptr) return column;
  return p.ph(p.layer - 1) + "." + column;
}

// DuckDB reads a base field by its bare name without regard to case; under the debug suffix
// the row types name each field with the suffix, and the read names it so too.
std::string extend_base_field_read(const StageParams& p, const std::string& field) {
  return shared::suffixed_duckdb_row_field(field, p.language == LanguageEnum::DUCKDB)
      .value_or(field);
}

std::string extend_overwrite_query(const StageParams& p, const ExtendStage& s) {
  bool base_already_reported = false;
  for (const std::string& n : s.non_affected) {
    if (n == s.base && mapped(s.outer_renames, n) == n) base_already_reported = true;
  }
  std::vector<std::string> carried = s.non_affected;
  carried.insert(carried.end(), s.outer_inputs.begin(), s.outer_inputs.end());
  std::vector<std::string> spread_fields = s.base_fields;
  spread_fields.insert(spread_fields.end(), s.key_fields.begin(), s.key_fields.end());
  for (std::string& f : spread_fields) f = extend_base_field_read(p, f);
  return render_extend_template(overwrite_template(s.array, p.language), p,
                                {{"features_non_affected", names_value(carried)},
                                 {"base", expr_value(dm::Expression::Identifier(s.base))},
                                 // The base column as the row form reads it: a name that is
                                 // no plain word is quoted.
                                 {"base_sql", Value(overwrite_base_column(p, s.base))},
                                 {"fields_base_fields", names_value(spread_fields)},
                                 {"fields_base_features", names_value(spread_features(s))},
                                 {"fields_added", names_value(s.added)},
                                 {"unique_id_col", Value(s.unique_id_col)},
                                 {"ordinality_col", Value(s.ordinality_col)},
                                 {"outer_renames", renames_value(s.outer_renames)},
                                 {"null_base_col", Value(s.null_base_col)},
                                 {"base_already_reported", Value(base_already_reported)}},
                                false);
}

std::string extend_final_body(const std::string& feature_final, dm::LocalFeatures& lf,
                              const StageParams& p, const ExtendStage& s) {
  std::vector<std::string> external = s.base_features;
  external.insert(external.end(), s.added.begin(), s.added.end());
  const std::string type_sql =
      sqlg::type_sql_text(*model::get_feature_type(feature_final, lf), p.language);
  std::vector<std::pair<std::string, Value>> own = {
      {"features_non_affected", names_value(s.non_affected)},
      {"features_external", text_list(external)},
      {"feature_final", Value(feature_final)},
      {"feature_final_type_sql", Value(type_sql)},
      {"outer_renames", renames_value(s.outer_renames)},
      {"null_base_col", Value(s.null_base_col)},
  };
  if (s.array) {
    own.emplace_back("unique_id_col", Value(s.unique_id_col));
    own.emplace_back("ordinality_col", Value(s.ordinality_col));
  }
  return render_extend_template(s.array ? kFinalArray : kFinalRowKey, p, std::move(own));
}

const shared::TemplateCompiled& compiled_extend_template(const char* source, bool trim) {
  // Each template source is compiled once per process.
  static std::mutex mutex;
  static std::map<const char*, std::unique_ptr<shared::TemplateCompiled>> cache;
  const std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<shared::TemplateCompiled>& slot = cache[source];
  if (!slot) slot = std::make_unique<shared::TemplateCompiled>(trim ? trimmed(source) : source);
  return *slot;
}

std::string render_extend_template(const char* source, const StageParams& params,
                                   std::vector<std::pair<std::string, Value>> own, bool trim) {
  Value values = params.values();
  for (auto& [k, v] : own) values.as_dict().set(Value(k), std::move(v));
  return compiled_extend_template(source, trim).render(values);
}

std::string extend_finish_stage(const StageParams& p, const std::string& feature_name,
                                const std::vector<ExtendSubCte>& subs, const std::string& main_body,
                                const std::vector<std::string>& main_depends_on) {
  const std::string stage_feature = p.stage_feature_or(feature_name);
  std::vector<std::string> pieces;
  for (const ExtendSubCte& sub : subs) {
    p.stage_plan->register_cte(p.ph(p.layer, sub.name), sub.body, sub.depends_on, p.cte_type,
                               stage_feature, p.query_path);
    pieces.push_back(p.legacy_name(sub.name) + " AS (\n" + sub.body + "\n)");
  }
  p.stage_plan->register_cte(p.ph(p.layer), main_body, main_depends_on, p.cte_type, stage_feature,
                             p.query_path);
  if (p.is_root_stage_plan) return "";
  pieces.push_back(p.legacy_fragment(p.legacy_name(), main_body));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? ", \n" : "") + pieces[i];
  return out;
}

std::string query_extend(const std::string& feature_final, dm::LocalFeatures& lf,
                         const StageParams& p, const std::vector<std::string>& non_affected) {
  const dm::Feature& feature = model::get_feature(feature_final, lf);
  const dm::ExprPtr on = feature.param("on_condition");
  if (on && on->is_not_empty())
    return query_extend_on_placeholder(feature_final, lf, p, non_affected);
  ExtendStage s;
  s.array = p.cte_type == CteTypeEnum::EXTEND_ARRAY_OF_ROWS;
  std::vector<std::string> via = extend_param_texts(feature_final, "binding_fields", lf);
  for (std::string& f : via) f = pycompat::upper(f);
  const std::vector<std::string> bound = extend_param_texts(feature_final, "binding_features", lf);
  const std::size_t pairs = std::min(via.size(), bound.size());

  s.non_affected = non_affected;
  s.base = model::get_feature_param(feature_final, "base", lf)->get_value_str();
  const std::vector<dm::RowField> base_fields =
      extract_base_fields_from_base_row_feature(s.base, lf);
  const std::string suffix = _extend_col_suffix(feature_final);
  for (const dm::RowField& f : base_fields) {
    s.base_fields.push_back(f.name);
    const std::string upper = pycompat::upper(f.name);
    const std::string* to = nullptr;
    for (std::size_t i = 0; i < pairs; ++i) {
      if (via[i] != upper) continue;
      if (to == nullptr) {
        to = &bound[i];
      } else if (bound[i] != *to) {
        s.key_fields.push_back(f.name);
        s.key_features.push_back(bound[i]);
      }
    }
    // A field no VIA binds is a column of the inner query under its name in upper case,
    // unless a feature of the request has that name and the field is not that feature
    // itself (ROW(A AS a)): the added features read that feature, which the column would
    // stand for inside (a field d beside D := SC * 2 made D the field).
    if (to == nullptr && lf.contains(upper) &&
        !rewrites::base_writes_field_as(s.base, upper, upper, lf))
      s.base_features.push_back("BASE_FIELD_" + std::to_string(s.base_fields.size()) + "_" +
                                suffix);
    else
      s.base_features.push_back(to ? *to : upper);
  }
  s.added = extend_param_texts(feature_final, "features", lf);
  s.unique_id_col = "UNIQUE_ID_" + suffix;
  s.ordinality_col = "ORDINALITY_NUMBER_" + suffix;
  if (s.array) s.internal = {s.unique_id_col, s.ordinality_col};

  bool has_aggregation = false;
  std::optional<std::pair<std::string, std::string>> window;  // (added feature, window)
  for (const std::string& added : s.added) {
    std::vector<std::string> names{added};
    const NameList up = get_upstream_dependencies({added}, lf, nullptr, false);
    names.insert(names.end(), up.begin(), up.end());
    for (const std::string& n : names) {
      const std::string& function = model::get_feature_function(n, lf);
      if (registry::is_aggregate_function(function)) has_aggregation = true;
      if (!window && !bound.empty() && registry::is_window_function(function))
        window.emplace(added, n);
    }
  }
  // Without aggregation the added features are computed over the base rows with the VIA
  // fields bound as the related entity's inputs: a window function of that entity would be
  // computed over the base rows instead of the entity's own rows, so one key could get
  // different values depending on which rows read it. Such an EXTEND is refused.
  if (window && !has_aggregation) {
    std::vector<std::string> reach{window->second};
    for (std::string& n : get_upstream_dependencies({window->second}, lf, nullptr, false))
      reach.push_back(std::move(n));
    if (std::any_of(reach.begin(), reach.end(), [&](const std::string& n) {
          return std::find(bound.begin(), bound.end(), n) != bound.end();
        })) {
      model::raise_feature_user_exception(
          window->first, lf, "EXTEND-VIA-WINDOW",
          "EXTEND() VIA ... BIND TO ... cannot add " + feature_label(window->first, &lf) + ": " +
              (window->first == window->second
                   ? std::string("it is a window function")
                   : "it depends on the window function of " + feature_label(window->second, &lf)) +
              " over the bound entity, and EXTEND computes it for each bound key alone, not "
              "over the rows of that entity.");
    }
  }
  // The inputs of the outer rows the inner query reads, as the EXTEND rewrite found them.
  if (!has_aggregation) {
    if (const std::vector<std::string>* outer = lf.additional_dependencies().find(feature_final))
      s.outer_inputs = *outer;
  }
  std::set<std::string, std::less<>> base_upper;
  for (const std::string& f : spread_features(s)) base_upper.insert(pycompat::upper(f));
  for (const std::string& n : s.non_affected) {
    // An input of the outer row that the EXTEND adds is that value inside too, so it keeps
    // its name.
    if (base_upper.contains(pycompat::upper(n)) ||
        (contains(s.added, n) && !contains(s.outer_inputs, n)))
      s.outer_renames.set(n, "XOUTER_" + n);
  }
  s.pipeline_mode =
      std::string(shared::enum_value(p.cte_type)) + (has_aggregation ? "_WITH_AGGREGATION" : "");
  log_extend_opening(feature_final, s, has_aggregation, via, bound, lf);
  // The rows of an array's elements tell a NULL element, which stays NULL (BigQuery's arrays
  // hold none).
  if (s.array && p.language != LanguageEnum::BIGQUERY) s.null_base_col = "BASE_IS_NULL_" + suffix;
  if (has_aggregation) return query_extend_with_aggregation(feature_final, lf, p, s, base_fields);
  if (!s.array && model::get_feature_function(s.base, lf) != "ROW_CONSTRUCTOR")
    s.null_base_col = "BASE_IS_NULL_" + suffix;
  return query_extend_without_aggregation(feature_final, lf, p, s, base_fields);
}

}  // namespace lumora::translator
