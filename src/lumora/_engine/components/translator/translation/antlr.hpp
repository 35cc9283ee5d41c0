#pragma once
// Parser output to features: the parser features of the defining statements collected
// with their statement's properties, number and selection flag; the FOR-clause check;
// comments attached; duplicate definitions refused; every feature identifier given its
// absolute name through the namespace resolver; then the local feature set built from
// them (antlr_construction.hpp).
//
// Parser features are the parser's feature dictionaries (pycompat values). The collected
// ones share the parser's dictionaries and hold what the translation adds beside them
// (CollectedFeatures); their dictionary forms are new shallow copies, so nothing written
// here reaches the parser's dictionaries (only the parameter lists they share are filled
// up in place by the call extraction).

#include <optional>
#include <span>
#include <string>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/base_state.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// The statement properties that hold for its features: for each of "namespace_used",
// "namespace_used_multiple", "namespace_in", "mode_overwrite" and "mode_temporary", the
// statement's value when not null, else the global one when not null (None and the pair
// (None, None) are null; an empty text is a value). An aliased USE travels under
// "namespace_used_multiple" so that its aliases reach the resolver; an empty list there
// counts as not set.
pycompat::Value applicable_properties(const pycompat::Value& statement_properties,
                                      const pycompat::Value& used_global_properties);

// The parser features of the defining statements, each with its statement's applicable
// properties, number and selection flag.
CollectedFeatures collect_parser_features(const std::vector<parser::AntlrAction>& actions,
                                          const pycompat::Value& used_global_properties);
// Their dictionary forms.
pycompat::Value get_antlr_features_from_antlr_actions(
    const std::vector<parser::AntlrAction>& actions, const pycompat::Value& used_global_properties);
// "FOR-NON-BIND-FUNCTION_2" for a plain assignment inside a FOR clause.
void _validate_for_clause_only_bind_assignments(const pycompat::Value& antlr_features);
void refuse_non_bind_for_assignments(const std::vector<ParserFeature>& antlr_features);
// The same through the places of the alias items among the views (the only features it
// refuses).
void refuse_non_bind_for_assignments(const std::vector<ParserFeature>& antlr_features,
                                     std::span<const std::size_t> alias_items);

struct NamespaceBindings {
  NamespaceMappings ns_use;
  std::optional<std::string> ns_create_in;
  NamespaceMappings ns_from;
  // Where the CREATE ... IN namespace is written (a location list, or none).
  pycompat::Value ns_create_in_location;
  // Where each USE namespace is first written: namespace name to location list, or none.
  pycompat::Value ns_use_locations;
};
// USE, CREATE ... IN and FROM declarations, upper-cased, repeated pairs removed. With a
// log, one "input_features" entry per declaration met.
NamespaceBindings _extract_namespace_bindings_from_antlr_features(
    const pycompat::Value& antlr_features, pycompat::Value* resolution_log = nullptr);
// The same over views of the features.
NamespaceBindings namespace_bindings_of(const std::vector<const ParserFeature*>& antlr_features,
                                        pycompat::Value* resolution_log = nullptr);
// The namespace context the bindings declare, with the place of their CREATE ... IN.
NamespaceContext create_namespace_context_from_antlr(NamespaceBindings bindings);
// Parser feature id to absolute name ("LOCAL." and "MAIN." dropped); records the trace
// artefact "namespace_resolution_log".
pycompat::Value get_absolute_names_from_antlr_features_new(const pycompat::Value& antlr_features);
// Parser feature id to the str of its absolute name; features resolved to one name share
// one str.
using IdsToNameValues = datamodel::OrderedMap<pycompat::Value>;
IdsToNameValues absolute_names_of(const std::vector<const ParserFeature*>& antlr_features);
// Writes "feature_absolute_name" into the features' dictionaries (those of nested queries
// take the name of a resolved feature with the same id); returns the list given.
pycompat::Value& add_absolute_names_to_antlr_features(pycompat::Value& antlr_features);
// The same through the views of the features, which are kept valid. With
// `repeats_refused`, refuse_duplicate_definitions has passed over these views (the names a
// local resolution would refuse as repeated are then not looked for again. `namespace_context`,
// when given, gets the namespace context the resolution read when it read it from every
// feature given (none is of a nested query) without a trace, and is left as it is otherwise.
void add_absolute_names(std::vector<ParserFeature>& antlr_features, bool repeats_refused = false,
                        std::shared_ptr<const NamespaceContext>* namespace_context = nullptr);
NamespaceContext namespace_context_from_antlr_features(const pycompat::Value& antlr_features);
NamespaceContext namespace_context_from_antlr_features(const CollectedFeatures& antlr_features);

// What the entry gives back.
struct FeatureDetails {
  CollectedFeatures antlr_features{pycompat::Value::list()};
  IdsToFeatureNames ids_to_feature_names;
  IdsToExprs ids_to_exprs;
  std::shared_ptr<datamodel::LocalFeatures> local_features;

  // The dictionary form: "antlr_features", "ids_to_feature_names", "ids_to_exprs"
  // (expression JSON forms) and "local_features" (the set's dictionary form).
  pycompat::Value to_value() const;
};

// The entry: collect, check, attach comments (replacing the actions' unrecognised
// comments), refuse duplicates, resolve names unless skipped, build the features and
// record the debug artefact "get_feature_details_from_antlr_actions".
FeatureDetails get_feature_details_from_antlr_actions(parser::AntlrActions& antlr_actions,
                                                      const pycompat::Value& used_global_properties,
                                                      bool skip_namespace_resolution = false);

// The translation step of a request: its actions translated (their unrecognised comments
// replaced, which is why the actions are written through) into the base's local features,
// identifier map and parser features. Returns the identifier-to-expression map that the
// statement handlers read, and the dictionary form of the translation when `keep_record`.
struct RequestTranslation {
  IdsToExprs ids_to_exprs;
  pycompat::Value record;
};
RequestTranslation translate_request(BaseState& state,
                                     const pycompat::Value& used_global_properties,
                                     bool names_as_written, bool keep_record);

}  // namespace lumora::translator
