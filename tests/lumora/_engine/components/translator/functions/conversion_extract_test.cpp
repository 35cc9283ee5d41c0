// EXTRACT: fields of a ROW or of every ROW of an array, by name or position, renamed with
// AS; both emitters run in DuckDB, the other dialects' SQL is compared as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Call;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

// These namespace-scope constants are initialised from top to bottom, so the scalar types have to
// stay above kRow, whose initialiser reads both of them.
const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");

// Refers to a whole input column, such as c1, whereas field() below makes a literal that names a
// field inside a row.
ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }
ExprPtr field(const char* name) { return dm::Expression::LiteralField(name); }
// Marks an argument as not given. Inside a list it fills one slot, so that the entries after it
// keep their index.
ExprPtr empty() { return dm::Expression::Empty(); }
ExprPtr list(std::vector<ExprPtr> items) { return dm::ArrayExpr(std::move(items)); }

// Builds a ROW type with the fields in the order given and the names spelled as given. The order
// matters because positions count along it: in kRow, position 1 is Id and position 2 is name.
dm::TypePtr row(std::vector<std::pair<std::string, dm::TypePtr>> fields) {
  std::vector<dm::RowField> out;
  for (auto& [name, type] : fields) out.push_back(dm::RowField{name, type});
  return dm::make_row(std::move(out));
}

// The input row: ROW(Id BIGINT, name VARCHAR); the field names are in mixed case on
// purpose (they reach SQL in lower case).
const dm::TypePtr kRow = row({{"Id", kBigint}, {"name", kVarchar}});
// SQL text for a value of kRow. The cast pins the field types and their order, so that position 2
// is the VARCHAR.
const char* const kRowValue = "{'id': 7, 'name': 'ann'}::STRUCT(id BIGINT, name VARCHAR)";
const char* const kArrayValue =
    "[{'id': 7, 'name': 'ann'}, {'id': 8, 'name': 'bob'}]::STRUCT(id BIGINT, name VARCHAR)[]";

// Builds a query with one input column, c1, and one feature, F, that calls EXTRACT on it. In the
// list forms the three lists run in parallel: entry i of positions or fields picks output i, and
// entry i of as_fields names it. The result type isn't worked out here, so each caller has to pass
// an out type that fits its own selection and names.
Query extract_query(dm::TypePtr base, ExprPtr positions, ExprPtr fields, ExprPtr as_fields,
                    dm::TypePtr out) {
  return Query({{"c1", std::move(base)}}, {{"F",
                                            "EXTRACT",
                                            {{"base", id("c1")},
                                             {"positions", std::move(positions)},
                                             {"fields", std::move(fields)},
                                             {"as_fields", std::move(as_fields)}},
                                            std::move(out)}});
}

// One query with the SQL text of its c1 value and the text expected from DuckDB. Strings inside a
// row or array are expected without quotes, as in {'who': ann, 'id': 7}.
struct RunCase {
  const char* name;
  Query query;
  const char* input;
  const char* expected;
};

// Each form on both emitters, run in DuckDB.
TEST(Extract, EveryFormRunsInDuckDBOnBothEmitters) {
  // Field names match whatever their case: NAME finds name. In the mixed case the lists pair up as
  // (2, empty) and (empty, Id), so the first output is the second field, ann, renamed to who, and
  // the second is Id, 7, which keeps its name and is printed as id.
  const std::vector<RunCase> cases = {
      {"one field of a row", extract_query(kRow, empty(), field("Id"), empty(), kBigint), kRowValue,
       "7"},
      {"one position of a row",
       extract_query(kRow, dm::Expression::LiteralBigint(2), empty(), empty(), kVarchar), kRowValue,
       "ann"},
      {"fields of a row, renamed and reordered",
       extract_query(kRow, list({empty(), empty()}), list({field("name"), field("Id")}),
                     list({field("who"), empty()}), row({{"who", kVarchar}, {"Id", kBigint}})),
       kRowValue, "{'who': ann, 'id': 7}"},
      {"one field of each row",
       extract_query(dm::make_array(kRow), empty(), field("NAME"), empty(),
                     dm::make_array(kVarchar)),
       kArrayValue, "[ann, bob]"},
      {"fields of each row",
       extract_query(dm::make_array(kRow), list({empty(), empty()}),
                     list({field("name"), field("id")}), list({empty(), field("n")}),
                     dm::make_array(row({{"name", kVarchar}, {"n", kBigint}}))),
       kArrayValue, "[{'name': ann, 'n': 7}, {'name': bob, 'n': 8}]"},
      {"a position and a field of each row",
       extract_query(dm::make_array(kRow), list({dm::Expression::LiteralBigint(2), empty()}),
                     list({empty(), field("Id")}), list({field("who"), empty()}),
                     dm::make_array(row({{"who", kVarchar}, {"Id", kBigint}}))),
       kArrayValue, "[{'who': ann, 'id': 7}, {'who': bob, 'id': 8}]"},
      // A row of the fields is built only for a row that is there: a NULL row, and a NULL
      // element, stay NULL rather than rows of NULLs.
      {"fields of a NULL row",
       extract_query(kRow, list({empty(), empty()}), list({field("name"), field("Id")}),
                     list({field("who"), empty()}), row({{"who", kVarchar}, {"Id", kBigint}})),
       "NULL::STRUCT(id BIGINT, name VARCHAR)", "NULL"},
      {"fields of each row beside a NULL row",
       extract_query(dm::make_array(kRow), list({empty(), empty()}),
                     list({field("name"), field("id")}), list({empty(), field("n")}),
                     dm::make_array(row({{"name", kVarchar}, {"n", kBigint}}))),
       "[NULL, {'id': 8, 'name': 'bob'}]::STRUCT(id BIGINT, name VARCHAR)[]",
       "[NULL, {'name': bob, 'n': 8}]"},
  };
  for (const RunCase& c : cases) {
    // Adds the case name to a failure, since the two checks below are shared by all cases.
    SCOPED_TRACE(c.name);
    // Both emitters are held to the same expected text, so they must agree in result though their
    // SQL may differ. EXPECT rather than ASSERT lets the template check and the later cases run
    // after a mismatch.
    EXPECT_EQ(run_duckdb(c.query.tree_sql("F", LanguageEnum::DUCKDB), {c.input}), c.expected);
    EXPECT_EQ(run_duckdb(c.query.template_sql("F", LanguageEnum::DUCKDB), {c.input}), c.expected);
  }
}

// Expected SQL for one dialect, one text for each emitter. An empty text leaves that emitter
// unchecked.
struct TextCase {
  LanguageEnum language;
  const char* tree;
  const char* text;
};

void expect_text(const Query& q, const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    const std::string name(lumora::shared::enum_name(c.language));
    // Looks at the first character, so the pointer must not be null. For an empty text the emitter
    // isn't even called.
    if (*c.tree) {
      EXPECT_EQ(q.tree_sql("F", c.language), c.tree) << name << " tree";
    }
    if (*c.text) {
      EXPECT_EQ(q.template_sql("F", c.language), c.text) << name << " template";
    }
  }
}

TEST(Extract, OneFieldInTheOtherDialects) {
  // The comparison is exact, down to letter case: for Trino the tree emitter writes the field as
  // id and the cast with AS, while the template keeps Id as declared and writes as.
  expect_text(
      extract_query(kRow, empty(), field("Id"), empty(), kBigint),
      {{LanguageEnum::TRINO, "CAST(\"c1\".\"id\" AS BIGINT)", "CAST(\"c1\".\"Id\" as BIGINT)"},
       {LanguageEnum::SQLITE, "CAST(JSON_EXTRACT(\"c1\", '$.id') AS INTEGER)", ""},
       {LanguageEnum::DATAFUSION, "EXTRACT_FIELD(\"c1\", NAMED_STRUCT('id', '_'))", ""}});
  // By position: the 1-based index reaches the subscript unchanged.
  expect_text(extract_query(kRow, dm::Expression::LiteralBigint(1), empty(), empty(), kBigint),
              {{LanguageEnum::TRINO, "CAST(\"c1\"[1] AS BIGINT)", "CAST(\"c1\"[1] as BIGINT)"}});
}

TEST(Extract, FieldListsInTheOtherDialects) {
  const dm::TypePtr out = row({{"who", kVarchar}, {"Id", kBigint}});
  // The Trino lambda and the BigQuery subquery both keep the field names of the source; who
  // appears only in the type of the outer cast, which therefore does the renaming.
  const Query each = extract_query(dm::make_array(kRow), list({empty(), empty()}),
                                   list({field("name"), field("Id")}),
                                   list({field("who"), empty()}), dm::make_array(out));
  expect_text(each, {{LanguageEnum::TRINO,
                      "CAST(TRANSFORM(\"c1\", x -> CASE WHEN x IS NULL THEN NULL ELSE "
                      "row(x.\"name\", x.\"id\") END) AS ARRAY(ROW(who VARCHAR, id BIGINT)))",
                      "CAST(TRANSFORM(\"c1\", x -> CASE WHEN x IS NULL THEN NULL ELSE "
                      "ROW(x.\"name\", x.\"Id\") END) as ARRAY(ROW(who VARCHAR, id BIGINT)))"},
                     // BigQuery has no lambdas: the rows are selected from UNNEST, in the
                     // order of their offsets.
                     {LanguageEnum::BIGQUERY,
                      "CAST(ARRAY(SELECT AS STRUCT x.`name` AS name, x.`id` AS id FROM "
                      "UNNEST(`c1`) AS x WITH OFFSET AS _lu_pos ORDER BY _lu_pos) AS "
                      "ARRAY<STRUCT<who STRING, id INT64>>)",
                      "CAST(ARRAY( SELECT AS STRUCT x.`name`, x.`Id` FROM UNNEST(`c1`) x WITH "
                      "OFFSET AS _lu_pos ORDER BY _lu_pos ) as ARRAY<STRUCT<who STRING, id "
                      "INT64>>)"},
                     // An empty output name keeps the field's own name.
                     {LanguageEnum::DATAFUSION,
                      "EXTRACT_FIELD(\"c1\", NAMED_STRUCT('name', '_', 'id', '_'), "
                      "NAMED_STRUCT('who', '_', 'id', '_'))",
                      ""}});
  // The same selection on a single row needs no lambda or UNNEST. The CASE is still required,
  // because STRUCT over the fields of a NULL row would give a row of NULLs instead of NULL.
  const Query one =
      extract_query(kRow, list({empty(), empty()}), list({field("name"), field("Id")}),
                    list({field("who"), empty()}), out);
  expect_text(one, {{LanguageEnum::BIGQUERY,
                     "CAST(CASE WHEN `c1` IS NULL THEN NULL ELSE STRUCT(`c1`.`name` AS name, "
                     "`c1`.`id` AS id) END AS STRUCT<who STRING, id INT64>)",
                     "CAST(CASE WHEN `c1` IS NULL THEN NULL ELSE STRUCT(`c1`.`name`, `c1`.`Id`) "
                     "END as STRUCT<who STRING, id INT64>)"}});
}

TEST(Extract, RefusesABaseThatIsNoRow) {
  // Runs the single-field form and then the list form, as each has its own wording in the error. A
  // list of one entry is enough to select the list form.
  for (const bool multi : {false, true}) {
    const Query q = multi ? extract_query(kBigint, list({empty()}), list({field("a")}),
                                          list({empty()}), kBigint)
                          : extract_query(kBigint, empty(), field("a"), empty(), kBigint);
    try {
      // Building the tree is enough to raise the error; no SQL is produced or run.
      q.tree("F", LanguageEnum::DUCKDB);
      // Reached only if nothing was thrown. FAIL returns from the test, so the second form is then
      // not tried.
      FAIL() << "no error";
    } catch (const lumora::shared::UserException& e) {
      EXPECT_EQ(e.code(), "EXTRACT-NOT-SUPPORTED");
      // The message names the base type and the feature, so it depends on kBigint and on the name
      // F set in extract_query.
      EXPECT_EQ(e.message(), std::string(multi ? "EXTRACT() multi-field form is not available"
                                               : "EXTRACT() is not available") +
                                 " for base type BIGINT when defining feature F.");
    }
  }
}

}  // namespace
