// The entries of ANY_VALUE, ARRAY_AGG, AVG, BOOL_AND, BOOL_OR, COUNT and COUNT_IF.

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

// Registers seven aggregates in two halves: an operator entry with the documentation (description,
// notes, diagram, examples) and a function entry with the parameters and the means to produce SQL.
// Six of them hand both halves to add_plain_pair as one record, whose trailing fields may be left
// out. ARRAY_AGG takes the longer path through add_array_agg, which adds its operator entry and
// then fills in a function entry step by step. load_aggregate_collection_and_boolean is the entry
// point, and the order of its calls is the order of registration.
const char* const kSqlgTrinoSkip =
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility";

// Adds the two halves of ARRAY_AGG separately, because the function half needs a template, a
// denylist, signatures and an inference flag set on it before it is registered. The operator half
// is linked by the name AGG_ARRAY_AGG, while the function half carries the bare name ARRAY_AGG.
void add_array_agg() {
  // The grouped example shows that DISTINCT works per group: keys 1, 1, 2 with values a, a, b give
  // [a] for group 1 and [b] for group 2. The examples that collect several values sort inside the
  // call, since without an ORDER BY the element order of the result would not be fixed.
  add_aggregate_operator(
      {"ARRAY_AGG",
       FunctionCategoryEnum::GROUP_BY_COLLECTION,
       "Returns an array of the values in the group.",
       100,
       note_lines({"- Collects all values in a group into a single array",
                   "- Optional DISTINCT removes duplicate values before collecting",
                   "- Supports ORDER BY to control the order of elements in the result array",
                   "- Supports LIMIT to restrict the number of elements",
                   "- Can be combined with WHERE clause to filter values before aggregation",
                   "- NULL values are included in the result array",
                   "- Returns empty array if group has no values",
                   "- Use with GROUP BY to create arrays per group"}),
       aggregation_operator_text_diagram_array_agg(),
       {aggregate_example("ZIP(ARRAY[1, 2, 3, 4, 5] AS value).TRANSFORM(SELECT "
                          "ARRAY_AGG(value ORDER BY value)).UNWRAP_ONE()",
                          "ARRAY[1, 2, 3, 4, 5]", "[1, 2, 3, 4, 5]", DataTypeEnum::ARRAYBIGINT,
                          "Array of values"),
        aggregate_example("ZIP(ARRAY[1, 2, 2, 3] AS value).TRANSFORM(SELECT ARRAY_AGG(DISTINCT "
                          "value ORDER BY value)).UNWRAP_ONE()",
                          "ARRAY[1, 2, 3]", "[1, 2, 3]", DataTypeEnum::ARRAYBIGINT,
                          "Distinct values collected into one array"),
        aggregate_example("ZIP(ARRAY[1, 1, 2] AS g, ARRAY['a','a','b'] AS value).TRANSFORM("
                          "SELECT g, ARRAY_AGG(DISTINCT value ORDER BY value) GROUP BY g AS "
                          "vals ORDER BY g)",
                          "", "[{g: 1, vals: [a]}, {g: 2, vals: [b]}]", DataTypeEnum::ARRAYROW,
                          "ARRAY_AGG(DISTINCT) with TRANSFORM GROUP BY (distinct values per "
                          "group key)")},
       {"AGG_ARRAY_AGG"}});
  using K = EvaluationKindEnum;
  // Names and evaluation kinds are parallel lists of nine, matched by position: expr, is_distinct,
  // group_by and where are DYNAMIC_FULL, the three order_by lists are DYNAMIC_ARRAY, and limit and
  // offset are DYNAMIC_FULL again. A parameter added to one list needs its kind at the same index
  // in the other. The empty braces leave the templates to be set below.
  AggregateFunction fn{
      "ARRAY_AGG",
      FunctionCategoryEnum::GROUP_BY_COLLECTION,
      {"expr", "is_distinct", "group_by", "where", "order_by", "order_by_asc_desc",
       "order_by_nulls", "limit", "offset"},
      {K::DYNAMIC_FULL, K::DYNAMIC_FULL, K::DYNAMIC_FULL, K::DYNAMIC_FULL, K::DYNAMIC_ARRAY,
       K::DYNAMIC_ARRAY, K::DYNAMIC_ARRAY, K::DYNAMIC_FULL, K::DYNAMIC_FULL},
      {},
      &sqlg_array_agg};
  // The template is stored under the general SQL key and not under a particular dialect.
  fn.templates.set(LanguageEnum::SQL, array_agg_template());
  // BigQuery is the one dialect denied for this function; the operator entry above carries no such
  // restriction.
  fn.denylist = datamodel::DialectTokens{LanguageEnum::BIGQUERY};
  // The signatures are computed here, while the chapter loads, by the same function that
  // signatures::array_agg_signatures forwards to. They are given explicitly, and dynamic inference
  // is switched off to go with them.
  fn.signatures = array_agg_signatures();
  fn.dynamic_inference = false;
  // This has to stay last: fn is moved from here, so a field set afterwards would not reach the
  // registered entry.
  add_aggregate_function(std::move(fn));
}

}  // namespace

// Registers the entries in alphabetical order of their names. The display number need not be
// unique: ANY_VALUE and ARRAY_AGG are both collection aggregates with number 100, so it cannot
// serve as a key.
void load_aggregate_collection_and_boolean() {
  // The example group holds three equal values on purpose: the result is an arbitrary member, so
  // with 1, 2, 3 no single expected value would hold. The name AGG_ARBITRARY is spelled out
  // because it differs from AGG_ANY_VALUE, which prefixing the operator name would give.
  add_plain_pair(
      {"ANY_VALUE",
       FunctionCategoryEnum::GROUP_BY_COLLECTION,
       "Returns an arbitrary value from the group.",
       100,
       note_lines({"- Result is non-deterministic: may return different values across runs",
                   "- Useful when you need any value from a group and don't care which one",
                   "- More efficient than MIN() or MAX() when exact value doesn't matter",
                   "- Returns NULL if all values in the group are NULL", kWhereNote, kGroupByNote}),
       {aggregate_example(
           "ZIP(ARRAY[1, 1, 1] AS value).TRANSFORM(SELECT ANY_VALUE(value)).UNWRAP_ONE()", "1", "1",
           DataTypeEnum::BIGINT, "Any value from the group")},
       {"expr", "group_by", "where"},
       {},
       std::vector<std::string>{"AGG_ARBITRARY"}});
  add_array_agg();
  // Options with just the middle slot set, the list of skip markers, shared by the DATE and
  // TIMESTAMP examples of AVG. The same marker text is the first entry of kQuantileSkips among the
  // DuckDB-only entries, so a change to the marker concerns both places.
  const datamodel::ExampleOptions trino_skip{std::nullopt, std::vector<std::string>{kSqlgTrinoSkip},
                                             std::nullopt};
  // The second example proves that NULLs leave the divisor as well as the sum: 1, NULL, 3, NULL
  // gives (1 + 3) / 2 = 2.0, where dividing by four rows would give 1.0. The DOUBLE results pass a
  // precision of 5; the temporal ones pass none and average to the middle of three evenly spaced
  // values.
  add_plain_pair(
      {"AVG",
       FunctionCategoryEnum::GROUP_BY_NUMERIC,
       "Returns the average of the values in the group.",
       200,
       note_lines({"- Calculates the arithmetic mean (sum divided by count)",
                   "- NULL values are excluded from the calculation",
                   "- Returns NULL if all values are NULL or group is empty",
                   "- Result type matches input type", kWhereNote, kGroupByNote}),
       {aggregate_example(
            "ZIP(ARRAY[1, 2, 3, 4] AS value).TRANSFORM(SELECT AVG(value)).UNWRAP_ONE()", "2.5E0",
            "2.5", DataTypeEnum::DOUBLE, "Average of values", 5),
        aggregate_example("ZIP(ARRAY[1, NULL::BIGINT, 3, NULL::BIGINT] AS value).TRANSFORM(SELECT "
                          "AVG(value)).UNWRAP_ONE()",
                          "2E0", "2.0", DataTypeEnum::DOUBLE, "Average of values excluding NULLs",
                          5),
        aggregate_example("ZIP(ARRAY[DATE '2024-01-01', DATE '2024-01-02', DATE '2024-01-03'] AS "
                          "d).TRANSFORM(SELECT AVG(d)).UNWRAP_ONE()",
                          "DATE '2024-01-02'", "2024-01-02T00:00:00", DataTypeEnum::DATE,
                          "Average of DATE values", std::nullopt, trino_skip),
        aggregate_example(
            "ZIP(ARRAY[TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-02 10:00:00', "
            "TIMESTAMP '2024-01-03 10:00:00'] AS t).TRANSFORM(SELECT AVG(t)).UNWRAP_ONE()",
            "TIMESTAMP '2024-01-02 10:00:00'", "2024-01-02T10:00:00", DataTypeEnum::TIMESTAMP,
            "Average of TIMESTAMP values", std::nullopt, trino_skip)}});
  // Builds one BOOLEAN example from the array elements and the aggregate name. "TRUE, FALSE, TRUE"
  // with BOOL_AND becomes ZIP(ARRAY[TRUE, FALSE, TRUE] AS value).TRANSFORM(SELECT
  // BOOL_AND(value)).UNWRAP_ONE(). The expected result is passed twice, as the upper-case literal
  // and as the lower-case output.
  const auto bool_example = [](const char* values, const char* name, const char* orl,
                               const char* out, const char* note) {
    // The leading std::string makes the chain a string concatenation; a literal plus a const char*
    // would not compile.
    return aggregate_example(std::string("ZIP(ARRAY[") + values + "] AS value).TRANSFORM(SELECT " +
                                 name + "(value)).UNWRAP_ONE()",
                             orl, out, DataTypeEnum::BOOLEAN, note);
  };
  // The pair of examples differs in one element: a single FALSE among three values is enough to
  // turn the result from TRUE to FALSE.
  add_plain_pair(
      {"BOOL_AND",
       FunctionCategoryEnum::GROUP_BY_BOOLEAN,
       "Returns TRUE if all values in the group are true.",
       200,
       note_lines({"- Logical AND aggregation across all values in the group",
                   "- Returns FALSE if any value is FALSE", "- Returns TRUE if all values are TRUE",
                   "- NULL values are ignored in the calculation",
                   "- Returns TRUE for empty groups (vacuous truth)", kWhereNote, kGroupByNote}),
       {bool_example("TRUE, FALSE, TRUE", "BOOL_AND", "FALSE", "false", "AND of values"),
        bool_example("TRUE, TRUE, TRUE", "BOOL_AND", "TRUE", "true", "AND of values")}});
  // Mirror image of BOOL_AND: one TRUE decides the result, so the FALSE example needs a group
  // without any TRUE.
  add_plain_pair(
      {"BOOL_OR",
       FunctionCategoryEnum::GROUP_BY_BOOLEAN,
       "Returns TRUE if any value in the group is true.",
       300,
       note_lines({"- Logical OR aggregation across all values in the group",
                   "- Returns TRUE if any value is TRUE", "- Returns FALSE if all values are FALSE",
                   "- NULL values are ignored in the calculation",
                   "- Returns FALSE for empty groups", kWhereNote, kGroupByNote}),
       {bool_example("TRUE, FALSE, TRUE", "BOOL_OR", "TRUE", "true", "OR of values"),
        bool_example("FALSE, FALSE, FALSE", "BOOL_OR", "FALSE", "false", "OR of values")}});
  // The parameter list is written out because COUNT also takes is_distinct, and the entry brings
  // its own diagram. In the grouped example the value 20 occurs under both keys and counts once in
  // each: group 1 has {10, 20} and group 2 has {20, 30}, so both counts are 2.
  add_plain_pair(
      {"COUNT",
       FunctionCategoryEnum::GROUP_BY_COUNTING,
       "Returns the number of values in the group.",
       100,
       note_lines({"- Counts non-NULL values in the group",
                   "- NULL values are excluded from the count", "- Returns 0 for empty groups",
                   "- Use COUNT(DISTINCT expr) for the number of distinct non-NULL values",
                   "- Can be used with WHERE clause to filter before counting",
                   "- Can be used with GROUP BY clause for grouped counts",
                   "- Use COUNT(*) to count all rows including NULLs"}),
       {aggregate_example(
            "ZIP(ARRAY[1, 2, 3, 4, 5] AS value).TRANSFORM(SELECT COUNT(value)).UNWRAP_ONE()", "5",
            "5", DataTypeEnum::BIGINT, "Count of values"),
        aggregate_example("ZIP(ARRAY[1, NULL::BIGINT, 3, NULL::BIGINT, 5] AS value).TRANSFORM("
                          "SELECT COUNT(value)).UNWRAP_ONE()",
                          "3", "3", DataTypeEnum::BIGINT, "Count of values excluding NULLs"),
        aggregate_example("ZIP(ARRAY[1, 2, 2, 3] AS value).TRANSFORM(SELECT COUNT(DISTINCT "
                          "value)).UNWRAP_ONE()",
                          "3", "3", DataTypeEnum::BIGINT, "Distinct non-NULL values in one group"),
        aggregate_example("ZIP(ARRAY[1,1,2,2] AS g, ARRAY[10,20,20,30] AS value).TRANSFORM(SELECT "
                          "g, COUNT(DISTINCT value) GROUP BY g AS cnt ORDER BY g)",
                          "", "[{g: 1, cnt: 2}, {g: 2, cnt: 2}]", DataTypeEnum::ARRAYROW,
                          "COUNT(DISTINCT) with TRANSFORM GROUP BY (one result row per group "
                          "key)")},
       {"expr", "is_distinct", "group_by", "where"},
       aggregation_operator_text_diagram_count()});
  // The argument is a condition and not a column: value % 2 = 0 holds for 2 and 4 among 1 to 5,
  // hence 2.
  add_plain_pair(
      {"COUNT_IF",
       FunctionCategoryEnum::GROUP_BY_COUNTING,
       "Returns the number of values in the group that are true.",
       200,
       note_lines({"- Counts how many values evaluate to TRUE",
                   "- Equivalent to COUNT(CASE WHEN expr THEN 1 END)",
                   "- NULL and FALSE values are not counted", "- Returns 0 if no values are TRUE",
                   "- Can be used with WHERE clause to filter before counting",
                   "- Can be used with GROUP BY clause for grouped counts"}),
       {aggregate_example("ZIP(ARRAY[1,2,3,4,5] AS value).TRANSFORM(SELECT COUNT_IF(value % 2 = "
                          "0)).UNWRAP_ONE()",
                          "2", "2", DataTypeEnum::BIGINT, "Count of even values")}});
}

}  // namespace lumora::translator::functions
