/*
 * Turns request text into parser actions, and wraps the native parser's flat node records as a
 * navigable tree. Control runs from parse_actions through parse_query to
 * parse_query_on_this_thread, which cleans, parses, plans the comments and runs the listener.
 * NativeTree owns the records; its TreeNode wrappers name one another by hash, look the hashes up
 * in the tree's map on demand and keep the children they resolved. The wrappers therefore need the
 * tree alive and its records unchanged. The comment extraction functions are process-wide
 * pointers, and while they are unset the parse yields empty plans.
 */
#include "lumora/_engine/components/parser/parser_native.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/antlr/listener_debug.hpp"
#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {

using native_parser::ASTNode;
using native_parser::HiddenToken;
using native_parser::ParseError;
using pycompat::Value;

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

// Takes only text and class name. With no position kept, get_hash has nothing to build a key from
// and throws for such a leaf.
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

// The parent is looked up at the first call and then kept. The root has an empty parent hash and
// stays at null; a hash that the map does not hold also gives null and is looked up again at the
// next call.
TreeNode* TreeNode::parentCtx() const {
  if (parent_ == nullptr && !native_node_->parent.empty())
    parent_ = node_map_->find(native_node_->parent);
  return parent_;
}

// Builds the child list once, in the order of children_order, and returns the same vector
// afterwards. Records of class "Error" and "Terminal" become new leaf objects owned by this node
// through leaves_, while rule children are the tree's own wrappers. Pointers to leaves thus live
// only as long as this node.
const std::vector<NativeParseNode*>& TreeNode::children() const {
  if (children_) return *children_;
  children_.emplace();
  for (const std::string& hash : native_node_->children_order) {
    TreeNode* entry = node_map_->find(hash);
    // A hash without a record is left out, so a child's index can be lower than its place in
    // children_order.
    if (entry == nullptr) continue;
    const std::string& class_name = entry->class_name();
    if (class_name == "Error") {
      auto leaf = std::make_unique<ErrorNode>(std::make_pair(entry->text(), class_name));
      leaf->parent_ = const_cast<TreeNode*>(this);
      // The raw pointer has to be taken before the next line moves the leaf into leaves_, since a
      // moved-from unique_ptr holds null.
      children_->push_back(leaf.get());
      leaves_.push_back(std::move(leaf));
    } else if (class_name == "Terminal") {
      const auto& span = entry->native_node().span;
      // The leaf's symbol carries just the start of the span, which is all that get_hash needs for
      // a terminal key.
      auto leaf = std::make_unique<TerminalNode>(
          std::make_pair(entry->text(), class_name), Token{span.start_line, span.start_column},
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

NativeParseNode* TreeNode::getChild(std::int64_t i) const {
  const auto& list = children();
  // An index out of range gives null, not an exception. Negative indexes do not count from the
  // end: with three children, 2 is the last valid index and -1 gives null.
  if (i < 0 || static_cast<std::size_t>(i) >= list.size()) return nullptr;
  return list[static_cast<std::size_t>(i)];
}

namespace {

// The decoded reference text, or a discarded value when it is not JSON.
nlohmann::json decode(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

// Follows Python's idea of a false value: null, "", [], {}, false and 0 count as empty, so a
// reference holding one of them names no node.
bool is_empty_json(const nlohmann::json& value) {
  if (value.is_null()) return true;
  // The json library's empty() answers false for a string, even for "", so the string itself has
  // to be asked.
  if (value.is_array() || value.is_object() || value.is_string())
    return value.empty() || (value.is_string() && value.get_ref<const std::string&>().empty());
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  return false;
}

// A name missing from the table counts as false, so a member without flags is treated as a single,
// non-terminal one.
bool flag(const std::map<std::string, bool>& table, std::string_view name) {
  auto it = table.find(std::string(name));
  return it != table.end() && it->second;
}

// Removes one trailing "()", so "expr()" becomes "expr" and "expr" stays as it is. The result is a
// view into the argument's text and must not outlive it.
std::string_view strip_call(std::string_view expr) {
  if (expr.ends_with("()")) expr.remove_suffix(2);
  return expr;
}

}  // namespace

// Carries out the call that an accessor stands for. First needs at least one node; build_member
// keeps to this by returning its empty form before it would make such an accessor. NoValue gives
// the empty alternative, whereas EmptyList gives a list with no nodes, which a caller can still
// iterate.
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

// Resolves the JSON text of one member to nodes. For instance, ["h1","h2"] with both hashes known
// and is_vector set gives both nodes, while without is_vector it gives an accessor of kind First,
// or the h1 node itself for an attribute. Hashes without a record are dropped, and if none is left
// the result is the same as for an empty reference.
MemberValue TreeNode::build_member(std::string_view reference, bool is_vector, bool is_terminal,
                                   bool accessor) const {
  auto empty = [&]() -> MemberValue {
    if (accessor)
      return ChildAccessor{
          is_vector ? ChildAccessor::Kind::EmptyList : ChildAccessor::Kind::NoValue, {}};
    if (is_vector) return std::vector<TreeNode*>{};
    return std::monostate{};
  };
  const nlohmann::json decoded = decode(reference);
  // Text that is not JSON gives no value even for a vector member, unlike an empty reference,
  // which gives a vector member an empty list.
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
  if (nodes.empty()) return empty();
  // The whole list goes into the accessor even for First; call_accessor picks the front node when
  // the call is made.
  if (accessor) {
    if (is_vector) return ChildAccessor{ChildAccessor::Kind::List, std::move(nodes)};
    return ChildAccessor{ChildAccessor::Kind::First, std::move(nodes)};
  }
  // A vector attribute of terminals falls through to the next line and yields its first node
  // alone. The accessor branch above does not look at is_terminal.
  if (is_vector && !is_terminal) return nodes;
  return nodes.front();
}

// Method names are tried first, so a name in both tables gives an accessor to be called, not the
// attribute's nodes. An unknown name gives the empty alternative instead of an exception, which
// safe_get relies on to detect a missing step.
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

// Tells whether the name is in a table, not whether it leads to a node: a member whose reference
// is empty is still present. The name may be written with or without "()".
bool TreeNode::hasattr(std::string_view attr_expr) const {
  const std::string name(strip_call(attr_expr));
  return native_node_->method_values.contains(name) ||
         native_node_->attribute_values.contains(name);
}

// Follows a path such as {"a()", "b"}: it calls the accessor "a" on this node, then reads "b" on
// the node that came back. An empty path returns this node itself. Each step works on a single
// node, so a step after a list, or after a call that gave nothing, ends in the fallback.
MemberValue TreeNode::safe_get(const std::vector<std::string_view>& attr_exprs,
                               MemberValue fallback) const {
  MemberValue current = const_cast<TreeNode*>(this);
  for (std::string_view step : attr_exprs) {
    const bool is_call = step.ends_with("()");
    const std::string_view name = strip_call(step);
    MemberValue member;
    if (auto* const* node = std::get_if<TreeNode*>(&current)) member = (*node)->get_attr(name);
    // The fallback stands in for a missing member. A final call on a NoValue accessor passes this
    // test, because the accessor itself exists, and returns the empty alternative rather than the
    // fallback.
    if (std::holds_alternative<std::monostate>(member)) return fallback;
    if (is_call) {
      const auto* accessor = std::get_if<ChildAccessor>(&member);
      // Only method members are callable. Writing "()" after an attribute that has a value raises
      // the error Python would raise for calling such an object.
      if (accessor == nullptr)
        throw pycompat::TypeError("'" + std::string(name) + "' is not callable");
      current = call_accessor(*accessor);
    } else {
      current = std::move(member);
    }
  }
  return current;
}

// Accepts a bare hash as well as a JSON array of hashes. Text that does not parse as JSON is
// looked up whole as one hash, where build_member would give up; JSON other than an array gives
// nothing. An array gives a list, even when none of its hashes is known.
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

// Gives one entry per name in the table, in the map's sorted order. A single node becomes a list
// of one, and a name that resolves to nothing stays with an empty list, so callers still see it.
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
  // An empty result is resolved again at each call, which costs little: resolve_all gives an entry
  // for each name, so the result is empty only when the table is.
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
    TreeNode& node = nodes_.emplace_back(&record, this);
    // With a duplicate hash the later node replaces the earlier one in the map, so a lookup finds
    // the last record of that hash.
    map_.insert_or_assign(std::string_view(record.hash), &node);
  }
  // The first record without a parent is the root, and later ones are ignored. If there is none,
  // root_ keeps its initial value, the case parse_query_on_this_thread reports as PARSE-ERROR.
  for (const ASTNode& record : records_) {
    if (record.parent.empty()) {
      // Cannot fail, since the loop above entered the hash of each record.
      root_ = map_.at(record.hash);
      break;
    }
  }
}

// An unknown hash gives null, which the callers treat as an absent node and pass over.
TreeNode* NativeTree::find(std::string_view hash) const {
  auto it = map_.find(hash);
  return it == map_.end() ? nullptr : it->second;
}

// Builds the tree in place on the heap, so the addresses its nodes hold stay right when the shared
// pointer is copied. The caller has to keep that pointer for as long as it uses a node.
std::shared_ptr<NativeTree> build_tree(std::vector<ASTNode> native_nodes) {
  return std::make_shared<NativeTree>(std::move(native_nodes));
}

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

// --- parse errors, hidden tokens and comment tokens ---------------------------------------

Value parse_error_to_dict(const ParseError& error) {
  return Value::dict({{Value("code"), Value(error.code)},
                      {Value("message"), Value(error.message)},
                      {Value("line"), Value(error.line)},
                      {Value("column"), Value(error.column)},
                      {Value("start_index"), Value(error.start_index)},
                      {Value("stop_index"), Value(error.stop_index)},
                      {Value("offending_symbol"), Value(error.offending_symbol)},
                      {Value("expected_tokens"), Value(error.expected_tokens)},
                      {Value("rule_stack"), Value(error.rule_stack)}});
}

Value hidden_token_to_dict(const HiddenToken& token) {
  const auto& span = token.span;
  Value span_dict = Value::dict({{Value("start_line"), Value(span.start_line)},
                                 {Value("start_column"), Value(span.start_column)},
                                 {Value("start_index"), Value(span.start_index)},
                                 {Value("stop_line"), Value(span.stop_line)},
                                 {Value("stop_column"), Value(span.stop_column)},
                                 {Value("stop_index"), Value(span.stop_index)}});
  return Value::dict({{Value("type"), Value(token.type)},
                      {Value("text"), Value(token.text)},
                      {Value("span"), std::move(span_dict)},
                      {Value("channel"), Value(token.channel)}});
}

Value parse_error_to_location(const ParseError& error) {
  Value locations = Value::list();
  if (error.line > 0) locations.as_list().append(make_location(error.line, error.column));
  return locations;
}

bool is_directive_comment(std::string_view comment_text) {
  return comments::_is_directive_comment(comment_text);
}

// Keeps comments in the order of the hidden tokens and passes over white space and directive
// comments. A line comment loses its trailing line feeds, so "-- note\n" is kept as "-- note",
// while a block comment is kept whole. Line and column are those of the comment's start.
Value extract_comment_tokens(const std::vector<HiddenToken>& hidden_tokens) {
  Value comments = Value::list();
  for (const HiddenToken& token : hidden_tokens) {
    std::string_view text = token.text;
    std::string_view type;
    std::string kept;
    if (text.starts_with("--")) {
      if (is_directive_comment(text)) continue;
      type = "line";
      kept = std::string(text);
      while (!kept.empty() && kept.back() == '\n') kept.pop_back();
    } else if (text.starts_with("/*") && text.ends_with("*/") && text.size() >= 2) {
      if (is_directive_comment(text)) continue;
      type = "block";
      kept = std::string(text);
    } else {
      continue;
    }
    comments.as_list().append(Value::dict({{Value("type"), Value(type)},
                                           {Value("text"), Value(kept)},
                                           {Value("line"), Value(token.span.start_line)},
                                           {Value("column"), Value(token.span.start_column)}}));
  }
  return comments;
}

// --- the walk over a rebuilt tree -----------------------------------------------------------

namespace {

// Cuts "Context" out wherever it occurs, 7 characters at a time, so a class name such as
// "QueryContext" gives the rule name "Query".
std::string rule_name_of(const TreeNode& node) {
  std::string name = node.native_node().class_name;
  std::string::size_type at = 0;
  while ((at = name.find("Context", at)) != std::string::npos) name.erase(at, 7);
  return name;
}

}  // namespace

// Walks depth first with a stack of its own instead of recursion, so a deep tree does not use up
// the call stack. The calls come in the order of ANTLR's own walker: enterEveryRule before
// enter_rule, children from left to right, then exit_rule before exitEveryRule. A null root makes
// no calls.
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
      // The index must advance before enter runs. Entering a rule pushes onto the stack, which can
      // move the frames and leave the reference frame dangling, so nothing reads it after that and
      // the loop fetches the top again.
      NativeParseNode* child = children[frame.next_child++];
      switch (child->kind()) {
        // Error leaves are passed over without a listener call.
        case NodeKind::Error:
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
    // The name is moved out before pop_back destroys the frame that holds it.
    const std::string rule = std::move(frame.rule_name);
    stack.pop_back();
    listener.exit_rule(rule, *node);
    listener.exitEveryRule(*node);
  }
}

// --- the parse entry ------------------------------------------------------------------------

namespace {

// Returns a reference to the static pointer, so the same function serves set_comment_extraction
// for writing and comment_attachments for reading. It is null until set.
CommentExtraction& comment_attachments_fn() {
  static CommentExtraction fn = nullptr;
  return fn;
}
CommentExtraction& comment_tokens_fn() {
  static CommentExtraction fn = nullptr;
  return fn;
}

Value comment_attachments(const std::vector<ASTNode>& nodes,
                          const std::vector<HiddenToken>& hidden) {
  // Without a registered function the plan still has both keys, each with an empty list, so
  // readers find the same shape either way.
  if (CommentExtraction fn = comment_attachments_fn()) return fn(nodes, hidden);
  return Value::dict({{Value("attached_comments"), Value::list()},
                      {Value("unrecognized_comments"), Value::list()}});
}

// The plan of a text without comments (what the attachment gives for one).
Value empty_comment_attachments() {
  return Value::dict({{Value("attached_comments"), Value::list()},
                      {Value("unrecognized_comments"), Value::list()}});
}

// Whether a hidden token holds anything but white space: a text whose hidden tokens are all
// blanks and line breaks has no comment to attach.
bool has_comment_text(const std::vector<HiddenToken>& hidden) {
  return std::any_of(hidden.begin(), hidden.end(), [](const HiddenToken& token) {
    return token.text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
  });
}

Value comment_tokens(const std::vector<ASTNode>& nodes, const std::vector<HiddenToken>& hidden) {
  if (CommentExtraction fn = comment_tokens_fn()) return fn(nodes, hidden);
  return Value::dict({{Value("tokens"), Value::list()}});
}

// Files a value under the parsing stage at trace level; the callers choose only the key, the
// description and the mode.
void add_parsing_artifact(std::string_view key, const Value& value, std::string_view description,
                          shared::AddOutputMode mode = shared::AddOutputMode::CREATE) {
  shared::OutputOptions options;
  options.description = std::string(description);
  options.mode = mode;
  shared::add_output_data(key, value, shared::DebugStage::PARSING, shared::DebugLevel::TRACE,
                          options);
}

void log_parser_loaded() {
  // call_once keeps the message to one per process, also when several threads make their first
  // parse together.
  static std::once_flag once;
  std::call_once(once, [] {
    shared::get_logger().info("Loading native antlr parser module compiled at " +
                              std::string(native_parser_compiled()) + " UTC");
  });
}

[[noreturn]] void raise_syntax_error(const native_parser::ParseResult& result,
                                     const std::string& cleaned) {
  Value errors = Value::list();
  for (const ParseError& error : result.errors) errors.as_list().append(parse_error_to_dict(error));
  Value warnings = Value::list();
  for (const ParseError& warning : result.warnings)
    warnings.as_list().append(parse_error_to_dict(warning));
  add_parsing_artifact("native_parse_failure",
                       Value::dict({{Value("query_preview"), Value(query_preview(cleaned))},
                                    {Value("errors"), std::move(errors)},
                                    {Value("warnings"), std::move(warnings)},
                                    {Value("trace"), Value(result.trace_output)}}),
                       "Failed native parse attempt (probe or user query)",
                       shared::AddOutputMode::APPEND);

  const ParseError& first = result.errors.front();
  Value location = parse_error_to_location(first);
  Value extensions = Value::dict();
  pycompat::Dict& ext = extensions.as_dict();
  // Only fields that hold something become extensions, and if none does the exception gets none
  // instead of an empty dictionary. The location is handled the same way below.
  if (!first.expected_tokens.empty())
    ext.set(Value("expected_tokens"), Value(first.expected_tokens));
  if (!first.rule_stack.empty()) ext.set(Value("rule_stack"), Value(first.rule_stack));
  if (!first.offending_symbol.empty())
    ext.set(Value("offending_symbol"), Value(first.offending_symbol));
  if (!first.code.empty()) ext.set(Value("parser_code"), Value(first.code));

  std::string message = "Syntax error at line " + std::to_string(first.line) + ":" +
                        std::to_string(first.column) + " - " + first.message;
  if (!first.offending_symbol.empty())
    message += " (offending symbol: '" + first.offending_symbol + "')";
  throw shared::UserException("SYNTAX-ERROR", std::move(message),
                              location.as_list().size() == 0 ? Value() : location,
                              ext.empty() ? Value() : extensions);
}

// The listener run: the trace walk over the rebuilt tree in debug mode, then the listener
// over the runtime's tree.
std::pair<Value, std::string> build_actions(bool debug_mode, const NativeTree* tree,
                                            antlr4::ParserRuleContext* root,
                                            bool user_wrote_bind_sql,
                                            const ListenerHandlers& handlers) {
  // One sink takes the output of both walks, so in debug mode the log begins with the trace of the
  // rebuilt tree. Outside debug mode it is asked for without a level.
  std::unique_ptr<LumoraDebuggerSink> sink =
      get_antlr_debugger(debug_mode ? std::optional<std::string_view>("VAR") : std::nullopt);
  GlobalListenerState state;
  std::vector<std::string> trace;
  if (debug_mode && tree != nullptr) {
    DebugListener debug_listener(*sink);
    ParseTreeWalkerNative().walk(debug_listener, tree->root());
  }
  CustomOmrelListener listener(state, *sink, &trace, false, user_wrote_bind_sql, handlers);
  // The walk fills state through the listener, so the actions and logs can be read only after it.
  walk_listener(listener, root);
  return {state.get_actions(), sink->get_logs()};
}

// Runs the whole parse on the current stack; parse_query is the caller that provides the large
// one. The steps depend on each other: errors are raised before the tree is used, records are
// exported before the comment plan and artefacts read them, and only then are they moved into the
// rebuilt tree.
ParseQueryOutput parse_query_on_this_thread(std::string_view query, bool debug_mode,
                                            bool user_wrote_bind_sql,
                                            const ListenerHandlers& handlers) {
  log_parser_loaded();
  shared::Span whole("parse_query_native");
  const std::string cleaned = clean_query(query);

  ParseQueryOutput output;
  // One parse gives both the node records and the runtime's own tree for the listener; the
  // parser's guards refuse input nested deeper than it can follow.
  native_parser::ASTBuilder builder;
  // Declared outside the timed block because the root and the node records are still needed after
  // it.
  native_parser::ASTBuilder::ParsedTree parsed;
  // A reference into parsed, which stays valid when the parse result is assigned to parsed below,
  // since the assignment replaces the contents in place.
  native_parser::ParseResult& result = parsed.result;
  {
    shared::Span internal("parse_query_native_internal");
    // The parser's prediction warnings are read only by the debug listener's trace and the
    // debug artefacts. Without either, the two-stage parse gives the same records and errors
    // without the warnings, several times faster; and nothing reads the node records then
    // but the comment attachment, so they are made only for a text with comments.
    const bool keep_artefacts = shared::should_collect(shared::current_context().debug_mode, false);
    const bool full = debug_mode || keep_artefacts;
    parsed = builder.parseKeepingTree(
        cleaned, "multiStatement", debug_mode, true,
        full ? native_parser::Prediction::FullLL : native_parser::Prediction::TwoStage, full);
    if (!result.errors.empty()) raise_syntax_error(result, cleaned);
    // No errors and yet no tree: an error is made up here, so that raise_syntax_error has a first
    // error to report and the user still gets a SYNTAX-ERROR.
    if (parsed.root == nullptr) {
      native_parser::ParseResult failed;
      ParseError error;
      error.code = "PARSE_EXCEPTION";
      error.message = "Exception during parsing: the parser could not build the tree of this text";
      failed.errors.push_back(std::move(error));
      raise_syntax_error(failed, cleaned);
    }

    if (full || has_comment_text(result.hidden_tokens)) {
      // Fills result.nodes from the kept tree. It must come before the comment plan, which reads
      // those nodes.
      builder.exportRecords(parsed);
      output.comment_attachments = comment_attachments(result.nodes, result.hidden_tokens);
    } else {
      output.comment_attachments = empty_comment_attachments();
    }
    // The artefacts are built only when the output data will keep them.
    if (keep_artefacts) {
      Value nodes = Value::list();
      for (const ASTNode& node : result.nodes) nodes.as_list().append(ast_node_to_dict(node));
      add_parsing_artifact("native_nodes", nodes, "Full native parser AST nodes");
      Value warnings = Value::list();
      for (const ParseError& warning : result.warnings)
        warnings.as_list().append(parse_error_to_dict(warning));
      add_parsing_artifact("native_warnings", warnings,
                           "Native parser ambiguity and recovery warnings");
      add_parsing_artifact("native_trace", Value(result.trace_output),
                           "Native parser timing trace");
      if (!result.hidden_tokens.empty()) {
        Value hidden = Value::list();
        for (const HiddenToken& token : result.hidden_tokens)
          hidden.as_list().append(hidden_token_to_dict(token));
        add_parsing_artifact("native_hidden_tokens", hidden,
                             "Hidden channel tokens (comments, whitespace)");
      }
      add_parsing_artifact("native_comments_tokens",
                           comment_tokens(result.nodes, result.hidden_tokens),
                           "Flat token stream for comment classification");
      add_parsing_artifact("native_comments_attachments", output.comment_attachments,
                           "Comment attachment plan with anchor hashes");
    }
    // Counted on the runtime's tree, because the node records may not have been made for this
    // text.
    internal.set_attribute("num_nodes",
                           static_cast<std::int64_t>(native_parser::parse_tree_size(parsed.root)));
    internal.set_attribute("num_warnings", static_cast<std::int64_t>(result.warnings.size()));
  }

  // The rebuilt tree serves the debug listener alone. Outside debug mode its root is the
  // root of the runtime's tree, which the parse has: the first record (a record without a
  // parent) is that root's.
  std::shared_ptr<NativeTree> tree;
  if (debug_mode) {
    shared::Span span("build_tree");
    // Moves the records out, so result.nodes must not be read after this. Debug mode also sets
    // full above, which ensures the records were exported.
    tree = build_tree(std::move(result.nodes));
    if (tree->root() == nullptr) {
      throw shared::UserException("PARSE-ERROR",
                                  "Parser produced no AST root for this query (often a syntax "
                                  "error: check parentheses, commas, and string "
                                  "quotes). Query preview: " +
                                      pycompat::repr_str(query_preview(cleaned)));
    }
  }

  {
    shared::Span span("build_actions");
    auto [actions, logs] =
        build_actions(debug_mode, tree.get(), parsed.root, user_wrote_bind_sql, handlers);
    output.actions = std::move(actions);
    output.debug_logs = std::move(logs);
  }
  return output;
}

}  // namespace

// The date and time are fixed when this source is compiled. The static array lives as long as the
// program, so the returned view stays valid.
std::string_view native_parser_compiled() {
  static constexpr char kCompiled[] = __DATE__ " " __TIME__;
  return kCompiled;
}

// Both pointers are shared by the whole process, so they are to be set before parses start.
// Passing null for one brings back its empty default.
void set_comment_extraction(CommentExtraction attachments, CommentExtraction tokens) {
  comment_attachments_fn() = attachments;
  comment_tokens_fn() = tokens;
}

// Lengths are counted in code points, not bytes. A text of exactly 200 is returned whole; a longer
// one is cut to 200 and gets the three dots, so the result has at most 203.
std::string query_preview(std::string_view cleaned) {
  std::string preview(pycompat::strip(cleaned));
  std::replace(preview.begin(), preview.end(), '\n', ' ');
  const Value as_value(preview);
  if (as_value.str_length() <= 200) return preview;
  // Cut after the 200th code point.
  std::size_t points = 0;
  std::size_t at = 0;
  while (at < preview.size() && points < 200) {
    // Steps over one lead byte, then over the UTF-8 continuation bytes (10xxxxxx) that follow, so
    // the cut cannot split a character. With 250 two-byte letters, at ends at 400 after 200
    // points.
    ++at;
    while (at < preview.size() && (static_cast<unsigned char>(preview[at]) & 0xC0) == 0x80) ++at;
    ++points;
  }
  return preview.substr(0, at) + "...";
}

ParseQueryOutput parse_query(std::string_view query, bool debug_mode, bool user_wrote_bind_sql,
                             const ListenerHandlers* handlers) {
  // The parse and the walk run on a large stack, in the caller's request state.
  shared::RequestContext& context = shared::current_context();
  ParseQueryOutput output;
  // The callback captures locals by reference and writes output, so it has to be finished when
  // this call returns. The scope inside makes the caller's request context current for the parse,
  // where the debug settings are read.
  native_parser::parse_with_large_stack([&] {
    shared::RequestContextScope scope(context);
    output = parse_query_on_this_thread(query, debug_mode, user_wrote_bind_sql,
                                        handlers != nullptr ? *handlers : listener_handlers());
  });
  return output;
}

// Only a UserException becomes a Failure value. Another error, such as the one for an action that
// is not a dictionary, leaves the function as an exception.
ParseActionsResult parse_actions(std::string_view query, const NativeParserOpts& opts) {
  try {
    ParseQueryOutput output =
        parse_query(query, opts.debug, opts.user_wrote_bind_sql, opts.handlers);
    ParsedActions parsed;
    std::vector<AntlrAction> actions;
    for (const Value& action : output.actions.as_list()) {
      if (!action.is_dict()) {
        throw shared::ApplicationException(
            "ACTION-NOT-A-DICT",
            "A parser action must be a dictionary, not " + std::string(action.type_name()));
      }
      actions.push_back(AntlrAction{action});
    }
    parsed.actions.actions = std::move(actions);
    if (opts.debug) parsed.debug_logs = std::move(output.debug_logs);
    const Value& attachments = output.comment_attachments;
    // The test counts the dictionary's keys, not its comments: a plan with two empty lists has two
    // keys and is therefore passed on.
    if (attachments.is_dict() && !attachments.as_dict().empty())
      parsed.comment_attachments = attachments;
    return ParseActionsResult(std::move(parsed));
  } catch (const shared::UserException& error) {
    return ParseActionsResult(error);
  }
}

}  // namespace lumora::parser
