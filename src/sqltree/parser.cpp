// The entries of the SQL parser: statements, one statement, a type text.

#include "sqltree/parser.hpp"

#include <map>
#include <string>
#include <utility>

#include "sqltree/parser_internal.hpp"

namespace sqltree {

namespace detail {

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

NodeList Parser::statements() {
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

NodePtr Parser::single() {
  while (match_op(";")) {
  }
  if (at_end()) error("Empty SQL text");
  NodePtr n = statement();
  while (match_op(";")) {
  }
  if (!at_end()) error("Unexpected '" + peek().text + "' after the end of the statement");
  return n;
}

NodePtr Parser::type_only() {
  NodePtr t = data_type(false);
  if (!at_end()) error("Unexpected '" + peek().text + "' after the data type");
  return t;
}

}  // namespace detail

NodePtr parse_one(std::string_view sql, std::string_view dialect) {
  detail::Parser p(sql, get_dialect(dialect));
  return p.single();
}

namespace {

// Orders the kept trees by text, then dialect; a lookup by views of the two builds no key.
struct KeptParseLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const std::string_view at(a.first);
    const std::string_view bt(b.first);
    if (at != bt) return at < bt;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};

}  // namespace

NodePtr parse_one_kept(std::string_view sql, std::string_view dialect) {
  constexpr std::size_t kMaxKeptText = 4096;
  constexpr std::size_t kMaxKept = 256;
  if (sql.size() > kMaxKeptText) return parse_one(sql, dialect);
  // Each text's tree as read, which nothing edits, and the tree last handed out for it. A
  // caller usually edits the tree it is given (the CTE passes rename in it) and lets go of it
  // when its request ends: that tree is then held here alone, detached, and is handed out
  // again once its values are those of the tree as read, which costs less than a copy and
  // the freeing of the one before (and, for the parts no edit reached, only a check that
  // nothing else holds them). One still held or attached elsewhere, or no longer of the
  // shape read, is left to its holders, and a copy is handed out in its place.
  struct Kept {
    NodePtr read;
    NodePtr lent;
  };
  thread_local std::map<std::pair<std::string, std::string>, Kept, KeptParseLess> kept;
  const std::pair<std::string_view, std::string_view> probe(sql, dialect);
  if (auto it = kept.find(probe); it != kept.end()) {
    Kept& entry = it->second;
    if (entry.lent->restore_from(*entry.read)) return entry.lent;
    entry.lent = entry.read->restorable_copy();
    return entry.lent;
  }
  NodePtr tree = parse_one(sql, dialect);
  if (kept.size() >= kMaxKept) kept.clear();
  NodePtr lent = tree->restorable_copy();
  kept.emplace(std::make_pair(std::string(sql), std::string(dialect)), Kept{std::move(tree), lent});
  return lent;
}

NodeList parse(std::string_view sql, std::string_view dialect) {
  detail::Parser p(sql, get_dialect(dialect));
  return p.statements();
}

NodePtr parse_type(std::string_view sql, std::string_view dialect) {
  detail::Parser p(sql, get_dialect(dialect));
  return p.type_only();
}

}  // namespace sqltree
