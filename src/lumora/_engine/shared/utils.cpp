#include "lumora/_engine/shared/utils.hpp"

#include "pycompat/json.hpp"

#include <openssl/sha.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>
#include <vector>
#include <stdexcept>
#include <unordered_set>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "pycompat/utf8.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/unicode.hpp"

namespace lumora::shared {

using pycompat::Value;

// --- hashing -----------------------------------------------------------------------------

namespace {

#if defined(__x86_64__)
// SHA-256 on the processor's SHA extensions. The engine hashes many short texts (a position
// key is one block): with these the rounds cost less than setting up a library context.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

using Sha256State = std::array<std::uint32_t, 8>;
// Four 32-bit lanes.
using Lanes = decltype(_mm_setzero_si128());

// The rounds on the SHA extensions: the state is kept as the two halves ABEF and CDGH the
// round instruction works on; four message words per step, the schedule by msg1/msg2.
__attribute__((target("sha,sse4.1"))) void compress_sha_extensions(Sha256State& state,
                                                                   const unsigned char* blocks,
                                                                   std::size_t count) {
  const Lanes byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  Lanes dcba = _mm_loadu_si128(reinterpret_cast<const Lanes*>(&state[0]));
  Lanes hgfe = _mm_loadu_si128(reinterpret_cast<const Lanes*>(&state[4]));
  const Lanes cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const Lanes efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  Lanes abef = _mm_alignr_epi8(cdab, efgh, 8);
  Lanes cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, blocks += 64) {
    const Lanes abef_before = abef;
    const Lanes cdgh_before = cdgh;
    Lanes words[4];  // the last four groups of message words, group g at g % 4
    for (int g = 0; g < 16; ++g) {
      Lanes& group = words[g % 4];
      if (g < 4) {
        group = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const Lanes*>(blocks + 16 * g)),
                                 byte_swap);
      } else {
        const Lanes previous = words[(g + 3) % 4];
        Lanes next = _mm_sha256msg1_epu32(group, words[(g + 1) % 4]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(previous, words[(g + 2) % 4], 4));
        group = _mm_sha256msg2_epu32(next, previous);
      }
      Lanes sum = _mm_add_epi32(
          group, _mm_loadu_si128(reinterpret_cast<const Lanes*>(&kRoundConstants[4 * g])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
      sum = _mm_shuffle_epi32(sum, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, sum);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  const Lanes feba = _mm_shuffle_epi32(abef, 0x1B);
  const Lanes dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<Lanes*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<Lanes*>(&state[4]), hgfe);
}

bool has_sha_extensions() {
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("sse4.1");
}

// The state after the digest of `data`: its whole blocks, then the rest padded with the 0x80
// marker, zeros and the length in bits (one block or two; the short texts the engine hashes
// most take one, so only the blocks used are cleared and the length is one store).
Sha256State sha256_state_with_extensions(std::string_view data) {
  Sha256State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 64;
  if (whole > 0) compress_sha_extensions(state, bytes, whole);
  alignas(16) unsigned char tail[128];
  const std::size_t rest = data.size() - whole * 64;
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  std::memset(tail, 0, 64);
  if (tail_size == 128) std::memset(tail + 64, 0, 64);
  if (rest > 0) std::memcpy(tail, bytes + whole * 64, rest);
  tail[rest] = 0x80;
  const std::uint64_t bits = __builtin_bswap64(static_cast<std::uint64_t>(data.size()) * 8);
  std::memcpy(tail + tail_size - 8, &bits, sizeof bits);
  compress_sha_extensions(state, tail, tail_size / 64);
  return state;
}

Sha256Digest sha256_with_extensions(std::string_view data) {
  const Sha256State state = sha256_state_with_extensions(data);
  Sha256Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<unsigned char>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(state[i]);
  }
  return digest;
}

#endif

// The digests of texts of at most 32 bytes (position keys, names), in one flat table with
// linear probing: the text is kept as four zero-padded words with its length, so that a
// lookup is a few multiplications and word compares, with no string hashed or allocated.
// The table starts small and doubles while it is at most half full, up to its largest
// size; full at that size, it is emptied.
class ShortDigestTable {
 public:
  static constexpr std::size_t kMaxText = 32;

  Sha256Digest digest(std::string_view data) {
    Slot key;
    if (!data.empty()) std::memcpy(key.words, data.data(), data.size());
    key.size = static_cast<std::uint32_t>(data.size()) + 1;  // 0 marks a free slot
    std::size_t at = start_of(key);
    for (;; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.size == 0) break;
      if (slot.size == key.size && slot.words[0] == key.words[0] && slot.words[1] == key.words[1] &&
          slot.words[2] == key.words[2] && slot.words[3] == key.words[3]) {
        return slot.digest;
      }
    }
    key.digest = sha256_library(data);
    if (2 * (used_ + 1) > slots_.size()) {
      if (slots_.size() >= kMaxSlots) {
        clear();
        return key.digest;  // kept from the next text on
      }
      grow();
      at = free_slot_of(key);
    }
    slots_[at] = key;
    ++used_;
    return key.digest;
  }

 private:
  static constexpr std::size_t kFirstSlots = std::size_t{1} << 8;
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 13;
  struct Slot {
    std::uint64_t words[4] = {0, 0, 0, 0};
    std::uint32_t size = 0;  // the text's length + 1; 0 for a free slot
    Sha256Digest digest{};
  };

  std::size_t start_of(const Slot& key) const {
    std::uint64_t mixed =
        (key.words[0] * 0x9E3779B97F4A7C15ULL) ^ (key.words[1] * 0xC2B2AE3D27D4EB4FULL) ^
        (key.words[2] * 0x165667B19E3779F9ULL) ^ (key.words[3] * 0xD6E8FEB86659FD93ULL) ^ key.size;
    mixed ^= mixed >> 32;
    mixed *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
  }
  std::size_t free_slot_of(const Slot& key) const {
    std::size_t at = start_of(key);
    while (slots_[at].size != 0) at = (at + 1) & (slots_.size() - 1);
    return at;
  }
  void grow() {
    std::vector<Slot> kept(slots_.size() * 2);
    kept.swap(slots_);
    for (const Slot& slot : kept) {
      if (slot.size != 0) slots_[free_slot_of(slot)] = slot;
    }
  }
  void clear() {
    slots_.assign(kFirstSlots, Slot{});
    used_ = 0;
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kFirstSlots);
  std::size_t used_ = 0;
};

// The library's digest of a text, kept per thread for short texts: a request hashes the
// same names and definitions many times, and finding a short text in a table costs a small
// part of hashing it. The table is emptied when full.
Sha256Digest kept_library_digest(std::string_view data) {
  constexpr std::size_t kMaxKeptText = 512;
  constexpr std::size_t kMaxKept = 4096;
  if (data.size() <= ShortDigestTable::kMaxText) {
    thread_local ShortDigestTable short_texts;
    return short_texts.digest(data);
  }
  if (data.size() > kMaxKeptText) return sha256_library(data);
  thread_local TextMap<Sha256Digest> kept;
  if (auto it = kept.find(data); it != kept.end()) return it->second;
  if (kept.size() >= kMaxKept) kept.clear();
  const Sha256Digest digest = sha256_library(data);
  kept.emplace(std::string(data), digest);
  return digest;
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
#if defined(__x86_64__)
  static const bool sha_extensions = has_sha_extensions();
  if (sha_extensions) return sha256_with_extensions(data);
#endif
  return kept_library_digest(data);
}

Sha256Digest sha256_library_kept(std::string_view data) { return kept_library_digest(data); }

Sha256Digest sha256_library(std::string_view data) {
  // The library's own SHA-256 functions on a context on the stack: no context to fetch,
  // allocate or clean per text, which for a short text costs about a third of the hash
  // (the generic digest interface is built for many algorithms and long streams).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA256_CTX context;
  Sha256Digest digest{};
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, data.data(), data.size()) != 1 ||
      SHA256_Final(digest.data(), &context) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
#pragma GCC diagnostic pop
  return digest;
}

std::string sha256_hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  Sha256Digest digest = sha256(data);
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string custom_base_encode(const pycompat::BigInt& num, std::string_view alphabet) {
  if (alphabet.empty()) {
    if (num.is_zero()) throw pycompat::IndexError("string index out of range");
    throw pycompat::ZeroDivisionError("integer division or modulo by zero");
  }
  if (num.is_zero()) return std::string(1, alphabet[0]);
  const pycompat::BigInt base(static_cast<std::int64_t>(alphabet.size()));
  std::string digits;
  pycompat::BigInt n = num;
  while (!n.is_zero()) {
    pycompat::BigInt q, r;
    pycompat::BigInt::divmod(n, base, q, r);
    digits += alphabet[static_cast<std::size_t>(*r.to_int64())];
    n = std::move(q);
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

namespace {

// The longest short hash read off the digest's top 64 bits alone.
constexpr std::size_t kMaxTopDigits = 12;

// The first `limit` (1 to kMaxTopDigits) base-32 digits of a digest whose top 64 bits are
// `top`, written to `out`: false when they do not all lie in those bits (the digest starts
// with enough zero bits that its leading digits reach lower; the caller reads the whole
// digest then). The digits are those of bits 195 up (digits 39 to 51; the top digit holds
// bit 255 alone), leading zeros left out.
bool encode_top_digits(std::uint64_t top, std::string_view alphabet, std::size_t limit, char* out) {
  constexpr std::size_t kBits = 8 * std::tuple_size_v<Sha256Digest>;
  constexpr std::size_t kTopDigits = (kBits + 4) / 5;                // 52
  constexpr std::size_t kLowestTopWordDigit = (kBits - 64 + 4) / 5;  // 39: bits 195 up
  auto top_digit = [top](std::size_t i) {
    return static_cast<unsigned>(top >> (5 * i - (kBits - 64))) & 31U;
  };
  std::size_t i = kTopDigits;
  while (i > kLowestTopWordDigit && top_digit(i - 1) == 0) --i;  // no leading zeros
  if (i < kLowestTopWordDigit + limit) return false;
  for (std::size_t k = 0; k < limit; ++k) out[k] = alphabet[top_digit(--i)];
  return true;
}

// The digest's first 64 bits as a big-endian number.
std::uint64_t sha256_top_word(std::string_view data) {
#if defined(__x86_64__)
  static const bool sha_extensions = has_sha_extensions();
  if (sha_extensions) {
    const Sha256State state = sha256_state_with_extensions(data);
    return (static_cast<std::uint64_t>(state[0]) << 32) | state[1];
  }
#endif
  // The first eight bytes read as one word, in big-endian order.
  const Sha256Digest digest = kept_library_digest(data);
  std::uint64_t top = 0;
  std::memcpy(&top, digest.data(), sizeof top);
  return std::endian::native == std::endian::little ? __builtin_bswap64(top) : top;
}

// The digest read as one big-endian number, written in the alphabet's base. In base 32 the
// digits come from the top and stop after `limit` of them (a short hash reads no more).
std::string encode_digest(const Sha256Digest& digest, std::string_view alphabet,
                          std::size_t limit) {
  const unsigned base = static_cast<unsigned>(alphabet.size());
  if (base == 32) {
    // A power of two: each digit is five bits of the number, read from the top.
    constexpr std::size_t kBits = 8 * std::tuple_size_v<Sha256Digest>;
    constexpr std::size_t kBytes = kBits / 8;
    // The five bits from bit `5 * i` up (bit 0 is the least significant of the last byte).
    auto digit = [&](std::size_t i) {
      const std::size_t low = 5 * i;
      const std::size_t byte = low / 8;
      unsigned window = digest[kBytes - 1 - byte];
      if (byte + 1 < kBytes) window |= static_cast<unsigned>(digest[kBytes - 2 - byte]) << 8;
      return (window >> (low % 8)) & 31U;
    };
    // The usual case: a short hash whose digits all lie in the top 64 bits (digits 39 to
    // 51; the top digit holds bit 255 alone), read from one word without a string grown
    // per digit.
    if (limit >= 1 && limit <= kMaxTopDigits) {
      std::uint64_t top = 0;
      for (std::size_t b = 0; b < 8; ++b) top = (top << 8) | digest[b];
      char out[kMaxTopDigits];
      if (encode_top_digits(top, alphabet, limit, out)) return std::string(out, limit);
    }
    std::string digits;
    digits.reserve(std::min(limit, kBits / 5 + 1));  // short hashes stay in the string itself
    std::size_t i = (kBits + 4) / 5;
    while (i > 0 && digit(i - 1) == 0) --i;  // no leading zeros
    while (i > 0 && digits.size() < limit) digits += alphabet[digit(--i)];
    if (digits.empty()) digits += alphabet[0];
    return digits;
  }
  std::array<unsigned char, 32> n = digest;
  std::string digits;
  digits.reserve(56);
  std::size_t first = 0;  // index of the first non-zero byte
  while (first < n.size() && n[first] == 0) ++first;
  while (first < n.size()) {
    unsigned remainder = 0;
    for (std::size_t i = first; i < n.size(); ++i) {
      unsigned cur = (remainder << 8) | n[i];
      n[i] = static_cast<unsigned char>(cur / base);
      remainder = cur % base;
    }
    digits += alphabet[remainder];
    while (first < n.size() && n[first] == 0) ++first;
  }
  if (digits.empty()) digits += alphabet[0];
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

std::string alphanum_hash(std::string_view text, std::int64_t length, bool case_sensitive) {
  if (length < 0) {
    throw pycompat::ValueError(
        "Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize.");
  }
  std::string encoded =
      encode_digest(sha256(text), case_sensitive ? kHashAlphabetCaseSensitive : kHashAlphabet,
                    static_cast<std::size_t>(length));
  // A digest long enough is its own hash; a shorter one is repeated to the length.
  if (encoded.size() == static_cast<std::size_t>(length)) return encoded;
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  while (out.size() < static_cast<std::size_t>(length)) {
    out.append(encoded, 0, std::min(encoded.size(), static_cast<std::size_t>(length) - out.size()));
  }
  return out;
}

void alphanum_hash_to(std::string_view text, std::size_t length, char* out) {
  if (length == 0) return;
  if (length <= kMaxTopDigits &&
      encode_top_digits(sha256_top_word(text), kHashAlphabet, length, out)) {
    return;
  }
  const std::string hash = alphanum_hash(text, static_cast<std::int64_t>(length));
  std::memcpy(out, hash.data(), length);
}

std::string alphanum_hash_of(const Value& input, std::int64_t length, bool case_sensitive) {
  if (input.is_none()) {
    throw ApplicationException("ALPHANUMHASH-ON-NONE",
                               "Input string cannot be None using alphanum_hash()");
  }
  if (input.is_tuple()) return alphanum_hash(canonical_json(input), length, case_sensitive);
  if (!input.is_str()) {
    throw pycompat::TypeError("Strings must be encoded before hashing");
  }
  return alphanum_hash(input.as_str(), length, case_sensitive);
}

// --- JSON ----------------------------------------------------------------------------------

Value my_json_default(const Value& o) {
  try {
    // A set, not a frozen set: that is no set and is written as its type's name.
    if (o.is_set()) return Value::list(o.as_set().values());
    if (o.is_object()) {
      if (pycompat::try_getattr(o, "to_dict")) return pycompat::call_method(o, "to_dict");
    }
    if (o.is_datetime() || o.is_date()) {
      pycompat::DateTime dt = o.is_datetime() ? o.as_datetime() : pycompat::DateTime{o.as_date()};
      char buf[40];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", dt.date.year,
                    dt.date.month, dt.date.day, dt.hour, dt.minute, dt.second,
                    dt.microsecond / 1000);
      return Value(std::string(buf));
    }
    if (o.is_object()) {
      if (pycompat::try_getattr(o, "model_dump")) return pycompat::call_method(o, "model_dump");
      if (pycompat::try_getattr(o, "to_json")) return pycompat::call_method(o, "to_json");
    }
    throw pycompat::TypeError("Object of type " + std::string(o.type_name()) +
                              " is not JSON serializable");
  } catch (const pycompat::TypeError&) {
    return Value(std::string(o.type_name()));
  }
}

std::string json_dumps(const Value& value, const JsonOptions& options) {
  pycompat::DumpOptions dump;
  dump.sort_keys = options.sort_keys;
  dump.indent = options.indent;
  dump.ensure_ascii = options.ensure_ascii;
  dump.default_fn = my_json_default;
  return pycompat::dumps(value, dump);
}

std::string canonical_json(const Value& value) {
  return json_dumps(value, {.sort_keys = true, .indent = 4});
}

std::string pprint(const Value& stuff) { return canonical_json(stuff); }

void pprint_to_stdout(const Value& stuff) {
  std::string text = canonical_json(stuff);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

namespace {

Value serialize_for_logging(const Value& obj, std::vector<const void*>& path) {
  const void* id = obj.heap();
  if (id != nullptr && std::find(path.begin(), path.end(), id) != path.end())
    return Value("<circular_ref>");
  if (id != nullptr) path.push_back(id);
  struct Pop {
    std::vector<const void*>& path;
    bool active;
    ~Pop() {
      if (active) path.pop_back();
    }
  } pop{path, id != nullptr};
  if (obj.is_dict()) {
    Value out = Value::dict();
    for (const auto& e : obj.as_dict())
      out.as_dict().set(e.key, serialize_for_logging(e.value, path));
    return out;
  }
  if (obj.is_list() || obj.is_tuple()) {
    std::vector<Value> out;
    for (const Value& item : obj.items()) out.push_back(serialize_for_logging(item, path));
    return Value::list(std::move(out));
  }
  return Value("<class '" + std::string(obj.type_name()) + "'>" + obj.str());
}

}  // namespace

Value serialize_object_for_logging(const Value& obj) {
  std::vector<const void*> path;
  return serialize_for_logging(obj, path);
}

// --- names -------------------------------------------------------------------------------

namespace {

// What each byte may be in a name: 1 for a letter or digit (which may also start it), 2 for the
// other characters allowed after the first, 0 for any other byte.
constexpr std::array<unsigned char, 256> kNameBytes = [] {
  std::array<unsigned char, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = 1;
  for (const char c : std::string_view("_./:@#")) table[static_cast<unsigned char>(c)] = 2;
  return table;
}();

#if defined(__x86_64__)
// One bit per byte of `chunk` (sixteen bytes): set for a byte a name may hold after its first,
// that is . / 0-9 : (one run, 0x2E to 0x3A), a letter of either case (one run once the case
// bit is set; a byte of 0x80 or above is negative and falls in no run), _, # and @.
unsigned name_byte_mask(Lanes chunk) {
  const Lanes folded = _mm_or_si128(chunk, _mm_set1_epi8(0x20));
  const Lanes digits_run = _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8(0x2D)),
                                         _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x3B)));
  const Lanes letters = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8(0x60)),
                                      _mm_cmplt_epi8(folded, _mm_set1_epi8(0x7B)));
  const Lanes marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('_')),
                                                _mm_cmpeq_epi8(chunk, _mm_set1_epi8('#'))),
                                   _mm_cmpeq_epi8(chunk, _mm_set1_epi8('@')));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digits_run, letters), marks)));
}
#endif

}  // namespace

bool is_valid_name(std::string_view value) {
  if (value.ends_with('\n')) value.remove_suffix(1);
  const auto kind = [](char c) { return kNameBytes[static_cast<unsigned char>(c)]; };
  if (value.empty() || kind(value[0]) != 1) return false;
  const char* const data = value.data();
  const std::size_t n = value.size();
  // Most names are short: a byte at a time costs less than setting up a wide test.
  if (n < 8) {
    for (std::size_t i = 1; i < n; ++i) {
      if (kind(data[i]) == 0) return false;
    }
    return true;
  }
#if defined(__x86_64__)
  // Sixteen bytes at a time, the last sixteen read again from the end (every load stays
  // within the text); a text of eight to fifteen bytes is read as its first and its last
  // eight. The first byte, tested above, is a byte allowed after it as well.
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
      const Lanes chunk = _mm_loadu_si128(reinterpret_cast<const Lanes*>(data + i));
      if (name_byte_mask(chunk) != 0xFFFFU) return false;
    }
    const Lanes last = _mm_loadu_si128(reinterpret_cast<const Lanes*>(data + n - 16));
    return name_byte_mask(last) == 0xFFFFU;
  }
  const Lanes head = _mm_loadl_epi64(reinterpret_cast<const Lanes*>(data));
  const Lanes tail = _mm_loadl_epi64(reinterpret_cast<const Lanes*>(data + n - 8));
  return name_byte_mask(_mm_unpacklo_epi64(head, tail)) == 0xFFFFU;
#else
  return std::all_of(data + 1, data + n, [&](char c) { return kind(c) != 0; });
#endif
}

// --- lists -------------------------------------------------------------------------------

namespace {

const pycompat::List& list_arg(const Value& v, const char* what) {
  if (!v.is_list()) {
    throw pycompat::TypeError(std::string(what) + " must be a list, not " +
                              std::string(v.type_name()));
  }
  return v.as_list();
}

void flatten_into(const Value& v, std::vector<Value>& out, int depth) {
  if (depth > 1000) throw pycompat::RecursionError("maximum recursion depth exceeded");
  for (const Value& item : v.as_list()) {
    if (item.is_list()) {
      flatten_into(item, out, depth + 1);
    } else {
      out.push_back(item);
    }
  }
}

}  // namespace

Value empty_dict_if_none(const Value& key, const Value& value) {
  if (value.is_none()) return Value::dict();
  return Value::dict({{key, value}});
}

Value get_item_at_idx(const Value& arr, std::int64_t idx, const Value& fallback) {
  const pycompat::List& list = list_arg(arr, "arr");
  if (idx >= 0 && static_cast<std::size_t>(idx) < list.size())
    return list[static_cast<std::size_t>(idx)];
  return fallback;
}

Value deduplicate_preserve_order(const Value& arr) {
  const pycompat::List& list = list_arg(arr, "arr");
  Value seen = Value::set();
  std::vector<Value> out;
  for (const Value& item : list) {
    if (seen.as_set().add(item)) out.push_back(item);
  }
  return Value::list(std::move(out));
}

std::vector<std::string> deduplicate_preserve_order(std::vector<std::string>&& arr) {
  // The places of the names kept, in an open-addressed table at most half full (one hash per
  // name and no node allocated per name); the kept names move to the front of the list in their
  // order: a kept name's place is before any name still to be read.
  // A short list is compared name by name with the names kept before it: no table is made.
  constexpr std::size_t kScanned = 8;
  if (arr.size() <= kScanned) {
    std::size_t kept_count = 0;
    for (std::size_t i = 0; i < arr.size(); ++i) {
      const auto first = arr.begin();
      if (std::find(first, first + static_cast<std::ptrdiff_t>(kept_count), arr[i]) !=
          first + static_cast<std::ptrdiff_t>(kept_count))
        continue;
      if (kept_count != i) arr[kept_count] = std::move(arr[i]);
      ++kept_count;
    }
    arr.resize(kept_count);
    return std::move(arr);
  }
  constexpr std::size_t kFree = std::numeric_limits<std::size_t>::max();
  std::size_t mask = 15;
  while (mask + 1 < arr.size() * 2) mask = mask * 2 + 1;
  std::vector<std::size_t> kept(mask + 1, kFree);
  const std::hash<std::string_view> hash;
  std::size_t written = 0;
  for (std::size_t i = 0; i < arr.size(); ++i) {
    std::size_t at = hash(arr[i]) & mask;
    while (kept[at] != kFree && arr[kept[at]] != arr[i]) at = (at + 1) & mask;
    if (kept[at] != kFree) continue;
    if (written != i) arr[written] = std::move(arr[i]);
    kept[at] = written++;
  }
  arr.resize(written);
  return std::move(arr);
}

std::vector<std::string> deduplicate_preserve_order(const std::vector<std::string>& arr) {
  return deduplicate_preserve_order(std::vector<std::string>(arr));
}

Value remove_nones(const Value& arr) {
  std::vector<Value> out;
  for (const Value& item : list_arg(arr, "arr")) {
    if (!item.is_none()) out.push_back(item);
  }
  return Value::list(std::move(out));
}

Value flatten_nested_array(const Value& arr) {
  list_arg(arr, "arr");
  std::vector<Value> out;
  flatten_into(arr, out, 0);
  return Value::list(std::move(out));
}

Value flatten_dicts(const Value& dict_list) {
  Value out = Value::dict();
  for (const Value& d : list_arg(dict_list, "dict_list")) {
    if (!d.is_dict()) {
      throw pycompat::TypeError("'" + std::string(d.type_name()) + "' object is not a mapping");
    }
    out.as_dict().update(d.as_dict());
  }
  return out;
}

std::vector<std::string> replace_item_by_items(const std::vector<std::string>& lst,
                                               std::string_view item_to_replace,
                                               const std::vector<std::string>& replacements) {
  std::vector<std::string> out;
  out.reserve(lst.size());
  for (const std::string& item : lst) {
    if (item == item_to_replace) {
      out.insert(out.end(), replacements.begin(), replacements.end());
    } else {
      out.push_back(item);
    }
  }
  return out;
}

std::vector<std::string> subtract_arrays_all(const std::vector<std::string>& main,
                                             const std::vector<std::string>& to_remove) {
  std::unordered_set<std::string_view> removed(to_remove.begin(), to_remove.end());
  std::vector<std::string> out;
  for (const std::string& item : main) {
    if (!removed.contains(item)) out.push_back(item);
  }
  return out;
}

std::vector<std::string> subtract_arrays_ordered(const std::vector<std::string>& main,
                                                 const std::vector<std::string>& to_remove) {
  std::map<std::string_view, std::size_t> counts;
  for (const std::string& item : to_remove) ++counts[item];
  std::vector<std::string> out;
  for (const std::string& item : main) {
    auto it = counts.find(item);
    if (it != counts.end() && it->second > 0) {
      --it->second;
    } else {
      out.push_back(item);
    }
  }
  return out;
}

// --- text --------------------------------------------------------------------------------

std::string replace_at_start(std::string_view original_str, std::string_view string_to_replace,
                             std::string_view replacement) {
  if (!original_str.starts_with(string_to_replace)) return std::string(original_str);
  std::string out(replacement);
  out += original_str.substr(string_to_replace.size());
  return out;
}

namespace {

// str.replace(old, new) with Python's rule for an empty `old` (insert between characters).
std::string replace_all(std::string_view s, std::string_view old, std::string_view repl) {
  std::string out;
  if (old.empty()) {
    out += repl;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t start = i;
      pycompat::utf8::next(s, i);
      out += s.substr(start, i - start);
      out += repl;
    }
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(old, pos);
    if (hit == std::string_view::npos) break;
    out += s.substr(pos, hit - pos);
    out += repl;
    pos = hit + old.size();
  }
  out += s.substr(pos);
  return out;
}

}  // namespace

std::string replace_multiple(std::string_view original_str,
                             const std::vector<std::string>& strings_to_replace,
                             std::string_view replace_by) {
  std::string out(original_str);
  for (const std::string& s : strings_to_replace) out = replace_all(out, s, replace_by);
  return out;
}

std::string replace_multiple_at_start(std::string_view original_str,
                                      const std::vector<std::string>& strings_to_replace,
                                      std::string_view replace_by) {
  std::string out(original_str);
  for (const std::string& s : strings_to_replace) out = replace_at_start(out, s, replace_by);
  return out;
}

std::pair<std::optional<std::string>, std::string> get_namespace(std::string_view feature_name) {
  std::size_t dot = feature_name.find('.');
  if (dot == std::string_view::npos) return {std::nullopt, std::string(feature_name)};
  return {std::string(feature_name.substr(0, dot)), std::string(feature_name.substr(dot + 1))};
}

std::string transform_outside_quotes(
    std::string_view text, const std::function<std::string(std::string_view)>& transform_function) {
  // Single-quoted and backtick-quoted spans are copied. A double-quoted name and a comment
  // are transformed, and the quotes of the other kinds inside them open nothing: a name or a
  // comment holding an apostrophe would otherwise leave what follows untransformed and
  // transform the text of the next string literal.
  enum class Span { None, Single, Backtick, Double, LineComment, BlockComment };
  Span span = Span::None;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = pycompat::utf8::next(text, i);
    const std::string_view ch = text.substr(start, i - start);
    const char32_t next = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    switch (span) {
      case Span::Single:
      case Span::Backtick:
        if (c == (span == Span::Single ? U'\'' : U'`')) span = Span::None;
        out += ch;
        continue;
      case Span::Double:
        if (c == U'"') span = Span::None;
        break;
      case Span::LineComment:
        if (c == U'\n') span = Span::None;
        break;
      case Span::BlockComment:
        if (c == U'*' && next == U'/') {
          out += transform_function(ch);
          out += transform_function(text.substr(i, 1));
          ++i;
          span = Span::None;
          continue;
        }
        break;
      case Span::None:
        if (c == U'\'' || c == U'`') {
          span = c == U'\'' ? Span::Single : Span::Backtick;
          out += ch;
          continue;
        }
        if (c == U'"') span = Span::Double;
        if (c == U'-' && next == U'-') span = Span::LineComment;
        if (c == U'/' && next == U'*') {
          out += transform_function(ch);
          out += transform_function(text.substr(i, 1));
          ++i;
          span = Span::BlockComment;
          continue;
        }
        break;
    }
    out += transform_function(ch);
  }
  return out;
}

std::optional<double> interval_parse(std::string_view s) {
  // ^(\d+(?:\.\d+)?)(ms|s|m|h|d)$ with Unicode digits; $ also before one final "\n".
  if (s.ends_with('\n')) s.remove_suffix(1);
  std::string number;
  std::size_t i = 0;
  auto digits = [&]() {
    std::size_t count = 0;
    while (i < s.size()) {
      std::size_t j = i;
      int d = pycompat::unicode::decimal_value(pycompat::utf8::next(s, j));
      if (d < 0) break;
      number += static_cast<char>('0' + d);
      i = j;
      ++count;
    }
    return count;
  };
  if (digits() == 0) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    std::size_t save = i;
    std::string save_number = number;
    ++i;
    number += '.';
    if (digits() == 0) {
      i = save;
      number = save_number;
    }
  }
  std::string_view unit = s.substr(i);
  double factor;
  if (unit == "ms") {
    factor = 0.001;
  } else if (unit == "s") {
    factor = 1;
  } else if (unit == "m") {
    factor = 60;
  } else if (unit == "h") {
    factor = 3600;
  } else if (unit == "d") {
    factor = 86400;
  } else {
    return std::nullopt;
  }
  return std::stod(number) * factor;
}

namespace {

// Whole-text wildcard match, "%" matching any run without a line feed. Dynamic
// programming over the pattern: time is bounded by len(pattern) * len(content), memory
// by len(pattern); no backtracking blow-up whatever the pattern.
bool like_match(std::string_view pattern, std::string_view content) {
  // reach[j]: the first j pattern bytes can match the content prefix read so far.
  std::vector<char> reach(pattern.size() + 1, 0);
  reach[0] = 1;
  for (std::size_t j = 0; j < pattern.size() && pattern[j] == '%'; ++j) reach[j + 1] = 1;
  std::vector<char> next(pattern.size() + 1, 0);
  for (char c : content) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t j = 0; j < pattern.size(); ++j) {
      if (!reach[j] && !(pattern[j] == '%' && reach[j + 1])) continue;
      if (pattern[j] == '%') {
        // "%" stays at j + 1 while it swallows c.
        if (reach[j + 1] && c != '\n') next[j + 1] = 1;
      } else if (reach[j] && pattern[j] == c) {
        next[j + 1] = 1;
      }
    }
    // A "%" may also match nothing: close over runs of wildcards.
    for (std::size_t j = 0; j < pattern.size(); ++j) {
      if (next[j] && pattern[j] == '%') next[j + 1] = 1;
    }
    for (char r : next) any = any || r;
    if (!any) return false;
    reach.swap(next);
  }
  return reach[pattern.size()] != 0;
}

}  // namespace

bool is_like(std::string_view pattern, std::string_view content) {
  if (like_match(pattern, content)) return true;
  return content.ends_with('\n') && like_match(pattern, content.substr(0, content.size() - 1));
}

}  // namespace lumora::shared
