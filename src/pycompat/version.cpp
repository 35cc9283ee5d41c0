/*
 * Defines the version text outside the header.
 */
#include "pycompat/version.hpp"

namespace pycompat {

// The literal has static storage; callers must not free it.
const char* version() { return "0.1.0"; }

}  // namespace pycompat
