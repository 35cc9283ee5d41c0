// Padding (LPAD, RPAD) and trimming (TRIM, LTRIM, RTRIM). DuckDB takes the pad length as
// INTEGER; DuckDB and DataFusion are given the default trimming set (space, tab, line
// feed, carriage return) where the call names none.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_pad(const sqlg::SqlgBuild& b, bool is_left) {
  NodePtr length = arg(b, "length");
  if (on(b, LanguageEnum::DUCKDB)) length = sqlg_duckdb_int(length);
  // Trino's and BigQuery's pads fail on a negative length, for which DuckDB's give '': the
  // length is taken as 0 there unless it is written and not negative.
  if (on(b, LanguageEnum::TRINO) || on(b, LanguageEnum::BIGQUERY)) {
    const sqlg::ExprPtr written = b.p("length");
    if (!written->is_literal() || !written->get_value().is_int64() ||
        written->get_value().as_int() < 0)
      length = sqlg::sqlg_func("GREATEST", {std::move(length), sqltree::number_literal(0)});
  }
  NodePtr text = arg(b, "expr");
  NodePtr pad = arg(b, "pad");
  return node(Kind::Pad, {{sqltree::Key::this_, text},
                          {sqltree::Key::expression, length},
                          {sqltree::Key::fill_pattern, pad},
                          {sqltree::Key::is_left, is_left}});
}

NodePtr sqlg_trim(const sqlg::SqlgBuild& b, std::string_view side) {
  NodePtr trim = unary_fn(Kind::Trim, arg(b, "expr"));
  const sqlg::ExprPtr chars = b.p("chars");
  const bool has_chars = b.ne(chars);
  if (has_chars) {
    trim->set(sqltree::Key::expression, b.recurse(chars));
  } else if (on(b, LanguageEnum::DUCKDB) || on(b, LanguageEnum::DATAFUSION)) {
    trim->set(sqltree::Key::expression, default_trim_chars());
  }
  if (side == "leading") {
    trim->set(sqltree::Key::position, sqltree::var("LEADING"));
  } else if (side == "trailing") {
    trim->set(sqltree::Key::position, sqltree::var("TRAILING"));
  } else if (side.empty() && has_chars && on(b, LanguageEnum::TRINO)) {
    trim->set(sqltree::Key::position, sqltree::var("BOTH"));
  }
  return trim;
}

}  // namespace lumora::translator::functions
