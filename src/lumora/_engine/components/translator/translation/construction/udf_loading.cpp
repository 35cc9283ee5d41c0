// Registered functions, the loading of the user-defined functions that features call,
// and parameter references turned into expressions.

#include <array>
#include <algorithm>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using pycompat::Value;

bool is_function_registered_or_alias(std::string_view function_name) {
  return _is_function_registered_or_alias(function_name);
}

// Names are taken in order and the first one that cannot be loaded throws, so the names before it
// have already been handed to the local registry by then.
void load_functions_in_local_function_registry(const std::vector<std::string>& functions,
                                               const datamodel::LocalFeatures& local_features) {
  static constexpr std::array<std::string_view, 13> kSkipped = {
      "FEATURE_IDENTIFIER",    "FIELD_IDENTIFIER",     "NAMESPACE_IDENTIFIER", "OTHER_IDENTIFIER",
      "RECURSE_WHERE_TEXT",    "FEATURE_LITERAL",      "FIELD_LITERAL",        "TYPE_LITERAL",
      "KEYWORD_LITERAL",       "BATCH_COLUMN_LITERAL", "BATCH_TABLE_LITERAL",  "OTHER_LITERAL",
      "POTENTIAL-MACRO-OR-UDF"};
  for (const std::string& name : functions) {
    // The comparison is exact: a name in another letter case is not skipped and goes on to the
    // lookups.
    if (std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) continue;
    // Asked before the feature lookup, so a name that is already registered is neither loaded
    // again nor refused when no feature carries it.
    if (is_function_registered_or_alias(name)) continue;
    const datamodel::FeaturePtr feature =
        registry::get_feature_or_none(std::string_view(name), local_features);
    if (!feature) {
      throw shared::UserException(
          "PARSER-FUNCTION-NOT-REGISTERED",
          "Function " + name +
              " is not found in the registry. Check the spelling or register the "
              "feature as a UDF or a MACRO.");
    }
    if (feature->function == "UDF") {
      datamodel::get_local_function_registry()->add_function_from_udf_feature(name, local_features);
    } else if (feature->function == "MACRO") {
      throw shared::UserException(
          "MACRO-NOT-SUPPORTED",
          "Calling MACRO " + quoted_name(name) + " as a function is not supported yet.");
    } else {
      throw shared::UserException(
          "FUNCTION-NOT-CALLABLE",
          "Only UDF or MACRO features are callable; " + quoted_name(name) + " is neither.");
    }
  }
}

// An id without an entry in the map is no error: it becomes a plain identifier of the same text.
// With only "a" mapped, "a" gives its mapped expression, "b" gives Identifier("b") and None gives
// the empty expression.
ExprPtr replace_id_by_feature_in_params_scalar(const Value& param, const IdsToExprs& ids_to_exprs) {
  if (param.is_none()) return datamodel::Expression::Empty();
  if (!param.is_str()) {
    throw shared::ApplicationException(
        "PARAM-NOT-STR-OR-NONE",
        "param must be str or None, not " + std::string(param.type_name()) + ": " + param.repr());
  }
  if (const ExprPtr* found = ids_to_exprs.find(param.as_str())) return *found;
  return datamodel::Expression::Identifier(param.as_str());
}

// A scalar fills `single`, and a list with items fills `list` in the same order and sets
// `is_list`. Callers must look at `is_list` before choosing which of the two to read.
ParamExprs replace_id_by_feature_in_params(const Value& param, const IdsToExprs& ids_to_exprs) {
  ParamExprs out;
  if (!param.is_list()) {
    out.single = replace_id_by_feature_in_params_scalar(param, ids_to_exprs);
    return out;
  }
  // An empty list is treated like None: it yields the single empty expression and leaves `is_list`
  // unset, so a set `is_list` implies at least one item.
  if (param.items().empty()) {
    out.single = datamodel::Expression::Empty();
    return out;
  }
  out.is_list = true;
  for (const Value& item : param.items()) {
    // None is accepted as a whole parameter but not as an item. The check has to stand before the
    // scalar call, which would turn a None item into an empty expression instead of refusing it.
    if (!item.is_str()) {
      throw shared::ApplicationException("PARAM-NOT-STR-OR-NONE",
                                         "param list items must be str, not " +
                                             std::string(item.type_name()) + ": " + item.repr());
    }
    out.list.push_back(replace_id_by_feature_in_params_scalar(item, ids_to_exprs));
  }
  return out;
}

}  // namespace lumora::translator
