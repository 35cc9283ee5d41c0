#pragma once

// The parser's inside, shared by the files that read each part of the language: the
// keyword table, the parser state and its token access. Not part of the public surface.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/operators.hpp"
#include "sqltree/parser.hpp"

namespace sqltree::detail {

[[noreturn]] void fail_at(std::string_view sql, std::size_t offset, const std::string& message);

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

// The keyword id of a word (any case), 0 for other words.
std::uint16_t keyword_of(std::string_view word);
std::string_view keyword_text(std::uint16_t keyword);
// Words that end an expression or a source and therefore never serve as an implicit alias.
bool is_clause_word(std::uint16_t keyword);

// The rows of the operator table that the parser reads at one binary level, each with the
// keyword id of its token (for word tokens), and the first characters of the level's
// punctuation tokens and the keywords of its word tokens, for a quick refusal.
struct ReadRow {
  const Operator* op;
  std::uint16_t keyword;
};
struct ReadLevel {
  std::vector<ReadRow> rows;
  std::array<bool, 256> first_chars{};
  std::array<bool, kKeywordCount> keywords{};
};
// The levels, by precedence up to the exponent level: built once.
const ReadLevel* read_levels();

// The deepest tree a text may produce (nesting plus operator chains): deeper trees
// would exhaust the stack when rendered or released.
constexpr int kMaxDepth = 1000;  // nested constructs (each costs a few levels)
constexpr int kMaxChain = 2000;  // links of operator chains
class Parser {
 public:
  Parser(std::string_view sql, const Dialect& dialect)
      : sql_(sql),
        dialect_(dialect),
        tokens_(tokenize(sql, dialect.name())),
        last_(tokens_.size() - 1),
        postgres_(dialect.name() == "postgres" || dialect.base_name() == "postgres"),
        caret_power_(postgres_ || dialect.name() == "duckdb"),
        bigquery_(dialect.name() == "bigquery") {}

  NodeList statements();

  NodePtr single();

  NodePtr type_only();

 private:
  // ---- Token access ----
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = std::min(pos_ + ahead, last_);
    return tokens_[i];
  }
  bool at_end() const { return peek().type == TokenType::End; }
  const Token& advance() {
    const Token& t = peek();
    if (pos_ < last_) ++pos_;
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
  NodePtr statement();

  bool starts_query(std::size_t ahead) const;

  NodePtr query();

  NodePtr with_clause();

  NodePtr set_operation();

  NodePtr query_term();

  NodePtr values_clause();

  NodePtr select_clause();

  bool clause_start() const;

  NodePtr select_item();

  NodePtr maybe_alias(NodePtr e, bool table);

  NodePtr attach_table_alias(NodePtr e, NodePtr alias);

  // An identifier from a word, quoted identifier or (for aliases) a string.
  NodePtr identifier_token(bool allow_string);

  NodePtr table_alias_after(bool cte);

  void modifiers(Node& q, bool set_op);

  NodePtr clause(Kind kind, NodePtr cond);

  NodeList ordered_list();

  NodePtr from_clause_body();

  NodePtr source();

  NodePtr source_factor();

  NodePtr table_name();

  NodePtr join_clause();

  // ---- Expressions ----
  NodePtr expression();

  // `a, b, ...` (at least one expression).
  NodeList expression_list();
  // An expression list, possibly empty, and then the closing `close`.
  NodeList expressions_until(std::string_view close);
  // `name, name, ...)`: identifiers up to the closing parenthesis.
  NodeList column_names();
  NodePtr parse_level(int level);
  NodePtr parse_tight_levels(int level);
  // The operator of `level` that the current token spells in this dialect (consumed), or
  // null. Inline: each level of an operand's chain refuses most tokens without a call.
  const Operator* match_binary(int level) {
    const Token& t = peek();
    const ReadLevel& l = levels_[level];
    if (t.type == TokenType::Op) {
      if (t.text.empty() || !l.first_chars[static_cast<unsigned char>(t.text[0])]) return nullptr;
    } else if (t.type != TokenType::Word || !l.keywords[t.keyword]) {
      return nullptr;
    }
    return match_row(l, t);
  }
  const Operator* match_row(const ReadLevel& l, const Token& t);
  NodePtr parse_not();

  NodePtr parse_comparison();

  NodePtr in_predicate(NodePtr left);

  NodePtr parse_unary();

  NodePtr parse_postfix(NodePtr e);

  NodePtr dot_access(NodePtr e, NodePtr field);

  NodePtr bracket_access(NodePtr e);

  NodePtr parse_primary();

  NodePtr primary_op();

  NodePtr star_modifiers(NodePtr s);

  bool lambda_ahead() const;

  NodePtr lambda_expr();

  NodePtr primary_word();

  bool in_json_context() const { return false; }

  NodePtr case_expr();

  NodePtr interval_expr();

  NodePtr struct_expr();

  NodeList call_arguments();

  NodePtr finish_call(const std::string& name, NodeList args, bool known_names);

  NodePtr window_spec(NodePtr fn);

  void frame_bound(Node& spec, Key value_key, Key side_key);

  // ---- Types ----
  NodePtr data_type(bool allow_user_defined);

  void close_angle();

  NodePtr scalar_type(const std::string& w, const Token& t, bool allow_user_defined);

  static std::optional<Type> generic_type_word(const std::string& w);

  std::string_view sql_;
  const Dialect& dialect_;
  std::vector<Token> tokens_;
  std::size_t last_;  // the position of the End token
  const ReadLevel* levels_ = read_levels();
  bool postgres_;
  bool caret_power_;  // ^ is the power operator (Postgres, DuckDB), else exclusive or
  bool bigquery_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int chain_ = 0;
  std::string pending_nulls_;
};

}  // namespace sqltree::detail
