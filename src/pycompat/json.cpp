/*
 * Writes Values as JSON text and reads JSON text back into Values. Writing walks the value
 * recursively and appends to one caller-supplied string, keeping the path of open containers to
 * catch cycles and limit nesting. Reading checks the UTF-8 first, then runs a recursive descent in
 * which a parse method gets the index of its first character and hands back through `end` the
 * index just past what it consumed. An Encoder or Decoder lives for one call, so its nesting state
 * is simply dropped when an exception passes through.
 */
#include "pycompat/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "pycompat/internal.hpp"
#include "pycompat/ops.hpp"

namespace pycompat {

using namespace detail;

namespace {

constexpr char kHex[] = "0123456789abcdef";

void escape_unit(std::string& out, uint32_t u) {
  out += "\\u";
  out.push_back(kHex[(u >> 12) & 0xF]);
  out.push_back(kHex[(u >> 8) & 0xF]);
  out.push_back(kHex[(u >> 4) & 0xF]);
  out.push_back(kHex[u & 0xF]);
}

// Escape table for ASCII: 0 = copy, 'u' = \u00XX, other = two-character escape.
struct EscapeTable {
  char code[128];
  constexpr EscapeTable() : code() {
    // The control characters get 'u' first and the lines below overwrite those with a short form,
    // so the order matters: tab ends as 't' while 0x01 stays 'u'. Entries not assigned keep the
    // zero that means copy.
    for (int c = 0; c < 0x20; ++c) code[c] = 'u';
    code['"'] = '"';
    code['\\'] = '\\';
    code['\n'] = 'n';
    code['\r'] = 'r';
    code['\t'] = 't';
    code['\b'] = 'b';
    code['\f'] = 'f';
  }
};
constexpr EscapeTable kEscapes;

// Alternates between appending the longest run that needs no escape and escaping the one character
// that stopped it.
void encode_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out.push_back('"');
  size_t i = 0, n = s.size();
  while (i < n) {
    size_t run = i;
    while (run < n) {
      auto c = static_cast<unsigned char>(s[run]);
      // Bytes from 0x7F up stop the run only under ensure_ascii; otherwise multi-byte characters
      // are copied byte for byte. Testing the range first also keeps the index inside the
      // 128-entry table.
      if (c >= 0x7F ? ensure_ascii : kEscapes.code[c] != 0) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x7F) {
      escape_unit(out, c);  // ensure_ascii escapes DEL too
      ++i;
      continue;
    }
    if (c < 0x80) {
      char e = kEscapes.code[c];
      if (e == 'u') {
        escape_unit(out, c);
      } else {
        out.push_back('\\');
        out.push_back(e);
      }
      ++i;
      continue;
    }
    // Reached only under ensure_ascii. The call itself must move i past the whole character, as
    // nothing else here does.
    char32_t cp = utf8::next(s, i);
    if (cp >= 0x10000) {
      // Above U+FFFF a character becomes a surrogate pair. U+1F600 leaves 0xF600; its upper bits
      // 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      escape_unit(out, 0xD800 | (cp >> 10));
      escape_unit(out, 0xDC00 | (cp & 0x3FF));
    } else {
      escape_unit(out, cp);
    }
  }
  out.push_back('"');
}

// Holds references and views, not copies: the options, the output string and the separator texts
// must outlive it.
struct Encoder {
  const DumpOptions& opt;
  std::string& out;
  std::string_view item_sep, key_sep;
  // Addresses of the containers open on the current path, not of everything visited, so one list
  // may appear twice side by side without counting as a cycle.
  std::vector<const void*> stack;

  void float_text(double d) {
    if (std::isnan(d) || std::isinf(d)) {
      if (!opt.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
      // These words are outside standard JSON, but parse_value accepts the same three, so such
      // output can be read back.
      out += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
      return;
    }
    repr_float_to(out, d);
  }

  // Requires opt.indent to be set, which callers test first. A negative indent counts as 0 and
  // gives a bare line break; indent 2 at depth 3 gives six spaces.
  void newline(size_t depth) {
    out.push_back('\n');
    out.append(depth * static_cast<size_t>(std::max(0, *opt.indent)), ' ');
  }

  // Each successful call is paired with a stack.pop_back() once the contents are written. The size
  // limit also bounds the recursion of encode, since nested containers and default_fn results pass
  // through here.
  void enter(const void* p) {
    for (const void* q : stack)
      if (q == p) throw ValueError("Circular reference detected");
    if (stack.size() > 900)
      throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
    stack.push_back(p);
  }

  // The text of a dict key, or false when the key is skipped.
  bool key_text(const Value& k, std::string& text) {
    // Keys of different types can yield the same text: the int 1 and the str "1" are both written
    // as "1", with no check for duplicates.
    switch (k.kind()) {
      case Kind::Str:
        text.assign(k.as_str());
        return true;
      case Kind::Bool:
        text = k.as_bool() ? "true" : "false";
        return true;
      case Kind::None:
        text = "null";
        return true;
      case Kind::Int:
      case Kind::BigInt:
        text = k.repr();
        return true;
      case Kind::Float: {
        double d = k.as_float();
        // The caller reuses one string for all keys and repr_float_to appends, so the previous key
        // must be cleared first.
        text.clear();
        if (std::isnan(d) || std::isinf(d)) {
          if (!opt.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
          text = std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
        } else {
          repr_float_to(text, d);
        }
        return true;
      }
      default:
        if (opt.skip_keys) return false;
        throw TypeError("keys must be str, int, float, bool or None, not " + detail::tp_name(k));
    }
  }

  void encode(const Value& v, size_t depth) {
    switch (v.kind()) {
      case Kind::None:
        out += "null";
        return;
      case Kind::Bool:
        out += v.as_bool() ? "true" : "false";
        return;
      case Kind::Int: {
        // A 64-bit integer needs at most 20 characters with its sign, so the conversion cannot run
        // out of room and its error code is not examined.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
        out.append(buf, static_cast<size_t>(r.ptr - buf));
        return;
      }
      case Kind::BigInt:
        out += v.as_bigint().to_string();
        return;
      case Kind::Float:
        float_text(v.as_float());
        return;
      case Kind::Str:
        encode_string(out, v.as_str(), opt.ensure_ascii);
        return;
      case Kind::List:
      case Kind::Tuple: {
        auto items = v.items();
        // Empty containers return before enter, so they stay on one line even with an indent and
        // do not count towards the nesting limit.
        if (items.empty()) {
          out += "[]";
          return;
        }
        enter(v.heap());
        out.push_back('[');
        for (size_t i = 0; i < items.size(); ++i) {
          if (i) out += item_sep;
          if (opt.indent) newline(depth + 1);
          encode(items[i], depth + 1);
        }
        if (opt.indent) newline(depth);
        out.push_back(']');
        stack.pop_back();
        return;
      }
      case Kind::Dict: {
        const Dict& d = v.as_dict();
        if (d.empty()) {
          out += "{}";
          return;
        }
        enter(v.heap());
        out.push_back('{');
        // Filled only when sort_keys is set, and read below only then.
        std::vector<size_t> order;
        if (opt.sort_keys) {
          std::vector<Value> keys;
          keys.reserve(d.size());
          // Sorting compares the original keys rather than their JSON text, so the ints 2 and 10
          // keep numeric order, where as texts "10" would come first.
          for (const auto& e : d) keys.push_back(e.key);
          order = sort_order(keys);
        }
        // A flag rather than a test of n, because key_text may skip entries: if the first key is
        // skipped, the next one must still be written without a leading separator.
        bool first = true;
        std::string key;
        for (size_t n = 0; n < d.size(); ++n) {
          const DictEntry& e = d.entries()[opt.sort_keys ? order[n] : n];
          if (!key_text(e.key, key)) continue;
          if (!first) out += item_sep;
          first = false;
          if (opt.indent) newline(depth + 1);
          encode_string(out, key, opt.ensure_ascii);
          out += key_sep;
          encode(e.value, depth + 1);
        }
        if (opt.indent) newline(depth);
        out.push_back('}');
        stack.pop_back();
        return;
      }
      default: {
        if (!opt.default_fn)
          throw TypeError("Object of type " + std::string(v.type_name()) +
                          " is not JSON serializable");
        // The original object stays on the path while its replacement is encoded. A default_fn
        // that returns its own argument is therefore reported as circular, and one that keeps
        // producing new unsupported objects hits the nesting limit.
        enter(v.heap());
        Value replacement = opt.default_fn(v);
        // The replacement takes the place of the original, so it keeps the same depth for
        // indentation.
        encode(replacement, depth);
        stack.pop_back();
        return;
      }
    }
  }
};

}  // namespace

// Appends to `out` without clearing it; if encoding throws, the text written so far remains there.
void dumps_to(std::string& out, const Value& v, const DumpOptions& options) {
  // With an indent a line break follows the comma, so the default separator drops its space.
  // Explicit separators replace both defaults.
  std::string_view item_sep = options.indent ? "," : ", ";
  std::string_view key_sep = ": ";
  if (options.separators) {
    item_sep = options.separators->first;
    key_sep = options.separators->second;
  }
  Encoder enc{options, out, item_sep, key_sep, {}};
  enc.encode(v, 0);
}

std::string dumps(const Value& v, const DumpOptions& options) {
  std::string out;
  out.reserve(64);
  dumps_to(out, v, options);
  return out;
}

std::string json_dumps(const Value& v, bool sort_keys, std::optional<int> indent) {
  DumpOptions o;
  o.sort_keys = sort_keys;
  o.indent = indent;
  return dumps(v, o);
}

// --- loads ---------------------------------------------------------------------------------

namespace {

struct Decoder {
  std::string_view s;
  size_t depth = 0;

  [[noreturn]] void fail(const std::string& msg, size_t pos) const {
    // Line, column and char index are counted in code points, as Python does.
    size_t line = 1, col = 1, chr = 0;
    size_t i = 0;
    size_t last_nl = 0;
    bool seen_nl = false;
    while (i < pos && i < s.size()) {
      if (s[i] == '\n') {
        ++line;
        // Index of the first character after the line break, which makes that character column 1.
        last_nl = chr + 1;
        seen_nl = true;
      }
      auto c = static_cast<unsigned char>(s[i]);
      // The lead byte alone gives the length of the character, which relies on loads having dealt
      // with invalid UTF-8 beforehand.
      i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++chr;
    }
    col = seen_nl ? chr - last_nl + 1 : chr + 1;
    throw JSONDecodeError(msg + ": line " + std::to_string(line) + " column " +
                          std::to_string(col) + " (char " + std::to_string(chr) + ")");
  }

  size_t skip_ws(size_t i) const {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
  }

  // Returns 0 to 0xFFFF, or -1 when fewer than four characters remain or one is not a hex digit.
  // Setting bit 0x20 folds upper case to lower: 'E' becomes 'e', digit 14.
  static int hex4(std::string_view t, size_t i) {
    if (i + 4 > t.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 4; ++k) {
      char c = t[k];
      int d = c >= '0' && c <= '9'                     ? c - '0'
              : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                       : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // s[i] is the opening quote; returns the decoded text and sets `end` past the close.
  std::string parse_string(size_t i, size_t& end) const {
    // Kept so that an unterminated string is reported at its opening quote rather than at the end
    // of the text.
    size_t start = i;
    ++i;
    std::string out;
    while (true) {
      size_t run = i;
      while (run < s.size() && s[run] != '"' && s[run] != '\\' &&
             static_cast<unsigned char>(s[run]) >= 0x20)
        ++run;
      out.append(s.data() + i, run - i);
      i = run;
      if (i >= s.size()) fail("Unterminated string starting at", start);
      char c = s[i];
      if (c == '"') {
        end = i + 1;
        return out;
      }
      if (c != '\\') fail("Invalid control character at", i);
      if (i + 1 >= s.size()) fail("Unterminated string starting at", start);
      char e = s[i + 1];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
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
        case 'u': {
          // As CPython's scanner: the escape must leave room for the closing quote,
          // and a pair is only read when both escapes do.
          int u = i + 6 < s.size() ? hex4(s, i + 2) : -1;
          if (u < 0) fail("Invalid \\uXXXX escape", i + 1);
          auto cp = static_cast<char32_t>(u);
          i += 6;
          if (u >= 0xD800 && u <= 0xDBFF && i + 6 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            int lo = hex4(s, i + 2);
            if (lo < 0) fail("Invalid \\uXXXX escape", i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                   (static_cast<char32_t>(lo) - 0xDC00);
              i += 6;
            }
          }
          utf8::append(out, cp);
          // Skips the i += 2 below, since i has already moved past one or both six-character
          // escapes.
          continue;
        }
        default:
          fail("Invalid \\escape", i);
      }
      i += 2;
    }
  }

  // substr shortens at the end of the text, so a truncated word just compares unequal; i itself
  // must not exceed the size.
  bool match(size_t i, std::string_view word) const { return s.substr(i, word.size()) == word; }

  Value parse_number(size_t i, size_t& end) const {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) fail("Expecting value", start);
    // A leading zero ends the integer part: "012" yields 0 with `end` on the 1, and the caller
    // then rejects the leftover digits.
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    bool is_float = false;
    // The point is consumed only when a digit follows, so "1." reads as 1 and leaves the point to
    // the caller.
    if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
      is_float = true;
      i += 2;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      // Looks ahead with j and commits to i only once an exponent digit is found; "1e+" reads as 1
      // and leaves "e+" behind.
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        i = j;
        is_float = true;
      }
    }
    end = i;
    std::string_view text = s.substr(start, i - start);
    if (is_float) {
      // strtod needs a terminating null, which a view into the document does not have. A number
      // too large, such as 1e999, becomes infinity.
      std::string t(text);
      return Value(std::strtod(t.c_str(), nullptr));
    }
    // Eighteen characters hold at most 999999999999999999, below the int64_t limit of about
    // 9.22e18, so from_chars cannot overflow.
    if (text.size() <= 18) {
      int64_t v = 0;
      std::from_chars(text.data(), text.data() + text.size(), v);
      return Value(v);
    }
    // The minus sign is not counted as a digit, so "-" followed by 4300 digits still passes.
    if (text.size() > 4300 + (text[0] == '-' ? 1 : 0))
      throw ValueError("Exceeds the limit (4300 digits) for integer string conversion: value has " +
                       std::to_string(text.size() - (text[0] == '-' ? 1 : 0)) +
                       " digits; use sys.set_int_max_str_digits() to increase the limit");
    return Value(BigInt::parse(text));
  }

  // Whitespace before i must already be skipped. `end` is set on success only; failures leave by
  // exception.
  Value parse_value(size_t i, size_t& end) {
    if (i >= s.size()) fail("Expecting value", i);
    char c = s[i];
    switch (c) {
      case '"': {
        std::string text = parse_string(i, end);
        return Value(std::move(text));
      }
      case '{':
        return parse_object(i, end);
      case '[':
        return parse_array(i, end);
      case 'n':
        if (match(i, "null")) {
          end = i + 4;
          return Value();
        }
        break;
      case 't':
        if (match(i, "true")) {
          end = i + 4;
          return Value(true);
        }
        break;
      case 'f':
        if (match(i, "false")) {
          end = i + 5;
          return Value(false);
        }
        break;
      case 'N':
        if (match(i, "NaN")) {
          end = i + 3;
          return Value(std::nan(""));
        }
        break;
      case 'I':
        if (match(i, "Infinity")) {
          end = i + 8;
          return Value(HUGE_VAL);
        }
        break;
      case '-':
        if (match(i, "-Infinity")) {
          end = i + 9;
          return Value(-HUGE_VAL);
        }
        return parse_number(i, end);
      default:
        if (c >= '0' && c <= '9') return parse_number(i, end);
        break;
    }
    // Also reached when a word such as "nul" starts like a literal but does not match it.
    fail("Expecting value", i);
  }

  // Arrays and objects share this count, and parse_array and parse_object lower it at each return.
  // The 901st open level throws, before the recursion can exhaust the stack.
  void descend(size_t i) {
    if (++depth > 900) {
      (void)i;
      throw RecursionError("maximum recursion depth exceeded while decoding a JSON document");
    }
  }

  Value parse_array(size_t i, size_t& end) {
    descend(i);
    Value out = Value::list();
    auto& items = out.as_list().items();
    i = skip_ws(i + 1);
    if (i < s.size() && s[i] == ']') {
      end = i + 1;
      --depth;
      return out;
    }
    while (true) {
      size_t e;
      items.push_back(parse_value(i, e));
      i = skip_ws(e);
      if (i < s.size() && s[i] == ']') {
        end = i + 1;
        --depth;
        return out;
      }
      if (i >= s.size() || s[i] != ',') fail("Expecting ',' delimiter", i);
      // The loop goes straight back to parse_value, so "[1,]" fails with "Expecting value" at the
      // bracket.
      i = skip_ws(i + 1);
    }
  }

  Value parse_object(size_t i, size_t& end) {
    descend(i);
    Value out = Value::dict();
    Dict& d = out.as_dict();
    i = skip_ws(i + 1);
    if (i < s.size() && s[i] == '}') {
      end = i + 1;
      --depth;
      return out;
    }
    while (true) {
      // Also checked after a comma, so a trailing comma before the closing brace is an error.
      if (i >= s.size() || s[i] != '"')
        fail("Expecting property name enclosed in double quotes", i);
      size_t e;
      std::string key = parse_string(i, e);
      i = skip_ws(e);
      if (i >= s.size() || s[i] != ':') fail("Expecting ':' delimiter", i);
      i = skip_ws(i + 1);
      Value v = parse_value(i, e);
      d.set(Value(std::move(key)), std::move(v));
      i = skip_ws(e);
      if (i < s.size() && s[i] == '}') {
        end = i + 1;
        --depth;
        return out;
      }
      if (i >= s.size() || s[i] != ',') fail("Expecting ',' delimiter", i);
      i = skip_ws(i + 1);
    }
  }
};

}  // namespace

Value loads(std::string_view text) {
  // Declared out here because `text` may become a view of it and the decoder reads through that
  // view to the end. Error positions then refer to the repaired text.
  std::string repaired;
  size_t cps;
  bool ascii;
  if (!utf8::scan(text, cps, ascii)) {
    repaired = utf8::repair(text);
    text = repaired;
  }
  Decoder dec{text};
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    dec.fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
  size_t end;
  Value v = dec.parse_value(dec.skip_ws(0), end);
  end = dec.skip_ws(end);
  // Only whitespace may follow the value: "1 2" fails at the 2.
  if (end != text.size()) dec.fail("Extra data", end);
  return v;
}

}  // namespace pycompat
