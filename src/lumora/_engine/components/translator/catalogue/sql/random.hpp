#pragma once
// The constant chapter of the function catalogue: RANDOM (alias RAND), a DOUBLE drawn
// uniformly from [0.0, 1.0). It is non-deterministic, so a query uses it inside the
// compile-time evaluation of @eval_as_literal / @eval_as_text, which runs its SQL
// template once; it has no tree builder.

namespace lumora::translator::functions {

void load_constant_random();

}  // namespace lumora::translator::functions
