#pragma once
// The internal rewrites that follow the canonical base, in one place for the two copies
// that need them: the orchestrator's graph copy and the copy the SQL driver compiles.

#include <array>
#include <functional>
#include <string_view>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::rewrites {

// BIND_VALUE into BIND_VALUES, the bound feature definitions (strict), the external
// table, @BIND_KEYSET, BIND_COLUMNS and the external functions, in this order. After each
// step `after_step` (when given) receives the step's artefact key ("graph_after_bind"
// after the first two, then "graph_after_external_table", "graph_after_bind_keyset",
// "graph_after_bind_columns", "graph_after_function_external").
void run_internal_rewrites(datamodel::LocalFeatures& local_features,
                           const std::function<void(std::string_view)>& after_step = {});

// What the SQL driver runs before it compiles a selection: the internal rewrites (unless
// `internal_rewrites_applied`), then the stage-preparation rewrites in a fixed order
// (EXTEND, RELATED, RECURSE, the full-table aggregate, TRANSFORM_U, the array merge; EXTEND
// and RELATED read the FOR binders the next rewrite replaces, TRANSFORM_U follows the
// user-level TRANSFORM rewrite), then the table-binding rewrite (bound features read their
// tables), then the derived data and the closure are brought up to date for the new
// features. True when a binding was rewritten or a stage-preparation rewrite stored
// features. `features_typed`: the caller typed every feature of the set just before.
bool prepare_features_for_query(datamodel::LocalFeatures& local_features,
                                shared::LanguageEnum language, bool internal_rewrites_applied,
                                bool features_typed = false);

}  // namespace lumora::translator::rewrites
