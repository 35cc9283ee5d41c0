#pragma once
// Nested compilations that statement handlers ask for (definition checks, SHOW listings,
// SHOW CREATE in a dialect). The request entry lives in the orchestrator, above this
// layer; it fills these slots at start-up. Until then a handler that needs one refuses
// with "NESTED-QUERY-NOT-AVAILABLE".

#include <functional>
#include <optional>
#include <string>

#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

struct NestedQuery {
  std::string query;
  shared::LanguageEnum language = shared::LanguageEnum::DUCKDB;
  shared::SqlEmitter emitter = shared::SqlEmitter::JINJA;
  std::string reference;
};

struct NestedQueryServices {
  // The response of the nested request ({"data", "errors", "debug", "reference"}), with
  // the nested entry's error mapping.
  std::function<pycompat::Value(const NestedQuery&)> run;
  // What the response stores under its reference (or under `reference` when given).
  std::function<pycompat::Value(const pycompat::Value& response,
                                const std::optional<std::string>& reference)>
      details;
};
NestedQueryServices& nested_query_services();

// The response of a nested request; "NESTED-QUERY-NOT-AVAILABLE" while the slot is empty.
pycompat::Value run_nested_query(const NestedQuery& query);
// The details the response holds under its own reference.
pycompat::Value nested_response_details(const pycompat::Value& response);
// The two together.
pycompat::Value nested_query_details(const NestedQuery& query);

}  // namespace lumora::actions
