#pragma once
// The sorting of one compilation through the request entry into compiled (SQL came back),
// refused (a user error with a code) or failed (anything else), which the sweeps of the
// end-to-end suites over every dialect and the catalogue runner's survey of the examples
// share: each request runs on a fresh request context under the caller's user; and the
// reading of a response's default answer and its SQL, which every test of the request entry
// shares.
#include <optional>
#include <stdexcept>
#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::testing_support {

// The default answer of a response to the request entry (its data.default), or null when it
// has none.
inline const pycompat::Value* default_answer(const pycompat::Value& response) {
  const pycompat::Value* data = response.as_dict().find("data");
  const pycompat::Value* answer =
      data && data->is_dict() ? data->as_dict().find("default") : nullptr;
  return answer && answer->is_dict() ? answer : nullptr;
}

// The SQL of the default answer (data.default.query_sql), or null when it holds no SQL text.
inline const pycompat::Value* default_query_sql(const pycompat::Value& response) {
  const pycompat::Value* answer = default_answer(response);
  const pycompat::Value* text = answer ? answer->as_dict().find("query_sql") : nullptr;
  return text && text->is_str() ? text : nullptr;
}

// The same as a text, for a test that expects SQL: a response without it fails the test
// with an error of its own.
inline std::string default_sql(const pycompat::Value& response) {
  const pycompat::Value* text = default_query_sql(response);
  if (text == nullptr) throw std::runtime_error("no SQL in the response");
  return std::string(text->as_str());
}

enum class CompileClass { Compiled, Refused, Failed };

struct SortedCompilation {
  CompileClass sorted = CompileClass::Failed;
  // The SQL of the default answer, when compiled.
  std::string sql;
  // True when the request entry answered (compiled, or an answer without SQL).
  bool answered = false;
  // The error's code and kind, when an error of the engine left the request entry.
  std::optional<std::string> code;
  bool user_error = false;
  // The error's message ("no SQL in the response" for an answer without SQL).
  std::string error;
};

inline SortedCompilation sort_compilation(const orchestrator::QueryArgs& args, const char* user) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{user, "local", pycompat::Value()});
  SortedCompilation out;
  try {
    const pycompat::Value response = orchestrator::query_lu_helper(args);
    out.answered = true;
    if (const pycompat::Value* text = default_query_sql(response)) {
      out.sorted = CompileClass::Compiled;
      out.sql = std::string(text->as_str());
    } else {
      out.error = "no SQL in the response";
    }
  } catch (const shared::UserException& e) {
    // A user error is a refusal only when it says which one it is.
    out.sorted = e.code().empty() ? CompileClass::Failed : CompileClass::Refused;
    out.code = e.code();
    out.user_error = true;
    out.error = e.what();
  } catch (const shared::LumoraError& e) {
    out.code = e.code();
    out.error = e.what();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace lumora::testing_support
