// Runs Python regular expressions on PCRE2. A pattern is parsed once by a recursive translator,
// which raises Python's syntax errors itself and writes an equivalent PCRE2 pattern plus a map
// from output bytes back to source positions. compile() turns that into a shared, cached object;
// matching, splitting and substitution all pass through exec(), which copies the offsets found
// into a match result. Matching works in UTF-8 byte offsets, and code-point positions are worked
// out later, on request, from a known anchor. The width macro must be defined before pcre2.h is
// included, because it selects the 8-bit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pycompat/regex.hpp"

#include <pcre2.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "pycompat/internal.hpp"
#include "pycompat/text.hpp"
#include "pycompat/unicode.hpp"

namespace pycompat::re {

namespace {

// --- translation of Python syntax to PCRE2 ----------------------------------------------

struct Translation {
  // The translated pattern. It has the same length as source_pos at every step, so a PCRE2 error
  // offset can be used directly as an index there.
  std::string out;
  std::vector<size_t> source_pos;  // pattern code-point index for each output byte
  int flags = 0;                   // Python flags after inline global flags
  // Capturing groups opened so far. While parsing, this is also the number of the group opened
  // last.
  size_t groups = 0;
  std::vector<std::pair<std::string, size_t>> names;
  std::vector<int64_t> parents;  // parents[g] for g >= 1; index 0 unused
};

// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61), so one range test covers both cases. Code
// points above 0x7F stay above 'z' and give false.
bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_oct(char32_t c) { return c >= '0' && c <= '7'; }
// Gives -1 for a character that is not a hex digit. That includes the 0 that peek() returns past
// the end, so a cut-off escape is caught without a separate end test.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return static_cast<int>((c | 0x20) - 'a' + 10);
  return -1;
}

// Recursive descent over the pattern: sequence() reads items, group() handles a parenthesis and
// calls body(), which calls sequence() one level deeper. An object serves for one run(), since the
// result is moved out of it.
class Translator {
 public:
  Translator(std::string_view pattern, int flags) : cps_(pycompat::utf8::decode(pattern)) {
    t_.flags = flags;
  }

  // The order matters: the leading flags must be known before the outermost scope is built from
  // them, and that scope must exist before sequence() asks for the current mode.
  Translation run() {
    t_.parents.push_back(0);
    global_flags();
    scopes_.push_back(
        {(t_.flags & VERBOSE) != 0, (t_.flags & IGNORECASE) != 0, (t_.flags & ASCII) != 0});
    sequence(0);
    if (i_ < cps_.size()) {
      // sequence() stops only at an unmatched ')'.
      fail("unbalanced parenthesis", i_);
    }
    // Held back until the parse is over, so a syntax error later in the pattern is reported in
    // preference to this one.
    if (variable_lookbehind_) throw RegexError("look-behind requires fixed-width pattern");
    return std::move(t_);
  }

 private:
  // Decoded to code points, so i_ and the positions in error messages count characters as Python
  // does, not bytes.
  std::u32string cps_;
  size_t i_ = 0;
  Translation t_;
  // Flags that the translation itself must follow, per group nesting level.
  struct Scope {
    // Handled wholly by the translator: white space and comments are dropped from the output, and
    // PCRE2 is not told about the mode.
    bool verbose;
    // PCRE2 does the ordinary folding itself. The translator tracks the mode to add the pairs
    // PCRE2 lacks and to emulate ASCII-only folding.
    bool icase;
    bool ascii;  // \\w, \\d, \\s, \\b and case folding limited to ASCII
  };
  // The last entry is the mode in force. Code that parses a group body pushes an entry first and
  // pops it afterwards, so flags set inside a group end with it.
  std::vector<Scope> scopes_;
  // Numbers of the capturing groups whose ')' has not been read, innermost last. It supplies the
  // parent of a new group and lets references to a still open group be refused.
  std::vector<size_t> open_groups_;
  // What the last item of the current sequence was, for Python's repeat errors.
  enum class Last { Nothing, Anchor, Atom, Repeat };
  Last last_ = Last::Nothing;
  // Output offsets of the '|' of each nesting depth, for look-behind widths.
  std::vector<std::pair<size_t, size_t>> bars_;
  bool variable_lookbehind_ = false;

  // Checks that a quantifier at `pos` has something to repeat.
  void check_repeatable(size_t pos) {
    // Tested first because it has its own message. In "a**" the first star leaves Repeat behind,
    // so the second fails with "multiple repeat at position 2". After an anchor or at the start of
    // a branch the next test fails instead.
    if (last_ == Last::Repeat) fail("multiple repeat", pos);
    if (last_ != Last::Atom) fail("nothing to repeat", pos);
  }
  // After a quantifier: its lazy '?' or possessive '+' suffix.
  void quantifier_suffix() {
    // The suffix has to be consumed together with its quantifier. Left for sequence(), the '?' of
    // "a+?" would look like a second quantifier and be refused.
    if (peek() == '?' || peek() == '+') {
      emit_cp(peek(), i_);
      ++i_;
    }
    last_ = Last::Repeat;
  }

  [[noreturn]] void fail(const std::string& msg, size_t pos) {
    throw RegexError(msg + " at position " + std::to_string(pos));
  }

  bool at_end() const { return i_ >= cps_.size(); }
  // Gives 0 past the end, so callers can compare characters without a bounds check. A NUL in the
  // pattern reads the same, which is why code that must recognise the end asks at_end().
  char32_t peek(size_t k = 0) const { return i_ + k < cps_.size() ? cps_[i_ + k] : 0; }
  bool verbose() const { return scopes_.back().verbose; }
  bool icase() const { return scopes_.back().icase; }
  bool ascii() const { return scopes_.back().ascii; }
  // Case-insensitive matching that folds ASCII letters only: emulated with explicit
  // classes inside "(?-i:...)", since PCRE2 folds every letter in UTF mode.
  bool ascii_icase() const { return icase() && ascii(); }

  // Records the source position once per output byte. Text added to t_.out by another route must
  // extend source_pos equally, or later error positions shift.
  void emit(std::string_view s, size_t pos) {
    t_.out += s;
    t_.source_pos.insert(t_.source_pos.end(), s.size(), pos);
  }
  // Lone surrogates cannot be UTF-8 for PCRE2: patterns and subjects both spell them as
  // the private-use characters U+E000..U+E7FF (see prepare_subject).
  static char32_t pcre_code_point(char32_t c) {
    // For example U+DC80 becomes 0xDC80 - 0xD800 + 0xE000 = U+E480.
    return c >= 0xD800 && c <= 0xDFFF ? c - 0xD800 + 0xE000 : c;
  }
  // One code point may append several bytes, so the growth of the output is measured and that many
  // positions are added.
  void emit_cp(char32_t c, size_t pos) {
    size_t before = t_.out.size();
    utf8::append(t_.out, pcre_code_point(c));
    t_.source_pos.insert(t_.source_pos.end(), t_.out.size() - before, pos);
  }
  // Hex form keeps a character from acting as an operator: the escape \x2a is written as \x{2a}
  // and matches a star, where a bare '*' would be a quantifier.
  void emit_hex(char32_t c, size_t pos) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(pcre_code_point(c)));
    emit(buf, pos);
  }

  // Zero means that the character is not a flag letter; callers rely on that as their test.
  int flag_of(char32_t c) {
    switch (c) {
      case 'i':
        return IGNORECASE;
      case 'L':
        return LOCALE;
      case 'm':
        return MULTILINE;
      case 's':
        return DOTALL;
      case 'u':
        return UNICODE;
      case 'x':
        return VERBOSE;
      case 'a':
        return ASCII;
      default:
        return 0;
    }
  }

  // Flags of "(?flags)" or "(?flags-flags:" after the "(?" and the first flag
  // character `ch` (already read), with CPython's checks and error positions.
  struct Flags {
    // True when the list was closed by ')', so the flags apply to the whole pattern; false when
    // ':' opened a scoped group.
    bool global;
    int add, del;
  };
  // On entry i_ is just after `ch`, and on return just after the closing ')' or ':'. For "(?i-s:"
  // the first loop adds IGNORECASE and stops at '-', the second puts DOTALL in `del` and stops at
  // ':', giving {false, IGNORECASE, DOTALL}.
  Flags parse_flags(char32_t ch) {
    constexpr int kTypeFlags = ASCII | LOCALE | UNICODE;
    auto is_alpha = [](char32_t c) { return unicode::is_alpha(c); };
    int add = 0, del = 0;
    if (ch != '-') {
      while (true) {
        const int flag = flag_of(ch);
        if (ch == 'L') fail("bad inline flags: cannot use 'L' flag with a str pattern", i_);
        add |= flag;
        // With "au", `add` holds both type flags by the second letter and differs from the single
        // flag just read, so it fails. A repeated "aa" leaves one bit set and passes.
        if ((flag & kTypeFlags) && (add & kTypeFlags) != flag)
          fail("bad inline flags: flags 'a', 'u' and 'L' are incompatible", i_);
        if (at_end()) fail("missing -, : or )", i_);
        ch = cps_[i_++];
        if (ch == ')' || ch == '-' || ch == ':') break;
        // The offending character has already been consumed, hence i_ - 1.
        if (!flag_of(ch)) fail(is_alpha(ch) ? "unknown flag" : "missing -, : or )", i_ - 1);
      }
    }
    if (ch == ')') return {true, add, 0};
    if (ch == '-') {
      if (at_end()) fail("missing flag", i_);
      ch = cps_[i_++];
      if (!flag_of(ch)) fail(is_alpha(ch) ? "unknown flag" : "missing flag", i_ - 1);
      while (true) {
        const int flag = flag_of(ch);
        if (flag & kTypeFlags) fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", i_);
        del |= flag;
        if (at_end()) fail("missing :", i_);
        ch = cps_[i_++];
        if (ch == ':') break;
        if (!flag_of(ch)) fail(is_alpha(ch) ? "unknown flag" : "missing :", i_ - 1);
      }
    }
    // Refuses a flag named on both sides, as in "(?i-i:".
    if (add & del) fail("bad inline flags: flag turned on and off", i_ - 1);
    return {false, add, del};
  }

  // Leading "(?aimsux)" groups set flags for the whole pattern.
  void global_flags() {
    while (peek() == '(' && peek(1) == '?' && (flag_of(peek(2)) || peek(2) == '-')) {
      // Whether the group is global is known only after its flags have been read to the closing
      // character, so the start is remembered for going back.
      const size_t start = i_;
      i_ += 3;
      const Flags f = parse_flags(cps_[i_ - 1]);
      if (!f.global) {
        i_ = start;  // a scoped group: handled by group()
        break;
      }
      t_.flags |= f.add;
    }
    // Tested after the loop so that flags passed by the caller and flags written in the pattern
    // are checked together.
    if ((t_.flags & ASCII) && (t_.flags & UNICODE))
      throw ValueError("ASCII and UNICODE flags are incompatible");
  }

  // A '#' comment is skipped up to its newline, which the next round then drops as white space.
  // Since sequence() calls this before each item, "a +" still repeats the 'a'; char_class() does
  // not call it, so spaces inside brackets count.
  void skip_verbose() {
    if (!verbose()) return;
    while (!at_end()) {
      char32_t c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++i_;
      } else if (c == '#') {
        while (!at_end() && peek() != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  // Parses up to an unmatched ')' or the end.
  void sequence(size_t depth) {
    // A group or the pattern begins with nothing to repeat. The recursion overwrites last_, so the
    // caller of group() sets it again afterwards.
    last_ = Last::Nothing;
    while (true) {
      skip_verbose();
      if (at_end()) return;
      char32_t c = peek();
      size_t pos = i_;
      switch (c) {
        case ')':
          // Inside a group the ')' is left unread for body(), which consumes it. At depth 0 there
          // is no group for it to close.
          if (depth == 0) fail("unbalanced parenthesis", pos);
          return;
        case '(': {
          // A comment leaves the item before it repeatable.
          const bool comment = peek(1) == '?' && peek(2) == '#';
          // Saved before the call because parsing a group body changes last_. Thus "a(?#note)+"
          // still repeats the 'a'.
          const Last before = last_;
          group(depth);
          last_ = comment ? before : Last::Atom;
          break;
        }
        case '[':
          char_class();
          last_ = Last::Atom;
          break;
        case '\\':
          escape();
          break;
        case '{':
          brace();
          break;
        case '*':
        case '+':
        case '?':
          check_repeatable(pos);
          ++i_;
          emit_cp(c, pos);
          quantifier_suffix();
          break;
        case '|':
          ++i_;
          // The offset is taken before the '|' is written, so it points at the bar itself and the
          // next branch starts one byte later.
          bars_.emplace_back(depth, t_.out.size());
          emit_cp(c, pos);
          // A new branch starts empty, so "a|*" has nothing to repeat.
          last_ = Last::Nothing;
          break;
        case '^':
        case '$':
          ++i_;
          // Both anchors pass through unchanged: with LF as the newline, PCRE2 also lets '$' match
          // at the end and before a final newline.
          emit_cp(c, pos);
          last_ = Last::Anchor;
          break;
        default:
          ++i_;
          // The dot comes this way too. An unescaped character is emitted bare, so '.' keeps its
          // wildcard meaning for PCRE2.
          literal(c, pos);
          last_ = Last::Atom;
      }
    }
  }

  // A literal character; `escaped` when it came from an escape, so that ASCII
  // punctuation stays literal for PCRE2.
  void literal(char32_t c, size_t pos, bool escaped = false) {
    auto plain = [&] {
      if (escaped)
        emit_hex(c, pos);
      else
        emit_cp(c, pos);
    };
    // With ASCII folding the cases are spelt out: 'k' becomes "(?-i:[kK])", which leaves out the
    // Kelvin sign that PCRE2 would fold to it. Characters above 0x7F are matched exactly, and
    // other ASCII characters have no case.
    if (ascii_icase()) {
      if (c < 0x80 && is_ascii_letter(c)) {
        std::string e = "(?-i:[";
        e.push_back(static_cast<char>(c | 0x20));
        e.push_back(static_cast<char>(c & ~0x20u));
        emit(e + "])", pos);
      } else if (c >= 0x80) {
        emit("(?-i:", pos);
        plain();
        emit(")", pos);
      } else {
        plain();
      }
      return;
    }
    // A character with extra partners becomes a small class: 'i' turns into [iI\x{131}\x{130}].
    const char* fold = icase() ? extra_fold(c) : nullptr;
    if (fold)
      emit(std::string("[") + fold + "]", pos);
    else
      plain();
  }

  // '{' starts a repeat only in Python's {m}, {m,}, {,n}, {m,n} forms.
  void brace() {
    // Looks ahead with j and moves i_ only once the form is known. For "{2,5}" lo is "2", hi is
    // "5" and j ends on the '}'.
    size_t pos = i_;
    size_t j = i_ + 1;
    std::string lo, hi;
    while (j < cps_.size() && is_digit(cps_[j])) lo.push_back(static_cast<char>(cps_[j++]));
    bool comma = false;
    if (j < cps_.size() && cps_[j] == ',') {
      comma = true;
      ++j;
      while (j < cps_.size() && is_digit(cps_[j])) hi.push_back(static_cast<char>(cps_[j++]));
    }
    // Excludes "{}", which Python reads as literal text, but lets "{,}" through.
    if (j < cps_.size() && cps_[j] == '}' && (!lo.empty() || comma)) {
      // CPython's limit is 2**32 - 2; PCRE2's is 65535, and larger counts are refused.
      auto count = [](const std::string& d) {
        // Ten digits fit easily into 64 bits; longer strings skip the conversion, which would
        // throw, and count as too large.
        return d.size() > 10 ? UINT64_MAX : static_cast<uint64_t>(std::stoull(d));
      };
      const uint64_t lo_n = lo.empty() ? 0 : count(lo), hi_n = hi.empty() ? 0 : count(hi);
      if (lo_n >= 4294967295u || hi_n >= 4294967295u)
        throw OverflowError("the repetition number is too large");
      if (!lo.empty() && !hi.empty() && lo_n > hi_n)
        fail("min repeat greater than max repeat", pos + 1);
      if (lo_n > 65535 || hi_n > 65535)
        fail("repeat counts above 65535 are not supported", pos + 1);
      check_repeatable(pos);
      // A missing lower bound is written as 0: "{,5}" becomes "{0,5}" and "{,}" becomes "{0,}".
      std::string q =
          "{" + (lo.empty() ? std::string("0") : lo) + (comma ? "," + hi : std::string()) + "}";
      emit(q, pos);
      i_ = j + 1;
      quantifier_suffix();
      return;
    }
    // Not a repeat: only the brace is consumed, and sequence() reads what follows as ordinary
    // items.
    ++i_;
    emit("\\{", pos);
    last_ = Last::Atom;
  }

  // Reads from `start` up to the terminator and leaves i_ just after it. An empty name is reported
  // before a missing terminator when both apply.
  std::string group_name(size_t start, char32_t terminator) {
    size_t j = start;
    std::string name;
    while (j < cps_.size() && cps_[j] != terminator) utf8::append(name, cps_[j++]);
    if (j >= cps_.size()) {
      if (name.empty()) fail("missing group name", start);
      fail(terminator == '>' ? "missing >, unterminated name" : "missing ), unterminated name",
           start);
    }
    if (name.empty()) fail("missing group name", start);
    i_ = j + 1;
    return name;
  }

  void check_name(const std::string& name, size_t pos) {
    if (!pycompat::isidentifier(name)) fail("bad character in group name " + repr_str(name), pos);
  }

  std::optional<size_t> lookup_name(std::string_view name) const {
    for (const auto& [n, g] : t_.names)
      if (n == name) return g;
    return std::nullopt;
  }

  // Lets callers refuse a reference from inside the group it names, such as "(a\1)".
  bool group_open(size_t g) const {
    for (size_t o : open_groups_)
      if (o == g) return true;
    return false;
  }

  // Groups are numbered by their opening parenthesis, and the parent is the nearest enclosing
  // capturing group, or 0. "(a(b))(c)" gives parents {0, 0, 1, 0}. The caller must pop
  // open_groups_ once the body is parsed.
  void open_capture(size_t pos) {
    ++t_.groups;
    t_.parents.push_back(open_groups_.empty() ? 0 : static_cast<int64_t>(open_groups_.back()));
    open_groups_.push_back(t_.groups);
    (void)pos;
  }

  // Python wants every branch of a look-behind to have one width; PCRE2 accepts
  // top-level branches of different fixed widths. `cuts` are the output offsets where
  // the branches start, then the offset past the closing ')'. A branch that does not
  // compile on its own (a reference to an outer group) is left to PCRE2.
  void check_lookbehind_widths(const std::vector<size_t>& cuts) {
    // Two cuts mean a single branch, with nothing to compare. For "(?<=ab|c)" the cuts are {4, 7,
    // 9}: the branches are "ab" at 4 and "c" at 7, with widths 2 and 1, so the pattern is refused
    // later.
    if (cuts.size() < 3) return;
    std::optional<uint32_t> width;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const size_t end = cuts[k + 1] - 1;  // before the '|' or the ')'
      // Wrapping one branch as a look-behind of its own makes PCRE2 compute its width, read back
      // below in characters rather than bytes.
      std::string probe = "(?<=" + t_.out.substr(cuts[k], end - cuts[k]) + ")";
      int err = 0;
      PCRE2_SIZE off = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(probe.data()), probe.size(),
                                       PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
      if (!code) return;
      uint32_t w = 0;
      pcre2_pattern_info(code, PCRE2_INFO_MAXLOOKBEHIND, &w);
      pcre2_code_free(code);
      // Reported once the whole pattern has parsed, as CPython checks widths last.
      if (width && *width != w) variable_lookbehind_ = true;
      width = w;
    }
  }

  // sequence() stops either at the end or on the group's ')'. The error names the opening
  // parenthesis, since that is the one left unmatched. Callers write the opening text and push the
  // scope beforehand.
  void body(size_t depth, size_t open_pos) {
    sequence(depth + 1);
    if (at_end()) fail("missing ), unterminated subpattern", open_pos);
    emit(")", i_);
    ++i_;
  }

  // Called with i_ on the '(' and returns with it past the matching ')'. Forms with a body write
  // their opening text, push a scope, call body() and pop; references and comments have no body
  // and return directly.
  void group(size_t depth) {
    size_t pos = i_;
    ++i_;
    // Python has no "(*VERB)": the '*' repeats nothing.
    if (peek() == '*') fail("nothing to repeat", i_);
    if (peek() != '?') {
      open_capture(pos);
      emit("(", pos);
      scopes_.push_back(scopes_.back());
      body(depth, pos);
      scopes_.pop_back();
      // Popped only after the body, so a reference to this group is refused inside it and accepted
      // after it.
      open_groups_.pop_back();
      return;
    }
    ++i_;
    char32_t c = peek();
    if (c == 'P') {
      ++i_;
      char32_t k = peek();
      if (k == '<') {
        ++i_;
        size_t name_pos = i_;
        std::string name = group_name(i_, '>');
        check_name(name, name_pos);
        if (auto prev = lookup_name(name))
          fail("redefinition of group name " + repr_str(name) + " as group " +
                   std::to_string(t_.groups + 1) + "; was group " + std::to_string(*prev),
               name_pos);
        // Must come before the name is stored, because it raises t_.groups to this group's number.
        // Storing the name before the body means a reference from inside is reported as an open
        // group, not as an unknown name.
        open_capture(pos);
        t_.names.emplace_back(name, t_.groups);
        // The translator keeps the names (PCRE2 limits them to 32 code units).
        emit("(", pos);
        scopes_.push_back(scopes_.back());
        body(depth, pos);
        scopes_.pop_back();
        open_groups_.pop_back();
        return;
      }
      if (k == '=') {
        ++i_;
        size_t name_pos = i_;
        std::string name = group_name(i_, ')');
        check_name(name, name_pos);
        auto g = lookup_name(name);
        if (!g) fail("unknown group name " + repr_str(name), name_pos);
        if (group_open(*g)) fail("cannot refer to an open group", name_pos);
        // Named references are written by number, since the names do not reach PCRE2:
        // "(?P<a>x)(?P=a)" becomes "(x)(?:\g{1})".
        emit("(?:\\g{" + std::to_string(*g) + "})", pos);
        return;
      }
      if (at_end()) fail("unexpected end of pattern", i_);
      std::string ext;
      utf8::append(ext, k);
      fail("unknown extension ?P" + ext, pos + 1);
    }
    switch (c) {
      case ':':
        ++i_;
        emit("(?:", pos);
        scopes_.push_back(scopes_.back());
        body(depth, pos);
        scopes_.pop_back();
        return;
      case '=':
      case '!':
        ++i_;
        emit(c == '=' ? "(?=" : "(?!", pos);
        scopes_.push_back(scopes_.back());
        body(depth, pos);
        scopes_.pop_back();
        return;
      case '>':
        ++i_;
        emit("(?>", pos);
        scopes_.push_back(scopes_.back());
        body(depth, pos);
        scopes_.pop_back();
        return;
      case '<': {
        ++i_;
        char32_t d = peek();
        if (d != '=' && d != '!') {
          if (at_end()) fail("unexpected end of pattern", i_);
          std::string ext = "?<";
          utf8::append(ext, d);
          fail("unknown extension " + ext, pos + 1);
        }
        ++i_;
        emit(d == '=' ? "(?<=" : "(?<!", pos);
        // Taken after the opening text, so it marks the first byte of the first branch.
        const size_t start = t_.out.size();
        // Bars recorded before this point belong to enclosing groups and must not count as
        // branches of this look-behind.
        const size_t first_bar = bars_.size();
        scopes_.push_back(scopes_.back());
        body(depth, pos);
        scopes_.pop_back();
        std::vector<size_t> cuts{start};
        // body() parses the contents at depth + 1, so only bars of that depth separate top-level
        // branches; those inside nested groups are skipped.
        for (size_t k = first_bar; k < bars_.size(); ++k)
          if (bars_[k].first == depth + 1) cuts.push_back(bars_[k].second + 1);
        bars_.resize(first_bar);
        cuts.push_back(t_.out.size());  // just past the closing ')'
        check_lookbehind_widths(cuts);
        return;
      }
      case '#': {
        while (!at_end() && peek() != ')') ++i_;
        // A comment writes nothing to the output and ends at the first ')', without nesting.
        if (at_end()) fail("missing ), unterminated comment", pos);
        ++i_;
        return;
      }
      case '(': {
        // (?(id/name)yes|no)
        ++i_;
        size_t name_pos = i_;
        std::string ref = group_name(i_, ')');
        bool numeric = true;
        for (char ch : ref) numeric = numeric && ch >= '0' && ch <= '9';
        if (numeric) {
          // More than nine digits are mapped to SIZE_MAX without conversion, which then fails the
          // comparison with the group count.
          size_t g = ref.size() > 9 ? SIZE_MAX : std::stoull(ref);
          if (g == 0) fail("bad group number", name_pos);
          if (g > t_.groups) fail("invalid group reference " + ref, name_pos);
          emit("(?(" + ref + ")", pos);
        } else {
          check_name(ref, name_pos);
          auto g = lookup_name(ref);
          if (!g) fail("unknown group name " + repr_str(ref), name_pos);
          // A name is replaced by its number, as in a named reference.
          emit("(?(" + std::to_string(*g) + ")", pos);
        }
        scopes_.push_back(scopes_.back());
        body(depth, pos);
        scopes_.pop_back();
        return;
      }
      default:
        break;
    }
    if (flag_of(c) || c == '-') {
      // Scoped flags (?aimsux-imsx:...).
      ++i_;
      // parse_flags() expects the first flag character to be consumed already, hence the step
      // before it.
      const Flags fl = parse_flags(c);
      // The leading global groups were consumed by global_flags(), so one met here is in a place
      // where Python refuses it.
      if (fl.global) fail("global flags not at the start of the expression", pos);
      const int on = fl.add, off = fl.del;
      // Only i, m and s are passed to PCRE2. The flags x, a and u act through the Scope pushed
      // below, so "(?x:" is written as a plain "(?:".
      std::string f = "(?";
      if (on & IGNORECASE) f += 'i';
      if (on & MULTILINE) f += 'm';
      if (on & DOTALL) f += 's';
      if (off & (IGNORECASE | MULTILINE | DOTALL)) {
        f += '-';
        if (off & IGNORECASE) f += 'i';
        if (off & MULTILINE) f += 'm';
        if (off & DOTALL) f += 's';
      }
      f += ':';
      emit(f, pos);
      Scope sc = scopes_.back();
      if (on & VERBOSE) sc.verbose = true;
      if (off & VERBOSE) sc.verbose = false;
      if (on & IGNORECASE) sc.icase = true;
      if (off & IGNORECASE) sc.icase = false;
      if (on & ASCII) sc.ascii = true;
      if (on & UNICODE) sc.ascii = false;
      scopes_.push_back(sc);
      body(depth, pos);
      scopes_.pop_back();
      return;
    }
    if (at_end()) fail("unexpected end of pattern", i_);
    std::string ext = "?";
    utf8::append(ext, c);
    // The character after a backslash is added so that the message shows the whole escape.
    if (c == '\\' && i_ + 1 < cps_.size()) utf8::append(ext, cps_[i_ + 1]);
    fail("unknown extension " + ext, pos + 1);
  }

  // Escapes that mean a single character in and out of classes: reads one (the
  // backslash already read) and returns its code point, or nothing when the escape is
  // not one of them.
  std::optional<char32_t> char_escape(char32_t c, size_t pos) {
    // When the escape is recognised, i_ ends after it; otherwise i_ stays on `c`. escape() and
    // char_class() depend on this, since they go on to examine the same character.
    switch (c) {
      case 'a':
        ++i_;
        return 0x07;
      case 'f':
        ++i_;
        return char32_t{0x0C};
      case 'n':
        ++i_;
        return char32_t{0x0A};
      case 'r':
        ++i_;
        return char32_t{0x0D};
      case 't':
        ++i_;
        return char32_t{0x09};
      case 'v':
        ++i_;
        return 0x0B;
      case 'x': {
        ++i_;
        // Exactly two hex digits are required. The message includes the first one when only the
        // second is wrong.
        int a = hex_value(peek()), b = hex_value(peek(1));
        if (a < 0 || b < 0)
          fail("incomplete escape \\x" +
                   std::string(a >= 0 ? std::string(1, static_cast<char>(peek())) : ""),
               pos);
        i_ += 2;
        return static_cast<char32_t>(a * 16 + b);
      }
      case 'u':
      case 'U': {
        ++i_;
        int n = c == 'u' ? 4 : 8;
        uint32_t v = 0;
        std::string seen;
        for (int k = 0; k < n; ++k) {
          int h = hex_value(peek());
          if (h < 0) fail(std::string("incomplete escape \\") + static_cast<char>(c) + seen, pos);
          seen.push_back(static_cast<char>(peek()));
          // Eight hex digits fill the 32 bits exactly, so the value cannot overflow before the
          // range check below.
          v = v * 16 + static_cast<uint32_t>(h);
          ++i_;
        }
        if (v > 0x10FFFF) fail("bad escape \\U" + seen, pos);
        return v;
      }
      case 'N': {
        ++i_;
        if (peek() != '{') fail("missing {", i_);
        ++i_;
        size_t start = i_;
        std::string name;
        while (!at_end() && peek() != '}') utf8::append(name, cps_[i_++]);
        if (at_end() || name.empty()) fail("missing character name", start);
        ++i_;
        UErrorCode err = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &err);
        if (U_FAILURE(err)) {
          // ICU functions do nothing when handed an error code that already reports failure, so it
          // is reset before the name is tried as an alias.
          err = U_ZERO_ERROR;
          cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &err);
        }
        if (U_FAILURE(err) || cp < 0) fail("undefined character name " + repr_str(name), pos);
        return static_cast<char32_t>(cp);
      }
      case '0': {
        ++i_;
        uint32_t v = 0;
        // At most two more octal digits: "\012" gives 1 * 8 + 2 = 10, a newline, while "\08" is a
        // NUL followed by a literal 8.
        for (int k = 0; k < 2 && is_oct(peek()); ++k) v = v * 8 + (cps_[i_++] - '0');
        return v;
      }
      default:
        break;
    }
    return std::nullopt;
  }

  // The character set of \\d, \\w or \\s (or their negations) in the scope's mode:
  // PCRE2's own escapes for Unicode \\d and \\w (with UCP), explicit sets otherwise.
  // Python's white space is str.isspace(): PCRE2's \\s differs (U+180E, U+001C..U+001F).
  struct Shorthand {
    std::string items;
    bool negated;      // the complement of `items`
    bool pcre_escape;  // `items` is an escape usable as it is, in and out of classes
  };
  // For \d and \w in Unicode mode the escape carries its own negation, so `negated` is false even
  // for \D and \W. In the other cases `items` is the positive set and the caller must complement
  // it.
  Shorthand shorthand(char32_t e) const {
    static constexpr const char* kUnicodeSpace =
        "\\t\\n\\x{b}\\f\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
        "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
    static constexpr const char* kAsciiSpace = "\\t\\n\\x{b}\\f\\r ";
    const bool negated = e == 'D' || e == 'W' || e == 'S';
    const char lower = static_cast<char>(e | 0x20);
    if (lower == 's') return {ascii() ? kAsciiSpace : kUnicodeSpace, negated, false};
    if (!ascii()) return {std::string("\\") + static_cast<char>(e), false, true};
    return {lower == 'd' ? "0-9" : "0-9A-Za-z_", negated, false};
  }

  // Characters that Python's case-insensitive matching makes one but PCRE2's case
  // folding does not (class items), or nullptr.
  static const char* extra_fold(char32_t c) {
    switch (c) {
      case 'i':
      case 'I':
      case 0x131:
      case 0x130:
        return "iI\\x{131}\\x{130}";
      case 0x390:
      case 0x1FD3:
        return "\\x{390}\\x{1fd3}";
      case 0x3B0:
      case 0x1FE3:
        return "\\x{3b0}\\x{1fe3}";
      case 0xFB05:
      case 0xFB06:
        return "\\x{fb05}\\x{fb06}";
      default:
        return nullptr;
    }
  }

  // Called with i_ on the backslash. char_escape() goes first and so takes \0 before the digit
  // branch. It leaves 'b' alone, because \b is a word boundary here but a backspace inside a
  // class.
  void escape() {
    size_t pos = i_;
    ++i_;
    last_ = Last::Atom;
    if (at_end()) fail("bad escape (end of pattern)", pos);
    char32_t c = peek();
    if (auto v = char_escape(c, pos)) {
      // Marked as escaped so that a code point that happens to be an operator is emitted in hex
      // and stays literal.
      literal(*v, pos, true);
      return;
    }
    switch (c) {
      case 'A':
        ++i_;
        emit("\\A", pos);
        last_ = Last::Anchor;
        return;
      case 'Z':
        ++i_;
        // Python's \Z matches at the very end only, which is PCRE2's \z; PCRE2's own \Z would also
        // match before a final newline.
        emit("\\z", pos);
        last_ = Last::Anchor;
        return;
      case 'b':
      case 'B': {
        ++i_;
        // \B never matches in an empty string (CPython 3.11).
        std::string e = c == 'B' ? "(?!\\A\\z)" : "";
        if (!ascii())
          e += c == 'B' ? "\\B" : "\\b";
        else if (c == 'b')
          e += "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";
        else
          e += "(?:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?<![0-9A-Za-z_])(?![0-9A-Za-z_]))";
        // Without "(?-i:" PCRE2 would fold the letter ranges too and count the Kelvin sign, a
        // partner of 'k', as a word character.
        emit(ascii_icase() ? "(?-i:" + e + ")" : e, pos);
        last_ = Last::Anchor;
        return;
      }
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S': {
        ++i_;
        const Shorthand sh = shorthand(c);
        if (sh.pcre_escape)
          emit(sh.items, pos);
        else if (ascii_icase())
          emit((sh.negated ? "(?-i:[^" : "(?-i:[") + sh.items + "])", pos);
        else
          emit((sh.negated ? "[^" : "[") + sh.items + "]", pos);
        return;
      }
      default:
        break;
    }
    if (is_digit(c)) {
      // Octal escape or group reference, as Python decides.
      std::string digits(1, static_cast<char>(c));
      // Three octal digits make a character, otherwise one or two digits name a group: "\123" is 1
      // * 64 + 2 * 8 + 3 = 83, the letter S, while "\12" is group 12.
      ++i_;
      if (is_digit(peek())) {
        digits.push_back(static_cast<char>(peek()));
        ++i_;
        if (is_oct(static_cast<char32_t>(digits[0])) && is_oct(static_cast<char32_t>(digits[1])) &&
            is_oct(peek())) {
          digits.push_back(static_cast<char>(peek()));
          ++i_;
          uint32_t v = static_cast<uint32_t>(std::stoul(digits, nullptr, 8));
          // Octal 377 is 255. Three digits can reach 511, so "\400", which is 256, is refused.
          if (v > 0377) fail("octal escape value \\" + digits + " outside of range 0-0o377", pos);
          emit_hex(v, pos);
          return;
        }
      }
      // At most two digits arrive here, so the conversion cannot overflow.
      size_t g = std::stoull(digits);
      if (g > t_.groups) fail("invalid group reference " + digits, pos + 1);
      // Tested after the range check: the group exists, but its ')' has not been read.
      if (group_open(g)) fail("cannot refer to an open group", pos);
      emit("(?:\\g{" + digits + "})", pos);
      return;
    }
    // Python reserves unknown ASCII letter escapes as errors. Escaped punctuation keeps its
    // backslash, so "\." stays a literal dot, and characters above 0x7F need none.
    if (c < 0x80 && is_ascii_letter(c))
      fail(std::string("bad escape \\") + static_cast<char>(c), pos);
    ++i_;
    if (c < 0x80) {
      std::string e = "\\";
      e.push_back(static_cast<char>(c));
      emit(e, pos);
    } else {
      emit_cp(c, pos);
    }
  }

  // Appends the ASCII case partners of the class range lo..hi (a single character when
  // lo == hi), for case-insensitive matching limited to ASCII.
  void ascii_case_partners(char32_t lo, char32_t hi, size_t pos) {
    // Cuts the range down to one alphabet and shifts that part to the other case. For X-c the
    // first call finds a-c and writes "A-C", the second finds X-Z and writes "x-z".
    auto add = [&](char32_t from, char32_t to, char32_t first, char32_t last, int shift) {
      char32_t a = std::max(from, first), b = std::min(to, last);
      if (a > b) return;
      emit_cp(a + static_cast<char32_t>(shift), pos);
      if (b > a) {
        emit("-", pos);
        emit_cp(b + static_cast<char32_t>(shift), pos);
      }
    };
    add(lo, hi, 'a', 'z', 'A' - 'a');
    add(lo, hi, 'A', 'Z', 'a' - 'A');
  }

  // Appends translated text with the source positions it had.
  void append_translated(std::string_view text, const std::vector<size_t>& positions) {
    // `positions` must hold one entry per byte of `text`, or the position map no longer lines up
    // with the output.
    t_.out += text;
    t_.source_pos.insert(t_.source_pos.end(), positions.begin(), positions.end());
  }

  std::string source_text(size_t from, size_t to) const {
    std::string out;
    for (size_t k = from; k < to && k < cps_.size(); ++k) utf8::append(out, cps_[k]);
    return out;
  }

  // A character of a class (read from `p`; `escaped` when spelt as an escape), with the
  // range it may start and the case partners that folding adds.
  void class_char(char32_t c, size_t p, bool escaped) {
    // i_ is already past the character here, so the range test below looks at what follows it.
    if (escaped)
      emit_hex(c, p);
    else
      emit_cp(c, p);
    char32_t hi = c;
    // A '-' just before the closing ']' is a literal dash, as in "[a-]", and is left for the next
    // round of char_class().
    if (peek() == '-' && i_ + 1 < cps_.size() && peek(1) != ']') {
      const size_t dash = i_;
      i_ += 1;
      auto bad_range = [&] {
        fail("bad character range " + source_text(p, dash) + "-" + source_text(dash + 1, i_), p);
      };
      if (peek() == '\\') {
        ++i_;
        if (at_end()) fail("bad escape (end of pattern)", dash + 1);
        const char32_t e = peek();
        if (auto v = char_escape(e, dash + 1)) {
          hi = *v;
        } else if (e == 'b') {
          // Inside a class \b is a backspace, also as the end of a range.
          hi = 0x08;
          ++i_;
        } else if (e < 0x80 && std::string_view("dDwWsS").find(static_cast<char>(e)) !=
                                   std::string_view::npos) {
          // Steps past the letter first, so that the message quotes the whole range.
          ++i_;
          bad_range();
        } else if (e < 0x80 && (is_ascii_letter(e) || is_digit(e))) {
          fail(std::string("bad escape \\") + static_cast<char>(e), dash + 1);
        } else {
          hi = e;
          ++i_;
        }
      } else {
        hi = cps_[i_++];
      }
      if (hi < c) bad_range();
      emit("-", dash);
      // The upper end is written in hex, so a bracket or backslash used as an endpoint cannot be
      // taken for syntax.
      emit_hex(hi, dash);
    }
    if (ascii_icase()) {
      // Folding is switched off around the whole class in this mode, so the partners have to be
      // listed as members.
      ascii_case_partners(c, hi, p);
    } else if (icase()) {
      if (const char* fold = hi == c ? extra_fold(c) : nullptr) {
        emit(fold, p);
      } else if (hi != c && ((c <= 'i' && hi >= 'i') || (c <= 'I' && hi >= 'I') ||
                             (c <= 0x131 && hi >= 0x130))) {
        emit("iI\\x{131}\\x{130}", p);
      }
    }
  }

  void char_class() {
    size_t pos = i_;
    ++i_;
    bool negate = false;
    if (peek() == '^') {
      ++i_;
      negate = true;
    }
    // The items are translated in place, then wrapped: a set that needs a complement
    // inside the class (\\S, or \\D and \\W limited to ASCII) makes the class a group.
    const size_t items_start = t_.out.size();
    std::vector<std::string> complements;
    // A ']' directly after "[" or "[^" is a member, not the end, so "[]a]" holds two characters.
    bool first = true;
    while (true) {
      if (at_end()) fail("unterminated character set", pos);
      char32_t c = peek();
      size_t p = i_;
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      if (c == ']') {
        ++i_;
        emit("\\]", p);
        continue;
      }
      if (c == '[') {
        ++i_;
        // Escaped because PCRE2 would read "[:alpha:]" inside a class as a POSIX class, whereas
        // Python takes the characters one by one.
        emit("\\[", p);
        continue;
      }
      if (c == '\\') {
        ++i_;
        if (at_end()) fail("bad escape (end of pattern)", p);
        char32_t e = peek();
        if (auto v = char_escape(e, p)) {
          class_char(*v, p, true);
          continue;
        }
        switch (e) {
          case 'b':
            ++i_;
            // The backspace meaning applies in classes; elsewhere escape() treats \b as a word
            // boundary.
            emit_hex(0x08, p);
            continue;
          case 'd':
          case 'D':
          case 'w':
          case 'W':
          case 's':
          case 'S': {
            ++i_;
            // A set cannot start a range.
            if (peek() == '-' && i_ + 1 < cps_.size() && peek(1) != ']') {
              // Takes in the dash and one more character, or two when that character is a
              // backslash, so the message shows the escape at the far end in full.
              const size_t end = std::min(cps_.size(), i_ + (peek(1) == '\\' ? 3 : 2));
              fail("bad character range " + source_text(p, i_) + "-" + source_text(i_ + 1, end), p);
            }
            Shorthand sh = shorthand(e);
            // A complement cannot be listed among ordinary members, so its positive set is kept
            // aside for the wrapping below.
            if (sh.negated)
              complements.push_back(std::move(sh.items));
            else
              emit(sh.items, p);
            continue;
          }
          default:
            break;
        }
        // \0 was taken by char_escape(), so the first digit is 1 to 7 here. Up to three digits are
        // read: "\101" gives 65, the letter A. There are no group references in a class, so \8 and
        // \9 fall to the error below.
        if (is_oct(e)) {
          std::string digits;
          while (digits.size() < 3 && is_oct(peek()))
            digits.push_back(static_cast<char>(cps_[i_++]));
          uint32_t v = static_cast<uint32_t>(std::stoul(digits, nullptr, 8));
          if (v > 0377) fail("octal escape value \\" + digits + " outside of range 0-0o377", p);
          emit_hex(v, p);
          continue;
        }
        if (e < 0x80 && (is_ascii_letter(e) || is_digit(e)))
          fail(std::string("bad escape \\") + static_cast<char>(e), p);
        ++i_;
        if (e < 0x80) {
          std::string s = "\\";
          s.push_back(static_cast<char>(e));
          emit(s, p);
        } else {
          emit_cp(e, p);
        }
        continue;
      }
      ++i_;
      class_char(c, p, false);
    }
    // The members are lifted out together with their positions, because the text that goes before
    // them depends on whether a complement was met.
    const std::string items = t_.out.substr(items_start);
    const std::vector<size_t> items_pos(t_.source_pos.begin() + static_cast<ptrdiff_t>(items_start),
                                        t_.source_pos.end());
    t_.out.resize(items_start);
    t_.source_pos.resize(items_start);
    if (ascii_icase()) emit("(?-i:", pos);
    if (complements.empty()) {
      emit(negate ? "[^" : "[", pos);
      append_translated(items, items_pos);
      emit("]", i_ - 1);
    } else if (!negate) {
      // Any of the items, or outside one of the sets.
      emit("(?:", pos);
      // Left out when there are no members: PCRE2 takes a ']' right after '[' as a member, so an
      // empty class would swallow what follows. In ASCII mode "[x\D]" becomes "(?:[x]|[^0-9])".
      if (!items.empty()) {
        emit("[", pos);
        append_translated(items, items_pos);
        emit("]|", pos);
      }
      for (size_t k = 0; k < complements.size(); ++k)
        emit((k ? "|[^" : "[^") + complements[k] + "]", pos);
      emit(")", i_ - 1);
    } else {
      // None of the items, and inside every one of the sets.
      emit("(?:", pos);
      // The look-ahead rejects the listed members without consuming anything. In ASCII mode
      // "[^x\D]" becomes "(?:(?![x])[0-9])".
      if (!items.empty()) {
        emit("(?![", pos);
        append_translated(items, items_pos);
        emit("])", pos);
      }
      // All sets but the last are tested by look-ahead at the same place; the last one consumes
      // the character, so the group matches exactly one.
      for (size_t k = 0; k + 1 < complements.size(); ++k) emit("(?=[" + complements[k] + "])", pos);
      emit("[" + complements.back() + "])", i_ - 1);
    }
    if (ascii_icase()) emit(")", i_ - 1);
  }
};

// --- PCRE2 errors to Python's messages ---------------------------------------------------

std::string python_message(int code, const std::string& fallback) {
  // Two codes lead to the look-behind message, and compile() tests for the same two in order to
  // leave out the position. An unlisted code keeps PCRE2's own text.
  switch (code) {
    case 109:
      return "nothing to repeat";
    case 108:
      return "bad character range";
    case 104:
      return "min repeat greater than max repeat";
    case 125:
    case 187:
      return "look-behind requires fixed-width pattern";
    case 114:
      return "missing ), unterminated subpattern";
    case 122:
      return "unbalanced parenthesis";
    case 106:
      return "unterminated character set";
    default:
      return fallback;
  }
}

// --- match data reuse ---------------------------------------------------------------------

struct MatchData {
  // Owned by this object, replaced when too small and freed when the thread ends.
  pcre2_match_data* md = nullptr;
  // Capacity in offset pairs: one for the whole match and one per group.
  uint32_t size = 0;
  ~MatchData() {
    if (md) pcre2_match_data_free(md);
  }
  // Grows when needed and does not shrink, with room for at least 16 pairs so that small patterns
  // share one block. The pointer holds until a later call asks for more pairs.
  pcre2_match_data* get(uint32_t pairs) {
    if (!md || size < pairs) {
      if (md) pcre2_match_data_free(md);
      size = std::max<uint32_t>(pairs, 16);
      md = pcre2_match_data_create(size, nullptr);
      if (!md) throw MemoryError("");
    }
    return md;
  }
};

// One block per thread, so matching needs no lock. exec() copies the offsets into the Match before
// returning, so a replacement callback may run other patterns on the same thread.
thread_local MatchData tl_match_data;

// Lone surrogates (held as three-byte sequences) are not UTF-8 to PCRE2: U+D800 + k is
// matched as U+E000 + k, which has the same length and, for patterns, the same
// properties (no case; not a word, digit or space character). Patterns spell
// surrogates the same way; only a subject that also holds U+E000..U+E7FF itself could
// tell the two apart.
std::string_view prepare_subject(std::string_view s, std::string& storage) {
  // Looks for 0xED followed by a byte of at least 0xA0, the start of a surrogate; with a lower
  // second byte it is an ordinary character. Without a surrogate the input comes back uncopied;
  // otherwise the result points into `storage`, which must outlive it.
  size_t k = s.find('\xED');
  while (k != std::string_view::npos &&
         !(k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) >= 0xA0))
    k = s.find('\xED', k + 1);
  if (k == std::string_view::npos) return s;
  storage.assign(s);
  for (; k + 2 < storage.size(); ++k) {
    if (static_cast<unsigned char>(storage[k]) == 0xED &&
        static_cast<unsigned char>(storage[k + 1]) >= 0xA0) {
      storage[k] = '\xEE';
      // For example ED A0 80 (U+D800) becomes EE 80 80 (U+E000). The length is unchanged, so
      // offsets found in the copy are valid in the original.
      storage[k + 1] = static_cast<char>(static_cast<unsigned char>(storage[k + 1]) - 0x20);
      k += 2;
    }
  }
  return storage;
}

size_t cp_to_byte(std::string_view s, int64_t cp) {
  if (cp <= 0) return 0;
  return pycompat::utf8::offset(s, static_cast<size_t>(cp));
}

// UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts characters. The two
// bytes C3 A9 count as one. Both offsets should lie on character boundaries.
int64_t count_cps(std::string_view s, size_t from, size_t to) {
  int64_t n = 0;
  for (size_t i = from; i < to; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// Python's pos/endpos clamping, in code points; returns byte offsets.
void bounds(std::string_view s, int64_t pos, std::optional<int64_t> endpos, size_t& start,
            size_t& end, int64_t& start_cp) {
  // Negative positions count as 0, not from the end as in slicing, and positions past the end
  // become the length. `start` and `start_cp` describe the same place, which lets callers use them
  // as an anchor.
  auto len = static_cast<int64_t>(pycompat::length(s));
  int64_t e = endpos.value_or(len);
  if (e > len) e = len;
  if (e < 0) e = 0;
  if (pos < 0) pos = 0;
  if (pos > len) pos = len;
  start = cp_to_byte(s, pos);
  end = e < pos ? start : cp_to_byte(s, e);
  start_cp = pos;
  if (end < start) end = start;
}

}  // namespace

// --- compile -----------------------------------------------------------------------------------

Pattern::~Pattern() {
  // The anchored variants are built on demand, so a slot may still be null.
  if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
  for (void* v : variants_)
    if (v) pcre2_code_free(static_cast<pcre2_code*>(v));
}

namespace {
struct Cache {
  // Guards the map. The patterns themselves are shared pointers and stay usable after the lock is
  // released.
  std::mutex mu;
  std::unordered_map<std::string, PatternPtr> patterns;
};
// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
Cache& pattern_cache() {
  static Cache c;
  return c;
}
}  // namespace

PatternPtr compile(std::string_view pattern, int flags) {
  // Lookup and insertion take the lock separately, so a slow compilation does not block other
  // threads. Two threads may compile the same pattern at once; emplace() keeps the entry stored
  // first, and both results work. A pattern that fails throws before it reaches the cache.
  Cache& c = pattern_cache();
  std::mutex& mu = c.mu;
  auto& cache = c.patterns;
  // The flags are part of the key. Their decimal text cannot contain a NUL, so the first NUL
  // separates them clearly from the pattern.
  std::string key = std::to_string(flags);
  key.push_back('\0');
  key.append(pattern);
  {
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::string valid = pycompat::to_valid_utf8(pattern);
  Translation t = Translator(valid, flags).run();
  // Held by a shared pointer from the start, so an exception below releases it, and exec() can
  // call shared_from_this().
  std::shared_ptr<Pattern> p(new Pattern());
  p->source_ = std::string(pattern);
  p->translated_ = t.out;
  // Reports UNICODE unless ASCII was chosen, as Python does for str patterns.
  p->flags_ = t.flags | ((t.flags & ASCII) ? 0 : UNICODE);
  p->group_count_ = t.groups;
  p->names_ = std::move(t.names);
  p->parents_ = std::move(t.parents);

  // ALT_CIRCUMFLEX: in multiline mode ^ also matches after a final newline, as in Python.
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
  // Always UCP: scopes limited to ASCII spell their classes out.
  options |= PCRE2_UCP;
  // VERBOSE has no counterpart here, since the translator has already removed the white space and
  // comments.
  if (t.flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (t.flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (t.flags & DOTALL) options |= PCRE2_DOTALL;
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  // Makes '\n' the one line end for '.', '^' and '$', whatever default the PCRE2 library was built
  // with.
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.out.data()), t.out.size(),
                                   options, &err, &erroff, ctx);
  pcre2_compile_context_free(ctx);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    // PCRE2 reports a byte offset in the translated text; the map turns it into a character
    // position in the Python pattern. An offset at the very end has no entry and becomes the
    // pattern's length.
    size_t pos = erroff < t.source_pos.size() ? t.source_pos[erroff] : pycompat::length(valid);
    std::string message = python_message(err, reinterpret_cast<const char*>(buf));
    // CPython names no position for a look-behind of variable width.
    if (err == 125 || err == 187) throw RegexError(message);
    throw RegexError(message + " at position " + std::to_string(pos));
  }
  p->code_ = code;
  // A failure here is not an error: pcre2_match() then uses the interpreter.
  p->jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  // Kept so that anchored_code() can recompile the same text with the same meaning.
  p->compile_options_ = options;
  {
    std::lock_guard<std::mutex> lock(mu);
    // At 512 entries the whole cache is dropped. Patterns already handed out live on through their
    // shared pointers.
    if (cache.size() >= 512) cache.clear();
    cache.emplace(std::move(key), p);
  }
  return p;
}

void purge() {
  Cache& c = pattern_cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.patterns.clear();
}

std::optional<size_t> Pattern::group_index(std::string_view name) const {
  for (const auto& [n, g] : names_)
    if (n == name) return g;
  return std::nullopt;
}

// Slot 0 is anchored at the start, slot 1 at both ends. Each is compiled on first use, once even
// when several threads ask together. A null result makes exec() pass the anchoring as match
// options instead.
const void* Pattern::anchored_code(bool full) const {
  int k = full ? 1 : 0;
  std::call_once(variant_once_[k], [&] {
    uint32_t options = compile_options_ | PCRE2_ANCHORED | (full ? PCRE2_ENDANCHORED : 0);
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE erroff = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated_.data()),
                                     translated_.size(), options, &err, &erroff, ctx);
    pcre2_compile_context_free(ctx);
    if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    variants_[k] = code;
  });
  return variants_[k];
}

bool Pattern::exec(std::string_view subject, std::string_view original, size_t start_byte,
                   size_t end_byte, uint32_t options, size_t anchor_byte, int64_t anchor_cp,
                   Match& out) const {
  // `subject` is what PCRE2 reads and `original` what the Match refers to; both must have the same
  // byte layout. `anchor_byte` and `anchor_cp` name one place in two units. Without a match `out`
  // is left untouched.
  auto* code = static_cast<pcre2_code*>(code_);
  if (options & PCRE2_ANCHORED) {
    if (const void* variant = anchored_code((options & PCRE2_ENDANCHORED) != 0)) {
      code = static_cast<pcre2_code*>(const_cast<void*>(variant));
      // The variant has the anchoring compiled in. Dropping the options at match time lets its JIT
      // code run.
      options &= ~(PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    }
  }
  pcre2_match_data* md = tl_match_data.get(static_cast<uint32_t>(group_count_ + 1));
  auto subj = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // pcre2_match runs the JIT code when the options allow it (not for anchoring
  // requested at match time) and the interpreter otherwise.
  int rc = pcre2_match(code, subj, end_byte, start_byte, options, md, nullptr);
  // The JIT stack is limited, so the same match is tried again in the interpreter.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code, subj, end_byte, start_byte, options | PCRE2_NO_JIT, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return false;
  if (rc < 0) {
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
      throw RuntimeError("regular expression too complex to match (backtracking limit reached)");
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw RuntimeError(std::string("regular expression match failed: ") +
                       reinterpret_cast<const char*>(buf));
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  out.pattern_ = shared_from_this();
  out.subject_ = original;
  size_t n = group_count_ + 1;
  // SIZE_MAX marks a group that took no part in the match; Match tests for it.
  out.offsets_.assign(2 * n, SIZE_MAX);
  // A positive result is one more than the highest group that matched, so later groups keep their
  // unset mark.
  auto pairs = static_cast<size_t>(rc == 0 ? n : static_cast<size_t>(rc));
  for (size_t g = 0; g < std::min(pairs, n); ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    out.offsets_[2 * g] = ov[2 * g];
    out.offsets_[2 * g + 1] = ov[2 * g + 1];
  }
  // Emptied so that ensure_cp() computes the code-point positions afresh for this match.
  out.cp_offsets_.clear();
  out.anchor_byte_ = anchor_byte;
  out.anchor_cp_ = anchor_cp;
  // lastindex: the group that closed last (greatest end; an enclosing group closes
  // after the groups inside it; otherwise the later group closes later).
  out.lastindex_ = -1;
  // For "(a)(b)" on "ab" the ends are 1 and 2, so group 2 wins. For "((a))" both ends are 1, and
  // group 2 lies inside group 1, so group 1 stays.
  size_t best_end = 0;
  for (size_t g = 1; g < n; ++g) {
    if (out.offsets_[2 * g] == SIZE_MAX) continue;
    size_t e = out.offsets_[2 * g + 1];
    if (out.lastindex_ < 0 || e > best_end) {
      out.lastindex_ = static_cast<int64_t>(g);
      best_end = e;
      continue;
    }
    if (e == best_end) {
      // g is later than the current best; it closes later unless it lies inside it.
      int64_t a = parents_[g];
      bool inside = false;
      // Climbs through the enclosing groups; a top-level group has parent 0, which ends the loop.
      while (a > 0) {
        if (a == out.lastindex_) {
          inside = true;
          break;
        }
        a = parents_[static_cast<size_t>(a)];
      }
      if (!inside) out.lastindex_ = static_cast<int64_t>(g);
    }
  }
  return true;
}

std::optional<Match> Pattern::match(std::string_view s, int64_t pos,
                                    std::optional<int64_t> endpos) const {
  std::string storage_;
  std::string_view ms_ = prepare_subject(s, storage_);
  size_t b, e;
  int64_t bcp;
  // Offsets are computed on the original text and used on the prepared one, which works because
  // both have the same length.
  bounds(s, pos, endpos, b, e, bcp);
  Match m;
  if (!exec(ms_, s, b, e, PCRE2_ANCHORED, b, bcp, m)) return std::nullopt;
  return m;
}

std::optional<Match> Pattern::fullmatch(std::string_view s, int64_t pos,
                                        std::optional<int64_t> endpos) const {
  std::string storage_;
  std::string_view ms_ = prepare_subject(s, storage_);
  size_t b, e;
  int64_t bcp;
  bounds(s, pos, endpos, b, e, bcp);
  Match m;
  // Anchoring the end inside the match makes PCRE2 backtrack until it reaches it: "a|ab" on "ab"
  // gives the whole text, where checking the length after a plain match would find only "a".
  if (!exec(ms_, s, b, e, PCRE2_ANCHORED | PCRE2_ENDANCHORED, b, bcp, m)) return std::nullopt;
  return m;
}

std::optional<Match> Pattern::search(std::string_view s, int64_t pos,
                                     std::optional<int64_t> endpos) const {
  std::string storage_;
  std::string_view ms_ = prepare_subject(s, storage_);
  size_t b, e;
  int64_t bcp;
  bounds(s, pos, endpos, b, e, bcp);
  Match m;
  // With no anchoring options PCRE2 itself moves forward from b to find the first match.
  if (!exec(ms_, s, b, e, 0, b, bcp, m)) return std::nullopt;
  return m;
}

std::vector<Match> Pattern::finditer(std::string_view s, int64_t pos,
                                     std::optional<int64_t> endpos) const {
  std::string storage_;
  std::string_view ms_ = prepare_subject(s, storage_);
  size_t b, e;
  int64_t bcp;
  bounds(s, pos, endpos, b, e, bcp);
  std::vector<Match> out;
  uint32_t options = 0;
  // The anchor follows the end of the previous match, so each stretch of text is counted once and
  // a long list of matches does not recount from the start.
  size_t anchor = b;
  int64_t anchor_cp = bcp;
  // Includes b == e, because an empty match at the very end counts. For "x*" on "axb" the spans
  // are (0,0), (1,2), (2,2) and (3,3).
  while (b <= e) {
    Match m;
    if (!exec(ms_, s, b, e, options, anchor, anchor_cp, m)) break;
    auto [ms, me] = m.byte_span(0);
    // Must run before the anchor moves, since it counts the characters between the old anchor and
    // the end of the match.
    anchor_cp += count_cps(s, anchor, me);
    anchor = me;
    // After an empty match the next one may not be empty at the same place.
    options = ms == me ? PCRE2_NOTEMPTY_ATSTART : 0;
    b = me;
    out.push_back(std::move(m));
  }
  return out;
}

Value Pattern::findall(std::string_view s, int64_t pos, std::optional<int64_t> endpos) const {
  std::vector<Match> ms = finditer(s, pos, endpos);
  std::vector<Value> out;
  out.reserve(ms.size());
  for (const auto& m : ms) {
    // Without groups the list holds the matched texts, with one group that group's texts, with
    // more a tuple per match. A group that took no part gives an empty string here, not None.
    if (group_count_ == 0) {
      out.emplace_back(m.group_text(0));
    } else if (group_count_ == 1) {
      out.emplace_back(m.group_text(1));
    } else {
      std::vector<Value> g;
      g.reserve(group_count_);
      for (size_t k = 1; k <= group_count_; ++k) g.emplace_back(m.group_text(k));
      out.push_back(Value::tuple(std::move(g)));
    }
  }
  return Value::list(std::move(out));
}

Value Pattern::split(std::string_view s, int64_t maxsplit) const {
  std::string storage_;
  std::string_view ms_ = prepare_subject(s, storage_);
  std::vector<Value> out;
  size_t last = 0;
  int64_t n = 0;
  uint32_t options = 0;
  size_t b = 0;
  while (b <= s.size()) {
    // A negative maxsplit splits nothing, as in CPython 3.11.
    if (maxsplit < 0 || (maxsplit > 0 && n >= maxsplit)) break;
    Match m;
    // The search starts at b but positions are counted from the beginning of the text, so the
    // anchor is 0 in both units.
    if (!exec(ms_, s, b, s.size(), options, 0, 0, m)) break;
    auto [ms, me] = m.byte_span(0);
    out.emplace_back(s.substr(last, ms - last));
    // Captured separators go into the result between the pieces, with None for a group that took
    // no part.
    for (size_t g = 1; g <= group_count_; ++g) out.push_back(m.group(g));
    last = me;
    ++n;
    options = ms == me ? PCRE2_NOTEMPTY_ATSTART : 0;
    b = me;
  }
  // The remainder is added even when it is empty, so the result has at least one element; with no
  // match that is the whole text.
  out.emplace_back(s.substr(last));
  return Value::list(std::move(out));
}

namespace {
// A parsed replacement template: literal runs and group references.
struct TemplatePart {
  std::string literal;
  // A negative number marks a literal part; 0 is the whole match.
  int64_t group = -1;
};

std::vector<TemplatePart> parse_template(std::string_view templ, const Pattern& p) {
  std::vector<TemplatePart> parts;
  std::u32string cps = pycompat::utf8::decode(templ);
  std::string lit;
  // Literal characters collect in `lit` until a group reference needs its own part. The clear()
  // gives the moved-from string a known state again.
  auto flush = [&] {
    if (!lit.empty()) {
      parts.push_back({std::move(lit), -1});
      lit.clear();
    }
  };
  auto fail = [](const std::string& msg, size_t pos) {
    throw RegexError(msg + " at position " + std::to_string(pos));
  };
  auto add_group = [&](size_t g, size_t pos, const std::string& text) {
    // Group 0 passes, so "\g<0>" inserts the whole match.
    if (g > p.groups()) fail("invalid group reference " + text, pos);
    flush();
    parts.push_back({"", static_cast<int64_t>(g)});
  };
  size_t i = 0;
  while (i < cps.size()) {
    char32_t c = cps[i];
    if (c != '\\') {
      utf8::append(lit, c);
      ++i;
      continue;
    }
    size_t pos = i;
    ++i;
    if (i >= cps.size()) fail("bad escape (end of pattern)", pos);
    c = cps[i];
    if (c == 'g') {
      ++i;
      if (i >= cps.size() || cps[i] != '<') fail("missing <", i);
      ++i;
      size_t st = i;
      std::string name;
      while (i < cps.size() && cps[i] != '>') utf8::append(name, cps[i++]);
      if (name.empty()) fail(i >= cps.size() ? "missing group name" : "missing group name", st);
      if (i >= cps.size()) fail("missing >, unterminated name", st);
      ++i;
      bool numeric = true;
      for (char ch : name) numeric = numeric && ch >= '0' && ch <= '9';
      if (numeric) {
        // A number of more than 18 digits is replaced by a large one that still converts; it then
        // fails the group check, and the message quotes the original text.
        add_group(std::stoull(name.size() > 18 ? std::string("99999999999") : name), st, name);
      } else {
        if (!pycompat::isidentifier(name))
          fail("bad character in group name " + repr_str(name), st);
        auto g = p.group_index(name);
        // An unknown name is an IndexError in Python, while a malformed one is a pattern error.
        if (!g) throw IndexError("unknown group name " + repr_str(name));
        add_group(*g, st, name);
      }
      continue;
    }
    if (c == '0') {
      ++i;
      uint32_t v = 0;
      for (int k = 0; k < 2 && i < cps.size() && is_oct(cps[i]); ++k) v = v * 8 + (cps[i++] - '0');
      utf8::append(lit, v);
      continue;
    }
    // The same rule as in patterns: three octal digits are a character, so "\101" is A, and
    // otherwise one or two digits are a group.
    if (is_digit(c)) {
      std::string digits(1, static_cast<char>(c));
      ++i;
      if (i < cps.size() && is_digit(cps[i])) {
        digits.push_back(static_cast<char>(cps[i]));
        ++i;
        if (is_oct(static_cast<char32_t>(digits[0])) && is_oct(static_cast<char32_t>(digits[1])) &&
            i < cps.size() && is_oct(cps[i])) {
          digits.push_back(static_cast<char>(cps[i++]));
          uint32_t v = static_cast<uint32_t>(std::stoul(digits, nullptr, 8));
          if (v > 0377) fail("octal escape value \\" + digits + " outside of range 0-0o377", pos);
          utf8::append(lit, v);
          continue;
        }
      }
      add_group(std::stoull(digits), pos + 1, digits);
      continue;
    }
    ++i;
    switch (c) {
      case 'a':
        lit.push_back('\a');
        break;
      case 'b':
        lit.push_back('\b');
        break;
      case 'f':
        lit.push_back('\f');
        break;
      case 'n':
        lit.push_back('\n');
        break;
      case 'r':
        lit.push_back('\r');
        break;
      case 't':
        lit.push_back('\t');
        break;
      case 'v':
        lit.push_back('\v');
        break;
      case '\\':
        lit.push_back('\\');
        break;
      default:
        // Unknown letters are errors, but other characters keep their backslash: "\." inserts both
        // characters, unlike in a pattern.
        if (c < 0x80 && is_ascii_letter(c))
          fail(std::string("bad escape \\") + static_cast<char>(c), pos);
        lit.push_back('\\');
        utf8::append(lit, c);
    }
  }
  flush();
  return parts;
}

void apply_template(std::string& out, const std::vector<TemplatePart>& parts, const Match& m) {
  for (const auto& part : parts) {
    if (part.group < 0)
      out += part.literal;
    else
      out += m.group_text(static_cast<size_t>(part.group));
  }
}
}  // namespace

template <class Fn>
std::pair<std::string, int64_t> Pattern::subn_impl(Fn&& fn, std::string_view s,
                                                   int64_t count) const {
  // The shared loop of the subn() overloads: `fn` appends the replacement for a match to the
  // output. Text is copied from the original, not from the prepared subject, so surrogates come
  // through unchanged.
  std::string storage_;
  std::string_view ms_ = prepare_subject(s, storage_);
  std::string out;
  out.reserve(s.size());
  size_t last = 0;
  int64_t n = 0;
  uint32_t options = 0;
  size_t b = 0;
  while (b <= s.size()) {
    // A negative count replaces nothing, as in CPython 3.11.
    if (count < 0 || (count > 0 && n >= count)) break;
    Match m;
    if (!exec(ms_, s, b, s.size(), options, 0, 0, m)) break;
    auto [ms, me] = m.byte_span(0);
    // Copies the gap since the previous match. Replacing "b" by "X" in "abc" appends "a", then
    // "X", and the remainder "c" after the loop, with a count of 1.
    out.append(s.substr(last, ms - last));
    fn(out, m);
    last = me;
    ++n;
    // After an empty match b does not move, so the next search must be barred from finding the
    // same empty match again, or the loop would not end.
    options = ms == me ? PCRE2_NOTEMPTY_ATSTART : 0;
    b = me;
  }
  out.append(s.substr(last));
  return {std::move(out), n};
}

std::pair<std::string, int64_t> Pattern::subn(std::string_view repl, std::string_view s,
                                              int64_t count) const {
  // A template without backslashes is used as it is.
  if (repl.find('\\') == std::string_view::npos)
    return subn_impl([&](std::string& out, const Match&) { out += repl; }, s, count);
  // Parsed once before the loop, so a bad template raises even when nothing matches.
  std::vector<TemplatePart> parts = parse_template(repl, *this);
  return subn_impl([&](std::string& out, const Match& m) { apply_template(out, parts, m); }, s,
                   count);
}

std::pair<std::string, int64_t> Pattern::subn(const std::function<std::string(const Match&)>& fn,
                                              std::string_view s, int64_t count) const {
  // The callback's result is inserted as it is; backslashes in it have no special meaning.
  return subn_impl([&](std::string& out, const Match& m) { out += fn(m); }, s, count);
}

std::string Pattern::sub(std::string_view repl, std::string_view s, int64_t count) const {
  return subn(repl, s, count).first;
}

std::string Pattern::sub(const std::function<std::string(const Match&)>& fn, std::string_view s,
                         int64_t count) const {
  return subn(fn, s, count).first;
}

// --- Match --------------------------------------------------------------------------------------

size_t Match::group_count() const { return pattern_->groups(); }

std::optional<size_t> Match::group_index(std::string_view name) const {
  return pattern_->group_index(name);
}

// Protects the direct indexing of the offsets. Group 0 exists in any match, so it passes.
static void check_group(const Match& m, size_t n) {
  if (n > m.group_count()) throw IndexError("no such group");
}

bool Match::participated(size_t n) const {
  check_group(*this, n);
  return offsets_[2 * n] != SIZE_MAX;
}

std::pair<size_t, size_t> Match::byte_span(size_t n) const {
  check_group(*this, n);
  // For a group that took no part both values are SIZE_MAX, so callers should ask participated()
  // first.
  return {offsets_[2 * n], offsets_[2 * n + 1]};
}

std::string_view Match::group_text(size_t n) const {
  check_group(*this, n);
  // An unset group and one that matched nothing both give empty text; group() and participated()
  // tell them apart.
  if (offsets_[2 * n] == SIZE_MAX) return {};
  return subject_.substr(offsets_[2 * n], offsets_[2 * n + 1] - offsets_[2 * n]);
}

Value Match::group(size_t n) const {
  check_group(*this, n);
  if (offsets_[2 * n] == SIZE_MAX) return Value();
  return Value(group_text(n));
}

Value Match::group(std::string_view name) const {
  auto g = group_index(name);
  if (!g) throw IndexError("no such group");
  return group(*g);
}

void Match::ensure_cp() const {
  // exec() leaves at least one offset pair, so an empty cache means not yet computed. Matches
  // whose positions are not asked for skip the counting.
  if (!cp_offsets_.empty()) return;
  cp_offsets_.assign(offsets_.size(), -1);
  for (size_t k = 0; k < offsets_.size(); ++k) {
    size_t off = offsets_[k];
    if (off == SIZE_MAX) continue;
    // Counting starts from the known anchor rather than the start of the text. A group captured
    // inside a look-behind may lie before the anchor, and its distance is then subtracted.
    if (off >= anchor_byte_)
      cp_offsets_[k] = anchor_cp_ + count_cps(subject_, anchor_byte_, off);
    else
      cp_offsets_[k] = anchor_cp_ - count_cps(subject_, off, anchor_byte_);
  }
}

int64_t Match::start(size_t n) const {
  check_group(*this, n);
  ensure_cp();
  // Gives -1 for a group that took no part, as Python does.
  return cp_offsets_[2 * n];
}

int64_t Match::end(size_t n) const {
  check_group(*this, n);
  ensure_cp();
  return cp_offsets_[2 * n + 1];
}

Value Match::groups(const Value& fallback) const {
  std::vector<Value> out;
  size_t n = group_count();
  out.reserve(n);
  // The fallback stands in only for groups that took no part; one that matched nothing gives an
  // empty string.
  for (size_t g = 1; g <= n; ++g) out.push_back(participated(g) ? group(g) : fallback);
  return Value::tuple(std::move(out));
}

Value Match::groupdict(const Value& fallback) const {
  Value d = Value::dict();
  for (const auto& [name, g] : pattern_->groupindex())
    d.as_dict().set(Value(name), participated(g) ? group(g) : fallback);
  return d;
}

std::optional<size_t> Match::lastindex() const {
  if (lastindex_ < 0) return std::nullopt;
  return static_cast<size_t>(lastindex_);
}

std::optional<std::string> Match::lastgroup() const {
  if (lastindex_ < 0) return std::nullopt;
  // Gives nothing when the group that closed last has no name, even if other groups have one.
  for (const auto& [name, g] : pattern_->groupindex())
    if (g == static_cast<size_t>(lastindex_)) return name;
  return std::nullopt;
}

std::string Match::expand(std::string_view templ) const {
  // The template is parsed on each call, and errors in it are raised as in subn().
  std::vector<TemplatePart> parts = parse_template(templ, *pattern_);
  std::string out;
  apply_template(out, parts, *this);
  return out;
}

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  // Works byte by byte, which is sound for UTF-8 because the bytes of longer characters are 0x80
  // or above and match none of the cases. White space and '#' are included so the result also
  // holds in verbose mode. "a.b" becomes "a\.b".
  for (char c : s) {
    switch (c) {
      case '(':
      case ')':
      case '[':
      case ']':
      case '{':
      case '}':
      case '?':
      case '*':
      case '+':
      case '-':
      case '|':
      case '^':
      case '$':
      case '\\':
      case '.':
      case '&':
      case '~':
      case '#':
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\v':
      case '\f':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace pycompat::re
