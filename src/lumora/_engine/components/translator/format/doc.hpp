#pragma once
// The document algebra of the query-text formatter and its one printer.
//
// A formatter first builds a document (an immutable tree of texts, line-break points,
// groups and indents) and then hands it to `pretty_print`, which decides where lines break
// so that the output fits a width. Whether a group fits is decided by the group's own
// contents alone, not by what follows it on the same line.
//
// Documents are values: a `Doc` is a shared handle of an immutable node, compared by
// value, and one node may stand at several places of one or many documents. Lengths,
// columns and widths are counted in code points, never in bytes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::format {

enum class DocKind : unsigned char {
  Text,
  Line,
  SoftLine,
  HardLine,
  BlankLine,
  Concat,
  Group,
  Indent
};

class Doc;

// One node. `value` is set for Text; `parts` holds a Concat's parts, and the one part that
// is a Group's or an Indent's contents. `ends_line` marks a Text that is a line comment:
// whatever the printer writes after it goes on the next line. `comment` is set for a Text
// that prints a comment of the request: the comment as the request recorded it (the text
// printed may differ: a line comment written as a block, one line of several), so that what
// a document prints can be told by the comments it holds, never by a search of its text.
struct DocNode {
  DocKind kind = DocKind::Text;
  bool ends_line = false;
  std::string value;
  std::vector<Doc> parts;
  std::string comment;
};

class Doc {
 public:
  // The empty text.
  Doc();
  explicit Doc(std::shared_ptr<const DocNode> node) : node_(std::move(node)) {}

  DocKind kind() const noexcept { return node_->kind; }
  bool is_text() const noexcept { return kind() == DocKind::Text; }
  // A Text of the empty string.
  bool is_empty_text() const noexcept { return is_text() && node_->value.empty(); }
  // A Text that is a line comment, which nothing may follow on its line.
  bool ends_line() const noexcept { return node_->ends_line; }
  // Text: its value; other kinds: empty.
  const std::string& value() const noexcept { return node_->value; }
  // Text that prints a comment: the comment as recorded; other nodes: empty.
  const std::string& comment() const noexcept { return node_->comment; }
  // Concat: its parts; Group, Indent: one part, the contents; other kinds: none.
  const std::vector<Doc>& parts() const noexcept { return node_->parts; }
  // Group, Indent: the contents; other kinds: the empty text.
  Doc contents() const;
  // The same node (not merely an equal one).
  bool same_node(const Doc& other) const noexcept { return node_ == other.node_; }
  // The node itself, an identity for caches that last no longer than the document.
  const DocNode* node() const noexcept { return node_.get(); }

  // Structural equality: same kind and equal fields.
  friend bool operator==(const Doc& a, const Doc& b);

  // A readable form for tests and messages: Text('a'), Concat(Text('a'), Line()), ...
  std::string repr() const;

 private:
  std::shared_ptr<const DocNode> node_;
};

// --- constants (one shared instance each) ---------------------------------------------------

inline constexpr int kIndentSize = 4;
const Doc& EMPTY();
const Doc& SPACE();
const Doc& COMMA();
const Doc& LPAREN();
const Doc& RPAREN();

// --- constructors -----------------------------------------------------------------------------

Doc text(std::string s);
// A comment written after a token, behind a blank. A line comment ("--...") runs to the end
// of its line, so the printer ends the line after it before it writes anything else there:
// a token after it would be read back as part of the comment.
Doc trailing_comment(std::string_view comment);
// A text that prints (part of) the recorded comment `recorded` as `printed`.
Doc comment_text(std::string printed, std::string_view recorded);
// The comments, each written as trailing_comment writes it.
Doc trailing_comments(const std::vector<std::string>& comments);
Doc line();
Doc softline();
Doc hardline();
Doc blankline();
// Splices nested Concat parts, drops empty texts; EMPTY for nothing, the document itself
// for one.
Doc concat(const std::vector<Doc>& parts);
template <class... Ds>
Doc concat(const Doc& first, const Ds&... rest) {
  return concat(std::vector<Doc>{first, rest...});
}
inline Doc concat() { return EMPTY(); }
Doc group(Doc contents);
Doc indent(Doc contents);
// The items with `sep` (the same node) between each pair.
Doc intersperse(const Doc& sep, const std::vector<Doc>& docs);
// The items separated by "," and a Line (", " flat; a comma at each line end broken).
Doc join_with_comma_line(const std::vector<Doc>& docs);
// The items separated by "," and a HardLine (always one a line).
Doc join_with_hardline_after_comment(const std::vector<Doc>& docs);

// Whether the last text the document prints is a block comment of the request.
bool ends_in_block_comment(const Doc& doc);
// The document without the block comments of the request it prints last, which are
// appended to `comments` in the order it printed them.
Doc without_last_block_comments(const Doc& doc, std::vector<Doc>& comments);

// The recorded comments the document prints, in the order it prints them, once for every
// place that prints one (a node that stands at two places prints its comment twice).
std::vector<std::string> printed_comments(const Doc& doc);

// --- printing ---------------------------------------------------------------------------------

// The flat width of a document, or none when it holds a HardLine or BlankLine.
std::optional<long long> measure_flat(const Doc& doc);
// Lays the document out within `width` columns. No final newline is added and nothing is
// trimmed.
std::string pretty_print(const Doc& doc, long long width = 80);

// Whether the printed document ends inside a line comment, which whatever is printed after
// it on its line would be part of. A "--" inside a string literal, a quoted name or a block
// comment opens none.
bool ends_in_line_comment(const Doc& doc);

// The number of code points of a UTF-8 text.
std::size_t code_point_length(std::string_view s) noexcept;

}  // namespace lumora::format
