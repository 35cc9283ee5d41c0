#include "lumora/_engine/components/meta/meta.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::meta {

using pycompat::Value;
using shared::ApplicationException;
using shared::DebugLevel;
using shared::DebugStage;
using shared::UserException;
namespace re = pycompat::re;

namespace {

// Python's str.isspace() set, which `\s` of the patterns also matches.
std::string_view trimmed(std::string_view s) { return pycompat::strip(s); }

// The character index of a byte offset (offsets always sit on character boundaries).
std::int64_t char_index(std::string_view text, std::size_t byte_offset) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < byte_offset && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The position of the ")" that closes each "(" of the text, -1 where none does; quotes are
// not looked at, as find_matching_parentheses does not look at them.
std::vector<std::int64_t> closing_parentheses(std::string_view text) {
  std::vector<std::int64_t> closing(text.size(), -1);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      open.push_back(i);
    } else if (text[i] == ')' && !open.empty()) {
      closing[open.back()] = static_cast<std::int64_t>(i);
      open.pop_back();
    }
  }
  return closing;
}

bool is_ascii_identifier(std::string_view s) {
  if (s.empty()) return false;
  auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!head(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [&](char c) { return head(c) || (c >= '0' && c <= '9'); });
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

template <class T>
void append_unique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

const Value* find_key(const Value& dict, std::string_view key) {
  return dict.is_dict() ? dict.as_dict().find(Value(std::string(key))) : nullptr;
}

// The text of a value as an f-string shows it.
std::string value_text(const Value& value) {
  return value.is_str() ? std::string(value.as_str()) : value.str();
}

}  // namespace

// --- blanking and parentheses ----------------------------------------------------------------

std::string blank_span(std::string_view s, std::size_t start, std::size_t end) {
  std::string out(s);
  end = std::min(end, out.size());
  for (std::size_t i = start; i < end; ++i) {
    if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

namespace {

void blank_in_place(std::string& s, std::size_t start, std::size_t end) {
  end = std::min(end, s.size());
  for (std::size_t i = start; i < end; ++i) {
    if (s[i] != '\n') s[i] = ' ';
  }
}

}  // namespace

namespace {

// Walks the text as the language's lexer reads it and hands on each quoted text ('...', "..."
// or `...`, each quote doubled inside, the quotes included; an unclosed quote runs to the
// end) and each comment ("--" to the end of its line, "/*" to the first "*/" after it; an
// unclosed opener is no comment) as the span [start, end). A quote inside a comment opens
// nothing, and a comment opener inside quoted text is part of that text.
template <class OnQuoted, class OnComment>
void for_each_quote_and_comment(std::string_view text, OnQuoted&& on_quoted,
                                OnComment&& on_comment) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      std::size_t j = i + 1;
      while (j < n && (text[j] != c || (j + 1 < n && text[j + 1] == c))) j += text[j] == c ? 2 : 1;
      const std::size_t end = std::min(j + 1, n);
      on_quoted(i, end);
      i = end;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const std::size_t end = std::min(text.find('\n', i + 2), n);
      on_comment(i, end);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) {
        ++i;
        continue;
      }
      on_comment(i, close + 2);
      i = close + 2;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::string blank_sql_comments_outside_quotes(std::string_view text) {
  std::string out(text);
  for_each_quote_and_comment(
      text, [](std::size_t, std::size_t) {},
      [&](std::size_t start, std::size_t end) { blank_in_place(out, start, end); });
  return out;
}

std::string blank_unparsed_source_bodies(std::string_view text) {
  std::string result(text);
  // The closing parenthesis of every opening one, as find_matching_parentheses counts them,
  // found in one pass when a call is first met (a search from each call read the text once
  // per unclosed call). Blanking a call removes a balanced span, which leaves the match of
  // every other parenthesis where it was, so the table holds for every pass below.
  std::vector<std::int64_t> closing;
  auto close_of = [&](std::size_t open) {
    if (closing.empty()) {
      closing = closing_parentheses(text);
    }
    return closing[open];
  };
  static const std::vector<re::PatternPtr> patterns = [] {
    std::vector<re::PatternPtr> list;
    for (std::string_view name : {"CSV", "TSV", "JSON", "SQL"})
      list.push_back(
          re::compile("(?<![A-Z0-9_])" + std::string(name) + R"(\s*\()", re::IGNORECASE));
    return list;
  }();
  for (const re::PatternPtr& pattern : patterns) {
    // Blanking keeps every offset, so the matches of the text before this name's pass
    // stand where they are; a match inside a call blanked just before is passed over.
    const std::string scanned = result;
    std::size_t blanked_until = 0;
    for (const re::Match& m : pattern->finditer(scanned)) {
      const auto [start, end] = m.byte_span();
      if (start < blanked_until) continue;
      const std::int64_t close = close_of(end - 1);
      if (close < 0) continue;
      blanked_until = static_cast<std::size_t>(close) + 1;
      blank_in_place(result, start, blanked_until);
    }
  }
  return result;
}

std::int64_t find_matching_parentheses(std::string_view text, std::int64_t start_pos) {
  if (start_pos < 0 || static_cast<std::size_t>(start_pos) >= text.size() || text[start_pos] != '(')
    return -1;
  std::int64_t count = 1;
  std::size_t pos = static_cast<std::size_t>(start_pos) + 1;
  while (pos < text.size() && count > 0) {
    if (text[pos] == '(')
      ++count;
    else if (text[pos] == ')')
      --count;
    ++pos;
  }
  return count == 0 ? static_cast<std::int64_t>(pos) - 1 : -1;
}

// --- scanners ------------------------------------------------------------------------------

// A block is the word CONST (not the end of a longer name such as EVAL_CONST, which is a call
// whose blank before its parenthesis would otherwise start a block that swallows the call up
// to the next ";"), blanks, and the shortest body (one character at least) that blanks and
// then ";", SELECT or WITH follow. The body's end is the start of the blanks before the first
// such word after its first character, and the body's first character is the one after
// CONST's blanks: the pattern lets the body end only after a non-blank character, so that the
// look-ahead reads each run of blanks once (blanked comments and source bodies make runs of
// thousands; a look-ahead from every blank of a run read the text's square). The second
// alternative is the body of one blank that the search for the shortest body reaches last,
// where no such word follows the first character: CONST's blanks but one, then the word.
constexpr std::string_view kConstBlockPattern =
    R"((?<!\w)CONST\s+(?:(\S(?:.*?\S)??)(?=\s*(?:;|SELECT|WITH))|(\s)(?=;|SELECT|WITH)))";

namespace {

// Whether the text may hold the word CONST in some letter case. A byte outside ASCII may
// be a character that matches one of its letters without regard to case, so such a text
// is always searched.
bool may_hold_const(std::string_view text) {
  // Whether any byte lies outside ASCII, read eight bytes at a time.
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  if ((high & 0x8080808080808080ULL) != 0) return true;
  // In ASCII, the word starts with "c" or "C": only the places of these two letters are
  // compared with the rest of it.
  constexpr std::string_view kRest = "onst";
  for (const char first : {'c', 'C'}) {
    for (std::size_t at = text.find(first); at != std::string_view::npos;
         at = text.find(first, at + 1)) {
      if (text.size() - at <= kRest.size()) break;
      bool same = true;
      for (std::size_t k = 0; k < kRest.size() && same; ++k)
        same = (static_cast<unsigned char>(text[at + 1 + k]) | 0x20) == kRest[k];
      if (same) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<ConstBlockSpan> extract_const_blocks(std::string_view text) {
  // A block starts with CONST: a text without it needs none of the blanking passes below.
  if (!may_hold_const(text)) return {};
  static const re::PatternPtr pattern =
      re::compile(std::string(kConstBlockPattern), re::IGNORECASE | re::DOTALL);
  // The last ";", SELECT or WITH of the text: a block ends before one, so none starts after
  // it, and a search for the body of a CONST with no such word after it read the rest of the
  // text once per CONST. The blocks of the text up to the end of that word are the text's.
  static const re::PatternPtr last_end =
      re::compile(R"(.*(?:;|SELECT|WITH))", re::IGNORECASE | re::DOTALL);
  // Comments inside quoted text are part of it: a constant's text keeps its "--" and "/*".
  const std::string scan = blank_unparsed_source_bodies(blank_sql_comments_outside_quotes(text));
  std::vector<ConstBlockSpan> blocks;
  const std::optional<re::Match> last = last_end->match(scan);
  if (!last) return blocks;
  const std::string_view searched = std::string_view(scan).substr(0, last->byte_span().second);
  for (const re::Match& m : pattern->finditer(searched)) {
    const auto [start, end] = m.byte_span();
    const auto [g_start, g_end] = m.byte_span(m.participated(1) ? 1 : 2);
    // The block takes the ";" that closes it, also past blanks (and blanked comments): a
    // separator left behind would stand before the statement, which then fails to parse.
    std::size_t end_pos = end;
    std::size_t after = end;
    while (after < scan.size() && std::isspace(static_cast<unsigned char>(scan[after]))) ++after;
    if (after < scan.size() && scan[after] == ';') end_pos = after + 1;
    blocks.push_back(
        {start, end_pos,
         std::string(trimmed(std::string_view(scan).substr(g_start, g_end - g_start)))});
  }
  return blocks;
}

std::vector<AtTokenSpan> extract_at_tokens(std::string_view text) {
  // Every token starts with "@": a text without one (most requests) holds none, and needs
  // neither the table of parentheses nor the search below.
  if (text.find('@') == std::string_view::npos) return {};
  static const re::PatternPtr pattern =
      re::compile(R"(@(EVAL_AS_TEXT|eval_as_text|EVAL_AS_LITERAL|eval_as_literal))" +
                  std::string(parser::kBlanksAndCommentsPattern) + R"(\()");
  // Each token's evaluation nests one more evaluation for every token in its argument.
  static constexpr std::size_t kMaxNesting = 16;
  // The closing parenthesis of every opening one, found in one pass (as
  // find_matching_parentheses counts them: quotes are not looked at): a search from each
  // token would read the text once per token of a nest. It is made at the first token.
  std::vector<std::int64_t> closing;
  std::vector<AtTokenSpan> tokens;
  std::vector<std::size_t> enclosing_ends;  // the ends of the tokens around the current one
  // Each search resumes right after the opening parenthesis: a token inside another
  // token's argument is found too.
  for (const re::Match& m : pattern->finditer(text)) {
    const auto [start, end] = m.byte_span();
    const std::size_t open = end - 1;
    if (closing.empty()) closing = closing_parentheses(text);
    const std::int64_t close = closing[open];
    if (close < 0) continue;
    while (!enclosing_ends.empty() && enclosing_ends.back() <= start) enclosing_ends.pop_back();
    enclosing_ends.push_back(static_cast<std::size_t>(close) + 1);
    if (enclosing_ends.size() > kMaxNesting) {
      throw UserException("META-EVAL-NESTED-TOO-DEEP",
                          "@eval_as_text() and @eval_as_literal() nest at most " +
                              std::to_string(kMaxNesting) +
                              " deep inside one another's arguments.");
    }
    tokens.push_back(
        {start, static_cast<std::size_t>(close) + 1,
         std::string(text.substr(open + 1, static_cast<std::size_t>(close) - open - 1)),
         pycompat::lower(m.group_text(1))});
  }
  return tokens;
}

// --- the evaluation query --------------------------------------------------------------------

namespace {

// Walks the text by the language's tokens: `step(i, quoted, depth)` is called for every
// byte, `quoted` telling whether it belongs to quoted text ('...', "..." or `...`, each
// with its quote doubled inside) and `depth` how many brackets are open around it.
template <class Step>
void walk_tokens(std::string_view text, Step step) {
  char quote = 0;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      step(i, true, depth);
      if (c == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          step(++i, true, depth);
        } else {
          quote = 0;
        }
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      step(i, true, depth);
      continue;
    }
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    step(i, false, depth);
    if (c == '(' || c == '[' || c == '{') ++depth;
  }
}

}  // namespace

std::vector<std::string_view> split_definitions(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  walk_tokens(text, [&](std::size_t i, bool quoted, int depth) {
    if (!quoted && depth == 0 && text[i] == ',') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  });
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<std::string> definition_name(std::string_view definition) {
  std::optional<std::size_t> assign;
  walk_tokens(definition, [&](std::size_t i, bool quoted, int depth) {
    if (!assign && !quoted && depth == 0 && definition.substr(i, 2) == ":=") assign = i;
  });
  if (!assign) return std::nullopt;
  return std::string(pycompat::strip(definition.substr(0, *assign)));
}

std::string collapse_blanks_outside_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_tokens(text, [&](std::size_t i, bool quoted, int) {
    const char c = text[i];
    const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    if (quoted || !blank) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  });
  return out;
}

namespace {

// The constants are evaluated by one nested request whose SQL nests a layer for each
// constant that reads another: the database parses that SQL in time and memory that grow
// far faster than the chain (800 constants each reading the one before took a minute and
// 15 GB). A request defines at most this many constants.
constexpr std::size_t kMaxConstDefinitions = 100;
// The values of the constants are written into the request as literals, and one constant
// doubled by another (A1 := ARRAY_CONCAT(A0, A0), ...) grows without bound in a few bytes
// of text: the evaluated values hold at most this many items (scalars, and the members of
// arrays, rows and maps) in all.
constexpr std::size_t kMaxConstValueItems = 100000;

// A constant that reads another one several times (A1 := ARRAY_CONCAT(A0, A0), ...) doubles
// its value at every step, and the database builds such a value in one step that neither its
// memory limit nor its time limit stops. The size of a formula with every constant it reads
// written out in full bounds the size of its value as concatenations grow it: it is at most
// this many bytes for every constant and every evaluated expression.
constexpr std::size_t kMaxExpandedFormulaBytes = 1024 * 1024;

// The expanded size of each formula, in the order given: its own bytes, and for every word
// that names a constant, that constant's expanded size. A constant read within its own
// expansion (a cycle, which the evaluation refuses) adds nothing.
void check_expanded_sizes(const std::vector<std::pair<std::string, std::string>>& named,
                          const std::vector<std::string>& unnamed) {
  std::map<std::string, std::string, std::less<>> formulas;
  for (const auto& [name, formula] : named) formulas[pycompat::upper(name)] = formula;
  std::map<std::string, std::size_t, std::less<>> expanded;
  std::set<std::string, std::less<>> open;
  const auto size_of = [&](const auto& self, const std::string& formula) -> std::size_t {
    std::size_t size = formula.size();
    for (const std::string& word : identifiers_in_meta_expression(formula)) {
      const std::string key = pycompat::upper(word);
      const auto it = formulas.find(key);
      if (it == formulas.end() || open.contains(key)) continue;
      auto known = expanded.find(key);
      if (known == expanded.end()) {
        open.insert(key);
        const std::size_t inner = self(self, it->second);
        open.erase(key);
        known = expanded.emplace(key, inner).first;
      }
      size += known->second;
      if (size > kMaxExpandedFormulaBytes) break;
    }
    if (size <= kMaxExpandedFormulaBytes) return size;
    throw UserException("REQUEST-TOO-COMPLEX",
                        "The request is too complex to compile: a constant or an "
                        "@eval_as_literal or @eval_as_text expression, written out with the "
                        "constants it reads, is longer than " +
                            std::to_string(kMaxExpandedFormulaBytes) + " bytes; at most " +
                            std::to_string(kMaxExpandedFormulaBytes) +
                            " bytes are evaluated at compile time.");
  };
  for (const auto& [name, formula] : named) size_of(size_of, formula);
  for (const std::string& formula : unnamed) size_of(size_of, formula);
}

// Which bytes of the text belong to quoted text ('...', "..." or `...`, each quote doubled
// inside, the quotes included), as the language's lexer reads it: a quote inside a comment
// opens nothing, and an unclosed quote runs to the end.
std::vector<bool> quoted_bytes(std::string_view text) {
  std::vector<bool> quoted(text.size(), false);
  for_each_quote_and_comment(
      text,
      [&](std::size_t start, std::size_t end) {
        std::fill(quoted.begin() + static_cast<std::ptrdiff_t>(start),
                  quoted.begin() + static_cast<std::ptrdiff_t>(end), true);
      },
      [](std::size_t, std::size_t) {});
  return quoted;
}

// Whether the text may hold a line feed, blanks and another line feed, which the tidying
// pattern \n\s*\n joins: each line feed is read on over the ASCII blanks after it. A byte
// outside ASCII there may be one of the pattern's blanks, and the pattern is then asked.
bool may_hold_blank_line(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\n' || c >= 0x80) return true;
      if (c != ' ' && (c < 0x09 || c > 0x0D) && (c < 0x1C || c > 0x1F)) break;
    }
  }
  return false;
}

[[noreturn]] void raise_too_many_constants() {
  throw UserException("REQUEST-TOO-COMPLEX",
                      "The request is too complex to compile: it defines more than " +
                          std::to_string(kMaxConstDefinitions) + " constants with CONST; at most " +
                          std::to_string(kMaxConstDefinitions) +
                          " constants are evaluated at compile time.");
}

// The items of a value, counted until `limit` is passed.
std::size_t value_items(const Value& value, std::size_t limit) {
  std::size_t count = 1;
  const auto add = [&](const Value& inner) {
    if (count <= limit) count += value_items(inner, limit - count);
  };
  if (value.is_list()) {
    for (const Value& v : value.as_list().items()) add(v);
  } else if (value.is_tuple()) {
    for (const Value& v : value.as_tuple().items()) add(v);
  } else if (value.is_dict()) {
    for (const pycompat::DictEntry& entry : value.as_dict()) add(entry.value);
  }
  return count;
}

void check_evaluated_values(const Value& results) {
  if (value_items(results, kMaxConstValueItems) <= kMaxConstValueItems) return;
  throw UserException("REQUEST-TOO-COMPLEX",
                      "The request is too complex to compile: the values of its constants and "
                      "@eval_as_literal and @eval_as_text expressions hold more than " +
                          std::to_string(kMaxConstValueItems) + " items; at most " +
                          std::to_string(kMaxConstValueItems) +
                          " items are written into the request.");
}

}  // namespace

ConstQuery process_const_blocks_and_tokens(std::string_view text) {
  static const re::PatternPtr blank_lines = re::compile(R"(\n\s*\n)");
  const std::vector<ConstBlockSpan> blocks = extract_const_blocks(text);
  std::vector<std::string> all_const_definitions;
  std::vector<std::string> const_names;
  std::size_t definitions = 0;
  std::size_t definition_bytes = 0;
  std::vector<std::pair<std::string, std::string>> named_formulas;
  for (const ConstBlockSpan& block : blocks) {
    std::string normalized = collapse_blanks_outside_quotes(trimmed(block.content));
    normalized = std::string(trimmed(pycompat::rstrip(normalized, ",")));
    if (normalized.empty()) continue;
    // The definitions are evaluated by a nested request: a CONST keyword inside them would
    // nest one more evaluation for each, without bound.
    static const re::PatternPtr nested_block = re::compile(R"((?<!\w)CONST\s)", re::IGNORECASE);
    bool nests = nested_block->search(normalized).has_value();
    for (const std::string& word : identifiers_in_meta_expression(normalized))
      nests = nests || pycompat::upper(word) == "CONST";
    if (nests) {
      throw UserException("META-CONST-NESTED",
                          "A CONST block cannot hold the keyword CONST: write each constant "
                          "once, as CONST NAME := value.");
    }
    // Their formulas are bounded as those of EVAL_CONST are.
    definition_bytes += normalized.size();
    if (definition_bytes > translator::rewrites::kMaxEvaluatedFormulaBytes) {
      throw UserException("REQUEST-TOO-COMPLEX",
                          "The request is too complex to compile: its CONST definitions are "
                          "longer than " +
                              std::to_string(translator::rewrites::kMaxEvaluatedFormulaBytes) +
                              " bytes; at most " +
                              std::to_string(translator::rewrites::kMaxEvaluatedFormulaBytes) +
                              " bytes are evaluated at compile time.");
    }
    all_const_definitions.push_back(normalized);
    // The definitions are the block's pieces between the commas that stand outside
    // quotes and brackets; a piece without ":=" names nothing.
    for (std::string_view piece : split_definitions(normalized)) {
      if (++definitions > kMaxConstDefinitions) raise_too_many_constants();
      if (std::optional<std::string> name = definition_name(piece)) {
        append_unique(const_names, *name);
        named_formulas.emplace_back(*name, std::string(piece.substr(piece.find(":=") + 2)));
      }
    }
  }

  ConstQuery out;
  const std::vector<AtTokenSpan> at_tokens = extract_at_tokens(text);
  std::vector<std::string> unnamed_definitions;
  std::vector<std::string> token_selection;
  std::set<std::string> added_type_definitions;
  std::set<std::string> added_unnamed_definitions;
  struct Replacement {
    std::size_t start, end;
    std::string text;
  };
  std::vector<Replacement> replacements;
  auto add_type_definition = [&](const std::string& companion, std::string_view expression) {
    if (added_type_definitions.insert(companion).second)
      unnamed_definitions.push_back(companion + " := TYPEOF(" + std::string(expression) + ")");
  };
  // The expressions of the tokens are evaluated by a nested request, bounded as the
  // formulas of EVAL_CONST are.
  std::size_t token_bytes = 0;
  for (const AtTokenSpan& token : at_tokens) token_bytes += trimmed(token.content).size();
  if (token_bytes > translator::rewrites::kMaxEvaluatedFormulaBytes) {
    throw UserException("REQUEST-TOO-COMPLEX",
                        "The request is too complex to compile: its @eval_as_literal and "
                        "@eval_as_text expressions are " +
                            std::to_string(token_bytes) + " bytes long; at most " +
                            std::to_string(translator::rewrites::kMaxEvaluatedFormulaBytes) +
                            " bytes are evaluated at compile time.");
  }
  {
    std::vector<std::string> token_formulas;
    for (const AtTokenSpan& token : at_tokens) token_formulas.emplace_back(trimmed(token.content));
    check_expanded_sizes(named_formulas, token_formulas);
  }
  for (const AtTokenSpan& token : at_tokens) {
    const std::string expression(trimmed(token.content));
    if (token.mode != "eval_as_text" && token.mode != "eval_as_literal")
      raise_meta_invalid_at_token_mode(token.mode);
    if (is_ascii_identifier(expression)) {
      append_unique(token_selection, expression);
      const std::string companion = expression + "_TYPE";
      add_type_definition(companion, expression);
      append_unique(token_selection, companion);
      continue;
    }
    const std::string generated = "UNNAMED_" + shared::alphanum_hash(expression);
    if (token.mode == "eval_as_literal") {
      auto it =
          std::find_if(out.eval_as_constant_sources.begin(), out.eval_as_constant_sources.end(),
                       [&](const auto& entry) { return entry.first == generated; });
      if (it == out.eval_as_constant_sources.end())
        out.eval_as_constant_sources.emplace_back(generated, expression);
      else
        it->second = expression;
    }
    if (added_unnamed_definitions.insert(generated).second)
      unnamed_definitions.push_back(generated + " := " + expression);
    const std::string companion = generated + "_TYPE";
    add_type_definition(companion, expression);
    replacements.push_back(
        {token.start_pos, token.end_pos, "@" + token.mode + "(" + generated + ")"});
    append_unique(token_selection, companion);
    append_unique(token_selection, generated);
  }

  // Tokens are rewritten from the last to the first, at the offsets of the input; a token
  // nested in a rewritten one is rewritten with it (its own replacement would cut the
  // text at offsets that no longer fit). `replacements` is in text order already.
  std::vector<Replacement> applied;
  for (const Replacement& r : replacements) {
    if (!applied.empty() && r.start < applied.back().end) continue;
    applied.push_back(r);
  }
  std::string rewritten(text);
  for (auto it = applied.rbegin(); it != applied.rend(); ++it)
    rewritten.replace(it->start, it->end - it->start, it->text);

  std::vector<std::string> with_list = all_const_definitions;
  with_list.insert(with_list.end(), unnamed_definitions.begin(), unnamed_definitions.end());
  for (const std::string& name : const_names) append_unique(out.select_variables, name);
  for (const std::string& name : token_selection) append_unique(out.select_variables, name);
  if (!out.select_variables.empty()) {
    out.query = "WITH " + pycompat::join(", ", with_list) + " SELECT " +
                pycompat::join(", ", out.select_variables);
  }

  // CONST blocks are cut after the tokens, from the last to the first, each at its offsets
  // moved by the rewritten tokens that stand before them (a token inside a block moves
  // only the block's end).
  auto shifted = [&applied](std::size_t offset) {
    std::ptrdiff_t shift = 0;
    for (const Replacement& r : applied) {
      if (r.end <= offset)
        shift += static_cast<std::ptrdiff_t>(r.text.size()) -
                 static_cast<std::ptrdiff_t>(r.end - r.start);
    }
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
  };
  std::vector<ConstBlockSpan> ordered = blocks;
  std::sort(ordered.begin(), ordered.end(), [](const ConstBlockSpan& a, const ConstBlockSpan& b) {
    return a.start_pos > b.start_pos;
  });
  for (const ConstBlockSpan& block : ordered) {
    const std::size_t start = std::min(shifted(block.start_pos), rewritten.size());
    const std::size_t end = std::min(std::max(shifted(block.end_pos), start), rewritten.size());
    rewritten.erase(start, end - start);
  }
  // Blank lines inside quoted text are the text's own: only the runs between quoted texts
  // are joined.
  if (may_hold_blank_line(rewritten)) {
    const std::vector<bool> quoted = quoted_bytes(rewritten);
    std::string joined;
    joined.reserve(rewritten.size());
    for (std::size_t i = 0; i < rewritten.size();) {
      std::size_t j = i;
      while (j < rewritten.size() && quoted[j] == quoted[i]) ++j;
      const std::string_view run = std::string_view(rewritten).substr(i, j - i);
      joined += quoted[i] ? std::string(run) : blank_lines->sub("\n", run);
      i = j;
    }
    rewritten = std::move(joined);
  }
  out.processed_text = std::string(trimmed(rewritten));

  raise_if_eval_as_text_uses_non_const(text, at_tokens, const_names);
  return out;
}

// --- intervals of months --------------------------------------------------------------------

namespace {

// The type with every interval in it, at any depth of arrays and rows, made VARCHAR; null
// when it holds no interval.
datamodel::TypePtr with_intervals_as_text(const datamodel::TypePtr& type) {
  if (type->is_interval()) return datamodel::make_scalar("VARCHAR");
  if (const datamodel::ArrayType* array = datamodel::as_array(*type)) {
    datamodel::TypePtr element = with_intervals_as_text(array->element_type());
    return element != nullptr ? datamodel::make_array(std::move(element)) : nullptr;
  }
  if (const datamodel::RowType* row = datamodel::as_row(*type)) {
    std::vector<datamodel::RowField> fields;
    bool held = false;
    for (const datamodel::RowField& field : row->fields()) {
      datamodel::TypePtr text = with_intervals_as_text(field.field_type);
      held = held || text != nullptr;
      fields.emplace_back(field.name, text != nullptr ? std::move(text) : field.field_type);
    }
    return held ? datamodel::make_row(std::move(fields)) : nullptr;
  }
  return nullptr;
}

// DuckDB's text of an interval inside an array or a row ("1 year 2 months 3 days
// -01:02:03.5") written as amounts of units ("1 year 2 month 3 day -1 hour -2 minute -3
// second -500000 microsecond"), which the interval literals read; none for another text.
std::optional<std::string> interval_text_in_units(std::string_view text) {
  static const re::PatternPtr shape = re::compile(
      R"(((?:-?[0-9]+ (?:years?|months?|days?)(?: |$))*)(?:(-?)([0-9]+):([0-9]{2}):([0-9]{2})(?:\.([0-9]{1,6}))?)?)");
  const std::optional<re::Match> m = shape->fullmatch(text);
  if (!m || text.empty()) return std::nullopt;
  std::string out(pycompat::strip(m->group_text(1)));
  for (const char* plural : {"years", "months", "days"}) {
    const std::string word(plural);
    std::size_t at = 0;
    while ((at = out.find(word, at)) != std::string::npos) out.erase(at + word.size() - 1, 1);
  }
  if (m->participated(3)) {
    const std::string sign(m->group_text(2));
    std::string micros(m->participated(6) ? m->group_text(6) : "");
    micros.resize(6, '0');
    const char* units[] = {"hour", "minute", "second", "microsecond"};
    const std::string amounts[] = {std::string(m->group_text(3)), std::string(m->group_text(4)),
                                   std::string(m->group_text(5)), micros};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!out.empty()) out += ' ';
      out += sign + std::to_string(std::stoll(amounts[i])) + " " + units[i];
    }
  }
  if (out.empty() || !parser::parse_interval_string(out)) return std::nullopt;
  return out;
}

// The value read with its intervals as DuckDB's texts (its type `type`, with intervals)
// with each text written in units; none when one of them is no interval text.
std::optional<Value> intervals_in_units(const datamodel::Type& type, const Value& value) {
  if (value.is_none()) return value;
  if (type.is_interval()) {
    if (!value.is_str()) return std::nullopt;
    std::optional<std::string> units = interval_text_in_units(value.as_str());
    if (!units) return std::nullopt;
    return Value(*units);
  }
  if (const datamodel::ArrayType* array = datamodel::as_array(type)) {
    if (!value.is_list()) return std::nullopt;
    std::vector<Value> items;
    for (const Value& item : value.items()) {
      std::optional<Value> read = intervals_in_units(*array->element_type(), item);
      if (!read) return std::nullopt;
      items.push_back(std::move(*read));
    }
    return Value::list(std::move(items));
  }
  if (const datamodel::RowType* row = datamodel::as_row(type)) {
    if (!value.is_dict()) return std::nullopt;
    Value out = value.shallow_copy();
    for (const pycompat::DictEntry& entry : value.as_dict()) {
      // DuckDB names the row's fields as its row types are written (with the debug suffix
      // when it is on).
      const datamodel::RowField* field =
          entry.key.is_str()
              ? row->find_field(shared::strip_debug_identifier_suffix(entry.key.as_str()))
              : nullptr;
      if (field == nullptr) return std::nullopt;
      std::optional<Value> read = intervals_in_units(*field->field_type, entry.value);
      if (!read) return std::nullopt;
      out.as_dict().set(entry.key, std::move(*read));
    }
    return out;
  }
  return value;
}

// DuckDB hands an interval value back as a duration in which a month is 30 days, so that a
// constant of months or years (INTERVAL '2 years 1 day') would come back as 721 days and,
// added to a date, land on another day; so do the intervals inside a constant array or row.
// The constants that hold an interval are read once more with each interval as its text
// ("2 years 1 day"), which keeps the months apart, and written back from it.
Value with_exact_intervals(const ConstQuery& prepared, const Value& results,
                           const EvaluateQueryFunc& evaluate_query_func) {
  struct Reread {
    std::string name;
    std::string target;       // the type to read the constant as
    datamodel::TypePtr type;  // the constant's type, for an array or a row
  };
  std::vector<Reread> rereads;
  for (const std::string& name : prepared.select_variables) {
    const Value* type = find_key(results, name + "_TYPE");
    const Value* value = find_key(results, name);
    if (type == nullptr || !type->is_str() || value == nullptr) continue;
    const std::string_view type_text = type->as_str();
    if (type_text == "INTERVAL") {
      if (value->is_timedelta()) rereads.push_back({name, "VARCHAR", nullptr});
      continue;
    }
    // Only arrays and rows whose type names an interval are looked at more closely.
    if ((!value->is_list() && !value->is_dict()) ||
        type_text.find("INTERVAL") == std::string_view::npos)
      continue;
    datamodel::TypePtr parsed;
    try {
      parsed = datamodel::deserialize_type(type_text);
    } catch (const shared::LumoraError&) {
      continue;
    }
    if (datamodel::TypePtr text = with_intervals_as_text(parsed))
      rereads.push_back({name, text->serialize(shared::LanguageEnum::OMREL), std::move(parsed)});
  }
  if (rereads.empty()) return results;
  const std::string selection = " SELECT " + pycompat::join(", ", prepared.select_variables);
  if (!prepared.query.ends_with(selection)) return results;
  // The second run selects every constant again beside the texts, and all of them are taken
  // from it: a constant that is not the same at each run (one made with RANDOM()) then keeps
  // one value, where an interval from the second run beside a constant computed from it in
  // the first told two values apart.
  std::string query = prepared.query;
  for (const Reread& reread : rereads)
    query +=
        ", CAST(" + reread.name + " AS " + reread.target + ") AS " + reread.name + "_INTERVAL_TEXT";
  const Value texts = evaluate_query_func(query);
  check_evaluated_values(texts);
  Value exact = Value::dict();
  for (const std::string& name : prepared.select_variables) {
    const Value* value = find_key(texts, name);
    if (value == nullptr) return results;
    exact.as_dict().set(Value(name), *value);
  }
  for (const Reread& reread : rereads) {
    const Value* text = find_key(texts, reread.name + "_INTERVAL_TEXT");
    if (text == nullptr) continue;
    if (reread.type == nullptr) {
      if (text->is_str() && parser::parse_interval_string(text->as_str()))
        exact.as_dict().set(Value(reread.name), *text);
    } else if (std::optional<Value> read = intervals_in_units(*reread.type, *text)) {
      exact.as_dict().set(Value(reread.name), std::move(*read));
    }
  }
  return exact;
}

}  // namespace

std::optional<std::size_t> const_query_offset_in_text(std::string_view text, std::string_view query,
                                                      std::size_t offset) {
  const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  constexpr std::string_view kWith = "WITH ";
  if (!query.starts_with(kWith) || offset < kWith.size()) return std::nullopt;
  std::size_t at = kWith.size();
  // The blocks' definitions come first, each block as its text with its blanks collapsed.
  for (const ConstBlockSpan& block : extract_const_blocks(text)) {
    std::size_t content_start = block.start_pos + 5;
    while (content_start < text.size() && is_blank(text[content_start])) ++content_start;
    const std::string_view content(block.content);
    if (text.substr(content_start, content.size()) != content) return std::nullopt;
    const std::string_view trimmed_content = trimmed(content);
    const std::size_t lead = static_cast<std::size_t>(trimmed_content.data() - content.data());
    std::string normalized;
    std::vector<std::size_t> source;  // the offset in the block of each normalized byte
    walk_tokens(trimmed_content, [&](std::size_t i, bool quoted, int) {
      const char c = trimmed_content[i];
      if (quoted || !is_blank(c)) {
        normalized += c;
        source.push_back(i);
      } else if (normalized.empty() || normalized.back() != ' ') {
        normalized += ' ';
        source.push_back(i);
      }
    });
    const std::string without_commas(pycompat::rstrip(normalized, ","));
    const std::string_view kept = trimmed(without_commas);
    if (kept.empty()) continue;
    if (query.substr(at, kept.size()) != kept) return std::nullopt;
    if (offset < at + kept.size()) return content_start + lead + source[offset - at];
    at += kept.size() + 2;
  }
  // Then those of the @-expressions: NAME := expression or NAME := TYPEOF(expression), the
  // expression written as the token holds it.
  const std::size_t select = query.find(" SELECT ", at);
  if (select == std::string_view::npos || offset >= select) return std::nullopt;
  const std::string_view rest = query.substr(at, select - at);
  for (const std::string_view piece : split_definitions(rest)) {
    const std::size_t piece_at = static_cast<std::size_t>(piece.data() - query.data());
    if (offset >= piece_at + piece.size()) continue;
    const std::size_t assign = piece.find(" := ");
    if (assign == std::string_view::npos) return std::nullopt;
    std::string_view expression = trimmed(piece.substr(assign + 4));
    if (expression.starts_with("TYPEOF(") && expression.ends_with(')'))
      expression = expression.substr(7, expression.size() - 8);
    const std::size_t expression_at = static_cast<std::size_t>(expression.data() - query.data());
    if (offset < expression_at || offset >= expression_at + expression.size()) return std::nullopt;
    for (const AtTokenSpan& token : extract_at_tokens(text)) {
      const std::size_t open = text.find('(', token.start_pos);
      if (open == std::string_view::npos) continue;
      const std::string_view written = trimmed(text.substr(open + 1, token.content.size()));
      if (written != expression) continue;
      return static_cast<std::size_t>(written.data() - text.data()) + offset - expression_at;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// --- token replacement -------------------------------------------------------------------------
// --- token replacement -------------------------------------------------------------------------

void raise_meta_invalid_at_token_mode(std::string_view mode) {
  throw UserException("META-INVALID-TOKEN-MODE", "Unknown @ token mode: " + std::string(mode));
}

std::string replace_at_tokens_with_results(
    std::string_view text, const Value& evaluation_results,
    const std::vector<std::pair<std::string, std::string>>* eval_as_constant_sources) {
  std::vector<AtTokenSpan> tokens = extract_at_tokens(text);
  std::sort(tokens.begin(), tokens.end(), [](const AtTokenSpan& a, const AtTokenSpan& b) {
    return a.start_pos != b.start_pos ? a.start_pos > b.start_pos : a.end_pos > b.end_pos;
  });
  std::string out(text);
  for (const AtTokenSpan& token : tokens) {
    const std::string name(trimmed(token.content));
    const Value* value = find_key(evaluation_results, name);
    if (value == nullptr)
      throw UserException("META-UNDEFINED-CONSTANT", "Undefined constant: " + name);
    const Value* type = find_key(evaluation_results, name + "_TYPE");
    std::string replacement;
    if (token.mode == "eval_as_text") {
      if (type == nullptr) {
        throw UserException("META-EVAL-AS-TEXT-MISSING-TYPE",
                            "Type information for " + name +
                                " not found in evaluation results for @eval_as_text(" +
                                token.content + ")");
      }
      const std::string type_name = value_text(*type);
      if (!type->is_str() || type_name != "VARCHAR") {
        throw UserException("META-EVAL-AS-TEXT-NOT-VARCHAR",
                            "@eval_as_text(" + token.content + ") error: " + value_text(*value) +
                                " is " + type_name + ", not VARCHAR");
      }
      // A NULL text has no query text to splice.
      if (!value->is_str()) {
        throw UserException("META-EVAL-AS-TEXT-NULL",
                            "@eval_as_text(" + token.content +
                                ") error: the value is NULL; @eval_as_text() needs a text value.");
      }
      replacement = std::string(value->as_str());
    } else if (token.mode == "eval_as_literal") {
      if (type == nullptr) {
        throw UserException("META-EVAL-AS-LITERAL-MISSING-TYPE",
                            "Type information for " + name +
                                " not found in evaluation results for @eval_as_literal(" +
                                token.content + ")");
      }
      std::string source = token.content;
      if (eval_as_constant_sources != nullptr) {
        for (const auto& [generated, expression] : *eval_as_constant_sources) {
          if (generated == name) source = expression;
        }
      }
      replacement =
          translator::format_metaprogramming_literal_replacement(value_text(*type), *value, source);
    } else {
      raise_meta_invalid_at_token_mode(token.mode);
    }
    out = out.substr(0, token.start_pos) + replacement + out.substr(token.end_pos);
  }
  return out;
}

// --- the compile-time check of @eval_as_text arguments ---------------------------------------

const std::vector<std::string_view>& meta_expr_builtin_names() {
  static const std::vector<std::string_view> names = {
      "TYPEOF", "TRUE", "FALSE", "NULL",     "DATE", "TIMESTAMP", "TIME", "INTERVAL",
      "ARRAY",  "ROW",  "CAST",  "TRY_CAST", "AND",  "OR",        "NOT",  "IN",
      "IS",     "AS",   "CASE",  "WHEN",     "THEN", "ELSE",      "END"};
  return names;
}

std::vector<std::string> identifiers_in_meta_expression(std::string_view expression) {
  static const re::PatternPtr quoted = re::compile(R"('(?:''|[^'])*')");
  static const re::PatternPtr identifier = re::compile(R"(\b([A-Za-z_][A-Za-z0-9_]*)\b)");
  const std::string unquoted = quoted->sub(" ", expression);
  std::vector<std::string> out;
  for (const re::Match& m : identifier->finditer(unquoted)) out.emplace_back(m.group_text(1));
  return out;
}

bool is_inside_inline_source_literal(std::string_view text, std::size_t at_pos) {
  static const re::PatternPtr open_source = re::compile(R"((?is)(?:CSV|TSV|JSON)\s*\([^)]*$)");
  // The window is the 800 characters before the "@".
  std::size_t start = at_pos;
  for (int chars = 0; start > 0 && chars < 800; ++chars) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  }
  return open_source->search(text.substr(start, at_pos - start)).has_value();
}

std::string enclosing_mapping_feature_label(std::string_view text, std::size_t at_pos) {
  static const re::PatternPtr assignment = re::compile(
      R"((?is)\b([A-Za-z_][A-Za-z0-9_]*)\s*:=\s*(?:INLINE_COLUMNS|EXTERNAL_COLUMNS)\b)");
  std::string last;
  for (const re::Match& m : assignment->finditer(text.substr(0, at_pos)))
    last = std::string(m.group_text(1));
  return last.empty() ? "feature" : "feature " + pycompat::upper(last);
}

void raise_if_eval_as_text_uses_non_const(std::string_view text,
                                          const std::vector<AtTokenSpan>& at_tokens,
                                          const std::vector<std::string>& const_names) {
  std::set<std::string> consts;
  for (const std::string& name : const_names) consts.insert(pycompat::upper(name));
  const std::vector<std::string_view>& builtins = meta_expr_builtin_names();
  for (const AtTokenSpan& token : at_tokens) {
    if (token.mode != "eval_as_text") continue;
    if (!is_inside_inline_source_literal(text, token.start_pos)) continue;
    const std::string expression(trimmed(token.content));
    std::string offending;
    if (is_ascii_identifier(expression)) {
      if (consts.contains(pycompat::upper(expression))) continue;
      offending = expression;
    } else {
      for (const std::string& identifier : identifiers_in_meta_expression(expression)) {
        const std::string upper = pycompat::upper(identifier);
        if (consts.contains(upper) ||
            std::find(builtins.begin(), builtins.end(), upper) != builtins.end())
          continue;
        offending = identifier;
        break;
      }
      if (offending.empty()) continue;
    }
    throw UserException(
        "EVALUATION-KIND-NOT-COMPILE-TIME",
        "@eval_as_text() / CSV source content must be a compile-time constant when defining " +
            enclosing_mapping_feature_label(text, token.start_pos) + ". Bind " + offending +
            " via CONST, or inline the CSV text literal.");
  }
}

// --- the evaluation driver -------------------------------------------------------------------

namespace {

Value const_store_of(const Value& results) {
  Value store = Value::dict();
  if (!results.is_dict()) return store;
  for (const auto& entry : results.as_dict().entries()) {
    const std::string_view key = entry.key.is_str() ? entry.key.as_str() : std::string_view();
    if (ends_with(key, "_TYPE") || starts_with(key, "UNNAMED_")) continue;
    store.as_dict().set(entry.key, entry.value);
  }
  return store;
}

}  // namespace

std::pair<std::string, Value> process_text_with_evaluation_and_store_constants(
    std::string_view text, const EvaluateQueryFunc& evaluate_query_func) {
  const ConstQuery prepared = process_const_blocks_and_tokens(text);
  if (prepared.query.empty()) {
    shared::add_output_data("metaprogramming_debug",
                            Value::dict({{"no_query", "No constants or tokens to process"}}),
                            DebugStage::INPUT, DebugLevel::TRACE);
    return {prepared.processed_text, Value::dict()};
  }
  Value blocks = Value::list();
  for (const ConstBlockSpan& block : extract_const_blocks(text)) {
    blocks.as_list().append(Value::dict({{"start", char_index(text, block.start_pos)},
                                         {"end", char_index(text, block.end_pos)},
                                         {"content", block.content}}));
  }
  Value tokens = Value::list();
  for (const AtTokenSpan& token : extract_at_tokens(text)) {
    tokens.as_list().append(Value::dict({{"start", char_index(text, token.start_pos)},
                                         {"end", char_index(text, token.end_pos)},
                                         {"content", token.content},
                                         {"mode", token.mode}}));
  }
  Value selected = Value::list();
  for (const std::string& name : prepared.select_variables) selected.as_list().append(Value(name));
  const Value results = evaluate_query_func(prepared.query);
  check_evaluated_values(results);
  std::string final_text = replace_at_tokens_with_results(
      prepared.processed_text, with_exact_intervals(prepared, results, evaluate_query_func),
      &prepared.eval_as_constant_sources);
  Value store = const_store_of(results);
  shared::add_output_data("metaprogramming_debug",
                          Value::dict({{"original_text", std::string(text)},
                                       {"const_blocks_found", blocks},
                                       {"at_tokens_found", tokens},
                                       {"processed_text", prepared.processed_text},
                                       {"evaluation_query", prepared.query},
                                       {"select_variables", selected},
                                       {"evaluation_results", results},
                                       {"const_values_extracted", store},
                                       {"final_text", final_text}}),
                          DebugStage::INPUT, DebugLevel::TRACE);
  return {std::move(final_text), std::move(store)};
}

std::string process_text_with_evaluation(std::string_view text,
                                         const EvaluateQueryFunc& evaluate_query_func) {
  const ConstQuery prepared = process_const_blocks_and_tokens(text);
  if (prepared.query.empty()) return prepared.processed_text;
  const Value results = evaluate_query_func(prepared.query);
  check_evaluated_values(results);
  return replace_at_tokens_with_results(
      prepared.processed_text, with_exact_intervals(prepared, results, evaluate_query_func),
      &prepared.eval_as_constant_sources);
}

// The constants and @-expressions of a request are evaluated by running their query: a
// failure of that run (a division by zero, a text cast to a number it is not) is the
// request's own, told in the database's words, as a failed EVAL_CONST is told.
Value evaluate_query(std::string_view query) {
  try {
    return translator::rewrites::evaluate_query(query);
  } catch (const shared::ApplicationException& error) {
    if (error.code() != "DUCKDB-QUERY-FAILED") throw;
    const std::string cause = shared::database_refusal_text(error);
    throw shared::UserException(
        "META-QUERY-EVALUATION-FAILED",
        "Evaluating the constants and @eval_as_ expressions of the request failed: " + cause + ".");
  }
}

// --- asterisk feature lists ------------------------------------------------------------------

namespace {

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

// Whether the text up to `end` (the position of a "*") ends with an operand, so that the
// "*" is a product: a number, a name, a closing bracket or a closing quote. The words
// after which a select item may begin (SELECT, RETURN, their modifiers and the WITH
// openers) are no operands. `in_double` tells whether a double-quoted name is open at
// `end` (its opening quote is no operand).
bool ends_with_operand(std::string_view text, std::size_t end, bool in_double) {
  std::size_t last = end;
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (last > 0 && blank(text[last - 1])) --last;
  if (last == 0) return false;
  const char c = text[last - 1];
  if (c == '"') return !in_double;
  if (c == ')' || c == ']' || c == '}' || c == '\'' || c == '`') return true;
  if (!is_word_byte(c)) return false;
  std::size_t first = last - 1;
  while (first > 0 && is_word_byte(text[first - 1])) --first;
  const std::string word = pycompat::upper(text.substr(first, last - first));
  static constexpr std::string_view kItemOpeners[] = {"SELECT", "RETURN", "TRACE", "DISTINCT",
                                                      "WITH",   "DEFINE", "NESTED"};
  return std::find(std::begin(kItemOpeners), std::end(kItemOpeners), word) ==
         std::end(kItemOpeners);
}

}  // namespace

std::string replace_asterisk_pattern(
    std::string_view text, const std::function<std::string(std::string_view)>& transform_func) {
  // Only a "*" right before "(" is ever replaced: a text without the pair is its own result.
  if (text.find("*(") == std::string_view::npos) return std::string(text);
  // The bodies of CSV(...), TSV(...), JSON(...) and SQL(...) are data: a "*(" in them is text.
  const std::string outside_bodies = blank_unparsed_source_bodies(text);
  std::string out;
  out.reserve(text.size());
  bool in_single = false;
  bool in_backtick = false;
  bool in_double = false;  // double quotes do not protect; they only tell names apart
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (in_single) {
      out += ch;
      if (ch == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      if (ch == '\'') in_single = false;
      ++i;
      continue;
    }
    if (in_backtick) {
      out += ch;
      if (ch == '`') in_backtick = false;
      ++i;
      continue;
    }
    if (ch == '"') in_double = !in_double;
    if (ch == '\'' || ch == '`') {
      (ch == '\'' ? in_single : in_backtick) = true;
      out += ch;
      ++i;
      continue;
    }
    // A comment is text: a "*(" in it (or the "*" of its own "/*(") is no feature list. The
    // lexer reads a "/*" that no "*/" closes as no comment, so such a "/*" is scanned on.
    if (!in_double && outside_bodies[i] == ch && i + 1 < text.size() &&
        ((ch == '/' && text[i + 1] == '*') || (ch == '-' && text[i + 1] == '-'))) {
      const std::size_t close = ch == '/' ? text.find("*/", i + 2) : text.find('\n', i + 2);
      if (ch == '-' || close != std::string_view::npos) {
        const std::size_t end =
            close == std::string_view::npos ? text.size() : close + (ch == '/' ? 2 : 1);
        out.append(text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    // A "*" after an operand multiplies: 2*(3 + 4) is a product, not a feature list.
    if (ch == '*' && i + 1 < text.size() && text[i + 1] == '(' && outside_bodies[i] == '*' &&
        !ends_with_operand(text, i, in_double)) {
      const std::int64_t end = find_matching_parentheses(text, static_cast<std::int64_t>(i + 1));
      if (end >= 0) {
        out += transform_func(text.substr(i + 2, static_cast<std::size_t>(end) - i - 2));
        i = static_cast<std::size_t>(end) + 1;
        continue;
      }
    }
    out += ch;
    ++i;
  }
  return out;
}

std::string get_features_str_from_show_specification(std::string_view show_specification,
                                                     std::string_view before) {
  return pycompat::join(", ", actions::feature_names_from_query(std::string(before) + "SHOW " +
                                                                std::string(show_specification)));
}

std::string use_statements_of(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char ch = i < text.size() ? text[i] : ';';
    if (quote != 0) {
      if (ch == quote) quote = 0;  // a doubled quote closes and opens again
      continue;
    }
    if (ch == '\'' || ch == '"' || ch == '`') {
      quote = ch;
      continue;
    }
    if (ch != ';') continue;
    std::string_view statement = text.substr(start, i - start);
    start = i + 1;
    const std::size_t first = statement.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) continue;
    statement.remove_prefix(first);
    // A USE statement holds no parenthesis: a text that runs on past a missing ";" (USE lu.c
    // AS _n SELECT *(FEATURES IN _n)) is no USE, and put before its own listing it listed
    // itself again without end.
    if (statement.size() > 3 && pycompat::upper(statement.substr(0, 3)) == "USE" &&
        std::isspace(static_cast<unsigned char>(statement[3])) &&
        statement.find('(') == std::string_view::npos)
      out += std::string(statement) + ";\n";
  }
  return out;
}

// --- the entry -------------------------------------------------------------------------------

std::pair<std::string, Value> replace_metaprogramming_instructions(std::string_view original_query,
                                                                   bool* cleans_to_itself) {
  bool cleaned_cleans_to_itself = false;
  const std::string cleaned_query = parser::clean_query(original_query, cleaned_cleans_to_itself);
  auto [query_after_const, const_values] =
      process_text_with_evaluation_and_store_constants(cleaned_query, evaluate_query);
  // A listing runs under the request's USE (USE lu.a AS _n; SELECT *(FEATURES IN _n) lists
  // LU.A's features): run alone, it refused the alias as undeclared.
  std::optional<std::string> uses;
  std::string query_after_asterisk =
      replace_asterisk_pattern(query_after_const, [&](std::string_view specification) {
        if (!uses) uses = use_statements_of(query_after_const);
        return get_features_str_from_show_specification(specification, *uses);
      });
  // The record copies the text five times: it is made only where add_output_data keeps it.
  if (shared::should_collect(shared::current_context().debug_mode, false)) {
    shared::add_output_data("query_meta_transformation",
                            Value::dict({{"original_query", std::string(original_query)},
                                         {"cleaned_query", cleaned_query},
                                         {"query_after_const", query_after_const},
                                         {"query_after_asterisk", query_after_asterisk},
                                         {"query_after_bind_keyset", query_after_asterisk},
                                         {"const_values", const_values}}),
                            DebugStage::INPUT, DebugLevel::TRACE);
  }
  // A text the steps above left as the cleaning gave it cleans to itself where the cleaning
  // says so of its result.
  if (cleans_to_itself != nullptr)
    *cleans_to_itself = cleaned_cleans_to_itself && query_after_asterisk == cleaned_query;
  return {std::move(query_after_asterisk), std::move(const_values)};
}

std::optional<std::vector<std::size_t>> offsets_before_const_cuts(std::string_view cleaned,
                                                                  std::string_view processed) {
  const std::vector<ConstBlockSpan> blocks = extract_const_blocks(cleaned);
  if (blocks.empty()) return std::nullopt;
  // The bytes the blocks leave, each with its offset in `cleaned`.
  std::string left;
  std::vector<std::size_t> at;
  left.reserve(cleaned.size());
  at.reserve(cleaned.size() + 1);
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    bool cut = false;
    for (const ConstBlockSpan& block : blocks)
      cut = cut || (i >= block.start_pos && i < block.end_pos);
    if (cut) continue;
    left += cleaned[i];
    at.push_back(i);
  }
  at.push_back(cleaned.size());
  // A line break, blanks and another line break become one line break, as the cutting does.
  auto blank = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x1F);
  };
  const std::vector<bool> quoted = quoted_bytes(left);
  std::string text;
  std::vector<std::size_t> map;
  text.reserve(left.size());
  map.reserve(left.size() + 1);
  for (std::size_t i = 0; i < left.size();) {
    text += left[i];
    map.push_back(at[i]);
    if (left[i] != '\n' || quoted[i]) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t last_break = i;
    while (j < left.size() && blank(left[j])) {
      if (left[j] == '\n') last_break = j;
      ++j;
    }
    i = last_break + 1;
  }
  map.push_back(at.back());
  // The ends are trimmed.
  const std::string_view kept = trimmed(text);
  if (kept != processed) return std::nullopt;
  const auto first = static_cast<std::size_t>(kept.data() - text.data());
  return std::vector<std::size_t>(
      map.begin() + static_cast<std::ptrdiff_t>(first),
      map.begin() + static_cast<std::ptrdiff_t>(first + kept.size() + 1));
}

bool query_has_metaprogramming(std::string_view query) {
  static const re::PatternPtr const_word = re::compile(R"(\bCONST\b)");
  static const re::PatternPtr literal_token =
      re::compile("@eval_as_literal" + std::string(parser::kBlanksAndCommentsPattern) + R"(\()",
                  re::IGNORECASE);
  static const re::PatternPtr keyset_token = re::compile(
      "@BIND_KEYSET" + std::string(parser::kBlanksAndCommentsPattern) + R"(\()", re::IGNORECASE);
  const std::string cleaned = blank_unparsed_source_bodies(parser::clean_query(query));
  return const_word->search(cleaned) || literal_token->search(cleaned) ||
         keyset_token->search(cleaned);
}

bool query_contains_eval_as_text(std::string_view query) {
  static const re::PatternPtr token = re::compile(
      "@eval_as_text" + std::string(parser::kBlanksAndCommentsPattern) + R"(\()", re::IGNORECASE);
  return token->search(query).has_value();
}

}  // namespace lumora::meta
