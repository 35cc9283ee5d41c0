/*
 * Pins down how a stage plan takes SQL stages from reserved token to finished WITH statement. A
 * token is made first and may be written into bodies and dependency lists; registration then gives
 * the stage a readable unique name and records which name the token and its legacy spelling stand
 * for. Sorting follows those dependencies, and assembly writes the bodies in that order with the
 * tokens replaced. The expected texts are compared whole, so a change in line breaks, order or
 * numbering shows up here as well as a change in meaning.
 */
#include "lumora/_engine/components/translator/plan/stage_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/shared/logging.hpp"

namespace {

using lumora::shared::CteTypeEnum;
using lumora::translator::_find_matching_sql_paren;
using lumora::translator::_placeholder_to_legacy_cte_name;
using lumora::translator::_sanitize_cte_name;
using lumora::translator::compute_semantic_cte_name;
using lumora::translator::CTENode;
using lumora::translator::extract_cte_body;
using lumora::translator::StagePlan;

std::vector<std::string> names(const std::vector<const CTENode*>& nodes) {
  std::vector<std::string> out;
  for (const CTENode* n : nodes) out.push_back(n->name);
  return out;
}

// Builds a node that belongs to no plan yet. Callers keep it in a variable because register_node
// may write a changed name back into it.
CTENode node(std::string name, std::string body, std::vector<std::string> deps = {},
             CteTypeEnum kind = CteTypeEnum::STANDARD) {
  CTENode n;
  n.name = std::move(name);
  n.sql_body = std::move(body);
  n.depends_on = std::move(deps);
  n.cte_type = kind;
  return n;
}

TEST(StagePlan, TokensNamesAndRegistration) {
  StagePlan plan;
  // The token drops one leading CTE_ and the trailing underscores of the prefix, then adds the
  // layer and an optional suffix. An empty suffix counts as none, and only the first CTE_ goes, so
  // CTE_CTE_X_ with layer 0 keeps CTE_X.
  EXPECT_EQ(plan.placeholder("CTE_T7NVXEEK_", 1), "__CTEPH_T7NVXEEK_1__");
  EXPECT_EQ(plan.placeholder("CTE_T7NVXEEK_", 1, "aggregation"),
            "__CTEPH_T7NVXEEK_1_aggregation__");
  EXPECT_EQ(plan.placeholder("CTE_T7NVXEEK_", 1, ""), "__CTEPH_T7NVXEEK_1__");
  EXPECT_EQ(plan.placeholder("AB__", 2), "__CTEPH_AB_2__");
  EXPECT_EQ(plan.placeholder("CTE_CTE_X_", 0), "__CTEPH_CTE_X_0__");

  const std::string ph0 = plan.placeholder("CTE_ABC_", 0);
  const std::string name =
      plan.register_cte(plan.placeholder("CTE_ABC_", 1), "SELECT * FROM " + ph0, {ph0},
                        CteTypeEnum::STANDARD, std::string("ORDER_ID"));
  EXPECT_EQ(name, "step_order_id");
  // One registration writes two keys, the token and its legacy spelling, so bodies using either
  // form resolve to the same name.
  EXPECT_EQ(*plan._placeholder_to_name.find("__CTEPH_ABC_1__"), "step_order_id");
  EXPECT_EQ(*plan._placeholder_to_name.find("CTE_ABC_1"), "step_order_id");
  // Dependencies stay as the tokens they were given as; registration does not turn them into
  // names.
  EXPECT_EQ(plan.nodes().find("step_order_id")->depends_on,
            std::vector<std::string>{"__CTEPH_ABC_0__"});
  // Membership is asked by final name only; neither the token nor the legacy spelling counts.
  EXPECT_TRUE(plan.contains("step_order_id"));
  EXPECT_FALSE(plan.contains("__CTEPH_ABC_1__"));
  EXPECT_FALSE(plan.contains("CTE_ABC_1"));

  // The first stage keeps the bare name and numbering starts at _2, even though all three calls
  // pass the same token.
  StagePlan counted;
  for (const char* expected :
       {"aggregate_customer_spend", "aggregate_customer_spend_2", "aggregate_customer_spend_3"})
    EXPECT_EQ(counted.register_cte(counted.placeholder("CTE_Q_", 1), "b", {},
                                   CteTypeEnum::AGGREGATE, std::string("CUSTOMER_SPEND")),
              expected);
  // With no feature or layer the name is just the kind's prefix. An empty feature is treated like
  // a missing one, so the next registration asks for the same name and becomes step_2.
  EXPECT_EQ(counted.register_cte("t", "b"), "step");
  EXPECT_EQ(counted.register_cte("t2", "b", {}, CteTypeEnum::STANDARD, std::string(), "Q"),
            "step_2");
  EXPECT_EQ(counted.get_nodes_by_query_path("Q").size(), 1u);
  EXPECT_TRUE(counted.get_nodes_by_query_path("nowhere").empty());

  StagePlan sub;
  sub.register_cte("__CTEPH_T7NVXEEK_1_aggregation__", "a", {}, CteTypeEnum::AGGREGATE,
                   std::string("F"));
  sub.register_cte("__CTEPH_T7NVXEEK_1__", "b", {"__CTEPH_T7NVXEEK_1_aggregation__"},
                   CteTypeEnum::AGGREGATE, std::string("F"));
  // Two tokens and one legacy key make three entries: the suffixed token and the plain one share
  // the legacy spelling CTE_T7NVXEEK_1, which ends up at the name of the plain stage, registered
  // second.
  EXPECT_EQ(sub._placeholder_to_name.size(), 3u);
  EXPECT_EQ(*sub._placeholder_to_name.find("CTE_T7NVXEEK_1"), "aggregate_f_2");
  EXPECT_EQ(sub.size(), 2u);

  StagePlan by_name;
  CTENode a1 = node("CTE_A", "1"), a2 = node("CTE_A", "2"), a3 = node("CTE_A", "3");
  // A node's own name is kept as it stands while it is free. On a clash it is sanitised to lower
  // case, and only if that is taken too does it get a number, so CTE_A gives cte_a and then
  // cte_a_2.
  EXPECT_EQ(by_name.register_node(a1), "CTE_A");
  EXPECT_EQ(by_name.register_node(a2), "cte_a");
  EXPECT_EQ(by_name.register_node(a3), "cte_a_2");
  EXPECT_EQ(a3.name, "cte_a_2");
  EXPECT_EQ(by_name.last_non_final_name(""), "cte_a_2");
  // Nodes registered by name never had a token, so there is no placeholder to return even though a
  // last name exists.
  EXPECT_EQ(by_name.last_non_final_placeholder(""), std::nullopt);
}

TEST(StagePlan, SemanticNamesAndLegacyNames) {
  struct Case {
    std::optional<CteTypeEnum> kind;
    std::optional<std::string> feature;
    std::optional<std::int64_t> layer;
    std::string expected;
  };
  // A non-empty feature wins over the layer, and the layer is used only without one; layer 0 is a
  // real layer and gives step_0. The feature is sanitised before the prefix is joined, which is
  // why 1ST becomes aggregate_cte_1st.
  const std::vector<Case> cases = {
      {CteTypeEnum::EXTEND_ROW, "TOTAL_REVENUE", {}, "extend_total_revenue"},
      {CteTypeEnum::STANDARD, {}, 3, "step_3"},
      {CteTypeEnum::STANDARD, {}, 0, "step_0"},
      {CteTypeEnum::STANDARD, {}, {}, "step"},
      {CteTypeEnum::STANDARD_ARRAY, "X", 4, "step_arr_x"},
      {CteTypeEnum::STANDARD, "", 2, "step_2"},
      {std::nullopt, "ORDER_ID", {}, "cte_order_id"},
      {CteTypeEnum::RELATED_AGGREGATION, "SALES.TOTAL", {}, "related_agg_sales_total"},
      {CteTypeEnum::AGGREGATE, "1ST", {}, "aggregate_cte_1st"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compute_semantic_cte_name(c.kind, c.feature, c.layer), c.expected);
  // Each unsuitable character becomes one underscore and runs are not collapsed. A result that is
  // empty or starts with a digit or underscore gets cte_ in front, while non-ASCII letters are
  // lowered and kept.
  const std::vector<std::pair<std::string, std::string>> sanitized = {
      {"Total Revenue!", "total_revenue_"},
      {"a  b", "a__b"},
      {"2X", "cte_2x"},
      {"", "cte_"},
      {"_x", "cte__x"},
      {"x__y", "x__y"},
      {"Éclair²", "éclair²"}};
  for (const auto& [in, out] : sanitized) {
    EXPECT_EQ(_sanitize_cte_name(in), out);
    // Sanitising twice must change nothing, or a name passed through again would no longer match
    // its stage.
    EXPECT_EQ(_sanitize_cte_name(out), out);
  }
  EXPECT_EQ(_placeholder_to_legacy_cte_name("__CTEPH_T7NVXEEK_1__"), "CTE_T7NVXEEK_1");
  EXPECT_EQ(_placeholder_to_legacy_cte_name("__CTEPH_T7NVXEEK_1_aggregation__"), "CTE_T7NVXEEK_1");
  // Refused in turn: an underscore inside the prefix, a negative layer, an empty prefix, text that
  // is no token, and a layer with a letter after its digits.
  for (const char* bad :
       {"__CTEPH_A_B_1__", "__CTEPH_A_-1__", "__CTEPH__1__", "CTE_T7NVXEEK_1", "__CTEPH_A_1x__"})
    EXPECT_EQ(_placeholder_to_legacy_cte_name(bad), std::nullopt) << bad;
}

TEST(StagePlan, ParenthesisScanAndBodyExtraction) {
  // The result is the position of the closing parenthesis, or -1 when a parenthesis or quote stays
  // open. Parentheses inside quotes are passed over, including after doubled quotes and after a
  // backslash in an E string. Text after -- is scanned like any other, so that case ends at 6.
  // Positions count characters, not bytes: (é) gives 2.
  const std::vector<std::pair<std::string, std::int64_t>> scans = {
      {"(a(b)c)", 6},    {"(')')", 4}, {"('it''s)')", 9}, {"(E'\\')')", 7}, {"(\"a)\"\"b\")", 8},
      {"(a -- )\n)", 6}, {"(a", -1},   {"(a'", -1},       {"(é)", 2}};
  for (const auto& [text, expected] : scans)
    EXPECT_EQ(_find_matching_sql_paren(text, 0), expected) << text;
  // The scan must start on an opening parenthesis; another character or a position past the end
  // gives -1.
  EXPECT_EQ(_find_matching_sql_paren("(a(b)c)", 1), -1);
  EXPECT_EQ(_find_matching_sql_paren("()", 5), -1);

  // The header is matched in either case and with or without a space before the parenthesis. An
  // unclosed body runs to the end of the text, less its trailing comma, and text without a header
  // comes back trimmed.
  EXPECT_EQ(extract_cte_body("my_cte AS (\n  SELECT (1)\n)"), "SELECT (1)");
  EXPECT_EQ(extract_cte_body("x as(SELECT 1),"), "SELECT 1");
  EXPECT_EQ(extract_cte_body("x AS (SELECT 1,"), "SELECT 1");
  EXPECT_EQ(extract_cte_body("  SELECT 1  "), "SELECT 1");
  // A whole WITH statement is taken apart only when a stage is named; otherwise it is returned
  // unchanged.
  EXPECT_EQ(extract_cte_body("WITH a AS (SELECT 1), b AS (SELECT 2)", std::string("b")),
            "SELECT 2");
  EXPECT_EQ(extract_cte_body("WITH a AS (SELECT 1), b AS (SELECT 2)"),
            "WITH a AS (SELECT 1), b AS (SELECT 2)");

  StagePlan plan;
  plan._placeholder_to_name.set("CTE_X_1", "one");
  plan._placeholder_to_name.set("CTE_X_10", "ten");
  // CTE_X_1 is a prefix of CTE_X_10, so replacing the shorter key first would leave "one0" for the
  // second word. A name with no entry stays as it is.
  EXPECT_EQ(plan.replace_placeholders("CTE_X_1 CTE_X_10 CTE_X_2"), "one ten CTE_X_2");
  // Occurrences are taken left to right without overlap, a key at either end included, and
  // each key is replaced in the text the longer keys left (a name may hold a shorter key).
  StagePlan chain;
  // The longer key goes first and its name holds the shorter one, so __P_AA__ becomes x__P_B__ and
  // then xy.
  chain._placeholder_to_name.set("__P_AA__", "x__P_B__");
  chain._placeholder_to_name.set("__P_B__", "y");
  const std::pair<const char*, const char*> cases[] = {
      {"__P_AA____P_AA__", "xyxy"}, {"__P_B__ FROM __P_B__", "y FROM y"},
      {"__P_A__P_B__", "__P_Ay"},   {"___P_B___", "_y_"},
      {"no key", "no key"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(chain.replace_placeholders(text), expected) << text;

  // Tokens and legacy names are found in one pass; a key of another shape sends the same
  // keys through a replacement of each key in turn, which must give the same text.
  StagePlan fast;
  StagePlan slow;
  for (const auto& [key, name] :
       std::vector<std::pair<std::string, std::string>>{{"__CTEPH_AB_1__", "ab"},
                                                        {"__CTEPH_AB_1_agg__", "ab_agg"},
                                                        {"__CTEPH_AB_12__", "ab12"},
                                                        {"__CTEPH_AC_2__", "ac"},
                                                        {"CTE_AB_1", "ab"},
                                                        {"CTE_AB_12", "ab12"},
                                                        {"CTE_AC_2", "ac"}}) {
    fast._placeholder_to_name.set(key, name);
    slow._placeholder_to_name.set(key, name);
  }
  // This key occurs in none of the texts below; it is there only to send this plan through the
  // key-by-key replacement.
  slow._placeholder_to_name.set("odd key", "never");
  for (const char* text :
       {"__CTEPH_AB_1__", "SELECT * FROM __CTEPH_AB_1_agg__ JOIN __CTEPH_AB_12__",
        "__CTEPH_AB_1____CTEPH_AC_2__CTE_AC_2", "CTE_AB_12 CTE_AB_1 CTE_AB_2 __CTEPH_AB_2__",
        "CAST(x) CTE __CTE CTE_ _CTEPH_AB_1__ __CTEPH_AC_2_", "x__CTEPH_AC_2__CTE_AB_1x",
        "CTE_AB_1_agg", ""})
    EXPECT_EQ(fast.replace_placeholders(text), slow.replace_placeholders(text)) << text;
  // Comparing the two plans would also pass if both were wrong in the same way, so one result is
  // fixed as text.
  EXPECT_EQ(fast.replace_placeholders("FROM __CTEPH_AB_1_agg__, CTE_AB_12"), "FROM ab_agg, ab12");
}

TEST(StagePlan, OrderingAssemblyAndInspection) {
  StagePlan plan;
  CTENode a = node("a", "SELECT 1 AS x"), b = node("b", "SELECT x FROM a", {"a"}),
          f = node("final", "SELECT x FROM b", {"b"}, CteTypeEnum::FINAL);
  // b is registered before the stage it reads, so the expected order can come only from the
  // dependencies.
  plan.register_node(b);
  plan.register_node(a);
  plan.register_node(f);
  EXPECT_EQ(names(plan.topological_sort_depth_first()),
            (std::vector<std::string>{"a", "b", "final"}));
  // The FINAL body is written after the WITH list as the closing SELECT, not as a named entry.
  const std::string expected =
      "WITH\na AS (\nSELECT 1 AS x\n),\nb AS (\nSELECT x FROM a\n)\nSELECT x FROM b\n";
  EXPECT_EQ(plan.assemble_flat(), expected);
  EXPECT_EQ(plan.assemble(), expected);
  EXPECT_EQ(
      plan.explain(),
      "StagePlan (3 nodes):\n  a (STANDARD) <- (root)\n  b (STANDARD) <- a\n  final (FINAL) <- b");
  EXPECT_EQ(plan.get_terminal_cte(), "final");
  // The last name follows registration order, not sorted order: b came first, then a, and the
  // FINAL node is passed over.
  EXPECT_EQ(plan.last_non_final_name(""), "a");

  StagePlan cycle;
  CTENode ca = node("a", "1", {"b"}), cb = node("b", "2", {"a"});
  cycle.register_node(ca);
  cycle.register_node(cb);
  // A cycle neither fails nor loops: the walk starts at a, goes to b, finds a already under way,
  // and so emits b before a.
  EXPECT_EQ(names(cycle.topological_sort_depth_first()), (std::vector<std::string>{"b", "a"}));
  // An absorbed node disappears from the order and the count, but b still lists it as a
  // dependency.
  cycle._nodes.find("a")->absorbed = true;
  EXPECT_EQ(names(cycle.topological_sort_depth_first()), std::vector<std::string>{"b"});
  EXPECT_EQ(cycle.explain(), "StagePlan (1 nodes):\n  b (STANDARD) <- a");

  StagePlan single;
  CTENode s = node("a", "SELECT 1");
  s.query_path = "inner";
  single.register_node(s);
  // Without a FINAL node the statement ends by selecting everything from the last stage.
  EXPECT_EQ(single.assemble_flat(), "WITH\na AS (\nSELECT 1\n)\nSELECT * FROM a\n");
  EXPECT_EQ(single.assemble_flat(true),
            "WITH\n/* query_path: inner */\na AS (\nSELECT 1\n)\nSELECT * FROM a\n");

  StagePlan empty_final;
  CTENode ef = node("f", "", {}, CteTypeEnum::FINAL);
  empty_final.register_node(ef);
  // For a lone FINAL node with an empty body the two assemblies differ: the flat one gives
  // nothing, the other selects from the node's name.
  EXPECT_EQ(empty_final.assemble_flat(), "");
  EXPECT_EQ(empty_final.assemble(), "SELECT * FROM f\n");

  StagePlan none;
  EXPECT_EQ(none.assemble_flat(), "");
  EXPECT_EQ(none.explain(), "StagePlan (0 nodes):");
  EXPECT_EQ(none.get_terminal_cte(), std::nullopt);
}

TEST(StagePlan, TokensResolveAtAssemblyAndLeftoversAreReported) {
  StagePlan plan;
  const std::string p0 = plan.placeholder("CTE_H_", 0);
  const std::string p1 = plan.placeholder("CTE_H_", 1);
  // Tokens never registered are reported once each and sorted, whatever order they were made in.
  plan.placeholder("CTE_H_", 9);
  // Made after token 9 but expected before it in the report, which shows the sorting.
  const std::string lost = plan.placeholder("CTE_H_", 7);
  plan.placeholder("CTE_H_", 9);
  plan.register_cte(p0, "SELECT 1 AS x", {}, CteTypeEnum::KEYS_AND_INPUTS, std::string("K"), "Q");
  // The body names the first stage once by legacy spelling and once by token; both must come out
  // as keys_k.
  plan.register_cte(p1, "SELECT x FROM CTE_H_0 JOIN " + p0 + " USING (x)", {p0},
                    CteTypeEnum::STANDARD, std::string("S"), "Q");
  plan.register_cte(plan.placeholder("CTE_H_", 2, "final"), "SELECT x FROM " + p1 + " -- " + lost,
                    {p1}, CteTypeEnum::FINAL, std::nullopt, "Q");
  lumora::shared::LogCapture capture;
  EXPECT_EQ(plan.assemble_flat(),
            "WITH\nkeys_k AS (\nSELECT 1 AS x\n),\nstep_s AS (\nSELECT x FROM keys_k JOIN keys_k "
            "USING (x)\n)\n"
            "SELECT x FROM step_s -- __CTEPH_H_7__\n");
  // One message covers both leftovers. Token 9 was requested twice and appears in no body, so
  // making a token is enough to have it reported.
  ASSERT_EQ(capture.find("Unresolved CTE placeholders: {'__CTEPH_H_7__', '__CTEPH_H_9__'}").size(),
            1u);
  EXPECT_EQ(plan.last_non_final_name("Q"), "step_s");
  // The placeholder is returned in its legacy spelling, not as the token that was registered.
  EXPECT_EQ(plan.last_non_final_placeholder("Q"), "CTE_H_1");
  EXPECT_EQ(
      plan.explain(),
      "StagePlan (3 nodes):\n  keys_k (KEYS_AND_INPUTS) feature=K <- (root) [Q]\n"
      "  step_s (STANDARD) feature=S <- __CTEPH_H_0__ [Q]\n  final (FINAL) <- __CTEPH_H_1__ [Q]");

  CTENode f2 = node("other_final", "SELECT 2", {}, CteTypeEnum::FINAL);
  plan.register_node(f2);
  lumora::shared::LogCapture second;
  // A second FINAL node does not stop assembly; it is logged, with the names in registration
  // order.
  plan.assemble_flat();
  EXPECT_EQ(
      second.find("Expected at most 1 FINAL node in the plan, got 2: ['final', 'other_final']")
          .size(),
      1u);
}

TEST(StagePlan, AssemblyRenamesInBodiesAsInTheWholeText) {
  // Tokens and legacy names are renamed in each body as it is written; a key of another
  // shape sends the whole text through the renaming key by key.
  for (const bool foreign_key : {false, true}) {
    StagePlan plan;
    const std::string p0 = plan.placeholder("CTE_H_", 0);
    plan.register_cte(p0, "SELECT 1 AS x", {}, CteTypeEnum::KEYS_AND_INPUTS, "K");
    // Points the foreign key at a name that already exists, so its only visible effect is on the
    // trailing SQL comment.
    if (foreign_key) plan._placeholder_to_name.set("src_ref", "keys_k");
    plan.register_cte(plan.placeholder("CTE_H_", 1),
                      "SELECT x FROM " + p0 + " JOIN CTE_H_0 USING (x) -- src_ref", {p0});
    const std::string assembled = plan.assemble_flat(true);
    // Renaming body by body must equal assembling first and renaming the whole text afterwards,
    // whichever way the replacement runs.
    EXPECT_EQ(assembled, plan.replace_placeholders(plan.assemble(std::nullopt, true)));
    EXPECT_EQ(assembled, std::string("WITH\nkeys_k AS (\nSELECT 1 AS x\n),\nstep AS (\nSELECT x "
                                     "FROM keys_k JOIN keys_k USING (x) -- ") +
                             (foreign_key ? "keys_k" : "src_ref") + "\n)\nSELECT * FROM step\n");
  }
}

}  // namespace
