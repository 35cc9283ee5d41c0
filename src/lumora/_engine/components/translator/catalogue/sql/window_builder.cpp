// The SQL-tree builder of the window functions: the call before OVER per function and
// dialect, the regressions composed of windowed aggregates, and the builder that gates the
// dialects and puts NULLS handling, FILTER, OVER, WITHIN and the casts around the call, with
// the entry point of each function entry that the chapter's records name.
//
// FILTER emulation: where a dialect cannot take a FILTER clause on a window call (Trino,
// BigQuery and DataFusion), the condition is folded into the value arguments as
// IF(condition, argument, NULL); the rows failing it read as NULL, which the functions skip
// or return. A counted star becomes IF(condition, 1, NULL), and COUNT_IF becomes
// COUNT(IF(condition, IF(c, 1, NULL), NULL)), 0 over a frame without kept rows as COUNT_IF
// gives. ARRAY_AGG, which collects NULLs, removes the dropped rows per dialect.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// The error a BigQuery query raises where the frame of a windowed ARRAY_AGG's FILTER holds a
// kept row whose value is NULL.
constexpr const char* kBigQueryKeptNullMessage =
    "ARRAY_AGG ... FILTER: the value of a kept row is NULL, which a BigQuery array cannot hold";

// Lowers the call's arguments, folding a FILTER condition into the value arguments when
// the caller emulates it.
class WindowArguments {
 public:
  WindowArguments(const sqlg::SqlgBuild& b, const std::vector<datamodel::ExprPtr>& exprs,
                  const WindowPredicate& predicate, bool use_if_filter)
      : b_(b), exprs_(exprs), predicate_(predicate), use_if_filter_(use_if_filter) {}

  std::size_t size() const { return exprs_.size(); }
  bool folds() const { return use_if_filter_; }
  // Argument `index` (from 0), never wrapped.
  NodePtr argument(std::size_t index) const { return b_.recurse(exprs_.at(index)); }
  // Argument `index`, wrapped when the condition is folded.
  NodePtr value(std::size_t index) const { return wrap(argument(index)); }
  // IF(condition, node, NULL) when the condition is folded, else the node.
  NodePtr wrap(NodePtr node) const {
    if (!use_if_filter_) return node;
    return sqltree::if_(b_.recurse(predicate_.where), std::move(node), sqltree::null());
  }

 private:
  const sqlg::SqlgBuild& b_;
  const std::vector<datamodel::ExprPtr>& exprs_;
  const WindowPredicate& predicate_;
  bool use_if_filter_;
};

NodePtr with_distinct(Kind kind, NodePtr value, bool distinct) {
  if (distinct)
    value = Node::make(Kind::Distinct, {{Key::expressions, NodeList{std::move(value)}}});
  return Node::make(kind, {{Key::this_, std::move(value)}});
}

std::vector<datamodel::ExprPtr> call_arguments(const sqlg::SqlgBuild& b) {
  const datamodel::ExprPtr expressions = b.p("expressions");
  if (!b.ne(expressions)) return {};
  return b.inner_exprs(expressions);
}

// Trino takes neither an ORDER BY nor DISTINCT inside the call of a windowed aggregate, so
// the elements of ARRAY_AGG or STRING_AGG cannot follow the window's order there (an
// unordered collection would hand them over in any order), and a distinct count or
// collection has no form at all: each is refused rather than sent to fail on the server.
void refuse_trino_window_aggregate(const sqlg::SqlgBuild& b, const std::string& base_function) {
  const bool ordered =
      base_function == "STRING_AGG" || (base_function == "ARRAY_AGG" && b.ne(b.p("order_by")) &&
                                        !b.inner_exprs(b.p("order_by")).empty());
  if (ordered) {
    b.raise_user_exception(
        "WINDOW-ORDERED-AGGREGATE-NOT-SUPPORTED-DIALECT",
        base_function + "() OVER (" + (base_function == "STRING_AGG" ? "..." : "... ORDER BY ...") +
            ") cannot collect its values in order on Trino, which takes no ORDER BY inside a "
            "windowed aggregate, when defining " +
            b.defining_feature_label() + ".");
  }
  if ((base_function == "ARRAY_AGG" || base_function == "COUNT") &&
      literal_flag(b, "is_distinct")) {
    b.raise_user_exception("WINDOW-DISTINCT-NOT-SUPPORTED-DIALECT",
                           base_function +
                               "(DISTINCT ...) OVER ... is not available on Trino, which takes "
                               "no DISTINCT inside a windowed aggregate, when defining " +
                               b.defining_feature_label() + ".");
  }
}

}  // namespace

NodePtr window_inner_call(const sqlg::SqlgBuild& b, std::string_view base_function,
                          const std::vector<datamodel::ExprPtr>& exprs,
                          const WindowPredicate& predicate, bool emulate_filter,
                          LanguageEnum base_language) {
  const bool trino = base_language == LanguageEnum::TRINO;
  const WindowArguments args(b, exprs, predicate, emulate_filter && predicate.is("FILTER"));
  const std::string_view name = base_function;

  if (name == "LEAD" || name == "LAG") {
    NodePtr node =
        Node::make(name == "LEAD" ? Kind::Lead : Kind::Lag, {{Key::this_, args.value(0)}});
    if (args.size() >= 2) node->put(Key::offset, args.argument(1));
    if (args.size() >= 3) node->put(Key::default_, args.argument(2));
    return node;
  }
  if (std::optional<Kind> kind = window_pure_nullary_kind(name)) return Node::make(*kind);
  if (name == "NTILE") return Node::make(Kind::Ntile, {{Key::this_, args.argument(0)}});
  if (name == "FIRST_VALUE") return Node::make(Kind::FirstValue, {{Key::this_, args.value(0)}});
  if (name == "LAST_VALUE") return Node::make(Kind::LastValue, {{Key::this_, args.value(0)}});
  if (name == "NTH_VALUE") {
    return Node::make(Kind::NthValue,
                      {{Key::this_, args.value(0)}, {Key::offset, args.argument(1)}});
  }
  if (name == "COUNT") {
    // A counted star under a folded condition counts the rows where IF(...) gives 1.
    NodePtr x = args.size() >= 1
                    ? args.value(0)
                    : (args.folds() ? args.wrap(sqltree::number_literal(1)) : sqltree::star());
    return with_distinct(Kind::Count, std::move(x), literal_flag(b, "is_distinct"));
  }
  if (name == "COUNT_IF" && args.folds()) {
    // A count of the kept rows whose condition holds: 0 over a frame that keeps none.
    NodePtr test = sqltree::if_(args.argument(0), sqltree::number_literal(1), sqltree::null());
    return Node::make(Kind::Count, {{Key::this_, args.wrap(std::move(test))}});
  }
  if (name == "ARRAY_AGG") {
    // Trino removes the rows a folded condition dropped from the array afterwards: the value
    // of a row kept is held in a row of one field, so that a NULL it carries stays. BigQuery
    // ignores the NULLs of the dropped rows (see window_tree for a kept row's NULL).
    NodePtr value = args.value(0);
    if (trino && args.folds()) {
      value = args.wrap(sqlg::sqlg_func("ROW", NodeList{args.argument(0)}));
    } else if (base_language == LanguageEnum::DATAFUSION && args.folds()) {
      // DataFusion collects the value of a kept row in an array of one element and an empty
      // array for a dropped row; the window's arrays are flattened afterwards, so that the
      // kept rows' NULLs stay and the dropped rows leave nothing.
      value = sqltree::if_(b.recurse(predicate.where), sqltree::array({args.argument(0)}),
                           sqltree::cast(sqltree::array({}), b.type_for()));
    }
    return with_distinct(Kind::ArrayAgg, std::move(value), literal_flag(b, "is_distinct"));
  }
  if (name == "APPROX_DISTINCT") {
    NodePtr accuracy = args.size() >= 2 ? args.argument(1) : nullptr;
    NodePtr node = Node::make(Kind::ApproxDistinct, {{Key::this_, args.value(0)}});
    if (accuracy) node->put(Key::accuracy, std::move(accuracy));
    return node;
  }
  if (name == "QUANTILE_CONT" || name == "QUANTILE_DISC") {
    NodePtr q = sqltree::cast(args.argument(1), "DOUBLE");
    NodePtr value = name == "QUANTILE_CONT"
                        ? args.wrap(interpolated_operand(b, exprs[0], args.argument(0)))
                        : args.value(0);
    return Node::make(name == "QUANTILE_CONT" ? Kind::PercentileCont : Kind::PercentileDisc,
                      {{Key::this_, std::move(value)}, {Key::expression, std::move(q)}});
  }
  if (name == "STRING_AGG") {
    return Node::make(Kind::GroupConcat,
                      {{Key::this_, args.value(0)}, {Key::separator, args.argument(1)}});
  }
  if (name == "PRODUCT" && trino) {
    return sqlg::sqlg_func("reduce_agg",
                           {args.value(0), sqltree::cast(sqltree::number_literal(1), b.type_for()),
                            sqlg_multiply_lambda(), sqlg_multiply_lambda()});
  }
  if (name == "MIN" || name == "MAX" || name == "MIN_BY" || name == "MAX_BY") {
    NodeList operands = {args.value(0)};
    const bool by = name.ends_with("_BY");
    if (by) operands.push_back(args.value(1));
    if (by && args.size() >= 3) operands.push_back(args.value(2));
    if (!by && args.size() >= 2) operands.push_back(args.value(1));
    return sqlg_agg_node(name, operands);
  }
  if (name == "MEDIAN" && args.size() >= 1) {
    return sqlg_agg_node(name, {args.wrap(interpolated_operand(b, exprs[0], args.argument(0)))});
  }
  if (name == "AVG" && args.size() >= 1) {
    return sqlg_agg_node(name, {args.wrap(average_operand(b, exprs[0], args.argument(0)))});
  }
  if (is_window_regression(name) || is_window_two_arg_statistic(name)) {
    return sqlg_agg_node(name, {args.value(0), args.value(1)});
  }
  return sqlg_agg_node(name, {args.value(0)});
}

NodePtr window_regr_expanded(const sqlg::SqlgBuild& b, std::string_view base_function,
                             const WindowPredicate& predicate, bool emulate_filter) {
  const std::vector<datamodel::ExprPtr> exprs = b.inner_exprs(b.p("expressions"));
  const WindowArguments args(b, exprs, predicate, emulate_filter && predicate.is("FILTER"));
  // A WITHIN predicate partitions every windowed part and blanks the rows outside it.
  const datamodel::ExprPtr within = predicate.is("WITHIN") ? predicate.where : nullptr;
  const auto over = [&](NodePtr node) { return window_over(b, std::move(node), within); };
  const NodePtr y = args.value(0);
  const NodePtr x = args.value(1);
  const auto two = [&](Kind kind) {
    return Node::make(kind, {{Key::this_, y->copy()}, {Key::expression, x->copy()}});
  };
  const auto one = [&](Kind kind, const NodePtr& operand) {
    return Node::make(kind, {{Key::this_, operand->copy()}});
  };
  const auto slope = [&] {
    NodePtr divisor = Node::make(Kind::Nullif, {{Key::this_, over(one(Kind::VariancePop, x))},
                                                {Key::expression, sqltree::number_literal(0)}});
    return sqltree::binary(Kind::Div, over(two(Kind::CovarPop)), std::move(divisor));
  };
  NodePtr result;
  if (base_function == "REGR_SLOPE") {
    result = slope();
  } else if (base_function == "REGR_INTERCEPT") {
    // The means are taken of DOUBLEs, as the regression functions' are: BigQuery's AVG of a
    // NUMERIC keeps nine places.
    const auto mean = [&](std::size_t index) {
      return over(Node::make(
          Kind::Avg,
          {{Key::this_, args.wrap(average_operand(b, exprs[index], args.argument(index)))}}));
    };
    NodePtr product = sqltree::binary(Kind::Mul, sqltree::paren(slope()), mean(1));
    result = sqltree::binary(Kind::Sub, mean(0), std::move(product));
  } else {
    result = sqltree::binary(Kind::Pow, over(two(Kind::Corr)), sqltree::number_literal(2));
  }
  return window_within_wrap(b, std::move(result), predicate);
}

NodePtr window_tree(const sqlg::SqlgBuild& b, std::string_view base_name, bool duck_only) {
  const std::string base_function(base_name);
  const LanguageEnum language = b.ctx.base_language;
  const std::string language_name(shared::enum_name(language));
  if (duck_only && language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    b.raise_user_exception(
        "WINDOW-NOT-SUPPORTED-DIALECT",
        base_function + "() OVER ... is only available on DuckDB and Trino; got " + language_name +
            " when defining " + b.defining_feature_label() + ".");
  }
  if (language == LanguageEnum::TRINO) refuse_trino_window_aggregate(b, base_function);
  const std::vector<datamodel::ExprPtr> exprs = call_arguments(b);
  const WindowPredicate predicate = window_predicate(b);
  // BigQuery has no FILTER clause at all, DataFusion none on a window call: their condition
  // is folded like Trino's.
  const bool emulate_filter = language == LanguageEnum::TRINO ||
                              language == LanguageEnum::BIGQUERY ||
                              language == LanguageEnum::DATAFUSION;
  // BigQuery composes every regression, Trino REGR_R2, of windowed aggregates; BigQuery has
  // no FILTER clause, so its condition is folded into the arguments as Trino's is.
  if (language == LanguageEnum::BIGQUERY && is_window_regression(base_function)) {
    return window_regr_expanded(b, base_function, predicate, true);
  }
  if (language == LanguageEnum::TRINO && base_function == "REGR_R2") {
    return window_regr_expanded(b, base_function, predicate, true);
  }
  if (language == LanguageEnum::DATAFUSION &&
      (base_function == "MAX_BY" || base_function == "MIN_BY")) {
    b.raise_user_exception("WINDOW-MAX-MIN-BY-NOT-SUPPORTED-DIALECT",
                           base_function + "() OVER ... is not available on DataFusion 50.3; got " +
                               language_name + " when defining " + b.defining_feature_label() +
                               ".");
  }
  if (language == LanguageEnum::TRINO &&
      (base_function == "MEDIAN" || base_function == "QUANTILE_CONT" ||
       base_function == "QUANTILE_DISC")) {
    // Trino's approx_percentile is no quantile (the median of 1 and 2 gives 1 or 2): the
    // window's values are collected, sorted and picked or interpolated among, as the
    // aggregates do, the condition folded into the value.
    const WindowArguments args(b, exprs, predicate, predicate.is("FILTER"));
    const datamodel::ExprPtr within = predicate.is("WITHIN") ? predicate.where : nullptr;
    NodePtr quantile = base_function == "MEDIAN" ? sqltree::number_literal("0.5")
                                                 : sqltree::cast(args.argument(1), "DOUBLE");
    NodePtr exact = exact_quantile(
        b, nullptr, args.value(0), std::move(quantile), base_function != "QUANTILE_DISC",
        [&](NodePtr aggregate) { return window_over(b, std::move(aggregate), within); });
    return window_within_wrap(b, std::move(exact), predicate);
  }
  if (language == LanguageEnum::DUCKDB && base_function == "PRODUCT" && !exprs.empty()) {
    // DuckDB's product multiplies in DOUBLE: integers are multiplied exactly, their window's
    // values collected and reduced.
    const datamodel::TypePtr input = b.gto(exprs[0]);
    if (input && input->is_xxxint()) {
      const datamodel::ExprPtr within = predicate.is("WITHIN") ? predicate.where : nullptr;
      NodePtr exact = duckdb_exact_integer_product(
          b.recurse(exprs[0]), predicate.is("FILTER") ? b.recurse(predicate.where) : nullptr,
          [&](NodePtr collected) { return window_over(b, std::move(collected), within); });
      return sqltree::cast(window_within_wrap(b, std::move(exact), predicate), b.type_for());
    }
  }
  NodePtr call = window_inner_call(b, base_function, exprs, predicate, emulate_filter, language);
  if (language == LanguageEnum::BIGQUERY && base_function == "ARRAY_AGG" &&
      predicate.is("FILTER")) {
    // The rows the condition dropped are NULL elements, which a BigQuery array cannot hold.
    call = Node::make(Kind::IgnoreNulls, {{Key::this_, std::move(call)}});
  }
  const datamodel::ExprPtr nulls = b.p("nulls_handling");
  if (b.ne(nulls)) {
    const bool ignore = pycompat::upper(nulls->get_value().str()) == "IGNORE";
    call = Node::make(ignore ? Kind::IgnoreNulls : Kind::RespectNulls,
                      {{Key::this_, std::move(call)}});
  }
  const bool filter = predicate.is("FILTER");
  if (filter && !emulate_filter) call = sqlg_agg_filter(std::move(call), b, predicate.where);
  const datamodel::ExprPtr within = predicate.is("WITHIN") ? predicate.where : nullptr;
  NodePtr window = window_over(b, std::move(call), within);
  if (language == LanguageEnum::TRINO && base_function == "ARRAY_AGG" && filter) {
    // The rows the condition dropped are NULL elements of the array, the rows it kept rows
    // of one field: remove the first and unpack the others. A frame where the condition kept
    // no row gives NULL, as the FILTER clause does, not the empty array.
    NodePtr keep = sqltree::not_(sqltree::is_null(sqltree::to_identifier("r")));
    NodePtr field = sqltree::bracket(sqltree::to_identifier("r"), {sqltree::number_literal(1)});
    field->put(Key::offset, sqltree::ArgValue(std::int64_t{1}));
    NodePtr kept =
        sqlg::sqlg_func("filter", {std::move(window), sqltree::lambda({"r"}, std::move(keep))});
    NodePtr none =
        sqltree::eq(sqlg::sqlg_func("cardinality", {kept->copy()}), sqltree::number_literal(0));
    window = sqltree::case_(
        {{std::move(none), sqltree::null()}},
        sqlg::sqlg_func("transform", {std::move(kept), sqltree::lambda({"r"}, std::move(field))}));
  }
  if (language == LanguageEnum::BIGQUERY && base_function == "ARRAY_AGG" && filter) {
    // A BigQuery array holds no NULL element in a result, and IGNORE NULLS would drop a kept
    // row's NULL with the dropped rows: a row whose frame holds a kept NULL stops the query.
    // Only such a row does: a kept NULL of a row that lies in no frame, or in the frames of
    // rows whose values are never read, reached the error in the value itself for every
    // row and failed the whole query where DuckDB answers. A frame without a kept row gives
    // NULL, as the FILTER clause does.
    const WindowArguments args(b, exprs, predicate, true);
    NodePtr kept_null = Node::make(
        Kind::Count,
        {{Key::this_, args.wrap(sqltree::if_(sqltree::is_null(args.argument(0)),
                                             sqltree::number_literal(1), sqltree::null()))}});
    NodePtr holds = sqltree::binary(Kind::GT, window_over(b, std::move(kept_null), within),
                                    sqltree::number_literal(0));
    window = sqltree::case_(
        {{std::move(holds),
          sqlg::sqlg_func("ERROR", {sqltree::string_literal(kBigQueryKeptNullMessage)})}},
        std::move(window));
  }
  if (language == LanguageEnum::DATAFUSION && base_function == "ARRAY_AGG" && filter) {
    // The kept rows' arrays flattened; a frame where the condition kept no row gives NULL,
    // as the FILTER clause does, not the empty array.
    const WindowArguments args(b, exprs, predicate, true);
    NodePtr kept = Node::make(Kind::Count, {{Key::this_, args.wrap(sqltree::number_literal(1))}});
    NodePtr none = sqltree::eq(window_over(b, std::move(kept), within), sqltree::number_literal(0));
    window = sqltree::case_({{std::move(none), sqltree::null()}},
                            Node::make(Kind::Flatten, {{Key::this_, std::move(window)}}));
  }
  if (language == LanguageEnum::DATAFUSION && base_function == "CORR" && !exprs.empty()) {
    // NULL wherever fewer than two rows of the window have a first argument.
    const WindowArguments args(b, exprs, predicate, filter);
    NodePtr count = Node::make(Kind::Count, {{Key::this_, args.value(0)}});
    NodePtr counted = window_over(b, std::move(count), within);
    window =
        sqltree::case_({{sqltree::binary(Kind::LT, std::move(counted), sqltree::number_literal(2)),
                         sqltree::null()}},
                       std::move(window));
  }
  if (language == LanguageEnum::DUCKDB) {
    return sqltree::cast(window_within_wrap(b, std::move(window), predicate), b.type_for());
  }
  if (language == LanguageEnum::DATAFUSION) {
    return window_within_wrap(b, sqltree::cast(std::move(window), b.type_for()), predicate);
  }
  return window_within_wrap(b, std::move(window), predicate);
}

}  // namespace lumora::translator::functions
