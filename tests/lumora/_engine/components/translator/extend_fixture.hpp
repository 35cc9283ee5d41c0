/*
 * Builds scalar and row types for tests and sets them on features directly, so no inference is
 * needed first.
 */
#pragma once
// Types and typed features for the EXTEND tests.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"

namespace extend_test {

namespace dm = lumora::datamodel;

// An entity tags the type: BIGINT with CUSTOMERS serializes as BIGINT#CUSTOMERS.
inline dm::TypePtr scalar(std::string name, std::optional<std::string> entity = std::nullopt,
                          std::optional<std::int64_t> width = std::nullopt) {
  dm::ScalarTypeOptions o;
  o.entity = std::move(entity);
  o.width = width;
  return dm::make_scalar(name, o);
}
// Fields keep the order given; names are not checked for duplicates here.
inline dm::TypePtr row(std::vector<std::pair<std::string, dm::TypePtr>> fields) {
  std::vector<dm::RowField> out;
  for (auto& [n, t] : fields) out.emplace_back(n, t);
  return dm::make_row(std::move(out));
}
// Replaces only feature_type; a "type" parameter must be supplied separately.
inline dm::Feature typed(dm::Feature f, dm::TypePtr type) {
  f.feature_type = std::move(type);
  return f;
}

}  // namespace extend_test
