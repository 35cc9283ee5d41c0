// EXTEND ... ON over ARRAY(ROW) on the tree road: the base arrays exploded with their
// positions (one extra row of position 0 per base row, so that empty arrays survive), the
// inner aggregation joined back on the exploded row's number, and the arrays rebuilt.

#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend_internal.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using namespace extend_detail;

// --- element access -------------------------------------------------------------------------

NodePtr extend_on_array_length(const SqlgContext& ctx, NodePtr array) {
  // DuckDB gets an ARRAY_LENGTH call by name, the other languages an ArraySize node. A NULL array
  // has a NULL length, not 0, so callers have to allow for it: series_form wraps the result in
  // COALESCE, and datafusion_form keeps such a base row through its separate rows of position 0.
  if (ctx.base_language == LanguageEnum::DUCKDB)
    return sqlg_func("ARRAY_LENGTH", {std::move(array)});
  return Node::make(Kind::ArraySize, {{Key::this_, std::move(array)}});
}

namespace {

// The element of the base array at the position (NULL at position 0).
NodePtr array_element(const SqlgContext& ctx, const ElementFieldRef& ref) {
  // Builds a new position node at each call, because the Trino branch needs the position in two
  // places of the tree. An empty table name gives a bare column, which is what series_form asks
  // for on BigQuery.
  auto ordinality = [&] {
    return ref.ordinality_table.empty()
               ? col(ref.ordinality_column)
               : qualified_col(ref.ordinality_column, ref.ordinality_table);
  };
  // The array node is moved into exactly one branch of the switch, so a branch that needs the
  // array twice has to build a second node.
  NodePtr array = qualified_col(ref.base_column, ref.base_table);
  NodePtr element;
  switch (ctx.base_language) {
    case LanguageEnum::DUCKDB:
      // LIST_EXTRACT counts from 1 and gives NULL at position 0, so the extra row needs no guard
      // here.
      element = sqltree::anonymous("LIST_EXTRACT", {std::move(array), ordinality()});
      break;
    case LanguageEnum::TRINO:
      // Trino's ELEMENT_AT raises an error for index 0 instead of giving NULL. The IF keeps the
      // extra row of position 0 away from the call; positions 1 and up go through unchanged.
      element = sqltree::if_(sqltree::binary(Kind::GT, ordinality(), sqltree::number_literal(0)),
                             sqltree::anonymous("ELEMENT_AT", {std::move(array), ordinality()}),
                             sqltree::null());
      break;
    case LanguageEnum::BIGQUERY:
      // A plain BigQuery subscript counts from 0 and fails past the end: the 1-based
      // position reads through SAFE_OFFSET(position - 1), NULL for position 0.
      element = Node::make(
          Kind::Bracket, {{Key::this_, std::move(array)},
                          {Key::expressions, NodeList{sqltree::binary(Kind::Sub, ordinality(),
                                                                      sqltree::number_literal(1))}},
                          {Key::safe, true}});
      break;
    default:
      // The position is passed as it is, counted from 1, so a language that ends up here must have
      // subscripts that start at 1.
      element = sqltree::bracket(std::move(array), {ordinality()});
  }
  return element;
}

}  // namespace

NodePtr extend_on_array_element_field(const SqlgContext& ctx, const ElementFieldRef& ref) {
  // Reads the field in two steps: array_element picks the row at the position, then the row field
  // access of the language is put on top. At position 0 the element is NULL.
  return translator::functions::sqlg_row_field(ctx.base_language, array_element(ctx, ref),
                                               ref.field_name);
}

// --- the unnested data ----------------------------------------------------------------------

namespace {

// The window has no partition and no order. The numbers serve to tell rows apart and to join or
// group on, so nothing should read a sequence of rows out of them.
NodePtr row_number() { return sqltree::window(Node::make(Kind::RowNumber)); }

// The previous layer's rows, numbered, with the carried features and the base array.
NodePtr base_derived_table(const UnnestedDataArgs& a) {
  // This number identifies a base row after the explosion: extend_on_main_tree groups by it to put
  // the elements of one array back together.
  NodeList items{sqltree::alias_(row_number(), a.unique_id_col)};
  // Tracks whether the base array is already among the carried features. Selecting it a second
  // time would give the derived table two columns of one name, and a later read of it through
  // "base2" would be ambiguous.
  bool base_carried = false;
  for (const std::string& n : a.features_non_affected) {
    items.push_back(qualified_col(n, a.previous_layer));
    base_carried = base_carried || n == a.base_name;
  }
  if (!base_carried) items.push_back(qualified_col(a.base_name, a.previous_layer));
  NodePtr select = sqltree::select(std::move(items));
  select->from_(a.previous_layer);
  return sqltree::subquery(std::move(select), "base2");
}

// One SELECT that cross joins each base row with the series from 0 to the length of its array. An
// array of 2 elements gives positions 0, 1 and 2, hence three rows; an empty array gives the
// series 0 to 0, hence the one row that keeps the base row alive.
NodePtr series_form(const UnnestedDataArgs& a) {
  // A BigQuery UNNEST names its element column, not a table: the position is read bare.
  const std::string positions = a.ctx.base_language == LanguageEnum::BIGQUERY ? "" : "t";
  NodeList items{qualified_col(a.unique_id_col, "base2"),
                 sqltree::alias_(positions.empty() ? col("ordinality_num")
                                                   : qualified_col("ordinality_num", positions),
                                 a.ordinality_col),
                 sqltree::alias_(row_number(), a.composite_key_col)};
  for (const std::string& n : a.features_non_affected) items.push_back(qualified_col(n, "base2"));
  // element_field_cols runs parallel to base_fields: entry i is the output name of field i, so it
  // must hold at least as many names as there are fields.
  for (std::size_t i = 0; i < a.base_fields.size(); ++i)
    items.push_back(
        sqltree::alias_(extend_on_array_element_field(a.ctx, {.base_column = a.base_name,
                                                              .ordinality_column = "ordinality_num",
                                                              .base_table = "base2",
                                                              .ordinality_table = positions,
                                                              .field_name = a.base_fields[i].name}),
                        a.element_field_cols[i]));
  if (!a.null_element_col.empty())
    items.push_back(sqltree::alias_(
        sqltree::is_null(array_element(a.ctx, {.base_column = a.base_name,
                                               .ordinality_column = "ordinality_num",
                                               .base_table = "base2",
                                               .ordinality_table = positions,
                                               .field_name = {}})),
        a.null_element_col));
  // A NULL array counts as empty: its base row keeps its row of position 0 (a series to
  // NULL has no rows, and the base row would drop out of the stage).
  NodePtr length =
      Node::make(Kind::Coalesce,
                 {{Key::this_, extend_on_array_length(a.ctx, qualified_col(a.base_name, "base2"))},
                  {Key::expressions, NodeList{sqltree::number_literal(0)}}});
  // Both ends of the series are included, so the length itself is the last position and no 1 is
  // added, unlike the RANGE in datafusion_form.
  NodePtr series = Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(0)},
                                                     {Key::end, std::move(length)}});
  NodePtr select = sqltree::select(std::move(items));
  // The FROM has to come before the join, since the series on the right side reads the array of
  // "base2" row by row.
  select->from_(base_derived_table(a));
  select->join(sqltree::unnest({std::move(series)}, "t", {"ordinality_num"}), nullptr, "CROSS");
  return select;
}

// DataFusion has no lateral series join: one NULL row per base row, then the elements
// unnested beside their positions. Two UNNESTs of one SELECT walk their arrays side by
// side, so the array and the series 1 to its length give each element with its position;
// DataFusion has no function that zips two arrays into one of pairs. The exploded rows are
// numbered over the whole union, so that no two rows share a number.
NodePtr datafusion_form(const UnnestedDataArgs& a) {
  // The array is used three times in this form: for its length, for the unnested elements and so
  // for the rows beside them. The lambda gives each use a node of its own.
  auto array = [&] { return qualified_col(a.base_name, "base2"); };
  // RANGE leaves out its upper bound, hence the added 1: an array of 2 elements gives RANGE(1, 3),
  // which is 1 and 2. The length is cast to INT first so that the addition and the bounds work on
  // one signed type.
  NodePtr upper = sqltree::binary(Kind::Add,
                                  sqltree::cast(extend_on_array_length(a.ctx, array()), "INT",
                                                dialect_name(a.ctx.base_language)),
                                  sqltree::number_literal(1));
  NodePtr positions = sqltree::anonymous("RANGE", {sqltree::number_literal(1), std::move(upper)});

  NodeList zip_items{qualified_col(a.unique_id_col, "base2")};
  for (const std::string& n : a.features_non_affected)
    zip_items.push_back(qualified_col(n, "base2"));
  // The two UNNESTs must stay in the same SELECT, because that is what pairs element i with
  // position i. Moving one of them to another query level would combine every element with every
  // position.
  zip_items.push_back(quoted_alias(sqltree::unnest({array()}), "z"));
  zip_items.push_back(sqltree::alias_(sqltree::unnest({std::move(positions)}), "ordinality_num"));
  NodePtr zip = sqltree::select(std::move(zip_items));
  zip->from_(base_derived_table(a));

  auto z = [] { return sqltree::column(sqltree::to_identifier("z", true)); };
  NodeList unnested_items{col(a.unique_id_col), col("ordinality_num")};
  for (const std::string& n : a.features_non_affected) unnested_items.push_back(col(n));
  // The element is a named struct here, so its fields are read by name. The name is lower-cased,
  // as named_struct does when it builds such rows; a name in another case would not be found.
  for (std::size_t i = 0; i < a.base_fields.size(); ++i)
    unnested_items.push_back(sqltree::alias_(
        sqltree::bracket(z(), {sqltree::string_literal(pycompat::lower(a.base_fields[i].name))}),
        a.element_field_cols[i]));
  // Tests the whole element, not its fields: a NULL element and a row whose fields are all NULL
  // look alike once the fields are split into columns, and this flag keeps them apart.
  if (!a.null_element_col.empty())
    unnested_items.push_back(sqltree::alias_(sqltree::is_null(z()), a.null_element_col));
  NodePtr unnested = sqltree::select(std::move(unnested_items));
  unnested->from_(sqltree::subquery(std::move(zip), "_u"));

  // The rows of position 0, one per base row whatever its array holds. The element columns are
  // NULL and the null flag is false; filtered_array_agg leaves position 0 out, so these values do
  // not reach the rebuilt array.
  NodeList null_items{qualified_col(a.unique_id_col, "base2"),
                      sqltree::alias_(sqltree::number_literal(0), a.ordinality_col)};
  for (const std::string& n : a.features_non_affected)
    null_items.push_back(qualified_col(n, "base2"));
  for (const std::string& c : a.element_field_cols)
    null_items.push_back(sqltree::alias_(sqltree::null(), c));
  if (!a.null_element_col.empty())
    null_items.push_back(sqltree::alias_(sqltree::false_(), a.null_element_col));
  NodePtr null_rows = sqltree::select(std::move(null_items));
  null_rows->from_(base_derived_table(a));

  // A union matches columns by place, not by name. This list must therefore keep the order of
  // null_items: row number, position, carried features, element fields, then the null flag if
  // there is one.
  NodeList element_items{col(a.unique_id_col),
                         sqltree::alias_(col("ordinality_num"), a.ordinality_col)};
  for (const std::string& n : a.features_non_affected) element_items.push_back(col(n));
  for (const std::string& c : a.element_field_cols) element_items.push_back(col(c));
  if (!a.null_element_col.empty()) element_items.push_back(col(a.null_element_col));
  NodePtr elements = sqltree::select(std::move(element_items));
  elements->from_(sqltree::subquery(std::move(unnested), "unnested"));

  // Two base rows with arrays of 2 and 0 elements give two rows of position 0 and two element
  // rows, numbered 1 to 4 here. Numbering inside each half would start both at 1, and the join on
  // the composite key would then match wrong rows.
  NodeList items{col(a.unique_id_col), col(a.ordinality_col),
                 sqltree::alias_(row_number(), a.composite_key_col)};
  for (const std::string& n : a.features_non_affected) items.push_back(col(n));
  for (const std::string& c : a.element_field_cols) items.push_back(col(c));
  if (!a.null_element_col.empty()) items.push_back(col(a.null_element_col));
  NodePtr select = sqltree::select(std::move(items));
  select->from_(sqltree::subquery(sqltree::union_(std::move(null_rows), std::move(elements), false),
                                  "exploded"));
  return select;
}

}  // namespace

NodePtr extend_on_unnested_data_tree(const UnnestedDataArgs& args) {
  return args.ctx.base_language == LanguageEnum::DATAFUSION ? datafusion_form(args)
                                                            : series_form(args);
}

// --- the rebuilt arrays ---------------------------------------------------------------------

NodePtr extend_on_filtered_row_agg(const SqlgContext& ctx, const FeatureName& feature_final,
                                   NodeList row_field_exprs, std::string_view ordinality_col,
                                   std::string_view ordinality_table, NodePtr null_when) {
  // DataFusion needs the field names spelled out in the value, and they come from the element type
  // of the final feature. The other languages get the values by position, so in both cases the
  // order of row_field_exprs decides which field a value lands in.
  NodePtr element = ctx.base_language == LanguageEnum::DATAFUSION
                        ? named_struct(element_row_fields(ctx, feature_final),
                                       std::move(row_field_exprs), feature_final)
                        : extend_row_value(ctx, std::move(row_field_exprs));
  // A NULL element stays NULL (BigQuery's arrays hold none).
  if (null_when && ctx.base_language != LanguageEnum::BIGQUERY)
    element = sqltree::case_({{std::move(null_when), sqltree::null()}}, std::move(element));
  NodePtr agg = filtered_array_agg(ctx, std::move(element),
                                   [&] { return qualified_col(ordinality_col, ordinality_table); });
  // When a group has no row above position 0, the aggregate has no input. The coalesce turns that
  // result into an empty array of the feature's type, which is how an empty base array comes out
  // empty again.
  return extend_array_of_rows_coalesce_empty(ctx, feature_final, std::move(agg));
}

// Joins the exploded rows to their aggregates and folds them back to one row per base row. The
// column names must be those the unnested data was built with; extend_on_unnested_data_of and
// extend_on_main_of ensure this by filling both from one ExtendOnInnerContext.
NodePtr extend_on_main_tree(const OnMainTreeArgs& a) {
  NodeList items{qualified_col(a.unique_id_col, "unnested_data")};
  // The query groups by the row number alone, so a carried feature has to pass through an
  // aggregate. ANY_VALUE does this without adding the feature to the grouping, and the quoted
  // alias restores its name.
  for (const std::string& n : a.features_non_affected)
    items.push_back(quoted_alias(
        Node::make(Kind::AnyValue, {{Key::this_, qualified_col(n, "unnested_data")}}), n));
  // The element's own fields come first and the added ones after them. This must be the field
  // order of the final element row, since the values are matched to its fields by position.
  NodeList row_fields;
  for (const std::string& c : a.element_field_cols)
    row_fields.push_back(qualified_col(c, "unnested_data"));
  for (const std::string& name : a.as_field_names)
    row_fields.push_back(qualified_col(name, "inner_agg"));
  items.push_back(quoted_alias(
      extend_on_filtered_row_agg(
          a.ctx, a.feature_final, std::move(row_fields), a.ordinality_col, "unnested_data",
          a.null_element_col.empty() ? nullptr
                                     : qualified_col(a.null_element_col, "unnested_data")),
      a.feature_final));
  NodePtr select = sqltree::select(std::move(items));
  select->from_(aliased_table(a.unnested_data_name, "unnested_data"));
  // A LEFT join, so that an exploded row without an aggregate stays: its added fields become NULL.
  // An inner join would drop such rows, and a base row with an empty array could vanish from the
  // result with them.
  select->join(aliased_table(a.inner_agg_name, "inner_agg"),
               sqltree::binary(Kind::EQ, qualified_col(a.composite_key_col, "unnested_data"),
                               qualified_col(a.unnested_data_id, "inner_agg")),
               "LEFT");
  select->group_by({qualified_col(a.unique_id_col, "unnested_data")});
  return select;
}

// --- the tail -------------------------------------------------------------------------------

namespace {
// Shared by the hint function and the emission below, so that the hint handed out is the same text
// the CTE is registered with.
constexpr std::string_view kUnnestedData = "unnested_data";
}  // namespace

NodePtr extend_on_unnested_data_of(const SqlgContext& ctx, const ExtendOnInnerContext& c,
                                   std::string previous_layer,
                                   const std::vector<std::string>& features_non_affected) {
  return extend_on_unnested_data_tree({.ctx = ctx,
                                       .previous_layer = std::move(previous_layer),
                                       .base_name = c.base_name,
                                       .base_fields = c.base_fields,
                                       .features_non_affected = features_non_affected,
                                       .unique_id_col = c.unique_id_col,
                                       .ordinality_col = c.ordinality_col,
                                       .composite_key_col = c.composite_key_col,
                                       .element_field_cols = c.element_field_cols,
                                       .null_element_col = c.null_element_col});
}

NodePtr extend_on_main_of(const SqlgContext& ctx, const ExtendOnInnerContext& c,
                          const FeatureName& feature_final, std::string unnested_data_name,
                          std::string inner_agg_name,
                          const std::vector<std::string>& features_non_affected) {
  return extend_on_main_tree({.ctx = ctx,
                              .feature_final = feature_final,
                              .unnested_data_name = std::move(unnested_data_name),
                              .inner_agg_name = std::move(inner_agg_name),
                              .base_fields = c.base_fields,
                              .as_field_names = c.as_field_names,
                              .features_non_affected = features_non_affected,
                              .unique_id_col = c.unique_id_col,
                              .ordinality_col = c.ordinality_col,
                              .composite_key_col = c.composite_key_col,
                              .unnested_data_id = c.unnested_data_id,
                              .element_field_cols = c.element_field_cols,
                              .null_element_col = c.null_element_col});
}

// With the prefix "p" and layer 3 this gives "p3_unnested_data". It is a hint, not yet a name: the
// name that counts is the one add_cte returns.
std::string extend_on_unnested_data_hint(const translator::StageParams& jinja_params) {
  return name_hint(jinja_params, kUnnestedData);
}

std::string emit_extend_on_array_of_rows_sqlglot(
    const translator::StageParams& jinja_params, const FeatureName& feature_final,
    const ExtendOnInnerContext& inner_context, const NodePtr& inner_tree,
    const std::vector<std::string>& features_non_affected) {
  // Checks the stage and the inner tree before anything is registered, so a missing tree raises an
  // error without leaving a half-built stage in the plan.
  const auto [tree, label] = start_tail(jinja_params, inner_tree, feature_final,
                                        "EXTEND-ON-NO-INNER-TREE", "EXTEND ON aggregation query");
  NodePtr unnested = extend_on_unnested_data_of(
      tree.ctx, inner_context, previous_layer(jinja_params), features_non_affected);
  // The three CTEs are added in the order in which they are read: the exploded rows, the
  // aggregation, then the main query that joins both. The returned names are used below, not the
  // hints.
  const std::string unnested_name =
      add_cte(jinja_params, label, std::move(unnested), kUnnestedData);
  const std::string inner_agg_name = add_cte(jinja_params, label, inner_tree, "inner_agg");
  NodePtr main = extend_on_main_of(tree.ctx, inner_context, feature_final, unnested_name,
                                   inner_agg_name, features_non_affected);
  return finish(jinja_params, add_cte(jinja_params, label, std::move(main)));
}

}  // namespace lumora::sqlg
