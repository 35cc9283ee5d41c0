#pragma once
// The parse-tree exporter: parses one text with the generated lexer and parser and
// returns its syntax errors, prediction warnings, hidden tokens and the parse tree
// flattened into pre-order node records that refer to one another by node hash.
//
// A parse keeps nothing between calls that a later call reads; the only state shared
// between parses is the ANTLR runtime's own caches. One builder runs one parse at a time;
// any number of builders may parse at once on different threads.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lumora/_engine/native_parser/parser_binding.hpp"
#include "lumora/_engine/native_parser/records.hpp"

namespace antlr4 {
class CommonTokenStream;
class Token;
class TokenSource;
class Parser;
class ParserRuleContext;
}  // namespace antlr4
namespace antlr4::tree {
class ParseTree;
}

namespace lumora::native_parser {

class TokenBatchSource;

namespace detail {

// A map from addresses to small values, by open addressing: the exporter looks up every node
// of a tree several times, and the map's allocation lives from one parse to the next.
template <class V>
class AddressMap {
 public:
  // The value of `key`, or null.
  const V* find(const void* key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot(key);; i = (i + 1) & mask()) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  V* find(const void* key) { return const_cast<V*>(std::as_const(*this).find(key)); }
  // The value of `key` (not null), with `value` filed first when there is none; the flag
  // tells whether it was.
  std::pair<V*, bool> emplace(const void* key, V value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (size_t i = slot(key);; i = (i + 1) & mask()) {
      if (slots_[i].key == key) return {&slots_[i].value, false};
      if (slots_[i].key == nullptr) {
        slots_[i] = {key, std::move(value)};
        ++size_;
        return {&slots_[i].value, true};
      }
    }
  }
  void clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    const void* key = nullptr;
    V value{};
  };
  size_t mask() const { return slots_.size() - 1; }
  size_t slot(const void* key) const {
    auto h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return static_cast<size_t>(h) & mask();
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    size_ = 0;
    for (Slot& entry : old) {
      if (entry.key != nullptr) emplace(entry.key, std::move(entry.value));
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half in use
  size_t size_ = 0;
};

}  // namespace detail

// Parse trees taller than this are refused with an error record: every node record holds
// its ancestor path, so the records grow with the square of the height, and no real query
// comes near it (long operator chains such as A + B + ... add one level per operator).
inline constexpr std::size_t kMaxTreeHeight = 2500;

// The height of a parse tree (1 for a leaf, 0 for null), measured without recursion.
std::size_t parse_tree_height(antlr4::tree::ParseTree* tree);
// The number of nodes of a parse tree (0 for null), which is the number of its node records.
std::size_t parse_tree_size(antlr4::tree::ParseTree* tree);

// How a parse chooses among the alternatives of the grammar.
enum class Prediction : uint8_t {
  // Full LL prediction throughout: the runtime's reports of full-context prediction, context
  // sensitivity and ambiguity become the warnings of the result.
  FullLL,
  // SLL prediction first, which predicts from the runtime's caches far more often, and full
  // LL prediction from the start again only when that meets a syntax error. The nodes, the
  // errors and the hidden tokens are those of FullLL; the warnings are missing when the
  // first stage completes (it makes no such report). Only for start rules that can end
  // nowhere but at the end of the input (see startRuleEndsAtEof): SLL and LL may read
  // different lengths of input before a rule that can stop early, so any other rule parses
  // with FullLL.
  TwoStage,
};

// The nesting that a parse of a whole text bounds across its statements (a level left open
// inside one statement's raw text stays open for the next), for ASTBuilder::Statements: the
// step of each token type (+1 opens a level, -1 closes one) and the most levels open at once.
struct NestingLimit {
  int (*step)(std::size_t token_type) = nullptr;
  std::size_t most = 0;
};

class ASTBuilder {
 public:
  // The whole result of one parse.
  struct ParseResult {
    std::vector<ASTNode> nodes;  // pre-order: a node before its children
    std::vector<ParseError> warnings;
    std::vector<ParseError> errors;
    std::vector<HiddenToken> hidden_tokens;  // in input order
    std::string trace_output;
  };

  // A builder over the Omrel grammar.
  ASTBuilder();
  // A builder over another generated grammar (the binding must outlive the builder).
  explicit ASTBuilder(const ParserBinding& binding);

  // The result of a parse together with the runtime's own tree, for callers that walk
  // the generated contexts directly. It owns the input stream, lexer, token stream and
  // parser, so `root`, `tokens` and `parser` stay valid while it lives.
  struct ParsedTree {
    ParseResult result;
    antlr4::ParserRuleContext* root = nullptr;  // null when the parse failed
    antlr4::CommonTokenStream* tokens = nullptr;
    antlr4::Parser* parser = nullptr;
    std::shared_ptr<void> owners;
  };

  // Parses `input` (UTF-8) from the start rule `rule` ("singleStatement",
  // "multiStatement" or "expression"). A failed parse, an unknown rule and input that is
  // not valid UTF-8 come back as error records, not as exceptions. With `trace`, the
  // result carries the parser's trace and a timing block; without `error_recovery`, the
  // first syntax error ends the parse.
  // `prediction` as described at Prediction.
  ParseResult parse(std::string_view input, std::string_view rule = "singleStatement",
                    bool trace = false, bool error_recovery = true,
                    Prediction prediction = Prediction::FullLL);
  // The same parse, keeping the runtime's tree. A tree nested deeply enough to have
  // needed the large parse stack needs it again to be walked: walk it through
  // binding().run(...). Without `records`, the result has no node records (exporting them
  // is most of the work of a parse) until exportRecords adds them.
  // Without `blank_hidden_tokens`, the hidden tokens of white space alone are left out of
  // the result's hidden tokens (a reader of comments alone needs none of them).
  ParsedTree parseKeepingTree(std::string_view input, std::string_view rule = "singleStatement",
                              bool trace = false, bool error_recovery = true,
                              Prediction prediction = Prediction::FullLL, bool records = true,
                              bool blank_hidden_tokens = true);
  // Adds the node records of a tree kept without them, the same records that the parse
  // would have given; does nothing when there is no tree or it has its records.
  void exportRecords(ParsedTree& parsed);
  // The statements of a script, parsed one at a time. The text is decoded and lexed once,
  // front to back; each next() parses the tokens of the next statement, up to and with the
  // separator token that ends it, from the start rule, as if they were the whole input. So
  // only one statement's tokens and tree are alive at once, and a long script costs the
  // memory of its longest statement. Tokens keep their places in the whole text (lines,
  // columns and character indices). A statement's tree lives while its ParsedTree does. Its
  // builder must outlive it; run it on the binding's stack (binding().run(...)) like a parse.
  class Statements {
   public:
    Statements(Statements&&) noexcept;
    Statements& operator=(Statements&&) noexcept;
    ~Statements();

    // The parse of the next statement; none at the end of the script, or where the script
    // cannot be parsed this way (see split_failed).
    std::optional<ParsedTree> next();
    // Whether the split stopped short of the end: the text is not valid UTF-8, is empty,
    // holds an empty statement (two separators in a row, or one first), a comment while
    // comments are not kept (comments attach to nodes of the whole tree, which only the
    // kept comments let a caller rebuild), or nests deeper than the NestingLimit allows
    // counted over the whole text. The whole text must then be parsed at once.
    bool split_failed() const { return failed_; }
    // With comments kept: the records of the comments lexed so far (the hidden tokens that
    // are not white space), of all statements and of the text after the last one once
    // next() has given none, in input order, as a parse of the whole text records them.
    const std::vector<HiddenToken>& comments() const { return comments_; }
    // The script's own end-of-input token once next() has given none after a split that did
    // not fail (a statement's tree holds it only when no separator ends the script), else null.
    const antlr4::Token* end_of_input() const { return end_.get(); }

   private:
    friend class ASTBuilder;
    struct Input;
    Statements(ASTBuilder& builder, std::string_view rule, std::size_t separator,
               Prediction prediction, NestingLimit nesting, bool keep_comments);

    ASTBuilder* builder_;
    std::string rule_;
    std::size_t separator_;
    Prediction prediction_;
    NestingLimit nesting_;
    std::size_t depth_ = 0;  // nesting levels open so far, counted over the whole text
    std::unique_ptr<Input> input_;
    std::size_t statements_ = 0;
    bool done_ = false;
    bool failed_ = false;
    bool keep_comments_ = false;
    std::vector<HiddenToken> comments_;
    std::unique_ptr<antlr4::Token> end_;
  };
  // The statements of `input` split at the tokens of type `separator` (on the default
  // channel), each parsed from `rule` with `prediction`, without node records. With
  // `keep_comments`, the comments' records are kept (Statements::comments) and comments may
  // stand anywhere; without, a comment fails the split.
  Statements parseStatements(std::string_view input, std::string_view rule, std::size_t separator,
                             Prediction prediction = Prediction::TwoStage,
                             NestingLimit nesting = {}, bool keep_comments = false);

  // Whether every way through the start rule `rule` ends with a match of EOF, so that it
  // can end nowhere but at the end of the input; false for a rule the grammar lacks.
  bool startRuleEndsAtEof(std::string_view rule) const;

  // The steps of one parse. They are public for the generated dispatchers and for tests;
  // outside a parse they work on the builder's current lists.

  // The node hash of a tree node: "0x" and its number in the pre-order of the tree being
  // exported, in lower-case hexadecimal; "0" for null. Unlike addresses, the numbers are
  // the same in every run. A node outside that tree gets the next free number.
  std::string getNodeHash(const void* node);
  // Appends the node hash of `node` to `out`.
  void appendNodeHash(std::string& out, const void* node);
  // "Error", "Terminal", or a context's class label (its class name without the parser's
  // scope and without a trailing "Context").
  std::string getClassName(antlr4::tree::ParseTree* node) const;
  // Appends the records of the subtree of `root` to the node list, in pre-order.
  void exportNode(antlr4::tree::ParseTree* root);
  // Attaches the comments among `hidden` to the node records as leading or trailing
  // comments; directive comments are left out.
  void attachComments(const std::vector<HiddenToken>& hidden);
  // Records one labelled member, or one child accessor, of `context` by name in `node`;
  // a name that the context's class does not export writes nothing.
  void dispatchAttribute(antlr4::ParserRuleContext* context, std::string_view name, ASTNode& node);
  void dispatchMethod(antlr4::ParserRuleContext* context, std::string_view name, ASTNode& node);

  const std::vector<ASTNode>& nodes() const { return nodes_; }
  const std::vector<std::string>& pathStack() const { return path_stack_; }
  const ParserBinding& binding() const { return *binding_; }

 private:
  // Runs one parse; when `keep` is given, the parse's objects and tree move into it.
  struct Options {
    bool trace = false;
    bool error_recovery = true;
    Prediction prediction = Prediction::FullLL;
    bool records = true;
    // Whether the result lists the hidden tokens, and among them those of white space alone.
    bool hidden_tokens = true;
    bool blank_hidden_tokens = true;
    // The tokens to parse, in place of lexing `input`: one statement's (Statements), and the
    // same source as one that gives them in batches.
    antlr4::TokenSource* tokens = nullptr;
    TokenBatchSource* batches = nullptr;
    // A parser of the binding's, reset, to parse with in place of a new one (Statements).
    std::unique_ptr<antlr4::Parser>* parser = nullptr;
  };
  ParseResult parseHere(std::string_view input, std::string_view rule, const Options& options,
                        ParsedTree* keep = nullptr);
  void reset();
  uint32_t numberOf(const void* node);
  // The binding's class of a context type, or null; looked up once per type and builder.
  const ContextClass* classOfType(const std::type_info& type) const;

  const ParserBinding* binding_;
  std::vector<std::string> path_stack_;
  std::vector<ASTNode> nodes_;
  std::vector<ParseError> warnings_;
  std::vector<ParseError> errors_;
  std::string trace_output_;
  // The pre-order numbers of the nodes of the tree being exported.
  detail::AddressMap<uint32_t> numbers_;
  uint32_t next_number_ = 1;
  mutable detail::AddressMap<const ContextClass*> classes_;  // by type_info
};

using ParseResult = ASTBuilder::ParseResult;

}  // namespace lumora::native_parser
