#pragma once
#include <gtest/gtest.h>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::orchestrator::testing {

// A fresh request state, a local caller and empty pipeline hooks for every test.
class OrchestratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_request();
    pipeline_hooks() = PipelineHooks{};
  }
  // The state the next request starts from: reset, with the local caller.
  static void fresh_request() {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", pycompat::Value()});
  }
  void TearDown() override {
    pipeline_hooks() = PipelineHooks{};
    shared::reset_context_vars();
  }

  static QueryArgs args(std::string query, std::string debug = "off") {
    return QueryArgs{.query = std::move(query),
                     .language = shared::LanguageEnum::DUCKDB,
                     .emitter = shared::SqlEmitter::SQLGLOT,
                     .debug = std::move(debug),
                     .reference = "default"};
  }
};

}  // namespace lumora::orchestrator::testing
