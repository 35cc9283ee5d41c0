// Python's operators and the methods of the built-in types.

#include "pycompat/ops.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "pycompat/internal.hpp"
#include "pycompat/text.hpp"

namespace pycompat {

using namespace detail;

// The type name as CPython's error messages print it (tp_name: module-qualified for
// the datetime and decimal types).
std::string detail::tp_name(const Value& v) {
  // Date, DateTime, TimeDelta and Decimal need the module prefix here, so the messages below go
  // through this helper instead of calling type_name() directly.
  switch (v.kind()) {
    case Kind::Date:
      return "datetime.date";
    case Kind::DateTime:
      return "datetime.datetime";
    case Kind::TimeDelta:
      return "datetime.timedelta";
    case Kind::Decimal:
      return "decimal.Decimal";
    default:
      return std::string(v.type_name());
  }
}

namespace {

// Being noreturn lets add, sub, mul and the other binary operators end with a call to it and no
// return statement. The operands keep their written order, so 1 + 'a' names int first and str
// second.
[[noreturn]] void unsupported(const char* op, const Value& a, const Value& b) {
  throw TypeError(std::string("unsupported operand type(s) for ") + op + ": '" + tp_name(a) +
                  "' and '" + tp_name(b) + "'");
}

// Python slice index adjustment (PySlice_AdjustIndices).
struct SliceRange {
  // Element k of the slice sits at start + k * step, for k below count. When count is 0, start may
  // be -1 or equal to the length, so callers must loop on count and not index with start first.
  int64_t start, stop, step, count;
};

// Turns one slice argument into an int64. None must be dealt with by the caller, because here it
// would end in the TypeError.
int64_t slice_bound(const Value& v, const char* what) {
  if (is_intlike(v)) {
    // A big integer is far past either end of any sequence, so only its sign matters. Half of the
    // int64 limit leaves room to add the length to it, or to negate it as a step, without
    // overflow.
    if (v.is_bigint())
      return v.as_bigint().is_negative() ? std::numeric_limits<int64_t>::min() / 2
                                         : std::numeric_limits<int64_t>::max() / 2;
    return v.as_int();
  }
  if (v.is_object()) return v.as_int();
  throw TypeError(
      std::string("slice indices must be integers or None or have an __index__ method"));
}

// Clamps the bounds the way Python does and works out the element count up front, so callers can
// reserve memory and loop without further range checks. Bounds that lie outside the sequence are
// not an error; a zero step is.
SliceRange adjust_slice(int64_t length, const Value& vstart, const Value& vstop,
                        const Value& vstep) {
  int64_t step = vstep.is_none() ? 1 : slice_bound(vstep, "step");
  if (step == 0) throw ValueError("slice step cannot be zero");
  int64_t start, stop;
  if (vstart.is_none()) {
    // A missing start means the end the walk sets out from: the last element for a negative step,
    // the first one otherwise.
    start = step < 0 ? length - 1 : 0;
  } else {
    start = slice_bound(vstart, "start");
    if (start < 0) {
      start += length;
      // Still negative after adding the length means before the first element. With length 5, a
      // start of -9 becomes -4, then 0 going forwards, or -1 going backwards, which leaves nothing
      // to visit.
      if (start < 0) start = step < 0 ? -1 : 0;
    } else if (start >= length) {
      start = step < 0 ? length - 1 : length;
    }
  }
  if (vstop.is_none()) {
    // Here -1 is the position just before element 0, not the last element. It is set after the
    // point where negative bounds get the length added, so a backwards slice with no stop still
    // includes element 0.
    stop = step < 0 ? -1 : length;
  } else {
    stop = slice_bound(vstop, "stop");
    if (stop < 0) {
      stop += length;
      if (stop < 0) stop = step < 0 ? -1 : 0;
    } else if (stop >= length) {
      // Going backwards the stop is exclusive, so a stop past the end becomes the last index. For
      // length 5, [:9:-1] gives start 4 and stop 4, an empty slice.
      stop = step < 0 ? length - 1 : length;
    }
  }
  // Both formulas round the distance up to whole steps. [1:4:2] gives (4 - 1 - 1) / 2 + 1 = 2,
  // elements 1 and 3; [::-1] on length 5 gives (4 + 1 - 1) / 1 + 1 = 5. Bounds that don't run in
  // the direction of the step leave 0.
  int64_t count = 0;
  if (step < 0) {
    if (stop < start) count = (start - stop - 1) / (-step) + 1;
  } else if (start < stop) {
    count = (stop - start - 1) / step + 1;
  }
  return {start, stop, step, count};
}

// Checks only the type and the size of the key. A negative index is returned as it is, so whoever
// uses the result must still count it from the end and check the range.
int64_t index_of(const Value& key, const char* container) {
  if (is_intlike(key)) {
    if (key.is_bigint()) throw IndexError("cannot fit 'int' into an index-sized integer");
    return key.as_int();
  }
  throw TypeError(std::string(container) + " indices must be integers or slices, not " +
                  tp_name(key));
}

Value make_int(const BigInt& b) { return Value(b); }

// Looks up plain data attributes, not methods. An empty result means only that no such field
// exists, so try_getattr and call_method can go on to raise their own errors.
std::optional<Value> data_attribute(const Value& v, std::string_view name) {
  switch (v.kind()) {
    case Kind::Date: {
      Date d = v.as_date();
      if (name == "year") return Value(d.year);
      if (name == "month") return Value(d.month);
      if (name == "day") return Value(d.day);
      break;
    }
    case Kind::DateTime: {
      const DateTime& d = v.as_datetime();
      if (name == "year") return Value(d.date.year);
      if (name == "month") return Value(d.date.month);
      if (name == "day") return Value(d.date.day);
      if (name == "hour") return Value(d.hour);
      if (name == "minute") return Value(d.minute);
      if (name == "second") return Value(d.second);
      if (name == "microsecond") return Value(d.microsecond);
      break;
    }
    case Kind::TimeDelta: {
      TimeDelta t = v.as_timedelta();
      if (name == "days") return Value(t.days);
      if (name == "seconds") return Value(t.seconds);
      if (name == "microseconds") return Value(t.microseconds);
      break;
    }
    case Kind::Int:
    case Kind::BigInt:
    case Kind::Bool:
      // A bool is turned into an int first, so True.real is 1 and not True. Other integers are
      // their own real part and numerator.
      if (name == "real" || name == "numerator") return v.is_bool() ? Value(v.as_int()) : v;
      if (name == "imag") return Value(0);
      if (name == "denominator") return Value(1);
      break;
    case Kind::Float:
      if (name == "real") return v;
      if (name == "imag") return Value(0.0);
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

// --- access ------------------------------------------------------------------------------

Value getitem(const Value& obj, const Value& key) {
  switch (obj.kind()) {
    case Kind::List:
      return obj.as_list().at(index_of(key, "list"));
    case Kind::Tuple:
      return obj.as_tuple().at(index_of(key, "tuple"));
    case Kind::Str: {
      if (!is_intlike(key))
        throw TypeError("string indices must be integers, not '" + tp_name(key) + "'");
      return Value(char_at(obj.as_str(), key.as_int()));
    }
    case Kind::Bytes: {
      int64_t i = index_of(key, "byte");
      std::string_view b = obj.as_bytes();
      // A negative index counts from the end: for three bytes, -1 becomes 2 and -4 becomes -1,
      // which the next check rejects.
      if (i < 0) i += static_cast<int64_t>(b.size());
      if (i < 0 || i >= static_cast<int64_t>(b.size())) throw IndexError("index out of range");
      // The step through unsigned char keeps high bytes positive. Where char is signed, byte 0xFF
      // would otherwise come out as -1 instead of 255.
      return Value(static_cast<int64_t>(static_cast<unsigned char>(b[static_cast<size_t>(i)])));
    }
    case Kind::Dict:
      return obj.as_dict().at(key);
    case Kind::Object: {
      // The object reports a missing item with an empty optional, and this turns it into the
      // KeyError that a dict lookup would give, with the key's repr as text.
      std::optional<Value> v = obj.as_object().get_item(key);
      if (!v) throw KeyError(key.repr());
      return *v;
    }
    default:
      throw TypeError("'" + tp_name(obj) + "' object is not subscriptable");
  }
}

Value slice(const Value& obj, const Value& start, const Value& stop, const Value& step) {
  switch (obj.kind()) {
    case Kind::List:
    case Kind::Tuple: {
      // Lists and tuples share one path through items(); only the wrapper put around the result at
      // the end differs.
      auto items = obj.items();
      SliceRange r = adjust_slice(static_cast<int64_t>(items.size()), start, stop, step);
      std::vector<Value> out;
      out.reserve(static_cast<size_t>(r.count));
      for (int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step)
        out.push_back(items[static_cast<size_t>(i)]);
      return obj.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
    }
    case Kind::Str: {
      std::string_view s = obj.as_str();
      const StrData& d = str_data(obj);
      // Slice bounds count code points, not bytes, so the range is computed from code_points() and
      // not from s.size().
      SliceRange r = adjust_slice(static_cast<int64_t>(d.code_points()), start, stop, step);
      // In ASCII text byte offsets and code point indices are the same, so the bytes can be picked
      // out without decoding. A part of ASCII text is ASCII too, which is why the length and the
      // flag can be passed on without a scan.
      if (d.ascii()) {
        // With step 1 the slice is one contiguous run. The clamping keeps start within 0 and the
        // length, so substr does not throw even when the slice is empty.
        if (r.step == 1)
          return make_str_unchecked(
              s.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.count)),
              static_cast<size_t>(r.count), true);
        std::string out;
        for (int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step)
          out.push_back(s[static_cast<size_t>(i)]);
        return make_str_unchecked(out, out.size(), true);
      }
      // Code points take a varying number of bytes here, so the text is decoded to one unit per
      // code point, sliced by index and encoded again.
      std::u32string cps = utf8::decode(s);
      std::u32string out;
      for (int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step)
        out.push_back(cps[static_cast<size_t>(i)]);
      return Value(utf8::encode(out));
    }
    case Kind::Bytes: {
      std::string_view b = obj.as_bytes();
      SliceRange r = adjust_slice(static_cast<int64_t>(b.size()), start, stop, step);
      std::string out;
      for (int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step)
        out.push_back(b[static_cast<size_t>(i)]);
      return Value::bytes(out);
    }
    default:
      throw TypeError("'" + tp_name(obj) + "' object is not subscriptable");
  }
}

// Returns an empty optional for an unknown name instead of throwing; getattr turns that into the
// AttributeError. Objects answer for themselves, then data fields are tried before built-in
// methods.
std::optional<Value> try_getattr(const Value& obj, std::string_view name) {
  if (obj.is_object()) return obj.as_object().get_attr(name);
  if (auto v = data_attribute(obj, name)) return v;
  if (has_builtin_method(obj.kind(), name)) {
    // The bound method may be called long after this function returns, so the closure owns a copy
    // of the name, which arrives as a mere view, and its own Value for the receiver.
    std::string method(name);
    Value self = obj;
    std::string display = method;
    return Value::function(display, [self, method](Args args, KwArgs kwargs) {
      return call_method(self, method, args, kwargs);
    });
  }
  return std::nullopt;
}

Value getattr(const Value& obj, std::string_view name) {
  if (auto v = try_getattr(obj, name)) return *v;
  throw AttributeError("'" + tp_name(obj) + "' object has no attribute '" + std::string(name) +
                       "'");
}

Value call_method(const Value& obj, std::string_view name, Args args, KwArgs kwargs) {
  // Objects handle their own methods in full, including the error for an unknown one.
  if (obj.is_object()) return obj.as_object().call_method(name, args, kwargs);
  if (auto r = call_builtin_method(obj, name, args, kwargs)) return std::move(*r);
  // Reached when no built-in method has that name. Calling a data field, as in d.year(), goes
  // through call() and so gives Python's "'int' object is not callable" instead of an
  // AttributeError.
  if (auto attr = data_attribute(obj, name)) return call(*attr, args, kwargs);
  throw AttributeError("'" + tp_name(obj) + "' object has no attribute '" + std::string(name) +
                       "'");
}

Value call(const Value& callee, Args args, KwArgs kwargs) {
  if (callee.is_function()) return callee.as_function()(args, kwargs);
  if (callee.is_object()) return callee.as_object().call(args, kwargs);
  throw TypeError("'" + tp_name(callee) + "' object is not callable");
}

// Kinds without a length, and objects whose length() comes back empty, both fall out of the switch
// to the TypeError at the end.
size_t len(const Value& obj) {
  switch (obj.kind()) {
    case Kind::Str:
      return obj.str_length();
    case Kind::Bytes:
      return obj.as_bytes().size();
    case Kind::List:
      return obj.as_list().size();
    case Kind::Tuple:
      return obj.as_tuple().size();
    case Kind::Dict:
      return obj.as_dict().size();
    case Kind::Set:
    case Kind::FrozenSet:
      return obj.as_set().size();
    case Kind::Object:
      if (auto n = obj.as_object().length()) return *n;
      break;
    default:
      break;
  }
  throw TypeError("object of type '" + tp_name(obj) + "' has no len()");
}

// Collects all elements into a new vector instead of handing out a lazy iterator, so the caller
// can change the container while it walks the result.
std::vector<Value> iterate(const Value& obj) {
  switch (obj.kind()) {
    case Kind::List:
    case Kind::Tuple: {
      auto items = obj.items();
      return std::vector<Value>(items.begin(), items.end());
    }
    case Kind::Str: {
      std::string_view s = obj.as_str();
      std::vector<Value> out;
      out.reserve(obj.str_length());
      size_t i = 0;
      while (i < s.size()) {
        // next() moves i past one code point, so st to i spans exactly its bytes. A span of one
        // byte means the character is ASCII, which is what the last argument records.
        size_t st = i;
        utf8::next(s, i);
        out.push_back(make_str_unchecked(s.substr(st, i - st), 1, i - st == 1));
      }
      return out;
    }
    case Kind::Bytes: {
      std::vector<Value> out;
      for (char c : obj.as_bytes())
        out.emplace_back(static_cast<int64_t>(static_cast<unsigned char>(c)));
      return out;
    }
    case Kind::Dict: {
      std::vector<Value> out;
      out.reserve(obj.as_dict().size());
      for (const auto& e : obj.as_dict()) out.push_back(e.key);
      return out;
    }
    case Kind::Set:
    case Kind::FrozenSet:
      return obj.as_set().values();
    case Kind::Object:
      // An object hands back another Value to iterate, so the function calls itself until it
      // reaches a built-in container. An empty optional means the object is not iterable.
      if (auto v = obj.as_object().iterate()) return iterate(*v);
      break;
    default:
      break;
  }
  throw TypeError("'" + tp_name(obj) + "' object is not iterable");
}

bool contains(const Value& container, const Value& item) {
  switch (container.kind()) {
    case Kind::Str:
      if (!item.is_str())
        throw TypeError("'in <string>' requires string as left operand, not " + tp_name(item));
      // Searching the raw bytes is enough: UTF-8 is self-synchronising, so one valid string is
      // found in another only at a character boundary. An empty string is found in every string.
      return container.as_str().find(item.as_str()) != std::string_view::npos;
    case Kind::Bytes:
      // Bytes accept two kinds of left operand: another bytes object, searched as a subsequence,
      // or an integer, searched as one byte value.
      if (item.is_bytes())
        return container.as_bytes().find(item.as_bytes()) != std::string_view::npos;
      if (is_intlike(item)) {
        int64_t b = item.as_int();
        if (b < 0 || b > 255) throw ValueError("byte must be in range(0, 256)");
        return container.as_bytes().find(static_cast<char>(b)) != std::string_view::npos;
      }
      throw TypeError("a bytes-like object is required, not '" + tp_name(item) + "'");
    case Kind::List:
    case Kind::Tuple:
      // Identity is tested before equality, as Python does, so a NaN object is found in a list
      // that holds that same object although NaN is not equal to itself.
      for (const auto& x : container.items())
        if (x.is(item) || x == item) return true;
      return false;
    case Kind::Dict:
      return container.as_dict().contains(item);
    case Kind::Set:
    case Kind::FrozenSet:
      return container.as_set().contains(item);
    case Kind::Object: {
      if (auto v = container.as_object().iterate()) return contains(*v, item);
      break;
    }
    default:
      break;
  }
  throw TypeError("argument of type '" + tp_name(container) + "' is not iterable");
}

// --- arithmetic ----------------------------------------------------------------------------

namespace {
bool both_int(const Value& a, const Value& b) { return is_intlike(a) && is_intlike(b); }
// Selects operands that fit int64, bools included, for which the operators have a fast path.
// both_int also lets big integers through, so the operators test this one first.
bool both_small(const Value& a, const Value& b) {
  return (a.is_int64() || a.is_bool()) && (b.is_int64() || b.is_bool());
}
bool real(const Value& v) { return v.is_number(); }

// Builds seq * times. mul has already checked that seq is a str, bytes, list or tuple and that
// times is an integer; a negative count gives an empty result.
Value repeat(const Value& seq, const Value& times) {
  if (times.is_bigint()) throw OverflowError("cannot fit 'int' into an index-sized integer");
  int64_t n = times.as_int();
  if (n < 0) n = 0;
  switch (seq.kind()) {
    case Kind::Str: {
      std::string_view s = seq.as_str();
      // Besides being a shortcut, this keeps s.size() from being zero in the divisions below.
      if (n == 0 || s.empty()) return Value("");
      // The limits divide instead of multiplying, because n * s.size() could itself overflow.
      // Lengths beyond int64 are an OverflowError, and shorter ones above 2^31 bytes a
      // MemoryError: a 2-byte string may be repeated 2^30 times but not once more.
      if (static_cast<uint64_t>(n) > static_cast<uint64_t>(INT64_MAX) / s.size())
        throw OverflowError("repeated string is too long");
      if (static_cast<uint64_t>(n) > (uint64_t{1} << 31) / s.size()) throw MemoryError("");
      std::string out;
      out.reserve(s.size() * static_cast<size_t>(n));
      for (int64_t k = 0; k < n; ++k) out += s;
      const StrData& d = str_data(seq);
      // Repeating the text multiplies its code point count by n and leaves the ASCII flag as it
      // was, so the result needs no new scan.
      return make_str_unchecked(out, d.code_points() * static_cast<size_t>(n), d.ascii());
    }
    case Kind::Bytes: {
      std::string_view s = seq.as_bytes();
      if (n && !s.empty() && static_cast<uint64_t>(n) > static_cast<uint64_t>(INT64_MAX) / s.size())
        throw OverflowError("repeated bytes are too long");
      if (n && !s.empty() && static_cast<uint64_t>(n) > (uint64_t{1} << 31) / s.size())
        throw MemoryError("");
      std::string out;
      for (int64_t k = 0; k < n && !s.empty(); ++k) out += s;
      return Value::bytes(out);
    }
    default: {
      auto items = seq.items();
      // The limit for lists and tuples counts elements, not bytes: at most 2^27 in the result.
      if (n && !items.empty() && static_cast<uint64_t>(n) > (uint64_t{1} << 27) / items.size())
        throw MemoryError("");
      std::vector<Value> out;
      out.reserve(items.size() * static_cast<size_t>(n));
      for (int64_t k = 0; k < n; ++k) out.insert(out.end(), items.begin(), items.end());
      return seq.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
    }
  }
}

// Python's remainder takes the sign of the divisor, while fmod takes that of the dividend. For
// -7.0 % 3.0 fmod gives -1.0, and adding 3.0 gives 2.0. The divisor must not be zero; mod checks
// that first.
double float_mod(double x, double y) {
  double m = std::fmod(x, y);
  if (m != 0.0) {
    if ((y < 0) != (m < 0)) m += y;
  } else {
    // A zero remainder also carries the sign of the divisor, so 6.0 % -3.0 is -0.0.
    m = std::copysign(0.0, y);
  }
  return m;
}

// Takes the remainder off first so that the division comes out at, or very near, a whole number.
// For -7.0 // 2.0, m is -1.0 and div is -3.0; the signs of m and y differ, so div drops to -4.0.
// The caller must rule out a zero divisor.
double float_floordiv(double x, double y) {
  double m = std::fmod(x, y);
  double div = (x - m) / y;
  if (m != 0.0 && ((y < 0) != (m < 0))) div -= 1.0;
  double fl;
  if (div != 0.0) {
    fl = std::floor(div);
    // The division may land just below the whole number it should be, and floor would then lose a
    // full unit. A gap above 0.5 shows that, and the unit is added back.
    if (div - fl > 0.5) fl += 1.0;
  } else {
    // A zero quotient keeps the sign of the true one, so -0.0 // 3.0 stays -0.0.
    fl = std::copysign(0.0, x / y);
  }
  return fl;
}

// round(a / b) with halves to even (datetime's _divide_and_round).
BigInt divide_and_round(const BigInt& a, const BigInt& b) {
  // The steps below can only raise q by 1, so they rely on divmod rounding q down and giving r the
  // sign of b. For -7 / 2 that is q = -4 and r = 1, a tie, and the even -4 stays.
  BigInt q, r;
  BigInt::divmod(a, b, q, r);
  BigInt twice = r + r;
  // Compares twice the remainder with the divisor. The operands swap places for a negative b,
  // where r is negative too, so that c < 0 means "more than half" in both cases.
  auto c = b.is_negative() ? (twice <=> b) : (b <=> twice);
  bool odd = !q.limbs().empty() && (q.limbs()[0] & 1);
  if (b.is_negative() ? c < 0 : c < 0)
    q = q + BigInt(1);
  else if (c == 0 && odd)
    q = q + BigInt(1);
  return q;
}

// A finite double as an exact ratio numerator / denominator.
void float_ratio(double d, BigInt& num, BigInt& den) {
  if (std::isnan(d)) throw ValueError("cannot convert NaN to integer ratio");
  if (std::isinf(d)) throw OverflowError("cannot convert Infinity to integer ratio");
  int e;
  // frexp gives a magnitude from 0.5 up to 1, and scaling by 2^53 turns it into a whole number
  // without loss, since a double has 53 significant bits. The exponent drops by 53 to match.
  double m = std::frexp(d, &e);
  auto mant = static_cast<int64_t>(std::ldexp(m, 53));
  e -= 53;
  // Removes common factors of two while the denominator still has some. 0.75 starts as 3 * 2^51
  // with exponent -53 and ends, after 51 halvings, as 3 with exponent -2, that is 3 / 4. Zero is
  // kept out, as it could be halved without end.
  while (mant != 0 && mant % 2 == 0 && e < 0) {
    mant /= 2;
    ++e;
  }
  num = BigInt(mant);
  den = BigInt(1);
  // Only one side gets the power of two: a non-negative exponent makes a whole number over 1, a
  // negative one a positive power of two as denominator. The sign stays in the numerator.
  if (e >= 0)
    num = num * BigInt(2).pow(static_cast<uint64_t>(e));
  else
    den = BigInt(2).pow(static_cast<uint64_t>(-e));
}

// A timedelta as microseconds; exact for the whole range (|days| <= 999999999 needs
// more than 64 bits).
BigInt td_us(const TimeDelta& t) {
  return BigInt(t.days) * BigInt(86400000000LL) +
         BigInt(int64_t{t.seconds} * 1000000 + t.microseconds);
}

Value timedelta_us(const BigInt& us) {
  // Splits the total into whole days and a rest below one day. With flooring division -1
  // microsecond becomes -1 day and 86399999999 microseconds, the normalised form that abs() and
  // the comparisons depend on.
  BigInt days, rest;
  BigInt::divmod(us, BigInt(86400000000LL), days, rest);
  auto d = days.to_int64();
  // There are two limits with two messages: 3000000000 days do not fit a C int, while 1000000000
  // days do but exceed the range of timedelta. Arithmetic that yields a timedelta from
  // microseconds passes through these checks.
  if (!d || *d > INT32_MAX || *d < INT32_MIN)
    throw OverflowError("Python int too large to convert to C int");
  if (*d > 999999999 || *d < -999999999)
    throw OverflowError("days=" + days.to_string() + "; must have magnitude <= 999999999");
  return Value(TimeDelta::make(*d, 0, *rest.to_int64()));
}

// Shared by add and sub, with sign 1 or -1. Since the days of a timedelta are floored, adding
// minus one hour to a date moves it back a day, while subtracting plus one hour leaves it alone.
Value date_shift(const Value& base, const TimeDelta& t, int sign) {
  if (base.is_date()) {
    // date +/- timedelta uses the whole days only, as CPython does.
    int64_t ord = base.as_date().toordinal() + sign * t.days;
    // Ordinal 1 is 1 January of year 1, and 3652059 is 31 December 9999, the last date Python can
    // hold.
    if (ord < 1 || ord > 3652059) throw OverflowError("date value out of range");
    return Value(Date::fromordinal(ord));
  }
  const DateTime& dt = base.as_datetime();
  // The sum is made with BigInt because a large timedelta alone may not fit in 64 bits. The shift
  // works on local time and the offset is passed on unchanged, so aware datetimes keep their
  // wall-clock arithmetic.
  BigInt us = BigInt(dt.local_microseconds()) + (sign < 0 ? -td_us(t) : td_us(t));
  auto local = us.to_int64();
  if (!local) throw OverflowError("date value out of range");
  return Value(DateTime::from_local_microseconds(*local, dt.utc_offset));
}
}  // namespace

Value add(const Value& a, const Value& b) {
  // The operand types are tried in a fixed order: small integers, integers of any size, other
  // numbers, then the kind of the left operand. Bools count as integers, so True + True is 2.
  if (both_small(a, b)) {
    int64_t r;
    // The builtin reports overflow instead of wrapping, and only then is the sum redone with
    // BigInt. INT64_MAX + 1 takes that path.
    if (!__builtin_add_overflow(a.as_int(), b.as_int(), &r)) return Value(r);
    return make_int(a.as_bigint() + b.as_bigint());
  }
  if (both_int(a, b)) return make_int(a.as_bigint() + b.as_bigint());
  if (real(a) && real(b)) return Value(a.as_float() + b.as_float());
  switch (a.kind()) {
    case Kind::Str:
      if (!b.is_str())
        throw TypeError("can only concatenate str (not \"" + tp_name(b) + "\") to str");
      {
        // Joining two valid strings adds up their code point counts, and the result is ASCII only
        // if both parts are, so neither has to be scanned again.
        const StrData& x = str_data(a);
        const StrData& y = str_data(b);
        std::string out;
        out.reserve(x.view().size() + y.view().size());
        out += x.view();
        out += y.view();
        return make_str_unchecked(out, x.code_points() + y.code_points(), x.ascii() && y.ascii());
      }
    case Kind::List:
    case Kind::Tuple: {
      // List and tuple do not mix: the kinds must be equal, and the result has the same kind.
      if (b.kind() != a.kind())
        throw TypeError("can only concatenate " + tp_name(a) + " (not \"" + tp_name(b) + "\") to " +
                        tp_name(a));
      auto x = a.items(), y = b.items();
      std::vector<Value> out;
      out.reserve(x.size() + y.size());
      out.insert(out.end(), x.begin(), x.end());
      out.insert(out.end(), y.begin(), y.end());
      return a.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
    }
    case Kind::Bytes:
      if (b.is_bytes()) return Value::bytes(std::string(a.as_bytes()) + std::string(b.as_bytes()));
      throw TypeError("can't concat " + tp_name(b) + " to bytes");
    case Kind::Date:
    case Kind::DateTime:
      if (b.is_timedelta()) return date_shift(a, b.as_timedelta(), 1);
      break;
    case Kind::TimeDelta:
      if (b.is_timedelta()) return timedelta_us(td_us(a.as_timedelta()) + td_us(b.as_timedelta()));
      // A timedelta may stand on the left as well; the operands are swapped so that date_shift
      // gets the date as its base.
      if (b.is_date() || b.is_datetime()) return date_shift(b, a.as_timedelta(), 1);
      break;
    default:
      break;
  }
  unsupported("+", a, b);
}

Value sub(const Value& a, const Value& b) {
  if (both_small(a, b)) {
    int64_t r;
    if (!__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) return Value(r);
    return make_int(a.as_bigint() - b.as_bigint());
  }
  if (both_int(a, b)) return make_int(a.as_bigint() - b.as_bigint());
  if (real(a) && real(b)) return Value(a.as_float() - b.as_float());
  if ((a.is_date() || a.is_datetime()) && b.is_timedelta())
    return date_shift(a, b.as_timedelta(), -1);
  // Two dates differ by whole days, so the ordinals are enough. A date and a datetime match
  // neither this case nor the next and end as unsupported.
  if (a.is_date() && b.is_date())
    return Value(TimeDelta::make(a.as_date().toordinal() - b.as_date().toordinal()));
  if (a.is_datetime() && b.is_datetime()) {
    const DateTime& x = a.as_datetime();
    const DateTime& y = b.as_datetime();
    // Without an offset a local time cannot be placed on the UTC line, so mixing the two sorts is
    // refused. Two aware values are compared in UTC: 12:00 at +02:00 minus 10:00 at +00:00 is
    // zero.
    if (x.utc_offset.has_value() != y.utc_offset.has_value())
      throw TypeError("can't subtract offset-naive and offset-aware datetimes");
    return Value(TimeDelta::from_microseconds(x.utc_microseconds() - y.utc_microseconds()));
  }
  if (a.is_timedelta() && b.is_timedelta())
    return timedelta_us(td_us(a.as_timedelta()) - td_us(b.as_timedelta()));
  if ((a.is_set() || a.is_frozenset()) && (b.is_set() || b.is_frozenset())) {
    std::vector<Value> keep;
    for (const auto& e : a.as_set())
      if (!b.as_set().contains(e.key)) keep.push_back(e.key);
    // The left operand decides the type of the result, so set - frozenset is a set.
    return a.is_set() ? Value::set(std::move(keep)) : Value::frozenset(std::move(keep));
  }
  unsupported("-", a, b);
}

Value mul(const Value& a, const Value& b) {
  if (both_small(a, b)) {
    int64_t r;
    if (!__builtin_mul_overflow(a.as_int(), b.as_int(), &r)) return Value(r);
    return make_int(a.as_bigint() * b.as_bigint());
  }
  if (both_int(a, b)) return make_int(a.as_bigint() * b.as_bigint());
  if (real(a) && real(b)) return Value(a.as_float() * b.as_float());
  auto is_seq = [](const Value& v) {
    return v.is_str() || v.is_list() || v.is_tuple() || v.is_bytes();
  };
  // The sequence may be on either side, and the message names the type of the other operand. Two
  // sequences are caught here, with b reported as the non-int.
  if (is_seq(a)) {
    if (is_intlike(b)) return repeat(a, b);
    throw TypeError("can't multiply sequence by non-int of type '" + tp_name(b) + "'");
  }
  if (is_seq(b)) {
    if (is_intlike(a)) return repeat(b, a);
    throw TypeError("can't multiply sequence by non-int of type '" + tp_name(a) + "'");
  }
  if ((a.is_timedelta() && (is_intlike(b) || b.is_float())) ||
      (b.is_timedelta() && (is_intlike(a) || a.is_float()))) {
    const Value& t = a.is_timedelta() ? a : b;
    const Value& k = a.is_timedelta() ? b : a;
    BigInt us = td_us(t.as_timedelta());
    if (k.is_float()) {
      BigInt num, den;
      // The float is used as an exact fraction, so the product is rounded only once. For 3
      // microseconds * 0.5 the ratio is 1 / 2; 3 / 2 is a tie, q = 1 is odd, and the result is 2
      // microseconds.
      float_ratio(k.as_float(), num, den);
      return timedelta_us(divide_and_round(us * num, den));
    }
    return timedelta_us(us * k.as_bigint());
  }
  unsupported("*", a, b);
}

// int / int correctly rounded, as CPython's long_true_divide.
double detail::int_truediv(const BigInt& x, const BigInt& y) {
  // The divisor must not be zero; truediv tests for that before calling. The sign is set aside and
  // the rest works on magnitudes.
  bool negative = x.is_negative() != y.is_negative();
  BigInt a = x.abs(), b = y.abs();
  // A zero dividend must leave here, since the code below needs a quotient with its top bit set. 0
  // / -5 gives -0.0, as the floating-point path in truediv does.
  if (a.is_zero()) return negative ? -0.0 : 0.0;
  // Scale so that the quotient has 63 or 64 bits, then round it to 53 with the
  // remainder as a sticky bit.
  auto shift = 63 - (static_cast<int64_t>(a.bit_length()) - static_cast<int64_t>(b.bit_length()));
  if (shift > 0)
    a = a * BigInt(2).pow(static_cast<uint64_t>(shift));
  else if (shift < 0)
    b = b * BigInt(2).pow(static_cast<uint64_t>(-shift));
  BigInt q, r;
  BigInt::divmod(a, b, q, r);
  // The quotient has at most 64 bits, so its two lowest 32-bit limbs, least significant first,
  // hold all of it.
  uint64_t qv = q.limbs().empty() ? 0 : q.limbs()[0];
  if (q.limbs().size() > 1) qv |= static_cast<uint64_t>(q.limbs()[1]) << 32;
  bool sticky = !r.is_zero();
  int nb = 64 - std::countl_zero(qv);
  // With 63 or 64 bits in the quotient, drop is 10 or 11, so none of the shifts below is by zero
  // or by a negative amount.
  int drop = nb - 53;
  uint64_t mant = qv >> drop;
  uint64_t rest = qv & ((uint64_t{1} << drop) - 1);
  uint64_t half = uint64_t{1} << (drop - 1);
  // Rounds half to even. Dropped bits of exactly one half are a real tie only if the division left
  // no remainder; otherwise the value lies above half and goes up. A carry to 2^53 is still exact
  // as a double.
  if (rest > half || (rest == half && (sticky || (mant & 1)))) ++mant;
  // Puts back the scale: drop bits were cut from the quotient, and the operands had been scaled by
  // 2^shift. For 1 / 3 shift is 64 and drop is 10, so the mantissa is scaled by 2^-54.
  double d = std::ldexp(static_cast<double>(mant), static_cast<int>(drop - shift));
  if (std::isinf(d)) throw OverflowError("integer division result too large for a float");
  return negative ? -d : d;
}

Value truediv(const Value& a, const Value& b) {
  if (both_int(a, b)) {
    if (b.as_bigint().is_zero()) throw ZeroDivisionError("division by zero");
    if (both_small(a, b)) {
      int64_t x = a.as_int(), y = b.as_int();
      constexpr int64_t kExact = int64_t{1} << 53;
      // Integers up to 2^53 in magnitude convert to double exactly, so one hardware division is
      // rounded only once. Larger ones could be rounded on conversion and again in the division,
      // so they go to int_truediv.
      if (x >= -kExact && x <= kExact && y >= -kExact && y <= kExact)
        return Value(static_cast<double>(x) / static_cast<double>(y));
    }
    return Value(int_truediv(a.as_bigint(), b.as_bigint()));
  }
  if (real(a) && real(b)) {
    double y = b.as_float();
    if (y == 0.0) throw ZeroDivisionError("float division by zero");
    return Value(a.as_float() / y);
  }
  if (a.is_timedelta() && b.is_timedelta()) {
    BigInt y = td_us(b.as_timedelta());
    if (y.is_zero()) throw ZeroDivisionError("division by zero");
    // The ratio of two timedeltas is a plain number, so both are reduced to microseconds and
    // divided as integers.
    return truediv(Value(td_us(a.as_timedelta())), Value(y));
  }
  if (a.is_timedelta() && (is_intlike(b) || b.is_float())) {
    BigInt us = td_us(a.as_timedelta());
    if (b.is_float()) {
      BigInt num, den;
      float_ratio(b.as_float(), num, den);
      if (num.is_zero()) throw ZeroDivisionError("integer division or modulo by zero");
      // Dividing by num / den means multiplying by den and dividing by num. A negative float makes
      // num negative, which is why divide_and_round has to cope with a negative divisor.
      return timedelta_us(divide_and_round(us * den, num));
    }
    if (b.as_bigint().is_zero()) throw ZeroDivisionError("integer division or modulo by zero");
    return timedelta_us(divide_and_round(us, b.as_bigint()));
  }
  unsupported("/", a, b);
}

Value floordiv(const Value& a, const Value& b) {
  if (both_int(a, b)) {
    if (both_small(a, b)) {
      int64_t x = a.as_int(), y = b.as_int();
      if (y == 0) throw ZeroDivisionError("integer division or modulo by zero");
      // INT64_MIN / -1 does not fit in int64 and is undefined in C++, so this one pair goes on to
      // the BigInt division below.
      if (!(x == INT64_MIN && y == -1)) {
        int64_t q = x / y;
        // C++ rounds toward zero, Python down. -7 / 2 gives -3 with a remainder, and as the signs
        // differ the result becomes -4.
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
        return Value(q);
      }
    }
    return make_int(a.as_bigint().floordiv(b.as_bigint()));
  }
  if (real(a) && real(b)) {
    double y = b.as_float();
    if (y == 0.0) throw ZeroDivisionError("float floor division by zero");
    return Value(float_floordiv(a.as_float(), y));
  }
  if (a.is_timedelta() && (b.is_timedelta() || is_intlike(b))) {
    BigInt x = td_us(a.as_timedelta());
    BigInt y = b.is_timedelta() ? td_us(b.as_timedelta()) : b.as_bigint();
    if (y.is_zero())
      throw ZeroDivisionError(b.is_timedelta() ? "integer division or modulo by zero"
                                               : "integer division or modulo by zero");
    BigInt q = x.floordiv(y);
    // Dividing by a timedelta yields a count, dividing by an integer yields a shorter timedelta.
    return b.is_timedelta() ? make_int(q) : timedelta_us(q);
  }
  unsupported("//", a, b);
}

Value mod(const Value& a, const Value& b) {
  // With a string on the left, % is formatting whatever the right operand is, so this comes before
  // the numeric cases.
  if (a.is_str()) return Value(percent_format(a.as_str(), b));
  if (both_int(a, b)) {
    if (both_small(a, b)) {
      int64_t x = a.as_int(), y = b.as_int();
      if (y == 0) throw ZeroDivisionError("integer modulo by zero");
      // The remainder by -1 is 0 for every integer. Answering early avoids INT64_MIN % -1, which
      // is undefined in C++.
      if (y == -1) return Value(0);
      int64_t m = x % y;
      // Moves the remainder to the sign of the divisor: -7 % 3 is -1 in C++ and becomes 2.
      if (m != 0 && ((m < 0) != (y < 0))) m += y;
      return Value(m);
    }
    if (b.as_bigint().is_zero()) throw ZeroDivisionError("integer modulo by zero");
    return make_int(a.as_bigint().mod(b.as_bigint()));
  }
  if (real(a) && real(b)) {
    double y = b.as_float();
    if (y == 0.0) throw ZeroDivisionError("float modulo");
    return Value(float_mod(a.as_float(), y));
  }
  if (a.is_timedelta() && b.is_timedelta()) {
    BigInt y = td_us(b.as_timedelta());
    if (y.is_zero()) throw ZeroDivisionError("integer modulo by zero");
    return timedelta_us(td_us(a.as_timedelta()).mod(y));
  }
  unsupported("%", a, b);
}

Value pow(const Value& a, const Value& b) {
  if (both_int(a, b)) {
    BigInt e = b.as_bigint();
    // A negative exponent gives a float even for integer operands, as in 2 ** -1 = 0.5.
    if (e.is_negative()) {
      double x = a.as_float();
      if (x == 0.0) throw ZeroDivisionError("0.0 cannot be raised to a negative power");
      return Value(std::pow(x, b.as_float()));
    }
    BigInt base = a.as_bigint();
    // Bases 0, 1 and -1 are settled before the size limit, because their powers stay small however
    // large the exponent is. 0 ** 0 is 1.
    if (base.is_zero() || base == BigInt(1)) return e.is_zero() ? Value(1) : make_int(base);
    // Only the parity of the exponent counts for -1, and the lowest bit of the first limb gives
    // it. No limbs means exponent zero, which is even.
    if (base == BigInt(-1)) return Value(e.limbs().empty() || (e.limbs()[0] & 1) == 0 ? 1 : -1);
    auto small = e.to_int64();
    // Bit length times exponent bounds the size of the result, and past ten million bits the power
    // is refused before any work is done. Base 2 has bit length 2, so exponent 5000000 passes and
    // 5000001 does not. The product is taken in double so that it cannot overflow.
    if (!small || static_cast<double>(base.bit_length()) * static_cast<double>(*small) > 1e7)
      throw OverflowError("exponent too large");
    return make_int(base.pow(static_cast<uint64_t>(*small)));
  }
  if (real(a) && real(b)) {
    double x = a.as_float(), y = b.as_float();
    if (x == 0.0 && y < 0) throw ZeroDivisionError("0.0 cannot be raised to a negative power");
    // std::pow would return NaN for a negative base with a fractional exponent, so this case
    // raises an error first.
    if (x < 0 && std::isfinite(y) && std::floor(y) != y)
      throw ValueError("math domain error: negative number raised to a fractional power");
    double r = std::pow(x, y);
    // An infinite result from finite operands is an overflow. If an operand was infinite already,
    // infinity is a proper answer and is returned.
    if (std::isinf(r) && std::isfinite(x) && std::isfinite(y))
      throw OverflowError("(34, 'Numerical result out of range')");
    return Value(r);
  }
  unsupported("** or pow()", a, b);
}

Value neg(const Value& a) {
  if (a.is_int64() || a.is_bool()) {
    int64_t x = a.as_int();
    // Negating INT64_MIN overflows int64, so it alone among the small integers is negated as a
    // BigInt.
    if (x == INT64_MIN) return make_int(-BigInt(x));
    return Value(-x);
  }
  if (a.is_bigint()) return make_int(-a.as_bigint());
  if (a.is_float()) return Value(-a.as_float());
  // The result passes the range check again, since the range is not symmetric: a timedelta of
  // 999999999 days and one second negates to -1000000000 days plus a rest and raises
  // OverflowError.
  if (a.is_timedelta()) return timedelta_us(-td_us(a.as_timedelta()));
  if (a.is_decimal()) {
    const Decimal& d = a.as_decimal();
    // A decimal is negated through its text, by adding or removing the leading minus and parsing
    // the result.
    std::string s = d.str();
    return Value(Decimal::parse(s[0] == '-' ? s.substr(1) : "-" + s));
  }
  throw TypeError("bad operand type for unary -: '" + tp_name(a) + "'");
}

Value pos(const Value& a) {
  // +True is the integer 1, so a bool is converted while the other numbers come back unchanged.
  if (a.is_bool()) return Value(a.as_int());
  if (a.is_number() || a.is_timedelta() || a.is_decimal()) return a;
  throw TypeError("bad operand type for unary +: '" + tp_name(a) + "'");
}

Value abs(const Value& a) {
  if (a.is_int64() || a.is_bool()) return a.as_int() < 0 ? neg(a) : Value(a.as_int());
  if (a.is_bigint()) return make_int(a.as_bigint().abs());
  if (a.is_float()) return Value(std::fabs(a.as_float()));
  // The days alone show the sign, because in a normalised timedelta the seconds and microseconds
  // are not negative: minus one microsecond has days = -1.
  if (a.is_timedelta()) return a.as_timedelta().days < 0 ? neg(a) : a;
  if (a.is_decimal()) return a.as_decimal().is_negative() ? neg(a) : a;
  throw TypeError("bad operand type for abs(): '" + tp_name(a) + "'");
}

namespace {
double round_float(double x, int64_t n) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Beyond these limits the answer is known. No double is changed by rounding to 324 or more
  // decimals, and every finite double is less than half of 10^309. Multiplying by 0.0 keeps the
  // sign of x on the zero.
  if (n > 323) return x;
  if (n < -308) return 0.0 * x;
  // Rounds on the decimal expansion of the double instead of scaling by a power of ten, which
  // would add an error of its own. 2.675 is stored slightly below that value, so rounding to 2
  // places sees 267 followed by 4 and gives 2.67.
  Decimal exact = Decimal::from_double(x);
  std::string digits = exact.digits();
  int64_t e = exact.exponent();
  // The value has no digits past position n, so there is nothing to round. Past this line k is at
  // least 1, and so rest has a first character.
  if (e >= -n) return x;
  auto k = static_cast<size_t>(-n - e);  // digits to drop
  // Leading zeros make sure that one digit is kept. For 0.5 and n = 0 the digits "5" become "05":
  // kept is "0", the rest is a tie, 0 is even, and the result is 0.0.
  if (digits.size() < k + 1) {
    digits.insert(0, k + 1 - digits.size(), '0');
  }
  std::string kept = digits.substr(0, digits.size() - k);
  std::string_view rest = std::string_view(digits).substr(digits.size() - k);
  int cmp = 0;
  if (rest[0] > '5') {
    cmp = 1;
  } else if (rest[0] < '5') {
    cmp = -1;
  } else {
    // A leading 5 is a tie only if zeros alone follow; with any other digit the value is above
    // half.
    cmp = rest.find_first_not_of('0', 1) == std::string_view::npos ? 0 : 1;
  }
  bool up = cmp > 0 || (cmp == 0 && ((kept.back() - '0') & 1));
  if (up) {
    size_t p = kept.size();
    while (p > 0) {
      if (kept[p - 1] == '9') {
        kept[p - 1] = '0';
        --p;
      } else {
        ++kept[p - 1];
        break;
      }
    }
    // All kept digits were nines and have turned to zeros, so the carry needs a new digit in
    // front. 9.96 to one place keeps "99", which becomes "100", and 100e-1 is 10.0.
    if (p == 0) kept.insert(kept.begin(), '1');
  }
  std::string text = (std::signbit(x) ? "-" : "") + kept + "e" + std::to_string(-n);
  double r = std::strtod(text.c_str(), nullptr);
  // Rounding up can leave the range of double: the largest double rounded to -308 places is 2e308.
  if (std::isinf(r)) throw OverflowError("rounded value too large to represent");
  return r;
}
}  // namespace

Value round(const Value& x, const Value& ndigits) {
  if (ndigits.is_none()) {
    if (is_intlike(x)) return Value(x.as_bigint());
    // nearbyint follows the current rounding mode, by default halves to even, so round(2.5) is 2.
    // Without ndigits a float gives an int; with it, even 0, the result stays a float.
    if (x.is_float()) return make_int(BigInt::from_double(std::nearbyint(x.as_float())));
    throw TypeError("type " + tp_name(x) + " doesn't define __round__ method");
  }
  if (!is_intlike(ndigits))
    throw TypeError("'" + tp_name(ndigits) + "' object cannot be interpreted as an integer");
  // A digit count too big for int64 is replaced by one of the same sign that is already far
  // outside the limits in round_float.
  int64_t n = ndigits.is_bigint() ? (ndigits.as_bigint().is_negative() ? -100000 : 100000)
                                  : ndigits.as_int();
  if (x.is_float()) return Value(round_float(x.as_float(), n));
  if (is_intlike(x)) {
    if (n >= 0) return Value(x.as_bigint());
    if (n < -100000) return Value(0);
    BigInt p = BigInt(10).pow(static_cast<uint64_t>(-n));
    BigInt q, r;
    // Rounds to a multiple of 10^-n with halves to even: 25 with n = -1 has q = 2 and r = 5, a tie
    // on an even q, giving 20, while 35 gives 40. As in divide_and_round, the quotient has to be
    // rounded down for negative x: -15 has q = -2 and r = 5, giving -20.
    BigInt::divmod(x.as_bigint(), p, q, r);
    BigInt twice = r + r;
    auto c = twice <=> p;
    bool odd = !q.limbs().empty() && (q.limbs()[0] & 1);
    if (c > 0 || (c == 0 && odd)) q = q + BigInt(1);
    return make_int(q * p);
  }
  throw TypeError("type " + tp_name(x) + " doesn't define __round__ method");
}

// --- comparison ---------------------------------------------------------------------------

namespace {
enum class Op { Lt, Le, Gt, Ge };
const char* op_text(Op op) {
  switch (op) {
    case Op::Lt:
      return "<";
    case Op::Le:
      return "<=";
    case Op::Gt:
      return ">";
    case Op::Ge:
      return ">=";
  }
  return "<";
}

// Turns a three-way result (negative, zero or positive) into the answer for one operator. An
// unordered result must be filtered out before this call.
bool apply(Op op, int c) {
  switch (op) {
    case Op::Lt:
      return c < 0;
    case Op::Le:
      return c <= 0;
    case Op::Gt:
      return c > 0;
    case Op::Ge:
      return c >= 0;
  }
  return false;
}

// Declared ahead because compare and compare_sequences call each other for nested lists and
// tuples.
bool compare(const Value& a, const Value& b, Op op);

bool compare_sequences(std::span<const Value> x, std::span<const Value> y, Op op) {
  // Nested sequences recurse once per level, and the guard keeps track of that depth, which
  // matters for a list that contains itself.
  DepthGuard guard("in comparison");
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    // Skips elements that are identical or equal. The first differing pair decides the whole
    // result, with the operator asked for, so [1, 'a'] < [1, 2] raises the TypeError of 'a' < 2.
    if (x[i].is(y[i]) || x[i] == y[i]) continue;
    return compare(x[i], y[i], op);
  }
  // One sequence is a prefix of the other, so the shorter one is the smaller: [1, 2] < [1, 2, 0].
  int c = x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  return apply(op, c);
}

bool compare(const Value& a, const Value& b, Op op) {
  if (is_numeric(a) && is_numeric(b)) {
    int c = compare_numbers(a, b);
    // 2 stands for "no order", so all four operators answer false, which is how Python treats NaN.
    if (c == 2) return false;
    return apply(op, c);
  }
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Kind::Str: {
        // Byte order of UTF-8 is the same as code point order, so the strings need no decoding to
        // be ordered as Python orders them.
        int c = a.as_str().compare(b.as_str());
        return apply(op, c);
      }
      case Kind::Bytes:
        return apply(op, a.as_bytes().compare(b.as_bytes()));
      case Kind::List:
      case Kind::Tuple:
        return compare_sequences(a.items(), b.items(), op);
      case Kind::Date: {
        auto c = a.as_date() <=> b.as_date();
        return apply(op, c < 0 ? -1 : c > 0 ? 1 : 0);
      }
      case Kind::DateTime: {
        const DateTime& x = a.as_datetime();
        const DateTime& y = b.as_datetime();
        if (x.utc_offset.has_value() != y.utc_offset.has_value())
          throw TypeError("can't compare offset-naive and offset-aware datetimes");
        // Two aware datetimes are ordered by their moment in UTC, so the same instant written with
        // different offsets counts as equal.
        int64_t p = x.utc_microseconds(), q = y.utc_microseconds();
        return apply(op, p < q ? -1 : p > q ? 1 : 0);
      }
      case Kind::TimeDelta: {
        auto c = a.as_timedelta() <=> b.as_timedelta();  // normalised: field order is value order
        return apply(op, c < 0 ? -1 : c > 0 ? 1 : 0);
      }
      default:
        break;
    }
  }
  if ((a.is_date() && b.is_datetime()) || (a.is_datetime() && b.is_date()))
    throw TypeError("can't compare datetime.datetime to datetime.date");
  auto setlike = [](const Value& v) { return v.is_set() || v.is_frozenset(); };
  // Sets are ordered by inclusion, which is only a partial order: for {1} and {2} all four
  // operators are false. set and frozenset may be mixed.
  if (setlike(a) && setlike(b)) {
    const Set& x = a.as_set();
    const Set& y = b.as_set();
    auto subset = [](const Set& p, const Set& q) {
      if (p.size() > q.size()) return false;
      for (const auto& e : p)
        if (!q.contains(e.key)) return false;
      return true;
    };
    switch (op) {
      case Op::Lt:
        // A proper subset must also be smaller; without the size test equal sets would count as
        // less than each other.
        return x.size() < y.size() && subset(x, y);
      case Op::Le:
        return subset(x, y);
      case Op::Gt:
        return x.size() > y.size() && subset(y, x);
      case Op::Ge:
        return subset(y, x);
    }
  }
  throw TypeError(std::string("'") + op_text(op) + "' not supported between instances of '" +
                  tp_name(a) + "' and '" + tp_name(b) + "'");
}
}  // namespace

bool lt(const Value& a, const Value& b) { return compare(a, b, Op::Lt); }
bool le(const Value& a, const Value& b) { return compare(a, b, Op::Le); }
bool gt(const Value& a, const Value& b) { return compare(a, b, Op::Gt); }
bool ge(const Value& a, const Value& b) { return compare(a, b, Op::Ge); }

namespace {
// CPython's list sort for short lists (a run count and a binary insertion sort), so
// that the comparisons made, and so the first TypeError raised, are the same.
template <class Less>
void python_sort(std::vector<size_t>& idx, Less less) {
  size_t n = idx.size();
  if (n < 2) return;
  // From 64 elements on the library's stable sort takes over. Equal elements keep their order on
  // both paths, which sorted() relies on.
  if (n >= 64) {
    std::stable_sort(idx.begin(), idx.end(), less);
    return;
  }
  // count_run
  size_t run = 2;
  // Only a strictly falling run counts as descending. An equal pair ends it, because the reversal
  // that follows would otherwise swap equal elements.
  bool descending = less(idx[1], idx[0]);
  if (descending) {
    while (run < n && less(idx[run], idx[run - 1])) ++run;
    std::reverse(idx.begin(), idx.begin() + static_cast<ptrdiff_t>(run));
  } else {
    while (run < n && !less(idx[run], idx[run - 1])) ++run;
  }
  // binarysort
  for (size_t start = run; start < n; ++start) {
    // Everything before start is in order already. The loop finds the place for this element among
    // them, and start is at least 2 here, so the range is not empty on entry.
    size_t pivot = idx[start];
    size_t l = 0, r = start;
    do {
      size_t p = l + ((r - l) >> 1);
      // On a tie the search moves right, so the new element lands behind its equals and the sort
      // stays stable.
      if (less(pivot, idx[p]))
        r = p;
      else
        l = p + 1;
    } while (l < r);
    for (size_t p = start; p > l; --p) idx[p] = idx[p - 1];
    idx[l] = pivot;
  }
}
}  // namespace

// Returns the positions of the keys in ascending order and leaves the keys in place: for 30, 10,
// 20 the result is 1, 2, 0. The caller can then reorder other data by it.
std::vector<size_t> detail::sort_order(const std::vector<Value>& keys) {
  std::vector<size_t> idx(keys.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  python_sort(idx, [&](size_t x, size_t y) { return lt(keys[x], keys[y]); });
  return idx;
}

std::vector<Value> sorted(std::vector<Value> values, const Value& key, bool reverse) {
  std::vector<Value> keys;
  if (!key.is_none()) {
    keys.reserve(values.size());
    // The key function runs once for each value, in the original order and before the first
    // comparison, so an error it raises comes ahead of any comparison error.
    for (const auto& v : values) {
      Value arg[1] = {v};
      keys.push_back(call(key, arg));
    }
  }
  // Without a key function k refers to values itself, so nothing may be moved out of values until
  // the sort is done.
  const std::vector<Value>& k = key.is_none() ? values : keys;
  std::vector<size_t> idx(values.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // reverse=True keeps equal elements in their original order: reverse, sort, reverse.
  if (reverse) std::reverse(idx.begin(), idx.end());
  python_sort(idx, [&](size_t x, size_t y) { return lt(k[x], k[y]); });
  if (reverse) std::reverse(idx.begin(), idx.end());
  std::vector<Value> out;
  out.reserve(values.size());
  for (size_t i : idx) out.push_back(std::move(values[i]));
  return out;
}

// --- conversions --------------------------------------------------------------------------

Value to_int(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
      return Value(v.as_int());
    case Kind::Int:
    case Kind::BigInt:
      return v;
    case Kind::Float:
      return make_int(BigInt::from_double(v.as_float()));
    case Kind::Str:
      return parse_int(v.as_str(), 10);
    case Kind::Bytes:
      return parse_int(to_valid_utf8(v.as_bytes()), 10);
    case Kind::Decimal: {
      const Decimal& d = v.as_decimal();
      if (d.is_nan()) throw ValueError("cannot convert NaN to integer");
      if (!d.is_finite()) throw OverflowError("cannot convert Infinity to integer");
      std::string digits = d.digits();
      // The zeros for a positive exponent are written out one by one below, so a huge exponent is
      // refused before it can use up memory.
      if (d.exponent() > 100000) throw MemoryError("");
      // Cuts toward zero on the digit string. 12.7 has digits "127" and exponent -1 and becomes
      // "12"; 0.05 has "5" and -2, so no whole digit is left and it becomes "0".
      if (d.exponent() >= 0)
        digits.append(static_cast<size_t>(d.exponent()), '0');
      else if (static_cast<size_t>(-d.exponent()) >= digits.size())
        digits = "0";
      else
        digits.resize(digits.size() - static_cast<size_t>(-d.exponent()));
      BigInt b = BigInt::parse(digits);
      // The digits carry no sign, so it is put back only after the cut; -12.7 therefore gives -12,
      // not -13.
      return make_int(d.is_negative() ? -b : b);
    }
    default:
      throw TypeError(
          "int() argument must be a string, a bytes-like object or a real number, not '" +
          tp_name(v) + "'");
  }
}

Value to_float(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::BigInt:
    case Kind::Float:
      return Value(v.as_float());
    case Kind::Str:
      return Value(parse_float(v.as_str()));
    case Kind::Decimal:
      return Value(v.as_decimal().to_double());
    default:
      throw TypeError("float() argument must be a string or a real number, not '" + tp_name(v) +
                      "'");
  }
}

}  // namespace pycompat
