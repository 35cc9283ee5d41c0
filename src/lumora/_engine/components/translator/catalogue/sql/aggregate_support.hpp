#pragma once
// Helpers shared by the files of the aggregate chapter: tree pieces the builders share and
// the two record shapes every aggregate entry pair is built from.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// --- tree pieces -------------------------------------------------------------------------

// CAST(node AS <the feature's type>).
sqltree::NodePtr cast_to_feature_type(const sqlg::SqlgBuild& b, sqltree::NodePtr node);
// The feature's SQL type as upper-case text of the postgres family of dialects.
std::string feature_type_text(const sqlg::SqlgBuild& b);
// Folds the condition into the aggregated values of `args` (the counts of the top-N forms
// stay as they are); nothing without a condition.
void fold_value_operands(const sqlg::SqlgBuild& b, std::string_view base_function,
                         sqltree::NodeList& args, const datamodel::ExprPtr& where);
// Whether a boolean literal parameter is present and true.
bool literal_flag(const sqlg::SqlgBuild& b, std::string_view param_name);

// --- entry records -----------------------------------------------------------------------

// The documented operator entry AGG_<base>_OP.
struct AggregateOperator {
  std::string base;
  shared::FunctionCategoryEnum category;
  std::string description;
  int display_order;
  std::string notes;
  std::string text_diagram;
  datamodel::ExampleList examples;
  // The function entries named by the operator (none for most).
  std::vector<std::string> linked_functions = {};
};
void add_aggregate_operator(AggregateOperator op);

// The internal function entry AGG_<base>; excluded from the documentation, no examples.
struct AggregateFunction {
  std::string base;
  shared::FunctionCategoryEnum category;
  std::vector<std::string> positions;
  // One per position; empty means DYNAMIC_FULL for every position.
  std::vector<shared::EvaluationKindEnum> evaluation_kind;
  datamodel::FunctionTemplates templates;
  datamodel::SqlglotBuilder builder;
  std::optional<std::vector<std::string>> aliases = std::nullopt;
  std::optional<datamodel::DialectTokens> denylist = std::nullopt;
  std::optional<datamodel::EvaluationKindOverrides> evaluation_kind_overrides = std::nullopt;
  datamodel::FunctionSignatures signatures = {};
  bool dynamic_inference = true;
};
void add_aggregate_function(AggregateFunction fn);

// An aggregate with the generated templates and the plain tree builder (one operand unless
// `positions` says otherwise); its operator entry first, then its function entry.
struct PlainAggregate {
  std::string base;
  shared::FunctionCategoryEnum category;
  std::string description;
  int display_order;
  std::string notes;
  datamodel::ExampleList examples;
  std::vector<std::string> positions = {"expr", "group_by", "where"};
  // The one-operand text diagram when empty.
  std::string text_diagram = {};
  std::optional<std::vector<std::string>> aliases = std::nullopt;
  // One per position; empty means DYNAMIC_FULL for every position.
  std::vector<shared::EvaluationKindEnum> evaluation_kind = {};
};
void add_plain_pair(PlainAggregate aggregate);

// An example whose expected output is a value, its type and optionally a precision.
datamodel::Example aggregate_example(std::string call, std::string orl, std::string value,
                                     shared::DataTypeEnum dtype, std::string note,
                                     std::optional<int> precision = std::nullopt,
                                     datamodel::ExampleOptions options = {});
// Note lines joined by line feeds, none after the last.
std::string note_lines(const std::vector<std::string_view>& lines);
// The ANY_VALUE-style note that closes most aggregate notes.
inline constexpr std::string_view kWhereNote =
    "- Can be used with WHERE clause to filter before aggregation";
inline constexpr std::string_view kGroupByNote =
    "- Can be used with GROUP BY clause for grouped aggregation";

}  // namespace lumora::translator::functions
