// The module tables of inference: the ordered type rules, the source functions, the CAST
// conversion pairs and the function lists of the call validators. Built once, read only.

#include <algorithm>
#include <array>
#include <unordered_map>

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference {

using shared::DataTypeEnum;

namespace {

// Exact, case-sensitive linear search. N is deduced from the argument, so one helper serves the
// name tables of different sizes.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// A rule's id is its name without the "_infer_" that every rule's name starts with.
constexpr std::string_view kRulePrefix = "_infer_";
// Cuts the first seven characters without checking what they are, so a rule named otherwise would
// get a wrong id. `_infer_zip` becomes `zip`.
constexpr std::string_view rule_id(std::string_view name) {
  return name.substr(kRulePrefix.size());
}
// The id and the function pointer come from the same token, so they cannot drift apart. The id is
// a view into a string literal, which lives as long as the program.
#define LUMORA_RULE_ENTRY(name) NamedRule{rule_id(#name), &rules::name},
constexpr NamedRule kHandlers[] = {LUMORA_INFERENCE_RULES(LUMORA_RULE_ENTRY)};
#undef LUMORA_RULE_ENTRY
// Adding or removing a rule in LUMORA_INFERENCE_RULES changes this count; the build stops until
// the number here is updated too.
static_assert(std::size(kHandlers) == 90);

// Maps a function to the parameter that holds its variadic arguments;
// validate_variadic_param_types reads that parameter to compare their types. Keep the declared
// size equal to the number of entries: a larger size would leave empty pairs at the end, and an
// empty function name would then match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kVariadicParamNames = {{
    {"ARRAY_CONCAT_FN", "list_of_exprs"},
    {"ALL_FN", "array"},
    {"ANY_FN", "array"},
    {"NONE_FN", "array"},
    {"GREATEST_FN", "exprs"},
    {"LEAST_FN", "exprs"},
    {"COALESCE_FN", "values"},
    {"CONCAT_FN", "exprs"},
    {"CONCAT_WS_FN", "exprs"},
}};

// These functions also appear in kVariadicParamNames, but validate_variadic_param_types returns
// early for them, so arguments of differing types are not refused there.
constexpr std::array<std::string_view, 3> kVariadicUnifyTypes = {"COALESCE_FN", "GREATEST_FN",
                                                                 "LEAST_FN"};

// A function listed here skips the check that refuses entity annotations on its arguments.
// Aggregate and window functions are recognised separately in annotations_checked and need no
// entry for that.
constexpr std::array<std::string_view, 13> kAnnotationExempt = {"ROW_CONSTRUCTOR",
                                                                "BIND_VALUES",
                                                                "BIND_SQL",
                                                                "BIND_SQL_OR",
                                                                "BIND_COLUMNS",
                                                                "VARIANT",
                                                                "EXTEND",
                                                                "CARRY",
                                                                "AGGREGATE",
                                                                "ARRAY_MERGE_FN",
                                                                "ARRAY_MERGE_JOIN_FN",
                                                                "EXTERNAL_COLUMNS",
                                                                "EXTRACT"};

// Has the same effect in annotations_checked as the exempt table, though each has its own
// predicate. UNSAFE_CAST has to stay listed: the refusal message tells users to remove an
// annotation with it, and that call must accept an annotated argument.
constexpr std::array<std::string_view, 25> kAnnotationPassthrough = {"CAST",
                                                                     "CAST_PG",
                                                                     "TRY_CAST",
                                                                     "UNSAFE_CAST",
                                                                     "TYPEOF",
                                                                     "ALIAS",
                                                                     "POTENTIAL-MACRO-OR-UDF",
                                                                     "PARENTHESIZED",
                                                                     "RELATED_EXTEND",
                                                                     "RELATED",
                                                                     "EQUALS",
                                                                     "NOT_EQUALS",
                                                                     "IS_NULL",
                                                                     "IS_NOT_NULL",
                                                                     "IF",
                                                                     "CASE_WHEN",
                                                                     "CASE_WHEN_VALUE",
                                                                     "ARRAY_AGG",
                                                                     "JSON_PARSE_AS",
                                                                     "REPEAT",
                                                                     "STARTS_WITH",
                                                                     "ENDS_WITH",
                                                                     "CONTAINS",
                                                                     "IS_DISTINCT_FROM",
                                                                     "IS_NOT_DISTINCT_FROM"};

// Names carry the WF_ prefix and are matched whole, so `SUM` or `AGG_SUM` is not found.
constexpr std::array<std::string_view, 31> kWindowAggregatesForPredicate = {
    "WF_ANY_VALUE",     "WF_APPROX_DISTINCT",
    "WF_ARRAY_AGG",     "WF_AVG",
    "WF_BIT_AND",       "WF_BIT_OR",
    "WF_BIT_XOR",       "WF_BOOL_AND",
    "WF_BOOL_OR",       "WF_COUNT",
    "WF_COUNT_IF",      "WF_MAX",
    "WF_MAX_BY",        "WF_MIN",
    "WF_MIN_BY",        "WF_MEDIAN",
    "WF_PRODUCT",       "WF_QUANTILE_CONT",
    "WF_QUANTILE_DISC", "WF_STRING_AGG",
    "WF_SUM",           "WF_STDDEV_POP",
    "WF_STDDEV_SAMP",   "WF_VAR_POP",
    "WF_VAR_SAMP",      "WF_CORR",
    "WF_COVAR_POP",     "WF_COVAR_SAMP",
    "WF_REGR_SLOPE",    "WF_REGR_INTERCEPT",
    "WF_REGR_R2"};

using CastPair = std::pair<DataTypeEnum, DataTypeEnum>;

// Builds the permitted conversions as directed (source, target) pairs: listing one direction does
// not permit the other. The integer and floating families come from shared::subset, so a family
// added to either subset gains its conversions here without an edit.
std::vector<CastPair> build_cast_pairs() {
  const std::vector<DataTypeEnum> ints = shared::subset("integers");
  const std::vector<DataTypeEnum> floats = shared::subset("floatings");
  using D = DataTypeEnum;
  // Conversions that do not follow from the integer and floating subsets. INTERVAL to VARCHAR is
  // listed in that direction only, while DATE and TIMESTAMP convert both ways.
  std::vector<CastPair> out = {
      {D::VARCHAR, D::DATE},     {D::VARCHAR, D::TIMESTAMP}, {D::DATE, D::TIMESTAMP},
      {D::TIMESTAMP, D::DATE},   {D::DATE, D::VARCHAR},      {D::TIMESTAMP, D::VARCHAR},
      {D::INTERVAL, D::VARCHAR}, {D::VARCHAR, D::BITSTRING}, {D::BITSTRING, D::VARCHAR},
      {D::DECIMAL, D::VARCHAR},  {D::VARCHAR, D::DECIMAL}};
  for (D i : ints)
    for (D f : floats) out.emplace_back(i, f);
  for (D f : floats)
    for (D i : ints) out.emplace_back(f, i);
  // Pairs of a family with itself are skipped, so is_cast_valid_pair answers false for a cast to
  // the same integer type. Three integer families would give 3 * 2 = 6 pairs.
  for (D a : ints)
    for (D b : ints)
      if (a != b) out.emplace_back(a, b);
  for (D a : floats)
    for (D b : floats)
      if (a != b) out.emplace_back(a, b);
  for (D i : ints) out.emplace_back(i, D::VARCHAR);
  for (D f : floats) out.emplace_back(f, D::VARCHAR);
  for (D i : ints) out.emplace_back(D::VARCHAR, i);
  for (D f : floats) out.emplace_back(D::VARCHAR, f);
  // DECIMAL is joined to the numeric families explicitly, in both directions, as the loops above
  // pair only integers and floatings with each other.
  for (D i : ints) out.emplace_back(i, D::DECIMAL);
  for (D f : floats) out.emplace_back(f, D::DECIMAL);
  for (D i : ints) out.emplace_back(D::DECIMAL, i);
  for (D f : floats) out.emplace_back(D::DECIMAL, f);
  return out;
}

// Built on the first call, which C++ makes safe between threads, and not during start-up, so it
// does not depend on the order in which other files initialise their statics.
const std::vector<CastPair>& cast_pairs_table() {
  static const std::vector<CastPair> table = build_cast_pairs();
  return table;
}

// Must stay unchanged after construction: find_source_function hands out pointers to its elements,
// and source_functions a span over them.
const std::vector<SourceFunction>& source_table() {
  static const std::vector<SourceFunction> table = {
      {"EXTERNAL_SQL_QUERY", datamodel::make_scalar("SQLSOURCE")},
      {"EXTERNAL_VIEW_QUERY", datamodel::make_scalar("VIEWSOURCE")},
      {"SOURCE_HTTP", datamodel::make_scalar("HTTPSOURCE")},
      {"SOURCE_REDIS", datamodel::make_scalar("REDISSOURCE")}};
  return table;
}

}  // namespace

std::span<const NamedRule> inference_handlers() { return kHandlers; }

// Takes the id without the rule prefix, such as `zip`, and returns null when no rule has it, so
// the caller must test the result before calling it.
TypeRule find_inference_rule(std::string_view id) {
  // Every feature typed asks for its rule: an index of the fixed table, made once, answers
  // what a scan of it would (the first rule of an id).
  static const std::unordered_map<std::string_view, TypeRule> index = [] {
    std::unordered_map<std::string_view, TypeRule> out;
    // try_emplace leaves an entry already present untouched; assigning through operator[] would
    // let a later duplicate replace the first. The keys are views into the rule names and copy no
    // text.
    for (const NamedRule& rule : kHandlers) out.try_emplace(rule.name, rule.rule);
    return out;
  }();
  const auto found = index.find(id);
  return found == index.end() ? nullptr : found->second;
}

std::span<const SourceFunction> source_functions() { return source_table(); }

// Returns null for a name that is not a source function; otherwise the pointer stays valid for the
// rest of the program and is not owned by the caller.
const SourceFunction* find_source_function(std::string_view name) {
  for (const SourceFunction& s : source_table()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::span<const std::pair<DataTypeEnum, DataTypeEnum>> cast_valid_pairs() {
  return cast_pairs_table();
}

// The order of the arguments matters: (INTERVAL, VARCHAR) is found among the fixed pairs, but its
// reverse is not one of them.
bool is_cast_valid_pair(DataTypeEnum source, DataTypeEnum target) {
  const auto& t = cast_pairs_table();
  return std::find(t.begin(), t.end(), CastPair{source, target}) != t.end();
}

// An empty result means the function has no variadic parameter to check;
// variadic_param_types_checked relies on exactly that.
std::optional<std::string_view> variadic_param_name(std::string_view function) {
  for (const auto& [f, p] : kVariadicParamNames) {
    if (f == function) return p;
  }
  return std::nullopt;
}

// True tells validate_variadic_param_types to leave differing argument types alone.
bool is_variadic_unify_types_function(std::string_view function) {
  return in(kVariadicUnifyTypes, function);
}
bool is_annotation_exempt_function(std::string_view function) {
  return in(kAnnotationExempt, function);
}
// Either this or is_annotation_exempt_function being true is enough to skip the annotation check.
bool is_annotation_passthrough_function(std::string_view function) {
  return in(kAnnotationPassthrough, function);
}
bool is_window_aggregate_function_for_predicate(std::string_view function) {
  return in(kWindowAggregatesForPredicate, function);
}

// An absent form counts as not an operator. The presence test comes first because reading an empty
// optional is undefined.
bool is_operator_stylistic_form(std::optional<shared::StylisticFormEnum> form) {
  using S = shared::StylisticFormEnum;
  return form && (*form == S::OPERATOR || *form == S::KEYWORD || *form == S::SPECIAL);
}

// Compares the type's name as text, so the spelling and upper case must match exactly.
bool is_input_type_not_yet_bindable(std::string_view type_name) {
  return type_name == "EMPTY" || type_name == "UNSPECIFIED";
}

}  // namespace lumora::translator::inference
