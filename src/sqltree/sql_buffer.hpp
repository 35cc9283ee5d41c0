#pragma once
// The output buffer of the SQL writer. A tree's text is written in many short pieces (a
// keyword, a quote, an identifier); each is copied in place while the buffer has room,
// without a call: the buffer keeps a text whose whole length is room, and counts how much
// of it is written. The finished text is handed over as a std::string, without a copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace sqltree {

// The bytes of written text that this thread moved again after writing them: to open room
// before them (an insert, a line feed set in place, a block indented afterwards) or to
// write them again (a replacement). It grows with the text when each byte is moved a few
// times at most, and faster where a construct moves the text it encloses at each level of a
// chain; the writer does not read it.
inline thread_local std::size_t moved_text_bytes = 0;

// Whether a byte of the 8-byte word is below `limit` (at most 128): a byte below it turns
// its high bit on when `limit` is taken from it, and no byte at or above it does.
[[gnu::always_inline]] constexpr bool word_has_byte_below(std::uint64_t word, unsigned limit) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  return ((word - ones * limit) & ~word & highs) != 0;
}
// Whether a byte of the 8-byte word is `c`: the bytes xor `c` then hold a zero byte.
[[gnu::always_inline]] constexpr bool word_has_byte(std::uint64_t word, char c) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  return word_has_byte_below(word ^ (ones * static_cast<unsigned char>(c)), 1);
}

// The 8-byte word with its ASCII lower-case letters made upper case, its other bytes as
// they are. A byte's low 7 bits plus 128 - 'a' reach the high bit when they are at least
// 'a', plus 128 - '{' when they are past 'z'; neither sum carries into the next byte.
[[gnu::always_inline]] constexpr std::uint64_t word_upper_ascii(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  const std::uint64_t low = word & ~highs;
  const std::uint64_t from_a = low + ones * (128 - 'a'), past_z = low + ones * (128 - '{');
  return word ^ ((from_a & ~past_z & ~word & highs) >> 2);
}

// Values (of a trivially copyable type) in order, added at the end without a call while there
// is room.
template <class T>
class Values {
 public:
  [[gnu::always_inline]] void push_back(T at) {
    if (count_ == store_.size()) grow();
    store_[count_++] = at;
  }
  void pop_back() { --count_; }
  // Puts `at` before the position `i`.
  void insert(std::size_t i, T at) {
    push_back(at);
    T* data = store_.data();
    std::memmove(data + i + 1, data + i, (count_ - 1 - i) * sizeof(T));
    data[i] = at;
  }
  void reserve(std::size_t n) {
    if (store_.size() < n) store_.resize(n);
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const T& back() const { return store_[count_ - 1]; }
  T& operator[](std::size_t i) { return store_[i]; }
  const T& operator[](std::size_t i) const { return store_[i]; }
  T* data() { return store_.data(); }
  const T* begin() const { return store_.data(); }
  const T* end() const { return store_.data() + count_; }

 private:
  [[gnu::noinline]] void grow() { store_.resize(store_.empty() ? 64 : 2 * store_.size()); }
  std::vector<T> store_;  // its whole length is room; the first count_ are held
  std::size_t count_ = 0;
};

// Positions in a text, ascending.
using Positions = Values<std::size_t>;

// The line feeds of code in a buffer, recorded as the writers write them, so that the
// indentation of a block needs not read its text for them. A writer that puts in text it
// did not build itself (a name, a number, raw SQL) has it checked for the bytes that could
// open a token or hold a line feed (`special`); text that holds one, and all the text of a
// writer that does not record its line feeds, is foreign: a block that holds foreign text
// is read for its line feeds as before.
struct LineFeedRecord {
  Positions feeds;  // the positions of the recorded line feeds, ascending
  // The foreign text: ranges [first, second), ascending and apart.
  std::vector<std::pair<std::size_t, std::size_t>> foreign;
  bool special[256] = {};
  // Every special byte is below this one (at most 128), so that text whose bytes are all
  // at or above it is known plain a word at a time.
  unsigned plain_from = 0;
  // The blocks indented as they are written (SqlBuffer::open_block) that are still open: the
  // start and the pad of each, innermost last. Each line feed of code written while they are
  // open is followed by `indent` spaces, the sum of their pads: the indentation those blocks
  // give it if it stands in code, which the block's closing (Generator::indent_from) takes
  // back where it does not.
  Values<std::pair<std::size_t, std::size_t>> open;
  std::size_t indent = 0;
  // The calls and CASEs open that are written on one line first, to be moved onto indented
  // lines when they turn out too wide (see Generator::Call): at most kFlatOpen at a time, so
  // that no text is moved by more of them; one opened inside that many is written in its
  // wrapped layout from the start instead.
  static constexpr std::size_t kFlatOpen = 4;
  std::size_t flat_open = 0;

  // The spaces written ahead in [from, to) for the blocks still open: `indent` after each
  // recorded line feed there.
  std::size_t ahead_in(std::size_t from, std::size_t to) const {
    if (indent == 0) return 0;
    std::size_t count = 0;
    for (std::size_t i = feeds.size(); i > 0 && feeds[i - 1] >= from; --i)
      count += feeds[i - 1] < to;
    return count * indent;
  }

  // Counts a call or CASE written on one line first, and says so; false when kFlatOpen of them
  // are open already. One that is never wrapped (not pretty, or without indentation) may be
  // counted too: that only has the next ones written in the wrapped layout sooner.
  [[gnu::always_inline]] bool open_flat() {
    if (flat_open == kFlatOpen) return false;
    ++flat_open;
    return true;
  }
  void close_flat() { --flat_open; }

  // Makes `c` special.
  void add_special(char c) {
    const unsigned b = static_cast<unsigned char>(c);
    special[b] = true;
    if (b + 1 > plain_from) plain_from = b < 128 ? b + 1 : 128;
  }

  // Whether no foreign text lies at or after `pos`.
  bool clean_from(std::size_t pos) const { return foreign.empty() || foreign.back().second <= pos; }
  // Closes the block opened at `start` when it is the innermost one open and holds no foreign
  // text: it was indented as it was written, so only its pad is taken back and nothing in its
  // text moves. False, with the block left open, otherwise.
  [[gnu::always_inline]] bool close_clean_block(std::size_t start) {
    if (open.empty() || open.back().first != start || !clean_from(start)) return false;
    indent -= open.back().second;
    open.pop_back();
    return true;
  }
  void add_foreign(std::size_t from, std::size_t to) {
    while (!foreign.empty() && foreign.back().second >= from) {
      if (foreign.back().first < from) from = foreign.back().first;
      if (foreign.back().second > to) to = foreign.back().second;
      foreign.pop_back();
    }
    foreign.emplace_back(from, to);
  }
  // Marks [from, to) of `data` as foreign when it holds a special byte.
  [[gnu::always_inline]] void check(const char* data, std::size_t from, std::size_t to) {
    if (!plain(data, from, to)) check_bytes(data, from, to);
  }
  [[gnu::noinline]] void check_bytes(const char* data, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (special[static_cast<unsigned char>(data[i])]) {
        add_foreign(from, to);
        return;
      }
    }
  }
  // Whether every byte of [from, to) is at or above `plain_from`, read 8 at a time (the
  // last 8 of the text once more, those before `from` made plain, when it is not a
  // multiple of 8 long). False when that is not known.
  [[gnu::always_inline]] bool plain(const char* data, std::size_t from, std::size_t to) const {
    auto has_below = [this](std::uint64_t word) { return word_has_byte_below(word, plain_from); };
    if (to < 8) return from == to;
    std::uint64_t word;
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
      std::memcpy(&word, data + i, 8);
      if (has_below(word)) return false;
    }
    if (i == to) return true;
    std::memcpy(&word, data + to - 8, 8);
    word |= (std::uint64_t{1} << (8 * (i - (to - 8)))) - 1;  // the bytes read before
    return !has_below(word);
  }
  // Forgets what is recorded at or after `n` (the text there is gone).
  void drop_from(std::size_t n) {
    while (!feeds.empty() && feeds.back() >= n) feeds.pop_back();
    while (!foreign.empty() && foreign.back().first >= n) foreign.pop_back();
    if (!foreign.empty() && foreign.back().second > n) foreign.back().second = n;
  }
  // Records a line feed at `pos`, before the ones recorded after it.
  void insert_feed(std::size_t pos) {
    std::size_t i = feeds.size();
    while (i > 0 && feeds[i - 1] > pos) --i;
    feeds.insert(i, pos);
  }
  // The text at and after `pos` moved right by `n` bytes.
  void shift_from(std::size_t pos, std::size_t n) {
    for (std::size_t i = feeds.size(); i > 0 && feeds[i - 1] >= pos; --i) feeds[i - 1] += n;
    for (std::size_t i = foreign.size(); i > 0 && foreign[i - 1].second > pos; --i) {
      if (foreign[i - 1].first >= pos) foreign[i - 1].first += n;
      foreign[i - 1].second += n;
    }
  }
};

class SqlBuffer {
 public:
  static constexpr std::size_t npos = std::string::npos;

  SqlBuffer() = default;
  explicit SqlBuffer(std::size_t room) { store_.resize(room); }
  SqlBuffer(const SqlBuffer&) = delete;
  SqlBuffer& operator=(const SqlBuffer&) = delete;

  // Capacity for `n` bytes of text, its room still grown a step at a time.
  void reserve(std::size_t n) { store_.reserve(n); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return store_.data(); }
  char* data() { return store_.data(); }
  char operator[](std::size_t i) const { return store_[i]; }
  char& operator[](std::size_t i) { return store_[i]; }
  char back() const { return store_[size_ - 1]; }
  std::string_view view() const { return {store_.data(), size_}; }
  std::string substr(std::size_t pos, std::size_t n = npos) const {
    return std::string(view().substr(pos, n));
  }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }

  // The record of this buffer's line feeds, or null when none is kept.
  LineFeedRecord* record() const { return record_; }
  void set_record(LineFeedRecord* record) { record_ = record; }
  // Writes a line feed that stands in code, and the indentation of the blocks open.
  [[gnu::always_inline]] void code_feed() {
    if (!record_) {
      *this += '\n';
      return;
    }
    record_->feeds.push_back(size_);
    *this += '\n';
    spaces(record_->indent);
  }
  // Writes `n` spaces: up to 32 by two stores of 16, those past the `n` left in the room.
  [[gnu::always_inline]] void spaces(std::size_t n) {
    if (store_.size() - size_ < n + 32) grow(n + 32);
    char* at = store_.data() + size_;
    if (n <= 32) {
      std::memcpy(at, "                ", 16);
      std::memcpy(at + 16, "                ", 16);
    } else {
      std::memset(at, ' ', n);
    }
    size_ += n;
  }
  // Opens a block whose lines are indented by `pad` spaces as they are written, where the
  // line feeds are recorded: the first line's spaces are written now, and each line feed of
  // code after it is followed by them too, until Generator::indent_from is given the
  // returned start (where the block's text begins) to close the block. Elsewhere nothing is
  // written: the block is indented when it is closed, as any other text.
  [[gnu::always_inline]] std::size_t open_block(std::size_t pad) {
    const std::size_t start = size_;
    if (record_ && pad > 0) {
      spaces(pad);
      record_->indent += pad;
      record_->open.push_back({start, pad});
    }
    return start;
  }
  // Turns the byte at `pos` into a line feed that stands in code, followed by the
  // indentation of the blocks open.
  void set_code_feed(std::size_t pos) {
    store_[pos] = '\n';
    if (!record_) return;
    record_->insert_feed(pos);
    if (record_->indent > 0) insert(pos + 1, record_->indent, ' ');
  }
  // Turns the bytes at the `n` ascending positions `at(0)`, `at(1)`, ... of the text as it
  // stands into line feeds that stand in code, each followed by the indentation of the blocks
  // open: what set_code_feed on each in turn makes, in one pass over the text.
  template <class At>
  void set_code_feeds(std::size_t n, const At& at) {
    if (n == 0) return;
    for (std::size_t k = 0; k < n; ++k) store_[at(k)] = '\n';
    if (!record_) return;
    const std::size_t pad = record_->indent;
    // The recorded line feeds from the first position on, merged with the new ones from the
    // last down: a recorded one past k of the new ones moves right by k pads, the new one k by
    // k pads.
    Positions& feeds = record_->feeds;
    std::size_t i = feeds.size();
    for (std::size_t k = 0; k < n; ++k) feeds.push_back(0);
    for (std::size_t w = feeds.size(), k = n; k > 0;) {
      if (i > 0 && feeds[i - 1] > at(k - 1)) {
        feeds[--w] = feeds[--i] + pad * k;
      } else {
        --k;
        feeds[--w] = at(k) + pad * k;
      }
    }
    if (pad == 0) return;
    // The foreign text moves as the recorded line feeds do: by a pad for each new line feed
    // before it. The ranges are read from the last down, so the count only falls.
    std::size_t before = n;
    auto moved = [&](std::size_t p) {
      while (before > 0 && at(before - 1) >= p) --before;
      return p + pad * before;
    };
    for (std::size_t r = record_->foreign.size(); r > 0 && record_->foreign[r - 1].second > at(0);
         --r) {
      auto& range = record_->foreign[r - 1];
      range.second = moved(range.second - 1) + 1;
      range.first = moved(range.first);
    }
    // Each line from the last down moves right by the pads before it, its own included.
    const std::size_t end = size_;
    extend(pad * n);
    char* data = store_.data();
    std::size_t line_end = end;
    for (std::size_t k = n; k > 0; --k) {
      const std::size_t line = at(k - 1) + 1, shift = pad * k;
      std::memmove(data + line + shift, data + line, line_end - line);
      std::memset(data + line + shift - pad, ' ', pad);
      line_end = line;
    }
  }
  // Puts a text written on one line onto indented lines in one pass, where the line feeds are
  // recorded and no foreign text lies at or after `from`: a line feed of code is inserted at
  // `from` when `feed_first`, the bytes at the `n` ascending positions `at(0)`, ... after it
  // become line feeds of code, each new line feed is followed by the indentation of the
  // blocks open and `pad`, and `pad` is written after each line feed recorded after the first
  // new one. That is the text and record that insert_code_feed(from) (when `feed_first`),
  // set_code_feeds and then the indentation by `pad` of the text after the first new line
  // feed (Generator::indent_from) make, each of which moves the text again.
  template <class At>
  void wrap_lines(std::size_t from, bool feed_first, std::size_t n, const At& at, std::size_t pad) {
    const std::size_t line = record_->indent + pad;
    const std::size_t first = feed_first ? from : at(0);
    Positions& feeds = record_->feeds;
    const std::size_t held = feeds.size();
    std::size_t lo = held;  // the recorded line feeds after the first new one: [lo, held)
    while (lo > 0 && feeds[lo - 1] > first) --lo;
    const std::size_t added = n + (feed_first ? 1 : 0);
    std::size_t shift = added * line + (feed_first ? 1 : 0) + (held - lo) * pad;
    const std::size_t end = size_;
    moved_text_bytes += end - first;
    extend(shift);
    char* data = store_.data();
    for (std::size_t k = 0; k < n; ++k) data[at(k)] = '\n';
    for (std::size_t k = 0; k < added; ++k) feeds.push_back(0);
    // From the last edit down: the text after it moves by what it and the edits before it
    // write, its spaces are written, and its line feed is recorded where it now stands.
    std::size_t w = feeds.size(), i = held, k = n, after = end;
    auto edit = [&](std::size_t feed, std::size_t spaces) {
      std::memmove(data + feed + 1 + shift, data + feed + 1, after - (feed + 1));
      shift -= spaces;
      std::memset(data + feed + 1 + shift, ' ', spaces);
      after = feed + 1;
      feeds[--w] = feed + shift;
    };
    while (i > lo || k > 0) {
      if (i > lo && (k == 0 || feeds[i - 1] > at(k - 1)))
        edit(feeds[--i], pad);
      else
        edit(at(--k), line);
    }
    if (feed_first) {
      std::memmove(data + from + 1 + line, data + from, after - from);
      data[from] = '\n';
      std::memset(data + from + 1, ' ', line);
      feeds[--w] = from;
    }
  }
  // Inserts a line feed that stands in code at `pos`, followed by the indentation of the
  // blocks open.
  void insert_code_feed(std::size_t pos) {
    const std::size_t n = 1 + (record_ ? record_->indent : 0);
    if (store_.size() - size_ < n) grow(n);
    char* at = store_.data() + pos;
    moved_text_bytes += size_ - pos;
    std::memmove(at + n, at, size_ - pos);
    *at = '\n';
    std::memset(at + 1, ' ', n - 1);
    size_ += n;
    if (record_) {
      record_->shift_from(pos, n);
      record_->insert_feed(pos);
    }
  }
  // Replaces the text from `pos` on with `text` (not a view of this buffer); what the record
  // holds from there on is the caller's to update.
  void replace_from(std::size_t pos, std::string_view text) {
    moved_text_bytes += text.size();
    size_ = pos;
    append(text.data(), text.size());
  }
  // Says that the text from `start` on was not built by the writer: it is checked.
  void foreign_from(std::size_t start) {
    if (record_) record_->check(store_.data(), start, size_);
  }
  // Appends text the writer did not build.
  [[gnu::always_inline]] void append_foreign(std::string_view s) {
    const std::size_t start = size_;
    append(s.data(), s.size());
    if (record_) record_->check(store_.data(), start, size_);
  }

  // Appends a std::string the writer did not build, as append_foreign does: a short one (the
  // common case, a name or a number) by append_foreign_short, read from its own buffer.
  [[gnu::always_inline]] void append_foreign_string(const std::string& s) {
    if (s.size() <= 32 && append_foreign_short(s.data(), s.size())) return;
    append_foreign(s);
  }

  // Appends `n` bytes (at most 32) the writer did not build, from text that can be read 16
  // bytes at a time: when `n` is below 16, the 16 bytes from `s` (a std::string's own buffer
  // holds at least 16); when not, its first 16 and its last 16. False (nothing written) when
  // the buffer lacks room for 32 bytes. It reads, copies and checks them 16 at a time
  // without a call, as append_foreign would check them.
  [[gnu::always_inline]] bool append_foreign_short(const char* s, std::size_t n) {
    if (room() < 32) return false;
    char* at = end();
    const std::size_t start = size_;
#if defined(__x86_64__)
    using Lanes = decltype(_mm_setzero_si128());
    const Lanes head = _mm_loadu_si128(reinterpret_cast<const Lanes*>(s));
    _mm_storeu_si128(reinterpret_cast<Lanes*>(at), head);
    Lanes tail = head;
    if (n >= 16) {
      tail = _mm_loadu_si128(reinterpret_cast<const Lanes*>(s + n - 16));
      _mm_storeu_si128(reinterpret_cast<Lanes*>(at + n - 16), tail);
    }
    size_ += n;
    if (!record_) return true;
    // The bytes at or above the record's plain limit are those left as they are by taking
    // the larger of each and the limit.
    const Lanes limit = _mm_set1_epi8(static_cast<char>(record_->plain_from));
    auto plain_bits = [&limit](Lanes text) {
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(text, limit), text)));
    };
    const bool plain = n >= 16 ? (plain_bits(head) & plain_bits(tail)) == 0xffffu
                               : (~plain_bits(head) & ((1u << n) - 1)) == 0;
    if (!plain) record_->check_bytes(store_.data(), start, size_);
#else
    copy(at, s, n);
    size_ += n;
    if (record_) record_->check(store_.data(), start, size_);
#endif
    return true;
  }

  [[gnu::always_inline]] SqlBuffer& operator+=(char c) {
    if (size_ == store_.size()) grow(1);
    store_[size_++] = c;
    return *this;
  }
  [[gnu::always_inline]] SqlBuffer& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  [[gnu::always_inline]] SqlBuffer& operator+=(const std::string& s) {
    append(s.data(), s.size());
    return *this;
  }
  SqlBuffer& operator+=(const char* s) {
    append(s, std::strlen(s));
    return *this;
  }
  void push_back(char c) { *this += c; }
  [[gnu::always_inline]] void append(const char* s, std::size_t n) {
    if (store_.size() - size_ < n) grow(n);
    copy(store_.data() + size_, s, n);
    size_ += n;
  }
  [[gnu::always_inline]] void append(std::string_view s) { append(s.data(), s.size()); }
  void append(std::string_view s, std::size_t pos, std::size_t n) { append(s.substr(pos, n)); }
  void append(std::size_t n, char c) {
    if (store_.size() - size_ < n) grow(n);
    std::memset(store_.data() + size_, c, n);
    size_ += n;
  }

  // Room for `n` bytes more, counted as written: the caller writes them at the pointer.
  [[gnu::always_inline]] char* extend(std::size_t n) {
    if (store_.size() - size_ < n) grow(n);
    char* at = store_.data() + size_;
    size_ += n;
    return at;
  }

  // The bytes that can be written at `end()` without growing the buffer; a writer counts
  // those it keeps by `advance`.
  std::size_t room() const { return store_.size() - size_; }
  char* end() { return store_.data() + size_; }
  void advance(std::size_t n) { size_ += n; }

  // Shrinking drops the text past `n`; growing writes `c` there.
  void resize(std::size_t n, char c = '\0') {
    if (n > size_) {
      const std::size_t start = size_;
      append(n - size_, c);
      foreign_from(start);
    } else {
      if (record_) record_->drop_from(n);
      size_ = n;
    }
  }
  void insert(std::size_t pos, std::string_view s) {
    const std::size_t n = s.size();
    if (store_.size() - size_ < n) grow(n);
    char* at = store_.data() + pos;
    moved_text_bytes += size_ - pos;
    std::memmove(at + n, at, size_ - pos);
    std::memcpy(at, s.data(), n);
    size_ += n;
    inserted(pos, n);
  }
  void insert(std::size_t pos, std::size_t n, char c) {
    if (store_.size() - size_ < n) grow(n);
    char* at = store_.data() + pos;
    moved_text_bytes += size_ - pos;
    std::memmove(at + n, at, size_ - pos);
    std::memset(at, c, n);
    size_ += n;
    inserted(pos, n);
  }

  // The written text; the buffer is left empty.
  std::string take() {
    store_.resize(size_);
    size_ = 0;
    return std::move(store_);
  }

 private:
  // Room for `n` more bytes at least. The string's capacity doubles, while its length (the
  // room) grows by at most a step at a time: the bytes of new room are set before they are
  // written, and a short step sets them in a few vector stores.
  void grow(std::size_t n) {
    constexpr std::size_t kStep = 1024;
    const std::size_t want = size_ + n;
    // Doubling up to the step; at first, the room of the string itself (no allocation).
    std::size_t room = store_.size() + (store_.size() < kStep ? store_.size() : kStep);
    if (room < 15) room = 15;
    if (room < want) room = want;
    if (room > store_.capacity()) {
      std::size_t capacity = store_.capacity() * 2;
      store_.reserve(capacity < room ? room : capacity);
    }
    store_.resize(room);
  }
  // A short piece is copied with a few loads and stores of its own bytes, a long one by
  // memcpy.
  [[gnu::always_inline]] static void copy(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
      if (n > 16) {
        std::memcpy(to, from, n);
        return;
      }
      std::uint64_t a, b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(to, &a, 4);
      std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  void inserted(std::size_t pos, std::size_t n) {
    if (!record_) return;
    record_->shift_from(pos, n);
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (record_->special[static_cast<unsigned char>(store_[i])]) {
        record_->add_foreign(pos, size_);
        return;
      }
    }
  }

  std::string store_;  // its whole length is room; the first size_ bytes are written
  std::size_t size_ = 0;
  LineFeedRecord* record_ = nullptr;
};

}  // namespace sqltree
