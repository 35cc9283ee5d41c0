#include "lumora/_engine/components/translator/stages/trees/own_sql.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <utility>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodePtr;

namespace {

// One token of a SQL text: a word (letters, digits, `_`, `$`), a quoted string or name whole
// with its quotes, or one other character. White space and comments are no tokens, so that a
// text indented anew holds the same tokens.
struct Token {
  std::string_view text;
  std::size_t begin;
  std::size_t end;
};

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The tokens of `sql`; empty when a quote or a block comment is not closed, so that nothing
// is matched in a text whose literals cannot be told apart.
std::vector<Token> tokens_of(std::string_view sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (shared::text::is_space(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return {};
      i = close + 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      // A doubled quote stays inside; a backslash keeps the next character inside, as in the
      // dialects whose strings escape with it (elsewhere it only makes the token longer).
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= n) return {};
        if (sql[j] == '\\' && c != '`') {
          ++j;
          continue;
        }
        if (sql[j] != c) continue;
        if (j + 1 < n && sql[j + 1] == c) {
          ++j;
          continue;
        }
        break;
      }
      out.push_back({sql.substr(i, j + 1 - i), i, j + 1});
      i = j + 1;
    } else if (is_word_char(c)) {
      std::size_t j = i;
      while (j < n && is_word_char(sql[j])) ++j;
      out.push_back({sql.substr(i, j - i), i, j});
      i = j;
    } else {
      out.push_back({sql.substr(i, 1), i, i + 1});
      ++i;
    }
  }
  return out;
}

// The prefix of the stand-ins' column names: one that `text` does not hold in any case, so
// that no column of the text is taken for a stand-in.
std::string stand_in_mark(const std::string& text) {
  const std::string lowered = pycompat::lower(text);
  std::string mark = "__lu_verbatim_";
  while (lowered.find(mark) != std::string::npos) mark.insert(mark.size() - 1, "x");
  return mark;
}

// The index a stand-in's column name `alias` carries after `mark`, or npos when it is not one.
std::size_t stand_in_index(std::string_view alias, std::string_view mark) {
  if (alias.size() <= mark.size() || alias.substr(0, mark.size()) != mark) return std::string::npos;
  const std::string_view digits = alias.substr(mark.size());
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::string::npos;
  return index;
}

// The query an external source's text wraps: the engine reads the query the request writes
// as "SELECT *, <row> AS <column> FROM (<query>) AS _wrapped", and the query is the bracketed
// one before the closing alias, found token by token so that brackets in its literals and
// comments do not count. Empty when the text ends otherwise.
std::string wrapped_user_query(std::string_view text) {
  const std::vector<Token> tokens = tokens_of(text);
  const std::size_t n = tokens.size();
  if (n < 5 || tokens[n - 1].text != "_wrapped" || tokens[n - 2].text != "AS" ||
      tokens[n - 3].text != ")")
    return {};
  std::size_t depth = 0;
  for (std::size_t i = n - 3; i-- > 0;) {
    if (tokens[i].text == ")") {
      ++depth;
    } else if (tokens[i].text == "(") {
      if (depth == 0)
        return std::string(
            pycompat::strip(text.substr(tokens[i].end, tokens[n - 3].begin - tokens[i].end)));
      --depth;
    }
  }
  return {};
}

}  // namespace

void add_own_sql_text(const datamodel::Feature& feature, const datamodel::LocalFeatures& lf,
                      std::vector<OwnSqlText>& out) {
  const auto text_of = [&feature](const char* param) {
    const datamodel::ExprPtr* expr = feature.params.find(param);
    if (expr == nullptr || *expr == nullptr || !(*expr)->is_literal()) return std::string();
    const pycompat::Value& value = (*expr)->get_value();
    return value.is_str() ? std::string(value.as_str()) : std::string();
  };
  const auto add = [&](std::string text) {
    if (text.empty() || std::any_of(out.begin(), out.end(),
                                    [&text](const OwnSqlText& o) { return o.text == text; }))
      return;
    out.push_back({feature.name, feature.function, std::move(text)});
  };
  const std::string_view function(feature.function);
  if (function == "EXTERNAL_SQL_QUERY" || function == "EXTERNAL_VIEW_QUERY") {
    const std::string text = shared::text::undouble_single_quotes(text_of("query"));
    add(text);
    // A step of a RECURSE reads the source through a wrapping of its own that packs fewer
    // columns: the query the request wrote is set aside there.
    add(wrapped_user_query(text));
    return;
  }
  if (translator::rewrites::is_enclosing_binding(feature, lf)) return;
  std::string text;
  if (function == "BIND_COLUMNS" && text_of("source_type") == "SQL") {
    text = text_of("source_content");
  } else if (function == "BIND_SQL") {
    text = text_of("query");
  }
  add(std::move(text));
}

NodePtr parse_around_own_sql(const std::string& text, const std::vector<std::string>& queries,
                             std::string_view dialect) {
  const std::vector<Token> tokens = tokens_of(text);
  if (tokens.empty()) return nullptr;
  // A query is matched only as a whole bracketed query of its own: its tokens in a row, with
  // `(` before and `)` after, outside the literals and comments of the text. Longer queries
  // are matched first and no match lies in another's, so that a query that begins another
  // never stands aside inside it.
  std::vector<std::vector<Token>> wanted(queries.size());
  std::vector<std::size_t> order;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    wanted[q] = tokens_of(queries[q]);
    if (!wanted[q].empty()) order.push_back(q);
  }
  std::stable_sort(order.begin(), order.end(), [&wanted](std::size_t a, std::size_t b) {
    return wanted[a].size() > wanted[b].size();
  });
  std::vector<bool> taken(tokens.size(), false);
  // The first token of each match, with the query it holds and its token count.
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> matches;
  for (const std::size_t q : order) {
    const std::vector<Token>& w = wanted[q];
    for (std::size_t at = 1; at + w.size() < tokens.size(); ++at) {
      if (tokens[at - 1].text != "(" || tokens[at + w.size()].text != ")") continue;
      bool same = true;
      for (std::size_t k = 0; k < w.size() && same; ++k)
        same = !taken[at + k] && tokens[at + k].text == w[k].text;
      if (!same) continue;
      std::fill(taken.begin() + at, taken.begin() + at + w.size(), true);
      matches.push_back({at, {q, w.size()}});
      at += w.size() - 1;
    }
  }
  if (matches.empty()) return nullptr;
  std::sort(matches.begin(), matches.end());
  const std::string mark = stand_in_mark(text);
  std::string masked;
  masked.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [at, what] : matches) {
    const auto& [q, count] = what;
    masked.append(text, copied, tokens[at].begin - copied);
    masked += "SELECT NULL AS " + mark + std::to_string(q);
    copied = tokens[at + count - 1].end;
  }
  masked.append(text, copied);
  NodePtr tree = sqltree::parse_one(masked, dialect);
  std::vector<std::size_t> left(queries.size(), 0);
  for (const auto& [at, what] : matches) ++left[what.first];
  std::size_t put_back = 0;
  for (const NodePtr& subquery : tree->find_all(Kind::Subquery)) {
    const Node* select = subquery->get_raw(Key::this_);
    if (select == nullptr || !select->is(Kind::Select) || select->expressions().size() != 1)
      continue;
    const std::size_t index = stand_in_index(select->expressions().front()->alias(), mark);
    if (index == std::string::npos) continue;
    if (index >= queries.size() || left[index] == 0) return nullptr;
    --left[index];
    subquery->put(Key::this_, sqltree::raw_sql(pycompat::strip(queries[index])));
    ++put_back;
  }
  return put_back == matches.size() ? tree : nullptr;
}

}  // namespace lumora::sqlg
