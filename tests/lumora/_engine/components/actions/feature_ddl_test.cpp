// CREATE, ALTER and DROP FEATURE(S) through the request entry, against a real SQLite
// registry file: what is persisted can be selected by a later request, and a failed
// request leaves the registry as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "lumora/_engine/components/actions/feature_ddl.hpp"
#include "lumora/_engine/components/actions/show_create_features.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/db/sqlite.hpp"

#include <unistd.h>
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/summaries/input_unrewritten.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"
#include "support/compile_outcome.hpp"

namespace lumora::actions {
namespace {

using pycompat::Value;

class FeatureDdl : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file per test and per process: runs of other checkouts share the directory.
    path_ = ::testing::TempDir() + "/feature_ddl_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    remove_registry_files();
  }
  void TearDown() override {
    shared::reset_context_vars();
    remove_registry_files();
  }
  // The file and its journal files: each test starts from an empty registry and leaves
  // nothing behind in the shared temporary directory.
  void remove_registry_files() const {
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
  }

  // One request with a fresh request state over the registry file.
  Value run(const std::string& query, Value identity_attributes = Value(),
            const std::string& debug = "off",
            std::optional<shared::SqlEmitter> emitter = std::nullopt,
            const std::string& optimize = "default") {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", identity_attributes});
    auto store = std::make_shared<registry::SQLiteRegistryStore>(path_);
    shared::RegistryStoreScope scope(store);
    return orchestrator::query_lu_helper({.query = query,
                                          .language = shared::LanguageEnum::DUCKDB,
                                          .emitter = emitter.value_or(emitter_),
                                          .debug = debug,
                                          .optimize = optimize,
                                          .reference = "default"});
  }
  // The refusal of `query` on one road as "CODE: message @ locations", "compiled" when it
  // compiles, or the error that came instead of a user error.
  std::string refusal_of(const std::string& query, shared::SqlEmitter emitter) {
    try {
      run(query, Value(), "off", emitter);
    } catch (const shared::UserException& e) {
      return e.code() + ": " + e.message() + " @ " + e.location().repr();
    } catch (const std::exception& e) {
      return std::string("not a user error: ") + e.what();
    }
    return "compiled";
  }
  std::string error_of(const std::string& query, Value identity_attributes = Value()) {
    try {
      run(query, identity_attributes);
    } catch (const shared::LumoraError& e) {
      return e.code();
    }
    return "";
  }
  // The rows of the answer's SQL, run in DuckDB.
  static std::string rows_of(const Value& response) {
    const Value* sql = testing_support::default_query_sql(response);
    EXPECT_TRUE(sql);
    if (!sql) return {};
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    return rows_text(duck.query(sql->as_str()).rows);
  }
  // Rows as lines of values separated by " | ".
  static std::string rows_text(const std::vector<std::vector<Value>>& rows) {
    std::string out;
    for (const std::vector<Value>& row : rows) {
      std::string line;
      for (const Value& v : row) line += (line.empty() ? "" : " | ") + v.str();
      out += line + "\n";
    }
    return out;
  }
  std::vector<std::string> registry_names() {
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    std::vector<std::string> names;
    for (const char* name : {"A.B.X", "A.B.Y", "A.B.Z", "UNNAMED_H"}) {
      if (store.get_feature(name)) names.emplace_back(name);
    }
    return names;
  }

  std::string path_;
  shared::SqlEmitter emitter_ = shared::SqlEmitter::JINJA;
};

TEST_F(FeatureDdl, CreatedFeaturesAreSelectedByALaterRequest) {
  Value created = run("CREATE FEATURES AS WITH h := 40 SELECT a.b.x := h + 2, a.b.y := 'y'");
  EXPECT_EQ(rows_of(created),
            "A.B.X | CREATED | Feature created as not exists\nA.B.Y | CREATED | Feature created as "
            "not exists\n");
  // The WITH helper lives on inside the feature that uses it, not under its own name.
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"A.B.X", "A.B.Y"}));
  EXPECT_EQ(rows_of(run("SELECT a.b.y")), "y\n");
  EXPECT_EQ(rows_of(run("SELECT a.b.x, a.b.y")), "42 | y\n");
}

// The star of a namespace, or of the namespaces FROM lists, selects the features each
// namespace holds, as the listing *(FEATURES IN ns) does, on both roads: a namespace named
// through a USE or FROM alias is the alias's (it was listed under the alias, which holds no
// feature, so that _n.* selected nothing and _n.*, lu.a.x the one feature alone), and a
// namespace FROM names twice lists its features once (they were refused as repeated).
TEST_F(FeatureDdl, AStarOfNamespacesSelectsTheirFeatures) {
  run("CREATE FEATURES IN lu.a AS SELECT x := 1, y := 'b'");
  run("CREATE FEATURES IN lu.c AS SELECT w := 5");
  const struct {
    const char* query;
    const char* rows;
  } cases[] = {
      {"SELECT *(FEATURES IN lu.a)", "1 | b\n"},
      {"SELECT lu.a.*", "1 | b\n"},
      {"SELECT lu.a:*, 3 AS z", "1 | b | 3\n"},
      {"SELECT lu.c.* FROM lu.a", "5\n"},
      {"SELECT * FROM lu.a, lu.c", "1 | b | 5\n"},
      {"SELECT * FROM lu.a", "1 | b\n"},
      {"USE lu.a AS _n; SELECT _n.*", "1 | b\n"},
      {"SELECT _n.* FROM lu.a AS _n", "1 | b\n"},
      {"USE lu.c AS _n; SELECT _n:*, lu.a.x", "5 | 1\n"},
      {"USE lu.c AS _n; SELECT * FROM _n, lu.a", "5 | 1 | b\n"},
      // The FROM alias wins over the USE alias of the same name.
      {"USE lu.c AS _n; SELECT _n.* FROM lu.a AS _n", "1 | b\n"},
      {"SELECT * FROM lu.a, lu.a", "1 | b\n"},
      // A listing runs under the request's USE, whose aliases it may name.
      {"USE lu.a AS _n; SELECT *(FEATURES IN _n)", "1 | b\n"},
      {"USE lu.c AS _n; SELECT *(FEATURES IN _n), lu.a.x", "5 | 1\n"},
  };
  // The listing gives a namespace's features in no fixed order: the cells are compared
  // sorted.
  const auto sorted_cells = [](const std::string& rows) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    const std::string line = rows.substr(0, rows.find('\n'));
    for (std::size_t at; (at = line.find(" | ", from)) != std::string::npos; from = at + 3)
      cells.push_back(line.substr(from, at - from));
    cells.push_back(line.substr(from));
    std::sort(cells.begin(), cells.end());
    return cells;
  };
  for (const auto emitter : {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.query);
      const std::string rows = rows_of(run(c.query, Value(), "off", emitter));
      EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
      EXPECT_EQ(sorted_cells(rows), sorted_cells(c.rows));
    }
    EXPECT_EQ(error_of("SELECT lu.a.*, lu.a.x"), "DUPLICATE-FEATURE-IN-OUTPUT");
    EXPECT_EQ(error_of("SELECT _m.* FROM lu.a AS _n"), "ALIAS-NOT-FOUND");
    // Without the ";" after USE the listing has no alias: it is refused, where it listed
    // itself again without end.
    EXPECT_EQ(error_of("USE lu.c AS _n SELECT *(FEATURES IN _n)"), "ALIAS-NOT-FOUND");
    // A relation that is no name names no namespace, where its listing failed to parse.
    EXPECT_EQ(error_of("SELECT * FROM (lu.a)"), "INVALID-NAMESPACE-NAME");
  }
}

// SHOW FEATURES IN or FROM a USE alias lists the alias's namespace, and DROP FEATURES IN it
// drops that namespace's features: the listing looked for names beginning with the alias, so
// that it answered no feature and the DROP was refused with DROP-FEATURES-EXPRESSION-EMPTY.
TEST_F(FeatureDdl, AListingInAUseAliasListsItsNamespace) {
  run("CREATE FEATURES IN lu.a AS SELECT x := 1, y := 'b'");
  run("CREATE FEATURES IN lu.a.b AS SELECT v := 5");
  const struct {
    const char* query;
    const char* rows;
  } cases[] = {
      {"USE lu.a AS _n; SHOW FEATURES (COLUMNS (NAME)) IN _n ORDER BY NAME", "LU.A.X\nLU.A.Y\n"},
      {"USE lu.a AS _n; SHOW FEATURES (COLUMNS (NAME)) FROM _n ORDER BY NAME",
       "LU.A.B.V\nLU.A.X\nLU.A.Y\n"},
      {"USE lu.a.b AS _n; DROP FEATURES IN _n",
       "LU.A.B.V | DELETED | Feature successfully deleted\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(run(c.query)), c.rows) << c.query;
  EXPECT_EQ(error_of("USE lu.a AS _n; SHOW FEATURES IN _m"), "ALIAS-NOT-FOUND");
}

// Each statement reads its aliases from its own FROM list, where two statements give one
// alias to two namespaces: a single reading of the whole request took the last statement's,
// so that _n.a of the first selected the other namespace's feature of that name; the stars
// of both were listed under the last statement's namespace alone, so that the request was
// refused with the internal NO-FEATURES-TO-DISPLAY.
TEST_F(FeatureDdl, EachStatementReadsTheAliasesOfItsOwnFrom) {
  for (const char* create :
       {"CREATE FEATURES IN lu.e AS SELECT k := INPUT(BIGINT)",
        "CREATE FEATURES IN lu.f AS SELECT a := lu.e.k * 2",
        "CREATE FEATURES IN lu.g AS SELECT a := lu.e.k * 1000, c := lu.e.k + 100"})
    ASSERT_EQ(error_of(create), "") << create;
  // The rows of every statement's SQL, the cells of each row sorted (a star lists a
  // namespace's features in no fixed order).
  const auto statement_rows = [](const Value& response) {
    std::vector<std::string> out;
    const Value* answer = testing_support::default_answer(response);
    if (answer == nullptr) return out;
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    for (const auto& entry : answer->as_dict()) {
      if (!entry.key.is_str() || !entry.key.as_str().starts_with("query_sql")) continue;
      std::string rows;
      for (std::vector<Value> row : duck.query(std::string(entry.value.as_str())).rows) {
        std::vector<std::string> cells;
        for (const Value& v : row) cells.push_back(v.str());
        std::sort(cells.begin(), cells.end());
        rows += pycompat::join(" | ", cells) + "\n";
      }
      out.push_back(rows);
    }
    return out;
  };
  const std::string bindings = " FOR lu.e.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY 1";
  const struct {
    std::string query;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT _n.a FROM lu.f AS _n; SELECT _n.a FROM lu.g AS _n" + bindings,
       {"2\n4\n", "1000\n2000\n"}},
      {"SELECT _n.a FROM lu.f AS _n; SELECT _n.c FROM lu.g AS _n" + bindings,
       {"2\n4\n", "101\n102\n"}},
      {"SELECT _n.* FROM lu.f AS _n; SELECT _n.* FROM lu.g AS _n" + bindings,
       {"2\n4\n", "1000 | 101\n102 | 2000\n"}},
  };
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const auto& c : cases)
      EXPECT_EQ(statement_rows(run(c.query, Value(), "off", emitter)), c.rows) << c.query;
  }
}

// Persisted features defined by different requests may each hold a different unnamed
// dependency under one name (a WITH helper of the same name, a sub-expression at the same
// place of its text): each computes with its own, selected together or with a local feature
// of that name.
TEST_F(FeatureDdl, UnnamedDependenciesOfDifferentRequestsStayApart) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT)");
  run("CREATE FEATURES AS SELECT a.b.p := a.b.k * 2 + 1");
  run("CREATE FEATURES AS SELECT a.b.q := a.b.k * 3 + 1");
  run("CREATE FEATURES AS WITH h := 40 SELECT a.b.x := h + 2");
  run("CREATE FEATURES AS WITH h := 1 SELECT a.b.y := h * 10");
  run("CREATE FEATURES AS SELECT a.b.e := MACRO(a.b.k * 3 USING a.b.k)");
  run("CREATE FEATURES AS SELECT a.b.n := MACRO(a.b.k * 1 USING a.b.k)");
  struct Case {
    const char* query;
    const char* rows;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT a.b.p AS p, a.b.q AS q FOR a.b.k := BIND_VALUES(ARRAY(1, 2))",
            "3 | 4\n5 | 7\n"},
           {"SELECT a.b.q AS q, a.b.p AS p FOR a.b.k := BIND_VALUES(ARRAY(1, 2))",
            "4 | 3\n7 | 5\n"},
           {"SELECT a.b.x AS rx, a.b.y AS ry", "42 | 10\n"},
           {"SELECT a.b.y AS ry, a.b.x AS rx", "10 | 42\n"},
           {"SELECT a.b.x + a.b.y AS s", "52\n"},
           {"WITH unnamed_h := 7 SELECT a.b.x AS rx, unnamed_h AS hh", "42 | 7\n"},
           {"SELECT \"A.B.E\"(5) AS s, \"A.B.N\"(7) AS t", "15 | 7\n"},
           {"SELECT \"A.B.N\"(7) AS t, \"A.B.E\"(5) AS s", "7 | 15\n"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rows_of(run(c.query)), c.rows);
  }
}

// A WITH helper read by another helper of its request reads that request's definition when
// another request persisted a different one under the same name, even where the reading
// helper's own text is the same in both requests; the SHOW CREATE text of the features
// together re-creates them computing the same rows.
TEST_F(FeatureDdl, AHelperReadByAHelperKeepsItsRequestsDefinition) {
  run("CREATE FEATURES AS WITH a := 1, c := a SELECT a.b.b := c + 1");
  run("CREATE FEATURES AS WITH a := 100 SELECT a.b.i := a + 0");
  run("CREATE FEATURES AS WITH a := 7, c := a SELECT a.b.j := c * 10");
  struct Case {
    const char* query;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {"SELECT a.b.i AS i, a.b.b AS b", "100 | 2\n"},
      {"SELECT a.b.b AS b, a.b.i AS i", "2 | 100\n"},
      {"SELECT a.b.i AS i, a.b.j AS j, a.b.b AS b", "100 | 70 | 2\n"},
      {"SELECT a.b.j AS j, a.b.b AS b", "70 | 2\n"},
  };
  const auto check_rows = [&] {
    for (const Case& c : cases) {
      for (const shared::SqlEmitter emitter :
           {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
      }
    }
  };
  check_rows();
  const std::string text(
      testing_support::default_answer(run("SHOW CREATE FEATURES a.b.i, a.b.j, a.b.b"))
          ->as_dict()
          .find("code_snippet")
          ->as_str());
  const std::string first = path_;
  path_ += ".fresh.db";
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
  EXPECT_EQ(error_of(text), "") << text;
  check_rows();
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
  path_ = first;
}

// A binding at the top of FOR CROSS of a persisted input that nothing selected reads, or that
// only a VARIANT's base read before the VARIANT replaced it, still crosses the query's rows.
TEST_F(FeatureDdl, AnUnreadCrossBindingOfAPersistedInputCrossesTheRows) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.j := INPUT(BIGINT), "
      "a.b.d := a.b.k * 2 + a.b.j");
  const std::string cross =
      " FOR CROSS a.b.k := BIND_VALUES(ARRAY(1, 2)), a.b.j := BIND_VALUES(ARRAY(10, 20))";
  struct Case {
    std::string query;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {"SELECT a.b.j AS j" + cross + " ORDER BY j", "10\n10\n20\n20\n"},
      {"WITH J := INPUT(BIGINT) SELECT J FOR CROSS a.b.k := BIND_VALUES(ARRAY(1, 2)), "
       "J := BIND_VALUES(ARRAY(10, 20)) ORDER BY J",
       "10\n10\n20\n20\n"},
      {"WITH v := VARIANT(a.b.d REPLACING a.b.k WITH a.b.j) SELECT v" + cross + " ORDER BY v",
       "30\n30\n60\n60\n"},
      {"WITH v := VARIANT(a.b.d REPLACING a.b.k WITH a.b.j), s := SUM(v) SELECT s" + cross,
       "180\n"},
  };
  for (const Case& c : cases) {
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query);
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
    }
  }
}

// The binding of a FOR clause is no feature of a CREATE FEATURES IN namespace: the request is
// refused as it is without IN, and nothing is stored.
TEST_F(FeatureDdl, AForBindingUnderCreateInIsRefusedAsWithoutIn) {
  const auto refusal = [&](const std::string& query) {
    try {
      run(query);
    } catch (const shared::UserException& e) {
      return e.code() + ": " + e.message();
    }
    return std::string("accepted");
  };
  const std::string expected =
      "CANNOT-PERSIST-UNNAMED-FEATURE: Cannot persist unnamed features. BIND_VALUES(ARRAY(1, 2)), "
      "ARRAY(1, 2) must be dependencies of named features.";
  EXPECT_EQ(refusal("CREATE FEATURES AS WITH k := INPUT(BIGINT) SELECT lu.f.x := k + 1 "
                    "FOR k := BIND_VALUES(ARRAY(1, 2))"),
            expected);
  EXPECT_EQ(refusal("CREATE FEATURES IN lu.f AS WITH k := INPUT(BIGINT) SELECT x := k + 1 "
                    "FOR k := BIND_VALUES(ARRAY(1, 2))"),
            expected);
  shared::reset_context_vars();
  registry::SQLiteRegistryStore store(path_);
  EXPECT_EQ(store.get_feature("LU.F.X"), nullptr);
}

// A persisted feature that calls a macro (a persisted one whose base is an expression, or a
// WITH helper of its request) is typed and stored, and computes what the call computes
// inline; so does one that reads a WITH helper VARIANT.
TEST_F(FeatureDdl, PersistedCallsOfMacrosAndHelperVariantsComputeTheirRows) {
  run("CREATE FEATURES AS SELECT a.b.j := INPUT(BIGINT)");
  run("CREATE FEATURES AS SELECT a.b.m := MACRO(a.b.j * 3 USING a.b.j)");
  run("CREATE FEATURES AS SELECT a.b.f := \"A.B.M\"(a.b.j)");
  run("CREATE FEATURES AS WITH h := 1, g := h + 1, n := MACRO(g USING h) SELECT a.b.x := n(5)");
  run("CREATE FEATURES AS WITH d := a.b.j * 2, v := VARIANT(d REPLACING a.b.j WITH 5) "
      "SELECT a.b.y := v + 1");
  struct Case {
    const char* query;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {"SELECT a.b.f FOR a.b.j := BIND_VALUES(ARRAY(2, 1)) ORDER BY a.b.j", "3\n6\n"},
      {"SELECT a.b.x", "6\n"},
      {"SELECT a.b.y, a.b.x", "11 | 6\n"},
  };
  for (const Case& c : cases) {
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query);
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
    }
  }
}

// A VARIANT whose base and replacement each read a WITH helper written over several lines is
// stored and computes its rows: the check query stated the replacement's helper without the
// closing line it shares with the base's (END,) and failed to parse.
TEST_F(FeatureDdl, AVariantWhoseBaseAndReplacementReadMultiLineHelpersIsStored) {
  run("CREATE FEATURES AS SELECT a.b.j := INPUT(BIGINT)");
  const std::string whens =
      " WHEN a.b.j > 100000000001 THEN 111111111111111 WHEN a.b.j > 100000000002 THEN "
      "222222222222222 WHEN a.b.j > 100000000003 THEN 333333333333333 WHEN a.b.j > "
      "100000000004 THEN 444444444444444 ";
  run("CREATE FEATURES AS WITH h1 := CASE" + whens +
      "ELSE 5 END, h2 := CASE WHEN a.b.j < 10 THEN 444444444444444" + whens +
      "ELSE 7 END, d := h1 + a.b.j, r := h2 + a.b.j "
      "SELECT a.b.v := VARIANT(d REPLACING a.b.j WITH r)");
  // j = 3: r = h2 + 3 = 444444444444447, and h1 of r is 111111111111111.
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(rows_of(run("SELECT a.b.v FOR a.b.j := BIND_VALUE(3)", Value(), "off", emitter)),
              "555555555555558\n");
  }
}

// A stored MACRO that the request calls and that a TRANSFORM imports, or the texts of an
// EXTEND ... ON call, computes each call with its own arguments: the inner query's call read
// the base of the macro that the request's call had rewritten with its arguments (7 * 10 + 3
// for each element), as no other part of the request read that base.
TEST_F(FeatureDdl, AStoredMacroCalledBesideATransformImportingItKeepsEachCallsArguments) {
  run("CREATE FEATURES IN lu.m AS SELECT x := INPUT(BIGINT), y := INPUT(BIGINT), "
      "mm := MACRO(x * 10 + y USING x, y)");
  run("CREATE FEATURES IN lu.m AS SELECT a := ARRAY[ROW(1 AS v), ROW(2 AS v)], t := "
      "TRANSFORM(a USING (SELECT LU.M.MM(v, 3) AS r) WITH (IMPORT = ARRAY[FEATURE 'mm']))");
  struct Case {
    const char* query;
    const char* by_hand;
  };
  const Case cases[] = {
      {"SELECT lu.m.mm(7, 5) AS a, TRANSFORM(ARRAY[ROW(1 AS v), ROW(2 AS v)] USING (SELECT "
       "LU.M.MM(v, 3) AS r) WITH (IMPORT = ARRAY[FEATURE 'lu.m.mm'])) AS t",
       "SELECT 7 * 10 + 5, [{'r': 1 * 10 + 3}, {'r': 2 * 10 + 3}]"},
      {"SELECT lu.m.mm(5, 7) AS a, TRANSFORM(ARRAY[ROW(1 AS v), ROW(2 AS v)] USING (SELECT "
       "SUM(LU.M.MM(v, v)) AS s) WITH (IMPORT = ARRAY[FEATURE 'lu.m.mm'])) AS t",
       "SELECT 5 * 10 + 7, [{'s': (1 * 10 + 1) + (2 * 10 + 2)}]"},
      {"USE lu.m; SELECT mm(2, 5) AS a, t", "SELECT 2 * 10 + 5, [{'r': 13}, {'r': 23}]"},
      // The texts of an EXTEND ... ON read the request's features as they are.
      {"WITH K := INPUT(BIGINT), OID := INPUT(BIGINT), O := INLINE_COLUMNS(id BIGINT BIND TO OID, "
       "c BIGINT, a BIGINT FROM CSV(id,c,a\n10,1,5\n11,1,7)), OC := O[c], OA := O[a], B := ROW(K "
       "AS k), W := EXTEND(B WITH SUM(\"LU.M.MM\"(OA, 1)) AS n ON OC = BASE[k]) SELECT K, W, "
       "lu.m.mm(7, 5) AS q FOR K := BIND_VALUES(ARRAY(1)), NESTED OID := BIND_VALUES(ARRAY(10, "
       "11))",
       "SELECT 1, {'k': 1, 'n': (5 * 10 + 1) + (7 * 10 + 1)}, 7 * 10 + 5"},
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const Case& c : cases) {
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
        SCOPED_TRACE(std::string(c.query) + " " + level);
        EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter, level)), by_hand);
      }
    }
  }
}

// A stored call of a MACRO and a stored VARIANT that a TRANSFORM imports are the values they
// expand to in its inner query, as the request's own are: the import is no dependency, so
// the stored features never joined the set before the expansion, and the inner query was
// refused at the call or the VARIANT the registry holds. A stored TRANSFORM names its list
// through an unnamed feature of its own.
TEST_F(FeatureDdl, StoredCallsAndVariantsATransformImportsAreExpanded) {
  run("CREATE FEATURES IN lu.m AS SELECT x := INPUT(BIGINT), y := INPUT(BIGINT), "
      "mm := MACRO(x * 10 + y USING x, y)");
  run("CREATE FEATURES IN lu.m AS SELECT vv := VARIANT(lu.m.x * 2 + lu.m.y REPLACING lu.m.x, "
      "lu.m.y WITH 5, 1)");
  run("CREATE FEATURES IN lu.k AS SELECT g2 := lu.m.mm(7, 5)");
  run("CREATE FEATURES IN lu.k AS SELECT g3 := lu.k.g2 + 1, v3 := lu.m.vv * 2");
  run("CREATE FEATURES IN lu.t AS SELECT arr := ARRAY[ROW(1 AS a), ROW(2 AS a)], t := "
      "TRANSFORM(arr USING (SELECT a + LU.K.G2 AS s, a * LU.M.VV AS w) WITH (IMPORT = "
      "ARRAY[FEATURE 'lu.k.g2', FEATURE 'lu.m.vv']))");
  const std::string transform =
      "WITH arr := ARRAY[ROW(1 AS a), ROW(2 AS a), ROW(CAST(NULL AS BIGINT) AS a)], t := "
      "TRANSFORM(arr USING (SELECT a + LU.K.G2 AS s, a * LU.M.VV AS w) WITH (IMPORT = "
      "ARRAY[FEATURE 'lu.k.g2', FEATURE 'lu.m.vv'])) SELECT t";
  // g2 = 7 * 10 + 5, vv = 5 * 2 + 1.
  const std::string elements =
      "[{'s': 1 + 75, 'w': 1 * 11}, {'s': 2 + 75, 'w': 2 * 11}, {'s': NULL, 'w': NULL}]";
  struct Case {
    std::string query;
    std::string by_hand;
  };
  const Case cases[] = {
      {transform, "SELECT " + elements},
      {transform + ", lu.k.g2 AS q, lu.m.mm(1, 2) AS r", "SELECT " + elements + ", 75, 12"},
      {"SELECT lu.t.t", "SELECT [{'s': 76, 'w': 11}, {'s': 77, 'w': 22}]"},
      {"SELECT lu.t.t, lu.m.vv AS q", "SELECT [{'s': 76, 'w': 11}, {'s': 77, 'w': 22}], 11"},
      // Stored imports that read the stored call and VARIANT.
      {"WITH arr := ARRAY[ROW(1 AS a), ROW(2 AS a)], t := TRANSFORM(arr USING (SELECT a + "
       "LU.K.G3 AS s, a + LU.K.V3 AS w) WITH (IMPORT = ARRAY[FEATURE 'lu.k.g3', FEATURE "
       "'lu.k.v3'])) SELECT t",
       "SELECT [{'s': 1 + 76, 'w': 1 + 22}, {'s': 2 + 76, 'w': 2 + 22}]"},
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const Case& c : cases) {
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
        SCOPED_TRACE(c.query + " " + level);
        EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter, level)), by_hand);
      }
    }
  }
}
// The texts of an EXTEND ... ON read a stored call of a MACRO (lu.c.om := lu.m.mm(oa, 1)) as
// the value it expands to: the inner query held the call and its macro without the macro's
// formula and inputs (REGISTRY-FEATURE-NOT-FOUND for the formula), and beside an outer read of
// the call, which the outer query expands apart, the check of the inner query's bindings read
// the call's definition from the registry in place of the one the inner query holds and asked
// for the macro's inputs to be bound (NOT-VALID-FOR-EVALUATION). A customer without orders
// sums nothing.
TEST_F(FeatureDdl, TheTextsOfAnExtendOnReadStoredCallsOfAMacro) {
  run("CREATE FEATURES IN lu.m AS SELECT x := INPUT(BIGINT), y := INPUT(BIGINT), "
      "mm := MACRO(x * 10 + y USING x, y)");
  run("CREATE FEATURES IN lu.m AS SELECT vv := VARIANT(lu.m.x * 2 + lu.m.y REPLACING lu.m.x, "
      "lu.m.y WITH 5, 1)");
  run("CREATE FEATURES IN lu.k AS SELECT g2 := lu.m.mm(7, 5)");
  run("CREATE FEATURES IN lu.c AS SELECT oid := INPUT(BIGINT), ord := INLINE_COLUMNS(id BIGINT "
      "BIND TO oid, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n"
      "12,1,9)), oc := ord[customer], oa := ord[amount], om := lu.m.mm(oa, 1)");
  const auto extend = [](const std::string& sum, const std::string& beside) {
    return "WITH k := INPUT(BIGINT), b := ROW(k AS k), w := EXTEND(b WITH SUM(" + sum +
           ") AS n ON lu.c.oc = BASE[k]) SELECT k, w" + beside +
           " FOR k := BIND_VALUES(ARRAY(1, 2, 3)), NESTED lu.c.oid := BIND_VALUES(ARRAY(10, 11, "
           "12)) ORDER BY k";
  };
  // The orders with their customers and amounts, by hand; g2 = 7 * 10 + 5, vv = 5 * 2 + 1.
  const std::string by_customer =
      "FROM (VALUES (1), (2), (3)) c(k) LEFT JOIN (VALUES (10, 1, 5), (11, 2, 7), (12, 1, 9)) "
      "o(id, customer, amount) ON o.customer = c.k GROUP BY c.k ORDER BY c.k";
  struct Case {
    std::string query;
    std::string by_hand;
  };
  const Case cases[] = {
      {extend("lu.c.om", ""), "SELECT c.k, {'k': c.k, 'n': SUM(amount * 10 + 1)} " + by_customer},
      {extend("lu.c.oa + lu.k.g2", ""),
       "SELECT c.k, {'k': c.k, 'n': SUM(amount + 75)} " + by_customer},
      {extend("lu.c.oa + lu.k.g2", ", lu.k.g2 AS q"),
       "SELECT c.k, {'k': c.k, 'n': SUM(amount + 75)}, 75 " + by_customer},
      {extend("lu.c.om + lu.m.vv", ", lu.m.vv AS q, lu.m.mm(1, 2) AS r"),
       "SELECT c.k, {'k': c.k, 'n': SUM(amount * 10 + 1 + 11)}, 11, 12 " + by_customer},
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const Case& c : cases) {
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
        SCOPED_TRACE(c.query + " " + level);
        EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter, level)), by_hand);
      }
    }
  }
}

// A VARIANT and a MACRO of a stored EXTEND ... ON over a ROW are stored, in the CREATE of the
// EXTEND or in a later one, and read back give the rows of the join by hand. Their checks bound
// every input flat, the inner source's too, and typed the copy of the EXTEND against the
// CREATE's features, which bind nothing; the copy of a stored EXTEND kept the stored
// feature's properties instead of the VARIANT's. Each was refused with
// EXTEND-ON-INNER-SOURCE-REQUIRED.
TEST_F(FeatureDdl, AVariantAndAMacroOfAStoredExtendOnAreStoredAndReadBack) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.e AS SELECT cid := INPUT(BIGINT), t0 := INPUT(BIGINT), "
                     "oid := INPUT(BIGINT), ord := INLINE_COLUMNS(id BIGINT BIND TO oid, customer "
                     "BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
                     "oc := ord[customer], oa := ord[amount], lim := cid * 4 + t0, b := ROW(cid "
                     "AS cid, lim AS lim), w := EXTEND(b WITH SUM(oa) AS s, COUNT(*) AS n ON oc = "
                     "BASE[cid] AND oa > BASE[lim]), v := VARIANT(w REPLACING lim WITH 0)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.e AS SELECT v6 := VARIANT(lu.e.w REPLACING lu.e.lim "
                     "WITH 6)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.e AS SELECT m := MACRO(lu.e.w USING lu.e.t0)"), "");
  struct Case {
    std::string selected;
    std::string lim;  // the base row's lim, by hand
  };
  const Case cases[] = {{"v", "0"}, {"v6", "6"}, {"m(1)", "c.cid * 4 + 1"}};
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const Case& c : cases) {
    const std::string query = "USE lu.e; SELECT cid, " + c.selected +
                              " AS x FOR cid := BIND_VALUES(ARRAY(1, 2)), NESTED oid := "
                              "BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY cid";
    const std::string by_hand = rows_text(
        duck.query("SELECT c.cid, {'cid': c.cid, 'lim': " + c.lim +
                   ", 's': SUM(o.amount), 'n': COUNT(o.id)} FROM (VALUES (1), (2)) c(cid) LEFT "
                   "JOIN (VALUES (10, 1, 5), (11, 2, 7), (12, 1, 9)) o(id, customer, amount) ON "
                   "o.customer = c.cid AND o.amount > " +
                   c.lim + " GROUP BY c.cid ORDER BY c.cid")
            .rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
        SCOPED_TRACE(query + " " + level);
        EXPECT_EQ(rows_of(run(query, Value(), "off", emitter, level)), by_hand);
      }
    }
  }
}

// A keyset stored in a namespace binds the feature under its full name, read from the query's
// column of that name. One whose SQL names the column by the short name (x AS K for LU.T.K)
// compiled to SQL that DuckDB refused, reading "LU.T.K" of the query; it is refused when the
// request is compiled. A column of the full name, or a star over one, gives the keys.
TEST_F(FeatureDdl, AStoredKeysetIsReadByTheColumnOfTheBoundFeaturesName) {
  ASSERT_EQ(
      error_of("CREATE FEATURES IN lu.t AS SELECT CUSTOMER := ENTITY(), K := "
               "INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT x AS K FROM (VALUES (1), "
               "(2), (3)) t(x) WHERE x >= :lo'), KQ := KEYSET(CUSTOMER, 'SELECT x AS \"LU.T.K\" "
               "FROM (VALUES (1), (2), (3)) t(x) WHERE x >= :lo'), KSTAR := KEYSET(CUSTOMER, "
               "'SELECT * FROM (VALUES (1), (2), (3)) t(\"LU.T.K\") WHERE \"LU.T.K\" >= :lo')"),
      "");
  struct Case {
    const char* keyset;
    const char* error;  // the code, or "" for the keys 2 and 3
  };
  const Case cases[] = {{"KS", "BIND-KEYSET-COLUMN-NOT-FOUND"}, {"KQ", ""}, {"KSTAR", ""}};
  for (const Case& c : cases) {
    const std::string query = std::string("USE lu.t; SELECT K FOR (K) := @BIND_KEYSET(") +
                              c.keyset + ", ROW(2 AS lo)) ORDER BY K";
    SCOPED_TRACE(query);
    if (*c.error) {
      EXPECT_EQ(error_of(query), c.error);
      continue;
    }
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      EXPECT_EQ(rows_of(run(query, Value(), "off", emitter)), "2\n3\n");
    }
  }
}

// A VARIANT that replaces every input the ROW base of an EXTEND ... ON reads (REPLACING cid WITH
// 0) is stored, in the CREATE of the EXTEND or a later one, and read back with or without the
// EXTEND gives the rows of the join by hand, once per bound cid. The copy is computed per the
// keys of the EXTEND it copies: that was left to a selection that binds them, so the CREATE,
// which binds nothing, refused it with EXTEND-ON-NO-OUTER-KEY; and a selection of the
// VARIANT alone, where the base is rewritten in place, read the keys from the rewritten base.
TEST_F(FeatureDdl, AVariantThatMakesTheRowOfAnExtendOnConstantIsStoredAndReadBack) {
  const std::string defs =
      "cid := INPUT(BIGINT), oid := INPUT(BIGINT), ord := INLINE_COLUMNS(id BIGINT BIND TO oid, "
      "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,0,9\n13,"
      "0,4)), oc := ord[customer], oa := ord[amount], b := ROW(cid AS cid, cid * 4 AS lim), w := "
      "EXTEND(b WITH SUM(oa) AS s, COUNT(*) AS n ON oc = BASE[cid])";
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.k AS SELECT " + defs +
                     ", v := VARIANT(w REPLACING cid WITH 0)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.l AS SELECT " + defs), "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.l AS SELECT v := VARIANT(lu.l.w REPLACING lu.l.cid "
                     "WITH 0)"),
            "");
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand_w =
      "{'cid': c.cid, 'lim': c.cid * 4, 's': (SELECT SUM(amount) FROM o WHERE customer = c.cid), "
      "'n': (SELECT COUNT(*) FROM o WHERE customer = c.cid)}";
  const std::string by_hand_v =
      "{'cid': 0, 'lim': 0, 's': (SELECT SUM(amount) FROM o WHERE customer = 0), 'n': (SELECT "
      "COUNT(*) FROM o WHERE customer = 0)}";
  for (const char* ns : {"lu.k", "lu.l"}) {
    for (const bool with_w : {false, true}) {
      const std::string query = std::string("USE ") + ns + "; SELECT cid, " +
                                (with_w ? "w, " : "") +
                                "v FOR cid := BIND_VALUES(ARRAY(1, 2)), NESTED oid := "
                                "BIND_VALUES(ARRAY(10, 11, 12, 13)) ORDER BY cid";
      const std::string by_hand = rows_text(
          duck.query("WITH o(id, customer, amount) AS (VALUES (10, 1, 5), (11, 2, 7), (12, 0, 9), "
                     "(13, 0, 4)) SELECT c.cid, " +
                     (with_w ? by_hand_w + ", " : std::string()) + by_hand_v +
                     " FROM (VALUES (1), (2)) c(cid) ORDER BY c.cid")
              .rows);
      for (const shared::SqlEmitter emitter :
           {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
        for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
          SCOPED_TRACE(query + " " + level);
          EXPECT_EQ(rows_of(run(query, Value(), "off", emitter, level)), by_hand);
        }
      }
    }
  }
}

// A stored MACRO called by its dotted name on the NESTED-bound rows, in the texts of an
// EXTEND ... ON and in the selection, is refused for the two binding sources as without the
// EXTEND: the namespace LU.M, read from the texts as the receiver of a chained call, was looked
// up as a stored feature, so that the checks of the texts read the selection's rewritten
// features, found no input behind either stored feature and refused two inner grains
// (EXTEND-ON-INNER-GRAIN-COUNT).
TEST_F(FeatureDdl, AStoredMacroOfTheNestedRowsInTheTextsAndTheSelectionIsRefusedForTwoSources) {
  run("CREATE FEATURES IN lu.m AS SELECT x := INPUT(BIGINT), y := INPUT(BIGINT), "
      "mm := MACRO(x * 10 + y USING x, y)");
  run("CREATE FEATURES IN lu.c AS SELECT oid := INPUT(BIGINT), ord := INLINE_COLUMNS(id BIGINT "
      "BIND TO oid, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), "
      "oc := ord[customer], oa := ord[amount]");
  const std::string rows =
      " FOR k := BIND_VALUES(ARRAY(1, 2)), NESTED lu.c.oid := "
      "BIND_VALUES(ARRAY(10, 11)) ORDER BY k";
  EXPECT_EQ(error_of("WITH k := INPUT(BIGINT) SELECT k, lu.m.mm(lu.c.oa, 1) AS q" + rows),
            "SOURCES-MORE-THAN-ONE-BINDING-SOURCE");
  EXPECT_EQ(error_of("WITH k := INPUT(BIGINT), b := ROW(k AS k), w := EXTEND(b WITH "
                     "SUM(lu.m.mm(lu.c.oa, 1)) AS n ON lu.c.oc = BASE[k]) SELECT k, w, "
                     "lu.m.mm(lu.c.oa, 1) AS q" +
                     rows),
            "SOURCES-MORE-THAN-ONE-BINDING-SOURCE");
}

// Stored features whose formulas are equal calls of a stored MACRO merge into one node; each of
// them is still read by its own name: the output reading the second read its call unexpanded
// (refused as an unbound input of the macro, or typed as an unknown FEATURE beside + 0). Calls
// differing in one argument stay apart.
TEST_F(FeatureDdl, StoredFeaturesOfEqualMacroCallsAreEachReadByTheirNames) {
  run("CREATE FEATURES IN lu.m AS SELECT x := INPUT(BIGINT), y := INPUT(BIGINT), "
      "mm := MACRO(x * 10 + y USING x, y)");
  run("CREATE FEATURES IN lu.k AS SELECT g := lu.m.mm(7, 5), g2 := lu.m.mm(7, 5), "
      "g3 := lu.m.mm(7, 6)");
  run("CREATE FEATURES IN lu.c AS SELECT cid := INPUT(BIGINT), cust := INLINE_COLUMNS(id BIGINT "
      "BIND TO cid, w BIGINT FROM CSV(id,w\n1,3\n2,4)), cw := cust[w], oid := INPUT(BIGINT), "
      "ord := INLINE_COLUMNS(id BIGINT BIND TO oid, customer BIGINT, amount BIGINT FROM "
      "CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), oc := ord[customer], oa := ord[amount]");
  run("CREATE FEATURES IN lu.c AS SELECT cm := lu.m.mm(cw, 1), cm2 := lu.m.mm(cw, 1), "
      "cm3 := lu.m.mm(cw, 2), r1 := RELATED(cm VIA oc), r2 := RELATED(cm2 VIA oc), "
      "r3 := RELATED(cm3 VIA oc), o1 := lu.m.mm(oa, 1), o2 := lu.m.mm(oa, 1), "
      "o3 := lu.m.mm(oa, 2)");
  const std::string orders = " FOR lu.c.oid := BIND_VALUES(ARRAY(10, 11, 12))";
  // The orders' amounts and their customers' weights, by hand.
  const std::string rows =
      "(SELECT * FROM (VALUES (10, 5, 3), (11, 7, 4), (12, 9, 3)) t(id, amount, w))";
  struct Case {
    std::string query;
    std::string by_hand;
  };
  const Case cases[] = {
      {"SELECT lu.k.g AS a, lu.k.g2 AS c", "SELECT 75, 75"},
      {"SELECT lu.k.g + 0 AS a, lu.k.g2 + 0 AS c, lu.k.g3 AS d", "SELECT 75, 75, 76"},
      {"SELECT lu.k.g2 AS a, lu.k.g AS c, lu.k.g2 * 2 AS d", "SELECT 75, 75, 150"},
      {"WITH g := lu.m.mm(7, 5), g2 := lu.m.mm(7, 5) SELECT g AS a, g2 AS c, lu.k.g2 AS d",
       "SELECT 75, 75, 75"},
      {"SELECT lu.c.oid, lu.c.r1, lu.c.r3, lu.c.r2" + orders + " ORDER BY lu.c.oid",
       "SELECT id, w * 10 + 1, w * 10 + 2, w * 10 + 1 FROM " + rows + " ORDER BY id"},
      {"SELECT SUM(lu.c.o1) AS a, SUM(lu.c.o2) AS b, SUM(lu.c.o3) AS c, MAX(lu.c.r2) AS d" + orders,
       "SELECT SUM(amount * 10 + 1), SUM(amount * 10 + 1), SUM(amount * 10 + 2), MAX(w * 10 + 1) "
       "FROM " +
           rows},
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const Case& c : cases) {
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
        SCOPED_TRACE(c.query + " " + level);
        EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter, level)), by_hand);
      }
    }
  }
}

// A bare call reads the MACRO of the statement's namespace as a bare reference reads its
// feature: in the statement that defines it under CREATE FEATURES IN, and later under USE (or
// through a USE alias), the macro stored or written in the same request.
TEST_F(FeatureDdl, ABareCallReadsTheMacroOfTheStatementsNamespace) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.n AS SELECT x := INPUT(BIGINT), b := x * 3, "
                     "m := MACRO(b USING x), r := m(2) + 1"),
            "");
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {"SELECT lu.n.r", "7\n"},
      {"USE lu.n; SELECT m(4) AS v, m(m(1)) AS w", "12 | 9\n"},
      {"USE lu.n AS _n; SELECT \"_n.m\"(5) AS v", "15\n"},
      // Unquoted, through the alias of the namespace.
      {"USE lu.n AS _n; SELECT _n.m(2) AS v, _n.m(_n.m(1)) AS w", "6 | 9\n"},
      {"USE lu.n; WITH lu.n.q := MACRO(b + 1 USING x) SELECT q(m(1)) AS v", "10\n"},
      // A name the request defines is called as written.
      {"USE lu.n; WITH y := INPUT(BIGINT), c := y - 1, m := MACRO(c USING y) SELECT m(4) AS v",
       "3\n"},
      // Called by its dotted name without quotes, which the grammar reads as the chained call
      // M(LU.N, ...): the macro of that whole name is called, with or without USE, nested,
      // inside a formula and in a TRANSFORM body; a macro the request defines under a dotted
      // name too.
      {"SELECT lu.n.m(4) AS v", "12\n"},
      {"USE lu.n; SELECT lu.n.m(lu.n.m(1)) + 1 AS v", "10\n"},
      {"WITH a.b.q := MACRO(lu.n.b + 1 USING lu.n.x) SELECT a.b.q(2) AS v", "7\n"},
      {"SELECT ARRAY[ROW(1 AS c)].TRANSFORM(SELECT lu.n.m(c) AS d) AS u", "[{'d': 3}]\n"},
      // The request's own dotted macro, which the TRANSFORM imports.
      {"WITH a.b.k := INPUT(BIGINT), a.b.q := MACRO(a.b.k * 10 USING a.b.k) SELECT a.b.q(1) AS "
       "v, TRANSFORM(ARRAY[ROW(2 AS c)] USING (SELECT a.b.q(c) + 1 AS d) WITH (IMPORT = "
       "ARRAY[FEATURE 'a.b.q'])) AS u",
       "10 | [{'d': 21}]\n"},
      // In the texts of an EXTEND ... ON, stored and the request's own.
      {"WITH K := INPUT(BIGINT), OID := INPUT(BIGINT), O := INLINE_COLUMNS(id BIGINT BIND TO OID, "
       "c BIGINT, a BIGINT FROM CSV(id,c,a\n10,1,5\n11,1,7)), OC := O[c], OA := O[a], B := ROW(K "
       "AS k), a.b.k := INPUT(BIGINT), a.b.q := MACRO(a.b.k * 10 USING a.b.k), W := EXTEND(B WITH "
       "SUM(lu.n.m(OA)) AS n, SUM(a.b.q(OA)) AS t ON OC = BASE[k]) SELECT W FOR K := "
       "BIND_VALUES(ARRAY(1)), NESTED OID := BIND_VALUES(ARRAY(10, 11))",
       "{'k': 1, 'n': 36, 't': 120}\n"},
      // A base whose dotted name with the last part names no macro keeps the chained reading,
      // though the last part alone names one.
      {"WITH x := 2, y := INPUT(BIGINT), c := x * y, m := MACRO(c USING x, y) SELECT x.m(5) AS v",
       "10\n"},
  };
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
    }
  }
  EXPECT_EQ(error_of("USE lu.n; SELECT q(4) AS v"), "MACRO-NOT-FOUND");
  // A persisted feature that calls the macro by its dotted name is stored with the call of the
  // macro, not with a reference to the namespace LU.N, which the CREATE looked up and refused.
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.k AS SELECT y := lu.n.m(2) + 1"), "");
  EXPECT_EQ(rows_of(run("SELECT lu.k.y")), "7\n");
}

// Where a.b.m(5) reads both ways, a feature A.B given to a macro M as the chained call
// M(A.B, 5) and the macro A.B.M called with 5, the chained call keeps its answer when M names
// a macro, the request's own or the one of a namespace in force; the dotted name is read
// where M names none, or names A.B.M itself.
TEST_F(FeatureDdl, ADottedCallKeepsItsChainedReadingWhenTheLastPartNamesAMacro) {
  ASSERT_EQ(error_of("CREATE FEATURES AS SELECT lu.a.b := 10"), "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.a.b AS SELECT x := INPUT(BIGINT), "
                     "m := MACRO(x * 7 USING x)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.q AS SELECT p := INPUT(BIGINT), "
                     "r := INPUT(BIGINT), m := MACRO(p + r USING p, r)"),
            "");
  const char* const own =
      "WITH p := INPUT(BIGINT), r := INPUT(BIGINT), m := MACRO(p + r USING p, r) ";
  struct Case {
    std::string query;
    const char* rows;
  };
  const Case cases[] = {
      {std::string(own) + "SELECT lu.a.b.m(5) AS v", "15\n"},
      {"USE lu.q; SELECT lu.a.b.m(5) AS v", "15\n"},
      {"SELECT lu.a.b.m(5) AS v", "35\n"},
      {"SELECT lu.a.b.m(5) AS v FROM lu.a.b", "35\n"},
  };
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
    }
  }
  // Persisted, the call is stored as it was read.
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.k AS SELECT p := INPUT(BIGINT), r := INPUT(BIGINT), "
                     "m := MACRO(p + r USING p, r), y := lu.a.b.m(5)"),
            "");
  EXPECT_EQ(rows_of(run("SELECT lu.k.y")), "15\n");
}

// A stored MACRO is replaced by a body of the same type, which its stored readers then
// compute with, as the same definitions written inline do; a body that changes the type of a
// stored reader is refused as a change of type is, and the reader computes as before. The
// replace was taken (a MACRO's stored type is MACRO whatever its body computes), so that the
// reader computed a DECIMAL the registry listed as BIGINT, and its own text no longer
// replaced it.
TEST_F(FeatureDdl, AReplacedMacroKeepsTheTypesOfItsStoredReaders) {
  for (const char* create : {"CREATE FEATURES IN lu.m AS SELECT k := INPUT(BIGINT), d := k * 2 + 1",
                             "CREATE FEATURES IN lu.m AS SELECT mm := MACRO(k * 3 USING k)",
                             "CREATE FEATURES IN lu.m AS SELECT f := \"LU.M.MM\"(d) + 1"})
    ASSERT_EQ(error_of(create), "") << create;
  const std::string selection = "SELECT lu.m.f FOR lu.m.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY 1";
  try {
    run("CREATE OR REPLACE FEATURES IN lu.m AS SELECT mm := MACRO(k * 1.5 USING k)");
    ADD_FAILURE() << "replaced";
  } catch (const shared::LumoraError& e) {
    EXPECT_EQ(e.code() + ": " + e.message(),
              "REPLACE-FEATURE-TYPE-MISMATCH: Cannot replace feature LU.M.MM: the type of LU.M.F, "
              "which reads it, would change from BIGINT to DECIMAL(23,1). Drop the features that "
              "read it first if you want to change the type it computes.");
  }
  EXPECT_EQ(rows_of(run(selection)), "10\n16\n");
  ASSERT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.m AS SELECT mm := MACRO(k * 5 USING k)"),
            "");
  const std::string inline_rows =
      rows_of(run("WITH k := INPUT(BIGINT), d := k * 2 + 1, mm := MACRO(k * 5 USING k), "
                  "f := mm(d) + 1 SELECT f FOR k := BIND_VALUES(ARRAY(1, 2)) ORDER BY 1"));
  EXPECT_EQ(inline_rows, "16\n26\n");
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run(selection, Value(), "off", emitter)), inline_rows);
  // A feature that calls the MACRO through another MACRO is typed again too (the MACRO that
  // calls it keeps its type MACRO, and the feature was not looked at).
  for (const char* create :
       {"CREATE FEATURES IN lu.m AS SELECT m2 := MACRO(\"LU.M.MM\"(k) + 1 USING k)",
        "CREATE FEATURES IN lu.m AS SELECT g := \"LU.M.M2\"(k)", "DROP FEATURE lu.m.f"})
    ASSERT_EQ(error_of(create), "") << create;
  try {
    run("CREATE OR REPLACE FEATURES IN lu.m AS SELECT mm := MACRO(k * 0.5 USING k)");
    ADD_FAILURE() << "replaced";
  } catch (const shared::LumoraError& e) {
    EXPECT_EQ(e.code() + ": " + e.message(),
              "REPLACE-FEATURE-TYPE-MISMATCH: Cannot replace feature LU.M.MM: the type of LU.M.G, "
              "which reads it, would change from BIGINT to DECIMAL(22,1). Drop the features that "
              "read it first if you want to change the type it computes.");
  }
  EXPECT_EQ(rows_of(run("SELECT lu.m.g FOR lu.m.k := BIND_VALUES(ARRAY(2))")), "11\n");
}

// A call of a UDF whose result its signature does not state whole (a row) is refused alike
// wherever it is typed: in a query, stored in the batch that defines the UDF, or stored
// beside a stored UDF. The stored calls were typed by a matching of their own, which took the
// row and stored them, where the query's call was refused.
TEST_F(FeatureDdl, AUdfCallIsTypedByTheSameSignatureMatchingWhereverItIsTyped) {
  const std::string udf =
      "f := UDF(SIGNATURE (X BIGINT) RETURNS ROW(a BIGINT) IMPLEMENTED AS DUCKDB SQL (ROW(X)))";
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.s AS SELECT " + udf), "");
  const std::string refused = "OUTPUT-TYPE-AUTO-INFERRED-AMBIGUOUS";
  for (const std::string& request :
       {"WITH " + udf + " SELECT f(1) AS r", std::string("SELECT \"LU.S.F\"(1) AS r"),
        "CREATE FEATURES IN lu.u AS SELECT " + udf + ", a := f(1)",
        std::string("CREATE FEATURES IN lu.v AS SELECT a := \"LU.S.F\"(1)")})
    EXPECT_EQ(error_of(request), refused) << request;
}

// A call of a stored UDF, or of one its batch defines under its namespace, is stored with
// the type the UDF returns, which a feature over it then reads; a replace of the UDF that
// changes what a stored call of it computes is refused as a change of type is, and one that
// keeps it is taken. The call was stored as a FEATURE (FUNCTION-SIGNATURE-UNKNOWN_2 for
// ADD(FEATURE, BIGINT) over it), and the replace was taken whatever the UDF returned.
TEST_F(FeatureDdl, AStoredUdfCallIsTypedByWhatTheUdfReturns) {
  for (const char* create :
       {"CREATE FEATURES IN lu.u AS SELECT k := INPUT(BIGINT), f := UDF(SIGNATURE (X BIGINT) "
        "RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (X + 7)), a := f(k), b := a + 1",
        "CREATE FEATURES IN lu.v AS SELECT c := \"LU.U.F\"(lu.u.k) * 2"})
    ASSERT_EQ(error_of(create), "") << create;
  const std::string selection =
      "SELECT lu.u.b, lu.v.c FOR lu.u.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY 1";
  EXPECT_EQ(rows_of(run(selection)), "9 | 16\n10 | 18\n");
  try {
    run("CREATE OR REPLACE FEATURES IN lu.u AS SELECT f := UDF(SIGNATURE (X BIGINT) RETURNS "
        "VARCHAR IMPLEMENTED AS DUCKDB SQL (CAST(X AS VARCHAR)))");
    ADD_FAILURE() << "replaced";
  } catch (const shared::LumoraError& e) {
    EXPECT_EQ(e.code() + ": " + e.message(),
              "REPLACE-FEATURE-TYPE-MISMATCH: Cannot replace feature LU.U.F: the type of LU.U.A, "
              "which reads it, would change from BIGINT to VARCHAR. Drop the features that read "
              "it first if you want to change the type it computes.");
  }
  ASSERT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.u AS SELECT f := UDF(SIGNATURE (X BIGINT) "
                     "RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (X * 100))"),
            "");
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run(selection, Value(), "off", emitter)), "101 | 200\n201 | 400\n");
}

// A stored aggregate that calls a stored MACRO, read by a second stored MACRO whose call a
// lookup of the same batch reads, is typed by what the first MACRO's base computes: the call
// inside the aggregate was typed FEATURE while the lookup's features were typed, and the
// batch was refused with FUNCTION-SIGNATURE-UNKNOWN_2 for ADD(BIGINT, FEATURE).
TEST_F(FeatureDdl, AMacroOverAStoredCallOfAMacroIsTypedWhenALookupReadsItsCall) {
  for (const char* create :
       {"CREATE FEATURES IN lu.t AS SELECT id := INPUT(BIGINT), src := INLINE_COLUMNS(id BIGINT "
        "BIND TO id, route BIGINT, pax BIGINT FROM CSV(id,route,pax\n1,10,3\n2,10,4\n3,20,5)), "
        "rt := src[route], pax := src[pax], x := INPUT(BIGINT), y := INPUT(BIGINT), z := "
        "INPUT(BIGINT), m0 := MACRO(IF((y + (1 + CAST(NULL AS BIGINT))) IS NULL, COALESCE(x, z), "
        "(y + (1 + CAST(NULL AS BIGINT)))) USING z, y, x), b := SUM(COALESCE(y, y) + m0(pax, x, "
        "x)) GROUP BY rt",
        "CREATE FEATURES IN lu.t AS SELECT m1 := MACRO(b USING x, z, y), c := m1(pax * 2, "
        "CAST(NULL AS BIGINT), rt), l := RELATED(c VIA rt), d := m1(3, 3, pax)"})
    ASSERT_EQ(error_of(create), "") << create;
  // Per route: the sum of rt + COALESCE(pax * 2, pax), 10 + 6 + 10 + 8 and 20 + 10.
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT lu.t.id, lu.t.l FOR lu.t.id := BIND_VALUES(ARRAY(1, 2, 3)) "
                          "ORDER BY 1",
                          Value(), "off", emitter)),
              "1 | 34\n2 | 34\n3 | 30\n");
}

// A VARIANT of a stored feature that reads a stored call of a MACRO and a stored VARIANT
// inside a formula of its own is stored and selected: the walk over the registry features
// it reads stopped at that formula, so that the call was left unexpanded
// (POTENTIAL-MACRO-OR-UDF-NOT-SUPPORTED-DIALECT) and the inner VARIANT was not brought in
// (REGISTRY-FEATURE-NOT-FOUND for the formula that reads it).
TEST_F(FeatureDdl, AVariantReadsStoredCallsAndVariantsInsideTheFormulasOfItsBase) {
  for (const char* create :
       {"CREATE FEATURES IN lu.t AS SELECT k := INPUT(BIGINT), src := INLINE_COLUMNS(id BIGINT "
        "BIND TO k, amt BIGINT FROM CSV(id,amt\n1,5\n2,NULL\n3,7)), amt := src[amt], x := "
        "INPUT(BIGINT), p := amt + 1, m := MACRO(x + 1 USING x), f := m(2), d := amt * 10",
        "CREATE FEATURES IN lu.t AS SELECT w := VARIANT(d REPLACING amt WITH 4)",
        "CREATE FEATURES IN lu.t AS SELECT c := NULLIF(amt + f, p) * (w + 1)",
        "CREATE FEATURES IN lu.t AS SELECT v := VARIANT(c REPLACING p WITH 8)"})
    ASSERT_EQ(error_of(create), "") << create;
  // c is (amt + 3) * 41 where amt + 3 differs from what replaces p.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT lu.t.k, lu.t.c, lu.t.v", "1 | 328 | None\n2 | None | None\n3 | 410 | 410\n"},
      {"WITH v2 := VARIANT(lu.t.c REPLACING lu.t.p WITH 10) SELECT lu.t.k, v2",
       "1 | 328\n2 | None\n3 | None\n"},
  };
  for (const auto& [selection, rows] : cases) {
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      EXPECT_EQ(rows_of(run(std::string(selection) +
                                " FOR lu.t.k := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY 1",
                            Value(), "off", emitter)),
                rows)
          << selection;
    }
  }
}

// A VARIANT of a lookup whose replacement is the looked-up entity's input, or an expression
// of it, is stored and computes its rows: the store's check put a null in its place, so that the
// lookup's added feature read no input and the VARIANT was refused with RELATED-NO-INPUT_1.
TEST_F(FeatureDdl, AVariantOfALookupReplacedByTheLookedUpInputIsStored) {
  for (const char* create :
       {"CREATE FEATURES IN lu.t AS SELECT oid := INPUT(BIGINT), ords := INLINE_COLUMNS(id "
        "BIGINT BIND TO oid, cust BIGINT FROM CSV(id,cust\n1,1\n2,2\n3,9)), cust := ords[cust], "
        "cid := INPUT(BIGINT), custs := INLINE_COLUMNS(id BIGINT BIND TO cid, score BIGINT FROM "
        "CSV(id,score\n1,10\n2,20)), score := custs[score], s1 := score + 1, c := RELATED(s1 VIA "
        "cust)",
        "CREATE FEATURES IN lu.t AS SELECT v := VARIANT(c REPLACING score WITH cid)",
        "CREATE FEATURES IN lu.t AS SELECT w := VARIANT(c REPLACING score WITH cid * 2)"})
    ASSERT_EQ(error_of(create), "") << create;
  // v reads no column of the customers: order 3's customer 9, whom no row has, gives 9 + 1.
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT lu.t.oid, lu.t.c, lu.t.v, lu.t.w FOR lu.t.oid := "
                          "BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY 1",
                          Value(), "off", emitter)),
              "1 | 11 | 2 | 3\n2 | 21 | 3 | 5\n3 | None | 10 | 19\n");
}

// A batch that looks up a stored VARIANT of a formula and calls a MACRO of that lookup is
// stored and computes the call: typing the VARIANT's base inside the lookup read the
// registry features the formula reads, which the set did not hold (the formula was copied in
// for the VARIANT after the batch's registry features were loaded), and the CREATE was
// refused with FEATURE-NOT-FOUND-INFER.
TEST_F(FeatureDdl, AMacroCallOfALookupOfAStoredVariantIsStoredBesideTheLookup) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.r AS SELECT cid := INPUT(BIGINT), custs := "
                     "INLINE_COLUMNS(id BIGINT BIND TO cid, score BIGINT FROM "
                     "CSV(id,score\n1,10\n3,30)), score := custs[score], kc := 2, cs := "
                     "COALESCE(kc - score, kc * 10) + COALESCE(score, cid), cv := VARIANT(cs "
                     "REPLACING score WITH CAST(NULL AS BIGINT))"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.r AS SELECT oid := INPUT(BIGINT), ords := "
                     "INLINE_COLUMNS(id BIGINT BIND TO oid, cust BIGINT FROM "
                     "CSV(id,cust\n1,1\n2,3\n3,9)), cust := ords[cust], f1 := RELATED(cv VIA "
                     "cust), mv := MACRO(f1 USING kc), v := mv(5)"),
            "");
  // cv reads no column of the customers, kc * 10 + cid: 20 + cust for f1, 50 + cust for v,
  // customer 9 (whom no row has) included.
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT lu.r.oid, lu.r.f1, lu.r.v FOR lu.r.oid := BIND_VALUES(ARRAY(1, "
                          "2, 3)) ORDER BY 1",
                          Value(), "off", emitter)),
              "1 | 21 | 51\n2 | 23 | 53\n3 | 29 | 59\n");
}

// A MACRO of a lookup whose added feature reads the macro's computed input alone is stored,
// and a call with a value of the looked-up entity computes its rows: the store's check passed
// a null for the input, so the added feature read no input and the MACRO was refused with
// RELATED-NO-INPUT_1. A call with a literal is still refused, at the call, for the lookup it
// leaves without an input.
TEST_F(FeatureDdl, AMacroOfALookupOverAComputedInputIsStored) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT oid := INPUT(BIGINT), ords := "
                     "INLINE_COLUMNS(id BIGINT BIND TO oid, cust BIGINT FROM "
                     "CSV(id,cust\n1,1\n2,3\n3,9)), cust := ords[cust], cid := INPUT(BIGINT), "
                     "custs := INLINE_COLUMNS(id BIGINT BIND TO cid, score BIGINT FROM "
                     "CSV(id,score\n1,10\n3,30)), score := custs[score], q := score - 1, f0 := "
                     "q, c := RELATED(f0 VIA cust)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT mv := MACRO(c USING q)"), "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT v := mv(score * 3)"), "");
  // v is the customer's score times 3; customer 9 has no row.
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT lu.m.oid, lu.m.c, lu.m.v FOR lu.m.oid := BIND_VALUES(ARRAY(1, "
                          "2, 3)) ORDER BY 1",
                          Value(), "off", emitter)),
              "1 | 9 | 30\n2 | 29 | 90\n3 | None | None\n");
  EXPECT_EQ(error_of("SELECT lu.m.mv(7) AS w FOR lu.m.oid := BIND_VALUES(ARRAY(1))"),
            "VARIANT-LOOKUP-IN-PATH");
}

// A MACRO of a lookup whose added feature reads a computed input of the outer entity is
// stored, and a call with a literal computes its rows: the input passed as itself made the
// added feature read both entities' inputs, and the check refused the MACRO.
TEST_F(FeatureDdl, AMacroOfALookupOverAnOuterComputedInputIsStored) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.n AS SELECT oid := INPUT(BIGINT), ords := "
                     "INLINE_COLUMNS(id BIGINT BIND TO oid, cust BIGINT, o_score BIGINT FROM "
                     "CSV(id,cust,o_score\n1,1,5\n2,3,6\n3,9,7)), cust := ords[cust], o_score := "
                     "ords[o_score], cid := INPUT(BIGINT), custs := INLINE_COLUMNS(id BIGINT BIND "
                     "TO cid, score BIGINT FROM CSV(id,score\n1,10\n3,30)), score := "
                     "custs[score], p := o_score * 2, f := score + p, c := RELATED(f VIA cust)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.n AS SELECT mv := MACRO(c USING p)"), "");
  // w is the customer's score plus 7; customer 9 has no row.
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT lu.n.oid, lu.n.mv(7) AS w FOR lu.n.oid := "
                          "BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY 1",
                          Value(), "off", emitter)),
              "1 | 17\n2 | 37\n3 | None\n");
}

// A VARIANT of a lookup whose replacement reads the outer entity makes the lookup's added
// feature read the inputs of both entities, which no selection of it compiles: the store
// refuses it with the code the same VARIANT gets inline, where a check that put nulls in the
// replacements' place stored a feature every read of it refused.
TEST_F(FeatureDdl, AVariantOfALookupReplacedByAnOuterFeatureIsRefusedAsInline) {
  const std::string tables =
      "oid := INPUT(BIGINT), ords := INLINE_COLUMNS(id BIGINT BIND TO oid, cust BIGINT FROM "
      "CSV(id,cust\n1,1\n2,2)), cust := ords[cust], cid := INPUT(BIGINT), custs := "
      "INLINE_COLUMNS(id BIGINT BIND TO cid, score BIGINT FROM CSV(id,score\n1,10\n2,20)), "
      "score := custs[score], kc := 2, s2 := score * kc, l2 := RELATED(s2 VIA cust), q := cust "
      "+ 100";
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.t AS SELECT " + tables), "");
  EXPECT_EQ(error_of("WITH x := VARIANT(lu.t.l2 REPLACING lu.t.kc WITH lu.t.q) SELECT lu.t.oid, "
                     "x FOR lu.t.oid := BIND_VALUES(ARRAY(1, 2))"),
            "RELATED-MULTIPLE-INPUTS_1");
  EXPECT_EQ(error_of("CREATE FEATURES IN lu.t AS SELECT x := VARIANT(l2 REPLACING kc WITH q)"),
            "RELATED-MULTIPLE-INPUTS_1");
  EXPECT_EQ(error_of("SELECT lu.t.x FOR lu.t.oid := BIND_VALUES(ARRAY(1))"),
            "REGISTRY-FEATURE-NOT-FOUND");
}

// A VARIANT that puts literals in place of features is persisted and computes the rows the
// same definition gives inline.
TEST_F(FeatureDdl, AVariantWithLiteralReplacementsIsPersisted) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.t := INPUT(VARCHAR), "
      "a.b.d := a.b.k * 2 + 1, a.b.s := a.b.t || '!'");
  run("CREATE FEATURES AS SELECT a.b.v := VARIANT(a.b.d REPLACING a.b.k WITH 7)");
  run("CREATE FEATURES AS SELECT a.b.w := VARIANT(a.b.s REPLACING a.b.t WITH 'hi')");
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(rows_of(run("SELECT a.b.v, a.b.d, a.b.w FOR a.b.k := BIND_VALUES(ARRAY(2, 1)) "
                          "ORDER BY a.b.d",
                          Value(), "off", emitter)),
              "15 | 3 | hi!\n15 | 5 | hi!\n");
  }
}

// Unquoted, a.b.e(5) is the chained call E(A.B, 5) wherever E is a function of the catalogue,
// whether a MACRO of the registry or of the request has the dotted name A.B.E or not: a
// refused chained call says so and shows the quoted call, which calls the macro, and one that
// compiles (a.b.round(1) on a feature A.B) keeps its value. A last part that names no function
// calls the macro of the dotted name.
TEST_F(FeatureDdl, DottedCallNamedLikeAFunctionIsTheChainedCallBesideAMacroOfTheDottedName) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT)");
  run("CREATE FEATURES AS SELECT a.b.e := MACRO(a.b.k * 3 USING a.b.k)");
  run("CREATE FEATURES AS SELECT a.b.m := MACRO(a.b.k * 1 USING a.b.k)");
  run("CREATE FEATURES AS SELECT a.b.round := MACRO(a.b.k * 3 USING a.b.k)");
  const auto refusal = [&](const std::string& query) {
    try {
      run(query);
    } catch (const shared::UserException& e) {
      return e.code() + ": " + e.message();
    }
    return std::string();
  };
  const auto reading = [](const std::string& base) {
    const std::string dotted = base + ".E";
    return "INVALID-ARGUMENT-COUNT: Function E() expects 0 arguments but 2 were provided. "
           "Written without quotes, " +
           dotted + "(...) is the chained call E(" + base + ", ...), a call of E on " + base +
           "; to call a feature named " + dotted + ", write its name in double quotes: \"" +
           dotted + "\"(...).";
  };
  // A stored macro, the request's own and none at all: the same chained reading.
  EXPECT_EQ(refusal("SELECT a.b.e(5) AS v"), reading("A.B"));
  EXPECT_EQ(refusal("WITH a.c.k := INPUT(BIGINT), a.c.e := MACRO(a.c.k * 3 USING a.c.k) SELECT "
                    "a.c.e(5) AS v"),
            reading("A.C"));
  EXPECT_EQ(refusal("SELECT a.d.e(5) AS v"), reading("A.D"));
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    // ROUND(A.B, 1) beside the stored macro A.B.ROUND, and beside one of the request.
    EXPECT_EQ(rows_of(run("WITH a.b := 2.25e0 SELECT a.b.round(1) AS v, \"A.B.ROUND\"(1) AS w",
                          Value(), "off", emitter)),
              "2.3 | 3\n");
    EXPECT_EQ(rows_of(run("WITH a.c := 2.25e0, a.c.k := INPUT(BIGINT), a.c.round := "
                          "MACRO(a.c.k * 3 USING a.c.k) SELECT a.c.round(1) AS v, "
                          "\"A.C.ROUND\"(1) AS w",
                          Value(), "off", emitter)),
              "2.3 | 3\n");
    EXPECT_EQ(rows_of(run("SELECT \"A.B.E\"(5) AS v, \"A.B.E\"(a.b.m(2)) + 1 AS w", Value(), "off",
                          emitter)),
              "15 | 7\n");
    // A feature A.B with no macro A.B.ABS keeps the chained reading ABS(A.B).
    EXPECT_EQ(rows_of(run("WITH a.b := -3 SELECT a.b.abs() AS v", Value(), "off", emitter)), "3\n");
  }
  EXPECT_EQ(refusal("SELECT a.b.mm(5) AS v"),
            "MACRO-NOT-FOUND: MACRO 'MM' is not defined when defining feature V. Written without "
            "quotes, A.B.MM(...) is the chained call MM(A.B, ...), a call of MM on A.B; to call a "
            "feature named A.B.MM, write its name in double quotes: \"A.B.MM\"(...).");
  EXPECT_EQ(rows_of(run("SELECT a.b.m(5) AS v")), "5\n");
  // The arrow is never part of a name: its refusal stays as it was.
  EXPECT_EQ(refusal("SELECT a.b->e(5) AS v"),
            "INVALID-ARGUMENT-COUNT: Function E() expects 0 arguments but 2 were provided");
  EXPECT_EQ(rows_of(run("SELECT \"A.B.E\"(5) AS v, \"A.B.M\"(4) AS w")), "15 | 4\n");
}

// A name no feature may have, written in double quotes, is refused where it is defined,
// selected or not, created or local, as a selection of it is, and FORMAT refuses it as
// compiling does; a binding of it finds no feature. The empty name is refused wherever it
// is written.
TEST_F(FeatureDdl, DefinedNamesThatNoFeatureMayHaveAreRefusedWhereWritten) {
  struct Case {
    const char* query;
    const char* error;
    const char* location;
  };
  const char* const invalid = "The name 'A B' is not a valid feature identifier for SELECT.";
  const char* const empty = "The name '' is not a valid feature identifier for SELECT.";
  for (const Case& c : std::vector<Case>{
           {"WITH \"a b\" := 1 SELECT 2 AS x", invalid, "[{'line': 1, 'column': 5}]"},
           {"WITH x := 1,\n  \"a b\" := x SELECT x", invalid, "[{'line': 2, 'column': 2}]"},
           {"WITH \"a b\" := INPUT(BIGINT) SELECT 2 AS x", invalid, "[{'line': 1, 'column': 14}]"},
           {"CREATE FEATURES AS SELECT \"a b\" := 1", invalid, "[{'line': 1, 'column': 26}]"},
           {"FORMAT WITH \"a\"\"b\" := 1 SELECT \"a\"\"b\" AS v",
            "The name 'A\"B' is not a valid feature identifier for SELECT.",
            "[{'line': 1, 'column': 12}]"},
           {"FORMAT WITH x := 1,\n  \"a b\" := x SELECT x", invalid, "[{'line': 2, 'column': 2}]"},
           {"FORMAT CREATE FEATURES AS SELECT \"a b\" := 1", invalid,
            "[{'line': 1, 'column': 33}]"},
           // The empty name, defined, read or bound, where it is written.
           {"SELECT 1 AS \"\"", empty, "[{'line': 1, 'column': 12}]"},
           {"WITH x := 1 SELECT x, \"\" + 1 AS y", empty, "[{'line': 1, 'column': 22}]"},
           {"WITH x := INPUT(BIGINT) SELECT x FOR \"\" := BIND_VALUE(1)", empty,
            "[{'line': 1, 'column': 37}]"},
           {"FORMAT SELECT 1 AS \"\"", empty, "[{'line': 1, 'column': 19}]"},
       }) {
    SCOPED_TRACE(c.query);
    try {
      run(c.query);
      ADD_FAILURE() << "accepted";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code() + ": " + e.message(),
                std::string("INVALID-FEATURE-NAME-TO-SELECT: ") + c.error);
      EXPECT_EQ(e.location().repr(), c.location);
    }
  }
  EXPECT_EQ(error_of("WITH x := INPUT(BIGINT) SELECT x FOR x := BIND_VALUE(1), \"a b\" := "
                     "BIND_VALUE(2)"),
            "BIND-TARGET-FEATURE-NOT-FOUND");
  EXPECT_TRUE(registry_names().empty());
}

// A MACRO is written in SQL only where it is called: a persisted one selected without a call
// is the user's error on both roads, as a local one is.
TEST_F(FeatureDdl, AMacroSelectedWithoutACallIsRefusedAsTheUsersError) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT)");
  run("CREATE FEATURES AS SELECT a.b.e := MACRO(a.b.k * 2 USING a.b.k)");
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    emitter_ = emitter;
    for (const char* query : {"SELECT a.b.e AS v",
                              "WITH K := INPUT(BIGINT), M := MACRO(K * 2 USING K) SELECT M, K "
                              "FOR K := BIND_VALUES(ARRAY(1))"}) {
      EXPECT_EQ(error_of(query), "NOT-VALID-FOR-EVALUATION")
          << query << " " << shared::enum_name(emitter);
    }
  }
}

// A stored RECURSE selected without FOR asks for the input its seed row reads, as a selection
// of the seed itself does: that input was taken for one read inside the traversal's step and
// left unbound, so that the compilation failed with the internal INPUT-NOT-REWRITTEN.
TEST_F(FeatureDdl, AStoredRecurseSelectedWithoutForAsksForItsSeedsInput) {
  run("CREATE FEATURES IN lu.c AS SELECT ctid := INPUT(BIGINT), src := EXTERNAL_COLUMNS(id "
      "BIGINT BIND TO ctid, parent BIGINT FROM TABLE(cats)), parent := src[parent]");
  run("CREATE FEATURES IN lu.o AS SELECT oid := INPUT(BIGINT), src := EXTERNAL_COLUMNS(id BIGINT "
      "BIND TO oid, cat BIGINT FROM TABLE(orders)), cat := src[cat]");
  run("USE lu.c; CREATE FEATURES AS SELECT lu.o.seed := ROW(lu.o.cat AS id), lu.o.up := "
      "lu.o.seed.RECURSE(SELECT STEP[parent] AS id VIA id BIND TO ctid FOLLOW parent MAX_LEVEL "
      "5), lu.o.depth := ARRAY_MAX(lu.o.up[level])");
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const char* query : {"SELECT lu.o.depth", "SELECT lu.o.up", "SELECT lu.o.seed"}) {
      const std::string error = refusal_of(query, emitter);
      EXPECT_TRUE(error.starts_with("NOT-VALID-FOR-EVALUATION: ") &&
                  error.find("still unbound: LU.O.OID.") != std::string::npos)
          << query << " " << shared::enum_name(emitter) << ": " << error;
    }
  }
}

TEST_F(FeatureDdl, ShowFeaturesListsTheRegistry) {
  run("CREATE FEATURES AS SELECT a.b.x := 1, a.b.y := 'two', a.c.z := 3");
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME, DATATYPE)) IN a.b ORDER BY NAME DESC")),
            "A.B.Y | VARCHAR\nA.B.X | BIGINT\n");
  EXPECT_EQ(
      rows_of(
          run("SHOW FEATURES (COLUMNS (NAME)) LIKE 'A.%' WHERE DATATYPE = 'BIGINT' ORDER BY NAME")),
      "A.B.X\nA.C.Z\n");
  // No filter, and ALL whatever the filters: every persisted feature.
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME)) ORDER BY NAME")), "A.B.X\nA.B.Y\nA.C.Z\n");
  EXPECT_EQ(rows_of(run("SHOW ALL FEATURES (COLUMNS (NAME)) LIKE 'none' ORDER BY NAME")),
            "A.B.X\nA.B.Y\nA.C.Z\n");
  // IN lists the namespace's own level (or down to its LEVEL), FROM everything below it;
  // an OR in the WHERE stays inside its own condition.
  run("CREATE FEATURES AS SELECT a.b.c.u := 4, a.b.c.d.w := 5, a.bb.q := 6");
  struct Case {
    const char* show;
    const char* names;
  } cases[] = {
      {"IN a.b", "A.B.X\nA.B.Y\n"},
      {"IN a.b UP TO LEVEL 2", "A.B.C.U\nA.B.X\nA.B.Y\n"},
      {"FROM a.b", "A.B.C.D.W\nA.B.C.U\nA.B.X\nA.B.Y\n"},
      {"LIKE 'A.B.%' WHERE DATATYPE = 'VARCHAR' OR NAME = 'A.BB.Q'", "A.B.Y\n"},
      {"FROM a.b WHERE NAME = 'A.B.X' OR NAME = 'A.C.Z'", "A.B.X\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        rows_of(run(std::string("SHOW FEATURES (COLUMNS (NAME)) ") + c.show + " ORDER BY NAME")),
        c.names)
        << c.show;
  }
}

// A quoted name or namespace holding a single quote is a literal of the listing: the names
// were written into its condition as they are, so that "zz' OR NAME <> '" listed every
// feature and a DROP of it dropped them all, and such a namespace made the listing fail with
// the internal INTERNAL-NESTED-QUERY-FAILED.
TEST_F(FeatureDdl, AQuoteInAListedNameOrNamespaceStaysInItsLiteral) {
  run("CREATE FEATURES AS SELECT a.b.x := 1, a.b.y := 2");
  for (const char* show : {"SHOW FEATURES (COLUMNS (NAME)) \"zz' OR NAME <> '\"",
                           "SHOW FEATURES (COLUMNS (NAME)) a.b.x, \"zz' OR NAME <> '\"",
                           "SHOW FEATURES (COLUMNS (NAME)) IN \"a.b' OR NAME <> '\""}) {
    SCOPED_TRACE(show);
    EXPECT_EQ(rows_of(run(show)), std::string(std::strstr(show, "a.b.x,") ? "A.B.X\n" : ""));
  }
  EXPECT_EQ(error_of("DROP FEATURES \"zz' OR NAME <> '\""), "DROP-FEATURES-EXPRESSION-EMPTY");
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"A.B.X", "A.B.Y"}));
}

// The names SHOW, ALTER and DROP FEATURES list, and those DESCRIBE and SHOW CREATE FEATURES
// name, are read under the request's USE as a selection under the same USE reads them (in the
// namespace declared without an alias, or in an alias's one), because they were compared as
// written with the stored ones, so that USE lu.n; DROP FEATURES y was refused with
// DROP-FEATURES-EXPRESSION-EMPTY and USE lu.n; DESCRIBE y with REGISTRY-FEATURE-NOT-FOUND.
TEST_F(FeatureDdl, DefinitionStatementsReadTheirNamesUnderUse) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.n AS SELECT y := 1, w := 2"), "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT x := 3, y := 4"), "");
  struct Case {
    const char* use;
    const char* name;
    const char* listed;
  };
  const Case cases[] = {
      {"USE lu.n", "y", "LU.N.Y\n"},
      {"USE lu.n AS _n, lu.m", "_n.w", "LU.N.W\n"},
      {"USE lu.n AS _n, lu.m", "y", "LU.M.Y\n"},
      {"USE lu.m", "lu.n.y", "LU.N.Y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.use) + "; " + c.name);
    EXPECT_EQ(rows_of(run(std::string(c.use) + "; SHOW FEATURES (COLUMNS (NAME)) " + c.name)),
              c.listed);
    // The feature the same selection reads.
    const std::string value = rows_of(run(std::string(c.use) + "; SELECT " + c.name));
    EXPECT_EQ(rows_of(run(std::string("SELECT ") + c.listed)), value);
  }
  // DESCRIBE and SHOW CREATE FEATURES read theirs so too.
  EXPECT_NE(rows_of(run("USE lu.n AS _n; DESCRIBE _n.y")).find("\"name\": \"LU.N.Y\""),
            std::string::npos);
  const std::string text(testing_support::default_answer(run("USE lu.m; SHOW CREATE FEATURES x"))
                             ->as_dict()
                             .find("code_snippet")
                             ->as_str());
  EXPECT_NE(text.find("LU.M.X := 3"), std::string::npos) << text;
  EXPECT_EQ(error_of("USE lu.n AS _n; DROP FEATURES _q.w"), "ALIAS-NOT-FOUND");
  EXPECT_EQ(rows_of(run("USE lu.m; ALTER FEATURES x SET DESCRIPTION = 'ex'")),
            "LU.M.X | ALTERED | Feature successfully altered\n");
  {
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    EXPECT_EQ(store.get_feature("LU.M.X")->description, "ex");
  }
  EXPECT_EQ(rows_of(run("USE lu.n AS _n; DROP FEATURES _n.w")),
            "LU.N.W | DELETED | Feature successfully deleted\n");
  EXPECT_EQ(rows_of(run("USE lu.n; DROP FEATURE y")),
            "LU.N.Y | DELETED | Feature successfully deleted\n");
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME)) ORDER BY NAME")), "LU.M.X\nLU.M.Y\n");
}

// A definition written through a namespace alias defines the feature of the alias's
// namespace, which its references read: selected, in WITH, created and replaced, because the
// definition kept its written name (_N.V), which no feature has, so that the selection was
// refused with INVALID-FEATURE-NAME-TO-SELECT and the CREATE with the internal
// INVALID-FEATURE-NAME-NOT-VALID.
TEST_F(FeatureDdl, DefinitionsThroughAUseAliasDefineTheFeaturesOfItsNamespace) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.n AS SELECT y := 5"), "");
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {"USE lu.n AS _n; SELECT _n.v := 7", "7\n"},
      {"USE lu.n AS _n; SELECT 7 AS _n.v, _n.v + 1 AS k", "7 | 8\n"},
      // The qualified name reads the same local definition.
      {"USE lu.n AS _n; SELECT _n.w := _n.y * 100, _n.z := _n.w + lu.n.w", "500 | 1000\n"},
      {"USE lu.n AS _n; WITH _n.q := 3 SELECT _n.q, r := _n.q + _n.y", "3 | 8\n"},
  };
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
    }
  }
  EXPECT_EQ(rows_of(run("USE lu.n AS _n; CREATE FEATURES AS SELECT _n.v := 7")),
            "LU.N.V | CREATED | Feature created as not exists\n");
  EXPECT_EQ(rows_of(run("USE lu.n AS _n; CREATE OR REPLACE FEATURES AS SELECT _n.w := _n.y")),
            "LU.N.W | CREATED | Feature created as not exists\n");
  EXPECT_EQ(rows_of(run("USE lu.n AS _n; CREATE OR REPLACE FEATURES AS SELECT _n.w := _n.y * 100")),
            "LU.N.W | REPLACED | Feature was replaced\n");
  {
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    EXPECT_TRUE(store.get_feature("LU.N.V"));
    EXPECT_TRUE(store.get_feature("LU.N.W"));
  }
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME)) ORDER BY NAME")),
            "LU.N.V\nLU.N.W\nLU.N.Y\n");
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(rows_of(run("SELECT lu.n.v, lu.n.w", Value(), "off", emitter)), "7 | 500\n");
}

TEST_F(FeatureDdl, ShowCreateInADialectAnswersSqlThatComputesTheFeatures) {
  run("CREATE FEATURES AS WITH h := 40 SELECT a.b.x := h + 2");
  const Value response = run("SHOW CREATE FEATURES (LANGUAGE DUCKDB) a.b.x, a.b.x");
  const Value& data = *testing_support::default_answer(response);
  const std::string snippet(data.as_dict().find("code_snippet")->as_str());
  EXPECT_EQ(snippet.find("START_OF_QUERY"), std::string::npos);
  EXPECT_EQ(snippet.find("END_OF_QUERY"), std::string::npos);
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  EXPECT_EQ(duck.query(snippet).rows, (std::vector<std::vector<Value>>{{Value(42)}}));
  // The static answer returns the snippet itself.
  EXPECT_EQ(duck.query(data.as_dict().find("query_sql")->as_str()).rows,
            (std::vector<std::vector<Value>>{{Value(snippet)}}));
  EXPECT_EQ(error_of("SHOW CREATE FEATURES (LANGUAGE SNOWFLAKE) a.b.x"),
            "SHOW-CREATE-LANGUAGE-UNSUPPORTED");
  // Without LANGUAGE: the query-language text that re-creates the feature and its closure.
  const Value recreate = run("SHOW CREATE FEATURES a.b.x");
  const std::string text(
      testing_support::default_answer(recreate)->as_dict().find("code_snippet")->as_str());
  EXPECT_EQ(text.rfind("CREATE FEATURES AS SELECT", 0), 0u) << text;
  EXPECT_NE(text.find("A.B.X := UNNAMED_H + 2"), std::string::npos) << text;
  EXPECT_NE(text.find("UNNAMED_H := 40"), std::string::npos) << text;
}

TEST_F(FeatureDdl, ShowCreateTextRecreatesWhatARelatedFeatureLooksUp) {
  run("CREATE FEATURES AS SELECT s.c.cust_id := INPUT(BIGINT), s.c.customers := "
      "EXTERNAL_COLUMNS(id BIGINT BIND TO s.c.cust_id, name VARCHAR FROM TABLE(customers)), "
      "s.c.name := s.c.customers[name], s.o.order_id := INPUT(BIGINT), s.o.orders := "
      "EXTERNAL_COLUMNS(id BIGINT BIND TO s.o.order_id, customer BIGINT FROM TABLE(orders)), "
      "s.o.cust := s.o.orders[customer], s.o.cname := RELATED(s.c.name VIA s.o.cust)");
  const std::string text(testing_support::default_answer(run("SHOW CREATE FEATURES s.o.cname"))
                             ->as_dict()
                             .find("code_snippet")
                             ->as_str());
  for (const char* name : {"S.C.NAME :=", "S.C.CUSTOMERS :=", "S.C.CUST_ID :=", "S.O.CUST :=",
                           "S.O.ORDERS :=", "S.O.ORDER_ID :=", "S.O.CNAME :="}) {
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  }
  // The text alone re-creates the features on an empty registry, where the looked-up
  // feature then computes from its own tables.
  const std::string first = path_;
  path_ += ".fresh.db";
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
  EXPECT_EQ(error_of(text), "") << text;
  const Value selected =
      run("SELECT s.o.cname AS n FOR s.o.order_id := BIND_VALUES(ARRAY(10, 11)) ORDER BY n",
          Value(), "off", shared::SqlEmitter::SQLGLOT);
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  duck.query("CREATE TABLE customers AS SELECT * FROM (VALUES (1, 'ann'), (2, 'bob')) t(id, name)");
  duck.query("CREATE TABLE orders AS SELECT * FROM (VALUES (10, 2), (11, 1)) t(id, customer)");
  const Value* sql = testing_support::default_query_sql(selected);
  ASSERT_TRUE(sql);
  EXPECT_EQ(duck.query(sql->as_str()).rows,
            (std::vector<std::vector<Value>>{{Value("ann")}, {Value("bob")}}))
      << sql->as_str();
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
  path_ = first;
}

// The payments of two customers summed by an EXTEND ... ON of the features of lu.p.
constexpr const char* kPaidQuery =
    "SELECT lu.p.cid, lu.p.w FOR lu.p.cid := BIND_VALUES(ARRAY(1, 2)), NESTED lu.p.pay := "
    "BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount))) ORDER BY "
    "lu.p.cid";
constexpr const char* kPaidRows =
    "SELECT * FROM (VALUES (1, {'cid': 1, 'paid': 15}), (2, {'cid': 2, 'paid': NULL::BIGINT}))";

// The text SHOW CREATE FEATURES gives for a persisted feature re-creates it on an empty
// registry, where it computes the rows it computed where it was created.
TEST_F(FeatureDdl, ShowCreateTextsRecreateTheirFeatures) {
  struct Case {
    const char* create;
    const char* name;
    const char* query;
    const char* by_hand;
  };
  const Case cases[] = {
      // A RECURSE read back without its written form keeps its seed.
      {"CREATE FEATURES IN lu.r AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 0 AS depth), "
       "p := INPUT(BIGINT), c := INPUT(BIGINT), r := s.RECURSE(SELECT STEP[c] AS node, "
       "PREV[depth] + 1 AS depth WHILE PREV[depth] < 2 VIA id BIND TO p FOLLOW c MAX_LEVEL 5)",
       "lu.r.r",
       "SELECT lu.r.k, lu.r.r FOR lu.r.k := BIND_VALUES(ARRAY(1)), NESTED(lu.r.p, lu.r.c) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3), ROW(3, 1)))",
       "SELECT 1, [{'level': 0, 'is_cycle': false, 'node': NULL::BIGINT, 'depth': 0}, "
       "{'level': 1, 'is_cycle': false, 'node': 2, 'depth': 1}, "
       "{'level': 2, 'is_cycle': false, 'node': 3, 'depth': 2}]"},
      // The features a TRANSFORM imports, and what they read, are re-created with it.
      {"CREATE FEATURES IN lu.m AS SELECT g := 4, f := g * 3, a := ARRAY[ROW(1 AS v), ROW(2 AS "
       "v)], t := TRANSFORM(a USING (SELECT v + LU.M.F AS y) WITH (IMPORT = ARRAY[FEATURE "
       "'LU.M.F']))",
       "lu.m.t", "SELECT lu.m.t", "SELECT [{'y': 13}, {'y': 14}]"},
      // FEATURE 'g' and FEATURE 'f' of a namespaced statement name the features g and f
      // of its namespace, as the identifiers do.
      {"CREATE FEATURES IN lu.i AS SELECT k := INPUT(BIGINT), g := k % 2, f := 4 * 3, "
       "a := ARRAY[ROW(g AS v), ROW(2 AS v)], t := TRANSFORM(a USING (SELECT SUM(v) + LU.I.F AS "
       "y) WITH (KEY = FEATURE 'g', IMPORT = ARRAY[FEATURE 'f']))",
       "lu.i.t", "SELECT lu.i.k, lu.i.t FOR lu.i.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY lu.i.k",
       "SELECT * FROM (VALUES (1, [{'y': 15}]), (2, [{'y': 14}]))"},
      // What the WITH and ON texts of an EXTEND ... ON read is re-created with it, and a
      // base holding an unnamed feature is read with it.
      {"CREATE FEATURES IN lu.p AS SELECT cid := INPUT(BIGINT), pay := INPUT(ROW(cust BIGINT, "
       "amount BIGINT)), o := ROW(cid + 0 AS cid), w := EXTEND(o WITH SUM(pay[amount]) AS paid "
       "ON pay[cust] = cid)",
       "lu.p.w", kPaidQuery, kPaidRows},
      // A MACRO those texts call, by its name or by a dotted name without quotes, is
      // re-created with what it reads: the text held none of them, and did not create.
      {"CREATE FEATURES IN lu.tm AS SELECT x := INPUT(BIGINT), x3 := x * 3, triple := MACRO(x3 "
       "USING x)\n;\nCREATE FEATURES IN lu.tm AS SELECT cid := INPUT(BIGINT), pay := "
       "INPUT(ROW(cust BIGINT, amount BIGINT)), o := ROW(cid + 0 AS cid), w := EXTEND(o WITH "
       "SUM(triple(pay[amount])) AS paid ON pay[cust] = cid)",
       "lu.tm.w",
       "SELECT lu.tm.cid, lu.tm.w FOR lu.tm.cid := BIND_VALUES(ARRAY(1, 2)), NESTED lu.tm.pay := "
       "BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount))) ORDER BY "
       "lu.tm.cid",
       "SELECT * FROM (VALUES (1, {'cid': 1, 'paid': 45}), (2, {'cid': 2, 'paid': NULL::BIGINT}))"},
      {"CREATE FEATURES IN lu.km AS SELECT x := INPUT(BIGINT), x3 := x * 3, \"K.M\" := MACRO(x3 "
       "USING x)\n;\nCREATE FEATURES IN lu.km AS SELECT cid := INPUT(BIGINT), pay := "
       "INPUT(ROW(cust BIGINT, amount BIGINT)), o := ROW(cid + 0 AS cid), w := EXTEND(o WITH "
       "SUM(pay[amount]) AS paid ON k.m(pay[cust]) = cid * 3)",
       "lu.km.w",
       "SELECT lu.km.cid, lu.km.w FOR lu.km.cid := BIND_VALUES(ARRAY(1, 2)), NESTED lu.km.pay := "
       "BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount))) ORDER BY "
       "lu.km.cid",
       kPaidRows},
      // An EXTEND ... ON held unnamed by a stored formula is typed as the definition it is: the
      // text was refused with EXTEND-ON-INNER-SOURCE-REQUIRED, its unbound inputs read as outer
      // rows.
      {"CREATE FEATURES IN lu.tx AS SELECT cid := INPUT(BIGINT), pay := INPUT(ROW(cust BIGINT, "
       "amount BIGINT)), o := ROW(cid + 0 AS cid), w := EXTEND(o WITH SUM(pay[amount]) AS paid ON "
       "pay[cust] = cid)[paid]",
       "lu.tx.w",
       "SELECT lu.tx.cid, lu.tx.w FOR lu.tx.cid := BIND_VALUES(ARRAY(1, 2)), NESTED lu.tx.pay := "
       "BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount))) ORDER BY "
       "lu.tx.cid",
       "SELECT * FROM (VALUES (1, 15), (2, NULL::BIGINT))"},
      // A stored TRANSFORM whose total reads a value of the outer rows gives an empty array
      // the total over no element beside its row's value.
      {"CREATE FEATURES IN lu.z AS SELECT k := INPUT(BIGINT), z := k * 10, a := IF(k = 2, "
       "CAST(ARRAY[] AS ARRAY(ROW(v BIGINT))), ARRAY[ROW(k AS v)]), t := TRANSFORM(a USING "
       "(SELECT COUNT(*) + LU.Z.Z AS n) WITH (IMPORT = ARRAY[FEATURE 'z']))",
       "lu.z.t", "SELECT lu.z.k, lu.z.t FOR lu.z.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY lu.z.k",
       "SELECT * FROM (VALUES (1, [{'n': 11}]), (2, [{'n': 20}]))"},
      // A MACRO or VARIANT is created in one batch with its inputs and base, as its text
      // re-creates them.
      {"CREATE FEATURES IN lu.c AS SELECT k := INPUT(BIGINT), d := k * 2, m := MACRO(d + 1 "
       "USING k)",
       "lu.c.m", "SELECT \"LU.C.M\"(5) AS r", "SELECT 11"},
      {"CREATE FEATURES IN lu.v AS SELECT k := INPUT(BIGINT), j := INPUT(BIGINT), d := k * 2 + "
       "j, v := VARIANT(d REPLACING k WITH j)",
       "lu.v.v", "SELECT lu.v.d, lu.v.v FOR (lu.v.k, lu.v.j) := BIND_VALUES(ARRAY(ROW(1, 10))) ",
       "SELECT 12, 30"},
      // A VARIANT re-creates the feature it replaces where its base does not read it.
      {"CREATE FEATURES IN lu.o AS SELECT k := INPUT(BIGINT), g := 2, d := k * 3, v := "
       "VARIANT(d REPLACING g WITH 0)",
       "lu.o.v", "SELECT lu.o.v FOR lu.o.k := BIND_VALUES(ARRAY(4))", "SELECT 12"},
      // So is a PREPARED_STATEMENT.
      {"CREATE FEATURES IN lu.s AS SELECT k := INPUT(BIGINT), j := INPUT(BIGINT), d := k * 2 + "
       "j, p := PREPARED_STATEMENT(d USING k, j)",
       "lu.s.p", "SELECT lu.s.p FOR (lu.s.k, lu.s.j) := BIND_VALUES(ARRAY(ROW(1, 10)))",
       "SELECT 12"},
      // A MACRO that reads a stored VARIANT, and a feature that calls the MACRO: the registry
      // takes each of the two only in a request of its own, so the text is one CREATE per
      // request, the VARIANT's before the MACRO's.
      {"CREATE FEATURES IN lu.w AS SELECT k := INPUT(BIGINT), j := INPUT(BIGINT), d := k * 2 + "
       "j\n;\nCREATE FEATURES IN lu.w AS SELECT v := VARIANT(d REPLACING j WITH 5)\n;\n"
       "CREATE FEATURES IN lu.w AS SELECT m := MACRO(v + 1 USING k), c := m(3) + j",
       "lu.w.c", "SELECT lu.w.c FOR lu.w.j := BIND_VALUES(ARRAY(100))", "SELECT 112"},
      // A stored MACRO and UDF that a TRANSFORM's inner query calls are re-created in a
      // statement before the TRANSFORM's, with what reads it after them: the inner query reads
      // them from the registry alone, and the one statement holding all refused the TRANSFORM
      // with MACRO-NOT-FOUND.
      {"CREATE FEATURES IN lu.tf AS SELECT x := INPUT(BIGINT), half := MACRO(x - 1 USING x), dbl "
       ":= UDF(SIGNATURE (V BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (V * 2))\n;\nCREATE "
       "FEATURES IN lu.tw AS SELECT n := INPUT(BIGINT), a := ARRAY[ROW(n AS q)], t := TRANSFORM(a "
       "USING (SELECT lu.tf.half(q) AS h, \"LU.TF.DBL\"(q) AS d)), top := t[1][h] + n",
       "lu.tw.top", "SELECT lu.tw.top, lu.tw.t FOR lu.tw.n := BIND_VALUES(ARRAY(20))",
       "SELECT 39, [{'h': 19, 'd': 40}]"},
      // A field read from a TRANSFORM held by a stored formula: the text was refused with
      // FIELD-NOT-FOUND-FOR-EXTRACT-ONE, the TRANSFORM typed without its inner query; one that
      // calls a stored MACRO comes after the MACRO's statement.
      {"CREATE FEATURES IN lu.tl AS SELECT n := INPUT(BIGINT), a := ARRAY[ROW(n AS q)], lo := "
       "ARRAY_MAX(TRANSFORM(a USING (SELECT q * 10 AS t))[t])",
       "lu.tl.lo", "SELECT lu.tl.lo FOR lu.tl.n := BIND_VALUES(ARRAY(4))", "SELECT 40"},
      {"CREATE FEATURES IN lu.tn AS SELECT x := INPUT(BIGINT), dec := MACRO(x - 1 USING x), n := "
       "INPUT(BIGINT), a := ARRAY[ROW(n AS q)]\n;\nCREATE FEATURES IN lu.tn AS SELECT lo := "
       "ARRAY_MAX(TRANSFORM(a USING (SELECT lu.tn.dec(q) AS t))[t]) + n",
       "lu.tn.lo", "SELECT lu.tn.lo FOR lu.tn.n := BIND_VALUES(ARRAY(4))", "SELECT 7"},
      // An ARRAY_MERGE ... ON is written with its predicate, and the stored constant the
      // predicate reads is re-created with it (the text held the predicate's unnamed name).
      {"CREATE FEATURES IN lu.q AS SELECT n := INPUT(BIGINT), a := ARRAY[ROW(n AS v), ROW(n + 1 "
       "AS v)], b := ARRAY[ROW(1 AS w, 'x' AS s), ROW(3 AS w, 'y' AS s), ROW(4 AS w, 'z' AS s)], "
       "g := 2\n;\nCREATE FEATURES IN lu.q AS WITH f := 1 SELECT m := ARRAY_MERGE(a, b ON v + f "
       "= w - lu.q.g)",
       "lu.q.m", "SELECT lu.q.n, lu.q.m[s] FOR lu.q.n := BIND_VALUES(ARRAY(0, 1)) ORDER BY lu.q.n",
       "SELECT * FROM (VALUES (0, ['y', 'z']), (1, ['z', NULL]))"},
  };
  // The statements of a text, each run as a request of its own.
  const auto statements = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("\n;", from)) != std::string::npos; from = end + 3)
      out.push_back(text.substr(from, end + 2 - from));
    if (text.find_first_not_of(" \n", from) != std::string::npos) out.push_back(text.substr(from));
    return out;
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string first = path_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    path_ = first;
    for (const std::string& create : statements(c.create)) EXPECT_EQ(error_of(create), "");
    const std::string text(
        testing_support::default_answer(run(std::string("SHOW CREATE FEATURES ") + c.name))
            ->as_dict()
            .find("code_snippet")
            ->as_str());
    path_ = first + ".fresh.db";
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
    for (const std::string& statement : statements(text))
      EXPECT_EQ(error_of(statement), "") << text;
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), by_hand) << text;
    }
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + end);
  }
  path_ = first;
}

// A FEATURE literal that names a registry feature no identifier of the request uses names it
// as an identifier at its place would: in the namespace of a USE or a CREATE ... IN, or in the
// namespace of an alias. The inner query of a TRANSFORM reads an import of the namespace of a
// USE without an alias or of a CREATE ... IN by its name there.
TEST_F(FeatureDdl, AFeatureLiteralNamesARegistryFeatureOfTheStatementsNamespace) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT f := 3, a := ARRAY[ROW(1 AS v), ROW(2 AS "
                     "v)], x := INPUT(BIGINT), b := x * 10 + 1, m := MACRO(b USING x)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT t := TRANSFORM(a USING (SELECT v + LU.M.F "
                     "AS y) WITH (IMPORT = ARRAY[FEATURE 'f']))"),
            "");
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {"USE lu.m; SELECT TRANSFORM(a USING (SELECT v + LU.M.F AS y) WITH (IMPORT = "
       "ARRAY[FEATURE 'f'])) AS r",
       "[{'y': 4}, {'y': 5}]\n"},
      {"USE lu.m AS _m; SELECT TRANSFORM(_m.a USING (SELECT v * LU.M.F AS y) WITH (IMPORT = "
       "ARRAY[FEATURE '_m.f'])) AS r",
       "[{'y': 3}, {'y': 6}]\n"},
      {"SELECT lu.m.t AS r", "[{'y': 4}, {'y': 5}]\n"},
      // A qualified name written in lower case names the feature its identifier names.
      {"SELECT TRANSFORM(lu.m.a USING (SELECT v + LU.M.F AS y) WITH (IMPORT = ARRAY[FEATURE "
       "'lu.m.f'])) AS r",
       "[{'y': 4}, {'y': 5}]\n"},
      {"USE lu.m; SELECT f := 10, TRANSFORM(a USING (SELECT v + f AS y) WITH (IMPORT = "
       "ARRAY[FEATURE 'F'])) AS r",
       "10 | [{'y': 11}, {'y': 12}]\n"},
      // Under USE the inner query reads an import of the namespace by its name there, an
      // imported MACRO too, which it calls by that name.
      {"USE lu.m; SELECT TRANSFORM(a USING (SELECT v + f AS y) WITH (IMPORT = ARRAY[FEATURE "
       "'f'])) AS r",
       "[{'y': 4}, {'y': 5}]\n"},
      {"USE lu.m; SELECT TRANSFORM(a USING (SELECT m(v) AS y) WITH (IMPORT = ARRAY[FEATURE "
       "'m'])) AS r",
       "[{'y': 11}, {'y': 21}]\n"},
      // Under USE ... AS, it reads an import through the alias, as the statement does.
      {"USE lu.m AS _m; SELECT TRANSFORM(_m.a USING (SELECT v * _m.f AS y, \"_m.m\"(v) AS z) "
       "WITH (IMPORT = ARRAY[FEATURE '_m.f'])) AS r",
       "[{'y': 3, 'z': 11}, {'y': 6, 'z': 21}]\n"},
      // A TRANSFORM the request defines in a namespace is the request's too, and so are
      // aliases declared by FROM.
      {"USE lu.m AS _m; WITH _m.f := 3, _m.a := ARRAY[ROW(1 AS v), ROW(2 AS v)], _m.t := "
       "TRANSFORM(_m.a USING (SELECT v * _m.f AS y) WITH (IMPORT = ARRAY[FEATURE '_m.f'])) "
       "SELECT _m.t",
       "[{'y': 3}, {'y': 6}]\n"},
      {"USE lu.m AS _m; WITH lu.m.t := TRANSFORM(_m.a USING (SELECT v * _m.f AS y) WITH (IMPORT "
       "= ARRAY[FEATURE '_m.f'])) SELECT lu.m.t",
       "[{'y': 3}, {'y': 6}]\n"},
      {"SELECT TRANSFORM(_m.a USING (SELECT v + _m.f AS y)) AS r FROM lu.m AS _m",
       "[{'y': 4}, {'y': 5}]\n"},
  };
  for (const Case& c : cases) {
    for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows) << c.query;
  }
  // A stored TRANSFORM is read back without the USE it was created under, so it does not read
  // the USE namespace's names: stored, it could not be read.
  EXPECT_EQ(error_of("USE lu.m; CREATE FEATURES AS SELECT lu.z.t := TRANSFORM(a USING (SELECT v + "
                     "f AS y) WITH (IMPORT = ARRAY[FEATURE 'f']))"),
            "TRANSFORM-FORBIDDEN-OUTER-FEATURE");
  // A TRANSFORM created in the namespace reads an import of it by its name there, when it is
  // created and when it is read back.
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT u := TRANSFORM(a USING (SELECT v + f AS "
                     "y) WITH (IMPORT = ARRAY[FEATURE 'f'])), w := TRANSFORM(a USING (SELECT m(v) "
                     "+ f AS y) WITH (IMPORT = ARRAY[FEATURE 'm', FEATURE 'f']))"),
            "");
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(rows_of(run("SELECT lu.m.u AS r", Value(), "off", emitter)),
              "[{'y': 4}, {'y': 5}]\n");
    EXPECT_EQ(rows_of(run("SELECT lu.m.w AS r", Value(), "off", emitter)),
              "[{'y': 14}, {'y': 24}]\n");
  }
  // Nor does it read the aliases of that USE: a body that reads one is refused when the
  // TRANSFORM is created, where it was stored and could not be read back.
  EXPECT_EQ(error_of("USE lu.m AS _m; CREATE FEATURES IN lu.z AS SELECT t := TRANSFORM(_m.a USING "
                     "(SELECT v + _m.f AS y) WITH (IMPORT = ARRAY[FEATURE '_m.f']))"),
            "ALIAS-NOT-FOUND");
}

// A TRANSFORM body that names a stored feature reading a stored INPUT (qty over oid) names a
// value of the outer row, which it cannot read without IMPORT or CARRY: refused as a feature of
// the request is, where the request writes it, on both roads (the inner query compiled it with
// the stored INPUT unbound and failed with the internal INPUT-NOT-REWRITTEN). A stored feature
// of constants alone is read there as it is.
TEST_F(FeatureDdl, ATransformBodyNamingAStoredFeatureOfTheOuterRowIsRefused) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.shop.orders AS SELECT oid := INPUT(BIGINT), "
                     "qty := oid * 2, k := 5, lines := ARRAY[ROW(oid AS q), ROW(oid + 1 AS q)]"),
            "");
  const std::string forbidden =
      "TRANSFORM-FORBIDDEN-OUTER-FEATURE: TRANSFORM() inner queries cannot reference outer "
      "feature ";
  const std::string advice =
      "; use CARRY() to broadcast it onto each row, EXTEND() for cross-entity data, or IMPORT on "
      "TRANSFORM(... USING (...) IMPORT ...) for pure outer definitions. @ [{'line': 1, "
      "'column': ";
  struct Case {
    const char* query;
    std::string refusal;
  };
  const Case cases[] = {
      {"USE lu.shop.orders; SELECT oid, TRANSFORM(lines USING (SELECT q + lu.shop.orders.qty AS "
       "s)) AS r FOR oid := BIND_VALUES(ARRAY(1, 2))",
       forbidden + "LU.SHOP.ORDERS.QTY" + advice + "66}]"},
      {"USE lu.shop.orders; SELECT oid, TRANSFORM(lines USING (SELECT q + lu.shop.orders.oid AS "
       "s)) AS r FOR oid := BIND_VALUES(ARRAY(1, 2))",
       forbidden + "LU.SHOP.ORDERS.OID" + advice + "66}]"},
      // Written as the USE names it, it is not found inside: refused as before.
      {"USE lu.shop.orders; SELECT oid, TRANSFORM(lines USING (SELECT q + qty AS s)) AS r FOR "
       "oid := BIND_VALUES(ARRAY(1, 2))",
       forbidden + "QTY" + advice + "66}]"},
  };
  for (const Case& c : cases) {
    for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
      EXPECT_EQ(refusal_of(c.query, emitter), c.refusal) << c.query;
  }
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(rows_of(run("USE lu.shop.orders; SELECT oid, TRANSFORM(lines USING (SELECT q + "
                          "lu.shop.orders.k AS s)) AS r FOR oid := BIND_VALUES(ARRAY(1))",
                          Value(), "off", emitter)),
              "1 | [{'s': 6}, {'s': 7}]\n");
  }
}

// A called name that no lookup accepts is refused at the call as the user's error, where a
// registry made its first lookup stop it as the internal INVALID-FEATURE-NAME-NOT-VALID: a name
// through an alias the statement does not declare ("_m.m"(c), also in a TRANSFORM body, which
// is compiled from its own text and declares none), another name beginning with "_", and one
// no feature may have.
TEST_F(FeatureDdl, ACalledNameNoLookupAcceptsIsRefusedAtTheCall) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT x := INPUT(BIGINT), b := x * 10 + 1, "
                     "m := MACRO(b USING x)"),
            "");
  const std::string no_alias =
      "ALIAS-NOT-FOUND: Namespace alias '_M' is not declared in USE or FROM for this statement; "
      "declare it before using _alias.feature references.";
  const std::pair<const char*, std::string> cases[] = {
      {"SELECT 1 + \"_m.m\"(1) AS d", no_alias + " @ [{'line': 1, 'column': 11}]"},
      {"USE lu.m AS _q; SELECT \"_m.m\"(1) AS d", no_alias + " @ [{'line': 1, 'column': 23}]"},
      {"SELECT ARRAY[ROW(1 AS c)].TRANSFORM(SELECT \"_m.m\"(c) AS d) AS u",
       no_alias + " @ [{'line': 1, 'column': 43}]"},
      {"SELECT 2 * \"_x\"(1) AS d",
       "FEATURE-NAME-UNDERSCORE: Feature names must not start with an underscore (reserved for "
       "namespace aliases); got '_X'. @ [{'line': 1, 'column': 11}]"},
      {"SELECT \"a b\"(1) AS d",
       "MACRO-NOT-FOUND: MACRO 'A B' is not defined when defining feature D. @ [{'line': 1, "
       "'column': 7}]"},
      // Through an alias that is declared, the call reads the stored macro.
      {"USE lu.m AS _m; SELECT \"_m.m\"(1) AS d", "compiled"},
  };
  for (const auto& [query, expected] : cases) {
    for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
      EXPECT_EQ(refusal_of(query, emitter), expected) << query;
  }
}

// A TRANSFORM or RECURSE body is compiled from its own text, so the statement's USE without an
// alias does not name a stored MACRO (or, in a TRANSFORM, a stored UDF) there that the body does
// not import (the aliases of the USE do, in a TRANSFORM of the request), and a RECURSE body reads
// no stored MACRO at all: the refusal says
// what the body writes instead, and what it says gives the rows, where it said only that the
// MACRO was not defined, or to define LU.M.M in the body.
TEST_F(FeatureDdl, AStoredMacroCalledInABodyIsRefusedWithWhatToWrite) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT x := INPUT(BIGINT), b := x * 10 + 1, "
                     "m := MACRO(b USING x), f := UDF(SIGNATURE (V BIGINT) RETURNS BIGINT "
                     "IMPLEMENTED AS DUCKDB SQL (V + 1))"),
            "");
  const std::string transform_use =
      " A TRANSFORM() body is compiled from its own text, which the statement's USE does not "
      "reach";
  const std::string recurse_stored =
      " A RECURSE() body reads only its own definitions, PREV and the request's constants, and "
      "'LU.M.M' is a stored MACRO, which it cannot read: define a MACRO of the same formula in "
      "the body, over inputs of its own (WITH X := INPUT(...), B := <the formula of LU.M.B>, M "
      ":= MACRO(B USING X) SELECT M(...) ...).";
  const std::pair<const char*, std::string> cases[] = {
      {"USE lu.m; SELECT ARRAY[ROW(1 AS c)].TRANSFORM(SELECT m(c) AS d) AS u",
       "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining feature D." + transform_use +
           ", so 'M' is not LU.M.M there: write the full name in the body (LU.M.M(...)). @ "
           "[{'line': 1, 'column': 53}]"},
      {"USE lu.m; SELECT ARRAY[ROW(1 AS c)].TRANSFORM(SELECT f(c) AS d) AS u",
       "MACRO-NOT-FOUND: MACRO 'F' is not defined when defining feature D." + transform_use +
           ", so 'F' is not LU.M.F there: write the full name in the body (LU.M.F(...)). @ "
           "[{'line': 1, 'column': 53}]"},
      // The same through the statement's alias in a RECURSE body: refused at the call in the
      // body with what the body does instead, where the request refused it at the RECURSE and
      // said nothing of the body. Unquoted, the call is the one of the alias's macro, as the
      // quoted one is.
      {"USE lu.m AS _m; SELECT ROW(1 AS n).RECURSE(SELECT _m.m(PREV[n]) AS n WHILE PREV[n] < "
       "100 MAX_LEVEL 5) AS r",
       "ALIAS-NOT-FOUND: Namespace alias '_M' is not declared in USE or FROM for this statement; "
       "declare it before using _alias.feature references." +
           recurse_stored + " @ [{'line': 1, 'column': 50}]"},
      {"USE lu.m AS _m; SELECT ROW(1 AS n).RECURSE(SELECT \"_m.m\"(PREV[n]) AS n WHILE PREV[n] < "
       "100 MAX_LEVEL 5) AS r",
       "ALIAS-NOT-FOUND: Namespace alias '_M' is not declared in USE or FROM for this statement; "
       "declare it before using _alias.feature references." +
           recurse_stored + " @ [{'line': 1, 'column': 50}]"},
      // A name the namespaces give no stored MACRO is only said to be undefined.
      {"USE lu.m; SELECT ARRAY[ROW(1 AS c)].TRANSFORM(SELECT zz(c) AS d) AS u",
       "MACRO-NOT-FOUND: MACRO 'ZZ' is not defined when defining feature D. @ [{'line': 1, "
       "'column': 53}]"},
      // A stored MACRO in a RECURSE body, by the USE, by its full name, and with the request
      // calling it outside the body too.
      {"USE lu.m; SELECT ROW(1 AS n).RECURSE(SELECT m(PREV[n]) AS n WHILE PREV[n] < 100 "
       "MAX_LEVEL 5) AS r",
       "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining feature N." + recurse_stored +
           " @ [{'line': 1, 'column': 44}]"},
      {"SELECT lu.m.m(1) AS q, ROW(1 AS n).RECURSE(SELECT \"LU.M.M\"(PREV[n]) AS n WHILE "
       "PREV[n] < 100 MAX_LEVEL 5) AS r",
       "MACRO-NOT-FOUND: MACRO 'LU.M.M' is not defined when defining feature N." + recurse_stored +
           " @ [{'line': 1, 'column': 43}]"},
  };
  for (const auto& [query, expected] : cases) {
    for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
      EXPECT_EQ(refusal_of(query, emitter), expected) << query;
  }
  // What the refusals say to write, and the aliases of the statement's USE, which the body of
  // a TRANSFORM of the request reads as the statement does.
  const std::pair<const char*, const char*> written[] = {
      {"USE lu.m AS _m; SELECT ARRAY[ROW(1 AS c)].TRANSFORM(SELECT \"_m.m\"(c) AS d) AS u",
       "[{'d': 11}]\n"},
      {"USE lu.m AS _m; SELECT ARRAY[ROW(1 AS c), ROW(2 AS c)].TRANSFORM(SELECT _m.m(c) AS d) "
       "AS u",
       "[{'d': 11}, {'d': 21}]\n"},
      {"USE lu.m; SELECT ARRAY[ROW(1 AS c), ROW(2 AS c)].TRANSFORM(SELECT LU.M.M(c) AS d) AS u",
       "[{'d': 11}, {'d': 21}]\n"},
      {"USE lu.m; SELECT ARRAY[ROW(1 AS c), ROW(2 AS c)].TRANSFORM(SELECT LU.M.F(c) AS d) AS u",
       "[{'d': 2}, {'d': 3}]\n"},
      {"USE lu.m; SELECT ROW(1 AS n).RECURSE(WITH X := INPUT(BIGINT), B := X * 10 + 1, M := "
       "MACRO(B USING X) SELECT M(PREV[n]) AS n WHILE PREV[n] < 100 MAX_LEVEL 5) AS r",
       "[{'level': 0, 'is_cycle': False, 'n': 1}, {'level': 1, 'is_cycle': False, 'n': 11}, "
       "{'level': 2, 'is_cycle': False, 'n': 111}]\n"},
  };
  for (const auto& [query, rows] : written) {
    for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
      EXPECT_EQ(rows_of(run(query, Value(), "off", emitter)), rows) << query;
  }
}

TEST(ShowCreate, WrapperCommentsAreStripped) {
  struct Case {
    const char* sql;
    const char* stripped;
  };
  const Case cases[] = {
      {"  /* START_OF_QUERY r */\n\nSELECT 1\n/* END_OF_QUERY r */  ", "SELECT 1"},
      {"/* START_OF_QUERY r without end\nSELECT 1 ", "/* START_OF_QUERY r without end\nSELECT 1"},
      {"SELECT 1 /* other */", "SELECT 1 /* other */"},
  };
  for (const Case& c : cases) EXPECT_EQ(_strip_query_sql_wrapper(c.sql), c.stripped) << c.sql;
}

// A store of another kind than the file store: one over a session its owner opened.
class SessionStore : public registry::RegistryStore {
 public:
  using RegistryStore::RegistryStore;
  void _check_session_integrity(const std::string&, int) override {}
};

// A store of another kind lists its features as a file store does: the listing was refused
// with the internal SQLITE_BACKEND_NOT_INITIALIZED.
TEST_F(FeatureDdl, AStoreOfAnotherKindListsItsFeatures) {
  run("CREATE FEATURES AS SELECT a.b.x := 1");
  auto store = std::make_shared<SessionStore>(
      std::make_shared<registry::RegistrySqlSession>(db::SQLite::open(path_)));
  shared::RegistryStoreScope scope(store);
  auto ask = [](const std::string& query) {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    return orchestrator::query_lu_helper({.query = query,
                                          .language = shared::LanguageEnum::DUCKDB,
                                          .emitter = shared::SqlEmitter::JINJA,
                                          .debug = "off",
                                          .reference = "default"});
  };
  EXPECT_EQ(rows_of(ask("SHOW FEATURES (COLUMNS (NAME, FORMULA)) ORDER BY NAME")), "A.B.X | 1\n");
  ask("CREATE FEATURES AS SELECT a.b.y := a.b.x + 1");
  EXPECT_EQ(rows_of(ask("SHOW FEATURES (COLUMNS (NAME)) ORDER BY NAME")), "A.B.X\nA.B.Y\n");
  EXPECT_EQ(rows_of(ask("SELECT a.b.y")), "2\n");
}

// A chain created one request at a time (each record names only what its definition reads)
// is dropped only after every feature that reads it, directly or not, and the refusal names
// them all: it named the direct reader alone.
TEST_F(FeatureDdl, DropNamesEveryReaderOfAChain) {
  for (const char* create : {"CREATE FEATURES IN lu.c AS SELECT x := 1, other := 2",
                             "CREATE FEATURES IN lu.c AS SELECT y := x + 1",
                             "CREATE FEATURES IN lu.c AS SELECT z := y * 10",
                             "CREATE FEATURES IN lu.c AS SELECT w := z + other"})
    ASSERT_EQ(error_of(create), "") << create;
  const struct {
    const char* drop;
    const char* refusal;
  } cases[] = {
      {"DROP FEATURE lu.c.x", "features LU.C.W, LU.C.Y, LU.C.Z"},
      {"DROP FEATURE lu.c.other", "feature LU.C.W"},
      {"DROP FEATURES lu.c.x, lu.c.y", "features LU.C.W, LU.C.Z"},
  };
  for (const auto& c : cases) {
    try {
      run(c.drop);
      ADD_FAILURE() << c.drop << " dropped";
    } catch (const shared::LumoraError& e) {
      EXPECT_EQ(e.code() + ": " + e.message(), std::string("DROP-FEATURE-DEPENDENCY: Drop all "
                                                           "dependent ") +
                                                   c.refusal + " before dropping this feature.");
    }
  }
  EXPECT_EQ(rows_of(run("SELECT lu.c.w")), "22\n");
  EXPECT_EQ(error_of("DROP FEATURES lu.c.w, lu.c.z, lu.c.y, lu.c.x"), "");
}

// The features that the ON and WITH texts of a stored EXTEND ... ON read, created by an earlier
// request, are dropped only after it, also after one of them is replaced: the EXTEND's record
// named only those its edges read, so that DROP FEATURE lu.p.lim was taken and left the
// EXTEND naming no feature.
TEST_F(FeatureDdl, AFeatureTheTextsOfAStoredExtendReadIsDroppedOnlyAfterIt) {
  for (const char* create :
       {"CREATE FEATURES IN lu.p AS SELECT cid := INPUT(BIGINT), pay := INPUT(ROW(cust BIGINT, "
        "amount BIGINT)), o := ROW(cid + 0 AS cid), lim := 6",
        "CREATE FEATURES IN lu.p AS SELECT w := EXTEND(o WITH SUM(pay[amount]) AS paid ON "
        "pay[cust] = cid AND pay[amount] > lim)",
        "CREATE OR REPLACE FEATURES IN lu.p AS SELECT lim := 8"})
    ASSERT_EQ(error_of(create), "") << create;
  for (const char* read : {"lu.p.lim", "lu.p.pay"})
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + read), "DROP-FEATURE-DEPENDENCY") << read;
  EXPECT_EQ(rows_of(run("SELECT lu.p.cid, lu.p.w FOR lu.p.cid := BIND_VALUES(ARRAY(1, 2)), NESTED "
                        "lu.p.pay := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(2 AS "
                        "cust, 7 AS amount))) ORDER BY lu.p.cid")),
            "1 | {'cid': 1, 'paid': 10}\n2 | {'cid': 2, 'paid': None}\n");
  EXPECT_EQ(error_of("DROP FEATURES lu.p.w, lu.p.lim"), "");
}

// A MACRO that those texts call, by its name or by a dotted name without quotes, is dropped
// only after the EXTEND: the calls were no names of the EXTEND's record,
// so that DROP FEATURE lu.d.triple was taken and left the EXTEND calling no MACRO.
TEST_F(FeatureDdl, AMacroTheTextsOfAStoredExtendCallIsDroppedOnlyAfterIt) {
  for (const char* create :
       {"CREATE FEATURES IN lu.d AS SELECT x := INPUT(BIGINT), x3 := x * 3, triple := MACRO(x3 "
        "USING x)",
        "CREATE FEATURES IN lu.d AS SELECT \"K.M\" := MACRO(x3 + 1 USING x)",
        "CREATE FEATURES IN lu.d AS SELECT cid := INPUT(BIGINT), pay := INPUT(ROW(cust BIGINT, "
        "amount BIGINT)), o := ROW(cid + 0 AS cid), w := EXTEND(o WITH SUM(triple(pay[amount])) "
        "AS paid ON k.m(pay[cust]) = cid * 3 + 1)"})
    ASSERT_EQ(error_of(create), "") << create;
  for (const char* read : {"lu.d.triple", "lu.d.k.m"})
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + read), "DROP-FEATURE-DEPENDENCY") << read;
  EXPECT_EQ(rows_of(run("SELECT lu.d.cid, lu.d.w FOR lu.d.cid := BIND_VALUES(ARRAY(1, 2)), NESTED "
                        "lu.d.pay := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(2 AS "
                        "cust, 7 AS amount))) ORDER BY lu.d.cid")),
            "1 | {'cid': 1, 'paid': 30}\n2 | {'cid': 2, 'paid': 21}\n");
  EXPECT_EQ(error_of("DROP FEATURES lu.d.w, lu.d.triple, lu.d.k.m"), "");
}

// A stored MACRO that the inner query of a stored TRANSFORM calls, by its dotted name with or
// without quotes, is dropped only after the TRANSFORM, and the re-creating text holds it: the
// call was no name of the TRANSFORM's record, so that DROP FEATURE lu.t.half was taken and left
// the TRANSFORM calling no MACRO (MACRO-NOT-FOUND at the next selection).
TEST_F(FeatureDdl, AMacroTheInnerQueryOfAStoredTransformCallsIsDroppedOnlyAfterIt) {
  for (const char* create :
       {"CREATE FEATURES IN lu.t AS SELECT x := INPUT(BIGINT), half := MACRO(x - 1 USING x)",
        "CREATE FEATURES IN lu.u AS SELECT n := INPUT(BIGINT), lines := ARRAY[ROW(n AS q)], a := "
        "TRANSFORM(lines USING (SELECT lu.t.half(q) AS t))",
        "CREATE FEATURES IN lu.u AS SELECT b := TRANSFORM(lines USING (SELECT \"LU.T.HALF\"(q) "
        "* 10 AS t))"})
    ASSERT_EQ(error_of(create), "") << create;
  EXPECT_EQ(error_of("DROP FEATURE lu.t.half"), "DROP-FEATURE-DEPENDENCY");
  for (const char* shown : {"SHOW CREATE FEATURES lu.u.a", "SHOW CREATE FEATURES lu.u.b"})
    EXPECT_NE(rows_of(run(shown)).find("LU.T.HALF := MACRO("), std::string::npos) << shown;
  EXPECT_EQ(rows_of(run("SELECT lu.u.a, lu.u.b FOR lu.u.n := BIND_VALUES(ARRAY(5))")),
            "[{'t': 4}] | [{'t': 40}]\n");
  // A replace of the MACRO that keeps the type the TRANSFORMs compute is taken (it was refused,
  // the TRANSFORM typed without its inner query as ARRAY<ROW<>>); one that changes it is not.
  EXPECT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.t AS SELECT half := MACRO(x - 2 USING x)"),
            "");
  EXPECT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.t AS SELECT half := MACRO(x * 1.5 USING "
                     "x)"),
            "REPLACE-FEATURE-TYPE-MISMATCH");
  EXPECT_EQ(rows_of(run("SELECT lu.u.a, lu.u.b FOR lu.u.n := BIND_VALUES(ARRAY(5))")),
            "[{'t': 3}] | [{'t': 30}]\n");
  EXPECT_EQ(error_of("DROP FEATURES lu.u.a, lu.u.b, lu.t.half"), "");
}

// What an EXTEND ... ON or a TRANSFORM written inside a stored formula reads through its texts
// (the source its ON text reads, the MACRO its inner query calls) is dropped only after the
// feature: the unnamed EXTEND or TRANSFORM was not read for them, so that the DROP was taken and
// left the feature reading a feature no longer stored (REGISTRY-FEATURE-NOT-FOUND or
// MACRO-NOT-FOUND at the next selection).
TEST_F(FeatureDdl, WhatAnUnnamedExtendOrTransformOfAStoredFormulaReadsIsDroppedOnlyAfterIt) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.h AS SELECT x := INPUT(BIGINT), dec := MACRO(x - 1 "
                     "USING x), cid := INPUT(BIGINT), pay := INPUT(ROW(cust BIGINT, amount "
                     "BIGINT)), o := ROW(cid + 0 AS cid), lines := ARRAY[ROW(cid AS q)]"),
            "");
  const struct {
    const char* create;
    const char* read;
  } cases[] = {
      {"CREATE FEATURES IN lu.h AS SELECT w := EXTEND(o WITH SUM(pay[amount]) AS paid ON "
       "pay[cust] = cid)[paid] + 1",
       "lu.h.pay"},
      {"CREATE FEATURES IN lu.h AS SELECT lo := ARRAY_MAX(TRANSFORM(lines USING (SELECT "
       "lu.h.dec(q) AS t))[t])",
       "lu.h.dec"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(error_of(c.create), "") << c.create;
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + c.read), "DROP-FEATURE-DEPENDENCY") << c.read;
  }
  // The MACRO is replaced while it keeps the type of the feature reading it (that replace was
  // refused once the feature read it, its TRANSFORM typed without its inner query), and not
  // otherwise.
  EXPECT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.h AS SELECT dec := MACRO(x - 2 USING x)"),
            "");
  EXPECT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.h AS SELECT dec := MACRO(x * 1.5 USING "
                     "x)"),
            "REPLACE-FEATURE-TYPE-MISMATCH");
  EXPECT_EQ(rows_of(run("SELECT lu.h.cid, lu.h.w, lu.h.lo FOR lu.h.cid := BIND_VALUES(ARRAY(1, "
                        "2)), NESTED lu.h.pay := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), "
                        "ROW(1 AS cust, 5 AS amount))) ORDER BY lu.h.cid")),
            "1 | 16 | -1\n2 | None | 0\n");
  EXPECT_EQ(error_of("DROP FEATURES lu.h.w, lu.h.lo, lu.h.pay, lu.h.dec"), "");
}

// What a WITH helper of a stored EXTEND ... ON reads, in its WITH or its ON text, directly or
// through another helper, in the batch or from an earlier request, is dropped only after the
// EXTEND: the helper was held inside the EXTEND's record without what it reads, so that the
// DROP was taken and left the EXTEND reading a feature no longer stored.
TEST_F(FeatureDdl, AFeatureAHelperOfAStoredExtendReadsIsDroppedOnlyAfterIt) {
  ASSERT_EQ(
      error_of("CREATE FEATURES IN lu.q AS SELECT cid := INPUT(BIGINT), oid := INPUT(BIGINT), "
               "ords := INLINE_COLUMNS(id BIGINT BIND TO oid, cust BIGINT, amt BIGINT FROM "
               "CSV(id,cust,amt\n1,1,10\n2,1,20\n3,2,5)), o_cust := ords[cust], o_amt := "
               "ords[amt], c := ROW(cid AS cid)"),
      "");
  struct Case {
    const char* create;
    const char* read;
    const char* paid;
  };
  const Case cases[] = {
      {"WITH m := o_amt * 2 SELECT w := EXTEND(c WITH SUM(m) AS v ON o_cust = BASE[cid])",
       "lu.q.o_amt", "60 | 10"},
      {"WITH k := o_cust + 0, m := o_amt + 0 SELECT w := EXTEND(c WITH SUM(m) AS v ON k = "
       "BASE[cid])",
       "lu.q.o_cust", "30 | 5"},
      {"WITH b := two + 0, m := o_amt * b SELECT two := 2, w := EXTEND(c WITH SUM(m) AS v ON "
       "o_cust = BASE[cid])",
       "lu.q.two", "60 | 10"},
      // The ON text reads a helper and the WITH text a stored feature: the inner query is
      // compiled for its type twice under one reference, and the second compilation was
      // read back as the first one's answer (grouped by one more key), so that the CREATE
      // was refused with EXTEND-ON-INNER-OUTPUT-ARITY.
      {"WITH k := o_cust + 0 SELECT w := EXTEND(c WITH SUM(o_amt) AS v ON k = BASE[cid])",
       "lu.q.o_cust", "30 | 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    ASSERT_EQ(error_of(std::string("CREATE FEATURES IN lu.q AS ") + c.create), "");
    EXPECT_EQ(rows_of(run("SELECT lu.q.w[v] FOR lu.q.cid := BIND_VALUES(ARRAY(1, 2)), NESTED "
                          "lu.q.oid := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY lu.q.cid")),
              pycompat::replace(c.paid, " | ", "\n") + "\n");
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + c.read), "DROP-FEATURE-DEPENDENCY");
    EXPECT_EQ(error_of("DROP FEATURE lu.q.w"), "");
  }
}

// A stored EXTEND ... ON read through a lookup of another entity's rows gives the rows of a
// hand-written SELECT p, (SELECT SUM(amt) FROM ords WHERE cust = p) on both roads, with the
// lookup's key or a column of its own source: the features its texts name were read from the
// registry into the lookup's inner query without the FOR clause's binder of the orders, which
// nothing of the request had loaded, so that the request was refused with
// NOT-VALID-FOR-EVALUATION.
TEST_F(FeatureDdl, AStoredExtendOnIsReadThroughALookup) {
  ASSERT_EQ(
      error_of("CREATE FEATURES IN lu.q AS SELECT cid := INPUT(BIGINT), oid := INPUT(BIGINT), "
               "ords := INLINE_COLUMNS(id BIGINT BIND TO oid, cust BIGINT, amt BIGINT FROM "
               "CSV(id,cust,amt\n1,1,10\n2,1,20\n3,2,5)), o_cust := ords[cust], o_amt := "
               "ords[amt], c := ROW(cid AS cid), w := EXTEND(c WITH SUM(o_amt) AS v ON o_cust = "
               "BASE[cid]), v := w[v]"),
      "");
  const std::string nested = " NESTED lu.q.oid := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY p";
  const char* const lookups[] = {
      "WITH p := INPUT(BIGINT), t := RELATED(lu.q.v VIA p BIND TO lu.q.cid) SELECT p, t FOR "
      "p := BIND_VALUES(ARRAY(1, 2, 3)),",
      "WITH p := INPUT(BIGINT), pays := INLINE_COLUMNS(id BIGINT BIND TO p, cust BIGINT FROM "
      "CSV(id,cust\n1,1\n2,2\n3,7)), pc := pays[cust], t := RELATED(lu.q.v VIA pc BIND TO "
      "lu.q.cid) SELECT p, t FOR p := BIND_VALUES(ARRAY(1, 2, 3)),",
  };
  for (const char* lookup : lookups) {
    for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(lookup) + (emitter == shared::SqlEmitter::JINJA ? " jinja" : ""));
      EXPECT_EQ(rows_of(run(lookup + nested, Value(), "off", emitter)),
                "1 | 30\n2 | 5\n3 | None\n");
    }
  }
}

// The feature an ALTER's POSITION AFTER or BEFORE names is read under the request's USE, as
// the altered feature is: it was looked up as written, so that AFTER c or BEFORE _o.b found
// no feature and the ALTER failed with FEATURE-ALTER-POSITION-FAILED.
TEST_F(FeatureDdl, APositionReferenceIsReadUnderTheRequestsUse) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.o AS SELECT a := 1, b := 2, c := 3"), "");
  const struct {
    const char* alter;
    const char* answer;
  } cases[] = {
      {"ALTER FEATURE lu.o.b SET POSITION FIRST", "LU.O.B | NEW_POSITION | 1\n"},
      {"USE lu.o; ALTER FEATURE c SET POSITION AFTER b", "LU.O.C | NEW_POSITION | 0.5\n"},
      {"USE lu.o AS _o; ALTER FEATURE _o.a SET POSITION BEFORE _o.b",
       "LU.O.A | NEW_POSITION | 1.5\n"},
      {"USE lu.o; ALTER FEATURE b SET POSITION AFTER lu.o.a", "LU.O.B | NEW_POSITION | 1.25\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(run(c.alter)), c.answer) << c.alter;
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME)) IN lu.o")), "LU.O.A\nLU.O.B\nLU.O.C\n");
  EXPECT_EQ(error_of("USE lu.o AS _o; ALTER FEATURE lu.o.a SET POSITION AFTER _p.b"),
            "ALIAS-NOT-FOUND");
}

// The features listing gives one order every time: rows that tie on the order asked for
// (features created by one request share their creation time and have no position) come by
// name, and a position between two others is kept as it is. Positions were read as whole
// numbers, so that A at 1.5 tied with C at 2, and tied rows came in any order.
TEST_F(FeatureDdl, TheFeaturesListingHasOneOrder) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.t AS SELECT c := 3, b := 2, a := 1"), "");
  const char* tied[] = {"SHOW FEATURES (COLUMNS (NAME)) IN lu.t",
                        "SHOW FEATURES (COLUMNS (NAME)) IN lu.t ORDER BY STATUS DESC"};
  // Repeated: an order left to the engine differed between runs only now and then.
  for (int run_count = 0; run_count < 5; ++run_count)
    for (const char* show : tied) EXPECT_EQ(rows_of(run(show)), "LU.T.A\nLU.T.B\nLU.T.C\n") << show;
  for (const char* alter :
       {"ALTER FEATURE lu.t.b SET POSITION FIRST", "ALTER FEATURE lu.t.c SET POSITION FIRST",
        "ALTER FEATURE lu.t.a SET POSITION AFTER lu.t.c"})
    ASSERT_EQ(error_of(alter), "") << alter;
  EXPECT_EQ(rows_of(run("SHOW FEATURES (COLUMNS (NAME, POSITION)) IN lu.t")),
            "LU.T.C | 2.0\nLU.T.A | 1.5\nLU.T.B | 1.0\n");
}

TEST_F(FeatureDdl, AlterThenDropThroughTheRegistryListing) {
  run("CREATE FEATURES AS SELECT a.b.x := 1, a.b.y := a.b.x + 1");
  // A feature others depend on cannot be dropped alone.
  EXPECT_EQ(error_of("DROP FEATURE a.b.x"), "DROP-FEATURE-DEPENDENCY");
  EXPECT_EQ(rows_of(run("ALTER FEATURE a.b.y SET STATUS = 'BETA'")),
            "A.B.Y | ALTERED | Feature successfully altered\n");
  // A description is stored as the text its literal means.
  run("ALTER FEATURES a.b.y SET DESCRIPTION = 'it''s ''quoted'''");
  {
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    EXPECT_EQ(store.get_feature("A.B.Y")->description, "it's 'quoted'");
  }
  // An EXPLAIN performs the drop and keeps nothing of it.
  run("EXPLAIN DROP FEATURE a.b.y");
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"A.B.X", "A.B.Y"}));
  EXPECT_EQ(rows_of(run("DROP FEATURES IN a.b")),
            "A.B.X | DELETED | Feature successfully deleted\nA.B.Y | DELETED | Feature "
            "successfully deleted\n");
  EXPECT_EQ(registry_names(), std::vector<std::string>{});
  // Nothing left to drop: a warning under IF EXISTS, else the error.
  EXPECT_EQ(error_of("DROP FEATURE a.b.x"), "DROP-FEATURES-EXPRESSION-EMPTY");
  EXPECT_EQ(error_of("DROP FEATURE IF EXISTS a.b.x"), "");
  // So for an alteration: it ended without an answer, as though it had altered what it names.
  EXPECT_EQ(error_of("ALTER FEATURES a.b.x SET STATUS = 'BETA'"),
            "ALTER-FEATURES-EXPRESSION-EMPTY");
  EXPECT_EQ(error_of("ALTER FEATURES IF EXISTS a.b.x SET STATUS = 'BETA'"), "");
  // An EXPLAIN of a definition writes nothing either.
  run("EXPLAIN CREATE FEATURES AS SELECT a.b.z := 1");
  EXPECT_EQ(registry_names(), std::vector<std::string>{});
}

// A replace of the base of a stored EXTEND ... ON with a definition holding an unnamed feature
// keeps the EXTEND readable and its record whole: the refresh of the EXTEND's record, and
// then every selection of it, read the base before loading it and failed with
// REGISTRY-FEATURE-NOT-FOUND naming the unnamed feature.
TEST_F(FeatureDdl, AnExtendOnKeepsReadingABaseReplacedByOneWithUnnamedFeatures) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.p AS SELECT cid := INPUT(BIGINT), pay := "
                     "INPUT(ROW(cust BIGINT, amount BIGINT)), o := ROW(cid AS cid), w := EXTEND(o "
                     "WITH SUM(pay[amount]) AS paid ON pay[cust] = cid)"),
            "");
  ASSERT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.p AS SELECT o := ROW(cid + 0 AS cid)"), "");
  // The feature only the texts read still has its reader.
  EXPECT_EQ(error_of("DROP FEATURE lu.p.pay"), "DROP-FEATURE-DEPENDENCY");
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand = rows_text(duck.query(kPaidRows).rows);
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA})
    EXPECT_EQ(rows_of(run(kPaidQuery, Value(), "off", emitter)), by_hand);
}

// A stored EXTEND ... ON whose WITH or ON text reads a stored feature holding an unnamed
// feature (big := pay[amount] > 6 holds the field access) computes its rows: the inner query's
// catalogue loaded that feature from the registry without the unnamed one, so that every
// selection failed with REGISTRY-FEATURE-NOT-FOUND naming it.
TEST_F(FeatureDdl, AnExtendOnReadsAStoredFeatureWithUnnamedFeaturesInItsTexts) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.u AS SELECT cid := INPUT(BIGINT), pay := "
                     "INPUT(ROW(cust BIGINT, amount BIGINT)), o := ROW(cid AS cid), big := "
                     "pay[amount] > 6, w := EXTEND(o WITH SUM(pay[amount]) FILTER (WHERE big) AS "
                     "paid ON pay[cust] = BASE[cid]), v := EXTEND(o WITH COUNT(*) AS n ON "
                     "pay[cust] = BASE[cid] AND big)"),
            "");
  const std::string binds =
      " FOR lu.u.cid := BIND_VALUES(ARRAY(1, 2, 3)), NESTED lu.u.pay := BIND_VALUES(ARRAY(ROW(1 "
      "AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount), ROW(2 AS cust, 7 AS amount))) ORDER "
      "BY lu.u.cid";
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand = rows_text(
      duck.query("SELECT c.cid, {'cid': c.cid, 'paid': SUM(p.amount) FILTER (WHERE p.amount > "
                 "6)}, {'cid': c.cid, 'n': COUNT(p.amount) FILTER (WHERE p.amount > 6)} FROM "
                 "(VALUES (1), (2), (3)) c(cid) LEFT JOIN (VALUES (1, 10), (1, 5), (2, 7)) "
                 "p(cust, amount) ON p.cust = c.cid GROUP BY c.cid ORDER BY c.cid")
          .rows);
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA})
    EXPECT_EQ(rows_of(run("SELECT lu.u.cid, lu.u.w, lu.u.v" + binds, Value(), "off", emitter)),
              by_hand);
}

// Orders of customers 1 and 2 as an inline table, and the customers 1 to 3 matched with them by
// a predicate, for the persisted RELATED ... ON of the tests below.
constexpr const char* kOrderFeatures =
    "customer := ENTITY(), orders_e := ENTITY(), customer_id := INPUT(BIGINT#CUSTOMER), "
    "order_id := INPUT(BIGINT#ORDERS_E), orders := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
    "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), "
    "order_customer := orders[customer], order_amount := orders[amount], ";
constexpr const char* kCustomerBindings =
    " FOR CROSS lu.q.customer_id := BIND_VALUES(ARRAY(1, 2, 3)), NESTED lu.q.order_id := "
    "BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY lu.q.customer_id";
// The rows of the same match written by hand, for the total `aggregate` of o.amount.
std::string customer_totals_by_hand(const std::string& aggregate) {
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  std::string out;
  for (const std::vector<Value>& row :
       duck.query("SELECT c.id, " + aggregate +
                  " FROM (VALUES (1), (2), (3)) c(id) LEFT JOIN (VALUES (10, 1, 5), (11, 2, 7), "
                  "(12, 1, 9)) o(id, customer, amount) ON o.customer = c.id GROUP BY c.id "
                  "ORDER BY c.id")
           .rows) {
    out += row[0].str() + " | " + row[1].str() + "\n";
  }
  return out;
}

// A stored RELATED ... ON whose predicate holds an unnamed feature (order_customer * 1 =
// customer_id) relates the customer to the orders: the grain of the features the layering
// leaves out was taken in the order the registry loaded them, so that the predicate took its
// grain before the unnamed feature it reads had any, and the selection was refused with
// STATIC-ANALYSIS-RELATED-ON-GRAIN-COUNT.
TEST_F(FeatureDdl, AStoredRelatedOnPredicateHoldingAnUnnamedFeatureRelatesTwoGrains) {
  ASSERT_EQ(error_of(std::string("CREATE FEATURES IN lu.q AS SELECT ") + kOrderFeatures +
                     "all_total := SUM(order_amount), matches := order_customer * 1 = "
                     "customer_id, total := RELATED(all_total ON matches)"),
            "");
  const std::string by_hand = customer_totals_by_hand("SUM(o.amount)");
  for (const char* selection :
       {"SELECT lu.q.customer_id, lu.q.total",
        "WITH m := lu.q.matches, t := RELATED(lu.q.all_total ON m) SELECT lu.q.customer_id, t"}) {
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(selection);
      EXPECT_EQ(rows_of(run(selection + std::string(kCustomerBindings), Value(), "off", emitter)),
                by_hand);
    }
  }
}

// The feature a RELATED ... ON adds, and its predicate, persisted with an unnamed feature in
// their definitions (created so, or replaced by such a definition), are read by the stored
// RELATED and by one the request writes, with the rows of the same definitions created in one
// batch: the outer keys were walked from the stored definition before any walk had loaded it
// with its unnamed features, so that such a selection failed with REGISTRY-FEATURE-NOT-FOUND
// (the stored RELATED, which kept copies of those of its first definitions, after a replace).
TEST_F(FeatureDdl, ARelatedOnReadsPersistedFeaturesHoldingUnnamedOnes) {
  const std::vector<std::string> selections = {
      std::string("SELECT lu.q.customer_id, lu.q.total") + kCustomerBindings,
      std::string("WITH t := RELATED(lu.q.all_total ON lu.q.matches) SELECT lu.q.customer_id, t") +
          kCustomerBindings};
  struct Case {
    const char* all_total;
    const char* matches;
    // The replace, when there is one, and the total of o.amount the definitions then give.
    const char* replace;
    const char* by_hand;
  };
  const Case cases[] = {
      {"SUM(order_amount * 10)", "order_customer = customer_id", nullptr, "SUM(o.amount * 10)"},
      {"SUM(order_amount)", "order_customer = customer_id", "all_total := SUM(order_amount + 0)",
       "SUM(o.amount)"},
      // The unnamed feature of the replace has the name of the one it replaces.
      {"SUM(order_amount * 10)", "order_customer = customer_id",
       "all_total := SUM(order_amount * 2)", "SUM(o.amount * 2)"},
      {"SUM(order_amount)", "order_customer = customer_id",
       "matches := order_customer * 1 = customer_id", "SUM(o.amount)"},
  };
  const std::string first = path_;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.all_total) + (c.replace ? std::string(", then ") + c.replace : ""));
    std::string definitions = std::string(kOrderFeatures) + "all_total := " + c.all_total +
                              ", matches := " + c.matches +
                              ", total := RELATED(all_total ON matches)";
    std::vector<std::string> registries = {first};
    ASSERT_EQ(error_of("CREATE FEATURES IN lu.q AS SELECT " + definitions), "");
    if (c.replace) {
      ASSERT_EQ(error_of(std::string("CREATE OR REPLACE FEATURES IN lu.q AS SELECT ") + c.replace),
                "");
      // The definitions the replace leaves, created in one batch in a registry of their own.
      const std::string replace(c.replace);
      const std::size_t at = definitions.find(replace.substr(0, replace.find(" := ") + 4));
      definitions.replace(at, definitions.find(", ", at) - at, replace);
      path_ = first + ".one_batch.db";
      remove_registry_files();
      ASSERT_EQ(error_of("CREATE FEATURES IN lu.q AS SELECT " + definitions), "");
      registries.push_back(path_);
    }
    const std::string by_hand = customer_totals_by_hand(c.by_hand);
    for (const std::string& registry : registries) {
      path_ = registry;
      for (const std::string& selection : selections) {
        for (const shared::SqlEmitter emitter :
             {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
          SCOPED_TRACE(registry + ": " + selection);
          EXPECT_EQ(rows_of(run(selection, Value(), "off", emitter)), by_hand);
        }
      }
      remove_registry_files();
    }
    path_ = first;
  }
}

// A feature that the inner query of a stored TRANSFORM or RECURSE reads (an import, a field
// of the step row) is dropped only after the feature reading it, as one read by an identifier
// is: the drop would leave that feature naming no feature.
TEST_F(FeatureDdl, AFeatureAnInnerQueryReadsIsDroppedOnlyAfterItsReader) {
  struct Case {
    std::vector<const char*> creates;
    // The dropped feature and the features its refusal names as dependent (every feature
    // that reads it, directly or not), in drop order.
    std::vector<std::pair<const char*, const char*>> refused;
    const char* reader;
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {{"CREATE FEATURES IN lu.m AS SELECT g := 4, f := g * 3",
        "CREATE FEATURES IN lu.m AS SELECT a := ARRAY[ROW(1 AS v)], t := TRANSFORM(a USING "
        "(SELECT v + LU.M.F AS y) WITH (IMPORT = ARRAY[FEATURE 'LU.M.F']))"},
       {{"lu.m.f", "feature LU.M.T"}, {"lu.m.g", "features LU.M.F, LU.M.T"}},
       "lu.m.t",
       "SELECT lu.m.t",
       "[{'y': 13}]\n"},
      {{"CREATE FEATURES IN lu.q AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 0 AS depth), "
        "p := INPUT(BIGINT), c := INPUT(BIGINT), w := c * 100, r := s.RECURSE(SELECT STEP[w] "
        "AS node, PREV[depth] + 1 AS depth WHILE PREV[depth] < 1 VIA id BIND TO p FOLLOW c "
        "MAX_LEVEL 3)"},
       {{"lu.q.w", "feature LU.Q.R"}},
       "lu.q.r",
       "SELECT lu.q.r FOR lu.q.k := BIND_VALUES(ARRAY(1)), NESTED(lu.q.p, lu.q.c) := "
       "BIND_VALUES(ARRAY(ROW(1, 2)))",
       "[{'level': 0, 'is_cycle': False, 'node': None, 'depth': 0}, {'level': 1, 'is_cycle': "
       "False, 'node': 200, 'depth': 1}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    for (const char* create : c.creates) EXPECT_EQ(error_of(create), "") << create;
    for (const auto& [dropped, dependent] : c.refused) {
      try {
        run(std::string("DROP FEATURE ") + dropped);
        ADD_FAILURE() << dropped << " dropped";
      } catch (const shared::LumoraError& e) {
        EXPECT_EQ(e.code() + ": " + e.message(),
                  std::string("DROP-FEATURE-DEPENDENCY: Drop all dependent ") + dependent +
                      " before dropping this feature.");
      }
    }
    EXPECT_EQ(rows_of(run(c.query)), c.rows);
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + c.reader), "");
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + c.refused.front().first), "");
  }
}

// Stored TRANSFORM and RECURSE features give, after the array and the seed they read are
// replaced, the rows of the same definitions inline, read through USE, by their full names and
// through a lookup, on both roads and at each level. The tree road named the SOURCE CTE of a
// stored TRANSFORM after its feature (CTE_SOURCE_LU.T.S) without quotes, which DuckDB refused
// where the CTEs kept their names.
TEST_F(FeatureDdl, StoredTransformsAndWalksReadTheirReplacedInputsAsInline) {
  // The definitions over an array and a seed: the stored ones, then the replacements.
  const auto defs = [](const std::string& array, const std::string& seed) {
    return "k := INPUT(BIGINT), a := " + array +
           ", t := a.TRANSFORM(SELECT v, ROW_NUMBER() OVER (ORDER BY v DESC) AS rn WHERE v > 2 "
           "ORDER BY v LIMIT 2), s := a.TRANSFORM(SELECT SUM(v) AS sv), seed := " +
           seed + ", r := seed.RECURSE(SELECT PREV[n] * 2 AS n WHILE PREV[n] < 12 MAX_LEVEL 3)";
  };
  const std::string array = "ZIP(ARRAY[k * 10, k, NULL::BIGINT] AS v)", seed = "ROW(k + 1 AS n)";
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.t AS SELECT " +
                     defs("ZIP(ARRAY[k, k + 1, k + 2] AS v)", "ROW(k AS n)")),
            "");
  ASSERT_EQ(
      error_of("CREATE OR REPLACE FEATURES IN lu.t AS SELECT a := " + array + ", seed := " + seed),
      "");
  const std::string inline_defs = "WITH " + defs(array, seed) +
                                  " SELECT k, t, s, r FOR k := BIND_VALUES(ARRAY(1, 5)) "
                                  "ORDER BY k";
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand = rows_text(
      duck.query("SELECT * FROM (VALUES (1, [{'v': 10, 'rn': 1}], [{'sv': 11}], [{'level': 0, "
                 "'is_cycle': false, 'n': 2}, {'level': 1, 'is_cycle': false, 'n': 4}, {'level': "
                 "2, 'is_cycle': false, 'n': 8}, {'level': 3, 'is_cycle': false, 'n': 16}]), (5, "
                 "[{'v': 5, 'rn': 2}, {'v': 50, 'rn': 1}], [{'sv': 55}], [{'level': 0, "
                 "'is_cycle': false, 'n': 6}, {'level': 1, 'is_cycle': false, 'n': 12}]))")
          .rows);
  const char* stored[] = {
      "USE lu.t; SELECT k, t, s, r FOR k := BIND_VALUES(ARRAY(1, 5)) ORDER BY k",
      "SELECT lu.t.k, lu.t.t, lu.t.s, lu.t.r FOR lu.t.k := BIND_VALUES(ARRAY(1, 5)) ORDER BY "
      "lu.t.k",
      "WITH c := INPUT(BIGINT), x := RELATED(lu.t.t VIA c), y := RELATED(lu.t.s VIA c), "
      "z := RELATED(lu.t.r VIA c) SELECT c, x, y, z FOR c := BIND_VALUES(ARRAY(1, 5)) ORDER BY c",
  };
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      EXPECT_EQ(rows_of(run(inline_defs, Value(), "off", emitter, level)), by_hand);
      for (const char* query : stored)
        EXPECT_EQ(rows_of(run(query, Value(), "off", emitter, level)), by_hand) << query;
    }
  }
}

// A walk persisted over an edge table that its edges are looked up in by a bound edge id
// follows the edges as they are stored: a replacement that reverses them is walked at once,
// by the walk and by a feature of another namespace that reads it, and the table is dropped
// only after its readers. Each time the rows are those of the same definitions inline and of
// the walk written by hand.
TEST_F(FeatureDdl, AWalkOverAPersistedEdgeTableFollowsItsStoredEdges) {
  const std::string edges =
      "INLINE_COLUMNS(id BIGINT BIND TO eid, src BIGINT, dst BIGINT FROM "
      "CSV(id,src,dst\n10,1,2\n11,2,3\n12,3,1\n13,1,4))";
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.g AS SELECT eid := INPUT(BIGINT), edges := " + edges +
                     ", src := edges[src], dst := edges[dst], k := INPUT(BIGINT), s := ROW(k AS "
                     "id)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.g AS SELECT r := s.RECURSE(SELECT STEP[dst] AS id "
                     "VIA id BIND TO src FOLLOW dst MAX_LEVEL 3), n := ARRAY_LENGTH(r)"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.x AS SELECT m := lu.g.n * 10"), "");
  const std::string bindings =
      " FOR k := BIND_VALUES(ARRAY(1, 2)), NESTED eid := BIND_VALUES(ARRAY(10, 11, 12, 13)) "
      "ORDER BY k";
  const std::string query =
      "WITH ids := ARRAY_SORT(lu.g.r[id]) SELECT lu.g.k, lu.g.n, lu.x.m, ids FOR lu.g.k := "
      "BIND_VALUES(ARRAY(1, 2)), NESTED lu.g.eid := BIND_VALUES(ARRAY(10, 11, 12, 13)) ORDER BY "
      "lu.g.k";
  auto inline_query = [&](const char* from, const char* to) {
    return "WITH eid := INPUT(BIGINT), edges := " + edges + ", src := edges[" + from +
           "], dst := edges[" + to +
           "], k := INPUT(BIGINT), s := ROW(k AS id), r := s.RECURSE(SELECT STEP[dst] AS id VIA "
           "id BIND TO src FOLLOW dst MAX_LEVEL 3), n := ARRAY_LENGTH(r), m := n * 10, ids := "
           "ARRAY_SORT(r[id]) SELECT k, n, m, ids" +
           bindings;
  };
  auto by_hand = [](const char* edge_rows) {
    return std::string("WITH RECURSIVE e(src, dst) AS (VALUES ") + edge_rows +
           "), w(k, level, is_cycle, id, path) AS (SELECT k, 0, false, k, [k] FROM (VALUES (1), "
           "(2)) t(k) UNION ALL SELECT w.k, w.level + 1, list_contains(w.path, e.dst), e.dst, "
           "list_append(w.path, e.dst) FROM w JOIN e ON e.src = w.id WHERE NOT w.is_cycle AND "
           "w.level < 3) SELECT k, COUNT(*), COUNT(*) * 10, list_sort(list(id)) FROM w GROUP BY "
           "k ORDER BY k";
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  auto expect_rows = [&](const std::string& inline_text, const char* edge_rows) {
    const std::string expected = rows_text(duck.query(by_hand(edge_rows)).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(shared::enum_name(emitter));
      EXPECT_EQ(rows_of(run(query, Value(), "off", emitter)), expected);
      EXPECT_EQ(rows_of(run(inline_text, Value(), "off", emitter)), expected);
    }
  };
  expect_rows(inline_query("src", "dst"), "(1, 2), (2, 3), (3, 1), (1, 4)");
  ASSERT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.g AS SELECT src := edges[dst], dst := "
                     "edges[src]"),
            "");
  expect_rows(inline_query("dst", "src"), "(2, 1), (3, 2), (1, 3), (4, 1)");
  // The edges and the walk go only after the features that read them.
  for (const char* read : {"lu.g.edges", "lu.g.dst", "lu.g.r", "lu.g.n"})
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + read), "DROP-FEATURE-DEPENDENCY") << read;
  for (const char* reader : {"lu.x.m", "lu.g.n", "lu.g.r", "lu.g.dst"})
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + reader), "") << reader;
  EXPECT_EQ(error_of(query), "REGISTRY-FEATURE-NOT-FOUND");
}

// A walk of the request under USE over a seed of its own and stored edges reads its STEP
// fields in the edges' namespace: STEP[dst] and STEP[w] name lu.e.dst and lu.e.w, the latter
// read by nothing but the body. The fields were looked up in no namespace at all (the walk's
// and its seed's have none) and refused as missing from the step row.
TEST_F(FeatureDdl, AWalkOfTheRequestUnderUseReadsStepFieldsOfStoredEdges) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.e AS SELECT eid := INPUT(BIGINT), edges := "
                     "INLINE_COLUMNS(id BIGINT BIND TO eid, src BIGINT, dst BIGINT, w BIGINT FROM "
                     "CSV(id,src,dst,w\n10,1,2,5\n11,2,3,7\n12,3,1,9)), src := edges[src], dst "
                     ":= edges[dst], w := edges[w]"),
            "");
  const std::string query =
      "USE lu.e; WITH k := INPUT(BIGINT), s := ROW(k AS id, 0 AS cost), r := "
      "s.RECURSE(SELECT STEP[dst] AS id, PREV[cost] + STEP[w] AS cost VIA id BIND TO src FOLLOW "
      "dst MAX_LEVEL 5) SELECT k, ARRAY_SORT(r[cost]) AS costs FOR k := BIND_VALUES(ARRAY(1, "
      "3)), NESTED eid := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY k";
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string expected = rows_text(
      duck.query("WITH RECURSIVE e(src, dst, w) AS (VALUES (1, 2, 5), (2, 3, 7), (3, 1, 9)), "
                 "t(k, level, is_cycle, id, cost, path) AS (SELECT k, 0, false, k, 0, [k] FROM "
                 "(VALUES (1), (3)) v(k) UNION ALL SELECT t.k, t.level + 1, list_contains(t.path, "
                 "e.dst), e.dst, t.cost + e.w, list_append(t.path, e.dst) FROM t JOIN e ON e.src "
                 "= t.id WHERE NOT t.is_cycle AND t.level < 5) SELECT k, list_sort(list(cost)) "
                 "FROM t GROUP BY k ORDER BY k")
          .rows);
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    SCOPED_TRACE(shared::enum_name(emitter));
    EXPECT_EQ(rows_of(run(query, Value(), "off", emitter)), expected);
  }
}
// A walk of the request under USE over its own seed and edges whose STEP field alone is stored
// reads that field in the namespace of the USE, and a field the request defines itself as
// written: STEP[w] was looked up in no namespace (the walk, its seed and its edges have none)
// and refused as missing from the step row.
TEST_F(FeatureDdl, AWalkOfTheRequestUnderUseReadsAStoredStepFieldInTheUsedNamespace) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.e AS SELECT eid := INPUT(BIGINT), w := eid * 2"), "");
  const auto query = [](const char* own) {
    return std::string("USE lu.e; WITH ") + own +
           "edges := INLINE_COLUMNS(id BIGINT BIND TO eid, src BIGINT, dst BIGINT FROM "
           "CSV(id,src,dst\n10,1,2\n11,2,3\n12,3,1)), src := edges[src], dst := edges[dst], k "
           ":= INPUT(BIGINT), s := ROW(k AS id, 0 AS cost), r := s.RECURSE(SELECT STEP[dst] AS "
           "id, PREV[cost] + STEP[w] AS cost VIA id BIND TO src FOLLOW dst MAX_LEVEL 5) SELECT "
           "k, ARRAY_SORT(r[cost]) AS costs FOR k := BIND_VALUES(ARRAY(1, 3)), NESTED eid := "
           "BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY k";
  };
  const auto by_hand = [](const char* w) {
    return std::string(
               "WITH RECURSIVE e(id, src, dst) AS (VALUES (10, 1, 2), (11, 2, 3), (12, "
               "3, 1)), t(k, level, is_cycle, id, cost, path) AS (SELECT k, 0, false, k, "
               "0, [k] FROM (VALUES (1), (3)) v(k) UNION ALL SELECT t.k, t.level + 1, "
               "list_contains(t.path, e.dst), e.dst, t.cost + ") +
           w +
           ", list_append(t.path, e.dst) FROM t JOIN e ON e.src = t.id WHERE NOT t.is_cycle AND "
           "t.level < 5) SELECT k, list_sort(list(cost)) FROM t GROUP BY k ORDER BY k";
  };
  const struct {
    const char* own;
    const char* w;
  } cases[] = {{"", "e.id * 2"}, {"w := 1, ", "1"}};
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const auto& c : cases) {
    const std::string expected = rows_text(duck.query(by_hand(c.w)).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(shared::enum_name(emitter)) + " " + c.w);
      EXPECT_EQ(rows_of(run(query(c.own), Value(), "off", emitter)), expected);
    }
  }
}
// The walk from the nodes 1 and 3 over the edges 10: 1 -> 2, 11: 2 -> 3, 12: 3 -> 1, each
// level adding `w` (an expression of the edge e) to the cost, by hand.
std::string walk_costs_by_hand(const std::string& w) {
  return "WITH RECURSIVE e(id, src, dst) AS (VALUES (10, 1, 2), (11, 2, 3), (12, 3, 1)), t(k, "
         "level, is_cycle, id, cost, path) AS (SELECT k, 0, false, k, 0, [k] FROM (VALUES (1), "
         "(3)) v(k) UNION ALL SELECT t.k, t.level + 1, list_contains(t.path, e.dst), e.dst, "
         "t.cost + " +
         w +
         ", list_append(t.path, e.dst) FROM t JOIN e ON e.src = t.id WHERE NOT t.is_cycle AND "
         "t.level < 5) SELECT k, list_sort(list(cost)) FROM t GROUP BY k ORDER BY k";
}
constexpr const char* kWalkEdges =
    "edges := INLINE_COLUMNS(id BIGINT BIND TO lu.e.eid, src BIGINT, dst BIGINT FROM "
    "CSV(id,src,dst\n10,1,2\n11,2,3\n12,3,1)), src := edges[src], dst := edges[dst]";
// A STEP field is read as the walk's FOLLOW names are: a full name written quoted as that
// feature, an aliased one in its alias's namespace, any other in the namespace the USE
// declares without an alias, whatever namespace the walk's seed is of. STEP["lu.e.w"] was
// refused as missing from the step row (which names that field lu_e_w), and under USE lu.e a
// walk over the seed lu.g.s read STEP[w] as LU.G.W, a wrong cost, since the field was looked
// up in the seed's namespace alone.
TEST_F(FeatureDdl, AStepFieldIsReadAsTheFollowNamesOfTheWalk) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.e AS SELECT eid := INPUT(BIGINT), w := eid * 2"), "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.g AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 0 "
                     "AS cost), w := 1"),
            "");
  const struct {
    const char* use;
    const char* field;
    const char* w;
  } cases[] = {
      {"", "\"lu.e.w\"", "e.id * 2"},  {"", " \"LU.E.W\" ", "e.id * 2"},
      {"USE lu.e; ", "w", "e.id * 2"}, {"USE lu.e AS _e; ", "\"_e.w\"", "e.id * 2"},
      {"USE lu.g; ", "w", "1"},        {"USE lu.g; ", "\"lu.e.w\"", "e.id * 2"},
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const auto& c : cases) {
    const std::string query =
        std::string(c.use) + "WITH " + kWalkEdges +
        ", r := lu.g.s.RECURSE(SELECT STEP[dst] AS id, PREV[cost] + STEP[" + c.field +
        "] AS cost VIA id BIND TO src FOLLOW dst MAX_LEVEL 5) SELECT lu.g.k, ARRAY_SORT(r[cost]) "
        "FOR lu.g.k := BIND_VALUES(ARRAY(1, 3)), NESTED lu.e.eid := BIND_VALUES(ARRAY(10, 11, "
        "12)) ORDER BY lu.g.k";
    const std::string expected = rows_text(duck.query(walk_costs_by_hand(c.w)).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(shared::enum_name(emitter)) + " " + c.use + c.field);
      EXPECT_EQ(rows_of(run(query, Value(), "off", emitter)), expected);
    }
  }
}
// A stored walk keeps reading the STEP fields it read when it was created under USE: a later
// feature of the walk's own namespace with the field's name does not change its rows, and the
// text SHOW CREATE writes re-creates a walk of the same rows in an empty registry. The field
// of the USE namespace was refused at the CREATE, read in the walk's namespace alone.
TEST_F(FeatureDdl, AStoredWalkKeepsTheStepFieldsOfItsCreation) {
  ASSERT_EQ(error_of(std::string("CREATE FEATURES IN lu.e AS SELECT eid := INPUT(BIGINT), w := "
                                 "eid * 2, ") +
                     pycompat::replace(kWalkEdges, "lu.e.eid", "eid")),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.g AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 0 "
                     "AS cost)"),
            "");
  ASSERT_EQ(error_of("USE lu.e; CREATE FEATURES AS SELECT lu.h.r := lu.g.s.RECURSE(SELECT "
                     "STEP[dst] AS id, PREV[cost] + STEP[w] AS cost VIA id BIND TO src FOLLOW "
                     "dst MAX_LEVEL 5)"),
            "");
  const std::string query =
      "SELECT lu.g.k, ARRAY_SORT(lu.h.r[cost]) FOR lu.g.k := BIND_VALUES(ARRAY(1, 3)), NESTED "
      "lu.e.eid := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY lu.g.k";
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string expected = rows_text(duck.query(walk_costs_by_hand("e.id * 2")).rows);
  const auto check_rows = [&] {
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(shared::enum_name(emitter));
      EXPECT_EQ(rows_of(run(query, Value(), "off", emitter)), expected);
      EXPECT_EQ(rows_of(run("USE lu.h; " + query, Value(), "off", emitter)), expected);
    }
  };
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.h AS SELECT w := 1000, dst := 1"), "");
  check_rows();
  const std::string text(testing_support::default_answer(run("SHOW CREATE FEATURES lu.h.r"))
                             ->as_dict()
                             .find("code_snippet")
                             ->as_str());
  const std::string first = path_;
  path_ += ".fresh.db";
  remove_registry_files();
  EXPECT_EQ(error_of(text), "") << text;
  check_rows();
  remove_registry_files();
  path_ = first;
}
// A WITH helper of a CREATE read as a STEP field is stored inside the walk, as the helpers
// other stored features read are: two walks whose helpers share the name w and compute
// different costs keep their own costs when a request reads both (in either order), the
// stored feature the helper reads cannot be dropped while the walk reads it, and the text
// SHOW CREATE writes re-creates both in an empty registry. The CREATE was refused: the field
// named the helper by its name in the request, which it is no longer stored under.
TEST_F(FeatureDdl, AWalkReadsItsOwnWithHelperAsAStepField) {
  ASSERT_EQ(error_of(std::string("CREATE FEATURES IN lu.e AS SELECT eid := INPUT(BIGINT), two := "
                                 "2, ") +
                     pycompat::replace(kWalkEdges, "lu.e.eid", "eid")),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.g AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 0 "
                     "AS cost)"),
            "");
  for (const char* walk : {"r AS WITH w := eid * two", "r2 AS WITH w := eid + 5"}) {
    const std::string text(walk);
    const std::size_t as = text.find(" AS ");
    ASSERT_EQ(
        error_of("CREATE FEATURES IN lu.e" + text.substr(as) + " SELECT " + text.substr(0, as) +
                 " := lu.g.s.RECURSE(SELECT STEP[dst] AS id, PREV[cost] + STEP[w] AS cost "
                 "VIA id BIND TO src FOLLOW dst MAX_LEVEL 5)"),
        "")
        << walk;
  }
  EXPECT_EQ(error_of("DROP FEATURES lu.e.two"), "DROP-FEATURE-DEPENDENCY");
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string both = "SELECT a.k, a.c, b.c FROM (" + walk_costs_by_hand("e.id * 2") +
                           ") a(k, c) JOIN (" + walk_costs_by_hand("e.id + 5") +
                           ") b(k, c) ON a.k = b.k ORDER BY a.k";
  const std::string expected = rows_text(duck.query(both).rows);
  const std::string swapped = rows_text(
      duck.query(pycompat::replace(both, "SELECT a.k, a.c, b.c", "SELECT a.k, b.c, a.c")).rows);
  const std::string binds =
      " FOR lu.g.k := BIND_VALUES(ARRAY(1, 3)), NESTED lu.e.eid := BIND_VALUES(ARRAY(10, 11, "
      "12)) ORDER BY lu.g.k";
  const auto check_rows = [&] {
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(shared::enum_name(emitter));
      EXPECT_EQ(
          rows_of(run("SELECT lu.g.k, ARRAY_SORT(lu.e.r[cost]), ARRAY_SORT(lu.e.r2[cost])" + binds,
                      Value(), "off", emitter)),
          expected);
      EXPECT_EQ(
          rows_of(run("SELECT lu.g.k, ARRAY_SORT(lu.e.r2[cost]), ARRAY_SORT(lu.e.r[cost])" + binds,
                      Value(), "off", emitter)),
          swapped);
    }
  };
  check_rows();
  const std::string text(
      testing_support::default_answer(run("SHOW CREATE FEATURES lu.e.r, lu.e.r2"))
          ->as_dict()
          .find("code_snippet")
          ->as_str());
  const std::string first = path_;
  path_ += ".fresh.db";
  remove_registry_files();
  EXPECT_EQ(error_of(text), "") << text;
  check_rows();
  remove_registry_files();
  path_ = first;
}
// Two stored EXTEND ... ON whose WITH helpers share the name k and compute different keys each
// read their own helper, in the WITH and the ON text, when a request reads both (in either
// order), on both emitters and at each level. Both read the helper loaded first: the second
// one's helper was loaded under a name of its own, which its texts did not follow and which
// the catalogue of its inner query listed under the first one's name.
TEST_F(FeatureDdl, ExtendsWhoseWithHelpersShareANameReadTheirOwn) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.w AS SELECT cust_id := INPUT(BIGINT), order_id := "
                     "INPUT(BIGINT), orders := INLINE_COLUMNS(id BIGINT BIND TO order_id, "
                     "customer BIGINT FROM CSV(id,customer\n1,1\n2,1\n3,1\n4,3\n5,2\n7,3)), "
                     "o_cust := orders[customer], c := ROW(cust_id AS cid)"),
            "");
  for (const char* shift : {"0", "1"})
    ASSERT_EQ(error_of(std::string("CREATE FEATURES IN lu.w AS WITH k := o_cust + ") + shift +
                       " SELECT e" + shift + " := EXTEND(c WITH SUM(k) AS s ON k = BASE[cid])"),
              "")
        << shift;
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand =
      "SELECT c.cid, (SELECT SUM(o.customer + 0) FROM o WHERE o.customer + 0 = c.cid), (SELECT "
      "SUM(o.customer + 1) FROM o WHERE o.customer + 1 = c.cid) FROM (VALUES (1), (3), (4)) "
      "c(cid) ORDER BY c.cid";
  const std::string with_orders =
      "WITH o(id, customer) AS (VALUES (1, 1), (2, 1), (3, 1), (4, 3), (5, 2), (7, 3)) ";
  const std::string expected = rows_text(duck.query(with_orders + by_hand).rows);
  const std::string swapped = rows_text(
      duck.query(with_orders + pycompat::replace(by_hand,
                                                 "SELECT c.cid, (SELECT SUM(o.customer "
                                                 "+ 0) FROM o WHERE o.customer + 0 = "
                                                 "c.cid), (SELECT SUM(o.customer + 1) "
                                                 "FROM o WHERE o.customer + 1 = c.cid)",
                                                 "SELECT c.cid, (SELECT SUM(o.customer + 1) FROM "
                                                 "o WHERE o.customer + 1 = c.cid), (SELECT "
                                                 "SUM(o.customer + 0) FROM o WHERE o.customer + 0 "
                                                 "= c.cid)"))
          .rows);
  ASSERT_NE(expected, swapped);
  const std::string binds =
      " FOR lu.w.cust_id := BIND_VALUES(ARRAY(1, 3, 4)), NESTED lu.w.order_id := "
      "BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY lu.w.cust_id";
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      EXPECT_EQ(rows_of(run("SELECT lu.w.cust_id, lu.w.e0[s], lu.w.e1[s]" + binds, Value(), "off",
                            emitter, level)),
                expected);
      EXPECT_EQ(rows_of(run("SELECT lu.w.cust_id, lu.w.e1[s], lu.w.e0[s]" + binds, Value(), "off",
                            emitter, level)),
                swapped);
    }
  }
}
// The predicate of a stored ARRAY_MERGE ... ON reads the constants it names: a WITH helper of
// its CREATE is stored inside it (two merges whose helpers share the name f each read their
// own, in either order), and a stored constant cannot be dropped while the merge reads it.
// The CREATE was refused with CANNOT-PERSIST-UNNAMED-FEATURE, or stored a merge that read a
// helper no longer there when another feature also read it, and the DROP was let through.
TEST_F(FeatureDdl, AStoredArrayMergeOnReadsTheConstantsItsPredicateNames) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT n := INPUT(BIGINT), a := ARRAY[ROW(n AS "
                     "v), ROW(n + 1 AS v)], b := ARRAY[ROW(1 AS w, 'x' AS s), ROW(3 AS w, 'y' AS "
                     "s), ROW(4 AS w, 'z' AS s)], g := 2"),
            "");
  for (const char* create :
       {"CREATE FEATURES IN lu.m AS WITH f := 1 SELECT m1 := ARRAY_MERGE(a, b ON v + f = w)",
        "CREATE FEATURES IN lu.m AS WITH f := 2 SELECT m2 := ARRAY_MERGE(a, b ON v + f = w), "
        "y := n + f",
        "CREATE FEATURES IN lu.m AS SELECT m3 := ARRAY_MERGE(a, b ON v + lu.m.g = w)"})
    ASSERT_EQ(error_of(create), "") << create;
  EXPECT_EQ(error_of("DROP FEATURES lu.m.g"), "DROP-FEATURE-DEPENDENCY");
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  // The s of the rows of b whose w is v + 1, and v + 2, for each v of a, for n = 0, 1, 2.
  using Column = std::array<const char*, 3>;
  const Column plus_one = {"['x', NULL]", "[NULL, 'y']", "['y', 'z']"};
  const Column plus_two = {"[NULL, 'y']", "['y', 'z']", "['z', NULL]"};
  const auto by_hand = [&](const Column& first, const Column& second) {
    std::string values;
    for (std::size_t n = 0; n < 3; ++n)
      values += std::string(n == 0 ? "" : ", ") + "(" + std::to_string(n) + ", " + first[n] + ", " +
                second[n] + ")";
    return rows_text(duck.query("SELECT * FROM (VALUES " + values + ") t ORDER BY 1").rows);
  };
  const std::string binds = " FOR lu.m.n := BIND_VALUES(ARRAY(0, 1, 2)) ORDER BY lu.m.n";
  struct Case {
    const char* selection;
    std::string rows;
  };
  const Case cases[] = {
      {"SELECT lu.m.n, lu.m.m1[s], lu.m.m2[s]", by_hand(plus_one, plus_two)},
      {"SELECT lu.m.n, lu.m.m2[s], lu.m.m1[s]", by_hand(plus_two, plus_one)},
      {"SELECT lu.m.n, lu.m.m2[s], lu.m.m3[s]", by_hand(plus_two, plus_two)},
  };
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const char* level : {"none", "flat", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      for (const Case& c : cases)
        EXPECT_EQ(rows_of(run(c.selection + binds, Value(), "off", emitter, level)), c.rows)
            << c.selection;
    }
  }
}
// A bare name of an ARRAY_MERGE ... ON predicate that is no field of the rows is read in the
// namespaces the statement declares, as a name outside the predicate is (USE, USE ... AS,
// CREATE ... IN), and stored by its full name; a row field of the same name wins. It was
// looked for as written, so that the request was refused with REGISTRY-FEATURE-NOT-FOUND.
TEST_F(FeatureDdl, AnArrayMergeOnPredicateReadsConstantsOfTheStatementsNamespaces) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT n := INPUT(BIGINT), a := ARRAY[ROW(n AS "
                     "v), ROW(n + 1 AS v)], b := ARRAY[ROW(1 AS w, 'x' AS s), ROW(3 AS w, 'y' AS "
                     "s), ROW(4 AS w, 'z' AS s)], g := 2"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.m AS SELECT m := ARRAY_MERGE(a, b ON v + g = w)"), "");
  EXPECT_EQ(error_of("DROP FEATURE lu.m.g"), "DROP-FEATURE-DEPENDENCY");
  // The s of the rows of b whose w is v + 2 (with g = 2), or v (with the field g = 0), for
  // n = 0, 1, 2.
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string plus_two = rows_text(
      duck.query("SELECT * FROM (VALUES (0, [NULL, 'y']), (1, ['y', 'z']), (2, ['z', NULL])) t")
          .rows);
  const std::string plus_zero = rows_text(
      duck.query("SELECT * FROM (VALUES (0, [NULL, 'x']), (1, ['x', NULL]), (2, [NULL, 'y'])) t")
          .rows);
  const std::string binds = " FOR lu.m.n := BIND_VALUES(ARRAY(0, 1, 2)) ORDER BY lu.m.n";
  struct Case {
    std::string query;
    const std::string& rows;
  };
  const Case cases[] = {
      {"SELECT lu.m.n, lu.m.m[s]" + binds, plus_two},
      {"USE lu.m; SELECT n, ARRAY_MERGE(a, b ON v + g = w)[s] AS r" + binds, plus_two},
      {"USE lu.m AS _m; SELECT _m.n, ARRAY_MERGE(_m.a, _m.b ON v + _m.g = w)[s] AS r" + binds,
       plus_two},
      {"USE lu.m; WITH a2 := ARRAY[ROW(n AS v, 0 AS g), ROW(n + 1 AS v, 0 AS g)] SELECT n, "
       "ARRAY_MERGE(a2, b ON v + g = w)[s] AS r" +
           binds,
       plus_zero},
  };
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + c.query);
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
    }
  }
}
// A RECURSE body reads the fields of PREV and STEP only: one that names a stored feature is
// refused as one naming a feature of the request is, whether it names it under the namespace
// of the CREATE or by its whole name. The stored path answered REGISTRY-FEATURE-NOT-FOUND for
// the first, and took the second from the registry, so that the stored RECURSE broke when the
// feature was dropped and a body read the stored feature where the request defined its own.
TEST_F(FeatureDdl, ARecurseBodyReadingAStoredFeatureIsRefused) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.q AS SELECT k := INPUT(BIGINT), s := ROW(k AS n), "
                     "lim := 3"),
            "");
  const struct {
    const char* query;
    const char* message;
  } cases[] = {
      {"CREATE FEATURES IN lu.q AS SELECT r := s.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < "
       "lim MAX_LEVEL 5)",
       "reads feature LU.Q.LIM of the registry"},
      {"CREATE FEATURES IN lu.q AS SELECT r := s.RECURSE(SELECT PREV[n] + lu.q.lim AS n "
       "MAX_LEVEL 5)",
       "reads feature LU.Q.LIM of the registry"},
      {"USE lu.q; SELECT s.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < lim MAX_LEVEL 5) AS r "
       "FOR k := BIND_VALUES(ARRAY(1))",
       "reads feature LU.Q.LIM of the registry"},
      {"WITH lu.q.lim := 1 SELECT lu.q.s.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < lu.q.lim "
       "MAX_LEVEL 5) AS r FOR lu.q.k := BIND_VALUES(ARRAY(1))",
       "reads feature LU.Q.LIM of the request"},
      // A WITH helper of the CREATE is one of the request's features under a name of its own.
      {"CREATE FEATURES IN lu.q AS WITH lim2 := 3 SELECT r2 := s.RECURSE(SELECT PREV[n] + 1 AS n "
       "WHILE PREV[n] < lim2 MAX_LEVEL 5)",
       "reads feature LIM2 of the request"},
  };
  for (const auto& c : cases) {
    try {
      run(c.query);
      ADD_FAILURE() << "taken: " << c.query;
    } catch (const shared::LumoraError& e) {
      EXPECT_EQ(e.code(), "RECURSE-BODY-READS-OUTER-FEATURE") << c.query << ": " << e.message();
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    }
  }
  // A body of PREV alone is stored and walks as the same body inline.
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.q AS SELECT r := s.RECURSE(SELECT PREV[n] + 1 AS n "
                     "WHILE PREV[n] < 3 MAX_LEVEL 5)"),
            "");
  for (const shared::SqlEmitter emitter : {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA})
    EXPECT_EQ(rows_of(run("SELECT ARRAY_LENGTH(lu.q.r) AS c FOR lu.q.k := BIND_VALUES(ARRAY(1))",
                          Value(), "off", emitter)),
              "3\n");
}

// A walk whose body reads PREV or STEP as a whole row is refused where it is stored, as where
// it is compiled: it was stored (beside seed fields "d.n" and d_n that share a label too, where
// an iteration reading PREV whole is refused), and every request that read it failed.
TEST_F(FeatureDdl, AWalkReadingAWholeRowIsRefusedWhereItIsStored) {
  const char* const bodies[] = {
      "SELECT STEP[C] AS id, PREV AS p",
      "SELECT STEP[C] AS id, PREV[d_n] + 1 AS d_n WHILE PREV IS NOT NULL",
      "SELECT STEP AS st",
  };
  for (const char* body : bodies) {
    const std::string create =
        std::string(
            "CREATE FEATURES IN lu.w AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 'q' "
            "AS \"d.n\", 5 AS d_n), p := INPUT(BIGINT), c := INPUT(BIGINT), r := "
            "s.RECURSE(") +
        body + " VIA id BIND TO P FOLLOW C MAX_LEVEL 3)";
    EXPECT_EQ(error_of(create), "RECURSE-WHOLE-ROW-IN-TRAVERSAL") << body;
  }
}

// A replaced feature that reads other features than before leaves the stored features that
// read it (directly, through another feature, or through an IMPORT) recording what it reads
// now: a feature it read before is dropped, one it reads now is held by all of them.
TEST_F(FeatureDdl, ReplacingAFeatureRefreshesTheRecordsOfItsReaders) {
  struct Case {
    const char* create;
    const char* replace;
    const char* freed;
    const char* held;
    const char* dependents;
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {"CREATE FEATURES IN lu.p AS SELECT k := 1, j := 2, a := k + 1, b := a * 2, c := b + 1",
       "CREATE OR REPLACE FEATURES IN lu.p AS SELECT a := j + 5", "lu.p.k", "lu.p.j",
       "LU.P.A, LU.P.B, LU.P.C", "SELECT lu.p.c", "15\n"},
      {"CREATE FEATURES IN lu.m AS SELECT g := 4, h := 5, f := g * 3, a := ARRAY[ROW(1 AS v)], "
       "t := TRANSFORM(a USING (SELECT v + LU.M.F AS y) WITH (IMPORT = ARRAY[FEATURE 'LU.M.F']))",
       "CREATE OR REPLACE FEATURES IN lu.m AS SELECT f := h * 2", "lu.m.g", "lu.m.h",
       "LU.M.F, LU.M.T", "SELECT lu.m.t", "[{'y': 11}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    ASSERT_EQ(error_of(c.create), "");
    ASSERT_EQ(error_of(c.replace), "");
    try {
      run(std::string("DROP FEATURE ") + c.held);
      ADD_FAILURE() << c.held << " dropped";
    } catch (const shared::LumoraError& e) {
      EXPECT_EQ(e.message(), std::string("Drop all dependent features ") + c.dependents +
                                 " before dropping this feature.");
    }
    EXPECT_EQ(error_of(std::string("DROP FEATURE ") + c.freed), "");
    for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows);
  }
}

// A TRANSFORM imports a stored feature whose definition holds unnamed features (the k * 2 of
// k * 2 + 1) with them, whether the import is a constant or a value of the outer rows, inline
// or stored itself: the walk from the import, which no feature of the request named, loaded
// the feature without its unnamed features, so that the request failed with
// REGISTRY-FEATURE-NOT-FOUND naming one of them.
TEST_F(FeatureDdl, AnImportedStoredFeatureIsReadWithItsUnnamedFeatures) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.c AS SELECT k := INPUT(BIGINT), d := k * 2 + 1, "
                     "g := 7 * 2 + 1"),
            "");
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.z AS SELECT a := ARRAY[ROW(1 AS x), ROW(2 AS x)], "
                     "t := TRANSFORM(a USING (SELECT SUM(x) * LU.C.G AS y) WITH (IMPORT = "
                     "ARRAY[FEATURE 'LU.C.G'])), u := TRANSFORM(a USING (SELECT x + LU.C.D AS y) "
                     "WITH (IMPORT = ARRAY[FEATURE 'LU.C.D']))"),
            "");
  constexpr const char* kRows = "WITH a := ARRAY[ROW(1 AS x), ROW(2 AS x)] ";
  struct Case {
    std::string query;
    const char* by_hand;
  };
  const Case cases[] = {
      {std::string(kRows) + "SELECT TRANSFORM(a USING (SELECT x + LU.C.G AS y) WITH (IMPORT = "
                            "ARRAY[FEATURE 'LU.C.G'])) AS r",
       "SELECT [{'y': 1 + 15}, {'y': 2 + 15}]"},
      {std::string(kRows) + "SELECT lu.c.k, TRANSFORM(a USING (SELECT x + LU.C.D AS y) WITH "
                            "(IMPORT = ARRAY[FEATURE 'LU.C.D'])) AS r FOR lu.c.k := "
                            "BIND_VALUES(ARRAY(10, 20)) ORDER BY lu.c.k",
       "SELECT k, [{'y': 1 + k * 2 + 1}, {'y': 2 + k * 2 + 1}] FROM (VALUES (10), (20)) v(k)"},
      {"SELECT lu.z.t", "SELECT [{'y': 3 * 15}]"},
      {"SELECT lu.c.k, lu.z.u FOR lu.c.k := BIND_VALUES(ARRAY(10, 20)) ORDER BY lu.c.k",
       "SELECT k, [{'y': 1 + k * 2 + 1}, {'y': 2 + k * 2 + 1}] FROM (VALUES (10), (20)) v(k)"},
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA})
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), by_hand);
  }
}

// Two lookups of one customer, one of them reading a stored feature that holds unnamed features
// (UPPER(...) || '!'), are compiled together with those features, stored or written in the
// request: the check of whether the two can share one join walked from the looked-up feature,
// which no feature of the request named, without loading it, and the request failed with
// REGISTRY-FEATURE-NOT-FOUND naming one of its unnamed features.
TEST_F(FeatureDdl, TwoLookupsReadAStoredFeatureWithItsUnnamedFeatures) {
  ASSERT_EQ(error_of("CREATE FEATURES AS SELECT lu.c.cust_id := INPUT(BIGINT), lu.c.customers := "
                     "INLINE_COLUMNS(id BIGINT BIND TO lu.c.cust_id, name VARCHAR, tier BIGINT "
                     "FROM CSV(id,name,tier\n1,ann,3\n2,bob,5)), lu.c.name := "
                     "UPPER(lu.c.customers[name]) || '!', lu.c.tier := lu.c.customers[tier], "
                     "lu.o.order_id := INPUT(BIGINT), lu.o.orders := INLINE_COLUMNS(id BIGINT "
                     "BIND TO lu.o.order_id, customer BIGINT FROM CSV(id,customer\n10,2\n11,1)), "
                     "lu.o.cust := lu.o.orders[customer], lu.o.cname := RELATED(lu.c.name VIA "
                     "lu.o.cust), lu.o.ctier := RELATED(lu.c.tier VIA lu.o.cust)"),
            "");
  constexpr const char* kOrders = " FOR lu.o.order_id := BIND_VALUES(ARRAY(10, 11)) ORDER BY 1";
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand = rows_text(
      duck.query("SELECT upper(c.name) || '!', c.tier FROM (VALUES (10, 2), (11, 1)) o(id, "
                 "customer) JOIN (VALUES (1, 'ann', 3), (2, 'bob', 5)) c(id, name, tier) ON "
                 "c.id = o.customer ORDER BY 1")
          .rows);
  for (const std::string& selection :
       {std::string("SELECT lu.o.cname, lu.o.ctier") + kOrders,
        std::string("WITH n := RELATED(lu.c.name VIA lu.o.cust), t := RELATED(lu.c.tier VIA "
                    "lu.o.cust) SELECT n, t") +
            kOrders}) {
    SCOPED_TRACE(selection);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA})
      EXPECT_EQ(rows_of(run(selection, Value(), "off", emitter)), by_hand);
  }
}

// A feature replaced by one that is an INPUT, or that was one and no longer is, leaves the
// stored features that read it listing their inputs as they are now: the readers' records of
// what they read were written again, their inputs were not, so that SHOW FEATURES still listed
// an input the reader no longer had, and none it had now.
TEST_F(FeatureDdl, ReplacingAnInputRefreshesTheInputsItsReadersList) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.i AS SELECT k := INPUT(BIGINT), j := 5, d := k + j, "
                     "f := d + 1"),
            "");
  const auto inputs = [&] {
    return rows_of(run("SHOW FEATURES (COLUMNS (NAME, INPUTS)) IN lu.i WHERE NAME = 'LU.I.D'"));
  };
  EXPECT_EQ(inputs(), "LU.I.D | [\"LU.I.K\"]\n");
  ASSERT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.i AS SELECT k := 3, j := INPUT(BIGINT)"),
            "");
  EXPECT_EQ(inputs(), "LU.I.D | [\"LU.I.J\"]\n");
  ASSERT_EQ(error_of("CREATE OR REPLACE FEATURES IN lu.i AS SELECT j := 5"), "");
  EXPECT_EQ(inputs(), "LU.I.D | []\n");
}

// A request reads the registry as one committed state: another process that replaces a feature
// and its reader in one transaction while the request compiles (here between the loads of the
// reader and of the feature it reads) leaves the request computing the features as they were;
// the next request on the same kept store computes them as they are now. The request read each
// feature as the file held it at that moment, old f := d + 1 over new d := k * 3, rows that
// neither state of the registry gives.
TEST_F(FeatureDdl, ARequestReadsOneStateOfTheRegistry) {
  const std::string now = path_ + ".now.db";
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(now + end);
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.t AS SELECT k := INPUT(BIGINT), d := k * 2, "
                     "f := d + 1"),
            "");
  // The state another process commits, written to a file of its own first.
  const std::string first = path_;
  path_ = now;
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.t AS SELECT k := INPUT(BIGINT), d := k * 3, "
                     "f := d + 10"),
            "");
  path_ = first;
  const std::string replace =
      "ATTACH '" + now +
      "' AS now; BEGIN IMMEDIATE;"
      "DELETE FROM features_computed WHERE id IN (SELECT id FROM features WHERE name IN "
      "('LU.T.D', 'LU.T.F'));"
      "DELETE FROM features WHERE name IN ('LU.T.D', 'LU.T.F');"
      "INSERT INTO features SELECT * FROM now.features WHERE name IN ('LU.T.D', 'LU.T.F');"
      "INSERT INTO features_computed SELECT * FROM now.features_computed WHERE id IN "
      "(SELECT id FROM now.features WHERE name IN ('LU.T.D', 'LU.T.F'));"
      "COMMIT; DETACH now;";
  auto& hook = datamodel::local_features_hooks().load_features;
  const auto loading = hook;
  struct Restore {
    decltype(hook)& slot;
    decltype(loading) saved;
    ~Restore() { slot = saved; }
  } restore{hook, loading};
  bool replaced = false;
  hook = [&](datamodel::LocalFeatures& set, const std::vector<datamodel::FeatureName>& names) {
    loading(set, names);
    if (!replaced && set.contains("LU.T.F") && !set.contains("LU.T.D")) {
      replaced = true;
      db::SQLite::open(first).exec_script(replace);
    }
  };
  auto store = std::make_shared<registry::SQLiteRegistryStore>(path_);
  const auto select = [&] {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    shared::RegistryStoreScope scope(store);
    return rows_of(
        orchestrator::query_lu_helper({.query = "SELECT lu.t.f FOR lu.t.k := BIND_VALUES(ARRAY(1))",
                                       .language = shared::LanguageEnum::DUCKDB,
                                       .emitter = emitter_,
                                       .reference = "default"}));
  };
  const std::string before = select();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(before, "3\n");
  EXPECT_EQ(select(), "13\n");
  store.reset();
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(now + end);
}

// Each ALTER and DROP statement of one script acts on the features its own names give: the
// names of every statement are found by a SHOW of their own, each read back apart.
TEST_F(FeatureDdl, EveryStatementOfAScriptActsOnItsOwnFeatures) {
  run("CREATE FEATURES AS SELECT a.b.x := 1, a.b.y := 2, a.b.z := 3");
  EXPECT_EQ(rows_of(run("START TRANSACTION;\nALTER FEATURE a.b.x SET DESCRIPTION = 'one';\n"
                        "ALTER FEATURES a.b.y SET DESCRIPTION = 'two';\n"
                        "ALTER FEATURES a.b.z SET STATUS = 'BETA';\nCOMMIT;")),
            "A.B.X | ALTERED | Feature successfully altered\n"
            "A.B.Y | ALTERED | Feature successfully altered\n"
            "A.B.Z | ALTERED | Feature successfully altered\n");
  {
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    EXPECT_EQ(store.get_feature("A.B.X")->description, "one");
    EXPECT_EQ(store.get_feature("A.B.Y")->description, "two");
    EXPECT_EQ(store.get_feature("A.B.Z")->description, std::nullopt);
  }
  EXPECT_EQ(rows_of(run("START TRANSACTION;\nDROP FEATURES a.b.x;\nDROP FEATURE a.b.y;\n"
                        "DROP FEATURES a.b.z;\nCOMMIT;")),
            "A.B.X | DELETED | Feature successfully deleted\n"
            "A.B.Y | DELETED | Feature successfully deleted\n"
            "A.B.Z | DELETED | Feature successfully deleted\n");
  EXPECT_EQ(registry_names(), std::vector<std::string>{});
}

// The serving query is the same whether the base and inputs were persisted before the
// statement or are created in its batch.
TEST_F(FeatureDdl, PreparedStatementsPersistTheirServingQueryAndSchemas) {
  const std::vector<std::vector<const char*>> batches = {
      {"CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.j := INPUT(BIGINT), a.b.d := a.b.k "
       "* 2 + a.b.j",
       "CREATE FEATURES AS SELECT a.b.p := PREPARED_STATEMENT(a.b.d USING a.b.k, a.b.j)"},
      {"CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.j := INPUT(BIGINT), a.b.d := a.b.k "
       "* 2 + a.b.j, a.b.p := PREPARED_STATEMENT(a.b.d USING a.b.k, a.b.j)"},
  };
  for (const std::vector<const char*>& creates : batches) {
    SCOPED_TRACE(creates.back());
    remove_registry_files();
    for (const char* create : creates) ASSERT_EQ(error_of(create), "") << create;
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    const datamodel::FeaturePtr stored = store.get_feature("A.B.P");
    ASSERT_NE(stored, nullptr);
    const Value* details = stored->computed_properties.as_dict().find("prepared_statement_details");
    ASSERT_NE(details, nullptr);
    // The input tables' columns are named after the inputs and the statement's name.
    // The identifier is the one of the expansion at query time: 8 hexadecimal digits.
    const std::string id = shared::sha256_hex("A.B.P").substr(0, 8);
    EXPECT_EQ(details->as_dict().find("input_schema")->repr(),
              "{'input_table_1': [['k_" + id + "', 'bigint']], 'input_table_2': [['j_" + id +
                  "', 'bigint']]}");
    EXPECT_EQ(details->as_dict().find("output_schema")->repr(),
              "[['a.b.k', 'bigint'], ['a.b.j', 'bigint'], ['a.b.p', 'bigint']]");
    // The serving SQL, in lower case, computes the statement over those tables.
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    duck.query("CREATE TABLE input_table_1 AS SELECT 3 AS k_" + id);
    duck.query("CREATE TABLE input_table_2 AS SELECT 4 AS j_" + id);
    EXPECT_EQ(duck.query(details->as_dict().find("query_sql")->as_str()).rows,
              (std::vector<std::vector<Value>>{{Value(3), Value(4), Value(10)}}));
  }
}

// The serving query a prepared statement keeps follows a replace of its base: it computes the
// new definition, and a base that the statement's inputs no longer bind is not replaced.
TEST_F(FeatureDdl, ReplacingTheBaseOfAPreparedStatementCompilesItsServingQueryAgain) {
  ASSERT_EQ(error_of("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.j := INPUT(BIGINT), "
                     "a.b.d := a.b.k * 2 + 1, a.b.p := PREPARED_STATEMENT(a.b.d USING a.b.k)"),
            "");
  const std::string id = shared::sha256_hex("A.B.P").substr(0, 8);
  const auto served = [&]() {
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    const Value* details = store.get_feature("A.B.P")->computed_properties.as_dict().find(
        "prepared_statement_details");
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    duck.query("CREATE TABLE input_table_1 AS SELECT 3 AS k_" + id);
    return rows_text(duck.query(details->as_dict().find("query_sql")->as_str()).rows);
  };
  EXPECT_EQ(served(), "3 | 7\n");
  EXPECT_EQ(error_of("CREATE OR REPLACE FEATURES AS SELECT a.b.d := a.b.k * 3 + 1"), "");
  EXPECT_EQ(served(), "3 | 10\n");
  EXPECT_EQ(error_of("CREATE OR REPLACE FEATURES AS SELECT a.b.d := a.b.j * 3 + 1"),
            "NOT-VALID-FOR-EVALUATION");
  EXPECT_EQ(served(), "3 | 10\n");
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(
        rows_of(run("SELECT a.b.p FOR a.b.k := BIND_VALUES(ARRAY(3))", Value(), "off", emitter)),
        "10\n");
  }
}

TEST_F(FeatureDdl, AnswerRowsFollowTheRequestsDeclarationOrder) {
  run("CREATE FEATURES AS SELECT a.b.y := 1");
  // The request's own definitions first, in declaration order; then the others by name.
  EXPECT_EQ(rows_of(run("START TRANSACTION;\nDROP FEATURES IN a.b;\n"
                        "CREATE FEATURES AS SELECT a.b.z := 1, a.b.x := 2;\nCOMMIT;")),
            "A.B.Z | CREATED | Feature created as not exists\n"
            "A.B.X | CREATED | Feature created as not exists\n"
            "A.B.Y | DELETED | Feature successfully deleted\n");
}

// The check queries of variants and macros type their stand-ins from the registry.
TEST_F(FeatureDdl, VariantAndMacroCheckQueries) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.s := INPUT(VARCHAR), a.b.d := a.b.k * "
      "2");
  shared::reset_context_vars();
  auto store = std::make_shared<registry::SQLiteRegistryStore>(path_);
  shared::RegistryStoreScope scope(store);
  datamodel::LocalFeatures local;
  datamodel::FeatureArgs variant;
  variant.name = "A.B.V";
  variant.function = "VARIANT";
  variant.params.set("base", datamodel::IdentifierExpr("A.B.D"));
  variant.params.set("origin", datamodel::Expression::IdentifierList({"A.B.K", "A.B.S"}));
  variant.params.set("replacement", datamodel::Expression::IdentifierList({"A.B.S", "A.B.K"}));
  local.set("A.B.V", datamodel::create_feature_or_raise(variant));
  auto squashed = [](std::string text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') c = ' ';
      if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += c;
    }
    return out;
  };
  // Named replacements are written as themselves; the origin the base reads and the inputs
  // the replacements read are bound as a selection binds them, each once.
  EXPECT_EQ(squashed(variant_check_query("A.B.V", local)),
            "WITH A.B.V := VARIANT(A.B.D REPLACING A.B.K, A.B.S WITH A.B.S, A.B.K) SELECT A.B.V "
            "FOR A.B.K := BIND_VALUE(NULL(BIGINT)), A.B.S := BIND_VALUE(NULL(VARCHAR)) ");
  datamodel::FeatureArgs macro;
  macro.name = "A.B.M";
  macro.function = "MACRO";
  macro.params.set("base", datamodel::IdentifierExpr("A.B.D"));
  macro.params.set("inputs", datamodel::Expression::IdentifierList({"A.B.K", "A.B.K"}));
  local.set("A.B.M", datamodel::create_feature_or_raise(macro));
  EXPECT_EQ(squashed(macro_check_query("A.B.M", local)),
            "WITH A.B.K := BIND_VALUE(NULL(BIGINT)), A.B.M := MACRO( A.B.D USING A.B.K ) SELECT "
            "\"A.B.M\"(A.B.K) ");
}

// What a selection accepts persists: a VARIANT over stored features, selected back from the
// registry, and MACROs over a stored base or over an expression.
TEST_F(FeatureDdl, VariantsAndMacrosPersistAndReadBack) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.j := INPUT(BIGINT), "
      "a.b.d := a.b.k * 2");
  struct Case {
    const char* create;
    const char* name;
    const char* function;
  } cases[] = {
      {"CREATE FEATURES AS SELECT a.b.v := VARIANT(a.b.d REPLACING a.b.k WITH a.b.j)", "A.B.V",
       "VARIANT"},
      {"CREATE FEATURES AS SELECT a.b.m := MACRO(a.b.d USING a.b.k)", "A.B.M", "MACRO"},
      {"CREATE FEATURES AS SELECT a.b.e := MACRO(a.b.k * 3 + 1 USING a.b.k)", "A.B.E", "MACRO"},
      {"CREATE FEATURES AS SELECT a.b.s := MACRO(a.b.k * 3 USING a.b.k)", "A.B.S", "MACRO"},
      // An input of the macro may be a computed feature, which a call replaces by its argument.
      {"CREATE FEATURES AS SELECT a.b.n := MACRO(a.b.d + 1 USING a.b.d)", "A.B.N", "MACRO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_of(run(c.create)),
              std::string(c.name) + " | CREATED | Feature created as not exists\n")
        << c.create;
    shared::reset_context_vars();
    registry::SQLiteRegistryStore store(path_);
    const datamodel::FeaturePtr back = store.get_feature(c.name);
    ASSERT_NE(back, nullptr) << c.name;
    EXPECT_EQ(back->function, c.function);
  }
  {
    // The expression base travels with the macro as its unnamed dependency.
    registry::SQLiteRegistryStore store(path_);
    const datamodel::FeaturePtr macro = store.get_feature("A.B.E");
    EXPECT_TRUE(macro->unnamed_dependencies.contains(macro->param("base")->get_value_identifier()));
  }
  // A base of the same batch is checked with the batch: the check reads what was written.
  EXPECT_EQ(error_of("CREATE FEATURES AS SELECT a.b.t := a.b.k * 3, "
                     "a.b.w := VARIANT(a.b.t REPLACING a.b.k WITH a.b.j)"),
            "");
  EXPECT_EQ(rows_of(run("SELECT a.b.w AS w FOR (a.b.k, a.b.j) := BIND_VALUES(ARRAY(ROW(1, 10)))")),
            "30\n");
  // The stored variant is expanded when selected: d over j in place of k.
  EXPECT_EQ(rows_of(run("SELECT a.b.v AS r, a.b.v + 1 AS s FOR (a.b.k, a.b.j) := "
                        "BIND_VALUES(ARRAY(ROW(1, 10)))")),
            "20 | 21\n");
  // Stored macros are called by their quoted names, an expression base included.
  EXPECT_EQ(rows_of(run("SELECT \"A.B.M\"(5) AS r, \"A.B.E\"(5) AS s")), "10 | 16\n");
  EXPECT_EQ(rows_of(run("SELECT \"A.B.N\"(5) AS r, \"A.B.N\"(a.b.k) AS s FOR a.b.k := "
                        "BIND_VALUES(ARRAY(3))")),
            "6 | 4\n");
  // A macro called alone loads its input from the registry while its base is walked, on
  // both emitters.
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    emitter_ = emitter;
    EXPECT_EQ(rows_of(run("SELECT \"A.B.S\"(5) AS s")), "15\n");
  }
  emitter_ = shared::SqlEmitter::JINJA;
  // So is a stored variant that a stored feature uses.
  run("CREATE FEATURES AS SELECT a.b.u := a.b.v + 2");
  EXPECT_EQ(rows_of(run("SELECT a.b.u AS r FOR (a.b.k, a.b.j) := BIND_VALUES(ARRAY(ROW(1, 10)))")),
            "22\n");
}

// A persisted feature selected by its own name is compiled as it is under an alias: the FOR
// clause binds the persisted INPUT it reads, and without the binding the same user error
// refuses both forms.
TEST_F(FeatureDdl, PersistedFeaturesSelectedByTheirOwnNamesBindTheirInputs) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT)");
  run("CREATE FEATURES AS SELECT a.b.d := a.b.k * 2");
  struct Case {
    const char* query;
    const char* rows;
  } cases[] = {
      {"SELECT a.b.d FOR a.b.k := BIND_VALUES(ARRAY(2, 1)) ORDER BY a.b.d", "2\n4\n"},
      {"SELECT a.b.d AS r FOR a.b.k := BIND_VALUES(ARRAY(2, 1)) ORDER BY r", "2\n4\n"},
      {"SELECT a.b.k FOR a.b.k := BIND_VALUES(ARRAY(2, 1)) ORDER BY a.b.k", "1\n2\n"},
      {"SELECT a.b.k, a.b.d FOR a.b.k := BIND_VALUES(ARRAY(2, 1)) ORDER BY a.b.k",
       "1 | 2\n2 | 4\n"},
      {"SELECT a.b.d FOR a.b.k := BIND_VALUES(ARRAY(2, 1)) WHERE a.b.d > 2", "4\n"},
  };
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const Case& c : cases) {
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows)
          << c.query << " " << shared::enum_name(emitter);
    }
    const auto refusal = [&](const std::string& query) {
      try {
        run(query, Value(), "off", emitter);
      } catch (const shared::LumoraError& e) {
        return e.code() + ": " + e.message();
      }
      return std::string();
    };
    const std::string aliased = refusal("SELECT a.b.d AS r");
    EXPECT_TRUE(aliased.starts_with("NOT-VALID-FOR-EVALUATION: ")) << aliased;
    EXPECT_NE(aliased.find("still unbound: A.B.K."), std::string::npos) << aliased;
    EXPECT_EQ(refusal("SELECT a.b.d"), aliased) << shared::enum_name(emitter);
  }
}

// With debugging on, the loads of registry dependencies leave their trace, and an INPUT
// that reaches the SQL unbound leaves its diagnostic beside its refusal.
TEST_F(FeatureDdl, RegistryLoadsAndUnrewrittenInputsAreRecorded) {
  run("CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.d := a.b.k * 2");
  run("SELECT a.b.d + 1 AS r FOR a.b.k := BIND_VALUES(ARRAY(1))", Value(), "debug");
  bool preloaded = false;
  for (const Value& entry :
       shared::trace_entries_for_lookup(shared::get_output_data(), "default", "A.B.K")) {
    if (entry.as_dict().at(Value("event")) != Value("preload_registry_deps")) continue;
    const Value& pending = entry.as_dict().at(Value("pending"));
    for (const Value& name : pending.as_list()) preloaded |= name == Value("A.B.K");
  }
  EXPECT_TRUE(preloaded);

  // An INPUT that no binder binds reaches the emission only through a fault of an earlier
  // step; its refusal is raised directly here.
  shared::reset_context_vars();
  shared::current_context().debug_mode = true;
  datamodel::LocalFeatures local;
  datamodel::FeatureArgs input;
  input.name = "A.B.K";
  input.function = "INPUT";
  local.set("A.B.K", datamodel::create_feature_or_raise(input));
  try {
    translator::rewrites::raise_input_not_rewritten("A.B.K", local);
  } catch (const shared::ApplicationException& error) {
    EXPECT_EQ(error.code(), "INPUT-NOT-REWRITTEN");
  }
  const std::string page =
      shared::summaries::generate_input_unrewritten_diagnostic_md(shared::get_output_data());
  EXPECT_NE(page.find("- surviving INPUTs ("), std::string::npos) << page;
  EXPECT_NE(page.find("A.B.K"), std::string::npos) << page;
  EXPECT_NE(page.find("- likely causes:"), std::string::npos) << page;
}

// A definition over features an earlier request persisted is checked with those features
// loaded beside the request's own, not in its frozen base: a RELATED over them is created
// and then selected with the rows of the same join written by hand, and the check of a
// RELATED that groups by its own key reads the persisted aggregate and refuses it.
TEST_F(FeatureDdl, DefinitionsOverPersistedFeaturesAreCheckedWithThoseFeatures) {
  run("CREATE FEATURES AS SELECT s.c.cust_id := INPUT(BIGINT), s.c.customers := "
      "INLINE_COLUMNS(id BIGINT BIND TO s.c.cust_id, name VARCHAR FROM CSV(id,name\n1,ann\n2,"
      "bob)), s.c.name := s.c.customers[name], s.o.orders_e := ENTITY(), s.o.order_id := "
      "INPUT(BIGINT#s.o.orders_e), s.o.orders := INLINE_COLUMNS(id BIGINT BIND TO s.o.order_id, "
      "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,2,5\n11,1,7\n12,2,9)), "
      "s.o.cust := s.o.orders[customer], s.o.key := s.o.orders[id], s.o.amount := "
      "s.o.orders[amount], s.o.t := SUM(s.o.amount) GROUP BY s.o.key");
  EXPECT_EQ(error_of("CREATE FEATURES AS SELECT s.o.cname := RELATED(s.c.name VIA s.o.cust)"), "");
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand = rows_text(
      duck.query("SELECT o.id, c.name FROM (VALUES (10, 2), (11, 1), (12, 2)) o(id, customer) "
                 "LEFT JOIN (VALUES (1, 'ann'), (2, 'bob')) c(id, name) ON c.id = o.customer "
                 "ORDER BY o.id")
          .rows);
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    EXPECT_EQ(rows_of(run("SELECT s.o.order_id AS id, s.o.cname AS n FOR s.o.order_id := "
                          "BIND_VALUES(ARRAY(12, 10, 11)) ORDER BY id",
                          Value(), "off", emitter)),
              by_hand)
        << shared::enum_name(emitter);
  }
  // A RELATED of the persisted aggregate by the key it groups by: refused when persisted,
  // when created temporarily and when a selection defines it without selecting it.
  for (const char* query :
       {"CREATE FEATURES AS SELECT s.o.total := RELATED(s.o.t VIA s.o.order_id)",
        "CREATE TEMPORARY FEATURES AS SELECT total := RELATED(s.o.t VIA s.o.order_id)",
        "WITH total := RELATED(s.o.t VIA s.o.order_id) SELECT s.o.order_id FOR s.o.order_id := "
        "BIND_VALUES(ARRAY(10))"}) {
    EXPECT_EQ(error_of(query), "STATIC-ANALYSIS-RELATED-GROUPING-NOOP") << query;
  }
  shared::reset_context_vars();
  EXPECT_FALSE(registry::SQLiteRegistryStore(path_).get_feature("S.O.TOTAL"));
}

// Definitions persisted by earlier requests compute what the same definitions give written
// in the selection's WITH: the persisted request and the inline one each give the rows of
// the query written by hand, on both emitters.
TEST_F(FeatureDdl, PersistedDefinitionsComputeAsTheSameDefinitionsInline) {
  struct Case {
    std::vector<std::string> creates;
    std::string definitions;  // the same definitions, for the inline request's WITH
    std::string local;        // definitions of the selection's own WITH, in both requests
    std::string selection;    // the selection, without its WITH
    const char* by_hand;
  };
  const std::string orders =
      "lu.w.cust_id := INPUT(BIGINT), lu.w.order_id := INPUT(BIGINT), lu.w.orders := "
      "INLINE_COLUMNS(id BIGINT BIND TO lu.w.order_id, customer BIGINT FROM "
      "CSV(id,customer\n1,1\n2,1\n3,1\n4,3\n5,2\n7,3)), lu.w.o_cust := lu.w.orders[customer], "
      "lu.w.c := ROW(lu.w.cust_id AS cid)";
  const std::string persisted_w =
      "lu.w.w := EXTEND(lu.w.c WITH COUNT(*) AS n, MAX(lu.w.order_id) AS m ON lu.w.o_cust = "
      "BASE[cid])";
  const std::string tenfold =
      "lu.x.c := INPUT(BIGINT), lu.x.d := lu.x.c * 10, lu.x.o1 := ROW(1 AS id, 2 AS k)";
  const std::string tenfold_w1 =
      "lu.x.w1 := EXTEND(lu.x.o1 WITH lu.x.d AS tenfold VIA k BIND TO lu.x.c)";
  const std::string macro_base = "lu.m.a := INPUT(BIGINT), lu.m.j := 4, lu.m.b0 := lu.m.a * 10 + 1";
  const std::string macro = "lu.m.m0 := MACRO(lu.m.b0 USING lu.m.a)";
  const std::string variant = "lu.m.v0 := VARIANT(lu.m.b0 REPLACING lu.m.a WITH lu.m.j)";
  const std::string related_base =
      "lu.q.customer := ENTITY(), lu.q.orders_e := ENTITY(), lu.q.customer_id := "
      "INPUT(BIGINT#lu.q.customer), lu.q.order_id := INPUT(BIGINT#lu.q.orders_e), lu.q.orders := "
      "INLINE_COLUMNS(id BIGINT BIND TO lu.q.order_id, customer BIGINT, amount BIGINT FROM "
      "CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), lu.q.order_customer := "
      "lu.q.orders[customer], lu.q.order_amount := lu.q.orders[amount], lu.q.all_total := "
      "SUM(lu.q.order_amount), lu.q.matches := lu.q.order_customer = lu.q.customer_id";
  const std::vector<Case> cases = {
      // Aggregates of one grouping where one reads the other through a feature between them
      // are computed one after the other, whichever of them the closure lists first: the
      // persisted one lists the reader first, and so does the inline one written first.
      {{"CREATE FEATURES IN lu.n AS SELECT k := INPUT(BIGINT), g := INPUT(BIGINT), "
        "m := SUM(k) GROUP BY g, d := m * 2",
        "CREATE FEATURES IN lu.n AS SELECT n := SUM(d) GROUP BY g"},
       "lu.n.n := SUM(lu.n.d) GROUP BY lu.n.g, lu.n.k := INPUT(BIGINT), lu.n.g := INPUT(BIGINT), "
       "lu.n.m := SUM(lu.n.k) GROUP BY lu.n.g, lu.n.d := lu.n.m * 2",
       "t := SUM(lu.n.d) GROUP BY lu.n.g",
       "SELECT lu.n.g, lu.n.n, t FOR (lu.n.k, lu.n.g) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1), "
       "ROW(3, 2))) ORDER BY lu.n.g",
       "SELECT g, SUM(d), SUM(d) FROM (SELECT g, SUM(k) * 2 AS d FROM (VALUES (1, 1), (2, 1), "
       "(3, 2)) t(k, g) GROUP BY g) GROUP BY g ORDER BY g"},
      // An aggregate over a sub-expression, beside another aggregate of the same grouping:
      // the typed sub-expression already loaded is the stored one, not another definition.
      {{"CREATE FEATURES AS SELECT lu.g.k := INPUT(BIGINT), lu.g.a := SUM(lu.g.k * 2)"},
       "lu.g.k := INPUT(BIGINT), lu.g.a := SUM(lu.g.k * 2)",
       "",
       "SELECT lu.g.a, COUNT(lu.g.k) AS c FOR lu.g.k := BIND_VALUES(ARRAY(1, 2, 3, 4))",
       "SELECT SUM(k * 2), COUNT(k) FROM (VALUES (1), (2), (3), (4)) t(k)"},
      // An EXTEND that adds a persisted feature through the binding of a persisted INPUT:
      // created over the persisted features (its type is worked out with the added feature
      // loaded), and created with them (its input is bound inside the EXTEND).
      {{"CREATE FEATURES AS SELECT " + tenfold, "CREATE FEATURES AS SELECT " + tenfold_w1},
       tenfold + ", " + tenfold_w1,
       "",
       "SELECT lu.x.w1",
       "SELECT {'id': 1, 'k': 2, 'tenfold': 2 * 10}"},
      {{"CREATE FEATURES AS SELECT " + tenfold + ", " + tenfold_w1},
       tenfold + ", " + tenfold_w1,
       "",
       "SELECT lu.x.w1 AS w",
       "SELECT {'id': 1, 'k': 2, 'tenfold': 2 * 10}"},
      // An EXTEND ... ON of the request over a persisted inner source: the features its ON
      // and WITH name play the inner and outer roles they play written in the request.
      {{"CREATE FEATURES AS SELECT " + orders},
       orders,
       "w := EXTEND(lu.w.c WITH COUNT(*) AS n, MAX(lu.w.order_id) AS m ON lu.w.o_cust = "
       "BASE[cid])",
       "SELECT lu.w.cust_id, w FOR lu.w.cust_id := BIND_VALUES(ARRAY(1, 3)), NESTED "
       "lu.w.order_id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY lu.w.cust_id",
       "SELECT c.cid, {'cid': c.cid, 'n': COUNT(*), 'm': MAX(o.id)} FROM (VALUES (1), (3)) "
       "c(cid) JOIN (VALUES (1, 1), (2, 1), (3, 1), (4, 3), (5, 2), (7, 3)) o(id, customer) "
       "ON o.customer = c.cid GROUP BY c.cid ORDER BY c.cid"},
      // A persisted EXTEND ... ON, created with its inner source and after it: the roles of
      // the features its ON and WITH texts name come from the selection's bindings.
      {{"CREATE FEATURES AS SELECT " + orders + ", " + persisted_w},
       orders + ", " + persisted_w,
       "",
       "SELECT lu.w.cust_id, lu.w.w FOR lu.w.cust_id := BIND_VALUES(ARRAY(1, 3, 4)), NESTED "
       "lu.w.order_id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY lu.w.cust_id",
       "SELECT c.cid, {'cid': c.cid, 'n': COUNT(o.id), 'm': MAX(o.id)} FROM (VALUES (1), (3), "
       "(4)) c(cid) LEFT JOIN (VALUES (1, 1), (2, 1), (3, 1), (4, 3), (5, 2), (7, 3)) o(id, "
       "customer) ON o.customer = c.cid GROUP BY c.cid ORDER BY c.cid"},
      {{"CREATE FEATURES AS SELECT " + orders, "CREATE FEATURES AS SELECT " + persisted_w},
       orders + ", " + persisted_w,
       "",
       "SELECT lu.w.w[n] AS n FOR lu.w.cust_id := BIND_VALUES(ARRAY(3)), NESTED lu.w.order_id "
       ":= BIND_VALUES(ARRAY(1, 4, 7))",
       "SELECT 2"},
      // A persisted EXTEND ... ON whose ON text names a WITH helper of its CREATE: the text
      // follows the helper, which is persisted under a name of its own.
      {{"CREATE FEATURES AS SELECT " + orders,
        "CREATE FEATURES AS WITH t := lu.w.o_cust + 0 SELECT lu.w.w3 := EXTEND(lu.w.c WITH "
        "COUNT(*) AS n ON t = BASE[cid])"},
       orders + ", t := lu.w.o_cust + 0, lu.w.w3 := EXTEND(lu.w.c WITH COUNT(*) AS n ON t = "
                "BASE[cid])",
       "",
       "SELECT lu.w.cust_id, lu.w.w3[n] AS n FOR lu.w.cust_id := BIND_VALUES(ARRAY(1, 3, 4)), "
       "NESTED lu.w.order_id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY lu.w.cust_id",
       "SELECT c.cid, COUNT(o.id) FROM (VALUES (1), (3), (4)) c(cid) LEFT JOIN (VALUES (1, 1), "
       "(2, 1), (3, 1), (4, 3), (5, 2), (7, 3)) o(id, customer) ON o.customer = c.cid GROUP BY "
       "c.cid ORDER BY c.cid"},
      // The same with the helper named in quotes and as the receiver of a chained call.
      {{"CREATE FEATURES AS SELECT " + orders,
        "CREATE FEATURES AS WITH t := lu.w.o_cust + 0 SELECT lu.w.w4 := EXTEND(lu.w.c WITH "
        "COUNT(*) AS n ON \"t\" = BASE[cid] AND t.ABS() = BASE[cid])"},
       orders + ", t := lu.w.o_cust + 0, lu.w.w4 := EXTEND(lu.w.c WITH COUNT(*) AS n ON \"t\" = "
                "BASE[cid] AND t.ABS() = BASE[cid])",
       "",
       "SELECT lu.w.cust_id, lu.w.w4[n] AS n FOR lu.w.cust_id := BIND_VALUES(ARRAY(1, 3, 4)), "
       "NESTED lu.w.order_id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY lu.w.cust_id",
       "SELECT c.cid, COUNT(o.id) FROM (VALUES (1), (3), (4)) c(cid) LEFT JOIN (VALUES (1, 1), "
       "(2, 1), (3, 1), (4, 3), (5, 2), (7, 3)) o(id, customer) ON o.customer = c.cid GROUP BY "
       "c.cid ORDER BY c.cid"},
      // A persisted macro and a persisted variant over a persisted base with a
      // sub-expression, and a variant of the request over it: each expansion reads the
      // sub-expression with the input replaced.
      {{"CREATE FEATURES AS SELECT " + macro_base, "CREATE FEATURES AS SELECT " + macro,
        "CREATE FEATURES AS SELECT " + variant},
       macro_base + ", " + macro + ", " + variant,
       "v := VARIANT(lu.m.b0 REPLACING lu.m.a WITH 7)",
       "SELECT \"LU.M.M0\"(3) AS r, \"LU.M.M0\"(5) AS s, lu.m.v0 AS t, v",
       "SELECT 3 * 10 + 1, 5 * 10 + 1, 4 * 10 + 1, 7 * 10 + 1"},
      // A persisted call of a persisted macro, read through an alias, inside a formula of
      // the request, of another persisted feature or inside a persisted formula, is expanded
      // as it is selected by its own name.
      {{"CREATE FEATURES AS SELECT lu.m.j := INPUT(BIGINT)",
        "CREATE FEATURES AS SELECT lu.m.m := MACRO(lu.m.j * 2 USING lu.m.j)",
        "CREATE FEATURES AS SELECT lu.m.f := \"LU.M.M\"(lu.m.j)",
        "CREATE FEATURES AS SELECT lu.m.g := \"LU.M.M\"(lu.m.j) + 1, lu.m.h := lu.m.f + 1"},
       "lu.m.j := INPUT(BIGINT), lu.m.m := MACRO(lu.m.j * 2 USING lu.m.j), lu.m.f := "
       "\"LU.M.M\"(lu.m.j), lu.m.g := \"LU.M.M\"(lu.m.j) + 1, lu.m.h := lu.m.f + 1",
       "",
       "SELECT lu.m.f AS f, lu.m.f + 0 AS z, lu.m.g AS g, lu.m.h FOR lu.m.j := "
       "BIND_VALUES(ARRAY(3, 4)) ORDER BY f",
       "SELECT j * 2, j * 2, j * 2 + 1, j * 2 + 1 FROM (VALUES (3), (4)) t(j) ORDER BY 1"},
      // A persisted variant and macro over a base that reads an input besides the one they
      // replace: their definition checks bind that input, and a selection binding it gives
      // the rows of the inline definitions.
      {{"CREATE FEATURES IN lu.v AS SELECT k := INPUT(BIGINT), j := INPUT(BIGINT), d := k * 2 + j",
        "CREATE FEATURES IN lu.v AS SELECT v := VARIANT(d REPLACING k WITH j)",
        "CREATE FEATURES IN lu.v AS SELECT m := MACRO(d + 100 USING k)"},
       "lu.v.k := INPUT(BIGINT), lu.v.j := INPUT(BIGINT), lu.v.d := lu.v.k * 2 + lu.v.j, "
       "lu.v.v := VARIANT(lu.v.d REPLACING lu.v.k WITH lu.v.j), lu.v.m := MACRO(lu.v.d + 100 "
       "USING lu.v.k)",
       "",
       "SELECT lu.v.j, lu.v.v, \"LU.V.M\"(5) AS x FOR lu.v.j := BIND_VALUES(ARRAY(10, 20)) "
       "ORDER BY lu.v.j",
       "SELECT j, j * 2 + j, 5 * 2 + j + 100 FROM (VALUES (10), (20)) t(j) ORDER BY 1"},
      // The same where the input is read only through an unnamed feature of the stored base,
      // which does not read the feature the variant replaces.
      {{"CREATE FEATURES IN lu.u AS SELECT k := INPUT(BIGINT), j := INPUT(BIGINT), d := j * 3 + 1",
        "CREATE FEATURES IN lu.u AS SELECT v := VARIANT(d REPLACING k WITH j)",
        "CREATE FEATURES IN lu.u AS SELECT m := MACRO(d + 100 USING k)"},
       "lu.u.k := INPUT(BIGINT), lu.u.j := INPUT(BIGINT), lu.u.d := lu.u.j * 3 + 1, "
       "lu.u.v := VARIANT(lu.u.d REPLACING lu.u.k WITH lu.u.j), lu.u.m := MACRO(lu.u.d + 100 "
       "USING lu.u.k)",
       "",
       "SELECT lu.u.j, lu.u.v, \"LU.U.M\"(5) AS x FOR lu.u.j := BIND_VALUES(ARRAY(10, 20)) "
       "ORDER BY lu.u.j",
       "SELECT j, j * 3 + 1, j * 3 + 1 + 100 FROM (VALUES (10), (20)) t(j) ORDER BY 1"},
      // A persisted macro and variant whose base is an expression over WITH helpers of their
      // request, one helper reading another: the definition check states the helpers.
      {{"CREATE FEATURES IN lu.o AS SELECT k := INPUT(BIGINT), j := INPUT(BIGINT)",
        "CREATE FEATURES IN lu.o AS WITH t := k * 5, u := t - 1 SELECT m := MACRO(u + t + 1 "
        "USING k)",
        "CREATE FEATURES IN lu.o AS WITH t := k * 5 SELECT v := VARIANT(t + 1 REPLACING k WITH "
        "j)"},
       "lu.o.k := INPUT(BIGINT), lu.o.j := INPUT(BIGINT), t := lu.o.k * 5, u := t - 1, "
       "lu.o.m := MACRO(u + t + 1 USING lu.o.k), lu.o.v := VARIANT(t + 1 REPLACING lu.o.k WITH "
       "lu.o.j)",
       "",
       "SELECT \"LU.O.M\"(2) AS m, lu.o.v FOR lu.o.j := BIND_VALUES(ARRAY(3))",
       "SELECT 10 + 9 + 1, 3 * 5 + 1"},
      // Persisted variants whose base or replacement is a WITH helper of their request: the
      // definition check states the base's expression and types the replacement's stand-in
      // from the helper, and each variant computes with its own helper of the same name.
      {{"CREATE FEATURES IN lu.h AS SELECT k := INPUT(BIGINT), j := INPUT(BIGINT), d := k * 2 + j",
        "CREATE FEATURES IN lu.h AS WITH t := d + 1 SELECT v := VARIANT(t REPLACING k WITH j)",
        "CREATE FEATURES IN lu.h AS WITH t := j * 100 SELECT w := VARIANT(d REPLACING k WITH t)"},
       "lu.h.k := INPUT(BIGINT), lu.h.j := INPUT(BIGINT), lu.h.d := lu.h.k * 2 + lu.h.j, t := "
       "lu.h.d + 1, lu.h.v := VARIANT(t REPLACING lu.h.k WITH lu.h.j), t2 := lu.h.j * 100, lu.h.w "
       ":= VARIANT(lu.h.d REPLACING lu.h.k WITH t2)",
       "",
       "SELECT lu.h.j, lu.h.v, lu.h.w FOR lu.h.j := BIND_VALUES(ARRAY(10, 20)) ORDER BY lu.h.j",
       "SELECT j, j * 2 + j + 1, j * 100 * 2 + j FROM (VALUES (10), (20)) t(j) ORDER BY 1"},
      // A RELATED ... ON created over a persisted aggregate and predicate: the aggregate
      // the ON needs is found in the persisted added feature.
      {{"CREATE FEATURES AS SELECT " + related_base,
        "CREATE FEATURES IN lu.q AS SELECT total := RELATED(all_total ON matches)"},
       related_base + ", lu.q.total := RELATED(lu.q.all_total ON lu.q.matches)",
       "",
       "SELECT lu.q.customer_id, lu.q.total FOR CROSS lu.q.customer_id := BIND_VALUES(ARRAY(1, "
       "2, 3)), NESTED lu.q.order_id := BIND_VALUES(ARRAY(10, 11, 12)) ORDER BY lu.q.customer_id",
       "SELECT c.id, SUM(o.amount) FROM (VALUES (1), (2), (3)) c(id) LEFT JOIN (VALUES (10, 1, "
       "5), (11, 2, 7), (12, 1, 9)) o(id, customer, amount) ON o.customer = c.id GROUP BY c.id "
       "ORDER BY c.id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    shared::reset_context_vars();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    for (const std::string& create : c.creates) EXPECT_EQ(error_of(create), "") << create;
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    const std::string local = c.local.empty() ? "" : "WITH " + c.local + " ";
    const std::string inline_with =
        "WITH " + c.definitions + (c.local.empty() ? "" : ", " + c.local) + " ";
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(shared::enum_name(emitter));
      const auto rows = [&](const std::string& query) {
        try {
          return rows_of(run(query, Value(), "off", emitter));
        } catch (const shared::LumoraError& e) {
          return e.code() + ": " + e.message();
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      };
      EXPECT_EQ(rows(local + c.selection), by_hand);
      EXPECT_EQ(rows(inline_with + c.selection), by_hand);
    }
  }
}

// An EXTEND ... ON written under a namespace, in a selection's USE (bare or through an
// alias) or persisted by CREATE FEATURES IN, reads the features its WITH and ON texts name
// as the statement resolves names outside them, written bare, in quotes (also a name that
// only quotes can write) or as the receiver of a chained call: the request's own
// definitions stay local, field names in brackets stay fields, and the rows are those of
// the same join by hand.
TEST_F(FeatureDdl, ExtendOnUnderANamespaceReadsItsTextsInTheNamespace) {
  run("CREATE FEATURES AS SELECT lu.w.cust_id := INPUT(BIGINT), lu.w.order_id := INPUT(BIGINT), "
      "lu.w.orders := INLINE_COLUMNS(id BIGINT BIND TO lu.w.order_id, customer BIGINT FROM "
      "CSV(id,customer\n1,1\n2,1\n3,1\n4,3\n5,2\n7,3)), lu.w.o_cust := lu.w.orders[customer], "
      "lu.w.c := ROW(lu.w.cust_id AS cid), \"lu.w.o#c\" := lu.w.o_cust");
  EXPECT_EQ(error_of("CREATE FEATURES IN lu.w AS SELECT w := EXTEND(c WITH COUNT(*) AS n, "
                     "MAX(order_id) AS m ON o_cust = BASE[cid]), c2 := ROW(cust_id AS o_cust), "
                     "w2 := EXTEND(c2 WITH COUNT(*) AS n ON o_cust = BASE[o_cust]), "
                     "w3 := EXTEND(c WITH COUNT(*) AS n, MAX(\"order_id\".ABS()) AS m ON "
                     "\"o#c\" = BASE[cid] AND o_cust.ABS() = BASE[cid])"),
            "");
  const std::string binds =
      " FOR cust_id := BIND_VALUES(ARRAY(1, 3, 4)), NESTED order_id := BIND_VALUES(ARRAY(1, 2, "
      "3, 4, 5, 7)) ORDER BY cust_id";
  const std::string joined =
      " FROM (VALUES (1), (3), (4)) c(cid) LEFT JOIN (VALUES (1, 1), (2, 1), (3, 1), (4, 3), (5, "
      "2), (7, 3)) o(id, customer) ON o.customer = c.cid GROUP BY c.cid ORDER BY c.cid";
  const std::string counted = "SELECT c.cid, {'cid': c.cid, 'n': COUNT(o.id), 'm': MAX(o.id)}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"USE lu.w; WITH v := EXTEND(c WITH COUNT(*) AS n, MAX(order_id) AS m ON o_cust = "
       "BASE[cid]) SELECT cust_id, v" +
           binds,
       counted + joined},
      {"USE lu.w AS _w; WITH v := EXTEND(_w.c WITH COUNT(*) AS n, MAX(_w.order_id) AS m ON "
       "_w.o_cust = BASE[cid]) SELECT _w.cust_id, v FOR _w.cust_id := BIND_VALUES(ARRAY(1, 3, "
       "4)), NESTED _w.order_id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY _w.cust_id",
       counted + joined},
      // A helper of the selection's WITH named in the ON text is the selection's own.
      {"USE lu.w; WITH k := o_cust + 0, v := EXTEND(c WITH COUNT(*) AS n, MAX(order_id) AS m "
       "ON k = BASE[cid]) SELECT cust_id, v" +
           binds,
       counted + joined},
      {"USE lu.w; SELECT cust_id, w" + binds, counted + joined},
      {"USE lu.w; SELECT cust_id, w3" + binds, counted + joined},
      {"USE lu.w; WITH v := EXTEND(c WITH COUNT(*) AS n, MAX(\"order_id\") AS m ON \"o_cust\" "
       "= BASE[cid]) SELECT cust_id, v" +
           binds,
       counted + joined},
      {"USE lu.w; WITH v := EXTEND(c WITH COUNT(*) AS n, MAX(order_id.ABS()) AS m ON "
       "\"o#c\".ABS() = BASE[cid]) SELECT cust_id, v" +
           binds,
       counted + joined},
      {"USE lu.w AS _w; WITH v := EXTEND(_w.c WITH COUNT(*) AS n, MAX(\"_w.order_id\") AS m ON "
       "_w.o_cust.ABS() = BASE[cid]) SELECT _w.cust_id, v FOR _w.cust_id := BIND_VALUES(ARRAY(1, "
       "3, 4)), NESTED _w.order_id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY _w.cust_id",
       counted + joined},
      {"USE lu.w; SELECT cust_id, w2" + binds,
       "SELECT c.cid, {'o_cust': c.cid, 'n': COUNT(o.id)}" + joined},
      {"SELECT lu.w.cust_id, lu.w.w FOR lu.w.cust_id := BIND_VALUES(ARRAY(1, 3, 4)), NESTED "
       "lu.w.order_id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 7)) ORDER BY lu.w.cust_id",
       counted + joined},
  };
  for (const auto& [query, by_hand_sql] : cases) {
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    const std::string by_hand = rows_text(duck.query(by_hand_sql).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      SCOPED_TRACE(query + " / " + std::string(shared::enum_name(emitter)));
      try {
        EXPECT_EQ(rows_of(run(query, Value(), "off", emitter)), by_hand);
      } catch (const shared::LumoraError& e) {
        ADD_FAILURE() << e.code() << ": " << e.message();
      }
    }
  }
}

// A request over persisted features, or over local features named in a namespace, gives on
// both roads the rows of the same request with plain local definitions, and those of the
// same rows written by hand.
TEST_F(FeatureDdl, PersistedFeaturesGiveTheRowsOfTheirInlineDefinitions) {
  struct Case {
    std::vector<const char*> creates;
    const char* query;
    const char* inline_query;
    const char* by_hand;
  };
  const Case cases[] = {
      // An aggregate that reads no field of a persisted array without keys, over the array
      // or a local feature set to it, counts its elements.
      {{"CREATE FEATURES IN lu.a AS SELECT z := ARRAY[ROW(1 AS v), ROW(2 AS v), ROW(3 AS v)]"},
       "SELECT lu.a.z.TRANSFORM(SELECT COUNT(*) AS n) AS t, "
       "lu.a.z.TRANSFORM(SELECT COUNT(*) AS n, MAX(v) AS m) AS u",
       "WITH z := ARRAY[ROW(1 AS v), ROW(2 AS v), ROW(3 AS v)] "
       "SELECT z.TRANSFORM(SELECT COUNT(*) AS n) AS t, "
       "z.TRANSFORM(SELECT COUNT(*) AS n, MAX(v) AS m) AS u",
       "SELECT [{'n': 3}], [{'n': 3, 'm': 3}]"},
      {{},
       "WITH v := lu.a.z SELECT v.TRANSFORM(SELECT COUNT(*) AS n) AS t",
       "WITH v := ARRAY[ROW(1 AS v), ROW(2 AS v), ROW(3 AS v)] "
       "SELECT v.TRANSFORM(SELECT COUNT(*) AS n) AS t",
       "SELECT [{'n': 3}]"},
      // Over an empty persisted array the aggregates give the one row they give over no rows.
      {{"CREATE FEATURES IN lu.e AS SELECT z := CAST(ARRAY[] AS ARRAY(ROW(v BIGINT)))"},
       "SELECT lu.e.z.TRANSFORM(SELECT COUNT(*) AS n, MAX(v) AS m) AS u",
       "WITH z := CAST(ARRAY[] AS ARRAY(ROW(v BIGINT))) "
       "SELECT z.TRANSFORM(SELECT COUNT(*) AS n, MAX(v) AS m) AS u",
       "SELECT [{'n': COUNT(*), 'm': MAX(v)}] FROM (SELECT 1 AS v) WHERE FALSE"},
      // A TRANSFORM whose name and key hold full stops reads its SOURCE CTE and its key
      // columns by their names.
      {{},
       "WITH lu.c.k := INPUT(BIGINT), lu.c.arr := ARRAY[ROW(1 AS a), ROW(lu.c.k AS a)], "
       "lu.c.t := lu.c.arr.TRANSFORM(SELECT a * 10 AS x), "
       "lu.c.s := lu.c.arr.TRANSFORM(SELECT SUM(a) AS s) "
       "SELECT lu.c.k, lu.c.t, lu.c.s FOR lu.c.k := BIND_VALUES(ARRAY(5, 6)) ORDER BY lu.c.k",
       "WITH k := INPUT(BIGINT), arr := ARRAY[ROW(1 AS a), ROW(k AS a)], "
       "t := arr.TRANSFORM(SELECT a * 10 AS x), s := arr.TRANSFORM(SELECT SUM(a) AS s) "
       "SELECT k, t, s FOR k := BIND_VALUES(ARRAY(5, 6)) ORDER BY k",
       "SELECT * FROM (VALUES (5, [{'x': 10}, {'x': 50}], [{'s': 6}]), "
       "(6, [{'x': 10}, {'x': 60}], [{'s': 7}])) ORDER BY 1"},
      // A persisted TRANSFORM is stored with the rows its inner query selects, also with a
      // KEY and over an array persisted before it.
      {{"CREATE FEATURES IN lu.d AS SELECT k := INPUT(BIGINT), g := k % 2, "
        "arr := ARRAY[ROW(g AS a), ROW(g * 10 AS a)], "
        "t := arr.TRANSFORM(SELECT a * 10 AS x), "
        "s := TRANSFORM(arr USING (SELECT SUM(a) AS s) WITH (KEY = g))"},
       "SELECT lu.d.k, lu.d.t, lu.d.s FOR lu.d.k := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY lu.d.k",
       "WITH k := INPUT(BIGINT), g := k % 2, arr := ARRAY[ROW(g AS a), ROW(g * 10 AS a)], "
       "t := arr.TRANSFORM(SELECT a * 10 AS x), "
       "s := TRANSFORM(arr USING (SELECT SUM(a) AS s) WITH (KEY = g)) "
       "SELECT k, t, s FOR k := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY k",
       "SELECT * FROM (VALUES (1, [{'x': 10}, {'x': 100}], [{'s': 11}]), "
       "(2, [{'x': 0}, {'x': 0}], [{'s': 0}]), (3, [{'x': 10}, {'x': 100}], [{'s': 11}])) "
       "ORDER BY 1"},
      {{"CREATE FEATURES AS SELECT lu.a.u := lu.a.z.TRANSFORM(SELECT SUM(v) AS s)"},
       "SELECT lu.a.u",
       "WITH z := ARRAY[ROW(1 AS v), ROW(2 AS v), ROW(3 AS v)], "
       "u := z.TRANSFORM(SELECT SUM(v) AS s) SELECT u",
       "SELECT [{'s': 6}]"},
      // A TRANSFORM that imports a feature of its own batch is typed by compiling its inner
      // query with that feature, which that compilation does not persist on its own.
      {{"CREATE FEATURES AS SELECT lu.m.f := 10, lu.m.a := ARRAY[ROW(1 AS v), ROW(2 AS v)], "
        "lu.m.t := TRANSFORM(lu.m.a USING (SELECT v + lu.m.f AS y) WITH (IMPORT = "
        "ARRAY[FEATURE 'LU.M.F']))"},
       "SELECT lu.m.t",
       "WITH f := 10, a := ARRAY[ROW(1 AS v), ROW(2 AS v)], t := TRANSFORM(a USING (SELECT v + f "
       "AS y) WITH (IMPORT = ARRAY[FEATURE 'F'])) SELECT t",
       "SELECT [{'y': 11}, {'y': 12}]"},
      // A persisted TRANSFORM read by the request's features, an alias, another TRANSFORM
      // and a persisted feature rather than selected is computed as its inline definition.
      {{"CREATE FEATURES AS SELECT lu.m.r := lu.m.t[2][y] * 2"},
       "WITH w := lu.m.t SELECT lu.m.t[1][y] AS one, ARRAY_LENGTH(w) AS n, "
       "TRANSFORM(lu.m.t USING (SELECT SUM(y) AS s)) AS s, lu.m.r",
       "WITH f := 10, a := ARRAY[ROW(1 AS v), ROW(2 AS v)], t := TRANSFORM(a USING (SELECT v + f "
       "AS y) WITH (IMPORT = ARRAY[FEATURE 'F'])), w := t, r := t[2][y] * 2 SELECT t[1][y] AS "
       "one, ARRAY_LENGTH(w) AS n, TRANSFORM(t USING (SELECT SUM(y) AS s)) AS s, r",
       "SELECT 11, 2, [{'s': 23}], 24"},
      // A TRANSFORM persisted over a persisted TRANSFORM is typed by the rows that one selects.
      {{"CREATE FEATURES AS SELECT lu.m.q := TRANSFORM(lu.m.t USING (SELECT SUM(y) AS s)), "
        "lu.m.p := lu.m.t.TRANSFORM(SELECT y * 2 AS z)"},
       "SELECT lu.m.q, lu.m.p",
       "WITH f := 10, a := ARRAY[ROW(1 AS v), ROW(2 AS v)], t := TRANSFORM(a USING (SELECT v + f "
       "AS y) WITH (IMPORT = ARRAY[FEATURE 'F'])), q := TRANSFORM(t USING (SELECT SUM(y) AS s)), "
       "p := t.TRANSFORM(SELECT y * 2 AS z) SELECT q, p",
       "SELECT [{'s': 23}], [{'z': 22}, {'z': 24}]"},
      // A TRANSFORM over a CARRY of a persisted array and a persisted value is typed with
      // what the CARRY reads from the registry.
      {{"CREATE FEATURES IN lu.c AS SELECT k := INPUT(BIGINT), a := ARRAY[ROW(1 AS v), ROW(2 AS "
        "v)]",
        "CREATE FEATURES IN lu.c AS SELECT ca := CARRY(LU.C.K * 10 AS m INTO LU.C.A), "
        "t := ca.TRANSFORM(SELECT v + m AS y), u := CARRY(LU.C.K AS m INTO "
        "LU.C.A).TRANSFORM(SELECT SUM(v * m) AS s)"},
       "SELECT lu.c.k, lu.c.t, lu.c.u FOR lu.c.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY lu.c.k",
       "WITH k := INPUT(BIGINT), a := ARRAY[ROW(1 AS v), ROW(2 AS v)], ca := CARRY(k * 10 AS m "
       "INTO a), t := ca.TRANSFORM(SELECT v + m AS y), u := CARRY(k AS m INTO "
       "a).TRANSFORM(SELECT SUM(v * m) AS s) SELECT k, t, u FOR k := BIND_VALUES(ARRAY(1, 2)) "
       "ORDER BY k",
       "SELECT * FROM (VALUES (1, [{'y': 11}, {'y': 12}], [{'s': 3}]), (2, [{'y': 21}, {'y': "
       "22}], [{'s': 6}])) ORDER BY 1"},
      // A RECURSE defined in a later batch than its seed and the features it binds and
      // follows reads the step row of those features, the field its body takes from it a
      // formula over them.
      {{"CREATE FEATURES IN lu.rw AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 0 AS depth), "
        "p := INPUT(BIGINT), c := INPUT(BIGINT), w := c * 100",
        "CREATE FEATURES IN lu.rw AS SELECT r := RECURSE(LU.RW.S USING (SELECT STEP[w] AS node, "
        "PREV[depth] + 1 AS depth WHILE PREV[depth] < 2 VIA id BIND TO LU.RW.P FOLLOW LU.RW.C "
        "MAX_LEVEL 5))"},
       "SELECT lu.rw.k, lu.rw.r FOR lu.rw.k := BIND_VALUES(ARRAY(1)), NESTED(lu.rw.p, lu.rw.c) := "
       "BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3), ROW(3, 1)))",
       "WITH k := INPUT(BIGINT), s := ROW(k AS id, 0 AS depth), p := INPUT(BIGINT), c := "
       "INPUT(BIGINT), w := c * 100, r := RECURSE(s USING (SELECT STEP[w] AS node, PREV[depth] + "
       "1 AS depth WHILE PREV[depth] < 2 VIA id BIND TO p FOLLOW c MAX_LEVEL 5)) SELECT k, r FOR "
       "k := BIND_VALUES(ARRAY(1)), NESTED(p, c) := BIND_VALUES(ARRAY(ROW(1, 2), ROW(2, 3), "
       "ROW(3, 1)))",
       "SELECT 1, [{'level': 0, 'is_cycle': false, 'node': NULL::BIGINT, 'depth': 0}, "
       "{'level': 1, 'is_cycle': false, 'node': 200, 'depth': 1}, "
       "{'level': 2, 'is_cycle': false, 'node': 300, 'depth': 2}]"},
      // Persisted unique and multi indexes are read back as what they were built as, and
      // look their rows up directly and through an alias of the request.
      {{"CREATE FEATURES IN lu.i AS SELECT a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS "
        "v), ROW(1 AS k, 'c' AS v)], u := INDEX_UNIQUE(a BY k), m := INDEX_MULTI(a BY k)"},
       "WITH j := lu.i.u SELECT ELEMENT_AT_KEY(lu.i.u, 1)[v] AS one, ELEMENTS_AT_KEY(lu.i.m, 1) "
       "AS many, ELEMENT_AT_KEY(j, 2)[v] AS two, ELEMENT_AT_KEY(lu.i.u, 5) AS missing",
       "WITH a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v), ROW(1 AS k, 'c' AS v)], "
       "u := INDEX_UNIQUE(a BY k), m := INDEX_MULTI(a BY k), j := u SELECT ELEMENT_AT_KEY(u, "
       "1)[v] AS one, ELEMENTS_AT_KEY(m, 1) AS many, ELEMENT_AT_KEY(j, 2)[v] AS two, "
       "ELEMENT_AT_KEY(u, 5) AS missing",
       "SELECT 'c', [{'k': 1, 'v': 'a'}, {'k': 1, 'v': 'c'}], 'b', NULL"},
      // An index over a persisted array of rows finds its key field by the name the request
      // writes, in whatever case, as the stored type spells the field names in lower case.
      {{"CREATE FEATURES IN lu.n AS SELECT a := ARRAY[ROW(1 AS Id, 'a' AS v), ROW(2 AS Id, 'b' "
        "AS v), ROW(1 AS Id, 'c' AS v)], u := INDEX_UNIQUE(a BY Id)"},
       "SELECT ELEMENT_AT_KEY(INDEX_UNIQUE(lu.n.a BY Id), 2)[v] AS two, "
       "ELEMENTS_AT_KEY(INDEX_MULTI(lu.n.a BY ID), 1) AS many, ELEMENT_AT_KEY(lu.n.u, 1)[v] AS one",
       "WITH a := ARRAY[ROW(1 AS Id, 'a' AS v), ROW(2 AS Id, 'b' AS v), ROW(1 AS Id, 'c' AS v)], "
       "u := INDEX_UNIQUE(a BY Id) SELECT ELEMENT_AT_KEY(INDEX_UNIQUE(a BY Id), 2)[v] AS two, "
       "ELEMENTS_AT_KEY(INDEX_MULTI(a BY ID), 1) AS many, ELEMENT_AT_KEY(u, 1)[v] AS one",
       "SELECT 'b', [{'id': 1, 'v': 'a'}, {'id': 1, 'v': 'c'}], 'c'"},
      // A persisted lookup through an index of its batch is typed by the array the index was
      // built over.
      {{"CREATE FEATURES IN lu.x AS SELECT a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' "
        "AS v), ROW(1 AS k, 'c' AS v)], u := INDEX_UNIQUE(a BY k), m := INDEX_MULTI(a BY k), "
        "k := INPUT(BIGINT), o := ELEMENT_AT_KEY(u, k)[v], s := ELEMENTS_AT_KEY(m, k)"},
       "SELECT lu.x.k, lu.x.o, lu.x.s FOR lu.x.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY lu.x.k",
       "WITH a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v), ROW(1 AS k, 'c' AS v)], "
       "u := INDEX_UNIQUE(a BY k), m := INDEX_MULTI(a BY k), k := INPUT(BIGINT), "
       "o := ELEMENT_AT_KEY(u, k)[v], s := ELEMENTS_AT_KEY(m, k) SELECT k, o, s "
       "FOR k := BIND_VALUES(ARRAY(1, 2)) ORDER BY k",
       "SELECT * FROM (VALUES (1, 'c', [{'k': 1, 'v': 'a'}, {'k': 1, 'v': 'c'}]), "
       "(2, 'b', [{'k': 2, 'v': 'b'}])) ORDER BY 1"},
      // An index read through a persisted alias of it, by a request or by a persisted
      // lookup, is looked up in the array the aliased index was built over.
      {{"CREATE FEATURES IN lu.x AS SELECT j := lu.x.u, f := ELEMENT_AT_KEY(j, 2)[v]"},
       "SELECT ELEMENT_AT_KEY(lu.x.j, 1)[v] AS one, lu.x.f",
       "WITH a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v), ROW(1 AS k, 'c' AS v)], "
       "u := INDEX_UNIQUE(a BY k), j := u, f := ELEMENT_AT_KEY(j, 2)[v] "
       "SELECT ELEMENT_AT_KEY(j, 1)[v] AS one, f",
       "SELECT 'c', 'b'"},
      // Persisted lookups read by the request's features rather than selected look up the
      // array the index was built over, a field of one as the lookups themselves.
      {{},
       "WITH o := lu.x.o || '!', n := ARRAY_LENGTH(lu.x.s) SELECT lu.x.k, o, n "
       "FOR lu.x.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY lu.x.k",
       "WITH a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v), ROW(1 AS k, 'c' AS v)], "
       "u := INDEX_UNIQUE(a BY k), m := INDEX_MULTI(a BY k), k := INPUT(BIGINT), "
       "o := ELEMENT_AT_KEY(u, k)[v] || '!', n := ARRAY_LENGTH(ELEMENTS_AT_KEY(m, k)) "
       "SELECT k, o, n FOR k := BIND_VALUES(ARRAY(1, 2)) ORDER BY k",
       "SELECT * FROM (VALUES (1, 'c!', 2), (2, 'b!', 1)) ORDER BY 1"},
      // A persisted call of a persisted macro whose base is an expression over persisted
      // features other than the argument is typed with them and computes the inline rows.
      {{"CREATE FEATURES AS SELECT lu.r.k := INPUT(BIGINT), lu.r.j := INPUT(BIGINT), "
        "lu.r.d := lu.r.k * 2 + lu.r.j",
        "CREATE FEATURES AS SELECT lu.r.m := MACRO(lu.r.d * 10 USING lu.r.k)",
        "CREATE FEATURES AS SELECT lu.r.n := MACRO(lu.r.k + 1 USING lu.r.k)",
        "CREATE FEATURES AS SELECT lu.r.y := \"LU.R.M\"(lu.r.j), lu.r.z := \"LU.R.N\"(lu.r.j)"},
       "SELECT lu.r.j, lu.r.y, lu.r.z FOR lu.r.j := BIND_VALUES(ARRAY(1, 10)) ORDER BY lu.r.j",
       "WITH k := INPUT(BIGINT), j := INPUT(BIGINT), d := k * 2 + j, m := MACRO(d * 10 USING k), "
       "n := MACRO(k + 1 USING k), y := m(j), z := n(j) SELECT j, y, z "
       "FOR j := BIND_VALUES(ARRAY(1, 10)) ORDER BY j",
       "SELECT * FROM (VALUES (1, 30, 2), (10, 300, 11)) ORDER BY 1"},
      // Persisted rows, whose stored types spell their field names in lower case, go with
      // rows of the request, which spells them in upper case.
      {{"CREATE FEATURES IN lu.w AS SELECT a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS "
        "v)], r := ROW(1 AS k, 'a' AS v)"},
       "SELECT COALESCE(lu.w.r, ROW(5 AS k, 'z' AS v))[v] AS y, ARRAY[lu.w.r, ROW(5 AS k, 'z' AS "
       "v)] AS z, (CASE WHEN lu.w.r[k] = 1 THEN ROW(5 AS k, 'z' AS v) ELSE lu.w.r END)[v] AS c, "
       "ARRAY_CONCAT(lu.w.a, ARRAY[ROW(3 AS k, 'c' AS v)]) AS d",
       "WITH a := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v)], r := ROW(1 AS k, 'a' AS v) "
       "SELECT COALESCE(r, ROW(5 AS k, 'z' AS v))[v] AS y, ARRAY[r, ROW(5 AS k, 'z' AS v)] AS z, "
       "(CASE WHEN r[k] = 1 THEN ROW(5 AS k, 'z' AS v) ELSE r END)[v] AS c, ARRAY_CONCAT(a, "
       "ARRAY[ROW(3 AS k, 'c' AS v)]) AS d",
       "SELECT 'a', [{'k': 1, 'v': 'a'}, {'k': 5, 'v': 'z'}], 'z', [{'k': 1, 'v': 'a'}, {'k': 2, "
       "'v': 'b'}, {'k': 3, 'v': 'c'}]"},
      // A walk created in a namespace: its body reads the edge features STEP[c] and STEP[w]
      // by the names it was written with, which the namespace gave to the features.
      {{"CREATE FEATURES IN lu.t AS SELECT k := INPUT(BIGINT), s := ROW(k AS id, 0 AS depth), "
        "p := INPUT(BIGINT), c := INPUT(BIGINT), w := INPUT(BIGINT), r := s.RECURSE(SELECT "
        "STEP[c] AS node, PREV[depth] + STEP[w] AS depth WHILE PREV[depth] < 25 VIA id BIND TO "
        "p FOLLOW c MAX_LEVEL 5)"},
       "SELECT lu.t.k, lu.t.r FOR lu.t.k := BIND_VALUES(ARRAY(1, 3)), NESTED(lu.t.p, lu.t.c, "
       "lu.t.w) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY "
       "lu.t.k",
       "WITH k := INPUT(BIGINT), s := ROW(k AS id, 0 AS depth), p := INPUT(BIGINT), c := "
       "INPUT(BIGINT), w := INPUT(BIGINT), r := s.RECURSE(SELECT STEP[c] AS node, PREV[depth] + "
       "STEP[w] AS depth WHILE PREV[depth] < 25 VIA id BIND TO p FOLLOW c MAX_LEVEL 5) SELECT k, "
       "r FOR k := BIND_VALUES(ARRAY(1, 3)), NESTED(p, c, w) := BIND_VALUES(ARRAY(ROW(1, 2, 10), "
       "ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY k",
       "WITH RECURSIVE e(p, c, w) AS (VALUES (1, 2, 10), (2, 3, 20), (3, 1, 30)), "
       "walk(k, level, node, depth, id) AS (SELECT k, 0, NULL::BIGINT, 0, k FROM (VALUES (1), "
       "(3)) t(k) UNION ALL SELECT walk.k, walk.level + 1, e.c, walk.depth + e.w, e.c FROM walk "
       "JOIN e ON e.p = walk.id WHERE walk.depth < 25 AND walk.level < 5) SELECT k, "
       "LIST({'level': level, 'is_cycle': false, 'node': node, 'depth': depth} ORDER BY level) "
       "FROM walk GROUP BY k ORDER BY k"},
      // The same walk written in the request under USE: its body reads the stored edge
      // features by the names the USE resolves, as the stored walk reads them.
      {{},
       "USE lu.t; WITH r2 := s.RECURSE(SELECT STEP[c] AS node, PREV[depth] + STEP[w] AS depth "
       "WHILE PREV[depth] < 25 VIA id BIND TO p FOLLOW c MAX_LEVEL 5) SELECT k, r2 FOR k := "
       "BIND_VALUES(ARRAY(1, 3)), NESTED(p, c, w) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, "
       "20), ROW(3, 1, 30))) ORDER BY k",
       "WITH k := INPUT(BIGINT), s := ROW(k AS id, 0 AS depth), p := INPUT(BIGINT), c := "
       "INPUT(BIGINT), w := INPUT(BIGINT), r := s.RECURSE(SELECT STEP[c] AS node, PREV[depth] + "
       "STEP[w] AS depth WHILE PREV[depth] < 25 VIA id BIND TO p FOLLOW c MAX_LEVEL 5) SELECT k, "
       "r FOR k := BIND_VALUES(ARRAY(1, 3)), NESTED(p, c, w) := BIND_VALUES(ARRAY(ROW(1, 2, 10), "
       "ROW(2, 3, 20), ROW(3, 1, 30))) ORDER BY k",
       "WITH RECURSIVE e(p, c, w) AS (VALUES (1, 2, 10), (2, 3, 20), (3, 1, 30)), "
       "walk(k, level, node, depth, id) AS (SELECT k, 0, NULL::BIGINT, 0, k FROM (VALUES (1), "
       "(3)) t(k) UNION ALL SELECT walk.k, walk.level + 1, e.c, walk.depth + e.w, e.c FROM walk "
       "JOIN e ON e.p = walk.id WHERE walk.depth < 25 AND walk.level < 5) SELECT k, "
       "LIST({'level': level, 'is_cycle': false, 'node': node, 'depth': depth} ORDER BY level) "
       "FROM walk GROUP BY k ORDER BY k"},
      // A VARIANT of a call of a macro whose body passes a call of another macro to a function
      // (COALESCE(m0(3), 1)), the inner macro's body being the replaced feature: the walk read
      // the inner call as the replacement and made no copy of it, so the function's list of
      // arguments read it by its plain name, which no node had, and the CREATE was refused
      // with VARIANT-PROBLEM-TRANSFORMED-PARAM.
      {{"CREATE FEATURES IN lu.v AS SELECT k := INPUT(BIGINT), a := k * 2, x := INPUT(BIGINT), "
        "m0 := MACRO(a USING x)",
        "CREATE FEATURES IN lu.v AS SELECT m1 := MACRO(COALESCE(\"LU.V.M0\"(3), 1) USING x)",
        "CREATE FEATURES IN lu.v AS SELECT c := \"LU.V.M1\"(1)",
        "CREATE FEATURES IN lu.v AS SELECT v := VARIANT(c REPLACING a WITH 100)"},
       "SELECT lu.v.k, lu.v.v FOR lu.v.k := BIND_VALUES(ARRAY(1, 2)) ORDER BY lu.v.k",
       "WITH k := INPUT(BIGINT), a := k * 2, x := INPUT(BIGINT), m0 := MACRO(a USING x), "
       "m1 := MACRO(COALESCE(m0(3), 1) USING x), c := m1(1), v := VARIANT(c REPLACING a WITH "
       "100) SELECT k, v FOR k := BIND_VALUES(ARRAY(1, 2)) ORDER BY k",
       "SELECT * FROM (VALUES (1, 100), (2, 100)) ORDER BY 1"},
      // A VARIANT and a MACRO of a lookup whose added feature reads the replaced feature
      // beside the looked-up entity's column: the checks that prove them stored one an input
      // in the replaced feature's place, so the added feature read two inputs and both
      // CREATEs were refused with RELATED-MULTIPLE-INPUTS_1.
      {{"CREATE FEATURES IN lu.l AS SELECT order_id := INPUT(BIGINT), orders := "
        "INLINE_COLUMNS(id BIGINT BIND TO order_id, cust BIGINT FROM CSV(id,cust\n1,1\n2,2\n"
        "3,3)), o_cust := orders[cust], cust_id := INPUT(BIGINT), custs := INLINE_COLUMNS(id "
        "BIGINT BIND TO cust_id, score BIGINT FROM CSV(id,score\n1,10\n2,NULL\n3,30)), "
        "c_score := custs[score], p := c_score + 1, f := p * 2 + c_score, c := RELATED(f VIA "
        "o_cust)",
        "CREATE FEATURES IN lu.l AS SELECT v := VARIANT(c REPLACING p WITH 7)",
        "CREATE FEATURES IN lu.l AS SELECT m := MACRO(c USING p)",
        "CREATE FEATURES IN lu.l AS SELECT w := \"LU.L.M\"(p + 3)"},
       "USE lu.l; SELECT order_id, c, v, w FOR order_id := BIND_VALUES(ARRAY(1, 2, 3)), NESTED "
       "cust_id := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY order_id",
       "WITH order_id := INPUT(BIGINT), orders := INLINE_COLUMNS(id BIGINT BIND TO order_id, cust "
       "BIGINT FROM CSV(id,cust\n1,1\n2,2\n3,3)), o_cust := orders[cust], cust_id := "
       "INPUT(BIGINT), custs := INLINE_COLUMNS(id BIGINT BIND TO cust_id, score BIGINT FROM "
       "CSV(id,score\n1,10\n2,NULL\n3,30)), c_score := custs[score], p := c_score + 1, f := p * "
       "2 + c_score, c := RELATED(f VIA o_cust), v := VARIANT(c REPLACING p WITH 7), m := "
       "MACRO(c USING p), w := m(p + 3) SELECT order_id, c, v, w FOR order_id := "
       "BIND_VALUES(ARRAY(1, 2, 3)), NESTED cust_id := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY "
       "order_id",
       "SELECT * FROM (VALUES (1, 32, 24, 38), (2, NULL, NULL, NULL), (3, 92, 44, 98)) ORDER BY "
       "1"},
      // Under CREATE FEATURES IN, a WITH helper defined by a value or by another name keeps
      // its own name, the one its references resolve to.
      {{"CREATE FEATURES IN lu.q AS WITH a := 1, c := a SELECT b := c + a, d := 5, g := d"},
       "SELECT lu.q.b, lu.q.d, lu.q.g",
       "WITH a := 1, c := a, b := c + a, d := 5, g := d SELECT b, d, g",
       "SELECT 2, 5, 5"},
  };
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (const char* create : c.creates) EXPECT_EQ(error_of(create), "") << create;
    const std::string by_hand = rows_text(duck.query(c.by_hand).rows);
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      EXPECT_EQ(rows_of(run(c.inline_query, Value(), "off", emitter)), by_hand)
          << shared::enum_name(emitter);
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), by_hand)
          << shared::enum_name(emitter);
    }
  }
}

// A persisted TRANSFORM of METHOD CORRELATED is stored with the rows its inner query selects,
// so that a feature persisted over it reads their fields; selected, it compiles its inner
// query as the same definition written in the request does: the template road gives the same
// rows, the tree road, which has no correlated form, refuses both alike.
// The constants of a CONST block last as long as their request: an EVAL_CONST persisted by
// one is stored as its value, which a later request without the block selects, as the same
// definitions give inline under the block.
TEST_F(FeatureDdl, AnEvalConstOverTheRequestsConstantsIsStoredAsItsValue) {
  EXPECT_EQ(
      error_of("CONST X := 2, W := 'a'; CREATE FEATURES IN lu.k AS SELECT k := INPUT(BIGINT), "
               "d := k * EVAL_CONST(X * 3 AS BIGINT), z := EVAL_CONST(X + 1 AS BIGINT), "
               "s := EVAL_CONST(W || 'b' AS VARCHAR)"),
      "");
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    SCOPED_TRACE(shared::enum_name(emitter));
    EXPECT_EQ(rows_of(run("SELECT lu.k.d, lu.k.z, lu.k.s FOR lu.k.k := BIND_VALUES(ARRAY(2))",
                          Value(), "off", emitter)),
              "12 | 3 | ab\n");
    EXPECT_EQ(rows_of(run("CONST X := 2, W := 'a'; WITH k := INPUT(BIGINT), d := k * "
                          "EVAL_CONST(X * 3 AS BIGINT), z := EVAL_CONST(X + 1 AS BIGINT), "
                          "s := EVAL_CONST(W || 'b' AS VARCHAR) SELECT d, z, s "
                          "FOR k := BIND_VALUES(ARRAY(2))",
                          Value(), "off", emitter)),
              "12 | 3 | ab\n");
  }
}

// A definition that reads a constant of its CONST block as a feature, itself or through a
// WITH helper, is refused as the same selection is and leaves nothing written: it was stored
// with the constant's name as a dependency, which no later request could read. The value
// injected with @eval_as_literal is stored.
TEST_F(FeatureDdl, ADefinitionReadingAConstantAsAFeatureIsRefused) {
  for (const char* refused :
       {"CONST X := 2; CREATE FEATURES AS SELECT a.b.x := 1, a.b.z := X + 1",
        "CONST X := 2; CREATE FEATURES AS WITH h := X * 2 SELECT a.b.x := 1, a.b.z := h + 1"}) {
    EXPECT_EQ(error_of(refused), "CONST-USED-AS-FEATURE") << refused;
    EXPECT_EQ(registry_names(), std::vector<std::string>{}) << refused;
  }
  EXPECT_EQ(error_of("CONST X := 2; CREATE FEATURES AS SELECT a.b.z := @eval_as_literal(X) + 1"),
            "");
  EXPECT_EQ(rows_of(run("SELECT a.b.z")), "3\n");
}

TEST_F(FeatureDdl, ACorrelatedPersistedTransformIsSelectedAsItsInlineDefinition) {
  EXPECT_EQ(error_of("CREATE FEATURES IN lu.c AS SELECT z := ARRAY[ROW(1 AS v), ROW(2 AS v)], "
                     "u := TRANSFORM(z USING (SELECT v * 10 AS w) WITH (METHOD = 'CORRELATED'))"),
            "");
  EXPECT_EQ(error_of("CREATE FEATURES AS SELECT lu.c.n := lu.c.u[1][w]"), "");
  const std::string inline_query =
      "WITH z := ARRAY[ROW(1 AS v), ROW(2 AS v)], u := TRANSFORM(z USING (SELECT v * 10 AS w) "
      "WITH (METHOD = 'CORRELATED')), n := u[1][w] SELECT u, n";
  const std::string query = "SELECT lu.c.u, lu.c.n";
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const std::string by_hand = rows_text(duck.query("SELECT [{'w': 10}, {'w': 20}], 10").rows);
  EXPECT_EQ(rows_of(run(inline_query, Value(), "off", shared::SqlEmitter::JINJA)), by_hand);
  EXPECT_EQ(rows_of(run(query, Value(), "off", shared::SqlEmitter::JINJA)), by_hand);
  std::vector<std::string> refusals;
  for (const std::string& text : {inline_query, query}) {
    try {
      run(text, Value(), "off", shared::SqlEmitter::SQLGLOT);
      refusals.emplace_back();
    } catch (const shared::LumoraError& e) {
      refusals.push_back(e.code());
    }
  }
  EXPECT_EQ(refusals, std::vector<std::string>(2, "TRANSFORM-NOT-IMPLEMENTED"));
}

// A feature pattern of a source's SQL text that names no feature bound to a source never
// reaches the SQL as written: a persisted source whose ON text names its key by the short
// name it had under CREATE FEATURES IN, and a local one naming nothing, are refused.
TEST_F(FeatureDdl, AFeaturePatternThatNamesNoBoundFeatureIsRefused) {
  run("CREATE FEATURES IN lu.e AS SELECT k := INPUT(BIGINT), o := EXTERNAL_SQL('SELECT 1 AS "
      "id' ON 'SELF.id = %K' AS ROW(id BIGINT))");
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const char* query :
         {"SELECT lu.e.k, lu.e.o FOR lu.e.k := BIND_VALUES(ARRAY(1, 2))",
          "WITH k := INPUT(BIGINT), o := EXTERNAL_SQL('SELECT 1 AS id' ON 'SELF.id = %Q' AS "
          "ROW(id BIGINT)) SELECT k, o FOR k := BIND_VALUES(ARRAY(1, 2))"}) {
      std::string code;
      try {
        run(query, Value(), "off", emitter);
      } catch (const shared::LumoraError& e) {
        code = e.code();
      }
      EXPECT_EQ(code, "EXTERNAL-SQL-FEATURE-PATTERN-UNBOUND") << query;
    }
  }
}

TEST_F(FeatureDdl, TemporaryDefinitionsAnswerOkWithoutTouchingTheRegistry) {
  const Value answer = run("CREATE TEMPORARY FEATURES AS SELECT a.b.x := 1");
  EXPECT_EQ(rows_of(answer), "ok\n");
  EXPECT_EQ(registry_names(), std::vector<std::string>{});
}

// Each request fails before its commit; the registry keeps nothing of it, and a later
// request on the same file commits nothing of it either.
TEST_F(FeatureDdl, ARefusedRequestLeavesTheRegistryUnchanged) {
  struct Case {
    const char* query;
    Value identity;
    const char* code;
  };
  const Case cases[] = {
      // The second feature cannot be stored in a one-part namespace.
      {"CREATE FEATURES AS SELECT a.b.x := 1, a.y := 2", Value(), "CREATE-FEATURES-ERRORS"},
      {"CREATE FEATURES AS SELECT a.b.x := 1", Value::dict({{"allow_persistence", Value(false)}}),
       "PERSIST-NOT-ALLOWED"},
      {"CREATE FEATURES AS SELECT a.b.users := ENTITY(), a.b.x := INPUT(BIGINT#A.B.USERS), "
       "a.b.y := INPUT(VARCHAR#A.B.USERS)",
       Value(), "PERSIST-ENTITY-INPUT-DUPLICATE-IN-BATCH"},
      {"CREATE FEATURES AS SELECT a.b.k := INPUT(BIGINT), a.b.p := PREPARED_STATEMENT(a.b.k USING "
       "a.b.k), "
       "a.b.q := PREPARED_STATEMENT(a.b.k USING a.b.k)",
       Value(), "PERSIST-FEATURE-INDEPENDENTLY-REQUIRED"},
      {"DROP FEATURES", Value(), "DROP-FEATURES-WITHOUT-SPECIFICATIONS"},
      // The macro's check, which runs once the batch is written, refuses it.
      {"CREATE FEATURES AS SELECT a.b.x := INPUT(BIGINT), a.b.y := MACRO(a.b.x USING a.b.z), "
       "a.b.z := 1",
       Value(), "INPUT-NOT-REWRITTEN"},
      // So does the serving query of a prepared statement, which leaves an input unbound.
      {"CREATE FEATURES AS SELECT a.b.x := INPUT(BIGINT), a.b.y := PREPARED_STATEMENT(a.b.x "
       "USING a.b.z), a.b.z := 1",
       Value(), "NOT-VALID-FOR-EVALUATION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(error_of(c.query, c.identity), c.code);
    EXPECT_EQ(registry_names(), std::vector<std::string>{});
  }
  run("CREATE FEATURES AS SELECT a.b.z := 3");
  EXPECT_EQ(registry_names(), std::vector<std::string>{"A.B.Z"});
}

// The serving query of a prepared statement that leaves one of its inputs unbound is refused
// as the request's own fault, located at the statement where the request writes it,
// where it came back as the internal nested failure showing the serving query.
TEST_F(FeatureDdl, AnUnboundInputOfAPreparedStatementIsRefusedAtTheStatement) {
  try {
    run("CREATE FEATURES AS SELECT a.b.z := 1,\n  a.b.x := INPUT(BIGINT), a.b.y := "
        "PREPARED_STATEMENT(a.b.x USING a.b.z)");
    ADD_FAILURE() << "no refusal";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "NOT-VALID-FOR-EVALUATION") << e.what();
    EXPECT_NE(e.message().find("A.B.X"), std::string::npos) << e.message();
    EXPECT_EQ(e.location().repr(), "[{'line': 2, 'column': 35}]") << e.what();
  }
  EXPECT_EQ(registry_names(), std::vector<std::string>{});
}

// A store that outlives a refused request answers as its file does: what the refused batch
// wrote and read back inside its transaction is forgotten with the rollback.
TEST_F(FeatureDdl, AStoreKeptAcrossRequestsForgetsARolledBackBatch) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
  auto store = std::make_shared<registry::SQLiteRegistryStore>(path_);
  shared::RegistryStoreScope scope(store);
  const auto code_of = [](const std::string& query) -> std::string {
    try {
      orchestrator::query_lu_helper({.query = query,
                                     .language = shared::LanguageEnum::DUCKDB,
                                     .emitter = shared::SqlEmitter::JINJA,
                                     .reference = "default"});
    } catch (const shared::LumoraError& e) {
      return e.code();
    }
    return "";
  };
  EXPECT_EQ(code_of("CREATE FEATURES AS SELECT a.b.x := INPUT(BIGINT), "
                    "a.b.y := MACRO(a.b.x USING a.b.z), a.b.z := 1"),
            "INPUT-NOT-REWRITTEN");
  EXPECT_FALSE(store->get_feature("A.B.Z"));
  EXPECT_EQ(code_of("SELECT a.b.z"), "REGISTRY-FEATURE-NOT-FOUND");
}

// Every statement that writes the registry, lists its features or names them by a listing
// of it, is refused with the same answer when the request has no registry store.
TEST_F(FeatureDdl, DefinitionsNeedARegistryStore) {
  for (const char* query :
       {"CREATE FEATURES AS SELECT a.b.x := 1", "DROP FEATURE x", "DROP FEATURE x -- comment",
        "DROP FEATURES IN a.b /* c */", "ALTER FEATURE a.b.x SET description = 'd' -- comment",
        "SHOW FEATURES", "SHOW FEATURES (COLUMNS (NAME)) IN a.b"}) {
    SCOPED_TRACE(query);
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    try {
      orchestrator::query_lu_helper({.query = query,
                                     .language = shared::LanguageEnum::DUCKDB,
                                     .emitter = shared::SqlEmitter::JINJA,
                                     .reference = "default"});
      ADD_FAILURE() << "no error";
    } catch (const shared::LumoraError& e) {
      EXPECT_EQ(e.code(), "NO-REGISTRY-STORE");
    }
  }
}

TEST(FeatureDdlChecks, ServingSchemaTypes) {
  struct Case {
    const char* type;
    bool accepted;
  };
  const Case cases[] = {
      {" BIGINT ", true},          {"decimal(38, 2)", true},
      {"DECIMAL(39,2)", false},    {"decimal(0,0)", false},
      {"timestamp(9)", true},      {"timestamp(10)", false},
      {"interval", false},         {"array<varchar>", true},
      {"list(array<int>)", true},  {"array<>", false},
      {"array<interval>", false},  {"row(a bigint, b array<decimal(10, 2)>)", true},
      {"struct<a int>", true},     {"row(a)", false},
      {"row(a int, )", false},     {"row(a int, b interval)", false},
      {"row(a row(b int)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_serving_prepared_statement_schema_type(c.type), c.accepted) << c.type;
  }
}

TEST(FeatureDdlChecks, RenamingReachesNestedReferencesAndSharesWhatItKeeps) {
  using datamodel::ArrayExpr;
  using datamodel::IdentifierExpr;
  using datamodel::RowExpr;
  const datamodel::OrderedMap<std::string> renames{{"H", "UNNAMED_H"}};
  const datamodel::ExprPtr kept = IdentifierExpr("K");
  const datamodel::ExprPtr expr = ArrayExpr({kept, RowExpr({IdentifierExpr("H")})});
  const datamodel::ExprPtr renamed = _rename_feature_references(expr, renames);
  EXPECT_EQ(datamodel::expr_to_feature_names(renamed),
            (std::vector<std::string>{"K", "UNNAMED_H"}));
  EXPECT_EQ(renamed->get_inner_exprs()[0], kept);
  EXPECT_EQ(datamodel::expr_to_feature_names(expr), (std::vector<std::string>{"K", "H"}));
  // A text literal names a feature only when it is typed as one.
  const datamodel::ExprPtr text =
      datamodel::LiteralExpr(datamodel::make_scalar("VARCHAR"), Value("H"));
  EXPECT_EQ(_rename_feature_references(text, renames), text);
  const datamodel::ExprPtr feature_text =
      datamodel::LiteralExpr(datamodel::make_scalar("FEATURE"), Value("H"));
  EXPECT_EQ(_rename_feature_references(feature_text, renames)->get_value(), Value("UNNAMED_H"));
}

// A stored EXTEND ... ON whose WITH text reads a feature of the outer rows beside the inner
// rows (SUM(pay[amount] * 2) + bonus) is refused where a request reads it as the same
// EXTEND written in the request is, with EXTEND-ON-NO-OUTER-KEY: the request's check read
// the roles of the texts' features among the request's features, which lack the stored
// ones, and let the inner query fail with REGISTRY-FEATURE-NOT-FOUND of an unnamed feature.
// The same EXTEND without the outer feature still gives its rows.
TEST_F(FeatureDdl, AStoredExtendOnReadingAnOuterFeatureInItsTextIsRefusedAsWrittenInline) {
  constexpr const char* kRows =
      " FOR (lu.p.cid, lu.p.bonus) := BIND_VALUES(ARRAY(ROW(1, 100), ROW(2, 200))), NESTED "
      "lu.p.pay := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), ROW(1 AS cust, 5 AS amount), "
      "ROW(2 AS cust, 7 AS amount))) ORDER BY 1";
  const auto code_of = [&](const std::string& query, shared::SqlEmitter emitter) {
    try {
      run(query, Value(), "off", emitter);
    } catch (const shared::LumoraError& e) {
      return e.code();
    }
    return std::string();
  };
  const struct {
    std::string with, code, rows;
  } cases[] = {
      {"SUM(lu.p.pay[amount] * 2) + lu.p.bonus", "EXTEND-ON-NO-OUTER-KEY", ""},
      {"SUM(lu.p.pay[amount] * 2)", "", "1 | 30\n2 | 14\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with);
    remove_registry_files();
    ASSERT_EQ(error_of("CREATE FEATURES AS SELECT lu.p.cid := INPUT(BIGINT), lu.p.bonus := "
                       "INPUT(BIGINT), lu.p.pay := INPUT(ROW(cust BIGINT, amount BIGINT)), "
                       "lu.p.o := ROW(lu.p.cid + 0 AS cid), lu.p.w := EXTEND(lu.p.o WITH " +
                       c.with +
                       " AS paid ON lu.p.pay[cust] = lu.p.cid), lu.p.paid := "
                       "lu.p.w[paid]"),
              "");
    for (const shared::SqlEmitter emitter :
         {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
      const std::string selection = std::string("SELECT lu.p.cid, lu.p.paid") + kRows;
      EXPECT_EQ(code_of(selection, emitter), c.code);
      if (c.code.empty()) {
        EXPECT_EQ(rows_of(run(selection, Value(), "off", emitter)), c.rows);
      }
    }
  }
}

// Two USE statements of different aliases both hold for the whole request, a later USE of the
// same alias (or of the namespace without alias) taking its place: the later USE replaced the
// earlier one's namespaces whole, so that the earlier alias was refused with ALIAS-NOT-FOUND.
TEST_F(FeatureDdl, UseStatementsOfDifferentAliasesHoldTogether) {
  ASSERT_EQ(error_of("CREATE FEATURES AS SELECT lu.a.x := 1, lu.a.k := 10, lu.b.y := 2, "
                     "lu.b.k := 20"),
            "");
  const struct {
    const char* query;
    const char* rows;
  } cases[] = {
      {"USE lu.a AS _a; USE lu.b AS _b; SELECT _a.x, _b.y", "1 | 2\n"},
      {"USE lu.a; USE lu.b AS _b; SELECT x, _b.y, _b.k", "1 | 2 | 20\n"},
      {"USE lu.a AS _a; USE lu.b; SELECT _a.k, y", "10 | 2\n"},
      {"USE lu.a AS _a; USE lu.b AS _b; SELECT _a.*, _b.y", "10 | 1 | 2\n"},
      {"USE lu.a AS _p; USE lu.b AS _p; SELECT _p.k", "20\n"},
      {"USE lu.b; USE lu.a; SELECT k", "10\n"},
  };
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA}) {
    for (const auto& c : cases) {
      EXPECT_EQ(rows_of(run(c.query, Value(), "off", emitter)), c.rows) << c.query;
    }
  }
  // Stored features read through both aliases keep their namespaces; DROP lists through both.
  ASSERT_EQ(error_of("USE lu.a AS _a; USE lu.b AS _b; CREATE FEATURES IN lu.c AS SELECT "
                     "z := _a.k + _b.k"),
            "");
  EXPECT_EQ(rows_of(run("SELECT lu.c.z")), "30\n");
  EXPECT_EQ(error_of("USE lu.a AS _a; USE lu.c AS _c; DROP FEATURES _c.z, _a.x"), "");
  EXPECT_EQ(error_of("SELECT lu.a.x"), "REGISTRY-FEATURE-NOT-FOUND");
  EXPECT_EQ(error_of("SELECT lu.c.z"), "REGISTRY-FEATURE-NOT-FOUND");
  EXPECT_EQ(rows_of(run("SELECT lu.a.k")), "10\n");
}

// A name that DESCRIBE or DROP FEATURES reads and the registry does not hold is refused at the
// name as written, in the statement's words: DESCRIBE had no place and listed the local
// features of a request that has none, DROP FEATURES had none and named its listing
// (*(FEATURES A.B.GONE)).
TEST_F(FeatureDdl, NamesDescribeAndDropDoNotFindAreRefusedWhereWritten) {
  ASSERT_EQ(error_of("CREATE FEATURES AS SELECT a.b.x := 1"), "");
  struct Case {
    const char* query;
    const char* refusal;
    const char* location;
  };
  for (const Case& c : std::vector<Case>{
           {"DESCRIBE a.b.x,\n  a.b.missing",
            "REGISTRY-FEATURE-NOT-FOUND: DESCRIBE names the feature 'A.B.MISSING', which is not "
            "defined in this query and was not found in the registry.",
            "[{'line': 2, 'column': 2}]"},
           {"USE lu.x; DESCRIBE missing",
            "REGISTRY-FEATURE-NOT-FOUND: DESCRIBE names the feature 'MISSING' (LU.X.MISSING "
            "under USE), which is not defined in this query and was not found in the registry.",
            "[{'line': 1, 'column': 19}]"},
           {"DROP FEATURES a.b.gone",
            "DROP-FEATURES-EXPRESSION-EMPTY: No features found in expression: FEATURES A.B.GONE",
            "[{'line': 1, 'column': 5}]"},
       }) {
    SCOPED_TRACE(c.query);
    try {
      run(c.query);
      ADD_FAILURE() << "accepted";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code() + ": " + e.message(), c.refusal);
      EXPECT_EQ(e.location().repr(), c.location);
    }
  }
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"A.B.X"}));
}

// A refusal of the registry that is about a feature the request writes is placed where the
// request writes it: the drop that stored features still read at the DROP that selects it
// (in the statement of a script that drops it), the replace that changes a type at the
// replaced definition, and a USE namespace that is no registry's where the USE writes it.
// They had no place.
TEST_F(FeatureDdl, RegistryRefusalsArePlacedWhereTheRequestWritesTheFeature) {
  for (const char* create : {"CREATE FEATURES IN lu.c AS SELECT x := 1, other := 2",
                             "CREATE FEATURES IN lu.c AS SELECT y := x + 1",
                             "CREATE FEATURES IN lu.m AS SELECT k := INPUT(BIGINT)",
                             "CREATE FEATURES IN lu.m AS SELECT mm := MACRO(k * 3 USING k)",
                             "CREATE FEATURES IN lu.m AS SELECT f := \"LU.M.MM\"(k) + 1"})
    ASSERT_EQ(error_of(create), "") << create;
  struct Case {
    const char* query;
    const char* code;
    const char* location;
  };
  for (const Case& c : std::vector<Case>{
           {"DROP FEATURE lu.c.x", "DROP-FEATURE-DEPENDENCY", "[{'line': 1, 'column': 5}]"},
           {"START TRANSACTION;\nDROP FEATURE lu.c.other;\n  DROP FEATURE lu.c.x;\nCOMMIT",
            "DROP-FEATURE-DEPENDENCY", "[{'line': 3, 'column': 7}]"},
           {"CREATE OR REPLACE FEATURES IN lu.c AS SELECT q := 1,\n  x := 'a'",
            "REPLACE-FEATURE-TYPE-MISMATCH", "[{'line': 2, 'column': 2}]"},
           {"CREATE OR REPLACE FEATURES IN lu.m AS SELECT\n mm := MACRO(k * 1.5 USING k)",
            "REPLACE-FEATURE-TYPE-MISMATCH", "[{'line': 2, 'column': 7}]"},
           {"USE lu.c AS _c,\n a.b AS _b; DROP FEATURE _c.y", "INVALID-NAMESPACE-NAME",
            "[{'line': 2, 'column': 1}]"},
       }) {
    SCOPED_TRACE(c.query);
    try {
      run(c.query);
      ADD_FAILURE() << "accepted";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.location().repr(), c.location) << e.what();
    }
  }
  EXPECT_EQ(rows_of(run("SELECT lu.c.y, lu.c.x")), "2 | 1\n");
}

// DROP FEATURES of a few thousand names drops them all: the listing of the names was one
// chain of equalities joined by OR, which nested past the parser's depth limit and failed
// with INTERNAL-NESTED-QUERY-FAILED.
TEST_F(FeatureDdl, DropOfThousandsOfNamesDropsThemAll) {
  constexpr int kCount = 3000;
  std::string create = "CREATE FEATURES IN lu.d AS SELECT keep := 0";
  std::string drop = "DROP FEATURES ";
  for (int i = 0; i < kCount; ++i) {
    create += ", f" + std::to_string(i) + " := " + std::to_string(i);
    drop += (i == 0 ? "lu.d.f" : ", lu.d.f") + std::to_string(i);
  }
  ASSERT_EQ(error_of(create), "");
  EXPECT_EQ(error_of(drop), "");
  EXPECT_EQ(rows_of(run("SELECT lu.d.keep")), "0\n");
  for (const char* name : {"lu.d.f0", "lu.d.f1500", "lu.d.f2999"})
    EXPECT_EQ(error_of(std::string("SELECT ") + name), "REGISTRY-FEATURE-NOT-FOUND") << name;
}

// A statement that acts on the features a listing gives (DROP or ALTER FEATURES IN, the star
// of a namespace) acts on all of them: the listing kept the default limit of SHOW FEATURES,
// 1000 rows, so that a drop of a namespace whose features read one another was refused as
// read by the features left out, and the star selected 1000 of them without a word.
TEST_F(FeatureDdl, StatementsOnAListingActOnEveryListedFeature) {
  constexpr int kCount = 3000;
  std::string create = "CREATE FEATURES IN lu.r AS SELECT f0 := 1";
  for (int i = 1; i < kCount; ++i)
    create += ", f" + std::to_string(i) + " := f0 + " + std::to_string(i);
  ASSERT_EQ(error_of(create), "");
  const auto count_of = [](const std::string& text, const char* separator) {
    std::size_t n = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, at + 1))
      ++n;
    return n;
  };
  // The one row of the star holds every feature.
  const std::string star = rows_of(run("SELECT lu.r.*"));
  EXPECT_EQ(count_of(star, " | "), static_cast<std::size_t>(kCount - 1));
  EXPECT_NE(star.find("3000"), std::string::npos);
  // SHOW itself keeps its default limit.
  EXPECT_EQ(count_of(rows_of(run("SHOW FEATURES (COLUMNS (NAME)) IN lu.r")), "\n"), 1000u);
  EXPECT_EQ(error_of("ALTER FEATURES IN lu.r SET DESCRIPTION = 'd'"), "");
  EXPECT_EQ(count_of(rows_of(run("SHOW FEATURES (COLUMNS (NAME)) IN lu.r WHERE DESCRIPTION = "
                                 "'d' LIMIT 5000")),
                     "\n"),
            static_cast<std::size_t>(kCount));
  // A limit the listing gives is its own. The features of one request tie on their position,
  // and their creation times may fall on either side of a second: which two are listed is
  // left open, only that there are two of the eleven.
  const std::string two =
      rows_of(run("SELECT *(FEATURES IN lu.r WHERE NAME LIKE 'LU.R.F299%' LIMIT 2)"));
  EXPECT_EQ(count_of(two, " | "), 1u) << two;
  EXPECT_EQ(count_of(two, "\n"), 1u) << two;
  EXPECT_EQ(error_of("DROP FEATURES IN lu.r"), "");
  for (const char* name : {"lu.r.f0", "lu.r.f1500", "lu.r.f2999"})
    EXPECT_EQ(error_of(std::string("SELECT ") + name), "REGISTRY-FEATURE-NOT-FOUND") << name;
}

// The strict-syntax infringements a response reports are those of the request's own text:
// the listings of SHOW, DROP and ALTER run a text of the system's own, whose deprecated calls
// were reported with every such response, about twenty of them.
TEST_F(FeatureDdl, AResponseReportsOnlyTheStrictSyntaxOfTheRequestsText) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.a AS SELECT x := 1, y := x + 1, z := 3"), "");
  // Every infringement code anywhere in the response's data, in order.
  const auto infringements = [](const Value& response) {
    std::string codes;
    const std::function<void(const Value&)> walk = [&](const Value& v) {
      if (!v.is_dict()) return;
      for (const auto& entry : v.as_dict()) {
        if (entry.key == Value("strict_syntax_infringements") && entry.value.is_list()) {
          for (const Value& i : entry.value.as_list().items())
            codes += (codes.empty() ? "" : " ") + i.as_dict().find("code")->str();
        } else {
          walk(entry.value);
        }
      }
    };
    walk(response.as_dict().find("data") != nullptr ? *response.as_dict().find("data") : Value());
    return codes;
  };
  const struct {
    const char* query;
    const char* codes;
  } cases[] = {
      {"SHOW FEATURES", ""},
      {"SHOW FEATURES IN lu.a", ""},
      {"ALTER FEATURE lu.a.x SET DESCRIPTION = 'd'", ""},
      {"DROP FEATURE lu.a.z", ""},
      // The request's own are kept, in a listing's condition as in a selection.
      {"SHOW FEATURES WHERE NAME = STRUCT('x' AS a)[a]", "USE-ROW"},
      {"SELECT STRUCT(1 AS a) AS s", "USE-ROW"},
  };
  for (const auto& c : cases) EXPECT_EQ(infringements(run(c.query)), c.codes) << c.query;
}

// The warnings of a listing's answer are those of the request's text: the listing's own
// columns that the answer leaves out were each reported as an UNUSED-FEATURE.
TEST_F(FeatureDdl, AListingReportsNoUnusedFeatureOfItsOwn) {
  ASSERT_EQ(error_of("CREATE FEATURES IN lu.a AS SELECT x := 1"), "");
  // Every warning code anywhere in the response's data, in order.
  const auto warnings = [](const Value& response) {
    std::string codes;
    const std::function<void(const Value&)> walk = [&](const Value& v) {
      if (!v.is_dict()) return;
      for (const auto& entry : v.as_dict()) {
        if (entry.key == Value("warnings") && entry.value.is_list()) {
          for (const Value& w : entry.value.as_list().items())
            codes += (codes.empty() ? "" : " ") + w.as_dict().find("code")->str();
        } else {
          walk(entry.value);
        }
      }
    };
    walk(response.as_dict().find("data") != nullptr ? *response.as_dict().find("data") : Value());
    return codes;
  };
  const struct {
    const char* query;
    const char* codes;
  } cases[] = {
      {"SHOW FEATURES", ""},
      {"SHOW FEATURES (COLUMNS (NAME))", ""},
      {"SHOW FUNCTIONS (COLUMNS (NAME, TAGS)) LIKE 'ABS'", ""},
      {"SHOW SIGNATURES WHERE NAME = 'ABS'", ""},
      {"SHOW DOCS (COLUMNS (NAME, TITLE), EXCLUDE (TITLE)) LIMIT 1", ""},
      {"ALTER FEATURE lu.a.x SET DESCRIPTION = 'd'", ""},
      // A warning the request's own condition earns is kept.
      {"SHOW FEATURES WHERE POSITION = 1.5::DOUBLE", "COMPARISON-DIGITS-DEFAULT-SQL"},
      {"WITH y := 2 SELECT x := 1", "UNUSED-FEATURE"},
  };
  for (const auto& c : cases) EXPECT_EQ(warnings(run(c.query)), c.codes) << c.query;
}

}  // namespace
}  // namespace lumora::actions
