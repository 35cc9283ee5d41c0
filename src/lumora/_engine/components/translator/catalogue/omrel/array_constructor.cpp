// ARRAY_CONSTRUCTOR: the internal function behind the array constructor syntax
// (ARRAY(1, 2), [1, 2]). Both roads write an array literal of the lowered elements, cast
// to the defining feature's type when that type names its element type; DataFusion's
// make_array is never cast.
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;

namespace {

// Whether the element type of the feature's array type is open (or there is none).
bool element_type_unspecified(const dm::TypePtr& type) {
  if (!type) return true;
  const dm::TypePtr element = type->get_array_inner_type();
  return !element || element->is_unspecified();
}

sqltree::NodePtr sqlg_array_constructor(const sqlg::SqlgBuild& b) {
  sqltree::NodeList elements;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("expressions"))) elements.push_back(b.recurse(e));
  sqltree::NodePtr array = sqltree::array(std::move(elements));
  if (element_type_unspecified(model::get_feature_type(b.identifier, b.ctx.local_features)))
    return array;
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) return array;
  return sqltree::cast(std::move(array), b.type_for());
}

}  // namespace

void load_array_constructor() {
  dm::FunctionConfig fn;
  fn.name = "ARRAY_CONSTRUCTOR";
  fn.category = shared::FunctionCategoryEnum::INTERNAL;
  fn.has_operator_form = true;
  catalogue::set_positions(fn, {{"expressions", shared::EvaluationKindEnum::DYNAMIC_ARRAY}});
  fn.inference_mode = shared::InferenceModeEnum::DYNAMIC;
  fn.templates.set(
      LanguageEnum::SQL,
      std::string(
          "\n        {% if gto(identifier).get_array_inner_type().is_unspecified() %}\n"
          "            ARRAY[{% for expr in gie(p('expressions')) %}{{ tplexpr(expr) }}"
          "{{ ', ' if not loop.last }}{% endfor %}]\n"
          "        {% else %}\n"
          "            CAST(ARRAY[{% for expr in gie(p('expressions')) %}{{ tplexpr(expr) }}"
          "{{ ', ' if not loop.last }}{% endfor %}] AS {{ gt(identifier) }})\n"
          "        {% endif %}\n"
          "        "));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("make_array({% for expr in gie(p('expressions')) %}{{ tplexpr(expr) "
                               "}}{{ ', ' if not loop.last }}{% endfor %})"));
  fn.sqlglot_builder = &sqlg_array_constructor;
  dm::register_function(std::move(fn));
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.array",
                         "1_array_constructor", &load_array_constructor);

}  // namespace lumora::translator::functions
