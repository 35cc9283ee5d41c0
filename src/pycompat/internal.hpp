#pragma once

// Internals shared by the library's source files; not part of the public surface.

#include <cstring>
#include <new>

#include "pycompat/utf8.hpp"
#include "pycompat/value.hpp"

namespace pycompat::detail {

class BytesData final : public HeapObject {
 public:
  explicit BytesData(std::string_view d) : data(d) {}
  std::string data;
};

template <class T>
class Box final : public HeapObject {
 public:
  explicit Box(T v) : value(std::move(v)) {}
  T value;
};

using BigIntBox = Box<BigInt>;
using DateBox = Box<Date>;
using DateTimeBox = Box<DateTime>;
using TimeDeltaBox = Box<TimeDelta>;
using DecimalBox = Box<Decimal>;

// Builds a str Value from text known to be valid UTF-8 with a known length.
Value make_str_unchecked(std::string_view text, size_t code_points, bool ascii);
inline const StrData& str_data(const Value& v) noexcept {
  return *static_cast<const StrData*>(v.heap());
}

// --- hashing -----------------------------------------------------------------------
int64_t hash_bytes(std::string_view s) noexcept;
int64_t hash_int64(int64_t v) noexcept;
int64_t hash_double(double v) noexcept;
constexpr int64_t kHashModulus = (int64_t{1} << 61) - 1;

// Numeric comparison across bool/int/bigint/float/Decimal: -1, 0, 1, or 2 when
// unordered (nan). Both values must be numeric (is_number() or Decimal).
int compare_numbers(const Value& a, const Value& b);
bool is_numeric(const Value& v) noexcept;

[[noreturn]] void throw_type(const std::string& message);

// Appends "\\xe9", "\\u20ac" or "\\U0001f600": how repr, ascii() and the codecs spell a
// code point they do not show.
void append_escape(std::string& out, char32_t c);

// The type name as CPython's error messages print it (tp_name: module-qualified for
// the datetime and decimal types).
std::string tp_name(const Value& v);
// int / int correctly rounded (OverflowError when the quotient is too large for a float).
double int_truediv(const BigInt& x, const BigInt& y);
inline bool is_intlike(const Value& v) noexcept { return v.is_int() || v.is_bool(); }

// The methods of the built-in types (str, bytes, list, tuple, dict, set, frozenset, int,
// float, date, datetime, timedelta), from one table.
bool has_builtin_method(Kind kind, std::string_view name);
// self.name(*args, **kwargs) for a built-in method; nothing when there is no such method.
std::optional<Value> call_builtin_method(const Value& self, std::string_view name, Args args,
                                         KwArgs kwargs);

// Bounds the nesting of recursive operations (==, <, hash, deep copy) so that deeply
// nested values raise RecursionError, as Python does, instead of exhausting the stack.
class DepthGuard {
 public:
  explicit DepthGuard(const char* what) {
    if (++depth() > 900) {
      --depth();
      throw RecursionError(std::string("maximum recursion depth exceeded ") + what);
    }
  }
  ~DepthGuard() { --depth(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  static int& depth() noexcept {
    thread_local int d = 0;
    return d;
  }
};

// The order in which Python's sort (with `<`) places `keys`: a stable permutation.
std::vector<size_t> sort_order(const std::vector<Value>& keys);

}  // namespace pycompat::detail
