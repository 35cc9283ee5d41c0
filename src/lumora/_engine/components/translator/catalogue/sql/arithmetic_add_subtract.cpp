// ADD and SUBTRACT: the infix + and -, their tree builders and the dialect's DOUBLE type.
// Both lowerings cast the result to the type the inference gave the feature.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

// The dialect's kept DOUBLE, copied: the builders that cast to it run once per feature.
SqlglotNode sqlg_double_type(const SqlgBuild& b) {
  return sqlg::dialect_data_type(b.ctx.base_language, "DOUBLE");
}

namespace {

// A DATE or TIMESTAMP plus or minus an interval of months and days, on Trino: the months
// are added first, then the days, as DuckDB adds a mixed interval (Trino's two interval
// types do not add up into one).
std::optional<SqlglotNode> trino_interval_steps(const SqlgBuild& b, Kind op) {
  if (b.ctx.base_language != LanguageEnum::TRINO) return std::nullopt;
  const dm::Feature* feature = b.ctx.local_features.get(b.identifier);
  if (feature == nullptr) return std::nullopt;
  const std::optional<std::string> operand =
      trino_interval_steps_operand(*feature, b.ctx.local_features);
  if (!operand) return std::nullopt;
  const std::optional<MixedInterval> parts = split_mixed_interval(*b.p(*operand));
  const dm::ExprPtr start = b.p(*operand == "expr1" ? "expr2" : "expr1");
  SqlglotNode value = b.recurse(start);
  const dm::TypePtr type = b.gto(start);
  if (type && type->is_date())
    value = sqltree::cast(value, sqlg::dialect_data_type(LanguageEnum::TRINO, "TIMESTAMP"));
  value = sqltree::paren(sqltree::binary(op, sqltree::paren(value), b.recurse(parts->months)));
  value = sqltree::binary(op, value, b.recurse(parts->days));
  return sqltree::cast(value, b.type_for());
}

}  // namespace

SqlglotNode widened_first_operand(const SqlgBuild& b, SqlglotNode left) {
  // Only DuckDB and Trino read integer literals narrower than BIGINT.
  const LanguageEnum language = b.ctx.base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) return left;
  const dm::Feature* feature = b.ctx.local_features.get(b.identifier);
  if (feature == nullptr || !first_operand_widens(*feature, b.ctx.local_features, language))
    return left;
  return sqltree::cast(std::move(left), b.type_for());
}

SqlglotNode sqlg_add(const SqlgBuild& b) {
  if (std::optional<SqlglotNode> steps = trino_interval_steps(b, Kind::Add)) return *steps;
  SqlglotNode left = widened_first_operand(b, b.recurse(b.p("expr1")));
  SqlglotNode right = b.recurse(b.p("expr2"));
  if (b.ctx.base_language == LanguageEnum::TRINO) {
    // Trino adds an interval to a TIMESTAMP only: a DATE operand is widened first.
    const dm::TypePtr t1 = b.gto(b.p("expr1"));
    const dm::TypePtr t2 = b.gto(b.p("expr2"));
    if (t1 && t2 && t1->is_date() && t2->is_interval()) {
      left = sqltree::cast(left, sqlg::dialect_data_type(LanguageEnum::TRINO, "TIMESTAMP"));
    } else if (t1 && t2 && t1->is_interval() && t2->is_date()) {
      right = sqltree::cast(right, sqlg::dialect_data_type(LanguageEnum::TRINO, "TIMESTAMP"));
    }
  }
  return sqltree::cast(sqltree::binary(Kind::Add, left, right), b.type_for());
}

SqlglotNode sqlg_subtract(const SqlgBuild& b) {
  if (std::optional<SqlglotNode> steps = trino_interval_steps(b, Kind::Sub)) return *steps;
  const dm::ExprPtr e1 = b.p("expr1");
  const dm::ExprPtr e2 = b.p("expr2");
  SqlglotNode left = sqltree::paren(widened_first_operand(b, b.recurse(e1)));
  SqlglotNode right = sqltree::paren(b.recurse(e2));
  const dm::TypePtr t1 = b.gto(e1);
  if (t1 && t1->is_date()) {
    const dm::TypePtr t2 = b.gto(e2);
    // DuckDB's difference of two DATE values is a number of days.
    if (t2 && t2->is_date() && b.ctx.base_language == LanguageEnum::DUCKDB) {
      return sqltree::interval(sqltree::binary(Kind::Sub, left, right), "DAY");
    }
  }
  return sqltree::cast(sqltree::binary(Kind::Sub, left, right), b.type_for());
}

}  // namespace lumora::translator::functions
