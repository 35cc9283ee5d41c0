/*
 * Converts features and their parameter expressions between the in-memory model and the two row
 * records of the registry. On the way out an expression tree is checked as a whole before it is
 * turned into a dictionary; on the way in the dictionary is walked recursively and each expression
 * is rebuilt from its kind. One feature is split over a user-defined row and a computed row, which
 * callers build separately, and SQLMFeature_to_Feature joins the two again. The project id comes
 * from the request context and not from the feature, so the same feature gives different rows
 * under different identities.
 */
#include "lumora/_engine/datamodel/features/converters.hpp"

#include <algorithm>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/errors.hpp"

namespace lumora::datamodel {

using pycompat::Value;
using shared::ExpressionTypeEnum;
using shared::LanguageEnum;

namespace {

// Shared by the writing and the reading recursion, so a nesting that can be stored can also be
// read back. The root is depth 0 and the test is "greater than", so an element at depth 200 passes
// and one at depth 201 is refused.
constexpr int kMaxDepth = 200;

// The stored form holds literals, arrays, identifiers and empty expressions only; the
// dictionary itself is the model's JSON form of the expression.
void check_storable(const ExprPtr& expr, int depth) {
  // Must come before any use of the pointer. As the function calls itself for array elements, a
  // null element inside an array is reported in the same way as a null root.
  if (!expr) {
    throw shared::ApplicationException("EXPR-MUST-BE-AN-EXPR",
                                       "None must be an Expr, not <class 'NoneType'>.");
  }
  if (depth > kMaxDepth) {
    throw shared::ApplicationException("EXPR-NOT-SUPPORTED-FOR-SERIALIZATION",
                                       "Expr = <nested more than " + std::to_string(kMaxDepth) +
                                           " levels> not supported for serialization");
  }
  // An array is storable when its elements are, so only arrays are descended into. An unsupported
  // expression inside one fails at its own level, and the message then shows that element and not
  // the whole array.
  if (expr->is_array()) {
    for (const ExprPtr& element : expr->get_inner_exprs(nullptr))
      check_storable(element, depth + 1);
  } else if (!expr->is_literal() && !expr->is_identifier() && !expr->is_empty()) {
    throw shared::ApplicationException(
        "EXPR-NOT-SUPPORTED-FOR-SERIALIZATION",
        "Expr = " + expr->repr() + " not supported for serialization");
  }
}

// The check runs over the full tree first, so expr_to_json is reached only by trees made of
// storable kinds within the depth limit.
Value to_dict(const ExprPtr& expr) {
  check_storable(expr, 0);
  return expr_to_json(expr);
}

// Being noreturn is what lets from_dict dereference its lookups right after the null tests and end
// without a return statement.
[[noreturn]] void not_supported(const char* code, const Value& d) {
  throw shared::ApplicationException(code, "Expr = " + d.repr() + " not supported");
}

// The inverse of to_dict. The tests run from the outside in: dictionary, depth, kind, value, and
// then what the kind needs. Which error a damaged entry gives depends on that order.
ExprPtr from_dict(const Value& d, int depth) {
  if (!d.is_dict())
    throw pycompat::TypeError("an expression dictionary must be a dict, not " +
                              std::string(d.type_name()));
  if (depth > kMaxDepth) {
    throw shared::ApplicationException(
        "EXPR-NOT-SUPPORTED",
        "Expr = <nested more than " + std::to_string(kMaxDepth) + " levels> not supported");
  }
  const pycompat::Dict& dict = d.as_dict();
  const Value* kind = dict.find("kind");
  if (kind == nullptr) not_supported("EXPR-NOT-SUPPORTED", d);
  // Has to stand before the lookup of "value", because an empty expression is valid without one.
  if (*kind == Value("EMPTY")) return Expression::Empty();
  const Value* value = dict.find("value");
  if (value == nullptr) not_supported("EXPR-NOT-SUPPORTED", d);
  if (*kind == Value("IDENTIFIER")) {
    // A name that is not a text is converted to its text form instead of being refused, unlike the
    // type of a literal below.
    return Expression::Identifier(value->is_str() ? std::string(value->as_str()) : value->str());
  }
  if (*kind == Value("LITERAL")) {
    const Value* type = dict.find("type");
    if (type == nullptr) throw pycompat::KeyError("'type'");
    if (!type->is_str()) throw pycompat::TypeError("a literal's stored type must be a str");
    // For a type literal the value is itself the text of a type, so it is parsed with
    // deserialize_type and does not become a plain literal value.
    if (type->as_str() == "TYPE") {
      if (!value->is_str())
        throw pycompat::TypeError("a type literal's stored value must be a str");
      return TypeLiteralExpr(deserialize_type(value->as_str()));
    }
    TypePtr literal_type = deserialize_type(type->as_str());
    // A literal of a feature type can hold a whole feature record as a dictionary, which is
    // rebuilt into a feature here. If the stored value is not a dictionary, it takes the general
    // path below.
    if (literal_type->is_feature() && value->is_dict())
      return LiteralExpr(create_feature_or_raise_from_dict(*value), literal_type);
    return LiteralExpr(literal_type, *value);
  }
  if (*kind == Value("ARRAY")) {
    if (!value->is_list()) throw pycompat::TypeError("an array's stored value must be a list");
    std::vector<ExprPtr> elements;
    // Elements keep their stored order, and an error in one of them abandons the whole array.
    // Passing depth + 1 is what makes the limit hold for nested arrays.
    for (const Value& element : value->as_list()) elements.push_back(from_dict(element, depth + 1));
    return ArrayExpr(std::move(elements));
  }
  // Reached only when a value is present. {"kind": "ROW", "value": []} ends here with
  // TYPE-NOT-SUPPORTED, while {"kind": "ROW"} has already failed above with EXPR-NOT-SUPPORTED.
  not_supported("TYPE-NOT-SUPPORTED", d);
}

}  // namespace

Value expr_to_dict(const ExprPtr& expr) { return to_dict(expr); }

ExprPtr dict_to_expr(const Value& expr_as_dict) { return from_dict(expr_as_dict, 0); }

Value params_expr_to_params_dict(const ParamExprs& params) {
  Value out = Value::dict();
  // Each parameter starts again at depth 0, so the nesting limit applies to each expression and
  // not to the map as a whole.
  for (const auto& [name, expr] : params) out.as_dict().set(Value(name), expr_to_dict(expr));
  return out;
}

ParamExprs params_dict_to_params_expr(const Value& params) {
  ParamExprs out;
  // None has to be let through before the dictionary test, which would otherwise refuse it.
  if (params.is_none()) return out;
  if (!params.is_dict())
    throw pycompat::TypeError("parameters must be a dict, not " + std::string(params.type_name()));
  for (const auto& entry : params.as_dict()) {
    if (!entry.key.is_str()) throw pycompat::TypeError("parameter names must be str");
    out.emplace_back(std::string(entry.key.as_str()), dict_to_expr(entry.value));
  }
  return out;
}

}  // namespace lumora::datamodel

// --- features and their registry rows ----------------------------------------------------

namespace lumora::datamodel {

namespace {

// Without an identity the result is the empty text, the same value the tables declare as the
// default of project_id.
std::string current_project_id() {
  const std::optional<shared::IdentityCtx>& identity = shared::get_current_identity_from_context();
  return identity ? identity->project_id : std::string();
}

[[noreturn]] void id_required() {
  throw shared::ApplicationException("FEATURE-ID-REQUIRED", "Feature ID is required");
}

[[noreturn]] void unnamed_not_a_dict(const Value& value) {
  throw shared::ApplicationException("UNNAMED-DEPENDENCIES-MUST-BE-A-DICTIONARY",
                                     "Unnamed dependencies must be a dictionary, got <class '" +
                                         std::string(value.type_name()) + "'>");
}

// Keeps an absent text apart from an empty one: absent becomes None, which bind_value stores as
// NULL.
Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

// The reading side of optional_text. The column name serves only the error message.
std::optional<std::string> text_or_none(const Value& value, std::string_view column) {
  if (value.is_none()) return std::nullopt;
  if (!value.is_str()) {
    throw pycompat::TypeError("the stored " + std::string(column) + " must be a str, not " +
                              std::string(value.type_name()));
  }
  return std::string(value.as_str());
}

// One stored unnamed dependency: every declared field, params and type in the stored form.
Value unnamed_entry(const Feature& dependency) {
  Value entry = Value::dict();
  for (std::string_view field : Feature::model_fields()) {
    // Two fields need the stored form instead of the plain JSON form. An unset feature_type takes
    // the last branch, since there is no type to dereference. Looping over the declared fields
    // means that a field added to the model is written without a change here.
    Value value = field == "params" ? params_expr_to_params_dict(dependency.params)
                  : field == "feature_type" && dependency.feature_type
                      ? Value(serialize_stored(*dependency.feature_type))
                      : feature_field_to_json(dependency, field);
    entry.as_dict().set(Value(field), std::move(value));
  }
  return entry;
}

FeaturePtr unnamed_from_entry(const Value& entry) {
  if (!entry.is_dict()) {
    throw pycompat::TypeError("a stored unnamed dependency must be a dict, not " +
                              std::string(entry.type_name()));
  }
  // The erase below would otherwise remove "params" from the caller's row. A shallow copy is
  // enough, as only the top level is changed.
  Value fields = entry.shallow_copy();
  // The parameters are in the stored form, so they are taken out before the generic feature reader
  // sees the dictionary, are converted separately and are then put on the finished feature. They
  // must be read before they are erased.
  Value params = fields.as_dict().get(Value("params"));
  fields.as_dict().erase(Value("params"));
  Feature feature = create_feature_or_raise_from_dict(fields);
  feature.params = params_dict_to_params_expr(params);
  return std::make_shared<Feature>(std::move(feature));
}

// A name that local_features does not know counts as no input.
bool _is_input_feature(std::string_view dep_name, const LocalFeatures& local_features) {
  const Feature* feature = local_features.get(dep_name);
  return feature != nullptr && feature->function == "INPUT";
}

}  // namespace

std::vector<std::string> direct_input_names(const Feature& feature,
                                            const LocalFeatures& local_features) {
  std::vector<std::string> inputs;
  // Feature_to_SQLMFeatureComputed has already refused a feature without dependencies, so this
  // serves direct callers.
  if (!feature.dependencies) return inputs;
  for (const auto& [name, depth] : *feature.dependencies) {
    // With dependencies {"b": 1, "a": 1, "c": 2}, all three of them INPUT features, the result is
    // ["a", "b"]: "c" is reached only through another feature.
    if (depth == 1 && name != feature.name && _is_input_feature(name, local_features)) {
      inputs.push_back(name);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// The position is not set here and stays None, which is stored as NULL unless the caller fills it
// in.
SQLMFeature Feature_to_SQLMFeature(const Feature& feature) {
  if (!feature.id) id_required();
  Value unnamed = Value::dict();
  for (const auto& [name, dependency] : feature.unnamed_dependencies) {
    // A null pointer has no fields to write, so it is reported as if None had been given in place
    // of a dictionary.
    if (!dependency) unnamed_not_a_dict(Value());
    unnamed.as_dict().set(Value(name), unnamed_entry(*dependency));
  }
  SQLMFeature row;
  row.id = *feature.id;
  row.project_id = current_project_id();
  row.name = feature.name;
  row.function = feature.function;
  row.params = params_expr_to_params_dict(feature.params);
  // The row holds a copy: a dictionary that copies of the feature may share is not handed on.
  row.meta = feature.meta.is_none() ? Value::dict() : feature.meta.get().deep_copy();
  row.status = std::string(shared::enum_value(feature.status));
  row.description = optional_text(feature.description);
  row.unnamed_dependencies = std::move(unnamed);
  return row;
}

SQLMFeatureComputed Feature_to_SQLMFeatureComputed(const Feature& feature,
                                                   const LocalFeatures& local_features) {
  // These three checks come first because the id, the type and the dependencies are dereferenced
  // or stored further down.
  if (!feature.id) id_required();
  if (!feature.feature_type) {
    throw shared::ApplicationException("FEATURE-TYPE-REQUIRED", "Feature type is required");
  }
  if (!feature.dependencies) {
    throw shared::ApplicationException("FEATURE-DEPENDENCIES-REQUIRED",
                                       "Feature dependencies is required");
  }
  const std::vector<std::string> inputs = direct_input_names(feature, local_features);
  std::string datatype = serialize_stored(*feature.feature_type);
  // Reading the text back shows at writing time whether the type survives storage. A difference is
  // only logged, and the row is still built with the text as serialized; an exception from the
  // parser does leave the function.
  TypePtr read_back = deserialize_type(datatype);
  if (!(*read_back == *feature.feature_type)) {
    shared::get_logger().warning("Feature " + feature.name +
                                 " has feature_type_deserialized=" + read_back->repr() +
                                 " different from feature_type=" + feature.feature_type->repr() +
                                 ". feature_type_serialized=" + Value(datatype).repr());
  }
  SQLMFeatureComputed row;
  row.id = *feature.id;
  row.project_id = current_project_id();
  row.datatype = Value(datatype);
  row.signature = optional_text(feature.signature);
  row.dependencies = dependency_depths_to_value(feature.dependencies);
  row.restrictions = Value::list();
  for (const std::string& restriction : feature.restrictions) {
    row.restrictions.as_list().append(Value(restriction));
  }
  row.properties =
      feature.computed_properties.is_none() ? Value::dict() : feature.computed_properties.get();
  row.inputs = Value::list();
  for (const std::string& input : inputs) row.inputs.as_list().append(Value(input));
  row.formula = optional_text(feature.formula);
  return row;
}

// Name, id, function, status and parameters come from the first row, and type, properties and
// dependencies from the second. The ids are not compared, so the caller must pass two rows of the
// same feature.
Feature SQLMFeature_to_Feature(const SQLMFeature& sqlm_feature,
                               const SQLMFeatureComputed& sqlm_feature_computed) {
  UnnamedDependencies unnamed;
  if (!sqlm_feature.unnamed_dependencies.is_none()) {
    if (!sqlm_feature.unnamed_dependencies.is_dict()) {
      unnamed_not_a_dict(sqlm_feature.unnamed_dependencies);
    }
    for (const auto& entry : sqlm_feature.unnamed_dependencies.as_dict()) {
      if (!entry.key.is_str()) throw pycompat::TypeError("unnamed dependency names must be str");
      unnamed.set(std::string(entry.key.as_str()), unnamed_from_entry(entry.value));
    }
  }
  // The type text is dereferenced below without a further test, and text_or_none returns nothing
  // for None, so None has to be ruled out here.
  if (sqlm_feature_computed.datatype.is_none()) {
    throw shared::ApplicationException(
        "SQLM-FEATURE-COMPUTED-DATATYPE-IS-NONE",
        "sqlm_feature_computed.datatype is None for sqlm_feature.name=" +
            Value(sqlm_feature.name).repr());
  }
  Feature feature;
  feature.name = sqlm_feature.name;
  feature.function = sqlm_feature.function;
  feature.description = text_or_none(sqlm_feature.description, "description");
  feature.id = sqlm_feature.id;
  feature.params = params_dict_to_params_expr(sqlm_feature.params);
  feature.status = shared::enum_from_value<shared::FeatureStatusEnum>(sqlm_feature.status);
  feature.feature_type =
      deserialize_type(*text_or_none(sqlm_feature_computed.datatype, "datatype"));
  feature.computed_properties =
      sqlm_feature_computed.properties.is_none() ? Value::dict() : sqlm_feature_computed.properties;
  feature.dependencies = dependency_depths_from_value(sqlm_feature_computed.dependencies);
  feature.unnamed_dependencies = std::move(unnamed);
  return feature;
}

}  // namespace lumora::datamodel
