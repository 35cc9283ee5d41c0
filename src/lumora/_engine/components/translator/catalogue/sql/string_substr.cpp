// Substrings: SUBSTR (with SUBSTRING), LEFT, RIGHT, and REVERSE. DataFusion's SUBSTR has no
// negative start, so a negative start is turned into the position counted from the end;
// Trino has no LEFT or RIGHT, so those become a CASE over SUBSTRING.
#include <cstdint>
#include <limits>
#include <optional>

#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

namespace {

// DuckDB reads a start of 0 as the place before the first character and a start before
// the beginning (-k past the length) as that many places before it, so that a length
// counts those places too: SUBSTR('hello', 0, 2) is 'h', SUBSTR('hello', -7, 3) is 'h'.
// Trino gives '' for both and BigQuery starts at the first character. Either engine is
// right for a start of 1 or more and for a negative start inside the string, so the
// other starts take the characters DuckDB's window keeps of the string's front.
NodePtr substr_from_front(const NodePtr& text, const NodePtr& start, const NodePtr& length,
                          NodePtr native) {
  NodePtr size = unary_fn(Kind::Length, text);
  NodePtr before_front = bin(Kind::Or, bin(Kind::EQ, start, num(0)),
                             bin(Kind::LT, start, sqltree::unary(Kind::Neg, size)));
  NodePtr front;
  if (!length) {
    front = text;
  } else {
    // The window ends (start < 0 ? LENGTH + start : -1) + length characters into the string.
    NodePtr offset = sqltree::case_({{bin(Kind::LT, start, num(0)), bin(Kind::Add, size, start)}},
                                    sqltree::unary(Kind::Neg, num(1)));
    NodePtr count = node(Kind::Greatest, {{sqltree::Key::this_, bin(Kind::Add, offset, length)},
                                          {sqltree::Key::expressions, sqltree::NodeList{num(0)}}});
    front = node(Kind::Substring, {{sqltree::Key::this_, text},
                                   {sqltree::Key::start, num(1)},
                                   {sqltree::Key::length, count}});
  }
  return sqltree::case_({{before_front, front}}, native);
}

}  // namespace

NodePtr sqlg_substr(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  const sqlg::ExprPtr start_expr = b.p("start");
  NodePtr start = b.recurse(start_expr);
  const std::optional<std::int64_t> written = literal_int_from_expr(start_expr);
  // The place the start names: a negative start counts from the end, 0 is the place before
  // the first character.
  const auto position = [&] {
    NodePtr from_end = bin(Kind::Add, unary_fn(Kind::Length, text), bin(Kind::Add, start, num(1)));
    return sqltree::case_({{bin(Kind::LT, start, num(0)), from_end}}, start);
  };
  const bool datafusion = on(b, LanguageEnum::DATAFUSION);
  NodePtr native_start = datafusion ? position() : start;
  NodePtr out =
      node(Kind::Substring, {{sqltree::Key::this_, text}, {sqltree::Key::start, native_start}});
  const sqlg::ExprPtr length_expr = b.p("length");
  NodePtr length = b.ne(length_expr) ? b.recurse(length_expr) : nullptr;
  if (length) out->set(sqltree::Key::length, length);
  const bool trino = on(b, LanguageEnum::TRINO);
  const bool bigquery = on(b, LanguageEnum::BIGQUERY);
  // A written start of 1 or more is right on every engine; BigQuery is right for every start
  // when no length is given.
  if ((trino || (bigquery && length)) && !(written && *written >= 1))
    out = substr_from_front(text, start, length, out);
  if (!length || !(trino || bigquery || datafusion)) return out;
  // DuckDB reads a negative length as the characters before the start: SUBSTR('hello', 2, -1)
  // is 'h'. Trino gives '' for it and BigQuery and DataFusion fail, so those characters are
  // taken from the first of them; a written length of 0 or more needs nothing.
  const std::optional<std::int64_t> written_length = literal_int_from_expr(length_expr);
  if (written_length && *written_length >= 0) return out;
  NodePtr place = datafusion ? native_start : (written && *written >= 1 ? start : position());
  if (datafusion) {
    // DataFusion keeps the part of a window that starts before the first character, and its
    // GREATEST passes over NULL, so the window is written as it is.
    NodePtr span = written_length && *written_length > std::numeric_limits<std::int64_t>::min()
                       ? sqltree::number_literal(-*written_length)
                       : sqltree::unary(Kind::Neg, length);
    NodePtr before = node(Kind::Substring, {{sqltree::Key::this_, text},
                                            {sqltree::Key::start, bin(Kind::Add, place, length)},
                                            {sqltree::Key::length, span}});
    if (written_length) return before;
    return sqltree::case_({{bin(Kind::LT, length, num(0)), before}}, out);
  }
  NodePtr first = node(Kind::Greatest, {{sqltree::Key::this_, bin(Kind::Add, place, length)},
                                        {sqltree::Key::expressions, sqltree::NodeList{num(1)}}});
  NodePtr count = node(Kind::Greatest, {{sqltree::Key::this_, bin(Kind::Sub, place, first)},
                                        {sqltree::Key::expressions, sqltree::NodeList{num(0)}}});
  NodePtr before = node(
      Kind::Substring,
      {{sqltree::Key::this_, text}, {sqltree::Key::start, first}, {sqltree::Key::length, count}});
  if (written_length) return before;
  return sqltree::case_({{bin(Kind::LT, length, num(0)), before}}, out);
}

NodePtr sqlg_left_right(const sqlg::SqlgBuild& b, Kind side) {
  const sqlg::ExprPtr count_expr = b.p("n");
  NodePtr count = b.recurse(count_expr);
  NodePtr text = arg(b, "expr");
  // DuckDB reads a negative count as the characters less that many from the other end:
  // LEFT('hello', -2) is 'hel', RIGHT('hello', -2) is 'llo'. BigQuery fails on a negative
  // count, so the count it is given is the one DuckDB keeps; a written count of 0 or more
  // needs nothing.
  const std::optional<std::int64_t> written = literal_int_from_expr(count_expr);
  const bool any_count = !written || *written < 0;
  NodePtr length = unary_fn(Kind::Length, text);
  NodePtr kept = node(Kind::Greatest, {{sqltree::Key::this_, bin(Kind::Add, length, count)},
                                       {sqltree::Key::expressions, sqltree::NodeList{num(0)}}});
  if (on(b, LanguageEnum::DUCKDB)) count = sqlg_duckdb_int(count);
  if (any_count && on(b, LanguageEnum::BIGQUERY))
    count = sqltree::case_({{bin(Kind::LT, count, num(0)), kept}}, count);
  if (!on(b, LanguageEnum::TRINO))
    return node(side, {{sqltree::Key::this_, text}, {sqltree::Key::expression, count}});
  NodePtr base =
      side == Kind::Left
          ? node(Kind::Substring, {{sqltree::Key::this_, text},
                                   {sqltree::Key::start, num(1)},
                                   {sqltree::Key::length, count}})
          : node(Kind::Substring,
                 {{sqltree::Key::this_, text},
                  {sqltree::Key::start, bin(Kind::Sub, bin(Kind::Add, length, num(1)), count)}});
  // A NULL string is NULL whatever the count, so it is tested before the count's '' branch
  // wherever that branch can be reached.
  NodePtr unknown = null_test(count);
  if (!written || *written <= 0) unknown = bin(Kind::Or, unknown, null_test(text));
  std::vector<std::pair<NodePtr, NodePtr>> branches = {{unknown, sqltree::null()}};
  if (any_count) {
    // The first LENGTH + count characters, or those after the first -count.
    NodePtr negative =
        side == Kind::Left
            ? node(Kind::Substring, {{sqltree::Key::this_, text},
                                     {sqltree::Key::start, num(1)},
                                     {sqltree::Key::length, kept}})
            : node(Kind::Substring, {{sqltree::Key::this_, text},
                                     {sqltree::Key::start, bin(Kind::Sub, num(1), count)}});
    branches.emplace_back(bin(Kind::LT, count, num(0)), negative);
  }
  branches.emplace_back(bin(Kind::LTE, count, num(0)), str(""));
  branches.emplace_back(bin(Kind::GTE, count, length), text);
  return sqltree::case_(branches, base);
}

NodePtr sqlg_reverse(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Reverse, arg(b, "expr")); }

}  // namespace lumora::translator::functions
