/*
 * Visits struct literals, picks the entries whose value is a bare column and replaces that
 * column's identifier; the copying form delegates to the in-place one.
 */
#include "lumora/_engine/components/translator/trees/optimization/uppercase_pass.hpp"

#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;

NodePtr uppercase_pass_struct_columns(const NodePtr& tree, std::string_view dialect) {
  return uppercase_pass_struct_columns_in_place(tree->copy(), dialect);
}

NodePtr uppercase_pass_struct_columns_in_place(const NodePtr& tree, std::string_view /*dialect*/) {
  const NodePtr& copy = tree;
  for (const NodePtr& st : copy->find_all(Kind::Struct)) {
    for (const NodePtr& entry : st->expressions()) {
      if (!entry->is(Kind::PropertyEQ) && !entry->is(Kind::Slice)) continue;
      NodePtr value = entry->expression();
      // One cast is peeled: a column under two casts is still a Cast at the next test and is
      // skipped.
      if (value && value->is(Kind::Cast)) value = value->this_();
      if (!value || !value->is(Kind::Column) || value->has(Key::table)) continue;
      const sqltree::Node* ident = value->get_raw(Key::this_);
      // Read before the identifier is replaced, so a quoted name stays quoted.
      bool quoted = ident && ident->flag(Key::quoted);
      value->set(Key::this_, sqltree::to_identifier(pycompat::upper(value->name()), quoted));
    }
  }
  return copy;
}

}  // namespace lumora::sqlg
