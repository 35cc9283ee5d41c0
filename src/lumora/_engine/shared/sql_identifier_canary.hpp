#pragma once
// The one rule for naming the fields of DuckDB ROW types the compiler generates, and a
// debugging switch (off) that marks every such name with the suffix "__x", which the code
// matching field names by text removes again.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::shared {

inline constexpr std::string_view kDebugIdentifierSuffix = "__x";

// Off; read afresh by every call.
std::atomic<bool>& debug_identifier_suffix_enabled();

// The name lower-cased (full Unicode), with the suffix when the switch is on.
std::string duckdb_row_type_field_name(std::string_view name);
// The name a field is read and packed under in a ROW type where the switch changes it: on
// DuckDB (`on_duckdb`) with the switch on, the name DuckDB's row types give the field; else
// none, and the caller names the field as it was written.
std::optional<std::string> suffixed_duckdb_row_field(std::string_view name, bool on_duckdb = true);
// The identifier without the suffix, when the switch is on and it ends with it.
std::string strip_debug_identifier_suffix(std::string_view identifier);

// Whether a name must go between identifier quotes to be read as that name in the SQL of
// every dialect: it is empty, holds anything but ASCII letters, digits and "_", starts with
// a digit, or is (in any case) a word that some dialect reserves, such as ORDER or SELECT.
bool sql_identifier_needs_quotes(std::string_view name);
// The name between the dialect's identifier quotes, the quote (and for backticks the
// backslash, line feed and carriage return) escaped: `backtick` for backticks escaped with a
// backslash (BigQuery), else double quotes written twice inside.
std::string sql_quoted_identifier(std::string_view name, bool backtick);

}  // namespace lumora::shared
