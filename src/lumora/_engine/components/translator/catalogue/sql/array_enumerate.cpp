// Enumeration and rotation of arrays: ARRAY_ENUMERATE (each element with its 1-based
// position as rows of index and value), ARRAY_ENUMERATE_FLATTEN (the position prepended
// to the fields of each row of an array of rows) and ARRAY_ROTATE (a circular shift, left
// for a positive amount, taken modulo the length). Every form is cast to the feature's
// type, which names the fields of the rows.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

using Fields = std::vector<std::pair<std::string, NodePtr>>;

// The entries after the index of the row made for one element: `value` and the element,
// or one entry per field of the element row.
using ElementFields = Fields (*)(const sqlg::SqlgBuild& b, const NodePtr& element);

Fields value_field(const sqlg::SqlgBuild&, const NodePtr& element) {
  return {{"value", element->copy()}};
}

Fields row_fields(const sqlg::SqlgBuild& b, const NodePtr& element) {
  Fields fields;
  const dm::TypePtr t = b.gto(b.p("array"));
  if (t && t->is_array_of_rows())
    for (const dm::RowField& f : t->get_array_inner_type()->get_row_inner_type())
      fields.emplace_back(f.name,
                          sqlg_lambda_row_field(b.ctx.base_language, element->copy(), f.name));
  return fields;
}

NodePtr enumerated(const sqlg::SqlgBuild& b, ElementFields element_fields, const char* code,
                   const char* prefix) {
  NodePtr array = b.recurse(b.p("array"));
  // The element and its position take names no feature column takes: DuckDB reads a column X
  // of the row in place of a lambda's x inside a struct it builds, and Trino and DataFusion
  // names are case-insensitive, so an array feature I would read the position.
  const char* const position = "_lu_i";
  const char* const element = "_lu_x";
  const NodePtr index = sqltree::cast(sqltree::column(position), sqlg_data_type(b, "BIGINT"));
  const auto with_index = [&](const NodePtr& element) {
    Fields fields{{"index", index->copy()}};
    for (auto& f : element_fields(b, element)) fields.push_back(std::move(f));
    return fields;
  };
  const auto empty = [&] {
    return sqltree::eq(sqlg_array_len(b, array->copy()), sqltree::number_literal(0));
  };
  NodePtr result;
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      result = Node::make(
          Kind::Transform,
          {{Key::this_, array->copy()},
           {Key::expression,
            sqltree::lambda(
                {element, position},
                sqlg_struct_pack(b.ctx.base_language, with_index(sqltree::column(element))))}});
      break;
    case LanguageEnum::TRINO: {
      NodeList values;
      for (auto& [name, value] :
           with_index(sqlg_array_element_at(b, array->copy(), sqltree::column(position))))
        values.push_back(std::move(value));
      NodePtr series = Node::make(
          Kind::GenerateSeries,
          {{Key::start, sqltree::number_literal(1)}, {Key::end, sqlg_array_len(b, array->copy())}});
      NodePtr rows = Node::make(
          Kind::Transform,
          {{Key::this_, std::move(series)},
           {Key::expression, sqlg_lambda_x(sqlg_positional_row(std::move(values)), position)}});
      result = sqltree::if_(empty(), sqltree::array({}), std::move(rows));
      break;
    }
    case LanguageEnum::DATAFUSION: {
      NodePtr row = sqlg_struct_pack(
          b.ctx.base_language,
          with_index(sqlg_array_element_at(b, array->copy(), sqltree::column(position))));
      NodePtr query =
          sqltree::select({sqlg_ordered_array_agg(std::move(row), sqltree::column(position))});
      query->from_(sqlg_df_series_unnest(b, sqlg_array_len(b, array->copy()), position));
      result =
          sqltree::case_({{empty(), sqlg_empty_array(b)}}, sqltree::subquery(std::move(query)));
      break;
    }
    default:
      refuse_dialect(b, code, prefix);
  }
  return sqltree::cast(std::move(result), b.type_for());
}

}  // namespace

NodePtr sqlg_array_enumerate(const sqlg::SqlgBuild& b) {
  return enumerated(b, &value_field, "ARRAY-ENUMERATE-NOT-SUPPORTED-DIALECT",
                    "ARRAY_ENUMERATE() is not available for SQL dialect ");
}

NodePtr sqlg_array_enumerate_flatten(const sqlg::SqlgBuild& b) {
  return enumerated(b, &row_fields, "ARRAY-ENUMERATE-FLATTEN-NOT-SUPPORTED-DIALECT",
                    "ARRAY_ENUMERATE_FLATTEN() is not available for SQL dialect ");
}

NodePtr sqlg_array_rotate(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr amount = b.recurse(b.p("amount"));
  const auto n = [&] { return sqlg_array_len(b, array->copy()); };
  const auto add = [](NodePtr l, NodePtr r) {
    return sqltree::binary(Kind::Add, std::move(l), std::move(r));
  };
  const auto mod = [](NodePtr l, NodePtr r) {
    return sqltree::binary(Kind::Mod, sqltree::paren(std::move(l)), std::move(r));
  };
  // k = ((amount % n) + n) % n lies in 0 .. n - 1 whatever the sign of the amount.
  const auto k = [&] { return mod(add(mod(amount->copy(), n()), n()), n()); };
  const auto slice = [&](NodePtr start, NodePtr end) {
    return Node::make(
        Kind::ArraySlice,
        {{Key::this_, array->copy()}, {Key::start, std::move(start)}, {Key::end, std::move(end)}});
  };
  const auto one = [] { return sqltree::number_literal(1); };
  NodePtr first;
  NodePtr second;
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      // Trino's SLICE takes a start and a length.
      first = slice(add(k(), one()),
                    add(sqltree::binary(Kind::Sub, n(), sqltree::paren(add(k(), one()))), one()));
      second = slice(one(), k());
      break;
    case LanguageEnum::DATAFUSION:
      first = slice(sqlg_df_int(b, add(k(), one())), sqlg_df_int(b, n()));
      second = slice(one(), sqlg_df_int(b, k()));
      break;
    default:
      first = slice(add(k(), one()), n());
      second = slice(one(), k());
  }
  NodePtr rotated =
      Node::make(Kind::ArrayConcat,
                 {{Key::this_, std::move(first)}, {Key::expressions, NodeList{std::move(second)}}});
  NodePtr result = sqltree::case_({{sqltree::eq(n(), sqltree::number_literal(0)), array->copy()}},
                                  std::move(rotated));
  return sqltree::cast(std::move(result), b.type_for());
}

}  // namespace lumora::translator::functions
