#pragma once
// The base feature graph of a request and its static checks: the warnings of unused
// local features and of local names beside registry features, then the findings of the
// registered base checks.

#include <vector>

#include "lumora/_engine/components/translator/translation/base_state.hpp"

namespace lumora::translator {

struct ValidationIssue;

// The base feature graph, and the warnings of unused local features and of local names
// beside registry features.
void build_feature_graph_base(BaseState& state);
// The registered base checks: an error finding ends the request, the others are warnings.
void run_static_checks(BaseState& state);

// Warnings of the findings in order, until one of severity "error" ends the request.
void report_check_findings(const std::vector<ValidationIssue>& findings);

}  // namespace lumora::translator
