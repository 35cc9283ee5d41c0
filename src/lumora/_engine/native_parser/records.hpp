#pragma once
// The plain records that one parse of the native parser returns: node records linked by
// node hashes, error and warning records, hidden tokens and the result that holds them.
// Lists keep the order in which they were filled; maps are ordered by key bytes.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::native_parser {

// Where a node or a token lies in the input. Lines count from 1, columns from 0, both in
// code points; indexes are code-point offsets into the input, inclusive. The defaults mean
// that no position was recorded.
struct SourceSpan {
  int32_t start_line = 0;
  int32_t start_column = 0;
  int32_t stop_line = 0;
  int32_t stop_column = 0;
  int32_t start_index = -1;
  int32_t stop_index = -1;
};

// One syntax error, failed parse or prediction warning.
struct ParseError {
  std::string code;
  std::string message;
  int32_t line = 0;
  int32_t column = 0;
  int32_t start_index = -1;
  int32_t stop_index = -1;
  std::string offending_symbol;
  std::string expected_tokens;
  std::string rule_stack;
};

// One token of the input that is not on the default channel (comments, whitespace).
struct HiddenToken {
  int32_t type = 0;
  std::string text;
  SourceSpan span;
  int32_t channel = 0;
};

// A text held as a stretch of a buffer that many records share. The text of a rule node
// contains the texts of all nodes under it, so copies would cost the size of the input
// times the depth of the tree; stretches of one buffer per parse cost nothing per level.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text);  // NOLINT: a text converts implicitly
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(std::shared_ptr<const std::string> buffer, std::size_t begin, std::size_t size);

  std::string_view view() const {
    return buffer_ ? std::string_view(*buffer_).substr(begin_, size_) : std::string_view();
  }
  operator std::string_view() const { return view(); }  // NOLINT
  operator std::string() const { return str(); }        // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }

 private:
  std::shared_ptr<const std::string> buffer_;
  std::size_t begin_ = 0;
  std::size_t size_ = 0;
};

// The hashes of the nodes from the root down to a node. A path shares its ancestors'
// links with their own paths, so that the paths of a whole tree take memory linear in its
// size whatever its depth; reading it as a list costs its length.
class NodePath {
 public:
  NodePath() = default;
  NodePath(std::initializer_list<std::string> hashes);
  NodePath(const std::vector<std::string>& hashes);  // NOLINT: a list converts implicitly
  // The path of a child: `parent`'s path followed by `hash`.
  NodePath(const NodePath& parent, std::string hash);
  NodePath(const NodePath&) = default;
  NodePath(NodePath&&) noexcept = default;
  NodePath& operator=(const NodePath&) = default;
  NodePath& operator=(NodePath&&) noexcept = default;
  ~NodePath();

  std::size_t size() const { return last_ ? last_->size : 0; }
  bool empty() const { return !last_; }
  // The last hash (the node's own); the path must not be empty.
  const std::string& back() const { return last_->hash; }
  // The path without its last hash.
  NodePath parent() const;
  // The hash at a position from the root (0); the position must be below size().
  const std::string& operator[](std::size_t index) const;
  std::vector<std::string> to_vector() const;
  operator std::vector<std::string>() const { return to_vector(); }  // NOLINT

  friend bool operator==(const NodePath& a, const NodePath& b);
  friend bool operator==(const NodePath& a, const std::vector<std::string>& b) {
    return a == NodePath(b);
  }

 private:
  struct Link {
    std::string hash;
    std::shared_ptr<const Link> parent;
    std::size_t size = 0;
  };
  explicit NodePath(std::shared_ptr<const Link> last) : last_(std::move(last)) {}
  std::shared_ptr<const Link> last_;
};

// One node of the parse tree: a rule context, a terminal or an error node.
struct ASTNode {
  std::string hash;
  std::string class_name;
  SharedText value;
  NodePath path;
  std::string parent;
  std::vector<std::string> children_order;
  std::map<std::string, bool> method_is_vector;
  std::map<std::string, bool> method_is_terminal;
  std::map<std::string, bool> attribute_is_vector;
  std::map<std::string, bool> attribute_is_terminal;
  std::map<std::string, std::string> method_values;
  std::map<std::string, std::string> attribute_values;
  SourceSpan span;
  std::vector<std::string> leading_comments;
  std::vector<std::string> trailing_comments;
  int32_t rule_index = 0;
  int32_t child_count = 0;
  SharedText input_stream;
};

}  // namespace lumora::native_parser
