/*
 * Turns dates, durations and wall-clock times into plain integers and back, and parses and prints
 * their text forms. Day arithmetic rests on the ordinal, where 0001-01-01 is 1: weekdays, week
 * numbers and microsecond counts come from it, and fromordinal leads back. The ISO parsers report
 * how many bytes they used; their callers judge what is left over and pass the numbers to the make
 * functions, which check the ranges. Both strftime methods share one formatter.
 */
#include "pycompat/temporal.hpp"

#include <cstdio>

#include "pycompat/errors.hpp"
#include "pycompat/internal.hpp"

namespace pycompat {
std::string repr_str(std::string_view text);
}

namespace pycompat {

namespace {
// Both tables are indexed by month 1 to 12, with a filler at index 0, and describe a common year;
// code reading them has to account for February 29 itself.
constexpr int kDaysInMonth[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBeforeMonth[] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int64_t kUsPerDay = 86400LL * 1000000LL;

bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
int days_in_month(int64_t y, int m) { return m == 2 && is_leap(y) ? 29 : kDaysInMonth[m]; }
int64_t days_before_year(int64_t y) {
  int64_t p = y - 1;
  return p * 365 + p / 4 - p / 100 + p / 400;
}
// Rounds toward minus infinity where C++ division rounds toward zero, so a - q * b is never
// negative for a positive b: floordiv(-1, 86400) is -1, leaving 86399.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

Date Date::make(int year, int month, int day) {
  if (year < 1 || year > 9999)
    throw ValueError("year " + std::to_string(year) + " is out of range");
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  if (day < 1 || day > days_in_month(year, month))
    throw ValueError("day is out of range for month");
  return Date{year, month, day};
}

int64_t Date::toordinal() const noexcept {
  return days_before_year(year) + kDaysBeforeMonth[month] + (month > 2 && is_leap(year) ? 1 : 0) +
         day;
}

Date Date::fromordinal(int64_t n) {
  if (n < 1 || n > 3652059) throw ValueError("ordinal must be in 1..3652059");
  // Python's _ord2ymd.
  --n;
  // Peels off cycles of 400, 100, 4 and 1 years (146097, 36524, 1461 and 365 days). This needs the
  // zero-based day count, so the decrement above has to come first.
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
  // The last day of a leap cycle overshoots to a quotient of 4. Ordinal 1461 gives n = 1460, n1 =
  // 4 and year 5, but the day is December 31 of year 4.
  if (n1 == 4 || n100 == 4) return Date{static_cast<int32_t>(year - 1), 12, 31};
  // n1 == 3 is the fourth year of its cycle, a leap year unless it closes a century (n4 == 24);
  // such a year is leap only when it also closes the 400-year cycle.
  bool leap = n1 == 3 && (n4 != 24 || n100 == 3);
  // This estimate is either right or one month too high, which the next step corrects. For
  // February 29, n is 59 and the estimate is 3; 60 days precede March in a leap year, so it falls
  // back to month 2 with 31 preceding days, and the day becomes 29.
  int month = static_cast<int>((n + 50) >> 5);
  int64_t preceding = kDaysBeforeMonth[month] + (month > 2 && leap ? 1 : 0);
  if (preceding > n) {
    --month;
    preceding -= (month == 2 && leap) ? 29 : kDaysInMonth[month];
  }
  n -= preceding;
  return Date{static_cast<int32_t>(year), month, static_cast<int32_t>(n + 1)};
}

// Ordinal 1 is a Monday, and (1 + 6) % 7 gives 0 for it.
int Date::weekday() const noexcept { return static_cast<int>((toordinal() + 6) % 7); }

TimeDelta TimeDelta::from_microseconds(int64_t total) {
  // Only days can be negative in the result: a total of -1 becomes -1 day, 86399 seconds and
  // 999999 microseconds.
  int64_t days = floordiv(total, kUsPerDay);
  int64_t rest = total - days * kUsPerDay;
  if (days > 999999999 || days < -999999999)
    throw OverflowError("days=" + std::to_string(days) + "; must have magnitude <= 999999999");
  return TimeDelta{days, static_cast<int32_t>(rest / 1000000),
                   static_cast<int32_t>(rest % 1000000)};
}

TimeDelta TimeDelta::make(int64_t days, int64_t seconds, int64_t microseconds) {
  // Carry microseconds into seconds and seconds into days without overflow.
  int64_t s_carry = floordiv(microseconds, 1000000);
  int64_t us = microseconds - s_carry * 1000000;
  seconds += s_carry;
  // Runs after the microsecond carry, because that carry can itself push seconds across a day
  // boundary: 86399 seconds and 1000000 microseconds become exactly one day.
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

double TimeDelta::total_seconds() const {
  // At the limit of 999999999 days the total is about 8.6e19 microseconds, more than int64_t
  // holds, hence the 128-bit sum.
  __extension__ __int128 us =
      static_cast<__int128>(days) * kUsPerDay + int64_t{seconds} * 1000000 + microseconds;
  // Both operands exact in a double: one correctly rounded division. Beyond 2**53
  // microseconds the integer quotient is rounded as int / int is.
  __extension__ const __int128 kExact = static_cast<__int128>(1) << 53;
  if (us > -kExact && us < kExact) return static_cast<double>(us) / 1e6;
  return detail::int_truediv(
      BigInt(days) * BigInt(kUsPerDay) + BigInt(int64_t{seconds} * 1000000 + microseconds),
      BigInt(1000000));
}

DateTime DateTime::make(int year, int month, int day, int hour, int minute, int second,
                        int microsecond, std::optional<int32_t> utc_offset) {
  DateTime dt;
  // The date is checked before the time fields, so when both are out of range the error names the
  // date.
  dt.date = Date::make(year, month, day);
  if (hour < 0 || hour > 23) throw ValueError("hour must be in 0..23");
  if (minute < 0 || minute > 59) throw ValueError("minute must be in 0..59");
  if (second < 0 || second > 59) throw ValueError("second must be in 0..59");
  if (microsecond < 0 || microsecond > 999999) throw ValueError("microsecond must be in 0..999999");
  if (utc_offset && (*utc_offset <= -86400 || *utc_offset >= 86400))
    throw ValueError(
        "offset must be a timedelta strictly between -timedelta(hours=24) and "
        "timedelta(hours=24).");
  dt.hour = hour;
  dt.minute = minute;
  dt.second = second;
  dt.microsecond = microsecond;
  dt.utc_offset = utc_offset;
  return dt;
}

int64_t DateTime::local_microseconds() const noexcept {
  // Ordinals start at 1, so one is taken off to make 0001-01-01T00:00 count as zero. The widening
  // of hour below keeps the seconds and microseconds arithmetic in 64 bits.
  int64_t days = date.toordinal() - 1;
  return days * kUsPerDay + ((int64_t{hour} * 60 + minute) * 60 + second) * 1000000 + microsecond;
}

int64_t DateTime::utc_microseconds() const noexcept {
  return local_microseconds() - int64_t{utc_offset.value_or(0)} * 1000000;
}

DateTime DateTime::from_local_microseconds(int64_t us, std::optional<int32_t> utc_offset) {
  int64_t days = floordiv(us, kUsPerDay);
  int64_t rest = us - days * kUsPerDay;
  // Checked before fromordinal, so a result outside years 1 to 9999 raises OverflowError instead
  // of that function's ValueError. 3652059 is the number of days in those years.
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

// --- ISO parsing and strftime ------------------------------------------------------------

namespace {
[[noreturn]] void bad_iso(std::string_view text) {
  throw ValueError("Invalid isoformat string: " + repr_str(text));
}

// Writes out only on success, so a caller's default survives a failed match; parse_iso_time relies
// on this for minutes and seconds that are absent.
bool digits_at(std::string_view s, size_t i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  int v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  out = v;
  return true;
}

// Parses the date at the start of s; returns the number of bytes used, or 0.
size_t parse_iso_date(std::string_view s, int& y, int& m, int& d) {
  if (digits_at(s, 0, 4, y) && s.size() >= 10 && s[4] == '-' && digits_at(s, 5, 2, m) &&
      s[7] == '-' && digits_at(s, 8, 2, d))
    return 10;
  if (digits_at(s, 0, 4, y) && digits_at(s, 4, 2, m) && digits_at(s, 6, 2, d)) return 8;
  return 0;
}

// HH[:MM[:SS[.f+]]] or HH[MM[SS[.f+]]]; returns bytes used or 0.
size_t parse_iso_time(std::string_view s, int& h, int& mi, int& sec, int& us) {
  h = mi = sec = us = 0;
  if (!digits_at(s, 0, 2, h)) return 0;
  size_t i = 2;
  // The byte after the hours settles the style, and later fields must keep to it. In "12:3045"
  // parsing stops after "12:30", and the leftover "45" makes the caller reject the text.
  bool extended = i < s.size() && s[i] == ':';
  auto field = [&](int& out) {
    size_t j = i + (extended ? 1 : 0);
    if (extended && (i >= s.size() || s[i] != ':')) return false;
    if (!digits_at(s, j, 2, out)) return false;
    i = j + 2;
    return true;
  };
  if (!field(mi)) return i;
  if (!field(sec)) return i;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    size_t j = i + 1, n = 0;
    int frac = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      // Digits past the sixth are consumed but dropped, not rounded, and shorter fractions are
      // scaled up below: ".5" gives 500000 and ".1234567" gives 123456.
      if (n < 6) frac = frac * 10 + (s[j] - '0');
      ++n;
      ++j;
    }
    if (n == 0) return 0;
    for (size_t k = n; k < 6; ++k) frac *= 10;
    us = frac;
    i = j;
  }
  return i;
}
}  // namespace

Date Date::fromisoformat(std::string_view text) {
  int y, m, d;
  size_t n = parse_iso_date(text, y, m, d);
  // This test must precede any use of y, m and d, which may be unset when the parse fails.
  if (n == 0 || n != text.size()) bad_iso(text);
  return Date::make(y, m, d);
}

DateTime DateTime::fromisoformat(std::string_view text) {
  int y, m, d;
  size_t n = parse_iso_date(text, y, m, d);
  if (n == 0) bad_iso(text);
  int h = 0, mi = 0, sec = 0, us = 0;
  std::optional<int32_t> offset;
  if (n < text.size()) {
    // One separator character (any code point).
    size_t i = n + 1;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    // The loop above skipped continuation bytes, so a multi-byte separator counts as one
    // character. A separator with nothing after it leaves this empty, and the text is then
    // refused.
    std::string_view rest = text.substr(i);
    size_t t = parse_iso_time(rest, h, mi, sec, us);
    if (t == 0) bad_iso(text);
    std::string_view tz = rest.substr(t);
    if (tz == "Z") {
      offset = 0;
    } else if (!tz.empty()) {
      if (tz[0] != '+' && tz[0] != '-') bad_iso(text);
      int oh, om, os, ous;
      // The offset uses the same grammar as the time, and it must consume everything after the
      // sign.
      size_t u = parse_iso_time(tz.substr(1), oh, om, os, ous);
      if (u == 0 || u != tz.size() - 1) bad_iso(text);
      if (ous != 0) throw ValueError("offsets with fractions of a second are not supported");
      int32_t total = (oh * 60 + om) * 60 + os;
      offset = tz[0] == '-' ? -total : total;
    }
  }
  // The parsers check only digits and layout. A time such as "25:00" gets this far and is refused
  // by make, as is an offset of 24 hours or more.
  return DateTime::make(y, m, d, h, mi, sec, us, offset);
}

namespace {
constexpr const char* kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// ISO year, week and weekday (Monday = 1).
void iso_calendar(const Date& d, int& year, int& week, int& wday) {
  int64_t ord = d.toordinal();
  wday = static_cast<int>((ord + 6) % 7) + 1;
  auto week1_monday = [](int y) {
    int64_t first = Date{y, 1, 1}.toordinal();
    int64_t first_wday = (first + 6) % 7;  // Monday = 0
    int64_t monday = first - first_wday;
    // Week 1 is the one containing January 4. If January 1 falls on Friday or later, its week
    // belongs to the old year, so week 1 starts on the following Monday.
    if (first_wday > 3) monday += 7;
    return monday;
  };
  year = d.year;
  int64_t start = week1_monday(year);
  // Days near New Year can belong to a neighbouring ISO year: 2021-01-01 is in week 53 of 2020,
  // and 2024-12-31 in week 1 of 2025. Year 1 never steps back to year 0, since it starts on a
  // Monday.
  if (ord < start) {
    --year;
    start = week1_monday(year);
  } else if (ord >= week1_monday(year + 1)) {
    ++year;
    start = week1_monday(year);
  }
  week = static_cast<int>((ord - start) / 7) + 1;
}

std::string format_time(const DateTime& dt, bool has_time, std::string_view f) {
  std::string out;
  const Date& d = dt.date;
  int wd = d.weekday();  // Monday = 0
  int yday = static_cast<int>(d.toordinal() - Date{d.year, 1, 1}.toordinal()) + 1;
  for (size_t i = 0; i < f.size(); ++i) {
    // A lone '%' at the very end has no directive after it and is copied as it is.
    if (f[i] != '%' || i + 1 >= f.size()) {
      out.push_back(f[i]);
      continue;
    }
    char c = f[++i];
    switch (c) {
      case 'a':
        out += std::string(kDays[wd]).substr(0, 3);
        break;
      case 'A':
        out += kDays[wd];
        break;
      case 'w':
        out += std::to_string((wd + 1) % 7);
        break;
      case 'u':
        out += std::to_string(wd + 1);
        break;
      case 'd':
        out += two(d.day);
        break;
      case 'b':
        out += std::string(kMonths[d.month - 1]).substr(0, 3);
        break;
      case 'B':
        out += kMonths[d.month - 1];
        break;
      case 'm':
        out += two(d.month);
        break;
      case 'y':
        out += two(d.year % 100);
        break;
      case 'Y': {
        char b[16];
        std::snprintf(b, sizeof b, "%d", d.year);
        out += b;
        break;
      }
      case 'H':
        out += two(dt.hour);
        break;
      case 'I':
        out += two(dt.hour % 12 == 0 ? 12 : dt.hour % 12);
        break;
      case 'p':
        out += dt.hour < 12 ? "AM" : "PM";
        break;
      case 'M':
        out += two(dt.minute);
        break;
      case 'S':
        out += two(dt.second);
        break;
      case 'f': {
        char b[16];
        std::snprintf(b, sizeof b, "%06d", dt.microsecond);
        out += b;
        break;
      }
      case 'j': {
        char b[16];
        std::snprintf(b, sizeof b, "%03d", yday);
        out += b;
        break;
      }
      case 'U':
        // Weeks start on Sunday, and days before the first Sunday are week 0. In 2024, Saturday
        // January 6 gives (6 + 6 - 6) / 7 = 0 and Sunday January 7 gives (7 + 6 - 0) / 7 = 1. %W
        // does the same with Monday.
        out += two((yday + 6 - (wd + 1) % 7) / 7);
        break;
      case 'W':
        out += two((yday + 6 - wd) / 7);
        break;
      case 'G':
      case 'V': {
        int iy, iw, iwd;
        iso_calendar(d, iy, iw, iwd);
        out += c == 'G' ? std::to_string(iy) : two(iw);
        break;
      }
      case 'z':
      case 'Z': {
        // Plain dates and naive datetimes print nothing for either directive.
        if (!has_time || !dt.utc_offset) break;
        int32_t off = *dt.utc_offset;
        if (c == 'Z' && off == 0) {
          out += "UTC";
          break;
        }
        // The sign is split off so that hours and minutes are computed from a positive number. An
        // offset of 19800 prints "+0530" for %z and "UTC+05:30" for %Z; seconds appear only when
        // they are not zero.
        std::string sign = off < 0 ? "-" : "+";
        int32_t a = off < 0 ? -off : off;
        std::string text = sign + two(a / 3600) + (c == 'Z' ? ":" : "") + two((a / 60) % 60);
        if (a % 60) text += (c == 'Z' ? ":" : "") + two(a % 60);
        out += c == 'Z' ? "UTC" + text : text;
        break;
      }
      case 'c': {
        char b[64];
        std::snprintf(b, sizeof b, "%.3s %.3s %2d %02d:%02d:%02d %d", kDays[wd],
                      kMonths[d.month - 1], d.day, dt.hour, dt.minute, dt.second, d.year);
        out += b;
        break;
      }
      case 'x':
        out += two(d.month) + "/" + two(d.day) + "/" + two(d.year % 100);
        break;
      case 'X':
        out += two(dt.hour) + ":" + two(dt.minute) + ":" + two(dt.second);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        out.push_back(c);
    }
  }
  return out;
}
}  // namespace

std::string Date::strftime(std::string_view format) const {
  // Time fields stay at their defaults, so %H or %X on a plain date prints midnight.
  DateTime dt;
  dt.date = *this;
  return format_time(dt, false, format);
}

std::string DateTime::strftime(std::string_view format) const {
  return format_time(*this, true, format);
}

}  // namespace pycompat
