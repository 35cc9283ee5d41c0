#include "lumora/_engine/components/parser/comment_tree_sources.hpp"
#include "lumora/_engine/components/parser/comment_tree_walk.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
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

// The anchorable class of every context class of the grammar, by the address of its type
// information (unique within the library that defines the class, as the listener's kind
// tests rely on too), in a direct-mapped table whose hash is chosen, when it is built, so
// that no two classes share a slot: every rule node of a tree is told by one load and one
// comparison, whether it is anchorable or not. A class the grammar does not define (or a
// collision, when no hash tried parts them all) is looked up in the full map.
class AnchorContexts {
 public:
  AnchorContexts() {
    std::vector<std::pair<const std::type_info*, const AnchorClass*>> all;
    for (const native_parser::ContextClass& known :
         native_parser::omrel_parser_binding().classes()) {
      const AnchorClass* role = anchor_class(known.label);
      if (role != nullptr && role->terminal) role = nullptr;
      all.emplace_back(known.type, role);
      if (role != nullptr) by_type_.emplace(known.type, role);
    }
    // Odd multipliers tried in turn; the first that parts every class is kept, else the one
    // that leaves the fewest classes out.
    constexpr std::uint64_t kMultipliers[] = {
        0x9E3779B97F4A7C15ULL, 0xBF58476D1CE4E5B9ULL, 0x94D049BB133111EBULL, 0xD6E8FEB86659FD93ULL,
        0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL, 0x8EBC6AF09C88C6E3ULL, 0x589965CC75374CC3ULL};
    std::size_t best_left_out = SIZE_MAX;
    for (const std::uint64_t multiplier : kMultipliers) {
      std::array<Slot, kSlots> slots{};
      std::size_t left_out = 0;
      for (const auto& [type, role] : all) {
        Slot& slot = slots[slot_of(type, multiplier)];
        if (slot.type == nullptr) {
          slot = {type, role};
        } else if (slot.type != type) {
          ++left_out;
        }
      }
      if (left_out < best_left_out) {
        best_left_out = left_out;
        multiplier_ = multiplier;
        slots_ = slots;
      }
      if (left_out == 0) break;
    }
  }
  AnchorContexts(const AnchorContexts&) = delete;
  AnchorContexts& operator=(const AnchorContexts&) = delete;

  // The anchor class of a context class, or null for a class that anchors nothing.
  [[gnu::always_inline]] const AnchorClass* find(const std::type_info* type) const {
    const Slot& slot = slots_[slot_of(type, multiplier_)];
    if (slot.type == type) [[likely]]
      return slot.role;
    return find_slow(type);
  }

 private:
  static constexpr unsigned kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct Slot {
    const std::type_info* type = nullptr;
    const AnchorClass* role = nullptr;
  };
  static std::size_t slot_of(const std::type_info* type, std::uint64_t multiplier) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(type) * multiplier) >>
                                    (64 - kSlotBits));
  }
  [[gnu::noinline]] const AnchorClass* find_slow(const std::type_info* type) const {
    const AnchorClass* const* found = by_type_.find(type);
    return found != nullptr ? *found : nullptr;
  }

  std::array<Slot, kSlots> slots_{};
  std::uint64_t multiplier_ = 0;
  native_parser::detail::AddressMap<const AnchorClass*> by_type_;
};

const AnchorContexts& anchor_contexts() {
  static const AnchorContexts contexts;
  return contexts;
}

const AnchorClass& terminal_role() {
  static const AnchorClass* const role = anchor_class("Terminal");
  return *role;
}

// The structural kind of each token type and whether it is a clause keyword's, read by one
// load for every terminal of a parse (the lexer's types are a few hundred small numbers;
// any other is asked of structural_kind and is_clause_token).

using TokenKind = TreeSources::TokenKind;
constexpr std::size_t kTokenKinds = TreeSources::kTokenKinds;

const std::array<TokenKind, kTokenKinds>& token_kinds() {
  static const std::array<TokenKind, kTokenKinds> kinds = [] {
    std::array<TokenKind, kTokenKinds> out;
    for (std::size_t type = 0; type < kTokenKinds; ++type) {
      const auto as_type = static_cast<std::int64_t>(type);
      out[type] = {structural_kind(as_type), is_clause_token(as_type)};
    }
    return out;
  }();
  return kinds;
}

TokenKind token_kind(std::int32_t token_type) {
  if (token_type >= 0 && static_cast<std::size_t>(token_type) < kTokenKinds)
    return token_kinds()[static_cast<std::size_t>(token_type)];
  return {structural_kind(token_type), is_clause_token(token_type)};
}

}  // namespace

char* TreeSources::StableTexts::new_block(std::size_t size) {
  // Blocks of 1 KB, twice as large for each next up to 16 KB, or one of its own for a
  // longer text: a short text with a comment or two takes little room.
  const std::size_t step = std::min<std::size_t>(blocks_.size(), 4);
  const std::size_t block = std::max((std::size_t{1} << 10) << step, size);
  blocks_.emplace_back(new char[block]);
  next_ = blocks_.back().get();
  left_ = block;
  return next_;
}

std::string_view TreeSources::StableTexts::copy(std::string_view text) {
  char* const at = room(text.size());
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  use(text.size());
  return {at, text.size()};
}

template <class T>
void TreeSources::grow(std::vector<T>& list, std::int64_t consumed) {
  std::size_t want = list.size() * 2 + 16;
  if (consumed > 0 && static_cast<std::size_t>(consumed) < text_size_) {
    const double rate = static_cast<double>(list.size()) / static_cast<double>(consumed);
    want = std::max(list.size() + 16,
                    static_cast<std::size_t>(rate * static_cast<double>(text_size_) * 1.0625) + 64);
  }
  list.reserve(want);
}
template void TreeSources::grow(std::vector<TreeTerminal>&, std::int64_t);
template void TreeSources::grow(std::vector<TreeContext>&, std::int64_t);
template void TreeSources::grow(std::vector<TreeAnchor>&, std::int64_t);

void TreeSources::read_comments(const std::vector<HiddenToken>& hidden) {
  for (; hidden_read_ < hidden.size(); ++hidden_read_) {
    std::optional<ParseToken> token = comment_token(hidden[hidden_read_]);
    if (!token) continue;
    // The hidden tokens may move as more are lexed: the stream keeps a copy of the text.
    token->value = stable_.copy(token->value);
    if (!comments_.empty() && starts_before(*token, comments_.back())) in_order_ = false;
    comments_.push_back(*token);
    comments_read_ = comments_.size();
  }
}

void TreeSources::add_subtree(antlr4::tree::ParseTree* root) { add_nodes(root); }

void TreeSources::add_subtree(antlr4::tree::ParseTree* root,
                              const std::vector<HiddenToken>& hidden_so_far) {
  read_comments(hidden_so_far);
  add_nodes(root);
}

const AnchorClass* TreeSources::anchor_role(const std::type_info* type) {
  return anchor_contexts().find(type);
}

void TreeSources::name_binding(Context& record, std::uint32_t begin, std::uint32_t end) {
  // The name is read from the whole text, put together at once (seldom needed).
  std::string text;
  for (std::uint32_t i = begin; i < end; ++i) text += terminals_[i].text;
  const std::string_view name = binding_text_name(text);
  if (name.empty()) {
    record.text_begin = begin;
    record.text_end = end;
  } else {
    record.own_value = true;
    record.value = stable_.copy(name);
  }
}

void TreeSources::add_nodes(antlr4::tree::ParseTree* root) {
  // Kept from one statement to the next: a script's statements reuse its room.
  std::vector<Frame>& stack = frames_;
  stack.clear();
  const AnchorContexts& contexts = anchor_contexts();
  const std::type_info* const terminal_type = &typeid(antlr4::tree::TerminalNodeImpl);
  const std::type_info* const error_type = &typeid(antlr4::tree::ErrorNodeImpl);
  Walk walk(*this);
  // Each node is taken in pre-order by the one loop below (no call per node): a leaf is
  // added at once, a context opens a frame that ends once its children are taken.
  antlr4::tree::ParseTree* node = root;
  while (true) {
    if (node != nullptr) {
      const std::type_info* type = &typeid(*node);
      if (type == terminal_type || type == error_type) {
        walk.leaf(node, type == terminal_type);
      } else {
        auto* context = static_cast<antlr4::ParserRuleContext*>(node);
        const std::vector<antlr4::tree::ParseTree*>& children = context->children;
        const AnchorClass* role = contexts.find(type);
        if (children.size() == 1 && walk.pass(role)) {
          // A link of a chain of single children that anchors nothing: its end needs no
          // frame, so its child is taken at once.
          node = children.front();
          continue;
        }
        stack.push_back({children.data(), children.data() + children.size(), context,
                         walk.enter(context, role)});
      }
    }
    // The next child of the innermost open frame, or its end.
    if (stack.empty()) break;
    Frame& frame = stack.back();
    if (frame.next != frame.end) {
      node = *frame.next++;
      continue;
    }
    node = nullptr;
    const Frame done = frame;
    stack.pop_back();
    walk.exit(done.open, done.context, stack.empty() ? nullptr : &stack.back().open);
  }
}

TreeSources::TreeSources() : kinds_(token_kinds().data()) {}

TreeSources::TreeSources(std::string_view text) : TreeSources() {
  if (pycompat::utf8::ascii_prefix(text) == text.size()) {
    ascii_text_ = text;
    ascii_texts_ = true;
  }
  // At most one terminal for every three bytes of a typical script, and an anchor for every
  // two, so that a script of a few dozen statements moves no list; past the first sixteen
  // thousand the lists grow at the rate of the text read so far.
  text_size_ = text.size();
  const std::size_t first = 16384;
  terminals_.reserve(std::min(text.size() / 3 + 16, first));
  anchors_.reserve(std::min(text.size() / 2 + 16, first));
  contexts_.reserve(std::min(text.size() / 6 + 16, first));
}

void TreeSources::add_end_of_input(const antlr4::Token& token) {
  add_terminal(&token, token.getText(), next_number_++);
}

void TreeSources::add_terminal(const antlr4::Token* token, std::string_view text,
                               std::uint32_t number) {
  // The text is the token's own copy: the stream and the anchor view one that stays.
  const std::string_view kept = stable_.copy(text);
  if (ascii_texts_ && pycompat::utf8::ascii_prefix(kept) != kept.size()) ascii_texts_ = false;
  if (token == nullptr) {
    push_terminal(kept, {}, 0, number);
    return;
  }
  push_terminal(kept, native_parser::terminal_span(*token, text),
                static_cast<std::int32_t>(token->getType()), number);
}

void TreeSources::make_stream() {
  pieces_.resize(terminals_.size());
  stream_.reserve(terminals_.size() + comments_.size());
  std::size_t comment = 0;
  bool any_terminal = false;
  std::int64_t last_start[3] = {};
  for (std::size_t i = 0; i < terminals_.size(); ++i) {
    const Terminal& t = terminals_[i];
    pieces_[i] = t.text;
    for (; comment < comments_in_stream_ && comment_slots_[comment] == i; ++comment) {
      comment_places_.push_back(stream_.size());
      stream_.push_back(comments_[comment]);
    }
    if (t.token_type == kErrorText) continue;
    const std::int64_t start[3] = {t.start_index, t.start_line, t.start_column};
    if (any_terminal && std::tie(start[0], start[1], start[2]) <
                            std::tie(last_start[0], last_start[1], last_start[2]))
      in_order_ = false;
    any_terminal = true;
    std::copy(std::begin(start), std::end(start), std::begin(last_start));
    const TokenKind kind = token_kind(t.token_type);
    if (kind.clause) clause_places_.push_back(stream_.size());
    // The hashes are the pre-order numbers, written only for the plan's output.
    stream_.emplace_back(kind.kind, t.text, t.start_line, t.start_column, t.stop_line,
                         t.stop_column, t.start_index, t.stop_index, std::string_view(),
                         std::string_view("Terminal"), t.number);
  }
}

NodeIndex TreeSources::make_index() {
  NodeIndex index;
  std::vector<NodeAnchor>& anchors = index.anchors;
  anchors.reserve(anchors_.size());
  index.element_max_stops.reserve(anchors_.size());
  const AnchorClass& terminal = terminal_role();
  bool sorted = true;
  std::int64_t element_stop = INT64_MIN;
  for (const TreeAnchor& place : anchors_) {
    const std::uint32_t entry = place.ref;
    int priority = terminal.priority;
    if ((entry & kContextBit) == 0) {
      const Terminal& t = terminals_[entry];
      anchors.emplace_back(std::string_view(), terminal.name, token_kind(t.token_type).kind, t.text,
                           t.start_line, t.start_column, t.stop_line, t.stop_column, t.start_index,
                           t.stop_index, t.number);
    } else {
      const Context& c = contexts_[entry & ~kContextBit];
      const native_parser::SourceSpan& s = c.span;
      NodeAnchor& anchor = anchors.emplace_back(
          std::string_view(), c.role->name, c.role->type, std::string_view(), s.start_line,
          s.start_column, s.stop_line, s.stop_column, s.start_index, s.stop_index, c.number);
      // A context's value is its stretch of the terminals' texts, put together only if a
      // plan dict shows it (one text is viewed as it is).
      const std::uint32_t size = c.text_end - c.text_begin;
      if (c.own_value) {
        anchor.value = c.value;
      } else if (size == 1) {
        anchor.value = pieces_[c.text_begin];
      } else if (size > 1) {
        anchor.pieces = pieces_.data() + c.text_begin;
        anchor.piece_count = size;
      }
      priority = c.role->priority;
    }
    const NodeAnchor& anchor = anchors.back();
    if (anchors.size() > 1) {
      const NodeAnchor& before = anchors[anchors.size() - 2];
      if (std::tie(anchor.start_index, anchor.start_line, anchor.start_column) <
          std::tie(before.start_index, before.start_line, before.start_column)) {
        sorted = false;
      }
    }
    if (sorted) index.add_bounds(anchor, priority, element_stop);
  }
  if (!sorted) {
    index.element_max_stops.clear();
    index.enclosure_starts.clear();
    index.enclosure_max_stops.clear();
    index_anchors(index);
  }
  return index;
}

Value TreeSources::attachments(const std::vector<HiddenToken>& hidden_tokens) {
  read_comments(hidden_tokens);
  if (!error_texts_ && in_order_ && !placeless_terminal_ && anchors_sorted_) {
    // The plan reads the records where they are. The comments not placed yet go among the
    // terminals after the last one placed: before the first that starts after them.
    std::vector<std::uint32_t> before = comment_slots_;
    std::uint32_t from = before.empty() ? 0 : before.back();
    for (std::size_t k = comments_in_stream_; k < comments_.size(); ++k) {
      const ParseToken& comment = comments_[k];
      const auto key =
          std::make_tuple(comment.start_index, comment.start_line, comment.start_column);
      const auto after = std::partition_point(
          terminals_.begin() + from, terminals_.end(), [&key](const Terminal& t) {
            return !(key < std::make_tuple(std::int64_t{t.start_index}, std::int64_t{t.start_line},
                                           std::int64_t{t.start_column}));
          });
      from = static_cast<std::uint32_t>(after - terminals_.begin());
      before.push_back(from);
    }
    return attachment_plan(TreeRecords{terminals_, contexts_, anchors_, enclosure_starts_,
                                       enclosure_max_stops_, comments_, before, clause_terminals_,
                                       ascii_texts_});
  }
  make_stream();
  // The comments not placed yet go among the terminals after the last one placed, by the
  // same rule (a merge from the back, in place).
  if (comments_in_stream_ < comments_.size()) {
    std::size_t from = 0;  // the first terminal after the last comment placed
    if (comments_in_stream_ > 0) {
      for (std::size_t i = stream_.size(); i > 0; --i) {
        if (!stream_[i - 1].node_class) {
          from = i;
          break;
        }
      }
    }
    const std::size_t extra = comments_.size() - comments_in_stream_;
    std::size_t terminal = stream_.size();
    std::size_t comment = comments_.size();
    stream_.resize(stream_.size() + extra);
    for (std::size_t out = stream_.size(); comment > comments_in_stream_;) {
      if (terminal > from && starts_before(comments_[comment - 1], stream_[terminal - 1])) {
        stream_[--out] = stream_[--terminal];
      } else {
        stream_[--out] = comments_[--comment];
      }
    }
    comments_in_stream_ = comments_.size();
    // The places from there on moved: they are found again.
    auto keep_before = [from](std::vector<std::size_t>& places) {
      places.erase(std::lower_bound(places.begin(), places.end(), from), places.end());
    };
    keep_before(comment_places_);
    keep_before(clause_places_);
    for (std::size_t i = from; i < stream_.size(); ++i) {
      if (!stream_[i].node_class) {
        comment_places_.push_back(i);
      } else if (is_clause_type(stream_[i].type)) {
        clause_places_.push_back(i);
      }
    }
  }
  const NodeIndex index = make_index();
  if (!in_order_) {
    // Out of order (never from a well-formed tree): the terminals in tree order, merged by
    // the general rule.
    std::vector<ParseToken> terminals;
    for (const ParseToken& token : stream_) {
      if (token.node_class) terminals.push_back(token);
    }
    return attachment_plan(merge_parse_token_stream(std::move(terminals), hidden_tokens), index);
  }
  return attachment_plan(stream_, index, comment_places_, clause_places_);
}

Value extract_comment_attachments(antlr4::tree::ParseTree* root,
                                  const std::vector<HiddenToken>& hidden_tokens,
                                  std::string_view text) {
  TreeSources sources(text);
  sources.add_subtree(root, hidden_tokens);
  return sources.attachments(hidden_tokens);
}

}  // namespace lumora::parser::comments
