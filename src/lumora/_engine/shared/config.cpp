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
    return true;
  }();
  (void)loaded;
  return s;
}

}  // namespace lumora::shared
