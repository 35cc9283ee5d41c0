// Flattening and combinatorics of arrays: FLATTEN (alias ARRAY_FLATTEN; one level of an
// array of arrays), COMBINATIONS (every unordered pair of positions), PERMUTATIONS (every
// ordered pair of distinct positions) and NGRAMS (the sliding windows of n adjacent
// elements). Pairs and windows are taken by position, never by value, and come in
// ascending order of their first position, then their second.

#include <algorithm>
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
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

}  // namespace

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

}  // namespace lumora::translator::functions
