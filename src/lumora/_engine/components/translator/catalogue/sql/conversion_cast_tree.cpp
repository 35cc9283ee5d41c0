// The SQL-tree road of the casts: the dispatch by dialect and types, the row and
// array-of-rows casts, and the final cast step.

#include <string>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// The declared type of the feature the call defines.
dm::TypePtr defined_type(const sqlg::SqlgBuild& b) {
  return model::get_feature_type(b.identifier, b.ctx.local_features);
}

// The target language type of a row cast on DataFusion: the `as_type` argument's type, or
// the defined feature's declared type when the argument is empty.
dm::TypePtr row_cast_target(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr as_type = b.p("as_type");
  if (b.ne(as_type)) return as_type->get_value_type();
  return defined_type(b);
}

}  // namespace

// --- final cast step and row pieces ---------------------------------------------------------

bool sqlg_is_struct_or_array_struct_type(const NodePtr& data_type) {
  if (!data_type || !data_type->is(Kind::DataType)) return false;
  if (sqltree::DataType::is_type(*data_type, sqltree::Type::STRUCT)) return true;
  if (sqltree::DataType::is_type(*data_type, sqltree::Type::ARRAY)) {
    const NodeList& inner = data_type->list(Key::expressions);
    return !inner.empty() && inner.front() && inner.front()->is(Kind::DataType) &&
           sqltree::DataType::is_type(*inner.front(), sqltree::Type::STRUCT);
  }
  return false;
}

NodePtr sqlg_unwrap_nested_struct_casts(NodePtr expr_node, const NodePtr& target_type) {
  if (!sqlg_is_struct_or_array_struct_type(target_type)) return expr_node;
  while (expr_node && (expr_node->is(Kind::Cast) || expr_node->is(Kind::TryCast)) &&
         sqlg_is_struct_or_array_struct_type(expr_node->get(Key::to))) {
    expr_node = expr_node->get(Key::this_);
  }
  return expr_node;
}

NodePtr sqlg_apply_cast(const sqlg::SqlgBuild& b, NodePtr expr_node, std::string_view cast_name) {
  const dm::ExprPtr as_type = b.p("as_type");
  NodePtr target = b.ne(as_type) && as_type->get_value_type()
                       ? sqlg::type_to_sqlglot(*as_type->get_value_type(), b.ctx.base_language)
                       : b.type_for();
  NodePtr value = sqlg_unwrap_nested_struct_casts(std::move(expr_node), target);
  if (cast_name == "TRY_CAST") return sqltree::try_cast(std::move(value), std::move(target));
  return sqltree::cast(std::move(value), std::move(target));
}

NodePtr sqlg_row_field_bracket(NodePtr expr_node, std::string_view field_name,
                               LanguageEnum base_language) {
  return sqltree::bracket(std::move(expr_node),
                          {sqltree::string_literal(sqlg_row_field_key(base_language, field_name))});
}

NodePtr sqlg_row_field_column(const NodePtr& expr_node, std::string_view field_name,
                              LanguageEnum base_language) {
  const std::string key = sqlg_row_field_key(base_language, field_name);
  NodePtr key_identifier = sqltree::to_identifier(key, true);
  if (expr_node->is(Kind::Column)) {
    return sqltree::column(std::move(key_identifier), expr_node->get(Key::this_));
  }
  if (expr_node->is(Kind::Identifier)) return sqltree::column(std::move(key_identifier), expr_node);
  if (base_language == LanguageEnum::DUCKDB) {
    return sqlg_row_field_bracket(expr_node, field_name, base_language);
  }
  return sqltree::dot(expr_node, std::move(key_identifier));
}

namespace {

NodePtr rounded_for_cast(NodePtr value, const dm::Type& from, const dm::Type& to, int depth,
                         bool named_as_target) {
  if (!duckdb_cast_rounds(from, to)) return value;
  if (from.is_decimal()) {
    const dm::ScalarType* scalar = dm::as_scalar(to);
    return sqlg::sqlg_func(
        "ROUND", {std::move(value), sqltree::number_literal(scalar->scale().value_or(0))});
  }
  if (from.is_array()) {
    // A variable of its own at each depth, so that no inner lambda hides an outer one.
    NodePtr x =
        sqltree::to_identifier(depth == 0 ? std::string("x") : "x_" + std::to_string(depth));
    NodePtr body = rounded_for_cast(x, *from.get_array_inner_type(), *to.get_array_inner_type(),
                                    depth + 1, named_as_target && from.is_array_of_rows());
    NodePtr lambda = Node::make(
        Kind::Lambda, {{Key::this_, std::move(body)}, {Key::expressions, NodeList{std::move(x)}}});
    return sqlg::sqlg_func("list_transform", {std::move(value), std::move(lambda)});
  }
  const std::vector<dm::RowField>& fields = from.get_row_inner_type();
  const std::vector<dm::RowField>& targets = to.get_row_inner_type();
  // A bound row is renamed to the target's names where the field counts agree.
  const bool named = named_as_target && fields.size() == targets.size();
  NodeList values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = named ? targets[i].name : fields[i].name;
    NodePtr field = sqlg_row_field_bracket(value, name, LanguageEnum::DUCKDB);
    values.push_back(i < targets.size() && fields[i].field_type && targets[i].field_type
                         ? rounded_for_cast(std::move(field), *fields[i].field_type,
                                            *targets[i].field_type, depth, named)
                         : std::move(field));
  }
  return sqltree::case_({{sqltree::is_null(value), sqltree::null()}},
                        sqlg_positional_row(std::move(values)));
}

}  // namespace

NodePtr sqlg_tie_to_even(const NodePtr& operand, const NodePtr& argument, NodePtr otherwise) {
  NodePtr tie = sqltree::eq(
      sqltree::binary(Kind::Sub, operand->copy(), sqlg::sqlg_func("FLOOR", {argument->copy()})),
      sqltree::number_literal("0.5"));
  NodePtr even = sqltree::binary(
      Kind::Mul, sqltree::number_literal(2),
      sqlg::sqlg_func("ROUND",
                      {sqltree::binary(Kind::Div, operand->copy(), sqltree::number_literal(2))}));
  return sqltree::case_({{std::move(tie), std::move(even)}}, std::move(otherwise));
}

NodePtr sqlg_rounded_for_integer_cast(const NodePtr& value, IntegerCastRounding rounding,
                                      const dm::Type& to) {
  if (rounding == IntegerCastRounding::NONE) return value;
  // The value as an operand: in parentheses unless it is a name, a literal, a call or a
  // CASE, which no operator around it can split.
  const bool whole = value->is(Kind::Column) || value->is(Kind::Literal) || value->is(Kind::Cast) ||
                     value->is(Kind::TryCast) || value->is(Kind::Paren) || value->is(Kind::Case) ||
                     sqltree::has_flag(value->kind(), sqltree::FN);
  const auto v = [&] { return whole ? value->copy() : sqltree::paren(value->copy()); };
  if (rounding == IntegerCastRounding::SCALED_HALF_AWAY_FROM_ZERO) {
    const dm::ScalarType* scalar = dm::as_scalar(to);
    const std::int64_t scale = scalar != nullptr ? scalar->scale().value_or(0) : 0;
    if (scale <= 0) return sqlg::sqlg_func("ROUND", {value->copy()});
    // The product and the rounding of DuckDB's cast, in DOUBLE (a FLOAT times the DOUBLE
    // power is a DOUBLE): the quotient is the DOUBLE nearest the rounded decimal, which
    // every dialect's cast reads back as that decimal.
    const std::string power = "1E" + std::to_string(scale);
    return sqltree::binary(
        Kind::Div,
        sqlg::sqlg_func("ROUND", {sqltree::binary(Kind::Mul, v(), sqltree::number_literal(power))}),
        sqltree::number_literal(power));
  }
  if (rounding == IntegerCastRounding::HALF_AWAY_FROM_ZERO) {
    // Half a unit as a DECIMAL, so that the sum stays exact in DECIMAL arithmetic.
    const auto half = [] {
      return sqltree::cast(sqltree::number_literal("0.5"), "DECIMAL(1, 1)", "datafusion");
    };
    return sqltree::case_({{sqltree::binary(Kind::LT, v(), sqltree::number_literal(0)),
                            sqltree::binary(Kind::Sub, v(), half())}},
                          sqltree::binary(Kind::Add, v(), half()));
  }
  return sqlg_tie_to_even(v(), value,
                          rounding == IntegerCastRounding::TIES_TO_EVEN
                              ? v()
                              : sqlg::sqlg_func("ROUND", {value->copy()}));
}

NodePtr sqlg_decimal_text_with_scale(const NodePtr& text, std::int64_t scale) {
  const auto point = [&] {
    return sqlg::sqlg_func("STRPOS", {text->copy(), sqltree::string_literal(".")});
  };
  return sqlg::sqlg_func(
      "IF",
      {sqltree::eq(point(), sqltree::number_literal(0)),
       sqlg::sqlg_func("CONCAT",
                       {text->copy(), sqltree::string_literal("." + std::string(scale, '0'))}),
       sqlg::sqlg_func("RPAD", {text->copy(),
                                sqltree::binary(Kind::Add, point(), sqltree::number_literal(scale)),
                                sqltree::string_literal("0")})});
}

NodePtr sqlg_duckdb_rounded_for_cast(NodePtr value, const dm::Type& from, const dm::Type& to,
                                     bool named_as_target) {
  return rounded_for_cast(std::move(value), from, to, 0, named_as_target);
}

NodePtr sqlg_cast_row(const sqlg::SqlgBuild& b, NodePtr expr_node, const dm::Type& expr_type,
                      std::string_view cast_name) {
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) {
    const dm::TypePtr target = row_cast_target(b);
    return sqlg_df_rebuild_value(b, expr_node, expr_type, *target);
  }
  NodeList fields;
  // DuckDB refuses a DECIMAL field cast to fewer digits after the point near the top of the
  // target's range, as it refuses a DECIMAL value: such a field is rounded first.
  const dm::TypePtr target = language == LanguageEnum::DUCKDB ? defined_type(b) : nullptr;
  const std::vector<dm::RowField>* target_fields =
      target && target->is_row() ? &target->get_row_inner_type() : nullptr;
  std::size_t index = 0;
  for (const dm::RowField& field : expr_type.get_row_inner_type()) {
    NodePtr value = language == LanguageEnum::DUCKDB
                        ? sqlg_row_field_column(expr_node, field.name, language)
                        : sqlg_row_field_bracket(expr_node, field.name, language);
    if (target_fields != nullptr && index < target_fields->size()) {
      const dm::TypePtr& to_type = (*target_fields)[index].field_type;
      const dm::ScalarType* from = field.field_type && field.field_type->is_decimal()
                                       ? dm::as_scalar(*field.field_type)
                                       : nullptr;
      const dm::ScalarType* to =
          to_type && to_type->is_decimal() ? dm::as_scalar(*to_type) : nullptr;
      if (from != nullptr && to != nullptr && from->scale().value_or(0) > to->scale().value_or(0))
        value = sqlg::sqlg_func(
            "ROUND", {std::move(value), sqltree::number_literal(to->scale().value_or(0))});
    }
    fields.push_back(std::move(value));
    ++index;
  }
  // A row of its fields is never NULL: a NULL row stays NULL rather than a row of NULLs.
  return sqlg_apply_cast(b,
                         sqltree::case_({{sqltree::is_null(expr_node), sqltree::null()}},
                                        sqlg_positional_row(std::move(fields))),
                         cast_name);
}

NodePtr sqlg_cast_array_of_rows(const sqlg::SqlgBuild& b, NodePtr expr_node,
                                const dm::Type& expr_type, std::string_view cast_name) {
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) {
    const dm::TypePtr target = row_cast_target(b);
    return sqlg_df_rebuild_value(b, expr_node, expr_type, *target);
  }
  NodeList lists;
  NodePtr item = sqltree::to_identifier("item");
  // DuckDB refuses a DECIMAL field cast to fewer digits after the point near the top of the
  // target's range: such a field (or a DECIMAL within it) is rounded in its list first.
  const dm::TypePtr target = language == LanguageEnum::DUCKDB ? defined_type(b) : nullptr;
  const dm::TypePtr target_row =
      target && target->is_array_of_rows() ? target->get_array_inner_type() : nullptr;
  const std::vector<dm::RowField>* target_fields =
      target_row ? &target_row->get_row_inner_type() : nullptr;
  if (language == LanguageEnum::DUCKDB) {
    // Each element is rebuilt from its fields, a NULL element kept NULL (zipping the lists of
    // the fields made it a row of NULLs, and a NULL array an empty one).
    NodeList values;
    std::size_t index = 0;
    for (const dm::RowField& field : expr_type.get_array_inner_type()->get_row_inner_type()) {
      NodePtr value = sqlg_row_field_bracket(item, field.name, language);
      if (target_fields != nullptr && index < target_fields->size() && field.field_type &&
          (*target_fields)[index].field_type &&
          duckdb_cast_rounds(*field.field_type, *(*target_fields)[index].field_type)) {
        value = sqlg_duckdb_rounded_for_cast(std::move(value), *field.field_type,
                                             *(*target_fields)[index].field_type);
      }
      values.push_back(std::move(value));
      ++index;
    }
    NodePtr element = sqltree::case_({{sqltree::is_null(item), sqltree::null()}},
                                     sqlg_positional_row(std::move(values)));
    return sqlg_apply_cast(b,
                           Node::make(Kind::Comprehension, {{Key::this_, std::move(element)},
                                                            {Key::expression, item},
                                                            {Key::iterator, std::move(expr_node)}}),
                           cast_name);
  }
  for (const dm::RowField& field : expr_type.get_array_inner_type()->get_row_inner_type()) {
    NodePtr lambda =
        Node::make(Kind::Lambda, {{Key::this_, sqlg_row_field_bracket(item, field.name, language)},
                                  {Key::expressions, NodeList{item}}});
    lists.push_back(Node::make(Kind::Transform,
                               {{Key::this_, expr_node}, {Key::expression, std::move(lambda)}}));
  }
  return sqlg_apply_cast(b, sqlg::sqlg_func("list_zip", std::move(lists)), cast_name);
}

// --- dispatch -----------------------------------------------------------------------------

NodePtr sqlg_cast_impl(const sqlg::SqlgBuild& b, std::string_view cast_name) {
  const dm::ExprPtr expr = b.p("expr");
  const dm::TypePtr source = b.gto(expr);
  const LanguageEnum language = b.ctx.base_language;
  const auto rows = [&]() -> NodePtr {
    if (source->is_row()) return sqlg_cast_row(b, b.recurse(expr), *source, cast_name);
    if (source->is_array_of_rows()) {
      return sqlg_cast_array_of_rows(b, b.recurse(expr), *source, cast_name);
    }
    return nullptr;
  };
  if (language == LanguageEnum::DUCKDB) {
    const dm::TypePtr target = defined_type(b);
    if (source->is_interval() && target->is_varchar()) {
      return sqlg_interval_to_varchar_duckdb(b.recurse(expr));
    }
    if (NodePtr node = rows()) return node;
    // DuckDB refuses a DECIMAL cast to fewer digits after the point when the value lies
    // near the top of the target's range (99.994 to DECIMAL(4, 2)), though the rounded
    // value fits: rounding first to the target's scale, as the cast rounds, leaves it a
    // cast of the same scale.
    if (const dm::ScalarType* from = dm::as_scalar(*source), *to = dm::as_scalar(*target);
        source->is_decimal() && target->is_decimal() && from != nullptr && to != nullptr &&
        from->scale().value_or(0) > to->scale().value_or(0)) {
      return sqlg_apply_cast(
          b,
          sqlg::sqlg_func("ROUND",
                          {b.recurse(expr), sqltree::number_literal(to->scale().value_or(0))}),
          cast_name);
    }
    if (source->is_array() && target->is_array() && duckdb_cast_rounds(*source, *target)) {
      return sqlg_apply_cast(b, sqlg_duckdb_rounded_for_cast(b.recurse(expr), *source, *target),
                             cast_name);
    }
  } else if (language == LanguageEnum::TRINO) {
    const dm::TypePtr target = defined_type(b);
    if (source->is_timestamp() && target->is_varchar()) {
      return sqlg_timestamp_to_varchar_trino(b.recurse(expr));
    }
    if (double_text_respelled(*source, *target, language)) {
      return sqltree::paren(sqltree::raw_sql(duckdb_double_text_on_trino(
          sqlg_apply_cast(b, b.recurse(expr), cast_name)->sql("trino"))));
    }
    if (source->is_varchar() && target->is_xxxfloat() && expr->is_literal()) {
      const std::string spelling = trino_nonfinite_float_spelling(expr->get_value().str());
      if (!spelling.empty()) {
        return sqlg_apply_cast(b, sqltree::string_literal(spelling), cast_name);
      }
    }
  } else if (language == LanguageEnum::DATAFUSION) {
    const dm::TypePtr target = defined_type(b);
    if (source->is_varchar() && target->is_numeric()) {
      return sqlg_apply_cast(b, Node::make(Kind::Trim, {{Key::this_, b.recurse(expr)}}), cast_name);
    }
    if (NodePtr node = rows()) return node;
  }
  if (language != LanguageEnum::DUCKDB) {
    const dm::TypePtr target = defined_type(b);
    if (const IntegerCastRounding rounding = integer_cast_rounding(*source, *target, language);
        rounding != IntegerCastRounding::NONE) {
      return sqlg_apply_cast(b, sqlg_rounded_for_integer_cast(b.recurse(expr), rounding, *target),
                             cast_name);
    }
  }
  if (language == LanguageEnum::BIGQUERY && source->is_decimal()) {
    if (const std::int64_t scale = decimal_text_scale(*source, *defined_type(b), language);
        scale > 0) {
      return sqlg_decimal_text_with_scale(sqlg_apply_cast(b, b.recurse(expr), cast_name), scale);
    }
  }
  return sqlg_apply_cast(b, b.recurse(expr), cast_name);
}

}  // namespace lumora::translator::functions
