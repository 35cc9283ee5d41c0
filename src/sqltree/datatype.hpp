#pragma once

// Data types: `DataType` nodes whose `this` is the name of a type kind, with parameters
// (`DataTypeParam` nodes: precision, scale, length) or nested types in `expressions`
// (element types for ARRAY, key and value for MAP, `ColumnDef` fields for STRUCT) and
// the flag `nested` on composite types.

#include <optional>
#include <string>
#include <string_view>

#include "sqltree/node.hpp"

namespace sqltree {

// clang-format off
#define SQLTREE_TYPES(T)                                                                          \
  T(BIGINT)                                                                                       \
  T(INT) T(SMALLINT) T(TINYINT) T(INT128) T(UBIGINT) T(UINT) T(USMALLINT) T(UTINYINT) T(UINT128)  \
      T(DOUBLE) T(FLOAT) T(DECIMAL) T(BIGDECIMAL) T(BOOLEAN) T(VARCHAR) T(CHAR) T(TEXT) T(BINARY) \
          T(VARBINARY) T(DATE) T(TIME) T(TIMETZ) T(TIMESTAMP) T(TIMESTAMPTZ) T(TIMESTAMP_S)       \
              T(TIMESTAMP_MS) T(TIMESTAMP_NS) T(DATETIME) T(INTERVAL) T(JSON) T(UUID) T(BIT)      \
                  T(ARRAY) T(STRUCT) T(MAP) T(NULL_) T(UNKNOWN) T(GEOMETRY) T(GEOGRAPHY)          \
                      T(VARIANT) T(OBJECT) T(USERDEFINED)
// clang-format on

enum class Type : std::uint8_t {
#define SQLTREE_T(name) name,
  SQLTREE_TYPES(SQLTREE_T)
#undef SQLTREE_T
};

std::string_view type_name(Type type);  // "BIGINT", "NULL" for NULL_
std::optional<Type> type_from_name(std::string_view name);

namespace DataType {

// A data type node of a kind, with nested types or parameters.
NodePtr make(Type type, NodeList expressions = {}, bool nested = false);
NodePtr array_of(NodePtr element);
NodePtr map_of(NodePtr key, NodePtr value);
// A STRUCT of (name, type) fields; names become identifiers by `to_identifier`.
NodePtr struct_of(std::vector<std::pair<std::string, NodePtr>> fields);
NodePtr decimal(int precision, int scale);

// Reads a type text in a dialect: "BIGINT", "DECIMAL(10, 2)", "TIMESTAMP WITH TIME ZONE",
// "ROW(a BIGINT, b VARCHAR)", "STRUCT<a INT64>", "STRUCT(a INTEGER)", "MAP(VARCHAR, INT)",
// "ARRAY<T>", "ARRAY(T)", "T[]", ... Raises ParseError for what it cannot read.
NodePtr build(std::string_view text, std::string_view dialect = "");

// The kind of a data type node (USERDEFINED for an unknown name).
Type type_of(const Node& node);
bool is_type(const Node& node, Type type);
bool is_nested(const Node& node);

}  // namespace DataType

}  // namespace sqltree
