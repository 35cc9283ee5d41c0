#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

namespace {

void install_operation(std::string_view name, void (*rewrite)(datamodel::LocalFeatures&)) {
  auto& operations = datamodel::local_features_hooks().operations;
  auto it = operations.find(name);
  if (it != operations.end() && it->second) return;
  operations[std::string(name)] = [rewrite](datamodel::LocalFeatures& local_features, bool) {
    rewrite(local_features);
  };
}

}  // namespace

void install_user_level_rewrites() {
  install_operation("rewrite_transform_method", &rewrite_transform_method);
  install_operation("rewrite_eval_const", &rewrite_eval_const);
  // The dependency walks read the feature names of ON texts through the formula analysis.
  if (!has_formula_identifier_extractor()) {
    set_formula_identifier_extractor(
        [](std::string_view formula) -> std::optional<std::set<std::string>> {
          auto identifiers = _extract_identifiers_from_formula(formula);
          if (!identifiers) return std::nullopt;
          return std::set<std::string>(identifiers->begin(), identifiers->end());
        });
  }
}

}  // namespace lumora::translator::rewrites
