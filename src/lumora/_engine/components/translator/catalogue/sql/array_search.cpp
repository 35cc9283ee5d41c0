// Element count (ARRAY_COUNT, also CARDINALITY and ARRAY_LENGTH) and search (CONTAINS,
// ARRAY_POSITION) of the array chapter. Positions are 1-based; a search that finds
// nothing gives NULL, and the first of repeated values counts.

#include <optional>
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

NodePtr sqlg_array_count(const sqlg::SqlgBuild& b) {
  return sqlg_array_len(b, b.recurse(b.p("array")));
}

namespace {

// BigQuery has no array search function: the element is looked for among the unnested
// elements. As elsewhere, a NULL array or element gives NULL and an element not found is
// FALSE, also in an array holding NULLs (where `element IN UNNEST(array)` gives NULL).
NodePtr bigquery_contains(NodePtr array, NodePtr element) {
  NodePtr found = sqltree::select({sqltree::number_literal(1)});
  found->from_(sqltree::unnest({array->copy()}, "_lu_x"));
  found->where(sqltree::eq(sqltree::column("_lu_x"), element->copy()));
  NodePtr unknown =
      sqltree::or_({sqltree::is_null(std::move(array)), sqltree::is_null(std::move(element))});
  return sqltree::case_({{std::move(unknown), sqltree::null()}},
                        Node::make(Kind::Exists, {{Key::this_, std::move(found)}}));
}

}  // namespace

SearchOperands search_operands(const sqlg::SqlgBuild& b, std::string_view array_param,
                               std::string_view element_param) {
  const dm::ExprPtr& array_expr = b.p(array_param);
  const dm::ExprPtr& element_expr = b.p(element_param);
  NodePtr array = b.recurse(array_expr);
  NodePtr element = b.recurse(element_expr);
  const dm::TypePtr array_type = b.gto(array_expr);
  const dm::TypePtr inner = array_type ? array_type->get_array_inner_type() : nullptr;
  const dm::TypePtr element_type = b.gto(element_expr);
  if (!inner || !element_type || !dm::widens_past_decimal_cap(*inner, *element_type))
    return {std::move(array), std::move(element), nullptr};
  NodePtr needle = brought_into(b, element, *inner);
  NodePtr cannot_match = sqltree::not_(brought_exactly(b, element, *element_type, *inner));
  return {std::move(array), std::move(needle), std::move(cannot_match)};
}

NodePtr brought_into(const sqlg::SqlgBuild& b, const NodePtr& value, const dm::Type& to) {
  return sqltree::try_cast(value->copy(), sqlg::type_to_sqlglot(to, b.ctx.base_language));
}

// The value brought into `to` is NULL where it does not fit and rounded where it has more digits
// after the point; brought back into its own type `from`, it is the value itself exactly where a
// value of `to` can equal it.
NodePtr brought_exactly(const sqlg::SqlgBuild& b, const NodePtr& value, const dm::Type& from,
                        const dm::Type& to) {
  return sqltree::binary(Kind::NullSafeEQ, brought_into(b, brought_into(b, value, to), from),
                         value->copy());
}

std::optional<std::pair<dm::TypePtr, dm::TypePtr>> compared_past_decimal_cap(
    const sqlg::SqlgBuild& b, std::string_view array_param, std::string_view other_param) {
  const dm::TypePtr t1 = b.gto(b.p(array_param));
  const dm::TypePtr t2 = b.gto(b.p(other_param));
  const dm::TypePtr inner1 = t1 ? t1->get_array_inner_type() : nullptr;
  const dm::TypePtr inner2 = t2 ? t2->get_array_inner_type() : nullptr;
  if (!inner1 || !inner2 || !dm::widens_past_decimal_cap(*inner1, *inner2)) return std::nullopt;
  return std::pair{inner1, inner2};
}

NodePtr unless_cannot_match(const SearchOperands& search, NodePtr found, NodePtr not_found) {
  if (!search.cannot_match) return found;
  return sqltree::case_({{search.cannot_match->copy(), std::move(not_found)}}, std::move(found));
}

namespace {

// A search that finds nothing: NULL for a NULL array, else FALSE.
NodePtr contains_nothing(const NodePtr& array) {
  return sqltree::case_({{sqltree::is_null(array->copy()), sqltree::null()}}, sqltree::false_());
}

}  // namespace

NodePtr sqlg_contains(const sqlg::SqlgBuild& b) {
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
    case LanguageEnum::DATAFUSION: {
      // Trino's contains is NULL, not FALSE, when the element is missing from an array that
      // holds a NULL, and DataFusion's may answer a NULL element as found or not: only a NULL
      // array or element leaves the answer unknown, and the search itself gives TRUE or FALSE.
      SearchOperands search = search_operands(b);
      const NodePtr& array = search.array;
      const NodePtr& element = search.element;
      NodePtr found = Node::make(Kind::ArrayContains,
                                 {{Key::this_, array->copy()}, {Key::expression, element->copy()}});
      return unless_cannot_match(
          search,
          sqltree::case_(
              {{sqltree::or_({sqltree::is_null(array->copy()), sqltree::is_null(element->copy())}),
                sqltree::null()}},
              Node::make(Kind::Coalesce, {{Key::this_, std::move(found)},
                                          {Key::expressions, NodeList{sqltree::false_()}}})),
          contains_nothing(array));
    }
    case LanguageEnum::DUCKDB: {
      SearchOperands search = search_operands(b);
      return unless_cannot_match(
          search,
          Node::make(Kind::ArrayContains,
                     {{Key::this_, search.array->copy()}, {Key::expression, search.element}}),
          contains_nothing(search.array));
    }
    case LanguageEnum::BIGQUERY: {
      SearchOperands search = search_operands(b);
      return unless_cannot_match(search, bigquery_contains(search.array->copy(), search.element),
                                 contains_nothing(search.array));
    }
    default:
      refuse_dialect(b, "CONTAINS-NOT-SUPPORTED-DIALECT",
                     "CONTAINS() is not available for SQL dialect ");
  }
}

// DuckDB's position finds a NULL element. Trino's array_position does not find NULL and answers
// 0 for "not found": a NULL element is looked up by walking the positions, and 0 becomes NULL.
// DataFusion's may or may not find a NULL element: the least position holding NULL is
// counted among the array's positions instead.
namespace {

NodePtr array_position(const sqlg::SqlgBuild& b, NodePtr array, NodePtr element) {
  NodePtr position = Node::make(Kind::ArrayPosition,
                                {{Key::this_, array->copy()}, {Key::expression, element->copy()}});
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    NodePtr first_null =
        sqltree::select({Node::make(Kind::Min, {{Key::this_, sqltree::column("_lu_i")}})});
    first_null->from_(sqlg_df_series_unnest(b, sqlg_array_len(b, array->copy()), "_lu_i"));
    first_null->where(
        sqltree::is_null(sqlg_array_element_at(b, std::move(array), sqltree::column("_lu_i"))));
    return sqltree::case_(
        {{sqltree::is_null(std::move(element)), sqltree::subquery(std::move(first_null))}},
        std::move(position));
  }
  if (b.ctx.base_language != LanguageEnum::TRINO) return position;
  NodePtr series = Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(1)},
                                                     {Key::end, sqlg_array_len(b, array->copy())}});
  NodePtr null_at_i =
      sqltree::if_(sqltree::is_null(sqlg_array_element_at(b, array->copy(), sqltree::column("i"))),
                   sqltree::column("i"));
  NodePtr indexes = Node::make(Kind::Transform,
                               {{Key::this_, std::move(series)},
                                {Key::expression, sqltree::lambda({"i"}, std::move(null_at_i))}});
  NodePtr found = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, std::move(indexes)},
       {Key::expression, sqltree::lambda({"x"}, sqlg_is_not_null(sqltree::column("x")))}});
  NodePtr empty = sqltree::eq(sqlg_array_len(b, array->copy()), sqltree::number_literal(0));
  NodePtr first = sqlg_array_element_at(b, std::move(found), sqltree::number_literal(1));
  NodePtr first_null = sqltree::case_({{std::move(empty), sqltree::null()}}, std::move(first));
  NodePtr not_found_is_null = Node::make(
      Kind::Nullif,
      {{Key::this_, std::move(position)}, {Key::expression, sqltree::number_literal(0)}});
  return sqltree::case_({{sqltree::is_null(std::move(element)), std::move(first_null)}},
                        std::move(not_found_is_null));
}

}  // namespace

NodePtr sqlg_array_position(const sqlg::SqlgBuild& b) {
  SearchOperands search = search_operands(b);
  return unless_cannot_match(search, array_position(b, search.array->copy(), search.element),
                             sqltree::null());
}

namespace {
// Whether the sequence is a run of the array's elements; NULL for an empty sequence or a NULL
// operand.
NodePtr contains_sequence(const sqlg::SqlgBuild& b, NodePtr array, NodePtr sequence);
}  // namespace

NodePtr sqlg_contains_sequence(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION && language != LanguageEnum::BIGQUERY)
    refuse_dialect(b, "CONTAINS-SEQUENCE-NOT-SUPPORTED-DIALECT",
                   "CONTAINS_SEQUENCE() is not available for SQL dialect ");
  NodePtr array = b.recurse(b.p("array"));
  NodePtr sequence = b.recurse(b.p("sequence"));
  // Past the 38-digit cap the sequence is compared in the array's element type: a sequence with
  // an element that type cannot hold exactly is found nowhere.
  if (const auto types = compared_past_decimal_cap(b, "array", "sequence")) {
    const auto& [inner, sequence_inner] = *types;
    const NodePtr s = sqltree::column("_lu_s");
    NodePtr inexact = Node::make(
        Kind::ArrayFilter,
        {{Key::this_, sequence->copy()},
         {Key::expression,
          sqlg_lambda_x(sqltree::not_(brought_exactly(b, s, *sequence_inner, *inner)), "_lu_s")}});
    NodePtr cannot_match = sqltree::binary(Kind::GT, sqlg_array_len(b, std::move(inexact)),
                                           sqltree::number_literal(0));
    const SearchOperands search{array->copy(), nullptr, std::move(cannot_match)};
    sequence = Node::make(Kind::Transform,
                          {{Key::this_, std::move(sequence)},
                           {Key::expression, sqlg_lambda_x(brought_into(b, s, *inner), "_lu_s")}});
    return unless_cannot_match(search, contains_sequence(b, std::move(array), std::move(sequence)),
                               contains_nothing(search.array));
  }
  return contains_sequence(b, std::move(array), std::move(sequence));
}

namespace {

NodePtr contains_sequence(const sqlg::SqlgBuild& b, NodePtr array, NodePtr sequence) {
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::BIGQUERY) {
    // Some offset of the array from which no element of the sequence differs (NULL matching
    // NULL); NULL for an empty sequence or a NULL operand.
    NodePtr found = sqlg_parse_fixed(
        "CASE WHEN ARRAY_LENGTH(_lu_array2) = 0 OR _lu_array1 IS NULL OR _lu_array2 IS NULL "
        "THEN NULL ELSE EXISTS(SELECT 1 FROM UNNEST(GENERATE_ARRAY(0, ARRAY_LENGTH(_lu_array1) "
        "- ARRAY_LENGTH(_lu_array2))) AS _lu_i WHERE NOT EXISTS(SELECT 1 FROM "
        "UNNEST(_lu_array2) AS _lu_x WITH OFFSET AS _lu_j WHERE "
        "_lu_array1[SAFE_OFFSET(_lu_i + _lu_j)] IS DISTINCT FROM _lu_x)) END",
        "bigquery", "ARRAY-BIGQUERY-TEXT-PARSE",
        "Failed to read a BigQuery text of the array functions.");
    found = sqlg_replace_column(found, "_lu_array1", array);
    return sqltree::paren(sqlg_replace_column(found, "_lu_array2", sequence));
  }
  const auto len = [&b](const NodePtr& list) { return sqlg_array_len(b, list->copy()); };
  const auto num = [](std::int64_t n) { return sqltree::number_literal(n); };
  NodePtr empty = sqltree::eq(len(sequence), num(0));
  if (language == LanguageEnum::TRINO) {
    NodePtr found = sqltree::func("contains_sequence", {std::move(array), std::move(sequence)});
    return sqltree::case_({{std::move(empty), sqltree::null()}}, std::move(found));
  }
  // The elements are compared, not their texts: the sequence is found where the run of the
  // array's elements from some position on, as long as the sequence, is the sequence (NULL
  // matching NULL). The positions walked are 1 to len(array) - len(sequence) + 1.
  const NodePtr start = sqltree::column("_lu_i");
  NodePtr end =
      sqltree::binary(Kind::Sub, sqltree::binary(Kind::Add, start->copy(), len(sequence)), num(1));
  NodePtr run = sqltree::func(language == LanguageEnum::DUCKDB ? "list_slice" : "array_slice",
                              {array->copy(), start->copy(), std::move(end)});
  NodePtr match = sqltree::binary(Kind::NullSafeEQ, std::move(run), sequence->copy());
  NodePtr last_start =
      sqltree::binary(Kind::Add, sqltree::binary(Kind::Sub, len(array), len(sequence)), num(1));
  if (language == LanguageEnum::DUCKDB) {
    NodePtr starts =
        sqltree::func("range", {num(1), sqltree::binary(Kind::Add, std::move(last_start), num(1))});
    NodePtr matching = sqltree::func(
        "list_filter", {std::move(starts), sqltree::lambda({"_lu_i"}, std::move(match))});
    NodePtr found = sqltree::binary(Kind::GT, len(matching), num(0));
    return sqltree::case_({{std::move(empty), sqltree::null()}}, std::move(found));
  }
  // DataFusion counts the matching positions in a subquery, which gives 0 for a NULL array
  // or sequence: those give NULL first.
  NodePtr count = sqltree::select({Node::make(Kind::Count, {{Key::this_, sqltree::star()}})});
  count->from_(sqlg_df_series_unnest(b, std::move(last_start), "_lu_i"));
  count->where(std::move(match));
  NodePtr found = sqltree::binary(Kind::GT, sqltree::subquery(std::move(count)), num(0));
  NodePtr unknown =
      sqltree::binary(Kind::Or, std::move(empty),
                      sqltree::binary(Kind::Or,
                                      Node::make(Kind::Is, {{Key::this_, std::move(array)},
                                                            {Key::expression, sqltree::null()}}),
                                      Node::make(Kind::Is, {{Key::this_, std::move(sequence)},
                                                            {Key::expression, sqltree::null()}})));
  return sqltree::case_({{std::move(unknown), sqltree::null()}}, std::move(found));
}

}  // namespace

NodePtr sqlg_array_lookup(const sqlg::SqlgBuild& b) {
  SearchOperands search = search_operands(b, "keys", "lookup_key");
  NodePtr values = b.recurse(b.p("values"));
  NodePtr position = Node::make(Kind::ArrayPosition,
                                {{Key::this_, search.array}, {Key::expression, search.element}});
  if (b.ctx.base_language == LanguageEnum::TRINO)
    position = Node::make(Kind::Nullif, {{Key::this_, std::move(position)},
                                         {Key::expression, sqltree::number_literal(0)}});
  return unless_cannot_match(
      search, sqlg_array_element_at(b, std::move(values), std::move(position)), sqltree::null());
}

}  // namespace lumora::translator::functions
