// Concatenation: CONCAT (variadic, the infix `||` and the array form CONCAT_FN), where a
// NULL piece makes the result NULL, and CONCAT_WS (CONCAT_WS_FN), where a NULL piece is
// left out with its separator. The operator entries document the surface forms and name
// the function entry that compiles them.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_concat_fn(const sqlg::SqlgBuild& b) {
  sqltree::NodeList pieces;
  for (const sqlg::ExprPtr& e : b.inner_exprs(b.p("exprs"))) pieces.push_back(b.recurse(e));
  // Joining no pieces gives the empty text; there is nothing that could be NULL.
  if (pieces.empty()) return str("");
  NodePtr joined =
      node(Kind::ArrayToString,
           {{sqltree::Key::this_, node(Kind::Array, {{sqltree::Key::expressions, pieces}})},
            {sqltree::Key::expression, str("")}});
  sqltree::NodeList tests;
  for (const NodePtr& piece : pieces) tests.push_back(null_test(piece));
  return sqltree::case_({{sqltree::or_(std::move(tests)), sqltree::null()}}, joined);
}

NodePtr sqlg_concat_ws_fn(const sqlg::SqlgBuild& b) {
  NodePtr separator = arg(b, "delimiter");
  NodePtr array = arg(b, "exprs");
  if (on(b, LanguageEnum::TRINO))
    return node(Kind::ConcatWs, {{sqltree::Key::expressions, sqltree::NodeList{separator, array}}});
  return node(Kind::ArrayToString,
              {{sqltree::Key::this_, array}, {sqltree::Key::expression, separator}});
}

// ---- FORMAT and PRINTF: the engine's own C-style formatting; none on DataFusion.

NodePtr sqlg_format_fn(const sqlg::SqlgBuild& b) {
  NodePtr format = arg(b, "format_string");
  sqltree::NodeList values;
  for (const sqlg::ExprPtr& e : b.inner_exprs(b.p("values"))) values.push_back(b.recurse(e));
  if (on(b, LanguageEnum::DATAFUSION))
    refuse_dialect(b, "FORMAT-NOT-SUPPORTED-DIALECT",
                   "FORMAT()/PRINTF() C-style formatting is not available on DataFusion; got ");
  if (on(b, LanguageEnum::DUCKDB)) {
    sqltree::NodeList args{format};
    args.insert(args.end(), values.begin(), values.end());
    return sqltree::func("printf", std::move(args));
  }
  return node(Kind::Format, {{sqltree::Key::this_, format}, {sqltree::Key::expressions, values}});
}

}  // namespace lumora::translator::functions
