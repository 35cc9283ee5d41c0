// The SQL-tree nodes of a window call's clauses: its predicate, the frame bounds and the
// frame, the OVER clause around an inner call, and the CASE that gives WITHIN its meaning.

#include <string>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

std::string literal_text(const sqlg::SqlgBuild& b, std::string_view param) {
  return b.p(param)->get_value().str();
}

}  // namespace

WindowPredicate window_predicate(const sqlg::SqlgBuild& b) {
  datamodel::ExprPtr where = b.p("where");
  if (!b.ne(where)) return {};
  const datamodel::ExprPtr kind = b.p("predicate_kind");
  if (!b.ne(kind)) return {std::move(where), std::string("FILTER")};
  return {std::move(where), pycompat::upper(kind->get_value().str())};
}

std::pair<NodePtr, std::optional<std::string>> window_frame_bound(const sqlg::SqlgBuild& b,
                                                                  std::string_view keyword_param,
                                                                  std::string_view expr_param) {
  const std::string keyword = pycompat::upper(literal_text(b, keyword_param));
  if (keyword == "UNBOUNDED PRECEDING") return {sqltree::var("UNBOUNDED"), "PRECEDING"};
  if (keyword == "UNBOUNDED FOLLOWING") return {sqltree::var("UNBOUNDED"), "FOLLOWING"};
  if (keyword == "CURRENT ROW") return {sqltree::var("CURRENT ROW"), std::nullopt};
  return {b.recurse(b.p(expr_param)), keyword};
}

NodePtr window_frame_spec(const sqlg::SqlgBuild& b) {
  if (!b.ne(b.p("frame_type"))) return nullptr;
  NodePtr spec = Node::make(Kind::WindowSpec);
  spec->put(Key::kind, literal_text(b, "frame_type"));
  auto [start, start_side] = window_frame_bound(b, "frame_begin", "frame_begin_expr");
  spec->put(Key::start, std::move(start));
  if (start_side) spec->put(Key::start_side, *start_side);
  if (b.ne(b.p("frame_end"))) {
    auto [end, end_side] = window_frame_bound(b, "frame_end", "frame_end_expr");
    spec->put(Key::end, std::move(end));
    if (end_side) spec->put(Key::end_side, *end_side);
  }
  return spec;
}

NodePtr window_over(const sqlg::SqlgBuild& b, NodePtr call,
                    const datamodel::ExprPtr& within_where) {
  NodeList partition;
  if (within_where) partition.push_back(b.recurse(within_where));
  const datamodel::ExprPtr keys = b.p("partition_by");
  if (b.ne(keys)) {
    for (const datamodel::ExprPtr& key : b.inner_exprs(keys)) partition.push_back(b.recurse(key));
  }
  NodePtr window = Node::make(Kind::Window, {{Key::this_, std::move(call)}});
  window->put(Key::over, "OVER");
  if (!partition.empty()) window->put(Key::partition_by, std::move(partition));
  if (b.ne(b.p("order_by"))) {
    NodeList terms = sqlg_order_by_terms(b);
    if (!terms.empty()) {
      window->put(Key::order, Node::make(Kind::Order, {{Key::expressions, std::move(terms)}}));
    }
  }
  if (NodePtr spec = window_frame_spec(b)) window->put(Key::spec, std::move(spec));
  return window;
}

NodePtr window_within_wrap(const sqlg::SqlgBuild& b, NodePtr node,
                           const WindowPredicate& predicate) {
  if (!predicate.is("WITHIN")) return node;
  return sqltree::case_({{b.recurse(predicate.where), std::move(node)}});
}

}  // namespace lumora::translator::functions
