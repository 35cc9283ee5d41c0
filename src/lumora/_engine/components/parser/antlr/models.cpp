/*
 * Wraps the dictionaries that describe parsed statements and answers questions about them, singly
 * or as a sequence. An action keeps its data in one dictionary, and its kind is read from the
 * "action_type" entry, by address when the entry is in the expected form and by text otherwise.
 * The sequence's queries on kinds, such as filtering and the multistatement test, all rest on that
 * lookup and go through list(), which throws while no actions are set. from_dict_list builds a
 * sequence from plain dictionaries, and to_dict_list gives them back.
 */
#include "lumora/_engine/components/parser/antlr/models.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumora/_engine/components/parser/interned_values.hpp"
#include "pycompat/errors.hpp"

namespace lumora::parser {

using pycompat::Value;
using namespace pycompat::literals;
using shared::OmrelActionType;

// --- AntlrAction -------------------------------------------------------------------------

namespace {

// The entry `key` of an action's dictionary, or null. An action holds a few entries: their
// key texts are compared in order, which costs less than hashing the text asked for; a
// larger dictionary is looked up as any is.
const Value* entry_of(const pycompat::Dict& entries, std::string_view key) {
  constexpr std::size_t kScanned = 8;
  // Up to eight entries are scanned; from nine on, the dictionary's own lookup is used. The
  // pointer returned on either path points into the dictionary, so it must not be kept across a
  // change to it.
  if (entries.size() > kScanned) return entries.find(key);
  for (const pycompat::DictEntry& entry : entries) {
    if (entry.key.is_str() && entry.key.as_str() == key) return &entry.value;
  }
  return nullptr;
}

}  // namespace

Value AntlrAction::get(std::string_view key, const Value& fallback) const {
  // The fallback stands in for a missing key only: an entry that holds None counts as found and is
  // returned as None.
  if (const Value* found = entry_of(data.as_dict(), key)) return *found;
  return fallback;
}

void AntlrAction::set(std::string_view key, Value value) {
  data.as_dict().set(Value(key), std::move(value));
}

namespace {

// The kinds by the address of their texts (enum_text, made once per member and kept for the
// process), and the address of the shared key str "action_type". The handlers write those
// texts into the actions under that key, first: a kind is told by the addresses, without
// reading or hashing a text. The table holds addresses of payloads that are never freed while
// it exists, so an entry never names another str.
struct KindsByText {
  static constexpr std::size_t kSlots = 256;
  // Keeps the table at most half full. find() ends a miss only on an empty slot, so with a full
  // table it would loop forever on an unknown text.
  static_assert(shared::enum_count<OmrelActionType>() * 2 <= kSlots);
  const pycompat::detail::HeapObject* key = nullptr;
  // Null marks a free slot, and `kinds` at the same index has meaning only where this entry is not
  // null.
  std::array<const pycompat::detail::HeapObject*, kSlots> texts{};
  std::array<OmrelActionType, kSlots> kinds{};

  static std::size_t slot_of(const pycompat::detail::HeapObject* text) {
    // The low four bits are dropped because they vary little between aligned heap blocks. After
    // the multiplication, the shift by 56 leaves the top 8 of 64 bits, a number from 0 to 255. It
    // fits kSlots = 256 exactly, so the two have to be changed together.
    return static_cast<std::size_t>(
        (reinterpret_cast<std::uintptr_t>(text) >> 4) * 0x9E3779B97F4A7C15ULL >> 56);
  }
  // The kind whose text is the payload `text`, or null for any other str.
  const OmrelActionType* find(const pycompat::detail::HeapObject* text) const {
    // Linear probing from the home slot, wrapping from 255 to 0. The address is compared before
    // the null test, and a free slot proves that the text was not stored.
    for (std::size_t at = slot_of(text);; at = (at + 1) % kSlots) {
      if (texts[at] == text) return &kinds[at];
      if (texts[at] == nullptr) return nullptr;
    }
  }
};

const KindsByText& kinds_by_text() {
  // Built on the first call and constant afterwards; C++ guarantees that the initialization of a
  // local static runs once, even with several threads arriving together.
  static const KindsByText table = [] {
    KindsByText made;
    made.key = "action_type"_pv.heap();
    for (OmrelActionType kind : shared::enum_members<OmrelActionType>()) {
      const pycompat::detail::HeapObject* text = enum_text(kind).heap();
      // Insertion walks the same path as find(): from the home slot to the first free one. If the
      // two differed, a kind displaced by a collision would not be found again.
      std::size_t at = KindsByText::slot_of(text);
      while (made.texts[at] != nullptr) at = (at + 1) % KindsByText::kSlots;
      made.texts[at] = text;
      made.kinds[at] = kind;
    }
    return made;
  }();
  return table;
}

// get_action_type for an action its handler did not make: the entry looked up, its text read.
[[gnu::noinline]] OmrelActionType action_type_by_text(const pycompat::Dict& entries) {
  static constexpr pycompat::StrKey kActionType("action_type");
  const Value* kind = entries.find(kActionType);
  if (kind == nullptr) throw pycompat::TypeError("The action has no 'action_type' entry");
  if (kind->is_str()) {
    // Matches the member by name. A text that names no member falls through to the same error as a
    // value that is not a string.
    if (const OmrelActionType* member = shared::enum_find_name<OmrelActionType>(kind->as_str()))
      return *member;
  }
  throw pycompat::TypeError("'action_type' must be an OmrelActionType member, not " + kind->repr());
}

}  // namespace

OmrelActionType AntlrAction::get_action_type() const {
  // The pipeline asks an action for its kind tens of times per request.
  const pycompat::Dict& entries = data.as_dict();
  // The quick path needs "action_type" to be the first entry and its key and value to be the
  // shared strings themselves. An equal text in another string object misses by address and goes
  // to action_type_by_text, which gives the same kind, only more slowly.
  if (!entries.empty()) {
    const KindsByText& table = kinds_by_text();
    const pycompat::DictEntry& first = *entries.begin();
    if (first.key.heap() == table.key && first.value.is_str())
      if (const OmrelActionType* member = table.find(first.value.heap())) return *member;
  }
  return action_type_by_text(entries);
}

Value AntlrAction::get_property(std::string_view key, const Value& fallback) const {
  const Value* properties = entry_of(data.as_dict(), "properties");
  // A missing "properties" entry is treated like a missing key inside it: both give the fallback.
  if (properties == nullptr) return fallback;
  if (const Value* found = entry_of(properties->as_dict(), key)) return *found;
  return fallback;
}

bool AntlrAction::has_property(std::string_view key) const {
  const Value* properties = entry_of(data.as_dict(), "properties");
  // Tests for presence, not value, so a property stored as None counts as there.
  return properties != nullptr && entry_of(properties->as_dict(), key) != nullptr;
}

bool AntlrAction::is_temporary_create() const {
  // The mode is looked at for CREATE_FEATURES only; a "mode_temporary" property on any other kind
  // has no effect here.
  if (get_action_type() != OmrelActionType::CREATE_FEATURES) return false;
  return get_property("mode_temporary") == Value("TEMPORARY");
}

AntlrAction AntlrAction::from_dict(const Value& data) {
  // Only the outer type is checked. A dictionary without a usable "action_type" is accepted here
  // and fails later, when its kind is asked for.
  if (!data.is_dict()) {
    throw pycompat::TypeError("An action is built from a dict, not " +
                              std::string(data.type_name()));
  }
  return AntlrAction{data};
}

// --- AntlrActions ------------------------------------------------------------------------

const std::vector<AntlrAction>& AntlrActions::list() const {
  // Unset differs from empty: an empty sequence is a valid answer, while one never filled throws,
  // as reading a missing attribute does in Python.
  if (!actions) throw pycompat::AttributeError("'AntlrActions' object has no attribute 'actions'");
  return *actions;
}

std::size_t AntlrActions::size() const { return list().size(); }

const AntlrAction& AntlrActions::operator[](std::int64_t index) const {
  const auto& all = list();
  const auto count = static_cast<std::int64_t>(all.size());
  // Negative indexes count from the end: with 3 actions, -1 becomes 2, while -4 becomes -1 and is
  // rejected by the range check below.
  const std::int64_t at = index < 0 ? index + count : index;
  if (at < 0 || at >= count) throw pycompat::IndexError("list index out of range");
  return all[static_cast<std::size_t>(at)];
}

AntlrActions AntlrActions::where_type(OmrelActionType action_type) const {
  AntlrActions out;
  // Creates the vector before the loop, so that a search with no match gives an empty sequence and
  // not one whose list() throws. Debug logs and comment attachments are not carried over.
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

// True as soon as one EXPLAIN is present, whatever other actions stand beside it; the FORMAT and
// prepared-statement tests below work the same way.
bool AntlrActions::is_explain_only() const { return any_of_type(OmrelActionType::EXPLAIN); }
bool AntlrActions::is_format_only() const { return any_of_type(OmrelActionType::FORMAT); }
bool AntlrActions::is_prepared_statement() const {
  return any_of_type(OmrelActionType::PREPARE_PREPARED_STATEMENT);
}

bool AntlrActions::is_explain_parsing_only() const {
  if (!is_explain_only()) return false;
  for (const AntlrAction& action : where_type(OmrelActionType::EXPLAIN)) {
    // The output may be a text, a dictionary, a set or another sequence, and each is searched in
    // its own way. A text matches when it contains PARSING anywhere, a dictionary by its keys. A
    // missing entry reads as an empty list and matches nothing. One matching EXPLAIN is enough.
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
  // Holds pointers into this object's own vector, which stays unchanged for the length of the
  // call. EXPLAIN, DESCRIBE, FORMAT and USE_GLOBAL_PROPERTIES are left out of the count.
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
    // The first action outside the allowed kinds settles the answer, since the count is the same
    // for all. A lone COMMIT_TRANSACTION gives 1 >= 2, false; together with a SELECT_FEATURES it
    // gives true. Any number of selects, prepared statements and temporary creates alone gives
    // false.
    if (!allowed) return relevant.size() >= 2;
  }
  return false;
}

bool AntlrActions::has_transaction_boundaries() const {
  // Asks only that both kinds occur; their order and number are not checked.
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
  // The actions are collected in a local vector first, so an element that is not a dictionary
  // throws before the result is filled.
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
  // Passing a std::vector selects the overload above, so this call does not recurse, and the check
  // of each element happens there.
  return from_dict_list(std::vector<Value>(items.begin(), items.end()), std::move(debug_logs),
                        comment_attachments);
}

}  // namespace lumora::parser
