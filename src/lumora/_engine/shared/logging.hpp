#pragma once
// Structured logging in the structlog style: a short event text and key=value fields,
// written through spdlog. Every module takes the one engine logger with `get_logger()`.
//
//   get_logger().info("Query parsed", {{"user_id", id}, {"action_count", n}});
//
// Field values are kept as text; a value that holds blanks, quotes or "=" is written in
// single quotes, so that a record reads back unambiguously. Tests and embedding hosts can
// observe records with a LogCapture scope.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::shared {

enum class LogLevel : std::uint8_t { Debug, Info, Warning, Error };

std::string_view log_level_name(LogLevel level);

struct LogField {
  std::string key;
  std::string value;

  LogField(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogField(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  LogField(std::string k, const char* v) : key(std::move(k)), value(v) {}
  LogField(std::string k, bool v) : key(std::move(k)), value(v ? "True" : "False") {}
  LogField(std::string k, int v) : key(std::move(k)), value(std::to_string(v)) {}
  LogField(std::string k, long v) : key(std::move(k)), value(std::to_string(v)) {}
  LogField(std::string k, long long v) : key(std::move(k)), value(std::to_string(v)) {}
  LogField(std::string k, unsigned long v) : key(std::move(k)), value(std::to_string(v)) {}
  LogField(std::string k, unsigned long long v) : key(std::move(k)), value(std::to_string(v)) {}
};

struct LogRecord {
  LogLevel level;
  std::string event;
  std::vector<LogField> fields;
  // The exception text, for records logged with a stack trace (`exception`).
  std::string exception;

  // "event key=value key=value", the form written to the log.
  std::string render() const;
};

class Logger {
 public:
  void debug(std::string_view event, std::initializer_list<LogField> fields = {}) const;
  void info(std::string_view event, std::initializer_list<LogField> fields = {}) const;
  void warning(std::string_view event, std::initializer_list<LogField> fields = {}) const;
  void error(std::string_view event, std::initializer_list<LogField> fields = {}) const;
  // An error record that carries the text of the exception being handled.
  void exception(std::string_view event, std::initializer_list<LogField> fields,
                 std::string_view exception_text) const;

  void log(LogRecord record) const;
  bool enabled(LogLevel level) const;
};

// The engine's logger (one for the whole engine; structlog loggers without a name).
const Logger& get_logger();

// The records this thread has written or handed to a capture so far: a caller that keeps
// the result of a computation tells by it whether the computation logged anything.
std::uint64_t log_records_made();

// The lowest level written to the log. The default is Warning, or the level named by the
// environment variable LUMORA_LOG_LEVEL ("debug", "info", "warning", "error").
void set_log_level(LogLevel level);
LogLevel log_level();

// Records every log record made on any thread while it lives (whatever the level), in
// order. Scopes nest; each sees the records made during its life.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // The records whose event text is `event`.
  std::vector<LogRecord> find(std::string_view event) const;

  struct State;

 private:
  State* state_;
};

// The value of a field in a record, or nullptr.
const std::string* log_field(const LogRecord& record, std::string_view key);

}  // namespace lumora::shared
