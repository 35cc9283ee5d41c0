#pragma once
// Function-call nodes by name: the one place where tree code makes a call node from the
// function's SQL name, and the type every tree builder returns; the conjunction of two
// predicates and the reader of a geometry's text, which the SQL trees and the catalogue's
// builders share.

#include <memory>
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

}  // namespace lumora::sqlg
