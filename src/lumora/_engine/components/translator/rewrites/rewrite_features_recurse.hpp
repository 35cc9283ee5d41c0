#pragma once
// The RECURSE check before a query is planned: a ROW seed, complete and type-consistent
// traversal clauses (VIA ... BIND TO ... FOLLOW ...), a positive MAX_LEVEL. It changes
// nothing; the RECURSE stage compiler relies on what it checks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"

namespace lumora::translator::rewrites {

// Raises the first failing check of the RECURSE features of the structural closure.
void rewrite_features_recurse(datamodel::LocalFeatures& local_features);

// "RECURSE-SEED-NOT-ROW", the one error for a seed that is no ROW (the rewrite, the stage
// compiler and the type rule all raise it).
[[noreturn]] void raise_recurse_seed_not_row(std::string_view feature_name,
                                             const datamodel::LocalFeatures& local_features,
                                             const datamodel::Type& base_type);

// The ROW type of the seed of the RECURSE feature `feature_name`: the type of the feature its
// seed names, or the own type of a seed written as a literal (NULL.RECURSE(...)); raises
// "RECURSE-SEED-NOT-ROW" when that is no ROW.
datamodel::TypePtr recurse_seed_row_type(std::string_view feature_name,
                                         const datamodel::LocalFeatures& local_features);

// The level limit of the RECURSE feature `feature_name`: 100 when it gives no MAX_LEVEL, else
// the positive integer its MAX_LEVEL literal reads as (a number cut toward zero, a text read
// as a decimal integer); "RECURSE-INVALID-MAX-LEVEL" for any other MAX_LEVEL, and
// "CONST-USED-AS-FEATURE" for a constant of the request.
long long recurse_max_level(std::string_view feature_name,
                            const datamodel::LocalFeatures& local_features);

// Refuses with `code` the first of `via_fields` that names no field of the seed (compared
// upper-cased), listing the seed's fields as declared; `defining_label` names the RECURSE.
// The check before planning and the stage compiler refuse alike, each with its own code.
void check_via_fields_in_seed(const char* code, const std::vector<std::string>& via_fields,
                              const std::vector<datamodel::RowField>& seed_fields,
                              const std::string& defining_label);

// The type of the first seed field named `via_field` (compared upper-cased), or null.
datamodel::TypePtr _seed_field_type(const std::vector<datamodel::RowField>& seed_fields,
                                    std::string_view via_field);

}  // namespace lumora::translator::rewrites
