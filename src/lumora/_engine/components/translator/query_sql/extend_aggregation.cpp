// The EXTEND stage road with aggregation.

#include "lumora/_engine/components/translator/query_sql/extend_internal.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;

// Ends in an ApplicationException for every feature, so a caller never gets SQL back; the stage
// parameters and local features are left unread and unchanged.
std::string query_extend_with_aggregation(const std::string& feature_final, dm::LocalFeatures&,
                                          const StageParams&, ExtendStage&,
                                          const std::vector<dm::RowField>&) {
  // Only the message varies, by feature name; the code stays fixed.
  throw shared::ApplicationException(
      "STAGE-COMPILER-NOT-AVAILABLE",
      "The EXTEND stage with aggregation of " + feature_final + " has no compiler in this build.");
}

}  // namespace lumora::translator
