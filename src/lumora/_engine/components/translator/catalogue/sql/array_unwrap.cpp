// UNWRAP_ONE and UNWRAP: single-field rows turned back into plain values. UNWRAP_ONE reads
// the field of the first element of an array of rows; UNWRAP maps every element of an
// array of rows to its field (or reads the field of one row). The type rule checks that
// the rows have one field; both roads address it by the name of the first field.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodePtr;
using T = DataTypeEnum;

NodePtr sqlg_unwrap_one(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr expr = b.p("expr");
  const dm::TypePtr type = b.gto(expr);
  NodePtr e = b.recurse(expr);
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION && type->is_row())
    return sqltree::func("unwrap", {std::move(e)});
  const std::string field = sqlg_first_row_field_name(type);
  if (type->is_array_of_rows())
    e = sqlg_array_element_at(b, std::move(e), sqltree::number_literal(1));
  return sqlg_row_field(language, std::move(e), field);
}

NodePtr sqlg_unwrap(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr expr = b.p("expr");
  const dm::TypePtr type = b.gto(expr);
  NodePtr e = b.recurse(expr);
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) return sqltree::func("unwrap", {std::move(e)});
  const std::string field = sqlg_first_row_field_name(type);
  if (!type->is_array_of_rows()) return sqlg_row_field(language, std::move(e), field);
  NodePtr lambda =
      sqltree::lambda({"x"}, sqlg_lambda_row_field(language, sqltree::column("x"), field));
  return Node::make(Kind::Transform,
                    {{Key::this_, std::move(e)}, {Key::expression, std::move(lambda)}});
}

}  // namespace lumora::translator::functions
