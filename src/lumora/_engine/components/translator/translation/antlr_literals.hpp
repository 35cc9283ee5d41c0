#pragma once
// Typed values of parser literals: the data type of each literal kind the parser reports,
// the literal text checked against the rules of its type and converted to the value a
// literal expression of that type carries, and entity names inside type literals replaced
// by the absolute names the request resolved.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// Literal kind ("IntegerLiteral", "BIGINT", ...) to data type; 52 kinds.
const std::map<std::string, shared::DataTypeEnum, std::less<>>& LITERAL_EQUIVALENTS();
// Data type to the literal type name its text is checked under; 27 types.
const std::map<shared::DataTypeEnum, std::string>& data_type_enum_to_literal_type();

// A converted literal: the value, or for TYPE the type it denotes.
struct TypedLiteralValue {
  pycompat::Value value;
  datamodel::TypePtr type;
};

// "INVALID-BOOLEAN-LITERAL", "LITERAL-BINARY-INVALID-FORMAT",
// "INVALID-VALUE-FOR-LITERAL-TYPE" and the typed-literal errors of the checked types.
TypedLiteralValue get_value_with_the_right_type(const pycompat::Value& value,
                                                shared::DataTypeEnum type_);
TypedLiteralValue get_value_with_the_right_type(const datamodel::TypePtr& ready_type,
                                                shared::DataTypeEnum type_);
bool is_strict_true_false(const pycompat::Value& value);
void _validate_data_type_enum_literal(const pycompat::Value& value, shared::DataTypeEnum type_);

// Upper-cased feature name to absolute name.
using EntityMapping = std::map<std::string, std::string, std::less<>>;
// Types are immutable: the type with each entity whose upper-cased name the map holds
// replaced, at every level of arrays and rows (null stays null).
datamodel::TypePtr update_type_entities_with_resolved_names(const datamodel::TypePtr& type_obj,
                                                            const EntityMapping& entity_mapping);

// The parser feature's "feature_absolute_name" when present, else its entry `key`, else
// "UNKNOWN_ABSOLUTE_NAME_FOR_antlr_feature=" and the parser feature's printed form.
std::string _get_absolute_name(const pycompat::Value& antlr_feature, std::string_view key);
// The same with key "feature_used".
std::string absolute_name_of(const ParserFeature& antlr_feature);
// Its text, viewed in the parser feature's str where it is one; else made in `scratch`,
// which the view then shows.
std::string_view absolute_name_text(const ParserFeature& antlr_feature, std::string& scratch);
// The parser feature's str whose text absolute_name_text views, or null where it makes one.
const pycompat::Value* absolute_name_str(const ParserFeature& antlr_feature);

// The identifier map: identifiers as identifier expressions of their absolute names
// (double-quoted ones marked so), literals as typed literal expressions that keep how they
// were written, and every other parser feature an identifier of the name the name map
// gives it. "MISSING-KEY-TYPE" for a literal without kind, "LITERAL-NON-SUPPORTED" for an
// unknown kind. `name_places`, when given, holds for each parser feature (in order) the
// place of its id among the name map's entries, as the name map's making found it; without
// it the places are looked up. `name_strs`, when given, holds for each entry of the names
// the str of a parser feature whose text its name is, or null where the name was made as
// text of its own: the identifiers of those names share those strs and their kept hashes.
// `resolve_feature_literals` is set where the names of the features were resolved: a FEATURE
// literal then names a feature as an identifier at its place would.
IdsToExprs build_ids_to_exprs(const pycompat::Value& antlr_features,
                              const datamodel::OrderedMap<std::string>& ids_to_feature_names);
IdsToExprs build_ids_to_exprs(const std::vector<ParserFeature>& antlr_features,
                              const datamodel::OrderedMap<std::string>& ids_to_feature_names,
                              const std::size_t* name_places = nullptr,
                              const pycompat::Value* const* name_strs = nullptr,
                              bool resolve_feature_literals = false);

}  // namespace lumora::translator
