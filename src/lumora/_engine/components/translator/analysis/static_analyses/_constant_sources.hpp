#pragma once
// The rows of a source mapping whose content is a literal written in the query (CSV, TSV
// or JSON), read at compile time, and the first repeated key among them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::static_analyses {

// An EXTERNAL_COLUMNS or INLINE_COLUMNS feature whose source_type is CSV, TSV or JSON.
bool is_literal_bind_source(const std::string& source_name,
                            datamodel::LocalFeatures& local_features);
// The same, with the place in the set where the feature of that name may be (`hint`, any
// value): the set's feature there is read while it holds the name (a valid one), and `hint`
// is set to npos otherwise, so that a caller whose hints stop holding can stop giving them.
bool is_literal_bind_source(const std::string& source_name, datamodel::LocalFeatures& lf,
                            std::size_t& hint);

// What the literal rows of a source say of one key (one value per key column: text for CSV
// and TSV, the JSON kind for JSON, objects and arrays as their canonical JSON text; values
// compare as Python values do, 1 == 1.0 == True).
struct KeyRepeat {
  enum class Answer : std::uint8_t {
    // Not a literal, content that cannot be read, or no row to compare.
    NotCompared,
    // Every row's key differs from the others'.
    Distinct,
    // A key of a later row equals an earlier one's.
    Repeated
  };
  Answer answer = Answer::NotCompared;
  // The first repeated key (its later row), each value as `str` spells it.
  std::vector<std::string> values;
};

// The answer for `key_columns` of the rows of `source_name`'s literal content.
KeyRepeat repeated_key(const std::string& source_name, const std::vector<std::string>& key_columns,
                       datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::static_analyses
