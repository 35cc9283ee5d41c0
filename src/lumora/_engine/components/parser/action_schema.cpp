/*
 * Describes the shape of the parser's action dictionaries in constant tables and checks a
 * dictionary against them. The checker reads the action's "action_type", finds the schema of that
 * kind, and compares keys, value kinds and key order with it, then the nested properties and
 * features entries. Findings are collected as texts in one list instead of being thrown, so one
 * call can report several; an empty list means that nothing was found. Kinds are bit masks, which
 * lets a key admit more than one.
 */
#include "lumora/_engine/components/parser/action_schema.hpp"

#include <array>

namespace lumora::parser {

using pycompat::Value;
using shared::OmrelActionType;

namespace {

// The enumerators as plain masks, so that a table can write kStr | kNone and a check is a single
// bitwise and.
constexpr ValueKinds kNone = static_cast<ValueKinds>(ValueKind::None);
constexpr ValueKinds kBool = static_cast<ValueKinds>(ValueKind::Bool);
constexpr ValueKinds kInt = static_cast<ValueKinds>(ValueKind::Int);
constexpr ValueKinds kStr = static_cast<ValueKinds>(ValueKind::Str);
constexpr ValueKinds kList = static_cast<ValueKinds>(ValueKind::List);
constexpr ValueKinds kDict = static_cast<ValueKinds>(ValueKind::Dict);

// The first key of each action's key list below, as kQueryNum is the last; the position matters
// because the order of an action's keys is checked.
constexpr KeySchema kActionType{"action_type", kStr};
constexpr KeySchema kQueryNum{"query_num", kInt};

// --- CREATE_FEATURE, CREATE_FEATURES --------------------------------------------------------

constexpr std::array kCreateKeys = {kActionType, KeySchema{"properties", kDict},
                                    KeySchema{"features", kList}, kQueryNum};
// The false marks a key that may be absent. When it is present, its value still has to be of the
// kind given.
constexpr std::array kCreateProperties = {
    KeySchema{"from", kList, false},                   // CREATE FEATURE ... FROM: the references
    KeySchema{"mode_overwrite", kStr},                 // "OR_REPLACE" | "NORMAL"
    KeySchema{"mode_temporary", kStr},                 // "TEMPORARY" | "PERSISTENT"
    KeySchema{"namespace_in", kStr, false},            // CREATE ... IN <namespace>
    KeySchema{"namespace_in_location", kList, false},  // where that namespace is written
    KeySchema{"namespace_used", kStr, false},          // the namespace of the last USE
    KeySchema{"query_properties_qs", kDict, false},    // the query frame of the body
    KeySchema{"query_properties_qnw", kDict, false},   // its ordering and limits
};
// Each defined feature or token: its function and registration key, and then the keys of
// its construct.
constexpr std::array kFeatureEntryKeys = {KeySchema{"function", kStr},
                                          KeySchema{"feature_name", kStr}};

// --- SELECT_FEATURES ------------------------------------------------------------------------

constexpr std::array kSelectKeys = {
    kActionType, KeySchema{"features", kList},                           // the selected references
    KeySchema{"properties", kDict}, KeySchema{"sub_action_type", kStr},  // "RUN_ANALYTICS"
    kQueryNum};
// All three may be absent, so an empty properties dictionary passes.
constexpr std::array kSelectProperties = {KeySchema{"namespace_used", kStr, false},
                                          KeySchema{"query_properties_qs", kDict, false},
                                          KeySchema{"query_properties_qnw", kDict, false}};

// --- ALTER_FEATURES, DROP_FEATURES ----------------------------------------------------------

constexpr std::array kAlterKeys = {kActionType,
                                   KeySchema{"feature", kNone},
                                   KeySchema{"if_exists", kBool},
                                   KeySchema{"if_possible", kBool},
                                   KeySchema{"alterations", kDict},
                                   KeySchema{"positions", kList},
                                   KeySchema{"features_expression", kStr},
                                   kQueryNum};
// "location": where the selection clause is written, the place of a refusal of what it names.
constexpr std::array kDropKeys = {kActionType,
                                  KeySchema{"features_expression", kStr},
                                  KeySchema{"if_exists", kBool},
                                  KeySchema{"if_possible", kBool},
                                  KeySchema{"location", kList, false},
                                  kQueryNum};

// --- USE ----------------------------------------------------------------------------------

constexpr std::array kUseKeys = {kActionType, KeySchema{"properties", kDict}, kQueryNum};
// An admitted None is another matter than an absent key: under kStr | kNone a present None passes,
// while under plain kStr it is reported.
constexpr std::array kUseProperties = {
    KeySchema{"namespace_used_multiple", kList},  // {"namespace", "alias"} per name
    KeySchema{"namespace_used", kStr | kNone},    // the first name
};

// --- SHOW, DESCRIBE, EXPLAIN, FORMAT --------------------------------------------------------

constexpr std::array kShowEntitiesKeys = {kActionType,
                                          KeySchema{"entity", kStr | kNone},
                                          KeySchema{"names", kList | kNone},
                                          KeySchema{"options", kDict},
                                          KeySchema{"option_my", kBool},
                                          KeySchema{"option_recent", kBool},
                                          KeySchema{"option_all", kBool},
                                          KeySchema{"in_", kStr | kNone},
                                          KeySchema{"in_level", kStr | kNone},
                                          KeySchema{"pattern", kStr | kNone},
                                          KeySchema{"where", kStr | kNone},
                                          KeySchema{"order_by", kList | kNone},
                                          KeySchema{"limit", kInt | kNone},
                                          KeySchema{"offset", kInt | kNone},
                                          KeySchema{"from_", kStr | kNone},
                                          kQueryNum};
// "locations": where each of the entities is written.
constexpr std::array kDescribeKeys = {kActionType,
                                      KeySchema{"format", kStr | kNone},
                                      KeySchema{"options", kDict},
                                      KeySchema{"entities", kList},
                                      KeySchema{"locations", kList, false},
                                      kQueryNum};
constexpr std::array kShowCreateKeys = {kActionType, KeySchema{"features", kList},
                                        KeySchema{"language", kStr | kNone}, kQueryNum};
constexpr std::array kExplainKeys = {kActionType, KeySchema{"format", kStr | kNone},
                                     KeySchema{"options", kDict}, kQueryNum};
// Only the kind of "format_options" is checked. The checker descends into "properties" and
// "features" alone, so the keys inside other dictionaries are not looked at.
constexpr std::array kFormatKeys = {kActionType, KeySchema{"format_options", kDict}, kQueryNum};

// --- transactions -------------------------------------------------------------------------

constexpr std::array kTransactionKeys = {kActionType, kQueryNum};

// The fields are the action type, its keys, the keys of its properties, the kind of a features
// entry and the keys of such an entry. Where the entry kind is left out, as for
// SHOW_CREATE_FEATURES, the list's entries are not checked. A new action type needs a row here,
// else its actions are reported as having no action kind.
constexpr std::array kSchemas = {
    ActionSchema{OmrelActionType::CREATE_FEATURE, kCreateKeys, kCreateProperties, kDict,
                 kFeatureEntryKeys},
    ActionSchema{OmrelActionType::CREATE_FEATURES, kCreateKeys, kCreateProperties, kDict,
                 kFeatureEntryKeys},
    ActionSchema{OmrelActionType::ALTER_FEATURES, kAlterKeys},
    ActionSchema{OmrelActionType::DROP_FEATURES, kDropKeys},
    ActionSchema{OmrelActionType::USE_GLOBAL_PROPERTIES, kUseKeys, kUseProperties},
    ActionSchema{OmrelActionType::SELECT_FEATURES, kSelectKeys, kSelectProperties, kStr},
    ActionSchema{OmrelActionType::SHOW_ENTITIES, kShowEntitiesKeys},
    ActionSchema{OmrelActionType::DESCRIBE, kDescribeKeys},
    ActionSchema{OmrelActionType::SHOW_CREATE_FEATURES, kShowCreateKeys},
    ActionSchema{OmrelActionType::EXPLAIN, kExplainKeys},
    ActionSchema{OmrelActionType::FORMAT, kFormatKeys},
    ActionSchema{OmrelActionType::START_TRANSACTION, kTransactionKeys},
    ActionSchema{OmrelActionType::COMMIT_TRANSACTION, kTransactionKeys},
};

// The result points into the table behind `keys`; null means that the name is not listed.
const KeySchema* find_key(std::span<const KeySchema> keys, std::string_view name) {
  for (const KeySchema& key : keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

void check_kind(std::vector<std::string>& out, std::string_view where, const KeySchema& key,
                const Value& value) {
  // A value kind has at most one bit set. For "limit", declared kInt | kNone, an int or None
  // shares a bit with the mask and passes; a text shares none and is reported.
  if ((value_kind(value) & key.kinds) == 0) {
    out.push_back(std::string(where) + quoted(key.name) + " holds " +
                  std::string(value.type_name()) + ", not " + value_kinds_text(key.kinds));
  }
}

// Keys beyond the schema, missing required keys and wrong kinds of one dictionary.
void check_dict(std::vector<std::string>& out, std::string_view where,
                std::span<const KeySchema> keys, const Value& dict, bool unknown_allowed) {
  // `dict` has to be a dictionary; the callers test that first. This loop finds unknown keys and
  // wrong kinds, and the loop over the schema finds what is missing, which a walk over the present
  // entries cannot show.
  for (const pycompat::DictEntry& entry : dict.as_dict()) {
    if (!entry.key.is_str()) {
      out.push_back(std::string(where) + "a key is not a text: " + entry.key.repr());
      continue;
    }
    const KeySchema* key = find_key(keys, entry.key.as_str());
    if (key == nullptr) {
      // Features entries pass true here, because they also carry the keys of their construct,
      // which the schema does not list.
      if (!unknown_allowed) out.push_back(std::string(where) + "unknown key " + entry.key.repr());
      continue;
    }
    check_kind(out, where, *key, entry.value);
  }
  for (const KeySchema& key : keys) {
    if (key.required && dict.as_dict().find(key.name) == nullptr)
      out.push_back(std::string(where) + "missing key " + quoted(key.name));
  }
}

}  // namespace

ValueKinds value_kind(const Value& value) {
  if (value.is_none()) return kNone;
  // Asked before the int test, so that a bool stays kBool even if is_int accepts it too, as
  // Python's own int check does.
  if (value.is_bool()) return kBool;
  if (value.is_int()) return kInt;
  if (value.is_str()) return kStr;
  if (value.is_list()) return kList;
  if (value.is_dict()) return kDict;
  // No bit for other kinds, such as a tuple: 0 matches no mask, so such a value is reported under
  // any listed key.
  return 0;
}

std::string value_kinds_text(ValueKinds kinds) {
  // The order of this table, not the order in which a mask was written, fixes the order of the
  // text: kInt | kNone reads "none|int".
  static constexpr std::array<std::pair<ValueKinds, std::string_view>, 6> kNames = {{
      {kNone, "none"},
      {kBool, "bool"},
      {kInt, "int"},
      {kStr, "str"},
      {kList, "list"},
      {kDict, "dict"},
  }};
  std::string out;
  for (const auto& [kind, name] : kNames) {
    if ((kinds & kind) == 0) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out;
}

// The span views a constant table, so it stays valid for the whole run.
std::span<const ActionSchema> action_schemas() { return kSchemas; }

const ActionSchema* find_action_schema(OmrelActionType action_type) {
  for (const ActionSchema& schema : kSchemas) {
    if (schema.action_type == action_type) return &schema;
  }
  return nullptr;
}

// Returns early, with a single finding, while the action has no recognised kind, since there is no
// schema to compare it with until then.
std::vector<std::string> action_schema_violations(const Value& action) {
  std::vector<std::string> out;
  if (!action.is_dict()) {
    out.push_back("the action is " + std::string(action.type_name()) + ", not a dict");
    return out;
  }
  const Value* type = action.as_dict().find("action_type");
  if (type == nullptr || !type->is_str()) {
    out.push_back("the action has no text 'action_type'");
    return out;
  }
  const OmrelActionType* kind = shared::enum_find_value<OmrelActionType>(type->as_str());
  // A text that is no enumerator and an enumerator without a schema both end as null here and
  // share one message.
  const ActionSchema* schema = kind != nullptr ? find_action_schema(*kind) : nullptr;
  if (schema == nullptr) {
    out.push_back("no action kind " + type->repr());
    return out;
  }
  const std::string where = std::string(type->as_str()) + ": ";
  check_dict(out, where, schema->keys, action, false);
  // The keys come in the schema's order.
  std::size_t next = 0;
  // `next` is the schema position after the last key matched. For USE the schema order is
  // action_type, properties, query_num. Given action_type, query_num, properties, the first match
  // sets `next` to 1 and query_num, found at 2, sets it to 3; the search for properties then
  // starts past the end and it is reported, although query_num is the key that came early.
  for (const pycompat::DictEntry& entry : action.as_dict()) {
    if (!entry.key.is_str()) continue;
    // Searching forward lets absent keys be skipped: a DROP without "location" goes from
    // if_possible at 3 straight to query_num at 5.
    std::size_t at = next;
    while (at < schema->keys.size() && schema->keys[at].name != entry.key.as_str()) ++at;
    if (at == schema->keys.size()) {
      // A key the schema does not know was already reported as unknown, so it adds nothing here.
      // In either case `next` stays where it was, and later keys are still measured from the last
      // match.
      if (find_key(schema->keys, entry.key.as_str()) != nullptr)
        out.push_back(where + "key " + entry.key.repr() + " out of order");
      continue;
    }
    next = at + 1;
  }
  // A missing or wrongly typed "properties" was reported with the action's own keys, so it is
  // passed over here. Order is not checked inside the properties.
  if (const Value* properties = action.as_dict().find("properties");
      properties != nullptr && properties->is_dict()) {
    check_dict(out, where + "properties: ", schema->properties, *properties, false);
  }
  // An entry kind of 0 means that the schema says nothing about the entries, and the list is left
  // alone.
  if (const Value* features = action.as_dict().find("features");
      features != nullptr && features->is_list() && schema->feature_entry != 0) {
    for (const Value& entry : features->as_list()) {
      // CREATE entries have to be dictionaries and go on to the key check; SELECT entries have to
      // be texts, for which this kind test is the whole check.
      if ((value_kind(entry) & schema->feature_entry) == 0) {
        out.push_back(where + "a features entry holds " + std::string(entry.type_name()) +
                      ", not " + value_kinds_text(schema->feature_entry));
      } else if (entry.is_dict()) {
        check_dict(out, where + "features entry: ", schema->feature_entry_keys, entry, true);
      }
    }
  }
  return out;
}

}  // namespace lumora::parser
