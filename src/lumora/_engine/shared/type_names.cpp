#include "lumora/_engine/shared/type_names.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace lumora::shared {

namespace {

constexpr std::string_view kGeoTypes[] = {
    "GEOM_POINT",           "GEOG_POINT",           "GEOM_LINESTRING",   "GEOG_LINESTRING",
    "GEOM_POLYGON",         "GEOG_POLYGON",         "GEOM_MULTIPOINT",   "GEOG_MULTIPOINT",
    "GEOM_MULTILINESTRING", "GEOG_MULTILINESTRING", "GEOM_MULTIPOLYGON", "GEOG_MULTIPOLYGON",
    "GEOM_MULTIANY",        "GEOG_MULTIANY"};

TypeMapping with_geometry(TypeMapping mapping) {
  for (std::string_view t : kGeoTypes) mapping.emplace(std::string(t), "GEOMETRY");
  return mapping;
}

}  // namespace

std::span<const std::string_view> geo_type_names() { return kGeoTypes; }

const std::map<LanguageEnum, TypeMapping>& type_mappings() {
  static const std::map<LanguageEnum, TypeMapping> mappings = {
      {LanguageEnum::DUCKDB, with_geometry({{"INT", "INTEGER"}})},
      // Trino's TIMESTAMP is timestamp(3), which rounds the microseconds of a time stamp away.
      // Its single-precision type is REAL (it has no FLOAT type).
      {LanguageEnum::TRINO, with_geometry({{"INTERVAL", "INTERVAL DAY TO SECOND"},
                                           {"TIMESTAMP", "TIMESTAMP(6)"},
                                           {"FLOAT", "REAL"}})},
      // BigQuery has one integer type and one floating-point type: the narrower ones
      // are written as INT64 and FLOAT64 (INT8, INT16, INT32 and FLOAT32 are no types of
      // it).
      {LanguageEnum::BIGQUERY,
       {{"TINYINT", "INT64"},
        {"SMALLINT", "INT64"},
        {"INT", "INT64"},
        {"BIGINT", "INT64"},
        {"FLOAT", "FLOAT64"},
        {"DOUBLE", "FLOAT64"},
        {"DECIMAL", "NUMERIC"},
        {"VARCHAR", "STRING"}}},
      {LanguageEnum::DATAFUSION, {{"JSON", "VARCHAR"}}},
      {LanguageEnum::DATAFUSION_ARROW,
       {{"TINYINT", "Int8"},
        {"SMALLINT", "Int16"},
        {"INT", "Int32"},
        {"BIGINT", "Int64"},
        {"FLOAT", "Float32"},
        {"DOUBLE", "Float64"},
        {"VARCHAR", "Utf8"},
        {"BOOLEAN", "Boolean"},
        {"JSON", "Utf8"}}},
      {LanguageEnum::SQLITE,
       {{"INT", "INTEGER"},
        {"TINYINT", "INTEGER"},
        {"SMALLINT", "INTEGER"},
        {"BIGINT", "INTEGER"}}},
  };
  return mappings;
}

namespace {

// `type_mappings` laid out for lookups made once per written type: per language (by its
// position in the enumeration) the mapped names sorted for a binary search, and the spelling of
// each data type by its position (empty where the type keeps its own name). Built once from the
// fixed mappings; the views point into them.
struct SpellingIndex {
  using Entry = std::pair<std::string_view, std::string_view>;
  std::array<std::vector<Entry>, enum_count<LanguageEnum>()> by_name;
  std::array<std::array<std::string_view, enum_count<DataTypeEnum>()>, enum_count<LanguageEnum>()>
      by_family{};
};

// Names ordered by length first: most comparisons of a search then stop at the length,
// and only names of one length compare their bytes. Any strict order serves an exact
// lookup.
bool name_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

SpellingIndex build_spelling_index() {
  SpellingIndex out;
  for (const auto& [language, names] : type_mappings()) {
    const auto lang = static_cast<std::size_t>(language);
    auto& row = out.by_name[lang];
    for (const auto& [name, spelling] : names) row.emplace_back(name, spelling);
    std::sort(row.begin(), row.end(),
              [](const SpellingIndex::Entry& a, const SpellingIndex::Entry& b) {
                return name_before(a.first, b.first);
              });
    for (const DataTypeEnum& type : enum_members<DataTypeEnum>()) {
      const auto it = names.find(enum_name(type));
      if (it != names.end()) out.by_family[lang][static_cast<std::size_t>(type)] = it->second;
    }
  }
  return out;
}

const SpellingIndex& spelling_index() {
  static const SpellingIndex index = build_spelling_index();
  return index;
}

}  // namespace

std::string_view dialect_type_name(LanguageEnum language, std::string_view type_name) {
  const auto& row = spelling_index().by_name[static_cast<std::size_t>(language)];
  const auto it = std::lower_bound(
      row.begin(), row.end(), type_name,
      [](const SpellingIndex::Entry& e, std::string_view n) { return name_before(e.first, n); });
  return it != row.end() && it->first == type_name ? it->second : type_name;
}

std::string_view dialect_type_name(LanguageEnum language, DataTypeEnum type) {
  const std::string_view spelling =
      spelling_index()
          .by_family[static_cast<std::size_t>(language)][static_cast<std::size_t>(type)];
  return spelling.empty() ? enum_name(type) : spelling;
}

}  // namespace lumora::shared
