/*
 * Hands the dependency walks a callback that runs the formula analysis on a text and returns the
 * names found.
 */
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

// An extractor that is already set is kept, so a repeated call does not replace it.
void install_user_level_rewrites() {
  // The dependency walks read the feature names of ON texts through the formula analysis.
  if (!has_formula_identifier_extractor()) {
    set_formula_identifier_extractor(
        [](std::string_view formula) -> std::optional<FormulaIdentifiers> {
          FormulaAnalysisPtr analysis = _analyze_formula(formula);
          // A null analysis gives nullopt, while an analysed formula without names gives two empty
          // sets.
          if (analysis == nullptr) return std::nullopt;
          // The sets copy the names, sorted and without duplicates, so the result can outlive the
          // analysis.
          return FormulaIdentifiers{
              std::set<std::string>(analysis->identifiers.begin(), analysis->identifiers.end()),
              std::set<std::string>(analysis->lookup_inner_identifiers.begin(),
                                    analysis->lookup_inner_identifiers.end())};
        });
  }
}

}  // namespace lumora::translator::rewrites
