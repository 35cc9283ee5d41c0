#include "lumora/_engine/native_parser/fast_parser.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/direct_token.hpp"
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
// parser and its guards (a parenthesis costs about six). The bound lies above the 2,500
// levels a tree may have and the 500 parentheses the grammar guard lets through, so a text
// of many nested calls just within those limits is not left to the generated parser's
// prediction, which costs far more per level.
constexpr int kMaxDepth = 3100;

// The generated parser's invoking state of a context that no rule invoked.
constexpr size_t kNoState = static_cast<size_t>(-1);

bool in(const TokenSet& set, size_t type) { return type < kTypes && set.test(type); }

// Whether a token of `type` is in the FOLLOW set `set`; the end of file may follow anything
// (the sets leave it out).
bool may_follow(const TokenSet& set, size_t type) { return type == kEof || in(set, type); }

TokenSet tokens_of(std::initializer_list<size_t> types) {
  TokenSet set;
  for (size_t type : types) set.set(type);
  return set;
}

// The grammar's FIRST and FOLLOW sets that the choices below read (kFirst_<rule> and
// kFollow_<rule>), worked out from the generated parser's ATN when the engine is built
// (scripts/gen_fast_parser_sets.cpp), so that no process walks the ATN for them.
namespace grammar_sets {
#include "fast_parser_sets.inc"
}  // namespace grammar_sets

TokenSet listed_tokens(std::span<const std::uint16_t> types) {
  TokenSet set;
  for (std::uint16_t type : types) set.set(type);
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
  TokenSet window;        // windowFunctions
  TokenSet ranking;       // rankingFunctions
  TokenSet feature_lead;  // featureExpression
  TokenSet scalar_type;   // typeIdentifierScalar
  TokenSet alias_type;    // typeIdentifierAlias
  TokenSet type;          // type
  TokenSet datatype;      // the type names of typeConstructor
  TokenSet bind;          // the keywords that begin a tableEquivalent
  TokenSet number;
  TokenSet plain;  // names and literals: no keyword, no operator
  // Keywords that end a select item or continue one when they follow a name: a select item
  // that begins with a name keyword followed by one of these may read two ways.
  TokenSet after_name;
  // What can follow a primary expression anywhere: the tokens that may come after a name
  // that ends an operand.
  TokenSet follow_primary;
  // What can follow a select item, a query primary and a property's value anywhere: where
  // the next token is none of these, that reading has ended.
  TokenSet follow_select_item;
  TokenSet follow_query_primary;
  TokenSet follow_property_value;
  // The tokens that are a primary expression alone, whatever follows them but the tokens of
  // `chain_next`: a plain name (a column reference), a number and a string.
  TokenSet lone_primary;
  // What continues a primary or its chain after a name or literal: name parts, a call, a
  // cast, a method call and a subscript.
  TokenSet chain_next;
  // What continues a value expression after an operand: its operators, and AT (of AT TIME
  // ZONE, or a name the fast path leaves to the generated parser).
  TokenSet value_next;
  // What continues a boolean expression after an operand: value_next, a predicate, AND
  // and OR.
  TokenSet boolean_next;
};

const Sets& sets_for() {
  static Sets sets;
  static std::once_flag once;
  std::call_once(once, [&] {
    namespace g = grammar_sets;
    sets.identifier = listed_tokens(g::kFirst_identifierNoLog);
    sets.safe_identifier = listed_tokens(g::kFirst_safeIdentifierKeywords);
    sets.function = listed_tokens(g::kFirst_functionIdentifier);
    sets.safe_function = listed_tokens(g::kFirst_safeFunctionKeywords);
    sets.expression = listed_tokens(g::kFirst_expression);
    sets.select_item = listed_tokens(g::kFirst_selectItem);
    sets.predicate = listed_tokens(g::kFirst_predicateExpr);
    sets.comparison = listed_tokens(g::kFirst_comparisonOperator);
    sets.aggregation = listed_tokens(g::kFirst_aggregationFunctions);
    sets.window = listed_tokens(g::kFirst_windowFunctions);
    sets.ranking = listed_tokens(g::kFirst_rankingFunctions);
    sets.feature_lead = listed_tokens(g::kFirst_featureExpression);
    sets.scalar_type = listed_tokens(g::kFirst_typeIdentifierScalar);
    sets.alias_type = listed_tokens(g::kFirst_typeIdentifierAlias);
    sets.type = listed_tokens(g::kFirst_type);
    sets.datatype = tokens_of({P::TINYINT,
                               P::SMALLINT,
                               P::INT,
                               P::BIGINT,
                               P::HUGEINT,
                               P::FLOAT,
                               P::DOUBLE,
                               P::DECIMAL,
                               P::VARCHAR,
                               P::BOOLEAN,
                               P::DATE,
                               P::TIMESTAMP,
                               P::TIMESTAMPTZ,
                               P::INTERVAL,
                               P::JSON,
                               P::BITSTRING,
                               P::BINARY,
                               P::GEOG_POINT,
                               P::GEOG_LINESTRING,
                               P::GEOG_POLYGON,
                               P::GEOG_MULTIPOINT,
                               P::GEOG_MULTILINESTRING,
                               P::GEOG_MULTIPOLYGON,
                               P::GEOG_MULTIANY,
                               P::GEOM_POINT,
                               P::GEOM_LINESTRING,
                               P::GEOM_POLYGON,
                               P::GEOM_MULTIPOINT,
                               P::GEOM_MULTILINESTRING,
                               P::GEOM_MULTIPOLYGON,
                               P::GEOM_MULTIANY,
                               P::TYPE,
                               P::FEATURE,
                               P::FIELD,
                               P::EMPTY,
                               P::UNSPECIFIED,
                               P::INT8,
                               P::INT16,
                               P::INT32,
                               P::INT64,
                               P::INT128,
                               P::INTEGER,
                               P::FLOAT32,
                               P::FLOAT64});
    sets.bind = tokens_of({P::BIND_VALUE, P::BIND_VALUES, P::BIND_SQL, P::BIND_SQL_OR,
                           P::BIND_COLUMNS, P::BIND_KEYSET});
    sets.number = tokens_of({P::INTEGER_VALUE, P::DECIMAL_VALUE, P::DOUBLE_VALUE});
    sets.plain =
        tokens_of({P::IDENTIFIER, P::QUOTED_IDENTIFIER, P::DIGIT_IDENTIFIER, P::STRING,
                   P::BACKTICK_STRING, P::INTEGER_VALUE, P::DECIMAL_VALUE, P::DOUBLE_VALUE});
    sets.after_name = tokens_of({P::FROM,     P::AS,     P::COMMENT,  P::FOR,      P::ORDER,
                                 P::LIMIT,    P::OFFSET, P::GROUP,    P::HAVING,   P::IS,
                                 P::NOT,      P::IN,     P::LIKE,     P::ILIKE,    P::BETWEEN,
                                 P::AND,      P::OR,     P::AT,       P::DISPLAYS, P::ESCAPE,
                                 P::DISTINCT, P::TRACE,  P::ASTERISK, P::WHERE,    P::WHILE_KW});
    sets.follow_primary = listed_tokens(g::kFollow_primaryExpression);
    sets.follow_select_item = listed_tokens(g::kFollow_selectItem);
    sets.follow_query_primary = listed_tokens(g::kFollow_queryPrimary);
    sets.follow_property_value = listed_tokens(g::kFollow_propertyValue);
    sets.lone_primary =
        (tokens_of({P::IDENTIFIER, P::QUOTED_IDENTIFIER, P::DIGIT_IDENTIFIER}) & sets.identifier) |
        sets.number | tokens_of({P::STRING, P::BACKTICK_STRING});
    sets.chain_next = tokens_of({P::DOT, P::COLON, P::LEFT_PAREN, P::DOUBLE_COLON, P::ARROW,
                                 P::PIPE_ARROW, P::LEFT_BRACKET});
    sets.value_next = tokens_of({P::CARET, P::DOUBLE_ASTERISK, P::ASTERISK, P::SLASH,
                                 P::DOUBLE_SLASH, P::PERCENT, P::PLUS, P::MINUS, P::DOUBLE_LT,
                                 P::GT, P::AMPERSAND, P::PIPE, P::DOUBLE_PIPE, P::AT});
    sets.boolean_next = sets.value_next | sets.predicate | tokens_of({P::AND, P::OR});
  });
  return sets;
}

// The fast path gives up.
struct GiveUp {};

// The images that the arena's nodes are copies of (see FastParser::make): a rule context
// with no parent and invoking state 0, a leaf with no token. Each is made by the first node
// of its class (which the constructor makes), so that loading the library makes none.
template <class T>
constinit LazyNodeImage<T> kImage;

class FastParser {
 public:
  FastParser(const Sets& sets, antlr4::tree::ParseTreeTracker& tracker, NodeArena* arena,
             const std::vector<Token*>& tokens, const std::vector<size_t>& types)
      : s_(sets),
        tracker_(tracker),
        arena_(arena),
        tokens_(tokens),
        types_(types),
        lone_runs_(arena != nullptr && lone_images_copyable()) {}

  ParserRuleContext* multi_statement() {
    auto* c = enter<P::MultiStatementContext, 4>(nullptr, kNoState);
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
  // A bound of the height of the tree built (see TreeHeightMeter), 0 when the parse did not
  // finish.
  size_t height() const { return meter_.height(); }

 private:
  // -------------------------------------------------------------------------------------
  // Tokens and contexts

  // The next token's type. The position never passes the end of file, the last token.
  size_t la() const { return types_[pos_]; }
  size_t la(size_t k) const {
    const size_t at = pos_ + k - 1;
    return at < types_.size() ? types_[at] : kEof;
  }
  size_t type_at(size_t at) const { return at < types_.size() ? types_[at] : kEof; }
  Token* next_token() const { return tokens_[pos_]; }
  Token* previous_token() const { return pos_ > 0 ? tokens_[pos_ - 1] : nullptr; }

  // A new node, in the parser's arena when it has one, else with its tree tracker. The
  // generated context classes declare no destructors, and their members beyond those of
  // ParserRuleContext are the labels; a class without labels owns its children list alone
  // (a context here never holds an exception), which is the arena's memory, so the arena
  // need not destroy it.
  //
  // In the arena a node is a copy of its class's image (kImage) where the image allows
  // (see NodeImage), which then takes the parent and state, or the token, it is made with:
  // the generated constructors store nothing else. Its children list, in the arena, has room
  // for `slots` children at least (see NodeArena::make); most contexts have one child.
  template <class T, size_t slots = 1>
  T* make(ParserRuleContext* parent, size_t state) {
    return make_inline<T, slots>(parent, state);
  }
  // make's body, for the callers that make several nodes in a row (lone_operand): the unit
  // is past GCC's inlining limit, which leaves make a call there otherwise.
  template <class T, size_t slots = 1>
  [[gnu::always_inline]] T* make_inline(ParserRuleContext* parent, size_t state) {
    if (arena_ != nullptr) {
      const LazyNodeImage<T>& image = kImage<T>;
      T* c = image.copyable() ? arena_->copy<T, teardown<T>(), slots>(image)
                              : make_first<T, slots>(parent, state);
      c->parent = parent;
      c->invokingState = state;
      return c;
    }
    return tracker_.createInstance<T>(parent, state);
  }
  antlr4::tree::TerminalNodeImpl* make_leaf(Token* token) {
    using Leaf = antlr4::tree::TerminalNodeImpl;
    if (arena_ != nullptr) {
      const LazyNodeImage<Leaf>& image = kImage<Leaf>;
      Leaf* leaf = image.copyable() ? arena_->copy<Leaf>(image) : make_first_leaf(token);
      leaf->symbol = token;
      return leaf;
    }
    return tracker_.createInstance<Leaf>(token);
  }
  // A node made by its constructor where its class's image is not copyable, or not made yet
  // (which it then is), out of line: it is rare, and every class's make would grow by it.
  template <class T, size_t slots>
  [[gnu::noinline]] T* make_first(ParserRuleContext* parent, size_t state) {
    kImage<T>.make(static_cast<ParserRuleContext*>(nullptr), size_t{0});
    return arena_->make<T, teardown<T>(), slots>(parent, state);
  }
  [[gnu::noinline]] antlr4::tree::TerminalNodeImpl* make_first_leaf(Token* token) {
    kImage<antlr4::tree::TerminalNodeImpl>.make(static_cast<Token*>(nullptr));
    return arena_->make<antlr4::tree::TerminalNodeImpl>(token);
  }
  template <class T>
  static constexpr NodeArena::Teardown teardown() {
    return sizeof(T) == sizeof(ParserRuleContext) ? NodeArena::kChildrenOnly : NodeArena::kDestroy;
  }

  // The leaf of the next token, added to `c`; EOF is matched but not passed. Where the
  // arena's block has room for the leaf and `c`'s list room for one more child (the common
  // case), nothing is called, so that the function needs no frame; else consume_slow.
  Token* consume(ParserRuleContext* c) {
    using Leaf = antlr4::tree::TerminalNodeImpl;
    std::vector<antlr4::tree::ParseTree*>& children = c->children;
    if (arena_ != nullptr) [[likely]] {
      if (children.size() < children.capacity() && arena_->leaf_fits(kImage<Leaf>)) [[likely]] {
        // The child's place first, while the compiler still sees the room in the list (a
        // store into the leaf could be one into the list, as far as it knows).
        children.push_back(nullptr);
        Leaf* leaf = arena_->copy_leaf_in_block(kImage<Leaf>);
        Token* token = tokens_[pos_];
        leaf->symbol = token;
        leaf->parent = c;
        children.back() = leaf;
        advance();
        return token;
      }
    }
    return consume_slow(c);
  }
  [[gnu::noinline]] Token* consume_slow(ParserRuleContext* c) {
    Token* token = tokens_[pos_];
    auto* leaf = make_leaf(token);
    leaf->parent = c;
    add_child(c, leaf);
    advance();
    return token;
  }
  // Past the token just matched, or at the end of file once it is matched.
  void advance() {
    if (types_[pos_] == kEof) {
      matched_eof_ = true;
    } else {
      ++pos_;
    }
  }

  Token* match(ParserRuleContext* c, size_t type) {
    if (la() != type) throw GiveUp();
    return consume(c);
  }

  // Makes room for more children in a context whose list is full: in the arena a place twice
  // the size there (a list of the arena must not grow by the vector's own allocation), else
  // a list of the heap with room for four at least (most rules have fewer).
  [[gnu::noinline]] void widen_children(ParserRuleContext* c) {
    if (arena_ != nullptr) {
      arena_->widen(c->children);
    } else {
      c->children.reserve(c->children.empty() ? 4 : 2 * c->children.size());
    }
  }

  // Appends a child to a context.
  [[gnu::always_inline]] void add_child(ParserRuleContext* c, antlr4::tree::ParseTree* child) {
    std::vector<antlr4::tree::ParseTree*>& children = c->children;
    if (children.size() == children.capacity()) [[unlikely]]
      widen_children(c);
    children.push_back(child);
  }

  // A rule's context, a child of `parent` from the next token on, with room for `slots`
  // children in its list (rules that mostly have more than one child ask for their number).
  template <class C, size_t slots = 1>
  C* enter(ParserRuleContext* parent, size_t state = 0) {
    C* c = make<C, slots>(parent, state);
    c->start = next_token();
    if (parent != nullptr) add_child(parent, c);
    meter_.open();
    return c;
  }

  // The context of labelled alternative L of a rule whose context class is C. The generated
  // parser makes the rule's context (its parent, invoking state 0 and start) and copies it
  // into the alternative's; the context has no children then, so the copy takes no more,
  // and the alternative's context is made at once with the same fields.
  template <class L, class C, size_t slots = 1>
  L* alt(ParserRuleContext* parent, Token* start) {
    static_assert(std::is_base_of_v<C, L>, "a labelled alternative of rule context C");
    L* c = make<L, slots>(parent, size_t{0});
    c->start = start;
    return c;
  }

  template <class L, class C, size_t slots = 1>
  L* enter_alt(ParserRuleContext* parent) {
    L* c = alt<L, C, slots>(parent, next_token());
    if (parent != nullptr) add_child(parent, c);
    meter_.open();
    return c;
  }

  // A rule context that holds the next token alone.
  template <class C>
  C* leaf_rule(ParserRuleContext* parent) {
    C* c = enter<C>(parent);
    consume(c);
    finish(c);
    return c;
  }

  // Labelled alternative L of rule context C holding the next token alone.
  template <class L, class C>
  L* leaf_alt(ParserRuleContext* parent) {
    L* c = enter_alt<L, C>(parent);
    consume(c);
    finish(c);
    return c;
  }

  // Labelled alternative L of rule context C holding a keyword-class rule K of one token.
  template <class L, class C, class K>
  L* keyword_alt(ParserRuleContext* parent) {
    L* c = enter_alt<L, C>(parent);
    leaf_rule<K>(c);
    finish(c);
    return c;
  }

  void finish(ParserRuleContext* c) {
    c->stop = matched_eof_ ? tokens_[pos_] : previous_token();
    meter_.close();
  }

  // The first operand of a left-recursive rule: alternative L of rule context C, joined to
  // `parent` only by unroll.
  template <class L, class C, size_t slots = 1>
  L* recursion_start(ParserRuleContext* parent) {
    meter_.open();
    return alt<L, C, slots>(parent, next_token());
  }

  // An operator's context of a left-recursive rule, with the operand before as first child.
  template <class L, class C>
  [[gnu::always_inline]] L* recursion_step(ParserRuleContext* parent, ParserRuleContext* previous) {
    // The operand before, the operator and the operand after, for most operators: room for
    // them at once rather than growing one child at a time.
    L* c = alt<L, C, 3>(parent, nullptr);
    previous->parent = c;
    previous->stop = previous_token();
    c->start = previous->start;
    add_child(c, previous);
    meter_.step();
    return c;
  }

  [[gnu::always_inline]] void unroll(ParserRuleContext* result, ParserRuleContext* parent) {
    meter_.close();
    result->stop = previous_token();
    result->parent = parent;
    if (parent != nullptr) add_child(parent, result);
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
  // bracket of the bracket just before `from`; with `first`, before any comma there (where
  // the token must follow the bracket's first operand).
  bool inside_at_depth_zero(size_t from, size_t type, bool first = false) const {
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
      } else if (first && t == P::COMMA && depth == 0) {
        return false;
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
      case P::LEFT_PAREN:
      case P::BIND_VALUE:
      case P::BIND_VALUES:
      case P::BIND_SQL:
      case P::BIND_SQL_OR:
      case P::BIND_COLUMNS:
      case P::BIND_KEYSET: {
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
        if (type_at(at) == P::FEATURES) {
          auto* c = enter_alt<P::CreateFeaturesContext, P::StatementContext>(parent);
          create_multi_features(c);
          finish(c);
          return;
        }
        if (type_at(at) != P::FEATURE) throw GiveUp();
        auto* c = enter_alt<P::CreateFeatureContext, P::StatementContext>(parent);
        create_single_feature(c);
        finish(c);
        return;
      }
      case P::START: {
        auto* c = enter_alt<P::StartTransactionContext, P::StatementContext>(parent);
        consume(c);
        match(c, P::TRANSACTION);
        finish(c);
        return;
      }
      case P::COMMIT: {
        auto* c = enter_alt<P::CommitTransactionContext, P::StatementContext>(parent);
        consume(c);
        finish(c);
        return;
      }
      case P::DESCRIBE:
      case P::DESC: {
        auto* c = enter_alt<P::DescribeFeaturesContext, P::StatementContext>(parent);
        consume(c);
        if (la() == P::LEFT_PAREN) metadata_option_block(c);
        feature_identifier(c);
        while (la() == P::COMMA) {
          consume(c);
          feature_identifier(c);
        }
        finish(c);
        return;
      }
      case P::EXPLAIN:
      case P::FORMAT: {
        // A parenthesis after the keyword opens an option block, or a wrapped statement when
        // a query can begin inside it (an option's name may be any keyword).
        size_t next = la(2);
        if (next == P::LEFT_PAREN) {
          const size_t inner = la(3);
          if (inner == P::SELECT || inner == P::RETURN || inner == P::LEFT_PAREN ||
              inner == P::CONST || inner == P::WITH || inner == P::DEFINE || in(s_.bind, inner)) {
            throw GiveUp();
          }
          const size_t after = after_closing(pos_ + 1);
          if (after == 0) throw GiveUp();
          next = type_at(after);
        }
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
      case P::SHOW: {
        if (la(2) == P::CREATE) {
          auto* c = enter_alt<P::ShowCreateFeaturesContext, P::StatementContext>(parent);
          consume(c);
          consume(c);
          if (la() != P::FEATURE && la() != P::FEATURES) throw GiveUp();
          consume(c);
          if (la() == P::LEFT_PAREN) metadata_option_block(c);
          feature_identifiers(c, c->features);
          finish(c);
          return;
        }
        auto* c = enter_alt<P::ShowEntitiesContext, P::StatementContext>(parent);
        consume(c);
        query_show_specification(c, false);
        finish(c);
        return;
      }
      case P::DROP: {
        // A DROP FEATURE text is also an entity specification, which comes first.
        auto* c = enter_alt<P::DropFeaturesContext, P::StatementContext>(parent);
        auto* drop = enter<P::DropFeaturesStatementContext>(c);
        consume(drop);
        query_show_specification(drop, false);
        finish(drop);
        finish(c);
        return;
      }
      case P::ALTER: {
        // As DROP: the entity specification's form comes first.
        auto* c = enter_alt<P::AlterFeaturesContext, P::StatementContext>(parent);
        auto* alter = enter<P::AlterFeaturesStatementContext>(c);
        consume(alter);
        query_show_specification(alter, true);
        if (la() != P::SET && la() != P::ADD && la() != P::REMOVE) throw GiveUp();
        alter->action = consume(alter);
        property_assignments(alter, false);
        finish(alter);
        finish(c);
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
    if (la() == P::LEFT_PAREN) metadata_option_block(c);
    if (wraps) statement(c);
    finish(c);
  }

  // -------------------------------------------------------------------------------------
  // Entity specifications, option blocks and properties

  static bool entity_keyword(size_t type) {
    switch (type) {
      case P::FEATURE:
      case P::FEATURES:
      case P::FUNCTION:
      case P::FUNCTIONS:
      case P::SIGNATURE:
      case P::SIGNATURES:
      case P::TEST:
      case P::TESTS:
      case P::DOC:
      case P::DOCS:
      case P::JOB:
      case P::JOBS:
      case P::JDBC_CATALOGS:
      case P::JDBC_SCHEMAS:
      case P::JDBC_TABLES:
      case P::JDBC_COLUMNS:
        return true;
      default:
        return false;
    }
  }

  // Whether a token of `type` may follow a name of the entity specification's name list (in
  // ALTER, `altering`, also the action keywords).
  static bool after_show_name(size_t type, bool altering) {
    switch (type) {
      case P::DOT:
      case P::COLON:
      case P::COMMA:
      case P::LIKE:
      case P::IN:
      case P::FROM:
      case P::WHERE:
      case P::ORDER:
      case P::LIMIT:
      case P::OFFSET:
      case P::SEMICOLON:
      case P::RIGHT_PAREN:
      case kEof:
        return true;
      case P::SET:
      case P::ADD:
      case P::REMOVE:
        return altering;
      default:
        return false;
    }
  }

  // The entity specification of SHOW, DROP and ALTER (`altering`: followed by an action).
  void query_show_specification(ParserRuleContext* parent, bool altering) {
    Nest nest(*this);
    auto* c = enter<P::QueryShowSpecificationContext>(parent);
    while (la() == P::ALL || la() == P::MY || la() == P::RECENT) {
      c->_tset606 = consume(c);
      c->qualifiers.push_back(c->_tset606);
    }
    if (!entity_keyword(la())) throw GiveUp();
    c->entity = leaf_rule<P::AllEntitiesContext>(c);
    if (la() == P::IF && (la(2) == P::EXISTS || la(2) == P::POSSIBLE)) if_options(c);
    if (la() == P::LEFT_PAREN) metadata_option_block(c);
    // The clause keywords and actions are names too: one is the list's first name only
    // where what follows it can follow a name, which the clause's reading rules out.
    const size_t first = la();
    bool names = in(s_.identifier, first);
    if (first == P::LIKE || first == P::IN || first == P::FROM || first == P::WHERE ||
        first == P::ORDER || first == P::LIMIT || first == P::OFFSET ||
        (altering && (first == P::SET || first == P::ADD || first == P::REMOVE))) {
      if (after_show_name(la(2), altering)) throw GiveUp();
      names = false;
    }
    if (names) feature_identifiers(c, c->names);
    if (la() == P::LIKE) {
      consume(c);
      c->pattern = string(c);
    }
    if (la() == P::IN || la() == P::FROM) {
      c->in_from = consume(c);
      c->in = namespace_identifier(c);
      if (la() == P::UP_TO_LEVEL) {
        consume(c);
        c->level = match(c, P::INTEGER_VALUE);
      }
    }
    if (la() == P::WHERE) {
      consume(c);
      c->where = boolean_expression(c, 0);
    }
    order_by(c);
    if (la() == P::LIMIT || la() == P::OFFSET) offset_limit(c);
    finish(c);
  }

  // IF EXISTS or IF POSSIBLE.
  void if_options(ParserRuleContext* parent) {
    auto* c = enter<P::If_optionsContext>(parent);
    ParserRuleContext* token = nullptr;
    if (la(2) == P::EXISTS) {
      token = enter<P::If_exists_tokenContext>(c);
    } else {
      token = enter<P::If_possible_tokenContext>(c);
    }
    consume(token);
    consume(token);
    finish(token);
    finish(c);
  }

  void metadata_option_block(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::MetadataOptionBlockContext>(parent);
    consume(c);  // LEFT_PAREN
    for (;;) {
      c->metadataOptionContext = metadata_option(c);
      c->option.push_back(c->metadataOptionContext);
      if (la() != P::COMMA || la(2) == P::RIGHT_PAREN) break;
      consume(c);
    }
    if (la() == P::COMMA) consume(c);
    match(c, P::RIGHT_PAREN);
    finish(c);
  }

  // A name alone, a name and one value, or a name and a parenthesised argument list.
  P::MetadataOptionContext* metadata_option(ParserRuleContext* parent) {
    auto* c = enter<P::MetadataOptionContext>(parent);
    identifier(c);
    if (la() == P::LEFT_PAREN) {
      consume(c);
      for (;;) {
        metadata_option_arg(c);
        if (la() != P::COMMA || la(2) == P::RIGHT_PAREN) break;
        consume(c);
      }
      if (la() == P::COMMA) consume(c);
      match(c, P::RIGHT_PAREN);
    } else if (in(s_.identifier, la()) || la() == P::INTEGER_VALUE || la() == P::STRING) {
      auto* value = enter<P::MetadataOptionValueContext>(c);
      if (la() == P::INTEGER_VALUE || la() == P::STRING) {
        consume(value);
      } else {
        identifier(value);
      }
      finish(value);
    }
    finish(c);
    return c;
  }

  void metadata_option_arg(ParserRuleContext* parent) {
    Nest nest(*this);
    using Base = P::MetadataOptionArgContext;
    const size_t end = name_end(pos_);
    if (end != 0) {
      const size_t next = type_at(end);
      if (next == P::ASSIGNMENT || next == P::REVERSE_ASSIGNMENT) {
        auto* c = enter_alt<P::MetadataOptionArgAssignContext, Base>(parent);
        c->asname = feature_identifier(c);
        name_first_op(c);
        c->expr = expression(c);
        finish(c);
        return;
      }
      // A name, IS and NULL (or DISTINCT) is an expression with a predicate, which comes
      // first; before anything else only the IS binding reads.
      if (next == P::IS) {
        const size_t after = type_at(end + 1) == P::NOT ? type_at(end + 2) : type_at(end + 1);
        if (after != P::NULL_ && after != P::DISTINCT) {
          auto* c = enter_alt<P::InvalidIsMetadataBindingContext, Base>(parent);
          c->asname = feature_identifier(c);
          consume(c);  // IS
          c->expr = expression(c);
          finish(c);
          return;
        }
      }
    } else if (in(s_.identifier, la())) {
      throw GiveUp();
    }
    auto* c = enter_alt<P::MetadataOptionArgExprContext, Base>(parent);
    c->expr = expression(c);
    if (la() == P::AS) {
      consume(c);
      c->asname = feature_identifier(c);
    }
    finish(c);
  }

  // `propertyAssignments`, in parentheses (`properties`) when `parenthesised`.
  P::PropertiesContext* property_assignments(ParserRuleContext* parent, bool parenthesised) {
    Nest nest(*this);
    ParserRuleContext* outer = parent;
    P::PropertiesContext* properties = nullptr;
    if (parenthesised) {
      properties = enter<P::PropertiesContext>(parent);
      outer = properties;
      match(outer, P::LEFT_PAREN);
    }
    auto* c = enter<P::PropertyAssignmentsContext>(outer);
    for (;;) {
      property(c);
      if (la() != P::COMMA) break;
      const size_t next = la(2);
      if (next == P::RIGHT_PAREN || next == P::SEMICOLON || next == kEof) break;
      consume(c);
    }
    if (la() == P::COMMA) consume(c);
    finish(c);
    if (parenthesised) {
      match(outer, P::RIGHT_PAREN);
      finish(outer);
    }
    return properties;
  }

  void property(ParserRuleContext* parent) {
    auto* c = enter<P::Property_Context>(parent);
    if (la() == P::POSITION && la(2) != P::EQ && la(2) != P::ASSIGNMENT) {
      consume(c);
      switch (la()) {
        case P::HIDE:
        case P::FIRST:
        case P::LAST:
          consume(c);
          break;
        case P::BEFORE:
        case P::AFTER:
          consume(c);
          feature_identifier(c);
          break;
        case P::INTEGER_VALUE:
          c->position = consume(c);
          break;
        default:
          throw GiveUp();
      }
      finish(c);
      return;
    }
    identifier(c);
    if (la() != P::EQ && la() != P::ASSIGNMENT) throw GiveUp();
    leaf_rule<P::KeyValueOpContext>(c);
    // DEFAULT alone is the default; DEFAULT that begins a longer expression is part of it.
    using Base = P::PropertyValueContext;
    const size_t after_default = la(2);
    if (la() == P::DEFAULT && may_follow(s_.follow_property_value, after_default)) {
      if (after_default != P::COMMA && after_default != P::RIGHT_PAREN &&
          after_default != P::SEMICOLON && after_default != kEof) {
        throw GiveUp();
      }
      leaf_alt<P::DefaultPropertyValueContext, Base>(c);
    } else {
      auto* value = enter_alt<P::NonDefaultPropertyValueContext, Base>(c);
      expression(value);
      finish(value);
    }
    finish(c);
  }

  void create_single_feature(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::CreateSingleFeatureStatementContext>(parent);
    create_head(c, c->_tset438, P::FEATURE);
    c->featureName = feature_identifier(c);
    create_namespace(c);
    if (query_at(pos_)) {
      c->bodyQuery = query(c);
    } else {
      c->expressionFeature = expression(c);
      from_relations(c);
    }
    finish(c);
  }

  // CREATE, its modifiers (each also in the label member `modifier`), the entity keyword
  // and IF NOT EXISTS.
  template <class C>
  void create_head(C* c, Token*& modifier, size_t entity) {
    consume(c);  // CREATE
    while (la() == P::OR_REPLACE || la() == P::TEMPORARY) {
      modifier = consume(c);
      c->modifiers.push_back(modifier);
    }
    match(c, entity);
    if (la() == P::IF_NOT_EXISTS) consume(c);
  }

  // IN namespace IF EMPTY, and AS.
  template <class C>
  void create_namespace(C* c) {
    if (la() == P::IN) {
      consume(c);
      c->namespace_in = namespace_identifier(c);
      if (la() == P::IF_EMPTY) consume(c);
    }
    match(c, P::AS);
  }

  void create_multi_features(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::CreateMultiFeaturesStatementContext>(parent);
    create_head(c, c->_tset363, P::FEATURES);
    create_namespace(c);
    // A query in parentheses that ends the statement is the parenthesised body; the same
    // text also reads as a bare query, which comes after it.
    using Body = P::CreateFeaturesAsBodyContext;
    if (la() == P::LEFT_PAREN && query_at(pos_ + 1)) {
      const size_t after = after_closing(pos_);
      if (after == 0 || (type_at(after) != kEof && type_at(after) != P::SEMICOLON)) {
        throw GiveUp();
      }
      auto* body = enter_alt<P::CreateFeaturesAsBodyParensContext, Body>(c);
      consume(body);
      body->queryBody = query(body);
      match(body, P::RIGHT_PAREN);
      finish(body);
    } else if (query_at(pos_)) {
      auto* body = enter_alt<P::CreateFeaturesAsBodyBareQueryContext, Body>(c);
      body->queryBody = query(body);
      finish(body);
    } else {
      auto* body = enter_alt<P::CreateFeaturesAsBodyExpressionContext, Body>(c);
      body->expressionBody = expression(body);
      finish(body);
    }
    finish(c);
  }

  // Whether a query (rather than an expression) begins at position `at`, where both may (the
  // query comes first): SELECT or RETURN before what can only begin an item (SELECT is also
  // a name, and before what begins no item only the name reads), a binding source before
  // what can follow a query (it is also a call). Gives up on the blocks and a parenthesis
  // before a query, which need a longer look.
  bool query_at(size_t at) const {
    const size_t first = type_at(at);
    if (first == P::CONST || first == P::WITH || first == P::DEFINE) throw GiveUp();
    if (in(s_.bind, first)) {
      const size_t end = binding_source_end(at);
      if (end == 0) throw GiveUp();
      return may_follow(s_.follow_query_primary, type_at(end));
    }
    if (first == P::SELECT || first == P::RETURN) {
      const size_t next = type_at(at + 1);
      if (!in(s_.select_item, next)) return false;
      if (in(s_.after_name, next)) throw GiveUp();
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

  // Whether a token of `type` (a literal or a name) can follow no operand that ends with a
  // name, in any context: after a keyword that stands as a name, it cannot continue that
  // reading.
  bool cannot_follow_name(size_t type) const {
    return (in(s_.plain, type) || in(s_.identifier, type)) && !in(s_.follow_primary, type);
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
      if (next == P::SELECT || next == P::RETURN) {
        // Where what follows cannot follow an item's name SELECT (or RETURN), nor begin the
        // selection, the comma is the trailing one and the selection follows. So too for
        // `SELECT *` before a comma or the end, where no operand follows the operator.
        const size_t after = la(3);
        if ((cannot_follow_name(after) && after != P::SELECT && after != P::RETURN &&
             !in(s_.bind, after)) ||
            (after == P::ASTERISK &&
             (la(4) == P::COMMA || la(4) == P::SEMICOLON || la(4) == kEof))) {
          break;
        }
        throw GiveUp();
      }
      if (next == P::LEFT_PAREN || in(s_.bind, next)) throw GiveUp();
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
    if (la() == P::GROUP || la() == P::HAVING) invalid_sql_presentation(c);
    order_by(c);
    if (la() == P::LIMIT || la() == P::OFFSET) offset_limit(c);
    finish(c);
  }

  // `(ORDER BY sortItem (COMMA sortItem)*)?`
  void order_by(ParserRuleContext* c) {
    if (la() != P::ORDER) return;
    consume(c);
    match(c, P::BY);
    for (;;) {
      sort_item(c);
      if (la() != P::COMMA) break;
      consume(c);
    }
  }

  // SQL's GROUP BY and HAVING after a query term, read so that later stages report them.
  void invalid_sql_presentation(ParserRuleContext* parent) {
    using Base = P::InvalidSqlPresentationClauseContext;
    if (la() == P::HAVING) {
      auto* c = enter_alt<P::InvalidStatementHavingContext, Base>(parent);
      consume(c);
      boolean_expression(c, 0);
      finish(c);
      return;
    }
    auto* c = enter_alt<P::InvalidStatementGroupByContext, Base>(parent);
    consume(c);
    match(c, P::BY);
    expression(c);
    while (la() == P::COMMA) {
      consume(c);
      expression(c);
    }
    if (la() == P::HAVING) {
      consume(c);
      boolean_expression(c, 0);
    }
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
      default: {
        if (!in(s_.bind, la())) throw GiveUp();
        auto* c = enter_alt<P::TableEquivalentQueryContext, P::QueryPrimaryContext>(parent);
        table_equivalent(c);
        finish(c);
        return;
      }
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
    auto* c = enter<P::QuerySpecificationContext, 8>(parent);
    consume(c);  // SELECT or RETURN
    // A modifier that could also begin the first item is the modifier (it comes first; where
    // that reading fails, the fast path gives up); before what cannot begin an item, it is the
    // first item's name.
    while (la() == P::DISTINCT || la() == P::TRACE) {
      if (!in(s_.select_item, la(2))) break;
      c->_tset1682 = consume(c);
      c->selectModifiers.push_back(c->_tset1682);
    }
    select_item(c);
    while (la() == P::COMMA) {
      const size_t next = la(2);
      if (!in(s_.select_item, next)) break;
      // A clause keyword after the comma also reads as the name of one more item, except
      // where what follows cannot follow a name in an item: a plain name or a literal, BY
      // after ORDER or GROUP, or what follows no name anywhere. Then the comma is the
      // trailing one.
      if (next == P::FROM || next == P::FOR || next == P::ORDER || next == P::LIMIT ||
          next == P::OFFSET || next == P::GROUP || next == P::HAVING) {
        const size_t after = la(3);
        if (in(s_.plain, after) || ((next == P::ORDER || next == P::GROUP) && after == P::BY) ||
            cannot_follow_name(after)) {
          break;
        }
        // Where the clause cannot begin with what follows its keyword, only the item reads.
        if (clause_begins(next, after)) throw GiveUp();
      }
      consume(c);
      select_item(c);
    }
    if (la() == P::COMMA) consume(c);
    from_relations(c);
    if (la() == P::FOR) for_clause(c);
    if (la() == P::WHILE_KW || la() == P::WHERE) {
      consume(c);
      c->where = boolean_expression(c, 0);
    }
    finish(c);
  }

  // Whether the clause of keyword `keyword` (FROM, FOR, ORDER, LIMIT, OFFSET, GROUP or HAVING
  // after a query's items) may begin with `next` after the keyword.
  bool clause_begins(size_t keyword, size_t next) const {
    switch (keyword) {
      case P::ORDER:
      case P::GROUP:
        return next == P::BY;
      case P::LIMIT:
      case P::OFFSET:
        return next == P::INTEGER_VALUE;
      case P::FROM:
        return in(s_.identifier, next) || in(s_.bind, next) || next == P::LEFT_PAREN;
      case P::FOR:
        return next == P::NESTED || next == P::CROSS || in(s_.select_item, next);
      default:
        return in(s_.expression, next);
    }
  }

  // `(FROM from+=relation (COMMA from+=relation)*)?`
  template <class C>
  void from_relations(C* c) {
    if (la() != P::FROM) return;
    consume(c);
    for (;;) {
      c->relationContext = relation(c);
      c->from.push_back(c->relationContext);
      if (la() != P::COMMA) break;
      consume(c);
    }
  }

  void for_clause(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::ForClauseContext>(parent);
    consume(c);  // FOR
    // CROSS is the modifier when an item follows it, else the first item's name.
    if (la() == P::CROSS) {
      const size_t next = la(2);
      if (next == P::NESTED || in(s_.select_item, next)) {
        if (in(s_.after_name, next)) throw GiveUp();
        consume(c);
      }
    }
    for_item(c);
    while (la() == P::COMMA) {
      const size_t next = la(2);
      if (next != P::NESTED && !in(s_.select_item, next)) break;
      if (next == P::ORDER || next == P::LIMIT || next == P::OFFSET || next == P::GROUP ||
          next == P::HAVING) {
        throw GiveUp();
      }
      consume(c);
      for_item(c);
    }
    if (la() == P::COMMA) consume(c);
    finish(c);
  }

  void for_item(ParserRuleContext* parent) {
    auto* c = enter<P::ForItemContext>(parent);
    if (la() == P::NESTED) consume(c);
    select_item(c);
    finish(c);
  }

  P::RelationContext* relation(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter_alt<P::RelationDefaultContext, P::RelationContext>(parent);
    auto* aliased = enter<P::AliasedRelationContext>(c);
    // A binding source's keyword is also a name, the name of a table when no source
    // follows it; a parenthesis opens a relation.
    if (binding_source_end(pos_) != 0) {
      auto* table =
          enter_alt<P::TableEquivalentRelationContext, P::RelationPrimaryContext>(aliased);
      table_equivalent(table);
      finish(table);
      aliased->table = table;
    } else if (la() == P::LEFT_PAREN) {
      auto* table = enter_alt<P::ParenthesizedRelationContext, P::RelationPrimaryContext>(aliased);
      consume(table);
      relation(table);
      match(table, P::RIGHT_PAREN);
      finish(table);
      aliased->table = table;
    } else {
      if (!in(s_.identifier, la()) || (in(s_.bind, la()) && la(2) == P::LEFT_PAREN)) {
        throw GiveUp();
      }
      auto* table = enter_alt<P::TableNameContext, P::RelationPrimaryContext>(aliased);
      namespace_identifier(table);
      finish(table);
      aliased->table = table;
    }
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
    if (in(s_.bind, first)) {
      // A binding source before AS binds it; elsewhere the keyword is a function name and
      // the source a call (an expression).
      const size_t end = binding_source_end(pos_);
      if (end == 0) throw GiveUp();
    }
    if (in(s_.bind, first) && type_at(binding_source_end(pos_)) == P::AS) {
      auto* c = enter_alt<P::SelectSingleTableAsContext, P::SelectItemContext>(parent);
      table_equivalent(c);
      consume(c);  // AS
      binding_names(c);
      finish(c);
      return;
    }
    if (first == P::ASTERISK && la(2) == P::LEFT_PAREN) {
      auto* c = enter_alt<P::SelectSomeContext, P::SelectItemContext>(parent);
      consume(c);
      consume(c);
      query_show_specification(c, false);
      match(c, P::RIGHT_PAREN);
      finish(c);
      return;
    }
    if (first == P::ASTERISK) {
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
        // Names in parentheses bind a source; nothing else reads them.
        table_binding(parent, after + 1, next != P::IS);
        return;
      }
    } else if (in(s_.identifier, first)) {
      const size_t end = name_end(pos_);
      if (end == 0) throw GiveUp();
      const size_t next = type_at(end);
      // IS before NULL or DISTINCT begins a predicate of the expression, which comes
      // before the IS binding; before a binding source it binds the source (left to the
      // generated parser); before anything else only the IS binding reads.
      if (next == P::IS) {
        const size_t after = type_at(end + 1) == P::NOT ? type_at(end + 2) : type_at(end + 1);
        if (in(s_.bind, type_at(end + 1))) {
          // The source is bound where what follows it can end the item; else the IS binding
          // of an expression (a call) reads.
          const size_t source_end = binding_source_end(end + 1);
          if (source_end == 0) throw GiveUp();
          if (may_follow(s_.follow_select_item, type_at(source_end))) {
            table_binding(parent, end + 1, false);
            return;
          }
        }
        if (after != P::NULL_ && after != P::DISTINCT) {
          auto* c = enter_alt<P::InvalidIsSelectBindingContext, P::SelectItemContext>(parent);
          c->asname = feature_identifier(c);
          consume(c);  // IS
          expression(c);
          item_comment(c);
          finish(c);
          return;
        }
      }
      if (next == P::ASSIGNMENT || next == P::REVERSE_ASSIGNMENT) {
        // A binding source that what follows it shows to be the start of an expression (a
        // call) is assigned as one.
        if (in(s_.bind, type_at(end + 1))) {
          const size_t source_end = binding_source_end(end + 1);
          if (source_end == 0 || may_follow(s_.follow_select_item, type_at(source_end))) {
            table_binding(parent, end + 1, true);
            return;
          }
        }
        auto* c = enter_alt<P::SelectSingleAssignContext, P::SelectItemContext>(parent);
        c->asname = feature_identifier(c);
        name_first_op(c);
        expression(c);
        item_comment(c);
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
    auto* c = enter_alt<P::SelectSingleExprContext, P::SelectItemContext, 3>(parent);
    expression(c);
    if (la() == P::AS) {
      consume(c);
      c->asname = feature_identifier(c);
    }
    item_comment(c);
    finish(c);
  }

  // `(COMMENT comment=string)?` of a select item.
  template <class C>
  void item_comment(C* c) {
    if (la() != P::COMMENT) return;
    consume(c);
    c->comment = string(c);
  }

  // `asnames+=featureIdentifier | LEFT_PAREN asnames+=featureIdentifier (COMMA
  // asnames+=featureIdentifier)* RIGHT_PAREN` of a binding item.
  template <class C>
  void binding_names(C* c) {
    if (la() != P::LEFT_PAREN) {
      c->featureIdentifierContext = feature_identifier(c);
      c->asnames.push_back(c->featureIdentifierContext);
      return;
    }
    consume(c);
    for (;;) {
      c->featureIdentifierContext = feature_identifier(c);
      c->asnames.push_back(c->featureIdentifierContext);
      if (la() != P::COMMA) break;
      consume(c);
    }
    match(c, P::RIGHT_PAREN);
  }

  // Names, an assignment (`assigns`) or IS, and the binding source at `source`: the binding
  // item, which comes before an assignment or IS binding of an expression (the source's
  // keyword is also a function name), when the item ends after the source.
  void table_binding(ParserRuleContext* parent, size_t source, bool assigns) {
    const size_t end = binding_source_end(source);
    if (end == 0) throw GiveUp();
    switch (type_at(end)) {
      case P::COMMA:
      case P::FROM:
      case P::FOR:
      case P::WHERE:
      case P::WHILE_KW:
      case P::ORDER:
      case P::LIMIT:
      case P::OFFSET:
      case P::SEMICOLON:
      case kEof:
      case P::RIGHT_PAREN:
      case P::SELECT:
      case P::RETURN:
        break;
      default:
        throw GiveUp();
    }
    if (assigns) {
      auto* c = enter_alt<P::SelectSingleTableAssignContext, P::SelectItemContext>(parent);
      binding_names(c);
      name_first_op(c);
      table_equivalent(c);
      finish(c);
      return;
    }
    auto* c = enter_alt<P::InvalidIsTableBindingContext, P::SelectItemContext>(parent);
    binding_names(c);
    consume(c);  // IS
    table_equivalent(c);
    finish(c);
  }

  // The position just past the binding source that begins at `at`, or 0 where none the fast
  // path reads begins there.
  size_t binding_source_end(size_t at) const {
    const size_t first = type_at(at);
    if (!in(s_.bind, first) || type_at(at + 1) != P::LEFT_PAREN) return 0;
    const size_t end = after_closing(at + 1);
    if (end != 0 && first == P::BIND_VALUES && type_at(end) == P::WITH_ORDINALITY) return end + 1;
    return end;
  }

  void table_equivalent(ParserRuleContext* parent) {
    Nest nest(*this);
    using Base = P::TableEquivalentContext;
    switch (la()) {
      case P::BIND_VALUES: {
        auto* c = enter_alt<P::UnnestTableContext, Base>(parent);
        consume(c);
        consume(c);
        c->expr = expression(c);
        match(c, P::RIGHT_PAREN);
        if (la() == P::WITH_ORDINALITY) consume(c);
        finish(c);
        return;
      }
      case P::BIND_VALUE: {
        auto* c = enter_alt<P::SingleValueTableContext, Base>(parent);
        consume(c);
        consume(c);
        c->expr = expression(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        return;
      }
      case P::BIND_SQL: {
        auto* c = enter_alt<P::SqlTableContext, Base>(parent);
        consume(c);
        unparsed_block(c);
        finish(c);
        return;
      }
      case P::BIND_SQL_OR: {
        auto* c = enter_alt<P::SqlOrTableContext, Base>(parent);
        consume(c);
        consume(c);
        // A comma before another QUERY continues the list; before FOR KEYSET or the
        // parenthesis it is the closing comma.
        for (;;) {
          c->sqlOrQueryBlockContext = sql_or_query_block(c);
          c->queryBlocks.push_back(c->sqlOrQueryBlockContext);
          if (la() != P::COMMA || la(2) != P::QUERY) break;
          consume(c);
        }
        if (la() == P::COMMA) consume(c);
        if (la() == P::FOR) {
          consume(c);
          match(c, P::KEYSET);
          c->keysetName = string(c);
        }
        match(c, P::RIGHT_PAREN);
        finish(c);
        return;
      }
      case P::BIND_KEYSET: {
        auto* c = enter_alt<P::BindKeysetMetaprogContext, Base>(parent);
        consume(c);
        consume(c);
        c->feature = feature_identifier(c);
        if (la() == P::COMMA) {
          consume(c);
          c->params = expression(c);
        }
        match(c, P::RIGHT_PAREN);
        finish(c);
        return;
      }
      case P::BIND_COLUMNS: {
        auto* c = enter_alt<P::BindTableContext, Base>(parent);
        consume(c);
        consume(c);
        for (;;) {
          c->identifierContext = identifier(c);
          c->columns.push_back(c->identifierContext);
          if (la() != P::COMMA || closing_comma_before_source()) break;
          consume(c);
        }
        if (la() == P::COMMA) consume(c);
        match(c, P::FROM);
        c->tableSource = external_table_source(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        return;
      }
      default:
        throw GiveUp();
    }
  }

  // QUERY and its block, with FOR TABLE and a name or FOR TABLES and a list; FOR KEYSET
  // belongs to the enclosing source.
  P::SqlOrQueryBlockContext* sql_or_query_block(ParserRuleContext* parent) {
    auto* c = enter<P::SqlOrQueryBlockContext>(parent);
    match(c, P::QUERY);
    c->sqlQuery = unparsed_block(c);
    if (la() == P::FOR && (la(2) == P::TABLE || la(2) == P::TABLES)) {
      consume(c);
      const bool list = la() == P::TABLES;
      consume(c);
      if (list) match(c, P::LEFT_PAREN);
      for (;;) {
        c->namespaceIdentifierContext = namespace_identifier(c);
        c->tables.push_back(c->namespaceIdentifierContext);
        if (!list || la() != P::COMMA) break;
        consume(c);
      }
      if (list) match(c, P::RIGHT_PAREN);
    }
    finish(c);
    return c;
  }

  // Whether the comma at the next token closes a column list before FROM and a table source
  // (FROM is also a column's name, but no column's name is followed by a source).
  bool closing_comma_before_source() const {
    return la(2) == P::FROM && source_keyword(la(3)) && la(4) == P::LEFT_PAREN;
  }

  static bool source_keyword(size_t type) {
    return type == P::TABLE || type == P::VIEW || type == P::CSV || type == P::TSV ||
           type == P::JSON || type == P::SQL;
  }

  P::ExternalTableSourceContext* external_table_source(ParserRuleContext* parent) {
    using Base = P::ExternalTableSourceContext;
    P::ExternalTableSourceContext* c = nullptr;
    switch (la()) {
      case P::TABLE:
        c = enter_alt<P::TableSourceContext, Base>(parent);
        break;
      case P::VIEW:
        c = enter_alt<P::ViewSourceContext, Base>(parent);
        break;
      case P::CSV:
        c = enter_alt<P::CsvSourceContext, Base>(parent);
        break;
      case P::TSV:
        c = enter_alt<P::TsvSourceContext, Base>(parent);
        break;
      case P::JSON:
        c = enter_alt<P::JsonSourceContext, Base>(parent);
        break;
      case P::SQL:
        c = enter_alt<P::SqlSourceContext, Base>(parent);
        break;
      default:
        throw GiveUp();
    }
    consume(c);
    unparsed_block(c);
    finish(c);
    return c;
  }

  // Balanced parentheses around any tokens.
  P::UnparsedBlockContext* unparsed_block(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::UnparsedBlockContext>(parent);
    match(c, P::LEFT_PAREN);
    for (;;) {
      const size_t type = la();
      if (type == P::RIGHT_PAREN) break;
      if (type == kEof) throw GiveUp();
      if (type == P::LEFT_PAREN) {
        unparsed_block(c);
      } else {
        consume(c);
      }
    }
    consume(c);
    finish(c);
    return c;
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
    const size_t second = la(2);
    if (lone_primary(second, 4) && !in(s_.boolean_next, second)) {
      // An operand alone, as boolean_expression makes it where nothing continues it.
      auto* predicated = recursion_start<P::PredicatedContext, P::BooleanExpressionContext>(c);
      P::ValueExpressionContext* value = lone_operand(predicated);
      value->stop = previous_token();
      unroll(value, predicated);
      predicated->leftExpr = value;
      predicated->stop = previous_token();
      unroll(predicated, c);
    } else {
      boolean_expression(c, 0);
    }
    finish(c);
    return c;
  }

  P::BooleanExpressionContext* boolean_expression(ParserRuleContext* parent, int precedence) {
    Nest nest(*this);
    P::BooleanExpressionContext* current = nullptr;
    if (la() == P::NOT && la(2) != P::LEFT_PAREN) {
      // NOT is also a name and a function: NOT before a name or a literal can only negate,
      // and NOT before a parenthesis is a call wherever that reads (it comes first).
      if (!cannot_follow_name(la(2))) throw GiveUp();
      auto* c = recursion_start<P::LogicalNotContext, P::BooleanExpressionContext>(parent);
      consume(c);
      boolean_expression(c, 3);
      current = c;
    } else {
      auto* c = recursion_start<P::PredicatedContext, P::BooleanExpressionContext>(parent);
      if (lone_primary(la(2), 3) && !in(s_.value_next, la(2))) {
        // A value expression of one operand, which its loop would end at once.
        P::ValueExpressionContext* value = lone_operand(c);
        value->stop = previous_token();
        unroll(value, c);
        c->leftExpr = value;
      } else {
        c->leftExpr = value_expression(c, 0);
      }
      // IN without a parenthesis begins no predicate (it is POSITION's IN).
      if (in(s_.predicate, la()) && (la() != P::IN || la(2) == P::LEFT_PAREN)) predicate_expr(c);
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
      auto* c = enter_alt<P::ComparisonChainedContext, P::PredicateExprContext, 2>(parent);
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
      auto* c = enter_alt<P::BetweenContext, P::PredicateExprContext, 4>(parent);
      if (la() == P::NOT) consume(c);
      c->operator_ = consume(c);
      c->lower = value_expression(c, 0);
      match(c, P::AND);
      c->upper = value_expression(c, 0);
      finish(c);
      return;
    }
    if (op == P::IN) {
      auto* c = enter_alt<P::InListContext, P::PredicateExprContext, 6>(parent);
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
      // A list in parentheses (after ALL, ANY or NONE, or none) is tried first; where the
      // parenthesis is followed by what continues an operand, only the pattern reads, and so
      // where the list ends with a comma (a call's closing comma after the quantifier).
      size_t open = pos_ + (first == P::NOT ? 2 : 1);
      const size_t quantifier = type_at(open);
      const bool quantified = quantifier == P::ALL || quantifier == P::ANY || quantifier == P::NONE;
      if (quantified) ++open;
      if (type_at(open) == P::LEFT_PAREN) {
        const size_t inner = type_at(open + 1);
        if (inner == P::SELECT || inner == P::RETURN || inner == P::WITH || inner == P::CONST ||
            inner == P::DEFINE || inner == P::LEFT_PAREN || in(s_.bind, inner)) {
          throw GiveUp();
        }
        const size_t close = after_closing(open);
        if (close == 0 || continues_operand(close)) throw GiveUp();
        if (type_at(close - 2) == P::COMMA) return like(parent);
        auto* c = enter_alt<P::LikeMultiContext, P::PredicateExprContext>(parent);
        if (la() == P::NOT) consume(c);
        c->operator_ = consume(c);
        if (quantified) consume(c);
        consume(c);  // LEFT_PAREN
        for (;;) {
          c->valueExpressionContext = value_expression(c, 0);
          c->patterns.push_back(c->valueExpressionContext);
          if (la() != P::COMMA) break;
          consume(c);
        }
        match(c, P::RIGHT_PAREN);
        if (la() == P::ESCAPE) {
          consume(c);
          c->escape = value_expression(c, 0);
        }
        finish(c);
        return;
      }
      like(parent);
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

  // `NOT? (LIKE | ILIKE) pattern (ESCAPE escape)?`
  void like(ParserRuleContext* parent) {
    auto* c = enter_alt<P::LikeContext, P::PredicateExprContext>(parent);
    if (la() == P::NOT) consume(c);
    c->operator_ = consume(c);
    c->pattern = value_expression(c, 0);
    if (la() == P::ESCAPE) {
      consume(c);
      c->escape = value_expression(c, 0);
    }
    finish(c);
  }

  // Whether the token at `at`, after an operand, continues it: an operator, a cast, a method
  // call, a subscript or AT TIME ZONE.
  bool continues_operand(size_t at) const {
    switch (type_at(at)) {
      case P::DOUBLE_COLON:
      case P::DOT:
      case P::ARROW:
      case P::PIPE_ARROW:
      case P::LEFT_BRACKET:
      case P::CARET:
      case P::DOUBLE_ASTERISK:
      case P::ASTERISK:
      case P::SLASH:
      case P::DOUBLE_SLASH:
      case P::PERCENT:
      case P::PLUS:
      case P::MINUS:
      case P::DOUBLE_LT:
      case P::GT:
      case P::AMPERSAND:
      case P::PIPE:
      case P::DOUBLE_PIPE:
      case P::AT:
        return true;
      default:
        return false;
    }
  }

  P::ComparisonOperatorContext* comparison_operator(ParserRuleContext* parent) {
    auto* c = enter<P::ComparisonOperatorContext>(parent);
    const size_t type = la();
    if (type == P::DOUBLE_EQ || type == P::TRIPLE_EQ || type == P::NEQ_STRICT ||
        type == P::FAT_ARROW || type == P::EQ_LT) {
      leaf_rule<P::InvalidComparisonOperatorContext>(c);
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
    if (lone_primary(la(2), 2)) {
      current = lone_operand(parent);
    } else if ((first == P::MINUS && !in(s_.number, la(2))) || first == P::PLUS) {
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
          // AT TIME ZONE binds tighter than any operator; AT is also a name.
          if (la(2) != P::TIME || la(3) != P::ZONE) throw GiveUp();
          level = 11;
          break;
        default:
          break;
      }
      if (level == 0 || level < precedence) break;
      if (level == 11) {
        auto* c = recursion_step<P::AtTimeZoneContext, P::ValueExpressionContext>(parent, current);
        consume(c);
        time_zone_specifier(c);
        current = c;
      } else if (level >= 6) {
        auto* c =
            recursion_step<P::ArithmeticBinaryContext, P::ValueExpressionContext>(parent, current);
        c->left = current;
        c->operator_ = consume(c);
        c->right = value_expression(c, level + 1);
        current = c;
      } else if (level == 4) {
        auto* c =
            recursion_step<P::BitwiseShiftRightContext, P::ValueExpressionContext>(parent, current);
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

  // Whether the next token is a primary expression alone (a plain name, a number or a
  // string that `second`, the token after it, does not continue), with room for the `calls`
  // rule calls that reach it from here (see lone_operand).
  bool lone_primary(size_t second, int calls) const {
    return in(s_.lone_primary, la()) && !in(s_.chain_next, second) && depth_ + calls <= kMaxDepth;
  }

  // The first operand of a value expression that is a primary alone (lone_primary), made as
  // value_expression, chainable_expression and primary_expression make it, without their
  // tests: the value expression's context (joined to `parent` by its unroll), its chain's
  // context and the primary's. Every call in it is inlined (flatten): its children's pushes
  // and list handouts would otherwise stay calls.
  [[gnu::flatten]] P::ValueExpressionContext* lone_operand(ParserRuleContext* parent) {
    Token* token = tokens_[pos_];
    const size_t type = types_[pos_];
    meter_.open();
    if (lone_runs_) [[likely]] {
      P::ValueExpressionContext* value = nullptr;
      using Value = P::ValueExpressionDefaultContext;
      using Chain = P::ChainablePrimaryExprContext;
      switch (type) {
        case P::STRING:
          value = node_run<Value, Chain, P::StringLiteralContext, P::BasicStringLiteralContext>(
              parent, token);
          break;
        case P::BACKTICK_STRING:
          value = node_run<Value, Chain, P::StringLiteralContext, P::BacktickStringLiteralContext>(
              parent, token);
          break;
        case P::INTEGER_VALUE:
          value = node_run<Value, Chain, P::NumericLiteralContext, P::IntegerLiteralContext>(parent,
                                                                                             token);
          break;
        case P::DECIMAL_VALUE:
          value = node_run<Value, Chain, P::NumericLiteralContext, P::DecimalLiteralContext>(parent,
                                                                                             token);
          break;
        case P::DOUBLE_VALUE:
          value = node_run<Value, Chain, P::NumericLiteralContext, P::DoubleLiteralContext>(parent,
                                                                                            token);
          break;
        case P::IDENTIFIER:
          value =
              node_run<Value, Chain, P::ColumnReferenceContext, P::FeatureIdentifierDefaultContext,
                       P::QualifiedNameNoLogContext, P::UnquotedIdentifierContext>(parent, token);
          break;
        case P::QUOTED_IDENTIFIER:
          value =
              node_run<Value, Chain, P::ColumnReferenceContext, P::FeatureIdentifierDefaultContext,
                       P::QualifiedNameNoLogContext, P::QuotedIdentifierContext>(parent, token);
          break;
        default:
          value =
              node_run<Value, Chain, P::ColumnReferenceContext, P::FeatureIdentifierDefaultContext,
                       P::QualifiedNameNoLogContext, P::DigitIdentifierContext>(parent, token);
          break;
      }
      meter_.open_and_close(
          type == P::IDENTIFIER || type == P::QUOTED_IDENTIFIER || type == P::DIGIT_IDENTIFIER ? 5
                                                                                               : 3);
      ++pos_;
      return value;
    }
    auto* value = make_inline<P::ValueExpressionDefaultContext>(parent, 0);
    value->start = token;
    auto* chain = lone_child<P::ChainablePrimaryExprContext>(value, token);
    ParserRuleContext* last = nullptr;
    switch (type) {
      case P::STRING:
        last = lone_literal<P::StringLiteralContext, P::BasicStringLiteralContext>(chain, token);
        break;
      case P::BACKTICK_STRING:
        last = lone_literal<P::StringLiteralContext, P::BacktickStringLiteralContext>(chain, token);
        break;
      case P::INTEGER_VALUE:
        last = lone_literal<P::NumericLiteralContext, P::IntegerLiteralContext>(chain, token);
        break;
      case P::DECIMAL_VALUE:
        last = lone_literal<P::NumericLiteralContext, P::DecimalLiteralContext>(chain, token);
        break;
      case P::DOUBLE_VALUE:
        last = lone_literal<P::NumericLiteralContext, P::DoubleLiteralContext>(chain, token);
        break;
      default: {
        ParserRuleContext* parts = lone_child<P::QualifiedNameNoLogContext>(
            lone_child<P::FeatureIdentifierDefaultContext>(
                lone_child<P::ColumnReferenceContext>(chain, token), token),
            token);
        if (type == P::IDENTIFIER) {
          last = lone_child<P::UnquotedIdentifierContext>(parts, token);
        } else if (type == P::QUOTED_IDENTIFIER) {
          last = lone_child<P::QuotedIdentifierContext>(parts, token);
        } else {
          last = lone_child<P::DigitIdentifierContext>(parts, token);
        }
        break;
      }
    }
    // The contexts under the value expression's, opened and closed in turn as their rules
    // do: the chain's, the primary's, and a literal's or the name's three.
    meter_.open_and_close(
        type == P::IDENTIFIER || type == P::QUOTED_IDENTIFIER || type == P::DIGIT_IDENTIFIER ? 5
                                                                                             : 3);
    lone_leaf(last, token);
    ++pos_;
    return value;
  }

  // A run of contexts, the first one's class first, each the only child of the one before,
  // and the leaf of `token` under the last, all from `token` to `token`, made as one run of
  // the arena (see NodeArena::take_run): the nodes that their rules make one by one for a
  // chain of one token (a lone operand, a plain name), with the same fields, without testing
  // the block's room and the images for each. The first context's parent is `parent`, whose
  // list it does not join.
  template <class First, class... Rest>
  [[gnu::always_inline]] First* node_run(ParserRuleContext* parent, Token* token) {
    constexpr size_t bytes = NodeArena::node_bytes<First>() +
                             (NodeArena::node_bytes<Rest>() + ... + 0) +
                             NodeArena::node_bytes<Leaf>();
    return run_from<First, Rest...>(arena_->take_run(bytes), parent, token);
  }
  template <class First, class... Rest>
  [[gnu::always_inline]] First* run_from(std::byte* at, ParserRuleContext* parent, Token* token) {
    // Its image is copyable where lone_runs_ is set, which RunClasses tells.
    static_assert(RunClasses::has<First>, "a class of RunClasses");
    First* c = NodeArena::copy_in_run(at, kImage<First>);
    c->parent = parent;
    c->start = token;
    c->stop = token;
    antlr4::tree::ParseTree* child = nullptr;
    if constexpr (sizeof...(Rest) > 0) {
      child = run_from<Rest...>(at + NodeArena::node_bytes<First>(), c, token);
    } else {
      Leaf* leaf = NodeArena::copy_leaf_in_run(at + NodeArena::node_bytes<First>(), kImage<Leaf>);
      leaf->symbol = token;
      leaf->parent = c;
      child = leaf;
    }
    NodeArena::set_only_child(c, child);
    return c;
  }
  // The classes of the contexts that node_run makes: those of every lone operand's chain and
  // plain name's.
  template <class... Contexts>
  struct Classes {
    template <class T>
    static constexpr bool has = (std::is_same_v<T, Contexts> || ...);
    // Whether every image is copyable, made here where it is not yet.
    static bool copyable() {
      (kImage<Contexts>.make(static_cast<ParserRuleContext*>(nullptr), size_t{0}), ...);
      kImage<Leaf>.make(static_cast<Token*>(nullptr));
      return (kImage<Contexts>.copyable() && ...) && kImage<Leaf>.copyable();
    }
  };
  using RunClasses =
      Classes<P::ValueExpressionDefaultContext, P::ChainablePrimaryExprContext,
              P::StringLiteralContext, P::BasicStringLiteralContext,
              P::BacktickStringLiteralContext, P::NumericLiteralContext, P::IntegerLiteralContext,
              P::DecimalLiteralContext, P::DoubleLiteralContext, P::ColumnReferenceContext,
              P::FeatureIdentifierDefaultContext, P::QualifiedNameNoLogContext,
              P::UnquotedIdentifierContext, P::QuotedIdentifierContext, P::DigitIdentifierContext,
              P::IdentifierDefaultContext>;
  // Whether the images of RunClasses are copyable: then lone_operand and the name rules make
  // their chains as runs of the arena (node_run).
  static bool lone_images_copyable() { return RunClasses::copyable(); }
  using Leaf = antlr4::tree::TerminalNodeImpl;

  // A context of a lone operand's chain (see lone_operand): a child of `parent`, from
  // `token` to `token`.
  template <class T>
  [[gnu::always_inline]] T* lone_child(ParserRuleContext* parent, Token* token) {
    T* c = make_inline<T>(parent, 0);
    c->start = token;
    c->stop = token;
    add_child(parent, c);
    return c;
  }

  // A literal's two contexts of a lone operand's chain: the literal rule's (`Rule`) under
  // `parent`, and its alternative's (`Alternative`) under it.
  template <class Rule, class Alternative>
  [[gnu::always_inline]] ParserRuleContext* lone_literal(ParserRuleContext* parent, Token* token) {
    return lone_child<Alternative>(lone_child<Rule>(parent, token), token);
  }

  // The leaf of `token`, the next token, added to `c`.
  [[gnu::always_inline]] void lone_leaf(ParserRuleContext* c, Token* token) {
    using Leaf = antlr4::tree::TerminalNodeImpl;
    Leaf* leaf = nullptr;
    if (arena_ != nullptr && arena_->leaf_fits(kImage<Leaf>)) [[likely]] {
      leaf = arena_->copy_leaf_in_block(kImage<Leaf>);
      leaf->symbol = token;
    } else {
      leaf = make_leaf(token);
    }
    leaf->parent = c;
    add_child(c, leaf);
  }

  void time_zone_specifier(ParserRuleContext* parent) {
    using Base = P::TimeZoneSpecifierContext;
    if (la(3) == P::INTERVAL) {
      auto* c = enter_alt<P::TimeZoneIntervalContext, Base>(parent);
      consume(c);
      consume(c);
      auto* interval = enter<P::IntervalContext>(c);
      consume(interval);
      if (la() == P::PLUS || la() == P::MINUS) interval->sign = consume(interval);
      string(interval);
      finish(interval);
      finish(c);
      return;
    }
    auto* c = enter_alt<P::TimeZoneStringContext, Base>(parent);
    consume(c);
    consume(c);
    string(c);
    finish(c);
  }

  // The keywords of the chained call forms, which are also method names.
  bool chained_feature_keyword(size_t type) const {
    return type == P::TRANSFORM || type == P::CARRY || type == P::EXTEND || type == P::RELATED ||
           type == P::RELATED_EXTEND || type == P::RECURSE;
  }

  // Whether the chained keyword call at `at` is the chained form rather than a method call,
  // which comes first and which a plain argument list makes. Tokens that no argument list
  // holds at its own depth show the form: AS after an operand, an assignment, BIND TO, and
  // a query after TRANSFORM's parenthesis. Where both read, the runtime reports the
  // ambiguity (the choice is one of the chain's operator alternatives): the fast path gives
  // up there, and where a name that a clause of the form begins with (VIA, ON) may also be
  // an argument. It keeps the method call where the form cannot read the arguments: none,
  // several for RELATED, no query for TRANSFORM, no MAX_LEVEL for RECURSE.
  bool chained_form(size_t at) const {
    const size_t keyword = type_at(at);
    // MAX_LEVEL, which is no name, ends the body of RECURSE and stands in no argument list.
    if (keyword == P::RECURSE) return inside_at_depth_zero(at + 2, P::MAX_LEVEL);
    const size_t first = type_at(at + 2);
    if (keyword == P::TRANSFORM && (first == P::SELECT || first == P::RETURN) &&
        cannot_follow_name(type_at(at + 3))) {
      return true;
    }
    if (first == P::RIGHT_PAREN) return false;
    bool comma = false;
    size_t depth = 0;
    for (size_t i = at + 2; i < types_.size(); ++i) {
      const size_t t = types_[i];
      if (t == P::LEFT_PAREN || t == P::LEFT_BRACKET || t == P::CASE) {
        ++depth;
      } else if (t == P::RIGHT_PAREN || t == P::RIGHT_BRACKET || t == P::END) {
        if (depth == 0) break;
        --depth;
      } else if (t == kEof) {
        break;
      } else if (depth == 0) {
        // AS, VIA and ON are also names: they show the form only after a plain name, a
        // literal or a closing parenthesis, where no name can follow.
        const size_t before = types_[i - 1];
        const bool after_operand = in(s_.plain, before) || before == P::RIGHT_PAREN;
        if (((t == P::AS || t == P::VIA || t == P::ON) && after_operand) || t == P::ASSIGNMENT ||
            t == P::REVERSE_ASSIGNMENT || t == P::BIND_TO) {
          return true;
        }
        if (t == P::VIA || t == P::ON) throw GiveUp();
        if (t == P::COMMA) comma = true;
      }
    }
    if (keyword == P::TRANSFORM) {
      if (first == P::SELECT || first == P::RETURN || first == P::LEFT_PAREN || first == P::WITH ||
          first == P::DEFINE || first == P::CONST || in(s_.bind, first)) {
        throw GiveUp();
      }
      return false;
    }
    if ((keyword == P::RELATED || keyword == P::RELATED_EXTEND) && comma) return false;
    throw GiveUp();
  }

  // `previous (ARROW | PIPE_ARROW | DOT) chainedFeatureExpression`.
  P::ChainableExpressionContext* chained_feature_expression(
      ParserRuleContext* parent, P::ChainableExpressionContext* previous) {
    Nest nest(*this);
    auto* step =
        recursion_step<P::ChainableFeatureExpressionContext, P::ChainableExpressionContext>(
            parent, previous);
    consume(step);
    using Base = P::ChainedFeatureExpressionContext;
    switch (la()) {
      case P::TRANSFORM: {
        auto* c = enter_alt<P::ChainedTransformCUAFunctionContext, Base>(step);
        c->function = consume(c);
        consume(c);
        query(c);
        match(c, P::RIGHT_PAREN);
        call_attributes(c);
        // Where the call ends the text, a statement or a parenthesis, the generated parser's
        // first stage fails on the name before it and the second stage reports; the fast path
        // leaves those texts to it.
        if (la() == P::RIGHT_PAREN || la() == P::SEMICOLON || la() == kEof) throw GiveUp();
        finish(c);
        break;
      }
      case P::CARRY: {
        auto* c = enter_alt<P::ChainedCarryFunctionContext, Base>(step);
        c->function = consume(c);
        consume(c);
        row_value_fields(c, c->feature);
        match(c, P::RIGHT_PAREN);
        finish(c);
        break;
      }
      case P::EXTEND: {
        auto* c = enter_alt<P::ChainedExtendFunctionContext, Base>(step);
        c->function = consume(c);
        consume(c);
        row_value_fields(c, c->feature);
        extend_bindings(c, c->binding_fields, c->binding_features);
        match(c, P::RIGHT_PAREN);
        finish(c);
        break;
      }
      case P::RELATED:
      case P::RELATED_EXTEND: {
        auto* c = enter_alt<P::ChainedRelatedFunctionContext, Base>(step);
        c->function = consume(c);
        consume(c);
        c->expressionContext = expression(c);
        c->add.push_back(c->expressionContext);
        if (la() == P::BIND_TO) {
          consume(c);
          c->binding_feature = expression(c);
        }
        if (la() == P::ON) {
          consume(c);
          c->on = boolean_expression(c, 0);
        }
        match(c, P::RIGHT_PAREN);
        finish(c);
        break;
      }
      case P::RECURSE: {
        auto* c = enter_alt<P::ChainedRecurseFunctionContext, Base>(step);
        c->function = consume(c);
        consume(c);
        recurse_body(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        break;
      }
      default:
        throw GiveUp();
    }
    return step;
  }

  // A query, optionally VIA fields, BIND TO features and FOLLOW features, and MAX_LEVEL.
  void recurse_body(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::RecurseBodyContext>(parent);
    query(c);
    if (la() == P::VIA) {
      consume(c);
      comma_list(c, c->fieldIdentifierContext, c->via_fields,
                 [&](auto* p) { return field_identifier(p); });
      if (la() == P::BIND_TO) {
        consume(c);
        expressions(c, c->bind_features);
      }
      match(c, P::FOLLOW);
      feature_identifiers(c, c->follow_features);
    }
    match(c, P::MAX_LEVEL);
    c->max_level = expression(c);
    finish(c);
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
        if (!in(s_.function, la(2)) || la(3) != P::LEFT_PAREN) throw GiveUp();
        if (chained_feature_keyword(la(2)) && chained_form(pos_ + 1)) {
          current = chained_feature_expression(parent, current);
          continue;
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
      // Each is also a name part and a function name. Before a method call the literal comes
      // first; before any other separator only the name reads. A call is left to the
      // generated parser (its first stage fails on some, and the second reports).
      const bool method = second == P::DOT && in(s_.function, la(3)) && la(4) == P::LEFT_PAREN;
      if ((second == P::DOT || second == P::COLON) && !method) {
        if (!in(s_.identifier, la(3))) throw GiveUp();
        auto* c = enter_alt<P::ColumnReferenceContext, Base>(parent);
        feature_identifier(c);
        finish(c);
        return;
      }
      // NULL and a type in parentheses is the typed null (it comes before a generic call).
      if (first == P::NULL_ && second == P::LEFT_PAREN) {
        feature_form<P::NullFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          standalone_type(c);
        });
        return;
      }
      if (second == P::LEFT_PAREN) throw GiveUp();
      if (first == P::NULL_) {
        auto* c = enter_alt<P::NullLiteralContext, Base>(parent);
        consume(c);
        finish(c);
      } else {
        auto* c = enter_alt<P::BooleanLiteralContext, Base>(parent);
        leaf_rule<P::BooleanValueContext>(c);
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
    auto* c = enter_alt<P::GenericFunctionContext, P::PrimaryExpressionContext, 4>(parent);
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
    // No argument: nothing, or a closing comma alone.
    const bool empty = la(3) == P::RIGHT_PAREN || (la(3) == P::COMMA && la(4) == P::RIGHT_PAREN);
    switch (first) {
      case P::CAST:
      case P::TRY_CAST:
      case P::UNSAFE_CAST:
      case P::CAST_JSON:
      case P::TRY_CAST_JSON: {
        // The special form needs AS in its parentheses.
        if (!inside_at_depth_zero(pos_ + 2, P::AS)) return false;
        auto* outer = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
        auto* c = enter_alt<P::CastContext, P::FeatureExpressionContext, 6>(outer);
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
        if (first == P::COALESCE) {
          list_call<P::CoalesceFunctionContext>(parent);
        } else if (first == P::MERGE) {
          list_call<P::MergeFunctionContext>(parent);
        } else if (first == P::LEAST || first == P::GREATEST) {
          list_call<P::LeastGreatestFunctionContext>(parent);
        } else {
          list_call<P::MultiBooleanFunctionContext>(parent);
        }
        return true;
      }
      case P::INPUT: {
        auto* outer = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
        auto* c = enter_alt<P::InputFunctionContext, P::FeatureExpressionContext>(outer);
        c->function = consume(c);
        consume(c);
        standalone_type(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        finish(outer);
        return true;
      }
      case P::EVAL_CONST: {
        if (!inside_at_depth_zero(pos_ + 2, P::AS)) return false;
        auto* outer = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
        auto* c = enter_alt<P::EvalConstContext, P::FeatureExpressionContext>(outer);
        c->function = consume(c);
        consume(c);
        auto* constant = enter<P::ExpressionConstContext>(c);
        expression(constant);
        finish(constant);
        match(c, P::AS);
        standalone_type(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
        finish(outer);
        return true;
      }
      case P::EXTRACT: {
        // The special form reads a unit name and FROM.
        if (!in(s_.identifier, la(3)) || la(4) != P::FROM) return false;
        auto* outer = enter_alt<P::FeatureExpressionDefaultContext, Base>(parent);
        auto* c = enter_alt<P::ExtractDateFunctionContext, P::FeatureExpressionContext>(outer);
        consume(c);
        consume(c);
        c->unit = identifier(c);
        consume(c);  // FROM
        c->base = expression(c);
        match(c, P::RIGHT_PAREN);
        finish(c);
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
      case P::TRANSFORM:
      case P::MACRO:
        // Both forms need USING in their parentheses, before any comma there.
        if (!inside_at_depth_zero(pos_ + 2, P::USING, true)) return false;
        if (first == P::MACRO) {
          feature_form<P::MacroFunctionContext>(parent, [&](auto* c) {
            consume(c);
            consume(c);
            c->base = expression(c);
            match(c, P::USING);
            feature_identifiers(c, c->input);
          });
          return true;
        }
        feature_form<P::TransformCUAFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          c->expr = expression(c);
          match(c, P::USING);
          match(c, P::LEFT_PAREN);
          query(c);
          match(c, P::RIGHT_PAREN);
          call_attributes(c);
        });
        return true;
      case P::EXTEND:
        if (!inside_at_depth_zero(pos_ + 2, P::WITH, true)) return false;
        feature_form<P::ExtendFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          c->base = expression(c);
          match(c, P::WITH);
          row_value_fields(c, c->add);
          extend_bindings(c, c->binding_fields, c->binding_features);
        });
        return true;
      case P::CARRY:
        if (!inside_at_depth_zero(pos_ + 2, P::INTO)) return false;
        feature_form<P::CarryFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          row_value_fields(c, c->add);
          match(c, P::INTO);
          c->base = expression(c);
        });
        return true;
      case P::VARIANT:
        if (!inside_at_depth_zero(pos_ + 2, P::REPLACING, true)) return false;
        feature_form<P::VariantFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          c->base = expression(c);
          match(c, P::REPLACING);
          feature_identifiers(c, c->origin);
          match(c, P::WITH);
          expressions(c, c->replacement);
        });
        return true;
      case P::RELATED:
      case P::RELATED_EXTEND:
      case P::SOURCE_REDIS:
      case P::SOURCE_JDBC:
      case P::SOURCE_HTTP:
      case P::EXTERNAL_SQL_QUERY:
      case P::EXTERNAL_VIEW_QUERY:
        // One argument and the form's clauses: the form, which comes first, wherever the
        // call has no comma of its own; a generic call otherwise.
        if (empty || inside_at_depth_zero(pos_ + 2, P::COMMA)) return false;
        if (first == P::RELATED || first == P::RELATED_EXTEND) {
          feature_form<P::RelatedFunctionContext>(parent, [&](auto* c) {
            c->function = consume(c);
            consume(c);
            c->expressionContext = expression(c);
            c->add.push_back(c->expressionContext);
            if (la() == P::VIA) {
              consume(c);
              c->base = expression(c);
            }
            if (la() == P::BIND_TO) {
              consume(c);
              c->binding_feature = expression(c);
            }
            if (la() == P::ON) {
              consume(c);
              c->on = boolean_expression(c, 0);
            }
          });
        } else if (first == P::EXTERNAL_SQL_QUERY || first == P::EXTERNAL_VIEW_QUERY) {
          feature_form<P::ExternalFunctionContext>(parent, [&](auto* c) {
            c->function = consume(c);
            consume(c);
            c->query_txt = expression(c);
            if (la() == P::ON) {
              consume(c);
              c->on_condition = expression(c);
            }
          });
        } else {
          feature_form<P::SourceFunctionContext>(parent, [&](auto* c) {
            c->function = consume(c);
            consume(c);
            c->dsn = expression(c);
            call_attributes(c);
          });
        }
        return true;
      case P::UDF:
        // The form begins with a signature.
        if (la(3) != P::SIGNATURE || la(4) != P::LEFT_PAREN) return false;
        feature_form<P::UdfFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          for (;;) {
            c->udfSignatureContext = udf_signature(c);
            c->signatures.push_back(c->udfSignatureContext);
            if (la() != P::COMMA || la(2) != P::SIGNATURE) break;
            consume(c);
          }
          if (la() == P::COMMA) consume(c);
          do {
            c->udfImplementationContext = udf_implementation(c);
            c->implementations.push_back(c->udfImplementationContext);
          } while (la() == P::DEFAULT || la() == P::IMPLEMENTED);
        });
        return true;
      case P::PREPARED_STATEMENT: {
        // The form reads a name and USING.
        const size_t end = name_end(pos_ + 2);
        if (end == 0 && in(s_.identifier, la(3))) throw GiveUp();
        if (end == 0 || type_at(end) != P::USING) return false;
        feature_form<P::PreparedStatementFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          c->base = feature_identifier(c);
          consume(c);  // USING
          comma_list(c, c->featureIdentifierOrTupleOfContext, c->input,
                     [&](auto* p) { return feature_identifier_or_tuple(p); });
          call_attributes(c);
        });
        return true;
      }
      case P::RECURSE:
        if (!inside_at_depth_zero(pos_ + 2, P::USING, true)) return false;
        feature_form<P::RecurseFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          c->expr = expression(c);
          match(c, P::USING);
          match(c, P::LEFT_PAREN);
          recurse_body(c);
          match(c, P::RIGHT_PAREN);
        });
        return true;
      case P::EXTERNAL_SQL_EXTRACT:
      case P::EXTERNAL_VIEW_EXTRACT:
        // The form reads a column name and FROM.
        if (!in(s_.identifier, la(3)) || la(4) != P::FROM) return false;
        feature_form<P::ExternalFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          c->column = identifier(c);
          consume(c);  // FROM
          c->source = expression(c);
          match(c, P::AS);
          standalone_type(c);
        });
        return true;
      case P::EXTERNAL_COLUMNS:
      case P::INLINE_COLUMNS: {
        // The form reads a column name and AS or a type (a parenthesis after a name may also
        // open a call).
        const size_t next = la(4);
        if (!in(s_.identifier, la(3)) ||
            (next != P::AS && next != P::LEFT_PAREN && !in(s_.type, next))) {
          return false;
        }
        if (next == P::LEFT_PAREN) throw GiveUp();
        feature_form<P::ExternalFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          for (;;) {
            c->externalTableColumnContext = external_table_column(c);
            c->columns.push_back(c->externalTableColumnContext);
            if (la() != P::COMMA || closing_comma_before_source()) break;
            consume(c);
          }
          if (la() == P::COMMA) consume(c);
          match(c, P::FROM);
          c->tableSource = external_table_source(c);
        });
        return true;
      }
      case P::EXTERNAL_REDIS:
        // The form begins with KEY and has FROM of its own.
        if (la(3) != P::KEY || !inside_at_depth_zero(pos_ + 2, P::FROM, true)) return false;
        feature_form<P::ExternalFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          consume(c);  // KEY
          c->key = expression(c);
          if (la() == P::FIELD) {
            consume(c);
            c->field = expression(c);
          }
          match(c, P::FROM);
          c->source = expression(c);
          call_attributes(c);
        });
        return true;
      case P::EXTERNAL_HTTP:
        if (la(3) != P::FROM) return false;
        feature_form<P::ExternalFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          consume(c);  // FROM
          c->source = expression(c);
          call_attributes(c);
        });
        return true;
      case P::ARRAY_CONCAT:
        // The form reads every argument list a generic call reads.
        feature_form<P::ArrayConcatFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          if (in(s_.expression, la()) && !(la() == P::DEDUPLICATE && la(2) == P::ON)) {
            comma_list(
                c, c->expressionContext, c->expr, [&](auto* p) { return expression(p); }, true);
          }
          if (la() == P::DEDUPLICATE) {
            consume(c);
            match(c, P::ON);
            comma_list(
                c, c->fieldIdentifierContext, c->dedups,
                [&](auto* p) { return field_identifier(p); }, true);
          }
          if (la() == P::COMMA) consume(c);
        });
        return true;
      case P::ARRAY_MERGE:
        if (empty) return false;
        feature_form<P::ArrayMergeFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          comma_list(
              c, c->expressionContext, c->expr, [&](auto* p) { return expression(p); }, true);
          if (la() == P::VIA) {
            consume(c);
            c->via = field_identifier(c);
          }
          if (la() == P::ON) {
            consume(c);
            c->on = boolean_expression(c, 0);
          }
          if (la() == P::COMMA) consume(c);
        });
        return true;
      case P::ZIP:
        if (empty) return false;
        feature_form<P::ZipFunctionContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          comma_list(
              c, c->rowValueFieldContext, c->array, [&](auto* p) { return row_value_field(p); },
              true);
          if (la() == P::COMMA) consume(c);
        });
        return true;
      case P::INDEX_UNIQUE:
      case P::INDEX_MULTI:
        if (!inside_at_depth_zero(pos_ + 2, P::BY, true)) return false;
        feature_form<P::IndexFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          c->base = expression(c);
          match(c, P::BY);
          c->col = field_identifier(c);
        });
        return true;
      case P::POSITION:
        if (!inside_at_depth_zero(pos_ + 2, P::IN, true)) return false;
        feature_form<P::PositionInContext>(parent, [&](auto* c) {
          consume(c);
          consume(c);
          c->search = expression(c);
          match(c, P::IN);
          c->expr = expression(c);
        });
        return true;
      case P::EXTERNAL_SQL:
      case P::EXTERNAL_SQL_UNIFIED:
      case P::EXTERNAL_VIEW:
      case P::EXTERNAL_VIEW_UNIFIED:
        // The form needs AS in its parentheses.
        if (!inside_at_depth_zero(pos_ + 2, P::AS)) return false;
        feature_form<P::ExternalFunctionContext>(parent, [&](auto* c) {
          c->function = consume(c);
          consume(c);
          c->query_txt = expression(c);
          if (la() == P::ON) {
            consume(c);
            c->on_condition = expression(c);
          }
          match(c, P::AS);
          standalone_type(c);
          call_attributes(c);
        });
        return true;
      default:
        break;
    }
    if (in(s_.window, first)) {
      // OVER after the call, or after its filter, makes it a window function; an aggregate
      // without OVER is the aggregate form, and a call of neither form a generic one.
      const size_t after = after_closing(pos_ + 1);
      if (after == 0) throw GiveUp();
      size_t next = type_at(after);
      const bool filtered = next == P::FILTER || next == P::WITHIN;
      if (filtered) {
        if (type_at(after + 1) != P::LEFT_PAREN || type_at(after + 2) != P::WHERE) throw GiveUp();
        const size_t past = after_closing(after + 1);
        if (past == 0) throw GiveUp();
        next = type_at(past);
      }
      if (next == P::OVER) {
        window_function(parent);
        return true;
      }
      // A ranking or navigation function without OVER is a generic call.
      if (!in(s_.aggregation, first)) {
        if (filtered) throw GiveUp();
        return false;
      }
      if (empty) {
        if (filtered) throw GiveUp();
        return false;
      }
      aggregate_function(parent);
      return true;
    }
    throw GiveUp();
  }

  // `SIGNATURE (name type, ...) RETURNS type` of a user-defined function.
  P::UdfSignatureContext* udf_signature(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::UdfSignatureContext>(parent);
    consume(c);  // SIGNATURE
    match(c, P::LEFT_PAREN);
    for (;;) {
      auto* param = enter<P::UdfParamContext>(c);
      param->name = identifier(param);
      param->paramType = standalone_type(param);
      finish(param);
      c->udfParamContext = param;
      c->params.push_back(param);
      if (la() != P::COMMA) break;
      consume(c);
    }
    match(c, P::RIGHT_PAREN);
    match(c, P::RETURNS);
    c->returnType = standalone_type(c);
    finish(c);
    return c;
  }

  // `DEFAULT? IMPLEMENTED AS dialect SQL (body)` of a user-defined function.
  P::UdfImplementationContext* udf_implementation(ParserRuleContext* parent) {
    auto* c = enter<P::UdfImplementationContext>(parent);
    if (la() == P::DEFAULT) consume(c);
    match(c, P::IMPLEMENTED);
    match(c, P::AS);
    c->dialect = identifier(c);
    match(c, P::SQL);
    c->sqlBody = unparsed_block(c);
    finish(c);
    return c;
  }

  // A name, or two or more names in parentheses.
  P::FeatureIdentifierOrTupleOfContext* feature_identifier_or_tuple(ParserRuleContext* parent) {
    auto* c = enter<P::FeatureIdentifierOrTupleOfContext>(parent);
    const bool tuple = la() == P::LEFT_PAREN;
    if (tuple) consume(c);
    for (;;) {
      c->featureIdentifierContext = feature_identifier(c);
      c->name.push_back(c->featureIdentifierContext);
      if (!tuple || (c->name.size() > 1 && la() != P::COMMA)) break;
      match(c, P::COMMA);
    }
    if (tuple) match(c, P::RIGHT_PAREN);
    finish(c);
    return c;
  }

  // A column of an external table: its name, an alias, its type and a bound feature.
  P::ExternalTableColumnContext* external_table_column(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::ExternalTableColumnContext>(parent);
    c->sourceColumn = identifier(c);
    if (la() == P::AS) {
      consume(c);
      c->alias = field_identifier(c);
    }
    standalone_type(c);
    if (la() == P::BIND_TO) {
      consume(c);
      c->feature = expression(c);
    }
    finish(c);
    return c;
  }

  // A keyword call form of alternative L: `read` reads from the keyword to the closing
  // parenthesis, exclusive.
  template <class L, class Read>
  void feature_form(ParserRuleContext* parent, Read read) {
    Nest nest(*this);
    auto* outer =
        enter_alt<P::FeatureExpressionDefaultContext, P::PrimaryExpressionContext>(parent);
    auto* c = enter_alt<L, P::FeatureExpressionContext>(outer);
    read(c);
    match(c, P::RIGHT_PAREN);
    finish(c);
    finish(outer);
  }

  void window_function(ParserRuleContext* parent) {
    auto* outer =
        enter_alt<P::FeatureExpressionDefaultContext, P::PrimaryExpressionContext>(parent);
    auto* c = enter_alt<P::WindowFunctionContext, P::FeatureExpressionContext>(outer);
    auto* function = enter<P::WindowFunctionsContext>(c);
    const size_t name = la();
    if (in(s_.aggregation, name)) {
      leaf_rule<P::AggregationFunctionsContext>(function);
    } else if (in(s_.ranking, name)) {
      leaf_rule<P::RankingFunctionsContext>(function);
    } else {
      leaf_rule<P::NavigationFunctionsContext>(function);
    }
    finish(function);
    c->function = function;
    consume(c);  // LEFT_PAREN
    call_distinct(c);
    if (la() == P::ASTERISK) {
      consume(c);
    } else if ((la() == P::IGNORE || la() == P::RESPECT) && la(2) == P::NULLS) {
      throw GiveUp();  // a name or the null handling
    } else if (in(s_.expression, la())) {
      expression(c);
      while (la() == P::COMMA) {
        consume(c);
        expression(c);
      }
    }
    if (la() == P::IGNORE || la() == P::RESPECT) {
      c->nullsHandling = consume(c);
      match(c, P::NULLS);
    }
    match(c, P::RIGHT_PAREN);
    filter_clause(c);
    over(c);
    finish(c);
    finish(outer);
  }

  // `((FILTER | WITHIN) LEFT_PAREN WHERE where=booleanExpression RIGHT_PAREN)?` of a call.
  template <class C>
  void filter_clause(C* c) {
    if (la() != P::FILTER && la() != P::WITHIN) return;
    consume(c);
    match(c, P::LEFT_PAREN);
    match(c, P::WHERE);
    c->where = boolean_expression(c, 0);
    match(c, P::RIGHT_PAREN);
  }

  // DISTINCT at the start of a call's arguments: also a name, so the modifier unless what
  // follows could only continue an expression that begins with the name.
  void call_distinct(ParserRuleContext* c) {
    if (la() != P::DISTINCT) return;
    const size_t next = la(2);
    if (next == P::ASTERISK ? la(3) != P::RIGHT_PAREN
                            : (!in(s_.expression, next) || in(s_.after_name, next))) {
      throw GiveUp();
    }
    consume(c);
  }

  void over(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::OverContext>(parent);
    match(c, P::OVER);
    match(c, P::LEFT_PAREN);
    if (la() == P::PARTITION) {
      consume(c);
      match(c, P::BY);
      for (;;) {
        c->expressionContext = expression(c);
        c->partition.push_back(c->expressionContext);
        if (la() != P::COMMA) break;
        consume(c);
      }
    }
    order_by(c);
    if (la() == P::RANGE || la() == P::ROWS || la() == P::GROUPS) window_frame(c);
    match(c, P::RIGHT_PAREN);
    finish(c);
  }

  void window_frame(ParserRuleContext* parent) {
    auto* c = enter<P::WindowFrameContext>(parent);
    c->frameType = consume(c);
    if (la() == P::BETWEEN) {
      // BETWEEN is also a name that a bound could begin with.
      const size_t next = la(2);
      if (!in(s_.plain, next) && next != P::UNBOUNDED && next != P::CURRENT) throw GiveUp();
      consume(c);
      c->begin = frame_bound(c);
      match(c, P::AND);
      c->end = frame_bound(c);
    } else {
      c->begin = frame_bound(c);
    }
    finish(c);
  }

  P::FrameBoundContext* frame_bound(ParserRuleContext* parent) {
    using Base = P::FrameBoundContext;
    if (la() == P::UNBOUNDED && (la(2) == P::PRECEDING || la(2) == P::FOLLOWING)) {
      auto* c = enter_alt<P::UnboundedFrameContext, Base>(parent);
      consume(c);
      c->boundType = consume(c);
      finish(c);
      return c;
    }
    if (la() == P::CURRENT && la(2) == P::ROW) {
      auto* c = enter_alt<P::CurrentRowBoundContext, Base>(parent);
      consume(c);
      consume(c);
      finish(c);
      return c;
    }
    auto* c = enter_alt<P::BoundedFrameContext, Base>(parent);
    expression(c);
    if (la() != P::PRECEDING && la() != P::FOLLOWING) throw GiveUp();
    c->boundType = consume(c);
    finish(c);
    return c;
  }

  // A keyword call of alternative L with a list of one or more arguments and an optional
  // closing comma; the keyword is the label member `function` where L has one.
  template <class L>
  void list_call(ParserRuleContext* parent) {
    auto* outer =
        enter_alt<P::FeatureExpressionDefaultContext, P::PrimaryExpressionContext>(parent);
    auto* c = enter_alt<L, P::FeatureExpressionContext, 6>(outer);
    if constexpr (requires { c->function; }) {
      c->function = consume(c);
    } else {
      consume(c);
    }
    consume(c);  // LEFT_PAREN
    argument_list(c);
    match(c, P::RIGHT_PAREN);
    finish(c);
    finish(outer);
  }

  void aggregate_function(ParserRuleContext* parent) {
    auto* outer =
        enter_alt<P::FeatureExpressionDefaultContext, P::PrimaryExpressionContext>(parent);
    auto* c = enter_alt<P::AggregateFunctionContext, P::FeatureExpressionContext>(outer);
    c->function = leaf_rule<P::AggregationFunctionsContext>(c);
    consume(c);  // LEFT_PAREN
    call_distinct(c);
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
    filter_clause(c);
    // The aggregate's own GROUP BY comes before a query's (an optional part is taken where it
    // reads), and a parenthesis after BY opens its list before an expression.
    if (la() == P::GROUP && la(2) == P::BY) {
      consume(c);
      consume(c);
      if (la() == P::LEFT_PAREN) {
        consume(c);
        for (;;) {
          c->expressionContext = expression(c);
          c->groupby.push_back(c->expressionContext);
          if (la() != P::COMMA) break;
          consume(c);
        }
        match(c, P::RIGHT_PAREN);
      } else {
        c->expressionContext = expression(c);
        c->groupby.push_back(c->expressionContext);
      }
    }
    finish(c);
    finish(outer);
  }

  void case_expression(ParserRuleContext* parent) {
    Nest nest(*this);
    // CASE WHEN reads as CASE with a base only if another WHEN stands before the first THEN.
    if (la(2) == P::WHEN) {
      if (inside_then_when(pos_ + 2)) throw GiveUp();
      auto* c = enter_alt<P::CaseWhenContext, P::FeatureExpressionContext, 4>(parent);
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
    auto* c = enter_alt<P::CaseWhenValueContext, P::FeatureExpressionContext, 4>(parent);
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
    auto* c = enter<P::WhenThenClauseContext, 4>(parent);
    match(c, P::WHEN);
    c->when = expression(c);
    match(c, P::THEN);
    c->then = expression(c);
    finish(c);
  }

  P::RowValueFieldContext* row_value_field(ParserRuleContext* parent) {
    Nest nest(*this);
    if (in(s_.identifier, la()) && (la(2) == P::ASSIGNMENT || la(2) == P::REVERSE_ASSIGNMENT)) {
      auto* c = enter_alt<P::RowValueFieldAssignContext, P::RowValueFieldContext>(parent);
      c->as_fieldname = field_identifier(c);
      name_first_op(c);
      c->expr = expression(c);
      finish(c);
      return c;
    }
    auto* c = enter_alt<P::RowValueFieldExprContext, P::RowValueFieldContext>(parent);
    c->expr = expression(c);
    if (la() == P::AS) {
      consume(c);
      c->as_fieldname = field_identifier(c);
    }
    finish(c);
    return c;
  }

  // `list+=item (COMMA list+=item)*`: each item read by `read`, which also becomes the
  // label member `last` (the generated code's `xContext` member of a list label). Where a
  // closing comma may follow the list (`closing`), a comma before the closing parenthesis
  // ends it.
  template <class C, class T, class Read>
  void comma_list(C* c, T*& last, std::vector<T*>& list, Read read, bool closing = false) {
    for (;;) {
      last = read(c);
      list.push_back(last);
      if (la() != P::COMMA || (closing && la(2) == P::RIGHT_PAREN)) break;
      consume(c);
    }
  }

  template <class C>
  void row_value_fields(C* c, std::vector<P::RowValueFieldContext*>& list) {
    comma_list(c, c->rowValueFieldContext, list, [&](auto* p) { return row_value_field(p); });
  }

  template <class C>
  void feature_identifiers(C* c, std::vector<P::FeatureIdentifierContext*>& list) {
    comma_list(c, c->featureIdentifierContext, list,
               [&](auto* p) { return feature_identifier(p); });
  }

  template <class C>
  void expressions(C* c, std::vector<P::ExpressionContext*>& list) {
    comma_list(c, c->expressionContext, list, [&](auto* p) { return expression(p); });
  }

  // `(VIA fields+=fieldIdentifier (COMMA ...)*)? (BIND_TO features+=expression (COMMA ...)*)?
  // (ON on=booleanExpression)?` of EXTEND.
  template <class C>
  void extend_bindings(C* c, std::vector<P::FieldIdentifierContext*>& fields,
                       std::vector<P::ExpressionContext*>& features) {
    if (la() == P::VIA) {
      consume(c);
      comma_list(c, c->fieldIdentifierContext, fields,
                 [&](auto* p) { return field_identifier(p); });
    }
    if (la() == P::BIND_TO) {
      consume(c);
      expressions(c, features);
    }
    if (la() == P::ON) {
      consume(c);
      c->on = boolean_expression(c, 0);
    }
  }

  // `(WITH attributes=properties)?` of a call form.
  template <class C>
  void call_attributes(C* c) {
    if (la() != P::WITH) return;
    consume(c);
    c->attributes = property_assignments(c, true);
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
    using Base = P::IdentifierNoLogContext;
    switch (la()) {
      case P::IDENTIFIER:
        return leaf_alt<P::UnquotedIdentifierContext, Base>(parent);
      case P::QUOTED_IDENTIFIER:
        return leaf_alt<P::QuotedIdentifierContext, Base>(parent);
      case P::DIGIT_IDENTIFIER:
        return leaf_alt<P::DigitIdentifierContext, Base>(parent);
      default:
        break;
    }
    if (!in(s_.identifier, la())) throw GiveUp();
    if (in(s_.safe_identifier, la())) {
      return keyword_alt<P::KeywordIdentifierContext, Base, P::SafeIdentifierKeywordsContext>(
          parent);
    }
    return keyword_alt<P::ReservedKeywordIdentifierContext, Base,
                       P::ReservedIdentifierKeywordsContext>(parent);
  }

  P::FunctionIdentifierContext* function_identifier(ParserRuleContext* parent) {
    using Base = P::FunctionIdentifierContext;
    switch (la()) {
      case P::IDENTIFIER:
        return leaf_alt<P::UnquotedFunctionIdentifierContext, Base>(parent);
      case P::QUOTED_IDENTIFIER:
        return leaf_alt<P::QuotedFunctionIdentifierContext, Base>(parent);
      default:
        break;
    }
    if (!in(s_.function, la())) throw GiveUp();
    if (in(s_.safe_function, la())) {
      return keyword_alt<P::KeywordFunctionIdentifierContext, Base, P::SafeFunctionKeywordsContext>(
          parent);
    }
    return keyword_alt<P::ReservedKeywordFunctionIdentifierContext, Base,
                       P::ReservedFunctionKeywordsContext>(parent);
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

  // The context of name rule First holding a plain name alone (the next token, an
  // IDENTIFIER, a QUOTED_IDENTIFIER or a DIGIT_IDENTIFIER), with the contexts of Middle
  // between them and the name's own alternative of identifierNoLog under the last, made as a
  // run of the arena and joined to `parent`, as the rules' enter, consume and finish make
  // them; null where the next token is none of those, and nothing is made then.
  template <class First, class... Middle>
  [[gnu::always_inline]] First* plain_name_run(ParserRuleContext* parent) {
    Token* token = tokens_[pos_];
    First* c = nullptr;
    switch (types_[pos_]) {
      case P::IDENTIFIER:
        c = node_run<First, Middle..., P::UnquotedIdentifierContext>(parent, token);
        break;
      case P::QUOTED_IDENTIFIER:
        c = node_run<First, Middle..., P::QuotedIdentifierContext>(parent, token);
        break;
      case P::DIGIT_IDENTIFIER:
        c = node_run<First, Middle..., P::DigitIdentifierContext>(parent, token);
        break;
      default:
        return nullptr;
    }
    add_child(parent, c);
    meter_.open_and_close(sizeof...(Middle) + 2);
    ++pos_;
    return c;
  }

  P::FeatureIdentifierContext* feature_identifier(ParserRuleContext* parent) {
    // A name of one part (no DOT or COLON after it, where qualified_name would read on) as
    // one run.
    if (lone_runs_ && in(s_.identifier, la()) && la(2) != P::DOT && la(2) != P::COLON) {
      if (P::FeatureIdentifierContext* c =
              plain_name_run<P::FeatureIdentifierDefaultContext, P::QualifiedNameNoLogContext>(
                  parent)) {
        return c;
      }
    }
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
    if (lone_runs_) {
      if (P::IdentifierContext* c = plain_name_run<P::IdentifierDefaultContext>(parent)) return c;
    }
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

  P::StandaloneTypeContext* standalone_type(ParserRuleContext* parent) {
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
    return c;
  }

  // `(HASH entity=featureIdentifier)?` of a type.
  template <class C>
  void type_entity(C* c) {
    if (la() == P::HASH) {
      consume(c);
      c->entity = feature_identifier(c);
    }
  }

  // A field of a row type: a name and a type, or a type alone (type names are names too).
  void row_field(ParserRuleContext* parent) {
    Nest nest(*this);
    auto* c = enter<P::RowFieldContext>(parent);
    if (in(s_.identifier, la()) && in(s_.type, la(2))) field_identifier(c);
    type(c);
    finish(c);
  }

  void type(ParserRuleContext* parent) {
    Nest nest(*this);
    using Base = P::TypeContext;
    P::TypeContext* current = nullptr;
    const size_t first = la();
    if (first == P::ROW || first == P::STRUCT) {
      if (la(2) != P::LT && la(2) != P::LEFT_PAREN) throw GiveUp();
      auto* c = recursion_start<P::RowTypeContext, Base>(parent);
      consume(c);
      consume(c);
      row_field(c);
      while (la() == P::COMMA) {
        consume(c);
        row_field(c);
      }
      if (la() != P::GT && la() != P::RIGHT_PAREN) throw GiveUp();
      consume(c);
      type_entity(c);
      current = c;
    } else if (first == P::ARRAY || first == P::LIST) {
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
      auto* c = recursion_start<P::DecimalTypeContext, Base, 6>(parent);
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
      c->base = leaf_rule<P::TypeIdentifierScalarContext>(c);
      type_entity(c);
      current = c;
    } else if (in(s_.alias_type, first)) {
      auto* c = recursion_start<P::ScalarTypeAliasContext, Base>(parent);
      c->base = leaf_rule<P::TypeIdentifierAliasContext>(c);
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
  NodeArena* arena_;
  // Views of the visible tokens and their types, read without the vectors' indirection.
  std::span<Token* const> tokens_;
  std::span<const size_t> types_;
  size_t pos_ = 0;
  bool matched_eof_ = false;
  int depth_ = 0;
  TreeHeightMeter meter_;
  // Whether lone_operand and the name rules make their chains as runs of the arena
  // (node_run): the parser has an arena, and the chains' images are copyable.
  const bool lone_runs_;
};

}  // namespace

namespace {

// For a token type, the most NestingCounter's count can grow by it: 1 for a type that opens a
// level, 1 for a prefix operator (the run it lengthens), 2 for a type that is both, else 0.
const std::array<std::uint8_t, NestingCounter::kTraitTypes>& may_nest_types() {
  static const std::array<std::uint8_t, NestingCounter::kTraitTypes> types = [] {
    std::array<std::uint8_t, NestingCounter::kTraitTypes> out{};
    for (size_t type = 0; type < out.size(); ++type) {
      const std::uint8_t traits = NestingCounter::nesting_traits(type);
      out[type] = static_cast<std::uint8_t>(((traits & NestingCounter::kOpens) != 0 ? 1 : 0) +
                                            ((traits & NestingCounter::kPrefix) != 0 ? 1 : 0));
    }
    return out;
  }();
  return types;
}

// Whether the default-channel tokens of a text, of types `types`, nest deeper than the
// generated parser's guard allows, as NestingCounter counts them; for a text of more than half
// as many tokens as the limit (see fast_parse). Out of line: most texts are shorter.
[[gnu::noinline]] bool crosses_nesting_limit(const std::vector<size_t>& types) {
  // The count's levels are its open brackets and the operators of its run, each of them a
  // token that may open a level or be a prefix operator: a text with no more of those than
  // the limit cannot cross it either, and only another one is counted token by token. The
  // tokens that may nest are counted a block at a time, up to the block where they pass the
  // limit, so that a text that has many of them is not read through twice.
  const std::array<std::uint8_t, NestingCounter::kTraitTypes>& nests = may_nest_types();
  constexpr size_t kBlock = 256;
  size_t may_nest = 0;
  for (size_t from = 0; from < types.size() && may_nest <= kMaxGrammarNesting; from += kBlock) {
    const size_t to = std::min(types.size(), from + kBlock);
    for (size_t at = from; at < to; ++at) {
      const size_t type = types[at];
      may_nest += type < nests.size() ? nests[type] : 0;
    }
  }
  if (may_nest <= kMaxGrammarNesting) return false;
  NestingCounter nesting;
  for (const size_t type : types) {
    if (nesting.crosses(type)) return true;
  }
  return false;
}

}  // namespace

antlr4::ParserRuleContext* fast_parse(std::string_view rule, antlr4::Parser& parser,
                                      antlr4::CommonTokenStream& tokens) {
  const bool multi = rule == "multiStatement";
  if (!multi && rule != "singleStatement") return nullptr;
  const Sets& sets = sets_for();

  // The tokens of the default channel, as the parser sees them; input nested deeper than the
  // generated parser's guard allows is left to that guard.
  tokens.fill();
  VisibleTokens listed;
  const VisibleTokens* visible = &listed;
  // The road's own classes are told by their exact types, without a cast through the
  // class hierarchy each.
  auto* numbered = typeid(tokens) == typeid(NumberingTokenStream)
                       ? static_cast<NumberingTokenStream*>(&tokens)
                       : dynamic_cast<NumberingTokenStream*>(&tokens);
  if (numbered != nullptr) {
    // The road's stream keeps them as it fetches its tokens.
    visible = &numbered->visible();
  } else {
    for (size_t i = 0; i < tokens.size(); ++i) {
      Token* token = tokens.get(i);
      if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL)
        listed.add(token, token->getType());
    }
  }
  const std::vector<size_t>& types = visible->types;
  if (types.empty() || types.back() != kEof) return nullptr;
  // A token opens at most one level and adds at most one prefix operator to a run, so the
  // count grows by two at most per token: a text of at most half as many tokens as the limit
  // cannot cross it, and only a longer one is counted.
  if (2 * types.size() > kMaxGrammarNesting && crosses_nesting_limit(types)) return nullptr;

  auto* guarded = typeid(parser) == typeid(GuardedOmrelParser)
                      ? static_cast<GuardedOmrelParser*>(&parser)
                      : dynamic_cast<GuardedOmrelParser*>(&parser);
  FastParser fast(sets, parser.getTreeTracker(),
                  guarded != nullptr ? &guarded->fast_nodes() : nullptr, visible->tokens, types);
  try {
    ParserRuleContext* root = multi ? fast.multi_statement() : fast.single_statement();
    tokens.seek(visible->tokens[fast.position()]->getTokenIndex());
    if (guarded != nullptr) guarded->note_built_tree_height(fast.height());
    return root;
  } catch (const GiveUp&) {
    return nullptr;
  }
}

}  // namespace lumora::native_parser
