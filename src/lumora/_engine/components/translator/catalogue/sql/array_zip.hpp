#pragma once
// The arguments a ZIP can be written with, checked alike on the tree and template roads.

#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::functions {

// Refuses the ZIP defining `feature_name`, whose arguments have the types given in order,
// with "ZIP-FN-NO-ARRAYS" when no argument is an array (there is no length to walk), and on
// DataFusion, whose zip takes arrays of values alone, with
// "ZIP-FN-ARGUMENT-NOT-SUPPORTED-DIALECT" for a scalar, row or array-of-rows argument.
void check_zip_arguments(std::string_view feature_name,
                         const std::vector<datamodel::TypePtr>& argument_types,
                         shared::LanguageEnum language,
                         const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::functions
