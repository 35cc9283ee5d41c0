// The entries of MAX and MIN (with their top-N form), MAX_BY and MIN_BY, SUM and
// APPROX_DISTINCT.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"

namespace lumora::translator::functions {

using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;

namespace {

// The examples of a top-N aggregate: the plain one, then the form with a count.
datamodel::ExampleList top_n_examples(datamodel::Example plain, datamodel::Example counted) {
  // The order carries the meaning: the num_values label stands between the two examples, so it
  // introduces the counted one and leaves the plain one unlabelled.
  return {std::move(plain), datamodel::examples_label("num_values"), std::move(counted)};
}

// Options with just the third slot set, the schema type written as text. The top-N examples use it
// to state the element type of their array result, such as ARRAY<BIGINT>.
datamodel::ExampleOptions schema_type(const char* text) {
  return {std::nullopt, std::nullopt, std::string(text)};
}

// The scores 3, 1, 2 are out of step with the labels, so an example cannot pass by returning rows
// in input or alphabetical order: a has the maximum, b the minimum, and c comes second from either
// end.
const char* const kLabels = "ZIP(ARRAY['a', 'b', 'c'] AS label, ARRAY[3, 1, 2] AS score)";

}  // namespace

// Writes MAX and MIN from one body, so a change to the shared text reaches both. Both have display
// number 300, and MAX is registered first.
void load_aggregate_min_max() {
  // The flag selects the name, the wording and the expected results; whatever does not depend on
  // it is the same for both.
  for (const bool max : {true, false}) {
    const std::string name = max ? "MAX" : "MIN";
    // This word goes into two of the notes, while the description uses maximum or minimum.
    const std::string word = max ? "largest" : "smallest";
    // For the values 1, 5, 3 the plain forms give 5 and 1. With a count of 2 the array runs from
    // the extreme inwards, so MAX gives [5, 3] and MIN gives [1, 3], and the result type changes
    // from BIGINT to an array of BIGINT. num_values is added to the usual parameters to allow that
    // second form.
    add_plain_pair(
        {name,
         FunctionCategoryEnum::GROUP_BY_NUMERIC,
         std::string("Returns the ") + (max ? "maximum" : "minimum") + " value in the group.",
         300,
         note_lines({"- Returns the " + word + " value in the group",
                     "- Works with numeric, string, and date types",
                     "- NULL values are excluded from the calculation",
                     "- Returns NULL if all values are NULL or group is empty",
                     "- With num_values parameter, returns an array of the N " + word + " values",
                     kWhereNote, kGroupByNote}),
         top_n_examples(aggregate_example("ZIP(ARRAY[1, 5, 3] AS value).TRANSFORM(SELECT " + name +
                                              "(value)).UNWRAP_ONE()",
                                          max ? "5" : "1", max ? "5" : "1", DataTypeEnum::BIGINT,
                                          max ? "Maximum in one group" : "Minimum in one group"),
                        aggregate_example("ZIP(ARRAY[1, 5, 3] AS value).TRANSFORM(SELECT " + name +
                                              "(value, 2)).UNWRAP_ONE()",
                                          max ? "ARRAY[5, 3]" : "ARRAY[1, 3]",
                                          max ? "[5, 3]" : "[1, 3]", DataTypeEnum::ARRAYBIGINT,
                                          max ? "Two largest values" : "Two smallest values",
                                          std::nullopt, schema_type("ARRAY<BIGINT>"))),
         {"expr", "group_by", "where", "num_values"}});
  }
}

// Registers MAX_BY, MIN_BY, SUM and APPROX_DISTINCT, in that order. The first two come from one
// loop body in the manner of MAX and MIN; the others are single entries.
void load_aggregate_by_sum_distinct() {
  using K = EvaluationKindEnum;
  // MAX_BY is registered first but has display number 400 against 300 for MIN_BY, so registration
  // order and display order differ here.
  for (const bool max : {true, false}) {
    const std::string name = max ? "MAX_BY" : "MIN_BY";
    const std::string extreme = max ? "largest" : "smallest";
    // With the scores 3, 1, 2 for a, b, c, MAX_BY gives a and its top two are [a, c]; MIN_BY gives
    // b and [b, c]. The parameter list does not follow the call: expr_min_max is the second
    // argument in the query text but the fourth name here. The evaluation kinds go by the list, so
    // the single DYNAMIC_ARRAY belongs to group_by. The linked names AGG_ARG_MAX and AGG_ARG_MIN
    // are given outright because they do not follow from the operator names.
    add_plain_pair(
        {name,
         FunctionCategoryEnum::GROUP_BY_COLLECTION,
         std::string("Returns the ") + (max ? "maximum" : "minimum") +
             " value in the group by the given expression.",
         max ? 400 : 300,
         note_lines(
             {"- Returns the value of expr at the row where expr_min_max is " + extreme,
              std::string("- Useful for finding associated values at extremes (e.g., name of ") +
                  (max ? "highest" : "lowest") + " scorer)",
              "- NULL values in expr_min_max are excluded",
              "- Returns NULL if all values are NULL or group is empty",
              std::string("- With num_values parameter, returns an array of the ") +
                  (max ? "top" : "bottom") + " N associated values",
              "- When num_values is set, ties at a rank boundary are not all included (DuckDB "
              "MAX_BY/MIN_BY limitation)",
              kWhereNote, kGroupByNote}),
         top_n_examples(
             aggregate_example(std::string(kLabels) + ".TRANSFORM(SELECT " + name +
                                   "(label, score)).UNWRAP_ONE()",
                               max ? "'a'" : "'b'", max ? "a" : "b", DataTypeEnum::VARCHAR,
                               max ? "Label at the maximum score" : "Label at the minimum score"),
             aggregate_example(
                 std::string(kLabels) + ".TRANSFORM(SELECT " + name +
                     "(label, score, 2)).UNWRAP_ONE()",
                 max ? "ARRAY['a', 'c']" : "ARRAY['b', 'c']", max ? "[a, c]" : "[b, c]",
                 DataTypeEnum::ARRAYVARCHAR,
                 max ? "Labels at the two largest scores" : "Labels at the two smallest scores",
                 std::nullopt, schema_type("ARRAY<VARCHAR>"))),
         {"expr", "group_by", "where", "expr_min_max", "num_values"},
         {},
         std::vector<std::string>{max ? "AGG_ARG_MAX" : "AGG_ARG_MIN"},
         {K::DYNAMIC_FULL, K::DYNAMIC_ARRAY, K::DYNAMIC_FULL, K::DYNAMIC_FULL, K::DYNAMIC_FULL}});
  }
  // The notes end with one more newline than note_lines returns, which the other entries here do
  // not add. The parameters are left out, so the record's defaults apply. The example adds 1 + 2 +
  // 3 = 6.
  add_plain_pair(
      {"SUM",
       FunctionCategoryEnum::GROUP_BY_NUMERIC,
       "Returns the sum of the values in the group.",
       100,
       note_lines({"- Adds all numeric values in the group",
                   "- NULL values are excluded from the calculation",
                   "- Returns NULL if all values are NULL or group is empty",
                   "- Result type matches input type",
                   "- Can overflow for large sums depending on the database engine", kWhereNote,
                   kGroupByNote}) +
           "\n",
       {aggregate_example("ZIP(ARRAY[1, 2, 3] AS value).TRANSFORM(SELECT SUM(value)).UNWRAP_ONE()",
                          "6", "6", DataTypeEnum::BIGINT, "Sum over one group")}});
  // The result is an estimate, so the example stays with three distinct values, few enough to
  // expect exactly 3. The extra precision parameter is optional: the example calls the function
  // without it.
  add_plain_pair(
      {"APPROX_DISTINCT",
       FunctionCategoryEnum::GROUP_BY_COUNTING,
       "Returns the approximate number of distinct values in the group.",
       400,
       note_lines({"- Uses HyperLogLog algorithm for efficient approximate counting",
                   "- Much faster than COUNT(DISTINCT) for large datasets",
                   "- Provides probabilistic estimate with controllable error rate",
                   "- NULL values are excluded from the count",
                   "- Precision parameter controls accuracy vs memory tradeoff",
                   "- Typical accuracy: within 2-3% of exact count", "- Returns 0 for empty groups",
                   kWhereNote, kGroupByNote}),
       {aggregate_example(
           "ZIP(ARRAY[1, 2, 3] AS value).TRANSFORM(SELECT APPROX_DISTINCT(value)).UNWRAP_ONE()",
           "3", "3", DataTypeEnum::BIGINT, "Approximate distinct count on a small group")},
       {"expr", "group_by", "where", "precision"}});
}

}  // namespace lumora::translator::functions
