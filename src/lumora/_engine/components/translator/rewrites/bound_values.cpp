/*
 * Fills the operations table of the local-features hooks with three bound-value rewrites, each
 * wrapped in a lambda of one common signature.
 */
#include <string>

#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"

namespace lumora::translator::rewrites {

void install_bound_value_rewrites() {
  auto& ops = datamodel::local_features_hooks().operations;
  auto fill = [&ops](const std::string& name,
                     std::function<void(datamodel::LocalFeatures&, bool)> op) {
    // Only an empty slot is filled, so an operation installed earlier under the same name stays
    // and a repeated install changes nothing.
    auto& slot = ops[name];
    if (!slot) slot = std::move(op);
  };
  fill("rewrite_bind_value", [](datamodel::LocalFeatures& lf, bool) { rewrite_bind_value(lf); });
  // The one rewrite here that receives the strict flag; the other two wrappers drop it.
  fill("rewrite_bound_feature_definitions", [](datamodel::LocalFeatures& lf, bool strict_mode) {
    rewrite_bound_feature_definitions(lf, strict_mode);
  });
  fill("rewrite_element_at_key_or_keys",
       [](datamodel::LocalFeatures& lf, bool) { rewrite_element_at_key_or_keys(lf); });
}

}  // namespace lumora::translator::rewrites
