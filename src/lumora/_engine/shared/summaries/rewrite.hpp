#pragma once
// The rewrite summary of one debug namespace: how the local feature set changed from one
// rewrite pass to the next, from the feature-set snapshots the passes record (artefacts of
// the rewrite stages). Written as "_summary.md" with the text report in a fence, and the
// text and a JSON document under "raw/", named by the order of the last snapshot.
//
// A snapshot is the recorded form of a feature set: {"features": {name: feature}, ...}.
// Its readable form keeps, per feature, "function", "feature_type" and "params" (the
// parameters as readable expressions: {"kind", "value", "type"}).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::shared {

pycompat::Value local_features_to_readable_format(const pycompat::Value& snapshot);
// {"has_changes", "added", "removed", "modified"} from the older to the newer form.
pycompat::Value compare_local_features_readable(const pycompat::Value& before,
                                                const pycompat::Value& after);

// The rewrite step records of a namespace (the first is the starting point) and the
// order of the last snapshot; no steps for fewer than two snapshots.
std::pair<std::vector<pycompat::Value>, std::optional<std::int64_t>>
process_local_features_for_summary(const pycompat::Value& output_dict, std::string_view namespace_);

std::string generate_rewrite_summary_txt(const std::vector<pycompat::Value>& steps);
pycompat::Value generate_rewrite_summary_json(const std::vector<pycompat::Value>& steps);
std::vector<std::string> format_feature_for_txt(std::string_view feature_name,
                                                const pycompat::Value& feature_info,
                                                std::string_view prefix = {});
std::string format_expr_for_txt(const pycompat::Value& expr_readable, int indent = 0);
// Declared positions first (those the feature holds), then the others sorted.
std::vector<std::string> get_param_order_for_function(const std::string& function_name,
                                                      const std::vector<std::string>& param_names);

// Never fails the caller: an error is logged as "Failed to generate local_features summary".
void write_rewrite_summary(const pycompat::Value& output_dict, std::string_view namespace_,
                           const std::string& summary_dir);

}  // namespace lumora::shared
