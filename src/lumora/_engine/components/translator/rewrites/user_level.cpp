#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

void install_user_level_rewrites() {
  // The dependency walks read the feature names of ON texts through the formula analysis.
  if (!has_formula_identifier_extractor()) {
    set_formula_identifier_extractor(
        [](std::string_view formula) -> std::optional<std::set<std::string>> {
          auto identifiers = _extract_identifiers_from_formula(formula);
          if (!identifiers) return std::nullopt;
          return std::set<std::string>(identifiers->begin(), identifiers->end());
        });
  }
  if (!has_formula_lookup_inner_extractor()) {
    set_formula_lookup_inner_extractor(
        [](std::string_view formula) -> std::optional<std::set<std::string>> {
          FormulaAnalysisPtr analysis = _analyze_formula(formula);
          if (analysis == nullptr) return std::nullopt;
          return std::set<std::string>(analysis->lookup_inner_identifiers.begin(),
                                       analysis->lookup_inner_identifiers.end());
        });
  }
}

}  // namespace lumora::translator::rewrites
