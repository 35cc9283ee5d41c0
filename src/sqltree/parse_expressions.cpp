// Reading expressions: the binary levels of the operator table, predicates, prefix and
// postfix operators, literals, calls, CASE, intervals, structs, lambdas and windows.

#include "sqltree/ascii.hpp"
#include "sqltree/parser_internal.hpp"

namespace sqltree::detail {

// Entry point for a full expression. It starts at the loosest level, so everything up to a token
// that no level can use, such as a comma or a closing parenthesis, belongs to the result.
NodePtr Parser::expression() {
  DepthGuard guard(*this);
  return parse_level(kOr);
}

// One binary level of the operator table: operands of the next tighter level joined,
// left to right, by the level's operators. NOT and the comparisons have levels of their
// own; past the exponent level come the prefix operators.
NodePtr Parser::parse_level(int level) {
  // Each level reads its operands from the next tighter one, so the recursion walks from OR down
  // to the prefix operators. NOT and the comparisons are taken out before the range tests, because
  // the generic loop below cannot read their forms. A level one past the exponent is what
  // parse_tight_levels asks for as the right operand of an exponent operator.
  if (level == kNot) return parse_not();
  if (level == kComparison) return parse_comparison();
  if (level > kExponent) return parse_unary();
  if (level >= kBitOr) return parse_tight_levels(level);
  ChainGuard chain(*this);
  NodePtr left = parse_level(level + 1);
  // The result so far becomes the left operand of the next operator, which makes the level
  // left-associative: a OR b OR c is read as (a OR b) OR c. The right operand comes from the
  // tighter level and so cannot swallow a second OR.
  while (const Operator* op = match_binary(level)) {
    chain.step();
    left = binary(op->kind, left, parse_level(level + 1));
  }
  return left;
}

// The levels from `level` to the exponent level, which hold only binary operators, read in
// one frame: the first operand, then each level's operators from the tightest level out,
// as the nested levels would read them. Each level's steps count in the chain until the
// level is done, as they would in a frame of its own.
NodePtr Parser::parse_tight_levels(int level) {
  // The first operand includes its prefix operators, so a leading minus binds tighter than any
  // binary operator read here.
  NodePtr left = parse_unary();
  // Going from tight to loose lets one loop replace the nested calls. For 1 * 2 + 3 the
  // multiplication is joined first and then becomes the left side of the addition. For 1 + 2 * 3
  // nothing matches until the additive level, whose right operand is read one level tighter and
  // takes in 2 * 3 whole.
  for (int l = kExponent; l >= level; --l) {
    ChainGuard chain(*this);
    while (const Operator* op = match_binary(l)) {
      chain.step();
      left = binary(op->kind, left, parse_level(l + 1));
    }
  }
  return left;
}

namespace {

using ReadLevels = std::array<ReadLevel, kExponent + 1>;

// Out of line and cold: only the first parse builds the levels.
[[gnu::noinline, gnu::cold]] ReadLevels build_read_levels() {
  ReadLevels out;
  for (const Operator& op : kOperators) {
    // An operator without a token cannot be matched in text. Skipping it also guarantees that the
    // first character read below exists.
    if (op.token.empty()) continue;
    ReadLevel& l = out[static_cast<std::size_t>(op.precedence)];
    bool word = (op.flags & kWordToken) != 0;
    // Zero marks a row as a symbol; match_row uses it to decide whether to compare keyword ids or
    // text.
    const std::uint16_t keyword = word ? keyword_of(op.token) : std::uint16_t(0);
    l.rows.push_back({&op, keyword});
    // Slot zero of the keyword table stays false even for a word that has no id, so the id zero
    // never marks a keyword of the level. In the other branch the cast to unsigned char keeps the
    // index from going negative.
    if (word)
      l.keywords[keyword] = keyword != 0;
    else
      l.first_chars[static_cast<unsigned char>(op.token[0])] = true;
  }
  return out;
}

}  // namespace

const ReadLevel* read_levels() {
  // Built once, on first use, and shared by later parses; C++ makes this initialisation
  // thread-safe. The pointer is indexed by precedence level, from zero to kExponent.
  static const ReadLevels levels = build_read_levels();
  return levels.data();
}

// The row of the level that the token spells in this dialect (consumed), or null.
const Operator* Parser::match_row(const ReadLevel& l, const Token& t) {
  for (const ReadRow& row : l.rows) {
    // Rows that this dialect does not read are passed over, so the same token may stand in several
    // rows with different meanings. Among the remaining rows the first match wins.
    if (!read_in(*row.op, postgres_, caret_power_)) continue;
    // The token type is compared as well as the spelling, so a string or a quoted identifier that
    // happens to spell an operator is not taken for one.
    if (row.keyword ? t.type == TokenType::Word && t.keyword == row.keyword
                    : t.type == TokenType::Op && t.text == row.op->token) {
      advance();
      return row.op;
    }
  }
  return nullptr;
}

// Reads at least one expression. After a comma another must follow, so a trailing comma is an
// error here.
NodeList Parser::expression_list() {
  NodeList items;
  do {
    items.push_back(expression());
  } while (match_op(","));
  return items;
}

// The caller has already consumed the opening token; this consumes the closing one. An empty list
// is allowed, unlike in expression_list.
NodeList Parser::expressions_until(std::string_view close) {
  NodeList items;
  if (!check_op(close)) items = expression_list();
  expect_op(close);
  return items;
}

// Expects the opening parenthesis to be consumed already and takes the closing one itself. At
// least one name is required.
NodeList Parser::column_names() {
  NodeList cols;
  do {
    NodePtr c = identifier_token(false);
    if (!c) error("Expected a column name" + found());
    cols.push_back(c);
  } while (match_op(","));
  expect_op(")");
  return cols;
}

NodePtr Parser::parse_not() {
  // NOT EXISTS is left alone here, since primary_word reads the two words together and builds the
  // negation itself.
  if (check_word("NOT"_kw) && !check_word("EXISTS"_kw, 1)) {
    advance();
    DepthGuard guard(*this);
    // The operand is another NOT or a whole comparison, so NOT a = b negates the comparison and
    // NOT NOT a nests two Not nodes.
    return unary(Kind::Not, parse_not());
  }
  return parse_level(kComparison);
}

// Reads comparisons and predicates in a loop, each one wrapping what was read before: a = b IS
// NULL becomes an IS test on the result of a = b. Operands come from the kBitOr level, which keeps
// an operand from consuming the next comparison, AND or OR.
NodePtr Parser::parse_comparison() {
  ChainGuard chain(*this);
  NodePtr left = parse_level(kBitOr);
  while (true) {
    chain.step();
    const Token& t = peek();
    if (t.type == TokenType::Op) {
      const Operator* op = match_binary(kComparison);
      // Nothing was consumed in this case, so a symbol such as a comma or a closing parenthesis is
      // still there for the caller.
      if (!op) break;
      Kind k = op->kind;
      NodePtr right = parse_level(kBitOr);
      if (k == Kind::ArrayContains) {
        // a @> ARRAY[x]
        NodePtr n = Node::make(Kind::ArrayContains);
        n->put(Key::this_, left);
        // A one-element array is replaced by its element, so a @> ARRAY[x] holds x itself. An
        // array of any other length stays a whole array as the right side.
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
      // Tried before the plain constants because it takes an expression as its right side. The
      // sense is the reverse of the words: IS DISTINCT FROM is the null-safe inequality, and IS
      // NOT DISTINCT FROM the null-safe equality.
      if (match_words({"DISTINCT"_kw, "FROM"_kw})) {
        left = binary(negated ? Kind::NullSafeEQ : Kind::NullSafeNEQ, left, parse_level(kBitOr));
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
      // The negated form has no kind of its own: x IS NOT NULL is a Not around x IS NULL.
      NodePtr is = binary(Kind::Is, left, right);
      left = negated ? unary(Kind::Not, is) : is;
      continue;
    }
    bool negated = false;
    // The word after NOT is checked before anything is consumed, so a NOT that starts no predicate
    // here stays in the input.
    if (w == "NOT"_kw && (check_word("IN"_kw, 1) || check_word("LIKE"_kw, 1) ||
                          check_word("ILIKE"_kw, 1) || check_word("BETWEEN"_kw, 1))) {
      advance();
      negated = true;
      // The predicate is now the current word, and the branches below choose by it.
      w = keyword();
    }
    NodePtr result;
    if (w == "IN"_kw) {
      advance();
      result = in_predicate(left);
    } else if (w == "BETWEEN"_kw) {
      advance();
      // Both bounds are read below the level of AND, so neither can take it as a logical operator.
      // In a BETWEEN 1 AND 2 AND b, the first AND separates the bounds and the second is left for
      // the AND level.
      NodePtr low = parse_level(kBitOr);
      expect_word("AND"_kw);
      NodePtr high = parse_level(kBitOr);
      result = Node::make(Kind::Between);
      result->put(Key::this_, left);
      result->put(Key::low, low);
      result->put(Key::high, high);
    } else if (w == "LIKE"_kw || w == "ILIKE"_kw) {
      advance();
      NodePtr pattern = parse_level(kBitOr);
      result = binary(w == "LIKE"_kw ? Kind::Like : Kind::ILike, left, pattern);
      // ESCAPE wraps the finished LIKE, and a NOT is put around both: a NOT LIKE p ESCAPE e is
      // Not(Escape(Like(a, p), e)).
      if (match_word("ESCAPE"_kw)) result = binary(Kind::Escape, result, parse_level(kBitOr));
    } else {
      if (negated) error("Expected IN, LIKE, ILIKE or BETWEEN after NOT");
      break;
    }
    left = negated ? unary(Kind::Not, result) : result;
  }
  return left;
}

// Called with IN already consumed. The three forms are told apart by the key that is filled:
// unnest, query or expressions.
NodePtr Parser::in_predicate(NodePtr left) {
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
  // Tested after the parenthesis is consumed, hence the offset zero. The query is wrapped in a
  // Subquery node, while a value list is stored directly.
  if (starts_query(0)) {
    NodePtr q = query();
    expect_op(")");
    in->put(Key::query, subquery(q));
    return in;
  }
  // This also consumes the closing parenthesis and accepts an empty list.
  NodeList items = expressions_until(")");
  in->put(Key::expressions, items);
  return in;
}

// Prefix operators nest to the right, and postfix operators bind tighter: -x::INT is the negation
// of the cast, not a cast of the negation.
NodePtr Parser::parse_unary() {
  DepthGuard guard(*this);
  if (match_op("-")) {
    NodePtr operand = parse_unary();
    return unary(Kind::Neg, operand);
  }
  // A unary plus changes nothing and leaves no node in the tree.
  if (match_op("+")) return parse_unary();
  if (match_op("~")) return unary(Kind::BitwiseNot, parse_unary());
  return parse_postfix(parse_primary());
}

// Applies postfix operators in reading order, each one around the result so far: a[1].b::INT is a
// cast of field b of element 1 of a. The first token that fits none of them ends the loop unread.
NodePtr Parser::parse_postfix(NodePtr e) {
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
      // The right side is a bare primary without postfix operators of its own. So a -> 'b' -> 'c'
      // extracts step by step from the left, and a -> 'b'::INT casts the extracted value rather
      // than the key.
      e = binary(Kind::JSONExtract, e, parse_primary());
    } else if (dialect_.settings.json_arrows && match_op("->>")) {
      e = binary(Kind::JSONExtractScalar, e, parse_primary());
    } else if (check_word("AT"_kw) && check_word("TIME"_kw, 1) && check_word("ZONE"_kw, 2)) {
      // All three words were checked ahead, so an AT that begins something else is never consumed.
      advance();
      advance();
      advance();
      NodePtr z = Node::make(Kind::AtTimeZone);
      z->put(Key::this_, e);
      // The zone is a bare primary as well, so a postfix operator after it applies to the
      // converted value.
      z->put(Key::zone, parse_primary());
      e = z;
    } else if (check_word("COLLATE"_kw)) {
      error("COLLATE is not supported");
    } else {
      return e;
    }
  }
}

NodePtr Parser::dot_access(NodePtr e, NodePtr field) {
  // A column reference grows into table.column, db.table.column, catalog.db.table.column.
  if (e->is(Kind::Column) && !e->get(Key::catalog) && !field->is(Kind::Star)) {
    // Each part shifts one place outward. With a.b read so far, b is the column and a the table;
    // adding c makes c the column, b the table and a the db.
    NodePtr col = Node::make(Kind::Column);
    col->put(Key::this_, field);
    col->put(Key::table, e->this_());
    col->put(Key::db, e->get(Key::table));
    col->put(Key::catalog, e->get(Key::db));
    if (!e->get(Key::db)) return col;
  }
  // A star takes the column's place and the earlier names move outward: t.* has table t, and s.t.*
  // has table t and db s.
  if (e->is(Kind::Column) && field->is(Kind::Star) && !e->get(Key::db)) {
    NodePtr col = Node::make(Kind::Column);
    col->put(Key::this_, field);
    col->put(Key::table, e->this_());
    col->put(Key::db, e->get(Key::table));
    return col;
  }
  // What cannot be a longer column name is a field access, such as the field of a call's result.
  return dot(e, field);
}

// Called with the opening bracket consumed. A plain index and a slice share the Bracket node; a
// slice is stored as a single Slice node inside it, with null for each part left out.
NodePtr Parser::bracket_access(NodePtr e) {
  NodeList idx;
  // x[a], x[a:b], x[:b], x[a:], x[a:b:k], and x[a:-:k], DuckDB's placeholder for an end
  // left out before a step (x[a::k] would read as a cast).
  NodePtr start, end, step;
  // The flag is needed because x[a] and x[a:] leave the same values in start, end and step.
  bool slice = false;
  if (!check_op(":")) start = expression();
  if (match_op(":")) {
    slice = true;
    // Only a minus directly followed by a colon is the placeholder. In x[1:-:2] it is skipped and
    // end stays null, while in x[1:-1] the minus starts an ordinary expression.
    if (check_op("-") && check_op(":", 1)) {
      advance();
    } else if (!check_op("]") && !check_op(":")) {
      end = expression();
    }
    if (match_op(":") && !check_op("]")) step = expression();
  }
  expect_op("]");
  NodePtr b = Node::make(Kind::Bracket);
  b->put(Key::this_, e);
  if (slice) {
    NodePtr s = Node::make(Kind::Slice);
    s->put(Key::this_, start);
    s->put(Key::expression, end);
    s->put(Key::step, step);
    b->put(Key::expressions, NodeList{s});
  } else {
    b->put(Key::expressions, NodeList{start});
  }
  // Records the dialect's index base on the node when it is not zero; a node without an offset
  // therefore counts from zero.
  if (dialect_.settings.index_offset != 0)
    b->put(Key::offset, ArgValue(static_cast<std::int64_t>(dialect_.settings.index_offset)));
  return b;
}

// Reads one operand without prefix or postfix operators, choosing by the type of the next token.
// The reference t still names that token after advance() has moved past it.
NodePtr Parser::parse_primary() {
  DepthGuard guard(*this);
  const Token& t = peek();
  switch (t.type) {
    case TokenType::Number: {
      advance();
      return number_literal(std::string_view(t.text));
    }
    case TokenType::String: {
      advance();
      // An X prefix makes a hex string, whose text is kept undecoded. Other strings become plain
      // literals.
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
      // A quoted name followed by a parenthesis is a call too. Passing false makes finish_call
      // skip the dialect's function readers for it.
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

// Tries the meanings of a leading symbol from the most specific on. A star here is an operand,
// since a multiplication sign after an operand is taken by the binary levels.
NodePtr Parser::primary_op() {
  const Token& t = peek();
  if (t.text == "*") {
    advance();
    return star_modifiers(star());
  }
  if (t.text == "(") {
    // The parenthesis has not been consumed yet, so the query is looked for one token further on.
    if (starts_query(1)) {
      advance();
      NodePtr q = query();
      expect_op(")");
      return subquery(q);
    }
    // Must be asked while the parenthesis is still unread, because both lambda_ahead and
    // lambda_expr begin with it.
    if (lambda_ahead()) return lambda_expr();
    advance();
    NodeList items = expression_list();
    expect_op(")");
    // A single item keeps its parentheses as a Paren node; two or more make a tuple.
    if (items.size() == 1) return paren(items[0]);
    return tuple(items);
  }
  if (t.text == "[" && dialect_.settings.bracket_arrays) {
    advance();
    if (match_op("]")) return array({});
    NodePtr first = expression();
    // Whether the brackets hold a comprehension or a list is known only after the first
    // expression, which serves as the comprehension's body or the list's first element.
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
      // A trailing comma is allowed: [1, 2,] has two elements.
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
          // Keys written as a string or a quoted identifier are marked quoted, and a bare word is
          // not: {'a': 1} and {a: 1} differ in that flag alone.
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

// Attaches the modifiers to the star node it is given and returns the same node. EXCLUDE and
// EXCEPT are two spellings that fill one key.
NodePtr Parser::star_modifiers(NodePtr s) {
  if (match_word("EXCLUDE"_kw) || match_word("EXCEPT"_kw)) {
    NodeList cols;
    // Without parentheses just one column is read. In * EXCLUDE a, b the comma then belongs to the
    // surrounding list, and b is a separate item.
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
      // Read as select items, so each replacement can carry the name of the column it replaces.
      items.push_back(select_item());
    } while (match_op(","));
    expect_op(")");
    s->put(Key::replace, items);
  }
  return s;
}

// Looks ahead without consuming anything, because a parenthesised list of names may just as well
// be a tuple or a grouping.
bool Parser::lambda_ahead() const {
  // (a, b) ->
  if (!check_op("(")) return false;
  std::size_t k = 1;
  while (true) {
    // Only words separated by commas can be parameters. For (a, b) -> the scan reaches the closing
    // parenthesis at k = 4 and finds the arrow at 5; for (a + b) it stops at the plus sign.
    if (peek(k).type != TokenType::Word) return false;
    ++k;
    if (check_op(")", k)) return check_op("->", k + 1);
    if (!check_op(",", k)) return false;
    ++k;
  }
}

NodePtr Parser::lambda_expr() {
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
  // The one-parameter form is recognised only in dialects with lambdas, but the parenthesised form
  // gets here in the others as well, so the setting is checked again.
  if (!dialect_.settings.lambdas) error("This dialect has no lambda expressions");
  NodePtr body = expression();
  NodePtr l = Node::make(Kind::Lambda);
  l->put(Key::this_, body);
  // The parameters are kept under expressions, apart from the body; the scope builder relies on
  // this to tell parameter names from columns.
  l->put(Key::expressions, params);
  return l;
}

// Handles the words with a syntax of their own first, most of them only if the following token
// fits. A word that passes all these tests is an ordinary function or column name, so a column may
// be called date or map.
NodePtr Parser::primary_word() {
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
    // TRY_CAST and SAFE_CAST are two spellings of one kind.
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
    // The date part is upper-cased into a bare word, so year and 'year' both become YEAR.
    e->put(Key::this_, var(upper_ascii(unit.text)));
    e->put(Key::expression, value);
    return e;
  }
  // An operator after the word, other than an opening parenthesis or a minus, means that interval
  // is a name here, as in interval + 1.
  if (w == "INTERVAL"_kw && (peek(1).type != TokenType::Op || check_op("(", 1) || check_op("-", 1)))
    return interval_expr();
  if (w == "EXISTS"_kw || (w == "NOT"_kw && check_word("EXISTS"_kw, 1))) {
    // Reached with NOT as the current word when parse_not has left NOT EXISTS in place.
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
    // SOME becomes the same kind as ANY. The operand may be a query or an expression such as an
    // array, and the latter is put in a Paren node so that both forms are stored enclosed.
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
      NodeList items = expressions_until("]");
      return array(items);
    }
    // The offset two looks past ARRAY and the parenthesis. When no query follows, the word falls
    // through to the ordinary call at the end.
    if (check_op("(", 1) && starts_query(2)) {
      advance();
      advance();
      // An array subquery: the array of the query's rows, kept as ARRAY(query). Read as an
      // array constructor it would be an array of one scalar subquery.
      NodePtr q = query();
      expect_op(")");
      return anonymous("ARRAY", {std::move(q)});
    }
    if (check_op("<", 1)) {  // ARRAY<T>[...]
      advance();
      NodePtr type;
      {
        // re-read as a type
        --pos_;
        // The position was moved back onto ARRAY, since data_type reads the complete type,
        // including that word. The bracketed values that follow are then cast to it, so
        // ARRAY<INT>[1] is a cast of [1].
        type = data_type(true);
      }
      expect_op("[");
      NodeList items = expressions_until("]");
      return cast(array(items), type);
    }
  }
  if (w == "STRUCT"_kw && (check_op("(", 1) || check_op("<", 1))) return struct_expr();
  if (w == "MAP"_kw && check_op("{", 1)) {
    advance();
    advance();
    // Keys and values are collected in parallel, and matching positions form an entry: MAP {'a':
    // 1, 'b': 2} gives the keys a, b and the values 1, 2.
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
  // Typed literals: DATE '2020-01-01', TIMESTAMP '...', DOUBLE '1.5', JSON '...'. The
  // template road writes a DOUBLE literal as DOUBLE '...', which the tree road parses back.
  if (peek(1).type == TokenType::String &&
      (w == "DATE"_kw || w == "TIME"_kw || w == "TIMESTAMP"_kw || w == "TIMESTAMPTZ"_kw ||
       w == "DATETIME"_kw || w == "DOUBLE"_kw || w == "JSON"_kw)) {
    // The string that must follow is what separates DATE '2020-01-01' from a column named date.
    advance();
    std::string text = advance().text;
    if (w == "JSON"_kw) {
      NodePtr j = Node::make(Kind::JSON);
      j->put(Key::this_, string_literal(text));
      return j;
    }
    // A typed literal is stored as a cast of its text, so DATE '2020-01-01' and CAST('2020-01-01'
    // AS DATE) share one form.
    return cast(string_literal(text), DataType::build(keyword_text(w), dialect_.name()));
  }
  if (w == "CURRENT_TIMESTAMP"_kw || w == "CURRENT_DATE"_kw) {
    advance();
    // The parentheses are optional, and only an empty pair is consumed.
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
  // The name is unquoted, so finish_call may look it up among the dialect's known functions.
  if (check_op("(")) {
    advance();
    return finish_call(t.text, call_arguments(), true);
  }
  return column(to_identifier(t.text, false));
}

NodePtr Parser::case_expr() {
  expect_word("CASE"_kw);
  NodePtr c = Node::make(Kind::Case);
  // An expression before the first WHEN makes this the form that compares one value with each
  // branch. Without it, this_ stays unset, which is how simplify recognises a CASE whose branches
  // hold conditions.
  if (!check_word("WHEN"_kw)) c->put(Key::this_, expression());
  while (match_word("WHEN"_kw)) {
    NodePtr cond = expression();
    expect_word("THEN"_kw);
    NodePtr result = expression();
    // Each branch is an If node holding its condition and result, and the branches keep their
    // written order, which decides the first match.
    NodePtr branch = Node::make(Kind::If);
    branch->put(Key::this_, cond);
    branch->put(Key::true_, result);
    c->push(Key::ifs, branch);
  }
  if (c->list(Key::ifs).empty()) error("Expected WHEN" + found());
  // Without ELSE the default stays unset, which readers of the node have to treat as NULL.
  if (match_word("ELSE"_kw)) c->put(Key::default_, expression());
  expect_word("END"_kw);
  return c;
}

// The amount may be a string, a number, a negated number, a parenthesised expression or a single
// primary. The unit is read after it unless the string already contained one.
NodePtr Parser::interval_expr() {
  expect_word("INTERVAL"_kw);
  NodePtr value;
  if (peek().type == TokenType::String) {
    std::string text = advance().text;
    // INTERVAL '1 day' carries its unit inside the string.
    std::size_t space = text.find(' ');
    // The string is taken apart only if no word follows it. For '1 day' the first space is at 1,
    // which gives the quantity 1 and the unit DAY.
    if (space != std::string::npos && peek().type != TokenType::Word) {
      std::string qty = text.substr(0, space);
      std::string unit = text.substr(space + 1);
      while (!unit.empty() && unit.back() == ' ') unit.pop_back();
      // What follows the quantity must be a single word. In '1 day 2 hours' the rest still
      // contains a space, so the whole text is kept with an empty unit.
      if (!unit.empty() && unit.find(' ') == std::string::npos)
        return interval(string_literal(qty), upper_ascii(unit));
      return interval(string_literal(text), "");
    }
    value = string_literal(text);
  } else if (peek().type == TokenType::Number) {
    value = number_literal(std::string_view(advance().text));
  } else if (match_op("-")) {
    // Only a number may follow the minus sign; a longer expression needs parentheses.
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
    std::string u = upper_ascii(peek().text);
    // A word outside the list is left unread, since it may belong to the surrounding query, such
    // as AS before an alias.
    if (units.count(u)) {
      advance();
      unit = u;
      // A range is stored as one unit text, for example DAY TO SECOND.
      if (match_word("TO"_kw)) {
        const Token& to = advance();
        unit += " TO " + upper_ascii(to.text);
      }
    }
  }
  NodePtr n = Node::make(Kind::Interval);
  n->put(Key::this_, value);
  if (!unit.empty()) n->put(Key::unit, var(unit));
  return n;
}

NodePtr Parser::struct_expr() {
  NodePtr type;
  // With type arguments, data_type reads from the word STRUCT on; without them the word is simply
  // skipped. Either way the opening parenthesis comes next.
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
        // The name goes on the left although it is written last, so 1 AS a has the same shape as
        // the entry a: 1 in a brace struct.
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
  // STRUCT<a INT>(1) becomes a cast of the plain struct to the given type.
  return type ? cast(s, type) : s;
}

// Expects the opening parenthesis to be consumed and takes the closing one. Modifiers inside the
// parentheses are folded into the argument list, except the NULLS handling, which is handed to
// finish_call through pending_nulls_.
NodeList Parser::call_arguments() {
  NodeList args;
  if (match_op(")")) return args;
  bool distinct = false;
  if (match_word("DISTINCT"_kw))
    distinct = true;
  else
    match_word("ALL"_kw);
  do {
    NodePtr a;
    // A bare star, as in COUNT(*), is recognised by the token after it. A star with modifiers goes
    // through expression() instead, which reads them.
    if (check_op("*") && (check_op(")", 1) || check_op(",", 1))) {
      advance();
      a = star();
    } else if ((peek().type == TokenType::Word || peek().type == TokenType::QuotedId) &&
               (check_op(":=", 1) || check_op("=>", 1))) {
      NodePtr name = identifier_token(false);
      // The operator is noted before it is consumed, because := and => produce different kinds.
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
  // The NULLS handling stands after the ordering (DuckDB) or before it (BigQuery's
  // ARRAY_AGG(x IGNORE NULLS ORDER BY y)).
  std::string nulls;
  // Runs before and after the ordering to accept either position; once one has been found, the
  // second call reads nothing.
  const auto read_nulls = [&] {
    if (!nulls.empty()) return;
    if (match_words({"IGNORE"_kw, "NULLS"_kw}))
      nulls = "IGNORE";
    else if (match_words({"RESPECT"_kw, "NULLS"_kw}))
      nulls = "RESPECT";
  };
  read_nulls();
  NodePtr order;
  if (match_words({"ORDER"_kw, "BY"_kw})) {
    order = Node::make(Kind::Order);
    order->put(Key::expressions, ordered_list());
  }
  read_nulls();
  // BigQuery's ARRAY_AGG(x ORDER BY y LIMIT n) keeps the first n values.
  NodePtr limit = match_word("LIMIT"_kw) ? expression() : nullptr;
  expect_op(")");
  // A single Distinct node takes in all arguments, so COUNT(DISTINCT a, b) ends up with one
  // argument. This has to precede the ordering and limit, which wrap the first argument.
  if (distinct) {
    NodePtr d = Node::make(Kind::Distinct);
    d->put(Key::expressions, args);
    args = {d};
  }
  // For ARRAY_AGG(DISTINCT x ORDER BY y LIMIT 2) the first argument becomes
  // Limit(Order(Distinct(x))). Further arguments stay outside: in STRING_AGG(x, ',' ORDER BY y)
  // only x is wrapped.
  if (order && !args.empty()) {
    order->put(Key::this_, args[0]);
    args[0] = order;
  }
  if (limit && !args.empty()) {
    // Held like the ordering: around the first argument, with its ordering inside.
    NodePtr l = Node::make(Kind::Limit);
    l->put(Key::this_, args[0]);
    l->put(Key::expression, limit);
    args[0] = l;
  }
  // Set last, from a local, because calls nested in the arguments pass through the same member
  // while this list is being read.
  pending_nulls_ = nulls;
  return args;
}

NodePtr Parser::finish_call(const std::string& name, NodeList args, bool known_names) {
  // Taken and cleared at once. A later call with no arguments returns early from call_arguments
  // without setting the member, and would otherwise inherit this call's handling.
  std::string nulls = pending_nulls_;
  pending_nulls_.clear();
  std::string up = upper_ascii(name);
  NodePtr call;
  if (known_names) {
    // A reader may return null to decline the arguments, and the general forms below then apply.
    if (const auto* reader = dialect_.function_reader(up)) call = (*reader)(args);
  }
  if (!call) {
    // With any other number of arguments, IF is treated as an ordinary function name.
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
  // The wrappers are added in reading order, so FILTER encloses a NULLS modifier from inside the
  // parentheses, and a window encloses both.
  if (match_word("FILTER"_kw)) {
    expect_op("(");
    expect_word("WHERE"_kw);
    NodePtr cond = expression();
    expect_op(")");
    call = binary(Kind::Filter, call, clause(Kind::Where, cond));
  }
  // Trino's lag(x) IGNORE NULLS OVER (...): the words after the parentheses belong to a
  // windowed call only. Before a closing parenthesis they are the enclosing call's, as in
  // BigQuery's ARRAY_AGG(IF(c, x, NULL) IGNORE NULLS), and stay for it to read.
  if (check_word("OVER"_kw, 2)) {
    if (match_words({"IGNORE"_kw, "NULLS"_kw}))
      call = unary(Kind::IgnoreNulls, call);
    else if (match_words({"RESPECT"_kw, "NULLS"_kw}))
      call = unary(Kind::RespectNulls, call);
  }
  if (match_word("OVER"_kw)) {
    // OVER takes either a specification in parentheses or the name of a window. A name is stored
    // as text under alias, with no partition, order or frame.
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

// Reads the parts in their fixed order: partition, ordering, frame. Each may be missing and then
// leaves its key unset, so OVER () gives a Window holding just the function.
NodePtr Parser::window_spec(NodePtr fn) {
  expect_op("(");
  NodePtr w = Node::make(Kind::Window);
  w->put(Key::this_, fn);
  if (match_words({"PARTITION"_kw, "BY"_kw})) {
    NodeList parts = expression_list();
    w->put(Key::partition_by, parts);
  }
  if (match_words({"ORDER"_kw, "BY"_kw})) {
    NodePtr o = Node::make(Kind::Order);
    o->put(Key::expressions, ordered_list());
    w->put(Key::order, o);
  }
  if (check_word("ROWS"_kw) || check_word("RANGE"_kw) || check_word("GROUPS"_kw)) {
    NodePtr spec = Node::make(Kind::WindowSpec);
    spec->put(Key::kind, upper_ascii(advance().text));
    // ROWS 2 PRECEDING has a single bound: only the start is filled, and the end keys stay unset.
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

// Writes one bound into two keys, the value and its side. 2 PRECEDING stores the value 2 and the
// side PRECEDING; CURRENT ROW is complete in itself and returns before a side is asked for.
void Parser::frame_bound(Node& spec, Key value_key, Key side_key) {
  if (match_word("UNBOUNDED"_kw)) {
    spec.set(value_key, "UNBOUNDED");
  } else if (match_words({"CURRENT"_kw, "ROW"_kw})) {
    spec.set(value_key, "CURRENT ROW");
    return;
  } else {
    // Reading at the additive level allows 1 + 1 PRECEDING and leaves the AND between two bounds
    // to window_spec.
    spec.set(value_key, parse_level(kAdditive));
  }
  if (match_word("PRECEDING"_kw))
    spec.set(side_key, "PRECEDING");
  else if (match_word("FOLLOWING"_kw))
    spec.set(side_key, "FOLLOWING");
  else
    error("Expected PRECEDING or FOLLOWING" + found());
}

}  // namespace sqltree::detail
