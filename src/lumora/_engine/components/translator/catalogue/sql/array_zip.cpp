// ZIP: several arrays combined element by element into one array of rows. The operator
// form ZIP(array [AS name], ...) is documented by ZIP_OP and compiled by ZIP_FN, whose
// `arrays` parameter holds the arguments and `fields` their AS names (empty where none).
//
// The tree road walks the positions 1 to the greatest length and builds one row per
// position; reading past the end of a shorter array gives NULL, which pads it. The cast
// to the feature's own type names the row fields. DataFusion zips with its own
// array_to_structs / zip_merge functions instead.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

[[noreturn]] void refuse_no_arrays(const sqlg::SqlgBuild& b) {
  b.raise_user_exception("ZIP-FN-NO-ARRAYS",
                         "ZIP_FN() requires at least one array argument when defining " +
                             b.defining_feature_label() + ".");
}

// DataFusion: zip_merge over one array_to_structs per array argument, each named by its
// AS name in lower case or by its 1-based position among all arguments.
NodePtr sqlg_zip_datafusion(const sqlg::SqlgBuild& b, const std::vector<dm::ExprPtr>& arrays) {
  std::vector<dm::ExprPtr> fields;
  if (b.ne(b.p("fields"))) fields = b.inner_exprs(b.p("fields"));
  NodeList structs;
  for (std::size_t k = 0; k < arrays.size(); ++k) {
    if (!b.gto(arrays[k])->is_array()) continue;
    std::string name = "field_" + std::to_string(k + 1);
    if (k < fields.size() && fields[k] && b.ne(fields[k]) && !fields[k]->is_empty())
      name = pycompat::lower(fields[k]->get_value_str());
    structs.push_back(
        sqltree::func("array_to_structs", {b.recurse(arrays[k]), sqltree::string_literal(name)}));
  }
  if (structs.empty()) refuse_no_arrays(b);
  return sqltree::func("zip_merge", std::move(structs));
}

NodePtr sqlg_zip_fn(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  const std::vector<dm::ExprPtr> arrays = b.inner_exprs(b.p("arrays"));
  if (arrays.empty()) refuse_no_arrays(b);
  if (language == LanguageEnum::DATAFUSION) return sqlg_zip_datafusion(b, arrays);

  NodeList lengths;
  NodeList elements;
  for (const dm::ExprPtr& array : arrays) {
    const dm::TypePtr type = b.gto(array);
    const bool is_array = type->is_array();
    lengths.push_back(is_array ? Node::make(Kind::ArraySize, {{Key::this_, b.recurse(array)}})
                               : sqltree::number_literal(0));
    const NodePtr i = sqltree::column("i");
    if (language == LanguageEnum::DUCKDB && is_array)
      elements.push_back(sqltree::func("list_element", {b.recurse(array), i}));
    else if (language == LanguageEnum::TRINO && is_array)
      elements.push_back(sqltree::func("element_at", {b.recurse(array), i}));
    else if (language == LanguageEnum::TRINO && type->is_scalar())
      elements.push_back(b.recurse(array));
  }
  if (elements.empty()) refuse_no_arrays(b);

  NodePtr bound;
  if (lengths.size() == 1) {
    bound = std::move(lengths.front());
  } else {
    NodePtr first = std::move(lengths.front());
    lengths.erase(lengths.begin());
    bound = Node::make(Kind::Greatest,
                       {{Key::this_, std::move(first)}, {Key::expressions, std::move(lengths)}});
  }
  NodePtr series = Node::make(Kind::GenerateSeries, {{Key::start, sqltree::number_literal(1)},
                                                     {Key::end, std::move(bound)}});
  NodePtr transform = Node::make(
      Kind::Transform,
      {{Key::this_, std::move(series)},
       {Key::expression, sqltree::lambda({"i"}, sqlg_positional_row(std::move(elements)))}});
  return sqltree::cast(std::move(transform), b.type_for());
}

constexpr const char* kTrinoTemplate = R"TPL(
        CAST(
        TRANSFORM(
            SEQUENCE(1, GREATEST(
                {%- for array in gie(p('arrays')) -%}
                    {% if gto(array).is_array() %}CARDINALITY({{ tplexpr(array) }}){% else %}0{% endif %}
                    {%- if not loop.last -%}, {% endif -%}
                {%- endfor -%}
            )),
            i -> ROW(
                {%- set parts = [] -%}
                {%- for array in gie(p('arrays')) -%}
                    {%- if gto(array).is_scalar() -%}
                        {%- set _ = parts.append(tplexpr(array)) -%}
                    {%- elif gto(array).is_row() -%}
                        {%- set row_parts = [] -%}
                        {%- for row_field in gto(array).get_row_inner_type() -%}
                            {%- set _ = row_parts.append("TRY(" ~ tplexpr(array) ~ "." ~ row_field.name ~ ")") -%}
                        {%- endfor -%}
                        {%- set _ = parts.append(row_parts|join(", ")) -%}
                    {%- elif gto(array).is_array_of_rows() -%}
                        {%- set row_parts = [] -%}
                        {%- for row_field in gto(array).get_array_inner_type().get_row_inner_type() -%}
                            {%- set _ = row_parts.append("IF(element_at(" ~ tplexpr(array) ~ ", i) IS NULL, NULL, TRY(element_at(" ~ tplexpr(array) ~ ", i)." ~ row_field.name ~ "))") -%}
                        {%- endfor -%}
                        {%- set _ = parts.append(row_parts|join(", ")) -%}
                    {%- elif gto(array).is_array() -%}
                        {%- set _ = parts.append("element_at(" ~ tplexpr(array) ~ ", i)") -%}
                    {%- endif -%}
                {%- endfor -%}
                {{ parts|join(", ") }}
            )
        )
        as {{ gt(identifier) }})
        )TPL";

constexpr const char* kDuckdbTemplate = R"TPL(
        CAST(
        LIST_TRANSFORM(
            GENERATE_SERIES(1, GREATEST(
                {%- for array in gie(p('arrays')) -%}
                    {% if gto(array).is_array() %}ARRAY_LENGTH({{ tplexpr(array) }}){% else %}0{% endif %}
                    {%- if not loop.last -%}, {% endif -%}
                {%- endfor -%}
            )),
            i -> ROW(
                {%- set parts = [] -%}
                {%- for array in gie(p('arrays')) -%}
                    {%- if gto(array).is_array() -%}
                        {%- set _ = parts.append("list_element(" ~ tplexpr(array) ~ ", i)") -%}
                    {%- endif -%}
                {%- endfor -%}
                {{ parts|join(", ") }}
            )
        )
        as {{ gt(identifier) }})
        )TPL";

constexpr const char* kBigqueryTemplate = R"TPL(
        CAST(
        ARRAY(
            SELECT STRUCT(
                {%- set parts = [] -%}
                {%- for array in gie(p('arrays')) -%}
                {%- if gto(array).is_scalar() -%}
                    {%- set _ = parts.append(tplexpr(array) ~ " as field" ~ loop.index) -%}
                {%- elif gto(array).is_row() -%}
                    {%- for row_field in gto(array).get_row_inner_type() -%}
                    {%- set _ = parts.append(tplexpr(array) ~ "." ~ row_field.name ~ " as " ~ row_field.name) -%}
                    {%- endfor -%}
                {%- elif gto(array).is_array_of_rows() -%}
                    {%- for row_field in gto(array).get_array_inner_type().get_row_inner_type() -%}
                    {%- set _ = parts.append("IF(arr" ~ loop.parent.index ~ " IS NULL, NULL, arr" ~ loop.parent.index ~ "." ~ row_field.name ~ ") as " ~ row_field.name) -%}
                    {%- endfor -%}
                {%- elif gto(array).is_array() -%}
                    {%- set _ = parts.append("arr" ~ loop.index ~ " as field" ~ loop.index) -%}
                {%- endif -%}
                {%- endfor -%}
                {{ parts|join(",
    ") }}
            )
            FROM UNNEST(GENERATE_ARRAY(0,
                GREATEST(
                {%- for array in gie(p('arrays')) -%}
                    {% if gto(array).is_array() %}ARRAY_LENGTH({{ tplexpr(array) }}){% else %}0{% endif %}
                    {%- if not loop.last -%}, {% endif -%}
                {%- endfor -%}
                ) - 1
            )) AS pos
            {%- for array in gie(p('arrays')) -%}
                {%- if gto(array).is_array() %}
                LEFT JOIN UNNEST({{ tplexpr(array) }}) AS arr{{ loop.index }}
                WITH OFFSET AS offset{{ loop.index }}
                ON pos = offset{{ loop.index }}
                {%- endif -%}
            {%- endfor -%}
        ) AS {{ gt(identifier) }})
        )TPL";

constexpr const char* kDatafusionTemplate = R"TPL(
        {% set field_names = [] %}
        {% if p('fields').is_not_empty() %}
            {% for field in gie(p('fields')) %}
                {% if field and not field.is_empty() %}
                    {% set _ = field_names.append(tplexpr(field)) %}
                {% else %}
                    {% set _ = field_names.append('field_' + (loop.index)|string) %}
                {% endif %}
            {% endfor %}
        {% else %}
            {% for i in range(gie(p('arrays'))|length) %}
                {% set _ = field_names.append('field_' + (loop.index)|string) %}
            {% endfor %}
        {% endif %}
        ZIP_MERGE({% for field, array in zip(field_names, gie(p('arrays'))) %}ARRAY_TO_STRUCTS({{ tplexpr(array) }}, {{ sql_string(field|lower) }}){{ ', ' if not loop.last }}{% endfor %})
        )TPL";

std::string zip_railroad() {
  return "\nDiagram(\n  Sequence(\n    Terminal(\"ZIP\"),\n    Terminal(\"(\"),\n    "
         "NonTerminal(\"array\"),\n    Choice(0, Skip(),\n      Sequence(Terminal(\"AS\"), "
         "NonTerminal(\"field_name\"))\n    ),\n    Terminal(\",\"),\n    OneOrMore(\n      "
         "Sequence(\n        NonTerminal(\"array\"),\n        Choice(0, Skip(),\n          "
         "Sequence(Terminal(\"AS\"), NonTerminal(\"field_name\"))\n        ),\n      ),\n      "
         "Terminal(\",\"),\n    ),\n    Terminal(\")\"),\n  )\n)";
}

void register_zip_operator() {
  dm::OperatorDoc doc = catalogue::operator_doc(
      "Combines multiple arrays into a single array of structured rows with named fields.", 600,
      "ZIP(array [ AS field_name ] [, array [ AS field_name ] ...])",
      catalogue::note_lines(
          {"- Combines arrays element-by-element into rows",
           "- Uses longest array length, pads shorter arrays with NULL",
           "- Can specify custom field names with AS clause",
           "- Default field names are field_1, field_2, etc.",
           "- Generic type: (Array(T1), Array(T2), ...) \xE2\x86\x92 Array(Row(field_1: T1, "
           "field_2: T2, ...))"},
          true));
  doc.railroad_diagram = zip_railroad();
  catalogue::register_operator_entry(
      "ZIP_OP", "ZIP", FunctionCategoryEnum::ARRAY_OF_ROWS, {}, std::move(doc),
      catalogue::example_list({
          {"ZIP(ARRAY[1, 2, 3])",
           "ARRAY[ROW(1), ROW(2), ROW(3)]",
           {"[{field_1: 1}, {field_1: 2}, {field_1: 3}]", T::ARRAYROW},
           "Zip single array into rows"},
          {"ZIP(ARRAY[1, 2, 3], ARRAY['a', 'b', 'c'])",
           "ARRAY[ROW(1, 'a'), ROW(2, 'b'), ROW(3, 'c')]",
           {"[{field_1: 1, field_2: a}, {field_1: 2, field_2: b}, {field_1: 3, field_2: c}]",
            T::ARRAYROW},
           "Zip two arrays into rows"},
          {"ZIP(ARRAY[1, 2, 3], ARRAY['a', 'b'])",
           "ARRAY(ROW(1, 'a'), ROW(2, 'b'), ROW(3, NULL::VARCHAR))",
           {"[{field_1: 1, field_2: a}, {field_1: 2, field_2: b}, {field_1: 3, field_2: null}]",
            T::ARRAYROW},
           "Zip arrays of different lengths"},
      }));
}

void register_zip_function() {
  dm::FunctionConfig fn;
  fn.name = "ZIP_FN";
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  fn.has_operator_form = true;
  fn.linked_operators = {"ZIP_OP"};
  catalogue::set_positions(fn, {{"arrays", EvaluationKindEnum::DYNAMIC_ARRAY},
                                {"fields", EvaluationKindEnum::DYNAMIC_ARRAY}});
  fn.signatures =
      generate_signatures({{T::ARRAYARRAYUNSPECIFIED}, {T::ARRAYFIELD, T::EMPTY}, {T::ARRAYROW}});
  fn.templates = {{LanguageEnum::TRINO, std::string(kTrinoTemplate)},
                  {LanguageEnum::DUCKDB, std::string(kDuckdbTemplate)},
                  {LanguageEnum::BIGQUERY, std::string(kBigqueryTemplate)},
                  {LanguageEnum::DATAFUSION, std::string(kDatafusionTemplate)}};
  fn.sqlglot_builder = &sqlg_zip_fn;
  fn.doc = catalogue::function_doc(std::nullopt, std::nullopt, {dm::Tag::SKIP_HOMEPAGE},
                                   std::nullopt, "");
  fn.examples = catalogue::example_list({
      {"ZIP(ARRAY[1, 2, 3])",
       "ARRAY[ROW(1), ROW(2), ROW(3)]",
       {"[{field_1: 1}, {field_1: 2}, {field_1: 3}]", T::ARRAYROW},
       "Same as `ZIP_OP` \xE2\x80\x94 single input array"},
      {"ZIP(ARRAY[1, 2], ARRAY['a', 'b'])",
       "ARRAY[ROW(1, 'a'), ROW(2, 'b')]",
       {"[{field_1: 1, field_2: a}, {field_1: 2, field_2: b}]", T::ARRAYROW},
       "Two parallel arrays (operator form)"},
  });
  dm::register_function(std::move(fn));
}

void load_array_zip() {
  register_zip_operator();
  register_zip_function();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array", "03_zip",
                         &load_array_zip);

}  // namespace lumora::translator::functions
