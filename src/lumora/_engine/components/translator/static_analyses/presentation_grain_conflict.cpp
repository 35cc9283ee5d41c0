/*
 * Gives the grain check an empty body, so a call accepts any selection, throws nothing and leaves
 * the features unchanged.
 */
#include "lumora/_engine/components/translator/static_analyses/presentation_grain_conflict.hpp"

namespace lumora::translator::static_analyses {

void validate_presentation_grain(datamodel::LocalFeatures&, const datamodel::QueryAttributes&,
                                 bool, const std::optional<std::vector<std::string>>&) {}

}  // namespace lumora::translator::static_analyses
