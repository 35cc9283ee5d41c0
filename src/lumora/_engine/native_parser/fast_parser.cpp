#include "lumora/_engine/native_parser/fast_parser.hpp"

#include <bitset>
#include <cstddef>
#include <mutex>
#include <vector>

#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/grammar_guard.hpp"

#ifdef EOF
#undef EOF
#endif

// How the choices are made. The generated parser takes, at every decision, the first
// alternative (in grammar order) from which the rest of the input can still be parsed; an
// optional part or one more turn of a loop counts as the first alternative. This parser takes
// an alternative only where every earlier one is certain to fail from the tokens it has
// looked at, and gives up where it cannot be certain: then, whenever the chosen way parses the
// whole input, it is the way the generated parser takes. A keyword may stand as a name almost
// everywhere, which is what most of the care below is about.
//
// The tree is built in the generated parser's steps: a rule's context is added to its parent
// when the rule starts, a labelled alternative's context (copied from the rule's context)
// takes its place, a leaf is added per matched token, and a context stops at the last token
// matched before the rule ends (at the end of file once EOF is matched). A left-recursive rule
// makes its first operand's context, and each operator then makes a new context whose first
// child is the one before; only the outermost joins the parent, when the rule ends.

namespace lumora::native_parser {

namespace {

using P = omrel::OmrelParser;
using antlr4::ParserRuleContext;
using antlr4::Token;

constexpr size_t kEof = antlr4::Token::EOF;
constexpr size_t kTypes = 1024;
using TokenSet = std::bitset<kTypes>;

// Rule calls that the fast path follows at once; deeper input is left to the generated
// parser and its guards (a parenthesis costs about six).
constexpr int kMaxDepth = 600;

// The generated parser's invoking state of a context that no rule invoked.
constexpr size_t kNoState = static_cast<size_t>(-1);

bool in(const TokenSet& set, size_t type) { return type < kTypes && set.test(type); }

TokenSet tokens_of(std::initializer_list<size_t> types) {
  TokenSet set;
  for (size_t type : types) set.set(type);
  return set;
}

// The tokens that can begin rule `rule`.
TokenSet first_of(const antlr4::atn::ATN& atn, size_t rule) {
  TokenSet set;
  const antlr4::misc::IntervalSet tokens = atn.nextTokens(atn.ruleToStartState[rule]);
  for (const antlr4::misc::Interval& interval : tokens.getIntervals()) {
    for (ssize_t type = interval.a; type <= interval.b; ++type) {
      if (type >= 0 && static_cast<size_t>(type) < kTypes) set.set(static_cast<size_t>(type));
    }
  }
  return set;
}

struct Sets {
  TokenSet identifier;       // identifierNoLog
  TokenSet safe_identifier;  // safeIdentifierKeywords
  TokenSet function;         // functionIdentifier
  TokenSet safe_function;    // safeFunctionKeywords
  TokenSet expression;
  TokenSet select_item;
  TokenSet predicate;
  TokenSet comparison;
  TokenSet aggregation;
  TokenSet feature_lead;  // featureExpression
  TokenSet scalar_type;   // typeIdentifierScalar
  TokenSet alias_type;    // typeIdentifierAlias
  TokenSet datatype;      // the type names of typeConstructor
  TokenSet bind;          // the keywords that begin a tableEquivalent
  TokenSet number;
  TokenSet plain;         // names and literals: no keyword, no operator
  // Keywords that end a select item or continue one when they follow a name: a select item
  // that begins with a name keyword followed by one of these may read two ways.
  TokenSet after_name;
};

const Sets& sets_for(const antlr4::atn::ATN& atn) {
  static Sets sets;
  static std::once_flag once;
  std::call_once(once, [&] {
    sets.identifier = first_of(atn, P::RuleIdentifierNoLog);
    sets.safe_identifier = first_of(atn, P::RuleSafeIdentifierKeywords);
    sets.function = first_of(atn, P::RuleFunctionIdentifier);
    sets.safe_function = first_of(atn, P::RuleSafeFunctionKeywords);
    sets.expression = first_of(atn, P::RuleExpression);
    sets.select_item = first_of(atn, P::RuleSelectItem);
    sets.predicate = first_of(atn, P::RulePredicateExpr);
    sets.comparison = first_of(atn, P::RuleComparisonOperator);
    sets.aggregation = first_of(atn, P::RuleAggregationFunctions);
    sets.feature_lead = first_of(atn, P::RuleFeatureExpression);
    sets.scalar_type = first_of(atn, P::RuleTypeIdentifierScalar);
    sets.alias_type = first_of(atn, P::RuleTypeIdentifierAlias);
    sets.datatype = tokens_of(
        {P::TINYINT,        P::SMALLINT,          P::INT,
         P::BIGINT,         P::HUGEINT,           P::FLOAT,
         P::DOUBLE,         P::DECIMAL,           P::VARCHAR,
         P::BOOLEAN,        P::DATE,              P::TIMESTAMP,
         P::TIMESTAMPTZ,    P::INTERVAL,          P::JSON,
         P::BITSTRING,      P::BINARY,            P::GEOG_POINT,
         P::GEOG_LINESTRING, P::GEOG_POLYGON,     P::GEOG_MULTIPOINT,
         P::GEOG_MULTILINESTRING, P::GEOG_MULTIPOLYGON, P::GEOG_MULTIANY,
         P::GEOM_POINT,     P::GEOM_LINESTRING,   P::GEOM_POLYGON,
         P::GEOM_MULTIPOINT, P::GEOM_MULTILINESTRING, P::GEOM_MULTIPOLYGON,
         P::GEOM_MULTIANY,  P::TYPE,              P::FEATURE,
         P::FIELD,          P::EMPTY,             P::UNSPECIFIED,
         P::INT8,           P::INT16,             P::INT32,
         P::INT64,          P::INT128,            P::INTEGER,
         P::FLOAT32,        P::FLOAT64});
    sets.bind = tokens_of({P::BIND_VALUE, P::BIND_VALUES, P::BIND_SQL, P::BIND_SQL_OR,
                           P::BIND_COLUMNS, P::BIND_KEYSET});
    sets.number = tokens_of({P::INTEGER_VALUE, P::DECIMAL_VALUE, P::DOUBLE_VALUE});
    sets.plain = tokens_of({P::IDENTIFIER, P::QUOTED_IDENTIFIER, P::DIGIT_IDENTIFIER, P::STRING,
                            P::BACKTICK_STRING, P::INTEGER_VALUE, P::DECIMAL_VALUE,
                            P::DOUBLE_VALUE});
    sets.after_name = tokens_of(
        {P::FROM,  P::AS,      P::COMMENT,  P::FOR,     P::ORDER,   P::LIMIT,   P::OFFSET,
         P::GROUP, P::HAVING,  P::IS,       P::NOT,     P::IN,      P::LIKE,    P::ILIKE,
         P::BETWEEN, P::AND,   P::OR,       P::AT,      P::DISPLAYS, P::ESCAPE, P::DISTINCT,
         P::TRACE, P::ASTERISK, P::WHERE,   P::WHILE_KW});
  });
  return sets;
}

// The fast path gives up.
struct GiveUp {};

class FastParser {
 public:
  FastParser(const Sets& sets, antlr4::tree::ParseTreeTracker& tracker,
             std::vector<Token*>& tokens, std::vector<size_t>& types)
      : s_(sets), tracker_(tracker), tokens_(tokens), types_(types) {}

  ParserRuleContext* multi_statement() {
    auto* c = enter<P::MultiStatementContext>(nullptr, kNoState);
    statement(c);
    while (la() == P::SEMICOLON && la(2) != kEof) {
      consume(c);
      statement(c);
    }
    if (la() == P::SEMICOLON) consume(c);
    match(c, kEof);
    finish(c);
    return c;
  }

  ParserRuleContext* single_statement() {
    auto* c = enter<P::SingleStatementContext>(nullptr, kNoState);
    statement(c);
    match(c, kEof);
    finish(c);
    return c;
  }

  size_t position() const { return pos_; }

 private:
  // -------------------------------------------------------------------------------------
  // Tokens and contexts

  size_t la(size_t k = 1) const {
    const size_t at = pos_ + k - 1;
    return at < types_.size() ? types_[at] : kEof;
  }
  size_t type_at(size_t at) const { return at < types_.size() ? types_[at] : kEof; }
  Token* next_token() const { return tokens_[pos_]; }
  Token* previous_token() const { return pos_ > 0 ? tokens_[pos_ - 1] : nullptr; }

  // The leaf of the next token, added to `c`; EOF is matched but not passed.
  Token* consume(ParserRuleContext* c) {
    Token* token = tokens_[pos_];
    auto* leaf = tracker_.createInstance<antlr4::tree::TerminalNodeImpl>(token);
    leaf->parent = c;
    c->children.push_back(leaf);
    if (types_[pos_] == kEof) {
      matched_eof_ = true;
    } else {
      ++pos_;
    }
    return token;
  }

  Token* match(ParserRuleContext* c, size_t type) {
    if (la() != type) throw GiveUp();
    return consume(c);
  }

  // A rule's context, a child of `parent` from the next token on.
  template <class C>
  C* enter(ParserRuleContext* parent, size_t state = 0) {
    C* c = tracker_.createInstance<C>(parent, state);
    c->start = next_token();
    if (parent != nullptr) parent->children.push_back(c);
    return c;
  }

  // The context of labelled alternative L of a rule whose context class is C.
  template <class L, class C>
  L* enter_alt(ParserRuleContext* parent) {
    C rule(parent, 0);
    rule.start = next_token();
    L* c = tracker_.createInstance<L>(&rule);
    if (parent != nullptr) parent->children.push_back(c);
    return c;
  }

  void finish(ParserRuleContext* c) const {
    c->stop = matched_eof_ ? tokens_[pos_] : previous_token();
  }

  // The first operand of a left-recursive rule: alternative L of rule context C, joined to
  // `parent` only by unroll.
  template <class L, class C>
  L* recursion_start(ParserRuleContext* parent) {
    C rule(parent, 0);
    rule.start = next_token();
    return tracker_.createInstance<L>(&rule);
  }

  // An operator's context of a left-recursive rule, with the operand before as first child.
  template <class L, class C>
  L* recursion_step(ParserRuleContext* parent, ParserRuleContext* previous) {
    C rule(parent, 0);
    L* c = tracker_.createInstance<L>(&rule);
    previous->parent = c;
    previous->stop = previous_token();
    c->start = previous->start;
    c->children.push_back(previous);
    return c;
  }

  void unroll(ParserRuleContext* result, ParserRuleContext* parent) const {
    result->stop = previous_token();
    result->parent = parent;
    if (parent != nullptr) parent->children.push_back(result);
  }

  struct Nest {
    explicit Nest(FastParser& parser) : parser_(parser) {
      if (++parser_.depth_ > kMaxDepth) throw GiveUp();
    }
    ~Nest() { --parser_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    FastParser& parser_;
  };

  // The position just past the bracket that closes the one at `open`, or 0 when the input
  // ends first. Parentheses and brackets count, as the grammar pairs them.
  size_t after_closing(size_t open) const {
    size_t depth = 0;
    for (size_t at = open; at < types_.size(); ++at) {
      const size_t type = types_[at];
      if (type == P::LEFT_PAREN || type == P::LEFT_BRACKET) {
        ++depth;
      } else if (type == P::RIGHT_PAREN || type == P::RIGHT_BRACKET) {
        if (depth == 0) return 0;
        if (--depth == 0) return at + 1;
      } else if (type == kEof) {
        return 0;
      }
    }
    return 0;
  }

  // Whether a token of `type` stands at nesting depth zero between `from` and the closing
  // bracket of the bracket just before `from`.
  bool inside_at_depth_zero(size_t from, size_t type) const {
    size_t depth = 0;
    for (size_t at = from; at < types_.size(); ++at) {
      const size_t t = types_[at];
      if (t == P::LEFT_PAREN || t == P::LEFT_BRACKET || t == P::CASE) {
        ++depth;
      } else if (t == P::RIGHT_PAREN || t == P::RIGHT_BRACKET || t == P::END) {
        if (depth == 0) return false;
        --depth;
      } else if (t == kEof) {
        return false;
      } else if (t == type && depth == 0) {
        return true;
      }
    }
    return false;
  }

  // -------------------------------------------------------------------------------------
  // Statements and queries

  void statement(ParserRuleContext* parent) {
    Nest nest(*this);
    switch (la()) {
      case P::SELECT:
      case P::RETURN:
      case P::WITH:
      case P::DEFINE:
      case P::CONST:
      case P::LEFT_PAREN: {
        auto* c = enter_alt<P::SelectContext, P::StatementContext>(parent);
        query(c);
        finish(c);
        return;
      }
      case P::USE: {
        auto* c = enter_alt<P::UseNamespaceAsAliasContext, P::StatementContext>(parent);
        consume(c);
        for (;;) {
          c->namespaceIdentifierContext = namespace_identifier(c);
          c->namespace_used.push_back(c->namespaceIdentifierContext);
          if (la() == P::AS) {
            consume(c);
            c->identifierContext = identifier(c);
            c->alias.push_back(c->identifierContext);
          }
          if (la() != P::COMMA) break;
          consume(c);
        }
        finish(c);
        return;
      }
      case P::CREATE: {
        size_t at = pos_ + 1;
        while (type_at(at) == P::OR_REPLACE || type_at(at) == P::TEMPORARY) ++at;
        if (type_at(at) != P::FEATURE) throw GiveUp();
        auto* c = enter_alt<P::CreateFeatureContext, P::StatementContext>(parent);
        create_single_feature(c);
        finish(c);
        return;
      }
      case P::EXPLAIN:
      case P::FORMAT: {
        // A parenthesis after the keyword opens an option block or a wrapped statement.
        const size_t next = la(2);
        if (next == P::LEFT_PAREN) throw GiveUp();
        const bool alone = next == kEof || next == P::SEMICOLON;
        if (la() == P::EXPLAIN) {
          if (alone) {
            wrapper<P::ExplainMultiStatementsContext>(parent, false);
          } else {
            wrapper<P::ExplainStatementContext>(parent, true);
          }
        } else if (alone) {
          wrapper<P::FormatMultiStatementsContext>(parent, false);
        } else {
          wrapper<P::FormatStatementContext>(parent, true);
        }
        return;
      }
      default:
        throw GiveUp();
    }
  }

  // EXPLAIN or FORMAT, with the statement it wraps when `wraps`.
  template <class L>
  void wrapper(ParserRuleContext* parent, bool wraps) {
    auto* c = enter_alt<L, P::StatementContext>(parent);
    consume(c);
    if (wraps) statement(c);
    finish(c);
  }

  void create_single_feature(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::CreateSingleFeatureStatementContext>(parent);
    consume(c);  // CREATE
    while (la() == P::OR_REPLACE || la() == P::TEMPORARY) {
      c->_tset438 = consume(c);
      c->modifiers.push_back(c->_tset438);
    }
    match(c, P::FEATURE);
    if (la() == P::IF_NOT_EXISTS) consume(c);
    c->featureName = feature_identifier(c);
    if (la() == P::IN) {
      consume(c);
      c->namespace_in = namespace_identifier(c);
      if (la() == P::IF_EMPTY) consume(c);
    }
    match(c, P::AS);
    if (query_at(pos_)) {
      c->bodyQuery = query(c);
    } else {
      c->expressionFeature = expression(c);
      if (la() == P::FROM) {
        consume(c);
        c->relationContext = relation(c);
        c->from.push_back(c->relationContext);
        while (la() == P::COMMA) {
          consume(c);
          c->relationContext = relation(c);
          c->from.push_back(c->relationContext);
        }
      }
    }
    finish(c);
  }

  // Whether a query (rather than an expression) begins at position `at`, where both may:
  // SELECT or RETURN before what can only begin an item (SELECT is also a name). Gives up
  // on the blocks, the binding sources and a parenthesis before a query, which need a
  // longer look.
  bool query_at(size_t at) const {
    const size_t first = type_at(at);
    if (first == P::CONST || first == P::WITH || first == P::DEFINE || in(s_.bind, first)) {
      throw GiveUp();
    }
    if (first == P::SELECT || first == P::RETURN) {
      const size_t next = type_at(at + 1);
      if (!in(s_.select_item, next) || in(s_.after_name, next)) throw GiveUp();
      return true;
    }
    if (first == P::LEFT_PAREN) {
      while (type_at(at) == P::LEFT_PAREN) ++at;
      const size_t inner = type_at(at);
      if (inner == P::SELECT || inner == P::RETURN || inner == P::CONST || inner == P::WITH ||
          inner == P::DEFINE || in(s_.bind, inner)) {
        throw GiveUp();
      }
    }
    return false;
  }

  P::QueryContext* query(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter_alt<P::SelectQueryContext, P::QueryContext>(parent);
    if (la() == P::CONST) const_block(c);
    if (la() == P::DEFINE || la() == P::WITH) with_feature_definition(c);
    query_no_with(c);
    finish(c);
    return c;
  }

  void const_block(ParserRuleContext* parent) {
    auto* c = enter<P::ConstBlockContext>(parent);
    consume(c);
    // A comma continues the block when a definition (a name and an assignment) follows.
    for (;;) {
      auto* definition = enter<P::ConstDefinitionContext>(c);
      definition->name = identifier(definition);
      name_first_op(definition);
      definition->value = expression(definition);
      finish(definition);
      if (la() != P::COMMA || !in(s_.identifier, la(2)) ||
          (la(3) != P::ASSIGNMENT && la(3) != P::REVERSE_ASSIGNMENT)) {
        break;
      }
      consume(c);
    }
    if (la() == P::COMMA) consume(c);
    finish(c);
  }

  void with_feature_definition(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::WithFeatureDefinitionContext>(parent);
    consume(c);
    select_item(c);
    // A comma continues the list when an item follows it; before the selection that
    // follows, it is the trailing comma. SELECT, RETURN and a parenthesis read both ways.
    while (la() == P::COMMA) {
      const size_t next = la(2);
      if (next == P::SELECT || next == P::RETURN || next == P::LEFT_PAREN || in(s_.bind, next)) {
        throw GiveUp();
      }
      if (!in(s_.select_item, next)) break;
      consume(c);
      select_item(c);
    }
    if (la() == P::COMMA) consume(c);
    finish(c);
  }

  void query_no_with(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::QueryNoWithContext>(parent);
    query_term(c);
    if (la() == P::GROUP || la() == P::HAVING) throw GiveUp();
    if (la() == P::ORDER) {
      consume(c);
      match(c, P::BY);
      sort_item(c);
      while (la() == P::COMMA) {
        consume(c);
        sort_item(c);
      }
    }
    if (la() == P::LIMIT || la() == P::OFFSET) offset_limit(c);
    finish(c);
  }

  void query_term(ParserRuleContext* parent) {
    auto* c = enter_alt<P::QueryTermDefaultContext, P::QueryTermContext>(parent);
    query_primary(c);
    finish(c);
  }

  void query_primary(ParserRuleContext* parent) {
    Nest nest(*this);
    switch (la()) {
      case P::SELECT:
      case P::RETURN: {
        auto* c = enter_alt<P::QueryPrimaryDefaultContext, P::QueryPrimaryContext>(parent);
        query_specification(c);
        finish(c);
        return;
      }
      case P::LEFT_PAREN: {
        auto* c = enter_alt<P::SubqueryContext, P::QueryPrimaryContext>(parent);
        consume(c);
        query_no_with(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        return;
      }
      default:
        throw GiveUp();
    }
  }

  void offset_limit(ParserRuleContext* parent) {
    auto* c = enter<P::OffsetLimitContext>(parent);
    if (la() == P::OFFSET) {
      consume(c);
      c->offset = match(c, P::INTEGER_VALUE);
      if (la() == P::ROWS || la() == P::ROW) consume(c);
      match(c, P::LIMIT);
      c->limit = match(c, P::INTEGER_VALUE);
    } else if (la() == P::LIMIT && la(2) == P::INTEGER_VALUE && la(3) == P::COMMA) {
      consume(c);
      c->offset = consume(c);
      consume(c);
      c->limit = match(c, P::INTEGER_VALUE);
    } else if (la() == P::LIMIT && la(2) == P::INTEGER_VALUE && la(3) == P::OFFSET) {
      consume(c);
      c->limit = consume(c);
      consume(c);
      c->offset = match(c, P::INTEGER_VALUE);
    } else {
      match(c, P::LIMIT);
      c->limit = match(c, P::INTEGER_VALUE);
    }
    finish(c);
  }

  P::SortItemContext* sort_item(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::SortItemContext>(parent);
    expression(c);
    if (la() == P::ASC || la() == P::DESC) c->ordering = consume(c);
    if (la() == P::NULLS) {
      consume(c);
      if (la() != P::FIRST && la() != P::LAST) throw GiveUp();
      c->nullOrdering = consume(c);
    }
    finish(c);
    return c;
  }

  void query_specification(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::QuerySpecificationContext>(parent);
    consume(c);  // SELECT or RETURN
    // A modifier that could also begin the first item is the modifier; where the token after
    // it could also continue an item that begins with it, the two readings need more care.
    while (la() == P::DISTINCT || la() == P::TRACE) {
      const size_t next = la(2);
      if (!in(s_.select_item, next) || in(s_.after_name, next)) throw GiveUp();
      c->_tset1682 = consume(c);
      c->selectModifiers.push_back(c->_tset1682);
    }
    select_item(c);
    while (la() == P::COMMA) {
      const size_t next = la(2);
      if (!in(s_.select_item, next)) break;
      // A clause keyword after the comma also reads as the name of one more item, except
      // FROM before a plain name (a name cannot follow a name in an item).
      if (next == P::FROM &&
          (la(3) == P::IDENTIFIER || la(3) == P::QUOTED_IDENTIFIER)) {
        break;
      }
      if (next == P::FROM || next == P::FOR || next == P::ORDER || next == P::LIMIT ||
          next == P::OFFSET || next == P::GROUP || next == P::HAVING) {
        throw GiveUp();
      }
      consume(c);
      select_item(c);
    }
    if (la() == P::COMMA) consume(c);
    if (la() == P::FROM) {
      consume(c);
      c->relationContext = relation(c);
      c->from.push_back(c->relationContext);
      while (la() == P::COMMA) {
        consume(c);
        c->relationContext = relation(c);
        c->from.push_back(c->relationContext);
      }
    }
    if (la() == P::FOR) throw GiveUp();
    if (la() == P::WHILE_KW || la() == P::WHERE) {
      consume(c);
      c->where = boolean_expression(c, 0);
    }
    finish(c);
  }

  P::RelationContext* relation(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter_alt<P::RelationDefaultContext, P::RelationContext>(parent);
    auto* aliased = enter<P::AliasedRelationContext>(c);
    // A binding source is also a name; a parenthesis opens a relation or a source.
    if (!in(s_.identifier, la()) || in(s_.bind, la())) throw GiveUp();
    auto* table = enter_alt<P::TableNameContext, P::RelationPrimaryContext>(aliased);
    namespace_identifier(table);
    finish(table);
    aliased->table = table;
    if (la() == P::AS) {
      consume(aliased);
      aliased->alias = identifier(aliased);
    }
    finish(aliased);
    finish(c);
    return c;
  }

  // -------------------------------------------------------------------------------------
  // Select items

  // The position just past the qualified name that begins at `at` as qualified_name reads
  // it, or 0 where that reading is not certain.
  size_t name_end(size_t at) const {
    if (!in(s_.identifier, type_at(at))) return 0;
    ++at;
    while ((type_at(at) == P::DOT || type_at(at) == P::COLON) &&
           in(s_.identifier, type_at(at + 1))) {
      if (type_at(at + 2) == P::LEFT_PAREN) {
        if (type_at(at) == P::DOT) break;
        return 0;
      }
      at += 2;
    }
    return at;
  }

  void select_item(ParserRuleContext* parent) {
    Nest nest(*this);
    const size_t first = la();
    if (in(s_.bind, first)) throw GiveUp();
    if (first == P::ASTERISK) {
      if (la(2) == P::LEFT_PAREN) throw GiveUp();
      auto* c = enter_alt<P::SelectAllBareContext, P::SelectItemContext>(parent);
      consume(c);
      finish(c);
      return;
    }
    if (first == P::LEFT_PAREN) {
      // A parenthesised list of names before an assignment or IS binds a source.
      const size_t after = after_closing(pos_);
      if (after == 0) throw GiveUp();
      const size_t next = type_at(after);
      if (next == P::ASSIGNMENT || next == P::REVERSE_ASSIGNMENT ||
          (next == P::IS && in(s_.bind, type_at(after + 1)))) {
        throw GiveUp();
      }
    } else if (in(s_.identifier, first)) {
      const size_t end = name_end(pos_);
      if (end == 0) throw GiveUp();
      const size_t next = type_at(end);
      // IS before NULL or DISTINCT begins a predicate of the expression, which comes
      // before the IS binding; any other IS is left to the generated parser.
      if (next == P::IS) {
        const size_t after = type_at(end + 1) == P::NOT ? type_at(end + 2) : type_at(end + 1);
        if (after != P::NULL_ && after != P::DISTINCT) throw GiveUp();
      }
      if (next == P::ASSIGNMENT || next == P::REVERSE_ASSIGNMENT) {
        if (in(s_.bind, type_at(end + 1))) throw GiveUp();
        auto* c = enter_alt<P::SelectSingleAssignContext, P::SelectItemContext>(parent);
        c->asname = feature_identifier(c);
        name_first_op(c);
        expression(c);
        if (la() == P::COMMENT) {
          consume(c);
          c->comment = string(c);
        }
        finish(c);
        return;
      }
      if ((next == P::DOT || next == P::COLON) && type_at(end + 1) == P::ASTERISK) {
        auto* c = enter_alt<P::SelectAllContext, P::SelectItemContext>(parent);
        namespace_identifier(c);
        consume(c);
        consume(c);
        finish(c);
        return;
      }
    }
    auto* c = enter_alt<P::SelectSingleExprContext, P::SelectItemContext>(parent);
    expression(c);
    if (la() == P::AS) {
      consume(c);
      c->asname = feature_identifier(c);
    }
    if (la() == P::COMMENT) {
      consume(c);
      c->comment = string(c);
    }
    finish(c);
  }

  void name_first_op(ParserRuleContext* parent) {
    auto* c = enter<P::NameFirstOpContext>(parent);
    if (la() == P::ASSIGNMENT) {
      consume(c);
    } else {
      auto* invalid = enter<P::InvalidNameFirstOpContext>(c);
      match(invalid, P::REVERSE_ASSIGNMENT);
      finish(invalid);
    }
    finish(c);
  }

  // -------------------------------------------------------------------------------------
  // Expressions

  P::ExpressionContext* expression(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::ExpressionContext>(parent);
    boolean_expression(c, 0);
    finish(c);
    return c;
  }

  P::BooleanExpressionContext* boolean_expression(ParserRuleContext* parent, int precedence) {
    Nest nest(*this);
    P::BooleanExpressionContext* current = nullptr;
    if (la() == P::NOT) {
      // NOT is also a name and a function: NOT before a name or a literal can only negate.
      const size_t next = la(2);
      if (!in(s_.plain, next) && next != P::CASE && next != P::TRUE && next != P::FALSE &&
          next != P::NULL_) {
        throw GiveUp();
      }
      auto* c = recursion_start<P::LogicalNotContext, P::BooleanExpressionContext>(parent);
      consume(c);
      boolean_expression(c, 3);
      current = c;
    } else {
      auto* c = recursion_start<P::PredicatedContext, P::BooleanExpressionContext>(parent);
      c->leftExpr = value_expression(c, 0);
      if (in(s_.predicate, la())) predicate_expr(c);
      current = c;
    }
    current->stop = previous_token();
    for (;;) {
      if (la() == P::AND && precedence <= 2) {
        auto* c = recursion_step<P::AndContext, P::BooleanExpressionContext>(parent, current);
        consume(c);
        boolean_expression(c, 3);
        current = c;
      } else if (la() == P::OR && precedence <= 1) {
        auto* c = recursion_step<P::OrContext, P::BooleanExpressionContext>(parent, current);
        consume(c);
        boolean_expression(c, 2);
        current = c;
      } else {
        break;
      }
    }
    unroll(current, parent);
    return current;
  }

  void predicate_expr(ParserRuleContext* parent) {
    Nest nest(*this);
    const size_t first = la();
    if (in(s_.comparison, first)) {
      auto* c = enter_alt<P::ComparisonChainedContext, P::PredicateExprContext>(parent);
      do {
        c->comparisonOperatorContext = comparison_operator(c);
        c->operators.push_back(c->comparisonOperatorContext);
        c->valueExpressionContext = value_expression(c, 0);
        c->rights.push_back(c->valueExpressionContext);
      } while (in(s_.comparison, la()));
      finish(c);
      return;
    }
    const size_t op = first == P::NOT ? la(2) : first;
    if (op == P::BETWEEN || op == P::BETWEEN_DIGITS) {
      auto* c = enter_alt<P::BetweenContext, P::PredicateExprContext>(parent);
      if (la() == P::NOT) consume(c);
      c->operator_ = consume(c);
      c->lower = value_expression(c, 0);
      match(c, P::AND);
      c->upper = value_expression(c, 0);
      finish(c);
      return;
    }
    if (op == P::IN) {
      auto* c = enter_alt<P::InListContext, P::PredicateExprContext>(parent);
      if (la() == P::NOT) consume(c);
      consume(c);
      match(c, P::LEFT_PAREN);
      expression(c);
      while (la() == P::COMMA && la(2) != P::RIGHT_PAREN) {
        consume(c);
        expression(c);
      }
      if (la() == P::COMMA) consume(c);
      match(c, P::RIGHT_PAREN);
      finish(c);
      return;
    }
    if (op == P::LIKE || op == P::ILIKE) {
      // A list in parentheses (after ALL, ANY or NONE, or none) is tried first.
      const size_t after = la(first == P::NOT ? 3 : 2);
      if (after == P::LEFT_PAREN || after == P::ALL || after == P::ANY || after == P::NONE) {
        throw GiveUp();
      }
      auto* c = enter_alt<P::LikeContext, P::PredicateExprContext>(parent);
      if (la() == P::NOT) consume(c);
      c->operator_ = consume(c);
      c->pattern = value_expression(c, 0);
      if (la() == P::ESCAPE) {
        consume(c);
        c->escape = value_expression(c, 0);
      }
      finish(c);
      return;
    }
    if (first == P::IS) {
      const size_t after = la(2) == P::NOT ? la(3) : la(2);
      if (after == P::NULL_) {
        auto* c = enter_alt<P::NullPredicateContext, P::PredicateExprContext>(parent);
        consume(c);
        if (la() == P::NOT) consume(c);
        consume(c);
        if (la() == P::DOUBLE_COLON) {
          consume(c);
          standalone_type(c);
        }
        finish(c);
        return;
      }
      if (after == P::DISTINCT) {
        auto* c = enter_alt<P::DistinctFromContext, P::PredicateExprContext>(parent);
        consume(c);
        if (la() == P::NOT) consume(c);
        consume(c);
        match(c, P::FROM);
        c->right = value_expression(c, 0);
        finish(c);
        return;
      }
      throw GiveUp();
    }
    if (op == P::DISPLAYS) {
      auto* c = enter_alt<P::DisplaysAsContext, P::PredicateExprContext>(parent);
      if (la() == P::NOT) consume(c);
      consume(c);
      match(c, P::AS);
      c->right = value_expression(c, 0);
      finish(c);
      return;
    }
    throw GiveUp();
  }

  P::ComparisonOperatorContext* comparison_operator(ParserRuleContext* parent) {
    auto* c = enter<P::ComparisonOperatorContext>(parent);
    const size_t type = la();
    if (type == P::DOUBLE_EQ || type == P::TRIPLE_EQ || type == P::NEQ_STRICT ||
        type == P::FAT_ARROW || type == P::EQ_LT) {
      auto* invalid = enter<P::InvalidComparisonOperatorContext>(c);
      consume(invalid);
      finish(invalid);
    } else {
      consume(c);
    }
    finish(c);
    return c;
  }

  P::ValueExpressionContext* value_expression(ParserRuleContext* parent, int precedence) {
    Nest nest(*this);
    P::ValueExpressionContext* current = nullptr;
    const size_t first = la();
    if ((first == P::MINUS && !in(s_.number, la(2))) || first == P::PLUS) {
      auto* c = recursion_start<P::ArithmeticUnaryContext, P::ValueExpressionContext>(parent);
      c->operator_ = consume(c);
      value_expression(c, 10);
      current = c;
    } else if (first == P::TILDE) {
      auto* c = recursion_start<P::BitwiseNotContext, P::ValueExpressionContext>(parent);
      consume(c);
      value_expression(c, 9);
      current = c;
    } else {
      auto* c =
          recursion_start<P::ValueExpressionDefaultContext, P::ValueExpressionContext>(parent);
      chainable_expression(c);
      current = c;
    }
    current->stop = previous_token();
    for (;;) {
      const size_t type = la();
      int level = 0;
      switch (type) {
        case P::CARET:
        case P::DOUBLE_ASTERISK:
          level = 8;
          break;
        case P::ASTERISK:
        case P::SLASH:
        case P::DOUBLE_SLASH:
        case P::PERCENT:
          level = 7;
          break;
        case P::PLUS:
        case P::MINUS:
          level = 6;
          break;
        case P::DOUBLE_LT:
          level = 5;
          break;
        case P::GT:
          if (la(2) != P::GT) break;
          level = 4;
          break;
        case P::AMPERSAND:
          level = 3;
          break;
        case P::PIPE:
          level = 2;
          break;
        case P::DOUBLE_PIPE:
          level = 1;
          break;
        case P::AT:
          throw GiveUp();
        default:
          break;
      }
      if (level == 0 || level < precedence) break;
      if (level >= 6) {
        auto* c =
            recursion_step<P::ArithmeticBinaryContext, P::ValueExpressionContext>(parent, current);
        c->left = current;
        c->operator_ = consume(c);
        c->right = value_expression(c, level + 1);
        current = c;
      } else if (level == 4) {
        auto* c = recursion_step<P::BitwiseShiftRightContext, P::ValueExpressionContext>(
            parent, current);
        c->left = current;
        consume(c);
        consume(c);
        c->right = value_expression(c, 5);
        current = c;
      } else if (level == 1) {
        auto* c =
            recursion_step<P::ConcatenationContext, P::ValueExpressionContext>(parent, current);
        c->left = current;
        consume(c);
        c->right = value_expression(c, 2);
        current = c;
      } else {
        auto* c =
            recursion_step<P::BitwiseBinaryContext, P::ValueExpressionContext>(parent, current);
        c->left = current;
        c->operator_ = consume(c);
        c->right = value_expression(c, level + 1);
        current = c;
      }
    }
    unroll(current, parent);
    return current;
  }

  // The chained keyword calls (TRANSFORM, CARRY, EXTEND, RELATED, RECURSE) are left to the
  // generated parser.
  bool chained_feature_keyword(size_t type) const {
    return type == P::TRANSFORM || type == P::CARRY || type == P::EXTEND || type == P::RELATED ||
           type == P::RELATED_EXTEND || type == P::RECURSE;
  }

  void chainable_expression(ParserRuleContext* parent) {
    Nest nest(*this);
    P::ChainableExpressionContext* current =
        recursion_start<P::ChainablePrimaryExprContext, P::ChainableExpressionContext>(parent);
    primary_expression(current);
    current->stop = previous_token();
    for (;;) {
      const size_t type = la();
      if (type == P::DOUBLE_COLON) {
        auto* c = recursion_step<P::CastPgContext, P::ChainableExpressionContext>(parent, current);
        consume(c);
        standalone_type(c);
        current = c;
      } else if (type == P::DOT || type == P::ARROW || type == P::PIPE_ARROW) {
        if (!in(s_.function, la(2)) || la(3) != P::LEFT_PAREN || chained_feature_keyword(la(2))) {
          throw GiveUp();
        }
        auto* c = recursion_step<P::ChainableFunctionContext, P::ChainableExpressionContext>(
            parent, current);
        consume(c);
        c->function = function_identifier(c);
        consume(c);
        if (in(s_.expression, la())) {
          expression(c);
          while (la() == P::COMMA) {
            consume(c);
            expression(c);
          }
        }
        match(c, P::RIGHT_PAREN);
        current = c;
      } else if (type == P::LEFT_BRACKET) {
        current = access_operator(parent, current);
      } else {
        break;
      }
    }
    unroll(current, parent);
  }

  P::ChainableExpressionContext* access_operator(ParserRuleContext* parent,
                                                 P::ChainableExpressionContext* previous) {
    size_t at = pos_ + 1;
    if (type_at(at) == P::MINUS) ++at;
    if (in(s_.number, type_at(at))) {
      if (type_at(at + 1) == P::COLON) {
        auto* c = recursion_step<P::AccessOperatorRangeContext, P::ChainableExpressionContext>(
            parent, previous);
        consume(c);
        auto* range = enter<P::ExtractRangeContext>(c);
        range->begin = number(range);
        consume(range);  // COLON
        if (in(s_.number, la()) || (la() == P::MINUS && in(s_.number, la(2)))) {
          range->end = number(range);
        }
        if (la() == P::COLON) {
          consume(range);
          if (in(s_.number, la()) || (la() == P::MINUS && in(s_.number, la(2)))) {
            range->step = number(range);
          }
        }
        finish(range);
        c->extractSpec = range;
        match(c, P::RIGHT_BRACKET);
        return c;
      }
      auto* c = recursion_step<P::AccessOperatorIndexesContext, P::ChainableExpressionContext>(
          parent, previous);
      consume(c);
      auto* indexes = enter<P::ExtractIndexesContext>(c);
      indexes->numberContext = number(indexes);
      indexes->elements.push_back(indexes->numberContext);
      while (la() == P::COMMA) {
        consume(indexes);
        indexes->numberContext = number(indexes);
        indexes->elements.push_back(indexes->numberContext);
      }
      finish(indexes);
      c->extractSpec = indexes;
      match(c, P::RIGHT_BRACKET);
      return c;
    }
    if (!in(s_.identifier, type_at(pos_ + 1))) throw GiveUp();
    auto* c = recursion_step<P::AccessOperatorFieldsContext, P::ChainableExpressionContext>(
        parent, previous);
    consume(c);
    auto* fields = enter<P::ExtractFieldsContext>(c);
    for (;;) {
      auto* field = enter<P::ExtractFieldContext>(fields);
      field->fieldname = field_identifier(field);
      if (la() == P::AS) {
        consume(field);
        field->as_fieldname = field_identifier(field);
      }
      finish(field);
      fields->extractFieldContext = field;
      fields->elements.push_back(field);
      if (la() != P::COMMA) break;
      consume(fields);
    }
    finish(fields);
    c->extractSpec = fields;
    match(c, P::RIGHT_BRACKET);
    return c;
  }

  // The arguments of a call that lets a comma close the list: `expression (COMMA
  // expression)* COMMA?`, each recorded in the list label `expr` where the context has one.
  template <class C>
  void argument_list(C* c) {
    for (;;) {
      P::ExpressionContext* e = expression(c);
      if constexpr (requires { c->expr; }) {
        c->expressionContext = e;
        c->expr.push_back(e);
      }
      if (la() != P::COMMA || la(2) == P::RIGHT_PAREN) break;
      consume(c);
    }
    if (la() == P::COMMA) consume(c);
  }

  void primary_expression(ParserRuleContext* parent) {
    Nest nest(*this);
    const size_t first = la();
    const size_t second = la(2);
    using Base = P::PrimaryExpressionContext;

    if (first == P::MINUS || in(s_.number, first)) {
      auto* c = enter_alt<P::NumericLiteralContext, Base>(parent);
      number(c);
      finish(c);
      return;
    }
    if (first == P::STRING || first == P::BACKTICK_STRING) {
      auto* c = enter_alt<P::StringLiteralContext, Base>(parent);
      string(c);
      finish(c);
      return;
    }
    if (first == P::LEFT_PAREN) {
      parenthesized(parent);
      return;
    }
    if (first == P::BINARY_LITERAL) {
      auto* c = enter_alt<P::BinaryLiteralContext, Base>(parent);
      consume(c);
      finish(c);
      return;
    }
    if (first == P::QUESTION_MARK || first == P::DOLLAR) {
      auto* c = enter_alt<P::ParameterContext, Base>(parent);
      if (first == P::QUESTION_MARK) {
        consume(c);
      } else {
        consume(c);
        c->position = match(c, P::INTEGER_VALUE);
      }
      finish(c);
      return;
    }
    if (first == P::CASE) {
      if (second == P::LEFT_PAREN) throw GiveUp();
      auto* c = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
      case_expression(c);
      finish(c);
      return;
    }
    if (first == P::TRUE || first == P::FALSE || first == P::NULL_) {
      // Each is also a name part and a function name.
      if (second == P::DOT || second == P::COLON || second == P::LEFT_PAREN) throw GiveUp();
      if (first == P::NULL_) {
        auto* c = enter_alt<P::NullLiteralContext, Base>(parent);
        consume(c);
        finish(c);
      } else {
        auto* c = enter_alt<P::BooleanLiteralContext, Base>(parent);
        auto* value = enter<P::BooleanValueContext>(c);
        consume(value);
        finish(value);
        finish(c);
      }
      return;
    }
    if (in(s_.datatype, first) &&
        (second == P::STRING || second == P::BACKTICK_STRING || second == P::UNICODE_STRING ||
         ((second == P::PLUS || second == P::MINUS) &&
          (la(3) == P::STRING || la(3) == P::BACKTICK_STRING || la(3) == P::UNICODE_STRING)))) {
      auto* c = enter_alt<P::TypeConstructorContext, Base>(parent);
      c->datatype = consume(c);
      if (la() == P::PLUS || la() == P::MINUS) c->sign = consume(c);
      c->value = string(c);
      finish(c);
      return;
    }
    if ((first == P::ARRAY || first == P::LIST) &&
        (second == P::LEFT_PAREN || second == P::LEFT_BRACKET)) {
      auto* c = enter_alt<P::ArrayConstructorContext, Base>(parent);
      consume(c);
      c->open = consume(c);
      if (in(s_.expression, la())) {
        expression(c);
        while (la() == P::COMMA && in(s_.expression, la(2))) {
          consume(c);
          expression(c);
        }
      }
      if (la() == P::COMMA) consume(c);
      if (la() != P::RIGHT_PAREN && la() != P::RIGHT_BRACKET) throw GiveUp();
      c->close = consume(c);
      finish(c);
      return;
    }
    if ((first == P::ROW || first == P::STRUCT) &&
        (second == P::LEFT_PAREN || second == P::LEFT_BRACKET)) {
      auto* c = enter_alt<P::RowConstructorContext, Base>(parent);
      consume(c);
      c->open = consume(c);
      row_value_field(c);
      while (la() == P::COMMA && la(2) != P::RIGHT_PAREN && la(2) != P::RIGHT_BRACKET) {
        consume(c);
        row_value_field(c);
      }
      if (la() == P::COMMA) consume(c);
      if (la() != P::RIGHT_PAREN && la() != P::RIGHT_BRACKET) throw GiveUp();
      c->close = consume(c);
      finish(c);
      return;
    }
    if (first == P::EVAL_AS_LITERAL && second == P::LEFT_PAREN) {
      auto* c = enter_alt<P::EvalAsLiteralContext, Base>(parent);
      consume(c);
      consume(c);
      expression(c);
      match(c, P::RIGHT_PAREN);
      finish(c);
      return;
    }
    if (second == P::LEFT_PAREN && in(s_.function, first)) {
      if (in(s_.feature_lead, first)) {
        if (keyword_call(parent)) return;
      }
      generic_function(parent);
      return;
    }
    if (in(s_.identifier, first) && second != P::LEFT_PAREN) {
      auto* c = enter_alt<P::ColumnReferenceContext, Base>(parent);
      feature_identifier(c);
      finish(c);
      return;
    }
    throw GiveUp();
  }

  // A parenthesis at the start of a primary: a query in parentheses when one can begin
  // there, else an expression in parentheses.
  void parenthesized(ParserRuleContext* parent) {
    using Base = P::PrimaryExpressionContext;
    if (query_at(pos_ + 1)) {
      auto* c = enter_alt<P::SubqueryExpressionContext, Base>(parent);
      consume(c);
      query(c);
      match(c, P::RIGHT_PAREN);
      finish(c);
      return;
    }
    auto* c = enter_alt<P::ParenthesizedExpressionContext, Base>(parent);
    consume(c);
    expression(c);
    match(c, P::RIGHT_PAREN);
    finish(c);
  }

  void generic_function(ParserRuleContext* parent) {
    auto* c = enter_alt<P::GenericFunctionContext, P::PrimaryExpressionContext>(parent);
    c->function = function_identifier(c);
    consume(c);  // LEFT_PAREN
    if (in(s_.expression, la())) argument_list(c);
    if (la() == P::COMMA) consume(c);
    match(c, P::RIGHT_PAREN);
    finish(c);
  }

  // A keyword call that may be one of the special call forms. Returns false where none of
  // them can be read, so that the call is a generic one; gives up on the forms it leaves to
  // the generated parser.
  bool keyword_call(ParserRuleContext* parent) {
    using Base = P::PrimaryExpressionContext;
    const size_t first = la();
    const bool empty = la(3) == P::RIGHT_PAREN;
    switch (first) {
      case P::CAST:
      case P::TRY_CAST:
      case P::UNSAFE_CAST:
      case P::CAST_JSON:
      case P::TRY_CAST_JSON: {
        // The special form needs AS in its parentheses.
        if (!inside_at_depth_zero(pos_ + 2, P::AS)) return false;
        auto* outer = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
        auto* c = enter_alt<P::CastContext, P::FeatureExpressionContext>(outer);
        c->function = consume(c);
        consume(c);
        expression(c);
        match(c, P::AS);
        standalone_type(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        finish(outer);
        return true;
      }
      case P::COALESCE:
      case P::MERGE:
      case P::LEAST:
      case P::GREATEST:
      case P::ALL:
      case P::ANY:
      case P::NONE:
      case P::ARRAY_BOOL_AND:
      case P::ARRAY_BOOL_OR: {
        if (empty) return false;
        auto* outer = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
        if (first == P::COALESCE) {
          auto* c = enter_alt<P::CoalesceFunctionContext, P::FeatureExpressionContext>(outer);
          consume(c);
          consume(c);
          argument_list(c);
          match(c, P::RIGHT_PAREN);
          finish(c);
        } else if (first == P::MERGE) {
          auto* c = enter_alt<P::MergeFunctionContext, P::FeatureExpressionContext>(outer);
          consume(c);
          consume(c);
          argument_list(c);
          match(c, P::RIGHT_PAREN);
          finish(c);
        } else if (first == P::LEAST || first == P::GREATEST) {
          auto* c = enter_alt<P::LeastGreatestFunctionContext, P::FeatureExpressionContext>(outer);
          c->function = consume(c);
          consume(c);
          argument_list(c);
          match(c, P::RIGHT_PAREN);
          finish(c);
        } else {
          auto* c = enter_alt<P::MultiBooleanFunctionContext, P::FeatureExpressionContext>(outer);
          c->function = consume(c);
          consume(c);
          argument_list(c);
          match(c, P::RIGHT_PAREN);
          finish(c);
        }
        finish(outer);
        return true;
      }
      case P::CONCAT:
      case P::CONCAT_WS:
      case P::FORMAT:
      case P::PRINTF: {
        auto* outer = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
        auto* c = enter_alt<P::ConcatsFunctionContext, P::FeatureExpressionContext>(outer);
        c->function = consume(c);
        consume(c);
        if (in(s_.expression, la())) argument_list(c);
        if (la() == P::COMMA) consume(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        finish(outer);
        return true;
      }
      default:
        break;
    }
    if (in(s_.aggregation, first)) {
      if (empty) return false;
      // With OVER after the call (or after its filter), it is a window function.
      const size_t after = after_closing(pos_ + 1);
      if (after == 0) throw GiveUp();
      const size_t next = type_at(after);
      if (next == P::OVER || next == P::FILTER || next == P::WITHIN || next == P::GROUP) {
        throw GiveUp();
      }
      aggregate_function(parent);
      return true;
    }
    throw GiveUp();
  }

  void aggregate_function(ParserRuleContext* parent) {
    auto* outer =
        enter_alt<P::FeatureExpressionDefaultContext, P::PrimaryExpressionContext>(parent);
    auto* c = enter_alt<P::AggregateFunctionContext, P::FeatureExpressionContext>(outer);
    auto* function = enter<P::AggregationFunctionsContext>(c);
    consume(function);
    finish(function);
    c->function = function;
    consume(c);  // LEFT_PAREN
    if (la() == P::DISTINCT) {
      // DISTINCT is also a name: the modifier unless what follows could only continue an
      // expression that begins with the name.
      const size_t next = la(2);
      if (next == P::ASTERISK ? la(3) != P::RIGHT_PAREN
                              : (!in(s_.expression, next) || in(s_.after_name, next))) {
        throw GiveUp();
      }
      consume(c);
    }
    if (la() == P::ASTERISK) {
      consume(c);
    } else {
      c->expressionContext = expression(c);
      c->expr.push_back(c->expressionContext);
      while (la() == P::COMMA) {
        consume(c);
        c->expressionContext = expression(c);
        c->expr.push_back(c->expressionContext);
      }
      if (la() == P::ORDER) {
        consume(c);
        match(c, P::BY);
        c->sortItemContext = sort_item(c);
        c->orderby.push_back(c->sortItemContext);
        while (la() == P::COMMA) {
          consume(c);
          c->sortItemContext = sort_item(c);
          c->orderby.push_back(c->sortItemContext);
        }
      }
      if (la() == P::LIMIT || la() == P::OFFSET) offset_limit(c);
    }
    match(c, P::RIGHT_PAREN);
    finish(c);
    finish(outer);
  }

  void case_expression(ParserRuleContext* parent) {
    Nest nest(*this);
    // CASE WHEN reads as CASE with a base only if another WHEN stands before the first THEN.
    if (la(2) == P::WHEN) {
      if (inside_then_when(pos_ + 2)) throw GiveUp();
      auto* c = enter_alt<P::CaseWhenContext, P::FeatureExpressionContext>(parent);
      consume(c);
      do {
        when_then_clause(c);
      } while (la() == P::WHEN);
      if (la() == P::ELSE) {
        consume(c);
        c->elseExpression = expression(c);
      }
      match(c, P::END);
      finish(c);
      return;
    }
    auto* c = enter_alt<P::CaseWhenValueContext, P::FeatureExpressionContext>(parent);
    consume(c);
    c->base = expression(c);
    if (la() != P::WHEN) throw GiveUp();
    do {
      when_then_clause(c);
    } while (la() == P::WHEN);
    if (la() == P::ELSE) {
      consume(c);
      c->elseExpression = expression(c);
    }
    match(c, P::END);
    finish(c);
  }

  // Whether a WHEN stands at depth zero from `from` on before the first THEN there (or there
  // is no THEN).
  bool inside_then_when(size_t from) const {
    size_t depth = 0;
    for (size_t at = from; at < types_.size(); ++at) {
      const size_t t = types_[at];
      if (t == P::LEFT_PAREN || t == P::LEFT_BRACKET || t == P::CASE) {
        ++depth;
      } else if (t == P::RIGHT_PAREN || t == P::RIGHT_BRACKET || t == P::END) {
        if (depth == 0) return true;
        --depth;
      } else if (t == kEof) {
        return true;
      } else if (depth == 0 && t == P::THEN) {
        return false;
      } else if (depth == 0 && t == P::WHEN) {
        return true;
      }
    }
    return true;
  }

  void when_then_clause(ParserRuleContext* parent) {
    auto* c = enter<P::WhenThenClauseContext>(parent);
    match(c, P::WHEN);
    c->when = expression(c);
    match(c, P::THEN);
    c->then = expression(c);
    finish(c);
  }

  void row_value_field(ParserRuleContext* parent) {
    Nest nest(*this);
    if (in(s_.identifier, la()) && (la(2) == P::ASSIGNMENT || la(2) == P::REVERSE_ASSIGNMENT)) {
      auto* c = enter_alt<P::RowValueFieldAssignContext, P::RowValueFieldContext>(parent);
      c->as_fieldname = field_identifier(c);
      name_first_op(c);
      c->expr = expression(c);
      finish(c);
      return;
    }
    auto* c = enter_alt<P::RowValueFieldExprContext, P::RowValueFieldContext>(parent);
    c->expr = expression(c);
    if (la() == P::AS) {
      consume(c);
      c->as_fieldname = field_identifier(c);
    }
    finish(c);
  }

  // -------------------------------------------------------------------------------------
  // Literals, names and types

  P::NumberContext* number(ParserRuleContext* parent) {
    const size_t type = la() == P::MINUS ? la(2) : la();
    P::NumberContext* c = nullptr;
    if (type == P::DECIMAL_VALUE) {
      c = enter_alt<P::DecimalLiteralContext, P::NumberContext>(parent);
    } else if (type == P::DOUBLE_VALUE) {
      c = enter_alt<P::DoubleLiteralContext, P::NumberContext>(parent);
    } else if (type == P::INTEGER_VALUE) {
      c = enter_alt<P::IntegerLiteralContext, P::NumberContext>(parent);
    } else {
      throw GiveUp();
    }
    if (la() == P::MINUS) consume(c);
    consume(c);
    finish(c);
    return c;
  }

  P::StringContext* string(ParserRuleContext* parent) {
    P::StringContext* c = nullptr;
    if (la() == P::STRING) {
      c = enter_alt<P::BasicStringLiteralContext, P::StringContext>(parent);
    } else if (la() == P::BACKTICK_STRING) {
      c = enter_alt<P::BacktickStringLiteralContext, P::StringContext>(parent);
    } else {
      throw GiveUp();
    }
    consume(c);
    finish(c);
    return c;
  }

  P::IdentifierNoLogContext* identifier_no_log(ParserRuleContext* parent) {
    const size_t type = la();
    using Base = P::IdentifierNoLogContext;
    if (type == P::IDENTIFIER) {
      auto* c = enter_alt<P::UnquotedIdentifierContext, Base>(parent);
      consume(c);
      finish(c);
      return c;
    }
    if (type == P::QUOTED_IDENTIFIER) {
      auto* c = enter_alt<P::QuotedIdentifierContext, Base>(parent);
      consume(c);
      finish(c);
      return c;
    }
    if (type == P::DIGIT_IDENTIFIER) {
      auto* c = enter_alt<P::DigitIdentifierContext, Base>(parent);
      consume(c);
      finish(c);
      return c;
    }
    if (!in(s_.identifier, type)) throw GiveUp();
    if (in(s_.safe_identifier, type)) {
      auto* c = enter_alt<P::KeywordIdentifierContext, Base>(parent);
      auto* keyword = enter<P::SafeIdentifierKeywordsContext>(c);
      consume(keyword);
      finish(keyword);
      finish(c);
      return c;
    }
    auto* c = enter_alt<P::ReservedKeywordIdentifierContext, Base>(parent);
    auto* keyword = enter<P::ReservedIdentifierKeywordsContext>(c);
    consume(keyword);
    finish(keyword);
    finish(c);
    return c;
  }

  P::FunctionIdentifierContext* function_identifier(ParserRuleContext* parent) {
    const size_t type = la();
    using Base = P::FunctionIdentifierContext;
    if (type == P::IDENTIFIER) {
      auto* c = enter_alt<P::UnquotedFunctionIdentifierContext, Base>(parent);
      consume(c);
      finish(c);
      return c;
    }
    if (type == P::QUOTED_IDENTIFIER) {
      auto* c = enter_alt<P::QuotedFunctionIdentifierContext, Base>(parent);
      consume(c);
      finish(c);
      return c;
    }
    if (!in(s_.function, type)) throw GiveUp();
    if (in(s_.safe_function, type)) {
      auto* c = enter_alt<P::KeywordFunctionIdentifierContext, Base>(parent);
      auto* keyword = enter<P::SafeFunctionKeywordsContext>(c);
      consume(keyword);
      finish(keyword);
      finish(c);
      return c;
    }
    auto* c = enter_alt<P::ReservedKeywordFunctionIdentifierContext, Base>(parent);
    auto* keyword = enter<P::ReservedFunctionKeywordsContext>(c);
    consume(keyword);
    finish(keyword);
    finish(c);
    return c;
  }

  void qualified_name(ParserRuleContext* parent) {
    const size_t end = name_end(pos_);
    if (end == 0) throw GiveUp();
    auto* c = enter<P::QualifiedNameNoLogContext>(parent);
    identifier_no_log(c);
    while (pos_ < end) {
      consume(c);
      identifier_no_log(c);
    }
    finish(c);
  }

  P::FeatureIdentifierContext* feature_identifier(ParserRuleContext* parent) {
    auto* c = enter_alt<P::FeatureIdentifierDefaultContext, P::FeatureIdentifierContext>(parent);
    qualified_name(c);
    finish(c);
    return c;
  }

  P::NamespaceIdentifierContext* namespace_identifier(ParserRuleContext* parent) {
    auto* c =
        enter_alt<P::NamespaceIdentifierDefaultContext, P::NamespaceIdentifierContext>(parent);
    qualified_name(c);
    finish(c);
    return c;
  }

  P::IdentifierContext* identifier(ParserRuleContext* parent) {
    auto* c = enter_alt<P::IdentifierDefaultContext, P::IdentifierContext>(parent);
    identifier_no_log(c);
    finish(c);
    return c;
  }

  P::FieldIdentifierContext* field_identifier(ParserRuleContext* parent) {
    auto* c = enter_alt<P::FieldIdentifierDefaultContext, P::FieldIdentifierContext>(parent);
    identifier_no_log(c);
    finish(c);
    return c;
  }

  void standalone_type(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::StandaloneTypeContext>(parent);
    if (la() == P::LEFT_PAREN) {
      consume(c);
      type(c);
      match(c, P::RIGHT_PAREN);
    } else {
      type(c);
    }
    finish(c);
  }

  // `(HASH entity=featureIdentifier)?` of a type.
  template <class C>
  void type_entity(C* c) {
    if (la() == P::HASH) {
      consume(c);
      c->entity = feature_identifier(c);
    }
  }

  void type(ParserRuleContext* parent) {
    Nest nest(*this);
    using Base = P::TypeContext;
    P::TypeContext* current = nullptr;
    const size_t first = la();
    if (first == P::ARRAY || first == P::LIST) {
      if (la(2) != P::LT && la(2) != P::LEFT_PAREN) throw GiveUp();
      auto* c = recursion_start<P::ArrayTypeContext, Base>(parent);
      consume(c);
      consume(c);
      type(c);
      if (la() != P::GT && la() != P::RIGHT_PAREN) throw GiveUp();
      consume(c);
      type_entity(c);
      current = c;
    } else if (first == P::TIMESTAMP || first == P::TIMESTAMPTZ) {
      auto* c = recursion_start<P::TimestampTypeContext, Base>(parent);
      c->base = consume(c);
      if (la() == P::LEFT_PAREN) {
        consume(c);
        c->precision = match(c, P::INTEGER_VALUE);
        match(c, P::RIGHT_PAREN);
      }
      type_entity(c);
      current = c;
    } else if (first == P::DECIMAL) {
      auto* c = recursion_start<P::DecimalTypeContext, Base>(parent);
      c->base = consume(c);
      if (la() == P::LEFT_PAREN) {
        consume(c);
        c->width = match(c, P::INTEGER_VALUE);
        match(c, P::COMMA);
        c->scale = match(c, P::INTEGER_VALUE);
        match(c, P::RIGHT_PAREN);
      }
      type_entity(c);
      current = c;
    } else if (in(s_.scalar_type, first)) {
      auto* c = recursion_start<P::ScalarTypeContext, Base>(parent);
      auto* base = enter<P::TypeIdentifierScalarContext>(c);
      consume(base);
      finish(base);
      c->base = base;
      type_entity(c);
      current = c;
    } else if (in(s_.alias_type, first)) {
      auto* c = recursion_start<P::ScalarTypeAliasContext, Base>(parent);
      auto* base = enter<P::TypeIdentifierAliasContext>(c);
      consume(base);
      finish(base);
      c->base = base;
      type_entity(c);
      current = c;
    } else {
      throw GiveUp();
    }
    current->stop = previous_token();
    while (la() == P::LEFT_BRACKET && la(2) == P::RIGHT_BRACKET) {
      auto* c = recursion_step<P::ArrayTypeContext, Base>(parent, current);
      consume(c);
      consume(c);
      type_entity(c);
      current = c;
    }
    unroll(current, parent);
  }

  const Sets& s_;
  antlr4::tree::ParseTreeTracker& tracker_;
  std::vector<Token*>& tokens_;
  std::vector<size_t>& types_;
  size_t pos_ = 0;
  bool matched_eof_ = false;
  int depth_ = 0;
};

}  // namespace

antlr4::ParserRuleContext* fast_parse(std::string_view rule, antlr4::Parser& parser,
                                      antlr4::CommonTokenStream& tokens) {
  const bool multi = rule == "multiStatement";
  if (!multi && rule != "singleStatement") return nullptr;
  const Sets& sets = sets_for(parser.getATN());

  // The tokens of the default channel, as the parser sees them; input nested deeper than the
  // generated parser's guard allows is left to that guard.
  tokens.fill();
  const size_t count = tokens.size();
  std::vector<Token*> visible;
  std::vector<size_t> types;
  visible.reserve(count);
  types.reserve(count);
  size_t nesting = 0;
  for (size_t i = 0; i < count; ++i) {
    Token* token = tokens.get(i);
    if (token->getChannel() != antlr4::Token::DEFAULT_CHANNEL) continue;
    const size_t type = token->getType();
    if (type == P::LEFT_PAREN || type == P::LEFT_BRACKET || type == P::CASE) {
      if (++nesting > kMaxGrammarNesting) return nullptr;
    } else if ((type == P::RIGHT_PAREN || type == P::RIGHT_BRACKET || type == P::END) &&
               nesting > 0) {
      --nesting;
    }
    visible.push_back(token);
    types.push_back(type);
  }
  if (types.empty() || types.back() != kEof) return nullptr;

  FastParser fast(sets, parser.getTreeTracker(), visible, types);
  try {
    ParserRuleContext* root = multi ? fast.multi_statement() : fast.single_statement();
    tokens.seek(visible[fast.position()]->getTokenIndex());
    return root;
  } catch (const GiveUp&) {
    return nullptr;
  }
}

}  // namespace lumora::native_parser
