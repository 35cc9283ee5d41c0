#pragma once
// Strict canonical fixes before a statement is formatted: the stylistic details of the
// request's features are rewritten so that the formatter prints one canonical notation
// (ROW and ARRAY constructors with parentheses, canonical function names), and bindings
// defined in WITH move to the FOR clause.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::format {

// Changes the stylistic details of every feature of the set in place.
void apply_strict_fixes(datamodel::LocalFeatures& local_features);

using ClauseLists = std::tuple<std::vector<std::string>, std::vector<std::string>,
                               std::vector<std::string>, std::vector<std::string>>;
// (CONST, WITH, SELECT, FOR): the binding features of WITH moved to FOR (their recorded
// clause becomes FOR), FOR sorted by declaration order (stable).
ClauseLists fix_bind_positions(const std::vector<std::string>& const_features,
                               const std::vector<std::string>& with_features,
                               const std::vector<std::string>& select_features,
                               const std::vector<std::string>& for_features,
                               const datamodel::LocalFeatures& local_features);

// The feature's declaration order, 999999 when it has none.
long long get_decl_order(std::string_view fname, const datamodel::LocalFeatures& local_features);

}  // namespace lumora::format
