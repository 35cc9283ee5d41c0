/*
 * Decides which stage kind a layer of the query plan is, and which functions turn a stage of that
 * kind into SQL. Recognition walks a constant table in order and takes the first rule that
 * answers; the rules look at the function names of the layer's computed features and, for some
 * kinds, at the base type, at whether RELATED aggregates or at the transform_a flag. A lookup by
 * kind then gives the row holding the template compiler and, where there is one, the tree builder.
 * Those functions are thin adapters: each unpacks a call struct into the arguments its stage's own
 * function takes, so that all kinds fit one signature per road. The table never changes at run
 * time.
 */
#include "lumora/_engine/components/translator/stages/stage_kinds.hpp"

#include <algorithm>
#include <array>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "lumora/_engine/components/translator/stages/templates/recurse.hpp"
#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/stages/trees/related.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using datamodel::LocalFeatures;
using pycompat::Value;
using shared::ApplicationException;
using shared::CteTypeEnum;
using shared::LanguageEnum;
using shared::UserException;

namespace {

// --- recognition ---------------------------------------------------------------------------

bool computes(const StageRecognition& layer, std::string_view function) {
  // The match is on the exact, case-sensitive name. One computed feature with the function is
  // enough, whatever else the layer computes, so the order of the table settles a layer that
  // satisfies several rules.
  return std::find(layer.functions.begin(), layer.functions.end(), function) !=
         layer.functions.end();
}

bool computes_any(const StageRecognition& layer, std::initializer_list<std::string_view> fns) {
  return std::any_of(fns.begin(), fns.end(),
                     [&](std::string_view f) { return computes(layer, f); });
}

// The layer's computed features of that function, refused as the user error `code` when
// there are several: a stage of their kind compiles one.
std::string the_one_with_function(const StageRecognition& layer, std::string_view function,
                                  const std::string& code, const std::string& head,
                                  const std::string& mid) {
  // Callers test computes() for the same function first, so at least one name is found; front()
  // below relies on that.
  const LocalFeatures& lf = layer.local_features;
  std::vector<std::string> found;
  for (const std::string& n : layer.stage.fields_or_features_to_compute)
    if (model::get_feature_function(n, lf) == function) found.push_back(n);
  // The label and the location point at the first match in stage order, while the listed names
  // come from a sorted copy, so the list does not depend on plan order. With matches b and a, the
  // error is located at b, counts 2 and lists a before b.
  if (found.size() > 1) {
    const std::string label = feature_label(found.front(), &lf);
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    throw UserException(code,
                        head + label + mid + std::to_string(found.size()) + " (" +
                            pycompat::join(", ", readable_feature_names(sorted, &lf)) + ").",
                        model::feature_location(found.front(), lf),
                        Value::dict({{"feature_name", found.front()}, {"feature_label", label}}));
  }
  return found.front();
}

std::optional<CteTypeEnum> recognise_source_array(const StageRecognition& layer) {
  // Both conditions are needed: outside a TRANSFORM_A inner query, a layer with this function goes
  // on to the later rules.
  if (layer.transform_a && computes(layer, "INPUT_TRANSFORM_L")) return CteTypeEnum::SOURCE_ARRAY;
  return std::nullopt;
}

std::optional<CteTypeEnum> recognise_keys_and_inputs(const StageRecognition& layer) {
  // Tried before the SOURCE rule, so a layer with both BIND_VALUES and EXTERNAL_WITH_BINDINGS
  // becomes KEYS_AND_INPUTS.
  if (computes_any(layer, {"BIND_SQL", "BIND_SQL_OR", "BIND_VALUES", "BIND_COLUMNS"}))
    return CteTypeEnum::KEYS_AND_INPUTS;
  return std::nullopt;
}

std::optional<CteTypeEnum> recognise_source(const StageRecognition& layer) {
  if (computes(layer, "EXTERNAL_WITH_BINDINGS")) return CteTypeEnum::SOURCE;
  return std::nullopt;
}

// EXTEND: a row stage over a scalar or row base, an array stage over an array base.
std::optional<CteTypeEnum> recognise_extend(const StageRecognition& layer) {
  if (!computes(layer, "EXTEND")) return std::nullopt;
  const LocalFeatures& lf = layer.local_features;
  // Must run before the base is read: the kind depends on the type of a single base, and two
  // EXTEND features could have bases of different types.
  const std::string extend = the_one_with_function(
      layer, "EXTEND", "EXTEND-IS-MULTIPLE",
      "Each EXTEND stage must compute exactly one EXTEND() feature when defining ",
      "; this layer has ");
  const std::string base = model::get_feature_param(extend, "base", lf)->get_value_str();
  const datamodel::TypePtr type = model::get_feature_type(base, lf);
  // The type can be null, so each test guards against it; a null type matches neither branch and
  // reaches the error below, where it is printed as None.
  if (type && (type->is_scalar() || type->is_row())) return CteTypeEnum::EXTEND_ROW;
  if (type && (type->is_array() || type->is_array_of_rows()))
    return CteTypeEnum::EXTEND_ARRAY_OF_ROWS;
  const std::string label = feature_label(extend, &lf);
  throw UserException("UNSUPPORTED-TYPE-FOR-FEATURE-BASE",
                      "EXTEND() base must be ROW, ARRAY, or ARRAY(ROW(...)) when defining " +
                          label + "; got " +
                          (type ? type->serialize(LanguageEnum::OMREL) : "None") + ".",
                      model::feature_location(extend, lf),
                      Value::dict({{"feature_name", extend}, {"feature_label", label}}));
}

// RELATED: an aggregation when what it adds aggregates, a lookup otherwise.
std::optional<CteTypeEnum> recognise_related(const StageRecognition& layer) {
  if (!computes(layer, "RELATED")) return std::nullopt;
  // Several RELATED features end recognition with a user error; no later rule is tried.
  const std::string related = the_one_with_function(
      layer, "RELATED", "RELATED-IS-MULTIPLE",
      "RELATED must compute exactly one feature in this layer when defining ", "; got ");
  // related_has_aggregation() returns a callable, and the second pair of parentheses applies it to
  // the feature. This one rule therefore yields both RELATED kinds, which share a template
  // compiler but have separate tree builders.
  return related_has_aggregation()(related, layer.local_features) ? CteTypeEnum::RELATED_AGGREGATION
                                                                  : CteTypeEnum::RELATED_LOOKUP;
}

// An aggregate function of the catalogue (its array form inside a TRANSFORM_A inner query),
// or AGGREGATE itself.
std::optional<CteTypeEnum> recognise_aggregate(const StageRecognition& layer) {
  // A single catalogue aggregate makes the whole layer an aggregate stage. In a TRANSFORM_A inner
  // query that gives AGGREGATE_ARRAY, whose compiler refuses with an error.
  if (std::any_of(layer.functions.begin(), layer.functions.end(),
                  [](const std::string& f) { return registry::is_aggregate_function(f); }))
    return layer.transform_a ? CteTypeEnum::AGGREGATE_ARRAY : CteTypeEnum::AGGREGATE;
  // transform_a is not consulted here: AGGREGATE reaching this line gives the plain kind inside an
  // inner query too.
  if (computes(layer, "AGGREGATE")) return CteTypeEnum::AGGREGATE;
  return std::nullopt;
}

std::optional<CteTypeEnum> recognise_unnest(const StageRecognition& layer) {
  if (computes(layer, "UNNEST")) return CteTypeEnum::UNNEST;
  return std::nullopt;
}

std::optional<CteTypeEnum> recognise_array_merge_join(const StageRecognition& layer) {
  if (computes(layer, "ARRAY_MERGE_JOIN_FN")) return CteTypeEnum::ARRAY_MERGE_JOIN;
  return std::nullopt;
}

std::optional<CteTypeEnum> recognise_transform_l(const StageRecognition& layer) {
  if (computes(layer, "TRANSFORM_L")) return CteTypeEnum::TRANSFORM_L;
  return std::nullopt;
}

std::optional<CteTypeEnum> recognise_transform_u(const StageRecognition& layer) {
  if (computes(layer, "TRANSFORM_U")) return CteTypeEnum::TRANSFORM_U;
  return std::nullopt;
}

std::optional<CteTypeEnum> recognise_recurse(const StageRecognition& layer) {
  if (computes(layer, "RECURSE")) return CteTypeEnum::RECURSE;
  return std::nullopt;
}

// Every other layer: a standard row stage (its array form inside a TRANSFORM_A inner query).
std::optional<CteTypeEnum> recognise_standard(const StageRecognition& layer) {
  // Never returns none, so its table row must come after the row of every other rule; a rule
  // placed below it would not be reached.
  return layer.transform_a ? CteTypeEnum::STANDARD_ARRAY : CteTypeEnum::STANDARD;
}

// --- template road -------------------------------------------------------------------------

// The stage's computed feature; empty for a stage that computes none.
std::string first_computed(const QueryPlanStage& stage) {
  // Takes the first name in stage order without looking at its function, so for a stage with
  // several computed features the others are not passed on through this name.
  return stage.fields_or_features_to_compute.empty() ? std::string()
                                                     : stage.fields_or_features_to_compute.front();
}

// The request's features left as they are, then the stage's reported ones.
std::vector<std::string> carried_with_reported(const TemplateStageCall& c) {
  // Works on a copy, so the request's arguments stay as they are. Duplicates are kept: [a, b]
  // followed by a reported [b, c] gives [a, b, b, c].
  std::vector<std::string> out = c.args.features_non_affected;
  out.insert(out.end(), c.stage.fields_or_features_to_report.begin(),
             c.stage.fields_or_features_to_report.end());
  return out;
}

std::string compile_source_array(const TemplateStageCall& c) {
  return query_source_array(c.params);
}
std::string compile_source(const TemplateStageCall& c) {
  return query_source(c.params, c.stage, c.local_features);
}
std::string compile_keys_and_inputs(const TemplateStageCall& c) {
  return query_keys_and_inputs(c.params, c.stage, c.local_features);
}
std::string compile_aggregate(const TemplateStageCall& c) {
  // The optional regroups_by becomes a pointer into the stage, null when absent, and is valid only
  // while the stage lives. query_aggregate tests only whether it is present and works out the keys
  // again itself; when keeps_rows is set it is not consulted at all. An empty string returned from
  // here is no failure: on the root plan the bodies are registered in the stage plan instead.
  return query_aggregate(first_computed(c.stage), c.local_features, c.params,
                         c.stage.fields_or_features_to_report, c.stage.keeps_rows,
                         c.stage.regroups_by ? &*c.stage.regroups_by : nullptr);
}
std::string compile_aggregate_array(const TemplateStageCall&) {
  // The slot holds a throwing function, not null, so every row of the table has a callable
  // template compiler and a layer of this kind fails with a named error.
  throw ApplicationException("AGGREGATE-ARRAY-NOT-SUPPORTED", "AGGREGATE_ARRAY not supported");
}
std::string compile_generic(const TemplateStageCall& c) {
  return query_generic(c.params, c.local_features, c.stage.fields_or_features_to_report);
}
std::string compile_standard(const TemplateStageCall& c) {
  return query_standard(c.params, c.local_features);
}
std::string compile_standard_array(const TemplateStageCall& c) {
  // Unlike the plain standard stage, this one is also handed the features the request leaves
  // unaffected.
  return query_standard_array(c.params, c.local_features, c.args.features_non_affected);
}
std::string compile_array_merge_join(const TemplateStageCall& c) {
  return query_array_merge_join(first_computed(c.stage), c.params, c.local_features,
                                carried_with_reported(c));
}
std::string compile_extend(const TemplateStageCall& c) {
  return query_extend(first_computed(c.stage), c.local_features, c.params,
                      c.stage.fields_or_features_to_report);
}
std::string compile_related(const TemplateStageCall& c) {
  // Serves RELATED_LOOKUP and RELATED_AGGREGATION alike; the recognised kind is not passed on.
  return query_related(first_computed(c.stage), RelatedScope::over_stage(c.local_features),
                       c.params, c.stage.fields_or_features_to_report, c.params.language);
}
std::string compile_unnest(const TemplateStageCall& c) {
  return query_unnest(first_computed(c.stage), c.params, c.local_features,
                      c.stage.fields_or_features_to_report);
}
std::string compile_transform_l(const TemplateStageCall& c) {
  return query_transform_l(first_computed(c.stage), c.params, c.local_features,
                           carried_with_reported(c), c.params.language);
}
std::string compile_transform_u(const TemplateStageCall& c) {
  // The reference is passed on as the optional it is, so query_transform_u can tell an absent one
  // from an empty one.
  return query_transform_u(first_computed(c.stage), c.stage.fields_or_features_to_report, c.params,
                           c.args.reference, c.local_features);
}
std::string compile_recurse(const TemplateStageCall& c) {
  // An absent reference becomes an empty string here, so query_recurse sees no difference between
  // the two.
  return query_recurse(first_computed(c.stage), c.stage.fields_or_features_to_report, c.params,
                       c.args.reference.value_or(""), c.local_features);
}

// --- tree road -----------------------------------------------------------------------------

std::string build_source(const TreeStageCall& c) {
  return sqlg::build_source(c.stage, c.ctx, c.plan, c.prev_cte);
}
std::string build_keys(const TreeStageCall& c) {
  // Takes only the list of computed names, not the whole stage as the other builders do.
  return sqlg::build_keys(c.stage.fields_or_features_to_compute, c.ctx, c.plan, c.prev_cte);
}
std::string build_standard(const TreeStageCall& c) {
  // The only builder given the whole plan, the query attributes and the WHERE expressions by
  // layer; among the kinds with a tree builder, STANDARD is also the only one that accepts WHERE.
  return sqlg::build_standard(c.stage, c.ctx, c.plan, c.prev_cte, c.query_plan, c.query_attributes,
                              c.where_by_layer);
}
std::string build_aggregate(const TreeStageCall& c) {
  return sqlg::build_aggregate(c.stage, c.ctx, c.plan, c.prev_cte);
}
std::string build_array_merge_join(const TreeStageCall& c) {
  return sqlg::build_array_merge_join(c.stage, c.ctx, c.plan, c.prev_cte);
}
std::string build_extend(const TreeStageCall& c) {
  // Hands over query_extend, the function the template road calls, as a callback, so a change to
  // its signature affects both roads.
  return sqlg::build_extend_stage(c.stage, c.ctx, c.plan, c.prev_cte, &query_extend);
}
std::string build_related_lookup(const TreeStageCall& c) {
  return sqlg::build_related_lookup(c.stage, c.ctx, c.plan, c.prev_cte);
}
std::string build_related_aggregation(const TreeStageCall& c) {
  return sqlg::build_related_aggregation(c.stage, c.ctx, c.plan, c.prev_cte);
}
std::string build_unnest(const TreeStageCall& c) {
  return build_unnest_tree_stage(c.stage, c.ctx, c.plan, c.prev_cte);
}
std::string build_transform_u(const TreeStageCall& c) {
  return build_transform_u_tree_stage(c.stage, c.ctx, c.plan, c.prev_cte);
}
std::string build_recurse(const TreeStageCall& c) {
  return build_recurse_tree_stage(c.stage, c.ctx, c.plan, c.prev_cte);
}

// --- the table -----------------------------------------------------------------------------

constexpr bool kWhere = true;
// Named so that a true in the last boolean column cannot be mistaken for one in the WHERE column;
// the rows are positional, and swapping the two would still compile.
constexpr bool kOne = true;

// Row order is behaviour: a layer computing both EXTEND and UNNEST is handled by the EXTEND rule
// because that row comes first. The size must match the rows: too many do not compile, but too few
// would leave zeroed entries with null function pointers at the end. When adding a kind, place its
// rule above STANDARD and leave the builder null if the tree road has none.
constexpr std::array<StageKind, 17> kStageKinds{{
    // kind, recognise, template compiler, tree builder, accepts WHERE, one feature, summary
    {CteTypeEnum::SOURCE_ARRAY, recognise_source_array, compile_source_array, nullptr, false, false,
     ""},
    {CteTypeEnum::KEYS_AND_INPUTS, recognise_keys_and_inputs, compile_keys_and_inputs, build_keys,
     false, false, ""},
    {CteTypeEnum::SOURCE, recognise_source, compile_source, build_source, false, false, ""},
    {CteTypeEnum::EXTEND_ROW, recognise_extend, compile_extend, build_extend, false, kOne,
     "EXTEND"},
    {CteTypeEnum::EXTEND_ARRAY_OF_ROWS, nullptr, compile_extend, build_extend, false, kOne,
     "EXTEND"},
    {CteTypeEnum::RELATED_LOOKUP, recognise_related, compile_related, build_related_lookup, false,
     false, "RELATED"},
    {CteTypeEnum::RELATED_AGGREGATION, nullptr, compile_related, build_related_aggregation, false,
     false, "RELATED"},
    {CteTypeEnum::AGGREGATE, recognise_aggregate, compile_aggregate, build_aggregate, false, kOne,
     ""},
    {CteTypeEnum::AGGREGATE_ARRAY, nullptr, compile_aggregate_array, nullptr, false, kOne, ""},
    {CteTypeEnum::UNNEST, recognise_unnest, compile_unnest, build_unnest, false, kOne, ""},
    {CteTypeEnum::ARRAY_MERGE_JOIN, recognise_array_merge_join, compile_array_merge_join,
     build_array_merge_join, false, false, ""},
    {CteTypeEnum::TRANSFORM_L, recognise_transform_l, compile_transform_l, nullptr, false, kOne,
     ""},
    {CteTypeEnum::TRANSFORM_U, recognise_transform_u, compile_transform_u, build_transform_u, false,
     kOne, ""},
    {CteTypeEnum::RECURSE, recognise_recurse, compile_recurse, build_recurse, false, kOne,
     "RECURSE"},
    {CteTypeEnum::STANDARD, recognise_standard, compile_standard, build_standard, kWhere, false,
     ""},
    {CteTypeEnum::STANDARD_ARRAY, nullptr, compile_standard_array, nullptr, kWhere, false, ""},
    // A stage that only reports features; no layer is recognised as one.
    {CteTypeEnum::GENERIC, nullptr, compile_generic, nullptr, false, kOne, ""},
}};

}  // namespace

// The span views the table itself, which has static storage, so it stays valid for the whole run.
std::span<const StageKind> stage_kinds() { return kStageKinds; }

const StageKind* find_stage_kind(CteTypeEnum kind) {
  // Iterating by reference matters: the address returned must be that of the table's entry, not of
  // a loop copy.
  for (const StageKind& entry : kStageKinds)
    if (entry.kind == kind) return &entry;
  // Callers must be ready for null, since not every CteTypeEnum value has a row.
  return nullptr;
}

// A rule may also throw a user error, as the EXTEND rule does for an unsupported base; it passes
// straight through and the remaining rows are not tried.
CteTypeEnum recognise_stage_kind(const StageRecognition& layer) {
  for (const StageKind& entry : kStageKinds) {
    // Rows such as EXTEND_ARRAY_OF_ROWS and GENERIC have no rule, and calling the null pointer
    // would be undefined behaviour.
    if (entry.recognise == nullptr) continue;
    // Returns the kind the rule gave, not entry.kind, because the two can differ: the rule on the
    // EXTEND_ROW row answers EXTEND_ARRAY_OF_ROWS when the base is an array.
    if (const std::optional<CteTypeEnum> kind = entry.recognise(layer)) return *kind;
  }
  // The standard rule answers every layer.
  throw ApplicationException(
      "STAGE-KIND-NOT-RECOGNISED",
      "No stage kind recognises the layer " + std::to_string(layer.stage.layer) + ".");
}

}  // namespace lumora::translator
