#pragma once
// The client-facing payload of a request, assembled from its output data: the artefacts
// of the namespace "default" marked for the response (in recording order), a placeholder
// query when there are warnings but no query, and the whole store as "debug_logs" when
// debugging is on.

#include "pycompat/value.hpp"

namespace lumora::shared {

inline constexpr const char* kEmptyQueryWithWarnings =
    "SELECT 'EMPTY QUERY WITH WARNINGS' as results";

pycompat::Value build_client_response(const pycompat::Value& output_dict, bool debug_mode);

// The output data as values the JSON writer can hold (dictionaries, lists, texts,
// numbers, booleans, None); everything else converted as the engine's JSON encoding does.
pycompat::Value convert_for_json(const pycompat::Value& value);

}  // namespace lumora::shared
