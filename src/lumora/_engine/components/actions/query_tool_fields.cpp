/*
 * Reads the FIELDS option from the parsed actions, checks the requested names against an allowlist
 * and cuts an answer down to them. Requested names and payload keys meet in upper case, while the
 * output keeps the payload's own spelling. The reader returns the names as they were given; the
 * projection upper-cases them, refuses unknown ones, and only then touches the payload.
 */
#include "lumora/_engine/components/actions/query_tool_fields.hpp"

#include <map>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

using pycompat::Value;

namespace {

// Compiled on first use and kept for the process. The wording follows the number of unknown names:
// one gives "unknown field" and "the unknown name", two give "unknown fields" and "the unknown
// names".
const shared::TemplateCompiled& unknown_fields_message() {
  static const shared::TemplateCompiled message(
      "{{ tool }} (FIELDS (...)) only accepts top-level fields {{ allowed|sort|join(', ') }}; "
      "unknown {{ 'field' if unknown|length == 1 else 'fields' }}: {{ unknown|join(', ') }}. "
      "Remove or correct the unknown {{ 'name' if unknown|length == 1 else 'names' }}.");
  return message;
}

}  // namespace

// Entries must be upper case, because requested names are upper-cased before the lookup; an entry
// in lower case would never match. A new top-level key of the answer can be requested only once it
// is listed here.
const FieldAllowlist& explain_fields_allowlist() {
  static const FieldAllowlist allowed = {"STAGE",
                                         "PIPELINE_MODE",
                                         "FEATURES",
                                         "SYNTHETIC_FEATURES",
                                         "FINAL_NODES",
                                         "TOPOLOGICAL_LAYERS",
                                         "OUTPUT_SCHEMA",
                                         "REGISTRY_DEPENDENCIES",
                                         "UNUSED_FEATURES",
                                         "LITERAL_FEATURES",
                                         "COMPUTED_LITERAL_FEATURES",
                                         "METAPROGRAMMING",
                                         "KEYSET_RESOLUTIONS",
                                         "WARNINGS",
                                         "INCREMENTAL_QUERIES",
                                         "ERROR",
                                         "INFERENCE_ERROR",
                                         "PARTIAL"};
  return allowed;
}

// Listing a name only permits the request: when the described feature has no such key, the
// projection leaves it out without an error.
const FieldAllowlist& describe_fields_allowlist() {
  static const FieldAllowlist allowed = {"NAME",
                                         "FUNCTION",
                                         "PARAMS",
                                         "STATUS",
                                         "POSITION",
                                         "DESCRIPTION",
                                         "META",
                                         "PROPERTIES",
                                         "UNNAMED_DEPENDENCIES",
                                         "ID",
                                         "FEATURE_TYPE",
                                         "INPUT",
                                         "SIGNATURE",
                                         "DEPENDENCIES",
                                         "DEPENDENCIES_FULL",
                                         "RESTRICTIONS",
                                         "INPUTS",
                                         "FORMULA",
                                         "COMPUTED_PROPERTIES",
                                         "LITERAL_STATUS",
                                         "STYLISTIC_FORM",
                                         "CHAINING_OPERATOR",
                                         "DECLARATION_ORDER",
                                         "QUERY_CLAUSE",
                                         "STYLISTIC_DETAILS"};
  return allowed;
}

std::optional<std::vector<std::string>> fields_from_explain_or_describe_actions(
    const parser::AntlrActions& actions, shared::OmrelActionType action_type) {
  for (const parser::AntlrAction& action : actions.where_type(action_type)) {
    const Value options = action.get("options");
    if (!options.is_dict()) continue;
    const Value* fields = options.as_dict().find("FIELDS");
    // An absent, malformed or empty FIELDS moves on to the next action instead of ending the
    // search. Once one action gives a non-empty list, later ones are not read, and lists are not
    // merged.
    if (fields == nullptr || !fields->is_list() || fields->as_list().empty()) continue;
    std::vector<std::string> out;
    for (const Value& f : fields->as_list())
      out.push_back(f.is_str() ? std::string(f.as_str()) : f.str());
    return out;
  }
  return std::nullopt;
}

// Expects a dictionary and names already in upper case; a name in lower case would find nothing.
// With the keys "name" and "id", the fields ID, NAME give "id" first and then "name".
Value _project_one_object(const Value& obj, const std::vector<std::string>& fields_upper) {
  std::map<std::string, Value, std::less<>> key_for_upper;
  for (const auto& entry : obj.as_dict()) {
    const std::string key = entry.key.is_str() ? std::string(entry.key.as_str()) : entry.key.str();
    // Keys that differ only in case share one slot, and the one met last is kept.
    key_for_upper[pycompat::upper(key)] = entry.key;
  }
  Value out = Value::dict();
  for (const std::string& name : fields_upper) {
    const auto it = key_for_upper.find(name);
    // A name the object lacks is skipped, and a repeated name is written once: NAME, NAME gives a
    // single entry.
    if (it == key_for_upper.end() || out.as_dict().find(it->second) != nullptr) continue;
    out.as_dict().set(it->second, *obj.as_dict().find(it->second));
  }
  return out;
}

Value project_payload_fields(const Value& payload,
                             const std::optional<std::vector<std::string>>& fields,
                             const FieldAllowlist& allowed, std::string_view tool) {
  // Both no option and an empty list mean no narrowing, so the allowlist is not consulted either.
  if (!fields || fields->empty()) return payload;
  std::vector<std::string> fields_upper;
  // A set, so the message names each unknown field once and in sorted order: foo, ID, FOO reports
  // just FOO when ID is allowed.
  std::set<std::string> unknown;
  for (const std::string& f : *fields) {
    fields_upper.push_back(pycompat::upper(f));
    // Unknown names are gathered over the whole list before anything is thrown, so one error
    // reports them all.
    if (!allowed.contains(fields_upper.back())) unknown.insert(fields_upper.back());
  }
  if (!unknown.empty()) {
    throw shared::UserException(
        "QUERY-TOOL-FIELDS-UNKNOWN",
        unknown_fields_message().render({{"tool", Value(std::string(tool))},
                                         {"allowed", translator::text_list(std::vector<std::string>(
                                                         allowed.begin(), allowed.end()))},
                                         {"unknown", translator::text_list(std::vector<std::string>(
                                                         unknown.begin(), unknown.end()))}}));
  }
  if (payload.is_list()) {
    std::vector<Value> out;
    // Items that are not dictionaries pass through as they are, so the list keeps its length and
    // order.
    for (const Value& item : payload.as_list())
      out.push_back(item.is_dict() ? _project_one_object(item, fields_upper) : item);
    return Value::list(std::move(out));
  }
  if (payload.is_dict()) return _project_one_object(payload, fields_upper);
  // A payload that is neither a list nor a dictionary has no fields to cut and is returned whole,
  // though its requested names have been checked by now.
  return payload;
}

}  // namespace lumora::actions
