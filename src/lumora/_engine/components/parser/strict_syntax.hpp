#pragma once
// Strict-syntax rules of the parser front end. The collector of a request's findings
// lives in the request state.

namespace lumora::parser {

class StrictSyntaxCollector;

// Forgets the current request's strict-syntax collector, so that the next request
// starts without one.
void reset_strict_syntax_collector();

}  // namespace lumora::parser
