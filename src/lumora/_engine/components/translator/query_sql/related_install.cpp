// Registration of the RELATED stage-preparation rewrite.

#include <mutex>

#include "lumora/_engine/components/translator/query_sql/related.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"

namespace lumora::translator {

// Fills the RELATED slot of the stage-preparation table, through which the rewrite is then
// reached.
void install_related_stage() {
  static std::once_flag once;
  // Concurrent callers wait here until the slot is written; later calls leave it alone.
  std::call_once(once, [] {
    rewrites::stage_preparation_rewrites()[static_cast<std::size_t>(
        rewrites::StagePreparation::RELATED)] = [](datamodel::LocalFeatures& local_features,
                                                   shared::LanguageEnum) {
      // The language argument is dropped because this rewrite takes none.
      rewrites::rewrite_features_related(local_features);
    };
  });
}

}  // namespace lumora::translator
