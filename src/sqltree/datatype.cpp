#include "sqltree/datatype.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>

#include "sqltree/builders.hpp"
#include "sqltree/name_table.hpp"
#include "sqltree/parser.hpp"

namespace sqltree {

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(Type::USERDEFINED) + 1> kTypeNames =
    {
#define SQLTREE_T(name) #name,
        SQLTREE_TYPES(SQLTREE_T)
#undef SQLTREE_T
};

}  // namespace

std::string_view type_name(Type type) {
  if (type == Type::NULL_) return "NULL";
  return kTypeNames[static_cast<std::size_t>(type)];
}

std::optional<Type> type_from_name(std::string_view name) {
  static const detail::NameTable<Type> by_name = [] {
    detail::NameTable<Type> m(kTypeNames.size() + 1);
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) m.add(kTypeNames[i], static_cast<Type>(i));
    m.add("NULL", Type::NULL_);
    return m;
  }();
  const Type* type = by_name.find(name);
  if (!type) return std::nullopt;
  return *type;
}

namespace DataType {

NodePtr make(Type type, NodeList expressions, bool nested) {
  NodePtr n = Node::make(Kind::DataType);
  n->put(Key::this_, std::string(type_name(type)));
  n->put(Key::expressions, std::move(expressions));
  n->put(Key::nested, nested || type == Type::ARRAY || type == Type::STRUCT || type == Type::MAP);
  return n;
}

NodePtr array_of(NodePtr element) { return make(Type::ARRAY, {std::move(element)}, true); }

NodePtr map_of(NodePtr key, NodePtr value) {
  return make(Type::MAP, {std::move(key), std::move(value)}, true);
}

NodePtr struct_of(std::vector<std::pair<std::string, NodePtr>> fields) {
  NodeList defs;
  for (auto& [name, type] : fields) {
    NodePtr def = Node::make(Kind::ColumnDef);
    def->put(Key::this_, to_identifier(name));
    def->put(Key::kind, type);
    defs.push_back(def);
  }
  return make(Type::STRUCT, std::move(defs), true);
}

NodePtr decimal(int precision, int scale) {
  NodeList params;
  for (int v : {precision, scale}) {
    NodePtr p = Node::make(Kind::DataTypeParam);
    p->put(Key::this_, number_literal(static_cast<std::int64_t>(v)));
    params.push_back(p);
  }
  return make(Type::DECIMAL, std::move(params), false);
}

NodePtr build(std::string_view text, std::string_view dialect) { return parse_type(text, dialect); }

namespace {

// The type a data type node of this name stands for.
Type type_named(std::string_view name) {
  auto t = type_from_name(name);
  return t ? *t : Type::USERDEFINED;
}

}  // namespace

// The type of a short name is remembered per thread: the trees of a query write and check a
// few type names again and again, and each look-up in the name table hashes the name and
// compares it. The answer depends on the name alone, and an entry holds the whole name (its
// bytes and its length), so it never stands for another name.
Type type_of(const Node& node) {
  if (!node.is(Kind::DataType)) return Type::UNKNOWN;
  const std::string* name = node.string_arg(Key::this_);
  if (!name) return type_named(node.text(Key::this_));
  const std::size_t size = name->size();
  if (size > 8) return type_named(*name);
  // A text of at most 8 bytes lies in a buffer of at least 16 (the string's own, or one on
  // the heap for a longer capacity): its first 8 bytes are read at once, and those past its
  // end masked off.
  std::uint64_t word;
  std::memcpy(&word, name->data(), sizeof word);
  if (size < 8) word &= (std::uint64_t{1} << (8 * size)) - 1;
  struct Entry {
    std::uint64_t word = 0;
    std::size_t size = 9;  // no name
    Type type{};
  };
  thread_local Entry memo[8];
  Entry& e = memo[(word * 0x9e3779b97f4a7c15u) >> 61];
  if (e.word == word && e.size == size) return e.type;
  const Type type = type_named(*name);
  e = {word, size, type};
  return type;
}

bool is_type(const Node& node, Type type) {
  return node.is(Kind::DataType) && type_of(node) == type;
}

bool is_nested(const Node& node) { return node.flag(Key::nested); }

}  // namespace DataType

}  // namespace sqltree
