// The SQL-tree builder of the plain aggregates and the builders it hands whole calls to:
// COUNT, APPROX_DISTINCT, PRODUCT, the Trino MEDIAN and the DataFusion forms.

#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

NodePtr cast_to_feature_type(const sqlg::SqlgBuild& b, NodePtr node) {
  return sqltree::cast(std::move(node), b.type_for());
}

std::string feature_type_text(const sqlg::SqlgBuild& b) {
  return pycompat::upper(b.type_for()->sql("postgres"));
}

NodePtr average_operand(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& operand,
                        NodePtr value) {
  if (b.ctx.base_language == LanguageEnum::DUCKDB || !b.gto(operand)->is_decimal()) return value;
  return sqltree::cast(std::move(value), sqltree::DataType::build("DOUBLE"));
}

NodePtr interpolated_operand(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& operand,
                             NodePtr value) {
  const datamodel::TypePtr type = b.gto(operand);
  const bool integers = b.ctx.base_language == LanguageEnum::DATAFUSION && type->is_xxxint();
  if (!type->is_decimal() && !integers) return value;
  return sqltree::cast(std::move(value), sqltree::DataType::build("DOUBLE"));
}

void fold_value_operands(const sqlg::SqlgBuild& b, std::string_view base_function, NodeList& args,
                         const datamodel::ExprPtr& where) {
  if (!where) return;
  // The counts of the top-N forms stand outside the aggregated values and stay unwrapped.
  std::size_t values = args.size();
  if (base_function == "MIN" || base_function == "MAX") values = 1;
  if (base_function == "MIN_BY" || base_function == "MAX_BY") values = 2;
  for (std::size_t i = 0; i < values && i < args.size(); ++i) {
    args[i] = sqlg_fold_filter(args[i], b, where);
  }
}

namespace {

// The first `num_values` of a collected array whose `counted` values (the non-NULL ones)
// sort first: ARRAY_AGG collects NULLs too (the rows a folded condition dropped among
// them), so the slice stops after the counted values, and a group without any is NULL.
NodePtr first_counted(NodePtr collected, NodePtr num_values, NodePtr counted) {
  NodePtr count = Node::make(Kind::Count, {{Key::this_, std::move(counted)}});
  NodePtr length = Node::make(
      Kind::Least, {{Key::this_, std::move(num_values)}, {Key::expressions, NodeList{count}}});
  NodePtr slice =
      sqltree::func("array_slice", {std::move(collected), sqltree::number_literal(1), length});
  return sqltree::case_(
      {{sqltree::binary(Kind::GT, count->copy(), sqltree::number_literal(0)), std::move(slice)}});
}

}  // namespace

NodePtr sqlg_datafusion_topk(std::string_view base_function, NodePtr expr, NodePtr num_values) {
  const char* direction = base_function == "MAX" ? "DESC" : "ASC";
  NodePtr counted = expr->copy();
  NodePtr sorted = sqltree::anonymous(
      "array_sort", {Node::make(Kind::ArrayAgg, {{Key::this_, std::move(expr)}}),
                     sqltree::string_literal(direction), sqltree::string_literal("NULLS LAST")});
  return first_counted(std::move(sorted), std::move(num_values), std::move(counted));
}

NodePtr sqlg_datafusion_min_max_by(std::string_view base_function, NodePtr expr, NodePtr order_key,
                                   NodePtr num_values) {
  // A row counts when both its value and its key are present (the aggregate skips the
  // others, as arg_min and arg_max do); the others get a NULL key, which sorts last.
  order_key = sqltree::case_({{sqltree::not_(sqltree::is_null(expr->copy())), order_key}});
  NodePtr counted = num_values ? order_key->copy() : nullptr;
  NodePtr term = sqltree::ordered(std::move(order_key), base_function == "MAX_BY", false);
  NodePtr ordered_value =
      Node::make(Kind::Order, {{Key::this_, std::move(expr)}, {Key::expressions, NodeList{term}}});
  if (!num_values) return Node::make(Kind::FirstValue, {{Key::this_, std::move(ordered_value)}});
  return first_counted(Node::make(Kind::ArrayAgg, {{Key::this_, std::move(ordered_value)}}),
                       std::move(num_values), std::move(counted));
}

NodePtr sqlg_datafusion_agg(const sqlg::SqlgBuild& b, std::string_view base_function,
                            const NodeList& args, const datamodel::ExprPtr& where) {
  NodeList operands = args;
  fold_value_operands(b, base_function, operands, where);
  if (base_function == "MAX_BY" || base_function == "MIN_BY") {
    if (operands.size() < 2) return sqlg_agg_node(base_function, operands);  // raises
    return sqlg_datafusion_min_max_by(base_function, operands[0], operands[1],
                                      operands.size() > 2 ? operands[2] : nullptr);
  }
  if ((base_function == "MAX" || base_function == "MIN") && operands.size() >= 2) {
    return sqlg_datafusion_topk(base_function, operands[0], operands[1]);
  }
  if (base_function == "ANY_VALUE" && !operands.empty()) {
    // DataFusion's first value does not skip NULLs (nor the rows a folded condition
    // dropped): the present values are ordered first.
    NodePtr present_last = sqltree::ordered(sqltree::is_null(operands[0]->copy()), false, false);
    return Node::make(
        Kind::FirstValue,
        {{Key::this_, Node::make(Kind::Order, {{Key::this_, operands[0]},
                                               {Key::expressions, NodeList{present_last}}})}});
  }
  return sqlg_agg_node(base_function, operands);
}

NodePtr sqlg_count(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  const bool folds = folds_aggregate_filter(b.ctx.base_language);
  const datamodel::ExprPtr expr = b.p("expr");
  const bool present = b.ne(expr);
  const bool distinct = literal_flag(b, "is_distinct");
  NodePtr operand = present ? b.recurse(expr) : sqltree::star();
  if (folds && where) {
    if (!present) operand = sqltree::number_literal(1);
    operand = sqlg_fold_filter(std::move(operand), b, where);
  }
  if (distinct) operand = Node::make(Kind::Distinct, {{Key::expressions, NodeList{operand}}});
  NodePtr count = Node::make(Kind::Count, {{Key::this_, std::move(operand)}});
  if (!folds) count = sqlg_agg_filter(std::move(count), b, where);
  return cast_to_feature_type(b, std::move(count));
}

NodePtr sqlg_approx_distinct(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  const bool folds = folds_aggregate_filter(b.ctx.base_language);
  NodePtr value = b.recurse(b.p("expr"));
  const datamodel::ExprPtr precision = b.p("precision");
  if (folds) value = sqlg_fold_filter(std::move(value), b, where);
  NodePtr node = Node::make(Kind::ApproxDistinct, {{Key::this_, std::move(value)}});
  if (b.ne(precision)) node->put(Key::intern("accuracy"), b.recurse(precision));
  if (!folds) node = sqlg_agg_filter(std::move(node), b, where);
  return cast_to_feature_type(b, std::move(node));
}

namespace {

// Exact-as-possible product on DataFusion, which has no product aggregate: 0 when a value
// is 0, otherwise the sign from the parity of the negative values times the magnitude
// EXP(SUM(LN(|v|))); NULL when every value is NULL. The magnitude is rounded to a whole
// number when the values or the feature's type are integers, where the product is one, and
// to the scale of a DECIMAL feature by its cast; a floating product of fractional values
// would only come near DuckDB's, and is refused.
NodePtr datafusion_product(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  const datamodel::TypePtr input = b.gto(b.p("expr"));
  const bool integers = input && input->is_xxxint();
  const std::string feature_type = feature_type_text(b);
  const bool cast_rounds = feature_type.find("INT") != std::string::npos ||
                           feature_type.find("DECIMAL") != std::string::npos;
  if (!integers && !cast_rounds && input && !input->is_unknown() && !input->is_unspecified()) {
    b.raise_user_exception("PRODUCT-NOT-EXACT-DIALECT",
                           "PRODUCT() of " + input->serialize(LanguageEnum::OMREL) +
                               " values is not available for SQL dialect DATAFUSION, which "
                               "would compute it from logarithms, when defining " +
                               b.defining_feature_label() + "; PRODUCT() of integers is.");
  }
  const auto value = [&] { return sqlg_fold_filter(b.recurse(b.p("expr")), b, where); };
  const auto count_of = [&](Kind comparison) {
    NodePtr test = sqltree::binary(comparison, value(), sqltree::number_literal(0));
    return Node::make(Kind::Sum, {{Key::this_, sqltree::case_({{test, sqltree::number_literal(1)}},
                                                              sqltree::number_literal(0))}});
  };
  NodePtr as_double = sqltree::cast(value(), sqltree::DataType::build("DOUBLE"));
  NodePtr magnitude = sqltree::func(
      "exp",
      {Node::make(
          Kind::Sum,
          {{Key::this_,
            sqltree::func("ln", {sqltree::func("nullif", {sqltree::func("abs", {as_double}),
                                                          sqltree::number_literal(0)})})}})});
  NodePtr odd_negatives =
      sqltree::eq(sqltree::binary(Kind::Mod, count_of(Kind::LT), sqltree::number_literal(2)),
                  sqltree::number_literal(1));
  NodePtr sign =
      sqltree::case_({{odd_negatives, sqltree::number_literal(-1)}}, sqltree::number_literal(1));
  NodePtr signed_magnitude = sqltree::binary(Kind::Mul, std::move(sign), std::move(magnitude));
  if (integers || feature_type.find("INT") != std::string::npos) {
    signed_magnitude = sqltree::func("round", {std::move(signed_magnitude)});
  }
  NodePtr any_zero = sqltree::binary(Kind::GT, count_of(Kind::EQ), sqltree::number_literal(0));
  return cast_to_feature_type(b, sqltree::case_({{std::move(any_zero), sqltree::number_literal(0)}},
                                                std::move(signed_magnitude)));
}

// Exact product of integers on DuckDB, whose product aggregate multiplies in DOUBLE and so
// loses the last digits of a product past 2^53.
NodePtr duckdb_integer_product(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  return cast_to_feature_type(
      b, duckdb_exact_integer_product(b.recurse(b.p("expr")), where ? b.recurse(where) : nullptr,
                                      [](NodePtr collected) { return collected; }));
}

}  // namespace

NodePtr sqlg_product(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DUCKDB) {
    const datamodel::TypePtr input = b.gto(b.p("expr"));
    if (input && input->is_xxxint()) return duckdb_integer_product(b, where);
    return cast_to_feature_type(
        b, sqlg_agg_filter(sqltree::func("product", {b.recurse(b.p("expr"))}), b, where));
  }
  if (language == LanguageEnum::DATAFUSION) return datafusion_product(b, where);
  if (language != LanguageEnum::TRINO) {
    b.raise_user_exception("PRODUCT-NOT-SUPPORTED-DIALECT",
                           "PRODUCT() is only available on DuckDB and Trino; got " +
                               std::string(shared::enum_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  }
  // A DECIMAL product is taken in DOUBLE, as DuckDB's product takes it: Trino types a * b of
  // two DECIMALs wider than the state the lambda must give back, and multiplying in the
  // DECIMAL would round every partial product to the operand's scale.
  const datamodel::TypePtr input = b.gto(b.p("expr"));
  const bool in_double = input && input->is_decimal();
  NodePtr value = b.recurse(b.p("expr"));
  NodePtr one = sqltree::number_literal(1);
  if (in_double) {
    value = sqltree::cast(std::move(value), "DOUBLE");
    one = sqltree::cast(std::move(one), "DOUBLE");
  } else {
    one = sqltree::cast(std::move(one), b.type_for());
  }
  NodePtr reduce = sqltree::func("reduce_agg", {std::move(value), std::move(one),
                                                sqlg_multiply_lambda(), sqlg_multiply_lambda()});
  return cast_to_feature_type(b, sqlg_agg_filter(std::move(reduce), b, where));
}

NodePtr sqlg_median_trino(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where) {
  // Trino's approx_percentile is no median (of 1 and 2 it gives 1 or 2): the exact one.
  return exact_quantile(b, where, b.recurse(b.p("expr")), sqltree::number_literal("0.5"), true);
}

NodePtr aggregation_tree(const sqlg::SqlgBuild& b, std::string_view base_function) {
  const std::string base(base_function);
  const LanguageEnum language = b.ctx.base_language;
  const datamodel::ExprPtr where = sqlg_agg_where(b);
  const bool datafusion = language == LanguageEnum::DATAFUSION;
  // BigQuery has BIT_AND, BIT_OR and BIT_XOR of its one integer type, but no MEDIAN.
  const bool bigquery_bits = language == LanguageEnum::BIGQUERY && base.starts_with("BIT_");
  if (duckdb_or_trino_agg_kind(base) && language != LanguageEnum::DUCKDB &&
      language != LanguageEnum::TRINO && !datafusion && !bigquery_bits) {
    b.raise_user_exception("AGGREGATE-NOT-SUPPORTED-DIALECT",
                           base + "() is only available on DuckDB, Trino, and DataFusion; got " +
                               std::string(shared::enum_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  }
  if (base == "COUNT") return sqlg_count(b, where);
  if (base == "APPROX_DISTINCT") return sqlg_approx_distinct(b, where);
  if (base == "PRODUCT") return sqlg_product(b, where);
  if (base == "MEDIAN" && language == LanguageEnum::TRINO) return sqlg_median_trino(b, where);
  NodeList args = sqlg_agg_arg_exprs(b, base);
  if (language == LanguageEnum::TRINO && (base == "COVAR_POP" || base == "COVAR_SAMP")) {
    for (NodePtr& arg : args) arg = sqltree::cast(arg, sqltree::DataType::build("DOUBLE"));
  }
  if (base == "AVG" && !args.empty()) args[0] = average_operand(b, b.p("expr"), args[0]);
  if (base == "MEDIAN" && !args.empty()) args[0] = interpolated_operand(b, b.p("expr"), args[0]);
  if (datafusion && base == "AVG") {
    const std::string type_text = feature_type_text(b);
    if (type_text.find("DATE") != std::string::npos ||
        type_text.find("TIMESTAMP") != std::string::npos) {
      // Dates and timestamps are averaged as 64-bit integers, truncated back.
      NodePtr value = sqlg_fold_filter(args.at(0), b, where);
      NodePtr bigint = sqltree::DataType::build("BIGINT");
      NodePtr avg = Node::make(Kind::Avg, {{Key::this_, sqltree::cast(value, bigint)}});
      return cast_to_feature_type(b, sqltree::cast(avg, bigint->copy()));
    }
  }
  if (datafusion) return cast_to_feature_type(b, sqlg_datafusion_agg(b, base, args, where));
  if (folds_aggregate_filter(language)) {
    // BigQuery's MIN, MAX, MIN_BY and MAX_BY take no count.
    const bool counted = ((base == "MIN" || base == "MAX") && args.size() > 1) ||
                         ((base == "MIN_BY" || base == "MAX_BY") && args.size() > 2);
    if (counted) {
      b.raise_user_exception("AGGREGATE-NOT-SUPPORTED-DIALECT",
                             base +
                                 "() with a count is only available on DuckDB, Trino, and "
                                 "DataFusion; got " +
                                 std::string(shared::enum_name(language)) + " when defining " +
                                 b.defining_feature_label() + ".");
    }
    fold_value_operands(b, base, args, where);
    return cast_to_feature_type(b, sqlg_agg_node(base, args));
  }
  return cast_to_feature_type(b, sqlg_agg_filter(sqlg_agg_node(base, args), b, where));
}

}  // namespace lumora::translator::functions
