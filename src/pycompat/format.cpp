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
  char align = 0;  // '<', '>', '^', '=' or 0
  char sign = 0;   // '+', '-', ' ' or 0
  bool z = false;
  bool alternate = false;
  bool zero = false;
  int64_t width = -1;
  char grouping = 0;  // ',' or '_'
  int64_t precision = -1;
  char type = 0;
  bool zero_align = false;  // the '=' alignment came from the '0' flag
};

[[noreturn]] void bad_spec(const std::string& msg) { throw ValueError(msg); }

Spec parse_spec(std::string_view s) {
  Spec sp;
  size_t i = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  // [[fill]align]: the fill may be any code point.
  if (!s.empty()) {
    size_t j = 0;
    char32_t c = utf8::next(s, j);
    if (j < s.size() && is_align(s[j])) {
      sp.fill = c;
      sp.align = s[j];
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
  if (i < s.size() && s[i] == '0') {
    sp.zero = true;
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
  digits(sp.width);
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) sp.grouping = s[i++];
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) bad_spec("Cannot specify both ',' and '_'.");
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits(sp.precision)) bad_spec("Format specifier missing precision");
  }
  if (i < s.size()) sp.type = s[i++];
  if (i < s.size()) bad_spec("Invalid format specifier");
  if (sp.zero && sp.align == 0) {
    sp.fill = U'0';
    sp.align = '=';
    sp.zero_align = true;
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
    if (sp.zero && sp.align == '=' && sp.fill == U'0')
      min_width = sp.width - static_cast<int64_t>(prefix.size() + rest.size());
    ip = group_digits(int_part, sp.grouping, group_every, min_width);
  }
  std::string body = ip + std::string(rest);
  return pad(sp, prefix, body, '>');
}

std::string format_int(const BigInt& v, const Spec& sp, std::string_view type_name) {
  char type = sp.type ? sp.type : 'd';
  if (sp.precision >= 0) bad_spec("Precision not allowed in integer format specifier");
  if (type == 'c') {
    if (sp.sign) bad_spec("Sign not allowed with integer format specifier 'c'");
    auto cp = v.to_int64();
    if (!cp) throw OverflowError("Python int too large to convert to C long");
    if (*cp < 0 || *cp > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
    std::string ch;
    utf8::append(ch, static_cast<char32_t>(*cp));
    return pad(sp, "", ch, '<');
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
    default: {
      std::string msg = "Unknown format code '";
      msg += type;
      msg += "' for object of type '";
      msg += type_name;
      msg += "'";
      bad_spec(msg);
    }
  }
  if (sp.grouping == ',' && base != 10) {
    std::string msg = "Cannot specify ',' with '";
    msg += type;
    msg += "'.";
    bad_spec(msg);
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
  char type = sp.type;
  switch (type) {
    case 0:
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'n':
    case '%':
      break;
    default: {
      std::string msg = "Unknown format code '";
      msg += type;
      msg += "' for object of type 'float'";
      bad_spec(msg);
    }
  }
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
    plain.zero = false;
    plain.grouping = 0;
    return format_with_number_layout(plain, negative, "", "", body, 3);
  }
  return format_with_number_layout(sp, negative, "", body.substr(0, k), body.substr(k), 3);
}

std::string format_str(std::string_view s, Spec sp) {
  if (sp.type != 0 && sp.type != 's') {
    std::string msg = "Unknown format code '";
    msg += sp.type;
    msg += "' for object of type 'str'";
    bad_spec(msg);
  }
  // For text the '0' flag pads with zeros on the right.
  if (sp.zero_align) sp.align = '<';
  if (sp.sign == ' ') bad_spec("Space not allowed in string format specifier");
  if (sp.sign) bad_spec("Sign not allowed in string format specifier");
  if (sp.alternate) bad_spec("Alternate form (#) not allowed in string format specifier");
  if (sp.grouping) bad_spec(std::string("Cannot specify '") + sp.grouping + "' with 's'.");
  if (sp.align == '=') bad_spec("'=' alignment not allowed in string format specifier");
  std::string_view body = s;
  std::string cut;
  if (sp.precision >= 0) {
    cut = substr(s, 0, sp.precision);
    body = cut;
  }
  return pad(sp, "", body, '<');
}

}  // namespace

std::string format(const Value& v, std::string_view spec) {
  switch (v.kind()) {
    case Kind::Str:
      return spec.empty() ? std::string(v.as_str()) : format_str(v.as_str(), parse_spec(spec));
    case Kind::Bool:
      if (spec.empty()) return v.str();
      [[fallthrough]];
    case Kind::Int:
    case Kind::BigInt: {
      if (spec.empty()) return v.repr();
      Spec sp = parse_spec(spec);
      switch (sp.type) {
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case '%':
          return format_float(v.as_float(), sp);
        default:
          return format_int(v.as_bigint(), sp, v.type_name());
      }
    }
    case Kind::Float:
      return spec.empty() ? v.repr() : format_float(v.as_float(), parse_spec(spec));
    default:
      if (spec.empty()) return v.str();
      if (v.is_decimal()) {
        Spec sp = parse_spec(spec);
        if (sp.type == 0 && sp.precision < 0) return format_str(v.str(), sp);
        return format_float(v.as_decimal().to_double(), sp);
      }
      throw TypeError("unsupported format string passed to " + std::string(v.type_name()) +
                      ".__format__");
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
    char buf[16];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x100) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}
}  // namespace

std::string percent_format(std::string_view fmt, const Value& args) {
  std::vector<Value> positional;
  const Dict* mapping = nullptr;
  if (args.is_tuple())
    positional = args.as_tuple().items();
  else
    positional.push_back(args);
  if (args.is_dict()) mapping = &args.as_dict();
  // Any argument with item access other than a tuple or str counts as a mapping for
  // the "not all arguments converted" check, as in CPython.
  bool mapping_like = args.is_dict() || args.is_list() || args.is_bytes() || args.is_object();
  size_t next = 0;
  bool used_mapping = false;
  auto next_arg = [&]() -> const Value& {
    if (next >= positional.size()) throw TypeError("not enough arguments for format string");
    return positional[next++];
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
    Value mapped;
    bool have_mapped = false;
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
      Value key(fmt.substr(i + 1, j - i - 2));
      mapped = mapping->at(key);
      have_mapped = true;
      used_mapping = true;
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
        const Value& w = next_arg();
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
    const Value& arg = have_mapped ? mapped : next_arg();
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
  if (!used_mapping && next < positional.size() && !(mapping_like && !args.is_tuple()))
    throw TypeError("not all arguments converted during string formatting");
  return out;
}

// --- str.format ------------------------------------------------------------------------------

namespace {
Value resolve_field(std::string_view field, Args args, KwArgs kwargs, size_t& auto_index,
                    int& numbering) {
  size_t k = 0;
  while (k < field.size() && field[k] != '.' && field[k] != '[') ++k;
  std::string_view head = field.substr(0, k);
  Value obj;
  bool numeric = !head.empty();
  for (char c : head)
    if (c < '0' || c > '9') numeric = false;
  if (head.empty()) {
    if (numbering == 1)
      throw ValueError(
          "cannot switch from manual field specification to automatic field numbering");
    numbering = 2;
    size_t idx = auto_index++;
    if (idx >= args.size())
      throw IndexError("Replacement index " + std::to_string(idx) +
                       " out of range for positional args tuple");
    obj = args[idx];
  } else if (numeric) {
    if (numbering == 2)
      throw ValueError(
          "cannot switch from automatic field numbering to manual field specification");
    numbering = 1;
    size_t idx = head.size() > 18 ? SIZE_MAX : std::stoull(std::string(head));
    if (idx >= args.size())
      throw IndexError("Replacement index " + std::to_string(idx) +
                       " out of range for positional args tuple");
    obj = args[idx];
  } else {
    const Value* v = find_kwarg(kwargs, head);
    if (!v) throw KeyError(repr_str(head));
    obj = *v;
  }
  while (k < field.size()) {
    if (field[k] == '.') {
      size_t e = k + 1;
      while (e < field.size() && field[e] != '.' && field[e] != '[') ++e;
      obj = getattr(obj, field.substr(k + 1, e - k - 1));
      k = e;
    } else {
      size_t e = field.find(']', k);
      if (e == std::string_view::npos) throw ValueError("Missing ']' in format string");
      std::string_view key = field.substr(k + 1, e - k - 1);
      bool digits = !key.empty();
      for (char c : key)
        if (c < '0' || c > '9') digits = false;
      obj = digits ? getitem(obj, parse_int(key)) : getitem(obj, Value(key));
      k = e + 1;
      if (k < field.size() && field[k] != '.' && field[k] != '[')
        throw ValueError("Only '.' or '[' may follow ']' in format field specifier");
    }
  }
  return obj;
}

std::string format_impl(std::string_view fmt, Args args, KwArgs kwargs, size_t& auto_index,
                        int& numbering, int depth) {
  if (depth > 2) throw ValueError("Max string recursion exceeded");
  std::string out;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      throw ValueError("Single '}' encountered in format string");
    }
    if (c != '{') {
      size_t j = fmt.find_first_of("{}", i);
      if (j == std::string_view::npos) j = fmt.size();
      out.append(fmt.substr(i, j - i));
      i = j;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    // Find the matching close brace, allowing nested fields in the spec.
    size_t j = i + 1;
    int level = 1;
    while (j < fmt.size()) {
      if (fmt[j] == '{')
        ++level;
      else if (fmt[j] == '}' && --level == 0)
        break;
      ++j;
    }
    if (j >= fmt.size())
      throw ValueError(level > 1 ? "expected '}' before end of string"
                                 : "Single '{' encountered in format string");
    std::string_view inner = fmt.substr(i + 1, j - i - 1);
    i = j + 1;
    // field_name [! conversion] [: spec]; '[...]' may contain ':' or '!'.
    size_t k = 0;
    while (k < inner.size() && inner[k] != '!' && inner[k] != ':') {
      if (inner[k] == '[') {
        size_t e = inner.find(']', k);
        if (e == std::string_view::npos) break;
        k = e;
      }
      ++k;
    }
    std::string_view field = inner.substr(0, k);
    char conversion = 0;
    std::string_view spec;
    if (k < inner.size() && inner[k] == '!') {
      if (k + 1 >= inner.size())
        throw ValueError("end of string while looking for conversion specifier");
      conversion = inner[k + 1];
      k += 2;
      if (k < inner.size() && inner[k] != ':')
        throw ValueError("expected ':' after conversion specifier");
    }
    if (k < inner.size() && inner[k] == ':') spec = inner.substr(k + 1);
    Value v = resolve_field(field, args, kwargs, auto_index, numbering);
    switch (conversion) {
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
        throw ValueError(std::string("Unknown conversion specifier ") + conversion);
    }
    std::string expanded;
    if (spec.find('{') != std::string_view::npos) {
      expanded = format_impl(spec, args, kwargs, auto_index, numbering, depth + 1);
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
  return format_impl(fmt, args, kwargs, auto_index, numbering, 0);
}

}  // namespace pycompat
