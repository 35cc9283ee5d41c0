#pragma once
// The rows of a source mapping whose content is a literal written in the query (CSV, TSV
// or JSON), read as key tuples at compile time, and the first repeated tuple.

#include <optional>
#include <string>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::static_analyses {

// One value per key column, in key-column order: text for CSV and TSV, the JSON kind for
// JSON (objects and arrays as their canonical JSON text).
using KeyTuple = std::vector<pycompat::Value>;

// An EXTERNAL_COLUMNS or INLINE_COLUMNS feature whose source_type is CSV, TSV or JSON.
bool is_literal_bind_source(const std::string& source_name,
                            datamodel::LocalFeatures& local_features);
// The key tuples of the literal's rows, in row order; nothing when the source is not a
// literal or its content cannot be read; an empty list when it yields nothing to compare.
std::optional<std::vector<KeyTuple>> key_tuples_for_columns(
    const std::string& source_name, const std::vector<std::string>& key_columns,
    datamodel::LocalFeatures& local_features);
// The first tuple equal to an earlier one (the later occurrence); values compare as
// Python values do (1 == 1.0 == True).
std::optional<KeyTuple> first_duplicate(const std::vector<KeyTuple>& key_tuples);

}  // namespace lumora::translator::static_analyses
