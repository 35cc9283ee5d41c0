#pragma once
// The guard over the SQL that tests compile: a compiled answer promises SQL its database
// accepts, so every test that compiles a full query hands the text here.
//
// - DuckDB SQL is prepared in a sandboxed embedded DuckDB (names, types and functions are
//   bound, nothing runs): `duckdb_refusal` gives DuckDB's message when it refuses.
// - BigQuery and DataFusion SQL is appended, with the request's name, to a file of the
//   folder named by LUMORA_SQL_TEXTS_DIR (CTest sets it); the test `dialect_texts_parse`
//   runs after the test programs and parses every text with a real SQL parser
//   (tests/support/check_dialect_texts.mjs). Without the variable nothing is recorded.
//
// `compiled_sql_refusal` does both for a text of any language: the test fails with the
// request's name and the reason it returns.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/json.hpp"
#include "pycompat/value.hpp"

namespace lumora::testing_support {

// DuckDB's message when it refuses to prepare `sql`, none when it prepares it.
inline std::optional<std::string> duckdb_refusal(std::string_view sql) {
  try {
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    duck.prepare(sql);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Appends a BigQuery or DataFusion text to this process's file of the texts folder (one
// JSON record a line: dialect, request, sql); other languages and a missing folder are
// ignored.
inline void record_dialect_text(shared::LanguageEnum language, std::string_view request,
                                std::string_view sql) {
  const char* dialect = language == shared::LanguageEnum::BIGQUERY     ? "bigquery"
                        : language == shared::LanguageEnum::DATAFUSION ? "datafusion"
                                                                       : nullptr;
  const char* dir = std::getenv("LUMORA_SQL_TEXTS_DIR");
  if (dialect == nullptr || dir == nullptr || *dir == '\0') return;
  static const std::string path = [dir] {
    std::filesystem::create_directories(dir);
    return std::string(dir) + "/texts-" + std::to_string(getpid()) + ".jsonl";
  }();
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << pycompat::dumps(pycompat::Value::dict({{"dialect", pycompat::Value(dialect)},
                                                {"request", pycompat::Value(request)},
                                                {"sql", pycompat::Value(sql)}}))
      << "\n";
}

// The guard for one compiled text: DuckDB's refusal of DuckDB SQL, none otherwise (BigQuery
// and DataFusion texts are recorded for the parser check).
inline std::optional<std::string> compiled_sql_refusal(shared::LanguageEnum language,
                                                       std::string_view request,
                                                       std::string_view sql) {
  if (language == shared::LanguageEnum::DUCKDB) {
    if (auto refusal = duckdb_refusal(sql)) {
      return "DuckDB refuses the SQL of \"" + std::string(request) + "\": " + *refusal;
    }
    return std::nullopt;
  }
  record_dialect_text(language, request, sql);
  return std::nullopt;
}

}  // namespace lumora::testing_support
