#pragma once
// The request's global properties: the properties of every USE statement merged into one
// dictionary, in statement order, a later statement replacing a property whole; the
// namespaces declared ("namespace_used_multiple") are joined, a later declaration of an
// alias (or of the namespace without alias) taking the place of the earlier one.

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// A new dictionary (empty without USE). A "properties" entry that is not a dictionary is
// a TypeError.
pycompat::Value use_global_properties(const parser::AntlrActions& actions);

}  // namespace lumora::actions
