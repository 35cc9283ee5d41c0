#pragma once
// The text blocks every pipeline summary (EXTEND, RECURSE, RELATED) is written with, in
// two shapes: plain text and Markdown. A summary is a list of lines (no line terminators;
// one element may hold a multi-line block) joined once with "\n".
//
// In Markdown one render context de-duplicates SQL: the first section that prints an SQL
// text owns it under a role, and later sections that meet the same text (by fingerprint:
// reference comments dropped, white space runs folded) print a reference to that role.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::shared {

enum class SummaryRenderMode { PLAIN_TXT, FORMATTED_MD };
// "plain_txt" / "formatted_md".
std::string_view summary_render_mode_value(SummaryRenderMode mode);

using SummaryLines = std::vector<std::string>;

// What the debug summaries need of higher layers (the SQL parser, the query formatter, the
// feature labels, the function registry) plugs in here at start-up. Each empty hook has a
// plain fallback: the text as it is, every feature name shown as itself.
struct SummaryServices {
  // DuckDB SQL regenerated pretty-printed; returns its input when it cannot.
  std::function<std::string(const std::string& sql)> pretty_print_duckdb_sql;
  // The canonical query-language text of one statement (ending in ";"), or none when the
  // formatter does not format it; may throw for text that does not parse.
  std::function<std::optional<std::string>(const std::string& statement,
                                           const std::string& where_display_keyword)>
      format_omrel;
  // The shown name of a feature of one debug namespace in Markdown: "`name`", or
  // "`label` (internal: `name`)" where the namespace's feature set gives it a label.
  using ResolveName = std::function<std::string(std::string_view name)>;
  std::function<ResolveName(const pycompat::Value& output_dict, std::string_view namespace_)>
      build_name_resolver;
  // Internal feature names of the namespace replaced by "label (internal: name)" in a text.
  std::function<std::string(const pycompat::Value& output_dict, std::string_view namespace_,
                            const std::string& text)>
      annotate_summary_text;
  // The declared parameter positions of a function; throws when it is not registered.
  std::function<std::vector<std::string>(const std::string& function_name)> function_positions;
};
SummaryServices& summary_services();

// The resolver of one namespace (names in backticks without the hook).
SummaryServices::ResolveName build_name_resolver(const pycompat::Value& output_dict,
                                                 std::string_view namespace_);

// The render state of one summary document.
class SummaryRenderContext {
 public:
  explicit SummaryRenderContext(SummaryRenderMode mode) : mode_(mode) {}
  SummaryRenderMode mode() const { return mode_; }
  bool compact() const { return mode_ == SummaryRenderMode::FORMATTED_MD; }

  void register_omrel(std::string_view query);
  bool omrel_already_shown(std::string_view query) const;
  // The first role, in registration order, whose SQL has the fingerprint of `sql`.
  std::optional<std::string> sql_reference(std::string_view sql) const;
  void register_sql(const std::string& role, std::string_view sql);
  SummaryLines render_sql(const std::string& role, std::string_view sql,
                          std::string_view heading = {});

 private:
  SummaryRenderMode mode_;
  std::vector<std::pair<std::string, std::string>> sql_roles_;  // role, fingerprint
  std::optional<std::string> omrel_;
};

// "*(same SQL as **R** above)*"
std::string same_sql_reference(std::string_view role);

// A logged value back to its content: "<class 'x'>text" gives "text", other text has its
// "\n" pairs turned into line feeds, mappings and lists are unwrapped deeply.
pycompat::Value unwrap_logged_value(const pycompat::Value& value);
// Text holding a line feed or longer than 120 characters.
bool is_multiline_text(const pycompat::Value& value);
std::string strip_sql_reference_comments(std::string_view sql);
std::string sql_fingerprint(std::string_view sql);
std::string try_format_omrel(std::string_view query,
                             std::string_view where_display_keyword = "WHERE");
std::string try_format_sql(std::string_view sql);
// "WHILE" for a query with the word WHILE and without the word WITH, else "WHERE".
std::string omrel_where_keyword(std::string_view query);

// The printed form of a value (Python's str).
inline std::string display(const pycompat::Value& value) { return value.str(); }
// The items of a value joined with ", " in their printed forms.
std::string joined_display(const pycompat::Value& items);
// A mapping's entry, none when absent (or when the value is not a mapping).
pycompat::Value entry(const pycompat::Value& mapping, std::string_view key,
                      const pycompat::Value& fallback = pycompat::Value());
// `value` when truthy, else `fallback`.
pycompat::Value or_else(const pycompat::Value& value, const pycompat::Value& fallback);
// Python's str.strip() of text.
std::string trimmed(std::string_view text);

SummaryLines section(std::string_view title, SummaryRenderMode mode, int width = 80);
SummaryLines subsection(std::string_view title, SummaryRenderMode mode);
std::string meta_line(std::string_view label, const pycompat::Value& value, SummaryRenderMode mode);
SummaryLines format_scalar_field(std::string_view label, const pycompat::Value& value,
                                 SummaryRenderMode mode);
SummaryLines format_sql_fragments(std::string_view title, const std::vector<std::string>& fragments,
                                  SummaryRenderMode mode, SummaryRenderContext* context = nullptr);
SummaryLines format_query_block(std::string_view query, SummaryRenderMode mode,
                                std::string_view where_display_keyword = "WHERE");
SummaryLines format_sql_block(std::string_view sql, SummaryRenderMode mode);
SummaryLines format_sql_field(std::string_view label, std::string_view sql, SummaryRenderMode mode,
                              SummaryRenderContext* context);
SummaryLines format_outputs(const pycompat::Value& outputs, SummaryRenderMode mode);

void append(SummaryLines& lines, const SummaryLines& more);
// The lines joined with "\n", trailing white space removed, one "\n" appended.
std::string finish_document(const SummaryLines& lines);

}  // namespace lumora::shared
