#pragma once
// Type names per dialect: how each dialect spells a type name of the query language.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::shared {

// The geometry and geography type names of the query language (GEOM_POINT, GEOG_POINT, ...).
std::span<const std::string_view> geo_type_names();

using TypeMapping = std::map<std::string, std::string, std::less<>>;

// Language -> (query-language type name -> dialect spelling); built once, never changed.
// Languages without an entry spell every type as the query language does.
const std::map<LanguageEnum, TypeMapping>& type_mappings();

// The dialect's spelling of a data type name: the mapped name, or the name itself when
// the language or the name has no entry.
std::string_view dialect_type_name(LanguageEnum language, std::string_view type_name);

// The same for a data type given by its member: its name's spelling in the dialect, found
// by position rather than by comparing names.
std::string_view dialect_type_name(LanguageEnum language, DataTypeEnum type);

}  // namespace lumora::shared
