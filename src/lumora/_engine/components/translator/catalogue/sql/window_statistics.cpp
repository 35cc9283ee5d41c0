// The documentation and examples of the statistical window functions: the standard
// deviations and variances, CORR, the covariances and the three regressions.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;

// Builds the catalogue entries for the spread, correlation and regression functions, as a new
// vector on every call. The ten names also stand in the window aggregate table, and the
// two-argument ones appear without prefix in the statistic or regression table, so a renamed entry
// must be changed there too. The second example of an entry uses FILTER, not the WITHIN of the
// navigation and ranking entries. FILTER removes rows from the calculation but still gives the
// current row a result: id 2 has v = 10, fails v > 15, and yet shows a population deviation of 0
// taken from id 1.
std::vector<WindowEntryDoc> statistics_window_docs() {
  // The frame grows row by row. At id 2, v = 30, 10 has mean 20 and squared deviations summing to
  // 200: population variance 200/2 = 100, sample variance 200/1 = 200. With v > 15, id 3 sees 30,
  // 20, so 50/2 = 25 and 50/1 = 50, and id 4 repeats them because its 5 is excluded. A single
  // value gives 0 for the population forms and NULL for the sample forms, whose divisor N-1 is
  // zero. Regressions take the dependent value first: y = 2, 6 on v = 30, 20 has slope 4/-10 =
  // -0.40, and swapping the arguments would change it.
  return {
      {"WF_STDDEV_POP",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       100,
       "Returns the population standard deviation over the window frame.",
       note_lines({"- Computes population standard deviation (divides by N) over a window of rows",
                   "- NULL values are ignored in the calculation"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "STDDEV_POP(CAST(v AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[0.0E0, 10.0E0, 8.16E0, 9.6E0]", "[0.00, 10.00, 8.16, 9.60]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Population std dev over the frame (id is only the sort key)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT STDDEV_POP(CAST(v "
            "AS DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[0.0E0, 0.0E0, 5.0E0, 5.0E0]", "[0.00, 0.00, 5.00, 5.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Population std dev counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)")}},
      {"WF_STDDEV_SAMP",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       200,
       "Returns the sample standard deviation over the window frame.",
       note_lines({"- Computes sample standard deviation (divides by N-1) over a window of rows",
                   "- NULL values are ignored in the calculation"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "STDDEV_SAMP(CAST(v AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[NULL::DOUBLE, 14.14E0, 10.0E0, 11.09E0]",
                       "[null, 14.14, 10.00, 11.09]", DataTypeEnum::ARRAYDOUBLE,
                       "Sample std dev over the frame (id is only the sort key)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT STDDEV_SAMP(CAST(v "
            "AS DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 7.07E0, 7.07E0]", "[null, null, 7.07, 7.07]",
            DataTypeEnum::ARRAYDOUBLE,
            "Sample std dev counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_VAR_POP",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       300,
       "Returns the population variance over the window frame.",
       note_lines({"- Computes population variance (divides by N) over a window of rows",
                   "- NULL values are ignored in the calculation"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "VAR_POP(CAST(v AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[0.0E0, 100.0E0, 66.67E0, 92.19E0]", "[0.00, 100.00, 66.67, 92.19]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Population variance of v in the frame (id is only the sort key)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT VAR_POP(CAST(v AS "
            "DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[0.0E0, 0.0E0, 25.0E0, 25.0E0]", "[0.00, 0.00, 25.00, 25.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Population variance counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)")}},
      {"WF_VAR_SAMP",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       400,
       "Returns the sample variance over the window frame.",
       note_lines({"- Computes sample variance (divides by N-1) over a window of rows",
                   "- NULL values are ignored in the calculation"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT "
                       "VAR_SAMP(CAST(v AS DOUBLE)) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[NULL::DOUBLE, 200.0E0, 100.0E0, 122.92E0]",
                       "[null, 200.00, 100.00, 122.92]", DataTypeEnum::ARRAYDOUBLE,
                       "Sample variance of v in the frame (id is only the sort key)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v).TRANSFORM(SELECT VAR_SAMP(CAST(v AS "
            "DOUBLE)) FILTER (WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 50.0E0, 50.0E0]", "[null, null, 50.00, 50.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Sample variance counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_CORR",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       500,
       "Returns the Pearson correlation coefficient over the window frame.",
       note_lines({"- Returns a value between -1 (perfect negative) and 1 (perfect positive)",
                   "- NULL values in either expression are excluded"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
            "y).TRANSFORM(SELECT CORR(CAST(v AS DOUBLE), y) OVER (ORDER BY id "
            "ASC).ROUND(2)).UNWRAP()",
            "", "[null, -1.00, -0.50, -0.76]", DataTypeEnum::ARRAYDOUBLE,
            "Pearson correlation over the frame; first row is NaN (undefined CORR on one point)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
            "y).TRANSFORM(SELECT CORR(CAST(v AS DOUBLE), y) FILTER (WHERE v > 15) OVER (ORDER BY "
            "id ASC).ROUND(2)).UNWRAP()",
            "", "[null, null, -1.00, -1.00]", DataTypeEnum::ARRAYDOUBLE,
            "Correlation counting only rows where v > 15; leading NaNs until two filtered rows "
            "exist")}},
      {"WF_COVAR_POP",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       600,
       "Returns the population covariance over the window frame.",
       note_lines({"- Computes population covariance (divides by N) over a window",
                   "- NULL values in either expression are excluded"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, "
                       "ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS x).TRANSFORM(SELECT COVAR_POP(CAST(v AS "
                       "DOUBLE), x) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[0.0E0, -5.0E0, -3.33E0, -18.44E0]", "[0.00, -5.00, -3.33, -18.44]",
                       DataTypeEnum::ARRAYDOUBLE,
                       "Population covariance over the frame (id is only the sort key)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS "
            "x).TRANSFORM(SELECT COVAR_POP(CAST(v AS DOUBLE), x) FILTER (WHERE v > 15) OVER (ORDER "
            "BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[0.0E0, 0.0E0, -7.5E0, -7.5E0]", "[0.00, 0.00, -7.50, -7.50]",
            DataTypeEnum::ARRAYDOUBLE,
            "Population covariance counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)")}},
      {"WF_COVAR_SAMP",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       700,
       "Returns the sample covariance over the window frame.",
       note_lines({"- Computes sample covariance (divides by N-1) over a window",
                   "- NULL values in either expression are excluded"}),
       {window_example("ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, "
                       "ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS x).TRANSFORM(SELECT COVAR_SAMP(CAST(v AS "
                       "DOUBLE), x) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
                       "ARRAY[NULL::DOUBLE, -10.0E0, -5.0E0, -24.58E0]",
                       "[null, -10.00, -5.00, -24.58]", DataTypeEnum::ARRAYDOUBLE,
                       "Sample covariance over the frame (id is only the sort key)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[1.0E0,2.0E0,4.0E0,8.0E0] AS "
            "x).TRANSFORM(SELECT COVAR_SAMP(CAST(v AS DOUBLE), x) FILTER (WHERE v > 15) OVER "
            "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[NULL::DOUBLE, NULL::DOUBLE, -15.0E0, -15.0E0]", "[null, null, -15.00, -15.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Sample covariance counting only rows where v > 15 (10 and 5 excluded from the "
            "frame)")}},
      {"WF_REGR_SLOPE",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       800,
       "Returns the slope of the linear regression line over the window frame.",
       note_lines({"- Equivalent to COVAR_POP(y, x) / VAR_POP(x) over the window",
                   "- NULL values in either expression are excluded"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
            "y).TRANSFORM(SELECT REGR_SLOPE(y, CAST(v AS DOUBLE)) OVER (ORDER BY id "
            "ASC).ROUND(2)).UNWRAP()",
            "", "[null, -0.10, -0.10, -0.18]", DataTypeEnum::ARRAYDOUBLE,
            "Slope of y on v over the frame; first row is NaN (undefined slope on one point)"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[2.0E0,4.0E0,6.0E0,8.0E0] AS "
            "y).TRANSFORM(SELECT REGR_SLOPE(y, CAST(v AS DOUBLE)) FILTER (WHERE v > 15) OVER "
            "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "", "[null, null, -0.40, -0.40]", DataTypeEnum::ARRAYDOUBLE,
            "Slope counting only rows where v > 15; leading NaNs until two filtered rows exist")}},
      {"WF_REGR_INTERCEPT",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       900,
       "Returns the y-intercept of the linear regression line over the window frame.",
       note_lines({"- Equivalent to AVG(y) - REGR_SLOPE(y, x) * AVG(x) over the window",
                   "- NULL values in either expression are excluded"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
            "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_INTERCEPT(y, x) OVER "
            "(ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[NULL::DOUBLE, 1.0E0, 1.0E0, 1.0E0]", "[null, 1.00, 1.00, 1.00]",
            DataTypeEnum::ARRAYDOUBLE, "Intercept for y = 2x + 1 over the frame"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
            "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_INTERCEPT(y, x) FILTER "
            "(WHERE v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 1.0E0, 1.0E0]", "[null, null, 1.00, 1.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "Intercept counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
      {"WF_REGR_R2",
       FunctionCategoryEnum::WINDOW_FUNCTION_STATISTICAL,
       1000,
       "Returns the coefficient of determination (R²) over the window frame.",
       note_lines({"- Equivalent to POWER(CORR(y, x), 2) over the window",
                   "- Returns a value between 0 (no fit) and 1 (perfect fit)"}),
       {window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
            "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_R2(y, x) OVER (ORDER BY "
            "id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[NULL::DOUBLE, 1.0E0, 1.0E0, 1.0E0]", "[null, 1.00, 1.00, 1.00]",
            DataTypeEnum::ARRAYDOUBLE, "R² is 1 for a perfect linear fit over the frame"),
        window_example(
            "ZIP(ARRAY[1,2,3,4] AS id, ARRAY[30,10,20,5] AS v, ARRAY[3.0E0,5.0E0,7.0E0,9.0E0] AS "
            "y, ARRAY[1.0E0,2.0E0,3.0E0,4.0E0] AS x).TRANSFORM(SELECT REGR_R2(y, x) FILTER (WHERE "
            "v > 15) OVER (ORDER BY id ASC).ROUND(2)).UNWRAP()",
            "ARRAY[NULL::DOUBLE, NULL::DOUBLE, 1.0E0, 1.0E0]", "[null, null, 1.00, 1.00]",
            DataTypeEnum::ARRAYDOUBLE,
            "R² counting only rows where v > 15 (10 and 5 excluded from the frame)")}},
  };
}

}  // namespace lumora::translator::functions
