// The documentation and examples of the navigation window functions: LEAD, LAG,
// FIRST_VALUE, LAST_VALUE and NTH_VALUE.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;

// Builds the catalogue entries for the window functions that read a value from another row, as a
// new vector on every call. An entry joins a WF_ name, a category, a number, a summary, notes put
// together by note_lines and two results of window_example. The fields are filled by position, so
// their order must follow the declaration of WindowEntryDoc. The first example of an entry shows
// the plain call and the second restricts it with WITHIN. An example states its result twice, as a
// typed SQL array and as display text, and the two must change together.
std::vector<WindowEntryDoc> navigation_window_docs() {
  // In the WITHIN examples keep drops id 2, leaving v = 10, 30, 40 on ids 1, 3 and 4. LEAD
  // therefore gives 30 on id 1, skipping the dropped 20, then 40 on id 3 and NULL on id 4, which
  // has no follower; id 2 is NULL because it is itself outside the filter. LAG mirrors this with
  // 10 on id 3 and 30 on id 4. NTH_VALUE spells out a full frame because the default frame ends at
  // the current row: on id 1 it would hold one row, and a second value would not exist yet.
  return {
      {"WF_LEAD",
       FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET,
       100,
       "Returns the value from the row that leads (follows) the current row by a specified offset "
       "within the result set partition.",
       note_lines(
           {"- Accesses data from a subsequent row in the same result set",
            "- First expression is the value to return",
            "- Second expression (optional) is the offset (number of rows forward, default 1)",
            "- Third expression (optional) is the default value if offset exceeds partition bounds",
            "- Requires ORDER BY inside OVER so the next row is well-defined",
            "- Useful for comparing current row with future rows"}),
       {window_example(
            "ZIP(ARRAY[1,2,3] AS id, ARRAY[30,10,20] AS v).TRANSFORM(SELECT LEAD(v, 1) OVER (ORDER "
            "BY id ASC)).UNWRAP()",
            "ARRAY[10, 20, NULL::BIGINT]", "[10, 20, null]", DataTypeEnum::ARRAYBIGINT,
            "Next row value along id order (v permuted so the result is not a sorted copy of v)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
            "keep).TRANSFORM(SELECT LEAD(v) WITHIN (WHERE keep) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[30, NULL::BIGINT, 40, NULL::BIGINT]", "[30, null, 40, null]",
            DataTypeEnum::ARRAYBIGINT,
            "Next matching row value; rows outside WITHIN return NULL")}},
      {"WF_LAG",
       FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET,
       200,
       "Returns the value from the row that lags (precedes) the current row by a specified offset "
       "within the result set partition.",
       note_lines(
           {"- Accesses data from a previous row in the same result set",
            "- First expression is the value to return",
            "- Second expression (optional) is the offset (number of rows backward, default 1)",
            "- Third expression (optional) is the default value if offset exceeds partition bounds",
            "- Requires ORDER BY inside OVER so the previous row is well-defined",
            "- Useful for comparing current row with previous rows or calculating deltas"}),
       {window_example("ZIP(ARRAY[1,2,3] AS id, ARRAY[30,10,20] AS v).TRANSFORM(SELECT LAG(v, 1) "
                       "OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[NULL::BIGINT, 30, 10]", "[null, 30, 10]", DataTypeEnum::ARRAYBIGINT,
                       "Previous row value along id order (v permuted so the result is not a "
                       "sorted copy of v)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
            "keep).TRANSFORM(SELECT LAG(v) WITHIN (WHERE keep) OVER (ORDER BY id ASC)).UNWRAP()",
            "ARRAY[NULL::BIGINT, NULL::BIGINT, 10, 30]", "[null, null, 10, 30]",
            DataTypeEnum::ARRAYBIGINT,
            "Previous matching row value; rows outside WITHIN return NULL")}},
      {"WF_FIRST_VALUE",
       FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET,
       300,
       "Returns the first value in the window frame.",
       note_lines({"- Returns the value from the first row of the window frame (ORDER BY inside "
                   "OVER defines which physical row is first)",
                   "- With the default frame, first is among rows from the partition start through "
                   "the current row",
                   "- Returns same type as input expression",
                   "- Useful for comparing the current row with the earliest row in frame order",
                   "- NULL values are preserved"}),
       {window_example("ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, 10, 20] AS v).TRANSFORM(SELECT "
                       "FIRST_VALUE(v) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[30, 30, 30]", "[30, 30, 30]", DataTypeEnum::ARRAYBIGINT,
                       "First row in the default frame stays id=1’s v (30); order follows id, not "
                       "the literal order in ARRAY[30, 10, 20]"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, "
                       "ARRAY[TRUE,FALSE,TRUE,TRUE] AS keep).TRANSFORM(SELECT FIRST_VALUE(v) "
                       "WITHIN (WHERE keep) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[10, NULL::BIGINT, 10, 10]", "[10, null, 10, 10]",
                       DataTypeEnum::ARRAYBIGINT,
                       "First matching row value; rows outside WITHIN return NULL")}},
      {"WF_LAST_VALUE",
       FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET,
       400,
       "Returns the last value in the window frame.",
       note_lines({"- Returns the value from the last row of the window frame as defined by ORDER "
                   "BY and the frame",
                   "- With the default frame ending at the current row, LAST_VALUE is usually the "
                   "current row’s value, not the last row of the whole partition",
                   "- Use `ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING` (or another "
                   "explicit frame) when you need the partition’s true last value",
                   "- Returns same type as input expression", "- NULL values are preserved"}),
       {window_example("ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, 10, 20] AS v).TRANSFORM(SELECT "
                       "LAST_VALUE(v) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[30, 10, 20]", "[30, 10, 20]", DataTypeEnum::ARRAYBIGINT,
                       "Default frame ends at current row, so LAST_VALUE is current-row v (V is "
                       "permuted so this is not ascending order)"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, "
                       "ARRAY[TRUE,FALSE,TRUE,TRUE] AS keep).TRANSFORM(SELECT LAST_VALUE(v) WITHIN "
                       "(WHERE keep) OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[10, NULL::BIGINT, 30, 40]", "[10, null, 30, 40]",
                       DataTypeEnum::ARRAYBIGINT,
                       "Last matching row in the default frame; rows outside WITHIN return NULL")}},
      {"WF_NTH_VALUE",
       FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET,
       500,
       "Returns the value at the nth row of the window frame.",
       note_lines(
           {"- Returns the value of the expression at the nth row of the window frame",
            "- n is 1-based (1 = first row, 2 = second row, etc.)",
            "- Returns NULL if the nth row does not exist in the frame",
            "- Requires a window frame specification for predictable results",
            "- Use ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING to consider all rows"}),
       {window_example(
            "ZIP(ARRAY[1,2,3] AS id, ARRAY[30,10,20] AS v).TRANSFORM(SELECT NTH_VALUE(v, 2) OVER "
            "(ORDER BY id ASC ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)).UNWRAP()",
            "ARRAY[10, 10, 10]", "[10, 10, 10]", DataTypeEnum::ARRAYBIGINT,
            "Second row by id order (v=10 on id=2) with a full partition frame"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[10,20,30,40] AS v, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
            "keep).TRANSFORM(SELECT NTH_VALUE(v, 2) WITHIN (WHERE keep) OVER (ORDER BY id ASC ROWS "
            "BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)).UNWRAP()",
            "ARRAY[30, NULL::BIGINT, 30, 30]", "[30, null, 30, 30]", DataTypeEnum::ARRAYBIGINT,
            "Second matching row by id order with a full partition frame; rows outside WITHIN "
            "return NULL")}},
  };
}

}  // namespace lumora::translator::functions
