#include "lumora/_engine/components/translator/format/doc.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "lumora/_engine/shared/text.hpp"

namespace lumora::format {

namespace {

std::shared_ptr<const DocNode> make_node(DocKind kind, std::string value = {},
                                         std::vector<Doc> parts = {}) {
  auto node = std::make_shared<DocNode>();
  node->kind = kind;
  node->value = std::move(value);
  node->parts = std::move(parts);
  return node;
}

const std::shared_ptr<const DocNode>& empty_node() {
  static const std::shared_ptr<const DocNode> node = make_node(DocKind::Text);
  return node;
}

std::string quote_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

Doc::Doc() : node_(empty_node()) {}

Doc Doc::contents() const {
  if (kind() == DocKind::Group || kind() == DocKind::Indent) return node_->parts.front();
  return Doc();
}

bool operator==(const Doc& a, const Doc& b) {
  if (a.node_ == b.node_) return true;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case DocKind::Text:
      return a.value() == b.value() && a.ends_line() == b.ends_line();
    case DocKind::Concat:
    case DocKind::Group:
    case DocKind::Indent:
      return a.parts() == b.parts();
    default:
      return true;
  }
}

std::string Doc::repr() const {
  switch (kind()) {
    case DocKind::Text:
      return (ends_line() ? "LineComment(" : "Text(") + quote_text(value()) + ")";
    case DocKind::Line:
      return "Line()";
    case DocKind::SoftLine:
      return "SoftLine()";
    case DocKind::HardLine:
      return "HardLine()";
    case DocKind::BlankLine:
      return "BlankLine()";
    case DocKind::Concat: {
      std::string out = "Concat(";
      for (std::size_t i = 0; i < parts().size(); ++i) {
        if (i > 0) out += ", ";
        out += parts()[i].repr();
      }
      return out + ")";
    }
    case DocKind::Group:
      return "Group(" + contents().repr() + ")";
    case DocKind::Indent:
      return "Indent(" + contents().repr() + ")";
  }
  return {};
}

const Doc& EMPTY() {
  static const Doc d(empty_node());
  return d;
}
const Doc& SPACE() {
  static const Doc d = text(" ");
  return d;
}
const Doc& COMMA() {
  static const Doc d = text(",");
  return d;
}
const Doc& LPAREN() {
  static const Doc d = text("(");
  return d;
}
const Doc& RPAREN() {
  static const Doc d = text(")");
  return d;
}

Doc text(std::string s) { return Doc(make_node(DocKind::Text, std::move(s))); }

Doc trailing_comment(std::string_view comment) {
  auto node = std::make_shared<DocNode>();
  node->value.reserve(comment.size() + 1);
  node->value += ' ';
  node->value += comment;
  node->ends_line = comment.starts_with("--");
  node->comment = comment;
  return Doc(std::move(node));
}

Doc comment_text(std::string printed, std::string_view recorded) {
  auto node = std::make_shared<DocNode>();
  node->value = std::move(printed);
  node->comment = recorded;
  return Doc(std::move(node));
}

std::vector<std::string> printed_comments(const Doc& doc) {
  std::vector<std::string> out;
  // Depth first, with a stack of its own: a document nests as deep as the text it prints.
  std::vector<const Doc*> stack{&doc};
  while (!stack.empty()) {
    const Doc* d = stack.back();
    stack.pop_back();
    if (d->is_text()) {
      if (!d->comment().empty()) out.push_back(d->comment());
      continue;
    }
    const std::vector<Doc>& parts = d->parts();
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

Doc trailing_comments(const std::vector<std::string>& comments) {
  std::vector<Doc> parts;
  parts.reserve(comments.size());
  for (const std::string& c : comments) parts.push_back(trailing_comment(c));
  return concat(parts);
}
// A break holds nothing but its kind, and a node is never changed once made: every break of
// a kind is the one shared node (a width memo keyed by node gives it the same width anywhere).
template <DocKind kind>
const Doc& shared_break() {
  static const Doc node(make_node(kind));
  return node;
}
Doc line() { return shared_break<DocKind::Line>(); }
Doc softline() { return shared_break<DocKind::SoftLine>(); }
Doc hardline() { return shared_break<DocKind::HardLine>(); }
Doc blankline() { return shared_break<DocKind::BlankLine>(); }

Doc concat(const std::vector<Doc>& parts) {
  std::vector<Doc> flat;
  flat.reserve(parts.size());
  for (const Doc& d : parts) {
    if (d.kind() == DocKind::Concat) {
      flat.insert(flat.end(), d.parts().begin(), d.parts().end());
    } else if (!d.is_empty_text()) {
      flat.push_back(d);
    }
  }
  if (flat.empty()) return EMPTY();
  if (flat.size() == 1) return flat.front();
  return Doc(make_node(DocKind::Concat, {}, std::move(flat)));
}

Doc group(Doc contents) { return Doc(make_node(DocKind::Group, {}, {std::move(contents)})); }

Doc indent(Doc contents) { return Doc(make_node(DocKind::Indent, {}, {std::move(contents)})); }

Doc intersperse(const Doc& sep, const std::vector<Doc>& docs) {
  if (docs.empty()) return EMPTY();
  std::vector<Doc> seq;
  seq.reserve(docs.size() * 2);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) seq.push_back(sep);
    seq.push_back(docs[i]);
  }
  return concat(seq);
}

namespace {
Doc join_with(const std::vector<Doc>& docs, Doc (*make_break)()) {
  if (docs.empty()) return EMPTY();
  std::vector<Doc> seq;
  seq.reserve(docs.size() * 3);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) {
      seq.push_back(COMMA());
      seq.push_back(make_break());
    }
    seq.push_back(docs[i]);
  }
  return concat(seq);
}
}  // namespace

Doc join_with_comma_line(const std::vector<Doc>& docs) { return join_with(docs, line); }
Doc join_with_hardline_after_comment(const std::vector<Doc>& docs) {
  return join_with(docs, hardline);
}

std::size_t code_point_length(std::string_view s) noexcept {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0U) != 0x80U) ++n;
  return n;
}

namespace {

// Calls `leaf` on each text and line break of `doc`, in the order they are written, going
// into concats, groups and indents; stops where `leaf` returns false, and then returns false.
template <class Leaf>
bool for_each_leaf(const Doc& doc, Leaf&& leaf) {
  std::vector<const Doc*> stack{&doc};
  while (!stack.empty()) {
    const Doc* d = stack.back();
    stack.pop_back();
    switch (d->kind()) {
      case DocKind::Concat:
      case DocKind::Group:
      case DocKind::Indent:
        for (auto it = d->parts().rbegin(); it != d->parts().rend(); ++it) stack.push_back(&*it);
        break;
      default:
        if (!leaf(*d)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<long long> measure_flat(const Doc& doc) {
  long long total = 0;
  const bool flat = for_each_leaf(doc, [&total](const Doc& d) {
    if (d.kind() == DocKind::Text) total += static_cast<long long>(code_point_length(d.value()));
    if (d.kind() == DocKind::Line) total += 1;
    return d.kind() != DocKind::HardLine && d.kind() != DocKind::BlankLine;
  });
  if (!flat) return std::nullopt;
  return total;
}

namespace {

// The flat widths of the nodes of one document, each computed once. A group's contents
// hold the nested groups below it, so measuring every broken group afresh costs the square
// of the document's size on a deep chain; the memo makes the whole print linear. A width
// of none marks a HardLine or BlankLine inside.
class FlatWidths {
 public:
  std::optional<long long> of(const Doc& doc) {
    if (const auto it = memo_.find(doc.node()); it != memo_.end()) return it->second;
    struct Frame {
      const Doc* doc;
      std::size_t next;
    };
    std::vector<Frame> stack{{&doc, 0}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      const Doc& d = *top.doc;
      const std::vector<Doc>& parts = d.parts();
      if (top.next < parts.size()) {
        const Doc* child = &parts[top.next++];
        if (!memo_.contains(child->node())) stack.push_back({child, 0});
        continue;
      }
      memo_.emplace(d.node(), own_width(d));
      stack.pop_back();
    }
    return memo_.at(doc.node());
  }

 private:
  // A node's width from its parts' widths, which are already in the memo.
  std::optional<long long> own_width(const Doc& d) const {
    switch (d.kind()) {
      case DocKind::Text:
        return static_cast<long long>(code_point_length(d.value()));
      case DocKind::Line:
        return 1;
      case DocKind::SoftLine:
        return 0;
      case DocKind::HardLine:
      case DocKind::BlankLine:
        return std::nullopt;
      case DocKind::Concat:
      case DocKind::Group:
      case DocKind::Indent: {
        long long total = 0;
        for (const Doc& part : d.parts()) {
          const std::optional<long long> w = memo_.at(part.node());
          if (!w) return std::nullopt;
          total += *w;
        }
        return total;
      }
    }
    return 0;
  }

  std::unordered_map<const DocNode*, std::optional<long long>> memo_;
};

// The text of a document laid out on one line: breaks are spaces or nothing. Only for a
// document with no HardLine or BlankLine (one measure_flat gives a width). None where a
// line comment has something written after it, which must go on a line of its own.
std::optional<std::string> print_flat(const Doc& doc, std::size_t room) {
  std::string out;
  out.reserve(room);
  bool after_line_comment = false;
  const bool one_line = for_each_leaf(doc, [&](const Doc& d) {
    if (d.kind() == DocKind::Text) {
      if (after_line_comment && !d.value().empty()) return false;
      out += d.value();
      after_line_comment = d.ends_line();
    }
    if (d.kind() == DocKind::Line) {
      if (after_line_comment) return false;
      out += ' ';
    }
    return true;
  });
  if (!one_line) return std::nullopt;
  return out;
}

}  // namespace

std::string pretty_print(const Doc& doc, long long width) {
  // A group at the root that fits the width is laid out flat, and all inside it with it
  // (most formulas): written in one walk, without the columns and modes of the layout.
  if (doc.kind() == DocKind::Group) {
    if (const std::optional<long long> w = measure_flat(doc.parts().front()); w && *w <= width) {
      if (std::optional<std::string> flat =
              print_flat(doc.parts().front(), static_cast<std::size_t>(*w)))
        return std::move(*flat);
    }
  }
  FlatWidths flat_widths;
  bool any_broken = false;
  struct Entry {
    long long indent;
    bool flat;
    const Doc* doc;
  };
  std::string out;
  long long column = 0;
  // Set by a line comment until the line ends: the next text starts a new line, and a break
  // laid out flat ends the line instead of writing a blank.
  bool after_line_comment = false;
  std::vector<Entry> stack{{0, false, &doc}};
  auto newline = [&](long long ind) {
    out += '\n';
    out.append(static_cast<std::size_t>(ind), ' ');
    column = ind;
    after_line_comment = false;
  };
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    const Doc& d = *e.doc;
    switch (d.kind()) {
      case DocKind::Text: {
        std::string_view value = d.value();
        if (after_line_comment && !value.empty()) {
          // Blanks that would stand after the comment are not written.
          if (value.find_first_not_of(' ') == std::string_view::npos) break;
          newline(e.indent);
          value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        }
        out += value;
        column += static_cast<long long>(code_point_length(value));
        if (d.ends_line()) after_line_comment = true;
        break;
      }
      case DocKind::Line:
        if (e.flat && after_line_comment) {
          newline(e.indent);
        } else if (e.flat) {
          out += ' ';
          column += 1;
        } else {
          newline(e.indent);
        }
        break;
      case DocKind::SoftLine:
        if (!e.flat) newline(e.indent);
        break;
      case DocKind::HardLine:
        newline(e.indent);
        break;
      case DocKind::BlankLine:
        out += '\n';
        column = 0;
        after_line_comment = false;
        break;
      case DocKind::Concat:
        for (auto it = d.parts().rbegin(); it != d.parts().rend(); ++it)
          stack.push_back({e.indent, e.flat, &*it});
        break;
      case DocKind::Indent:
        stack.push_back({e.indent + kIndentSize, e.flat, &d.parts().front()});
        break;
      case DocKind::Group: {
        const Doc& inner = d.parts().front();
        if (e.flat) {
          stack.push_back({e.indent, true, &inner});
        } else {
          // Until a group breaks, no group is measured inside another one already measured:
          // a plain walk costs less than filling the memo. Once one breaks, the groups
          // inside it are measured again, and the memo keeps that linear.
          const std::optional<long long> w =
              any_broken ? flat_widths.of(inner) : measure_flat(inner);
          const bool fits = w.has_value() && column + *w <= width;
          any_broken = any_broken || !fits;
          stack.push_back({e.indent, fits, &inner});
        }
        break;
      }
    }
  }
  return out;
}

bool ends_in_block_comment(const Doc& doc) {
  switch (doc.kind()) {
    case DocKind::Text:
      return !doc.comment().empty() && !doc.ends_line();
    case DocKind::Concat:
    case DocKind::Group:
    case DocKind::Indent:
      for (auto part = doc.parts().rbegin(); part != doc.parts().rend(); ++part) {
        if (part->is_empty_text()) continue;
        return ends_in_block_comment(*part);
      }
      return false;
    default:
      return false;
  }
}

Doc without_last_block_comments(const Doc& doc, std::vector<Doc>& comments) {
  switch (doc.kind()) {
    case DocKind::Group:
    case DocKind::Indent: {
      const Doc inner = without_last_block_comments(doc.contents(), comments);
      if (inner.same_node(doc.contents())) return doc;
      return doc.kind() == DocKind::Group ? group(inner) : indent(inner);
    }
    case DocKind::Concat: {
      std::vector<Doc> parts = doc.parts();
      std::vector<Doc> taken;
      while (!parts.empty()) {
        const Doc& part = parts.back();
        if (part.is_empty_text()) {
          parts.pop_back();
        } else if (part.is_text() && ends_in_block_comment(part)) {
          taken.push_back(part);
          parts.pop_back();
        } else {
          break;
        }
      }
      // Comments printed last by the part before them come first.
      std::vector<Doc> inner_taken;
      if (!parts.empty()) parts.back() = without_last_block_comments(parts.back(), inner_taken);
      if (taken.empty() && inner_taken.empty()) return doc;
      comments.insert(comments.end(), inner_taken.begin(), inner_taken.end());
      comments.insert(comments.end(), taken.rbegin(), taken.rend());
      return concat(parts);
    }
    default:
      return doc;
  }
}

bool ends_in_line_comment(const Doc& doc) {
  return shared::text::ends_in_line_comment(pretty_print(doc));
}

}  // namespace lumora::format
