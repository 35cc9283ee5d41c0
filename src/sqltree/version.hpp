#pragma once

namespace sqltree {

// The library's version text.
const char* version();

}  // namespace sqltree
