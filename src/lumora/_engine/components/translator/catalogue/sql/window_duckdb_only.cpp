// The documentation and examples of the window aggregates that only DuckDB runs: PRODUCT,
// MEDIAN, QUANTILE_CONT, QUANTILE_DISC, BIT_AND, BIT_OR, BIT_XOR and STRING_AGG.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;

// Supplies the documentation entries for a group of window aggregates as plain data: each entry
// joins a function key with its category, display order, description, notes and two worked
// examples. Nothing here translates SQL; the single function assembles the list afresh whenever it
// is called. Every entry's notes begin with this shared text, and the quantile and bitwise entries
// append one more bullet to it. The text ends without a newline, so an appended bullet has to
// bring its own. Changing a bullet here changes the notes of all the entries at once.
const std::string kDuckOnlyWindowNotes =
    "- SQL translation is implemented only when the current SQL backend is DuckDB\n"
    "- Requires a well-defined window (ORDER BY, and optionally PARTITION BY and frame)\n"
    "- NULL values are ignored where the underlying window aggregate skips NULLs";

namespace {
// The leading newline starts a new bullet; without it the text would run on from the NULL bullet
// of the shared notes. Both quantile entries append it, and their examples follow its advice by
// casting v to DOUBLE and writing the probability as 0.5e0. The same data shows how the two
// differ: on row 2 the frame holds 30 and 10, so the continuous form interpolates to 20 while the
// discrete form picks the existing value 10. On row 4, with 5, 10, 20 and 30, they give 15 and 10.
const std::string kQuantileLine =
    "\n- Use a DOUBLE value expression (for example 10e0) so translation matches the DOUBLE "
    "quantile argument";
// Appended to the three bitwise entries, again with its own newline. Their examples add a column x
// of 3, 5, 6, 7 to aggregate, and use v only for filtering. The running results can be checked by
// hand: AND gives 3, then 3 & 5 = 1, then 1 & 6 = 0, and stays 0; OR reaches 7 on row 2 and stays
// there; XOR gives 3, 6, 0, 7. With the filter only x = 3 and x = 6 count, so from row 3 on the
// results are 2, 7 and 5.
const std::string kIntegerLine = "\n- Argument type must be an integer type";
}  // namespace

// Within an entry the first example is unfiltered and the second adds FILTER (WHERE v > 15). The
// filter drops rows from the aggregate, not from the output, so four results remain: PRODUCT gives
// 30, 30, 600, 600, repeating the earlier value where v is 10 or 5. The ids are distinct, so the
// default frame really stops at the current row; tied ids would be aggregated together and change
// the results. Each expected result is written twice, as an array expression and as bracketed
// text, so edit both together. Display orders rise in steps of ten, leaving room for insertions.
std::vector<WindowEntryDoc> duckdb_only_window_docs() {
  return {
      {"WF_PRODUCT",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       610,
       "Returns the product of values in the window frame.",
       kDuckOnlyWindowNotes,
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "PRODUCT(v) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY(30, 300, 6000, 30000)", "[30, 300, 6000, 30000]",
                       DataTypeEnum::ARRAYBIGINT, "Running product to the current row"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT PRODUCT(v) FILTER "
            "(WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY(30, 30, 600, 600)", "[30, 30, 600, 600]", DataTypeEnum::ARRAYBIGINT,
            "Running product counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_MEDIAN",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       620,
       "Returns the median of values in the window frame as DOUBLE.",
       kDuckOnlyWindowNotes,
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "MEDIAN(CAST(v AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[30.0E0, 20.0E0, 20.0E0, 15.0E0]", "[30.00, 20.00, 20.00, 15.00]",
                       DataTypeEnum::ARRAYDOUBLE, "Running median to the current row"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT MEDIAN(CAST(v AS "
            "DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[30.0E0, 30.0E0, 25.0E0, 25.0E0]", "[30.00, 30.00, 25.00, 25.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Running median counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_QUANTILE_CONT",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       630,
       "Returns the continuous quantile of the window at the given probability; result type is "
       "DOUBLE.",
       kDuckOnlyWindowNotes + kQuantileLine,
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
            "QUANTILE_CONT(CAST(v AS DOUBLE), 0.5e0) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[30.0E0, 20.0E0, 20.0E0, 15.0E0]", "[30.00, 20.00, 20.00, 15.00]",
            DataTypeEnum::ARRAYDOUBLE, "Running continuous 0.5 quantile"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "QUANTILE_CONT(CAST(v AS DOUBLE), 0.5e0) FILTER (WHERE v > 15) OVER (ORDER "
                       "BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[30.0E0, 30.0E0, 25.0E0, 25.0E0]", "[30.00, 30.00, 25.00, 25.00]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Continuous 0.5 quantile counting only rows where v > 15 (10 and 5 excluded "
                       "from the frame)")}},
      {"WF_QUANTILE_DISC",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       640,
       "Returns the discrete quantile of the window at the given probability; result type matches "
       "the value expression.",
       kDuckOnlyWindowNotes + kQuantileLine,
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
            "QUANTILE_DISC(CAST(v AS DOUBLE), 0.5e0) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[30.0E0, 10.0E0, 20.0E0, 10.0E0]", "[30.00, 10.00, 20.00, 10.00]",
            DataTypeEnum::ARRAYDOUBLE, "Running discrete 0.5 quantile"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "QUANTILE_DISC(CAST(v AS DOUBLE), 0.5e0) FILTER (WHERE v > 15) OVER (ORDER "
                       "BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[30.0E0, 30.0E0, 20.0E0, 20.0E0]", "[30.00, 30.00, 20.00, 20.00]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Discrete 0.5 quantile counting only rows where v > 15 (10 and 5 excluded "
                       "from the frame)")}},
      {"WF_BIT_AND",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       650,
       "Returns the bitwise AND of integer values in the window frame.",
       kDuckOnlyWindowNotes + kIntegerLine,
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
                       "x).TRANSFORM(SELECT BIT_AND(x) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY(3, 1, 0, 0)", "[3, 1, 0, 0]", DataTypeEnum::ARRAYBIGINT,
                       "Running bitwise AND"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
            "x).TRANSFORM(SELECT BIT_AND(x) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY(3, 3, 2, 2)", "[3, 3, 2, 2]", DataTypeEnum::ARRAYBIGINT,
            "Running bitwise AND counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)")}},
      {"WF_BIT_OR",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       660,
       "Returns the bitwise OR of integer values in the window frame.",
       kDuckOnlyWindowNotes + kIntegerLine,
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
                       "x).TRANSFORM(SELECT BIT_OR(x) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY(3, 7, 7, 7)", "[3, 7, 7, 7]", DataTypeEnum::ARRAYBIGINT,
                       "Running bitwise OR"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
            "x).TRANSFORM(SELECT BIT_OR(x) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY(3, 3, 7, 7)", "[3, 3, 7, 7]", DataTypeEnum::ARRAYBIGINT,
            "Running bitwise OR counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)")}},
      {"WF_BIT_XOR",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMERIC,
       670,
       "Returns the bitwise XOR of integer values in the window frame.",
       kDuckOnlyWindowNotes + kIntegerLine,
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
                       "x).TRANSFORM(SELECT BIT_XOR(x) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY(3, 6, 0, 7)", "[3, 6, 0, 7]", DataTypeEnum::ARRAYBIGINT,
                       "Running bitwise XOR"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3, 5, 6, 7] AS "
            "x).TRANSFORM(SELECT BIT_XOR(x) FILTER (WHERE v > 15) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY(3, 3, 5, 5)", "[3, 3, 5, 5]", DataTypeEnum::ARRAYBIGINT,
            "Running bitwise XOR counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)")}},
      {"WF_STRING_AGG",
       FunctionCategoryEnum::WINDOW_FUNCTION_COLLECTION,
       680,
       "Concatenates string values in the window frame in order up to the current row, separated "
       "by the delimiter.",
       kDuckOnlyWindowNotes,
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['a', 'b', 'c', 'd'] AS "
            "s).TRANSFORM(SELECT STRING_AGG(s, '|') OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY('a', 'a|b', 'a|b|c', 'a|b|c|d')", "[a, a|b, a|b|c, a|b|c|d]",
            DataTypeEnum::ARRAYVARCHAR,
            "Running string concatenation with a delimiter that avoids commas inside elements"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY['a', 'b', 'c', "
                       "'d'] AS s).TRANSFORM(SELECT STRING_AGG(s, '|') FILTER (WHERE v > 15) OVER "
                       "(ORDER BY id ASC)).UNWRAP()",
                       "ARRAY('a', 'a', 'a|c', 'a|c')", "[a, a, a|c, a|c]",
                       DataTypeEnum::ARRAYVARCHAR,
                       "Running concatenation counting only rows where v > 15 (10 and 5 excluded "
                       "from the frame)")}},
  };
}

}  // namespace lumora::translator::functions
