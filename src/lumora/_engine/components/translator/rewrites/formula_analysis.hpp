#pragma once
// Formula analysis: what a formula of the query language names and does, known before it is
// compiled. The EVAL_CONST rewrite checks that a formula names only CONST constants; the
// EXTEND ON checks read the base-row fields a condition takes, its comparisons and whether
// it aggregates, and its inner query reads the own condition of a WITH aggregate; the
// dependency walks read the feature names an ON condition mentions.
//
// A formula is parsed as the selection "SELECT (formula) AS EVAL_CONST_WRAPPER;" and walked
// by the request listener, so its identifiers are exactly what the listener registers.
// Analyses are kept in one process-wide cache of the 4096 formulas used last: each distinct
// text costs one parse per process. A formula that does not parse is kept too (as none),
// so its warning is logged once; a formula whose walk raises is not kept.

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/formula_facts.hpp"

namespace lumora::translator::rewrites {

// The immutable analysis of one formula text; records compare equal field by field and
// order totally, so they can serve as map keys.
struct FormulaAnalysis {
  // The feature identifiers the formula names, without the wrapper's alias.
  std::set<std::string, std::less<>> identifiers;
  // The identifiers the formula names only in the looked-up values and BIND TO targets of
  // lookups through a key: read at the rows of the lookup's source, not at the formula's.
  std::set<std::string, std::less<>> lookup_inner_identifiers;
  // The fields of every field access whose base, upper-cased, is "BASE".
  std::set<std::string, std::less<>> base_fields;
  // Per field access, in tree pre-order: the base's text and the fields' texts in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> field_accesses;
  bool has_aggregate = false;
  // Per comparison step, in tree pre-order: (left, operator, right); a chain a < b <= c
  // gives (a, <, b) and (b, <=, c).
  std::vector<std::array<std::string, 3>> comparisons;
  // When the whole formula is one aggregate call with its own FILTER or WITHIN condition:
  // the formula's text before that condition, the condition's and the formula's after it.
  std::optional<std::array<std::string, 3>> aggregate_filter;
  // The formula's text cut around the aggregate calls that no other aggregate call encloses:
  // per call, the text since the previous such call, the call's text before its own FILTER
  // or WITHIN condition (the whole call when it has none), that condition (empty when none)
  // and the call's text after it; then `after_aggregate_calls`. Empty when the formula does
  // not aggregate or one of those calls has a GROUP BY of its own.
  std::vector<std::array<std::string, 4>> aggregate_calls;
  std::string after_aggregate_calls;
  // The formula's text cut around each feature identifier it names, in text order: per
  // identifier, the text since the previous one, the identifier as written (quotes kept) and
  // the name it reads; then `after_identifiers`. Empty when the cut does not give the formula
  // back.
  std::vector<std::array<std::string, 3>> identifier_pieces;
  std::string after_identifiers;
  // The formula's text cut around the called names of its generic calls NAME(...) and its
  // chained calls base.NAME(...), base->NAME(...) and base |> NAME(...), in text order (each
  // piece as `parser::CalledNamePiece` tells); then `after_called_names`. Empty when the cut
  // does not give the formula back. A type (CAST(x AS T), x::T) and a special form (SUM(x),
  // INPUT(T)) call no name.
  std::vector<parser::CalledNamePiece> called_name_pieces;
  std::string after_called_names;

  friend bool operator==(const FormulaAnalysis&, const FormulaAnalysis&) = default;
  friend auto operator<=>(const FormulaAnalysis&, const FormulaAnalysis&) = default;
};

using FormulaAnalysisPtr = std::shared_ptr<const FormulaAnalysis>;

// The alias the formula is selected under while it is analysed.
inline constexpr std::string_view kFormulaWrapperAlias = "EVAL_CONST_WRAPPER";

// The cached analysis; null when the formula does not parse (a warning "ANTLR parse failed
// for formula ..." is logged the first time). Errors of the listener pass through.
FormulaAnalysisPtr _analyze_formula(std::string_view formula);

// The identifiers of the analysis; none when the formula does not parse.
std::optional<std::set<std::string, std::less<>>> _extract_identifiers_from_formula(
    std::string_view formula);

// True when the formula parses and every identifier it names is in `available_names`
// (a formula without identifiers is resolvable against any set).
bool _formula_is_resolvable(std::string_view formula,
                            const std::set<std::string, std::less<>>& available_names);

}  // namespace lumora::translator::rewrites
