#pragma once
#include <gtest/gtest.h>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::orchestrator::testing {

// A fresh request state and a local caller for every test; `stand_ins` holds the steps a
// test stands in for.
class OrchestratorTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_request(); }
  // The state the next request starts from: reset, with the local caller.
  static void fresh_request() {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", pycompat::Value()});
  }
  void TearDown() override { shared::reset_context_vars(); }

  static QueryArgs args(std::string query, std::string debug = "off") {
    return QueryArgs{.query = std::move(query),
                     .language = shared::LanguageEnum::DUCKDB,
                     .emitter = shared::SqlEmitter::SQLGLOT,
                     .debug = std::move(debug),
                     .reference = "default"};
  }

  StepStandIns stand_ins;
};

}  // namespace lumora::orchestrator::testing
