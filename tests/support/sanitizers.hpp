#pragma once
// What the sanitizer builds change for tests. ThreadSanitizer keeps shadow memory for every
// page and object a test touches, several times their size: tests that build input far
// deeper than any guard allows divide its depth by kDeepInputDivisor, which still lies far
// beyond the guards, so that they stay within bounded memory.
#include <cstddef>

namespace lumora::testing_support {

#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kDeepInputDivisor = 10;
#else
inline constexpr std::size_t kDeepInputDivisor = 1;
#endif

}  // namespace lumora::testing_support
