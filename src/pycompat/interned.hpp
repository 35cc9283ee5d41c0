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
// reference count.
template <FixedText Text>
const Value& interned() {
  static const Value value = [] {
    Value v(Text.view());
    v.heap()->make_immortal();
    return v;
  }();
  return value;
}

namespace literals {
template <FixedText Text>
const Value& operator""_pv() {
  return interned<Text>();
}
}  // namespace literals

}  // namespace pycompat
