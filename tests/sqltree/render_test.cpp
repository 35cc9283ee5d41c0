#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "golden_cases.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/parser.hpp"

using namespace sqltree;

namespace {

std::string render_or_refusal(const NodePtr& n, const char* dialect) {
  try {
    return n->sql(dialect);
  } catch (const UnsupportedError& e) {
    return "!";
  }
}

}  // namespace

TEST(sqltreeGolden, EveryCaseInEveryDialect) {
  for (const auto& c : sqltree_test::golden_cases()) {
    NodePtr n = c.build();
    EXPECT_EQ(render_or_refusal(n, "duckdb"), c.duckdb) << c.name;
    EXPECT_EQ(render_or_refusal(n, "trino"), c.trino) << c.name;
    EXPECT_EQ(render_or_refusal(n, "bigquery"), c.bigquery) << c.name;
    EXPECT_EQ(render_or_refusal(n, "postgres"), c.postgres) << c.name;
  }
}

TEST(sqltreeGolden, RefusalNamesKindAndDialect) {
  NodePtr n = lambda({"x"}, column("x"));
  try {
    n->sql("bigquery");
    FAIL() << "expected a refusal";
  } catch (const UnsupportedError& e) {
    EXPECT_EQ(e.kind(), "Lambda");
    EXPECT_EQ(e.dialect(), "bigquery");
    EXPECT_NE(std::string(e.what()).find("Lambda"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("bigquery"), std::string::npos);
  }
  EXPECT_THROW(DataType::make(Type::MAP, {DataType::make(Type::INT), DataType::make(Type::INT)})
                   ->sql("bigquery"),
               UnsupportedError);
}

// ---- Queries --------------------------------------------------------------------------

namespace {

NodePtr sample_query() {
  NodePtr inner = select({column("a"), alias_(func("SUM", {column("b")}), "total")})
                      ->from_(to_table("src"))
                      ->where(binary(Kind::GT, column("b"), number_literal(0)))
                      ->group_by({column("a")});
  NodePtr q =
      select({column("a", "s"), column("total", "s")})
          ->from_(subquery(inner, "s"))
          ->join(table(to_identifier("dim"), "d"), eq(column("a", "s"), column("a", "d")), "LEFT")
          ->order_by({ordered(column("total", "s"), true, false)})
          ->limit(10);
  q->with_("base", select({number_literal(1)}));
  return q;
}

}  // namespace

TEST(sqltreeQuery, CompactPerDialect) {
  struct Case {
    const char* dialect;
    const char* sql;
  };
  const Case cases[] = {
      {"duckdb",
       "WITH base AS (SELECT 1) SELECT s.a, s.total FROM (SELECT a, SUM(b) AS total FROM src WHERE "
       "b > 0 GROUP BY a) "
       "AS s LEFT JOIN dim AS d ON s.a = d.a ORDER BY s.total DESC LIMIT 10"},
      {"postgres",
       "WITH base AS (SELECT 1) SELECT s.a, s.total FROM (SELECT a, SUM(b) AS total FROM src WHERE "
       "b > 0 GROUP BY a) "
       "AS s LEFT JOIN dim AS d ON s.a = d.a ORDER BY s.total DESC NULLS LAST LIMIT 10"},
      {"bigquery",
       "WITH base AS (SELECT 1) SELECT s.a, s.total FROM (SELECT a, SUM(b) AS total FROM src WHERE "
       "b > 0 GROUP BY a) "
       "AS s LEFT JOIN dim AS d ON s.a = d.a ORDER BY s.total DESC LIMIT 10"},
  };
  NodePtr q = sample_query();
  for (const auto& c : cases) EXPECT_EQ(q->sql(c.dialect), c.sql) << c.dialect;
}

TEST(sqltreeQuery, Pretty) {
  EXPECT_EQ(sample_query()->sql("duckdb", true),
            "WITH base AS (\n"
            "  SELECT\n"
            "    1\n"
            ")\n"
            "SELECT\n"
            "  s.a,\n"
            "  s.total\n"
            "FROM (\n"
            "  SELECT\n"
            "    a,\n"
            "    SUM(b) AS total\n"
            "  FROM src\n"
            "  WHERE\n"
            "    b > 0\n"
            "  GROUP BY\n"
            "    a\n"
            ") AS s\n"
            "LEFT JOIN dim AS d\n"
            "  ON s.a = d.a\n"
            "ORDER BY\n"
            "  s.total DESC\n"
            "LIMIT 10");
}

TEST(sqltreeQuery, NullOrderingFollowsTheEngineDefault) {
  struct Case {
    bool desc;
    bool nulls_first;
    const char* duckdb;
    const char* postgres;
    const char* bigquery;
  };
  const Case cases[] = {
      {false, false, "x", "x", "x NULLS LAST"},
      {false, true, "x NULLS FIRST", "x NULLS FIRST", "x"},
      {true, false, "x DESC", "x DESC NULLS LAST", "x DESC"},
      {true, true, "x DESC NULLS FIRST", "x DESC", "x DESC NULLS FIRST"},
  };
  for (const auto& c : cases) {
    NodePtr o = ordered(column("x"), c.desc, c.nulls_first);
    EXPECT_EQ(o->sql("duckdb"), c.duckdb);
    EXPECT_EQ(o->sql("postgres"), c.postgres);
    EXPECT_EQ(o->sql("bigquery"), c.bigquery);
  }
}

TEST(sqltreeQuery, UnnestForms) {
  NodePtr u = unnest({column("arr")}, "t", {"x"});
  NodePtr q = select({column("x", "t")})->from_(to_table("src"))->join(u, nullptr, "CROSS");
  EXPECT_EQ(q->sql("duckdb"), "SELECT t.x FROM src CROSS JOIN UNNEST(arr) AS t(x)");
  EXPECT_EQ(q->sql("trino"), "SELECT t.x FROM src CROSS JOIN UNNEST(arr) AS t(x)");
  EXPECT_EQ(q->sql("bigquery"), "SELECT t.x FROM src CROSS JOIN UNNEST(arr) AS x");
  NodePtr with_offset = unnest({column("arr")}, "t", {"x", "i"}, true_());
  EXPECT_EQ(with_offset->sql("trino"), "UNNEST(arr) WITH ORDINALITY AS t(x, i)");
  NodePtr bq = unnest({column("arr")}, "", {"x"}, to_identifier("pos"));
  EXPECT_EQ(bq->sql("bigquery"), "UNNEST(arr) AS x WITH OFFSET AS pos");
  // A select item that unnests.
  EXPECT_EQ(select({alias_(unnest({column("a")}), "v", false, true)})->sql("duckdb"),
            "SELECT UNNEST(a) AS \"v\"");
}

TEST(sqltreeQuery, SetOperationsAndValues) {
  NodePtr u = union_(select({number_literal(1)}), select({number_literal(2)}), true);
  EXPECT_EQ(u->sql("duckdb"), "SELECT 1 UNION SELECT 2");
  EXPECT_EQ(u->sql("bigquery"), "SELECT 1 UNION DISTINCT SELECT 2");
  EXPECT_EQ(union_(select({number_literal(1)}), select({number_literal(2)}), false)->sql("trino"),
            "SELECT 1 UNION ALL SELECT 2");
  // An operand's own ORDER BY and LIMIT stay its own.
  NodePtr limited = select({column("a")})->from_("t")->order_by({column("a")})->limit(1);
  EXPECT_EQ(union_(limited, select({number_literal(2)}), false)->sql("duckdb"),
            "(SELECT a FROM t ORDER BY a LIMIT 1) UNION ALL SELECT 2");
  NodePtr v = values({{number_literal(1), string_literal("a")}}, "t", {"n", "s"});
  EXPECT_EQ(select({star()})->from_(v)->sql("duckdb"),
            "SELECT * FROM (VALUES (1, 'a')) AS t(n, s)");
  NodePtr rec = select({column("n")})->from_(to_table("r"));
  rec->with_("r", select({number_literal(1)}), true);
  EXPECT_EQ(rec->sql("duckdb"), "WITH RECURSIVE r AS (SELECT 1) SELECT n FROM r");
}

TEST(sqltreeQuery, StarModifiers) {
  NodePtr s = star();
  s->set("except", NodeList{column("a")});
  EXPECT_EQ(s->sql("duckdb"), "* EXCLUDE (a)");
  EXPECT_EQ(s->sql("bigquery"), "* EXCEPT (a)");
  EXPECT_THROW(s->sql("trino"), UnsupportedError);
}

TEST(sqltreeQuery, LongCallsWrapWhenPretty) {
  NodeList args;
  for (int i = 0; i < 6; ++i)
    args.push_back(column("a_rather_long_column_name_" + std::to_string(i)));
  std::string text = func("COALESCE", args)->sql("duckdb", true);
  EXPECT_EQ(text.substr(0, 12), "COALESCE(\n  ");
  EXPECT_EQ(text.back(), ')');
  EXPECT_EQ(func("COALESCE", args)->sql("duckdb", false).find('\n'), std::string::npos);
}

// ---- Identifiers ------------------------------------------------------------------------

TEST(sqltreeIdentifier, QuotingRule) {
  struct Case {
    const char* name;
    bool quoted;
  };
  const Case cases[] = {{"abc", false},   {"_a1", false}, {"A_B", false}, {"1a", true},
                        {"a b", true},    {"a.b", true},  {"", true},     {"a-b", true},
                        {"naïve", false}, {"\"x", true}};
  for (const auto& c : cases) EXPECT_EQ(to_identifier(c.name)->flag("quoted"), c.quoted) << c.name;
  EXPECT_EQ(to_identifier("we\"ird", true)->sql("duckdb"), "\"we\"\"ird\"");
  EXPECT_EQ(to_identifier("we`ird", true)->sql("bigquery"), "`we\\`ird`");
  // A dotted name in one identifier stays one column.
  EXPECT_EQ(column("A.B", "", true)->sql("trino"), "\"A.B\"");
}

// ---- Types ------------------------------------------------------------------------------

TEST(sqltreeTypes, TextsPerDialect) {
  struct Case {
    const char* read_dialect;
    const char* text;
    const char* duckdb;
    const char* trino;
    const char* bigquery;
    const char* postgres;
  };
  const Case cases[] = {
      {"duckdb", "BIGINT", "BIGINT", "BIGINT", "INT64", "BIGINT"},
      {"duckdb", "VARCHAR", "TEXT", "VARCHAR", "STRING", "VARCHAR"},
      {"duckdb", "DOUBLE", "DOUBLE", "DOUBLE", "FLOAT64", "DOUBLE PRECISION"},
      {"duckdb", "FLOAT", "REAL", "REAL", "FLOAT64", "REAL"},
      {"duckdb", "DECIMAL(10, 2)", "DECIMAL(10, 2)", "DECIMAL(10, 2)", "NUMERIC(10, 2)",
       "DECIMAL(10, 2)"},
      {"duckdb", "TIMESTAMPTZ", "TIMESTAMPTZ", "TIMESTAMP(6) WITH TIME ZONE", "TIMESTAMP",
       "TIMESTAMPTZ"},
      {"duckdb", "TIMESTAMP", "TIMESTAMP", "TIMESTAMP(6)", "DATETIME", "TIMESTAMP"},
      {"duckdb", "BOOLEAN", "BOOLEAN", "BOOLEAN", "BOOL", "BOOLEAN"},
      {"duckdb", "BLOB", "BLOB", "VARBINARY", "BYTES", "BYTEA"},
      {"duckdb", "BIGINT[]", "BIGINT[]", "ARRAY(BIGINT)", "ARRAY<INT64>", "BIGINT[]"},
      {"duckdb", "VARCHAR[][]", "TEXT[][]", "ARRAY(ARRAY(VARCHAR))", "ARRAY<ARRAY<STRING>>",
       "VARCHAR[][]"},
      {"duckdb", "STRUCT(a BIGINT, b VARCHAR[])", "STRUCT(a BIGINT, b TEXT[])",
       "ROW(a BIGINT, b ARRAY(VARCHAR))", "STRUCT<a INT64, b ARRAY<STRING>>", "!"},
      {"duckdb", "MAP(VARCHAR, INTEGER)", "MAP(TEXT, INT)", "MAP(VARCHAR, INTEGER)", "!", "!"},
      {"duckdb", "HUGEINT", "HUGEINT", "!", "!", "!"},
      {"duckdb", "BITSTRING", "BIT", "!", "!", "BIT VARYING"},
      {"trino", "ROW(a BIGINT, b ARRAY(VARCHAR))", "STRUCT(a BIGINT, b TEXT[])",
       "ROW(a BIGINT, b ARRAY(VARCHAR))", "STRUCT<a INT64, b ARRAY<STRING>>", "!"},
      {"trino", "TIMESTAMP(3) WITH TIME ZONE", "TIMESTAMPTZ", "TIMESTAMP(3) WITH TIME ZONE",
       "TIMESTAMP", "TIMESTAMPTZ(3)"},
      {"trino", "INTERVAL DAY TO SECOND", "INTERVAL", "INTERVAL DAY TO SECOND", "INTERVAL",
       "INTERVAL DAY TO SECOND"},
      {"postgres", "INTERVAL YEAR TO MONTH", "INTERVAL", "INTERVAL YEAR TO MONTH", "INTERVAL",
       "INTERVAL YEAR TO MONTH"},
      {"trino", "MAP(VARCHAR, ARRAY(INTEGER))", "MAP(TEXT, INT[])", "MAP(VARCHAR, ARRAY(INTEGER))",
       "!", "!"},
      {"bigquery", "INT64", "BIGINT", "BIGINT", "INT64", "BIGINT"},
      {"bigquery", "FLOAT64", "DOUBLE", "DOUBLE", "FLOAT64", "DOUBLE PRECISION"},
      {"bigquery", "TIMESTAMP", "TIMESTAMPTZ", "TIMESTAMP(6) WITH TIME ZONE", "TIMESTAMP",
       "TIMESTAMPTZ"},
      {"bigquery", "DATETIME", "TIMESTAMP", "TIMESTAMP(6)", "DATETIME", "TIMESTAMP"},
      {"bigquery", "STRUCT<a INT64, b STRING>", "STRUCT(a BIGINT, b TEXT)",
       "ROW(a BIGINT, b VARCHAR)", "STRUCT<a INT64, b STRING>", "!"},
      {"bigquery", "ARRAY<STRUCT<x NUMERIC>>", "STRUCT(x DECIMAL)[]", "ARRAY(ROW(x DECIMAL))",
       "ARRAY<STRUCT<x NUMERIC>>", "!"},
      {"postgres", "DOUBLE PRECISION", "DOUBLE", "DOUBLE", "FLOAT64", "DOUBLE PRECISION"},
      {"postgres", "CHARACTER VARYING(20)", "TEXT(20)", "VARCHAR(20)", "STRING(20)", "VARCHAR(20)"},
      {"postgres", "INT4[]", "INT[]", "ARRAY(INTEGER)", "ARRAY<INT64>", "INT[]"},
      {"postgres", "TIMESTAMP WITHOUT TIME ZONE", "TIMESTAMP", "TIMESTAMP(6)", "DATETIME",
       "TIMESTAMP"},
  };
  for (const auto& c : cases) {
    NodePtr t = DataType::build(c.text, c.read_dialect);
    EXPECT_EQ(render_or_refusal(t, "duckdb"), c.duckdb) << c.text;
    EXPECT_EQ(render_or_refusal(t, "trino"), c.trino) << c.text;
    EXPECT_EQ(render_or_refusal(t, "bigquery"), c.bigquery) << c.text;
    EXPECT_EQ(render_or_refusal(t, "postgres"), c.postgres) << c.text;
    // Each dialect reads its own rendering back to the same type.
    for (const char* d : {"duckdb", "trino", "bigquery", "postgres"}) {
      std::string text = render_or_refusal(t, d);
      if (text == "!") continue;
      EXPECT_EQ(DataType::build(text, d)->sql(d), text) << d << ": " << c.text;
    }
  }
}

TEST(sqltreeTypes, NestedNodesAndErrors) {
  NodePtr t = DataType::build("STRUCT(a BIGINT, b VARCHAR[])", "duckdb");
  EXPECT_TRUE(DataType::is_type(*t, Type::STRUCT));
  EXPECT_TRUE(t->flag("nested"));
  ASSERT_EQ(t->expressions().size(), 2u);
  EXPECT_TRUE(t->expressions()[0]->is(Kind::ColumnDef));
  EXPECT_TRUE(DataType::is_type(*t->expressions()[1]->get("kind"), Type::ARRAY));
  EXPECT_THROW(DataType::build("NOT_A_TYPE"), ParseError);
  EXPECT_THROW(DataType::build("DECIMAL(10,"), ParseError);
  EXPECT_THROW(DataType::build("BIGINT extra"), ParseError);
}

// Trino's two interval types do not convert into each other: a cast's INTERVAL type is
// YEAR TO MONTH where the value it types is known to count months, through arrays, rows,
// CTE columns and UNNEST columns; anything else keeps DAY TO SECOND.
TEST(sqltreeTypes, TrinoIntervalCastsFollowTheValue) {
  const std::string ds = "INTERVAL DAY TO SECOND";
  const std::string ym = "INTERVAL YEAR TO MONTH";
  struct Case {
    std::string sql;       // Trino SQL with every interval type written DAY TO SECOND
    std::string expected;  // as rendered
  };
  const std::vector<Case> cases = {
      {"SELECT CAST(ARRAY[INTERVAL '1' MONTH] AS ARRAY(" + ds + ")) AS a",
       "SELECT CAST(ARRAY[INTERVAL '1' MONTH] AS ARRAY(" + ym + ")) AS a"},
      {"SELECT CAST(ARRAY[INTERVAL '1' DAY] AS ARRAY(" + ds + ")) AS a",
       "SELECT CAST(ARRAY[INTERVAL '1' DAY] AS ARRAY(" + ds + ")) AS a"},
      {"SELECT CAST(ROW(INTERVAL '1' YEAR, -INTERVAL '2' DAY) AS ROW(m " + ds + ", d " + ds +
           ")) AS r",
       "SELECT CAST(ROW(INTERVAL '1' YEAR, -INTERVAL '2' DAY) AS ROW(m " + ym + ", d " + ds +
           ")) AS r"},
      {"WITH c AS (SELECT INTERVAL '1' MONTH * 2 AS m) SELECT CAST(ARRAY[m] AS ARRAY(" + ds +
           ")) AS a FROM c",
       "WITH c AS (SELECT INTERVAL '1' MONTH * 2 AS m) SELECT CAST(ARRAY[m] AS ARRAY(" + ym +
           ")) AS a FROM c"},
      {"SELECT CAST(x AS " + ds + ") AS x FROM UNNEST(CAST(ARRAY[INTERVAL '1' MONTH] AS ARRAY(" +
           ds + "))) AS t(x)",
       "SELECT CAST(x AS " + ym + ") AS x FROM UNNEST(CAST(ARRAY[INTERVAL '1' MONTH] AS ARRAY(" +
           ym + "))) AS t(x)"},
      {"SELECT CAST(x AS " + ds + ") AS y FROM src", "SELECT CAST(x AS " + ds + ") AS y FROM src"},
      // A ROW value of a column of months, carried through CTEs under a name that is also
      // cast on the way (the same months known twice stay known).
      {"WITH a AS (SELECT CAST(d AS " + ym +
           ") AS d, k FROM (VALUES (INTERVAL '1' MONTH, 1)) AS t(d, k)), b AS (SELECT ROW(k, d) AS "
           "s "
           "FROM a), c AS (SELECT CAST(s AS ROW(k BIGINT, d " +
           ds +
           ")) AS s FROM b) "
           "SELECT CAST(s AS ROW(k BIGINT, d " +
           ds + ")) AS s FROM c",
       "WITH a AS (SELECT CAST(d AS " + ym +
           ") AS d, k FROM (VALUES (INTERVAL '1' MONTH, 1)) AS t(d, k)), b AS (SELECT ROW(k, d) AS "
           "s "
           "FROM a), c AS (SELECT CAST(s AS ROW(k BIGINT, d " +
           ym +
           ")) AS s FROM b) "
           "SELECT CAST(s AS ROW(k BIGINT, d " +
           ym + ")) AS s FROM c"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_one(c.sql, "trino")->sql("trino"), c.expected);
}

// ---- Derived dialects ---------------------------------------------------------------------

// A tree known to be written without refusal is written, plain and pretty, in every dialect;
// a tree with a refused kind or type, or in a dialect whose writer of one of its kinds was set
// after the marks, is not known so (it is written to find out).
TEST(sqltreeDialect, TreesKnownWritableAreWritten) {
  for (const auto& c : sqltree_test::golden_cases()) {
    NodePtr n = c.build();
    for (const char* d : {"", "duckdb", "trino", "bigquery", "postgres", "snowflake", "sqlite"}) {
      if (!get_dialect(d).writes_without_refusal(*n)) continue;
      EXPECT_NO_THROW(n->sql(d)) << c.name << " " << d;
      EXPECT_NO_THROW(n->sql(d, true)) << c.name << " " << d;
    }
  }
  const NodePtr query = parse_one(
      "SELECT a AS b, CAST(c AS INT) AS d, {'k': e} AS s, * FROM t JOIN u ON t.x = u.x "
      "WHERE c > 1 ORDER BY a LIMIT 3",
      "duckdb");
  EXPECT_TRUE(get_dialect("duckdb").writes_without_refusal(*query));
  struct Case {
    const char* name;
    NodePtr tree;
    const char* dialect;
  };
  const Case refused[] = {
      {"a kind the dialect refuses", select({lambda({"x"}, column("x"))}), "bigquery"},
      {"a type the dialect refuses", cast(column("x"), DataType::make(Type::VARIANT)), "duckdb"},
      {"a nested type the dialect refuses",
       cast(column("x"), DataType::array_of(DataType::make(Type::OBJECT))), "duckdb"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(get_dialect(c.dialect).writes_without_refusal(*c.tree)) << c.name;
    EXPECT_THROW(c.tree->sql(c.dialect), UnsupportedError) << c.name;
  }
  auto d = Dialect::derive("marksafter", "duckdb");
  EXPECT_TRUE(d->writes_without_refusal(*query));
  d->set_writer(Kind::Column, [](const Generator& g, const Node& n, std::string&) {
    g.unsupported(n, "columns");
  });
  EXPECT_FALSE(d->writes_without_refusal(*query));
  auto checked = Dialect::derive("checkedtrees", "duckdb");
  checked->set_tree_check([](const Node& n) { throw UnsupportedError("Select", "checked", ""); });
  EXPECT_FALSE(checked->writes_without_refusal(*query));
}

TEST(sqltreeDialect, DerivedDialectOverridesRenderingsSettingsAndTypes) {
  auto d = Dialect::derive("testfusion", "postgres");
  d->settings.single_string_interval = false;
  d->set_type_name(Type::TEXT, "VARCHAR");
  d->settings.array_type_style = "angle";
  d->rename(Kind::IsNan, "isnan");
  Rendering base_not = d->rendering(Kind::Not);
  d->set_rendering(Kind::Not, [base_not](const Generator& g, const Node& n) {
    NodePtr operand = n.this_();
    if (operand && operand->is(Kind::Is) && operand->expression() &&
        operand->expression()->is(Kind::Null))
      return "(" + g.sql(operand->this_()) + " IS NOT NULL)";
    return base_not(g, n);
  });
  d->set_rendering(Kind::TryCast, [](const Generator& g, const Node& n) {
    return "TRY_CAST(" + g.sql(n.this_()) + " AS " + g.sql(n.get("to")) + ")";
  });
  register_dialect(d);
  EXPECT_TRUE(has_dialect("TestFusion"));
  EXPECT_EQ(interval(string_literal("2"), "DAY")->sql("testfusion"), "INTERVAL '2' DAY");
  EXPECT_EQ(interval(string_literal("2"), "DAY")->sql("postgres"), "INTERVAL '2 DAY'");
  EXPECT_EQ(DataType::array_of(DataType::make(Type::TEXT))->sql("testfusion"), "ARRAY<VARCHAR>");
  EXPECT_EQ(func("ISNAN", {column("x")})->sql("testfusion"), "ISNAN(x)");
  EXPECT_EQ(not_(is_null(column("x")))->sql("testfusion"), "(x IS NOT NULL)");
  EXPECT_EQ(not_(column("x"))->sql("testfusion"), "NOT x");
  EXPECT_EQ(try_cast(column("x"), DataType::make(Type::INT))->sql("testfusion"),
            "TRY_CAST(x AS INT)");
  EXPECT_THROW(try_cast(column("x"), DataType::make(Type::INT))->sql("postgres"), UnsupportedError);
  EXPECT_THROW(get_dialect("nosuch"), SqlTreeError);
  // The names of Snowflake and SQLite are known.
  EXPECT_EQ(if_(true_(), number_literal(1), number_literal(2))->sql("snowflake"),
            "IFF(TRUE, 1, 2)");
  EXPECT_EQ(cast(column("x"), "BIGINT")->sql("sqlite"), "CAST(x AS INTEGER)");
}

TEST(sqltreeDialect, WritersAppendToTheOutputAndMixWithRenderings) {
  auto d = Dialect::derive("testwriters", "duckdb");
  // A writer for calls, a text rendering that embeds other nodes, and the base writer of Not
  // reached through rendering().
  d->set_writer(Kind::Coalesce, [](const Generator& g, const Node& n, SqlBuffer& out) {
    Generator::Call call(g, out, "ifnull_chain");
    n.for_each_child([&](const NodePtr& child) { call.arg(*child); });
    call.finish();
  });
  d->set_rendering(Kind::Paren, [](const Generator& g, const Node& n) {
    std::string text = g.sql(n.this_());
    return text.insert(0, 1, '[') + ']';
  });
  Rendering base_not = d->rendering(Kind::Not);
  ASSERT_TRUE(base_not);
  EXPECT_FALSE(d->writer(Kind::Paren));
  register_dialect(d);
  NodePtr e = not_(paren(func("COALESCE", {column("a"), column("b")})));
  EXPECT_EQ(e->sql("testwriters"), "NOT [IFNULL_CHAIN(a, b)]");
  Generator g(get_dialect("testwriters"));
  EXPECT_EQ(base_not(g, *e), "NOT [IFNULL_CHAIN(a, b)]");
  // Long argument lists wrap when pretty, in writers as in the built-in calls.
  NodeList args;
  for (int i = 0; i < 5; ++i)
    args.push_back(column("a_rather_long_column_name_" + std::to_string(i)));
  EXPECT_EQ(func("COALESCE", args)->sql("testwriters", true),
            "IFNULL_CHAIN(\n  a_rather_long_column_name_0,\n  a_rather_long_column_name_1,\n"
            "  a_rather_long_column_name_2,\n  a_rather_long_column_name_3,\n  "
            "a_rather_long_column_name_4\n)");
  // Clearing a writer falls back to the base rendering.
  d->set_writer(Kind::Coalesce, nullptr);
  EXPECT_EQ(func("COALESCE", {column("a"), column("b")})->sql("testwriters"), "COALESCE(a, b)");
}

TEST(sqltreeDialect, EachKindOfWriterReplacesTheOneBefore) {
  // The base writes Paren and Case with plain functions; a writer with captured state, a
  // plain one and a text rendering each take their place in turn, on a derived dialect
  // only.
  auto d = Dialect::derive("testreplacedwriters", "duckdb");
  const std::string open = "<<", close = ">>";
  d->set_writer(Kind::Paren, [open, close](const Generator& g, const Node& n, std::string& out) {
    out += open;
    g.write(out, n, Key::this_);
    out += close;
  });
  register_dialect(d);
  NodePtr e = binary(Kind::Add, paren(column("a")), number_literal(1));
  EXPECT_EQ(e->sql("testreplacedwriters"), "<<a>> + 1");
  EXPECT_EQ(e->sql("duckdb"), "(a) + 1");
  d->set_writer(Kind::Paren, [](const Generator& g, const Node& n, std::string& out) {
    out += '{';
    g.write(out, n, Key::this_);
    out += '}';
  });
  EXPECT_EQ(e->sql("testreplacedwriters"), "{a} + 1");
  d->set_rendering(Kind::Paren, [](const Generator& g, const Node& n) {
    std::string text = g.sql(n.this_());
    return text.insert(0, 1, '[') + ']';
  });
  EXPECT_EQ(e->sql("testreplacedwriters"), "[a] + 1");
  // IF is written as the base CASE only while CASE keeps the base writer.
  NodePtr choice = if_(column("c"), number_literal(1), number_literal(2));
  EXPECT_EQ(choice->sql("testreplacedwriters"), "CASE WHEN c THEN 1 ELSE 2 END");
  d->set_writer(Kind::Case, [close](const Generator&, const Node&, std::string& out) {
    out += "case";
    out += close;
  });
  EXPECT_EQ(choice->sql("testreplacedwriters"), "case>>");
}

TEST(sqltreeQuery, PrettyIndentsNestedBlocksAndLongCases) {
  NodePtr long_case =
      case_({{binary(Kind::GT, column("a_rather_long_column_name"), number_literal(100000)),
              string_literal("a long result text value")}},
            string_literal("another long result text"));
  NodePtr inner = select({alias_(long_case, "x")})->from_("t")->where(column("c"));
  NodePtr q = select({column("x")})->from_(subquery(inner, "s"));
  EXPECT_EQ(q->sql("duckdb", true),
            "SELECT\n"
            "  x\n"
            "FROM (\n"
            "  SELECT\n"
            "    CASE\n"
            "      WHEN a_rather_long_column_name > 100000 THEN 'a long result text value'\n"
            "      ELSE 'another long result text'\n"
            "    END AS x\n"
            "  FROM t\n"
            "  WHERE\n"
            "    c\n"
            ") AS s");
  // The same through If, which DuckDB writes as CASE.
  NodePtr as_if =
      if_(binary(Kind::GT, column("a_rather_long_column_name"), number_literal(100000)),
          string_literal("a long result text value"), string_literal("another long result text"));
  EXPECT_EQ(as_if->sql("duckdb", true), long_case->sql("duckdb", true));
}

// Indenting a nested block moves the lines of code only: a line break inside a string
// literal or a quoted identifier is part of its value and stays exactly as written.
TEST(sqltreeQuery, PrettyNeverIndentsInsideLiteralsOrQuotedIdentifiers) {
  NodePtr inner =
      select({alias_(string_literal("a\n  b\nc"), "s"), column(to_identifier("x\ny", true))})
          ->from_("t");
  NodePtr q = select({column("s")})->from_(subquery(inner, "q"));
  for (const char* dialect : {"duckdb", "trino", "postgres"}) {
    const std::string sql = q->sql(dialect, true);
    EXPECT_NE(sql.find("'a\n  b\nc'"), std::string::npos) << dialect << ":\n" << sql;
    EXPECT_NE(sql.find("\"x\ny\""), std::string::npos) << dialect << ":\n" << sql;
    EXPECT_NE(sql.find("\n  SELECT"), std::string::npos) << dialect << ": code is still indented";
  }
  // BigQuery escapes the line break, a backslash and its quote inside both kinds of quotes.
  EXPECT_EQ(
      select({alias_(string_literal("a\nb\\'"), to_identifier("c`d\\\n", true))})->sql("bigquery"),
      "SELECT 'a\\nb\\\\\\'' AS `c\\`d\\\\\\n`");
}

// The scan for the lines of a nested block skips plain text in long strides: a quote, a
// comment or a line break at any offset within a stride, and quoted text longer than one,
// is still found where it starts.
TEST(sqltreeQuery, PrettyIndentFindsTokensAtEveryOffset) {
  for (std::size_t pad : {0u, 1u, 7u, 14u, 15u, 16u, 17u, 30u, 31u, 32u, 33u, 47u}) {
    const std::string p(pad, 'p');
    const std::string literal = "'" + p + "\n  q'";
    const std::string comment = "/* " + p + "\nr */ 1";
    const std::string quoted = "\"" + p + "\ny\"";
    NodePtr inner = select({column(p.empty() ? "c" : p), alias_(string_literal(p + "\n  q"), "s"),
                            raw_sql(comment), column(to_identifier(p + "\ny", true))})
                        ->from_("t");
    const std::string sql = select({column("s")})->from_(subquery(inner, "q"))->sql("duckdb", true);
    EXPECT_NE(sql.find(literal), std::string::npos) << pad << ":\n" << sql;
    EXPECT_NE(sql.find(comment), std::string::npos) << pad << ":\n" << sql;
    EXPECT_NE(sql.find(quoted), std::string::npos) << pad << ":\n" << sql;
    EXPECT_NE(sql.find("\n  FROM t"), std::string::npos) << pad << ":\n" << sql;
  }
}

// A call or a CASE too wide for its line is put on indented lines, which was decided only
// once its text was written and then moved that text again, at each level of a chain: 4,000
// nested calls took 7.6 s and 4,000 nested CASEs 12.8 s, for 48 MB of text, moving its bytes
// 2,600 times over. The work is bounded by the bytes the writer moves after writing them,
// which do not depend on the machine: the text of a chain is moved a few times over at most
// (the outermost levels written on one line first are each moved onto their lines once),
// where the quadratic form moved it thousands of times; the chain stands on lines of its own
// at every level but the innermost.
TEST(sqltreeQuery, PrettyChainsOfWrappedCallsAndCasesAreWrittenInLinearTime) {
  constexpr int kDepth = 4000;
  const std::vector<std::pair<const char*, std::function<NodePtr(NodePtr)>>> chains = {
      {"calls",
       [](NodePtr e) {
         return func("COALESCE", {e, column("a_column_long_enough")});
       }},
      {"CASEs",
       [](NodePtr e) {
         return case_({{is_null(e), column("a_column_long_enough")}}, column("b"));
       }},
  };
  for (const auto& [name, wrap] : chains) {
    NodePtr e = column("x");
    for (int i = 0; i < kDepth; ++i) e = wrap(e);
    const NodePtr query = select({alias_(e, "y")})->from_("t");
    moved_text_bytes = 0;
    const std::string sql = query->sql("duckdb", true);
    EXPECT_LT(moved_text_bytes, 8 * sql.size()) << name;
    EXPECT_GT(std::count(sql.begin(), sql.end(), '\n'), 2 * kDepth) << name;
  }
}

// A call or CASE that fits on its line, the common case, is written in place: each of its
// parts is written where it stands in the finished text, and nothing is moved after it.
TEST(sqltreeQuery, PrettyCallsAndCasesThatFitAreWrittenInPlace) {
  static std::vector<std::size_t> written;  // where each marker was written
  auto d = Dialect::derive("testwrittenplace", "duckdb");
  d->set_writer(Kind::Var, [](const Generator&, const Node& n, SqlBuffer& out) {
    written.push_back(out.size());
    out += n.text(Key::this_);
  });
  register_dialect(d);
  auto v = [](int i) { return var("v" + std::to_string(i)); };
  const std::vector<std::pair<std::string, NodePtr>> cases = {
      {"call", func("COALESCE", {v(0), column("a"), v(1)})},
      {"case", case_({{v(0), v(1)}, {column("c"), v(2)}}, v(3), column("o"))},
      {"call in a CASE in a call",
       anonymous("F", {case_({{v(0), anonymous("G", {v(1), v(2)})}}, v(3)), v(4)})},
      {"calls beside a subquery",
       anonymous("F", {v(0), subquery(select({anonymous("G", {v(1)})})->from_("t")), v(2)})},
  };
  GenerateOptions options;
  options.pretty = true;
  const Generator g(get_dialect("testwrittenplace"), options);
  for (const auto& [name, tree] : cases) {
    written.clear();
    const std::string sql = g.generate(*select({alias_(tree, "y")})->from_("t"));
    ASSERT_FALSE(written.empty()) << name;
    for (std::size_t i = 0; i < written.size(); ++i)
      EXPECT_EQ(sql.substr(written[i], 2), "v" + std::to_string(i)) << name << "\n" << sql;
  }
}

// Calls and CASEs are written on one line first within a few levels of each other, and in
// the wrapped layout from the start deeper down: at every depth, with the levels that wrap
// and those that fit in every order, around subqueries, text with line feeds of its own and
// calls of many arguments, the text is the one a fresh reading gives.
TEST(sqltreeQuery, PrettyCallsAndCasesAtEveryDepthMatchAFreshReading) {
  const std::string long_name(30, 'n');
  // The level `i` of a chain: a call or a CASE around `e`, short or long.
  auto level = [&](NodePtr e, int i, bool wide) {
    NodePtr other = wide ? column(long_name) : column("b");
    switch (i % 4) {
      case 0:
        return func("COALESCE", {e, other});
      case 1:
        return case_({{is_null(e), other}}, column("d"));
      case 2:
        return anonymous("F", {other, e, raw_sql(wide ? "1 +\n  2" : "3")});
      default:
        return case_({{column("c"), e}}, wide ? subquery(select({other})->from_("u")) : nullptr);
    }
  };
  auto many = [&](NodePtr e) {
    NodeList args;
    for (int i = 0; i < 30; ++i)
      args.push_back(i % 7 == 3   ? e
                     : i % 5 == 0 ? raw_sql("'x\ny'")
                                  : column("a" + std::to_string(i)));
    return anonymous("MANY", args);
  };
  GenerateOptions options;
  options.pretty = true;
  for (const int indent : {2, 4}) {
    options.indent = indent;
    for (const char* dialect : {"duckdb", "bigquery", "postgres"}) {
      const Generator g(get_dialect(dialect), options);
      for (int depth = 1; depth <= 9; ++depth) {
        // Which levels are long: none, all, the innermost only, the outermost only, every
        // other one.
        for (int pattern = 0; pattern < 5; ++pattern) {
          NodePtr e = column("x");
          for (int i = 0; i < depth; ++i) {
            const bool wide = pattern == 1 || (pattern == 2 && i == 0) ||
                              (pattern == 3 && i == depth - 1) || (pattern == 4 && i % 2 == 0);
            e = level(e, i, wide);
            if (i == depth / 2 && pattern % 2 == 1) e = many(e);
          }
          NodePtr tree =
              select({column("a"), alias_(e, "y")})
                  ->from_(subquery(select({e})->from_("t")->where(sqltree::and_({column("p"), e})),
                                   "s"));
          EXPECT_EQ(g.generate(*tree), g.sql(*tree)) << "depth " << depth << " pattern " << pattern
                                                     << " by " << indent << " in " << dialect;
        }
      }
    }
  }
}

// A whole statement's indentation reuses the line breaks found in the blocks it encloses;
// a rendering into another buffer (`Generator::sql`) reads each block afresh at every level.
// The two must agree where a block's last token runs on past its end, and where text
// is moved after it was indented (long calls, long CASEs, a negated negation).
TEST(sqltreeQuery, PrettyIndentOfAStatementMatchesAFreshReading) {
  const std::string long_name(70, 'n');
  auto nest = [](NodePtr item, NodePtr where = nullptr) {
    NodePtr inner = select({column("a"), item, column("b")})->from_("t");
    if (where) inner->where(where);
    NodePtr middle = select({column("a"), column("b")})->from_(subquery(inner, "i"));
    return select({column("a")})->from_(subquery(middle, "m"))->where(column("b"));
  };
  auto long_case = [&] {
    return case_({{column(long_name), subquery(select({string_literal("x\ny")})->from_("t"))},
                  {column("c"), raw_sql("'open")}},
                 column("d"));
  };
  const std::vector<std::pair<std::string, NodePtr>> cases = {
      {"literal and quoted identifier with line feeds",
       nest(alias_(string_literal("x\n'y"), "s\"\nq"))},
      {"raw text with an open quote", nest(raw_sql("'never closed\nx"))},
      {"raw text with an open quoted identifier", nest(raw_sql("\"never closed\nx"))},
      {"raw text with an open comment", nest(raw_sql("1 /* open\nx"))},
      {"raw text ending in a line comment", nest(raw_sql("1 -- to the end"))},
      {"long call around blocks",
       nest(func("COALESCE", {subquery(select({column(long_name)})->from_("u")),
                              subquery(select({raw_sql("'x\ny'")})->from_("v"))}))},
      {"long case around blocks",
       nest(long_case(), sqltree::and_({column(long_name), subquery(select({long_case()}))}))},
      {"negated negation of a subquery",
       nest(Node::make(
           Kind::Neg,
           {{Key::this_, Node::make(Kind::Neg, {{Key::this_, subquery(nest(column("c")))}})}}))},
      // Text a writer puts in as it was given: a bare name, a number, a call's name.
      {"bare name with a quote and a line feed",
       nest(column(to_identifier("n'\nx", false)), column(to_identifier("m\"\ny", false)))},
      {"number with a comment to the end", nest(number_literal("1 --\nx"))},
      {"negative number negated",
       nest(Node::make(Kind::Neg, {{Key::this_, number_literal("-1")}}))},
      {"call named with a comment's opening",
       nest(func("F/*", {subquery(select({column("a")})->from_("t"))}))},
      {"line feed written by a writer of this test", nest(paren(subquery(nest(column("c")))))},
  };
  // A writer that writes a line feed of code without saying so.
  auto unrecorded = Dialect::derive("testunrecordedfeeds", "duckdb");
  unrecorded->set_writer(Kind::Paren, [](const Generator& g, const Node& n, SqlBuffer& out) {
    out += "(\n";
    g.write(out, n, Key::this_);
    out += ")";
  });
  register_dialect(unrecorded);
  GenerateOptions options;
  options.pretty = true;
  for (const char* dialect : {"duckdb", "bigquery", "postgres", "", "testunrecordedfeeds"}) {
    const Generator g(get_dialect(dialect), options);
    for (const auto& [name, tree] : cases)
      EXPECT_EQ(g.generate(*tree), g.sql(*tree)) << name << " in " << dialect;
  }
}

// Inside indented blocks, a long call, CASE or AND is put on several lines by the width of
// its own text, whatever the depth of the blocks around it: at every width around the limit,
// with a subquery's lines inside, each is broken exactly where a fresh reading breaks it, at
// a few depths and indentations.
TEST(sqltreeQuery, PrettyLineBreaksOfNestedTextKeepToTheWidthAtEveryDepth) {
  auto nest = [](NodePtr item, int depth) {
    NodePtr query = select({column("a"), item})->from_("t");
    for (int i = 0; i < depth; ++i) query = select({column("a")})->from_(subquery(query, "s"));
    return query;
  };
  for (const auto& [depth, indent] : {std::pair{2, 2}, std::pair{2, 4}, std::pair{12, 2}}) {
    GenerateOptions options;
    options.pretty = true;
    options.indent = indent;
    for (std::size_t width = 1; width < 60; ++width) {
      const std::string name(width, 'n');
      auto block = [&] { return subquery(select({column(name)})->from_("u")); };
      const std::vector<std::pair<std::string, NodePtr>> cases = {
          {"call", func("COALESCE", {block(), column("b")})},
          {"case", case_({{column("c"), block()}}, column("d"))},
          {"and", sqltree::and_({column("c"), block()})},
          {"call with a raw line feed", func("COALESCE", {block(), raw_sql("1 +\n2")})},
      };
      for (const char* dialect : {"duckdb", "bigquery"}) {
        const Generator g(get_dialect(dialect), options);
        for (const auto& [name_of_case, item] : cases) {
          NodePtr tree = nest(item, depth);
          EXPECT_EQ(g.generate(*tree), g.sql(*tree))
              << name_of_case << " " << width << " at " << depth << " by " << indent << " in "
              << dialect;
        }
      }
    }
  }
}

// A writer may write right after a block it indented: the block's last character and the
// next one can then open a comment ("--", "/*") that the block alone did not show.
TEST(sqltreeQuery, PrettyIndentReadsTokensJoinedAcrossABlocksEnd) {
  auto d = Dialect::derive("testblockends", "duckdb");
  d->set_writer(Kind::Paren, [](const Generator& g, const Node& n, SqlBuffer& out) {
    out += "(\n";
    const std::size_t start = out.size();
    g.write(out, n, Key::this_);
    g.indent_from(out, start);
    out += n.text(Key::expression);
  });
  register_dialect(d);
  GenerateOptions options;
  options.pretty = true;
  const Generator g(get_dialect("testblockends"), options);
  const std::vector<std::pair<std::string, std::string>> joins = {{"1 -", "- it's\nx\ny"},
                                                                  {"1 /", "* a\nb */\nc"}};
  for (const auto& [inner, after] : joins) {
    NodePtr p = paren(raw_sql(inner));
    p->set(Key::expression, after);
    NodePtr tree = select({column("a")})
                       ->from_(subquery(select({column("a"), p})->from_("t"), "s"))
                       ->where(column("b"));
    EXPECT_EQ(g.generate(*tree), g.sql(*tree)) << inner << " | " << after;
  }
}

// Where quoted identifiers are the only tokens that can hold a line feed, the line feeds
// in code are found by counting the quotes before them, 16 bytes at a time, and the last
// bytes read are the 16 that end where the reading stops. At every offset: a doubled quote
// and a line feed inside an identifier, an identifier that ends in a line feed, one that
// holds a character read token by token, and one written right before a block that opens
// with a quote.
TEST(sqltreeQuery, PrettyIndentCountsQuotesAtEveryOffset) {
  auto d = Dialect::derive("testquotejoins", "duckdb");
  d->set_writer(Kind::Paren, [](const Generator& g, const Node& n, SqlBuffer& out) {
    out += n.text(Key::expression);
    const std::size_t start = out.size();
    g.write(out, n, Key::this_);
    g.indent_from(out, start);
  });
  register_dialect(d);
  GenerateOptions options;
  options.pretty = true;
  const Generator g(get_dialect("testquotejoins"), options);
  for (std::size_t pad = 0; pad < 34; ++pad) {
    const std::string p(pad, 'p');
    NodePtr inner =
        select({column(to_identifier(p + "\"\ny", true)), column(to_identifier("z\n", true)),
                column("c"), column(to_identifier(p + "-\n'w", true))})
            ->from_("t");
    NodePtr joined = paren(raw_sql("\"" + p + "\nq\" x\ny"));
    joined->set(Key::expression, "\"" + p + "\"");
    NodePtr tree = select({column("a"), joined})->from_(subquery(inner, "s"))->where(column("b"));
    const std::string sql = g.generate(*tree);
    EXPECT_EQ(sql, g.sql(*tree)) << pad;
    EXPECT_NE(sql.find("    \"" + p + "\"\"\ny\",\n    \"z\n\",\n    c,\n    \"" + p + "-\n'w\"\n"),
              std::string::npos)
        << pad << ":\n"
        << sql;
    EXPECT_NE(sql.find("  \"" + p + "\"  \"" + p + "\nq\" x\n    y\n"), std::string::npos)
        << pad << ":\n"
        << sql;
  }
}

// The writer's buffer copies short pieces with loads and stores of their own and grows in
// steps: every piece length around those paths, appended across the steps and then edited
// in place, gives the text a std::string gives.
TEST(sqltreeBuffer, AppendsAndEditsAsAStringDoes) {
  std::string source;
  for (int i = 0; i < 5000; ++i) source += static_cast<char>('a' + i % 23);
  SqlBuffer buffer;
  std::string expected;
  std::size_t at = 0;
  for (std::size_t n :
       {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 1023u, 1025u, 3000u}) {
    for (int round = 0; round < 3; ++round) {
      const std::string_view piece = std::string_view(source).substr(at % 1000, n);
      buffer += piece;
      expected += piece;
      buffer += '|';
      expected += '|';
      at += 7;
    }
  }
  ASSERT_EQ(buffer.view(), expected);
  buffer.insert(3, "<in>");
  expected.insert(3, "<in>");
  buffer.insert(expected.size() - 2, 2, ' ');
  expected.insert(expected.size() - 2, 2, ' ');
  buffer.resize(expected.size() - 5);
  expected.resize(expected.size() - 5);
  buffer.resize(expected.size() + 3, '-');
  expected.resize(expected.size() + 3, '-');
  EXPECT_EQ(buffer.size(), expected.size());
  EXPECT_EQ(buffer.take(), expected);
  EXPECT_TRUE(buffer.empty());
}

// Turning several bytes into line feeds of code at once gives the text and the record that
// turning them one at a time gives: each line feed followed by the indentation of the blocks
// open, the recorded line feeds and the foreign text after each moved by it.
TEST(sqltreeBuffer, CodeFeedsSetTogetherMatchOneAtATime) {
  const std::string text = "ab cd\nef 'g h' ij\nk lm n";
  struct Case {
    std::size_t indent;
    std::vector<std::size_t> at;  // spaces of `text`
  };
  const std::vector<Case> cases = {
      {0, {2, 8}}, {2, {2}}, {2, {2, 8, 14, 19}}, {3, {8, 11, 14, 22}}, {5, {2, 19, 22}},
  };
  for (const Case& c : cases) {
    LineFeedRecord records[2];
    SqlBuffer buffers[2];
    for (int b = 0; b < 2; ++b) {
      records[b].add_special('\'');
      records[b].indent = c.indent;
      buffers[b].set_record(&records[b]);
      buffers[b].append_foreign("x");  // foreign text before the positions
      buffers[b] += "\n";
      records[b].feeds.push_back(1);
      const std::size_t base = buffers[b].size();
      buffers[b] += text;
      for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') records[b].feeds.push_back(base + i);
      records[b].add_foreign(base + 8, base + 15);  // " 'g h' ": spaces inside and at its ends
    }
    const std::size_t base = 2;
    buffers[0].set_code_feeds(c.at.size(), [&](std::size_t i) { return base + c.at[i]; });
    for (std::size_t i = 0; i < c.at.size(); ++i)
      buffers[1].set_code_feed(base + c.at[i] + c.indent * i);
    const std::string cause = "by " + std::to_string(c.indent) + " at " + std::to_string(c.at[0]);
    EXPECT_EQ(buffers[0].view(), buffers[1].view()) << cause;
    EXPECT_EQ(std::vector<std::size_t>(records[0].feeds.begin(), records[0].feeds.end()),
              std::vector<std::size_t>(records[1].feeds.begin(), records[1].feeds.end()))
        << cause;
    EXPECT_EQ(records[0].foreign, records[1].foreign) << cause;
  }
}

// A quoted name is copied 4, 8 or 16 bytes at a time as it is checked for the closing
// quote (the first 16 and the last 16 of a name up to 32 bytes long): the quote at every
// offset of names of every length around those strides is escaped, in a dialect that
// doubles it and in one that escapes it with a backslash.
TEST(sqltreeBuffer, QuotedNamesDoubleTheirQuoteAtEveryOffset) {
  struct Case {
    const char* dialect;
    char quote;
    const char* escaped;
  };
  for (const Case& c : {Case{"duckdb", '"', "\"\""}, Case{"bigquery", '`', "\\`"}}) {
    const std::string quote(1, c.quote);
    for (std::size_t size = 0; size <= 40; ++size) {
      const std::string plain(size, 'n');
      EXPECT_EQ(to_identifier(plain, true)->sql(c.dialect), quote + plain + quote);
      for (std::size_t at = 0; at < size; ++at) {
        std::string name = plain;
        name[at] = c.quote;
        std::string escaped = plain;
        escaped.replace(at, 1, c.escaped);
        EXPECT_EQ(to_identifier(name, true)->sql(c.dialect), quote + escaped + quote)
            << c.dialect << " " << size << " " << at;
      }
    }
  }
}

// A type's number parameters are written in place; parameters of another shape go the
// general way, and both ways write the same text in every dialect.
TEST(sqltreeTypes, NumberParametersWriteAsTheGeneralWay) {
  for (const char* text : {"DECIMAL(10, 2)", "VARCHAR(20)", "TIMESTAMP(3) WITH TIME ZONE"}) {
    const NodePtr fast = DataType::build(text);
    const NodePtr general = fast->copy();
    for (const NodePtr& param : general->expressions())
      param->this_()->set("note", std::string("read by no writer"));
    for (const char* dialect : {"", "duckdb", "trino", "bigquery", "postgres", "snowflake"}) {
      EXPECT_EQ(render_or_refusal(fast, dialect), render_or_refusal(general, dialect))
          << text << " in " << dialect;
    }
  }
}

// The writers read nodes of the builders' shape in place; the same node with one argument
// more, which no writer reads, goes the general way. Both ways write the same text in
// every dialect.
TEST(sqltreeQuery, BuilderShapedNodesWriteAsTheGeneralWay) {
  const NodePtr built[] = {
      string_literal("it's"),
      number_literal("2.5"),
      to_identifier("select", true),
      to_identifier("Order"),
      to_identifier("amount", false),
      to_identifier("amount_in_the_reporting_currency", false),
      to_identifier("2nd", false),
      column(to_identifier("amount"), to_identifier("Orders", true)),
      column(to_identifier("amount"), to_identifier("")),
      to_table("orders"),
      cast(column("x"), DataType::build("BIGINT")),
      try_cast(column("x"), DataType::build("DECIMAL(10, 2)")),
      DataType::build("TEXT"),
      DataType::build("DOUBLE"),
      DataType::build("TIMESTAMP"),
      DataType::build("ARRAY"),
      Node::make(Kind::DataType, {{Key::this_, std::string("my_type")}}),
      Node::make(Kind::DataType, {{Key::this_, std::string("STRUCT")}, {Key::nested, false}}),
  };
  for (const NodePtr& fast : built) {
    const NodePtr general = fast->copy()->set("note", std::string("read by no writer"));
    for (const char* dialect : {"", "duckdb", "trino", "bigquery", "postgres"}) {
      EXPECT_EQ(render_or_refusal(fast, dialect), render_or_refusal(general, dialect))
          << render_or_refusal(general, "duckdb") << " in " << dialect;
    }
  }
}
