#pragma once
// Compiles one request through the request entry and reports its error code and message,
// or its warnings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::static_analyses::testing {

struct Outcome {
  std::optional<std::string> code;  // the error's code, when the request failed
  std::string message;              // the error's message
  pycompat::Value response;         // the response, when it did not
};

inline Outcome compile(const std::string& query) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"tester", "local", pycompat::Value()});
  orchestrator::QueryArgs args{.query = query,
                               .language = shared::LanguageEnum::DUCKDB,
                               .emitter = shared::SqlEmitter::SQLGLOT,
                               .reference = "default"};
  Outcome out;
  try {
    out.response = orchestrator::query_lu_helper(args);
  } catch (const shared::LumoraError& e) {
    out.code = e.code();
    out.message = e.message();
  }
  shared::reset_context_vars();
  return out;
}

}  // namespace lumora::translator::static_analyses::testing
