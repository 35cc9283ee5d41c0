#pragma once
// The stage kinds of a query plan, in one constant table. For each kind the table gives how
// a layer's computed features are recognised as a stage of it, its compiler on the template
// road, its builder on the SQL-tree road, whether the stage takes the selection's WHERE,
// whether it computes exactly one feature, and the pipeline summary its compiler's debug
// records feed. The plan, both emitters and their checks read this table and nothing else.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::sqlg {
struct SqlgContext;
class StagePlanSqlglot;
}  // namespace lumora::sqlg

namespace lumora::translator {

// What recognition reads of one layer: the stage (its features split into computed and
// reported, its kind not yet set), the functions of its computed features, and whether
// the request compiles a TRANSFORM_A inner query.
struct StageRecognition {
  const QueryPlanStage& stage;
  const std::vector<std::string>& functions;
  bool transform_a;
  const datamodel::LocalFeatures& local_features;
};

// What a template-road compiler is given for one stage.
struct TemplateStageCall {
  const QueryPlanStage& stage;
  const StageParams& params;
  datamodel::LocalFeatures& local_features;
  const CreateQueryArgs& args;
};

// What a tree-road builder is given for one stage; it registers the stage's bodies in
// `plan` and returns its main CTE's name.
struct TreeStageCall {
  const QueryPlanStage& stage;
  const sqlg::SqlgContext& ctx;
  sqlg::StagePlanSqlglot& plan;
  const std::optional<std::string>& prev_cte;
  const std::vector<QueryPlanStage>& query_plan;
  const datamodel::QueryAttributes& query_attributes;
  const std::map<std::int64_t, datamodel::ExprPtr>& where_by_layer;
};

struct StageKind {
  shared::CteTypeEnum kind;
  // The recognition rule, tried in table order (the first that answers wins): the kind of
  // the layer when this entry's functions are among its computed ones (the entry's kind or
  // a sibling that shares the rule), none otherwise. Null for a kind that only a sibling's
  // rule reaches, or that no layer is recognised as.
  std::optional<shared::CteTypeEnum> (*recognise)(const StageRecognition&);
  std::string (*compile_template)(const TemplateStageCall&);
  // Null: the tree road does not build this kind ("STAGE-NOT-IMPLEMENTED").
  std::string (*build_tree)(const TreeStageCall&);
  bool accepts_where;
  bool single_feature;
  // The pipeline summary ("EXTEND", "RELATED", "RECURSE") that reads the debug records of
  // this kind's compiler; empty when none does.
  std::string_view summary;
};

// Every stage kind a query plan may hold, in recognition order.
std::span<const StageKind> stage_kinds();
// The entry of `kind`; none for the kinds that are no stage of a plan (FINAL, EMPTY).
const StageKind* find_stage_kind(shared::CteTypeEnum kind);
// The kind of the layer's stage: the first entry whose rule answers.
shared::CteTypeEnum recognise_stage_kind(const StageRecognition& layer);

}  // namespace lumora::translator
