/*
 * Builds the trace sink for an optional kind, compared by exact, case-sensitive text, and hands
 * the caller sole ownership; a kind without a sink throws, so the returned pointer is not null.
 */
#include "lumora/_engine/components/parser/antlr/listener_debugger.hpp"

#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::parser {

std::unique_ptr<LumoraDebuggerSink> get_antlr_debugger(std::optional<std::string_view> kind) {
  if (!kind) return std::make_unique<NoOpDebuggerSink>();
  if (*kind == "VAR") return std::make_unique<VarDebuggerSink>();
  if (*kind == "FILE") {
    throw shared::ApplicationException("FILE-SINK-NOT-SUPPORTED",
                                       "FILE sink is not supported anymore");
  }
  throw shared::ApplicationException("UNKNOWN-SINK", "Unknown sink: " + std::string(*kind));
}

}  // namespace lumora::parser
