#pragma once
// Shared utilities: reproducible JSON encoding, log serialisation, short hashes, the
// name check, and the small list and text operations that many subsystems share.
// Every operation is a function of its arguments; list and dictionary results are new.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pycompat/bigint.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

// --- hashing -----------------------------------------------------------------------------

using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest sha256(std::string_view data);
// The same by the crypto library alone; sha256 uses the processor's SHA instructions where
// there are some, else this.
Sha256Digest sha256_library(std::string_view data);
// The library's digest through the per-thread table of the texts hashed before, as sha256
// takes it where the processor has no SHA instructions.
Sha256Digest sha256_library_kept(std::string_view data);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// The hash alphabets: 32 symbols (digits 1-9, upper case without I, L, O) and, case-
// sensitive, 57 symbols. The position of a symbol is its digit value.
inline constexpr std::string_view kHashAlphabet = "123456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::string_view kHashAlphabetCaseSensitive =
    "123456789abcdefghjkmnpqrstuvwxyzABCDEFGHIJKLMNPQRSTUVWXYZ";

// `num` written in the base of the alphabet's size, most significant digit first.
std::string custom_base_encode(const pycompat::BigInt& num, std::string_view alphabet);

// A short deterministic identifier: the SHA-256 of the text in the hash alphabet, cut or
// cycled to `length` symbols. alphanum_hash("abc") is "2FMS3UZS".
std::string alphanum_hash(std::string_view text, std::int64_t length = 8,
                          bool case_sensitive = false);
// alphanum_hash(text, length) (the case-insensitive alphabet) written to the `length` chars
// at `out`, without a string made: for the many short hashes of a parse.
void alphanum_hash_to(std::string_view text, std::size_t length, char* out);
// The same for a text or a tuple (hashed as its canonical JSON text); None fails with
// "ALPHANUMHASH-ON-NONE", other kinds with a type error.
std::string alphanum_hash_of(const pycompat::Value& input, std::int64_t length = 8,
                             bool case_sensitive = false);

// --- JSON ----------------------------------------------------------------------------------

// The conversion hook of the engine's JSON encoding, for values JSON cannot hold: sets
// as lists, dates as "2024-01-02T03:04:05.123Z", objects through `to_dict`,
// `model_dump` or `to_json`; anything else as the name of its type.
pycompat::Value my_json_default(const pycompat::Value& o);

struct JsonOptions {
  bool sort_keys = false;
  std::optional<int> indent;
  bool ensure_ascii = true;
};
// json.dumps(value, cls=MyJSONEncoder, ...).
std::string json_dumps(const pycompat::Value& value, const JsonOptions& options = {});
// The canonical JSON text: keys sorted, indent 4, the engine's encoding.
std::string canonical_json(const pycompat::Value& value);
// pprint(stuff, as_string=True); pprint_to_stdout writes it and a line feed.
std::string pprint(const pycompat::Value& stuff);
void pprint_to_stdout(const pycompat::Value& stuff);

// Any value as nested dictionaries, lists and texts, safe against cycles.
pycompat::Value serialize_object_for_logging(const pycompat::Value& obj);

// --- names -------------------------------------------------------------------------------

// An ASCII letter or digit, then letters, digits and _ . / : @ # (a final line feed is
// accepted, as the pattern's end anchor does).
bool is_valid_name(std::string_view value);

// --- lists -------------------------------------------------------------------------------

pycompat::Value empty_dict_if_none(const pycompat::Value& key, const pycompat::Value& value);
// arr[idx] when 0 <= idx < len(arr), else `fallback` (negative indices never count from the end).
pycompat::Value get_item_at_idx(const pycompat::Value& arr, std::int64_t idx,
                                const pycompat::Value& fallback = {});
// The first occurrence of each value, by Python equality (1, 1.0 and True are one).
pycompat::Value deduplicate_preserve_order(const pycompat::Value& arr);
std::vector<std::string> deduplicate_preserve_order(const std::vector<std::string>& arr);
// The same of a list the caller gives up: the names kept are moved, not copied.
std::vector<std::string> deduplicate_preserve_order(std::vector<std::string>&& arr);
pycompat::Value remove_nones(const pycompat::Value& arr);
// Non-list elements, depth first, through lists nested to any depth.
pycompat::Value flatten_nested_array(const pycompat::Value& arr);
// One dictionary updated with each of the list's dictionaries in turn.
pycompat::Value flatten_dicts(const pycompat::Value& dict_list);
std::vector<std::string> replace_item_by_items(const std::vector<std::string>& lst,
                                               std::string_view item_to_replace,
                                               const std::vector<std::string>& replacements);
// Elements of `main` that occur nowhere in `to_remove`.
std::vector<std::string> subtract_arrays_all(const std::vector<std::string>& main,
                                             const std::vector<std::string>& to_remove);
// Multiset difference: each occurrence in `to_remove` removes the earliest remaining
// equal element of `main`.
std::vector<std::string> subtract_arrays_ordered(const std::vector<std::string>& main,
                                                 const std::vector<std::string>& to_remove);

// --- text --------------------------------------------------------------------------------

std::string replace_at_start(std::string_view original_str, std::string_view string_to_replace,
                             std::string_view replacement);
std::string replace_multiple(std::string_view original_str,
                             const std::vector<std::string>& strings_to_replace,
                             std::string_view replace_by);
std::string replace_multiple_at_start(std::string_view original_str,
                                      const std::vector<std::string>& strings_to_replace,
                                      std::string_view replace_by);
// The text before the first "." and the text after it; nothing and the whole name when
// the name holds no ".".
std::pair<std::optional<std::string>, std::string> get_namespace(std::string_view feature_name);
// Applies `transform_function` to every character (as UTF-8 text) outside single-quoted
// and backtick-quoted spans; inside a double-quoted name or an SQL comment, which it
// transforms too, a quote of another kind opens no span.
std::string transform_outside_quotes(
    std::string_view text, const std::function<std::string(std::string_view)>& transform_function);
// "1.5h" is 5400 seconds; units ms, s, m, h, d; anything else gives nothing.
std::optional<double> interval_parse(std::string_view s);
// A LIKE-style match of the whole content: "%" stands for any run of characters except
// a line feed; every other character of the pattern stands for itself. A content may end
// in one extra line feed.
bool is_like(std::string_view pattern, std::string_view content);

}  // namespace lumora::shared
