/*
 * Supplies a small function catalogue for the inference tests, in which a record is little more
 * than a name, its argument positions and the means to type it. The make overloads build a record
 * with defaults, load_chapter adjusts some of them and registers them all through add, and
 * install_inference_catalogue hands that loader to the registry. Typing comes from a named rule,
 * from signatures listing the argument types followed by the result, or from neither. The install
 * call has to come before a test looks up one of these names.
 */
#include "inference_fixture.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::testing {

namespace {

using D = shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;

// A record typed by the type rule `rule` (the id the catalogue's record of the same name
// gives), or by its signatures alone when `rule` is empty.
datamodel::FunctionConfig make(std::string name, std::vector<std::string> positions,
                               InferenceModeEnum mode = InferenceModeEnum::PARTIAL,
                               std::string rule = {}) {
  datamodel::FunctionConfig c;
  c.name = std::move(name);
  c.positions = std::move(positions);
  // PARTIAL is the default and goes with the records typed by a rule. Those typed by signatures
  // pass STATIC or DYNAMIC explicitly.
  c.inference_mode = mode;
  // A placeholder shared by the plain records. The aggregate and window records replace it, as
  // their category is set on purpose.
  c.category = FunctionCategoryEnum::MATH_ROUNDING;
  // An empty rule leaves inference_rule as the record was constructed, so "no rule" stays distinct
  // from a rule with an empty name.
  if (!rule.empty()) c.inference_rule = std::move(rule);
  return c;
}

// Lets a rule be given as the third argument without spelling out the mode. A string literal
// converts to std::string but not to the enum, so make(f, {...}, "cast") lands here and
// make("ENTITY", {}, InferenceModeEnum::STATIC) picks the overload above.
datamodel::FunctionConfig make(std::string name, std::vector<std::string> positions,
                               std::string rule) {
  return make(std::move(name), std::move(positions), InferenceModeEnum::PARTIAL, std::move(rule));
}

void add(datamodel::FunctionConfig c) { datamodel::register_function(std::move(c)); }

void load_chapter() {
  for (const char* f :
       {"ADD", "SUBTRACT", "MULTIPLY", "MODULO", "DIVIDE_TYPE", "TRY_DIVIDE_TYPE"}) {
    add(make(f, {"expr1", "expr2"}, "arithmetic"));
  }
  for (const char* f : {"EQUALS", "LESS_THAN", "GREATER_THAN"})
    add(make(f, {"expr1", "expr2", "digits"}, "binary_comparison"));
  add(make("BETWEEN", {"expr", "lower", "upper", "digits"}, "between"));
  add(make("IS_NULL", {"expr", "type"}, "null_test"));
  add(make("GREATEST_FN", {"exprs"}, "greatest"));
  add(make("CLAMP", {"low", "high", "value"}, "clamp"));
  add(make("COMPARE_CHAIN", {"left", "rights", "operators", "digits"}, "compare_chain"));
  for (const char* f : {"CAST", "TRY_CAST", "UNSAFE_CAST"}) {
    datamodel::FunctionConfig c = make(f, {"expr", "as_type"}, "cast");
    // One kind per position, in order: expr may be any run-time value, while as_type has to be
    // known at compile time.
    c.evaluation_kind = {shared::EvaluationKindEnum::DYNAMIC_FULL,
                         shared::EvaluationKindEnum::COMPILE_TIME};
    add(std::move(c));
  }
  add(make("UNARY_MINUS", {"expr"}, "unary"));
  datamodel::FunctionConfig round = make("ROUND", {"expr", "digits"}, "round");
  // Names the argument to be checked first and the error code last. The argument must be spelled
  // as in the positions above, here "digits".
  round.int32_arguments = {{"digits", "decimal_places", "ROUND-DIGITS-OUT-OF-RANGE"}};
  add(std::move(round));
  add(make("CASE_WHEN", {"when", "then", "else"}, "case_when"));
  add(make("IF", {"condition", "true_value", "false_value"}, "if"));
  add(make("COALESCE_FN", {"values"}, "coalesce"));
  add(make("NULLIF", {"expr", "value"}, "nullif"));
  add(make("ARRAY_CONSTRUCTOR", {"expressions"}, "constructors"));
  add(make("ROW_CONSTRUCTOR", {"expressions", "fields"}, "constructors"));
  add(make("VALUE", {"value"}, "value"));
  add(make("NULL", {"type"}, "null"));
  add(make("SEQUENCE", {"start", "stop", "step"}, "sequence"));
  // A declared input, with the stage kind the catalogue's record names.
  datamodel::FunctionConfig input = make("INPUT", {"type"}, "external_extract_input");
  input.stage_kind = "input";
  add(std::move(input));
  add(make("EMPTY", {}, "empty"));
  // Has neither a rule nor a signature, so a lookup finds the record but no type comes from it.
  add(make("ENTITY", {}, InferenceModeEnum::STATIC));
  add(make("SOURCE_HTTP", {}, "source_functions"));
  add(make("EXTERNAL_WITH_BINDINGS", {"features", "catalog"}, "external_with_bindings"));
  // Two names of one length that share their first, middle and last bytes.
  add(make("TWIN_AI", {"type"}, "null"));
  // The twin gets another rule and another argument name than TWIN_AI, so a lookup that confused
  // the two names would show up as a wrong type.
  add(make("TWIN_BI", {"value"}, "value"));
  {
    datamodel::FunctionConfig c = make("RANDOM", {}, InferenceModeEnum::STATIC);
    // A signature lists the argument types and then the result, so for a function without
    // arguments the single DOUBLE is the result.
    datamodel::add_signature(c.signatures, {D::DOUBLE});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("CONCAT_FN", {"exprs"}, InferenceModeEnum::STATIC);
    // The variadic argument is one position of array type: "exprs" takes ARRAYVARCHAR and the
    // result is VARCHAR.
    datamodel::add_signature(c.signatures, {D::ARRAYVARCHAR, D::VARCHAR});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("LENGTH2", {"a", "b"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT, D::BIGINT});
    // A second signature on the same record. The first argument tells them apart: BIGINT leads to
    // the BIGINT result, VARCHAR to the VARCHAR one.
    datamodel::add_signature(c.signatures, {D::VARCHAR, D::GUESS, D::VARCHAR});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("UPPER", {"expr"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::VARCHAR, D::VARCHAR});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("MAKE_ROW", {"expr"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::ROW});
    add(std::move(c));
  }
  {
    // Has the same BIGINT to BIGINT signature as the single-dialect records below, but the DYNAMIC
    // mode, so a difference in outcome comes from the mode.
    datamodel::FunctionConfig c = make("DYN", {"expr"}, InferenceModeEnum::DYNAMIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("DUCK_ONLY", {"expr"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT});
    // The allow list is the only thing that separates this record from TRINO_ONLY, so the pair
    // exercises the dialect check from both sides.
    c.allowlist = datamodel::DialectTokens{shared::LanguageEnum::DUCKDB};
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("TRINO_ONLY", {"expr"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT});
    c.allowlist = datamodel::DialectTokens{shared::LanguageEnum::TRINO};
    add(std::move(c));
  }
  // Records whose last argument one dialect refuses.
  for (const auto& [f, last] : {std::pair{"STRPOS", "instance"}, std::pair{"SPLIT", "limit"}}) {
    datamodel::FunctionConfig c = make(f, {"expr", "search", last}, InferenceModeEnum::STATIC);
    // Four types for three positions: expr and search are VARCHAR, the last argument is BIGINT,
    // and the final BIGINT is the result. SPLIT shares this signature, since the records differ
    // only in the name of the last argument.
    datamodel::add_signature(c.signatures, {D::VARCHAR, D::VARCHAR, D::BIGINT, D::BIGINT});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("TRUNC_TO", {"expr", "unit"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::VARCHAR, D::BIGINT});
    c.evaluation_kind = {shared::EvaluationKindEnum::DYNAMIC_FULL,
                         shared::EvaluationKindEnum::DYNAMIC_FULL};
    // The override is keyed by dialect and then by argument. For BigQuery "unit" has to be known
    // at compile time, while other dialects keep DYNAMIC_FULL from the list above and "expr" is
    // untouched everywhere.
    c.evaluation_kind_overrides = datamodel::EvaluationKindOverrides{
        {shared::LanguageEnum::BIGQUERY, {{"unit", shared::EvaluationKindEnum::COMPILE_TIME}}}};
    add(std::move(c));
  }
  // Records of no argument, each under the type rule of the catalogue's record.
  const std::pair<const char*, const char*> ruled[] = {
      {"ARRAY_HISTOGRAM", "array_histogram"},
      {"ARRAY_ENUMERATE", "array_enumerate"},
      {"ARRAY_ENUMERATE_FLATTEN", "array_enumerate_flatten"},
      {"ARRAY_DISTINCT", "array_distinct"},
      {"ARRAY_MIN", "array_extremum"},
      {"PERMUTATIONS", "combinations"},
      {"UNWRAP_ONE", "unwrap_flatten"},
      {"UNWRAP", "unwrap_flatten"},
      {"FLATTEN", "unwrap_flatten"},
      {"UNNEST", "unwrap_flatten"},
      {"REPEAT", "repeat"},
      {"ARRAY_UNION", "array_set_operation"},
      {"ARRAY_REMOVE", "array_remove"},
      {"ARRAY_POSITION", "array_position"},
      {"CONTAINS", "contains"},
      {"ZIP_FN", "zip"},
      {"ARRAY_ROTATE", "array_rotate"},
      {"NGRAMS", "ngrams"},
      {"ELEMENT_AT_POS", "element_at_pos"},
      {"SLICE", "slice"},
      {"INDEX_UNIQUE", "index_unique"},
      {"INDEX_MULTI", "index_multi"},
      {"ELEMENT_AT_KEY", "element_at_key"},
      {"ELEMENTS_AT_KEY", "elements_at_key"},
      {"CARRY", "carry"},
      {"EXTRACT", "extract"},
      {"EXTERNAL_VIEW", "external_sql_view"},
      {"EXTERNAL_SQL", "external_sql_view"},
      {"EXTERNAL_SQL_EXTRACT", "external_extract_input"},
      {"SOURCE_JDBC", "source_jdbc"},
      {"EXTERNAL_HTTP", "external_http"},
      {"EXTERNAL_COLUMNS", "external_columns"},
      {"BIND_SQL", "bind"},
      {"BIND_VALUES", "bind"},
      {"TRANSFORM_U", "transforms"},
      {"TRANSFORM_A", "transforms"},
      {"TRANSFORM_L", "transforms"},
      {"RECURSE", "transforms"},
      {"EXTEND", "extend"},
      {"RELATED", "related"},
      {"RELATED_EXTEND", "related_extend"},
      {"MACRO", "named_after_function"},
      {"POTENTIAL-MACRO-OR-UDF", "potential_macro_or_udf"},
      {"MERGE_FN", "merge_functions"},
      {"ARRAY_MERGE_FN", "merge_functions"},
      {"ARRAY_MERGE_JOIN_FN", "merge_functions"},
      {"LAST_DAY_OF", "last_day_of"},
      {"DAYS_IN", "days_in"},
      {"DATE_SEQUENCE", "date_sequence"},
      {"UTC_TO_LOCAL", "utc_to_local"},
      {"LOCAL_TO_UTC", "local_to_utc"},
      {"FORMAT_FN", "format"},
      {"TO_BASE", "to_base"},
      {"MAKE_DATE", "make_from_row_parts"},
      {"MAKE_TIMESTAMP", "make_from_row_parts"},
      {"MAKE_INTERVAL", "make_from_row_parts"},
  };
  // Positions and signatures stay empty, so the rule alone decides the type. Several names may
  // share a rule, as the four under "transforms" do.
  for (const auto& [f, rule] : ruled) add(make(f, {}, rule));
  // The aggregate and window records carry the properties the catalogue's records give.
  auto agg = [](std::string name, std::vector<std::string> positions, FunctionCategoryEnum cat,
                std::string rule, std::optional<datamodel::ArgumentCounts> counts = {}) {
    // Read from the name before the next line moves it away; swapping the two would test a
    // moved-from string. WF_LAG gives "window", AGG_SUM gives "aggregate".
    const std::string type_rule = name.starts_with("WF_") ? "window" : "aggregate";
    datamodel::FunctionConfig c = make(std::move(name), std::move(positions), type_rule);
    c.category = cat;
    // This is the rule for the result type, such as SUM or BIGINT, and is separate from type_rule,
    // which selects the inference routine.
    c.result_rule = std::move(rule);
    c.window_argument_counts = counts;
    add(std::move(c));
  };
  agg("AGG_SUM", {"expr", "group_by", "where", "is_distinct"}, FunctionCategoryEnum::GROUP_BY,
      "SUM");
  agg("AGG_COUNT", {"expr", "group_by", "where", "is_distinct"}, FunctionCategoryEnum::GROUP_BY,
      "BIGINT");
  agg("AGG_CORR", {"expr_y", "expr_x", "group_by", "where", "is_distinct"},
      FunctionCategoryEnum::GROUP_BY, "DOUBLE");
  const std::vector<std::string> window_positions = {"expressions", "partition_by", "where",
                                                     "predicate_kind", "is_distinct"};
  // The counts bound how many items "expressions" may hold: one to three for WF_LAG, none for
  // WF_ROW_NUMBER, one or two for WF_MAX. WF_SUM and the aggregates leave them unset.
  agg("WF_LAG", window_positions, FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET, "OFFSET",
      datamodel::ArgumentCounts{1, 3});
  agg("WF_ROW_NUMBER", window_positions, FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET, "BIGINT",
      datamodel::ArgumentCounts{0, 0});
  agg("WF_MAX", window_positions, FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET, "EXTREMUM",
      datamodel::ArgumentCounts{1, 2});
  agg("WF_SUM", window_positions, FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET, "SUM");
}

}  // namespace

void install_inference_catalogue() {
  // The static flag is shared by all callers in the process, so each test may call this function
  // and the catalogue is still installed once, even from several threads. If the installation
  // throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    datamodel::use_catalogue_modules_for_testing({{"tests.inference_chapter", {&load_chapter}}});
  });
}

}  // namespace lumora::testing
