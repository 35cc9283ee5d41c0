// The data answers: USE properties, the FIELDS projection, the static-rows SQL (run in
// DuckDB), DESCRIBE and the refusals of PREPARE.
#include <gtest/gtest.h>

#include "lumora/_engine/components/actions/describe.hpp"
#include "lumora/_engine/components/actions/prepare_prepared_statement.hpp"
#include "lumora/_engine/components/actions/query_tool_fields.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/actions/use_global_properties.hpp"
#include "lumora/_engine/components/registry/name_listing.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "pycompat/json.hpp"
#include "selection_fixture.hpp"

namespace {

namespace actions = lumora::actions;
using lumora::parser::AntlrActions;
using lumora::shared::LanguageEnum;
using pycompat::Value;
using selection_fixture::code_of;

// Builds one action as the dictionary that AntlrActions::from_dict_list reads: action_type, then
// the given entries, then query_num. Every action gets query_num 0, so the actions of a test are
// told apart by their type and place in the list, not by that number.
Value action(const char* kind, std::initializer_list<std::pair<Value, Value>> entries) {
  Value a = Value::dict({{"action_type", Value(kind)}});
  for (const auto& [k, v] : entries) a.as_dict().set(k, v);
  a.as_dict().set(Value("query_num"), Value(0));
  return a;
}

// Builds a list of strings. An empty call, names({}), gives a list that is present but empty,
// which the tests below use as a case apart from a null or missing entry.
Value names(std::initializer_list<const char*> items) {
  std::vector<Value> out;
  for (const char* i : items) out.emplace_back(i);
  return Value::list(std::move(out));
}

// The merge goes property by property: namespace_used goes from 'a' to 'b', while x keeps ['1']
// because the second statement does not name it. The SELECT_FEATURES action between the two
// contributes nothing.
TEST(UseGlobalProperties, TheLaterStatementWinsAPropertyWhole) {
  const AntlrActions actions = AntlrActions::from_dict_list(Value::list(
      {action("USE_GLOBAL_PROPERTIES",
              {{"properties", Value::dict({{"namespace_used", "a"}, {"x", names({"1"})}})}}),
       action("SELECT_FEATURES", {{"features", names({})}}),
       action("USE_GLOBAL_PROPERTIES", {{"properties", Value::dict({{"namespace_used", "b"}})}})}));
  EXPECT_EQ(actions::use_global_properties(actions).repr(), "{'namespace_used': 'b', 'x': ['1']}");
  // Without any USE action the answer is an empty dictionary, not a null.
  EXPECT_EQ(actions::use_global_properties(AntlrActions::from_dict_list(Value::list({}))).repr(),
            "{}");
}

TEST(QueryToolFields, ProjectionFollowsTheFieldsAndTheirCase) {
  // The keys "name" and "NAME" differ only in case, so both answer to one field name; "meta" is
  // asked for by no case and has to disappear from the projection.
  const Value feature =
      Value::dict({{"id", "7"}, {"name", "a"}, {"NAME", "b"}, {"meta", Value::dict()}});
  // The expected value is a repr, so the order of the keys is checked along with their values.
  struct Case {
    Value payload;
    std::vector<std::string> fields;
    std::string projected;
  } cases[] = {
      // FIELDS order, the payload's own spelling, the later of two spellings, a name given twice.
      {feature, {"name", "ID", "NAME"}, "{'NAME': 'b', 'id': '7'}"},
      // Allowed but absent: skipped. Non-dictionaries in a list: unchanged.
      {Value::list({feature, Value(3)}), {"status"}, "[{}, 3]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(actions::project_payload_fields(c.payload, c.fields,
                                              actions::describe_fields_allowlist(), "DESCRIBE")
                  .repr(),
              c.projected);
  }
  // No FIELDS at all (nullopt) is not the same as an empty projection: the very same object comes
  // back, which is() checks by identity rather than by equal content.
  EXPECT_TRUE(actions::project_payload_fields(feature, std::nullopt,
                                              actions::describe_fields_allowlist(), "DESCRIBE")
                  .is(feature));
}

TEST(QueryToolFields, UnknownFieldsAreNamedSortedWithTheirNumber) {
  // Returns the refusal's message after checking its code. The payload is empty, so the refusal
  // depends on the field names alone and not on what the payload holds. When nothing is thrown,
  // the text "no error" makes the caller's comparison fail readably.
  auto message = [](std::vector<std::string> fields, const actions::FieldAllowlist& allowed,
                    const char* tool) {
    try {
      actions::project_payload_fields(Value::dict(), fields, allowed, tool);
    } catch (const lumora::shared::UserException& e) {
      EXPECT_EQ(e.code(), "QUERY-TOOL-FIELDS-UNKNOWN");
      return e.message();
    }
    return std::string("no error");
  };
  // The names foo, bar, foo are reported as BAR, FOO: in upper case, sorted and each once. Two
  // distinct names give the plural wording, "fields" and "names".
  EXPECT_EQ(
      message({"foo", "bar", "foo"}, actions::explain_fields_allowlist(), "EXPLAIN"),
      "EXPLAIN (FIELDS (...)) only accepts top-level fields COMPUTED_LITERAL_FEATURES, ERROR, "
      "FEATURES, FINAL_NODES, INCREMENTAL_QUERIES, INFERENCE_ERROR, KEYSET_RESOLUTIONS, "
      "LITERAL_FEATURES, METAPROGRAMMING, OUTPUT_SCHEMA, PARTIAL, PIPELINE_MODE, "
      "REGISTRY_DEPENDENCIES, STAGE, SYNTHETIC_FEATURES, TOPOLOGICAL_LAYERS, UNUSED_FEATURES, "
      "WARNINGS; unknown fields: BAR, FOO. Remove or correct the unknown names.");
  // One unknown name gives the singular wording. Only the start and the end of the message are
  // compared, so a field added in the middle of the DESCRIBE list does not break this test.
  const std::string one = message({"foo"}, actions::describe_fields_allowlist(), "DESCRIBE");
  EXPECT_TRUE(
      one.starts_with("DESCRIBE (FIELDS (...)) only accepts top-level fields CHAINING_OPERATOR, "))
      << one;
  EXPECT_TRUE(one.ends_with(
      ", UNNAMED_DEPENDENCIES; unknown field: FOO. Remove or correct the unknown name."))
      << one;
}

TEST(QueryToolFields, TheFirstStatementWithFieldsDecides) {
  // Null options and an empty FIELDS list are both passed over, so the third statement decides
  // with NAME and the ID of the fourth is ignored.
  const AntlrActions actions = AntlrActions::from_dict_list(
      Value::list({action("DESCRIBE", {{"options", Value()}}),
                   action("DESCRIBE", {{"options", Value::dict({{"FIELDS", names({})}})}}),
                   action("DESCRIBE", {{"options", Value::dict({{"FIELDS", names({"NAME"})}})}}),
                   action("DESCRIBE", {{"options", Value::dict({{"FIELDS", names({"ID"})}})}})}));
  EXPECT_EQ(actions::fields_from_explain_or_describe_actions(
                actions, lumora::shared::OmrelActionType::DESCRIBE),
            (std::vector<std::string>{"NAME"}));
  // The same actions hold no EXPLAIN, so the answer is nullopt, the value for which
  // project_payload_fields leaves a payload as it is.
  EXPECT_EQ(actions::fields_from_explain_or_describe_actions(
                actions, lumora::shared::OmrelActionType::EXPLAIN),
            std::nullopt);
}

// --- static rows -----------------------------------------------------------------------------

TEST(StaticRows, TheAnswerReturnsExactlyTheRows) {
  // The second row has no NAME and the third has a null NAME and no N: a missing key and a null
  // must both read back as NULL. The apostrophe in O'Brien checks the quoting of literals.
  const Value rows =
      Value::list({Value::dict({{"NAME", "O'Brien"}, {"N", Value(1)}}),
                   Value::dict({{"N", Value(2)}}), Value::dict({{"NAME", Value()}})});
  const std::string sql =
      actions::generate_query_sql_to_return_static_data(rows, std::nullopt, LanguageEnum::DUCKDB);
  // Without fixed columns the values come back as text, so the number 1 is read as "1".
  EXPECT_EQ(selection_fixture::run(sql),
            (std::vector<std::vector<Value>>{
                {Value("O'Brien"), Value("1")}, {Value(), Value("2")}, {Value(), Value()}}))
      << sql;
  // Fixed columns choose both the columns and their types: NAME is left out and N comes back as a
  // number. The third row has no N but still gives a row, holding NULL.
  const std::string typed = actions::generate_query_sql_to_return_static_data(
      rows, actions::FixedColumns{{"N", "BIGINT"}}, LanguageEnum::DUCKDB);
  EXPECT_EQ(selection_fixture::run(typed),
            (std::vector<std::vector<Value>>{{Value(1)}, {Value(2)}, {Value()}}))
      << typed;
  // Columns but no rows: the columns and no row; no columns at all: one NULL.
  EXPECT_TRUE(
      selection_fixture::run(
          actions::generate_query_sql_to_return_static_data(
              Value::list({}), actions::FixedColumns{{"OUTPUT", "VARCHAR"}}, LanguageEnum::DUCKDB))
          .empty());
  // A row without keys leaves no column to select, and a SELECT needs at least one expression. The
  // comparison is exact, including the line breaks and indentation.
  EXPECT_EQ(actions::generate_query_sql_to_return_static_data(Value::list({Value::dict()}),
                                                              std::nullopt, LanguageEnum::TRINO),
            "\n            SELECT NULL\n        ");
  const std::string bigquery = actions::generate_query_sql_to_return_static_data(
      rows, actions::FixedColumns{{"NAME", "VARCHAR"}}, LanguageEnum::BIGQUERY);
  // This text is only searched, not run, as DuckDB does not read this dialect: the quote is
  // escaped with a backslash instead of being doubled, and VARCHAR is written STRING.
  EXPECT_NE(bigquery.find("'O\\'Brien'"), std::string::npos) << bigquery;
  EXPECT_NE(bigquery.find("] AS ARRAY<STRUCT<`NAME` STRING>>)"), std::string::npos) << bigquery;
}

// --- DESCRIBE ------------------------------------------------------------------------------

class Describe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { selection_fixture::install(); }
  void SetUp() override {
    // The tests look their answer up under this name, "default". The call comes after the fixture
    // is constructed, so scope_ is already in force.
    lumora::shared::set_output_data_stack("default");
    details_.local_features = selection_fixture::features();
  }
  lumora::shared::RequestContext context_;
  // Has to stay declared after context_: members are constructed in declaration order and
  // destroyed in reverse, so the scope begins with a finished context and ends before that context
  // is gone.
  lumora::shared::RequestContextScope scope_{context_};
  lumora::actions::Translation details_;
};

TEST_F(Describe, OneRowHoldsEveryNamedFeatureNarrowedByFields) {
  // ID is described by both statements and appears twice in the answer. The FIELDS of the first
  // statement also narrow the features of the second, whose own options are empty.
  const AntlrActions actions = AntlrActions::from_dict_list(Value::list(
      {action("DESCRIBE", {{"entities", names({"ID"})},
                           {"options", Value::dict({{"FIELDS", names({"NAME", "FUNCTION"})}})}}),
       action("SELECT_FEATURES", {{"features", names({})}}),
       action("DESCRIBE", {{"entities", names({"BIG", "ID"})}, {"options", Value::dict()}})}));
  actions::describe(actions, Value::dict(), false, LanguageEnum::DUCKDB, details_);
  const Value& out = *lumora::shared::get_output_data().as_dict().find("default");
  const std::string expected =
      "[{\"name\": \"ID\", \"function\": \"COL\"}, {\"name\": \"BIG\", \"function\": \"GT\"}, "
      "{\"name\": \"ID\", \"function\": \"COL\"}]";
  EXPECT_EQ(pycompat::json_dumps(*out.as_dict().find("entities")), expected);
  // Running query_sql gives one row with one cell, the same JSON text as the recorded entities,
  // under the single column OUTPUT.
  const auto rows = selection_fixture::run(std::string(out.as_dict().find("query_sql")->as_str()));
  EXPECT_EQ(rows, (std::vector<std::vector<Value>>{{Value(expected)}}));
  EXPECT_EQ(out.as_dict().find("query_outputs")->repr(), "[('OUTPUT', 'VARCHAR')]");
  // A second answer in the same request would replace the first.
  EXPECT_EQ(code_of([&] {
              actions::describe(actions, Value::dict(), false, LanguageEnum::DUCKDB, details_);
            }),
            "ENTITIES-OVERWRITTEN");
}

TEST_F(Describe, NothingToDescribeOrAnUnknownNameRecordsNothing) {
  // Without a DESCRIBE action the call returns quietly; the check at the end of the test covers
  // this call too.
  actions::describe(AntlrActions::from_dict_list(Value::list({action("SELECT_FEATURES", {})})),
                    Value::dict(), false, LanguageEnum::DUCKDB, details_);
  // ID exists and NOPE does not: one unknown name refuses the whole statement, and nothing is
  // recorded for the name that was found.
  EXPECT_EQ(code_of([&] {
              actions::describe(AntlrActions::from_dict_list(Value::list(
                                    {action("DESCRIBE", {{"entities", names({"ID", "NOPE"})}})})),
                                Value::dict(), false, LanguageEnum::DUCKDB, details_);
            }),
            "REGISTRY-FEATURE-NOT-FOUND");
  EXPECT_EQ(lumora::shared::get_output_data().as_dict().find("default"), nullptr);
}

// --- PREPARE -------------------------------------------------------------------------------

TEST_F(Describe, PrepareNeedsItsActionAndASelection) {
  const Value prepare = action("PREPARE_PREPARED_STATEMENT", {});
  const Value empty_select = action("SELECT_FEATURES", {{"features", names({})}});
  // Without the prepared-statement action the selections are not even read.
  actions::prepare_prepared_statement(AntlrActions::from_dict_list(Value::list({empty_select})),
                                      Value::dict(), false, LanguageEnum::DUCKDB, details_);
  EXPECT_EQ(lumora::shared::get_output_data().as_dict().find("default"), nullptr);
  // Once the action is there, a missing selection and a selection of no features are refused with
  // the same code.
  for (const Value& list : {Value::list({prepare}), Value::list({prepare, empty_select})}) {
    EXPECT_EQ(code_of([&] {
                actions::prepare_prepared_statement(AntlrActions::from_dict_list(list),
                                                    Value::dict(), false, LanguageEnum::DUCKDB,
                                                    details_);
              }),
              "PREPARE-PREPARED-STATEMENT-NO-FEATURES");
  }
}

// --- the listing of available names ---------------------------------------------------------

TEST(NameListing, AtMostTwentyClosestFirst) {
  // F100 to F129 and the two REVENUE names make 32, so 20 are listed and "12 more" are counted.
  // The two closest names are appended last, so their place at the front comes from the ranking
  // and not from the input order.
  std::vector<std::string> available;
  for (int i = 0; i < 30; ++i) available.push_back("F" + std::to_string(100 + i));
  available.push_back("REVENUE");
  available.push_back("REVENUES");
  const std::string listing = lumora::registry::bounded_name_listing("REVENU", available);
  EXPECT_TRUE(listing.starts_with("['REVENUE', 'REVENUES', ")) << listing;
  EXPECT_TRUE(listing.ends_with("] and 12 more")) << listing;
  // A list under the limit is shown whole, without the "more" ending, and here A comes before B
  // although it was given second.
  EXPECT_EQ(lumora::registry::bounded_name_listing("x", {"B", "A"}), "['A', 'B']");
  EXPECT_EQ(lumora::registry::bounded_name_listing("x", {}), "[]");
}

}  // namespace
