// The hash chapter: MD5, SHA1 and SHA256 of a text as lower-case hexadecimal digests. Trino
// hashes the text's UTF-8 bytes; BigQuery and Trino digest to bytes, written here in hex.

#include <array>

#include "lumora/_engine/components/translator/functions/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/sqlg/expr.hpp"
#include "lumora/_engine/components/translator/sqlg/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

namespace {

constexpr const char* kHashModule = "lumora._engine.components.translator.functions.sql.hash";

// The digest of the lowered "expr" by `function` in the target's spelling. MD5 is a node
// of its own, the hexadecimal digest of a text, which the Trino and BigQuery renderings
// already write through their byte functions and TO_HEX; SHA1 and SHA256 are plain calls,
// so their bytes and hex are spelled out here.
SqlglotNode hash_tree(const SqlgBuild& b, const char* function) {
  // Lowered once, ahead of the switch, and placed in just one of the returned trees. An error in
  // the argument therefore surfaces before the SHA1 refusal for DataFusion.
  SqlglotNode e = b.recurse(b.p("expr"));
  // Writes digest bytes as lower-case hex. Trino's to_hex gives capitals, so a digest starting 90
  // 2F BD would read 902FBD; lower makes it 902fbd, the form the documented examples have.
  const auto hex_lower = [](SqlglotNode digest) {
    return sqlg::sqlg_func("lower", {sqlg::sqlg_func("to_hex", {digest})});
  };
  // string_view compares the characters; == on two char pointers would compare addresses.
  const bool md5 = std::string_view(function) == "md5";
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      // MD5 skips hex_lower because its node already stands for hex text: putting that through
      // to_hex again would turn 32 digits into 64.
      if (md5) return sqlg::sqlg_func(function, {e});
      // Trino's hash functions take varbinary, so the text goes through to_utf8 first; BigQuery's
      // accept a string as it is.
      return hex_lower(sqlg::sqlg_func(function, {sqlg::sqlg_func("to_utf8", {e})}));
    case LanguageEnum::BIGQUERY:
      if (md5) return sqlg::sqlg_func("lower", {sqlg::sqlg_func(function, {e})});
      return hex_lower(sqlg::sqlg_func(function, {e}));
    case LanguageEnum::DATAFUSION:
      if (std::string_view(function) == "sha1")
        b.raise_user_exception("SHA1-NOT-SUPPORTED-DIALECT",
                               "SHA1() is not available for SQL dialect DATAFUSION when defining " +
                                   b.defining_feature_label() + ".");
      // sha256 returns bytes on DataFusion, and encode(..., 'hex') writes them as text; md5 goes
      // on to the plain call below.
      if (std::string_view(function) == "sha256")
        return sqlg::sqlg_func("encode",
                               {sqlg::sqlg_func("sha256", {e}), sqltree::string_literal("hex")});
      return sqlg::sqlg_func(function, {e});
    // DuckDB's md5, sha1 and sha256 return hex text already, so no wrapper is added.
    default:
      return sqlg::sqlg_func(function, {e});
  }
}

// `function` does double duty: it is the SQL name put into the templates and the key that
// hash_tree and register_hash compare with, so it must stay exactly "md5", "sha1" or "sha256", in
// lower case.
struct Hash {
  const char* name;
  const char* function;
  int display_order;
  const char* description;
  const char* result;
  std::vector<std::string_view> notes;
  std::array<const char*, 3> digests;  // of 'ABC', 'hello' and ''
};

// States the SQL in two forms, as templates and through hash_tree, so a change of spelling belongs
// in both.
void register_hash(const Hash& h) {
  dm::FunctionConfig fn = function_record(h.name, FunctionCategoryEnum::STRING_HASH, {"expr"},
                                          InferenceModeEnum::STATIC);
  const std::string f = h.function;
  const std::string e = "{{ tplexpr(p('expr')) }}";
  const bool sha1 = f == "sha1";
  // The denylist, the absent DataFusion template and the exception in hash_tree all express one
  // rule; lifting it for SHA1 means changing all three.
  if (sha1) fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.templates.set(LanguageEnum::DUCKDB, f + "(" + e + ")");
  fn.templates.set(LanguageEnum::TRINO, "lower(to_hex(" + f + "(to_utf8(" + e + "))))");
  fn.templates.set(LanguageEnum::BIGQUERY, "lower(to_hex(" + f + "(" + e + ")))");
  if (f == "sha256")
    fn.templates.set(LanguageEnum::DATAFUSION, "encode(sha256(" + e + "), 'hex')");
  else if (!sha1)
    fn.templates.set(LanguageEnum::DATAFUSION, f + "(" + e + ")");
  // The lambda copies just this pointer, to a string literal that lives for the whole program.
  // Capturing h by reference would leave it dangling, since h is a temporary made in load_hash.
  const char* function = h.function;
  fn.sqlglot_builder = [function](const SqlgBuild& b) { return hash_tree(b, function); };
  fn.signatures = signatures({{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR}});
  dm::FunctionDoc doc;
  doc.description = h.description;
  doc.display_order = h.display_order;
  dm::DocSignature sig;
  sig.parameters = {dm::DocParam{"string", "VARCHAR", "String to hash"}};
  sig.return_type = dm::DocReturn{"VARCHAR", h.result};
  doc.signatures = {std::move(sig)};
  doc.notes = {records::bullet_text(h.notes)};
  fn.doc = std::move(doc);
  // Each digest is used both quoted, as SQL, and bare, so its index must match the call beside it:
  // 0 for 'ABC', 1 for 'hello', 2 for ''.
  const auto quoted = [](const char* d) { return std::string("'") + d + "'"; };
  fn.examples = Examples()
                    .ex(std::string(h.name) + "('ABC')", quoted(h.digests[0]), h.digests[0],
                        DataTypeEnum::VARCHAR, "Hash of uppercase string")
                    .ex(std::string(h.name) + "('hello')", quoted(h.digests[1]), h.digests[1],
                        DataTypeEnum::VARCHAR, "Hash of lowercase string")
                    .ex(std::string(h.name) + "('')", quoted(h.digests[2]), h.digests[2],
                        DataTypeEnum::VARCHAR, "Hash of empty string")
                    .take();
  dm::register_function(std::move(fn));
}

void load_hash() {
  const char* deterministic = "Deterministic: same input always produces the same hash";
  const char* weak = "Not suitable for security-sensitive applications; use SHA256 instead";
  const char* null_in = "Returns NULL if the input is NULL";
  // 128 bits at four bits a digit make the 32 characters. The empty string too has a full-length
  // digest, not an empty one.
  register_hash(Hash{"MD5",
                     "md5",
                     100,
                     "Returns the MD5 hash of a string as a 32-character hexadecimal string.",
                     "32-character lowercase hexadecimal MD5 hash",
                     {"Returns a 128-bit hash as a 32-character lowercase hex string",
                      deterministic, weak, null_in},
                     {"902fbdd2b1df0c4f70b4a5d23525e932", "5d41402abc4b2a76b9719d911017c592",
                      "d41d8cd98f00b204e9800998ecf8427e"}});
  register_hash(
      Hash{"SHA1",
           "sha1",
           200,
           "Returns the SHA-1 hash of a string as a 40-character hexadecimal string.",
           "40-character lowercase hexadecimal SHA-1 hash",
           {"Returns a 160-bit hash as a 40-character lowercase hex string", deterministic, weak,
            null_in, "Unsupported targets fail translation for this function"},
           {"3c01bdbb26f358bab27f267924aa2c9a03fcfdb8", "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d",
            "da39a3ee5e6b4b0d3255bfef95601890afd80709"}});
  // 256 bits at four bits a digit make 64 characters. The `weak` note is left out here, since it
  // points readers to this very function.
  register_hash(
      Hash{"SHA256",
           "sha256",
           300,
           "Returns the SHA-256 hash of a string as a 64-character hexadecimal string.",
           "64-character lowercase hexadecimal SHA-256 hash",
           {"Returns a 256-bit hash as a 64-character lowercase hex string", deterministic,
            "Suitable for integrity checks and non-reversible identifiers", null_in},
           {"b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78",
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}});
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kHashModule, "hash", &load_hash);

}  // namespace lumora::translator::functions
