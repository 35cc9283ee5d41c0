// INPUT features in reach of a selection that are not inputs of the query: the formal
// inputs of definitions, the inputs an extension binds itself, and the origin inputs a
// VARIANT replaced.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"

namespace lumora::actions::for_clause {

namespace {

constexpr std::array<std::string_view, 3> kDefinitionFunctions = {"MACRO", "UDF",
                                                                  "PREPARED_STATEMENT"};

void add_all(NameSet& into, const NameSet& from) { into.insert(from.begin(), from.end()); }

// The identifier items of the parameter that the registry lookup calls INPUT features.
void add_bound_inputs(NameSet& into, const Feature& feature, std::string_view param,
                      const LocalFeatures& local_features) {
  for (const std::string& name : identifier_items(feature, param, local_features)) {
    if (registry::get_feature_function(name, local_features) == "INPUT") into.insert(name);
  }
}

}  // namespace

NameSet macro_inputs_from_definition(const Feature& macro_feature,
                                     const LocalFeatures& local_features) {
  NameSet out;
  for (const std::string& name : identifier_items(macro_feature, "inputs", local_features)) {
    if (resolved_function(name, local_features) == "INPUT") out.insert(name);
  }
  return out;
}

NameSet macro_formal_input_names(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  NameSet out;
  // Definitions in reach, the registry's included.
  for (const std::string_view name : scope.dag_nodes_where(
           [](const FeatureNode& node) { return in_table(kDefinitionFunctions, node.function); })) {
    if (scope.is_seed(name)) continue;
    if (const datamodel::FeaturePtr definition = resolve_feature(name, lf))
      add_all(out, macro_inputs_from_definition(*definition, lf));
  }
  // Every local definition, reached or not, and every macro a call names.
  for (const auto& [name, feature] : lf.iter_all()) {
    if (std::string_view(feature->function) == "POTENTIAL-MACRO-OR-UDF") {
      const ExprPtr called = present_param(*feature, "function");
      if (!called) continue;
      const datamodel::FeaturePtr macro = resolve_feature(called->get_value_str(), lf);
      if (macro && macro->function == "MACRO")
        add_all(out, macro_inputs_from_definition(*macro, lf));
      continue;
    }
    if (in_table(kDefinitionFunctions, feature->function) && !scope.is_seed(name))
      add_all(out, macro_inputs_from_definition(*feature, lf));
  }
  return out;
}

NameSet extend_binding_feature_input_names(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  NameSet out;
  for (const std::string_view view : scope.dag_nodes_where(
           [](const FeatureNode& node) { return in_table(kExtensionFunctions, node.function); })) {
    const std::string name(view);
    const Feature* feature = lf.get(name);
    if (feature == nullptr) continue;
    const std::string& function = scope.node(name)->function;
    if (function == "EXTEND") {
      add_bound_inputs(out, *feature, "binding_features", lf);
    } else if (function == "RELATED_EXTEND" || function == "RELATED") {
      if (present_param(*feature, "binding_features")) {
        add_bound_inputs(out, *feature, "binding_features", lf);
      } else if (function == "RELATED") {
        // A RELATED without binding features binds its base when the base is an INPUT and
        // the RELATED aggregates nothing. The base is read first: the aggregation test
        // unites the set with the catalogue and walks the ADD's dependencies, which a base
        // that resolves to another feature makes needless.
        const std::optional<std::string> base = identifier_param(*feature, "base");
        const datamodel::FeaturePtr base_feature =
            base ? resolve_feature(*base, lf) : datamodel::FeaturePtr();
        if (base_feature && base_feature->function != "INPUT") continue;
        if (!translator::related_has_aggregation()(name, lf) && base &&
            registry::get_feature_function(*base, lf) == "INPUT")
          out.insert(*base);
      }
    }
  }
  return out;
}

NameSet variant_origin_inputs_replaced_in_select(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  NameSet origins;
  for (const std::string_view name : scope.dag_nodes_where(
           [](const FeatureNode& node) { return std::string_view(node.function) == "VARIANT"; })) {
    const datamodel::FeaturePtr variant = resolve_feature(name, lf);
    if (!variant) continue;
    for (const std::string& origin : identifier_items(*variant, "origin", lf)) {
      if (resolved_function(origin, lf) == "INPUT") origins.insert(origin);
    }
  }
  if (origins.empty()) return origins;
  NameSet still_read;
  for (const std::string& seed : scope.closure_seeds()) {
    const FeatureNode* node = scope.node(seed);
    if (node == nullptr || node->function == "VARIANT") continue;
    for (const std::string& input : scope.graph().input_features_of(seed, false)) {
      if (origins.contains(input)) still_read.insert(input);
    }
  }
  NameSet out;
  for (const std::string& origin : origins) {
    if (!still_read.contains(origin)) out.insert(origin);
  }
  return out;
}

}  // namespace lumora::actions::for_clause
