/*
 * Supplies the code and stage that identify the check; both methods return references, so the code
 * text is held in a static built on the first call.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/related_self_reference.hpp"

#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"

namespace lumora::translator::static_analyses {

const std::string& RelatedSelfReferenceCheck::id() const {
  static const std::string code(codes::RELATED_SELF_REFERENCE);
  return code;
}

const std::string& RelatedSelfReferenceCheck::stage() const { return base_stage(); }

}  // namespace lumora::translator::static_analyses
