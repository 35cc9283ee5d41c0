#include "lumora/_engine/components/translator/common/utils.hpp"

#include <cstring>
#include <memory>

#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"
#include "sqltree/byte_stops.hpp"

namespace lumora::translator {

using shared::LanguageEnum;

namespace {

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_pattern_name_char(char c) noexcept {
  return is_ascii_alnum(c) || c == '_' || c == '.' || c == '#' || c == ':' || c == '@' || c == '/';
}

// The text between two `quote` characters of the dialect: BigQuery escapes the quote and
// the backslash with a backslash; the other dialects double the quote.
// BigQuery reads backslash escapes inside quotes and no raw line break inside a
// one-line literal, so there a line feed or carriage return is written as its escape.
void append_escaped(std::string& out, std::string_view text, char quote, LanguageEnum language) {
  sqltext::refuse_nul_character(text);
  bool backslashes = language == LanguageEnum::BIGQUERY;
  if (!backslashes) {
    // The text between two quotes goes in whole, each quote written twice.
    std::size_t from = 0;
    for (std::size_t at = text.find(quote); at != std::string_view::npos;
         at = text.find(quote, at + 1)) {
      out.append(text, from, at + 1 - from);
      out += quote;
      from = at + 1;
    }
    out.append(text, from, std::string_view::npos);
    return;
  }
  for (char c : text) {
    if (backslashes && (c == quote || c == '\\')) {
      out += '\\';
    } else if (backslashes && (c == '\n' || c == '\r')) {
      out += c == '\n' ? "\\n" : "\\r";
      continue;
    } else if (!backslashes && c == quote) {
      out += quote;
    }
    out += c;
  }
}

// The same as a text of its own.
std::string escaped_between(std::string_view text, char quote, LanguageEnum language) {
  std::string out;
  out.reserve(text.size() + 2);
  append_escaped(out, text, quote, language);
  return out;
}

char identifier_quote(LanguageEnum language) {
  return language == LanguageEnum::BIGQUERY ? '`' : '"';
}

// Whether the name goes between the dialect's identifier quotes byte for byte: it holds
// no NUL (refused) and no quote, and for BigQuery no backslash or line break (escaped).
// One pass over the name, where the escaping writer scans it once for NUL and again for
// quotes.
bool goes_in_as_written(std::string_view name, LanguageEnum language) noexcept {
  if (language == LanguageEnum::BIGQUERY) {
    for (char c : name) {
      if (c == '`' || c == '\\' || c == '\n' || c == '\r' || c == '\0') return false;
    }
    return true;
  }
  for (char c : name) {
    if (c == '"' || c == '\0') return false;
  }
  return true;
}

// The name between two `quote` characters, as written.
std::string between_quotes(std::string_view name, char quote) {
  std::string out(name.size() + 2, quote);
  if (!name.empty()) std::memcpy(out.data() + 1, name.data(), name.size());
  return out;
}

// The clean form of the name (clean_identifier) appended to `out`.
// The length of the leading run of letters, digits and "_".
std::size_t kept_prefix(std::string_view name) noexcept {
  std::size_t kept = 0;
  while (kept < name.size() && (is_ascii_alnum(name[kept]) || name[kept] == '_')) ++kept;
  return kept;
}

// Whether clean_identifier gives the name back unchanged: not empty, no leading digit and
// nothing but letters, digits and "_".
bool is_clean_already(std::string_view name) noexcept {
  return !name.empty() && !(name[0] >= '0' && name[0] <= '9') && kept_prefix(name) == name.size();
}

void append_clean_identifier(std::string& out, std::string_view name) {
  bool replaced = name.empty() || (name[0] >= '0' && name[0] <= '9');
  // The leading run of kept characters (most often the whole name) goes in at once.
  const std::size_t kept = kept_prefix(name);
  out.append(name.data(), kept);
  for (char c : name.substr(kept)) {
    if (is_ascii_alnum(c) || c == '_') {
      out += c;
    } else {
      out += '_';
      replaced = true;
    }
  }
  if (replaced) {
    constexpr std::size_t kHashLength = 8;
    out += '_';
    const std::size_t at = out.size();
    out.resize(at + kHashLength);
    shared::alphanum_hash_to(name, kHashLength, out.data() + at);
  }
}

std::string escaped_identifier_body(std::string_view name, LanguageEnum language) {
  return escaped_between(name, identifier_quote(language), language);
}

}  // namespace

std::string quote_identifier(std::string_view name, LanguageEnum language) {
  // Written into one text: the identifier is quoted for every column a query names.
  const char q = identifier_quote(language);
  // The common case (a name of letters, digits and "_") is copied in whole between the
  // quotes, after one scan; the escaping writer scans a name twice (for NUL, then for
  // quotes).
  if (goes_in_as_written(name, language)) return between_quotes(name, q);
  std::string out;
  out.reserve(name.size() + 4);
  out += q;
  append_escaped(out, name, q, language);
  out += q;
  return out;
}

std::string omrel_identifier_to_flexible_sql(std::string_view name, LanguageEnum language) {
  return quote_identifier(name, language);
}

std::string omrel_identifier_to_flexible_sql_wo_quotes(std::string_view name,
                                                       LanguageEnum language) {
  return escaped_identifier_body(name, language);
}

std::string clean_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 9);
  append_clean_identifier(out, name);
  return out;
}

std::string omrel_identifier_to_clean_sql(std::string_view name, LanguageEnum language) {
  // The clean name is letters, digits and "_" only: it goes between the quotes as made,
  // and a name that is clean already goes in as given.
  const char q = identifier_quote(language);
  if (is_clean_already(name)) return between_quotes(name, q);
  std::string out;
  out.reserve(name.size() + 11);
  out += q;
  append_clean_identifier(out, name);
  out += q;
  return out;
}

std::string IdentifierWriter::operator()(std::string_view name,
                                         const WrapperFunction& wrapper_function) const {
  if (!wrapper_function && !kDebugIdentifierSuffixEnabled) {
    // The name as given: written straight from the caller's text, with no copy first.
    return clean_ ? omrel_identifier_to_clean_sql(name, language_)
                  : quote_identifier(name, language_);
  }
  std::string text = wrapper_function ? wrapper_function(name) : std::string(name);
  if constexpr (kDebugIdentifierSuffixEnabled) text += kDebugIdentifierSuffix;
  return clean_ ? omrel_identifier_to_clean_sql(text, language_)
                : quote_identifier(text, language_);
}

std::string IdentifierWriter::operator()(std::string_view prefix, std::string_view name,
                                         const WrapperFunction& wrapper_function) const {
  std::string joined(prefix);
  joined += name;
  return (*this)(joined, wrapper_function);
}

IdentifierWriter wi_sql_factory(LanguageEnum language) { return IdentifierWriter(language, false); }

IdentifierWriter wi_sql_clean_factory(LanguageEnum language) {
  return IdentifierWriter(language, true);
}

std::string sql_literal_string(std::string_view value, LanguageEnum language) {
  return escaped_between(value, '\'', language);
}

std::string sql_literal(const pycompat::Value& value, std::string_view dialect_type,
                        LanguageEnum language) {
  std::string out = "CAST(";
  if (value.is_none()) {
    out += "NULL";
  } else {
    out += '\'';
    out += sql_literal_string(value.is_str() ? std::string(value.as_str()) : value.str(), language);
    out += '\'';
  }
  out += " AS ";
  out += dialect_type;
  out += ')';
  return out;
}

std::string indent(std::string_view text, int level) {
  const std::size_t width = static_cast<std::size_t>(level > 0 ? level : 0) * 4;
  if (width == 0 || text.empty()) return std::string(text);
  // The unit goes in front of every line that is not empty: at each byte that follows a line
  // feed (or starts the text) and is no line feed itself. The text is written as those places
  // are found into the thread's scratch buffer: the run of text up to each place, then the
  // unit, as one store of 16 blanks per 16 columns (the buffer keeps room for the last
  // store's excess).
  static constexpr std::string_view kBlanks = "                ";
  const char* data = text.data();
  const std::size_t size = text.size();
  // A line that takes the unit holds a byte and, but for the last, a line feed.
  const std::size_t bound = size + (size / 2 + 1) * width + kBlanks.size();
  // Kept for the thread up to kKept bytes; a larger text has a buffer of its own.
  constexpr std::size_t kKept = std::size_t{1} << 16;
  thread_local std::unique_ptr<char[]> kept;
  thread_local std::size_t kept_size = 0;
  std::unique_ptr<char[]> own;
  char* buffer = nullptr;
  if (bound <= kept_size) {
    buffer = kept.get();
  } else if (bound <= kKept) {
    kept = std::make_unique_for_overwrite<char[]>(kKept);
    kept_size = kKept;
    buffer = kept.get();
  } else {
    own = std::make_unique_for_overwrite<char[]>(bound);
    buffer = own.get();
  }
  char* at = buffer;
  std::size_t from = 0;
  const auto unit_at = [&](std::size_t place) {
    std::memcpy(at, data + from, place - from);
    at += place - from;
    from = place;
    for (std::size_t k = 0; k < width; k += kBlanks.size())
      std::memcpy(at + k, kBlanks.data(), kBlanks.size());
    at += width;
  };
  // Line by line, each line feed found by the byte search the SQL text walks use.
  sqltree::ByteStops feeds(data, size, {'\n', '\n', '\n', '\n', '\n', '\n'});
  for (std::size_t line = 0; line < size; line = feeds.next(line) + 1) {
    if (data[line] != '\n') unit_at(line);
  }
  std::memcpy(at, data + from, size - from);
  at += size - from;
  return std::string(buffer, static_cast<std::size_t>(at - buffer));
}

std::string strip_leading_agg_or_wf_prefix(std::string_view function_name) {
  if (function_name.starts_with("AGG_"))
    function_name.remove_prefix(4);
  else if (function_name.starts_with("WF_"))
    function_name.remove_prefix(3);
  return std::string(function_name);
}

datamodel::FunctionSignatures generate_signatures(
    const std::vector<std::vector<shared::DataTypeEnum>>& alternatives,
    const SignatureConstraint& constraint) {
  datamodel::FunctionSignatures out;
  if (alternatives.empty()) return out;
  for (const auto& options : alternatives) {
    if (options.empty()) return out;
  }
  // Every combination in order; a type listed twice among one position's alternatives
  // repeats one, which keeps its first place.
  datamodel::FunctionSignatures all;
  std::vector<std::size_t> at(alternatives.size(), 0);
  while (true) {
    datamodel::SignatureKey key;
    key.reserve(alternatives.size());
    for (std::size_t i = 0; i < alternatives.size(); ++i) key.push_back(alternatives[i][at[i]]);
    bool kept = true;
    if (constraint) {
      std::vector<shared::DataTypeEnum> inputs(key.begin(), key.end() - 1);
      kept = constraint(inputs, key.back());
    }
    if (kept) all.emplace_back(std::move(key), pycompat::Value::dict());
    // Advance like an odometer, the last position fastest.
    std::size_t i = alternatives.size();
    while (i > 0) {
      --i;
      if (++at[i] < alternatives[i].size()) break;
      at[i] = 0;
      if (i == 0) {
        datamodel::add_signatures(out, std::move(all));
        return out;
      }
    }
  }
}

std::vector<FeaturePattern> extract_feature_patterns_in_sql(std::string_view sql) {
  std::vector<FeaturePattern> out;
  std::size_t pos = 0;
  while ((pos = sql.find("${", pos)) != std::string_view::npos) {
    std::size_t i = pos + 2;
    while (i < sql.size() && sql[i] == ' ') ++i;
    std::size_t name_start = i;
    while (i < sql.size() && is_pattern_name_char(sql[i])) ++i;
    std::size_t name_end = i;
    while (i < sql.size() && sql[i] == ' ') ++i;
    if (name_end > name_start && i < sql.size() && sql[i] == '}') {
      out.push_back({std::string(sql.substr(name_start, name_end - name_start)),
                     std::string(sql.substr(pos, i + 1 - pos)), pos});
      pos = i + 1;
    } else {
      pos += 2;
    }
  }
  return out;
}

std::string replace_feature_patterns_in_sql(
    std::string_view sql, const std::vector<std::pair<std::string, std::string>>& feature_values) {
  std::string out;
  out.reserve(sql.size());
  std::size_t copied = 0;
  for (const FeaturePattern& p : extract_feature_patterns_in_sql(sql)) {
    const std::string* replacement =
        sqltext::find_pattern_feature(p.feature_name, [&feature_values](const std::string& wanted) {
          const std::string* found = nullptr;
          for (const auto& [name, value] : feature_values) {
            if (name == wanted) found = &value;
          }
          return found;
        });
    if (replacement == nullptr) continue;
    out.append(sql.substr(copied, p.offset - copied));
    out += *replacement;
    copied = p.offset + p.text.size();
  }
  out.append(sql.substr(copied));
  return out;
}

std::string window_base_name(std::string_view function) {
  if (function == "WF_RANK_DENSE") return "DENSE_RANK";
  return strip_leading_agg_or_wf_prefix(function);
}

std::string dialect_name(shared::LanguageEnum language) {
  return pycompat::lower(shared::get_sqlglot_name(language));
}

}  // namespace lumora::translator
