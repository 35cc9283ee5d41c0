// TRANSFORM_C, the correlated form of TRANSFORM: the inner query text that declares the
// array's row fields as inputs bound to an unnesting SQL query, and the packing of a whole
// compilation into one array of rows.

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"

#include <algorithm>

namespace lumora::translator {

using datamodel::ExprPtr;
using shared::LanguageEnum;

namespace {

// A key that is a value (a literal, or a feature defined by one).
bool constant_key(const datamodel::Expr& key, const datamodel::LocalFeatures& lf) {
  if (key.is_literal()) return true;
  if (!key.is_identifier()) return false;
  const datamodel::Feature* feature = lf.get(key.get_value_identifier());
  return feature != nullptr && feature->function == "VALUE";
}

std::string packing_body(const StageParams& p, const std::optional<std::string>& final_feature_name,
                         const std::string& transformation) {
  const datamodel::QueryAttributes& qa = *p.query_attributes;
  const datamodel::LocalFeatures& lf = *p.local_features;
  const Tplexpr& tplexpr = *p.tplexpr;
  // Each row is packed under the keys of the TRANSFORM's row type: on DuckDB under the debug
  // suffix the suffixed names, which the readers of the packed rows look for.
  const bool on_duckdb = p.language == LanguageEnum::DUCKDB;
  std::vector<std::string> members;
  for (const ExprPtr& item : qa.select->get_inner_exprs(&lf)) {
    const pycompat::Value& v = item->get_value();
    const std::string name = v.is_str() ? std::string(v.as_str()) : v.str();
    const std::optional<std::string> suffixed = shared::suffixed_duckdb_row_field(name, on_duckdb);
    members.push_back(
        (suffixed ? shared::sql_quoted_identifier(*suffixed, false) : pycompat::lower(name)) +
        " := " + tplexpr(*item));
  }
  // The compiled query numbers its rows in the selection's order (its keys need not be
  // among the selected columns the packing reads).
  const std::string order =
      packing_order_terms(p).empty() ? "" : "ORDER BY " + std::string(kPackingOrderColumn);
  // The compiled query the rows come from has skipped its OFFSET and kept its LIMIT already:
  // the slice starts at the first row whatever the offset, and skipping the offset again (as
  // an OFFSET keyword in the slice's arguments once did) is no SQL.
  const std::string start = p.language == LanguageEnum::BIGQUERY ? "0" : "1";
  const std::string end = qa.limit->is_not_empty() ? tplexpr(*qa.limit) : "999999999";
  const IdentifierWriter wi = wi_sql_factory(p.language);
  // No row (an empty or NULL array, or none left by the inner query) packs the empty array,
  // as the other methods give it: ARRAY_AGG over no row is NULL.
  return "SELECT\n    COALESCE(ARRAY_SLICE(\n        ARRAY_AGG(\n            STRUCT_PACK(" +
         pycompat::join(", ", members) + ")\n            " + order + "\n        ),\n        " +
         start + ",\n        " + end + "\n    ), ARRAY[]) AS " +
         wi(final_feature_name.value_or("None")) + "\nFROM " + transformation;
}

}  // namespace

bool packs_rows_into_array(const std::vector<std::string>& options,
                           const datamodel::LocalFeatures& lf) {
  return contains(options, "transform_c") || contains(lf.options(), "transform_c");
}

std::vector<std::string> packing_order_terms(const StageParams& p) {
  const datamodel::QueryAttributes& qa = *p.query_attributes;
  if (!qa.order_by || !qa.order_by->is_not_empty()) return {};
  const datamodel::LocalFeatures& lf = *p.local_features;
  const Tplexpr& tplexpr = *p.tplexpr;
  // A constant key (ORDER BY NULL) orders nothing: it is left out.
  return order_by_terms(qa, lf, tplexpr, p.language, [&](const ExprPtr& key) {
    return constant_key(*key, lf) ? std::nullopt : std::optional(tplexpr(*key));
  });
}

std::vector<std::string> order_by_terms(
    const datamodel::QueryAttributes& qa, const datamodel::LocalFeatures& lf,
    const Tplexpr& tplexpr, LanguageEnum language,
    const std::function<std::optional<std::string>(const ExprPtr&)>& key_text) {
  const std::vector<ExprPtr> items = qa.order_by->get_inner_exprs(&lf);
  const std::vector<ExprPtr> dirs = qa.order_by_asc_desc->get_inner_exprs(&lf);
  const std::vector<ExprPtr> nulls = qa.order_by_nulls->get_inner_exprs(&lf);
  const std::size_t n = std::min({items.size(), dirs.size(), nulls.size()});
  std::vector<std::string> terms;
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::string> key = key_text(items[i]);
    if (!key) continue;
    std::string term = std::move(*key);
    bool desc = false;
    if (ne(*dirs[i])) {
      const std::string direction = tplexpr(*dirs[i]);
      desc = pycompat::upper(direction) == "DESC";
      term += " " + direction;
    }
    if (ne(*nulls[i])) {
      term += " NULLS " + tplexpr(*nulls[i]);
    } else if (desc ? language == LanguageEnum::DATAFUSION : language == LanguageEnum::BIGQUERY) {
      // BigQuery puts NULLs first in ascending order, DataFusion in descending order.
      term += " NULLS LAST";
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

std::string compute_transform_c_omrel_mapping_part_in_with(const std::string& feature_name,
                                                           LanguageEnum language,
                                                           const datamodel::LocalFeatures& lf) {
  const ExprPtr from = model::get_feature_param(feature_name, "from", lf);
  const datamodel::TypePtr type = from->get_type(&lf);
  std::vector<datamodel::RowField> fields;
  if (type && type->is_array_of_rows()) fields = type->get_array_inner_type()->get_row_inner_type();
  std::vector<std::string> names;
  std::string declarations;
  for (const datamodel::RowField& f : fields) {
    names.push_back(f.name);
    declarations += f.name + " := INPUT(" + f.field_type->serialize(LanguageEnum::OMREL) + "),\n";
  }
  // The array is a column of the outer query: a name that is no plain word (a persisted
  // LU.C.Z, say) is read only as the dialect's quoted identifier.
  const std::string ident = sqltext::flexible_identifier(from->get_value_identifier(), language);
  std::string query;
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION) {
    // The unnested row's fields are columns of UNNEST under their names; under the debug
    // suffix DuckDB's fields carry it, and each is read under the name the inputs bind.
    std::vector<std::string> columns;
    for (const std::string& n : names) {
      const std::optional<std::string> suffixed =
          shared::suffixed_duckdb_row_field(n, language == LanguageEnum::DUCKDB);
      columns.push_back(suffixed ? "UNNEST." + shared::sql_quoted_identifier(*suffixed, false) +
                                       " AS " + n
                                 : "UNNEST." + n);
    }
    query = "SELECT " + pycompat::join(", ", columns) + " FROM UNNEST(" + ident + ")";
  } else if (language == LanguageEnum::TRINO) {
    query = "SELECT u.* FROM UNNEST(" + ident + ") AS u(" + pycompat::join(", ", names) + ")";
  } else if (language == LanguageEnum::BIGQUERY) {
    query = "SELECT AS STRUCT " + pycompat::join(", ", names) + " FROM UNNEST(" + ident + ")";
  } else {
    throw shared::ApplicationException(
        "TRANSFORM-C-LANGUAGE-NOT-SUPPORTED",
        "TRANSFORM_C has no unnesting query for " + shared::enum_repr(language) + ".");
  }
  const std::string mapping = "\nWITH\n" + declarations + "(" + pycompat::join(", ", names) +
                              ") := BIND_SQL(\n    " + query + "\n    \n)";
  const std::string text = transform_raw_query(feature_name, lf);
  if (text.rfind("WITH ", 0) == 0) {
    // The mapped inputs open the raw query's own WITH clause.
    return mapping + ", \n" + text.substr(5);
  }
  return mapping + "\n" + text;
}

std::string query_final_wrapper_transform_c(const StageParams& p,
                                            const std::optional<std::string>& final_query,
                                            const std::optional<std::string>& reference,
                                            bool debug_mode) {
  if (p.is_root_stage_plan && p.stage_plan != nullptr) {
    StagePlan& plan = *p.stage_plan;
    const std::string inner_sql = final_query ? *final_query : plan.assemble_flat(debug_mode);
    // Every CTE registered so far lies inside the inner SQL.
    for (const std::size_t at : plan._insertion_order) plan._nodes.value_at(at).absorbed = true;
    const std::int64_t wrap_layer = p.last_layer + 2;
    const std::string transformation = plan.placeholder(p.cte_prefix, wrap_layer, "transformation");
    plan.register_cte(transformation, inner_sql, {}, shared::CteTypeEnum::GENERIC, reference,
                      p.query_path);
    const std::string final_token =
        plan.placeholder(p.cte_prefix, wrap_layer + 1, "transform_c_final");
    plan.register_cte(final_token, packing_body(p, reference, transformation), {transformation},
                      shared::CteTypeEnum::FINAL, reference, p.query_path);
    return plan.assemble_flat(debug_mode);
  }
  const std::string inner_sql = final_query.value_or("");
  return "WITH TRANSFORMATION AS (\n                " + inner_sql +
         "\n            )\n            " + packing_body(p, reference, "TRANSFORMATION");
}

}  // namespace lumora::translator
