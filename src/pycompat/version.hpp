#pragma once

namespace pycompat {

// The library's version text.
const char* version();

}  // namespace pycompat
