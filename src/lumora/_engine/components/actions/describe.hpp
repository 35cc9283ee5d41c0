#pragma once
// DESCRIBE: the full definition of each named feature, as data. The answer is recorded
// under "entities" and as SQL that returns one row of one VARCHAR column "OUTPUT" holding
// the list of described features as JSON, narrowed by FIELDS (...) when given.

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// Does nothing when the request holds no DESCRIBE naming a feature. Fails with the
// application error "ENTITIES-OVERWRITTEN" when the output data already holds
// "entities", and with the lookup's error for a name found neither among the request's
// features nor in the registry; nothing is recorded then.
void describe(const parser::AntlrActions& actions, const pycompat::Value& used_global_properties,
              bool is_explain_only, shared::LanguageEnum language,
              const Translation& feature_details_from_antlr_actions);

}  // namespace lumora::actions
