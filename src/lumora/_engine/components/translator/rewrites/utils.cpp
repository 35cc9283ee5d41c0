#include "lumora/_engine/components/translator/rewrites/utils.hpp"

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

datamodel::LocalFeatures merge_feature_rewrites(
    const datamodel::LocalFeatures& local_features,
    const datamodel::LocalFeatures& local_features_overwrite) {
  // The union keeps the base's order and puts names new in the overrides after it; the
  // override of a name always wins.
  const datamodel::LocalFeatures merged = local_features | local_features_overwrite;
  datamodel::OrderedMap<datamodel::FeaturePtr> kept;
  for (const datamodel::LocalFeatures::Entry& entry : merged.iter_all()) {
    datamodel::FeaturePtr chosen = local_features_overwrite.get_ptr(entry.first);
    if (chosen == nullptr) chosen = entry.second;
    if (chosen->is_empty()) continue;
    kept.set(entry.first, std::move(chosen));
  }
  return datamodel::LocalFeatures(std::move(kept));
}

bool holds_function(const datamodel::LocalFeatures& local_features,
                    std::initializer_list<std::string_view> functions) {
  for (const datamodel::LocalFeatures::Entry& entry : local_features.iter_all()) {
    for (std::string_view function : functions) {
      if (entry.second->function == function) return true;
    }
  }
  return false;
}

}  // namespace lumora::translator::rewrites
