#pragma once
// What the base steps of a request share: the parsed actions and the compilation target,
// the translation's features and parser features, and what each step of the base leaves
// for the next (the selection and its closure seeds, the canonical base, the copy of it
// that went through the internal rewrites and the feature graphs). The request entry's
// own state extends it; every base step reads and writes only this part.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}  // namespace lumora::datamodel

namespace lumora::translator {

class FeatureGraph;
struct NamespaceContext;

struct BaseState {
  const parser::AntlrActions& antlr_actions;
  shared::LanguageEnum language;
  shared::SqlEmitter emitter;
  std::vector<std::string> options;
  bool debug_mode = false;
  pycompat::Value const_values;

  bool explain_only = false;
  bool explain_parsing_only = false;
  bool prepared_statement = false;
  // The translation's local features.
  std::shared_ptr<datamodel::LocalFeatures> local_features;
  // The translation's map from parser identifiers to feature names and its parser
  // features, which the base steps read; the translation step sets them with the local
  // features. The map is shared with what the statement handlers read of the
  // translation, so no one writes into it once it is set.
  std::shared_ptr<const datamodel::OrderedMap<std::string>> ids_to_feature_names;
  CollectedFeatures antlr_features;
  // The parsed feature graph of `local_features` (as parsed, before the parsing hook);
  // the closure partition of the base becomes its closure.
  std::shared_ptr<FeatureGraph> feature_graph_parsed;
  // The selected feature names, star forms resolved (empty when nothing is selected),
  // and the closure seeds: those names followed by what the select clauses read.
  std::vector<std::string> select_feature_names;
  std::vector<std::string> closure_seeds;
  // The base set-up: the local names the selection does not reach in the parsed graph.
  std::vector<std::string> nodes_off_closure;
  // The canonical base being built (frozen once saved), and its extra structural
  // dependencies as the closure partition walks them. The partition's upstream walks read
  // both when they run.
  std::shared_ptr<datamodel::LocalFeatures> local_features_base;
  datamodel::OrderedMap<std::vector<std::string>> additional_deps;
  // The copy of the base that went through the internal rewrites, and its feature graph.
  std::shared_ptr<datamodel::LocalFeatures> local_features_for_graph;
  std::shared_ptr<FeatureGraph> feature_graph_base;
  // The namespace context of the parser features: kept by the translation step when its name
  // resolution read it from all of them, else read on first use by a base step; kept for
  // the later ones (the translation step sets the parser features once).
  std::shared_ptr<const NamespaceContext> namespace_context;
  // The parsed feature names as the base graph's step read them, handed to the static checks
  // that run next (nothing between the two steps changes them); the checks take them once,
  // and read them afresh when absent.
  std::optional<std::set<std::string, std::less<>>> base_graph_parsed_names;
};

// The names the selection outputs: the selected names without repeats; empty when the
// request selects nothing.
std::vector<std::string> selection_output_names(const BaseState& state);
// The names as a list of texts, in the order given (a name set: ascending).
template <class Names>
pycompat::Value names_list(const Names& names) {
  pycompat::Value list = pycompat::Value::list();
  for (const std::string& name : names) list.as_list().append(pycompat::Value(name));
  return list;
}
// Records the artefact only when it would be stored, so that its value is built only then.
void record_artefact(std::string_view key, const std::function<pycompat::Value()>& value,
                     shared::DebugStage stage,
                     shared::DebugLevel level = shared::DebugLevel::DEBUG);

}  // namespace lumora::translator
