#pragma once
// Formatting a query before it is executed: the process-wide switch and options. The
// pipeline reads the one instance afresh at each request; it is off.

namespace lumora::shared {

struct FormatBeforeExecSettings {
  bool enabled = false;
  int width = 80;
  bool escaped = false;
  // Write the text as written and its formatted form side by side for comparison.
  bool logging = false;
  // Apply strict-syntax fixes while formatting.
  bool fix = false;

  friend bool operator==(const FormatBeforeExecSettings&,
                         const FormatBeforeExecSettings&) = default;
};

// The instance of the process (all defaults). Shared, not copied.
FormatBeforeExecSettings& format_before_exec();

}  // namespace lumora::shared
