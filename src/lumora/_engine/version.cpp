/*
 * Returns the LUMORA_VERSION text as a C string to callers.
 */
#include "lumora/_engine/version.hpp"

namespace lumora {

const char* version() { return LUMORA_VERSION; }

}  // namespace lumora
