#include "lumora/_engine/shared/config.hpp"

#include <cstdlib>
#include <string>

#include "lumora/_engine/shared/text.hpp"

namespace lumora::shared {

Settings& settings() {
  static Settings s;
  static const bool loaded = [] {
    const char* dev = std::getenv("LUMORA_DEV");
    std::string v = dev ? text::lower(text::strip(dev)) : std::string();
    s.is_dev = v == "1" || v == "true" || v == "yes" || v == "on";
    if (const char* limit = std::getenv("LUMORA_MAX_REQUEST_BYTES")) {
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(limit, &end, 10);
      if (end != limit && *end == '\0' && bytes > 0) s.max_request_bytes = bytes;
    }
    return true;
  }();
  (void)loaded;
  return s;
}

}  // namespace lumora::shared
