#include "lumora/_engine/shared/warning_acknowledgements.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/interned.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

constexpr std::string_view kSuffixHead = " (acknowledge with ACK-";

bool is_b32(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

// RFC 4648 base 32 of the first 20 bits of a digest: four characters, appended to `out`.
void append_base32_prefix4(std::string& out, const Sha256Digest& digest) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::uint32_t bits = (static_cast<std::uint32_t>(digest[0]) << 16) |
                       (static_cast<std::uint32_t>(digest[1]) << 8) | digest[2];
  for (int shift = 19; shift >= 4; shift -= 5) out += kAlphabet[(bits >> shift) & 0x1F];
}

// The text of the entry: the str itself when it is one (read in place, while the entry is
// held), else its str() kept in `own`; `fallback` for none or a falsy value.
std::string_view text_of(const Value* v, std::string_view fallback, std::string& own) {
  if (v == nullptr || !v->truthy()) return fallback;
  if (v->is_str()) return v->as_str();
  own = v->str();
  return own;
}

}  // namespace

namespace {

// What each byte is to the normal form of an ASCII message: a byte of a word, one of the
// ASCII blanks of str.isspace(), or a byte outside ASCII.
enum class MessageByte : unsigned char { Word, Blank, NotAscii };

constexpr std::array<MessageByte, 256> kMessageBytes = [] {
  std::array<MessageByte, 256> kinds{};
  for (int c = 0x09; c <= 0x0D; ++c) kinds[c] = MessageByte::Blank;
  for (int c = 0x1C; c <= 0x20; ++c) kinds[c] = MessageByte::Blank;
  for (int c = 0x80; c < 0x100; ++c) kinds[c] = MessageByte::NotAscii;
  return kinds;
}();

MessageByte kind_of(char c) { return kMessageBytes[static_cast<unsigned char>(c)]; }

}  // namespace

namespace {

constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
constexpr std::uint64_t kByteHighs = 0x8080808080808080ull;

// The high bit of each byte of the eight read at `p` that is below 0x21 or at 0x80 and above
// (a blank, a byte outside ASCII, or a control byte), and perhaps of a 0x21 just above such a
// byte (the subtraction's borrow): a byte left unflagged is a byte of a word.
std::uint64_t bytes_maybe_outside_words(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return ((w - kByteOnes * 0x21) | w) & kByteHighs;
}

// Appends the normal form of the message to `out`. Most messages are written so already:
// ASCII, one space between two words, none at the ends. Such a message is its own normal
// form; it is read eight bytes at a time, and only the bytes that may be blanks are looked
// at one by one.
void append_normal_form(std::string& out, std::string_view message) {
  const std::size_t n = message.size();
  const char* p = message.data();
  std::size_t at = 0;
  for (;;) {
    if (n - at >= 8) {
      const std::uint64_t flagged = bytes_maybe_outside_words(p + at);
      if (flagged == 0) {
        at += 8;
        continue;
      }
      at += static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
    } else if (at == n) {
      out.append(message);
      return;
    }
    const MessageByte kind = kind_of(p[at]);
    if (kind == MessageByte::Word) {
      ++at;
      continue;
    }
    if (kind == MessageByte::NotAscii) {
      out += text::collapse_whitespace(message);
      return;
    }
    if (p[at] != ' ' || at == 0 || at + 1 == n || kind_of(p[at + 1]) != MessageByte::Word) break;
    // A single space, and the word byte after it.
    at += 2;
  }
  // Else its words (the runs between blanks) are copied whole, one space between two. A
  // message with a byte outside ASCII is read character by character.
  const std::size_t start = out.size();
  out.reserve(start + n);
  std::size_t i = 0;
  while (i < n) {
    while (i < n && kind_of(message[i]) == MessageByte::Blank) ++i;
    const std::size_t word = i;
    while (i < n && kind_of(message[i]) == MessageByte::Word) ++i;
    if (i < n && kind_of(message[i]) == MessageByte::NotAscii) {
      out.resize(start);
      out += text::collapse_whitespace(message);
      return;
    }
    if (i == word) break;
    if (out.size() > start) out += ' ';
    out.append(message.substr(word, i - word));
  }
}

// The message without one final " (acknowledge with ACK-XXXX)", as a view of it.
std::string_view without_ack_suffix(std::string_view message) {
  // " \(acknowledge with ACK-[A-Z2-7]{4}\)\Z"
  constexpr std::size_t kLen = kSuffixHead.size() + 4 + 1;
  if (message.size() < kLen) return message;
  std::string_view tail = message.substr(message.size() - kLen);
  if (!tail.starts_with(kSuffixHead) || tail.back() != ')') return message;
  for (std::size_t i = kSuffixHead.size(); i < kSuffixHead.size() + 4; ++i) {
    if (!is_b32(tail[i])) return message;
  }
  return message.substr(0, message.size() - kLen);
}

}  // namespace

std::string normalize_warning_message(std::string_view message) {
  std::string out;
  append_normal_form(out, message);
  return out;
}

std::string strip_ack_suffix(std::string_view message) {
  return std::string(without_ack_suffix(message));
}

namespace {

// The id of a message less its acknowledgement: the code, a space and the normal form of the
// message, written into one text, hashed.
std::string made_ack_id(std::string_view code, std::string_view stripped) {
  std::string hashed;
  hashed.reserve(code.size() + 1 + stripped.size());
  hashed.append(code);
  hashed += ' ';
  append_normal_form(hashed, stripped);
  std::string token = "ACK-";
  append_base32_prefix4(token, sha256(hashed));
  return token;
}

// The ids of the last messages given one on this thread, the oldest giving way. An id is a
// function of the code and of the message less its acknowledgement alone, and a request
// compiled again gives the same warnings again: a code and message equal to a kept pair's
// have its id.
struct KeptAckId {
  std::string code;
  std::string message;
  std::string token;
};
struct KeptAckIds {
  static constexpr std::size_t kKept = 8;
  std::array<KeptAckId, kKept> entries;
  std::size_t filled = 0;
  std::size_t next = 0;
};
thread_local KeptAckIds kept_ack_ids;

}  // namespace

std::string warning_ack_id(std::string_view code, std::string_view message) {
  const std::string_view stripped = without_ack_suffix(message);
  KeptAckIds& kept = kept_ack_ids;
  for (std::size_t i = 0; i < kept.filled; ++i) {
    const KeptAckId& entry = kept.entries[i];
    if (entry.code == code && entry.message == stripped) return entry.token;
  }
  std::string token = made_ack_id(code, stripped);
  KeptAckId& entry = kept.entries[kept.next];
  entry.code.assign(code);
  entry.message.assign(stripped);
  entry.token = token;
  kept.next = (kept.next + 1) % KeptAckIds::kKept;
  if (kept.filled < KeptAckIds::kKept) ++kept.filled;
  return token;
}

std::set<std::string> extract_ack_tokens_from_query(std::string_view query_text) {
  // (?<![A-Z2-7])ACK-[A-Z2-7]{4}(?![A-Z2-7]), matched left to right without overlap.
  std::set<std::string> tokens;
  std::size_t pos = 0;
  while ((pos = query_text.find("ACK-", pos)) != std::string_view::npos) {
    bool ok = (pos == 0 || !is_b32(query_text[pos - 1])) && pos + 8 <= query_text.size();
    for (std::size_t i = pos + 4; ok && i < pos + 8; ++i) ok = is_b32(query_text[i]);
    if (ok && pos + 8 < query_text.size() && is_b32(query_text[pos + 8])) ok = false;
    if (ok) {
      tokens.emplace(query_text.substr(pos, 8));
      pos += 8;
    } else {
      ++pos;
    }
  }
  return tokens;
}

Value enrich_warning(const Value& warning) {
  using namespace pycompat::literals;
  if (!warning.is_dict())
    throw pycompat::TypeError("a warning must be a dict, not " + std::string(warning.type_name()));
  const pycompat::Dict& w = warning.as_dict();
  // The texts are read in place: the warning, which holds them, is not changed here.
  std::string own_code;
  std::string own_message;
  const std::string_view code = text_of(w.find("code"), "UNKNOWN", own_code);
  const std::string_view base = without_ack_suffix(text_of(w.find("message"), "", own_message));
  std::string token = warning_ack_id(code, base);
  constexpr std::string_view kOpen = " (acknowledge with ";
  std::string message;
  message.reserve(base.size() + kOpen.size() + token.size() + 1);
  message.append(base);
  message.append(kOpen);
  message.append(token);
  message += ')';
  Value out = warning.shallow_copy();
  out.as_dict().set("ack"_pv, Value(std::move(token)));
  out.as_dict().set("message"_pv, Value(std::move(message)));
  return out;
}

namespace {

Value apply_with_tokens(const Value& warnings, const std::set<std::string>& tokens) {
  if (!warnings.is_list())
    throw pycompat::TypeError("warnings must be a list, not " + std::string(warnings.type_name()));
  const pycompat::List& listed = warnings.as_list();
  // Without a token of the query every warning stays, and none is stale.
  if (tokens.empty()) {
    std::vector<Value> result;
    result.reserve(listed.size());
    for (const Value& w : listed) result.push_back(enrich_warning(w));
    return Value::list(std::move(result));
  }
  std::vector<Value> enriched;
  std::set<std::string> emitted;
  for (const Value& w : listed) {
    enriched.push_back(enrich_warning(w));
    emitted.insert(std::string(enriched.back().as_dict().find("ack")->as_str()));
  }
  std::vector<Value> result;
  for (Value& w : enriched) {
    if (!tokens.contains(std::string(w.as_dict().find("ack")->as_str())))
      result.push_back(std::move(w));
  }
  for (const std::string& token : tokens) {  // std::set: ascending text order
    if (emitted.contains(token)) continue;
    result.push_back(Value::dict({{"code", STALE_WARNING_ACK_CODE},
                                  {"message", "No warning matched acknowledgement " + token +
                                                  "; remove it from the query."}}));
  }
  return Value::list(std::move(result));
}

}  // namespace

Value apply_warning_acknowledgements(const Value& warnings, std::string_view query_text) {
  return apply_with_tokens(warnings, extract_ack_tokens_from_query(query_text));
}

void finalize_output_warnings(std::string_view query_text) {
  Value output = get_output_data();
  const std::set<std::string> tokens = extract_ack_tokens_from_query(query_text);
  bool changed = false;
  // Snapshot the namespaces first: storing through add_output_data below may add a
  // namespace, which must be neither skipped nor processed twice.
  std::vector<std::pair<Value, Value>> namespaces;
  for (const auto& entry : output.as_dict()) namespaces.emplace_back(entry.key, entry.value);
  for (const auto& [name, value] : namespaces) {
    if (!name.is_str()) throw pycompat::TypeError("namespace names must be text");
    if (name.as_str() == "metadata" || !value.is_dict()) continue;
    const Value* current = value.as_dict().find("warnings");
    Value warnings;
    if (current != nullptr && current->is_list() && !current->as_list().empty()) {
      warnings = *current;
    } else if (tokens.empty()) {
      continue;
    } else {
      warnings = Value::list();
    }
    Value fresh = apply_with_tokens(warnings, tokens);
    value.as_dict().set(Value("warnings"), fresh);
    if (name.as_str() == "default") {
      add_output_data("warnings", fresh, DebugStage::OUTPUT, DebugLevel::INFO,
                      {.for_client_response = true, .mode = AddOutputMode::OVERWRITE});
    }
    changed = true;
  }
  if (changed) current_context().output_data = output;
}

}  // namespace lumora::shared
