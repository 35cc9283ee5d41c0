#pragma once
// One request text through the parse entry, with what the listener produced: the actions,
// the strict-syntax infringements, or the user error that ended the walk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser::testing {

struct ParseOutcome {
  pycompat::Value actions = pycompat::Value::list();
  // {"code", "message"} per infringement, in the order recorded.
  pycompat::Value infringements = pycompat::Value::list();
  std::optional<shared::UserException> error;
};

ParseOutcome parse(std::string_view text, bool user_wrote_bind_sql = false);

// The labels that got a second handler (the registry keeps the first).
std::vector<std::string> handler_conflicts();

// The outcome as stable JSON text: engine objects (type values) by their repr, indent 2.
std::string golden_text(const ParseOutcome& outcome);

}  // namespace lumora::parser::testing
