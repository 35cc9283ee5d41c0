#include "lumora/_engine/components/actions/nested_queries.hpp"

#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::actions {

using pycompat::Value;

NestedQueryServices& nested_query_services() {
  static NestedQueryServices services;
  return services;
}

namespace {

[[noreturn]] void not_available(std::string_view what) {
  throw shared::ApplicationException(
      "NESTED-QUERY-NOT-AVAILABLE",
      "The nested-query entry is not installed; cannot " + std::string(what) + ".");
}

}  // namespace

Value run_nested_query(const NestedQuery& query) {
  const NestedQueryServices& services = nested_query_services();
  if (!services.run) not_available("compile " + Value(query.reference).repr());
  return services.run(query);
}

Value nested_response_details(const Value& response) {
  const NestedQueryServices& services = nested_query_services();
  if (!services.details) not_available("read a nested response");
  return services.details(response, std::nullopt);
}

Value nested_query_details(const NestedQuery& query) {
  return nested_response_details(run_nested_query(query));
}

}  // namespace lumora::actions
