// The literal text of array and row cells of inline payloads, read back into values:
// JSON first, else a small recursive-descent reader of the looser form (single-quoted
// strings, bare struct keys, bare tokens). Malformed text gives none, never an error.
#include <string>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/json.hpp"
#include "pycompat/text.hpp"
#include "pycompat/unicode.hpp"
#include "pycompat/utf8.hpp"

namespace lumora::translator::rewrites {
namespace {

using pycompat::Value;

// A parse failure; the entry turns it into none.
struct LiteralSyntaxError {
  // Holds only a string literal's address, and the catch in parse_slt_literal_text drops it
  // unread, so the text serves whoever reads the throw site.
  const char* reason;
};

bool is_digits(std::u32string_view s) {
  if (s.empty()) return false;
  for (char32_t c : s)
    if (!pycompat::unicode::is_digit(c)) return false;
  return true;
}

// NULL, booleans, dates and date-times (text), floats, integers, else the token as text.
Value interpret_unquoted_token(const std::u32string& token) {
  // Only unquoted tokens come here, so NULL and true are keywords in any letter case, while a
  // quoted 'NULL' stays text.
  const std::string utf8 = pycompat::utf8::encode(token);
  const std::string upper = pycompat::upper(utf8);
  if (upper == "NULL") return Value();
  const std::string lower = pycompat::lower(utf8);
  if (lower == "true") return Value(true);
  if (lower == "false") return Value(false);
  const std::size_t n = token.size();
  const std::u32string_view t(token);
  // The length test comes first because it guards t[4] and t[7]. Only the shape is checked, not
  // the ranges: 2024-13-45 passes and stays text.
  if (n >= 10 && t[4] == U'-' && t[7] == U'-' && is_digits(t.substr(0, 4)) &&
      is_digits(t.substr(5, 2)) && is_digits(t.substr(8, 2))) {
    if (n == 10) return Value(utf8);
    // Nineteen characters cover every index read here. The tail after the seconds is kept
    // unchecked, and the T becomes a blank: 2024-01-02T03:04:05Z gives 2024-01-02 03:04:05Z.
    // Lengths 11 to 18 go on to the number step.
    if (n >= 19 && (t[10] == U'T' || t[10] == U' ') && t[13] == U':' && t[16] == U':' &&
        is_digits(t.substr(11, 2)) && is_digits(t.substr(14, 2)) && is_digits(t.substr(17, 2))) {
      return Value(pycompat::utf8::encode(t.substr(0, 10)) + " " +
                   pycompat::utf8::encode(t.substr(11)));
    }
  }
  try {
    // A dot or an e only picks which number parser to try: 1e3 becomes a float and 12 an integer,
    // while apple is refused as a float and ends as text in the handler.
    if (utf8.find_first_of(".eE") != std::string::npos) return Value(pycompat::parse_float(utf8));
    return pycompat::parse_int(utf8, 10);
  } catch (const pycompat::ValueError&) {
    return Value(utf8);
  }
}

// Unlike LiteralSyntaxError, this exception is not caught by parse_slt_literal_text, so excessive
// nesting reaches the caller as a user error instead of none.
[[noreturn]] void raise_too_deep() {
  throw shared::UserException(
      "INLINE-LITERAL-TOO-DEEP",
      "Inline literal text is nested deeper than " + std::to_string(kMaxLiteralDepth) + " levels.");
}

// A single forward pass over the text: i_ never moves back, so a reader serves one document.
// parse_value and parse_delimited_value call each other for nested values.
class LiteralReader {
 public:
  explicit LiteralReader(std::u32string s) : s_(std::move(s)) {}

  Value read_document() {
    Value v = parse_value(0);
    skip_ws();
    if (i_ != s_.size()) throw LiteralSyntaxError{"text after the value"};
    return v;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  // Callers must rule out at_end() first, as the index is not checked.
  char32_t cur() const { return s_[i_]; }

  void skip_ws() {
    while (!at_end() && pycompat::unicode::is_space(cur())) ++i_;
  }

  // Advances past a quoted run up to (not past) the closing quote; a backslash makes the
  // next character ordinary.
  void scan_quoted(char32_t quote, const char* unterminated) {
    while (!at_end() && cur() != quote) {
      // A backslash that is the last character moves one step, not two, so i_ never passes the end
      // and the text is reported as unterminated.
      if (cur() == U'\\' && i_ + 1 < s_.size()) {
        i_ += 2;
      } else {
        ++i_;
      }
    }
    if (at_end()) throw LiteralSyntaxError{unterminated};
  }

  std::string parse_identifier_or_unquoted_string() {
    const std::size_t start = i_;
    // The first character is taken unchecked, because the caller has already found a letter or
    // underscore there.
    ++i_;
    while (!at_end() && (pycompat::unicode::is_alnum(cur()) || cur() == U'_')) ++i_;
    return pycompat::utf8::encode(std::u32string_view(s_).substr(start, i_ - start));
  }

  Value parse_delimited_value(std::u32string_view terminators, int depth) {
    skip_ws();
    if (at_end()) throw LiteralSyntaxError{"unexpected end"};
    const char32_t ch = cur();
    // The depth is passed on unchanged, since the list or struct loop has already added one for
    // this element.
    if (ch == U'[' || ch == U'{' || ch == U'\'' || ch == U'"') return parse_value(depth);
    // Only a terminator ends a bare token, not a blank, so [New York, 3] gives the text New York
    // and the integer 3. The terminator is left for the caller's loop to read.
    const std::size_t start = i_;
    while (!at_end() && terminators.find(cur()) == std::u32string_view::npos) ++i_;
    std::u32string token = s_.substr(start, i_ - start);
    std::size_t b = 0;
    std::size_t e = token.size();
    while (b < e && pycompat::unicode::is_space(token[b])) ++b;
    while (e > b && pycompat::unicode::is_space(token[e - 1])) --e;
    // Reached for a missing element, as in [1,,2] or [1,], so a trailing comma makes the whole
    // text malformed.
    if (b == e) throw LiteralSyntaxError{"empty value"};
    return interpret_unquoted_token(token.substr(b, e - b));
  }

  Value parse_value(int depth) {
    skip_ws();
    if (at_end()) throw LiteralSyntaxError{"unexpected end"};
    const char32_t ch = cur();
    if (ch == U'[' || ch == U'{') {
      // The outermost container has depth 0, so kMaxLiteralDepth nested levels are accepted and
      // one more is refused. Scalars are exempt, and the check runs before any recursion to bound
      // the stack.
      if (depth >= kMaxLiteralDepth) {
        raise_too_deep();
      }
    }
    if (ch == U'[') {
      ++i_;
      Value list = Value::list();
      skip_ws();
      // The empty list needs its own test, because the element reader would reject the closing
      // bracket as an empty value.
      if (!at_end() && cur() == U']') {
        ++i_;
        return list;
      }
      for (;;) {
        list.as_list().append(parse_delimited_value(U",]", depth + 1));
        skip_ws();
        if (!at_end() && cur() == U',') {
          ++i_;
        } else if (!at_end() && cur() == U']') {
          ++i_;
          return list;
        } else {
          throw LiteralSyntaxError{"expected ',' or ']'"};
        }
      }
    }
    if (ch == U'{') {
      ++i_;
      Value map = Value::dict();
      skip_ws();
      if (!at_end() && cur() == U'}') {
        ++i_;
        return map;
      }
      for (;;) {
        skip_ws();
        if (at_end()) throw LiteralSyntaxError{"unterminated struct"};
        const char32_t kc = cur();
        std::string key;
        if (kc == U'\'' || kc == U'"') {
          ++i_;
          const std::size_t start = i_;
          scan_quoted(kc, "unterminated struct key");
          key = pycompat::utf8::encode(std::u32string_view(s_).substr(start, i_ - start));
          // A bare key cannot start with a digit, and a closing brace after a comma also fails
          // here.
          ++i_;
        } else if (pycompat::unicode::is_alpha(kc) || kc == U'_') {
          key = parse_identifier_or_unquoted_string();
        } else {
          throw LiteralSyntaxError{"unexpected struct key start"};
        }
        skip_ws();
        if (at_end() || cur() != U':') throw LiteralSyntaxError{"expected ':' after struct key"};
        ++i_;
        map.as_dict().set(Value(key), parse_delimited_value(U",}", depth + 1));
        skip_ws();
        if (!at_end() && cur() == U',') {
          ++i_;
        } else if (!at_end() && cur() == U'}') {
          ++i_;
          return map;
        } else {
          throw LiteralSyntaxError{"expected ',' or '}'"};
        }
      }
    }
    if (ch == U'\'' || ch == U'"') {
      ++i_;
      const std::size_t start = i_;
      scan_quoted(ch, "unterminated string");
      Value text(pycompat::utf8::encode(std::u32string_view(s_).substr(start, i_ - start)));
      ++i_;
      return text;
    }
    // Only a top-level bare token gets here, as nested calls come with an opening character. With
    // no terminators it runs to the end of the text, commas included.
    return parse_delimited_value(U"", depth);
  }

  std::u32string s_;
  // Counts code points, not bytes, since the text is decoded to UTF-32 before reading.
  std::size_t i_ = 0;
};

}  // namespace

Value parse_slt_literal_text(std::string_view text) {
  try {
    // Text that is valid JSON never reaches the looser reader, so its strings keep their form,
    // dates with a T included.
    return pycompat::loads(text);
  } catch (const pycompat::JSONDecodeError&) {
  } catch (const pycompat::RecursionError&) {
    raise_too_deep();
  }
  LiteralReader reader(pycompat::utf8::decode(pycompat::strip(text)));
  try {
    return reader.read_document();
  } catch (const LiteralSyntaxError&) {
    // The same none that a NULL token gives, so the caller cannot tell the two apart.
    return Value();
  }
}

}  // namespace lumora::translator::rewrites
