#pragma once
// Expressions and types as template values: the objects through which SQL templates see
// the nodes and types that the template helpers hand them (`p('expr')`, `gto(node)`),
// with the accessors and predicates the catalogue's templates call.

#include <memory>
#include <string_view>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// An expression as a template value (None for a null expression).
pycompat::Value expr_value(datamodel::ExprPtr expr);
// The expression a value holds, or null.
const datamodel::ExprPtr* expr_in_value(const pycompat::Value& value);
// A type as a template value (None for a null type).
pycompat::Value type_value(datamodel::TypePtr type);
// An identifier writer as a template callable (`wi`): a name, an identifier expression
// (its name) or a prefix and a name.
pycompat::Value writer_value(IdentifierWriter writer, const char* name);
// The type a value holds, or null.
const datamodel::TypePtr* type_in_value(const pycompat::Value& value);
// A feature set as a template value (`local_features`), and the set a value holds, or null.
pycompat::Value feature_set_value(std::shared_ptr<const datamodel::LocalFeatures> features);
const datamodel::LocalFeatures* feature_set_in_value(const pycompat::Value& value);

// The template global "table_name": a request's table name through the dialect's
// identifier quoting; "TABLE-NAME-NOT-VALID" for text that is no dotted table name.
pycompat::Value table_name_factory(shared::LanguageEnum language);
// The type of a node a template hands over: a feature name or an identifier gives its
// feature's type, a literal, array or row its own; any other node is the user error
// "TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER".
datamodel::TypePtr get_type_object(const pycompat::Value& node,
                                   const datamodel::LocalFeatures& local_features);
// The template value "LanguageEnum": the members of LanguageEnum by name. A template could
// change the dict it is given, so each caller gets a dict of its own.
pycompat::Value language_enum_members();

}  // namespace lumora::translator
