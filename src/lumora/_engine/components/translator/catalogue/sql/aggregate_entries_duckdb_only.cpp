// The entries whose SQL text is written for DuckDB only (other dialects compile them
// through their tree builders, which refuse the dialects they cannot serve): PRODUCT,
// MEDIAN, QUANTILE_CONT, QUANTILE_DISC, BIT_AND, BIT_OR, BIT_XOR and STRING_AGG. Their
// operator entries are registered first, then their function entries, in that order.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;

namespace {

// Builds the operator and function entries of eight aggregates and registers them in two passes.
// entries() returns them as DuckOnly pairs, so the two halves of an aggregate are written side by
// side even though they are registered apart. This helper produces the DuckDB text of a function
// half, which duckdb_only_agg_templates turns into templates; the tree builder stored next to it
// covers the other dialects. The operator halves leave entries() without their linked function
// names, which load_aggregate_duckdb_only fills in before it registers them.
std::string duck_text(const std::string& head, const std::string& arguments) {
  // The kAggWhere text belongs to the aggregate call, so it goes after the closing parenthesis of
  // the arguments but still inside the CAST. For PRODUCT the result reads CAST(product(<expr>)
  // <where> AS <type>), with the type rendered by gt(identifier).
  return "CAST(" + head + "(" + arguments + ") " + kAggWhere + " AS {{ gt(identifier) }})";
}

// Shared by both quantile functions. The cast makes the fraction a DOUBLE whatever numeric type
// the caller wrote.
const std::string kQuantileArguments =
    "{{ tplexpr(p('expr')) }}, CAST({{ tplexpr(p('quantile')) }} AS DOUBLE)";
// The ORDER BY follows the delimiter inside the parentheses and appears only when order_by is
// given. The three lists are walked in step, so entry i of each describes the same sort key, and
// direction and NULLS placement are written only where they are set. Keys a with DESC and b with
// neither give "<expr>, <delimiter> ORDER BY a DESC, b"; loop.last keeps a comma from trailing.
const std::string kStringAggArguments =
    "{{ tplexpr(p('expr')) }}, {{ tplexpr(p('delimiter')) }}{% if ne(p('order_by')) %} ORDER BY "
    "{% for ob, obac, obnull in zip(gie(p('order_by')), gie(p('order_by_asc_desc')), "
    "gie(p('order_by_nulls'))) %}{{ tplexpr(ob) }}{{ ' ' + tplexpr(obac) if ne(obac) else '' }}{{ "
    "' NULLS ' + tplexpr(obnull) if ne(obnull) else '' }}{{ ', ' if not loop.last }}{% endfor "
    "%}{% endif %}";

// Markers for the DATE and TIMESTAMP examples of QUANTILE_CONT; the numeric examples run without
// them.
const char* const kQuantileSkips[] = {
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility",
    "exclude-sqlg-incompatibility-serving: DataFusion approx_percentile_cont does not accept "
    "DATE/TIMESTAMP"};

// Grouped over one key: ZIP(ARRAY[1, 1, 1] AS g, <values> AS x).TRANSFORM(SELECT <call>
// GROUP BY g).UNWRAP_ONE().
std::string grouped(const std::string& keys, const std::string& values, const std::string& call) {
  // Only the key array gets its alias here, so values must bring its own, as in "ARRAY[3, 5] AS
  // x". The keys should be equal and as many as the values: one distinct key makes one group, and
  // so the one row that UNWRAP_ONE takes.
  return "ZIP(" + keys + " AS g, " + values + ").TRANSFORM(SELECT " + call +
         " GROUP BY g).UNWRAP_ONE()";
}

// The two halves of one aggregate. They are separate members so that the loader can move out op in
// its first pass and still find fn whole in the second.
struct DuckOnly {
  // Built without linked_functions; the loader derives that from op.base.
  AggregateOperator op;
  // Complete when entries() returns, with the templates, the builder and any evaluation kind
  // overrides in place.
  AggregateFunction fn;
};

// Returns the pairs in registration order, which is also the rising order of their display
// numbers, 1150 to 1220 in steps of ten.
std::vector<DuckOnly> entries() {
  using K = EvaluationKindEnum;
  // Copies the marker array into the vector that the options take, in the middle slot; the two
  // outer slots stay unset.
  const datamodel::ExampleOptions quantile_skips{
      std::nullopt, std::vector<std::string>(std::begin(kQuantileSkips), std::end(kQuantileSkips)),
      std::nullopt};
  // Three equal keys to go with the three-element value arrays below; the bitwise examples have
  // two values and pass their own two keys.
  const std::string ones = "ARRAY[1, 1, 1]";
  std::vector<DuckOnly> out;
  // 2 * 3 * 4 = 24. The builder gets the name AGG_PRODUCT, the same one the loader later links to
  // the operator.
  out.push_back({{"PRODUCT",
                  FunctionCategoryEnum::GROUP_BY_NUMERIC,
                  "Returns the product of the numeric values in the group.",
                  1150,
                  kDuckOnlyAggNotes,
                  aggregation_operator_text_diagram("PRODUCT"),
                  {aggregate_example(grouped(ones, "ARRAY[2, 3, 4] AS v", "PRODUCT(v)"), "24", "24",
                                     DataTypeEnum::BIGINT, "Product over one group")}},
                 {"PRODUCT",
                  FunctionCategoryEnum::GROUP_BY_NUMERIC,
                  {"expr", "group_by", "where"},
                  {},
                  duckdb_only_agg_templates(duck_text("product", "{{ tplexpr(p('expr')) }}")),
                  make_aggregation_sqlglot_builder("AGG_PRODUCT")}});
  // The values 1, 2, 9 keep the median apart from the mean: the median is 2, the average would be
  // 4.
  out.push_back({{"MEDIAN",
                  FunctionCategoryEnum::GROUP_BY_STATISTICAL,
                  "Returns the median of the values in the group as DOUBLE.",
                  1160,
                  kDuckOnlyAggNotes,
                  aggregation_operator_text_diagram("MEDIAN"),
                  {aggregate_example(grouped(ones, "ARRAY[1e0, 2e0, 9e0] AS x", "MEDIAN(x)"), "2e0",
                                     "2.0", DataTypeEnum::DOUBLE, "Median over one group", 5)}},
                 {"MEDIAN",
                  FunctionCategoryEnum::GROUP_BY_STATISTICAL,
                  {"expr", "group_by", "where"},
                  {},
                  duckdb_only_agg_templates(duck_text("median", "{{ tplexpr(p('expr')) }}")),
                  make_aggregation_sqlglot_builder("AGG_MEDIAN")}});
  // Held in a variable because the overrides are assigned by field before the object is moved into
  // the list.
  AggregateFunction quantile_cont{
      "QUANTILE_CONT",
      FunctionCategoryEnum::GROUP_BY_STATISTICAL,
      {"expr", "quantile", "group_by", "where"},
      {},
      duckdb_only_agg_templates(duck_text("quantile_cont", kQuantileArguments)),
      make_quantile_sqlglot_builder("quantile_cont")};
  // DuckDB and DataFusion need the fraction as a constant when the query is compiled, so there the
  // quantile parameter is COMPILE_TIME instead of its usual kind. The override goes by parameter
  // name, so renaming "quantile" in the list above means renaming it here too.
  quantile_cont.evaluation_kind_overrides = datamodel::EvaluationKindOverrides{
      {LanguageEnum::DUCKDB, {{"quantile", K::COMPILE_TIME}}},
      {LanguageEnum::DATAFUSION, {{"quantile", K::COMPILE_TIME}}}};
  // With three sorted values the 0.5 quantile sits at position 0.5 * (3 - 1) = 1, counted from
  // zero, which is the middle element in all three examples. quantile_cont is moved from at the
  // end of this call and must not be used after it.
  out.push_back(
      {{"QUANTILE_CONT",
        FunctionCategoryEnum::GROUP_BY_STATISTICAL,
        "Returns the continuous quantile of the group at the given probability in (0, 1); result "
        "type is DOUBLE for numeric inputs and matches the expression type for DATE or "
        "TIMESTAMP.",
        1170,
        kDuckOnlyAggNotes +
            "\n- quantile uses DOUBLE (for example 0.5e0 for the median along the continuous "
            "definition)",
        aggregation_operator_text_diagram_quantile("QUANTILE_CONT"),
        {aggregate_example(grouped(ones, "ARRAY[1e0, 2e0, 3e0] AS x", "QUANTILE_CONT(x, 0.5e0)"),
                           "2e0", "2.0", DataTypeEnum::DOUBLE,
                           "Continuous 0.5 quantile over one group", 5),
         aggregate_example("ZIP(ARRAY[DATE '2024-01-01', DATE '2024-01-02', DATE '2024-01-03'] "
                           "AS d).TRANSFORM(SELECT QUANTILE_CONT(d, 0.5e0)).UNWRAP_ONE()",
                           "DATE '2024-01-02'", "2024-01-02T00:00:00", DataTypeEnum::DATE,
                           "Continuous 0.5 quantile of DATE values", std::nullopt, quantile_skips),
         aggregate_example(
             "ZIP(ARRAY[TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-02 10:00:00', "
             "TIMESTAMP '2024-01-03 10:00:00'] AS t).TRANSFORM(SELECT QUANTILE_CONT(t, "
             "0.5e0)).UNWRAP_ONE()",
             "TIMESTAMP '2024-01-02 10:00:00'", "2024-01-02T10:00:00", DataTypeEnum::TIMESTAMP,
             "Continuous 0.5 quantile of TIMESTAMP values", std::nullopt, quantile_skips)}},
       std::move(quantile_cont)});
  // Unlike the continuous form this does not interpolate: for the values 1 and 2 at 0.5 it returns
  // one of the two, where QUANTILE_CONT gives 1.5. Over 1, 2, 3 both forms agree on 2.
  out.push_back(
      {{"QUANTILE_DISC",
        FunctionCategoryEnum::GROUP_BY_STATISTICAL,
        "Returns an element from the group at the given discrete quantile; result type matches "
        "the aggregated expression.",
        1180,
        kDuckOnlyAggNotes +
            "\n- quantile uses DOUBLE (for example 0.5e0); discrete quantiles pick an actual "
            "value from the multiset",
        aggregation_operator_text_diagram_quantile("QUANTILE_DISC"),
        {aggregate_example(grouped(ones, "ARRAY[1e0, 2e0, 3e0] AS x", "QUANTILE_DISC(x, 0.5e0)"),
                           "2e0", "2.0", DataTypeEnum::DOUBLE,
                           "Discrete 0.5 quantile over one group", 5)}},
       {"QUANTILE_DISC",
        FunctionCategoryEnum::GROUP_BY_STATISTICAL,
        {"expr", "quantile", "group_by", "where"},
        {},
        duckdb_only_agg_templates(duck_text("quantile_disc", kQuantileArguments)),
        make_quantile_sqlglot_builder("quantile_disc")}});
  // One row per bitwise aggregate. duck_function is the lower-case name for the SQL text, word
  // fills the description and the example note, and result serves as both forms of the expected
  // value.
  struct Bitwise {
    const char* name;
    const char* duck_function;
    const char* word;
    int display_order;
    const char* result;
  };
  // The expected results come from 3 (binary 011) and 5 (101): AND leaves 001 = 1, OR gives 111 =
  // 7 and XOR gives 110 = 6.
  for (const Bitwise& w : {Bitwise{"BIT_AND", "bit_and", "AND", 1190, "1"},
                           Bitwise{"BIT_OR", "bit_or", "OR", 1200, "7"},
                           Bitwise{"BIT_XOR", "bit_xor", "XOR", 1210, "6"}}) {
    // A std::string is needed because name + "(x)" and "AGG_" + name below would not compile on a
    // plain const char*.
    const std::string name = w.name;
    out.push_back(
        {{name,
          FunctionCategoryEnum::GROUP_BY_NUMERIC,
          std::string("Returns the bitwise ") + w.word + " of all integer values in the group.",
          w.display_order,
          kDuckOnlyAggNotes + "\n- Argument type must be an integer type",
          aggregation_operator_text_diagram(name),
          {aggregate_example(grouped("ARRAY[1, 1]", "ARRAY[3, 5] AS x", name + "(x)"), w.result,
                             w.result, DataTypeEnum::BIGINT,
                             std::string("Bitwise ") + w.word + " over one group")}},
         {name,
          FunctionCategoryEnum::GROUP_BY_NUMERIC,
          {"expr", "group_by", "where"},
          {},
          duckdb_only_agg_templates(duck_text(w.duck_function, "{{ tplexpr(p('expr')) }}")),
          make_aggregation_sqlglot_builder("AGG_" + name)}});
  }
  // Seven names and seven kinds, matched by position: the first four parameters are DYNAMIC_FULL
  // and the three order_by lists are DYNAMIC_ARRAY, as in ARRAY_AGG but without is_distinct, limit
  // and offset.
  AggregateFunction string_agg{
      "STRING_AGG",
      FunctionCategoryEnum::GROUP_BY_COLLECTION,
      {"expr", "delimiter", "group_by", "where", "order_by", "order_by_asc_desc", "order_by_nulls"},
      {K::DYNAMIC_FULL, K::DYNAMIC_FULL, K::DYNAMIC_FULL, K::DYNAMIC_FULL, K::DYNAMIC_ARRAY,
       K::DYNAMIC_ARRAY, K::DYNAMIC_ARRAY},
      duckdb_only_agg_templates(duck_text("string_agg", kStringAggArguments)),
      &sqlg_string_agg};
  // In these three dialects the delimiter has to be known at compile time; elsewhere the
  // DYNAMIC_FULL given above stands.
  string_agg.evaluation_kind_overrides = datamodel::EvaluationKindOverrides{
      {LanguageEnum::DUCKDB, {{"delimiter", K::COMPILE_TIME}}},
      {LanguageEnum::DATAFUSION, {{"delimiter", K::COMPILE_TIME}}},
      {LanguageEnum::TRINO, {{"delimiter", K::COMPILE_TIME}}}};
  // The second example sorts by a column that is not aggregated: b has ord 2 and a has ord 1, so
  // the result is 'a|b' although b comes first in the input.
  out.push_back(
      {{"STRING_AGG",
        FunctionCategoryEnum::GROUP_BY_COLLECTION,
        "Concatenates string values in the group, separated by the given delimiter; optional "
        "inner ORDER BY controls concatenation order.",
        1220,
        kDuckOnlyAggNotes +
            "\n- Inner ORDER BY uses the same shape as ARRAY_AGG(). LIMIT/OFFSET inside the "
            "parentheses are not supported; use ARRAY_AGG(expr ORDER BY ... LIMIT n)"
            ".JOIN(delimiter) instead.",
        aggregation_operator_text_diagram_string_agg(),
        {aggregate_example("ZIP(ARRAY[1, 1] AS g, ARRAY['a', 'b'] AS s).TRANSFORM(SELECT "
                           "STRING_AGG(s, ', ' ORDER BY s) GROUP BY g).UNWRAP_ONE()",
                           "'a, b'", "a, b", DataTypeEnum::VARCHAR,
                           "Comma-separated concatenation over one group"),
         aggregate_example("ZIP(ARRAY[1, 1] AS g, ARRAY[2, 1] AS ord, ARRAY['b', 'a'] AS "
                           "s).TRANSFORM(SELECT STRING_AGG(s, '|' ORDER BY ord) GROUP BY "
                           "g).UNWRAP_ONE()",
                           "'a|b'", "a|b", DataTypeEnum::VARCHAR,
                           "Inner ORDER BY picks concatenation order before joining")}},
       std::move(string_agg)});
  return out;
}

}  // namespace

// Owns the list that entries() returns and empties it in two passes, first the operators and then
// the functions. Merging the loops would interleave the two kinds and change the registration
// order.
void load_aggregate_duckdb_only() {
  std::vector<DuckOnly> all = entries();
  for (DuckOnly& e : all) {
    // Must come before the move on the next line, which gives op.base away. PRODUCT is linked to
    // AGG_PRODUCT.
    e.op.linked_functions = {"AGG_" + e.op.base};
    add_aggregate_operator(std::move(e.op));
  }
  // The first pass moved only op out of each pair, so fn is still intact here.
  for (DuckOnly& e : all) add_aggregate_function(std::move(e.fn));
}

}  // namespace lumora::translator::functions
