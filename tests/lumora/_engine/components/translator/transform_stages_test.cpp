// The array-transform stages compiled through the request entry on the roads where they
// exist, and their SQL run in DuckDB: TRANSFORM_C (template road only), the dialects the
// UNNEST and TRANSFORM_U compilers refuse, and the other dialects that compile them.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"
#include "support/sql_guard.hpp"
#include "support/compile_outcome.hpp"

namespace {

using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;
using pycompat::Value;

struct Outcome {
  std::string sql;
  std::string code;  // the error code, or "" when the request compiled
};

Outcome compile(const std::string& query, SqlEmitter emitter,
                LanguageEnum language = LanguageEnum::DUCKDB) {
  lumora::shared::reset_context_vars();
  lumora::shared::set_user_context(lumora::shared::IdentityCtx{"xform", "local", Value()});
  try {
    const Value response = lumora::orchestrator::query_lu_helper(
        {.query = query, .language = language, .emitter = emitter, .reference = "default"});
    return {lumora::testing_support::default_sql(response), ""};
  } catch (const lumora::shared::LumoraError& e) {
    return {"", e.code()};
  }
}

std::vector<std::vector<Value>> run(const std::string& sql) {
  lumora::db::DuckDB duck = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
  return duck.query(sql).rows;
}

TEST(XformStages, CorrelatedTransformPacksTheInnerRowsOnTheTemplateRoad) {
  struct Case {
    const char* using_query;
    std::vector<std::vector<Value>> rows;
  };
  const std::vector<Case> cases = {
      {"SELECT SUM(v) AS s", {{Value::list({Value::dict({{"s", Value(6)}})})}}},
      {"SELECT v * 10 AS x ORDER BY x DESC LIMIT 2",
       {{Value::list({Value::dict({{"x", Value(30)}}), Value::dict({{"x", Value(20)}})})}}},
      // A constant key orders nothing: the packing ordered by a column the inner query does
      // not give, which DuckDB could not bind.
      {"SELECT v WHERE v > 1 ORDER BY NULL",
       {{Value::list({Value::dict({{"v", Value(2)}}), Value::dict({{"v", Value(3)}})})}}},
      {"SELECT v ORDER BY NULL, v DESC LIMIT 2",
       {{Value::list({Value::dict({{"v", Value(3)}}), Value::dict({{"v", Value(2)}})})}}},
  };
  for (const Case& c : cases) {
    const Outcome out = compile(std::string("WITH ARR := ARRAY[ROW(1 AS v), ROW(2 AS v), ROW(3 AS "
                                            "v)] SELECT TRANSFORM(ARR USING (") +
                                    c.using_query + ") WITH (METHOD = 'CORRELATED')) AS t",
                                SqlEmitter::JINJA);
    ASSERT_EQ(out.code, "") << c.using_query;
    EXPECT_EQ(run(out.sql), c.rows) << out.sql;
  }
}

TEST(XformStages, BigQueryArraySubqueriesInTheBodyStayArraySubqueries) {
  // BigQuery maps, sorts and splits arrays through ARRAY(SELECT ...); the inner query's text
  // is read back into a tree, and it must stay the array of the query's rows on both roads,
  // not become [(SELECT ...)], an array of one scalar subquery.
  const char* const bodies[] = {
      "SELECT ZIP(ARRAY[1, 2] AS g, ARRAY['a b', 'x'] AS s).TRANSFORM(SELECT INITCAP(s) AS "
      "t).UNWRAP_ONE() AS r",
      "SELECT ZIP(ARRAY[1, 2] AS g, ARRAY[ARRAY[3, 1], ARRAY[2]] AS s).TRANSFORM(SELECT "
      "ARRAY_SORT(s) AS t).UNWRAP_ONE() AS r",
      "SELECT ZIP(ARRAY[1, 2] AS g, ARRAY[ARRAY[ROW(1 AS a, 2 AS b)], ARRAY[ROW(3 AS a, 4 AS "
      "b)]] AS s).TRANSFORM(SELECT EXTRACT(s, 'a') AS t).UNWRAP_ONE() AS r",
  };
  for (const char* query : bodies) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const std::string where =
          std::string(query) + " [" + std::string(lumora::shared::enum_value(emitter)) + "]";
      const Outcome out = compile(query, emitter, LanguageEnum::BIGQUERY);
      ASSERT_EQ(out.code, "") << where;
      std::string bare;
      for (char ch : out.sql)
        if (std::isspace(static_cast<unsigned char>(ch)) == 0)
          bare += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_NE(bare.find("ARRAY(SELECT"), std::string::npos) << where << "\n" << out.sql;
      EXPECT_EQ(bare.find("[(SELECT"), std::string::npos) << where << "\n" << out.sql;
      lumora::testing_support::record_dialect_text(
          LanguageEnum::BIGQUERY,
          "XformStages.BigQueryArraySubqueriesInTheBodyStayArraySubqueries " + where, out.sql);
    }
  }
}

TEST(XformStages, RefusedDialectsAndForms) {
  const char* unnest = "WITH ARR := ARRAY[ROW(1 AS a)], U := UNNEST(ARR) SELECT U";
  const char* transform = "SELECT ARRAY[ROW(1 AS a)].TRANSFORM(SELECT SUM(a) AS s) AS t";
  // TRANSFORM on BigQuery, on both roads: the elements unnested in FROM and numbered by their
  // offset, and the packed rows cut by BigQuery's ARRAY_SLICE, whose bounds are offsets from 0
  // that are both kept (LIMIT 0 starts past its end, as an end of -1 would keep the last).
  struct Slice {
    const char* query;
    const char*
        bounds;  // the slice's bounds, as the text holds them in lower case without white space
  };
  const std::vector<Slice> slices = {
      {transform, ",0,9999999)as`t`"},
      {"WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS a), ROW(K * 10 AS a)], T := "
       "A.TRANSFORM(SELECT a * 2 AS x ORDER BY x DESC LIMIT 1) SELECT K, T FOR K := "
       "BIND_VALUES(ARRAY(1, 2)) ORDER BY K",
       ",0,0)as`t`"},
      {"SELECT ARRAY[ROW(1 AS a), ROW(2 AS a), ROW(3 AS a)].TRANSFORM(SELECT a LIMIT 1 OFFSET 1) "
       "AS t",
       ",1,1)as`t`"},
      {"SELECT ARRAY[ROW(1 AS a), ROW(2 AS a)].TRANSFORM(SELECT a LIMIT 0) AS t", ",1,0)as`t`"},
  };
  for (const Slice& c : slices) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const Outcome out = compile(c.query, emitter, LanguageEnum::BIGQUERY);
      ASSERT_EQ(out.code, "") << c.query << " " << lumora::shared::enum_value(emitter);
      std::string bare;
      for (char ch : out.sql)
        if (std::isspace(static_cast<unsigned char>(ch)) == 0)
          bare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(bare.find("array_slice("), std::string::npos) << out.sql;
      EXPECT_NE(bare.find(c.bounds), std::string::npos) << c.bounds << "\n" << out.sql;
      EXPECT_NE(bare.find("asstwithoffsetasxord"), std::string::npos) << out.sql;
      lumora::testing_support::record_dialect_text(
          LanguageEnum::BIGQUERY,
          std::string("XformStages.RefusedDialectsAndForms TRANSFORM [") +
              std::string(lumora::shared::enum_value(emitter)) + "] " + c.query,
          out.sql);
    }
  }
  // BigQuery unnests in FROM on both roads (it has no UNNEST in the select list); Trino's
  // template road packs the fields back into a row of Trino's own type text.
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    const Outcome bigquery = compile(unnest, emitter, LanguageEnum::BIGQUERY);
    EXPECT_EQ(bigquery.code, "");
    EXPECT_NE(bigquery.sql.find("CROSS JOIN UNNEST("), std::string::npos) << bigquery.sql;
    lumora::testing_support::record_dialect_text(
        LanguageEnum::BIGQUERY,
        std::string("XformStages.RefusedDialectsAndForms UNNEST [") +
            std::string(lumora::shared::enum_value(emitter)) + "]",
        bigquery.sql);
  }
  const Outcome trino = compile(unnest, SqlEmitter::JINJA, LanguageEnum::TRINO);
  EXPECT_NE(trino.sql.find("AS ROW(a BIGINT))"), std::string::npos) << trino.sql;
  // ARRAY_MERGE over arrays of rows: the template road's layer unnests in the select list and
  // packs with DuckDB's LIST({...}); on the other dialects both roads write the merge in the
  // dialect's own unnesting (Trino's ORDINALITY, BigQuery's OFFSET, DataFusion's series over
  // the length), also for a merge in a TRANSFORM's inner query, and the texts go to the
  // dialect-text check.
  struct Merge {
    const char* name;
    const char* query;
    std::vector<LanguageEnum> languages;
  };
  const std::vector<LanguageEnum> all = {LanguageEnum::BIGQUERY, LanguageEnum::TRINO,
                                         LanguageEnum::DATAFUSION};
  const std::vector<Merge> merges = {
      {"VIA",
       "SELECT ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter)], ARRAY[ROW(1 AS num, TRUE AS "
       "odd)] VIA num) AS m",
       all},
      {"ON",
       "WITH K := INPUT(BIGINT), L := ARRAY[ROW(K AS a)], R := ARRAY[ROW(K AS b), ROW(K * 10 AS "
       "b)], M := ARRAY_MERGE(L, R ON a <= b) SELECT K, M FOR K := BIND_VALUES(ARRAY(1, 2)) "
       "ORDER BY K",
       all},
      {"VIA in a TRANSFORM",
       "SELECT ZIP(ARRAY[1, 2] AS v).TRANSFORM((WITH M := ARRAY_MERGE(ARRAY[ROW(v AS n, 'x' AS "
       "a)], ARRAY[ROW(v AS n, 1 AS b), ROW(v + 1 AS n, 1 AS b)] VIA n) SELECT SUM(ARRAY_LENGTH(M) "
       "+ v) AS r)).UNWRAP_ONE() AS t",
       {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}},
  };
  auto own_form = [](LanguageEnum language) {
    switch (language) {
      case LanguageEnum::TRINO:
        return "WITH ORDINALITY AS \"t\"(";
      case LanguageEnum::BIGQUERY:
        return "WITH OFFSET AS array_merge_";
      default:
        return "unnest(generate_series(1, cast(cardinality(\"array_merge_array_0\") as int)))";
    }
  };
  for (const Merge& m : merges) {
    for (LanguageEnum language : m.languages) {
      for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        const std::string where = std::string(m.name) + " " +
                                  std::string(lumora::shared::enum_name(language)) + " [" +
                                  std::string(lumora::shared::enum_value(emitter)) + "]";
        const Outcome out = compile(m.query, emitter, language);
        ASSERT_EQ(out.code, "") << where;
        EXPECT_NE(out.sql.find(own_form(language)), std::string::npos) << where << out.sql;
        EXPECT_EQ(out.sql.find("LIST({"), std::string::npos) << where << out.sql;
        lumora::testing_support::record_dialect_text(
            language, "XformStages.RefusedDialectsAndForms ARRAY_MERGE " + where, out.sql);
      }
    }
  }
  // BigQuery's SOURCE has no element ordinal: its template road packs without one.
  EXPECT_EQ(compile(transform, SqlEmitter::JINJA, LanguageEnum::BIGQUERY).code, "");
  EXPECT_EQ(compile("SELECT ARRAY[ROW(1 AS a)].TRANSFORM(SELECT a * 10 AS x) AS t",
                    SqlEmitter::JINJA, LanguageEnum::BIGQUERY)
                .code,
            "");
  // Trino and DataFusion compile the other two stages on both roads.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      for (const char* query : {unnest, transform})
        EXPECT_EQ(compile(query, emitter, language).code, "")
            << query << " " << lumora::shared::enum_name(language);
    }
  }
  // Trino's SOURCE unnests by a CROSS JOIN, as DuckDB's does: a LEFT JOIN would give an array
  // without elements one row of NULL fields, which COUNT(*) counts and a packed array keeps.
  // The total of an empty array comes from the inner query over no rows (ZERO_PACKING).
  const char* totals =
      "WITH K := INPUT(BIGINT), V := INPUT(ARRAY(BIGINT)), T := ZIP(V AS x).TRANSFORM(SELECT "
      "COUNT(*) AS n) SELECT K, T FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, CAST(ARRAY[] AS "
      "ARRAY(BIGINT)))))";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const Outcome trino = compile(totals, emitter, LanguageEnum::TRINO);
    ASSERT_EQ(trino.code, "");
    EXPECT_NE(trino.sql.find("CROSS JOIN UNNEST("), std::string::npos) << trino.sql;
    EXPECT_EQ(trino.sql.find("LEFT JOIN UNNEST("), std::string::npos) << trino.sql;
    const Outcome datafusion = compile(totals, emitter, LanguageEnum::DATAFUSION);
    ASSERT_EQ(datafusion.code, "");
    lumora::testing_support::record_dialect_text(
        LanguageEnum::DATAFUSION,
        std::string("XformStages.RefusedDialectsAndForms TRANSFORM total [") +
            std::string(lumora::shared::enum_value(emitter)) + "]",
        datafusion.sql);
  }
}

// DataFusion folds the text of the inner query to lower case: the template road still names
// the SOURCE and KEYS CTEs it reads by their final names, as the tree road does, where it
// read cte_source_r, a table the query does not hold.
TEST(XformStages, DataFusionInnerQueryReadsItsSourceByItsFinalName) {
  const std::vector<const char*> queries = {
      "SELECT ARRAY[ROW(1 AS a, 'x' AS s), ROW(2 AS a, 'y' AS s)].TRANSFORM(SELECT a % 2 AS g, "
      "ARRAY_AGG(s) GROUP BY a % 2 AS l ORDER BY g) AS r",
      "WITH K := INPUT(BIGINT), V := INPUT(ARRAY(BIGINT)), T := ZIP(V AS x).TRANSFORM(SELECT "
      "COUNT(*) AS n) SELECT K, T FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, CAST(ARRAY[] AS "
      "ARRAY(BIGINT)))))",
  };
  for (const char* query : queries) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const Outcome out = compile(query, emitter, LanguageEnum::DATAFUSION);
      ASSERT_EQ(out.code, "") << query;
      std::string folded = out.sql;
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Each CTE of a source or of keys that the text reads is one the text defines.
      for (const char* stem : {"cte_source_", "cte_keys_"}) {
        for (std::size_t at = folded.find(stem); at != std::string::npos;
             at = folded.find(stem, at + 1)) {
          std::size_t end = at;
          while (end < folded.size() &&
                 (std::isalnum(static_cast<unsigned char>(folded[end])) || folded[end] == '_'))
            ++end;
          const std::string name = folded.substr(at, end - at);
          EXPECT_TRUE(folded.find(name + " as (") != std::string::npos ||
                      folded.find(name + "\" as (") != std::string::npos)
              << name << " is read and not defined:\n"
              << out.sql;
        }
      }
    }
  }
}

}  // namespace

namespace {

namespace dm = lumora::datamodel;

dm::Feature inner_feature(std::string name, std::string function, std::vector<std::string> deps) {
  dm::Feature f;
  f.name = std::move(name);
  f.function = std::move(function);
  dm::DependencyDepths depths;
  for (const std::string& d : deps) depths.set(d, 1);
  f.dependencies = std::move(depths);
  return f;
}

// Trino and DataFusion collect an inner ARRAY_AGG or STRING_AGG without an ORDER BY of its own in
// the elements' order, on both roads: Trino's STRING_AGG sorted the values themselves, and the
// others any order.
TEST(XformStages, UnorderedCollectingAggregatesSortByTheElementNumber) {
  const std::string query =
      "SELECT ARRAY[ROW(2 AS a, 'y' AS s), ROW(1 AS a, 'x' AS s)].TRANSFORM(SELECT ARRAY_AGG(a) "
      "AS l, STRING_AGG(s, ',') AS t) AS r";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      const Outcome out = compile(query, emitter, language);
      ASSERT_EQ(out.code, "") << lumora::shared::enum_name(language);
      std::string upper = out.sql;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::string flat;
      for (char c : upper)
        if (c != '\n' && c != ' ') flat += c;
      // Each aggregate, once for the elements and once over none.
      std::size_t sorted = 0;
      for (std::size_t at = flat.find("ORDERBY\"XORD\""); at != std::string::npos;
           at = flat.find("ORDERBY\"XORD\"", at + 1))
        ++sorted;
      EXPECT_EQ(sorted, 4u) << lumora::shared::enum_name(language) << "\n" << out.sql;
      EXPECT_EQ(flat.find("ORDERBY\"S\""), std::string::npos) << out.sql;
      if (language == LanguageEnum::DATAFUSION)
        lumora::testing_support::record_dialect_text(
            language,
            std::string("XformStages.UnorderedCollectingAggregatesSortByTheElementNumber [") +
                std::string(lumora::shared::enum_value(emitter)) + "]",
            out.sql);
    }
  }
}

// BigQuery's ARRAY_SLICE takes two offsets from 0, both kept, and reads a negative end from the
// array's end: the packing of an inner LIMIT and OFFSET ends at offset + limit - 1, and LIMIT 0
// starts past its end (an end of -1 would keep the whole array). The end was the limit itself,
// so that LIMIT 2 kept three elements and LIMIT 1 OFFSET 2 none.
TEST(XformStages, BigQueryPackingSlicesByOffsets) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"LIMIT 2", "0,\n1\n"}, {"LIMIT 1 OFFSET 2", "2,\n2\n"}, {"OFFSET 1 LIMIT 9", "1,\n9\n"},
      {"LIMIT 0", "1,\n0\n"}, {"LIMIT 0 OFFSET 1", "1,\n0\n"}, {"", "0,\n9999999\n"},
  };
  for (const auto& [clause, bounds] : cases) {
    const Outcome out = compile(
        std::string("SELECT ARRAY[ROW(1 AS i), ROW(2 AS i), ROW(3 AS i)].TRANSFORM(SELECT i ORDER "
                    "BY i ") +
            clause + ") AS a",
        SqlEmitter::JINJA, LanguageEnum::BIGQUERY);
    ASSERT_EQ(out.code, "") << clause;
    EXPECT_NE(out.sql.find(std::string("ORDER BY `I` NULLS LAST, `XORD`),\n") + bounds),
              std::string::npos)
        << clause << "\n"
        << out.sql;
    lumora::testing_support::record_dialect_text(
        LanguageEnum::BIGQUERY,
        std::string("XformStages.BigQueryPackingSlicesByOffsets [") + clause + "]", out.sql);
  }
}

// Trino's and BigQuery's SOURCE unnests the rows into columns of the fields beside the input's:
// a carried feature named like a field (K beside the field k, the array A of fields a) is read
// from the input, because the bare name was ambiguous there and the dialect refused the query.
TEST(XformStages, CarriedFeatureNamedLikeAFieldIsReadFromTheInput) {
  struct Case {
    const char* query;
    LanguageEnum language;
    const char* read;
  };
  const char* keyed =
      "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS k), ROW(K * 2 AS k)], T := A.TRANSFORM(SELECT "
      "SUM(k) AS s) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2)) ORDER BY K";
  const char* one_value =
      "WITH K := INPUT(BIGINT), A := ARRAY_AGG(ROW(K AS a)), T := A.TRANSFORM(SELECT COUNT(*) AS "
      "n) SELECT T FOR K := BIND_VALUES(ARRAY(1, 2))";
  const std::vector<Case> cases = {
      {keyed, LanguageEnum::TRINO, "SELECT\n_source_keys.\"K\" AS \"XOUTER_K\", t.*\n"},
      {one_value, LanguageEnum::TRINO, "SELECT\n_source_keys.\"A\" AS \"XOUTER_A\", t.*\n"},
      {keyed, LanguageEnum::BIGQUERY, "SELECT\n_source_keys.`K` AS `XOUTER_K`, st."},
  };
  for (const Case& c : cases) {
    const Outcome out = compile(c.query, SqlEmitter::JINJA, c.language);
    ASSERT_EQ(out.code, "") << c.query;
    EXPECT_NE(out.sql.find(c.read), std::string::npos) << out.sql;
    if (c.language == LanguageEnum::BIGQUERY)
      lumora::testing_support::record_dialect_text(
          c.language, "XformStages.CarriedFeatureNamedLikeAFieldIsReadFromTheInput", out.sql);
  }
}

TEST(XformStages, TransformLOutputsSortedByTheirRelationToAggregates) {
  lumora::orchestrator::install_translator_services();
  // P reads a row field, S aggregates it, D is computed from S; D is selected under an alias.
  std::vector<dm::ExprPtr> fields;
  for (dm::Feature f :
       {inner_feature("P", "INPUT_TRANSFORM_L", {}), inner_feature("S", "AGG_SUM", {"P"}),
        inner_feature("D", "MULTIPLY", {"S"})})
    fields.push_back(dm::LiteralExpr(std::move(f)));
  dm::Feature t;
  t.name = "T";
  t.function = "TRANSFORM_L";
  t.params.set("fields", dm::ArrayExpr(std::move(fields)));
  t.params.set("select", dm::Expression::IdentifierList({"P", "S", "D"}));
  t.params.set("select_alias", dm::ArrayExpr({dm::Expression::LiteralVarchar(""),
                                              dm::Expression::LiteralVarchar(""),
                                              dm::Expression::LiteralVarchar("twice")}));
  std::vector<std::pair<dm::FeatureName, dm::Feature>> named;
  named.emplace_back("T", std::move(t));
  const dm::LocalFeatures lf(std::move(named));
  const dm::Params params = lumora::translator::compute_explicit_fields_transform_l("T", lf);
  auto names = [&](const char* key) {
    std::vector<std::string> out;
    for (const Value& v : (*params.find(key))->get_value().as_list()) out.emplace_back(v.as_str());
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names("explicit_fields_for_select"), Names{});
  EXPECT_EQ(names("explicit_fields_for_where_and_groupby"), (Names{"P", "S"}));
  EXPECT_EQ(names("explicit_fields_for_having_and_orderby"), (Names{"P", "S", "twice"}));
  EXPECT_EQ(names("fields_for_aggregates"), (Names{"S"}));
  EXPECT_EQ(names("fields_for_direct_dependencies_of_aggregates"), (Names{"P"}));
}

}  // namespace

namespace {

dm::Feature plain_feature(std::string name, std::string function,
                          std::vector<std::pair<std::string, dm::ExprPtr>> params,
                          bool impure = false) {
  dm::Feature f;
  f.name = std::move(name);
  f.function = std::move(function);
  for (auto& [k, v] : params) f.params.set(k, v);
  f.properties = impure ? Value::dict({{"is_impure", Value(true)}}) : Value::dict();
  return f;
}

TEST(XformStages, ImportsBringTheirDependenciesAndMustBePure) {
  lumora::orchestrator::install_translator_services();
  const auto id = [](const char* n) { return dm::Expression::Identifier(n); };
  std::vector<std::pair<dm::FeatureName, dm::Feature>> named;
  for (dm::Feature f :
       {plain_feature("B_FEAT", "INPUT", {}, true), plain_feature("A_FEAT", "INPUT", {}, true),
        plain_feature("P", "INPUT", {}),
        plain_feature("PURE", "ADD", {{"left", id("P")}, {"right", id("P")}}),
        plain_feature("IMPURE", "ADD", {{"left", id("B_FEAT")}, {"right", id("A_FEAT")}})})
    named.emplace_back(f.name, std::move(f));
  dm::LocalFeatures lf(std::move(named));
  lf.refresh();
  const dm::OrderedMap<dm::FeaturePtr> pure =
      lumora::translator::determine_imports_and_their_dependencies({"PURE"}, lf, "T");
  EXPECT_EQ(pure.keys(), (std::vector<std::string>{"PURE", "P"}));
  try {
    lumora::translator::determine_imports_and_their_dependencies({"PURE", "IMPURE"}, lf, "T");
    ADD_FAILURE() << "an impure import was accepted";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "TRANSFORM-IMPORT-FEATURE-NOT-PURE");
    // The impure names in order, both named, and the plural wording.
    EXPECT_NE(e.message().find("dependencies A_FEAT, B_FEAT are impure"), std::string::npos)
        << e.message();
    EXPECT_NE(e.message().find("Use EXTEND() to add each"), std::string::npos) << e.message();
  }
}

}  // namespace

// DataFusion numbers each unpacked element by its position in the array, from 1 to the array's
// length, on both roads: a ROW_NUMBER() OVER () gave the rows' order, which no engine keeps,
// so that the packed array could come back in any order. The text runs in DuckDB with
// DataFusion's functions and types written as DuckDB's, and gives DuckDB's rows.
TEST(XformStages, DataFusionUnpackingNumbersElementsByTheirPosition) {
  const std::string query =
      "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K * 3 AS a), ROW(K AS a), ROW(K * 2 AS a)], T := "
      "A.TRANSFORM(SELECT a * 10 AS x) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2, 3)) ORDER BY K";
  const auto duckdb_text = [](std::string text) {
    const std::vector<std::pair<const char*, const char*>> renames = {
        {R"(\bmake_array\()", "list_value("},
        {R"(\bnamed_struct\('(\w+)', )", "struct_pack($1 := "},
        {R"(\bcardinality\()", "len("},
        {R"(\bfirst_value\()", "first("},
        {R"(\bstruct\()", "row("},
        {R"(struct<a bigint>)", "struct(a bigint)"},
        {R"(struct<x bigint>)", "struct(x bigint)"},
        {R"(array<struct\(x bigint\)>)", "struct(x bigint)[]"},
    };
    for (const auto& [from, to] : renames)
      text = std::regex_replace(text, std::regex(from, std::regex::icase), to);
    return text;
  };
  const auto expected = run(compile(query, SqlEmitter::SQLGLOT).sql);
  ASSERT_EQ(expected.size(), 3U);
  EXPECT_EQ(expected[0][1],
            Value::list({Value::dict({{"x", Value(30)}}), Value::dict({{"x", Value(10)}}),
                         Value::dict({{"x", Value(20)}})}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const Outcome out = compile(query, emitter, LanguageEnum::DATAFUSION);
    ASSERT_EQ(out.code, "") << lumora::shared::enum_name(emitter);
    EXPECT_EQ(out.sql.find("row_number()"), std::string::npos) << out.sql;
    lumora::testing_support::record_dialect_text(
        LanguageEnum::DATAFUSION,
        std::string("XformStages.DataFusionUnpackingNumbersElementsByTheirPosition [") +
            std::string(lumora::shared::enum_value(emitter)) + "]",
        out.sql);
    EXPECT_EQ(run(duckdb_text(out.sql)), expected) << duckdb_text(out.sql);
  }
}
