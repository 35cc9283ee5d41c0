#pragma once
// What one formula of the query language names and does, read from its parse tree.
//
// The formula is parsed inside a one-item selection (the caller gives the whole text, for
// example "SELECT (X * 3) AS W;"), from the start rule "multiStatement", and the request
// listener walks the tree exactly as it walks a whole query, so the feature identifiers are
// those the listener registers. The tree is then read for field accesses, comparison
// chains, called names and aggregate calls. A text that does not parse gives none; errors the
// listener raises for what the language refuses pass to the caller.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/native_parser/records.hpp"

namespace lumora::parser {

// One call's piece of a text cut around the called names of its generic calls NAME(...) and
// chained calls base.NAME(...), base->NAME(...) and base |> NAME(...): the text since the
// previous call (since the start for the first); for a chained call, the text from its
// chaining operator to the name (from the feature reference, for a call chained with "." on
// one; empty for a generic call) and the feature name that reference reads (empty for
// another call); the name as written (quotes kept) and the name read (quotes taken off, case
// kept).
struct CalledNamePiece {
  std::string before;
  std::string base;
  std::string base_used;
  std::string written;
  std::string name;
  // The piece's share of the text: all it holds up to the name as written.
  std::string text() const { return before + base + written; }
  friend bool operator==(const CalledNamePiece&, const CalledNamePiece&) = default;
  friend auto operator<=>(const CalledNamePiece&, const CalledNamePiece&) = default;
};

struct FormulaFacts {
  // The "feature_used" of every FEATURE_IDENTIFIER token the listener registered, each once,
  // in the order the listener's store holds them.
  std::vector<std::string> identifiers;
  // The query's text cut around those tokens, in text order: per token, the text since the
  // previous one (since the start for the first), the token as written (quotes kept) and its
  // "feature_used"; then the text after the last token.
  struct IdentifierPiece {
    std::string before;
    std::string written;
    std::string used;
    friend bool operator==(const IdentifierPiece&, const IdentifierPiece&) = default;
    friend auto operator<=>(const IdentifierPiece&, const IdentifierPiece&) = default;
  };
  std::vector<IdentifierPiece> identifier_pieces;
  std::string text_after_identifiers;
  // The query's text cut around the called names of its generic calls NAME(...) and chained
  // calls base.NAME(...), base->NAME(...) and base |> NAME(...), in text order; then the text
  // after the last call.
  std::vector<CalledNamePiece> called_name_pieces;
  std::string text_after_called_names;
  // The identifiers whose every token lies in the looked-up value or the BIND TO target of a
  // lookup through a key (RELATED(X VIA K BIND TO T), K.RELATED(X BIND TO T), with no ON):
  // they are read at the rows of the lookup's source, not at the formula's own rows. In the
  // order of `identifiers`.
  std::vector<std::string> lookup_inner_identifiers;
  // One entry per field access base[f, ...], in tree pre-order: the base's text and the
  // accessed field names in written order.
  std::vector<std::pair<std::string, std::vector<std::string>>> field_accesses;
  // One (left, operator, right) per step of every comparison chain, in tree pre-order.
  std::vector<std::array<std::string, 3>> comparisons;
  // Whether the tree holds an aggregate call.
  bool has_aggregate = false;
  // When the first aggregate call in pre-order has its own FILTER or WITHIN condition: the
  // call's source text before that condition, the condition's and the call's after it.
  std::optional<std::array<std::string, 3>> first_aggregate_filter;
  // The query's text cut around the aggregate calls that no other aggregate call encloses,
  // in text order: per call, the text since the previous such call (since the start for the
  // first), the call's text before its own FILTER or WITHIN condition (the whole call when it
  // has none), that condition (empty when none) and the call's text after it; then the text
  // after the last such call. Empty when the tree holds no aggregate call.
  std::vector<std::array<std::string, 4>> outer_aggregate_calls;
  std::string text_after_outer_aggregate_calls;
  // Whether one of those calls has a GROUP BY of its own.
  bool outer_aggregate_grouped = false;
};

// The facts of the selection `query`; none, with the parse errors in `errors` when given,
// when the text does not parse or gives no tree.
std::optional<FormulaFacts> read_formula_facts(
    std::string_view query, std::vector<native_parser::ParseError>* errors = nullptr);

}  // namespace lumora::parser
