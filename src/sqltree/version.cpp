/*
 * Defines the version text as a static literal, which callers must not free.
 */
#include "sqltree/version.hpp"

namespace sqltree {

const char* version() { return "0.1.0"; }

}  // namespace sqltree
