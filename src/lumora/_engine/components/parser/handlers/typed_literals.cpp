// The listener's handlers of typed literals.

#include <algorithm>
#include <array>
#include "pycompat/interned.hpp"

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/parsed_type.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/type_names.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using datamodel::TypePtr;
using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::StylisticFormEnum;

// The scalar and meta type names a typed literal may name; the geometry and geography
// names come from shared::geo_type_names.
constexpr std::array<std::string_view, 26> kTypedLiteralTypes = {
    "TINYINT",   "SMALLINT", "INT",     "BIGINT",    "FLOAT",       "DOUBLE",   "DECIMAL",
    "VARCHAR",   "BOOLEAN",  "DATE",    "TIMESTAMP", "TIMESTAMPTZ", "INTERVAL", "JSON",
    "BITSTRING", "BINARY",   "TYPE",    "FEATURE",   "FIELD",       "INT8",     "INT16",
    "INT32",     "INT64",    "INTEGER", "FLOAT32",   "FLOAT64"};

// Builds the token record of a typed literal and stores it under the hash of its context. The
// checks come first, so a literal refused by an exception neither takes a declaration number nor
// leaves a record.
OMREL_EXIT(TypeConstructor) {
  const std::string written = text_or_empty(ctx->datatype);
  const std::string canonical = get_canonical_type(written);
  const bool nested = !self.global_state.nested_query_name().is_none();
  // Both the written and the canonical name are tested, so the refusal holds whichever of the two
  // carries the type's name.
  if (canonical == "HUGEINT" || written == "HUGEINT") reject_hugeint_type(ctx);
  if (written == "INT128" || canonical == "INT128") reject_int128_type(ctx);
  // The match is exact and on the canonical name, so an alias passes only through what
  // get_canonical_type makes of it.
  if (!contains(kTypedLiteralTypes, canonical) &&
      std::ranges::find(shared::geo_type_names(), canonical) == shared::geo_type_names().end()) {
    raise_user_exception(ctx, "LITERAL-TYPE-NON-SUPPORTED",
                         "Typed literals only support the built-in scalar and meta type names; " +
                             value_quotes(canonical) + " is not allowed here.");
  }
  // A sign before an INTERVAL text negates the whole interval: the text is validated
  // without it (the interval forms have no room for a detached sign) and stored with it.
  std::string text = text_or_empty(ctx->value);
  validate_typed_literal_string(canonical, text, get_error_locations(ctx));
  // Sign and text are joined by one space: a minus before 5 days is stored as "- 5 days".
  if (canonical == "INTERVAL" && ctx->sign != nullptr) text = text_or_empty(ctx->sign) + " " + text;
  // When the normalizer returns no value, the text is kept as it was validated.
  if (canonical == "BINARY") text = normalize_binary_literal_hex(text).value_or(text);

  Value record = Value::dict({{"function"_pv, nested ? "FIELD_LITERAL"_pv : "FEATURE_LITERAL"_pv},
                              {"value"_pv, Value(text)},
                              {"type"_pv, Value(canonical)}});
  // The record starts with three entries; room is made at once for those added below.
  record.as_dict().reserve(12);
  add_position_info(record.as_dict(), ctx);
  // The record takes the counter's current value and the next declaration gets one more.
  record.as_dict().set("declaration_order"_pv, Value(self.declaration_counter++));
  record.as_dict().set("stylistic_form"_pv, "LITERAL"_pv);
  // Outside a query clause the key is left out, not set to null.
  if (self.current_query_clause) {
    record.as_dict().set("query_clause"_pv, enum_text(*self.current_query_clause));
  }
  // The record is moved away here, so every entry must be set before this call.
  self.global_state.set_node_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record),
                                   hash_ref(ctx));
}

}  // namespace
}  // namespace lumora::parser
