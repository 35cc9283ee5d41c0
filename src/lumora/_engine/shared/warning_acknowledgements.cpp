#include "lumora/_engine/shared/warning_acknowledgements.hpp"

#include <array>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

constexpr std::string_view kSuffixHead = " (acknowledge with ACK-";

bool is_b32(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

// RFC 4648 base 32 of the first 20 bits of a digest: four characters.
std::string base32_prefix4(const Sha256Digest& digest) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::uint32_t bits = (static_cast<std::uint32_t>(digest[0]) << 16) |
                       (static_cast<std::uint32_t>(digest[1]) << 8) | digest[2];
  std::string out;
  for (int shift = 19; shift >= 4; shift -= 5) out += kAlphabet[(bits >> shift) & 0x1F];
  return out;
}

std::string text_of(const Value* v, std::string_view fallback) {
  if (v == nullptr || !v->truthy()) return std::string(fallback);
  return v->str();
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

std::string normalize_warning_message(std::string_view message) {
  // Most messages are written so already: ASCII, one space between two words, none at the
  // ends. Such a message is its own normal form.
  const std::size_t n = message.size();
  std::size_t at = 0;
  for (; at < n; ++at) {
    const MessageByte kind = kind_of(message[at]);
    if (kind == MessageByte::Word) continue;
    if (kind == MessageByte::NotAscii) return text::collapse_whitespace(message);
    if (message[at] != ' ' || at == 0 || at + 1 == n ||
        kind_of(message[at + 1]) != MessageByte::Word)
      break;
  }
  if (at == n) return std::string(message);
  // Else its words (the runs between blanks) are copied whole, one space between two. A
  // message with a byte outside ASCII is read character by character.
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    while (i < n && kind_of(message[i]) == MessageByte::Blank) ++i;
    const std::size_t word = i;
    while (i < n && kind_of(message[i]) == MessageByte::Word) ++i;
    if (i < n && kind_of(message[i]) == MessageByte::NotAscii)
      return text::collapse_whitespace(message);
    if (i == word) break;
    if (!out.empty()) out += ' ';
    out.append(message.substr(word, i - word));
  }
  return out;
}

std::string strip_ack_suffix(std::string_view message) {
  // " \(acknowledge with ACK-[A-Z2-7]{4}\)\Z"
  constexpr std::size_t kLen = kSuffixHead.size() + 4 + 1;
  if (message.size() < kLen) return std::string(message);
  std::string_view tail = message.substr(message.size() - kLen);
  if (!tail.starts_with(kSuffixHead) || tail.back() != ')') return std::string(message);
  for (std::size_t i = kSuffixHead.size(); i < kSuffixHead.size() + 4; ++i) {
    if (!is_b32(tail[i])) return std::string(message);
  }
  return std::string(message.substr(0, message.size() - kLen));
}

std::string warning_ack_id(std::string_view code, std::string_view message) {
  std::string hashed(code);
  hashed += ' ';
  hashed += normalize_warning_message(strip_ack_suffix(message));
  return "ACK-" + base32_prefix4(sha256(hashed));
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
  if (!warning.is_dict())
    throw pycompat::TypeError("a warning must be a dict, not " + std::string(warning.type_name()));
  const pycompat::Dict& w = warning.as_dict();
  std::string code = text_of(w.find("code"), "UNKNOWN");
  std::string base = strip_ack_suffix(text_of(w.find("message"), ""));
  std::string token = warning_ack_id(code, base);
  Value out = warning.shallow_copy();
  out.as_dict().set(Value("ack"), Value(token));
  out.as_dict().set(Value("message"), Value(base + " (acknowledge with " + token + ")"));
  return out;
}

namespace {

Value apply_with_tokens(const Value& warnings, const std::set<std::string>& tokens) {
  if (!warnings.is_list())
    throw pycompat::TypeError("warnings must be a list, not " + std::string(warnings.type_name()));
  std::vector<Value> enriched;
  std::set<std::string> emitted;
  for (const Value& w : warnings.as_list()) {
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
