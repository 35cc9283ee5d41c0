#include "lumora/_engine/components/translator/analysis/static_analyses/_constant_sources.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/json.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::static_analyses {

using datamodel::LocalFeatures;
using pycompat::Value;

namespace {

// One value per key column, in key-column order.
using KeyTuple = std::vector<Value>;

// A literal that cannot be turned into key tuples: the reader gives nothing.
struct MalformedLiteral : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_literal_type(std::string_view type) {
  return type == "CSV" || type == "TSV" || type == "JSON";
}

std::optional<std::string> param_str(const datamodel::Feature& feature,
                                     const std::string& feature_name, std::string_view param,
                                     LocalFeatures& lf) {
  const datamodel::ExprPtr& expr = feature_param(feature, feature_name, param, lf);
  if (expr->is_empty()) return std::nullopt;
  return expr->get_value_str();
}

std::string prepare(std::string_view content) {
  return std::string(pycompat::strip(rewrites::dedent(content)));
}

std::vector<KeyTuple> key_tuples_from_dsv(std::string_view content,
                                          const std::vector<std::string>& key_columns,
                                          char delimiter) {
  std::vector<std::vector<std::string>> records;
  try {
    records = rewrites::read_delimited_records(prepare(content), delimiter);
  } catch (const std::runtime_error& e) {
    throw MalformedLiteral(e.what());
  }
  if (records.size() < 2) return {};
  std::vector<std::string> header;
  for (const std::string& cell : records.front())
    header.push_back(pycompat::lower(pycompat::strip(cell)));
  std::vector<std::size_t> indices;
  for (const std::string& column : key_columns) {
    const auto it = std::find(header.begin(), header.end(), pycompat::lower(column));
    if (it == header.end()) return {};
    indices.push_back(static_cast<std::size_t>(it - header.begin()));
  }
  if (indices.empty()) throw MalformedLiteral("no key columns");
  const std::size_t largest = *std::max_element(indices.begin(), indices.end());
  std::vector<KeyTuple> tuples;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() <= largest) continue;
    KeyTuple tuple;
    for (std::size_t index : indices) tuple.emplace_back(records[r][index]);
    tuples.push_back(std::move(tuple));
  }
  return tuples;
}

std::vector<KeyTuple> key_tuples_from_json(std::string_view content,
                                           const std::vector<std::string>& key_columns) {
  Value decoded;
  try {
    decoded = pycompat::loads(prepare(content));
  } catch (const std::exception& e) {
    throw MalformedLiteral(e.what());
  }
  if (!decoded.is_list()) return {};
  pycompat::DumpOptions canonical;
  canonical.sort_keys = true;
  std::vector<KeyTuple> tuples;
  for (const Value& element : decoded.as_list()) {
    if (!element.is_dict()) return {};
    std::unordered_map<std::string, const Value*> view;
    for (const auto& entry : element.as_dict()) {
      if (entry.key.is_str()) view[pycompat::lower(entry.key.as_str())] = &entry.value;
    }
    KeyTuple tuple;
    for (const std::string& column : key_columns) {
      const auto it = view.find(pycompat::lower(column));
      if (it == view.end()) return {};
      const Value& value = *it->second;
      tuple.push_back(value.is_list() || value.is_dict() ? Value(pycompat::dumps(value, canonical))
                                                         : value);
    }
    tuples.push_back(std::move(tuple));
  }
  return tuples;
}

// A hash that agrees with Python equality for the kinds a key tuple holds: numbers equal
// by value hash alike, texts by their bytes.
std::size_t value_hash(const Value& value) {
  if (value.is_str()) return std::hash<std::string_view>{}(value.as_str());
  if (value.is_bool()) return std::hash<double>{}(value.as_bool() ? 1.0 : 0.0);
  if (value.is_int64()) return std::hash<double>{}(static_cast<double>(value.as_int()));
  if (value.is_float()) return std::hash<double>{}(value.as_float());
  return 0;  // None and very large integers share one bucket; equality decides.
}

// The first tuple equal to an earlier one (the later occurrence).
std::optional<KeyTuple> first_duplicate(const std::vector<KeyTuple>& key_tuples) {
  std::unordered_multimap<std::size_t, std::size_t> seen;
  for (std::size_t i = 0; i < key_tuples.size(); ++i) {
    std::size_t hash = key_tuples[i].size();
    for (const Value& value : key_tuples[i]) hash = hash * 1000003u ^ value_hash(value);
    const auto [from, to] = seen.equal_range(hash);
    for (auto it = from; it != to; ++it) {
      if (key_tuples[it->second] == key_tuples[i]) return key_tuples[i];
    }
    seen.emplace(hash, i);
  }
  return std::nullopt;
}

// The answer for the key columns of a literal of `type` (CSV, TSV or JSON).
KeyRepeat compare_keys(const std::string& type, const std::string& content,
                       const std::vector<std::string>& key_columns) {
  std::vector<KeyTuple> tuples;
  try {
    tuples = type == "JSON" ? key_tuples_from_json(content, key_columns)
                            : key_tuples_from_dsv(content, key_columns, type == "CSV" ? ',' : '\t');
  } catch (const MalformedLiteral&) {
    return {};
  }
  KeyRepeat out;
  if (tuples.empty()) return out;
  const std::optional<KeyTuple> duplicate = first_duplicate(tuples);
  if (!duplicate) {
    out.answer = KeyRepeat::Answer::Distinct;
    return out;
  }
  out.answer = KeyRepeat::Answer::Repeated;
  for (const Value& value : *duplicate) out.values.push_back(value.str());
  return out;
}

// What an answer of compare_keys is made from.
struct KeyRepeatKey {
  std::string type, content;
  std::vector<std::string> key_columns;
};
constexpr std::size_t kMemoEntries = 8;
constexpr std::size_t kMemoContentLimit = std::size_t{1} << 16;

}  // namespace

bool is_literal_bind_source(const std::string& source_name, LocalFeatures& lf) {
  std::size_t hint = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  return is_literal_bind_source(source_name, lf, hint);
}

bool is_literal_bind_source(const std::string& source_name, LocalFeatures& lf, std::size_t& hint) {
  // A valid name (one without quotes) that the set holds finds the set's own feature under
  // that name in registry::get_feature, which is read here directly: the checks ask this of
  // every parsed name, and most are no source mapping. Any other name takes that lookup,
  // with its errors. The place hinted holds the set's feature of the name when its key is the
  // name (names are unique in the set).
  const datamodel::Feature* held = nullptr;
  const auto& features = lf.features();
  const bool valid = shared::is_valid_name(source_name);
  if (valid && features.holds_at(hint, source_name)) {
    held = features[hint].second.get();
  } else {
    hint = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
    if (valid) held = lf.get(source_name);
  }
  const datamodel::Feature& source =
      held != nullptr ? *held : registry::get_feature(source_name, lf);
  if (!is_source_mapping_function(source.function)) return false;
  const auto type = param_str(source, source_name, "source_type", lf);
  return type && is_literal_type(*type);
}

KeyRepeat repeated_key(const std::string& source_name, const std::vector<std::string>& key_columns,
                       LocalFeatures& lf) {
  const datamodel::Feature& source = registry::get_feature(source_name, lf);
  const auto type = param_str(source, source_name, "source_type", lf);
  if (!type || !is_literal_type(*type)) return {};
  const auto content = param_str(source, source_name, "source_content", lf);
  if (!content) return {};
  // The answer depends on the type, the content and the key columns alone, so it is kept
  // under all three: a request reads the same literal in several checks, and the same query
  // comes again. Large contents are read each time rather than held.
  thread_local LastAnswers<KeyRepeatKey, KeyRepeat, kMemoEntries> memo;
  const bool kept = content->size() <= kMemoContentLimit;
  if (kept) {
    const KeyRepeat* found = memo.find_if([&](const KeyRepeatKey& key) {
      return key.content == *content && key.type == *type && key.key_columns == key_columns;
    });
    if (found != nullptr) return *found;
  }
  KeyRepeat answer = compare_keys(*type, *content, key_columns);
  if (kept) memo.keep({*type, *content, key_columns}, answer);
  return answer;
}

}  // namespace lumora::translator::static_analyses
