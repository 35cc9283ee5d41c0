#pragma once
// SHOW CREATE FEATURES: the text that re-creates the named features with their closure
// (query language), or the SQL that computes them in a dialect (LANGUAGE option). The
// answer is the text under "code_snippet" and a one-row static query under "query_sql".

#include <string>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

struct Translation;

void show_create_features(const parser::AntlrActions& actions,
                          const pycompat::Value& used_global_properties, bool is_explain_only,
                          shared::LanguageEnum language,
                          const Translation& feature_details_from_antlr_actions);

std::string _omrel_recreate_text(const std::vector<std::string>& features);
std::string _dialect_sql_for_features(const std::vector<std::string>& features,
                                      shared::LanguageEnum language);
std::string _strip_query_sql_wrapper(std::string_view query_sql);

}  // namespace lumora::actions
