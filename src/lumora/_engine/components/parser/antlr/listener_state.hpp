#pragma once
// The listener's value store: the mutable state of one walk of the listener over one parsed
// request. It holds the action dictionaries the statement handlers emit (each stamped with
// its statement number) and a store of values by key, optionally per parse-tree node (by
// the node's context hash), through which the handlers of one statement pass facts to each
// other.
//
// Shapes of what one key holds, chosen by how it is written:
// - single value: written without a node hash;
// - per node: written with a node hash (any key but the three list keys): hash -> the last
//   value written for that node;
// - per node list: REGISTER_TOKEN, REGISTER_FEATURE and SELECT_FEATURE with a node hash:
//   hash -> the distinct values written for that node, in order of first writing. The reads
//   give them as a list; the store itself holds a node's one value without a list (most
//   nodes have one), which for_each_listed walks without making one. While such a key is
//   written node by node (by str hashes), its nodes are kept in a NodeValues rather than in
//   a dictionary; a read of the whole key gets the dictionary they make.
//
// Two scopes gate the writes: while INSIDE_SQL_QUERY holds a value, every other write and
// drop is ignored (a subtree kept as source text registers nothing); while
// NESTED_QUERY_NAME holds a name, dictionary values are stored as copies carrying
// "nested_query_name" and SELECT_FEATURE is not written. Reads are never scoped.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "pycompat/value.hpp"

namespace antlr4 {
class Token;
}
namespace antlr4::tree {
class ParseTree;
}

namespace lumora::parser {

// A token's record {"function", "value", "type"}, copied from one shape and filled in place
// (no lookup per key), with room for the feature_name and feature_comments that a
// statement's features add to it.
pycompat::Value token_record(const pycompat::Value& function, const pycompat::Value& value,
                             const pycompat::Value& type);

// The values of a per-node list key by node hash, in the order the nodes were first written:
// what a dictionary by node hash would hold, kept as a list of entries with an index of its
// own. A registration finds its node's entry by one probe of the index, which compares the
// hash's str by identity first (a node's hash is most often the very str its entry holds,
// the one the scope's table hands out) and else by its kept hash and text, as the
// dictionary compares str keys, without the dictionary's general lookup. Keys are strs.
class NodeValues {
 public:
  struct Entry {
    pycompat::Value hash;
    pycompat::Value held;
    std::int64_t code;  // hash.hash()
  };
  // The most nodes it keeps: their places fit the index's slots.
  static constexpr std::size_t kMaxNodes = 65535;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Whether it keeps kMaxNodes nodes, and so takes no new one.
  bool full() const { return entries_.size() >= kMaxNodes; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Room for `nodes` nodes (at most kMaxNodes) without growing.
  void reserve(std::size_t nodes);
  // The value held for the node of the str `hash`, or null.
  const pycompat::Value* find(const pycompat::Value& hash) const {
    return find(hash.hash(), hash.as_str(), hash.heap());
  }
  const pycompat::Value* find_text(std::string_view hash) const;
  // The value held for the node of the str `hash`; a new none, in a new last entry, when the
  // node is new (which one that is full() does not take). The reference holds until the next
  // entry is made.
  pycompat::Value& slot(const pycompat::Value& hash);
  // Removes the node's entry (the others keep their order); false when there is none.
  bool erase(const pycompat::Value& hash);
  void clear();
  // The dictionary of the entries, hash -> held value, or hash -> the held values as a list
  // (`as_lists`), in the entries' order.
  pycompat::Value dict(bool as_lists) const;

 private:
  std::size_t first_slot(std::int64_t code) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(code) * 0x9E3779B97F4A7C15ULL) >>
                                    32) &
           mask_;
  }
  const pycompat::Value* find(std::int64_t code, std::string_view text, const void* str) const;
  // slot() where the index is as full as it may be (or not made yet): slot() again in an
  // index of twice the slots, out of the way of the usual registration.
  [[gnu::noinline]] pycompat::Value& slot_beyond_limit(const pycompat::Value& hash);
  void rebuild(std::size_t slots);
  std::vector<Entry> entries_;
  // 1 + the place of an entry, 0 for a free slot; a power of two slots (at most 131072), at
  // most half of them used: the nodes fit while fewer than `limit_` (0 before the index is
  // made).
  std::vector<std::uint16_t> index_;
  std::size_t mask_ = 0;
  std::size_t limit_ = 0;
};

LUMORA_STRING_ENUM(AntlrSetValueEnum, FEATURE_NAME, REGISTER_FEATURE, REGISTER_TOKEN,
                   REGISTER_NAMESPACE, SELECT_FEATURE, WHEN_CLAUSE, ALIASES, TAGS, FEATURE_COMMENTS,
                   RELATION_DEFAULT, SINGLE_GROUPING_SET, COMPLEX_TYPE, QUERY_PROPERTIES_QNW,
                   QUERY_PROPERTIES_QS, NAMESPACE_USE, NAMESPACE_IN, NAMESPACE_FROM,
                   QUERY_PROPERTIES_SUBQUERY, NESTED_QUERY_NAME, NAMED_QUERY_DETAILS,
                   NAMED_QUERY_DETAILS_PLUS, REGISTER_QUERY, CONTEXT, KEYS_ANALYTICS,
                   KEYS_INFERENCE, NOTIFICATION_EMAIL, OWNER, CURRENT_TYPE, SELECT_SINGLE_TABLE,
                   INSIDE_SQL_QUERY);

class GlobalListenerState {
 public:
  GlobalListenerState();

  // Empties the value store; the actions stay. `expected_nodes` guesses how many nodes the
  // statement registers: its per-node dictionaries start with room for them (at least a few
  // dozen), so that a long statement does not grow them again and again.
  void init_values(std::size_t expected_nodes = 0);

  // Appends a new dictionary: the entries of `action`, then "query_num" (which wins over an
  // entry of that name). The caller's dictionary is not changed: one that nothing else holds
  // (a handler's action handed over) is stamped and kept itself, without a copy.
  void add_action(pycompat::Value action, std::int64_t query_num = 0);
  // The actions in emission order: the store's own list.
  const pycompat::Value& get_actions() const { return actions_; }

  void set_value(AntlrSetValueEnum key, pycompat::Value value,
                 std::optional<std::string_view> node_hash = std::nullopt);
  // set_value for the node whose hash is the str `node_hash` (get_hash_value), which becomes
  // the key itself when the node is new to the key.
  void set_node_value(AntlrSetValueEnum key, pycompat::Value value,
                      const pycompat::Value& node_hash);
  // set_node_value for the registration of `node` under REGISTER_TOKEN or REGISTER_FEATURE
  // by the node's own hash (hash_ref). The store notes the node: reference_of finds a node
  // of the same tokens (the node, or one of the single children above it, which an operator
  // names as its operand) among the last two noted, without reading its hash or looking it
  // up. A record whose "function" its maker wrote as a kind that no scope changes (a
  // token's fixed kind) is registered with `fixed_kind`: the store does not look at it.
  void register_node(AntlrSetValueEnum key, pycompat::Value value,
                     const antlr4::tree::ParseTree* node, bool fixed_kind = false) {
    pycompat::Value holder;
    register_node(key, std::move(value), node, hash_ref(node, holder), holder, fixed_kind);
  }
  // The same with the node's hash read by the caller: `node_hash` is what hash_ref(node,
  // holder) returned.
  void register_node(AntlrSetValueEnum key, pycompat::Value value,
                     const antlr4::tree::ParseTree* node, const pycompat::Value& node_hash,
                     const pycompat::Value& holder, bool fixed_kind = false) {
    // A hash the scope's table does not hold is not kept, nor a write the store refused.
    if (store_at_node(key, std::move(value), node_hash, fixed_kind) && &node_hash != &holder) {
      last_registered_ ^= 1;
      registered_nodes_[last_registered_] = {node, &node_hash, registered_generation_};
    }
  }
  // get_hash_value(node), read from the registration noted for a node of the same tokens
  // when there is one (an item's expression, registered just before the item ends), without
  // a look into the hash tables.
  pycompat::Value hash_value_of(const antlr4::tree::ParseTree* node) const {
    if (node != nullptr)
      if (const pycompat::Value* noted = noted_hash(node)) return *noted;
    return get_hash_value(node);
  }
  // Forgets the noted registrations: the walk of another tree, whose tokens may take the
  // places of the last one's, begins.
  void forget_registered_nodes() { ++registered_generation_; }
  // Removes and returns the value (or the node's entry); none when absent, and none (with
  // nothing removed) inside an SQL query scope for any key but INSIDE_SQL_QUERY.
  pycompat::Value drop_value(AntlrSetValueEnum key,
                             std::optional<std::string_view> node_hash = std::nullopt);
  pycompat::Value get_value(AntlrSetValueEnum key,
                            std::optional<std::string_view> node_hash = std::nullopt,
                            const pycompat::Value& fallback = {}) const;
  // get_value for the node whose hash is the str `node_hash` (get_hash_value): the lookup
  // finds a key made from that str by identity.
  pycompat::Value get_node_value(AntlrSetValueEnum key, const pycompat::Value& node_hash) const;
  // The single value the key holds, read in place (no copy), or null when it holds none.
  // A list key written node by node gives the dictionary of its nodes, made at the call and
  // valid until the next.
  const pycompat::Value* peek_value(AntlrSetValueEnum key) const {
    if (const NodeValues* nodes = tabled(key)) {
      peeked_ = nodes->dict(false);
      return &peeked_;
    }
    return held(key);
  }
  // Whatever the key holds (a single value or the whole per-node dictionary), or `fallback`.
  pycompat::Value get_values(AntlrSetValueEnum key, const pycompat::Value& fallback = {}) const;
  // Calls visit(hash, value) for every value a per-node list key holds: node by node in the
  // order the nodes were first written, each node's values in their order.
  template <class Visit>
  void for_each_listed(AntlrSetValueEnum key, Visit&& visit) const {
    if (const NodeValues* nodes = tabled(key)) {
      for (const NodeValues::Entry& entry : nodes->entries()) {
        if (!entry.held.is_list()) {
          visit(entry.hash, entry.held);
          continue;
        }
        for (const pycompat::Value& value : entry.held.as_list()) visit(entry.hash, value);
      }
      return;
    }
    const pycompat::Value* stored = held(key);
    if (stored == nullptr || !stored->is_dict()) return;
    for (const pycompat::DictEntry& entry : stored->as_dict()) {
      if (!entry.value.is_list()) {
        visit(entry.key, entry.value);
        continue;
      }
      for (const pycompat::Value& value : entry.value.as_list()) visit(entry.key, value);
    }
  }
  // How many values for_each_listed visits for the key (to size what is built from them).
  std::size_t listed_count(AntlrSetValueEnum key) const {
    std::size_t count = 0;
    for_each_listed(key, [&count](const pycompat::Value&, const pycompat::Value&) { ++count; });
    return count;
  }

  // The reference by which feature params name a node: its FEATURE_NAME, else its hash when
  // a feature or token is registered under it (its text instead, for a token, with
  // `value_if_possible`), else none (`none_if_not_exist`) or "UNKNOWN! <hash> <text>", logged.
  std::optional<std::string> display_feature(const antlr4::tree::ParseTree* node,
                                             bool none_if_not_exist = false,
                                             bool value_if_possible = false) const;
  // display_feature(node) with the default flags ("" for none) as a str value: a registered
  // node's hash is the shared str of get_hash_value.
  pycompat::Value reference_of(const antlr4::tree::ParseTree* node) const;
  // The same for a node known by its hash and text (for callers that hold no tree node).
  std::optional<std::string> display_feature(std::string_view node_hash,
                                             const std::optional<std::string>& text,
                                             bool none_if_not_exist = false,
                                             bool value_if_possible = false) const;

  // Registers a token for a node (or for a plain value standing in for one) under
  // REGISTER_TOKEN and returns its hash; the token's "function" follows the kind `type`.
  // Unknown kinds fail with "GET-HASH-AND-LOG-TYPE-NOT-SUPPORTED".
  std::string get_hash_and_log(const antlr4::tree::ParseTree* node, std::string_view type,
                               bool can_be_none = false);
  std::string get_hash_and_log(const pycompat::Value& value, std::string_view type,
                               bool can_be_none = false);
  // The same hash as a str value: for a tree node the shared str of get_hash_value, which the
  // store keys the token by, so that a record naming the token holds that str rather than a
  // copy of its text.
  pycompat::Value hash_value_and_log(const antlr4::tree::ParseTree* node, std::string_view type,
                                     bool can_be_none = false);
  pycompat::Value hash_value_and_log(const pycompat::Value& value, std::string_view type,
                                     bool can_be_none = false);

  // The store itself as a dictionary: key text -> value, keys in the order they were first
  // written (since they were last dropped); read directly by callers that walk their own
  // trees. Built on each call.
  pycompat::Value values() const;
  // The value under INSIDE_SQL_QUERY is set (not none).
  bool inside_sql_query() const;
  // The nested query name, or none.
  pycompat::Value nested_query_name() const;

 private:
  // What the store holds for a node: its FEATURE_NAME (or none), and whether a feature or a
  // token is registered under it.
  struct Registered {
    pycompat::Value name;
    bool feature = false;
    bool token = false;
  };
  Registered registered(std::string_view node_hash) const;
  Registered registered_by_value(const pycompat::Value& node_hash) const;
  // The entry of the node under a per-node key, or null; TypeError when the key does not
  // hold a dictionary.
  template <class Hash>
  const pycompat::Value* node_entry(AntlrSetValueEnum key, const Hash& node_hash) const;
  // Whether a write may meet one of the scopes that gate it: an SQL query text, a nested
  // query or a named query (whose details a write mirrors into the subquery's record). Both
  // roads of store read it; a write outside them is stored as it stands.
  bool gates_may_apply() const;
  // Whether the store holds the value now: false where the SQL query scope or the nested
  // scope refuses the write. The whole value when `node_hash` is null, else the node's.
  // With `fixed_kind`, the value's "function" names no kind that depends on the scope, and
  // is not looked at.
  bool store(AntlrSetValueEnum key, pycompat::Value&& value, const pycompat::Value* node_hash,
             bool fixed_kind = false);
  // store where gates_may_apply: the gates, the mirrored details and the nested name.
  bool store_in_scope(AntlrSetValueEnum key, pycompat::Value&& value,
                      const pycompat::Value* node_hash, bool fixed_kind);
  // store for a node's value.
  bool store_at_node(AntlrSetValueEnum key, pycompat::Value&& value,
                     const pycompat::Value& node_hash, bool fixed_kind = false);
  // The last step of store, past the gates: the whole value or the node's.
  void place(AntlrSetValueEnum key, pycompat::Value&& value, const pycompat::Value* node_hash);
  // place for a node's value.
  void place_at_node(AntlrSetValueEnum key, pycompat::Value&& value,
                     const pycompat::Value& node_hash);
  // Adds a value to what a list key holds for a node (`held_values`: none for a new node),
  // unless the node holds an equal one.
  static void place_listed(pycompat::Value& held_values, pycompat::Value&& value);
  std::optional<std::string> display_registered(std::string_view node_hash, const Registered& found,
                                                const std::optional<std::string>& text,
                                                bool none_if_not_exist,
                                                bool value_if_possible) const;
  // `hash` is the node's hash as a str (the shared one of get_hash_value for a tree node).
  // The token's text is `node_value` when `is_text`, else the text of `node` (none for no
  // node), read only by the kinds whose record or check holds it. Returns `hash`.
  // Whether the node of the str `hash` holds under REGISTER_TOKEN a record equal to
  // token_record(function, value, type) as the store would keep it, so that registering that
  // record changes nothing (false where it cannot tell without the record).
  bool holds_token(const pycompat::Value& hash, const pycompat::Value& function,
                   const pycompat::Value& value, const pycompat::Value& type) const;
  const pycompat::Value& hash_and_log(const pycompat::Value& hash,
                                      const pycompat::Value& node_value,
                                      const antlr4::tree::ParseTree* node, bool is_text,
                                      std::string_view type, bool can_be_none);

  static constexpr std::size_t kKeys = shared::enum_count<AntlrSetValueEnum>();
  // The value held under a key, or null.
  const pycompat::Value* held(AntlrSetValueEnum key) const {
    return held_[static_cast<std::size_t>(key)] ? &slots_[static_cast<std::size_t>(key)] : nullptr;
  }
  pycompat::Value* held(AntlrSetValueEnum key) {
    return held_[static_cast<std::size_t>(key)] ? &slots_[static_cast<std::size_t>(key)] : nullptr;
  }
  pycompat::Value& hold(AntlrSetValueEnum key, pycompat::Value value);
  void release(AntlrSetValueEnum key);
  // The nodes of a list key written node by node, or null when the key holds none so (it
  // holds nothing, or a value written whole).
  static constexpr std::size_t list_slot(AntlrSetValueEnum key) {
    return key == AntlrSetValueEnum::REGISTER_TOKEN     ? 0
           : key == AntlrSetValueEnum::REGISTER_FEATURE ? 1
                                                        : 2;
  }
  const NodeValues* tabled(AntlrSetValueEnum key) const {
    return tabled_[static_cast<std::size_t>(key)] ? &lists_[list_slot(key)] : nullptr;
  }
  NodeValues* tabled(AntlrSetValueEnum key) {
    return tabled_[static_cast<std::size_t>(key)] ? &lists_[list_slot(key)] : nullptr;
  }
  // Turns a key's nodes into the dictionary they make, which the key then holds as a value.
  void untable(AntlrSetValueEnum key);

  pycompat::Value actions_ = pycompat::Value::list();
  // The store, one slot per key: the handlers read it for every node, and a slot is reached
  // without hashing the key's text. `order_` lists the held keys in the order of writing.
  std::array<pycompat::Value, kKeys> slots_{};
  std::array<bool, kKeys> held_{};
  // Whether a held key's value is its nodes in lists_ (a list key written node by node), its
  // slot holding none meanwhile.
  std::array<bool, kKeys> tabled_{};
  std::array<NodeValues, 3> lists_;
  // What peek_value last made of a key's nodes.
  mutable pycompat::Value peeked_;
  // The room a per-node dictionary of the statement starts with (see init_values).
  static constexpr std::size_t kMinListRoom = 64;
  static constexpr std::size_t kMaxListRoom = 4096;
  std::size_t list_room_ = kMinListRoom;
  std::vector<AntlrSetValueEnum> order_;
  // The last two nodes register_node noted, each with its hash as the scope's table holds
  // it. A note counts while its generation is the store's: every write that replaces the
  // whole of REGISTER_TOKEN or REGISTER_FEATURE, every drop from them, each statement (whose
  // end empties the scope's table) and each walk (the nodes of the walk before may be gone)
  // moves the generation on, so a note that counts names a live node of the walk, whose
  // entry is in the store, and a hash the table still holds.
  struct RegisteredNode {
    const antlr4::tree::ParseTree* node = nullptr;
    const pycompat::Value* hash = nullptr;
    std::uint64_t generation = 0;
  };
  std::array<RegisteredNode, 2> registered_nodes_{};
  std::size_t last_registered_ = 0;
  std::uint64_t registered_generation_ = 1;
  // The hash of a noted node spanning the tokens of `node`, or null.
  const pycompat::Value* noted_hash(const antlr4::tree::ParseTree* node) const;
};

}  // namespace lumora::parser
