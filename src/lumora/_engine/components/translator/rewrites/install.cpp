/*
 * Fills the rewrites' process-wide slots by running the three family installers in a fixed order,
 * once however many threads or callers ask.
 */
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"

#include <mutex>

namespace lumora::translator::rewrites {

void install_rewrites() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_user_level_rewrites();
    install_inline_source_services();
    install_bind_keyset_rewrites();
  });
}

}  // namespace lumora::translator::rewrites
