#pragma once
// The window chapter of the function catalogue: 42 window functions, each as a documented
// operator entry (WF_X_OP: display name, diagrams, notes, examples) and an internal
// function entry (WF_X: templates per dialect, the SQL-tree builder, the 14 positions of a
// window call). The records are data (catalogue/data/window.json); this code is the name
// tables and the SQL-tree builder, which every record names with the function it builds
// and whether only DuckDB has it (`window_tree` with "LEAD", false).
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
// The tree of a window call of the function with SQL name `base_function` ("LEAD");
// `duck_only` refuses every dialect but DuckDB and Trino.
sqltree::NodePtr window_tree(const sqlg::SqlgBuild& b, std::string_view base_function,
                             bool duck_only);

}  // namespace lumora::translator::functions
