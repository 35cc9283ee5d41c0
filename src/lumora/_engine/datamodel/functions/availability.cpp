/*
 * Decides from an allowlist and a denylist of dialect tokens whether a function can be used with a
 * language, and words the result for error messages and documentation. Both lists are first
 * normalized to distinct base dialects, and a token that names no base dialect raises a
 * ValueError. An entry in the denylist wins over the allowlist, and an empty list sets no limit.
 * The documentation functions apply the same decision to each row of kDocBackends and depend on
 * the results keeping that table's order. The tables are constant and no state is kept between
 * calls.
 */
#include "lumora/_engine/datamodel/functions/availability.hpp"

#include <algorithm>

#include "lumora/_engine/shared/text.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

using shared::BackendEnum;
using shared::LanguageEnum;

namespace {

// The label arrays need static storage, because the accessors below hand out views of these tables
// and not copies.
constexpr std::string_view kDuckdbLabels[] = {"duckdb", "jj_duckdb"};
constexpr std::string_view kTrinoLabels[] = {"trino"};
constexpr std::string_view kBigqueryLabels[] = {"bigquery"};
constexpr std::string_view kDatafusionLabels[] = {"serving"};
// Repeats the labels of the four arrays above by hand, so a label added there has to be added here
// too.
constexpr std::string_view kAllLabels[] = {"duckdb", "jj_duckdb", "trino", "bigquery", "serving"};

// One row for each base dialect. A dialect without a row would simply add no labels in
// expand_to_harness_labels; no error is raised.
const DialectHarnessLabels kHarnessLabels[] = {
    {LanguageEnum::DUCKDB, kDuckdbLabels},
    {LanguageEnum::TRINO, kTrinoLabels},
    {LanguageEnum::BIGQUERY, kBigqueryLabels},
    {LanguageEnum::DATAFUSION, kDatafusionLabels},
};

// The row order fixes the order of names in the documentation texts. BigQuery has no row, so a
// limit that concerns BigQuery alone does not show up there.
constexpr DocBackend kDocBackends[] = {
    {"duckdb", LanguageEnum::DUCKDB, "DuckDB"},
    {"trino", LanguageEnum::TRINO, "Trino"},
    {"serving", LanguageEnum::DATAFUSION, "Serving"},
};

bool is_base_dialect(LanguageEnum language) {
  return std::find(BASE_DIALECTS.begin(), BASE_DIALECTS.end(), language) != BASE_DIALECTS.end();
}

// Returns its argument so that normalize_dialect_token can check and return in one step.
LanguageEnum require_base(LanguageEnum language) {
  if (!is_base_dialect(language)) {
    throw pycompat::ValueError(
        "allowlist/denylist only accept base SQL dialects (DUCKDB, TRINO, BIGQUERY, DATAFUSION); "
        "got " +
        std::string(shared::enum_name(language)) + ".");
  }
  return language;
}

bool contains(const std::vector<LanguageEnum>& list, LanguageEnum language) {
  return std::find(list.begin(), list.end(), language) != list.end();
}

void append_joined(std::string& out, const std::vector<std::string_view>& items,
                   std::string_view sep) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
}

}  // namespace

std::string DialectToken::str() const {
  // A token holds either a language or a text, so the text can be dereferenced once the language
  // pointer is null.
  if (const LanguageEnum* l = language()) return std::string(shared::enum_name(*l));
  return *text();
}

std::span<const DialectHarnessLabels> dialect_harness_labels() { return kHarnessLabels; }
std::span<const std::string_view> all_dialect_harness_labels() { return kAllLabels; }
std::span<const DocBackend> doc_backends() { return kDocBackends; }

LanguageEnum normalize_dialect_token(const DialectToken& token) {
  if (const LanguageEnum* l = token.language()) return require_base(*l);
  const std::string& raw = *token.text();
  // Makes the text form tolerant of case and outer blanks: " duckdb " becomes "DUCKDB" and is then
  // looked up by enum name. The error message quotes the text as it was given.
  std::string name = shared::text::upper(shared::text::strip(raw));
  const LanguageEnum* member = shared::enum_find_name<LanguageEnum>(name);
  if (member == nullptr) {
    throw pycompat::ValueError("Unknown dialect token " + pycompat::repr_str(raw) +
                               "; expected one of ['BIGQUERY', 'DATAFUSION', 'DUCKDB', 'TRINO'].");
  }
  // Finding the name is not enough: a text can name a language that is no base dialect, and it is
  // then refused just like the enum value itself.
  return require_base(*member);
}

std::vector<LanguageEnum> normalize_availability_list(const DialectTokens& tokens) {
  std::vector<LanguageEnum> out;
  for (const DialectToken& token : tokens) {
    LanguageEnum l = normalize_dialect_token(token);
    // Keeps the first occurrence, so ["trino", "duckdb", "TRINO"] gives TRINO, DUCKDB. The search
    // is linear, over a list that cannot grow beyond the number of base dialects.
    if (!contains(out, l)) out.push_back(l);
  }
  return out;
}

std::vector<LanguageEnum> dialect_tokens(const DialectTokens& tokens) {
  return normalize_availability_list(tokens);
}

// The order follows the tokens and not the table: ["trino", "duckdb"] gives "trino", "duckdb",
// "jj_duckdb".
std::vector<std::string> expand_to_harness_labels(const DialectTokens& tokens) {
  std::vector<std::string> out;
  for (LanguageEnum dialect : normalize_availability_list(tokens)) {
    for (const DialectHarnessLabels& row : kHarnessLabels) {
      if (row.dialect != dialect) continue;
      for (std::string_view label : row.labels) {
        if (std::find(out.begin(), out.end(), label) == out.end()) out.emplace_back(label);
      }
    }
  }
  return out;
}

std::optional<LanguageEnum> language_to_base_dialect(LanguageEnum language) {
  if (is_base_dialect(language)) return language;
  return std::nullopt;
}

bool is_available_for_language(const DialectTokens& allowlist, const DialectTokens& denylist,
                               LanguageEnum language) {
  std::optional<LanguageEnum> base = language_to_base_dialect(language);
  // The lists can name only base dialects, so they say nothing about another language, and it
  // counts as available. The lists are not even normalized in that case, so a bad token in them
  // goes unreported.
  if (!base) return true;
  std::vector<LanguageEnum> allow = normalize_availability_list(allowlist);
  std::vector<LanguageEnum> deny = normalize_availability_list(denylist);
  // The denylist has to be asked first. With allowlist {DUCKDB, TRINO} and denylist {TRINO},
  // DUCKDB is available, TRINO is not although it is allowed, and BIGQUERY is not because the
  // allowlist omits it.
  if (!deny.empty() && contains(deny, *base)) return false;
  if (!allow.empty()) return contains(allow, *base);
  return true;
}

std::string not_available_message(std::string_view function_name,
                                  std::optional<LanguageEnum> language,
                                  std::optional<shared::SqlEmitter> emitter,
                                  const DialectTokens& allowlist, const DialectTokens& denylist) {
  const std::string name(function_name);
  // The span covers a local string, which is enough because the other overload returns a new
  // string and keeps no view of it.
  return not_available_message(std::span<const std::string>(&name, 1), language, emitter, allowlist,
                               denylist);
}

std::string not_available_message(std::span<const std::string> function_names,
                                  std::optional<LanguageEnum> language,
                                  std::optional<shared::SqlEmitter> emitter,
                                  const DialectTokens& allowlist, const DialectTokens& denylist) {
  // Named as the request writes them: an aggregate or a window function without the prefix
  // of its internal name (ARRAY_AGG for AGG_ARRAY_AGG).
  std::vector<std::string> names;
  names.reserve(function_names.size());
  for (std::string_view name : function_names) {
    // The size test keeps a name that is only the prefix from becoming empty. At most one prefix
    // is removed from a name.
    if (name.starts_with("AGG_") && name.size() > 4)
      name.remove_prefix(4);
    else if (name.starts_with("WF_") && name.size() > 3)
      name.remove_prefix(3);
    names.emplace_back(name);
  }
  // Done after the prefixes are gone, since different internal names can become equal: AGG_SUM and
  // WF_SUM leave one SUM, and the message then uses the singular verb.
  if (names.size() > 1) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  if (names.empty())
    throw pycompat::ValueError("not_available_message requires at least one function name.");
  const bool one = names.size() == 1;

  std::string prefix;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) prefix += ", ";
    prefix += names[i];
    prefix += "()";
  }

  std::vector<LanguageEnum> allow = normalize_availability_list(allowlist);
  std::vector<LanguageEnum> deny = normalize_availability_list(denylist);
  std::optional<BackendEnum> in_use;
  // Without a language the backend in use is unknown, and the messages below leave it out.
  if (language) in_use = shared::language_to_backend(*language, emitter);

  // Required backends are named only when the allowlist alone decides. Once a denylist is present,
  // listing the allowlist could name a backend that is denied, so the general wording at the end
  // is used.
  if (!allow.empty() && deny.empty()) {
    std::vector<BackendEnum> backends = shared::backends_for_dialects(allow);
    // Carries its own closing full stop, so the branches below add one only when it is empty. For
    // one required backend X and Y in use, the text is "F() requires the X backend; got Y."
    std::string got =
        in_use ? "; got " + std::string(shared::enum_name(*in_use)) + "." : std::string();
    const char* verb = one ? " requires" : " require";
    if (backends.size() == 1) {
      return prefix + verb + " the " + std::string(shared::enum_name(backends.front())) +
             (in_use ? " backend" + got : std::string(" backend."));
    }
    if (backends.size() > 1) {
      std::vector<std::string_view> backend_names;
      for (BackendEnum b : backends) backend_names.push_back(shared::enum_name(b));
      std::string out = prefix + verb + " one of these backends: ";
      append_joined(out, backend_names, ", ");
      out += in_use ? got : std::string(".");
      return out;
    }
  }
  if (in_use) {
    return prefix + (one ? " is" : " are") + " not supported with the " +
           std::string(shared::enum_name(*in_use)) + " backend.";
  }
  return prefix + (one ? " is" : " are") + " not supported with this backend.";
}

std::string dialect_as_str(LanguageEnum dialect) { return std::string(shared::enum_name(dialect)); }

std::string backend_harness_label(BackendEnum backend) {
  return shared::text::lower(shared::enum_name(backend));
}

// Looks at the lists themselves and not at the documented backends. A denylist of BIGQUERY alone
// counts as restricted here, while doc_backends_have_gap finds no gap for it.
bool is_availability_restricted(const DialectTokens& allowlist, const DialectTokens& denylist) {
  if (!normalize_availability_list(allowlist).empty()) return true;
  return !normalize_availability_list(denylist).empty();
}

// Gives one entry for each row of kDocBackends, in that order; availability_display_text pairs the
// two by index.
DocAvailability doc_backend_availability(const DialectTokens& allowlist,
                                         const DialectTokens& denylist) {
  DocAvailability out;
  for (const DocBackend& row : kDocBackends) {
    out.emplace_back(std::string(row.key),
                     is_available_for_language(allowlist, denylist, row.dialect));
  }
  return out;
}

bool doc_backends_have_gap(const DocAvailability& availability) {
  for (const DocBackend& row : kDocBackends) {
    auto it = std::find_if(availability.begin(), availability.end(),
                           [&](const auto& entry) { return entry.first == row.key; });
    // Entries are looked up by key, so the order does not matter here, but a missing backend is an
    // error and not a gap. The loop stops at the first gap, so keys after it are not checked.
    if (it == availability.end()) throw pycompat::KeyError(pycompat::repr_str(row.key));
    if (!it->second) return true;
  }
  return false;
}

// Returns nothing when every documented backend is available. An allowlist of DUCKDB gives
// "Available on DuckDB. Not available on Trino, Serving."
std::optional<std::string> availability_display_text(const DialectTokens& allowlist,
                                                     const DialectTokens& denylist) {
  DocAvailability availability = doc_backend_availability(allowlist, denylist);
  if (!doc_backends_have_gap(availability)) return std::nullopt;
  std::vector<std::string_view> available;
  std::vector<std::string_view> unavailable;
  for (std::size_t i = 0; i < availability.size(); ++i) {
    (availability[i].second ? available : unavailable).push_back(kDocBackends[i].display_label);
  }
  std::string out;
  if (!available.empty()) {
    out += "Available on ";
    append_joined(out, available, ", ");
    out += '.';
  }
  if (!unavailable.empty()) {
    // The first sentence is missing when no documented backend is available, and the separating
    // blank must then be left out.
    if (!out.empty()) out += ' ';
    out += "Not available on ";
    append_joined(out, unavailable, ", ");
    out += '.';
  }
  return out;
}

std::optional<std::string> availability_index_suffix(const DialectTokens& allowlist,
                                                     const DialectTokens& denylist) {
  DocAvailability availability = doc_backend_availability(allowlist, denylist);
  if (!doc_backends_have_gap(availability)) return std::nullopt;
  // The views point into the strings of availability, which therefore has to stay alive until the
  // text is joined.
  std::vector<std::string_view> keys;
  for (const auto& [key, ok] : availability) {
    if (ok) keys.push_back(key);
  }
  // Happens when the lists leave only undocumented backends, as with an allowlist of BIGQUERY.
  // With DUCKDB and DATAFUSION allowed, the suffix is "[duckdb,serving]".
  if (keys.empty()) return std::string("[none]");
  std::string out = "[";
  append_joined(out, keys, ",");
  out += ']';
  return out;
}

}  // namespace lumora::datamodel
