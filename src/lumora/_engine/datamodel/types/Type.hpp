#pragma once
// The language's type model: scalar types (with optional width, scale, precision, time
// zone and entity), arrays and rows. Types are immutable values shared through
// `TypePtr`; operations that keep a type return the same object, those that make a new
// one say so.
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
using TypePtr = std::shared_ptr<const Type>;

enum class TypeClass : std::uint8_t { Scalar, Array, Row };

class Type {
 public:
  virtual ~Type() = default;

  virtual TypeClass type_class() const noexcept = 0;
  // The data type the type belongs to: the scalar's own member, ARRAY<element> as the
  // member ARRAY<name> when the enumeration has one (ARRAYBIGINT) and ARRAY otherwise,
  // ROW for rows.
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

 private:
  TypePtr element_type_;
  shared::DataTypeEnum family_;
};

struct RowField {
  // A null field type fails with the application error "ROW-FIELD-WITHOUT-TYPE".
  RowField(std::string name, TypePtr field_type);

  std::string name;
  TypePtr field_type;

  // The name as the DuckDB row form writes it between double quotes (quotes doubled).
  std::string name_duckdb() const;
  std::string repr() const;

  friend bool operator==(const RowField& a, const RowField& b) noexcept {
    return a.name == b.name && *a.field_type == *b.field_type;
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

 private:
  std::vector<RowField> fields_;
};

// Factories.
TypePtr make_scalar(std::string_view name, ScalarTypeOptions options = {});
TypePtr make_array(TypePtr element_type);
TypePtr make_row(std::vector<RowField> fields);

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

// Two possibly null types are equal (null only equals null).
bool types_equal(const TypePtr& a, const TypePtr& b) noexcept;

// Reads a type written in the query language's form (what serialize(OMREL) writes):
//   BIGINT  VARCHAR#customer  DECIMAL(10,2)  DECIMAL(,2)  TIMESTAMP(3)  TIMESTAMPTZ
//   ARRAY<BIGINT>  ROW<id BIGINT, tags ARRAY<VARCHAR>>  ROW<>  TYPE
// Names are read in any letter case; blanks around tokens are allowed. A text that is no
// such form fails with the user error "TYPE-PARSE-ERROR", naming the text and position.
TypePtr deserialize_type(std::string_view text);

}  // namespace lumora::datamodel
