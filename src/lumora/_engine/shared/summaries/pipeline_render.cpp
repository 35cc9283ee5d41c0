/*
 * Turns logged values, query text and SQL into lists of lines that a caller appends together and
 * closes with finish_document. Logged text is first unwrapped, then goes through the field and
 * block renderers, which pick their layout from the render mode. SQL passes through
 * strip_sql_reference_comments both for printing and for fingerprinting, so texts that differ only
 * in those comments count as the same. The Markdown renderers look a text up in the render context
 * before registering it, and that order decides whether a block or a back reference is printed.
 * Formatting hooks come from one process-wide SummaryServices object, and an empty hook falls back
 * to plain text.
 */
#include "lumora/_engine/shared/summaries/pipeline_render.hpp"

#include "pycompat/ops.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;
namespace re = pycompat::re;

namespace {

const re::Pattern& logged_value_re() {
  // DOTALL lets the group run over line feeds, so a multi-line body after the class marker is
  // captured whole.
  static const re::PatternPtr p = re::compile("^<class '[^']+'>(.*)$", re::DOTALL);
  return *p;
}

// Three comment forms are matched: the one-line start marker, a block whose second line begins
// with "reference = ", and the end marker. The first two also take one following line feed, so
// removing them leaves no blank line behind.
const re::Pattern& reference_comment_re() {
  static const re::PatternPtr p = re::compile(
      "/\\* START_OF_QUERY reference: [^*]+ \\*/\\n?|/\\*\\nreference = [^*]+\\n[^*]*\\*/\\n?|"
      "/\\* END_OF_QUERY reference: [^*]+ \\*/",
      re::DOTALL);
  return *p;
}

const re::Pattern& whitespace_run_re() {
  static const re::PatternPtr p = re::compile("\\s+");
  return *p;
}

const re::Pattern& query_keyword_re() {
  static const re::PatternPtr p = re::compile("\\b(FOR|WHILE|SELECT|WITH)\\b", re::IGNORECASE);
  return *p;
}

bool is_markdown(SummaryRenderMode mode) { return mode == SummaryRenderMode::FORMATTED_MD; }

// Each non-empty line with four blanks in front; empty lines stay empty.
SummaryLines indented_lines(std::string_view text) {
  SummaryLines out;
  for (std::string_view line : pycompat::splitlines(text)) {
    out.push_back(line.empty() ? std::string() : "    " + std::string(line));
  }
  return out;
}

}  // namespace

std::string_view summary_render_mode_value(SummaryRenderMode mode) {
  return is_markdown(mode) ? "formatted_md" : "plain_txt";
}

SummaryServices& summary_services() {
  // One mutable instance serves the whole process. The language synchronises only its
  // construction, so hooks have to be in place before other threads render.
  static SummaryServices services;
  return services;
}

SummaryServices::ResolveName build_name_resolver(const Value& output_dict,
                                                 std::string_view namespace_) {
  // The hook is looked up on each call, so a resolver built before the hook was set keeps the
  // backtick fallback.
  if (const auto& build = summary_services().build_name_resolver)
    return build(output_dict, namespace_);
  return [](std::string_view name) { return "`" + std::string(name) + "`"; };
}

// --- render context ------------------------------------------------------------------------

void SummaryRenderContext::register_omrel(std::string_view query) {
  // Blank text leaves the earlier query registered; any other text replaces it, since only one
  // query is remembered.
  std::string text = trimmed(query);
  if (!text.empty()) omrel_ = std::move(text);
}

bool SummaryRenderContext::omrel_already_shown(std::string_view query) const {
  return omrel_.has_value() && trimmed(query) == *omrel_;
}

std::optional<std::string> SummaryRenderContext::sql_reference(std::string_view sql) const {
  const std::string fingerprint = sql_fingerprint(sql);
  // Text that is blank or holds only reference comments has an empty fingerprint and never
  // matches, so unrelated empty fields are not reported as the same SQL.
  if (fingerprint.empty()) return std::nullopt;
  for (const auto& [role, stored] : sql_roles_) {
    if (stored == fingerprint) return role;
  }
  return std::nullopt;
}

void SummaryRenderContext::register_sql(const std::string& role, std::string_view sql) {
  std::string fingerprint = sql_fingerprint(sql);
  if (fingerprint.empty()) return;
  // A known role keeps its place in the list and gets the new fingerprint, so a role occurs at
  // most once. The text it had before is then no longer found under that role.
  for (auto& [stored_role, stored] : sql_roles_) {
    if (stored_role == role) {
      stored = std::move(fingerprint);
      return;
    }
  }
  sql_roles_.emplace_back(role, std::move(fingerprint));
}

SummaryLines SummaryRenderContext::render_sql(const std::string& role, std::string_view sql,
                                              std::string_view heading) {
  const std::string text = trimmed(sql);
  if (text.empty()) return {compact() ? "(empty)" : "    (empty)"};
  SummaryLines out;
  if (compact()) {
    // The lookup must come before register_sql; the other way round the text would find itself and
    // only a reference would be printed. Plain mode neither looks up nor registers, so there each
    // text is printed in full.
    if (std::optional<std::string> known = sql_reference(text)) return {same_sql_reference(*known)};
    register_sql(role, text);
    if (!heading.empty()) {
      out.emplace_back();
      out.emplace_back(heading);
    }
  } else if (!heading.empty()) {
    out.emplace_back(heading);
  }
  append(out, format_sql_block(text, mode_));
  return out;
}

std::string same_sql_reference(std::string_view role) {
  return "*(same SQL as **" + std::string(role) + "** above)*";
}

// --- text normalising ----------------------------------------------------------------------

Value unwrap_logged_value(const Value& value) {
  if (value.is_str()) {
    const std::string_view text = value.as_str();
    // A text with the class marker returns here with its backslash-n pairs untouched; only
    // unmarked text has them turned into line feeds.
    if (std::optional<re::Match> m = logged_value_re().match(text)) {
      return Value(m->group_text(1));
    }
    return Value(pycompat::replace(text, "\\n", "\n"));
  }
  if (value.is_dict()) {
    Value out = Value::dict();
    for (const auto& item : value.as_dict())
      out.as_dict().set(item.key, unwrap_logged_value(item.value));
    return out;
  }
  if (value.is_list()) {
    Value out = Value::list();
    for (const Value& item : value.as_list()) out.as_list().append(unwrap_logged_value(item));
    return out;
  }
  // Numbers, none, tuples and other kinds come back unchanged, as do mapping keys above.
  return value;
}

bool is_multiline_text(const Value& value) {
  if (!value.is_str()) return false;
  const std::string_view text = value.as_str();
  // The limit is exclusive: 120 characters on one line still count as short, 121 do not.
  return text.find('\n') != std::string_view::npos || pycompat::length(text) > 120;
}

std::string strip_sql_reference_comments(std::string_view sql) {
  return trimmed(reference_comment_re().sub("", sql));
}

std::string sql_fingerprint(std::string_view sql) {
  // Comments go first, then white space is folded and the ends trimmed, so "SELECT  1" and
  // "SELECT\n1" give the same "SELECT 1". Letter case is kept and still tells texts apart.
  return trimmed(whitespace_run_re().sub(" ", strip_sql_reference_comments(sql)));
}

std::string try_format_omrel(std::string_view query, std::string_view where_display_keyword) {
  const std::string whole = trimmed(query);
  // All trailing semicolons go here and exactly one is added for the formatter, so "q;;" is sent
  // as "q;". Every fallback returns the caller's query as it came, semicolons included.
  const std::string text(pycompat::rstrip(whole, ";"));
  if (text.empty()) return std::string(query);
  const auto& format = summary_services().format_omrel;
  if (!format) return std::string(query);
  std::optional<std::string> formatted;
  try {
    formatted = format(text + ";", std::string(where_display_keyword));
  } catch (...) {
    // Best effort: text that does not parse or format is shown as written.
    return std::string(query);
  }
  if (!formatted || formatted->empty()) return std::string(query);
  std::string_view out = pycompat::rstrip(*formatted);
  if (!out.empty() && out.back() == ';') out.remove_suffix(1);
  return std::string(pycompat::rstrip(out));
}

std::string try_format_sql(std::string_view sql) {
  const std::string cleaned = strip_sql_reference_comments(sql);
  // SQL made up of nothing but reference comments is shown as written instead of as an empty
  // block.
  if (cleaned.empty()) return std::string(sql);
  const auto& pretty = summary_services().pretty_print_duckdb_sql;
  return pretty ? pretty(cleaned) : cleaned;
}

std::string omrel_where_keyword(std::string_view query) {
  static const re::PatternPtr while_word = re::compile("\\bWHILE\\b", re::IGNORECASE);
  static const re::PatternPtr with_word = re::compile("\\bWITH\\b", re::IGNORECASE);
  return while_word->search(query) && !with_word->search(query) ? "WHILE" : "WHERE";
}

// --- small helpers -------------------------------------------------------------------------

std::string joined_display(const Value& items) {
  std::vector<std::string> parts;
  for (const Value& item : pycompat::iterate(items)) parts.push_back(display(item));
  return pycompat::join(", ", parts);
}

Value entry(const Value& mapping, std::string_view key, const Value& fallback) {
  if (!mapping.is_dict()) return fallback;
  const Value* found = mapping.as_dict().find(key);
  // An entry that is present but none is returned as none; the fallback covers only a missing key
  // or a value that is not a mapping. or_else also replaces falsy values.
  return found ? *found : fallback;
}

Value or_else(const Value& value, const Value& fallback) {
  return value.truthy() ? value : fallback;
}

std::string trimmed(std::string_view text) { return std::string(pycompat::strip(text)); }

void append(SummaryLines& lines, const SummaryLines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

std::string finish_document(const SummaryLines& lines) {
  const std::string joined = pycompat::join("\n", lines);
  // Blank lines that closing sections leave at the end are dropped, while leading ones stay. An
  // empty list gives a single line feed.
  return std::string(pycompat::rstrip(joined)) + "\n";
}

// --- blocks --------------------------------------------------------------------------------

SummaryLines section(std::string_view title, SummaryRenderMode mode, int width) {
  if (is_markdown(mode)) return {"", "# " + std::string(title), ""};
  // A zero or negative width gives an empty rule; the cast alone would turn a negative width into
  // a huge length.
  const std::string rule(width > 0 ? static_cast<std::size_t>(width) : 0, '=');
  return {"", rule, std::string(title), rule, ""};
}

SummaryLines subsection(std::string_view title, SummaryRenderMode mode) {
  return {"", (is_markdown(mode) ? "## " : "### ") + std::string(title), ""};
}

std::string meta_line(std::string_view label, const Value& value, SummaryRenderMode mode) {
  if (is_markdown(mode)) return "- **" + std::string(label) + "**: " + display(value);
  return std::string(label) + " : " + display(value);
}

SummaryLines format_scalar_field(std::string_view label, const Value& value,
                                 SummaryRenderMode mode) {
  // Only none and the empty string count as unset, so 0 and false are still printed.
  if (value.is_none() || (value.is_str() && value.as_str().empty())) return {};
  if (is_multiline_text(value)) return {};
  if (value.is_list()) {
    // Multi-line values yield no line at all, because a label line holds one short value. A list
    // is tested again after joining, since short items can add up to more than 120 characters; an
    // empty list prints the label with nothing after it.
    const Value joined(joined_display(value));
    if (is_multiline_text(joined)) return {};
    return {meta_line(label, joined, mode)};
  }
  return {meta_line(label, value, mode)};
}

SummaryLines format_sql_fragments(std::string_view title, const std::vector<std::string>& fragments,
                                  SummaryRenderMode mode, SummaryRenderContext* context) {
  if (fragments.empty()) return {};
  if (!is_markdown(mode)) {
    SummaryLines out{std::string(title) + ":"};
    for (const std::string& fragment : fragments) out.push_back("        " + fragment);
    return out;
  }
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    // Fragments are numbered from 1: title "T" with a and b gives "-- T[1]", a, "-- T[2]", b.
    // These marker lines are part of the fingerprint, so the same fragments under another title
    // are printed again.
    pieces.push_back("-- " + std::string(title) + "[" + std::to_string(i + 1) + "]\n" +
                     trimmed(fragments[i]));
  }
  const std::string combined = pycompat::join("\n", pieces);
  if (context != nullptr) {
    if (std::optional<std::string> known = context->sql_reference(combined)) {
      return {meta_line(title, Value(same_sql_reference(*known)), mode)};
    }
    context->register_sql(std::string(title), combined);
  }
  return {"", "**" + std::string(title) + ":**", "", "```sql", combined, "```"};
}

SummaryLines format_query_block(std::string_view query, SummaryRenderMode mode,
                                std::string_view where_display_keyword) {
  const std::string whole = trimmed(query);
  const std::string text(pycompat::rstrip(whole, ";"));
  if (text.empty()) return {is_markdown(mode) ? "(empty)" : "    (empty)"};
  if (is_markdown(mode)) {
    return {"", "```omrel", try_format_omrel(text, where_display_keyword), "```"};
  }
  // Text that already has line breaks keeps its own layout; only one-line text is broken up below.
  if (text.find('\n') != std::string::npos) return indented_lines(text);
  // A line feed goes before each keyword, whose spelling is kept: "FOR a SELECT b" becomes the
  // lines "FOR a" and "SELECT b". The blank piece before a leading keyword is dropped.
  const std::string broken = query_keyword_re().sub("\n\\1", text);
  SummaryLines out;
  for (std::string_view line : pycompat::splitlines(pycompat::strip(broken))) {
    std::string_view piece = pycompat::strip(line);
    if (!piece.empty()) out.push_back("    " + std::string(piece));
  }
  return out;
}

SummaryLines format_sql_block(std::string_view sql, SummaryRenderMode mode) {
  const std::string text = trimmed(sql);
  if (text.empty()) return {is_markdown(mode) ? "(empty)" : "    (empty)"};
  if (is_markdown(mode)) return {"", "```sql", try_format_sql(text), "```"};
  return indented_lines(strip_sql_reference_comments(text));
}

SummaryLines format_sql_field(std::string_view label, std::string_view sql, SummaryRenderMode mode,
                              SummaryRenderContext* context) {
  const std::string text = trimmed(sql);
  if (text.empty()) return {};
  if (context != nullptr && is_markdown(mode)) {
    // Checked here although render_sql checks too, because render_sql returns the bare reference,
    // while a field needs its label in front of it.
    if (std::optional<std::string> known = context->sql_reference(text)) {
      return {meta_line(label, Value(same_sql_reference(*known)), mode)};
    }
    return context->render_sql(std::string(label), text, "**" + std::string(label) + ":**");
  }
  SummaryLines out{std::string(label) + ":"};
  append(out, format_sql_block(text, mode));
  return out;
}

SummaryLines format_outputs(const Value& outputs, SummaryRenderMode mode) {
  if (!outputs.truthy()) return {is_markdown(mode) ? "(none)" : "    (none)"};
  SummaryLines out;
  for (const Value& item : pycompat::iterate(outputs)) {
    // Only a list or tuple of exactly two items is shown as a pair; anything else, a longer list
    // included, is printed whole on one line.
    const bool pair = (item.is_list() || item.is_tuple()) && pycompat::len(item) == 2;
    if (pair) {
      const std::vector<Value> ab = pycompat::iterate(item);
      out.push_back(is_markdown(mode) ? "- `" + display(ab[0]) + "` \u2192 `" + display(ab[1]) + "`"
                                      : "    " + display(ab[0]) + " : " + display(ab[1]));
    } else {
      out.push_back((is_markdown(mode) ? "- " : "    ") + display(item));
    }
  }
  return out;
}

}  // namespace lumora::shared
