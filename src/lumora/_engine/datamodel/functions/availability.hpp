#pragma once
// Function availability by dialect: a function configuration may carry an allow list and
// a deny list of base dialects. This module normalises such lists, decides whether a
// function with given lists may be used with a language, words the refusal that names
// the backends which would run it, and writes the short availability notes of the
// function documentation.
//
// Misuse by a caller (a token that is no base dialect, a text that names no language)
// raises the Python-style ValueError, never a user error: lists come from configuration.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::datamodel {

// One item of a raw allow or deny list: a language member or a text in any case, with
// or without surrounding blanks.
class DialectToken {
 public:
  DialectToken(shared::LanguageEnum language) : value_(language) {}   // NOLINT: implicit by design
  DialectToken(std::string text) : value_(std::move(text)) {}         // NOLINT
  DialectToken(std::string_view text) : value_(std::string(text)) {}  // NOLINT
  DialectToken(const char* text) : value_(std::string(text)) {}       // NOLINT

  const shared::LanguageEnum* language() const noexcept {
    return std::get_if<shared::LanguageEnum>(&value_);
  }
  const std::string* text() const noexcept { return std::get_if<std::string>(&value_); }
  // The member's name or the text as written.
  std::string str() const;

  friend bool operator==(const DialectToken&, const DialectToken&) = default;

 private:
  std::variant<shared::LanguageEnum, std::string> value_;
};

// A raw list as a configuration stores it; empty stands for none.
using DialectTokens = std::vector<DialectToken>;

// DUCKDB, TRINO, BIGQUERY and DATAFUSION: the only values the lists accept and the only
// languages availability can refuse.
inline constexpr std::array<shared::LanguageEnum, 4> BASE_DIALECTS = {
    shared::LanguageEnum::DUCKDB, shared::LanguageEnum::TRINO, shared::LanguageEnum::BIGQUERY,
    shared::LanguageEnum::DATAFUSION};

struct DialectHarnessLabels {
  shared::LanguageEnum dialect;
  std::span<const std::string_view> labels;
};
// Each base dialect with the lower-case labels of the backends that run it.
std::span<const DialectHarnessLabels> dialect_harness_labels();
// The five labels: "duckdb", "jj_duckdb", "trino", "bigquery", "serving".
std::span<const std::string_view> all_dialect_harness_labels();

// The backends that documentation reports on (BIGQUERY is not among them).
struct DocBackend {
  std::string_view key;
  shared::LanguageEnum dialect;
  std::string_view display_label;
};
std::span<const DocBackend> doc_backends();

// The base dialect a token names; ValueError otherwise.
shared::LanguageEnum normalize_dialect_token(const DialectToken& token);
// Distinct base dialects in the order of first occurrence; empty for an empty list.
std::vector<shared::LanguageEnum> normalize_availability_list(const DialectTokens& tokens);
// The same operation under the name the registry uses.
std::vector<shared::LanguageEnum> dialect_tokens(const DialectTokens& tokens);
// The distinct backend labels of the list's dialects, in table order per dialect.
std::vector<std::string> expand_to_harness_labels(const DialectTokens& tokens);
// The language itself when it is a base dialect.
std::optional<shared::LanguageEnum> language_to_base_dialect(shared::LanguageEnum language);

// Whether a function with these lists may be used with `language`. Languages that are no
// base dialect are always allowed (the lists are not even read); the deny list wins
// over the allow list.
bool is_available_for_language(const DialectTokens& allowlist, const DialectTokens& denylist,
                               shared::LanguageEnum language);

// The refusal that names the functions and the backends that would run them:
//   "F(), G() require one of these backends: DUCKDB, JJ_DUCKDB; got TRINO."
// Names are reduced to their distinct values in code-point order; none at all raises
// ValueError "not_available_message requires at least one function name.".
std::string not_available_message(std::span<const std::string> function_names,
                                  std::optional<shared::LanguageEnum> language = std::nullopt,
                                  std::optional<shared::SqlEmitter> emitter = std::nullopt,
                                  const DialectTokens& allowlist = {},
                                  const DialectTokens& denylist = {});
// A single name is taken as it is.
std::string not_available_message(std::string_view function_name,
                                  std::optional<shared::LanguageEnum> language = std::nullopt,
                                  std::optional<shared::SqlEmitter> emitter = std::nullopt,
                                  const DialectTokens& allowlist = {},
                                  const DialectTokens& denylist = {});

// The member's name.
std::string dialect_as_str(shared::LanguageEnum dialect);
// The backend's name in lower case ("jj_duckdb").
std::string backend_harness_label(shared::BackendEnum backend);
// True when the allow list is not empty, else whether the deny list is not empty.
bool is_availability_restricted(const DialectTokens& allowlist, const DialectTokens& denylist);

// Each documented backend key with its availability, in table order.
using DocAvailability = std::vector<std::pair<std::string, bool>>;
DocAvailability doc_backend_availability(const DialectTokens& allowlist,
                                         const DialectTokens& denylist);
// True at the first documented backend that is unavailable; a key missing from
// `availability` raises KeyError.
bool doc_backends_have_gap(const DocAvailability& availability);
// "Available on DuckDB. Not available on Trino, Serving.", or nothing without a gap.
std::optional<std::string> availability_display_text(const DialectTokens& allowlist,
                                                     const DialectTokens& denylist);
// "[duckdb]" (the available keys), "[none]", or nothing without a gap.
std::optional<std::string> availability_index_suffix(const DialectTokens& allowlist,
                                                     const DialectTokens& denylist);

}  // namespace lumora::datamodel
