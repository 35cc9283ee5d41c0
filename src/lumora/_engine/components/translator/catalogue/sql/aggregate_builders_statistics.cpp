// The SQL-tree builders of the regression statistics (composed of plain aggregates where
// the dialect has no regression functions) and of the percentile and quantile aggregates.

#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodePtr;

NodePtr sqlg_regr_bigquery(const sqlg::SqlgBuild& b, std::string_view function) {
  const std::string base = strip_leading_agg_or_wf_prefix(function);
  const datamodel::ExprPtr where = sqlg_agg_where(b);
  const NodePtr y = b.recurse(b.p("expr_y"));
  const NodePtr x = b.recurse(b.p("expr_x"));
  // Every inner aggregate carries the condition itself: folded into its operands where the
  // dialect takes no FILTER clause, as its own FILTER clause elsewhere.
  const bool folds = folds_aggregate_filter(b.ctx.base_language);
  const auto operand = [&](const NodePtr& node) {
    return folds ? sqlg_fold_filter(node->copy(), b, where) : node->copy();
  };
  const auto filtered = [&](NodePtr aggregate) {
    return folds ? aggregate : sqlg_agg_filter(std::move(aggregate), b, where);
  };
  const auto two = [&](Kind kind) {
    return filtered(Node::make(kind, {{Key::this_, operand(y)}, {Key::expression, operand(x)}}));
  };
  const auto one = [&](Kind kind, const NodePtr& node) {
    return filtered(Node::make(kind, {{Key::this_, operand(node)}}));
  };
  // COVAR_POP(y, x) / NULLIF(VAR_POP(x), 0): NULL, not a division error, for constant x.
  const auto slope = [&] {
    return sqltree::binary(
        Kind::Div, two(Kind::CovarPop),
        Node::make(Kind::Nullif, {{Key::this_, one(Kind::VariancePop, x)},
                                  {Key::expression, sqltree::number_literal(0)}}));
  };
  NodePtr formula;
  if (base == "REGR_SLOPE") {
    formula = slope();
  } else if (base == "REGR_INTERCEPT") {
    // The means are taken of DOUBLEs, as the regression functions' are: BigQuery's AVG of a
    // NUMERIC keeps nine places.
    const auto mean = [&](std::string_view name, const NodePtr& node) {
      return one(Kind::Avg, average_operand(b, b.p(name), node->copy()));
    };
    formula =
        sqltree::binary(Kind::Sub, mean("expr_y", y),
                        sqltree::binary(Kind::Mul, sqltree::paren(slope()), mean("expr_x", x)));
  } else {
    formula = sqltree::binary(Kind::Pow, two(Kind::Corr), sqltree::number_literal(2));
  }
  return cast_to_feature_type(b, std::move(formula));
}

NodePtr regr_tree(const sqlg::SqlgBuild& b, std::string_view function) {
  const LanguageEnum language = b.ctx.base_language;
  const std::string base = strip_leading_agg_or_wf_prefix(function);
  if (language == LanguageEnum::BIGQUERY ||
      (language == LanguageEnum::TRINO && base == "REGR_R2")) {
    return sqlg_regr_bigquery(b, function);
  }
  return aggregation_tree(b, base);
}

NodePtr sqlg_approx_percentile(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  const datamodel::ExprPtr where = sqlg_agg_where(b);
  NodePtr value = b.recurse(b.p("expr"));
  NodePtr percentile = b.recurse(b.p("percentile"));
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO) {
    NodePtr node =
        Node::make(Kind::ApproxQuantile,
                   {{Key::this_, std::move(value)},
                    {Key::intern("quantile"),
                     sqltree::cast(std::move(percentile), sqltree::DataType::build("FLOAT"))}});
    return cast_to_feature_type(b, sqlg_agg_filter(std::move(node), b, where));
  }
  if (language == LanguageEnum::DATAFUSION) {
    return cast_to_feature_type(
        b, sqltree::func("APPROX_PERCENTILE_CONT",
                         {sqlg_fold_filter(std::move(value), b, where), std::move(percentile)}));
  }
  // BigQuery: the boundary at offset percentile * 100 of the 101 approximate quantiles; the
  // condition is folded into the value (BigQuery has no FILTER clause).
  NodePtr quantiles =
      Node::make(Kind::ApproxQuantiles, {{Key::this_, sqlg_fold_filter(std::move(value), b, where)},
                                         {Key::expression, sqltree::number_literal(100)}});
  NodePtr index = sqltree::func(
      "OFFSET", {sqltree::cast(
                    sqltree::binary(Kind::Mul, std::move(percentile), sqltree::number_literal(100)),
                    sqltree::DataType::build("BIGINT", "bigquery"))});
  return cast_to_feature_type(b, sqltree::bracket(std::move(quantiles), {std::move(index)}));
}

// The microseconds since the epoch of a Trino TIMESTAMP(6), exactly: the whole seconds from
// date_diff, then the fraction of a second left, whose to_unixtime in UTC is below one and
// so exact to the microsecond.
static NodePtr trino_epoch_micros(NodePtr timestamp) {
  NodePtr epoch = sqltree::cast(sqltree::string_literal("1970-01-01 00:00:00"), "TIMESTAMP");
  const auto seconds = [&] {
    return sqltree::anonymous(
        "date_diff", {sqltree::string_literal("second"), epoch->copy(), timestamp->copy()});
  };
  NodePtr rest = sqltree::anonymous(
      "date_add",
      {sqltree::string_literal("second"), sqltree::unary(Kind::Neg, seconds()), timestamp->copy()});
  NodePtr fraction = sqltree::anonymous(
      "to_unixtime",
      {sqltree::anonymous("with_timezone", {std::move(rest), sqltree::string_literal("UTC")})});
  NodePtr micros =
      sqltree::cast(sqltree::func("ROUND", {sqltree::binary(Kind::Mul, std::move(fraction),
                                                            sqltree::number_literal(1000000))}),
                    "BIGINT");
  return sqltree::paren(sqltree::binary(
      Kind::Add, sqltree::binary(Kind::Mul, seconds(), sqltree::number_literal(1000000)),
      std::move(micros)));
}

// The exact quantile on Trino and DataFusion, whose own percentile functions are
// approximate: the values that are not NULL, collected and sorted (NULLs last), and n their
// count (NULL for none, so that an empty group gives NULL). The discrete quantile is the
// element at max(ceil(q * n), 1); the continuous one interpolates between the elements at
// floor and ceil of q * (n - 1), counted from 0, as DuckDB's quantile_cont and quantile_disc
// do. A window's form (`over` set) reads the collection and the count over its window, its
// condition folded into the value by the caller. A DATE or TIMESTAMP is interpolated in whole
// microseconds since the epoch, as DuckDB does: DataFusion reads its nanoseconds and rounds the
// step to microseconds; Trino, whose date_diff and date_add stop at milliseconds, counts the
// whole seconds with date_diff and reads the microseconds of the remaining fraction of a
// second from to_unixtime, exact at that size, and writes the result back as whole seconds
// added to the rest of a second.
NodePtr exact_quantile(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where, NodePtr value,
                       NodePtr quantile, bool continuous, const WindowOver& over) {
  const bool trino = b.ctx.base_language == LanguageEnum::TRINO;
  const std::string type_text = feature_type_text(b);
  const bool temporal = continuous && (type_text.find("DATE") != std::string::npos ||
                                       type_text.find("TIMESTAMP") != std::string::npos);
  if (continuous && !temporal) value = sqltree::cast(std::move(value), "DOUBLE");
  if (temporal) value = sqltree::cast(std::move(value), "TIMESTAMP");
  if (temporal && !trino) value = sqltree::cast(std::move(value), "BIGINT");
  if (temporal && trino) value = trino_epoch_micros(std::move(value));
  // Trino filters the rows of both aggregates; DataFusion folds the condition into the value.
  const auto aggregate = [&](Kind kind) {
    if (over) return over(Node::make(kind, {{Key::this_, value->copy()}}));
    if (trino) return sqlg_agg_filter(Node::make(kind, {{Key::this_, value->copy()}}), b, where);
    return Node::make(kind, {{Key::this_, sqlg_fold_filter(value->copy(), b, where)}});
  };
  NodePtr collected = aggregate(Kind::ArrayAgg);
  NodePtr sorted =
      trino ? sqltree::func("array_sort", {std::move(collected)})
            : sqltree::func("array_sort", {std::move(collected), sqltree::string_literal("ASC"),
                                           sqltree::string_literal("NULLS LAST")});
  NodePtr count = Node::make(Kind::Nullif, {{Key::this_, aggregate(Kind::Count)},
                                            {Key::expression, sqltree::number_literal(0)}});
  const auto element = [&](NodePtr index) {
    return sqltree::func(trino ? "element_at" : "array_element",
                         {sorted->copy(), std::move(index)});
  };
  const auto bigint = [](NodePtr node) { return sqltree::cast(std::move(node), "BIGINT"); };
  const auto paren = [](NodePtr node) { return sqltree::paren(std::move(node)); };
  if (!continuous) {
    NodePtr index = sqltree::func(
        "GREATEST",
        {bigint(sqltree::func(
             "CEIL", {sqltree::binary(Kind::Mul, paren(std::move(quantile)), std::move(count))})),
         sqltree::number_literal(1)});
    return cast_to_feature_type(b, element(std::move(index)));
  }
  // h = q * (n - 1), from 0.
  NodePtr h = paren(sqltree::binary(
      Kind::Mul, paren(std::move(quantile)),
      paren(sqltree::binary(Kind::Sub, std::move(count), sqltree::number_literal(1)))));
  const auto at = [&](const char* rounding) {
    return element(sqltree::binary(Kind::Add, bigint(sqltree::func(rounding, {h->copy()})),
                                   sqltree::number_literal(1)));
  };
  NodePtr fraction =
      paren(sqltree::binary(Kind::Sub, h->copy(), sqltree::func("FLOOR", {h->copy()})));
  NodePtr low = at("FLOOR");
  NodePtr high = at("CEIL");
  if (temporal && !trino) {
    NodePtr spread = paren(sqltree::binary(Kind::Sub, std::move(high), low->copy()));
    NodePtr micros = sqltree::binary(
        Kind::Div, sqltree::binary(Kind::Mul, std::move(fraction), std::move(spread)),
        sqltree::number_literal(1000));
    NodePtr step = sqltree::binary(Kind::Mul, bigint(sqltree::func("ROUND", {std::move(micros)})),
                                   sqltree::number_literal(1000));
    return cast_to_feature_type(
        b, sqltree::func("to_timestamp_nanos",
                         {sqltree::binary(Kind::Add, std::move(low), std::move(step))}));
  }
  if (temporal) {
    NodePtr spread = paren(sqltree::binary(Kind::Sub, std::move(high), low->copy()));
    NodePtr step = bigint(sqltree::func(
        "ROUND", {sqltree::binary(Kind::Mul, std::move(fraction), std::move(spread))}));
    // The microseconds m are written back as the whole seconds of m added to the rest of a
    // second, both truncated towards zero: from_unixtime_nanos of m * 1000 would overflow
    // BIGINT after 2262-04-11, where Trino's TIMESTAMP(6) goes on.
    NodePtr micros = paren(sqltree::binary(Kind::Add, std::move(low), std::move(step)));
    NodePtr rest = sqltree::binary(
        Kind::Mul, sqltree::binary(Kind::Mod, micros->copy(), sqltree::number_literal(1000000)),
        sqltree::number_literal(1000));
    NodePtr utc = sqltree::anonymous("at_timezone",
                                     {sqltree::anonymous("from_unixtime_nanos", {std::move(rest)}),
                                      sqltree::string_literal("UTC")});
    NodePtr whole = sqltree::anonymous(
        "date_add",
        {sqltree::string_literal("second"),
         sqltree::binary(Kind::Div, std::move(micros), sqltree::number_literal(1000000)),
         sqltree::cast(std::move(utc), "TIMESTAMP")});
    return cast_to_feature_type(b, std::move(whole));
  }
  NodePtr spread = paren(sqltree::binary(Kind::Sub, std::move(high), low->copy()));
  return cast_to_feature_type(
      b, sqltree::binary(Kind::Add, std::move(low),
                         sqltree::binary(Kind::Mul, std::move(fraction), std::move(spread))));
}

NodePtr quantile_tree(const sqlg::SqlgBuild& b, std::string_view duck_function) {
  const LanguageEnum language = b.ctx.base_language;
  const datamodel::ExprPtr where = sqlg_agg_where(b);
  NodePtr quantile = sqltree::cast(b.recurse(b.p("quantile")), sqltree::DataType::build("DOUBLE"));
  NodePtr value = b.recurse(b.p("expr"));
  NodePtr aggregate;
  if (language == LanguageEnum::DUCKDB) {
    if (duck_function == "quantile_cont") value = interpolated_operand(b, b.p("expr"), value);
    aggregate = sqltree::func(duck_function, {std::move(value), std::move(quantile)});
  } else if (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION) {
    return exact_quantile(b, where, std::move(value), std::move(quantile),
                          duck_function == "quantile_cont");
  } else {
    b.raise_user_exception("QUANTILE-NOT-SUPPORTED-DIALECT",
                           std::string(duck_function) +
                               "() is only available on DuckDB, Trino, and DataFusion; got " +
                               std::string(shared::enum_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  }
  return cast_to_feature_type(b, sqlg_agg_filter(std::move(aggregate), b, where));
}

}  // namespace lumora::translator::functions
