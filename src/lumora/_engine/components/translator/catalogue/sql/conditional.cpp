// The conditional chapter's tree builders (the records are data:
// catalogue/data/conditional.json).

#include "lumora/_engine/components/translator/catalogue/sql/conditional.hpp"

#include <string>
#include <utility>
#include <vector>

#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

// --- tree builders -------------------------------------------------------------------

NodePtr sqlg_if(const sqlg::SqlgBuild& b) {
  // The condition goes through recurse because it is only tested, while both values go through
  // recurse_operand because either can become the result of the call.
  NodePtr condition = b.recurse(b.p("condition"));
  NodePtr true_value = b.recurse_operand(b.p("true_value"));
  const dm::ExprPtr false_expr = b.p("false_value");
  NodePtr false_value = b.ne(false_expr) ? b.recurse_operand(false_expr) : sqltree::null();
  // condition and false_value are copied here, not moved, since each stands a second time in the
  // outer IF built below.
  NodePtr inner = Node::make(
      Kind::If,
      {{Key::this_, condition}, {Key::true_, std::move(true_value)}, {Key::false_, false_value}});
  // The parentheses make IS NULL apply to the whole condition: without them, a OR b would read as
  // a OR (b IS NULL).
  NodePtr null_test = Node::make(
      Kind::Is, {{Key::this_, sqltree::paren(condition)}, {Key::expression, sqltree::null()}});
  return Node::make(Kind::If, {{Key::this_, std::move(null_test)},
                               {Key::true_, false_value},
                               {Key::false_, std::move(inner)}});
}

NodePtr sqlg_nullif(const sqlg::SqlgBuild& b) {
  NodePtr expr = b.recurse(b.p("expr"));
  // The first argument gives the call its type in the databases: one narrower than the
  // unified type the call reports is cast to it.
  if (const dm::Feature* feature = b.ctx.local_features.get(b.identifier);
      feature != nullptr && feature->widens_first_operand.value_or(false))
    expr = sqltree::cast(std::move(expr), b.type_for());
  // NULLIF returns its first argument or NULL, so this one is only compared and is lowered without
  // the cast.
  NodePtr value = b.recurse(b.p("value"));
  return Node::make(Kind::Nullif,
                    {{Key::this_, std::move(expr)}, {Key::expression, std::move(value)}});
}

namespace {

// Builds the WHEN branches for both CASE forms from two parallel arrays, keeping their order,
// since the first matching branch wins. Three tests with two results give two branches, and the
// third test is dropped without an error.
NodeList case_branches(const sqlg::SqlgBuild& b, const char* tests, const char* results) {
  const std::vector<dm::ExprPtr> conditions = b.inner_exprs(b.p(tests));
  const std::vector<dm::ExprPtr> values = b.inner_exprs(b.p(results));
  NodeList ifs;
  for (std::size_t i = 0; i < conditions.size() && i < values.size(); ++i) {
    NodePtr condition = b.recurse(conditions[i]);
    NodePtr value = b.recurse_operand(values[i]);
    ifs.push_back(
        Node::make(Kind::If, {{Key::this_, std::move(condition)}, {Key::true_, std::move(value)}}));
  }
  return ifs;
}

}  // namespace

NodePtr sqlg_case_when(const sqlg::SqlgBuild& b) {
  NodeList ifs = case_branches(b, "when", "then");
  NodePtr node = Node::make(Kind::Case, {{Key::ifs, std::move(ifs)}});
  const dm::ExprPtr otherwise = b.p("else");
  // With no else the key stays unset, and SQL then gives NULL when no branch matches.
  if (b.ne(otherwise)) node->put(Key::default_, b.recurse_operand(otherwise));
  return node;
}

// The base is compared with each listed value by equality, so a NULL base matches none, not even a
// listed NULL, and takes the else. Unlike in sqlg_case_when, the else is lowered without a test
// for its absence.
NodePtr sqlg_case_when_value(const sqlg::SqlgBuild& b) {
  NodePtr base = b.recurse(b.p("when_base"));
  NodeList ifs = case_branches(b, "values_to_match", "then");
  NodePtr otherwise = b.recurse_operand(b.p("else"));
  return Node::make(Kind::Case, {{Key::this_, std::move(base)},
                                 {Key::ifs, std::move(ifs)},
                                 {Key::default_, std::move(otherwise)}});
}

NodePtr sqlg_coalesce(const sqlg::SqlgBuild& b) {
  NodeList values;
  // Argument order is kept because COALESCE returns the first value that is not NULL; any of them
  // can be the result, hence recurse_operand for each.
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("values"))) values.push_back(b.recurse_operand(e));
  return Node::make(Kind::Coalesce, {{Key::expressions, std::move(values)}});
}

}  // namespace lumora::translator::functions
