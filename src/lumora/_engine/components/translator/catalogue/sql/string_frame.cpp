// The string chapter's shared tree helpers and the tree builders its records name (the
// records are data: catalogue/data/string.json).
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace): the chapter's own helpers

NodePtr default_trim_chars() { return sqltree::string_literal(" \t\n\r"); }

NodePtr sqlg_duckdb_int(NodePtr expr) {
  return sqltree::cast(std::move(expr), "INTEGER", "duckdb");
}

NodePtr sqlg_singleton_varchar_array(const sqlg::SqlgBuild& b, NodePtr element) {
  if (on(b, LanguageEnum::DATAFUSION))
    return sqltree::anonymous("make_array", {std::move(element)});
  return node(Kind::Array, {{sqltree::Key::expressions, sqltree::NodeList{std::move(element)}}});
}

namespace strings {

NodePtr df_int(const sqlg::SqlgBuild& b, NodePtr value) {
  return sqltree::cast(std::move(value), "INT", sqlg::dialect_name(b.ctx.base_language));
}

NodePtr df_array_slice(const sqlg::SqlgBuild& b, NodePtr array, NodePtr start, NodePtr end) {
  return node(Kind::ArraySlice, {{sqltree::Key::this_, std::move(array)},
                                 {sqltree::Key::start, df_int(b, std::move(start))},
                                 {sqltree::Key::end, df_int(b, std::move(end))}});
}

}  // namespace strings

}  // namespace lumora::translator::functions
