#pragma once
// Function-call nodes by name: the one place where tree code makes a call node from the
// function's SQL name, and the type every tree builder returns; the conjunction of two
// predicates, the reader of a geometry's text and the reader of SQL text that keeps its
// trees, which the SQL trees, the stages and the catalogue's builders share.

#include <memory>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/node.hpp"

namespace lumora::sqlg {

// A node of an SQL tree; every builder returns one.
using SqlglotNode = sqltree::NodePtr;

// The call of `name` with `args` in order: a name the tree library knows a kind for gives
// that kind, any other name a generic call with the name as written. No dialect is
// involved; rendering decides the spelling.
SqlglotNode sqlg_func(std::string_view name, sqltree::NodeList args);

// (left AND right) in parentheses; an OR operand gets its own parentheses.
sqltree::NodePtr combine_and_predicates(sqltree::NodePtr left, sqltree::NodePtr right);

// The function that reads a geometry (or geography) from its WKT text: ST_GeomFromText on
// DuckDB, ST_GeometryFromText on Trino, the two dialects with geospatial functions.
std::string_view wkt_reader_function(shared::LanguageEnum language);

// The tree of one SQL statement `text` read in `dialect`, as sqltree::parse_one reads it.
// The same texts (sources, BIND_SQL queries) come back request after request, and copying
// a parsed tree costs a fraction of parsing its text, so this thread keeps the trees of
// short texts, keyed by text and dialect (all that the reading depends on), and hands out
// copies the caller may change: the kept tree itself never leaves. A text that fails to
// parse is not kept, so the next call throws the same error. The table is emptied when full.
sqltree::NodePtr parse_one_kept(const std::string& text, const std::string& dialect);

}  // namespace lumora::sqlg
