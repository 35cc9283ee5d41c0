// Tree builders of the non-finite floating-point values and their tests, and the builders
// that the arithmetic records name.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

// DuckDB spells the constant as a DOUBLE cast of its text; BigQuery has no such function,
// and writes infinity as the cast of 'inf' and NaN as the cast of IEEE_DIVIDE(0, 0), as its
// templates do.
SqlglotNode special_constant(const SqlgBuild& b, const char* function, const char* duckdb_text) {
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sqltree::cast(sqltree::string_literal(duckdb_text), sqlg_double_type(b));
    case LanguageEnum::BIGQUERY: {
      SqlglotNode value = std::string_view(function) == "INFINITY"
                              ? sqltree::string_literal("inf")
                              : sqlg::sqlg_func("IEEE_DIVIDE", {sqltree::number_literal(0),
                                                                sqltree::number_literal(0)});
      return sqltree::cast(std::move(value), sqlg_double_type(b));
    }
    default:
      return sqlg::sqlg_func(function, {});
  }
}

bool duckdb_or_datafusion(const SqlgBuild& b) {
  return b.ctx.base_language == LanguageEnum::DUCKDB ||
         b.ctx.base_language == LanguageEnum::DATAFUSION;
}

}  // namespace

SqlglotNode sqlg_infinity(const SqlgBuild& b) {
  return special_constant(b, "INFINITY", "infinity");
}
SqlglotNode sqlg_nan(const SqlgBuild& b) { return special_constant(b, "NAN", "NaN"); }

// BigQuery has no finiteness test, only IS_INF and IS_NAN: the value is finite when it is
// neither, and a NULL value makes both tests NULL, so the conjunction stays NULL.
SqlglotNode sqlg_is_finite(const SqlgBuild& b) {
  SqlglotNode x = b.recurse(b.p("expr"));
  if (b.ctx.base_language == LanguageEnum::BIGQUERY)
    return sqltree::paren(
        sqltree::and_({sqltree::not_(sqltree::Node::make(Kind::IsInf, {{"this", x->copy()}})),
                       sqltree::not_(sqltree::Node::make(Kind::IsNan, {{"this", x}}))}));
  return sqlg::sqlg_func(duckdb_or_datafusion(b) ? "isfinite" : "IS_FINITE", {x});
}

SqlglotNode sqlg_is_infinite(const SqlgBuild& b) {
  SqlglotNode x = b.recurse(b.p("expr"));
  if (duckdb_or_datafusion(b)) return sqltree::Node::make(Kind::IsInf, {{"this", x}});
  return sqlg::sqlg_func("IS_INFINITE", {x});
}

SqlglotNode sqlg_is_nan(const SqlgBuild& b) {
  return sqltree::Node::make(Kind::IsNan, {{"this", b.recurse(b.p("expr"))}});
}

}  // namespace lumora::translator::functions
