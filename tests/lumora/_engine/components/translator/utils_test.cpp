// Identifier writers, literal bodies, indentation, signatures and feature patterns; the
// last answers a thread keeps.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {
namespace {

using shared::DataTypeEnum;
using shared::LanguageEnum;

// Each table row is checked twice: once with its delimiters and once through the writer that
// leaves them out, so both must escape a name in the same way.
TEST(TranslatorUtils, IdentifiersPerDialect) {
  struct Case {
    std::string name;
    LanguageEnum language;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"LOCAL.revenue", LanguageEnum::DUCKDB, "\"LOCAL.revenue\""},
      {"say \"hi\"", LanguageEnum::TRINO, "\"say \"\"hi\"\"\""},
      {"a`b\\c", LanguageEnum::BIGQUERY, "`a\\`b\\\\c`"},
      {"x", LanguageEnum::DATAFUSION, "\"x\""},
      // A line break is escaped in BigQuery only; a backslash elsewhere stays as written.
      {"a\nb", LanguageEnum::BIGQUERY, "`a\\nb`"},
      {"a\\b\nc", LanguageEnum::DUCKDB, "\"a\\b\nc\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(omrel_identifier_to_flexible_sql(c.name, c.language), c.quoted) << c.name;
    // Dropping the first and last character leaves the escaped body. An expected value in the
    // table therefore needs both delimiters, or size() - 2 would wrap round.
    std::string inner = c.quoted.substr(1, c.quoted.size() - 2);
    EXPECT_EQ(omrel_identifier_to_flexible_sql_wo_quotes(c.name, c.language), inner);
  }
  IdentifierWriter wi = wi_sql_factory(LanguageEnum::DUCKDB);
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY}) {
    // The explicit length 3 carries the NUL into the view; built from the bare literal, the view
    // would stop at "a" and nothing would be thrown.
    EXPECT_THROW(quote_identifier(std::string_view("a\0b", 3), language), shared::UserException);
  }
  // The two parts are joined before quoting, so one pair of quotes surrounds the whole name.
  EXPECT_EQ(wi("source_", "orders"), "\"source_orders\"");
  EXPECT_EQ(wi("source_", "orders"),
            omrel_identifier_to_flexible_sql("source_orders", LanguageEnum::DUCKDB));
  // The callable receives the raw name, and its result is what gets quoted.
  EXPECT_EQ(wi("abc", [](std::string_view s) { return "UPPER_" + std::string(s); }),
            "\"UPPER_abc\"");
}

// A name that has to be altered gains a suffix after its replaced characters: "a.b" becomes "a_b_"
// plus more, so it can't collide with the untouched "a_b".
TEST(TranslatorUtils, CleanNamesStayDistinct) {
  EXPECT_EQ(clean_identifier("plain_Name1"), "plain_Name1");
  std::string dotted = clean_identifier("a.b");
  std::string underscored = clean_identifier("a_b");
  EXPECT_TRUE(dotted.starts_with("a_b_"));
  EXPECT_NE(dotted, underscored);
  EXPECT_TRUE(clean_identifier("1st").starts_with("1st_"));
  EXPECT_NE(clean_identifier(""), "");
  // The cast matters because the bytes of a non-ASCII letter may be negative as char, and isalnum
  // is undefined for such values.
  for (char c : clean_identifier("é \"; DROP"))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  IdentifierWriter wi_clean = wi_sql_clean_factory(LanguageEnum::BIGQUERY);
  EXPECT_EQ(wi_clean("col"), "`col`");
  // Comparing with the earlier result also requires the suffix to be the same on every call.
  EXPECT_EQ(wi_clean("a.b"), "`" + dotted + "`");
  // A name already clean goes in as given; a leading digit or an empty name is hashed.
  for (std::string_view name : {"_x9", "1st", "", "a b"}) {
    EXPECT_EQ(wi_clean(name), "`" + clean_identifier(name) + "`") << name;
  }
}

TEST(TranslatorUtils, StringLiteralBodies) {
  EXPECT_EQ(sql_literal_string("it's", LanguageEnum::DUCKDB), "it''s");
  EXPECT_EQ(sql_literal_string("a\\b", LanguageEnum::DUCKDB), "a\\b");
  // Once the C++ escapes are read, the expected body is it\'s a\\b: BigQuery puts a backslash
  // before both the quote and the backslash, where DuckDB doubles the quote and leaves the
  // backslash alone.
  EXPECT_EQ(sql_literal_string("it's a\\b", LanguageEnum::BIGQUERY), "it\\'s a\\\\b");
  EXPECT_EQ(sql_literal(pycompat::Value("o'k"), "VARCHAR", LanguageEnum::TRINO),
            "CAST('o''k' AS VARCHAR)");
  // Null is written as a bare keyword inside the cast; in quotes it would be a four-letter string.
  EXPECT_EQ(sql_literal(pycompat::Value(), "BIGINT", LanguageEnum::DUCKDB), "CAST(NULL AS BIGINT)");
  EXPECT_EQ(sql_literal(pycompat::Value(1.5), "DOUBLE", LanguageEnum::DUCKDB),
            "CAST('1.5' AS DOUBLE)");
}

TEST(TranslatorUtils, IndentAndPrefixes) {
  // The empty third line gets no spaces, so indenting adds no trailing blanks.
  EXPECT_EQ(indent("SELECT 1\nFROM t\n\nWHERE x"), "    SELECT 1\n    FROM t\n\n    WHERE x");
  EXPECT_EQ(indent("a", 2), "        a");
  EXPECT_EQ(indent("a", 0), "a");
  EXPECT_EQ(strip_leading_agg_or_wf_prefix("WF_BOOL_AND"), "BOOL_AND");
  EXPECT_EQ(strip_leading_agg_or_wf_prefix("AGG_SUM"), "SUM");
  // Only one prefix is removed, so the inner WF_ survives.
  EXPECT_EQ(strip_leading_agg_or_wf_prefix("AGG_WF_X"), "WF_X");
  EXPECT_EQ(strip_leading_agg_or_wf_prefix("SUM"), "SUM");
}

// The text is scanned 16 bytes at a time and written through a scratch buffer: line feeds on
// either side of a block's edge, runs of empty lines, units wider than one 16-byte store and
// texts larger than the buffer the thread keeps all indent as the line-by-line rule does.
TEST(TranslatorUtils, IndentMatchesTheLineRuleAcrossBlocks) {
  // The plain reference version: "x\n\ny" at level 1 is taken as "x\n", "\n" and "y", and only the
  // first and last get four spaces.
  const auto by_lines = [](std::string_view text, int level) {
    // The level is clamped before the multiplication, since a negative one cast to size_t would
    // ask for a huge string.
    const std::string unit(static_cast<std::size_t>(level > 0 ? level : 0) * 4, ' ');
    std::string out;
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t feed = text.find('\n', from);
      // The end lies past the feed, so each pass moves on by at least one character. The npos case
      // is handled apart because npos + 1 wraps to 0.
      const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
      if (text[from] != '\n') out += unit;
      out.append(text, from, end - from);
      from = end;
    }
    return out;
  };
  // Fifteen letters put the feed at index 15, the last byte of the first block; sixteen put it at
  // the first byte of the second.
  std::vector<std::string> texts = {"\n",
                                    "\n\n\nx",
                                    "x\n",
                                    std::string(15, 'a') + "\nb",
                                    std::string(16, 'a') + "\nb",
                                    std::string(15, 'a') + "\n\nb",
                                    std::string(31, '\n') + "z\n"};
  // Lines of every length from 0 to 40, so that each offset within a block holds a feed.
  std::string lines;
  for (std::size_t n = 0; n <= 40; ++n) lines += std::string(n, 'c') + "\n";
  texts.push_back(lines);
  // The same text without its final feed ends in an unterminated line of 40 letters.
  texts.push_back(lines.substr(0, lines.size() - 1));
  // One short line per feed: the widest output, past the buffer kept for the thread.
  std::string many;
  // This gives 66,666 bytes with 26,666 non-empty lines; at level 5 each of those gains 20 spaces,
  // for 599,986 bytes of output.
  for (int i = 0; i < 40000; ++i) many += i % 3 == 0 ? "\n" : "x\n";
  texts.push_back(many);
  for (const std::string& text : texts) {
    // The units are 4, 12 and 20 spaces wide, and only the last exceeds one 16-byte store.
    for (const int level : {1, 3, 5}) EXPECT_EQ(indent(text, level), by_lines(text, level));
  }
}

TEST(TranslatorUtils, SignaturesOfEveryCombination) {
  datamodel::FunctionSignatures s = generate_signatures(
      {{DataTypeEnum::BIGINT, DataTypeEnum::DECIMAL}, {DataTypeEnum::TIMESTAMP}});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].first, (datamodel::SignatureKey{DataTypeEnum::BIGINT, DataTypeEnum::TIMESTAMP}));
  EXPECT_EQ(s[1].first, (datamodel::SignatureKey{DataTypeEnum::DECIMAL, DataTypeEnum::TIMESTAMP}));
  datamodel::FunctionSignatures grid =
      generate_signatures({{DataTypeEnum::INT, DataTypeEnum::DOUBLE},
                           {DataTypeEnum::VARCHAR, DataTypeEnum::DATE},
                           {DataTypeEnum::BOOLEAN}});
  // Two by two by one choices make four keys. The rightmost list varies fastest, so INT pairs with
  // VARCHAR and DATE before DOUBLE appears.
  ASSERT_EQ(grid.size(), 4u);
  EXPECT_EQ(grid[1].first, (datamodel::SignatureKey{DataTypeEnum::INT, DataTypeEnum::DATE,
                                                    DataTypeEnum::BOOLEAN}));
  EXPECT_EQ(grid[2].first, (datamodel::SignatureKey{DataTypeEnum::DOUBLE, DataTypeEnum::VARCHAR,
                                                    DataTypeEnum::BOOLEAN}));
  // The filter sees the last list's type as the output and the others as inputs. Of four
  // combinations, only INT to INT and DOUBLE to DOUBLE pass.
  datamodel::FunctionSignatures same = generate_signatures(
      {{DataTypeEnum::INT, DataTypeEnum::DOUBLE}, {DataTypeEnum::INT, DataTypeEnum::DOUBLE}},
      [](const std::vector<DataTypeEnum>& inputs, DataTypeEnum output) {
        return inputs[0] == output;
      });
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1].first, (datamodel::SignatureKey{DataTypeEnum::DOUBLE, DataTypeEnum::DOUBLE}));
  // No lists at all yields no signature, not a single empty key, and one empty list empties the
  // whole product.
  EXPECT_TRUE(generate_signatures({}).empty());
  EXPECT_TRUE(generate_signatures({{DataTypeEnum::INT}, {}}).empty());
}

TEST(TranslatorUtils, FeaturePatterns) {
  std::string sql =
      "SELECT * FROM t WHERE id = ${ LOCAL.user_id } AND x = ${b} AND y = '${' || $ {c}";
  std::vector<FeaturePattern> found = extract_feature_patterns_in_sql(sql);
  ASSERT_EQ(found.size(), 2u);
  // The name loses the blanks inside the braces while the text keeps them, so the text still
  // matches the SQL exactly.
  EXPECT_EQ(found[0].feature_name, "LOCAL.user_id");
  EXPECT_EQ(found[0].text, "${ LOCAL.user_id }");
  EXPECT_EQ(found[1].feature_name, "b");
  EXPECT_TRUE(extract_feature_patterns_in_sql("SELECT 1").empty());
  // A pattern whose name is not in the map, here ${b}, stays as written, as do the lone '${' and
  // the spaced "$ {c}".
  EXPECT_EQ(replace_feature_patterns_in_sql(sql, {{"LOCAL.user_id", "\"source_u\".\"id\""}}),
            "SELECT * FROM t WHERE id = \"source_u\".\"id\" AND x = ${b} AND y = '${' || $ {c}");
  EXPECT_EQ(replace_feature_patterns_in_sql("%orders", {}), "%orders");
}

// Once full, each new answer takes the place of the oldest one, round after round; the
// others stay found under their keys.
TEST(LastAnswers, ANewAnswerReplacesTheOldest) {
  LastAnswers<std::string, int, 3> kept;
  EXPECT_EQ(kept.find(std::string_view("k0")), nullptr);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kept.keep("k" + std::to_string(i), i), i);
    for (int j = 0; j <= i; ++j) {
      const int* found = kept.find(std::string_view("k" + std::to_string(j)));
      // With three places, key j is gone once three newer ones have arrived: after i = 4, k0 and
      // k1 are missing and k2 to k4 remain.
      if (j + 3 <= i) {
        EXPECT_EQ(found, nullptr) << i << " " << j;
      } else {
        ASSERT_NE(found, nullptr) << i << " " << j;
        EXPECT_EQ(*found, j);
      }
    }
  }
  // At this point k5, k6 and k7 are held, so either 5 or 7 may be returned; the check on oddness
  // leaves the search order open.
  const int* odd = kept.find_if([](const std::string& key) { return (key.back() - '0') % 2; });
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(*odd % 2, 1);
}

}  // namespace
}  // namespace lumora::translator
