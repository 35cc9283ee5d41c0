#include "sqltree/node.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>

#include "sqltree/name_table.hpp"

namespace sqltree {

namespace {

std::vector<KindInfo> build_kind_table() {
  std::vector<KindInfo> table;
  auto add = [&](Kind kind, std::string_view name, unsigned flags, std::string_view args,
                 std::string_view sql) {
    KindInfo info{kind, name, flags, {}, {}, sql};
    std::size_t pos = 0;
    while (pos < args.size()) {
      std::size_t end = args.find(' ', pos);
      if (end == std::string_view::npos) end = args.size();
      std::string_view word = args.substr(pos, end - pos);
      if (!word.empty()) {
        bool is_list = word.back() == '*';
        if (is_list) word.remove_suffix(1);
        info.args.emplace_back(word);
        info.list_args.push_back(is_list);
        info.keys.push_back(Key::intern(word));
      }
      pos = end + 1;
    }
    // Ranks by key id; a key outside the order (and every id past the table) ranks last.
    if (info.keys.size() >= 0xFF) throw SqlTreeError("Too many arguments of one node kind");
    for (std::size_t i = info.keys.size(); i-- > 0;) {
      const std::size_t id = info.keys[i].id();
      if (id >= info.ranks.size()) info.ranks.resize(id + 1, std::uint8_t(info.keys.size()));
      info.ranks[id] = static_cast<std::uint8_t>(i);
    }
    table.push_back(std::move(info));
  };
#define X(name, flags, args, sql) add(Kind::name, #name, flags, args, sql);
#include "sqltree/kinds.def"
#undef X
  return table;
}

const std::vector<KindInfo>& kind_table() {
  static const std::vector<KindInfo> table = build_kind_table();
  return table;
}

const NodeList& empty_list() {
  static const NodeList list;
  return list;
}

bool is_empty_value(const ArgValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  if (auto* node = std::get_if<NodePtr>(&value)) return *node == nullptr;
  if (auto* list = std::get_if<NodeList>(&value)) return list->empty();
  return false;
}

}  // namespace

const KindInfo& kind_info(Kind kind) { return kind_table()[static_cast<std::size_t>(kind)]; }
std::string_view kind_name(Kind kind) { return kind_info(kind).name; }
std::size_t kind_count() { return kind_table().size(); }

std::optional<Kind> kind_from_name(std::string_view name) {
  static const std::map<std::string_view, Kind> by_name = [] {
    std::map<std::string_view, Kind> map;
    for (const auto& info : kind_table()) map.emplace(info.name, info.kind);
    return map;
  }();
  auto it = by_name.find(name);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

UnsupportedError::UnsupportedError(std::string kind, std::string dialect, std::string detail)
    : SqlTreeError("The SQL dialect " + dialect + " cannot express the node kind " + kind +
                   (detail.empty() ? std::string() : ": " + detail)),
      kind_(std::move(kind)),
      dialect_(std::move(dialect)) {}

ParseError::ParseError(std::string message, std::size_t offset, std::size_t line,
                       std::size_t column)
    : SqlTreeError(message + " (line " + std::to_string(line) + ", column " +
                   std::to_string(column) + ")"),
      description_(std::move(message)),
      offset_(offset),
      line_(line),
      column_(column) {}

// ---- Keys ------------------------------------------------------------------------------

namespace {

constexpr std::string_view kKnownKeyNames[] = {
#define K(ident, text) text,
#include "sqltree/keys.def"
#undef K
};
constexpr std::size_t kKnownKeys = std::size(kKnownKeyNames);
static_assert(kKnownKeys == static_cast<std::size_t>(detail::KeyId::known_count));

const detail::NameTable<std::uint16_t>& known_keys() {
  static const detail::NameTable<std::uint16_t> table = [] {
    detail::NameTable<std::uint16_t> t(kKnownKeys);
    for (std::size_t i = 0; i < kKnownKeys; ++i)
      t.add(kKnownKeyNames[i], static_cast<std::uint16_t>(i));
    return t;
  }();
  return table;
}

// Names interned at run time. Their texts live in a deque, so views of them stay valid.
struct InternedKeys {
  std::mutex mutex;
  std::deque<std::string> names;
  std::map<std::string, std::uint16_t, std::less<>> ids;
};

InternedKeys& interned_keys() {
  static InternedKeys* keys = new InternedKeys;  // never destroyed: keys outlive every tree
  return *keys;
}

}  // namespace

std::optional<Key> Key::find(std::string_view name) {
  if (const std::uint16_t* id = known_keys().find(name)) return Key(*id);
  auto& extra = interned_keys();
  std::lock_guard lock(extra.mutex);
  auto it = extra.ids.find(name);
  if (it == extra.ids.end()) return std::nullopt;
  return Key(it->second);
}

Key Key::intern(std::string_view name) {
  if (const std::uint16_t* id = known_keys().find(name)) return Key(*id);
  auto& extra = interned_keys();
  std::lock_guard lock(extra.mutex);
  auto it = extra.ids.find(name);
  if (it != extra.ids.end()) return Key(it->second);
  std::size_t id = kKnownKeys + extra.names.size();
  if (id > 0xFFFF) throw SqlTreeError("Too many distinct argument names");
  extra.names.emplace_back(name);
  extra.ids.emplace(extra.names.back(), static_cast<std::uint16_t>(id));
  return Key(static_cast<std::uint16_t>(id));
}

std::string_view Key::name() const {
  if (id_ < kKnownKeys) return kKnownKeyNames[id_];
  auto& extra = interned_keys();
  std::lock_guard lock(extra.mutex);
  std::size_t i = id_ - kKnownKeys;
  return i < extra.names.size() ? std::string_view(extra.names[i]) : std::string_view();
}

// ---- Argument lists --------------------------------------------------------------------

void ArgList::release() {
  for (std::uint32_t i = 0; i < size_; ++i) data_[i].~Arg();
  if (data_ != inline_data()) ::operator delete(data_);
}

void ArgList::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > 0xFFFF) throw SqlTreeError("Too many arguments of one node");
  Arg* fresh = static_cast<Arg*>(::operator new(capacity * sizeof(Arg)));
  for (std::uint32_t i = 0; i < size_; ++i) {
    new (fresh + i) Arg(std::move(data_[i]));
    data_[i].~Arg();
  }
  if (data_ != inline_data()) ::operator delete(data_);
  data_ = fresh;
  capacity_ = static_cast<std::uint16_t>(capacity);
}

Arg& ArgList::insert(std::size_t pos, Key key, ArgValue&& value) {
  if (size_ == capacity_) reserve(std::size_t(capacity_) * 2);
  if (pos == size_) {
    new (data_ + size_) Arg{key, std::move(value)};
  } else {
    new (data_ + size_) Arg(std::move(data_[size_ - 1]));
    for (std::size_t i = size_ - 1; i > pos; --i) data_[i] = std::move(data_[i - 1]);
    data_[pos].key = key;
    data_[pos].value = std::move(value);
  }
  ++size_;
  return data_[pos];
}

void ArgList::erase(std::size_t pos) {
  for (std::size_t i = pos; i + 1 < size_; ++i) data_[i] = std::move(data_[i + 1]);
  data_[size_ - 1].~Arg();
  --size_;
}

// ---- Node memory -------------------------------------------------------------------------

// Nodes are many, small and short-lived, so they come from per-thread free lists of
// fixed-size blocks instead of the general allocator: taking and giving back a block is a
// pointer swap (the taking is inline in `Node::make`). Blocks are carved from slabs that are
// never returned; a thread's free blocks go to a shared list when it ends, where other
// threads pick them up. A node may be released on another thread than the one that made it:
// its block simply joins that thread's list. Under AddressSanitizer nodes use the general
// allocator, so that the sanitizer sees every node's lifetime.
namespace detail {
constinit thread_local NodeBlockList node_blocks;
}  // namespace detail

namespace {

using detail::kPooledNodes;
using FreeBlock = detail::FreeNodeBlock;

class BlockPool {
 public:
  // Gives back a chain of blocks, linked through `next` from `head` to `tail`, at once.
  static void give(FreeBlock* head, FreeBlock* tail) {
    detail::NodeBlockList& local = detail::local_node_blocks();
    if (local.finished) {  // during this thread's exit, after its list was handed over
      Shared& shared = Shared::get();
      std::lock_guard lock(shared.mutex);
      tail->next = shared.spare;
      shared.spare = head;
      return;
    }
    tail->next = local.head;
    local.head = head;
  }

  // Fills this thread's empty list and returns its first block, taken off it.
  static void* take_refilled() {
    detail::NodeBlockList& local = detail::local_node_blocks();
    FreeBlock* b = refill(local);
    local.head = b->next;
    return b;
  }

 private:
  static constexpr std::size_t kBlock = (sizeof(Node) + 15) / 16 * 16;
  static constexpr std::size_t kSlabBlocks = 128;

  struct Shared {
    std::mutex mutex;
    FreeBlock* spare = nullptr;
    std::vector<void*> slabs;  // kept, so that the memory stays reachable
    static Shared& get() {
      static Shared* shared = new Shared;  // never destroyed: blocks may be given back at exit
      return *shared;
    }
  };

  // Hands this thread's free blocks to the shared list when the thread ends.
  struct Finisher {
    ~Finisher() {
      detail::NodeBlockList& local = detail::local_node_blocks();
      local.finished = true;
      if (!local.head) return;
      FreeBlock* tail = local.head;
      while (tail->next) tail = tail->next;
      Shared& shared = Shared::get();
      std::lock_guard lock(shared.mutex);
      tail->next = shared.spare;
      shared.spare = local.head;
      local.head = nullptr;
    }
  };

  static FreeBlock* refill(detail::NodeBlockList& local) {
    static thread_local Finisher finisher;  // registered on this thread's first refill
    (void)finisher;
    Shared& shared = Shared::get();
    std::lock_guard lock(shared.mutex);
    if (!shared.spare) {
      auto* slab = static_cast<unsigned char*>(::operator new(kBlock* kSlabBlocks));
      shared.slabs.push_back(slab);
      for (std::size_t i = 0; i < kSlabBlocks; ++i) {
        auto* b = reinterpret_cast<FreeBlock*>(slab + i * kBlock);
        b->next = shared.spare;
        shared.spare = b;
      }
    }
    FreeBlock* list = shared.spare;
    shared.spare = nullptr;
    if (local.finished) {  // keep one block, leave the rest shared
      shared.spare = list->next;
      list->next = nullptr;
    }
    return list;
  }
};

}  // namespace

void* detail::take_node_block_refilled() { return BlockPool::take_refilled(); }

namespace {

// The blocks of the nodes that one destruction frees, chained as they come and given back
// to the pool together at its end, so that each node's release is two stores. The first
// node freed is the chain's tail.
class FreedNodes {
 public:
  explicit FreedNodes(void* first) : tail_(static_cast<FreeBlock*>(first)) {}
  FreedNodes(const FreedNodes&) = delete;
  FreedNodes& operator=(const FreedNodes&) = delete;
  ~FreedNodes() {
    if constexpr (kPooledNodes) BlockPool::give(head_, tail_);
  }
  void add(void* p) {
    if constexpr (kPooledNodes) {
      auto* b = static_cast<FreeBlock*>(p);
      b->next = head_;
      head_ = b;
    } else {
      ::operator delete(p);
    }
  }

 private:
  FreeBlock* head_ = nullptr;
  FreeBlock* tail_;
};

static_assert(alignof(Node) <= 16, "node blocks are aligned to 16 bytes");

}  // namespace

// ---- Node ------------------------------------------------------------------------------

namespace {

// The positions of the argument alternatives that the destructor and the copy tell apart
// by the variant's index.
constexpr std::size_t kNode = 1, kList = 2, kText = 3, kFlag = 4;
static_assert(std::is_same_v<std::variant_alternative_t<kNode, ArgValue>, NodePtr> &&
              std::is_same_v<std::variant_alternative_t<kList, ArgValue>, NodeList> &&
              std::is_same_v<std::variant_alternative_t<kText, ArgValue>, std::string> &&
              std::is_same_v<std::variant_alternative_t<kFlag, ArgValue>, bool>);

}  // namespace

// One pass over the arguments of each node: each child that outlives the node is detached
// from it, and each child that the node held last is queued instead of destroyed inside
// this one, so that no chain of nodes nests the destruction. The queue links the nodes
// through their parent links, which nothing reads once their last handle is gone. Then the
// argument's value is destroyed; the argument list is left empty, to free only its storage.
// The alternatives are told by the variant's index, read once and tested in the order of
// their frequency (child nodes, texts, lists), and each held value is destroyed as its own
// type: the variant's destructor is not run over them, which would read the index a second
// time and dispatch on it again. Nothing reads an argument after this pass (its storage is
// only freed), so the handles that were let go are not cleared, and a list's storage is
// freed without running the destructors of the handles in it; a flag or a number has
// nothing to destroy. The child's parent link is cleared before its count is dropped: once
// it is dropped, another thread may hold the last handle and destroy the child.
void Node::destroy(Node* node) noexcept {
  Node* queued = nullptr;
  FreedNodes freed(node);
  for (;;) {
    auto let_go = [&](Node* child) {
      if (child->parent_ == node) [[likely]]
        child->parent_ = nullptr;
      if (child->refs_.load(std::memory_order_acquire) == 1 ||
          child->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        child->parent_ = queued;
        queued = child;
      }
    };
    for (Arg& arg : node->args_) {
      const std::size_t index = arg.value.index();
      if (index == kNode) [[likely]] {
        if (Node* child = std::get_if<kNode>(&arg.value)->node_) let_go(child);
      } else if (index == kText) {
        std::destroy_at(std::get_if<kText>(&arg.value));
      } else if (index == kList) {
        NodeList& list = *std::get_if<kList>(&arg.value);
        for (const NodePtr& child : list)
          if (child) let_go(child.node_);
        if (list.data()) std::allocator<NodePtr>().deallocate(list.data(), list.capacity());
      }
    }
    node->args_.size_ = 0;
    node->~Node();
    freed.add(node);
    if (!queued) return;
    node = queued;
    queued = node->parent_;
  }
}

NodePtr Node::make(Kind kind, std::vector<std::pair<std::string, ArgValue>> args) {
  NodePtr node = make(kind);
  for (auto& [key, value] : args) node->put(Key::intern(key), std::move(value));
  return node;
}

NodePtr Node::make(Kind kind, std::initializer_list<std::pair<Key, ArgValue>> args) {
  NodePtr node = make(kind);
  for (auto& [key, value] : args) node->put(key, value);
  return node;
}

const ArgValue* Node::arg(std::string_view key) const {
  auto k = Key::find(key);
  return k ? arg(*k) : nullptr;
}
bool Node::has(std::string_view key) const {
  auto k = Key::find(key);
  return k && has(*k);
}
NodePtr Node::get(std::string_view key) const {
  auto k = Key::find(key);
  return k ? get(*k) : nullptr;
}
const NodeList& Node::list(std::string_view key) const {
  auto k = Key::find(key);
  return k ? list(*k) : empty_list();
}
std::string Node::text(std::string_view key) const {
  auto k = Key::find(key);
  return k ? text(*k) : std::string();
}
bool Node::flag(std::string_view key) const {
  auto k = Key::find(key);
  return k && flag(*k);
}
std::optional<std::int64_t> Node::integer(std::string_view key) const {
  auto k = Key::find(key);
  return k ? integer(*k) : std::nullopt;
}
NodePtr Node::set_at(std::string_view key, std::size_t index, NodePtr value) {
  auto k = Key::find(key);
  if (!k) return self();
  return set_at(*k, index, std::move(value));
}
NodePtr Node::unset(std::string_view key) {
  auto k = Key::find(key);
  if (!k) return self();
  return unset(*k);
}

NodePtr Node::get(Key key) const {
  const ArgValue* value = arg(key);
  if (!value) return nullptr;
  if (auto* node = std::get_if<NodePtr>(value)) return *node;
  return nullptr;
}

const NodeList& Node::list(Key key) const {
  const ArgValue* value = arg(key);
  if (!value) return empty_list();
  if (auto* list = std::get_if<NodeList>(value)) return *list;
  return empty_list();
}

std::string Node::text(Key key) const {
  const ArgValue* value = arg(key);
  if (!value) return {};
  if (auto* s = std::get_if<std::string>(value)) return *s;
  if (auto* node = std::get_if<NodePtr>(value)) {
    const Node* n = node->get();
    if (!n) return {};
    switch (n->kind_) {
      case Kind::Identifier:
      case Kind::Literal:
      case Kind::Var:
      case Kind::Placeholder:
        return n->text(Key::this_);
      case Kind::Column:
      case Kind::Star:
        return n->name();
      default:
        return {};
    }
  }
  if (auto* b = std::get_if<bool>(value)) return *b ? "True" : "False";
  if (auto* i = std::get_if<std::int64_t>(value)) return std::to_string(*i);
  return {};
}

bool Node::flag(Key key) const {
  const ArgValue* value = arg(key);
  if (!value) return false;
  if (auto* b = std::get_if<bool>(value)) return *b;
  if (auto* node = std::get_if<NodePtr>(value))
    return *node && (*node)->is(Kind::Boolean) && (*node)->flag(Key::this_);
  if (auto* i = std::get_if<std::int64_t>(value)) return *i != 0;
  if (auto* s = std::get_if<std::string>(value)) return !s->empty();
  return false;
}

std::optional<std::int64_t> Node::integer(Key key) const {
  const ArgValue* value = arg(key);
  if (!value) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(value)) return *i;
  return std::nullopt;
}

std::size_t Node::slot_for(Key key) {
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (args_[i].key == key) return i;
  std::size_t pos = insert_position(key);
  args_.insert(pos, key);
  return pos;
}

// Where a new argument goes: arguments keep the canonical order of the kind, unknown keys
// last (in the order they came). Arguments are always in that order, so a key ranked no
// lower than the last one (the common case when building) goes at the end.
std::size_t Node::insert_position(Key key) const {
  if (args_.empty()) return 0;
  const KindInfo& kind = info();
  std::size_t r = kind.rank(key);
  if (kind.rank(args_.back().key) <= r) return args_.size();
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (kind.rank(args_[i].key) > r) return i;
  return args_.size();
}

void Node::remove(Key key) {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i].key == key) {
      args_.erase(i);
      return;
    }
  }
}

bool Node::appends(Key key) const {
  if (args_.empty()) return true;
  const KindInfo& kind = info();
  const std::size_t r = kind.rank(key), last = kind.rank(args_.back().key);
  // Arguments keep the canonical order, so a key of the order that ranks after the last
  // argument is not among them.
  if (last < r && r < kind.keys.size()) return true;
  for (const Arg& a : args_)
    if (a.key == key) return false;
  // A new key goes at the end when the last argument ranks no later (two keys outside the
  // order rank alike: the new one comes after).
  return last <= r;
}

// Fast paths of `put` for the common values: a new argument that goes at the end is
// made in place; anything else takes the general path.
void Node::put(Key key, NodePtr value) {
  if (!appends(key)) return put(key, ArgValue(std::move(value)));
  if (!value) return;
  adopt(value);
  args_.emplace_back<NodePtr>(key, std::move(value));
  note_change(key);
}

namespace {

// A text or a flag for a key that already holds one (renaming an identifier, setting its
// quoting) takes the old value's place, as the general path would leave it. False when the
// key holds no value of that kind.
template <typename T>
bool replace_held(ArgList& args, Key key, T& value) {
  for (Arg& a : args) {
    if (a.key != key) continue;
    if (T* held = std::get_if<T>(&a.value)) {
      *held = std::move(value);
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace

void Node::put(Key key, std::string value) {
  if (!appends(key)) {
    if (!replace_held(args_, key, value)) return put(key, ArgValue(std::move(value)));
    note_change(key);  // a column's part renamed in place
    return;
  }
  args_.emplace_back<std::string>(key, std::move(value));
  note_change(key);
}

void Node::put(Key key, bool value) {
  if (!appends(key)) {
    if (!replace_held(args_, key, value)) return put(key, ArgValue(value));
    note_change(key);
    return;
  }
  args_.emplace_back<bool>(key, value);
  note_change(key);
}

void Node::note_qualifier(Key key) {
  const ArgValue* value = arg(key);
  if (!value) return;
  // Any value but a text or an identifier over one takes every bit: its text as `text`
  // reads it may be of any name, and may change with nodes below it.
  std::uint16_t bits = kQualifierBits;
  if (const std::string* text = std::get_if<std::string>(value)) {
    bits = qualifier_bit(*text);
  } else if (const NodePtr* node = std::get_if<NodePtr>(value);
             node && *node && (*node)->kind_ == Kind::Identifier) {
    if (const std::string* text = (*node)->string_arg(Key::this_)) bits = qualifier_bit(*text);
  }
  note_bits(bits);
}

void Node::adopt_slow(NodePtr& child) {
  bool needs_copy = child->parent_ != nullptr;
  if (!needs_copy) {
    for (const Node* n = this; n; n = n->parent_)
      if (n == child.get()) {
        needs_copy = true;
        break;
      }
  }
  if (needs_copy) child = child->copy();
  child->parent_ = this;
  if (child->references_) note_bits(child->references_);
}

void Node::note_edit_slow() {
  args_.node_marks_ = 0;
  for (Node* n = parent_; n && (n->args_.node_marks_ & kSameBelow) != 0; n = n->parent_)
    n->args_.node_marks_ &= ~kSameBelow;
}

void Node::release(const NodePtr& child) {
  if (child && child->parent_ == this) child->parent_ = nullptr;
}

NodePtr Node::set(Key key, ArgValue value) {
  put(key, std::move(value));
  return self();
}

void Node::put(Key key, ArgValue value) {
  // Release what the argument held before.
  if (const ArgValue* old = arg(key)) {
    if (auto* node = std::get_if<NodePtr>(old)) {
      if (auto* fresh = std::get_if<NodePtr>(&value); fresh && *fresh == *node) return;
      release(*node);
    } else if (auto* list = std::get_if<NodeList>(old)) {
      for (auto& child : *list) release(child);
    }
  }
  if (is_empty_value(value) && !std::holds_alternative<NodeList>(value)) {
    remove(key);
    note_change(key);  // an identifier's text removed reads as the empty name
    return;
  }
  if (auto* node = std::get_if<NodePtr>(&value)) adopt(*node);
  if (auto* list = std::get_if<NodeList>(&value)) {
    list->erase(std::remove(list->begin(), list->end(), nullptr), list->end());
    for (auto& child : *list) adopt(child);
    if (list->empty()) {
      remove(key);
      note_change(key);
      return;
    }
  }
  for (Arg& a : args_) {
    if (a.key == key) {
      a.value = std::move(value);
      note_change(key);
      return;
    }
  }
  args_.insert(insert_position(key), key, std::move(value));
  note_change(key);
}

NodePtr Node::set_at(Key key, std::size_t index, NodePtr value) {
  for (auto& a : args_) {
    if (a.key != key) continue;
    auto* list = std::get_if<NodeList>(&a.value);
    if (!list || index >= list->size()) return self();
    note_edit();
    release((*list)[index]);
    if (value) {
      adopt(value);
      (*list)[index] = std::move(value);
    } else {
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
      if (list->empty()) remove(key);
    }
    return self();
  }
  return self();
}

NodePtr Node::append(Key key, NodePtr value) {
  push(key, std::move(value));
  return self();
}

void Node::push(Key key, NodePtr value) {
  if (!value) return;
  adopt(value);
  std::size_t slot = slot_for(key);
  ArgValue& v = args_[slot].value;
  if (auto* list = std::get_if<NodeList>(&v)) {
    list->push_back(std::move(value));
  } else {
    NodeList fresh;
    fresh.reserve(4);
    fresh.push_back(std::move(value));
    v = std::move(fresh);
  }
  note_change(key);
}

std::optional<Key> Node::arg_key_id() const {
  if (!parent_) return std::nullopt;
  for (const auto& a : parent_->args_) {
    if (auto* node = std::get_if<NodePtr>(&a.value)) {
      if (node->get() == this) return a.key;
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      for (const auto& child : *list)
        if (child.get() == this) return a.key;
    }
  }
  return std::nullopt;
}

std::string Node::arg_key() const {
  auto key = arg_key_id();
  return key ? std::string(key->name()) : std::string();
}

std::optional<std::size_t> Node::index() const {
  if (!parent_) return std::nullopt;
  for (const auto& a : parent_->args_) {
    if (auto* list = std::get_if<NodeList>(&a.value)) {
      for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].get() == this) return i;
    }
  }
  return std::nullopt;
}

Node* Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return n;
}

std::size_t Node::depth() const {
  std::size_t d = 0;
  for (const Node* n = parent_; n; n = n->parent_) ++d;
  return d;
}

NodeList Node::children() const {
  NodeList out;
  for_each_child([&](const NodePtr& child) { out.push_back(child); });
  return out;
}

void Node::walk(const std::function<bool(const NodePtr&)>& visit, bool breadth_first) {
  if (breadth_first) {
    std::deque<NodePtr> queue{self()};
    while (!queue.empty()) {
      NodePtr n = std::move(queue.front());
      queue.pop_front();
      if (!visit(n)) continue;
      n->for_each_child([&](const NodePtr& child) { queue.push_back(child); });
    }
  } else {
    std::vector<NodePtr> stack{self()};
    while (!stack.empty()) {
      NodePtr n = std::move(stack.back());
      stack.pop_back();
      if (!visit(n)) continue;
      std::size_t first = stack.size();
      n->for_each_child([&](const NodePtr& child) { stack.push_back(child); });
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
  }
}

std::vector<NodePtr> Node::bfs() {
  std::vector<NodePtr> out;
  walk(
      [&](const NodePtr& n) {
        out.push_back(n);
        return true;
      },
      true);
  return out;
}

std::vector<NodePtr> Node::dfs() {
  std::vector<NodePtr> out;
  walk(
      [&](const NodePtr& n) {
        out.push_back(n);
        return true;
      },
      false);
  return out;
}

NodePtr Node::find(std::initializer_list<Kind> kinds, bool breadth_first) {
  NodePtr found;
  walk(
      [&](const NodePtr& n) {
        if (found) return false;
        if (std::find(kinds.begin(), kinds.end(), n->kind_) != kinds.end()) {
          found = n;
          return false;
        }
        return true;
      },
      breadth_first);
  return found;
}

std::vector<NodePtr> Node::find_all(std::initializer_list<Kind> kinds, bool breadth_first) {
  // The order of walk(), over the handles the tree holds: only the nodes found are shared.
  // The search changes nothing, so the handles stay where they are while it runs.
  std::vector<NodePtr> out;
  auto wanted = [&](const Node& n) {
    return std::find(kinds.begin(), kinds.end(), n.kind_) != kinds.end();
  };
  if (wanted(*this)) out.push_back(self());
  if (breadth_first) {
    // A vector read from the front serves as the queue: every node is queued once, and
    // one growing buffer costs less than the blocks of a deque.
    std::vector<const Node*> queue{this};
    for (std::size_t head = 0; head < queue.size(); ++head) {
      queue[head]->for_each_child([&](const NodePtr& child) {
        if (wanted(*child)) out.push_back(child);
        queue.push_back(child.get());
      });
    }
  } else {
    std::vector<const NodePtr*> stack;
    auto push_children = [&](const Node& n) {
      const std::size_t first = stack.size();
      n.for_each_child([&](const NodePtr& child) { stack.push_back(&child); });
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    };
    push_children(*this);
    while (!stack.empty()) {
      const NodePtr& n = *stack.back();
      stack.pop_back();
      if (wanted(*n)) out.push_back(n);
      push_children(*n);
    }
  }
  return out;
}

NodePtr Node::find_ancestor(std::initializer_list<Kind> kinds) const {
  for (Node* n = parent_; n; n = n->parent_)
    if (std::find(kinds.begin(), kinds.end(), n->kind_) != kinds.end()) return NodePtr(n);
  return nullptr;
}

Node* Node::copy_into(Node* parent, detail::NodeBlockList& blocks, std::uint16_t marks) const {
  // The copy has the same arguments, so it holds references as this node does. The handle
  // frees what was made of it if the copy throws (out of memory).
  NodePtr out(new (take_block(blocks)) Node(Private{}, kind_, references_, parent),
              NodePtr::Adopt{});
  Node& copy = *out;
  copy.args_.node_marks_ = marks;
  if (args_.size_ > ArgList::kInline) copy.args_.reserve(args_.size_);
  // The copy's list has room for every argument, so each is made straight in its slot,
  // with no check for growth, and counted as soon as it is made: a throw (out of memory)
  // leaves only made arguments for the list to destroy. A list is made empty in its slot
  // and filled there at its final size; a scalar is copied as its own type.
  Arg* slot = copy.args_.data_;
  for (const Arg& a : args_) {
    switch (a.value.index()) {
      case kNode: {
        const Node* node = std::get_if<kNode>(&a.value)->get();
        new (slot) Arg{
            a.key, ArgValue(std::in_place_index<kNode>,
                            node ? NodePtr(node->copy_into(&copy, blocks, marks), NodePtr::Adopt{})
                                 : NodePtr())};
        ++copy.args_.size_;
        break;
      }
      case kList: {
        const NodeList& list = *std::get_if<kList>(&a.value);
        new (slot) Arg{a.key, ArgValue(std::in_place_index<kList>)};
        ++copy.args_.size_;
        NodeList& l = *std::get_if<kList>(&slot->value);
        l.reserve(list.size());
        for (const NodePtr& child : list)
          l.push_back(NodePtr(child->copy_into(&copy, blocks, marks), NodePtr::Adopt{}));
        break;
      }
      case kText:
        new (slot) Arg{a.key, ArgValue(std::in_place_index<kText>, *std::get_if<kText>(&a.value))};
        ++copy.args_.size_;
        break;
      case kFlag:
        new (slot) Arg{a.key, ArgValue(std::in_place_index<kFlag>, *std::get_if<kFlag>(&a.value))};
        ++copy.args_.size_;
        break;
      default:
        new (slot) Arg(a);
        ++copy.args_.size_;
        break;
    }
    ++slot;
  }
  out.node_ = nullptr;
  return &copy;
}

bool Node::restore_from(const Node& model) {
  // Each node's count is read before the node is read or changed: held by its parent (this
  // one by the caller) alone, it is no one else's, and a parent that let it go on another
  // thread did so before the count fell to one.
  const auto held_alone = [](const Node& node) {
    return node.refs_.load(std::memory_order_acquire) == 1;
  };
  // A subtree that no edit has reached, in its place: equal to the model's there (see
  // kSameBelow), so only its nodes' holders are checked.
  const auto unedited = [&held_alone](const auto& self, const Node& node) -> bool {
    for (const Arg& a : node.args_) {
      const std::size_t index = a.value.index();
      if (index == kNode) {
        const Node* child = std::get_if<kNode>(&a.value)->node_;
        if (child && (!held_alone(*child) || child->parent_ != &node || !self(self, *child)))
          return false;
      } else if (index == kList) {
        for (const NodePtr& item : *std::get_if<kList>(&a.value))
          if (item && (!held_alone(*item) || item->parent_ != &node || !self(self, *item)))
            return false;
      }
    }
    return true;
  };
  // `in_place`: the node is in the place it was restored in last, so the marks of its
  // subtree hold for the model's node here.
  const auto restore = [&held_alone, &unedited](const auto& self, Node& node, const Node& from,
                                                bool in_place) -> bool {
    if (!held_alone(node)) return false;
    if (in_place && (node.args_.node_marks_ & kSameBelow) != 0) return unedited(unedited, node);
    if (node.kind_ != from.kind_ || node.args_.size_ != from.args_.size_) return false;
    node.references_ = from.references_;
    // The children keep their places only where this node is not edited itself.
    const bool children_in_place = in_place && (node.args_.node_marks_ & kSameHere) != 0;
    const auto restore_child = [&](Node* child, const Node* model_child) {
      if (child == nullptr || model_child == nullptr) return child == model_child;
      return self(self, *child, *model_child, children_in_place) && child->parent_ == &node;
    };
    for (std::uint32_t i = 0; i < node.args_.size_; ++i) {
      Arg& a = node.args_[i];
      const Arg& m = from.args_[i];
      const std::size_t index = m.value.index();
      if (a.key != m.key || a.value.index() != index) return false;
      switch (index) {
        case kNode:
          if (!restore_child(std::get_if<kNode>(&a.value)->node_,
                             std::get_if<kNode>(&m.value)->get()))
            return false;
          break;
        case kList: {
          const NodeList& model_list = *std::get_if<kList>(&m.value);
          const NodeList& list = *std::get_if<kList>(&a.value);
          if (list.size() != model_list.size()) return false;
          for (std::size_t k = 0; k < list.size(); ++k)
            if (!restore_child(list[k].node_, model_list[k].get())) return false;
          break;
        }
        case kText: {
          // A text that still reads as the model's is left as it is.
          std::string& text = *std::get_if<kText>(&a.value);
          const std::string& model_text = *std::get_if<kText>(&m.value);
          if (text != model_text) text = model_text;
          break;
        }
        case kFlag:
          *std::get_if<kFlag>(&a.value) = *std::get_if<kFlag>(&m.value);
          break;
        default:
          a.value = m.value;  // a number, or nothing
          break;
      }
    }
    node.args_.node_marks_ = kSameBelow | kSameHere;
    return true;
  };
  if (refs_.load(std::memory_order_acquire) != 1 || parent_ != nullptr) return false;
  return restore(restore, *this, model, true);
}

NodePtr Node::restorable_copy() const {
  return NodePtr(copy_into(nullptr, detail::local_node_blocks(), kSameBelow | kSameHere),
                 NodePtr::Adopt{});
}

NodePtr Node::copy() const {
  return NodePtr(copy_into(nullptr, detail::local_node_blocks()), NodePtr::Adopt{});
}

NodePtr Node::replace(NodePtr node) {
  if (!parent_) return node;
  if (node.get() == this) return node;
  Node* parent = parent_;
  NodePtr keep = self();
  for (auto& a : parent->args_) {
    if (auto* child = std::get_if<NodePtr>(&a.value)) {
      if (child->get() == this) {
        Key key = a.key;
        parent->put(key, node);
        return parent->get(key);
      }
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i].get() == this) {
          Key key = a.key;
          parent->set_at(key, i, node);
          const NodeList& now = parent->list(key);
          return node && i < now.size() ? now[i] : nullptr;
        }
      }
    }
  }
  return node;
}

NodePtr Node::pop() {
  NodePtr keep = self();
  replace(nullptr);
  return keep;
}

NodePtr Node::transform(const std::function<NodePtr(const NodePtr&)>& fn, bool copy) {
  NodePtr root = copy ? this->copy() : self();
  std::function<NodePtr(const NodePtr&)> visit = [&](const NodePtr& node) -> NodePtr {
    NodePtr fresh = fn(node);
    if (fresh != node) {
      if (node->parent_) return node->replace(fresh);
      return fresh;
    }
    NodeList kids = node->children();
    for (auto& child : kids) visit(child);
    return node;
  };
  return visit(root);
}

std::string Node::name() const {
  switch (kind_) {
    case Kind::Star:
      return "*";
    case Kind::Column:
    case Kind::Dot:
    case Kind::Table:
    case Kind::Alias:
    case Kind::TableAlias:
    case Kind::CTE:
    case Kind::Identifier:
    case Kind::Literal:
    case Kind::Var:
    default:
      break;
  }
  if (kind_ == Kind::Dot) {
    const Node* e = get_raw(Key::expression);
    return e ? e->name() : std::string();
  }
  if (kind_ == Kind::Column) {
    const Node* t = get_raw(Key::this_);
    return t ? (t->is(Kind::Star) ? "*" : t->name()) : std::string();
  }
  return text(Key::this_);
}

std::string Node::alias() const {
  if (const Node* a = get_raw(Key::alias)) return a->name();
  return text(Key::alias);
}

std::string Node::alias_or_name() const {
  std::string a = alias();
  return a.empty() ? name() : a;
}

std::string Node::output_name() const {
  switch (kind_) {
    case Kind::Alias:
    case Kind::Subquery:
      return alias();
    case Kind::Column:
    case Kind::Identifier:
    case Kind::Dot:
      return name();
    case Kind::Literal:
      return text(Key::this_);
    case Kind::Star:
      return "*";
    default:
      return {};
  }
}

bool Node::is_string() const { return kind_ == Kind::Literal && flag(Key::is_string); }
bool Node::is_number() const { return kind_ == Kind::Literal && !flag(Key::is_string); }
bool Node::is_star() const {
  if (kind_ == Kind::Star) return true;
  const Node* t = kind_ == Kind::Column ? get_raw(Key::this_) : nullptr;
  return t && t->is(Kind::Star);
}

bool Node::equals(const Node& other) const {
  if (kind_ != other.kind_ || args_.size() != other.args_.size()) return false;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const Arg& a = args_[i];
    const ArgValue* b = other.arg(a.key);
    if (!b || a.value.index() != b->index()) return false;
    if (auto* node = std::get_if<NodePtr>(&a.value)) {
      const NodePtr& o = std::get<NodePtr>(*b);
      if (!*node || !o || !(*node)->equals(*o)) return false;
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      const NodeList& o = std::get<NodeList>(*b);
      if (list->size() != o.size()) return false;
      for (std::size_t j = 0; j < list->size(); ++j)
        if (!(*list)[j]->equals(*o[j])) return false;
    } else if (a.value != *b) {
      return false;
    }
  }
  return true;
}

}  // namespace sqltree
