#pragma once
// Execution backends, the two ways of producing SQL, and the fixed pairing of each
// backend with the dialect and production path it needs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::shared {

LUMORA_STRING_ENUM(BackendEnum, DUCKDB, TRINO, BIGQUERY, SERVING, JJ_DUCKDB)

// JINJA: SQL assembled from compiled templates; SQLGLOT: SQL generated from SQL trees.
LUMORA_STRING_ENUM(SqlEmitter, JINJA, SQLGLOT)

struct CompilationTarget {
  LanguageEnum dialect;
  SqlEmitter emitter;

  friend bool operator==(const CompilationTarget&, const CompilationTarget&) = default;
};

struct BackendProfile {
  BackendEnum backend;
  CompilationTarget compilation;

  LanguageEnum compilation_language() const { return compilation.dialect; }
  SqlEmitter compilation_emitter() const { return compilation.emitter; }
  // The backend's name in lower case ("jj_duckdb").
  std::string harness_label() const;

  friend bool operator==(const BackendProfile&, const BackendProfile&) = default;
};

// The profile of every backend, in the table's order: DUCKDB, JJ_DUCKDB, TRINO,
// BIGQUERY, SERVING.
const std::vector<BackendProfile>& backend_profiles();
const BackendProfile& backend_profile(BackendEnum backend);
// The backends that run each dialect: DUCKDB -> DUCKDB, JJ_DUCKDB; TRINO -> TRINO;
// BIGQUERY -> BIGQUERY; DATAFUSION -> SERVING.
const std::vector<std::pair<LanguageEnum, std::vector<BackendEnum>>>& dialect_to_backends();

// No backend means DUCKDB.
const BackendProfile& resolve_backend_profile(std::optional<BackendEnum> backend = std::nullopt);
// A backend named by text (trimmed, any case); an unknown name fails with
// "BACKEND-NOT-SUPPORTED".
const BackendProfile& resolve_backend_profile(std::string_view backend);

std::optional<BackendEnum> language_to_backend(LanguageEnum language,
                                               std::optional<SqlEmitter> emitter = std::nullopt);
// Each backend once, in the order of first appearance.
std::vector<BackendEnum> backends_for_dialects(const std::vector<LanguageEnum>& dialects);

}  // namespace lumora::shared
