#pragma once
// Type unification and widening for type inference: whether the types of several
// operands belong together (CASE branches, array elements, variadic arguments, the two
// sides of a comparison) and the one type that covers them all.
//
// Every function is pure. Where a function keeps one of its arguments it returns that
// very object (the same TypePtr), so entities and other attributes survive; where it
// builds a type it says so.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lumora/_engine/datamodel/types/Type.hpp"

namespace lumora::datamodel {

// The widest DECIMAL, and the precision of a timestamp written without one: microseconds,
// which every target holds (Trino writes such a timestamp TIMESTAMP(6)).
inline constexpr std::int64_t kMaxDecimalWidth = 38;
inline constexpr std::int64_t kDefaultTimestampPrecision = 6;

// A new DOUBLE when either argument is DOUBLE, else a new FLOAT (arguments unchecked).
TypePtr get_xxxfloat_type_from_xxxfloat_types(const TypePtr& expr1_type, const TypePtr& expr2_type);
// The wider of two integer types (the first on a tie), the argument itself; a
// non-integer fails with the application error "TYPE-NOT-XXXINT".
TypePtr get_xxxint_type_from_xxxint_types(const TypePtr& expr1_type, const TypePtr& expr2_type);

// The timestamp's precision, 6 when unset.
std::int64_t timestamp_precision(const ScalarType& t);
// Whether the timestamp has a time zone (unset counts as none).
bool timestamp_tz_key(const ScalarType& t);

// The comparison key: "DECIMAL", "XXXINT", "TIMESTAMP_TZ"/"TIMESTAMP_NTZ",
// "ROW<name key, ...>", "ARRAY<key>", or the query-language form of any other type.
std::string normalize_type_for_comparison(const Type& t);
// Whether two operands may be compared: rows field type by field type (names ignored),
// arrays by element, equal keys, integer with decimal, float with float.
bool comparison_operand_types_match(const Type& a, const Type& b);
// The common wider type of two operands of one family; `a` itself for mixed families. Two
// DECIMALs without a width and a scale widen to `a`; one of them beside a DECIMAL with a width
// and a scale is the user error "TYPE-DECIMAL-WITHOUT-SCALE", since no width and scale can be
// promised for the two.
TypePtr widen_type(const TypePtr& a, const TypePtr& b);
// The DECIMAL's scalar where it has a width and a scale; none for any other type.
const ScalarType* sized_decimal(const Type& t);
// Whether the type is, or holds in an array or a row, a DECIMAL without a width and a scale: a
// number the database computes in a type of its own (TO_UNIXTIME's seconds are its DOUBLE), to
// which no cast can restate the type, as each database reads a bare DECIMAL with a default width
// and scale of its own (DuckDB's DECIMAL(18, 3) drops digits).
bool holds_unsized_decimal(const Type& t);
// Whether two DECIMALs with a width and a scale widen to a type that holds fewer digits
// before the point than one of them: the widening caps the width at 38 and keeps the larger
// scale, so a value of that operand can lie outside the widened type.
bool widens_past_decimal_cap(const Type& a, const Type& b);
// The same of the DECIMALs with a width and a scale among `types` (the operands of one
// comparison, which the database compares in the widening of them all); other types are passed
// over.
bool widens_past_decimal_cap(std::span<const TypePtr> types);
// The type of a sum of values of the DECIMAL `t`, as SUM gives it: DECIMAL(38, s) for a DECIMAL
// of scale s. It keeps every digit after the point, and holds 38 - s digits before it: at a
// large scale a sum of many values can outgrow it (DuckDB then errors, as its SUM does).
TypePtr decimal_sum_type(const TypePtr& t);
// Whether `operand` holds, at a place where `target` holds a DECIMAL too (arrays by element,
// rows field by field), a DECIMAL with more digits before the point than target's there. The
// widening above caps the width at 38 and keeps the larger scale, so its type can hold fewer
// integer digits than an operand; a database that keeps the integer digits at the cap and
// drops digits after the point instead (DuckDB's common type of DECIMAL(38, 0) and
// DECIMAL(38, 10) is DECIMAL(38, 0)) gives a call over such an operand another type, and its
// rows lose the fraction. An operand for which this holds is cast to `target` in the SQL.
bool holds_more_integer_digits(const Type& operand, const Type& target);

// The sentence appended to a mismatch message when untyped NULLs are among the types
// (begins with a blank), or the empty text.
std::string untyped_null_cast_hint(std::span<const TypePtr> types);

// Reports a mismatch; expected to throw (the inference rules pass their user-error
// raiser). When it returns, unification goes on.
using RaiseFn = std::function<void(const std::string& code, const std::string& message)>;

// The unified type of a non-empty list: keys compared first (a mismatch calls `raise_fn`
// with `error_code` and "<error_message>: ['T1', 'T2']<hint>"), then the types folded
// left to right with widen_type. An empty list fails with the application error
// "UNIFY-TYPES-EMPTY".
TypePtr unify_types(std::span<const TypePtr> types, const std::string& error_code,
                    const std::string& error_message, const RaiseFn& raise_fn);
// The same, with the message written only on a mismatch (a message that names a feature
// by its formula costs the formula's size).
TypePtr unify_types(std::span<const TypePtr> types, const std::string& error_code,
                    const std::function<std::string()>& error_message, const RaiseFn& raise_fn);

}  // namespace lumora::datamodel
