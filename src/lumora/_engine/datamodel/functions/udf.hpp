#pragma once
// The configuration of a user-defined function, built from its declaration (parameter
// names, signatures, one SQL body per base dialect) with every declaration error
// reported as a user error.
//
// Bodies are user text. They are parsed with the SQL parser of their dialect to check
// that they are one scalar expression over the parameters, and kept as literal SQL: the
// body's template renders the text verbatim and is never read as template source, so a
// body can reach neither template syntax nor the template globals.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::datamodel {

// The base dialect a UDF implementation names (trimmed, upper-cased); anything else is
// the user error "UDF-UNKNOWN-DIALECT".
shared::LanguageEnum parse_udf_sql_dialect(std::string_view dialect);

struct UdfBody {
  shared::LanguageEnum dialect;
  std::string sql;
};

// The checked configuration: name, category UDF, the normalised parameter names as
// positions, one signature per distinct declared signature, the literal body per
// dialect, inference STATIC and DYNAMIC_FULL for every position. Errors carry the
// extensions "feature_name" and "feature_label" ("UDF " + name).
FunctionConfig build_udf_function_config(const std::string& name,
                                         const std::vector<std::string>& param_names,
                                         const std::vector<std::vector<std::string>>& signatures,
                                         const std::vector<UdfBody>& implementations);

}  // namespace lumora::datamodel
