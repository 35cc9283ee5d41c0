/*
 * Holds the process-wide formatting settings in a function-local static, created on the first
 * call.
 */
#include "lumora/_engine/shared/format_settings.hpp"

namespace lumora::shared {

FormatBeforeExecSettings& format_before_exec() {
  static FormatBeforeExecSettings settings{
      .enabled = false, .width = 80, .escaped = false, .logging = false, .fix = false};
  return settings;
}

}  // namespace lumora::shared
