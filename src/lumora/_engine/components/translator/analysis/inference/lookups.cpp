// The lookups of features, parameters and expression types that the rules make.

#include <map>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::inference {

const Feature& identified_feature(const datamodel::Expr& identifier,
                                  const LocalFeatures& local_features) {
  // The request's own features first (the common case, one lookup of the name in place);
  // the general lookup also reads the registry store and reports a missing name.
  const pycompat::Value& written = identifier.get_value();
  const Feature* own = written.is_str() ? local_features.get(written.as_str())
                                        : local_features.get(identifier.get_value_identifier());
  return own != nullptr ? *own
                        : model::get_feature(identifier.get_value_identifier(), local_features);
}

TypePtr get_expr_type(const ExprPtr& expr, const LocalFeatures& local_features) {
  const Feature* named = nullptr;
  return get_expr_type(expr, local_features, named);
}

TypePtr get_expr_type(const ExprPtr& expr, const LocalFeatures& local_features,
                      const Feature*& named) {
  if (expr == nullptr) {
    throw shared::ApplicationException("ITEM-NOT-EXPR", "get_expr_type: the item is no expression");
  }
  if (expr->is_identifier()) {
    if (expr->has_type()) return expr->get_type(&local_features);
    // A feature of the set is read with one lookup of the name as written, without a copy
    // of it.
    if (const pycompat::Value& written = expr->get_value(); written.is_str()) {
      if (const Feature* own = local_features.get(written.as_str())) {
        named = own;
        return own->feature_type != nullptr ? own->feature_type : datamodel::make_unknown();
      }
    }
    // A compile-time constant is no feature: its value gives its type (a keyset parameter
    // row, for one, holds constants).
    if (!local_features.contains(expr->get_value_identifier())) {
      if (TypePtr constant =
              registry::get_const_value_type(expr->get_value_identifier(), local_features))
        return constant;
    }
    const Feature& f = identified_feature(*expr, local_features);
    return f.feature_type != nullptr ? f.feature_type : datamodel::make_unknown();
  }
  if (expr->is_array() && !expr->has_type()) {
    const auto& items = expr->get_inner_exprs(&local_features);
    if (items.empty()) return datamodel::make_array(datamodel::make_scalar("UNSPECIFIED"));
    // An untyped NULL written among the elements takes the type of the others, wherever it
    // stands: (NULL, 2) is typed as (2, NULL) is.
    TypePtr t;
    bool only_nulls = true;
    for (const ExprPtr& item : items) {
      TypePtr element = get_expr_type(item, local_features);
      const bool untyped_null = item->is_literal() && element->is_unspecified();
      if (t == nullptr || (only_nulls && !untyped_null)) {
        t = std::move(element);
      } else if (!untyped_null) {
        t = datamodel::widen_type(t, element);
      }
      only_nulls = only_nulls && untyped_null;
    }
    return datamodel::make_array(t);
  }
  if (TypePtr t = expr->get_type(&local_features)) return t;
  if (expr->is_empty()) return datamodel::make_empty_type();
  // An untyped literal (NULL) and anything else without a type of its own.
  return datamodel::make_scalar("UNSPECIFIED");
}

TypePtr get_feature_param_type(std::string_view feature_name, std::string_view param_name,
                               const LocalFeatures& local_features) {
  return get_expr_type(model::get_feature_param(feature_name, param_name, local_features),
                       local_features);
}

TypePtr get_feature_type(std::string_view feature_name, const LocalFeatures& local_features) {
  const Feature& f = model::get_feature(feature_name, local_features);
  return f.feature_type != nullptr ? f.feature_type : datamodel::make_unknown();
}

bool expr_has_array_shape_or_empty(const ExprPtr& expr, const LocalFeatures& local_features) {
  if (expr == nullptr) {
    throw shared::ApplicationException("ITEM-NOT-EXPR", "The item is not an expression.");
  }
  if (expr->is_empty() || expr->is_array()) return true;
  if (!expr->is_identifier()) return false;
  const Feature* f = local_features.get(expr->get_value_identifier());
  return f != nullptr && f->function == "ARRAY_CONSTRUCTOR";
}

void refuse_duplicated_field_names(const InferenceContext& ctx,
                                   const std::vector<datamodel::RowField>& fields,
                                   const std::string& label, const std::string& code,
                                   const std::string& message_template) {
  // Names are compared without regard to case, as the SQL databases compare struct field
  // names; a duplicate is shown as first written.
  std::map<std::string, std::pair<int, std::string>> counts;
  for (const datamodel::RowField& f : fields) {
    auto& [n, shown] = counts[pycompat::upper(f.name)];
    if (n++ == 0) shown = f.name;
  }
  std::string duplicates;
  for (const auto& [folded, entry] : counts) {
    if (entry.first < 2) continue;
    if (!duplicates.empty()) duplicates += ", ";
    duplicates += entry.second;
  }
  if (duplicates.empty()) return;
  const shared::TemplateCompiled message(message_template);
  ctx.raise_user_exception(
      code, message.render({{"defining_feature_label", label}, {"duplicate_list", duplicates}}));
}

TypePtr wider_float(const TypePtr& a, const TypePtr& b) {
  return datamodel::make_scalar(a->is_double() || b->is_double() ? "DOUBLE" : "FLOAT");
}

std::string quoted(std::string_view text) { return pycompat::repr_str(text); }

std::string type_text(const TypePtr& type) {
  return type == nullptr ? std::string("EMPTY") : type->serialize(shared::LanguageEnum::OMREL);
}

}  // namespace lumora::translator::inference
