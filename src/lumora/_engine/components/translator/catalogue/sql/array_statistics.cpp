// Array statistics: ARRAY_PRODUCT, ARRAY_MEDIAN, the population and sample standard
// deviations and variances (DOUBLE, DuckDB only) and ARRAY_HISTOGRAM (the value and count
// of each distinct element, sorted by value; not on DataFusion). NULL elements take no
// part in the statistics. The trees hold the Trino and DataFusion forms too; the deny
// lists keep requests away from them unless availability checks are off.

#include <string>
#include <string_view>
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

// The state carries the running product and the number of non-NULL elements. For [2, NULL, 3] it
// goes from (1, 0) to (2, 1), stays there on the NULL and ends at (6, 2), giving 6. The count is
// what tells an empty or all-NULL array, which gives NULL, from a product that is really 1. Both
// casts name the fields and keep the state's type the same at every step.
constexpr const char* kTrinoProduct = R"SQL(
    REDUCE(
        _LU_ARR,
        CAST(ROW(1.0E0, 0) AS ROW(prod DOUBLE, cnt INTEGER)),
        (s, x) -> IF(
            x IS NULL,
            s,
            CAST(ROW(s.prod * CAST(x AS DOUBLE), s.cnt + 1) AS ROW(prod DOUBLE, cnt INTEGER))
        ),
        s -> IF(s.cnt = 0, NULL, s.prod)
    )
    )SQL";

// Averages the one or two middle rows. With n = 4, (n + 1) / 2.0 is 2.5, so rows 2 and 3 are
// taken; with n = 5 both bounds are 3 and the middle row stands alone. Dividing by 2.0 matters:
// integer division would give 2 for both bounds when n = 4. NULLs are removed before rows are
// numbered and counted, and with no rows left AVG gives NULL.
constexpr const char* kTrinoMedian = R"SQL(
    (
        SELECT CAST(AVG(val) AS DOUBLE)
        FROM (
            SELECT val, ROW_NUMBER() OVER (ORDER BY val) AS rn, COUNT(*) OVER () AS n
            FROM UNNEST(_LU_ARR) AS t(val)
            WHERE val IS NOT NULL
        )
        WHERE rn IN (
            CAST(FLOOR((n + 1) / 2.0) AS BIGINT),
            CAST(CEILING((n + 1) / 2.0) AS BIGINT)
        )
    )
    )SQL";

// Multiplies by adding logarithms: for [2, 3] the sum of LN is about 1.79 and EXP brings back 6.
// Rounding to 12 decimals removes the small floating-point error of that round trip. The count
// test gives NULL when no non-NULL element exists.
constexpr const char* kDataFusionProduct = R"SQL(
    (
        SELECT CASE WHEN COUNT(x) = 0 THEN NULL
                    ELSE CAST(ROUND(EXP(SUM(LN(CAST(x AS DOUBLE)))), 12) AS DOUBLE) END
        FROM (SELECT UNNEST(_LU_ARR) AS x) AS t
        WHERE x IS NOT NULL
    )
    )SQL";

// Follows the same middle-row rule as the Trino text, with the elements unnested in a derived
// table. For [5, NULL, 1, 3] three rows remain, both bounds are 2 and the result is 3.
constexpr const char* kDataFusionMedian = R"SQL(
    (
        SELECT CAST(AVG(m.val) AS DOUBLE)
        FROM (
            SELECT val, ROW_NUMBER() OVER (ORDER BY val) AS rn, COUNT(*) OVER () AS n
            FROM (SELECT UNNEST(_LU_ARR) AS val) AS t
            WHERE val IS NOT NULL
        ) AS m
        WHERE m.rn IN (
            CAST(FLOOR((m.n + 1) / 2.0) AS BIGINT),
            CAST(CEIL((m.n + 1) / 2.0) AS BIGINT)
        )
    )
    )SQL";

// A fixed text read once per process, filled with the array at each use.
struct FixedText {
  // Marks the place of the array with the column _LU_ARR.
  const char* text;
  // The grammar the text is parsed with, which need not be the target's name: the DataFusion texts
  // are read as postgres.
  const char* dialect;
  // Code of the application error raised when the text does not parse; the two texts of one
  // function share it and differ in the message.
  const char* code;
  const char* message;
};

// Goes through the parser at each call and then puts a copy of the array in place of _LU_ARR, so
// the caller's array node is left untouched and no tree is shared between uses.
NodePtr filled(const FixedText& fixed, const NodePtr& array) {
  NodePtr tree = sqlg_parse_fixed(fixed.text, fixed.dialect, fixed.code, fixed.message);
  return sqlg_replace_column(tree, "_LU_ARR", array);
}

const FixedText kProductTrino{kTrinoProduct, "trino", "ARRAY-PRODUCT-PARSE",
                              "Failed to parse Trino ARRAY_PRODUCT REDUCE template."};
const FixedText kProductDataFusion{kDataFusionProduct, "postgres", "ARRAY-PRODUCT-PARSE",
                                   "Failed to parse DataFusion ARRAY_PRODUCT template."};
const FixedText kMedianTrino{kTrinoMedian, "trino", "ARRAY-MEDIAN-PARSE",
                             "Failed to parse Trino ARRAY_MEDIAN template."};
const FixedText kMedianDataFusion{kDataFusionMedian, "postgres", "ARRAY-MEDIAN-PARSE",
                                  "Failed to parse DataFusion ARRAY_MEDIAN template."};

// Gives the statistics one result type whatever the element type of the array is.
NodePtr as_double(const sqlg::SqlgBuild& b, NodePtr value) {
  return sqltree::cast(std::move(value), sqlg_data_type(b, "DOUBLE"));
}

// DuckDB's list function of the statistic, Trino's and DataFusion's fixed texts.
NodePtr fixed_statistic(const sqlg::SqlgBuild& b, const char* duckdb_fn, const FixedText& trino,
                        const FixedText& datafusion, const char* code, const char* prefix) {
  // The argument is lowered before the dialect is looked at, so an error inside the argument
  // surfaces ahead of the dialect refusal.
  NodePtr array = b.recurse(b.p("array"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return as_double(b, sqltree::func(duckdb_fn, {std::move(array)}));
    case LanguageEnum::TRINO:
      return filled(trino, array);
    case LanguageEnum::DATAFUSION:
      return filled(datafusion, array);
    default:
      refuse_dialect(b, code, prefix);
  }
}

}  // namespace

// BigQuery has no case in fixed_statistic, so a product requested there ends in the refusal.
NodePtr sqlg_array_product(const sqlg::SqlgBuild& b) {
  return fixed_statistic(b, "list_product", kProductTrino, kProductDataFusion,
                         "ARRAY-PRODUCT-NOT-SUPPORTED-DIALECT",
                         "ARRAY_PRODUCT() is not available for SQL dialect ");
}

// Differs from the product only in its list function, texts and refusal; the handling of dialects
// is shared.
NodePtr sqlg_array_median(const sqlg::SqlgBuild& b) {
  return fixed_statistic(b, "list_median", kMedianTrino, kMedianDataFusion,
                         "ARRAY-MEDIAN-NOT-SUPPORTED-DIALECT",
                         "ARRAY_MEDIAN() is not available for SQL dialect ");
}

// ARRAY_STDDEV_POP/SAMP and ARRAY_VAR_POP/SAMP, as their records name it with the DuckDB
// function, the aggregate and the refusal: DuckDB's list function, else the aggregate over the
// unnested non-NULL elements; both cast to DOUBLE.
NodePtr sqlg_array_dispersion(const sqlg::SqlgBuild& b, std::string_view duckdb_fn, Kind aggregate,
                              std::string_view code, std::string_view prefix) {
  NodePtr array = b.recurse(b.p("array"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return as_double(b, sqltree::func(duckdb_fn, {std::move(array)}));
    case LanguageEnum::TRINO:
    case LanguageEnum::DATAFUSION:
      // Elements are cast before aggregation so that the arithmetic runs in DOUBLE, and the outer
      // cast fixes the type of the subquery's value. For [2, NULL, 4] the aggregate reads 2 and 4:
      // a population variance is then 1, a sample variance 2.
      return as_double(b, sqlg_unnest_numeric_agg(
                              b, std::move(array),
                              sqlg_unary_node(aggregate, as_double(b, sqltree::column("x")))));
    default:
      refuse_dialect(b, std::string(code), prefix);
  }
}

NodePtr sqlg_array_histogram(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  // Works on a copy, as the array itself is moved into the histogram call afterwards.
  const auto empty = [&](const NodePtr& a) {
    return sqltree::eq(sqlg_array_len(b, a->copy()), sqltree::number_literal(0));
  };
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      // For [b, a, b] the histogram is the map {a: 1, b: 2}, and its entries are the pairs of key
      // and value that the lambda below reshapes.
      NodePtr entries =
          sqltree::func("map_entries", {sqltree::func("list_histogram", {std::move(array)})});
      const auto member = [](const char* name) {
        return sqltree::dot(sqltree::column("m"), sqltree::to_identifier(name));
      };
      // The map's key becomes the field value and the map's value becomes count. The field value
      // has to come first, because sorting the structs compares their fields in order.
      NodePtr pair = sqlg_struct_pack(b.ctx.base_language,
                                      {{"value", member("key")}, {"count", member("value")}});
      return sqlg_unary_node(
          Kind::SortArray,
          Node::make(Kind::Transform, {{Key::this_, std::move(entries)},
                                       {Key::expression, sqlg_lambda_x(std::move(pair), "m")}}));
    }
    case LanguageEnum::TRINO: {
      // Built in its own statement because C++ leaves the order of call arguments open: written
      // inside the if_ call, the copy could be taken after the array had been moved away.
      NodePtr size_zero =
          sqltree::eq(sqlg_unary_node(Kind::ArraySize, array->copy()), sqltree::number_literal(0));
      NodePtr entries =
          sqltree::func("map_entries", {sqltree::func("array_histogram", {std::move(array)})});
      // The cast gives the map entries the field names and types of the feature's row type. For a
      // NULL array the size test is NULL, not true, so the second branch runs and yields NULL from
      // its NULL input.
      return sqltree::if_(
          std::move(size_zero), sqltree::null(),
          sqlg_unary_node(Kind::SortArray, sqltree::cast(std::move(entries), b.type_for())));
    }
    case LanguageEnum::DATAFUSION: {
      // Taken before the array is moved in the next statement, for the same reason of argument
      // order as on Trino.
      NodePtr is_empty = empty(array);
      return sqltree::if_(
          std::move(is_empty), sqltree::null(),
          sqltree::cast(sqltree::func("array_histogram", {std::move(array)}), b.type_for()));
    }
    case LanguageEnum::BIGQUERY: {
      // The non-NULL elements counted per value in order; an empty or NULL array gives NULL.
      NodePtr length =
          Node::make(Kind::Coalesce, {{Key::this_, sqlg_array_len(b, array->copy())},
                                      {Key::expressions, NodeList{sqltree::number_literal(0)}}});
      // The ORDER BY inside the query fixes the order of the resulting array, and the grouping
      // makes each value appear once.
      NodePtr counts = sqlg_bigquery_array_of(
          "SELECT STRUCT(_lu_e AS value, COUNT(*) AS count) FROM UNNEST(_lu_array1) AS _lu_e "
          "WHERE NOT _lu_e IS NULL GROUP BY _lu_e ORDER BY _lu_e",
          array);
      // The test looks at the array's full length, NULL elements included. An array holding only
      // NULLs has a length above 0, so it gives an empty array and not NULL.
      return sqltree::if_(sqltree::eq(std::move(length), sqltree::number_literal(0)),
                          sqltree::null(), std::move(counts));
    }
    default:
      refuse_dialect(b, "ARRAY-HISTOGRAM-NOT-SUPPORTED-DIALECT",
                     "ARRAY_HISTOGRAM() is not available for SQL dialect ");
  }
}

}  // namespace lumora::translator::functions
