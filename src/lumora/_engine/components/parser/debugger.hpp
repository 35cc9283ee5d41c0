#pragma once
// The trace sinks of a parse: where the debug listener writes its trace of the rules and
// terminals it visits. A parse returns its sink's get_logs() as the parse's debug logs.
//
// LumoraDebuggerSink, NoOpDebuggerSink, VarDebuggerSink and the factory get_antlr_debugger
// (none -> no-op, "VAR" -> in memory, "FILE" -> "FILE-SINK-NOT-SUPPORTED", anything else ->
// "UNKNOWN-SINK") live with the listener (antlr/listener_debugger.hpp); this module adds the
// file sink, which the factory never builds.

#include <fstream>
#include <string>
#include <string_view>

#include "lumora/_engine/components/parser/antlr/listener_debugger.hpp"

namespace lumora::parser {

// Writes the trace to a file, opened (and truncated) at construction and kept open for
// the sink's lifetime; get_logs() is always empty because the trace lives in the file.
// Construction and writes fail with std::ios_base::failure.
class FileDebuggerSink final : public LumoraDebuggerSink {
 public:
  explicit FileDebuggerSink(const std::string& log_file_path);

  void write_log(std::string_view log) override;
  std::string get_logs() const override { return {}; }

 private:
  std::ofstream log_file_;
};

}  // namespace lumora::parser
