// SQL trees: building and rendering a query of 50 CTEs, a compile-sized query (10 CTEs of
// 10 columns with CASE, casts and calls), and parsing a 10 KB query.

#include <benchmark/benchmark.h>

#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/parser.hpp"

using namespace sqltree;

namespace {

// Makes a chain in which each CTE has the same four columns k, v, w and flag. The count must be at
// least 1, since the outer select names the CTE numbered ctes - 1.
NodePtr build_query(int ctes) {
  NodePtr q = select({star()});
  for (int i = 0; i < ctes; ++i) {
    std::string name = "cte_" + std::to_string(i);
    NodePtr body = select(
        {column("k", "p", true),
         alias_(binary(Kind::Add, column("v", "p", true), number_literal(i)), "v", false, true),
         alias_(func("COALESCE", {column("w", "p", true), string_literal("none")}), "w", false,
                true),
         alias_(case_({{binary(Kind::GT, column("v", "p", true), number_literal(10)), true_()}},
                      false_()),
                "flag", false, true)});
    if (i == 0) {
      body->from_(to_table("source"));
    } else {
      // The previous CTE is aliased as p, the qualifier that the select list uses, so one set of
      // column expressions serves whatever the number: cte_3 reads cte_2 AS p.
      body->from_(table(to_identifier("cte_" + std::to_string(i - 1)), "p"))
          ->where(and_({not_(is_null(column("k", "p", true))),
                        binary(Kind::LT, column("v", "p"), number_literal(1000))}));
    }
    q->with_(name, body);
  }
  q->from_(to_table("cte_" + std::to_string(ctes - 1)));
  return q;
}

// The size of what one compile produces: 10 CTEs of 10 columns each, mixing CASE, casts,
// function calls, arithmetic and conditions, each CTE reading the previous one.
NodePtr build_typical() {
  NodePtr q = select({star()});
  for (int i = 0; i < 10; ++i) {
    std::string prev = i == 0 ? std::string("events") : "f_" + std::to_string(i - 1);
    NodeList items{column("entity_id", "p", true)};
    // With entity_id in front, these nine make ten columns. The remainder picks the shape: 1, 5
    // and 9 are casts of COALESCE, 2 and 6 rounded divisions, 3 and 7 conditional LOWER calls, 4
    // and 8 CASE expressions.
    for (int c = 1; c < 10; ++c) {
      std::string name = "feature_" + std::to_string(c);
      NodePtr value;
      switch (c % 4) {
        case 0:
          // A null fails the first comparison and is caught by the second branch, so it stays null
          // and does not become low. For c = 4, a value of 5 gives high and 4 gives low.
          value = case_({{binary(Kind::GT, column(name, "p", true), number_literal(c)),
                          string_literal("high")},
                         {is_null(column(name, "p", true)), null()}},
                        string_literal("low"));
          break;
        case 1:
          value = cast(func("COALESCE", {column(name, "p", true), number_literal(0)}),
                       DataType::make(Type::BIGINT));
          break;
        case 2:
          // The cast comes before the division, so an integer input is divided as a double: 1234
          // becomes 12.34.
          value = func("ROUND", {binary(Kind::Div,
                                        cast(column(name, "p", true), DataType::make(Type::DOUBLE)),
                                        number_literal(100)),
                                 number_literal(2)});
          break;
        default:
          value = if_(and_({not_(is_null(column(name, "p", true))),
                            binary(Kind::LT, column(name, "p", true), number_literal(1000))}),
                      func("LOWER", {cast(column(name, "p", true), DataType::make(Type::VARCHAR))}),
                      null());
          break;
      }
      items.push_back(alias_(value, name, false, true));
    }
    NodePtr body =
        select(std::move(items))
            ->from_(table(to_identifier(prev), "p"))
            ->where(binary(Kind::GTE, column("ts", "p", true),
                           cast(string_literal("2024-01-01"), DataType::make(Type::TIMESTAMP))));
    q->with_("f_" + std::to_string(i), body);
  }
  // The name is tied to the loop bound above: ten rounds end at f_9. Changing the number of CTEs
  // means changing this too.
  q->from_(to_table("f_9"));
  return q;
}

std::string ten_kb_query() {
  std::string sql = "WITH base AS (SELECT id, amount, ts, tags FROM events WHERE amount > 0)";
  int i = 0;
  // The size is tested before a CTE is added, so the text ends a little over 10 KB. Each piece
  // starts with a comma because it continues the WITH list that base opens, and each reads base,
  // not its neighbour, so this query is wide where the built ones are deep.
  while (sql.size() < 10 * 1024) {
    sql += ", c" + std::to_string(i) +
           " AS (SELECT b.id, SUM(b.amount) AS total, COUNT(DISTINCT b.ts) AS n, " +
           "CASE WHEN MAX(b.amount) > 100 THEN 'big' ELSE 'small' END AS size, " +
           "LIST_FILTER(ANY_VALUE(b.tags), x -> x <> '') AS tags FROM base AS b " +
           "LEFT JOIN base AS o ON b.id = o.id AND o.ts < b.ts GROUP BY b.id HAVING COUNT(*) > 1)";
    ++i;
  }
  sql += " SELECT * FROM c0 ORDER BY total DESC NULLS LAST LIMIT 100";
  return sql;
}

// Turns a benchmark argument into a dialect name, since Arg takes integers only. Values other than
// 0 and 1 all give bigquery.
const char* dialect_of(std::int64_t i) { return i == 0 ? "duckdb" : i == 1 ? "trino" : "bigquery"; }

void BM_Build50Ctes(benchmark::State& state) {
  // Each iteration builds a new tree and also releases it, so the time covers both.
  for (auto _ : state) benchmark::DoNotOptimize(build_query(50));
}
BENCHMARK(BM_Build50Ctes);

void BM_Render50Ctes(benchmark::State& state) {
  // Built before the loop, so only the rendering is timed. The argument picks the dialect, and the
  // three runs differ in nothing else.
  NodePtr q = build_query(50);
  const char* dialect = dialect_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(q->sql(dialect, true));
}
BENCHMARK(BM_Render50Ctes)->Arg(0)->Arg(1)->Arg(2);

void BM_BuildTypical(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_typical());
}
BENCHMARK(BM_BuildTypical);

void BM_RenderTypical(benchmark::State& state) {
  NodePtr q = build_typical();
  const char* dialect = dialect_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(q->sql(dialect, true));
}
BENCHMARK(BM_RenderTypical)->Arg(0)->Arg(1)->Arg(2);

// Building plus rendering, as one compile does.
void BM_BuildAndRenderTypical(benchmark::State& state) {
  // The tree is a temporary, made and released in each iteration, so nothing carries over from one
  // round to the next.
  for (auto _ : state) benchmark::DoNotOptimize(build_typical()->sql("duckdb", true));
}
BENCHMARK(BM_BuildAndRenderTypical);

void BM_Parse10KB(benchmark::State& state) {
  // The text is assembled once, outside the timing. It uses the arrow form of a lambda inside
  // LIST_FILTER, which is DuckDB syntax, so it is parsed under that dialect.
  std::string sql = ten_kb_query();
  for (auto _ : state) benchmark::DoNotOptimize(parse_one(sql, "duckdb"));
  // The total is the text length times the number of iterations, which lets the library report
  // bytes per second. It is set after the loop, when the iteration count is final.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}
BENCHMARK(BM_Parse10KB);

}  // namespace
