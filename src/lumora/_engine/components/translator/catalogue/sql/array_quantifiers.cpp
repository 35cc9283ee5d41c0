// Boolean quantifiers over arrays: ALL, ANY and NONE, written in operator form
// ("ALL(value, value, ...)", documented by ALL_OP, ANY_OP, NONE_OP) and compiled by ALL_FN,
// ANY_FN and NONE_FN over one boolean array; and ARRAY_NOT, the element-wise negation.
// An empty array gives NULL for ALL and ANY and TRUE for NONE, on every dialect.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "pycompat/text.hpp"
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

// The lambda x -> x: the elements are booleans already, so each one serves as its own predicate.
NodePtr identity_lambda() { return sqlg_lambda_x(sqltree::column("x")); }

NodePtr trino_bool_match(NodePtr array, const char* fn_name) {
  return sqltree::func(fn_name, {std::move(array), identity_lambda()});
}

// Tests the length before the body is used, because engines disagree on a quantifier over no
// elements. The test works on a copy of the array, so the body has to carry its own.
NodePtr when_not_empty(const sqlg::SqlgBuild& b, const NodePtr& array, NodePtr empty_result,
                       NodePtr body) {
  return sqltree::case_({{sqltree::eq(sqlg_array_len(b, array->copy()), sqltree::number_literal(0)),
                          std::move(empty_result)}},
                        std::move(body));
}

// The DuckDB function name also selects the quantifier for the other dialects: exactly
// "list_bool_or" means ANY, and any other name is built as ALL.
NodePtr bool_quantifier(const sqlg::SqlgBuild& b, const std::string& duckdb_fn) {
  NodePtr array = b.recurse(b.p("array"));
  const bool any = duckdb_fn == "list_bool_or";
  NodePtr body;
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      body = sqltree::func(duckdb_fn, {array->copy()});
      break;
    case LanguageEnum::TRINO:
      body = any ? Node::make(Kind::ArrayAny,
                              {{Key::this_, array->copy()}, {Key::expression, identity_lambda()}})
                 : trino_bool_match(array->copy(), "all_match");
      break;
    case LanguageEnum::DATAFUSION:
      body = sqltree::anonymous(any ? "array_any" : "array_all", {array->copy()});
      break;
    default:
      // This branch sets no body and has no break, so the return below relies on refuse_dialect
      // not coming back.
      refuse_dialect(b, "BOOL-QUANTIFIER-NOT-SUPPORTED-DIALECT",
                     "Boolean array quantifier is not available for SQL dialect ");
  }
  // Without the guard Trino would answer TRUE for ALL and FALSE for ANY on an empty array; here
  // both are NULL.
  return when_not_empty(b, array, sqltree::null(), std::move(body));
}

}  // namespace

NodePtr sqlg_all_fn(const sqlg::SqlgBuild& b) { return bool_quantifier(b, "list_bool_and"); }
NodePtr sqlg_any_fn(const sqlg::SqlgBuild& b) { return bool_quantifier(b, "list_bool_or"); }

// NONE is the negation of ANY.
NodePtr sqlg_none_fn(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr body;
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      // For [FALSE, TRUE] the inner call gives TRUE and the negation FALSE.
      body = sqltree::not_(sqltree::func("list_bool_or", {array->copy()}));
      break;
    case LanguageEnum::TRINO:
      // none_match carries the negation itself, so no NOT is put around it.
      body = trino_bool_match(array->copy(), "none_match");
      break;
    case LanguageEnum::DATAFUSION:
      body = sqltree::not_(sqltree::anonymous("array_any", {array->copy()}));
      break;
    default:
      refuse_dialect(b, "NONE-NOT-SUPPORTED-DIALECT", "NONE() is not available for SQL dialect ");
  }
  // NONE over an empty array is TRUE, unlike the NULL of ALL and ANY. The guard has to stay
  // outside the negation: NOT over a NULL would still be NULL.
  return when_not_empty(b, array, sqltree::true_(), std::move(body));
}

// NULL elements stay NULL and keep their place under NOT: [TRUE, NULL, FALSE] becomes [FALSE,
// NULL, TRUE].
NodePtr sqlg_array_not(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr negated = sqltree::not_(sqltree::column("x"));
  // This branch returns at once, so moving the array and the negated body here leaves both intact
  // for the DataFusion path below.
  if (b.ctx.base_language != LanguageEnum::DATAFUSION)
    return Node::make(Kind::Transform, {{Key::this_, std::move(array)},
                                        {Key::expression, sqlg_lambda_x(std::move(negated))}});
  // An empty array is answered with an empty array before the mapping aggregate is reached, since
  // an SQL array aggregate over no rows gives NULL.
  return when_not_empty(b, array, sqlg_empty_array(b),
                        sqlg_df_array_map_agg(array->copy(), std::move(negated)));
}

}  // namespace lumora::translator::functions
