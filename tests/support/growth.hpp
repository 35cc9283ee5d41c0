#pragma once
// Growth of running time with input size, for tests that guard against super-linear costs
// without a fixed time limit (which a loaded machine or a sanitizer build would break).
//
// time_growth(run, n) times run(n) and run(4n) in processor time of the calling thread (work
// done on other threads does not count), each the fastest of three runs, and returns the
// ratio: about 4 for a linear cost, 16 for a quadratic one. A busy machine can only spoil a
// measurement, never make a quadratic cost look linear, so the smallest ratio of three
// measurements is returned. Tests compare it with a generous bound such as
// kLinearGrowthBound.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace lumora::testing_support {

inline constexpr double kLinearGrowthBound = 9.0;

// The processor time of the calling thread, in seconds: what other processes take of the
// machine does not count.
inline double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double time_growth(const std::function<void(std::size_t)>& run, std::size_t n) {
  auto fastest = [&](std::size_t size) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
      const double start = thread_seconds();
      run(size);
      best = std::min(best, thread_seconds() - start);
    }
    return std::max(best, 1e-6);
  };
  double ratio = 1e300;
  for (int attempt = 0; attempt < 3 && ratio >= kLinearGrowthBound; ++attempt) {
    const double small = fastest(n);
    ratio = std::min(ratio, fastest(4 * n) / small);
  }
  return ratio;
}

}  // namespace lumora::testing_support
