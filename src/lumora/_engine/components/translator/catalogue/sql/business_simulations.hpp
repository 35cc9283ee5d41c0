#pragma once
// The SQL text generators of the deterministic draws: every draw starts from hash01, a
// number in [0, 1) taken from the MD5 digest of a key, so the same key gives the same value
// in every query. The generators take the target language and the SQL text of their
// arguments (a number argument is written in its plain decimal text) and return SQL text;
// the simulation chapter publishes them to the templates under their own names.

#include <cstdint>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::functions::business {

// The branches of the Poisson ladder, and the draw of its ELSE branch.
inline constexpr std::int64_t kSimulationsMaxPoissonK = 40;

// The fraction of a key for DuckDB, Trino, BigQuery and DataFusion; any other language is
// the application error "HASH01-LANGUAGE-NON-SUPPORTED".
std::string hash01(shared::LanguageEnum language, std::string_view hashing_key);
// `lower`, `upper` and the other numeric arguments: SQL text or a number.
std::string generate_sql_uniform(shared::LanguageEnum language, std::string_view hashing_key,
                                 const pycompat::Value& lower, const pycompat::Value& upper);
std::string generate_sql_normal(shared::LanguageEnum language, std::string_view hashing_key,
                                const pycompat::Value& mean, const pycompat::Value& stdev,
                                const pycompat::Value& lower, const pycompat::Value& upper);
std::string generate_sql_exponential(shared::LanguageEnum language, std::string_view hashing_key,
                                     const pycompat::Value& rate);
// The sum of var^j / j! for j from 0 to k as nested text ("1" for k <= 0).
std::string horner_partial_sum(std::int64_t k, std::string_view var);
std::string generate_sql_poisson(shared::LanguageEnum language, std::string_view hashing_key,
                                 const pycompat::Value& rate);
std::string generate_sql_lognormal(shared::LanguageEnum language, std::string_view hashing_key,
                                   const pycompat::Value& meanlog, const pycompat::Value& stdlog,
                                   const pycompat::Value& lower, const pycompat::Value& upper);
std::string generate_sql_geometric(shared::LanguageEnum language, std::string_view hashing_key,
                                   const pycompat::Value& probability);
std::string generate_sql_weibull(shared::LanguageEnum language, std::string_view hashing_key,
                                 const pycompat::Value& shape, const pycompat::Value& scale);

}  // namespace lumora::translator::functions::business
