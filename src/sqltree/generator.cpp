// The generator machinery: dispatch to a dialect's renderings, calls, lists, operands with
// the parentheses the operator table asks for, clauses, identifiers, literals and types.
//
// Rendering writes into one output buffer: each node's writer appends its text to `out`.
// Pretty output needs a few texts after the fact (indentation of a nested block, a long
// call or CASE put on several lines); those are edited in place in the buffer.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "sqltree/ascii.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/byte_stops.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/dialects/common.hpp"
#include "sqltree/dialects_internal.hpp"
#include "sqltree/name_table.hpp"
#include "sqltree/operators.hpp"

// Literal pieces are appended as views: their length is known, no strlen runs.
using namespace std::string_view_literals;

namespace sqltree {

namespace {

void append_int(SqlBuffer& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

// The positions of the line feeds in [from, limit) that stand in code, pushed onto
// `marks`. The text from `from` on begins in code; a line feed inside a string literal, a
// quoted identifier or a comment is part of that token's text and is skipped. A token that
// begins before `limit` is read to its true end, with all the text after it in sight (a
// doubled quote or a comment's opening may lie past `limit`). Returns npos when the scan
// ends in code; otherwise the start of the token that runs past `limit` or is never closed,
// whose line feeds are not pushed. The text is read token by token.
std::size_t read_code_line_breaks(const SqlBuffer& out, std::size_t from, std::size_t limit,
                                  const DialectSettings& settings,
                                  std::vector<std::size_t>& marks) {
  constexpr std::size_t npos = std::string::npos;
  const std::size_t n = out.size();
  const char* data = out.data();
  const char id_open = settings.identifier_start, id_close = settings.identifier_end;
  // The characters that start a token or a line: every other character is skipped.
  const bool double_quoted = settings.double_quoted_strings && id_open != '"';
  ByteStops stops(data, limit, {'\n', '\'', id_open, '/', '-', double_quoted ? '"' : '\n'});
#if defined(__x86_64__)
  // The first `close` at or after `j`, or npos: 16 bytes at a time, in place (the tokens
  // are short, a call of memchr would cost more than the search).
  auto find_char = [&](std::size_t j, char close) {
    using Lanes = decltype(_mm_setzero_si128());
    const Lanes wanted = _mm_set1_epi8(close);
    while (j + 16 <= n) {
      const Lanes chunk = _mm_loadu_si128(reinterpret_cast<const Lanes*>(data + j));
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted));
      if (mask != 0)
        return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      j += 16;
    }
    while (j < n && data[j] != close) ++j;
    return j < n ? j : npos;
  };
#else
  auto find_char = [&](std::size_t j, char close) {
    while (j < n && data[j] != close) ++j;
    return j < n ? j : npos;
  };
#endif
  // The end of a quoted token opened at `i` and closed by `close` (npos when it is never
  // closed): a doubled closing character stays inside, and with `backslashes` a backslash
  // escapes the next character.
  auto quoted_end = [&](std::size_t i, char close, bool backslashes) {
    if (!backslashes) {
      // Only the closing character matters: jump from one to the next.
      for (std::size_t j = find_char(i + 1, close); j != npos; j = find_char(j + 2, close)) {
        if (j + 1 < n && data[j + 1] == close) continue;  // doubled: still inside
        return j + 1;
      }
      return npos;
    }
    for (std::size_t j = i + 1; j < n; ++j) {
      if (data[j] == '\\') {
        ++j;
      } else if (data[j] == close) {
        if (j + 1 < n && data[j + 1] == close) {
          ++j;
        } else {
          return j + 1;
        }
      }
    }
    return npos;
  };
  for (std::size_t i = from; i < limit;) {
    i = stops.next(i);
    if (i >= limit) break;
    const char c = data[i];
    std::size_t next = i + 1;
    if (c == '\n') {
      marks.push_back(i);
    } else if (c == '\'' || (c == '"' && double_quoted)) {
      next = quoted_end(i, c, settings.backslash_string_escapes);
    } else if (c == id_open) {
      next = quoted_end(i, id_close, settings.backslash_string_escapes && id_close == '`');
    } else if (c == '/' && i + 1 < n && data[i + 1] == '*') {
      const std::size_t close = out.find("*/", i + 2);
      next = close == npos ? npos : close + 2;
    } else if (c == '-' && i + 1 < n && data[i + 1] == '-') {
      next = out.find('\n', i + 2);
    }
    if (next == npos || next > limit) return i;
    i = next;
  }
  return npos;
}

// What read_code_line_breaks pushes and returns, found faster in most texts.
std::size_t push_code_line_breaks(const SqlBuffer& out, std::size_t from, std::size_t limit,
                                  const DialectSettings& settings,
                                  std::vector<std::size_t>& marks) {
#if defined(__x86_64__)
  // Where the quoted identifiers are the only tokens that can hold a line feed or run on
  // (one quote opens and closes them, a doubled one stands inside, no backslash escapes),
  // a text without a string's quote or a comment's first character is read 16 bytes at a
  // time: a byte stands inside an identifier when an odd number of quotes come up to it,
  // so the line feeds in code are those after an even number of quotes. The last bytes
  // before `limit` are read as the 16 that end there, those already read left out. From a
  // chunk with another token on, the text is read token by token.
  const char quote = settings.identifier_start;
  const bool by_parity = quote == settings.identifier_end && quote != '\'' && quote != '/' &&
                         quote != '-' && quote != '\n' &&
                         !(settings.double_quoted_strings && quote != '"') &&
                         !(settings.backslash_string_escapes && quote == '`') && limit >= 16;
  if (!by_parity) return read_code_line_breaks(out, from, limit, settings, marks);
  const std::size_t n = out.size();
  const char* data = out.data();
  const std::size_t marks_at_start = marks.size();
  using Lanes = decltype(_mm_setzero_si128());
  const Lanes quote_lanes = _mm_set1_epi8(quote), feed_lanes = _mm_set1_epi8('\n');
  const Lanes string_lanes = _mm_set1_epi8('\''), slash_lanes = _mm_set1_epi8('/');
  const Lanes dash_lanes = _mm_set1_epi8('-');
  bool inside = false;  // whether the text before `i` ends inside an identifier
  // Where the identifier open before `i` began: at the last quote before it.
  auto opened = [data, quote](std::size_t i) {
    while (data[--i] != quote) {
    }
    return i;
  };
  std::size_t i = from;
  while (i < limit) {
    std::size_t at = i;
    unsigned keep = 0xFFFFu;  // the bytes of the chunk not read yet
    if (i + 16 > limit) {
      at = limit - 16;
      keep = (0xFFFFu << (i - at)) & 0xFFFFu;
    }
    const Lanes chunk = _mm_loadu_si128(reinterpret_cast<const Lanes*>(data + at));
    const Lanes others = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, string_lanes), _mm_cmpeq_epi8(chunk, slash_lanes)),
        _mm_cmpeq_epi8(chunk, dash_lanes));
    if ((static_cast<unsigned>(_mm_movemask_epi8(others)) & keep) != 0) {
      // Token by token from here, a place in code: the opening quote of an identifier
      // still open.
      return read_code_line_breaks(out, inside ? opened(i) : i, limit, settings, marks);
    }
    const unsigned quotes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote_lanes))) & keep;
    unsigned feeds =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, feed_lanes))) & keep;
    if (feeds != 0) {
      // Bit k: an odd number of quotes up to byte k, this chunk's and those before it.
      unsigned odd = quotes;
      odd ^= odd << 1;
      odd ^= odd << 2;
      odd ^= odd << 4;
      odd ^= odd << 8;
      if (inside) odd = ~odd;
      for (feeds &= ~odd; feeds != 0; feeds &= feeds - 1)
        marks.push_back(at + static_cast<std::size_t>(__builtin_ctz(feeds)));
    }
    inside ^= __builtin_parity(quotes) != 0;
    i = at + 16;
  }
  // An identifier still open is read to its end.
  if (inside) return read_code_line_breaks(out, opened(i), limit, settings, marks);
  // One closed on the last byte, with a quote right after it, is read with that quote as
  // a doubled one: the text is read again token by token.
  if (data[limit - 1] == quote && limit < n && data[limit] == quote) {
    marks.resize(marks_at_start);
    return read_code_line_breaks(out, from, limit, settings, marks);
  }
  return std::string::npos;
#else
  return read_code_line_breaks(out, from, limit, settings, marks);
#endif
}

// Copies the `n` bytes at `from` to `to`, 8 at a time, and says whether none of them is
// `c`.
bool copy_lacking(char* to, const char* from, std::size_t n, char c) {
  auto holds = [c](std::uint64_t word) { return word_has_byte(word, c); };
  bool found = false;
  if (n < 8) {
    if (n >= 4) {  // the first 4 bytes and the last 4, some of them twice
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
      return !holds(static_cast<std::uint64_t>(head) << 32 | tail);
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[i] = from[i];
      found |= from[i] == c;
    }
    return !found;
  }
  std::uint64_t word;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&word, from + i, 8);
    std::memcpy(to + i, &word, 8);
    found |= holds(word);
  }
  if (i < n) {  // the last 8 bytes, some of them again
    std::memcpy(&word, from + n - 8, 8);
    std::memcpy(to + n - 8, &word, 8);
    found |= holds(word);
  }
  return !found;
}

// Moves the record's line feeds and foreign text at or after `start` to where `moved` (a
// byte's old position to its new one, increasing) puts them.
template <class Moved>
void move_record_from(LineFeedRecord& record, std::size_t start, const Moved& moved) {
  for (std::size_t i = record.feeds.size(); i > 0 && record.feeds[i - 1] >= start; --i)
    record.feeds[i - 1] = moved(record.feeds[i - 1]);
  for (std::size_t i = record.foreign.size(); i > 0 && record.foreign[i - 1].second > start; --i) {
    auto& range = record.foreign[i - 1];
    if (range.first >= start) range.first = moved(range.first);
    range.second = moved(range.second - 1) + 1;
  }
}

// The type a data type's stored name stands for, and that type's own name, kept on the
// thread for a short name: the trees of a query write a few type names again and again, and
// both depend on the name alone.
struct NamedType {
  Type type;
  std::string_view name;
};

NamedType named_type(const Node& node, const std::string& name) {
  return detail::kept_for_short_text(name, [&] {
    const Type type = DataType::type_of(node);
    return NamedType{type, type_name(type)};
  });
}

}  // namespace

// ---- Generator ------------------------------------------------------------------------------

// How tightly a node binds, from the operator table.
int precedence(const Node& node) { return detail::binding(node.kind()).precedence; }

bool is_atom(const Node& node) { return precedence(node) >= detail::kAtom; }

namespace {

// A dialect's plain writers with those that do not record their line feeds left out: the
// generator then writes their kinds through write_by_table, which marks their text
// foreign. Made once per thread for each table of writers, found again by comparing the
// whole table (a writer set later gives a table of its own), and kept for the thread's
// length, as a generator that reads one may live as long.
// The digits of a type's parameter as the builders make it: a number literal alone.
const std::string* number_param(const Node& param) {
  if (!param.is(Kind::DataTypeParam)) return nullptr;
  const ArgList& args = param.args();
  if (args.size() != 1 || args[0].key != Key::this_) return nullptr;
  const NodePtr* value = std::get_if<NodePtr>(&args[0].value);
  if (!value || !*value || !(*value)->is(Kind::Literal)) return nullptr;
  const ArgList& literal = (*value)->args();
  if (literal.size() != 2 || literal[0].key != Key::this_ || literal[1].key != Key::is_string)
    return nullptr;
  const bool* is_string = std::get_if<bool>(&literal[1].value);
  if (!is_string || *is_string) return nullptr;
  return std::get_if<std::string>(&literal[0].value);
}

// Whether the dialect writes a type's parameter and a literal as the base dialect does.
bool base_params(const Dialect& dialect) {
  static const WriterFn param = detail::base_dialect().plain_writer(Kind::DataTypeParam);
  static const WriterFn literal = detail::base_dialect().plain_writer(Kind::Literal);
  return param && literal && dialect.plain_writer(Kind::DataTypeParam) == param &&
         dialect.plain_writer(Kind::Literal) == literal;
}

const WriterFn* recording_writers(const std::vector<WriterFn>& writers) {
  struct Filtered {
    std::vector<WriterFn> writers, recording;
  };
  thread_local std::vector<std::unique_ptr<Filtered>> made;
  for (std::size_t i = made.size(); i > 0; --i)
    if (made[i - 1]->writers == writers) return made[i - 1]->recording.data();
  (void)has_dialect("");  // the built-in dialects, and so their writers, are made
  auto filtered = std::make_unique<Filtered>();
  filtered->writers = writers;
  filtered->recording = writers;
  for (WriterFn& w : filtered->recording)
    if (w && !detail::records_line_feeds(w)) w = nullptr;
  made.push_back(std::move(filtered));
  return made.back()->recording.data();
}

}  // namespace

Generator::Generator(const Dialect& dialect, GenerateOptions options)
    : dialect_(dialect),
      options_(options),
      plain_writers_(options.pretty ? recording_writers(dialect.plain_writers_)
                                    : dialect.plain_writers_.data()),
      writers_(dialect.buffer_writers_.data()),
      renderings_(dialect.renderings_.data()) {}

std::string Generator::generate(const Node& node) const {
  if (const auto& check = dialect_.tree_check()) check(node);
  SqlBuffer out(1024);
  // Capacity for a little more text than the last tree this thread wrote: the text is then
  // written without moving it to a larger block as it grows. The capacity alone depends on
  // it, never the text.
  thread_local std::size_t last_size = 0;
  if (last_size > 1024) out.reserve(last_size + last_size / 8);
  const NodePtr rewritten = dialect_.tree_rewrite() ? dialect_.tree_rewrite()(node) : nullptr;
  // The indented blocks of this buffer are remembered while it is written (see indent_from).
  struct Root {
    const Generator& g;
    const SqlBuffer* saved;
    std::size_t blocks, breaks;
    ~Root() {
      g.root_ = saved;
      g.blocks_.resize(blocks);
      g.breaks_.resize(breaks);
    }
  } root{*this, root_, blocks_.size(), breaks_.size()};
  root_ = &out;
  // The line feeds of code are recorded as they are written when the text is indented,
  // where identifiers are quoted with a character that the writers write only as a quote.
  LineFeedRecord record;
  const DialectSettings& s = dialect_.settings;
  if (options_.pretty && (s.identifier_start == '"' || s.identifier_start == '`')) {
    record.feeds.reserve(256);
    record.open.reserve(32);
    // The bytes that start a token or a line for the reading of push_code_line_breaks.
    for (const char c : {'\n', '\'', '/', '-', s.identifier_start}) record.add_special(c);
    if (s.double_quoted_strings) record.add_special('"');
    out.set_record(&record);
  }
  // Room for the positions of a typical query's line feeds and blocks, rather than growing
  // there a step at a time.
  if (marks_.capacity() == 0) {
    marks_.reserve(128);
    blocks_.reserve(16);
    breaks_.reserve(512);
  }
  write(out, rewritten ? *rewritten : node);
  last_size = out.size();
  return out.take();
}

std::string Generator::sql(const NodePtr& node) const { return node ? sql(*node) : std::string(); }

std::string Generator::sql(const Node& node) const {
  SqlBuffer out;
  write(out, node);
  return out.take();
}

void Generator::write_by_table(SqlBuffer& out, const Node& node) const {
  const std::size_t kind = static_cast<std::size_t>(node.kind());
  // A writer reached here records no line feeds: its text is foreign.
  const std::size_t start = out.size();
  if (const BufferWriter& w = writers_[kind]) {
    w(*this, node, out);
    if (LineFeedRecord* record = out.record()) record->add_foreign(start, out.size());
    return;
  }
  if (const Rendering& r = renderings_[kind]) {
    out += r(*this, node);
    if (LineFeedRecord* record = out.record()) record->add_foreign(start, out.size());
    return;
  }
  write_base(out, node);
}

std::string Generator::render_kind(const Node& node) const { return sql(node); }

std::string Generator::base_sql(const Node& node) const {
  SqlBuffer out;
  write_base(out, node);
  return out.take();
}

void Generator::write_base(SqlBuffer& out, const Node& node) const {
  const Dialect& base = detail::base_dialect();
  const std::size_t start = out.size();
  if (const BufferWriter& w = base.buffer_writers_[static_cast<std::size_t>(node.kind())]) {
    w(*this, node, out);
    LineFeedRecord* record = out.record();
    if (record && !detail::records_line_feeds(base.plain_writer(node.kind())))
      record->add_foreign(start, out.size());
    return;
  }
  if (const Rendering& r = base.rendering(node.kind())) {
    out += r(*this, node);
    if (LineFeedRecord* record = out.record()) record->add_foreign(start, out.size());
    return;
  }
  const KindInfo& info = node.info();
  if (!(info.flags & FN)) unsupported(node, "no rendering is defined");
  write_func_name(out, info.sql_name);
  Call call(*this, out, "", false);
  node.for_each_child([&](const NodePtr& child) { call.arg(*child); });
  call.finish();
}

void Generator::write(std::string& out, const Node& node) const {
  SqlBuffer text;
  write(text, node);
  out += text.view();
}

void Generator::write(std::string& out, const Node& node, Key key) const {
  SqlBuffer text;
  write(text, node, key);
  out += text.view();
}

void Generator::write_base(std::string& out, const Node& node) const {
  SqlBuffer text;
  write_base(text, node);
  out += text.view();
}

std::string Generator::sql(const Node& node, std::string_view key) const {
  auto k = Key::find(key);
  return k ? sql(node, *k) : std::string();
}

std::string Generator::sql(const Node& node, Key key) const {
  SqlBuffer out;
  write(out, node, key);
  return out.take();
}

void Generator::write_value(SqlBuffer& out, const ArgValue& value) const {
  const ArgValue* v = &value;
  if (auto* n = std::get_if<NodePtr>(v)) return write(out, *n);
  if (auto* l = std::get_if<NodeList>(v)) return write_list(out, *l);
  if (auto* s = std::get_if<std::string>(v)) {
    out.append_foreign_string(*s);
  } else if (auto* b = std::get_if<bool>(v)) {
    out += *b ? "TRUE" : "FALSE";
  } else if (auto* i = std::get_if<std::int64_t>(v)) {
    const std::size_t start = out.size();
    append_int(out, *i);
    out.foreign_from(start);  // a sign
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

void Generator::write_func_name(SqlBuffer& out, std::string_view name) const {
  if (!dialect_.settings.normalize_functions_upper) {
    out.append_foreign(name);
    return;
  }
  const std::size_t start = out.size(), n = name.size();
  out += name;
  // Upper-cased 8 bytes at a time in place: a short name as the 8 bytes from its start,
  // when the buffer holds them (those past it are room, not text), a longer one as its
  // words and its last 8 bytes, some of them twice.
  char* at = out.end() - n;
  auto upper = [](char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word = word_upper_ascii(word);
    std::memcpy(p, &word, 8);
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) upper(at + i);
    upper(at + n - 8);
  } else if (n + out.room() >= 8) {
    upper(at);
  } else {
    for (std::size_t i = 0; i < n; ++i) at[i] = detail::to_upper_ascii(at[i]);
  }
  out.foreign_from(start);
}

// ---- Calls ----

// A call whose arguments are wider than the line is written one argument per line, and that
// is known only once they are written. Most calls fit: a call is written on one line first,
// and moved onto its lines when it turns out too wide. That moves the text of every call it
// holds again, for each call around it: a chain of calls nested n deep would be written in
// time that grew with n times its length. So where the line feeds are recorded, a call
// opened inside LineFeedRecord::kFlatOpen calls and CASEs written on one line first is
// written in the wrapped layout from the start instead, its arguments in a block indented as
// it is written (as a subquery's are), and put back on its line when it fits there: its text
// is short then, so that costs little. No text is moved by more than kFlatOpen calls around
// it.
Generator::Call::Call(const Generator& g, SqlBuffer& out, std::string_view name, bool normalize)
    : g_(g), out_(out) {
  if (normalize)
    g.write_func_name(out, name);
  else
    out.append_foreign(name);
  out += '(';
  start_ = out.size();
  marks_base_ = g.marks_.size();
  if (LineFeedRecord* record = out.record()) {
    flat_ = record->open_flat();
    if (!flat_) open_wrapped();
  }
}

void Generator::Call::open_wrapped() {
  const std::size_t pad = static_cast<std::size_t>(std::max(g_.options_.indent, 0));
  if (!g_.options_.pretty || pad == 0) return;
  first_feed_ = out_.record()->feeds.size();
  out_.code_feed();
  block_ = out_.open_block(pad);
}

void Generator::Call::next() {
  if (count_++ == 0) return;
  g_.marks_.push_back(out_.size());
  if (block_ != std::string::npos) {
    out_ += ',';
    out_.code_feed();
    return;
  }
  out_ += ", "sv;
}

void Generator::Call::finish() {
  std::size_t separators = g_.marks_.size() - marks_base_;
  LineFeedRecord* record = out_.record();
  if (block_ != std::string::npos) {
    // The width of the arguments on one line: the text less the line feeds and indentation
    // of the wrapped layout (the pad of the block after each line feed of the arguments, and
    // the line feed and indentation before each argument in place of its separator), and
    // less the indentation written ahead for the blocks open around the call.
    const std::size_t pad = static_cast<std::size_t>(std::max(g_.options_.indent, 0));
    const std::size_t outer = record->indent - pad;
    const std::size_t inner_feeds = record->feeds.size() - first_feed_ - 1 - separators;
    const std::size_t total = out_.size() - start_ - (1 + outer + pad) -
                              separators * (2 + outer + pad) - inner_feeds * (pad + outer);
    if (total > g_.options_.max_text_width) {
      if (!record->close_clean_block(block_)) g_.indent_from(out_, block_);
      out_.code_feed();
    } else {
      unwrap(separators);
    }
    g_.marks_.erase(g_.marks_.begin() + static_cast<std::ptrdiff_t>(marks_base_), g_.marks_.end());
    out_ += ')';
    return;
  }
  if (flat_) record->close_flat();
  // The width leaves out the indentation written ahead for the blocks open.
  std::size_t total =
      out_.size() - start_ - 2 * separators - (record ? record->ahead_in(start_, out_.size()) : 0);
  if (g_.options_.pretty && total > g_.options_.max_text_width) {
    // One argument per line, indented: NAME(\n  a,\n  b\n). The arguments move right by
    // the line feed before them (and the indentation written ahead after it), and the space
    // of each separator becomes a line feed; in one pass where they hold no foreign text.
    const std::size_t* marks = g_.marks_.data() + marks_base_;
    g_.rewritten_from(out_, start_);
    if (record && record->clean_from(start_)) {
      const std::size_t pad = static_cast<std::size_t>(std::max(g_.options_.indent, 0));
      out_.wrap_lines(
          start_, true, separators, [marks](std::size_t i) { return marks[i] + 1; }, pad);
    } else {
      const std::size_t moved = 1 + (record ? record->indent : 0);
      out_.insert_code_feed(start_);
      out_.set_code_feeds(separators,
                          [marks, moved](std::size_t i) { return marks[i] + 1 + moved; });
      g_.indent_from(out_, start_ + 1);
    }
    out_.code_feed();
  }
  // The separators of nested calls are gone already: only this call's are dropped.
  g_.marks_.erase(g_.marks_.begin() + static_cast<std::ptrdiff_t>(marks_base_), g_.marks_.end());
  out_ += ')';
}

void Generator::Call::unwrap(std::size_t separators) {
  std::vector<std::size_t> layout{start_};
  for (std::size_t i = 0; i < separators; ++i) layout.push_back(g_.marks_[marks_base_ + i] + 1);
  g_.unwrap_block(out_, start_, first_feed_, layout, true);
}

void Generator::unwrap_block(SqlBuffer& out, std::size_t from, std::size_t first_feed,
                             const std::vector<std::size_t>& layout, bool first_goes) const {
  LineFeedRecord& record = *out.record();
  const std::size_t pad = record.open.back().second;
  record.open.pop_back();
  record.indent -= pad;
  const std::size_t outer = record.indent;
  rewritten_from(out, from);
  // The edits, in the order of the text: each line feed of the layout goes with its
  // indentation, replaced by a space (the first by nothing, when `first_goes`), and each
  // other line feed loses the pad of the block.
  struct Edit {
    std::size_t at, removed;
    bool space;
  };
  std::vector<Edit> edits;
  std::size_t next = 0;
  const std::size_t feeds = record.feeds.size();
  std::size_t kept = first_feed;
  for (std::size_t i = first_feed; i < feeds; ++i) {
    const std::size_t feed = record.feeds[i];
    if (next < layout.size() && feed == layout[next]) {
      edits.push_back({feed, 1 + outer + pad, !(first_goes && next == 0)});
      ++next;
    } else {
      edits.push_back({feed + 1, pad, false});
      record.feeds[kept++] = feed;
    }
  }
  while (record.feeds.size() > kept) record.feeds.pop_back();
  // Where a byte at `p` now stands: it moves left by what the edits before it take away.
  std::vector<std::size_t> shift(edits.size() + 1, 0);
  for (std::size_t k = 0; k < edits.size(); ++k)
    shift[k + 1] = shift[k] + edits[k].removed - (edits[k].space ? 1 : 0);
  auto moved = [&](std::size_t p) {
    const std::size_t k = static_cast<std::size_t>(
        std::upper_bound(edits.begin(), edits.end(), p,
                         [](std::size_t v, const Edit& e) { return v < e.at; }) -
        edits.begin());
    // A byte inside the text an edit takes stands where that edit's text begins.
    if (k > 0 && p < edits[k - 1].at + edits[k - 1].removed) return edits[k - 1].at - shift[k - 1];
    return p - shift[k];
  };
  std::string text;
  text.reserve(out.size() - from);
  const char* data = out.data();
  std::size_t at = from;
  for (const Edit& e : edits) {
    text.append(data + at, e.at - at);
    if (e.space) text += ' ';
    at = e.at + e.removed;
  }
  text.append(data + at, out.size() - at);
  move_record_from(record, from, moved);
  out.replace_from(from, text);
}

std::string Generator::func_texts(std::string_view name,
                                  const std::vector<std::string>& args) const {
  SqlBuffer out;
  Call call(*this, out, name, false);
  for (const auto& a : args) {
    call.next();
    out += a;
  }
  call.finish();
  return out.take();
}

std::string Generator::func(std::string_view name, const NodeList& args) const {
  SqlBuffer out;
  write_func(out, name, args);
  return out.take();
}

void Generator::write_func(SqlBuffer& out, std::string_view name, const NodeList& args) const {
  Call call(*this, out, name);
  for (auto& a : args)
    if (a) call.arg(*a);
  call.finish();
}

std::string Generator::expressions(const NodeList& list, std::string_view sep) const {
  SqlBuffer out;
  write_list(out, list, sep);
  return out.take();
}

void Generator::write_list(SqlBuffer& out, const NodeList& list, std::string_view sep) const {
  // A separator's line feeds stand in code. A separator is a few bytes: they are read in place.
  const bool feeds = out.record() && std::find(sep.begin(), sep.end(), '\n') != sep.end();
  bool first = true;
  for (auto& n : list) {
    if (!n) continue;
    if (!first) {
      if (feeds) {
        for (const char c : sep) {
          if (c == '\n')
            out.code_feed();
          else
            out += c;
        }
      } else {
        out += sep;
      }
    }
    first = false;
    write(out, *n);
  }
}

std::string Generator::operand(const Node& parent, const NodePtr& child, bool right) const {
  SqlBuffer out;
  write_operand(out, parent, child.get(), right);
  return out.take();
}

void Generator::write_operand(SqlBuffer& out, const Node& parent, const Node* child,
                              bool right) const {
  if (!child) return;
  using namespace detail;
  const int c = binding(child->kind()).precedence;
  // A child that binds as an atom is never wrapped: nothing binds tighter, and the kinds of
  // that strength are neither associative nor bitwise.
  if (c >= kAtom) return write(out, *child);
  const KindBinding& pb = binding(parent.kind());
  const int p = pb.precedence;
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
  SqlBuffer out;
  write_binary(out, node, op);
  return out.take();
}

void Generator::write_binary(SqlBuffer& out, const Node& node, std::string_view op) const {
  write_operand(out, node, node.get_raw(Key::this_));
  out += ' ';
  out += op;
  out += ' ';
  write_operand(out, node, node.get_raw(Key::expression), true);
}

std::string Generator::seg(std::string_view text) const {
  SqlBuffer out;
  write_seg(out, text);
  return out.take();
}

void Generator::write_seg(SqlBuffer& out, std::string_view text) const {
  if (options_.pretty)
    out.code_feed();
  else
    out += ' ';
  out += text;
}

std::string Generator::indent(std::string_view text) const {
  SqlBuffer out;
  out += text;
  indent_from(out, 0);
  return out.take();
}

// Indentation edits the text after the fact: a block is written, then its lines are moved
// right. Blocks nest (a subquery's select list inside the subquery inside a FROM ...), so
// each level would read its whole text again to find the line feeds that stand in code.
// In the output buffer of `generate`, each indented block is remembered instead, with the
// line feeds found in it (their positions after its indentation): a block that encloses it
// reads only the text around the blocks it holds and takes over their line feeds. Writers
// that move or remove text already written call `rewritten_from`, which forgets the blocks
// from there on.
//
// A block opened by SqlBuffer::open_block, closed here, is indented already: each recorded
// line feed in it is followed by its pad. Where the block holds nothing foreign, those are
// all its line feeds of code, and nothing is left to do. Otherwise its line feeds of code are
// found as below, and the text is made what moving the lines would have made it: the pad is
// written after each line feed found that is not recorded, and taken from each recorded one
// that is not found (one that a token of foreign text holds).
void Generator::indent_from(SqlBuffer& out, std::size_t start) const {
  constexpr std::size_t npos = std::string::npos;
  std::size_t pad = static_cast<std::size_t>(std::max(options_.indent, 0));
  const std::size_t end = out.size();
  const DialectSettings& settings = dialect_.settings;
  LineFeedRecord* record = out.record();
  // Clean, it holds no remembered block either (each of those holds foreign text), and none
  // ends in it: nothing moves.
  if (record && record->close_clean_block(start)) return;
  const bool ahead = record && !record->open.empty() && record->open.back().first == start;
  if (ahead) {
    pad = record->open.back().second;
    record->open.pop_back();
    record->indent -= pad;
  }
  // Move the lines right, last first, opening the gaps: the line feed k (from 0) of the
  // `breaks` at `at` moves by `pad` for each line up to and including its own.
  auto move_lines = [&](const std::size_t* at, std::size_t breaks) {
    // Every byte of the new room is written below: by a line moved into it or a space.
    moved_text_bytes += end - start;
    out.extend(pad * (breaks + 1));
    char* data = out.data();
    // The indentation is a few spaces: written in place, without a call of memset per line.
    auto spaces = [pad](char* to) {
      if (pad == 2) {
        to[0] = ' ';
        to[1] = ' ';
      } else {
        std::memset(to, ' ', pad);
      }
    };
    std::size_t line_end = end;  // the end of the line being moved
    for (std::size_t i = breaks; i > 0; --i) {
      std::size_t line = at[i - 1] + 1;
      std::size_t shift = pad * (i + 1);
      std::memmove(data + line + shift, data + line, line_end - line);
      spaces(data + line + shift - pad);
      line_end = line;
    }
    std::memmove(data + start + pad, data + start, line_end - start);
    spaces(data + start);
  };
  if (!ahead && record && record->clean_from(start)) {
    // Every line feed of code in the block is recorded, the last ones recorded: they are
    // moved with their lines. No block is remembered: the line feeds are.
    rewritten_from(out, start);
    Positions& feeds = record->feeds;
    std::size_t first = feeds.size();
    while (first > 0 && feeds[first - 1] >= start) --first;
    const std::size_t breaks = feeds.size() - first;
    std::size_t* moved = feeds.data() + first;
    move_lines(moved, breaks);
    for (std::size_t k = 0; k < breaks; ++k) moved[k] += pad * (k + 1);
    return;
  }
  // The line feeds of code in [from, limit), pushed onto marks_: those recorded where the
  // text holds nothing foreign, else those found by reading it.
  auto line_breaks = [&](std::size_t from, std::size_t limit) {
    if (record) {
      bool clean = true;
      for (std::size_t i = record->foreign.size(); i > 0 && record->foreign[i - 1].second > from;
           --i)
        if (record->foreign[i - 1].first < limit) clean = false;
      if (clean) {
        const auto& feeds = record->feeds;
        for (auto it = std::lower_bound(feeds.begin(), feeds.end(), from);
             it != feeds.end() && *it < limit; ++it)
          marks_.push_back(*it);
        return npos;
      }
    }
    return push_code_line_breaks(out, from, limit, settings, marks_);
  };
  const std::size_t base = marks_.size();
  const bool tracked = &out == root_;
  // The blocks written since `start`: the last ones remembered, in the order written.
  std::size_t first = blocks_.size();
  if (tracked)
    while (first > 0 && blocks_[first - 1].from >= start) --first;
  // Where the rest of the text is to be read to its end for line feeds (npos: nowhere),
  // and where that reading stopped inside a token that runs on past the end.
  std::size_t read_from = start;
  std::size_t open_at = npos;
  if (first < blocks_.size()) {
    std::size_t at = start;
    read_from = npos;
    for (std::size_t b = first; b < blocks_.size(); ++b) {
      const IndentedBlock& block = blocks_[b];
      if (block.from < at || block.to > end) {  // not a block of this text as it stands
        read_from = at;
        break;
      }
      const std::size_t stop = line_breaks(at, block.from);
      if (stop != npos) {  // a token of the text before the block runs into it
        read_from = stop;
        break;
      }
      // The block was read when nothing followed it: a character written right after it
      // can join its last one in a comment's opening ("--", "/*"). Read it again then.
      const char last = block.to > block.from ? out[block.to - 1] : '\0';
      const char after = block.to < end ? out[block.to] : '\0';
      if ((last == '-' && after == '-') || (last == '/' && after == '*')) {
        read_from = block.from;
        break;
      }
      const std::size_t upto = b + 1 < blocks_.size() ? blocks_[b + 1].first_break : breaks_.size();
      marks_.insert(marks_.end(), breaks_.begin() + static_cast<std::ptrdiff_t>(block.first_break),
                    breaks_.begin() + static_cast<std::ptrdiff_t>(upto));
      if (block.open_at != npos) {  // its last token runs on: read from there
        read_from = block.open_at;
        break;
      }
      at = block.to;
    }
    if (read_from == npos) open_at = line_breaks(at, end);
  }
  if (read_from != npos) open_at = line_breaks(read_from, end);
  const std::size_t breaks = marks_.size() - base;
  if (ahead) {
    // The line feeds whose pad changes, in order: true where the pad is written after one
    // found, false where it is taken from one recorded.
    std::vector<std::pair<std::size_t, bool>> edits;
    {
      const Positions& feeds = record->feeds;
      std::size_t j = feeds.size();
      while (j > 0 && feeds[j - 1] >= start) --j;
      std::size_t i = base;
      const std::size_t found_end = base + breaks;
      while (i < found_end || j < feeds.size()) {
        if (j == feeds.size() || (i < found_end && marks_[i] < feeds[j])) {
          edits.emplace_back(marks_[i++], true);
        } else if (i == found_end || feeds[j] < marks_[i]) {
          edits.emplace_back(feeds[j++], false);
        } else {
          ++i;
          ++j;
        }
      }
    }
    // The text of the block as it is to be, and the shift of each edit's line feed: the sum of
    // the edits before it.
    std::string text;
    std::vector<std::ptrdiff_t> shift(edits.size() + 1, 0);
    const char* data = out.data();
    std::size_t from = start;
    for (std::size_t k = 0; k < edits.size(); ++k) {
      const auto [at, add] = edits[k];
      text.append(data + from, at + 1 - from);
      from = at + 1;
      if (add)
        text.append(pad, ' ');
      else
        from += pad;
      shift[k + 1] =
          shift[k] + (add ? static_cast<std::ptrdiff_t>(pad) : -static_cast<std::ptrdiff_t>(pad));
    }
    text.append(data + from, end - from);
    out.replace_from(start, text);
    // Where a byte at `p` (at or after `start`) now stands; one of the spaces taken stands
    // where they were.
    auto moved = [&](std::size_t p) {
      const std::size_t k =
          static_cast<std::size_t>(std::lower_bound(edits.begin(), edits.end(), p,
                                                    [](const std::pair<std::size_t, bool>& e,
                                                       std::size_t v) { return e.first < v; }) -
                                   edits.begin());
      if (k > 0 && !edits[k - 1].second && p - edits[k - 1].first <= pad)
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(edits[k - 1].first + 1) +
                                        shift[k - 1]);
      return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + shift[k]);
    };
    move_record_from(*record, start, moved);
    if (tracked) {
      // This block replaces the ones it holds; its line feeds at their new places.
      const std::size_t kept = first < blocks_.size() ? blocks_[first].first_break : breaks_.size();
      blocks_.resize(first);
      breaks_.resize(kept + breaks);
      for (std::size_t k = 0; k < breaks; ++k) breaks_[kept + k] = moved(marks_[base + k]);
      blocks_.push_back({start, out.size(), kept, open_at == npos ? npos : moved(open_at)});
    }
    marks_.resize(base);
    return;
  }
  if (record) {
    // The recorded line feeds and foreign text of the block move with their lines: a byte
    // moves by `pad` for each line up to and including its own.
    const std::size_t* marks = marks_.data() + base;
    auto moved = [&](std::size_t p) {
      return p + pad * (1 + static_cast<std::size_t>(std::lower_bound(marks, marks + breaks, p) -
                                                     marks));
    };
    move_record_from(*record, start, moved);
  }
  move_lines(marks_.data() + base, breaks);
  if (tracked) {
    // This block replaces the ones it holds; its line feeds at their new places.
    const std::size_t kept = first < blocks_.size() ? blocks_[first].first_break : breaks_.size();
    blocks_.resize(first);
    breaks_.resize(kept + breaks);
    std::size_t* moved = breaks_.data() + kept;
    for (std::size_t k = 0; k < breaks; ++k) moved[k] = marks_[base + k] + pad * (k + 1);
    blocks_.push_back(
        {start, out.size(), kept, open_at == npos ? npos : open_at + pad * (breaks + 1)});
  }
  marks_.resize(base);
}

void Generator::rewritten_from(const SqlBuffer& out, std::size_t pos) const {
  if (&out != root_) return;
  std::size_t keep = blocks_.size();
  while (keep > 0 && blocks_[keep - 1].to > pos) --keep;
  if (keep == blocks_.size()) return;
  breaks_.resize(blocks_[keep].first_break);
  blocks_.resize(keep);
}

std::string Generator::quote_identifier(std::string_view name) const {
  SqlBuffer out;
  write_quoted_identifier(out, name);
  return out.take();
}

void Generator::write_quoted_identifier(SqlBuffer& out, std::string_view name) const {
  char open = dialect_.settings.identifier_start, close = dialect_.settings.identifier_end;
  // Backquoted identifiers of a dialect with backslash escapes (BigQuery) escape the quote
  // and the backslash with a backslash; every other dialect doubles the closing quote.
  const bool backslashes = close == '`' && dialect_.settings.backslash_string_escapes;
  if (!backslashes) {
    // The name is copied between the quotes as it is checked for the closing quote; one
    // that holds it is written again below.
    const std::size_t start = out.size(), n = name.size();
    char* at = out.extend(n + 2);
    at[0] = open;
    if (copy_lacking(at + 1, name.data(), n, close)) {
      at[n + 1] = close;
      return;
    }
    out.resize(start);
  }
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
  SqlBuffer out;
  write_string_literal(out, text);
  return out.take();
}

void Generator::write_string_literal(SqlBuffer& out, std::string_view text) const {
  bool backslashes = dialect_.settings.backslash_string_escapes;
  if (!backslashes) {
    // The text is copied between the quotes as it is checked for a quote; one that holds it
    // is written again below.
    const std::size_t start = out.size(), n = text.size();
    char* at = out.extend(n + 2);
    at[0] = '\'';
    if (copy_lacking(at + 1, text.data(), n, '\'')) {
      at[n + 1] = '\'';
      return;
    }
    out.resize(start);
  }
  out += '\'';
  // A text without a character to escape is copied whole. With backslash escapes, a control
  // character other than the tab is written as its escape, which every such dialect reads.
  const auto control = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
  };
  const bool plain = text.find('\'') == std::string_view::npos &&
                     (!backslashes || (text.find_first_of("\\\n\r") == std::string_view::npos &&
                                       std::none_of(text.begin(), text.end(), control)));
  if (plain) {
    out.append(text.data(), text.size());
    out += '\'';
    return;
  }
  for (char c : text) {
    if (c == '\'') {
      out += backslashes ? "\\'" : "''";
    } else if (c == '\\' && backslashes) {
      out += "\\\\"sv;
    } else if (c == '\n' && backslashes) {
      out += "\\n"sv;
    } else if (c == '\r' && backslashes) {
      out += "\\r"sv;
    } else if (backslashes && control(c)) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x"sv;
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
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
  SqlBuffer out;
  write_type(out, node);
  return out.take();
}

void Generator::write_type(SqlBuffer& out, const Node& node) const {
  if (!node.is(Kind::DataType)) return write(out, node);
  // Nearly every type is its stored name alone: no members, parameters or qualifiers, and
  // at most a cleared `nested` flag (as DataType::make leaves it). Each such type is written
  // as its spelling (a user-defined one as its name), as below.
  const ArgList& args = node.args();
  const std::size_t count = args.size();
  bool bare = count == 1 && args[0].key == Key::this_;
  if (count == 2 && args[0].key == Key::this_ && args[1].key == Key::nested) {
    const bool* nested = std::get_if<bool>(&args[1].value);
    bare = nested && !*nested;
  }
  if (bare) {
    if (const std::string* name = std::get_if<std::string>(&args[0].value)) {
      // The dialect's spelling, as type_spelling gives it, read in place where the dialect
      // does not refuse the type.
      const NamedType named = named_type(node, *name);
      const std::size_t t = static_cast<std::size_t>(named.type);
      if (named.type == Type::USERDEFINED) {
        out.append_foreign_string(*name);
      } else if (!dialect_.refused_types_[t]) {
        // A type's own name is the name of its enumerator (or NULL): letters, digits and
        // underscores, none of which opens a token or a line.
        if (const std::optional<std::string>& text = dialect_.type_names_[t])
          out.append_foreign_string(*text);
        else
          out += named.name;
      } else {
        out.append_foreign(dialect_.type_spelling(named.type));
      }
      return;
    }
  }
  Type type = DataType::type_of(node);
  const auto& s = dialect_.settings;
  const NodeList& inner = node.expressions();
  if (type == Type::USERDEFINED) {
    out.append_foreign(node.text(Key::this_));
    return;
  }
  if (type == Type::ARRAY) {
    std::string_view word = dialect_.type_spelling(Type::ARRAY);
    if (inner.empty()) {
      out.append_foreign(word);
      return;
    }
    if (s.array_type_style == "suffix") {
      write_type(out, *inner[0]);
      out += "[]"sv;
      return;
    }
    bool paren = s.array_type_style == "paren";
    out.append_foreign(word);
    out += paren ? '(' : '<';
    write_type(out, *inner[0]);
    out += paren ? ')' : '>';
    return;
  }
  std::string_view word = dialect_.type_spelling(type);
  if (type == Type::STRUCT || type == Type::MAP) {
    if (inner.empty() && !node.flag(Key::nested)) {
      out.append_foreign(word);
      return;
    }
    bool map_angle = type == Type::MAP && s.struct_open == "<";
    out.append_foreign(word);
    out.append_foreign(s.struct_open);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (i) out += ", "sv;
      if (inner[i]->is(Kind::DataType))
        write_type(out, *inner[i]);
      else
        write(out, *inner[i]);
    }
    out.append_foreign(map_angle ? std::string_view(">") : std::string_view(s.struct_close));
    return;
  }
  if (type == Type::INTERVAL && node.has(Key::kind) && s.interval_type_qualifiers) {
    out += "INTERVAL "sv;
    out.append_foreign(node.text(Key::kind));
    return;
  }
  bool is_timestamp = type == Type::TIMESTAMP || type == Type::TIMESTAMPTZ || type == Type::TIME ||
                      type == Type::TIMETZ || type == Type::DATETIME;
  if (!inner.empty() && !(is_timestamp && !s.timestamp_precision)) {
    // TIMESTAMP(3) WITH TIME ZONE: the precision goes after the first word, in place of a
    // precision the dialect's name of the type gives by default.
    std::size_t with = word.find(" WITH");
    std::string_view head = word.substr(0, with);
    if (std::size_t open = head.find('('); open != std::string_view::npos)
      head = head.substr(0, open);
    out.append_foreign(head);
    out += '(';
    // A number parameter (DECIMAL(10, 2)) is its literal's text, as the writers of both
    // would write it.
    const bool base = base_params(dialect_);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (i) out += ", "sv;
      if (const std::string* digits = base ? number_param(*inner[i]) : nullptr)
        out.append_foreign_string(*digits);
      else
        write(out, *inner[i]);
    }
    out += ')';
    if (with != std::string_view::npos) out.append_foreign(word.substr(with));
    return;
  }
  out.append_foreign(word);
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
