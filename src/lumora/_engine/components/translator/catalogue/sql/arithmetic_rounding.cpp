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

// An integer x rounded half away from zero to the written number of places -places > 0, in
// integer arithmetic: with p = 10^-places and r = x mod p (of x's sign), x - r moves one p
// away from zero where |r| >= p / 2 (p is even). A BIGINT is below 10^19 / 2 in magnitude
// but for its last digits, which round to 10^19, past a BIGINT; DuckDB gives 0 from 19
// places on, and so does this (NULL for a NULL x).
SqlglotNode integer_round_to_tens(const SqlgBuild& b, std::int64_t places) {
  SqlglotNode x = sqltree::paren(b.recurse(b.p("expr")));
  // x - x: 0, or NULL for a NULL x.
  if (places < -18)
    return sqltree::cast(sqltree::binary(Kind::Sub, x->copy(), x->copy()), b.type_for());
  std::int64_t power = 1;
  for (std::int64_t i = 0; i < -places; ++i) power *= 10;
  const SqlglotNode p = sqltree::number_literal(power);
  const SqlglotNode half = sqltree::number_literal(power / 2);
  const SqlglotNode minus_half = sqltree::number_literal(-power / 2);
  const SqlglotNode rest = sqltree::paren(sqltree::binary(Kind::Mod, x->copy(), p->copy()));
  SqlglotNode away = sqltree::case_(
      {{sqltree::binary(Kind::GTE, rest->copy(), half), p->copy()},
       {sqltree::binary(Kind::LTE, rest->copy(), minus_half), sqltree::number_literal(-power)}},
      sqltree::number_literal(0));
  SqlglotNode down = sqltree::binary(Kind::Sub, std::move(x), rest->copy());
  return sqltree::cast(sqltree::binary(Kind::Add, std::move(down), std::move(away)), b.type_for());
}

}  // namespace

SqlglotNode sqlg_round(const SqlgBuild& b) {
  // BigQuery's and DataFusion's ROUND of an integer is a DOUBLE, which loses the last digits
  // past 2^53; an integer rounded to no places or more is itself, and to a written number of
  // tens is computed in integers.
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
