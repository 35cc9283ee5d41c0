// The stage-kind table: which kind a layer is recognised as when it computes features of
// several stage functions (the first rule in table order wins), and the table's agreement
// with the pipeline summaries that read its compilers' records.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dependencies_fixture.hpp"
#include "lumora/_engine/components/translator/stages/stage_kinds.hpp"
#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"

namespace {

using lumora::shared::CteTypeEnum;
using lumora::translator::find_stage_kind;
using lumora::translator::QueryPlanStage;
using lumora::translator::recognise_stage_kind;
using lumora::translator::stage_kinds;

struct Layer {
  std::vector<std::string> functions;
  bool transform_a;
  CteTypeEnum expected;
};

TEST(StageKinds, TheFirstRuleThatMatchesTheLayerNamesItsKind) {
  const Layer cases[] = {
      {{"UNNEST", "EXTERNAL_WITH_BINDINGS", "BIND_SQL"}, false, CteTypeEnum::KEYS_AND_INPUTS},
      {{"BIND_COLUMNS", "INPUT_TRANSFORM_L"}, true, CteTypeEnum::SOURCE_ARRAY},
      {{"SUM_IT", "EXTERNAL_WITH_BINDINGS"}, false, CteTypeEnum::SOURCE},
      {{"UNNEST", "SUM_IT"}, false, CteTypeEnum::AGGREGATE},
      {{"SUM_IT"}, true, CteTypeEnum::AGGREGATE_ARRAY},
      // AGGREGATE itself has no array form.
      {{"AGGREGATE"}, true, CteTypeEnum::AGGREGATE},
      {{"TRANSFORM_L", "UNNEST"}, false, CteTypeEnum::UNNEST},
      {{"TRANSFORM_U", "ARRAY_MERGE_JOIN_FN"}, false, CteTypeEnum::ARRAY_MERGE_JOIN},
      {{"RECURSE", "TRANSFORM_L", "TRANSFORM_U"}, false, CteTypeEnum::TRANSFORM_L},
      {{"RECURSE", "TRANSFORM_U"}, false, CteTypeEnum::TRANSFORM_U},
      {{"ADD", "RECURSE"}, false, CteTypeEnum::RECURSE},
      {{"INPUT_TRANSFORM_L", "ADD"}, false, CteTypeEnum::STANDARD},
      {{"ADD"}, true, CteTypeEnum::STANDARD_ARRAY},
  };
  // SUM_IT is an aggregate function of the fixture's catalogue.
  lumora::testing::install_fixture_catalogue();
  const lumora::datamodel::LocalFeatures none;
  for (const Layer& c : cases) {
    QueryPlanStage stage;
    stage.layer = 1;
    const CteTypeEnum kind = recognise_stage_kind({.stage = stage,
                                                   .functions = c.functions,
                                                   .transform_a = c.transform_a,
                                                   .local_features = none});
    EXPECT_EQ(kind, c.expected) << c.functions.front() << " transform_a=" << c.transform_a;
  }
}

TEST(StageKinds, EveryKindCompilesOnceAndFeedsTheSummariesThatExist) {
  std::set<CteTypeEnum> kinds;
  std::set<std::string, std::less<>> summaries;
  for (const auto& entry : stage_kinds()) {
    EXPECT_TRUE(kinds.insert(entry.kind).second) << lumora::shared::enum_name(entry.kind);
    EXPECT_NE(entry.compile_template, nullptr) << lumora::shared::enum_name(entry.kind);
    EXPECT_EQ(find_stage_kind(entry.kind), &entry);
    if (!entry.summary.empty()) summaries.emplace(entry.summary);
  }
  // The final stages are the assembly's, not the plan's.
  EXPECT_EQ(find_stage_kind(CteTypeEnum::FINAL), nullptr);
  std::set<std::string, std::less<>> written;
  for (const auto& kind : lumora::shared::pipeline_summary_kinds()) written.emplace(kind.kind);
  EXPECT_EQ(summaries, written);
}

}  // namespace
