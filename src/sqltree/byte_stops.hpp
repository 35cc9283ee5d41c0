#pragma once
// Finding the next byte of a text that may start a token: the lexical walks over SQL text
// skip plain code up to the next quote, comment opener or line feed.

#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace sqltree {

// Finds, in a text before `limit`, the next byte equal to one of six given bytes (a walk
// that needs fewer gives one twice). Every x86-64 processor compares 16 bytes at once
// (SSE2); the hits of the 16 bytes last loaded are kept, so that a search that starts
// within them reads no byte again.
class ByteStops {
 public:
  ByteStops(const char* data, std::size_t limit, const std::array<char, 6>& stops)
      : data_(data), limit_(limit), stops_(stops) {
#if defined(__x86_64__)
    for (std::size_t k = 0; k < 6; ++k) lanes_[k] = _mm_set1_epi8(stops[k]);
#endif
  }

  bool is_stop(char c) const {
    for (const char stop : stops_) {
      if (c == stop) return true;
    }
    return false;
  }

  // The first stop at or after `i`, or `limit`.
  std::size_t next(std::size_t i) {
#if defined(__x86_64__)
    if (i >= chunk_at_ && i < chunk_at_ + 16) {
      const unsigned rest = chunk_hits_ & (~0U << (i - chunk_at_));
      if (rest != 0) return chunk_at_ + static_cast<std::size_t>(__builtin_ctz(rest));
      i = chunk_at_ + 16;
    }
    const Lanes s0 = lanes_[0], s1 = lanes_[1], s2 = lanes_[2];
    const Lanes s3 = lanes_[3], s4 = lanes_[4], s5 = lanes_[5];
    while (i + 16 <= limit_) {
      const Lanes chunk = _mm_loadu_si128(reinterpret_cast<const Lanes*>(data_ + i));
      Lanes hit = _mm_or_si128(_mm_cmpeq_epi8(chunk, s0), _mm_cmpeq_epi8(chunk, s1));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, s2));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, s3));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, s4));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, s5));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask != 0) {
        chunk_at_ = i;
        chunk_hits_ = mask;
        return i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
      i += 16;
    }
#endif
    while (i < limit_ && !is_stop(data_[i])) ++i;
    return i;
  }

 private:
  const char* data_;
  std::size_t limit_;
  std::array<char, 6> stops_;
#if defined(__x86_64__)
  using Lanes = decltype(_mm_setzero_si128());
  // Each stop in every byte of a vector.
  Lanes lanes_[6];
  // Where the kept 16 bytes begin (none kept at first) and their hits, one bit per byte.
  std::size_t chunk_at_ = static_cast<std::size_t>(-1) - 16;
  unsigned chunk_hits_ = 0;
#endif
};

}  // namespace sqltree
