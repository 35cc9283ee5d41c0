// The encoding chapter's tree builders (the records are data: catalogue/data/encoding.json):
// Base64, hexadecimal and percent-encoding of text and back, for
// DuckDB only. The engine running the SQL does the encoding; the byte encoders see the
// text's UTF-8 bytes and the decoders read the decoded bytes back as text.
//
// The bytes come from encode(text), not from CAST(text AS BLOB): DuckDB's cast reads the
// text as a BLOB literal, so it refuses every non-ASCII character and turns "\x41" into
// the one byte 0x41 instead of the four characters written.

#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace {

// Refuses every target but DuckDB, before any argument is lowered.
void duckdb_only(const SqlgBuild& b, std::string_view function_name) {
  if (b.ctx.base_language == LanguageEnum::DUCKDB) return;
  b.raise_user_exception("ENCODING-NOT-SUPPORTED-DIALECT",
                         std::string(function_name) + "() is not available for SQL dialect " +
                             std::string(shared::enum_name(b.ctx.base_language)) +
                             " when defining " + b.defining_feature_label() + ".");
}

SqlglotNode utf8_bytes(SqlglotNode expr) { return sqlg::sqlg_func("encode", {std::move(expr)}); }

SqlglotNode wrap(Kind kind, SqlglotNode operand) {
  return Node::make(kind, {{Key::this_, std::move(operand)}});
}

}  // namespace

// The tree builders named by the encoding records, with the function's name (for the
// refusal on other targets) and the node or DuckDB function that does the work.
namespace trees {

// The bytes of the text encoded by the node `kind`, as text.
SqlglotNode byte_encoder_tree(const SqlgBuild& b, std::string_view name, Kind kind) {
  duckdb_only(b, name);
  return wrap(kind, utf8_bytes(b.recurse(b.p("expr"))));
}

// The text decoded by the node `kind`, its bytes read back as text.
SqlglotNode byte_decoder_tree(const SqlgBuild& b, std::string_view name, Kind kind) {
  duckdb_only(b, name);
  return wrap(Kind::Decode, wrap(kind, b.recurse(b.p("expr"))));
}

// The DuckDB function `function` of the text.
SqlglotNode text_call_tree(const SqlgBuild& b, std::string_view name, std::string_view function) {
  duckdb_only(b, name);
  return sqlg::sqlg_func(function, {b.recurse(b.p("expr"))});
}

}  // namespace trees

}  // namespace lumora::translator::functions
