#pragma once
// The one rule for naming the fields of DuckDB ROW types the compiler generates, and a
// debugging switch (off) that marks every such name with the suffix "__x", which the code
// matching field names by text removes again.

#include <atomic>
#include <string>
#include <string_view>

namespace lumora::shared {

inline constexpr std::string_view kDebugIdentifierSuffix = "__x";

// Off; read afresh by every call.
std::atomic<bool>& debug_identifier_suffix_enabled();

// The name lower-cased (full Unicode), with the suffix when the switch is on.
std::string duckdb_row_type_field_name(std::string_view name);
// The identifier without the suffix, when the switch is on and it ends with it.
std::string strip_debug_identifier_suffix(std::string_view identifier);

}  // namespace lumora::shared
