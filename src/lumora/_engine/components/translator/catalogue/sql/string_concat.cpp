// Concatenation: CONCAT (variadic, the infix `||` and the array form CONCAT_FN), where a
// NULL piece makes the result NULL, and CONCAT_WS (CONCAT_WS_FN), where a NULL piece is
// left out with its separator. The operator entries document the surface forms and name
// the function entry that compiles them.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

namespace {

// `pieces[from, to)` joined by `||`, halved at each level: every piece is written once, and
// the nesting is the logarithm of the count (a flat chain nests as deep as it is long in the
// database's parse, and DuckDB refuses an expression more than 1,000 levels deep). A joined
// half is bracketed, else the writer would drop the brackets of the associative operator.
NodePtr join_halves(const sqltree::NodeList& pieces, std::size_t from, std::size_t to) {
  if (to - from == 1) return pieces[from];
  const std::size_t middle = from + (to - from) / 2;
  auto half = [&pieces](std::size_t a, std::size_t b) {
    NodePtr joined = join_halves(pieces, a, b);
    return b - a > 1 ? sqltree::paren(std::move(joined)) : joined;
  };
  return bin(Kind::DPipe, half(from, middle), half(middle, to));
}

}  // namespace

// `||` gives NULL when a piece is NULL in every target, as CONCAT does; a join of the
// pieces as an array would leave NULL pieces out and need a NULL test that repeats each one.
NodePtr sqlg_concat_fn(const sqlg::SqlgBuild& b) {
  sqltree::NodeList pieces;
  for (const sqlg::ExprPtr& e : b.inner_exprs(b.p("exprs"))) pieces.push_back(b.recurse(e));
  // Joining no pieces gives the empty text; there is nothing that could be NULL.
  if (pieces.empty()) return str("");
  // One piece is joined to the empty text, so that the result is text as with several.
  if (pieces.size() == 1) pieces.push_back(str(""));
  return join_halves(pieces, 0, pieces.size());
}

// DuckDB reads the delimiter only as a constant, and a NULL one as ',': a delimiter that is
// a value the request named or a chain of `||` over texts is written as the literal it
// gives, any other constant is written out in place beside its NULL test, and a NULL one
// gives NULL, as on the other targets. DuckDB's join of pieces that are all NULL (or of
// none) is NULL, where CONCAT_WS gives the empty text: its join is wrapped in
// COALESCE(..., ''); the pieces are an array written in place, which is never NULL.
NodePtr sqlg_concat_ws_fn(const sqlg::SqlgBuild& b) {
  auto duckdb_join = [](NodePtr array, NodePtr separator) {
    return node(Kind::Coalesce,
                {{sqltree::Key::this_,
                  node(Kind::ArrayToString, {{sqltree::Key::this_, std::move(array)},
                                             {sqltree::Key::expression, std::move(separator)}})},
                 {sqltree::Key::expressions, sqltree::NodeList{str("")}}});
  };
  const sqlg::ExprPtr& delimiter = b.p("delimiter");
  if (on(b, LanguageEnum::DUCKDB) &&
      !(delimiter->is_literal() && delimiter->get_value().is_str())) {
    const std::optional<pycompat::Value> literal =
        expr_named_literal(delimiter, b.ctx.local_features);
    if (literal && literal->is_none()) return sqltree::cast(sqltree::null(), "VARCHAR");
    // A named text is read as a chain of one link.
    std::unordered_map<std::string, std::optional<std::string>> joined;
    if (const datamodel::ExprPtr text =
            constant_text_literal(delimiter, b.ctx.local_features, joined))
      return duckdb_join(arg(b, "exprs"), b.recurse(text));
    NodePtr array = arg(b, "exprs");
    return sqltree::case_({{sqltree::is_null(b.recurse_constant(delimiter)), sqltree::null()}},
                          duckdb_join(array, b.recurse_constant(delimiter)));
  }
  NodePtr separator = arg(b, "delimiter");
  NodePtr array = arg(b, "exprs");
  if (on(b, LanguageEnum::TRINO))
    return node(Kind::ConcatWs, {{sqltree::Key::expressions, sqltree::NodeList{separator, array}}});
  if (on(b, LanguageEnum::DUCKDB)) return duckdb_join(std::move(array), std::move(separator));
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
