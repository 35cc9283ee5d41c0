/*
 * Answers questions about a language function from its registry record: category, positions,
 * evaluation kinds, signatures, dialect availability and SQL template. Many of the by-name
 * accessors go through get_function_config, which turns a missing record into an exception, while
 * the category tests and the template lookup first read the record in place through
 * find_function_record. Availability is decided from the record's allow and deny lists, and the
 * template lookup runs that check before it looks at any template. The helpers at the end only fix
 * the language argument of that lookup.
 */
#include "lumora/_engine/components/registry/functions.hpp"

#include "jinja/environment.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"

namespace lumora::registry {

using datamodel::DialectTokens;
using shared::EvaluationKindEnum;
using shared::LanguageEnum;

namespace {

std::string quoted(std::string_view s) { return pycompat::repr_str(s); }

const DialectTokens& tokens_or_empty(const std::optional<DialectTokens>& tokens) {
  // The result is a reference, so the missing case needs an object that outlives the call. When
  // the optional is set, the reference points into the record and is good only as long as the
  // record is.
  static const DialectTokens empty;
  return tokens ? *tokens : empty;
}

}  // namespace

FunctionConfigPtr get_function_config(std::string_view function_name) {
  FunctionConfigPtr config = datamodel::get_function_registry()->get_function(function_name);
  // A null answer becomes an exception here, so callers dereference the result without a test of
  // their own.
  if (!config) {
    throw shared::UserException(
        "REGISTRY-FUNCTION-CONFIG-NOT-FOUND",
        "No function named " + quoted(function_name) + " is registered in Omrel.");
  }
  return config;
}

pycompat::Value get_function_details(std::string_view function_name) {
  pycompat::Value all = get_function_config(function_name)->to_dict();
  pycompat::Value out = pycompat::Value::dict();
  for (const auto& entry : all.as_dict()) {
    // Only None is dropped; false, zero and empty lists stay in the result.
    if (!entry.value.is_none()) out.as_dict().set(entry.key, entry.value);
  }
  return out;
}

std::optional<std::string> get_function_category_family(std::string_view function_name,
                                                        bool none_if_not_found) {
  FunctionConfigPtr config;
  if (none_if_not_found) {
    config = datamodel::get_function_registry()->get_function(function_name, true);
    // Asked with the flag, the registry answers null for an unknown name instead of failing, so
    // null has to be handled before the category is read.
    if (!config) return std::nullopt;
  } else {
    config = get_function_config(function_name);
  }
  if (!config->category) {
    // The flag covers this case too, so an empty answer does not tell the caller whether the name
    // or the category was absent.
    if (none_if_not_found) return std::nullopt;
    throw shared::ApplicationException(
        "CAN-T-FIND-ATTRIBUTE-CATEGORY",
        "Can't find attribute 'category' for function_name=" + quoted(function_name));
  }
  return std::string(shared::category_name(*config->category));
}

namespace {

// Whether the function's category lies in `family`; false for an unknown name or a
// record without category. The compiler asks this thousands of times per request, so it
// reads the record in place.
bool in_family(const FunctionConfig* config, std::string_view family) {
  // The order matters: the null pointer and the empty optional each stop the chain before they
  // would be dereferenced. The family is compared as a whole, not as a prefix.
  return config != nullptr && config->category &&
         shared::category_name(*config->category) == family;
}

bool in_family(std::string_view function_name, std::string_view family) {
  // An unknown name arrives as a null record, which the overload above turns into false.
  return in_family(datamodel::find_function_record(function_name), family);
}

}  // namespace

bool is_aggregate_function(std::string_view function_name) {
  return in_family(function_name, "GROUP_BY");
}

bool is_aggregate_function_record(const FunctionConfig* config) {
  return in_family(config, "GROUP_BY");
}

bool is_window_function(std::string_view function_name) {
  return in_family(function_name, "WINDOW_FUNCTION");
}

bool is_window_function_record(const FunctionConfig* config) {
  return in_family(config, "WINDOW_FUNCTION");
}

bool is_aggregate_like_function(std::string_view function_name) {
  if (is_aggregate_function(function_name)) return true;
  FunctionConfigPtr config = get_function_config(function_name);
  // This compares the full category, not its family, so other geospatial categories do not count
  // as aggregate-like.
  return config->category == shared::FunctionCategoryEnum::GEOSPATIAL_AGGREGATION;
}

std::optional<std::vector<std::string>> get_function_positions(std::string_view function_name) {
  return get_function_config(function_name)->positions;
}

shared::InferenceModeEnum get_function_inference_mode(std::string_view function_name) {
  return get_function_config(function_name)->inference_mode;
}

std::vector<EvaluationKindEnum> get_function_evaluation_kind(std::string_view function_name,
                                                             std::optional<LanguageEnum> language) {
  // The temporary pointer lasts until the overload has returned, and the result is a separate
  // vector, so nothing refers to the record afterwards.
  return get_function_evaluation_kind(*get_function_config(function_name), language);
}

std::vector<EvaluationKindEnum> get_function_evaluation_kind(
    const datamodel::FunctionConfig& record, std::optional<LanguageEnum> language) {
  const datamodel::FunctionConfig* config = &record;
  const std::vector<std::string> positions = config->positions.value_or(std::vector<std::string>{});
  std::vector<EvaluationKindEnum> kinds =
      config->evaluation_kind.value_or(std::vector<EvaluationKindEnum>{});
  // Defaults are filled in only when the record gives no kinds at all: three positions and no
  // kinds become three DYNAMIC_FULL. A list that is merely shorter than the positions is left as
  // it is.
  if (!positions.empty() && kinds.empty())
    kinds.assign(positions.size(), EvaluationKindEnum::DYNAMIC_FULL);
  // Returned as stored, so the length may differ from the number of positions; the trimming
  // further down happens only once overrides for the dialect were found.
  if (!language || !config->evaluation_kind_overrides || config->evaluation_kind_overrides->empty())
    return kinds;
  LanguageEnum dialect;
  try {
    dialect = datamodel::normalize_dialect_token(*language);
  } catch (const pycompat::ValueError&) {
    // A language that cannot be normalized to a dialect has no overrides of its own, so it gets
    // the general kinds rather than an error.
    return kinds;
  }
  const std::vector<std::pair<std::string, EvaluationKindEnum>>* entry = nullptr;
  for (const auto& [d, per_position] : *config->evaluation_kind_overrides) {
    if (d == dialect) entry = &per_position;
  }
  if (entry == nullptr || entry->empty()) return kinds;
  std::vector<EvaluationKindEnum> out;
  // Bounds both indexes of the loop: three positions with two kinds give two results.
  std::size_t n = std::min(positions.size(), kinds.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    EvaluationKindEnum kind = kinds[i];
    for (const auto& [position, override_kind] : *entry) {
      // Overrides are matched by position name, not by index. With positions a and b and an
      // override for b, only the second kind changes; an override for a name the record lacks has
      // no effect, and the last match wins.
      if (position == positions[i]) kind = override_kind;
    }
    out.push_back(kind);
  }
  return out;
}

bool has_function_signatures(std::string_view function_name) {
  return !get_function_config(function_name)->signatures.empty();
}

std::vector<datamodel::SignatureKey> get_function_signatures(std::string_view function_name) {
  FunctionConfigPtr config = get_function_config(function_name);
  // An empty map is an error here, so a caller that accepts functions without signatures asks
  // has_function_signatures first.
  if (config->signatures.empty()) {
    throw shared::ApplicationException(
        "CAN-T-FIND-ATTRIBUTE-SIGNATURES",
        "Can't find attribute 'signatures' for function_name=" + quoted(function_name));
  }
  std::vector<datamodel::SignatureKey> keys;
  keys.reserve(config->signatures.size());
  for (const auto& [key, value] : config->signatures) keys.push_back(key);
  return keys;
}

// --- availability and templates ------------------------------------------------------

std::vector<LanguageEnum> get_function_allowlist(std::string_view function_name) {
  // The temporary pointer lives to the end of the full expression, so the reference into its
  // record holds while dialect_tokens reads it. A record without an allow list is read as one with
  // an empty list.
  return datamodel::dialect_tokens(tokens_or_empty(get_function_config(function_name)->allowlist));
}

std::vector<LanguageEnum> get_function_denylist(std::string_view function_name) {
  return datamodel::dialect_tokens(tokens_or_empty(get_function_config(function_name)->denylist));
}

std::vector<std::string> get_function_restrictions(std::string_view function_name) {
  std::vector<std::string> out;
  for (LanguageEnum d : get_function_allowlist(function_name))
    out.push_back(datamodel::dialect_as_str(d));
  return out;
}

namespace {

void ensure_record_available_for_language(const FunctionConfig& config,
                                          std::string_view function_name, LanguageEnum language) {
  if (shared::get_skip_function_availability()) return;
  // An absent list and an empty one are the same to the check and to the message below.
  const DialectTokens& allow = tokens_or_empty(config.allowlist);
  const DialectTokens& deny = tokens_or_empty(config.denylist);
  if (datamodel::is_available_for_language(allow, deny, language)) return;
  throw shared::UserException(
      "FUNCTION-NOT-AVAILABLE_1",
      datamodel::not_available_message(function_name, language, std::nullopt, allow, deny));
}

}  // namespace

void ensure_function_available_for_language(std::string_view function_name, LanguageEnum language) {
  // Tested ahead of the lookup as well, because get_function_config would throw for an unknown
  // name even where availability is not enforced.
  if (shared::get_skip_function_availability()) return;
  ensure_record_available_for_language(*get_function_config(function_name), function_name,
                                       language);
}

namespace {

// Used both to build the placeholder and to recognize it, so the two cannot drift apart. It opens
// with a single quote that the end of the placeholder closes, which makes the rendered text one
// SQL string literal.
constexpr std::string_view kPlaceholderOpening = "'[*** TEMPLATE NOT AVAILABLE FOR ";

// The source every placeholder begins with: the opening text as literal source, without
// the closing of the literal (function names hold no quote or backslash).
const std::string& placeholder_source_prefix() {
  static const std::string prefix = [] {
    std::string source = jinja::quote_as_source(kPlaceholderOpening);
    // Cuts the last four characters (quote, space, two braces), because in a complete placeholder
    // the function name follows at this point. This relies on quote_as_source ending its output in
    // exactly that way.
    source.resize(source.size() - std::string_view("' }}").size());
    return source;
  }();
  return prefix;
}

}  // namespace

bool is_placeholder_template(const shared::TemplateCompiled& compiled) {
  // Recognition rests on the source text alone; the template carries no separate mark.
  return compiled.source().starts_with(placeholder_source_prefix());
}

shared::TemplateCompiled get_function_template(std::string_view function_name,
                                               LanguageEnum language) {
  // The record is found once, in the request's functions and then the global ones (the
  // order of get_function_config), without a merged view of the two; a name found in
  // neither fails as get_function_config fails.
  const FunctionConfig* config = datamodel::find_function_record(function_name);
  if (config == nullptr) config = get_function_config(function_name).get();
  // Comes before the template search, so a refused language is reported as unavailable even when a
  // template for it is registered.
  ensure_record_available_for_language(*config, function_name, language);
  const LanguageEnum order[2] = {language, LanguageEnum::SQL};
  // DUCKDB tries DUCKDB and then SQL; SQL itself is tried once, since the second key would be the
  // same.
  const std::size_t tries = language == LanguageEnum::SQL ? 1 : 2;
  for (std::size_t i = 0; i < tries; ++i) {
    const datamodel::TemplateSlot* slot = config->templates.find(order[i]);
    // Only an absent key moves on to the generic template; a key that is present decides the
    // result, whatever its slot holds.
    if (slot == nullptr) continue;
    if (const shared::TemplateCompiled* t = std::get_if<shared::TemplateCompiled>(slot)) return *t;
    // A slot holding plain text is wrapped in a new TemplateCompiled on each call; the record
    // itself is not updated.
    if (const std::string* text = std::get_if<std::string>(slot))
      return shared::TemplateCompiled(*text);
    // Present without a template: the placeholder, and no fallback. The name is put in
    // as literal text, never as template source.
    return shared::TemplateCompiled(jinja::quote_as_source(std::string(kPlaceholderOpening) +
                                                           std::string(function_name) + " ***]'"));
  }
  // Reached only when neither the language nor generic SQL has a key in the record.
  throw shared::UserException("NO-TEMPLATE-FOUND",
                              "No SQL template is registered for " + std::string(function_name) +
                                  "() in dialect " + std::string(shared::enum_name(language)) +
                                  " (including generic SQL fallback).");
}

shared::TemplateCompiled get_function_template_duckdb(std::string_view n) {
  // Like its siblings below, this keeps the availability check and the fallback to generic SQL.
  return get_function_template(n, LanguageEnum::DUCKDB);
}
shared::TemplateCompiled get_function_template_trino(std::string_view n) {
  return get_function_template(n, LanguageEnum::TRINO);
}
shared::TemplateCompiled get_function_template_bigquery(std::string_view n) {
  return get_function_template(n, LanguageEnum::BIGQUERY);
}
shared::TemplateCompiled get_function_template_datafusion(std::string_view n) {
  return get_function_template(n, LanguageEnum::DATAFUSION);
}
shared::TemplateCompiled get_function_template_postgres(std::string_view n) {
  return get_function_template(n, LanguageEnum::POSTGRES);
}
shared::TemplateCompiled get_function_template_sqlite(std::string_view n) {
  return get_function_template(n, LanguageEnum::SQLITE);
}
shared::TemplateCompiled get_function_template_queryplan(std::string_view n) {
  return get_function_template(n, LanguageEnum::QUERYPLAN);
}

}  // namespace lumora::registry
