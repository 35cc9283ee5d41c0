// repr() and str() of every kind, byte for byte as CPython 3.11 writes them.

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "pycompat/internal.hpp"
#include "pycompat/unicode.hpp"

namespace pycompat {

using namespace detail;

namespace {
// Turns a Value into Python source-like text by appending to a caller-supplied string, so nested
// values share one buffer. Value::repr and Value::repr_to go straight to repr_impl, which switches
// on the kind and recurses through containers; Value::str_to handles the few kinds whose str
// differs and hands the rest to repr_impl. Strings, bytes and floats have their own formatters,
// and dates and times build their text from their stored fields. The one piece of shared state is
// a per-thread stack of the containers being printed, which stops cycles and limits depth.
constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest nibble first, so bits above that width are dropped
// and the caller must pick a width that fits. For c = 0x1B and digits = 2 the shifts are 4 and 0,
// giving \x1b.
inline void hex_escape(std::string& out, char prefix, uint32_t c, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(c >> shift) & 0xF]);
}

// Nesting guard: containers that contain themselves print as [...] / {...}, and very
// deep nesting raises RecursionError instead of exhausting the stack.
struct ReprGuard {
  // Counts the containers and objects open at once on this thread, not the elements printed.
  static constexpr size_t kMaxDepth = 900;
  // Being per thread rather than per call, the stack carries on when an object's repr calls back
  // into Value::repr, so cycles that pass through objects are found too.
  static thread_local std::vector<const void*> stack;
  bool active = false;
  // `seen` comes back true when p is already being printed further up; the caller must then write
  // its placeholder and return without descending. Only open containers are on the stack, so one
  // list held twice side by side prints in full both times.
  explicit ReprGuard(const void* p, bool& seen) {
    seen = false;
    for (const void* q : stack)
      if (q == p) {
        seen = true;
        // Leaves `active` false, so the destructor does not pop the entry that belongs to the
        // outer guard.
        return;
      }
    // Throwing before the push keeps the stack balanced: this guard's destructor won't run, while
    // the outer guards pop their own entries during unwinding.
    if (stack.size() >= kMaxDepth)
      throw RecursionError("maximum recursion depth exceeded while getting the repr of an object");
    stack.push_back(p);
    active = true;
  }
  ~ReprGuard() {
    if (active) stack.pop_back();
  }
  ReprGuard(const ReprGuard&) = delete;
  ReprGuard& operator=(const ReprGuard&) = delete;
};
thread_local std::vector<const void*> ReprGuard::stack;

// The offset is in seconds. Zero has its own spelling; other offsets are wrapped in the repr of a
// TimeDelta.
void repr_timezone(std::string& out, int32_t offset) {
  if (offset == 0) {
    out += "datetime.timezone.utc";
    return;
  }
  out += "datetime.timezone(";
  out += TimeDelta::make(0, offset, 0).repr();
  out += ')';
}
}  // namespace

void repr_str_to(std::string& out, std::string_view s) {
  // Quote choice: single quotes unless the text has a single quote and no double quote.
  bool has_single = false, has_double = false;
  for (char ch : s) {
    if (ch == '\'')
      has_single = true;
    else if (ch == '"')
      has_double = true;
  }
  // With both kinds of quote present the text stays in single quotes and its single quotes are
  // escaped: a'b"c becomes 'a\'b"c'.
  char quote = (has_single && !has_double) ? '"' : '\'';
  out.reserve(out.size() + s.size() + 2);
  out.push_back(quote);
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Copy runs of plain printable ASCII at once.
      size_t j = i;
      // The run also stops at bytes of 0x80 and above, which leaves multi-byte sequences to the
      // decoding branch below.
      while (j < n) {
        auto c = static_cast<unsigned char>(s[j]);
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == static_cast<unsigned char>(quote)) break;
        ++j;
      }
      if (j > i) {
        out.append(s.data() + i, j - i);
        i = j;
        continue;
      }
      // Reached only when the run was empty, so b is a control character, 0x7F, a backslash or the
      // chosen quote and needs an escape.
      ++i;
      switch (b) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (b == static_cast<unsigned char>(quote)) {
            out.push_back('\\');
            out.push_back(quote);
          } else {
            hex_escape(out, 'x', b, 2);
          }
      }
      continue;
    }
    size_t start = i;
    // Advances i past the whole sequence, so start..i spans the original bytes and a printable
    // character is copied without being encoded again.
    char32_t c = utf8::next(s, i);
    if (unicode::is_printable(c)) {
      out.append(s.data() + start, i - start);
    } else {
      detail::append_escape(out, c);
    }
  }
  out.push_back(quote);
}

std::string repr_str(std::string_view text) {
  std::string out;
  repr_str_to(out, text);
  return out;
}

// Works byte by byte with no UTF-8 decoding, so a two-byte character such as C3 A9 comes out as
// \xc3\xa9.
std::string repr_bytes(std::string_view data) {
  bool has_single = data.find('\'') != std::string_view::npos;
  bool has_double = data.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out = "b";
  out.push_back(quote);
  for (char ch : data) {
    auto b = static_cast<unsigned char>(ch);
    if (b == static_cast<unsigned char>(quote) || b == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b >= 0x7F) {
      hex_escape(out, 'x', b, 2);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(quote);
  return out;
}

// Gets the shortest digits and the exponent from to_chars, then lays them out again by Python's
// rules. NaN, infinities and zeros are dealt with first, so the code below can rely on a finite,
// nonzero number.
void repr_float_to(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
    return;
  }
  if (d == 0.0) {
    // The sign has to come from signbit because -0.0 == 0.0 holds.
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx.
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  int exp10 = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  // Shortest round-trip output of a double has at most 17 significant digits, so they fit.
  char digits[24];
  size_t nd = 0;
  for (size_t k = 0; k < epos; ++k)
    if (sci[k] != '.') digits[nd++] = sci[k];
  if (negative) out.push_back('-');
  // Python's repr switches to exponent form when the exponent is < -4 or >= 16.
  if (exp10 < -4 || exp10 >= 16) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    out.push_back('e');
    out.push_back(exp10 < 0 ? '-' : '+');
    int ae = exp10 < 0 ? -exp10 : exp10;
    if (ae < 10) out.push_back('0');
    out += std::to_string(ae);
    return;
  }
  if (exp10 < 0) {
    out += "0.";
    // For 0.00012 the digits are 12 and the exponent is -4, so three zeros follow the point.
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out.append(digits, nd);
    return;
  }
  // Digits before the point. 1234.5 has digits 12345 and exponent 3, so it splits after four;
  // 100.0 has the single digit 1 and exponent 2, so two zeros and ".0" are added.
  auto int_digits = static_cast<size_t>(exp10) + 1;
  if (nd <= int_digits) {
    out.append(digits, nd);
    out.append(int_digits - nd, '0');
    out += ".0";
  } else {
    out.append(digits, int_digits);
    out.push_back('.');
    out.append(digits + int_digits, nd - int_digits);
  }
}

std::string repr_float(double d) {
  std::string out;
  repr_float_to(out, d);
  return out;
}

namespace {
void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

// Declared ahead because repr_items and repr_impl call each other.
void repr_impl(std::string& out, const Value& v);

void repr_items(std::string& out, std::span<const Value> items) {
  bool first = true;
  for (const auto& x : items) {
    if (!first) out += ", ";
    first = false;
    repr_impl(out, x);
  }
}

// Appends to `out` without clearing it, so text already written stays there if a nested repr
// throws. The switch has no default: a new Kind needs its own case or it prints nothing.
void repr_impl(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      out += "None";
      return;
    case Kind::Bool:
      out += v.as_bool() ? "True" : "False";
      return;
    case Kind::Int:
      append_int(out, v.as_int());
      return;
    case Kind::BigInt:
      out += v.as_bigint().to_string();
      return;
    case Kind::Float:
      repr_float_to(out, v.as_float());
      return;
    case Kind::Str:
      repr_str_to(out, v.as_str());
      return;
    case Kind::Bytes:
      out += repr_bytes(v.as_bytes());
      return;
    case Kind::List: {
      bool seen;
      ReprGuard g(v.heap(), seen);
      if (seen) {
        out += "[...]";
        return;
      }
      out.push_back('[');
      repr_items(out, v.as_list().items());
      out.push_back(']');
      return;
    }
    case Kind::Tuple: {
      bool seen;
      ReprGuard g(v.heap(), seen);
      if (seen) {
        out += "(...)";
        return;
      }
      const Tuple& t = v.as_tuple();
      out.push_back('(');
      repr_items(out, t.items());
      // (1,) needs the comma, since (1) is just a parenthesised value in Python.
      if (t.size() == 1) out.push_back(',');
      out.push_back(')');
      return;
    }
    case Kind::Dict: {
      bool seen;
      ReprGuard g(v.heap(), seen);
      if (seen) {
        out += "{...}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& e : v.as_dict()) {
        if (!first) out += ", ";
        first = false;
        repr_impl(out, e.key);
        out += ": ";
        repr_impl(out, e.value);
      }
      out.push_back('}');
      return;
    }
    case Kind::Set:
    case Kind::FrozenSet: {
      bool frozen = v.kind() == Kind::FrozenSet;
      const Set& s = v.as_set();
      // An empty set can't use the brace form, because {} is a dict.
      if (s.empty()) {
        out += frozen ? "frozenset()" : "set()";
        return;
      }
      bool seen;
      ReprGuard g(v.heap(), seen);
      if (seen) {
        out += frozen ? "frozenset(...)" : "set(...)";
        return;
      }
      if (frozen) out += "frozenset(";
      out.push_back('{');
      bool first = true;
      for (const auto& e : s) {
        if (!first) out += ", ";
        first = false;
        repr_impl(out, e.key);
      }
      out.push_back('}');
      if (frozen) out.push_back(')');
      return;
    }
    case Kind::Date:
      out += v.as_date().repr();
      return;
    case Kind::DateTime:
      out += v.as_datetime().repr();
      return;
    case Kind::TimeDelta:
      out += v.as_timedelta().repr();
      return;
    case Kind::Decimal:
      out += v.as_decimal().repr();
      return;
    case Kind::Object: {
      bool seen;
      // The object's own repr may print values that lead back to it, so it is guarded like a
      // container.
      ReprGuard g(v.heap(), seen);
      if (seen) {
        out += "...";
        return;
      }
      out += v.as_object().repr();
      return;
    }
    case Kind::Function:
      out += "<built-in function ";
      out += v.as_function().name();
      out.push_back('>');
      return;
  }
}
}  // namespace

void Value::repr_to(std::string& out) const { repr_impl(out, *this); }

std::string Value::repr() const {
  std::string out;
  repr_impl(out, *this);
  return out;
}

void Value::str_to(std::string& out) const {
  switch (kind_) {
    case Kind::Str:
      out += as_str();
      return;
    case Kind::Date:
      out += as_date().isoformat();
      return;
    case Kind::DateTime:
      out += as_datetime().isoformat(' ');
      return;
    case Kind::TimeDelta:
      out += as_timedelta().str();
      return;
    case Kind::Decimal:
      out += as_decimal().str();
      return;
    case Kind::Object:
      out += as_object().str();
      return;
    default:
      // Containers land here, so their elements are printed with repr even under str: a list
      // holding the text a gives ['a'].
      repr_impl(out, *this);
      return;
  }
}

std::string Value::str() const {
  if (kind_ == Kind::Str) return std::string(as_str());
  std::string out;
  str_to(out);
  return out;
}

// --- dates and times ---------------------------------------------------------------

namespace {
// Pads with zeros on the left to a minimum width; longer numbers are kept whole.
void pad(std::string& out, int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) out.append(static_cast<size_t>(width) - s.size(), '0');
  out += s;
}
}  // namespace

std::string Date::isoformat() const {
  std::string out;
  pad(out, year, 4);
  out.push_back('-');
  pad(out, month, 2);
  out.push_back('-');
  pad(out, day, 2);
  return out;
}

std::string Date::repr() const {
  return "datetime.date(" + std::to_string(year) + ", " + std::to_string(month) + ", " +
         std::to_string(day) + ")";
}

std::string DateTime::isoformat(char sep) const {
  std::string out = date.isoformat();
  out.push_back(sep);
  pad(out, hour, 2);
  out.push_back(':');
  pad(out, minute, 2);
  out.push_back(':');
  pad(out, second, 2);
  if (microsecond) {
    out.push_back('.');
    pad(out, microsecond, 6);
  }
  // An absent offset prints nothing, while an offset of zero prints +00:00.
  if (utc_offset) {
    int32_t off = *utc_offset;
    out.push_back(off < 0 ? '-' : '+');
    // The sign is written first and then removed, because division and remainder of a negative
    // number would give negative fields. -19800 becomes -05:30.
    if (off < 0) off = -off;
    pad(out, off / 3600, 2);
    out.push_back(':');
    pad(out, (off / 60) % 60, 2);
    if (off % 60) {
      out.push_back(':');
      pad(out, off % 60, 2);
    }
  }
  return out;
}

std::string DateTime::repr() const {
  std::string out = "datetime.datetime(" + std::to_string(date.year) + ", " +
                    std::to_string(date.month) + ", " + std::to_string(date.day) + ", " +
                    std::to_string(hour) + ", " + std::to_string(minute);
  // Arguments are positional, so a nonzero microsecond forces the second to be written even when
  // it is 0.
  if (microsecond) {
    out += ", " + std::to_string(second) + ", " + std::to_string(microsecond);
  } else if (second) {
    out += ", " + std::to_string(second);
  }
  if (utc_offset) {
    out += ", tzinfo=";
    repr_timezone(out, *utc_offset);
  }
  out.push_back(')');
  return out;
}

// Only the days carry a sign in the usual form: days = -1 with seconds = 82800 prints "-1 day,
// 23:00:00". Hours are not padded, so 3661 seconds give 1:01:01.
std::string TimeDelta::str() const {
  std::string out;
  if (days != 0) {
    out += std::to_string(days);
    out += (days == 1 || days == -1) ? " day, " : " days, ";
  }
  out += std::to_string(seconds / 3600);
  out.push_back(':');
  pad(out, (seconds / 60) % 60, 2);
  out.push_back(':');
  pad(out, seconds % 60, 2);
  if (microseconds) {
    out.push_back('.');
    pad(out, microseconds, 6);
  }
  return out;
}

std::string TimeDelta::repr() const {
  std::string out = "datetime.timedelta(";
  bool any = false;
  // Zero fields are left out, which works because each argument is written with its keyword; `any`
  // decides on the separator and on the bare 0 for an all-zero value.
  auto field = [&](const char* name, int64_t v) {
    if (v == 0) return;
    if (any) out += ", ";
    out += name;
    out.push_back('=');
    out += std::to_string(v);
    any = true;
  };
  field("days", days);
  field("seconds", seconds);
  field("microseconds", microseconds);
  if (!any) out += "0";
  out.push_back(')');
  return out;
}

void detail::append_escape(std::string& out, char32_t c) {
  if (c < 0x100)
    hex_escape(out, 'x', c, 2);
  else if (c < 0x10000)
    hex_escape(out, 'u', c, 4);
  else
    hex_escape(out, 'U', c, 8);
}

}  // namespace pycompat
