#pragma once
// The metaprogramming chapter of the function catalogue: EVAL_AS_LITERAL (the call form
// @eval_as_literal(expr)) and CONST_DEFINITION (one `name := value` of a CONST block).
// The preprocessor replaces both before a request is parsed, so they reach the parser only
// in a FORMAT request; the records carry no SQL, only their parameter names.

#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions {

datamodel::FunctionConfig at_literal_function();
datamodel::FunctionConfig const_definition_function();

void load_metaprogramming();

}  // namespace lumora::translator::functions
