// The static analyses of a request, through the request entry: the aggregate-grain rules
// of a selection (and of a TRANSFORM inner query), its presentation grain, and the
// base-stage checks of source mappings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixture.hpp"
#include "pycompat/value.hpp"
#include "support/compile_outcome.hpp"

namespace lumora::translator::static_analyses::testing {
namespace {

using pycompat::Value;

struct GrainCase {
  const char* name;
  std::string query;
  std::optional<std::string> code;  // none: the request compiles
  std::string message;              // exact message, when given
};

// Two inputs K (a number) and G (a label), bound to a small literal table.
const std::string kInputs = "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), S := SUM(K)";
const std::string kRows = " FOR (K, G) := BIND_COLUMNS(k, g FROM CSV(k,g\n1,a\n2,b\n3,a))";

const std::string kMissingGroupBy =
    "Aggregates with a grouping dimension must declare GROUP BY on the aggregate; listing the "
    "key in SELECT does not define the group.";
const std::string kMissingGroupByWithWhere =
    "Aggregates with a grouping dimension must declare GROUP BY on the aggregate; use GROUP BY "
    "for grouped output, FILTER (WHERE ...) for pre-aggregate row filtering, or presentation "
    "WHERE for post-aggregate filtering after GROUP BY.";

std::string implicit_grouping(const std::string& keys, const std::string& aggregate) {
  return "Bare aggregates mixed with non-aggregate features in SELECT are implicitly grouped by " +
         keys + "; " + aggregate +
         " has no explicit GROUP BY, so it returns each row's own value instead of a true "
         "aggregate. For a global aggregate broadcast to every row, use OVER () on the aggregate.";
}

std::string grain_conflict(const std::string& keys) {
  return "One TRANSFORM() emits a single row grain; this TRANSFORM mixes aggregates grouped by " +
         keys +
         ", which are incompatible grains. Split them into separate TRANSFORM() calls (one per "
         "grain), or rewrite so every aggregate uses the same GROUP BY keys.";
}

// One request per case: the expected error code and message, or none.
class StaticCheck : public ::testing::TestWithParam<GrainCase> {};

TEST_P(StaticCheck, AnswersWithTheExpectedFinding) {
  const GrainCase& c = GetParam();
  const Outcome out = compile(c.query);
  EXPECT_EQ(out.code, c.code) << out.message;
  if (!c.message.empty()) {
    EXPECT_EQ(out.message, c.message);
  }
}

const std::string kTable = "SELECT ARRAY[ROW(1 AS a, 2 AS g, 3 AS h)].TRANSFORM(SELECT ";

INSTANTIATE_TEST_SUITE_P(
    AggregateGrain, StaticCheck,
    ::testing::Values(
        // A single total.
        GrainCase{"bare_aggregate_alone", kInputs + " SELECT S" + kRows, std::nullopt, ""},
        GrainCase{"aggregate_beside_derived_and_constant",
                  kInputs + ", D := S * 2, C := 5 SELECT S, D, C" + kRows, std::nullopt, ""},
        GrainCase{"explicit_group_by_beside_its_key",
                  "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), S := SUM(K) GROUP BY G "
                  "SELECT G, S" +
                      kRows,
                  std::nullopt, ""},
        // Beside row-level outputs: the output that feeds the measure groups it implicitly.
        GrainCase{"output_feeds_the_measure", kInputs + " SELECT K, S" + kRows,
                  "STATIC-ANALYSIS-IMPLICIT-GROUPING", implicit_grouping("K", "feature S")},
        GrainCase{"two_outputs_listed_in_name_order", kInputs + " SELECT K, G, S" + kRows,
                  "STATIC-ANALYSIS-IMPLICIT-GROUPING", implicit_grouping("G, K", "feature S")},
        GrainCase{"selected_wrapper_names_the_aggregate",
                  kInputs + ", T := S + 1 SELECT K, T" + kRows, "STATIC-ANALYSIS-IMPLICIT-GROUPING",
                  implicit_grouping("K", "feature S")},
        GrainCase{"output_beside_it_is_not_a_group", kInputs + " SELECT G, S" + kRows,
                  "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY", kMissingGroupBy},
        GrainCase{"output_beside_it_under_row_where",
                  kInputs + " SELECT G, S" + kRows + " WHERE K > 1",
                  "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY", kMissingGroupByWithWhere},
        // Alone under a WHERE that filters rows.
        GrainCase{
            "bare_aggregate_under_row_where", kInputs + " SELECT S" + kRows + " WHERE K > 1",
            "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY",
            "Bare aggregate with row-filtering WHERE and no explicit GROUP BY does not define "
            "a single total; use FILTER (WHERE ...) on the aggregate for pre-aggregate "
            "filtering, or add an explicit GROUP BY and use presentation WHERE for "
            "post-aggregate filtering."},
        // TRANSFORM inner queries: one grain per TRANSFORM, WHERE keys among the groups.
        GrainCase{"transform_one_grain", kTable + "g, SUM(a) GROUP BY g AS s) AS t", std::nullopt,
                  ""},
        GrainCase{"transform_mixed_grains",
                  kTable + "SUM(a) GROUP BY g AS s, COUNT(a) GROUP BY h AS n) AS t",
                  "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT", grain_conflict("G, H")},
        GrainCase{"transform_nested_grains",
                  kTable + "SUM(a) GROUP BY g AS s, COUNT(a) GROUP BY (g, h) AS n) AS t",
                  "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT", grain_conflict("G, H")},
        GrainCase{"transform_where_key_not_grouped",
                  kTable + "SUM(a) GROUP BY g AS s WHERE h > 1) AS t",
                  "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT", ""}),
    [](const auto& info) { return std::string(info.param.name); });

std::string select_mixes(const std::string& a, const std::string& grain_a, const std::string& b,
                         const std::string& grain_b) {
  return "presentation-layer features must share one grouping grain; SELECT mixes " + a +
         " at grain " + grain_a + " with " + b + " at grain " + grain_b +
         ". Select only the grain you want to show, pack fine detail into ARRAY_AGG, or "
         "broadcast coarse aggregates with OVER ().";
}

// Presentation grain: once an aggregate's GROUP BY sets the grain of a presentation
// feature, SELECT, WHERE and ORDER BY must present one grain.
const std::string kGrouped =
    "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), H := INPUT(BIGINT), S := SUM(K) GROUP BY G";
const std::string kGroupedRows =
    " FOR (K, G, H) := BIND_COLUMNS(k, g, h FROM CSV(k,g,h\n1,a,1\n2,b,1\n3,a,2))";

// Two groupings of one input by keys computed from it.
const std::string kKeysOfOneInput =
    "WITH K := INPUT(BIGINT), G := K % 2, H := K % 3, S := SUM(K) GROUP BY G, A := MAX(K) GROUP "
    "BY H";
const std::string kOneInputRows = " FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5, 6))";

INSTANTIATE_TEST_SUITE_P(
    PresentationGrain, StaticCheck,
    ::testing::Values(
        GrainCase{"key_beside_its_aggregate",
                  kGrouped + " SELECT G, S" + kGroupedRows + " ORDER BY G", std::nullopt, ""},
        GrainCase{"row_of_the_aggregate_beside_its_key",
                  kGrouped + ", R := ROW(S AS s) SELECT G, R" + kGroupedRows, std::nullopt, ""},
        // A filter on bound input rows presents no grain of its own; the aggregate's GROUP
        // BY does not fix it, though, which the WHERE rule below refuses.
        GrainCase{"input_row_filter", kGrouped + " SELECT G, S" + kGroupedRows + " WHERE H > 1",
                  "STATIC-ANALYSIS-AGGREGATE-WHERE-NOT-IN-GROUP-BY", ""},
        // Two aggregates whose keys are nested share the finer grain; two whose keys are
        // apart, neither holding the other, have none to share (the same formula written
        // twice is two keys), nor have formulas of them.
        GrainCase{"two_aggregates_at_nested_grains",
                  kGrouped + ", T := COUNT(H) GROUP BY (G, H) SELECT S, T" + kGroupedRows,
                  std::nullopt, ""},
        GrainCase{"two_aggregates_at_two_grains",
                  kGrouped + ", T := COUNT(H) GROUP BY H SELECT G, S, T" + kGroupedRows,
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT", select_mixes("S", "G", "T", "H")},
        GrainCase{"two_aggregates_by_a_key_and_a_formula_of_it",
                  kGrouped + ", J := G || 'x', T := COUNT(H) GROUP BY J SELECT S, T" + kGroupedRows,
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT", select_mixes("S", "G", "T", "J")},
        GrainCase{"a_formula_of_an_aggregate_beside_one_at_another_grain",
                  kGrouped +
                      ", T := COUNT(H) GROUP BY (G, H), U := SUM(K) GROUP BY H, V := U + 1 "
                      "SELECT T, S, V" +
                      kGroupedRows,
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT", select_mixes("S", "G", "V", "H")},
        // One selected feature reading two aggregates grouped apart has no grain either: the
        // two aggregates are named. An aggregate grouped by another and a key is grouped apart
        // from it, though the finer one shows the coarser as a key.
        GrainCase{"a_formula_of_two_aggregates_at_grains_apart",
                  kGrouped + ", T := COUNT(H) GROUP BY H, V := S + T SELECT V" + kGroupedRows,
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT", select_mixes("S", "G", "T", "H")},
        GrainCase{"a_row_of_two_aggregates_at_grains_apart",
                  kGrouped + ", T := COUNT(H) GROUP BY H, R := ROW(S AS s, T AS t) SELECT G, R" +
                      kGroupedRows,
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT", select_mixes("S", "G", "T", "H")},
        GrainCase{
            "a_formula_of_two_aggregates_at_nested_grains",
            kGrouped + ", T := COUNT(H) GROUP BY (G, H), V := S * 10 / T SELECT V" + kGroupedRows,
            std::nullopt, ""},
        GrainCase{"an_aggregate_grouped_by_an_aggregate_beside_it",
                  kGrouped + ", T := COUNT(*) GROUP BY (S, H) SELECT S, T" + kGroupedRows,
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
                  select_mixes("S", "G", "T", "S, H")},
        GrainCase{"two_aggregates_by_one_formula_written_twice",
                  "WITH K := INPUT(BIGINT), S := SUM(K) GROUP BY K % 2, A := MAX(K) GROUP BY K % 2 "
                  "SELECT S, A FOR K := BIND_VALUES(ARRAY(1, 2, 3))",
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT", ""},
        GrainCase{"row_of_an_aggregate_beside_a_row_level_output",
                  kGrouped + ", R := ROW(S AS s) SELECT K, R" + kGroupedRows,
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
                  "presentation-layer features must share one grouping grain; SELECT mixes K at "
                  "grain K with R at grain G. Select only the grain you want to show, pack fine "
                  "detail into ARRAY_AGG, or broadcast coarse aggregates with OVER ()."},
        // A condition or an ordering on an aggregate grouped apart from the selected one has
        // no value at its grain, though it reads only what the selection reads.
        GrainCase{"where_on_an_aggregate_grouped_apart_from_the_selection",
                  kKeysOfOneInput + " SELECT H, A" + kOneInputRows + " WHERE S > 10",
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
                  "presentation-layer features must share one grouping grain; WHERE references "
                  "S > 10 at grain G while other presentation features use grain H."},
        // A grain of keys written as formulas is named by their text, as the features are.
        GrainCase{
            "select_mixes_grains_of_formula_keys",
            "WITH K := INPUT(BIGINT) SELECT SUM(K) GROUP BY K % 2 AS S, MAX(K) GROUP BY K % 3 "
            "AS A" +
                kOneInputRows,
            "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
            select_mixes("S", "K % 2", "A", "K % 3")},
        GrainCase{
            "order_by_off_the_grain_of_a_formula_key",
            "WITH K := INPUT(BIGINT) SELECT K, SUM(K) GROUP BY K % 2 AS S" + kOneInputRows +
                " ORDER BY MAX(K) GROUP BY K % 3",
            "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
            "presentation-layer features must share one grouping grain; ORDER BY references "
            "MAX(K) GROUP BY K % 3 at grain K % 3 while other presentation features use grain "
            "K % 2."},
        // A comparison of two aggregates of nested groupings is at the finer grain whatever
        // the order of its operands: off the selection's coarser grain, and on its finer one.
        GrainCase{"where_comparing_a_finer_aggregate_after_the_selected_one",
                  kGrouped + ", NO := MAX(K) GROUP BY (G, H) SELECT G, S" + kGroupedRows +
                      " WHERE S <= NO",
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
                  "presentation-layer features must share one grouping grain; WHERE references "
                  "S <= NO at grain G, H while other presentation features use grain G."},
        GrainCase{"where_comparing_a_finer_aggregate_before_the_selected_one",
                  kGrouped + ", NO := MAX(K) GROUP BY (G, H) SELECT G, S" + kGroupedRows +
                      " WHERE NO >= S",
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
                  "presentation-layer features must share one grouping grain; WHERE references "
                  "NO >= S at grain G, H while other presentation features use grain G."},
        GrainCase{"where_comparing_a_coarser_aggregate_after_the_selected_one",
                  kGrouped + ", NO := MAX(K) GROUP BY (G, H) SELECT G, H, NO" + kGroupedRows +
                      " WHERE NO >= S",
                  std::nullopt, ""},
        GrainCase{"where_comparing_a_coarser_aggregate_before_the_selected_one",
                  kGrouped + ", NO := MAX(K) GROUP BY (G, H) SELECT G, H, NO" + kGroupedRows +
                      " WHERE S <= NO",
                  std::nullopt, ""},
        GrainCase{"order_by_an_aggregate_grouped_apart_from_the_selection",
                  kKeysOfOneInput + " SELECT A" + kOneInputRows + " ORDER BY S",
                  "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
                  "presentation-layer features must share one grouping grain; ORDER BY references "
                  "S at grain G while other presentation features use grain H."},
        GrainCase{
            "where_on_an_aggregate_of_another_grain",
            kGrouped + ", T := COUNT(H) GROUP BY H SELECT G, S" + kGroupedRows + " WHERE T > 1",
            "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT",
            "presentation-layer features must share one grouping grain; WHERE references "
            "T > 1 at grain H while other presentation features use grain G."}),
    [](const auto& info) { return std::string(info.param.name); });

// Presentation WHERE filters the grouped rows: every condition it reads must have one value
// in each group of every selected aggregate with a GROUP BY, else the aggregate would be
// grouped by the condition's rows as well. A key, a formula or a lookup over the keys, a
// selected feature, an aggregate and a constant pass; a row input beside them does not,
// whether ANDed or ORed with them.
const std::string kWhereGrouped =
    "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), H := INPUT(BIGINT), S := SUM(K) GROUP BY G";
const std::string kWhereRows =
    " FOR (K, G, H) := BIND_VALUES(ARRAY(ROW(1, 1, 1), ROW(2, 1, 2), ROW(-5, 1, 2)))";

std::string where_not_in_group_by(const std::string& aggregate, const std::string& keys,
                                  const std::string& read) {
  return "Presentation WHERE filters aggregates after GROUP BY; feature " + aggregate +
         " groups by " + keys + ", but the WHERE reads " + read +
         ", which the GROUP BY does not fix, so add " + read +
         " to its GROUP BY to filter at that grain, or use FILTER (WHERE ...) on the aggregate "
         "to filter its rows before aggregation.";
}

const std::string kWhereNotInGroupBy = "STATIC-ANALYSIS-AGGREGATE-WHERE-NOT-IN-GROUP-BY";

INSTANTIATE_TEST_SUITE_P(
    WhereWithinGroupBy, StaticCheck,
    ::testing::Values(
        GrainCase{"row_input", kWhereGrouped + " SELECT G, S" + kWhereRows + " WHERE K > 0",
                  kWhereNotInGroupBy, where_not_in_group_by("S", "G", "K")},
        GrainCase{"row_input_in_a_formula",
                  kWhereGrouped + " SELECT G, S" + kWhereRows + " WHERE ABS(K + 1) > 0",
                  kWhereNotInGroupBy, where_not_in_group_by("S", "G", "K")},
        GrainCase{"row_input_and_key",
                  kWhereGrouped + " SELECT G, S" + kWhereRows + " WHERE G > 0 AND K > 0",
                  kWhereNotInGroupBy, where_not_in_group_by("S", "G", "K")},
        GrainCase{"key_or_row_input",
                  kWhereGrouped + " SELECT G, S" + kWhereRows + " WHERE G > 0 OR K > 0",
                  kWhereNotInGroupBy, where_not_in_group_by("S", "G", "K")},
        // The named feature the condition reads is named, not the input under it.
        GrainCase{"formula_over_a_row_input",
                  kWhereGrouped + ", X := K * 2 SELECT G, S" + kWhereRows + " WHERE X > 0",
                  kWhereNotInGroupBy, where_not_in_group_by("S", "G", "X")},
        // The key of a coarser aggregate does not fix the finer one.
        GrainCase{"finer_than_one_of_two_aggregates",
                  kWhereGrouped + ", T := SUM(K) GROUP BY (G, H) SELECT G, S, T" + kWhereRows +
                      " WHERE H > 1",
                  kWhereNotInGroupBy, where_not_in_group_by("S", "G", "H")},
        GrainCase{"input_of_a_computed_key",
                  kWhereGrouped + ", G2 := G % 2, P := SUM(K) GROUP BY G2 SELECT G2, P" +
                      kWhereRows + " WHERE G > 1",
                  kWhereNotInGroupBy, where_not_in_group_by("P", "G2", "G")},
        GrainCase{"formula_key_and_another_formula",
                  kWhereGrouped + ", P := SUM(K) GROUP BY (K % 2) SELECT P" + kWhereRows +
                      " WHERE K % 3 = 1",
                  kWhereNotInGroupBy, where_not_in_group_by("P", "K % 2", "K")},
        GrainCase{"lookup_keyed_by_a_row_input",
                  kWhereGrouped +
                      ", TAB := INLINE_COLUMNS(id BIGINT BIND TO K, name VARCHAR FROM "
                      "CSV(id,name\n1,a\n2,b)), NM := TAB[name] SELECT G, S" +
                      kWhereRows + " WHERE NM = 'a'",
                  kWhereNotInGroupBy, where_not_in_group_by("S", "G", "NM")},
        GrainCase{"key", kWhereGrouped + " SELECT G, S" + kWhereRows + " WHERE G > 1", std::nullopt,
                  ""},
        GrainCase{"formula_of_the_key",
                  kWhereGrouped + " SELECT G, S" + kWhereRows + " WHERE G * 2 > 1", std::nullopt,
                  ""},
        GrainCase{"selected_aggregate_and_constant",
                  kWhereGrouped + ", C := 3 SELECT G, S" + kWhereRows + " WHERE S > 0 AND C > 1",
                  std::nullopt, ""},
        GrainCase{"related_lookup_keyed_by_the_key",
                  kWhereGrouped +
                      ", N := CONCAT('n', G::VARCHAR), G2 := G + 1, L := RELATED(N VIA G2) "
                      "SELECT G, S" +
                      kWhereRows + " WHERE L = 'n2'",
                  std::nullopt, ""},
        GrainCase{"source_lookup_keyed_by_the_key",
                  kWhereGrouped +
                      ", TAB := INLINE_COLUMNS(id BIGINT BIND TO G, name VARCHAR FROM "
                      "CSV(id,name\n1,a\n2,b)), NM := TAB[name] SELECT G, S" +
                      kWhereRows + " WHERE NM = 'a'",
                  std::nullopt, ""},
        GrainCase{"same_formula_as_the_key",
                  kWhereGrouped + ", P := SUM(K) GROUP BY (K % 2) SELECT P" + kWhereRows +
                      " WHERE (K % 2) * 3 = 3",
                  std::nullopt, ""},
        GrainCase{"selected_row_feature_and_shared_key",
                  kWhereGrouped + ", T := SUM(K) GROUP BY (G, H) SELECT G, H, S, T" + kWhereRows +
                      " WHERE H > 1 AND G > 0",
                  std::nullopt, ""},
        GrainCase{"window_function",
                  kWhereGrouped + ", W := SUM(K) OVER (PARTITION BY G) SELECT G, S" + kWhereRows +
                      " WHERE W > 0",
                  std::nullopt, ""},
        // Inside a TRANSFORM the TRANSFORM rule answers.
        GrainCase{"transform_keeps_its_own_code",
                  kTable + "SUM(a) GROUP BY g AS s WHERE a > 1) AS t",
                  "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys a TRANSFORM's WHERE makes the user group by are named as written: by the
// features the condition reads, a computed key by its formula. The list named the
// condition and the computed keys by their generated feature names.
TEST(TransformWhereKeys, AreNamedAsTheUserWroteThem) {
  const struct {
    const char* body;
    const char* keys;
  } cases[] = {
      {"SUM(a) GROUP BY g AS s WHERE h > 1", "g and h"},
      {"SUM(a) GROUP BY g AS s WHERE ABS(h + 1) > 1", "g and h"},
      {"SUM(a) GROUP BY g + 1 AS s WHERE h > 1", "G + 1 and h"},
  };
  for (const auto& c : cases) {
    const Outcome out = compile(kTable + c.body + ") AS t");
    EXPECT_EQ(out.code, "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT") << c.body;
    EXPECT_NE(out.message.find(std::string("so you must group by ") + c.keys + " explicitly."),
              std::string::npos)
        << c.body << ": " << out.message;
  }
}

// Source mappings: a key bound on an entity and a second column on that entity.
std::string employees(const std::string& columns) {
  return "WITH EMPLOYEES := ENTITY(), CUSTOMERS := ENTITY(), EMP := INPUT(BIGINT#EMPLOYEES), "
         "S := INLINE_COLUMNS(" +
         columns +
         " FROM CSV(employee_id,manager_id,client_id\n1,2,3)), "
         "N := S[manager_id] SELECT EMP, N FOR EMP := BIND_VALUE(1)";
}

INSTANTIATE_TEST_SUITE_P(
    SourceEntitySelfReference, StaticCheck,
    ::testing::Values(
        GrainCase{
            "manager_on_the_employee_entity",
            employees("employee_id BIGINT#EMPLOYEES BIND TO EMP, manager_id BIGINT#EMPLOYEES, "
                      "client_id BIGINT#CUSTOMERS"),
            "STATIC-ANALYSIS-SOURCE-ENTITY-SELF-REFERENCE",
            "Source mappings must not declare a second column on the bound key entity; "
            "feature S binds key column 'EMPLOYEE_ID' to entity EMPLOYEES and also declares "
            "column(s) [MANAGER_ID] on the same entity EMPLOYEES. Model the referenced role "
            "as a distinct entity (e.g. a MANAGERS entity), or carry it as a plain key and "
            "resolve in array space; see help('self_join') when defining feature S."},
        GrainCase{"manager_as_a_plain_key",
                  employees("employee_id BIGINT#EMPLOYEES BIND TO EMP, manager_id BIGINT, "
                            "client_id BIGINT#CUSTOMERS"),
                  std::nullopt, ""},
        GrainCase{"renamed_column_named_by_its_alias",
                  employees("employee_id BIGINT#EMPLOYEES BIND TO EMP, manager_id BIGINT, "
                            "client_id AS boss BIGINT#EMPLOYEES"),
                  "STATIC-ANALYSIS-SOURCE-ENTITY-SELF-REFERENCE", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Literal sources: a BIND TO key whose value occurs on two rows.
std::string literal_source(const std::string& content) {
  return "WITH ID := INPUT(BIGINT), G := INPUT(VARCHAR), S := INLINE_COLUMNS(id BIGINT BIND TO "
         "ID, g VARCHAR BIND TO G, name VARCHAR FROM " +
         content +
         "), N := S[name] SELECT ID, N FOR (ID, G) := BIND_VALUES(ARRAY(ROW(1 AS id, 'a' AS g)))";
}

std::string repeated(const std::string& key, const std::string& value) {
  return "A BIND TO key must resolve to at most one row per value; feature S has duplicate values "
         "for BIND TO key " +
         key + " (value " + value +
         " appears more than once). Duplicate keys silently inflate the result \u2014 "
         "pre-aggregate or de-duplicate in the mapping source so each key is unique.";
}

INSTANTIATE_TEST_SUITE_P(
    BindToRepeatedKey, StaticCheck,
    ::testing::Values(
        GrainCase{"unique_keys", literal_source("CSV(id,g,name\n1,a,x\n2,b,y)"), std::nullopt, ""},
        GrainCase{"csv_repeats_the_first_key", literal_source("CSV(id,g,name\n1,a,x\n1,b,y)"),
                  "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY", repeated("ID", "1")},
        // Values keep their spaces: " 1" is another key than "1".
        GrainCase{"csv_values_compared_as_written", literal_source("CSV(id,g,name\n1,a,x\n 1,b,y)"),
                  std::nullopt, ""},
        GrainCase{"json_numbers_equal_by_value",
                  literal_source("JSON([{\"id\": 1, \"g\": \"a\", \"name\": \"x\"}, "
                                 "{\"id\": 1.0, \"g\": \"b\", \"name\": \"y\"}])"),
                  "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY", repeated("ID", "1.0")},
        // Columns bound to different targets are separate keys.
        GrainCase{"second_key_repeats", literal_source("CSV(id,g,name\n1,a,x\n2,a,y)"),
                  "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY", repeated("G", "a")}),
    [](const auto& info) { return std::string(info.param.name); });

// BIND TO targets must be known before execution.
std::string bound_to(const std::string& definitions, const std::string& target) {
  return "WITH K := INPUT(BIGINT), " + definitions + "S := INLINE_COLUMNS(id BIGINT BIND TO " +
         target +
         ", name VARCHAR FROM CSV(id,name\n3,ann)), X := S[name] SELECT K, X FOR K := "
         "BIND_VALUE(3)";
}

INSTANTIATE_TEST_SUITE_P(
    BindToComputedDependency, StaticCheck,
    ::testing::Values(
        GrainCase{"input_target", bound_to("", "K"), std::nullopt, ""},
        GrainCase{"plain_value_target", bound_to("N := 3, ", "N"),
                  "EVALUATION-KIND-NOT-COMPILE-TIME",
                  "In INLINE_COLUMNS(), BIND TO for 'ID' must be a compile-time constant, an "
                  "INPUT(), or CONST + @eval_as_literal(...) when defining feature S. A plain "
                  "constant feature reference is not enough."},
        GrainCase{"computed_target", bound_to("M := K + 1, ", "M"),
                  "EXTERNAL-WITH-BINDINGS-NON-LITERAL-DEPENDENCY",
                  "EXTERNAL_COLUMNS() and INLINE_COLUMNS() BIND TO only accept INPUT(), literal "
                  "constants, or metaprogramming constants (@eval_as_literal, @eval_as_text, "
                  "CONST); got derived expression M in a BIND TO clause. Bind to an INPUT feature "
                  "or a constant instead when defining feature S."}),
    [](const auto& info) { return std::string(info.param.name); });

// A RELATED aggregate grouped by its target's BIND TO key on a literal source without
// repeated keys groups nothing.
// `added` defines T, the feature the RELATED adds, from the aggregate it names (SUM unless
// given).
std::string related_total(const std::string& rows, const std::string& key,
                          const std::string& added = "T := ",
                          const std::string& aggregate = "SUM") {
  return "WITH ORDERS_E := ENTITY(), ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := "
         "INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT FROM "
         "CSV(id,customer,amount" +
         rows +
         ")), ORDER_KEY := ORDERS[id], ORDER_CUSTOMER := "
         "ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], " +
         added + aggregate + "(ORDER_AMOUNT) GROUP BY " + key +
         ", TOTAL := RELATED(T VIA ORDER_ID) SELECT ORDER_ID, TOTAL "
         "FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11))";
}

// The warning for TOTAL grouped by ORDER_KEY, the BIND TO key of its target entity.
constexpr const char* kTotalGroupsByItsBindKey =
    "RELATED aggregate has a redundant GROUP BY key; feature TOTAL groups by ORDERS[ID], which "
    "is exactly the BIND TO key for its target entity ORDERS_E and is therefore already unique "
    "per group. This aggregation is a no-op \u2014 each group contains exactly one row. Select "
    "the column directly instead of wrapping it in RELATED().";

INSTANTIATE_TEST_SUITE_P(
    RelatedGroupingNoop, StaticCheck,
    ::testing::Values(
        GrainCase{"grouped_by_the_unique_bind_key", related_total("\n10,1,5\n11,1,7", "ORDER_KEY"),
                  "STATIC-ANALYSIS-RELATED-GROUPING-NOOP", kTotalGroupsByItsBindKey},
        // A key that repeats in the literal makes the grouping a real aggregation.
        GrainCase{"bind_key_repeats", related_total("\n10,1,5\n10,1,7", "ORDER_KEY"),
                  "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY", ""},
        GrainCase{"grouped_by_another_column", related_total("\n10,1,5\n11,1,7", "ORDER_CUSTOMER"),
                  std::nullopt, ""},
        // The aggregate upstream of the added feature: its grouping key is found on the same
        // walk that looks for a row-collecting aggregate, which one is reported and the
        // other not.
        GrainCase{"aggregate_upstream_of_the_added_feature",
                  related_total("\n10,1,5\n11,1,7", "ORDER_KEY", "T := 1 + T1, T1 := "),
                  "STATIC-ANALYSIS-RELATED-GROUPING-NOOP", kTotalGroupsByItsBindKey},
        GrainCase{
            "row_collection_upstream_of_the_added_feature",
            related_total("\n10,1,5\n11,1,7", "ORDER_KEY", "T := 1 + T1, T1 := ", "ANY_VALUE"),
            std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Customers (bound) and their orders (a literal source); `body` defines TOTAL and what it
// needs, `bindings` follows FOR.
std::string customers_and_orders(const std::string& body, const std::string& select,
                                 const std::string& bindings) {
  return "WITH CUSTOMER := ENTITY(), ORDERS_E := ENTITY(), CUSTOMER_ID := INPUT(BIGINT#CUSTOMER), "
         "ORDER_ID := INPUT(BIGINT#ORDERS_E), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
         "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), "
         "ORDER_CUSTOMER := ORDERS[customer], ORDER_AMOUNT := ORDERS[amount], " +
         body + " SELECT " + select + " FOR " + bindings;
}

const std::string kCustomersNestedOrders =
    "CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), NESTED ORDER_ID := BIND_VALUES(ARRAY(10, 11))";
const std::string kCustomersAndOrders =
    "CROSS CUSTOMER_ID := BIND_VALUES(ARRAY(1, 2)), ORDER_ID := BIND_VALUES(ARRAY(10, 11))";
const std::string kRelatedOn =
    "ALL_TOTAL := SUM(ORDER_AMOUNT), TOTAL := RELATED(ALL_TOTAL ON MATCHES), ";

INSTANTIATE_TEST_SUITE_P(
    RelatedJoinPredicate, StaticCheck,
    ::testing::Values(
        GrainCase{"one_outer_and_one_inner_grain",
                  customers_and_orders(kRelatedOn + "MATCHES := ORDER_CUSTOMER = CUSTOMER_ID",
                                       "CUSTOMER_ID, TOTAL", kCustomersNestedOrders),
                  std::nullopt, ""},
        GrainCase{"both_grains_are_bound",
                  customers_and_orders(kRelatedOn + "MATCHES := ORDER_CUSTOMER = CUSTOMER_ID",
                                       "CUSTOMER_ID, TOTAL", kCustomersAndOrders),
                  "STATIC-ANALYSIS-RELATED-ON-ANCHOR",
                  "RELATED ON requires exactly one outer anchor grain (the query's non-nested "
                  "binding) and one aggregated inner grain; the predicate spans CUSTOMER, ORDERS_E "
                  "but the query anchor is CUSTOMER, ORDERS_E when defining feature TOTAL."},
        GrainCase{"predicate_over_one_grain",
                  customers_and_orders(kRelatedOn + "MATCHES := ORDER_CUSTOMER = 1",
                                       "CUSTOMER_ID, TOTAL", kCustomersNestedOrders),
                  "STATIC-ANALYSIS-RELATED-ON-GRAIN-COUNT",
                  "RELATED ON must relate exactly two entity grains (one outer anchor and one "
                  "aggregated inner); got 1 (ORDERS_E) when defining feature TOTAL."},
        GrainCase{"keys_of_two_entity_families",
                  customers_and_orders(kRelatedOn + "MATCHES := ORDER_ID = CUSTOMER_ID",
                                       "CUSTOMER_ID, TOTAL", kCustomersNestedOrders),
                  "STATIC-ANALYSIS-RELATED-ON-ENTITY-MISMATCH",
                  "RELATED ON equality requires both keys to share an entity family; got "
                  "'ORDERS_E' and 'CUSTOMER' when defining feature TOTAL."}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    BindingGrainExcess, StaticCheck,
    ::testing::Values(
        GrainCase{
            "customer_and_order_grain_beside_customer_output",
            customers_and_orders("MIXED := ORDER_AMOUNT > 6 OR CUSTOMER_ID = 2",
                                 "CUSTOMER_ID, MIXED", kCustomersNestedOrders),
            "STATIC-ANALYSIS-BINDING-GRAIN-EXCESS",
            "Features at multiple entity grains require explicit aggregation; feature MIXED "
            "is at grain CUSTOMER, ORDERS_E but the query outputs at CUSTOMER grain only. Use "
            "RELATED to aggregate child-entity features before combining with parent-grain "
            "features."},
        // Both entities are output grains when both bindings count.
        GrainCase{"both_entities_bound",
                  customers_and_orders("MIXED := ORDER_AMOUNT > 6 OR CUSTOMER_ID = 2",
                                       "CUSTOMER_ID, MIXED", kCustomersAndOrders),
                  std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RelatedBodyParentGrain, StaticCheck,
    ::testing::Values(
        GrainCase{
            "body_reaches_a_sibling_at_the_same_parent_grain",
            customers_and_orders("CUSTOMER_TOTAL := SUM(ORDER_AMOUNT) GROUP BY ORDER_CUSTOMER, "
                                 "T1 := RELATED(CUSTOMER_TOTAL VIA CUSTOMER_ID), "
                                 "SCALED := SUM(ORDER_AMOUNT * T1) GROUP BY ORDER_CUSTOMER, "
                                 "T2 := RELATED(SCALED VIA CUSTOMER_ID)",
                                 "CUSTOMER_ID, T2", kCustomersAndOrders),
            "STATIC-ANALYSIS-RELATED-BODY-PARENT-GRAIN",
            "RELATED aggregate body must not reference a sibling RELATED at the same parent "
            "grain; feature T2 aggregates to entity CUSTOMER, ORDERS_E but its "
            "expression depends on feature T1, which is itself aggregated to the same "
            "entity. This "
            "causes a redundant scan (double CROSS JOIN). Use only child-grain features "
            "inside RELATED aggregates; consider FILTER (WHERE ...) or ARG_MIN/ARG_MAX."},
        GrainCase{
            "body_of_child_grain_features",
            customers_and_orders("CUSTOMER_TOTAL := SUM(ORDER_AMOUNT) GROUP BY ORDER_CUSTOMER, "
                                 "T1 := RELATED(CUSTOMER_TOTAL VIA CUSTOMER_ID)",
                                 "CUSTOMER_ID, T1", kCustomersAndOrders),
            std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An EXPLAIN whose compilation a check refuses answers with the error as data and the
// graph of the request as parsed, marked partial.
TEST(ExplainRecovery, AnswersWithTheErrorAndTheParsedGraph) {
  const Outcome out = compile("EXPLAIN " + kInputs + " SELECT K, S" + kRows);
  ASSERT_FALSE(out.code) << out.message;
  const std::string sql = testing_support::default_sql(out.response);
  for (const char* piece :
       {"{\"error\": {\"code\": \"STATIC-ANALYSIS-IMPLICIT-GROUPING\"", "\"partial\": true",
        "\"name\": \"S\", \"function\": \"AGG_SUM\"", "\"incremental_queries\": ["}) {
    EXPECT_NE(sql.find(piece), std::string::npos) << piece;
  }
}

// The grain checks remember what they looked up for the request they check: a request they
// refuse must leave nothing behind for the next one, whose S is no aggregate at all.
TEST(GrainChecks, ARefusedRequestLeavesNothingToTheNext) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(compile(kInputs + " SELECT K, S" + kRows).code,
              std::optional<std::string>("STATIC-ANALYSIS-IMPLICIT-GROUPING"));
    const Outcome out =
        compile("WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), S := K + 1 SELECT K, S" + kRows);
    EXPECT_FALSE(out.code) << out.message;
  }
}

// Two entity-annotated BIND TO columns bound to entity-annotated inputs: a warning that
// reaches the response.
TEST(SourceBindToEntities, WarnsAboutSeparateEntityKeyColumns) {
  const Outcome out = compile(
      "WITH C := ENTITY(), D := ENTITY(), A := INPUT(BIGINT#C), B := INPUT(BIGINT#D), "
      "S := INLINE_COLUMNS(b BIGINT#D BIND TO B, a BIGINT#C BIND TO A, name VARCHAR FROM "
      "CSV(a,b,name\n1,2,x)), N := S[name] SELECT A, B, N "
      "FOR (A, B) := BIND_VALUES(ARRAY(ROW(1 AS a, 2 AS b)))");
  ASSERT_FALSE(out.code) << out.message;
  const Value* warnings = testing_support::default_answer(out.response)->as_dict().find("warnings");
  ASSERT_NE(warnings, nullptr);
  ASSERT_EQ(warnings->as_list().size(), 1u);
  const auto& warning = warnings->as_list()[0].as_dict();
  EXPECT_EQ(warning.find("code")->as_str(), "STATIC-ANALYSIS-SOURCE-BIND-TO-ENTITIES");
  EXPECT_EQ(warning.find("feature")->as_str(), "S");
  EXPECT_TRUE(warning.find("message")->as_str().starts_with(
      "Source mappings must declare a composite primary key as a single ROW-typed BIND TO "
      "column; got 2 entity-annotated BIND TO columns [A, B] on feature S."));
}

TEST(SourceBindToEntities, ATargetWithoutEntityIsNotCounted) {
  const Outcome out = compile(
      "WITH C := ENTITY(), D := ENTITY(), A := INPUT(BIGINT#C), B := INPUT(BIGINT), "
      "S := INLINE_COLUMNS(a BIGINT#C BIND TO A, b BIGINT#D BIND TO B, name VARCHAR FROM "
      "CSV(a,b,name\n1,2,x)), N := S[name] SELECT A, B, N "
      "FOR (A, B) := BIND_VALUES(ARRAY(ROW(1 AS a, 2 AS b)))");
  ASSERT_FALSE(out.code) << out.message;
  const Value* warnings = testing_support::default_answer(out.response)->as_dict().find("warnings");
  EXPECT_TRUE(warnings == nullptr || warnings->as_list().empty());
}

}  // namespace
}  // namespace lumora::translator::static_analyses::testing
