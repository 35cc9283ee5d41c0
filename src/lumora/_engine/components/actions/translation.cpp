/*
 * Builds a Translation from its dictionary form and resolves parser identifiers against it. Keys
 * are stored as text, and both lookups fall back to the identifier itself when it has no entry.
 * Two free functions recognise parenthesised queries, by the feature's shape where the feature is
 * known and by the name's prefix otherwise.
 */
#include "lumora/_engine/components/actions/translation.hpp"

#include "lumora/_engine/components/parser/action_schema.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"

namespace lumora::actions {

using datamodel::ExprPtr;
using pycompat::Value;

namespace {

std::string text_of(const Value& v) { return v.is_str() ? std::string(v.as_str()) : v.str(); }

// A value as an expression: an expression handle, an expression's JSON form, a plain
// literal, or an identifier for a text.
ExprPtr value_as_expr(const Value& value) {
  // The order of the tests decides the result: a boolean is caught before the integer test, and
  // whatever passes no test, such as a dictionary without "kind", becomes an identifier of its
  // text form.
  if (const ExprPtr* e = translator::expr_in_value(value)) return *e;
  if (value.is_dict() && value.as_dict().find("kind") != nullptr)
    return datamodel::json_to_expr(value);
  if (value.is_none()) return datamodel::Expression::Empty();
  if (value.is_bool()) return datamodel::Expression::LiteralBoolean(value.as_bool());
  if (value.is_int()) return datamodel::Expression::LiteralBigint(value.as_int());
  return datamodel::Expression::Identifier(text_of(value));
}

}  // namespace

Translation Translation::from_value(const Value& record,
                                    std::shared_ptr<datamodel::LocalFeatures> local_features) {
  Translation out;
  // Set before the record is checked, so the local features are kept even when the record is not a
  // dictionary.
  out.local_features = std::move(local_features);
  if (!record.is_dict()) return out;
  if (const Value* names = record.as_dict().find("ids_to_feature_names");
      names && names->is_dict()) {
    // Filled while still mutable, then stored as a pointer to const. Without a names dictionary
    // the member stays null.
    auto map = std::make_shared<datamodel::OrderedMap<std::string>>();
    for (const auto& entry : names->as_dict()) map->set(text_of(entry.key), text_of(entry.value));
    out.ids_to_feature_names = std::move(map);
  }
  if (const Value* exprs = record.as_dict().find("ids_to_exprs"); exprs && exprs->is_dict()) {
    for (const auto& entry : exprs->as_dict())
      out.ids_to_exprs.set(text_of(entry.key), value_as_expr(entry.value));
  }
  return out;
}

bool is_subquery_expression(const datamodel::Feature& feature) {
  if (feature.function != translator::kPotentialMacroOrUdf ||
      feature.stylistic_form != shared::StylisticFormEnum::SPECIAL)
    return false;
  const ExprPtr function = feature.param("function");
  return function && function->is_identifier() &&
         function->get_value_identifier() == parser::kSubqueryExpressionFunction;
}

bool is_selection_inside_expression(std::string_view name,
                                    const datamodel::LocalFeatures* local_features) {
  // A feature found under the name settles the answer, even for a name like "ID_5"; the prefix
  // counts only when there is no such feature.
  if (local_features != nullptr) {
    if (const datamodel::Feature* feature = local_features->get(name))
      return is_subquery_expression(*feature);
  }
  return name.starts_with("ID_");
}

std::string Translation::feature_name(const Value& id) const {
  // A text identifier is looked up as it is, without a copy of it made for the lookup.
  if (id.is_str()) {
    const std::string* name = find_feature_name(id.as_str());
    return name != nullptr ? *name : std::string(id.as_str());
  }
  // The same text form that from_value gives non-text keys, so an integer 7 finds the entry stored
  // under "7".
  const std::string key = id.str();
  const std::string* name = find_feature_name(key);
  return name != nullptr ? *name : key;
}

ExprPtr Translation::expr(const Value& id) const {
  // Only text identifiers are looked up here: an integer 7 becomes the literal 7 even if "7" is a
  // key.
  if (id.is_str()) {
    if (const ExprPtr* e = ids_to_exprs.find(id.as_str())) return *e;
  }
  return value_as_expr(id);
}

}  // namespace lumora::actions
