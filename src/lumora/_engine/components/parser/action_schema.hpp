#pragma once
// The action schema: the contract between the parser and the translator. Every action a
// parse returns is a dictionary of one of the kinds below, with exactly the keys its kind
// lists, in the listed order (keys marked optional may be missing), each holding a value of
// one of the listed kinds. "properties", where a kind has it, holds only the listed property
// keys (in any order); the entries of "features" are of the listed element kind, and a
// dictionary entry carries at least the listed entry keys.
//
// The statement handlers build the actions; their tests check every produced action against
// this table (action_schema_violations), and the translator reads actions by it.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

// The function of the feature that stands for a selection in parentheses written as an
// expression ((SELECT 1) AS a, x + (SELECT 2)), in the special form: the language has no such
// expression, and the translator refuses the feature where it is written.
inline constexpr std::string_view kSubqueryExpressionFunction = "SUBQUERY-EXPRESSION";

// The kinds of value a key may hold, as flags.
enum class ValueKind : std::uint8_t {
  None = 1 << 0,
  Bool = 1 << 1,
  Int = 1 << 2,
  Str = 1 << 3,
  List = 1 << 4,
  Dict = 1 << 5,
};
using ValueKinds = std::uint8_t;

constexpr ValueKinds kinds_of(std::initializer_list<ValueKind> kinds) {
  ValueKinds out = 0;
  for (ValueKind kind : kinds) out |= static_cast<ValueKinds>(kind);
  return out;
}

// The kind of a value; 0 for any other value (floats, tuples, objects).
ValueKinds value_kind(const pycompat::Value& value);
// "none", "bool", "int", "str", "list", "dict" joined with "|".
std::string value_kinds_text(ValueKinds kinds);

struct KeySchema {
  std::string_view name;
  ValueKinds kinds;
  bool required = true;
};

struct ActionSchema {
  shared::OmrelActionType action_type;
  // The action's keys in order ("action_type" first, "query_num" last).
  std::span<const KeySchema> keys;
  // The keys "properties" may hold; empty for a kind without "properties".
  std::span<const KeySchema> properties = {};
  // The kind of each entry of "features" (0: the kind has no "features").
  ValueKinds feature_entry = 0;
  // The keys every dictionary entry of "features" holds.
  std::span<const KeySchema> feature_entry_keys = {};
};

// Every action kind the parser produces, in the order of OmrelActionType.
std::span<const ActionSchema> action_schemas();
// The schema of an action kind; null for a kind the parser never produces.
const ActionSchema* find_action_schema(shared::OmrelActionType action_type);

// What in the action departs from its kind's schema, one sentence each; empty for an action
// that follows it.
std::vector<std::string> action_schema_violations(const pycompat::Value& action);

}  // namespace lumora::parser
