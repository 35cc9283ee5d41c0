#pragma once
// The tree builders of the arithmetic chapter of the function catalogue (the infix
// operators + - * / // %, the prefix signs, ADD, SUBTRACT, MULTIPLY, the four divisions,
// MODULO, ABS, SIGN, ROUND, CEIL, FLOOR and TRUNCATE) and those that the mathematical
// entries of the same catalogue module use (special values, base conversion, factorial,
// clamp, logarithm, width buckets). The records of the module are data
// (catalogue/data/math.json).
//
// Every tree builder reads its call through the lowering's `SqlgBuild` and lowers each
// occurrence of an operand anew, so no node sits twice in one tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions {

using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

// The names the builders of the chapter's files share.
namespace arith {
namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::LanguageEnum;
}  // namespace arith

// The value of an integer POW of integer constants past 2^53 in magnitude, which the
// databases compute as a DOUBLE and so round: it is written as a literal. None for any other
// power.
std::optional<std::int64_t> exact_integer_power(const datamodel::Feature& feature,
                                                const datamodel::LocalFeatures& local_features);

// --- tree builders
// The DOUBLE type of the target dialect ("LANGUAGE-NOT-AVAILABLE" for the generic key).
SqlglotNode sqlg_double_type(const SqlgBuild& b);
// The lowered first operand of an integer ADD, SUBTRACT or MULTIPLY, cast to the feature's
// type where the dialect would compute the operation in a narrower one.
SqlglotNode widened_first_operand(const SqlgBuild& b, SqlglotNode left);
SqlglotNode sqlg_add(const SqlgBuild& b);
SqlglotNode sqlg_subtract(const SqlgBuild& b);
SqlglotNode sqlg_multiply(const SqlgBuild& b);
SqlglotNode sqlg_modulo(const SqlgBuild& b);

// (CAST(expr1 AS DOUBLE)) / CAST(expr2 AS DOUBLE), the divisor under NULLIF(..., 0.0) when
// asked; the divisor is lowered first.
SqlglotNode sqlg_divide_double(const SqlgBuild& b, const datamodel::ExprPtr& expr1,
                               const datamodel::ExprPtr& expr2, bool nullif_zero);
// The call that aborts a query with "Division by zero" (DuckDB's error()).
SqlglotNode sqlg_division_by_zero_error(const SqlgBuild& b);
SqlglotNode sqlg_divide(const SqlgBuild& b);
SqlglotNode sqlg_divide_type(const SqlgBuild& b);
SqlglotNode sqlg_try_divide(const SqlgBuild& b);
SqlglotNode sqlg_try_divide_type(const SqlgBuild& b);

SqlglotNode sqlg_unary_minus(const SqlgBuild& b);
SqlglotNode sqlg_unary_plus(const SqlgBuild& b);
SqlglotNode sqlg_abs(const SqlgBuild& b);
SqlglotNode sqlg_round(const SqlgBuild& b);
SqlglotNode sqlg_sign(const SqlgBuild& b);
SqlglotNode sqlg_truncate(const SqlgBuild& b);
SqlglotNode sqlg_ceil(const SqlgBuild& b);
SqlglotNode sqlg_floor(const SqlgBuild& b);

// The special values and their tests.
SqlglotNode sqlg_infinity(const SqlgBuild& b);
SqlglotNode sqlg_nan(const SqlgBuild& b);
SqlglotNode sqlg_is_finite(const SqlgBuild& b);
SqlglotNode sqlg_is_infinite(const SqlgBuild& b);
SqlglotNode sqlg_is_nan(const SqlgBuild& b);

// Base conversion, factorial, clamp, logarithm and width buckets.
SqlglotNode sqlg_to_base(const SqlgBuild& b);
SqlglotNode sqlg_factorial(const SqlgBuild& b);
SqlglotNode sqlg_clamp(const SqlgBuild& b);
SqlglotNode sqlg_log(const SqlgBuild& b);
SqlglotNode sqlg_width_bucket(const SqlgBuild& b);
SqlglotNode sqlg_width_bucket_regular(const SqlgBuild& b);

}  // namespace lumora::translator::functions
