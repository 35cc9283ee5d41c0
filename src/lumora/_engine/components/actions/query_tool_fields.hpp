#pragma once
// The FIELDS (...) option of EXPLAIN and DESCRIBE: the top-level fields each answer may be
// narrowed to, the reading of the option from the parser's actions, and the projection.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

using FieldAllowlist = std::set<std::string, std::less<>>;

// The top-level fields of the EXPLAIN answer and of a described feature (upper case).
const FieldAllowlist& explain_fields_allowlist();
const FieldAllowlist& describe_fields_allowlist();

// The FIELDS list of the first statement of that kind that gives a non-empty one, or none.
std::optional<std::vector<std::string>> fields_from_explain_or_describe_actions(
    const parser::AntlrActions& actions, shared::OmrelActionType action_type);

// The payload (a dictionary, or a list whose dictionaries are projected) narrowed to the
// named top-level fields, in the order of `fields`, keys compared in upper case and
// written as the payload writes them. Without fields, the payload itself. A name outside
// `allowed` is the user error "QUERY-TOOL-FIELDS-UNKNOWN", raised before any projection.
pycompat::Value project_payload_fields(const pycompat::Value& payload,
                                       const std::optional<std::vector<std::string>>& fields,
                                       const FieldAllowlist& allowed, std::string_view tool);

// One dictionary narrowed to `fields_upper` (already upper case).
pycompat::Value _project_one_object(const pycompat::Value& obj,
                                    const std::vector<std::string>& fields_upper);

}  // namespace lumora::actions
