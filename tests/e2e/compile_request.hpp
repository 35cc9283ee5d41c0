#pragma once
// Helpers of the end-to-end suites: one request compiled through the request entry (a fresh
// request context, then its answer or the code of its error), and test names of cases.
#include <cctype>
#include <optional>
#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {

// The response of one compilation, or the code of its error.
struct Outcome {
  pycompat::Value response;
  std::optional<std::string> error;
  std::string message;  // the error's message, when there is an error
};

inline Outcome compile_request(const char* query, shared::LanguageEnum language,
                               shared::SqlEmitter emitter, const char* level,
                               const char* reference = "default") {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", pycompat::Value()});
  orchestrator::QueryArgs args{.query = query,
                               .language = language,
                               .emitter = emitter,
                               .optimize = level,
                               .reference = reference};
  try {
    return {orchestrator::query_lu_helper(args), std::nullopt, {}};
  } catch (const shared::LumoraError& e) {
    return {pycompat::Value(), e.code(), e.what()};
  }
}

// The compiled SQL of a response's default answer, or nullptr when it holds none.
inline const pycompat::Value* answer_sql(const pycompat::Value& response) {
  const pycompat::Value* data = response.as_dict().find("data");
  const pycompat::Value* answer =
      data && data->is_dict() ? data->as_dict().find("default") : nullptr;
  const pycompat::Value* sql =
      answer && answer->is_dict() ? answer->as_dict().find("query_sql") : nullptr;
  return sql && sql->is_str() ? sql : nullptr;
}

// A case's name as a test name: every character other than a letter or a digit becomes '_'.
inline std::string test_name(const char* case_name) {
  std::string name;
  for (const char* p = case_name; *p; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

}  // namespace lumora::e2e
