#pragma once

// Character properties as Python 3.11 sees them (Unicode 14.0.0). ICU may carry a
// newer Unicode version; characters assigned after 14.0 are treated as unassigned
// so that results match CPython exactly.

#include <cstdint>

namespace pycompat::unicode {

// True when the code point was unassigned in Unicode 14.0 (category Cn for Python).
bool unassigned(char32_t c) noexcept;
// str.isprintable() of one character: not in Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs
// (the ASCII space excepted).
bool is_printable(char32_t c) noexcept;
// str.isspace(): bidirectional class WS, B or S, or category Zs.
bool is_space(char32_t c) noexcept;
// Line boundaries of str.splitlines().
bool is_linebreak(char32_t c) noexcept;
bool is_alpha(char32_t c) noexcept;    // categories Lm, Lt, Lu, Ll, Lo
bool is_decimal(char32_t c) noexcept;  // category Nd
bool is_digit(char32_t c) noexcept;    // numeric type Decimal or Digit
bool is_numeric(char32_t c) noexcept;  // any numeric type
bool is_alnum(char32_t c) noexcept;
bool is_lower(char32_t c) noexcept;  // Python's Lowercase property
bool is_upper(char32_t c) noexcept;  // Python's Uppercase property
bool is_cased(char32_t c) noexcept;
bool is_case_ignorable(char32_t c) noexcept;
bool is_titlecase(char32_t c) noexcept;  // category Lt
// Identifier characters (XID_Start plus '_', XID_Continue).
bool is_xid_start(char32_t c) noexcept;
bool is_xid_continue(char32_t c) noexcept;
// Decimal digit value (0..9) or -1; used by int() and float() parsing.
int decimal_value(char32_t c) noexcept;

}  // namespace pycompat::unicode
