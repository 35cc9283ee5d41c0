#include "inference_fixture.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::testing {

namespace {

using D = shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;

datamodel::FunctionConfig make(std::string name, std::vector<std::string> positions,
                               InferenceModeEnum mode = InferenceModeEnum::PARTIAL) {
  datamodel::FunctionConfig c;
  c.name = std::move(name);
  c.positions = std::move(positions);
  c.inference_mode = mode;
  c.category = FunctionCategoryEnum::MATH_ROUNDING;
  return c;
}

void add(datamodel::FunctionConfig c) { datamodel::register_function(std::move(c)); }

void load_chapter() {
  for (const char* f :
       {"ADD", "SUBTRACT", "MULTIPLY", "MODULO", "DIVIDE_TYPE", "TRY_DIVIDE_TYPE"}) {
    add(make(f, {"expr1", "expr2"}));
  }
  for (const char* f : {"EQUALS", "LESS_THAN", "GREATER_THAN"})
    add(make(f, {"expr1", "expr2", "digits"}));
  add(make("BETWEEN", {"expr", "lower", "upper", "digits"}));
  add(make("IS_NULL", {"expr", "type"}));
  add(make("GREATEST_FN", {"exprs"}));
  add(make("CLAMP", {"low", "high", "value"}));
  add(make("COMPARE_CHAIN", {"left", "rights", "operators", "digits"}));
  for (const char* f : {"CAST", "TRY_CAST", "UNSAFE_CAST"}) {
    datamodel::FunctionConfig c = make(f, {"expr", "as_type"});
    c.evaluation_kind = {shared::EvaluationKindEnum::DYNAMIC_FULL,
                         shared::EvaluationKindEnum::COMPILE_TIME};
    add(std::move(c));
  }
  add(make("UNARY_MINUS", {"expr"}));
  datamodel::FunctionConfig round = make("ROUND", {"expr", "digits"});
  round.int32_arguments = {{"digits", "decimal_places", "ROUND-DIGITS-OUT-OF-RANGE"}};
  add(std::move(round));
  add(make("CASE_WHEN", {"when", "then", "else"}));
  add(make("IF", {"condition", "true_value", "false_value"}));
  add(make("COALESCE_FN", {"values"}));
  add(make("NULLIF", {"expr", "value"}));
  add(make("ARRAY_CONSTRUCTOR", {"expressions"}));
  add(make("ROW_CONSTRUCTOR", {"expressions", "fields"}));
  add(make("VALUE", {"value"}));
  add(make("NULL", {"type"}));
  add(make("SEQUENCE", {"start", "stop", "step"}));
  add(make("INPUT", {"type"}));
  add(make("EMPTY", {}));
  add(make("ENTITY", {}, InferenceModeEnum::STATIC));
  add(make("SOURCE_HTTP", {}));
  {
    datamodel::FunctionConfig c = make("RANDOM", {}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::DOUBLE});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("CONCAT_FN", {"exprs"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::ARRAYVARCHAR, D::VARCHAR});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("LENGTH2", {"a", "b"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT, D::BIGINT});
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
    datamodel::FunctionConfig c = make("DYN", {"expr"}, InferenceModeEnum::DYNAMIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT});
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("DUCK_ONLY", {"expr"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT});
    c.allowlist = datamodel::DialectTokens{shared::LanguageEnum::DUCKDB};
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("TRINO_ONLY", {"expr"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::BIGINT});
    c.allowlist = datamodel::DialectTokens{shared::LanguageEnum::TRINO};
    add(std::move(c));
  }
  {
    datamodel::FunctionConfig c = make("TRUNC_TO", {"expr", "unit"}, InferenceModeEnum::STATIC);
    datamodel::add_signature(c.signatures, {D::BIGINT, D::VARCHAR, D::BIGINT});
    c.evaluation_kind = {shared::EvaluationKindEnum::DYNAMIC_FULL,
                         shared::EvaluationKindEnum::DYNAMIC_FULL};
    c.evaluation_kind_overrides = datamodel::EvaluationKindOverrides{
        {shared::LanguageEnum::BIGQUERY, {{"unit", shared::EvaluationKindEnum::COMPILE_TIME}}}};
    add(std::move(c));
  }
  for (const char* f : {"ARRAY_HISTOGRAM",
                        "ARRAY_ENUMERATE",
                        "ARRAY_ENUMERATE_FLATTEN",
                        "ARRAY_DISTINCT",
                        "ARRAY_MIN",
                        "PERMUTATIONS",
                        "UNWRAP_ONE",
                        "UNWRAP",
                        "FLATTEN",
                        "UNNEST",
                        "REPEAT",
                        "ARRAY_UNION",
                        "ARRAY_POSITION",
                        "CONTAINS",
                        "ZIP_FN",
                        "ARRAY_ROTATE",
                        "NGRAMS",
                        "ELEMENT_AT_POS",
                        "SLICE",
                        "INDEX_UNIQUE",
                        "INDEX_MULTI",
                        "ELEMENT_AT_KEY",
                        "ELEMENTS_AT_KEY",
                        "CARRY",
                        "EXTRACT",
                        "EXTERNAL_VIEW",
                        "EXTERNAL_SQL",
                        "EXTERNAL_SQL_EXTRACT",
                        "SOURCE_JDBC",
                        "EXTERNAL_HTTP",
                        "EXTERNAL_COLUMNS",
                        "BIND_SQL",
                        "BIND_VALUES",
                        "TRANSFORM_U",
                        "TRANSFORM_A",
                        "TRANSFORM_L",
                        "RECURSE",
                        "EXTEND",
                        "RELATED",
                        "RELATED_EXTEND",
                        "MACRO",
                        "POTENTIAL-MACRO-OR-UDF",
                        "MERGE_FN",
                        "ARRAY_MERGE_FN",
                        "ARRAY_MERGE_JOIN_FN",
                        "LAST_DAY_OF",
                        "DAYS_IN",
                        "DATE_SEQUENCE",
                        "UTC_TO_LOCAL",
                        "LOCAL_TO_UTC",
                        "FORMAT_FN",
                        "TO_BASE",
                        "MAKE_DATE",
                        "MAKE_TIMESTAMP",
                        "MAKE_INTERVAL"}) {
    add(make(f, {}));
  }
  // The aggregate and window records carry the properties the catalogue's records give.
  auto agg = [](std::string name, std::vector<std::string> positions, FunctionCategoryEnum cat,
                std::string rule, std::optional<datamodel::ArgumentCounts> counts = {}) {
    datamodel::FunctionConfig c = make(std::move(name), std::move(positions));
    c.category = cat;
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
  static std::once_flag once;
  std::call_once(once, [] {
    datamodel::use_catalogue_modules_for_testing({{"tests.inference_chapter", {&load_chapter}}});
  });
}

}  // namespace lumora::testing
