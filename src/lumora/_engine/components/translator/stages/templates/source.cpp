/*
 * Builds the SQL text of a source layer and hands each piece to the stage plan as a CTE of kind
 * SOURCE. The source text is created first, together with the list of tables to validate, and is
 * wrapped in an outer SELECT when the layer has extra columns. The validation bodies are
 * registered next and the layer's own CTE last. The caller gets the same SQL back as text
 * fragments, or an empty string on the root plan.
 */
#include "lumora/_engine/components/translator/stages/query.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <set>
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"

// The source stage: the source SQL of the layer's bound feature, and one validation CTE
// per validation source (declared casts over the table, no rows).

namespace lumora::translator {

// A table that cannot be written as a dotted name ends in an ApplicationException carrying its
// repr, so it never reaches the FROM of a validation body.
std::string validation_table_sql(std::string_view table, shared::LanguageEnum language) {
  std::optional<std::string> sql = sqltext::table_name_sql(table, language);
  if (!sql) {
    throw shared::ApplicationException("VALIDATION-SOURCE-TABLE-NOT-A-NAME",
                                       "The validation source table " + pycompat::repr_str(table) +
                                           " is not a dotted table name.");
  }
  return std::move(*sql);
}

std::string query_source(const StageParams& jinja_params, const QueryPlanStage& stage,
                         const datamodel::LocalFeatures& local_features) {
  const StageParams& p = jinja_params;
  SourceStageParams sp;
  sp.identifiers = p.identifiers;
  sp.language = p.language;
  sp.layer = p.layer;
  sp.cte_prefix = p.cte_prefix;
  StagePlan* plan = p.stage_plan;
  // Captures the plan pointer by value, so the callback needs none of this function's locals, only
  // a plan that is still alive.
  sp.ph = [plan](std::string_view prefix, std::int64_t layer) {
    return plan->placeholder(prefix, layer);
  };
  auto [source_sql, validation_sources] = create_source_query(sp, local_features);
  const IdentifierWriter wi = wi_sql_factory(p.language);
  // A constant on the source's layer is a column over the source's rows.
  const std::vector<std::string> columns =
      source_stage_columns(stage.fields_or_features_to_compute, local_features);
  if (!columns.empty()) {
    TplexprOptions force;
    force.force_display_recursively = true;
    // The star keeps the source's own columns and each extra one is appended after it: one column
    // c gives SELECT *, its expression AS c, over the source text as _source.
    std::string select_list = "*";
    for (const std::string& name : columns)
      select_list +=
          ", " + (*p.tplexpr)(*datamodel::Expression::Identifier(name), force) + " AS " + wi(name);
    source_sql = "SELECT " + select_list + "\nFROM (\n" + source_sql + "\n) AS _source";
  }
  const bool root = p.is_root_stage_plan;
  std::string fragments;
  for (std::size_t i = 0; i < validation_sources.size(); ++i) {
    const ValidationSource& v = validation_sources[i];
    const std::string table = validation_table_sql(v.table, p.language);
    std::vector<std::string> casts;
    for (const auto& [column, type] : v.columns) {
      // Column names are written as quoted identifiers of the dialect.
      const std::string name = wi(column);
      // A column declared without a type is cast to VARCHAR. The alias repeats the column's own
      // name.
      casts.emplace_back("CAST(" + name + " AS " +
                         (type ? sqlg::type_sql_text(*type, p.language) : "VARCHAR") + ") AS " +
                         name);
    }
    // The declared casts over the table, no rows.
    std::string body = "SELECT ";
    for (std::size_t c = 0; c < casts.size(); ++c) {
      if (c > 0) body += ", ";
      body += casts[c];
    }
    // The false predicate yields no rows, but the database still has to resolve the table, its
    // columns and the casts.
    body += "\nFROM " + table + "\nWHERE 1=0";
    // On the root plan the stage's text is empty: the plan keeps the bodies themselves.
    if (!root) fragments += "_validate_" + std::to_string(i) + " AS (\n" + body + "\n),\n";
    // The body is moved away here, so the fragment has to copy it first. The index keeps the names
    // of several sources apart.
    plan->register_cte(p.ph(p.layer, "validate_" + std::to_string(i)), std::move(body), {},
                       shared::CteTypeEnum::SOURCE, p.feature_name_for_stage, p.query_path);
  }
  std::vector<std::string> depends_on;
  // Layer 0 has no earlier CTE; layer 2 depends on the placeholder of layer 1. The validation CTEs
  // are not listed as dependencies.
  if (p.layer > 0) depends_on.push_back(p.ph(p.layer - 1));
  // Has to run before source_sql is moved into the plan. Each validation fragment ends with a
  // comma, so this one can follow directly.
  if (!root) fragments += p.legacy_fragment(p.legacy_name(), source_sql);
  plan->register_cte(p.ph(p.layer), std::move(source_sql), std::move(depends_on),
                     shared::CteTypeEnum::SOURCE, p.feature_name_for_stage, p.query_path);
  return fragments;
}

}  // namespace lumora::translator
