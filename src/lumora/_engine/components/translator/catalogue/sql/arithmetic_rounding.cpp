// The rounding family: ROUND keeps the number's kind (a DECIMAL gets the scale its digits
// give); CEIL, FLOOR and TRUNCATE give a BIGINT.

#include <array>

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

}  // namespace

SqlglotNode sqlg_round(const SqlgBuild& b) {
  // BigQuery's and DataFusion's ROUND of an integer is a DOUBLE, which loses the last digits
  // past 2^53; an integer rounded to no places or more is itself.
  if (const LanguageEnum language = b.ctx.base_language;
      language == LanguageEnum::BIGQUERY || language == LanguageEnum::DATAFUSION) {
    const dm::ExprPtr digits = b.p("digits");
    const dm::TypePtr source = b.gto(b.p("expr"));
    if (source && source->is_xxxint() &&
        (!b.ne(digits) || (digits->is_literal() && digits->get_value().is_int64() &&
                           digits->get_value().as_int() >= 0)))
      return sqltree::cast(b.recurse(b.p("expr")), b.type_for());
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
