// Type inference compiles the inner query of a TRANSFORM as a nested request and types
// the feature from that request's outputs.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../translator/dependencies_fixture.hpp"
#include "fixture.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "pycompat/value.hpp"

namespace lumora::orchestrator::testing {
namespace {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;
using pycompat::Value;

// What the inner request's SELECT step saw.
struct Seen {
  std::vector<std::string> options;
  std::string reference;
  std::string query;
  std::vector<std::string> features;
  bool debug_mode = true;
};

class NestedInferenceTest : public OrchestratorTest {
 protected:
  void SetUp() override {
    OrchestratorTest::SetUp();
    install_translator_services();
    // The SELECT step of the inner request reports the outputs the test chose and
    // records what it was given.
    stand_ins.set("handle_select", [this](PipelineState& state) {
      seen.options = state.options;
      seen.reference = shared::get_current_reference();
      // The text as the inner request received it, before the preprocessor.
      seen.query = state.original_query.value_or(state.query);
      seen.debug_mode = state.debug_mode;
      seen.features.clear();
      for (const auto& [name, f] : state.local_features->items()) {
        seen.features.push_back(name + ":" + f->function);
      }
      Value list = Value::list();
      for (const auto& [name, type] : outputs) {
        list.as_list().append(Value::tuple({Value(name), Value(type)}));
      }
      shared::add_output_data("query_outputs", list, shared::DebugStage::OUTPUT,
                              shared::DebugLevel::INFO, {.for_client_response = true});
    });
    // The TRANSFORM functions are the array-transform chapter's; the request registers them.
    for (const char* name : {"TRANSFORM_U", "TRANSFORM_A"}) {
      datamodel::FunctionConfig config;
      config.name = name;
      config.positions = std::vector<std::string>{"from", "raw_query", "imports"};
      config.inference_mode = shared::InferenceModeEnum::PARTIAL;
      config.inference_rule = "transforms";
      registry_->add_function(std::move(config));
    }
    registry_scope_.emplace(registry_);
    shared::set_output_data_stack("default");
  }
  void TearDown() override {
    registry_scope_.reset();
    OrchestratorTest::TearDown();
  }

  // ar: ARRAY(ROW(price BIGINT, label VARCHAR)); t: FUNCTION over ar with the raw query.
  static LocalFeatures request(const std::string& function, const std::string& raw_query) {
    const auto row_type = datamodel::deserialize_type("ARRAY<ROW<price BIGINT, label VARCHAR>>");
    Feature ar =
        lumora::testing::feature("ar", "INPUT", {{"type", datamodel::TypeLiteralExpr(row_type)}});
    ar.feature_type = row_type;
    Feature t = lumora::testing::feature(
        "t", function,
        {{"from", datamodel::IdentifierExpr("ar")},
         {"raw_query", datamodel::LiteralExpr(datamodel::make_scalar("VARCHAR"), Value(raw_query))},
         {"imports", datamodel::ArrayExpr({})}});
    std::vector<std::pair<datamodel::FeatureName, Feature>> list;
    list.emplace_back("ar", std::move(ar));
    list.emplace_back("t", std::move(t));
    LocalFeatures lf(std::move(list));
    lf.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
    return lf;
  }

  static void infer(LocalFeatures& lf) {
    translator::inference::compute_local_features_with_inferred_attributes({"t"}, lf, false);
  }

  std::vector<std::pair<std::string, std::string>> outputs;
  Seen seen;
  std::shared_ptr<datamodel::LocalFunctionRegistry> registry_ =
      std::make_shared<datamodel::LocalFunctionRegistry>();
  std::optional<datamodel::LocalFunctionRegistryScope> registry_scope_;
};

TEST_F(NestedInferenceTest, TransformUIsTypedByTheOutputsOfItsInnerQuery) {
  outputs = {{"AvgPrice", "DOUBLE"}, {"label", "VARCHAR"}};
  LocalFeatures lf =
      request("TRANSFORM_U", "SELECT AVG(price) AS AvgPrice, label WHERE label <> ''x''");
  infer(lf);
  const datamodel::TypePtr& type = lf.at("t").feature_type;
  EXPECT_EQ(type->serialize(shared::LanguageEnum::OMREL),
            "ARRAY<ROW<avgprice DOUBLE, label VARCHAR>>");
  // The fields keep the names as the inner request gives them.
  EXPECT_EQ(type->get_array_inner_type()->get_row_inner_type()[0].name, "AvgPrice");
  // The inner request: doubled quotes undone, debugging off, its own reference and
  // options, and the row fields as typed inputs beside what it parsed.
  EXPECT_EQ(seen.query, "SELECT AVG(price) AS AvgPrice, label WHERE label <> 'x'");
  EXPECT_FALSE(seen.debug_mode);
  EXPECT_EQ(seen.reference, "default.inference_for_t");
  EXPECT_EQ(seen.options,
            (std::vector<std::string>{"transform_u", "inference_only", "optimize:default"}));
  // What the inner query defines, then the inputs.
  ASSERT_EQ(seen.features.size(), 4u);
  EXPECT_EQ(seen.features[0], "AVGPRICE:AGG_AVG");
  EXPECT_EQ(seen.features[2], "PRICE:INPUT_TRANSFORM_L");
  EXPECT_EQ(seen.features[3], "LABEL:INPUT_TRANSFORM_L");
}

TEST_F(NestedInferenceTest, RepeatedOutputNamesAreRefusedOnceEach) {
  outputs = {{"category", "VARCHAR"}, {"CATEGORY", "VARCHAR"}, {"Category", "VARCHAR"}};
  LocalFeatures lf = request("TRANSFORM_U", "SELECT label AS category");
  try {
    infer(lf);
    FAIL() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "STATIC-ANALYSIS-TRANSFORM-DUPLICATE-OUTPUT");
    EXPECT_EQ(e.message(),
              "TRANSFORM() inner SELECT must not repeat an output field name when defining "
              "feature t; duplicated name CATEGORY.");
    EXPECT_EQ(e.extensions().as_dict().find("hint")->as_str(),
              "Give each projection a distinct alias (for example SELECT category, category AS "
              "category_2).");
  }
}

TEST_F(NestedInferenceTest, InnerFailuresNameTheNestedQuery) {
  // TRANSFORM_A's inner query is not written yet: its placeholder text does not parse.
  LocalFeatures lf = request("TRANSFORM_A", "");
  try {
    infer(lf);
    FAIL() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "INTERNAL-NESTED-QUERY-FAILED");
    EXPECT_NE(e.message().find("[SYNTAX-ERROR]"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("Query: NOT IMPLEMENTED YET"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumora::orchestrator::testing
