#pragma once
// The static-rows answer: SQL in the target dialect that returns rows the compiler already
// holds (listings, formatted text, DESCRIBE and EXPLAIN payloads) as a constant table.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// (column name, type in the query language's notation).
using FixedColumns = std::vector<std::pair<std::string, std::string>>;

// `data` is a list of dictionaries (column name to value; a missing or None value is
// NULL). With `fixed_columns` the columns are those, in order; without, every key of
// every row in first-seen order, typed VARCHAR. BigQuery gets an UNNEST over an array of
// STRUCTs of strings, every other language a VALUES table; DataFusion types JSON columns
// as VARCHAR. Values reach the SQL only as escaped literals.
std::string generate_query_sql_to_return_static_data(
    const pycompat::Value& data, const std::optional<FixedColumns>& fixed_columns,
    shared::LanguageEnum language);

// The same with the columns given as a list of (name, type) pairs, or None.
std::string generate_query_sql_to_return_static_data(const pycompat::Value& data,
                                                     const pycompat::Value& fixed_columns,
                                                     shared::LanguageEnum language);

}  // namespace lumora::actions
