#include "lumora/_engine/components/translator/catalogue/omrel/row.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"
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
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(b, "CARRY-NOT-SUPPORTED-DIALECT", "CARRY() is not available for SQL dialect ");
  }
  NodePtr x = sqltree::to_identifier("x");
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
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(b, "ARRAY-MERGE-FN-NOT-SUPPORTED-DIALECT",
                   "ARRAY_MERGE_FN() is not available for SQL dialect ");
  }
  NodeList lengths;
  for (const auto& [e, t] : args) {
    if (!t->is_array()) {
      lengths.push_back(sqltree::number_literal(0));
      continue;
    }
    NodePtr length = sqlg_array_len(b, b.recurse(e));
    // A NULL array counts as empty. DuckDB's GREATEST skips NULLs by itself; Trino's
    // returns NULL when any argument is NULL, which would drop the whole merge.
    if (language == LanguageEnum::TRINO)
      length = sqlg::sqlg_func("COALESCE", {std::move(length), sqltree::number_literal(0)});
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
  NodePtr i = sqltree::to_identifier("i");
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
  NodePtr series = Node::make(Kind::GenerateSeries,
                              {{Key::start, sqltree::number_literal(1)}, {Key::end, count}});
  NodePtr row = language == LanguageEnum::DUCKDB ? sqlg::sqlg_func("row", std::move(fields))
                                                 : sqlg_positional_row(std::move(fields));
  return sqltree::cast(transform(std::move(series), std::move(row), i), b.type_for());
}

// --- entries -------------------------------------------------------------------------

dm::FunctionConfig row_constructor_function() {
  dm::FunctionConfig fn;
  fn.name = "ROW_CONSTRUCTOR";
  fn.category = FunctionCategoryEnum::INTERNAL;
  fn.has_operator_form = true;
  fn.positions = std::vector<std::string>{"expressions", "fields"};
  fn.evaluation_kind = {EvaluationKindEnum::DYNAMIC_ARRAY, EvaluationKindEnum::DYNAMIC_FULL};
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       "STRUCT_PACK({% for field, expr in zip(gto(identifier).fields, gie(p('expressions'))) "
       "%}{{ wi(field.name|lower) }} := {{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor "
       "%})"},
      {LanguageEnum::TRINO,
       "CAST(ROW({% for expr in gie(p('expressions')) %}{{ tplexpr(expr) }}{{ ', ' if not "
       "loop.last }}{% endfor %}) AS {{ gt(identifier) }})"},
      {LanguageEnum::BIGQUERY,
       "CAST(STRUCT({% for expr in gie(p('expressions')) %}{{ tplexpr(expr) }}{{ ', ' if not "
       "loop.last }}{% endfor %}) AS {{ gt(identifier, include_parameters=False) }})"},
      {LanguageEnum::DATAFUSION,
       "NAMED_STRUCT({% for field, expr in zip(gto(identifier).fields, gie(p('expressions'))) "
       "%}{{ sql_string(field.name|lower) }}, {{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% "
       "endfor %})"},
  };
  fn.sqlglot_builder = &sqlg_row_constructor;
  fn.doc = records::function_doc(
      "Constructs a row structure from a list of expressions with named fields", std::nullopt, {},
      {dm::DocParam{"expressions", "ARRAY<EXPRESSION>",
                    "Array of expressions to use as field "
                    "values"},
       dm::DocParam{"fields", "ARRAY<FIELD>", "Array of field names for the row structure"}},
      dm::DocReturn{"ROW", "A structured row with named fields"},
      "\n- Rows are ordered collections that can hold values of different types.\n- If no field "
      "name is provided, fields are named `field_<position>` (like `field_1`, `field_2`, "
      "`field_3`, etc.)\n- If a field name is provided, that name is used. Names must be "
      "unique.\n- Number of expressions must match number of fields\n- Field names must be "
      "unique within the row\n- Internal function for row construction\n- Used by SQL ROW() "
      "constructor syntax\n");
  fn.examples = {
      dm::example("ROW(1, 'hello', TRUE)", "ROW(1 AS field_1, 'hello' AS field_2, TRUE AS field_3)",
                  {"{field_1: 1, field_2: hello, field_3: true}", DataTypeEnum::ROW},
                  "Basic row construction"),
      dm::example("ROW(42 AS id, 'Alice' AS name)", "ROW(42 AS id, 'Alice' AS name)",
                  {"{id: 42, name: Alice}", DataTypeEnum::ROW}, "Row with named fields"),
  };
  return fn;
}

dm::FunctionConfig carry_function() {
  dm::FunctionConfig fn;
  fn.name = "CARRY";
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  fn.has_operator_form = true;
  fn.linked_operators = {"CARRY_OP"};
  fn.positions = std::vector<std::string>{"base", "add", "as_fields"};
  fn.evaluation_kind = {EvaluationKindEnum::DYNAMIC_FULL, EvaluationKindEnum::DYNAMIC_ARRAY,
                        EvaluationKindEnum::DYNAMIC_FULL};
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  dm::FunctionDoc doc;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES};
  fn.doc = std::move(doc);
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       "CAST(list_transform({{ tplexpr(p('base')) }}, x -> struct_insert(x, {%- set "
       "base_field_count = gto(p('base')).get_array_inner_type().get_row_inner_type()|length "
       "%}{%- for field, expr in "
       "zip(gto(identifier).get_array_inner_type().get_row_inner_type()[base_field_count:], "
       "gie(p('add'))) %}\"{{ field.name }}\" := {{ tplexpr(expr) }}{{ ', ' if not loop.last "
       "}}{%- endfor %})) AS {{ gt(identifier) }})"},
      {LanguageEnum::TRINO,
       "CAST(transform({{ tplexpr(p('base')) }}, x -> CAST(ROW(\n{%- set inner_fields = "
       "gto(p('base')).get_array_inner_type().get_row_inner_type() %}\n{%- for field in "
       "inner_fields %}x[{{ loop.index }}]{{ ', ' }}\n{%- endfor %}\n{%- for expr in "
       "gie(p('add')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}\n{%- endfor %}\n) AS {{ "
       "gto(identifier).get_array_inner_type().serialize(LanguageEnum.TRINO) }})) AS {{ "
       "gt(identifier) }})"},
      {LanguageEnum::BIGQUERY,
       "ARRAY(SELECT AS STRUCT\n{%- set inner_fields = "
       "gto(p('base')).get_array_inner_type().get_row_inner_type() %}\n{%- for field in "
       "inner_fields %} base_row.{{ field.name }}{{ ', ' }}\n{%- endfor %}\n{%- for field, expr "
       "in zip(gto(identifier).get_array_inner_type().get_row_inner_type()[inner_fields|length:], "
       "gie(p('add'))) %}{{ tplexpr(expr) }} AS {{ field.name }}{{ ', ' if not loop.last "
       "}}\n{%- endfor %}\nFROM UNNEST({{ tplexpr(p('base')) }}) AS base_row)"},
      {LanguageEnum::DATAFUSION,
       "ZIP_MERGE({{ tplexpr(p('base')) }}, array_repeat(named_struct(\n{%- set "
       "base_field_count = gto(p('base')).get_array_inner_type().get_row_inner_type()|length "
       "%}\n{%- for field, expr in "
       "zip(gto(identifier).get_array_inner_type().get_row_inner_type()[base_field_count:], "
       "gie(p('add'))) %}\n{{ sql_string(field.name) }}, {{ tplexpr(expr) }}{{ ', ' if not "
       "loop.last "
       "}}\n{%- endfor %}\n), array_length({{ tplexpr(p('base')) }})))"},
  };
  fn.sqlglot_builder = &sqlg_carry;
  return fn;
}

dm::OperatorConfig carry_operator() {
  dm::OperatorConfig op;
  op.name = "CARRY_OP";
  op.display_name = "CARRY";
  op.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  op.linked_functions = {"CARRY"};
  dm::OperatorDoc doc;
  doc.description =
      "Carries one or more scalar values into each row of an array of rows, adding them as new "
      "fields";
  doc.display_order = 850;
  doc.text_diagram = "CARRY( expr AS field [, expr AS field ...] INTO array_of_rows )";
  doc.railroad_diagram =
      "\nDiagram(\n  Sequence(\n    Terminal(\"CARRY\"),\n    Terminal(\"(\"),\n    "
      "NonTerminal(\"expr AS field [ , ... ]\"),\n    Terminal(\"INTO\"),\n    "
      "NonTerminal(\"array_of_rows\"),\n    Terminal(\")\"),\n  )\n)";
  doc.notes = {
      "\n- Adds scalar values as new fields to every row in an array of rows\n- Each scalar is "
      "broadcast (repeated) across all rows\n- Field names come from the AS clause or default to "
      "the feature name\n- Equivalent to ARRAY_MERGE(ZIP(REPEAT(scalar, ARRAY_LENGTH(base)) AS "
      "field), base) but more efficient\n"};
  op.doc = std::move(doc);
  op.examples = {dm::example("CARRY(99 AS n INTO ARRAY[ROW(1 AS a), ROW(2 AS a)])",
                             "ARRAY[ROW(1 AS a, 99 AS n), ROW(2 AS a, 99 AS n)]",
                             {"[{a: 1, n: 99}, {a: 2, n: 99}]", DataTypeEnum::ARRAYROW},
                             "Broadcast scalars as new row fields on every array element")};
  return op;
}

dm::FunctionConfig operator_form_function(std::string name, FunctionCategoryEnum category) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = category;
  dm::FunctionDoc doc;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  fn.doc = std::move(doc);
  return fn;
}

// The merges are typed by their own rules. The templates join the rendered arguments; the
// Trino rows are addressed by field position, the BigQuery ones by field name.
dm::FunctionConfig merge_function() {
  dm::FunctionConfig fn = operator_form_function("MERGE_FN", FunctionCategoryEnum::ROW);
  fn.positions = std::vector<std::string>{"expressions"};
  fn.evaluation_kind = {EvaluationKindEnum::DYNAMIC_ARRAY};
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  const std::string fields_of_each =
      "{% set items = [] %}{% for expr in gie(p('expressions')) %}{% for field in "
      "gto(expr).get_row_inner_type() %}";
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       "struct_concat({% for expr in gie(p('expressions')) %}{{ tplexpr(expr) }}{{ ', ' if not "
       "loop.last }}{% endfor %})"},
      {LanguageEnum::TRINO, fields_of_each + "{% set _ = items.append(tplexpr(expr) ~ '[' ~ "
                                             "loop.index ~ ']') %}{% endfor %}{% endfor "
                                             "%}CAST(ROW({{ items|join(', ') }}) AS {{ "
                                             "gto(identifier).serialize(LanguageEnum.TRINO) }})"},
      {LanguageEnum::BIGQUERY,
       fields_of_each +
           "{% set _ = items.append(tplexpr(expr) ~ '.' ~ field.name) %}{% endfor %}{% endfor "
           "%}CAST(STRUCT({{ items|join(', ') }}) AS {{ "
           "gto(identifier).serialize(LanguageEnum.BIGQUERY) }})"},
      {LanguageEnum::DATAFUSION,
       "struct_merge({% for expr in gie(p('expressions')) %}{{ tplexpr(expr) }}{{ ', ' if not "
       "loop.last }}{% endfor %})"},
  };
  fn.sqlglot_builder = &sqlg_merge_fn;
  fn.linked_operators = {"MERGE_OP"};
  fn.examples = {dm::example("MERGE(ROW(1 AS col1, 'a' AS col2), ROW(1E0 AS col3, TRUE AS col4))",
                             "ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4)",
                             {"{col1: 1, col2: a, col3: 1.0, col4: true}", DataTypeEnum::ROW},
                             "Merge two row values into one row of fields")};
  return fn;
}

// The arrays merged position by position: an index over the longest array (a length of 0
// for an argument that is no array), each array-of-rows argument's fields read at it.
dm::FunctionConfig array_merge_function() {
  dm::FunctionConfig fn = merge_function();
  fn.name = "ARRAY_MERGE_FN";
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  const auto lengths = [](const std::string& call) {
    return "{% set lengths = [] %}{% for expr in gie(p('expressions')) %}{% set _ = "
           "lengths.append(('" +
           call + "(' ~ tplexpr(expr) ~ ')') if gto(expr).is_array() else '0') %}{% endfor %}";
  };
  // `item` is a Jinja expression over `arg` (the rendered argument), `field` and `k` (the
  // number of the array-of-rows argument, from 0).
  const auto fields = [](const std::string& item) {
    return "{% set fields = [] %}{% set ns = namespace(k=0) %}{% for expr in "
           "gie(p('expressions')) %}{% if gto(expr).is_array_of_rows() %}{% set arg = "
           "tplexpr(expr) %}{% set k = ns.k %}{% for field in "
           "gto(expr).get_array_inner_type().get_row_inner_type() %}{% set _ = fields.append(" +
           item + ") %}{% endfor %}{% set ns.k = ns.k + 1 %}{% endif %}{% endfor %}";
  };
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       lengths("ARRAY_LENGTH") + fields("'list_element(' ~ arg ~ ', i).' ~ field.name") +
           "CAST(LIST_TRANSFORM(GENERATE_SERIES(1, GREATEST({{ lengths|join(', ') }})), i -> "
           "ROW({{ fields|join(', ') }})) as {{ gt(identifier) }})"},
      {LanguageEnum::TRINO,
       lengths("cardinality") +
           fields("'CASE WHEN i <= cardinality(' ~ arg ~ ') THEN element_at(' ~ arg ~ ', i).' ~ "
                  "field.name ~ ' ELSE NULL END'") +
           "CAST(transform(sequence(1, GREATEST({{ lengths|join(', ') }})), i -> ROW({{ "
           "fields|join(', ') }})) AS {{ gt(identifier) }})"},
      {LanguageEnum::BIGQUERY,
       lengths("ARRAY_LENGTH") + fields("'a' ~ k ~ '.' ~ field.name") +
           "ARRAY(SELECT AS STRUCT {{ fields|join(', ') }} FROM UNNEST(GENERATE_ARRAY(0, "
           "GREATEST({{ lengths|join(', ') }}) - 1)) AS i{% set ns = namespace(k=0) %}{% for expr "
           "in gie(p('expressions')) %}{% if gto(expr).is_array_of_rows() %} LEFT JOIN (SELECT *, "
           "o AS o{{ ns.k }} FROM UNNEST({{ tplexpr(expr) }}) WITH OFFSET AS o) AS a{{ ns.k }} ON "
           "i = a{{ ns.k }}.o{{ ns.k }}{% set ns.k = ns.k + 1 %}{% endif %}{% endfor %} ORDER BY "
           "i)"},
      {LanguageEnum::DATAFUSION,
       "ZIP_MERGE({% for expr in gie(p('expressions')) %}{{ tplexpr(expr) if gto(expr).is_array() "
       "else '' }}{{ ', ' if not loop.last }}{% endfor %})"},
  };
  fn.sqlglot_builder = &sqlg_array_merge_fn;
  fn.linked_operators = {"ARRAY_MERGE_OP"};
  fn.examples = {dm::example(
      "ARRAY_MERGE(ARRAY[ROW(1 AS col1, 'a' AS col2), ROW(2 AS col1, 'b' AS col2)], ARRAY[ROW(1E0 "
      "AS col3, TRUE AS col4)])",
      "ARRAY[ROW(1 AS col1, 'a' AS col2, 1E0 AS col3, TRUE AS col4), ROW(2 AS col1, 'b' AS col2, "
      "NULL::DOUBLE as col3, NULL::BOOLEAN as col4)]",
      {"[{col1: 1, col2: a, col3: 1.0, col4: true}, {col1: 2, col2: b, col3: NULL, col4: NULL}]",
       DataTypeEnum::ARRAYROW},
      "Element-wise merge; shorter arrays are NULL-padded")};
  return fn;
}

void load_row_constructor() { dm::register_function(row_constructor_function()); }

void load_row_carry() {
  dm::register_function(carry_function());
  dm::register_operator(carry_operator());
}

// The structural entries, with the merges among them (structural.cpp holds the others).
void load_row_merges() {
  dm::register_function(transform_u_function());
  dm::register_operator(merge_operator());
  dm::register_function(merge_function());
  dm::register_operator(array_merge_operator());
  dm::register_function(array_merge_function());
  dm::register_function(array_merge_join_function());
  dm::register_function(unnest_function());
}

// The row module's entries in its order: the constructor first, CARRY after EXTEND, the
// merges after TRANSFORM and RECURSE (their chapters sort between these sections).
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.row", "row",
                         &load_row_constructor);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.row", "row_4_carry",
                         &load_row_carry);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.row", "row_9_merge",
                         &load_row_merges);

}  // namespace lumora::translator::functions
