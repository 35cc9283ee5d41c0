// The standard filters, with the template language's argument names, defaults and
// results.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "jinja/lexer.hpp"
#include "jinja/runtime.hpp"
#include "pycompat/utf8.hpp"
#include "pycompat/json.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace jinja::detail {

namespace {

using pycompat::KwArg;

// Binds a filter's arguments to its parameters the way a Python call does. `hidden`
// counts the parameters the engine passes itself (the input value included), so that
// the messages count as the template language's do.
struct Signature {
  // The name shown in error messages. It can differ from the filter's template name: "truncate"
  // reports itself as do_truncate().
  const char* function;
  int hidden;
  // In positional order. The vector that bind() returns uses the same order, so callers read
  // parameter i as p[i].
  std::vector<const char*> names;
  // How many of the leading names have no default. Required parameters must therefore come before
  // optional ones.
  std::size_t required;
};

// Picks the noun from the count passed in. For the "takes" message that count is the upper limit
// of the range, not the number of arguments given.
std::string plural_args(std::size_t n) { return n == 1 ? "argument" : "arguments"; }

// Works in three passes: positional arguments fill slots from the left, keyword arguments fill
// slots by name, and defaults fill what is left. The result has exactly one value per name. A call
// that does not fit throws TypeError before the filter touches its input, provided the filter
// calls bind() first.
std::vector<Value> bind(const Signature& sig, Args args, KwArgs kwargs,
                        std::vector<Value> defaults) {
  const std::size_t n = sig.names.size();
  // An optional per slot keeps "not passed" apart from "passed as none". An explicit none fills
  // its slot and so suppresses the default.
  std::vector<std::optional<Value>> slots(n);
  const std::string fname = std::string(sig.function) + "()";
  // Must come before the copy loop, which writes slots[i] without a bounds check.
  if (args.size() > n) {
    // Both ends include the hidden parameters. For truncate (2 hidden, 0 required, 4 names), five
    // arguments give "do_truncate() takes from 2 to 6 positional arguments but 7 were given". When
    // nothing is optional the two ends meet and a single number is printed.
    std::size_t lo = sig.hidden + sig.required, hi = sig.hidden + n;
    std::string takes =
        lo == hi ? std::to_string(hi) : "from " + std::to_string(lo) + " to " + std::to_string(hi);
    throw pycompat::TypeError(fname + " takes " + takes + " positional " + plural_args(hi) +
                              " but " + std::to_string(sig.hidden + args.size()) +
                              (sig.hidden + args.size() == 1 ? " was" : " were") + " given");
  }
  for (std::size_t i = 0; i < args.size(); ++i) slots[i] = args[i];
  for (const KwArg& kw : kwargs) {
    std::size_t i = 0;
    while (i < n && kw.name != sig.names[i]) ++i;
    // The linear search stopped at n, so no parameter has this name. The test has to precede the
    // use of slots[i].
    if (i == n)
      throw pycompat::TypeError(fname + " got an unexpected keyword argument '" + kw.name + "'");
    // Catches a keyword that repeats a positional argument as well as a keyword given twice.
    if (slots[i])
      throw pycompat::TypeError(fname + " got multiple values for argument '" + kw.name + "'");
    slots[i] = kw.value;
  }
  // All missing names are collected first, so that one message can list them together.
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < sig.required; ++i)
    if (!slots[i]) missing.push_back(std::string("'") + sig.names[i] + "'");
  if (!missing.empty()) {
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      // Two names are joined as "'old' and 'new'". Three or more get commas, with ", and " before
      // the last one.
      if (i) list += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
      list += missing[i];
    }
    throw pycompat::TypeError(fname + " missing " + std::to_string(missing.size()) +
                              " required positional " + plural_args(missing.size()) + ": " + list);
  }
  std::vector<Value> out(n);
  // Defaults are aligned to the right, as in a Python signature. For replace, with three names and
  // one default, first_default is 2, so the default belongs to "count". The defaults may not
  // outnumber the names, because this unsigned subtraction would wrap around.
  const std::size_t first_default = n - defaults.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Tests whether the slot was filled, not whether its value is truthy, so 0, false and none
    // passed by the template are kept.
    if (slots[i])
      out[i] = std::move(*slots[i]);
    else if (i >= first_default)
      out[i] = defaults[i - first_default];
  }
  return out;
}

// A value that is already a string is returned as it is; anything else is replaced by its string
// form.
Value soft_str(const Value& v) { return v.is_str() ? v : Value(v.str()); }

// The method is chosen by its Python name at run time, so a misspelled name is not caught when
// compiling.
Value str_method(const Value& s, std::string_view name, std::vector<Value> args = {}) {
  return pycompat::call_method(s, name, args);
}

// Used to build comparison keys, not results. Only strings are lowered; numbers and other values
// pass through and compare as themselves.
Value ignore_case(const Value& v) { return v.is_str() ? str_method(v, "lower") : v; }

// The parts of an attribute path "a.b.0": digit-only parts are integer indices.
std::vector<Value> attribute_parts(const Value& attribute) {
  // None gives an empty path, which makes get_path() return the item itself. That is how filters
  // with an optional attribute work on whole items without a separate branch.
  std::vector<Value> parts;
  if (attribute.is_none()) return parts;
  // A non-string attribute, such as the integer 0, is one lookup key and is not split.
  if (!attribute.is_str()) {
    parts.push_back(attribute);
    return parts;
  }
  std::string_view s = attribute.as_str();
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The emptiness test is needed because all_of is true for an empty range, and the empty part
    // of "a..b" would otherwise be sent to the integer conversion. A part such as "-1" is not
    // digits only and stays a string.
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
      parts.push_back(pycompat::to_int(Value(part)));
    else
      parts.push_back(Value(part));
    // Leaving the loop only after the part is stored makes sure that the text behind the last dot
    // is included.
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Follows the path one lookup at a time, feeding each result into the next. With an empty path the
// item comes back unchanged. The fallback pointer is only read during the call and may be null,
// which means that undefined results are kept.
Value get_path(Context& ctx, Value item, const std::vector<Value>& parts,
               const Value* fallback = nullptr) {
  for (const Value& part : parts) {
    item = ctx.getitem(item, part);
    // Checked after every step, not just the last. If the first part of "a.b" is undefined, "b" is
    // then looked up on the fallback value, and an undefined result there is replaced by the
    // fallback again.
    if (fallback && is_undefined(item)) item = *fallback;
  }
  return item;
}

// Wraps results that are already computed. The filters using it do their work, and raise their
// errors, when they are called and not when the template iterates over the result.
Value make_generator(std::string origin, std::vector<Value> items) {
  return Value::make_object<Generator>("generator", std::move(origin), std::move(items));
}

// Python's stable sort by precomputed keys with `<`.
std::vector<Value> sort_by_keys(std::vector<Value> items, const std::vector<Value>& keys,
                                bool reverse) {
  // Sorts positions instead of items, so that keys[i] keeps belonging to items[i] throughout. Both
  // vectors must have the same length.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Reversing swaps the operands of the comparison and does not flip the sorted result, so items
  // with equal keys keep their input order. With keys 1, 2, 1 for a, b, c the reverse order is b,
  // a, c; flipping the ascending result would give b, c, a.
  if (reverse)
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return pycompat::lt(keys[b], keys[a]); });
  else
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return pycompat::lt(keys[a], keys[b]); });
  std::vector<Value> out;
  out.reserve(items.size());
  // Items are moved out only once sorting is done. The order holds each position once, so no item
  // is moved twice.
  for (std::size_t i : order) out.push_back(std::move(items[i]));
  return out;
}

// Both kinds of quotes are replaced too, so that the text can stand inside a quoted attribute
// value. Going byte by byte is fine for UTF-8, because the bytes of a multi-byte character are
// never equal to an ASCII character.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Python's round(x, ndigits) for a float: the correctly rounded decimal value.
double round_float(double x, std::int64_t ndigits) {
  // Infinities and NaN have no decimal digits to round and are returned as they are.
  if (!std::isfinite(x) || ndigits > 308) return x;
  // No finite double reaches half of such a power of ten, so the result is zero. Multiplying by x
  // instead of returning 0.0 keeps the sign of a negative input.
  if (ndigits < -308) return 0.0 * x;
  if (ndigits >= 0) {
    char buf[400];
    // Formatting rounds the exact binary value, and reading the text back gives the nearest
    // double. 2.675 with two digits becomes 2.67, because the stored double lies slightly below
    // 2.675.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(ndigits), x);
    return std::strtod(buf, nullptr);
  }
  double scale = std::pow(10.0, static_cast<double>(-ndigits));
  double y = x / scale;
  // In the default rounding mode ties go to the even neighbour: 250.0 with ndigits -2 gives 2.5,
  // then 2, then 200.0.
  double r = std::nearbyint(y);
  return r * scale;
}

// "common" rounds to the nearest value and keeps integers as integers. "ceil" and "floor" scale
// the value, cut it to an integer and divide the scale out again. The method name is checked
// before the value, so a wrong name is reported whatever the input is.
Value do_round(const Value& value, const Value& precision_v, const Value& method_v) {
  std::string method = method_v.is_str() ? std::string(method_v.as_str()) : method_v.str();
  if (method != "common" && method != "ceil" && method != "floor")
    throw RenderError("FilterArgumentError", "method must be common, ceil or floor", 0);
  std::int64_t precision = precision_v.as_int();
  if (method == "common") {
    if (!value.is_number())
      throw pycompat::TypeError("type " + std::string(value.type_name()) +
                                " doesn't define __round__ method");
    if (value.is_int() || value.is_bool()) {
      // An integer has no decimals to round away. A bool is still turned into an integer, so true
      // gives 1.
      if (precision >= 0) return value.is_bool() ? Value(value.as_int()) : value;
      Value p = pycompat::pow(Value(10), Value(-precision));
      Value q = pycompat::floordiv(pycompat::add(value, pycompat::floordiv(p, Value(2))), p);
      return pycompat::mul(q, p);
    }
    return Value(round_float(value.as_float(), precision));
  }
  require_defined(value);
  // Example: 42.55 with "floor" and precision 1 is scaled to 425.5, cut to 425 and divided by 10,
  // giving 42.5.
  Value scale = pycompat::pow(Value(10), Value(precision));
  Value scaled = pycompat::mul(value, scale);
  if (!scaled.is_number())
    throw pycompat::TypeError("must be real number, not " + std::string(scaled.type_name()));
  double d = scaled.as_float();
  // The big integer holds scaled values that lie beyond the 64-bit range.
  Value rounded =
      Value(pycompat::BigInt::from_double(method == "ceil" ? std::ceil(d) : std::floor(d)));
  return pycompat::truediv(rounded, scale);
}

// Tries a direct integer conversion first, then one by way of float, and gives the fallback only
// if both fail. The string "42.7" fails as an integer but yields 42 through the float, while "abc"
// fails twice. An undefined input raises an error instead of giving the fallback, because it is
// checked outside the try blocks.
Value do_int(const Value& value, const Value& fallback, const Value& base) {
  require_defined(value);
  try {
    // The base matters only for strings and only in this first attempt; the detour through float
    // ignores it.
    if (value.is_str())
      return pycompat::call(python_builtin("int"), std::vector<Value>{value, base});
    return pycompat::to_int(value);
  } catch (const pycompat::TypeError&) {
  } catch (const pycompat::ValueError&) {
  }
  try {
    return pycompat::to_int(pycompat::to_float(value));
  } catch (const pycompat::TypeError&) {
  } catch (const pycompat::ValueError&) {
  }
  return fallback;
}

// Puts the indentation before every line but the first, which gets it only if `first` is truthy.
// Empty lines are skipped unless `blank` is truthy. The width is either a number of spaces or a
// string that is used as the indentation itself.
Value do_indent(const Value& s_in, const Value& width, const Value& first, const Value& blank) {
  std::string indention;
  if (width.is_str()) {
    indention = std::string(width.as_str());
  } else {
    require_defined(width);
    indention = std::string(pycompat::mul(Value(" "), width).as_str());
  }
  // The input is extended with a line break before it is split, as `s += "\n"`.
  require_defined(s_in);
  // This and the next two checks reject inputs that are not strings, each with the error Python
  // gives for that type at this point.
  if (s_in.is_list()) throw pycompat::AttributeError("'list' object has no attribute 'splitlines'");
  if (s_in.is_tuple())
    throw pycompat::TypeError("can only concatenate tuple (not \"str\") to tuple");
  if (!s_in.is_str())
    throw pycompat::TypeError("unsupported operand type(s) for +=: '" +
                              std::string(s_in.type_name()) + "' and 'str'");
  // The extra break preserves a trailing one, which splitlines would drop. "a\n" becomes "a\n\n",
  // splits into "a" and an empty line, and joins back to "a\n".
  Value s = pycompat::add(s_in, Value("\n"));
  std::vector<Value> lines = pycompat::iterate(str_method(s, "splitlines"));
  std::string rv;
  if (blank.truthy()) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The separator is written before each line except the first, so here an empty line also
      // receives the indentation.
      if (i) rv += "\n" + indention;
      rv += lines[i].as_str();
    }
  } else {
    if (!lines.empty()) rv = std::string(lines[0].as_str());
    for (std::size_t i = 1; i < lines.size(); ++i) {
      rv += "\n";
      if (!lines[i].as_str().empty()) rv += indention;
      rv += lines[i].as_str();
    }
  }
  // Applied last, and also when the first line is empty.
  if (first.truthy()) rv = indention + rv;
  return Value(std::move(rv));
}

// Raises the first character after a separator and lowers all others, so "foo's-BAR" becomes
// "Foo's-Bar". The apostrophe is not a separator, which is why the "s" stays small.
Value do_title(const Value& v) {
  std::string s = soft_str(v).str();
  std::string out;
  bool word_start = true;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    // Decodes one code point and reports its length in bytes. The index advances by that length,
    // so a multi-byte character is changed as a whole.
    char32_t cp = pycompat::utf8::peek(s, i, len);
    std::string ch = s.substr(i, len);
    bool sep = cp == '-' || cp == '(' || cp == '{' || cp == '[' || cp == '<' || is_py_space(cp);
    if (sep) {
      out += ch;
      word_start = true;
    } else {
      out += str_method(Value(ch), word_start ? "upper" : "lower").as_str();
      word_start = false;
    }
    i += len;
  }
  return Value(std::move(out));
}

// Lengths count the end marker, so the shortened text never exceeds `length`. With length 9, end
// "..." and leeway 0, "foo bar baz qux" is cut to "foo ba". With killwords the result is "foo
// ba...", otherwise the broken word is dropped and it is "foo...".
Value do_truncate(const Value& s_in, const Value& length_v, const Value& killwords,
                  const Value& end_v, const Value& leeway_v) {
  Value s = s_in;
  std::int64_t length = length_v.as_int();
  std::int64_t leeway = leeway_v.is_none() ? 5 : leeway_v.as_int();
  std::int64_t end_len = static_cast<std::int64_t>(pycompat::len(end_v));
  // Guarantees that length - end_len is not negative below. A negative slice end would count from
  // the back of the string.
  if (length < end_len)
    throw RenderError(
        "AssertionError",
        "expected length >= " + std::to_string(end_len) + ", got " + std::to_string(length), 0);
  if (leeway < 0)
    throw RenderError("AssertionError", "expected leeway >= 0, got " + std::to_string(leeway), 0);
  // Text that is too long by no more than the leeway is returned whole, so a cut never saves just
  // a few characters.
  if (static_cast<std::int64_t>(pycompat::len(s)) <= length + leeway) return s;
  Value head = pycompat::slice(s, Value(), Value(length - end_len));
  if (killwords.truthy()) return pycompat::add(head, end_v);
  // Splits once at the last space. If the head has no space, the first part is the whole head and
  // the word is cut after all.
  Value parts = pycompat::call_method(head, "rsplit", std::vector<Value>{Value(" "), Value(1)});
  return pycompat::add(parts.items()[0], end_v);
}

Value do_filesizeformat(const Value& value, const Value& binary_v) {
  // Anything the float conversion accepts will do, numeric strings included.
  double bytes = pycompat::to_float(value).as_float();
  bool binary = binary_v.truthy();
  double base = binary ? 1024 : 1000;
  static const char* bin[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  static const char* dec[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  if (bytes == 1) return Value("1 Byte");
  // Negative sizes end up here as well and are printed in bytes.
  if (bytes < base) return Value(pycompat::to_int(Value(bytes)).str() + " Bytes");
  double unit = base;
  for (int i = 0; i < 8; ++i) {
    // The unit is one power above the prefix, and multiplying by the base makes up for it. 13000
    // is below 1000^2, so 1000 * 13000 / 1000000 gives "13.0 kB". The last prefix takes every
    // larger size, so the loop always returns.
    unit = std::pow(base, i + 2);
    if (bytes < unit || i == 7)
      return Value(pycompat::format(Value(base * bytes / unit), ".1f") + " " +
                   (binary ? bin[i] : dec[i]));
  }
  return Value();
}

// A group of the `groupby` filter: a (grouper, list) pair with named fields.
class GroupTuple final : public pycompat::Object {
 public:
  // One tuple holds both fields, so access by name, by index and by iteration all read the same
  // data.
  GroupTuple(Value grouper, Value list) : tuple_(Value::tuple({grouper, list})) {}
  std::string_view type_name() const override { return "_GroupTuple"; }
  std::optional<Value> get_attr(std::string_view name) const override {
    if (name == "grouper") return tuple_.items()[0];
    if (name == "list") return tuple_.items()[1];
    return std::nullopt;
  }
  std::optional<Value> get_item(const Value& key) const override {
    // Index handling is left to the tuple, so this pair answers a key just as a plain tuple does.
    return pycompat::getitem(tuple_, key);
  }
  std::optional<std::size_t> length() const override { return 2; }
  std::optional<Value> iterate() const override { return tuple_; }
  std::string repr() const override { return tuple_.repr(); }
  bool equals(const Object& other) const override {
    // Equal only to another GroupTuple with an equal pair; any other object type compares unequal
    // here.
    auto* g = dynamic_cast<const GroupTuple*>(&other);
    return g && g->tuple_ == tuple_;
  }

 private:
  Value tuple_;
};

// Shared by select, reject, selectattr and rejectattr. Positional arguments are read as
// [attribute,] [test name, test arguments...], the attribute only if by_attr is set. The keyword
// arguments go to the test.
Value do_select(Context& ctx, const Value& value, Args args, KwArgs kwargs, bool select,
                bool by_attr, const char* origin) {
  std::vector<Value> out;
  // A falsy input gives an empty result before any argument is looked at, so a missing attribute
  // name is not reported for an empty list.
  if (value.truthy()) {
    std::vector<Value> rest(args.begin(), args.end());
    std::vector<Value> path;
    std::size_t off = 0;
    if (by_attr) {
      if (rest.empty())
        throw RenderError("FilterArgumentError", "Missing parameter for attribute name", 0);
      path = attribute_parts(rest[0]);
      off = 1;
    }
    bool has_test = rest.size() > off;
    std::string test_name = has_test ? rest[off].str() : std::string();
    // Everything behind the test name. Without a test both iterators are the end, which gives an
    // empty vector.
    std::vector<Value> test_args(
        has_test ? rest.begin() + static_cast<std::ptrdiff_t>(off + 1) : rest.end(), rest.end());
    for (const Value& item : iterate_items(value)) {
      Value subject = by_attr ? get_path(ctx, item, path) : item;
      // Without a test name the truth value of the subject decides.
      bool ok = has_test ? ctx.call_test(test_name, subject, test_args, kwargs) : subject.truthy();
      // Stores the item itself, not the attribute that was tested.
      if (ok == select) out.push_back(item);
    }
  }
  return make_generator(origin, std::move(out));
}

using FilterImpl = Value (*)(Context&, const Value&, Args, KwArgs);

}  // namespace

std::vector<Value> iterate_items(const Value& v) {
  // An undefined value counts as an empty sequence, so filters that iterate through this function
  // accept it without raising an error.
  if (is_undefined(v)) return {};
  return pycompat::iterate(v);
}

// Registers each filter under its template name; several names may share one implementation. The
// lambdas given to `add` capture nothing, because only such lambdas convert to the plain function
// pointer FilterImpl.
void install_filters(Environment& env) {
  auto add = [&](const char* name, FilterImpl f) { env.add_filter(name, f); };

  add("abs", [](Context&, const Value& v, Args a, KwArgs k) {
    // With no parameter names the call to bind() serves only to reject arguments, and its result
    // is dropped. Many filters below do the same.
    bind({"abs", 1, {}, 0}, a, k, {});
    if (is_undefined(v)) throw pycompat::TypeError("bad operand type for abs(): 'Undefined'");
    return pycompat::abs(v);
  });
  add("attr", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_attr", 2, {"name"}, 1}, a, k, {});
    // Looks up an attribute through ctx.getattr, whereas the attribute paths of other filters go
    // through ctx.getitem.
    return ctx.getattr(v, p[0].str());
  });
  add("batch", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_batch", 1, {"linecount", "fill_with"}, 1}, a, k, {Value()});
    std::int64_t count = p[0].as_int();
    std::vector<Value> out, tmp;
    for (Value& item : iterate_items(v)) {
      // A full row is stored only when another item arrives, so the last row is always left for
      // the code after the loop. Seven items with linecount 3 give rows of 3, 3 and 1.
      if (static_cast<std::int64_t>(tmp.size()) == count) {
        out.push_back(Value::list(std::move(tmp)));
        // A moved-from vector has an unspecified content, so it is cleared before it is filled
        // again.
        tmp.clear();
      }
      tmp.push_back(std::move(item));
    }
    if (!tmp.empty()) {
      // Only the last row can be short. A fill value of none means no filling.
      if (!p[1].is_none())
        while (static_cast<std::int64_t>(tmp.size()) < count) tmp.push_back(p[1]);
      out.push_back(Value::list(std::move(tmp)));
    }
    return make_generator("do_batch", std::move(out));
  });
  add("capitalize", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_capitalize", 1, {}, 0}, a, k, {});
    return str_method(soft_str(v), "capitalize");
  });
  add("center", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_center", 1, {"width"}, 0}, a, k, {Value(80)});
    return str_method(soft_str(v), "center", {p[0]});
  });
  FilterImpl length = [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"len", 1, {}, 0}, a, k, {});
    return Value(pycompat::len(v));
  };
  add("count", length);
  add("length", length);
  FilterImpl fallback = [](Context&, const Value& v, Args a, KwArgs k) {
    auto p =
        bind({"do_default", 1, {"default_value", "boolean"}, 0}, a, k, {Value(""), Value(false)});
    // An undefined input is always replaced. Other falsy values are replaced only if "boolean" is
    // truthy: 0 with default 5 stays 0, but becomes 5 when the flag is set.
    if (is_undefined(v) || (p[1].truthy() && !v.truthy())) return p[0];
    return v;
  };
  add("d", fallback);
  add("default", fallback);
  add("dictsort", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_dictsort", 1, {"case_sensitive", "by", "reverse"}, 0}, a, k,
                  {Value(false), Value("key"), Value(false)});
    int pos;
    // The position inside each (key, value) pair to sort by. It is checked before the mapping is
    // read.
    if (p[1] == Value("key"))
      pos = 0;
    else if (p[1] == Value("value"))
      pos = 1;
    else
      throw RenderError("FilterArgumentError", "You can only sort by either \"key\" or \"value\"",
                        0);
    std::vector<Value> items = pycompat::iterate(pycompat::call_method(v, "items"));
    std::vector<Value> keys;
    for (const Value& item : items) {
      Value key = item.items()[static_cast<std::size_t>(pos)];
      keys.push_back(p[0].truthy() ? key : ignore_case(key));
    }
    return Value::list(sort_by_keys(std::move(items), keys, p[2].truthy()));
  });
  FilterImpl escape = [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"escape", 1, {}, 0}, a, k, {});
    // Works on the string form of any value. The result is a plain string that does not record the
    // escaping, so filtering it a second time escapes the ampersands again.
    return Value(html_escape(v.str()));
  };
  add("e", escape);
  add("escape", escape);
  add("forceescape", escape);
  add("filesizeformat", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_filesizeformat", 1, {"binary"}, 0}, a, k, {Value(false)});
    return do_filesizeformat(v, p[0]);
  });
  add("first", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"sync_do_first", 2, {}, 0}, a, k, {});
    std::vector<Value> items = iterate_items(v);
    // An empty input yields an undefined value carrying this hint instead of an error at once.
    if (items.empty()) return Undefined::hint("No first item, sequence was empty.");
    return items.front();
  });
  add("last", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_last", 2, {}, 0}, a, k, {});
    // Accepts the listed types that can be walked backwards, as Python's reversed() requires.
    // Others, such as a generator, are refused even though their items could be collected here.
    bool reversible = v.is_str() || v.is_list() || v.is_tuple() || v.is_dict() || v.is_bytes() ||
                      is_undefined(v) || (v.is_object() && v.as_object().type_name() == "range");
    if (!reversible)
      throw pycompat::TypeError("'" + std::string(v.type_name()) + "' object is not reversible");
    std::vector<Value> items = iterate_items(v);
    if (items.empty()) return Undefined::hint("No last item, sequence was empty.");
    return items.back();
  });
  add("float", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_float", 1, {"default"}, 0}, a, k, {Value(0.0)});
    // Outside the try block, so an undefined input raises an error and does not turn into the
    // default.
    require_defined(v);
    try {
      return pycompat::to_float(v);
    } catch (const pycompat::TypeError&) {
    } catch (const pycompat::ValueError&) {
    }
    return p[0];
  });
  add("format", [](Context&, const Value& v, Args a, KwArgs k) {
    // The % operator takes either one tuple or one mapping on its right side, so the two kinds of
    // arguments cannot be combined.
    if (!a.empty() && !k.empty())
      throw RenderError("FilterArgumentError",
                        "can't handle positional and keyword arguments at the same time", 0);
    Value args;
    if (!k.empty()) {
      args = Value::dict();
      for (const KwArg& kw : k) args.as_dict().set(Value(kw.name), kw.value);
    } else {
      args = Value::tuple(std::vector<Value>(a.begin(), a.end()));
    }
    // The temporary string lives until the end of this full expression, which covers the call.
    // Keeping its view in a variable would outlive it.
    return Value(pycompat::percent_format(soft_str(v).as_str(), args));
  });
  // Sorts the items by key and then cuts the sorted order into runs of equal keys. The sort is
  // what brings equal keys together, and because it is stable, members keep their input order
  // within a group.
  add("groupby", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    auto p = bind({"sync_do_groupby", 2, {"attribute", "default", "case_sensitive"}, 1}, a, k,
                  {Value(), Value(false)});
    std::vector<Value> path = attribute_parts(p[0]);
    // Points into p, which stays alive for the whole call. Null leaves undefined keys as they are.
    const Value* fallback = p[1].is_none() ? nullptr : &p[1];
    bool case_sensitive = p[2].truthy();
    std::vector<Value> items = iterate_items(v);
    std::vector<Value> keys;
    for (const Value& item : items) {
      Value key = get_path(ctx, item, path, fallback);
      keys.push_back(case_sensitive ? key : ignore_case(key));
    }
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return pycompat::lt(keys[x], keys[y]); });
    std::vector<Value> groups;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i;
      std::vector<Value> members;
      // `order` maps sorted positions to original ones, and both keys and items are indexed by the
      // original position.
      while (j < order.size() && keys[order[j]] == keys[order[i]])
        members.push_back(items[order[j++]]);
      // Without case sensitivity the key was lowered, so the label is read again from the first
      // member. "NY" and "ny" share a group labelled "NY" if that item came first. This must
      // happen before `members` is moved into the group.
      Value grouper =
          case_sensitive ? keys[order[i]] : get_path(ctx, members.front(), path, fallback);
      groups.push_back(Value::make_object<GroupTuple>(grouper, Value::list(std::move(members))));
      i = j;
    }
    return Value::list(std::move(groups));
  });
  add("indent", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_indent", 1, {"width", "first", "blank"}, 0}, a, k,
                  {Value(4), Value(false), Value(false)});
    return do_indent(v, p[0], p[1], p[2]);
  });
  add("int", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_int", 1, {"default", "base"}, 0}, a, k, {Value(0), Value(10)});
    return do_int(v, p[0], p[1]);
  });
  add("items", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_items", 1, {}, 0}, a, k, {});
    if (is_undefined(v)) return make_generator("do_items", {});
    if (!v.is_dict()) throw pycompat::TypeError("Can only get item pairs from a mapping.");
    return make_generator("do_items", pycompat::iterate(pycompat::call_method(v, "items")));
  });
  add("join", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    auto p = bind({"sync_do_join", 2, {"d", "attribute"}, 0}, a, k, {Value(""), Value()});
    std::string sep = p[0].str();
    std::vector<Value> path = attribute_parts(p[1]);
    std::string out;
    // A flag is needed because testing `out` for emptiness would lose the separator after a first
    // item that renders as empty text.
    bool first = true;
    for (const Value& item : iterate_items(v)) {
      if (!first) out += sep;
      first = false;
      Value x = p[1].is_none() ? item : get_path(ctx, item, path);
      if (x.is_str())
        out.append(x.as_str());
      else
        x.str_to(out);
    }
    return Value(std::move(out));
  });
  add("list", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"sync_do_list", 1, {}, 0}, a, k, {});
    return Value::list(iterate_items(v));
  });
  // str.lower and str.upper of the text, called directly: a call without arguments has
  // none to bind.
  add("lower", [](Context&, const Value& v, Args a, KwArgs k) {
    if (!a.empty() || !k.empty()) bind({"do_lower", 1, {}, 0}, a, k, {});
    return Value(pycompat::lower(soft_str(v).as_str()));
  });
  add("upper", [](Context&, const Value& v, Args a, KwArgs k) {
    if (!a.empty() || !k.empty()) bind({"do_upper", 1, {}, 0}, a, k, {});
    return Value(pycompat::upper(soft_str(v).as_str()));
  });
  // Has two forms. With an "attribute" keyword and no positional argument it looks up a path on
  // each item; otherwise the first positional argument names a filter, and the remaining arguments
  // are passed on to it. A falsy input gives an empty result without checking the arguments.
  add("map", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    std::vector<Value> out;
    if (v.truthy()) {
      if (a.empty() && find_kwarg(k, "attribute")) {
        Value attribute = *find_kwarg(k, "attribute");
        const Value* fallback = find_kwarg(k, "default");
        for (const KwArg& kw : k)
          if (kw.name != "attribute" && kw.name != "default")
            throw RenderError("FilterArgumentError",
                              "Unexpected keyword argument '" + kw.name + "'", 0);
        std::vector<Value> path = attribute_parts(attribute);
        for (const Value& item : iterate_items(v))
          out.push_back(
              get_path(ctx, item, path, fallback && !fallback->is_none() ? fallback : nullptr));
      } else {
        if (a.empty())
          throw RenderError("FilterArgumentError", "map requires a filter argument", 0);
        std::string name = a[0].str();
        std::vector<Value> rest(a.begin() + 1, a.end());
        for (const Value& item : iterate_items(v))
          out.push_back(ctx.call_filter(name, item, rest, k));
      }
    }
    return make_generator("sync_do_map", std::move(out));
  });
  auto minmax = [](Context& ctx, const Value& v, Args a, KwArgs k, bool is_max) {
    auto p = bind({is_max ? "do_max" : "do_min", 2, {"case_sensitive", "attribute"}, 0}, a, k,
                  {Value(false), Value()});
    std::vector<Value> items = iterate_items(v);
    if (items.empty()) return Undefined::hint("No aggregated item, sequence was empty.");
    std::vector<Value> path = attribute_parts(p[1]);
    // Builds the comparison key only; the filter returns the original item, not its attribute or
    // lowered text.
    auto key = [&](const Value& item) {
      Value x = get_path(ctx, item, path);
      return p[0].truthy() ? x : ignore_case(x);
    };
    std::size_t best = 0;
    Value best_key = key(items[0]);
    for (std::size_t i = 1; i < items.size(); ++i) {
      Value kx = key(items[i]);
      // The strict comparison keeps the earliest of equal items: the minimum of "b", "A", "a" is
      // "A", as case is ignored by default.
      if (is_max ? pycompat::gt(kx, best_key) : pycompat::lt(kx, best_key)) {
        best = i;
        best_key = kx;
      }
    }
    return items[best];
  };
  // minmax is captured by copy, because the local variable is gone when the filter runs. With a
  // capture the lambda is no plain function pointer, so it goes to add_filter directly.
  env.add_filter("max", [minmax](Context& c, const Value& v, Args a, KwArgs k) {
    return minmax(c, v, a, k, true);
  });
  env.add_filter("min", [minmax](Context& c, const Value& v, Args a, KwArgs k) {
    return minmax(c, v, a, k, false);
  });
  add("pprint", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_pprint", 1, {}, 0}, a, k, {});
    return Value(v.repr());
  });
  // This filter and the next three differ only in the flags `select` and `by_attr`.
  add("reject", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    return do_select(ctx, v, a, k, false, false, "select_or_reject");
  });
  add("rejectattr", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    return do_select(ctx, v, a, k, false, true, "select_or_reject");
  });
  add("select", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    return do_select(ctx, v, a, k, true, false, "select_or_reject");
  });
  add("selectattr", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    return do_select(ctx, v, a, k, true, true, "select_or_reject");
  });
  add("replace", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_replace", 2, {"old", "new", "count"}, 2}, a, k, {Value()});
    // For Python's str.replace a count of -1 means no limit.
    Value count = p[2].is_none() ? Value(-1) : p[2];
    return str_method(Value(v.str()), "replace", {Value(p[0].str()), Value(p[1].str()), count});
  });
  add("reverse", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_reverse", 1, {}, 0}, a, k, {});
    if (v.is_str()) return pycompat::slice(v, Value(), Value(), Value(-1));
    std::vector<Value> items;
    try {
      items = iterate_items(v);
    } catch (const pycompat::TypeError&) {
      // Turns the conversion's TypeError into this filter's own error.
      throw RenderError("FilterArgumentError", "argument must be iterable", 0);
    }
    std::reverse(items.begin(), items.end());
    // Lists, tuples and dicts give an object with the type name of Python's matching reverse
    // iterator; other inputs give a list.
    if (v.is_list() || v.is_tuple() || v.is_dict())
      return Value::make_object<Generator>(v.is_list()   ? "list_reverseiterator"
                                           : v.is_dict() ? "dict_reversekeyiterator"
                                                         : "reversed",
                                           "", std::move(items));
    return Value::list(std::move(items));
  });
  add("round", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_round", 1, {"precision", "method"}, 0}, a, k, {Value(0), Value("common")});
    return do_round(v, p[0], p[1]);
  });
  FilterImpl safe = [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_mark_safe", 1, {}, 0}, a, k, {});
    return soft_str(v);
  };
  add("safe", safe);
  add("slice", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"sync_do_slice", 1, {"slices", "fill_with"}, 1}, a, k, {Value()});
    std::vector<Value> seq = iterate_items(v);
    std::int64_t slices = p[0].as_int();
    if (slices == 0) throw pycompat::ZeroDivisionError("integer division or modulo by zero");
    std::int64_t length = static_cast<std::int64_t>(seq.size());
    std::int64_t per = pycompat::floordiv(Value(length), Value(slices)).as_int();
    std::int64_t extra = pycompat::mod(Value(length), Value(slices)).as_int();
    std::vector<Value> out;
    std::int64_t offset = 0;
    for (std::int64_t n = 0; n < slices; ++n) {
      // The start is taken before `offset` grows and the end after, which makes each of the first
      // `extra` slices one item longer. Seven items in three slices have per 2 and extra 1, giving
      // the ranges 0-3, 3-5 and 5-7.
      std::int64_t start = offset + n * per;
      if (n < extra) ++offset;
      std::int64_t end = offset + (n + 1) * per;
      Value tmp = pycompat::slice(Value::list(seq), Value(start), Value(end));
      if (!p[1].is_none() && n >= extra) tmp.as_list().append(p[1]);
      out.push_back(tmp);
    }
    return make_generator("sync_do_slice", std::move(out));
  });
  add("sort", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_sort", 2, {"reverse", "case_sensitive", "attribute"}, 0}, a, k,
                  {Value(false), Value(false), Value()});
    std::vector<Value> items = iterate_items(v);
    std::vector<std::vector<Value>> paths;
    if (p[2].is_str()) {
      // "age,name" sorts by age and then by name. Spaces around the comma are not removed and
      // become part of the attribute name.
      for (const Value& part : pycompat::iterate(str_method(p[2], "split", {Value(",")})))
        paths.push_back(attribute_parts(part));
    } else {
      paths.push_back(attribute_parts(p[2]));
    }
    std::vector<Value> keys;
    keys.reserve(items.size());
    for (const Value& item : items) {
      // One list per item, holding a value for each path. Lists compare element by element, so
      // later paths decide only between equal earlier ones. Without an attribute the single path
      // is empty and the key is a list of the item itself.
      std::vector<Value> key;
      for (const auto& path : paths) {
        Value x = get_path(ctx, item, path);
        key.push_back(p[1].truthy() ? x : ignore_case(x));
      }
      keys.push_back(Value::list(std::move(key)));
    }
    return Value::list(sort_by_keys(std::move(items), keys, p[0].truthy()));
  });
  add("string", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"soft_str", 1, {}, 0}, a, k, {});
    return soft_str(v);
  });
  add("sum", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    auto p = bind({"sync_do_sum", 2, {"attribute", "start"}, 0}, a, k, {Value(), Value(0)});
    std::vector<Value> path = attribute_parts(p[0]);
    // Starting from "start" means that an empty input returns it unchanged.
    Value total = p[1];
    for (const Value& item : iterate_items(v)) {
      Value x = p[0].is_none() ? item : get_path(ctx, item, path);
      require_defined(x);
      total = pycompat::add(total, x);
    }
    return total;
  });
  add("title", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_title", 1, {}, 0}, a, k, {});
    return do_title(v);
  });
  add("tojson", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_tojson", 2, {"indent"}, 0}, a, k, {Value()});
    std::optional<int> indent;
    if (!p[0].is_none()) indent = static_cast<int>(p[0].as_int());
    std::string json = pycompat::json_dumps(v, true, indent);
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
      switch (c) {
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '\'':
          out += "\\u0027";
          break;
        default:
          out.push_back(c);
      }
    }
    return Value(std::move(out));
  });
  add("trim", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_trim", 1, {"chars"}, 0}, a, k, {Value()});
    // With none as the argument Python's strip removes whitespace.
    return str_method(soft_str(v), "strip", {p[0]});
  });
  add("truncate", [](Context&, const Value& v, Args a, KwArgs k) {
    auto p = bind({"do_truncate", 2, {"length", "killwords", "end", "leeway"}, 0}, a, k,
                  {Value(255), Value(false), Value("..."), Value()});
    return do_truncate(v, p[0], p[1], p[2], p[3]);
  });
  add("unique", [](Context& ctx, const Value& v, Args a, KwArgs k) {
    auto p =
        bind({"do_unique", 2, {"case_sensitive", "attribute"}, 0}, a, k, {Value(false), Value()});
    std::vector<Value> path = attribute_parts(p[1]);
    Value seen = Value::set();
    std::vector<Value> out;
    for (const Value& item : iterate_items(v)) {
      Value key = get_path(ctx, item, path);
      if (!p[0].truthy()) key = ignore_case(key);
      // The set holds the keys, while the output holds the original items. Only the first item for
      // a key is kept: "a", "A", "b" gives "a", "b" unless case_sensitive is set.
      if (seen.as_set().add(key)) out.push_back(item);
    }
    return make_generator("do_unique", std::move(out));
  });
  add("wordcount", [](Context&, const Value& v, Args a, KwArgs k) {
    bind({"do_wordcount", 1, {}, 0}, a, k, {});
    std::string s = soft_str(v).str();
    std::int64_t n = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len = 0;
      char32_t cp = pycompat::utf8::peek(s, i, len);
      bool w =
          cp == '_' || (cp < 0x80 ? std::isalnum(static_cast<int>(cp)) != 0 : !is_py_space(cp));
      // Counts the steps from a non-word to a word character. ASCII punctuation ends a word, so
      // "it's one" counts 3; beyond ASCII, everything but whitespace belongs to a word.
      if (w && !in_word) ++n;
      in_word = w;
      i += len;
    }
    return Value(n);
  });
}

}  // namespace jinja::detail
