/*
 * Resolves the dialect word of a UDF body against a fixed list, and forwards a whole declaration
 * to a compiler kept in one slot shared by the program. The slot has to be filled before the first
 * build, which otherwise throws. The bodies pass through untouched.
 */
#include "lumora/_engine/datamodel/functions/udf.hpp"

#include <algorithm>
#include <array>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::datamodel {

using shared::LanguageEnum;

namespace {

constexpr std::array<LanguageEnum, 4> kUdfSqlDialects = {
    LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};

}  // namespace

LanguageEnum parse_udf_sql_dialect(std::string_view dialect) {
  const std::string name = shared::text::upper(shared::text::strip(dialect));
  const LanguageEnum* member = shared::enum_find_name<LanguageEnum>(name);
  // The null test must stay first, as the second dereferences the pointer. The second refuses
  // languages that the enumeration knows but no body may use: OMREL ends in the same error as a
  // misspelt word.
  if (member == nullptr ||
      std::find(kUdfSqlDialects.begin(), kUdfSqlDialects.end(), *member) == kUdfSqlDialects.end()) {
    throw shared::UserException(
        "UDF-UNKNOWN-DIALECT",
        "UDF implementations only accept SQL dialects DUCKDB, TRINO, BIGQUERY, or DATAFUSION; "
        "got " +
            pycompat::repr_str(dialect) + ".");
  }
  return *member;
}

UdfConfigBuilder& udf_config_builder_hook() {
  // Constructed on the first call, so it can be filled even during static initialisation. It
  // starts empty.
  static UdfConfigBuilder hook;
  return hook;
}

FunctionConfig build_udf_function_config(const std::string& name,
                                         const std::vector<std::string>& param_names,
                                         const std::vector<std::vector<std::string>>& signatures,
                                         const std::vector<UdfBody>& implementations) {
  const UdfConfigBuilder& hook = udf_config_builder_hook();
  if (!hook) {
    throw shared::ApplicationException(
        "UDF-COMPILER-NOT-INSTALLED",
        "UDF " + pycompat::repr_str(name) + " cannot be compiled: no UDF compiler is installed.");
  }
  return hook(name, param_names, signatures, implementations);
}

}  // namespace lumora::datamodel
