// The tree builders of SQRT, CBRT, EXP, LN, LOG and the power (the POW function and the
// ^ / ** operator); the records are data (catalogue/data/math.json).

#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

std::optional<std::int64_t> exact_integer_power(const datamodel::Feature& feature,
                                                const datamodel::LocalFeatures& local_features) {
  const datamodel::TypePtr& type = feature.feature_type;
  if (!type || !type->is_xxxint()) return std::nullopt;
  const std::optional<std::int64_t> value =
      inference::folded_int_call(feature, type, local_features);
  constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
  if (!value || (*value <= kExactInDouble && *value >= -kExactInDouble)) return std::nullopt;
  return value;
}

}  // namespace lumora::translator::functions

namespace lumora::translator::functions::trees {

using shared::LanguageEnum;
using sqltree::Kind;

namespace {

SqlglotNode unary_node(const SqlgBuild& b, Kind kind) {
  return sqltree::Node::make(kind, {{"this", b.recurse(b.p("expr"))}});
}

}  // namespace

SqlglotNode sqrt_tree(const SqlgBuild& b) { return unary_node(b, Kind::Sqrt); }
SqlglotNode cbrt_tree(const SqlgBuild& b) { return unary_node(b, Kind::Cbrt); }
SqlglotNode exp_tree(const SqlgBuild& b) { return unary_node(b, Kind::Exp); }
SqlglotNode ln_tree(const SqlgBuild& b) { return unary_node(b, Kind::Ln); }

namespace {

SqlglotNode power_as(const SqlgBuild& b, SqlglotNode base, SqlglotNode exponent) {
  return sqltree::cast(sqltree::Node::make(Kind::Pow, {{"this", std::move(base)},
                                                       {"expression", std::move(exponent)}}),
                       b.type_for());
}

// A BIGINT power of BIGINTs, exact where the databases' DOUBLE power rounds (past 2^53):
// x^y = h * h * (x for an odd y, else 1), with h = x^(y // 2) computed as a DOUBLE. Where x^y
// fits a BIGINT, |h| is below 2^32 and so exact; the products are BIGINT, which fail where
// x^y does not fit, as the cast of the rounded power did. A negative exponent keeps the
// DOUBLE power: its value is below 1 in magnitude but for x = 1 and x = -1.
// (A written exponent of 0 or 1 needs no product.)
SqlglotNode exact_bigint_power(const SqlgBuild& b, const SqlglotNode& base) {
  const datamodel::ExprPtr& power = b.p("power");
  const SqlglotNode type = b.type_for();
  const auto factor = [&](SqlglotNode half_exponent) {
    return sqltree::cast(
        sqltree::Node::make(Kind::Pow, {{"this", base}, {"expression", std::move(half_exponent)}}),
        type);
  };
  if (power->is_literal() && power->get_value().is_int64()) {
    const std::int64_t y = power->get_value().as_int();
    if (y < 1) return power_as(b, base, b.recurse(power));
    if (y == 1) return sqltree::cast(base, type);
    SqlglotNode square = sqltree::binary(Kind::Mul, factor(sqltree::number_literal(y / 2)),
                                         factor(sqltree::number_literal(y / 2)));
    if (y % 2 == 0) return square;
    return sqltree::binary(Kind::Mul, std::move(square), sqltree::paren(base));
  }
  const SqlglotNode exponent = b.recurse(power);
  const LanguageEnum language = b.ctx.base_language;
  const Kind int_div = language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY
                           ? Kind::IntDiv
                           : Kind::Div;
  const auto half = [&] {
    return sqltree::binary(int_div, sqltree::paren(exponent), sqltree::number_literal(2));
  };
  SqlglotNode odd =
      sqltree::eq(sqltree::binary(Kind::Sub, sqltree::paren(exponent),
                                  sqltree::binary(Kind::Mul, sqltree::number_literal(2), half())),
                  sqltree::number_literal(1));
  SqlglotNode product = sqltree::binary(
      Kind::Mul, sqltree::binary(Kind::Mul, factor(half()), factor(half())),
      sqltree::case_({{std::move(odd), sqltree::paren(base)}}, sqltree::number_literal(1)));
  return sqltree::case_(
      {{sqltree::binary(Kind::LT, sqltree::paren(exponent), sqltree::number_literal(0)),
        power_as(b, base, exponent)}},
      std::move(product));
}

}  // namespace

// The power cast to the type of the feature being defined: an integer power stays integer,
// and a BIGINT one is exact.
SqlglotNode pow_tree(const SqlgBuild& b) {
  if (const datamodel::Feature* feature = b.ctx.local_features.get(b.identifier)) {
    if (const std::optional<std::int64_t> exact =
            exact_integer_power(*feature, b.ctx.local_features))
      return sqltree::cast(sqltree::number_literal(*exact), b.type_for());
    if (feature->feature_type && feature->feature_type->is_bigint())
      return exact_bigint_power(b, b.recurse(b.p("expr")));
  }
  return power_as(b, b.recurse(b.p("expr")), b.recurse(b.p("power")));
}

}  // namespace lumora::translator::functions::trees
