/*
 * Resolves a name by checking it, then asking the given set, then `model_access`; callers get a
 * pointer they don't own.
 */
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::lookup {

const datamodel::Feature* get_feature_or_none(std::string_view name,
                                              const datamodel::LocalFeatures& local_features) {
  ::lumora::registry::raise_if_invalid_feature_name(name);
  // A hit here ends the search, so the set's own feature wins.
  if (const datamodel::Feature* f = local_features.get(name)) return f;
  // `get_feature` returns a reference, which cannot express absence, so a miss must become null
  // first.
  if (!model::is_feature(name, local_features)) return nullptr;
  return &model::get_feature(name, local_features);
}

}  // namespace lumora::translator::lookup
