// Tree builders of base conversion, factorial, clamp, logarithm and width buckets. Each
// lowers its parameters in order before building; only TO_BASE and FACTORIAL look at the
// dialect.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

// BigQuery has no TO_BASE: hexadecimal and octal come from FORMAT, binary from the bits of
// the number joined from the highest down (the one at 0 always, so that 0 gives "0"), each
// read by an integer division by its power of two (exact in FLOAT64 up to 2^62): a division
// in FLOAT64 rounds the low bits of a number past 2^53 away. A negative number fails, as
// DuckDB's TO_BASE does. Type inference admits only the bases 2, 8 and 16 here. Read once;
// every use fills a copy.
constexpr const char* kBigQueryToBase =
    "IF(:expr < 0, ERROR('to_base number must be greater than or equal to 0'), CASE :base WHEN "
    "16 THEN UPPER(FORMAT('%x', :expr)) WHEN 8 THEN FORMAT('%o', :expr) WHEN 2 THEN (SELECT "
    "STRING_AGG(CAST(MOD(DIV(:expr, CAST(POW(2, _lu_n) AS INT64)), 2) AS STRING), '' ORDER BY "
    "_lu_n DESC) FROM UNNEST(GENERATE_ARRAY(0, 62)) AS _lu_n WHERE DIV(:expr, CAST(POW(2, "
    "_lu_n) AS INT64)) > 0 OR _lu_n = 0) END)";

SqlglotNode bigquery_to_base(const SqlglotNode& expr, const SqlglotNode& base) {
  static const SqlglotNode tree = sqltree::maybe_parse(kBigQueryToBase, "bigquery");
  return sqltree::replace_placeholders(tree, {{"expr", expr}, {"base", base}});
}

}  // namespace

SqlglotNode sqlg_to_base(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode base = b.recurse(b.p("base"));
  if (b.ctx.base_language == LanguageEnum::BIGQUERY) return bigquery_to_base(expr, base);
  // The databases take the radix as a 32-bit integer; a literal is read as one already.
  if (!b.p("base")->is_literal())
    base = sqltree::cast(base, sqlg::dialect_data_type(b.ctx.base_language, "INT"));
  SqlglotNode call = sqlg::sqlg_func("TO_BASE", {expr, base});
  // Trino writes the digits above 9 in lower case.
  if (b.ctx.base_language == LanguageEnum::TRINO)
    return sqltree::Node::make(Kind::Upper, {{"this", call}});
  return call;
}

SqlglotNode sqlg_factorial(const SqlgBuild& b) {
  const SqlglotNode bigint = sqlg::dialect_data_type(b.ctx.base_language, "BIGINT");
  SqlglotNode n = b.recurse(b.p("n"));
  if (b.ctx.base_language == LanguageEnum::TRINO) {
    // Trino has no factorial: the product of 1 to n by a fold over a series. Its SEQUENCE(1, n)
    // counts down for an n below 1, so 0 and a negative n give 1 without the fold, as DuckDB's
    // factorial does.
    const SqlglotNode operand = sqltree::cast(n, bigint);
    const SqlglotNode series = sqltree::Node::make(
        Kind::GenerateSeries, {{"start", sqltree::number_literal(1)}, {"end", operand}});
    const SqlglotNode step = sqltree::lambda(
        {"s", "x"},
        sqltree::binary(Kind::Mul, sqltree::to_identifier("s"), sqltree::to_identifier("x")));
    const SqlglotNode finish = sqltree::lambda({"s"}, sqltree::to_identifier("s"));
    const SqlglotNode fold =
        sqlg::sqlg_func("reduce", {series, sqltree::number_literal(1), step, finish});
    return sqltree::case_({{sqltree::binary(Kind::LTE, operand->copy(), sqltree::number_literal(0)),
                            sqltree::number_literal(1)}},
                          sqltree::cast(fold, bigint->copy()));
  }
  const SqlglotNode integer = sqlg::dialect_data_type(b.ctx.base_language, "INTEGER");
  return sqltree::cast(sqltree::Node::make(Kind::Factorial, {{"this", sqltree::cast(n, integer)}}),
                       bigint);
}

SqlglotNode sqlg_clamp(const SqlgBuild& b) {
  SqlglotNode low = b.recurse_operand(b.p("low"));
  SqlglotNode high = b.recurse_operand(b.p("high"));
  SqlglotNode value = b.recurse_operand(b.p("value"));
  SqlglotNode least =
      sqltree::Node::make(Kind::Least, {{"this", high}, {"expressions", sqltree::NodeList{value}}});
  return sqltree::Node::make(Kind::Greatest,
                             {{"this", low}, {"expressions", sqltree::NodeList{least}}});
}

SqlglotNode sqlg_log(const SqlgBuild& b) {
  SqlglotNode base = b.recurse(b.p("base"));
  SqlglotNode expr = b.recurse(b.p("expr"));
  return sqltree::Node::make(Kind::Log, {{"this", base}, {"expression", expr}});
}

SqlglotNode sqlg_width_bucket(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode bins = b.recurse(b.p("bins"));
  return sqltree::Node::make(Kind::WidthBucket, {{"this", expr}, {"threshold", bins}});
}

SqlglotNode sqlg_width_bucket_regular(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode bound1 = b.recurse(b.p("bound1"));
  SqlglotNode bound2 = b.recurse(b.p("bound2"));
  SqlglotNode num = b.recurse(b.p("num"));
  return sqltree::Node::make(
      Kind::WidthBucket,
      {{"this", expr}, {"min_value", bound1}, {"max_value", bound2}, {"num_buckets", num}});
}

}  // namespace lumora::translator::functions
