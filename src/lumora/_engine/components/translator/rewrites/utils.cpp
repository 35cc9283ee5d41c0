#include "lumora/_engine/components/translator/rewrites/utils.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

std::shared_ptr<const datamodel::Expr> feature_literal_of(
    const datamodel::Feature& feature, std::shared_ptr<const datamodel::Type> type) {
  return std::make_shared<const datamodel::Expr>(
      std::make_shared<const datamodel::Feature>(feature), std::move(type));
}

namespace {

// One bit per length of a function name; the lengths from 63 on share the last bit.
std::uint64_t length_bit(std::size_t length) {
  return std::uint64_t{1} << std::min<std::size_t>(length, 63);
}

}  // namespace

bool holds_function(const datamodel::LocalFeatures& local_features,
                    std::span<const std::string_view> functions) {
  // A feature whose function has none of the lengths asked for is passed over with one
  // test: most features of a set have functions the rewrite does not look for.
  std::uint64_t lengths = 0;
  for (std::string_view function : functions) lengths |= length_bit(function.size());
  for (const datamodel::LocalFeatures::Entry& entry : local_features.iter_all()) {
    const std::string_view held = entry.second->function;
    if ((lengths & length_bit(held.size())) == 0) continue;
    // The first bytes are compared before the whole names: functions of one length mostly
    // differ there already.
    for (std::string_view function : functions) {
      if (held.size() == function.size() && !held.empty() && held.front() == function.front() &&
          held == function)
        return true;
    }
  }
  return false;
}

}  // namespace lumora::translator::rewrites
