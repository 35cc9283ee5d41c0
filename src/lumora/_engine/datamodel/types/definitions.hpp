#pragma once
// Type names per dialect: how each dialect spells a type name of the query language, and
// the templates that describe how composite and parameterised types are written.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::datamodel {

using TypeMapping = std::map<std::string, std::string, std::less<>>;

// Language -> (query-language type name -> dialect spelling); built once, never changed.
// Languages without an entry spell every type as the query language does.
const std::map<shared::LanguageEnum, TypeMapping>& type_mappings();

// The dialect's spelling of a data type name: the mapped name, or the name itself when
// the language or the name has no entry.
std::string_view dialect_type_name(shared::LanguageEnum language, std::string_view type_name);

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
