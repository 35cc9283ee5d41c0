/*
 * Turns an event and its fields into one line of text on standard error and hands a copy of the
 * record to every live capture scope. The calls by level test enabled() and pass to emit(), which
 * builds a full LogRecord for Logger::log when a capture is alive and otherwise renders straight
 * from the arguments. The threshold and the capture count are atomics, read without a lock. One
 * mutex guards the list of captures and each capture has another for its records; where both are
 * held, the list's is taken first.
 */
#include "lumora/_engine/shared/logging.hpp"

#include "lumora/_engine/shared/text.hpp"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/details/os.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace lumora::shared {

namespace {

// Letter case is ignored, so "INFO" gives Info. An unset variable, "warning" and any unrecognised
// text all end in Warning.
LogLevel level_from_env() {
  const char* env = std::getenv("LUMORA_LOG_LEVEL");
  if (env == nullptr) return LogLevel::Warning;
  std::string v(env);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can have.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "debug") return LogLevel::Debug;
  if (v == "info") return LogLevel::Info;
  if (v == "error") return LogLevel::Error;
  return LogLevel::Warning;
}

// The environment is read once, at the first use of the slot; after that only set_log_level
// changes the level.
std::atomic<LogLevel>& level_slot() {
  static std::atomic<LogLevel> level{level_from_env()};
  return level;
}

// Lays a line out as the pattern "%Y-%m-%d %H:%M:%S [%l] %v" does, through the same
// helpers, but writes the date and time of a second once: a line then costs its level name
// and its text, not one call per piece of the pattern.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    namespace fmt_helper = spdlog::details::fmt_helper;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch());
    // The size test covers the first line, whose second could equal the initial zero. Comparing
    // with != also rewrites the stamp when the clock steps back.
    if (stamp_.size() == 0 || secs != stamp_second_) {
      const std::tm tm = spdlog::details::os::localtime(spdlog::log_clock::to_time_t(msg.time));
      stamp_.clear();
      fmt_helper::append_int(tm.tm_year + 1900, stamp_);
      stamp_.push_back('-');
      fmt_helper::pad2(tm.tm_mon + 1, stamp_);
      stamp_.push_back('-');
      fmt_helper::pad2(tm.tm_mday, stamp_);
      stamp_.push_back(' ');
      fmt_helper::pad2(tm.tm_hour, stamp_);
      stamp_.push_back(':');
      fmt_helper::pad2(tm.tm_min, stamp_);
      stamp_.push_back(':');
      fmt_helper::pad2(tm.tm_sec, stamp_);
      // The bracket before the level name is the same on every line, so it is kept with the stamp,
      // which then ends like "09:07:02 [".
      fmt_helper::append_string_view(" [", stamp_);
      stamp_second_ = secs;
    }
    dest.append(stamp_.data(), stamp_.data() + stamp_.size());
    fmt_helper::append_string_view(spdlog::level::to_string_view(msg.level), dest);
    fmt_helper::append_string_view("] ", dest);
    fmt_helper::append_string_view(msg.payload, dest);
    fmt_helper::append_string_view(spdlog::details::os::default_eol, dest);
  }

  // The copy starts with an empty stamp and fills it at its own first line, so two formatters
  // share no state.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }

 private:
  spdlog::memory_buf_t stamp_;
  std::chrono::seconds stamp_second_{0};
};

spdlog::logger& sink() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>("lumora",
                                              std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_formatter(std::make_unique<LineFormatter>());
    // Lets all four levels through spdlog's own filter, whose default would drop debug lines; the
    // threshold is applied before the sink is reached.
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

// The text goes to the sink as it is: no formatting pass copies it first.
void write_to_sink(LogLevel level, const std::string& text) {
  // Passed as a string view, the text is not taken for a format string: braces in a field value
  // come out unchanged.
  sink().log(to_spdlog(level), spdlog::string_view_t(text.data(), text.size()));
}

// An empty value is quoted to show as key=''. A backslash alone needs no quotes, since an unquoted
// value is written without escapes.
bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  return std::any_of(v.begin(), v.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '=';
  });
}

// "event key=value key=value", then the exception text on its own lines. A value is in
// single quotes with backslash escapes when it needs them. Room for the longest form (every
// value character escaped) is made at once.
std::string render_text(std::string_view event, const LogField* first, const LogField* last,
                        std::string_view exception) {
  // The 1 is the newline before the exception; each field's 4 are the blank, the "=" and two
  // quotes. For id with the value "a b" that reserves 2 + 6 + 4 = 12, and " id='a b'" takes 9.
  std::size_t room = event.size() + exception.size() + 1;
  for (const LogField* f = first; f != last; ++f) room += f->key.size() + 2 * f->value.size() + 4;
  std::string out;
  out.reserve(room);
  out += event;
  for (const LogField* f = first; f != last; ++f) {
    out += ' ';
    out += f->key;
    out += '=';
    if (!needs_quotes(f->value)) {
      out += f->value;
      continue;
    }
    out += '\'';
    text::append_backslash_escaped(out, f->value);
    out += '\'';
  }
  if (!exception.empty()) {
    out += '\n';
    out += exception;
  }
  return out;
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

// Plain pointers, read and changed only under captures_mutex(); each State belongs to its
// LogCapture, which takes it off the list before deleting it.
std::vector<LogCapture::State*>& captures() {
  static std::vector<LogCapture::State*> list;
  return list;
}

// Follows the list's size so that logging can skip the mutex when no scope is alive. It only
// decides whether to look at the list, hence the relaxed loads.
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
  return render_text(event, fields.data(), fields.data() + fields.size(), exception);
}

void set_log_level(LogLevel level) { level_slot().store(level); }
LogLevel log_level() { return level_slot().load(); }

// A live capture enables every level: at threshold Warning, a debug record is then captured but
// not written.
bool Logger::enabled(LogLevel level) const {
  return level >= log_level() || capture_count().load(std::memory_order_relaxed) > 0;
}

namespace {

thread_local std::uint64_t records_made = 0;

}  // namespace

std::uint64_t log_records_made() { return records_made; }

void Logger::log(LogRecord record) const {
  ++records_made;
  if (capture_count().load(std::memory_order_relaxed) > 0) {
    std::lock_guard<std::mutex> lock(captures_mutex());
    for (LogCapture::State* s : captures()) {
      std::lock_guard<std::mutex> inner(s->mutex);
      s->records.push_back(record);
    }
  }
  // Tested again because a record may have come this far only for a capture. The capture locks are
  // already released, so output does not hold them.
  if (record.level >= log_level()) write_to_sink(record.level, record.render());
}

namespace {

// With no capture scope alive nothing keeps the record, so its text is written straight
// from the call's event and fields.
void emit(const Logger& logger, LogLevel level, std::string_view event,
          std::initializer_list<LogField> fields) {
  // The count is read afresh after enabled(): if the last capture closed in between, the level
  // test below still keeps the line out of the log.
  if (capture_count().load(std::memory_order_relaxed) > 0) {
    logger.log({level, std::string(event), fields, {}});
  } else if (level >= log_level()) {
    // Counted here because this path bypasses Logger::log, which does its own counting.
    ++records_made;
    write_to_sink(level, render_text(event, fields.begin(), fields.end(), {}));
  }
}

}  // namespace

void Logger::debug(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Debug)) emit(*this, LogLevel::Debug, event, fields);
}
void Logger::info(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Info)) emit(*this, LogLevel::Info, event, fields);
}
void Logger::warning(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Warning)) emit(*this, LogLevel::Warning, event, fields);
}
void Logger::error(std::string_view event, std::initializer_list<LogField> fields) const {
  if (enabled(LogLevel::Error)) emit(*this, LogLevel::Error, event, fields);
}
void Logger::exception(std::string_view event, std::initializer_list<LogField> fields,
                       std::string_view exception_text) const {
  // Goes to log() directly, as emit() carries no exception text. Error is the highest level, so no
  // threshold among the four turns this off.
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
  // Logging threads touch a State only while holding captures_mutex(), so once it is off the list
  // and the lock is released, none can still reach it.
  delete state_;
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->records;
}

std::vector<LogRecord> LogCapture::find(std::string_view event) const {
  std::vector<LogRecord> out;
  // records() returns a copy, so moving matches out of it leaves the capture's own records whole.
  for (LogRecord& r : records()) {
    if (r.event == event) out.push_back(std::move(r));
  }
  return out;
}

// With duplicate keys the first field wins. The pointer refers into the record, so it must not
// outlive it, as it would with a temporary.
const std::string* log_field(const LogRecord& record, std::string_view key) {
  for (const LogField& f : record.fields) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

}  // namespace lumora::shared
