// Substrings: SUBSTR (with SUBSTRING), LEFT, RIGHT, and REVERSE. DataFusion's SUBSTR has no
// negative start, so a negative start is turned into the position counted from the end;
// Trino has no LEFT or RIGHT, so those become a CASE over SUBSTRING.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_substr(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr start = arg(b, "start");
  if (on(b, LanguageEnum::DATAFUSION)) {
    NodePtr from_end = bin(Kind::Add, unary_fn(Kind::Length, text), bin(Kind::Add, start, num(1)));
    start = sqltree::case_({{bin(Kind::LT, start, num(0)), from_end}}, start);
  }
  NodePtr out = node(Kind::Substring, {{sqltree::Key::this_, text}, {sqltree::Key::start, start}});
  const sqlg::ExprPtr length = b.p("length");
  if (b.ne(length)) out->set(sqltree::Key::length, b.recurse(length));
  return out;
}

NodePtr sqlg_left_right(const sqlg::SqlgBuild& b, Kind side) {
  NodePtr count = arg(b, "n");
  NodePtr text = arg(b, "expr");
  if (on(b, LanguageEnum::DUCKDB)) count = sqlg_duckdb_int(count);
  if (!on(b, LanguageEnum::TRINO))
    return node(side, {{sqltree::Key::this_, text}, {sqltree::Key::expression, count}});
  NodePtr length = unary_fn(Kind::Length, text);
  NodePtr base =
      side == Kind::Left
          ? node(Kind::Substring, {{sqltree::Key::this_, text},
                                   {sqltree::Key::start, num(1)},
                                   {sqltree::Key::length, count}})
          : node(Kind::Substring,
                 {{sqltree::Key::this_, text},
                  {sqltree::Key::start, bin(Kind::Sub, bin(Kind::Add, length, num(1)), count)}});
  return sqltree::case_({{null_test(count), sqltree::null()},
                         {bin(Kind::LTE, count, num(0)), str("")},
                         {bin(Kind::GTE, count, length), text}},
                        base);
}

NodePtr sqlg_reverse(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Reverse, arg(b, "expr")); }

}  // namespace lumora::translator::functions
