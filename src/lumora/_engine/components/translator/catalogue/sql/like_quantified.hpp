#pragma once
// The template texts of the quantified LIKE and ILIKE entries, by entry name.

#include <string>
#include <string_view>

namespace lumora::translator::functions {

// The six distinct tests; an ILIKE form shares the key of its LIKE form. The records name
// the quantified tree builder with one (catalogue/data/like_quantified.json).
enum class QuantKey { LikeAny, LikeAll, LikeNone, NotLikeAny, NotLikeAll, NotLikeNone };

// The name with every "ILIKE" read as "LIKE": an ILIKE form shares the test of its LIKE form
// ("NOT_ILIKE_ALL" gives "NOT_LIKE_ALL").
std::string canonical_quant_name(std::string_view name);

// The templates of the quantified entry `name` (LIKE_ANY, NOT_ILIKE_NONE, ...), matching with
// ILIKE when `ilike`: the CASE over DuckDB's list functions (also DataFusion's template), the
// CASE over Trino's match functions, and every other target's own LIKE ANY / LIKE ALL. A name
// that is no quantified form is the application error "LIKE-QUANTIFIED-NAME-UNKNOWN".
std::string like_quantified_duck_sql(std::string_view name, bool ilike);
std::string like_quantified_trino_sql(std::string_view name, bool ilike);
std::string like_quantified_pg_sql(std::string_view name, bool ilike);

}  // namespace lumora::translator::functions
