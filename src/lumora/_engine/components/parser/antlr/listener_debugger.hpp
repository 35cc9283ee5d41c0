#pragma once
// The parse-trace sinks: where the debug listener's trace and the listener's own debug
// notes go during one parse. The bridge takes the in-memory sink ("VAR") when the parse runs
// with debugging on and the sink that drops everything otherwise.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::parser {

class LumoraDebuggerSink {
 public:
  virtual ~LumoraDebuggerSink() = default;
  virtual void write_log(std::string_view log) = 0;
  // Everything written so far, joined with no separator.
  virtual std::string get_logs() const = 0;
};

class NoOpDebuggerSink final : public LumoraDebuggerSink {
 public:
  void write_log(std::string_view) override {}
  std::string get_logs() const override { return {}; }
};

// Keeps the logs joined in one text as they come: one record per node would otherwise be one
// allocation each, and a second copy when they are joined.
class VarDebuggerSink final : public LumoraDebuggerSink {
 public:
  void write_log(std::string_view log) override { logs_ += log; }
  std::string get_logs() const override { return logs_; }

 private:
  std::string logs_;
};

// The sink of a kind: none gives a NoOpDebuggerSink, "VAR" a VarDebuggerSink; "FILE" fails
// with ApplicationException "FILE-SINK-NOT-SUPPORTED", anything else with "UNKNOWN-SINK".
std::unique_ptr<LumoraDebuggerSink> get_antlr_debugger(std::optional<std::string_view> kind);

}  // namespace lumora::parser
