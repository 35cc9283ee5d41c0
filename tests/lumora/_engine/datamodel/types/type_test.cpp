// The type model: how types are written per language, read back, compared, and how the
// dialect type names and the type templates agree with what the classes write.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/test_support.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/datamodel/types/definitions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::datamodel {
namespace {

using shared::DataTypeEnum;
using shared::LanguageEnum;

// Pins down the type model: the text a type gets in each language, the reading of such text,
// equality, families and predicates. Tables pair built types with their expected text, and several
// tests close the loop by parsing the text and comparing the types, so a change in the writer has
// to be matched in the reader. The same texts are checked against the type templates and the
// dialect name table, which must agree with serialize. The row built here has mixed-case field
// names, which shows that names are written in lower case.
TypePtr row_id_name() {
  return make_row(
      {RowField("Id", make_scalar("BIGINT")), RowField("Name", make_scalar("VARCHAR"))});
}

// A container writes its members in the language it is written in itself, so BIGINT inside an
// array becomes INT64 in BigQuery and Int64 in the Arrow form. Parameters depend on the language
// too: DuckDB drops the timestamp precision, and the entity after the # appears in OMREL but not
// in DuckDB.
TEST(TypeModel, SerializesPerLanguage) {
  struct Case {
    TypePtr type;
    LanguageEnum language;
    std::string expected;
  };
  // A half-specified DECIMAL keeps its comma, so scale 2 alone is DECIMAL(,2) and width 10 alone
  // is DECIMAL(10,); without the comma the two could not be told apart when read back. DuckDB
  // field names are quoted and a quote inside a name is doubled.
  const std::vector<Case> cases = {
      {make_scalar("INT"), LanguageEnum::DUCKDB, "INTEGER"},
      {make_scalar("INT"), LanguageEnum::TRINO, "INT"},
      {make_scalar("BIGINT"), LanguageEnum::BIGQUERY, "INT64"},
      {make_scalar("BIGINT"), LanguageEnum::SQLITE, "INTEGER"},
      {make_scalar("JSON"), LanguageEnum::DATAFUSION, "VARCHAR"},
      {make_scalar("JSON"), LanguageEnum::DATAFUSION_ARROW, "Utf8"},
      {make_scalar("INTERVAL"), LanguageEnum::TRINO, "INTERVAL DAY TO SECOND"},
      {make_scalar("INTERVAL"), LanguageEnum::DUCKDB, "INTERVAL"},
      // Trino has no FLOAT: its single-precision type is REAL, also inside a row.
      {make_scalar("FLOAT"), LanguageEnum::TRINO, "REAL"},
      {make_row({RowField("f", make_scalar("FLOAT"))}), LanguageEnum::TRINO, "ROW(f REAL)"},
      {make_scalar("GEOG_POINT"), LanguageEnum::DUCKDB, "GEOMETRY"},
      {make_scalar("GEOM_MULTIANY"), LanguageEnum::TRINO, "GEOMETRY"},
      {make_scalar("GEOG_POINT"), LanguageEnum::BIGQUERY, "GEOG_POINT"},
      {make_scalar("VARCHAR", {.entity = "customer"}), LanguageEnum::OMREL, "VARCHAR#customer"},
      {make_scalar("VARCHAR", {.entity = "customer"}), LanguageEnum::DUCKDB, "VARCHAR"},
      {make_scalar("DECIMAL", {.width = 10, .scale = 2}), LanguageEnum::OMREL, "DECIMAL(10,2)"},
      {make_scalar("DECIMAL", {.width = 10, .scale = 2}), LanguageEnum::BIGQUERY, "NUMERIC(10,2)"},
      {make_scalar("DECIMAL", {.scale = 2}), LanguageEnum::OMREL, "DECIMAL(,2)"},
      {make_scalar("DECIMAL", {.width = 10}), LanguageEnum::OMREL, "DECIMAL(10,)"},
      {make_scalar("DECIMAL"), LanguageEnum::OMREL, "DECIMAL"},
      {make_scalar("TIMESTAMP", {.precision = 3, .with_time_zone = true}), LanguageEnum::OMREL,
       "TIMESTAMPTZ(3)"},
      {make_scalar("TIMESTAMP"), LanguageEnum::OMREL, "TIMESTAMP"},
      {make_scalar("TIMESTAMP", {.precision = 6, .with_time_zone = false}), LanguageEnum::TRINO,
       "TIMESTAMP(6)"},
      {make_scalar("TIMESTAMP", {.precision = 3, .with_time_zone = false}), LanguageEnum::DUCKDB,
       "TIMESTAMP"},
      {make_scalar("TIMESTAMP", {.precision = 3, .with_time_zone = true}), LanguageEnum::DUCKDB,
       "TIMESTAMPTZ"},
      {make_array(make_scalar("BIGINT")), LanguageEnum::OMREL, "ARRAY<BIGINT>"},
      {make_array(make_scalar("BIGINT")), LanguageEnum::DUCKDB, "BIGINT[]"},
      {make_array(make_scalar("BIGINT")), LanguageEnum::TRINO, "ARRAY(BIGINT)"},
      {make_array(make_scalar("BIGINT")), LanguageEnum::BIGQUERY, "ARRAY<INT64>"},
      {make_array(make_scalar("BIGINT")), LanguageEnum::DATAFUSION_ARROW, "List(Int64)"},
      {make_array(make_scalar("BIGINT")), LanguageEnum::POSTGRES, "ARRAY<BIGINT>"},
      {row_id_name(), LanguageEnum::OMREL, "ROW<id BIGINT, name VARCHAR>"},
      {row_id_name(), LanguageEnum::TRINO, "ROW(id BIGINT, name VARCHAR)"},
      {row_id_name(), LanguageEnum::DUCKDB, "ROW(\"id\" BIGINT, \"name\" VARCHAR)"},
      {row_id_name(), LanguageEnum::BIGQUERY, "STRUCT<id INT64, name STRING>"},
      {row_id_name(), LanguageEnum::DATAFUSION, "STRUCT<id BIGINT, name VARCHAR>"},
      {row_id_name(), LanguageEnum::DATAFUSION_ARROW,
       "Struct(\"id\": nullable Int64, \"name\": nullable Utf8)"},
      {make_row({}), LanguageEnum::TRINO, "ROW()"},
      {make_row({RowField("a\"b", make_scalar("INT"))}), LanguageEnum::DUCKDB,
       "ROW(\"a\"\"b\" INTEGER)"},
      {make_array(row_id_name()), LanguageEnum::DUCKDB, "ROW(\"id\" BIGINT, \"name\" VARCHAR)[]"},
  };
  for (const Case& c : cases) {
    // The repr in the failure text shows parameters that the serialized form may leave out, such
    // as the entity in DuckDB.
    EXPECT_EQ(c.type->serialize(c.language), c.expected)
        << c.type->repr() << " in " << shared::enum_name(c.language);
  }
}

// What the classes write is what the type templates render for the same parts.
TEST(TypeModel, AgreesWithTheTypeTemplates) {
  using pycompat::Value;
  // A field reaches the templates as plain values, with its type already written out. The name is
  // passed as Id, yet OMREL has to show id. name_duckdb comes in lower case but without quotes, so
  // the quotes in the DuckDB text have to come from the template.
  auto field = [](const char* name, const char* type) {
    return Value::dict(
        {{"name", name}, {"name_duckdb", pycompat::lower(name)}, {"field_type", type}});
  };
  Value fields = Value::list({field("Id", "BIGINT"), field("Name", "VARCHAR")});
  struct Case {
    std::string key;
    Value values;
    TypePtr type;
    LanguageEnum language;
  };
  // Each row describes one type twice: values feeds the template and type feeds serialize, so both
  // must be changed together. Element and key types in values are already spelled for the target
  // language, as in STRUCT<id INT64> for BigQuery, while serialize works them out itself. An index
  // passes its key alone, because this form does not show the mapped type.
  const std::vector<Case> cases = {
      {"RowType", Value::dict({{"fields", fields}}), row_id_name(), LanguageEnum::OMREL},
      {"RowTypeDUCKDB", Value::dict({{"fields", fields}}), row_id_name(), LanguageEnum::DUCKDB},
      {"RowTypeTRINO", Value::dict({{"fields", fields}}), row_id_name(), LanguageEnum::TRINO},
      {"RowTypeDATAFUSION", Value::dict({{"fields", fields}}), row_id_name(),
       LanguageEnum::DATAFUSION},
      {"RowTypeTRINO", Value::dict({{"fields", Value::list()}}), make_row({}), LanguageEnum::TRINO},
      {"ArrayTypeDUCKDB", Value::dict({{"element_type", "BIGINT"}}),
       make_array(make_scalar("BIGINT")), LanguageEnum::DUCKDB},
      {"ArrayTypeTRINO", Value::dict({{"element_type", "BIGINT"}}),
       make_array(make_scalar("BIGINT")), LanguageEnum::TRINO},
      {"ArrayType", Value::dict({{"element_type", "BIGINT"}}), make_array(make_scalar("BIGINT")),
       LanguageEnum::OMREL},
      {"TimestampType",
       Value::dict({{"with_time_zone", true}, {"precision", 3}, {"base", "TIMESTAMP"}}),
       make_scalar("TIMESTAMP", {.precision = 3, .with_time_zone = true}), LanguageEnum::OMREL},
      {"TimestampType",
       Value::dict({{"with_time_zone", false}, {"precision", Value()}, {"base", "TIMESTAMP"}}),
       make_scalar("TIMESTAMP"), LanguageEnum::OMREL},
      {"DecimalType", Value::dict({{"base", "NUMERIC"}, {"width", Value()}, {"scale", 2}}),
       make_scalar("DECIMAL", {.scale = 2}), LanguageEnum::BIGQUERY},
      {"ScalarTypeOMREL", Value::dict({{"name", "VARCHAR"}, {"entity", "customer"}}),
       make_scalar("VARCHAR", {.entity = "customer"}), LanguageEnum::OMREL},
      {"ScalarTypeOMREL", Value::dict({{"name", "VARCHAR"}, {"entity", Value()}}),
       make_scalar("VARCHAR"), LanguageEnum::OMREL},
      {"IndexType", Value::dict({{"key_type", "VARCHAR#customer"}}),
       make_index(make_scalar("VARCHAR", {.entity = "customer"}), make_scalar("BIGINT")),
       LanguageEnum::OMREL},
      {"IndexType", Value::dict({{"key_type", "STRUCT<id INT64>"}}),
       make_index(make_row({RowField("Id", make_scalar("BIGINT"))}),
                  make_array(make_scalar("BIGINT"))),
       LanguageEnum::BIGQUERY},
  };
  for (const Case& c : cases) {
    // The lookup gives an optional. The assertion leaves the test on an unknown key, because the
    // line after it dereferences the result.
    auto text = type_template(c.key);
    ASSERT_TRUE(text.has_value()) << c.key;
    EXPECT_EQ(shared::TemplateCompiled(*text).render(c.values), c.type->serialize(c.language))
        << c.key;
  }
  // A template added or removed changes the 17, and one placed before RowType or after IndexType
  // changes one of the ends.
  EXPECT_EQ(type_templates().size(), 17u);
  EXPECT_EQ(type_templates().front().key, "RowType");
  EXPECT_EQ(type_templates().back().key, "IndexType");
  EXPECT_EQ(shared::TemplateCompiled(*type_template("IndexType")).render({{"key_type", "BIGINT"}}),
            "INDEX(BIGINT)");
}

TEST(TypeModel, DialectTypeNames) {
  EXPECT_EQ(dialect_type_name(LanguageEnum::DUCKDB, "INT"), "INTEGER");
  // OMREL and SNOWFLAKE are not among the six languages with a table, so a name comes back as it
  // was given.
  EXPECT_EQ(dialect_type_name(LanguageEnum::OMREL, "INT"), "INT");
  EXPECT_EQ(dialect_type_name(LanguageEnum::SNOWFLAKE, "BIGINT"), "BIGINT");
  EXPECT_EQ(dialect_type_name(LanguageEnum::DATAFUSION_ARROW, "BOOLEAN"), "Boolean");
  // Every language entry and pair of the table.
  std::size_t pairs = 0;
  for (const auto& [language, names] : type_mappings()) pairs += names.size();
  EXPECT_EQ(type_mappings().size(), 6u);
  // DuckDB: the 14 geographic types and one more; Trino: those and three more (its INTERVAL,
  // its TIMESTAMP to the microsecond and its REAL); BigQuery 8, DataFusion 1, the Arrow names
  // 9, SQLite 4.
  EXPECT_EQ(dialect_type_name(LanguageEnum::TRINO, "TIMESTAMP"), "TIMESTAMP(6)");
  // 15 for DuckDB, 17 for Trino, 8, 1, 9 and 4 add up to 54. A new pair in the table has to be
  // counted here.
  EXPECT_EQ(pairs, 54u);
}

// The indexed lookups against the table itself: every mapped name of every language is
// found by name and by member, and every other member keeps its own name.
TEST(TypeModel, DialectTypeNamesAgreeWithTheTable) {
  for (const LanguageEnum language : shared::enum_members<LanguageEnum>()) {
    const auto lang = type_mappings().find(language);
    for (const DataTypeEnum type : shared::enum_members<DataTypeEnum>()) {
      const std::string_view name = shared::enum_name(type);
      // The member's own name is the default and gives way only to an entry in the table. A
      // language without a table therefore keeps the default for every member.
      std::string_view expected = name;
      if (lang != type_mappings().end()) {
        const auto it = lang->second.find(name);
        if (it != lang->second.end()) expected = it->second;
      }
      // The overload that takes text and the one that takes the enum are held to the same
      // expectation, so they cannot drift apart.
      EXPECT_EQ(dialect_type_name(language, name), expected) << name;
      EXPECT_EQ(dialect_type_name(language, type), expected) << name;
    }
    // Past this point lang is dereferenced, which is not allowed for the end iterator of a
    // language without a table.
    if (lang == type_mappings().end()) continue;
    // This pass starts from the keys of the table, so it also reaches an entry whose key is not a
    // member of DataTypeEnum, which the loop over members would miss.
    for (const auto& [name, spelling] : lang->second)
      EXPECT_EQ(dialect_type_name(language, std::string_view(name)), spelling) << name;
  }
  // Names that are no member and no entry, near ones included, are written as given.
  for (std::string_view name : {"", "IN", "INTS", "int", "ZZZ"})
    EXPECT_EQ(dialect_type_name(LanguageEnum::DUCKDB, name), name) << name;
}

TEST(TypeModel, ReadsBackWhatItWrites) {
  // These texts are in the exact spelling that the OMREL writer uses, so they must come back
  // character for character. An entity may contain a dot and may follow a parameter list, as in
  // TIMESTAMP(3)#event. In ARRAY<ARRAY<DECIMAL(4,1)>> the two adjacent closing brackets end two
  // different arrays.
  const std::vector<std::string> texts = {
      "BIGINT",
      "VARCHAR#customer",
      "VARCHAR#ns.customer",
      "DECIMAL(10,2)",
      "DECIMAL(,2)",
      "DECIMAL(10,)",
      "DECIMAL",
      "TIMESTAMP(6)",
      "TIMESTAMPTZ",
      "TIMESTAMPTZ(3)",
      "TIMESTAMP(3)#event",
      "ARRAY<ARRAY<DECIMAL(4,1)>>",
      "ROW<>",
      "TYPE",
      "UNSPECIFIED",
      "ROW<id BIGINT, tags ARRAY<VARCHAR>>",
      "ARRAY<ROW<a ROW<b INT>>>",
  };
  for (const std::string& text : texts) {
    TypePtr t = deserialize_type(text);
    EXPECT_EQ(t->serialize(LanguageEnum::OMREL), text);
    // The second parse builds a separate object, so this compares the types by content and not by
    // pointer.
    EXPECT_EQ(*deserialize_type(t->serialize(LanguageEnum::OMREL)), *t) << text;
  }
  // Blanks and the letter case of type names do not matter when reading, although the writer never
  // produces this spelling.
  EXPECT_EQ(*deserialize_type(" array < bigint > "), *make_array(make_scalar("BIGINT")));
  // The quotes let a field name contain a blank and are not part of the name.
  EXPECT_EQ(*deserialize_type("ROW<\"my field\" INT>"),
            *make_row({RowField("my field", make_scalar("INT"))}));
  // TIMESTAMPTZ is a spelling and not a type name of its own: it reads as TIMESTAMP with
  // with_time_zone set.
  EXPECT_EQ(*deserialize_type("TIMESTAMPTZ(3)"),
            *make_scalar("TIMESTAMP", {.precision = 3, .with_time_zone = true}));
  // Queries write the members of ARRAY and ROW in round brackets; both spellings read alike.
  const std::vector<std::pair<std::string, std::string>> round = {
      {"ARRAY(BIGINT)", "ARRAY<BIGINT>"},
      {"ROW(name VARCHAR, age BIGINT)", "ROW<name VARCHAR, age BIGINT>"},
      {"ARRAY(ROW(name VARCHAR, d DECIMAL(10, 2)))", "ARRAY<ROW<name VARCHAR, d DECIMAL(10,2)>>"},
      {"ARRAY<ROW(a INT)>", "ARRAY<ROW<a INT>>"},
      {"ROW()", "ROW<>"},
  };
  // The round spelling is not what the OMREL writer produces, so the two are compared as parsed
  // types and not as text. Kinds of bracket may be mixed between levels, as in ARRAY<ROW(a INT)>,
  // as long as each one is closed by its own kind.
  for (const auto& [text, angled] : round) {
    EXPECT_EQ(*deserialize_type(text), *deserialize_type(angled)) << text;
  }
}

// The stored form writes an index with the type each key maps to, so a unique and a multi
// index over one key read back as themselves; other types are stored as their OMREL form.
TEST(TypeModel, StoredFormReadsBackIndexes) {
  const TypePtr bigint = make_scalar("BIGINT");
  const TypePtr unique = make_index(make_scalar("VARCHAR", {.entity = "customer"}), bigint);
  // The mapped type alone decides the kind of index: BIGINT makes it unique and an array of BIGINT
  // makes it multi. make_index takes no flag for it.
  const TypePtr multi = make_index(bigint, make_array(bigint));
  const std::vector<std::pair<TypePtr, std::string>> cases = {
      {unique, "INDEX(VARCHAR#customer, BIGINT)"},
      {multi, "INDEX(BIGINT, ARRAY<BIGINT>)"},
      {make_index(make_row({RowField("a", bigint), RowField("b", bigint)}), bigint),
       "INDEX(ROW<a BIGINT, b BIGINT>, BIGINT)"},
      {make_row({RowField("my i", multi), RowField("n", bigint)}),
       "ROW<\"my i\" INDEX(BIGINT, ARRAY<BIGINT>), n BIGINT>"},
      {make_array(unique), "ARRAY<INDEX(VARCHAR#customer, BIGINT)>"},
      {make_row({RowField("id", make_array(bigint))}), "ROW<id ARRAY<BIGINT>>"},
  };
  for (const auto& [type, text] : cases) {
    // The entity and the mapped type have to survive at whatever depth the index sits, in an array
    // or in a row field, because the reader has nothing but this text to rebuild the type from. A
    // field name with a blank is quoted, a plain one such as n is not.
    EXPECT_EQ(serialize_stored(*type), text);
    EXPECT_EQ(*deserialize_type(text), *type) << text;
  }
  // This form names the key alone, so it cannot stand in for the stored form: the unique and the
  // multi index over one key would read the same.
  EXPECT_EQ(unique->serialize(LanguageEnum::OMREL), "INDEX(VARCHAR#customer)");
  // DuckDB and Trino hold an index as a map, and a cast of a value holding one names it so.
  EXPECT_EQ(make_array(unique)->serialize(LanguageEnum::DUCKDB), "MAP(VARCHAR, BIGINT)[]");
  // The mapped type follows the array spelling of the language, BIGINT[] here and ARRAY(BIGINT) in
  // Trino, so a multi index stays distinct from a unique one.
  EXPECT_EQ(multi->serialize(LanguageEnum::DUCKDB), "MAP(BIGINT, BIGINT[])");
  EXPECT_EQ(multi->serialize(LanguageEnum::TRINO), "MAP(BIGINT, ARRAY(BIGINT))");
  EXPECT_TRUE(deserialize_type(serialize_stored(*multi))->is_index_multi());
  // INDEX(BIGINT) has the shape of the OMREL text of an index, yet it is refused: without the
  // mapped type the reader could not choose between unique and multi.
  for (const char* text : {"INDEX(BIGINT)", "INDEX(BIGINT,)", "INDEX()"}) {
    EXPECT_ERROR_CODE(deserialize_type(text), "UserException", "TYPE-PARSE-ERROR");
  }
}

TEST(TypeModel, RefusesMalformedTypeTexts) {
  // Many of these are near misses of valid texts: DECIMAL(10) lacks the comma that DECIMAL(10,)
  // has, INT takes no parameters, and VARCHAR# announces an entity without naming one.
  // ARRAY(BIGINT> and ROW<a INT) close with the wrong kind of bracket. The empty text and the run
  // of 200 opening brackets must give the same error code as the rest.
  const std::vector<std::string> texts = {
      "",        "FOO",           "ARRAY<BIGINT", "DECIMAL(10)",   "BIGINT extra",
      "ROW<a>",  "INT(3)",        "TIMESTAMP()",  "VARCHAR#",      "ROW<a INT,>",
      "ARRAY<>", "ARRAY(BIGINT>", "ROW<a INT)",   "ARRAY[BIGINT]", std::string(200, '<')};
  for (const std::string& text : texts) {
    EXPECT_ERROR_CODE(deserialize_type(text), "UserException", "TYPE-PARSE-ERROR");
  }
  // Five hundred arrays are opened and none is closed. The reader has to answer such depth with an
  // ordinary parse error and not run out of stack.
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "ARRAY<";
  EXPECT_ERROR_CODE(deserialize_type(deep + "INT"), "UserException", "TYPE-PARSE-ERROR");
  // FOO starts at offset 0 and the message says 3, so the reported position is the one just after
  // the name.
  EXPECT_ERROR(deserialize_type("FOO"), "UserException", "TYPE-PARSE-ERROR",
               "Cannot read the type 'FOO': unknown type name 'FOO' at position 3.");
}

TEST(TypeModel, EqualityFamiliesAndFlags) {
  // The query-language form lower-cases field names, and names that differ in letter case
  // only name one field: such a row reads back equal.
  EXPECT_TRUE(*deserialize_type(row_id_name()->serialize(LanguageEnum::OMREL)) == *row_id_name());
  // Only letter case is forgiven: ids and id are different fields, so the rows differ.
  EXPECT_FALSE(*deserialize_type("ROW<ids BIGINT, name VARCHAR>") == *row_id_name());
  // For equality, with_time_zone has three states. False and unset differ, so two timestamps that
  // both lack a time zone can still compare unequal.
  EXPECT_FALSE(*make_scalar("TIMESTAMP", {.with_time_zone = false}) == *make_scalar("TIMESTAMP"));
  EXPECT_FALSE(*make_scalar("INT") == *make_array(make_scalar("INT")));
  // types_equal takes the pointers themselves and accepts null: two nulls are equal, a type and a
  // null are not. The == checks above dereference their pointers and need them to be non-null.
  EXPECT_TRUE(types_equal(nullptr, nullptr));
  EXPECT_FALSE(types_equal(make_scalar("INT"), nullptr));

  // The family of an array is named after its element, so BIGINT gives ARRAYBIGINT and a row gives
  // ARRAYROW.
  EXPECT_EQ(make_array(make_scalar("BIGINT"))->get_family(), DataTypeEnum::ARRAYBIGINT);
  EXPECT_EQ(make_array(make_array(make_scalar("GENERIC")))->get_family(),
            DataTypeEnum::ARRAYARRAYGENERIC);
  // Every array of arrays is ARRAYARRAYGENERIC, the family its signatures name.
  EXPECT_EQ(make_array(make_array(make_scalar("BIGINT")))->get_family(),
            DataTypeEnum::ARRAYARRAYGENERIC);
  // Depth beyond two changes nothing: three arrays around an empty row have the same family as two
  // around a BIGINT.
  EXPECT_EQ(make_array(make_array(make_array(make_row({}))))->get_family(),
            DataTypeEnum::ARRAYARRAYGENERIC);
  // An element of unknown type adds nothing to the name, which leaves the plain ARRAY family.
  EXPECT_EQ(make_array(make_unknown())->get_family(), DataTypeEnum::ARRAY);
  EXPECT_EQ(make_array(make_row({}))->get_family(), DataTypeEnum::ARRAYROW);
  EXPECT_EQ(make_row({})->get_family(), DataTypeEnum::ROW);

  EXPECT_TRUE(make_scalar("SMALLINT")->is_xxxint());
  // DECIMAL counts as numeric but stays outside the xxxint group, so code that means any number
  // has to ask is_numeric.
  EXPECT_FALSE(make_scalar("DECIMAL")->is_xxxint());
  EXPECT_TRUE(make_scalar("FLOAT")->is_xxxfloat());
  // FLOAT is in the xxxfloat group without being a DOUBLE, so is_xxxfloat does not answer the
  // narrower question.
  EXPECT_FALSE(make_scalar("FLOAT")->is_double());
  EXPECT_TRUE(make_scalar("TYPE")->is_type());
  EXPECT_TRUE(make_scalar("UNSPECIFIED")->is_unspecified());
  // Asking a scalar for its element type gives null and not an error, so callers have to test the
  // result before they use it.
  EXPECT_EQ(make_scalar("INT")->get_array_inner_type(), nullptr);

  // The parameters that were not set, here precision and with_time_zone, are left out of the text.
  EXPECT_EQ(make_scalar("DECIMAL", {.width = 10, .scale = 2, .entity = "x"})->repr(),
            "ScalarType(name='DECIMAL', width=10, scale=2, entity='x')");
  EXPECT_EQ(make_array(make_scalar("INT"))->repr(),
            "ArrayType(element_type=ScalarType(name='INT'))");
  // The name is checked when the type is built, and a bad one is an ApplicationException. The same
  // bad name inside a text given to deserialize_type is a UserException instead.
  EXPECT_ERROR(make_scalar("NOPE"), "ApplicationException", "UNKNOWN-DATA-TYPE",
               "Unknown data type name 'NOPE'.");
}

TEST(TypePredicates, KindsEntitiesAndRows) {
  TypePtr users = make_scalar("BIGINT", {.entity = "users"});
  TypePtr rows = make_array(make_row({RowField("id", users), RowField("n", make_scalar("INT"))}));
  struct Case {
    const char* label;
    TypePtr type;
    bool scalar, row, array_of_rows, unknown, feature, numeric;
    std::optional<std::string> entity;
  };
  // An array answers with the entity of its element, so an array of keys still gives users. A row
  // does not pass on the entity of a field: the row has users under id, yet neither it nor the
  // array around it gives an entity. The unknown type counts as a scalar, so is_scalar alone does
  // not mean that the type is known.
  const std::vector<Case> cases = {
      {"entity key", users, true, false, false, false, false, true, "users"},
      {"array of keys", make_array(users), false, false, false, false, false, false, "users"},
      {"array of rows", rows, false, false, true, false, false, false, std::nullopt},
      {"row", rows->get_array_inner_type(), false, true, false, false, false, false, std::nullopt},
      {"unknown", make_unknown(), true, false, false, true, false, false, std::nullopt},
      {"feature", make_scalar("FEATURE"), true, false, false, false, true, false, std::nullopt},
      {"decimal", make_scalar("DECIMAL", {.width = 10, .scale = 2}), true, false, false, false,
       false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the label to each failure below, since the bare flags would not tell which row of the
    // table failed.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.type->is_scalar(), c.scalar);
    EXPECT_EQ(c.type->is_row(), c.row);
    EXPECT_EQ(c.type->is_array_of_rows(), c.array_of_rows);
    EXPECT_EQ(c.type->is_unknown(), c.unknown);
    EXPECT_EQ(c.type->is_feature(), c.feature);
    EXPECT_EQ(c.type->is_numeric(), c.numeric);
    EXPECT_EQ(c.type->get_entity(), c.entity);
  }
  EXPECT_EQ(make_unknown()->serialize(LanguageEnum::OMREL), "UNKNOWN");
  EXPECT_TRUE(make_empty_type()->is_empty());
  EXPECT_EQ(rows->get_array_inner_type()->get_row_inner_type().size(), 2u);
  // A type that is not a row has an empty field list, so a caller can loop over the fields without
  // asking first.
  EXPECT_TRUE(users->get_row_inner_type().empty());
  EXPECT_TRUE(make_scalar("GEOG_POINT")->is_geography());
  EXPECT_TRUE(make_scalar("GEOM_POINT")->is_geospatial());
  // GEOM_POINT is geospatial without being geography, so the two predicates are not
  // interchangeable.
  EXPECT_FALSE(make_scalar("GEOM_POINT")->is_geography());
  TypePtr nested = make_array(make_array(make_scalar("DATE")));
  EXPECT_TRUE(nested->is_array_of_arrays());
  // The scalar is looked for through all array levels, here two of them around DATE, while
  // get_array_inner_type removes one.
  EXPECT_TRUE(nested->get_array_inner_type_scalar(nested)->is_date());

  // Entity annotations are ignored on request, at every level.
  TypePtr plain_rows = make_array(
      make_row({RowField("id", make_scalar("BIGINT")), RowField("n", make_scalar("INT"))}));
  // The only difference is the entity on the id field of the row inside the array, so both
  // comparisons have to go down two levels to see it or to skip it.
  EXPECT_FALSE(*rows == *plain_rows);
  EXPECT_TRUE(rows->equals_ignoring_entity(*plain_rows));
  // Nothing but the entity is ignored: BIGINT and INT still differ by name.
  EXPECT_FALSE(users->equals_ignoring_entity(*make_scalar("INT")));
  // The new entity replaces the one already there, and nullopt removes it.
  EXPECT_EQ(users->with_entity("orders")->serialize(LanguageEnum::OMREL), "BIGINT#orders");
  EXPECT_EQ(users->with_entity(std::nullopt)->serialize(LanguageEnum::OMREL), "BIGINT");
}

TEST(TypePredicates, IndexTypes) {
  const TypePtr bigint = make_scalar("BIGINT");
  const TypePtr customer = make_scalar("VARCHAR", {.entity = "customer"});
  const TypePtr unique = make_index(customer, bigint);
  const TypePtr multi = make_index(customer, make_array(bigint));
  EXPECT_TRUE(unique->is_index_unique());
  EXPECT_FALSE(unique->is_index_multi());
  EXPECT_TRUE(multi->is_index_multi());
  EXPECT_FALSE(multi->is_index_unique());
  // Unique means a mapped type of BIGINT exactly; INT does not qualify, although both are
  // integers.
  EXPECT_FALSE(make_index(customer, make_scalar("INT"))->is_index_unique());
  // The predicates may be asked of a type that is no index. They answer false, even for an array
  // of BIGINT, the mapped type of a multi index.
  EXPECT_FALSE(make_array(bigint)->is_index_multi());
  EXPECT_FALSE(bigint->is_index_unique());
  EXPECT_EQ(unique->get_family(), DataTypeEnum::INDEX);
  EXPECT_FALSE(unique->is_scalar() || unique->is_array() || unique->is_row());
  // Both kinds are written alike but stay different types.
  EXPECT_EQ(unique->serialize(LanguageEnum::OMREL), multi->serialize(LanguageEnum::OMREL));
  // Equality has to look at the mapped type, since the written text would call these two the same.
  EXPECT_NE(*unique, *multi);
  EXPECT_EQ(*unique, *make_index(make_scalar("VARCHAR", {.entity = "customer"}), bigint));
  // The entity of the key is part of the index type, so a key without it makes a different index
  // unless entities are ignored.
  EXPECT_NE(*unique, *make_index(make_scalar("VARCHAR"), bigint));
  EXPECT_NE(*unique, *make_array(bigint));
  EXPECT_TRUE(unique->equals_ignoring_entity(*make_index(make_scalar("VARCHAR"), bigint)));
  EXPECT_EQ(as_index(*unique)->key_type(), customer);
  // A missing key type is refused when the index is built.
  EXPECT_THROW(make_index(nullptr, bigint), shared::ApplicationException);
}

TEST(TypeFamilies, FamilyNamesAndFieldNames) {
  struct Case {
    std::string family, omrel;
  };
  // A family name says less than a type: ARRAYROW gives a row without fields, and ARRAY gives
  // UNSPECIFIED elements. ARRAYGEOG_ANY is not taken apart into an array and keeps its name as
  // written.
  const std::vector<Case> cases = {{"BIGINT", "BIGINT"},
                                   {"ARRAYBIGINT", "ARRAY<BIGINT>"},
                                   {"ARRAYARRAYGENERIC", "ARRAY<ARRAY<GENERIC>>"},
                                   {"ARRAY", "ARRAY<UNSPECIFIED>"},
                                   {"ROW", "ROW<>"},
                                   {"ARRAYROW", "ARRAY<ROW<>>"},
                                   {"ARRAYGEOG_ANY", "ARRAYGEOG_ANY"}};
  for (const Case& c : cases)
    EXPECT_EQ(type_family_to_type(c.family)->serialize(LanguageEnum::OMREL), c.omrel) << c.family;
  EXPECT_ERROR_CODE(type_family_to_type("NOPE"), "ApplicationException", "UNKNOWN-DATA-TYPE");
  // A given name wins, then the last part of the dotted path, then field_ with the index. In the
  // second call the path gives amount, so the index 2 goes unused. An empty name counts as none,
  // so index 1 gives field_1.
  EXPECT_EQ(create_field_name("given", 0), "given");
  EXPECT_EQ(create_field_name(std::nullopt, 2, "LOCAL.orders.amount"), "amount");
  EXPECT_EQ(create_field_name("", 1), "field_1");
}

}  // namespace
}  // namespace lumora::datamodel
