// Search: POSITION (with its `POSITION(search IN string)` operator entry), STRPOS with an
// optional occurrence number, STARTS_WITH and ENDS_WITH. The N-th occurrence is native on
// Trino only; elsewhere it is the occurrence-th start, in ascending order, at which the
// substring matches (matches may overlap).
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_position(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr search = arg(b, "search");
  return node(Kind::StrPosition, {{sqltree::Key::this_, text}, {sqltree::Key::substr, search}});
}

namespace {

NodePtr strpos_nth(const sqlg::SqlgBuild& b, const NodePtr& text, const NodePtr& search,
                   const NodePtr& occurrence) {
  NodePtr i = sqltree::to_identifier("i");
  NodePtr bound = bin(Kind::Sub, bin(Kind::Add, unary_fn(Kind::Length, text), num(1)),
                      unary_fn(Kind::Length, search));
  if (on(b, LanguageEnum::DATAFUSION)) {
    bound = df_int(b, bound);
  } else if (on(b, LanguageEnum::DUCKDB)) {
    bound = sqlg_duckdb_int(bound);
  }
  NodePtr starts =
      node(Kind::GenerateSeries, {{sqltree::Key::start, num(1)}, {sqltree::Key::end, bound}});
  NodePtr match =
      bin(Kind::EQ,
          node(Kind::Substring, {{sqltree::Key::this_, text},
                                 {sqltree::Key::start, i},
                                 {sqltree::Key::length, unary_fn(Kind::Length, search)}}),
          search);
  NodePtr matches = node(
      Kind::ArrayFilter,
      {{sqltree::Key::this_, starts},
       {sqltree::Key::expression,
        node(Kind::Lambda,
             {{sqltree::Key::this_, match}, {sqltree::Key::expressions, sqltree::NodeList{i}}})}});
  NodePtr picked = sqlg_array_element_at(b, matches, occurrence);
  NodePtr guard = sqltree::or_({null_test(text), null_test(search), null_test(occurrence)});
  return sqltree::case_(
      {{guard, sqltree::null()}},
      node(Kind::Coalesce, {{sqltree::Key::this_, picked},
                            {sqltree::Key::expressions, sqltree::NodeList{num(0)}}}));
}

}  // namespace

NodePtr sqlg_strpos(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr search = arg(b, "search");
  const sqlg::ExprPtr instance = b.p("instance");
  if (!b.ne(instance))
    return node(Kind::StrPosition, {{sqltree::Key::this_, text}, {sqltree::Key::substr, search}});
  NodePtr occurrence = b.recurse(instance);
  if (on(b, LanguageEnum::TRINO)) {
    // Trino's third STRPOS argument is the occurrence number; the node writes its
    // arguments in order. Trino gives 1 for the empty substring whatever the occurrence and
    // fails on an occurrence below 1, where DuckDB's matches are the empty text at every
    // start, the occurrence 0 finds none and one below 0 counts from the last match: unless
    // the substring is written and not empty and the occurrence written and positive, those
    // take the general form.
    NodePtr native = node(Kind::StrPosition, {{sqltree::Key::this_, text},
                                              {sqltree::Key::substr, search},
                                              {sqltree::Key::position, occurrence}});
    const std::optional<std::int64_t> written = literal_int_from_expr(instance, false);
    const bool found_natively = written_nonempty_text(b.p("search")) && written && *written > 0;
    if (found_natively) return native;
    NodePtr natively =
        sqltree::and_({bin(Kind::GT, occurrence->copy(), num(0)),
                       bin(Kind::GT, unary_fn(Kind::Length, search->copy()), num(0))});
    // Trino's ELEMENT_AT fails at 0, where DuckDB's occurrence 0 finds nothing.
    NodePtr none = sqltree::and_({bin(Kind::EQ, occurrence->copy(), num(0)),
                                  sqltree::not_(null_test(text->copy())),
                                  sqltree::not_(null_test(search->copy()))});
    return sqltree::case_({{std::move(natively), std::move(native)}, {std::move(none), num(0)}},
                          strpos_nth(b, text, search, occurrence));
  }
  return strpos_nth(b, text, search, occurrence);
}

NodePtr sqlg_starts_with(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr search = arg(b, "search");
  return node(Kind::StartsWith, {{sqltree::Key::this_, text}, {sqltree::Key::expression, search}});
}

NodePtr sqlg_ends_with(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr suffix = arg(b, "search");
  if (!on(b, LanguageEnum::TRINO))
    return node(Kind::EndsWith, {{sqltree::Key::this_, text}, {sqltree::Key::expression, suffix}});
  NodePtr text_length = unary_fn(Kind::Length, text);
  NodePtr suffix_length = unary_fn(Kind::Length, suffix);
  NodePtr tail = node(
      Kind::Substring,
      {{sqltree::Key::this_, text},
       {sqltree::Key::start, bin(Kind::Sub, bin(Kind::Add, text_length, num(1)), suffix_length)}});
  return sqltree::case_({{sqltree::or_({null_test(text), null_test(suffix)}), sqltree::null()},
                         {bin(Kind::EQ, suffix_length, num(0)), sqltree::true_()},
                         {bin(Kind::GT, suffix_length, text_length), sqltree::false_()}},
                        bin(Kind::EQ, tail, suffix));
}

}  // namespace lumora::translator::functions
