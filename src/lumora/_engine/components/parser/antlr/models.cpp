#include "lumora/_engine/components/parser/antlr/models.hpp"

#include <string_view>

#include "pycompat/errors.hpp"

namespace lumora::parser {

using pycompat::Value;
using shared::OmrelActionType;

// --- AntlrAction -------------------------------------------------------------------------

Value AntlrAction::get(std::string_view key, const Value& fallback) const {
  if (const Value* found = data.as_dict().find(key)) return *found;
  return fallback;
}

void AntlrAction::set(std::string_view key, Value value) {
  data.as_dict().set(Value(key), std::move(value));
}

OmrelActionType AntlrAction::get_action_type() const {
  // The key's hash is the compiler's: the pipeline asks an action for its kind tens of times
  // per request.
  static constexpr pycompat::StrKey kActionType("action_type");
  const Value* kind = data.as_dict().find(kActionType);
  if (kind == nullptr) throw pycompat::TypeError("The action has no 'action_type' entry");
  if (kind->is_str()) {
    if (const OmrelActionType* member = shared::enum_find_name<OmrelActionType>(kind->as_str()))
      return *member;
  }
  throw pycompat::TypeError("'action_type' must be an OmrelActionType member, not " + kind->repr());
}

Value AntlrAction::get_property(std::string_view key, const Value& fallback) const {
  const Value* properties = data.as_dict().find("properties");
  if (properties == nullptr) return fallback;
  if (const Value* found = properties->as_dict().find(key)) return *found;
  return fallback;
}

bool AntlrAction::has_property(std::string_view key) const {
  const Value* properties = data.as_dict().find("properties");
  return properties != nullptr && properties->as_dict().find(key) != nullptr;
}

bool AntlrAction::is_temporary_create() const {
  if (get_action_type() != OmrelActionType::CREATE_FEATURES) return false;
  return get_property("mode_temporary") == Value("TEMPORARY");
}

AntlrAction AntlrAction::from_dict(const Value& data) {
  if (!data.is_dict()) {
    throw pycompat::TypeError("An action is built from a dict, not " +
                              std::string(data.type_name()));
  }
  return AntlrAction{data};
}

// --- AntlrActions ------------------------------------------------------------------------

const std::vector<AntlrAction>& AntlrActions::list() const {
  if (!actions) throw pycompat::AttributeError("'AntlrActions' object has no attribute 'actions'");
  return *actions;
}

std::size_t AntlrActions::size() const { return list().size(); }

const AntlrAction& AntlrActions::operator[](std::int64_t index) const {
  const auto& all = list();
  const auto count = static_cast<std::int64_t>(all.size());
  const std::int64_t at = index < 0 ? index + count : index;
  if (at < 0 || at >= count) throw pycompat::IndexError("list index out of range");
  return all[static_cast<std::size_t>(at)];
}

AntlrActions AntlrActions::where_type(OmrelActionType action_type) const {
  AntlrActions out;
  out.actions.emplace();
  for (const AntlrAction& action : list()) {
    if (action.get_action_type() == action_type) out.actions->push_back(action);
  }
  return out;
}

bool AntlrActions::any_of_type(OmrelActionType action_type) const {
  for (const AntlrAction& action : list()) {
    if (action.get_action_type() == action_type) return true;
  }
  return false;
}

bool AntlrActions::includes_any(std::initializer_list<OmrelActionType> action_types) const {
  for (OmrelActionType kind : action_types) {
    if (any_of_type(kind)) return true;
  }
  return false;
}

bool AntlrActions::is_explain_only() const { return any_of_type(OmrelActionType::EXPLAIN); }
bool AntlrActions::is_format_only() const { return any_of_type(OmrelActionType::FORMAT); }
bool AntlrActions::is_prepared_statement() const {
  return any_of_type(OmrelActionType::PREPARE_PREPARED_STATEMENT);
}

bool AntlrActions::is_explain_parsing_only() const {
  if (!is_explain_only()) return false;
  for (const AntlrAction& action : where_type(OmrelActionType::EXPLAIN)) {
    const Value output = action.get("output", Value::list());
    const Value parsing("PARSING");
    if (output.is_str()) {
      if (output.as_str().find("PARSING") != std::string_view::npos) return true;
      continue;
    }
    if (output.is_dict()) {
      if (output.as_dict().contains(parsing)) return true;
      continue;
    }
    if (output.is_set() || output.is_frozenset()) {
      if (output.as_set().contains(parsing)) return true;
      continue;
    }
    for (const Value& item : output.items()) {
      if (item == parsing) return true;
    }
  }
  return false;
}

bool AntlrActions::is_multistatement() const {
  std::vector<const AntlrAction*> relevant;
  for (const AntlrAction& action : list()) {
    switch (action.get_action_type()) {
      case OmrelActionType::EXPLAIN:
      case OmrelActionType::DESCRIBE:
      case OmrelActionType::FORMAT:
      case OmrelActionType::USE_GLOBAL_PROPERTIES:
        break;
      default:
        relevant.push_back(&action);
    }
  }
  for (const AntlrAction* action : relevant) {
    const OmrelActionType kind = action->get_action_type();
    const bool allowed = action->is_temporary_create() ||
                         kind == OmrelActionType::SELECT_FEATURES ||
                         kind == OmrelActionType::PREPARE_PREPARED_STATEMENT;
    if (!allowed) return relevant.size() >= 2;
  }
  return false;
}

bool AntlrActions::has_transaction_boundaries() const {
  if (!any_of_type(OmrelActionType::START_TRANSACTION)) return false;
  return any_of_type(OmrelActionType::COMMIT_TRANSACTION);
}

Value AntlrActions::to_dict_list() const {
  Value out = Value::list();
  for (const AntlrAction& action : list()) out.as_list().append(action.data);
  return out;
}

AntlrActions AntlrActions::from_dict_list(const std::vector<Value>& data_list,
                                          std::optional<std::string> debug_logs,
                                          const Value& comment_attachments) {
  AntlrActions out;
  std::vector<AntlrAction> actions;
  actions.reserve(data_list.size());
  for (const Value& data : data_list) actions.push_back(AntlrAction::from_dict(data));
  out.actions = std::move(actions);
  out.debug_logs = std::move(debug_logs);
  out.comment_attachments = comment_attachments;
  return out;
}

AntlrActions AntlrActions::from_dict_list(const Value& data_list,
                                          std::optional<std::string> debug_logs,
                                          const Value& comment_attachments) {
  if (!data_list.is_list() && !data_list.is_tuple()) {
    throw pycompat::TypeError("from_dict_list takes a list of dicts, not " +
                              std::string(data_list.type_name()));
  }
  const auto items = data_list.items();
  return from_dict_list(std::vector<Value>(items.begin(), items.end()), std::move(debug_logs),
                        comment_attachments);
}

}  // namespace lumora::parser
