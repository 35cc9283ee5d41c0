/*
 * Calls the callbacks held in one function-local static, handed out by mutable reference so that
 * its members can be assigned. The helpers read them at each call, so a later assignment takes
 * effect at once.
 */
#include "lumora/_engine/components/actions/nested_queries.hpp"

#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::actions {

using pycompat::Value;

NestedQueryServices& nested_query_services() {
  static NestedQueryServices services;
  return services;
}

namespace {}  // namespace

Value run_nested_query(const NestedQuery& query) {
  const NestedQueryServices& services = nested_query_services();
  shared::require_hook("nested_query_services.run", services.run);
  return services.run(query);
}

Value nested_response_details(const Value& response) {
  const NestedQueryServices& services = nested_query_services();
  shared::require_hook("nested_query_services.details", services.details);
  // With no reference given, the callback uses the response's own.
  return services.details(response, std::nullopt);
}

Value nested_query_details(const NestedQuery& query) {
  return nested_response_details(run_nested_query(query));
}

}  // namespace lumora::actions
