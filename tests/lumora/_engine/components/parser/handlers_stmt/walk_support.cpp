/*
 * Runs one request text through parse_query in a request context of its own and gathers actions,
 * infringements and user error in one ParseOutcome, which golden_text then writes as JSON. Each
 * call of parse also checks the actions against the schema, so a test that calls it can fail
 * without an assertion of its own.
 */
#include "walk_support.hpp"

#include "lumora/_engine/components/parser/action_schema.hpp"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/json.hpp"

// After the generated parser, whose token TEST the test macro would replace.
#include <gtest/gtest.h>

namespace lumora::parser::testing {
namespace {

using pycompat::Value;

// Lists and dicts as they are, engine objects as their repr (tuples become lists).
Value plain(const Value& value) {
  // Recursion reaches engine objects at any depth of lists and dict values; dict keys are kept
  // unconverted.
  if (value.is_object()) return Value(value.repr());
  if (value.is_list() || value.is_tuple()) {
    Value out = Value::list();
    for (const Value& item : value.items()) out.as_list().append(plain(item));
    return out;
  }
  if (value.is_dict()) {
    Value out = Value::dict();
    for (const pycompat::DictEntry& entry : value.as_dict())
      out.as_dict().set(entry.key, plain(entry.value));
    return out;
  }
  return value;
}

}  // namespace

ParseOutcome parse(std::string_view text, bool user_wrote_bind_sql) {
  ParseOutcome outcome;
  shared::RequestContext context;
  shared::RequestContextScope scope(context);
  const std::shared_ptr<StrictSyntaxCollector> collector = init_strict_syntax_collector();
  try {
    // When this throws, the assignment never happens and actions stays the empty list. Only
    // UserException is caught; another exception type leaves parse and ends the calling test.
    outcome.actions = parse_query(text, false, user_wrote_bind_sql).actions;
  } catch (const shared::UserException& error) {
    outcome.error = error;
  }
  // Every action the handlers produce follows the published schema.
  for (const Value& action : outcome.actions.as_list()) {
    // ADD_FAILURE is not fatal, so every violation is reported and the outcome is still returned.
    for (const std::string& violation : action_schema_violations(action))
      ADD_FAILURE() << violation << " in " << action.repr();
  }
  // Runs after the catch, so infringements recorded before a user error are kept beside it.
  for (const StrictSyntaxInfringement& found : collector->infringements) {
    outcome.infringements.as_list().append(Value::dict(
        {{Value("code"), Value(found.code)}, {Value("message"), Value(found.message)}}));
  }
  return outcome;
}

std::vector<std::string> handler_conflicts() { return listener_handlers().conflicts(); }

std::string golden_text(const ParseOutcome& outcome) {
  Value document = Value::dict({{Value("actions"), plain(outcome.actions)}});
  // Without infringements or an error their keys are absent, so such a parse gives {"actions":
  // [...]} alone.
  if (!outcome.infringements.as_list().empty())
    document.as_dict().set(Value("infringements"), outcome.infringements);
  if (outcome.error) {
    document.as_dict().set(Value("error"),
                           Value::dict({{Value("code"), Value(outcome.error->code())},
                                        {Value("message"), Value(outcome.error->message())}}));
  }
  return pycompat::json_dumps(document, false, 2) + "\n";
}

}  // namespace lumora::parser::testing
