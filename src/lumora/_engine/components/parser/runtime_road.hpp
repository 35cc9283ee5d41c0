#pragma once
// The runtime parse road: the request text through the ANTLR runtime's own lexer and parser
// of the grammar, with the runtime's default error strategy (it reports each syntax error
// and recovers) and default prediction, then the listener over the runtime's tree. Every
// request takes the native road (parse_entry.hpp); nothing in the engine selects this
// one. It is kept as a second, independent road to the same actions.
//
// The parse runs on a thread with a large stack, under the grammar's nesting guards, so no
// input can exhaust the stack. The runtime writes its parser trace (debug mode) to the
// standard output, which the road captures for the length of the parse; calls of the road
// are serialised because that stream is process-wide.
//
// A text with syntax errors fails with ApplicationException "ERROR-WHILE-PARSING-OMREL",
// whose message lists the error listener's entries ("SYNTAX-ERROR-IN-PARSING"). The
// listener does not walk a tree that the runtime built by error recovery: such a tree may
// lack the parts that the listener's handlers read.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"

namespace lumora::parser::runtime_road {

// The actions in the order the listener emitted them, and the trace sink's logs (empty: no
// debug companion walks on this road). Runs in a "parse_query_py" tracing span.
std::pair<std::vector<AntlrAction>, std::string> parse_query(std::string_view query,
                                                             bool debug_mode = false);

}  // namespace lumora::parser::runtime_road
