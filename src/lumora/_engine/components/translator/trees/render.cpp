#include "lumora/_engine/components/translator/trees/render.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"
#include "sqltree/dialect.hpp"

namespace lumora::sqlg {

namespace {

using sqltree::Key;
using sqltree::Kind;

// The rendering dialect made from a registered dialect: the same, with NOT over IS NULL
// written as (x IS NOT NULL). Built once per registered dialect object.
const sqltree::Dialect& render_dialect(std::string_view name) {
  static std::mutex mutex;
  static std::map<const sqltree::Dialect*, std::shared_ptr<sqltree::Dialect>> made;
  const sqltree::Dialect& base = sqltree::get_dialect(name);
  std::lock_guard lock(mutex);
  auto& slot = made[&base];
  if (!slot) {
    auto d = std::make_shared<sqltree::Dialect>(base.name(), &base);
    sqltree::Writer inherited_writer = base.writer(Kind::Not);
    sqltree::Rendering inherited = base.rendering(Kind::Not);
    d->set_writer(
        Kind::Not, [inherited_writer, inherited](const sqltree::Generator& g,
                                                 const sqltree::Node& n, std::string& out) {
          const sqltree::Node* operand = n.get_raw(Key::this_);
          if (operand && operand->is(Kind::Is)) {
            const sqltree::Node* right = operand->get_raw(Key::expression);
            if (right && right->is(Kind::Null)) {
              // IS is a comparison, and comparisons do not chain: a left side
              // that binds no tighter (a IS NOT DISTINCT FROM b, a = b, NOT a)
              // is wrapped, as the engines refuse or regroup it bare.
              const sqltree::Node* left = operand->get_raw(Key::this_);
              const bool wrap = left && sqltree::precedence(*left) <= sqltree::precedence(*operand);
              out += wrap ? "((" : "(";
              g.write(out, *operand, Key::this_);
              out += wrap ? ") IS NOT NULL)" : " IS NOT NULL)";
              return;
            }
          }
          if (inherited_writer) return inherited_writer(g, n, out);
          if (inherited) {
            out += inherited(g, n);
            return;
          }
          g.write_base(out, n);
        });
    // The override refuses nothing of its own: NOT is as sure as the writer it falls back to.
    if (base.never_refuses(Kind::Not)) d->mark_never_refusing({Kind::Not});
    slot = std::move(d);
  }
  return *slot;
}

// The refusal of a node that the dialect cannot write, as a user error: the node is the
// first of its kind in the tree, named with the column (the feature) it is part of.
[[noreturn]] void refuse_unsupported(const sqltree::Node& expression,
                                     const sqltree::UnsupportedError& e,
                                     std::string_view unaliased_feature) {
  std::string feature;
  if (const auto kind = sqltree::kind_from_name(e.kind())) {
    const sqltree::NodePtr root = const_cast<sqltree::Node&>(expression).self();
    if (const sqltree::NodePtr node = root->find(*kind, false)) {
      if (node->is(Kind::Alias)) feature = node->alias();
      if (const sqltree::NodePtr alias = node->find_ancestor(Kind::Alias); feature.empty() && alias)
        feature = alias->alias();
    }
  }
  if (feature.empty()) feature = unaliased_feature;
  std::string message = e.what();
  if (!feature.empty()) message += ", when defining " + pycompat::repr_str(feature);
  message += ".";
  throw shared::UserException("SQL-EXPRESSION-NOT-SUPPORTED-DIALECT", message);
}

}  // namespace

std::string sqlglot_expression_to_sql(const sqltree::Node& expression, std::string_view dialect,
                                      bool pretty, std::string_view feature) {
  ensure_sqlg_dialects();
  sqltree::GenerateOptions options;
  options.pretty = pretty;
  try {
    return sqltree::Generator(render_dialect(dialect), options).generate(expression);
  } catch (const sqltree::UnsupportedError& e) {
    refuse_unsupported(expression, e, feature);
  }
}

void check_sqlglot_expression_writable(const sqltree::Node& expression, std::string_view dialect) {
  ensure_sqlg_dialects();
  // A tree the dialect surely writes without refusal needs no writing to be known writable;
  // any other tree is written, and its first refusal is raised as the writing raises it.
  if (render_dialect(dialect).writes_without_refusal(expression)) return;
  (void)sqlglot_expression_to_sql(expression, dialect, false);
}

}  // namespace lumora::sqlg
