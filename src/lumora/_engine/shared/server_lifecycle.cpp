#include "lumora/_engine/shared/server_lifecycle.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/version.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Taken when the engine library loads.
const double kStartedAt = wall_clock();
std::atomic<double> g_ready_at{0.0};

}  // namespace

void mark_application_ready() { g_ready_at.store(wall_clock()); }

bool is_dev() { return settings().is_dev.load(); }

double process_started_at_unix() { return kStartedAt; }

double application_ready_at_unix() {
  double ready = g_ready_at.load();
  return ready != 0.0 ? ready : kStartedAt;
}

std::string format_utc_timestamp(double unix_time) {
  std::time_t seconds = static_cast<std::time_t>(std::floor(unix_time));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string sql_string_literal(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

Value get_server_reload_info() {
  const double ready = application_ready_at_unix();
  const double now = wall_clock();
  const bool dev = is_dev();
  // round(x, 3), ties to even.
  const double uptime = std::nearbyint((now - kStartedAt) * 1000.0) / 1000.0;
  return Value::dict({
      {"version", lumora::version()},
      {"pid", static_cast<std::int64_t>(::getpid())},
      {"process_started_at_unix", kStartedAt},
      {"process_started_at", format_utc_timestamp(kStartedAt)},
      {"application_ready_at_unix", dev ? Value(ready) : Value()},
      {"application_ready_at", dev ? Value(format_utc_timestamp(ready)) : Value()},
      {"uptime_seconds", uptime},
  });
}

std::string registry_version_row_sql(std::string_view registry_version) {
  std::string second =
      is_dev() ? sql_string_literal(format_utc_timestamp(application_ready_at_unix())) : "NULL";
  return "CAST(ROW(" + sql_string_literal(registry_version) + ", " + second + ") AS " +
         std::string(kVersionRowSqlType) + ")";
}

}  // namespace lumora::shared
