#pragma once
// The EXTRACT entries of the conversion chapter: what other modules and the Python surface
// reach of them.

#include <string>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::functions {

// The SQL template of EXTRACT shared by DuckDB, Trino and BigQuery. The text is the same
// for every language: the template branches on the language it is rendered with.
std::string extract_template(shared::LanguageEnum language = shared::LanguageEnum::OMREL);

}  // namespace lumora::translator::functions
