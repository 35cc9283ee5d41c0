/*
 * Builds the small SQL trees from which array and row functions are assembled, picking the shape
 * by the build's base language where dialects differ. Operands arrive as NodePtr values and are
 * moved into the new node, so an operand needed twice is copied before it is moved. Small builders
 * such as the INT cast, the NULL test and the slice feed the larger ones. BigQuery queries take
 * another path: the text is parsed, then its placeholder columns are replaced by copies of the
 * arguments. A dialect that element access cannot serve ends in a user error instead of a tree.
 */
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"

#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"

#include "lumora/_engine/shared/enum_base.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

// No space is put between the prefix and the dialect name, so the prefix has to end with one. The
// function is declared noreturn, which lets callers end a switch with it and return nothing;
// raise_user_exception must therefore throw.
void refuse_dialect(const sqlg::SqlgBuild& b, std::string code, std::string_view prefix) {
  std::string message(prefix);
  message += shared::enum_name(b.ctx.base_language);
  message += " when defining ";
  message += b.defining_feature_label();
  message += ".";
  b.raise_user_exception(std::move(code), std::move(message));
}

// The length of a NULL array is NULL in SQL, not 0, so a caller that wants both treated alike has
// to fold the NULL itself, as the BigQuery histogram does with COALESCE.
NodePtr sqlg_array_len(const sqlg::SqlgBuild& b, NodePtr array) {
  const Kind kind = b.ctx.base_language == LanguageEnum::DUCKDB ? Kind::Length : Kind::ArraySize;
  return Node::make(kind, {{Key::this_, std::move(array)}});
}

NodePtr sqlg_array_element_at(const sqlg::SqlgBuild& b, NodePtr array, NodePtr position) {
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sqltree::func("list_element", {std::move(array), std::move(position)});
    case LanguageEnum::TRINO:
      // The offset of 1 records that the position already counts from 1, and safe asks for NULL
      // instead of an error when it lies outside the array.
      return Node::make(Kind::Bracket, {{Key::this_, std::move(array)},
                                        {Key::expressions, NodeList{std::move(position)}},
                                        {Key::offset, std::int64_t{1}},
                                        {Key::safe, true}});
    case LanguageEnum::DATAFUSION:
      return sqltree::func("array_element",
                           {std::move(array), sqlg_df_int(b, std::move(position))});
    // A negative position is resolved by adding the length: in a 3-element array, -1 becomes
    // offset 2, the last element, and -4 becomes -1, which is out of range and reads as NULL.
    // Position 0 also ends at -1 through the subtraction.
    case LanguageEnum::BIGQUERY: {
      // BigQuery reads by 0-based offset, NULL out of range with SAFE_OFFSET: a position
      // written as a whole number is shifted where it is written, a found position
      // (ARRAY_POSITION, 1 or more, or NULL) is lowered by one, any other becomes an
      // offset at run time, a negative one counted from the end.
      const bool whole_number =
          position->is_number() && !position->name().empty() &&
          std::ranges::all_of(position->name(), [](char c) { return c >= '0' && c <= '9'; });
      NodePtr offset;
      // Only a literal made of digits alone comes here, so 3 is written as offset 2 with no
      // run-time arithmetic. The test for an empty name is needed because all_of is true on an
      // empty range. A literal such as 2.0 fails the test and takes the general path.
      if (whole_number) {
        return Node::make(Kind::Bracket, {{Key::this_, std::move(array)},
                                          {Key::expressions, NodeList{std::move(position)}},
                                          {Key::offset, std::int64_t{1}},
                                          {Key::safe, true}});
      }
      // A found position is never negative, so the CASE and its extra copies of the array and the
      // search are spared.
      if (position->is(Kind::ArrayPosition)) {
        offset = sqltree::binary(Kind::Sub, std::move(position), sqltree::number_literal(1));
      } else {
        // The array and the position are copied here because both originals are still needed
        // below: the position in the ELSE branch, the array as the subscripted value.
        NodePtr from_end =
            sqltree::binary(Kind::Add, sqlg_array_len(b, array->copy()), position->copy());
        NodePtr negative = sqltree::binary(Kind::LT, position->copy(), sqltree::number_literal(0));
        offset = sqltree::case_(
            {{std::move(negative), std::move(from_end)}},
            sqltree::binary(Kind::Sub, std::move(position), sqltree::number_literal(1)));
      }
      // No offset key is set here: the index is already 0-based, and marking it as 1-based would
      // lower it a second time.
      return Node::make(Kind::Bracket, {{Key::this_, std::move(array)},
                                        {Key::expressions, NodeList{std::move(offset)}},
                                        {Key::safe, true}});
    }
    default:
      refuse_dialect(b, "ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT",
                     "1-based array element access is not available for SQL dialect ");
  }
}

// Gives the field name as text, for places that need a string and not an identifier node. Names
// are folded to lower case outside DuckDB, so Price and price give the same key.
std::string sqlg_row_field_key(LanguageEnum base_language, std::string_view field_name) {
  return base_language == LanguageEnum::DUCKDB ? shared::duckdb_row_type_field_name(field_name)
                                               : pycompat::lower(field_name);
}

NodePtr sqlg_row_field(LanguageEnum base_language, NodePtr row, std::string_view field_name) {
  if (base_language == LanguageEnum::DATAFUSION)
    return sqltree::bracket(std::move(row), {sqltree::string_literal(pycompat::lower(field_name))});
  return sqltree::dot(std::move(row), sqlg::row_field_identifier(field_name, base_language));
}

NodePtr sqlg_lambda_row_field(LanguageEnum base_language, NodePtr row,
                              std::string_view field_name) {
  if (base_language == LanguageEnum::DUCKDB) {
    // The key comes from sqlg_row_field_key and not from a plain lower-casing, so the string
    // matches the name DuckDB's row was built with, including a debug suffix.
    return sqltree::bracket(
        std::move(row), {sqltree::string_literal(sqlg_row_field_key(base_language, field_name))});
  }
  return sqlg_row_field(base_language, std::move(row), field_name);
}

NodePtr sqlg_positional_row(NodeList values) {
  return sqltree::anonymous("row", std::move(values));
}

// With an end of 3 the table has the rows 1, 2 and 3. All three shapes expose the same table and
// column names, so the calling code can refer to the position without knowing the dialect.
NodePtr sqlg_generate_series_table(const sqlg::SqlgBuild& b, NodePtr end) {
  const LanguageEnum language = b.ctx.base_language;
  const auto series = [](NodePtr last) {
    return Node::make(Kind::GenerateSeries,
                      {{Key::start, sqltree::number_literal(1)}, {Key::end, std::move(last)}});
  };
  if (language == LanguageEnum::DATAFUSION) {
    NodePtr last = sqlg_df_int(b, std::move(end));
    NodePtr unnest =
        Node::make(Kind::Unnest, {{Key::expressions, NodeList{series(std::move(last))}}});
    // On DataFusion the position's name is an alias on the unnested projection and the table's
    // name sits on the subquery around it; the other branches name both in one table alias.
    return sqltree::subquery(sqltree::select({sqltree::alias_(std::move(unnest), kIndexPosition)}),
                             kSeriesTable);
  }
  if (language == LanguageEnum::TRINO) {
    return sqltree::unnest({series(std::move(end))}, kSeriesTable, {kIndexPosition});
  }
  NodePtr table = Node::make(Kind::Table, {{Key::this_, series(std::move(end))}});
  table->put(Key::alias, sqltree::table_alias(kSeriesTable, {kIndexPosition}));
  return table;
}

// For ARRAY<ROW<k, v>> and for ROW<k, v> alike the answer is k. The array test comes first and
// looks through to the element row. A null type fails both tests and raises the same error as a
// scalar type.
std::string sqlg_first_row_field_name(const datamodel::TypePtr& type) {
  const std::vector<datamodel::RowField>* fields = nullptr;
  if (type && type->is_array_of_rows())
    fields = &type->get_array_inner_type()->get_row_inner_type();
  else if (type && type->is_row())
    fields = &type->get_row_inner_type();
  else
    throw shared::ApplicationException("UNWRAP-TYPE",
                                       "Expected ROW or ARRAY<ROW> type for field extraction.");
  if (fields->empty() || fields->front().name.empty())
    throw shared::ApplicationException("UNWRAP-FIELD", "ROW type has no named fields for UNWRAP.");
  return fields->front().name;
}

NodePtr sqlg_is_not_null(NodePtr node) { return sqltree::not_(sqltree::is_null(std::move(node))); }

// An empty array literal says nothing about its element type; the cast supplies it from the
// feature being defined.
NodePtr sqlg_empty_array(const sqlg::SqlgBuild& b) {
  return sqltree::cast(sqltree::array({}), b.type_for());
}

// The text is read with the base language's own grammar, so it must be a type name which that
// dialect's parser accepts.
NodePtr sqlg_data_type(const sqlg::SqlgBuild& b, std::string_view type_text) {
  return sqltree::parse_type(type_text, sqlg::dialect_name(b.ctx.base_language));
}

NodePtr sqlg_df_int(const sqlg::SqlgBuild& b, NodePtr node) {
  return sqltree::cast(std::move(node), sqlg_data_type(b, "INT"));
}

// Start is always written, while a null end or step leaves its key unset. A start and end of 1
// select a list of at most one element, and on an empty list they select an empty list.
NodePtr sqlg_slice_bracket(NodePtr array, NodePtr start, NodePtr end, NodePtr step) {
  NodePtr slice = Node::make(Kind::Slice, {{Key::this_, std::move(start)}});
  if (end) slice->put(Key::expression, std::move(end));
  if (step) slice->put(Key::step, std::move(step));
  return sqltree::bracket(std::move(array), {std::move(slice)});
}

// For [[2], NULL, [1], NULL] the filter keeps [NULL, NULL], the slice cuts that to [NULL], and the
// distinct sorted part is [[1], [2]], so the result is [[1], [2], NULL]. Without a NULL entry the
// slice is empty and the concatenation adds nothing.
NodePtr sqlg_duckdb_sorted_distinct_keeping_null(NodePtr array) {
  // The lambda's element is _lu_x, which no feature column takes.
  NodePtr nulls = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, array->copy()},
       {Key::expression, sqlg_lambda_x(sqltree::is_null(sqltree::column("_lu_x")), "_lu_x")}});
  NodePtr first_null =
      sqlg_slice_bracket(std::move(nulls), sqltree::number_literal(1), sqltree::number_literal(1));
  NodePtr sorted =
      sqlg_unary_node(Kind::SortArray, sqlg_unary_node(Kind::ArrayDistinct, std::move(array)));
  // || is NULL when either side is, so a NULL array stays NULL (list_concat would give []).
  return sqltree::binary(Kind::DPipe, std::move(sorted), std::move(first_null));
}

NodePtr sqlg_unary_node(Kind kind, NodePtr argument) {
  return Node::make(kind, {{Key::this_, std::move(argument)}});
}

// The result is count + 1 - p, where p is the first position in the reversed list. For keys [b, b,
// a] and key b, the reversed list is [a, b, b], p is 2 and the result is 3 + 1 - 2 = 2. This holds
// only if count is the length of keys.
NodePtr sqlg_last_position(NodePtr keys, NodePtr count, NodePtr key) {
  NodePtr from_end = sqltree::anonymous(
      "list_position", {sqlg_unary_node(Kind::ArrayReverse, std::move(keys)), std::move(key)});
  return sqltree::binary(Kind::Sub,
                         sqltree::binary(Kind::Add, std::move(count), sqltree::number_literal(1)),
                         std::move(from_end));
}

NodePtr sqlg_lambda_x(NodePtr body, std::string_view variable) {
  return sqltree::lambda({std::string(variable)}, std::move(body));
}

NodePtr sqlg_parse_fixed(std::string_view text, std::string_view dialect, std::string code,
                         std::string message) {
  NodePtr tree;
  // A parse error and an empty parse result are brought to the same null tree, so both leave as
  // the caller's application error. Exceptions of other types pass through unchanged.
  try {
    tree = sqltree::maybe_parse(text, dialect);
  } catch (const sqltree::ParseError&) {
    tree = nullptr;
  }
  if (!tree) throw shared::ApplicationException(std::move(code), std::move(message));
  return tree;
}

NodePtr sqlg_replace_column(const NodePtr& tree, std::string_view name,
                            const NodePtr& replacement) {
  const std::string wanted = pycompat::upper(name);
  return tree->transform([&](const NodePtr& node) -> NodePtr {
    // Each match gets its own copy, so a placeholder used several times does not put one node in
    // several places of the tree. Only the column's name is compared.
    if (node->is(Kind::Column) && pycompat::upper(node->name()) == wanted)
      return replacement->copy();
    return node;
  });
}

namespace {

// The first array is required; the other two arguments are filled only when given, and their
// placeholders stay in the tree otherwise. A query must therefore not mention a placeholder whose
// argument the caller omits.
NodePtr bigquery_filled(NodePtr tree, const NodePtr& array1, const NodePtr& array2,
                        const NodePtr& value) {
  tree = sqlg_replace_column(tree, "_lu_array1", array1);
  if (array2) tree = sqlg_replace_column(tree, "_lu_array2", array2);
  if (value) tree = sqlg_replace_column(tree, "_lu_value", value);
  return tree;
}

NodePtr bigquery_query(std::string_view query) {
  return sqlg_parse_fixed(query, "bigquery", "ARRAY-BIGQUERY-TEXT-PARSE",
                          "Failed to read a BigQuery text of the array functions.");
}

}  // namespace

NodePtr sqlg_bigquery_array_of(std::string_view query, const NodePtr& array1, const NodePtr& array2,
                               const NodePtr& value) {
  // The query is read alone and made the argument of ARRAY(...): read with it, ARRAY of
  // a query would be an array literal holding the query's one value.
  return bigquery_filled(sqltree::anonymous("ARRAY", {bigquery_query(query)}), array1, array2,
                         value);
}

// The query stands as a scalar subquery, so it has to yield one column and at most one row. No
// value argument is taken, so the text must not use _lu_value.
NodePtr sqlg_bigquery_value_of(std::string_view query, const NodePtr& array1,
                               const NodePtr& array2) {
  return bigquery_filled(sqltree::subquery(bigquery_query(query)), array1, array2, nullptr);
}

// The aggregate must be written over a column named x, since both sources expose the elements
// under that name. For [1, NULL, 3] it sees the rows 1 and 3; for an empty array it sees no row.
NodePtr sqlg_unnest_numeric_agg(const sqlg::SqlgBuild& b, NodePtr array, NodePtr aggregate) {
  NodePtr source = b.ctx.base_language == LanguageEnum::DATAFUSION
                       ? sqlg_df_select_unnest(std::move(array), "x")
                       : sqltree::unnest({std::move(array)}, "t", {"x"});
  NodePtr query = sqltree::select({std::move(aggregate)});
  query->from_(std::move(source));
  query->where(sqlg_is_not_null(sqltree::column("x")));
  return sqltree::subquery(std::move(query));
}

// The mapped expression has to refer to the element by the name given in elem, because that is the
// only column the inner select offers.
NodePtr sqlg_df_array_map_agg(NodePtr array, NodePtr mapped, std::string_view elem) {
  NodePtr query = sqltree::select({sqlg_unary_node(Kind::ArrayAgg, std::move(mapped))});
  query->from_(sqlg_df_select_unnest(std::move(array), elem));
  return sqltree::subquery(std::move(query));
}

// Has the shape of the DataFusion branch of sqlg_generate_series_table, but lets the caller choose
// the names, which matters when several series or element tables meet in one query.
NodePtr sqlg_df_series_unnest(const sqlg::SqlgBuild& b, NodePtr end, std::string_view alias,
                              std::string_view table_alias) {
  NodePtr series = Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(1)},
                                                     {Key::end, sqlg_df_int(b, std::move(end))}});
  NodePtr unnest = Node::make(Kind::Unnest, {{Key::expressions, NodeList{std::move(series)}}});
  return sqltree::subquery(sqltree::select({sqltree::alias_(std::move(unnest), alias)}),
                           table_alias);
}

// The ordering is placed inside the aggregate's argument, so it sorts the values as they are
// collected and not the rows of the surrounding query. Values c, a, b with orderings 3, 1, 2 give
// [a, b, c].
NodePtr sqlg_ordered_array_agg(NodePtr value, NodePtr ordering) {
  NodePtr order = Node::make(Kind::Order,
                             {{Key::this_, std::move(value)},
                              {Key::expressions, NodeList{sqltree::ordered(std::move(ordering))}}});
  return Node::make(Kind::ArrayAgg, {{Key::this_, std::move(order)}});
}

}  // namespace lumora::translator::functions
