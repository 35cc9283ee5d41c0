#include "lumora/_engine/components/parser/comment_tree_sources.hpp"

#include <algorithm>
#include <charconv>
#include <typeinfo>
#include <utility>

#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/export_support.hpp"
#include "lumora/_engine/native_parser/parser_binding.hpp"

namespace lumora::parser::comments {

namespace {

using native_parser::HiddenToken;
using pycompat::Value;

// An anchorable context class of the grammar, known by the address of its type
// information (unique within the library that defines the class, as the listener's kind
// tests rely on too).
struct AnchorContext {
  const std::type_info* type;
  const AnchorClass* role;
};

// The anchorable contexts by the address of their type information: every rule node of a
// tree is looked up, and most are none of them, which a miss in a half-empty table tells
// at once.
class AnchorContexts {
 public:
  AnchorContexts() {
    for (const native_parser::ContextClass& known :
         native_parser::omrel_parser_binding().classes()) {
      const AnchorClass* role = anchor_class(known.label);
      if (role != nullptr && !role->terminal) contexts_.push_back({known.type, role});
    }
    for (const AnchorContext& context : contexts_) by_type_.emplace(context.type, &context);
  }
  AnchorContexts(const AnchorContexts&) = delete;
  AnchorContexts& operator=(const AnchorContexts&) = delete;

  // The anchorable context of a class, or null.
  const AnchorContext* find(const std::type_info* type) const {
    const AnchorContext* const* found = by_type_.find(type);
    return found != nullptr ? *found : nullptr;
  }

 private:
  std::vector<AnchorContext> contexts_;  // filled before the table, never moved after
  native_parser::detail::AddressMap<const AnchorContext*> by_type_;
};

const AnchorContexts& anchor_contexts() {
  static const AnchorContexts contexts;
  return contexts;
}

const AnchorClass& terminal_role() {
  static const AnchorClass* const role = anchor_class("Terminal");
  return *role;
}

}  // namespace

void TreeSources::add_subtree(antlr4::tree::ParseTree* root) {
  if (root == nullptr) return;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // An open context: its next child, its item (if it anchors) and where its text begins;
  // a select item also waits for the first feature name among its children.
  struct Frame {
    antlr4::ParserRuleContext* context;
    std::size_t next_child;
    std::size_t item;
    std::size_t text_begin;
    bool names = false;  // a select item whose name is still to be found
  };
  std::vector<Frame> stack;
  stack.reserve(64);
  const AnchorContexts& contexts = anchor_contexts();
  auto visit = [&](antlr4::tree::ParseTree* node) {
    const std::uint32_t number = next_number_++;
    const NodeClass kind = node_class(*node);
    if (kind != NodeClass::Rule) {
      auto* terminal = static_cast<antlr4::tree::TerminalNode*>(node);
      if (kind == NodeClass::Error) {
        texts_ += terminal->getText();  // part of the texts of the nodes above it
        return;
      }
      add_token(terminal->getSymbol(), number);
      return;
    }
    auto* context = static_cast<antlr4::ParserRuleContext*>(node);
    std::size_t at = kNone;
    bool names = false;
    if (const AnchorContext* anchor = contexts.find(&typeid(*node))) {
      at = items_.size();
      Item& item = items_.emplace_back();
      item.number = number;
      item.role = anchor->role;
      item.span = native_parser::context_span(*context);
      names = anchor->role->select_single || anchor->role->select_single_table;
    }
    stack.push_back({context, 0, at, texts_.size(), names});
  };

  visit(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const std::vector<antlr4::tree::ParseTree*>& children = frame.context->children;
    if (frame.next_child < children.size()) {
      antlr4::tree::ParseTree* child = children[frame.next_child++];
      if (child != nullptr) visit(child);  // may move `stack`
      continue;
    }
    const Frame done = frame;
    stack.pop_back();
    const auto begin = static_cast<std::uint32_t>(done.text_begin);
    const auto size = static_cast<std::uint32_t>(texts_.size() - done.text_begin);
    if (done.item != kNone) {
      Item& item = items_[done.item];
      const bool select = item.role->select_single || item.role->select_single_table;
      // A node's value is its text; a select item's is its feature name (set when that child
      // ended), and without one its text, or a binding item's text before ":=".
      if (!select || (done.names && item.role->select_single)) {
        item.text_begin = begin;
        item.text_size = size;
      } else if (done.names) {
        const std::string_view name =
            binding_text_name(std::string_view(texts_).substr(begin, size));
        item.text_begin =
            name.empty() ? begin : static_cast<std::uint32_t>(name.data() - texts_.data());
        item.text_size = static_cast<std::uint32_t>(name.size());
      }
    }
    // A select item names the feature of its first feature identifier child (its alias
    // member, or the first name it binds).
    if (!stack.empty() && stack.back().names &&
        done.context->getRuleIndex() == omrel::OmrelParser::RuleFeatureIdentifier) {
      Frame& parent = stack.back();
      Item& item = items_[parent.item];
      item.text_begin = begin;
      item.text_size = size;
      parent.names = false;
    }
  }
}

TreeSources::TreeSources(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    ascii_text_ = text;
}

void TreeSources::add_token(const antlr4::Token* token, std::uint32_t number) {
  // A token's own text is the stretch of the text between its offsets (the lexers set no
  // text of their own), but for the end of input, whose offsets enclose nothing.
  if (token != nullptr && !ascii_text_.empty()) {
    const std::size_t type = token->getType();
    const std::size_t start = token->getStartIndex();
    const std::size_t stop = token->getStopIndex();
    if (type != antlr4::Token::EOF && start <= stop && stop < ascii_text_.size()) {
      const std::string_view text = ascii_text_.substr(start, stop - start + 1);
      // The span terminal_span gives: its end is the column after the text, one per byte.
      native_parser::SourceSpan span;
      span.start_line = static_cast<std::int32_t>(token->getLine());
      span.stop_line = span.start_line;
      span.start_column = static_cast<std::int32_t>(token->getCharPositionInLine());
      span.stop_column = span.start_column + static_cast<std::int32_t>(text.size());
      span.start_index = static_cast<std::int32_t>(start);
      span.stop_index = static_cast<std::int32_t>(stop);
      push_terminal(text, span, static_cast<std::int32_t>(type), number);
      return;
    }
  }
  add_terminal(token, token != nullptr ? token->getText() : std::string(), number);
}

void TreeSources::add_end_of_input(const antlr4::Token& token) {
  add_terminal(&token, token.getText(), next_number_++);
}

void TreeSources::add_terminal(const antlr4::Token* token, std::string_view text,
                               std::uint32_t number) {
  if (token == nullptr) {
    push_terminal(text, {}, 0, number);
    return;
  }
  push_terminal(text, native_parser::terminal_span(*token, text),
                static_cast<std::int32_t>(token->getType()), number);
}

void TreeSources::push_terminal(std::string_view text, const native_parser::SourceSpan& span,
                                std::int32_t token_type, std::uint32_t number) {
  items_.push_back({&terminal_role(), number, token_type, static_cast<std::uint32_t>(texts_.size()),
                    static_cast<std::uint32_t>(text.size()), span});
  texts_ += text;
}

Value TreeSources::attachments(const std::vector<HiddenToken>& hidden_tokens) const {
  // The hashes of all items in one text sized in full, so that views into it stay valid.
  constexpr std::size_t kLongestHash = 10;  // "0x" and eight hexadecimal digits
  std::string hashes(items_.size() * kLongestHash, '\0');
  char* next_hash = hashes.data();
  const std::vector<ParseToken> comments = comment_tokens(hidden_tokens);
  // The terminals and the comments merged as they come (both in source order from a
  // well-formed tree); a terminal first among equal positions.
  std::vector<ParseToken> stream;
  stream.reserve(items_.size() + comments.size());
  std::size_t next_comment = 0;
  bool in_order = std::is_sorted(comments.begin(), comments.end(), starts_before);
  const ParseToken* last_terminal = nullptr;
  NodeIndex index;
  index.anchors.reserve(items_.size());
  for (const Item& item : items_) {
    char* const hash_begin = next_hash;
    *next_hash++ = '0';
    *next_hash++ = 'x';
    next_hash = std::to_chars(next_hash, hashes.data() + hashes.size(), item.number, 16).ptr;
    const std::string_view hash(hash_begin, static_cast<std::size_t>(next_hash - hash_begin));
    const std::string_view value(texts_.data() + item.text_begin, item.text_size);
    const native_parser::SourceSpan& s = item.span;
    const bool terminal = item.role->terminal;
    const std::string_view type = terminal ? structural_kind(item.token_type) : item.role->type;
    if (terminal) {
      const ParseToken token{
          type,          value,         s.start_line, s.start_column, s.stop_line,
          s.stop_column, s.start_index, s.stop_index, hash,           std::string_view("Terminal")};
      if (last_terminal != nullptr && starts_before(token, *last_terminal)) in_order = false;
      while (next_comment < comments.size() && starts_before(comments[next_comment], token))
        stream.push_back(comments[next_comment++]);
      stream.push_back(token);
      last_terminal = &stream.back();
    }
    if (s.start_index < 0) continue;
    index.anchors.push_back({hash, item.role->name, type, value, s.start_line, s.start_column,
                             s.stop_line, s.stop_column, s.start_index, s.stop_index});
  }
  index_anchors(index);
  if (!in_order) {
    // Out of order (never from a well-formed tree): the terminals in tree order, merged by
    // the general rule.
    std::vector<ParseToken> terminals;
    for (const ParseToken& token : stream) {
      if (token.node_class) terminals.push_back(token);
    }
    return attachment_plan(merge_parse_token_stream(std::move(terminals), hidden_tokens), index);
  }
  stream.insert(stream.end(), comments.begin() + static_cast<std::ptrdiff_t>(next_comment),
                comments.end());
  return attachment_plan(stream, index);
}

Value extract_comment_attachments(antlr4::tree::ParseTree* root,
                                  const std::vector<HiddenToken>& hidden_tokens,
                                  std::string_view text) {
  TreeSources sources(text);
  sources.add_subtree(root);
  return sources.attachments(hidden_tokens);
}

}  // namespace lumora::parser::comments
