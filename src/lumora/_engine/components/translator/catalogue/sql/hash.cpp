// The hash chapter's tree builders: MD5, SHA1 and SHA256 of a text as lower-case
// hexadecimal digests (the records are data: catalogue/data/hash.json). Trino hashes the
// text's UTF-8 bytes; BigQuery and Trino digest to bytes, written here in hex.

#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

namespace {

// The digest of the lowered "expr" by `function` in the target's spelling. MD5 is a node
// of its own, the hexadecimal digest of a text, which the Trino and BigQuery renderings
// already write through their byte functions and TO_HEX; SHA1 and SHA256 are plain calls,
// so their bytes and hex are spelled out here.
SqlglotNode hash_tree(const SqlgBuild& b, const char* function) {
  SqlglotNode e = b.recurse(b.p("expr"));
  const auto hex_lower = [](SqlglotNode digest) {
    return sqlg::sqlg_func("lower", {sqlg::sqlg_func("to_hex", {digest})});
  };
  const bool md5 = std::string_view(function) == "md5";
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      if (md5) return sqlg::sqlg_func(function, {e});
      return hex_lower(sqlg::sqlg_func(function, {sqlg::sqlg_func("to_utf8", {e})}));
    case LanguageEnum::BIGQUERY:
      if (md5) return sqlg::sqlg_func("lower", {sqlg::sqlg_func(function, {e})});
      return hex_lower(sqlg::sqlg_func(function, {e}));
    case LanguageEnum::DATAFUSION:
      if (std::string_view(function) == "sha1")
        b.raise_user_exception("SHA1-NOT-SUPPORTED-DIALECT",
                               "SHA1() is not available for SQL dialect DATAFUSION when defining " +
                                   b.defining_feature_label() + ".");
      if (std::string_view(function) == "sha256")
        return sqlg::sqlg_func("encode",
                               {sqlg::sqlg_func("sha256", {e}), sqltree::string_literal("hex")});
      return sqlg::sqlg_func(function, {e});
    default:
      return sqlg::sqlg_func(function, {e});
  }
}

}  // namespace

// The tree builders named by the hash records (catalogue/data/hash.json).
namespace trees {
SqlglotNode md5_tree(const SqlgBuild& b) { return hash_tree(b, "md5"); }
SqlglotNode sha1_tree(const SqlgBuild& b) { return hash_tree(b, "sha1"); }
SqlglotNode sha256_tree(const SqlgBuild& b) { return hash_tree(b, "sha256"); }
}  // namespace trees

}  // namespace lumora::translator::functions
