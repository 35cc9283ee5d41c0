#pragma once
// Rendering of SQL trees per dialect: the dialect's own generator, with one override: NOT
// over an IS NULL test is written as one parenthesised IS NOT NULL test.

#include <string>
#include <string_view>

#include "sqltree/node.hpp"

namespace lumora::sqlg {

// Raises sqltree::SqlTreeError for an unknown dialect; the generator's errors pass through.
std::string sqlglot_expression_to_sql(const sqltree::Node& expression, std::string_view dialect,
                                      bool pretty = true);

}  // namespace lumora::sqlg
