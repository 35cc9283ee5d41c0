#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {

namespace {

std::string known_methods() {
  std::string out;
  for (const auto& [method, function] : METHOD_TO_FUNCTION) {
    if (!out.empty()) out += ", ";
    out += method;
  }
  return out;
}

std::optional<std::string_view> function_of_method(std::string_view method) {
  for (const auto& [name, function] : METHOD_TO_FUNCTION) {
    if (name == method) return function;
  }
  return std::nullopt;
}

[[noreturn]] void raise_unknown_method(const std::string& name, const pycompat::Value& method,
                                       const datamodel::LocalFeatures& local_features) {
  const std::string label = feature_label(name, &local_features);
  throw shared::UserException(
      "TRANSFORM-METHOD-NOT-FOUND",
      "TRANSFORM only accepts methods " + known_methods() + "; got '" + method.str() +
          "' when defining " + label + ".",
      model::feature_location(name, local_features),
      pycompat::Value::dict({{"feature_name", name}, {"feature_label", label}}));
}

// The methods whose transform functions have stages, in the order of METHOD_TO_FUNCTION.
bool method_is_built(std::string_view function) {
  return function == "TRANSFORM_C" || function == "TRANSFORM_U";
}

std::string built_methods() {
  std::string out;
  for (const auto& [method, function] : METHOD_TO_FUNCTION) {
    if (!method_is_built(function)) continue;
    if (!out.empty()) out += ", ";
    out += method;
  }
  return out;
}

// A known method whose transform function no road compiles is refused at the METHOD value
// while it is still written there, rather than later as a function missing from the catalogue.
[[noreturn]] void raise_method_not_built(const std::string& name, const std::string& method,
                                         const datamodel::LocalFeatures& local_features) {
  const std::string label = feature_label(name, &local_features);
  throw shared::UserException(
      "TRANSFORM-METHOD-NOT-AVAILABLE",
      "TRANSFORM METHOD '" + method + "' of " + label +
          " is not available; the methods available are " + built_methods() + ".",
      datamodel::locations_to_value(
          datamodel::param_name_to_location(name, "method", &local_features)),
      pycompat::Value::dict(
          {{"feature_name", name}, {"feature_label", label}, {"method", method}}));
}

}  // namespace

void rewrite_transform_method(datamodel::LocalFeatures& local_features) {
  if (!holds_function(local_features, {"TRANSFORM"})) return;
  for (const datamodel::LocalFeatures::Entry& entry : local_features.iter_full_closure()) {
    const std::string& name = entry.first;
    datamodel::Feature& feature = *entry.second;
    if (feature.function != "TRANSFORM") continue;
    if (local_features.is_off_closure(name)) continue;
    const datamodel::ExprPtr method_expr = model::get_feature_param(name, "method", local_features);
    std::string_view function = kDefaultTransformFunction;
    if (!method_expr->is_empty() && !method_expr->get_value().is_none()) {
      const pycompat::Value& method = method_expr->get_value();
      std::optional<std::string_view> found =
          method.is_str() ? function_of_method(method.as_str()) : std::nullopt;
      if (!found) raise_unknown_method(name, method, local_features);
      if (!method_is_built(*found))
        raise_method_not_built(name, std::string(method.as_str()), local_features);
      function = *found;
    }
    feature.function = std::string(function);
    feature.params.erase("method");
    // The correlated form is typed by compiling its inner query, whose SQL its template then
    // reads: a type it was stored with (a persisted TRANSFORM) is inferred again, as the same
    // definition written in the request is.
    if (function == "TRANSFORM_C") feature.feature_type = nullptr;
  }
}

}  // namespace lumora::translator::rewrites
