#pragma once
// TRANSFORM with a `method` parameter becomes the concrete transform function the method
// names, and loses the parameter: no TRANSFORM and no `method` is left in the closure.

#include <array>
#include <string_view>
#include <utility>

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::rewrites {

// Method name (as written, compared exactly) to transform function, sorted by method.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> METHOD_TO_FUNCTION{{
    {"ARRAY", "TRANSFORM_A"},
    {"CORRELATED", "TRANSFORM_C"},
    {"LAMBDA", "TRANSFORM_L"},
    {"UNNEST", "TRANSFORM_U"},
}};
// The function of a TRANSFORM without a method.
inline constexpr std::string_view kDefaultTransformFunction = "TRANSFORM_U";

// Every TRANSFORM of the full closure becomes the function of its method (TRANSFORM_U
// without one); features off the closure keep TRANSFORM and their method. An unknown
// method is the user error "TRANSFORM-METHOD-NOT-FOUND", and a known one whose function has
// no stages (LAMBDA, ARRAY) "TRANSFORM-METHOD-NOT-AVAILABLE"; features rewritten before it
// stay rewritten.
void rewrite_transform_method(datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
