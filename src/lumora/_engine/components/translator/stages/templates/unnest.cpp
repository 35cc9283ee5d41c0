// The UNNEST stage: every element of the base array becomes a row of its own, beside the
// carried features of the previous stage.

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

namespace {

// DuckDB and DataFusion unnest in the select list.
constexpr const char* kSelectListForm =
    "SELECT {% for feature in features_non_affected %}{{ wi(feature) }}, {% endfor %}UNNEST({{ "
    "base_sql }}) AS {{ final_sql }}\n{% if layer > 0 %}FROM {{ ph(cte_prefix, layer - 1) "
    "}}{% endif %}";
// Trino spreads each element row into one column per field under the alias t and packs
// them back into one row of the element type; a field name that is no plain word is quoted.
constexpr const char* kCrossJoinForm =
    "SELECT {% for feature in features_non_affected %}{{ wi(feature) }}, {% endfor %}CAST(ROW({{ "
    "field_columns | join(', ') }}) AS {{ gto(feature_final).serialize(LanguageEnum.TRINO) }}) "
    "AS {{ final_sql }}\n{% if layer > 0 %}FROM {{ ph(cte_prefix, layer - 1) }}{% endif "
    "%}\nCROSS JOIN UNNEST({{ base_sql }}) AS t({{ field_columns | join(', ') }})";

// BigQuery unnests in FROM: the element column is named after the feature.
constexpr const char* kBigQueryJoinForm =
    "SELECT {% for feature in features_non_affected %}{{ wi(feature) }}, {% endfor %}{{ "
    "wi(feature_final) }}\n{% if layer > 0 %}FROM {{ ph(cte_prefix, layer - 1) }}\nCROSS JOIN "
    "{% else %}FROM {% endif %}UNNEST({{ base_sql }}) AS {{ wi(feature_final) }}";

}  // namespace

std::string query_unnest(const std::string& feature_final, const StageParams& p,
                         const datamodel::LocalFeatures& lf,
                         const std::vector<std::string>& features_non_affected) {
  const pycompat::Value base_value =
      model::get_feature_param(feature_final, "base", lf)->get_value();
  const std::string feature_base =
      base_value.is_str() ? std::string(base_value.as_str()) : base_value.str();
  const std::string stage_feature = p.stage_feature_or(feature_final);
  if (sqlg::TreeStage* tree = p.sqlg_stage) {
    std::optional<std::string> prev_cte;
    if (p.layer > 0) prev_cte = tree->ph(p.cte_prefix, p.layer - 1);
    const sqlg::UnnestTail tail{.plan = tree->plan,
                                .ctx = tree->ctx,
                                .cte_prefix = p.cte_prefix,
                                .cte_type = shared::CteTypeEnum::UNNEST,
                                .feature_name_for_stage = stage_feature};
    tree->main_name = sqlg::emit_unnest_sqlglot(tail, feature_final, feature_base,
                                                features_non_affected, p.layer, prev_cte);
    return "";
  }
  const shared::LanguageEnum language = lf.get_language().value_or(p.language);
  static const shared::TemplateCompiled select_list_form(kSelectListForm);
  static const shared::TemplateCompiled cross_join_form(kCrossJoinForm);
  static const shared::TemplateCompiled bigquery_join_form(kBigQueryJoinForm);
  const shared::TemplateCompiled* source = nullptr;
  if (language == shared::LanguageEnum::DUCKDB || language == shared::LanguageEnum::DATAFUSION) {
    source = &select_list_form;
  } else if (language == shared::LanguageEnum::TRINO) {
    source = &cross_join_form;
  } else if (language == shared::LanguageEnum::BIGQUERY) {
    source = &bigquery_join_form;
  } else {
    throw shared::ApplicationException(
        "UNSUPPORTED-LANGUAGE-FOR-UNNEST",
        "Unsupported language for UNNEST: " + shared::enum_repr(language));
  }
  pycompat::Value field_columns = pycompat::Value::list();
  if (language == shared::LanguageEnum::TRINO) {
    for (const datamodel::RowField& f :
         model::get_feature_type(feature_final, lf)->get_row_inner_type())
      field_columns.as_list().append(
          pycompat::Value(sqltext::flexible_identifier(f.name, language)));
  }
  const std::string sql = render_stage_template(
      *source, p,
      {{"feature_final", pycompat::Value(feature_final)},
       {"field_columns", field_columns},
       // The base and the final column as SQL: a name that is no
       // plain word is quoted.
       {"base_sql", pycompat::Value(sqltext::flexible_identifier(feature_base, language))},
       {"final_sql", pycompat::Value(sqltext::flexible_identifier(feature_final, language))},
       {"features_non_affected", text_list(features_non_affected)}});
  std::vector<std::string> depends_on;
  if (p.layer > 0) depends_on.push_back(p.ph(p.layer - 1));
  p.stage_plan->register_cte(p.ph(p.layer), sql, depends_on, shared::CteTypeEnum::UNNEST,
                             stage_feature, p.query_path);
  if (p.is_root_stage_plan) return "";
  return p.legacy_fragment(p.legacy_name(), sql);
}

}  // namespace lumora::translator
