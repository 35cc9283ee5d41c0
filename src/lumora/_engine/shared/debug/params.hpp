#pragma once
// The `debug` parameter of a request: "off" (also none or empty), "info", "debug" or
// "trace", any case, blanks at either end ignored.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumora::shared {

inline constexpr std::string_view DEBUG_OFF = "off";
inline constexpr std::string_view DEBUG_LEVELS[] = {"off", "info", "debug", "trace"};

struct DebugSetting {
  bool debug_mode = false;
  // "info", "debug" or "trace"; "debug" when debugging is off.
  std::string debug_level = "debug";
  friend bool operator==(const DebugSetting&, const DebugSetting&) = default;
};

// Fails with pycompat::ValueError "Unknown debug level 'x'; expected one of: off, info,
// debug, trace." for any other text.
DebugSetting parse_debug(std::optional<std::string_view> debug = DEBUG_OFF);
// The parameter for a nested request: "off", or the current request's level.
std::string debug_wire_from_bool(bool debug_mode);

}  // namespace lumora::shared
