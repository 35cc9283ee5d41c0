// The SQLite dialect: what its engine writes differently from the generic base.

#include <algorithm>

#include "sqltree/builders.hpp"
#include "sqltree/dialects/common.hpp"

namespace sqltree::detail {

// Builds a fresh SQLite dialect over the generic base, mostly by folding the many SQL types into
// INTEGER, REAL, TEXT and BLOB. The DataType rendering then looks those names up.
std::shared_ptr<Dialect> make_sqlite() {
  auto d = std::make_shared<Dialect>("sqlite", &base_dialect());
  d->settings.null_ordering = "nulls_are_small";
  // Booleans join the integers because SQLite stores them as 0 and 1.
  for (Type t : {Type::BOOLEAN, Type::TINYINT, Type::SMALLINT, Type::INT, Type::BIGINT,
                 Type::UBIGINT, Type::UINT, Type::USMALLINT, Type::UTINYINT})
    d->set_type_name(t, "INTEGER");
  for (Type t : {Type::FLOAT, Type::DOUBLE, Type::DECIMAL}) d->set_type_name(t, "REAL");
  for (Type t : {Type::CHAR, Type::VARCHAR, Type::TEXT, Type::JSON, Type::DATE, Type::TIME,
                 Type::TIMESTAMP, Type::TIMESTAMPTZ, Type::DATETIME, Type::UUID})
    d->set_type_name(t, "TEXT");
  d->set_type_name(Type::BINARY, "BLOB");
  d->set_type_name(Type::VARBINARY, "BLOB");
  for (Type t : {Type::ARRAY, Type::STRUCT, Type::MAP, Type::INTERVAL}) d->unsupported_type(t);
  d->set_rendering(Kind::DataType, [](G g, N n) {
    Type t = DataType::type_of(n);
    // Only the mapped name is written, so VARCHAR(20) becomes TEXT.
    std::string word = g.dialect().type_text(t);
    return word;  // SQLite ignores lengths and precisions
  });
  for (Kind k : {Kind::Array, Kind::Struct, Kind::Lambda, Kind::Unnest, Kind::TryCast, Kind::ILike})
    d->unsupported(k);
  d->set_writer(Kind::If, call("IIF", {"this", "true", "false"}));
  // The digits go unchanged into a blob literal: FF becomes X'FF'.
  d->set_rendering(Kind::HexString, [](G, N n) { return "X'" + n.text(Key::this_) + "'"; });
  return d;
}

}  // namespace sqltree::detail
