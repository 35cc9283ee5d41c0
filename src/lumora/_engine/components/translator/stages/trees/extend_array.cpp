// EXTEND over ARRAY(ROW) on the tree road: packing element rows back into arrays, and the
// two EXTEND_ARRAY_OF_ROWS tails (without and with aggregation).

#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend_internal.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::sqlg {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using namespace extend_detail;

namespace extend_detail {

// Aggregates the elements in position order and leaves out those at position 0. The ordinality is
// used twice, in the condition and in the ORDER BY, so it comes as a function that builds a new
// node for each use. Positions 0, 1, 2 give the array [e1, e2]; a group that holds only position 0
// gives NULL rather than an empty array on the FILTER road, which
// extend_array_of_rows_coalesce_empty then turns into an empty one.
NodePtr filtered_array_agg(const SqlgContext& ctx, NodePtr element,
                           const std::function<NodePtr()>& ordinality) {
  auto above_zero = [&] {
    return sqltree::binary(Kind::GT, ordinality(), sqltree::number_literal(0));
  };
  if (ctx.base_language == LanguageEnum::BIGQUERY) {
    // BigQuery has no FILTER clause: position 0 becomes NULL, which the aggregate skips.
    NodePtr value = sqltree::if_(above_zero(), std::move(element), sqltree::null());
    return sqltree::unary(Kind::IgnoreNulls, translator::functions::sqlg_ordered_array_agg(
                                                 std::move(value), ordinality()));
  }
  NodePtr agg = translator::functions::sqlg_ordered_array_agg(std::move(element), ordinality());
  return Node::make(Kind::Filter,
                    {{Key::this_, std::move(agg)},
                     {Key::expression, Node::make(Kind::Where, {{Key::this_, above_zero()}})}});
}

}  // namespace extend_detail

// Fields pair with columns by position, so `features_external` must follow the field order of the
// element type; a swapped pair puts values under the wrong field names.
NodePtr extend_array_element_row(const SqlgContext& ctx, const FeatureName& feature_final,
                                 const std::vector<std::string>& features_external) {
  NodeList columns;
  for (const std::string& x : features_external) columns.push_back(col(x));
  if (ctx.base_language == LanguageEnum::DATAFUSION)
    return named_struct(element_row_fields(ctx, feature_final), std::move(columns), feature_final);
  return extend_row_value(ctx, std::move(columns));
}

// Has no position filter: each row of the group becomes an element, so it suits input in which a
// base row without elements has no row at all.
NodePtr extend_array_of_rows_ordered_agg(const SqlgContext& ctx, const FeatureName& feature_final,
                                         const std::vector<std::string>& features_external,
                                         std::string_view ordinality_col) {
  return translator::functions::sqlg_ordered_array_agg(
      extend_array_element_row(ctx, feature_final, features_external), col(ordinality_col));
}

NodePtr extend_array_of_rows_filtered_agg(const SqlgContext& ctx, const FeatureName& feature_final,
                                          const std::vector<std::string>& features_external,
                                          std::string_view ordinality_col,
                                          std::string_view null_col) {
  NodePtr element = extend_array_element_row(ctx, feature_final, features_external);
  // The NULL replaces the element, not its row, so the position filter still decides whether the
  // slot exists: with elements at 1 and 2 and the flag TRUE at 2, the array is [e1, NULL]. On
  // BigQuery the flag is left out because IGNORE NULLS would drop the slot and shorten the array;
  // the element stays a STRUCT of its column values.
  if (!null_col.empty() && ctx.base_language != LanguageEnum::BIGQUERY)
    element = sqltree::case_({{col(std::string(null_col)), sqltree::null()}}, std::move(element));
  return filtered_array_agg(ctx, std::move(element), [&] { return col(ordinality_col); });
}

// Both arms are cast to the same type because a bare empty array literal says nothing about its
// elements. The second cast takes a copy of the type node so that the two casts do not share one.
NodePtr extend_array_of_rows_coalesce_empty(const SqlgContext& ctx,
                                            const FeatureName& feature_final, NodePtr array_agg) {
  const NodePtr type = type_for(feature_final, ctx);
  return Node::make(Kind::Coalesce, {{Key::this_, sqltree::cast(std::move(array_agg), type)},
                                     {Key::expressions,
                                      NodeList{sqltree::cast(sqltree::array({}), type->copy())}}});
}

namespace {

// For carried features, which have one value throughout a base row's group: picking any value
// keeps them out of the GROUP BY.
NodePtr any_value(NodePtr value) {
  return Node::make(Kind::AnyValue, {{Key::this_, std::move(value)}});
}

}  // namespace

// The inner tree must expose, as plain column names, the id, the ordinality, the null flag when
// one is named, the carried features under their inner names and the external features. The
// joined-aggregation tail below ends here too, with its join as the inner tree.
std::string emit_extend_array_of_rows_without_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames) {
  const auto [tree, label] = start_tail(jinja_params, inner_tree, feature_final,
                                        "EXTEND-ARRAY-OF-ROWS-NO-INNER-TREE", "EXTEND query");
  const std::string inner = add_cte(jinja_params, label, inner_tree, "base_other_key");
  NodePtr packed =
      extend_array_of_rows_filtered_agg(tree.ctx, feature_final, external_features(columns),
                                        columns.ordinality_col, columns.null_base_col);
  NodeList items{col(columns.unique_id_col)};
  // Read under the inner name, written under the stage's own: with a rename of a to a_1 this is
  // ANY_VALUE(a_1) AS a.
  for (const std::string& n : columns.features_non_affected)
    items.push_back(quoted_alias(any_value(col(outer_rename(outer_renames, n))), n));
  items.push_back(
      quoted_alias(extend_array_of_rows_coalesce_empty(tree.ctx, feature_final, std::move(packed)),
                   feature_final));
  NodePtr main = sqltree::select(std::move(items));
  main->from_(inner);
  main->group_by({col(columns.unique_id_col)});
  return finish(jinja_params, add_cte(jinja_params, label, std::move(main)));
}

// The main CTE matches the arrays to the base rows by id, so the ids that `inner_tree` returns
// must be the numbers given in base_original; a separate numbering could attach arrays to the
// wrong rows.
std::string emit_extend_array_of_rows_with_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames) {
  const auto [tree, label] =
      start_tail(jinja_params, inner_tree, feature_final, "EXTEND-ARRAY-OF-ROWS-NO-INNER-TREE",
                 "EXTEND aggregation query");
  const SqlgContext& ctx = tree.ctx;
  const std::string& uid = columns.unique_id_col;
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
  NodePtr original = sqltree::select(std::move(original_items));
  original->from_(previous);
  const std::string base_original =
      add_cte(jinja_params, label, std::move(original), "base_original");

  const std::string base_aggregation = add_cte(jinja_params, label, inner_tree, "base_aggregation");

  // The element rows regrouped per base row.
  NodeList grouped_items{col(uid)};
  for (const std::string& n : columns.features_non_affected) {
    const std::string& source = outer_rename(outer_renames, n);
    grouped_items.push_back(quoted_alias(any_value(col(source)), source));
  }
  // The cast happens here, so the COALESCE in the main CTE meets an array that already has the
  // type of its empty fallback.
  grouped_items.push_back(
      quoted_alias(sqltree::cast(extend_array_of_rows_ordered_agg(
                                     ctx, feature_final, features_external, columns.ordinality_col),
                                 output_type->copy()),
                   feature_final));
  NodePtr grouped = sqltree::select(std::move(grouped_items));
  grouped->from_(aliased_table(base_aggregation, "base_aggregation"));
  grouped->group_by({col(uid)});
  const std::string base_grouped = add_cte(jinja_params, label, std::move(grouped), "base_grouped");

  // Every base row once, with its array or an empty one.
  NodeList main_items{plain_col(uid, "base_original")};
  // Taken from base_original because a base row without a group has only NULLs on the grouped
  // side.
  for (const std::string& n : columns.features_non_affected)
    main_items.push_back(quoted_alias(qualified_col(n, "base_original"), n));
  // With base rows 1, 2, 3 and groups for 1 and 3 only, row 2 gets NULL from the join and an empty
  // array here.
  main_items.push_back(quoted_alias(
      Node::make(
          Kind::Coalesce,
          {{Key::this_, qualified_col(feature_final, "base_grouped")},
           {Key::expressions, NodeList{sqltree::cast(sqltree::array({}), output_type->copy())}}}),
      feature_final));
  NodePtr main = sqltree::select(std::move(main_items));
  main->from_(aliased_table(base_original, "base_original"));
  // The grouped side has one row per id, so the join neither repeats nor drops a base row; an
  // inner join would lose those without elements.
  main->join(
      aliased_table(base_grouped, "base_grouped"),
      sqltree::binary(Kind::EQ, plain_col(uid, "base_original"), plain_col(uid, "base_grouped")),
      "LEFT");
  return finish(jinja_params, add_cte(jinja_params, label, std::move(main)));
}

// The aggregation must hold at most one row per combination of bound features, since a second
// match would repeat the element in the rebuilt array. For elements with keys a and b and an
// aggregation that has only a with 5, the joined rows carry 5 and NULL, and the array keeps both
// elements.
std::string emit_extend_array_of_rows_joined_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames, const std::string& elements_sql,
    const std::vector<std::string>& bound_features) {
  const auto [tree, label] =
      start_tail(jinja_params, inner_tree, feature_final, "EXTEND-ARRAY-OF-ROWS-NO-INNER-TREE",
                 "EXTEND aggregation query");
  NodePtr elements_tree;
  try {
    elements_tree = sqltree::parse_one(elements_sql, dialect_name(tree.ctx.base_language));
  } catch (const sqltree::SqlTreeError& e) {
    // Verbatim text can only go out in the language it was written in, so a parse failure is
    // tolerated just when both languages are the same.
    if (tree.ctx.language != tree.ctx.base_language)
      throw shared::ApplicationException(
          "EXTEND-ELEMENTS-PARSE-FAILED",
          "SQL emission could not read the element query of " + pycompat::repr_str(label) +
              " written for " + std::string(shared::enum_name(tree.ctx.base_language)) +
              " to render it for " + std::string(shared::enum_name(tree.ctx.language)) + ": " +
              e.what());
    elements_tree = sqltree::raw_sql(elements_sql);
  }
  const std::string elements =
      add_cte(jinja_params, label, std::move(elements_tree), "base_elements");
  const std::string aggregation = add_cte(jinja_params, label, inner_tree, "base_aggregation");
  // The element query's columns: the ids, the carried features under their inner names,
  // the base features; then the aggregated values.
  std::vector<std::string> element_columns{columns.unique_id_col, columns.ordinality_col};
  // The packing step reads this flag by name, so it has to pass through the join.
  if (!columns.null_base_col.empty()) element_columns.push_back(columns.null_base_col);
  // The inner names are kept because the packing tail applies `outer_renames` itself; renaming
  // here would leave it looking for columns that are gone.
  for (const std::string& n : columns.features_non_affected)
    element_columns.push_back(outer_rename(outer_renames, n));
  element_columns.insert(element_columns.end(), columns.features_external_base_features.begin(),
                         columns.features_external_base_features.end());
  NodeList items;
  // A bound feature exists on both sides of the join, so each column is qualified, then aliased to
  // its bare name for the packing step. The order of this list does not set the array's field
  // order, which comes from external_features.
  for (const std::string& c : element_columns)
    items.push_back(quoted_alias(qualified_col(c, "base_elements"), c));
  for (const std::string& added : columns.features_external_added)
    items.push_back(quoted_alias(qualified_col(added, "base_aggregation"), added));
  // Plain equality: an element with a NULL in a bound feature matches nothing and gets NULL for
  // the added features.
  NodeList conditions;
  for (const std::string& bound : bound_features)
    conditions.push_back(sqltree::binary(Kind::EQ, qualified_col(bound, "base_elements"),
                                         qualified_col(bound, "base_aggregation")));
  NodePtr joined = sqltree::select(std::move(items));
  joined->from_(aliased_table(elements, "base_elements"));
  // LEFT keeps the elements without a match and the position 0 rows, without which a base row with
  // an empty array would vanish from the result.
  joined->join(aliased_table(aggregation, "base_aggregation"), and_chain(std::move(conditions)),
               "LEFT");
  // Registers the join as base_other_key, regroups it by id and adds the main CTE, so both roads
  // pack their arrays by the same rules.
  return emit_extend_array_of_rows_without_aggregation_sqlglot(jinja_params, joined, feature_final,
                                                               columns, outer_renames);
}

}  // namespace lumora::sqlg
