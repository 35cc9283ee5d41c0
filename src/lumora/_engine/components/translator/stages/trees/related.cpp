/*
 * Builds the CTEs of a RELATED stage as expression trees in a stage plan. Control starts in
 * build_related, which hands a TreeStage to query_related by way of the stage parameters; the emit
 * functions work on a RelatedTail, which related_tail makes from such parameters. Each emit
 * function first adds a base CTE from the fetched query tree, then a main CTE that reads it by the
 * name the plan returned. The lookup reads the base alone, while the two aggregations join it to
 * the previous layer. They return an empty string and report through main_name, which
 * build_related checks and passes on.
 */
#include "lumora/_engine/components/translator/stages/trees/related.hpp"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using shared::CteTypeEnum;
using sqltree::Kind;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// Runs the stage for its effect on `tree`: main_name starts empty and holds the main CTE's name
// once an emit function has run.
std::string build_related(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                          StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte) {
  const CteNameResolver ph(stage.layer, prev_cte);
  TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
  translator::StageParams params = tree_stage_params(stage, ctx, tree);
  params.last_layer = stage.layer;
  params.query_path = "";
  // The list must not be empty, as front() has no check of its own; entries after the first are
  // not read here.
  const std::string& feature = stage.fields_or_features_to_compute.front();
  translator::query_related(feature, translator::RelatedScope::over_stage(ctx.local_features),
                            params, stage.fields_or_features_to_report, ctx.language);
  // The result of query_related is dropped, so an empty main_name is the one sign that no tail
  // ran. Stopping here keeps an empty CTE name from reaching the caller.
  if (tree.main_name.empty()) {
    throw shared::ApplicationException(
        "RELATED-STAGE-WITHOUT-MAIN-CTE",
        "The RELATED stage of " + pycompat::repr_str(feature) + " registered no main CTE.");
  }
  return tree.main_name;
}

NodePtr quoted_item(NodePtr column, const std::string& alias) {
  return sqltree::alias_(std::move(column), alias, false, true);
}

// With prefix "p_" and layer 3, the suffix "_base_related" gives "p_3_base_related" and an empty
// suffix gives "p_3", so a stage's base and main CTEs ask for different names.
std::string joined_name(const RelatedTail& tail, std::string_view suffix) {
  return tail.cte_prefix + std::to_string(tail.layer) + std::string(suffix);
}

// The previous layer's carried columns and the aggregated value, FROM the previous layer
// LEFT JOIN the base CTE on `on`.
std::string emit_aggregation_main(const RelatedTail& tail, const std::string& base_name,
                                  const std::vector<std::string>& features_non_affected,
                                  const std::string& add_feature_name,
                                  const std::string& feature_final, NodePtr on) {
  NodeList items;
  for (const std::string& f : features_non_affected)
    items.push_back(quoted_item(qualified_col(f, "prev"), f));
  // The alias "base_agg" here, and "prev" above, must stay the ones the callers write into `on`,
  // since that condition is built before this SELECT exists.
  items.push_back(quoted_item(qualified_col(add_feature_name, "base_agg"), feature_final));
  NodePtr main = sqltree::select(std::move(items));
  main->from_(aliased_table(tail.tree.ph(tail.cte_prefix, tail.layer - 1), "prev"));
  // LEFT keeps a previous row that has no partner in the base, with NULL as its value. A row with
  // several partners would be repeated, so the base needs one row per join key.
  main->join(aliased_table(base_name, "base_agg"), std::move(on), "LEFT");
  const std::string name =
      tail.tree.plan.add(tail.cte_type, tail.feature_name, std::move(main), joined_name(tail, ""));
  // Stores the name the plan returned rather than the one asked for, so later readers refer to the
  // CTE by the name it was added under.
  tail.tree.main_name = name;
  return {};
}

// `form` carries its own trailing space, since the text goes straight on with "query":
// "aggregation " reads as "inner RELATED aggregation query".
[[noreturn]] void raise_no_inner_tree(const char* code, std::string_view form,
                                      const std::string& feature) {
  throw shared::ApplicationException(code, "SQL emission expected the inner RELATED " +
                                               std::string(form) +
                                               "query to carry an expression tree for feature " +
                                               pycompat::repr_str(feature) + "; got none.");
}

}  // namespace

// Lookup and aggregation share one path: the choice between their tails is made from the stage's
// content below build_related, not by which of the two entry points is called.
std::string build_related_lookup(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                                 StagePlanSqlglot& plan,
                                 const std::optional<std::string>& prev_cte) {
  return build_related(stage, ctx, plan, prev_cte);
}

std::string build_related_aggregation(const translator::QueryPlanStage& stage,
                                      const SqlgContext& ctx, StagePlanSqlglot& plan,
                                      const std::optional<std::string>& prev_cte) {
  return build_related(stage, ctx, plan, prev_cte);
}

// Needs parameters that carry a tree stage. The tail refers to that stage instead of owning it, so
// that main_name set through the tail is seen by build_related; it must not outlive the stage.
RelatedTail related_tail(const translator::StageParams& p, const std::string& feature_final) {
  if (p.sqlg_stage == nullptr) {
    throw shared::ApplicationException("RELATED-TREE-STAGE-MISSING",
                                       "A RELATED tree tail runs only inside a tree-road stage.");
  }
  return RelatedTail{.tree = *p.sqlg_stage,
                     .cte_prefix = p.cte_prefix,
                     .layer = p.layer,
                     .cte_type = p.cte_type,
                     .feature_name = p.stage_feature_or(feature_final)};
}

// Selects the previous layer with the input column overwritten by the VIA base. With carried a and
// b, overlap c, renames b -> b_1, c -> c_1, k -> k_1, base v and input k, the items are a, b AS
// b_1, c AS c_1, k AS k_1, v AS k.
NodePtr build_related_lookup_overwrite_select(
    const RelatedTail& tail, const std::vector<std::string>& features_non_affected_for_overwrite,
    const std::vector<std::string>& overlap_feature_names,
    const std::map<std::string, std::string>& outer_renames, const std::string& base_feature_name,
    const std::string& input_feature) {
  const std::string input_cte = tail.tree.ph(tail.cte_prefix, tail.layer - 1);
  auto col = [&input_cte](const std::string& name) { return qualified_col(name, input_cte); };
  NodeList items;
  for (const std::string& f : features_non_affected_for_overwrite) {
    // An empty rename counts as none here, and the column then keeps its own name.
    const auto it = outer_renames.find(f);
    items.push_back(it != outer_renames.end() && !it->second.empty()
                        ? quoted_item(col(f), it->second)
                        : col(f));
  }
  // Each overlapping name must have a rename: at() throws std::out_of_range when one is absent.
  for (const std::string& f : overlap_feature_names)
    items.push_back(quoted_item(col(f), outer_renames.at(f)));
  // The input's old value lives on only under a rename; without one it is left out, because the
  // next item takes over its name.
  if (const auto it = outer_renames.find(input_feature); it != outer_renames.end())
    items.push_back(quoted_item(col(input_feature), it->second));
  items.push_back(quoted_item(col(base_feature_name), input_feature));
  NodePtr select = sqltree::select(std::move(items));
  select->from_(input_cte);
  return select;
}

// Builds the tree anew on each call, even when the text is reused, so the caller gets a tree of
// its own; only the writing of the text is saved.
RelatedOverwriteSelect build_related_lookup_overwrite(
    const RelatedTail& tail, const std::vector<std::string>& features_non_affected_for_overwrite,
    const std::vector<std::string>& overlap_feature_names,
    const std::map<std::string, std::string>& outer_renames, const std::string& base_feature_name,
    const std::string& input_feature, const std::string& dialect) {
  // What the tree is made of, and the text written of it. A request compiles its lookup over
  // the same previous layer's columns each time: the comparison of these few names costs
  // less than writing the SELECT again. The key holds every input of the text: the previous
  // layer's CTE, the dialect, the VIA base, the input, the carried and overlapping columns
  // and the renames, the cheaper ones first.
  using Key =
      std::tuple<std::string, std::string, std::string, std::string, std::vector<std::string>,
                 std::vector<std::string>, std::map<std::string, std::string>>;
  struct Written {
    Key key;
    std::string text;
    bool made = false;
  };
  // One entry per thread, so no lock is needed. A call with other inputs replaces it, and two
  // alternating lookups therefore never reuse each other's text.
  thread_local Written last;
  RelatedOverwriteSelect out;
  out.tree = build_related_lookup_overwrite_select(tail, features_non_affected_for_overwrite,
                                                   overlap_feature_names, outer_renames,
                                                   base_feature_name, input_feature);
  const std::string input_cte = tail.tree.ph(tail.cte_prefix, tail.layer - 1);
  // std::tie holds references, so a comparison copies no strings or maps. The order must follow
  // Key member by member; an input added to the SELECT must be added to both, or a stale text
  // would be returned for it.
  const auto key =
      std::tie(input_cte, dialect, base_feature_name, input_feature,
               features_non_affected_for_overwrite, overlap_feature_names, outer_renames);
  if (last.made && last.key == key) {
    out.text = last.text;
    return out;
  }
  out.text = sqlglot_expression_to_sql(*out.tree, dialect, true);
  // Kept only once written: a tree the dialect refuses raises above and keeps nothing.
  last.made = false;
  // `made` is still false during these copies, so if one of them throws, the half-filled entry is
  // not taken for a match by a later call.
  last.key = key;
  last.text = out.text;
  last.made = true;
  return out;
}

// The main CTE reads nothing but the base, so the fetched query has to carry the non-affected
// columns itself, under their outer renames where they have one.
std::string emit_related_lookup_sqlglot(const RelatedTail& tail,
                                        const translator::FetchSqlQueryResult& fetch_output,
                                        const std::vector<std::string>& features_non_affected,
                                        const std::string& add_feature_name,
                                        const std::string& feature_final,
                                        const std::map<std::string, std::string>& outer_renames) {
  const std::string base_name =
      tail.tree.plan.add(tail.cte_type, tail.feature_name, fetch_output.query_tree,
                         joined_name(tail, "_base_related"));
  NodeList items;
  for (const std::string& f : features_non_affected) {
    const auto it = outer_renames.find(f);
    // Turns the rename back: with b -> b_1 the item is the base's b_1 AS b, and a column without a
    // rename is read under its own name.
    items.push_back(
        quoted_item(qualified_col(it != outer_renames.end() ? it->second : f, base_name), f));
  }
  items.push_back(quoted_item(qualified_col(add_feature_name, base_name), feature_final));
  NodePtr main = sqltree::select(std::move(items));
  main->from_(base_name);
  tail.tree.main_name =
      tail.tree.plan.add(tail.cte_type, tail.feature_name, std::move(main), joined_name(tail, ""));
  return {};
}

std::string emit_related_aggregation_sqlglot(const RelatedTail& tail,
                                             const translator::FetchSqlQueryResult& fetch_output,
                                             const std::vector<std::string>& features_non_affected,
                                             const std::string& add_feature_name,
                                             const std::string& feature_final,
                                             const std::string& base_feature_name,
                                             const std::string& input_feature) {
  if (fetch_output.query_tree == nullptr)
    raise_no_inner_tree("RELATED-AGG-NO-INNER-TREE", "aggregation ", tail.feature_name);
  const std::string base_name =
      tail.tree.plan.add(tail.cte_type, tail.feature_name, fetch_output.query_tree,
                         joined_name(tail, "_base_aggregation"));
  // Plain equality: a previous row whose base feature is NULL matches nothing, and the LEFT JOIN
  // keeps it with a NULL value.
  NodePtr on = sqltree::binary(Kind::EQ, qualified_col(base_feature_name, "prev"),
                               qualified_col(input_feature, "base_agg"));
  return emit_aggregation_main(tail, base_name, features_non_affected, add_feature_name,
                               feature_final, std::move(on));
}

std::string emit_related_on_aggregation_sqlglot(
    const RelatedTail& tail, const translator::FetchSqlQueryResult& fetch_output,
    const std::vector<std::string>& features_non_affected, const std::string& add_feature_name,
    const std::string& feature_final, const std::vector<std::string>& outer_key_features) {
  if (fetch_output.query_tree == nullptr)
    raise_no_inner_tree("RELATED-ON-NO-INNER-TREE", "ON aggregation ", tail.feature_name);
  // With no keys the loop below would leave `on` null and the join without a condition. The test
  // stands before plan.add, so a refused stage adds no base CTE.
  if (outer_key_features.empty()) {
    throw shared::ApplicationException("RELATED-ON-NO-OUTER-KEY-FOR-JOIN",
                                       "A RELATED ON join needs at least one outer key.");
  }
  const std::string base_name =
      tail.tree.plan.add(tail.cte_type, tail.feature_name, fetch_output.query_tree,
                         joined_name(tail, "_base_aggregation"));
  // The inner query groups a NULL key too (its aggregates count nothing), so the keys are
  // matched null-safely and a NULL key gets that group's value, as an unmatched key does.
  NodePtr on;
  for (const std::string& k : outer_key_features) {
    NodePtr eq =
        sqltree::binary(Kind::NullSafeEQ, qualified_col(k, "prev"), qualified_col(k, "base_agg"));
    // The first key starts the condition and later ones are added on the right: k1, k2, k3 give
    // ((k1 AND k2) AND k3), each standing for its own null-safe match.
    on = on ? sqltree::binary(Kind::And, std::move(on), std::move(eq)) : std::move(eq);
  }
  return emit_aggregation_main(tail, base_name, features_non_affected, add_feature_name,
                               feature_final, std::move(on));
}

}  // namespace lumora::sqlg
