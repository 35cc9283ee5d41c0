// Reordering and filtering in the array chapter: ARRAY_REVERSE, ARRAY_SORT (ascending,
// NULLs last), ARRAY_REMOVE (every element equal to a value; a NULL value removes the
// NULL entries) and ARRAY_DISTINCT (alias ARRAY_UNIQUE; one copy of each element, in
// ascending order). Arrays of rows and of arrays compare structurally: ARRAY_REMOVE uses
// IS DISTINCT FROM, and DuckDB's ARRAY_DISTINCT rebuilds an array of rows through
// unnest and SELECT DISTINCT.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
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

// ARRAY_SORT ascending with NULLs last, both written out (DataFusion's form).
NodePtr sort_asc_nulls_last(NodePtr array) {
  return Node::make(Kind::SortArray, {{Key::this_, std::move(array)},
                                      {Key::asc, sqltree::boolean(true)},
                                      {Key::nulls_first, sqltree::boolean(false)}});
}

NodePtr filter(NodePtr array, NodePtr body) {
  return Node::make(Kind::ArrayFilter, {{Key::this_, std::move(array)},
                                        {Key::expression, sqlg_lambda_x(std::move(body))}});
}

NodePtr drop_nulls(NodePtr array) {
  return filter(std::move(array), sqlg_is_not_null(sqltree::column("x")));
}

bool is_nested_array(const dm::TypePtr& t) {
  return t && (t->is_array_of_rows() || t->is_array_of_arrays());
}

NodePtr sqlg_array_reverse(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  const bool own = language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION;
  return sqlg_unary_node(own ? Kind::ArrayReverse : Kind::Reverse, b.recurse(b.p("array")));
}

NodePtr sqlg_array_sort(const sqlg::SqlgBuild& b) {
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::TRINO:
      return sqlg_unary_node(Kind::SortArray, b.recurse(b.p("array")));
    case LanguageEnum::DATAFUSION:
      return sort_asc_nulls_last(b.recurse(b.p("array")));
    default:
      refuse_dialect(b, "ARRAY-SORT-NOT-SUPPORTED-DIALECT",
                     "ARRAY_SORT() is not available for SQL dialect ");
  }
}

NodePtr sqlg_array_remove(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION)
    refuse_dialect(b, "ARRAY-REMOVE-NOT-SUPPORTED-DIALECT",
                   "ARRAY_REMOVE() is not available for SQL dialect ");
  NodePtr array = b.recurse(b.p("array"));
  NodePtr element = b.recurse(b.p("element"));
  if (is_nested_array(b.gto(b.p("array")))) {
    NodePtr kept = filter(std::move(array), sqltree::binary(Kind::NullSafeNEQ, sqltree::column("x"),
                                                            std::move(element)));
    return language == LanguageEnum::TRINO ? sqlg_unary_node(Kind::SortArray, std::move(kept))
                                           : kept;
  }
  // The NULL test of the element is made when the query runs.
  NodePtr otherwise = language == LanguageEnum::DATAFUSION
                          ? sqltree::anonymous("array_remove_all", {array->copy(), element->copy()})
                          : filter(array->copy(), sqltree::binary(Kind::NEQ, sqltree::column("x"),
                                                                  element->copy()));
  NodePtr removed = sqltree::case_(
      {{sqltree::is_null(std::move(element)), drop_nulls(std::move(array))}}, std::move(otherwise));
  return language == LanguageEnum::DATAFUSION
             ? removed
             : sqlg_unary_node(Kind::SortArray, std::move(removed));
}

// DuckDB's list_distinct compares rows by value but loses their order; the array of rows
// is rebuilt as SELECT DISTINCT over its unnested elements, sorted and cast back to the
// feature's type.
NodePtr duckdb_distinct_rows(const sqlg::SqlgBuild& b, NodePtr array) {
  NodePtr unnest =
      Node::make(Kind::Unnest, {{Key::expressions, NodeList{std::move(array)}},
                                {Key::alias, sqltree::table_alias("_lu_u", {"_lu_elem"})}});
  NodePtr inner = sqltree::select({sqltree::column("_lu_elem")});
  inner->from_(std::move(unnest));
  inner->distinct();
  NodePtr outer = sqltree::select({sqlg_unary_node(
      Kind::SortArray, sqlg_unary_node(Kind::ArrayAgg, sqltree::column("_lu_elem")))});
  outer->from_(sqltree::subquery(std::move(inner)));
  return sqltree::cast(sqltree::subquery(std::move(outer)), b.type_for());
}

NodePtr sqlg_array_distinct(const sqlg::SqlgBuild& b) {
  const dm::TypePtr t = b.gto(b.p("array"));
  const bool rows = t && t->is_array_of_rows();
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      NodePtr array = b.recurse(b.p("array"));
      if (rows) return duckdb_distinct_rows(b, std::move(array));
      return sqlg_unary_node(Kind::SortArray,
                             sqlg_unary_node(Kind::ArrayDistinct, std::move(array)));
    }
    case LanguageEnum::TRINO: {
      NodePtr d = sqlg_unary_node(Kind::ArrayDistinct, b.recurse(b.p("array")));
      return sqlg_unary_node(Kind::SortArray, rows ? std::move(d) : drop_nulls(std::move(d)));
    }
    case LanguageEnum::DATAFUSION: {
      NodePtr d = sqltree::func("array_distinct", {b.recurse(b.p("array"))});
      return sort_asc_nulls_last(rows ? std::move(d) : drop_nulls(std::move(d)));
    }
    default:
      refuse_dialect(b, "ARRAY-DISTINCT-NOT-SUPPORTED-DIALECT",
                     "ARRAY_DISTINCT() is not available for SQL dialect ");
  }
}

dm::FunctionConfig reorder_entry(std::string name,
                                 sqltree::NodePtr (*builder)(const sqlg::SqlgBuild&),
                                 std::initializer_list<const char*> positions) {
  return array_entry(std::move(name), FunctionCategoryEnum::ARRAY_FILTERING_AND_TRANSFORMATION,
                     builder, dynamic_positions(positions), InferenceModeEnum::PARTIAL);
}

dm::DocSignature one_array(const char* description, const char* result) {
  return dm::DocSignature{{{"array", "ARRAY<T>", description}}, {"ARRAY<T>", result}};
}

void register_array_reverse() {
  dm::FunctionConfig fn = reorder_entry("ARRAY_REVERSE", &sqlg_array_reverse, {"array"});
  for (T list : shared::subset("list")) dm::add_signature(fn.signatures, {list, list});
  fn.templates = {
      {LanguageEnum::SQL, std::string("REVERSE({{ tplexpr(p('array')) }})")},
      {LanguageEnum::DUCKDB, std::string("list_reverse({{ tplexpr(p('array')) }})")},
      {LanguageEnum::DATAFUSION, std::string("ARRAY_REVERSE({{ tplexpr(p('array')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns the reverse of an array.", 200, {},
      one_array("The input array to reverse", "An array with elements in reverse order"),
      catalogue::note_lines(
          {"- Reverses the order of elements in the input array",
           "- Returns a new array where the first element becomes the last",
           "- The original array is not modified",
           "- Works with any array type: scalars, `ARRAY<ROW>`, and `ARRAY<ARRAY<T>>`"}));
  fn.examples = catalogue::example_list({
      {"ARRAY_REVERSE(ARRAY[1, 2, 3, 4, 5])",
       "ARRAY[5, 4, 3, 2, 1]",
       {"[5, 4, 3, 2, 1]", T::ARRAYBIGINT},
       "Basic numeric reversal"},
      {"ARRAY_REVERSE(ARRAY['A', 'B', 'C'])",
       "ARRAY['C', 'B', 'A']",
       {"[C, B, A]", T::ARRAYVARCHAR},
       "String array reversal"},
      {"ARRAY_REVERSE(ARRAY['hello', 'world'])",
       "ARRAY['world', 'hello']",
       {"[world, hello]", T::ARRAYVARCHAR},
       "Real-world example"},
      {"ARRAY_REVERSE(ARRAY[42])", "ARRAY[42]", {"[42]", T::ARRAYBIGINT}, "Single element array"},
      {"ARRAY_REVERSE(ARRAY[]::BIGINT[])",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "Empty array"},
      {"ARRAY_REVERSE(ARRAY[1, 1, 2, 2])",
       "ARRAY[2, 2, 1, 1]",
       {"[2, 2, 1, 1]", T::ARRAYBIGINT},
       "Array with duplicates"},
  });
  dm::register_function(std::move(fn));
}

void register_array_sort() {
  dm::FunctionConfig fn = reorder_entry("ARRAY_SORT", &sqlg_array_sort, {"array"});
  for (T t : shared::subset("partial_ordering")) {
    const T list = shared::type_to_typelist(t);
    dm::add_signature(fn.signatures, {list, list});
  }
  fn.templates = {
      {LanguageEnum::TRINO, std::string("ARRAY_SORT({{ tplexpr(p('array')) }})")},
      {LanguageEnum::DUCKDB, std::string("LIST_SORT({{ tplexpr(p('array')) }})")},
      {LanguageEnum::BIGQUERY,
       std::string("ARRAY(SELECT x FROM UNNEST({{ tplexpr(p('array')) }}) x ORDER BY x)")},
      {LanguageEnum::DATAFUSION,
       std::string("array_sort({{ tplexpr(p('array')) }}, 'ASC', 'NULLS LAST')")}};
  fn.doc = catalogue::function_doc(
      "Returns the sorted version of an array.", 100, {},
      one_array("The input array to sort",
                "A new array with all elements sorted in ascending order"),
      catalogue::note_lines(
          {"- Sorts elements in ascending natural order", "- Numbers: numerical order (1, 2, 3...)",
           "- Strings: lexicographical order (A, B, C...)",
           "- Dates: chronological order (earliest to latest)",
           "- NULL values are placed at the end of the sorted array",
           "- Preserves duplicate values in the sorted output",
           "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: rows and sub-arrays are "
           "sorted lexicographically by field values"}));
  fn.examples = catalogue::example_list({
      {"ARRAY_SORT(ARRAY[3, 1, 4, 1, 5])",
       "ARRAY[1, 1, 3, 4, 5]",
       {"[1, 1, 3, 4, 5]", T::ARRAYBIGINT},
       "Sort numbers in ascending order"},
      {"ARRAY_SORT(ARRAY['zebra', 'apple', 'banana'])",
       "ARRAY['apple', 'banana', 'zebra']",
       {"[apple, banana, zebra]", T::ARRAYVARCHAR},
       "Sort strings lexicographically"},
      {"ARRAY_SORT(ARRAY['Z', 'a', 'B'])",
       "ARRAY['B', 'Z', 'a']",
       {"[B, Z, a]", T::ARRAYVARCHAR},
       "Case-sensitive sorting"},
      {"ARRAY_SORT(ARRAY[10, 2, 30, 4])",
       "ARRAY[2, 4, 10, 30]",
       {"[2, 4, 10, 30]", T::ARRAYBIGINT},
       "Numerical not string sorting"},
      {"ARRAY_SORT(ARRAY[5])", "ARRAY[5]", {"[5]", T::ARRAYBIGINT}, "Single element array"},
      {"ARRAY_SORT(ARRAY[]::BIGINT[])", "ARRAY[]::BIGINT[]", {"[]", T::ARRAYBIGINT}, "Empty array"},
      {"ARRAY_SORT(ARRAY[2, NULL::BIGINT, 1, NULL::BIGINT, 3])",
       "ARRAY[1, 2, 3, NULL::BIGINT, NULL::BIGINT]",
       {"[1, 2, 3, null, null]", T::ARRAYBIGINT},
       "NULL values at end"},
  });
  dm::register_function(std::move(fn));
}

void register_array_remove() {
  dm::FunctionConfig fn = reorder_entry("ARRAY_REMOVE", &sqlg_array_remove, {"array", "element"});
  for (T t : shared::subset("scalar")) {
    const T list = shared::type_to_typelist(t);
    dm::add_signature(fn.signatures, {list, t, list});
  }
  fn.templates = {
      {LanguageEnum::DATAFUSION,
       std::string("ARRAY_REMOVE_ALL({{ tplexpr(p('array')) }}, {{ tplexpr(p('element')) }})")},
      {LanguageEnum::TRINO,
       std::string(
           "ARRAY_SORT(ARRAY_REMOVE({{ tplexpr(p('array')) }}, {{ tplexpr(p('element')) }}))")},
      {LanguageEnum::DUCKDB,
       std::string(
           "{% if gto(p('array')).is_array_of_rows() or gto(p('array')).is_array_of_arrays() "
           "%}list_filter({{ tplexpr(p('array')) }}, x -> x IS DISTINCT FROM "
           "{{ tplexpr(p('element')) }}){% else %}LIST_SORT(CASE WHEN {{ tplexpr(p('element')) }} "
           "IS NULL THEN list_filter({{ tplexpr(p('array')) }}, x -> x IS NOT NULL) ELSE "
           "list_filter({{ tplexpr(p('array')) }}, x -> x != {{ tplexpr(p('element')) }}) "
           "END){% endif %}")},
      {LanguageEnum::BIGQUERY,
       std::string("ARRAY(SELECT x FROM UNNEST({{ tplexpr(p('array')) }}) x WHERE x != "
                   "{{ tplexpr(p('element')) }} ORDER BY x)")}};
  fn.doc = catalogue::function_doc(
      "Returns an array with all occurrences of the specified element removed.", 400, {},
      dm::DocSignature{
          {{"array", "ARRAY<T>", "The input array from which to remove elements"},
           {"element", "T", "The element to remove from the array"}},
          {"ARRAY<T>", "A new array with all occurrences of the specified element removed"}},
      catalogue::note_lines({"- Removes ALL occurrences of the specified element",
                             "- Result element order is normalized (often sorted) so behavior is "
                             "stable across backends",
                             "- Returns empty array if all elements are removed",
                             "- Can be used to remove NULL values from arrays",
                             "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: element equality uses "
                             "`IS DISTINCT FROM` (exact structural match)"}));
  fn.examples = catalogue::example_list({
      {"ARRAY_REMOVE(ARRAY[1, 2, 2, 3, 2], 2)",
       "ARRAY[1, 3]",
       {"[1, 3]", T::ARRAYBIGINT},
       "Remove all occurrences of 2"},
      {"ARRAY_REMOVE(ARRAY['A', 'B', 'A', 'C'], 'A')",
       "ARRAY['B', 'C']",
       {"[B, C]", T::ARRAYVARCHAR},
       "Remove all occurrences of 'A'"},
      {"ARRAY_REMOVE(ARRAY[1, 2, 3], 4)",
       "ARRAY[1, 2, 3]",
       {"[1, 2, 3]", T::ARRAYBIGINT},
       "Element not in array"},
      {"ARRAY_REMOVE(ARRAY[5, 5, 5], 5)",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "Remove all elements"},
      {"ARRAY_REMOVE(ARRAY['apple', 'banana'], 'apple')",
       "ARRAY['banana']",
       {"[banana]", T::ARRAYVARCHAR},
       "Remove specific string"},
      {"ARRAY_REMOVE(ARRAY[]::BIGINT[], 1)",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "Empty array"},
      {"ARRAY_REMOVE(ARRAY[1, NULL::BIGINT, 2, NULL::BIGINT], NULL::BIGINT)",
       "ARRAY[1, 2]",
       {"[1, 2]", T::ARRAYBIGINT},
       "Remove NULL values"},
  });
  dm::register_function(std::move(fn));
}

void register_array_distinct() {
  dm::FunctionConfig fn = reorder_entry("ARRAY_DISTINCT", &sqlg_array_distinct, {"array"});
  fn.aliases = std::vector<std::string>{"ARRAY_UNIQUE"};
  for (T t : shared::subset("partial_ordering")) {
    if (t == T::ROW) continue;
    const T list = shared::type_to_typelist(t);
    dm::add_signature(fn.signatures, {list, list});
  }
  fn.templates = {
      {LanguageEnum::TRINO, std::string("ARRAY_SORT(ARRAY_DISTINCT({{ tplexpr(p('array')) }}))")},
      {LanguageEnum::DUCKDB,
       std::string(
           "{% if gto(p('array')).is_array_of_rows() %}CAST((SELECT list_sort(list(_lu_elem)) "
           "FROM (SELECT DISTINCT _lu_elem FROM unnest({{ tplexpr(p('array')) }}) AS "
           "_lu_u(_lu_elem))) AS {{ gt(identifier) }}){% else "
           "%}LIST_SORT(LIST_DISTINCT({{ tplexpr(p('array')) }})){% endif %}")},
      {LanguageEnum::BIGQUERY,
       std::string("ARRAY(SELECT DISTINCT x FROM UNNEST({{ tplexpr(p('array')) }}) x ORDER BY x)")},
      {LanguageEnum::DATAFUSION, std::string("ARRAY_DISTINCT({{ tplexpr(p('array')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns an array with distinct elements, sorted in ascending order.", 300, {},
      one_array("The input array containing possible duplicate elements",
                "An array with distinct elements sorted in ascending order"),
      catalogue::note_lines(
          {"- Removes all duplicate elements and sorts the result",
           "- Returns sorted distinct elements", "- Eliminates all duplicates using set semantics",
           "- Handles NULL values consistently", "- Empty arrays remain empty",
           "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: equality is structural "
           "(exact field names, types, and values)"}));
  fn.examples = catalogue::example_list({
      {"ARRAY_DISTINCT(ARRAY[1, 2, 2, 3, 3, 3])",
       "ARRAY[1, 2, 3]",
       {"[1, 2, 3]", T::ARRAYBIGINT},
       "Remove duplicate numbers"},
      {"ARRAY_DISTINCT(ARRAY['A', 'B', 'A', 'C', 'B'])",
       "ARRAY['A', 'B', 'C']",
       {"[A, B, C]", T::ARRAYVARCHAR},
       "Remove duplicate strings"},
      {"ARRAY_DISTINCT(ARRAY['apple', 'banana', 'apple'])",
       "ARRAY['apple', 'banana']",
       {"[apple, banana]", T::ARRAYVARCHAR},
       "Real-world string example"},
      {"ARRAY_DISTINCT(ARRAY[1, 2, 3])",
       "ARRAY[1, 2, 3]",
       {"[1, 2, 3]", T::ARRAYBIGINT},
       "No duplicates to remove"},
      {"ARRAY_DISTINCT(ARRAY[5, 5, 5])",
       "ARRAY[5]",
       {"[5]", T::ARRAYBIGINT},
       "All elements the same"},
      {"ARRAY_DISTINCT(ARRAY[]::BIGINT[])",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "Empty array"},
      {"ARRAY_UNIQUE(ZIP(ARRAY[1, 1, 2] AS x, ARRAY[10, 10, 20] AS y))",
       "ARRAY[ROW(1 AS x, 10 AS y), ROW(2 AS x, 20 AS y)]",
       {"[{x: 1, y: 10}, {x: 2, y: 20}]", T::ARRAYROW},
       "Distinct rows from ZIP (DuckDB: unnest + DISTINCT + list rebuild)"},
  });
  dm::register_function(std::move(fn));
}

void load_array_reorder() {
  register_array_reverse();
  register_array_sort();
  register_array_remove();
  register_array_distinct();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "06_reorder_and_filter", &load_array_reorder);

}  // namespace lumora::translator::functions
