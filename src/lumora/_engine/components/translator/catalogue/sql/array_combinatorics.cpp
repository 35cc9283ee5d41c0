// Flattening and combinatorics of arrays: FLATTEN (alias ARRAY_FLATTEN; one level of an
// array of arrays), COMBINATIONS (every unordered pair of positions), PERMUTATIONS (every
// ordered pair of distinct positions) and NGRAMS (the sliding windows of n adjacent
// elements). Pairs and windows are taken by position, never by value, and come in
// ascending order of their first position, then their second.

#include <algorithm>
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

NodePtr num(std::int64_t v) { return sqltree::number_literal(v); }
NodePtr col(const char* name) { return sqltree::column(name); }
NodePtr series(NodePtr start, NodePtr end) {
  return Node::make(Kind::GenerateSeries,
                    {{Key::start, std::move(start)}, {Key::end, std::move(end)}});
}
NodePtr transform(NodePtr array, const char* variable, NodePtr body) {
  return Node::make(Kind::Transform, {{Key::this_, std::move(array)},
                                      {Key::expression, sqlg_lambda_x(std::move(body), variable)}});
}

NodePtr sqlg_flatten_fn(const sqlg::SqlgBuild& b) {
  return sqlg_unary_node(Kind::Flatten, b.recurse(b.p("array")));
}

// The pair [array[i], array[j]] of the elements at two positions.
NodePtr pair_at(const sqlg::SqlgBuild& b, const NodePtr& array) {
  return sqltree::array({sqlg_array_element_at(b, array->copy(), col("i")),
                         sqlg_array_element_at(b, array->copy(), col("j"))});
}

// Every pair of positions i < j (or i != j when ordered), as a flattened transform of the
// position series; fewer than two elements give the empty array.
NodePtr pair_lists(const sqlg::SqlgBuild& b, bool ordered) {
  NodePtr array = b.recurse(b.p("array"));
  const auto n = [&] { return sqlg_array_len(b, array->copy()); };
  NodePtr inner;
  if (ordered) {
    NodePtr pairs =
        transform(series(num(1), n()), "j",
                  sqltree::if_(sqltree::binary(Kind::NEQ, col("j"), col("i")), pair_at(b, array)));
    inner = Node::make(Kind::ArrayFilter,
                       {{Key::this_, std::move(pairs)},
                        {Key::expression, sqlg_lambda_x(sqlg_is_not_null(col("x")))}});
  } else {
    inner = transform(series(sqltree::binary(Kind::Add, col("i"), num(1)), n()), "j",
                      pair_at(b, array));
  }
  NodePtr all =
      sqlg_unary_node(Kind::Flatten, transform(series(num(1), n()), "i", std::move(inner)));
  NodePtr result = sqltree::case_({{sqltree::binary(Kind::LT, n(), num(2)), sqltree::array({})}},
                                  std::move(all));
  return sqltree::cast(std::move(result), b.type_for());
}

// DataFusion: the pairs aggregated in order over the cross join of two position series.
NodePtr df_pair_lists(const sqlg::SqlgBuild& b, bool ordered) {
  NodePtr array = b.recurse(b.p("array"));
  const auto n = [&] { return sqlg_array_len(b, array->copy()); };
  NodePtr order = Node::make(
      Kind::Order,
      {{Key::this_, pair_at(b, array)},
       {Key::expressions, NodeList{sqltree::ordered(col("i")), sqltree::ordered(col("j"))}}});
  NodePtr query = sqltree::select({sqlg_unary_node(Kind::ArrayAgg, std::move(order))});
  query->from_(sqlg_df_series_unnest(b, n(), "i"));
  query->put(Key::joins,
             NodeList{Node::make(Kind::Join, {{Key::this_, sqlg_df_series_unnest(b, n(), "j", "u")},
                                              {Key::kind, std::string("CROSS")}})});
  query->where(sqltree::binary(ordered ? Kind::NEQ : Kind::GT, col("j"), col("i")));
  NodePtr result = sqltree::case_({{sqltree::binary(Kind::LT, n(), num(2)), sqlg_empty_array(b)}},
                                  sqltree::subquery(std::move(query)));
  return sqltree::cast(std::move(result), b.type_for());
}

NodePtr sqlg_combinations(const sqlg::SqlgBuild& b) {
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return pair_lists(b, false);
    case LanguageEnum::TRINO:
      return sqltree::cast(sqltree::func("combinations", {b.recurse(b.p("array")), num(2)}),
                           b.type_for());
    case LanguageEnum::DATAFUSION:
      return df_pair_lists(b, false);
    default:
      refuse_dialect(b, "COMBINATIONS-NOT-SUPPORTED-DIALECT",
                     "COMBINATIONS() is not available for SQL dialect ");
  }
}

NodePtr sqlg_permutations(const sqlg::SqlgBuild& b) {
  return b.ctx.base_language == LanguageEnum::DATAFUSION ? df_pair_lists(b, true)
                                                         : pair_lists(b, true);
}

// Windows start at the positions 1 to GREATEST(1, length - n + 1); n is not checked.
NodePtr sqlg_ngrams(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr n = b.recurse(b.p("n"));
  if (b.ctx.base_language == LanguageEnum::TRINO)
    return sqltree::cast(
        sqltree::func("ngrams", {std::move(array),
                                 sqltree::cast(std::move(n), sqlg_data_type(b, "INTEGER"))}),
        b.type_for());
  const auto len = [&] { return sqlg_array_len(b, array->copy()); };
  const auto end = [&] {
    return sqltree::binary(Kind::Sub, sqltree::binary(Kind::Add, col("i"), n->copy()), num(1));
  };
  NodePtr upper = Node::make(
      Kind::Greatest,
      {{Key::this_, num(1)},
       {Key::expressions, NodeList{sqltree::binary(
                              Kind::Add, sqltree::binary(Kind::Sub, len(), n->copy()), num(1))}}});
  NodePtr empty = sqltree::eq(len(), num(0));
  NodePtr result;
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    NodePtr window = Node::make(Kind::ArraySlice, {{Key::this_, array->copy()},
                                                   {Key::start, sqlg_df_int(b, col("i"))},
                                                   {Key::end, sqlg_df_int(b, end())}});
    NodePtr query = sqltree::select({sqlg_ordered_array_agg(std::move(window), col("i"))});
    query->from_(sqlg_df_series_unnest(b, std::move(upper), "i"));
    result = sqltree::case_({{std::move(empty), sqlg_empty_array(b)}},
                            sqltree::subquery(std::move(query)));
  } else {
    NodePtr windows = transform(series(num(1), std::move(upper)), "i",
                                sqlg_slice_bracket(array->copy(), col("i"), end()));
    result = sqltree::case_({{std::move(empty), sqltree::array({})}}, std::move(windows));
  }
  return sqltree::cast(std::move(result), b.type_for());
}

// The arrays of ordered element types, then the other array types. The type model gives
// an array of arrays the family ARRAY (no ARRAYARRAY... member names it), so that family
// closes the list: without it no array of arrays would match.
std::vector<T> pairable_arrays() {
  std::vector<T> arrays;
  for (T t : shared::subset("partial_ordering")) arrays.push_back(shared::type_to_typelist(t));
  for (T list : shared::subset("list"))
    if (std::find(arrays.begin(), arrays.end(), list) == arrays.end()) arrays.push_back(list);
  arrays.push_back(T::ARRAY);
  return arrays;
}

const char* const kElementsNote =
    "- Supports scalar arrays, arrays of rows (`ARRAY<ROW(...)>`), and nested arrays "
    "(`ARRAY<ARRAY<T>>`)";

dm::FunctionConfig pairing_entry(std::string name, FunctionCategoryEnum category,
                                 sqltree::NodePtr (*builder)(const sqlg::SqlgBuild&), bool with_n) {
  dm::FunctionConfig fn =
      array_entry(std::move(name), category, builder,
                  with_n ? dynamic_positions({"array", "n"}) : dynamic_positions({"array"}),
                  InferenceModeEnum::DYNAMIC);
  fn.denylist = dm::DialectTokens{LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
  // The result is the type rule's: GUESS stands in the result place of each key, so that
  // signature matching reads the parameter types as parameters.
  for (T list : pairable_arrays()) {
    if (with_n)
      dm::add_signature(fn.signatures, {list, T::BIGINT, T::GUESS});
    else
      dm::add_signature(fn.signatures, {list, T::GUESS});
  }
  return fn;
}

catalogue::ExampleRow nested(const char* call, const char* value, const char* note) {
  return {call, call, {value, T::ARRAYARRAYGENERIC}, note};
}

void register_flatten() {
  dm::FunctionConfig fn =
      array_entry("FLATTEN", FunctionCategoryEnum::ARRAY_FILTERING_AND_TRANSFORMATION,
                  &sqlg_flatten_fn, dynamic_positions({"array"}), InferenceModeEnum::DYNAMIC);
  fn.aliases = std::vector<std::string>{"ARRAY_FLATTEN"};
  fn.templates = {{LanguageEnum::SQL, std::string("FLATTEN({{ tplexpr(p('array')) }})")}};
  fn.doc = catalogue::function_doc(
      "Flattens a nested array structure into a single-level array.", 500, {},
      dm::DocSignature{{{"array", "ARRAY<ARRAY<T>>", "Nested array to flatten one level"}},
                       {"ARRAY<T>", "Single-level array of inner elements"}},
      catalogue::note_lines(
          {"- Flattens one level of nesting", "- Preserves element order",
           "- Works with any array element type", "- Empty nested arrays are removed from result",
           "- Pass an array of arrays (for example `ARRAY[ARRAY[1, 2], ARRAY[3, 4]]`), not "
           "multiple "
           "sibling arguments"},
          /*framed=*/true));
  fn.examples = catalogue::example_list({
      {"FLATTEN(ARRAY[ARRAY[1, 2, 3], ARRAY[4, 5, 6]])",
       "ARRAY[1, 2, 3, 4, 5, 6]",
       {"[1, 2, 3, 4, 5, 6]", T::ARRAYBIGINT},
       "Flatten numeric arrays"},
      {"FLATTEN(ARRAY[ARRAY['A', 'B'], ARRAY['C'], ARRAY['D', 'E']])",
       "ARRAY['A', 'B', 'C', 'D', 'E']",
       {"[A, B, C, D, E]", T::ARRAYVARCHAR},
       "Flatten string arrays"},
      {"FLATTEN(ARRAY[ARRAY[]::BIGINT[], ARRAY[1, 2], ARRAY[]::BIGINT[]])",
       "ARRAY[1, 2]",
       {"[1, 2]", T::ARRAYBIGINT},
       "Empty arrays ignored"},
      {"FLATTEN(ARRAY[]::ARRAY(BIGINT)[])",
       "ARRAY[]::BIGINT[]",
       {"[]", T::ARRAYBIGINT},
       "Empty input array"},
  });
  dm::register_function(std::move(fn));
}

void register_combinations() {
  dm::FunctionConfig fn = pairing_entry(
      "COMBINATIONS", FunctionCategoryEnum::ARRAY_ARRAY_COMBINATION, &sqlg_combinations, false);
  fn.templates = {{LanguageEnum::DUCKDB, std::string(R"TPL(
        CAST(
            flatten([
                [[{{ tplexpr(p('array')) }}[i], {{ tplexpr(p('array')) }}[j]] for j in generate_series(i + 1, len({{ tplexpr(p('array')) }}))]
                for i in generate_series(1, len({{ tplexpr(p('array')) }}))
            ]) AS {{ gt(identifier) }})
        )TPL")},
                  {LanguageEnum::TRINO, std::string("combinations({{ tplexpr(p('array')) }}, 2)")}};
  fn.doc = catalogue::function_doc(
      "Returns all 2-element sub-groups of the input array as an array of 2-element arrays.", 210,
      {},
      dm::DocSignature{{{"array", "ARRAY<T>", "Input array (scalar or ROW elements)"}},
                       {"ARRAY<ARRAY<T>>",
                        "All unordered pairs of elements (with replacement when duplicates appear "
                        "in the input)"}},
      catalogue::note_lines(
          {"- Always selects pairs of two elements (fixed arity)", kElementsNote,
           "- When the input has no duplicate values, each pair is an unordered subset",
           "- Duplicate input values produce duplicate pairs in the result",
           "- Returns an empty array when fewer than two elements are available"}));
  fn.examples = catalogue::example_list({
      nested("COMBINATIONS(ARRAY['foo', 'bar', 'baz'])", "[[foo, bar], [foo, baz], [bar, baz]]",
             "String pairs without duplicates"),
      nested("COMBINATIONS(ARRAY[1, 2, 3])", "[[1, 2], [1, 3], [2, 3]]", "Integer pairs"),
      nested("COMBINATIONS(ARRAY[1, 2, 2])", "[[1, 2], [1, 2], [2, 2]]", "Duplicate input values"),
      nested("COMBINATIONS(ARRAY[]::BIGINT[])", "[]", "Empty input array"),
      nested("COMBINATIONS(ZIP(ARRAY[1, 2, 3] AS x, ARRAY['a', 'b', 'c'] AS y))",
             "[[{x: 1, y: a}, {x: 2, y: b}], [{x: 1, y: a}, {x: 3, y: c}], [{x: 2, y: b}, {x: 3, "
             "y: c}]]",
             "Pairs of rows from ZIP"),
      nested("COMBINATIONS(ARRAY[ARRAY[1, 2], ARRAY[3, 4], ARRAY[5, 6]])",
             "[[[1, 2], [3, 4]], [[1, 2], [5, 6]], [[3, 4], [5, 6]]]",
             "Pairs of nested sub-arrays"),
  });
  dm::register_function(std::move(fn));
}

void register_permutations() {
  dm::FunctionConfig fn = pairing_entry(
      "PERMUTATIONS", FunctionCategoryEnum::ARRAY_ARRAY_COMBINATION, &sqlg_permutations, false);
  fn.templates = {{LanguageEnum::DUCKDB, std::string(R"TPL(
        CAST(
            flatten([
                [[{{ tplexpr(p('array')) }}[i], {{ tplexpr(p('array')) }}[j]] for j in generate_series(1, len({{ tplexpr(p('array')) }})) if j != i]
                for i in generate_series(1, len({{ tplexpr(p('array')) }}))
            ]) AS {{ gt(identifier) }})
        )TPL")},
                  // Trino has no permutations: the tree builder's pairs of distinct positions.
                  {LanguageEnum::TRINO, std::string("{{ tree_sql() }}")}};
  fn.doc = catalogue::function_doc(
      "Returns all ordered 2-element selections from the input array as an array of 2-element "
      "arrays.",
      215, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "Input array (scalar or ROW elements)"}},
                       {"ARRAY<ARRAY<T>>", "All ordered pairs of distinct positions"}},
      catalogue::note_lines(
          {"- Always selects ordered pairs of two elements (fixed arity)", kElementsNote,
           "- Uses distinct positions: the same value at two indices yields two ordered pairs",
           "- Returns an empty array when fewer than two elements are available"}));
  fn.examples = catalogue::example_list({
      nested("PERMUTATIONS(ARRAY[1, 2, 3])", "[[1, 2], [1, 3], [2, 1], [2, 3], [3, 1], [3, 2]]",
             "All ordered pairs"),
      nested("PERMUTATIONS(ARRAY['a', 'b'])", "[[a, b], [b, a]]", "Two-element array"),
      nested("PERMUTATIONS(ARRAY[]::BIGINT[])", "[]", "Empty input array"),
      nested("PERMUTATIONS(ZIP(ARRAY[1, 2] AS x, ARRAY['a', 'b'] AS y))",
             "[[{x: 1, y: a}, {x: 2, y: b}], [{x: 2, y: b}, {x: 1, y: a}]]",
             "Ordered pairs of rows"),
  });
  dm::register_function(std::move(fn));
}

void register_ngrams() {
  dm::FunctionConfig fn = pairing_entry(
      "NGRAMS", FunctionCategoryEnum::ARRAY_FILTERING_AND_TRANSFORMATION, &sqlg_ngrams, true);
  fn.templates = {
      {LanguageEnum::DUCKDB, std::string(R"TPL(
        CAST(
            CASE WHEN len({{ tplexpr(p('array')) }}) = 0 THEN [] ELSE
            [
                {{ tplexpr(p('array')) }}[i:i + {{ tplexpr(p('n')) }} - 1]
                for i in generate_series(1, greatest(1, len({{ tplexpr(p('array')) }}) - {{ tplexpr(p('n')) }} + 1))
            ] END AS {{ gt(identifier) }})
        )TPL")},
      {LanguageEnum::TRINO,
       std::string("ngrams({{ tplexpr(p('array')) }}, CAST({{ tplexpr(p('n')) }} AS INTEGER))")}};
  fn.doc = catalogue::function_doc(
      "Returns adjacent n-element sub-sequences (n-grams) sliding across the input array.", 275, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "Input array (scalar or ROW elements)"},
                        {"n", "BIGINT", "Number of adjacent elements per n-gram"}},
                       {"ARRAY<ARRAY<T>>", "Sliding windows of length n"}},
      catalogue::note_lines(
          {"- Each n-gram contains exactly n adjacent elements from the input (or the full array "
           "when n exceeds the array length)",
           kElementsNote,
           "- When n is larger than the array length, the result is a single n-gram containing "
           "the whole array",
           "- Returns an empty array only when the input array is empty",
           "- The n parameter must be a positive integer"}));
  fn.examples = catalogue::example_list({
      nested("NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 2)", "[[foo, bar], [bar, baz], [baz, foo]]",
             "Bigrams on strings"),
      nested("NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 3)", "[[foo, bar, baz], [bar, baz, foo]]",
             "Trigrams on strings"),
      nested("NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 4)", "[[foo, bar, baz, foo]]",
             "Window spans full array"),
      nested("NGRAMS(ARRAY['foo', 'bar', 'baz', 'foo'], 5)", "[[foo, bar, baz, foo]]",
             "Window larger than array length"),
      nested("NGRAMS(ARRAY[1, 2, 3, 4], 2)", "[[1, 2], [2, 3], [3, 4]]", "Bigrams on integers"),
      nested("NGRAMS(ZIP(ARRAY[1, 2, 3] AS x, ARRAY['a', 'b', 'c'] AS y), 2)",
             "[[{x: 1, y: a}, {x: 2, y: b}], [{x: 2, y: b}, {x: 3, y: c}]]",
             "Bigrams on rows from ZIP"),
  });
  dm::register_function(std::move(fn));
}

void load_array_combinatorics() {
  register_flatten();
  register_combinations();
  register_permutations();
  register_ngrams();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "17_flatten_and_combinatorics", &load_array_combinatorics);

}  // namespace lumora::translator::functions
