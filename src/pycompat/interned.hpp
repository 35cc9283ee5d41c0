#pragma once
// Text values made once and shared: `"function"_pv` is a str Value built the first time the
// expression runs and returned by reference afterwards, so code that writes the same literal
// keys into many dictionaries copies a handle (one reference count) instead of encoding a
// new heap string each time. A str is immutable, so every user may share the one value.
//
//   using namespace pycompat::literals;
//   record.set("function"_pv, "FEATURE_LITERAL"_pv);

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "pycompat/value.hpp"

namespace pycompat {

// A string literal usable as a template argument.
template <std::size_t N>
struct FixedText {
  char text[N];
  constexpr FixedText(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The str value of `Text`, made once per process (thread-safe: a function-local static).
// It is immortal: copies of it, into as many dictionaries as there are records, change no
// reference count. Inlined where it is used: a use costs the test of the value's guard, not
// a call.
template <FixedText Text>
[[gnu::always_inline]] inline const Value& interned() {
  static const Value value = [] {
    Value v(Text.view());
    v.heap()->make_immortal();
    return v;
  }();
  return value;
}

// The immortal str of a text that recurs across requests (a function or rule name): the
// same str object for every call with that text, on any thread, and copies and releases of
// it change no reference count. Only the first kSharedTextLimit distinct texts of at most
// kSharedTextLongest bytes are kept (they live until the process ends, so a stream of
// distinct names cannot grow the table without bound); for any other text the result is
// none and the caller makes its own str. Thread-safe (a lock, taken by every call: callers
// keep what they get in a cache of their own).
inline constexpr std::size_t kSharedTextLimit = 2048;
inline constexpr std::size_t kSharedTextLongest = 64;
Value shared_text(std::string_view text);

namespace literals {
template <FixedText Text>
[[gnu::always_inline]] inline const Value& operator""_pv() {
  return interned<Text>();
}
}  // namespace literals

}  // namespace pycompat
