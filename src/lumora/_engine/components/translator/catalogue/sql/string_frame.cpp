// The string chapter's shared tree helpers and the tree builders its records name (the
// records are data: catalogue/data/string.json).
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace): the chapter's own helpers

const NodePtr& default_trim_chars() {
  static const NodePtr chars = sqltree::string_literal(" \t\n\r");
  return chars;
}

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

// The tree builders named by the string records, in the records' order.
namespace trees {
NodePtr chr_tree(const sqlg::SqlgBuild& b) { return sqlg_chr(b); }
NodePtr codepoint_tree(const sqlg::SqlgBuild& b) { return sqlg_codepoint(b); }
NodePtr concat_fn_tree(const sqlg::SqlgBuild& b) { return sqlg_concat_fn(b); }
NodePtr concat_ws_fn_tree(const sqlg::SqlgBuild& b) { return sqlg_concat_ws_fn(b); }
NodePtr format_fn_tree(const sqlg::SqlgBuild& b) { return sqlg_format_fn(b); }
NodePtr hamming_distance_tree(const sqlg::SqlgBuild& b) { return sqlg_hamming_distance(b); }
NodePtr length_tree(const sqlg::SqlgBuild& b) { return sqlg_length(b); }
NodePtr levenshtein_distance_tree(const sqlg::SqlgBuild& b) { return sqlg_levenshtein_distance(b); }
NodePtr lower_tree(const sqlg::SqlgBuild& b) { return sqlg_lower(b); }
NodePtr upper_tree(const sqlg::SqlgBuild& b) { return sqlg_upper(b); }
NodePtr title_tree(const sqlg::SqlgBuild& b) { return sqlg_title(b); }
NodePtr lpad_tree(const sqlg::SqlgBuild& b) { return sqlg_pad(b, true); }
NodePtr rpad_tree(const sqlg::SqlgBuild& b) { return sqlg_pad(b, false); }
NodePtr trim_tree(const sqlg::SqlgBuild& b) { return sqlg_trim(b, ""); }
NodePtr ltrim_tree(const sqlg::SqlgBuild& b) { return sqlg_trim(b, "leading"); }
NodePtr rtrim_tree(const sqlg::SqlgBuild& b) { return sqlg_trim(b, "trailing"); }
NodePtr luhn_check_tree(const sqlg::SqlgBuild& b) { return sqlg_luhn_check(b); }
NodePtr position_tree(const sqlg::SqlgBuild& b) { return sqlg_position(b); }
NodePtr replace_tree(const sqlg::SqlgBuild& b) { return sqlg_replace(b); }
NodePtr reverse_tree(const sqlg::SqlgBuild& b) { return sqlg_reverse(b); }
NodePtr soundex_tree(const sqlg::SqlgBuild& b) { return sqlg_soundex(b); }
NodePtr split_tree(const sqlg::SqlgBuild& b) { return sqlg_split(b); }
NodePtr split_part_tree(const sqlg::SqlgBuild& b) { return sqlg_split_part(b); }
NodePtr strpos_tree(const sqlg::SqlgBuild& b) { return sqlg_strpos(b); }
NodePtr starts_with_tree(const sqlg::SqlgBuild& b) { return sqlg_starts_with(b); }
NodePtr ends_with_tree(const sqlg::SqlgBuild& b) { return sqlg_ends_with(b); }
NodePtr substr_tree(const sqlg::SqlgBuild& b) { return sqlg_substr(b); }
NodePtr left_tree(const sqlg::SqlgBuild& b) { return sqlg_left_right(b, Kind::Left); }
NodePtr right_tree(const sqlg::SqlgBuild& b) { return sqlg_left_right(b, Kind::Right); }
NodePtr translate_tree(const sqlg::SqlgBuild& b) { return sqlg_translate(b); }
NodePtr word_stem_tree(const sqlg::SqlgBuild& b) { return sqlg_word_stem(b); }
}  // namespace trees

}  // namespace lumora::translator::functions
