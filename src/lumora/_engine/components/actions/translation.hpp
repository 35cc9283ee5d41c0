#pragma once
// What the statement handlers read of the translation of the parser's actions: parser
// identifiers to feature names and to expressions, and the translated local features.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

struct Translation {
  // Shared with the translation step's state, which keeps it for the base steps; null
  // reads as an empty map.
  std::shared_ptr<const datamodel::OrderedMap<std::string>> ids_to_feature_names;
  datamodel::OrderedMap<datamodel::ExprPtr> ids_to_exprs;
  std::shared_ptr<datamodel::LocalFeatures> local_features;

  // From the translation's dictionary form ({"ids_to_feature_names": {id: name},
  // "ids_to_exprs": {id: expression JSON}, ...}); missing entries give empty maps.
  static Translation from_value(const pycompat::Value& record,
                                std::shared_ptr<datamodel::LocalFeatures> local_features);

  // The feature name a text identifier is mapped to, or null.
  const std::string* find_feature_name(std::string_view id) const {
    return ids_to_feature_names ? ids_to_feature_names->find(id) : nullptr;
  }
  // The feature name a parser identifier stands for (the identifier itself when unmapped).
  std::string feature_name(const pycompat::Value& id) const;
  // The expression a parser identifier stands for; an unmapped value stands for itself (a
  // literal of its value, an identifier for a text, the empty expression for None).
  datamodel::ExprPtr expr(const pycompat::Value& id) const;
};

// Whether the feature stands for a query written in parentheses where a value stands
// ((SELECT 1) AS a, x + (SELECT 2)): the parser writes it in the special form of the function
// parser::kSubqueryExpressionFunction, which the translation of a request that is not
// formatted refuses.
bool is_subquery_expression(const datamodel::Feature& feature);

// Whether a selected name is the parser's id of a query written in parentheses where a value
// stands (SELECT x, (SELECT x + 1)), or names the feature that stands for one
// (is_subquery_expression).
bool is_selection_inside_expression(std::string_view name,
                                    const datamodel::LocalFeatures* local_features);

}  // namespace lumora::actions
