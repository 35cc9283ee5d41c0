#pragma once
// The feature set's change history for the debug documents: the batches of feature
// changes ("feature_mutations"), the recomputations of the closure ("closure_evolution")
// and the calls that set the final nodes ("final_nodes_changes"), each an append-only
// list in the namespace of the recording compilation. Only LocalFeatures records them,
// and only while debugging is on; with debugging off a recording point costs one flag test.

#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::datamodel::change_records {

// True while the current request debugs.
bool enabled();

// The code that made a call, from its source location: the qualified name of the
// enclosing function without the engine's own namespace and without its signature
// and anonymous namespaces ("orchestrator::exec_query"); a lambda is named by the
// function it is written in.
std::string caller_name(const std::source_location& where);

// The name and function of every feature of a set, in the set's order.
using FunctionSnapshot = std::vector<std::pair<FeatureName, std::string>>;
FunctionSnapshot snapshot_functions(const LocalFeatures& set);

// One event of the changes between two snapshots: "added" (with the function),
// "function_changed" (with "old" and "new") in the newer snapshot's order, then
// "removed" in the older one's order. Nothing is recorded when nothing changed.
void record_mutations(std::string_view caller, const FunctionSnapshot& before,
                      const FunctionSnapshot& after);

// One closure step: "initial" with the tiers after it when `before` is null, else
// "recompute" with the per-tier additions and removals and the names that moved tier.
void record_closure_step(std::string_view trigger, const ClosureTiers* before,
                         const ClosureTiers& after);

// One call of set_final_nodes: the nodes before and after, and which came and went.
void record_final_nodes(std::string_view caller, const std::vector<FeatureName>& previous,
                        const std::vector<FeatureName>& current);

}  // namespace lumora::datamodel::change_records
