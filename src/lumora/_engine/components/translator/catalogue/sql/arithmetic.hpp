#pragma once
// The arithmetic chapter of the function catalogue: the infix operators + - * / // %, the
// prefix signs, ADD, SUBTRACT, MULTIPLY, the four divisions, MODULO, ABS, SIGN, ROUND,
// CEIL, FLOOR and TRUNCATE, each with its templates, tree builder, documentation and
// examples; and the tree builders that the mathematical entries of the same catalogue
// module attach (special values, base conversion, factorial, clamp, logarithm, width
// buckets).
//
// Every tree builder reads its call through the lowering's `SqlgBuild` and lowers each
// occurrence of an operand anew, so no node sits twice in one tree.

#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions {

using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

// --- documentation helpers
// The railroad diagram of a binary infix operator written `op`, and of the power operator.
std::string rr_infix_arith(std::string_view op);
std::string rr_pow();
datamodel::FunctionDoc fn_doc_add(int display_order);
datamodel::FunctionDoc fn_doc_subtract(int display_order);
// A signature's notes: a leading line break, one line per note, and 20 blanks at the end.
std::string sig_notes(std::initializer_list<std::string_view> lines);

// --- tree builders
// The DOUBLE type of the target dialect ("LANGUAGE-NOT-AVAILABLE" for the generic key).
SqlglotNode sqlg_double_type(const SqlgBuild& b);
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

// The tree builder of a mathematical entry that this chapter does not register itself
// (INFINITY, NAN, IS_FINITE, IS_INFINITE, IS_NAN, TO_BASE, FACTORIAL, CLAMP, LOG,
// WIDTH_BUCKET, WIDTH_BUCKET_REGULAR); null for any other name.
datamodel::SqlglotBuilder math_tree_builder(std::string_view function_name);

// --- chapter loaders, in registration order
void load_arithmetic_add();
void load_arithmetic_unary();
void load_arithmetic_subtract();
void load_arithmetic_multiply();
void load_arithmetic_division();
void load_arithmetic_modulo();
void load_arithmetic_sign();
void load_arithmetic_rounding();

}  // namespace lumora::translator::functions
