// The pattern-matching and encoding chapters: the dialect trees and templates of their
// entries (golden SQL where the dialects differ), the values of the DuckDB forms run in
// DuckDB, and the refusals of the dialects an entry cannot serve.
#include <gtest/gtest.h>

#include <algorithm>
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

// --- regular expressions -------------------------------------------------------------------

ExprPtr num(std::int64_t value) { return dm::Expression::LiteralBigint(value); }
ExprPtr none() { return dm::Expression::Empty(); }

struct TreeCase {
  const char* function;
  Params params;
  dm::TypePtr type;
  LanguageEnum language;
  const char* sql;
};

// Columns: s VARCHAR (the haystack), q VARCHAR (a pattern or replacement), n BIGINT.
Query query_of(const char* function, Params params, dm::TypePtr type) {
  return Query({{"s", kVarchar}, {"q", kVarchar}, {"n", kBigint}},
               {{"F", function, std::move(params), std::move(type)}});
}

void expect_trees(const std::vector<TreeCase>& cases) {
  const lumora::shared::SkipFunctionAvailability unchecked;
  for (const TreeCase& c : cases) {
    EXPECT_EQ(query_of(c.function, c.params, c.type).tree_sql("F", c.language), c.sql)
        << c.function << " on " << lumora::shared::enum_name(c.language);
  }
}

const Params kSQ = {{"expr", id("s")}, {"pattern", id("q")}};
Params with(Params base, const char* name, ExprPtr value) {
  base.emplace_back(name, std::move(value));
  return base;
}

TEST(RegexTree, TestsAreNullGuardedAndMatchAnchorsTheWholePattern) {
  expect_trees({
      {"REGEX_CONTAINS", kSQ, kBoolean, LanguageEnum::DATAFUSION,
       "CASE WHEN \"s\" IS NULL OR \"q\" IS NULL THEN NULL ELSE NOT regexp_match(\"s\", \"q\") "
       "IS NULL END"},
      {"REGEX_CONTAINS", kSQ, kBoolean, LanguageEnum::BIGQUERY,
       "CASE WHEN `s` IS NULL OR `q` IS NULL THEN NULL ELSE REGEXP_CONTAINS(`s`, `q`) END"},
      // The guard tests the pattern as given, the test the anchored one after the pattern
      // as given, which the group could make valid.
      {"REGEX_MATCH", kSQ, kBoolean, LanguageEnum::TRINO,
       "CASE WHEN \"s\" IS NULL OR \"q\" IS NULL THEN NULL ELSE CASE WHEN NOT REGEXP_LIKE(\"s\", "
       "\"q\") THEN FALSE ELSE REGEXP_LIKE(\"s\", CONCAT('^(?:', \"q\", ')$')) END END"},
      {"REGEX_MATCH", kSQ, kBoolean, LanguageEnum::DUCKDB,
       "CASE WHEN \"s\" IS NULL OR \"q\" IS NULL THEN NULL ELSE regexp_full_match(\"s\", \"q\") "
       "END"},
  });
}

TEST(RegexTree, ExtractionsPerDialect) {
  const Params group_n = with(kSQ, "group_num", id("n"));
  const Params group_3 = with(kSQ, "group_num", num(3));
  const Params no_group = with(kSQ, "group_num", none());
  const dm::TypePtr texts = dm::make_array(kVarchar);
  expect_trees({
      {"REGEX_EXTRACT_FIRST", group_3, kVarchar, LanguageEnum::DUCKDB,
       "REGEXP_EXTRACT(\"s\", \"q\", 3)"},
      {"REGEX_EXTRACT_FIRST", no_group, kVarchar, LanguageEnum::DUCKDB,
       "REGEXP_EXTRACT(\"s\", \"q\")"},
      // A pattern held in a feature is tested for NULL, as DuckDB's extraction of it is NULL.
      {"REGEX_EXTRACT_FIRST", no_group, kVarchar, LanguageEnum::TRINO,
       "CASE WHEN \"s\" IS NULL OR \"q\" IS NULL THEN NULL ELSE COALESCE(REGEXP_EXTRACT(\"s\", "
       "\"q\"), '') END"},
      // BigQuery gives the one group of its pattern: a pattern held in a feature is wrapped
      // whole for the whole match.
      {"REGEX_EXTRACT_FIRST", no_group, kVarchar, LanguageEnum::BIGQUERY,
       "CASE WHEN `s` IS NULL OR `q` IS NULL THEN NULL WHEN NOT "
       "COALESCE(SAFE.REGEXP_CONTAINS(`s`, `q`), FALSE) THEN '' ELSE "
       "COALESCE(REGEXP_EXTRACT(`s`, CONCAT('(', `q`, ')')), '') END"},
      {"REGEX_EXTRACT_ALL", no_group, texts, LanguageEnum::BIGQUERY,
       "CASE WHEN REGEXP_CONTAINS(`s`, `q`) IS NULL THEN NULL ELSE REGEXP_EXTRACT_ALL(`s`, "
       "CONCAT('(', `q`, ')')) END"},
      {"REGEX_EXTRACT_ALL", group_n, texts, LanguageEnum::TRINO,
       "REGEXP_EXTRACT_ALL(\"s\", \"q\", \"n\")"},
      // DataFusion's list of captures is that of the pattern wrapped in a group: the whole
      // match first, then the pattern's groups, subscripted one-based at the group plus one.
      {"REGEX_EXTRACT_FIRST", no_group, kVarchar, LanguageEnum::DATAFUSION,
       "CASE WHEN \"s\" IS NULL OR \"q\" IS NULL THEN NULL WHEN regexp_match(\"s\", \"q\") IS "
       "NULL THEN '' ELSE COALESCE(regexp_match(\"s\", CONCAT('(', \"q\", ')'))[1], '') END"},
      {"REGEX_EXTRACT_FIRST", group_3, kVarchar, LanguageEnum::DATAFUSION,
       "CASE WHEN \"s\" IS NULL OR \"q\" IS NULL THEN NULL WHEN regexp_match(\"s\", \"q\") IS "
       "NULL THEN '' ELSE COALESCE(regexp_match(\"s\", CONCAT('(', \"q\", ')'))[4], '') END"},
      // A computed group may be NULL, which gives NULL.
      {"REGEX_EXTRACT_FIRST", group_n, kVarchar, LanguageEnum::DATAFUSION,
       "CASE WHEN \"n\" IS NULL THEN NULL ELSE CASE WHEN \"s\" IS NULL OR \"q\" IS NULL THEN "
       "NULL WHEN regexp_match(\"s\", \"q\") IS NULL THEN '' ELSE "
       "COALESCE(regexp_match(\"s\", CONCAT('(', \"q\", ')'))[\"n\" + 1], '') END END"},
  });
}

TEST(RegexTree, ReplaceFirstOrEveryMatch) {
  const Params args = with(kSQ, "replacement", id("q"));
  const Params written = with(kSQ, "replacement", dm::Expression::LiteralVarchar("-"));
  expect_trees({
      {"REGEX_REPLACE_FIRST", args, kVarchar, LanguageEnum::DUCKDB,
       "REGEXP_REPLACE(\"s\", \"q\", \"q\")"},
      {"REGEX_REPLACE_ALL", args, kVarchar, LanguageEnum::DUCKDB,
       "REGEXP_REPLACE(\"s\", \"q\", \"q\", 'g')"},
      {"REGEX_REPLACE_ALL", written, kVarchar, LanguageEnum::DATAFUSION,
       "REGEXP_REPLACE(\"s\", \"q\", '-', 'g')"},
      {"REGEX_REPLACE_FIRST", written, kVarchar, LanguageEnum::DATAFUSION,
       "REGEXP_REPLACE(\"s\", \"q\", '-')"},
      {"REGEX_REPLACE_ALL", written, kVarchar, LanguageEnum::TRINO,
       "REGEXP_REPLACE(\"s\", \"q\", '-')"},
      {"REGEX_REPLACE_ALL", args, kVarchar, LanguageEnum::BIGQUERY,
       "REGEXP_REPLACE(`s`, `q`, `q`)"},
  });
}

// DataFusion reads a group of the replacement as ${N} (a backslash and its digits become one)
// and $$ as a $: a written replacement in DuckDB's spelling is spelled for it on both roads.
// A backslash of the text has no spelling there, and a replacement held in a feature would
// reach Trino and DataFusion in DuckDB's spelling: both are refused.
TEST(RegexTree, DatafusionReplacementSpellsGroupsItsWay) {
  struct Case {
    const char* replacement;
    const char* datafusion;  // none: refused
  };
  for (const Case& c : std::vector<Case>{
           {"\\2/\\1", "'${2}/${1}'"},
           {"\\12", "'${1}2'"},
           {"$1 costs $", "'$$1 costs $$'"},
           {"plain", "'plain'"},
           {"a\\\\b", nullptr},
           {"a\\q", nullptr},
       }) {
    for (const char* function : {"REGEX_REPLACE_ALL", "REGEX_REPLACE_FIRST"}) {
      const Query q = query_of(
          function, with(kSQ, "replacement", dm::Expression::LiteralVarchar(c.replacement)),
          kVarchar);
      if (!c.datafusion) {
        EXPECT_EQ(user_error_of([&] { q.tree("F", LanguageEnum::DATAFUSION); }).substr(0, 39),
                  "REGEX-REPLACEMENT-NOT-SUPPORTED-DIALECT")
            << c.replacement;
        continue;
      }
      const std::string sql = q.tree_sql("F", LanguageEnum::DATAFUSION);
      EXPECT_NE(sql.find(std::string("\"q\", ") + c.datafusion), std::string::npos) << sql;
      EXPECT_EQ(q.template_sql("F", LanguageEnum::DATAFUSION), sql);
    }
  }
  const Query held = query_of("REGEX_REPLACE_ALL", with(kSQ, "replacement", id("q")), kVarchar);
  for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
    EXPECT_EQ(user_error_of([&] { held.tree("F", language); }),
              "REGEX-REPLACEMENT-NOT-SUPPORTED-DIALECT: The replacement of a regular expression "
              "must be a written string on SQL dialect " +
                  std::string(lumora::shared::enum_name(language)) +
                  ", which spells its groups otherwise, when defining feature F.");
  }
}

// Trino reads a group of the replacement as $N and a backslash as making the next character
// itself, so a written replacement in DuckDB's spelling (\N a group, \\ a backslash) is
// spelled for it on both roads: a $ of the text stays a $, and a digit right after a group
// stays a digit.
TEST(RegexTree, TrinoReplacementSpellsGroupsItsWay) {
  struct Case {
    const char* replacement;
    const char* trino;
  };
  for (const Case& c : std::vector<Case>{
           {"\\2/\\1", "'$2/$1'"},
           {"\\12", "'$1\\2'"},
           {"$5 \\\\ x", "'\\$5 \\\\ x'"},
           {"\\0!", "'$0!'"},
           {"plain", "'plain'"},
       }) {
    const Query q = query_of(
        "REGEX_REPLACE_ALL",
        with(kSQ, "replacement", lumora::datamodel::Expression::LiteralVarchar(c.replacement)),
        kVarchar);
    const std::string expected = std::string("REGEXP_REPLACE(\"s\", \"q\", ") + c.trino + ")";
    EXPECT_EQ(q.tree_sql("F", LanguageEnum::TRINO), expected) << c.replacement;
    EXPECT_EQ(q.template_sql("F", LanguageEnum::TRINO), expected) << c.replacement;
  }
}

// The first match on Trino and DataFusion is '' when nothing matched, as on DuckDB, on both
// roads: their own extraction is NULL there.
TEST(RegexTree, ExtractFirstIsEmptyWithoutAMatchOnBothRoads) {
  for (const ExprPtr& group : {none(), lumora::datamodel::Expression::LiteralBigint(2)}) {
    const Query q = query_of("REGEX_EXTRACT_FIRST", with(kSQ, "group_num", group), kVarchar);
    for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      // Trino refuses a group other than 0 of the held pattern q.
      if (language == LanguageEnum::TRINO && group) continue;
      const std::string tree = q.tree_sql("F", language);
      EXPECT_NE(tree.find("COALESCE("), std::string::npos) << tree;
      EXPECT_EQ(q.template_sql("F", language), tree);
    }
  }
}

// DuckDB's group 0 (the default) is the whole match, group N the N-th group, '' when nothing
// matched, the group took no part or the pattern has no such group, NULL for a NULL haystack.
// Both roads of BigQuery, DataFusion and Trino give the same, run in DuckDB with their
// functions written as macros of their rules: BigQuery's REGEXP_EXTRACT gives the one group of
// its pattern (NULL without a match) and REGEXP_EXTRACT_ALL that group of every match;
// DataFusion's regexp_match the list of the groups (NULL without a match); Trino's
// REGEXP_EXTRACT the group asked for, NULL without a match, and fails on a
// group the pattern does not have (the empty alternative makes the pattern match '').
TEST(RegexValues, ExtractionsGiveDuckDbsGroupOnOtherDialects) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO bq_extract(s, p) AS CASE WHEN regexp_matches(s, p) THEN "
        "regexp_extract(s, p, 1) END");
    d.query(
        "CREATE MACRO tr_extract(s, p) AS CASE WHEN regexp_matches(s, p) THEN "
        "regexp_extract(s, p) END, "
        "(s, p, g) AS CASE WHEN len(regexp_extract_all('', '(?:' || p || ')|', g)) >= 0 AND "
        "regexp_matches(s, p) THEN regexp_extract(s, p, g) END");
    d.query("CREATE MACRO bq_extract_all(s, p) AS regexp_extract_all(s, p, 1)");
    d.query("CREATE MACRO bq_safe_contains(s, p) AS try(regexp_matches(s, p))");
    d.query(
        "CREATE MACRO df_match(s, p) AS CASE WHEN regexp_matches(s, p) THEN "
        "[regexp_extract(s, p, 1), regexp_extract(s, p, 2), regexp_extract(s, p, 3), "
        "regexp_extract(s, p, 4)] END");
    return d;
  }();
  // The value over c1 = text; an engine's functions become their macros.
  const auto value = [](std::string sql, const std::string& text, bool engine = true,
                        const std::string& pattern = "NULL") {
    std::replace(sql.begin(), sql.end(), '`', '"');
    for (const auto& [name, to] : !engine ? std::vector<std::pair<const char*, const char*>>{}
                                          : std::vector<std::pair<const char*, const char*>>{
                                                std::pair{"REGEXP_EXTRACT(", "bq_extract("},
                                                {"REGEXP_EXTRACT_ALL(", "bq_extract_all("},
                                                {"SAFE.REGEXP_CONTAINS(", "bq_safe_contains("},
                                                {"REGEXP_CONTAINS(", "regexp_matches("},
                                                {"regexp_match(", "df_match("}}) {
      for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + 1))
        sql.replace(at, std::string(name).size(), to);
    }
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + pattern + " AS VARCHAR) AS c2)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  struct Case {
    const char* pattern;
    std::vector<ExprPtr> groups;
    // Groups past the pattern's: BigQuery refuses them.
    std::vector<ExprPtr> beyond = {};
  };
  const std::vector<Case> cases = {
      {"([0-9]{4})-([0-9]{2})", {none(), num(0), num(1), num(2)}, {num(3)}},
      {"[a-z]+[0-9]", {none(), num(0)}, {num(1), num(9)}},
      // A named group counts; the second group takes no part in a match of the first.
      {"(?P<y>[0-9]+)|(x)", {none(), num(1), num(2)}},
      // Parentheses in a class or escaped hold no group.
      {"[(]a(b)[)]", {none(), num(1)}},
  };
  const dm::TypePtr texts = dm::make_array(kVarchar);
  for (const Case& c : cases) {
    std::vector<ExprPtr> groups = c.groups;
    groups.insert(groups.end(), c.beyond.begin(), c.beyond.end());
    for (const ExprPtr& group : groups) {
      const bool beyond = std::find(c.beyond.begin(), c.beyond.end(), group) != c.beyond.end();
      const Params params = {{"expr", id("c1")},
                             {"pattern", dm::Expression::LiteralVarchar(c.pattern)},
                             {"group_num", group}};
      const Query first({{"c1", kVarchar}}, {{"F", "REGEX_EXTRACT_FIRST", params, kVarchar}});
      const Query all({{"c1", kVarchar}}, {{"F", "REGEX_EXTRACT_ALL", params, texts}});
      for (const char* text : {"'x2024-01y1999-12 z'", "'ab1 (ab) cd9'", "'x'", "''", "NULL"}) {
        const std::string expected = value(first.tree_sql("F", LanguageEnum::DUCKDB), text, false);
        for (const LanguageEnum language :
             {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION, LanguageEnum::TRINO}) {
          if (beyond && language == LanguageEnum::BIGQUERY) continue;
          for (std::string sql :
               {first.tree_sql("F", language), first.template_sql("F", language)}) {
            if (language == LanguageEnum::TRINO) {
              for (std::size_t at = sql.find("REGEXP_EXTRACT("); at != std::string::npos;
                   at = sql.find("REGEXP_EXTRACT(", at + 1))
                sql.replace(at, 15, "tr_extract(");
            }
            EXPECT_EQ(value(sql, text), expected) << c.pattern << " over " << text << ": " << sql;
          }
        }
        if (beyond) continue;
        const std::string expected_all =
            value(all.tree_sql("F", LanguageEnum::DUCKDB), text, false);
        for (const std::string& sql : {all.tree_sql("F", LanguageEnum::BIGQUERY),
                                       all.template_sql("F", LanguageEnum::BIGQUERY)}) {
          EXPECT_EQ(value(sql, text), expected_all) << c.pattern << " over " << text << ": " << sql;
        }
      }
    }
  }
  // A pattern held in a feature: a NULL one gives NULL, one without groups its whole match.
  const Query held({{"c1", kVarchar}, {"c2", kVarchar}},
                   {{"F",
                     "REGEX_EXTRACT_FIRST",
                     {{"expr", id("c1")}, {"pattern", id("c2")}, {"group_num", none()}},
                     kVarchar}});
  for (const char* pattern : {"NULL", "'[a-z][0-9]'", "'z'"}) {
    const std::string expected =
        value(held.tree_sql("F", LanguageEnum::DUCKDB), "'xab1'", false, pattern);
    for (const LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      for (const std::string& sql :
           {held.tree_sql("F", language), held.template_sql("F", language)}) {
        EXPECT_EQ(value(sql, "'xab1'", true, pattern), expected) << pattern << ": " << sql;
      }
    }
  }
  // A held pattern that is invalid alone ('a)(b') is valid wrapped in the group the other
  // dialects give it, and must not give that group's match: DuckDB's first match of it is ''
  // (BigQuery's too), its every match fails (BigQuery's too), and DataFusion's first match,
  // which cannot tell an invalid pattern from a failed one, fails.
  EXPECT_EQ(value(held.tree_sql("F", LanguageEnum::DUCKDB), "'ab'", false, "'a)(b'"), "");
  for (const std::string& sql : {held.tree_sql("F", LanguageEnum::BIGQUERY),
                                 held.template_sql("F", LanguageEnum::BIGQUERY)}) {
    EXPECT_EQ(value(sql, "'ab'", true, "'a)(b'"), "") << sql;
  }
  const Query held_all({{"c1", kVarchar}, {"c2", kVarchar}},
                       {{"F",
                         "REGEX_EXTRACT_ALL",
                         {{"expr", id("c1")}, {"pattern", id("c2")}, {"group_num", none()}},
                         texts}});
  for (const std::string& sql : {held.tree_sql("F", LanguageEnum::DATAFUSION),
                                 held.template_sql("F", LanguageEnum::DATAFUSION)}) {
    EXPECT_ANY_THROW(value(sql, "'ab'", true, "'a)(b'")) << sql;
  }
  EXPECT_ANY_THROW(value(held_all.tree_sql("F", LanguageEnum::DUCKDB), "'ab'", false, "'a)(b'"));
  for (const std::string& sql : {held_all.tree_sql("F", LanguageEnum::BIGQUERY),
                                 held_all.template_sql("F", LanguageEnum::BIGQUERY)}) {
    EXPECT_ANY_THROW(value(sql, "'ab'", true, "'a)(b'")) << sql;
    for (const char* pattern : {"NULL", "'[a-z][0-9]'", "'z'"}) {
      EXPECT_EQ(value(sql, "'xab1c2'", true, pattern),
                value(held_all.tree_sql("F", LanguageEnum::DUCKDB), "'xab1c2'", false, pattern))
          << pattern << ": " << sql;
    }
  }
  // Trino takes a group held in a feature (DuckDB only a written one): a group past a written
  // pattern's gives '', as the same group written gives on DuckDB, and a NULL group NULL, on
  // Trino and DataFusion as on DuckDB.
  const char* dated = "([0-9]{4})-([0-9]{2})";
  const Query computed({{"c1", kVarchar}, {"c2", kBigint}},
                       {{"F",
                         "REGEX_EXTRACT_FIRST",
                         {{"expr", id("c1")},
                          {"pattern", dm::Expression::LiteralVarchar(dated)},
                          {"group_num", id("c2")}},
                         kVarchar}});
  for (const char* group : {"0", "2", "3", "9", "NULL"}) {
    const Query written(
        {{"c1", kVarchar}},
        {{"F",
          "REGEX_EXTRACT_FIRST",
          {{"expr", id("c1")},
           {"pattern", dm::Expression::LiteralVarchar(dated)},
           {"group_num", std::string(group) == "NULL"
                             ? dm::Expression::Literal(pycompat::Value("NULL"),
                                                       lumora::shared::DataTypeEnum::BIGINT)
                             : num(std::stoll(group))}},
          kVarchar}});
    for (const char* text : {"'x2024-01y'", "'x'", "NULL"}) {
      const std::string expected = value(written.tree_sql("F", LanguageEnum::DUCKDB), text, false);
      if (std::string(group) == "NULL") {
        EXPECT_EQ(expected, "NULL") << text;
      }
      for (std::string sql : {computed.tree_sql("F", LanguageEnum::TRINO),
                              computed.template_sql("F", LanguageEnum::TRINO),
                              computed.tree_sql("F", LanguageEnum::DATAFUSION),
                              computed.template_sql("F", LanguageEnum::DATAFUSION)}) {
        for (std::size_t at = sql.find("REGEXP_EXTRACT("); at != std::string::npos;
             at = sql.find("REGEXP_EXTRACT(", at + 1))
          sql.replace(at, 15, "tr_extract(");
        for (std::size_t at = sql.find("regexp_match("); at != std::string::npos;
             at = sql.find("regexp_match(", at + 1))
          sql.replace(at, 13, "df_match(");
        // DuckDB takes only a constant group: the column is written as its value.
        const std::string column = "\"c2\"";
        for (std::size_t at = sql.find(column); at != std::string::npos;
             at = sql.find(column, at + 1))
          sql.replace(at, column.size(), std::string("CAST(") + group + " AS INTEGER)");
        const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                     " AS VARCHAR) AS c1)");
        const pycompat::Value& v = result.rows.at(0).at(0);
        EXPECT_EQ(v.is_none() ? std::string("NULL") : std::string(v.as_str()), expected)
            << group << " over " << text << ": " << sql;
      }
    }
  }
}

// BigQuery's pattern gets exactly the group asked for, its other groups made non-capturing;
// escapes, quotes and classes keep their parentheses.
TEST(RegexTree, BigqueryPatternKeepsOnlyTheGroupAskedFor) {
  struct Case {
    const char* pattern;
    int group;
    const char* sent;
  };
  for (const Case& c : std::vector<Case>{
           {"a(b)(c)", 0, "(a(?:b)(?:c))"},
           {"a(b)(c)", 2, "a(?:b)(c)"},
           {"(?i)x(?P<n>y)(?:z)", 1, "(?i)x(?P<n>y)(?:z)"},
           {"(?P<n>y)(z)", 2, "(?:y)(z)"},
           {"\\((a)\\Q(\\E[(:]", 0, "(\\((?:a)\\Q(\\E[(:])"},
           {"[]()][[:alpha:](](b)", 1, "[]()][[:alpha:](](b)"},
       }) {
    const Query q = query_of("REGEX_EXTRACT_FIRST",
                             {{"expr", id("s")},
                              {"pattern", dm::Expression::LiteralVarchar(c.pattern)},
                              {"group_num", num(c.group)}},
                             kVarchar);
    // BigQuery's literal doubles a backslash.
    std::string literal;
    for (const char* at = c.sent; *at; ++at) literal += *at == '\\' ? "\\\\" : std::string(1, *at);
    const std::string sql = q.tree_sql("F", LanguageEnum::BIGQUERY);
    EXPECT_EQ(sql, "CASE WHEN `s` IS NULL THEN NULL ELSE COALESCE(REGEXP_EXTRACT(`s`, '" + literal +
                       "'), '') END");
    EXPECT_EQ(q.template_sql("F", LanguageEnum::BIGQUERY), sql);
  }
}

// Where BigQuery has no exact form the extraction is refused: a group that is not written, out
// of range or missing from the pattern, a group other than 0 of a pattern held in a feature,
// and a pattern whose parentheses do not balance (DataFusion too, which wraps it); on Trino a
// group other than 0 of a held pattern, and off DuckDB a written group outside 0 to 9.
TEST(RegexTree, ExtractionsWithoutAnExactFormAreRefused) {
  struct Case {
    LanguageEnum language;
    ExprPtr pattern;
    ExprPtr group;
  };
  const ExprPtr written = dm::Expression::LiteralVarchar("(a)b");
  for (const Case& c : std::vector<Case>{
           {LanguageEnum::BIGQUERY, written, id("n")},
           {LanguageEnum::BIGQUERY, written, num(10)},
           {LanguageEnum::BIGQUERY, written, num(2)},
           {LanguageEnum::BIGQUERY, id("q"), num(1)},
           {LanguageEnum::BIGQUERY, dm::Expression::LiteralVarchar("a)(b"), none()},
           {LanguageEnum::DATAFUSION, dm::Expression::LiteralVarchar("a)(b"), none()},
           // DuckDB fails on a group outside 0 to 9, which these would answer.
           {LanguageEnum::DATAFUSION, written, num(10)},
           {LanguageEnum::DATAFUSION, written, num(-1)},
           {LanguageEnum::TRINO, written, num(10)},
           // Trino cannot count the groups of a held pattern, and fails past them.
           {LanguageEnum::TRINO, id("q"), num(1)},
           {LanguageEnum::TRINO, id("q"), id("n")},
       }) {
    const Query q =
        query_of("REGEX_EXTRACT_FIRST",
                 {{"expr", id("s")}, {"pattern", c.pattern}, {"group_num", c.group}}, kVarchar);
    EXPECT_EQ(user_error_of([&] { q.tree("F", c.language); }).substr(0, 41),
              "REGEX-EXTRACT-GROUP-NOT-SUPPORTED-DIALECT");
  }
  // Every match on Trino, past DuckDB's groups too.
  for (const ExprPtr& group : {num(10), num(-1)}) {
    const Query q = query_of("REGEX_EXTRACT_ALL",
                             {{"expr", id("s")},
                              {"pattern", dm::Expression::LiteralVarchar("(a)b")},
                              {"group_num", group}},
                             dm::make_array(kVarchar));
    EXPECT_EQ(user_error_of([&] { q.tree("F", LanguageEnum::TRINO); }).substr(0, 41),
              "REGEX-EXTRACT-GROUP-NOT-SUPPORTED-DIALECT");
  }
}

TEST(RegexTree, UnservedDialectsAreRefused) {
  const lumora::shared::SkipFunctionAvailability unchecked;
  struct Case {
    const char* function;
    LanguageEnum language;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"REGEX_EXTRACT_ALL", LanguageEnum::DATAFUSION,
            "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT: REGEX_EXTRACT_ALL() is not available on "
            "DataFusion; got DATAFUSION when defining feature F."},
           {"REGEX_SPLIT", LanguageEnum::DATAFUSION,
            "REGEX-SPLIT-NOT-SUPPORTED-DIALECT: REGEX_SPLIT() is not available on DataFusion; "
            "got DATAFUSION when defining feature F."},
           {"REGEX_SPLIT", LanguageEnum::BIGQUERY,
            "REGEX-SPLIT-NOT-SUPPORTED-DIALECT: REGEX_SPLIT() is not available for SQL dialect "
            "BIGQUERY when defining feature F."},
       }) {
    const Query q = query_of(c.function, with(kSQ, "group_num", none()), dm::make_array(kVarchar));
    EXPECT_EQ(user_error_of([&] { q.tree("F", c.language); }), c.error);
  }
}

// Trino's and BigQuery's REGEXP_REPLACE replace every match and have no first-match form, so
// the first-match entry is refused there: by the availability check and, past it, by the
// builder.
TEST(RegexTree, ReplaceFirstIsRefusedWhereEveryMatchWouldBeReplaced) {
  const lumora::shared::SkipFunctionAvailability unchecked;
  const Query q = query_of("REGEX_REPLACE_FIRST", with(kSQ, "replacement", id("q")), kVarchar);
  EXPECT_EQ(user_error_of([&] { q.tree("F", LanguageEnum::TRINO); }),
            "REGEX-REPLACE-FIRST-NOT-SUPPORTED-DIALECT: REGEX_REPLACE_FIRST() is not available for "
            "SQL dialect TRINO, whose REGEXP_REPLACE replaces every match, when defining feature "
            "F.");
  EXPECT_EQ(user_error_of([&] { q.tree("F", LanguageEnum::BIGQUERY); }).substr(0, 41),
            "REGEX-REPLACE-FIRST-NOT-SUPPORTED-DIALECT");
}

// The anchoring wraps an alternation as a whole, on both emitters.
// The tests are NULL for a NULL haystack or pattern on DataFusion's template road as on its
// tree road and on DuckDB: run in DuckDB with DataFusion's regexp_match (NULL without a match)
// written as a macro; the template's test of the match alone was FALSE there.
TEST(RegexValues, DatafusionTestsAreNullForANullArgumentOnBothRoads) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO df_match(s, p) AS CASE WHEN regexp_matches(s, p) THEN "
        "[regexp_extract(s, p)] END");
    return d;
  }();
  const auto value = [](std::string sql, const char* text, const char* pattern) {
    for (std::size_t at = sql.find("regexp_match("); at != std::string::npos;
         at = sql.find("regexp_match(", at + 1))
      sql.replace(at, 13, "df_match(");
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + pattern + " AS VARCHAR) AS c2)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  for (const char* function : {"REGEX_CONTAINS", "REGEX_MATCH"}) {
    const Query q({{"c1", kVarchar}, {"c2", kVarchar}},
                  {{"F", function, {{"expr", id("c1")}, {"pattern", id("c2")}}, kBoolean}});
    for (const auto& [text, pattern] : std::vector<std::pair<const char*, const char*>>{
             {"NULL", "'a'"}, {"'ab'", "NULL"}, {"'ab'", "'a'"}, {"'a'", "'a'"}}) {
      const std::string expected =
          run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB), {text, pattern});
      for (const std::string& sql : {q.tree_sql("F", LanguageEnum::DATAFUSION),
                                     q.template_sql("F", LanguageEnum::DATAFUSION)})
        EXPECT_EQ(value(sql, text, pattern), expected) << function << ": " << sql;
    }
  }
}

// A pattern that is invalid alone but valid in the group that anchors it ('a)|(b', anchored
// ^(?:a)|(b)$, which matches 'a') fails REGEX_MATCH on every dialect and road rather than
// matching: held in a column it fails in the query (run in DuckDB with the others' tests
// written as DuckDB's), written it is refused off DuckDB.
TEST(RegexValues, MatchOfAPatternInvalidAloneFails) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query("CREATE MACRO df_match(s, p) AS CASE WHEN regexp_matches(s, p) THEN [s] END");
    return d;
  }();
  const auto run = [](std::string sql) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    for (const auto& [name, to] :
         std::vector<std::pair<std::string, std::string>>{{"REGEXP_LIKE(", "regexp_matches("},
                                                          {"REGEXP_CONTAINS(", "regexp_matches("},
                                                          {"regexp_match(", "df_match("}}) {
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT 'a' AS c1, 'a)|(b' AS c2)");
  };
  const Query held({{"c1", kVarchar}, {"c2", kVarchar}},
                   {{"F", "REGEX_MATCH", {{"expr", id("c1")}, {"pattern", id("c2")}}, kBoolean}});
  const Query written({{"c1", kVarchar}},
                      {{"F",
                        "REGEX_MATCH",
                        {{"expr", id("c1")}, {"pattern", dm::Expression::LiteralVarchar("a)|(b")}},
                        kBoolean}});
  for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                      LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    for (const std::string& sql : {held.tree_sql("F", language), held.template_sql("F", language)})
      EXPECT_ANY_THROW(run(sql)) << sql;
    if (language == LanguageEnum::DUCKDB) {
      EXPECT_ANY_THROW(run(written.tree_sql("F", language)));
      continue;
    }
    EXPECT_EQ(user_error_of([&] { written.tree("F", language); }).substr(0, 24),
              "REGEX-PATTERN-UNBALANCED");
  }
}

TEST(RegexValues, MatchAnchorsAlternationsAndContainsKeepsInnerAnchors) {
  struct Case {
    const char* function;
    const char* text;
    const char* pattern;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"REGEX_MATCH", "'ab'", "'a|b'", "false"},
           {"REGEX_MATCH", "'b'", "'a|b'", "true"},
           {"REGEX_MATCH", "'xab'", "'a|xab'", "true"},
           {"REGEX_CONTAINS", "'Hello World'", "'^World'", "false"},
           {"REGEX_CONTAINS", "'ab'", "NULL", "NULL"},
       }) {
    const Query q({{"c1", kVarchar}, {"c2", kVarchar}},
                  {{"F", c.function, {{"expr", id("c1")}, {"pattern", id("c2")}}, kBoolean}});
    for (const std::string& sql :
         {q.tree_sql("F", LanguageEnum::DUCKDB), q.template_sql("F", LanguageEnum::DUCKDB)}) {
      EXPECT_EQ(run_duckdb(sql, {c.text, c.pattern}), c.expected) << sql;
    }
  }
}

// --- quantified LIKE and ILIKE ---------------------------------------------------------------

const dm::TypePtr kTexts = dm::make_array(kVarchar);

Params quantified(ExprPtr escape = none()) {
  return {{"expr1", id("c1")}, {"patterns", id("c2")}, {"escape", std::move(escape)}};
}

// Every key at its edges, on both emitters: a NULL string, an empty list, a list of NULLs
// (the aggregate is NULL and takes the empty list's value), then real matches.
TEST(QuantifiedLikeValues, EdgesOfEveryKeyOnBothEmitters) {
  struct Values {
    const char* text;
    const char* patterns;
  };
  const std::vector<Values> inputs = {
      {"NULL::VARCHAR", "['h%']"},   {"'hello'", "NULL::VARCHAR[]"},
      {"'hello'", "[]::VARCHAR[]"},  {"'hello'", "[NULL]::VARCHAR[]"},
      {"'hello'", "['%el%', 'z%']"}, {"'hello'", "['%el%', NULL]"},
      {"'Hello'", "['h%', '%LO']"}};
  struct Case {
    const char* function;
    std::vector<const char*> expected;  // one per input
  };
  const std::vector<Case> cases = {
      {"LIKE_ANY", {"NULL", "NULL", "false", "false", "true", "true", "false"}},
      {"LIKE_ALL", {"NULL", "NULL", "true", "true", "false", "true", "false"}},
      {"LIKE_NONE", {"NULL", "NULL", "true", "true", "false", "false", "true"}},
      {"NOT_LIKE_ANY", {"NULL", "NULL", "true", "true", "false", "false", "true"}},
      {"NOT_LIKE_ALL", {"NULL", "NULL", "false", "false", "true", "false", "true"}},
      {"NOT_LIKE_NONE", {"NULL", "NULL", "false", "false", "true", "true", "false"}},
      {"ILIKE_ANY", {"NULL", "NULL", "false", "false", "true", "true", "true"}},
      {"ILIKE_ALL", {"NULL", "NULL", "true", "true", "false", "true", "true"}},
      {"NOT_ILIKE_NONE", {"NULL", "NULL", "false", "false", "true", "true", "true"}},
  };
  for (const Case& c : cases) {
    const Query q({{"c1", kVarchar}, {"c2", kTexts}}, {{"F", c.function, quantified(), kBoolean}});
    for (const std::string& sql :
         {q.tree_sql("F", LanguageEnum::DUCKDB), q.template_sql("F", LanguageEnum::DUCKDB)}) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(run_duckdb(sql, {inputs[i].text, inputs[i].patterns}), c.expected[i])
            << c.function << " over " << inputs[i].text << ", " << inputs[i].patterns << ": "
            << sql;
      }
    }
  }
}

// Without an escape argument the backslash escapes; a given one replaces it, on both
// emitters and for the two-operand forms too.
TEST(QuantifiedLikeValues, EscapeCharacter) {
  struct Case {
    const char* function;
    Params params;
    std::vector<std::string> values;
    const char* expected;
  };
  const Params binary = {{"expr1", id("c1")}, {"expr2", id("c2")}, {"escape", id("c3")}};
  const Params binary_default = {{"expr1", id("c1")}, {"expr2", id("c2")}, {"escape", none()}};
  const std::vector<Case> cases = {
      {"LIKE_ANY", quantified(), {"'100%'", "['100\\%']"}, "true"},
      {"LIKE_ANY", quantified(), {"'1000'", "['100\\%']"}, "false"},
      {"LIKE_ANY", quantified(id("c3")), {"'1000'", "['100!%']", "'!'"}, "false"},
      {"LIKE_ANY", quantified(id("c3")), {"'100%'", "['100!%']", "'!'"}, "true"},
      {"NOT_ILIKE", binary, {"'A_B'", "'a!_b'", "'!'"}, "false"},
      {"NOT_ILIKE", binary, {"'AxB'", "'a!_b'", "'!'"}, "true"},
      {"ILIKE", binary_default, {"'A_B'", "'a\\_b'"}, "true"},
      {"ILIKE", binary_default, {"'AxB'", "'a\\_b'"}, "false"},
  };
  for (const Case& c : cases) {
    const Query q({{"c1", kVarchar},
                   {"c2", c.params[1].first == "patterns" ? kTexts : kVarchar},
                   {"c3", kVarchar}},
                  {{"F", c.function, c.params, kBoolean}});
    std::vector<std::string> values = c.values;
    if (values.size() < 3) values.push_back("NULL::VARCHAR");
    for (const std::string& sql :
         {q.tree_sql("F", LanguageEnum::DUCKDB), q.template_sql("F", LanguageEnum::DUCKDB)}) {
      EXPECT_EQ(run_duckdb(sql, values), c.expected) << c.function << ": " << sql;
    }
  }
}

TEST(QuantifiedLikeTree, DialectForms) {
  const Params args = {{"expr1", id("s")}, {"patterns", id("a")}, {"escape", none()}};
  const auto tree = [&](const char* function, LanguageEnum language) {
    return Query({{"s", kVarchar}, {"a", kTexts}}, {{"F", function, args, kBoolean}})
        .tree_sql("F", language);
  };
  // DataFusion aggregates the matches over the unnested patterns in a scalar subquery.
  EXPECT_EQ(tree("LIKE_ALL", LanguageEnum::DATAFUSION),
            "CASE WHEN \"s\" IS NULL OR \"a\" IS NULL THEN NULL WHEN CARDINALITY(\"a\") = 0 THEN "
            "TRUE ELSE COALESCE((SELECT bool_and(\"s\" LIKE _lu_p ESCAPE '\\') FROM (SELECT "
            "UNNEST(\"a\") AS \"_lu_p\") AS t), TRUE) END");
  // Trino compares the lower-cased VARCHAR casts of both sides.
  EXPECT_EQ(tree("ILIKE_NONE", LanguageEnum::TRINO),
            "CASE WHEN \"s\" IS NULL OR \"a\" IS NULL THEN NULL WHEN CARDINALITY(\"a\") = 0 THEN "
            "TRUE ELSE NOT COALESCE(ANY_MATCH(\"a\", _lu_p -> LOWER(CAST(\"s\" AS VARCHAR)) "
            "LIKE LOWER(CAST(_lu_p AS VARCHAR)) ESCAPE '\\'), FALSE) END");
  // Any other target gets its own quantified comparison, negated for NONE.
  EXPECT_EQ(tree("LIKE_NONE", LanguageEnum::SNOWFLAKE), "NOT \"s\" LIKE ANY (\"a\") ESCAPE '\\'");
  // A negated form is the whole test negated: NOT ILIKE NONE is ILIKE ANY.
  EXPECT_EQ(tree("NOT_ILIKE_NONE", LanguageEnum::DUCKDB), tree("ILIKE_ANY", LanguageEnum::DUCKDB));
}

TEST(QuantifiedLikeEntries, NegatedFormsAreInternalAndDenyBigquery) {
  for (const char* like : {"LIKE", "ILIKE"}) {
    for (const char* quantifier : {"ANY", "ALL", "NONE"}) {
      const std::string name = std::string(like) + "_" + quantifier;
      const dm::FunctionConfigPtr plain = lumora::registry::get_function_config(name);
      const dm::FunctionConfigPtr negated = lumora::registry::get_function_config("NOT_" + name);
      EXPECT_TRUE(dm::is_function_public(*plain)) << name;
      EXPECT_FALSE(dm::is_function_public(*negated)) << name;
      EXPECT_FALSE(plain->templates.contains(LanguageEnum::BIGQUERY)) << name;
      const Query q({{"c1", kVarchar}, {"c2", kTexts}}, {{"F", name, quantified(), kBoolean}});
      EXPECT_NE(user_error_of([&] {
                  q.tree("F", LanguageEnum::BIGQUERY);
                }).find("FUNCTION-NOT-AVAILABLE"),
                std::string::npos)
          << name;
    }
  }
}

}  // namespace
