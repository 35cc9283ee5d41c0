// The row chapter: ROW_CONSTRUCTOR, CARRY, MERGE_FN and ARRAY_MERGE_FN on both emitters
// (DuckDB output run in DuckDB), their trees in the other dialects and their refusals.
#include "lumora/_engine/components/translator/catalogue/omrel/row.hpp"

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
using catalogue_test::user_error_of;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

// These stay above kLeft and kRight, which are built from them: objects at namespace scope in one
// source file are initialised in the order they are defined, so a row type defined earlier would
// copy pointers not yet set.
const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");
const dm::TypePtr kDouble = dm::make_scalar("DOUBLE");
const dm::TypePtr kBoolean = dm::make_scalar("BOOLEAN");

// Names an input column of the query under test, so the text has to match a name in that Query's
// first list, such as "c1".
ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }
ExprPtr ids(const std::vector<std::string>& names) { return dm::Expression::IdentifierList(names); }
// Builds a ROW type whose field order is the order of the pairs. Names are passed on as written:
// "Name" and "Col2" keep their capitals here, and the lower case in the expected SQL comes from
// the emitters.
dm::TypePtr row(std::vector<std::pair<std::string, dm::TypePtr>> fields) {
  std::vector<dm::RowField> out;
  for (auto& [name, type] : fields) out.push_back(dm::RowField{name, type});
  return dm::make_row(std::move(out));
}

// Both emitters give the same DuckDB value.
void expect_duckdb_value(const Query& q, const std::string& feature,
                         const std::vector<std::string>& values, const std::string& expected) {
  // The values are SQL expressions, given in the order of the query's columns, while the expected
  // string is DuckDB's printed result. A string therefore goes in as 'x' with its quotes and comes
  // back as a bare x. Both checks are non-fatal, so a failure of the tree does not hide one of the
  // template.
  EXPECT_EQ(run_duckdb(q.tree_sql(feature, LanguageEnum::DUCKDB), values), expected) << "tree";
  EXPECT_EQ(run_duckdb(q.template_sql(feature, LanguageEnum::DUCKDB), values), expected)
      << "template";
}

// --- ROW_CONSTRUCTOR

Query row_query(dm::TypePtr type) {
  // The two expressions and the two field names are fixed and only the feature's type varies. That
  // lets a test pass a type that disagrees with the arguments, such as a row of one field or a
  // plain scalar.
  return Query({{"c1", kBigint}, {"c2", kVarchar}},
               {{"R",
                 "ROW_CONSTRUCTOR",
                 {{"expressions", ids({"c1", "c2"})},
                  {"fields", dm::Expression::LiteralFieldList({"Name", "b"})}},
                 std::move(type)}});
}

TEST(RowConstructor, NamesComeFromTheFeatureTypeInEveryDialect) {
  const Query q = row_query(row({{"Name", kBigint}, {"b", kVarchar}}));
  expect_duckdb_value(q, "R", {"7", "'x'"}, "{'name': 7, 'b': x}");
  struct Case {
    LanguageEnum language;
    const char* tree;
    const char* text;
  };
  // Trino and BigQuery build the row by position and get the names from the cast around it, so the
  // cast also carries the dialect's type names (BIGINT becomes INT64 in BigQuery). DataFusion puts
  // each name beside its value and needs no cast.
  const std::vector<Case> cases = {
      {LanguageEnum::TRINO, "CAST(ROW(\"c1\", \"c2\") AS ROW(name BIGINT, b VARCHAR))",
       "CAST(ROW(\"c1\", \"c2\") AS ROW(name BIGINT, b VARCHAR))"},
      {LanguageEnum::BIGQUERY, "CAST(STRUCT(`c1`, `c2`) AS STRUCT<name INT64, b STRING>)",
       "CAST(STRUCT(`c1`, `c2`) AS STRUCT<name INT64, b STRING>)"},
      {LanguageEnum::DATAFUSION, "NAMED_STRUCT('name', \"c1\", 'b', \"c2\")",
       "NAMED_STRUCT('name', \"c1\", 'b', \"c2\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q.tree_sql("R", c.language), c.tree) << lumora::shared::enum_name(c.language);
    EXPECT_EQ(q.template_sql("R", c.language), c.text) << lumora::shared::enum_name(c.language);
  }
}

// DuckDB and DataFusion pair fields with values only as far as both lists go.
TEST(RowConstructor, PairsStopAtTheShorterList) {
  // The type has the single field a against the columns c1 and c2, so a pairs with c1 and c2 is
  // dropped. The fields argument still says Name and b, yet the key written is a, which shows that
  // the type decides the names.
  const Query q = row_query(row({{"a", kBigint}}));
  EXPECT_EQ(q.tree_sql("R", LanguageEnum::DATAFUSION), "NAMED_STRUCT('a', \"c1\")");
  expect_duckdb_value(q, "R", {"7", "'x'"}, "{'a': 7}");
}

TEST(RowConstructor, Refusals) {
  // The type is checked before the dialect.
  const Query scalar = row_query(kBigint);
  // This refusal is an ApplicationException, caught by hand so that code and message are compared
  // separately. The dialect refusal further down goes through user_error_of, which gives both
  // joined as "code: message".
  try {
    scalar.tree("R", LanguageEnum::SNOWFLAKE);
    FAIL() << "no error";
  } catch (const lumora::shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "ROW-CONSTRUCTOR-TYPE");
    EXPECT_EQ(e.message(),
              "ROW_CONSTRUCTOR() expected a ROW type on feature 'R'; got "
              "ScalarType(name='BIGINT').");
  }
  // A well-formed ROW type gets past the type check, so the refusal that follows can only come
  // from the dialect.
  const Query q = row_query(row({{"a", kBigint}, {"b", kVarchar}}));
  EXPECT_EQ(user_error_of([&] { q.tree("R", LanguageEnum::POSTGRES); }),
            "ROW-CONSTRUCTOR-NOT-SUPPORTED-DIALECT: ROW_CONSTRUCTOR() is not available for SQL "
            "dialect POSTGRES when defining feature R.");
}

// --- CARRY

Query carry_query() {
  // The feature's type has to list the base row's fields first and then the names in as_fields: a
  // from c1, then n for c2. A value added to "add" needs a matching name in as_fields and a
  // matching field in the type.
  return Query({{"c1", dm::make_array(row({{"a", kBigint}}))}, {"c2", kBigint}},
               {{"C",
                 "CARRY",
                 {{"base", id("c1")},
                  {"add", ids({"c2"})},
                  {"as_fields", dm::Expression::LiteralFieldList({"n"})}},
                 dm::make_array(row({{"a", kBigint}, {"n", kBigint}}))}});
}

TEST(Carry, BroadcastsTheValuesIntoEveryRow) {
  const Query q = carry_query();
  expect_duckdb_value(q, "C", {"[{'a': 1}, {'a': 2}]::STRUCT(a BIGINT)[]", "99"},
                      "[{'a': 1, 'n': 99}, {'a': 2, 'n': 99}]");
  // An empty base has no row to carry the value into, so the result is an empty array and 99
  // appears nowhere. The cast gives the literal its row type, which a bare [] does not state.
  expect_duckdb_value(q, "C", {"[]::STRUCT(a BIGINT)[]", "99"}, "[]");
  // Trino keeps the base fields by position (1-based in Trino's SQL) before the values.
  EXPECT_EQ(
      q.tree_sql("C", LanguageEnum::TRINO),
      "CAST(TRANSFORM(\"c1\", _lu_x -> row(_lu_x[1], \"c2\")) AS ARRAY(ROW(a BIGINT, n BIGINT)))");
  // The value is wrapped as a one-field row and repeated once per base row, then zipped with the
  // base. With two base rows and 99, two copies of {n: 99} are merged by position.
  EXPECT_EQ(q.tree_sql("C", LanguageEnum::DATAFUSION),
            "CAST(zip_merge(\"c1\", array_repeat(NAMED_STRUCT('n', \"c2\"), CARDINALITY(\"c1\"))) "
            "AS ARRAY<STRUCT<\"a\" BIGINT, \"n\" BIGINT>>)");
  // The templates add exactly the fields after the base rows' own.
  const std::vector<std::pair<LanguageEnum, const char*>> templates = {
      {LanguageEnum::TRINO,
       "CAST(transform(\"c1\", _lu_x -> CAST(ROW(_lu_x[1], \"c2\"\n) AS ROW(a BIGINT, n BIGINT))) "
       "AS "
       "ARRAY(ROW(a BIGINT, n BIGINT)))"},
      {LanguageEnum::BIGQUERY,
       "CASE WHEN `c1` IS NULL THEN NULL ELSE ARRAY(SELECT AS STRUCT _lu_base_row.`a`, `c2` AS "
       "`n`\nFROM UNNEST(`c1`) AS _lu_base_row WITH OFFSET AS _lu_base_pos ORDER BY _lu_base_pos) "
       "END"},
      {LanguageEnum::DATAFUSION,
       "ZIP_MERGE(\"c1\", array_repeat(named_struct(\n'n', \"c2\"\n), array_length(\"c1\")))"},
  };
  // These are exact text comparisons, so the line breaks a template leaves in its output are part
  // of the expected strings.
  for (const auto& [language, expected] : templates)
    EXPECT_EQ(q.template_sql("C", language), expected) << lumora::shared::enum_name(language);
  // BigQuery's tree is the template's query over the unnested rows, cast to the type.
  EXPECT_EQ(
      q.tree_sql("C", LanguageEnum::BIGQUERY),
      "CAST(CASE WHEN `c1` IS NULL THEN NULL ELSE ARRAY(SELECT AS STRUCT _lu_base_row.a, `c2` "
      "AS n FROM UNNEST(`c1`) AS _lu_base_row WITH OFFSET AS _lu_base_pos ORDER BY "
      "_lu_base_pos) END AS ARRAY<STRUCT<a INT64, n INT64>>)");
}

// --- MERGE_FN and ARRAY_MERGE_FN

const dm::TypePtr kLeft = row({{"col1", kBigint}, {"Col2", kVarchar}});
// No field name is shared with kLeft, so nothing below depends on how a repeated name would be
// resolved.
const dm::TypePtr kRight = row({{"col3", kDouble}, {"col4", kBoolean}});

// The result type is passed in rather than derived from the two inputs, so callers spell out the
// left fields followed by the right ones. The names c1, c2 and M are fixed here, and the expected
// SQL relies on them.
Query merge_query(const char* function, dm::TypePtr left, dm::TypePtr right, dm::TypePtr out) {
  return Query({{"c1", std::move(left)}, {"c2", std::move(right)}},
               {{"M", function, {{"expressions", ids({"c1", "c2"})}}, std::move(out)}});
}

TEST(MergeFn, MergesTheRowsFieldsInArgumentOrder) {
  const dm::TypePtr merged =
      row({{"col1", kBigint}, {"Col2", kVarchar}, {"col3", kDouble}, {"col4", kBoolean}});
  const Query q = merge_query("MERGE_FN", kLeft, kRight, merged);
  EXPECT_EQ(run_duckdb(q.tree_sql("M", LanguageEnum::DUCKDB),
                       {"{'col1': 1, 'col2': 'a'}", "{'col3': 1.5, 'col4': true}"}),
            "{'col1': 1, 'col2': a, 'col3': 1.5, 'col4': true}");
  // Positions restart at 1 for each argument: the third output field, col3, is read as "c2"[1],
  // not as a third position of one combined row.
  EXPECT_EQ(q.tree_sql("M", LanguageEnum::TRINO),
            "CAST(ROW(\"c1\"[1], \"c1\"[2], \"c2\"[1], \"c2\"[2]) AS ROW(col1 BIGINT, col2 "
            "VARCHAR, col3 DOUBLE, col4 BOOLEAN))");
  // BigQuery reads the fields by name, as written.
  EXPECT_EQ(q.tree_sql("M", LanguageEnum::BIGQUERY),
            "CAST(STRUCT(`c1`.col1, `c1`.Col2, `c2`.col3, `c2`.col4) AS STRUCT<col1 INT64, col2 "
            "STRING, col3 FLOAT64, col4 BOOL>)");
  // Nothing is rebuilt field by field and no cast follows, so names and types are left to
  // struct_merge.
  EXPECT_EQ(q.tree_sql("M", LanguageEnum::DATAFUSION), "struct_merge(\"c1\", \"c2\")");
  // One row passes through unchanged where no cast follows; Trino still rebuilds it.
  const Query one({{"c1", kLeft}}, {{"M", "MERGE_FN", {{"expressions", ids({"c1"})}}, kLeft}});
  EXPECT_EQ(one.tree_sql("M", LanguageEnum::DUCKDB), "\"c1\"");
  EXPECT_EQ(one.tree_sql("M", LanguageEnum::TRINO),
            "CAST(ROW(\"c1\"[1], \"c1\"[2]) AS ROW(col1 BIGINT, col2 VARCHAR))");
  EXPECT_EQ(user_error_of([&] { q.tree("M", LanguageEnum::SQLITE); }),
            "MERGE-FN-NOT-SUPPORTED-DIALECT: MERGE_FN() is not available for SQL dialect SQLITE "
            "when defining feature M.");
}

// With arrays of two and one rows, the greatest length is 2. Trino's SEQUENCE(0, 2) gives 0, 1, 2,
// and removing 0 leaves positions 1 and 2; position 2 is past the end of c2, so its fields become
// NULL. BigQuery counts from 0, so it generates 0 and 1, and the left join finds no c2 row at
// offset 1.
TEST(ArrayMergeFn, MergesByPositionUpToTheLongestArray) {
  const Query q = merge_query(
      "ARRAY_MERGE_FN", dm::make_array(kLeft), dm::make_array(kRight),
      dm::make_array(
          row({{"col1", kBigint}, {"Col2", kVarchar}, {"col3", kDouble}, {"col4", kBoolean}})));
  // The second row has no partner on the right. It is kept, with col3 and col4 present as NULL,
  // rather than cut off at the shorter array.
  EXPECT_EQ(run_duckdb(q.tree_sql("M", LanguageEnum::DUCKDB),
                       {"[{'col1': 1, 'col2': 'a'}, {'col1': 2, 'col2': 'b'}]",
                        "[{'col3': 1.5, 'col4': true}]"}),
            "[{'col1': 1, 'col2': a, 'col3': 1.5, 'col4': true}, {'col1': 2, 'col2': b, 'col3': "
            "NULL, 'col4': NULL}]");
  // A NULL array counts as empty.
  EXPECT_EQ(run_duckdb(q.tree_sql("M", LanguageEnum::DUCKDB),
                       {"[{'col1': 1, 'col2': 'a'}]", "NULL::STRUCT(col3 DOUBLE, col4 BOOLEAN)[]"}),
            "[{'col1': 1, 'col2': a, 'col3': NULL, 'col4': NULL}]");
  // Trino guards each field access past the end of a shorter array, walks SEQUENCE(0, n)
  // without its 0 (SEQUENCE(1, 0) counts down to [1, 0], whose position 0 ELEMENT_AT
  // refuses) and gives NULL when every array is NULL, as DuckDB does.
  EXPECT_EQ(q.tree_sql("M", LanguageEnum::TRINO),
            "CASE WHEN \"c1\" IS NULL AND \"c2\" IS NULL THEN NULL ELSE "
            "CAST(TRANSFORM(ARRAY_REMOVE(SEQUENCE(0, GREATEST(COALESCE(CARDINALITY(\"c1\"), 0), "
            "COALESCE(CARDINALITY(\"c2\"), 0))), 0), _lu_i -> "
            "row(IF(ELEMENT_AT(\"c1\", _lu_i) IS NULL, NULL, ELEMENT_AT(\"c1\", _lu_i).col1), "
            "IF(ELEMENT_AT(\"c1\", _lu_i) IS NULL, NULL, ELEMENT_AT(\"c1\", _lu_i).col2), "
            "IF(ELEMENT_AT(\"c2\", _lu_i) IS NULL, NULL, ELEMENT_AT(\"c2\", _lu_i).col3), "
            "IF(ELEMENT_AT(\"c2\", _lu_i) IS NULL, NULL, ELEMENT_AT(\"c2\", _lu_i).col4))) AS "
            "ARRAY(ROW(col1 BIGINT, col2 VARCHAR, col3 DOUBLE, col4 BOOLEAN))) END");
  // The SQL holds no length arithmetic or NULL test, unlike the Trino and BigQuery forms: pairing
  // the rows is left to zip_merge, and the cast then fixes the field names and types.
  EXPECT_EQ(q.tree_sql("M", LanguageEnum::DATAFUSION),
            "CAST(zip_merge(\"c1\", \"c2\") AS ARRAY<STRUCT<\"col1\" BIGINT, \"col2\" VARCHAR, "
            "\"col3\" DOUBLE, \"col4\" BOOLEAN>>)");
  // BigQuery joins each array by its offset to the positions up to the greatest length, a
  // NULL array counting as empty, and gives NULL when every array is NULL.
  EXPECT_EQ(q.tree_sql("M", LanguageEnum::BIGQUERY),
            "CASE WHEN `c1` IS NULL AND `c2` IS NULL THEN NULL ELSE ARRAY(SELECT AS STRUCT "
            "_lu_a0.col1, _lu_a0.col2, _lu_a1.col3, _lu_a1.col4 FROM UNNEST(GENERATE_ARRAY(0, "
            "GREATEST(COALESCE(ARRAY_LENGTH(`c1`), 0), COALESCE(ARRAY_LENGTH(`c2`), 0)) - 1)) AS "
            "_lu_i LEFT JOIN (SELECT *, _lu_o AS _lu_o0 FROM UNNEST(`c1`) WITH OFFSET AS _lu_o) AS "
            "_lu_a0 ON _lu_i = _lu_a0._lu_o0 LEFT JOIN (SELECT *, _lu_o AS _lu_o1 FROM "
            "UNNEST(`c2`) WITH OFFSET AS _lu_o) AS _lu_a1 ON _lu_i = _lu_a1._lu_o1 ORDER BY "
            "_lu_i) END");
}

}  // namespace
