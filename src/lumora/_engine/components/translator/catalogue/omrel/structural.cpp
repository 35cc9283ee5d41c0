// The structural entries of the row chapter that have no SQL-tree builder of their own:
// the UNNEST method of TRANSFORM, ARRAY_MERGE with VIA or ON, UNNEST (their SQL comes from
// their query stages) and the operator records that document MERGE and ARRAY_MERGE. The
// row chapter registers them with the merges.
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/omrel/row.hpp"
#include "lumora/_engine/components/translator/catalogue/shared.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

constexpr EvaluationKindEnum kFull = EvaluationKindEnum::DYNAMIC_FULL;

// Notes texts of the structural entries start and end with a line break.
std::string framed_notes(std::initializer_list<std::string_view> lines) {
  // The lines are joined into one string first, so the added breaks frame the whole text and not
  // each line.
  return "\n" + records::note_text(lines) + "\n";
}

// Fills the documentation of an operator record. An empty display order is passed on as it is, and
// the notes become a list with a single entry that holds all the lines.
dm::OperatorDoc operator_doc(std::string description, std::optional<int> display_order,
                             std::string text_diagram, std::string railroad, std::string notes) {
  dm::OperatorDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  doc.text_diagram = std::move(text_diagram);
  doc.railroad_diagram = std::move(railroad);
  doc.notes = {std::move(notes)};
  return doc;
}

// The merge examples come in threes: the expression, an equivalent written without the merge, and
// the displayed result. A change to one of the three has to be carried through the other two. The
// literal 1E0 is a DOUBLE, which is why the result shows 1.0 for col3 and plain 1 for col1.
const char* const kMergeTwoRows =
    "MERGE(ROW(1 AS col1, 'a' AS col2), ROW(1E0 AS col3, TRUE AS col4))";
const char* const kMergeTwoRowsOrl = "ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4)";
const char* const kMergeTwoRowsOut = "{col1: 1, col2: a, col3: 1.0, col4: true}";
// The first array has two rows and the second has one, so this pair exercises the padding:
// position 1 merges two rows, position 2 has nothing to merge from the second array.
const char* const kArrayMergeTwo =
    "ARRAY_MERGE(ARRAY[ROW(1 AS col1, 'a' AS col2), ROW(2 AS col1, 'b' AS col2)], ARRAY[ROW(1E0 "
    "AS col3, TRUE AS col4)])";
// The padded fields are written as typed NULLs, DOUBLE for col3 and BOOLEAN for col4, so the
// second row keeps the same field types as the first.
const char* const kArrayMergeTwoOrl =
    "ARRAY[ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4), ROW(2 AS col1, 'b' AS col2, "
    "NULL::DOUBLE as col3, NULL::BOOLEAN as col4)]";
const char* const kArrayMergeTwoOut =
    "[{col1: 1, col2: a, col3: 1.0, col4: true}, {col1: 2, col2: b, col3: NULL, col4: NULL}]";

}  // namespace

// The record behind TRANSFORM with METHOD = 'UNNEST'. Users write it in that form, as the example
// below does, and not under the name TRANSFORM_U.
dm::FunctionConfig transform_u_function() {
  dm::FunctionConfig fn;
  fn.name = "TRANSFORM_U";
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  fn.positions = std::vector<std::string>{"from", "raw_query", "by", "imports"};
  // The count has to equal the number of positions in the line above.
  fn.evaluation_kind = records::dynamic_full(4);
  // An array of rows and a query are required; by and imports admit EMPTY and may be left out. The
  // fifth list is the result, again an array of rows.
  fn.signatures = generate_signatures({{DataTypeEnum::ARRAYROW},
                                       {DataTypeEnum::QUERY},
                                       {DataTypeEnum::FEATURE, DataTypeEnum::EMPTY},
                                       {DataTypeEnum::ARRAYFEATURE, DataTypeEnum::EMPTY},
                                       {DataTypeEnum::ARRAYROW}});
  // The record carries no SQL of its own, so a rendering that reached it without its query stage
  // would have no text to write.
  fn.templates = records::no_sql_template();
  fn.doc = records::function_doc(
      "Transforms an array of rows using UNNEST with full SQL query capabilities", 1000,
      {dm::Tag::SKIP_DOC_GENERATION},
      {dm::DocParam{"from", "ARRAY<ROW>", "Array of rows to transform"},
       dm::DocParam{"raw_query", "QUERY", "Raw query representation for unnest query"},
       dm::DocParam{"by", "FEATURE",
                    "Optional explicit aggregation key feature for grouping results"},
       dm::DocParam{"imports", "ARRAY<FEATURE>",
                    "Optional array of features to import into the transform scope"}},
      dm::DocReturn{"ARRAY<ROW>", "Transformed array of rows"},
      framed_notes({"- Uses UNNEST to flatten array into table rows",
                    "- Supports full SQL query operations",
                    "- Most flexible transformation approach", "- Can join with other data sources",
                    "- When data comes from BIND_VALUES or similar (no clear INPUT key in "
                    "dependencies),",
                    "  the BY clause is required to specify the aggregation key explicitly"}));
  // The filter keeps 2 and 3 out of 1, 2 and 3, and their sum is 5. An aggregate without a
  // grouping gives one row, hence an array with a single element.
  fn.examples = {dm::example(
      "TRANSFORM(ZIP(ARRAY[1, 2, 3] AS value) USING (SELECT sum(value) FILTER (WHERE value > 1) as "
      "sum_value) WITH (METHOD = 'UNNEST'))",
      "ARRAY[ROW(5 AS sum_value)]", {"[{sum_value: 5}]", DataTypeEnum::ARRAYROW},
      "UNNEST transformation")};
  return fn;
}

// A record for documentation and examples: it sets no positions, signatures or templates.
dm::OperatorConfig merge_operator() {
  dm::OperatorConfig op;
  // The record's own name carries the suffix, while the display name is the word that users write.
  op.name = "MERGE_OP";
  op.display_name = "MERGE";
  op.category = FunctionCategoryEnum::ROW;
  op.doc = operator_doc("Merges multiple row structures into a single row with combined fields",
                        std::nullopt, "MERGE(row, row, ...)",
                        generate_unbounded_railroad("MERGE", "row"),
                        framed_notes({"- Requires at least 2 rows to merge",
                                      "- All field names must be unique across all rows",
                                      "- Fields are combined in order from left to right",
                                      "- Throws error if duplicate field names exist"}));
  // The field order in the results shows the left-to-right rule: the fields of the first row come
  // first, and a third row adds col5 at the end.
  op.examples = {
      dm::example(kMergeTwoRows, kMergeTwoRowsOrl, {kMergeTwoRowsOut, DataTypeEnum::ROW},
                  "Merge two rows with different fields"),
      dm::example("MERGE(ROW(1 AS col1, 'a' AS col2), ROW(1E0 AS col3, TRUE AS col4), ROW(1 AS "
                  "col5))",
                  "ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4, 1 AS col5)",
                  {"{col1: 1, col2: a, col3: 1.0, col4: true, col5: 1}", DataTypeEnum::ROW},
                  "Merge three rows")};
  return op;
}

dm::OperatorConfig array_merge_operator() {
  dm::OperatorConfig op;
  // array_merge_join_function links to this record by exactly this name, so renaming it means
  // changing the link as well.
  op.name = "ARRAY_MERGE_OP";
  op.display_name = "ARRAY_MERGE";
  op.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  // In the railroad text one array and a comma stand before the repeated part, which is how the
  // diagram requires at least two arrays.
  op.doc = operator_doc(
      "Merges multiple arrays of rows element-wise into a single array of combined rows, with "
      "optional join on common fields.",
      700, "ARRAY_MERGE(array_of_rows [, array_of_rows ...] [ JOIN ON field [, field ...] ])",
      "\nDiagram(\n  Sequence(\n    Terminal(\"ARRAY_MERGE\"),\n    Terminal(\"(\"),\n"
      "    NonTerminal(\"array_of_rows\"),\n    Terminal(\",\"),\n"
      "    OneOrMore(NonTerminal(\"array_of_rows\"), Terminal(\",\")),\n    Choice(0, Skip(),\n"
      "      Sequence(\n        Terminal(\"VIA\"),\n        NonTerminal(\"field\"),\n"
      "        Terminal(\",\"),\n        OneOrMore(NonTerminal(\"field\"), Terminal(\",\")),\n"
      "      )\n    ),\n    Terminal(\")\"),\n  )\n)",
      framed_notes(
          {"- Requires at least 2 arrays of rows to merge",
           "- Merges rows element-wise by position (first with first, second with second, etc.)",
           "- If arrays have different lengths, shorter arrays are padded with NULL values",
           "- All field names must be unique across all rows",
           "- Result array length equals the longest input array",
           "- Optional JOIN ON clause merges rows by joining on one or many common fields"}));
  // In the second example the arrays have 2, 1 and 1 rows, so the result has 2. Its second row
  // takes col1 and col2 from the first array and NULL for col3, col4 and col5.
  op.examples = {
      dm::example(kArrayMergeTwo, kArrayMergeTwoOrl, {kArrayMergeTwoOut, DataTypeEnum::ARRAYROW},
                  "Merge two arrays, second array is shorter and padded with NULLs"),
      dm::example(
          "ARRAY_MERGE(ARRAY[ROW(1 AS col1, 'a' AS col2), ROW(2 AS col1, 'b' AS col2)], "
          "ARRAY[ROW(1E0 AS col3, TRUE AS col4)], ARRAY[ROW(1 AS col5)])",
          "ARRAY[ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4, 1 AS col5), ROW(2 AS col1, "
          "'b' AS col2, NULL::DOUBLE as col3, NULL::BOOLEAN as col4, NULL::BIGINT as col5)]",
          {"[{col1: 1, col2: a, col3: 1.0, col4: true, col5: 1}, {col1: 2, col2: b, col3: NULL, "
           "col4: NULL, col5: NULL}]",
           DataTypeEnum::ARRAYROW},
          "Merge three arrays with different lengths")};
  return op;
}

// The entry for ARRAY_MERGE with VIA or ON, where rows are matched by the value of shared fields
// and not by position.
dm::FunctionConfig array_merge_join_function() {
  dm::FunctionConfig fn =
      operator_form_function("ARRAY_MERGE_JOIN_FN", FunctionCategoryEnum::ARRAY_OF_ROWS);
  fn.positions = std::vector<std::string>{"expressions", "joined", "on"};
  // One kind for each position, in the same order: the arrays in expressions are evaluated as an
  // array, joined and on in full.
  fn.evaluation_kind = {EvaluationKindEnum::DYNAMIC_ARRAY, kFull, kFull};
  // No signature list is given here: the fields of the merged row depend on the arrays passed in,
  // so the result type is left to dynamic inference.
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.templates = records::no_sql_template();
  // Ties this entry to the operator record that documents ARRAY_MERGE, since no documentation text
  // is set here.
  fn.linked_operators = {"ARRAY_MERGE_OP"};
  // The shared field num appears once in each merged row: the rows with num 1 join into letter A
  // and true, those with num 2 into letter B and false.
  fn.examples = {dm::example(
      "ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], ARRAY[ROW(1 "
      "AS num, TRUE AS num_is_odd), ROW(2 AS num, FALSE AS num_is_odd)] VIA num)",
      "ARRAY[ROW(1 AS num, 'A' AS letter, TRUE AS num_is_odd), ROW(2 AS num, 'B' AS letter, FALSE "
      "AS num_is_odd)]",
      {"[{num: 1, letter: A, num_is_odd: true}, {num: 2, letter: B, num_is_odd: false}]",
       DataTypeEnum::ARRAYROW},
      "Merge on a shared field name (VIA) instead of by position")};
  return fn;
}

dm::FunctionConfig unnest_function() {
  dm::FunctionConfig fn;
  fn.name = "UNNEST";
  fn.category = FunctionCategoryEnum::CORE_STRUCTURAL;
  fn.positions = std::vector<std::string>{"base"};
  fn.evaluation_kind = {kFull};
  // An array of rows goes in and a single ROW type comes out: the type describes one row of the
  // unnested table, while the number of rows follows the array's length.
  fn.signatures = generate_signatures({{DataTypeEnum::ARRAYROW}, {DataTypeEnum::ROW}});
  // Not SQL: the template renderer refuses the placeholder; the UNNEST stage writes the SQL.
  fn.templates.set(LanguageEnum::SQL, std::string("[*** UNNEST ***]"));
  fn.doc = records::function_doc(
      "Unnests an array of rows into a table of rows", std::nullopt, {},
      {dm::DocParam{"base", "ARRAY<ROW>", "Array of rows to unnest"}},
      dm::DocReturn{"ROW", "Unnested row"},
      framed_notes({"- Unnests an array of rows into a table of rows",
                    "- Each row in the input array becomes a row in the output table",
                    "- The output table has the same number of rows and columns as the input array",
                    "- The output table has the same column names and types as the input array"}));
  fn.authored_slt_playgrounds = {
      {"unnest_standard", "Unnest in SELECT / REPORT patterns (grouping_unnesting suite)"}};
  return fn;
}

}  // namespace lumora::translator::functions
