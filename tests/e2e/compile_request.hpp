#pragma once
// Helpers of the end-to-end suites: one request compiled through the request entry (a fresh
// request context, then its answer or the code of its error), and test names of cases.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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

// The compiled SQL of a response's default answer, or nullptr when it holds none.
const pycompat::Value* answer_sql(const pycompat::Value& response);

// With LUMORA_SQL_DUMP=FILE set, every compiled request appends one line to FILE: the
// request, its dialect, emitter and level, then its SQL or its error code (newlines written
// as \n). Sorted, two such files of the same suites tell whether a change moved any output.
inline void dump_outcome(const char* query, shared::LanguageEnum language,
                         shared::SqlEmitter emitter, const char* level, const char* reference,
                         const std::string& result) {
  const char* path = std::getenv("LUMORA_SQL_DUMP");
  if (!path || !*path) return;
  auto flat = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\\') {
        out += "\\\\";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string line = flat(query) + "\t" + std::to_string(static_cast<int>(language)) + "\t" +
                     std::to_string(static_cast<int>(emitter)) + "\t" + level + "\t" + reference +
                     "\t" + flat(result) + "\n";
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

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
  Outcome out;
  try {
    out = {orchestrator::query_lu_helper(args), std::nullopt, {}};
  } catch (const shared::LumoraError& e) {
    out = {pycompat::Value(), e.code(), e.what()};
  }
  if (out.error) {
    dump_outcome(query, language, emitter, level, reference, "ERROR " + *out.error);
  } else {
    const pycompat::Value* sql = answer_sql(out.response);
    dump_outcome(query, language, emitter, level, reference,
                 sql ? std::string(sql->as_str()) : std::string("NO SQL"));
  }
  return out;
}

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
