// The set operations of the array chapter: ARRAY_INTERSECT, ARRAY_UNION, ARRAY_EXCEPT and
// ARRAYS_OVERLAP. Results are sorted where the engine's function does not define an
// order. DuckDB has no set functions over arrays of rows or of arrays that compare them
// structurally, so for those the tree and template unnest the arrays and use the query
// set operators.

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

NodePtr sort_array(NodePtr array) { return sqlg_unary_node(Kind::SortArray, std::move(array)); }

NodePtr intersect(NodePtr a1, NodePtr a2) {
  return Node::make(Kind::ArrayIntersect,
                    {{Key::expressions, NodeList{std::move(a1), std::move(a2)}}});
}

NodePtr coalesce(NodePtr value, NodePtr fallback) {
  return Node::make(Kind::Coalesce, {{Key::this_, std::move(value)},
                                     {Key::expressions, NodeList{std::move(fallback)}}});
}

bool is_nested_array(const sqlg::SqlgBuild& b, const char* param) {
  const dm::TypePtr t = b.gto(b.p(param));
  return t && (t->is_array_of_rows() || t->is_array_of_arrays());
}

// SELECT UNNEST(array) AS _lu_u
NodePtr unnest_lu_u_select(NodePtr array) {
  return sqltree::select({sqltree::alias_(
      Node::make(Kind::Unnest, {{Key::expressions, NodeList{std::move(array)}}}), "_lu_u")});
}

// The sorted list of the query's _lu_u column.
NodePtr list_sort_from_subquery(NodePtr query) {
  NodePtr gather = sqltree::select({sqltree::func("list", {sqltree::column("_lu_u")})});
  gather->from_(sqltree::subquery(std::move(query)));
  return sort_array(sqltree::subquery(std::move(gather)));
}

NodePtr sqlg_array_intersect(const sqlg::SqlgBuild& b) {
  NodePtr a1 = b.recurse(b.p("array1"));
  NodePtr a2 = b.recurse(b.p("array2"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sort_array(intersect(std::move(a1), std::move(a2)));
    case LanguageEnum::TRINO:
      return coalesce(sort_array(intersect(std::move(a1), std::move(a2))), sqlg_empty_array(b));
    case LanguageEnum::DATAFUSION:
      return sort_array(intersect(coalesce(std::move(a1), sqlg_empty_array(b)),
                                  coalesce(std::move(a2), sqlg_empty_array(b))));
    default:
      refuse_dialect(b, "ARRAY-INTERSECT-NOT-SUPPORTED-DIALECT",
                     "ARRAY_INTERSECT() is not available for SQL dialect ");
  }
}

NodePtr sqlg_array_union(const sqlg::SqlgBuild& b) {
  NodePtr a1 = b.recurse(b.p("array1"));
  NodePtr a2 = b.recurse(b.p("array2"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      if (is_nested_array(b, "array1")) {
        NodePtr both = sqltree::union_(unnest_lu_u_select(std::move(a1)),
                                       unnest_lu_u_select(std::move(a2)), /*distinct=*/false);
        NodePtr distinct = sqltree::select({sqltree::column("_lu_u")});
        distinct->distinct();
        distinct->from_(sqltree::subquery(std::move(both)));
        return list_sort_from_subquery(std::move(distinct));
      }
      NodePtr concat = Node::make(Kind::ArrayConcat, {{Key::this_, std::move(a1)},
                                                      {Key::expressions, NodeList{std::move(a2)}}});
      return sort_array(sqlg_unary_node(Kind::ArrayDistinct, std::move(concat)));
    }
    case LanguageEnum::TRINO:
    case LanguageEnum::DATAFUSION:
      return sort_array(sqltree::func("array_union", {std::move(a1), std::move(a2)}));
    default:
      refuse_dialect(b, "ARRAY-UNION-NOT-SUPPORTED-DIALECT",
                     "ARRAY_UNION() is not available for SQL dialect ");
  }
}

NodePtr array_except(NodePtr a1, NodePtr a2) {
  return Node::make(Kind::ArrayExcept,
                    {{Key::this_, std::move(a1)}, {Key::expression, std::move(a2)}});
}

// DuckDB keeps every copy of a kept element of array1, as its template's comprehension
// does; arrays of rows or of arrays go through EXCEPT, which keeps one.
NodePtr sqlg_array_except(const sqlg::SqlgBuild& b) {
  NodePtr a1 = b.recurse(b.p("array1"));
  NodePtr a2 = b.recurse(b.p("array2"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      if (is_nested_array(b, "array1"))
        return list_sort_from_subquery(
            sqltree::except_(unnest_lu_u_select(std::move(a1)), unnest_lu_u_select(std::move(a2))));
      NodePtr kept =
          sqltree::not_(Node::make(Kind::ArrayContains, {{Key::this_, std::move(a2)},
                                                         {Key::expression, sqltree::column("x")}}));
      return sort_array(Node::make(
          Kind::ArrayFilter,
          {{Key::this_, std::move(a1)}, {Key::expression, sqlg_lambda_x(std::move(kept))}}));
    }
    case LanguageEnum::TRINO:
      return sort_array(array_except(std::move(a1), std::move(a2)));
    default:
      return array_except(std::move(a1), std::move(a2));
  }
}

NodePtr sqlg_arrays_overlap(const sqlg::SqlgBuild& b) {
  NodePtr common = sort_array(intersect(b.recurse(b.p("array1")), b.recurse(b.p("array2"))));
  return sqltree::binary(Kind::GT, sqlg_array_len(b, std::move(common)),
                         sqltree::number_literal(0));
}

const char* const kNestedTypeNote =
    "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: both arrays must have the same element type; "
    "mismatched schemas raise a user error";

dm::FunctionConfig set_entry(std::string name, sqltree::NodePtr (*builder)(const sqlg::SqlgBuild&),
                             InferenceModeEnum mode) {
  return array_entry(std::move(name), FunctionCategoryEnum::ARRAY_SET_OPERATIONS, builder,
                     dynamic_positions({"array1", "array2"}), mode);
}

// (L, L, L) for the array type L of each element type that has an order.
dm::FunctionSignatures ordered_set_signatures() {
  dm::FunctionSignatures signatures;
  for (T t : shared::subset("partial_ordering")) {
    const T list = shared::type_to_typelist(t);
    dm::add_signature(signatures, {list, list, list});
  }
  return signatures;
}

dm::DocSignature two_arrays(const char* first, const char* second, const char* result_type,
                            const char* result) {
  return dm::DocSignature{{{"array1", "ARRAY<T>", first}, {"array2", "ARRAY<T>", second}},
                          {result_type, result}};
}

void register_array_intersect() {
  dm::FunctionConfig fn =
      set_entry("ARRAY_INTERSECT", &sqlg_array_intersect, InferenceModeEnum::PARTIAL);
  fn.signatures = ordered_set_signatures();
  fn.templates = {
      {LanguageEnum::TRINO,
       std::string(
           "array_sort(ARRAY_INTERSECT({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }}))")},
      {LanguageEnum::DUCKDB,
       std::string(
           "list_sort(LIST_INTERSECT({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }}))")},
      {LanguageEnum::BIGQUERY,
       std::string("ARRAY(SELECT x FROM UNNEST({{ tplexpr(p('array1')) }}) x WHERE x IN "
                   "UNNEST({{ tplexpr(p('array2')) }}) ORDER BY x)")},
      {LanguageEnum::DATAFUSION,
       std::string("ARRAY_INTERSECT({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns the intersection of two arrays using set semantics.", 200, {},
      two_arrays("The first input array", "The second input array", "ARRAY<T>",
                 "An array containing the distinct elements that appear in both input arrays"),
      catalogue::note_lines({"- Uses set semantics: duplicates in input arrays are removed",
                             "- Returns only unique elements that exist in both arrays",
                             "- Result is sorted lexicographically",
                             "- Returns empty array if no common elements exist",
                             "- Null arrays are treated as empty arrays", kNestedTypeNote}));
  fn.examples = catalogue::example_list({
      catalogue::label("Typical set results"),
      {"ARRAY_INTERSECT(ARRAY['A', 'B'], ARRAY['B', 'C'])",
       "ARRAY['B']",
       {"[B]", T::ARRAYVARCHAR},
       "Basic intersection"},
      {"ARRAY_INTERSECT(ARRAY['A', 'B', 'C'], ARRAY['B', 'C'])",
       "ARRAY['B', 'C']",
       {"[B, C]", T::ARRAYVARCHAR},
       "Multiple matching values"},
      {"ARRAY_INTERSECT(ARRAY['A', 'B', 'B', 'B', 'C'], ARRAY['B', 'B'])",
       "ARRAY['B']",
       {"[B]", T::ARRAYVARCHAR},
       "Set intersection: returns unique elements only"},
      {"ARRAY_INTERSECT(ARRAY['A', 'A', 'B'], ARRAY['A', 'B', 'B', 'B'])",
       "ARRAY['A', 'B']",
       {"[A, B]", T::ARRAYVARCHAR},
       "Set semantics: duplicates removed"},
      {"ARRAY_INTERSECT(ARRAY[1, 1, 2, 2, 2], ARRAY[1, 2, 2, 3])",
       "ARRAY[1, 2]",
       {"[1, 2]", T::ARRAYBIGINT},
       "Returns distinct common elements"},
      {"ARRAY_INTERSECT(ARRAY[1, 2, 3], ARRAY[2, 3, 4])",
       "ARRAY[2, 3]",
       {"[2, 3]", T::ARRAYBIGINT},
       "Numeric intersection"},
      catalogue::label("Edge cases"),
      {"ARRAY_INTERSECT(ARRAY[1, 2], ARRAY[3, 4])",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "No intersection"},
      {"ARRAY_INTERSECT(ARRAY['A', 'B'], NULL::ARRAY(VARCHAR))",
       "ARRAY[]::VARCHAR[]",
       {"[]", T::ARRAYVARCHAR},
       "Null handling"},
      {"ARRAY_INTERSECT(ARRAY[]::VARCHAR[], ARRAY['A', 'B'])",
       "ARRAY[]::VARCHAR[]",
       {"[]", T::ARRAYVARCHAR},
       "Empty array"},
  });
  dm::register_function(std::move(fn));
}

void register_array_union() {
  dm::FunctionConfig fn = set_entry("ARRAY_UNION", &sqlg_array_union, InferenceModeEnum::PARTIAL);
  fn.signatures = ordered_set_signatures();
  fn.templates = {
      {LanguageEnum::TRINO,
       std::string(
           "array_sort(ARRAY_UNION({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }}))")},
      {LanguageEnum::DUCKDB,
       std::string(
           "{% if gto(p('array1')).is_array_of_rows() or gto(p('array1')).is_array_of_arrays() "
           "%}list_sort((SELECT list(_lu_u) FROM (SELECT DISTINCT _lu_u FROM (SELECT "
           "UNNEST({{ tplexpr(p('array1')) }}) AS _lu_u UNION ALL SELECT "
           "UNNEST({{ tplexpr(p('array2')) }}) AS _lu_u)))){% else "
           "%}list_sort(LIST_DISTINCT(LIST_CONCAT({{ tplexpr(p('array1')) }}, "
           "{{ tplexpr(p('array2')) }}))){% endif %}")},
      {LanguageEnum::BIGQUERY,
       std::string("ARRAY(SELECT DISTINCT x FROM UNNEST(ARRAY_CONCAT({{ tplexpr(p('array1')) }}, "
                   "{{ tplexpr(p('array2')) }})) x ORDER BY x)")},
      {LanguageEnum::DATAFUSION,
       std::string(
           "ARRAY_SORT(ARRAY_UNION({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }}))")}};
  fn.doc = catalogue::function_doc(
      "Returns the union of two arrays, eliminating duplicate elements.", 100, {},
      two_arrays("The first input array", "The second input array", "ARRAY<T>",
                 "An array containing all unique elements from both input arrays"),
      catalogue::note_lines({"- Combines all unique elements from both arrays",
                             "- Eliminates duplicate elements using set semantics",
                             "- Result is sorted lexicographically",
                             "- Works with arrays of any comparable type",
                             "- Empty arrays are handled gracefully", kNestedTypeNote}));
  fn.examples = catalogue::example_list({
      catalogue::label("Typical unions"),
      {"ARRAY_UNION(ARRAY[1, 2, 3], ARRAY[2, 3, 4])",
       "ARRAY[1, 2, 3, 4]",
       {"[1, 2, 3, 4]", T::ARRAYBIGINT},
       "Basic union with numeric arrays"},
      {"ARRAY_UNION(ARRAY['apple', 'banana'], ARRAY['banana', 'cherry'])",
       "ARRAY['apple', 'banana', 'cherry']",
       {"[apple, banana, cherry]", T::ARRAYVARCHAR},
       "String arrays with duplicates"},
      {"ARRAY_UNION(ARRAY['A', 'B', 'C'], ARRAY['B', 'C', 'D'])",
       "ARRAY['A', 'B', 'C', 'D']",
       {"[A, B, C, D]", T::ARRAYVARCHAR},
       "Multiple overlapping elements"},
      {"ARRAY_UNION(ARRAY[1, 1, 2], ARRAY[2, 2, 3])",
       "ARRAY[1, 2, 3]",
       {"[1, 2, 3]", T::ARRAYBIGINT},
       "Duplicates within arrays eliminated"},
      {"ARRAY_UNION(ARRAY[1, 2], ARRAY[3, 4])",
       "ARRAY[1, 2, 3, 4]",
       {"[1, 2, 3, 4]", T::ARRAYBIGINT},
       "No overlapping elements"},
      {"ARRAY_UNION(ARRAY['Z', 'A'], ARRAY['B', 'Y'])",
       "ARRAY['A', 'B', 'Y', 'Z']",
       {"[A, B, Y, Z]", T::ARRAYVARCHAR},
       "Result is sorted lexicographically"},
      catalogue::label("Edge cases"),
      {"ARRAY_UNION(ARRAY[]::BIGINT[], ARRAY[1, 2])",
       "ARRAY[1, 2]",
       {"[1, 2]", T::ARRAYBIGINT},
       "Empty array union"},
  });
  dm::register_function(std::move(fn));
}

void register_array_except() {
  dm::FunctionConfig fn = set_entry("ARRAY_EXCEPT", &sqlg_array_except, InferenceModeEnum::PARTIAL);
  fn.signatures = ordered_set_signatures();
  fn.templates = {
      {LanguageEnum::SQL,
       std::string("ARRAY_EXCEPT({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})")},
      {LanguageEnum::TRINO,
       std::string(
           "array_sort(ARRAY_EXCEPT({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }}))")},
      {LanguageEnum::DUCKDB,
       std::string(
           "{% if gto(p('array1')).is_array_of_rows() or gto(p('array1')).is_array_of_arrays() "
           "%}list_sort((SELECT list(_lu_u) FROM (SELECT UNNEST({{ tplexpr(p('array1')) }}) AS "
           "_lu_u EXCEPT SELECT UNNEST({{ tplexpr(p('array2')) }}) AS _lu_u))){% else "
           "%}list_sort([x for x in {{ tplexpr(p('array1')) }} if NOT "
           "list_contains({{ tplexpr(p('array2')) }}, x)]){% endif %}")},
      {LanguageEnum::BIGQUERY,
       std::string("ARRAY(SELECT x FROM UNNEST({{ tplexpr(p('array1')) }}) x WHERE x NOT IN "
                   "UNNEST({{ tplexpr(p('array2')) }}) ORDER BY x)")}};
  fn.doc = catalogue::function_doc(
      "Returns the difference of two arrays using set semantics.", 300, {},
      two_arrays("The source array from which elements will be removed",
                 "The array containing elements to be removed from array1", "ARRAY<T>",
                 "An array containing elements from array1 that do not appear in array2"),
      catalogue::note_lines(
          {"- Uses set semantics: removes ALL occurrences of matching elements",
           "- Performs set subtraction (array1 - array2)",
           "- Result contains only unique elements from array1 not found in array2",
           "- Result is sorted lexicographically", "- Empty arrays are handled gracefully",
           kNestedTypeNote}));
  fn.examples = catalogue::example_list({
      catalogue::label("Set subtraction"),
      {"ARRAY_EXCEPT(ARRAY['A', 'B'], ARRAY['B', 'C'])",
       "ARRAY['A']",
       {"[A]", T::ARRAYVARCHAR},
       "Basic exclusion"},
      {"ARRAY_EXCEPT(ARRAY['A', 'B', 'C'], ARRAY['B', 'C'])",
       "ARRAY['A']",
       {"[A]", T::ARRAYVARCHAR},
       "Excluding multiple elements"},
      {"ARRAY_EXCEPT(ARRAY['A', 'B', 'B', 'B', 'C'], ARRAY['B'])",
       "ARRAY['A', 'C']",
       {"[A, C]", T::ARRAYVARCHAR},
       "Set exclusion: removes ALL 'B's"},
      {"ARRAY_EXCEPT(ARRAY['A', 'A', 'B'], ARRAY['A', 'B', 'B'])",
       "ARRAY[]::VARCHAR[]",
       {"[]", T::ARRAYVARCHAR},
       "Set exclusion: removes all 'A's and 'B's"},
      {"ARRAY_EXCEPT(ARRAY[1, 1, 2, 2, 2], ARRAY[1, 2, 2])",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "Set exclusion: removes all 1's and 2's"},
      {"ARRAY_EXCEPT(ARRAY['A', 'B'], ARRAY['A', 'B'])",
       "ARRAY[]::VARCHAR[]",
       {"[]", T::ARRAYVARCHAR},
       "Complete removal"},
      {"ARRAY_EXCEPT(ARRAY[1, 2, 3], ARRAY[4, 5])",
       "ARRAY[1, 2, 3]",
       {"[1, 2, 3]", T::ARRAYBIGINT},
       "No elements to remove"},
      catalogue::label("Edge cases"),
      {"ARRAY_EXCEPT(ARRAY[]::BIGINT[], ARRAY[1, 2])",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "Empty source array"},
  });
  dm::register_function(std::move(fn));
}

void register_arrays_overlap() {
  dm::FunctionConfig fn =
      set_entry("ARRAYS_OVERLAP", &sqlg_arrays_overlap, InferenceModeEnum::STATIC);
  for (T list : shared::subset("list")) dm::add_signature(fn.signatures, {list, list, T::BOOLEAN});
  fn.templates = {
      {LanguageEnum::DUCKDB,
       std::string("(len(list_sort(LIST_INTERSECT({{ tplexpr(p('array1')) }}, "
                   "{{ tplexpr(p('array2')) }}))) > 0)")},
      {LanguageEnum::SQL,
       std::string("ARRAYS_OVERLAP({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns TRUE if any elements are common between the two arrays.", 400, {},
      two_arrays("First array to check", "Second array to check", "BOOLEAN",
                 "TRUE if arrays share at least one element, FALSE otherwise"),
      catalogue::note_lines({"- Returns TRUE if arrays have any common elements",
                             "- Returns FALSE if arrays have no common elements",
                             "- Empty arrays return false", "- Uses element equality comparison"},
                            /*framed=*/true));
  fn.examples = catalogue::example_list({
      {"ARRAYS_OVERLAP(ARRAY[1, 2], ARRAY[2, 3])",
       "true",
       {"true", T::BOOLEAN},
       "Shares element 2"},
      {"ARRAYS_OVERLAP(ARRAY[1, 2], ARRAY[3, 4])",
       "false",
       {"false", T::BOOLEAN},
       "Disjoint arrays"},
      {"ARRAYS_OVERLAP(ARRAY[]::BIGINT[], ARRAY[1])",
       "false",
       {"false", T::BOOLEAN},
       "Empty array"},
  });
  dm::register_function(std::move(fn));
}

void load_array_set_operations() {
  register_array_intersect();
  register_array_union();
  register_array_except();
  register_arrays_overlap();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "05_set_operations", &load_array_set_operations);

}  // namespace lumora::translator::functions
