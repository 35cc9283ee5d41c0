// Reading statements and queries: WITH, set operations, SELECT and its clauses, VALUES,
// sources and joins.

#include "sqltree/parser_internal.hpp"

namespace sqltree::detail {

// Picks between the two readings by lookahead alone, consuming nothing first. An opening
// parenthesis is ambiguous, so starts_query(1) looks past it: ((SELECT 1)) goes to query(), while
// (1 + 2) goes to expression().
NodePtr Parser::statement() {
  if (check_word("SELECT"_kw) || check_word("WITH"_kw) || check_word("VALUES"_kw) ||
      check_word("FROM"_kw) || (check_op("(") && starts_query(1)))
    return query();
  return expression();
}

// Pure lookahead: skips a run of opening parentheses starting at the given distance, then tests
// the word after it. For ((SELECT with ahead 1, k moves from 1 to 2 and finds SELECT.
bool Parser::starts_query(std::size_t ahead) const {
  std::size_t k = ahead;
  while (check_op("(", k)) ++k;
  return check_word("SELECT"_kw, k) || check_word("WITH"_kw, k) || check_word("VALUES"_kw, k) ||
         check_word("FROM"_kw, k);
}

NodePtr Parser::query() {
  // query() is re-entered for CTE bodies, parenthesised operands and derived tables, so each level
  // holds its own guard while it is being read.
  DepthGuard guard(*this);
  NodePtr with;
  if (check_word("WITH"_kw)) with = with_clause();
  NodePtr q = set_operation();
  if (with) {
    // A VALUES body is wrapped as SELECT * FROM (VALUES ...) so that the WITH hangs on a Select
    // rather than on the Values node. For a set operation, the WITH lands on the topmost operator
    // and so covers all operands.
    if (q->is(Kind::Values)) q = select({star()})->from_(subquery(q));
    q->put(Key::with_, with);
  }
  return q;
}

NodePtr Parser::with_clause() {
  expect_word("WITH"_kw);
  NodePtr w = Node::make(Kind::With);
  if (match_word("RECURSIVE"_kw)) w->put(Key::recursive, true);
  do {
    // Reads the CTE name with its optional column list, as in c(a, b) AS (...). It returns null
    // without consuming anything when no identifier is next.
    NodePtr alias = table_alias_after(true);
    if (!alias) error("Expected a CTE name" + found());
    expect_word("AS"_kw);
    NodePtr c = Node::make(Kind::CTE);
    // Three outcomes are kept apart: true for MATERIALIZED, false for NOT MATERIALIZED, and an
    // untouched key when the query says neither.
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

// Builds a left-deep tree in a loop: a UNION b EXCEPT c becomes Except(Union(a, b), c). With no
// operator present, the single term is returned unchanged.
NodePtr Parser::set_operation() {
  ChainGuard chain(*this);
  NodePtr left = query_term();
  while (true) {
    // Each operator deepens the tree by one level without any recursion here, so the chain is
    // counted separately from DepthGuard.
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
    // A bare operator means distinct; only ALL turns it off. An explicit DISTINCT is consumed but
    // gives the same tree as leaving it out.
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
    // The last SELECT has already consumed these clauses through its own modifiers() call, so they
    // are moved up. In SELECT a FROM t UNION SELECT b FROM u LIMIT 3, the limit leaves the
    // right-hand Select and lands on the Union.
    if (last && last->is(Kind::Select)) {
      for (auto key : {"order", "limit", "offset"}) {
        if (NodePtr clause = last->get(key)) {
          last->unset(key);
          left->set(key, clause);
        }
      }
    }
    // A last operand made by values_clause() reads no trailing clauses itself, so they are still
    // unread at this point and are taken here.
    modifiers(*left, true);
  }
  return left;
}

NodePtr Parser::query_term() {
  DepthGuard guard(*this);
  if (check_op("(")) {
    advance();
    NodePtr inner = query();
    expect_op(")");
    // Clauses after the closing parenthesis go on the wrapper, not on the inner query. In (SELECT
    // a FROM t LIMIT 5) LIMIT 2 the inner query keeps 5 and the wrapper gets 2.
    NodePtr sub = subquery(inner);
    modifiers(*sub, true);
    return sub;
  }
  if (check_word("VALUES"_kw)) return values_clause();
  if (check_word("SELECT"_kw)) return select_clause();
  if (check_word("FROM"_kw)) {  // DuckDB's FROM-first query: FROM, then SELECT or none (*)
    advance();
    NodePtr from = from_clause_body();
    NodeList joins;
    while (NodePtr j = join_clause()) joins.push_back(std::move(j));
    // A SELECT list reads the clauses after it; without one, they follow the FROM.
    const bool listed = check_word("SELECT"_kw);
    NodePtr s = listed ? select_clause() : select({star()});
    // select_clause() can read a FROM of its own, and joins through modifiers(). Either would
    // clash with the source already read, so both are rejected before the leading FROM and its
    // joins are attached.
    if (listed && (s->get_raw(Key::from_) != nullptr || !s->list(Key::joins).empty()))
      error("Unexpected FROM after FROM");
    s->put(Key::from_, std::move(from));
    for (NodePtr& j : joins) s->push(Key::joins, std::move(j));
    if (!listed) {
      modifiers(*s, false);
      // Without a list, the trailing clauses were just consumed, so a SELECT is too late here:
      // FROM t WHERE x SELECT a is an error, while FROM t SELECT a WHERE x is accepted.
      if (check_word("SELECT"_kw)) error("Unexpected SELECT after FROM");
    }
    return s;
  }
  error("Expected a query" + found());
}

NodePtr Parser::values_clause() {
  expect_word("VALUES"_kw);
  NodePtr v = Node::make(Kind::Values);
  do {
    if (check_op("(")) {
      advance();
      NodeList row = expressions_until(")");
      v->push(Key::expressions, tuple(row));
    } else {
      // A row may omit its parentheses and then holds one expression, so VALUES 1, 2 yields two
      // one-element tuples.
      v->push(Key::expressions, tuple({expression()}));
    }
  } while (match_op(","));
  return v;
}

NodePtr Parser::select_clause() {
  expect_word("SELECT"_kw);
  NodePtr s = Node::make(Kind::Select);
  if (match_word("DISTINCT"_kw)) {
    NodePtr d = Node::make(Kind::Distinct);
    if (match_word("ON"_kw)) {
      expect_op("(");
      NodeList on = expression_list();
      expect_op(")");
      d->put(Key::on, tuple(on));
    }
    s->put(Key::distinct, d);
  } else {
    // ALL is the default, so it is consumed and leaves no mark on the node.
    match_word("ALL"_kw);
  }
  if (match_words({"AS"_kw, "STRUCT"_kw})) s->put(Key::kind, "STRUCT");
  NodeList items;
  do {
    // Testing before each item permits a trailing comma: SELECT a, b, FROM t stops at FROM with
    // two items. It also lets SELECT FROM t reach the empty-list error below.
    if (clause_start()) break;
    items.push_back(select_item());
  } while (match_op(","));
  if (items.empty()) error("Expected a select item" + found());
  s->put(Key::expressions, items);
  if (match_word("FROM"_kw)) s->put(Key::from_, from_clause_body());
  modifiers(*s, false);
  return s;
}

// Tells whether the next token ends a select list. Only unquoted words can match a keyword, so a
// quoted "from" is still read as an item.
bool Parser::clause_start() const {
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

NodePtr Parser::select_item() {
  NodePtr e = expression();
  return maybe_alias(e, false);
}

// Reads an optional alias. After AS one is mandatory and may be any word, even a keyword. Without
// AS, clause words are refused, since otherwise the WHERE in FROM t WHERE x would become the alias
// of t.
NodePtr Parser::maybe_alias(NodePtr e, bool table) {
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
  // A string may serve as an implicit alias only for select items, and not when bigquery_ is set.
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

// These five kinds carry the alias themselves, which lets source_factor() still recognise an
// aliased Unnest when it looks for WITH OFFSET. Anything else is wrapped in an Alias node.
NodePtr Parser::attach_table_alias(NodePtr e, NodePtr alias) {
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
NodePtr Parser::identifier_token(bool allow_string) {
  // t.text is read after advance(), so the reference from peek() must stay valid when the position
  // moves. Any word is accepted, keywords included; callers that need to exclude clause words must
  // check first.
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

NodePtr Parser::table_alias_after(bool cte) {
  NodePtr id = identifier_token(false);
  if (!id) return nullptr;
  NodePtr a = Node::make(Kind::TableAlias);
  a->put(Key::this_, id);
  if (check_op("(") && (cte || true)) {
    // A column list: (a, b). Only identifiers are allowed.
    std::size_t k = 1;
    // Only the first token inside the parenthesis is examined. If it is not an identifier, the
    // parenthesis stays unread for the caller and the alias has no columns.
    bool is_list = peek(k).type == TokenType::Word || peek(k).type == TokenType::QuotedId;
    if (is_list) {
      advance();
      NodeList cols = column_names();
      a->put(Key::columns, cols);
    }
  }
  return a;
}

// Reads trailing clauses into q in one fixed order; a clause out of order is left unread for the
// caller. With set_op true, only ORDER BY, LIMIT and OFFSET are considered.
void Parser::modifiers(Node& q, bool set_op) {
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
        NodeList items = expression_list();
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
        // The window keeps its name as plain text, not as an identifier node.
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
  // LIMIT and OFFSET are accepted in either order, each at most once, and give the same keys both
  // ways.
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

NodePtr Parser::clause(Kind kind, NodePtr cond) {
  NodePtr c = Node::make(kind);
  c->put(Key::this_, cond);
  return c;
}

NodeList Parser::ordered_list() {
  NodeList items;
  do {
    NodePtr e;
    // ORDER BY ALL orders by every column in turn; ALL is a reserved word, never a
    // column's bare name, so it is kept as the word and not resolved as a column.
    if (check_word("ALL"_kw) && !check_op("(", 1) && !check_op(".", 1)) {
      advance();
      e = var("ALL");
    } else {
      e = expression();
    }
    NodePtr o = Node::make(Kind::Ordered);
    o->put(Key::this_, e);
    // Direction and null placement are recorded only when written, so a plain ORDER BY a stays
    // distinguishable from ORDER BY a ASC NULLS LAST.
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

// Reads just the first source; joins and comma-separated sources are left for the caller to
// collect with join_clause().
NodePtr Parser::from_clause_body() {
  NodePtr from = Node::make(Kind::From);
  from->put(Key::this_, source());
  return from;
}

NodePtr Parser::source() {
  DepthGuard guard(*this);
  NodePtr src;
  if (match_word("LATERAL"_kw)) {
    NodePtr l = Node::make(Kind::Lateral);
    // source_factor() also consumes the alias, so in LATERAL (...) x the alias sits on the inner
    // node and Lateral wraps the result.
    l->put(Key::this_, source_factor());
    return l;
  }
  src = source_factor();
  return src;
}

NodePtr Parser::source_factor() {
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
      // A parenthesised join has no node of its own: in (a JOIN b) the join is appended to the
      // node for a, which then stands for the whole group.
      NodePtr inner = source();
      while (NodePtr j = join_clause()) inner->append(Key::joins, j);
      expect_op(")");
      base = inner;
    }
  } else if (check_word("UNNEST"_kw)) {
    advance();
    expect_op("(");
    NodeList args = expression_list();
    expect_op(")");
    base = Node::make(Kind::Unnest);
    base->put(Key::expressions, args);
    // ORDINALITY comes before the alias and stores a true marker under offset. WITH OFFSET comes
    // after the alias and stores an identifier under the same key, named offset unless another
    // name follows.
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

NodePtr Parser::table_name() {
  NodeList parts;
  do {
    NodePtr id = identifier_token(false);
    if (!id) error("Expected a table name" + found());
    parts.push_back(id);
  } while (match_op("."));
  // This test runs before any alias is read, so a parenthesis directly after the name always means
  // a call. The dotted parts are joined into one name: s.f(1) calls "s.f".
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
  // Parts are assigned from the right: a.b.c gives table c, db b and catalog a, while a lone c
  // sets neither db nor catalog.
  t->put(Key::this_, parts.back());
  if (parts.size() >= 2) t->put(Key::db, parts[parts.size() - 2]);
  if (parts.size() >= 3) t->put(Key::catalog, parts[parts.size() - 3]);
  return t;
}

NodePtr Parser::join_clause() {
  // The comma is consumed unconditionally, so call this only where a comma must introduce another
  // source. The resulting Join has no method, side or kind.
  if (match_op(",")) {
    // A comma join may name a LATERAL source, as the JOIN form does.
    NodePtr j = Node::make(Kind::Join);
    j->put(Key::this_, source());
    return j;
  }
  // The prefix words are consumed before JOIN is confirmed. If it does not follow, the position is
  // restored and null returned, so callers can loop until null without losing tokens.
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
  // Only words actually written are stored: LEFT JOIN sets side alone, LEFT OUTER JOIN sets side
  // and kind, and a plain JOIN sets none.
  if (!method.empty()) j->put(Key::method, method);
  if (!side.empty()) j->put(Key::side, side);
  if (!kind.empty()) j->put(Key::kind, kind);
  j->put(Key::this_, source());
  if (match_word("ON"_kw)) {
    j->put(Key::on, expression());
  } else if (match_word("USING"_kw)) {
    expect_op("(");
    NodeList cols = column_names();
    j->put(Key::using_, cols);
  }
  return j;
}

}  // namespace sqltree::detail
