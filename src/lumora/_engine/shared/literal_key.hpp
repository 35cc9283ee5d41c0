#pragma once
// A key told from one of a few known names by a length switch, then a compare of a few
// words against the name's bytes (which the compiler folds into constants) rather than a
// call to memcmp: the readers of record keys on the hot paths use it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lumora::shared {

// Whether `key`, which the caller has checked to be of the literal's length, is the
// literal. Literals of four characters or more.
template <std::size_t N>
bool key_is(std::string_view key, const char (&literal)[N]) noexcept {
  constexpr std::size_t n = N - 1;
  static_assert(n >= 4, "names of four characters or more");
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const char* k = key.data();
  if constexpr (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      if (word(k + at, std::uint64_t{}) != word(literal + at, std::uint64_t{})) return false;
    }
    return word(k + n - 8, std::uint64_t{}) == word(literal + n - 8, std::uint64_t{});
  } else {
    return word(k, std::uint32_t{}) == word(literal, std::uint32_t{}) &&
           word(k + n - 4, std::uint32_t{}) == word(literal + n - 4, std::uint32_t{});
  }
}

}  // namespace lumora::shared
