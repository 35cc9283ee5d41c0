#pragma once
// The configuration of a user-defined function, built from its declaration (parameter
// names, signatures, one SQL body per base dialect) with every declaration error
// reported as a user error.
//
// Bodies are user SQL. The translator parses each with the SQL parser of its dialect,
// checks that it is one scalar expression over the parameters and binds the parameter
// references in the tree; both emitters substitute the call's arguments into that tree,
// so a body never becomes template source. The compilation lives in the translator
// (components/translator/catalogue/sql/udf.hpp), which installs it here; the registry
// reaches it through `build_udf_function_config`.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::datamodel {

// The base dialect a UDF implementation names (trimmed, upper-cased): DUCKDB, TRINO,
// BIGQUERY or DATAFUSION; anything else is the user error "UDF-UNKNOWN-DIALECT", whose
// message quotes the word as written.
shared::LanguageEnum parse_udf_sql_dialect(std::string_view dialect);

struct UdfBody {
  shared::LanguageEnum dialect;
  std::string sql;
};

// The compiler of a declaration: name, parameter names as written, signatures (type names,
// return type last) and the bodies with their resolved dialects.
using UdfConfigBuilder = std::function<FunctionConfig(
    const std::string& name, const std::vector<std::string>& param_names,
    const std::vector<std::vector<std::string>>& signatures,
    const std::vector<UdfBody>& implementations)>;

// The slot the translator fills with its compiler.
UdfConfigBuilder& udf_config_builder_hook();

// The checked configuration of a declaration, by the installed compiler; without one, the
// application error "UDF-COMPILER-NOT-INSTALLED".
FunctionConfig build_udf_function_config(const std::string& name,
                                         const std::vector<std::string>& param_names,
                                         const std::vector<std::vector<std::string>>& signatures,
                                         const std::vector<UdfBody>& implementations);

}  // namespace lumora::datamodel
