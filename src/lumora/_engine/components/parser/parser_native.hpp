#pragma once
// The parse-tree bridge: the road by which the text of a request becomes parser actions.
//
// parse_query cleans the text, parses it with the native parser from the start rule
// "multiStatement", turns a failed parse into the user error "SYNTAX-ERROR" (built from the
// first error), records the parser's by-products as debug artefacts of the parsing stage,
// in debug mode rebuilds the node records as a navigable tree ("PARSE-ERROR" when they hold
// no root) for the debug listener, and walks the runtime's own tree with
// CustomOmrelListener; parse_actions packs the result or returns the user error as a value.
//
// In debug mode, or when the request keeps debug artefacts, the parse uses full LL
// prediction, whose reports are the parser's warnings. Otherwise nothing reads those
// warnings, and the parse runs in two stages (SLL prediction first), which gives the same
// records and errors several times faster; the node records are then made only when the
// text has comments to attach, since nothing else reads them.
//
// The rebuilt tree (TreeNode, TerminalNode, ErrorNode over the native node records) is the
// navigable view of a parse for Python callers, for the debug listener's trace and for
// callers that walk records by name: it answers children, parent, text, positions, and the
// child accessors and labelled members of the generated contexts by name (get_attr,
// hasattr, safe_get), all resolved lazily through the tree's node map.
//
// A parse and its walk run on a large stack (the calling thread's parse stack), and the
// parser refuses input nested deeper than it can follow with an orderly syntax error: no
// input crashes a parse.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/native_parser/records.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {
class ListenerHandlers;
}  // namespace lumora::parser

namespace lumora::parser {

// --- tree node records -------------------------------------------------------------------

// A line and column: a token leaf's symbol, a rule node's start and stop.
struct Token {
  std::int64_t line = 0;
  std::int64_t column = 0;
};

class NativeTree;
class TreeNode;

enum class NodeKind : std::uint8_t { Rule, Terminal, Error };

// Any node of a rebuilt tree.
class NativeParseNode {
 public:
  virtual ~NativeParseNode() = default;
  NodeKind kind() const { return kind_; }
  virtual const std::string& text() const = 0;
  virtual const std::string& class_name() const = 0;
  const std::string& getText() const { return text(); }

 protected:
  explicit NativeParseNode(NodeKind kind) : kind_(kind) {}

 private:
  NodeKind kind_;
};

// A token leaf, built by its parent's child list.
class TerminalNode final : public NativeParseNode {
 public:
  // `native_node_data`: the token's text and class name ("Terminal").
  explicit TerminalNode(std::pair<std::string, std::string> native_node_data,
                        std::optional<Token> symbol = {},
                        std::vector<std::string> leading_comments = {},
                        std::vector<std::string> trailing_comments = {});

  const Token& symbol() const { return symbol_; }
  const std::string& text() const override { return text_; }
  const std::string& class_name() const override { return class_name_; }
  TreeNode* parentCtx() const { return parent_; }
  const std::vector<std::string>& leading_comments() const { return leading_comments_; }
  const std::vector<std::string>& trailing_comments() const { return trailing_comments_; }
  std::vector<NativeParseNode*> children() const { return {}; }
  std::size_t getChildCount() const { return 0; }
  NativeParseNode* getChild(std::int64_t) const { return nullptr; }

 private:
  friend class TreeNode;
  std::string text_;
  std::string class_name_;
  TreeNode* parent_ = nullptr;
  Token symbol_;
  std::vector<std::string> leading_comments_;
  std::vector<std::string> trailing_comments_;
};

// An error leaf made by the parser's error recovery.
class ErrorNode final : public NativeParseNode {
 public:
  explicit ErrorNode(std::pair<std::string, std::string> native_node_data);

  const std::string& text() const override { return text_; }
  const std::string& class_name() const override { return class_name_; }
  TreeNode* parentCtx() const { return parent_; }
  std::vector<NativeParseNode*> children() const { return {}; }
  std::size_t getChildCount() const { return 0; }
  NativeParseNode* getChild(std::int64_t) const { return nullptr; }

 private:
  friend class TreeNode;
  std::string text_;
  std::string class_name_;
  TreeNode* parent_ = nullptr;
};

// A child accessor read by name: calling it gives what the generated accessor would.
struct ChildAccessor {
  enum class Kind : std::uint8_t {
    List,       // the resolved nodes, the same list on every call
    First,      // the first resolved node
    EmptyList,  // a new empty list
    NoValue,    // none
  };
  Kind kind = Kind::NoValue;
  std::vector<TreeNode*> nodes;
};

// What a name reads as on a rule node: none, one node, a list of nodes or a child accessor.
using MemberValue = std::variant<std::monostate, TreeNode*, std::vector<TreeNode*>, ChildAccessor>;

// The result of calling an accessor.
MemberValue call_accessor(const ChildAccessor& accessor);

// Resolved member tables: name -> nodes, in ascending order of name.
using ResolvedMembers = std::vector<std::pair<std::string, std::vector<TreeNode*>>>;

// One rule node over one native node record (also the map's entry of a leaf record).
class TreeNode final : public NativeParseNode {
 public:
  TreeNode(const native_parser::ASTNode* native_node, NativeTree* node_map);
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  const native_parser::ASTNode& native_node() const { return *native_node_; }
  NativeTree* node_map() const { return node_map_; }

  // Navigation.
  const std::string& hash() const { return native_node_->hash; }
  const std::string& text() const override { return native_node_->value; }
  const std::string& class_name() const override { return native_node_->class_name; }
  const std::vector<std::string>& path() const { return native_node_->path; }
  Token start() const;
  Token stop() const;
  const std::vector<std::string>& leading_comments() const {
    return native_node_->leading_comments;
  }
  const std::vector<std::string>& trailing_comments() const {
    return native_node_->trailing_comments;
  }
  const native_parser::SourceSpan& source_span() const { return native_node_->span; }
  TreeNode* parentCtx() const;
  const std::vector<NativeParseNode*>& children() const;
  std::int64_t getRuleIndex() const { return native_node_->rule_index; }
  NativeParseNode* getChild(std::int64_t i) const;
  std::size_t getChildCount() const { return children().size(); }
  const std::string& getInputStream() const { return native_node_->input_stream; }

  // Member access by name. get_attr answers every name: a child accessor for a name of the
  // record's method values, a member value for one of its attribute values, none otherwise.
  MemberValue get_attr(std::string_view name) const;
  // Whether the record lists the name ("()" at the end is ignored) among its accessors or
  // its labelled members.
  bool hasattr(std::string_view attr_expr) const;
  // Follows the steps ("x()" calls an accessor, "x" reads a member) and returns what the
  // last reaches, or `fallback` as soon as a step finds nothing.
  MemberValue safe_get(const std::vector<std::string_view>& attr_exprs,
                       MemberValue fallback = {}) const;
  // The whole member tables, resolved once and kept.
  const ResolvedMembers& method_values() const;
  const ResolvedMembers& attribute_values() const;
  // A reference text: a JSON array of hashes gives the nodes the map holds; a text that is
  // not JSON is looked up as one hash; any other JSON value gives none.
  MemberValue resolve_node_reference(std::string_view hash_or_hashes) const;

 private:
  MemberValue build_member(std::string_view reference, bool is_vector, bool is_terminal,
                           bool accessor) const;

  const native_parser::ASTNode* native_node_;
  NativeTree* node_map_;
  mutable std::optional<std::vector<NativeParseNode*>> children_;
  mutable std::vector<std::unique_ptr<NativeParseNode>> leaves_;
  mutable TreeNode* parent_ = nullptr;
  mutable std::optional<ResolvedMembers> resolved_methods_;
  mutable std::optional<ResolvedMembers> resolved_attrs_;
};

// The rebuilt tree: the records, one TreeNode per record and the map from hash to node.
class NativeTree {
 public:
  explicit NativeTree(std::vector<native_parser::ASTNode> records);
  NativeTree(const NativeTree&) = delete;
  NativeTree& operator=(const NativeTree&) = delete;

  // The node filed under a hash (the later of two records with one hash), or null.
  TreeNode* find(std::string_view hash) const;
  std::size_t size() const { return map_.size(); }
  // The first record with an empty parent, or null.
  TreeNode* root() const { return root_; }
  const std::vector<native_parser::ASTNode>& records() const { return records_; }

 private:
  std::vector<native_parser::ASTNode> records_;
  std::deque<TreeNode> nodes_;
  std::unordered_map<std::string_view, TreeNode*> map_;
  TreeNode* root_ = nullptr;
};

// Files every record under its hash and picks the root; links are made on first use.
std::shared_ptr<NativeTree> build_tree(std::vector<native_parser::ASTNode> native_nodes);

// The context hash of a rebuilt node: the same as a runtime context over the same tokens
// ("rule-..." from the record's span, "terminal-..." from a leaf's symbol).
std::string get_hash(const NativeParseNode* node);

// --- parse errors, hidden tokens and comment tokens ---------------------------------------

pycompat::Value parse_error_to_dict(const native_parser::ParseError& error);
pycompat::Value hidden_token_to_dict(const native_parser::HiddenToken& token);
// One location when the error has a line above 0, else none.
pycompat::Value parse_error_to_location(const native_parser::ParseError& error);
inline constexpr std::array<std::string_view, 3> DIRECTIVE_KEYWORDS = {"NON-STRICT", "SQL",
                                                                       "OMREL"};
bool is_directive_comment(std::string_view comment_text);
// The user comments among the hidden tokens: {"type": "line"|"block", "text", "line", "column"}.
pycompat::Value extract_comment_tokens(
    const std::vector<native_parser::HiddenToken>& hidden_tokens);

// --- the walk over a rebuilt tree -----------------------------------------------------------

// A listener of rebuilt trees. The rule's own handlers are found by name: enter_rule and
// exit_rule receive the rule name (the record's class name with every "Context" removed)
// and report whether they handled it.
class NativeWalkListener {
 public:
  virtual ~NativeWalkListener() = default;
  virtual void enterEveryRule(TreeNode& ctx) = 0;
  virtual void exitEveryRule(TreeNode& ctx) = 0;
  virtual void visitTerminal(TerminalNode& node) = 0;
  virtual void visitErrorNode(ErrorNode&) {}
  virtual bool enter_rule(std::string_view rule_name, TreeNode& ctx) { return false; }
  virtual bool exit_rule(std::string_view rule_name, TreeNode& ctx) { return false; }
};

// Depth first, without recursion: enterEveryRule, enter_rule, the children, exit_rule,
// exitEveryRule; visitTerminal for a token leaf; error leaves get nothing.
class ParseTreeWalkerNative {
 public:
  void walk(NativeWalkListener& listener, TreeNode* root_node) const;
};

// --- the parse entry ------------------------------------------------------------------------

// The parse options (debug: collect the trace; user_wrote_bind_sql: handed to the listener).
struct NativeParserOpts {
  bool debug = false;
  bool user_wrote_bind_sql = false;
  // The rule handlers to walk with: the engine's table unless a test brings its own.
  const ListenerHandlers* handlers = nullptr;
};

struct ParseQueryOutput {
  pycompat::Value actions = pycompat::Value::list();  // one dictionary per action
  std::string debug_logs;
  pycompat::Value
      comment_attachments;  // {"attached_comments": [...], "unrecognized_comments": [...]}
};

// Raises UserException "SYNTAX-ERROR" or "PARSE-ERROR", and lets the listener's user errors
// and every other error through.
ParseQueryOutput parse_query(std::string_view query, bool debug_mode = false,
                             bool user_wrote_bind_sql = false,
                             const ListenerHandlers* handlers = nullptr);

// The actions record of a parse.
struct ParsedActions {
  AntlrActions actions;
  std::optional<std::string> debug_logs;  // only with opts.debug
  pycompat::Value comment_attachments;    // none when empty
};

// Success (the actions) or Failure (the user error itself); other errors propagate.
class ParseActionsResult {
 public:
  explicit ParseActionsResult(ParsedActions actions) : value_(std::move(actions)) {}
  explicit ParseActionsResult(shared::UserException error) : value_(std::move(error)) {}
  bool is_success() const { return value_.index() == 0; }
  const ParsedActions& unwrap() const { return std::get<0>(value_); }
  const shared::UserException& failure() const { return std::get<1>(value_); }

 private:
  std::variant<ParsedActions, shared::UserException> value_;
};

ParseActionsResult parse_actions(std::string_view query, const NativeParserOpts& opts);

// The query text in failure reports: trimmed, line feeds as blanks, at most 200 code
// points and "...".
std::string query_preview(std::string_view cleaned);

// The native parser's build time ("Mmm dd yyyy hh:mm:ss"), logged once at the first parse
// as "Loading native antlr parser module compiled at <time> UTC".
std::string_view native_parser_compiled();

// Comment extraction over the records of one parse; the defaults give an empty plan and an
// empty token stream until the comment subsystem installs its functions.
using CommentExtraction = pycompat::Value (*)(const std::vector<native_parser::ASTNode>&,
                                              const std::vector<native_parser::HiddenToken>&);
void set_comment_extraction(CommentExtraction attachments, CommentExtraction tokens);

}  // namespace lumora::parser
