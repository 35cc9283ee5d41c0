#pragma once
// Small builders shared by the files of the string chapter: the node constructors its
// tree builders use.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/string.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::strings {

using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodePtr;

// ---- tree building
inline NodePtr arg(const sqlg::SqlgBuild& b, std::string_view name) { return b.recurse(b.p(name)); }
inline NodePtr node(Kind kind,
                    std::initializer_list<std::pair<sqltree::Key, sqltree::ArgValue>> args) {
  return sqltree::Node::make(kind, args);
}
inline NodePtr node(Kind kind, std::vector<std::pair<std::string, sqltree::ArgValue>> args) {
  return sqltree::Node::make(kind, std::move(args));
}
inline NodePtr unary_fn(Kind kind, NodePtr operand) {
  return node(kind, {{sqltree::Key::this_, std::move(operand)}});
}
inline NodePtr bin(Kind kind, NodePtr left, NodePtr right) {
  return sqltree::binary(kind, std::move(left), std::move(right));
}
inline NodePtr num(int value) { return sqltree::number_literal(value); }
inline NodePtr str(std::string_view text) { return sqltree::string_literal(text); }
inline NodePtr null_test(NodePtr operand) {
  return bin(Kind::Is, std::move(operand), sqltree::null());
}
inline bool on(const sqlg::SqlgBuild& b, LanguageEnum language) {
  return b.ctx.base_language == language;
}
// Whether the argument is written as a text that is not empty: the dialects whose functions
// treat the empty text apart from DuckDB's need no test of it then.
inline bool written_nonempty_text(const sqlg::ExprPtr& written) {
  return written->is_literal() && written->get_value().is_str() &&
         !written->get_value_str().empty();
}

}  // namespace lumora::translator::functions::strings

namespace lumora::translator::functions::strings {

// Array helpers of the search and split builders (string_frame.cpp).
// A cast to the target dialect's INT.
NodePtr df_int(const sqlg::SqlgBuild& b, NodePtr value);
// ARRAY_SLICE with every bound cast to INT (DataFusion's slice wants INT bounds).
NodePtr df_array_slice(const sqlg::SqlgBuild& b, NodePtr array, NodePtr start, NodePtr end);

}  // namespace lumora::translator::functions::strings
