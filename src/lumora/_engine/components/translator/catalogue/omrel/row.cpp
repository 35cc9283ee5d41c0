#include "lumora/_engine/components/translator/catalogue/omrel/row.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

NodeList lowered_args(const sqlg::SqlgBuild& b, const char* param) {
  NodeList out;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p(param))) out.push_back(b.recurse(e));
  return out;
}

// The fields of the rows of an array-of-rows type.
const std::vector<dm::RowField>& element_fields(const dm::TypePtr& array_type) {
  return array_type->get_array_inner_type()->get_row_inner_type();
}

NodePtr cast_node(NodePtr value, NodePtr to) {
  return Node::make(Kind::Cast, {{Key::this_, std::move(value)}, {Key::to, std::move(to)}});
}

NodePtr transform(NodePtr array, NodePtr body, NodePtr parameter) {
  NodePtr lambda = Node::make(Kind::Lambda, {{Key::this_, std::move(body)},
                                             {Key::expressions, NodeList{std::move(parameter)}}});
  return Node::make(Kind::Transform, {{Key::this_, std::move(array)}, {Key::expression, lambda}});
}

// row[i] for a number literal position i written for the library's default offset (0);
// the dialect's rendering turns it into its own offset.
NodePtr subscript(NodePtr row, std::size_t position) {
  return Node::make(
      Kind::Bracket,
      {{Key::this_, std::move(row)},
       {Key::expressions, NodeList{sqltree::number_literal(static_cast<std::int64_t>(position))}}});
}

// Fields paired with values in order. The type rules make both lists equally long; a
// build where they differ would drop values or leave fields empty, so it is refused.
std::vector<std::pair<std::string, NodePtr>> paired_fields(const char* function,
                                                           const std::vector<dm::RowField>& fields,
                                                           std::size_t first_field,
                                                           const NodeList& values) {
  if (fields.size() - first_field != values.size()) {
    throw shared::ApplicationException(
        std::string(function) + "-FIELD-COUNT-MISMATCH",
        std::string(function) + "() adds " + std::to_string(values.size()) +
            " values but its type has " + std::to_string(fields.size() - first_field) +
            " new fields.");
  }
  std::vector<std::pair<std::string, NodePtr>> pairs;
  for (std::size_t i = 0; i < values.size(); ++i)
    pairs.emplace_back(fields[first_field + i].name, values[i]);
  return pairs;
}

// BigQuery rows have no field insertion: each base row becomes SELECT AS STRUCT of its
// fields by name and the added values, over the unnested base in its order. ARRAY(SELECT
// ...) of a NULL array is an empty array, so a NULL base is kept NULL; the cast names the
// fields as the feature's type does.
NodePtr bigquery_carry(const sqlg::SqlgBuild& b, NodePtr base,
                       const std::vector<dm::RowField>& fields, std::size_t base_fields,
                       const NodeList& added) {
  NodePtr query = sqlg_parse_fixed(
      "SELECT AS STRUCT _lu_base_row FROM UNNEST(_lu_array1) AS _lu_base_row WITH OFFSET AS "
      "_lu_base_pos ORDER BY _lu_base_pos",
      "bigquery", "CARRY-BIGQUERY-TEXT-PARSE", "Failed to read the BigQuery text of CARRY().");
  query = sqlg_replace_column(query, "_lu_array1", base);
  NodeList items;
  for (std::size_t i = 0; i < base_fields; ++i) {
    items.push_back(
        sqltree::dot(sqltree::column("_lu_base_row"),
                     sqlg::row_field_identifier(fields[i].name, LanguageEnum::BIGQUERY)));
  }
  for (auto& [name, value] : paired_fields("CARRY", fields, base_fields, added)) {
    items.push_back(sqltree::alias_(std::move(value),
                                    sqlg::row_field_identifier(name, LanguageEnum::BIGQUERY)));
  }
  query->put(Key::expressions, std::move(items));
  NodePtr rows = sqltree::case_({{sqltree::is_null(base->copy()), sqltree::null()}},
                                sqltree::anonymous("ARRAY", {std::move(query)}));
  return sqltree::cast(std::move(rows), b.type_for());
}

// BigQuery has no lambda over an array: the positions 0 .. the greatest length - 1 are
// unnested and each array of rows is joined to them by its offset, its fields read by name.
// A NULL array counts as empty (BigQuery's GREATEST is NULL once any length is), and as
// ARRAY(SELECT ...) is never NULL, the merge is made NULL when every argument is a NULL
// array, as DuckDB's GREATEST of NULL lengths makes it.
NodePtr bigquery_array_merge(const sqlg::SqlgBuild& b,
                             const std::vector<std::pair<dm::ExprPtr, dm::TypePtr>>& args) {
  std::string text = "SELECT AS STRUCT _lu_fields FROM UNNEST(GENERATE_ARRAY(0, GREATEST(";
  std::map<std::string, NodePtr> filled;
  NodeList items;
  NodeList all_null;
  bool scalar = false;
  std::string joins;
  std::size_t rows = 0;
  for (std::size_t n = 0; n < args.size(); ++n) {
    const auto& [e, t] = args[n];
    if (n > 0) text += ", ";
    if (!t->is_array()) {
      text += "0";
      scalar = true;
      continue;
    }
    NodePtr array = b.recurse(e);
    const std::string length = "_lu_len" + std::to_string(n);
    text += length;
    filled[pycompat::upper(length)] =
        sqlg::sqlg_func("COALESCE", {sqlg_array_len(b, array), sqltree::number_literal(0)});
    all_null.push_back(sqltree::is_null(array->copy()));
    if (!t->is_array_of_rows()) continue;
    const std::string k = std::to_string(rows++);
    const std::string placeholder = "_lu_arr" + k;
    filled[pycompat::upper(placeholder)] = array;
    joins += " LEFT JOIN (SELECT *, _lu_o AS _lu_o" + k + " FROM UNNEST(" + placeholder +
             ") WITH OFFSET AS _lu_o) AS _lu_a" + k + " ON _lu_i = _lu_a" + k + "._lu_o" + k;
    for (const dm::RowField& f : element_fields(t))
      items.push_back(sqltree::dot(sqltree::column("_lu_a" + k),
                                   sqlg::row_field_identifier(f.name, LanguageEnum::BIGQUERY)));
  }
  if (items.empty()) return nullptr;
  text += ") - 1)) AS _lu_i" + joins + " ORDER BY _lu_i";
  NodePtr query = sqlg_parse_fixed(text, "bigquery", "ARRAY-MERGE-FN-BIGQUERY-TEXT-PARSE",
                                   "Failed to read the BigQuery text of ARRAY_MERGE_FN().");
  // One pass over the text's own columns: an argument's columns are never read as
  // placeholders.
  query = query->transform([&](const NodePtr& node) -> NodePtr {
    if (!node->is(Kind::Column)) return node;
    const auto it = filled.find(pycompat::upper(node->name()));
    return it == filled.end() ? node : it->second->copy();
  });
  query->put(Key::expressions, std::move(items));
  NodePtr merged = sqltree::anonymous("ARRAY", {std::move(query)});
  if (scalar) return merged;
  return sqltree::case_({{sqltree::and_(std::move(all_null)), sqltree::null()}}, std::move(merged));
}

}  // namespace

// --- tree builders -------------------------------------------------------------------

NodePtr sqlg_row_constructor(const sqlg::SqlgBuild& b) {
  const dm::TypePtr type = model::get_feature_type(b.identifier, b.ctx.local_features);
  if (!type->is_row()) {
    throw shared::ApplicationException(
        "ROW-CONSTRUCTOR-TYPE", "ROW_CONSTRUCTOR() expected a ROW type on feature " +
                                    pycompat::repr_str(b.identifier) + "; got " + type->repr() +
                                    ".");
  }
  const std::vector<dm::RowField>& fields = type->get_row_inner_type();
  NodeList values = lowered_args(b, "expressions");
  const std::size_t pairs = std::min(fields.size(), values.size());
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      std::vector<std::pair<std::string, NodePtr>> named;
      for (std::size_t i = 0; i < pairs; ++i) named.emplace_back(fields[i].name, values[i]);
      return sqlg_struct_pack(LanguageEnum::DUCKDB, named);
    }
    case LanguageEnum::TRINO:
      return cast_node(sqlg::sqlg_func("ROW", std::move(values)), b.type_for());
    case LanguageEnum::BIGQUERY:
      return cast_node(Node::make(Kind::Struct, {{Key::expressions, std::move(values)}}),
                       b.type_for());
    case LanguageEnum::DATAFUSION: {
      NodeList args;
      for (std::size_t i = 0; i < pairs; ++i) {
        args.push_back(sqltree::string_literal(pycompat::lower(fields[i].name)));
        args.push_back(values[i]);
      }
      return sqlg::sqlg_func("NAMED_STRUCT", std::move(args));
    }
    default:
      refuse_dialect(b, "ROW-CONSTRUCTOR-NOT-SUPPORTED-DIALECT",
                     "ROW_CONSTRUCTOR() is not available for SQL dialect ");
  }
}

NodePtr sqlg_carry(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  NodePtr base = b.recurse(b.p("base"));
  const std::size_t base_fields = element_fields(b.gto(b.p("base"))).size();
  const dm::TypePtr type = model::get_feature_type(b.identifier, b.ctx.local_features);
  const std::vector<dm::RowField>& fields = element_fields(type);
  NodeList added = lowered_args(b, "add");
  if (fields.size() < base_fields) {
    throw shared::ApplicationException("CARRY-FIELD-COUNT-MISMATCH",
                                       "CARRY() has fewer fields than its base rows.");
  }

  if (language == LanguageEnum::DATAFUSION) {
    NodePtr packed = sqlg_struct_pack(language, paired_fields("CARRY", fields, base_fields, added));
    NodePtr repeated =
        sqlg::sqlg_func("array_repeat", {std::move(packed), sqlg_array_len(b, base)});
    return sqltree::cast(sqlg::sqlg_func("zip_merge", {base, std::move(repeated)}), b.type_for());
  }
  if (language == LanguageEnum::BIGQUERY)
    return bigquery_carry(b, std::move(base), fields, base_fields, added);
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(b, "CARRY-NOT-SUPPORTED-DIALECT", "CARRY() is not available for SQL dialect ");
  }
  // Trino and DuckDB match names without regard to case, so a lambda's own x would hide a
  // feature X that an added value reads (DuckDB gave the element itself to an added field x
  // holding X); the row takes a name no feature column takes.
  NodePtr x = sqltree::to_identifier("_lu_x");
  NodePtr row;
  if (language == LanguageEnum::DUCKDB) {
    NodeList args{x};
    for (auto& [name, value] : paired_fields("CARRY", fields, base_fields, added)) {
      args.push_back(
          Node::make(Kind::PropertyEQ, {{Key::this_, sqlg::row_field_identifier(name, language)},
                                        {Key::expression, std::move(value)}}));
    }
    row = sqlg::sqlg_func("struct_insert", std::move(args));
  } else {
    // Trino rows have no field insertion: the base fields by position, then the values.
    NodeList values;
    for (std::size_t i = 0; i < base_fields; ++i) values.push_back(subscript(x->copy(), i));
    for (NodePtr& v : added) values.push_back(std::move(v));
    row = sqlg_positional_row(std::move(values));
  }
  return sqltree::cast(transform(std::move(base), std::move(row), x), b.type_for());
}

NodePtr sqlg_merge_fn(const sqlg::SqlgBuild& b) {
  const std::vector<dm::ExprPtr> args = b.inner_exprs(b.p("expressions"));
  NodeList rows;
  for (const dm::ExprPtr& e : args) rows.push_back(b.recurse(e));
  if (rows.empty()) {
    b.raise_user_exception("MERGE-FN-EMPTY",
                           "MERGE_FN() requires at least one row expression when defining " +
                               b.defining_feature_label() + ".");
  }
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return rows.size() == 1 ? rows.front() : sqlg::sqlg_func("struct_concat", std::move(rows));
    case LanguageEnum::DATAFUSION:
      return rows.size() == 1 ? rows.front() : sqlg::sqlg_func("struct_merge", std::move(rows));
    case LanguageEnum::TRINO: {
      // Each row's fields by position (the first field is position 0 for the library's
      // default offset, which Trino writes as 1), first argument first.
      NodeList fields;
      for (std::size_t a = 0; a < args.size(); ++a) {
        const std::size_t count = b.gto(args[a])->get_row_inner_type().size();
        for (std::size_t i = 0; i < count; ++i) fields.push_back(subscript(rows[a], i));
      }
      return sqltree::cast(sqlg::sqlg_func("ROW", std::move(fields)), b.type_for());
    }
    case LanguageEnum::BIGQUERY: {
      NodeList fields;
      for (std::size_t a = 0; a < args.size(); ++a) {
        for (const dm::RowField& f : b.gto(args[a])->get_row_inner_type())
          fields.push_back(sqltree::dot(rows[a], sqltree::to_identifier(f.name)));
      }
      return sqltree::cast(Node::make(Kind::Struct, {{Key::expressions, std::move(fields)}}),
                           b.type_for());
    }
    default:
      refuse_dialect(b, "MERGE-FN-NOT-SUPPORTED-DIALECT",
                     "MERGE_FN() is not available for SQL dialect ");
  }
}

NodePtr sqlg_array_merge_fn(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  std::vector<std::pair<dm::ExprPtr, dm::TypePtr>> args;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("expressions"))) args.emplace_back(e, b.gto(e));
  const auto no_arrays = [&b]() {
    b.raise_user_exception(
        "ARRAY-MERGE-FN-NO-ARRAYS",
        "ARRAY_MERGE_FN() requires at least one array-of-rows argument when defining " +
            b.defining_feature_label() + ".");
  };

  if (language == LanguageEnum::DATAFUSION) {
    NodeList arrays;
    for (const auto& [e, t] : args) {
      if (t->is_array()) arrays.push_back(b.recurse(e));
    }
    if (arrays.empty()) no_arrays();
    return sqltree::cast(sqlg::sqlg_func("zip_merge", std::move(arrays)), b.type_for());
  }
  if (language == LanguageEnum::BIGQUERY) {
    NodePtr merged = bigquery_array_merge(b, args);
    if (!merged) no_arrays();
    return merged;
  }
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(b, "ARRAY-MERGE-FN-NOT-SUPPORTED-DIALECT",
                   "ARRAY_MERGE_FN() is not available for SQL dialect ");
  }
  NodeList lengths;
  // On Trino, one IS NULL test per array: the merge is NULL when every array is NULL, as
  // DuckDB's GREATEST of their NULL lengths makes it, and never when a scalar counts 0.
  NodeList all_null;
  bool scalar = false;
  for (const auto& [e, t] : args) {
    if (!t->is_array()) {
      lengths.push_back(sqltree::number_literal(0));
      scalar = true;
      continue;
    }
    NodePtr length = sqlg_array_len(b, b.recurse(e));
    // A NULL array counts as empty. DuckDB's GREATEST skips NULLs by itself; Trino's
    // returns NULL when any argument is NULL, which would drop the whole merge.
    if (language == LanguageEnum::TRINO) {
      length = sqlg::sqlg_func("COALESCE", {std::move(length), sqltree::number_literal(0)});
      all_null.push_back(sqltree::is_null(b.recurse(e)));
    }
    lengths.push_back(std::move(length));
  }
  if (lengths.empty()) no_arrays();
  NodePtr count = lengths.front();
  if (lengths.size() > 1) {
    count = Node::make(Kind::Greatest,
                       {{Key::this_, lengths.front()},
                        {Key::expressions, NodeList(lengths.begin() + 1, lengths.end())}});
    count->put(Key::intern("ignore_nulls"), true);
  }
  // On Trino, whose names are case-insensitive even quoted, the position takes a name no
  // feature column takes, so that an array I read inside the lambda stays the array.
  NodePtr i = sqltree::to_identifier(language == LanguageEnum::TRINO ? "_lu_i" : "i");
  NodeList fields;
  for (const auto& [e, t] : args) {
    if (!t->is_array_of_rows()) continue;
    NodePtr element = sqlg_array_element_at(b, b.recurse(e), i);
    for (const dm::RowField& f : element_fields(t)) {
      NodePtr access = sqlg_row_field(language, element, f.name);
      if (language == LanguageEnum::TRINO) {
        // Past the end of a shorter array the element is NULL; Trino refuses a field
        // access on a NULL row, so the access is guarded.
        access = Node::make(Kind::If, {{Key::this_, sqltree::is_null(element->copy())},
                                       {Key::true_, sqltree::null()},
                                       {Key::false_, std::move(access)}});
      }
      fields.push_back(std::move(access));
    }
  }
  if (fields.empty()) no_arrays();
  NodePtr series;
  if (language == LanguageEnum::TRINO) {
    // Trino's SEQUENCE(1, 0) counts down to [1, 0], whose position 0 ELEMENT_AT refuses,
    // where arrays that are all empty give no position: the walk runs from 0 without its 0.
    series = sqltree::func(
        "ARRAY_REMOVE", {Node::make(Kind::GenerateSeries,
                                    {{Key::start, sqltree::number_literal(0)}, {Key::end, count}}),
                         sqltree::number_literal(0)});
  } else {
    series = Node::make(Kind::GenerateSeries,
                        {{Key::start, sqltree::number_literal(1)}, {Key::end, count}});
  }
  NodePtr row = language == LanguageEnum::DUCKDB ? sqlg::sqlg_func("row", std::move(fields))
                                                 : sqlg_positional_row(std::move(fields));
  NodePtr merged = sqltree::cast(transform(std::move(series), std::move(row), i), b.type_for());
  if (language != LanguageEnum::TRINO || scalar) return merged;
  return sqltree::case_({{sqltree::and_(std::move(all_null)), sqltree::null()}}, std::move(merged));
}

// The tree builders named by the row module's records (catalogue/data/omrel_row.json).
namespace trees {
NodePtr row_constructor_tree(const sqlg::SqlgBuild& b) { return sqlg_row_constructor(b); }
NodePtr carry_tree(const sqlg::SqlgBuild& b) { return sqlg_carry(b); }
NodePtr merge_fn_tree(const sqlg::SqlgBuild& b) { return sqlg_merge_fn(b); }
NodePtr array_merge_fn_tree(const sqlg::SqlgBuild& b) { return sqlg_array_merge_fn(b); }
}  // namespace trees

}  // namespace lumora::translator::functions
