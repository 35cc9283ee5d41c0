#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"

#include <mutex>

namespace lumora::translator::rewrites {

void install_rewrites() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_user_level_rewrites();
    install_bound_value_rewrites();
    install_inline_source_services();
    install_external_columns_rewrites();
    install_function_external_rewrite();
    install_bind_keyset_rewrites();
    install_related_rewrites();
    install_variant_expansion_rewrites();
  });
}

}  // namespace lumora::translator::rewrites
