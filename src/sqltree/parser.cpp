#include "sqltree/parser.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/dialect.hpp"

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

bool word_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Words that end an expression or a source and therefore never serve as an implicit alias.
const std::set<std::string, std::less<>>& clause_words() {
  static const std::set<std::string, std::less<>> words = {
      "FROM", "WHERE", "GROUP", "HAVING", "QUALIFY", "WINDOW", "ORDER", "LIMIT", "OFFSET", "UNION", "EXCEPT",
      "INTERSECT", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "OUTER", "NATURAL", "ON", "USING", "AS",
      "SELECT", "WITH", "AND", "OR", "NOT", "IS", "IN", "LIKE", "ILIKE", "BETWEEN", "THEN", "ELSE", "END", "WHEN",
      "CASE", "ASC", "DESC", "NULLS", "FOR", "IF", "OVER", "FILTER", "LATERAL", "VALUES", "SET", "INTO",
      "RETURNING", "FETCH", "ESCAPE", "COLLATE", "UNNEST", "POSITIONAL", "ASOF", "ANTI", "SEMI", "BY", "ALL",
      "DISTINCT", "RECURSIVE", "ROWS", "RANGE", "GROUPS", "PRECEDING", "FOLLOWING", "CURRENT", "UNBOUNDED",
      "IGNORE", "RESPECT", "WITHIN", "AT", "TABLESAMPLE", "LIMIT", "PIVOT", "UNPIVOT"};
  return words;
}

}  // namespace

std::vector<Token> tokenize(std::string_view sql, std::string_view dialect_name) {
  const Dialect& dialect = get_dialect(dialect_name);
  const auto& s = dialect.settings;
  std::vector<Token> out;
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
          case 'n': text += '\n'; break;
          case 't': text += '\t'; break;
          case 'r': text += '\r'; break;
          case '0': text += '\0'; break;
          default: text += e; break;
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
    if (std::isspace(c)) {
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
    if ((c == 'E' || c == 'e' || c == 'X' || c == 'x' || c == 'B' || c == 'b' || c == 'R' || c == 'r') &&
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
      out.push_back({TokenType::Word, std::string(sql.substr(start, i - start)), start});
      continue;
    }
    if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      while (i < n && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
      if (i < n && sql[i] == '.' && !(i + 1 < n && sql[i + 1] == '.')) {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
      }
      if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
        if (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
          i = j;
          while (i < n && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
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
      std::string text = read_quoted('"', start + 1, s.double_quoted_strings && s.backslash_string_escapes);
      out.push_back({s.double_quoted_strings ? TokenType::String : TokenType::QuotedId, std::move(text), start});
      continue;
    }
    if (c == '`') {
      i += 1;
      std::string text = read_quoted('`', start + 1, false);
      out.push_back({TokenType::QuotedId, std::move(text), start});
      continue;
    }
    if (c == ':' && i + 1 < n && bracket_depth == 0 && word_start(static_cast<unsigned char>(sql[i + 1])) &&
        !(i > 0 && sql[i - 1] == ':')) {
      i += 1;
      while (i < n && word_char(static_cast<unsigned char>(sql[i]))) ++i;
      out.push_back({TokenType::Placeholder, std::string(sql.substr(start + 1, i - start - 1)), start});
      continue;
    }
    if (c == '?') {
      ++i;
      out.push_back({TokenType::Placeholder, "", start});
      continue;
    }
    if (c == '$' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      ++i;
      while (i < n && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
      out.push_back({TokenType::Placeholder, std::string(sql.substr(start, i - start)), start});
      continue;
    }
    static const char* const ops[] = {"::", "->>", "->", "=>", ":=", "<=>", "<>", "!=", ">=", "<=", "||",
                                      "<<", ">>", "//", "==", "@>", "!~"};
    bool matched = false;
    for (const char* op : ops) {
      std::size_t len = std::char_traits<char>::length(op);
      if (sql.substr(i, len) == op) {
        out.push_back({TokenType::Op, op, start});
        i += len;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (std::string_view("()[]{},.;+-*/%=<>&|^~:!#@").find(static_cast<char>(c)) != std::string_view::npos) {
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
constexpr int kMaxDepth = 600;     // nested constructs (each costs a few levels)
constexpr int kMaxChain = 2000;    // links of operator chains

class Parser {
 public:
  Parser(std::string_view sql, const Dialect& dialect)
      : sql_(sql), dialect_(dialect), tokens_(tokenize(sql, dialect.name())) {}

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
    return t.type == TokenType::Op && t.text == op;
  }
  bool check_word(std::string_view word, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    if (t.type != TokenType::Word || t.text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
    return true;
  }
  bool match_op(std::string_view op) {
    if (!check_op(op)) return false;
    advance();
    return true;
  }
  bool match_word(std::string_view word) {
    if (!check_word(word)) return false;
    advance();
    return true;
  }
  bool match_words(std::initializer_list<std::string_view> words) {
    std::size_t k = 0;
    for (auto w : words)
      if (!check_word(w, k++)) return false;
    for (std::size_t j = 0; j < words.size(); ++j) advance();
    return true;
  }
  void expect_op(std::string_view op) {
    if (!match_op(op)) error("Expected '" + std::string(op) + "'" + found());
  }
  void expect_word(std::string_view word) {
    if (!match_word(word)) error("Expected " + std::string(word) + found());
  }
  std::string found() const {
    if (at_end()) return " but the text ended";
    return " but found '" + peek().text + "'";
  }
  [[noreturn]] void error(const std::string& message) const { fail_at(sql_, peek().offset, message); }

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
    if (check_word("SELECT") || check_word("WITH") || check_word("VALUES") || check_word("FROM") ||
        (check_op("(") && starts_query(1)))
      return query();
    return expression();
  }

  bool starts_query(std::size_t ahead) const {
    std::size_t k = ahead;
    while (check_op("(", k)) ++k;
    return check_word("SELECT", k) || check_word("WITH", k) || check_word("VALUES", k);
  }

  NodePtr query() {
    DepthGuard guard(*this);
    NodePtr with;
    if (check_word("WITH")) with = with_clause();
    NodePtr q = set_operation();
    if (with) {
      if (q->is(Kind::Values)) q = select({star()})->from_(subquery(q));
      q->set("with_", with);
    }
    return q;
  }

  NodePtr with_clause() {
    expect_word("WITH");
    NodePtr w = Node::make(Kind::With);
    if (match_word("RECURSIVE")) w->set("recursive", true);
    do {
      NodePtr alias = table_alias_after(true);
      if (!alias) error("Expected a CTE name" + found());
      expect_word("AS");
      NodePtr c = Node::make(Kind::CTE);
      if (match_word("MATERIALIZED")) c->set("materialized", true);
      else if (match_words({"NOT", "MATERIALIZED"})) c->set("materialized", false);
      expect_op("(");
      c->set("this", query());
      expect_op(")");
      c->set("alias", alias);
      w->append("expressions", c);
    } while (match_op(","));
    return w;
  }

  NodePtr set_operation() {
    ChainGuard chain(*this);
    NodePtr left = query_term();
    while (true) {
      chain.step();
      Kind kind;
      if (check_word("UNION"))
        kind = Kind::Union;
      else if (check_word("EXCEPT"))
        kind = Kind::Except;
      else if (check_word("INTERSECT"))
        kind = Kind::Intersect;
      else
        break;
      advance();
      bool distinct = true;
      if (match_word("ALL"))
        distinct = false;
      else
        match_word("DISTINCT");
      bool by_name = match_words({"BY", "NAME"});
      NodePtr right = query_term();
      NodePtr op = binary(kind, left, right);
      op->set("distinct", distinct);
      if (by_name) op->set("by_name", true);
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
    if (check_word("VALUES")) return values_clause();
    if (check_word("SELECT")) return select_clause();
    if (check_word("FROM")) {  // DuckDB's FROM-first query
      NodePtr s = select({star()});
      advance();
      s->set("from_", from_clause_body());
      modifiers(*s, false);
      if (check_word("SELECT")) error("Unexpected SELECT after FROM");
      return s;
    }
    error("Expected a query" + found());
  }

  NodePtr values_clause() {
    expect_word("VALUES");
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
        v->append("expressions", tuple(row));
      } else {
        v->append("expressions", tuple({expression()}));
      }
    } while (match_op(","));
    return v;
  }

  NodePtr select_clause() {
    expect_word("SELECT");
    NodePtr s = Node::make(Kind::Select);
    if (match_word("DISTINCT")) {
      NodePtr d = Node::make(Kind::Distinct);
      if (match_word("ON")) {
        expect_op("(");
        NodeList on;
        do {
          on.push_back(expression());
        } while (match_op(","));
        expect_op(")");
        d->set("on", tuple(on));
      }
      s->set("distinct", d);
    } else {
      match_word("ALL");
    }
    if (match_words({"AS", "STRUCT"})) s->set("kind", "STRUCT");
    NodeList items;
    do {
      if (clause_start()) break;
      items.push_back(select_item());
    } while (match_op(","));
    if (items.empty()) error("Expected a select item" + found());
    s->set("expressions", items);
    if (match_word("FROM")) s->set("from_", from_clause_body());
    modifiers(*s, false);
    return s;
  }

  bool clause_start() const {
    const Token& t = peek();
    if (t.type == TokenType::End) return true;
    if (t.type == TokenType::Op) return t.text == ")" || t.text == ";";
    if (t.type != TokenType::Word) return false;
    std::string w = upper(t.text);
    return w == "FROM" || w == "WHERE" || w == "GROUP" || w == "HAVING" || w == "ORDER" || w == "LIMIT" ||
           w == "UNION" || w == "EXCEPT" || w == "INTERSECT" || w == "QUALIFY" || w == "WINDOW";
  }

  NodePtr select_item() {
    NodePtr e = expression();
    return maybe_alias(e, false);
  }

  NodePtr maybe_alias(NodePtr e, bool table) {
    if (match_word("AS")) {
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
                     (t.type == TokenType::Word && !clause_words().count(upper(t.text))) ||
                     (!table && t.type == TokenType::String && dialect_.name() != "bigquery");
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
      e->set("alias", alias);
      return e;
    }
    NodePtr out = Node::make(Kind::Alias);
    out->set("this", e);
    out->set("alias", alias);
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
    a->set("this", id);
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
        a->set("columns", cols);
      }
    }
    return a;
  }

  void modifiers(Node& q, bool set_op) {
    if (!set_op) {
      while (true) {
        NodePtr j = join_clause();
        if (!j) break;
        q.append("joins", j);
      }
      if (match_word("WHERE")) q.set("where", clause(Kind::Where, expression()));
      if (match_words({"GROUP", "BY"})) {
        NodePtr g = Node::make(Kind::Group);
        if (match_word("ALL")) {
          g->set("all", true);
        } else {
          NodeList items;
          do {
            items.push_back(expression());
          } while (match_op(","));
          g->set("expressions", items);
        }
        q.set("group", g);
      }
      if (match_word("HAVING")) q.set("having", clause(Kind::Having, expression()));
      if (match_word("WINDOW")) {
        do {
          NodePtr name = identifier_token(false);
          if (!name) error("Expected a window name" + found());
          expect_word("AS");
          NodePtr w = window_spec(nullptr);
          w->set("alias", name->name());
          q.append("windows", w);
        } while (match_op(","));
      }
      if (match_word("QUALIFY")) q.set("qualify", clause(Kind::Qualify, expression()));
    }
    if (match_words({"ORDER", "BY"})) {
      NodePtr o = Node::make(Kind::Order);
      o->set("expressions", ordered_list());
      q.set("order", o);
    }
    if (match_word("LIMIT")) {
      NodePtr l = Node::make(Kind::Limit);
      l->set("expression", expression());
      q.set("limit", l);
      if (match_word("OFFSET")) {
        NodePtr o = Node::make(Kind::Offset);
        o->set("expression", expression());
        q.set("offset", o);
      }
    } else if (match_word("OFFSET")) {
      NodePtr o = Node::make(Kind::Offset);
      o->set("expression", expression());
      q.set("offset", o);
      if (match_word("LIMIT")) {
        NodePtr l = Node::make(Kind::Limit);
        l->set("expression", expression());
        q.set("limit", l);
      }
    }
  }

  NodePtr clause(Kind kind, NodePtr cond) {
    NodePtr c = Node::make(kind);
    c->set("this", cond);
    return c;
  }

  NodeList ordered_list() {
    NodeList items;
    do {
      NodePtr e = expression();
      NodePtr o = Node::make(Kind::Ordered);
      o->set("this", e);
      if (match_word("DESC"))
        o->set("desc", true);
      else if (match_word("ASC"))
        o->set("desc", false);
      if (match_words({"NULLS", "FIRST"}))
        o->set("nulls_first", true);
      else if (match_words({"NULLS", "LAST"}))
        o->set("nulls_first", false);
      items.push_back(o);
    } while (match_op(","));
    return items;
  }

  NodePtr from_clause_body() {
    NodePtr from = Node::make(Kind::From);
    from->set("this", source());
    return from;
  }

  NodePtr source() {
    DepthGuard guard(*this);
    NodePtr src;
    if (match_word("LATERAL")) {
      NodePtr l = Node::make(Kind::Lateral);
      l->set("this", source_factor());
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
        while (NodePtr j = join_clause()) inner->append("joins", j);
        expect_op(")");
        base = inner;
      }
    } else if (check_word("UNNEST")) {
      advance();
      expect_op("(");
      NodeList args;
      do {
        args.push_back(expression());
      } while (match_op(","));
      expect_op(")");
      base = Node::make(Kind::Unnest);
      base->set("expressions", args);
      if (match_words({"WITH", "ORDINALITY"})) base->set("offset", true_());
    } else if (check_word("VALUES")) {
      base = values_clause();
    } else {
      base = table_name();
    }
    NodePtr aliased = maybe_alias(base, true);
    if (aliased->is(Kind::Unnest) && match_words({"WITH", "OFFSET"})) {
      NodePtr off = to_identifier("offset", false);
      if (match_word("AS")) {
        off = identifier_token(false);
        if (!off) error("Expected an offset name" + found());
      } else if (peek().type == TokenType::Word && !clause_words().count(upper(peek().text))) {
        off = identifier_token(false);
      }
      aliased->set("offset", off);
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
    t->set("this", parts.back());
    if (parts.size() >= 2) t->set("db", parts[parts.size() - 2]);
    if (parts.size() >= 3) t->set("catalog", parts[parts.size() - 3]);
    return t;
  }

  NodePtr join_clause() {
    if (match_op(",")) {
      NodePtr j = Node::make(Kind::Join);
      j->set("this", source_factor());
      return j;
    }
    std::size_t save = pos_;
    std::string method, side, kind;
    if (match_word("NATURAL")) method = "NATURAL";
    if (match_word("ASOF")) method = "ASOF";
    if (match_word("POSITIONAL")) method = "POSITIONAL";
    if (match_word("LEFT"))
      side = "LEFT";
    else if (match_word("RIGHT"))
      side = "RIGHT";
    else if (match_word("FULL"))
      side = "FULL";
    if (match_word("OUTER"))
      kind = "OUTER";
    else if (match_word("INNER"))
      kind = "INNER";
    else if (match_word("CROSS"))
      kind = "CROSS";
    else if (match_word("SEMI"))
      kind = "SEMI";
    else if (match_word("ANTI"))
      kind = "ANTI";
    if (!match_word("JOIN")) {
      pos_ = save;
      return nullptr;
    }
    NodePtr j = Node::make(Kind::Join);
    if (!method.empty()) j->set("method", method);
    if (!side.empty()) j->set("side", side);
    if (!kind.empty()) j->set("kind", kind);
    j->set("this", source());
    if (match_word("ON")) {
      j->set("on", expression());
    } else if (match_word("USING")) {
      expect_op("(");
      NodeList cols;
      do {
        NodePtr c = identifier_token(false);
        if (!c) error("Expected a column name" + found());
        cols.push_back(c);
      } while (match_op(","));
      expect_op(")");
      j->set("using", cols);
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
    while (match_word("OR")) {
      chain.step();
      left = binary(Kind::Or, left, parse_and());
    }
    return left;
  }

  NodePtr parse_and() {
    ChainGuard chain(*this);
    NodePtr left = parse_not();
    while (match_word("AND")) {
      chain.step();
      left = binary(Kind::And, left, parse_not());
    }
    return left;
  }

  NodePtr parse_not() {
    if (check_word("NOT") && !check_word("EXISTS", 1)) {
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
        else if (t.text == "~" && dialect_.name() == "postgres")
          k = Kind::RegexpLike;
        else if (t.text == "@>" && dialect_.name() == "postgres")
          k = Kind::ArrayContains;
        else
          break;
        advance();
        NodePtr right = parse_bitor();
        if (k == Kind::ArrayContains) {
          // a @> ARRAY[x]
          NodePtr n = Node::make(Kind::ArrayContains);
          n->set("this", left);
          n->set("expression", right->is(Kind::Array) && right->expressions().size() == 1
                                   ? right->expressions()[0]
                                   : right);
          left = n;
        } else {
          left = binary(k, left, right);
        }
        continue;
      }
      if (t.type != TokenType::Word) break;
      std::string w = upper(t.text);
      if (w == "IS") {
        advance();
        bool negated = match_word("NOT");
        NodePtr right;
        if (match_words({"DISTINCT", "FROM"})) {
          left = binary(negated ? Kind::NullSafeEQ : Kind::NullSafeNEQ, left, parse_bitor());
          continue;
        }
        if (match_word("NULL"))
          right = null();
        else if (match_word("TRUE"))
          right = true_();
        else if (match_word("FALSE"))
          right = false_();
        else
          error("Expected NULL, TRUE, FALSE or DISTINCT FROM after IS" + found());
        NodePtr is = binary(Kind::Is, left, right);
        left = negated ? unary(Kind::Not, is) : is;
        continue;
      }
      bool negated = false;
      if (w == "NOT" && (check_word("IN", 1) || check_word("LIKE", 1) || check_word("ILIKE", 1) ||
                         check_word("BETWEEN", 1))) {
        advance();
        negated = true;
        w = upper(peek().text);
      }
      NodePtr result;
      if (w == "IN") {
        advance();
        result = in_predicate(left);
      } else if (w == "BETWEEN") {
        advance();
        NodePtr low = parse_bitor();
        expect_word("AND");
        NodePtr high = parse_bitor();
        result = Node::make(Kind::Between);
        result->set("this", left);
        result->set("low", low);
        result->set("high", high);
      } else if (w == "LIKE" || w == "ILIKE") {
        advance();
        NodePtr pattern = parse_bitor();
        result = binary(w == "LIKE" ? Kind::Like : Kind::ILike, left, pattern);
        if (match_word("ESCAPE")) result = binary(Kind::Escape, result, parse_bitor());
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
    in->set("this", left);
    if (check_word("UNNEST")) {
      advance();
      expect_op("(");
      NodePtr u = Node::make(Kind::Unnest);
      u->set("expressions", NodeList{expression()});
      expect_op(")");
      in->set("unnest", u);
      return in;
    }
    expect_op("(");
    if (starts_query(0)) {
      NodePtr q = query();
      expect_op(")");
      in->set("query", subquery(q));
      return in;
    }
    NodeList items;
    if (!check_op(")")) {
      do {
        items.push_back(expression());
      } while (match_op(","));
    }
    expect_op(")");
    in->set("expressions", items);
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
      if (check_op("^") && dialect_.name() != "postgres") {
        advance();
        left = binary(Kind::BitwiseXor, left, parse_bitand());
      } else if (check_op("#") && dialect_.name() == "postgres") {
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
      else if (check_op("^") && dialect_.name() == "postgres") {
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
      } else if (check_op(".") ) {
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
      } else if (check_word("AT") && check_word("TIME", 1) && check_word("ZONE", 2)) {
        advance();
        advance();
        advance();
        NodePtr z = Node::make(Kind::AtTimeZone);
        z->set("this", e);
        z->set("zone", parse_primary());
        e = z;
      } else if (check_word("COLLATE")) {
        error("COLLATE is not supported");
      } else {
        return e;
      }
    }
  }

  NodePtr dot_access(NodePtr e, NodePtr field) {
    // A column reference grows into table.column, db.table.column, catalog.db.table.column.
    if (e->is(Kind::Column) && !e->get("catalog") && !field->is(Kind::Star)) {
      NodePtr col = Node::make(Kind::Column);
      col->set("this", field);
      col->set("table", e->this_());
      col->set("db", e->get("table"));
      col->set("catalog", e->get("db"));
      if (!e->get("db")) return col;
    }
    if (e->is(Kind::Column) && field->is(Kind::Star) && !e->get("db")) {
      NodePtr col = Node::make(Kind::Column);
      col->set("this", field);
      col->set("table", e->this_());
      col->set("db", e->get("table"));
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
    b->set("this", e);
    if (slice) {
      NodePtr s = Node::make(Kind::Slice);
      s->set("this", start);
      s->set("expression", end);
      b->set("expressions", NodeList{s});
    } else {
      b->set("expressions", NodeList{start});
    }
    if (dialect_.settings.index_offset != 0)
      b->set("offset", ArgValue(static_cast<std::int64_t>(dialect_.settings.index_offset)));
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
          h->set("this", t.text);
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
      if (match_word("FOR")) {  // [expr FOR x IN arr IF cond]
        NodePtr var_id = identifier_token(false);
        if (!var_id) error("Expected a variable name" + found());
        expect_word("IN");
        NodePtr iter = expression();
        NodePtr cond;
        if (match_word("IF")) cond = expression();
        expect_op("]");
        NodePtr c = Node::make(Kind::Comprehension);
        c->set("this", first);
        c->set("expression", var_id);
        c->set("iterator", iter);
        c->set("condition", cond);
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
          if (k.type == TokenType::String || k.type == TokenType::Word || k.type == TokenType::QuotedId) {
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
      s->set("expressions", fields);
      return s;
    }
    error("Unexpected '" + t.text + "'");
  }

  NodePtr star_modifiers(NodePtr s) {
    if (match_word("EXCLUDE") || match_word("EXCEPT")) {
      NodeList cols;
      bool parens = match_op("(");
      do {
        NodePtr c = identifier_token(false);
        if (!c) error("Expected a column name" + found());
        cols.push_back(column(c));
      } while (parens && match_op(","));
      if (parens) expect_op(")");
      s->set("except", cols);
    }
    if (match_word("REPLACE")) {
      expect_op("(");
      NodeList items;
      do {
        items.push_back(select_item());
      } while (match_op(","));
      expect_op(")");
      s->set("replace", items);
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
    l->set("this", body);
    l->set("expressions", params);
    return l;
  }

  NodePtr primary_word() {
    const Token& t = peek();
    std::string w = upper(t.text);
    if (w == "NULL") {
      advance();
      return null();
    }
    if (w == "TRUE" || w == "FALSE") {
      advance();
      return boolean(w == "TRUE");
    }
    if (w == "CASE") return case_expr();
    if ((w == "CAST" || w == "TRY_CAST" || w == "SAFE_CAST") && check_op("(", 1)) {
      advance();
      advance();
      NodePtr value = expression();
      expect_word("AS");
      NodePtr type = data_type(true);
      NodePtr format;
      if (match_word("FORMAT")) format = expression();
      expect_op(")");
      NodePtr c = Node::make(w == "CAST" ? Kind::Cast : Kind::TryCast);
      c->set("this", value);
      c->set("to", type);
      c->set("format", format);
      return c;
    }
    if (w == "EXTRACT" && check_op("(", 1)) {
      advance();
      advance();
      const Token& unit = advance();
      if (unit.type != TokenType::Word && unit.type != TokenType::String) error("Expected a date part");
      expect_word("FROM");
      NodePtr value = expression();
      expect_op(")");
      NodePtr e = Node::make(Kind::Extract);
      e->set("this", var(upper(unit.text)));
      e->set("expression", value);
      return e;
    }
    if (w == "INTERVAL" && (peek(1).type != TokenType::Op || check_op("(", 1) || check_op("-", 1)))
      return interval_expr();
    if (w == "EXISTS" || (w == "NOT" && check_word("EXISTS", 1))) {
      bool negated = w == "NOT";
      advance();
      if (negated) advance();
      expect_op("(");
      NodePtr q = query();
      expect_op(")");
      NodePtr e = Node::make(Kind::Exists);
      e->set("this", subquery(q));
      return negated ? unary(Kind::Not, e) : e;
    }
    if ((w == "ANY" || w == "ALL" || w == "SOME") && check_op("(", 1)) {
      advance();
      advance();
      NodePtr inner = starts_query(0) ? subquery(query()) : expression();
      expect_op(")");
      NodePtr e = Node::make(w == "ALL" ? Kind::All : Kind::Any);
      e->set("this", inner->is(Kind::Subquery) ? inner : paren(inner));
      return e;
    }
    if (w == "ARRAY") {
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
    if (w == "STRUCT" && (check_op("(", 1) || check_op("<", 1))) return struct_expr();
    if (w == "MAP" && check_op("{", 1)) {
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
      m->set("keys", array(keys));
      m->set("values", array(vals));
      return m;
    }
    // Typed literals: DATE '2020-01-01', TIMESTAMP '...', JSON '...'.
    if (peek(1).type == TokenType::String &&
        (w == "DATE" || w == "TIME" || w == "TIMESTAMP" || w == "TIMESTAMPTZ" || w == "DATETIME" || w == "JSON")) {
      advance();
      std::string text = advance().text;
      if (w == "JSON") {
        NodePtr j = Node::make(Kind::JSON);
        j->set("this", string_literal(text));
        return j;
      }
      return cast(string_literal(text), DataType::build(w, dialect_.name()));
    }
    if (w == "CURRENT_TIMESTAMP" || w == "CURRENT_DATE") {
      advance();
      if (check_op("(") && check_op(")", 1)) {
        advance();
        advance();
      }
      return Node::make(w == "CURRENT_TIMESTAMP" ? Kind::CurrentTimestamp : Kind::CurrentDate);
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
    expect_word("CASE");
    NodePtr c = Node::make(Kind::Case);
    if (!check_word("WHEN")) c->set("this", expression());
    while (match_word("WHEN")) {
      NodePtr cond = expression();
      expect_word("THEN");
      NodePtr result = expression();
      NodePtr branch = Node::make(Kind::If);
      branch->set("this", cond);
      branch->set("true", result);
      c->append("ifs", branch);
    }
    if (c->list("ifs").empty()) error("Expected WHEN" + found());
    if (match_word("ELSE")) c->set("default", expression());
    expect_word("END");
    return c;
  }

  NodePtr interval_expr() {
    expect_word("INTERVAL");
    NodePtr value;
    if (peek().type == TokenType::String) {
      std::string text = advance().text;
      // INTERVAL '1 day' carries its unit inside the string.
      std::size_t space = text.find(' ');
      if (space != std::string::npos && peek().type != TokenType::Word) {
        std::string qty = text.substr(0, space);
        std::string unit = text.substr(space + 1);
        while (!unit.empty() && unit.back() == ' ') unit.pop_back();
        if (!unit.empty() && unit.find(' ') == std::string::npos) return interval(string_literal(qty), upper(unit));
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
          "YEAR", "YEARS", "MONTH", "MONTHS", "WEEK", "WEEKS", "DAY", "DAYS", "HOUR", "HOURS", "MINUTE",
          "MINUTES", "SECOND", "SECONDS", "MILLISECOND", "MILLISECONDS", "MICROSECOND", "MICROSECONDS",
          "QUARTER", "QUARTERS", "DECADE", "CENTURY", "MILLENNIUM"};
      std::string u = upper(peek().text);
      if (units.count(u)) {
        advance();
        unit = u;
        if (match_word("TO")) {
          const Token& to = advance();
          unit += " TO " + upper(to.text);
        }
      }
    }
    NodePtr n = Node::make(Kind::Interval);
    n->set("this", value);
    if (!unit.empty()) n->set("unit", var(unit));
    return n;
  }

  NodePtr struct_expr() {
    NodePtr type;
    if (check_op("<", 1)) type = data_type(true);
    else
      advance();
    expect_op("(");
    NodeList fields;
    if (!check_op(")")) {
      do {
        NodePtr value = expression();
        if (match_word("AS")) {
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
    s->set("expressions", fields);
    return type ? cast(s, type) : s;
  }

  NodeList call_arguments() {
    NodeList args;
    if (match_op(")")) return args;
    bool distinct = false;
    if (match_word("DISTINCT")) distinct = true;
    else
      match_word("ALL");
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
        if (match_word("AS") ) {
          NodePtr name = identifier_token(false);
          if (!name) error("Expected a name" + found());
          a = alias_(a, name);
        }
      }
      args.push_back(a);
    } while (match_op(","));
    NodePtr order;
    if (match_words({"ORDER", "BY"})) {
      order = Node::make(Kind::Order);
      order->set("expressions", ordered_list());
    }
    std::string nulls;
    if (match_words({"IGNORE", "NULLS"})) nulls = "IGNORE";
    else if (match_words({"RESPECT", "NULLS"}))
      nulls = "RESPECT";
    if (match_word("LIMIT")) expression();  // BigQuery's ARRAY_AGG(... LIMIT n) is accepted and dropped
    expect_op(")");
    if (distinct) {
      NodePtr d = Node::make(Kind::Distinct);
      d->set("expressions", args);
      args = {d};
    }
    if (order && !args.empty()) {
      order->set("this", args[0]);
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
        s->set("expressions", args);
        call = s;
      } else if (known_names) {
        call = func(name, args);
      } else {
        call = anonymous(name, args);
      }
    }
    if (!nulls.empty()) call = unary(nulls == "IGNORE" ? Kind::IgnoreNulls : Kind::RespectNulls, call);
    if (match_word("FILTER")) {
      expect_op("(");
      expect_word("WHERE");
      NodePtr cond = expression();
      expect_op(")");
      call = binary(Kind::Filter, call, clause(Kind::Where, cond));
    }
    if (match_words({"IGNORE", "NULLS"})) call = unary(Kind::IgnoreNulls, call);
    else if (match_words({"RESPECT", "NULLS"}))
      call = unary(Kind::RespectNulls, call);
    if (match_word("OVER")) {
      if (check_op("(")) return window_spec(call);
      NodePtr name = identifier_token(false);
      if (!name) error("Expected a window" + found());
      NodePtr w = Node::make(Kind::Window);
      w->set("this", call);
      w->set("alias", name->name());
      return w;
    }
    return call;
  }

  NodePtr window_spec(NodePtr fn) {
    expect_op("(");
    NodePtr w = Node::make(Kind::Window);
    w->set("this", fn);
    if (match_words({"PARTITION", "BY"})) {
      NodeList parts;
      do {
        parts.push_back(expression());
      } while (match_op(","));
      w->set("partition_by", parts);
    }
    if (match_words({"ORDER", "BY"})) {
      NodePtr o = Node::make(Kind::Order);
      o->set("expressions", ordered_list());
      w->set("order", o);
    }
    if (check_word("ROWS") || check_word("RANGE") || check_word("GROUPS")) {
      NodePtr spec = Node::make(Kind::WindowSpec);
      spec->set("kind", upper(advance().text));
      if (match_word("BETWEEN")) {
        frame_bound(*spec, "start", "start_side");
        expect_word("AND");
        frame_bound(*spec, "end", "end_side");
      } else {
        frame_bound(*spec, "start", "start_side");
      }
      w->set("spec", spec);
    }
    expect_op(")");
    return w;
  }

  void frame_bound(Node& spec, std::string_view value_key, std::string_view side_key) {
    if (match_word("UNBOUNDED")) {
      spec.set(value_key, "UNBOUNDED");
    } else if (match_words({"CURRENT", "ROW"})) {
      spec.set(value_key, "CURRENT ROW");
      return;
    } else {
      spec.set(value_key, parse_additive());
    }
    if (match_word("PRECEDING"))
      spec.set(side_key, "PRECEDING");
    else if (match_word("FOLLOWING"))
      spec.set(side_key, "FOLLOWING");
    else
      error("Expected PRECEDING or FOLLOWING" + found());
  }

  // ---- Types ----
  NodePtr data_type(bool allow_user_defined) {
    DepthGuard guard(*this);
    const Token& t = peek();
    if (t.type != TokenType::Word && t.type != TokenType::QuotedId) error("Expected a data type" + found());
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
                       (peek(1).type == TokenType::Word || peek(1).type == TokenType::QuotedId) ;
          if (named) {
            advance();
            id = to_identifier(name.text, name.type == TokenType::QuotedId);
            match_op(":");
          }
          NodePtr ft = data_type(allow_user_defined);
          if (id) {
            NodePtr def = Node::make(Kind::ColumnDef);
            def->set("this", id);
            def->set("kind", ft);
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
    while (check_op("[") && (check_op("]", 1) || (peek(1).type == TokenType::Number && check_op("]", 2)))) {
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
    if (w == "DOUBLE" && match_word("PRECISION")) type = Type::DOUBLE;
    if ((w == "CHARACTER" || w == "CHAR") && match_word("VARYING")) type = Type::VARCHAR;
    if (w == "BIT" && match_word("VARYING")) type = Type::BIT;
    if (!type) {
      if (!allow_user_defined || t.type == TokenType::QuotedId)
        fail_at(sql_, t.offset, "Unknown data type '" + t.text + "'");
      NodePtr udt = Node::make(Kind::DataType);
      udt->set("this", t.text);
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
          param->set("this", p.type == TokenType::Number ? number_literal(std::string_view(p.text)) : var(p.text));
          params.push_back(param);
        } else {
          error("Expected a type parameter" + found());
        }
      } while (match_op(","));
      expect_op(")");
    }
    if (*type == Type::TIMESTAMP || *type == Type::TIME) {
      if (match_words({"WITH", "TIME", "ZONE"}))
        type = *type == Type::TIMESTAMP ? Type::TIMESTAMPTZ : Type::TIMETZ;
      else
        match_words({"WITHOUT", "TIME", "ZONE"});
    }
    NodePtr node = DataType::make(*type, params, false);
    if (*type == Type::INTERVAL && peek().type == TokenType::Word) {
      static const std::set<std::string, std::less<>> units = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
      std::string u = upper(peek().text);
      if (units.count(u)) {
        advance();
        std::string kind = u;
        if (match_word("TO")) kind += " TO " + upper(advance().text);
        node->set("kind", kind);
      }
    }
    return node;
  }

  static std::optional<Type> generic_type_word(const std::string& w) {
    static const std::map<std::string, Type, std::less<>> words = {
        {"BIGINT", Type::BIGINT},       {"INT8", Type::BIGINT},          {"LONG", Type::BIGINT},
        {"INT64", Type::BIGINT},        {"INTEGER", Type::INT},          {"INT", Type::INT},
        {"INT4", Type::INT},            {"SIGNED", Type::INT},           {"SMALLINT", Type::SMALLINT},
        {"INT2", Type::SMALLINT},       {"SHORT", Type::SMALLINT},       {"TINYINT", Type::TINYINT},
        {"INT1", Type::TINYINT},        {"HUGEINT", Type::INT128},       {"INT128", Type::INT128},
        {"UHUGEINT", Type::UINT128},    {"UBIGINT", Type::UBIGINT},      {"UINTEGER", Type::UINT},
        {"UINT", Type::UINT},           {"USMALLINT", Type::USMALLINT},  {"UTINYINT", Type::UTINYINT},
        {"DOUBLE", Type::DOUBLE},       {"FLOAT8", Type::DOUBLE},        {"FLOAT64", Type::DOUBLE},
        {"FLOAT", Type::FLOAT},         {"FLOAT4", Type::FLOAT},         {"REAL", Type::FLOAT},
        {"DECIMAL", Type::DECIMAL},     {"NUMERIC", Type::DECIMAL},      {"DEC", Type::DECIMAL},
        {"BIGNUMERIC", Type::BIGDECIMAL}, {"BIGDECIMAL", Type::BIGDECIMAL}, {"BOOLEAN", Type::BOOLEAN},
        {"BOOL", Type::BOOLEAN},        {"LOGICAL", Type::BOOLEAN},      {"VARCHAR", Type::VARCHAR},
        {"NVARCHAR", Type::VARCHAR},    {"CHAR", Type::CHAR},            {"CHARACTER", Type::CHAR},
        {"BPCHAR", Type::CHAR},         {"NCHAR", Type::CHAR},           {"TEXT", Type::TEXT},
        {"STRING", Type::TEXT},         {"BINARY", Type::BINARY},        {"VARBINARY", Type::VARBINARY},
        {"BLOB", Type::VARBINARY},      {"BYTEA", Type::VARBINARY},      {"BYTES", Type::VARBINARY},
        {"DATE", Type::DATE},           {"TIME", Type::TIME},            {"TIMETZ", Type::TIMETZ},
        {"TIMESTAMP", Type::TIMESTAMP}, {"TIMESTAMPTZ", Type::TIMESTAMPTZ}, {"TIMESTAMP_S", Type::TIMESTAMP_S},
        {"TIMESTAMP_MS", Type::TIMESTAMP_MS}, {"TIMESTAMP_NS", Type::TIMESTAMP_NS}, {"DATETIME", Type::DATETIME},
        {"INTERVAL", Type::INTERVAL},   {"JSON", Type::JSON},            {"JSONB", Type::JSON},
        {"UUID", Type::UUID},           {"BIT", Type::BIT},              {"BITSTRING", Type::BIT},
        {"VARBIT", Type::BIT},          {"GEOMETRY", Type::GEOMETRY},    {"GEOGRAPHY", Type::GEOGRAPHY},
        {"VARIANT", Type::VARIANT},     {"OBJECT", Type::OBJECT},        {"NULL", Type::NULL_},
    };
    auto it = words.find(w);
    if (it == words.end()) return std::nullopt;
    return it->second;
  }

  std::string_view sql_;
  const Dialect& dialect_;
  std::vector<Token> tokens_;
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
