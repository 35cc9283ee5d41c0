#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {

using shared::DebugStage;
using shared::OmrelActionType;

namespace {

// What the closure's seeds reach in `base`, literal edges followed.
std::set<std::string, std::less<>> reached_from_seeds(const BaseState& state,
                                                      datamodel::LocalFeatures& base) {
  datamodel::FeatureDependencyList extra = base.additional_dependencies();
  const NameList upstream = get_upstream_dependencies(state.closure_seeds, base, &extra, true);
  return {upstream.begin(), upstream.end()};
}

// Expands the VARIANTs of the base. The base's final nodes are what the selection reaches; a
// final node that only an expanded VARIANT reached (its base, the features it replaces and
// what only they read) is reached no more once the VARIANT is a copy of its expanded node,
// and leaves the final nodes as a feature the selection never reached is off them: the
// rewrites that make the closure's features ready for the query leave it as it is, and the
// query would compute it half-prepared.
void expand_variants(const BaseState& state, datamodel::LocalFeatures& base) {
  std::optional<std::set<std::string, std::less<>>> reached_before;
  if (!state.closure_seeds.empty() && holds_function(base, {"VARIANT"}))
    reached_before = reached_from_seeds(state, base);
  base.run_rewrite("rewrite_variants", &rewrite_variants);
  if (!reached_before) return;
  const std::set<std::string, std::less<>> reached_after = reached_from_seeds(state, base);
  const std::vector<std::string>& seeds = state.closure_seeds;
  std::vector<std::string> kept;
  for (const std::string& name : base.final_nodes()) {
    if (reached_before->contains(name) && !reached_after.contains(name) &&
        std::find(seeds.begin(), seeds.end(), name) == seeds.end())
      continue;
    kept.push_back(name);
  }
  if (!kept.empty() && kept.size() != base.final_nodes().size())
    base.set_final_nodes(std::move(kept));
}

// What the base reads, walked in a copy of it that loads every persisted feature on the way
// (the base itself loads them only when its layers are computed); none without a registry,
// when the base holds all it reads, or when a definition the walk cannot follow before the
// rewrites stops it (the base then loads what it reads with its layers, as it does for
// everything else).
struct PersistedUpstream {
  datamodel::LocalFeatures scratch;
  datamodel::FeatureDependencyList extra;
  NameList upstream;
};
std::optional<PersistedUpstream> persisted_upstream(datamodel::LocalFeatures& base) {
  if (!shared::get_registry_store()) return std::nullopt;
  NameList names;
  names.reserve(base.size());
  for (const datamodel::LocalFeatures::Entry& entry : base.features().entries())
    names.push_back(entry.first);
  datamodel::FeatureDependencyList extra = base.additional_dependencies();
  if (get_upstream_dependencies_without_loading(names, base, &extra, true)) return std::nullopt;
  PersistedUpstream out{base.clone(), std::move(extra), {}};
  try {
    out.upstream = get_upstream_dependencies(names, out.scratch, &out.extra, true);
  } catch (const shared::LumoraError&) {
    return std::nullopt;
  }
  return out;
}

// Loads into `base` the persisted TRANSFORMs, ELEMENT_AT_KEYs, ELEMENTS_AT_KEYs, EVAL_CONSTs
// and RELATED_EXTENDs that its features read, directly or through other persisted features.
// The registry keeps them as written, and the features a request reads from the registry join
// the base only when its layers are computed, after the rewrites that give a TRANSFORM its
// concrete function, a lookup the array its index was built over, an EVAL_CONST its value and
// a RELATED_EXTEND its EXTEND: one that joined then would stay unrewritten.
// What they read is found in a copy of the base, which loads it all (persisted MACRO
// definitions too, which the macro rewrite must not meet in the base); only these features
// join the base here, the rest when its layers are computed.
void load_persisted_rewrite_targets(datamodel::LocalFeatures& base) {
  std::optional<PersistedUpstream> read = persisted_upstream(base);
  if (!read) return;
  datamodel::LocalFeatures& scratch = read->scratch;
  datamodel::FeatureDependencyList& extra = read->extra;
  const NameList& upstream = read->upstream;
  // A target is such a call, or a persisted feature that holds one among the unnamed
  // features of its definition (o := ELEMENT_AT_KEY(u, k)[v]): those join the base with it.
  std::set<std::string, std::less<>> held_calls;
  std::vector<std::pair<std::string, NameList>> unnamed;  // with their direct dependencies
  NameList targets;
  NameList persisted;
  for (const std::string& name : upstream) {
    if (base.contains(name)) continue;
    const datamodel::Feature* loaded = scratch.get(name);
    if (loaded == nullptr) continue;
    const bool stored = registry::get_feature_from_registry(name) != nullptr;
    const std::string_view function = loaded->function;
    if (function == "TRANSFORM" || function == "ELEMENT_AT_KEY" || function == "ELEMENTS_AT_KEY" ||
        function == "EVAL_CONST" || function == "RELATED_EXTEND") {
      if (stored)
        targets.push_back(name);
      else
        held_calls.insert(name);
    } else if (stored) {
      persisted.push_back(name);
    } else {
      unnamed.emplace_back(name, compute_direct_dependencies(name, scratch, &extra, true));
    }
  }
  const auto reads_held_call = [&held_calls](const NameList& deps) {
    return std::any_of(deps.begin(), deps.end(),
                       [&held_calls](const std::string& d) { return held_calls.contains(d); });
  };
  // An unnamed feature over such a call holds it in turn, up to the persisted feature.
  for (bool grew = !held_calls.empty(); grew;) {
    grew = false;
    for (const auto& [name, deps] : unnamed)
      if (!held_calls.contains(name) && reads_held_call(deps))
        grew = held_calls.insert(name).second;
  }
  if (!held_calls.empty()) {
    for (const std::string& name : persisted)
      if (reads_held_call(compute_direct_dependencies(name, scratch, &extra, true)))
        targets.push_back(name);
  }
  if (targets.empty()) return;
  base.load_features(targets);
  base.load_unnamed_features("load_persisted_rewrite_targets");
}

// Inside a TRANSFORM's inner query the rows are the array's elements: the query binds their
// fields and the imports, never an INPUT of the registry. A stored feature that the inner
// text names and that reads a stored INPUT no binder binds (lu.shop.orders.qty over the stored
// input lu.shop.orders.oid) varies with the outer row, as a feature of the request would, and
// is refused as one; a stored feature of constants alone is read as it is.
void refuse_stored_outer_inputs(datamodel::LocalFeatures& base) {
  std::optional<PersistedUpstream> read = persisted_upstream(base);
  if (!read) return;
  const datamodel::LocalFeatures& scratch = read->scratch;
  const datamodel::FeatureDependencyList binders = compute_bind_dependencies(scratch);
  NameList unbound;
  for (const std::string& name : read->upstream) {
    const datamodel::Feature* loaded = base.contains(name) ? nullptr : scratch.get(name);
    if (loaded != nullptr && loaded->function == "INPUT" && binders.find(name) == nullptr)
      unbound.push_back(name);
  }
  if (unbound.empty()) return;
  const auto is_unbound = [&unbound](const std::string& name) {
    return std::find(unbound.begin(), unbound.end(), name) != unbound.end();
  };
  for (const datamodel::LocalFeatures::Entry& entry : base.features().entries()) {
    for (const std::string& dep :
         compute_direct_dependencies(entry.first, read->scratch, &read->extra, true)) {
      if (base.contains(dep)) continue;
      const NameList up = get_upstream_dependencies({dep}, read->scratch, &read->extra, true);
      if (is_unbound(dep) || std::any_of(up.begin(), up.end(), is_unbound))
        throw transform_forbidden_outer_feature(dep, kOuterFeatureKey);
    }
  }
}

// The named INPUT features of `base` that its selection reads (the seeds and what they reach)
// and no binder binds, in the base's order; with `with_unnamed`, the INPUT()s written inside a
// formula as well.
NameList unbound_inputs_read(const BaseState& state, datamodel::LocalFeatures& base,
                             bool with_unnamed = false) {
  const std::set<std::string, std::less<>> reached = reached_from_seeds(state, base);
  const datamodel::FeatureDependencyList binders = compute_bind_dependencies(base);
  NameList out;
  for (const datamodel::LocalFeatures::Entry& entry : base.features().entries()) {
    const std::string& name = entry.first;
    if (entry.second->function != "INPUT" ||
        (!with_unnamed && name.starts_with(datamodel::kUnnamedFeaturePrefix)) ||
        binders.find(name) != nullptr)
      continue;
    if (reached.contains(name) || std::find(state.closure_seeds.begin(), state.closure_seeds.end(),
                                            name) != state.closure_seeds.end())
      out.push_back(name);
  }
  return out;
}

// A TRANSFORM body that selects an imported MACRO without calling it (SELECT M AS s) asks for a
// value the macro does not have, as outside a body; its formal would otherwise be taken for an
// input the body reads.
void refuse_body_macro_values(const BaseState& state, const datamodel::LocalFeatures& base) {
  std::vector<std::string> selected_macros;
  std::optional<std::string> first_selected;
  for (const std::string& name : state.select_feature_names) {
    // An output name (M AS s) is an alias of what it names, which is typed only later: the
    // refusal names the macro, at the selected name.
    std::string macro = aliased_feature_name(name, base);
    const datamodel::Feature* feature = base.get(macro);
    if (feature == nullptr || !is_macro_value(*feature)) continue;
    if (!first_selected) first_selected = name;
    selected_macros.push_back(std::move(macro));
  }
  if (!selected_macros.empty())
    throw unbound_for_evaluation_error(selected_macros, base, shared::get_current_reference(),
                                       first_selected);
}

// A TRANSFORM body binds the fields of the array's rows (and its imports) and nothing else: an
// INPUT() it defines and reads, other than a MACRO's formal or a VARIANT's replaced input, which
// the rewrites have replaced by now, could be bound by no FOR clause.
void refuse_body_inputs(const BaseState& state, datamodel::LocalFeatures& base) {
  const NameList unbound = unbound_inputs_read(state, base);
  if (unbound.empty()) return;
  throw shared::UserException(
      "TRANSFORM-FORBIDDEN-INPUT",
      "TRANSFORM() inner queries bind the fields of the array's rows, not INPUT() features; " +
          readable_feature_names({unbound.front()}, &base).front() +
          " is an INPUT() that nothing binds there: read a field of the rows, or bind the value "
          "outside TRANSFORM() and IMPORT or CARRY() it.",
      datamodel::locations_to_value(datamodel::feature_name_to_location(unbound.front(), &base)));
}

// The constants of a request are evaluated by a query of their own before the request is
// compiled, which no FOR clause binds: a constant written as an INPUT() (CONST C :=
// INPUT(BIGINT)) is refused at it, and the request's entry moves the refusal to where the
// request writes it.
void refuse_constant_inputs(const BaseState& state, datamodel::LocalFeatures& base) {
  const NameList unbound = unbound_inputs_read(state, base, /*with_unnamed=*/true);
  if (unbound.empty()) return;
  // An INPUT() inside a constant's formula (CONST D := INPUT(BIGINT) + 1) is named by the
  // constant that reads it.
  std::string what = unbound.front() + " is an INPUT()";
  if (unbound.front().starts_with(datamodel::kUnnamedFeaturePrefix)) {
    datamodel::FeatureDependencyList extra = base.additional_dependencies();
    for (const std::string& seed : state.closure_seeds) {
      const NameList up = get_upstream_dependencies({seed}, base, &extra, true);
      if (std::find(up.begin(), up.end(), unbound.front()) == up.end()) continue;
      what = seed + " reads an INPUT()";
      break;
    }
  }
  throw shared::UserException(
      "CONST-IS-INPUT",
      "CONST " + what +
          ": constants are evaluated before the request is compiled, when no FOR binding gives "
          "an INPUT() a value; give the constant a value, or define the INPUT() with WITH and "
          "bind it with FOR.",
      datamodel::locations_to_value(datamodel::feature_name_to_location(unbound.front(), &base)));
}

}  // namespace

shared::UserException transform_forbidden_outer_feature(const std::string& name,
                                                        std::string_view key) {
  return shared::UserException(
      "TRANSFORM-FORBIDDEN-OUTER-FEATURE",
      "TRANSFORM() inner queries cannot reference outer feature " + name +
          "; use CARRY() to broadcast it onto each row, EXTEND() for cross-entity data, or "
          "IMPORT on TRANSFORM(... USING (...) IMPORT ...) for pure outer definitions.",
      pycompat::Value(), pycompat::Value::dict({{pycompat::Value(key), pycompat::Value(name)}}));
}

void apply_user_level_rewrites(BaseState& state) {
  datamodel::LocalFeatures* base = state.local_features_base.get();
  if (base == nullptr) return;
  using Rewrite = void (*)(datamodel::LocalFeatures&);
  // A prepared statement selected in a query is its base over the request's bindings of
  // its inputs; a request that prepares or only defines one keeps it as written.
  const bool selects_prepared =
      !state.prepared_statement &&
      state.antlr_actions.includes_any({OmrelActionType::SELECT_FEATURES});
  static constexpr std::pair<std::string_view, Rewrite> kRewrites[] = {
      // MACRO calls become VARIANTs, which the variant expansion turns into copies; UDF
      // calls left after the macros become plain calls; a prepared statement becomes a
      // VARIANT over its parameters. A TRANSFORM takes its concrete function before the
      // variants are expanded: the expansion types the features it writes, and a TRANSFORM
      // typed by its generic signature would keep that row type without fields once it
      // became TRANSFORM_U.
      {"rewrite_macros", &rewrite_macros},
      {"rewrite_udfs", &rewrite_udfs},
      {"rewrite_prepared_statements", &rewrite_prepared_statements},
      {"rewrite_transform_method", &rewrite_transform_method},
      {"rewrite_variants", &rewrite_variants},
      {"rewrite_eval_const", &rewrite_eval_const},
      {"rewrite_element_at_key_or_keys", &rewrite_element_at_key_or_keys},
      {"rewrite_features_related_batch", &rewrite_features_related_batch},
      {"rewrite_related", &rewrite_related},
  };
  // The rewrites ask which functions the base holds, and load its unnamed dependencies, again
  // and again over a set that most of them leave as it is: one list answers while the set
  // stands (they store new features rather than change a function in place).
  load_persisted_rewrite_targets(*base);
  HeldFunctions held(*base);
  for (const auto& [name, rewrite] : kRewrites) {
    if (name == "rewrite_prepared_statements" && !selects_prepared) continue;
    if (name == "rewrite_variants") {
      expand_variants(state, *base);
      record_artefact(
          name, [base] { return base->to_dict(); }, DebugStage::REWRITES_USER);
      continue;
    }
    base->run_rewrite(name, rewrite);
    record_artefact(
        name, [base] { return base->to_dict(); }, DebugStage::REWRITES_USER);
  }
  base->refresh();
}

void compute_canonical_base(BaseState& state) {
  datamodel::LocalFeatures* base = state.local_features_base.get();
  if (base == nullptr) return;
  base->validate_bind_target_features();
  // With a selection, the step that follows (bind_dependencies_and_partition) gives the
  // base the tiers of its closure partition, so a closure computed here would only be
  // replaced; without one, that step recomputes the closure from this one's seeds.
  base->compute_local_features_base(state.language,
                                    /*closure_follows=*/!state.select_feature_names.empty());
  if (std::find(state.options.begin(), state.options.end(), "transform_u") != state.options.end()) {
    refuse_body_macro_values(state, *base);
    refuse_stored_outer_inputs(*base);
    refuse_body_inputs(state, *base);
  }
  if (const std::string reference = shared::get_current_reference();
      reference == "meta_evaluation" || reference.ends_with(".meta_evaluation"))
    refuse_constant_inputs(state, *base);
  record_artefact(
      "local_features_base", [base] { return base->to_dict(); }, DebugStage::REWRITES_CANONICAL);
}

void internal_rewrites_for_graph(BaseState& state) {
  if (!state.local_features_base) return;
  auto copy = std::make_shared<datamodel::LocalFeatures>(state.local_features_base->clone());
  state.local_features_for_graph = copy;
  datamodel::LocalFeatures* features = copy.get();
  auto snapshot = [features] { return features->to_dict(); };
  run_internal_rewrites(*features, [&snapshot](std::string_view key) {
    record_artefact(key, snapshot, DebugStage::REWRITES_INTERNAL);
  });
  // The SQL driver compiles a clone of this copy, so the rewrites run once per request.
  shared::set_local_features_rewritten(copy);
}

}  // namespace lumora::translator::rewrites
