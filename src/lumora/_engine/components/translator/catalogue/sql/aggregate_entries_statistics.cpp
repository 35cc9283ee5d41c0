// The entries of the statistical aggregates: the standard deviations and variances, the
// correlation, covariances and regression statistics, and APPROX_PERCENTILE.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;

namespace {

// Registers the statistical aggregates through three loaders. The dispersion and correlation
// loaders each hold a local table with one row per aggregate and turn the rows into entries in a
// loop, so wording and expected results live in the table and the shared structure in the loop.
// Dispersion aggregates go through add_plain_pair, while the two-operand ones and
// APPROX_PERCENTILE register operator and function separately because they choose their own
// templates and builders. The category below is common to all of them.
constexpr FunctionCategoryEnum kStatistical = FunctionCategoryEnum::GROUP_BY_STATISTICAL;

// One row of the dispersion table. The pointers refer to string literals, so rows can be copied
// freely.
struct Dispersion {
  const char* name;
  int display_order;
  // A noun phrase without an article, since it is set into "Returns the ... of the values in the
  // group."
  const char* what;
  // A complete note line with its leading dash, placed before the shared note on NULL values; the
  // empty field supplies the line after it.
  const char* divides;
  const char* empty;
  // The same expected number in two spellings: orl has an exponent, as in 1.25E0, and value is the
  // plain 1.25.
  const char* orl;
  const char* value;
  // Handed to aggregate_example with the expected value: 5 for the short results and 9 for those
  // with a long fraction.
  int precision;
  const char* note;
};

// One row of the two-operand table. It differs from Dispersion in that the description is a whole
// sentence and the notes are a list of varying length.
struct TwoOperand {
  const char* name;
  int display_order;
  const char* description;
  std::vector<const char*> notes;
  const char* orl;
  const char* value;
  int precision;
  const char* note;
};

}  // namespace

// The four examples share the values 1, 2, 3, 4: the mean is 2.5 and the squared deviations add up
// to 5. The population variance is 5 / 4 = 1.25 and the sample variance 5 / 3 = 1.666..., and the
// deviations are their square roots, 1.118... and 1.290....
void load_aggregate_dispersion() {
  const char* const pop_empty = "- Returns NULL if all values are NULL or group is empty";
  // The sample forms divide by N - 1, which is zero for a single value, so they need at least two
  // where the population forms need one.
  const char* const samp_empty =
      "- Returns NULL if all values are NULL or group has fewer than 2 values";
  const std::vector<Dispersion> rows = {
      {"STDDEV_POP", 100, "population standard deviation",
       "- Computes the population standard deviation (divides by N)", pop_empty,
       "1.118033988749895E0", "1.118033988749895", 9, "Population standard deviation"},
      {"STDDEV_SAMP", 200, "sample standard deviation",
       "- Computes the sample standard deviation (divides by N-1, Bessel's correction)", samp_empty,
       "1.2909944487358056E0", "1.2909944487358056", 9, "Sample standard deviation"},
      {"VAR_POP", 300, "population variance", "- Computes the population variance (divides by N)",
       pop_empty, "1.25E0", "1.25", 5, "Population variance"},
      {"VAR_SAMP", 400, "sample variance",
       "- Computes the sample variance (divides by N-1, Bessel's correction)", samp_empty,
       "1.6666666666666667E0", "1.6666666666666667", 9, "Sample variance"},
  };
  for (const Dispersion& d : rows) {
    add_plain_pair(
        {d.name,
         kStatistical,
         std::string("Returns the ") + d.what + " of the values in the group.",
         d.display_order,
         note_lines({d.divides, "- NULL values are excluded from the calculation", d.empty}),
         {aggregate_example(std::string("ZIP(ARRAY[1, 2, 3, 4] AS value).TRANSFORM("
                                        "SELECT ") +
                                d.name + "(value)).UNWRAP_ONE()",
                            d.orl, d.value, DataTypeEnum::DOUBLE, d.note, d.precision)}});
  }
}

// The six examples share x = 1, 2, 3 and y = 2, 4, 6, whose products of deviations add up to 4.
// That gives COVAR_POP 4 / 3, COVAR_SAMP 4 / 2 = 2, and, with VAR_POP(x) = 2 / 3, a slope of 2 and
// an intercept of 4 - 2 * 2 = 0.
void load_aggregate_correlation() {
  const char* const nulls = "- NULL values in either expression are excluded from the calculation";
  const char* const few = "- Returns NULL if fewer than 2 non-NULL pairs exist";
  // Used for slope and intercept: the slope divides by VAR_POP(x), and the intercept is computed
  // from the slope.
  const char* const zero_variance =
      "- Returns NULL if VAR_POP(x) is zero or fewer than 2 non-NULL pairs exist";
  const std::vector<TwoOperand> rows = {
      {"CORR",
       500,
       "Returns the Pearson correlation coefficient between two expressions.",
       {"- Returns a value between -1 (perfect negative correlation) and 1 (perfect positive "
        "correlation)",
        nulls, few},
       "1.0E0",
       "1.0",
       5,
       "Pearson correlation on a perfect linear pair"},
      {"COVAR_POP",
       600,
       "Returns the population covariance between two expressions.",
       {"- Computes the population covariance (divides by N)", nulls, few},
       "1.3333333333333333E0",
       "1.3333333333333333",
       9,
       "Population covariance"},
      {"COVAR_SAMP",
       700,
       "Returns the sample covariance between two expressions.",
       {"- Computes the sample covariance (divides by N-1, Bessel's correction)", nulls, few},
       "2.0E0",
       "2.0",
       5,
       "Sample covariance"},
      {"REGR_SLOPE",
       800,
       "Returns the slope of the linear regression line fitted to (x, y) pairs.",
       {"- Equivalent to COVAR_POP(y, x) / VAR_POP(x)", nulls, zero_variance},
       "2.0E0",
       "2.0",
       5,
       "Regression slope for y = 2x"},
      {"REGR_INTERCEPT",
       900,
       "Returns the y-intercept of the linear regression line fitted to (x, y) pairs.",
       {"- Equivalent to AVG(y) - REGR_SLOPE(y, x) * AVG(x)", nulls, zero_variance},
       "0.0E0",
       "0.0",
       5,
       "Regression intercept for y = 2x through the origin"},
      {"REGR_R2",
       1000,
       "Returns the coefficient of determination (R\xC2\xB2) of the linear regression.",
       {"- Equivalent to POWER(CORR(y, x), 2)",
        "- Returns a value between 0 (no fit) and 1 (perfect fit)", nulls, few},
       "1.0E0",
       "1.0",
       5,
       "Coefficient of determination for a perfect linear fit"},
  };
  for (const TwoOperand& r : rows) {
    const std::string base = r.name;
    // The AGG_ name is the key passed to the template generators and the builders; the entries
    // themselves are registered under the bare name.
    const std::string function = "AGG_" + base;
    // The inner braces hold an iterator pair, so they build the argument from the whole range of
    // notes and not from two elements.
    std::string notes = note_lines({r.notes.begin(), r.notes.end()});
    // The call puts y, the dependent value, first, and the function entry below lists expr_y
    // before expr_x to match. The order matters for the regression line: swapped operands would
    // give a slope of 0.5 here instead of 2.
    add_aggregate_operator(
        {base,
         kStatistical,
         r.description,
         r.display_order,
         std::move(notes),
         aggregation_operator_text_diagram_two_args(base),
         {aggregate_example("ZIP(ARRAY[1, 2, 3] AS x, ARRAY[2, 4, 6] AS y).TRANSFORM(SELECT " +
                                base + "(y, x)).UNWRAP_ONE()",
                            r.orl, r.value, DataTypeEnum::DOUBLE, r.note, r.precision)}});
    // True for REGR_SLOPE, REGR_INTERCEPT and REGR_R2. It decides both the BigQuery template and
    // the choice of builder.
    const bool regression = base.starts_with("REGR_");
    datamodel::FunctionTemplates templates = generate_all_aggregation_templates(function);
    // BigQuery has no REGR_ aggregates, so the generated template is replaced by a formula. This
    // and the next replacement must follow the generator call and precede the move into the entry.
    if (regression) {
      templates.set(LanguageEnum::BIGQUERY,
                    regression_formula_template(function, LanguageEnum::BIGQUERY));
    }
    // Trino has regr_slope and regr_intercept but no regr_r2, so this one needs the formula there
    // as well.
    if (base == "REGR_R2") {
      templates.set(LanguageEnum::TRINO,
                    regression_formula_template(function, LanguageEnum::TRINO));
    }
    add_aggregate_function({base,
                            kStatistical,
                            {"expr_y", "expr_x", "group_by", "where"},
                            {},
                            std::move(templates),
                            regression ? make_regr_sqlglot_builder(function)
                                       : make_aggregation_sqlglot_builder(function)});
  }
}

// Adds the operator entry, then the function entry, with templates and a builder of its own
// instead of the generated ones.
void load_aggregate_approx_percentile() {
  // The percentile is a fraction from 0 to 1, so the median is 0.5 and not 50; over 1 to 5 that is
  // 3.
  add_aggregate_operator(
      {"APPROX_PERCENTILE",
       kStatistical,
       "Returns the approximate value at the given percentile.",
       1100,
       note_lines({"- Uses approximate algorithms for efficient computation on large datasets",
                   "- Percentile must be between 0.0 and 1.0 (e.g. 0.5 for median)",
                   "- NULL values are excluded from the calculation",
                   "- Returns NULL if all values are NULL or group is empty"}),
       aggregation_operator_text_diagram_approx_percentile(),
       {aggregate_example("ZIP(ARRAY[1, 2, 3, 4, 5] AS value).TRANSFORM(SELECT "
                          "APPROX_PERCENTILE(value, 0.5)).UNWRAP_ONE()",
                          "3", "3", DataTypeEnum::BIGINT, "Approximate median (0.5 quantile)")}});
  add_aggregate_function({"APPROX_PERCENTILE",
                          kStatistical,
                          {"expr", "percentile", "group_by", "where"},
                          {},
                          approx_percentile_templates(),
                          &sqlg_approx_percentile});
}

}  // namespace lumora::translator::functions
