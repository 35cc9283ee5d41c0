// The documentation and examples of the aggregates evaluated over a window: SUM, AVG, MIN,
// MAX, COUNT, ANY_VALUE, APPROX_DISTINCT, ARRAY_AGG, BOOL_AND, BOOL_OR, COUNT_IF, MIN_BY and
// MAX_BY.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;

// Builds the whole list anew on each call and returns it by value; it takes no build context, so
// nothing here depends on the dialect. An entry holds its WF_ name, category, a number, a summary,
// notes and examples, in that order. The number counts within the category: it restarts at 100 for
// numeric, counting, collection and boolean entries, and no two entries of one category here share
// it, so a new entry needs one its category has not used. An example states its expected result
// twice, as a SQL array and as plain text, and both must change together.
std::vector<WindowEntryDoc> aggregate_window_docs() {
  // The examples share four rows whose ids are distinct, so the default frame grows by one row at
  // a time; equal ids would be peers and enter together. With v = 30, 10, 20, 5, SUM gives 30, 40,
  // 60, 65. FILTER (WHERE v > 15) keeps ids 1 and 3 but still yields four results: 30, 30, 50, 50.
  // As id 1 passes, no frame under that filter is empty. MAX_BY(label, k, 2) ranks by k, not by
  // label: at id 3 the keys 3, 1, 2 belong to c, a, b, so the result is [c, b]. The num_values
  // label must stay ahead of the examples it heads.
  return {
      {"WF_SUM",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       100,
       "Returns the sum of values in the window frame.",
       note_lines({"- Calculates sum over a window of rows",
                   "- Useful for running totals and cumulative sums",
                   "- Returns same type as input expression",
                   "- NULL values are ignored in the calculation"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT SUM(v) OVER (ORDER "
            "BY id ASC)).UNWRAP()",
            "ARRAY(30, 40, 60, 65)", "[30, 40, 60, 65]", DataTypeEnum::ARRAYBIGINT,
            "Running sum (default frame to current row; v permuted so totals differ from v)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT SUM(v) FILTER "
            "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY(30, 30, 50, 50)", "[30, 30, 50, 50]", DataTypeEnum::ARRAYBIGINT,
            "Running sum counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_AVG",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       200,
       "Returns the average of values in the window frame.",
       note_lines({"- Calculates average over a window of rows",
                   "- Useful for moving averages and rolling means",
                   "- NULL values are ignored in the calculation"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT AVG(v) "
                       "OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[30.0E0, 20.0E0, 20.0E0, 16.25E0]", "[30.00, 20.00, 20.00, 16.25]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Running average (v permuted so means differ from v)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT AVG(v) FILTER "
            "(WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[30.0E0, 30.0E0, 25.0E0, 25.0E0]", "[30.00, 30.00, 25.00, 25.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Running average counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_MIN",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       300,
       "Returns the minimum value in the window frame.",
       note_lines({"- Default frame is RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW",
                   "- NULL values are ignored in the calculation"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MIN(v) "
                       "OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[30, 10, 10, 5]", "[30, 10, 10, 5]", DataTypeEnum::ARRAYBIGINT,
                       "Running minimum (v permuted so the series is not constant)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MIN(v) FILTER "
            "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[30, 30, 20, 20]", "[30, 30, 20, 20]", DataTypeEnum::ARRAYBIGINT,
            "Running minimum counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_MAX",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       400,
       "Returns the maximum value in the window frame.",
       note_lines({"- Finds maximum value over a window of rows",
                   "- Useful for running maximums and comparisons",
                   "- Returns same type as input expression",
                   "- NULL values are ignored in the calculation"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MAX(v) "
                       "OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DataTypeEnum::ARRAYBIGINT,
                       "Running maximum (v permuted so output is not the same array as v)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MAX(v) FILTER "
            "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DataTypeEnum::ARRAYBIGINT,
            "Running maximum counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_COUNT",
       FunctionCategoryEnum::WINDOW_FUNCTION_COUNTING,
       100,
       "Returns the count of rows in the window frame.",
       note_lines({"- Counts rows over a window",
                   "- NULL values in the expression are excluded from the count",
                   "- Use COUNT(DISTINCT expr) for a running count of distinct non-NULL values",
                   "- Always returns BIGINT type",
                   "- Useful for running counts and row numbering within windows"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "COUNT(v) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[1, 2, 3, 4]", "[1, 2, 3, 4]", DataTypeEnum::ARRAYBIGINT,
                       "Cumulative non-null row count (1, then 2, …), not id"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT(v) FILTER "
            "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DataTypeEnum::ARRAYBIGINT,
            "Cumulative count counting only rows where v > 15 (10 and 5 excluded from the frame)"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "COUNT(DISTINCT v) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[1, 2, 3, 4]", "[1, 2, 3, 4]", DataTypeEnum::ARRAYBIGINT,
                       "Per-row exact distinct counts (BIGINTs), not the values in v"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT COUNT(DISTINCT v) "
            "FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DataTypeEnum::ARRAYBIGINT,
            "Distinct count counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_ANY_VALUE",
       FunctionCategoryEnum::WINDOW_FUNCTION_COLLECTION,
       100,
       "Returns an arbitrary non-null value from the window frame, if one exists.",
       note_lines({"- Returns any non-null value from the window frame",
                   "- Useful when you need a representative value but don't care which one",
                   "- Returns same type as input expression",
                   "- Non-deterministic: result may vary between executions"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "ANY_VALUE(v) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DataTypeEnum::ARRAYBIGINT,
                       "Any non-null value in the frame (here, first in id order; v permuted so "
                       "output is not v)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ANY_VALUE(v) "
            "FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[30, 30, 30, 30]", "[30, 30, 30, 30]", DataTypeEnum::ARRAYBIGINT,
            "Any value counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_APPROX_DISTINCT",
       FunctionCategoryEnum::WINDOW_FUNCTION_COUNTING,
       400,
       "Returns the approximate number of distinct values in the window frame.",
       note_lines({"- Returns approximate count of distinct values using HyperLogLog algorithm",
                   "- Much faster than exact COUNT(DISTINCT) for large datasets",
                   "- Typical error rate around 2.3%", "- Always returns BIGINT type"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "APPROX_DISTINCT(v) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[1, 2, 3, 4]", "[1, 2, 3, 4]", DataTypeEnum::ARRAYBIGINT,
                       "Per-row approximate distinct counts (BIGINTs), not the values in v"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "APPROX_DISTINCT(v) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DataTypeEnum::ARRAYBIGINT,
                       "Approximate distinct count counting only rows where v > 15 (10 and 5 "
                       "excluded from the frame)")}},
      {"WF_ARRAY_AGG",
       FunctionCategoryEnum::WINDOW_FUNCTION_COLLECTION,
       200,
       "Returns an array of all values in the window frame.",
       note_lines({"- Collects all values from the window frame into an array",
                   "- Optional DISTINCT collects unique values per frame position",
                   "- ORDER BY determines the order of elements in the array",
                   "- NULL values are included in the array",
                   "- Returns ARRAY type with element type matching input"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ARRAY_AGG(v) OVER "
            "(ORDER BY id ASC)).UNWRAP()",
            "ARRAY[ARRAY[30], ARRAY[30, 10], ARRAY[30, 10, 20], ARRAY[30, 10, 20, 5]]",
            "[[30], [30, 10], [30, 10, 20], [30, 10, 20, 5]]", DataTypeEnum::ARRAYARRAYGENERIC,
            "Growing list of values in the frame (v permuted so inner arrays are not sorted)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ARRAY_AGG(v) "
            "FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[ARRAY[30], ARRAY[30], ARRAY[30, 20], ARRAY[30, 20]]",
            "[[30], [30], [30, 20], [30, 20]]", DataTypeEnum::ARRAYARRAYGENERIC,
            "Growing list counting only rows where v > 15 (10 and 5 excluded from the frame)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ARRAY_AGG(DISTINCT "
            "v) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[ARRAY[30], ARRAY[30, 10], ARRAY[30, 10, 20], ARRAY[30, 10, 20, 5]]",
            "[[30], [30, 10], [30, 10, 20], [30, 10, 20, 5]]", DataTypeEnum::ARRAYARRAYGENERIC,
            "Growing distinct values in the frame (pairs with COUNT(DISTINCT … OVER …))", true,
            {"exclude-sqlg-incompatibility-serving: SERVING / DataFusion SQLG campaign "
             "incompatibility"}),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT ARRAY_AGG(DISTINCT "
            "v) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[ARRAY[30], ARRAY[30], ARRAY[30, 20], ARRAY[30, 20]]",
            "[[30], [30], [30, 20], [30, 20]]", DataTypeEnum::ARRAYARRAYGENERIC,
            "Growing distinct values counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)",
            true,
            {"exclude-sqlg-incompatibility-serving: SERVING / DataFusion SQLG campaign "
             "incompatibility"})}},
      {"WF_BOOL_AND",
       FunctionCategoryEnum::WINDOW_FUNCTION_BOOLEAN,
       100,
       "Returns TRUE if all boolean values in the window frame are true.",
       note_lines({"- Logical AND over all boolean values in the window",
                   "- Returns FALSE if any value is false", "- NULL values are ignored",
                   "- Returns BOOLEAN type"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
            "b).TRANSFORM(SELECT BOOL_AND(b) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[true, false, false, false]", "[true, false, false, false]",
            DataTypeEnum::ARRAYBOOLEAN, "Running logical AND"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
            "b).TRANSFORM(SELECT BOOL_AND(b) FILTER (WHERE v > 15) OVER (ORDER BY id "
            "ASC)).UNWRAP()",
            "ARRAY[true, true, true, true]", "[true, true, true, true]", DataTypeEnum::ARRAYBOOLEAN,
            "Running AND counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_BOOL_OR",
       FunctionCategoryEnum::WINDOW_FUNCTION_BOOLEAN,
       200,
       "Returns TRUE if any boolean value in the window frame is true.",
       note_lines({"- Logical OR over all boolean values in the window",
                   "- Returns TRUE if any value is true", "- NULL values are ignored",
                   "- Returns BOOLEAN type"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
            "b).TRANSFORM(SELECT BOOL_OR(b) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[true, true, true, true]", "[true, true, true, true]", DataTypeEnum::ARRAYBOOLEAN,
            "Running logical OR"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[true,false,true,false] AS "
            "b).TRANSFORM(SELECT BOOL_OR(b) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[true, true, true, true]", "[true, true, true, true]", DataTypeEnum::ARRAYBOOLEAN,
            "Running OR counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_COUNT_IF",
       FunctionCategoryEnum::WINDOW_FUNCTION_COUNTING,
       200,
       "Returns the count of rows where the condition is true in the window frame.",
       note_lines({"- Counts rows where the boolean expression evaluates to true",
                   "- NULL values are treated as false", "- Always returns BIGINT type",
                   "- Equivalent to COUNT(*) FILTER (WHERE condition) in standard SQL"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "COUNT_IF(v > 10) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DataTypeEnum::ARRAYBIGINT,
                       "Rows with v > 10 so far (1, then 1, …), not id"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "COUNT_IF(v > 10) FILTER (WHERE id > 2) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[NULL::BIGINT, NULL::BIGINT, 1, 1]", "[null, null, 1, 1]",
                       DataTypeEnum::ARRAYBIGINT,
                       "COUNT_IF with FILTER (WHERE id > 2): only id 3–4 enter the frame; still "
                       "requires v > 10")}},
      {"WF_MIN_BY",
       FunctionCategoryEnum::WINDOW_FUNCTION_COLLECTION,
       300,
       "Returns the value of the first expression corresponding to the minimum value of the second "
       "expression in the window frame.",
       note_lines({"- Returns value_expression for the row with minimum key_expression",
                   "- Useful for finding associated values with minimum keys",
                   "- Returns same type as first expression", "- NULL values in key are ignored",
                   "- With num_values parameter, returns an array of the bottom N associated "
                   "values in the frame",
                   "- When num_values is set, ties at a rank boundary are not all included (DuckDB "
                   "MAX_BY/MIN_BY limitation)"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] "
                       "AS label, ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MIN_BY(label, k) OVER "
                       "(ORDER BY id ASC)).UNWRAP()",
                       "ARRAY['c', 'a', 'a', 'a']", "[c, a, a, a]", DataTypeEnum::ARRAYVARCHAR,
                       "Label at minimum key seen so far"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] "
                       "AS label, ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MIN_BY(label, k) FILTER "
                       "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY['c', 'c', 'b', 'b']", "[c, c, b, b]", DataTypeEnum::ARRAYVARCHAR,
                       "MIN_BY counting only rows where v > 15 (10 and 5 excluded from the frame)"),
        datamodel::examples_label("num_values"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] "
                       "AS label, ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MIN_BY(label, k, 2) OVER "
                       "(ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[ARRAY['c'], ARRAY['a', 'c'], ARRAY['a', 'b'], ARRAY['a', 'b']]",
                       "[[c], [a, c], [a, b], [a, b]]", DataTypeEnum::ARRAYARRAYGENERIC,
                       "Two smallest labels in the running frame (per row)", false)}},
      {"WF_MAX_BY",
       FunctionCategoryEnum::WINDOW_FUNCTION_COLLECTION,
       400,
       "Returns the value of the first expression corresponding to the maximum value of the second "
       "expression in the window frame.",
       note_lines({"- Returns value_expression for the row with maximum key_expression",
                   "- Useful for finding associated values with maximum keys",
                   "- Returns same type as first expression", "- NULL values in key are ignored",
                   "- With num_values parameter, returns an array of the top N associated values "
                   "in the frame",
                   "- When num_values is set, ties at a rank boundary are not all included (DuckDB "
                   "MAX_BY/MIN_BY limitation)"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] "
                       "AS label, ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MAX_BY(label, k) OVER "
                       "(ORDER BY id ASC)).UNWRAP()",
                       "ARRAY['c', 'c', 'c', 'd']", "[c, c, c, d]", DataTypeEnum::ARRAYVARCHAR,
                       "Label at maximum key seen so far"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] "
                       "AS label, ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MAX_BY(label, k) FILTER "
                       "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY['c', 'c', 'c', 'c']", "[c, c, c, c]", DataTypeEnum::ARRAYVARCHAR,
                       "MAX_BY counting only rows where v > 15 (10 and 5 excluded from the frame)"),
        datamodel::examples_label("num_values"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['c','a','b','d'] "
                       "AS label, ARRAY[3,1,2,4] AS k).TRANSFORM(SELECT MAX_BY(label, k, 2) OVER "
                       "(ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[ARRAY['c'], ARRAY['c', 'a'], ARRAY['c', 'b'], ARRAY['d', 'c']]",
                       "[[c], [c, a], [c, b], [d, c]]", DataTypeEnum::ARRAYARRAYGENERIC,
                       "Two largest labels in the running frame (per row)", false)}},
  };
}

}  // namespace lumora::translator::functions
