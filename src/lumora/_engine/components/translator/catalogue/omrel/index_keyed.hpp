#pragma once
// The tree builders of the keyed index entries of the array chapter (the records are data:
// catalogue/data/omrel_array.json): INDEX_UNIQUE and INDEX_MULTI build a map
// from the distinct non-NULL values of one field of an array of rows to the 1-based
// position of its last occurrence (UNIQUE) or to all its positions in ascending order
// (MULTI); ELEMENT_AT_KEY and ELEMENTS_AT_KEY read the rows of the indexed array back
// through such a map.
//
// The lookups have a third parameter, `base`, the indexed array itself, which the user
// does not write: the feature-set rewrite of element access by key sets it before
// compilation from the index feature's own base.

#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions {

// The index a builder makes: one position per key (INDEX_UNIQUE) or all of them
// (INDEX_MULTI); and the rows a lookup reads: one (ELEMENT_AT_KEY) or all (ELEMENTS_AT_KEY).
enum class IndexKind { Unique, Multi };
enum class LookupKind { Element, Elements };

// A scalar subquery building the map (keys and values aggregated in ascending key order)
// on DuckDB and Trino; the target's own index_unique / index_multi on DataFusion. The
// records name it with their kind.
sqltree::NodePtr sqlg_index(const sqlg::SqlgBuild& b, IndexKind kind);
// index[key]: a subscript on DuckDB and DataFusion, element_at on Trino.
sqltree::NodePtr sqlg_map_key_lookup(const sqlg::SqlgBuild& b, sqltree::NodePtr index,
                                     sqltree::NodePtr key);
// The key as DataFusion's index functions take it: text (arrow Utf8); a FLOAT, DOUBLE or
// DECIMAL key passes through BIGINT first so that 2.0 looks up "2".
sqltree::NodePtr sqlg_df_index_lookup_key(const sqlg::SqlgBuild& b, sqltree::NodePtr key);
// The indexed rows at a key, through an index of the lookup's kind (the records name it
// with their kind).
sqltree::NodePtr sqlg_index_lookup(const sqlg::SqlgBuild& b, LookupKind kind);

}  // namespace lumora::translator::functions
