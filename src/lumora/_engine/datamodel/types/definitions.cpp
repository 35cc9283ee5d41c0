/*
 * Holds the type templates as one compile-time table and offers it in two ways: whole, as a span,
 * or one text at a time by key. Both read the same constant array, so nothing is allocated and the
 * views handed out stay valid for the life of the program.
 */
#include "lumora/_engine/datamodel/types/definitions.hpp"

namespace lumora::datamodel {

namespace {

// A key is a type class name with the language name appended directly. Each key stands alone: an
// entry for one language does not inherit from the bare one, which is why ArrayTypeBIGQUERY
// repeats the text of ArrayType.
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
     "STRUCT<{% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %}>"},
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

// The match is exact and case-sensitive, with no fallback from a language key to the bare class:
// "DecimalType" is found, "DecimalTypeDUCKDB" gives nothing.
std::optional<std::string_view> type_template(std::string_view key) {
  // A linear scan is enough for a table this short; the first matching entry wins.
  for (const TypeTemplate& t : kTypeTemplates) {
    if (t.key == key) return t.text;
  }
  return std::nullopt;
}

}  // namespace lumora::datamodel
