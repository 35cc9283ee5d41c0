#pragma once
// Rendering of SQL trees per dialect: the dialect's own generator, with one override: NOT
// over an IS NULL test is written as one parenthesised IS NOT NULL test.

#include <string>
#include <string_view>

#include "sqltree/node.hpp"

namespace lumora::sqlg {

// Raises sqltree::SqlTreeError for an unknown dialect; a node the dialect cannot write is
// the user error "SQL-EXPRESSION-NOT-SUPPORTED-DIALECT", naming the feature it belongs to:
// the alias above the node, else `feature` (for a tree written without its alias).
std::string sqlglot_expression_to_sql(const sqltree::Node& expression, std::string_view dialect,
                                      bool pretty = true, std::string_view feature = {});

// Refuses what sqlglot_expression_to_sql refuses, for a caller that reads only the tree:
// the same writer runs over the tree in the same order, without the layout (which decides
// only whitespace), and the text is dropped.
void check_sqlglot_expression_writable(const sqltree::Node& expression, std::string_view dialect);

}  // namespace lumora::sqlg
