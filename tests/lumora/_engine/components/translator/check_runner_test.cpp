/*
 * Runs lists of stub checks through run_checks and looks at the joined issues and at what each
 * stub was handed. A stub gives back the issues it was built with, or throws, and notes the graph
 * and context pointers it received, which also tells whether it ran. The last test needs no stubs:
 * it reads the defaults of a context and the shared list of base checks.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"

using namespace lumora::translator;

namespace {

class FixedCheck : public QueryCheck {
 public:
  FixedCheck(std::string id, std::vector<ValidationIssue> issues, bool fails = false)
      : id_(std::move(id)), issues_(std::move(issues)), fails_(fails) {}
  const std::string& id() const override { return id_; }
  const std::string& stage() const override { return stage_; }
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override {
    // Noted before the possible throw, so a failing check also counts as having run. The fields
    // are mutable because run is const.
    seen_graph = &graph;
    seen_context = context;
    if (fails_) throw std::runtime_error("check failed");
    return issues_;
  }
  mutable const FeatureGraph* seen_graph = nullptr;
  mutable const CheckContext* seen_context = nullptr;

 private:
  std::string id_, stage_ = "base";
  std::vector<ValidationIssue> issues_;
  bool fails_;
};

ValidationIssue issue(std::string feature, std::string code) {
  return {std::move(feature), std::move(code), "m", "warning"};
}

}  // namespace

TEST(RunChecks, IssuesInRegistrationOrderNothingMerged) {
  FeatureGraph graph;
  CheckContext context;
  EXPECT_TRUE(run_checks({}, graph, &context).empty());
  auto a = std::make_shared<FixedCheck>("A", std::vector{issue("f", "A1"), issue("g", "A2")});
  auto none = std::make_shared<FixedCheck>("N", std::vector<ValidationIssue>{});
  auto b = std::make_shared<FixedCheck>("B", std::vector{issue("f", "A1")});
  const CheckRegistry registry{a, none, b};
  // A gives two issues, N none and B one, so three come back; f/A1 stays in twice, as equal issues
  // are not merged.
  EXPECT_EQ(run_checks(registry, graph, &context),
            (std::vector{issue("f", "A1"), issue("g", "A2"), issue("f", "A1")}));
  EXPECT_EQ(a->seen_graph, &graph);
  EXPECT_EQ(b->seen_context, &context);
  run_checks(registry, graph, nullptr);
  EXPECT_EQ(b->seen_context, nullptr);
}

TEST(RunChecks, AFailingCheckStopsTheRun) {
  FeatureGraph graph;
  auto a = std::make_shared<FixedCheck>("A", std::vector{issue("f", "A1")});
  auto bad = std::make_shared<FixedCheck>("X", std::vector<ValidationIssue>{}, true);
  auto later = std::make_shared<FixedCheck>("L", std::vector{issue("f", "L")});
  EXPECT_THROW(run_checks({a, bad, later}, graph, nullptr), std::runtime_error);
  // Still null, so the check after the failing one was never started.
  EXPECT_EQ(later->seen_graph, nullptr);
}

TEST(CheckContext, DefaultsAndRegistries) {
  CheckContext first, second;
  first.parsed_feature_names.insert("x");
  EXPECT_TRUE(second.parsed_feature_names.empty());
  EXPECT_EQ(second.local_features, nullptr);
  EXPECT_TRUE(second.namespace_context.is_none());
  EXPECT_FALSE(second.strict_mode);
  // Compares addresses: repeated calls must return the same registry object, not equal copies.
  EXPECT_EQ(&base_checks(), &base_checks());
  for (const auto& check : base_checks()) EXPECT_EQ(check->stage(), "base");
}
