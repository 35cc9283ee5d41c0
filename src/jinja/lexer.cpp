/*
 * Splits template source into a flat list of tokens and offers the whitespace and naming helpers
 * that go with them. tokenize() runs a Lexer, which first unifies line breaks and then alternates
 * between plain text and whatever construct opens next: a comment, a raw section or a tag. The
 * scanning methods share one position and one line counter, so code that moves the position past
 * text must also count the line breaks in it. A syntax error is thrown internally but leaves run()
 * as a last Error token, after the tokens already read.
 */
#include "jinja/lexer.hpp"

#include <cerrno>
#include <cstdlib>

#include "jinja/error.hpp"
#include "pycompat/utf8.hpp"

namespace jinja::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Any byte from 0x80 up counts as a name character, so a multi-byte UTF-8 letter stays whole
// without being decoded. No Unicode category is checked.
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_name_char(unsigned char c) { return is_name_start(c) || is_digit(static_cast<char>(c)); }

// Looking for "\n" alone is enough, because the source has been normalized before it is counted.
int count_newlines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Line breaks of every kind become "\n"; one final line break is dropped.
std::string normalize_source(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '\r') {
      // Skipping the "\n" makes a "\r\n" pair one line break; a lone "\r" is also one. "a\r\n\r\n"
      // thus becomes "a\n\n" here and "a\n" after the final break is dropped.
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Python's repr of a one-character text, for error messages.
std::string repr_char(std::string_view ch) {
  if (ch == "'") return "\"'\"";
  if (ch == "\\") return "'\\\\'";
  if (ch.size() == 1) {
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (c == '\n') return "'\\n'";
    if (c == '\r') return "'\\r'";
    if (c == '\t') return "'\\t'";
    // Other control characters get two hex digits: byte 0x1b is shown as '\x1b'. Multi-byte
    // characters skip this block and are quoted as they are.
    if (c < 0x20 || c == 0x7f) {
      static const char* hex = "0123456789abcdef";
      return std::string("'\\x") + hex[c >> 4] + hex[c & 15] + "'";
    }
  }
  return "'" + std::string(ch) + "'";
}

// Holds the state of one pass over one source. run() moves the token list out, so an object serves
// for a single run.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(normalize_source(source)) {}

  std::vector<Token> run() {
    try {
      while (pos_ < src_.size()) lex_root();
    } catch (const TemplateSyntaxError& e) {
      // An Error token takes the place of Eof, so the list ends in exactly one of the two and a
      // consumer can stop at either.
      Token error;
      error.type = Tok::Error;
      error.line = e.line();
      error.text = e.message();
      tokens_.push_back(std::move(error));
      return std::move(tokens_);
    }
    Token eof;
    eof.type = Tok::Eof;
    eof.line = tokens_.empty() ? 1 : tokens_.back().line;  // as the reference engine reports it
    tokens_.push_back(std::move(eof));
    return std::move(tokens_);
  }

 private:
  // The normalized copy. Scanning code takes string views into it, so it must not change during
  // the run.
  std::string src_;
  // A byte offset into src_, not a character count; code_point_offset() converts it for messages.
  std::size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
  // The closing brackets still awaited, innermost last. A tag can end only when this is empty, so
  // each tag starts with it empty.
  std::vector<char> balance_;

  [[noreturn]] void fail(const std::string& message, int line) {
    throw TemplateSyntaxError(message, line);
  }

  void push(Tok type, int line, std::string text = {}) {
    Token t;
    t.type = type;
    t.line = line;
    t.text = std::move(text);
    tokens_.push_back(std::move(t));
  }

  bool starts(std::size_t at, std::string_view what) const {
    // The first test must come first: it keeps the subtraction from wrapping around and compare()
    // from throwing when `at` lies past the end.
    return at <= src_.size() && src_.size() - at >= what.size() &&
           src_.compare(at, what.size(), what) == 0;
  }

  // Length of Python whitespace (\s*) starting at `at`.
  std::size_t space_run(std::size_t at) const {
    std::size_t p = at;
    while (p < src_.size()) {
      std::size_t len = 0;
      // Decodes whole code points because Python whitespace includes multi-byte characters such as
      // U+3000.
      char32_t cp = pycompat::utf8::peek(src_, p, len);
      if (!is_py_space(cp)) break;
      p += len;
    }
    return p - at;
  }

  // If a `{% raw %}` opening tag starts at `at`, returns its length.
  std::size_t raw_begin_length(std::size_t at) const {
    // The caller has already seen "{%". For "{% raw %}" p goes from 2 to 3 after the space, 6
    // after the word, 7 after the next space, and the result is 9. A tag such as "{% rawx %}"
    // gives 0 and is lexed as an ordinary block.
    std::size_t p = at + 2;
    if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) ++p;
    p += space_run(p);
    if (!starts(p, "raw")) return 0;
    p += 3;
    p += space_run(p);
    if (starts(p, "-%}")) {
      p += 3;
      // Whitespace after "-%}" is counted as part of the opening tag, so it never reaches the raw
      // text.
      p += space_run(p);
      return p - at;
    }
    if (starts(p, "%}")) return p + 2 - at;
    return 0;
  }

  void emit_data(std::string_view text, int line) {
    if (!text.empty()) push(Tok::Data, line, std::string(text));
  }

  // Handles one stretch of plain text and the construct that follows it. The text is emitted
  // first, then pos_ is set behind the opener for the method that reads the rest.
  void lex_root() {
    // Find the first tag opening.
    std::size_t i = pos_;
    while (true) {
      i = src_.find('{', i);
      // With no "{" left, or one as the very last byte, nothing can open any more and the rest is
      // data.
      if (i == std::string::npos || i + 1 >= src_.size()) {
        std::string_view rest(src_.data() + pos_, src_.size() - pos_);
        emit_data(rest, line_);
        line_ += count_newlines(rest);
        pos_ = src_.size();
        return;
      }
      char k = src_[i + 1];
      if (k == '{' || k == '%' || k == '#') break;
      ++i;
    }
    std::string_view text(src_.data() + pos_, i - pos_);
    char kind = src_[i + 1];
    std::size_t raw_len = kind == '%' ? raw_begin_length(i) : 0;
    char sign = i + 2 < src_.size() ? src_[i + 2] : '\0';
    bool strip = sign == '-';
    int text_lines = count_newlines(text);
    emit_data(strip ? py_rstrip(text) : text, line_);
    line_ += text_lines;
    if (raw_len) {
      // Raw tags leave no token of their own; their content arrives as ordinary data. The opener
      // may hold line breaks, including those in the whitespace it swallowed.
      std::string_view opener(src_.data() + i, raw_len);
      line_ += count_newlines(opener);
      pos_ = i + raw_len;
      lex_raw();
      return;
    }
    // A "+" is skipped like a "-" but strips nothing.
    pos_ = i + 2 + ((sign == '-' || sign == '+') ? 1 : 0);
    if (kind == '#') {
      lex_comment();
    } else if (kind == '{') {
      push(Tok::VariableBegin, line_);
      lex_tag(false);
    } else {
      push(Tok::BlockBegin, line_);
      lex_tag(true);
    }
  }

  void lex_comment() {
    if (pos_ >= src_.size()) return;  // an opener at the very end is left as is
    std::size_t end = src_.find("#}", pos_);
    if (end == std::string::npos) fail("Missing end of comment tag", line_);
    // The test against pos_ keeps the opener's sign from counting twice: in "{#-#}" the "-"
    // belongs to the opener, end equals pos_, and the text after the comment is not stripped.
    bool strip_after = end > pos_ && src_[end - 1] == '-';
    std::size_t after = end + 2;
    if (strip_after) after += space_run(after);
    line_ += count_newlines(std::string_view(src_.data() + pos_, after - pos_));
    pos_ = after;
  }

  void lex_raw() {
    if (pos_ >= src_.size()) return;
    // Content up to `{%[-+]? endraw [-+]?%}`.
    std::size_t search = pos_;
    while (true) {
      std::size_t i = src_.find("{%", search);
      if (i == std::string::npos) fail("Missing end of raw directive", line_);
      std::size_t p = i + 2;
      char sign = p < src_.size() ? src_[p] : '\0';
      if (sign == '-' || sign == '+') ++p;
      p += space_run(p);
      if (starts(p, "endraw")) {
        p += 6;
        p += space_run(p);
        // Zero means that no valid end marker followed the word. The candidate is then part of the
        // raw text, and the search goes on one byte further.
        std::size_t close = 0;
        if (starts(p, "+%}")) {
          close = p + 3;
        } else if (starts(p, "-%}")) {
          close = p + 3;
          close += space_run(close);
        } else if (starts(p, "%}")) {
          close = p + 2;
        }
        if (close) {
          std::string_view text(src_.data() + pos_, i - pos_);
          // A "-" at the start of the endraw tag strips the end of the raw text, while one before
          // its "%}" strips what follows the tag.
          emit_data(sign == '-' ? py_rstrip(text) : text, line_);
          line_ += count_newlines(std::string_view(src_.data() + pos_, close - pos_));
          pos_ = close;
          return;
        }
      }
      search = i + 1;
    }
  }

  // The tokens of one `{{ }}` or `{% %}` tag, through its end marker. An unterminated
  // tag at the end of the source ends silently; the parser reports it.
  void lex_tag(bool block) {
    while (pos_ < src_.size()) {
      // End markers are tried before operators, or "%}" would be read as Mod and "-}}" as Sub.
      // They are ignored inside brackets: in "{{ {'a': {}} }}" the first "}}" closes two dicts,
      // and only the second ends the tag.
      if (balance_.empty()) {
        std::size_t end_len = 0;
        bool strip_after = false;
        if (block) {
          if (starts(pos_, "+%}"))
            end_len = 3;
          else if (starts(pos_, "-%}"))
            end_len = 3, strip_after = true;
          else if (starts(pos_, "%}"))
            end_len = 2;
        } else {
          if (starts(pos_, "-}}"))
            end_len = 3, strip_after = true;
          else if (starts(pos_, "}}"))
            end_len = 2;
        }
        if (end_len) {
          std::size_t after = pos_ + end_len;
          if (strip_after) after += space_run(after);
          // Pushed before the lines are counted, so the end token carries the line of its marker
          // even when stripped whitespace runs on for several lines.
          push(block ? Tok::BlockEnd : Tok::VariableEnd, line_);
          line_ += count_newlines(std::string_view(src_.data() + pos_, after - pos_));
          pos_ = after;
          return;
        }
      }
      std::size_t ws = space_run(pos_);
      if (ws) {
        line_ += count_newlines(std::string_view(src_.data() + pos_, ws));
        pos_ += ws;
        continue;
      }
      if (lex_number()) continue;
      unsigned char c = static_cast<unsigned char>(src_[pos_]);
      if (is_name_start(c)) {
        std::size_t p = pos_;
        while (p < src_.size() && is_name_char(static_cast<unsigned char>(src_[p]))) ++p;
        push(Tok::Name, line_, src_.substr(pos_, p - pos_));
        pos_ = p;
        continue;
      }
      if (c == '\'' || c == '"') {
        // An unterminated string returns false without moving pos_. The quote is no operator
        // either, so it ends up in the "unexpected char" error below.
        if (lex_string()) continue;
      }
      if (lex_operator()) continue;
      std::size_t len = 0;
      pycompat::utf8::peek(src_, pos_, len);
      fail("unexpected char " + repr_char(std::string_view(src_.data() + pos_, len)) + " at " +
               std::to_string(code_point_offset(pos_)),
           line_);
    }
  }

  // Counts characters from the start of the normalized source, so a two-byte letter before the
  // error adds one and not two. The scan is linear, but it runs only when an error is reported.
  std::size_t code_point_offset(std::size_t byte_pos) const {
    std::size_t n = 0;
    for (std::size_t p = 0; p < byte_pos;) {
      std::size_t len = 0;
      pycompat::utf8::peek(src_, p, len);
      p += len;
      ++n;
    }
    return n;
  }

  // (\d+_)*\d+ starting at p; returns the end or npos.
  std::size_t digit_group(std::size_t p) const {
    if (p >= src_.size() || !is_digit(src_[p])) return std::string::npos;
    while (true) {
      while (p < src_.size() && is_digit(src_[p])) ++p;
      // An underscore is taken only between two digits: "1_000" is one group, while "1_" and
      // "1__0" both end after the 1.
      if (p + 1 < src_.size() && src_[p] == '_' && is_digit(src_[p + 1])) {
        ++p;
        continue;
      }
      return p;
    }
  }

  std::size_t float_end(std::size_t start) const {
    // Digits right after a dot cannot start a float, so in "x.0.1" the 0 and the 1 become two
    // integers with a Dot between them.
    if (start > 0 && src_[start - 1] == '.') return std::string::npos;
    std::size_t p = digit_group(start);
    if (p == std::string::npos) return p;
    auto exponent = [&](std::size_t q) -> std::size_t {
      if (q < src_.size() && (src_[q] == 'e' || src_[q] == 'E')) {
        ++q;
        if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
        return digit_group(q);
      }
      return std::string::npos;
    };
    // (\.digits)? e[+-]?digits  |  \.digits
    std::size_t frac_end = std::string::npos;
    // "1.5e3" has its fraction end at 3 and its exponent at 5, so 5 is returned. In "1.5e" the
    // exponent fails and 3 is returned, leaving "e" to be read as a name. "1.x" has no fraction,
    // and a plain "10" gives npos, which sends it to integer_end().
    if (p < src_.size() && src_[p] == '.') frac_end = digit_group(p + 1);
    if (frac_end != std::string::npos) {
      std::size_t e = exponent(frac_end);
      if (e != std::string::npos) return e;
    }
    std::size_t e = exponent(p);
    if (e != std::string::npos) return e;
    return frac_end;
  }

  // Returns the end of an integer literal and sets base to 2, 8, 16 or 10. An underscore may stand
  // before each digit after the first, and right after a prefix, as in "0x_ff".
  std::size_t integer_end(std::size_t start, int& base) const {
    auto run = [&](std::size_t p, auto is_ok) -> std::size_t {
      // (_?[digit])+
      std::size_t q = p;
      while (true) {
        std::size_t r = q;
        if (r < src_.size() && src_[r] == '_') ++r;
        if (r < src_.size() && is_ok(src_[r])) {
          q = r + 1;
          continue;
        }
        break;
      }
      return q == p ? std::string::npos : q;
    };
    char c = src_[start];
    if (c == '0' && start + 1 < src_.size()) {
      // Setting bit 0x20 folds the prefix letter to lower case, so "0X" works like "0x".
      char k = static_cast<char>(src_[start + 1] | 0x20);
      std::size_t e = std::string::npos;
      if (k == 'b')
        base = 2, e = run(start + 2, [](char d) { return d == '0' || d == '1'; });
      else if (k == 'o')
        base = 8, e = run(start + 2, [](char d) { return d >= '0' && d <= '7'; });
      else if (k == 'x')
        base = 16, e = run(start + 2, [](char d) {
                     char l = static_cast<char>(d | 0x20);
                     return is_digit(d) || (l >= 'a' && l <= 'f');
                   });
      if (e != std::string::npos) return e;
    }
    // A prefix without digits has already changed base, so it is set back here. "0x" followed by
    // nothing usable then yields the integer 0, and "x" is read as a name.
    base = 10;
    if (c >= '1' && c <= '9') {
      std::size_t e = run(start + 1, [](char d) { return is_digit(d); });
      return e == std::string::npos ? start + 1 : e;
    }
    if (c == '0') {
      // After a leading zero only more zeros belong to the number, so "007" gives "00" and then a
      // separate 7.
      std::size_t e = run(start + 1, [](char d) { return d == '0'; });
      return e == std::string::npos ? start + 1 : e;
    }
    return std::string::npos;
  }

  bool lex_number() {
    if (!is_digit(src_[pos_])) return false;
    std::size_t fe = float_end(pos_);
    if (fe != std::string::npos) {
      std::string text;
      // strtod() would stop at an underscore, so they are dropped first: "1_000.5" is converted as
      // "1000.5".
      for (std::size_t p = pos_; p < fe; ++p)
        if (src_[p] != '_') text.push_back(src_[p]);
      Token t;
      t.type = Tok::Float;
      t.line = line_;
      t.real = std::strtod(text.c_str(), nullptr);
      t.text = std::move(text);
      tokens_.push_back(std::move(t));
      pos_ = fe;
      return true;
    }
    int base = 10;
    std::size_t ie = integer_end(pos_, base);
    if (ie == std::string::npos) return false;
    std::string digits;
    // Skips the two prefix characters for bases other than 10, since base is already passed to
    // strtoull().
    for (std::size_t p = pos_ + (base == 10 ? 0 : 2); p < ie; ++p)
      if (src_[p] != '_') digits.push_back(src_[p]);
    Token t;
    t.type = Tok::Integer;
    t.line = line_;
    // strtoull() sets errno only on failure, so an old ERANGE would be mistaken for an overflow.
    // The second test catches values such as 9223372036854775808, which fit the unsigned type but
    // not int64_t.
    errno = 0;
    unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
    if (errno == ERANGE || v > static_cast<unsigned long long>(INT64_MAX)) {
      t.big = true;
      t.base = base;
      // A number too large for int64_t keeps its bare digits and base, so that it can still be
      // converted later. A smaller one keeps its source spelling as text.
      t.text = std::move(digits);
    } else {
      t.integer = static_cast<std::int64_t>(v);
      t.text = src_.substr(pos_, ie - pos_);
    }
    tokens_.push_back(std::move(t));
    pos_ = ie;
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // A quoted literal with Python's escapes (as the "unicode-escape" codec reads them).
  bool lex_string() {
    char quote = src_[pos_];
    std::size_t p = pos_ + 1;
    while (p < src_.size() && src_[p] != quote) {
      if (src_[p] == '\\') {
        if (p + 1 >= src_.size()) return false;
        // A backslash is skipped along with the character after it, so an escaped quote does not
        // end the string.
        p += 2;
      } else {
        ++p;
      }
    }
    if (p >= src_.size()) return false;
    std::string_view body(src_.data() + pos_ + 1, p - pos_ - 1);
    int line = line_;
    Token t;
    t.type = Tok::String;
    t.line = line;
    // Errors inside the literal, like the token itself, carry the line of the opening quote; line_
    // moves on only afterwards, as the body may span several lines.
    t.text = decode_escapes(body, line);
    tokens_.push_back(std::move(t));
    line_ += count_newlines(body);
    pos_ = p + 1;
    return true;
  }

  std::string decode_escapes(std::string_view s, int line) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      char c = s[i];
      if (c != '\\') {
        out.push_back(c);
        ++i;
        continue;
      }
      char e = s[i + 1];  // the scan above guarantees a character after a backslash
      i += 2;
      switch (e) {
        case '\n':
          // A backslash before a line break joins the two lines: neither character is kept.
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '\'':
          out.push_back('\'');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'v':
          out.push_back('\v');
          break;
        case 'x':
        case 'u':
        case 'U': {
          // Each form needs its exact number of hex digits: "\x41" gives 4 * 16 + 1 = 65, the
          // letter A, while "\x4" is an error.
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          char32_t v = 0;
          for (int k = 0; k < n; ++k) {
            int h = i + k < s.size() ? hex_value(s[i + k]) : -1;
            if (h < 0) {
              fail(std::string("truncated \\") +
                       (e == 'x'   ? "xXX"
                        : e == 'u' ? "uXXXX"
                                   : "UXXXXXXXX") +
                       " escape",
                   line);
            }
            v = v * 16 + static_cast<char32_t>(h);
          }
          if (v > 0x10FFFF) fail("illegal Unicode character", line);
          pycompat::utf8::append(out, v);
          i += static_cast<std::size_t>(n);
          break;
        }
        case 'N':
          // fail() does not return, so this case cannot run on into the default.
          fail("unknown Unicode character name", line);
        default:
          if (e >= '0' && e <= '7') {
            char32_t v = static_cast<char32_t>(e - '0');
            // At most three octal digits are read: "\101" goes 1, 8, 65, again A. The largest,
            // "\777", is 511, so the value is appended as a code point and not as a byte.
            for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k, ++i)
              v = v * 8 + static_cast<char32_t>(s[i] - '0');
            pycompat::utf8::append(out, v);
          } else if (static_cast<unsigned char>(e) >= 0x80) {
            // A backslash before a non-ASCII character keeps both, the character spelt
            // as its escape (the literal is read through an ASCII escaping step).
            std::size_t len = 0;
            char32_t cp = pycompat::utf8::peek(s, i - 1, len);
            i = i - 1 + len;
            static const char* hex = "0123456789abcdef";
            int n = cp < 0x100 ? 2 : cp < 0x10000 ? 4 : 8;
            out += cp < 0x100 ? "\\x" : cp < 0x10000 ? "\\u" : "\\U";
            for (int k = n - 1; k >= 0; --k) out.push_back(hex[(cp >> (4 * k)) & 15]);
          } else {
            // An unknown escape such as "\d" keeps its backslash.
            out.push_back('\\');
            out.push_back(e);
          }
      }
    }
    return out;
  }

  // Reads the longest operator at pos_, so "//" is one FloorDiv and not two Div. Returns false
  // without moving when nothing matches, which includes "!" without "=".
  bool lex_operator() {
    char c = src_[pos_];
    char n = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    Tok type;
    std::size_t len = 1;
    switch (c) {
      case '+':
        type = Tok::Add;
        break;
      case '-':
        type = Tok::Sub;
        break;
      case '/':
        type = n == '/' ? Tok::FloorDiv : Tok::Div;
        len = n == '/' ? 2 : 1;
        break;
      case '*':
        type = n == '*' ? Tok::Pow : Tok::Mul;
        len = n == '*' ? 2 : 1;
        break;
      case '%':
        type = Tok::Mod;
        break;
      case '~':
        type = Tok::Tilde;
        break;
      case '[':
        type = Tok::LBracket;
        break;
      case ']':
        type = Tok::RBracket;
        break;
      case '(':
        type = Tok::LParen;
        break;
      case ')':
        type = Tok::RParen;
        break;
      case '{':
        type = Tok::LBrace;
        break;
      case '}':
        type = Tok::RBrace;
        break;
      case '=':
        type = n == '=' ? Tok::Eq : Tok::Assign;
        len = n == '=' ? 2 : 1;
        break;
      case '!':
        if (n != '=') return false;
        type = Tok::Ne;
        len = 2;
        break;
      case '>':
        type = n == '=' ? Tok::GtEq : Tok::Gt;
        len = n == '=' ? 2 : 1;
        break;
      case '<':
        type = n == '=' ? Tok::LtEq : Tok::Lt;
        len = n == '=' ? 2 : 1;
        break;
      case '.':
        type = Tok::Dot;
        break;
      case ':':
        type = Tok::Colon;
        break;
      case '|':
        type = Tok::Pipe;
        break;
      case ',':
        type = Tok::Comma;
        break;
      case ';':
        type = Tok::Semicolon;
        break;
      default:
        return false;
    }
    // Brackets are checked here, before the token is pushed, so a mismatch leaves no token for the
    // wrong bracket. "(]" reports an unexpected ']' where ')' was expected.
    if (c == '{' || c == '(' || c == '[') {
      balance_.push_back(c == '{' ? '}' : c == '(' ? ')' : ']');
    } else if (c == '}' || c == ')' || c == ']') {
      if (balance_.empty()) fail(std::string("unexpected '") + c + "'", line_);
      char expected = balance_.back();
      balance_.pop_back();
      if (expected != c)
        fail(std::string("unexpected '") + c + "', expected '" + expected + "'", line_);
    }
    push(type, line_, src_.substr(pos_, len));
    pos_ += len;
    return true;
  }
};

}  // namespace

bool is_py_space(char32_t cp) {
  switch (cp) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero width space U+200B is not whitespace here.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Strips whole code points from the end and returns a view into s, so the caller must keep the
// underlying text alive.
std::string_view py_rstrip(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Steps back over UTF-8 continuation bytes, looking at four bytes at most, the longest
    // encoding.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    std::size_t len = 0;
    char32_t cp = pycompat::utf8::peek(s, start, len);
    // If the decoded character does not end exactly at `end`, the bytes are malformed. The last
    // byte is then judged alone, so the loop still moves back by one.
    if (start + len != end) {
      cp = static_cast<unsigned char>(s[end - 1]);
      start = end - 1;
    }
    if (!is_py_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

// The counterpart for the front: it also returns a view, which is empty when s is all whitespace.
std::string_view py_lstrip(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t len = 0;
    if (!is_py_space(pycompat::utf8::peek(s, p, len))) break;
    p += len;
  }
  return s.substr(p);
}

std::string describe(Tok type) {
  switch (type) {
    case Tok::Data:
      return "template data / text";
    case Tok::VariableBegin:
      return "begin of print statement";
    case Tok::VariableEnd:
      return "end of print statement";
    case Tok::BlockBegin:
      return "begin of statement block";
    case Tok::BlockEnd:
      return "end of statement block";
    case Tok::Name:
      return "name";
    case Tok::String:
      return "string";
    case Tok::Integer:
      return "integer";
    case Tok::Float:
      return "float";
    case Tok::Add:
      return "+";
    case Tok::Sub:
      return "-";
    case Tok::Div:
      return "/";
    case Tok::FloorDiv:
      return "//";
    case Tok::Mul:
      return "*";
    case Tok::Mod:
      return "%";
    case Tok::Pow:
      return "**";
    case Tok::Tilde:
      return "~";
    case Tok::LBracket:
      return "[";
    case Tok::RBracket:
      return "]";
    case Tok::LParen:
      return "(";
    case Tok::RParen:
      return ")";
    case Tok::LBrace:
      return "{";
    case Tok::RBrace:
      return "}";
    case Tok::Eq:
      return "==";
    case Tok::Ne:
      return "!=";
    case Tok::Gt:
      return ">";
    case Tok::GtEq:
      return ">=";
    case Tok::Lt:
      return "<";
    case Tok::LtEq:
      return "<=";
    case Tok::Assign:
      return "=";
    case Tok::Dot:
      return ".";
    case Tok::Colon:
      return ":";
    case Tok::Pipe:
      return "|";
    case Tok::Comma:
      return ",";
    case Tok::Semicolon:
      return ";";
    case Tok::Eof:
      return "end of template";
    case Tok::Error:
      return "error";
  }
  // Reached only by a value that has no case above.
  return "?";
}

// A name is described by its own text, whereas other tokens are described by kind, so a string
// literal reads "string" and not its content.
std::string describe(const Token& token) {
  if (token.type == Tok::Name) return token.text;
  return describe(token.type);
}

// Does not throw TemplateSyntaxError; the caller has to look for an Error token at the end. The
// tokens own their text, so the source need not outlive them.
std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace jinja::detail
