#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pycompat {

// datetime.date. Fields are validated by `make` (ValueError with Python's texts).
struct Date {
  int32_t year = 1;
  int32_t month = 1;
  int32_t day = 1;

  static Date make(int year, int month, int day);
  // Days since 0001-01-01 plus one (Python's date.toordinal()).
  int64_t toordinal() const noexcept;
  static Date fromordinal(int64_t ordinal);
  // Monday is 0 (Python's date.weekday()).
  int weekday() const noexcept;
  std::string isoformat() const;  // "YYYY-MM-DD", also str(date)
  std::string repr() const;       // "datetime.date(2024, 1, 2)"
  // date.fromisoformat: "YYYY-MM-DD" or "YYYYMMDD"; ValueError
  // "Invalid isoformat string: '...'" otherwise.
  static Date fromisoformat(std::string_view text);
  // date.strftime with the C locale's names.
  std::string strftime(std::string_view format) const;

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// datetime.timedelta, normalised as Python does: 0 <= seconds < 86400,
// 0 <= microseconds < 10**6, |days| <= 999999999.
struct TimeDelta {
  int64_t days = 0;
  int32_t seconds = 0;
  int32_t microseconds = 0;

  // Normalises any combination (OverflowError when |days| > 999999999).
  static TimeDelta make(int64_t days, int64_t seconds = 0, int64_t microseconds = 0);
  static TimeDelta from_microseconds(int64_t total);
  // Exact while |days| < 106751991 (int64 range); ops use exact arithmetic beyond.
  int64_t total_microseconds() const noexcept;
  double total_seconds() const;
  std::string str() const;   // "1 day, 2:03:04.000005"
  std::string repr() const;  // "datetime.timedelta(days=1, seconds=7384, microseconds=5)"

  friend bool operator==(const TimeDelta&, const TimeDelta&) = default;
  friend auto operator<=>(const TimeDelta&, const TimeDelta&) = default;
};

// datetime.datetime, naive or with a fixed UTC offset (datetime.timezone).
struct DateTime {
  Date date;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t microsecond = 0;
  // Offset from UTC in seconds when the value is aware; nullopt when naive.
  std::optional<int32_t> utc_offset;

  static DateTime make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int microsecond = 0, std::optional<int32_t> utc_offset = std::nullopt);
  // "YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]" with `sep` between date and time;
  // str(datetime) is isoformat(' ').
  std::string isoformat(char sep = 'T') const;
  std::string repr() const;  // "datetime.datetime(2024, 1, 2, 3, 4, 5)"
  // Microseconds since 0001-01-01T00:00 of the local (wall) time, ignoring the offset.
  int64_t local_microseconds() const noexcept;
  // Microseconds since 0001-01-01T00:00 UTC (the offset subtracted); naive values
  // are taken as they are.
  int64_t utc_microseconds() const noexcept;
  static DateTime from_local_microseconds(int64_t us, std::optional<int32_t> utc_offset);
  // datetime.fromisoformat: a date as Date::fromisoformat, then any one separator
  // character and HH[:MM[:SS[.ffffff]]] (or the basic HHMMSS forms) with an optional
  // "Z" or +HH[:MM[:SS]] offset.
  static DateTime fromisoformat(std::string_view text);
  // datetime.strftime with the C locale's names (%a %A %b %B %c %d %f %H %I %j %m %M
  // %p %S %U %w %W %x %X %y %Y %z %Z %G %V %u %%).
  std::string strftime(std::string_view format) const;
};

}  // namespace pycompat
