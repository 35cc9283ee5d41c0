#pragma once
// The features of a request's structural closure that need a computation layer of their
// own (intermediary nodes) and those that must be alone on theirs (isolated features,
// each also intermediary), by rules keyed by the defining function or its family.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator {

struct IntermediaryAndIsolated {
  std::vector<std::string> intermediary_nodes;
  std::vector<std::string> isolated_features;
};

// Errors of the lookups and walks it asks (a missing parameter, an unknown feature) pass
// through as they are: no partial lists are returned.
IntermediaryAndIsolated compute_intermediary_and_isolated_features(
    datamodel::LocalFeatures& local_features, const std::vector<std::string>& options = {});

}  // namespace lumora::translator
