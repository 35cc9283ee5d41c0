#include "lumora/_engine/components/parser/antlr/listener_state.hpp"

#include "lumora/_engine/shared/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/components/parser/interned_values.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::parser {

using pycompat::Value;
using namespace pycompat::literals;
using shared::enum_value;

namespace {

bool is_registration_key(AntlrSetValueEnum key) {
  return key == AntlrSetValueEnum::REGISTER_TOKEN || key == AntlrSetValueEnum::REGISTER_FEATURE;
}

// The tokens a node spans, as the node's hash reads them: a leaf's symbol (and no stop), a
// rule's start and stop; false for a node without them.
bool spanned_tokens(const antlr4::tree::ParseTree* node, const antlr4::Token*& start,
                    const antlr4::Token*& stop) {
  if (const antlr4::tree::TerminalNode* leaf = leaf_node(node)) {
    start = const_cast<antlr4::tree::TerminalNode*>(leaf)->getSymbol();
    stop = nullptr;
    return start != nullptr;
  }
  const antlr4::ParserRuleContext* context = rule_context(node);
  if (context == nullptr) return false;
  start = context->start;
  stop = context->stop;
  return start != nullptr && stop != nullptr;
}

bool is_list_key(AntlrSetValueEnum key) {
  return key == AntlrSetValueEnum::REGISTER_TOKEN || key == AntlrSetValueEnum::REGISTER_FEATURE ||
         key == AntlrSetValueEnum::SELECT_FEATURE;
}

// A copy of the dictionary with one more entry.
Value with_entry(const Value& dict, const Value& key, const Value& value) {
  Value copy = Value::dict_with_room(dict.as_dict().size() + 1);
  copy.as_dict().update(dict.as_dict());
  copy.as_dict().set(key, value);
  return copy;
}

// Under a per-node list key a node's one value is held as it is, unless it could be taken
// for the list form or for no value (a list, none): those are held in a list of their own.
bool held_alone(const Value& value) { return !value.is_list() && !value.is_none(); }

// The values a per-node list key holds for a node, as a list.
Value listed(const Value& held_values) {
  return held_values.is_list() ? held_values : Value::list({held_values});
}

// A per-node list key's dictionary with every node's values as a list.
Value listed_nodes(const Value& per_node) {
  if (!per_node.is_dict()) return per_node;
  Value out = Value::dict_with_room(per_node.as_dict().size());
  for (const pycompat::DictEntry& entry : per_node.as_dict())
    out.as_dict().insert_new(entry.key, listed(entry.value));
  return out;
}

std::string printed(const std::optional<std::string>& text) {
  return text ? *text : std::string("None");
}

}  // namespace

Value token_record(const Value& function, const Value& value, const Value& type) {
  static const Value shape = [] {
    Value made = Value::dict_with_room(3);
    for (const Value& key : {"function"_pv, "value"_pv, "type"_pv})
      made.as_dict().insert_new(key, Value());
    return made;
  }();
  // Room for the feature_name and feature_comments a statement's features add to the record:
  // it keeps its entries in its own allocation to the end.
  Value record = Value::dict_from_shape(shape.as_dict(), 2);
  pycompat::Dict& r = record.as_dict();
  r.value_at(0) = function;
  r.value_at(1) = value;
  r.value_at(2) = type;
  return record;
}

void NodeValues::reserve(std::size_t nodes) {
  nodes = std::min(nodes, kMaxNodes);
  if (nodes > entries_.capacity()) entries_.reserve(nodes);
  std::size_t slots = 16;
  while (slots < 2 * nodes) slots *= 2;
  if (slots > index_.size()) rebuild(slots);
}

const Value* NodeValues::find(std::int64_t code, std::string_view text, const void* str) const {
  if (index_.empty()) return nullptr;
  for (std::size_t at = first_slot(code);; at = (at + 1) & mask_) {
    const std::uint16_t place = index_[at];
    if (place == 0) return nullptr;
    const Entry& entry = entries_[place - 1];
    if (entry.hash.heap() == str ||
        (entry.code == code && pycompat::same_text(entry.hash.as_str(), text)))
      return &entry.held;
  }
}

const Value* NodeValues::find_text(std::string_view hash) const {
  return find(pycompat::detail::text_hash(hash), hash, nullptr);
}

inline Value& NodeValues::slot(const Value& hash) {
  const std::int64_t code = hash.hash();
  const pycompat::detail::HeapObject* const str = hash.heap();
  if (entries_.size() >= limit_) [[unlikely]]
    return slot_beyond_limit(hash);
  std::size_t at = first_slot(code);
  for (;; at = (at + 1) & mask_) {
    const std::uint16_t place = index_[at];
    if (place == 0) break;
    Entry& entry = entries_[place - 1];
    if (entry.hash.heap() == str ||
        (entry.code == code && pycompat::same_text(entry.hash.as_str(), hash.as_str())))
      return entry.held;
  }
  entries_.push_back({hash, Value(), code});
  index_[at] = static_cast<std::uint16_t>(entries_.size());
  return entries_.back().held;
}

Value& NodeValues::slot_beyond_limit(const Value& hash) {
  rebuild(std::max<std::size_t>(16, 2 * index_.size()));
  return slot(hash);
}

bool NodeValues::erase(const Value& hash) {
  const Value* held = find(hash);
  if (held == nullptr) return false;
  const auto place = std::find_if(entries_.begin(), entries_.end(),
                                  [held](const Entry& entry) { return &entry.held == held; });
  entries_.erase(place);
  if (!index_.empty()) rebuild(index_.size());
  return true;
}

void NodeValues::clear() {
  entries_.clear();
  std::fill(index_.begin(), index_.end(), std::uint16_t{0});
}

void NodeValues::rebuild(std::size_t slots) {
  index_.assign(slots, 0);
  mask_ = slots - 1;
  limit_ = std::min(slots / 2, kMaxNodes);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t at = first_slot(entries_[i].code);
    while (index_[at] != 0) at = (at + 1) & mask_;
    index_[at] = static_cast<std::uint16_t>(i + 1);
  }
}

Value NodeValues::dict(bool as_lists) const {
  Value out = Value::dict_with_room(entries_.size());
  for (const Entry& entry : entries_)
    out.as_dict().insert_new(entry.hash, as_lists ? listed(entry.held) : entry.held);
  return out;
}

GlobalListenerState::GlobalListenerState() = default;

void GlobalListenerState::init_values(std::size_t expected_nodes) {
  list_room_ = std::clamp(expected_nodes, kMinListRoom, kMaxListRoom);
  ++registered_generation_;
  for (AntlrSetValueEnum key : order_) {
    const auto at = static_cast<std::size_t>(key);
    slots_[at] = Value();
    held_[at] = false;
    if (tabled_[at]) {
      tabled_[at] = false;
      lists_[list_slot(key)].clear();
    }
  }
  order_.clear();
}

Value& GlobalListenerState::hold(AntlrSetValueEnum key, Value value) {
  const auto at = static_cast<std::size_t>(key);
  if (!held_[at]) {
    held_[at] = true;
    order_.push_back(key);
  } else if (tabled_[at]) {
    tabled_[at] = false;
    lists_[list_slot(key)].clear();
  }
  slots_[at] = std::move(value);
  return slots_[at];
}

void GlobalListenerState::release(AntlrSetValueEnum key) {
  const auto at = static_cast<std::size_t>(key);
  if (!held_[at]) return;
  held_[at] = false;
  slots_[at] = Value();
  if (tabled_[at]) {
    tabled_[at] = false;
    lists_[list_slot(key)].clear();
  }
  order_.erase(std::find(order_.begin(), order_.end(), key));
}

void GlobalListenerState::untable(AntlrSetValueEnum key) {
  const auto at = static_cast<std::size_t>(key);
  NodeValues& nodes = lists_[list_slot(key)];
  slots_[at] = nodes.dict(false);
  tabled_[at] = false;
  nodes.clear();
}

Value GlobalListenerState::values() const {
  Value out = Value::dict_with_room(order_.size());
  for (AntlrSetValueEnum key : order_) out.as_dict().set(enum_text(key), get_values(key));
  return out;
}

void GlobalListenerState::add_action(Value action, std::int64_t query_num) {
  if (action.as_dict().use_count() == 1) {
    action.as_dict().set("query_num"_pv, Value(query_num));
    actions_.as_list().append(std::move(action));
    return;
  }
  Value stamped = Value::dict_with_room(action.as_dict().size() + 1);
  stamped.as_dict().update(action.as_dict());
  stamped.as_dict().set("query_num"_pv, Value(query_num));
  actions_.as_list().append(std::move(stamped));
}

bool GlobalListenerState::inside_sql_query() const {
  const Value* marker = held(AntlrSetValueEnum::INSIDE_SQL_QUERY);
  return marker != nullptr && !marker->is_none();
}

Value GlobalListenerState::nested_query_name() const {
  const Value* name = held(AntlrSetValueEnum::NESTED_QUERY_NAME);
  return name != nullptr ? *name : Value();
}

void GlobalListenerState::set_value(AntlrSetValueEnum key, Value value,
                                    std::optional<std::string_view> node_hash) {
  if (!node_hash) {
    store(key, std::move(value), nullptr);
    return;
  }
  const Value hash(*node_hash);
  store(key, std::move(value), &hash);
}

void GlobalListenerState::set_node_value(AntlrSetValueEnum key, Value value,
                                         const Value& node_hash) {
  store_at_node(key, std::move(value), node_hash);
}

const Value* GlobalListenerState::noted_hash(const antlr4::tree::ParseTree* node) const {
  const antlr4::Token* start = nullptr;
  const antlr4::Token* stop = nullptr;
  bool spanned = false;
  // The newest note first.
  for (std::size_t i = 0; i < registered_nodes_.size(); ++i) {
    const RegisteredNode& noted = registered_nodes_[last_registered_ ^ i];
    if (noted.generation != registered_generation_) continue;
    if (noted.node == node) return noted.hash;
    if (!spanned) {
      if (!spanned_tokens(node, start, stop)) return nullptr;
      spanned = true;
    }
    const antlr4::Token* noted_start = nullptr;
    const antlr4::Token* noted_stop = nullptr;
    if (spanned_tokens(noted.node, noted_start, noted_stop) && noted_start == start &&
        noted_stop == stop)
      return noted.hash;
  }
  return nullptr;
}

namespace {

// A token kind that depends on the scope, named in a record's "function", as the scope has it.
void resolve_scoped_function(Value& value, bool in_nested) {
  if (!value.is_dict()) return;
  // The listener's records start with their "function" entry, keyed by the shared str:
  // found there by identity, without a lookup.
  static constexpr pycompat::StrKey kFunction("function");
  pycompat::Dict& record = value.as_dict();
  Value* function = !record.empty() && record.begin()->key.heap() == "function"_pv.heap()
                        ? &record.value_at(0)
                        : record.find(kFunction);
  if (function != nullptr && function->is_str()) {
    if (function->as_str() == "FEATURE_OR_FIELD_IDENTIFIER") {
      *function = in_nested ? "FIELD_IDENTIFIER"_pv : "FEATURE_IDENTIFIER"_pv;
    } else if (function->as_str() == "FEATURE_OR_FIELD_LITERAL") {
      *function = in_nested ? "FIELD_LITERAL"_pv : "FEATURE_LITERAL"_pv;
    }
  }
}

}  // namespace

bool GlobalListenerState::gates_may_apply() const {
  constexpr auto at = [](AntlrSetValueEnum k) { return static_cast<std::size_t>(k); };
  return held_[at(AntlrSetValueEnum::INSIDE_SQL_QUERY)] ||
         held_[at(AntlrSetValueEnum::NESTED_QUERY_NAME)] ||
         (held_[at(AntlrSetValueEnum::NAMED_QUERY_DETAILS)] &&
          held_[at(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY)]);
}

inline bool GlobalListenerState::store(AntlrSetValueEnum key, Value&& value, const Value* node_hash,
                                       bool fixed_kind) {
  // Outside an SQL query text, a nested query and a named query, which most writes are, no
  // gate applies and the value is stored as it stands: only its scoped token kind is
  // resolved.
  if (gates_may_apply()) return store_in_scope(key, std::move(value), node_hash, fixed_kind);
  if (!fixed_kind) resolve_scoped_function(value, false);
  place(key, std::move(value), node_hash);
  return true;
}

bool GlobalListenerState::store_in_scope(AntlrSetValueEnum key, Value&& value,
                                         const Value* node_hash, bool fixed_kind) {
  // 1. The gates. The nested query name is read in place: most stores have none.
  const Value* nested_name = held(AntlrSetValueEnum::NESTED_QUERY_NAME);
  const bool in_nested = nested_name != nullptr && !nested_name->is_none();
  if (key != AntlrSetValueEnum::INSIDE_SQL_QUERY && inside_sql_query()) return false;
  if (key == AntlrSetValueEnum::SELECT_FEATURE && in_nested) return false;

  // 2. The named scope is mirrored into the subquery's properties.
  if (key != AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY &&
      key != AntlrSetValueEnum::QUERY_PROPERTIES_QNW &&
      key != AntlrSetValueEnum::QUERY_PROPERTIES_QS) {
    const Value* subquery = held(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
    const Value* details = held(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
    if (subquery != nullptr && subquery->is_dict() && !subquery->as_dict().empty() &&
        details != nullptr && !details->is_none()) {
      // Every write of the scope mirrors the same details: a record that holds them already
      // (the very object) is left as it is.
      static constexpr pycompat::StrKey kDetails("named_query_details");
      const Value* mirrored = subquery->as_dict().find(kDetails);
      if (mirrored == nullptr || mirrored->heap() == nullptr || mirrored->heap() != details->heap())
        subquery->as_dict().set("named_query_details"_pv, *details);
    }
  }

  // 3. Values stored inside a nested query carry its name.
  if (in_nested && key != AntlrSetValueEnum::NESTED_QUERY_NAME) {
    if (value.is_dict()) {
      // A copy of the name: the store may replace the one it holds. A record that nothing
      // else holds takes the entry itself; one shared with its maker is copied.
      const Value nested = *nested_name;
      if (value.as_dict().use_count() == 1) {
        value.as_dict().set("nested_query_name"_pv, nested);
      } else {
        value = with_entry(value, "nested_query_name"_pv, nested);
      }
    } else {
      shared::get_logger().warning("Feature value feature_value=" + value.repr() +
                                   " is not a dictionary so we can't store the fact it's nested");
    }
  }

  // 4. Token kinds that depend on the scope.
  if (!fixed_kind) resolve_scoped_function(value, in_nested);

  // 5. Store.
  place(key, std::move(value), node_hash);
  return true;
}

inline void GlobalListenerState::place(AntlrSetValueEnum key, Value&& value,
                                       const Value* node_hash) {
  if (node_hash == nullptr) {
    if (is_registration_key(key)) ++registered_generation_;
    hold(key, std::move(value));
    return;
  }
  place_at_node(key, std::move(value), *node_hash);
}

// Every registration of a node comes here: flattened, the gates, the kind's resolution, the
// placing and the dictionary's probe are one body instead of a chain of calls per record.
[[gnu::flatten]] bool GlobalListenerState::store_at_node(AntlrSetValueEnum key, Value&& value,
                                                         const Value& node_hash, bool fixed_kind) {
  return store(key, std::move(value), &node_hash, fixed_kind);
}

inline void GlobalListenerState::place_at_node(AntlrSetValueEnum key, Value&& value,
                                               const Value& node_hash) {
  const auto at = static_cast<std::size_t>(key);
  if (is_list_key(key)) {
    if (node_hash.is_str()) [[likely]] {
      // A list key written node by node keeps its nodes in its NodeValues, made with room
      // for the nodes the statement was guessed to register.
      if (!held_[at]) {
        held_[at] = true;
        order_.push_back(key);
        tabled_[at] = true;
        lists_[list_slot(key)].reserve(list_room_);
      }
      if (tabled_[at]) {
        NodeValues& nodes = lists_[list_slot(key)];
        // A statement of more nodes than it keeps goes on in the dictionary.
        if (!nodes.full()) [[likely]] {
          place_listed(nodes.slot(node_hash), std::move(value));
          return;
        }
        untable(key);
      }
    } else if (tabled_[at]) {
      // A key that is not a str: the nodes go back to the dictionary, which takes any key.
      untable(key);
    }
  }
  Value* stored = held(key);
  // A statement registers tens of tokens and features, a long one hundreds: their
  // dictionaries start with room for the nodes the statement was guessed to register (and
  // their index) instead of growing through every power of two.
  Value& per_node =
      stored != nullptr
          ? *stored
          : hold(key, is_list_key(key) ? Value::dict_with_room(list_room_) : Value::dict());
  if (!per_node.is_dict()) {
    throw shared::ApplicationException(
        "CONTEXT-OR-FEATURE-HASH-NOT-HASHABLE",
        "The value under " + std::string(enum_value(key)) + " is not kept per node");
  }
  if (!is_list_key(key)) {
    per_node.as_dict().slot(node_hash) = std::move(value);
    return;
  }
  place_listed(per_node.as_dict().slot(node_hash), std::move(value));
}

inline void GlobalListenerState::place_listed(Value& held_values, Value&& value) {
  // Most nodes are registered once: a node's one value is held as it is, and a list is
  // made only when a second distinct value comes (see listed()). One probe found the
  // node's entry or made it: a new node's entry is none until its value is placed, which
  // no held value is (see held_alone).
  if (held_values.is_none()) {
    if (held_alone(value)) {
      held_values = std::move(value);
    } else {
      held_values = Value::list();
      held_values.as_list().append(std::move(value));
    }
    return;
  }
  if (held_values.is_list()) {
    for (const Value& existing : held_values.as_list()) {
      if (existing == value) return;
    }
    held_values.as_list().append(std::move(value));
    return;
  }
  if (held_values == value) return;
  Value list = Value::list();
  list.as_list().items().reserve(2);
  list.as_list().append(std::move(held_values));
  list.as_list().append(std::move(value));
  held_values = std::move(list);
}

Value GlobalListenerState::drop_value(AntlrSetValueEnum key,
                                      std::optional<std::string_view> node_hash) {
  if (key != AntlrSetValueEnum::INSIDE_SQL_QUERY && inside_sql_query()) return Value();
  const Value* stored = held(key);
  if (stored == nullptr) return Value();
  if (is_registration_key(key)) ++registered_generation_;
  if (NodeValues* nodes = tabled(key)) {
    if (!node_hash) {
      Value dropped = nodes->dict(true);
      release(key);
      return dropped;
    }
    const Value hash(*node_hash);
    const Value* entry = nodes->find(hash);
    if (entry == nullptr) return Value();
    Value dropped = listed(*entry);
    nodes->erase(hash);
    return dropped;
  }
  if (!node_hash) {
    Value dropped = is_list_key(key) ? listed_nodes(*stored) : *stored;
    release(key);
    return dropped;
  }
  if (!stored->is_dict()) {
    throw pycompat::TypeError("the value under " + std::string(enum_value(key)) +
                              " is not kept per node");
  }
  const Value hash(*node_hash);
  Value* entry = stored->as_dict().find(hash);
  if (entry == nullptr) return Value();
  Value dropped = is_list_key(key) ? listed(*entry) : *entry;
  stored->as_dict().erase(hash);
  return dropped;
}

template <class Hash>
const Value* GlobalListenerState::node_entry(AntlrSetValueEnum key, const Hash& node_hash) const {
  if (const NodeValues* nodes = tabled(key)) {
    if constexpr (std::is_same_v<Hash, Value>) {
      if (node_hash.is_str()) return nodes->find(node_hash);
      // A key that is not a str is no node's.
      return nullptr;
    } else {
      return nodes->find_text(node_hash);
    }
  }
  const Value* stored = held(key);
  if (stored == nullptr) return nullptr;
  if (!stored->is_dict()) {
    throw pycompat::TypeError("the value under " + std::string(enum_value(key)) +
                              " is not kept per node");
  }
  return stored->as_dict().find(node_hash);
}

Value GlobalListenerState::get_value(AntlrSetValueEnum key,
                                     std::optional<std::string_view> node_hash,
                                     const Value& fallback) const {
  if (!node_hash) return get_values(key, fallback);
  const Value* entry = node_entry(key, *node_hash);
  if (entry == nullptr) return fallback;
  return is_list_key(key) ? listed(*entry) : *entry;
}

Value GlobalListenerState::get_node_value(AntlrSetValueEnum key, const Value& node_hash) const {
  const Value* entry = node_entry(key, node_hash);
  if (entry == nullptr) return Value();
  return is_list_key(key) ? listed(*entry) : *entry;
}

Value GlobalListenerState::get_values(AntlrSetValueEnum key, const Value& fallback) const {
  if (const NodeValues* nodes = tabled(key)) return nodes->dict(true);
  const Value* stored = held(key);
  if (stored == nullptr) return fallback;
  return is_list_key(key) ? listed_nodes(*stored) : *stored;
}

GlobalListenerState::Registered GlobalListenerState::registered_by_value(
    const Value& node_hash) const {
  // As registered(text) below; the lookups by the shared str find their keys by identity.
  Registered found;
  if (const Value* name = node_entry(AntlrSetValueEnum::FEATURE_NAME, node_hash))
    found.name = *name;
  if (!found.name.is_none()) return found;
  // A node's entry under a list key is never none (see held_alone).
  found.feature = node_entry(AntlrSetValueEnum::REGISTER_FEATURE, node_hash) != nullptr;
  if (found.feature) return found;
  found.token = node_entry(AntlrSetValueEnum::REGISTER_TOKEN, node_hash) != nullptr;
  return found;
}

Value GlobalListenerState::reference_of(const antlr4::tree::ParseTree* node) const {
  // A node registered just now reads as its hash unless it has a name.
  if (const Value* noted = noted_hash(node)) {
    if (const Value* name = node_entry(AntlrSetValueEnum::FEATURE_NAME, *noted);
        name != nullptr && !name->is_none())
      return name->is_str() ? *name : Value(name->str());
    return *noted;
  }
  // The hash as the scope's table holds it: counted only when it is handed back.
  Value holder;
  const Value& hash = hash_ref(node, holder);
  // As registered_by_value, but a registered node reads as its hash whether a feature or a
  // token is registered under it: the tokens, which most operands are, are looked at first.
  if (const Value* name = node_entry(AntlrSetValueEnum::FEATURE_NAME, hash);
      name != nullptr && !name->is_none())
    return name->is_str() ? *name : Value(name->str());
  if (node_entry(AntlrSetValueEnum::REGISTER_TOKEN, hash) != nullptr ||
      node_entry(AntlrSetValueEnum::REGISTER_FEATURE, hash) != nullptr)
    return hash;
  const Registered found;
  // Inside an SQL query text nothing is recorded (the stores return at once), so every
  // operand there reads as unknown, and its display holds the operand's whole text: a
  // chain of n operators would read n texts of up to n tokens. What is built there is
  // dropped, and the text's one reader is the debug line of the unknown node, so the text
  // is read only when that line is written.
  if (inside_sql_query() && !shared::get_logger().enabled(shared::LogLevel::Debug))
    return Value("UNKNOWN! " + std::string(hash.as_str()));
  return Value(display_registered(hash.as_str(), found, get_text(node), false, false)
                   .value_or(std::string()));
}

GlobalListenerState::Registered GlobalListenerState::registered(std::string_view node_hash) const {
  Registered found;
  // In the order of precedence, each read only when the ones before it found nothing.
  found.name = get_value(AntlrSetValueEnum::FEATURE_NAME, node_hash);
  if (!found.name.is_none()) return found;
  found.feature = node_entry(AntlrSetValueEnum::REGISTER_FEATURE, node_hash) != nullptr;
  if (found.feature) return found;
  found.token = node_entry(AntlrSetValueEnum::REGISTER_TOKEN, node_hash) != nullptr;
  return found;
}

std::optional<std::string> GlobalListenerState::display_feature(const antlr4::tree::ParseTree* node,
                                                                bool none_if_not_exist,
                                                                bool value_if_possible) const {
  const std::string hash = get_hash(node);
  const Registered found = registered_by_value(hash);
  // The node's text costs the size of its subtree, and a chain of operators asks for every
  // level's: read it only where the display shows it (a token's value, an unknown node).
  const bool shown = found.name.is_none() && !found.feature &&
                     (found.token ? value_if_possible : !none_if_not_exist);
  return display_registered(hash, found, shown ? get_text(node) : std::nullopt, none_if_not_exist,
                            value_if_possible);
}

std::optional<std::string> GlobalListenerState::display_feature(
    std::string_view node_hash, const std::optional<std::string>& text, bool none_if_not_exist,
    bool value_if_possible) const {
  return display_registered(node_hash, registered(node_hash), text, none_if_not_exist,
                            value_if_possible);
}

std::optional<std::string> GlobalListenerState::display_registered(
    std::string_view node_hash, const Registered& found, const std::optional<std::string>& text,
    bool none_if_not_exist, bool value_if_possible) const {
  if (!found.name.is_none()) return found.name.str();
  if (found.feature) return std::string(node_hash);
  if (found.token) {
    if (value_if_possible) return text;
    return std::string(node_hash);
  }
  if (none_if_not_exist) return std::nullopt;
  std::string display =
      "UNKNOWN! " + std::string(node_hash) + " " + shared::redact_secrets(printed(text));
  const bool skipped = inside_sql_query();
  const std::string event = std::string("DISPLAY-FEATURE-UNKNOWN will_be_skipped=") +
                            (skipped ? "True" : "False") + ": " + display;
  if (skipped) {
    shared::get_logger().debug(event, {{"feature_name", std::string(node_hash)}});
  } else {
    shared::get_logger().warning(event, {{"feature_name", std::string(node_hash)}});
  }
  return display;
}

std::string GlobalListenerState::get_hash_and_log(const antlr4::tree::ParseTree* node,
                                                  std::string_view type, bool can_be_none) {
  return std::string(hash_value_and_log(node, type, can_be_none).as_str());
}

std::string GlobalListenerState::get_hash_and_log(const Value& value, std::string_view type,
                                                  bool can_be_none) {
  return std::string(hash_value_and_log(value, type, can_be_none).as_str());
}

Value GlobalListenerState::hash_value_and_log(const antlr4::tree::ParseTree* node,
                                              std::string_view type, bool can_be_none) {
  // The node's hash as the scope's table holds it: the store keys the token by that str.
  Value holder;
  const Value& hash = hash_ref(node, holder);
  return hash_and_log(hash, Value(), node, false, type, can_be_none);
}

Value GlobalListenerState::hash_value_and_log(const Value& value, std::string_view type,
                                              bool can_be_none) {
  const Value hash = get_hash_value(value);
  return hash_and_log(hash, value, nullptr, value.is_str(), type, can_be_none);
}

const Value& GlobalListenerState::hash_and_log(const Value& hash_key, const Value& node_value,
                                               const antlr4::tree::ParseTree* node, bool is_text,
                                               std::string_view type, bool can_be_none) {
  const bool nested = !nested_query_name().is_none();
  const Value& hash = hash_key;
  // The kinds of token, each with the "function" its record names.
  struct TokenKind {
    std::string_view type;
    const Value& type_text;
    const Value& function;
  };
  static const std::array<TokenKind, 16> kKinds = {{
      {"FeatureLiteral", "FeatureLiteral"_pv, "FEATURE_IDENTIFIER"_pv},
      {"QueryLiteral", "QueryLiteral"_pv, "OTHER_LITERAL"_pv},
      {"CustomStringLiteral", "CustomStringLiteral"_pv, "OTHER_LITERAL"_pv},
      {"CustomIntegerLiteral", "CustomIntegerLiteral"_pv, "OTHER_LITERAL"_pv},
      {"BooleanLiteral", "BooleanLiteral"_pv, "OTHER_LITERAL"_pv},
      {"NullLiteral", "NullLiteral"_pv, "OTHER_LITERAL"_pv},
      {"StringLiteral", "StringLiteral"_pv, "FEATURE_OR_FIELD_LITERAL"_pv},
      {"IntegerLiteral", "IntegerLiteral"_pv, "FEATURE_OR_FIELD_LITERAL"_pv},
      {"DoubleLiteral", "DoubleLiteral"_pv, "FEATURE_OR_FIELD_LITERAL"_pv},
      {"DecimalLiteral", "DecimalLiteral"_pv, "FEATURE_OR_FIELD_LITERAL"_pv},
      {"DateTimeLiteral", "DateTimeLiteral"_pv, "FEATURE_OR_FIELD_LITERAL"_pv},
      {"FieldLiteral", "FieldLiteral"_pv, "FIELD_LITERAL"_pv},
      {"TypeLiteral", "TypeLiteral"_pv, "TYPE_LITERAL"_pv},
      {"KeywordLiteral", "KeywordLiteral"_pv, "KEYWORD_LITERAL"_pv},
      {"BatchColumnLiteral", "BatchColumnLiteral"_pv, "BATCH_COLUMN_LITERAL"_pv},
      {"BatchTableLiteral", "BatchTableLiteral"_pv, "BATCH_TABLE_LITERAL"_pv},
  }};
  const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                 [&](const TokenKind& k) { return k.type == type; });
  if (kind == kKinds.end()) {
    throw shared::ApplicationException(
        "GET-HASH-AND-LOG-TYPE-NOT-SUPPORTED",
        "get_hash_and_log: type type_='" + std::string(type) + "' is not supported!");
  }
  const Value& type_text = kind->type_text;
  // A plain value's token (a word, a boolean, no node) is registered again and again under
  // the one hash of its text, most often with the record it holds already: that one is
  // kept, and no record is made to be compared and dropped.
  auto token = [&](const Value& function, const Value& value) {
    if (holds_token(hash_key, function, value, type_text)) return;
    set_node_value(AntlrSetValueEnum::REGISTER_TOKEN, token_record(function, value, type_text),
                   hash_key);
  };
  if (kind == kKinds.begin()) {
    // Room for the feature_name and feature_comments a statement's features add.
    Value entry = Value::dict_with_room(4);
    entry.as_dict().insert_new("function"_pv, nested ? "FIELD_IDENTIFIER"_pv : kind->function);
    entry.as_dict().insert_new("feature_used"_pv,
                               Value(raise_if_feature_used_still_id(node_value)));
    set_node_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(entry), hash_key);
    return hash;
  }
  if (kind->function.as_str() == "OTHER_LITERAL") {
    token(kind->function, node_value);
    return hash;
  }
  // The node's text as a str (none for no node), read here only: the kinds above never
  // hold it.
  const Value value = is_text ? node_value : get_text_value(node);
  if (!can_be_none && !is_text && (value.is_none() || value.as_str() == "null")) {
    throw shared::ApplicationException(
        "GET-HASH-AND-LOG-NODE-IS-NONE",
        "get_hash_and_log: type_='" + std::string(type) + "' self.get_text(node)=" +
            (value.is_none() ? std::string("None") : "'" + std::string(value.as_str()) + "'") +
            " is None and should not be!");
  }
  token(kind->function, value);
  return hash;
}

bool GlobalListenerState::holds_token(const Value& hash, const Value& function, const Value& value,
                                      const Value& type) const {
  // Where a scope's gate applies, the store decides what it keeps of a record.
  if (gates_may_apply() || !hash.is_str()) return false;
  const NodeValues* nodes = tabled(AntlrSetValueEnum::REGISTER_TOKEN);
  const Value* held = nodes != nullptr ? nodes->find(hash) : nullptr;
  if (held == nullptr) return false;
  // The kind as the store resolves it outside every scope.
  const Value& stored_function =
      function.is_str() && function.as_str() == "FEATURE_OR_FIELD_LITERAL" ? "FEATURE_LITERAL"_pv
                                                                           : function;
  // The record token_record makes: its three keys, in its order.
  auto same = [&](const Value& record) {
    if (!record.is_dict() || record.as_dict().size() != 3) return false;
    const pycompat::DictEntry* e = record.as_dict().entries().data();
    return e[0].key.heap() == "function"_pv.heap() && e[1].key.heap() == "value"_pv.heap() &&
           e[2].key.heap() == "type"_pv.heap() && e[0].value == stored_function &&
           e[1].value == value && e[2].value == type;
  };
  if (!held->is_list()) return same(*held);
  for (const Value& record : held->as_list())
    if (same(record)) return true;
  return false;
}

}  // namespace lumora::parser
