// Vector functions of the array chapter: EUCLIDEAN_DISTANCE, DOT_PRODUCT and
// COSINE_SIMILARITY over two arrays of DOUBLE, and NORMALIZE, an array divided by the sum
// of its elements. The lengths of the two arrays are not compared: the engine decides. The
// cosine of a vector whose norm is 0 (empty or all zeros) is NULL, as DuckDB's
// list_cosine_similarity gives it for an empty one: the dot product is divided by
// NULLIF(the product of the norms, 0), since 0 / 0 is NaN on Trino and DataFusion and a
// division error on BigQuery.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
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

namespace {

NodePtr as_double(const sqlg::SqlgBuild& b, NodePtr value) {
  return sqltree::cast(std::move(value), sqlg_data_type(b, "DOUBLE"));
}

NodePtr sum_of(NodePtr value) { return sqlg_unary_node(Kind::Sum, std::move(value)); }

// DataFusion: SELECT `select` FROM the positions 1 to the length of array1, with the
// elements at each position cast to DOUBLE.
NodePtr df_indexed_sum(const sqlg::SqlgBuild& b, const NodePtr& a1, const NodePtr& a2,
                       bool cosine) {
  const auto at = [&](const NodePtr& array) {
    return as_double(b, sqlg_array_element_at(b, array->copy(), sqltree::column("i")));
  };
  NodePtr dot = sum_of(sqltree::binary(Kind::Mul, at(a1), at(a2)));
  NodePtr value = dot;
  if (cosine) {
    const auto norm = [&](const NodePtr& array) {
      return sqltree::func("sqrt", {sum_of(sqltree::binary(Kind::Mul, at(array), at(array)))});
    };
    value = sqltree::binary(Kind::Div, std::move(dot),
                            sqltree::func("nullif", {sqltree::binary(Kind::Mul, norm(a1), norm(a2)),
                                                     sqltree::number_literal("0")}));
  }
  NodePtr query = sqltree::select({std::move(value)});
  query->from_(sqlg_df_series_unnest(b, sqlg_array_len(b, a1->copy()), "i"));
  return sqltree::subquery(std::move(query));
}

}  // namespace

// The vector function DuckDB calls `duckdb_name` (the records name it with that name), in
// each target's own spelling.
NodePtr sqlg_vector_fn(const sqlg::SqlgBuild& b, std::string_view duckdb_name) {
  NodePtr a1 = b.recurse(b.p("array1"));
  NodePtr a2 = b.recurse(b.p("array2"));
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DUCKDB) {
    // DuckDB's cosine of a vector whose norm is 0 is -1 (its NaN clamped into [-1, 1]): a
    // vector with no direction gives NULL, as it does on the other targets.
    if (duckdb_name == "list_cosine_similarity") {
      const auto no_norm = [](const NodePtr& array) {
        return sqltree::binary(Kind::EQ,
                               sqltree::func("list_dot_product", {array->copy(), array->copy()}),
                               sqltree::number_literal("0"));
      };
      return sqltree::case_({{sqltree::or_({no_norm(a1), no_norm(a2)}), sqltree::null()}},
                            sqltree::func(std::string(duckdb_name), {a1, a2}));
    }
    return sqltree::func(std::string(duckdb_name), {std::move(a1), std::move(a2)});
  }
  if (language == LanguageEnum::TRINO) {
    if (duckdb_name == "list_distance")
      return Node::make(Kind::EuclideanDistance,
                        {{Key::this_, std::move(a1)}, {Key::expression, std::move(a2)}});
    if (duckdb_name == "list_dot_product")
      return Node::make(Kind::DotProduct,
                        {{Key::this_, std::move(a1)}, {Key::expression, std::move(a2)}});
    if (duckdb_name == "list_cosine_similarity")
      return sqltree::func("cosine_similarity", {std::move(a1), std::move(a2)});
  }
  if (language == LanguageEnum::DATAFUSION) {
    if (duckdb_name == "list_distance")
      return sqltree::func("array_distance", {std::move(a1), std::move(a2)});
    if (duckdb_name == "list_dot_product") return df_indexed_sum(b, a1, a2, false);
    if (duckdb_name == "list_cosine_similarity") return df_indexed_sum(b, a1, a2, true);
  }
  if (language == LanguageEnum::BIGQUERY) {
    // The elements of the two arrays are paired by their offsets.
    constexpr std::string_view kPairs =
        " FROM UNNEST(_lu_array1) AS _lu_a1 WITH OFFSET AS _lu_o1 JOIN UNNEST(_lu_array2) AS "
        "_lu_a2 WITH OFFSET AS _lu_o2 ON _lu_o1 = _lu_o2";
    std::string_view value;
    if (duckdb_name == "list_distance") value = "SELECT SQRT(SUM(POWER(_lu_a1 - _lu_a2, 2)))";
    if (duckdb_name == "list_dot_product") value = "SELECT SUM(_lu_a1 * _lu_a2)";
    if (duckdb_name == "list_cosine_similarity")
      value =
          "SELECT SUM(_lu_a1 * _lu_a2) / NULLIF(SQRT(SUM(POWER(_lu_a1, 2))) * "
          "SQRT(SUM(POWER(_lu_a2, 2))), 0)";
    if (!value.empty())
      return sqlg_bigquery_value_of(std::string(value) + std::string(kPairs), a1, a2);
  }
  refuse_dialect(
      b, "VECTOR-FN-NOT-SUPPORTED-DIALECT",
      "Vector function " + std::string(duckdb_name) + "() is not available for SQL dialect ");
}

NodePtr sqlg_normalize(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  // Trino names are case-insensitive even quoted, so a lambda's own x would hide an array X
  // that the sum inside it reads; the element there takes a name no feature column takes.
  const std::string element = b.ctx.base_language == LanguageEnum::TRINO ? "_lu_x" : "x";
  const auto share = [&](NodePtr total) {
    return sqltree::binary(Kind::Div, as_double(b, sqltree::column(element)), std::move(total));
  };
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sqltree::func(
          "array_apply",
          {array->copy(), sqlg_lambda_x(share(sqlg_unary_node(Kind::ArraySum, array->copy())))});
    case LanguageEnum::TRINO: {
      // The sum in DOUBLE skips a NULL element, as DuckDB's list_sum does.
      NodePtr total = Node::make(
          Kind::Reduce,
          {{Key::this_, array->copy()},
           {Key::initial, sqltree::number_literal("0E0")},
           {Key::merge,
            sqltree::lambda(
                {"acc", "y"},
                sqltree::binary(
                    Kind::Add, sqltree::column("acc"),
                    Node::make(Kind::Coalesce,
                               {{Key::this_, as_double(b, sqltree::column("y"))},
                                {Key::expressions, NodeList{sqltree::number_literal("0E0")}}})))},
           {Key::finish, sqltree::lambda({"acc"}, sqltree::column("acc"))}});
      return Node::make(Kind::Transform,
                        {{Key::this_, std::move(array)},
                         {Key::expression, sqlg_lambda_x(share(std::move(total)), element)}});
    }
    case LanguageEnum::DATAFUSION: {
      NodePtr total =
          Node::make(Kind::Nullif, {{Key::this_, sqltree::func("array_sum", {array->copy()})},
                                    {Key::expression, sqltree::number_literal(0)}});
      NodePtr mapped = sqlg_df_array_map_agg(array->copy(), share(std::move(total)));
      NodePtr empty = sqltree::eq(sqlg_array_len(b, std::move(array)), sqltree::number_literal(0));
      return sqltree::case_({{std::move(empty), sqlg_empty_array(b)}}, std::move(mapped));
    }
    case LanguageEnum::BIGQUERY: {
      // Each element over the sum, in order; IEEE_DIVIDE gives NaN over a zero sum where `/`
      // fails, as DuckDB's division does, and a NULL array stays NULL.
      NodePtr shares = sqlg_bigquery_array_of(
          "SELECT IEEE_DIVIDE(_lu_element, (SELECT SUM(_lu_e) FROM UNNEST(_lu_array1) AS _lu_e)) "
          "FROM UNNEST(_lu_array1) AS _lu_element WITH OFFSET AS _lu_offset ORDER BY _lu_offset",
          array);
      return sqltree::if_(sqltree::is_null(std::move(array)), sqltree::null(), std::move(shares));
    }
    default:
      refuse_dialect(b, "NORMALIZE-NOT-SUPPORTED-DIALECT",
                     "NORMALIZE() is not available for SQL dialect ");
  }
}

}  // namespace lumora::translator::functions
