// The rounding family: ROUND keeps the number's kind (a DECIMAL gets the scale its digits
// give); CEIL, FLOOR and TRUNCATE give a BIGINT.

#include <array>
#include <cstdint>

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

// The function node of `kind` over "expr", cast to the target dialect's BIGINT.
SqlglotNode bigint_of(const SqlgBuild& b, Kind kind) {
  SqlglotNode call = sqltree::Node::make(kind, {{"this", b.recurse(b.p("expr"))}});
  return sqltree::cast(call, sqlg::dialect_data_type(b.ctx.base_language, "BIGINT"));
}

// x rounded half away from zero to a multiple of the power of ten p > 1, in integer
// arithmetic: with r = x mod p (of x's sign), x - r moves one p away from zero where
// |r| >= p / 2, tested as 2r against p (|2r| < 2 * 10^18 stays a BIGINT).
SqlglotNode integer_round_to(const SqlgBuild& b, const SqlglotNode& p) {
  SqlglotNode x = sqltree::paren(b.recurse(b.p("expr")));
  const SqlglotNode rest = sqltree::paren(sqltree::binary(Kind::Mod, x->copy(), p->copy()));
  const SqlglotNode twice = sqltree::binary(Kind::Mul, sqltree::number_literal(2), rest->copy());
  SqlglotNode away = sqltree::case_(
      {{sqltree::binary(Kind::GTE, twice->copy(), p->copy()), p->copy()},
       {sqltree::binary(Kind::LTE, twice->copy(), sqltree::unary(Kind::Neg, p->copy())),
        sqltree::unary(Kind::Neg, p->copy())}},
      sqltree::number_literal(0));
  SqlglotNode down = sqltree::binary(Kind::Sub, std::move(x), rest->copy());
  return sqltree::binary(Kind::Add, std::move(down), std::move(away));
}

// x - x: 0, or NULL for a NULL x. A BIGINT is below 10^19 / 2 in magnitude but for its last
// digits, which round to 10^19, past a BIGINT; DuckDB gives 0 from 19 places on.
SqlglotNode integer_zero_of(const SqlgBuild& b) {
  const SqlglotNode x = sqltree::paren(b.recurse(b.p("expr")));
  return sqltree::binary(Kind::Sub, x->copy(), x->copy());
}

// An integer x rounded half away from zero to the written number of places -places > 0.
SqlglotNode integer_round_to_tens(const SqlgBuild& b, std::int64_t places) {
  if (places < -18) return sqltree::cast(integer_zero_of(b), b.type_for());
  std::int64_t power = 1;
  for (std::int64_t i = 0; i < -places; ++i) power *= 10;
  return sqltree::cast(integer_round_to(b, sqltree::number_literal(power)), b.type_for());
}

// An integer x rounded to places computed by the request: x itself from 0 places on, 0 from
// 19 tens on, and between them the integer rounding to p = 10^-places, whose exponent is held
// within 1..18 so that a branch the row does not take neither divides by 0 nor overflows
// where the database works out every branch (10^18 is exact as a DOUBLE). A NULL number of
// places gives NULL in a branch of its own, as GREATEST and LEAST pass over a NULL on some
// databases.
SqlglotNode integer_round_to_computed(const SqlgBuild& b, const dm::ExprPtr& digits) {
  const SqlglotNode places = sqltree::paren(b.recurse(digits));
  SqlglotNode exponent = sqltree::Node::make(
      Kind::Greatest, {{"this", sqltree::unary(Kind::Neg, places->copy())},
                       {"expressions", sqltree::NodeList{sqltree::number_literal(1)}}});
  exponent = sqltree::Node::make(Kind::Least,
                                 {{"this", std::move(exponent)},
                                  {"expressions", sqltree::NodeList{sqltree::number_literal(18)}}});
  const SqlglotNode p =
      sqltree::cast(sqltree::binary(Kind::Pow, sqltree::number_literal(10), std::move(exponent)),
                    sqlg::dialect_data_type(b.ctx.base_language, "BIGINT"));
  SqlglotNode round =
      sqltree::case_({{sqltree::is_null(places->copy()), sqltree::null()},
                      {sqltree::binary(Kind::GTE, places->copy(), sqltree::number_literal(0)),
                       b.recurse(b.p("expr"))},
                      {sqltree::binary(Kind::LT, places->copy(), sqltree::number_literal(-18)),
                       integer_zero_of(b)}},
                     integer_round_to(b, p));
  return sqltree::cast(std::move(round), b.type_for());
}

}  // namespace

SqlglotNode sqlg_round(const SqlgBuild& b) {
  // BigQuery's and DataFusion's ROUND of an integer is a DOUBLE, which loses the last digits
  // past 2^53; an integer rounded to no places or more is itself, and to tens, hundreds, ...
  // is computed in integers.
  if (const LanguageEnum language = b.ctx.base_language;
      language == LanguageEnum::BIGQUERY || language == LanguageEnum::DATAFUSION) {
    const dm::ExprPtr digits = b.p("digits");
    const dm::TypePtr source = b.gto(b.p("expr"));
    if (source && source->is_xxxint()) {
      if (!b.ne(digits)) return sqltree::cast(b.recurse(b.p("expr")), b.type_for());
      if (digits->is_literal() && digits->get_value().is_int64()) {
        const std::int64_t places = digits->get_value().as_int();
        if (places >= 0) return sqltree::cast(b.recurse(b.p("expr")), b.type_for());
        return integer_round_to_tens(b, places);
      }
      return integer_round_to_computed(b, digits);
    }
  }
  SqlglotNode round = sqltree::Node::make(Kind::Round, {{"this", b.recurse(b.p("expr"))}});
  if (const dm::ExprPtr digits = b.p("digits"); b.ne(digits)) {
    // The databases take the places as a 32-bit integer; a literal is read as one already.
    SqlglotNode places = b.recurse(digits);
    if (!digits->is_literal())
      places = sqltree::cast(places, sqlg::dialect_data_type(b.ctx.base_language, "INT"));
    round->set(sqltree::Key::decimals, places);
  }
  return sqltree::cast(round, b.type_for());
}

SqlglotNode sqlg_truncate(const SqlgBuild& b) { return bigint_of(b, Kind::Trunc); }
SqlglotNode sqlg_ceil(const SqlgBuild& b) { return bigint_of(b, Kind::Ceil); }
SqlglotNode sqlg_floor(const SqlgBuild& b) { return bigint_of(b, Kind::Floor); }

}  // namespace lumora::translator::functions
