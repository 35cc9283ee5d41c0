// The pattern-matching and encoding chapters: the dialect trees and templates of their
// entries (golden SQL where the dialects differ), the values of the DuckDB forms run in
// DuckDB, and the refusals of the dialects an entry cannot serve.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using catalogue_test::user_error_of;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");
const dm::TypePtr kBoolean = dm::make_scalar("BOOLEAN");

ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }

using Params = std::vector<std::pair<std::string, ExprPtr>>;

// --- encodings ---------------------------------------------------------------------------

TEST(EncodingTree, DuckdbFormsMatchTheTemplatesAndRoundTrip) {
  struct Case {
    const char* function;
    const char* tree;
    const char* value;  // of the tree over c1 = 'héllo wörld'
  };
  const std::vector<Case> cases = {
      {"BASE64_ENCODE", "TO_BASE64(encode(\"c1\"))", "aMOpbGxvIHfDtnJsZA=="},
      {"HEX_ENCODE", "HEX(encode(\"c1\"))", "68C3A96C6C6F2077C3B6726C64"},
      {"URL_ENCODE", "url_encode(\"c1\")", "h%C3%A9llo%20w%C3%B6rld"},
  };
  for (const Case& c : cases) {
    const Query q({{"c1", kVarchar}}, {{"F", c.function, {{"expr", id("c1")}}, kVarchar}});
    const std::string sql = q.tree_sql("F", LanguageEnum::DUCKDB);
    EXPECT_EQ(sql, c.tree) << c.function;
    EXPECT_EQ(run_duckdb(sql, {"'h\xC3\xA9llo w\xC3\xB6rld'"}), c.value) << c.function;
    EXPECT_EQ(
        run_duckdb(q.template_sql("F", LanguageEnum::DUCKDB), {"'h\xC3\xA9llo w\xC3\xB6rld'"}),
        c.value)
        << c.function;
  }
  // A backslash is a character of the text, not the start of a byte escape.
  const Query hex({{"c1", kVarchar}}, {{"F", "HEX_ENCODE", {{"expr", id("c1")}}, kVarchar}});
  EXPECT_EQ(run_duckdb(hex.tree_sql("F", LanguageEnum::DUCKDB), {"'a\\x41'"}), "615C783431");
  // Each decoder undoes its encoder, non-ASCII text included.
  for (const auto& [decoder, encoded] : std::vector<std::pair<const char*, const char*>>{
           {"BASE64_DECODE", "'aMOpbGxvIHfDtnJsZA=='"},
           {"HEX_DECODE", "'68c3a96c6c6f2077c3b6726c64'"},
           {"URL_DECODE", "'h%C3%A9llo%20w%C3%B6rld'"}}) {
    const Query q({{"c1", kVarchar}}, {{"F", decoder, {{"expr", id("c1")}}, kVarchar}});
    EXPECT_EQ(run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB), {encoded}),
              "h\xC3\xA9llo w\xC3\xB6rld")
        << decoder;
  }
}

TEST(EncodingTree, OtherDialectsAreRefusedBeforeTheArgumentIsLowered) {
  // The availability check refuses first; without it the builder refuses before it
  // lowers the argument (a feature that does not exist, which would fail differently).
  const lumora::shared::SkipFunctionAvailability unchecked;
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    const Query q({}, {{"F", "HEX_DECODE", {{"expr", id("missing")}}, kVarchar}});
    const std::string error = user_error_of([&] { q.tree("F", language); });
    EXPECT_EQ(error,
              "ENCODING-NOT-SUPPORTED-DIALECT: HEX_DECODE() is not available for SQL "
              "dialect " +
                  std::string(lumora::shared::enum_name(language)) + " when defining feature F.")
        << error;
  }
}

}  // namespace
