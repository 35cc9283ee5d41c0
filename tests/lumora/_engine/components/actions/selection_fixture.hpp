#pragma once
// A small hand-built request for the statement handler and SQL driver tests: an inline
// table bound as the rows of the query, columns read from it and formulas over them, with
// functions that have both a SQL template and a tree builder, so that one selection
// compiles on both roads. The canonical base of the request is the set itself.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../translator/fixtures.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/node.hpp"
#include "sqltree/parser.hpp"

namespace selection_fixture {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;

inline constexpr const char* kRows =
    "(SELECT * FROM (VALUES (1, 'a', 10, 0), (2, 'a', 20, 0), (3, 'b', 30, 0), (4, 'b', 40, 0)) "
    "AS t(\"ID\", \"GRP\", \"AMOUNT\", \"ROWS\"))";

inline dm::FunctionConfig fn(std::string name, std::vector<std::string> positions, std::string sql,
                             dm::SqlglotBuilder builder) {
  dm::FunctionConfig c;
  c.name = std::move(name);
  c.category = lumora::shared::FunctionCategoryEnum::MATH_ROUNDING;
  c.positions = std::move(positions);
  c.templates.set(LanguageEnum::SQL, std::move(sql));
  c.sqlglot_builder = std::move(builder);
  return c;
}

inline sqltree::NodePtr binary_builder(sqltree::Kind kind, const lumora::sqlg::SqlgBuild& b) {
  return sqltree::paren(sqltree::binary(kind, b.recurse(b.p("a")), b.recurse(b.p("b"))));
}

inline void load_chapter() {
  using K = sqltree::Kind;
  // A binding, as the catalogue's record of the name is.
  dm::FunctionConfig bind_values =
      fn("BIND_VALUES", {"array"}, kRows, [](const lumora::sqlg::SqlgBuild&) {
        return sqltree::parse_one(std::string(kRows).substr(1, std::string(kRows).size() - 2),
                                  "duckdb");
      });
  bind_values.binding = true;
  bind_values.table_binding = true;
  dm::register_function(std::move(bind_values));
  dm::register_function(
      fn("VALUE", {"value"}, "{{ tplexpr(p('value')) }}",
         [](const lumora::sqlg::SqlgBuild& b) { return b.recurse(b.p("value")); }));
  dm::register_function(fn("COL", {"src"}, "{{ wi(identifier) }}",
                           [](const lumora::sqlg::SqlgBuild& b) { return b.col(b.identifier); }));
  dm::register_function(
      fn("MUL", {"a", "b"}, "({{ tplexpr(p('a')) }} * {{ tplexpr(p('b')) }})",
         [](const lumora::sqlg::SqlgBuild& b) { return binary_builder(K::Mul, b); }));
  dm::register_function(
      fn("GT", {"a", "b"}, "({{ tplexpr(p('a')) }} > {{ tplexpr(p('b')) }})",
         [](const lumora::sqlg::SqlgBuild& b) { return binary_builder(K::GT, b); }));
}

// Registers the chapter and the feature model's services once per process.
inline void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    dm::use_catalogue_modules_for_testing({{"tests.selection_chapter", {&load_chapter}}});
    lumora::translator::install_feature_model_hooks();
  });
}

using translator_test::code_of;
using translator_test::feature;

inline dm::ExprPtr id(std::string n) { return dm::Expression::Identifier(std::move(n)); }

// ROWS binds the inline table; ID, GRP and AMOUNT are its columns; DOUBLED and BIG are
// formulas over AMOUNT.
inline std::shared_ptr<dm::LocalFeatures> features(
    lumora::shared::SqlEmitter emitter = lumora::shared::SqlEmitter::JINJA) {
  const dm::TypePtr bigint = dm::make_scalar("BIGINT");
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  auto add = [&](dm::Feature f) { all.emplace_back(f.name, f); };
  add(feature("ROWS_DATA", "VALUE", {{"value", dm::Expression::LiteralBigint(0)}}));
  add(feature("ROWS", "BIND_VALUES",
              {{"features", dm::ArrayExpr({})},
               {"array", id("ROWS_DATA")},
               {"nested", dm::Expression::LiteralBoolean(false)},
               {"scalar", dm::Expression::LiteralBoolean(false)}}));
  add(feature("ID", "COL", {{"src", id("ROWS")}}, bigint));
  add(feature("GRP", "COL", {{"src", id("ROWS")}}, dm::make_scalar("VARCHAR")));
  add(feature("AMOUNT", "COL", {{"src", id("ROWS")}}, bigint));
  add(feature("DOUBLED", "MUL", {{"a", id("AMOUNT")}, {"b", dm::Expression::LiteralBigint(2)}},
              bigint));
  add(feature("BIG", "GT", {{"a", id("AMOUNT")}, {"b", dm::Expression::LiteralBigint(15)}},
              dm::make_scalar("BOOLEAN")));
  auto lf = std::make_shared<dm::LocalFeatures>(std::move(all));
  lf->set_compilation_target(LanguageEnum::DUCKDB, emitter);
  return lf;
}

inline std::vector<std::vector<pycompat::Value>> run(const std::string& sql) {
  lumora::db::DuckDB db = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
  return db.query(sql).rows;
}

}  // namespace selection_fixture
