#pragma once
// For test programs that declare user-defined functions without a request: the registry
// compiles them through the translator's UDF compiler, which the request set-up installs.
#include "lumora/_engine/components/translator/catalogue/sql/udf.hpp"

namespace lumora::testing_support {

inline const bool kUdfCompilerInstalled = (translator::functions::install_udf_compiler(), true);

}  // namespace lumora::testing_support
