// Character codes (CHR, CODEPOINT) and replacement (REPLACE, TRANSLATE). DuckDB's CHR takes
// an INTEGER; DuckDB and DataFusion answer CODEPOINT with ASCII, which gives the full code
// point of the first character, BigQuery with UNICODE, and Trino's CODEPOINT, which takes
// only a VARCHAR(1), the first character on both roads (0 for the empty text). REPLACE keeps the
// text as it is for an empty search text on every dialect, as DuckDB does. TRANSLATE is written as
// TRANSLATE on every dialect but DataFusion, where the catalogue denies it.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_chr(const sqlg::SqlgBuild& b) {
  NodePtr code = arg(b, "expr");
  if (on(b, LanguageEnum::DUCKDB)) code = sqlg_duckdb_int(code);
  return unary_fn(Kind::Chr, code);
}

NodePtr sqlg_codepoint(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  if (on(b, LanguageEnum::DUCKDB) || on(b, LanguageEnum::DATAFUSION))
    return unary_fn(Kind::Ascii, text);
  if (on(b, LanguageEnum::TRINO)) {
    NodePtr first = node(Kind::Substring, {{sqltree::Key::this_, text},
                                           {sqltree::Key::start, num(1)},
                                           {sqltree::Key::length, num(1)}});
    // Trino's codepoint refuses a text that is not one character: the empty text gives 0, as
    // DuckDB's ASCII gives it.
    NodePtr point = sqltree::func("codepoint", {sqltree::cast(first, "VARCHAR(1)", "trino")});
    return sqltree::case_({{sqltree::eq(text->copy(), str("")), num(0)}}, std::move(point));
  }
  // BigQuery has no CODEPOINT: its UNICODE gives the code point of the first character (0
  // for the empty text, as DuckDB's ASCII does).
  if (on(b, LanguageEnum::BIGQUERY)) return sqltree::func("UNICODE", {text});
  return sqltree::func("codepoint", {text});
}

NodePtr sqlg_replace(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr search = arg(b, "search");
  NodePtr out =
      node(Kind::Replace, {{sqltree::Key::this_, text}, {sqltree::Key::expression, search}});
  const sqlg::ExprPtr replacement = b.p("replace");
  if (!b.ne(replacement)) {
    // BigQuery's REPLACE has no form without the replacement.
    if (on(b, LanguageEnum::DUCKDB) || on(b, LanguageEnum::DATAFUSION) ||
        on(b, LanguageEnum::BIGQUERY))
      out->set(sqltree::Key::replacement, str(""));
    return out;
  }
  NodePtr with = b.recurse(replacement);
  out->set(sqltree::Key::replacement, with);
  // Trino's and DataFusion's REPLACE write the replacement before every character of the text
  // and at its end when the search text is empty, where DuckDB and BigQuery give the text
  // unchanged: a search that is not written as a non-empty text is tested for '' (the text is
  // then the answer, or NULL for a NULL replacement as everywhere).
  if ((!on(b, LanguageEnum::TRINO) && !on(b, LanguageEnum::DATAFUSION)) ||
      written_nonempty_text(b.p("search")))
    return out;
  NodePtr empty_search = sqltree::eq(search->copy(), str(""));
  if (!(replacement->is_literal() && replacement->get_value().is_str()))
    empty_search = sqltree::and_({std::move(empty_search), sqltree::not_(null_test(with->copy()))});
  return sqltree::case_({{std::move(empty_search), text->copy()}}, std::move(out));
}

NodePtr sqlg_translate(const sqlg::SqlgBuild& b) {
  if (on(b, LanguageEnum::DATAFUSION))
    refuse_dialect(b, "TRANSLATE-NOT-SUPPORTED-DIALECT",
                   "TRANSLATE() is not available on DataFusion; got ");
  NodePtr text = arg(b, "expr");
  NodePtr from = arg(b, "from");
  NodePtr to = arg(b, "to");
  return sqltree::func("translate", {text, from, to});
}

}  // namespace lumora::translator::functions
