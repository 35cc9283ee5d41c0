#pragma once
// The inputs of the comment attachment read straight from the runtime's parse tree: the
// terminals and the anchorable nodes, with their pre-order numbers (the node hashes that
// the exporter's records carry), positions, class names and texts, and nothing of the other
// nodes but their numbers. The plan made from them is the plan of the exporter's records of
// the same tree, at a small part of the cost of exporting a record for every node.
//
// A script parsed statement by statement gives the plan of its whole tree when its nodes
// are added in the whole tree's order: the root counted (skip_node), then of each statement's
// tree the children of its root but the end of input of its own parse (the statement and
// its separator), then the script's own end-of-input token (add_end_of_input); with the
// hidden tokens of all statements and of the text after the last one, in text order.

#include <cstdint>
#include <string>
#include <string_view>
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
  TreeSources() = default;
  // Sources whose terminals' tokens were lexed from `text`: when it is ASCII, a token's text
  // is its stretch of `text` (code-point offsets are byte offsets), read without asking the
  // token for a copy.
  explicit TreeSources(std::string_view text);

  // Counts one node that the attachment does not read (the root of a script whose
  // statements are added one by one), so that the nodes after it keep their numbers.
  void skip_node() { ++next_number_; }
  // Adds the nodes of the subtree of `root` (none for null), numbered in pre-order after
  // the nodes counted before.
  void add_subtree(antlr4::tree::ParseTree* root);
  // Adds the terminal of the end-of-input token of a script split into statements, which
  // none of the statements' trees holds.
  void add_end_of_input(const antlr4::Token& token);
  // The attachment plan of the nodes added and the comments among `hidden_tokens`.
  pycompat::Value attachments(const std::vector<native_parser::HiddenToken>& hidden_tokens) const;

 private:
  // A terminal or an anchorable context.
  struct Item {
    const AnchorClass* role = nullptr;  // its class name too
    std::uint32_t number = 0;
    std::int32_t token_type = 0;   // of a terminal
    std::uint32_t text_begin = 0;  // the value, a stretch of texts_
    std::uint32_t text_size = 0;
    native_parser::SourceSpan span;
  };
  void add_terminal(const antlr4::Token* token, std::string_view text, std::uint32_t number);
  // The same for a terminal node's token, whose text is read from the source text if it can.
  void add_token(const antlr4::Token* token, std::uint32_t number);
  void push_terminal(std::string_view text, const native_parser::SourceSpan& span,
                     std::int32_t token_type, std::uint32_t number);

  // The texts of the terminals added, one after the other: a node's text is a stretch.
  std::string texts_;
  std::string_view ascii_text_;  // the source text when it is ASCII, else empty
  std::vector<Item> items_;      // in pre-order
  // An open context of add_subtree: its next child, its item (if it anchors) and where its
  // text begins; a select item also waits for the first feature name among its children.
  struct Frame {
    antlr4::ParserRuleContext* context;
    std::size_t next_child;
    std::size_t item;
    std::size_t text_begin;
    bool names = false;  // a select item whose name is still to be found
  };
  // The open contexts, whose room serves every subtree added.
  std::vector<Frame> frames_;
  std::uint32_t next_number_ = 1;
  std::size_t terminals_ = 0;  // of the items
};

// The plan of the whole tree of `root` (TreeSources over it), whose tokens were lexed from
// `text` (when known).
pycompat::Value extract_comment_attachments(
    antlr4::tree::ParseTree* root, const std::vector<native_parser::HiddenToken>& hidden_tokens,
    std::string_view text = {});

}  // namespace lumora::parser::comments
