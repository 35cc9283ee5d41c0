// ARRAY_CONSTRUCTOR: the internal function behind the array constructor syntax
// (ARRAY(1, 2), [1, 2]). Both roads write an array literal of the lowered elements, cast
// to the defining feature's type when that type names its element type; DataFusion's
// make_array is never cast.
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;

namespace {

// Whether the array is written without a cast to the feature's type: its element type is open
// (or there is none), or holds a DECIMAL without width and scale, which a cast would give the
// database's default scale (ARRAY(TO_UNIXTIME(T)) kept milliseconds only).
bool written_without_cast(const dm::TypePtr& type) {
  if (!type) return true;
  const dm::TypePtr element = type->get_array_inner_type();
  return !element || element->is_unspecified() || dm::holds_unsized_decimal(*element);
}

sqltree::NodePtr sqlg_array_constructor(const sqlg::SqlgBuild& b) {
  const dm::TypePtr type = model::get_feature_type(b.identifier, b.ctx.local_features);
  // Each element is given in the array's element type where the database's common type of
  // the elements would drop digits after the point (see widened_operand).
  const dm::TypePtr element = type ? type->get_array_inner_type() : nullptr;
  sqltree::NodeList elements;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("expressions")))
    elements.push_back(b.recurse_operand(e, element));
  sqltree::NodePtr array = sqltree::array(std::move(elements));
  if (written_without_cast(type)) return array;
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) return array;
  return sqltree::cast(std::move(array), b.type_for());
}

}  // namespace

// The tree builder named by the record (catalogue/data/omrel_array.json).
namespace trees {
sqltree::NodePtr array_constructor_tree(const sqlg::SqlgBuild& b) {
  return sqlg_array_constructor(b);
}
}  // namespace trees

}  // namespace lumora::translator::functions
