// The SQL-tree primitives of the aggregates: the row filter (as a FILTER clause or folded
// into the values), the ORDER BY terms inside a call, the operands of an aggregate and its
// node by base name. The window chapter builds its aggregates with the last two and its
// OVER ordering with the terms.

#include <functional>
#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// The name is a view that owns no text; the tables below fill it from string literals, which
// outlive every lookup.
struct KindRow {
  std::string_view name;
  Kind kind;
};

// MIN, MAX, MIN_BY and MAX_BY are left out because their optional count needs a node of another
// shape, which sqlg_agg_node builds in branches of its own.
constexpr KindRow kSingleArgAgg[] = {
    {"SUM", Kind::Sum},
    {"AVG", Kind::Avg},
    {"ANY_VALUE", Kind::AnyValue},
    {"COUNT_IF", Kind::CountIf},
    {"STDDEV_POP", Kind::StddevPop},
    {"STDDEV_SAMP", Kind::StddevSamp},
    {"VAR_POP", Kind::VariancePop},
    // The sample variance.
    {"VAR_SAMP", Kind::Variance},
    {"BOOL_AND", Kind::LogicalAnd},
    {"BOOL_OR", Kind::LogicalOr},
};
// A row here has two effects: sqlg_agg_arg_exprs starts to read `expr_y` and `expr_x` for that
// name, and sqlg_agg_node starts to demand two operands.
constexpr KindRow kTwoArgAgg[] = {
    {"CORR", Kind::Corr},
    {"COVAR_POP", Kind::CovarPop},
    {"COVAR_SAMP", Kind::CovarSamp},
    {"REGR_SLOPE", Kind::RegrSlope},
    {"REGR_INTERCEPT", Kind::RegrIntercept},
    {"REGR_R2", Kind::RegrR2},
};
constexpr KindRow kDuckdbOrTrinoAgg[] = {
    {"MEDIAN", Kind::Median},
    {"BIT_AND", Kind::BitwiseAndAgg},
    {"BIT_OR", Kind::BitwiseOrAgg},
    {"BIT_XOR", Kind::BitwiseXorAgg},
};

// The array is taken by reference so that its length N is deduced and the loop covers the whole
// table. The match is exact and case-sensitive, and an unknown name gives nullopt, not an error,
// which lets callers try one table after another.
template <std::size_t N>
std::optional<Kind> find_kind(const KindRow (&rows)[N], std::string_view name) {
  for (const KindRow& row : rows) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

// The operands a base name reads; a shorter list is a caller's broken invariant.
void require_operands(std::string_view base_function, const NodeList& args, std::size_t count) {
  // Only a shortage is an error. MAX with a count passes two operands against a required one, and
  // the caller places the extra.
  if (args.size() >= count) return;
  throw shared::ApplicationException("AGGREGATE-OPERANDS-MISSING",
                                     "The aggregate " + std::string(base_function) + " needs " +
                                         std::to_string(count) + " operands; got " +
                                         std::to_string(args.size()) + ".");
}

bool is_two_operand(std::string_view base_function) {
  return two_arg_agg_kind(base_function).has_value();
}

}  // namespace

std::optional<Kind> single_arg_agg_kind(std::string_view base_function) {
  return find_kind(kSingleArgAgg, base_function);
}
std::optional<Kind> two_arg_agg_kind(std::string_view base_function) {
  return find_kind(kTwoArgAgg, base_function);
}
std::optional<Kind> duckdb_or_trino_agg_kind(std::string_view base_function) {
  return find_kind(kDuckdbOrTrinoAgg, base_function);
}

// The text templates ask this same question, so the answer decides for them too whether a
// condition goes inside the operands or into a FILTER clause. A language not named here gets the
// clause.
bool folds_aggregate_filter(LanguageEnum language) {
  return language == LanguageEnum::DATAFUSION || language == LanguageEnum::BIGQUERY;
}

// Turns an absent condition into nullptr, the form that sqlg_agg_filter and sqlg_fold_filter test
// for.
datamodel::ExprPtr sqlg_agg_where(const sqlg::SqlgBuild& b) {
  datamodel::ExprPtr where = b.p("where");
  return b.ne(where) ? where : nullptr;
}

NodePtr sqlg_agg_filter(NodePtr call, const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  if (!where) return call;
  return Node::make(Kind::Filter,
                    {{sqltree::Key::this_, std::move(call)},
                     {sqltree::Key::expression,
                      Node::make(Kind::Where, {{sqltree::Key::this_, b.recurse(where)}})}});
}

// Multiplies integers exactly by collecting them as HUGEINT and reducing the list. For 3, NULL and
// -2 the list is [-2, 3] and the result -6. Sorting by magnitude puts zeros first, so a group
// holding a zero stays at 0 throughout and cannot overflow on the way. `over` is always called, so
// it must hold a callable, one that returns its argument if there is nothing to wrap.
NodePtr duckdb_exact_integer_product(const NodePtr& value, const NodePtr& condition,
                                     const std::function<NodePtr(NodePtr)>& over) {
  // A NULL left in the list would turn the whole product into NULL, so NULLs are dropped even
  // without a condition. `value` and `condition` are copied at each use, as the tree needs several
  // separate occurrences.
  NodePtr kept = sqltree::not_(sqltree::is_null(value->copy()));
  if (condition) kept = sqltree::and_({condition->copy(), std::move(kept)});
  NodePtr ordered = Node::make(
      Kind::Order,
      {{sqltree::Key::this_, sqltree::cast(value->copy(), "HUGEINT")},
       {sqltree::Key::expressions, NodeList{sqltree::ordered(sqltree::func(
                                       "abs", {sqltree::cast(value->copy(), "HUGEINT")}))}}});
  NodePtr collected = Node::make(
      Kind::Filter, {{sqltree::Key::this_,
                      Node::make(Kind::ArrayAgg, {{sqltree::Key::this_, std::move(ordered)}})},
                     {sqltree::Key::expression,
                      Node::make(Kind::Where, {{sqltree::Key::this_, std::move(kept)}})}});
  // `over` wraps the filtered aggregate and not the result, because a window can attach to
  // ARRAY_AGG but not to the scalar list_reduce.
  return sqltree::func("list_reduce", {over(std::move(collected)), sqlg_multiply_lambda()});
}

NodePtr sqlg_multiply_lambda() {
  return sqltree::lambda({"a", "b"}, sqltree::binary(Kind::Mul, sqltree::to_identifier("a"),
                                                     sqltree::to_identifier("b")));
}

// Relies on aggregates skipping NULL: for SUM over 5 and 7 with a condition that holds only for 5,
// the operands become 5 and NULL and the sum is 5. A condition that is itself NULL drops the row
// too, as in a FILTER clause.
NodePtr sqlg_fold_filter(NodePtr value, const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  if (!where) return value;
  return sqltree::if_(b.recurse(where), std::move(value), sqltree::null());
}

// The three lists run in parallel and the keys set the number of terms. With keys x, y and the
// single direction "desc", x sorts descending and y ascending. Without keys the result is empty.
NodeList sqlg_order_by_terms(const sqlg::SqlgBuild& b) {
  const std::vector<datamodel::ExprPtr> keys = b.inner_exprs(b.p("order_by"));
  const std::vector<datamodel::ExprPtr> directions = b.inner_exprs(b.p("order_by_asc_desc"));
  const std::vector<datamodel::ExprPtr> nulls = b.inner_exprs(b.p("order_by_nulls"));
  // A list that is too short and an empty entry both read as no word. Upper-casing makes "desc"
  // and "DESC" equal.
  const auto word_at = [&b](const std::vector<datamodel::ExprPtr>& list, std::size_t i) {
    if (i >= list.size() || !b.ne(list[i])) return std::string();
    return pycompat::upper(list[i]->get_value().str());
  };
  NodeList terms;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool desc = word_at(directions, i) == "DESC";
    // LAST and a missing word both give false here, so the two are treated alike.
    const bool nulls_first = word_at(nulls, i) == "FIRST";
    terms.push_back(sqltree::ordered(b.recurse(keys[i]), desc, nulls_first));
  }
  return terms;
}

// The order of the list is a contract with sqlg_agg_node, which reads operands by position. MAX_BY
// with a count gives expr, expr_min_max, num_values; the count is appended only when present, so
// the length of the list tells the top-N form apart.
NodeList sqlg_agg_arg_exprs(const sqlg::SqlgBuild& b, std::string_view base_function) {
  const auto lower = [&b](std::string_view name) { return b.recurse(b.p(name)); };
  NodeList args;
  if (base_function == "MIN" || base_function == "MAX" || base_function == "MIN_BY" ||
      base_function == "MAX_BY") {
    args.push_back(lower("expr"));
    if (base_function.ends_with("_BY")) args.push_back(lower("expr_min_max"));
    if (b.ne(b.p("num_values"))) args.push_back(lower("num_values"));
  } else if (is_two_operand(base_function)) {
    // The dependent variable goes first, as SQL's regression functions expect; swapping the two
    // would change REGR_SLOPE and REGR_INTERCEPT.
    args.push_back(lower("expr_y"));
    args.push_back(lower("expr_x"));
  } else {
    // Unknown names land here as well and are not rejected until sqlg_agg_node.
    args.push_back(lower("expr"));
  }
  return args;
}

// Expects the list in the order sqlg_agg_arg_exprs gives, with any filter already folded into it
// or still to be wrapped around the result. Each name matches one branch at most, and a name that
// matches none ends in the exception at the bottom.
NodePtr sqlg_agg_node(std::string_view base_function, const NodeList& args) {
  using sqltree::Key;
  if (base_function == "MIN" || base_function == "MAX") {
    require_operands(base_function, args, 1);
    NodePtr node = Node::make(base_function == "MIN" ? Kind::Min : Kind::Max);
    node->put(Key::this_, args[0]);
    // The top-N form: the count is the only further operand.
    if (args.size() > 1) node->put(Key::expressions, NodeList(args.begin() + 1, args.end()));
    return node;
  }
  if (base_function == "MIN_BY" || base_function == "MAX_BY") {
    require_operands(base_function, args, 2);
    NodePtr node = Node::make(base_function == "MIN_BY" ? Kind::ArgMin : Kind::ArgMax,
                              {{Key::this_, args[0]}, {Key::expression, args[1]}});
    // The count has a key of its own because `expression` already holds the compared operand.
    if (args.size() > 2) node->put(Key::intern("count"), args[2]);
    return node;
  }
  if (std::optional<Kind> kind = two_arg_agg_kind(base_function)) {
    require_operands(base_function, args, 2);
    return Node::make(*kind, {{Key::this_, args[0]}, {Key::expression, args[1]}});
  }
  if (std::optional<Kind> kind = single_arg_agg_kind(base_function)) {
    require_operands(base_function, args, 1);
    return Node::make(*kind, {{Key::this_, args[0]}});
  }
  // PRODUCT has no row in the tables, so it is written as a plain call by name that takes the
  // operand list as it is.
  if (base_function == "PRODUCT") return sqltree::func("product", args);
  if (std::optional<Kind> kind = duckdb_or_trino_agg_kind(base_function)) {
    require_operands(base_function, args, 1);
    return Node::make(*kind, {{Key::this_, args[0]}});
  }
  throw shared::ApplicationException("AGGREGATE-FN-NOT-IMPLEMENTED",
                                     "SQL emission has no aggregate builder for base function '" +
                                         std::string(base_function) + "'.");
}

}  // namespace lumora::translator::functions
