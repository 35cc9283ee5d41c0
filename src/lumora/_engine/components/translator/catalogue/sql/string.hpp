#pragma once
// The string chapter of the function catalogue: 31 functions and 5 operators (length, case
// mapping, concatenation, C-style formatting, padding and trimming, substrings, search,
// splitting, character codes, replacement, edit distances, phonetic codes, word stems and
// the Luhn check). The records are data (catalogue/data/string.json); this header declares
// the tree builders and the helpers they share.
//
// The entries compute nothing themselves: every call compiles to the target engine's own
// functions, or to an expression built from them, through a template per dialect and a
// tree builder that branches on the target dialect.

#include <string_view>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions {

// ---- shared tree helpers (string_frame.cpp)
// The default set of characters to trim: space, tab, line feed, carriage return, as a new
// node for each tree. A node without a parent is adopted as it is by the tree that takes it,
// so one node kept for every tree would have its parent link written by every request.
sqltree::NodePtr default_trim_chars();
// CAST(expr AS INTEGER), DuckDB's 32-bit integer, for arguments DuckDB wants as INTEGER.
sqltree::NodePtr sqlg_duckdb_int(sqltree::NodePtr expr);
// A one-element text array: make_array(element) on DataFusion, an array literal elsewhere.
sqltree::NodePtr sqlg_singleton_varchar_array(const sqlg::SqlgBuild& b, sqltree::NodePtr element);

// ---- tree builders
sqltree::NodePtr sqlg_length(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_lower(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_upper(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_title(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_concat_fn(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_concat_ws_fn(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_format_fn(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_pad(const sqlg::SqlgBuild& b, bool is_left);
// `side`: empty for TRIM, "leading" for LTRIM, "trailing" for RTRIM.
sqltree::NodePtr sqlg_trim(const sqlg::SqlgBuild& b, std::string_view side);
sqltree::NodePtr sqlg_substr(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_left_right(const sqlg::SqlgBuild& b, sqltree::Kind side);
sqltree::NodePtr sqlg_reverse(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_position(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_strpos(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_starts_with(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_ends_with(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_split(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_split_part(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_chr(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_codepoint(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_replace(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_translate(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_hamming_distance(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_levenshtein_distance(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_soundex(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_word_stem(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_luhn_check(const sqlg::SqlgBuild& b);

}  // namespace lumora::translator::functions
