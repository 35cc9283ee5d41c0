#include "sqltree/node.hpp"

#include <algorithm>
#include <deque>
#include <map>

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
      }
      pos = end + 1;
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

ParseError::ParseError(std::string message, std::size_t offset, std::size_t line, std::size_t column)
    : SqlTreeError(message + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")"),
      description_(std::move(message)),
      offset_(offset),
      line_(line),
      column_(column) {}

// ---- Node ------------------------------------------------------------------------------

Node::~Node() {
  for (auto& arg : args_) {
    if (auto* node = std::get_if<NodePtr>(&arg.value)) {
      if (*node && (*node)->parent_ == this) (*node)->parent_ = nullptr;
    } else if (auto* list = std::get_if<NodeList>(&arg.value)) {
      for (auto& child : *list)
        if (child && child->parent_ == this) child->parent_ = nullptr;
    }
  }
}

NodePtr Node::make(Kind kind) { return std::make_shared<Node>(Private{}, kind); }

NodePtr Node::make(Kind kind, std::vector<std::pair<std::string, ArgValue>> args) {
  NodePtr node = make(kind);
  for (auto& [key, value] : args) node->set(key, std::move(value));
  return node;
}

const ArgValue* Node::arg(std::string_view key) const {
  for (const auto& a : args_)
    if (a.key == key) return &a.value;
  return nullptr;
}

bool Node::has(std::string_view key) const {
  const ArgValue* value = arg(key);
  return value && !is_empty_value(*value);
}

NodePtr Node::get(std::string_view key) const {
  const ArgValue* value = arg(key);
  if (!value) return nullptr;
  if (auto* node = std::get_if<NodePtr>(value)) return *node;
  return nullptr;
}

const NodeList& Node::list(std::string_view key) const {
  const ArgValue* value = arg(key);
  if (!value) return empty_list();
  if (auto* list = std::get_if<NodeList>(value)) return *list;
  return empty_list();
}

std::string Node::text(std::string_view key) const {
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
        return n->text("this");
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

bool Node::flag(std::string_view key) const {
  const ArgValue* value = arg(key);
  if (!value) return false;
  if (auto* b = std::get_if<bool>(value)) return *b;
  if (auto* node = std::get_if<NodePtr>(value)) return *node && (*node)->is(Kind::Boolean) && (*node)->flag("this");
  if (auto* i = std::get_if<std::int64_t>(value)) return *i != 0;
  if (auto* s = std::get_if<std::string>(value)) return !s->empty();
  return false;
}

std::optional<std::int64_t> Node::integer(std::string_view key) const {
  const ArgValue* value = arg(key);
  if (!value) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(value)) return *i;
  return std::nullopt;
}

std::size_t Node::slot_for(std::string_view key) {
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (args_[i].key == key) return i;
  // Keep the canonical order of the kind's arguments; unknown keys go last.
  const auto& order = info().args;
  auto rank = [&](std::string_view k) {
    auto it = std::find(order.begin(), order.end(), k);
    return static_cast<std::size_t>(it - order.begin());
  };
  std::size_t r = rank(key);
  std::size_t pos = args_.size();
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (rank(args_[i].key) > r) {
      pos = i;
      break;
    }
  }
  if (args_.capacity() == 0) args_.reserve(std::max<std::size_t>(2, std::min<std::size_t>(order.size(), 6)));
  args_.insert(args_.begin() + static_cast<std::ptrdiff_t>(pos), Arg{std::string(key), {}});
  return pos;
}

void Node::adopt(NodePtr& child) {
  if (!child) return;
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
}

void Node::release(const NodePtr& child) {
  if (child && child->parent_ == this) child->parent_ = nullptr;
}

NodePtr Node::set(std::string_view key, ArgValue value) {
  // Release what the argument held before.
  if (const ArgValue* old = arg(key)) {
    if (auto* node = std::get_if<NodePtr>(old)) {
      if (auto* fresh = std::get_if<NodePtr>(&value); fresh && *fresh == *node) return self();
      release(*node);
    } else if (auto* list = std::get_if<NodeList>(old)) {
      for (auto& child : *list) release(child);
    }
  }
  if (is_empty_value(value) && !std::holds_alternative<NodeList>(value)) {
    args_.erase(std::remove_if(args_.begin(), args_.end(), [&](const Arg& a) { return a.key == key; }),
                args_.end());
    return self();
  }
  if (auto* node = std::get_if<NodePtr>(&value)) adopt(*node);
  if (auto* list = std::get_if<NodeList>(&value)) {
    list->erase(std::remove(list->begin(), list->end(), nullptr), list->end());
    for (auto& child : *list) adopt(child);
    if (list->empty()) {
      args_.erase(std::remove_if(args_.begin(), args_.end(), [&](const Arg& a) { return a.key == key; }),
                  args_.end());
      return self();
    }
  }
  std::size_t slot = slot_for(key);
  args_[slot].value = std::move(value);
  return self();
}

NodePtr Node::set_at(std::string_view key, std::size_t index, NodePtr value) {
  for (auto& a : args_) {
    if (a.key != key) continue;
    auto* list = std::get_if<NodeList>(&a.value);
    if (!list || index >= list->size()) return self();
    release((*list)[index]);
    if (value) {
      adopt(value);
      (*list)[index] = std::move(value);
    } else {
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
      if (list->empty()) unset(key);
    }
    return self();
  }
  return self();
}

NodePtr Node::append(std::string_view key, NodePtr value) {
  if (!value) return self();
  adopt(value);
  std::size_t slot = slot_for(key);
  ArgValue& v = args_[slot].value;
  if (auto* list = std::get_if<NodeList>(&v)) {
    list->push_back(std::move(value));
  } else {
    v = NodeList{std::move(value)};
  }
  return self();
}

std::string Node::arg_key() const {
  if (!parent_) return {};
  for (const auto& a : parent_->args_) {
    if (auto* node = std::get_if<NodePtr>(&a.value)) {
      if (node->get() == this) return a.key;
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      for (const auto& child : *list)
        if (child.get() == this) return a.key;
    }
  }
  return {};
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
  for (const auto& a : args_) {
    if (auto* node = std::get_if<NodePtr>(&a.value)) {
      if (*node) out.push_back(*node);
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      for (const auto& child : *list)
        if (child) out.push_back(child);
    }
  }
  return out;
}

void Node::walk(const std::function<bool(const NodePtr&)>& visit, bool breadth_first) {
  if (breadth_first) {
    std::deque<NodePtr> queue{self()};
    while (!queue.empty()) {
      NodePtr n = std::move(queue.front());
      queue.pop_front();
      if (!visit(n)) continue;
      for (auto& child : n->children()) queue.push_back(std::move(child));
    }
  } else {
    std::vector<NodePtr> stack{self()};
    while (!stack.empty()) {
      NodePtr n = std::move(stack.back());
      stack.pop_back();
      if (!visit(n)) continue;
      NodeList kids = n->children();
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
}

std::vector<NodePtr> Node::bfs() {
  std::vector<NodePtr> out;
  walk([&](const NodePtr& n) { out.push_back(n); return true; }, true);
  return out;
}

std::vector<NodePtr> Node::dfs() {
  std::vector<NodePtr> out;
  walk([&](const NodePtr& n) { out.push_back(n); return true; }, false);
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
  std::vector<NodePtr> out;
  walk(
      [&](const NodePtr& n) {
        if (std::find(kinds.begin(), kinds.end(), n->kind_) != kinds.end()) out.push_back(n);
        return true;
      },
      breadth_first);
  return out;
}

NodePtr Node::find_ancestor(std::initializer_list<Kind> kinds) const {
  for (Node* n = parent_; n; n = n->parent_)
    if (std::find(kinds.begin(), kinds.end(), n->kind_) != kinds.end()) return n->shared_from_this();
  return nullptr;
}

NodePtr Node::copy_into(Node* parent) const {
  NodePtr out = make(kind_);
  out->parent_ = parent;
  out->args_.reserve(args_.size());
  for (const auto& a : args_) {
    Arg copy{a.key, {}};
    if (auto* node = std::get_if<NodePtr>(&a.value)) {
      copy.value = *node ? (*node)->copy_into(out.get()) : nullptr;
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      NodeList l;
      l.reserve(list->size());
      for (const auto& child : *list) l.push_back(child->copy_into(out.get()));
      copy.value = std::move(l);
    } else {
      copy.value = a.value;
    }
    out->args_.push_back(std::move(copy));
  }
  return out;
}

NodePtr Node::copy() const { return copy_into(nullptr); }

NodePtr Node::replace(NodePtr node) {
  if (!parent_) return node;
  if (node.get() == this) return node;
  Node* parent = parent_;
  NodePtr keep = shared_from_this();
  for (auto& a : parent->args_) {
    if (auto* child = std::get_if<NodePtr>(&a.value)) {
      if (child->get() == this) {
        std::string key = a.key;
        parent->set(key, node);
        return parent->get(key);
      }
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i].get() == this) {
          std::string key = a.key;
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
  NodePtr keep = shared_from_this();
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
    for (auto& child : node->children()) visit(child);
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
    NodePtr e = expression();
    return e ? e->name() : std::string();
  }
  if (kind_ == Kind::Column) {
    NodePtr t = this_();
    return t ? (t->is(Kind::Star) ? "*" : t->name()) : std::string();
  }
  return text("this");
}

std::string Node::alias() const {
  NodePtr a = get("alias");
  if (a) {
    if (a->is(Kind::TableAlias)) return a->name();
    return a->name();
  }
  return text("alias");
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
      return text("this");
    case Kind::Star:
      return "*";
    default:
      return {};
  }
}

bool Node::is_string() const { return kind_ == Kind::Literal && flag("is_string"); }
bool Node::is_number() const { return kind_ == Kind::Literal && !flag("is_string"); }
bool Node::is_star() const {
  return kind_ == Kind::Star || (kind_ == Kind::Column && this_() && this_()->is(Kind::Star));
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
