// Array aggregates: ARRAY_MAX and ARRAY_MIN (natural order of the element type),
// ARRAY_SUM (typed like the elements) and ARRAY_AVG (DOUBLE). NULL elements take no part
// and an empty array gives NULL on the tree road of every dialect; Trino has no array sum
// or mean, so its trees fold or aggregate the unnested elements themselves.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

// Trino's array_max and array_min are NULL once any element is NULL: its NULL elements are
// filtered out first, so that they take no part as on the other dialects.
static NodePtr array_extreme(const sqlg::SqlgBuild& b, Kind kind) {
  NodePtr array = b.recurse(b.p("array"));
  if (b.ctx.base_language == LanguageEnum::TRINO)
    array = Node::make(Kind::ArrayFilter,
                       {{Key::this_, std::move(array)},
                        {Key::expression, sqlg_lambda_x(sqlg_is_not_null(sqltree::column("x")))}});
  return sqlg_unary_node(kind, std::move(array));
}

NodePtr sqlg_array_max(const sqlg::SqlgBuild& b) { return array_extreme(b, Kind::ArrayMax); }
NodePtr sqlg_array_min(const sqlg::SqlgBuild& b) { return array_extreme(b, Kind::ArrayMin); }

// Trino folds the array into (sum, count): NULL elements keep the state, and no counted
// element gives NULL.
NodePtr trino_array_sum(const sqlg::SqlgBuild& b, const NodePtr& array, const NodePtr& type) {
  const std::string t = type->sql("trino");
  const std::string text = R"SQL(
    REDUCE(
        _LU_ARR,
        CAST(ROW(NULL, 0) AS ROW(s )SQL" +
                           t + R"SQL(, n INTEGER)),
        (acc, x) -> IF(
            x IS NULL,
            acc,
            CAST(ROW(COALESCE(acc.s, 0) + x, acc.n + 1) AS ROW(s )SQL" +
                           t + R"SQL(, n INTEGER))
        ),
        acc -> IF(acc.n = 0, NULL, acc.s)
    )
    )SQL";
  NodePtr fold = sqlg_parse_fixed(text, "trino", "ARRAY-SUM-PARSE",
                                  "Failed to parse Trino ARRAY_SUM REDUCE template.");
  return sqlg_replace_column(fold, "_LU_ARR", array);
}

NodePtr sqlg_array_sum(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr type = b.type_for();
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sqltree::cast(sqlg_unary_node(Kind::ArraySum, std::move(array)), std::move(type));
    case LanguageEnum::DATAFUSION: {
      const dm::TypePtr t = b.gto(b.p("array"));
      NodePtr summed = array->copy();
      const dm::TypePtr inner = t && t->is_array() ? t->get_array_inner_type() : nullptr;
      if (inner && inner->is_decimal())
        summed = Node::make(
            Kind::Transform,
            {{Key::this_, std::move(summed)},
             {Key::expression,
              sqlg_lambda_x(sqltree::cast(sqltree::column("x"), sqlg_data_type(b, "DOUBLE")))}});
      NodePtr empty = sqltree::eq(sqlg_array_len(b, std::move(array)), sqltree::number_literal(0));
      NodePtr null_sum = sqltree::cast(sqltree::null(), type->copy());
      NodePtr sum = sqltree::cast(sqltree::func("array_sum", {std::move(summed)}), std::move(type));
      return sqltree::if_(std::move(empty), std::move(null_sum), std::move(sum));
    }
    case LanguageEnum::TRINO:
      return sqltree::cast(trino_array_sum(b, array, type), type->copy());
    case LanguageEnum::BIGQUERY:
      // The sum of the unnested elements: NULL for an empty array, as DuckDB's list_sum.
      return sqltree::cast(
          sqlg_unnest_numeric_agg(b, std::move(array),
                                  sqlg_unary_node(Kind::Sum, sqltree::column("x"))),
          std::move(type));
    default:
      refuse_dialect(b, "ARRAY-SUM-NOT-SUPPORTED-DIALECT",
                     "ARRAY_SUM() is not available for SQL dialect ");
  }
}

NodePtr sqlg_array_avg(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sqltree::func("list_avg", {std::move(array)});
    case LanguageEnum::TRINO:
      return sqlg_unnest_numeric_agg(
          b, std::move(array),
          sqlg_unary_node(Kind::Avg,
                          sqltree::cast(sqltree::column("x"), sqlg_data_type(b, "DOUBLE"))));
    case LanguageEnum::DATAFUSION:
      return sqltree::func("array_avg", {std::move(array)});
    case LanguageEnum::BIGQUERY:
      return sqlg_unnest_numeric_agg(
          b, std::move(array),
          sqlg_unary_node(Kind::Avg,
                          sqltree::cast(sqltree::column("x"), sqlg_data_type(b, "DOUBLE"))));
    default:
      refuse_dialect(b, "ARRAY-AVG-NOT-SUPPORTED-DIALECT",
                     "ARRAY_AVG() is not available for SQL dialect ");
  }
}

}  // namespace lumora::translator::functions
