#pragma once
// The RELATED stage preparation: every RELATED feature of the full closure gets a
// snapshot of the set's definitions ("catalog") and, for the ON form, its outer grain keys
// ("on_outer_keys"); the VIA form's bindings are checked first (inputs of an aggregation
// left unbound, key entity families, ARRAY keys, key types). The BIND TO lookup is shared
// with the RELATED stage compiler.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

// The target of the feature's single BIND TO expression (an identifier's name, or the
// feature a FEATURE-typed value names); none without a usable one. More than one
// expression is "RELATED-MULTIPLE-BIND-TO".
std::optional<std::string> _related_explicit_binding_feature(
    std::string_view feature_name, datamodel::LocalFeatures& local_features);
// Gives every RELATED feature of the full closure its "catalog" (the set's definitions as
// they stood when the run began) and, with ON, its "on_outer_keys"; a VIA feature's
// bindings are validated first. Features are replaced one at a time, in closure order.
void rewrite_features_related(datamodel::LocalFeatures& local_features);

std::optional<std::string> _related_binding_target_name(const datamodel::ExprPtr& bind_expr,
                                                        datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
