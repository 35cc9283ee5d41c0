/*
 * Answers yes-or-no questions about one code point, and gives its decimal value, by asking ICU and
 * hiding what ICU knows beyond Unicode 14. Most predicates settle ASCII with plain comparisons
 * first, then reach ICU's tables through a check that the character was already assigned. No state
 * is kept, so calls may come in any order.
 */
#include "pycompat/unicode.hpp"

#include <unicode/uchar.h>

namespace pycompat::unicode {

bool unassigned(char32_t c) noexcept {
  if (c > 0x10FFFF) return true;
  auto cp = static_cast<UChar32>(c);
  if (u_charType(cp) == U_UNASSIGNED) return true;
  // ICU reports the version that introduced the character, major number first: 14.0 gives 14 and
  // stays assigned, 15.0 or 15.1 gives 15 and counts as unassigned.
  UVersionInfo age;
  u_charAge(cp, age);
  return age[0] > 14;
}

namespace {
inline int8_t category(char32_t c) noexcept {
  if (unassigned(c)) return U_UNASSIGNED;
  return u_charType(static_cast<UChar32>(c));
}
inline bool assigned_prop(char32_t c, UProperty p) noexcept {
  return !unassigned(c) && u_hasBinaryProperty(static_cast<UChar32>(c), p);
}

// Modifier letters that became Other_Lowercase (so Lowercase and Cased) only in
// Unicode 15.0.
bool lowercase_since_15(char32_t c) noexcept {
  // The age test can't catch these: age records when a character was assigned, not when its
  // properties changed. Both is_lower and is_cased must exclude them to agree.
  return c == 0x10FC || (c >= 0xA7F2 && c <= 0xA7F4) || c == 0xAB69;
}
}  // namespace

bool is_printable(char32_t c) noexcept {
  // The ASCII space is accepted here; other spaces, such as U+00A0, reach the switch and fail as
  // U_SPACE_SEPARATOR.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  switch (category(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool is_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (unassigned(c)) return false;
  if (u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) return true;
  // Catches separators that are control characters by category, such as U+0085, whose direction is
  // U_BLOCK_SEPARATOR.
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// Judges one code point, so a caller must itself join \r\n into one boundary. 0x1F is absent
// although is_space accepts it.
bool is_linebreak(char32_t c) noexcept {
  switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool is_alpha(char32_t c) noexcept {
  // Setting bit 0x20 folds capitals onto small letters; the neighbours stay outside, as '@'
  // becomes 0x60 and '[' becomes 0x7B.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  switch (category(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool is_decimal(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  return category(c) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_digit(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (unassigned(c)) return false;
  // Wider than is_decimal: superscript two (U+00B2) has type Digit and passes here, while one half
  // (U+00BD) passes only is_numeric.
  int t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (unassigned(c)) return false;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alnum(char32_t c) noexcept {
  return is_alpha(c) || is_decimal(c) || is_digit(c) || is_numeric(c);
}

bool is_lower(char32_t c) noexcept {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return assigned_prop(c, UCHAR_LOWERCASE) && !lowercase_since_15(c);
}
bool is_upper(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return assigned_prop(c, UCHAR_UPPERCASE);
}
bool is_cased(char32_t c) noexcept {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return assigned_prop(c, UCHAR_CASED) && !lowercase_since_15(c);
}
bool is_case_ignorable(char32_t c) noexcept {
  if (c < 0x80) return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
  return assigned_prop(c, UCHAR_CASE_IGNORABLE);
}
bool is_titlecase(char32_t c) noexcept { return c >= 0x80 && category(c) == U_TITLECASE_LETTER; }

bool is_xid_start(char32_t c) noexcept {
  if (c < 0x80) return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return assigned_prop(c, UCHAR_XID_START);
}
bool is_xid_continue(char32_t c) noexcept {
  if (c < 0x80)
    return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
  return assigned_prop(c, UCHAR_XID_CONTINUE);
}

int decimal_value(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
  // Same test as is_decimal, so superscripts give -1 although is_digit accepts them; U+0663 gives
  // 3.
  if (category(c) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

}  // namespace pycompat::unicode
