#pragma once
// The language's type model: scalar types (with optional width, scale, precision, time
// zone and entity), arrays, rows and keyed indexes over arrays of rows. Types are immutable values
// shared through `TypePtr`; operations that keep a type return the same object, those that make a
// new one say so.
//
// A type is written in any language with `serialize`: the query language's own form for
// OMREL (the form `deserialize_type` reads back), and each dialect's spelling otherwise
// (names from `type_mappings`, composite forms as the templates of `type_templates`
// describe them).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::datamodel {

class Type;
struct RowField;
using TypePtr = std::shared_ptr<const Type>;

enum class TypeClass : std::uint8_t { Scalar, Array, Row, Index };

class Type {
 public:
  virtual ~Type() = default;

  virtual TypeClass type_class() const noexcept = 0;
  // The data type the type belongs to: the scalar's own member, ARRAY<element> as the
  // member ARRAY<name> when the enumeration has one (ARRAYBIGINT), ARRAYARRAYGENERIC for
  // any other array of arrays and ARRAY otherwise, ROW for rows.
  virtual shared::DataTypeEnum get_family() const noexcept = 0;
  // The element type of an array; null for any other type.
  virtual TypePtr get_array_inner_type() const { return nullptr; }
  // The type written for `language`.
  virtual std::string serialize(shared::LanguageEnum language) const = 0;
  // The debug form, for messages and logs.
  virtual std::string repr() const = 0;
  virtual bool equals(const Type& other) const noexcept = 0;

  bool is_decimal() const noexcept { return get_family() == shared::DataTypeEnum::DECIMAL; }
  // TINYINT, SMALLINT, INT or BIGINT.
  bool is_xxxint() const noexcept;
  bool is_double() const noexcept { return get_family() == shared::DataTypeEnum::DOUBLE; }
  // FLOAT or DOUBLE.
  bool is_xxxfloat() const noexcept;
  bool is_timestamp() const noexcept { return get_family() == shared::DataTypeEnum::TIMESTAMP; }
  bool is_array() const noexcept { return type_class() == TypeClass::Array; }
  // The type of an untyped NULL literal.
  bool is_unspecified() const noexcept { return get_family() == shared::DataTypeEnum::UNSPECIFIED; }
  // The type of types (written "TYPE").
  bool is_type() const noexcept { return get_family() == shared::DataTypeEnum::TYPE; }
  // The type of a feature whose type is not inferred yet (UnknownType).
  bool is_unknown() const noexcept { return get_family() == shared::DataTypeEnum::UNKNOWN; }
  // The type EMPTY (of an omitted argument).
  bool is_empty() const noexcept { return get_family() == shared::DataTypeEnum::EMPTY; }
  bool is_boolean() const noexcept { return get_family() == shared::DataTypeEnum::BOOLEAN; }
  bool is_varchar() const noexcept { return get_family() == shared::DataTypeEnum::VARCHAR; }
  bool is_json() const noexcept { return get_family() == shared::DataTypeEnum::JSON; }
  bool is_date() const noexcept { return get_family() == shared::DataTypeEnum::DATE; }
  bool is_interval() const noexcept { return get_family() == shared::DataTypeEnum::INTERVAL; }
  bool is_tinyint() const noexcept { return get_family() == shared::DataTypeEnum::TINYINT; }
  bool is_smallint() const noexcept { return get_family() == shared::DataTypeEnum::SMALLINT; }
  bool is_int() const noexcept { return get_family() == shared::DataTypeEnum::INT; }
  bool is_bigint() const noexcept { return get_family() == shared::DataTypeEnum::BIGINT; }
  bool is_float() const noexcept { return get_family() == shared::DataTypeEnum::FLOAT; }
  // Integer, floating and DECIMAL types.
  bool is_numeric() const noexcept { return is_xxxint() || is_xxxfloat() || is_decimal(); }
  // The type of a feature reference (a feature-valued literal).
  bool is_feature() const noexcept { return get_family() == shared::DataTypeEnum::FEATURE; }
  // A field designator.
  bool is_field() const noexcept { return get_family() == shared::DataTypeEnum::FIELD; }
  bool is_keyword() const noexcept { return get_family() == shared::DataTypeEnum::KEYWORD; }
  bool is_query() const noexcept { return get_family() == shared::DataTypeEnum::QUERY; }
  // A slowly-changing history.
  bool is_scd() const noexcept { return get_family() == shared::DataTypeEnum::SCD; }
  bool is_bitstring() const noexcept { return get_family() == shared::DataTypeEnum::BITSTRING; }
  // A GEOG_ or GEOM_ type.
  bool is_geospatial() const noexcept;
  // A GEOG_ type.
  bool is_geography() const noexcept;
  bool is_scalar() const noexcept { return type_class() == TypeClass::Scalar; }
  // Neither an array nor a row.
  bool is_scalar_extended() const noexcept { return type_class() == TypeClass::Scalar; }
  bool is_row() const noexcept { return type_class() == TypeClass::Row; }
  // An ARRAY whose element is a ROW.
  bool is_array_of_rows() const noexcept;
  // An ARRAY whose element is an ARRAY.
  bool is_array_of_arrays() const noexcept;
  bool is_index() const noexcept { return type_class() == TypeClass::Index; }
  // An index whose element type is BIGINT (one position per key).
  bool is_index_unique() const noexcept;
  // An index whose element type is ARRAY<BIGINT> (every position of a key).
  bool is_index_multi() const noexcept;
  // The entity annotation: a scalar's own, an array's element's; none for a row.
  std::optional<std::string> get_entity() const;
  // The fields of a row, in order; an empty list for any other type.
  const std::vector<RowField>& get_row_inner_type() const noexcept;
  // The innermost element type of an array (through nested arrays); the type itself for
  // any other type.
  std::shared_ptr<const Type> get_array_inner_type_scalar(
      const std::shared_ptr<const Type>& self) const;
  // Equality that disregards entity annotations at every level.
  bool equals_ignoring_entity(const Type& other) const;
  // The type with its entity annotation replaced (none removes it), at the scalar level
  // and inside arrays; rows are returned unchanged. A new type.
  virtual std::shared_ptr<const Type> with_entity(std::optional<std::string> entity) const = 0;

  friend bool operator==(const Type& a, const Type& b) noexcept { return a.equals(b); }
};

// The optional parts of a scalar type.
struct ScalarTypeOptions {
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> scale;
  std::optional<std::int64_t> precision;
  std::optional<bool> with_time_zone;
  std::optional<std::string> entity;

  friend bool operator==(const ScalarTypeOptions&, const ScalarTypeOptions&) = default;
};

class ScalarType final : public Type {
 public:
  // `name` names a DataTypeEnum member; any other name fails with the application error
  // "UNKNOWN-DATA-TYPE".
  explicit ScalarType(std::string_view name, ScalarTypeOptions options = {});

  const std::string& name() const noexcept { return name_; }
  const std::optional<std::int64_t>& width() const noexcept { return options_.width; }
  const std::optional<std::int64_t>& scale() const noexcept { return options_.scale; }
  const std::optional<std::int64_t>& precision() const noexcept { return options_.precision; }
  const std::optional<bool>& with_time_zone() const noexcept { return options_.with_time_zone; }
  const std::optional<std::string>& entity() const noexcept { return options_.entity; }
  const ScalarTypeOptions& options() const noexcept { return options_; }

  TypeClass type_class() const noexcept override { return TypeClass::Scalar; }
  shared::DataTypeEnum get_family() const noexcept override { return family_; }
  std::string serialize(shared::LanguageEnum language) const override;
  std::string repr() const override;
  bool equals(const Type& other) const noexcept override;
  std::shared_ptr<const Type> with_entity(std::optional<std::string> entity) const override;

 private:
  std::string name_;
  shared::DataTypeEnum family_;
  ScalarTypeOptions options_;
};

class ArrayType final : public Type {
 public:
  // A null element type fails with the application error "ARRAY-TYPE-WITHOUT-ELEMENT".
  explicit ArrayType(TypePtr element_type);

  const TypePtr& element_type() const noexcept { return element_type_; }

  TypeClass type_class() const noexcept override { return TypeClass::Array; }
  shared::DataTypeEnum get_family() const noexcept override { return family_; }
  TypePtr get_array_inner_type() const override { return element_type_; }
  std::string serialize(shared::LanguageEnum language) const override;
  std::string repr() const override;
  bool equals(const Type& other) const noexcept override;
  std::shared_ptr<const Type> with_entity(std::optional<std::string> entity) const override;

 private:
  TypePtr element_type_;
  shared::DataTypeEnum family_;
};

// Whether two row field names name the same field: names are compared as every form writes
// them, in lower case, so that a row read back from its stored text (which lower-cases its
// field names) equals the row it was written from, whose names a request spells in upper case.
bool same_field_name(std::string_view a, std::string_view b);

struct RowField {
  // A null field type fails with the application error "ROW-FIELD-WITHOUT-TYPE".
  RowField(std::string name, TypePtr field_type);

  std::string name;
  TypePtr field_type;

  // The name as the DuckDB row form writes it between double quotes: lower case, with the
  // debug identifier suffix when that is on, quotes doubled.
  std::string name_duckdb() const;
  std::string repr() const;

  friend bool operator==(const RowField& a, const RowField& b) noexcept {
    return (a.name == b.name || same_field_name(a.name, b.name)) && *a.field_type == *b.field_type;
  }
};

class RowType final : public Type {
 public:
  explicit RowType(std::vector<RowField> fields);

  const std::vector<RowField>& fields() const noexcept { return fields_; }
  // The field of that name (exact match), or null.
  const RowField* find_field(std::string_view name) const noexcept;

  TypeClass type_class() const noexcept override { return TypeClass::Row; }
  shared::DataTypeEnum get_family() const noexcept override { return shared::DataTypeEnum::ROW; }
  std::string serialize(shared::LanguageEnum language) const override;
  std::string repr() const override;
  bool equals(const Type& other) const noexcept override;
  std::shared_ptr<const Type> with_entity(std::optional<std::string> entity) const override;

 private:
  std::vector<RowField> fields_;
};

// The type of an index value: each key of `key_type` maps to a value of `element_type`
// (the position of a row, or the array of positions). Written "INDEX(" key type ")", and
// for DuckDB and Trino as the map it is there; the element type is otherwise not part of
// the written form, only of the stored one (serialize_stored).
class IndexType final : public Type {
 public:
  // A null key or element type fails with the application error "INDEX-TYPE-INCOMPLETE".
  IndexType(TypePtr key_type, TypePtr element_type);

  const TypePtr& key_type() const noexcept { return key_type_; }
  const TypePtr& element_type() const noexcept { return element_type_; }

  TypeClass type_class() const noexcept override { return TypeClass::Index; }
  shared::DataTypeEnum get_family() const noexcept override { return shared::DataTypeEnum::INDEX; }
  std::string serialize(shared::LanguageEnum language) const override;
  std::string repr() const override;
  bool equals(const Type& other) const noexcept override;
  std::shared_ptr<const Type> with_entity(std::optional<std::string> entity) const override;

 private:
  TypePtr key_type_;
  TypePtr element_type_;
};

// Factories.
TypePtr make_scalar(std::string_view name, ScalarTypeOptions options = {});
TypePtr make_array(TypePtr element_type);
TypePtr make_row(std::vector<RowField> fields);
TypePtr make_index(TypePtr key_type, TypePtr element_type);
// The type of a feature not inferred yet (written "UNKNOWN"); one shared object.
TypePtr make_unknown();
// The type EMPTY; one shared object.
TypePtr make_empty_type();

// The class tests that callers make (for ScalarType and RowType); null otherwise.
inline const ScalarType* as_scalar(const Type& t) noexcept {
  return t.type_class() == TypeClass::Scalar ? static_cast<const ScalarType*>(&t) : nullptr;
}
inline const RowType* as_row(const Type& t) noexcept {
  return t.type_class() == TypeClass::Row ? static_cast<const RowType*>(&t) : nullptr;
}
inline const ArrayType* as_array(const Type& t) noexcept {
  return t.type_class() == TypeClass::Array ? static_cast<const ArrayType*>(&t) : nullptr;
}
inline const IndexType* as_index(const Type& t) noexcept {
  return t.type_class() == TypeClass::Index ? static_cast<const IndexType*>(&t) : nullptr;
}

// Two possibly null types are equal (null only equals null).
bool types_equal(const TypePtr& a, const TypePtr& b) noexcept;

// Whether the type, or an array's element or a row's field in it at any depth, is one that
// `test` accepts.
template <class Test>
bool holds_type(const Type& type, const Test& test) {
  if (test(type)) return true;
  if (type.is_array()) {
    const TypePtr inner = type.get_array_inner_type();
    return inner && holds_type(*inner, test);
  }
  if (const RowType* row = as_row(type)) {
    for (const RowField& field : row->fields())
      if (field.field_type && holds_type(*field.field_type, test)) return true;
  }
  return false;
}

// Whether the type is UNSPECIFIED or holds it (as an array's element or a row's field): the
// type of an untyped NULL or of an empty array's elements, which no SQL type can write.
bool holds_unspecified_type(const Type& type);

// Whether the type is the type of types (TYPE 'BIGINT') or holds it as an element or a
// field: a value known only while the query compiles, which no SQL can hold.
bool holds_type_value(const Type& type);

// The type that stands for a family name (a DataTypeEnum member name, such as the last
// part of a signature text): ARRAY<name> for "ARRAY" + a member name (nested for
// ARRAYARRAY...), ARRAY<UNSPECIFIED> for "ARRAY", ROW<> for "ROW", the scalar type of that
// name otherwise ("UNKNOWN-DATA-TYPE" for a name that is no member).
TypePtr type_family_to_type(std::string_view family_name);

// The name of a built ROW field: the written name when there is one (not empty), else the
// last dotted part of the source identifier's name when there is one, else "field_" and
// the position.
std::string create_field_name(const std::optional<std::string>& name, std::int64_t position,
                              const std::optional<std::string>& source_identifier = std::nullopt);

// The text a type is stored under in the registry: its OMREL form, except that an index
// (also inside an array or a row) is written with the type each key maps to as well,
// "INDEX(" key ", " element ")", so that a unique and a multi index read back apart.
std::string serialize_stored(const Type& type);

// Reads a type written in the query language's form (what serialize(OMREL) writes, and
// what serialize_stored writes):
//   BIGINT  VARCHAR#customer  DECIMAL(10,2)  DECIMAL(,2)  TIMESTAMP(3)  TIMESTAMPTZ
//   ARRAY<BIGINT>  ROW<id BIGINT, tags ARRAY<VARCHAR>>  ROW<>  TYPE  INDEX(BIGINT, BIGINT)
// Names are read in any letter case; blanks around tokens are allowed. A text that is no
// such form fails with the user error "TYPE-PARSE-ERROR", naming the text and position.
TypePtr deserialize_type(std::string_view text);

}  // namespace lumora::datamodel
