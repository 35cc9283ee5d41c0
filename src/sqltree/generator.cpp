// The generator machinery: dispatch to a dialect's renderings, calls, lists, operands with
// the parentheses the operator table asks for, clauses, identifiers, literals and types.
//
// Rendering writes into one output buffer: each node's writer appends its text to `out`.
// Pretty output needs a few texts after the fact (indentation of a nested block, a long
// call or CASE put on several lines); those are edited in place in the buffer.

#include <algorithm>
#include <charconv>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "sqltree/ascii.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/dialects_internal.hpp"
#include "sqltree/operators.hpp"

namespace sqltree {

namespace {

void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

// The positions of the line feeds from `start` on that stand in code: the text from
// `start` on is whole nodes, so it begins in code, and a line feed inside a string literal,
// a quoted identifier or a block comment is part of that token's text and is skipped.
void push_code_line_breaks(const std::string& out, std::size_t start,
                           const DialectSettings& settings, std::vector<std::size_t>& marks) {
  const std::size_t n = out.size();
  const char id_open = settings.identifier_start, id_close = settings.identifier_end;
  // The end of a quoted token opened at `i` and closed by `close`: a doubled closing
  // character stays inside, and with `backslashes` a backslash escapes the next character.
  auto quoted_end = [&](std::size_t i, char close, bool backslashes) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (backslashes && out[j] == '\\') {
        ++j;
      } else if (out[j] == close) {
        if (j + 1 < n && out[j + 1] == close) {
          ++j;
        } else {
          return j + 1;
        }
      }
    }
    return n;
  };
  // The characters that start a token or a line: every other character is skipped, 16 at
  // a time where the processor compares 16 bytes at once (a nested block is scanned again
  // at each level that indents it, so the scan is most of the indentation's cost).
  const bool double_quoted = settings.double_quoted_strings && id_open != '"';
  auto plain = [&](char c) {
    return c != '\n' && c != '\'' && c != id_open && c != '/' && c != '-' &&
           (c != '"' || !double_quoted);
  };
#if defined(__x86_64__)
  // Every x86-64 processor compares 16 bytes at once (SSE2).
  using Lanes = decltype(_mm_setzero_si128());
  const Lanes line_feed = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('\'');
  const Lanes opener = _mm_set1_epi8(id_open), slash = _mm_set1_epi8('/');
  const Lanes dash = _mm_set1_epi8('-'), double_quote = _mm_set1_epi8(double_quoted ? '"' : '\n');
  auto skip_plain = [&](std::size_t i) {
    const char* data = out.data();
    while (i + 16 <= n) {
      const Lanes chunk = _mm_loadu_si128(reinterpret_cast<const Lanes*>(data + i));
      Lanes hit = _mm_or_si128(_mm_cmpeq_epi8(chunk, line_feed), _mm_cmpeq_epi8(chunk, quote));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, opener));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, slash));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, dash));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, double_quote));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0)
        return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      i += 16;
    }
    while (i < n && plain(out[i])) ++i;
    return i;
  };
#else
  auto skip_plain = [&](std::size_t i) {
    while (i < n && plain(out[i])) ++i;
    return i;
  };
#endif
  for (std::size_t i = start; i < n;) {
    i = skip_plain(i);
    if (i >= n) break;
    const char c = out[i];
    if (c == '\n') {
      marks.push_back(i++);
    } else if (c == '\'' || (c == '"' && settings.double_quoted_strings && id_open != '"')) {
      i = quoted_end(i, c, settings.backslash_string_escapes);
    } else if (c == id_open) {
      i = quoted_end(i, id_close, settings.backslash_string_escapes && id_close == '`');
    } else if (c == '/' && i + 1 < n && out[i + 1] == '*') {
      const std::size_t close = out.find("*/", i + 2);
      i = close == std::string::npos ? n : close + 2;
    } else if (c == '-' && i + 1 < n && out[i + 1] == '-') {
      const std::size_t eol = out.find('\n', i + 2);
      i = eol == std::string::npos ? n : eol;
    } else {
      ++i;
    }
  }
}

}  // namespace

// ---- Generator ------------------------------------------------------------------------------

// How tightly a node binds, from the operator table.
int precedence(const Node& node) { return detail::binding(node.kind()).precedence; }

bool is_atom(const Node& node) { return precedence(node) >= detail::kAtom; }

Generator::Generator(const Dialect& dialect, GenerateOptions options)
    : dialect_(dialect), options_(options) {}

std::string Generator::generate(const Node& node) const {
  if (const auto& check = dialect_.tree_check()) check(node);
  std::string out;
  out.reserve(256);
  const NodePtr rewritten = dialect_.tree_rewrite() ? dialect_.tree_rewrite()(node) : nullptr;
  write(out, rewritten ? *rewritten : node);
  return out;
}

std::string Generator::sql(const NodePtr& node) const { return node ? sql(*node) : std::string(); }

std::string Generator::sql(const Node& node) const {
  std::string out;
  write(out, node);
  return out;
}

void Generator::write(std::string& out, const Node& node) const {
  if (const Writer& w = dialect_.writer(node.kind())) return w(*this, node, out);
  if (const Rendering& r = dialect_.rendering(node.kind())) {
    out += r(*this, node);
    return;
  }
  write_base(out, node);
}

std::string Generator::render_kind(const Node& node) const { return sql(node); }

std::string Generator::base_sql(const Node& node) const {
  std::string out;
  write_base(out, node);
  return out;
}

void Generator::write_base(std::string& out, const Node& node) const {
  const Dialect& base = detail::base_dialect();
  if (const Writer& w = base.writer(node.kind())) return w(*this, node, out);
  if (const Rendering& r = base.rendering(node.kind())) {
    out += r(*this, node);
    return;
  }
  const KindInfo& info = node.info();
  if (!(info.flags & FN)) unsupported(node, "no rendering is defined");
  write_func_name(out, info.sql_name);
  Call call(*this, out, "", false);
  node.for_each_child([&](const NodePtr& child) { call.arg(*child); });
  call.finish();
}

std::string Generator::sql(const Node& node, std::string_view key) const {
  auto k = Key::find(key);
  return k ? sql(node, *k) : std::string();
}

std::string Generator::sql(const Node& node, Key key) const {
  std::string out;
  write(out, node, key);
  return out;
}

void Generator::write(std::string& out, const Node& node, Key key) const {
  const ArgValue* v = node.arg(key);
  if (!v) return;
  if (auto* n = std::get_if<NodePtr>(v)) return write(out, *n);
  if (auto* l = std::get_if<NodeList>(v)) return write_list(out, *l);
  if (auto* s = std::get_if<std::string>(v)) {
    out += *s;
  } else if (auto* b = std::get_if<bool>(v)) {
    out += *b ? "TRUE" : "FALSE";
  } else if (auto* i = std::get_if<std::int64_t>(v)) {
    append_int(out, *i);
  }
}

void Generator::unsupported(const Node& node, std::string_view detail) const {
  throw UnsupportedError(std::string(node.kind_name()),
                         dialect_.name().empty() ? "generic" : dialect_.name(),
                         std::string(detail));
}

std::string Generator::func_name(std::string_view name) const {
  return dialect_.settings.normalize_functions_upper ? detail::upper_ascii(name)
                                                     : std::string(name);
}

void Generator::write_func_name(std::string& out, std::string_view name) const {
  if (!dialect_.settings.normalize_functions_upper) {
    out += name;
    return;
  }
  std::size_t start = out.size();
  out += name;
  for (std::size_t i = start; i < out.size(); ++i) out[i] = detail::to_upper_ascii(out[i]);
}

// ---- Calls ----

Generator::Call::Call(const Generator& g, std::string& out, std::string_view name, bool normalize)
    : g_(g), out_(out) {
  if (normalize)
    g.write_func_name(out, name);
  else
    out += name;
  out += '(';
  start_ = out.size();
  marks_base_ = g.marks_.size();
}

void Generator::Call::next() {
  if (count_++ == 0) return;
  g_.marks_.push_back(out_.size());
  out_ += ", ";
}

void Generator::Call::finish() {
  std::size_t separators = g_.marks_.size() - marks_base_;
  std::size_t total = out_.size() - start_ - 2 * separators;
  if (g_.options_.pretty && total > g_.options_.max_text_width) {
    // One argument per line, indented: NAME(\n  a,\n  b\n)
    std::string args = out_.substr(start_);
    std::string body;
    body.reserve(args.size() + separators);
    std::size_t from = 0;
    for (std::size_t i = 0; i < separators; ++i) {
      std::size_t at = g_.marks_[marks_base_ + i] - start_;
      body.append(args, from, at - from);
      body += ",\n";
      from = at + 2;
    }
    body.append(args, from, std::string::npos);
    out_.resize(start_);
    out_ += '\n';
    std::size_t block = out_.size();
    out_ += body;
    g_.indent_from(out_, block);
    out_ += '\n';
  }
  g_.marks_.resize(marks_base_);
  out_ += ')';
}

std::string Generator::func_texts(std::string_view name,
                                  const std::vector<std::string>& args) const {
  std::string out;
  Call call(*this, out, name, false);
  for (const auto& a : args) {
    call.next();
    out += a;
  }
  call.finish();
  return out;
}

std::string Generator::func(std::string_view name, const NodeList& args) const {
  std::string out;
  write_func(out, name, args);
  return out;
}

void Generator::write_func(std::string& out, std::string_view name, const NodeList& args) const {
  Call call(*this, out, name);
  for (auto& a : args)
    if (a) call.arg(*a);
  call.finish();
}

std::string Generator::expressions(const NodeList& list, std::string_view sep) const {
  std::string out;
  write_list(out, list, sep);
  return out;
}

void Generator::write_list(std::string& out, const NodeList& list, std::string_view sep) const {
  bool first = true;
  for (auto& n : list) {
    if (!n) continue;
    if (!first) out += sep;
    first = false;
    write(out, *n);
  }
}

std::string Generator::operand(const Node& parent, const NodePtr& child, bool right) const {
  std::string out;
  write_operand(out, parent, child.get(), right);
  return out;
}

void Generator::write_operand(std::string& out, const Node& parent, const Node* child,
                              bool right) const {
  if (!child) return;
  using namespace detail;
  const KindBinding& pb = binding(parent.kind());
  int p = pb.precedence, c = binding(child->kind()).precedence;
  bool wrap;
  // x LIKE p ESCAPE e: the LIKE is the ESCAPE's own left side.
  if (parent.is(Kind::Escape) && !right && (child->is(Kind::Like) || child->is(Kind::ILike))) {
    wrap = false;
  } else {
    // Comparisons never chain unparenthesised; a right operand of equal strength is wrapped
    // unless the parent is associative.
    wrap = c < p || (c == p && c < kAtom && (p == kComparison || (right && !pb.associative)));
    // A different operator of an associative bitwise or boolean level is wrapped for
    // clarity (a | b & c); additive and multiplicative chains mix freely.
    if (c == p && child->kind() != parent.kind() && pb.associative && p != kAdditive &&
        p != kMultiplicative)
      wrap = true;
    // Bitwise and shift operators of different kinds are always wrapped: several engines
    // (DuckDB and Postgres among them) give &, |, << and >> one shared strength, read left
    // to right, so a & 1 << p would mean (a & 1) << p there.
    if (p >= kBitOr && p <= kShift && c >= kBitOr && c <= kShift && child->kind() != parent.kind())
      wrap = true;
  }
  if (wrap) out += '(';
  write(out, *child);
  if (wrap) out += ')';
}

std::string Generator::binary(const Node& node, std::string_view op) const {
  std::string out;
  write_binary(out, node, op);
  return out;
}

void Generator::write_binary(std::string& out, const Node& node, std::string_view op) const {
  write_operand(out, node, node.get_raw(Key::this_));
  out += ' ';
  out += op;
  out += ' ';
  write_operand(out, node, node.get_raw(Key::expression), true);
}

std::string Generator::seg(std::string_view text) const {
  std::string out;
  write_seg(out, text);
  return out;
}

void Generator::write_seg(std::string& out, std::string_view text) const {
  out += options_.pretty ? '\n' : ' ';
  out += text;
}

std::string Generator::indent(std::string_view text) const {
  std::string out(text);
  indent_from(out, 0);
  return out;
}

void Generator::indent_from(std::string& out, std::size_t start) const {
  std::size_t pad = static_cast<std::size_t>(std::max(options_.indent, 0));
  // The lines of the text from `start` on each get `pad` spaces in front: find the
  // newlines, then move the lines right, last first, opening the gaps.
  std::size_t base = marks_.size();
  push_code_line_breaks(out, start, dialect_.settings, marks_);
  std::size_t lines = marks_.size() - base + 1;
  std::size_t old_size = out.size();
  out.resize(old_size + pad * lines);
  char* data = out.data();
  std::size_t end = old_size;  // the end of the line being moved
  for (std::size_t i = marks_.size(); i > base; --i) {
    std::size_t line = marks_[i - 1] + 1;
    std::size_t shift = pad * (i - base + 1);
    std::memmove(data + line + shift, data + line, end - line);
    std::memset(data + line + shift - pad, ' ', pad);
    end = line;
  }
  std::memmove(data + start + pad, data + start, end - start);
  std::memset(data + start, ' ', pad);
  marks_.resize(base);
}

std::string Generator::quote_identifier(std::string_view name) const {
  std::string out;
  write_quoted_identifier(out, name);
  return out;
}

void Generator::write_quoted_identifier(std::string& out, std::string_view name) const {
  char open = dialect_.settings.identifier_start, close = dialect_.settings.identifier_end;
  // Backquoted identifiers of a dialect with backslash escapes (BigQuery) escape the quote
  // and the backslash with a backslash; every other dialect doubles the closing quote.
  const bool backslashes = close == '`' && dialect_.settings.backslash_string_escapes;
  out += open;
  if (name.find(close) == std::string_view::npos &&
      (!backslashes || name.find_first_of("\\\n\r") == std::string_view::npos)) {
    out += name;
  } else {
    for (char c : name) {
      if (backslashes && (c == '\n' || c == '\r')) {
        out += c == '\n' ? "\\n" : "\\r";
        continue;
      }
      if (c == close || (backslashes && c == '\\')) out += backslashes ? '\\' : close;
      out += c;
    }
  }
  out += close;
}

std::string Generator::string_literal(std::string_view text) const {
  std::string out;
  write_string_literal(out, text);
  return out;
}

void Generator::write_string_literal(std::string& out, std::string_view text) const {
  bool backslashes = dialect_.settings.backslash_string_escapes;
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      out += backslashes ? "\\'" : "''";
    } else if (c == '\\' && backslashes) {
      out += "\\\\";
    } else if (c == '\n' && backslashes) {
      out += "\\n";
    } else if (c == '\r' && backslashes) {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += '\'';
}

std::string Generator::clause_list(std::string_view keyword, const NodeList& items) const {
  if (options_.pretty) {
    std::string body;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) body += ",\n";
      body += sql(items[i]);
    }
    return seg(keyword) + "\n" + indent(body);
  }
  return seg(keyword) + " " + expressions(items);
}

std::string Generator::type_sql(const Node& node) const {
  std::string out;
  write_type(out, node);
  return out;
}

void Generator::write_type(std::string& out, const Node& node) const {
  if (!node.is(Kind::DataType)) return write(out, node);
  Type type = DataType::type_of(node);
  const auto& s = dialect_.settings;
  const NodeList& inner = node.expressions();
  if (type == Type::USERDEFINED) {
    out += node.text(Key::this_);
    return;
  }
  if (type == Type::ARRAY) {
    std::string_view word = dialect_.type_spelling(Type::ARRAY);
    if (inner.empty()) {
      out += word;
      return;
    }
    if (s.array_type_style == "suffix") {
      write_type(out, *inner[0]);
      out += "[]";
      return;
    }
    bool paren = s.array_type_style == "paren";
    out += word;
    out += paren ? '(' : '<';
    write_type(out, *inner[0]);
    out += paren ? ')' : '>';
    return;
  }
  std::string_view word = dialect_.type_spelling(type);
  if (type == Type::STRUCT || type == Type::MAP) {
    if (inner.empty() && !node.flag(Key::nested)) {
      out += word;
      return;
    }
    bool map_angle = type == Type::MAP && s.struct_open == "<";
    out += word;
    out += s.struct_open;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (i) out += ", ";
      if (inner[i]->is(Kind::DataType))
        write_type(out, *inner[i]);
      else
        write(out, *inner[i]);
    }
    out += map_angle ? std::string_view(">") : std::string_view(s.struct_close);
    return;
  }
  if (type == Type::INTERVAL && node.has(Key::kind) && s.interval_type_qualifiers) {
    out += "INTERVAL ";
    out += node.text(Key::kind);
    return;
  }
  bool is_timestamp = type == Type::TIMESTAMP || type == Type::TIMESTAMPTZ || type == Type::TIME ||
                      type == Type::TIMETZ || type == Type::DATETIME;
  if (!inner.empty() && !(is_timestamp && !s.timestamp_precision)) {
    // TIMESTAMP(3) WITH TIME ZONE: the precision goes after the first word.
    std::size_t with = word.find(" WITH");
    out += word.substr(0, with);
    out += '(';
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (i) out += ", ";
      write(out, *inner[i]);
    }
    out += ')';
    if (with != std::string_view::npos) out += word.substr(with);
    return;
  }
  out += word;
}

std::string generate(const Node& node, std::string_view dialect, bool pretty) {
  GenerateOptions options;
  options.pretty = pretty;
  return Generator(get_dialect(dialect), options).generate(node);
}

std::string Node::sql(std::string_view dialect, bool pretty) const {
  return generate(*this, dialect, pretty);
}

}  // namespace sqltree
