// The SQL-tree nodes of a window call's clauses: its predicate, the frame bounds and the
// frame, the OVER clause around an inner call, and the CASE that gives WITHIN its meaning.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/chapter_setup.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/jinja.hpp"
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

// DataFusion reads a frame offset only as a number written out (ROWS BETWEEN 2 PRECEDING):
// a constant formula of integers (1 + 1, (2), a CAST of one) is folded to its number there.
// None for any other offset, and on the other dialects, which read the formula.
std::optional<std::int64_t> folded_frame_offset(const datamodel::ExprPtr& offset,
                                                const datamodel::LocalFeatures& local_features,
                                                shared::LanguageEnum language) {
  if (language != shared::LanguageEnum::DATAFUSION || !offset || offset->is_empty() ||
      offset->is_literal())
    return std::nullopt;
  const std::optional<std::int64_t> value =
      inference::constant_int_from_expr(offset, local_features);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// The template global frame_offset(text, offset, local_features, language): the folded
// number of the offset (see folded_frame_offset), else its text.
pycompat::Value frame_offset_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 4 || !args[3].is_str()) return args.empty() ? pycompat::Value() : args[0];
  const datamodel::ExprPtr* offset = expr_in_value(args[1]);
  const datamodel::LocalFeatures* features = feature_set_in_value(args[2]);
  const shared::LanguageEnum* language =
      shared::enum_find_value<shared::LanguageEnum>(args[3].as_str());
  if (offset == nullptr || features == nullptr || language == nullptr) return args[0];
  const std::optional<std::int64_t> folded = folded_frame_offset(*offset, *features, *language);
  return folded ? pycompat::Value(std::to_string(*folded)) : args[0];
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
  if (const std::optional<std::int64_t> folded =
          folded_frame_offset(b.p(expr_param), b.ctx.local_features, b.ctx.base_language))
    return {sqltree::number_literal(*folded), keyword};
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

// Run by the chapter's loader (catalogue/data/window.json) before its records are registered.
namespace prepare {
void install_window_globals() {
  static std::once_flag once;
  std::call_once(once,
                 [] { shared::jinja_env().add_function("frame_offset", &frame_offset_value); });
}
}  // namespace prepare

}  // namespace lumora::translator::functions
