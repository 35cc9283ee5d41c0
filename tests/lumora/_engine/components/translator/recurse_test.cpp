// RECURSE: the text-level pieces of the stage compiler (body parse, inner query, marker
// stripping, traversal body rewriting, dummies and assembly).
#include <gtest/gtest.h>

#include "lumora/_engine/components/translator/stages/templates/recurse.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::translator {
namespace {

namespace dm = lumora::datamodel;
using Strings = std::vector<std::string>;

dm::RowField field(const char* name, const char* type) {
  return dm::RowField{name, dm::make_scalar(type)};
}

TEST(RecurseBody, ConditionAndRowReferencesComeFromTheParseOrTheTextScan) {
  shared::reset_context_vars();
  const auto [while_text, step_refs, prev_refs] = _parse_raw_query(
      "SELECT PREV[n] + 1 AS n, STEP[parent_id] + step[ Parent_ID ] AS s WHILE PREV[n] < 10");
  EXPECT_EQ(while_text, std::optional<std::string>("PREV[N] < 10"));
  EXPECT_EQ(step_refs, Strings{"PARENT_ID"});
  EXPECT_EQ(prev_refs, Strings{"N"});
  // A body the parser rejects still yields the STEP names of the scan.
  const auto [w2, s2, p2] = _parse_raw_query("SELECT MYSTEP[x] +* step[y] FROM");
  EXPECT_EQ(w2, std::nullopt);
  EXPECT_EQ(s2, (Strings{"X", "Y"}));
  EXPECT_TRUE(p2.empty());
  EXPECT_EQ(_step_refs_from_raw_query("step[a] STEP[A] step[b]", {"a"}), (Strings{"a", "B"}));
  // The parse finds the fields however the row is written before them, where the scan finds
  // none: brackets holding a comment, a comment before the field, the name quoted.
  const auto [w3, s3, p3] = _parse_raw_query(
      "SELECT ( STEP /* c */ )[w] AS f1, \"Step\"[c] AS f2, STEP /* ] */ [v] AS f3, "
      "(prev /* x */)[d] AS f4");
  EXPECT_EQ(s3, (Strings{"W", "C", "V"}));
  EXPECT_EQ(p3, Strings{"D"});
}

TEST(RecurseInnerQuery, TheBodyIsWrappedWithTypedInputsAndItsCondition) {
  const std::vector<dm::RowField> seed{field("Order.Id", "BIGINT"), field("Amount", "DOUBLE")};
  const auto [text, has_while] = _build_inner_omrel(
      "SELECT PREV[amount] * 2 AS amount WHERE PREV[amount] < 9", seed,
      "SELECT x AS prev FROM __recurse_cte r", std::nullopt, std::nullopt, "PREV[amount] < 9");
  EXPECT_TRUE(has_while);
  EXPECT_EQ(
      text,
      "WITH PREV := INPUT(ROW<order_id BIGINT, amount DOUBLE>) SELECT PREV[amount] * 2 AS amount, "
      "RECURSE_WHILE := (PREV[amount] < 9) FOR PREV := BIND_COLUMNS(prev FROM SQL(SELECT x AS prev "
      "FROM "
      "__recurse_cte r));");
  // A body opening with its own WITH continues the declarations; two inputs bind together.
  const auto [with_text, no_while] =
      _build_inner_omrel("with K := 1 SELECT K AS k", seed, "SELECT a AS prev",
                         std::vector<dm::RowField>{field("n", "BIGINT")}, "SELECT b AS step");
  EXPECT_FALSE(no_while);
  EXPECT_EQ(
      with_text,
      "WITH PREV := INPUT(ROW<order_id BIGINT, amount DOUBLE>), STEP := INPUT(ROW<n BIGINT>), K := "
      "1 SELECT "
      "K AS k FOR (PREV, STEP) := BIND_COLUMNS(prev, step FROM SQL(SELECT a AS prev, b AS step));");
  EXPECT_EQ(
      _strip_query_sql_wrapper(
          "/* START_OF_QUERY reference: x */\n\nSELECT 1\n\n/* END_OF_QUERY reference: x */\n"),
      "SELECT 1");
  EXPECT_EQ(_strip_query_sql_wrapper("  /* START_OF_QUERY no end"), "/* START_OF_QUERY no end");
  EXPECT_EQ(
      _struct_pack_dummy({field("A.B", "VARCHAR"), {"r", dm::make_row({field("x", "BIGINT")})}}),
      "STRUCT_PACK(\"a_b\" := CAST(0 AS VARCHAR), \"r\" := NULL::ROW(\"x\" BIGINT))");
}

TEST(RecurseTraversalRewriting, ColumnsAreCutAndRewrittenForTheRecursiveMember) {
  EXPECT_EQ(_split_select_columns("a, COALESCE(b, 0) AS \"B\",  c"),
            (Strings{"a", "COALESCE(b, 0) AS \"B\"", "c"}));
  // A comma inside a quoted text or name, a struct literal or a list is no column's end.
  EXPECT_EQ(_split_select_columns("'x,''y' AS \"S\", \"a,b\" AS \"T\""),
            (Strings{"'x,''y' AS \"S\"", "\"a,b\" AS \"T\""}));
  EXPECT_EQ(_split_select_columns("{'a': 1, 'b': [2, 3]} AS \"R\", d"),
            (Strings{"{'a': 1, 'b': [2, 3]} AS \"R\"", "d"}));
  EXPECT_EQ(_split_select_columns(",a"), (Strings{"", "a"}));
  EXPECT_EQ(_split_select_columns("a, "), (Strings{"a", ""}));
  EXPECT_EQ(_split_select_columns("f(a)), b"), (Strings{"f(a)), b"}));
  EXPECT_EQ(_find_column_expr({"x + 1 as \"n\""}, "N"), std::optional<std::string>("x + 1"));
  EXPECT_EQ(_find_column_expr({"x + 1 as \"n\""}, "n"), std::nullopt);
  EXPECT_EQ(_find_column_expr({"CAST(y AS \"N\") AS \"N\""}, "N"),
            std::optional<std::string>("CAST(y AS \"N\")"));
  // A text holding the words of another column's alias is no column of that alias.
  EXPECT_EQ(_find_column_expr({"'see as \"n\"' AS \"T\"", "x AS \"N\""}, "N"),
            std::optional<std::string>("x"));
  EXPECT_EQ(_rewrite_prev_to_r("\"prev\".\"depth\" + PREV.\"w\""), "R.\"DEPTH\" + R.\"W\"");
  EXPECT_EQ(_rewrite_prev_to_r("XPREV.\"a\" + PREV.\"a b\""), "XR.\"A\" + PREV.\"a b\"");
  EXPECT_EQ(_rewrite_step_to_sf("step.\"name\""), "sf.\"NAME\"");
  // A field "a.b" read by its label reads the CTE's column; a text stays, and a field named
  // like the label is the one read.
  EXPECT_EQ(_prev_reads_by_column("R.\"A_B\" + 'R.\"A_B\"' + XR.\"A_B\"", {{"a.b", "A.B"}}),
            "R.\"A.B\" + 'R.\"A_B\"' + XR.\"A_B\"");
  EXPECT_EQ(_prev_reads_by_column("R.\"A_B\"", {{"a.b", "A.B"}, {"a_b", "A_B"}}), "R.\"A_B\"");
  // A text is a value: the words it holds are kept, a doubled quote inside it included.
  EXPECT_EQ(_rewrite_step_to_sf("'it''s STEP.\"w\"' || STEP.\"w\""),
            "'it''s STEP.\"w\"' || sf.\"W\"");
  EXPECT_EQ(_rewrite_body_expr_for_recursive_member("'the \"A\"' || \"A\"", {{"A", "sf.\"C\""}}),
            "'the \"A\"' || (sf.\"C\")");
  // A field name of a row type or a STRUCT_PACK key is no column.
  EXPECT_EQ(_rewrite_body_expr_for_recursive_member(
                "CAST(x AS ROW(\"a\" BIGINT)), STRUCT_PACK(\"a\" := \"A\")", {{"A", "sf.\"C\""}}),
            "CAST(x AS ROW(\"a\" BIGINT)), STRUCT_PACK(\"a\" := (sf.\"C\"))");
  EXPECT_EQ(
      _rewrite_body_expr_for_recursive_member("\"A\" * 2 + STEP.\"w\"", {{"A", "R.\"A\" + 1"}}),
      "(R.\"A\" + 1) * 2 + sf.\"W\"");
  // A reference qualified by the previous or the step row is a column of that row.
  EXPECT_EQ(_rewrite_body_expr_for_recursive_member("R.\"A\" < \"A\"", {{"A", "R.\"A\" + 1"}}),
            "R.\"A\" < (R.\"A\" + 1)");
  EXPECT_EQ(
      _rewrite_body_expr_for_recursive_member("\"NN\"", {{"N", "sf.\"N\""}, {"NN", "\"N\" + 1"}}),
      "((sf.\"N\") + 1)");
  EXPECT_EQ(_rewrite_body_expr_for_recursive_member("\"A\"", {{"A", "REGEXP_MATCHES(x, '\\d+$')"}}),
            "(REGEXP_MATCHES(x, '\\d+$'))");

  const UserFields fields{{"depth", "DEPTH"}, {"name", "NAME"}, {"other", "OTHER"}};
  EXPECT_EQ(_extract_user_select_from_body_sql("WITH c1 AS (SELECT \"PREV\".\"depth\" + 1 AS "
                                               "\"DEPTH\", \"STEP\".\"name\" AS \"NAME\" FROM t0) "
                                               "SELECT \"DEPTH\", \"NAME\" AS \"NAME\" FROM c1",
                                               fields),
            (Strings{"R.\"DEPTH\" + 1 AS \"DEPTH\"", "sf.\"NAME\" AS \"NAME\"",
                     "sf.\"OTHER\" AS \"OTHER\""}));
  EXPECT_EQ(
      _extract_user_select_from_body_sql(
          "SELECT \"B\" + 1 AS \"A\", \"STEP\".\"x\" AS \"B\" FROM t", {{"b", "B"}, {"a", "A"}}),
      (Strings{"sf.\"X\" AS \"B\"", "(sf.\"X\") + 1 AS \"A\""}));
  const std::string body =
      "WITH c1 AS (SELECT \"PREV\".\"depth\" + 1 AS \"DEPTH\" FROM t0), c2 AS (SELECT \"DEPTH\" < "
      "5 AS "
      "\"RECURSE_WHILE\" FROM c1) SELECT \"DEPTH\" FROM c2";
  const Strings parts = _extract_user_select_from_body_sql(body, {{"depth", "DEPTH"}});
  EXPECT_EQ(parts, Strings{"R.\"DEPTH\" + 1 AS \"DEPTH\""});
  EXPECT_EQ(_extract_while_condition_for_traversal(body, parts, {{"depth", "DEPTH"}}),
            std::optional<std::string>("(R.\"DEPTH\" + 1) < 5"));
  EXPECT_EQ(_extract_while_condition_for_traversal("SELECT 1 AS \"X\" FROM t", parts, {}),
            std::nullopt);
  // Columns the body's compile kept in earlier CTEs (a deep sub-expression, here U1 read by
  // U2) are written in place, each resolved with the ones before it.
  const std::string staged =
      "WITH c1 AS (SELECT \"PREV\".\"depth\" + 1 AS \"U1\" FROM t0), c2 AS (SELECT \"U1\" * 2 "
      "AS \"U2\" FROM c1), c3 AS (SELECT \"U2\" + \"STEP\".\"w\" AS \"DEPTH\", \"U2\" < 5 AS "
      "\"RECURSE_WHILE\" FROM c2) SELECT \"DEPTH\" FROM c3";
  const Strings staged_parts = _extract_user_select_from_body_sql(staged, {{"depth", "DEPTH"}});
  EXPECT_EQ(staged_parts, Strings{"((R.\"DEPTH\" + 1) * 2) + sf.\"W\" AS \"DEPTH\""});
  EXPECT_EQ(_extract_while_condition_for_traversal(staged, staged_parts, {{"depth", "DEPTH"}}),
            std::optional<std::string>("((R.\"DEPTH\" + 1) * 2) < 5"));
}

TEST(RecurseAssembly, TheTraversalCteHasItsFixedShape) {
  const std::string cte =
      assemble_recurse_traversal_cte_body({.seed_ref = "\"S\"",
                                           .via_field = "Id",
                                           .bind_feature_upper = "P",
                                           .follow_feature_upper = "C",
                                           .max_level = "5",
                                           .null_casts = {},
                                           .user_select_parts = {},
                                           .step_source_sql = "\n\nSELECT 1\n\n",
                                           .while_condition_sql = std::nullopt});
  // The anchor reads the seed through a one-row table of its own, so that no column of the
  // anchor can take the seed's references to the outer row.
  EXPECT_NE(cte.find("LIST_VALUE((__recurse_seed.seed).\"id\") AS __path\n"
                     "    FROM (SELECT \"S\") AS __recurse_seed(seed)\n"),
            std::string::npos)
      << cte;
  EXPECT_NE(cte.find("JOIN (\n        SELECT 1\n    ) sf ON R.__traversal_key = sf.\"P\""),
            std::string::npos)
      << cte;
  EXPECT_NE(cte.find("WHERE COALESCE(R.is_cycle, FALSE) = FALSE AND R.level < 5\n)"),
            std::string::npos)
      << cte;
  const std::string iterative =
      assemble_recurse_iterative_cte_body({.seed_ref = "\"S\"",
                                           .anchor_fields = {{"N", "NULL"}},
                                           .recursive_fields = {{"N", "__inner.\"N\""}},
                                           .inner_query_sql = "SELECT 1",
                                           .has_while = false,
                                           .max_level = "3"});
  EXPECT_NE(iterative.find("FROM (SELECT \"S\") AS __recurse_seed(seed)\n\n    UNION ALL"),
            std::string::npos)
      << iterative;
  EXPECT_NE(iterative.find("WHERE R.level < 3"), std::string::npos) << iterative;
  EXPECT_NE(iterative.find("__inner.\"N\" AS \"N\""), std::string::npos) << iterative;
}

}  // namespace
}  // namespace lumora::translator
