// Nested compilations whose reference names a purpose that needs no FOR-clause check.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/actions/for_clause_bindings.hpp"

namespace lumora::actions {

bool reference_skips_for_binding_validation(std::string_view reference) {
  using namespace for_clause;
  if (reference.empty()) return false;
  if (in_table(kSkipReferences, reference)) return true;
  const std::size_t dot = reference.rfind('.');
  const std::string_view tail =
      dot == std::string_view::npos ? reference : reference.substr(dot + 1);
  if (in_table(kSkipReferences, tail)) return true;
  if (in_table(kSkipReferenceTails, tail)) return true;
  if (starts_with_any(kSkipReferenceTailPrefixes, tail)) return true;
  // A nested compilation named after a feature whose name holds "." (the type inference of
  // LU.C.T is "inference_for_LU.C.T") is one reference whose tail is not its purpose.
  return starts_with_any(kSkipReferenceTailPrefixes, reference);
}

bool reference_skips_for_binding_validation(const std::optional<std::string>& reference) {
  return reference && reference_skips_for_binding_validation(std::string_view(*reference));
}

}  // namespace lumora::actions
