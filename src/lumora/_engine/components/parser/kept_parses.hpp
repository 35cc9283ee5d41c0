#pragma once
// The parsed actions of the last few request texts parsed on the thread. A service compiles
// the same request text again and again. Outside debug mode a successful parse depends on the
// text, the BIND_SQL flag and the dialect of the request's own SQL (by which its cleaning
// reads that SQL's literals) alone: the listener reads no other request state (the function
// registry only to word a refusal, and refusals are not kept) but the log levels, which decide
// what it logs, so a text met again under the same flag, dialect and levels takes a copy of
// the actions kept for it instead of being lexed, parsed and walked again.

#include <string_view>

#include "lumora/_engine/components/parser/parse_entry.hpp"

namespace lumora::parser {

// parse_actions(query, opts) with the engine's own handlers, for the request entry. A parse
// is kept only outside debug mode, while no debug record is kept, when it succeeded and
// when it stored no output entry, wrote no log record and recorded no strict-syntax
// infringement (a copy would not repeat them); a text is kept from its second parse on, so
// that a text met once costs no copy. Each request gets its own copy of what the steps after
// the parse write into (the actions' dictionaries, the calls' parameter lists) and shares the
// rest of the kept actions, which those steps only read.
ParseActionsResult parse_request_actions(std::string_view query, const ParserOpts& opts);

}  // namespace lumora::parser
