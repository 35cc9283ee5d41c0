#pragma once
// Process settings. Development mode (debug artefact files, the published ready time)
// is off unless the environment variable LUMORA_DEV is "1", "true", "yes" or "on". The
// longest request text accepted is LUMORA_MAX_REQUEST_BYTES bytes (a positive whole
// number), 4 MiB by default; a longer one is refused before it is parsed. One statement
// compiles at most LUMORA_MAX_STATEMENT_FEATURES parsed features (every name, literal,
// operator and call is one), 50,000 by default; the compile's time grows with them, so a
// statement past the limit is refused once it is parsed.

#include <atomic>
#include <cstddef>

namespace lumora::shared {

struct Settings {
  std::atomic<bool> is_dev{false};
  std::atomic<std::size_t> max_request_bytes{kDefaultMaxRequestBytes};
  std::atomic<std::size_t> max_statement_features{kDefaultMaxStatementFeatures};
  // The resources of the embedded DuckDB connection that evaluates text written by users
  // (compile-time constants, listings): its memory limit in MiB, its threads and the longest
  // one statement may run, in milliseconds. Read once from LUMORA_EVAL_MEMORY_MB,
  // LUMORA_EVAL_THREADS and LUMORA_EVAL_TIMEOUT_MS (positive whole numbers).
  std::atomic<std::size_t> eval_memory_mb{kDefaultEvalMemoryMb};
  std::atomic<std::size_t> eval_threads{kDefaultEvalThreads};
  std::atomic<std::size_t> eval_timeout_ms{kDefaultEvalTimeoutMs};

  static constexpr std::size_t kDefaultMaxRequestBytes = std::size_t{4} << 20;
  static constexpr std::size_t kDefaultMaxStatementFeatures = 50000;
  static constexpr std::size_t kDefaultEvalMemoryMb = 512;
  static constexpr std::size_t kDefaultEvalThreads = 1;
  static constexpr std::size_t kDefaultEvalTimeoutMs = 10000;
};

// The settings of the process, read from the environment once.
Settings& settings();

}  // namespace lumora::shared
