#include "pycompat/temporal.hpp"

#include "pycompat/errors.hpp"

namespace pycompat {

namespace {
constexpr int kDaysInMonth[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBeforeMonth[] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int64_t kUsPerDay = 86400LL * 1000000LL;

bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
int days_in_month(int64_t y, int m) { return m == 2 && is_leap(y) ? 29 : kDaysInMonth[m]; }
int64_t days_before_year(int64_t y) {
  int64_t p = y - 1;
  return p * 365 + p / 4 - p / 100 + p / 400;
}
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

Date Date::make(int year, int month, int day) {
  if (year < 1 || year > 9999) throw ValueError("year " + std::to_string(year) + " is out of range");
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  if (day < 1 || day > days_in_month(year, month)) throw ValueError("day is out of range for month");
  return Date{year, month, day};
}

int64_t Date::toordinal() const noexcept {
  return days_before_year(year) + kDaysBeforeMonth[month] + (month > 2 && is_leap(year) ? 1 : 0) + day;
}

Date Date::fromordinal(int64_t n) {
  if (n < 1 || n > 3652059) throw ValueError("ordinal must be in 1..3652059");
  // Python's _ord2ymd.
  --n;
  int64_t n400 = n / 146097;
  n %= 146097;
  int64_t year = n400 * 400 + 1;
  int64_t n100 = n / 36524;
  n %= 36524;
  int64_t n4 = n / 1461;
  n %= 1461;
  int64_t n1 = n / 365;
  n %= 365;
  year += n100 * 100 + n4 * 4 + n1;
  if (n1 == 4 || n100 == 4) return Date{static_cast<int32_t>(year - 1), 12, 31};
  bool leap = n1 == 3 && (n4 != 24 || n100 == 3);
  int month = static_cast<int>((n + 50) >> 5);
  int64_t preceding = kDaysBeforeMonth[month] + (month > 2 && leap ? 1 : 0);
  if (preceding > n) {
    --month;
    preceding -= (month == 2 && leap) ? 29 : kDaysInMonth[month];
  }
  n -= preceding;
  return Date{static_cast<int32_t>(year), month, static_cast<int32_t>(n + 1)};
}

int Date::weekday() const noexcept { return static_cast<int>((toordinal() + 6) % 7); }

TimeDelta TimeDelta::from_microseconds(int64_t total) {
  int64_t days = floordiv(total, kUsPerDay);
  int64_t rest = total - days * kUsPerDay;
  if (days > 999999999 || days < -999999999)
    throw OverflowError("days=" + std::to_string(days) + "; must have magnitude <= 999999999");
  return TimeDelta{days, static_cast<int32_t>(rest / 1000000), static_cast<int32_t>(rest % 1000000)};
}

TimeDelta TimeDelta::make(int64_t days, int64_t seconds, int64_t microseconds) {
  // Carry microseconds into seconds and seconds into days without overflow.
  int64_t s_carry = floordiv(microseconds, 1000000);
  int64_t us = microseconds - s_carry * 1000000;
  seconds += s_carry;
  int64_t d_carry = floordiv(seconds, 86400);
  int64_t s = seconds - d_carry * 86400;
  days += d_carry;
  if (days > 999999999 || days < -999999999)
    throw OverflowError("days=" + std::to_string(days) + "; must have magnitude <= 999999999");
  return TimeDelta{days, static_cast<int32_t>(s), static_cast<int32_t>(us)};
}

int64_t TimeDelta::total_microseconds() const noexcept {
  return days * kUsPerDay + int64_t{seconds} * 1000000 + microseconds;
}

double TimeDelta::total_seconds() const noexcept {
  return static_cast<double>(total_microseconds()) / 1e6;
}

DateTime DateTime::make(int year, int month, int day, int hour, int minute, int second, int microsecond,
                        std::optional<int32_t> utc_offset) {
  DateTime dt;
  dt.date = Date::make(year, month, day);
  if (hour < 0 || hour > 23) throw ValueError("hour must be in 0..23");
  if (minute < 0 || minute > 59) throw ValueError("minute must be in 0..59");
  if (second < 0 || second > 59) throw ValueError("second must be in 0..59");
  if (microsecond < 0 || microsecond > 999999) throw ValueError("microsecond must be in 0..999999");
  if (utc_offset && (*utc_offset <= -86400 || *utc_offset >= 86400))
    throw ValueError("offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24).");
  dt.hour = hour;
  dt.minute = minute;
  dt.second = second;
  dt.microsecond = microsecond;
  dt.utc_offset = utc_offset;
  return dt;
}

int64_t DateTime::local_microseconds() const noexcept {
  int64_t days = date.toordinal() - 1;
  return days * kUsPerDay + ((int64_t{hour} * 60 + minute) * 60 + second) * 1000000 + microsecond;
}

int64_t DateTime::utc_microseconds() const noexcept {
  return local_microseconds() - int64_t{utc_offset.value_or(0)} * 1000000;
}

DateTime DateTime::from_local_microseconds(int64_t us, std::optional<int32_t> utc_offset) {
  int64_t days = floordiv(us, kUsPerDay);
  int64_t rest = us - days * kUsPerDay;
  if (days < 0 || days >= 3652059) throw OverflowError("date value out of range");
  DateTime dt;
  dt.date = Date::fromordinal(days + 1);
  dt.hour = static_cast<int32_t>(rest / 3600000000LL);
  dt.minute = static_cast<int32_t>((rest / 60000000LL) % 60);
  dt.second = static_cast<int32_t>((rest / 1000000) % 60);
  dt.microsecond = static_cast<int32_t>(rest % 1000000);
  dt.utc_offset = utc_offset;
  return dt;
}

}  // namespace pycompat
