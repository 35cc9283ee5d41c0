#pragma once
// SELECT: each selection of a request becomes one QueryAttributes record (selection,
// WHERE, ORDER BY, LIMIT, OFFSET), is checked (empty selection, repeated names, SELECT
// TRACE granularity, aggregate grain, FOR-clause bindings) and is compiled by the SQL
// driver over a copy of the request's canonical base. The SQL text, the inputs and the
// outputs go to the output data (for the response at the outermost level only), the
// query tree of the tree road as a debug entry.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// Caller transformations by name; "query_attributes" replaces the record before it is
// checked and compiled.
using QueryAttributesTransform =
    std::function<datamodel::QueryAttributes(const datamodel::QueryAttributes&)>;
using SelectTransformFuncs = std::map<std::string, QueryAttributesTransform, std::less<>>;

struct SelectFeaturesArgs {
  std::optional<std::vector<std::string>> options;
  bool debug_mode = false;
  std::optional<std::string> reference;
  std::vector<std::string> features_non_affected;
  SelectTransformFuncs transform_funcs;
};

// Handles every SELECT_FEATURES action in order; returns nothing. User errors:
// "SELECT-FEATURES-NO-FEATURES", "DUPLICATE-FEATURE-IN-OUTPUT" and
// "TRACE-UNSUPPORTED-GRANULARITY"; every other error passes unchanged.
void select_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const Translation& feature_details_from_antlr_actions,
                     const SelectFeaturesArgs& args = {});

// SELECT TRACE: the selected names and every named feature they depend on, in
// computation order (layer, then name); the names themselves when nothing named is
// reached. Refuses a dependency chain that holds an aggregation or an unnest.
std::vector<std::string> _expand_trace_features(const std::vector<std::string>& features_to_select,
                                                datamodel::LocalFeatures& local_features);

}  // namespace lumora::actions
