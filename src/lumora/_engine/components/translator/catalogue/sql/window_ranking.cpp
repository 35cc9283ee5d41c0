// The documentation and examples of the ranking window functions: ROW_NUMBER, RANK,
// DENSE_RANK, NTILE, PERCENT_RANK and CUME_DIST.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;

// Builds the catalogue entries for the functions that number or rank rows, as a new vector on
// every call. Entries are filled by position and pair a plain example with one restricted by
// WITHIN. Catalogue names can differ from the SQL inside the examples: WF_RANK_DENSE is shown
// through DENSE_RANK(), the spelling that window_pure_nullary_kind recognises. Position and bucket
// functions give BIGINT arrays, while PERCENT_RANK and CUME_DIST give DOUBLE arrays and round to
// two places so that fractions such as 1/3 have a short, stable expected value of 0.33.
std::vector<WindowEntryDoc> ranking_window_docs() {
  // The WITHIN examples drop id 2, leaving s = 20, 20, 40 on ids 1, 3 and 4. RANK gives 1, 1, 3
  // and DENSE_RANK 1, 1, 2. PERCENT_RANK gives (1-1)/2 = 0 twice, then (3-1)/2 = 1; CUME_DIST
  // gives 2/3 = 0.67 twice, then 3/3 = 1. ROW_NUMBER and NTILE also sort by id, since the tie at
  // 20 would otherwise leave the order of ids 1 and 3 open and the expected result unstable.
  // NTILE(2) puts three rows into buckets of two and one, hence 1, 1, 2. The rank examples omit id
  // because it would break the tie they show.
  return {
      {"WF_ROW_NUMBER",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMBERING,
       100,
       "Returns a unique sequential number for each row within its partition, starting at 1.",
       note_lines({"- Assigns a unique sequential number to each row within a partition",
                   "- Numbers start at 1 for the first row in each partition",
                   "- Unlike RANK, ROW_NUMBER always assigns unique numbers (no ties)",
                   "- ORDER BY determines the sequence of row numbers",
                   "- PARTITION BY creates independent numbering groups",
                   "- Useful for pagination, deduplication, and selecting top N rows per group",
                   "- Always returns consecutive numbers without gaps"}),
       {window_example("ZIP(ARRAY[100, 200, 300] AS id, ARRAY['a', 'b', 'c'] AS "
                       "v).TRANSFORM(SELECT ROW_NUMBER() OVER (ORDER BY id ASC)).UNWRAP()",
                       "ARRAY[1, 2, 3]", "[1, 2, 3]", DataTypeEnum::ARRAYBIGINT,
                       "1-based position in ORDER BY order, not id (100, 200, 300) and not v"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, "
                       "ARRAY[TRUE,FALSE,TRUE,TRUE] AS keep).TRANSFORM(SELECT ROW_NUMBER() WITHIN "
                       "(WHERE keep) OVER (ORDER BY s ASC, id ASC)).UNWRAP()",
                       "ARRAY[1, NULL::BIGINT, 2, 3]", "[1, null, 2, 3]", DataTypeEnum::ARRAYBIGINT,
                       "Row numbers only matching rows; rows outside WITHIN return NULL")}},
      {"WF_RANK",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMBERING,
       200,
       "Returns the rank of the current row within its partition, with gaps. Rows with equal "
       "values for the ranking criteria receive the same rank.",
       note_lines({"- Assigns a rank to each row within a partition",
                   "- Rows with equal ORDER BY values receive the same rank",
                   "- Leaves gaps in ranking after ties (e.g., 1, 2, 2, 4)",
                   "- Requires ORDER BY clause to determine ranking order",
                   "- PARTITION BY creates independent ranking groups",
                   "- First row in each partition has rank 1",
                   "- Use WF_RANK_DENSE for ranking without gaps",
                   "- Useful for top-N queries and percentile calculations"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[100,100,200,200] AS s).TRANSFORM(SELECT "
                       "RANK() OVER (ORDER BY s ASC)).UNWRAP()",
                       "ARRAY[1, 1, 3, 3]", "[1, 1, 3, 3]", DataTypeEnum::ARRAYBIGINT,
                       "Ranks with gaps after ties"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
            "keep).TRANSFORM(SELECT RANK() WITHIN (WHERE keep) OVER (ORDER BY s ASC)).UNWRAP()",
            "ARRAY[1, NULL::BIGINT, 1, 3]", "[1, null, 1, 3]", DataTypeEnum::ARRAYBIGINT,
            "Ranks only matching rows; rows outside WITHIN return NULL")}},
      {"WF_RANK_DENSE",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMBERING,
       300,
       "Returns the rank of the current row within its partition, without gaps. Similar to RANK "
       "but consecutive ranks have no gaps.",
       note_lines({"- Assigns a rank to each row within a partition",
                   "- Rows with equal ORDER BY values receive the same rank",
                   "- No gaps in ranking after ties (e.g., 1, 2, 2, 3)",
                   "- Requires ORDER BY clause to determine ranking order",
                   "- PARTITION BY creates independent ranking groups",
                   "- First row in each partition has rank 1",
                   "- Use WF_RANK for ranking with gaps after ties",
                   "- Useful when you need consecutive rank values"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[100,100,200,200] AS s).TRANSFORM(SELECT "
                       "DENSE_RANK() OVER (ORDER BY s ASC)).UNWRAP()",
                       "ARRAY[1, 1, 2, 2]", "[1, 1, 2, 2]", DataTypeEnum::ARRAYBIGINT,
                       "Dense ranks without gaps after ties"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, "
                       "ARRAY[TRUE,FALSE,TRUE,TRUE] AS keep).TRANSFORM(SELECT DENSE_RANK() WITHIN "
                       "(WHERE keep) OVER (ORDER BY s ASC)).UNWRAP()",
                       "ARRAY[1, NULL::BIGINT, 1, 2]", "[1, null, 1, 2]", DataTypeEnum::ARRAYBIGINT,
                       "Dense ranks only matching rows; rows outside WITHIN return NULL")}},
      {"WF_NTILE",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMBERING,
       400,
       "Returns the bucket number (1 to n) for each row in a partition, where n is the number of "
       "buckets.",
       note_lines({"- Divides partition rows into n buckets numbered 1 to n",
                   "- Requires ORDER BY to determine row ordering",
                   "- PARTITION BY creates independent bucket groups",
                   "- Distributes rows as evenly as possible across buckets",
                   "- If rows don't divide evenly, earlier buckets get one extra row",
                   "- Useful for percentile calculations and data sampling",
                   "- Example: NTILE(4) creates quartiles, NTILE(100) creates percentiles",
                   "- Always returns BIGINT type"}),
       {window_example("ZIP(ARRAY[100, 110, 120] AS sort_key, ARRAY[10, 20, 30] AS "
                       "v).TRANSFORM(SELECT NTILE(2) OVER (ORDER BY sort_key ASC)).UNWRAP()",
                       "ARRAY[1, 1, 2]", "[1, 1, 2]", DataTypeEnum::ARRAYBIGINT,
                       "NTILE bucket labels (1..n), not sort_key (100, 110, 120)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
            "keep).TRANSFORM(SELECT NTILE(2) WITHIN (WHERE keep) OVER (ORDER BY s ASC, id "
            "ASC)).UNWRAP()",
            "ARRAY[1, NULL::BIGINT, 1, 2]", "[1, null, 1, 2]", DataTypeEnum::ARRAYBIGINT,
            "Buckets are assigned over matching rows only; rows outside WITHIN return NULL")}},
      {"WF_PERCENT_RANK",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMBERING,
       500,
       "Returns the relative rank of the current row: (rank - 1) / (total rows - 1).",
       note_lines({"- Returns a value between 0 and 1 inclusive",
                   "- First row in each partition always has PERCENT_RANK of 0",
                   "- Requires ORDER BY clause to determine ranking order",
                   "- PARTITION BY creates independent ranking groups"}),
       {window_example("ZIP(ARRAY[1,2,3] AS id, ARRAY[10,20,30] AS v).TRANSFORM(SELECT "
                       "PERCENT_RANK() OVER (ORDER BY v ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[0.0E0, 0.5E0, 1.0E0]", "[0.00, 0.50, 1.00]",
                       DataTypeEnum::ARRAYDOUBLE, "Relative rank in [0, 1]"),
        window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, "
                       "ARRAY[TRUE,FALSE,TRUE,TRUE] AS keep).TRANSFORM(SELECT PERCENT_RANK() "
                       "WITHIN (WHERE keep) OVER (ORDER BY s ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[0.0E0, NULL::DOUBLE, 0.0E0, 1.0E0]", "[0.00, null, 0.00, 1.00]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Relative ranks over matching rows only; rows outside WITHIN return NULL")}},
      {"WF_CUME_DIST",
       FunctionCategoryEnum::WINDOW_FUNCTION_NUMBERING,
       600,
       "Returns the cumulative distribution: (number of rows <= current row) / (total rows).",
       note_lines({"- Returns a value between 0 (exclusive) and 1 (inclusive)",
                   "- Requires ORDER BY clause to determine row ordering",
                   "- PARTITION BY creates independent distribution groups"}),
       {window_example("ZIP(ARRAY[1,2,3] AS id, ARRAY[10,20,30] AS v).TRANSFORM(SELECT CUME_DIST() "
                       "OVER (ORDER BY v ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[0.33E0, 0.67E0, 1.0E0]", "[0.33, 0.67, 1.00]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Cumulative fraction of rows at or before current value"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[20,10,20,40] AS s, ARRAY[TRUE,FALSE,TRUE,TRUE] AS "
            "keep).TRANSFORM(SELECT CUME_DIST() WITHIN (WHERE keep) OVER (ORDER BY s "
            "ASC).ROUND(2)).UNWRAP()",
            "ARRAY[0.67E0, NULL::DOUBLE, 0.67E0, 1.0E0]", "[0.67, null, 0.67, 1.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Cumulative distribution over matching rows only; rows outside WITHIN return NULL")}},
  };
}

}  // namespace lumora::translator::functions
