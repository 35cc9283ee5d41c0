// DataFusion value rebuild: a row or an array of rows rebuilt field by field with the
// target names, because a DataFusion cast cannot rename struct fields.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

using FieldPairs = std::vector<std::pair<std::string, NodePtr>>;

// CASE WHEN value IS NULL THEN NULL ELSE built END: a NULL row or array stays NULL.
NodePtr null_guarded(const NodePtr& value, NodePtr built) {
  // Needed because NAMED_STRUCT over the fields of a NULL row would give a row of NULL fields,
  // which is not itself NULL.
  return sqltree::case_({{sqltree::is_null(value), sqltree::null()}}, std::move(built));
}

// Has to run before rebuilt_fields, which indexes the target by the source's field count. A source
// (a, b) and a target (x, y, z) are reported as 2 source and 3 target; names and types are not
// compared.
void check_arity(const sqlg::SqlgBuild& b, const std::vector<dm::RowField>& source,
                 const std::vector<dm::RowField>& target, const char* code, const char* what) {
  if (source.size() == target.size()) return;
  b.raise_user_exception(code, std::string("CAST to ") + what +
                                   " requires the same number of fields as the source; got " +
                                   std::to_string(source.size()) + " source and " +
                                   std::to_string(target.size()) + " target when defining " +
                                   b.defining_feature_label() + ".");
}

// Fields pair by position, not by name: (a BIGINT) to (x DOUBLE) reads field a, casts it to DOUBLE
// and stores it under x. The mutual recursion with sqlg_df_rebuild_value carries nested rows
// through the same renaming.
FieldPairs rebuilt_fields(const sqlg::SqlgBuild& b, const NodePtr& base,
                          const std::vector<dm::RowField>& source,
                          const std::vector<dm::RowField>& target) {
  FieldPairs pairs;
  for (std::size_t i = 0; i < source.size(); ++i) {
    NodePtr access = sqlg_row_field_bracket(base, source[i].name, b.ctx.base_language);
    pairs.emplace_back(target[i].name, sqlg_df_rebuild_value(b, access, *source[i].field_type,
                                                             *target[i].field_type));
  }
  return pairs;
}

}  // namespace

// Arguments alternate name and value, and the names are lowercased: a field X with value v becomes
// NAMED_STRUCT('x', v).
NodePtr sqlg_df_named_struct(const FieldPairs& fields) {
  NodeList args;
  for (const auto& [name, value] : fields) {
    args.push_back(sqltree::string_literal(pycompat::lower(name)));
    args.push_back(value);
  }
  return sqlg::sqlg_func("NAMED_STRUCT", std::move(args));
}

// Descends through both types in step. Only a pair of rows or a pair of arrays of rows is rebuilt;
// any other pair, such as two arrays of scalars, ends at the plain cast at the bottom.
NodePtr sqlg_df_rebuild_value(const sqlg::SqlgBuild& b, const NodePtr& value,
                              const dm::Type& source_type, const dm::Type& target_type) {
  if (source_type.is_row() && target_type.is_row()) {
    const auto& source = source_type.get_row_inner_type();
    const auto& target = target_type.get_row_inner_type();
    check_arity(b, source, target, "CAST-ROW-ARITY", "ROW");
    return null_guarded(value, sqlg_df_named_struct(rebuilt_fields(b, value, source, target)));
  }
  if (source_type.is_array_of_rows() && target_type.is_array_of_rows()) {
    const auto& source = source_type.get_array_inner_type()->get_row_inner_type();
    const auto& target = target_type.get_array_inner_type()->get_row_inner_type();
    check_arity(b, source, target, "CAST-ARRAY-ROW-ARITY", "ARRAY<ROW>");
    // The same name serves at each nesting depth. An inner array is read from the outer x outside
    // the inner lambda, and the inner body reads just its own x.
    NodePtr x = sqltree::to_identifier("x");
    // A NULL element stays NULL, as the NULL array does.
    NodePtr lambda = Node::make(
        Kind::Lambda,
        {{Key::this_, null_guarded(x, sqlg_df_named_struct(rebuilt_fields(b, x, source, target)))},
         {Key::expressions, NodeList{x}}});
    NodePtr transform =
        Node::make(Kind::Transform, {{Key::this_, value}, {Key::expression, std::move(lambda)}});
    return null_guarded(value, std::move(transform));
  }
  return sqltree::cast(value, sqlg::type_to_sqlglot(target_type, b.ctx.base_language));
}

}  // namespace lumora::translator::functions
