// The structural entries of the row chapter: the railroad text of variadic calls, the
// MERGE_FN and ARRAY_MERGE_FN templates (DuckDB text run in DuckDB) and the entries whose
// SQL only their query stages write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/translator/catalogue/shared.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using lumora::shared::LanguageEnum;

// Builds small queries with a single target and compares the SQL text that its template gives for
// each dialect with an exact expected string. For DuckDB the text is also run on literal column
// values and the printed result is compared, so both the wording and the meaning of a merge are
// pinned. The merge tests share one path: row types are declared, merge_query wraps them into a
// query whose target is M, and template_sql is asked for M. The remaining tests check the diagram
// text of a variadic call and the error raised when an entry has no template SQL.
const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");

// Field order and letter case are kept as given; the merge tests depend on both, since Trino reads
// fields by position.
dm::TypePtr row(std::vector<std::pair<std::string, dm::TypePtr>> fields) {
  std::vector<dm::RowField> out;
  for (auto& [name, type] : fields) out.push_back(dm::RowField{name, type});
  return dm::make_row(std::move(out));
}

Query merge_query(const char* function, std::vector<std::pair<std::string, dm::TypePtr>> columns,
                  dm::TypePtr out) {
  std::vector<std::string> names;
  // The names are copied before columns is moved into the Query, as the vector must not be read
  // after that. Their order becomes the argument order of the merge.
  for (const auto& [name, type] : columns) names.push_back(name);
  return Query(std::move(columns),
               {{"M", function, {{"expressions", dm::Expression::IdentifierList(names)}}, out}});
}

TEST(UnboundedRailroad, NamesAreCopiedIntoTheTenLines) {
  using lumora::translator::functions::generate_unbounded_railroad;
  EXPECT_EQ(generate_unbounded_railroad("MERGE", "row"),
            "\nDiagram(\n  Sequence(\n    Terminal(\"MERGE\"),\n    Terminal(\"(\"),\n"
            "    NonTerminal(\"row\"),\n    Terminal(\",\"),\n"
            "    OneOrMore(NonTerminal(\"row\"), Terminal(\",\")),\n    Terminal(\")\"),\n  )\n)");
  // Nothing is escaped; an empty name leaves an empty quoted text.
  EXPECT_NE(generate_unbounded_railroad("", "a\"b").find("Terminal(\"\"),\n"), std::string::npos);
  // The quote inside a"b reaches the diagram unchanged.
  EXPECT_NE(generate_unbounded_railroad("", "a\"b").find("OneOrMore(NonTerminal(\"a\"b\")"),
            std::string::npos);
}

TEST(MergeFnTemplates, FieldsByPositionOnTrinoAndByNameOnBigQuery) {
  // B is upper case on purpose: BigQuery reads the field as `c1`.B, while the result types and the
  // DuckDB output spell it b.
  const dm::TypePtr left = row({{"a", kBigint}, {"B", kVarchar}});
  const dm::TypePtr right = row({{"c", kBigint}});
  const Query q = merge_query("MERGE_FN", {{"c1", left}, {"c2", right}},
                              row({{"a", kBigint}, {"B", kVarchar}, {"c", kBigint}}));
  // Results are compared as printed text, which is why the string x appears without quotes.
  EXPECT_EQ(
      run_duckdb(q.template_sql("M", LanguageEnum::DUCKDB), {"{'a': 1, 'b': 'x'}", "{'c': 3}"}),
      "{'a': 1, 'b': x, 'c': 3}");
  EXPECT_EQ(q.template_sql("M", LanguageEnum::TRINO),
            "CAST(ROW(\"c1\"[1], \"c1\"[2], \"c2\"[1]) AS ROW(a BIGINT, b VARCHAR, c BIGINT))");
  EXPECT_EQ(q.template_sql("M", LanguageEnum::BIGQUERY),
            "CAST(STRUCT(`c1`.a, `c1`.B, `c2`.c) AS STRUCT<a INT64, b STRING, c INT64>)");
  EXPECT_EQ(q.template_sql("M", LanguageEnum::DATAFUSION), "struct_merge(\"c1\", \"c2\")");
}

TEST(ArrayMergeFnTemplates, MergeByPositionUpToTheLongestArray) {
  const dm::TypePtr left = dm::make_array(row({{"a", kBigint}}));
  const dm::TypePtr right = dm::make_array(row({{"b", kVarchar}}));
  const Query q = merge_query("ARRAY_MERGE_FN", {{"c1", left}, {"c2", right}},
                              dm::make_array(row({{"a", kBigint}, {"b", kVarchar}})));
  struct Case {
    std::vector<std::string> values;
    const char* merged;
  };
  // In the first case the lengths are 2 and 1, so position 2 takes a = 2 from c1 and NULL for b.
  // In the second, the casts give the empty arrays a struct type, and the result is an empty
  // array, not NULL.
  const std::vector<Case> cases = {
      {{"[{'a': 1}, {'a': 2}]", "[{'b': 'x'}]"}, "[{'a': 1, 'b': x}, {'a': 2, 'b': NULL}]"},
      {{"[]::STRUCT(a BIGINT)[]", "[]::STRUCT(b VARCHAR)[]"}, "[]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_duckdb(q.template_sql("M", LanguageEnum::DUCKDB), c.values), c.merged);
  // Trino walks SEQUENCE(0, n) without its 0: SEQUENCE(1, 0) counts down to [1, 0], whose
  // position 0 element_at refuses, where arrays that are all empty give no element; and
  // arrays that are all NULL give NULL, as DuckDB's GREATEST of their lengths does.
  EXPECT_EQ(
      q.template_sql("M", LanguageEnum::TRINO),
      "CASE WHEN \"c1\" IS NULL AND \"c2\" IS NULL THEN NULL ELSE "
      "CAST(transform(ARRAY_REMOVE(sequence(0, GREATEST(COALESCE(cardinality(\"c1\"), 0), "
      "COALESCE(cardinality(\"c2\"), 0))), 0), _lu_i -> ROW(CASE WHEN _lu_i <= "
      "cardinality(\"c1\") THEN element_at(\"c1\", _lu_i).\"a\" ELSE NULL END, CASE WHEN _lu_i <= "
      "cardinality(\"c2\") THEN element_at(\"c2\", _lu_i).\"b\" ELSE NULL END)) AS "
      "ARRAY(ROW(a BIGINT, b VARCHAR))) END");
  // BigQuery offsets start at 0, so lengths 2 and 1 generate positions 0 and 1; position 1 finds
  // no row of c2 and the LEFT JOIN leaves b NULL. Two empty arrays give GENERATE_ARRAY(0, -1),
  // which has no elements. ORDER BY keeps the elements in position order.
  EXPECT_EQ(
      q.template_sql("M", LanguageEnum::BIGQUERY),
      "CASE WHEN `c1` IS NULL AND `c2` IS NULL THEN NULL ELSE ARRAY(SELECT AS STRUCT "
      "_lu_a0.`a`, _lu_a1.`b` FROM UNNEST(GENERATE_ARRAY(0, GREATEST(COALESCE(ARRAY_LENGTH(`c1`), "
      "0), COALESCE(ARRAY_LENGTH(`c2`), 0)) - 1)) AS _lu_i LEFT JOIN (SELECT *, _lu_o AS _lu_o0 "
      "FROM UNNEST(`c1`) WITH OFFSET AS _lu_o) AS _lu_a0 ON _lu_i = _lu_a0._lu_o0 LEFT JOIN "
      "(SELECT *, _lu_o AS _lu_o1 FROM UNNEST(`c2`) WITH OFFSET AS _lu_o) AS _lu_a1 ON _lu_i = "
      "_lu_a1._lu_o1 ORDER BY _lu_i) END");
}

// An array of scalars counts towards the length but adds no field; a scalar adds neither.
TEST(ArrayMergeFnTemplates, ArraysOfScalarsAddLengthOnly) {
  const Query q = merge_query("ARRAY_MERGE_FN",
                              {{"c1", dm::make_array(row({{"a", kBigint}}))},
                               {"c2", dm::make_array(kBigint)},
                               {"c3", kBigint}},
                              dm::make_array(row({{"a", kBigint}})));
  // The lengths count as 1, 2 and 0, so there are two elements; the second exists only because of
  // c2 and has a NULL a. The values 7, 8 and 5 appear nowhere.
  EXPECT_EQ(run_duckdb(q.template_sql("M", LanguageEnum::DUCKDB), {"[{'a': 1}]", "[7, 8]", "5"}),
            "[{'a': 1}, {'a': NULL}]");
  // The scalar c3 is left out of the call, but the array of scalars c2 stays.
  EXPECT_EQ(q.template_sql("M", LanguageEnum::DATAFUSION), "ZIP_MERGE(\"c1\", \"c2\")");
  // A scalar counts 0, so the merge is never NULL: Trino has no test of NULL arrays then.
  EXPECT_EQ(q.template_sql("M", LanguageEnum::TRINO),
            "CAST(transform(ARRAY_REMOVE(sequence(0, GREATEST(COALESCE(cardinality(\"c1\"), 0), "
            "COALESCE(cardinality(\"c2\"), 0), 0)), 0), _lu_i -> ROW(CASE WHEN _lu_i <= "
            "cardinality(\"c1\") THEN element_at(\"c1\", _lu_i).\"a\" ELSE NULL END)) AS "
            "ARRAY(ROW(a BIGINT)))");
}

TEST(StageOnlyEntries, UnnestHasNoRenderableSql) {
  const Query q(
      {{"c1", dm::make_array(row({{"a", kBigint}}))}},
      {{"U", "UNNEST", {{"base", dm::Expression::Identifier("c1")}}, row({{"a", kBigint}})}});
  try {
    q.template_sql("U", LanguageEnum::DUCKDB);
    // Reached only if nothing was thrown; without it, a successful rendering would pass unnoticed.
    FAIL() << "rendered";
  } catch (const lumora::shared::LumoraError& e) {
    // The check is on the code, so the message text may change freely.
    EXPECT_EQ(e.code(), "EARLY-SQL-EVALUATION-FAILURE");
  }
}

}  // namespace
