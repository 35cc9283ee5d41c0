#include <algorithm>

#include "lumora/_engine/components/actions/closure_seeds_step.hpp"
#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::actions {

using pycompat::Value;

void collect_closure_seeds(translator::BaseState& state) {
  if (!state.local_features) return;
  static const IdsToFeatureNames kNoNames;
  const IdsToFeatureNames& ids_to_feature_names =
      state.ids_to_feature_names ? *state.ids_to_feature_names : kNoNames;
  std::vector<std::string> select_names =
      select_list_feature_names(state.antlr_actions, ids_to_feature_names);
  const WrittenNames written{state.antlr_features, ids_to_feature_names};
  // The select list's names come without repeats, and stay so while no star form or
  // transform input is added to them.
  bool distinct = true;
  // Star forms travel as the parser features' values, each with its statement's number:
  // an alias a star names is the one its own statement declares.
  std::vector<const Value*> star_statements;
  const translator::CollectedFeatures& antlr_features = state.antlr_features;
  if (antlr_features.is_list()) {
    for (const translator::CollectedFeature& collected : antlr_features.entries()) {
      const Value& feature = collected.dict;
      if (!feature.is_dict()) continue;
      // Only a text value that starts with "*" can be a star form: the full test is made
      // for those few alone. The key's hash is made once, when compiling: most features
      // have no value, and the dictionary's filter of its keys' hashes answers them.
      static constexpr pycompat::StrKey kValue("value");
      const Value* value = feature.as_dict().find(kValue);
      if (value == nullptr || !value->is_str() || !value->as_str().starts_with("*")) continue;
      if (is_select_star_antlr_value(feature)) {
        star_statements.resize(select_names.size(), nullptr);
        star_statements.push_back(collected.query_num != nullptr
                                      ? collected.query_num
                                      : feature.as_dict().find("query_num"));
        select_names.emplace_back(value->as_str());
        distinct = false;
      }
    }
  }
  // Inside a TRANSFORM "*" stands for every INPUT of the local features.
  const bool in_transform =
      std::find(state.options.begin(), state.options.end(), "transform_u") != state.options.end();
  std::vector<std::string> inputs;
  if (in_transform) {
    for (const auto& [name, feature] : state.local_features->iter_all()) {
      if (registry::get_feature_function(name, *state.local_features) == "INPUT")
        inputs.push_back(name);
    }
    select_names = shared::replace_item_by_items(select_names, "*", inputs);
    distinct = false;
  }
  // The aliases a star may name are read only for a star that may name one.
  const bool star_may_name_alias =
      std::any_of(select_names.begin(), select_names.end(), [](const std::string& name) {
        return name.starts_with("*(IN ") && name.find('_') != std::string::npos;
      });
  if (!star_may_name_alias) {
    state.select_feature_names = feature_expressions_to_feature_names(select_names, {}, &written);
  } else {
    // Each star reads the aliases of its own statement: two statements may give one alias
    // to two namespaces (SELECT _n.* FROM lu.a AS _n; SELECT _n.* FROM lu.c AS _n).
    const parser::AntlrActions selections =
        state.antlr_actions.where_type(shared::OmrelActionType::SELECT_FEATURES);
    const auto statement_of = [&](std::size_t at) -> const parser::AntlrAction* {
      const Value* number = at < star_statements.size() ? star_statements[at] : nullptr;
      if (number == nullptr) return nullptr;
      for (const parser::AntlrAction& action : selections.list()) {
        if (action.get("query_num") == *number) return &action;
      }
      return nullptr;
    };
    state.select_feature_names.clear();
    for (std::size_t at = 0; at < select_names.size(); ++at) {
      const std::string& name = select_names[at];
      const bool may_name_alias = name.starts_with("*(IN ") && name.find('_') != std::string::npos;
      std::vector<std::string> listed = feature_expressions_to_feature_names(
          {name},
          may_name_alias ? star_aliases(state.antlr_actions, statement_of(at))
                         : std::map<std::string, std::string>(),
          &written);
      state.select_feature_names.insert(state.select_feature_names.end(), listed.begin(),
                                        listed.end());
    }
  }
  // Each name stands for itself unless it is a listing ("*(pattern)"), which may repeat names:
  // without one the selected names are the select list's, without repeats.
  distinct =
      distinct && std::none_of(select_names.begin(), select_names.end(),
                               [](const std::string& name) { return name.starts_with("*("); });
  state.closure_seeds.clear();
  if (!state.select_feature_names.empty()) {
    state.closure_seeds = select_closure_seed_feature_names(
        state.select_feature_names, state.antlr_actions, ids_to_feature_names, distinct);
  }
  // The stage adds the outer values it carries and the element number to the inner query's
  // selection once its selection is known: they seed the closure from the start, so that the
  // binder of the elements is part of it also when the inner query reads no field
  // (SELECT 5 * 10 AS c).
  if (in_transform) {
    const datamodel::Feature* source = state.local_features->get("SOURCE_IMPORT");
    const datamodel::ExprPtr bound = source != nullptr ? source->param("features") : nullptr;
    if (bound && bound->is_not_empty()) {
      for (const datamodel::ExprPtr& e : bound->get_inner_exprs(state.local_features.get())) {
        if (!e->is_identifier()) continue;
        const std::string name = e->get_value_identifier();
        if (std::find(inputs.begin(), inputs.end(), name) != inputs.end() &&
            std::find(state.closure_seeds.begin(), state.closure_seeds.end(), name) ==
                state.closure_seeds.end())
          state.closure_seeds.push_back(name);
      }
    }
  }
}

}  // namespace lumora::actions
