#pragma once
// Type names per dialect: how each dialect spells a type name of the query language, and
// the templates that describe how composite and parameterised types are written.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/type_names.hpp"

namespace lumora::datamodel {

// The dialect spellings of type names live with the shared services (the templates'
// get_data_type_string reads them too); they belong to this module's surface as well.
using shared::dialect_type_name;
using shared::type_mappings;
using shared::TypeMapping;

// One template of `type_templates`: a type-class name, optionally followed directly by a
// language name ("RowTypeDUCKDB"), and the template text in the template language.
struct TypeTemplate {
  std::string_view key;
  std::string_view text;
};

// The 17 type templates, in table order. The type classes write exactly what these
// templates render (the type-model tests render them to check it).
std::span<const TypeTemplate> type_templates();
// The template text of a key, or nothing.
std::optional<std::string_view> type_template(std::string_view key);

}  // namespace lumora::datamodel
