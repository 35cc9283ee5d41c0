#include "lumora/_engine/datamodel/types/definitions.hpp"

namespace lumora::datamodel {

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

const std::map<shared::LanguageEnum, TypeMapping>& type_mappings() {
  using shared::LanguageEnum;
  static const std::map<LanguageEnum, TypeMapping> mappings = {
      {LanguageEnum::DUCKDB, with_geometry({{"INT", "INTEGER"}})},
      {LanguageEnum::TRINO, with_geometry({{"INTERVAL", "INTERVAL DAY TO SECOND"}})},
      {LanguageEnum::BIGQUERY,
       {{"TINYINT", "INT8"},
        {"SMALLINT", "INT16"},
        {"INT", "INT32"},
        {"BIGINT", "INT64"},
        {"FLOAT", "FLOAT32"},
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

std::string_view dialect_type_name(shared::LanguageEnum language, std::string_view type_name) {
  const auto& mappings = type_mappings();
  auto lang = mappings.find(language);
  if (lang == mappings.end()) return type_name;
  auto it = lang->second.find(type_name);
  return it == lang->second.end() ? type_name : std::string_view(it->second);
}

namespace {

constexpr TypeTemplate kTypeTemplates[] = {
    {"RowType",
     "ROW<{% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %}>"},
    {"RowTypeDUCKDB",
     "ROW({% for field in fields %}\"{{ field.name_duckdb }}\" {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %})"},
    {"RowTypeTRINO",
     "ROW({% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %})"},
    {"RowTypeBIGQUERY",
     "STRUCT<{% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %}>"},
    {"RowTypeDATAFUSION",
     "STRUCT({% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %})"},
    {"RowTypeDATAFUSION_ARROW",
     "Struct({% for field in fields %}\"{{ field.name | lower }}\": nullable {{ field.field_type "
     "}}{{', ' if not loop.last}}{% endfor %})"},
    {"ArrayType", "ARRAY<{{element_type}}>"},
    {"ArrayTypeDUCKDB", "{{element_type}}[]"},
    {"ArrayTypeTRINO", "ARRAY({{element_type}})"},
    {"ArrayTypeBIGQUERY", "ARRAY<{{element_type}}>"},
    {"ArrayTypeDATAFUSION", "ARRAY<{{element_type}}>"},
    {"ArrayTypeDATAFUSION_ARROW", "List({{element_type}})"},
    {"TimestampType",
     "{% if with_time_zone %}TIMESTAMPTZ{% if precision is not none %}({{precision}}){% endif %}{% "
     "else %}{{base}}{% if precision is not none %}({{precision}}){% endif %}{% endif %}"},
    {"DecimalType",
     "{{base}}({% if width is not none %}{{width}}{% endif %},{% if scale is not none "
     "%}{{scale}}{% endif %})"},
    {"ScalarTypeOMREL", "{{name}}{% if entity is not none %}#{{entity}}{% endif %}"},
    {"ScalarType", "{{name}}"},
    {"IndexType", "INDEX({{key_type}})"},
};

}  // namespace

std::span<const TypeTemplate> type_templates() { return kTypeTemplates; }

std::optional<std::string_view> type_template(std::string_view key) {
  for (const TypeTemplate& t : kTypeTemplates) {
    if (t.key == key) return t.text;
  }
  return std::nullopt;
}

}  // namespace lumora::datamodel
