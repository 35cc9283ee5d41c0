#include "lumora/_engine/components/translator/common/word_parameters.hpp"

#include <array>
#include <string>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

using shared::LanguageEnum;
using shared::UserException;
using Words = std::span<const std::string_view>;

namespace {

// --- the closed lists ----------------------------------------------------------------------
// Each list holds the part or unit names the engine documents for that place, with the
// aliases it accepts, in lower case.

// clang-format off
// DuckDB's date part specifiers (date_part, EXTRACT, date_trunc, date_diff, date_sub); the
// first kDuckdbIntervalUnitCount of them are its interval units (INTERVAL 'n' unit) as well.
constexpr std::string_view kDuckdbParts[] = {
    "year", "years", "y", "yr", "yrs", "quarter", "quarters", "month", "months", "mon", "mons",
    "week", "weeks", "w", "day", "days", "d", "hour", "hours", "h", "hr", "hrs", "minute",
    "minutes", "m", "min", "mins", "second", "seconds", "s", "sec", "secs", "millisecond",
    "milliseconds", "ms", "msec", "msecs", "microsecond", "microseconds", "us", "usec", "usecs",
    "decade", "decades", "century", "centuries", "millennium", "millennia",
    // date parts only
    "weekofyear", "dayofmonth", "dow", "dayofweek", "weekday", "isodow", "doy", "dayofyear",
    "isoyear", "yearweek", "epoch", "era", "julian", "timezone", "timezone_hour",
    "timezone_minute"};
constexpr std::size_t kDuckdbIntervalUnitCount = 48;
static_assert(kDuckdbParts[kDuckdbIntervalUnitCount - 1] == "millennia");
constexpr Words kDuckdbIntervalUnits = Words(kDuckdbParts).first(kDuckdbIntervalUnitCount);
// Trino's EXTRACT fields.
constexpr std::string_view kTrinoExtractFields[] = {
    "year", "quarter", "month", "week", "day", "day_of_month", "day_of_week", "dow",
    "day_of_year", "doy", "year_of_week", "yow", "hour", "minute", "second", "timezone_hour",
    "timezone_minute"};
// Trino's units of date_trunc, date_add and date_diff.
constexpr std::string_view kTrinoUnits[] = {
    "millisecond", "second", "minute", "hour", "day", "week", "month", "quarter", "year"};
// BigQuery's parts of DATE_TRUNC, TIMESTAMP_TRUNC, DATE_DIFF and TIMESTAMP_DIFF; the first
// ten are its interval parts (INTERVAL n part) too.
constexpr std::string_view kBigqueryParts[] = {
    "microsecond", "millisecond", "second", "minute", "hour", "day", "week", "month", "quarter",
    "year", "isoweek", "isoyear"};
constexpr Words kBigqueryIntervalParts = Words(kBigqueryParts).first(10);
// BigQuery's EXTRACT parts, and the three names the builders translate (dow, doy, yow).
constexpr std::string_view kBigqueryExtractParts[] = {
    "microsecond", "millisecond", "second", "minute", "hour", "dayofweek", "day", "dayofyear",
    "week", "isoweek", "month", "quarter", "year", "isoyear", "date", "time", "datetime", "dow",
    "doy", "yow"};
// DataFusion's interval units; the first ten (singular) are its date_trunc granularities.
constexpr std::string_view kDatafusionIntervalUnits[] = {
    "year", "quarter", "month", "week", "day", "hour", "minute", "second", "millisecond",
    "microsecond", "years", "quarters", "months", "weeks", "days", "hours", "minutes", "seconds",
    "milliseconds", "microseconds", "nanosecond", "nanoseconds", "decade", "decades", "century",
    "centuries", "millennium", "millennia"};
constexpr Words kDatafusionTruncUnits = Words(kDatafusionIntervalUnits).first(10);
// DataFusion's date_part fields.
constexpr std::string_view kDatafusionParts[] = {
    "year", "years", "quarter", "month", "months", "week", "weeks", "day", "days", "hour",
    "hours", "minute", "minutes", "second", "seconds", "millisecond", "milliseconds",
    "microsecond", "microseconds", "nanosecond", "nanoseconds", "dow", "doy", "isodow", "epoch"};
// The keywords of a window clause, the same in every dialect.
constexpr std::string_view kNullsHandling[] = {"respect", "ignore"};
constexpr std::string_view kFrameTypes[] = {"rows", "range", "groups"};
constexpr std::string_view kFrameBounds[] = {"unbounded preceding", "preceding", "current row",
                                             "following", "unbounded following"};
// clang-format on

// --- the table -----------------------------------------------------------------------------

// The four target dialects, in the order of the word lists below; any other SQL language
// reads DuckDB's (the generic templates and renderings are DuckDB's).
enum Target : unsigned { kDuckdb = 1, kTrino = 2, kBigquery = 4, kDatafusion = 8 };
constexpr unsigned kEveryTarget = kDuckdb | kTrino | kBigquery | kDatafusion;

std::size_t dialect_index(LanguageEnum language) {
  switch (language) {
    case LanguageEnum::TRINO:
      return 1;
    case LanguageEnum::BIGQUERY:
      return 2;
    case LanguageEnum::DATAFUSION:
      return 3;
    default:
      return 0;
  }
}
unsigned target_of(LanguageEnum language) { return 1u << dialect_index(language); }

struct WordParameter {
  std::string_view position;
  std::string_view what;       // "unit", "keyword": how messages name the word
  std::array<Words, 4> words;  // DuckDB, Trino, BigQuery, DataFusion
  // The dialects (Target bits) whose emitter of that road writes the argument's own text
  // where the word stands, so that only a literal word may be given.
  unsigned literal_only_templates = 0;
  unsigned literal_only_tree = 0;

  Words for_language(LanguageEnum language) const { return words[dialect_index(language)]; }
};

struct FunctionWords {
  std::string_view function;
  WordParameter parameter;
};

// DATE_SUBTRACT and DATE_DIFF: BigQuery writes the unit as a word on both roads.
constexpr WordParameter kElapsedUnit = {
    "unit",
    "unit",
    {kDuckdbParts, kTrinoUnits, kBigqueryParts, kDatafusionParts},
    kBigquery,
    kBigquery};

const FunctionWords kFunctionWords[] = {
    {"DATE_PART",
     {"unit",
      "unit",
      {kDuckdbParts, kTrinoExtractFields, kBigqueryExtractParts, kDatafusionParts},
      kTrino | kBigquery,
      kTrino | kBigquery}},
    {"DATE_TRUNC",
     {"unit",
      "unit",
      {kDuckdbParts, kTrinoUnits, kBigqueryParts, kDatafusionTruncUnits},
      kBigquery,
      kBigquery}},
    {"DATE_ADD",
     {"unit",
      "unit",
      {kDuckdbIntervalUnits, kTrinoUnits, kBigqueryIntervalParts, kDatafusionIntervalUnits},
      kBigquery,
      kBigquery}},
    {"DATE_SUBTRACT", kElapsedUnit},
    {"DATE_DIFF", kElapsedUnit},
};

// A window keyword: the same words in every dialect, always written as a word.
constexpr WordParameter window_keyword(std::string_view position, Words words) {
  return {position, "keyword", {words, words, words, words}, kEveryTarget, kEveryTarget};
}

// Window keywords: a position of this name is a word position of every function that has it.
const WordParameter kWindowWords[] = {
    window_keyword("nulls_handling", kNullsHandling),
    window_keyword("frame_type", kFrameTypes),
    window_keyword("frame_begin", kFrameBounds),
    window_keyword("frame_end", kFrameBounds),
};

std::string_view canonical_function(std::string_view function) {
  return function == "EXTRACT_FROM_DATE" ? std::string_view("DATE_PART") : function;
}

const WordParameter* function_parameter(std::string_view function) {
  function = canonical_function(function);
  for (const FunctionWords& entry : kFunctionWords)
    if (entry.function == function) return &entry.parameter;
  return nullptr;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower_ascii(text[i]) != lower_word[i]) return false;
  return true;
}

std::string code_part(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += c == '_' ? '-' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

// The text of a refused value in a message: its repr, cut after 60 characters.
std::string shown_text(std::string_view text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return pycompat::repr_str(text);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return pycompat::repr_str(text.substr(0, cut)) + "...";
}

[[noreturn]] void refuse(std::string_view function, const WordParameter& parameter,
                         const datamodel::Feature& feature,
                         const datamodel::LocalFeatures& local_features, LanguageEnum language,
                         const std::string* text) {
  const std::string name = feature.name;
  const std::string label = feature_label(name, &local_features);
  const std::string dialect(shared::enum_name(language));
  const std::string fn(canonical_function(function));
  std::string code = code_part(fn) + "-" + code_part(parameter.position);
  std::string message;
  if (text == nullptr) {
    code += "-NOT-SUPPORTED-DYNAMIC";
    message = "In " + fn + "(), parameter '" + std::string(parameter.position) +
              "' cannot be dynamic on " + dialect + " when defining " + label +
              ". Use a literal or CONST + @eval_as_literal(...).";
  } else {
    code += "-NOT-ALLOWED";
    message = fn + "() only accepts the " + std::string(parameter.what) + " names ";
    const Words words = parameter.for_language(language);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) message += ", ";
      message += words[i];
    }
    message += " (case-insensitive) on " + dialect + " when defining " + label + "; got " +
               shown_text(*text) + ".";
  }
  pycompat::Value extensions = pycompat::Value::dict(
      {{pycompat::Value("feature_name"), pycompat::Value(name)},
       {pycompat::Value("feature_label"), pycompat::Value(label)},
       {pycompat::Value("parameter"), pycompat::Value(std::string(parameter.position))}});
  throw UserException(std::move(code), std::move(message),
                      model::feature_location(name, local_features), extensions);
}

void check_one(std::string_view function, const WordParameter& parameter,
               const datamodel::Feature& feature, const datamodel::LocalFeatures& local_features,
               LanguageEnum language, EmitterRoad road) {
  // The argument is read in place: the check keeps no hold on it.
  const datamodel::ExprPtr* held = feature.params.find(parameter.position);
  if (held == nullptr || !*held || (*held)->is_empty()) return;
  const datamodel::Expr* arg = held->get();
  datamodel::ExprPtr named;
  if (!arg->is_literal()) {
    const unsigned literal_only =
        road == EmitterRoad::Tree ? parameter.literal_only_tree : parameter.literal_only_templates;
    // A word the request names is written out as its text where the dialect takes only a
    // word, and read by the database as a value elsewhere: its text is checked on every
    // dialect, as the literal itself is, so that U := ' DOY ' is refused on each rather than
    // failing in the database on some. A computed word is left to the database where it
    // may be one.
    named = named_literal(*held, local_features);
    if (named == nullptr) {
      if ((literal_only & target_of(language)) == 0) return;
      refuse(function, parameter, feature, local_features, language, nullptr);
    }
    arg = named.get();
  }
  const pycompat::Value& value = arg->get_value();
  const std::string text = value.is_str() ? std::string(value.as_str()) : value.str();
  for (std::string_view word : parameter.for_language(language))
    if (equals_ignoring_case(text, word)) return;
  refuse(function, parameter, feature, local_features, language, &text);
}

void check_window_words(std::string_view function, const datamodel::Feature& feature,
                        const datamodel::LocalFeatures& local_features, LanguageEnum language,
                        EmitterRoad road) {
  if (!holds_window_keywords(feature)) return;
  for (const WordParameter& parameter : kWindowWords)
    check_one(function, parameter, feature, local_features, language, road);
}

}  // namespace

datamodel::ExprPtr named_literal(const datamodel::ExprPtr& arg,
                                 const datamodel::LocalFeatures& local_features) {
  // A chain of aliases is short; the bound stops a cycle of them.
  datamodel::ExprPtr at = arg;
  for (int step = 0; step < 64 && at != nullptr && at->is_identifier(); ++step) {
    const datamodel::Feature* feature = local_features.get(at->get_value_identifier());
    if (feature == nullptr) return nullptr;
    const bool value = feature->function == "VALUE";
    if (!value && feature->function != "ALIAS") return nullptr;
    const datamodel::ExprPtr* next = feature->params.find(value ? "value" : "feature");
    if (next == nullptr) return nullptr;
    at = *next;
    if (value) return at != nullptr && at->is_literal() ? at : nullptr;
  }
  return nullptr;
}

void check_word_parameters(std::string_view function, const datamodel::Feature& feature,
                           const datamodel::LocalFeatures& local_features, LanguageEnum language,
                           EmitterRoad road) {
  if (const WordParameter* parameter = function_parameter(function))
    check_one(function, *parameter, feature, local_features, language, road);
  check_window_words(function, feature, local_features, language, road);
}

bool has_function_word_parameter(std::string_view function) {
  return function_parameter(function) != nullptr;
}

void check_word_parameters(std::string_view function, bool function_words,
                           const datamodel::Feature& feature,
                           const datamodel::LocalFeatures& local_features, LanguageEnum language,
                           EmitterRoad road) {
  if (function_words) {
    if (const WordParameter* parameter = function_parameter(function))
      check_one(function, *parameter, feature, local_features, language, road);
  }
  check_window_words(function, feature, local_features, language, road);
}

Words accepted_words(std::string_view function, std::string_view position, LanguageEnum language) {
  if (const WordParameter* parameter = function_parameter(function);
      parameter && parameter->position == position)
    return parameter->for_language(language);
  for (const WordParameter& parameter : kWindowWords)
    if (parameter.position == position) return parameter.for_language(language);
  return {};
}

}  // namespace lumora::translator
