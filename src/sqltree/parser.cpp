#include "sqltree/parser.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/name_table.hpp"

namespace sqltree {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void fail_at(std::string_view sql, std::size_t offset, const std::string& message) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < sql.size(); ++i) {
    if (sql[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  throw ParseError(message, offset, line, col);
}

// ---- Keywords ------------------------------------------------------------------------------

// The words the parser knows, each with a small id (its index here; 0 is "no keyword").
// Tokens carry the id of their word, found once when tokenizing by one hash lookup, so the
// parser compares integers; in the code a keyword is written "SELECT"_kw, checked at
// compile time.
constexpr std::string_view kKeywords[] = {
    "",
    "ALL",
    "AND",
    "ANTI",
    "ANY",
    "ARRAY",
    "AS",
    "ASC",
    "ASOF",
    "AT",
    "BETWEEN",
    "BIT",
    "BY",
    "CASE",
    "CAST",
    "CHAR",
    "CHARACTER",
    "COLLATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIMESTAMP",
    "DATE",
    "DATETIME",
    "DESC",
    "DISTINCT",
    "DOUBLE",
    "ELSE",
    "END",
    "ESCAPE",
    "EXCEPT",
    "EXCLUDE",
    "EXISTS",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FILTER",
    "FIRST",
    "FOLLOWING",
    "FOR",
    "FORMAT",
    "FROM",
    "FULL",
    "GROUP",
    "GROUPS",
    "HAVING",
    "IF",
    "IGNORE",
    "ILIKE",
    "IN",
    "INNER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "JOIN",
    "JSON",
    "LAST",
    "LATERAL",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LIST",
    "MAP",
    "MATERIALIZED",
    "NAME",
    "NATURAL",
    "NOT",
    "NULL",
    "NULLS",
    "OFFSET",
    "ON",
    "OR",
    "ORDER",
    "ORDINALITY",
    "OUTER",
    "OVER",
    "PARTITION",
    "PIVOT",
    "POSITIONAL",
    "PRECEDING",
    "PRECISION",
    "QUALIFY",
    "RANGE",
    "RECORD",
    "RECURSIVE",
    "REPLACE",
    "RESPECT",
    "RETURNING",
    "RIGHT",
    "ROW",
    "ROWS",
    "SAFE_CAST",
    "SELECT",
    "SEMI",
    "SET",
    "SOME",
    "STRUCT",
    "TABLESAMPLE",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TIMESTAMPTZ",
    "TO",
    "TRUE",
    "TRY_CAST",
    "UNBOUNDED",
    "UNION",
    "UNNEST",
    "UNPIVOT",
    "USING",
    "VALUES",
    "VARYING",
    "WHEN",
    "WHERE",
    "WINDOW",
    "WITH",
    "WITHIN",
    "WITHOUT",
    "ZONE",
};
constexpr std::size_t kKeywordCount = std::size(kKeywords);
constexpr std::size_t kLongestKeyword = 24;

consteval std::uint16_t operator""_kw(const char* text, std::size_t size) {
  std::string_view word(text, size);
  for (std::size_t i = 1; i < kKeywordCount; ++i)
    if (kKeywords[i] == word) return static_cast<std::uint16_t>(i);
  throw "not a keyword of the parser";  // a compile-time error
}

const detail::NameTable<std::uint16_t>& keyword_table() {
  static const detail::NameTable<std::uint16_t> table = [] {
    detail::NameTable<std::uint16_t> t(kKeywordCount);
    for (std::size_t i = 1; i < kKeywordCount; ++i)
      t.add(kKeywords[i], static_cast<std::uint16_t>(i));
    return t;
  }();
  return table;
}

std::uint16_t keyword_of(std::string_view word) {
  char buffer[kLongestKeyword];
  std::string_view up = detail::upper_into(word, buffer);
  if (up.empty()) return 0;
  const std::uint16_t* id = keyword_table().find(up);
  return id ? *id : 0;
}

std::string_view keyword_text(std::uint16_t keyword) { return kKeywords[keyword]; }

// Words that end an expression or a source and therefore never serve as an implicit alias.
bool is_clause_word(std::uint16_t keyword) {
  static const std::array<bool, kKeywordCount> words = [] {
    std::array<bool, kKeywordCount> w{};
    for (std::uint16_t k :
         {"FROM"_kw,      "WHERE"_kw,     "GROUP"_kw,   "HAVING"_kw,      "QUALIFY"_kw,
          "WINDOW"_kw,    "ORDER"_kw,     "LIMIT"_kw,   "OFFSET"_kw,      "UNION"_kw,
          "EXCEPT"_kw,    "INTERSECT"_kw, "JOIN"_kw,    "INNER"_kw,       "LEFT"_kw,
          "RIGHT"_kw,     "FULL"_kw,      "CROSS"_kw,   "OUTER"_kw,       "NATURAL"_kw,
          "ON"_kw,        "USING"_kw,     "AS"_kw,      "SELECT"_kw,      "WITH"_kw,
          "AND"_kw,       "OR"_kw,        "NOT"_kw,     "IS"_kw,          "IN"_kw,
          "LIKE"_kw,      "ILIKE"_kw,     "BETWEEN"_kw, "THEN"_kw,        "ELSE"_kw,
          "END"_kw,       "WHEN"_kw,      "CASE"_kw,    "ASC"_kw,         "DESC"_kw,
          "NULLS"_kw,     "FOR"_kw,       "IF"_kw,      "OVER"_kw,        "FILTER"_kw,
          "LATERAL"_kw,   "VALUES"_kw,    "SET"_kw,     "INTO"_kw,        "RETURNING"_kw,
          "FETCH"_kw,     "ESCAPE"_kw,    "COLLATE"_kw, "UNNEST"_kw,      "POSITIONAL"_kw,
          "ASOF"_kw,      "ANTI"_kw,      "SEMI"_kw,    "BY"_kw,          "ALL"_kw,
          "DISTINCT"_kw,  "RECURSIVE"_kw, "ROWS"_kw,    "RANGE"_kw,       "GROUPS"_kw,
          "PRECEDING"_kw, "FOLLOWING"_kw, "CURRENT"_kw, "UNBOUNDED"_kw,   "IGNORE"_kw,
          "RESPECT"_kw,   "WITHIN"_kw,    "AT"_kw,      "TABLESAMPLE"_kw, "PIVOT"_kw,
          "UNPIVOT"_kw})
      w[k] = true;
    return w;
  }();
  return words[keyword];
}

// Character classes of the C locale, without the locale lookups.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool word_start(unsigned char c) { return is_alpha(c) || c == '_' || c >= 0x80; }
bool word_char(unsigned char c) {
  return is_alpha(c) || is_digit(c) || c == '_' || c == '$' || c >= 0x80;
}

// The operator of two or three characters at the start of `rest` (the longest that
// matches), or an empty view.
std::string_view match_operator(std::string_view rest) {
  auto starts = [&](std::string_view op) { return rest.substr(0, op.size()) == op; };
  switch (rest[0]) {
    case ':':
      if (starts("::")) return "::";
      if (starts(":=")) return ":=";
      break;
    case '-':
      if (starts("->>")) return "->>";
      if (starts("->")) return "->";
      break;
    case '=':
      if (starts("=>")) return "=>";
      if (starts("==")) return "==";
      break;
    case '<':
      if (starts("<=>")) return "<=>";
      if (starts("<>")) return "<>";
      if (starts("<=")) return "<=";
      if (starts("<<")) return "<<";
      break;
    case '!':
      if (starts("!=")) return "!=";
      if (starts("!~")) return "!~";
      break;
    case '>':
      if (starts(">=")) return ">=";
      if (starts(">>")) return ">>";
      break;
    case '|':
      if (starts("||")) return "||";
      break;
    case '/':
      if (starts("//")) return "//";
      break;
    case '@':
      if (starts("@>")) return "@>";
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

std::vector<Token> tokenize(std::string_view sql, std::string_view dialect_name) {
  const Dialect& dialect = get_dialect(dialect_name);
  const auto& s = dialect.settings;
  std::vector<Token> out;
  out.reserve(sql.size() / 4 + 2);
  std::size_t i = 0, n = sql.size();
  int bracket_depth = 0;
  auto read_quoted = [&](char close, std::size_t start, bool backslashes) {
    std::string text;
    std::size_t j = start;
    while (true) {
      if (j >= n) fail_at(sql, start - 1, "Unterminated quoted text");
      char c = sql[j];
      if (backslashes && c == '\\' && j + 1 < n) {
        char e = sql[j + 1];
        switch (e) {
          case 'n':
            text += '\n';
            break;
          case 't':
            text += '\t';
            break;
          case 'r':
            text += '\r';
            break;
          case '0':
            text += '\0';
            break;
          default:
            text += e;
            break;
        }
        j += 2;
        continue;
      }
      if (c == close) {
        if (j + 1 < n && sql[j + 1] == close) {
          text += close;
          j += 2;
          continue;
        }
        i = j + 1;
        return text;
      }
      text += c;
      ++j;
    }
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) fail_at(sql, i, "Unterminated comment");
      i = end + 2;
      continue;
    }
    std::size_t start = i;
    // Prefixed strings: E'..' (escapes), X'..' (hex), B'..' (bits), R'..' (raw).
    if ((c == 'E' || c == 'e' || c == 'X' || c == 'x' || c == 'B' || c == 'b' || c == 'R' ||
         c == 'r') &&
        i + 1 < n && sql[i + 1] == '\'') {
      char prefix = static_cast<char>(std::toupper(c));
      i += 2;
      bool escapes = prefix == 'E' || (s.backslash_string_escapes && prefix != 'R');
      std::string text = read_quoted('\'', start + 2, escapes);
      out.push_back({TokenType::String, std::move(text), start, true, prefix});
      continue;
    }
    if (word_start(c)) {
      while (i < n && word_char(static_cast<unsigned char>(sql[i]))) ++i;
      std::string_view word = sql.substr(start, i - start);
      out.push_back({TokenType::Word, std::string(word), start});
      out.back().keyword = keyword_of(word);
      continue;
    }
    if (is_digit(c) ||
        (c == '.' && i + 1 < n && is_digit(static_cast<unsigned char>(sql[i + 1])))) {
      while (i < n && (is_digit(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
      if (i < n && sql[i] == '.' && !(i + 1 < n && sql[i + 1] == '.')) {
        ++i;
        while (i < n && is_digit(static_cast<unsigned char>(sql[i]))) ++i;
      }
      if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
        if (j < n && is_digit(static_cast<unsigned char>(sql[j]))) {
          i = j;
          while (i < n && is_digit(static_cast<unsigned char>(sql[i]))) ++i;
        }
      }
      std::string text(sql.substr(start, i - start));
      text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
      out.push_back({TokenType::Number, std::move(text), start});
      continue;
    }
    if (c == '\'') {
      i += 1;
      std::string text = read_quoted('\'', start + 1, s.backslash_string_escapes);
      out.push_back({TokenType::String, std::move(text), start});
      continue;
    }
    if (c == '"') {
      i += 1;
      std::string text =
          read_quoted('"', start + 1, s.double_quoted_strings && s.backslash_string_escapes);
      out.push_back({s.double_quoted_strings ? TokenType::String : TokenType::QuotedId,
                     std::move(text), start});
      continue;
    }
    if (c == '`') {
      i += 1;
      std::string text = read_quoted('`', start + 1, false);
      out.push_back({TokenType::QuotedId, std::move(text), start});
      continue;
    }
    if (c == ':' && i + 1 < n && bracket_depth == 0 &&
        word_start(static_cast<unsigned char>(sql[i + 1])) && !(i > 0 && sql[i - 1] == ':')) {
      i += 1;
      while (i < n && word_char(static_cast<unsigned char>(sql[i]))) ++i;
      out.push_back(
          {TokenType::Placeholder, std::string(sql.substr(start + 1, i - start - 1)), start});
      continue;
    }
    if (c == '?') {
      ++i;
      out.push_back({TokenType::Placeholder, "", start});
      continue;
    }
    if (c == '$' && i + 1 < n && is_digit(static_cast<unsigned char>(sql[i + 1]))) {
      ++i;
      while (i < n && is_digit(static_cast<unsigned char>(sql[i]))) ++i;
      out.push_back({TokenType::Placeholder, std::string(sql.substr(start, i - start)), start});
      continue;
    }
    if (std::string_view op = match_operator(sql.substr(i)); !op.empty()) {
      out.push_back({TokenType::Op, std::string(op), start});
      i += op.size();
      continue;
    }
    if (std::string_view("()[]{},.;+-*/%=<>&|^~:!#@").find(static_cast<char>(c)) !=
        std::string_view::npos) {
      if (c == '[' || c == '{') ++bracket_depth;
      if ((c == ']' || c == '}') && bracket_depth > 0) --bracket_depth;
      out.push_back({TokenType::Op, std::string(1, static_cast<char>(c)), start});
      ++i;
      continue;
    }
    fail_at(sql, i, "Unexpected character '" + std::string(1, static_cast<char>(c)) + "'");
  }
  out.push_back({TokenType::End, "", n});
  return out;
}

namespace {

// The deepest tree a text may produce (nesting plus operator chains): deeper trees
// would exhaust the stack when rendered or released.
constexpr int kMaxDepth = 600;   // nested constructs (each costs a few levels)
constexpr int kMaxChain = 2000;  // links of operator chains

class Parser {
 public:
  Parser(std::string_view sql, const Dialect& dialect)
      : sql_(sql),
        dialect_(dialect),
        tokens_(tokenize(sql, dialect.name())),
        postgres_(dialect.name() == "postgres"),
        bigquery_(dialect.name() == "bigquery") {}

  NodeList statements() {
    NodeList out;
    while (true) {
      while (match_op(";")) {
      }
      if (at_end()) break;
      out.push_back(statement());
      if (!at_end() && !check_op(";")) error("Unexpected '" + peek().text + "'");
    }
    return out;
  }

  NodePtr single() {
    while (match_op(";")) {
    }
    if (at_end()) error("Empty SQL text");
    NodePtr n = statement();
    while (match_op(";")) {
    }
    if (!at_end()) error("Unexpected '" + peek().text + "' after the end of the statement");
    return n;
  }

  NodePtr type_only() {
    NodePtr t = data_type(false);
    if (!at_end()) error("Unexpected '" + peek().text + "' after the data type");
    return t;
  }

 private:
  // ---- Token access ----
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
    return tokens_[i];
  }
  bool at_end() const { return peek().type == TokenType::End; }
  const Token& advance() {
    const Token& t = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  bool check_op(std::string_view op, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.type == TokenType::Op && t.text.size() == op.size() && t.text[0] == op[0] &&
           (op.size() == 1 || t.text == op);
  }
  bool check_word(std::uint16_t keyword, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.type == TokenType::Word && t.keyword == keyword;
  }
  // The keyword id of the current token (0 when it is not a keyword).
  std::uint16_t keyword(std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.type == TokenType::Word ? t.keyword : 0;
  }
  bool match_op(std::string_view op) {
    if (!check_op(op)) return false;
    advance();
    return true;
  }
  bool match_word(std::uint16_t word) {
    if (!check_word(word)) return false;
    advance();
    return true;
  }
  bool match_words(std::initializer_list<std::uint16_t> words) {
    std::size_t k = 0;
    for (auto w : words)
      if (!check_word(w, k++)) return false;
    for (std::size_t j = 0; j < words.size(); ++j) advance();
    return true;
  }
  void expect_op(std::string_view op) {
    if (!match_op(op)) error("Expected '" + std::string(op) + "'" + found());
  }
  void expect_word(std::uint16_t word) {
    if (!match_word(word)) error("Expected " + std::string(keyword_text(word)) + found());
  }
  std::string found() const {
    if (at_end()) return " but the text ended";
    return " but found '" + peek().text + "'";
  }
  [[noreturn]] void error(const std::string& message) const {
    fail_at(sql_, peek().offset, message);
  }

  // Counts the links of an operator chain (a + b + c ...) as depth.
  struct ChainGuard {
    explicit ChainGuard(Parser& p) : p(p) {}
    void step() {
      ++steps;
      if (++p.chain_ > kMaxChain) p.error("The SQL text is nested too deeply");
    }
    ~ChainGuard() { p.chain_ -= steps; }
    Parser& p;
    int steps = 0;
  };

  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p(p) {
      if (++p.depth_ > kMaxDepth) p.error("The SQL text is nested too deeply");
    }
    ~DepthGuard() { --p.depth_; }
    Parser& p;
  };

  // ---- Statements and queries ----
  NodePtr statement() {
    if (check_word("SELECT"_kw) || check_word("WITH"_kw) || check_word("VALUES"_kw) ||
        check_word("FROM"_kw) || (check_op("(") && starts_query(1)))
      return query();
    return expression();
  }

  bool starts_query(std::size_t ahead) const {
    std::size_t k = ahead;
    while (check_op("(", k)) ++k;
    return check_word("SELECT"_kw, k) || check_word("WITH"_kw, k) || check_word("VALUES"_kw, k);
  }

  NodePtr query() {
    DepthGuard guard(*this);
    NodePtr with;
    if (check_word("WITH"_kw)) with = with_clause();
    NodePtr q = set_operation();
    if (with) {
      if (q->is(Kind::Values)) q = select({star()})->from_(subquery(q));
      q->put(Key::with_, with);
    }
    return q;
  }

  NodePtr with_clause() {
    expect_word("WITH"_kw);
    NodePtr w = Node::make(Kind::With);
    if (match_word("RECURSIVE"_kw)) w->put(Key::recursive, true);
    do {
      NodePtr alias = table_alias_after(true);
      if (!alias) error("Expected a CTE name" + found());
      expect_word("AS"_kw);
      NodePtr c = Node::make(Kind::CTE);
      if (match_word("MATERIALIZED"_kw))
        c->put(Key::materialized, true);
      else if (match_words({"NOT"_kw, "MATERIALIZED"_kw}))
        c->set(Key::materialized, false);
      expect_op("(");
      c->put(Key::this_, query());
      expect_op(")");
      c->put(Key::alias, alias);
      w->push(Key::expressions, c);
    } while (match_op(","));
    return w;
  }

  NodePtr set_operation() {
    ChainGuard chain(*this);
    NodePtr left = query_term();
    while (true) {
      chain.step();
      Kind kind;
      if (check_word("UNION"_kw))
        kind = Kind::Union;
      else if (check_word("EXCEPT"_kw))
        kind = Kind::Except;
      else if (check_word("INTERSECT"_kw))
        kind = Kind::Intersect;
      else
        break;
      advance();
      bool distinct = true;
      if (match_word("ALL"_kw))
        distinct = false;
      else
        match_word("DISTINCT"_kw);
      bool by_name = match_words({"BY"_kw, "NAME"_kw});
      NodePtr right = query_term();
      NodePtr op = binary(kind, left, right);
      op->put(Key::distinct, distinct);
      if (by_name) op->put(Key::by_name, true);
      left = op;
    }
    if (left->is(Kind::Union) || left->is(Kind::Except) || left->is(Kind::Intersect)) {
      // A trailing ORDER BY / LIMIT / OFFSET belongs to the whole set operation.
      NodePtr last = left->expression();
      if (last && last->is(Kind::Select)) {
        for (auto key : {"order", "limit", "offset"}) {
          if (NodePtr clause = last->get(key)) {
            last->unset(key);
            left->set(key, clause);
          }
        }
      }
      modifiers(*left, true);
    }
    return left;
  }

  NodePtr query_term() {
    DepthGuard guard(*this);
    if (check_op("(")) {
      advance();
      NodePtr inner = query();
      expect_op(")");
      NodePtr sub = subquery(inner);
      modifiers(*sub, true);
      return sub;
    }
    if (check_word("VALUES"_kw)) return values_clause();
    if (check_word("SELECT"_kw)) return select_clause();
    if (check_word("FROM"_kw)) {  // DuckDB's FROM-first query
      NodePtr s = select({star()});
      advance();
      s->put(Key::from_, from_clause_body());
      modifiers(*s, false);
      if (check_word("SELECT"_kw)) error("Unexpected SELECT after FROM");
      return s;
    }
    error("Expected a query" + found());
  }

  NodePtr values_clause() {
    expect_word("VALUES"_kw);
    NodePtr v = Node::make(Kind::Values);
    do {
      if (check_op("(")) {
        advance();
        NodeList row;
        if (!check_op(")")) {
          do {
            row.push_back(expression());
          } while (match_op(","));
        }
        expect_op(")");
        v->push(Key::expressions, tuple(row));
      } else {
        v->push(Key::expressions, tuple({expression()}));
      }
    } while (match_op(","));
    return v;
  }

  NodePtr select_clause() {
    expect_word("SELECT"_kw);
    NodePtr s = Node::make(Kind::Select);
    if (match_word("DISTINCT"_kw)) {
      NodePtr d = Node::make(Kind::Distinct);
      if (match_word("ON"_kw)) {
        expect_op("(");
        NodeList on;
        do {
          on.push_back(expression());
        } while (match_op(","));
        expect_op(")");
        d->put(Key::on, tuple(on));
      }
      s->put(Key::distinct, d);
    } else {
      match_word("ALL"_kw);
    }
    if (match_words({"AS"_kw, "STRUCT"_kw})) s->put(Key::kind, "STRUCT");
    NodeList items;
    do {
      if (clause_start()) break;
      items.push_back(select_item());
    } while (match_op(","));
    if (items.empty()) error("Expected a select item" + found());
    s->put(Key::expressions, items);
    if (match_word("FROM"_kw)) s->put(Key::from_, from_clause_body());
    modifiers(*s, false);
    return s;
  }

  bool clause_start() const {
    const Token& t = peek();
    if (t.type == TokenType::End) return true;
    if (t.type == TokenType::Op) return t.text == ")" || t.text == ";";
    if (t.type != TokenType::Word) return false;
    switch (t.keyword) {
      case "FROM"_kw:
      case "WHERE"_kw:
      case "GROUP"_kw:
      case "HAVING"_kw:
      case "ORDER"_kw:
      case "LIMIT"_kw:
      case "UNION"_kw:
      case "EXCEPT"_kw:
      case "INTERSECT"_kw:
      case "QUALIFY"_kw:
      case "WINDOW"_kw:
        return true;
      default:
        return false;
    }
  }

  NodePtr select_item() {
    NodePtr e = expression();
    return maybe_alias(e, false);
  }

  NodePtr maybe_alias(NodePtr e, bool table) {
    if (match_word("AS"_kw)) {
      if (table) {
        NodePtr a = table_alias_after(false);
        if (!a) error("Expected an alias" + found());
        return attach_table_alias(e, a);
      }
      NodePtr id = identifier_token(true);
      if (!id) error("Expected an alias" + found());
      return alias_(e, id);
    }
    const Token& t = peek();
    bool candidate = t.type == TokenType::QuotedId ||
                     (t.type == TokenType::Word && !is_clause_word(t.keyword)) ||
                     (!table && t.type == TokenType::String && !bigquery_);
    if (!candidate) return e;
    if (table) {
      NodePtr a = table_alias_after(false);
      return a ? attach_table_alias(e, a) : e;
    }
    NodePtr id = identifier_token(true);
    return alias_(e, id);
  }

  NodePtr attach_table_alias(NodePtr e, NodePtr alias) {
    if (e->is(Kind::Table) || e->is(Kind::Subquery) || e->is(Kind::Unnest) || e->is(Kind::Values) ||
        e->is(Kind::Lateral)) {
      e->put(Key::alias, alias);
      return e;
    }
    NodePtr out = Node::make(Kind::Alias);
    out->put(Key::this_, e);
    out->put(Key::alias, alias);
    return out;
  }

  // An identifier from a word, quoted identifier or (for aliases) a string.
  NodePtr identifier_token(bool allow_string) {
    const Token& t = peek();
    if (t.type == TokenType::Word) {
      advance();
      return to_identifier(t.text, false);
    }
    if (t.type == TokenType::QuotedId || (allow_string && t.type == TokenType::String)) {
      advance();
      return to_identifier(t.text, true);
    }
    return nullptr;
  }

  NodePtr table_alias_after(bool cte) {
    NodePtr id = identifier_token(false);
    if (!id) return nullptr;
    NodePtr a = Node::make(Kind::TableAlias);
    a->put(Key::this_, id);
    if (check_op("(") && (cte || true)) {
      // A column list: (a, b). Only identifiers are allowed.
      std::size_t k = 1;
      bool is_list = peek(k).type == TokenType::Word || peek(k).type == TokenType::QuotedId;
      if (is_list) {
        advance();
        NodeList cols;
        do {
          NodePtr c = identifier_token(false);
          if (!c) error("Expected a column name" + found());
          cols.push_back(c);
        } while (match_op(","));
        expect_op(")");
        a->put(Key::columns, cols);
      }
    }
    return a;
  }

  void modifiers(Node& q, bool set_op) {
    if (!set_op) {
      while (true) {
        NodePtr j = join_clause();
        if (!j) break;
        q.push(Key::joins, j);
      }
      if (match_word("WHERE"_kw)) q.put(Key::where, clause(Kind::Where, expression()));
      if (match_words({"GROUP"_kw, "BY"_kw})) {
        NodePtr g = Node::make(Kind::Group);
        if (match_word("ALL"_kw)) {
          g->put(Key::all, true);
        } else {
          NodeList items;
          do {
            items.push_back(expression());
          } while (match_op(","));
          g->put(Key::expressions, items);
        }
        q.put(Key::group, g);
      }
      if (match_word("HAVING"_kw)) q.put(Key::having, clause(Kind::Having, expression()));
      if (match_word("WINDOW"_kw)) {
        do {
          NodePtr name = identifier_token(false);
          if (!name) error("Expected a window name" + found());
          expect_word("AS"_kw);
          NodePtr w = window_spec(nullptr);
          w->put(Key::alias, name->name());
          q.push(Key::windows, w);
        } while (match_op(","));
      }
      if (match_word("QUALIFY"_kw)) q.put(Key::qualify, clause(Kind::Qualify, expression()));
    }
    if (match_words({"ORDER"_kw, "BY"_kw})) {
      NodePtr o = Node::make(Kind::Order);
      o->put(Key::expressions, ordered_list());
      q.put(Key::order, o);
    }
    if (match_word("LIMIT"_kw)) {
      NodePtr l = Node::make(Kind::Limit);
      l->put(Key::expression, expression());
      q.put(Key::limit, l);
      if (match_word("OFFSET"_kw)) {
        NodePtr o = Node::make(Kind::Offset);
        o->put(Key::expression, expression());
        q.put(Key::offset, o);
      }
    } else if (match_word("OFFSET"_kw)) {
      NodePtr o = Node::make(Kind::Offset);
      o->put(Key::expression, expression());
      q.put(Key::offset, o);
      if (match_word("LIMIT"_kw)) {
        NodePtr l = Node::make(Kind::Limit);
        l->put(Key::expression, expression());
        q.put(Key::limit, l);
      }
    }
  }

  NodePtr clause(Kind kind, NodePtr cond) {
    NodePtr c = Node::make(kind);
    c->put(Key::this_, cond);
    return c;
  }

  NodeList ordered_list() {
    NodeList items;
    do {
      NodePtr e = expression();
      NodePtr o = Node::make(Kind::Ordered);
      o->put(Key::this_, e);
      if (match_word("DESC"_kw))
        o->put(Key::desc, true);
      else if (match_word("ASC"_kw))
        o->put(Key::desc, false);
      if (match_words({"NULLS"_kw, "FIRST"_kw}))
        o->put(Key::nulls_first, true);
      else if (match_words({"NULLS"_kw, "LAST"_kw}))
        o->put(Key::nulls_first, false);
      items.push_back(o);
    } while (match_op(","));
    return items;
  }

  NodePtr from_clause_body() {
    NodePtr from = Node::make(Kind::From);
    from->put(Key::this_, source());
    return from;
  }

  NodePtr source() {
    DepthGuard guard(*this);
    NodePtr src;
    if (match_word("LATERAL"_kw)) {
      NodePtr l = Node::make(Kind::Lateral);
      l->put(Key::this_, source_factor());
      return l;
    }
    src = source_factor();
    return src;
  }

  NodePtr source_factor() {
    DepthGuard guard(*this);
    NodePtr base;
    if (check_op("(")) {
      if (starts_query(1)) {
        advance();
        NodePtr q = query();
        expect_op(")");
        base = subquery(q);
      } else {
        advance();
        NodePtr inner = source();
        while (NodePtr j = join_clause()) inner->append(Key::joins, j);
        expect_op(")");
        base = inner;
      }
    } else if (check_word("UNNEST"_kw)) {
      advance();
      expect_op("(");
      NodeList args;
      do {
        args.push_back(expression());
      } while (match_op(","));
      expect_op(")");
      base = Node::make(Kind::Unnest);
      base->put(Key::expressions, args);
      if (match_words({"WITH"_kw, "ORDINALITY"_kw})) base->put(Key::offset, true_());
    } else if (check_word("VALUES"_kw)) {
      base = values_clause();
    } else {
      base = table_name();
    }
    NodePtr aliased = maybe_alias(base, true);
    if (aliased->is(Kind::Unnest) && match_words({"WITH"_kw, "OFFSET"_kw})) {
      NodePtr off = to_identifier("offset", false);
      if (match_word("AS"_kw)) {
        off = identifier_token(false);
        if (!off) error("Expected an offset name" + found());
      } else if (peek().type == TokenType::Word && !is_clause_word(peek().keyword)) {
        off = identifier_token(false);
      }
      aliased->put(Key::offset, off);
    }
    return aliased;
  }

  NodePtr table_name() {
    NodeList parts;
    do {
      NodePtr id = identifier_token(false);
      if (!id) error("Expected a table name" + found());
      parts.push_back(id);
    } while (match_op("."));
    if (check_op("(")) {  // a table function
      advance();
      NodeList args = call_arguments();
      std::string name;
      for (auto& p : parts) {
        if (!name.empty()) name += '.';
        name += p->name();
      }
      return func(name, args);
    }
    NodePtr t = Node::make(Kind::Table);
    t->put(Key::this_, parts.back());
    if (parts.size() >= 2) t->put(Key::db, parts[parts.size() - 2]);
    if (parts.size() >= 3) t->put(Key::catalog, parts[parts.size() - 3]);
    return t;
  }

  NodePtr join_clause() {
    if (match_op(",")) {
      NodePtr j = Node::make(Kind::Join);
      j->put(Key::this_, source_factor());
      return j;
    }
    std::size_t save = pos_;
    std::string method, side, kind;
    if (match_word("NATURAL"_kw)) method = "NATURAL";
    if (match_word("ASOF"_kw)) method = "ASOF";
    if (match_word("POSITIONAL"_kw)) method = "POSITIONAL";
    if (match_word("LEFT"_kw))
      side = "LEFT";
    else if (match_word("RIGHT"_kw))
      side = "RIGHT";
    else if (match_word("FULL"_kw))
      side = "FULL";
    if (match_word("OUTER"_kw))
      kind = "OUTER";
    else if (match_word("INNER"_kw))
      kind = "INNER";
    else if (match_word("CROSS"_kw))
      kind = "CROSS";
    else if (match_word("SEMI"_kw))
      kind = "SEMI";
    else if (match_word("ANTI"_kw))
      kind = "ANTI";
    if (!match_word("JOIN"_kw)) {
      pos_ = save;
      return nullptr;
    }
    NodePtr j = Node::make(Kind::Join);
    if (!method.empty()) j->put(Key::method, method);
    if (!side.empty()) j->put(Key::side, side);
    if (!kind.empty()) j->put(Key::kind, kind);
    j->put(Key::this_, source());
    if (match_word("ON"_kw)) {
      j->put(Key::on, expression());
    } else if (match_word("USING"_kw)) {
      expect_op("(");
      NodeList cols;
      do {
        NodePtr c = identifier_token(false);
        if (!c) error("Expected a column name" + found());
        cols.push_back(c);
      } while (match_op(","));
      expect_op(")");
      j->put(Key::using_, cols);
    }
    return j;
  }

  // ---- Expressions ----
  NodePtr expression() {
    DepthGuard guard(*this);
    return parse_or();
  }

  NodePtr parse_or() {
    ChainGuard chain(*this);
    NodePtr left = parse_and();
    while (match_word("OR"_kw)) {
      chain.step();
      left = binary(Kind::Or, left, parse_and());
    }
    return left;
  }

  NodePtr parse_and() {
    ChainGuard chain(*this);
    NodePtr left = parse_not();
    while (match_word("AND"_kw)) {
      chain.step();
      left = binary(Kind::And, left, parse_not());
    }
    return left;
  }

  NodePtr parse_not() {
    if (check_word("NOT"_kw) && !check_word("EXISTS"_kw, 1)) {
      advance();
      DepthGuard guard(*this);
      return unary(Kind::Not, parse_not());
    }
    return parse_comparison();
  }

  NodePtr parse_comparison() {
    ChainGuard chain(*this);
    NodePtr left = parse_bitor();
    while (true) {
      chain.step();
      const Token& t = peek();
      if (t.type == TokenType::Op) {
        Kind k;
        if (t.text == "=" || t.text == "==")
          k = Kind::EQ;
        else if (t.text == "<>" || t.text == "!=")
          k = Kind::NEQ;
        else if (t.text == "<")
          k = Kind::LT;
        else if (t.text == "<=")
          k = Kind::LTE;
        else if (t.text == ">")
          k = Kind::GT;
        else if (t.text == ">=")
          k = Kind::GTE;
        else if (t.text == "<=>")
          k = Kind::NullSafeEQ;
        else if (t.text == "~" && postgres_)
          k = Kind::RegexpLike;
        else if (t.text == "@>" && postgres_)
          k = Kind::ArrayContains;
        else
          break;
        advance();
        NodePtr right = parse_bitor();
        if (k == Kind::ArrayContains) {
          // a @> ARRAY[x]
          NodePtr n = Node::make(Kind::ArrayContains);
          n->put(Key::this_, left);
          n->set(Key::expression, right->is(Kind::Array) && right->expressions().size() == 1
                                      ? right->expressions()[0]
                                      : right);
          left = n;
        } else {
          left = binary(k, left, right);
        }
        continue;
      }
      if (t.type != TokenType::Word) break;
      std::uint16_t w = t.keyword;
      if (w == "IS"_kw) {
        advance();
        bool negated = match_word("NOT"_kw);
        NodePtr right;
        if (match_words({"DISTINCT"_kw, "FROM"_kw})) {
          left = binary(negated ? Kind::NullSafeEQ : Kind::NullSafeNEQ, left, parse_bitor());
          continue;
        }
        if (match_word("NULL"_kw))
          right = null();
        else if (match_word("TRUE"_kw))
          right = true_();
        else if (match_word("FALSE"_kw))
          right = false_();
        else
          error("Expected NULL, TRUE, FALSE or DISTINCT FROM after IS" + found());
        NodePtr is = binary(Kind::Is, left, right);
        left = negated ? unary(Kind::Not, is) : is;
        continue;
      }
      bool negated = false;
      if (w == "NOT"_kw && (check_word("IN"_kw, 1) || check_word("LIKE"_kw, 1) ||
                            check_word("ILIKE"_kw, 1) || check_word("BETWEEN"_kw, 1))) {
        advance();
        negated = true;
        w = keyword();
      }
      NodePtr result;
      if (w == "IN"_kw) {
        advance();
        result = in_predicate(left);
      } else if (w == "BETWEEN"_kw) {
        advance();
        NodePtr low = parse_bitor();
        expect_word("AND"_kw);
        NodePtr high = parse_bitor();
        result = Node::make(Kind::Between);
        result->put(Key::this_, left);
        result->put(Key::low, low);
        result->put(Key::high, high);
      } else if (w == "LIKE"_kw || w == "ILIKE"_kw) {
        advance();
        NodePtr pattern = parse_bitor();
        result = binary(w == "LIKE"_kw ? Kind::Like : Kind::ILike, left, pattern);
        if (match_word("ESCAPE"_kw)) result = binary(Kind::Escape, result, parse_bitor());
      } else {
        if (negated) error("Expected IN, LIKE, ILIKE or BETWEEN after NOT");
        break;
      }
      left = negated ? unary(Kind::Not, result) : result;
    }
    return left;
  }

  NodePtr in_predicate(NodePtr left) {
    NodePtr in = Node::make(Kind::In);
    in->put(Key::this_, left);
    if (check_word("UNNEST"_kw)) {
      advance();
      expect_op("(");
      NodePtr u = Node::make(Kind::Unnest);
      u->put(Key::expressions, NodeList{expression()});
      expect_op(")");
      in->put(Key::unnest, u);
      return in;
    }
    expect_op("(");
    if (starts_query(0)) {
      NodePtr q = query();
      expect_op(")");
      in->put(Key::query, subquery(q));
      return in;
    }
    NodeList items;
    if (!check_op(")")) {
      do {
        items.push_back(expression());
      } while (match_op(","));
    }
    expect_op(")");
    in->put(Key::expressions, items);
    return in;
  }

  NodePtr parse_bitor() {
    ChainGuard chain(*this);
    NodePtr left = parse_bitxor();
    while (check_op("|")) {
      chain.step();
      advance();
      left = binary(Kind::BitwiseOr, left, parse_bitxor());
    }
    return left;
  }

  NodePtr parse_bitxor() {
    ChainGuard chain(*this);
    NodePtr left = parse_bitand();
    while (true) {
      chain.step();
      if (check_op("^") && !postgres_) {
        advance();
        left = binary(Kind::BitwiseXor, left, parse_bitand());
      } else if (check_op("#") && postgres_) {
        advance();
        left = binary(Kind::BitwiseXor, left, parse_bitand());
      } else {
        break;
      }
    }
    return left;
  }

  NodePtr parse_bitand() {
    ChainGuard chain(*this);
    NodePtr left = parse_shift();
    while (check_op("&")) {
      chain.step();
      advance();
      left = binary(Kind::BitwiseAnd, left, parse_shift());
    }
    return left;
  }

  NodePtr parse_shift() {
    ChainGuard chain(*this);
    NodePtr left = parse_additive();
    while (true) {
      chain.step();
      if (match_op("<<"))
        left = binary(Kind::BitwiseLeftShift, left, parse_additive());
      else if (match_op(">>"))
        left = binary(Kind::BitwiseRightShift, left, parse_additive());
      else
        break;
    }
    return left;
  }

  NodePtr parse_additive() {
    ChainGuard chain(*this);
    NodePtr left = parse_multiplicative();
    while (true) {
      chain.step();
      if (match_op("+"))
        left = binary(Kind::Add, left, parse_multiplicative());
      else if (match_op("-"))
        left = binary(Kind::Sub, left, parse_multiplicative());
      else if (match_op("||"))
        left = binary(Kind::DPipe, left, parse_multiplicative());
      else
        break;
    }
    return left;
  }

  NodePtr parse_multiplicative() {
    ChainGuard chain(*this);
    NodePtr left = parse_unary();
    while (true) {
      chain.step();
      if (match_op("*"))
        left = binary(Kind::Mul, left, parse_unary());
      else if (match_op("/"))
        left = binary(Kind::Div, left, parse_unary());
      else if (match_op("%"))
        left = binary(Kind::Mod, left, parse_unary());
      else if (match_op("//"))
        left = binary(Kind::IntDiv, left, parse_unary());
      else if (check_op("^") && postgres_) {
        advance();
        left = binary(Kind::Pow, left, parse_unary());
      } else
        break;
    }
    return left;
  }

  NodePtr parse_unary() {
    DepthGuard guard(*this);
    if (match_op("-")) {
      NodePtr operand = parse_unary();
      return unary(Kind::Neg, operand);
    }
    if (match_op("+")) return parse_unary();
    if (match_op("~")) return unary(Kind::BitwiseNot, parse_unary());
    return parse_postfix(parse_primary());
  }

  NodePtr parse_postfix(NodePtr e) {
    ChainGuard chain(*this);
    while (true) {
      chain.step();
      if (match_op("::")) {
        e = cast(e, data_type(true));
      } else if (check_op("[")) {
        advance();
        e = bracket_access(e);
      } else if (check_op(".")) {
        advance();
        NodePtr field;
        if (match_op("*")) {
          field = star();
        } else {
          field = identifier_token(false);
          if (!field) error("Expected a field name after '.'" + found());
        }
        e = dot_access(e, field);
      } else if (dialect_.settings.json_arrows && match_op("->")) {
        e = binary(Kind::JSONExtract, e, parse_primary());
      } else if (dialect_.settings.json_arrows && match_op("->>")) {
        e = binary(Kind::JSONExtractScalar, e, parse_primary());
      } else if (check_word("AT"_kw) && check_word("TIME"_kw, 1) && check_word("ZONE"_kw, 2)) {
        advance();
        advance();
        advance();
        NodePtr z = Node::make(Kind::AtTimeZone);
        z->put(Key::this_, e);
        z->put(Key::zone, parse_primary());
        e = z;
      } else if (check_word("COLLATE"_kw)) {
        error("COLLATE is not supported");
      } else {
        return e;
      }
    }
  }

  NodePtr dot_access(NodePtr e, NodePtr field) {
    // A column reference grows into table.column, db.table.column, catalog.db.table.column.
    if (e->is(Kind::Column) && !e->get(Key::catalog) && !field->is(Kind::Star)) {
      NodePtr col = Node::make(Kind::Column);
      col->put(Key::this_, field);
      col->put(Key::table, e->this_());
      col->put(Key::db, e->get(Key::table));
      col->put(Key::catalog, e->get(Key::db));
      if (!e->get(Key::db)) return col;
    }
    if (e->is(Kind::Column) && field->is(Kind::Star) && !e->get(Key::db)) {
      NodePtr col = Node::make(Kind::Column);
      col->put(Key::this_, field);
      col->put(Key::table, e->this_());
      col->put(Key::db, e->get(Key::table));
      return col;
    }
    return dot(e, field);
  }

  NodePtr bracket_access(NodePtr e) {
    NodeList idx;
    // x[a], x[a:b], x[:b], x[a:]
    NodePtr start, end;
    bool slice = false;
    if (!check_op(":")) start = expression();
    if (match_op(":")) {
      slice = true;
      if (!check_op("]")) end = expression();
    }
    expect_op("]");
    NodePtr b = Node::make(Kind::Bracket);
    b->put(Key::this_, e);
    if (slice) {
      NodePtr s = Node::make(Kind::Slice);
      s->put(Key::this_, start);
      s->put(Key::expression, end);
      b->put(Key::expressions, NodeList{s});
    } else {
      b->put(Key::expressions, NodeList{start});
    }
    if (dialect_.settings.index_offset != 0)
      b->put(Key::offset, ArgValue(static_cast<std::int64_t>(dialect_.settings.index_offset)));
    return b;
  }

  NodePtr parse_primary() {
    DepthGuard guard(*this);
    const Token& t = peek();
    switch (t.type) {
      case TokenType::Number: {
        advance();
        return number_literal(std::string_view(t.text));
      }
      case TokenType::String: {
        advance();
        if (t.prefixed && t.prefix == 'X') {
          NodePtr h = Node::make(Kind::HexString);
          h->put(Key::this_, t.text);
          return h;
        }
        return string_literal(t.text);
      }
      case TokenType::Placeholder: {
        advance();
        return placeholder(t.text);
      }
      case TokenType::QuotedId: {
        advance();
        NodePtr id = to_identifier(t.text, true);
        if (check_op("(")) {
          advance();
          return finish_call(t.text, call_arguments(), false);
        }
        return column(id);
      }
      case TokenType::Op:
        return primary_op();
      case TokenType::Word:
        return primary_word();
      case TokenType::End:
        error("Expected an expression but the text ended");
    }
    error("Expected an expression" + found());
  }

  NodePtr primary_op() {
    const Token& t = peek();
    if (t.text == "*") {
      advance();
      return star_modifiers(star());
    }
    if (t.text == "(") {
      if (starts_query(1)) {
        advance();
        NodePtr q = query();
        expect_op(")");
        return subquery(q);
      }
      if (lambda_ahead()) return lambda_expr();
      advance();
      NodeList items;
      do {
        items.push_back(expression());
      } while (match_op(","));
      expect_op(")");
      if (items.size() == 1) return paren(items[0]);
      return tuple(items);
    }
    if (t.text == "[" && dialect_.settings.bracket_arrays) {
      advance();
      if (match_op("]")) return array({});
      NodePtr first = expression();
      if (match_word("FOR"_kw)) {  // [expr FOR x IN arr IF cond]
        NodePtr var_id = identifier_token(false);
        if (!var_id) error("Expected a variable name" + found());
        expect_word("IN"_kw);
        NodePtr iter = expression();
        NodePtr cond;
        if (match_word("IF"_kw)) cond = expression();
        expect_op("]");
        NodePtr c = Node::make(Kind::Comprehension);
        c->put(Key::this_, first);
        c->put(Key::expression, var_id);
        c->put(Key::iterator, iter);
        c->put(Key::condition, cond);
        return c;
      }
      NodeList items{first};
      while (match_op(",")) {
        if (check_op("]")) break;
        items.push_back(expression());
      }
      expect_op("]");
      return array(items);
    }
    if (t.text == "{" && dialect_.settings.brace_structs) {
      advance();
      NodeList fields;
      if (!check_op("}")) {
        do {
          NodePtr key;
          const Token& k = peek();
          if (k.type == TokenType::String || k.type == TokenType::Word ||
              k.type == TokenType::QuotedId) {
            advance();
            key = to_identifier(k.text, k.type != TokenType::Word);
          } else {
            error("Expected a struct key" + found());
          }
          expect_op(":");
          fields.push_back(binary(Kind::PropertyEQ, key, expression()));
        } while (match_op(","));
      }
      expect_op("}");
      NodePtr s = Node::make(Kind::Struct);
      s->put(Key::expressions, fields);
      return s;
    }
    error("Unexpected '" + t.text + "'");
  }

  NodePtr star_modifiers(NodePtr s) {
    if (match_word("EXCLUDE"_kw) || match_word("EXCEPT"_kw)) {
      NodeList cols;
      bool parens = match_op("(");
      do {
        NodePtr c = identifier_token(false);
        if (!c) error("Expected a column name" + found());
        cols.push_back(column(c));
      } while (parens && match_op(","));
      if (parens) expect_op(")");
      s->put(Key::except, cols);
    }
    if (match_word("REPLACE"_kw)) {
      expect_op("(");
      NodeList items;
      do {
        items.push_back(select_item());
      } while (match_op(","));
      expect_op(")");
      s->put(Key::replace, items);
    }
    return s;
  }

  bool lambda_ahead() const {
    // (a, b) ->
    if (!check_op("(")) return false;
    std::size_t k = 1;
    while (true) {
      if (peek(k).type != TokenType::Word) return false;
      ++k;
      if (check_op(")", k)) return check_op("->", k + 1);
      if (!check_op(",", k)) return false;
      ++k;
    }
  }

  NodePtr lambda_expr() {
    NodeList params;
    if (match_op("(")) {
      do {
        params.push_back(identifier_token(false));
      } while (match_op(","));
      expect_op(")");
    } else {
      params.push_back(identifier_token(false));
    }
    expect_op("->");
    if (!dialect_.settings.lambdas) error("This dialect has no lambda expressions");
    NodePtr body = expression();
    NodePtr l = Node::make(Kind::Lambda);
    l->put(Key::this_, body);
    l->put(Key::expressions, params);
    return l;
  }

  NodePtr primary_word() {
    const Token& t = peek();
    std::uint16_t w = t.keyword;
    if (w == "NULL"_kw) {
      advance();
      return null();
    }
    if (w == "TRUE"_kw || w == "FALSE"_kw) {
      advance();
      return boolean(w == "TRUE"_kw);
    }
    if (w == "CASE"_kw) return case_expr();
    if ((w == "CAST"_kw || w == "TRY_CAST"_kw || w == "SAFE_CAST"_kw) && check_op("(", 1)) {
      advance();
      advance();
      NodePtr value = expression();
      expect_word("AS"_kw);
      NodePtr type = data_type(true);
      NodePtr format;
      if (match_word("FORMAT"_kw)) format = expression();
      expect_op(")");
      NodePtr c = Node::make(w == "CAST"_kw ? Kind::Cast : Kind::TryCast);
      c->put(Key::this_, value);
      c->put(Key::to, type);
      c->put(Key::format, format);
      return c;
    }
    if (w == "EXTRACT"_kw && check_op("(", 1)) {
      advance();
      advance();
      const Token& unit = advance();
      if (unit.type != TokenType::Word && unit.type != TokenType::String)
        error("Expected a date part");
      expect_word("FROM"_kw);
      NodePtr value = expression();
      expect_op(")");
      NodePtr e = Node::make(Kind::Extract);
      e->put(Key::this_, var(upper(unit.text)));
      e->put(Key::expression, value);
      return e;
    }
    if (w == "INTERVAL"_kw &&
        (peek(1).type != TokenType::Op || check_op("(", 1) || check_op("-", 1)))
      return interval_expr();
    if (w == "EXISTS"_kw || (w == "NOT"_kw && check_word("EXISTS"_kw, 1))) {
      bool negated = w == "NOT"_kw;
      advance();
      if (negated) advance();
      expect_op("(");
      NodePtr q = query();
      expect_op(")");
      NodePtr e = Node::make(Kind::Exists);
      e->put(Key::this_, subquery(q));
      return negated ? unary(Kind::Not, e) : e;
    }
    if ((w == "ANY"_kw || w == "ALL"_kw || w == "SOME"_kw) && check_op("(", 1)) {
      advance();
      advance();
      NodePtr inner = starts_query(0) ? subquery(query()) : expression();
      expect_op(")");
      NodePtr e = Node::make(w == "ALL"_kw ? Kind::All : Kind::Any);
      e->put(Key::this_, inner->is(Kind::Subquery) ? inner : paren(inner));
      return e;
    }
    if (w == "ARRAY"_kw) {
      if (check_op("[", 1)) {
        advance();
        advance();
        NodeList items;
        if (!check_op("]")) {
          do {
            items.push_back(expression());
          } while (match_op(","));
        }
        expect_op("]");
        return array(items);
      }
      if (check_op("(", 1) && starts_query(2)) {
        advance();
        advance();
        NodePtr q = query();
        expect_op(")");
        return func("ARRAY", {subquery(q)});
      }
      if (check_op("<", 1)) {  // ARRAY<T>[...]
        advance();
        NodePtr type;
        {
          // re-read as a type
          --pos_;
          type = data_type(true);
        }
        expect_op("[");
        NodeList items;
        if (!check_op("]")) {
          do {
            items.push_back(expression());
          } while (match_op(","));
        }
        expect_op("]");
        return cast(array(items), type);
      }
    }
    if (w == "STRUCT"_kw && (check_op("(", 1) || check_op("<", 1))) return struct_expr();
    if (w == "MAP"_kw && check_op("{", 1)) {
      advance();
      advance();
      NodeList keys, vals;
      if (!check_op("}")) {
        do {
          keys.push_back(expression());
          expect_op(":");
          vals.push_back(expression());
        } while (match_op(","));
      }
      expect_op("}");
      NodePtr m = Node::make(Kind::Map);
      m->put(Key::keys, array(keys));
      m->put(Key::values, array(vals));
      return m;
    }
    // Typed literals: DATE '2020-01-01', TIMESTAMP '...', JSON '...'.
    if (peek(1).type == TokenType::String &&
        (w == "DATE"_kw || w == "TIME"_kw || w == "TIMESTAMP"_kw || w == "TIMESTAMPTZ"_kw ||
         w == "DATETIME"_kw || w == "JSON"_kw)) {
      advance();
      std::string text = advance().text;
      if (w == "JSON"_kw) {
        NodePtr j = Node::make(Kind::JSON);
        j->put(Key::this_, string_literal(text));
        return j;
      }
      return cast(string_literal(text), DataType::build(keyword_text(w), dialect_.name()));
    }
    if (w == "CURRENT_TIMESTAMP"_kw || w == "CURRENT_DATE"_kw) {
      advance();
      if (check_op("(") && check_op(")", 1)) {
        advance();
        advance();
      }
      return Node::make(w == "CURRENT_TIMESTAMP"_kw ? Kind::CurrentTimestamp : Kind::CurrentDate);
    }
    // A lambda with one parameter: x -> body.
    if (check_op("->", 1) && dialect_.settings.lambdas && !in_json_context()) return lambda_expr();
    // A call or a column reference.
    advance();
    if (check_op("(")) {
      advance();
      return finish_call(t.text, call_arguments(), true);
    }
    return column(to_identifier(t.text, false));
  }

  bool in_json_context() const { return false; }

  NodePtr case_expr() {
    expect_word("CASE"_kw);
    NodePtr c = Node::make(Kind::Case);
    if (!check_word("WHEN"_kw)) c->put(Key::this_, expression());
    while (match_word("WHEN"_kw)) {
      NodePtr cond = expression();
      expect_word("THEN"_kw);
      NodePtr result = expression();
      NodePtr branch = Node::make(Kind::If);
      branch->put(Key::this_, cond);
      branch->put(Key::true_, result);
      c->push(Key::ifs, branch);
    }
    if (c->list(Key::ifs).empty()) error("Expected WHEN" + found());
    if (match_word("ELSE"_kw)) c->put(Key::default_, expression());
    expect_word("END"_kw);
    return c;
  }

  NodePtr interval_expr() {
    expect_word("INTERVAL"_kw);
    NodePtr value;
    if (peek().type == TokenType::String) {
      std::string text = advance().text;
      // INTERVAL '1 day' carries its unit inside the string.
      std::size_t space = text.find(' ');
      if (space != std::string::npos && peek().type != TokenType::Word) {
        std::string qty = text.substr(0, space);
        std::string unit = text.substr(space + 1);
        while (!unit.empty() && unit.back() == ' ') unit.pop_back();
        if (!unit.empty() && unit.find(' ') == std::string::npos)
          return interval(string_literal(qty), upper(unit));
        return interval(string_literal(text), "");
      }
      value = string_literal(text);
    } else if (peek().type == TokenType::Number) {
      value = number_literal(std::string_view(advance().text));
    } else if (match_op("-")) {
      if (peek().type != TokenType::Number) error("Expected a number" + found());
      value = unary(Kind::Neg, number_literal(std::string_view(advance().text)));
    } else if (check_op("(")) {
      advance();
      value = paren(expression());
      expect_op(")");
    } else {
      value = parse_primary();
    }
    std::string unit;
    if (peek().type == TokenType::Word) {
      static const std::set<std::string, std::less<>> units = {
          "YEAR",    "YEARS",    "MONTH",       "MONTHS",       "WEEK",        "WEEKS",
          "DAY",     "DAYS",     "HOUR",        "HOURS",        "MINUTE",      "MINUTES",
          "SECOND",  "SECONDS",  "MILLISECOND", "MILLISECONDS", "MICROSECOND", "MICROSECONDS",
          "QUARTER", "QUARTERS", "DECADE",      "CENTURY",      "MILLENNIUM"};
      std::string u = upper(peek().text);
      if (units.count(u)) {
        advance();
        unit = u;
        if (match_word("TO"_kw)) {
          const Token& to = advance();
          unit += " TO " + upper(to.text);
        }
      }
    }
    NodePtr n = Node::make(Kind::Interval);
    n->put(Key::this_, value);
    if (!unit.empty()) n->put(Key::unit, var(unit));
    return n;
  }

  NodePtr struct_expr() {
    NodePtr type;
    if (check_op("<", 1))
      type = data_type(true);
    else
      advance();
    expect_op("(");
    NodeList fields;
    if (!check_op(")")) {
      do {
        NodePtr value = expression();
        if (match_word("AS"_kw)) {
          NodePtr name = identifier_token(false);
          if (!name) error("Expected a field name" + found());
          fields.push_back(binary(Kind::PropertyEQ, name, value));
        } else if (value->is(Kind::PropertyEQ)) {
          fields.push_back(value);
        } else {
          fields.push_back(value);
        }
      } while (match_op(","));
    }
    expect_op(")");
    NodePtr s = Node::make(Kind::Struct);
    s->put(Key::expressions, fields);
    return type ? cast(s, type) : s;
  }

  NodeList call_arguments() {
    NodeList args;
    if (match_op(")")) return args;
    bool distinct = false;
    if (match_word("DISTINCT"_kw))
      distinct = true;
    else
      match_word("ALL"_kw);
    do {
      NodePtr a;
      if (check_op("*") && (check_op(")", 1) || check_op(",", 1))) {
        advance();
        a = star();
      } else if ((peek().type == TokenType::Word || peek().type == TokenType::QuotedId) &&
                 (check_op(":=", 1) || check_op("=>", 1))) {
        NodePtr name = identifier_token(false);
        bool walrus = check_op(":=");
        advance();
        a = binary(walrus ? Kind::PropertyEQ : Kind::Kwarg, name, expression());
      } else {
        a = expression();
        if (match_word("AS"_kw)) {
          NodePtr name = identifier_token(false);
          if (!name) error("Expected a name" + found());
          a = alias_(a, name);
        }
      }
      args.push_back(a);
    } while (match_op(","));
    NodePtr order;
    if (match_words({"ORDER"_kw, "BY"_kw})) {
      order = Node::make(Kind::Order);
      order->put(Key::expressions, ordered_list());
    }
    std::string nulls;
    if (match_words({"IGNORE"_kw, "NULLS"_kw}))
      nulls = "IGNORE";
    else if (match_words({"RESPECT"_kw, "NULLS"_kw}))
      nulls = "RESPECT";
    if (match_word("LIMIT"_kw))
      expression();  // BigQuery's ARRAY_AGG(... LIMIT n) is accepted and dropped
    expect_op(")");
    if (distinct) {
      NodePtr d = Node::make(Kind::Distinct);
      d->put(Key::expressions, args);
      args = {d};
    }
    if (order && !args.empty()) {
      order->put(Key::this_, args[0]);
      args[0] = order;
    }
    pending_nulls_ = nulls;
    return args;
  }

  NodePtr finish_call(const std::string& name, NodeList args, bool known_names) {
    std::string nulls = pending_nulls_;
    pending_nulls_.clear();
    std::string up = upper(name);
    NodePtr call;
    if (known_names) {
      if (const auto* reader = dialect_.function_reader(up)) call = (*reader)(args);
    }
    if (!call) {
      if (up == "IF" && args.size() >= 2 && args.size() <= 3) {
        call = if_(args[0], args[1], args.size() == 3 ? args[2] : nullptr);
      } else if (up == "ROW") {
        NodePtr s = Node::make(Kind::Struct);
        s->put(Key::expressions, args);
        call = s;
      } else if (known_names) {
        call = func(name, args);
      } else {
        call = anonymous(name, args);
      }
    }
    if (!nulls.empty())
      call = unary(nulls == "IGNORE" ? Kind::IgnoreNulls : Kind::RespectNulls, call);
    if (match_word("FILTER"_kw)) {
      expect_op("(");
      expect_word("WHERE"_kw);
      NodePtr cond = expression();
      expect_op(")");
      call = binary(Kind::Filter, call, clause(Kind::Where, cond));
    }
    if (match_words({"IGNORE"_kw, "NULLS"_kw}))
      call = unary(Kind::IgnoreNulls, call);
    else if (match_words({"RESPECT"_kw, "NULLS"_kw}))
      call = unary(Kind::RespectNulls, call);
    if (match_word("OVER"_kw)) {
      if (check_op("(")) return window_spec(call);
      NodePtr name = identifier_token(false);
      if (!name) error("Expected a window" + found());
      NodePtr w = Node::make(Kind::Window);
      w->put(Key::this_, call);
      w->put(Key::alias, name->name());
      return w;
    }
    return call;
  }

  NodePtr window_spec(NodePtr fn) {
    expect_op("(");
    NodePtr w = Node::make(Kind::Window);
    w->put(Key::this_, fn);
    if (match_words({"PARTITION"_kw, "BY"_kw})) {
      NodeList parts;
      do {
        parts.push_back(expression());
      } while (match_op(","));
      w->put(Key::partition_by, parts);
    }
    if (match_words({"ORDER"_kw, "BY"_kw})) {
      NodePtr o = Node::make(Kind::Order);
      o->put(Key::expressions, ordered_list());
      w->put(Key::order, o);
    }
    if (check_word("ROWS"_kw) || check_word("RANGE"_kw) || check_word("GROUPS"_kw)) {
      NodePtr spec = Node::make(Kind::WindowSpec);
      spec->put(Key::kind, upper(advance().text));
      if (match_word("BETWEEN"_kw)) {
        frame_bound(*spec, Key::start, Key::start_side);
        expect_word("AND"_kw);
        frame_bound(*spec, Key::end, Key::end_side);
      } else {
        frame_bound(*spec, Key::start, Key::start_side);
      }
      w->put(Key::spec, spec);
    }
    expect_op(")");
    return w;
  }

  void frame_bound(Node& spec, Key value_key, Key side_key) {
    if (match_word("UNBOUNDED"_kw)) {
      spec.set(value_key, "UNBOUNDED");
    } else if (match_words({"CURRENT"_kw, "ROW"_kw})) {
      spec.set(value_key, "CURRENT ROW");
      return;
    } else {
      spec.set(value_key, parse_additive());
    }
    if (match_word("PRECEDING"_kw))
      spec.set(side_key, "PRECEDING");
    else if (match_word("FOLLOWING"_kw))
      spec.set(side_key, "FOLLOWING");
    else
      error("Expected PRECEDING or FOLLOWING" + found());
  }

  // ---- Types ----
  NodePtr data_type(bool allow_user_defined) {
    DepthGuard guard(*this);
    const Token& t = peek();
    if (t.type != TokenType::Word && t.type != TokenType::QuotedId)
      error("Expected a data type" + found());
    std::string w = upper(t.text);
    advance();
    NodePtr result;
    if (w == "ARRAY" || w == "LIST") {
      if (match_op("<")) {
        NodePtr elem = data_type(allow_user_defined);
        close_angle();
        result = DataType::array_of(elem);
      } else if (check_op("(")) {
        advance();
        NodePtr elem = data_type(allow_user_defined);
        expect_op(")");
        result = DataType::array_of(elem);
      } else {
        result = DataType::make(Type::ARRAY, {}, false);
      }
    } else if (w == "STRUCT" || w == "ROW" || w == "RECORD") {
      bool angle = match_op("<");
      if (!angle) expect_op("(");
      NodeList fields;
      if (!(angle ? check_op(">") : check_op(")"))) {
        do {
          const Token& name = peek();
          NodePtr id;
          // A field is "name type"; Trino and BigQuery also allow an unnamed "type".
          bool named = (name.type == TokenType::Word || name.type == TokenType::QuotedId) &&
                       (peek(1).type == TokenType::Word || peek(1).type == TokenType::QuotedId);
          if (named) {
            advance();
            id = to_identifier(name.text, name.type == TokenType::QuotedId);
            match_op(":");
          }
          NodePtr ft = data_type(allow_user_defined);
          if (id) {
            NodePtr def = Node::make(Kind::ColumnDef);
            def->put(Key::this_, id);
            def->put(Key::kind, ft);
            fields.push_back(def);
          } else {
            fields.push_back(ft);
          }
        } while (match_op(","));
      }
      if (angle)
        close_angle();
      else
        expect_op(")");
      result = DataType::make(Type::STRUCT, fields, true);
    } else if (w == "MAP") {
      bool angle = match_op("<");
      if (!angle) expect_op("(");
      NodePtr k = data_type(allow_user_defined);
      expect_op(",");
      NodePtr v = data_type(allow_user_defined);
      if (angle)
        close_angle();
      else
        expect_op(")");
      result = DataType::map_of(k, v);
    } else {
      result = scalar_type(w, t, allow_user_defined);
    }
    // T[] and T[n] suffixes.
    while (check_op("[") &&
           (check_op("]", 1) || (peek(1).type == TokenType::Number && check_op("]", 2)))) {
      advance();
      if (peek().type == TokenType::Number) advance();
      advance();
      result = DataType::array_of(result);
    }
    return result;
  }

  void close_angle() {
    if (match_op(">")) return;
    if (check_op(">>")) {  // ARRAY<ARRAY<INT>>: split the shift token
      tokens_[pos_].text = ">";
      tokens_[pos_].offset += 1;
      return;
    }
    error("Expected '>'" + found());
  }

  NodePtr scalar_type(const std::string& w, const Token& t, bool allow_user_defined) {
    std::optional<Type> type = dialect_.type_word(w);
    if (!type) type = generic_type_word(w);
    // Multi-word types.
    if (w == "DOUBLE" && match_word("PRECISION"_kw)) type = Type::DOUBLE;
    if ((w == "CHARACTER" || w == "CHAR") && match_word("VARYING"_kw)) type = Type::VARCHAR;
    if (w == "BIT" && match_word("VARYING"_kw)) type = Type::BIT;
    if (!type) {
      if (!allow_user_defined || t.type == TokenType::QuotedId)
        fail_at(sql_, t.offset, "Unknown data type '" + t.text + "'");
      NodePtr udt = Node::make(Kind::DataType);
      udt->put(Key::this_, t.text);
      return udt;
    }
    NodeList params;
    if (check_op("(")) {
      advance();
      do {
        const Token& p = peek();
        if (p.type == TokenType::Number || p.type == TokenType::Word) {
          advance();
          NodePtr param = Node::make(Kind::DataTypeParam);
          param->put(Key::this_, p.type == TokenType::Number
                                     ? number_literal(std::string_view(p.text))
                                     : var(p.text));
          params.push_back(param);
        } else {
          error("Expected a type parameter" + found());
        }
      } while (match_op(","));
      expect_op(")");
    }
    if (*type == Type::TIMESTAMP || *type == Type::TIME) {
      if (match_words({"WITH"_kw, "TIME"_kw, "ZONE"_kw}))
        type = *type == Type::TIMESTAMP ? Type::TIMESTAMPTZ : Type::TIMETZ;
      else
        match_words({"WITHOUT"_kw, "TIME"_kw, "ZONE"_kw});
    }
    NodePtr node = DataType::make(*type, params, false);
    if (*type == Type::INTERVAL && peek().type == TokenType::Word) {
      static const std::set<std::string, std::less<>> units = {"YEAR", "MONTH",  "DAY",
                                                               "HOUR", "MINUTE", "SECOND"};
      std::string u = upper(peek().text);
      if (units.count(u)) {
        advance();
        std::string kind = u;
        if (match_word("TO"_kw)) kind += " TO " + upper(advance().text);
        node->put(Key::kind, kind);
      }
    }
    return node;
  }

  static std::optional<Type> generic_type_word(const std::string& w) {
    static const std::map<std::string, Type, std::less<>> words = {
        {"BIGINT", Type::BIGINT},
        {"INT8", Type::BIGINT},
        {"LONG", Type::BIGINT},
        {"INT64", Type::BIGINT},
        {"INTEGER", Type::INT},
        {"INT", Type::INT},
        {"INT4", Type::INT},
        {"SIGNED", Type::INT},
        {"SMALLINT", Type::SMALLINT},
        {"INT2", Type::SMALLINT},
        {"SHORT", Type::SMALLINT},
        {"TINYINT", Type::TINYINT},
        {"INT1", Type::TINYINT},
        {"HUGEINT", Type::INT128},
        {"INT128", Type::INT128},
        {"UHUGEINT", Type::UINT128},
        {"UBIGINT", Type::UBIGINT},
        {"UINTEGER", Type::UINT},
        {"UINT", Type::UINT},
        {"USMALLINT", Type::USMALLINT},
        {"UTINYINT", Type::UTINYINT},
        {"DOUBLE", Type::DOUBLE},
        {"FLOAT8", Type::DOUBLE},
        {"FLOAT64", Type::DOUBLE},
        {"FLOAT", Type::FLOAT},
        {"FLOAT4", Type::FLOAT},
        {"REAL", Type::FLOAT},
        {"DECIMAL", Type::DECIMAL},
        {"NUMERIC", Type::DECIMAL},
        {"DEC", Type::DECIMAL},
        {"BIGNUMERIC", Type::BIGDECIMAL},
        {"BIGDECIMAL", Type::BIGDECIMAL},
        {"BOOLEAN", Type::BOOLEAN},
        {"BOOL", Type::BOOLEAN},
        {"LOGICAL", Type::BOOLEAN},
        {"VARCHAR", Type::VARCHAR},
        {"NVARCHAR", Type::VARCHAR},
        {"CHAR", Type::CHAR},
        {"CHARACTER", Type::CHAR},
        {"BPCHAR", Type::CHAR},
        {"NCHAR", Type::CHAR},
        {"TEXT", Type::TEXT},
        {"STRING", Type::TEXT},
        {"BINARY", Type::BINARY},
        {"VARBINARY", Type::VARBINARY},
        {"BLOB", Type::VARBINARY},
        {"BYTEA", Type::VARBINARY},
        {"BYTES", Type::VARBINARY},
        {"DATE", Type::DATE},
        {"TIME", Type::TIME},
        {"TIMETZ", Type::TIMETZ},
        {"TIMESTAMP", Type::TIMESTAMP},
        {"TIMESTAMPTZ", Type::TIMESTAMPTZ},
        {"TIMESTAMP_S", Type::TIMESTAMP_S},
        {"TIMESTAMP_MS", Type::TIMESTAMP_MS},
        {"TIMESTAMP_NS", Type::TIMESTAMP_NS},
        {"DATETIME", Type::DATETIME},
        {"INTERVAL", Type::INTERVAL},
        {"JSON", Type::JSON},
        {"JSONB", Type::JSON},
        {"UUID", Type::UUID},
        {"BIT", Type::BIT},
        {"BITSTRING", Type::BIT},
        {"VARBIT", Type::BIT},
        {"GEOMETRY", Type::GEOMETRY},
        {"GEOGRAPHY", Type::GEOGRAPHY},
        {"VARIANT", Type::VARIANT},
        {"OBJECT", Type::OBJECT},
        {"NULL", Type::NULL_},
    };
    auto it = words.find(w);
    if (it == words.end()) return std::nullopt;
    return it->second;
  }

  std::string_view sql_;
  const Dialect& dialect_;
  std::vector<Token> tokens_;
  bool postgres_;
  bool bigquery_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int chain_ = 0;
  std::string pending_nulls_;
};

}  // namespace

NodePtr parse_one(std::string_view sql, std::string_view dialect) {
  Parser p(sql, get_dialect(dialect));
  return p.single();
}

NodeList parse(std::string_view sql, std::string_view dialect) {
  Parser p(sql, get_dialect(dialect));
  return p.statements();
}

NodePtr parse_type(std::string_view sql, std::string_view dialect) {
  Parser p(sql, get_dialect(dialect));
  return p.type_only();
}

}  // namespace sqltree
