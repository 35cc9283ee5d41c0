#include "lumora/_engine/components/parser/comment_tree_sources.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <typeinfo>
#include <utility>

#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/direct_token.hpp"
#include "lumora/_engine/native_parser/export_support.hpp"
#include "lumora/_engine/native_parser/parser_binding.hpp"
#include "pycompat/utf8.hpp"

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

// The span of a context as native_parser::context_span gives it, its tokens read by
// token_place (the lexer's own tokens without a virtual call per field).
native_parser::SourceSpan span_of(const antlr4::ParserRuleContext& context) {
  native_parser::SourceSpan span;
  if (context.start != nullptr) {
    const TokenPlace start = token_place(*context.start);
    span.start_line = static_cast<std::int32_t>(start.line);
    span.start_column = static_cast<std::int32_t>(start.column);
    span.start_index = static_cast<std::int32_t>(start.start);
  }
  if (context.stop != nullptr) {
    const TokenPlace stop = token_place(*context.stop);
    span.stop_line = static_cast<std::int32_t>(stop.line);
    span.stop_column = static_cast<std::int32_t>(stop.column);
    span.stop_index = static_cast<std::int32_t>(stop.stop);
  }
  return span;
}

}  // namespace

void TreeSources::add_subtree(antlr4::tree::ParseTree* root) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Kept from one statement to the next: a script's statements reuse its room.
  std::vector<Frame>& stack = frames_;
  stack.clear();
  const AnchorContexts& contexts = anchor_contexts();
  // The anchorable context of each class met, by its type information's address: a grammar
  // has a few dozen context classes, which this small direct-mapped table mostly holds, so
  // most rule nodes are told by one load and one comparison.
  struct Known {
    const std::type_info* type = nullptr;
    const AnchorContext* anchor = nullptr;
  };
  constexpr std::size_t kKnown = 64;
  std::array<Known, kKnown> known{};
  auto anchor_of = [&](const std::type_info* type) {
    Known& slot = known[(reinterpret_cast<std::uintptr_t>(type) >> 4) % kKnown];
    if (slot.type != type) slot = {type, contexts.find(type)};
    return slot.anchor;
  };
  // Each node is taken in pre-order by the one loop below (no call per node): a leaf adds
  // its item at once, a context opens a frame that ends once its children are taken.
  antlr4::tree::ParseTree* node = root;
  bool have = node != nullptr;
  while (have || !stack.empty()) {
    if (have) {
      have = false;
      const std::uint32_t number = next_number_++;
      const std::type_info* type = &typeid(*node);
      if (type == &typeid(antlr4::tree::TerminalNodeImpl)) {
        add_token(static_cast<antlr4::tree::TerminalNode*>(node)->getSymbol(), number);
      } else if (type == &typeid(antlr4::tree::ErrorNodeImpl)) {
        // Part of the texts of the nodes above it.
        texts_ += static_cast<antlr4::tree::TerminalNode*>(node)->getText();
      } else {
        auto* context = static_cast<antlr4::ParserRuleContext*>(node);
        std::size_t at = kNone;
        bool names = false;
        if (const AnchorContext* anchor = anchor_of(type)) {
          at = items_.size();
          Item& item = items_.emplace_back();
          item.number = number;
          item.role = anchor->role;
          item.span = span_of(*context);
          names = anchor->role->select_single || anchor->role->select_single_table;
        } else if (context->children.size() == 1 && (stack.empty() || !stack.back().names)) {
          // A link of a chain of single children that anchors nothing: its end needs no
          // frame, so its child is taken at once. (A select item still looking for its name
          // keeps a frame for each child, so the name is always a child of its own.)
          node = context->children.front();
          have = node != nullptr;
          continue;
        }
        stack.push_back({context, 0, at, texts_.size(), names});
      }
      continue;
    }
    Frame& frame = stack.back();
    const std::vector<antlr4::tree::ParseTree*>& children = frame.context->children;
    if (frame.next_child < children.size()) {
      node = children[frame.next_child++];
      have = node != nullptr;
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
  if (pycompat::utf8::ascii_prefix(text) == text.size()) {
    ascii_text_ = text;
    // The terminals' texts are distinct stretches of the text: they never need more room.
    texts_.reserve(text.size());
  }
  // About one item for every three bytes of a typical script.
  items_.reserve(std::min<std::size_t>(text.size() / 3 + 16, std::size_t{1} << 16));
}

void TreeSources::add_token(const antlr4::Token* token, std::uint32_t number) {
  // A token's own text is the stretch of the text between its offsets (the lexers set no
  // text of their own), but for the end of input, whose offsets enclose nothing.
  if (token != nullptr && !ascii_text_.empty()) {
    const TokenPlace fields = token_place(*token);
    if (fields.type != antlr4::Token::EOF && fields.start <= fields.stop &&
        fields.stop < ascii_text_.size()) {
      const std::size_t size = fields.stop - fields.start + 1;
      const std::string_view text = ascii_text_.substr(fields.start, size);
      // The span terminal_span gives: its end is the column after the text, one per byte.
      native_parser::SourceSpan span;
      span.start_line = static_cast<std::int32_t>(fields.line);
      span.stop_line = span.start_line;
      span.start_column = static_cast<std::int32_t>(fields.column);
      span.stop_column = span.start_column + static_cast<std::int32_t>(size);
      span.start_index = static_cast<std::int32_t>(fields.start);
      span.stop_index = static_cast<std::int32_t>(fields.stop);
      push_terminal(text, span, static_cast<std::int32_t>(fields.type), number);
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
  ++terminals_;
  items_.push_back({&terminal_role(), number, token_type, static_cast<std::uint32_t>(texts_.size()),
                    static_cast<std::uint32_t>(text.size()), span});
  texts_ += text;
}

Value TreeSources::attachments(const std::vector<HiddenToken>& hidden_tokens) const {
  // The hashes of all items in one text sized in full, so that views into it stay valid.
  constexpr std::size_t kLongestHash = 10;  // "0x" and eight hexadecimal digits
  // (left unset: each hash is written before it is viewed).
  const std::size_t hashes_size = items_.size() * kLongestHash;
  const std::unique_ptr<char[]> hashes(new char[hashes_size]);
  char* next_hash = hashes.get();
  const std::vector<ParseToken> comments = comment_tokens(hidden_tokens);
  // The terminals and the comments merged as they come (both in source order from a
  // well-formed tree); a terminal first among equal positions.
  std::vector<ParseToken> stream;
  stream.reserve(terminals_ + comments.size());
  std::size_t next_comment = 0;
  bool in_order = std::is_sorted(comments.begin(), comments.end(), starts_before);
  const ParseToken* last_terminal = nullptr;
  NodeIndex index;
  index.anchors.reserve(items_.size());
  for (const Item& item : items_) {
    char* const hash_begin = next_hash;
    *next_hash++ = '0';
    *next_hash++ = 'x';
    next_hash = std::to_chars(next_hash, hashes.get() + hashes_size, item.number, 16).ptr;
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
