// Compile-time evaluation (CONST blocks, @eval_as_literal, EVAL_CONST) runs user-written
// expressions in the embedded DuckDB: an expression over the connection's memory or time
// limit ends the request with a coded error, quickly, and the next request is served.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

std::optional<std::string> error_of(const std::string& query) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", pycompat::Value()});
  orchestrator::QueryArgs args{.query = query,
                               .language = shared::LanguageEnum::DUCKDB,
                               .emitter = shared::SqlEmitter::SQLGLOT,
                               .reference = "default"};
  try {
    orchestrator::query_lu_helper(args);
    return std::nullopt;
  } catch (const shared::LumoraError& e) {
    return std::string(e.code());
  }
}

// Sets the evaluation limits for one test and puts the previous ones back.
struct LimitsGuard {
  std::size_t memory = shared::settings().eval_memory_mb;
  std::size_t timeout = shared::settings().eval_timeout_ms;
  ~LimitsGuard() {
    shared::settings().eval_memory_mb = memory;
    shared::settings().eval_timeout_ms = timeout;
  }
};

TEST(EvaluationLimits, BreachesAreCodedErrorsAndTheNextRequestIsServed) {
  translator::install_feature_model_hooks();
  LimitsGuard guard;
  shared::settings().eval_memory_mb = 64;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of("CONST S := ARRAY_LENGTH(REPEAT('x', 100000000)) "
                     "SELECT @eval_as_literal(S) AS a"),
            "EVALUATION-MEMORY-LIMIT-EXCEEDED");
  shared::settings().eval_memory_mb = guard.memory;
  shared::settings().eval_timeout_ms = 100;
  EXPECT_EQ(error_of("CONST S := ARRAY_LENGTH(ARRAY_DISTINCT(REPEAT('x', 40000000))) "
                     "SELECT @eval_as_literal(S) AS a"),
            "EVALUATION-TIME-LIMIT-EXCEEDED");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  shared::settings().eval_timeout_ms = guard.timeout;
  EXPECT_EQ(error_of("CONST S := ARRAY_LENGTH(REPEAT('x', 1000)) SELECT @eval_as_literal(S) AS a"),
            std::nullopt);
}

}  // namespace
}  // namespace lumora::e2e
