#pragma once
// Post-processing of finished SQL text: a schema-free optimisation (CTE elimination and
// simplification), pretty-printing and transpiling, each returning its input unchanged
// (with a warning logged) when the text cannot be processed. A language without an SQL
// dialect raises "LANGUAGE-NOT-AVAILABLE" before any text is touched.

#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::sqlg {

std::string sqlg_optimize(shared::LanguageEnum language, const std::string& sql);
std::string sqlglot_pretty_print(shared::LanguageEnum language, const std::string& sql);
std::string sqlglot_transpile(shared::LanguageEnum source_language,
                              shared::LanguageEnum target_language, const std::string& sql);

// Removes /* ... */ comments outside string literals, quoted identifiers and line comments;
// an unterminated comment stays with everything after it.
std::string strip_sql_comments(std::string_view sql);

// The optimisation log: off by default; when on, each sqlg_optimize call writes its input
// and result to a file of its own in `directory` (default "logs/optimize").
void set_optimization_log(bool enabled, std::optional<std::string> directory = std::nullopt);

}  // namespace lumora::sqlg
