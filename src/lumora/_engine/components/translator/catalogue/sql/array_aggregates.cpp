// Array aggregates: ARRAY_MAX and ARRAY_MIN (natural order of the element type),
// ARRAY_SUM (typed like the elements) and ARRAY_AVG (DOUBLE). NULL elements take no part
// and an empty array gives NULL on the tree road of every dialect; Trino has no array sum
// or mean, so its trees fold or aggregate the unnested elements themselves.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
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

NodePtr sqlg_array_max(const sqlg::SqlgBuild& b) {
  return sqlg_unary_node(Kind::ArrayMax, b.recurse(b.p("array")));
}
NodePtr sqlg_array_min(const sqlg::SqlgBuild& b) {
  return sqlg_unary_node(Kind::ArrayMin, b.recurse(b.p("array")));
}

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
    default:
      refuse_dialect(b, "ARRAY-AVG-NOT-SUPPORTED-DIALECT",
                     "ARRAY_AVG() is not available for SQL dialect ");
  }
}

struct AggregateMember {
  const char* name;
  sqltree::NodePtr (*builder)(const sqlg::SqlgBuild&);
  InferenceModeEnum mode;
  const char* group;
  bool result_double;
  int display_order;
  const char* description;
  const char* parameter;
  const char* result_type;
  const char* result;
};

void register_aggregate(const AggregateMember& m, const char* sql, const char* trino,
                        const char* duckdb, const char* bigquery,
                        std::initializer_list<std::string_view> notes,
                        const std::vector<catalogue::ExampleRow>& examples) {
  dm::FunctionConfig fn =
      array_entry(m.name, FunctionCategoryEnum::ARRAY_AGGREGATION_AND_STATISTICS, m.builder,
                  dynamic_positions({"array"}), m.mode);
  fn.templates = {{LanguageEnum::SQL, std::string(sql)},
                  {LanguageEnum::TRINO, std::string(trino)},
                  {LanguageEnum::DUCKDB, std::string(duckdb)},
                  {LanguageEnum::BIGQUERY, std::string(bigquery)}};
  for (T t : shared::subset(m.group))
    dm::add_signature(fn.signatures,
                      {shared::type_to_typelist(t), m.result_double ? T::DOUBLE : t});
  fn.doc = catalogue::function_doc(
      m.description, m.display_order, {},
      dm::DocSignature{{{"array", "ARRAY<T>", m.parameter}}, {m.result_type, m.result}},
      catalogue::note_lines(notes));
  fn.examples = catalogue::example_list(examples);
  dm::register_function(std::move(fn));
}

const char* const kNestedOrderNote =
    "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: ordering is lexicographic over field values / "
    "sub-array "
    "elements";

void load_array_aggregates() {
  register_aggregate(
      {"ARRAY_MAX", &sqlg_array_max, InferenceModeEnum::PARTIAL, "partial_ordering", false, 500,
       "Returns the largest value in an array using natural ordering.",
       "The array to find the maximum value from", "T",
       "The largest value in the array, or NULL for empty arrays"},
      "ARRAY_MAX({{ tplexpr(p('array')) }})", "ARRAY_MAX({{ tplexpr(p('array')) }})",
      "LIST_MAX({{ tplexpr(p('array')) }})",
      "(SELECT MAX(x) FROM UNNEST({{ tplexpr(p('array')) }}) AS x)",
      {"- Returns the maximum element using natural ordering",
       "- Ignores NULL values when determining the maximum",
       "- Returns NULL if array is empty or contains only NULL values",
       "- Works with numbers, strings, dates, or any comparable type",
       "- Uses lexicographic ordering for strings", kNestedOrderNote},
      {{"ARRAY_MAX(ARRAY[1, 5, 3])", "5", {"5", T::BIGINT}, "Numeric maximum"},
       {"ARRAY_MAX(ARRAY['apple', 'zebra', 'banana'])",
        "'zebra'",
        {"zebra", T::VARCHAR},
        "Lexicographic maximum"},
       {"ARRAY_MAX(ARRAY[]::BIGINT[])", "NULL::BIGINT", {"null", T::BIGINT}, "Empty array"}});
  register_aggregate(
      {"ARRAY_MIN", &sqlg_array_min, InferenceModeEnum::PARTIAL, "partial_ordering", false, 400,
       "Returns the smallest value in an array using natural ordering.",
       "The array to find the minimum value from", "T",
       "The smallest value in the array, or NULL for empty arrays"},
      "ARRAY_MIN({{ tplexpr(p('array')) }})", "ARRAY_MIN({{ tplexpr(p('array')) }})",
      "LIST_MIN({{ tplexpr(p('array')) }})",
      "(SELECT MIN(x) FROM UNNEST({{ tplexpr(p('array')) }}) AS x)",
      {"- Returns the minimum element using natural ordering",
       "- Ignores NULL values when determining the minimum",
       "- Returns NULL if array is empty or contains only NULL values",
       "- Works with numbers, strings, dates, or any comparable type",
       "- Uses lexicographic ordering for strings", kNestedOrderNote},
      {{"ARRAY_MIN(ARRAY[1, 5, 3])", "1", {"1", T::BIGINT}, "Numeric minimum"},
       {"ARRAY_MIN(ARRAY['apple', 'zebra', 'banana'])",
        "'apple'",
        {"apple", T::VARCHAR},
        "Lexicographic minimum"},
       {"ARRAY_MIN(ARRAY[]::BIGINT[])", "NULL::BIGINT", {"null", T::BIGINT}, "Empty array"}});
  register_aggregate(
      {"ARRAY_SUM", &sqlg_array_sum, InferenceModeEnum::STATIC, "numeric", false, 200,
       "Returns the sum of all numeric elements in an array.", "The numeric array to sum", "T",
       "The sum of all numeric elements in the array"},
      "ARRAY_SUM({{ tplexpr(p('array')) }})",
      "reduce({{ tplexpr(p('array')) }}, 0, (s, x) -> s + x, s -> s)",
      "CAST(LIST_SUM({{ tplexpr(p('array')) }}) AS {{ gt(identifier) }})",
      "(SELECT SUM(x) FROM UNNEST({{ tplexpr(p('array')) }}) AS x)",
      {"- Adds all numeric values in the array",
       "- Ignores NULL values (they do not contribute to the sum)",
       "- Returns NULL for empty arrays", "- Handles negative values correctly",
       "- May overflow for very large sums", "- Only works with numeric arrays"},
      {{"ARRAY_SUM(ARRAY[1, 2, 3])", "6", {"6", T::BIGINT}, "Basic sum"},
       {"ARRAY_SUM(ARRAY[1, NULL::BIGINT, 2])",
        "3",
        {"3", T::BIGINT},
        "NULL elements ignored in sum"},
       {"ARRAY_SUM(ARRAY[]::BIGINT[])", "NULL::BIGINT", {"null", T::BIGINT}, "Empty array"}});
  register_aggregate(
      {"ARRAY_AVG", &sqlg_array_avg, InferenceModeEnum::STATIC, "numeric", true, 300,
       "Returns the arithmetic mean (average) of all numeric elements in an array.",
       "The numeric array to calculate the average of", "DOUBLE",
       "The arithmetic mean as a DOUBLE value"},
      "ARRAY_AVG({{ tplexpr(p('array')) }})", R"TPL(
        reduce(
            {{ tplexpr(p('array')) }},
            CAST(ROW(0.0, 0) AS ROW(sum DOUBLE, count INTEGER)),
            (s, x) -> CAST(ROW(x + s.sum, s.count + 1) AS ROW(sum DOUBLE, count INTEGER)),
            s -> IF(s.count = 0, NULL, s.sum / s.count)
        )
        )TPL",
      "LIST_AVG({{ tplexpr(p('array')) }})",
      "(SELECT AVG(x) FROM UNNEST({{ tplexpr(p('array')) }}) AS x)",
      {"- Calculates sum divided by count of non-NULL values",
       "- Ignores NULL values in the calculation",
       "- Always returns DOUBLE regardless of input type",
       "- Returns NULL for empty arrays or arrays with only NULL values",
       "- Uses floating-point arithmetic for precision"},
      {catalogue::label("Typical averages"),
       {"ARRAY_AVG(ARRAY[1, 2, 3, 4])", "2.5E0", double_out("2.5"), "Mean of BIGINT elements"},
       {"ARRAY_AVG(ARRAY[1, NULL::BIGINT, 3])", "2.0E0", double_out("2.0"),
        "NULL elements excluded from count and sum"},
       catalogue::label("Edge cases"),
       {"ARRAY_AVG(ARRAY[]::BIGINT[])",
        "NULL::DOUBLE",
        {nullptr, T::DOUBLE},
        "Empty array → NULL"}});
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "13_aggregates", &load_array_aggregates);

}  // namespace lumora::translator::functions
