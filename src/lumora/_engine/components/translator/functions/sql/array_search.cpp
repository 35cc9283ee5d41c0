// Element count (ARRAY_COUNT, also CARDINALITY and ARRAY_LENGTH) and search (CONTAINS,
// ARRAY_POSITION) of the array chapter. Positions are 1-based; a search that finds
// nothing gives NULL, and the first of repeated values counts.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/functions/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/functions/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/sqlg/expr.hpp"
#include "lumora/_engine/components/translator/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

// Translates the bound array first, then leaves the dialect's length expression to sqlg_array_len,
// the same helper that sqlg_array_position uses for its bounds and its empty test.
NodePtr sqlg_array_count(const sqlg::SqlgBuild& b) {
  return sqlg_array_len(b, b.recurse(b.p("array")));
}

// The three listed dialects share one ArrayContains node, with the array under this_ and the
// element under expression. Swapping the two would search the element for the array.
NodePtr sqlg_contains(const sqlg::SqlgBuild& b) {
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
    case LanguageEnum::DUCKDB:
    case LanguageEnum::DATAFUSION:
      return Node::make(Kind::ArrayContains, {{Key::this_, b.recurse(b.p("array"))},
                                              {Key::expression, b.recurse(b.p("element"))}});
    // No return follows this call, so refuse_dialect has to leave by exception; coming back from
    // it would run off the end of a function that returns a value.
    default:
      refuse_dialect(b, "CONTAINS-NOT-SUPPORTED-DIALECT",
                     "CONTAINS() is not available for SQL dialect ");
  }
}

NodePtr is_not_null(NodePtr node) { return sqltree::not_(sqltree::is_null(std::move(node))); }

// Trino's array_position does not find NULL and answers 0 for "not found": a NULL element
// is looked up by walking the positions, and 0 becomes NULL.
NodePtr sqlg_array_position(const sqlg::SqlgBuild& b) {
  // Each argument is translated once and then reused. On Trino the array appears in four places
  // (the plain search, the series bound, the element lookup and the empty test) and the element in
  // two, so every use of the array takes its own copy and no subtree hangs under two parents.
  NodePtr array = b.recurse(b.p("array"));
  NodePtr element = b.recurse(b.p("element"));
  NodePtr position = Node::make(Kind::ArrayPosition,
                                {{Key::this_, array->copy()}, {Key::expression, element->copy()}});
  // Outside Trino the plain search node is the whole answer; the NULL walk and the 0-to-NULL step
  // below are built for Trino alone.
  if (b.ctx.base_language != LanguageEnum::TRINO) return position;
  // The positions to walk, 1 up to the length: an array of three elements gives 1, 2, 3.
  NodePtr series = Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(1)},
                                                     {Key::end, sqlg_array_len(b, array->copy())}});
  // An IF without an else branch gives NULL, so a position survives only where the element is
  // NULL. ARRAY[1, NULL, 3] maps to [NULL, 2, NULL].
  NodePtr null_at_i = sqltree::if_(
      sqltree::is_null(sqlg_array_element_at(b, array->copy(), sqltree::column("i"))),
      sqltree::column("i"));
  // The lambda parameter must be spelled like the column "i" used inside null_at_i, since the name
  // is all that binds them. The same holds for "x" in the filter below.
  NodePtr indexes = Node::make(Kind::Transform, {{Key::this_, std::move(series)},
                                                 {Key::expression, sqltree::lambda({"i"}, std::move(null_at_i))}});
  // Drops the NULL placeholders and keeps the order, so [NULL, 2, NULL] becomes [2] and the lowest
  // matching position stands first.
  NodePtr found = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, std::move(indexes)},
       {Key::expression, sqltree::lambda({"x"}, is_not_null(sqltree::column("x")))}});
  // Trino's sequence counts down when its start is above its end, so for an empty array the series
  // from 1 to 0 would yield 1 and 0, neither of them a real position. This test keeps that walk
  // out of the result.
  NodePtr empty = sqltree::eq(sqlg_array_len(b, array->copy()), sqltree::number_literal(0));
  NodePtr first = sqlg_array_element_at(b, std::move(found), sqltree::number_literal(1));
  // The empty test has to be the WHEN branch, ahead of the lookup in the ELSE: an empty array
  // answers NULL without depending on the walk.
  NodePtr first_null = sqltree::case_({{std::move(empty), sqltree::null()}}, std::move(first));
  // NULLIF turns only 0 into NULL. Searching 5 in ARRAY[1, 2, 3] gives 0 and so NULL, while a hit
  // at 2 stays 2.
  NodePtr not_found_is_null = Node::make(
      Kind::Nullif, {{Key::this_, std::move(position)}, {Key::expression, sqltree::number_literal(0)}});
  // Whether the element is NULL is decided in the generated SQL, because it may be a column whose
  // value differs by row. The original element node is moved here, after its copy went into the
  // search, so this must stay its last use.
  return sqltree::case_({{sqltree::is_null(std::move(element)), std::move(first_null)}},
                        std::move(not_found_is_null));
}

// Sets the fields that the three entries of this chapter have in common. The caller still has to
// add signatures, templates, doc and examples before it registers the result.
dm::FunctionConfig search_entry(std::string name, FunctionCategoryEnum category,
                                sqltree::NodePtr (*builder)(const sqlg::SqlgBuild&),
                                const catalogue::Positions& positions,
                                InferenceModeEnum mode) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = category;
  fn.sqlglot_builder = builder;
  // The position names set here are the ones the builder asks for through b.p and the templates
  // through p, so a rename has to reach all three.
  catalogue::set_positions(fn, positions);
  fn.inference_mode = mode;
  return fn;
}

void register_array_count() {
  dm::FunctionConfig fn =
      search_entry("ARRAY_COUNT", FunctionCategoryEnum::ARRAY_AGGREGATION_AND_STATISTICS,
                   &sqlg_array_count, {{"array", EvaluationKindEnum::DYNAMIC_FULL}},
                   InferenceModeEnum::STATIC);
  // One entry answers to three names, so a change to its signatures or templates affects all of
  // them. The examples below call it as CARDINALITY.
  fn.aliases = std::vector<std::string>{"CARDINALITY", "ARRAY_LENGTH"};
  // One argument drawn from the list types, and a BIGINT result.
  fn.signatures = generate_signatures({shared::subset("list"), {T::BIGINT}});
  // DataFusion's form names the dimension: 1 is the outermost, so a nested array is counted by its
  // outer elements.
  fn.templates = {{LanguageEnum::SQL, std::string("ARRAY_LENGTH({{ tplexpr(p('array')) }})")},
                  {LanguageEnum::DUCKDB, std::string("LEN({{ tplexpr(p('array')) }})")},
                  {LanguageEnum::DATAFUSION,
                   std::string("ARRAY_LENGTH({{ tplexpr(p('array')) }}, 1)")}};
  fn.doc = catalogue::function_doc(
      "Returns the number of elements in an array.", 100, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "The input array to count elements from"}},
                       {"BIGINT", "The number of elements in the array"}},
      catalogue::note_lines({"- Counts all elements including duplicates and NULL values",
                             "- Returns 0 for empty arrays", "- Also available as CARDINALITY alias",
                             "- Useful for data validation and conditional logic"}));
  // Each row holds the call, the expected result as SQL text, the same result as a plain value
  // with its type, and a note. The result is thus written twice and both spellings must change
  // together.
  fn.examples = catalogue::example_list({
      {"CARDINALITY(ARRAY[1, 2, 3, 4, 5])", "5", {"5", T::BIGINT}, "Count basic array elements"},
      {"CARDINALITY(ARRAY['A', 'B', 'C'])", "3", {"3", T::BIGINT}, "Count string array elements"},
      {"CARDINALITY(ARRAY[1, 1, 2, 2, 3])", "5", {"5", T::BIGINT}, "Count includes duplicates"},
      {"CARDINALITY(ARRAY[1, NULL::BIGINT, 2, NULL::BIGINT])", "4", {"4", T::BIGINT},
       "Count includes NULL values"},
      {"CARDINALITY(ARRAY[42])", "1", {"1", T::BIGINT}, "Single element array"},
      {"CARDINALITY(ARRAY[]::BIGINT[])", "0", {"0", T::BIGINT}, "Empty array"},
  });
  // The entry is moved away here, so anything to be set on it has to come earlier.
  dm::register_function(std::move(fn));
}

// Shared by ARRAY_POSITION and CONTAINS, array first and element second, which is also the order
// of their signature rows. It is defined above the chapter macro, so it is constructed before any
// later object in this file with dynamic initialisation.
const catalogue::Positions kArrayElement = {{"array", EvaluationKindEnum::DYNAMIC_FULL},
                                            {"element", EvaluationKindEnum::DYNAMIC_FULL}};

void register_array_position() {
  dm::FunctionConfig fn =
      search_entry("ARRAY_POSITION", FunctionCategoryEnum::ARRAY_SEARCH_AND_LOOKUP,
                   &sqlg_array_position, kArrayElement, InferenceModeEnum::PARTIAL);
  // One row per scalar type, with the array's type derived from the element's: for DATE the row is
  // list of DATE, DATE, result BIGINT. No row pairs an array with an element of another scalar
  // type.
  for (T t : shared::subset("scalar")) dm::add_signature(fn.signatures, {shared::type_to_typelist(t), t, T::BIGINT});
  // BigQuery's OFFSET starts at 0, hence the + 1: a match at offset 0 is reported as position 1. A
  // scalar subquery that yields no row is NULL, which is the wanted answer for a missing element.
  fn.templates = {
      {LanguageEnum::SQL,
       std::string("ARRAY_POSITION({{ tplexpr(p('array')) }}, {{ tplexpr(p('element')) }})")},
      {LanguageEnum::DUCKDB,
       std::string("LIST_POSITION({{ tplexpr(p('array')) }}, {{ tplexpr(p('element')) }})")},
      {LanguageEnum::BIGQUERY,
       std::string("(SELECT OFFSET+1 FROM UNNEST({{ tplexpr(p('array')) }}) x WITH OFFSET WHERE "
                   "x = {{ tplexpr(p('element')) }} LIMIT 1)")}};
  fn.doc = catalogue::function_doc(
      "Returns the 1-based position of the first occurrence of an element in an array.", 300, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "The array to search in"},
                        {"element", "T", "The element to find in the array"}},
                       {"BIGINT", "The 1-based position of the first occurrence, or NULL if not found"}},
      catalogue::note_lines(
          {"- Returns 1-based index (SQL standard)",
           "- Finds only the first occurrence of the element",
           "- Returns NULL if element is not found in the array",
           "- Performs exact match comparison (case-sensitive for strings)",
           "- Can find NULL values in arrays",
           "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: element and array must share the exact "
           "same type; mismatched schemas raise a user error"}));
  // The two NULL cases differ: a missing element expects NULL, but looking for NULL itself in
  // ARRAY[1, NULL, 3] expects 2. The typed NULL::BIGINT keeps the element type known in the call.
  fn.examples = catalogue::example_list({
      {"ARRAY_POSITION(ARRAY[1, 2, 3, 4], 3)", "3", {"3", T::BIGINT}, "Find element at position 3"},
      {"ARRAY_POSITION(ARRAY['A', 'B', 'C'], 'B')", "2", {"2", T::BIGINT}, "Find string element"},
      {"ARRAY_POSITION(ARRAY['apple', 'banana', 'apple'], 'apple')", "1", {"1", T::BIGINT},
       "First occurrence only"},
      {"ARRAY_POSITION(ARRAY[1, 2, 3], 5)", "NULL::BIGINT", {"null", T::BIGINT},
       "Element not found"},
      {"ARRAY_POSITION(ARRAY[1, NULL::BIGINT, 3], NULL::BIGINT)", "2", {"2", T::BIGINT},
       "Find NULL element"},
      {"ARRAY_POSITION(ARRAY[]::BIGINT[], 1)", "NULL::BIGINT", {"null", T::BIGINT}, "Empty array"},
      {"ARRAY_POSITION(ARRAY[1, 2, 2, 3], 2)", "2", {"2", T::BIGINT},
       "First occurrence of duplicate"},
  });
  dm::register_function(std::move(fn));
}

void register_contains() {
  dm::FunctionConfig fn = search_entry("CONTAINS", FunctionCategoryEnum::ARRAY_SEARCH_AND_LOOKUP,
                                       &sqlg_contains, kArrayElement, InferenceModeEnum::PARTIAL);
  fn.aliases = std::vector<std::string>{"ARRAY_CONTAINS"};
  // Only these four element types get a row here, unlike ARRAY_POSITION, which takes the whole
  // scalar subset. As there, the array type follows the element type.
  for (T t : {T::BIGINT, T::VARCHAR, T::DATE, T::TIMESTAMP})
    dm::add_signature(fn.signatures, {shared::type_to_typelist(t), t, T::BOOLEAN});
  // BigQuery's IN UNNEST puts the element before the array, the reverse of the other three forms.
  fn.templates = {
      {LanguageEnum::DUCKDB,
       std::string("LIST_CONTAINS({{ tplexpr(p('array')) }}, {{ tplexpr(p('element')) }})")},
      {LanguageEnum::TRINO,
       std::string("CONTAINS({{ tplexpr(p('array')) }}, {{ tplexpr(p('element')) }})")},
      {LanguageEnum::BIGQUERY,
       std::string("(SELECT {{ tplexpr(p('element')) }} IN UNNEST({{ tplexpr(p('array')) }}))")},
      {LanguageEnum::DATAFUSION,
       std::string("ARRAY_CONTAINS({{ tplexpr(p('array')) }}, {{ tplexpr(p('element')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns TRUE if the array contains the specified element.", 100, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "The array to search in"},
                        {"element", "T", "The element to check for existence"}},
                       {"BOOLEAN", "TRUE if the element exists in the array, FALSE otherwise"}},
      catalogue::note_lines(
          {"- Returns boolean value indicating element presence",
           "- Uses exact match comparison (case-sensitive for strings)",
           "- Returns NULL if checking for NULL element", "- Empty arrays always return FALSE",
           "- More efficient than ARRAY_POSITION for simple existence checks",
           "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: element and array must share the exact "
           "same type; mismatched schemas raise a user error"}));
  // A NULL element expects NULL, not false, while an empty array expects false for a non-NULL
  // element. These rows mark the difference from ARRAY_POSITION, which does find NULL.
  fn.examples = catalogue::example_list({
      {"CONTAINS(ARRAY[1, 2, 3, 4], 3)", "true", {"true", T::BOOLEAN}, "Element exists"},
      {"CONTAINS(ARRAY['A', 'B', 'C'], 'B')", "true", {"true", T::BOOLEAN},
       "String element exists"},
      {"CONTAINS(ARRAY[1, 2, 3], 5)", "false", {"false", T::BOOLEAN}, "Element does not exist"},
      {"CONTAINS(ARRAY['apple', 'banana'], 'cherry')", "false", {"false", T::BOOLEAN},
       "String not found"},
      {"CONTAINS(ARRAY[1, 2, 2, 3], 2)", "true", {"true", T::BOOLEAN}, "Duplicate element found"},
      {"CONTAINS(ARRAY[1, NULL::BIGINT, 3], NULL::BIGINT)", "NULL::BOOLEAN", {"null", T::BOOLEAN},
       "NULL element is NULL"},
      {"CONTAINS(ARRAY[]::BIGINT[], 1)", "false", {"false", T::BOOLEAN}, "Empty array"},
      {"CONTAINS(ARRAY['Hello', 'World'], 'hello')", "false", {"false", T::BOOLEAN},
       "Case-sensitive comparison"},
  });
  dm::register_function(std::move(fn));
}

// A further function of this chapter needs its register call added here, as this loader is the
// only thing handed to the chapter macro.
void load_array_search() {
  register_array_count();
  register_array_position();
  register_contains();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array",
                         "07_count_and_search", &load_array_search);

}  // namespace lumora::translator::functions
