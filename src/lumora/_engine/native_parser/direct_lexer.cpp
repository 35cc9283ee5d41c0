#include "lumora/_engine/native_parser/direct_lexer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::native_parser {

namespace {

using L = omrel::OmrelLexer;

// The stream's code points and read position, which ANTLRInputStream keeps protected.
struct StreamAccess : antlr4::ANTLRInputStream {
  static const std::u32string& data(const antlr4::ANTLRInputStream& stream) {
    return stream.*(&StreamAccess::_data);
  }
  static void moveTo(antlr4::ANTLRInputStream& stream, std::size_t index) {
    stream.*(&StreamAccess::p) = index;
  }
};

constexpr bool is_letter(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The ASCII characters that may continue a name: LETTER, DIGIT, '@' or '_'.
constexpr std::array<bool, 128> kWordCharacters = [] {
  std::array<bool, 128> word{};
  for (char32_t c = 0; c < 128; ++c) word[c] = is_letter(c) || is_digit(c) || c == '@' || c == '_';
  return word;
}();
// A character that may continue a name, by one look-up.
constexpr bool is_word(char32_t c) { return c < 128 && kWordCharacters[c]; }

// Makes room for one more element in a full vector, as push_back grows it.
template <class T>
void grow_if_full(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 1 : 2 * list.size());
}
// Makes the elements made in place in a vector's room, up to `end`, its own: a vector is its
// three words (where its elements start, end and where its room ends, in that order, the
// layout of the standard libraries the project builds with, as the node arena relies on too),
// of which the second is set.
template <class T>
void move_end(std::vector<T>& list, T* end) {
  static_assert(sizeof(list) == 3 * sizeof(T*), "a vector is its three words");
  T* words[3];
  std::memcpy(static_cast<void*>(words), static_cast<const void*>(&list), sizeof(words));
  words[1] = end;
  std::memcpy(static_cast<void*>(&list), static_cast<const void*>(words), sizeof(words));
}

}  // namespace

// The grammar's keywords: every literal of the vocabulary that IDENTIFIER could also match
// and whose rule comes before IDENTIFIER's, found by its text in an open-addressing table.
// A word is looked up by its key: its length and its first two and last two characters (a
// name's characters are ASCII, a byte each), which tells a word of up to four characters
// whole; a longer word that matches a slot's key is compared with the keyword's middle
// characters. The key is made once the word's end is known, so that finding the end reads
// each character once with nothing else to do. The words that may begin a form longer than
// themselves (kLongerStarts) are marked, keywords or not, so that any other word is a token
// without more tests.
class KeywordTable {
 public:
  explicit KeywordTable(const antlr4::dfa::Vocabulary& vocabulary) {
    for (std::size_t type = 1; type < L::IDENTIFIER; ++type) {
      const std::string literal = vocabulary.getLiteralName(type);
      if (literal.size() < 3 || literal.front() != '\'' || literal.back() != '\'') continue;
      const std::string text = literal.substr(1, literal.size() - 2);
      if (!is_letter(static_cast<unsigned char>(text[0])) && text[0] != '_') continue;
      bool word = true;
      for (char c : text) word = word && is_word(static_cast<unsigned char>(c));
      if (!word) continue;
      add(text, static_cast<std::uint32_t>(type));
    }
    for (const std::string_view start : kLongerStarts) {
      const std::u32string wide(start.begin(), start.end());
      const std::uint32_t found = find(wide.data(), wide.size());
      if (found != L::IDENTIFIER) {
        mark(wide);
      } else {
        add(start, static_cast<std::uint32_t>(L::IDENTIFIER) | kLonger);
      }
    }
  }

  // The words that begin the forms longer than a word (DirectOmrelLexer::matchLongerWord):
  // UP TO LEVEL, BIND TO, OR REPLACE, IF EMPTY, IF NOT EXISTS, WITH ORDINALITY, U&'...',
  // X'...', JDBC/... and BETWEEN.5.
  // CSV and TSV are marked too: the body of their call is data (see inData).
  static constexpr std::string_view kLongerStarts[] = {"UP", "BIND", "OR",      "IF",  "WITH", "U",
                                                       "X",  "JDBC", "BETWEEN", "CSV", "TSV"};
  // The mark, in a found type, of a word of kLongerStarts.
  static constexpr std::uint32_t kLonger = std::uint32_t{1} << 31;

  // The key of the word [first, first + size), size >= 1, of name characters (ASCII).
  [[gnu::always_inline]] static std::uint64_t key_of(const char32_t* first, std::size_t size) {
    const std::uint64_t ends = (static_cast<std::uint64_t>(size) << 32) |
                               (static_cast<std::uint64_t>(first[0]) << 24) |
                               (static_cast<std::uint64_t>(first[size - 1]) << 16);
    if (size == 1) return ends;
    return ends | (static_cast<std::uint64_t>(first[1]) << 8) | first[size - 2];
  }

  // The keyword's token type of the word [first, first + size), or IDENTIFIER, with kLonger
  // for a word of kLongerStarts.
  [[gnu::always_inline]] std::uint32_t find(const char32_t* first, std::size_t size) const {
    const std::uint64_t key = key_of(first, size);
    for (std::size_t slot = slot_of(key); slots_[slot].type != 0; slot = (slot + 1) & kMask) {
      const Slot& entry = slots_[slot];
      if (entry.key == key && (size <= 4 || same_middle(texts_.data() + entry.text, first, size))) {
        return entry.type;
      }
    }
    return L::IDENTIFIER;
  }

 private:
  // Whether two words of `size` > 4 code points with the same key have the same characters
  // between their first two and last two.
  static bool same_middle(const char32_t* a, const char32_t* b, std::size_t size) {
    for (std::size_t i = 2; i + 2 < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  void add(std::string_view text, std::uint32_t type) {
    const std::u32string wide(text.begin(), text.end());
    const std::uint64_t key = key_of(wide.data(), wide.size());
    std::size_t slot = slot_of(key);
    while (slots_[slot].type != 0) slot = (slot + 1) & kMask;
    slots_[slot] = {key, type, static_cast<std::uint32_t>(texts_.size())};
    texts_ += wide;
  }
  // Marks the keyword `word` with kLonger.
  void mark(const std::u32string& word) {
    const std::uint64_t key = key_of(word.data(), word.size());
    for (std::size_t slot = slot_of(key); slots_[slot].type != 0; slot = (slot + 1) & kMask) {
      Slot& entry = slots_[slot];
      if (entry.key == key && texts_.compare(entry.text, word.size(), word) == 0) {
        entry.type |= kLonger;
        return;
      }
    }
  }

  static constexpr unsigned kSlotBits = 11;
  static constexpr std::size_t kSlots = std::size_t{1}
                                        << kSlotBits;  // over four times the keywords
  static constexpr std::size_t kMask = kSlots - 1;
  static std::size_t slot_of(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  }

  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t type = 0;  // 0: a free slot; with kLonger for a word of kLongerStarts
    std::uint32_t text = 0;  // where the text starts in texts_
  };
  std::array<Slot, kSlots> slots_{};
  std::u32string texts_;
};

namespace {

const KeywordTable& keyword_table(const antlr4::dfa::Vocabulary& vocabulary) {
  static const KeywordTable keywords(vocabulary);
  return keywords;
}

}  // namespace

DirectOmrelLexer::DirectOmrelLexer(antlr4::CharStream* input) : GuardedOmrelLexer(input) {}

void DirectOmrelLexer::reset() {
  GuardedOmrelLexer::reset();
  road_ = Road::Undecided;
}

void DirectOmrelLexer::setInputStream(antlr4::IntStream* input) {
  GuardedOmrelLexer::setInputStream(input);
  road_ = Road::Undecided;
}

void DirectOmrelLexer::decide() {
  road_ = Road::Generated;
  stream_ = dynamic_cast<antlr4::ANTLRInputStream*>(_input);
  if (stream_ == nullptr || mode != DEFAULT_MODE || !modeStack.empty() || hitEOF ||
      getTokenFactory() != antlr4::CommonTokenFactory::DEFAULT.get()) {
    return;
  }
  const auto* views = dynamic_cast<const CharacterViews*>(stream_);
  if (origins_.empty() || origins_.back().input != _input || origins_.back().views != views) {
    origins_.push_back({this, _input, views, &slots_});
  }
  origin_ = &origins_.back();
  keywords_ = &keyword_table(getVocabulary());
  const std::u32string& data = StreamAccess::data(*stream_);
  text_ = data.data();
  size_ = data.size();
  at_ = stream_->index();
  line_ = simulator_->getLine();
  column_ = simulator_->getCharPositionInLine();
  close_known_ = false;
  data_calls_.clear();
  next_data_call_ = 0;
  data_from_ = 0;
  data_end_ = 0;
  // The first block of tokens holds all the tokens of a text of this size (about one per two
  // code points), so that a statement parsed whole fills one block, and at most 1024: a
  // script parsed statement by statement needs only one statement's tokens at once, and a
  // longer text fills a few blocks, each twice the one before.
  first_block_ = std::clamp<std::size_t>(size_ / 2 + 2, 16, 1024);
  road_ = Road::Hand;
}

std::unique_ptr<antlr4::Token> DirectOmrelLexer::nextToken() {
  if (road_ == Road::Undecided) decide();
  if (road_ == Road::Generated) return GuardedOmrelLexer::nextToken();
  Position at = position();
  DirectToken* token = nextByHand(at);
  keep(at);
  return std::unique_ptr<antlr4::Token>(token);
}

template <class Take>
TokenBatchSource::Batch DirectOmrelLexer::lexBatch(std::size_t n, Take take) {
  Batch batch;
  // The position is kept in locals while the batch is lexed (the stores of each token might
  // otherwise be taken to change the lexer's own fields, which would be read again).
  Position at = position();
  while (batch.added < n) {
    const bool end_of_file = at.at >= size_;
    const bool more = take(nextByHand(at));
    ++batch.added;
    if (end_of_file) {
      batch.end_of_file = true;
      break;
    }
    if (!more) break;
  }
  keep(at);
  return batch;
}

std::optional<TokenBatchSource::Batch> DirectOmrelLexer::addTokens(
    std::vector<std::unique_ptr<antlr4::Token>>& tokens, VisibleTokens& visible, std::size_t n) {
  if (road_ == Road::Undecided) decide();
  if (road_ == Road::Generated) return std::nullopt;
  // Room for three tokens per four code points, over half of them on the default channel:
  // a text of short names, numbers and operators between single spaces (a long list of
  // features) comes near that, and prose-like text has about half as many, so the lists
  // seldom grow; a later batch of the same stream grows them as vectors do.
  if (tokens.empty()) {
    const std::size_t expected = (size_ - std::min(at_, size_)) / 4 * 3 + 2;
    tokens.reserve(expected);
    visible.tokens.reserve(expected / 3 * 2 + 1);
    visible.types.reserve(expected / 3 * 2 + 1);
  }
  // The tokens are written into the lists' room through pointers kept in registers, and the
  // lists' ends are set once the room or the batch is used up: a push_back would read the
  // list's end again after every token's stores, which might have changed it as far as the
  // compiler knows. A list whose room is used up grows as push_back grows it.
  using Place = std::unique_ptr<antlr4::Token>;
  Batch batch;
  while (batch.added < n) {
    grow_if_full(tokens);
    grow_if_full(visible.tokens);
    grow_if_full(visible.types);
    Place* made = tokens.data() + tokens.size();
    antlr4::Token** shown = visible.tokens.data() + visible.tokens.size();
    std::size_t* shown_type = visible.types.data() + visible.types.size();
    // Each token takes one place of the list and at most one of the visible lists: this
    // many fit in the room they have, with no test of the room per token.
    const std::size_t fit = std::min({n - batch.added, tokens.capacity() - tokens.size(),
                                      visible.tokens.capacity() - visible.tokens.size(),
                                      visible.types.capacity() - visible.types.size()});
    std::size_t index = tokens.size();
    std::size_t blank = 0;
    const Batch part = lexBatch(fit, [&](DirectToken* token) {
      token->number(index++);
      ::new (static_cast<void*>(made++)) Place(token);
      const std::size_t type = token->getType();
      if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL) {
        *shown++ = token;
        *shown_type++ = type;
      } else if (type == L::WS) {
        ++blank;
      }
      return true;
    });
    move_end(tokens, made);
    move_end(visible.tokens, shown);
    move_end(visible.types, shown_type);
    visible.blank_hidden += blank;
    batch.added += part.added;
    if (part.end_of_file) {
      batch.end_of_file = true;
      break;
    }
  }
  return batch;
}

std::optional<TokenBatchSource::Batch> DirectOmrelLexer::takeTokens(
    std::vector<std::unique_ptr<antlr4::Token>>& tokens, std::size_t n) {
  if (road_ == Road::Undecided) decide();
  if (road_ == Road::Generated) return std::nullopt;
  return lexBatch(n, [&](DirectToken* token) {
    tokens.emplace_back(token);
    return true;
  });
}

std::size_t DirectOmrelLexer::blankType() const { return L::WS; }

DirectToken* DirectOmrelLexer::nextByHand(Position& at) {
  if (at.at >= size_) {
    keep(at);
    return endOfFile(at);
  }
  const std::size_t start = at.at;
  // A single space, the commonest token of all, without the general match (the text's
  // closing null character is no white space).
  if (text_[start] == ' ' && !is_space(text_[start + 1])) {
    DirectToken* token =
        makeToken(L::WS, antlr4::Token::HIDDEN_CHANNEL, start, start, at.line, at.column, at);
    ++at.column;
    at.at = start + 1;
    return token;
  }
  const Match found = match(start);
  DirectToken* token = makeToken(
      found.type, found.hidden ? antlr4::Token::HIDDEN_CHANNEL : antlr4::Token::DEFAULT_CHANNEL,
      start, found.end - 1, at.line, at.column, at);
  if (found.may_span_lines) {
    for (std::size_t i = start; i < found.end; ++i) {
      if (text_[i] == '\n') {
        ++at.line;
        at.column = 0;
      } else {
        ++at.column;
      }
    }
  } else if (found.lines != 0) {
    at.line += found.lines;
    at.column = found.end - found.line_start;
  } else {
    at.column += found.end - start;
  }
  at.at = found.end;
  return token;
}

// What the generated lexer leaves at the end of its input: the stream read to the end, the
// simulator's line and column after the last character, and an EOF token over the empty
// stretch there (stop one before start), however often it is asked for.
DirectToken* DirectOmrelLexer::endOfFile(Position& at) {
  StreamAccess::moveTo(*stream_, size_);
  simulator_->setLine(line_);
  simulator_->setCharPositionInLine(column_);
  hitEOF = true;
  return makeToken(antlr4::Token::EOF, antlr4::Token::DEFAULT_CHANNEL, size_, size_ - 1, line_,
                   column_, at);
}

void* DirectOmrelLexer::takeSlot(Position& at) {
  slots_.ran_to(at.slot);
  void* slot = slots_.take(first_block_);
  slots_.run(at.slot, at.slots_end);
  return slot;
}

DirectToken* DirectOmrelLexer::makeToken(std::size_t type, std::size_t channel, std::size_t start,
                                         std::size_t stop, std::size_t line, std::size_t column,
                                         Position& at) {
  // The run's next slot; else a slot given back, which come first and leave the run empty
  // while they last (a script's statement takes those of the statement before); else the
  // slots' own, which gives the position the run of a new block.
  void* slot;
  if (at.slot != at.slots_end) [[likely]] {
    slot = at.slot;
    at.slot += DirectToken::Slots::kSlotSize;
  } else if (void* given = slots_.take_given()) {
    slot = given;
  } else {
    slot = takeSlot(at);
  }
  return DirectToken::make_in(slot,
                              {origin_, type, channel, start, stop, line, column, INVALID_INDEX});
}

bool DirectOmrelLexer::spells(std::size_t at, const char* word) const {
  for (; *word != '\0'; ++word, ++at) {
    if (at >= size_ || text_[at] != static_cast<char32_t>(static_cast<unsigned char>(*word))) {
      return false;
    }
  }
  return true;
}

std::size_t DirectOmrelLexer::whiteSpaceEnd(std::size_t at) const {
  while (at < size_ && is_space(text_[at])) ++at;
  return at;
}

std::size_t DirectOmrelLexer::quotedEnd(std::size_t quote) const {
  const char32_t mark = text_[quote];
  std::size_t end = 0;
  for (std::size_t i = quote + 1; i < size_; ++i) {
    if (text_[i] != mark) continue;
    end = i + 1;  // a closing quote; a doubled one goes on
    if (i + 1 < size_ && text_[i + 1] == mark) {
      ++i;
    } else {
      break;
    }
  }
  return end;
}

// The body of a CSV or TSV call is data, which the query cleaning keeps as written and
// ends where it does: at the parenthesis that balances the opening one, counting neither
// the parentheses inside double-quoted values nor those inside a value in single quotes
// closed on its own line. An apostrophe that no other closes on its line is a character of
// the data (it's): it opens no string, which would run on past the body.
std::size_t DirectOmrelLexer::inlineDataEnd(std::size_t word_end) const {
  const std::size_t open = whiteSpaceEnd(word_end);
  if (open >= size_ || text_[open] != '(') return 0;
  int depth = 0;
  bool quoted = false;
  for (std::size_t j = open; j < size_; ++j) {
    const char32_t c = text_[j];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\'') {
      if (const std::size_t close = lineQuoteEnd(j)) j = close - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return j + 1;
    }
  }
  return 0;
}

// The bodies are found only once an apostrophe follows a CSV or TSV word, each at most once:
// the calls met are taken in order, a call inside a body found before being part of it.
bool DirectOmrelLexer::inData(std::size_t at) {
  if (at >= data_from_ && at < data_end_) return true;
  while (next_data_call_ < data_calls_.size() && data_calls_[next_data_call_] < at) {
    const std::size_t word_end = data_calls_[next_data_call_++];
    if (word_end < data_end_) continue;
    if (const std::size_t end = inlineDataEnd(word_end)) {
      data_from_ = word_end;
      data_end_ = end;
      if (at < end) return true;
    }
  }
  return false;
}

std::size_t DirectOmrelLexer::lineQuoteEnd(std::size_t quote) const {
  for (std::size_t i = quote + 1; i < size_; ++i) {
    const char32_t c = text_[i];
    if (c == '\'') return i + 1;
    if (c == '\n' || c == '\r') return 0;
  }
  return 0;
}

DirectOmrelLexer::Match DirectOmrelLexer::dataQuote(std::size_t at) const {
  if (const std::size_t end = lineQuoteEnd(at)) return {L::STRING, end};
  return {L::SINGLE_QUOTE, at + 1};
}

std::size_t DirectOmrelLexer::commentEnd(std::size_t at) {
  const std::size_t from = at + 2;
  if (!close_known_ || (next_close_ < from && next_close_ != size_)) {
    close_known_ = true;
    next_close_ = size_;
    for (std::size_t i = from; i + 1 < size_; ++i) {
      if (text_[i] == '*' && text_[i + 1] == '/') {
        next_close_ = i;
        break;
      }
    }
  }
  return next_close_ == size_ ? 0 : next_close_ + 2;
}

DirectOmrelLexer::Match DirectOmrelLexer::match(std::size_t at) {
  const char32_t c = text_[at];
  if (is_letter(c) || c == '_') return matchWord(at);
  if (is_digit(c)) {
    // A run of digits that neither '.' nor a name character follows is an integer: no
    // other number form, nor a digit identifier, is longer (the exponent's E is a name
    // character).
    std::size_t end = at + 1;
    while (end < size_ && is_digit(text_[end])) ++end;
    if (end == size_ || (text_[end] != '.' && !is_word(text_[end]))) return {L::INTEGER_VALUE, end};
    return matchNumber(at);
  }
  const char32_t next = at + 1 < size_ ? text_[at + 1] : 0;
  // A comparison operator of `length` code points, or its form followed by '.' DIGIT+.
  auto comparison = [&](std::size_t type, std::size_t digits_type, std::size_t length) {
    const std::size_t dot = at + length;
    if (dot + 1 < size_ && text_[dot] == '.' && is_digit(text_[dot + 1])) {
      std::size_t end = dot + 2;
      while (end < size_ && is_digit(text_[end])) ++end;
      return Match{digits_type, end};
    }
    return Match{type, at + length};
  };
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n': {
      // The lines it ends are counted here, rather than in a second pass over it.
      Match found{L::WS, at, true};
      for (; found.end < size_ && is_space(text_[found.end]); ++found.end) {
        if (text_[found.end] == '\n') {
          ++found.lines;
          found.line_start = found.end + 1;
        }
      }
      return found;
    }
    case ',':
      return {L::COMMA, at + 1};
    case ';':
      return {L::SEMICOLON, at + 1};
    case '(':
      return {L::LEFT_PAREN, at + 1};
    case ')':
      return {L::RIGHT_PAREN, at + 1};
    case '[':
      return {L::LEFT_BRACKET, at + 1};
    case ']':
      return {L::RIGHT_BRACKET, at + 1};
    case ':':
      if (next == ':') return {L::DOUBLE_COLON, at + 2};
      if (next == '=') return {L::ASSIGNMENT, at + 2};
      return {L::COLON, at + 1};
    case '\'':
      if (mayBeInData(at) && inData(at)) [[unlikely]]
        return dataQuote(at);
      if (const std::size_t end = quotedEnd(at)) return {L::STRING, end, false, true};
      return {L::SINGLE_QUOTE, at + 1};
    case '"':
      if (const std::size_t end = quotedEnd(at)) return {L::QUOTED_IDENTIFIER, end, false, true};
      return {L::DOUBLE_QUOTE, at + 1};
    case '`':
      if (const std::size_t end = quotedEnd(at)) return {L::BACKTICK_STRING, end, false, true};
      return {L::UNRECOGNIZED, at + 1};
    case '=':
      if (next == '=')
        return spells(at + 2, "=") ? Match{L::TRIPLE_EQ, at + 3} : Match{L::DOUBLE_EQ, at + 2};
      if (next == '>') return {L::FAT_ARROW, at + 2};
      if (next == '<') return {L::EQ_LT, at + 2};
      if (next == ':') return {L::REVERSE_ASSIGNMENT, at + 2};
      return comparison(L::EQ, L::EQ_DIGITS, 1);
    case '!':
      if (next != '=') return {L::UNRECOGNIZED, at + 1};
      if (spells(at + 2, "=")) return {L::NEQ_STRICT, at + 3};
      return comparison(L::NEQ, L::NEQ_DIGITS, 2);
    case '<':
      if (next == '>') return comparison(L::NEQ, L::NEQ_DIGITS, 2);
      if (next == '=') return comparison(L::LTE, L::LTE_DIGITS, 2);
      if (next == '<') return {L::DOUBLE_LT, at + 2};
      return comparison(L::LT, L::LT_DIGITS, 1);
    case '>':
      if (next == '=') return comparison(L::GTE, L::GTE_DIGITS, 2);
      return comparison(L::GT, L::GT_DIGITS, 1);
    case '+':
      return {L::PLUS, at + 1};
    case '-':
      if (next == '-') {
        std::size_t end = at + 2;
        while (end < size_ && text_[end] != '\r' && text_[end] != '\n') ++end;
        if (end < size_ && text_[end] == '\r') ++end;
        if (end < size_ && text_[end] == '\n') ++end;
        return {L::SIMPLE_COMMENT, end, true, true};
      }
      if (next == '>') return {L::ARROW, at + 2};
      return {L::MINUS, at + 1};
    case '*':
      if (next == '*') return {L::DOUBLE_ASTERISK, at + 2};
      return {L::ASTERISK, at + 1};
    case '/':
      if (next == '*') {
        if (const std::size_t end = commentEnd(at)) return {L::BRACKETED_COMMENT, end, true, true};
        return {L::SLASH, at + 1};
      }
      if (next == '/') return {L::DOUBLE_SLASH, at + 2};
      return {L::SLASH, at + 1};
    case '%':
      return {L::PERCENT, at + 1};
    case '^':
      return {L::CARET, at + 1};
    case '|':
      if (next == '|') return {L::DOUBLE_PIPE, at + 2};
      if (next == '>') return {L::PIPE_ARROW, at + 2};
      return {L::PIPE, at + 1};
    case '&':
      return {L::AMPERSAND, at + 1};
    case '~':
      return {L::TILDE, at + 1};
    case '?':
      return {L::QUESTION_MARK, at + 1};
    case '$':
      return {L::DOLLAR, at + 1};
    case '.':
      return {L::DOT, at + 1};
    case '#':
      return {L::HASH, at + 1};
    case '@':
      if (spells(at, "@BIND_KEYSET") || spells(at, "@bind_keyset")) {
        return {L::BIND_KEYSET, at + 12};
      }
      if (spells(at, "@EVAL_AS_LITERAL") || spells(at, "@eval_as_literal")) {
        return {L::EVAL_AS_LITERAL, at + 16};
      }
      return {L::UNRECOGNIZED, at + 1};
    default:
      return {L::UNRECOGNIZED, at + 1};
  }
}

DirectOmrelLexer::Match DirectOmrelLexer::matchWord(std::size_t at) {
  // The stream's text ends in a null character (text_[size_], which no name continues with),
  // so the scan needs no test of the end.
  std::size_t end = at + 1;
  while (is_word(text_[end])) ++end;
  const std::size_t length = end - at;
  const std::uint32_t found = keywords_->find(text_ + at, length);
  const std::size_t type = found & ~KeywordTable::kLonger;
  if (end >= size_ || (found & KeywordTable::kLonger) == 0) return {type, end};
  // The forms longer than the word they start with need the word to end where a character
  // that no name continues with follows, and only a few words begin them (the marked ones):
  // the word is the token unless one of those follows.
  if (type == L::CSV || type == L::TSV) [[unlikely]] {
    data_calls_.push_back(end);
    return {type, end};
  }
  const char32_t after = text_[end];
  // Nor does an apostrophe in such a body open the quoted form of U&'...' or X'...'.
  if (after == '\'' && mayBeInData(end) && inData(end)) [[unlikely]]
    return {type, end};
  bool longer;
  if (is_space(after)) {
    longer = type == L::OR || type == L::IF || type == L::WITH ||
             (type == L::IDENTIFIER &&
              ((length == 2 && text_[at] == 'U') || (length == 4 && text_[at] == 'B')));
  } else {
    longer = (length == 1 && (after == '&' || after == '\'')) || (length == 4 && after == '/') ||
             (type == L::BETWEEN && after == '.');
  }
  if (!longer) return {type, end};
  return matchLongerWord(at, end, type);
}

DirectOmrelLexer::Match DirectOmrelLexer::matchLongerWord(std::size_t at, std::size_t end,
                                                          std::size_t type) {
  const std::size_t length = end - at;
  const char32_t after = text_[end];
  if (is_space(after)) {
    // A next word after white space: the end of `word` when it follows, else 0.
    auto then_word = [&](std::size_t from, const char* word) -> std::size_t {
      const std::size_t start = whiteSpaceEnd(from);
      if (start == from || !spells(start, word)) return 0;
      return start + std::char_traits<char>::length(word);
    };
    switch (type) {
      case L::IDENTIFIER:
        if (length == 2 && text_[at] == 'U' && text_[at + 1] == 'P') {
          if (const std::size_t to = then_word(end, "TO")) {
            if (const std::size_t level = then_word(to, "LEVEL")) {
              return {L::UP_TO_LEVEL, level, false, true};
            }
          }
        } else if (length == 4 && spells(at, "BIND")) {
          if (const std::size_t to = then_word(end, "TO")) return {L::BIND_TO, to, false, true};
        }
        break;
      case L::OR:
        if (const std::size_t replace = then_word(end, "REPLACE")) {
          return {L::OR_REPLACE, replace, false, true};
        }
        break;
      case L::IF:
        if (const std::size_t empty = then_word(end, "EMPTY")) {
          return {L::IF_EMPTY, empty, false, true};
        }
        if (const std::size_t no = then_word(end, "NOT")) {
          if (const std::size_t exists = then_word(no, "EXISTS")) {
            return {L::IF_NOT_EXISTS, exists, false, true};
          }
        }
        break;
      case L::WITH:
        if (const std::size_t ordinality = then_word(end, "ORDINALITY")) {
          return {L::WITH_ORDINALITY, ordinality, false, true};
        }
        break;
      default:
        break;
    }
    return {type, end};
  }
  if (length == 1 && text_[at] == 'U' && after == '&' && spells(end + 1, "'")) {
    if (const std::size_t close = quotedEnd(end + 1))
      return {L::UNICODE_STRING, close, false, true};
  } else if (length == 1 && text_[at] == 'X' && after == '\'') {
    for (std::size_t i = end + 1; i < size_; ++i) {
      if (text_[i] == '\'') return {L::BINARY_LITERAL, i + 1, false, true};
    }
  } else if (length == 4 && after == '/' && spells(at, "JDBC")) {
    static constexpr std::pair<const char*, std::size_t> kJdbc[] = {{"CATALOGS", L::JDBC_CATALOGS},
                                                                    {"SCHEMAS", L::JDBC_SCHEMAS},
                                                                    {"TABLES", L::JDBC_TABLES},
                                                                    {"COLUMNS", L::JDBC_COLUMNS}};
    for (const auto& [word, jdbc] : kJdbc) {
      if (spells(end + 1, word)) return {jdbc, end + 1 + std::char_traits<char>::length(word)};
    }
  } else if (type == L::BETWEEN && after == '.') {
    if (end + 1 < size_ && is_digit(text_[end + 1])) {
      std::size_t stop = end + 2;
      while (stop < size_ && is_digit(text_[stop])) ++stop;
      return {L::BETWEEN_DIGITS, stop};
    }
  }
  return {type, end};
}

DirectOmrelLexer::Match DirectOmrelLexer::matchNumber(std::size_t at) {
  auto digits_end = [&](std::size_t from) {
    while (from < size_ && is_digit(text_[from])) ++from;
    return from;
  };
  const std::size_t integer = digits_end(at + 1);
  Match best{L::INTEGER_VALUE, integer};
  std::size_t mantissa = integer;
  if (integer < size_ && text_[integer] == '.') {
    mantissa = digits_end(integer + 1);
    best = {L::DECIMAL_VALUE, mantissa};
  }
  if (mantissa < size_ && text_[mantissa] == 'E') {
    std::size_t exponent = mantissa + 1;
    if (exponent < size_ && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
    if (exponent < size_ && is_digit(text_[exponent]))
      best = {L::DOUBLE_VALUE, digits_end(exponent)};
  }
  // DIGIT_IDENTIFIER: a digit and at least one name character; the later rule, so it wins
  // only when longer.
  std::size_t name = at + 1;
  while (name < size_ && is_word(text_[name])) ++name;
  if (name - at >= 2 && name > best.end) best = {L::DIGIT_IDENTIFIER, name};
  return best;
}

}  // namespace lumora::native_parser
