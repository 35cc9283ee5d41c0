#pragma once
// The few reads of the feature and expression model that the literal, label and source
// modules make beyond the model's own accessors, in one place: how a literal keeps its
// elements, how an identifier is written for a language, which types are geometries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::model {

// The token of one array item held as a value: a literal node wrapped in the value is
// rendered as a node, any other value as its text form.
std::string literal_item_token(const pycompat::Value& item, shared::LanguageEnum language,
                               bool lowercase_identifiers);
// The literal node a value wraps, or null.
const datamodel::ExprPtr* literal_in_value(const pycompat::Value& value);
// The text a binary literal was written with, when the node kept it.
std::optional<std::string> binary_literal_text(const datamodel::Expr& node);

// A literal of `type` whose value is null (a null array or row).
datamodel::ExprPtr null_literal(const datamodel::TypePtr& type);
// An array or row literal holding one literal node per element or field.
datamodel::ExprPtr container_literal(const datamodel::TypePtr& type,
                                     std::vector<datamodel::ExprPtr> elements);

// A geometry or geography type.
bool is_geospatial(const datamodel::Type& type);

// A feature or field name written as an identifier of `language`: unchanged when it is a
// plain name (letters, digits, underscores, not starting with a digit), otherwise quoted
// with the language's identifier quotes, inner quotes doubled (backticks for BigQuery and
// the query language).
std::string identifier_for_language(std::string_view name, shared::LanguageEnum language);

}  // namespace lumora::translator::model
