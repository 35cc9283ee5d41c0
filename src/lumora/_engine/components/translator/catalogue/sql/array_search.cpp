// Element count (ARRAY_COUNT, also CARDINALITY and ARRAY_LENGTH) and search (CONTAINS,
// ARRAY_POSITION) of the array chapter. Positions are 1-based; a search that finds
// nothing gives NULL, and the first of repeated values counts.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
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

NodePtr sqlg_array_count(const sqlg::SqlgBuild& b) {
  return sqlg_array_len(b, b.recurse(b.p("array")));
}

NodePtr sqlg_contains(const sqlg::SqlgBuild& b) {
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
    case LanguageEnum::DUCKDB:
    case LanguageEnum::DATAFUSION:
      return Node::make(Kind::ArrayContains, {{Key::this_, b.recurse(b.p("array"))},
                                              {Key::expression, b.recurse(b.p("element"))}});
    default:
      refuse_dialect(b, "CONTAINS-NOT-SUPPORTED-DIALECT",
                     "CONTAINS() is not available for SQL dialect ");
  }
}

// Trino's array_position does not find NULL and answers 0 for "not found": a NULL element
// is looked up by walking the positions, and 0 becomes NULL.
NodePtr sqlg_array_position(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr element = b.recurse(b.p("element"));
  NodePtr position = Node::make(Kind::ArrayPosition,
                                {{Key::this_, array->copy()}, {Key::expression, element->copy()}});
  if (b.ctx.base_language != LanguageEnum::TRINO) return position;
  NodePtr series = Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(1)},
                                                     {Key::end, sqlg_array_len(b, array->copy())}});
  NodePtr null_at_i =
      sqltree::if_(sqltree::is_null(sqlg_array_element_at(b, array->copy(), sqltree::column("i"))),
                   sqltree::column("i"));
  NodePtr indexes = Node::make(Kind::Transform,
                               {{Key::this_, std::move(series)},
                                {Key::expression, sqltree::lambda({"i"}, std::move(null_at_i))}});
  NodePtr found = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, std::move(indexes)},
       {Key::expression, sqltree::lambda({"x"}, sqlg_is_not_null(sqltree::column("x")))}});
  NodePtr empty = sqltree::eq(sqlg_array_len(b, array->copy()), sqltree::number_literal(0));
  NodePtr first = sqlg_array_element_at(b, std::move(found), sqltree::number_literal(1));
  NodePtr first_null = sqltree::case_({{std::move(empty), sqltree::null()}}, std::move(first));
  NodePtr not_found_is_null = Node::make(
      Kind::Nullif,
      {{Key::this_, std::move(position)}, {Key::expression, sqltree::number_literal(0)}});
  return sqltree::case_({{sqltree::is_null(std::move(element)), std::move(first_null)}},
                        std::move(not_found_is_null));
}

// DuckDB and DataFusion compare the joined texts of the two arrays; Trino and DataFusion
// answer NULL for an empty sequence, as DuckDB's text test does of itself.
NodePtr sqlg_contains_sequence(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION)
    refuse_dialect(b, "CONTAINS-SEQUENCE-NOT-SUPPORTED-DIALECT",
                   "CONTAINS_SEQUENCE() is not available for SQL dialect ");
  NodePtr array = b.recurse(b.p("array"));
  NodePtr sequence = b.recurse(b.p("sequence"));
  const auto text_found = [](NodePtr haystack, NodePtr needle) {
    NodePtr position = Node::make(
        Kind::StrPosition, {{Key::this_, std::move(haystack)}, {Key::substr, std::move(needle)}});
    return sqltree::binary(Kind::GT, std::move(position), sqltree::number_literal(0));
  };
  if (language == LanguageEnum::DUCKDB)
    return text_found(sqltree::func("list_string_agg", {std::move(array)}),
                      sqltree::func("list_string_agg", {std::move(sequence)}));
  NodePtr empty = sqltree::eq(sqlg_array_len(b, sequence->copy()), sqltree::number_literal(0));
  NodePtr found =
      language == LanguageEnum::TRINO
          ? sqltree::func("contains_sequence", {std::move(array), std::move(sequence)})
          : text_found(
                sqltree::func("array_to_string", {std::move(array), sqltree::string_literal(",")}),
                sqltree::func("array_to_string",
                              {std::move(sequence), sqltree::string_literal(",")}));
  return sqltree::case_({{std::move(empty), sqltree::null()}}, std::move(found));
}

NodePtr sqlg_array_lookup(const sqlg::SqlgBuild& b) {
  NodePtr keys = b.recurse(b.p("keys"));
  NodePtr values = b.recurse(b.p("values"));
  NodePtr key = b.recurse(b.p("lookup_key"));
  NodePtr position = Node::make(Kind::ArrayPosition,
                                {{Key::this_, std::move(keys)}, {Key::expression, std::move(key)}});
  if (b.ctx.base_language == LanguageEnum::TRINO)
    position = Node::make(Kind::Nullif, {{Key::this_, std::move(position)},
                                         {Key::expression, sqltree::number_literal(0)}});
  return sqlg_array_element_at(b, std::move(values), std::move(position));
}

void register_array_count() {
  dm::FunctionConfig fn = array_entry(
      "ARRAY_COUNT", FunctionCategoryEnum::ARRAY_AGGREGATION_AND_STATISTICS, &sqlg_array_count,
      {{"array", EvaluationKindEnum::DYNAMIC_FULL}}, InferenceModeEnum::STATIC);
  fn.aliases = std::vector<std::string>{"CARDINALITY", "ARRAY_LENGTH"};
  fn.signatures = generate_signatures({shared::subset("list"), {T::BIGINT}});
  fn.templates = {
      {LanguageEnum::SQL, std::string("ARRAY_LENGTH({{ tplexpr(p('array')) }})")},
      {LanguageEnum::DUCKDB, std::string("LEN({{ tplexpr(p('array')) }})")},
      {LanguageEnum::DATAFUSION, std::string("ARRAY_LENGTH({{ tplexpr(p('array')) }}, 1)")},
      {LanguageEnum::TRINO, std::string("CARDINALITY({{ tplexpr(p('array')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns the number of elements in an array.", 100, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "The input array to count elements from"}},
                       {"BIGINT", "The number of elements in the array"}},
      catalogue::note_lines({"- Counts all elements including duplicates and NULL values",
                             "- Returns 0 for empty arrays",
                             "- Also available as CARDINALITY alias",
                             "- Useful for data validation and conditional logic"}));
  fn.examples = catalogue::example_list({
      {"CARDINALITY(ARRAY[1, 2, 3, 4, 5])", "5", {"5", T::BIGINT}, "Count basic array elements"},
      {"CARDINALITY(ARRAY['A', 'B', 'C'])", "3", {"3", T::BIGINT}, "Count string array elements"},
      {"CARDINALITY(ARRAY[1, 1, 2, 2, 3])", "5", {"5", T::BIGINT}, "Count includes duplicates"},
      {"CARDINALITY(ARRAY[1, NULL::BIGINT, 2, NULL::BIGINT])",
       "4",
       {"4", T::BIGINT},
       "Count includes NULL values"},
      {"CARDINALITY(ARRAY[42])", "1", {"1", T::BIGINT}, "Single element array"},
      {"CARDINALITY(ARRAY[]::BIGINT[])", "0", {"0", T::BIGINT}, "Empty array"},
  });
  dm::register_function(std::move(fn));
}

const catalogue::Positions kArrayElement = {{"array", EvaluationKindEnum::DYNAMIC_FULL},
                                            {"element", EvaluationKindEnum::DYNAMIC_FULL}};

void register_array_position() {
  dm::FunctionConfig fn =
      array_entry("ARRAY_POSITION", FunctionCategoryEnum::ARRAY_SEARCH_AND_LOOKUP,
                  &sqlg_array_position, kArrayElement, InferenceModeEnum::PARTIAL);
  for (T t : shared::subset("scalar"))
    dm::add_signature(fn.signatures, {shared::type_to_typelist(t), t, T::BIGINT});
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
      dm::DocSignature{
          {{"array", "ARRAY<T>", "The array to search in"},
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
  fn.examples = catalogue::example_list({
      {"ARRAY_POSITION(ARRAY[1, 2, 3, 4], 3)", "3", {"3", T::BIGINT}, "Find element at position 3"},
      {"ARRAY_POSITION(ARRAY['A', 'B', 'C'], 'B')", "2", {"2", T::BIGINT}, "Find string element"},
      {"ARRAY_POSITION(ARRAY['apple', 'banana', 'apple'], 'apple')",
       "1",
       {"1", T::BIGINT},
       "First occurrence only"},
      {"ARRAY_POSITION(ARRAY[1, 2, 3], 5)",
       "NULL::BIGINT",
       {"null", T::BIGINT},
       "Element not found"},
      {"ARRAY_POSITION(ARRAY[1, NULL::BIGINT, 3], NULL::BIGINT)",
       "2",
       {"2", T::BIGINT},
       "Find NULL element"},
      {"ARRAY_POSITION(ARRAY[]::BIGINT[], 1)", "NULL::BIGINT", {"null", T::BIGINT}, "Empty array"},
      {"ARRAY_POSITION(ARRAY[1, 2, 2, 3], 2)",
       "2",
       {"2", T::BIGINT},
       "First occurrence of duplicate"},
  });
  dm::register_function(std::move(fn));
}

void register_contains() {
  dm::FunctionConfig fn = array_entry("CONTAINS", FunctionCategoryEnum::ARRAY_SEARCH_AND_LOOKUP,
                                      &sqlg_contains, kArrayElement, InferenceModeEnum::PARTIAL);
  fn.aliases = std::vector<std::string>{"ARRAY_CONTAINS"};
  for (T t : {T::BIGINT, T::VARCHAR, T::DATE, T::TIMESTAMP})
    dm::add_signature(fn.signatures, {shared::type_to_typelist(t), t, T::BOOLEAN});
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
  fn.examples = catalogue::example_list({
      {"CONTAINS(ARRAY[1, 2, 3, 4], 3)", "true", {"true", T::BOOLEAN}, "Element exists"},
      {"CONTAINS(ARRAY['A', 'B', 'C'], 'B')",
       "true",
       {"true", T::BOOLEAN},
       "String element exists"},
      {"CONTAINS(ARRAY[1, 2, 3], 5)", "false", {"false", T::BOOLEAN}, "Element does not exist"},
      {"CONTAINS(ARRAY['apple', 'banana'], 'cherry')",
       "false",
       {"false", T::BOOLEAN},
       "String not found"},
      {"CONTAINS(ARRAY[1, 2, 2, 3], 2)", "true", {"true", T::BOOLEAN}, "Duplicate element found"},
      {"CONTAINS(ARRAY[1, NULL::BIGINT, 3], NULL::BIGINT)",
       "NULL::BOOLEAN",
       {"null", T::BOOLEAN},
       "NULL element is NULL"},
      {"CONTAINS(ARRAY[]::BIGINT[], 1)", "false", {"false", T::BOOLEAN}, "Empty array"},
      {"CONTAINS(ARRAY['Hello', 'World'], 'hello')",
       "false",
       {"false", T::BOOLEAN},
       "Case-sensitive comparison"},
  });
  dm::register_function(std::move(fn));
}

void register_contains_sequence() {
  dm::FunctionConfig fn = array_entry(
      "CONTAINS_SEQUENCE", FunctionCategoryEnum::ARRAY_SEARCH_AND_LOOKUP, &sqlg_contains_sequence,
      dynamic_positions({"array", "sequence"}), InferenceModeEnum::STATIC);
  for (T list : shared::subset("list")) dm::add_signature(fn.signatures, {list, list, T::BOOLEAN});
  fn.templates = {
      {LanguageEnum::DUCKDB, std::string(R"TPL(
            (STRPOS(
                LIST_STRING_AGG({{ tplexpr(p('array')) }}),
                LIST_STRING_AGG({{ tplexpr(p('sequence')) }})
            ) > 0)
        )TPL")},
      {LanguageEnum::TRINO,
       std::string("CONTAINS_SEQUENCE({{ tplexpr(p('array')) }}, {{ tplexpr(p('sequence')) }})")},
      {LanguageEnum::BIGQUERY, std::string(R"TPL(
            (STRPOS(
                (SELECT STRING_AGG(CAST(x AS STRING), ',') FROM UNNEST({{ tplexpr(p('array')) }}) x),
                (SELECT STRING_AGG(CAST(x AS STRING), ',') FROM UNNEST({{ tplexpr(p('sequence')) }}) x)
            ) > 0)
        )TPL")},
      {LanguageEnum::DATAFUSION,
       std::string("ARRAY_HAS_ALL({{ tplexpr(p('array')) }}, {{ tplexpr(p('sequence')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns TRUE if the array contains the specified sequence as a contiguous subsequence.", 200,
      {},
      dm::DocSignature{
          {{"array", "ARRAY<T>", "The array to search within"},
           {"sequence", "ARRAY<T>", "The contiguous sequence to find"}},
          {"BOOLEAN", "TRUE if sequence appears contiguously in array, FALSE otherwise"}},
      catalogue::note_lines({"- Checks for contiguous subsequence match",
                             "- Elements must appear in order without gaps",
                             "- Returns FALSE if sequence is not found",
                             "- Empty `sequence` argument yields NULL (not TRUE)",
                             "- Uses element equality comparison"}));
  fn.examples = catalogue::example_list({
      {"CONTAINS_SEQUENCE(ARRAY[1, 2, 3, 4], ARRAY[2, 3])",
       "true",
       {"true", T::BOOLEAN},
       "Contiguous numeric subsequence"},
      {"CONTAINS_SEQUENCE(ARRAY['a', 'b', 'c'], ARRAY['b', 'c'])",
       "true",
       {"true", T::BOOLEAN},
       "Contiguous string subsequence"},
      {"CONTAINS_SEQUENCE(ARRAY[1, 2, 3], ARRAY[3, 2])",
       "false",
       {"false", T::BOOLEAN},
       "Wrong order is not a match"},
      {"CONTAINS_SEQUENCE(ARRAY[1, 2, 3], ARRAY[]::BIGINT[])",
       "NULL::BOOLEAN",
       {"null", T::BOOLEAN},
       "Empty sequence argument"},
  });
  dm::register_function(std::move(fn));
}

void register_array_lookup() {
  dm::FunctionConfig fn =
      array_entry("ARRAY_LOOKUP", FunctionCategoryEnum::ARRAY_SEARCH_AND_LOOKUP, &sqlg_array_lookup,
                  dynamic_positions({"lookup_key", "keys", "values"}), InferenceModeEnum::STATIC);
  for (T t : shared::subset("scalar"))
    for (T u : shared::subset("scalar"))
      dm::add_signature(fn.signatures,
                        {t, shared::type_to_typelist(t), shared::type_to_typelist(u), u});
  fn.templates = {
      {LanguageEnum::DUCKDB,
       std::string(
           "LIST_ELEMENT({{ tplexpr(p('values')) }}, LIST_POSITION({{ tplexpr(p('keys')) }}, "
           "{{ tplexpr(p('lookup_key')) }}))")},
      {LanguageEnum::TRINO,
       std::string("{{ tplexpr(p('values')) }}[ARRAY_POSITION({{ tplexpr(p('keys')) }}, "
                   "{{ tplexpr(p('lookup_key')) }})]")},
      {LanguageEnum::BIGQUERY, std::string(R"TPL(
                (SELECT {{ tplexpr(p('values')) }}[OFFSET(idx)]
                FROM (
                    SELECT idx
                    FROM UNNEST({{ tplexpr(p('keys')) }}) key WITH OFFSET idx
                    WHERE key = {{ tplexpr(p('lookup_key')) }}
                    LIMIT 1
                )
                )
            )TPL")},
      {LanguageEnum::DATAFUSION, std::string("array_element({{ tplexpr(p('values')) }}, "
                                             "CAST(array_position({{ tplexpr(p('keys')) }}, "
                                             "{{ tplexpr(p('lookup_key')) }}) AS INT))")}};
  fn.doc = catalogue::function_doc(
      "Returns the value corresponding to a lookup key using parallel key-value arrays.", 400, {},
      dm::DocSignature{{{"lookup_key", "T", "The key to search for"},
                        {"keys", "ARRAY<T>", "Array of keys"},
                        {"values", "ARRAY<U>", "Array of values (parallel to keys)"}},
                       {"U", "The value at the same position as the key"}},
      catalogue::note_lines({"- Uses two parallel arrays: one for keys, one for values",
                             "- Returns the value at the same index where the key is found",
                             "- Returns NULL if key is not found",
                             "- Only returns the first match if key appears multiple times",
                             "- Arrays must be same length"},
                            /*framed=*/true));
  fn.examples = catalogue::example_list({
      {"ARRAY_LOOKUP('b', ARRAY('a', 'b', 'c'), ARRAY(10, 20, 30))",
       "20",
       {"20", T::BIGINT},
       "Find value by key in parallel arrays"},
      {"ARRAY_LOOKUP('x', ARRAY('a', 'b', 'c'), ARRAY(10, 20, 30))",
       "NULL::BIGINT",
       {nullptr, T::BIGINT},
       "Returns NULL when key is not found"},
      {"ARRAY_LOOKUP(2, ARRAY(1, 2, 3), ARRAY('first', 'second', 'third'))",
       "'second'",
       {"second", T::VARCHAR},
       "Numeric keys with string values"},
      {"ARRAY_LOOKUP('a', ARRAY('a', 'a', 'b'), ARRAY(1, 2, 3))",
       "1",
       {"1", T::BIGINT},
       "Returns first match when key appears multiple times"},
  });
  dm::register_function(std::move(fn));
}

void load_array_search() {
  register_array_count();
  register_array_position();
  register_contains();
  register_contains_sequence();
  register_array_lookup();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array",
                         "07_count_and_search", &load_array_search);

}  // namespace lumora::translator::functions
