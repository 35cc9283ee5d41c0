/*
 * Turns a request's debug text into an on/off flag with a level, and turns such a flag back into
 * text that parse_debug accepts, taking the level from the current context.
 */
#include "lumora/_engine/shared/debug/params.hpp"

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

namespace {

bool is_level(std::string_view v) { return v == "info" || v == "debug" || v == "trace"; }

}  // namespace

DebugSetting parse_debug(std::optional<std::string_view> debug) {
  std::string_view given = debug && !debug->empty() ? *debug : DEBUG_OFF;
  std::string level = text::lower(text::strip(given));
  if (level == DEBUG_OFF) return {false, "debug"};
  if (is_level(level)) return {true, level};
  std::string expected;
  for (std::string_view v : DEBUG_LEVELS) {
    if (!expected.empty()) expected += ", ";
    expected += v;
  }
  // Quotes the text as given, before trimming and lowercasing, so " Loud " is reported with its
  // blanks.
  throw pycompat::ValueError("Unknown debug level " + pycompat::repr_str(given) +
                             "; expected one of: " + expected + ".");
}

std::string debug_wire_from_bool(bool debug_mode) {
  if (!debug_mode) return std::string(DEBUG_OFF);
  const std::string& level = current_context().debug_level;
  // A context level outside the three falls back to "debug".
  return is_level(level) ? level : "debug";
}

}  // namespace lumora::shared
