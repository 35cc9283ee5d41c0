#include "lumora/_engine/shared/logging.hpp"

#include "lumora/_engine/shared/text.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace lumora::shared {

namespace {

LogLevel level_from_env() {
  const char* env = std::getenv("LUMORA_LOG_LEVEL");
  if (env == nullptr) return LogLevel::Warning;
  std::string v(env);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "debug") return LogLevel::Debug;
  if (v == "info") return LogLevel::Info;
  if (v == "error") return LogLevel::Error;
  return LogLevel::Warning;
}

std::atomic<LogLevel>& level_slot() {
  static std::atomic<LogLevel> level{level_from_env()};
  return level;
}

spdlog::logger& sink() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>("lumora",
                                              std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%Y-%m-%d %H:%M:%S [%l] %v");
    l->set_level(spdlog::level::trace);
    return l;
  }();
  return *logger;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warning:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  return std::any_of(v.begin(), v.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '=';
  });
}

void append_value(std::string& out, std::string_view v) {
  if (!needs_quotes(v)) {
    out += v;
    return;
  }
  out += '\'';
  text::append_backslash_escaped(out, v);
  out += '\'';
}

}  // namespace

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogRecord> records;
};

namespace {

std::mutex& captures_mutex() {
  static std::mutex m;
  return m;
}

std::vector<LogCapture::State*>& captures() {
  static std::vector<LogCapture::State*> list;
  return list;
}

std::atomic<int>& capture_count() {
  static std::atomic<int> n{0};
  return n;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

std::string LogRecord::render() const {
  std::string out = event;
  for (const LogField& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    append_value(out, f.value);
  }
  if (!exception.empty()) {
    out += '\n';
    out += exception;
  }
  return out;
}

void set_log_level(LogLevel level) { level_slot().store(level); }
LogLevel log_level() { return level_slot().load(); }

bool Logger::enabled(LogLevel level) const {
  return level >= log_level() || capture_count().load(std::memory_order_relaxed) > 0;
}

void Logger::log(LogRecord record) const {
  if (capture_count().load(std::memory_order_relaxed) > 0) {
    std::lock_guard<std::mutex> lock(captures_mutex());
    for (LogCapture::State* s : captures()) {
      std::lock_guard<std::mutex> inner(s->mutex);
      s->records.push_back(record);
    }
  }
  if (record.level >= log_level()) sink().log(to_spdlog(record.level), "{}", record.render());
}

void Logger::debug(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Debug)) log({LogLevel::Debug, std::string(event), fields, {}});
}
void Logger::info(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Info)) log({LogLevel::Info, std::string(event), fields, {}});
}
void Logger::warning(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Warning)) log({LogLevel::Warning, std::string(event), fields, {}});
}
void Logger::error(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Error)) log({LogLevel::Error, std::string(event), fields, {}});
}
void Logger::exception(std::string_view event, std::initializer_list<LogField> fields,
                       std::string_view exception_text) const {
  if (enabled(LogLevel::Error))
    log({LogLevel::Error, std::string(event), fields, std::string(exception_text)});
}

const Logger& get_logger() {
  static const Logger logger;
  return logger;
}

LogCapture::LogCapture() : state_(new State) {
  std::lock_guard<std::mutex> lock(captures_mutex());
  captures().push_back(state_);
  capture_count().fetch_add(1);
}

LogCapture::~LogCapture() {
  {
    std::lock_guard<std::mutex> lock(captures_mutex());
    auto& list = captures();
    list.erase(std::remove(list.begin(), list.end(), state_), list.end());
    capture_count().fetch_sub(1);
  }
  delete state_;
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->records;
}

std::vector<LogRecord> LogCapture::find(std::string_view event) const {
  std::vector<LogRecord> out;
  for (LogRecord& r : records()) {
    if (r.event == event) out.push_back(std::move(r));
  }
  return out;
}

const std::string* log_field(const LogRecord& record, std::string_view key) {
  for (const LogField& f : record.fields) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

}  // namespace lumora::shared
