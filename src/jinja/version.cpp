/*
 * Hands out a string literal that lives for the whole program.
 */
#include "jinja/version.hpp"

namespace jinja {

const char* version() { return "0.1.0"; }

}  // namespace jinja
