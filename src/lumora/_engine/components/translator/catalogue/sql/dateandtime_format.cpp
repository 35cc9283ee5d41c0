// DATE_FORMAT (alias STRFTIME) and DATE_PARSE: a date or timestamp written as text by a
// strftime-style format, and text read back into a TIMESTAMP. Each target interprets the
// placeholders itself; only Trino rewrites the format into the spelling of its date_format
// and date_parse (whose %M is the month name and %i the minutes), and the type check refuses
// a literal format with a placeholder Trino has no spelling for.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

std::string strftime_format_to_trino_date_format(std::string_view fmt) {
  return sqltext::trino_date_format(fmt).text;
}

namespace {

// A format held by anything but a literal (a constant expression, a feature, a column) on
// Trino: the same rewrite is made by Trino itself, each placeholder ("%" and a character, or
// "%-" and one) replaced by its Trino spelling, so that the placeholders mean what they mean
// in a literal format. One Trino has no spelling for becomes "%D", which Trino's date_format
// and date_parse refuse, where copied it would mean another thing or be written as text.
NodePtr trino_format_at_run_time(NodePtr fmt) {
  NodePtr pair = sqltree::to_identifier("_lu_f");
  NodePtr placeholder = sqltree::anonymous("element_at", {pair, sqltree::number_literal(1)});
  std::vector<std::pair<NodePtr, NodePtr>> spellings;
  for (const sqltext::TrinoDatePlaceholder& p : sqltext::trino_date_placeholders()) {
    spellings.emplace_back(sqltree::string_literal(std::string(p.duckdb)),
                           sqltree::string_literal(std::string(p.trino)));
  }
  NodePtr spelled =
      sqltree::case_(std::move(spellings), sqltree::string_literal("%D"), std::move(placeholder));
  NodePtr each = Node::make(Kind::Lambda, {{Key::this_, std::move(spelled)},
                                           {Key::expressions, sqltree::NodeList{pair}}});
  return sqltree::anonymous(
      "regexp_replace",
      {std::move(fmt), sqltree::string_literal("%(-?[\\s\\S])"), std::move(each)});
}

// A format held by anything but a literal on DataFusion, respelled by DataFusion itself as a
// literal one is here: to_char's %f is nanoseconds, so %f becomes %6f, %g %3f and %n %f. Each
// "%%" is set aside first (as "#p", every "#" of the text written "#h" before, so that no
// "#p" of the text is taken for one), so that the "%" of a "%%" never starts a placeholder.
NodePtr datafusion_format_at_run_time(NodePtr fmt) {
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"#", "#h"},  {"%%", "#p"}, {"%f", "%6f"}, {"%g", "%3f"},
      {"%n", "%f"}, {"#p", "%%"}, {"#h", "#"}};
  for (const auto& [from, to] : kSteps) {
    fmt = sqltree::anonymous("replace", {std::move(fmt), sqltree::string_literal(std::string(from)),
                                         sqltree::string_literal(std::string(to))});
  }
  return fmt;
}

// The text of a literal format: the literal holds its quotes doubled, as the request wrote
// them, and the rewritten format is quoted again as a new literal.
std::string literal_format(const dm::ExprPtr& format) {
  return shared::text::undouble_single_quotes(format->get_value_str());
}

// The Trino format: a literal rewritten here, anything else by Trino.
NodePtr trino_format(const sqlg::SqlgBuild& b, NodePtr fmt) {
  const dm::ExprPtr& format = b.p("format");
  if (!format->is_literal()) return trino_format_at_run_time(std::move(fmt));
  return sqltree::string_literal(strftime_format_to_trino_date_format(literal_format(format)));
}

// The lowered format. Where the target takes the format only as a constant (DuckDB's
// strftime and strptime, DataFusion's to_timestamp), the type check lets only a constant
// through and it is written out in place, never as a column of the stage that holds it.
NodePtr format_of(const sqlg::SqlgBuild& b, bool constant) {
  return constant ? b.recurse_constant(b.p("format")) : b.recurse(b.p("format"));
}

}  // namespace

NodePtr sqlg_date_format(const sqlg::SqlgBuild& b) {
  NodePtr ts = b.recurse(b.p("timestamp"));
  NodePtr fmt = format_of(b, b.ctx.base_language == LanguageEnum::DUCKDB);
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("date_format",
                             {as_timestamp(b, std::move(ts)), trino_format(b, std::move(fmt))});
    case LanguageEnum::BIGQUERY:
      // A TIMESTAMP, so that a format with the time of day reads it (a DATE is its midnight).
      return sqlg::sqlg_func("format_timestamp", {std::move(fmt), as_timestamp(b, std::move(ts))});
    case LanguageEnum::DATAFUSION:
      // The format in to_char's spelling of the fractions of a second.
      if (const dm::ExprPtr& format = b.p("format");
          format->is_literal() && format->get_value().is_str()) {
        fmt = sqltree::string_literal(sqltext::datafusion_date_format(literal_format(format)));
      } else {
        fmt = datafusion_format_at_run_time(std::move(fmt));
      }
      return Node::make(Kind::ToChar, {{Key::this_, std::move(ts)}, {Key::format, std::move(fmt)}});
    default:
      return Node::make(Kind::TimeToStr,
                        {{Key::this_, std::move(ts)}, {Key::format, std::move(fmt)}});
  }
}

NodePtr sqlg_date_parse(const sqlg::SqlgBuild& b) {
  NodePtr s = b.recurse(b.p("string"));
  NodePtr fmt = format_of(b, b.ctx.base_language == LanguageEnum::DUCKDB ||
                                 b.ctx.base_language == LanguageEnum::DATAFUSION);
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      // Trino's date_parse reads the same placeholders as its date_format; the type check lets
      // only a constant format through.
      return sqlg::sqlg_func("date_parse", {std::move(s), trino_format(b, std::move(fmt))});
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("parse_timestamp", {std::move(fmt), std::move(s)});
    case LanguageEnum::DATAFUSION:
      return sqlg::sqlg_func("to_timestamp", {std::move(s), std::move(fmt)});
    default:
      return Node::make(Kind::StrToTime,
                        {{Key::this_, std::move(s)}, {Key::format, std::move(fmt)}});
  }
}

}  // namespace lumora::translator::functions::dateandtime
