// The listener's handlers of ALTER and DROP.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// The single-name form reaches this handler and ends in the raise, so no action is appended for
// it; the message sends the user to the plural statement, which takes a selection clause.
OMREL_EXIT(AlterFeatureStatement) {
  (void)self;
  raise_user_exception(
      ctx, "ALTER-FEATURE-SINGLE-NOT-ACTIVE",
      "ALTER FEATURE <name> is not supported; use ALTER FEATURES with a feature selection clause "
      "instead.");
}

OMREL_EXIT(DropFeatureStatement) {
  (void)self;
  // As with the single ALTER, the raise is the whole outcome: nothing is read from the context and
  // the listener's actions stay as they were.
  raise_user_exception(
      ctx, "DROP-FEATURE-SINGLE-NOT-ACTIVE",
      "DROP FEATURE <name> is not supported; use DROP FEATURES with a feature selection clause "
      "instead.");
}

// IF EXISTS and IF POSSIBLE of a selection clause.
std::pair<bool, bool> if_options_of(OmrelParser::QueryShowSpecificationContext* show_target) {
  // The options hang off an optional child node, so both a null clause and a clause written
  // without options end up as {false, false}.
  OmrelParser::If_optionsContext* options =
      show_target != nullptr ? show_target->if_options() : nullptr;
  if (options == nullptr) return {false, false};
  return {options->if_exists_token() != nullptr, options->if_possible_token() != nullptr};
}

// Wraps the clause's source text as a star selection: a clause written WHERE x = 1 becomes *(WHERE
// x = 1).
Value features_expression(OmrelParser::QueryShowSpecificationContext* show_target) {
  return Value("*(" + get_input_stream(show_target) + ")");
}

OMREL_EXIT(AlterFeaturesStatement) {
  // The clause is fetched first, since a missing one raises here; the option and expression
  // helpers below then work on a node that is there.
  auto* show_target =
      require_tree_node(ctx->queryShowSpecification(), ctx, "ALTER-FEATURES-SPECIFICATIONS-EMPTY",
                        "ALTER FEATURES requires a feature selection clause (for example WHERE "
                        "...); none was parsed.");
  // Both containers are made before the assignments are looked at, so an ALTER without assignments
  // still carries an empty dict and an empty list.
  Value alterations = Value::dict();
  Value positions = Value::list();
  if (OmrelParser::PropertyAssignmentsContext* assignments = ctx->propertyAssignments()) {
    for (OmrelParser::Property_Context* item : assignments->property_()) {
      // An assignment that lacks its name or its value adds no alteration and does not stop the
      // ones after it.
      if (item->identifier() == nullptr || item->propertyValue() == nullptr) continue;
      Value value = text_value(get_text(item->propertyValue()));
      // Alterations are keyed by name, so a property written twice shares one entry here, while
      // the loop below can record a position for both.
      alterations.as_dict().set(text_value(get_text(item->identifier())), std::move(value));
    }
    // Positions come from a pass of their own that does not repeat the name and value check, so
    // the list need not match the alterations in length or index.
    for (OmrelParser::Property_Context* item : assignments->property_()) {
      Value position = extract_position(item);
      if (!position.is_none()) positions.as_list().append(std::move(position));
    }
  }
  const auto [if_exists, if_possible] = if_options_of(show_target);
  // The feature entry is None because the statement addresses a selection, not one name; the
  // selection itself travels as text in features_expression.
  self.append_action(Value::dict({{"action_type"_pv, action_type(OmrelActionType::ALTER_FEATURES)},
                                  {"feature"_pv, Value()},
                                  {"if_exists"_pv, Value(if_exists)},
                                  {"if_possible"_pv, Value(if_possible)},
                                  {"alterations"_pv, std::move(alterations)},
                                  {"positions"_pv, std::move(positions)},
                                  {"features_expression"_pv, features_expression(show_target)}}));
}

OMREL_EXIT(DropFeaturesStatement) {
  auto* show_target =
      require_tree_node(ctx->queryShowSpecification(), ctx, "DROP-FEATURES-SPECIFICATIONS-EMPTY",
                        "DROP FEATURES requires a feature selection clause (for example WHERE "
                        "...); none was parsed.");
  const auto [if_exists, if_possible] = if_options_of(show_target);
  // Differs from the ALTER action in that it has no alterations, feature or positions entries and
  // instead carries the place where the selection clause starts.
  self.append_action(Value::dict({{"action_type"_pv, action_type(OmrelActionType::DROP_FEATURES)},
                                  {"features_expression"_pv, features_expression(show_target)},
                                  {"if_exists"_pv, Value(if_exists)},
                                  {"if_possible"_pv, Value(if_possible)},
                                  {"location"_pv, start_location(show_target)}}));
}

}  // namespace
}  // namespace lumora::parser
