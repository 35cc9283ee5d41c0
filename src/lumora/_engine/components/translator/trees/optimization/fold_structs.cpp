#include "lumora/_engine/components/translator/trees/optimization/fold_structs.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;

namespace fold_structs_detail {

NodePtr struct_field_value(const NodePtr& st, std::string_view field_name) {
  for (const NodePtr& entry : st->expressions()) {
    if (!entry->is(Kind::PropertyEQ) && !entry->is(Kind::Slice)) continue;
    NodePtr key = entry->this_();
    if (!key) continue;
    // A string-literal key is compared by its SQL text, quotes included.
    std::string name = key->is(Kind::Identifier) ? key->name() : key->sql();
    if (name == field_name) return entry->expression();
  }
  return nullptr;
}

std::optional<std::string> field_name_of_dot(const NodePtr& dot) {
  NodePtr part = dot->expression();
  if (!part) return std::nullopt;
  std::string name = part->name();
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace fold_structs_detail

namespace {

using namespace fold_structs_detail;

NodePtr struct_under(const NodePtr& node) {
  NodePtr inner = node;
  if (inner && inner->is(Kind::Cast)) inner = inner->this_();
  return inner && inner->is(Kind::Struct) ? inner : nullptr;
}

std::optional<std::string> bracket_key(const NodePtr& bracket) {
  const sqltree::NodeList& index = bracket->expressions();
  if (index.size() != 1) return std::nullopt;
  const NodePtr& i = index[0];
  if (i->is(Kind::Literal) && i->is_string()) return i->text(Key::this_);
  if (i->is(Kind::Identifier)) return i->name();
  if (i->is(Kind::Column) && !i->has(Key::table) && i->this_() && i->this_()->is(Kind::Identifier))
    return i->this_()->name();
  return std::nullopt;
}

}  // namespace

NodePtr fold_structs(const NodePtr& tree, std::string_view /*dialect*/, int max_passes) {
  NodePtr copy = tree->copy();
  // One sweep over the accesses of `kind` (listed before any is replaced): an access whose
  // base is a struct built on the spot, with a field name `field_of` finds in the struct,
  // becomes a copy of that field's value.
  auto sweep = [&](Kind kind, auto field_of) {
    int count = 0;
    for (const NodePtr& access : copy->find_all(kind)) {
      NodePtr st = struct_under(access->this_());
      if (!st) continue;
      std::optional<std::string> field = field_of(access);
      if (!field) continue;
      NodePtr value = struct_field_value(st, *field);
      if (!value) continue;
      // A node cut out by an earlier replacement of this sweep is left alone.
      if (!access->parent() && access != copy) continue;
      NodePtr folded = value->copy();
      if (access == copy)
        copy = folded;
      else
        access->replace(folded);
      ++count;
    }
    return count;
  };
  for (int pass = 0; pass < max_passes; ++pass) {
    int count = sweep(Kind::Dot, field_name_of_dot);
    count += sweep(Kind::Bracket, bracket_key);
    if (count == 0) break;
  }
  return copy;
}

}  // namespace lumora::sqlg
