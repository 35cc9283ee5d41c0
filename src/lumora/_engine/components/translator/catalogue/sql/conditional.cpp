// The conditional chapter's tree builders (the records are data:
// catalogue/data/conditional.json).

#include "lumora/_engine/components/translator/catalogue/sql/conditional.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/jinja.hpp"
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
  NodePtr condition = b.recurse(b.p("condition"));
  NodePtr true_value = b.recurse_operand(b.p("true_value"));
  const dm::ExprPtr false_expr = b.p("false_value");
  NodePtr false_value = b.ne(false_expr) ? b.recurse_operand(false_expr) : sqltree::null();
  NodePtr inner = Node::make(
      Kind::If,
      {{Key::this_, condition}, {Key::true_, std::move(true_value)}, {Key::false_, false_value}});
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
  NodePtr value = b.recurse(b.p("value"));
  return Node::make(Kind::Nullif,
                    {{Key::this_, std::move(expr)}, {Key::expression, std::move(value)}});
}

namespace {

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
  if (b.ne(otherwise)) node->put(Key::default_, b.recurse_operand(otherwise));
  return node;
}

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
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("values"))) values.push_back(b.recurse_operand(e));
  return Node::make(Kind::Coalesce, {{Key::expressions, std::move(values)}});
}

// --- template globals ----------------------------------------------------------------

namespace {

// The target type a template names: a type, or a list of types that stands for their widening
// (the type in which a search compares an array's elements with a value), for which each must
// be a DECIMAL with a width and a scale; none otherwise.
dm::TypePtr target_in_value(const pycompat::Value& value) {
  if (!value.is_list()) {
    const dm::TypePtr* type = translator::type_in_value(value);
    return type != nullptr ? *type : nullptr;
  }
  dm::TypePtr widened;
  for (const pycompat::Value& item : value.as_list().items()) {
    const dm::TypePtr* type = translator::type_in_value(item);
    const dm::ScalarType* s = type != nullptr && *type ? dm::as_scalar(**type) : nullptr;
    if (s == nullptr || !(*type)->is_decimal() || !s->width() || !s->scale()) return nullptr;
    widened = widened ? dm::widen_type(widened, *type) : *type;
  }
  return widened;
}

// The template global widened_operand(text, operand_type, target, language): the text of an
// operand of a call that gives its operands' values in the type `target`, cast to it as the
// tree road's sqlg::widened_operand casts it; an array operand of a scalar target is given in
// the array of it. The text itself where no cast is needed.
pycompat::Value widened_operand_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 4 || !args[3].is_str()) {
    throw pycompat::TypeError(
        "widened_operand() takes the text, the operand's type, the target type and the language");
  }
  const dm::TypePtr* operand = translator::type_in_value(args[1]);
  dm::TypePtr target = target_in_value(args[2]);
  const LanguageEnum* language = shared::enum_find_value<LanguageEnum>(args[3].as_str());
  if (operand == nullptr || !*operand || !target || language == nullptr) return args[0];
  if ((*operand)->is_array() && !target->is_array()) target = dm::make_array(target);
  if (!dm::holds_more_integer_digits(**operand, *target)) return args[0];
  return pycompat::Value(
      sqlg::widened_operand(sqltree::raw_sql(args[0].str()), **operand, target, *language)
          ->sql(sqlg::dialect_name(*language)));
}

}  // namespace

// Run by the chapter's loader (catalogue/data/conditional.json) before its records are
// registered: the templates of the calls that unify their operands' types (IF, CASE,
// COALESCE, GREATEST, LEAST, CLAMP, array constructors, set operations and searches) write
// their operands through widened_operand.
namespace prepare {
void install_conditional_globals() {
  static std::once_flag once;
  std::call_once(
      once, [] { shared::jinja_env().add_function("widened_operand", &widened_operand_value); });
}
}  // namespace prepare

}  // namespace lumora::translator::functions
