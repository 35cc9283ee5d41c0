#pragma once

// Python's str methods over UTF-8 text, with Unicode tables from ICU (as of
// Unicode 14.0, the version of CPython 3.11). Positions and counts are in code points.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pycompat {

// --- case mapping (full mappings: 'ß'.upper() == 'SS') --------------------------
std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string casefold(std::string_view s);
std::string title(std::string_view s);
std::string capitalize(std::string_view s);
std::string swapcase(std::string_view s);
// The ASCII letters of `text` mapped in place to lower (upper) case, eight bytes at a time;
// every byte outside ASCII stays as it is (so a character outside ASCII keeps its case).
void ascii_lower_in_place(std::string& text);
void ascii_upper_in_place(std::string& text);
// `c` in upper case when it is an ASCII letter, else `c` itself.
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// Whether `a` and `b` are equal once their ASCII letters are upper-cased; every other byte
// compares as it is. At run time eight equal bytes are passed over at once (texts of one
// length, such as generated names, often share a long prefix).
constexpr bool same_ascii_upper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  if (!std::is_constant_evaluated()) {
    for (; i + 8 <= a.size(); i += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x == y) continue;
      for (std::size_t j = i; j < i + 8; ++j) {
        if (ascii_upper(a[j]) != ascii_upper(b[j])) return false;
      }
    }
  }
  for (; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// --- stripping and splitting --------------------------------------------------------
// Without `chars`, strip Python's whitespace set (str.isspace()).
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
std::string_view strip(std::string_view s, std::string_view chars);
std::string_view lstrip(std::string_view s, std::string_view chars);
std::string_view rstrip(std::string_view s, std::string_view chars);
// str.split() on runs of whitespace; maxsplit < 0 means no limit.
std::vector<std::string_view> split(std::string_view s, int64_t maxsplit = -1);
// str.split(sep); ValueError "empty separator" for an empty sep.
std::vector<std::string_view> split(std::string_view s, std::string_view sep,
                                    int64_t maxsplit = -1);
std::vector<std::string_view> rsplit(std::string_view s, int64_t maxsplit = -1);
std::vector<std::string_view> rsplit(std::string_view s, std::string_view sep,
                                     int64_t maxsplit = -1);
// str.splitlines(keepends) on Python's line boundaries (\n \r \r\n \v \f \x1c \x1d
// \x1e \x85 \u2028 \u2029).
std::vector<std::string_view> splitlines(std::string_view s, bool keepends = false);
// str.partition / rpartition: (head, sep, tail); found is false when sep is absent.
struct Partition {
  std::string_view head, sep, tail;
};
Partition partition(std::string_view s, std::string_view sep);
Partition rpartition(std::string_view s, std::string_view sep);

// --- predicates (false for the empty string, as in Python) --------------------------
bool isdigit(std::string_view s);
bool isdecimal(std::string_view s);
bool isnumeric(std::string_view s);
bool isalnum(std::string_view s);
bool isalpha(std::string_view s);
bool isspace(std::string_view s);
bool islower(std::string_view s);
bool isupper(std::string_view s);
bool istitle(std::string_view s);
bool isidentifier(std::string_view s);
bool isprintable(std::string_view s);  // true for the empty string
bool isascii(std::string_view s);      // true for the empty string

// --- searching and rewriting -----------------------------------------------------------
// str.find / rfind in code points; -1 when absent. start/end as Python slices
// (nullopt = omitted).
int64_t find(std::string_view s, std::string_view sub, std::optional<int64_t> start = std::nullopt,
             std::optional<int64_t> end = std::nullopt);
int64_t rfind(std::string_view s, std::string_view sub, std::optional<int64_t> start = std::nullopt,
              std::optional<int64_t> end = std::nullopt);
// str.count / startswith / endswith, with start/end as for find.
int64_t count(std::string_view s, std::string_view sub, std::optional<int64_t> start = std::nullopt,
              std::optional<int64_t> end = std::nullopt);
bool startswith(std::string_view s, std::string_view prefix,
                std::optional<int64_t> start = std::nullopt,
                std::optional<int64_t> end = std::nullopt);
bool endswith(std::string_view s, std::string_view suffix,
              std::optional<int64_t> start = std::nullopt,
              std::optional<int64_t> end = std::nullopt);
// str.replace(old, new, count); count < 0 replaces all.
std::string replace(std::string_view s, std::string_view old, std::string_view repl,
                    int64_t count = -1);
std::string join(std::string_view sep, const std::vector<std::string_view>& parts);
std::string join(std::string_view sep, const std::vector<std::string>& parts);
std::string zfill(std::string_view s, int64_t width);
std::string center(std::string_view s, int64_t width, char32_t fill = U' ');
std::string ljust(std::string_view s, int64_t width, char32_t fill = U' ');
std::string rjust(std::string_view s, int64_t width, char32_t fill = U' ');
std::string expandtabs(std::string_view s, int64_t tabsize = 8);
std::string removeprefix(std::string_view s, std::string_view prefix);
std::string removesuffix(std::string_view s, std::string_view suffix);

// Number of code points.
size_t length(std::string_view s);
// s[index] and s[start:stop:step] in code points (Python index rules; IndexError
// "string index out of range").
std::string char_at(std::string_view s, int64_t index);
std::string substr(std::string_view s, std::optional<int64_t> start, std::optional<int64_t> stop,
                   int64_t step = 1);
// ord(c) / chr(i).
char32_t ord(std::string_view s);
std::string chr(int64_t code_point);
// Valid UTF-8 for any input bytes (malformed sequences become U+FFFD).
std::string to_valid_utf8(std::string_view bytes);
// Encodes code points to UTF-8 (surrogates kept as three-byte sequences).
std::string encode_utf8(std::u32string_view cps);
std::u32string decode_utf8(std::string_view s);
// str.encode(encoding, errors) and bytes.decode(encoding, errors) for the codecs
// "utf-8", "ascii" and "latin-1" (with Python's aliases) and the error handlers
// "strict", "ignore", "replace" and "backslashreplace"; UnicodeEncodeError,
// UnicodeDecodeError and LookupError as CPython raises them.
std::string encode_text(std::string_view text, std::string_view encoding = "utf-8",
                        std::string_view errors = "strict");
std::string decode_bytes(std::string_view bytes, std::string_view encoding = "utf-8",
                         std::string_view errors = "strict");

// --- number parsing, as int() and float() ------------------------------------------------
class Value;
// int(text, base): surrounding whitespace, sign, underscores between digits, prefixes
// 0x/0o/0b when base is 0 or matches, Unicode decimal digits. ValueError
// "invalid literal for int() with base 10: 'x'" otherwise. Big results are BigInt.
Value parse_int(std::string_view text, int base = 10);
// float(text): whitespace, sign, underscores, "inf", "infinity", "nan" in any case.
// ValueError "could not convert string to float: 'x'" otherwise.
double parse_float(std::string_view text);

}  // namespace pycompat
