#pragma once
// The inputs of the comment attachment read straight from the runtime's parse tree: the
// terminals and the anchorable nodes, with their pre-order numbers (the node hashes that
// the exporter's records carry), positions, class names and texts, and nothing of the other
// nodes but their numbers. The plan made from them is the plan of the exporter's records of
// the same tree, at a small part of the cost of exporting a record for every node. The walk
// keeps one compact record per terminal and per anchorable context, with the anchor
// index's lookup tables filled as the anchors come and the comments placed among the
// terminals as they come; the plan searches those records where they are (TreeRecords).
//
// A script parsed statement by statement gives the plan of its whole tree when its nodes
// are added in the whole tree's order: the root counted (skip_node), then of each statement's
// tree the children of its root but the end of input of its own parse (the statement and
// its separator), then the script's own end-of-input token (add_end_of_input); with the
// hidden tokens of all statements and of the text after the last one, in text order.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/native_parser/records.hpp"
#include "pycompat/value.hpp"

namespace antlr4 {
class ParserRuleContext;
class Token;
}  // namespace antlr4
namespace antlr4::tree {
class ParseTree;
}

namespace lumora::parser::comments {

class TreeSources {
 public:
  TreeSources();
  // Sources whose terminals' tokens were lexed from `text`: when it is ASCII, a token's text
  // is its stretch of `text` (code-point offsets are byte offsets), read without asking the
  // token for a copy.
  explicit TreeSources(std::string_view text);
  TreeSources(TreeSources&&) = default;
  TreeSources& operator=(TreeSources&&) = default;

  // Counts one node that the attachment does not read (the root of a script whose
  // statements are added one by one), so that the nodes after it keep their numbers.
  void skip_node() { ++next_number_; }
  // Adds the nodes of the subtree of `root` (none for null), numbered in pre-order after
  // the nodes counted before.
  void add_subtree(antlr4::tree::ParseTree* root);
  // The same, with the hidden tokens lexed so far (a prefix of those the plan is asked for):
  // the comments among them that start before a terminal of the subtree take their places
  // in the token stream as it grows, so that the stream is not rebuilt at the end.
  void add_subtree(antlr4::tree::ParseTree* root,
                   const std::vector<native_parser::HiddenToken>& hidden_so_far);
  // Reads the comments among the hidden tokens lexed so far that were not read before (see
  // add_subtree), for a walk that hands the nodes over itself (Walk).
  void take_comments(const std::vector<native_parser::HiddenToken>& hidden_so_far) {
    read_comments(hidden_so_far);
  }
  // Adds the terminal of the end-of-input token of a script split into statements, which
  // none of the statements' trees holds.
  void add_end_of_input(const antlr4::Token& token);
  // The attachment plan of the nodes added and the comments among `hidden_tokens`. The
  // sources are spent: ask once.
  pycompat::Value attachments(const std::vector<native_parser::HiddenToken>& hidden_tokens);

  // The structural kind of each token type below kTokenKinds and whether it is a clause
  // keyword's, read by one load for every terminal.
  struct TokenKind;
  static constexpr std::size_t kTokenKinds = 512;

  // The anchor class of a context class (by its type information), null for a class that
  // anchors nothing: what a walk that hands the nodes over may keep per class.
  static const AnchorClass* anchor_role(const std::type_info* type);
  static constexpr std::uint32_t kNoRecord = UINT32_MAX;
  // What the sources keep of an open context while its children are taken.
  struct Open {
    std::uint32_t text_begin = 0;      // the terminals before it
    std::uint32_t record = kNoRecord;  // its record in contexts_, if it has one
    const AnchorClass* role = nullptr;
    bool names = false;  // a select item whose name is still to be found
  };
  // The steps of a walk over a tree, in pre-order, that hands each node to the sources as it
  // takes it: add_subtree's own walk, or the listener's walk, which then takes every node once
  // for both (comment_tree_walk.hpp defines the steps, inline). The nodes are numbered as they
  // come, after the nodes added before; a context either opens (enter ... exit, with the Open
  // of the context above it) or, when it anchors nothing and has one child, may pass.
  class Walk;

 private:
  // Texts that keep their place while more are added (comment texts and the terminals'
  // texts not read from the source text), in blocks that are never moved.
  class StableTexts {
   public:
    std::string_view copy(std::string_view text);
    // Room for `size` bytes at the end, of which use() takes the first `used`.
    char* room(std::size_t size) { return size <= left_ ? next_ : new_block(size); }
    void use(std::size_t used) {
      next_ += used;
      left_ -= used;
    }

   private:
    char* new_block(std::size_t size);
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
  };

  // A terminal as the walk records it (the plan reads it where it is, or makes its stream
  // token and its anchor of it), or the text of an error node, which only the texts of the
  // contexts above it read (kErrorText its type).
  using Terminal = TreeTerminal;
  static constexpr std::int32_t kErrorText = INT32_MIN;
  // An anchorable context that has a place.
  using Context = TreeContext;
  static constexpr std::uint32_t kContextBit = kTreeContextBit;

  void add_nodes(antlr4::tree::ParseTree* root);
  // Gives a binding item's record its name, from its terminals' texts.
  void name_binding(Context& record, std::uint32_t begin, std::uint32_t end);
  void add_terminal(const antlr4::Token* token, std::string_view text, std::uint32_t number);
  // The same for a terminal node's token, whose text is read from the source text if it can.
  void add_token(const antlr4::Token* token, std::uint32_t number);
  void push_terminal(std::string_view text, const native_parser::SourceSpan& span,
                     std::int32_t token_type, std::uint32_t number);
  // Adds an anchor (of class priority `priority`) and notes it in the lookup tables.
  void push_anchor(const native_parser::SourceSpan& span, std::uint32_t ref, int priority);
  // Room for one more element at the end of `list`, whose elements so far came from the
  // text up to offset `consumed`: at the first lack of room, enough for the whole text at
  // that rate, so that a long script moves its list about once.
  template <class T>
  void make_room(std::vector<T>& list, std::int64_t consumed) {
    if (list.size() == list.capacity()) grow(list, consumed);
  }
  template <class T>
  void grow(std::vector<T>& list, std::int64_t consumed);
  // Reads the comments among the hidden tokens not read before.
  void read_comments(const std::vector<native_parser::HiddenToken>& hidden);
  // The token stream and the anchor index of the nodes added (the comments read so far
  // placed where the walk met them), made once all nodes are added.
  void make_stream();
  NodeIndex make_index();

  const TokenKind* kinds_;
  std::string_view ascii_text_;  // the source text when it is ASCII, else empty
  std::size_t text_size_ = 0;    // of the source text, when known
  // Whether every terminal's text is ASCII: those of an ASCII source text, as long as no
  // text read from a token itself (add_terminal) is not.
  bool ascii_texts_ = false;
  StableTexts stable_;
  // The terminals and error texts in pre-order.
  std::vector<Terminal> terminals_;
  std::vector<Context> contexts_;
  // The anchors in pre-order, and the index's lookup tables (see NodeIndex) filled as they
  // come, which are those of the index when they come in start order.
  std::vector<TreeAnchor> anchors_;
  std::vector<std::int64_t> enclosure_starts_;
  std::vector<std::int64_t> enclosure_max_stops_;
  std::int32_t element_stop_ = INT32_MIN;
  // The start of the last anchor added.
  struct Place {
    std::int32_t index = INT32_MIN;
    std::int32_t line = 0;
    std::int32_t column = 0;
    // Whether the start of `span` is not before this place, which then becomes it.
    bool after(const native_parser::SourceSpan& span);
  };
  bool anchors_sorted_ = true;
  Place last_anchor_;
  // Whether a terminal has no place (every terminal with one is an anchor, so the terminals
  // come in source order when the anchors do and none lacks a place).
  bool placeless_terminal_ = false;
  // The indices of the clause keywords' terminals.
  std::vector<std::uint32_t> clause_terminals_;
  // The comments read, in order; how many of them the walk placed, and before which entry
  // of terminals_ each of those goes.
  std::vector<ParseToken> comments_;
  std::size_t comments_in_stream_ = 0;
  std::size_t comments_read_ = 0;  // comments_.size(), read per terminal without a division
  std::vector<std::uint32_t> comment_slots_;
  bool error_texts_ = false;     // whether terminals_ holds an error node's text
  std::size_t hidden_read_ = 0;  // of the hidden tokens given
  // Made from the records by attachments(): the terminals' texts (a context's text is a
  // stretch of them), the terminals in pre-order with the comments among them, and the
  // stream places of the comments and of the clause keywords, in order.
  std::vector<std::string_view> pieces_;
  std::vector<ParseToken> stream_;
  std::vector<std::size_t> comment_places_;
  std::vector<std::size_t> clause_places_;
  // Whether the comments came in source order (and, once the stream is made, the terminals
  // too); else the stream is made again by the general rule.
  bool in_order_ = true;
  // An open context of add_nodes: its children still to take and what the sources keep of it.
  struct Frame {
    antlr4::tree::ParseTree* const* next;
    antlr4::tree::ParseTree* const* end;
    antlr4::ParserRuleContext* context;
    Open open;
  };
  // The open contexts, whose room serves every subtree added.
  std::vector<Frame> frames_;
  std::uint32_t next_number_ = 1;
};

// The plan of the whole tree of `root` (TreeSources over it), whose tokens were lexed from
// `text` (when known).
pycompat::Value extract_comment_attachments(
    antlr4::tree::ParseTree* root, const std::vector<native_parser::HiddenToken>& hidden_tokens,
    std::string_view text = {});

}  // namespace lumora::parser::comments
