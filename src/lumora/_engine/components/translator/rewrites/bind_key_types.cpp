/*
 * Decides whether the two keys of a bind can be paired, and words the refusal when they cannot.
 * Two comparisons run side by side: one looks only at entity annotations, by family, and the other
 * looks at the types with those annotations left out. Both walk ROW keys recursively and pair the
 * fields by name, not by position. The helpers report a clash as a returned value, and
 * validate_bind_key_pair turns the first one into a user exception, checking entities, then
 * arrays, then exact types.
 */
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"

#include <map>

#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;

// The family is everything before the last dot: "shop.user.id" gives "shop.user". A name without a
// dot is its own family, so "user" and "user.id" belong together.
std::string entity_family(std::string_view entity) {
  const std::size_t dot = entity.rfind('.');
  if (dot == std::string_view::npos) return std::string(entity);
  return std::string(entity.substr(0, dot));
}

// An absent annotation matches anything, so a clash needs both sides to be annotated.
bool entity_annotation_families_match(const std::optional<std::string>& left_entity,
                                      const std::optional<std::string>& right_entity) {
  if (!left_entity || !right_entity) return true;
  return entity_family(*left_entity) == entity_family(*right_entity);
}

namespace {

// The annotations of two keys when both are present and their families differ.
std::optional<EntityMismatch> own_annotation_clash(const dm::Type& left, const dm::Type& right,
                                                   std::string_view path,
                                                   std::string_view empty_path) {
  const std::optional<std::string> l = left.get_entity();
  const std::optional<std::string> r = right.get_entity();
  if (!l || !r || entity_annotation_families_match(l, r)) return std::nullopt;
  return EntityMismatch{path.empty() ? std::string(empty_path) : std::string(path), *l, *r};
}

// The map borrows both the names and the fields from the row, so it must not outlive it.
std::map<std::string_view, const dm::RowField*> fields_by_name(const dm::RowType& row) {
  // A later field of the same name wins.
  std::map<std::string_view, const dm::RowField*> out;
  for (const dm::RowField& f : row.fields()) out[f.name] = &f;
  return out;
}

}  // namespace

// Returns the first clash in the order of the left row's fields, nested fields before the
// annotation of the row that holds them.
std::optional<EntityMismatch> bind_key_entity_annotation_mismatch(const dm::Type& left,
                                                                  const dm::Type& right,
                                                                  std::string_view path) {
  const dm::RowType* lrow = dm::as_row(left);
  const dm::RowType* rrow = dm::as_row(right);
  if (lrow && rrow) {
    const auto right_fields = fields_by_name(*rrow);
    for (const dm::RowField& lf : lrow->fields()) {
      const auto it = right_fields.find(lf.name);
      // A field missing on the right is no entity clash; the type comparison refuses such a pair.
      if (it == right_fields.end()) continue;
      // The path grows by one name per level: under the label "k", field "b" of the nested row "a"
      // is reported as "k.a.b".
      const std::string child = path.empty() ? lf.name : std::string(path) + "." + lf.name;
      if (auto found =
              bind_key_entity_annotation_mismatch(*lf.field_type, *it->second->field_type, child))
        return found;
    }
    return own_annotation_clash(left, right, path, "row");
  }
  if (dm::as_scalar(left) && dm::as_scalar(right))
    return own_annotation_clash(left, right, path, "key");
  // Arrays and a row against a scalar have no annotations compared here; the later type checks
  // refuse them.
  return std::nullopt;
}

std::optional<std::string> bind_key_entity_mismatch_message(const dm::Type& left,
                                                            const dm::Type& right,
                                                            std::string_view base_label,
                                                            std::string_view /*bound_label*/) {
  // The base label serves as the start of the path, so the message names the field as seen from
  // the base side.
  const std::optional<EntityMismatch> m =
      bind_key_entity_annotation_mismatch(left, right, base_label);
  if (!m) return std::nullopt;
  return "field '" + m->path + "' has entity family '" + entity_family(m->left_entity) +
         "' on the base side but entity family '" + entity_family(m->right_entity) +
         "' on the bound side";
}

// The entity is cleared on copies of the options, leaving the types untouched. Every other option
// must be equal along with the name.
bool bind_key_scalar_types_match(const dm::ScalarType& left, const dm::ScalarType& right) {
  dm::ScalarTypeOptions l = left.options();
  dm::ScalarTypeOptions r = right.options();
  l.entity.reset();
  r.entity.reset();
  return left.name() == right.name() && l == r;
}

// Arrays never match, not even two identical ones, and the recursion applies this to row fields
// too. Field order is free: (a BIGINT, b DATE) matches (b DATE, a BIGINT).
bool bind_key_types_match(const dm::Type& left, const dm::Type& right) {
  if (left.is_array() || right.is_array()) return false;
  const dm::RowType* lrow = dm::as_row(left);
  const dm::RowType* rrow = dm::as_row(right);
  if (lrow && rrow) {
    // The loop below walks only the left fields, so without this count an extra field on the right
    // would go unnoticed.
    if (lrow->fields().size() != rrow->fields().size()) return false;
    const auto right_fields = fields_by_name(*rrow);
    for (const dm::RowField& lf : lrow->fields()) {
      const auto it = right_fields.find(lf.name);
      if (it == right_fields.end()) return false;
      if (!bind_key_types_match(*lf.field_type, *it->second->field_type)) return false;
    }
    return true;
  }
  const dm::ScalarType* lscalar = dm::as_scalar(left);
  const dm::ScalarType* rscalar = dm::as_scalar(right);
  if (lscalar && rscalar) return bind_key_scalar_types_match(*lscalar, *rscalar);
  return false;
}

// An array of rows counts as the row of its elements. The pointer is borrowed from the base type,
// and null means that there are no row fields to look in.
const std::vector<dm::RowField>* base_row_fields(const dm::Type& base_type) {
  if (base_type.is_row()) return &base_type.get_row_inner_type();
  if (base_type.is_array_of_rows()) return &base_type.get_array_inner_type()->get_row_inner_type();
  return nullptr;
}

// The caller must pass the name already in upper case, since only the field's own name is
// converted: field "qty" is found by "QTY" but not by "qty". The first match wins, and null covers
// both a missing field and a base without rows.
dm::TypePtr row_field_type_from_base(const dm::Type& base_type, std::string_view field_name_upper) {
  const std::vector<dm::RowField>* fields = base_row_fields(base_type);
  if (!fields) return nullptr;
  for (const dm::RowField& f : *fields) {
    if (pycompat::upper(f.name) == field_name_upper) return f.field_type;
  }
  return nullptr;
}

std::optional<std::string> bind_key_type_mismatch_detail(const dm::Type& left,
                                                         const dm::Type& right,
                                                         std::string_view base_label,
                                                         std::string_view bound_label) {
  if (bind_key_types_match(left, right)) return std::nullopt;
  return std::string(base_label) + " has type " + left.serialize(LanguageEnum::OMREL) + " but " +
         std::string(bound_label) + " has type " + right.serialize(LanguageEnum::OMREL);
}

// Both type pointers must be set. The entity check cannot be left to the type comparison, which
// ignores annotations; when both would fail, the entity error is the one raised.
void validate_bind_key_pair(const BindKeyPair& p) {
  pycompat::Value extensions;
  if (p.feature_name) {
    extensions = pycompat::Value::dict(
        {{"feature_name", *p.feature_name}, {"feature_label", p.defining_feature_label}});
  }
  const std::string tail = " when defining " + p.defining_feature_label + ".";
  if (auto entity = bind_key_entity_mismatch_message(*p.left_type, *p.right_type, p.left_label,
                                                     p.right_label))
    throw shared::UserException(p.entity_error_code,
                                p.construct_label +
                                    " requires the same entity family on both sides when entity "
                                    "annotations are present; " +
                                    *entity + tail,
                                p.location, extensions);
  // Comes before the exact comparison, which also rejects arrays and would report them under the
  // mismatch code. Only the outer type is tested, so an array inside a ROW key ends up as a type
  // mismatch below.
  if (p.left_type->is_array() || p.right_type->is_array())
    throw shared::UserException(
        p.type_unsupported_error_code,
        p.construct_label + " bind keys must be scalar or ROW types, not ARRAY; " + p.left_label +
            " has type " + p.left_type->serialize(LanguageEnum::OMREL) + " and " + p.right_label +
            " has type " + p.right_type->serialize(LanguageEnum::OMREL) + tail,
        p.location, extensions);
  if (auto detail =
          bind_key_type_mismatch_detail(*p.left_type, *p.right_type, p.left_label, p.right_label))
    throw shared::UserException(p.type_mismatch_error_code,
                                p.construct_label +
                                    " requires exactly the same key type on both sides; "
                                    "EQUALS()-compatible coercions are not allowed. " +
                                    *detail + tail,
                                p.location, extensions);
}

}  // namespace lumora::translator::rewrites
