// EXTEND over ARRAY(ROW) on the tree road: packing element rows back into arrays, and the
// two EXTEND_ARRAY_OF_ROWS tails (without and with aggregation).

#include <utility>

#include "lumora/_engine/components/translator/functions/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/sqlg/extend.hpp"
#include "lumora/_engine/components/translator/sqlg/extend_internal.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using namespace extend_detail;

namespace extend_detail {

// Packs one group's elements into an array ordered by position, leaving out rows whose position is
// 0 or NULL, since the test `> 0` holds for neither: positions 0, 1, 2 give two elements.
// `ordinality` is a factory and not a node because the test and the ordering each need a node of
// their own; a tree node has a single parent.
NodePtr filtered_array_agg(const SqlgContext& ctx, NodePtr element,
                           const std::function<NodePtr()>& ordinality) {
  auto above_zero = [&] {
    return sqltree::binary(Kind::GT, ordinality(), sqltree::number_literal(0));
  };
  if (ctx.base_language == LanguageEnum::BIGQUERY) {
    // BigQuery has no FILTER clause: position 0 becomes NULL, which the aggregate skips.
    NodePtr value = sqltree::if_(above_zero(), std::move(element), sqltree::null());
    // Without IGNORE NULLS the value made NULL for position 0 would still count as an element of
    // the array.
    return sqltree::unary(Kind::IgnoreNulls, translator::functions::sqlg_ordered_array_agg(
                                                 std::move(value), ordinality()));
  }
  // The filter wraps the finished ordered aggregate. Where no row of the group passes, the result
  // is NULL and not an empty array, so a caller that wants an empty one must coalesce it.
  NodePtr agg = translator::functions::sqlg_ordered_array_agg(std::move(element), ordinality());
  return Node::make(Kind::Filter,
                    {{Key::this_, std::move(agg)},
                     {Key::expression, Node::make(Kind::Where, {{Key::this_, above_zero()}})}});
}

}  // namespace extend_detail

// Builds the row value of one element from the columns in the order of `features_external`.
// DataFusion gets a named struct, with the field names handed over beside the values, so the names
// and that order have to agree.
NodePtr extend_array_element_row(const SqlgContext& ctx, const FeatureName& feature_final,
                                 const std::vector<std::string>& features_external) {
  NodeList columns;
  for (const std::string& x : features_external) columns.push_back(col(x));
  if (ctx.base_language == LanguageEnum::DATAFUSION)
    return named_struct(element_row_fields(ctx, feature_final), std::move(columns), feature_final);
  return extend_row_value(ctx, std::move(columns));
}

// Keeps every row of the group, whatever its position. The tail with aggregation uses it, because
// there a join brings back the base rows that have no elements.
NodePtr extend_array_of_rows_ordered_agg(const SqlgContext& ctx, const FeatureName& feature_final,
                                         const std::vector<std::string>& features_external,
                                         std::string_view ordinality_col) {
  return translator::functions::sqlg_ordered_array_agg(
      extend_array_element_row(ctx, feature_final, features_external), col(ordinality_col));
}

// The lambda holds `ordinality_col` by reference, which is sound because filtered_array_agg calls
// it before returning and does not keep it.
NodePtr extend_array_of_rows_filtered_agg(const SqlgContext& ctx, const FeatureName& feature_final,
                                          const std::vector<std::string>& features_external,
                                          std::string_view ordinality_col) {
  return filtered_array_agg(ctx, extend_array_element_row(ctx, feature_final, features_external),
                            [&] { return col(ordinality_col); });
}

// Turns the NULL of an aggregate over no elements into an empty array. Both arguments are cast to
// the feature's type, since an empty array literal has no element type of its own; the second cast
// takes a copy because the first already holds the type node.
NodePtr extend_array_of_rows_coalesce_empty(const SqlgContext& ctx,
                                            const FeatureName& feature_final, NodePtr array_agg) {
  const NodePtr type = type_for(feature_final, ctx);
  return Node::make(Kind::Coalesce, {{Key::this_, sqltree::cast(std::move(array_agg), type)},
                                     {Key::expressions,
                                      NodeList{sqltree::cast(sqltree::array({}), type->copy())}}});
}

namespace {

// Lets a column be selected beside GROUP BY on the unique id alone. It is right only for columns
// with one value throughout a group, as those repeated from the base row are.
NodePtr any_value(NodePtr value) {
  return Node::make(Kind::AnyValue, {{Key::this_, std::move(value)}});
}

}  // namespace

// Groups the inner rows by unique id in a single layer. Elements are filtered inside the aggregate
// and not by a WHERE, so a base row whose only inner row has position 0 keeps its group and ends
// with an empty array.
std::string emit_extend_array_of_rows_without_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames) {
  TreeStage& tree = tree_of(jinja_params);
  const std::string label = stage_label(jinja_params, feature_final);
  require_inner_tree(inner_tree, "EXTEND-ARRAY-OF-ROWS-NO-INNER-TREE", "EXTEND query", label);
  const std::string inner = tree.plan.add(jinja_params.cte_type, label, inner_tree,
                                          name_hint(jinja_params, "base_other_key"));
  NodePtr packed = extend_array_of_rows_filtered_agg(
      tree.ctx, feature_final, external_features(columns), columns.ordinality_col);
  NodeList items{col(columns.unique_id_col)};
  // The inner tree may carry a column under another name; it is read by that name and given its
  // own back here.
  for (const std::string& n : columns.features_non_affected)
    items.push_back(quoted_alias(any_value(col(outer_rename(outer_renames, n))), n));
  items.push_back(
      quoted_alias(extend_array_of_rows_coalesce_empty(tree.ctx, feature_final, std::move(packed)),
                   feature_final));
  NodePtr main = sqltree::select(std::move(items));
  main->from_(inner);
  main->group_by({col(columns.unique_id_col)});
  return finish(jinja_params, tree.plan.add(jinja_params.cte_type, label, std::move(main),
                                            name_hint(jinja_params)));
}

// Plans four layers: the numbered base rows, the inner tree, its rows regrouped by number, and a
// join of the first with the third. Each layer is added before the one that reads it, as the name
// returned by the plan is what the later FROM uses.
std::string emit_extend_array_of_rows_with_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames) {
  TreeStage& tree = tree_of(jinja_params);
  const SqlgContext& ctx = tree.ctx;
  const std::string label = stage_label(jinja_params, feature_final);
  const std::string& uid = columns.unique_id_col;
  require_inner_tree(inner_tree, "EXTEND-ARRAY-OF-ROWS-NO-INNER-TREE", "EXTEND aggregation query",
                     label);
  const std::string previous = previous_layer(jinja_params);
  const NodePtr output_type = type_for(feature_final, ctx);
  const std::vector<std::string> features_external = external_features(columns);
  auto plain_col = [](const std::string& name, std::string_view table) {
    return sqltree::column(sqltree::to_identifier(name), sqltree::to_identifier(table));
  };

  // The base rows, numbered.
  NodeList original_items{sqltree::alias_(sqltree::window(Node::make(Kind::RowNumber)), uid)};
  for (const std::string& n : columns.features_non_affected) original_items.push_back(col(n));
  original_items.push_back(sqltree::alias_(sqltree::number_literal(1), "_placeholder"));
  // The row number has no ORDER BY, so it tells base rows apart but says nothing of their order.
  NodePtr original = sqltree::select(std::move(original_items));
  original->from_(previous);
  const std::string base_original = tree.plan.add(jinja_params.cte_type, label, std::move(original),
                                                  name_hint(jinja_params, "base_original"));

  const std::string base_aggregation = tree.plan.add(jinja_params.cte_type, label, inner_tree,
                                                     name_hint(jinja_params, "base_aggregation"));

  // The element rows regrouped per base row.
  NodeList grouped_items{col(uid)};
  for (const std::string& n : columns.features_non_affected) {
    const std::string& source = outer_rename(outer_renames, n);
    // The alias stays the renamed one; the main select takes these columns from base_original, so
    // nothing has to be renamed back.
    grouped_items.push_back(quoted_alias(any_value(col(source)), source));
  }
  grouped_items.push_back(
      quoted_alias(sqltree::cast(extend_array_of_rows_ordered_agg(
                                     ctx, feature_final, features_external, columns.ordinality_col),
                                 output_type->copy()),
                   feature_final));
  NodePtr grouped = sqltree::select(std::move(grouped_items));
  grouped->from_(aliased_table(base_aggregation, "base_aggregation"));
  // A base row for which the inner tree yields no row has no group here; the LEFT JOIN below
  // restores it.
  grouped->group_by({col(uid)});
  const std::string base_grouped = tree.plan.add(jinja_params.cte_type, label, std::move(grouped),
                                                 name_hint(jinja_params, "base_grouped"));

  // Every base row once, with its array or an empty one.
  NodeList main_items{plain_col(uid, "base_original")};
  for (const std::string& n : columns.features_non_affected)
    main_items.push_back(quoted_alias(qualified_col(n, "base_original"), n));
  // With base rows 1, 2, 3 and groups for 1 and 3 only, the join gives NULL for row 2, which
  // becomes an empty array of the output type.
  main_items.push_back(quoted_alias(
      Node::make(
          Kind::Coalesce,
          {{Key::this_, qualified_col(feature_final, "base_grouped")},
           {Key::expressions, NodeList{sqltree::cast(sqltree::array({}), output_type->copy())}}}),
      feature_final));
  NodePtr main = sqltree::select(std::move(main_items));
  main->from_(aliased_table(base_original, "base_original"));
  // The grouped side has at most one row per id, so the join neither drops nor multiplies base
  // rows.
  main->join(
      aliased_table(base_grouped, "base_grouped"),
      sqltree::binary(Kind::EQ, plain_col(uid, "base_original"), plain_col(uid, "base_grouped")),
      "LEFT");
  return finish(jinja_params, tree.plan.add(jinja_params.cte_type, label, std::move(main),
                                            name_hint(jinja_params)));
}

}  // namespace lumora::sqlg
