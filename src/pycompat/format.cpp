// format(), str.format() and printf-style % formatting with Python's rules.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pycompat/internal.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace pycompat {

using namespace detail;

namespace {

struct Spec {
  char32_t fill = U' ';
  char align = 0;  // '<', '>', '^', '=' or 0 (the type's default)
  char sign = 0;   // '+', '-', ' ' or 0
  bool z = false;
  bool alternate = false;
  int64_t width = -1;
  char grouping = 0;  // ',' or '_'
  int64_t precision = -1;
  char32_t type = 0;       // the presentation type, or the type's default
  bool zero_flag = false;  // the fill and alignment came from the '0' flag
  bool align_given = false;
  bool width_leading_zero = false;  // the width's digits begin with '0'
};

[[noreturn]] void bad_spec(const std::string& msg) { throw ValueError(msg); }

// A presentation type as error messages quote it.
std::string type_char(char32_t c) {
  if (c > 32 && c < 128) return std::string(1, static_cast<char>(c));
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x%x", static_cast<unsigned>(c));
  return buf;
}

// The presentation types of float: "e", "E", "f", "F", "g", "G", "n" and "%".
bool float_type(char32_t t) {
  return t < 128 && t != 0 &&
         std::string_view("eEfFgGn%").find(static_cast<char>(t)) != std::string_view::npos;
}

[[noreturn]] void unknown_type(char32_t type, std::string_view type_name) {
  bad_spec("Unknown format code '" + type_char(type) + "' for object of type '" +
           std::string(type_name) + "'");
}

// Parses a format specification as CPython does for the built-in types: `default_type`
// and `default_align` are the type's own ("d" and ">" for int, "s" and "<" for str).
// The '0' flag pads with zeros unless a fill is given, after the sign for numbers.
Spec parse_spec(std::string_view s, std::string_view type_name, char default_type,
                char default_align) {
  Spec sp;
  sp.type = default_type;
  size_t i = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  bool fill_given = false;
  // [[fill]align]: the fill may be any code point.
  if (!s.empty()) {
    size_t j = 0;
    char32_t c = utf8::next(s, j);
    if (j < s.size() && is_align(s[j])) {
      sp.fill = c;
      sp.align = s[j];
      fill_given = true;
      i = j + 1;
    } else if (is_align(s[0])) {
      sp.align = s[0];
      i = 1;
    }
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) sp.sign = s[i++];
  if (i < s.size() && s[i] == 'z') {
    sp.z = true;
    ++i;
  }
  if (i < s.size() && s[i] == '#') {
    sp.alternate = true;
    ++i;
  }
  sp.align_given = sp.align != 0;
  if (!fill_given && i < s.size() && s[i] == '0') {
    sp.fill = U'0';
    sp.zero_flag = true;
    if (sp.align == 0 && default_align == '>') sp.align = '=';
    ++i;
  }
  auto digits = [&](int64_t& out) {
    size_t st = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      if (v > 1000000000) bad_spec("Too many decimal digits in format string");
      ++i;
    }
    if (i > st) out = v;
    return i > st;
  };
  sp.width_leading_zero = i < s.size() && s[i] == '0';
  digits(sp.width);
  if (i < s.size() && s[i] == ',') {
    sp.grouping = ',';
    ++i;
  }
  if (i < s.size() && s[i] == '_') {
    if (sp.grouping) bad_spec("Cannot specify both ',' and '_'.");
    sp.grouping = '_';
    ++i;
  }
  if (i < s.size() && s[i] == ',' && sp.grouping == '_')
    bad_spec("Cannot specify both ',' and '_'.");
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits(sp.precision)) bad_spec("Format specifier missing precision");
  }
  size_t after_type = i;
  if (i < s.size()) sp.type = utf8::next(s, after_type);
  if (after_type < s.size())
    bad_spec("Invalid format specifier '" + std::string(s) + "' for object of type '" +
             std::string(type_name) + "'");
  if (sp.grouping) {
    switch (sp.type) {
      case 'd':
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G':
      case '%':
      case 'F':
      case 0:
        break;
      case 'b':
      case 'o':
      case 'x':
      case 'X':
        if (sp.grouping == '_') break;
        [[fallthrough]];
      default:
        bad_spec(std::string("Cannot specify '") + sp.grouping + "' with '" + type_char(sp.type) +
                 "'.");
    }
  }
  return sp;
}

std::string fill_str(char32_t fill, int64_t n) {
  std::string one;
  utf8::append(one, fill);
  std::string out;
  for (int64_t k = 0; k < n; ++k) out += one;
  return out;
}

// Pads `body` (already with its sign and prefix split out) to the spec's width.
std::string pad(const Spec& sp, std::string_view prefix, std::string_view body,
                char default_align) {
  int64_t len = static_cast<int64_t>(length(prefix) + length(body));
  char align = sp.align ? sp.align : default_align;
  if (sp.width <= len) return std::string(prefix) + std::string(body);
  int64_t n = sp.width - len;
  switch (align) {
    case '<':
      return std::string(prefix) + std::string(body) + fill_str(sp.fill, n);
    case '^':
      return fill_str(sp.fill, n / 2) + std::string(prefix) + std::string(body) +
             fill_str(sp.fill, n - n / 2);
    case '=':
      return std::string(prefix) + fill_str(sp.fill, n) + std::string(body);
    default:
      return fill_str(sp.fill, n) + std::string(prefix) + std::string(body);
  }
}

// Inserts separators every `every` digits into a run of digits; when `min_width` > 0
// the run is first extended with zeros (zero padding counts the separators).
std::string group_digits(std::string_view digits, char sep, int every, int64_t min_width) {
  std::string d(digits);
  auto grouped_len = [&](size_t n) {
    return static_cast<int64_t>(n + (n - 1) / static_cast<size_t>(every));
  };
  while (min_width > 0 && grouped_len(d.size()) < min_width) d.insert(d.begin(), '0');
  std::string out;
  size_t n = d.size();
  for (size_t k = 0; k < n; ++k) {
    if (k > 0 && (n - k) % static_cast<size_t>(every) == 0) out.push_back(sep);
    out.push_back(d[k]);
  }
  // A zero-padded run that starts with a separator gets one more zero.
  if (!out.empty() && out[0] == sep) out.insert(out.begin(), '0');
  return out;
}

std::string format_with_number_layout(const Spec& sp, bool negative, std::string_view prefix_extra,
                                      std::string_view int_part, std::string_view rest,
                                      int group_every) {
  std::string prefix;
  if (negative)
    prefix = "-";
  else if (sp.sign == '+')
    prefix = "+";
  else if (sp.sign == ' ')
    prefix = " ";
  prefix += prefix_extra;
  std::string ip(int_part);
  if (sp.grouping) {
    int64_t min_width = 0;
    if (sp.align == '=' && sp.fill == U'0')
      min_width = sp.width - static_cast<int64_t>(prefix.size() + rest.size());
    ip = group_digits(int_part, sp.grouping, group_every, min_width);
  }
  std::string body = ip + std::string(rest);
  return pad(sp, prefix, body, '>');
}

std::string format_int(const BigInt& v, const Spec& sp) {
  const auto type = static_cast<char>(sp.type);
  if (sp.precision >= 0) bad_spec("Precision not allowed in integer format specifier");
  if (sp.z) bad_spec("Negative zero coercion (z) not allowed in integer format specifier");
  if (type == 'c') {
    if (sp.sign) bad_spec("Sign not allowed with integer format specifier 'c'");
    if (sp.alternate) bad_spec("Alternate form (#) not allowed with integer format specifier 'c'");
    auto cp = v.to_int64();
    if (!cp) throw OverflowError("Python int too large to convert to C long");
    if (*cp < 0 || *cp > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
    std::string ch;
    utf8::append(ch, static_cast<char32_t>(*cp));
    return pad(sp, "", ch, '>');
  }
  int base = 10;
  std::string prefix;
  switch (type) {
    case 'd':
    case 'n':
      break;
    case 'x':
      base = 16;
      prefix = "0x";
      break;
    case 'X':
      base = 16;
      prefix = "0X";
      break;
    case 'o':
      base = 8;
      prefix = "0o";
      break;
    case 'b':
      base = 2;
      prefix = "0b";
      break;
    default:
      break;
  }
  std::string digits = v.abs().to_string(base);
  if (type == 'X') {
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (!sp.alternate) prefix.clear();
  return format_with_number_layout(sp, v.is_negative(), prefix, digits, "", base == 10 ? 3 : 4);
}

// Fixed or exponent text of |d| with C's rules (glibc rounds exactly).
std::string c_format(double d, char conv, int64_t precision, bool alternate) {
  char fmt[8] = "%";
  size_t k = 1;
  if (alternate) fmt[k++] = '#';
  fmt[k++] = '.';
  fmt[k++] = '*';
  fmt[k++] = conv;
  fmt[k] = 0;
  int n = std::snprintf(nullptr, 0, fmt, static_cast<int>(precision), d);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, static_cast<int>(precision), d);
  out.resize(static_cast<size_t>(n));
  return out;
}

void strip_trailing_zeros(std::string& s) {
  size_t e = s.find_first_of("eE");
  std::string exp = e == std::string::npos ? "" : s.substr(e);
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  s = mant + exp;
}

std::string format_float(double d, const Spec& sp) {
  const auto type = static_cast<char>(sp.type);
  bool negative = std::signbit(d);
  double a = std::fabs(d);
  bool upper = type == 'E' || type == 'F' || type == 'G';
  std::string body;
  if (std::isnan(d) || std::isinf(d)) {
    body = std::isnan(d) ? "nan" : "inf";
    if (std::isnan(d)) negative = false;
    if (upper) body = std::isnan(d) ? "NAN" : "INF";
    if (type == '%') body += "%";
  } else {
    int64_t p = sp.precision;
    switch (type) {
      case 'e':
      case 'E':
        body = c_format(a, type, p < 0 ? 6 : p, sp.alternate);
        break;
      case 'f':
      case 'F':
        body = c_format(a, 'f', p < 0 ? 6 : p, sp.alternate);
        break;
      case '%':
        body = c_format(a * 100, 'f', p < 0 ? 6 : p, sp.alternate) + "%";
        break;
      case 'g':
      case 'G':
      case 'n': {
        if (p == 0) p = 1;
        body = c_format(a, type == 'G' ? 'G' : 'g', p < 0 ? 6 : p, sp.alternate);
        break;
      }
      default: {
        if (p < 0) {
          body = repr_float(a);
          // The alternate form always shows a decimal point ("1.e+16").
          if (sp.alternate && body.find('.') == std::string::npos)
            body.insert(std::min(body.find('e'), body.size()), ".");
        } else {
          // Like 'g', but exponent form once exp >= p - 1 and at least one
          // digit after the point in fixed form.
          if (p == 0) p = 1;
          std::string e = c_format(a, 'e', p - 1, false);
          int exp10 = std::atoi(e.c_str() + e.find('e') + 1);
          if (exp10 >= -4 && exp10 < p - 1) {
            body = c_format(a, 'f', p - 1 - exp10, sp.alternate);
            if (!sp.alternate) strip_trailing_zeros(body);
            if (body.find('.') == std::string::npos) body += ".0";
          } else {
            body = sp.alternate ? c_format(a, 'e', p - 1, true) : e;
            if (!sp.alternate) strip_trailing_zeros(body);
          }
        }
      }
    }
    if (sp.z && negative) {
      bool all_zero = true;
      for (char c : body) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') all_zero = false;
      }
      if (all_zero) negative = false;
    }
  }
  // Split the integer digits from the rest for grouping.
  size_t k = 0;
  while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k;
  if (k == 0) {
    // "inf" / "nan": no digits to group or to extend with zeros.
    Spec plain = sp;
    plain.grouping = 0;
    return format_with_number_layout(plain, negative, "", "", body, 3);
  }
  return format_with_number_layout(sp, negative, "", body.substr(0, k), body.substr(k), 3);
}

std::string format_str(std::string_view s, const Spec& sp) {
  if (sp.sign == ' ') bad_spec("Space not allowed in string format specifier");
  if (sp.sign) bad_spec("Sign not allowed in string format specifier");
  if (sp.z) bad_spec("Negative zero coercion (z) not allowed in string format specifier");
  if (sp.alternate) bad_spec("Alternate form (#) not allowed in string format specifier");
  if (sp.align == '=') bad_spec("'=' alignment not allowed in string format specifier");
  std::string_view body = s;
  std::string cut;
  if (sp.precision >= 0) {
    cut = substr(s, 0, sp.precision);
    body = cut;
  }
  return pad(sp, "", body, '<');
}

// format(Decimal, spec) for the specifications that need no rounding: fill, alignment,
// sign, "z", zero padding, width and "," grouping around str(d). A presentation type or
// a precision would round the value in decimal arithmetic, which this library does not
// provide: those are refused.
std::string format_decimal(const Decimal& d, std::string_view spec) {
  // Decimal reads its specification itself and names any fault the same way.
  Spec sp;
  try {
    sp = parse_spec(spec, "decimal.Decimal", 0, '>');
  } catch (const ValueError&) {
    bad_spec("invalid format string");
  }
  const bool known_type = sp.type == 0 || float_type(sp.type);
  // Decimal takes the '0' flag only without an alignment, and no width beginning with 0.
  if (sp.grouping == '_' || sp.alternate || !known_type || (sp.zero_flag && sp.align_given) ||
      sp.width_leading_zero)
    bad_spec("invalid format string");
  if (sp.type != 0 || sp.precision >= 0)
    throw ValueError("format specifier '" + std::string(spec) +
                     "' rounds a Decimal, which is not supported");
  std::string text = d.str();
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  if (negative && sp.z && d.is_zero()) negative = false;
  if (!d.is_finite()) {
    // No zero padding for Infinity and NaN: the '0' flag pads with spaces there.
    if (sp.zero_flag) {
      sp.fill = U' ';
      sp.align = '>';
    }
    Spec plain = sp;
    plain.grouping = 0;
    return format_with_number_layout(plain, negative, "", "", text, 3);
  }
  size_t k = 0;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
  return format_with_number_layout(sp, negative, "", text.substr(0, k), text.substr(k), 3);
}

}  // namespace

std::string format(const Value& v, std::string_view spec) {
  if (spec.empty()) return v.is_int() ? v.repr() : v.str();
  switch (v.kind()) {
    case Kind::Str: {
      Spec sp = parse_spec(spec, "str", 's', '<');
      if (sp.type != 's') unknown_type(sp.type, "str");
      return format_str(v.as_str(), sp);
    }
    case Kind::Bool:
    case Kind::Int:
    case Kind::BigInt: {
      Spec sp = parse_spec(spec, v.type_name(), 'd', '>');
      switch (sp.type) {
        case 'b':
        case 'c':
        case 'd':
        case 'o':
        case 'x':
        case 'X':
        case 'n':
          return format_int(v.as_bigint(), sp);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case '%':
          return format_float(v.as_float(), sp);
        default:
          unknown_type(sp.type, v.type_name());
      }
    }
    case Kind::Float: {
      Spec sp = parse_spec(spec, "float", 0, '>');
      if (sp.type != 0 && !float_type(sp.type)) unknown_type(sp.type, "float");
      return format_float(v.as_float(), sp);
    }
    case Kind::Decimal:
      return format_decimal(v.as_decimal(), spec);
    case Kind::Date:
      return v.as_date().strftime(spec);
    case Kind::DateTime:
      return v.as_datetime().strftime(spec);
    default:
      throw TypeError("unsupported format string passed to " + tp_name(v) + ".__format__");
  }
}

// --- printf-style formatting ------------------------------------------------------------

namespace {
std::string ascii_repr(const Value& v) {
  std::string r = v.repr();
  std::string out;
  size_t i = 0;
  while (i < r.size()) {
    char32_t c = utf8::next(r, i);
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      append_escape(out, c);
  }
  return out;
}
}  // namespace

std::string percent_format(std::string_view fmt, const Value& args) {
  // The arguments as CPython walks them: a tuple one item at a time, any other value
  // once as a whole. A "%(key)" conversion takes its value from the mapping and starts
  // the walk again over that one value, so positional conversions after it fail.
  Value current = args;
  int64_t arglen = args.is_tuple() ? static_cast<int64_t>(args.as_tuple().size()) : -1;
  int64_t argidx = args.is_tuple() ? 0 : -2;
  // Any argument with item access other than a tuple or str is a mapping.
  const bool mapping = args.is_dict() || args.is_list() || args.is_bytes() || args.is_object();
  auto next_arg = [&]() -> Value {
    if (argidx >= arglen) throw TypeError("not enough arguments for format string");
    ++argidx;
    if (arglen < 0) return current;
    return current.as_tuple()[static_cast<size_t>(argidx - 1)];
  };
  std::string out;
  size_t i = 0;
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= fmt.size()) throw ValueError("incomplete format");
    if (fmt[i] == '(') {
      if (!mapping) throw TypeError("format requires a mapping");
      size_t depth = 1, j = i + 1;
      while (j < fmt.size() && depth) {
        if (fmt[j] == '(')
          ++depth;
        else if (fmt[j] == ')')
          --depth;
        ++j;
      }
      if (depth) throw ValueError("incomplete format key");
      current = getitem(args, Value(fmt.substr(i + 1, j - i - 2)));
      arglen = -1;
      argidx = -2;
      i = j;
    }
    Spec sp;
    bool left = false, zero = false;
    for (; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (c == '-')
        left = true;
      else if (c == '+')
        sp.sign = '+';
      else if (c == ' ') {
        if (sp.sign != '+') sp.sign = ' ';
      } else if (c == '#')
        sp.alternate = true;
      else if (c == '0')
        zero = true;
      else
        break;
    }
    auto read_num = [&](int64_t& target) {
      if (i < fmt.size() && fmt[i] == '*') {
        const Value w = next_arg();
        if (!w.is_int() && !w.is_bool()) throw TypeError("* wants int");
        target = w.as_int();
        ++i;
        return;
      }
      int64_t v = -1;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (fmt[i] - '0');
        if (v > 1000000000) throw ValueError("width too big");
        ++i;
      }
      target = v;
    };
    read_num(sp.width);
    if (sp.width < -1) {
      left = true;
      sp.width = -sp.width;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      read_num(sp.precision);
      if (sp.precision < 0) sp.precision = 0;
    }
    while (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L')) ++i;
    if (i >= fmt.size()) throw ValueError("incomplete format");
    char conv = fmt[i++];
    if (conv == '%' && i - 1 == pct + 1) {
      out.push_back('%');  // "%%"
      continue;
    }
    const Value arg = next_arg();
    sp.align = left ? '<' : '>';
    std::string piece;
    switch (conv) {
      case 's':
      case 'r':
      case 'a': {
        std::string s = conv == 's' ? arg.str() : conv == 'r' ? arg.repr() : ascii_repr(arg);
        Spec ss;
        ss.align = sp.align;
        ss.width = sp.width;
        ss.precision = sp.precision;
        piece = format_str(s, ss);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        BigInt n;
        if (arg.is_int() || arg.is_bool())
          n = arg.as_bigint();
        else if ((conv == 'd' || conv == 'i' || conv == 'u') && arg.is_float())
          n = BigInt::from_double(arg.as_float());
        else if (conv == 'd' || conv == 'i' || conv == 'u')
          throw TypeError(std::string("%") + conv + " format: a real number is required, not " +
                          std::string(arg.type_name()));
        else
          throw TypeError(std::string("%") + conv + " format: an integer is required, not " +
                          std::string(arg.type_name()));
        int base = (conv == 'x' || conv == 'X') ? 16 : conv == 'o' ? 8 : 10;
        std::string digits = n.abs().to_string(base);
        if (conv == 'X')
          for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (sp.precision > static_cast<int64_t>(digits.size()))
          digits.insert(0, static_cast<size_t>(sp.precision) - digits.size(), '0');
        std::string prefix = n.is_negative()  ? "-"
                             : sp.sign == '+' ? "+"
                             : sp.sign == ' ' ? " "
                                              : "";
        if (sp.alternate && base == 16) prefix += conv == 'X' ? "0X" : "0x";
        if (sp.alternate && base == 8) prefix += "0o";
        Spec ps;
        ps.width = sp.width;
        if (left)
          ps.align = '<';
        else if (zero) {
          ps.align = '=';
          ps.fill = U'0';
        } else
          ps.align = '>';
        piece = pad(ps, prefix, digits, '>');
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        if (!arg.is_number()) {
          if (arg.is_decimal()) {
          } else {
            throw TypeError("must be real number, not " + std::string(arg.type_name()));
          }
        }
        double d = arg.is_decimal() ? arg.as_decimal().to_double() : arg.as_float();
        Spec fs;
        fs.sign = sp.sign;
        fs.alternate = sp.alternate;
        fs.precision = sp.precision < 0 ? 6 : sp.precision;
        fs.type = conv;
        fs.width = sp.width;
        if (left)
          fs.align = '<';
        else if (zero) {
          fs.align = '=';
          fs.fill = U'0';
        } else
          fs.align = '>';
        if (std::isnan(d) || std::isinf(d)) {
          if (!left && zero) {
            fs.align = '>';
            fs.fill = U' ';
          }
        }
        piece = format_float(d, fs);
        break;
      }
      case 'c': {
        std::string ch;
        if (arg.is_int()) {
          int64_t cp = arg.as_int();
          if (cp < 0 || cp > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
          utf8::append(ch, static_cast<char32_t>(cp));
        } else if (arg.is_str() && arg.str_length() == 1) {
          ch = arg.as_str();
        } else {
          throw TypeError("%c requires int or char");
        }
        Spec cs;
        cs.align = sp.align;
        cs.width = sp.width;
        piece = format_str(ch, cs);
        break;
      }
      default: {
        char buf[96];
        std::snprintf(buf, sizeof buf, "unsupported format character '%c' (0x%x) at index %zu",
                      conv, static_cast<unsigned>(static_cast<unsigned char>(conv)), i - 1);
        throw ValueError(buf);
      }
    }
    out += piece;
  }
  if (argidx < arglen && !mapping)
    throw TypeError("not all arguments converted during string formatting");
  return out;
}

// --- str.format ------------------------------------------------------------------------------

namespace {
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The index a run of digits spells; ValueError when it would not fit.
size_t field_index(std::string_view digits) {
  size_t v = 0;
  for (char c : digits) {
    if (v > (SIZE_MAX / 4 - 9) / 10) bad_spec("Too many decimal digits in format string");
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  return v;
}

// The value a field name ("0", "name", "0.attr[key]", "" for automatic numbering) names.
Value resolve_field(std::string_view field, Args args, KwArgs kwargs, size_t& auto_index,
                    int& numbering) {
  size_t k = 0;
  while (k < field.size() && field[k] != '.' && field[k] != '[') ++k;
  std::string_view head = field.substr(0, k);
  Value obj;
  if (head.empty() || all_digits(head)) {
    size_t idx;
    if (head.empty()) {
      if (numbering == 1)
        bad_spec("cannot switch from manual field specification to automatic field numbering");
      numbering = 2;
      idx = auto_index++;
    } else {
      if (numbering == 2)
        bad_spec("cannot switch from automatic field numbering to manual field specification");
      numbering = 1;
      idx = field_index(head);
    }
    if (idx >= args.size())
      throw IndexError("Replacement index " + std::to_string(idx) +
                       " out of range for positional args tuple");
    obj = args[idx];
  } else {
    const Value* v = find_kwarg(kwargs, head);
    if (!v) throw KeyError(repr_str(head));
    obj = *v;
  }
  // Then ".attr" and "[key]" parts; an index key of digits only is an int.
  while (k < field.size()) {
    const char kind = field[k++];
    std::string_view name;
    if (kind == '.') {
      size_t e = k;
      while (e < field.size() && field[e] != '.' && field[e] != '[') ++e;
      name = field.substr(k, e - k);
      k = e;
    } else if (kind == '[') {
      size_t e = field.find(']', k);
      if (e == std::string_view::npos) bad_spec("Missing ']' in format string");
      name = field.substr(k, e - k);
      k = e + 1;
    } else {
      bad_spec("Only '.' or '[' may follow ']' in format field specifier");
    }
    if (name.empty()) bad_spec("Empty attribute in format string");
    if (kind == '.')
      obj = getattr(obj, name);
    else
      obj = all_digits(name) ? getitem(obj, Value(static_cast<int64_t>(field_index(name))))
                             : getitem(obj, Value(name));
  }
  return obj;
}

// One replacement field after its "{": the field name, the conversion and the spec.
struct Field {
  std::string_view name;
  char32_t conversion = 0;
  std::string_view spec;
  bool spec_has_fields = false;
};

// Reads a replacement field from fmt[i] (just after its "{") and moves `i` past its
// closing "}", with CPython's messages for every malformed field.
Field parse_field(std::string_view fmt, size_t& i) {
  Field f;
  const size_t start = i;
  char c = 0;
  while (i < fmt.size()) {
    c = fmt[i++];
    if (c == '{') bad_spec("unexpected '{' in field name");
    if (c == '[') {
      while (i < fmt.size() && fmt[i] != ']') ++i;
      continue;
    }
    if (c == '}' || c == ':' || c == '!') break;
  }
  if (c != '}' && c != ':' && c != '!') bad_spec("expected '}' before end of string");
  f.name = fmt.substr(start, i - 1 - start);
  if (c == '}') return f;
  if (c == '!') {
    if (i >= fmt.size()) bad_spec("end of string while looking for conversion specifier");
    f.conversion = utf8::next(fmt, i);
    if (i < fmt.size()) {
      c = fmt[i++];
      if (c == '}') return f;
      if (c != ':') bad_spec("expected ':' after conversion specifier");
    }
  }
  const size_t spec_start = i;
  int count = 1;
  while (i < fmt.size()) {
    c = fmt[i++];
    if (c == '{') {
      f.spec_has_fields = true;
      ++count;
    } else if (c == '}' && --count == 0) {
      f.spec = fmt.substr(spec_start, i - 1 - spec_start);
      return f;
    }
  }
  bad_spec("unmatched '{' in format spec");
}

// str.format over `fmt`; `depth` counts how many more levels of fields inside format
// specifications may be expanded.
std::string format_impl(std::string_view fmt, Args args, KwArgs kwargs, size_t& auto_index,
                        int& numbering, int depth) {
  if (depth <= 0) bad_spec("Max string recursion exceeded");
  std::string out;
  size_t i = 0;
  while (i < fmt.size()) {
    size_t j = fmt.find_first_of("{}", i);
    if (j == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, j - i));
    const char c = fmt[j];
    i = j + 1;
    const bool doubled = i < fmt.size() && fmt[i] == c;
    if (c == '}' && !doubled) bad_spec("Single '}' encountered in format string");
    if (c == '{' && i >= fmt.size()) bad_spec("Single '{' encountered in format string");
    if (doubled) {
      out.push_back(c);
      ++i;
      continue;
    }
    Field f = parse_field(fmt, i);
    Value v = resolve_field(f.name, args, kwargs, auto_index, numbering);
    switch (f.conversion) {
      case 0:
        break;
      case 'r':
        v = Value(v.repr());
        break;
      case 's':
        v = Value(v.str());
        break;
      case 'a':
        v = Value(ascii_repr(v));
        break;
      default:
        bad_spec("Unknown conversion specifier " +
                 (f.conversion > 32 && f.conversion < 127
                      ? std::string(1, static_cast<char>(f.conversion))
                      : type_char(f.conversion)));
    }
    std::string expanded;
    std::string_view spec = f.spec;
    if (f.spec_has_fields) {
      expanded = format_impl(spec, args, kwargs, auto_index, numbering, depth - 1);
      spec = expanded;
    }
    out += format(v, spec);
  }
  return out;
}
}  // namespace

std::string str_format(std::string_view fmt, Args args, KwArgs kwargs) {
  size_t auto_index = 0;
  int numbering = 0;
  return format_impl(fmt, args, kwargs, auto_index, numbering, 2);
}

}  // namespace pycompat
