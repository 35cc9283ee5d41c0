// The ARRAY_MERGE stage on the tree road: the arrays' elements unnested with their
// positions, joined (on keys and join fields, or on the ON predicate), packed back into
// one array per key ordered by the positions, and projected.

#include <utility>

#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

std::string lookup_outer_rename(const std::map<std::string, std::string>& outer_renames,
                                const std::string& feature) {
  if (auto it = outer_renames.find(feature); it != outer_renames.end()) return it->second;
  const std::string upper = pycompat::upper(feature);
  if (auto it = outer_renames.find(upper); it != outer_renames.end()) return it->second;
  for (const auto& [name, renamed] : outer_renames)
    if (pycompat::upper(name) == upper) return renamed;
  return feature;
}

namespace {

NodePtr quoted_alias(NodePtr value, const std::string& name) {
  return sqltree::alias_(std::move(value), name, false, true);
}

NodePtr any_value(NodePtr value) {
  NodePtr n = Node::make(Kind::AnyValue);
  n->put(Key::this_, std::move(value));
  return n;
}

// One row per key of the previous layer (one in all without keys), under the table alias
// "_prev": the keys and the array under the stage's names. The arrays are values of the keys,
// and a row repeated under one key would repeat its elements.
NodePtr merge_source(const ArrayMergeShape& shape, const MergeArray& array,
                     const std::optional<std::string>& prev_cte) {
  NodeList items;
  NodeList keys;
  for (std::size_t k = 0; k < shape.features_key.size(); ++k) {
    items.push_back(quoted_alias(col(shape.features_key[k]), shape.key_cols[k]));
    keys.push_back(col(shape.features_key[k]));
  }
  items.push_back(quoted_alias(any_value(col(array.name)), array.column));
  NodePtr select = sqltree::select(std::move(items));
  if (prev_cte) select->from_(*prev_cte);
  if (!keys.empty()) select->group_by(std::move(keys));
  return sqltree::subquery(std::move(select), "_prev");
}

// One array's elements as rows beside the key columns, from the array's source: on Trino a
// CROSS JOIN with the UNNEST WITH ORDINALITY spreading each field into its own column; on
// BigQuery a CROSS JOIN with the UNNEST WITH OFFSET; elsewhere the element as one struct
// column and its position from a series over the array's length.
NodePtr select_unnest_ordinal(const MergeArray& array, NodeList carry_cols, NodePtr source,
                              LanguageEnum language) {
  NodeList items = std::move(carry_cols);
  if (language == LanguageEnum::TRINO) {
    if (array.fields.empty())
      throw shared::ApplicationException("ARRAY-MERGE-UNNEST-FIELDS-REQUIRED",
                                         "Trino ARRAY_MERGE UNNEST requires row field metadata to "
                                         "expand WITH ORDINALITY aliases.");
    // The fields are named between quotes, as everywhere on Trino below: a field named as
    // a reserved word (order) is no column name bare; Trino reads quoted names without
    // regard to case, as bare ones.
    std::vector<std::string> columns;
    for (const datamodel::RowField& f : array.fields) {
      items.push_back(sqltree::alias_(sqltree::column(f.name, "t", true), f.name, false, true));
      columns.push_back(f.name);
    }
    items.push_back(sqltree::column(array.ord_col, "t"));
    columns.push_back(array.ord_col);
    NodePtr unnest =
        sqltree::unnest({qualified_col(array.column, "_prev")}, "", {}, sqltree::true_());
    unnest->put(Key::alias, sqltree::table_alias("t", std::move(columns), true));
    NodePtr select = sqltree::select(std::move(items));
    select->from_(std::move(source));
    select->join(std::move(unnest), nullptr, "CROSS");
    return select;
  }
  if (language == LanguageEnum::BIGQUERY) {
    // BigQuery reads UNNEST only in FROM: the element and its offset (0-based; only the
    // order of the positions is used) come from a CROSS JOIN beside the key columns.
    items.push_back(sqltree::column(array.unnested_alias));
    items.push_back(sqltree::column(array.ord_col));
    NodePtr unnest = sqltree::unnest({col(array.column)}, array.unnested_alias, {},
                                     sqltree::to_identifier(array.ord_col));
    NodePtr select = sqltree::select(std::move(items));
    select->from_(std::move(source));
    select->join(std::move(unnest), nullptr, "CROSS");
    return select;
  }
  NodePtr length = Node::make(Kind::ArraySize);
  length->put(Key::this_, col(array.column));
  // DataFusion's series wants both bounds of one integer type.
  if (language == LanguageEnum::DATAFUSION) {
    ensure_sqlg_dialects();
    length = sqltree::cast(std::move(length), "INT", "datafusion");
  }
  NodePtr series = Node::make(Kind::GenerateSeries);
  series->put(Key::start, sqltree::number_literal(1));
  series->put(Key::end, std::move(length));
  NodePtr positions = Node::make(Kind::Unnest);
  positions->put(Key::expressions, NodeList{std::move(series)});
  NodePtr elements = Node::make(Kind::Unnest);
  elements->put(Key::expressions, NodeList{col(array.column)});
  const bool quote = language == LanguageEnum::DATAFUSION;
  items.push_back(sqltree::alias_(std::move(elements), array.unnested_alias, false, quote));
  items.push_back(sqltree::alias_(std::move(positions), array.ord_col, false, quote));
  NodePtr select = sqltree::select(std::move(items));
  select->from_(std::move(source));
  return select;
}

// One field of an unnested element, read through the table alias of its rows.
NodePtr unnested_field(const std::string& alias, const std::string& unnested_alias,
                       const std::string& field, LanguageEnum language) {
  if (language == LanguageEnum::TRINO) return sqltree::column(field, alias, true);
  const bool quote = language == LanguageEnum::DATAFUSION;
  // DuckDB reads a bare field name without regard to case; under the debug suffix the field
  // is named as the row type writes it.
  return sqltree::dot(
      sqltree::column(sqltree::to_identifier(unnested_alias, quote), sqltree::to_identifier(alias)),
      language == LanguageEnum::DUCKDB && shared::debug_identifier_suffix_enabled().load()
          ? row_field_identifier(field, language)
          : sqltree::to_identifier(field, quote));
}

// The array's own spelling of a join field (the join names are lower case): a quoted
// name keeps its case, so DataFusion reads the field as the array declares it.
std::string declared_field(const MergeArray& array, const std::string& lowered) {
  for (const datamodel::RowField& f : array.fields)
    if (pycompat::lower(f.name) == lowered) return f.name;
  return lowered;
}

// A key column of an array's source: qualified by "_prev" on Trino, where the UNNEST is
// joined beside it.
NodePtr key_col(const std::string& name, LanguageEnum language) {
  return language == LanguageEnum::TRINO ? qualified_col(name, "_prev") : col(name);
}

// The merged element of one joined row: a ROW cast to the element's row type on Trino, a
// struct of named members elsewhere.
NodePtr packed_row(const std::vector<datamodel::RowField>& output_fields, LanguageEnum language) {
  if (language == LanguageEnum::TRINO) {
    NodeList values;
    for (const datamodel::RowField& f : output_fields) values.push_back(col(f.name));
    return sqltree::cast(sqlg_func("ROW", std::move(values)),
                         type_to_sqlglot(*datamodel::make_row(output_fields), language));
  }
  NodeList members;
  for (const datamodel::RowField& f : output_fields) {
    NodePtr eq = Node::make(Kind::PropertyEQ);
    // The members are named by DuckDB's row-field rule (lower case, quoted); DataFusion
    // folds every quoted name to lower case, so a quoted lower-case member would be a
    // second spelling of the column's name: the member stays unquoted there.
    eq->put(Key::this_, language == LanguageEnum::DATAFUSION
                            ? sqltree::to_identifier(pycompat::lower(f.name), false)
                            : row_field_identifier(f.name, LanguageEnum::DUCKDB));
    eq->put(Key::expression, col(f.name));
    members.push_back(std::move(eq));
  }
  NodePtr s = Node::make(Kind::Struct);
  s->put(Key::expressions, std::move(members));
  return s;
}

std::string stage_feature(const ArrayMergeTail& tail, const ArrayMergeShape& shape) {
  return tail.feature_name_for_stage && !tail.feature_name_for_stage->empty()
             ? *tail.feature_name_for_stage
             : shape.feature_final;
}

std::string hint(const ArrayMergeTail& tail, std::string_view suffix) {
  return tail.cte_prefix + std::to_string(tail.layer) + std::string(suffix);
}

// The re-aggregation and the main projection, shared by both forms: one row per key with
// the packed elements aggregated in the order of the given position columns, and each row
// of the previous layer with its own columns and the merged array of its key (the empty
// array when its first array has no element, NULL when it is NULL).
std::string finish_merge(const ArrayMergeTail& tail, const ArrayMergeShape& shape,
                         const std::string& joined_name, const std::vector<std::string>& ord_cols,
                         const std::optional<std::string>& prev_cte) {
  const LanguageEnum language = tail.ctx.base_language;
  const std::string feature = stage_feature(tail, shape);
  NodeList reagg;
  for (const std::string& k : shape.key_cols) reagg.push_back(col(k));
  NodeList order;
  for (const std::string& c : ord_cols) order.push_back(sqltree::ordered(col(c), false, false));
  NodePtr ordered = Node::make(Kind::Order);
  ordered->put(Key::this_, packed_row(shape.output_fields, language));
  ordered->put(Key::expressions, std::move(order));
  NodePtr merged = Node::make(Kind::ArrayAgg);
  merged->put(Key::this_, std::move(ordered));
  reagg.push_back(quoted_alias(std::move(merged), shape.feature_final));
  NodePtr reagg_select = sqltree::select(std::move(reagg));
  reagg_select->from_(joined_name);
  if (!shape.key_cols.empty()) {
    NodeList keys;
    for (const std::string& k : shape.key_cols) keys.push_back(col(k));
    reagg_select->group_by(std::move(keys));
  }
  const std::string reagg_name =
      tail.plan.add(tail.cte_type, feature, std::move(reagg_select), hint(tail, "_reaggregated"));
  if (!prev_cte)
    throw shared::ApplicationException("ARRAY-MERGE-WITHOUT-INPUT-ROWS",
                                       "ARRAY_MERGE() reads its arrays from a previous layer.");
  NodeList main_cols;
  for (const std::string& k : shape.features_key) main_cols.push_back(qualified_col(k, "s"));
  for (const std::string& f : shape.features_non_affected_filtered)
    main_cols.push_back(qualified_col(f, "s"));
  for (const MergeArray& a : shape.arrays) main_cols.push_back(qualified_col(a.name, "s"));
  NodePtr coalesce = Node::make(Kind::Coalesce);
  coalesce->put(Key::this_, qualified_col(shape.feature_final, "p"));
  coalesce->put(Key::expressions, NodeList{sqltree::array({})});
  // A NULL first array merges to NULL, as a function of a NULL array gives.
  NodePtr first_null =
      sqltree::binary(Kind::Is, qualified_col(shape.arrays.front().name, "s"), sqltree::null());
  main_cols.push_back(
      quoted_alias(sqltree::case_({{std::move(first_null), sqltree::null()}}, std::move(coalesce)),
                   shape.feature_final));
  NodePtr main = sqltree::select(std::move(main_cols));
  main->from_(aliased_table(*prev_cte, "s"));
  NodePtr on;
  // A NULL key is a row as any other: its merged array is found by a comparison that holds
  // NULL equal to NULL.
  for (std::size_t k = 0; k < shape.features_key.size(); ++k) {
    NodePtr eq = sqltree::binary(Kind::NullSafeEQ, qualified_col(shape.key_cols[k], "p"),
                                 qualified_col(shape.features_key[k], "s"));
    on = on ? sqltree::binary(Kind::And, std::move(on), std::move(eq)) : std::move(eq);
  }
  main->join(aliased_table(reagg_name, "p"), on ? std::move(on) : sqltree::true_(), "LEFT");
  return tail.plan.add(tail.cte_type, feature, std::move(main), hint(tail, ""));
}

// The key columns of an array's unnested rows.
NodeList key_cols_of(const ArrayMergeShape& shape, LanguageEnum language) {
  NodeList cols;
  for (const std::string& k : shape.key_cols) cols.push_back(key_col(k, language));
  return cols;
}

// The keys of the first array's rows, read through a table alias.
void append_first_columns(NodeList& items, const ArrayMergeShape& shape, const std::string& alias) {
  for (const std::string& k : shape.key_cols)
    items.push_back(quoted_alias(qualified_col(k, alias), k));
}

}  // namespace

std::string emit_array_merge_join_sqlglot(const ArrayMergeTail& tail,
                                          const ArrayMergeShape& shape) {
  const LanguageEnum language = tail.ctx.base_language;
  const std::string feature = stage_feature(tail, shape);
  std::optional<std::string> prev_cte;
  if (tail.layer > 0) prev_cte = tail.ph(tail.cte_prefix, tail.layer - 1);
  if (shape.arrays.empty())
    throw shared::ApplicationException("ARRAY-MERGE-WITHOUT-ARRAYS",
                                       "ARRAY_MERGE() needs at least one array to merge.");
  std::vector<std::string> unnested_names;
  for (std::size_t i = 0; i < shape.arrays.size(); ++i) {
    const MergeArray& array = shape.arrays[i];
    unnested_names.push_back(
        tail.plan.add(tail.cte_type, feature,
                      select_unnest_ordinal(array, key_cols_of(shape, language),
                                            merge_source(shape, array, prev_cte), language),
                      hint(tail, "_unnested_" + std::to_string(i))));
  }
  const MergeArray& first = shape.arrays.front();
  NodeList joined_cols;
  const bool quote_fields = language == LanguageEnum::TRINO;
  for (const datamodel::RowField& f : first.fields)
    joined_cols.push_back(
        sqltree::alias_(unnested_field(first.alias, first.unnested_alias, f.name, language), f.name,
                        false, quote_fields));
  for (const MergeSubsequentField& s : shape.subsequent_non_join_fields)
    joined_cols.push_back(
        sqltree::alias_(unnested_field(s.alias, s.unnested_alias, s.field_name, language),
                        s.field_name, false, quote_fields));
  append_first_columns(joined_cols, shape, first.alias);
  std::vector<std::string> ord_cols;
  for (const MergeArray& a : shape.arrays) {
    joined_cols.push_back(sqltree::alias_(sqltree::column(a.ord_col, a.alias), a.ord_col));
    ord_cols.push_back(a.ord_col);
  }
  NodePtr joined = sqltree::select(std::move(joined_cols));
  joined->from_(aliased_table(unnested_names.front(), first.alias));
  for (std::size_t i = 1; i < shape.arrays.size(); ++i) {
    const MergeArray& a = shape.arrays[i];
    NodeList on_parts;
    // The keys tell the rows apart, a NULL key a row as any other: NULL matches NULL.
    for (const std::string& k : shape.key_cols)
      on_parts.push_back(sqltree::binary(Kind::NullSafeEQ, qualified_col(k, first.alias),
                                         qualified_col(k, a.alias)));
    for (const std::string& j : shape.join_field_names)
      on_parts.push_back(sqltree::eq(
          unnested_field(first.alias, first.unnested_alias, declared_field(first, j), language),
          unnested_field(a.alias, a.unnested_alias, declared_field(a, j), language)));
    // Without keys or join fields every element of a later array joins every element of
    // the first array of the same rows.
    NodePtr on = on_parts.empty()       ? sqltree::true_()
                 : on_parts.size() == 1 ? std::move(on_parts.front())
                                        : sqltree::and_(std::move(on_parts));
    joined->join(aliased_table(unnested_names[i], a.alias), std::move(on), "LEFT");
  }
  const std::string joined_name =
      tail.plan.add(tail.cte_type, feature, std::move(joined), hint(tail, "_joined"));
  return finish_merge(tail, shape, joined_name, ord_cols, prev_cte);
}

std::string emit_array_merge_on_sqlglot(const ArrayMergeTail& tail, const ArrayMergeShape& shape,
                                        sqltree::NodePtr on_predicate) {
  const LanguageEnum language = tail.ctx.base_language;
  const std::string feature = stage_feature(tail, shape);
  if (shape.arrays.size() != 2)
    throw shared::ApplicationException("ARRAY-MERGE-ON-ARITY",
                                       "ARRAY_MERGE() ON only joins exactly two arrays.");
  std::optional<std::string> prev_cte;
  if (tail.layer > 0) prev_cte = tail.ph(tail.cte_prefix, tail.layer - 1);
  // One side's rows: the keys, the position and one column per field. The right side
  // carries the keys too: an element is matched only with the elements of its own row's
  // arrays.
  auto side = [&](const MergeArray& array, const std::string& ord_col, std::string_view suffix) {
    MergeArray positioned = array;
    positioned.ord_col = ord_col;
    NodeList items;
    for (const std::string& k : shape.key_cols)
      items.push_back(quoted_alias(qualified_col(k, "s"), k));
    items.push_back(sqltree::alias_(sqltree::column(ord_col, "s"), ord_col));
    for (const datamodel::RowField& f : array.fields)
      items.push_back(
          quoted_alias(unnested_field("s", array.unnested_alias, f.name, language), f.name));
    NodePtr outer = sqltree::select(std::move(items));
    outer->from_(
        sqltree::subquery(select_unnest_ordinal(positioned, key_cols_of(shape, language),
                                                merge_source(shape, array, prev_cte), language),
                          "s"));
    return tail.plan.add(tail.cte_type, feature, std::move(outer), hint(tail, suffix));
  };
  const std::string left = side(shape.arrays[0], "array_merge_left_ord", "_left_unnested");
  const std::string right = side(shape.arrays[1], "array_merge_right_ord", "_right_unnested");
  NodeList joined_cols;
  append_first_columns(joined_cols, shape, "l");
  joined_cols.push_back(
      sqltree::alias_(sqltree::column("array_merge_left_ord", "l"), "array_merge_left_ord"));
  joined_cols.push_back(
      sqltree::alias_(sqltree::column("array_merge_right_ord", "r"), "array_merge_right_ord"));
  for (const datamodel::RowField& f : shape.output_fields)
    joined_cols.push_back(quoted_alias(col(f.name), f.name));
  NodePtr joined = sqltree::select(std::move(joined_cols));
  joined->from_(aliased_table(left, "l"));
  NodeList on_parts;
  for (const std::string& k : shape.key_cols)
    on_parts.push_back(
        sqltree::binary(Kind::NullSafeEQ, qualified_col(k, "l"), qualified_col(k, "r")));
  const bool bare = on_parts.empty() || on_predicate->is(sqltree::Kind::Paren);
  on_parts.push_back(bare ? std::move(on_predicate) : sqltree::paren(std::move(on_predicate)));
  NodePtr on =
      on_parts.size() == 1 ? std::move(on_parts.front()) : sqltree::and_(std::move(on_parts));
  joined->join(aliased_table(right, "r"), std::move(on), "LEFT");
  const std::string joined_name =
      tail.plan.add(tail.cte_type, feature, std::move(joined), hint(tail, "_joined"));
  return finish_merge(tail, shape, joined_name, {"array_merge_left_ord", "array_merge_right_ord"},
                      prev_cte);
}

}  // namespace lumora::sqlg
