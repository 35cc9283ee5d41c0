#pragma once
// The handler table of the listener core's tests: a few handlers written the way the
// engine's handler files write theirs.
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"

namespace lumora::parser::testing_support {

ListenerHandlers& fixture_handlers();

}  // namespace lumora::parser::testing_support
