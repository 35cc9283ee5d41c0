/*
 * Rewrites a request's features before formatting, so that different spellings of one construct
 * print alike. apply_strict_fixes edits stylistic details, while fix_bind_positions regroups
 * feature names by clause and uses get_decl_order to sort them. Both write to the features
 * themselves, so whatever reads these afterwards sees the changed state.
 */
#include "lumora/_engine/components/translator/format/strict_fix.hpp"

#include <algorithm>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/format/format_query.hpp"
#include "pycompat/errors.hpp"

namespace lumora::format {

using pycompat::Value;

void apply_strict_fixes(datamodel::LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_all()) {
    (void)name;
    Value& details = feature->stylistic_details;
    if (details.is_none()) continue;
    // A throw here leaves the features visited earlier already rewritten.
    if (!details.is_dict()) throw pycompat::TypeError("stylistic details must be a mapping");
    if (details.as_dict().empty()) continue;
    // The details may be shared with the parse they were read from: the fixes go into a copy.
    details = details.shallow_copy();
    // Taken only after the copy is assigned, so the edits below land in the copy and not in the
    // shared mapping.
    pycompat::Dict& d = details.as_dict();
    if (const Value* k = d.find("constructor_keyword"); k != nullptr && *k == Value("STRUCT"))
      d.set(Value("constructor_keyword"), Value("ROW"));
    if (const Value* k = d.find("constructor_keyword"); k != nullptr && *k == Value("LIST"))
      d.set(Value("constructor_keyword"), Value("ARRAY"));
    if (feature->function == "ARRAY_CONSTRUCTOR" || feature->function == "ROW_CONSTRUCTOR")
      d.set(Value("constructor_brackets"), Value("PARENS"));
    // Without this entry build_function_doc falls back to the feature's function name as the
    // display name.
    d.erase(Value("original_function_name"));
  }
}

long long get_decl_order(std::string_view fname, const datamodel::LocalFeatures& local_features) {
  // The fallback puts features without an order behind those with a smaller one.
  return registry::get_feature(fname, local_features).declaration_order.value_or(999999);
}

ClauseLists fix_bind_positions(const std::vector<std::string>& const_features,
                               const std::vector<std::string>& with_features,
                               const std::vector<std::string>& select_features,
                               const std::vector<std::string>& for_features,
                               const datamodel::LocalFeatures& local_features) {
  std::vector<std::string> new_with;
  std::vector<std::string> new_for = for_features;
  for (const std::string& name : with_features) {
    datamodel::Feature& feature = registry::get_feature(name, local_features);
    if (is_bind_function(feature.function)) {
      new_for.push_back(name);
      // The parameter is const, yet the feature it leads to is changed, so the move outlasts this
      // call.
      feature.query_clause = shared::QueryClauseEnum::FOR;
    } else {
      new_with.push_back(name);
    }
  }
  std::vector<std::pair<long long, std::string>> keyed;
  for (const std::string& name : new_for)
    keyed.emplace_back(get_decl_order(name, local_features), name);
  // On equal keys, names already in FOR stay ahead of those moved from WITH. With b (5) in FOR and
  // bindings a (2) and c (no order) in WITH, the result is a, b, c.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  new_for.clear();
  for (auto& [order, name] : keyed) new_for.push_back(std::move(name));
  return {const_features, std::move(new_with), select_features, std::move(new_for)};
}

}  // namespace lumora::format
