#pragma once
// The debug levels and stages, also offered under this module's name.
#include "lumora/_engine/shared/debug/types.hpp"
