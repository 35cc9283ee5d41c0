#pragma once
// The aggregate chapter of the function catalogue: the grouping aggregates, each as a
// documented operator entry (AGG_X_OP) and an internal function entry (AGG_X) with its SQL
// templates per dialect and its SQL-tree builder, plus the internal AGGREGATE entry that
// gathers several aggregates computed at one grouping. The records are data
// (catalogue/data/aggregate.json); this code is the name and signature tables and the
// SQL-tree builders; a record names its builder with the constants it is called with
// (`aggregation_tree` with "SUM").
//
// The row filter of an aggregate (its `where` argument) is a FILTER (WHERE ...) clause on
// DuckDB and Trino. DataFusion and BigQuery get no FILTER clause: the condition is folded
// into each aggregated value as IF(condition, value, NULL), so that the rows failing it
// contribute NULL, which the aggregates skip. ARRAY_AGG keeps its FILTER clause (it
// collects NULLs) and is not offered on BigQuery.
//
// Every aggregate result is cast to the SQL type of the feature being defined, except
// ARRAY_AGG's.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// The node kinds of the aggregates by base name (the entry name without "AGG_"): the
// one-operand aggregates, the two-operand statistics (expr_y, then expr_x) and MEDIAN
// with the bitwise aggregates, which only some dialects serve.
std::optional<sqltree::Kind> single_arg_agg_kind(std::string_view base_function);
std::optional<sqltree::Kind> two_arg_agg_kind(std::string_view base_function);
std::optional<sqltree::Kind> duckdb_or_trino_agg_kind(std::string_view base_function);

// The signature tables laid out on the MIN/MAX positions (expr, group_by, where,
// num_values) and the MIN_BY/MAX_BY positions (expr, group_by, where, expr_min_max,
// num_values); `values` is the form with a count. Built once.
const datamodel::FunctionSignatures& signatures_min_max();
const datamodel::FunctionSignatures& signatures_min_max_values();
const datamodel::FunctionSignatures& signatures_min_max_by();
const datamodel::FunctionSignatures& signatures_min_max_by_values();
// ARRAY_AGG: a hashable value type T gives ARRAY<T>.
datamodel::FunctionSignatures array_agg_signatures();

// --- documentation diagrams --------------------------------------------------------------

// Railroad descriptions in the Diagram/Sequence/Terminal notation, starting with a line
// break and ending with the closing parenthesis.
std::string generate_aggregation_railroad(std::string_view function_name);
std::string generate_aggregation_railroad_two_args(std::string_view function_name);
std::string generate_aggregation_railroad_approx_percentile();
std::string generate_aggregation_railroad_quantile(std::string_view function_name);
std::string generate_aggregation_railroad_string_agg();

// --- SQL-tree primitives (shared with the window chapter) --------------------------------

// Whether the dialect takes the row filter folded into the values instead of a FILTER
// clause (DataFusion and BigQuery).
bool folds_aggregate_filter(shared::LanguageEnum language);
// The call's filter condition, unlowered; null when the call has none.
datamodel::ExprPtr sqlg_agg_where(const sqlg::SqlgBuild& b);
// `call` itself without a condition, else call FILTER (WHERE condition), the condition
// lowered anew.
sqltree::NodePtr sqlg_agg_filter(sqltree::NodePtr call, const sqlg::SqlgBuild& b,
                                 const datamodel::ExprPtr& where);
// (a, b) -> a * b, the step of a product folded by a reduction.
sqltree::NodePtr sqlg_multiply_lambda();
// The exact product of integer values on DuckDB, whose product aggregate multiplies in DOUBLE
// and loses the last digits past 2^53: list_reduce multiplying the values (lowered) in
// HUGEINT, collected by ARRAY_AGG ordered by magnitude (taken in HUGEINT, as abs of the
// least BIGINT overflows) and kept where they are not NULL and `condition` (lowered, or
// null) holds; `over` may put the collection in a window. A zero
// comes first and every later partial product only grows, so HUGEINT overflows only where
// the result itself cannot be held; no value kept gives a NULL collection, and NULL.
sqltree::NodePtr duckdb_exact_integer_product(
    const sqltree::NodePtr& value, const sqltree::NodePtr& condition,
    const std::function<sqltree::NodePtr(sqltree::NodePtr)>& over);
// IF(condition, value, NULL), the condition lowered anew; the value itself without one.
sqltree::NodePtr sqlg_fold_filter(sqltree::NodePtr value, const sqlg::SqlgBuild& b,
                                  const datamodel::ExprPtr& where);
// The ordering terms of the call's order_by, order_by_asc_desc and order_by_nulls.
sqltree::NodeList sqlg_order_by_terms(const sqlg::SqlgBuild& b);
// The lowered operands of an aggregate in the order of its SQL function.
sqltree::NodeList sqlg_agg_arg_exprs(const sqlg::SqlgBuild& b, std::string_view base_function);
// The aggregate node of a base name over lowered operands ("AGGREGATE-FN-NOT-IMPLEMENTED"
// for a name it does not serve).
sqltree::NodePtr sqlg_agg_node(std::string_view base_function, const sqltree::NodeList& args);

// --- SQL-tree builders -------------------------------------------------------------------

// DataFusion: the aggregate with the condition folded into its values, not cast; the
// top-N forms of MIN and MAX and MIN_BY/MAX_BY rebuilt from ARRAY_AGG and FIRST_VALUE.
sqltree::NodePtr sqlg_datafusion_agg(const sqlg::SqlgBuild& b, std::string_view base_function,
                                     const sqltree::NodeList& args,
                                     const datamodel::ExprPtr& where);
sqltree::NodePtr sqlg_datafusion_topk(std::string_view base_function, sqltree::NodePtr expr,
                                      sqltree::NodePtr num_values);
sqltree::NodePtr sqlg_datafusion_min_max_by(std::string_view base_function, sqltree::NodePtr expr,
                                            sqltree::NodePtr order_key,
                                            sqltree::NodePtr num_values);
// COUNT, APPROX_DISTINCT, PRODUCT and the Trino MEDIAN, each cast to the feature's type.
sqltree::NodePtr sqlg_count(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where);
sqltree::NodePtr sqlg_approx_distinct(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where);
sqltree::NodePtr sqlg_product(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where);
sqltree::NodePtr sqlg_median_trino(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where);

// The tree of a plain aggregate by base name ("SUM"): refusals, the whole-call builders
// above, the DataFusion and BigQuery forms, else agg(...) [FILTER] cast to the type.
sqltree::NodePtr aggregation_tree(const sqlg::SqlgBuild& b, std::string_view base_function);
// REGR_SLOPE, REGR_INTERCEPT, REGR_R2 by entry name ("AGG_REGR_SLOPE"): composed of plain
// aggregates on BigQuery (and REGR_R2 on Trino), the plain tree elsewhere.
sqltree::NodePtr regr_tree(const sqlg::SqlgBuild& b, std::string_view function);
sqltree::NodePtr sqlg_regr_bigquery(const sqlg::SqlgBuild& b, std::string_view function);
sqltree::NodePtr sqlg_approx_percentile(const sqlg::SqlgBuild& b);
// QUANTILE_CONT / QUANTILE_DISC by the DuckDB function name ("quantile_cont").
sqltree::NodePtr quantile_tree(const sqlg::SqlgBuild& b, std::string_view duck_function);
// Puts an aggregate call under its window (the call OVER (...)).
using WindowOver = std::function<sqltree::NodePtr(sqltree::NodePtr)>;
// The exact discrete or continuous quantile on Trino and DataFusion; with `over`, the form of a
// window whose condition the value already holds.
sqltree::NodePtr exact_quantile(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& where,
                                sqltree::NodePtr value, sqltree::NodePtr quantile, bool continuous,
                                const WindowOver& over = nullptr);
sqltree::NodePtr sqlg_array_agg(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_string_agg(const sqlg::SqlgBuild& b);

}  // namespace lumora::translator::functions
