#include "lumora/_engine/components/translator/catalogue/omrel/index_keyed.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// The position and key variables of the index lambdas take names no feature column takes:
// an array feature IDX or KEY read inside them would otherwise read the variable.
constexpr const char* kIndexKey = "_lu_key";

bool tree_supported(LanguageEnum language) {
  return language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
         language == LanguageEnum::DATAFUSION;
}

// DuckDB: the map from the sorted distinct non-NULL keys (none gives NULL, as the map of
// no grouped rows is) to the last position of each, or to every position in ascending
// order. Only list functions are written, so that the call may stand inside a lambda, in
// which DuckDB binds no subquery; list_position and IS NOT DISTINCT FROM compare the keys
// as GROUP BY does. The distinct keys are those at their first position: list_distinct
// keeps each NaN apart, and map refuses the repeated key.
NodePtr duckdb_index(NodePtr base, std::string_view key_field, bool unique) {
  static constexpr const char* kElement = "_lu_x";
  NodePtr keys = Node::make(
      Kind::Transform,
      {{Key::this_, std::move(base)},
       {Key::expression, sqlg_lambda_x(sqlg_lambda_row_field(LanguageEnum::DUCKDB,
                                                             sqltree::column(kElement), key_field),
                                       kElement)}});
  NodePtr first = sqltree::and_(
      {Node::make(Kind::Not, {{Key::this_, sqltree::is_null(sqltree::column(kIndexKey))}}),
       sqltree::eq(sqltree::anonymous("list_position", {keys->copy(), sqltree::column(kIndexKey)}),
                   sqltree::column(kIndexPosition))});
  NodePtr firsts = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, keys->copy()},
       {Key::expression, sqltree::lambda({kIndexKey, kIndexPosition}, std::move(first))}});
  NodePtr sorted = sqlg_unary_node(Kind::SortArray, std::move(firsts));
  NodePtr distinct = Node::make(
      Kind::Nullif, {{Key::this_, std::move(sorted)}, {Key::expression, sqltree::array({})}});
  NodePtr count = sqltree::anonymous("len", {keys->copy()});
  NodePtr value;
  if (unique) {
    value = sqlg_last_position(keys->copy(), std::move(count), sqltree::column(kIndexKey));
  } else {
    NodePtr same = sqltree::binary(
        Kind::NullSafeEQ,
        sqltree::anonymous("list_element", {keys->copy(), sqltree::column(kIndexPosition)}),
        sqltree::column(kIndexKey));
    value = Node::make(
        Kind::ArrayFilter,
        {{Key::this_,
          sqltree::anonymous("generate_series", {sqltree::number_literal(1), std::move(count)})},
         {Key::expression, sqlg_lambda_x(std::move(same), kIndexPosition)}});
  }
  NodePtr values =
      Node::make(Kind::Transform, {{Key::this_, distinct->copy()},
                                   {Key::expression, sqlg_lambda_x(std::move(value), kIndexKey)}});
  return Node::make(Kind::Map,
                    {{Key::keys, std::move(distinct)}, {Key::values, std::move(values)}});
}

// Trino: the same map as DuckDB's with Trino's array functions (the NULL keys filtered out
// before the distinct keys are sorted, none giving NULL) and no subquery, which Trino may
// refuse inside a lambda. The positions of a key are found with IS NOT DISTINCT FROM, which
// like GROUP BY and array_distinct takes every NaN for one key: = and array_position find
// no position of a NaN.
NodePtr trino_index(NodePtr base, std::string_view key_field, bool unique) {
  static constexpr const char* kElement = "_lu_x";
  NodePtr keys = Node::make(
      Kind::Transform,
      {{Key::this_, std::move(base)},
       {Key::expression, sqlg_lambda_x(sqlg_lambda_row_field(LanguageEnum::TRINO,
                                                             sqltree::column(kElement), key_field),
                                       kElement)}});
  NodePtr present = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, keys->copy()},
       {Key::expression,
        sqlg_lambda_x(
            Node::make(Kind::Not, {{Key::this_, sqltree::is_null(sqltree::column(kIndexKey))}}),
            kIndexKey)}});
  NodePtr distinct =
      sqlg_unary_node(Kind::SortArray, sqlg_unary_node(Kind::ArrayDistinct, std::move(present)));
  NodePtr count = Node::make(Kind::ArraySize, {{Key::this_, keys->copy()}});
  NodePtr same = sqltree::binary(
      Kind::NullSafeEQ,
      sqltree::anonymous("element_at", {keys->copy(), sqltree::column(kIndexPosition)}),
      sqltree::column(kIndexKey));
  NodePtr value = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(1)},
                                                      {Key::end, std::move(count)}})},
       {Key::expression, sqlg_lambda_x(std::move(same), kIndexPosition)}});
  if (unique) value = sqlg_unary_node(Kind::ArrayMax, std::move(value));
  NodePtr values =
      Node::make(Kind::Transform, {{Key::this_, distinct->copy()},
                                   {Key::expression, sqlg_lambda_x(std::move(value), kIndexKey)}});
  NodePtr map =
      Node::make(Kind::Map, {{Key::keys, distinct->copy()}, {Key::values, std::move(values)}});
  NodePtr some =
      sqltree::binary(Kind::GT, Node::make(Kind::ArraySize, {{Key::this_, std::move(distinct)}}),
                      sqltree::number_literal(0));
  return sqltree::case_({{std::move(some), std::move(map)}}, nullptr);
}

}  // namespace

NodePtr sqlg_index(const sqlg::SqlgBuild& b, IndexKind kind) {
  const bool unique = kind == IndexKind::Unique;
  if (!tree_supported(b.ctx.base_language)) {
    refuse_dialect(
        b, unique ? "INDEX-UNIQUE-NOT-SUPPORTED-DIALECT" : "INDEX-MULTI-NOT-SUPPORTED-DIALECT",
        unique ? "INDEX_UNIQUE() is not available for SQL dialect "
               : "INDEX_MULTI() is not available for SQL dialect ");
  }
  NodePtr base = b.recurse(b.p("base"));
  const std::string key_field = b.p("key")->get_value_str();
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func(unique ? "index_unique" : "index_multi",
                           {std::move(base), sqltree::string_literal(pycompat::lower(key_field))});
  }
  if (b.ctx.base_language == LanguageEnum::DUCKDB)
    return duckdb_index(std::move(base), key_field, unique);
  return trino_index(std::move(base), key_field, unique);
}

NodePtr sqlg_index_lookup(const sqlg::SqlgBuild& b, LookupKind kind) {
  const bool one = kind == LookupKind::Element;
  const LanguageEnum language = b.ctx.base_language;
  NodePtr base = b.recurse(b.p("base"));
  NodePtr index = b.recurse(b.p("index"));
  NodePtr key = b.recurse(b.p("key"));
  if (language == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func(
        one ? "element_at_key" : "elements_at_key",
        {std::move(index), sqlg_df_index_lookup_key(b, std::move(key)), std::move(base)});
  }
  NodePtr position = sqlg_map_key_lookup(b, std::move(index), std::move(key));
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(
        b, one ? "ELEMENT-AT-KEY-NOT-SUPPORTED-DIALECT" : "ELEMENTS-AT-KEY-NOT-SUPPORTED-DIALECT",
        one ? "ELEMENT_AT_KEY() is not available for SQL dialect "
            : "ELEMENTS_AT_KEY() is not available for SQL dialect ");
  }
  NodePtr access;
  if (one) {
    access = sqlg_array_element_at(b, std::move(base), std::move(position));
  } else {
    // The lambda's position is named like no feature column, so that a base array X stays
    // the feature.
    NodePtr x = sqltree::to_identifier("_lu_x");
    NodePtr lambda =
        Node::make(Kind::Lambda, {{Key::this_, sqlg_array_element_at(b, std::move(base), x)},
                                  {Key::expressions, NodeList{x}}});
    access = Node::make(Kind::Transform,
                        {{Key::this_, std::move(position)}, {Key::expression, std::move(lambda)}});
  }
  if (language == LanguageEnum::TRINO)
    return Node::make(Kind::Try, {{Key::this_, std::move(access)}});
  return access;
}

NodePtr sqlg_map_key_lookup(const sqlg::SqlgBuild& b, NodePtr index, NodePtr key) {
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("element_at", {std::move(index), std::move(key)});
    case LanguageEnum::DUCKDB:
    case LanguageEnum::DATAFUSION:
      return Node::make(Kind::Bracket, {{Key::this_, std::move(index)},
                                        {Key::expressions, NodeList{std::move(key)}},
                                        {Key::offset, std::int64_t{1}}});
    default:
      return Node::make(Kind::Bracket, {{Key::this_, std::move(index)},
                                        {Key::expressions, NodeList{std::move(key)}}});
  }
}

NodePtr sqlg_df_index_lookup_key(const sqlg::SqlgBuild& b, NodePtr key) {
  NodePtr text = sqltree::DataType::build("VARCHAR", "datafusion");
  const dm::TypePtr type = b.gto(b.p("key"));
  if (type->is_float() || type->is_double() || type->is_decimal()) {
    key = sqltree::cast(std::move(key), sqltree::DataType::build("BIGINT", "datafusion"));
  }
  return sqlg::sqlg_func("arrow_cast", {sqltree::cast(std::move(key), std::move(text)),
                                        sqltree::string_literal("Utf8")});
}

}  // namespace lumora::translator::functions
