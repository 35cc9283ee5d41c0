#pragma once
// Process settings. Development mode (debug artefact files, the published ready time)
// is off unless the environment variable LUMORA_DEV is "1", "true", "yes" or "on".

#include <atomic>

namespace lumora::shared {

struct Settings {
  std::atomic<bool> is_dev{false};
};

// The settings of the process, read from the environment once.
Settings& settings();

}  // namespace lumora::shared
