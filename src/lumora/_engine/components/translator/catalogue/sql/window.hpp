#pragma once
// The window chapter of the function catalogue: 42 window functions, each as a documented
// operator entry (WF_X_OP: display name, diagrams, notes, examples) and an internal
// function entry (WF_X: templates per dialect, the SQL-tree builder, the 14 positions of a
// window call).
//
// A window call carries its arguments, DISTINCT, IGNORE/RESPECT NULLS, an optional
// predicate and the OVER clause. The predicate is a FILTER (rows leave every frame but still
// get a result) or a WITHIN (the function runs over the rows where it holds, partitioned by
// it, and every other row gets NULL: CASE WHEN predicate THEN call OVER (PARTITION BY
// predicate, ...) END). DuckDB results are cast to the feature's type around the WITHIN
// case, DataFusion results inside it.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// --- names -------------------------------------------------------------------------------

// The function entries computed as aggregates over the window (31 names with "WF_").
bool is_window_aggregate_function(std::string_view function);
// The argument-less ranking functions by SQL name, with their node kinds.
std::optional<sqltree::Kind> window_pure_nullary_kind(std::string_view base_function);
// REGR_SLOPE, REGR_INTERCEPT, REGR_R2 (SQL names).
bool is_window_regression(std::string_view base_function);
// CORR, COVAR_POP, COVAR_SAMP (SQL names).
bool is_window_two_arg_statistic(std::string_view base_function);
// The SQL name of a function entry (the translator utility).
using translator::window_base_name;

// The 14 positions of every window call and their evaluation kinds.
std::vector<std::string> generate_positions(std::string_view function);
std::vector<shared::EvaluationKindEnum> generate_evaluation_kind();

// --- SQL text templates ------------------------------------------------------------------

// The text of one dialect (DuckDB without its outer cast); any language but DUCKDB,
// BIGQUERY and DATAFUSION gets the Trino text.
std::string generate_window_function_template(std::string_view function,
                                              shared::LanguageEnum language);
// TRINO, DUCKDB (cast), BIGQUERY, DATAFUSION.
datamodel::FunctionTemplates generate_window_function_templates(std::string_view function);
// DUCKDB alone, cast.
datamodel::FunctionTemplates generate_window_function_templates_duck_only(
    std::string_view function);
// The BigQuery text of a regression, composed of windowed COVAR_POP, VAR_POP, AVG and
// CORR ("WINDOW-REGRESSION-FUNCTION-UNKNOWN" for any other name).
std::string generate_regr_window_templates_bigquery(std::string_view function);

// --- documentation -----------------------------------------------------------------------

std::string get_window_display_name(std::string_view function);
std::string window_operator_text_shape(std::string_view function);
std::string generate_window_operator_text_diagram(std::string_view function);
std::string generate_window_function_railroad(std::string_view function);
// The operator documentation with the OVER-clause link first among its see-also entries.
datamodel::OperatorDoc window_operator_doc_base(std::string description, int display_order,
                                                std::string text_diagram, std::string notes,
                                                std::string railroad_diagram,
                                                std::vector<std::string> see_also = {});
extern const std::string kWindowOverSeeAlso;

// --- SQL-tree pieces ---------------------------------------------------------------------

// The call's predicate (unlowered) and its kind, "FILTER" or "WITHIN"; both empty when the
// call has no predicate.
struct WindowPredicate {
  datamodel::ExprPtr where;
  std::optional<std::string> kind;

  bool is(std::string_view k) const { return where && kind && *kind == k; }
};
WindowPredicate window_predicate(const sqlg::SqlgBuild& b);
// One frame bound: the node and the side ("PRECEDING", "FOLLOWING" or none).
std::pair<sqltree::NodePtr, std::optional<std::string>> window_frame_bound(
    const sqlg::SqlgBuild& b, std::string_view keyword_param, std::string_view expr_param);
// The frame specification; null when the call has no frame.
sqltree::NodePtr window_frame_spec(const sqlg::SqlgBuild& b);
// `call` OVER (PARTITION BY [within,] ... ORDER BY ... frame).
sqltree::NodePtr window_over(const sqlg::SqlgBuild& b, sqltree::NodePtr call,
                             const datamodel::ExprPtr& within_where);
// CASE WHEN where THEN node END for a WITHIN predicate, else the node itself.
sqltree::NodePtr window_within_wrap(const sqlg::SqlgBuild& b, sqltree::NodePtr node,
                                    const WindowPredicate& predicate);
// The call before OVER for one base name and dialect; with `emulate_filter` a FILTER
// predicate is folded into the arguments as IF(predicate, argument, NULL).
sqltree::NodePtr window_inner_call(const sqlg::SqlgBuild& b, std::string_view base_function,
                                   const std::vector<datamodel::ExprPtr>& exprs,
                                   const WindowPredicate& predicate, bool emulate_filter,
                                   shared::LanguageEnum base_language);
// REGR_SLOPE, REGR_INTERCEPT and REGR_R2 composed of windowed COVAR_POP, VAR_POP, AVG and
// CORR; a FILTER predicate is folded into the arguments when `emulate_filter` is set.
sqltree::NodePtr window_regr_expanded(const sqlg::SqlgBuild& b, std::string_view base_function,
                                      const WindowPredicate& predicate = {},
                                      bool emulate_filter = false);
// The builder of a function entry ("WF_LEAD"); `duck_only` gates every dialect but DuckDB
// and Trino.
datamodel::SqlglotBuilder make_window_sqlglot_builder(std::string_view function,
                                                      bool duck_only = false);

// --- entries -----------------------------------------------------------------------------

// What sets one window function's operator entry apart: its documentation and examples.
struct WindowEntryDoc {
  std::string function;  // the function entry's name, "WF_LEAD"
  shared::FunctionCategoryEnum category;
  int display_order;
  std::string description;
  std::string notes;
  datamodel::ExampleList examples;
};

// The documentation of each family, in any order; the chapter registers them in its own.
std::vector<WindowEntryDoc> navigation_window_docs();
std::vector<WindowEntryDoc> ranking_window_docs();
std::vector<WindowEntryDoc> aggregate_window_docs();
std::vector<WindowEntryDoc> statistics_window_docs();
std::vector<WindowEntryDoc> duckdb_only_window_docs();

// The notes shared by the DuckDB-only functions.
extern const std::string kDuckOnlyWindowNotes;

// An example whose expected output is a value of a type, with the type's display name as
// its schema type unless `schema` is false.
datamodel::Example window_example(std::string call, std::string orl, std::string value,
                                  shared::DataTypeEnum dtype, std::string note, bool schema = true,
                                  std::vector<std::string> skipif = {});

// The chapter's loader: registers the 84 entries in catalogue order.
void load_window_functions();

}  // namespace lumora::translator::functions
