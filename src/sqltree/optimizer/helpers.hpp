#pragma once

// Pieces the optimiser rules share (not part of the public surface).

#include <string>
#include <string_view>
#include <vector>

#include "sqltree/node.hpp"

namespace sqltree::optimizer {

// How the engine compares names: Insensitive engines (DuckDB, Trino, BigQuery columns) match
// any case, so names stay as written; Unquoted engines (Postgres) fold unquoted names to
// lower case; All (DataFusion as written here) folds every name.
enum class Folding { Insensitive, Unquoted, All };
Folding case_folding(std::string_view dialect);
std::string lower_ascii_text(std::string_view s);

bool is_query_node(const Node& n);
bool is_predicate(const Node& n);
// The operands of an AND chain (through parentheses); the node itself when it is no AND.
NodeList conjuncts(const NodePtr& condition);
// AND of the conditions (null for none); the nodes are attached as they are.
NodePtr and_all(NodeList conditions);
// Column nodes under `n` outside nested queries.
std::vector<NodePtr> own_columns(const NodePtr& n);
// Whether `n` holds a query, a window function, an aggregate, an UNNEST or a function whose
// value changes per call.
bool contains_query(const Node& n);
bool contains_window(const Node& n);
bool contains_aggregate(const Node& n);
bool contains_volatile(const Node& n);

}  // namespace sqltree::optimizer
