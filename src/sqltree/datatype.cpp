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

// The type of a short name is kept on the thread: the trees of a query write and check a few
// type names again and again, and each look-up in the name table hashes the name and compares
// it; the answer depends on the name alone.
Type type_of(const Node& node) {
  if (!node.is(Kind::DataType)) return Type::UNKNOWN;
  const std::string* name = node.string_arg(Key::this_);
  if (!name) return type_named(node.text(Key::this_));
  return detail::kept_for_short_text(*name, [name] { return type_named(*name); });
}

bool is_type(const Node& node, Type type) {
  return node.is(Kind::DataType) && type_of(node) == type;
}

bool is_nested(const Node& node) { return node.flag(Key::nested); }

}  // namespace DataType

}  // namespace sqltree
