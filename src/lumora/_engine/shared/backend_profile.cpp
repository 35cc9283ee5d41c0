/*
 * Answers, from fixed tables, which dialect and emitter a backend compiles with and which backends
 * run a dialect. A lookup by enum or by text ends in backend_profile, which scans the profile
 * table and returns a reference into it. The opposite direction goes through language_to_backend
 * for a single answer or backends_for_dialects for a merged list. Both tables and the switch in
 * language_to_backend state the same pairing, so a new backend has to be entered in each of them.
 */
#include "lumora/_engine/shared/backend_profile.hpp"

#include <algorithm>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::shared {

std::string BackendProfile::harness_label() const { return text::lower(enum_name(backend)); }

const std::vector<BackendProfile>& backend_profiles() {
  using B = BackendEnum;
  using L = LanguageEnum;
  // Built once, on the first call, and kept until the process ends, which is what lets
  // backend_profile hand out references to its elements.
  static const std::vector<BackendProfile> profiles = {
      {B::DUCKDB, {L::DUCKDB, SqlEmitter::SQLGLOT}},
      {B::JJ_DUCKDB, {L::DUCKDB, SqlEmitter::JINJA}},
      {B::TRINO, {L::TRINO, SqlEmitter::SQLGLOT}},
      {B::BIGQUERY, {L::BIGQUERY, SqlEmitter::SQLGLOT}},
      {B::SERVING, {L::DATAFUSION, SqlEmitter::SQLGLOT}},
  };
  return profiles;
}

const BackendProfile& backend_profile(BackendEnum backend) {
  for (const BackendProfile& p : backend_profiles()) {
    if (p.backend == backend) return p;
  }
  return backend_profiles().front();  // unreachable: every backend has a profile
}

const std::vector<std::pair<LanguageEnum, std::vector<BackendEnum>>>& dialect_to_backends() {
  using B = BackendEnum;
  using L = LanguageEnum;
  static const std::vector<std::pair<LanguageEnum, std::vector<BackendEnum>>> table = {
      {L::DUCKDB, {B::DUCKDB, B::JJ_DUCKDB}},
      {L::TRINO, {B::TRINO}},
      {L::BIGQUERY, {B::BIGQUERY}},
      {L::DATAFUSION, {B::SERVING}},
  };
  return table;
}

const BackendProfile& resolve_backend_profile(std::optional<BackendEnum> backend) {
  return backend_profile(backend.value_or(BackendEnum::DUCKDB));
}

const BackendProfile& resolve_backend_profile(std::string_view backend) {
  // Trimming and upper-casing bring the text to the spelling of the enumerators, so " jj_duckdb "
  // is looked up as JJ_DUCKDB.
  const std::string name = text::upper(text::strip(backend));
  if (const BackendEnum* member = enum_find_name<BackendEnum>(name))
    return backend_profile(*member);
  std::vector<std::string_view> names(enum_detail::members_array<BackendEnum>.size());
  std::transform(enum_members<BackendEnum>().begin(), enum_members<BackendEnum>().end(),
                 names.begin(), [](BackendEnum b) { return enum_name(b); });
  // Sorting makes the message independent of the enum's order: ['BIGQUERY', 'DUCKDB', 'JJ_DUCKDB',
  // 'SERVING', 'TRINO'].
  std::sort(names.begin(), names.end());
  std::string listed = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) listed += ", ";
    listed += "'" + std::string(names[i]) + "'";
  }
  listed += "]";
  throw ApplicationException(
      "BACKEND-NOT-SUPPORTED",
      "Unsupported backend: " + std::string(backend) + ". Expected one of " + listed + ".");
}

std::optional<BackendEnum> language_to_backend(LanguageEnum language,
                                               std::optional<SqlEmitter> emitter) {
  switch (language) {
    case LanguageEnum::DUCKDB:
      // An absent emitter compares unequal to JINJA and so gives DUCKDB. The other dialects have
      // one backend and ignore the emitter.
      return emitter == SqlEmitter::JINJA ? BackendEnum::JJ_DUCKDB : BackendEnum::DUCKDB;
    case LanguageEnum::TRINO:
      return BackendEnum::TRINO;
    case LanguageEnum::BIGQUERY:
      return BackendEnum::BIGQUERY;
    case LanguageEnum::DATAFUSION:
      return BackendEnum::SERVING;
    default:
      return std::nullopt;
  }
}

std::vector<BackendEnum> backends_for_dialects(const std::vector<LanguageEnum>& dialects) {
  std::vector<BackendEnum> out;
  for (LanguageEnum dialect : dialects) {
    for (const auto& [language, backends] : dialect_to_backends()) {
      if (language != dialect) continue;
      for (BackendEnum b : backends) {
        // {DUCKDB, TRINO, DUCKDB} gives DUCKDB, JJ_DUCKDB, TRINO, as the repeated dialect finds
        // its backends already present. A dialect without a table row adds nothing.
        if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
      }
    }
  }
  return out;
}

}  // namespace lumora::shared
