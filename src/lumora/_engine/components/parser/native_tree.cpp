/*
 * Turns a flat list of parser records, linked to each other by hash strings, into a tree that can
 * be navigated, queried by member name and walked with a listener. NativeTree owns the records and
 * indexes one TreeNode per record by hash; a node looks up its parent, children and members
 * through that index when they are first asked for. Nodes keep plain pointers to their record and
 * to the tree, so they must not be used after the tree is gone. Children and resolved member lists
 * are cached in the node, even by const methods. The walker reads the same children, so a walk
 * also fills these caches.
 */
#include "lumora/_engine/components/parser/native_tree.hpp"

#include <nlohmann/json.hpp>

#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::parser {

using native_parser::ASTNode;

// --- leaves ----------------------------------------------------------------------------------

TerminalNode::TerminalNode(std::pair<std::string, std::string> native_node_data,
                           std::optional<Token> symbol, std::vector<std::string> leading_comments,
                           std::vector<std::string> trailing_comments)
    : NativeParseNode(NodeKind::Terminal),
      text_(std::move(native_node_data.first)),
      class_name_(std::move(native_node_data.second)),
      symbol_(symbol.value_or(Token{})),
      leading_comments_(std::move(leading_comments)),
      trailing_comments_(std::move(trailing_comments)) {}

// An error leaf takes no position, which is why get_hash refuses it.
ErrorNode::ErrorNode(std::pair<std::string, std::string> native_node_data)
    : NativeParseNode(NodeKind::Error),
      text_(std::move(native_node_data.first)),
      class_name_(std::move(native_node_data.second)) {}

// --- rule nodes ------------------------------------------------------------------------------

TreeNode::TreeNode(const ASTNode* native_node, NativeTree* node_map)
    : NativeParseNode(NodeKind::Rule), native_node_(native_node), node_map_(node_map) {}

Token TreeNode::start() const {
  return {native_node_->span.start_line, native_node_->span.start_column};
}
Token TreeNode::stop() const {
  return {native_node_->span.stop_line, native_node_->span.stop_column};
}

// The parent is looked up on first use and then remembered. An empty parent hash marks a root, for
// which the result is null; a hash the tree does not know also gives null and is looked up again
// on the next call.
TreeNode* TreeNode::parentCtx() const {
  if (parent_ == nullptr && !native_node_->parent.empty())
    parent_ = node_map_->find(native_node_->parent);
  return parent_;
}

// Builds the child list once, in the order of children_order. Records of class "Error" or
// "Terminal" are replaced by new leaf objects, while rule children are the tree's own nodes.
// Hashes that are not found are skipped, so an index here can be lower than the position in
// children_order.
const std::vector<NativeParseNode*>& TreeNode::children() const {
  if (children_) return *children_;
  children_.emplace();
  for (const std::string& hash : native_node_->children_order) {
    TreeNode* entry = node_map_->find(hash);
    if (entry == nullptr) continue;
    const std::string& class_name = entry->class_name();
    if (class_name == "Error") {
      auto leaf =
          std::make_unique<ErrorNode>(std::make_pair(std::string(entry->text()), class_name));
      leaf->parent_ = const_cast<TreeNode*>(this);
      children_->push_back(leaf.get());
      // leaves_ owns the leaf and children_ holds only its address, which stays the same when the
      // unique_ptr is moved.
      leaves_.push_back(std::move(leaf));
    } else if (class_name == "Terminal") {
      const auto& span = entry->native_node().span;
      // A terminal's symbol is the start of its span; the stop position is not carried over.
      auto leaf =
          std::make_unique<TerminalNode>(std::make_pair(std::string(entry->text()), class_name),
                                         Token{span.start_line, span.start_column},
                                         entry->leading_comments(), entry->trailing_comments());
      leaf->parent_ = const_cast<TreeNode*>(this);
      children_->push_back(leaf.get());
      leaves_.push_back(std::move(leaf));
    } else {
      children_->push_back(entry);
    }
  }
  return *children_;
}

// A negative index does not count from the end: it gives null, as does one past the last child.
NativeParseNode* TreeNode::getChild(std::int64_t i) const {
  const auto& list = children();
  if (i < 0 || static_cast<std::size_t>(i) >= list.size()) return nullptr;
  return list[static_cast<std::size_t>(i)];
}

namespace {

// The decoded reference text, or a discarded value when it is not JSON.
nlohmann::json decode(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

// Tells whether a decoded reference is empty in the Python sense: null, [], {}, "", false and 0
// all are.
bool is_empty_json(const nlohmann::json& value) {
  if (value.is_null()) return true;
  // The library's empty() is false for any string, even "", so the text itself has to be tested as
  // well.
  if (value.is_array() || value.is_object() || value.is_string())
    return value.empty() || (value.is_string() && value.get_ref<const std::string&>().empty());
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  return false;
}

bool flag(const std::map<std::string, bool>& table, std::string_view name) {
  auto it = table.find(std::string(name));
  return it != table.end() && it->second;
}

std::string_view strip_call(std::string_view expr) {
  if (expr.ends_with("()")) expr.remove_suffix(2);
  return expr;
}

}  // namespace

// Gives what calling a member accessor returns. Taking the front for First relies on build_member,
// which makes that kind only with at least one node.
MemberValue call_accessor(const ChildAccessor& accessor) {
  switch (accessor.kind) {
    case ChildAccessor::Kind::List:
      return accessor.nodes;
    case ChildAccessor::Kind::First:
      return accessor.nodes.front();
    case ChildAccessor::Kind::EmptyList:
      return std::vector<TreeNode*>{};
    case ChildAccessor::Kind::NoValue:
      break;
  }
  return std::monostate{};
}

// Resolves a JSON reference to nodes and shapes the result by the member's flags. With ["h1","h2"]
// and both hashes known, a vector method gives a List accessor of two nodes, a plain method a
// First accessor whose call returns h1's node, and a plain attribute h1's node itself.
MemberValue TreeNode::build_member(std::string_view reference, bool is_vector, bool is_terminal,
                                   bool accessor) const {
  // An empty reference still respects the member's shape: a vector gives an empty list, a single
  // member no value.
  auto empty = [&]() -> MemberValue {
    if (accessor)
      return ChildAccessor{
          is_vector ? ChildAccessor::Kind::EmptyList : ChildAccessor::Kind::NoValue, {}};
    if (is_vector) return std::vector<TreeNode*>{};
    return std::monostate{};
  };
  const nlohmann::json decoded = decode(reference);
  // Text that is not JSON gives no value even for a vector member, unlike [], which gives an empty
  // list.
  if (decoded.is_discarded()) {
    if (accessor) return ChildAccessor{ChildAccessor::Kind::NoValue, {}};
    return std::monostate{};
  }
  if (is_empty_json(decoded)) return empty();
  std::vector<TreeNode*> nodes;
  if (decoded.is_array()) {
    for (const auto& element : decoded) {
      if (!element.is_string()) continue;
      if (TreeNode* node = node_map_->find(element.get_ref<const std::string&>()))
        nodes.push_back(node);
    }
  } else if (decoded.is_string()) {
    // A string iterates over its characters, each looked up as a hash.
    for (char c : decoded.get_ref<const std::string&>()) {
      if (TreeNode* node = node_map_->find(std::string_view(&c, 1))) nodes.push_back(node);
    }
  }
  // Hashes that match no node were dropped above, so a reference of only unknown hashes ends like
  // an empty one.
  if (nodes.empty()) return empty();
  if (accessor) {
    if (is_vector) return ChildAccessor{ChildAccessor::Kind::List, std::move(nodes)};
    return ChildAccessor{ChildAccessor::Kind::First, std::move(nodes)};
  }
  // A vector attribute flagged as terminal gives its first node and not the list; for methods the
  // terminal flag has no effect.
  if (is_vector && !is_terminal) return nodes;
  return nodes.front();
}

// Methods are searched before attributes, so a name present in both tables gives the method's
// accessor. An unknown name gives no value.
MemberValue TreeNode::get_attr(std::string_view name) const {
  const std::string key(name);
  if (auto it = native_node_->method_values.find(key); it != native_node_->method_values.end()) {
    return build_member(it->second, flag(native_node_->method_is_vector, name),
                        flag(native_node_->method_is_terminal, name), true);
  }
  if (auto it = native_node_->attribute_values.find(key);
      it != native_node_->attribute_values.end()) {
    return build_member(it->second, flag(native_node_->attribute_is_vector, name),
                        flag(native_node_->attribute_is_terminal, name), false);
  }
  return std::monostate{};
}

// Only tells that the name is recorded, with or without "()"; its reference may still resolve to
// nothing.
bool TreeNode::hasattr(std::string_view attr_expr) const {
  const std::string name(strip_call(attr_expr));
  return native_node_->method_values.contains(name) ||
         native_node_->attribute_values.contains(name);
}

// Follows a path of member names from this node. For {"over()", "partition"} it calls the accessor
// over and then reads partition on the node returned. The fallback is returned when a step finds
// no member; a last call that itself yields no value returns that, not the fallback.
MemberValue TreeNode::safe_get(const std::vector<std::string_view>& attr_exprs,
                               MemberValue fallback) const {
  MemberValue current = const_cast<TreeNode*>(this);
  for (std::string_view step : attr_exprs) {
    const bool is_call = step.ends_with("()");
    const std::string_view name = strip_call(step);
    MemberValue member;
    // Only a single node has members, so a further step after a list or an uncalled accessor
    // leaves member unset and ends in the fallback.
    if (auto* const* node = std::get_if<TreeNode*>(&current)) member = (*node)->get_attr(name);
    if (std::holds_alternative<std::monostate>(member)) return fallback;
    if (is_call) {
      // Only method members are accessors, so "()" after an attribute's name throws, as calling a
      // non-callable does in Python.
      const auto* accessor = std::get_if<ChildAccessor>(&member);
      if (accessor == nullptr)
        throw pycompat::TypeError("'" + std::string(name) + "' is not callable");
      current = call_accessor(*accessor);
    } else {
      current = std::move(member);
    }
  }
  return current;
}

// Accepts a bare hash or a JSON array of hashes. Text that does not parse as JSON is looked up as
// one hash; other JSON than an array gives no value. An array gives a list, possibly empty,
// without the unknown hashes.
MemberValue TreeNode::resolve_node_reference(std::string_view hash_or_hashes) const {
  const nlohmann::json decoded = decode(hash_or_hashes);
  if (decoded.is_discarded()) {
    if (TreeNode* node = node_map_->find(hash_or_hashes)) return node;
    return std::monostate{};
  }
  if (!decoded.is_array()) return std::monostate{};
  std::vector<TreeNode*> nodes;
  for (const auto& element : decoded) {
    if (!element.is_string()) continue;
    if (TreeNode* node = node_map_->find(element.get_ref<const std::string&>()))
      nodes.push_back(node);
  }
  return nodes;
}

namespace {

// Every name in the table gets an entry, in the map's sorted order; one whose reference resolves
// to nothing has an empty node list.
ResolvedMembers resolve_all(const TreeNode& node, const std::map<std::string, std::string>& table) {
  ResolvedMembers resolved;
  for (const auto& [name, reference] : table) {
    MemberValue value = node.resolve_node_reference(reference);
    std::vector<TreeNode*> nodes;
    if (auto* list = std::get_if<std::vector<TreeNode*>>(&value)) nodes = std::move(*list);
    if (auto* one = std::get_if<TreeNode*>(&value)) nodes.push_back(*one);
    resolved.emplace_back(name, std::move(nodes));
  }
  return resolved;
}

}  // namespace

const ResolvedMembers& TreeNode::method_values() const {
  // An empty result is not treated as cached, but it arises only from an empty table, so resolving
  // it again costs next to nothing.
  if (!resolved_methods_ || resolved_methods_->empty())
    resolved_methods_ = resolve_all(*this, native_node_->method_values);
  return *resolved_methods_;
}

const ResolvedMembers& TreeNode::attribute_values() const {
  if (!resolved_attrs_ || resolved_attrs_->empty())
    resolved_attrs_ = resolve_all(*this, native_node_->attribute_values);
  return *resolved_attrs_;
}

// --- the tree ---------------------------------------------------------------------------------

NativeTree::NativeTree(std::vector<ASTNode> records) : records_(std::move(records)) {
  map_.reserve(records_.size());
  for (const ASTNode& record : records_) {
    // The index holds the node's address and a view of the record's hash, so the elements of
    // nodes_ and records_ must stay where they are for the tree's lifetime. If a hash occurs
    // twice, the later node is the one found.
    TreeNode& node = nodes_.emplace_back(&record, this);
    map_.insert_or_assign(std::string_view(record.hash), &node);
  }
  // The root is the first record without a parent hash. Its hash is sure to be in the index, which
  // the loop above has filled completely.
  for (const ASTNode& record : records_) {
    if (record.parent.empty()) {
      root_ = map_.at(record.hash);
      break;
    }
  }
}

TreeNode* NativeTree::find(std::string_view hash) const {
  auto it = map_.find(hash);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<NativeTree> build_tree(std::vector<ASTNode> native_nodes) {
  // The tree is constructed in its final place because each node stores the tree's address; moving
  // it afterwards would leave those pointers behind.
  return std::make_shared<NativeTree>(std::move(native_nodes));
}

// The hash comes from the kind and position alone. A rule from 1:0 to 1:5 is keyed "rule-1-0-1-5"
// and a terminal at 3:14 "terminal-3-14", so two rule nodes over the same span share a hash. A
// null node has the fixed key "NONE".
std::string get_hash(const NativeParseNode* node) {
  if (node == nullptr) return context_hash("NONE");
  auto key = [](std::string_view word, std::initializer_list<std::int64_t> numbers) {
    std::string out(word);
    for (std::int64_t n : numbers) {
      out += '-';
      out += std::to_string(n);
    }
    return out;
  };
  if (node->kind() == NodeKind::Terminal) {
    const Token& symbol = static_cast<const TerminalNode*>(node)->symbol();
    return context_hash(key("terminal", {symbol.line, symbol.column}));
  }
  if (node->kind() == NodeKind::Error) {
    throw shared::ApplicationException(
        "ERROR-IN-GET-HASH",
        "A problem happened in get_hash(ctx=<ErrorNode>): _exc=an error leaf has no position");
  }
  const auto* rule = static_cast<const TreeNode*>(node);
  const Token start = rule->start();
  const Token stop = rule->stop();
  return context_hash(key("rule", {start.line, start.column, stop.line, stop.column}));
}

// --- the walk over a rebuilt tree -----------------------------------------------------------

namespace {

// Removes every "Context" in the class name, not just a suffix: "OverContext" becomes "Over".
std::string rule_name_of(const TreeNode& node) {
  std::string name = node.native_node().class_name;
  std::string::size_type at = 0;
  while ((at = name.find("Context", at)) != std::string::npos) name.erase(at, 7);
  return name;
}

}  // namespace

// Walks depth first with its own stack, so a deeply nested tree does not deepen the call stack.
// The exit calls mirror the enter calls: the general enter comes first and the general exit last,
// around the rule's own pair and its children.
void ParseTreeWalkerNative::walk(NativeWalkListener& listener, TreeNode* root_node) const {
  if (root_node == nullptr) return;
  struct Frame {
    TreeNode* node;
    std::string rule_name;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  auto enter = [&](TreeNode* node) {
    listener.enterEveryRule(*node);
    std::string rule = rule_name_of(*node);
    listener.enter_rule(rule, *node);
    stack.push_back({node, std::move(rule), 0});
  };
  enter(root_node);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const auto& children = frame.node->children();
    if (frame.next_child < children.size()) {
      // The index advances before enter() can push a frame, since that push may reallocate the
      // stack and leave the frame reference dangling.
      NativeParseNode* child = children[frame.next_child++];
      switch (child->kind()) {
        case NodeKind::Error:
          // Error leaves are passed over without a call to the listener.
          break;
        case NodeKind::Terminal:
          listener.visitTerminal(*static_cast<TerminalNode*>(child));
          break;
        case NodeKind::Rule:
          enter(static_cast<TreeNode*>(child));
          break;
      }
      continue;
    }
    TreeNode* node = frame.node;
    // The node and the rule name are taken out first because pop_back destroys the frame that
    // holds them.
    const std::string rule = std::move(frame.rule_name);
    stack.pop_back();
    listener.exit_rule(rule, *node);
    listener.exitEveryRule(*node);
  }
}

}  // namespace lumora::parser
