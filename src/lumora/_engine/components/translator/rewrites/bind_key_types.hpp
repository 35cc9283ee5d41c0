#pragma once
// Whether two keys may be joined by a binding: the base side (a field of an EXTEND base
// row, a VIA field or BIND TO feature of a RECURSE, the base of a RELATED) against the
// bound side (the feature the binding names). Three rules, always in this order:
//
//   1. entity family: when both sides carry an entity annotation, the two annotations
//      belong to the same family (the text before the last ".");
//   2. shape: neither key is an ARRAY;
//   3. type: both keys have exactly the same type, entity annotations aside; the
//      coercions an equality comparison accepts are not allowed.
//
// Each rule is offered on its own, for callers that word their own errors, and
// `validate_bind_key_pair` applies all three with the caller's codes. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/types/Type.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

// The family of an annotation: the text before its last "." (A.B.C gives A.B); an
// annotation without "." is its own family.
std::string entity_family(std::string_view entity);

// True when either annotation is absent or both families are equal (case-sensitive).
bool entity_annotation_families_match(const std::optional<std::string>& left_entity,
                                      const std::optional<std::string>& right_entity);

// Where two keys clash on entity families, with both annotations whole.
struct EntityMismatch {
  std::string path;
  std::string left_entity;
  std::string right_entity;
};

// The first entity clash of two keys: ROW fields matched by name, in the left key's field
// order, below the path `path` (dotted); then the ROWs' own annotations (path "row" when
// empty); between two scalars at "key" when the path is empty. Other pairs give none.
std::optional<EntityMismatch> bind_key_entity_annotation_mismatch(const datamodel::Type& left,
                                                                  const datamodel::Type& right,
                                                                  std::string_view path = {});

// "field 'PATH' has entity family 'L' on the base side but entity family 'R' on the bound
// side" (no full stop), the search starting at `base_label`; none without a clash.
std::optional<std::string> bind_key_entity_mismatch_message(const datamodel::Type& left,
                                                            const datamodel::Type& right,
                                                            std::string_view base_label,
                                                            std::string_view bound_label);

// Equal scalar types apart from the entity annotation.
bool bind_key_scalar_types_match(const datamodel::ScalarType& left,
                                 const datamodel::ScalarType& right);

// The same key type: never an array at any depth; ROWs with the same field names (exact
// case) and equal field types, in any order; scalars by `bind_key_scalar_types_match`.
bool bind_key_types_match(const datamodel::Type& left, const datamodel::Type& right);

// The fields of a ROW, or of the element ROW of an ARRAY(ROW); null for any other type.
const std::vector<datamodel::RowField>* base_row_fields(const datamodel::Type& base_type);

// The type of the first field of a ROW or ARRAY(ROW) base whose upper-cased name equals
// `field_name_upper` (which callers pass upper-cased); null for other bases or no field.
datamodel::TypePtr row_field_type_from_base(const datamodel::Type& base_type,
                                            std::string_view field_name_upper);

// "BASE has type L but BOUND has type R" (types in the query language's form) when the
// keys differ by `bind_key_types_match`; none when they match.
std::optional<std::string> bind_key_type_mismatch_detail(const datamodel::Type& left,
                                                         const datamodel::Type& right,
                                                         std::string_view base_label,
                                                         std::string_view bound_label);

struct BindKeyPair {
  datamodel::TypePtr left_type;
  datamodel::TypePtr right_type;
  std::string left_label;
  std::string right_label;
  std::string construct_label;
  std::string defining_feature_label;
  std::string entity_error_code;
  std::string type_unsupported_error_code;
  std::string type_mismatch_error_code;
  pycompat::Value location;
  std::optional<std::string> feature_name;
};

// Applies the three rules and raises UserException with the caller's code of the first
// rule that fails; the extensions name the feature when `feature_name` is given.
void validate_bind_key_pair(const BindKeyPair& pair);

}  // namespace lumora::translator::rewrites
