#pragma once
// Process settings. Development mode (debug artefact files, the published ready time)
// is off unless the environment variable LUMORA_DEV is "1", "true", "yes" or "on". The
// longest request text accepted is LUMORA_MAX_REQUEST_BYTES bytes (a positive whole
// number), 4 MiB by default; a longer one is refused before it is parsed.

#include <atomic>
#include <cstddef>

namespace lumora::shared {

struct Settings {
  std::atomic<bool> is_dev{false};
  std::atomic<std::size_t> max_request_bytes{kDefaultMaxRequestBytes};

  static constexpr std::size_t kDefaultMaxRequestBytes = std::size_t{4} << 20;
};

// The settings of the process, read from the environment once.
Settings& settings();

}  // namespace lumora::shared
