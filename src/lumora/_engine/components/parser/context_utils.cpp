#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/parser_binding.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/interned.hpp"

namespace lumora::parser {

namespace {

using antlr4::ParserRuleContext;
using antlr4::Token;
using antlr4::tree::ErrorNode;
using antlr4::tree::ParseTree;
using antlr4::tree::TerminalNode;

// The decimal digits of 0 to 99, two by two.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The position key "word-n1-n2...", written into `buffer` from its end (room for the
// longest key: a word and four numbers of twenty digits). The numbers are lines and
// columns, a few digits each: written backwards two digits at a time, they need neither
// the general conversion's digit count nor a copy into place.
struct PositionKey {
  char buffer[96];
  const char* first = buffer + sizeof buffer;
  // The word is a literal: its length is known where the key is made, so that its copy is
  // a move of a few bytes rather than a call.
  template <std::size_t N>
  PositionKey(const char (&word)[N], std::initializer_list<std::size_t> numbers) {
    char* at = buffer + sizeof buffer;
    for (const std::size_t* it = numbers.end(); it != numbers.begin();) {
      std::size_t n = *--it;
      while (n >= 100) {
        at -= 2;
        std::memcpy(at, &kDigitPairs[2 * (n % 100)], 2);
        n /= 100;
      }
      if (n >= 10) {
        at -= 2;
        std::memcpy(at, &kDigitPairs[2 * n], 2);
      } else {
        *--at = static_cast<char>('0' + n);
      }
      *--at = '-';
    }
    at -= N - 1;
    std::memcpy(at, word, N - 1);
    first = at;
  }
  std::string_view view() const {
    return {first, static_cast<std::size_t>(buffer + sizeof buffer - first)};
  }
};

template <std::size_t N>
std::string position(const char (&word)[N], std::initializer_list<std::size_t> numbers) {
  return std::string(PositionKey(word, numbers).view());
}

// The text is wrapped in a pair of the same quote (', ` or "): remove_quotes takes them off.
bool is_quoted(std::string_view text) {
  return !text.empty() && (text.front() == '\'' || text.front() == '`' || text.front() == '"') &&
         text.back() == text.front();
}

[[noreturn]] void hash_failure(std::string_view what, std::string_view cause) {
  throw shared::ApplicationException(
      "ERROR-IN-GET-HASH",
      "A problem happened in get_hash(ctx=" + std::string(what) + "): _exc=" + std::string(cause));
}

// The texts of the leaves under `node`, in order, joined; no recursion, so any depth works.
void append_leaf_text(const TerminalNode* leaf, std::string& out) {
  if (Token* token = const_cast<TerminalNode*>(leaf)->getSymbol()) {
    native_parser::with_token_class(*token, [&out](const auto& read) {
      // The end-of-input token prints as "<EOF>", as the runtime's getText does.
      if (read.getType() == Token::EOF) {
        out += "<EOF>";
        return;
      }
      if constexpr (std::is_same_v<std::decay_t<decltype(read)>, native_parser::DirectToken>) {
        // The road's tokens give their text as a view: appended without a string made.
        if (const std::optional<std::string_view> text = read.textView()) {
          out += *text;
          return;
        }
      }
      if (out.empty()) {
        out = read.getText();  // the first leaf's text is taken, not copied
      } else {
        out += read.getText();
      }
    });
  }
}

// Stops (false) as soon as `out` holds more than `limit` bytes.
bool append_leaf_texts(const ParseTree* node, std::string& out,
                       std::size_t limit = std::string::npos) {
  // Most nodes asked for their text are chains of one child down to a token (a name, a
  // literal): those need no list of pending nodes.
  while (true) {
    if (const TerminalNode* leaf = leaf_node(node)) {
      append_leaf_text(leaf, out);
      return out.size() <= limit;
    }
    if (node->children.size() != 1 || node->children.front() == nullptr) break;
    node = node->children.front();
  }
  if (node->children.empty()) return true;
  std::vector<const ParseTree*> pending{node};
  while (!pending.empty()) {
    const ParseTree* current = pending.back();
    pending.pop_back();
    if (const TerminalNode* leaf = leaf_node(current)) {
      append_leaf_text(leaf, out);
      if (out.size() > limit) return false;
      continue;
    }
    for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
      if (*it != nullptr) pending.push_back(*it);
    }
  }
  return true;
}

}  // namespace

std::string finish_text(std::string raw, bool escaped) {
  // Most texts (names, numbers) are not quoted: they are kept as they are, not copied.
  std::string text = is_quoted(raw) ? shared::text::unquote_name(raw) : std::move(raw);
  if (!escaped) return text;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  std::string::size_type at = 0;
  while ((at = out.find("<EOF>", at)) != std::string::npos) {
    out.replace(at, 5, "(EOF)");
    at += 5;
  }
  return out;
}

std::string context_hash(std::string_view key) {
  std::string hash;
  hash.reserve(kContextHashPrefix.size() + 8);
  hash += kContextHashPrefix;
  hash += shared::alphanum_hash(key);
  return hash;
}

// --- the per-parse table of position hashes ------------------------------------------------

namespace {

// The position hashes made on this thread by earlier parses, by their whole key: a hash is
// a function of the key alone (its kind and numbers), so a key met again, in the next
// request or the next statement, takes the str made the first time instead of writing the
// key's text, hashing it and making a new str. Requests of one thread meet the same
// positions again and again (the first lines and columns of every text). The table has a
// fixed size, made at its first use, and once half its slots are used it keeps what it
// holds and takes no more keys: a text with more positions than that finds the ones it
// shares with the texts before it, and pays only a look for the others. A key with a number
// past 32 bits is not kept.
class KeptPositionHashes {
 public:
  // A key as the table holds it, and where a look for it ended.
  struct Probe {
    std::uint32_t numbers[4] = {0, 0, 0, 0};
    std::uint32_t kind = 0;
    std::size_t at = 0;
    bool keepable = false;
  };

  // The kept hash of the key (`kind`, `numbers`), or null; `probe` holds the key for add().
  [[gnu::always_inline]] const pycompat::Value* find(std::size_t kind,
                                                     const std::size_t (&numbers)[4],
                                                     Probe& probe) const {
    std::size_t wide = kind;
    for (std::size_t i = 0; i < 4; ++i) {
      probe.numbers[i] = static_cast<std::uint32_t>(numbers[i]);
      wide |= numbers[i];
    }
    probe.kind = static_cast<std::uint32_t>(kind);
    probe.keepable = wide <= UINT32_MAX;
    if (!probe.keepable) return nullptr;
    for (probe.at = start_of(probe);; probe.at = (probe.at + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[probe.at];
      if (slot.hash.is_none()) return nullptr;
      if (slot.kind == probe.kind && slot.numbers[0] == probe.numbers[0] &&
          slot.numbers[1] == probe.numbers[1] && slot.numbers[2] == probe.numbers[2] &&
          slot.numbers[3] == probe.numbers[3])
        return &slot.hash;
    }
  }
  // Whether add() keeps the key of `probe`, which find() did not hold: once the table takes
  // no more keys it never takes one again, so a key it turns away is turned away for good.
  bool takes(const Probe& probe) const { return probe.keepable && 2 * (used_ + 1) <= kSlots; }
  // Keeps `hash` for the key of `probe`, which takes() accepts, and returns the kept str.
  const pycompat::Value* add(const Probe& probe, pycompat::Value hash) {
    Slot& slot = slots_[probe.at];
    std::memcpy(slot.numbers, probe.numbers, sizeof slot.numbers);
    slot.kind = probe.kind;
    slot.hash = std::move(hash);
    ++used_;
    return &slot.hash;
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 14;
  struct Slot {
    std::uint32_t numbers[4] = {0, 0, 0, 0};
    std::uint32_t kind = 0;
    pycompat::Value hash;  // none for a free slot
  };
  static std::size_t start_of(const Probe& key) {
    std::uint64_t mixed =
        ((std::uint64_t{key.numbers[0]} << 32 | key.numbers[1]) * 0x9E3779B97F4A7C15ULL) ^
        ((std::uint64_t{key.numbers[2]} << 32 | key.numbers[3]) * 0xC2B2AE3D27D4EB4FULL) ^ key.kind;
    mixed ^= mixed >> 32;
    mixed *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(mixed >> 32) & (kSlots - 1);
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::size_t used_ = 0;
};

// This thread's table (each scope's table points at it).
KeptPositionHashes& kept_position_hashes() {
  thread_local KeptPositionHashes kept;
  return kept;
}

}  // namespace

// The hashes of one parse's positions that the thread's kept hashes turn away (a text
// with more positions than they take, a number past 32 bits), found by the index of the
// token the position starts at: each token has a head per kind of key (rule, terminal, bare token),
// the first of a chain of the entries whose key starts at that token (a rule's entries differ by
// their last token; most tokens start one or two). Every entry keeps its whole key and is taken
// only when the key is equal, so a token index that another token stream reuses within the scope
// gives a new entry, never another position's hash. The hashes are kept as str values, so
// that every record and reference naming the node shares one str object (no allocation per
// use, and dictionary lookups by it find their key by identity).
struct PositionHashScope::Table {
  struct Key {
    // The length of the kind's word: "rule", "terminal" and "token" differ in length.
    std::size_t kind = 0;
    std::size_t numbers[4] = {0, 0, 0, 0};
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Key key;
    std::uint32_t head;  // the head this entry's chain hangs from
    std::uint32_t next;  // 1 + the index of the next entry of the chain; 0 at its end
  };
  // Token indices past this are not kept (no table grows that far for one text); their
  // hashes are computed on each call.
  static constexpr std::size_t kMaxTokenIndex = std::size_t{1} << 24;
  // 1 + the index of the first entry of a chain, by 3 * token index + kind; 0 for none.
  std::vector<std::uint32_t> heads;
  // The entries and their hashes, in order of first use: a statement's clearing costs its
  // own positions, not the size the table grew to for a longer one.
  std::vector<Entry> entries;
  // The hashes, entry by entry, in blocks that never move: a reference to one (hash_ref)
  // holds until the table is cleared. Blocks stay when it is cleared.
  static constexpr std::size_t kBlock = 256;
  std::vector<std::unique_ptr<pycompat::Value[]>> blocks;
  // The hashes of this thread's earlier parses, which a new entry is taken from.
  KeptPositionHashes* kept = &kept_position_hashes();

  // Room for the positions of a statement of some lines, so that the first ones do not
  // move the entries again and again.
  Table() { entries.reserve(128); }

  pycompat::Value& hash_at(std::size_t i) { return blocks[i / kBlock][i % kBlock]; }

  static std::size_t kind_slot(std::size_t kind) {
    // "rule" 4, "token" 5, "terminal" 8.
    return kind == 4 ? 0 : kind == 5 ? 1 : 2;
  }
  // The entry of `key`, whose position starts at token `token_index`: its hash, or a new
  // none value for the caller to fill (`added`); null when the index is past the limit.
  [[gnu::always_inline]] pycompat::Value* find(const Key& key, std::size_t token_index,
                                               bool& added) {
    if (token_index >= kMaxTokenIndex) return nullptr;
    const std::size_t head = 3 * token_index + kind_slot(key.kind);
    if (head >= heads.size()) heads.resize(std::max(head + 1, 2 * heads.size()), 0);
    for (std::uint32_t at = heads[head]; at != 0; at = entries[at - 1].next) {
      if (entries[at - 1].key == key) return &hash_at(at - 1);
    }
    if (entries.size() == blocks.size() * kBlock)
      blocks.push_back(std::make_unique<pycompat::Value[]>(kBlock));
    entries.push_back({key, static_cast<std::uint32_t>(head), heads[head]});
    heads[head] = static_cast<std::uint32_t>(entries.size());
    added = true;
    return &hash_at(entries.size() - 1);
  }
  void clear() {
    for (const Entry& entry : entries) heads[entry.head] = 0;
    for (std::size_t first = 0; first < entries.size(); first += kBlock) {
      pycompat::Value* block = blocks[first / kBlock].get();
      const std::size_t n = std::min(kBlock, entries.size() - first);
      for (std::size_t i = 0; i < n; ++i) block[i] = pycompat::Value();
    }
    entries.clear();
  }
};

namespace {

thread_local PositionHashScope::Table* active_hashes = nullptr;

// context_hash(key) as a str value, without a text in between.
pycompat::Value context_hash_value(std::string_view key) {
  constexpr std::size_t kLength = 8;
  char hash[kContextHashPrefix.size() + kLength];
  std::memcpy(hash, kContextHashPrefix.data(), kContextHashPrefix.size());
  shared::alphanum_hash_to(key, kLength, hash + kContextHashPrefix.size());
  return pycompat::Value::ascii_str(std::string_view(hash, sizeof hash));
}

// The hash of a position as a new str: out of line, so that the looks into the kept hashes
// stay small where they are inlined.
template <std::size_t N>
[[gnu::noinline]] pycompat::Value made_position_hash(const char (&word)[N],
                                                     std::initializer_list<std::size_t> numbers) {
  return context_hash_value(PositionKey(word, numbers).view());
}

// The hash of the position `numbers` of kind `word`, which starts at the token of index
// `token_index` (negative for a token outside a stream), as a str value held by the thread's
// kept hashes or the active table when there is one (null otherwise: the caller computes it).
// A key the kept hashes hold, or take now, is answered by them alone: their str lives as long
// as the thread and is the same for every call with that key, so the scope's table holds only
// the keys the kept hashes turn away (for good: see takes()), and every call for one key
// answers from the same one of the two.
template <std::size_t N>
[[gnu::always_inline]] inline const pycompat::Value* kept_position_hash(
    const char (&word)[N], std::initializer_list<std::size_t> numbers, std::ptrdiff_t token_index) {
  PositionHashScope::Table* const table = active_hashes;
  if (table != nullptr && token_index >= 0) {
    PositionHashScope::Table::Key key;
    key.kind = N - 1;
    // Two or four numbers: copied one by one, the rest left zero.
    const std::size_t* given = numbers.begin();
    for (std::size_t i = 0; i < std::size(key.numbers); ++i)
      key.numbers[i] = i < numbers.size() ? given[i] : 0;
    KeptPositionHashes& earlier = *table->kept;
    KeptPositionHashes::Probe probe;
    if (const pycompat::Value* made = earlier.find(key.kind, key.numbers, probe)) return made;
    if (earlier.takes(probe)) return earlier.add(probe, made_position_hash(word, numbers));
    bool added = false;
    if (pycompat::Value* hash = table->find(key, static_cast<std::size_t>(token_index), added)) {
      if (added) *hash = made_position_hash(word, numbers);
      return hash;
    }
  }
  return nullptr;
}

// The same as a value of its own.
template <std::size_t N>
pycompat::Value position_hash(const char (&word)[N], std::initializer_list<std::size_t> numbers,
                              std::ptrdiff_t token_index) {
  if (const pycompat::Value* kept = kept_position_hash(word, numbers, token_index)) return *kept;
  return context_hash_value(PositionKey(word, numbers).view());
}

}  // namespace

namespace {

// The table the last scope of this thread left, emptied, for the next one: a parse starts
// with the room the previous one grew (its heads and entries) instead of growing it again.
thread_local std::unique_ptr<PositionHashScope::Table> spare_hashes;

}  // namespace

PositionHashScope::PositionHashScope()
    : table_(spare_hashes != nullptr ? std::move(spare_hashes) : std::make_unique<Table>()),
      previous_(active_hashes) {
  active_hashes = table_.get();
}

PositionHashScope::~PositionHashScope() {
  active_hashes = previous_;
  // A table grown for a very long text is let go rather than kept for the thread's life.
  constexpr std::size_t kKeptHeads = std::size_t{1} << 16;
  if (spare_hashes == nullptr && table_->heads.size() <= kKeptHeads) {
    table_->clear();
    spare_hashes = std::move(table_);
  }
}

void PositionHashScope::forget() {
  if (active_hashes != nullptr) active_hashes->clear();
}

std::string hash_key(const ParseTree* node) {
  if (node == nullptr) return "NONE";
  if (const TerminalNode* leaf = leaf_node(node)) {
    const Token* symbol = const_cast<TerminalNode*>(leaf)->getSymbol();
    if (symbol == nullptr) hash_failure("<terminal>", "the terminal holds no token");
    return position("terminal", {symbol->getLine(), symbol->getCharPositionInLine()});
  }
  const ParserRuleContext* context = rule_context(node);
  if (context == nullptr) hash_failure("<node>", "not a rule context or terminal");
  if (context->start == nullptr || context->stop == nullptr) {
    hash_failure("<" + std::string(get_class_name(node)) + ">",
                 "the context has no " + std::string(context->start == nullptr ? "start" : "stop") +
                     " token");
  }
  return position("rule", {context->start->getLine(), context->start->getCharPositionInLine(),
                           context->stop->getLine(), context->stop->getCharPositionInLine()});
}

namespace {

// The hash of no node (and of a none value): one str for the process, immortal, so that the
// records and lookups naming it count nothing.
const pycompat::Value& none_hash() {
  static const pycompat::Value kHash = [] {
    pycompat::Value made = pycompat::Value::ascii_str(context_hash("NONE"));
    made.heap()->make_immortal();
    return made;
  }();
  return kHash;
}

}  // namespace

pycompat::Value get_hash_value(const ParseTree* node) {
  if (node == nullptr) return none_hash();
  if (const TerminalNode* leaf = leaf_node(node)) {
    const Token* symbol = const_cast<TerminalNode*>(leaf)->getSymbol();
    if (symbol != nullptr) {
      const TokenPlace place = token_place(*symbol);
      return position_hash("terminal", {place.line, place.column},
                           static_cast<std::ptrdiff_t>(place.index));
    }
  } else if (const ParserRuleContext* context = rule_context(node);
             context != nullptr && context->start != nullptr && context->stop != nullptr) {
    const TokenPlace start = token_place(*context->start);
    const TokenPlace stop = token_place(*context->stop);
    return position_hash("rule", {start.line, start.column, stop.line, stop.column},
                         static_cast<std::ptrdiff_t>(start.index));
  }
  return pycompat::Value(context_hash(hash_key(node)));  // fails with the reason
}

const pycompat::Value& hash_ref(const ParseTree* node, pycompat::Value& holder) {
  if (const TerminalNode* leaf = leaf_node(node)) {
    const Token* symbol = const_cast<TerminalNode*>(leaf)->getSymbol();
    if (symbol != nullptr) {
      const TokenPlace place = token_place(*symbol);
      if (const pycompat::Value* kept = kept_position_hash(
              "terminal", {place.line, place.column}, static_cast<std::ptrdiff_t>(place.index)))
        return *kept;
    }
  } else if (const ParserRuleContext* context = rule_context(node);
             context != nullptr && context->start != nullptr && context->stop != nullptr) {
    const TokenPlace start = token_place(*context->start);
    const TokenPlace stop = token_place(*context->stop);
    if (const pycompat::Value* kept =
            kept_position_hash("rule", {start.line, start.column, stop.line, stop.column},
                               static_cast<std::ptrdiff_t>(start.index)))
      return *kept;
  }
  holder = get_hash_value(node);
  return holder;
}

std::string get_hash(const ParseTree* node) { return std::string(hash_ref(node).as_str()); }

std::string get_hash(const Token* token) {
  if (token == nullptr) return std::string(none_hash().as_str());
  return std::string(position_hash("token", {token->getLine(), token->getCharPositionInLine()},
                                   static_cast<std::ptrdiff_t>(token->getTokenIndex()))
                         .as_str());
}

namespace {

// The hash of a plain value's key ("value:" + its text) as a str.
pycompat::Value plain_value_hash(std::string_view text) {
  std::string key;
  key.reserve(6 + text.size());
  key += "value:";
  key += text;
  return context_hash_value(key);
}

// The hash of a short text as a plain value: a function of the text alone, which the
// statements of a request and the requests after it name again and again (the words of a
// source clause, the texts of literals). Each thread keeps the last hash made for a text in
// a slot found by the text's hash, and a text found there takes the kept str instead of
// digesting its key again; a text whose slot another holds takes the slot. Longer texts
// (a source's whole content) are hashed on each call, and not kept.
pycompat::Value text_value_hash(std::string_view text) {
  constexpr std::size_t kLongestKept = 64;
  if (text.size() > kLongestKept) return plain_value_hash(text);
  struct Kept {
    std::string text;
    pycompat::Value hash;
  };
  constexpr std::size_t kSlots = 512;
  thread_local std::array<Kept, kSlots> kept;
  const auto code = static_cast<std::uint64_t>(pycompat::detail::text_hash(text));
  Kept& slot = kept[code % kSlots];
  if (!slot.hash.is_none() && slot.text == text) return slot.hash;
  slot.hash = plain_value_hash(text);
  slot.text.assign(text);
  return slot.hash;
}

}  // namespace

pycompat::Value get_hash_value(const pycompat::Value& value) {
  if (value.is_none()) return none_hash();
  // Plain values hash in a key space of their own ("value:" + text), so that no text can
  // take the identifier of a node position ("rule-1-7-1-11", "terminal-1-7").
  if (value.is_str()) return text_value_hash(value.as_str());
  if (value.is_bool()) return text_value_hash(value.as_bool() ? "True" : "False");
  // The listener's value store keys integer values too.
  if (value.is_int()) return plain_value_hash(value.str());
  hash_failure(value.repr(),
               "a value of type " + std::string(value.type_name()) + " has no position");
}

std::string get_hash(const pycompat::Value& value) {
  return std::string(get_hash_value(value).as_str());
}

namespace {

// The label of a rule context's class and the label as a str value, found once per class
// (and thread): the binding's table is keyed by type index, whose hash reads the class's
// mangled name.
struct ClassLabel {
  std::string_view name;
  pycompat::Value value;
};

const ClassLabel& rule_class_label(const ParseTree& node) {
  // The labels met on this thread, by type address (a probe or two per node, no hashing of
  // the class). The reference holds until the next call, which may grow the table.
  thread_local native_parser::detail::AddressMap<ClassLabel> labels;
  const std::type_info* type = &typeid(node);
  if (const ClassLabel* label = labels.find(type)) return *label;
  const auto* known = native_parser::omrel_parser_binding().classOf(*type);
  ClassLabel label;
  label.name = known != nullptr ? std::string_view(known->label) : "UnknownClassName";
  // One immortal str per label for the whole process: the records that copy it count
  // nothing (the labels are the grammar's, a bounded set).
  label.value = pycompat::shared_text(label.name);
  if (label.value.is_none()) label.value = pycompat::Value(label.name);
  return *labels.emplace(type, std::move(label)).first;
}

}  // namespace

std::string_view get_class_name(const ParseTree* node) {
  if (node == nullptr) return {};
  switch (node_class(*node)) {
    case NodeClass::Error:
      return "Error";
    case NodeClass::Terminal:
      return "Terminal";
    case NodeClass::Rule:
      break;
  }
  return rule_class_label(*node).name;
}

pycompat::Value get_class_name_value(const ParseTree* node) {
  if (node != nullptr && node_class(*node) == NodeClass::Rule) return rule_class_label(*node).value;
  // The leaf names are literals of process lifetime: their storage identifies them.
  const std::string_view name = get_class_name(node);
  thread_local std::unordered_map<const char*, pycompat::Value> values;
  auto [it, added] = values.try_emplace(name.data());
  if (added) {
    it->second = pycompat::shared_text(name);
    if (it->second.is_none()) it->second = pycompat::Value(name);
  }
  return it->second;
}

std::string node_text(const ParseTree* node) {
  std::string text;
  if (node != nullptr) append_leaf_texts(node, text);
  return text;
}

std::optional<std::string_view> leaf_text_view(const ParseTree* leaf) {
  const TerminalNode* terminal = leaf_node(leaf);
  if (terminal == nullptr) return std::nullopt;
  const Token* token = const_cast<TerminalNode*>(terminal)->getSymbol();
  if (token == nullptr || typeid(*token) != typeid(native_parser::DirectToken)) return std::nullopt;
  const auto& direct = static_cast<const native_parser::DirectToken&>(*token);
  if (direct.getType() == Token::EOF) return std::nullopt;
  return direct.textView();
}

std::optional<std::string> get_text(const ParseTree* node, bool escaped) {
  if (node == nullptr) return std::nullopt;
  if (!escaped) {
    // Most nodes asked for their text are a chain of single children down to one token (a
    // name, a literal): its text is read from the input in one go.
    const ParseTree* single = node;
    while (single->children.size() == 1 && single->children.front() != nullptr)
      single = single->children.front();
    if (single->children.empty()) {
      if (const std::optional<std::string_view> view = leaf_text_view(single)) {
        // finish_text unescaped, without a copy of the token's text in between.
        return is_quoted(*view) ? shared::text::unquote_name(*view) : std::string(*view);
      }
    }
  }
  std::string raw;
  append_leaf_texts(node, raw);
  return finish_text(std::move(raw), escaped);
}

namespace {

// The str of a token's text. Names and numbers are short and ASCII: told by one look at
// their bytes, they skip the UTF-8 reading of the general constructor. The names and
// numbers of a request recur (in it and in the next ones), so each thread keeps the last
// str made for a text in a table by the text's bytes, and a text found there takes the
// kept str: no str to make, and none to free with the records that hold it. A slot holds
// the str of exactly the bytes it is found by (a str never changes), so it cannot go stale;
// a text whose slot another holds takes the slot.
struct KeptToken {
  // The text's first and last words (see token_words), which tell every byte of it, and
  // its size.
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::size_t size = 0;
  pycompat::Value str;
};
template <class Word>
std::uint64_t load_bytes(const char* p) noexcept {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// The first and the last bytes of a text of 2 to 16 bytes, as two words that overlap when
// the text is shorter than twice their width: together they hold every byte.
std::pair<std::uint64_t, std::uint64_t> token_words(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) return {load_bytes<std::uint64_t>(p), load_bytes<std::uint64_t>(p + n - 8)};
  if (n >= 4) return {load_bytes<std::uint32_t>(p), load_bytes<std::uint32_t>(p + n - 4)};
  return {load_bytes<std::uint16_t>(p), load_bytes<std::uint16_t>(p + n - 2)};
}
pycompat::Value token_str(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 2) {
    if (n == 0 || static_cast<unsigned char>(text.front()) < 0x80)
      return pycompat::Value::ascii_str(text);  // shared by every caller already
    return pycompat::Value(text);
  }
  if (n > 16) return pycompat::Value(text);
  const auto [head, tail] = token_words(text);
  if (((head | tail) & 0x8080808080808080ull) != 0) return pycompat::Value(text);
  constexpr std::size_t kSlots = 2048;
  thread_local std::array<KeptToken, kSlots> kept;
  const std::uint64_t mixed =
      pycompat::detail::mix_hash64(head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n);
  KeptToken& slot = kept[mixed % kSlots];
  if (slot.size == n && slot.head == head && slot.tail == tail) return slot.str;
  slot.str = pycompat::Value::ascii_str(text);
  slot.head = head;
  slot.tail = tail;
  slot.size = n;
  return slot.str;
}

}  // namespace

pycompat::Value get_text_value(const ParseTree* node) {
  std::optional<bool> double_quoted;
  return get_text_value(node, double_quoted);
}

pycompat::Value get_text_value(const ParseTree* node, std::optional<bool>& double_quoted) {
  if (node == nullptr) return pycompat::Value();
  const ParseTree* single = node;
  while (single->children.size() == 1 && single->children.front() != nullptr)
    single = single->children.front();
  if (single->children.empty()) {
    if (const std::optional<std::string_view> view = leaf_text_view(single)) {
      double_quoted = view->size() >= 1 && view->front() == '"' && view->back() == '"';
      if (!is_quoted(*view)) return token_str(*view);
      // A quoted token loses its quotes (see unquote_name): its inner text is the value
      // unless a back quote holds a single quote to double or a double-quoted name holds
      // a doubled double quote.
      if (view->size() >= 2) {
        const std::string_view inner = view->substr(1, view->size() - 2);
        const char quote = view->front();
        if (quote == '\'' || inner.find(quote == '`' ? '\'' : '"') == std::string_view::npos)
          return pycompat::Value(inner);
      }
    }
  }
  return pycompat::Value(*get_text(node));
}

std::optional<std::string> get_text_within(const ParseTree* node, std::size_t limit) {
  if (node == nullptr) return std::nullopt;
  std::string raw;
  if (!append_leaf_texts(node, raw, limit)) return std::nullopt;
  return finish_text(std::move(raw), false);
}

std::optional<std::string> get_text(const Token* token, bool escaped) {
  if (token == nullptr) return std::nullopt;
  return finish_text(token->getText(), escaped);
}

std::string get_input_stream(const ParserRuleContext* context) {
  if (context == nullptr || context->start == nullptr || context->stop == nullptr) return {};
  const auto start = static_cast<ssize_t>(context->start->getStartIndex());
  const auto stop = static_cast<ssize_t>(context->stop->getStopIndex());
  if (start < 0 || stop < start) return {};
  antlr4::CharStream* chars = context->start->getInputStream();
  if (chars == nullptr) return {};
  return chars->getText(antlr4::misc::Interval(start, stop));
}

std::string raise_if_feature_used_still_id(const pycompat::Value& value) {
  if (!value.is_str()) {
    throw shared::ApplicationException(
        "VALUE-MUST-BE-STR", "value=" + value.repr() + " must be a str, not type(value)=<class '" +
                                 std::string(value.type_name()) + "'>");
  }
  std::string_view text = value.as_str();
  if (text.starts_with(kContextHashPrefix)) {
    throw shared::ApplicationException("FEATURE-USED-STILL-AS-ID",
                                       "Feature used still as id: " + std::string(text) + ".");
  }
  return std::string(text);
}

pycompat::Value feature_used_value(std::string_view text) {
  pycompat::Value value(text);
  if (text.starts_with(kContextHashPrefix)) raise_if_feature_used_still_id(value);
  return value;
}

}  // namespace lumora::parser
