#pragma once
// Strict-syntax infringements: forms the language accepts although their canonical form
// differs (a type alias for the canonical type name, another constructor keyword or
// bracket style, a deprecated function). An infringement never stops a parse: the listener
// records it in the request's collector and the request goes on; the orchestrator then
// reports the collector's findings under "strict_syntax_infringements".
//
// A comment whose whole text is NON-STRICT (a block comment anywhere outside quoted text,
// or a line comment that opens the query) switches the request's non-strict flag on.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::parser {

struct StrictSyntaxInfringement {
  std::string code;     // "USE-ROW", ...
  std::string message;  // the sentence shown to the user
  // Where the offending text is: position records (dicts with "line" and "column", or
  // other records with those fields).
  std::vector<pycompat::Value> location;

  // {"code", "message"} and, when there are positions, "location": a new list of them.
  pycompat::Value to_dict() const;

  friend bool operator==(const StrictSyntaxInfringement&,
                         const StrictSyntaxInfringement&) = default;
};

class StrictSyntaxCollector {
 public:
  void add(StrictSyntaxInfringement infringement) {
    infringements.push_back(std::move(infringement));
  }
  bool has_infringements() const { return !infringements.empty(); }
  pycompat::Value to_dict_list() const;
  // "Strict syntax: N issue(s) found.", an empty line, one numbered line per infringement
  // (with the first position as "(line L, col C)"), an empty line and the sentence that
  // tells how to switch strict mode off.
  std::string format_error_message() const;

  // In the order added, duplicates kept.
  std::vector<StrictSyntaxInfringement> infringements;
};

// A new empty collector, made the request's current one, and returned.
std::shared_ptr<StrictSyntaxCollector> init_strict_syntax_collector();
// The request's current collector, or null when none was started (or after a reset).
std::shared_ptr<StrictSyntaxCollector> get_strict_syntax_collector();
// Adds to the current collector; without one the infringement is dropped silently.
void add_strict_infringement(StrictSyntaxInfringement infringement);
// One infringement as the listener finds it: the location is one position record, a list or
// tuple of them, or none. Goes to the current collector like add_strict_infringement.
void record_strict_infringement(std::string code, std::string message, pycompat::Value location);

// Forgets the request's collector.
void reset_strict_syntax_collector();

// Whether a comment of the query is exactly NON-STRICT (see above).
bool _query_has_non_strict_comment(std::string_view query);
// Switches the request's non-strict flag on when the query has a NON-STRICT comment; a
// flag already on stays on. Reads and changes no collector.
void enforce_strict_syntax(std::string_view query);

}  // namespace lumora::parser
