// SLICE (also ARRAY_SLICE, LIST_SLICE) and SLICE_END (array[start:end:step]): a part of
// an array from a 1-based start (negative counts from the end), with an optional length
// (SLICE) or inclusive end (SLICE_END) and step; a negative step walks backwards.
// The tree road normalises the start to a positive position first, then uses the
// dialect's slice: DuckDB's bracket slice, DataFusion's array_slice, and on Trino SLICE
// for steps of 1 and -1 and a series of positions for any other step.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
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
using T = DataTypeEnum;

namespace {

NodePtr num(std::int64_t v) { return sqltree::number_literal(v); }
NodePtr add(NodePtr a, NodePtr b) { return sqltree::binary(Kind::Add, std::move(a), std::move(b)); }
NodePtr sub(NodePtr a, NodePtr b) { return sqltree::binary(Kind::Sub, std::move(a), std::move(b)); }
NodePtr cmp(Kind kind, const NodePtr& a, NodePtr b) {
  return sqltree::binary(kind, a->copy(), std::move(b));
}
NodePtr greatest(NodePtr a, NodePtr b) {
  return Node::make(Kind::Greatest,
                    {{Key::this_, std::move(a)}, {Key::expressions, NodeList{std::move(b)}}});
}
NodePtr least(NodePtr a, NodePtr b) {
  return Node::make(Kind::Least,
                    {{Key::this_, std::move(a)}, {Key::expressions, NodeList{std::move(b)}}});
}

// CASE WHEN index > 0 THEN index ELSE length + index + 1 END.
NodePtr positive_index(const sqlg::SqlgBuild& b, const NodePtr& array, const NodePtr& index) {
  return sqltree::case_({{cmp(Kind::GT, index, num(0)), index->copy()}},
                        add(add(sqlg_array_len(b, array->copy()), index->copy()), num(1)));
}

// The last position reached from `start` by `length` elements in the direction of `step`.
NodePtr slice_end_calc(const NodePtr& start, const NodePtr& length, const NodePtr& step) {
  return sqltree::case_(
      {{cmp(Kind::GT, step, num(0)), sub(add(start->copy(), length->copy()), num(1))}},
      add(sub(start->copy(), length->copy()), num(1)));
}

NodePtr df_array_slice(const sqlg::SqlgBuild& b, NodePtr array, NodePtr start, NodePtr end,
                       NodePtr step) {
  NodePtr slice = Node::make(Kind::ArraySlice, {{Key::this_, std::move(array)},
                                                {Key::start, sqlg_df_int(b, std::move(start))}});
  if (end) slice->put(Key::end, sqlg_df_int(b, std::move(end)));
  if (step) slice->put(Key::step, sqlg_df_int(b, std::move(step)));
  return slice;
}

// The elements at start, start + step, ... up to end, through a series of positions.
NodePtr slice_from_index_series(const sqlg::SqlgBuild& b, const NodePtr& array,
                                const NodePtr& start, const NodePtr& end, const NodePtr& step) {
  const NodePtr n = sqlg_array_len(b, array->copy());
  NodePtr series =
      Node::make(Kind::GenerateSeries,
                 {{Key::start, start->copy()}, {Key::end, end->copy()}, {Key::step, step->copy()}});
  NodePtr body = sqlg_array_element_at(b, array->copy(), sqltree::column("i"));
  NodePtr walk =
      Node::make(Kind::Transform, {{Key::this_, std::move(series)},
                                   {Key::expression, sqltree::lambda({"i"}, std::move(body))}});
  return sqltree::case_(
      {{cmp(Kind::EQ, n, num(0)), sqlg_empty_array(b)},
       {cmp(Kind::EQ, step, num(0)), sqlg_empty_array(b)},
       {sqltree::and_({cmp(Kind::GT, step, num(0)), cmp(Kind::GT, start, n->copy())}),
        sqlg_empty_array(b)},
       {sqltree::and_({cmp(Kind::GT, step, num(0)), cmp(Kind::GT, start, end->copy())}),
        sqlg_empty_array(b)},
       {sqltree::and_({cmp(Kind::LT, step, num(0)), cmp(Kind::LT, start, end->copy())}),
        sqlg_empty_array(b)}},
      sqltree::cast(std::move(walk), b.type_for()));
}

// Trino: SLICE(array, start, length) for steps of 1 and -1, else the series of positions.
NodePtr trino_slice_by_length(const sqlg::SqlgBuild& b, const NodePtr& array, const NodePtr& start,
                              const NodePtr& length, const NodePtr& step, const NodePtr& end) {
  const NodePtr n = sqlg_array_len(b, array->copy());
  const NodePtr g = greatest(num(0), length->copy());
  const auto slice = [&](NodePtr from) {
    return Node::make(
        Kind::ArraySlice,
        {{Key::this_, array->copy()}, {Key::start, std::move(from)}, {Key::end, g->copy()}});
  };
  NodePtr backwards = Node::make(
      Kind::Reverse,
      {{Key::this_, slice(greatest(num(1), add(sub(start->copy(), g->copy()), num(1))))}});
  return sqltree::case_(
      {{cmp(Kind::EQ, n, num(0)), sqlg_empty_array(b)},
       {cmp(Kind::EQ, step, num(0)), sqlg_empty_array(b)},
       {sqltree::and_({cmp(Kind::GT, step, num(0)), cmp(Kind::GT, start, n->copy())}),
        sqlg_empty_array(b)},
       {cmp(Kind::EQ, step, num(1)), slice(start->copy())},
       {cmp(Kind::EQ, step, num(-1)), std::move(backwards)}},
      slice_from_index_series(b, array, start, end, step));
}

NodePtr sqlg_slice(const sqlg::SqlgBuild& b) {
  const NodePtr array = b.recurse(b.p("array"));
  const NodePtr s = positive_index(b, array, b.recurse(b.p("start")));
  const bool has_step = b.ne(b.p("step"));
  const bool has_length = b.ne(b.p("length"));
  const NodePtr k = has_step ? b.recurse(b.p("step")) : num(1);
  const NodePtr length = has_length ? b.recurse(b.p("length")) : nullptr;
  const auto given_step = [&]() { return has_step ? k->copy() : nullptr; };
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION: {
      if (!has_length)
        return df_array_slice(b, array->copy(), s->copy(), sqlg_array_len(b, array->copy()),
                              given_step());
      NodePtr end = slice_end_calc(s, greatest(num(0), length->copy()), k);
      return sqltree::case_(
          {{cmp(Kind::LTE, length, num(0)), sqlg_empty_array(b)}},
          df_array_slice(b, array->copy(), s->copy(), std::move(end), given_step()));
    }
    case LanguageEnum::DUCKDB:
      if (!has_length) return sqlg_slice_bracket(array->copy(), s->copy(), nullptr, given_step());
      if (has_step)
        return sqlg_slice_bracket(array->copy(), s->copy(),
                                  slice_end_calc(s, greatest(num(0), length->copy()), k),
                                  k->copy());
      return sqlg_slice_bracket(array->copy(), s->copy(),
                                sub(add(s->copy(), greatest(num(0), length->copy())), num(1)),
                                nullptr);
    case LanguageEnum::TRINO: {
      const NodePtr n = sqlg_array_len(b, array->copy());
      if (!has_length) {
        const NodePtr rest = add(sub(n->copy(), s->copy()), num(1));
        const NodePtr end = sqltree::case_({{cmp(Kind::GT, k, num(0)), n->copy()}}, num(1));
        return trino_slice_by_length(b, array, s, rest, k, end);
      }
      const NodePtr end =
          sqltree::case_({{cmp(Kind::GT, k, num(0)),
                           least(n->copy(), sub(add(s->copy(), length->copy()), num(1)))}},
                         greatest(num(1), add(sub(s->copy(), length->copy()), num(1))));
      return trino_slice_by_length(b, array, s, length, k, end);
    }
    default:
      refuse_dialect(b, "SLICE-NOT-SUPPORTED-DIALECT", "SLICE() is not available for SQL dialect ");
  }
}

// SLICE_END: from a start to an inclusive end position, both normalised like SLICE's start.
NodePtr sqlg_slice_end(const sqlg::SqlgBuild& b) {
  const NodePtr array = b.recurse(b.p("array"));
  const NodePtr s = positive_index(b, array, b.recurse(b.p("start")));
  const NodePtr e = positive_index(b, array, b.recurse(b.p("end")));
  const bool has_step = b.ne(b.p("step"));
  const NodePtr k = has_step ? b.recurse(b.p("step")) : num(1);
  const auto given_step = [&]() { return has_step ? k->copy() : nullptr; };
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION:
      return df_array_slice(b, array->copy(), s->copy(), e->copy(), given_step());
    case LanguageEnum::DUCKDB:
      return sqlg_slice_bracket(array->copy(), s->copy(), e->copy(), given_step());
    case LanguageEnum::TRINO:
      return trino_slice_by_length(b, array, s, add(sub(e->copy(), s->copy()), num(1)), k, e);
    default:
      refuse_dialect(b, "SLICE-END-NOT-SUPPORTED-DIALECT",
                     "SLICE_END() is not available for SQL dialect ");
  }
}

constexpr const char* kDuckdbTemplate =
    R"TPL({% set step_value = tplexpr(p('step')) if ne(p('step')) else '1' %}
{% set start_pos = 'CASE WHEN ' + tplexpr(p('start')) + ' > 0 THEN ' + tplexpr(p('start')) + ' ELSE ARRAY_LENGTH(' + tplexpr(p('array')) + ') + ' + tplexpr(p('start')) + ' + 1 END' %}
{% if ne(p('length')) %}
{% set length_value = tplexpr(p('length')) %}
{% if ne(p('step')) %}
{% set end_calc = 'CASE WHEN ' + step_value + ' > 0 THEN (' + start_pos + ') + ' + length_value + ' - 1 ELSE (' + start_pos + ') - ' + length_value + ' + 1 END' %}
{{ tplexpr(p('array')) }}[{{ start_pos }}:{{ end_calc }}:{{ step_value }}]
{% else %}
{{ tplexpr(p('array')) }}[{{ start_pos }}:({{ start_pos }}) + {{ length_value }} - 1]
{% endif %}
{% else %}
{% if ne(p('step')) %}
{{ tplexpr(p('array')) }}[{{ start_pos }}::{{ step_value }}]
{% else %}
{{ tplexpr(p('array')) }}[{{ start_pos }}:]
{% endif %}
{% endif %})TPL";

constexpr const char* kSqlTemplate = R"TPL({% macro CARDINALITY() %}
{% if language == LanguageEnum.TRINO %}CARDINALITY{%- else -%}ARRAY_LENGTH{%- endif -%}
{% endmacro %}
{% set step_value = tplexpr(p('step')) if ne(p('step')) else '1' %}
{% set start_calc = 'CASE
WHEN ' + tplexpr(p('start')) + ' > 0 THEN ' + tplexpr(p('start')) + '
ELSE GREATEST(1, ' + CARDINALITY() + '(' + tplexpr(p('array')) + ') + ' + tplexpr(p('start')) + ' + 1)
END' %}
{% if ne(p('length')) %}
{% set length_calc = 'CASE
WHEN ' + tplexpr(p('length')) + ' >= 0 THEN
LEAST(' + tplexpr(p('length')) + ', ' + CARDINALITY() + '(' + tplexpr(p('array')) + ') - CASE WHEN ' + tplexpr(p('start')) + ' > 0 THEN ' + tplexpr(p('start')) + ' - 1 ELSE GREATEST(0, ' + CARDINALITY() + '(' + tplexpr(p('array')) + ') + ' + tplexpr(p('start')) + ') END)
ELSE
GREATEST(0, ' + CARDINALITY() + '(' + tplexpr(p('array')) + ') - CASE WHEN ' + tplexpr(p('start')) + ' > 0 THEN ' + tplexpr(p('start')) + ' - 1 ELSE GREATEST(0, ' + CARDINALITY() + '(' + tplexpr(p('array')) + ') + ' + tplexpr(p('start')) + ') END + ' + tplexpr(p('length')) + ')
END' %}
{% else %}
{% set length_calc = CARDINALITY() + '(' + tplexpr(p('array')) + ')' %}
{% endif %}
CASE
WHEN {{ CARDINALITY() }}({{ tplexpr(p('array')) }}) = 0 THEN ARRAY[]
WHEN {{ step_value }} = 0 THEN ARRAY[]
WHEN {{ tplexpr(p('start')) }} > {{ CARDINALITY() }}({{ tplexpr(p('array')) }}) THEN ARRAY[]
WHEN {{ step_value }} = 1 THEN
{% if language == LanguageEnum.TRINO %}
SLICE({{ tplexpr(p('array')) }}, {{ start_calc }}, {{ length_calc }})
{% else %}
ARRAY_SLICE({{ tplexpr(p('array')) }}, {{ start_calc }}, ({{ start_calc }}) + ({{ length_calc }}) - 1)
{% endif %}
WHEN {{ step_value }} = -1 THEN
{% if language == LanguageEnum.TRINO %}
REVERSE(SLICE({{ tplexpr(p('array')) }}, GREATEST(1, {{ start_calc }} - {{ length_calc }} + 1), {{ length_calc }}))
{% else %}
ARRAY_REVERSE(ARRAY_SLICE({{ tplexpr(p('array')) }}, GREATEST(1, {{ start_calc }} - {{ length_calc }} + 1), {{ start_calc }}))
{% endif %}
ELSE
{% if language == LanguageEnum.TRINO %}
CAST(
FILTER(
TRANSFORM(
CASE WHEN {{ step_value }} > 0
THEN SEQUENCE({{ start_calc }}, LEAST({{ CARDINALITY() }}({{ tplexpr(p('array')) }}), {{ start_calc }} + {{ length_calc }} - 1), {{ step_value }})
ELSE SEQUENCE({{ start_calc }}, GREATEST(1, {{ start_calc }} - {{ length_calc }} + 1), {{ step_value }})
END,
i -> CASE WHEN i >= 1 AND i <= {{ CARDINALITY() }}({{ tplexpr(p('array')) }})
THEN {{ tplexpr(p('array')) }}[i]
ELSE NULL END
),
x -> x IS NOT NULL
)
AS {{ gt(identifier) }})
{% else %}
CAST(
ARRAY(
SELECT {{ tplexpr(p('array')) }}[OFFSET(i-1)]
FROM UNNEST(
CASE WHEN {{ step_value }} > 0
THEN GENERATE_ARRAY({{ start_calc }}, LEAST(ARRAY_LENGTH({{ tplexpr(p('array')) }}), {{ start_calc }} + {{ length_calc }} - 1), {{ step_value }})
ELSE GENERATE_ARRAY({{ start_calc }}, GREATEST(1, {{ start_calc }} - {{ length_calc }} + 1), {{ step_value }})
END
) AS i
WHERE i >= 1 AND i <= ARRAY_LENGTH({{ tplexpr(p('array')) }})
)
AS {{ gt(identifier) }})
{% endif %}
END)TPL";

void register_slice() {
  dm::FunctionConfig fn;
  fn.name = "SLICE";
  fn.category = FunctionCategoryEnum::ARRAY_ELEMENT_ACCESS;
  fn.aliases = std::vector<std::string>{"ARRAY_SLICE", "LIST_SLICE"};
  catalogue::set_positions(fn, {{"array", EvaluationKindEnum::DYNAMIC_FULL},
                                {"start", EvaluationKindEnum::DYNAMIC_FULL},
                                {"length", EvaluationKindEnum::DYNAMIC_FULL},
                                {"step", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  for (T t : shared::subset("list"))
    for (T length : {T::BIGINT, T::EMPTY})
      for (T step : {T::BIGINT, T::EMPTY})
        dm::add_signature(fn.signatures, {t, T::BIGINT, length, step, T::GUESS});
  fn.templates = {
      {LanguageEnum::DUCKDB, std::string(kDuckdbTemplate)},
      {LanguageEnum::SQL, std::string(kSqlTemplate)},
      {LanguageEnum::DATAFUSION,
       std::string("SLICE({{ tplexpr(p('array')) }}, {{ tplexpr(p('start')) }}{% if "
                   "ne(p('length')) %}, {{ tplexpr(p('length')) }}{% endif %}{% if ne(p('step')) "
                   "%}, {{ tplexpr(p('step')) }}{% endif %})")}};
  fn.sqlglot_builder = &sqlg_slice;
  dm::DocSignature signature{
      {{"array", "ARRAY<T>", "The input array to slice"},
       {"start", "BIGINT", "Starting position (1-based indexing, negative for end-relative)"},
       {"length", "BIGINT", "Number of elements to extract", true},
       {"step", "BIGINT", "Step size for element selection", true}},
      {"ARRAY<T>", "A new array containing the specified slice of elements"}};
  // The documentation record keeps no default values; the step's default is 1.
  fn.doc = catalogue::function_doc(
      "Returns a slice of an array using start:length:step semantics.", 300, {}, signature,
      catalogue::note_lines({"- Uses 1-based indexing (SQL standard)",
                             "- Negative start values count from the end of the array",
                             "- Optional length parameter specifies how many elements to extract",
                             "- Optional step parameter allows extracting every nth element",
                             "- Step can be negative for reverse traversal",
                             "- Returns empty array if start is out of bounds"}));
  const auto row = [](const char* call, const char* orl, const char* shown, const char* note) {
    return catalogue::ExampleRow{call, orl, {shown, T::ARRAYBIGINT}, note};
  };
  fn.examples = catalogue::example_list({
      catalogue::label("Basic Slicing"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 4)", "ARRAY[4,5,6]", "[4, 5, 6]",
          "Basic positive start, no length (slice to end)"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 2, 3)", "ARRAY[2,3,4]", "[2, 3, 4]",
          "Basic positive start and length"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 1, 4)", "ARRAY[1,2,3,4]", "[1, 2, 3, 4]",
          "Start from beginning, positive length"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 4, 5)", "ARRAY[4,5,6]", "[4, 5, 6]",
          "Positive start, length extends past end"),
      catalogue::label("Negative Indices"),
      row("SLICE(ARRAY[1,2,3,4,5,6], -3)", "ARRAY[4,5,6]", "[4, 5, 6]",
          "Negative start, no length (slice to end)"),
      row("SLICE(ARRAY[1,2,3,4,5,6], -4, 2)", "ARRAY[3,4]", "[3, 4]",
          "Negative start, positive length"),
      catalogue::label("Step Parameter"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 3, 3, 1)", "ARRAY[3,4,5]", "[3, 4, 5]",
          "Step of 1 (same as no step)"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 1, 6, 2)", "ARRAY[1,3,5]", "[1, 3, 5]",
          "Step of 2, every other element"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 2, 4, 2)", "ARRAY[2,4]", "[2, 4]",
          "Step of 2, starting from position 2"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 1, 6, 3)", "ARRAY[1,4]", "[1, 4]",
          "Step of 3, every third element"),
      catalogue::label("Negative Step"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 6, 3, -1)", "ARRAY[6,5,4]", "[6, 5, 4]",
          "Negative step=-1, length=3 from position 6"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 4, 4, -1)", "ARRAY[4,3,2,1]", "[4, 3, 2, 1]",
          "Negative step=-1, length=4 from position 4"),
      row("SLICE(ARRAY[1,2,3,4,5,6], -1, 3, -1)", "ARRAY[6,5,4]", "[6, 5, 4]",
          "Negative start with negative step"),
      row("SLICE(ARRAY[1,2,3,4,5,6], 6, 6, -1)", "ARRAY[6,5,4,3,2,1]", "[6, 5, 4, 3, 2, 1]",
          "Full reverse with negative step"),
  });
  dm::register_function(std::move(fn));
}

constexpr const char* kDuckdbEndTemplate =
    R"TPL({% set step_value = tplexpr(p('step')) if ne(p('step')) else '1' %}
{% set start_pos = 'CASE WHEN ' + tplexpr(p('start')) + ' > 0 THEN ' + tplexpr(p('start')) + ' ELSE ARRAY_LENGTH(' + tplexpr(p('array')) + ') + ' + tplexpr(p('start')) + ' + 1 END' %}
{% set end_pos = 'CASE WHEN ' + tplexpr(p('end')) + ' > 0 THEN ' + tplexpr(p('end')) + ' ELSE ARRAY_LENGTH(' + tplexpr(p('array')) + ') + ' + tplexpr(p('end')) + ' + 1 END' %}
{% if ne(p('step')) %}
{{ tplexpr(p('array')) }}[{{ start_pos }}:{{ end_pos }}:{{ step_value }}]
{% else %}
{{ tplexpr(p('array')) }}[{{ start_pos }}:{{ end_pos }}]
{% endif %})TPL";

constexpr const char* kSqlEndTemplate = R"TPL({% macro CARDINALITY() %}
{% if language == LanguageEnum.TRINO %}CARDINALITY{%- else -%}ARRAY_LENGTH{%- endif -%}
{% endmacro %}
{% set step_value = tplexpr(p('step')) if ne(p('step')) else '1' %}
{% set start_calc = 'CASE
WHEN ' + tplexpr(p('start')) + ' >= 0 THEN GREATEST(1, ' + tplexpr(p('start')) + ' + 1)
ELSE GREATEST(1, ' + CARDINALITY() + '(' + tplexpr(p('array')) + ') + ' + tplexpr(p('start')) + ' + 1)
END' %}
{% set end_calc = 'CASE
WHEN ' + tplexpr(p('end')) + ' >= 0 THEN LEAST(' + CARDINALITY() + '(' + tplexpr(p('array')) + '), ' + tplexpr(p('end')) + ')
ELSE LEAST(' + CARDINALITY() + '(' + tplexpr(p('array')) + '), ' + CARDINALITY() + '(' + tplexpr(p('array')) + ') + ' + tplexpr(p('end')) + ' + 1)
END' %}
{% set length_calc = 'GREATEST(0, (' + end_calc + ') - (' + start_calc + ') + 1)' %}
CASE
WHEN {{ CARDINALITY() }}({{ tplexpr(p('array')) }}) = 0 THEN ARRAY[]
WHEN {{ step_value }} > 0 AND {{ tplexpr(p('start')) }} >= {{ tplexpr(p('end')) }} THEN ARRAY[]
WHEN {{ step_value }} < 0 AND {{ tplexpr(p('start')) }} <= {{ tplexpr(p('end')) }} THEN ARRAY[]
WHEN {{ step_value }} = 0 THEN ARRAY[]
WHEN {{ step_value }} = 1 THEN
{% if language == LanguageEnum.TRINO %}
SLICE({{ tplexpr(p('array')) }}, {{ start_calc }}, {{ length_calc }})
{% else %}
ARRAY_SLICE({{ tplexpr(p('array')) }}, {{ start_calc }}, {{ end_calc }} - 1)
{% endif %}
WHEN {{ step_value }} = -1 THEN
{% if language == LanguageEnum.TRINO %}
REVERSE(SLICE({{ tplexpr(p('array')) }}, {{ end_calc }}, {{ start_calc }} - {{ end_calc }}))
{% else %}
ARRAY_REVERSE(ARRAY_SLICE({{ tplexpr(p('array')) }}, {{ end_calc }}, {{ start_calc }} - 1))
{% endif %}
ELSE
{% if language == LanguageEnum.TRINO %}
CAST(
FILTER(
TRANSFORM(
CASE WHEN {{ step_value }} > 0
THEN SEQUENCE({{ start_calc }}, {{ end_calc }} - 1, {{ step_value }})
ELSE SEQUENCE({{ start_calc }}, {{ end_calc }} + 1, {{ step_value }})
END,
i -> CASE WHEN i >= 1 AND i <= {{ CARDINALITY() }}({{ tplexpr(p('array')) }})
THEN {{ tplexpr(p('array')) }}[i]
ELSE NULL END
),
x -> x IS NOT NULL
)
AS {{ gt(identifier) }})
{% else %}
CAST(
ARRAY(
SELECT {{ tplexpr(p('array')) }}[OFFSET(i-1)]
FROM UNNEST(
CASE WHEN {{ step_value }} > 0
THEN GENERATE_ARRAY({{ start_calc }}, {{ end_calc }} - 1, {{ step_value }})
ELSE GENERATE_ARRAY({{ start_calc }}, {{ end_calc }} + 1, {{ step_value }})
END
) AS i
WHERE i >= 1 AND i <= ARRAY_LENGTH({{ tplexpr(p('array')) }})
)
AS {{ gt(identifier) }})
{% endif %}
END)TPL";

void register_slice_end() {
  dm::FunctionConfig fn;
  fn.name = "SLICE_END";
  fn.category = FunctionCategoryEnum::ARRAY_ELEMENT_ACCESS;
  fn.has_operator_form = true;
  catalogue::set_positions(fn, {{"array", EvaluationKindEnum::DYNAMIC_FULL},
                                {"start", EvaluationKindEnum::DYNAMIC_FULL},
                                {"end", EvaluationKindEnum::DYNAMIC_FULL},
                                {"step", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  for (T t : shared::subset("list"))
    for (T step : {T::BIGINT, T::EMPTY})
      dm::add_signature(fn.signatures, {t, T::BIGINT, T::BIGINT, step, T::GUESS});
  fn.templates = {
      {LanguageEnum::DUCKDB, std::string(kDuckdbEndTemplate)},
      {LanguageEnum::SQL, std::string(kSqlEndTemplate)},
      {LanguageEnum::DATAFUSION,
       std::string("SLICE_END({{ tplexpr(p('array')) }}, {{ tplexpr(p('start')) }}, {{ "
                   "tplexpr(p('end')) }}{% if ne(p('step')) %}, {{ tplexpr(p('step')) }}{% endif "
                   "%})")}};
  fn.sqlglot_builder = &sqlg_slice_end;
  fn.doc = catalogue::function_doc(
      "Returns the elements of an array from a start position to an end position, inclusive.", 400,
      {},
      dm::DocSignature{
          {{"array", "ARRAY<T>", "The array to slice"},
           {"start", "BIGINT", "Starting index (1-based, negative counts from end)"},
           {"end", "BIGINT", "Ending index (inclusive, negative counts from end)"},
           {"step", "BIGINT", "Optional step value (default: 1, can be negative)", true}},
          {"ARRAY<T>", "Sliced portion of the array"}},
      catalogue::note_lines({"- Uses Python-like slicing with inclusive end index",
                             "- Supports negative indices for counting from the end",
                             "- Optional step parameter for skipping elements",
                             "- Negative step creates reversed slices",
                             "- Returns empty array if indices are out of range"}));
  const auto row = [](const char* call, const char* orl, const char* shown, const char* note) {
    return catalogue::ExampleRow{call, orl, {shown, T::ARRAYBIGINT}, note};
  };
  fn.examples = catalogue::example_list({
      row("SLICE_END(ARRAY[1,2,3,4,5,6], 1, 3)", "ARRAY[1,2,3]", "[1, 2, 3]",
          "SQL-like [1:3] (inclusive)"),
      row("SLICE_END(ARRAY[1,2,3,4,5,6], 2, 4)", "ARRAY[2,3,4]", "[2, 3, 4]",
          "SQL-like [2:4] (inclusive)"),
      row("SLICE_END(ARRAY[1,2,3,4,5,6], 3, 6)", "ARRAY[3,4,5,6]", "[3, 4, 5, 6]",
          "SQL-like [3:6] (inclusive)"),
      row("SLICE_END(ARRAY[1,2,3,4,5,6], 1, 6)", "ARRAY[1,2,3,4,5,6]", "[1, 2, 3, 4, 5, 6]",
          "Entire array [1:6]"),
      row("SLICE_END(ARRAY[1,2,3,4,5,6], -2, 6)", "ARRAY[5,6]", "[5, 6]", "Negative start [-2:6]"),
      row("SLICE_END(ARRAY[1,2,3,4,5,6], 1, -1)", "ARRAY[1,2,3,4,5,6]", "[1, 2, 3, 4, 5, 6]",
          "Negative end [1:-1] (inclusive)"),
      row("SLICE_END(ARRAY[1,2,3,4,5,6], -3, -1)", "ARRAY[4,5,6]", "[4, 5, 6]",
          "Both negative [-3:-1] (inclusive)"),
      row("SLICE_END(ARRAY[1,2,3,4,5,6], 3, 3)", "ARRAY[3]", "[3]",
          "Same start and end (single element)"),
  });
  dm::register_function(std::move(fn));
}

void load_array_slice() {
  register_slice();
  register_slice_end();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array", "08_slice",
                         &load_array_slice);

}  // namespace lumora::translator::functions
