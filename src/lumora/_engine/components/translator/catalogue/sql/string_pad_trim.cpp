// Padding (LPAD, RPAD) and trimming (TRIM, LTRIM, RTRIM). DuckDB takes the pad length as
// INTEGER; DuckDB and DataFusion are given the default trimming set (space, tab, line
// feed, carriage return) where the call names none.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"

#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_pad(const sqlg::SqlgBuild& b, bool is_left) {
  NodePtr length = arg(b, "length");
  if (on(b, LanguageEnum::DUCKDB)) length = sqlg_duckdb_int(length);
  // Trino's and BigQuery's pads fail on a negative length, for which DuckDB's give '': the
  // length is taken as 0 there unless it is written and not negative.
  if (on(b, LanguageEnum::TRINO) || on(b, LanguageEnum::BIGQUERY)) {
    if (const std::optional<std::int64_t> written = literal_int_from_expr(b.p("length"));
        !written || *written < 0)
      length = sqlg::sqlg_func("GREATEST", {std::move(length), sqltree::number_literal(0)});
  }
  NodePtr text = arg(b, "expr");
  NodePtr pad = arg(b, "pad");
  // DataFusion's pads give the text unpadded for an empty pad where DuckDB's fail, and have no
  // way to fail there: the pad is taken only as a text that is not empty (or NULL), written
  // or held in a named constant (C := 'x'), whose text is known here.
  if (on(b, LanguageEnum::DATAFUSION)) {
    sqlg::ExprPtr written = b.p("pad");
    if (!written->is_literal()) {
      if (sqlg::ExprPtr held = named_literal(written, b.ctx.local_features))
        written = std::move(held);
    }
    if (!written->is_literal() ||
        (written->get_value().is_str() && written->get_value_str().empty()))
      b.raise_user_exception(
          "STRING-PAD-NOT-SUPPORTED-DIALECT",
          std::string(is_left ? "LPAD" : "RPAD") +
              "() on SQL dialect DATAFUSION takes the pad only as a text that is not empty, "
              "written or held in a named constant, since an empty pad gives the text unpadded "
              "there where DuckDB fails, when defining " +
              b.defining_feature_label() + ".");
  }
  NodePtr padded = node(Kind::Pad, {{sqltree::Key::this_, text},
                                    {sqltree::Key::expression, length},
                                    {sqltree::Key::fill_pattern, pad},
                                    {sqltree::Key::is_left, is_left}});
  if (!on(b, LanguageEnum::TRINO) && !on(b, LanguageEnum::BIGQUERY)) return padded;
  // Their pads also fail on an empty pad, with which DuckDB's cut a text at least as long
  // as the length to it (and fail only where padding is needed): a pad that is not a written
  // non-empty text cuts such a text with SUBSTR. A pad held in a feature is tested for ''
  // (NULL for a NULL pad, which then pads to NULL).
  const sqlg::ExprPtr written = b.p("pad");
  const bool written_text = written->is_literal() && written->get_value().is_str();
  if (written_nonempty_text(written)) return padded;
  NodePtr fits =
      sqltree::binary(Kind::GTE, sqlg::sqlg_func("LENGTH", {text->copy()}), length->copy());
  if (!written_text)
    fits = sqltree::and_({sqltree::eq(pad->copy(), sqltree::string_literal("")), std::move(fits)});
  return sqltree::case_(
      {{std::move(fits),
        sqlg::sqlg_func("SUBSTR", {text->copy(), sqltree::number_literal(1), length->copy()})}},
      std::move(padded));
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
