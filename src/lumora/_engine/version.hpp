#pragma once

namespace lumora {

// The engine's version text, as the command line and the Python package report it.
const char* version();

}  // namespace lumora
