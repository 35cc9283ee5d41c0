#pragma once
// Compile-time evaluation of constant formulas.
//
// EVAL_CONST(formula AS type) defines a feature whose value is computed from the constants
// of the query's CONST block while the query is compiled. `rewrite_eval_const` collects the
// EVAL_CONST features of the closure, checks that each formula names only CONST constants,
// evaluates all of them in one auxiliary selection (compiled as a nested DuckDB request with
// SQL templates and run on a fresh in-memory DuckDB connection), checks each result's type
// against the declared one and replaces each feature by a VALUE feature holding the result.
//
// The same road serves every compile-time evaluation of a query-language text
// (`evaluate_constant_query`, `evaluate_query`), and `format_const_value_for_omrel` writes a
// constant back as a query-language literal, so that constants can be declared again in the
// text that is evaluated.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::datamodel {
class Expr;
class LocalFeatures;
}  // namespace lumora::datamodel

namespace lumora::translator::rewrites {

// --- the evaluation road -------------------------------------------------------------------
// The request entry and the DuckDB driver live in layers above the translator; they fill
// these slots when the translator's services are installed. Until then an evaluation fails
// with the application error "CONSTANT-EVALUATION-NOT-AVAILABLE".
struct ConstantEvaluationServices {
  // The DuckDB SQL of a query-language text compiled as a nested request (SQL templates)
  // under `reference`; the nested entry's errors pass through.
  std::function<std::string(std::string_view query, std::string_view reference)> compile_duckdb_sql;
  // The rows of the SQL on a fresh in-memory DuckDB connection: a list of dictionaries from
  // column name to value ("DUCKDB-QUERY-FAILED" on failure).
  std::function<pycompat::Value(std::string_view sql)> run_duckdb_local;
};
ConstantEvaluationServices& constant_evaluation_services();

// The rows of `query` compiled under `reference` and run on DuckDB.
pycompat::Value evaluate_constant_query(std::string_view query, std::string_view reference);

// The single row of `query` (compiled under "meta_evaluation"), as a dictionary from output
// name to value. Errors of the nested compilation pass unchanged; then another number of
// rows is the application error "META-QUERY-EVALUATION-UNEXPECTED-RESULT", an application
// error of the run passes unchanged and any other failure of the run is the application
// error "META-QUERY-EVALUATION-FAILED" naming the SQL.
pycompat::Value evaluate_query(std::string_view query);

// The formulas of one request that one evaluation of constants compiles (EVAL_CONST
// features; the expressions of @eval_as_literal and @eval_as_text), in bytes of text. The
// evaluation is a whole nested request that writes each formula twice (its value and its
// type), each operator of a formula is a feature of its own there, and the database binds
// and optimises the nested expression in time that grows with the square of its depth. Past
// this size a formula is refused ("REQUEST-TOO-COMPLEX") before any of that is spent; no
// constant is written that long.
inline constexpr std::size_t kMaxEvaluatedFormulaBytes = 16 * 1024;

// --- literals ---------------------------------------------------------------------------------

// A constant as a query-language literal: NULL, TRUE/FALSE, integers, decimals and doubles
// in Python's text forms, 'text' with quotes doubled, TIMESTAMP '...', DATE '...', the
// INTERVAL literal of a duration, ARRAY[...] of the elements; the text form of anything
// else.
std::string format_const_value_for_omrel(const pycompat::Value& value);

// The formula text of an EVAL_CONST `formula` parameter: a text that is one string literal
// ('X * 3', 'CONCAT(''a'', N)') loses its enclosing quotes and its doubled quotes are made
// single; any other text is the formula as written.
std::string _eval_const_formula_text(const datamodel::Expr& formula_param);

// --- the rewrite ------------------------------------------------------------------------------

// Replaces every EVAL_CONST feature of the closure by a VALUE feature of its result. The
// user errors "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES", "EVAL-CONST-EVALUATION-UNEXPECTED-RESULT",
// "EVAL-CONST-TYPE-MISMATCH" and "EVAL-CONST-EVALUATION-FAILED" leave the set unchanged.
void rewrite_eval_const(datamodel::LocalFeatures& local_features);
// The meta entry of a feature made in place of the call the request wrote ("EVAL_CONST").
inline constexpr const char* kWrittenFunctionKey = "written_function";

}  // namespace lumora::translator::rewrites
