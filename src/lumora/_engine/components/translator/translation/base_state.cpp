#include "lumora/_engine/components/translator/translation/base_state.hpp"

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

std::vector<std::string> selection_output_names(const BaseState& state) {
  return shared::deduplicate_preserve_order(state.select_feature_names);
}

void record_artefact(std::string_view key, const std::function<pycompat::Value()>& value,
                     shared::DebugStage stage, shared::DebugLevel level) {
  // A nested request outside debug mode builds none: the outermost request drops them.
  if (!shared::should_collect(shared::current_context().debug_mode, false) ||
      !shared::debug_records_kept())
    return;
  shared::add_output_data(key, value(), stage, level);
}

}  // namespace lumora::translator
