#pragma once

namespace jinja {

// The library's version text.
const char* version();

}  // namespace jinja
