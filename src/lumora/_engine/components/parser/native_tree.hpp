#pragma once
// The rebuilt tree: the navigable view of one parse over the native parser's node records
// (TreeNode, TerminalNode, ErrorNode), for Python callers, for the debug listener's trace
// and for callers that walk records by name. It answers children, parent, text, positions,
// and the child accessors and labelled members of the generated contexts by name
// (get_attr, hasattr, safe_get), all resolved lazily through the tree's node map; and its
// walker visits it depth first without recursion.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/native_parser/records.hpp"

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
  // The node's text: its tokens' texts, concatenated (a stretch of the parse's buffer, valid
  // while the tree lives).
  virtual std::string_view text() const = 0;
  virtual const std::string& class_name() const = 0;
  std::string_view getText() const { return text(); }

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
  std::string_view text() const override { return text_; }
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

  std::string_view text() const override { return text_; }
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
  std::string_view text() const override { return native_node_->value; }
  const std::string& class_name() const override { return native_node_->class_name; }
  const native_parser::NodePath& path() const { return native_node_->path; }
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
  std::string_view getInputStream() const { return native_node_->input_stream; }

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

}  // namespace lumora::parser
