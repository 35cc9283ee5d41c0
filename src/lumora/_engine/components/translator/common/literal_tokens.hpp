#pragma once
// Literal tokens: how a literal expression node is written in each SQL dialect and in
// the query language itself, the payload texts of doubles, dates and intervals, and the
// way values computed at compile time become literal nodes and query-language text
// again (the metaprogramming replacement).
//
// Every text that stands between single quotes is escaped for its target language
// (`sql_literal_string` of the translator utilities), so no value can end the literal it
// sits in: strings, JSON, timestamps, well-known texts, bit strings and hex digits alike.
//
// Intervals are nine whole amounts (years, months, days, hours, minutes, seconds,
// milliseconds, microseconds, nanoseconds). Negative amounts are kept in every form, and
// the zero interval is a valid literal in every language.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// --- literal tokens ---------------------------------------------------------------------
// Trino, DataFusion and BigQuery have no bit-string type: a type written for one of them
// that is or holds BITSTRING is refused with BITSTRING-NOT-SUPPORTED-DIALECT, where the
// SQL would name a type the dialect refuses.
bool dialect_lacks_bitstring(shared::LanguageEnum language);
void raise_if_bitstring_type_unsupported(const datamodel::Type& type,
                                         shared::LanguageEnum language);

// A type value (TYPE 'BIGINT', or an array or row holding one) written into the SQL of a
// database as a value: "TYPE-VALUE-IN-SQL". A type is known only while the request compiles;
// written as the bare type name the database would read a column of that name. The places
// that write a type as a type (a CAST's target, JSON_PARSE_AS's type) write it through the
// type writers and never come here.
[[noreturn, gnu::cold]] void raise_type_value_in_sql(const datamodel::Type& denoted);
// Gives a "TYPE-VALUE-IN-SQL" refusal without a place the place of the feature `name`, whose
// SQL would have written the type: the writers of literals do not know whose operand they
// write, the writer of each call does.
void locate_type_value_refusal(shared::UserException& error, std::string_view name,
                               const datamodel::LocalFeatures* local_features);

// The literal token of `node` in `language`. An empty node is NULL; a node that is no
// literal fails with "DISPLAY-LITERAL-TOKEN-NOT-LITERAL", a literal of a type that is
// neither array, row nor scalar with "DISPLAY-LITERAL-TOKEN-NOT-SCALAR-LITERAL", a
// boolean literal whose value is neither text nor a boolean with
// "DISPLAY-LITERAL-TOKEN-NOT-BOOLEAN-LITERAL" and a geometry outside the query language,
// DuckDB and Trino with "DISPLAY-LITERAL-GEOSPATIAL-NOT-IMPLEMENTED" (application errors).
// `lowercase_identifiers` lower-cases field names in the query language (a feature literal
// keeps the case it is looked up by).
std::string display_literal_token(const datamodel::Expr& node, shared::LanguageEnum language,
                                  bool lowercase_identifiers = false);
// A plain value (an array item that is no node): its text form, in every language.
std::string display_literal_token(const pycompat::Value& plain, shared::LanguageEnum language,
                                  bool lowercase_identifiers = false);
// display_literal_token(node, ...) appended to `out` (with the same errors): a whole number
// that is written as its digits goes into `out` in place, without a text of its own.
void append_literal_token(std::string& out, const datamodel::Expr& node,
                          shared::LanguageEnum language, bool lowercase_identifiers = false);

// --- double and exponent texts -----------------------------------------------------------

// The DataFusion text of a DECIMAL of `width` and `scale` whose digits are `digits`: a cast
// of the digits' text, because DataFusion reads a bare number with a point as a Float64 and
// would lose the digits past a double's. Digits of more fractional places than the scale are
// read in a DECIMAL of their own and brought to the scale by a second cast, which rounds.
// None when the digits are no plain decimal number.
std::optional<std::string> datafusion_decimal_literal(std::string_view digits, std::int64_t width,
                                                      std::int64_t scale);

// The places before and after the point of a plain decimal number ("-12.340" -> 2, 3); none
// for any other text.
std::optional<std::pair<std::int64_t, std::int64_t>> plain_decimal_places(std::string_view digits);

// The exponent marks of a number's source text in lower case ("1.5E-3" -> "1.5e-3"):
// every upper-case E between a digit or point and a digit (optionally signed).
std::string normalize_scientific_exponent_omrel(std::string_view text);
// A value as query-language text that reads back as a DOUBLE of the same value: "0e0",
// "1000000000000000e0", "1e+16", "1e-05", "'NaN'::DOUBLE", "'Infinity'::DOUBLE"; a value
// that does not convert to a float comes back as its text form. A huge integer fails
// with OverflowError, as the float conversion does.
std::string format_double_omrel(const pycompat::Value& value);
// The text that every dialect casts to the non-finite double `d`: "NaN", "Infinity" or
// "-Infinity" ('NaN'::DOUBLE, CAST('NaN' AS DOUBLE), CAST('NaN' AS FLOAT64)).
const char* nonfinite_double_text(double d);
// A double in positional notation, without an exponent: its shortest text when that has
// none, else its fixed-point digits without trailing zeros. DuckDB reads an exponent in
// an interval's seconds ("1e-06") as whole seconds.
std::string positional_number_text(double v);

// --- date and interval payloads -----------------------------------------------------------

// The DATE payload (YYYY-MM-DD) of a date, a date-time or a date text (a midnight time or
// any time after the date is dropped); anything else comes back as its text form.
std::string date_literal_payload_for_omrel(const pycompat::Value& value);
// The INTERVAL payload of a duration or an interval text; a text that already is a
// payload, or one that no interval form accepts, comes back unchanged.
std::string interval_literal_payload_for_omrel(const pycompat::Value& value);
// The query-language INTERVAL literal of a duration for a WITH clause:
// INTERVAL '1 DAYS 2 HOURS', INTERVAL '0 SECOND' for the zero interval.
std::string interval_with_clause_literal(const pycompat::Value& value);

// The payload of nine amounts ("|" between them) and back. A text that is no payload
// fails with the application error "INTERVAL-PAYLOAD-INVALID".
std::string serialize_interval(const std::vector<pycompat::Value>& amounts);
std::vector<pycompat::Value> deserialize_interval(std::string_view payload);

// Trino's day-to-second interval text of an amount given in days, hours, minutes and
// seconds: "D H:M:S" with hours under 24 and minutes and seconds under 60 (Trino refuses
// "0 0:90:0.0"). The text holds no sign: `negative` tells that the amount is below zero,
// and the sign is written before the quoted text.
struct TrinoDaySecond {
  bool negative = false;
  std::int64_t days = 0, hours = 0, minutes = 0;
  double seconds = 0;
  std::string text;
};
TrinoDaySecond trino_day_second(double days, double hours, double minutes, double seconds);
// Trino's year-to-month interval text of an amount in years and months: "Y-M" with months
// under 12 (14 months are "1-2"). The text holds no sign: `negative` tells that the amount
// is below zero, and the sign is written before the quoted text.
struct TrinoYearMonth {
  bool negative = false;
  std::string text;
};
TrinoYearMonth trino_year_month(std::int64_t years, std::int64_t months);

// Whether DuckDB must round a value of type `from` before casting it to `to`: a DECIMAL
// cast to fewer digits after the point, a row with such a field (fields paired by position)
// or an array of such elements, at any depth. DuckDB refuses such a cast of a value near the
// top of the target's range (99.994 to DECIMAL(4, 2)) though the rounded value fits.
bool duckdb_cast_rounds(const datamodel::Type& from, const datamodel::Type& to);
// How a cast of a value of type `from` to the integer or DECIMAL type `to` must round the value
// first on `language` to give DuckDB's integer. DuckDB rounds a DOUBLE or FLOAT to the nearest
// integer with ties to even (2.5 is 2) and a DECIMAL with ties away from zero (2.5 is 3).
// Trino's and BigQuery's casts round both with ties away from zero, so a floating value that
// lies halfway is rounded to even first; DataFusion's cast cuts both toward zero, so a
// floating value is rounded to the nearest with ties to even and a DECIMAL with a fraction
// moved half a unit away from zero first. A DOUBLE or FLOAT cast to a DECIMAL(p, s) DuckDB
// multiplies by 10^s in DOUBLE and rounds the product half away from zero (0.15 is 0.2 at
// one digit, 1.005 is 1.00 at two). Trino's cast reads the value's shortest decimal text
// instead (1.005 is 1.01) and BigQuery's its exact binary value (0.15 is 0.1), so there the
// product is rounded and divided back first; DataFusion's cast scales and rounds as
// DuckDB's does. NONE on DuckDB and for every other pair.
enum class IntegerCastRounding : std::uint8_t {
  NONE,
  TIES_TO_EVEN,                // the cast rounds to the nearest: only a tie is rounded here
  NEAREST_TIES_TO_EVEN,        // the cast cuts: every floating value is rounded here
  HALF_AWAY_FROM_ZERO,         // the cast cuts: a DECIMAL is moved half a unit away from zero
  SCALED_HALF_AWAY_FROM_ZERO,  // to a DECIMAL: rounded at the target's scale here
};
IntegerCastRounding integer_cast_rounding(const datamodel::Type& from, const datamodel::Type& to,
                                          shared::LanguageEnum language);
// Whether an element of an array or a field of a row (paired by position, at any depth) of
// type `from` is cast to an integer or DECIMAL type in `to` that `language` must round first (see
// integer_cast_rounding): such a cast is refused there, its elements cast as they are.
bool integer_cast_rounds_inside(const datamodel::Type& from, const datamodel::Type& to,
                                shared::LanguageEnum language);
// The scale of a DECIMAL `from` whose cast to the VARCHAR `to` on `language` must be given
// its trailing zeros back, 0 for every other cast. DuckDB writes every digit of the scale
// (100.50 of a DECIMAL(5, 2) is '100.50'); BigQuery's cast of a NUMERIC drops the trailing
// zeros ('100.5') and Trino's and DataFusion's keep them.
std::int64_t decimal_text_scale(const datamodel::Type& from, const datamodel::Type& to,
                                shared::LanguageEnum language);
// Whether an element of an array or a field of a row (paired by position, at any depth) of
// type `from` becomes a VARCHAR in `to` whose text `language`'s own cast spells otherwise
// than DuckDB's: a DECIMAL with a fraction on BigQuery (see decimal_text_scale), a DOUBLE or
// FLOAT off DuckDB. The elements are cast as they are, so such a cast is refused there.
bool text_cast_differs_inside(const datamodel::Type& from, const datamodel::Type& to,
                              shared::LanguageEnum language);
// Whether a DOUBLE or FLOAT `from` cast to the VARCHAR `to` is refused on `language`, whose
// own cast spells the value otherwise than DuckDB ('1.5E0' on Trino, where a FLOAT's digits
// are not sure; BigQuery and DataFusion lay out digits and exponent in their own ways) and
// whose text is not spelled again as DuckDB's (see double_text_respelled).
bool float_text_refused(const datamodel::Type& from, const datamodel::Type& to,
                        shared::LanguageEnum language);
// Whether a DOUBLE `from` cast to the VARCHAR `to` on `language` is spelled from the
// dialect's text as DuckDB spells it (see duckdb_double_text_on_trino): on Trino only.
bool double_text_respelled(const datamodel::Type& from, const datamodel::Type& to,
                           shared::LanguageEnum language);
// DuckDB's text of a DOUBLE built from Trino's text `text` of it. Both write the shortest
// digits that read back as the value; Trino always in exponent form with a digit after the
// point ('1.5E0', '1.0E2', '1.0E-7'), DuckDB in exponent form only where the exponent lies
// below -4 or at 16 or more ('1.5', '100.0', '1e-07', '1e+16'), and 'nan', 'inf', '-inf'
// for Trino's 'NaN', 'Infinity', '-Infinity'. `text` is read once, bound by a lambda.
std::string duckdb_double_text_on_trino(const std::string& text);
// The DuckDB text of `value`, of type `from`, with every DECIMAL that duckdb_cast_rounds
// finds rounded to its target's scale: ROUND(v, s) for a DECIMAL, a NULL-keeping row(...)
// of the fields for a row, list_transform over the elements for an array. `value` itself
// where nothing rounds. `named_as_target`: the fields of a row `value` are named as the
// target's (a bound row column, built with the input's field names), not as `from`'s.
std::string duckdb_rounded_for_cast(std::string value, const datamodel::Type& from,
                                    const datamodel::Type& to, bool named_as_target = false);
// The place of the input named `name` among the inputs a BIND_VALUES binds (the elements of
// its `features` parameter), which is the place of its field in a bound row; `bound.size()`
// when it binds no input of that name.
std::size_t bound_input_place(const std::vector<datamodel::ExprPtr>& bound, std::string_view name);
// The type of the values bound to a column read from a BIND_VALUES table (an
// EXTRACT_FROM_TABLE feature) when DuckDB must round them before casting them to the
// column's type (see duckdb_cast_rounds): the array's element, or its field at the column's
// place when rows are bound to several inputs. Null on other dialects and for any other
// column.
datamodel::TypePtr bound_decimal_rounding(const datamodel::Feature& column,
                                          const datamodel::LocalFeatures& local_features,
                                          shared::LanguageEnum language);
// Trino's two interval types do not add up: an interval literal of both months and days
// (or smaller units) has no Trino type. The month part and the rest of such a literal, as
// two interval literals; none for any other expression.
struct MixedInterval {
  datamodel::ExprPtr months;
  datamodel::ExprPtr days;
};
std::optional<MixedInterval> split_mixed_interval(const datamodel::Expr& node);
// On Trino, a mixed interval literal may only be what ADD adds to, or SUBTRACT takes from,
// a DATE or TIMESTAMP (written as two steps, the months first as DuckDB adds them). Any
// other place of one among the feature's parameters raises the user error
// "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT" naming the feature.
void check_trino_mixed_intervals(std::string_view feature_name, const datamodel::Feature& feature,
                                 const datamodel::LocalFeatures& local_features,
                                 shared::LanguageEnum language);
// The message of "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT" for the feature so labelled.
std::string trino_mixed_interval_message(std::string_view feature_label);
// The operand of an ADD or SUBTRACT feature that is a mixed interval literal written in two
// steps on Trino ("expr1" or "expr2"); none when the feature is not such a sum.
std::optional<std::string> trino_interval_steps_operand(
    const datamodel::Feature& feature, const datamodel::LocalFeatures& local_features);
// Whether `language` types a call of `function` by its value operands, its SQL being written
// without a cast (COALESCE, IF, CASE, MOD, ABS, NULLIF, CLAMP, GREATEST, LEAST, the bitwise
// operators, signs, parentheses and named constants; on Trino also the window functions that
// give a row's value, LAG, FIRST_VALUE, MIN and their kin), so that it can be narrower there
// than here.
bool sql_typed_by_operands(std::string_view function, shared::LanguageEnum language);
// Whether an integer ADD, SUBTRACT or MULTIPLY feature of `feature_type` must cast its first
// operand to that type on `language`: DuckDB and Trino compute an integer operation in the
// wider of the operands' own types and read an integer literal within 32 bits as INTEGER, so
// where both operands are narrower than the feature's type (an INT column plus the BIGINT
// literal 1) the sum would overflow for values the type holds. Two constants are cast only
// where their exact result passes the operands' width. For an ARRAY_AGG of BIGINTs, whether
// its operand is narrower there (GREATEST(A, 1) of an INT A) and is cast to BIGINT.
bool widens_integer_operand(const datamodel::Feature& feature,
                            const datamodel::TypePtr& feature_type,
                            const datamodel::LocalFeatures& local_features,
                            shared::LanguageEnum language);
// Whether the feature casts its first operand: as the type inference decided for it, else as
// widens_integer_operand reads it at the feature's own type.
bool first_operand_widens(const datamodel::Feature& feature,
                          const datamodel::LocalFeatures& local_features,
                          shared::LanguageEnum language);

// --- computed values to literal nodes -----------------------------------------------------

// A literal node of `type_` for a value computed at compile time: arrays and rows become
// literals whose elements are literal nodes, coerced level by level along the type
// ("META-LITERAL-ARRAY-SHAPE", "META-LITERAL-ROW-SHAPE", "META-LITERAL-ROW-ARITY",
// "META-LITERAL-ROW-FIELD-MISSING" when the value does not have the type's shape).
datamodel::ExprPtr python_value_to_literal_expr(const pycompat::Value& value,
                                                const datamodel::TypePtr& type_);
// The value of a row field taken from a mapping: the exact key, else the first text key
// equal to the field name ignoring case, else "META-LITERAL-ROW-FIELD-MISSING".
pycompat::Value row_field_value_from_mapping(const pycompat::Value& mapping,
                                             std::string_view field_name);

// --- metaprogramming replacement ----------------------------------------------------------

// The query-language text that replaces an evaluated instruction: the user's own typed
// literal when the source expression is one, else a literal of the computed type and
// value. A null VARCHAR value is NULL.
std::string format_metaprogramming_literal_replacement(std::string_view actual_type,
                                                       const pycompat::Value& actual_value,
                                                       std::string_view source_expression);
// The source expression without its surrounding white space when it is exactly one typed
// literal (a type keyword, white space and one quoted text), else nothing.
std::optional<std::string> try_preserve_source_typed_literal(std::string_view source_expression);

}  // namespace lumora::translator
