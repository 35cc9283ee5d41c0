// The encoding chapter: Base64, hexadecimal and percent-encoding of text and back, for
// DuckDB only. The engine running the SQL does the encoding; the byte encoders see the
// text's UTF-8 bytes and the decoders read the decoded bytes back as text.
//
// The bytes come from encode(text), not from CAST(text AS BLOB): DuckDB's cast reads the
// text as a BLOB literal, so it refuses every non-ASCII character and turns "\x41" into
// the one byte 0x41 instead of the four characters written.

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/functions/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/functions/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/sqlg/expr.hpp"
#include "lumora/_engine/components/translator/sqlg/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace {

constexpr const char* kEncodingModule =
    "lumora._engine.components.translator.functions.sql.encoding";

// Refuses every target but DuckDB, before any argument is lowered.
void duckdb_only(const SqlgBuild& b, std::string_view function_name) {
  if (b.ctx.base_language == LanguageEnum::DUCKDB) return;
  b.raise_user_exception("ENCODING-NOT-SUPPORTED-DIALECT",
                         std::string(function_name) + "() is not available for SQL dialect " +
                             std::string(shared::enum_name(b.ctx.base_language)) +
                             " when defining " + b.defining_feature_label() + ".");
}

// Turns text into its UTF-8 bytes before a byte encoder sees it: 'é' goes in as the two bytes C3
// A9, so HEX_ENCODE of it yields 'C3A9', four digits for one character.
SqlglotNode utf8_bytes(SqlglotNode expr) { return sqlg::sqlg_func("encode", {std::move(expr)}); }

// Builds a node with one operand, stored under Key::this_. Nested calls grow the tree from the
// inside out.
SqlglotNode wrap(Kind kind, SqlglotNode operand) {
  return Node::make(kind, {{Key::this_, std::move(operand)}});
}

// How argument and result cross between text and bytes: ByteEncoder is function(encode(arg)),
// ByteDecoder is decode(function(arg)), and Call is function(arg), for a DuckDB function that
// takes and returns text itself. encoding_tree and duckdb_template both switch on it and must
// agree on each shape.
enum class Shape { ByteEncoder, ByteDecoder, Call };

// One function of the chapter as plain data. The entries fill it by position and many neighbouring
// fields are const char*, so two swapped values would still compile; keep the field order and the
// lists in load_encoding in step.
struct Encoding {
  const char* name;
  int display_order;
  const char* description;
  const char* parameter;
  const char* parameter_description;
  const char* result_description;
  // The builder lambda keeps a copy of the whole struct, so these views must point at text that
  // lives as long as the program, as string literals do.
  std::vector<std::string_view> notes;
  // The DuckDB function and how the argument reaches it.
  const char* function;
  Shape shape;
  Kind kind;  // of the encoder or decoder node (unused for a plain call)
  // The typical example: argument, result, note; then the notes of the empty-string row.
  const char* argument;
  const char* result;
  const char* typical_note;
  const char* empty_note;
};

// Checks the dialect, lowers "expr", then wraps it by shape. HEX_ENCODE('hello') becomes Hex over
// encode('hello'), HEX_DECODE(x) becomes Decode over Unhex over x, and URL_ENCODE(x) becomes
// url_encode(x).
SqlglotNode encoding_tree(const SqlgBuild& b, const Encoding& e) {
  duckdb_only(b, e.name);
  SqlglotNode arg = b.recurse(b.p("expr"));
  // The switch has no default: a Shape added without a case of its own would drop through to the
  // plain call after it.
  switch (e.shape) {
    case Shape::ByteEncoder:
      return wrap(e.kind, utf8_bytes(std::move(arg)));
    case Shape::ByteDecoder:
      return wrap(Kind::Decode, wrap(e.kind, std::move(arg)));
    case Shape::Call:
      break;
  }
  return sqlg::sqlg_func(e.function, {std::move(arg)});
}

// Template twin of encoding_tree, with the same nesting written as text: hex(encode(...)) for
// HEX_ENCODE, decode(from_base64(...)) for BASE64_DECODE. A change to one form has to be made in
// the other.
std::string duckdb_template(const Encoding& e) {
  const std::string arg = "{{ tplexpr(p('expr')) }}";
  switch (e.shape) {
    case Shape::ByteEncoder:
      return std::string(e.function) + "(encode(" + arg + "))";
    case Shape::ByteDecoder:
      return std::string("decode(") + e.function + "(" + arg + "))";
    case Shape::Call:
      break;
  }
  return std::string(e.function) + "(" + arg + ")";
}

void register_encoding(const Encoding& e) {
  dm::FunctionConfig fn =
      function_record(e.name, FunctionCategoryEnum::STRING_TRANSFORMATION_STRING, {"expr"},
                      InferenceModeEnum::STATIC);
  // Limits the record to DuckDB, matching the refusal in duckdb_only; supporting another engine
  // needs both changed, and a template for it.
  fn.allowlist = dm::DialectTokens{LanguageEnum::DUCKDB};
  fn.templates.set(LanguageEnum::DUCKDB, duckdb_template(e));
  // Captures e by value because the callers pass a temporary that is gone once register_encoding
  // returns, while the builder lives on in the registered record.
  fn.sqlglot_builder = [e](const SqlgBuild& b) { return encoding_tree(b, e); };
  fn.signatures = signatures({{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR}});
  std::vector<std::string> bullets;
  // Each bullet is a string held in this vector. The views passed to note_lines point into it, so
  // it must stay unchanged until that call is done.
  for (std::string_view note : e.notes) bullets.push_back("- " + std::string(note));
  fn.doc = catalogue::function_doc(
      e.description, e.display_order, {},
      dm::DocSignature{{dm::DocParam{e.parameter, "VARCHAR", e.parameter_description}},
                       dm::DocReturn{"VARCHAR", e.result_description}},
      catalogue::note_lines(std::vector<std::string_view>(bullets.begin(), bullets.end()), true));
  const std::string name = e.name;
  // Three rows per function: the typical call, the empty string and a typed NULL. The argument is
  // placed between single quotes as it stands, so one containing a quote would have to be given
  // already doubled.
  fn.examples =
      Examples()
          .ex(name + "('" + e.argument + "')", std::string("'") + e.result + "'", e.result,
              DataTypeEnum::VARCHAR, e.typical_note)
          .ex(name + "('')", "''", "(empty)", DataTypeEnum::VARCHAR, e.empty_note)
          .ex(name + "(NULL(VARCHAR))", "NULL", "NULL", DataTypeEnum::VARCHAR, "NULL yields NULL")
          .take();
  dm::register_function(std::move(fn));
}

void load_encoding() {
  const char* null_in =
      "Returns NULL if the input is NULL (use `NULL(VARCHAR)`; bare `NULL` fails "
      "inference)";
  const char* as_text =
      "Interprets decoded bytes as text (invalid byte sequences fail at run time)";
  // 'hello' is five bytes: the first three give aGVs, the last two give bG8 and one = of padding,
  // eight characters in all.
  register_encoding(Encoding{
      "BASE64_ENCODE",
      920,
      "Encodes a string as standard Base64 text.",
      "string",
      "Input text to encode",
      "Base64-encoded representation",
      {"Uses the usual Base64 alphabet with padding",
       "Operates on the underlying byte representation of the text", null_in,
       "Pair with `BASE64_DECODE` to recover the original string when the payload is valid "
       "Base64"},
      "to_base64",
      Shape::ByteEncoder,
      Kind::ToBase64,
      "hello",
      "aGVsbG8=",
      "ASCII text",
      "Empty string"});
  register_encoding(Encoding{
      "BASE64_DECODE",
      921,
      "Decodes a Base64 string back to plain text.",
      "encoded",
      "Base64 text to decode",
      "Decoded string",
      {"Expects standard Base64 (including padding where required); malformed input fails at "
       "run time",
       as_text, null_in, "Inverse of `BASE64_ENCODE` for valid round-trip payloads"},
      "from_base64",
      Shape::ByteDecoder,
      Kind::FromBase64,
      "aGVsbG8=",
      "hello",
      "Decode ASCII payload",
      "Empty Base64 decodes to empty string"});
  // Two digits a byte: 'hello' is 68 65 6C 6C 6F, ten digits. In the first note the last hex
  // escape ends only because a backtick follows; a hex digit there would be read as part of it.
  register_encoding(Encoding{
      "HEX_ENCODE",
      922,
      "Encodes a string as a contiguous hexadecimal string (two hex digits per byte).",
      "string",
      "Input text to encode",
      "Hex digits only (length is even for non-NULL input)",
      {"Each input byte becomes two hexadecimal characters (uppercase `A`\xE2\x80\x93`F`)", null_in,
       "Pair with `HEX_DECODE` to recover the original string when the hex is valid"},
      "hex",
      Shape::ByteEncoder,
      Kind::Hex,
      "hello",
      "68656C6C6F",
      "UTF-8 bytes of ASCII text",
      "Empty string"});
  // Either case is accepted: the example's 68656c6c6f is what HEX_ENCODE would write as
  // 68656C6C6F.
  register_encoding(
      Encoding{"HEX_DECODE",
               923,
               "Decodes a contiguous hexadecimal string back to plain text.",
               "hex_digits",
               "Hex string (even length; mixed case allowed)",
               "Decoded string",
               {"Requires an even number of hex digits; malformed input fails at run time", as_text,
                null_in, "Inverse of `HEX_ENCODE` for valid round-trip payloads"},
               "unhex",
               Shape::ByteDecoder,
               Kind::Unhex,
               "68656c6c6f",
               "hello",
               "Lowercase hex digits",
               "Empty hex decodes to empty string"});
  // Shape::Call hands the text straight to url_encode, without encode(), and leaves kind unread.
  // The space, byte 20 in hex, becomes %20 and not a plus sign.
  register_encoding(Encoding{
      "URL_ENCODE",
      924,
      "Encodes a string for safe use in URL components using percent-encoding (RFC 3986).",
      "string",
      "Text to encode",
      "Percent-encoded string",
      {"Non-reserved characters may remain unescaped; reserved and non-ASCII characters are "
       "escaped as `%HH`",
       null_in, "Pair with `URL_DECODE` to recover the original string"},
      "url_encode",
      Shape::Call,
      Kind::Anonymous,
      "a b",
      "a%20b",
      "Space becomes percent-encoding",
      "Empty string"});
  register_encoding(Encoding{"URL_DECODE",
                             925,
                             "Decodes a percent-encoded string (RFC 3986).",
                             "encoded",
                             "Percent-encoded text",
                             "Decoded string",
                             {"`%HH` sequences become the corresponding bytes interpreted as text",
                              "Malformed percent-sequences or encoding issues fail at run time",
                              null_in, "Inverse of `URL_ENCODE` for typical round trips"},
                             "url_decode",
                             Shape::Call,
                             Kind::Anonymous,
                             "a%20b",
                             "a b",
                             "Decode spaces",
                             "Empty string"});
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kEncodingModule, "encoding", &load_encoding);

}  // namespace lumora::translator::functions
