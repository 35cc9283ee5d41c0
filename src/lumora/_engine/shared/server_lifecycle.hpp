#pragma once
// When the process started and when the service declared itself ready, reported with
// the package version; and the SQL of the VERSION() row. The ready time is published
// only in development mode.

#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::shared {

inline constexpr std::string_view kVersionRowSqlType = "ROW(version VARCHAR, reloaded_at VARCHAR)";

// Sets the ready time to now (each call overwrites).
void mark_application_ready();
bool is_dev();
// {"version", "pid", "process_started_at_unix", "process_started_at",
//  "application_ready_at_unix", "application_ready_at", "uptime_seconds"}.
pycompat::Value get_server_reload_info();
// CAST(ROW('1.2.3', NULL) AS ROW(version VARCHAR, reloaded_at VARCHAR)); in development
// mode the second field is the ready time.
std::string registry_version_row_sql(std::string_view registry_version);

// "%Y-%m-%dT%H:%M:%SZ" in UTC, whole seconds.
std::string format_utc_timestamp(double unix_time);
double process_started_at_unix();
// The ready time when set (and not zero), else the start time.
double application_ready_at_unix();
// A single-quoted SQL string literal (quotes doubled).
std::string sql_string_literal(std::string_view value);

}  // namespace lumora::shared
