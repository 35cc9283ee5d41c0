#pragma once
// The steps by which a walk over a parse tree hands its nodes to the comment attachment's
// sources (TreeSources::Walk), inline: the sources' own walk (add_subtree) and the
// listener's walk, which takes each node once for the actions and the comments, share them.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>

#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/comment_tree_sources.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/native_parser/records.hpp"

namespace lumora::parser::comments {

namespace detail {

// The span of a context as native_parser::context_span gives it, its tokens read by
// token_place (the lexer's own tokens without a virtual call per field).
[[gnu::always_inline]] inline native_parser::SourceSpan span_of(
    const antlr4::ParserRuleContext& context) {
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

}  // namespace detail

struct TreeSources::TokenKind {
  std::string_view kind;
  bool clause = false;
};

// Whether a place comes before another by start offset, line and column: asked twice for
// every terminal, so the offsets alone tell nearly always.
[[gnu::always_inline]] inline bool TreeSources::Place::after(const native_parser::SourceSpan& s) {
  const bool before = s.start_index < index ||
                      (s.start_index == index &&
                       (s.start_line < line || (s.start_line == line && s.start_column < column)));
  index = s.start_index;
  line = s.start_line;
  column = s.start_column;
  return !before;
}

[[gnu::always_inline]] inline void TreeSources::push_anchor(const native_parser::SourceSpan& s,
                                                            std::uint32_t ref, int priority) {
  if (!last_anchor_.after(s)) anchors_sorted_ = false;
  // As index_anchors fills them: the element classes are those of priority 4 or better; of
  // them, the select items (0) and expressions (1) make a clause keyword inside them nested.
  if (priority <= 4) element_stop_ = std::max(element_stop_, s.stop_index);
  make_room(anchors_, s.start_index);
  anchors_.push_back({s.start_index, s.stop_index, s.start_line, ref, element_stop_});
  if (priority > 1) return;
  const std::int64_t before =
      enclosure_max_stops_.empty() ? s.stop_index : enclosure_max_stops_.back();
  enclosure_starts_.push_back(s.start_index);
  enclosure_max_stops_.push_back(std::max<std::int64_t>(before, s.stop_index));
}

[[gnu::always_inline]] inline void TreeSources::push_terminal(std::string_view text,
                                                              const native_parser::SourceSpan& s,
                                                              std::int32_t token_type,
                                                              std::uint32_t number) {
  // The comments read so far that start before the terminal come first (a terminal first
  // among equal positions).
  while (comments_in_stream_ < comments_read_) {
    const ParseToken& comment = comments_[comments_in_stream_];
    if (!(std::tie(comment.start_index, comment.start_line, comment.start_column) <
          std::make_tuple(std::int64_t{s.start_index}, std::int64_t{s.start_line},
                          std::int64_t{s.start_column})))
      break;
    comment_slots_.push_back(static_cast<std::uint32_t>(terminals_.size()));
    ++comments_in_stream_;
  }
  const auto at = static_cast<std::uint32_t>(terminals_.size());
  // A terminal anchor's class priority is class_priority("Terminal").
  if (s.start_index >= 0) {
    push_anchor(s, at, 8);
  } else {
    placeless_terminal_ = true;
  }
  const bool clause = token_type >= 0 && static_cast<std::size_t>(token_type) < kTokenKinds
                          ? kinds_[token_type].clause
                          : is_clause_token(token_type);
  if (clause) clause_terminals_.push_back(at);
  make_room(terminals_, s.start_index);
  terminals_.push_back({text, s.start_line, s.start_column, s.stop_line, s.stop_column,
                        s.start_index, s.stop_index, number, token_type});
}

[[gnu::always_inline]] inline void TreeSources::add_token(const antlr4::Token* token,
                                                          std::uint32_t number) {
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

class TreeSources::Walk {
 public:
  explicit Walk(TreeSources& sources) : sources_(sources), next_number_(sources.next_number_) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  // The numbers taken stay taken, also when the walk ends early.
  ~Walk() { sources_.next_number_ = next_number_; }

  // A leaf: a terminal node (exactly of the class TerminalNodeImpl, whose symbol is then read
  // without a virtual call) or else an error node, whose text is part of the texts of the
  // contexts above it.
  [[gnu::always_inline]] void leaf(antlr4::tree::ParseTree* node, bool terminal) {
    const std::uint32_t number = next_number_++;
    if (terminal) {
      // The most derived object is the terminal node.
      sources_.add_token(
          static_cast<antlr4::tree::TerminalNodeImpl*>(dynamic_cast<void*>(node))->symbol, number);
      return;
    }
    sources_.make_room(sources_.terminals_, 0);
    sources_.error_texts_ = true;
    sources_.terminals_.push_back(
        {sources_.stable_.copy(static_cast<antlr4::tree::TerminalNode*>(node)->getText()), 0, 0, 0,
         0, -1, -1, 0, kErrorText});
  }
  // Whether a context of the anchor class `role` (null for none) with one child may pass: it
  // anchors nothing and no select item waits for its name, so nothing of it is kept but its
  // number, which it then takes. (A select item still looking for its name has each of its
  // children open, so that the name is always a child of its own.)
  [[gnu::always_inline]] bool pass(const AnchorClass* role) {
    if (role != nullptr || naming_) return false;
    ++next_number_;
    return true;
  }
  // Opens a context of the anchor class `role`.
  [[gnu::always_inline]] Open enter(antlr4::ParserRuleContext* context, const AnchorClass* role) {
    const std::uint32_t number = next_number_++;
    const auto terminals = static_cast<std::uint32_t>(sources_.terminals_.size());
    if (role == nullptr) {
      naming_ = false;
      return {terminals, kNoRecord, nullptr, false};
    }
    std::uint32_t record = kNoRecord;
    const native_parser::SourceSpan s = detail::span_of(*context);
    // A context without a place anchors nothing, but is numbered and named alike.
    if (s.start_index >= 0) {
      record = static_cast<std::uint32_t>(sources_.contexts_.size());
      sources_.make_room(sources_.contexts_, s.start_index);
      sources_.contexts_.push_back({role, s, number, terminals, terminals});
      sources_.push_anchor(s, record | kContextBit, role->priority);
    }
    naming_ = role->select_single || role->select_single_table;
    return {terminals, record, role, naming_};
  }
  // Ends the context `context` opened as `done`, under the context opened as `parent` (null
  // at the top of the walk).
  [[gnu::always_inline]] void exit(const Open& done, const antlr4::ParserRuleContext* context,
                                   Open* parent) {
    naming_ = parent != nullptr && parent->names;
    const std::uint32_t begin = done.text_begin;
    const auto end = static_cast<std::uint32_t>(sources_.terminals_.size());
    if (done.record != kNoRecord) close_record(done, begin, end);
    // A select item names the feature of its first feature identifier child (its alias
    // member, or the first name it binds).
    if (naming_ && context->getRuleIndex() == omrel::OmrelParser::RuleFeatureIdentifier) {
      if (parent->record != kNoRecord) {
        sources_.contexts_[parent->record].text_begin = begin;
        sources_.contexts_[parent->record].text_end = end;
      }
      parent->names = false;
      naming_ = false;
    }
  }

 private:
  // A node's value is its text; a select item's is its feature name (set when that child
  // ended), and without one its text, or a binding item's text before ":=".
  void close_record(const Open& done, std::uint32_t begin, std::uint32_t end) {
    Context& record = sources_.contexts_[done.record];
    const AnchorClass& role = *done.role;
    const bool select = role.select_single || role.select_single_table;
    if (!select || (done.names && role.select_single)) {
      record.text_begin = begin;
      record.text_end = end;
    } else if (done.names) {
      sources_.name_binding(record, begin, end);
    }
  }

  TreeSources& sources_;
  std::uint32_t next_number_;
  // Whether the innermost open context is a select item still looking for its name.
  bool naming_ = false;
};

}  // namespace lumora::parser::comments
