#include "lumora/_engine/shared/sql_identifier_canary.hpp"

#include "lumora/_engine/shared/text.hpp"

namespace lumora::shared {

std::atomic<bool>& debug_identifier_suffix_enabled() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

std::string duckdb_row_type_field_name(std::string_view name) {
  std::string out = text::lower(name);
  if (debug_identifier_suffix_enabled().load()) out += kDebugIdentifierSuffix;
  return out;
}

std::string strip_debug_identifier_suffix(std::string_view identifier) {
  if (debug_identifier_suffix_enabled().load() && identifier.ends_with(kDebugIdentifierSuffix)) {
    identifier.remove_suffix(kDebugIdentifierSuffix.size());
  }
  return std::string(identifier);
}

}  // namespace lumora::shared
