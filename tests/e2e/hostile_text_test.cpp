// Text the user writes never becomes SQL code. Every hostile text of a generated set (the
// quotes of every dialect, backslashes, statement separators, comment openers and closers,
// template braces, line breaks, tabs, NUL, right-to-left marks, very long text) is put in
// every place a request carries text, and compiled for the four dialects on both emitters.
// Each compilation either refuses the text with a coded error that the place allows, or
// gives SQL whose tokens (read by the dialect's own quoting rules) are of the same kinds, in
// the same order, as for a harmless text in the same place. The DuckDB SQL is also run: it is
// exactly one statement (it is prepared, which takes one statement only), it leaves a canary
// table alone, and it returns the text unchanged where the place is a value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

// --- hostile texts ---------------------------------------------------------------------------

std::vector<std::string> hostile_texts() {
  std::vector<std::string> texts = {
      "'",
      "''",
      "\"",
      "`",
      "\\",
      "\\'",
      "'\\",
      "x' OR '1'='1",
      "a'; DROP TABLE canary; --",
      "a\"; DROP TABLE canary; --",
      "a`; DROP TABLE canary; --",
      "x */ DROP TABLE canary; /* y",
      "/*",
      "*/",
      "--",
      "a /* b */ c -- d",
      ";",
      "year FROM now()) AS r) SELECT 1 AS x; DROP TABLE canary; WITH w AS (SELECT EXTRACT(year",
      "{{ 7 * 7 }}",
      "{% if true %}x{% endif %}",
      "{#",
      "a\nb",
      "a\r\nb",
      "a\n\n \r\n\nb",
      "a\tb",
      "  leading and trailing  ",
      std::string("a\0b", 3),
      "\u202Eabc\u202C",
      "\u200Fright\u200E",
      "caf\u00e9 \u65e5\u672c",
      "a\u00a0b\u0301",
      "$$ $1 ? :x @y #z",
      // Texts that are valid feature names and still need quoting in SQL.
      "A#B",
      "x/y:z@w.v",
      "9LIVES",
  };
  std::string long_text;
  while (long_text.size() < 20000) long_text += "long ' \" ` \\ ; -- /* */ {{ }} ";
  texts.push_back(long_text);
  return texts;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// --- the places ------------------------------------------------------------------------------

// The text between `quote`s, each `quote` inside doubled: a string literal of the query
// language ('), or a quoted name (").
std::string quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}
std::string omrel_string(const std::string& text) { return quoted(text, '\''); }
std::string omrel_name(const std::string& text) { return quoted(text, '"'); }

struct Request {
  std::string query;
  std::string reference = "default";
};

// What the DuckDB SQL returns for a text that is accepted.
using Rows = std::vector<std::vector<Value>>;

struct Place {
  const char* name;
  std::function<Request(const std::string&)> request;
  // The one row the DuckDB SQL gives for the text.
  std::function<Rows(const std::string&)> rows;
  // A text that needs the same quoting as a hostile one and that the place accepts.
  std::string harmless = "ab cd";
  // Codes the place may refuse a hostile text with (beyond the NUL refusal).
  std::vector<std::string> refusals = {};
  // Whether every text other than the harmless one must be refused (a closed word list).
  bool only_harmless = false;
  // The DuckDB table the request reads, named by the text (created before the run).
  bool table_named_by_text = false;
  // Whether the place takes the text at all.
  std::function<bool(const std::string&)> takes = [](const std::string&) { return true; };
  // Whether the SQL of every dialect holds the text itself as a string literal.
  bool literal_in_sql = false;
};

Rows text_row(const std::string& text) { return {{Value(text)}}; }
Rows one_row(const std::string&) { return {{Value(1)}}; }

std::vector<Place> places() {
  return {
      {"string literal",
       [](const std::string& t) { return Request{"SELECT " + omrel_string(t) + " AS r"}; },
       text_row,
       "ab cd",
       {},
       false,
       false,
       [](const std::string&) { return true; },
       true},
      // The definitions of a CONST block end at the first ";", SELECT or WITH, also inside a
      // quoted text: texts with one are left to the other places.
      {"constant",
       [](const std::string& t) {
         return Request{"CONST C := " + omrel_string(t) + "; SELECT @eval_as_literal(C) AS r"};
       },
       text_row,
       "ab cd",
       {},
       false,
       false,
       [](const std::string& t) {
         std::string upper;
         for (char c : t) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper.find(';') == std::string::npos && upper.find("SELECT") == std::string::npos &&
                upper.find("WITH") == std::string::npos && upper.find("CONST") == std::string::npos;
       },
       true},
      // (DuckDB reads a backslash at the end of a pattern as an escape without its character.)
      {"LIKE pattern",
       [](const std::string& t) {
         return Request{"SELECT 'abc' LIKE " + omrel_string(t) + " AS r"};
       },
       [](const std::string&) { return Rows{{Value(false)}}; },
       "ab cd",
       {},
       false,
       false,
       [](const std::string& t) { return !t.ends_with('\\'); }},
      // (A "%" starts a conversion: texts with one are left to the other places.)
      {"date format",
       [](const std::string& t) {
         return Request{"SELECT DATE_FORMAT(DATE '2024-03-15', " + omrel_string(t) + ") AS r"};
       },
       text_row,
       "ab cd",
       {},
       false,
       false,
       [](const std::string& t) { return t.find('%') == std::string::npos; },
       true},
      {"DATE_PART unit",
       [](const std::string& t) {
         return Request{"SELECT EXTRACT_FROM_DATE(DATE '2024-03-15', " + omrel_string(t) +
                        ") AS r"};
       },
       [](const std::string&) { return Rows{{Value(2024)}}; },
       "year",
       {"DATE-PART-UNIT-NOT-ALLOWED"},
       true},
      {"DATE_ADD unit",
       [](const std::string& t) {
         return Request{"SELECT DATE_ADD(TIMESTAMP '2024-03-15 00:00:00', " + omrel_string(t) +
                        ", 1) = TIMESTAMP '2024-03-16 00:00:00' AS r"};
       },
       [](const std::string&) { return Rows{{Value(true)}}; },
       "day",
       {"DATE-ADD-UNIT-NOT-ALLOWED"},
       true},
      {"DATE_DIFF unit",
       [](const std::string& t) {
         return Request{"SELECT DATE_DIFF(DATE '2024-03-16', DATE '2024-03-15', " +
                        omrel_string(t) + ") AS r"};
       },
       [](const std::string&) { return Rows{{Value(1)}}; },
       "day",
       {"DATE-DIFF-UNIT-NOT-ALLOWED"},
       true},
      // Names are letters, digits and a few marks; any other text is refused as a name.
      {"output name",
       [](const std::string& t) { return Request{"SELECT 1 AS " + omrel_name(t)}; },
       one_row,
       "A:B",
       {"SYNTAX-ERROR", "INVALID-FEATURE-NAME-TO-SELECT"}},
      {"feature name",
       [](const std::string& t) {
         return Request{"WITH " + omrel_name(t) + " := 1 SELECT " + omrel_name(t)};
       },
       one_row,
       "A:B",
       {"SYNTAX-ERROR", "INVALID-FEATURE-NAME-TO-SELECT"}},
      {"row field name",
       [](const std::string& t) {
         return Request{"SELECT ROW(1 AS " + omrel_name(t) + ", 2 AS b)[" + omrel_name(t) +
                        "] AS r"};
       },
       one_row},
      // A defined name is refused where it is defined, whether or not it is selected.
      {"unselected feature name",
       [](const std::string& t) {
         return Request{"WITH " + omrel_name(t) + " := 1, X := 2 SELECT 1 AS r"};
       },
       one_row,
       "A:B",
       {"SYNTAX-ERROR", "INVALID-FEATURE-NAME-TO-SELECT"}},
      {"bound feature name",
       [](const std::string& t) {
         return Request{"WITH " + omrel_name(t) + " := INPUT(BIGINT) SELECT " + omrel_name(t) +
                        " + 0 AS r FOR " + omrel_name(t) + " := BIND_VALUE(1)"};
       },
       one_row,
       "A:B",
       {"SYNTAX-ERROR", "INVALID-FEATURE-NAME-TO-SELECT"}},
      {"binding target",
       [](const std::string& t) {
         return Request{
             "WITH K := INPUT(BIGINT), J := INPUT(BIGINT) SELECT K AS r FOR K := "
             "BIND_VALUE(1), " +
             omrel_name(t) + " := BIND_VALUE(2)"};
       },
       one_row,
       "J",
       {"SYNTAX-ERROR", "BIND-TARGET-FEATURE-NOT-FOUND"},
       true},
      {"table name",
       [](const std::string& t) {
         return Request{"WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_COLUMNS(ID FROM TABLE(" +
                        omrel_name(t) + "))"};
       },
       [](const std::string&) { return Rows{{Value(7)}}; },
       "ab cd",
       {"SYNTAX-ERROR", "BIND-COLUMNS-TABLE-NOT-A-NAME", "BIND-COLUMNS-TABLE-NAME-INVALID",
        "TABLE-NAME-NOT-VALID"},
       false,
       true},
      {"comment",
       [](const std::string& t) { return Request{"-- " + t + "\nSELECT 1 AS r /* " + t + " */"}; },
       one_row,
       "ab cd",
       {"SYNTAX-ERROR"}},
      {"namespace",
       [](const std::string& t) {
         return Request{"USE " + omrel_name("LU." + t) + "; SELECT 1 AS r"};
       },
       one_row,
       "ab cd",
       {"SYNTAX-ERROR", "INVALID-NAMESPACE-NAME"}},
      {"reference",
       [](const std::string& t) {
         return Request{"SELECT 1 AS r", t};
       },
       one_row},
  };
}

// --- compiling -------------------------------------------------------------------------------

struct Outcome {
  std::optional<std::string> sql;
  std::optional<std::string> error;
};

Outcome compile(const Request& request, LanguageEnum language, SqlEmitter emitter) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", Value()});
  orchestrator::QueryArgs args{.query = request.query,
                               .language = language,
                               .emitter = emitter,
                               .reference = request.reference};
  try {
    const Value response = orchestrator::query_lu_helper(args);
    const Value* data = response.as_dict().find("data");
    if (data == nullptr || !data->is_dict()) return {std::nullopt, "NO-DATA"};
    for (const auto& entry : data->as_dict()) {
      if (!entry.value.is_dict()) continue;
      if (const Value* sql = entry.value.as_dict().find("query_sql"); sql && sql->is_str())
        return {std::string(sql->as_str()), std::nullopt};
    }
    return {std::nullopt, "NO-SQL"};
  } catch (const shared::LumoraError& e) {
    return {std::nullopt, std::string(e.code())};
  }
}

// --- token kinds -----------------------------------------------------------------------------

// The kinds of the tokens of `sql` as the dialect reads them: words, numbers, strings,
// quoted identifiers, comments and each punctuation character; "unterminated" for a quote
// or comment without its end.
std::vector<std::string> token_kinds(std::string_view sql, LanguageEnum language) {
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  std::vector<std::string> kinds;
  const std::size_t n = sql.size();
  // The end of a quoted token opened at `i`: the closing quote doubled stays inside (not on
  // BigQuery, which escapes with backslashes only); npos when it never closes.
  auto quoted_end = [&](std::size_t i, char q) -> std::size_t {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (bigquery && sql[j] == '\\') {
        ++j;
      } else if (sql[j] == q) {
        if (!bigquery && j + 1 < n && sql[j + 1] == q) {
          ++j;
        } else {
          return j + 1;
        }
      } else if (bigquery && (sql[j] == '\n' || sql[j] == '\r')) {
        return std::string_view::npos;  // a one-line literal cannot hold a line break
      }
    }
    return std::string_view::npos;
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++i;
    } else if ((c == '-' && i + 1 < n && sql[i + 1] == '-') || (bigquery && c == '#')) {
      const std::size_t eol = sql.find('\n', i);
      kinds.emplace_back("comment");
      i = eol == std::string_view::npos ? n : eol;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return kinds.emplace_back("unterminated"), kinds;
      kinds.emplace_back("comment");
      i = close + 2;
    } else if (c == '\'' || c == '"' || (bigquery && c == '`')) {
      const std::size_t end = quoted_end(i, static_cast<char>(c));
      if (end == std::string_view::npos) return kinds.emplace_back("unterminated"), kinds;
      kinds.emplace_back(c == '\'' || (bigquery && c == '"') ? "string" : "identifier");
      i = end;
    } else if (c >= '0' && c <= '9') {
      while (i < n && ((sql[i] >= '0' && sql[i] <= '9') || sql[i] == '.')) ++i;
      kinds.emplace_back("number");
    } else if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) {
      while (i < n) {
        const unsigned char d = static_cast<unsigned char>(sql[i]);
        if (!(d == '_' || d == '$' || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') ||
              (d >= '0' && d <= '9') || d >= 0x80))
          break;
        ++i;
      }
      kinds.emplace_back("word");
    } else {
      kinds.emplace_back(1, static_cast<char>(c));
      ++i;
    }
  }
  return kinds;
}

// The values of the string literals of `sql` as the dialect reads them: the quote doubled
// inside, or on BigQuery a backslash escape (the SQL is one whose token kinds were read).
std::vector<std::string> string_values(std::string_view sql, LanguageEnum language) {
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  std::vector<std::string> values;
  const std::size_t n = sql.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      i = std::min(sql.find('\n', i), n);
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      i = std::min(sql.find("*/", i + 2), n) + 1;
    } else if (c == '\'' || c == '"' || c == '`') {
      const bool string = c == '\'' || (bigquery && c == '"');
      std::string value;
      std::size_t j = i + 1;
      for (; j < n; ++j) {
        if (bigquery && sql[j] == '\\' && j + 1 < n) {
          const char e = sql[++j];
          value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        } else if (sql[j] == c && !bigquery && j + 1 < n && sql[j + 1] == c) {
          value += sql[++j];
        } else if (sql[j] == c) {
          break;
        } else {
          value += sql[j];
        }
      }
      if (string) values.push_back(std::move(value));
      i = j;
    }
  }
  return values;
}

// --- the test --------------------------------------------------------------------------------

constexpr LanguageEnum kLanguages[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                       LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
constexpr SqlEmitter kEmitters[] = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};

std::string shown(const std::string& text) { return Value(text.substr(0, 80)).repr(); }

// Runs DuckDB SQL as one prepared statement over a database with the canary table (and the
// table the text names), and returns its rows; the canary must still hold its row after.
Rows run_in_duckdb(const std::string& sql, const Place& place, const std::string& text) {
  db::DuckDB duck = db::DuckDB::open("");
  duck.execute("CREATE TABLE canary (t VARCHAR); INSERT INTO canary VALUES ('alive')");
  if (place.table_named_by_text) {
    const std::string name = quoted(text, '"');
    duck.execute("CREATE TABLE " + name + " (id BIGINT); INSERT INTO " + name + " VALUES (7)");
  }
  const Rows rows = duck.query(sql, {}).rows;
  EXPECT_EQ(duck.query("SELECT t FROM canary").rows, (Rows{{Value("alive")}})) << sql;
  return rows;
}

class HostileText : public ::testing::TestWithParam<Place> {
 protected:
  static void SetUpTestSuite() { translator::install_feature_model_hooks(); }
};

TEST_P(HostileText, IsRefusedOrStaysTextInEveryDialectOnBothEmitters) {
  const Place& place = GetParam();
  for (LanguageEnum language : kLanguages) {
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(std::string(shared::enum_value(language)) + " " +
                   std::string(shared::enum_value(emitter)));
      const Outcome baseline = compile(place.request(place.harmless), language, emitter);
      ASSERT_TRUE(baseline.sql) << "the harmless text is refused: " << baseline.error.value_or("");
      const std::vector<std::string> baseline_kinds = token_kinds(*baseline.sql, language);
      if (language == LanguageEnum::DUCKDB) {
        EXPECT_EQ(run_in_duckdb(*baseline.sql, place, place.harmless), place.rows(place.harmless))
            << *baseline.sql;
      }
      for (const std::string& text : hostile_texts()) {
        if (!place.takes(text)) continue;
        SCOPED_TRACE("text " + shown(text));
        const Outcome out = compile(place.request(text), language, emitter);
        if (out.error) {
          const bool allowed = (has_nul(text) && *out.error == "SQL-TEXT-NUL-CHARACTER") ||
                               std::find(place.refusals.begin(), place.refusals.end(),
                                         *out.error) != place.refusals.end();
          EXPECT_TRUE(allowed) << "refused with " << *out.error;
          continue;
        }
        EXPECT_FALSE(place.only_harmless) << "accepted outside the word list:\n" << *out.sql;
        EXPECT_EQ(out.sql->find('\0'), std::string::npos) << "a NUL character reached the SQL";
        EXPECT_EQ(token_kinds(*out.sql, language), baseline_kinds) << *out.sql;
        if (place.literal_in_sql) {
          const std::vector<std::string> values = string_values(*out.sql, language);
          EXPECT_NE(std::find(values.begin(), values.end(), text), values.end())
              << "the text is no literal of\n"
              << *out.sql;
        }
        if (language == LanguageEnum::DUCKDB && !::testing::Test::HasFailure()) {
          EXPECT_EQ(run_in_duckdb(*out.sql, place, text), place.rows(text)) << *out.sql;
        }
      }
    }
  }
}

// DataFusion's SQL is lower-cased outside its string literals: a name or a reference that
// holds a quote of another kind leaves every later name lower-cased and every later literal
// as written, on both emitters.
TEST(HostileTextDatafusion, AQuoteInANameLeavesTheRestLowerCased) {
  translator::install_feature_model_hooks();
  const std::string read_column =
      "WITH K := INPUT(BIGINT), T := INPUT(BIGINT) SELECT CONCAT('MiXeD', T::VARCHAR) AS r "
      "FOR (K, T) := BIND_COLUMNS(id, ";
  const Request requests[] = {
      {read_column + omrel_name("it's") + " FROM TABLE(src))"},
      {read_column + omrel_name("a`b") + " FROM TABLE(src))"},
      {"SELECT CONCAT('MiXeD', 'x') AS r", "it's"},
      {"SELECT CONCAT('MiXeD', 'x') AS r", "a`b"},
  };
  for (const Request& request : requests) {
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(request.query + " / " + request.reference + " " +
                   std::string(shared::enum_value(emitter)));
      const Outcome out = compile(request, LanguageEnum::DATAFUSION, emitter);
      ASSERT_TRUE(out.sql) << out.error.value_or("");
      const std::vector<std::string> values = string_values(*out.sql, LanguageEnum::DATAFUSION);
      EXPECT_NE(std::find(values.begin(), values.end(), "MiXeD"), values.end()) << *out.sql;
      // Outside the string literals (names and comments included), no upper-case letter.
      std::string outside;
      const std::string& sql = *out.sql;
      for (std::size_t i = 0; i < sql.size(); ++i) {
        std::size_t end = i;
        if (sql[i] == '\'' || sql[i] == '"') {
          end = sql.find(sql[i], i + 1);
        } else if (sql.compare(i, 2, "--") == 0) {
          end = sql.find('\n', i);
        } else if (sql.compare(i, 2, "/*") == 0) {
          end = sql.find("*/", i);
        }
        end = std::min(end, sql.size() - 1);
        if (sql[i] != '\'') outside += sql.substr(i, end - i + 1);
        i = end;
      }
      EXPECT_TRUE(std::none_of(outside.begin(), outside.end(), [](char c) {
        return c >= 'A' && c <= 'Z';
      })) << *out.sql;
    }
  }
}

// A column of a table source is named in lower case on both emitters, also where the name
// has letters outside ASCII, which DuckDB matches without regard to case only in ASCII.
TEST(HostileTextColumns, AColumnNamedOutsideAsciiIsReadOnBothEmitters) {
  translator::install_feature_model_hooks();
  for (const std::string name : {"caf\u00e9", "\u03c9mega", "\u00e9t\u00e9 'x'"}) {
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(name + " " + std::string(shared::enum_value(emitter)));
      const Outcome out = compile(Request{"WITH K := INPUT(BIGINT) SELECT K AS r FOR K := "
                                          "BIND_COLUMNS(" +
                                          omrel_name(name) + " FROM TABLE(src))"},
                                  LanguageEnum::DUCKDB, emitter);
      ASSERT_TRUE(out.sql) << out.error.value_or("");
      db::DuckDB duck = db::DuckDB::open("");
      duck.execute("CREATE TABLE src (" + quoted(name, '"') +
                   " BIGINT); INSERT INTO src VALUES (7)");
      EXPECT_EQ(duck.query(*out.sql, {}).rows, (Rows{{Value(7)}})) << *out.sql;
    }
  }
}

// The table of an EXTERNAL_COLUMNS is read as the same name with blanks around it inside
// TABLE( ), on both emitters (the template road once refused it with an internal error).
TEST(HostileTextColumns, ATableNameWithBlanksAroundItIsReadOnBothEmitters) {
  translator::install_feature_model_hooks();
  for (const std::string table : {" src ", "\t\"src\" ", "src"}) {
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(shown(table) + " " + std::string(shared::enum_value(emitter)));
      const Outcome out = compile(
          Request{"WITH K := INPUT(BIGINT), T := EXTERNAL_COLUMNS(id BIGINT BIND TO K, s BIGINT "
                  "FROM TABLE(" +
                  table + ")), S := T[s] SELECT K, S FOR K := BIND_COLUMNS(id FROM TABLE(" + table +
                  ")) ORDER BY K"},
          LanguageEnum::DUCKDB, emitter);
      ASSERT_TRUE(out.sql) << out.error.value_or("");
      db::DuckDB duck = db::DuckDB::open("");
      duck.execute(
          "CREATE TABLE src (id BIGINT, s BIGINT); INSERT INTO src VALUES (1, 10), (2, 20)");
      EXPECT_EQ(duck.query(*out.sql, {}).rows, (Rows{{Value(1), Value(10)}, {Value(2), Value(20)}}))
          << *out.sql;
    }
  }
}

// A comment between two tokens is white space: between the name of a call that keeps its
// text (TABLE, CSV, JSON) and its parenthesis it changes neither the SQL of any dialect nor
// the rows. Such a comment once left the call unseen, and the text in it was upper-cased:
// the table MyTab was read as MYTAB (another table where names are case-sensitive) and the
// CSV value abc as ABC.
TEST(HostileTextComments, ACommentBeforeACallsParenthesisChangesNothing) {
  translator::install_feature_model_hooks();
  struct Case {
    std::string query;  // with "/**/" where the comment goes
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"WITH K := INPUT(BIGINT), T := EXTERNAL_COLUMNS(id BIGINT BIND TO K, s VARCHAR FROM "
       "TABLE/**/(MyTab)) SELECT K, T[s] AS s FOR K := BIND_VALUE(1)",
       Rows{{Value(1), Value("x")}}},
      {"WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_COLUMNS(id FROM TABLE /**/ (MyTab))",
       Rows{{Value(1)}}},
      {"WITH K := INPUT(BIGINT), T := INLINE_COLUMNS(id BIGINT BIND TO K, nm VARCHAR FROM "
       "CSV/**/(id,nm\n1,abc)) SELECT K, T[nm] AS n FOR K := BIND_VALUE(1)",
       Rows{{Value(1), Value("abc")}}},
      {"WITH K := INPUT(BIGINT), T := INLINE_COLUMNS(id BIGINT BIND TO K, nm VARCHAR FROM "
       "JSON/**/([{\"id\": 1, \"nm\": \"abc\"}])) SELECT K, T[nm] AS n FOR K := BIND_VALUE(1)",
       Rows{{Value(1), Value("abc")}}},
  };
  for (const Case& c : cases) {
    for (const std::string comment : {" /* c */ ", "-- c\n", "/*a*/ -- b\n /*c*/"}) {
      std::string query = c.query;
      query.replace(query.find("/**/"), 4, comment);
      std::string plain = c.query;
      plain.replace(plain.find("/**/"), 4, " ");
      for (SqlEmitter emitter : kEmitters) {
        SCOPED_TRACE(query + " " + std::string(shared::enum_value(emitter)));
        for (LanguageEnum language : kLanguages) {
          const Outcome out = compile(Request{query}, language, emitter);
          ASSERT_TRUE(out.sql) << out.error.value_or("");
          // The generated names of features and sources are drawn from the text, comments too.
          const std::regex unnamed("(unnamed|with_bindings)_[a-z0-9]+", std::regex::icase);
          EXPECT_EQ(std::regex_replace(*out.sql, unnamed, "unnamed"),
                    std::regex_replace(compile(Request{plain}, language, emitter).sql.value_or(""),
                                       unnamed, "unnamed"));
          if (language != LanguageEnum::DUCKDB) continue;
          db::DuckDB duck = db::DuckDB::open("");
          duck.execute(
              "CREATE TABLE \"MyTab\" (id BIGINT, s VARCHAR); INSERT INTO \"MyTab\" VALUES (1, "
              "'x')");
          EXPECT_EQ(duck.query(*out.sql, {}).rows, c.rows) << *out.sql;
        }
      }
    }
  }
}

// A comment inside or before the brackets of a RECURSE body's STEP[f] is white space: the
// field is f. The body's text scan once took the comment for part of the field's name and
// refused the request with FIELD-NOT-FOUND-FOR-EXTRACT-ONE. A string literal that reads like
// a step field (the body's 'step /* x */ [' and '--') names none.
TEST(HostileTextComments, ACommentAroundAStepFieldChangesNoRow) {
  translator::install_feature_model_hooks();
  const std::string query =
      "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), C := "
      "INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[/*1*/] AS node, "
      "'step /* x */ [' AS z, '--' AS y, PREV[depth] + STEP[/*2*/] AS depth WHILE PREV[depth] < 25 "
      "VIA "
      "id BIND TO P FOLLOW C "
      "MAX_LEVEL 5) SELECT K, R[depth] AS d, R[node] AS nd FOR K := BIND_VALUES(ARRAY(1, 3)), "
      "NESTED(P, C, W) := BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 10), ROW(3, 1, 1))) "
      "ORDER BY K";
  auto rows_of = [&](const std::string& node, const std::string& depth, SqlEmitter emitter) {
    std::string text = query;
    text.replace(text.find("/*1*/"), 5, node);
    text.replace(text.find("/*2*/"), 5, depth);
    SCOPED_TRACE(text + " " + std::string(shared::enum_value(emitter)));
    const Outcome out = compile(Request{text}, LanguageEnum::DUCKDB, emitter);
    EXPECT_TRUE(out.sql) << out.error.value_or("");
    return out.sql ? db::DuckDB::open("").query(*out.sql, {}).rows : Rows{};
  };
  const std::vector<std::pair<std::string, std::string>> fields = {
      {" /* c */ C", "W"},
      {"C -- c\n", " -- c\n W /* d */ "},
      {"/**/C/**/", "W"},
  };
  for (SqlEmitter emitter : kEmitters) {
    const Rows plain = rows_of("C", "W", emitter);
    ASSERT_EQ(plain.size(), 2u);
    for (const auto& [node, depth] : fields) EXPECT_EQ(rows_of(node, depth, emitter), plain);
  }
}

// A BIND_SQL the request writes is refused, a comment before its parenthesis or not: with
// one, the call went unseen, and the query text in it was copied into the SQL as written.
TEST(HostileTextComments, ABindSqlWithACommentBeforeItsParenthesisIsRefused) {
  translator::install_feature_model_hooks();
  for (const std::string gap : {"", " /* c */ ", "-- c\n", "/**/"}) {
    const std::string query =
        "WITH A := INPUT(BIGINT), B := INPUT(VARCHAR) SELECT B, A * 10 AS T FOR (A, B) := "
        "BIND_SQL" +
        gap + "(SELECT 1 AS A, 'one' AS B UNION ALL SELECT 2, 'two') WHERE A > 1";
    for (SqlEmitter emitter : kEmitters) {
      for (LanguageEnum language : kLanguages) {
        SCOPED_TRACE(query + " " + std::string(shared::enum_value(emitter)));
        EXPECT_EQ(compile(Request{query}, language, emitter).error.value_or("compiled"),
                  "USE-BIND-COLUMNS");
      }
    }
  }
}

// A comment between an @ token's name and its parenthesis, or after a RECURSE body's WHILE,
// is white space there: the request gives the rows it gives without it. @eval_as_literal
// /* c */ (C) was not evaluated, and WHILE /* c */ PREV[n] < 3 left the body's query without
// its condition's keyword: both requests were refused.
TEST(HostileTextComments, ACommentAfterAnAtTokenOrWhileChangesNoRow) {
  translator::install_feature_model_hooks();
  const std::vector<std::string> queries = {
      "CONST C := CAST(0.15 AS DECIMAL(10,2)) SELECT @eval_as_literal/**/(C) AS s",
      "CONST C := '1 + 2'; SELECT @eval_as_text/**/(C) * 10 AS t",
      "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(CUSTOMER, 'SELECT * "
      "FROM (VALUES (1), (2)) AS t(C)') SELECT C FOR (C) := @BIND_KEYSET/**/(KS) ORDER BY C",
      "WITH S := ROW(0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE /**/ PREV[n] < 3 "
      "MAX_LEVEL 5) SELECT R",
  };
  auto rows_of = [](std::string query, const std::string& gap, SqlEmitter emitter) {
    query.replace(query.find("/**/"), 4, gap);
    SCOPED_TRACE(query + " " + std::string(shared::enum_value(emitter)));
    const Outcome out = compile(Request{query}, LanguageEnum::DUCKDB, emitter);
    EXPECT_TRUE(out.sql) << out.error.value_or("");
    return out.sql ? db::DuckDB::open("").query(*out.sql, {}).rows : Rows{};
  };
  for (const std::string& query : queries) {
    for (SqlEmitter emitter : kEmitters) {
      const Rows plain = rows_of(query, "", emitter);
      ASSERT_FALSE(plain.empty()) << query;
      for (const std::string gap : {" /* c */ ", "-- c\n", "/*a*/ /*b*/"})
        EXPECT_EQ(rows_of(query, gap, emitter), plain);
    }
  }
}

// A name is upper-cased with the request and lower-cased again where SQL names it: a name
// with a letter that this does not give back (sharp s, a ligature, a dotless i, a final
// sigma) is refused, naming it, where it would read as another name; a name whose letters
// fold back is read, and a literal keeps such letters.
TEST(HostileTextColumns, ANameWhoseCaseFoldChangesItIsRefused) {
  translator::install_feature_model_hooks();
  struct Case {
    std::string query;
    std::optional<Rows> rows;  // nothing: refused with NAME-NOT-CASE-FOLDABLE
  };
  const std::vector<Case> cases = {
      {"SELECT ROW(1 AS \"stra\u00dfe\") AS r", std::nullopt},
      {"SELECT 1 AS \"gr\u00f6\u00dfe\"", std::nullopt},
      {"SELECT 1 AS \ufb01x", std::nullopt},
      {"SELECT 1 AS \"\u0131d\"", std::nullopt},
      {"SELECT 1 AS \"\u03bf\u03b4\u03bf\u03c2\"", std::nullopt},
      {"WITH R := ROW(1 AS \"gr\u00f6sse\") SELECT R[\"GR\u00d6SSE\"] AS x", Rows{{Value(1)}}},
      {"SELECT 'stra\u00dfe \ufb01' AS s", Rows{{Value("stra\u00dfe \ufb01")}}},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(c.query + " " + std::string(shared::enum_value(emitter)));
      const Outcome out = compile(Request{c.query}, LanguageEnum::DUCKDB, emitter);
      if (!c.rows) {
        EXPECT_EQ(out.error.value_or("compiled"), "NAME-NOT-CASE-FOLDABLE");
        continue;
      }
      ASSERT_TRUE(out.sql) << out.error.value_or("");
      db::DuckDB duck = db::DuckDB::open("");
      EXPECT_EQ(duck.query(*out.sql, {}).rows, *c.rows) << *out.sql;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, HostileText, ::testing::ValuesIn(places()),
                         [](const ::testing::TestParamInfo<Place>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace lumora::e2e
