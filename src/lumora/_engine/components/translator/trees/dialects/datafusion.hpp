#pragma once
// The DataFusion dialect: the Postgres dialect of sqltree with what DataFusion writes
// differently (named_struct, make_array, array functions, ARRAY<T> types, lambdas with
// parenthesised parameters, shifts as multiplications, TRY_CAST, quoted identifiers
// folded to lower case). Registered under the name "datafusion".

namespace lumora::sqlg {

// Registers the dialect once (any later call does nothing); every entry that renders,
// parses or post-processes SQL by dialect name calls it first.
void ensure_sqlg_dialects();

}  // namespace lumora::sqlg
