// Function availability by dialect: list normalisation, the decision, the refusal
// wording and the documentation notes.

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"

namespace lumora::datamodel {
namespace {

using shared::LanguageEnum;
using L = shared::LanguageEnum;

// A token may be the enum or a text. Texts are trimmed and matched without regard to case, so "
// trino\t" and "DataFusion" both resolve, and a dialect given in both forms counts once: DUCKDB,
// "duckdb" and "Trino" give two entries.
TEST(Availability, NormalisesTokens) {
  EXPECT_EQ(normalize_dialect_token(" trino\t"), L::TRINO);
  EXPECT_EQ(normalize_dialect_token("DataFusion"), L::DATAFUSION);
  EXPECT_EQ(normalize_availability_list({L::DUCKDB, "duckdb", "Trino"}),
            (std::vector<L>{L::DUCKDB, L::TRINO}));
  EXPECT_TRUE(normalize_availability_list({}).empty());
  EXPECT_EQ(dialect_tokens({"bigquery", L::BIGQUERY}), std::vector<L>{L::BIGQUERY});

  EXPECT_ERROR(normalize_dialect_token(L::SQL), "ValueError", "",
               "allowlist/denylist only accept base SQL dialects (DUCKDB, TRINO, BIGQUERY, "
               "DATAFUSION); got SQL.");
  // A language that is known but is no base dialect gets the "only accept" wording with its
  // upper-case name. A text that names no language, as below, gets the "Unknown dialect token"
  // wording instead.
  EXPECT_ERROR(normalize_dialect_token("snowflake"), "ValueError", "",
               "allowlist/denylist only accept base SQL dialects (DUCKDB, TRINO, BIGQUERY, "
               "DATAFUSION); got SNOWFLAKE.");
  EXPECT_ERROR(normalize_dialect_token("foo"), "ValueError", "",
               "Unknown dialect token 'foo'; expected one of ['BIGQUERY', 'DATAFUSION', 'DUCKDB', "
               "'TRINO'].");
  // The message quotes the token as given, blanks included, in the manner of Python's repr: the
  // apostrophe inside makes the quotes double.
  EXPECT_ERROR(normalize_dialect_token(" it's "), "ValueError", "",
               "Unknown dialect token \" it's \"; expected one of ['BIGQUERY', 'DATAFUSION', "
               "'DUCKDB', 'TRINO'].");
  // The first failing item aborts the list.
  EXPECT_ERROR_CODE(normalize_availability_list({"duckdb", "bogus", L::SQL}), "ValueError", "");

  // DUCKDB stands for two harness labels, duckdb and jj_duckdb, and naming it a second time adds
  // nothing. The same doubling fits the count of five labels for four base dialects below.
  EXPECT_EQ(expand_to_harness_labels({"duckdb", "trino", L::DUCKDB}),
            (std::vector<std::string>{"duckdb", "jj_duckdb", "trino"}));
  EXPECT_EQ(backend_harness_label(shared::BackendEnum::JJ_DUCKDB), "jj_duckdb");
  EXPECT_EQ(backend_harness_label(shared::BackendEnum::SERVING), "serving");
  EXPECT_EQ(dialect_as_str(L::BIGQUERY), "BIGQUERY");
  EXPECT_EQ(language_to_base_dialect(L::POSTGRES), std::nullopt);
  EXPECT_EQ(all_dialect_harness_labels().size(), 5u);
}

// The deny list wins over the allow list, an empty allow list admits every base dialect, and a
// filled one admits only its members. DUCKDB on both lists is therefore refused, and with only
// TRINO allowed DUCKDB is refused although nothing denies it.
TEST(Availability, Decides) {
  struct Case {
    DialectTokens allow, deny;
    L language;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{L::DUCKDB}, {L::DUCKDB}, L::DUCKDB, false},
      {{}, {}, L::DUCKDB, true},
      {{L::TRINO}, {}, L::DUCKDB, false},
      {{L::TRINO}, {}, L::TRINO, true},
      {{}, {L::BIGQUERY}, L::BIGQUERY, false},
      {{}, {L::BIGQUERY}, L::DATAFUSION, true},
      // Languages that are no base dialect are never refused, whatever the lists hold.
      {{"not-a-dialect"}, {L::SQL}, L::SQL, true},
      {{L::TRINO}, {L::DUCKDB}, L::OMREL, true},
      {{L::TRINO}, {}, L::POSTGRES, true},
      {{L::TRINO}, {}, L::QUERYPLAN, true},
      {{L::TRINO}, {}, L::DATAFUSION_ARROW, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_available_for_language(c.allow, c.deny, c.language), c.expected)
        << shared::enum_name(c.language);
  }
  // The same bad token passed in the table above, where the language was SQL. The lists only
  // matter for a base dialect, so here it raises.
  EXPECT_ERROR_CODE(is_available_for_language({"not-a-dialect"}, {}, L::DUCKDB), "ValueError", "");
  EXPECT_TRUE(is_availability_restricted({}, {L::TRINO}));
  EXPECT_FALSE(is_availability_restricted({}, {}));
}

// Names are sorted and repeats dropped, so G, F, G reads "F(), G()", and the verb follows their
// number. A refusal by the deny list is worded "not supported" even when an allow list is given
// too.
TEST(Availability, RefusalMessages) {
  using shared::SqlEmitter;
  struct Case {
    std::vector<std::string> names;
    std::optional<L> language;
    std::optional<SqlEmitter> emitter;
    DialectTokens allow, deny;
    std::string expected;
  };
  // Backends are counted after expansion: allowing only DUCKDB already reads "one of these
  // backends", while TRINO alone reads "the TRINO backend". DATAFUSION is shown as SERVING, and
  // DUCKDB with the JINJA emitter as JJ_DUCKDB. The "got" part appears only when a language is
  // given, and OMREL, being no base dialect, is called "this backend".
  const std::vector<Case> cases = {
      {{"G", "F", "G"},
       L::TRINO,
       std::nullopt,
       {L::DUCKDB},
       {},
       "F(), G() require one of these backends: DUCKDB, JJ_DUCKDB; got TRINO."},
      {{"F"}, std::nullopt, std::nullopt, {L::TRINO}, {}, "F() requires the TRINO backend."},
      {{"F"},
       L::DUCKDB,
       std::nullopt,
       {L::TRINO},
       {},
       "F() requires the TRINO backend; got DUCKDB."},
      {{"F"},
       std::nullopt,
       std::nullopt,
       {L::DUCKDB, L::DATAFUSION},
       {},
       "F() requires one of these backends: DUCKDB, JJ_DUCKDB, SERVING."},
      {{"F"},
       L::DUCKDB,
       SqlEmitter::JINJA,
       {},
       {L::DUCKDB},
       "F() is not supported with the JJ_DUCKDB backend."},
      {{"F"}, L::OMREL, std::nullopt, {}, {L::DUCKDB}, "F() is not supported with this backend."},
      {{"F", "G"},
       std::nullopt,
       std::nullopt,
       {},
       {},
       "F(), G() are not supported with this backend."},
      {{"F"},
       L::BIGQUERY,
       std::nullopt,
       {L::TRINO},
       {L::BIGQUERY},
       "F() is not supported with the BIGQUERY backend."},
      // Aggregate and window functions are named as the request writes them.
      {{"AGG_ARRAY_AGG", "WF_MIN_BY"},
       L::BIGQUERY,
       std::nullopt,
       {},
       {L::BIGQUERY},
       "ARRAY_AGG(), MIN_BY() are not supported with the BIGQUERY backend."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(not_available_message(c.names, c.language, c.emitter, c.allow, c.deny), c.expected);
  }
  EXPECT_EQ(not_available_message("F", L::DATAFUSION, std::nullopt, {}, {L::DATAFUSION}),
            "F() is not supported with the SERVING backend.");
  // The vector is spelled out to choose the overload that takes a list of names; the calls around
  // it pass a single name.
  EXPECT_ERROR(not_available_message(std::vector<std::string>{}), "ValueError", "",
               "not_available_message requires at least one function name.");
  // The lists are checked even when no language is given.
  EXPECT_ERROR_CODE(not_available_message("F", std::nullopt, std::nullopt, {"bogus"}), "ValueError",
                    "");
}

// The notes speak of DuckDB, Trino and Serving only. Allowing just BIGQUERY thus leaves none of
// them and gives "[none]", while denying just BIGQUERY takes nothing away and gives no note at
// all, which is nullopt and not an empty text.
TEST(Availability, DocumentationNotes) {
  struct Case {
    DialectTokens allow, deny;
    std::optional<std::string> text, suffix;
  };
  const std::vector<Case> cases = {
      {{L::DUCKDB}, {}, "Available on DuckDB. Not available on Trino, Serving.", "[duckdb]"},
      {{L::BIGQUERY}, {}, "Not available on DuckDB, Trino, Serving.", "[none]"},
      {{}, {L::BIGQUERY}, std::nullopt, std::nullopt},
      {{}, {}, std::nullopt, std::nullopt},
      {{}, {L::TRINO}, "Available on DuckDB, Serving. Not available on Trino.", "[duckdb,serving]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(availability_display_text(c.allow, c.deny), c.text);
    EXPECT_EQ(availability_index_suffix(c.allow, c.deny), c.suffix);
  }
  EXPECT_EQ(doc_backend_availability({L::TRINO}, {}),
            (DocAvailability{{"duckdb", false}, {"trino", true}, {"serving", false}}));
  // A backend missing from the map is an error and is not read as unavailable. The error carries
  // the first missing key, trino, in quotes.
  EXPECT_ERROR(doc_backends_have_gap(DocAvailability{{"duckdb", true}}), "KeyError", "", "'trino'");
}

}  // namespace
}  // namespace lumora::datamodel
