#pragma once

// SQL expression trees: a node is a kind plus ordered named arguments, each a node, a
// list of nodes or a scalar (text, flag, integer, number). Nodes know their parent.
//
// Ownership: a parent owns its children through counted handles (`NodePtr`); the parent
// link is a plain pointer that the parent clears when it lets a child go. A node lives in at most
// one tree: attaching a node that already has a parent (or that is an ancestor of the
// new parent) attaches a deep copy instead, so building a tree from shared pieces never
// links one node into two places. Detach a node with `pop` first to move it.
//
// Arguments are found by key, a small integer per argument name (`Key::this_`); every
// accessor also takes the name as text. A node stores its first few arguments in itself,
// and nodes come from per-thread free lists, so building a node costs one quick
// allocation.

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sqltree {

enum class Kind : std::uint16_t {
#define X(name, flags, args, sql) name,
#include "sqltree/kinds.def"
#undef X
};

// Flags of a kind (see kinds.def).
enum KindFlag : unsigned {
  FN = 1,          // a function call: `func` knows it by its SQL name
  AGG = 2,         // an aggregate function
  BINARY = 4,      // `this` op `expression`
  UNARY = 8,       // op `this`
  COND = 16,       // a condition (boolean-valued)
  QUERY = 32,      // a query: SELECT, set operation, subquery
  VAR = 64,        // the last argument collects the remaining positional arguments
  CONNECTOR = 128  // AND, OR
};

// The name of an argument as a small integer. The names the library knows (keys.def) are
// constants with ids fixed at compile time, `Key::this_`, `Key::expressions`, ...; any other
// name gets an id the first time it is stored (`Key::intern`). Keys compare by id and
// convert to their name.
class Key {
 public:
  constexpr Key() = default;
  constexpr explicit Key(std::uint16_t id) : id_(id) {}

  // The key of a name, interning names not seen before.
  static Key intern(std::string_view name);
  // The key of a name if it has one (known or already interned); never interns.
  static std::optional<Key> find(std::string_view name);

  constexpr std::uint16_t id() const { return id_; }
  std::string_view name() const;
  operator std::string() const { return std::string(name()); }

  friend constexpr bool operator==(Key a, Key b) { return a.id_ == b.id_; }
  friend bool operator==(Key a, std::string_view b) { return a.name() == b; }

#define K(ident, text) static const Key ident;
#include "sqltree/keys.def"
#undef K

 private:
  std::uint16_t id_ = 0;
};

namespace detail {
enum class KeyId : std::uint16_t {
#define K(ident, text) ident,
#include "sqltree/keys.def"
#undef K
  known_count
};
}  // namespace detail

#define K(ident, text) \
  inline constexpr Key Key::ident{static_cast<std::uint16_t>(detail::KeyId::ident)};
#include "sqltree/keys.def"
#undef K

struct KindInfo {
  Kind kind;
  std::string_view name;  // "Select"
  unsigned flags;
  std::vector<std::string> args;    // canonical argument order
  std::vector<bool> list_args;      // which arguments hold lists
  std::string_view sql_name;        // default function spelling, empty for non-calls
  std::vector<Key> keys;            // the keys of `args`
  std::vector<std::uint8_t> ranks;  // by key id: the first position of the key in `keys`
  // The position of a key in the canonical order (args.size() for other keys).
  std::size_t rank(Key key) const {
    return key.id() < ranks.size() ? ranks[key.id()] : keys.size();
  }
};

const KindInfo& kind_info(Kind kind);
std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);  // by node class name
std::size_t kind_count();
inline bool has_flag(Kind kind, unsigned flag) { return (kind_info(kind).flags & flag) != 0; }

// Errors of this library. Every one carries a message; parse errors also the position.
class SqlTreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node kind that a dialect cannot express.
class UnsupportedError : public SqlTreeError {
 public:
  UnsupportedError(std::string kind, std::string dialect, std::string detail = {});
  const std::string& kind() const { return kind_; }
  const std::string& dialect() const { return dialect_; }

 private:
  std::string kind_, dialect_;
};

class ParseError : public SqlTreeError {
 public:
  ParseError(std::string message, std::size_t offset, std::size_t line, std::size_t column);
  std::size_t offset() const { return offset_; }  // byte offset in the input
  std::size_t line() const { return line_; }      // from 1
  std::size_t column() const { return column_; }  // from 1
  const std::string& description() const { return description_; }

 private:
  std::string description_;
  std::size_t offset_, line_, column_;
};

class Node;

namespace detail {
struct NodeBlockList;
void retain(const Node* node) noexcept;
void drop(const Node* node) noexcept;
}  // namespace detail

// A counted handle of a node: `NodePtr` (of `Node`) and `ConstNodePtr` (of `const Node`).
// The count lives in the node, so a handle is one pointer, and making one from a node
// (`Node::self`) shares the node with every other handle of it. The node is destroyed when
// its last handle lets go. The count is atomic: some trees are built once per process and
// read by every thread (trees held in function-local statics), and their handles are
// copied by all of them.
template <class T>
class NodeHandle {
 public:
  using element_type = T;

  constexpr NodeHandle() noexcept = default;
  constexpr NodeHandle(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  // Shares a node that handles already hold.
  explicit NodeHandle(T* node) noexcept : node_(node) {
    if (node_) detail::retain(node_);
  }
  NodeHandle(const NodeHandle& other) noexcept : node_(other.node_) {
    if (node_) detail::retain(node_);
  }
  NodeHandle(NodeHandle&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeHandle(const NodeHandle<U>& other)
  noexcept  // NOLINT(google-explicit-constructor)
      : node_(other.get()) {
    if (node_) detail::retain(node_);
  }
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeHandle(NodeHandle<U>&& other)
  noexcept  // NOLINT(google-explicit-constructor)
      : node_(other.node_) {
    other.node_ = nullptr;
  }
  ~NodeHandle() {
    if (node_) detail::drop(node_);
  }

  NodeHandle& operator=(const NodeHandle& other) noexcept {
    NodeHandle(other).swap(*this);
    return *this;
  }
  NodeHandle& operator=(NodeHandle&& other) noexcept {
    NodeHandle(std::move(other)).swap(*this);
    return *this;
  }
  NodeHandle& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return node_; }
  T& operator*() const noexcept { return *node_; }
  T* operator->() const noexcept { return node_; }
  explicit operator bool() const noexcept { return node_ != nullptr; }

  void reset() noexcept {
    T* node = node_;
    node_ = nullptr;
    if (node) detail::drop(node);
  }
  void swap(NodeHandle& other) noexcept { std::swap(node_, other.node_); }

  template <class U>
  friend bool operator==(const NodeHandle& a, const NodeHandle<U>& b) noexcept {
    return a.get() == b.get();
  }
  friend bool operator==(const NodeHandle& a, std::nullptr_t) noexcept {
    return a.node_ == nullptr;
  }
  template <class U>
  friend std::strong_ordering operator<=>(const NodeHandle& a, const NodeHandle<U>& b) noexcept {
    return std::compare_three_way()(a.get(), b.get());
  }

 private:
  template <class U>
  friend class NodeHandle;
  friend class Node;
  struct Adopt {};
  // Takes over the count of a new node, which starts at one.
  NodeHandle(T* node, Adopt) noexcept : node_(node) {}

  T* node_ = nullptr;
};

using NodePtr = NodeHandle<Node>;
using ConstNodePtr = NodeHandle<const Node>;
using NodeList = std::vector<NodePtr>;

// The value of one argument.
using ArgValue =
    std::variant<std::monostate, NodePtr, NodeList, std::string, bool, std::int64_t, double>;

struct Arg {
  Key key;
  ArgValue value;
};

// The arguments of a node: a few stored in the node itself, more on the heap.
class ArgList {
 public:
  static constexpr std::uint32_t kInline = 4;

  ArgList() = default;
  ArgList(const ArgList&) = delete;
  ArgList& operator=(const ArgList&) = delete;
  // Inline, for the common end of a node: its destructor has already destroyed the
  // arguments, and a few arguments live in the node itself.
  ~ArgList() {
    if (size_ != 0 || data_ != inline_data()) release();
  }

  Arg* begin() { return data_; }
  Arg* end() { return data_ + size_; }
  const Arg* begin() const { return data_; }
  const Arg* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Arg& operator[](std::size_t i) { return data_[i]; }
  const Arg& operator[](std::size_t i) const { return data_[i]; }
  const Arg& front() const { return data_[0]; }
  const Arg& back() const { return data_[size_ - 1]; }

  // Inserts an argument at `pos` and returns it.
  Arg& insert(std::size_t pos, Key key, ArgValue&& value);
  // Appends a copy of an argument.
  void push_copy(const Arg& arg) {
    if (size_ == capacity_) reserve(std::size_t(capacity_) * 2);
    new (data_ + size_) Arg(arg);
    ++size_;
  }
  // Appends an argument whose value is made in place from `v`.
  template <class T, class V>
  void emplace_back(Key key, V&& v) {
    if (size_ == capacity_) reserve(std::size_t(capacity_) * 2);
    new (data_ + size_) Arg{key, ArgValue(std::in_place_type<T>, std::forward<V>(v))};
    ++size_;
  }
  Arg& insert(std::size_t pos, Key key) { return insert(pos, key, ArgValue()); }
  void erase(std::size_t pos);
  void reserve(std::size_t capacity);

 private:
  friend class Node;        // destroys the arguments in the pass that detaches the children
  friend class TreeAccess;  // the builders fill a new node's slots in place
  Arg* inline_data() { return reinterpret_cast<Arg*>(inline_); }
  void release();  // destroys the arguments left and frees storage on the heap
  Arg* data_ = inline_data();
  std::uint32_t size_ = 0;
  std::uint16_t capacity_ = kInline;
  // Room that the node holding the list uses for its restore marks (Node::kSameBelow), kept
  // here beside the capacity, which never needs more than 16 bits (a node holds each key once).
  std::uint16_t node_marks_ = 0;
  alignas(Arg) unsigned char inline_[kInline * sizeof(Arg)];
};

// Whether a node of this kind is one that holds or names rows: a query, a WITH block or
// CTE, a table or table alias, a VALUES list or a lambda (whose parameters hide columns).
// A column counts as well once it has a table or db part (see Node::may_hold_references).
constexpr bool is_reference_kind(Kind kind) {
  switch (kind) {
    case Kind::Select:
    case Kind::Union:
    case Kind::Except:
    case Kind::Intersect:
    case Kind::Subquery:
    case Kind::With:
    case Kind::CTE:
    case Kind::Table:
    case Kind::TableAlias:
    case Kind::Values:
    case Kind::Lambda:
      return true;
    default:
      return false;
  }
}

class Node {
  struct Private {};

 public:
  Node(Private, Kind kind)
      : kind_(kind), references_(is_reference_kind(kind) ? kReferenceKindBit : 0) {}
  // A node whose record of what lies below is `references` and has `parent` (a copy's start).
  Node(Private, Kind kind, std::uint16_t references, Node* parent)
      : kind_(kind), references_(references), parent_(parent) {}
  ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  static NodePtr make(Kind kind);
  // Builds a node from (key, value) pairs, for example
  // Node::make(Kind::Cast, {{"this", x}, {"to", t}}).
  static NodePtr make(Kind kind, std::vector<std::pair<std::string, ArgValue>> args);
  static NodePtr make(Kind kind, std::initializer_list<std::pair<Key, ArgValue>> args);

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  std::string_view kind_name() const { return sqltree::kind_name(kind_); }
  const KindInfo& info() const { return kind_info(kind_); }
  NodePtr self() { return NodePtr(this); }
  ConstNodePtr self() const { return ConstNodePtr(this); }

  // ---- Arguments ----
  // Each accessor takes a key (`Key::this_`) or, for callers that have a name, its text.
  const ArgList& args() const { return args_; }
  const ArgValue* arg(Key key) const {
    for (const Arg& a : args_)
      if (a.key == key) return &a.value;
    return nullptr;
  }
  // Present and not empty.
  bool has(Key key) const {
    const ArgValue* value = arg(key);
    if (!value) return false;
    if (auto* node = std::get_if<NodePtr>(value)) return *node != nullptr;
    if (auto* list = std::get_if<NodeList>(value)) return !list->empty();
    return !std::holds_alternative<std::monostate>(*value);
  }
  NodePtr get(Key key) const;  // a node argument, or null
  // The same without taking a reference.
  const Node* get_raw(Key key) const {
    const ArgValue* value = arg(key);
    if (!value) return nullptr;
    auto* node = std::get_if<NodePtr>(value);
    return node ? node->get() : nullptr;
  }
  const NodeList& list(Key key) const;  // a list argument, or an empty list
  std::string text(Key key) const;      // sqlglot's `text`: a scalar or a name node's text
  // A text argument, or null.
  const std::string* string_arg(Key key) const {
    const ArgValue* value = arg(key);
    return value ? std::get_if<std::string>(value) : nullptr;
  }
  bool flag(Key key) const;  // a true flag (a true Boolean node counts)
  std::optional<std::int64_t> integer(Key key) const;

  const ArgValue* arg(std::string_view key) const;
  bool has(std::string_view key) const;
  NodePtr get(std::string_view key) const;
  const NodeList& list(std::string_view key) const;
  std::string text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;

  NodePtr this_() const { return get(Key::this_); }
  NodePtr expression() const { return get(Key::expression); }
  const NodeList& expressions() const { return list(Key::expressions); }

  // Sets an argument (null, an empty list or std::monostate removes it). Returns this node.
  NodePtr set(Key key, ArgValue value);
  NodePtr set(Key key, NodePtr value) {
    put(key, std::move(value));
    return self();
  }
  NodePtr set(Key key, NodeList value) {
    put(key, std::move(value));
    return self();
  }
  NodePtr set(Key key, const char* value) {
    put(key, std::string(value));
    return self();
  }
  NodePtr set(Key key, std::string value) {
    put(key, std::move(value));
    return self();
  }
  NodePtr set(Key key, bool value) {
    put(key, value);
    return self();
  }
  // Integers and floating values keep their kind: without these an integer would take the
  // bool overload (a standard conversion beats the variant's) and be stored as true.
  template <std::integral I>
  requires(!std::same_as<I, bool>) NodePtr set(Key key, I value) {
    put(key, ArgValue(static_cast<std::int64_t>(value)));
    return self();
  }
  NodePtr set(Key key, double value) {
    put(key, ArgValue(value));
    return self();
  }
  NodePtr set(Key key, std::nullptr_t) { return set(key, ArgValue()); }
  NodePtr set(std::string_view key, ArgValue value) {
    return set(Key::intern(key), std::move(value));
  }
  NodePtr set(std::string_view key, NodePtr value) {
    return set(Key::intern(key), std::move(value));
  }
  NodePtr set(std::string_view key, NodeList value) {
    return set(Key::intern(key), std::move(value));
  }
  NodePtr set(std::string_view key, const char* value) {
    return set(Key::intern(key), std::string(value));
  }
  NodePtr set(std::string_view key, std::string value) {
    return set(Key::intern(key), std::move(value));
  }
  NodePtr set(std::string_view key, bool value) { return set(Key::intern(key), value); }
  template <std::integral I>
  requires(!std::same_as<I, bool>) NodePtr set(std::string_view key, I value) {
    return set(Key::intern(key), value);
  }
  NodePtr set(std::string_view key, double value) { return set(Key::intern(key), value); }
  NodePtr set(std::string_view key, std::nullptr_t) { return set(key, ArgValue()); }
  // Replaces one element of a list argument (null removes it).
  NodePtr set_at(Key key, std::size_t index, NodePtr value);
  NodePtr set_at(std::string_view key, std::size_t index, NodePtr value);
  NodePtr append(Key key, NodePtr value);
  NodePtr append(std::string_view key, NodePtr value) {
    return append(Key::intern(key), std::move(value));
  }
  NodePtr unset(Key key) { return set(key, ArgValue()); }
  NodePtr unset(std::string_view key);

  // The same without returning the node, for building code that does not need it.
  void put(Key key, ArgValue value);
  void put(Key key, NodePtr value);
  void put(Key key, NodeList value) { put(key, ArgValue(std::move(value))); }
  void put(Key key, std::string value);
  void put(Key key, const char* value) { put(key, std::string(value)); }
  void put(Key key, bool value);
  // As for set: an integer or floating value is stored as itself, not as a flag.
  template <std::integral I>
  requires(!std::same_as<I, bool>) void put(Key key, I value) {
    put(key, ArgValue(static_cast<std::int64_t>(value)));
  }
  void put(Key key, double value) { put(key, ArgValue(value)); }
  void push(Key key, NodePtr value);  // append

  // ---- Tree ----
  // False when neither this node nor any node below it is of a reference kind
  // (is_reference_kind) or a column with a table or db part: a walk that looks only for
  // those need not enter the subtree. Kept as children are attached and such columns are
  // qualified; removing a node leaves it set, so true means only "may".
  bool may_hold_references() const { return references_ != 0; }
  // The same for the reference kinds alone.
  bool may_hold_reference_kinds() const { return (references_ & kReferenceKindBit) != 0; }
  // For each column of the subtree with a table or db part, the bit `qualifier_bit` gives for
  // each of those parts' texts (as `text` reads them), or every bit for a part that is not
  // a text or an identifier over one: a clear bit says that no such part below bears a name
  // of that bit, a set one only that one may. Kept as `may_hold_references` is, and as the
  // texts of those identifiers change.
  std::uint16_t qualifier_bits() const {
    return static_cast<std::uint16_t>(references_ & kQualifierBits);
  }
  // One of the 15 bits of `qualifier_bits`, from the length and three bytes of the name.
  static std::uint16_t qualifier_bit(std::string_view name) {
    std::uint32_t h = static_cast<std::uint32_t>(name.size()) * 0x9E3779B1u;
    if (!name.empty())
      h ^= (static_cast<unsigned char>(name.front()) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(name.back())) << 8 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(name[name.size() / 2])) << 16) *
           0x85EBCA6Bu;
    return static_cast<std::uint16_t>(2u << ((h >> 16) % 15));
  }
  // For code that changed the text of argument `key` in place, through a pointer into the
  // arguments rather than with `put` or `set` (of this node, or of the identifier that is
  // this node's argument `key`): brings the record above up to date, as `put` would.
  void note_text_changed(Key key) {
    // The identifier's marks matter only under a node that has marks of its own: one without
    // is restored in full, everything below it too (see kSameBelow).
    if (args_.node_marks_ != 0)
      if (const ArgValue* value = arg(key))
        if (const NodePtr* child = std::get_if<NodePtr>(value); child && *child)
          (*child)->note_edit();
    note_change(key);
  }

  Node* parent() const { return parent_; }
  NodePtr parent_ptr() const { return NodePtr(parent_); }
  std::string arg_key() const;  // the argument of the parent that holds this node
  std::optional<Key> arg_key_id() const;
  std::optional<std::size_t> index() const;  // the position in the parent's list argument
  Node* root();
  std::size_t depth() const;

  // The child nodes, in argument order.
  NodeList children() const;
  // Calls `fn(const NodePtr&)` for each child, in argument order, without building a list.
  template <class Fn>
  void for_each_child(Fn&& fn) const {
    for (const Arg& a : args_) {
      if (auto* node = std::get_if<NodePtr>(&a.value)) {
        if (*node) fn(*node);
      } else if (auto* list = std::get_if<NodeList>(&a.value)) {
        for (const NodePtr& child : *list)
          if (child) fn(child);
      }
    }
  }
  // All nodes of the subtree, this one first: breadth-first or depth-first (pre-order).
  std::vector<NodePtr> bfs();
  std::vector<NodePtr> dfs();
  // Visits the subtree; returning false from `visit` skips a node's children.
  void walk(const std::function<bool(const NodePtr&)>& visit, bool breadth_first = true);

  NodePtr find(std::initializer_list<Kind> kinds, bool breadth_first = true);
  std::vector<NodePtr> find_all(std::initializer_list<Kind> kinds, bool breadth_first = true);
  NodePtr find(Kind kind, bool breadth_first = true) { return find({kind}, breadth_first); }
  std::vector<NodePtr> find_all(Kind kind, bool breadth_first = true) {
    return find_all({kind}, breadth_first);
  }
  NodePtr find_ancestor(std::initializer_list<Kind> kinds) const;
  NodePtr find_ancestor(Kind kind) const { return find_ancestor({kind}); }

  NodePtr copy() const;  // deep copy, without parent
  // A deep copy for a caller that restores it from this tree again and again (restore_from):
  // each of its nodes is marked as equal to this tree's node in its place.
  NodePtr restorable_copy() const;
  // Makes this tree equal to `model` again, as a copy of it would be, after edits that kept
  // its shape (texts, flags and numbers changed in place): the nodes stay, their values and
  // records of what lies below are taken from `model`'s. Each node must be held by its
  // parent alone, and this one, detached, by the caller's one handle: false, with the tree
  // left partly restored, when a node is held elsewhere or the two trees differ in shape
  // (kinds, argument keys and kinds, list lengths), which then need a copy.
  // This tree must be `model.restorable_copy()` or restored from `model` last: its marks
  // then tell the subtrees that no edit has reached since, in the places they held, which
  // are equal to `model`'s and are only checked for other holders, not compared.
  bool restore_from(const Node& model);
  // Puts `node` in this node's place in the parent and returns it; this node is detached.
  // Without a parent, nothing changes and `node` is returned. A null `node` pops.
  NodePtr replace(NodePtr node);
  // Removes this node from its parent and returns it.
  NodePtr pop();
  // Rebuilds the tree top-down: `fn` sees each node (pre-order); when it returns another
  // node, that node takes the place and is not descended into; null removes the node.
  // Works on a copy unless `copy` is false. Returns the new root.
  NodePtr transform(const std::function<NodePtr(const NodePtr&)>& fn, bool copy = true);

  // ---- Names ----
  // sqlglot's `name`: the text of `this` (an identifier's or literal's text, a column's
  // name, ...).
  std::string name() const;
  std::string alias() const;  // the alias text, or empty
  std::string alias_or_name() const;
  std::string output_name() const;
  bool is_string() const;  // a string literal
  bool is_number() const;  // a number literal
  bool is_star() const;

  // Structural equality of two trees (kinds, arguments and values).
  bool equals(const Node& other) const;

  // Renders the tree in a dialect (by name; "" is the generic dialect).
  std::string sql(std::string_view dialect = "", bool pretty = false) const;

  // ---- Query builders (modify this node in place and return it) ----
  NodePtr select(NodeList items, bool append = true);
  NodePtr from_(NodePtr source);
  NodePtr from_(std::string_view table);
  NodePtr where(NodePtr condition, bool append = true);  // ANDed with an existing WHERE
  NodePtr having(NodePtr condition, bool append = true);
  NodePtr qualify(NodePtr condition, bool append = true);
  NodePtr group_by(NodeList items, bool append = true);
  NodePtr order_by(NodeList items, bool append = true);
  NodePtr limit(NodePtr count);
  NodePtr limit(std::int64_t count);
  NodePtr offset(std::int64_t count);
  NodePtr distinct(bool on = true);
  // Adds a join: `kind` is "", "INNER", "CROSS", "LEFT", "RIGHT", "FULL", "LEFT OUTER", ...
  NodePtr join(NodePtr source, NodePtr on = nullptr, std::string_view kind = "");
  NodePtr join_using(NodePtr source, std::vector<std::string> columns, std::string_view kind = "");
  NodePtr with_(std::string_view alias, NodePtr query, bool recursive = false, bool quoted = false);
  // Wraps this query as a subquery (a copy when it is part of a tree), optionally aliased.
  NodePtr subquery(std::string_view alias = "", bool quoted = false);
  // Wraps this expression in an alias.
  NodePtr as_(std::string_view alias, bool quoted = false);
  // The list of select items, the CTEs of the WITH clause.
  const NodeList& selects() const;
  std::vector<std::string> named_selects() const;
  const NodeList& ctes() const;

 private:
  friend class TreeAccess;
  // Makes this node the parent of `child`, or of a copy of it (see the class comment). A
  // child without a parent attached to a node without one is the common case of building
  // bottom-up, and it takes no walk of the ancestors.
  void adopt(NodePtr& child) {
    if (!child) return;
    if (!child->parent_ && !parent_ && child.get() != this) {
      child->parent_ = this;
      references_ |= child->references_;
      return;
    }
    adopt_slow(child);
  }
  void adopt_slow(NodePtr& child);
  // Sets `bits` of `references_` here and on the ancestors that lack them. Every node's
  // record holds its children's, so the first that holds them all ends the climb.
  void note_bits(std::uint16_t bits) {
    for (Node* n = this; n && (n->references_ & bits) != bits; n = n->parent_)
      n->references_ |= bits;
  }
  // An argument `key` stored on this node: a column's table or db part makes it one that
  // holds references, with the bit of the part's name.
  void note_key(Key key) {
    if (kind_ == Kind::Column && (key == Key::table || key == Key::db)) note_qualifier(key);
  }
  void note_qualifier(Key key);
  // An argument `key` stored or removed on a node that may be in a tree: beside `note_key`,
  // the text of an identifier under a column may be that column's table or db part.
  [[gnu::always_inline]] void note_change(Key key) {
    note_edit();
    note_key(key);
    if (parent_ && key == Key::this_ && kind_ == Kind::Identifier &&
        parent_->kind_ == Kind::Column) {
      parent_->note_key(Key::table);
      parent_->note_key(Key::db);
    }
  }
  // The restore marks (see restore_from), kept in the argument list's spare room. A node
  // marked kSameBelow is, with everything below it, as it was when it was last restored or
  // made by restorable_copy; one marked kSameHere holds the same children in the same slots
  // and has not been edited itself (texts and flags included). New nodes have neither mark.
  // An edit of a node takes both marks off it and kSameBelow off its ancestors, which climbs
  // only while they have it: an unmarked node's ancestors are all unmarked already. A node
  // reached from the root through nodes marked kSameHere alone is in the place it was
  // restored in, so kSameBelow says that its subtree equals the model's there.
  static constexpr std::uint16_t kSameBelow = 1, kSameHere = 2;
  [[gnu::always_inline]] void note_edit() {
    if (args_.node_marks_ != 0) [[unlikely]]
      note_edit_slow();
  }
  void note_edit_slow();
  void release(const NodePtr& child);
  std::size_t slot_for(Key key);
  // Whether a new argument `key` is to be appended (it is not present and ranks last).
  bool appends(Key key) const;
  std::size_t insert_position(Key key) const;
  void remove(Key key);
  // A deep copy of this node whose parent is `parent`, its count at one for the caller to
  // adopt; its blocks come from `blocks`, this thread's list, found once for the whole copy.
  Node* copy_into(Node* parent, detail::NodeBlockList& blocks, std::uint16_t marks = 0) const;
  // The storage of a new node.
  static void* take_block();
  static void* take_block(detail::NodeBlockList& blocks);
  friend void detail::retain(const Node* node) noexcept;
  friend void detail::drop(const Node* node) noexcept;
  // Destroys a node that its last handle let go, and every node below it that this leaves
  // without a handle, in a loop rather than by recursion, so that a long chain of nodes
  // takes no stack in proportion to its length.
  static void destroy(Node* node) noexcept;

  // The record of what the subtree holds: kReferenceKindBit for a node of a reference kind
  // at or below this one, and the qualifier bits (see qualifier_bits).
  static constexpr std::uint16_t kReferenceKindBit = 1;
  static constexpr std::uint16_t kQualifierBits = 0xFFFE;
  Kind kind_;
  std::uint16_t references_;
  // The handles of this node. Mutable: a handle of a const node counts as well.
  mutable std::atomic<std::uint32_t> refs_{1};
  Node* parent_ = nullptr;
  ArgList args_;
};

namespace detail {
// A new handle needs no ordering: it is made from one that is held already.
inline void retain(const Node* node) noexcept {
  node->refs_.fetch_add(1, std::memory_order_relaxed);
}
// The last handle's release orders every use of the node through other handles before the
// destruction.
inline void drop(const Node* node) noexcept {
  if (node->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    Node::destroy(const_cast<Node*>(node));
}

// Nodes come from per-thread lists of free blocks (node.cpp): this thread's list, and
// whether the thread is ending, in one variable, so that taking or giving back a block
// computes one thread-local address. It is constant-initialised: reaching it from another
// file takes no call to set it up.
struct FreeNodeBlock {
  FreeNodeBlock* next;
};
struct NodeBlockList {
  FreeNodeBlock* head = nullptr;
  bool finished = false;
};
extern constinit thread_local NodeBlockList node_blocks;
// This thread's list, its address computed once: the compiler would otherwise compute a
// thread-local address again for each access (a call through the TLS descriptor), as it
// takes that for cheaper than keeping it in a register.
[[gnu::always_inline]] inline NodeBlockList& local_node_blocks() {
  NodeBlockList* list = &node_blocks;
  asm("" : "+r"(list));
  return *list;
}
// Fills this thread's empty list and takes a block from it. Out of line and cold, so that
// the taking of a block stays a few instructions with no registers saved for it.
[[gnu::cold]] void* take_node_block_refilled();
// Under AddressSanitizer nodes use the general allocator, so that the sanitizer sees every
// node's lifetime.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooledNodes = false;
#else
inline constexpr bool kPooledNodes = true;
#endif
}  // namespace detail

// Inline, so that a builder that fills the node it has just made knows the node's state:
// no parent, no arguments, room for the first few. `blocks` is this thread's list.
inline void* Node::take_block(detail::NodeBlockList& blocks) {
  if constexpr (detail::kPooledNodes) {
    detail::FreeNodeBlock* b = blocks.head;
    if (b) [[likely]] {
      blocks.head = b->next;
      return b;
    }
    return detail::take_node_block_refilled();
  } else {
    (void)blocks;
    return ::operator new(sizeof(Node));
  }
}

inline void* Node::take_block() { return take_block(detail::local_node_blocks()); }

inline NodePtr Node::make(Kind kind) {
  return NodePtr(new (take_block()) Node(Private{}, kind), NodePtr::Adopt{});
}

}  // namespace sqltree

template <class T>
struct std::hash<sqltree::NodeHandle<T>> {
  std::size_t operator()(const sqltree::NodeHandle<T>& handle) const noexcept {
    return std::hash<T*>()(handle.get());
  }
};
