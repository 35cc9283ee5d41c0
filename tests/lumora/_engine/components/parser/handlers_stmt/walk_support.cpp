#include "walk_support.hpp"

#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/parser_native.hpp"
#include "pycompat/json.hpp"

namespace lumora::parser::testing {
namespace {

using pycompat::Value;

Value& recorded_infringements() {
  static Value recorded = Value::list();
  return recorded;
}

void record_infringement(std::string code, std::string message, Value /*location*/) {
  recorded_infringements().as_list().append(Value::dict(
      {{Value("code"), Value(std::move(code))}, {Value("message"), Value(std::move(message))}}));
}

// Lists and dicts as they are, engine objects as their repr (tuples become lists).
Value plain(const Value& value) {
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
  recorded_infringements() = Value::list();
  set_strict_infringement_handler(&record_infringement);
  try {
    outcome.actions = parse_query(text, false, user_wrote_bind_sql).actions;
  } catch (const shared::UserException& error) {
    outcome.error = error;
  }
  set_strict_infringement_handler(nullptr);
  outcome.infringements = recorded_infringements();
  return outcome;
}

std::vector<std::string> handler_conflicts() { return listener_handlers().conflicts(); }

std::string golden_text(const ParseOutcome& outcome) {
  Value document = Value::dict({{Value("actions"), plain(outcome.actions)}});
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
