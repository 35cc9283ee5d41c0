#pragma once

// Python's `re` module over PCRE2 (UTF and Unicode properties). Patterns use Python's
// syntax and flags; they are translated once and compiled once (with a process-wide
// cache). Positions are in code points, as in Python.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace pycompat::re {

// Flag values as in Python's re module.
enum Flag : int {
  IGNORECASE = 2,
  LOCALE = 4,
  MULTILINE = 8,
  DOTALL = 16,
  UNICODE = 32,
  VERBOSE = 64,
  ASCII = 256,
};

class Pattern;

// A successful match. Like std::match_results it refers to the subject text, which
// must outlive it.
class Match {
 public:
  // Group `n` (0 = whole match) as a str Value, or None when it did not take part.
  Value group(size_t n = 0) const;
  Value group(std::string_view name) const;
  // UTF-8 text of a group ("" when it did not take part).
  std::string_view group_text(size_t n = 0) const;
  bool participated(size_t n) const;
  // Positions in code points; -1 for a group that did not take part.
  int64_t start(size_t n = 0) const;
  int64_t end(size_t n = 0) const;
  std::pair<int64_t, int64_t> span(size_t n = 0) const { return {start(n), end(n)}; }
  // Byte offsets in the UTF-8 subject (SIZE_MAX when the group did not take part).
  std::pair<size_t, size_t> byte_span(size_t n = 0) const;
  // groups(default) as a tuple; groupdict(default) as a dict in group order.
  Value groups(const Value& fallback = Value()) const;
  Value groupdict(const Value& fallback = Value()) const;
  // Index / name of the last closed group; nullopt when no group took part.
  std::optional<size_t> lastindex() const;
  std::optional<std::string> lastgroup() const;
  // Match.expand(template) with \1, \g<1>, \g<name> and Python's escapes.
  std::string expand(std::string_view templ) const;
  size_t group_count() const;  // number of capturing groups (without group 0)
  std::string_view string() const { return subject_; }
  const Pattern& re() const { return *pattern_; }
  // Group index of a name, or nullopt.
  std::optional<size_t> group_index(std::string_view name) const;

 private:
  friend class Pattern;
  std::shared_ptr<const Pattern> pattern_;
  std::string_view subject_;
  std::vector<size_t> offsets_;  // byte offsets, 2 per group
  mutable std::vector<int64_t> cp_offsets_;
  // A byte offset whose code-point index is known (the search start), so that
  // positions are counted from there rather than from the start of the text.
  size_t anchor_byte_ = 0;
  int64_t anchor_cp_ = 0;
  int64_t lastindex_ = -1;
  void ensure_cp() const;
};

// A compiled expression. Thread-safe for concurrent matching.
class Pattern : public std::enable_shared_from_this<Pattern> {
 public:
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Anchored at pos; pos/endpos in code points (endpos acts as the end of the text).
  std::optional<Match> match(std::string_view s, int64_t pos = 0,
                             std::optional<int64_t> endpos = std::nullopt) const;
  std::optional<Match> fullmatch(std::string_view s, int64_t pos = 0,
                                 std::optional<int64_t> endpos = std::nullopt) const;
  std::optional<Match> search(std::string_view s, int64_t pos = 0,
                              std::optional<int64_t> endpos = std::nullopt) const;
  std::vector<Match> finditer(std::string_view s, int64_t pos = 0,
                              std::optional<int64_t> endpos = std::nullopt) const;
  // findall: a list of str (no group or one group) or of tuples (several groups);
  // groups that did not take part give "".
  Value findall(std::string_view s, int64_t pos = 0,
                std::optional<int64_t> endpos = std::nullopt) const;
  // split: a list of str, with the groups' texts (None when absent) between pieces.
  Value split(std::string_view s, int64_t maxsplit = 0) const;
  // sub with a replacement template (\1, \g<name>, escapes) or a callback.
  std::string sub(std::string_view repl, std::string_view s, int64_t count = 0) const;
  std::string sub(const std::function<std::string(const Match&)>& fn, std::string_view s,
                  int64_t count = 0) const;
  // subn: the result text and the number of replacements.
  std::pair<std::string, int64_t> subn(std::string_view repl, std::string_view s,
                                       int64_t count = 0) const;
  std::pair<std::string, int64_t> subn(const std::function<std::string(const Match&)>& fn,
                                       std::string_view s, int64_t count = 0) const;

  const std::string& pattern() const noexcept { return source_; }
  // Python's Pattern.flags (UNICODE included for str patterns).
  int flags() const noexcept { return flags_; }
  size_t groups() const noexcept { return group_count_; }
  // name -> group index, in index order.
  const std::vector<std::pair<std::string, size_t>>& groupindex() const noexcept { return names_; }
  std::optional<size_t> group_index(std::string_view name) const;
  // The PCRE2 source the pattern was translated to (for diagnostics).
  const std::string& translated() const noexcept { return translated_; }

 private:
  friend std::shared_ptr<const Pattern> compile(std::string_view pattern, int flags);
  friend class Match;
  Pattern() = default;
  // Matches `subject` (the text prepared for PCRE2); the Match refers to `original`.
  bool exec(std::string_view subject, std::string_view original, size_t start_byte, size_t end_byte,
            uint32_t options, size_t anchor_byte, int64_t anchor_cp, Match& out) const;
  template <class Fn>
  std::pair<std::string, int64_t> subn_impl(Fn&& fn, std::string_view s, int64_t count) const;

  std::string source_;
  std::string translated_;
  int flags_ = 0;
  size_t group_count_ = 0;
  std::vector<std::pair<std::string, size_t>> names_;
  std::vector<int64_t> parents_;  // enclosing group of each group (0 = none), for lastindex
  void* code_ = nullptr;          // pcre2_code_8*
  bool jit_ = false;
  uint32_t compile_options_ = 0;
  // Variants compiled (and JIT-compiled) on first use for match() and fullmatch():
  // anchoring requested at match time would bypass the JIT code.
  mutable std::once_flag variant_once_[2];
  mutable void* variants_[2] = {nullptr, nullptr};
  const void* anchored_code(bool full) const;
};

using PatternPtr = std::shared_ptr<const Pattern>;

// re.compile (cached: the same pattern and flags return the same object).
// Throws RegexError with Python's message ("... at position N") on a bad pattern.
PatternPtr compile(std::string_view pattern, int flags = 0);

inline std::optional<Match> match(std::string_view pattern, std::string_view s, int flags = 0) {
  return compile(pattern, flags)->match(s);
}
inline std::optional<Match> fullmatch(std::string_view pattern, std::string_view s, int flags = 0) {
  return compile(pattern, flags)->fullmatch(s);
}
inline std::optional<Match> search(std::string_view pattern, std::string_view s, int flags = 0) {
  return compile(pattern, flags)->search(s);
}
inline std::vector<Match> finditer(std::string_view pattern, std::string_view s, int flags = 0) {
  return compile(pattern, flags)->finditer(s);
}
inline Value findall(std::string_view pattern, std::string_view s, int flags = 0) {
  return compile(pattern, flags)->findall(s);
}
inline Value split(std::string_view pattern, std::string_view s, int64_t maxsplit = 0,
                   int flags = 0) {
  return compile(pattern, flags)->split(s, maxsplit);
}
inline std::string sub(std::string_view pattern, std::string_view repl, std::string_view s,
                       int64_t count = 0, int flags = 0) {
  return compile(pattern, flags)->sub(repl, s, count);
}
inline std::string sub(std::string_view pattern, const std::function<std::string(const Match&)>& fn,
                       std::string_view s, int64_t count = 0, int flags = 0) {
  return compile(pattern, flags)->sub(fn, s, count);
}
// re.escape
std::string escape(std::string_view s);
// Drops every cached pattern (re.purge).
void purge();

}  // namespace pycompat::re
