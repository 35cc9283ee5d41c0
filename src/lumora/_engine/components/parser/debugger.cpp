/*
 * Writes each trace piece to the file at once, unbuffered between calls.
 */
#include "lumora/_engine/components/parser/debugger.hpp"

namespace lumora::parser {

FileDebuggerSink::FileDebuggerSink(const std::string& log_file_path) {
  // Set before open(), so that a file that cannot be opened throws here.
  log_file_.exceptions(std::ios_base::failbit | std::ios_base::badbit);
  log_file_.open(log_file_path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
}

void FileDebuggerSink::write_log(std::string_view log) {
  log_file_.write(log.data(), static_cast<std::streamsize>(log.size()));
  log_file_.flush();
}

}  // namespace lumora::parser
