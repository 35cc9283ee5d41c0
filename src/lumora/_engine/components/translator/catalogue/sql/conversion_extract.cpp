// EXTRACT and its accessor form base[field, ...]: fields of a ROW, or of every ROW of an
// array, by 1-based position or by name, optionally renamed with AS.
//
// The type rule of EXTRACT has checked the call and computed the result type (the field's
// type, a ROW of the selected fields under their output names, or an array of either)
// before either emitter runs. Every tree and template except DataFusion's ends in a cast
// to that type, which also gives the selected members their output names. DataFusion
// hands the selection to its EXTRACT_FIELD function, which resolves and renames the fields
// itself. Field names reach SQL in lower case; the lambda variable of the array forms is x.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

constexpr const char* kLambdaVariable = "x";

// --- tree builders ----------------------------------------------------------------------

// One field of one row: the subscript row[position] when a position is given (written as
// the 1-based index it is, in every dialect; struct_extract_at on DuckDB), else the quoted
// lower-case name on the row.
// A column base takes the qualifier place, c."name", which the targets read as field
// access on the column. On DuckDB a field of the lambda's parameter is read as x['name']:
// DuckDB binds x."name" to a column named x of the FROM before the parameter.
NodePtr sqlg_extract_field_value(const sqlg::SqlgBuild& b, const NodePtr& base,
                                 const dm::ExprPtr& field, const dm::ExprPtr& position,
                                 bool lambda_parameter = false) {
  if (b.ne(position)) {
    // DuckDB subscripts only unnamed structs by number; struct_extract_at reads a named
    // one by its 1-based position.
    if (b.ctx.base_language == LanguageEnum::DUCKDB)
      return sqltree::anonymous("struct_extract_at", {base, b.recurse(position)});
    // The position is already in the target's own numbering: no shift.
    const std::int64_t offset =
        sqltree::get_dialect(sqlg::dialect_name(b.ctx.base_language)).settings.index_offset;
    return Node::make(Kind::Bracket, {{Key::this_, base},
                                      {Key::expressions, NodeList{b.recurse(position)}},
                                      {Key::offset, offset}});
  }
  // DuckDB's row fields are named by its own rule (with the debug suffix when that is on).
  if (lambda_parameter && b.ctx.base_language == LanguageEnum::DUCKDB)
    return sqlg_lambda_row_field(LanguageEnum::DUCKDB, base, field->get_value_str());
  const std::string field_name = sqlg_row_field_key(b.ctx.base_language, field->get_value_str());
  NodePtr name = sqltree::to_identifier(field_name, true);
  if (base->is(Kind::Column)) return sqltree::column(std::move(name), base->this_());
  return sqltree::dot(base, std::move(name));
}

// EXTRACT_FIELD(base, NAMED_STRUCT(field, '_', ...)[, NAMED_STRUCT(output name, '_', ...)]).
NodePtr sqlg_df_extract_field(NodePtr base, const std::vector<std::string>& field_names,
                              const std::vector<std::string>& as_field_names) {
  const auto names_struct = [](const std::vector<std::string>& names) {
    NodeList members;
    for (const std::string& name : names) {
      // The member name is a string key: as an identifier it would count against the
      // query's own column names, which DataFusion compares in lower case.
      members.push_back(Node::make(Kind::PropertyEQ,
                                   {{Key::this_, sqltree::string_literal(pycompat::lower(name))},
                                    {Key::expression, sqltree::string_literal("_")}}));
    }
    return Node::make(Kind::Struct, {{Key::expressions, std::move(members)}});
  };
  NodeList args{std::move(base), names_struct(field_names)};
  if (!as_field_names.empty()) {
    if (as_field_names.size() != field_names.size()) {
      throw shared::ApplicationException(
          "EXTRACT-AS-FIELDS-LENGTH", "EXTRACT() got " + std::to_string(field_names.size()) +
                                          " fields and " + std::to_string(as_field_names.size()) +
                                          " output names.");
    }
    std::vector<std::string> renamed;
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      renamed.push_back(as_field_names[i].empty() ? field_names[i] : as_field_names[i]);
    }
    args.push_back(names_struct(renamed));
  }
  return sqlg::sqlg_func("EXTRACT_FIELD", std::move(args));
}

NodePtr sqlg_df_extract(const sqlg::SqlgBuild& b, NodePtr base, const dm::ExprPtr& fields,
                        const dm::ExprPtr& as_fields) {
  std::vector<std::string> names;
  std::vector<std::string> output_names;
  if (fields->is_array()) {
    const std::vector<dm::ExprPtr> items = b.inner_exprs(fields);
    for (const dm::ExprPtr& field : items) names.push_back(field->get_value_str());
    if (b.ne(as_fields) && as_fields->is_array()) {
      const std::vector<dm::ExprPtr> outputs = b.inner_exprs(as_fields);
      for (std::size_t i = 0; i < items.size() && i < outputs.size(); ++i) {
        output_names.push_back(outputs[i]->is_not_empty() ? outputs[i]->get_value_str() : names[i]);
      }
    }
  } else {
    names.push_back(fields->get_value_str());
    if (b.ne(as_fields) && !as_fields->is_array() && as_fields->is_not_empty()) {
      output_names.push_back(as_fields->get_value_str());
    }
  }
  return sqlg_df_extract_field(std::move(base), names, output_names);
}

[[noreturn]] void refuse_base(const sqlg::SqlgBuild& b, const dm::Type& base_type, bool list) {
  b.raise_user_exception("EXTRACT-NOT-SUPPORTED",
                         std::string(list ? "EXTRACT() multi-field form is not available"
                                          : "EXTRACT() is not available") +
                             " for base type " + base_type.serialize(LanguageEnum::OMREL) +
                             " when defining " + b.defining_feature_label() + ".");
}

// The mapping of an array: LIST_TRANSFORM on DuckDB, transform elsewhere. BigQuery has
// no lambdas: ARRAY(SELECT [AS STRUCT] body FROM UNNEST(base) AS x WITH OFFSET AS _lu_pos
// ORDER BY _lu_pos), with the struct's members as the body's items, ordered by the offset
// because an array subquery gives its elements in no set order otherwise.
NodePtr map_array(const sqlg::SqlgBuild& b, NodePtr base, NodePtr body) {
  if (b.ctx.base_language == LanguageEnum::BIGQUERY) {
    const bool as_struct = body->is(Kind::Struct);
    NodeList items;
    if (!as_struct) items.push_back(std::move(body));
    for (const NodePtr& member : as_struct ? body->expressions() : NodeList{}) {
      items.push_back(member->is(Kind::PropertyEQ)
                          ? sqltree::alias_(member->expression(), member->this_())
                          : member);
    }
    NodePtr select = sqltree::select(std::move(items));
    if (as_struct) select->set(Key::kind, "STRUCT");
    select->from_(
        sqltree::unnest({std::move(base)}, kLambdaVariable, {}, sqltree::to_identifier("_lu_pos")));
    select->order_by({sqltree::ordered(sqltree::column("_lu_pos"))});
    return sqltree::anonymous("ARRAY", {std::move(select)});
  }
  NodePtr lambda = sqltree::lambda({kLambdaVariable}, std::move(body));
  if (b.ctx.base_language == LanguageEnum::DUCKDB) {
    return Node::make(Kind::Transform,
                      {{Key::this_, std::move(base)}, {Key::expression, std::move(lambda)}});
  }
  return sqlg::sqlg_func("transform", {std::move(base), std::move(lambda)});
}

// Whether `node` builds its row itself (a struct or row constructor, cast or not), which
// is never NULL.
bool built_here(const NodePtr& node) {
  const Node* at = node.get();
  while (at != nullptr && at->is(Kind::Cast)) at = at->this_().get();
  if (at == nullptr) return false;
  if (at->is(Kind::Struct)) return true;
  return at->is(Kind::Anonymous) && pycompat::upper(at->text(Key::this_)) == "ROW";
}

}  // namespace

// The entry point of the EXTRACT record (catalogue/data/conversion.json).
namespace trees {

NodePtr extract_tree(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr base_expr = b.p("base");
  const dm::ExprPtr fields = b.p("fields");
  const dm::ExprPtr positions = b.p("positions");
  const dm::ExprPtr as_fields = b.p("as_fields");
  const dm::TypePtr base_type = b.gto(base_expr);
  NodePtr base = b.recurse(base_expr);
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION)
    return sqlg_df_extract(b, std::move(base), fields, as_fields);

  if (fields->is_array()) {
    const std::vector<dm::ExprPtr> field_list = b.inner_exprs(fields);
    const std::vector<dm::ExprPtr> position_list =
        positions->is_array() ? b.inner_exprs(positions)
                              : std::vector<dm::ExprPtr>(field_list.size(), positions);
    // DuckDB and Trino build an unnamed row (Trino has no untyped named struct); the
    // closing cast names its members. The other dialects build a struct of the names.
    const bool positional = language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO;
    const auto row_of = [&](const NodePtr& source, bool lambda_parameter) {
      NodeList values;
      std::vector<std::pair<std::string, NodePtr>> members;
      for (std::size_t i = 0; i < field_list.size() && i < position_list.size(); ++i) {
        NodePtr value =
            sqlg_extract_field_value(b, source, field_list[i], position_list[i], lambda_parameter);
        if (positional) {
          values.push_back(std::move(value));
          continue;
        }
        // A member chosen by position has no name of its own; the closing cast names it,
        // so a distinct placeholder serves.
        std::string name =
            field_list[i]->is_not_empty() ? field_list[i]->get_value_str() : std::string();
        if (name.empty()) name = "_extract_" + std::to_string(i + 1);
        members.emplace_back(std::move(name), std::move(value));
      }
      return positional ? sqlg_positional_row(std::move(values))
                        : sqlg_struct_pack(language, members);
    };
    // A row of the fields is never NULL: a NULL row (or element) stays NULL rather than a
    // row of NULLs.
    const auto kept_null = [](const NodePtr& source, NodePtr row) {
      return sqltree::case_({{sqltree::is_null(source), sqltree::null()}}, std::move(row));
    };
    if (base_type->is_row()) {
      // A base the planner wrote in place as a row constructor is never NULL: it is written
      // once for each field and not once more for a test.
      if (built_here(base)) return sqltree::cast(row_of(base, false), b.type_for());
      return sqltree::cast(kept_null(base, row_of(base, false)), b.type_for());
    }
    if (base_type->is_array_of_rows()) {
      const NodePtr x = sqltree::to_identifier(kLambdaVariable);
      // BigQuery's arrays hold no NULL element, and its mapping selects the struct's members.
      NodePtr element = row_of(x, true);
      if (language != LanguageEnum::BIGQUERY) element = kept_null(x, std::move(element));
      NodePtr mapped = map_array(b, std::move(base), std::move(element));
      return sqltree::cast(std::move(mapped), b.type_for());
    }
    refuse_base(b, *base_type, true);
  }

  if (base_type->is_array_of_rows()) {
    NodePtr x = sqltree::to_identifier(kLambdaVariable);
    NodePtr body = b.ne(positions) || language == LanguageEnum::DUCKDB
                       ? sqlg_extract_field_value(b, x, fields, positions, true)
                       : sqlg_row_field(language, x, fields->get_value_str());
    return sqltree::cast(map_array(b, std::move(base), std::move(body)), b.type_for());
  }
  if (base_type->is_row()) {
    // SQLite keeps rows as JSON text.
    NodePtr value =
        language == LanguageEnum::SQLITE
            ? Node::make(Kind::JSONExtract,
                         {{Key::this_, std::move(base)},
                          {Key::expression, sqltree::string_literal(
                                                "$." + pycompat::lower(fields->get_value_str()))}})
            : sqlg_extract_field_value(b, base, fields, positions);
    return sqltree::cast(std::move(value), b.type_for());
  }
  refuse_base(b, *base_type, false);
}

}  // namespace trees

}  // namespace lumora::translator::functions
