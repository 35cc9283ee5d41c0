#include "lumora/_engine/shared/type_names.hpp"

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

const std::map<LanguageEnum, TypeMapping>& type_mappings() {
  static const std::map<LanguageEnum, TypeMapping> mappings = {
      {LanguageEnum::DUCKDB, with_geometry({{"INT", "INTEGER"}})},
      {LanguageEnum::TRINO, with_geometry({{"INTERVAL", "INTERVAL DAY TO SECOND"}})},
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

std::string_view dialect_type_name(LanguageEnum language, std::string_view type_name) {
  const auto& mappings = type_mappings();
  auto lang = mappings.find(language);
  if (lang == mappings.end()) return type_name;
  auto it = lang->second.find(type_name);
  return it == lang->second.end() ? type_name : std::string_view(it->second);
}

}  // namespace lumora::shared
