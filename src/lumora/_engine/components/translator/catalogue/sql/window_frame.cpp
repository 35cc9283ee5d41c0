// The frame of the window chapter: its name tables, the 14 positions of a window call, the
// two record shapes every entry pair follows, and the order in which the 84 entries are
// registered.

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate_support.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::LanguageEnum;

namespace {

constexpr std::array<std::string_view, 31> kWindowAggregateFunctions = {"WF_SUM",
                                                                        "WF_AVG",
                                                                        "WF_MIN",
                                                                        "WF_MAX",
                                                                        "WF_COUNT",
                                                                        "WF_ANY_VALUE",
                                                                        "WF_APPROX_DISTINCT",
                                                                        "WF_ARRAY_AGG",
                                                                        "WF_BOOL_AND",
                                                                        "WF_BOOL_OR",
                                                                        "WF_COUNT_IF",
                                                                        "WF_MIN_BY",
                                                                        "WF_MAX_BY",
                                                                        "WF_STDDEV_POP",
                                                                        "WF_STDDEV_SAMP",
                                                                        "WF_VAR_POP",
                                                                        "WF_VAR_SAMP",
                                                                        "WF_CORR",
                                                                        "WF_COVAR_POP",
                                                                        "WF_COVAR_SAMP",
                                                                        "WF_REGR_SLOPE",
                                                                        "WF_REGR_INTERCEPT",
                                                                        "WF_REGR_R2",
                                                                        "WF_PRODUCT",
                                                                        "WF_MEDIAN",
                                                                        "WF_QUANTILE_CONT",
                                                                        "WF_QUANTILE_DISC",
                                                                        "WF_BIT_AND",
                                                                        "WF_BIT_OR",
                                                                        "WF_BIT_XOR",
                                                                        "WF_STRING_AGG"};

struct NullaryRow {
  std::string_view name;
  sqltree::Kind kind;
};
constexpr NullaryRow kPureNullary[] = {{"RANK", sqltree::Kind::Rank},
                                       {"DENSE_RANK", sqltree::Kind::DenseRank},
                                       {"ROW_NUMBER", sqltree::Kind::RowNumber},
                                       {"PERCENT_RANK", sqltree::Kind::PercentRank},
                                       {"CUME_DIST", sqltree::Kind::CumeDist}};

constexpr std::array<std::string_view, 3> kRegressions = {"REGR_SLOPE", "REGR_INTERCEPT",
                                                          "REGR_R2"};
constexpr std::array<std::string_view, 3> kTwoArgStatistics = {"CORR", "COVAR_POP", "COVAR_SAMP"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool is_window_aggregate_function(std::string_view function) {
  return contains(kWindowAggregateFunctions, function);
}

std::optional<sqltree::Kind> window_pure_nullary_kind(std::string_view base_function) {
  for (const NullaryRow& row : kPureNullary) {
    if (row.name == base_function) return row.kind;
  }
  return std::nullopt;
}

bool is_window_regression(std::string_view base_function) {
  return contains(kRegressions, base_function);
}

bool is_window_two_arg_statistic(std::string_view base_function) {
  return contains(kTwoArgStatistics, base_function);
}

std::vector<std::string> generate_positions(std::string_view /*function*/) {
  return {
      "expressions",      "is_distinct",       "where",          "predicate_kind", "partition_by",
      "order_by",         "order_by_asc_desc", "order_by_nulls", "frame_type",     "frame_begin",
      "frame_begin_expr", "frame_end",         "frame_end_expr", "nulls_handling"};
}

std::vector<EvaluationKindEnum> generate_evaluation_kind() {
  using K = EvaluationKindEnum;
  return {K::DYNAMIC_ARRAY, K::DYNAMIC_FULL,  K::DYNAMIC_FULL,  K::DYNAMIC_FULL, K::DYNAMIC_ARRAY,
          K::DYNAMIC_ARRAY, K::DYNAMIC_ARRAY, K::DYNAMIC_ARRAY, K::DYNAMIC_FULL, K::DYNAMIC_FULL,
          K::DYNAMIC_FULL,  K::DYNAMIC_FULL,  K::DYNAMIC_FULL,  K::DYNAMIC_FULL};
}

dm::Example window_example(std::string call, std::string orl, std::string value, DataTypeEnum dtype,
                           std::string note, bool schema, std::vector<std::string> skipif) {
  dm::ExampleOptions options;
  if (schema) options.slt_schema_type = shared::display_name(dtype);
  if (!skipif.empty()) options.skipif = std::move(skipif);
  return aggregate_example(std::move(call), std::move(orl), std::move(value), dtype,
                           std::move(note), std::nullopt, std::move(options));
}

// --- entry records -------------------------------------------------------------------------

namespace {

// How one function departs from the family.
struct WindowRow {
  std::string_view function;
  bool duck_only = false;
};

// The catalogue in registration order: rows before the DuckDB-only run are registered
// pair by pair, operator first; the DuckDB-only rows as two runs, operators then
// functions.
constexpr WindowRow kCatalogue[] = {{"WF_LEAD"},
                                    {"WF_LAG"},
                                    {"WF_RANK"},
                                    {"WF_RANK_DENSE"},
                                    {"WF_SUM"},
                                    {"WF_AVG"},
                                    {"WF_MIN"},
                                    {"WF_MAX"},
                                    {"WF_COUNT"},
                                    {"WF_ROW_NUMBER"},
                                    {"WF_FIRST_VALUE"},
                                    {"WF_LAST_VALUE"},
                                    {"WF_NTILE"},
                                    {"WF_ANY_VALUE"},
                                    {"WF_APPROX_DISTINCT"},
                                    {"WF_ARRAY_AGG"},
                                    {"WF_BOOL_AND"},
                                    {"WF_BOOL_OR"},
                                    {"WF_COUNT_IF"},
                                    {"WF_MIN_BY"},
                                    {"WF_MAX_BY"},
                                    {"WF_STDDEV_POP"},
                                    {"WF_STDDEV_SAMP"},
                                    {"WF_VAR_POP"},
                                    {"WF_VAR_SAMP"},
                                    {"WF_CORR"},
                                    {"WF_COVAR_POP"},
                                    {"WF_COVAR_SAMP"},
                                    {"WF_REGR_SLOPE"},
                                    {"WF_REGR_INTERCEPT"},
                                    {"WF_REGR_R2"},
                                    {"WF_PERCENT_RANK"},
                                    {"WF_CUME_DIST"},
                                    {"WF_NTH_VALUE"},
                                    {"WF_PRODUCT", true},
                                    {"WF_MEDIAN", true},
                                    {"WF_QUANTILE_CONT", true},
                                    {"WF_QUANTILE_DISC", true},
                                    {"WF_BIT_AND", true},
                                    {"WF_BIT_OR", true},
                                    {"WF_BIT_XOR", true},
                                    {"WF_STRING_AGG", true}};

std::optional<std::vector<std::string>> aliases_of(std::string_view function) {
  if (function == "WF_ANY_VALUE") return std::vector<std::string>{"WF_ARBITRARY"};
  if (function == "WF_MIN_BY") return std::vector<std::string>{"WF_ARG_MIN"};
  if (function == "WF_MAX_BY") return std::vector<std::string>{"WF_ARG_MAX"};
  return std::nullopt;
}

bool is_min_max_by(std::string_view function) {
  return function == "WF_MIN_BY" || function == "WF_MAX_BY";
}

dm::OperatorConfig window_operator(const WindowRow& row, WindowEntryDoc doc) {
  const std::string function(row.function);
  dm::OperatorConfig config;
  config.name = function + "_OP";
  config.display_name = get_window_display_name(function);
  config.category = doc.category;
  if (row.duck_only || is_min_max_by(function)) config.linked_functions = {function};
  config.doc =
      window_operator_doc_base(std::move(doc.description), doc.display_order,
                               generate_window_operator_text_diagram(function),
                               std::move(doc.notes), generate_window_function_railroad(function));
  config.examples = std::move(doc.examples);
  return config;
}

dm::FunctionConfig window_function(const WindowRow& row, shared::FunctionCategoryEnum category) {
  const std::string function(row.function);
  dm::FunctionConfig config;
  config.name = function;
  config.has_operator_form = true;
  config.aliases = aliases_of(function);
  config.category = category;
  if (row.duck_only) {
    config.allowlist = dm::DialectTokens{LanguageEnum::DUCKDB};
    config.linked_operators = {function + "_OP"};
    config.templates = generate_window_function_templates_duck_only(function);
  } else {
    config.templates = generate_window_function_templates(function);
    if (is_window_regression(window_base_name(function))) {
      config.templates.set(LanguageEnum::BIGQUERY,
                           generate_regr_window_templates_bigquery(function));
    }
  }
  if (is_min_max_by(function)) config.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  config.sqlglot_builder = make_window_sqlglot_builder(function, row.duck_only);
  config.positions = generate_positions(function);
  config.evaluation_kind = generate_evaluation_kind();
  config.inference_mode = shared::InferenceModeEnum::DYNAMIC;
  dm::FunctionDoc doc;
  doc.tags = {dm::Tag::SKIP_DOC_GENERATION};
  if (function == "WF_APPROX_DISTINCT") doc.tags.push_back(dm::Tag::NO_EXAMPLES);
  config.doc = std::move(doc);
  return config;
}

}  // namespace

void load_window_functions() {
  std::map<std::string, WindowEntryDoc, std::less<>> docs;
  for (auto family : {&navigation_window_docs, &ranking_window_docs, &aggregate_window_docs,
                      &statistics_window_docs, &duckdb_only_window_docs}) {
    for (WindowEntryDoc& doc : family()) {
      std::string name = doc.function;
      docs.emplace(std::move(name), std::move(doc));
    }
  }
  const auto doc_of = [&docs](std::string_view function) -> WindowEntryDoc& {
    auto it = docs.find(function);
    if (it == docs.end()) {
      throw shared::ApplicationException("WINDOW-DOCUMENTATION-MISSING",
                                         "No documentation for " + std::string(function) + ".");
    }
    return it->second;
  };
  std::vector<const WindowRow*> duck_only;
  for (const WindowRow& row : kCatalogue) {
    if (row.duck_only) {
      duck_only.push_back(&row);
      continue;
    }
    WindowEntryDoc& doc = doc_of(row.function);
    const shared::FunctionCategoryEnum category = doc.category;
    dm::register_operator(window_operator(row, std::move(doc)));
    dm::register_function(window_function(row, category));
  }
  std::vector<shared::FunctionCategoryEnum> categories;
  for (const WindowRow* row : duck_only) {
    WindowEntryDoc& doc = doc_of(row->function);
    categories.push_back(doc.category);
    dm::register_operator(window_operator(*row, std::move(doc)));
  }
  for (std::size_t i = 0; i < duck_only.size(); ++i) {
    dm::register_function(window_function(*duck_only[i], categories[i]));
  }
}

namespace {
constexpr std::string_view kModule = "lumora._engine.components.translator.functions.sql.window";
}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, "window", &load_window_functions);

}  // namespace lumora::translator::functions
