#include "lumora/_engine/components/translator/model/intermediate_features.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

namespace {

using datamodel::Feature;
using datamodel::LocalFeatures;
using model::get_feature_param;

using NameOrNone = std::optional<std::string>;

struct Lists {
  std::vector<NameOrNone> intermediary, isolated;
  bool contains(const std::vector<NameOrNone>& l, const std::string& n) const {
    return std::find(l.begin(), l.end(), NameOrNone(n)) != l.end();
  }
};

bool among(std::initializer_list<std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Identifiers and feature-typed literals among the feature keys.
void add_feature_keys(Lists& l, const Feature& f, const LocalFeatures& lf, bool type_with_set) {
  const ExprPtr* keys = f.params.find("feature_keys");
  if (keys == nullptr) return;
  for (const ExprPtr& k : (*keys)->get_inner_exprs(&lf)) {
    if (k->is_identifier()) {
      l.intermediary.push_back(k->get_value_identifier());
    } else if (k->is_literal()) {
      const datamodel::TypePtr t = type_with_set ? k->get_type(&lf) : k->get_type();
      if (t != nullptr && t->is_feature()) l.intermediary.push_back(k->get_value_feature_name());
    }
  }
}

NameOrNone identifier_or_none(const ExprPtr& e) {
  if (e->is_identifier()) return e->get_value_identifier();
  return std::nullopt;
}

// What the rules ask of a feature's function in the catalogue: its record, its stage kind
// (a transform is a function of the stage kind "transform") and whether it aggregates or is
// a window function.
struct FunctionFacts {
  const datamodel::FunctionConfig* record = nullptr;
  std::string_view stage_kind;
  bool aggregate = false;
  bool window = false;
  // Whether any rule below but transform_a's reads a feature of this function: most
  // features' functions (arithmetic, comparisons) list nothing.
  bool listed = false;
};

FunctionFacts catalogue_facts(std::string_view fn) {
  FunctionFacts facts;
  facts.record = datamodel::find_function_record(fn);
  facts.stage_kind = model::stage_kind_of(fn, facts.record);
  facts.aggregate = registry::is_aggregate_function_record(facts.record);
  facts.window = registry::is_window_function_record(facts.record);
  facts.listed =
      (facts.record != nullptr && facts.record->table_binding) || facts.aggregate || facts.window ||
      among({"extend", "recurse", "related", "aggregate", "unnest", "merge_join", "transform"},
            facts.stage_kind) ||
      among({"EXTERNAL_WITH_BINDINGS", "EXTERNAL_SQL_EXTRACT", "EXTERNAL_VIEW_EXTRACT",
             "EXTERNAL_VIEW", "CAST", "CAST_PG", "TRY_CAST", "UNSAFE_CAST", "INPUT_TRANSFORM_L",
             "INDEX_UNIQUE", "INDEX_MULTI"},
            fn);
  return facts;
}

// The facts of the functions met, asked once per function (and found among those the thread's
// passes met while the catalogue alone defines functions: the record and the stage kind are
// then the closed catalogue's): the features of a request repeat few functions, and no
// function is registered while the roles are worked out.
using FactsOfFunctions = model::PassFunctionAnswers<&catalogue_facts>;

void apply_rules(Lists& l, const std::string& n, const Feature& f, LocalFeatures& lf,
                 bool transform_a, FactsOfFunctions& facts_of) {
  // Compared as views: a name of another length is told apart without reading it.
  const std::string_view fn = f.function;
  auto param = [&](std::string_view p) { return get_feature_param(n, p, lf); };
  // One catalogue look-up for every rule below that asks about the function's record, not
  // one per rule. The kind is read in the record, which the rules below keep reading too.
  const FunctionFacts facts = facts_of(fn);
  const datamodel::FunctionConfig* record = facts.record;
  const std::string_view stage_kind = facts.stage_kind;
  if (transform_a) l.intermediary.push_back(n);
  if (!facts.listed) return;
  if ((record != nullptr && record->table_binding) || fn == "EXTERNAL_WITH_BINDINGS") {
    l.intermediary.push_back(n);
    l.isolated.push_back(n);
    const ExprPtr* bound = f.params.find("features");
    if (bound == nullptr)
      (void)get_feature_param(n, "features", lf);  // the missing parameter's error
    for (FeatureName& b : datamodel::expr_to_feature_names(*bound))
      l.intermediary.push_back(std::move(b));
  }
  if (among({"EXTERNAL_SQL_EXTRACT", "EXTERNAL_VIEW_EXTRACT", "EXTERNAL_VIEW"}, fn)) {
    l.intermediary.push_back(n);
  }
  if (among({"CAST", "CAST_PG", "TRY_CAST", "UNSAFE_CAST"}, fn)) {
    const ExprPtr& base = param("expr");
    const datamodel::TypePtr base_type = base->get_type(&lf);
    const pycompat::Value& value = base->get_value();
    const bool is_null_text = value.is_str() && value.str() == "NULL";
    if (lf.get_language() == shared::LanguageEnum::DUCKDB && !is_null_text && !base->is_literal() &&
        base_type != nullptr && base_type->is_array_of_rows()) {
      const auto& finals = lf.final_nodes();
      if (std::find(finals.begin(), finals.end(), n) != finals.end() ||
          l.contains(l.intermediary, n) || l.contains(l.isolated, n)) {
        l.intermediary.push_back(value.is_str() ? NameOrNone(value.str()) : std::nullopt);
      }
    }
  }
  if (stage_kind == "extend") {
    l.isolated.push_back(n);
    l.intermediary.push_back(n);
    l.intermediary.push_back(param("base")->get_value_feature_name());
    for (FeatureName& k : extend_on_outer_keys(n, lf)) l.intermediary.push_back(std::move(k));
  }
  if (stage_kind == "recurse") {
    l.isolated.push_back(n);
    l.intermediary.push_back(n);
    l.intermediary.push_back(param("from")->get_value_feature_name());
  }
  if (stage_kind == "related") {
    l.isolated.push_back(n);
    l.intermediary.push_back(n);
    l.intermediary.push_back(identifier_or_none(param("base")));
    for (FeatureName& k : related_on_outer_keys(n, lf)) l.intermediary.push_back(std::move(k));
    if (const ExprPtr* inputs = f.params.find("outer_inputs"))
      for (FeatureName& k : datamodel::expr_to_feature_names(*inputs))
        l.intermediary.push_back(std::move(k));
  }
  if (stage_kind == "aggregate") {
    l.isolated.push_back(n);
    l.intermediary.push_back(n);
  }
  if (stage_kind == "unnest") {
    l.isolated.push_back(n);
    l.intermediary.push_back(n);
    l.intermediary.push_back(identifier_or_none(param("base")));
  }
  if (stage_kind == "merge_join") {
    l.isolated.push_back(n);
    l.intermediary.push_back(n);
    for (const ExprPtr& e : param("expressions")->get_inner_exprs(&lf)) {
      if (e->is_identifier()) l.intermediary.push_back(e->get_value_identifier());
    }
    add_feature_keys(l, f, lf, false);
  }
  if (facts.aggregate) {
    l.isolated.push_back(n);
    l.intermediary.push_back(n);
    for (FeatureName& d : aggregate_sql_operand_dependencies(n, lf))
      l.intermediary.push_back(std::move(d));
    for (const ExprPtr& e : param("group_by")->get_inner_exprs(&lf)) {
      l.intermediary.push_back(e->get_value_feature_name());
    }
    if (const ExprPtr& where = param("where"); where->is_identifier()) {
      l.intermediary.push_back(where->get_value_feature_name());
    }
  }
  if (facts.window) {
    l.intermediary.push_back(n);
    for (std::string_view p : {"expressions", "partition_by", "order_by"}) {
      const ExprPtr& e = param(p);
      if (!e->is_array()) continue;
      for (const ExprPtr& element : e->get_inner_exprs(&lf)) {
        if (element->is_identifier()) l.intermediary.push_back(element->get_value_feature_name());
      }
    }
  }
  if (stage_kind == "transform") {
    // The rows of TRANSFORM_C stay in its reader's query: it is no isolated node.
    if (fn != "TRANSFORM_C") l.isolated.push_back(n);
    l.intermediary.push_back(n);
    l.intermediary.push_back(param("from")->get_value_feature_name());
    add_feature_keys(l, f, lf, true);
  }
  if (fn == "INPUT_TRANSFORM_L" || fn == "INDEX_UNIQUE" || fn == "INDEX_MULTI") {
    l.intermediary.push_back(n);
  }
}

// The entries the set holds, each once in its first place. A name the set holds is marked at
// its place in the set, found by the same lookup that tells whether the set holds it.
std::vector<std::string> sanitize_nodes(const std::vector<NameOrNone>& names,
                                        const LocalFeatures& lf) {
  const auto& features = lf.features();
  std::vector<char> kept_at(features.size(), 0);
  std::vector<std::string> kept;
  kept.reserve(std::min(names.size(), features.size()));
  for (const NameOrNone& n : names) {
    if (!n) continue;
    const std::size_t at = features.index_of(*n);
    if (at == datamodel::OrderedMap<datamodel::FeaturePtr>::npos || kept_at[at]) continue;
    kept_at[at] = 1;
    kept.push_back(*n);
  }
  return kept;
}

}  // namespace

IntermediaryAndIsolated compute_intermediary_and_isolated_features(
    LocalFeatures& local_features, const std::vector<std::string>& options) {
  const bool transform_a =
      std::find(options.begin(), options.end(), "transform_a") != options.end();
  Lists lists;
  FactsOfFunctions facts_of;
  try {
    const datamodel::ClosureListing closure = local_features.iter_structural_closure();
    // A feature mostly lists itself and a few of its inputs: room for about two names each.
    lists.intermediary.reserve(2 * closure.size());
    lists.isolated.reserve(closure.size());
    for (const auto& [name, feature] : closure) {
      apply_rules(lists, name, *feature, local_features, transform_a, facts_of);
    }
  } catch (const shared::LumoraError&) {
    throw;
  } catch (const std::exception& e) {
    // A failure of the model or a walk without a code of its own still reaches the
    // caller as a coded error: empty lists here would give a wrong plan.
    throw shared::ApplicationException(
        "INTERMEDIARY-FEATURES-FAILED",
        std::string("Computing the intermediary and isolated features failed: ") + e.what());
  }
  IntermediaryAndIsolated out;
  out.intermediary_nodes = sanitize_nodes(lists.intermediary, local_features);
  out.isolated_features = sanitize_nodes(lists.isolated, local_features);
  return out;
}

}  // namespace lumora::translator
