// The Snowflake dialect: what its engine writes differently from the generic base.

#include <algorithm>

#include "sqltree/builders.hpp"
#include "sqltree/dialects/common.hpp"

namespace sqltree::detail {

// Builds a fresh Snowflake dialect over the generic base, changing only how SQL is written:
// settings, type names and a few renderings that the generator consults for each node.
std::shared_ptr<Dialect> make_snowflake() {
  auto d = std::make_shared<Dialect>("snowflake", &base_dialect());
  d->settings.null_ordering = "nulls_are_large";
  d->settings.index_offset = 0;
  d->set_type_name(Type::STRUCT, "OBJECT");
  d->set_type_name(Type::TIMESTAMPTZ, "TIMESTAMP_TZ");
  d->set_type_name(Type::TIMESTAMP, "TIMESTAMP_NTZ");
  d->set_type_name(Type::DOUBLE, "DOUBLE");
  d->set_rendering(Kind::DataType, [](G g, N n) {
    Type t = DataType::type_of(n);
    // Composite types are written as a bare word, dropping element and field types; the rest go
    // through type_sql.
    if (t == Type::ARRAY) return std::string("ARRAY");
    if (t == Type::STRUCT) return std::string("OBJECT");
    if (t == Type::MAP) return std::string("OBJECT");
    return g.type_sql(n);
  });
  d->set_writer(Kind::If, call("IFF", {"this", "true", "false"}));
  d->set_writer(Kind::Array, bracket_array);
  d->rename(Kind::ArraySize, "ARRAY_SIZE");
  d->set_rendering(Kind::ArrayContains, [](G g, N n) {
    // Snowflake takes the value first and the array second, so the operands are swapped.
    return g.func_texts(g.func_name("ARRAY_CONTAINS"), {g.sql(n.expression()), g.sql(n.this_())});
  });
  d->unsupported(Kind::Lambda);
  return d;
}

}  // namespace sqltree::detail
