#pragma once
// The tree builders of the comparison chapter of the function catalogue: the orderings,
// equality, BETWEEN, the null tests, the null-safe comparisons, GREATEST and LEAST, LIKE,
// IN lists and comparison chains. The records are data (catalogue/data/comparison.json).
//
// A comparison on FLOAT or DOUBLE operands, or given the optional `digits`, yields NULL
// when an operand is NaN, compares the raw values when an operand is infinite or too
// large for DECIMAL(38, scale), and otherwise compares the operands staged into
// DECIMAL(38, scale), the scale being `digits` or 15.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

inline constexpr int kFloatCompareDecimalWidth = 38;
inline constexpr int kFloatCompareDecimalScale = 15;

// What the comparison tree builders read of one lowered call: the target language, the
// call's arguments by parameter name, their lowering and types, and the error of the
// feature being defined. The tree lowering's builder context provides all of it.
class ComparisonBuild {
 public:
  virtual ~ComparisonBuild() = default;
  virtual shared::LanguageEnum base_language() const = 0;
  virtual datamodel::ExprPtr p(std::string_view param_name) const = 0;
  // A fresh node on every call.
  virtual sqltree::NodePtr recurse(const datamodel::ExprPtr& expr) const = 0;
  // An operand whose value the call gives in its own type, cast to it where needed
  // (sqlg::SqlgBuild::recurse_operand); a build without the call's type lowers it as it is.
  virtual sqltree::NodePtr recurse_operand(const datamodel::ExprPtr& expr) const {
    return recurse(expr);
  }
  virtual datamodel::TypePtr gto(const datamodel::ExprPtr& expr) const = 0;
  virtual bool ne(const datamodel::ExprPtr& expr) const = 0;
  // The element expressions of an array argument.
  virtual std::vector<datamodel::ExprPtr> inner_exprs(const datamodel::ExprPtr& expr) const = 0;
  virtual std::string defining_feature_label() const = 0;
  [[noreturn]] virtual void raise_user_exception(std::string code, std::string message) const = 0;
};

using ComparisonTreeBuilder = std::function<sqltree::NodePtr(const ComparisonBuild&)>;

// The comparisons whose tree builder this chapter gives (ILIKE and NOT ILIKE are records of
// the LIKE chapter); a record names its builder with one of them.
enum class ComparisonOp {
  LessThan,
  GreaterThan,
  LessThanOrEquals,
  GreaterThanOrEquals,
  Equals,
  NotEquals,
  Between,
  NotBetween,
  IsNull,
  IsNotNull,
  DisplaysAs,
  NotDisplaysAs,
  IsDistinctFrom,
  IsNotDistinctFrom,
  GreatestFn,
  LeastFn,
  Like,
  NotLike,
  Ilike,
  NotIlike,
  InList,
  NotInList,
  CompareChain,
};

// The tree builder of the comparison `op`.
ComparisonTreeBuilder comparison_tree_builder(ComparisonOp op);

// The comparison of `expr1` with `expr2` by a two-operand comparison kind (LT, GT, LTE,
// GTE, NEQ): NULL when a composite operand is or holds a NULL; with a FLOAT/DOUBLE operand
// or `digits`, the NaN-aware, DECIMAL-staged CASE.
sqltree::NodePtr sqlg_binary_cmp(const ComparisonBuild& b, sqltree::Kind cmp_kind);

// `node` cast to the staging type. DuckDB casts a FLOAT to DECIMAL through single precision
// (a FLOAT 2 becomes 1.999999973982208), so that a FLOAT compared with the equal DOUBLE was
// unequal: a FLOAT is widened to DOUBLE, which holds it exactly, before the cast. BigQuery
// has no single-precision type.
sqltree::NodePtr sqlg_staged_operand(const ComparisonBuild& b, const sqltree::NodePtr& node,
                                     const datamodel::TypePtr& type,
                                     const sqltree::NodePtr& staging);

// The shared pieces of the staged and the NULL-guarded comparisons.
sqltree::NodePtr sqlg_precision_staged_compare(const ComparisonBuild& b,
                                               const std::vector<sqltree::NodePtr>& raw_operands,
                                               const sqltree::NodePtr& float_comparison,
                                               const sqltree::NodePtr& decimal_comparison,
                                               const sqltree::NodePtr& staging_type);
struct TypedNode {
  sqltree::NodePtr node;
  datamodel::TypePtr type;
};
sqltree::NodePtr sqlg_wrap_nested_null_unknown(const ComparisonBuild& b,
                                               const std::vector<TypedNode>& typed_nodes,
                                               sqltree::NodePtr comparison);

// The DECIMAL in which the databases take an operand beside a DECIMAL (comparisons,
// remainders): its own, or for an integer the one that holds every value of its type (BIGINT's
// DECIMAL(19, 0)); none for any other type.
datamodel::TypePtr compared_decimal(const datamodel::TypePtr& t);

// Whether the database compares the DECIMAL operands of these types in a widening that holds
// fewer digits before the point than one of them (datamodel::widens_past_decimal_cap), and so
// fails to cast a value it cannot hold: every dialect but BigQuery, whose BIGNUMERIC holds
// them all. An integer beside a DECIMAL counts as the DECIMAL that holds its type (BIGINT's
// DECIMAL(19, 0)), as the databases compare it so.
bool decimals_compare_past_cap(shared::LanguageEnum language,
                               std::span<const datamodel::TypePtr> types);

// `l kind r` for a two-operand comparison kind (the null-safe ones too). Where the two compare
// past the decimal cap, the operand the widened type may not hold is brought into it by a
// TRY_CAST, which is exact where it fits; a value outside it lies beyond every value of the
// other operand, so it equals none and orders by its sign: the comparison is then `value kind
// 0` (`0 kind value` on the right). Elsewhere the plain comparison.
sqltree::NodePtr sqlg_decimal_exact_compare(const ComparisonBuild& b, sqltree::Kind kind,
                                            const TypedNode& l, const TypedNode& r);

// EQUALS: plain equality of scalars, NULL-guarded equality of composites (refused on
// BigQuery), the staged CASE with FLOAT/DOUBLE operands or `digits`.
sqltree::NodePtr sqlg_equals(const ComparisonBuild& b);

// The equality of two lowered FLOAT/DOUBLE operands of types `lt` and `rt` as EQUALS writes
// it without `digits`: NULL when either is NaN, else staged at the default precision.
sqltree::NodePtr sqlg_float_equals(const ComparisonBuild& b, const sqltree::NodePtr& l,
                                   const datamodel::TypePtr& lt, const sqltree::NodePtr& r,
                                   const datamodel::TypePtr& rt);

// BETWEEN and NOT BETWEEN: value >= lower AND value <= upper (NOT of the whole for the
// negation), each conjunct NULL-guarded for composites, staged like the orderings.
sqltree::NodePtr sqlg_between(const ComparisonBuild& b, bool not_between);

// GREATEST and LEAST of the elements of `exprs`: NULL when any value is NULL
// ("VARIADIC-MINMAX-EMPTY" for no value).
sqltree::NodePtr sqlg_variadic_minmax(const ComparisonBuild& b, sqltree::Kind minmax_kind);

// LIKE and NOT LIKE (ILIKE and NOT ILIKE when `ilike`) of "expr1" (the string) and "expr2"
// (the pattern), with the escape character of "escape" or a backslash. BigQuery has no
// ESCAPE clause: there the test goes without one, and a given escape is refused.
sqltree::NodePtr sqlg_like(const ComparisonBuild& b, bool not_like, bool ilike = false);

// A LIKE or ILIKE node wrapped in its ESCAPE: the "escape" argument, else a backslash.
sqltree::NodePtr sqlg_like_escape(sqltree::NodePtr like, const ComparisonBuild& b);

// The ESCAPE clause of the LIKE-family templates, with its leading blank: the escape
// argument's SQL (a string literal, quoted once by its own rendering), else the literal of
// one backslash. For BigQuery, whose LIKE has no ESCAPE clause, the clause appears only
// when an escape is given.
std::string like_escape_clause(shared::LanguageEnum language = shared::LanguageEnum::SQL);

// Runs a builder written against ComparisonBuild over the tree lowering's context.
sqltree::NodePtr run_on_lowering(const sqlg::SqlgBuild& b, const ComparisonTreeBuilder& builder);

// IN and NOT IN of "expr" over the elements of "list_of_exprs": the IN node for scalars;
// for ARRAY or ROW operands the OR of NULL-guarded equalities, and with a FLOAT/DOUBLE
// operand the OR of the equalities EQUALS writes for them ("IN-LIST-EMPTY" for no
// candidate).
sqltree::NodePtr sqlg_in_list(const ComparisonBuild& b, bool not_in);

// The chained comparison of "left" and "rights" by "operators", each pair staged like the
// orderings (with its element of "digits", when given), the pairs joined by AND.
sqltree::NodePtr sqlg_compare_chain(const ComparisonBuild& b);

// The operator names of a chain, their comparison kinds and their SQL symbols.
struct ChainOperator {
  std::string_view name;
  sqltree::Kind kind;
  std::string_view symbol;
};
extern const ChainOperator kChainOperators[6];

// The template global `nested_null_guard(comparison, sql1, type1, sql2, type2, ...)`: the
// comparison's SQL text unchanged when no operand type is an ARRAY or a ROW; otherwise the
// CASE that gives a NULL BOOLEAN when a composite operand is NULL or holds a NULL at some
// depth, as the tree builders build it, written for `language`.
pycompat::Value nested_null_guard_function(shared::LanguageEnum language);

}  // namespace lumora::translator::functions
