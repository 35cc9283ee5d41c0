// Array statistics: ARRAY_PRODUCT, ARRAY_MEDIAN, the population and sample standard
// deviations and variances (DOUBLE, DuckDB only) and ARRAY_HISTOGRAM (the value and count
// of each distinct element, sorted by value; not on DataFusion). NULL elements take no
// part in the statistics. The trees hold the Trino and DataFusion forms too; the deny
// lists keep requests away from them unless availability checks are off.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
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

constexpr const char* kDataFusionProduct = R"SQL(
    (
        SELECT CASE WHEN COUNT(x) = 0 THEN NULL
                    ELSE CAST(ROUND(EXP(SUM(LN(CAST(x AS DOUBLE)))), 12) AS DOUBLE) END
        FROM (SELECT UNNEST(_LU_ARR) AS x) AS t
        WHERE x IS NOT NULL
    )
    )SQL";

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
  const char* text;
  const char* dialect;
  const char* code;
  const char* message;
};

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

NodePtr as_double(const sqlg::SqlgBuild& b, NodePtr value) {
  return sqltree::cast(std::move(value), sqlg_data_type(b, "DOUBLE"));
}

// DuckDB's list function of the statistic, Trino's and DataFusion's fixed texts.
NodePtr fixed_statistic(const sqlg::SqlgBuild& b, const char* duckdb_fn, const FixedText& trino,
                        const FixedText& datafusion, const char* code, const char* prefix) {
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

NodePtr sqlg_array_product(const sqlg::SqlgBuild& b) {
  return fixed_statistic(b, "list_product", kProductTrino, kProductDataFusion,
                         "ARRAY-PRODUCT-NOT-SUPPORTED-DIALECT",
                         "ARRAY_PRODUCT() is not available for SQL dialect ");
}

NodePtr sqlg_array_median(const sqlg::SqlgBuild& b) {
  return fixed_statistic(b, "list_median", kMedianTrino, kMedianDataFusion,
                         "ARRAY-MEDIAN-NOT-SUPPORTED-DIALECT",
                         "ARRAY_MEDIAN() is not available for SQL dialect ");
}

// DuckDB's list function, else the aggregate over the unnested non-NULL elements; both
// cast to DOUBLE.
NodePtr dispersion(const sqlg::SqlgBuild& b, const char* duckdb_fn, Kind aggregate,
                   const char* code, const char* prefix) {
  NodePtr array = b.recurse(b.p("array"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return as_double(b, sqltree::func(duckdb_fn, {std::move(array)}));
    case LanguageEnum::TRINO:
    case LanguageEnum::DATAFUSION:
      return as_double(b, sqlg_unnest_numeric_agg(
                              b, std::move(array),
                              sqlg_unary_node(aggregate, as_double(b, sqltree::column("x")))));
    default:
      refuse_dialect(b, code, prefix);
  }
}

NodePtr sqlg_array_stddev_pop(const sqlg::SqlgBuild& b) {
  return dispersion(b, "list_stddev_pop", Kind::StddevPop, "ARRAY-STDDEV-POP-NOT-SUPPORTED-DIALECT",
                    "ARRAY_STDDEV_POP() is not available for SQL dialect ");
}
NodePtr sqlg_array_stddev_samp(const sqlg::SqlgBuild& b) {
  return dispersion(b, "list_stddev_samp", Kind::StddevSamp,
                    "ARRAY-STDDEV-SAMP-NOT-SUPPORTED-DIALECT",
                    "ARRAY_STDDEV_SAMP() is not available for SQL dialect ");
}
NodePtr sqlg_array_var_pop(const sqlg::SqlgBuild& b) {
  return dispersion(b, "list_var_pop", Kind::VariancePop, "ARRAY-VAR-POP-NOT-SUPPORTED-DIALECT",
                    "ARRAY_VAR_POP() is not available for SQL dialect ");
}
NodePtr sqlg_array_var_samp(const sqlg::SqlgBuild& b) {
  return dispersion(b, "list_var_samp", Kind::Variance, "ARRAY-VAR-SAMP-NOT-SUPPORTED-DIALECT",
                    "ARRAY_VAR_SAMP() is not available for SQL dialect ");
}

NodePtr sqlg_array_histogram(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  const auto empty = [&](const NodePtr& a) {
    return sqltree::eq(sqlg_array_len(b, a->copy()), sqltree::number_literal(0));
  };
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      NodePtr entries =
          sqltree::func("map_entries", {sqltree::func("list_histogram", {std::move(array)})});
      const auto member = [](const char* name) {
        return sqltree::dot(sqltree::column("m"), sqltree::to_identifier(name));
      };
      NodePtr pair = sqlg_struct_pack(b.ctx.base_language,
                                      {{"value", member("key")}, {"count", member("value")}});
      return sqlg_unary_node(
          Kind::SortArray,
          Node::make(Kind::Transform, {{Key::this_, std::move(entries)},
                                       {Key::expression, sqlg_lambda_x(std::move(pair), "m")}}));
    }
    case LanguageEnum::TRINO: {
      NodePtr size_zero =
          sqltree::eq(sqlg_unary_node(Kind::ArraySize, array->copy()), sqltree::number_literal(0));
      NodePtr entries =
          sqltree::func("map_entries", {sqltree::func("array_histogram", {std::move(array)})});
      return sqltree::if_(
          std::move(size_zero), sqltree::null(),
          sqlg_unary_node(Kind::SortArray, sqltree::cast(std::move(entries), b.type_for())));
    }
    case LanguageEnum::DATAFUSION: {
      NodePtr is_empty = empty(array);
      return sqltree::if_(
          std::move(is_empty), sqltree::null(),
          sqltree::cast(sqltree::func("array_histogram", {std::move(array)}), b.type_for()));
    }
    default:
      refuse_dialect(b, "ARRAY-HISTOGRAM-NOT-SUPPORTED-DIALECT",
                     "ARRAY_HISTOGRAM() is not available for SQL dialect ");
  }
}

struct StatisticMember {
  const char* name;
  sqltree::NodePtr (*builder)(const sqlg::SqlgBuild&);
  const char* duckdb_fn;
  int display_order;
  const char* description;
  const char* result;
  std::initializer_list<std::string_view> notes;
  catalogue::ExampleRow example;
};

void register_statistic(const StatisticMember& m) {
  dm::FunctionConfig fn =
      array_entry(m.name, FunctionCategoryEnum::ARRAY_AGGREGATION_AND_STATISTICS, m.builder,
                  dynamic_positions({"array"}), InferenceModeEnum::STATIC);
  fn.denylist =
      dm::DialectTokens{LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION, LanguageEnum::TRINO};
  fn.templates = {{LanguageEnum::DUCKDB,
                   std::string("CAST(") + m.duckdb_fn + "({{ tplexpr(p('array')) }}) AS DOUBLE)"}};
  for (T t : shared::subset("numeric"))
    dm::add_signature(fn.signatures, {shared::type_to_typelist(t), T::DOUBLE});
  fn.doc = catalogue::function_doc(
      m.description, m.display_order, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "Numeric array"}}, {"DOUBLE", m.result}},
      catalogue::note_lines(m.notes));
  fn.examples = catalogue::example_list({m.example});
  dm::register_function(std::move(fn));
}

void register_array_histogram() {
  dm::FunctionConfig fn =
      array_entry("ARRAY_HISTOGRAM", FunctionCategoryEnum::ARRAY_AGGREGATION_AND_STATISTICS,
                  &sqlg_array_histogram, dynamic_positions({"array"}), InferenceModeEnum::DYNAMIC);
  fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.templates = {
      {LanguageEnum::TRINO, std::string("array_sort(CAST(MAP_ENTRIES(array_histogram({{ "
                                        "tplexpr(p('array')) }})) AS {{ gt(identifier) }}), "
                                        "(x, y) -> CASE WHEN x.value < y.value THEN -1 WHEN "
                                        "x.value > y.value THEN 1 ELSE 0 END)")},
      {LanguageEnum::DUCKDB,
       std::string("(SELECT ARRAY_AGG(struct_pack(value := t.m.key, count := t.m.value) ORDER BY "
                   "t.m.key) FROM "
                   "UNNEST(MAP_ENTRIES(LIST_HISTOGRAM({{ tplexpr(p('array')) }}))) as t(m))")},
      {LanguageEnum::BIGQUERY, std::string(R"TPL(
        ARRAY(
            SELECT STRUCT(value, COUNT(*) as count)
            FROM UNNEST({{ tplexpr(p('array')) }}) value
            GROUP BY value
            ORDER BY value
        )
        )TPL")}};
  fn.doc = catalogue::function_doc(
      "Returns a frequency histogram of values in an array as an array of value-count pairs.", 600,
      {},
      dm::DocSignature{
          {{"array", "ARRAY<T>", "The array to create histogram from"}},
          {"ARRAY<ROW(value: T, count: BIGINT)>", "Array of value-count pairs sorted by value"}},
      catalogue::note_lines(
          {"- Counts frequency of each distinct value in the array",
           "- Returns array of ROW structures with value and count fields",
           "- Results are sorted by value in ascending order",
           "- NULL values are counted separately",
           "- Empty input may yield NULL or an empty array depending on the execution target",
           "- Useful for analyzing value distributions"}));
  fn.examples = catalogue::example_list({
      catalogue::label("Value counts"),
      {"ARRAY_HISTOGRAM(ARRAY[1, 1, 2, 3])",
       "ARRAY[ROW(1 AS value, 2 AS count), ROW(2 AS value, 1 AS count), ROW(3 AS value, 1 AS "
       "count)]",
       {"[{value: 1, count: 2}, {value: 2, count: 1}, {value: 3, count: 1}]", T::ARRAYROW},
       "Distinct values with counts, sorted by value"},
      catalogue::label("Edge cases"),
      {"ARRAY_HISTOGRAM(ARRAY[]::BIGINT[])",
       "NULL::ARRAY(ROW(value BIGINT, count BIGINT))",
       {nullptr, T::ARRAYROW},
       "Empty array → NULL on DuckDB"},
  });
  dm::register_function(std::move(fn));
}

void load_array_statistics() {
  const std::initializer_list<std::string_view> pop_notes = {
      "- Ignores NULL elements", "- Returns NULL for an empty array or an array of only NULLs"};
  const std::initializer_list<std::string_view> samp_notes = {
      "- Ignores NULL elements", "- Returns NULL when fewer than two non-NULL values are present"};
  register_statistic(
      {"ARRAY_PRODUCT",
       &sqlg_array_product,
       "list_product",
       205,
       "Returns the product of all numeric elements in an array as a DOUBLE.",
       "Product of non-NULL elements, or NULL when undefined",
       {"- Ignores NULL elements", "- Returns NULL for an empty array or an array of only NULLs",
        "- Result type is DOUBLE"},
       {"ARRAY_PRODUCT(ARRAY[2, 3, 4])", "24.0E0", double_out("24.0"), "Product of integers"}});
  register_statistic(
      {"ARRAY_MEDIAN",
       &sqlg_array_median,
       "list_median",
       215,
       "Returns the statistical median of numeric array elements as a DOUBLE.",
       "Median value",
       {"- Ignores NULL elements",
        "- For an even number of values, returns the average of the two middle values",
        "- Returns NULL for an empty array or an array of only NULLs"},
       {"ARRAY_MEDIAN(ARRAY[3, 1, 2])", "2.0E0", double_out("2.0"), "Odd-length median"}});
  register_statistic({"ARRAY_STDDEV_POP",
                      &sqlg_array_stddev_pop,
                      "list_stddev_pop",
                      225,
                      "Returns the population standard deviation (divide by N) of numeric array "
                      "elements as a DOUBLE.",
                      "Population standard deviation",
                      pop_notes,
                      {"ARRAY_STDDEV_POP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9])", "2.0E0",
                       double_out("2.0"), "Population stddev"}});
  register_statistic({"ARRAY_STDDEV_SAMP",
                      &sqlg_array_stddev_samp,
                      "list_stddev_samp",
                      235,
                      "Returns the sample standard deviation (divide by N-1) of numeric array "
                      "elements as a DOUBLE.",
                      "Sample standard deviation",
                      samp_notes,
                      {"ROUND(ARRAY_STDDEV_SAMP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9]), 3)", "2.138E0",
                       double_out("2.138"), "Sample stddev"}});
  register_statistic(
      {"ARRAY_VAR_POP",
       &sqlg_array_var_pop,
       "list_var_pop",
       245,
       "Returns the population variance (divide by N) of numeric array elements as a DOUBLE.",
       "Population variance",
       pop_notes,
       {"ARRAY_VAR_POP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9])", "4.0E0", double_out("4.0"),
        "Population variance"}});
  register_statistic(
      {"ARRAY_VAR_SAMP",
       &sqlg_array_var_samp,
       "list_var_samp",
       255,
       "Returns the sample variance (divide by N-1) of numeric array elements as a DOUBLE.",
       "Sample variance",
       samp_notes,
       {"ROUND(ARRAY_VAR_SAMP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9]), 3)", "4.571E0", double_out("4.571"),
        "Sample variance"}});
  register_array_histogram();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "15_statistics", &load_array_statistics);

}  // namespace lumora::translator::functions
