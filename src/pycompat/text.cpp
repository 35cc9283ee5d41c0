/*
 * Implements Python-style string operations on UTF-8 text, with indexes, widths and lengths
 * counted in code points rather than bytes. Searching and single-character access work on byte
 * offsets and convert at the edges, with a shortcut when the text is ASCII. Case mapping tries an
 * ASCII pass first or decodes to code points, then maps them one at a time, with extra context for
 * the Greek sigma. Splitting and stripping return views into the caller's text, so that text must
 * outlive the results. Number parsing first reduces Unicode digits and spaces to ASCII.
 */
#include "pycompat/text.hpp"

#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pycompat/internal.hpp"
#include "pycompat/unicode.hpp"

namespace pycompat {

using namespace detail;

namespace {

// Eight bytes at a time: the texts asked are mostly names, and mostly ASCII.
bool all_ascii(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    // memcpy allows a read from any address, aligned or not. Byte order does not matter, as the
    // test only asks whether some byte has its high bit set.
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// --- per-character full case mappings --------------------------------------------------
enum class Case { Lower, Upper, Title, Fold };

// U16_NEXT advances i by one or two units, joining a surrogate pair into one code point; encoding
// the units separately would give invalid UTF-8.
void append_utf16(std::string& out, const UChar* buf, int32_t n) {
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U16_NEXT(buf, i, n, c);
    utf8::append(out, static_cast<char32_t>(c));
  }
}

// Title-cases the first character of its input as it is (no adjustment to the first
// cased letter, no lower-casing of the rest): the full titlecase mapping.
UCaseMap* title_map() {
  struct Holder {
    UCaseMap* map = nullptr;
    Holder() {
      UErrorCode err = U_ZERO_ERROR;
      map = ucasemap_open("", U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE, &err);
      if (U_FAILURE(err)) map = nullptr;
    }
    ~Holder() {
      if (map) ucasemap_close(map);
    }
  };
  // Each thread opens its own map on first use and closes it when the thread ends. If opening
  // failed, the null stays for the life of the thread and append_mapped falls back to the simple
  // title mapping.
  thread_local Holder h;
  return h.map;
}

// Appends the full mapping of one code point, which may be longer than its input: upper-casing
// U+00DF gives "SS". ASCII is handled without ICU, where title case equals upper case and folding
// equals lowering.
void append_mapped(std::string& out, char32_t c, Case mode) {
  if (c < 0x80) {
    char ch = static_cast<char>(c);
    if (mode == Case::Upper || mode == Case::Title) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    } else if (ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch + 32);
    }
    out.push_back(ch);
    return;
  }
  // Unassigned code points and lone surrogates are passed through unmapped, so they never reach
  // ICU.
  if (unicode::unassigned(c) || (c >= 0xD800 && c <= 0xDFFF)) {
    utf8::append(out, c);
    return;
  }
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[16];
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  switch (mode) {
    case Case::Lower:
      // The empty locale name selects ICU's root locale, so results do not vary with the system's
      // language settings.
      len = u_strToLower(dst, 16, src, n, "", &err);
      break;
    case Case::Upper:
      len = u_strToUpper(dst, 16, src, n, "", &err);
      break;
    case Case::Fold:
      len = u_strFoldCase(dst, 16, src, n, U_FOLD_CASE_DEFAULT, &err);
      break;
    case Case::Title:
      if (UCaseMap* m = title_map()) {
        len = ucasemap_toTitle(m, dst, 16, src, n, &err);
      } else {
        len = 0;
        U16_APPEND_UNSAFE(dst, len, u_totitle(static_cast<UChar32>(c)));
      }
      break;
  }
  // On an ICU error, including a result that does not fit dst, the character is kept unchanged
  // rather than lost.
  if (U_FAILURE(err)) {
    utf8::append(out, c);
    return;
  }
  append_utf16(out, dst, len);
}

// CPython's rule for U+03A3 in lower(): final form when preceded by a cased letter
// and not followed by one (case-ignorable characters skipped both ways).
bool final_sigma(const std::u32string& s, size_t i) {
  size_t j = i;
  char32_t c = 0;
  bool found = false;
  while (j > 0) {
    c = s[--j];
    if (!unicode::is_case_ignorable(c)) {
      found = true;
      break;
    }
  }
  // found is needed because c otherwise still holds the last skipped character. A sigma at the
  // start of the text, or with only ignorable characters before it, takes the ordinary form.
  if (!found || !unicode::is_cased(c)) return false;
  for (size_t k = i + 1; k < s.size(); ++k) {
    c = s[k];
    if (!unicode::is_case_ignorable(c)) return !unicode::is_cased(c);
  }
  return true;
}

// Takes the whole text and a position because the lower case of U+03A3 depends on its neighbours,
// which append_mapped cannot see. Other characters go straight to that function.
void append_lower_at(std::string& out, const std::u32string& s, size_t i) {
  if (s[i] == 0x3A3) {
    utf8::append(out, final_sigma(s, i) ? 0x3C2 : 0x3C3);
    return;
  }
  append_mapped(out, s[i], Case::Lower);
}

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x80 * kEveryByte;

// 0x20 in every byte of `word` that is an ASCII letter of the case starting at `first`
// ('A' or 'a'), 0 in the others (bytes at 0x80 and above included). The sums are taken
// without the bytes' high bits, so no byte carries into the next.
inline uint64_t ascii_letter_bits(uint64_t word, unsigned char first) {
  const uint64_t low = word & ~kHighBits;
  // For first = 'A' (0x41) each byte gains 0x3F: 'A' reaches 0x80 and sets the high bit, while '@'
  // stops at 0x7F. past_last adds 0x25, so 'Z' gives 0x7F and '[' gives 0x80. A letter has the
  // first bit set and the second clear; shifting 0x80 right by two makes the 0x20 that separates
  // the cases.
  const uint64_t from_first = low + (0x80 - first) * kEveryByte;
  const uint64_t past_last = low + (0x80 - (first + 26)) * kEveryByte;
  return (from_first & ~past_last & ~word & kHighBits) >> 2;
}

// Maps the ASCII letters of the case starting at `first` of the `n` bytes at `p` in place,
// eight bytes at a time, the rest one by one. With `stop_outside_ascii`, false as soon as a
// byte is not ASCII (the bytes then are partly mapped); else such bytes stay as they are.
bool map_ascii_in_place(char* p, size_t n, unsigned char first, bool stop_outside_ascii) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (stop_outside_ascii && (word & kHighBits) != 0) return false;
    const uint64_t letters = ascii_letter_bits(word, first);
    if (letters == 0) continue;
    // Flipping bit 0x20 changes case in either direction, so one routine serves both lowering and
    // uppering.
    word ^= letters;
    std::memcpy(p + i, &word, sizeof word);
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (stop_outside_ascii && c >= 0x80) return false;
    // One comparison covers both ends of the range: a byte below first turns into a huge unsigned
    // value and fails the test as well.
    const bool letter = static_cast<unsigned>(c - first) < 26U;
    p[i] = static_cast<char>(c ^ (static_cast<unsigned>(letter) << 5));
  }
  return true;
}

std::string map_whole(std::string_view s, Case mode) {
  // An ASCII text maps letter by letter (folding is lowering there): copied, then mapped
  // in place in one pass that also finds whether the text is ASCII.
  std::string ascii(s);
  // On false the copy may be half mapped, so the slow path below decodes the untouched s instead.
  if (map_ascii_in_place(ascii.data(), ascii.size(), mode == Case::Upper ? 'a' : 'A', true))
    return ascii;
  std::u32string cps = utf8::decode(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < cps.size(); ++i) {
    if (mode == Case::Lower)
      append_lower_at(out, cps, i);
    else
      append_mapped(out, cps[i], mode);
  }
  return out;
}

// Includes the separators 0x1C to 0x1F, as str.isspace() does; trim_ascii, used for numbers,
// leaves them out.
inline bool ascii_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// Decodes the code point ending at byte `end` (exclusive); sets `start`.
char32_t prev_cp(std::string_view s, size_t end, size_t& start) {
  // end must be greater than 0, or this subtraction wraps around. The callers' loops test that
  // before each call.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  start = i;
  size_t k = i;
  return utf8::next(s, k);
}

// Code-point offsets <-> byte offsets.
size_t cp_to_byte(std::string_view s, int64_t cp, bool ascii) {
  // The ascii flag must come from all_ascii on this same s; with it set, code-point and byte
  // offsets are equal and no scan is needed.
  if (ascii) return static_cast<size_t>(cp);
  return utf8::offset(s, static_cast<size_t>(cp));
}
int64_t byte_to_cp(std::string_view s, size_t byte, bool ascii) {
  if (ascii) return static_cast<int64_t>(byte);
  int64_t n = 0;
  for (size_t i = 0; i < byte; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// Resolves negative indexes from the end and caps end at len, but leaves a start beyond len alone.
// With len 5 and start 7, end - start is -2, so the callers' length test fails even for an empty
// needle. That test must come before cp_to_byte, which needs offsets within the text.
void adjust_indices(int64_t& start, int64_t& end, int64_t len) {
  if (end > len)
    end = len;
  else if (end < 0) {
    end += len;
    if (end < 0) end = 0;
  }
  if (start < 0) {
    start += len;
    if (start < 0) start = 0;
  }
}

}  // namespace

std::string upper(std::string_view s) { return map_whole(s, Case::Upper); }
// Changes only A to Z and leaves other bytes alone, so the size stays the same and multi-byte
// characters are not disturbed. lower() is the one that maps all of Unicode.
void ascii_lower_in_place(std::string& text) {
  map_ascii_in_place(text.data(), text.size(), 'A', false);
}
void ascii_upper_in_place(std::string& text) {
  map_ascii_in_place(text.data(), text.size(), 'a', false);
}
std::string lower(std::string_view s) { return map_whole(s, Case::Lower); }
std::string casefold(std::string_view s) { return map_whole(s, Case::Fold); }

std::string title(std::string_view s) {
  std::u32string cps = utf8::decode(s);
  std::string out;
  out.reserve(s.size() + 8);
  bool previous_cased = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    // Each cased character directly after another cased one is lowered, whatever separates words
    // in the language: "they're" becomes "They'Re", because the apostrophe is not cased.
    if (previous_cased)
      append_lower_at(out, cps, i);
    else
      append_mapped(out, c, Case::Title);
    previous_cased = unicode::is_cased(c);
  }
  return out;
}

std::string capitalize(std::string_view s) {
  std::u32string cps = utf8::decode(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < cps.size(); ++i) {
    if (i == 0)
      append_mapped(out, cps[i], Case::Title);
    else
      append_lower_at(out, cps, i);
  }
  return out;
}

std::string swapcase(std::string_view s) {
  std::u32string cps = utf8::decode(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    // The sigma rule applies here too, since lowering goes through append_lower_at. Characters
    // that test as neither upper nor lower are copied.
    if (unicode::is_upper(c))
      append_lower_at(out, cps, i);
    else if (unicode::is_lower(c))
      append_mapped(out, c, Case::Upper);
    else
      utf8::append(out, c);
  }
  return out;
}

// --- strip / split ----------------------------------------------------------------------

std::string_view lstrip(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      ++i;
      continue;
    }
    size_t k = i;
    char32_t c = utf8::next(s, k);
    if (!unicode::is_space(c)) break;
    i = k;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s) {
  size_t e = s.size();
  while (e > 0) {
    auto b = static_cast<unsigned char>(s[e - 1]);
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      --e;
      continue;
    }
    size_t st;
    char32_t c = prev_cp(s, e, st);
    if (!unicode::is_space(c)) break;
    e = st;
  }
  return s.substr(0, e);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

namespace {
// chars is a set of code points, not a prefix or suffix to match as a whole. An empty set matches
// nothing, so the strip functions then return the text unchanged.
bool in_chars(std::string_view chars, char32_t c) {
  size_t i = 0;
  while (i < chars.size())
    if (utf8::next(chars, i) == c) return true;
  return false;
}
}  // namespace

std::string_view lstrip(std::string_view s, std::string_view chars) {
  size_t i = 0;
  while (i < s.size()) {
    size_t k = i;
    if (!in_chars(chars, utf8::next(s, k))) break;
    i = k;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s, std::string_view chars) {
  size_t e = s.size();
  while (e > 0) {
    size_t st;
    if (!in_chars(chars, prev_cp(s, e, st))) break;
    e = st;
  }
  return s.substr(0, e);
}

std::string_view strip(std::string_view s, std::string_view chars) {
  return rstrip(lstrip(s, chars), chars);
}

namespace {
// Length in bytes of the whitespace code point at i, or 0.
size_t space_at(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return ascii_space(b) ? 1 : 0;
  size_t k = i;
  char32_t c = utf8::next(s, k);
  return unicode::is_space(c) ? k - i : 0;
}
}  // namespace

std::vector<std::string_view> split(std::string_view s, int64_t maxsplit) {
  std::vector<std::string_view> out;
  size_t i = 0, n = s.size();
  while (true) {
    while (i < n) {
      size_t w = space_at(s, i);
      if (!w) break;
      i += w;
    }
    // Tested before the split limit, so trailing whitespace never yields an empty last piece. "a b
    // " splits into "a" and "b", but with maxsplit 1 the rest is taken whole as "b  ".
    if (i >= n) break;
    if (maxsplit >= 0 && static_cast<int64_t>(out.size()) >= maxsplit) {
      // The rest, as it is (trailing whitespace kept).
      out.push_back(s.substr(i));
      break;
    }
    size_t j = i;
    while (j < n && !space_at(s, j)) {
      auto b = static_cast<unsigned char>(s[j]);
      // The lead byte gives the length of the character, so j stays on character boundaries as
      // long as the text is valid UTF-8.
      j += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep, int64_t maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string_view> out;
  size_t i = 0;
  // Each piece stored so far stands for one split made, so out.size() doubles as the split
  // counter. A negative limit means no limit.
  while (maxsplit < 0 || static_cast<int64_t>(out.size()) < maxsplit) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) break;
    out.push_back(s.substr(i, j - i));
    i = j + sep.size();
  }
  // The remainder is added even when empty, so "a," gives "a" and "", and an empty text gives one
  // empty piece.
  out.push_back(s.substr(i));
  return out;
}

std::vector<std::string_view> rsplit(std::string_view s, int64_t maxsplit) {
  std::vector<std::string_view> out;
  size_t e = s.size();
  while (true) {
    while (e > 0) {
      size_t st;
      char32_t c = prev_cp(s, e, st);
      if (!unicode::is_space(c)) break;
      e = st;
    }
    if (e == 0) break;
    if (maxsplit >= 0 && static_cast<int64_t>(out.size()) >= maxsplit) {
      // Leading whitespace stays in the unsplit remainder: "  a b" with maxsplit 1 gives "  a" and
      // "b".
      out.push_back(s.substr(0, e));
      break;
    }
    size_t b = e;
    while (b > 0) {
      size_t st;
      char32_t c = prev_cp(s, b, st);
      if (unicode::is_space(c)) break;
      b = st;
    }
    out.push_back(s.substr(b, e - b));
    e = b;
  }
  // Pieces were collected from right to left, so they are turned back into text order.
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string_view> rsplit(std::string_view s, std::string_view sep, int64_t maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string_view> out;
  size_t e = s.size();
  while (maxsplit < 0 || static_cast<int64_t>(out.size()) < maxsplit) {
    // Without this test the subtraction below would wrap around once fewer bytes remain than the
    // separator has.
    if (e < sep.size()) break;
    // The position given to rfind is the last allowed start, so a match cannot run past e into
    // text already handed out. "aaa" split on "aa" gives "a" and "".
    size_t j = s.rfind(sep, e - sep.size());
    if (j == std::string_view::npos) break;
    out.push_back(s.substr(j + sep.size(), e - j - sep.size()));
    e = j;
  }
  out.push_back(s.substr(0, e));
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string_view> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0, n = s.size();
  while (i < n) {
    size_t k = i;
    char32_t c = utf8::next(s, k);
    if (unicode::is_linebreak(c)) {
      size_t eol = k;
      // "\r\n" counts as one line end; otherwise an empty line would appear between the two
      // characters.
      if (c == '\r' && k < n && s[k] == '\n') eol = k + 1;
      out.push_back(s.substr(start, (keepends ? eol : i) - start));
      start = i = eol;
    } else {
      i = k;
    }
  }
  // Text ending in a line break gives no extra empty line: "a\r\nb\n" yields "a" and "b".
  if (start < n) out.push_back(s.substr(start));
  return out;
}

Partition partition(std::string_view s, std::string_view sep) {
  size_t j = s.find(sep);
  if (j == std::string_view::npos) return {s, {}, {}};
  return {s.substr(0, j), s.substr(j, sep.size()), s.substr(j + sep.size())};
}

Partition rpartition(std::string_view s, std::string_view sep) {
  size_t j = s.rfind(sep);
  // Without a match the whole text goes last, whereas partition puts it first. With one, "a=b=c"
  // divides into "a=b", "=" and "c" here, and into "a", "=" and "b=c" there.
  if (j == std::string_view::npos) return {{}, {}, s};
  return {s.substr(0, j), s.substr(j, sep.size()), s.substr(j + sep.size())};
}

// --- predicates ---------------------------------------------------------------------------

namespace {
template <class P>
bool all_of(std::string_view s, P pred) {
  // Python's predicates are false for an empty string. isprintable and isascii are true for it, so
  // they do not go through this helper.
  if (s.empty()) return false;
  size_t i = 0;
  while (i < s.size())
    if (!pred(utf8::next(s, i))) return false;
  return true;
}
}  // namespace

bool isdigit(std::string_view s) { return all_of(s, unicode::is_digit); }
bool isdecimal(std::string_view s) { return all_of(s, unicode::is_decimal); }
bool isnumeric(std::string_view s) { return all_of(s, unicode::is_numeric); }
bool isalnum(std::string_view s) { return all_of(s, unicode::is_alnum); }
bool isalpha(std::string_view s) { return all_of(s, unicode::is_alpha); }
bool isspace(std::string_view s) { return all_of(s, unicode::is_space); }

bool islower(std::string_view s) {
  bool cased = false;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = utf8::next(s, i);
    if (unicode::is_upper(c) || unicode::is_titlecase(c)) return false;
    // Uncased characters are allowed but do not count, so "a1" is lower case while "1" is not.
    if (unicode::is_lower(c)) cased = true;
  }
  return cased;
}

bool isupper(std::string_view s) {
  bool cased = false;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = utf8::next(s, i);
    if (unicode::is_lower(c) || unicode::is_titlecase(c)) return false;
    if (unicode::is_upper(c)) cased = true;
  }
  return cased;
}

// previous records whether the last character was cased. An upper-case letter may not follow a
// cased one and a lower-case letter must, so "A1B" passes while "AB" and "a" fail.
bool istitle(std::string_view s) {
  bool cased = false, previous = false;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = utf8::next(s, i);
    if (unicode::is_upper(c) || unicode::is_titlecase(c)) {
      if (previous) return false;
      previous = cased = true;
    } else if (unicode::is_lower(c)) {
      if (!previous) return false;
      previous = cased = true;
    } else {
      previous = false;
    }
  }
  return cased;
}

bool isidentifier(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  char32_t first = utf8::next(s, i);
  // The underscore is admitted separately because it is not in XID_Start. Keywords are not looked
  // at, so "class" counts as an identifier.
  if (!unicode::is_xid_start(first) && first != '_') return false;
  while (i < s.size())
    if (!unicode::is_xid_continue(utf8::next(s, i))) return false;
  return true;
}

bool isprintable(std::string_view s) {
  size_t i = 0;
  while (i < s.size())
    if (!unicode::is_printable(utf8::next(s, i))) return false;
  return true;
}

bool isascii(std::string_view s) { return all_ascii(s); }

// --- searching -------------------------------------------------------------------------------

int64_t find(std::string_view s, std::string_view sub, std::optional<int64_t> ostart,
             std::optional<int64_t> oend) {
  bool ascii = all_ascii(s);
  auto len = static_cast<int64_t>(ascii ? s.size() : length(s));
  int64_t start = ostart.value_or(0), end = oend.value_or(len);
  adjust_indices(start, end, len);
  if (end - start < static_cast<int64_t>(length(sub))) return -1;
  size_t b0 = cp_to_byte(s, start, ascii), b1 = cp_to_byte(s, end, ascii);
  size_t j = s.substr(0, b1).find(sub, b0);
  if (j == std::string_view::npos) return -1;
  return byte_to_cp(s, j, ascii);
}

int64_t rfind(std::string_view s, std::string_view sub, std::optional<int64_t> ostart,
              std::optional<int64_t> oend) {
  bool ascii = all_ascii(s);
  auto len = static_cast<int64_t>(ascii ? s.size() : length(s));
  int64_t start = ostart.value_or(0), end = oend.value_or(len);
  adjust_indices(start, end, len);
  if (end - start < static_cast<int64_t>(length(sub))) return -1;
  size_t b0 = cp_to_byte(s, start, ascii), b1 = cp_to_byte(s, end, ascii);
  std::string_view window = s.substr(b0, b1 - b0);
  size_t j = window.rfind(sub);
  if (j == std::string_view::npos) return -1;
  // The search ran in a window starting at b0, so that offset is added back before converting to
  // code points.
  return byte_to_cp(s, b0 + j, ascii);
}

namespace {

// The code points [start, end) of `s` after Python's index adjustment, or nothing when
// fewer than `need` code points remain there (so an empty needle never matches past
// the end, nor in a window whose end comes before its start).
std::optional<std::string_view> window(std::string_view s, std::optional<int64_t> ostart,
                                       std::optional<int64_t> oend, std::string_view need) {
  // Without bounds no index has to be converted, so a comparison of byte sizes is enough and the
  // text is not scanned.
  if (!ostart && !oend) {
    if (s.size() < need.size()) return std::nullopt;
    return s;
  }
  bool ascii = all_ascii(s);
  auto len = static_cast<int64_t>(ascii ? s.size() : length(s));
  int64_t start = ostart.value_or(0), end = oend.value_or(len);
  adjust_indices(start, end, len);
  if (end - start < static_cast<int64_t>(length(need))) return std::nullopt;
  size_t b0 = cp_to_byte(s, start, ascii), b1 = cp_to_byte(s, end, ascii);
  return s.substr(b0, b1 - b0);
}

}  // namespace

int64_t count(std::string_view s, std::string_view sub, std::optional<int64_t> start,
              std::optional<int64_t> end) {
  std::optional<std::string_view> w = window(s, start, end, sub);
  if (!w) return 0;
  // An empty needle matches before each code point and once at the end, so "abc" gives 4. It must
  // be handled here, because the loop below would never advance.
  if (sub.empty()) return static_cast<int64_t>(length(*w)) + 1;
  int64_t n = 0;
  size_t i = 0;
  while ((i = w->find(sub, i)) != std::string_view::npos) {
    ++n;
    // Skips the whole match, so matches do not overlap: "aa" occurs twice in "aaaa".
    i += sub.size();
  }
  return n;
}

bool startswith(std::string_view s, std::string_view prefix, std::optional<int64_t> start,
                std::optional<int64_t> end) {
  std::optional<std::string_view> w = window(s, start, end, prefix);
  return w && w->substr(0, prefix.size()) == prefix;
}
bool endswith(std::string_view s, std::string_view suffix, std::optional<int64_t> start,
              std::optional<int64_t> end) {
  std::optional<std::string_view> w = window(s, start, end, suffix);
  // window may have compared code points, not bytes: two ASCII letters are as long as two accented
  // ones but take fewer bytes. The size test keeps the subtraction from wrapping in that case.
  return w && w->size() >= suffix.size() && w->substr(w->size() - suffix.size()) == suffix;
}

std::string replace(std::string_view s, std::string_view old, std::string_view repl,
                    int64_t count_limit) {
  std::string out;
  if (old.empty()) {
    // Insert `repl` before every code point and at the end.
    int64_t done = 0;
    size_t i = 0;
    while (i < s.size()) {
      // "ab" with "-" becomes "-a-b-"; with a limit of 1 it becomes "-ab", as the remaining
      // characters are still copied.
      if (count_limit < 0 || done < count_limit) {
        out += repl;
        ++done;
      }
      size_t st = i;
      utf8::next(s, i);
      out.append(s.substr(st, i - st));
    }
    if (count_limit < 0 || done < count_limit) out += repl;
    return out;
  }
  out.reserve(s.size());
  size_t i = 0;
  int64_t done = 0;
  while (count_limit < 0 || done < count_limit) {
    size_t j = s.find(old, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out += repl;
    // The search resumes after the old text in s, so inserted replacements are never searched
    // themselves.
    i = j + old.size();
    ++done;
  }
  out.append(s.substr(i));
  return out;
}

namespace {

template <class Parts>
std::string join_parts(std::string_view sep, const Parts& parts) {
  // An empty list is treated apart because parts.size() - 1 would wrap around. The total is
  // computed first so that the result is allocated once.
  size_t total = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string join(std::string_view sep, const std::vector<std::string_view>& parts) {
  return join_parts(sep, parts);
}

std::string join(std::string_view sep, const std::vector<std::string>& parts) {
  return join_parts(sep, parts);
}

std::string zfill(std::string_view s, int64_t width) {
  auto len = static_cast<int64_t>(length(s));
  if (len >= width) return std::string(s);
  std::string out;
  size_t fill = static_cast<size_t>(width - len);
  // Zeros go between the sign and the rest, so "-7" at width 4 becomes "-007". The sign counts
  // toward the width.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    out.push_back(s[0]);
    out.append(fill, '0');
    out.append(s.substr(1));
  } else {
    out.append(fill, '0');
    out.append(s);
  }
  return out;
}

namespace {
std::string repeat_cp(char32_t c, int64_t n) {
  std::string one;
  utf8::append(one, c);
  std::string out;
  for (int64_t k = 0; k < n; ++k) out += one;
  return out;
}
}  // namespace

std::string center(std::string_view s, int64_t width, char32_t fill) {
  auto len = static_cast<int64_t>(length(s));
  if (len >= width) return std::string(s);
  int64_t marg = width - len;
  // An odd margin leaves one extra fill character, which goes left only if the width is odd too.
  // "ab" at width 5 gets 2 left and 1 right; "a" at width 4 gets 1 left and 2 right.
  int64_t left = marg / 2 + (marg & width & 1);
  return repeat_cp(fill, left) + std::string(s) + repeat_cp(fill, marg - left);
}

std::string ljust(std::string_view s, int64_t width, char32_t fill) {
  auto len = static_cast<int64_t>(length(s));
  if (len >= width) return std::string(s);
  return std::string(s) + repeat_cp(fill, width - len);
}

std::string rjust(std::string_view s, int64_t width, char32_t fill) {
  auto len = static_cast<int64_t>(length(s));
  if (len >= width) return std::string(s);
  return repeat_cp(fill, width - len) + std::string(s);
}

std::string expandtabs(std::string_view s, int64_t tabsize) {
  std::string out;
  int64_t col = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t st = i;
    char32_t c = utf8::next(s, i);
    if (c == '\t') {
      // A tab size of zero or less removes tabs, and the test also keeps the modulo from dividing
      // by zero.
      if (tabsize > 0) {
        // Fills up to the next multiple of tabsize: after "ab" with size 4, col is 2 and two
        // spaces follow. A tab exactly on a stop adds a full tabsize.
        int64_t n = tabsize - (col % tabsize);
        out.append(static_cast<size_t>(n), ' ');
        col += n;
      }
    } else {
      out.append(s.substr(st, i - st));
      ++col;
      if (c == '\n' || c == '\r') col = 0;
    }
  }
  return out;
}

std::string removeprefix(std::string_view s, std::string_view prefix) {
  return std::string(startswith(s, prefix) ? s.substr(prefix.size()) : s);
}
std::string removesuffix(std::string_view s, std::string_view suffix) {
  return std::string(!suffix.empty() && endswith(s, suffix) ? s.substr(0, s.size() - suffix.size())
                                                            : s);
}

// Counts the bytes that are not continuation bytes, which equals the number of code points in
// valid UTF-8.
size_t length(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string char_at(std::string_view s, int64_t index) {
  bool ascii = all_ascii(s);
  auto len = static_cast<int64_t>(ascii ? s.size() : length(s));
  // Negative indexes count from the end; one that is still negative after this step is out of
  // range and throws, unlike the slice bounds in substr, which are clamped.
  if (index < 0) index += len;
  if (index < 0 || index >= len) throw IndexError("string index out of range");
  size_t b = cp_to_byte(s, index, ascii);
  size_t e = b;
  utf8::next(s, e);
  return std::string(s.substr(b, e - b));
}

std::string substr(std::string_view s, std::optional<int64_t> ostart, std::optional<int64_t> ostop,
                   int64_t step) {
  if (step == 0) throw ValueError("slice step cannot be zero");
  std::u32string cps = utf8::decode(s);
  auto len = static_cast<int64_t>(cps.size());
  // Bounds are clamped to where a walk in the direction of step can begin or stop. Going
  // backwards, that is -1 to len - 1, where -1 means just before the first character.
  auto clamp = [&](std::optional<int64_t> v, int64_t dflt) {
    if (!v) return dflt;
    int64_t x = *v;
    if (x < 0) {
      x += len;
      if (x < 0) x = step < 0 ? -1 : 0;
    } else if (x >= len) {
      x = step < 0 ? len - 1 : len;
    }
    return x;
  };
  int64_t start = clamp(ostart, step < 0 ? len - 1 : 0);
  // The default of -1 bypasses the negative-index rule, which would turn an explicit -1 into len -
  // 1. "hello" with step -2 runs from 4 down to 0 and gives "olh".
  int64_t stop = clamp(ostop, step < 0 ? -1 : len);
  std::u32string out;
  if (step > 0)
    for (int64_t i = start; i < stop; i += step) out.push_back(cps[static_cast<size_t>(i)]);
  else
    for (int64_t i = start; i > stop; i += step) out.push_back(cps[static_cast<size_t>(i)]);
  return utf8::encode(out);
}

char32_t ord(std::string_view s) {
  size_t n = length(s);
  if (n != 1)
    throw TypeError("ord() expected a character, but string of length " + std::to_string(n) +
                    " found");
  size_t i = 0;
  return utf8::next(s, i);
}

std::string chr(int64_t cp) {
  if (cp < 0 || cp > 0x10FFFF) throw ValueError("chr() arg not in range(0x110000)");
  std::string out;
  utf8::append(out, static_cast<char32_t>(cp));
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  size_t cps;
  bool ascii;
  // Valid input is copied unchanged; only text that fails the scan goes through repair. The two
  // values scan fills in are not needed here.
  if (utf8::scan(bytes, cps, ascii)) return std::string(bytes);
  return utf8::repair(bytes);
}

std::string encode_utf8(std::u32string_view cps) { return utf8::encode(cps); }
std::u32string decode_utf8(std::string_view s) { return utf8::decode(s); }

// --- int() and float() -----------------------------------------------------------------------

namespace {
// Python first maps Unicode whitespace to ' ' and Unicode decimal digits to ASCII.
std::string ascii_number_text(std::string_view text, bool& ok) {
  ok = true;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = utf8::next(text, i);
    if (unicode::is_space(c)) {
      out.push_back(' ');
    } else if (int d = unicode::decimal_value(c); d >= 0) {
      out.push_back(static_cast<char>('0' + d));
    } else {
      // The '?' only holds the place. Both parsers test ok first and then report the original
      // text, not this converted one.
      ok = false;
      out.push_back('?');
    }
  }
  return out;
}

// Number parsing strips C's white space from the ASCII text: unlike str.isspace(), not
// the separators U+001C..U+001F (other Unicode spaces became " " before).
std::string_view trim_ascii(std::string_view s) {
  auto c_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t b = 0, e = s.size();
  while (b < e && c_space(s[b])) ++b;
  while (e > b && c_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int digit_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than any accepted base, so the single test digit_of(c) >= b rejects both non-digits and
  // digits too big for the base.
  return 99;
}

std::string truncated_repr(std::string_view text) {
  std::string r = repr_str(text);
  // CPython formats the literal with %.200R.
  if (length(r) > 200) r = substr(r, 0, 200);
  return r;
}
}  // namespace

Value parse_int(std::string_view text, int base) {
  if (base != 0 && (base < 2 || base > 36))
    throw ValueError("int() base must be >= 2 and <= 36, or 0");
  // Never returns normally; the Value return type only lets callers write "return fail()".
  auto fail = [&]() -> Value {
    throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " +
                     truncated_repr(text));
  };
  bool ok;
  std::string ascii = ascii_number_text(text, ok);
  if (!ok) return fail();
  std::string_view s = trim_ascii(ascii);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int b = base;
  bool prefixed = false;
  if (i + 1 < s.size() && s[i] == '0') {
    char p = static_cast<char>(s[i + 1] | 0x20);
    int pb = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
    // A prefix counts only if the base is 0 or agrees with it. "0b1" in base 16 is therefore read
    // as three hex digits, giving 177.
    if (pb && (b == 0 || b == pb)) {
      b = pb;
      i += 2;
      prefixed = true;
    }
  }
  if (b == 0) b = 10;
  std::string digits;
  // After the prefix: digits with single underscores between them; one underscore
  // may also follow the prefix directly ("0x_1f").
  bool prev_digit = false;
  bool at_start = true;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!(prev_digit || (prefixed && at_start))) return fail();
      // An underscore must be followed by a digit of the base, which rules out a trailing one and,
      // since digit_of('_') is 99, a double one as well.
      if (i + 1 >= s.size() || digit_of(s[i + 1]) >= b) return fail();
      prev_digit = false;
      at_start = false;
      continue;
    }
    if (digit_of(c) >= b) return fail();
    digits.push_back(c);
    prev_digit = true;
    at_start = false;
  }
  // Catches empty text, a bare sign and a bare prefix such as "0x".
  if (digits.empty()) return fail();
  // Base 0 refuses leading zeros in a non-zero decimal literal ("010").
  if (base == 0 && !prefixed && b == 10 && digits.size() > 1 && digits[0] == '0' &&
      digits.find_first_not_of('0') != std::string::npos)
    return fail();
  if (b == 10 && digits.size() > 4300)
    throw ValueError("Exceeds the limit (4300 digits) for integer string conversion: value has " +
                     std::to_string(digits.size()) +
                     " digits; use sys.set_int_max_str_digits() to increase the limit");
  // Eighteen decimal digits always fit in int64_t, so v cannot overflow. Longer numbers and other
  // bases go through BigInt.
  if (digits.size() <= 18 && b == 10) {
    int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return Value(negative ? -v : v);
  }
  BigInt r = BigInt::parse(digits, b);
  return Value(negative ? -r : r);
}

double parse_float(std::string_view text) {
  auto fail = [&]() -> double {
    throw ValueError("could not convert string to float: " + repr_str(text));
  };
  bool ok;
  std::string ascii = ascii_number_text(text, ok);
  if (!ok) return fail();
  std::string_view s = trim_ascii(ascii);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view rest = s.substr(i);
  // b must be given in lower case, since only a has its case bit set before the comparison.
  auto ieq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if ((a[k] | 0x20) != b[k]) return false;
    return true;
  };
  // The special names are matched before the scan below, which would refuse their letters.
  if (ieq(rest, "inf") || ieq(rest, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (ieq(rest, "nan")) return negative ? -std::nan("") : std::nan("");
  // Digits with single underscores between digits only.
  std::string clean;
  clean.reserve(rest.size());
  bool digits_before = false, digits_after = false, seen_point = false, seen_exp = false,
       exp_digits = false;
  for (size_t k = 0; k < rest.size(); ++k) {
    char c = rest[k];
    bool prev_digit = k > 0 && rest[k - 1] >= '0' && rest[k - 1] <= '9';
    bool next_digit = k + 1 < rest.size() && rest[k + 1] >= '0' && rest[k + 1] <= '9';
    if (c >= '0' && c <= '9') {
      clean.push_back(c);
      if (seen_exp)
        exp_digits = true;
      else if (seen_point)
        digits_after = true;
      else
        digits_before = true;
    } else if (c == '_') {
      // The underscore is checked but not copied, since from_chars would stop at it: "1_0" passes,
      // "1_.5" and "1__0" do not.
      if (!prev_digit || !next_digit) return fail();
    } else if (c == '.') {
      if (seen_point || seen_exp) return fail();
      seen_point = true;
      clean.push_back(c);
    } else if (c == 'e' || c == 'E') {
      if (seen_exp || !(digits_before || digits_after)) return fail();
      seen_exp = true;
      clean.push_back('e');
      // A sign directly after the exponent letter is consumed here; anywhere else in rest it
      // reaches the final branch and fails, so "+-1" is refused.
      if (k + 1 < rest.size() && (rest[k + 1] == '+' || rest[k + 1] == '-'))
        clean.push_back(rest[++k]);
    } else {
      return fail();
    }
  }
  // Needs a digit in the mantissa and, after an exponent letter, one there too: "1." and ".5" are
  // accepted, "." and "1e" are not.
  if (!(digits_before || digits_after) || (seen_exp && !exp_digits)) return fail();
  double v = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow gives inf and underflow a subnormal or zero, as strtod computes them.
    v = std::strtod(clean.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
    return fail();
  }
  // The sign is applied last, so "-0" gives negative zero.
  return negative ? -v : v;
}

}  // namespace pycompat
