#pragma once
// A prepared-statement request: the selection of the features its SELECT statements name,
// compiled against the request's canonical base into the query language itself (template
// emitter), recorded under "code_snippet". No statement of the language makes such an
// action; the handler serves the actions a caller of the pipeline supplies.

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// Nothing without a prepared-statement action; "PREPARE-PREPARED-STATEMENT-NO-FEATURES"
// when the selections name no feature. Errors of the compilation pass unchanged.
void prepare_prepared_statement(const parser::AntlrActions& actions,
                                const pycompat::Value& used_global_properties, bool is_explain_only,
                                shared::LanguageEnum language,
                                const Translation& feature_details_from_antlr_actions);

// The names a SELECT action lists, in order, each identifier mapped to its feature name.
std::vector<std::string> selected_feature_names(const parser::AntlrAction& action,
                                                const Translation& translation);

}  // namespace lumora::actions
