#pragma once
// The listener's value store (GlobalListenerState) of one walk over one parsed request:
// the action dictionaries the statement handlers emit, and the values by key and node id
// through which the handlers of a statement pass facts to each other. It is declared with
// the listener core in listener_state.hpp; this header is its module name.

#include "lumora/_engine/components/parser/antlr/listener_state.hpp"
