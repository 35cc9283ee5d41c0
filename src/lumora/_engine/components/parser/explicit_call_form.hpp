#pragma once
// Heads that read like function names but have a dedicated syntax of their own (IN, the
// window and filter clauses, FROM CSV(...), the row and array constructors, the aggregates
// with FILTER and OVER, ...), with the call form a user should write instead. The listener
// refuses such a head written as a generic call and quotes the hint in its message:
// "<head>() cannot be written as <head>(...); use <hint>."
//
// A hint comes from the first source that has one: the syntax diagram of an operator in the
// function catalogue, the head's call form in the table below, a call syntax generated from
// a catalogue function's documented signatures or positions. Names are compared exactly.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::parser {

// One category of the call-form table: its name and its heads with their call forms.
struct CallFormCategory {
  std::string_view name;
  std::vector<std::pair<std::string, std::string>> forms;
};
// The 25 categories, in order (109 heads, none in two categories).
const std::vector<CallFormCategory>& explicit_call_form_by_category();
// The extra catalogue names under which a head may be documented, by head.
const std::map<std::string, std::vector<std::string>, std::less<>>& registry_name_aliases();

// An insertion-ordered map from head to text.
using HeadMap = std::vector<std::pair<std::string, std::string>>;
struct CallFormMaps {
  // Head -> the catalogue-style name (the head, or head + "_FN" for the variadic heads);
  // "PRINTF" -> "FORMAT_FN" last. 110 entries.
  HeadMap look_alike;
  // Head -> its call form, plus "PRINTF". 110 entries.
  HeadMap fallback;

  const std::string* find_look_alike(std::string_view head) const;
  const std::string* find_fallback(std::string_view head) const;

  // The heads in sorted order, each with its place in both maps (they list the same heads
  // in the same order): a search instead of a scan of every head per call. Set by index().
  std::vector<std::pair<std::string, std::size_t>> sorted_heads;
  // One bit per (length, first letter, last letter) class of the sorted heads: most names
  // asked for (any function called) fall in a class with no head, and are told apart
  // without the search. Set by index().
  std::array<std::uint64_t, 16> head_classes{};
  static std::size_t head_class(std::string_view head) {
    const std::size_t front = head.empty() ? 0 : static_cast<unsigned char>(head.front());
    const std::size_t back = head.empty() ? 0 : static_cast<unsigned char>(head.back());
    return (head.size() * 131 + front * 31 + back) % 1024;
  }
  bool may_hold(std::string_view head) const {
    const std::size_t at = head_class(head);
    return (head_classes[at / 64] >> (at % 64) & 1U) != 0;
  }
  void index();
};
// Built once; every caller gets the same maps.
const CallFormMaps& _explicit_call_form_heads_and_fallbacks();

// The look-alike map (the same object on every call).
const HeadMap& get_operators_that_look_like_functions();
// BIND_VALUES, BIND_VALUE, BIND_COLUMNS, BIND_SQL, BIND_SQL_OR, each to itself (a new map).
HeadMap get_bind_functions();

// The hint for a head, or nothing, read from the registry in force for the request.
std::optional<std::string> get_dedicated_operator_syntax_hint(std::string_view function);
// The same over the given catalogue maps.
std::optional<std::string> get_dedicated_operator_syntax_hint(
    std::string_view function, const datamodel::FunctionMap& functions,
    const datamodel::OperatorMap& operators);

// The catalogue names tried for a head, in order, repeats kept: the head, its aliases,
// head + "_OP", "AGG_" + head + "_OP", "WF_" + head + "_OP", head + "_FN".
std::vector<std::string> _registry_candidates(std::string_view function);
// "name" or "[name]" for an optional parameter.
std::string _format_param_for_hint(std::string_view name, bool optional = false);
// The diagram on one line: runs of white space become single spaces, the ends trimmed.
std::string _compact_text_diagram(std::string_view text_diagram);
// display_name(p1, [p2]) from the first documented signature with parameters, else
// display_name(positions...) from the record's positions, else nothing.
std::optional<std::string> _syntax_from_function_signatures(std::string_view display_name,
                                                            const datamodel::FunctionConfig& fn);

}  // namespace lumora::parser
