// Arrays built rather than read: SEQUENCE (also RANGE and GENERATE_SERIES), the inclusive
// series from a start to a stop over integers or over dates and timestamps with an
// INTERVAL step, and REPEAT, `count` copies of one element.
//
// Trino's SEQUENCE refuses ranges of more than 10000 entries, so the tree road never asks
// it for the whole range: an integer series is built from about sqrt(n) blocks of about
// sqrt(n) indices, and an interval series is folded from element to element (so month
// steps move from the previous element, not from the start) over at most 10000 steps.
// DuckDB's series of dates is a series of timestamps; both roads cast it to the declared
// array type.

#include <map>
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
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

// The texts write ARRAY(...) for ARRAY[...]: the tree reader takes a ':' inside brackets
// for a slice, not for a placeholder. Both read as the same array node.
constexpr const char* kChainedIntervalSequence = R"SQL(
CASE
WHEN :start = :stop THEN ARRAY(:start)
WHEN (:start < :stop AND :start + :step <= :start) THEN FILTER(ARRAY(:start), x -> FALSE)
WHEN (:start > :stop AND :start + :step >= :start) THEN FILTER(ARRAY(:start), x -> FALSE)
ELSE REDUCE(
SEQUENCE(1, 10000),
ARRAY(:start),
(acc, i) -> IF(
IF(
:start <= :stop,
ELEMENT_AT(acc, -1) + :step > :stop,
ELEMENT_AT(acc, -1) + :step < :stop
),
acc,
CONCAT(acc, ARRAY(ELEMENT_AT(acc, -1) + :step))
),
acc -> acc
)
END
    )SQL";

constexpr const char* kChunkedIntSequence = R"SQL(
IF(
:start = :stop,
ARRAY(:start),
FILTER(
TRANSFORM(
ARRAY_UNION(
FLATTEN(
TRANSFORM(
SEQUENCE(0, CAST(CEIL(:n / CEIL(SQRT(:n))) AS BIGINT) - 1),
i -> TRANSFORM(
SEQUENCE(0, CAST(CEIL(SQRT(:n)) AS BIGINT) - 1),
j -> i * CAST(CEIL(SQRT(:n)) AS BIGINT) + j
)
)
),
ARRAY(:n)
),
x -> :start + x * :step
),
x -> CASE
WHEN :stop < :start THEN x >= :stop AND x <= :start
ELSE x >= :start AND x <= :stop
END
)
)
    )SQL";

constexpr const char* kStepCount = "CAST(CEIL((:stop - :start) * 1E0 / :step) AS BIGINT)";

// The Trino texts are read once; every use fills a copy.
NodePtr filled(const NodePtr& tree, const NodePtr& start, const NodePtr& stop, const NodePtr& step,
               NodePtr n = nullptr) {
  std::map<std::string, NodePtr, std::less<>> named{
      {"start", start}, {"stop", stop}, {"step", step}};
  if (n) named.emplace("n", std::move(n));
  return sqltree::replace_placeholders(tree, named);
}

NodePtr sqlg_trino_chained_interval_sequence(const NodePtr& start, const NodePtr& stop,
                                             const NodePtr& step) {
  static const NodePtr tree = sqltree::maybe_parse(kChainedIntervalSequence, "trino");
  return filled(tree, start, stop, step);
}

NodePtr sqlg_trino_chunked_int_sequence(const NodePtr& start, const NodePtr& stop,
                                        const NodePtr& step) {
  static const NodePtr tree = sqltree::maybe_parse(kChunkedIntSequence, "trino");
  static const NodePtr step_count = sqltree::maybe_parse(kStepCount, "trino");
  NodePtr n = filled(step_count, start, stop, step);
  return filled(tree, start, stop, step, std::move(n));
}

NodePtr sqlg_sequence(const sqlg::SqlgBuild& b) {
  NodePtr start = b.recurse(b.p("start"));
  NodePtr stop = b.recurse(b.p("stop"));
  const dm::ExprPtr step_param = b.p("step");
  NodePtr step = b.ne(step_param) ? b.recurse(step_param) : nullptr;
  if (b.ctx.base_language == LanguageEnum::TRINO) {
    if (step) {
      const dm::TypePtr step_type = b.gto(step_param);
      if (step_type && step_type->is_interval())
        return sqlg_trino_chained_interval_sequence(start, stop, step);
    } else {
      step = sqltree::number_literal(1);
    }
    return sqlg_trino_chunked_int_sequence(start, stop, step);
  }
  NodePtr series = Node::make(Kind::GenerateSeries,
                              {{Key::start, std::move(start)}, {Key::end, std::move(stop)}});
  if (step) series->put(Key::step, std::move(step));
  // DuckDB's series over dates yields timestamps: the cast gives the declared element type.
  if (b.ctx.base_language == LanguageEnum::DUCKDB)
    return sqltree::cast(std::move(series), b.type_for());
  return series;
}

NodePtr sqlg_repeat(const sqlg::SqlgBuild& b) {
  NodePtr element = b.recurse(b.p("element"));
  NodePtr count = b.recurse(b.p("count"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      NodePtr series = Node::make(
          Kind::GenerateSeries,
          {{Key::start, sqltree::number_literal(0)},
           {Key::end, sqltree::binary(Kind::Sub, std::move(count), sqltree::number_literal(1))}});
      return Node::make(Kind::Transform, {{Key::this_, std::move(series)},
                                          {Key::expression, sqlg_lambda_x(std::move(element))}});
    }
    case LanguageEnum::TRINO:
      return Node::make(Kind::Repeat,
                        {{Key::this_, std::move(element)},
                         {Key::times, sqltree::cast(std::move(count), sqlg_data_type(b, "INT"))}});
    case LanguageEnum::DATAFUSION:
      return sqltree::func("array_repeat", {std::move(element), std::move(count)});
    default:
      refuse_dialect(b, "REPEAT-NOT-SUPPORTED-DIALECT",
                     "REPEAT() is not available for SQL dialect ");
  }
}

constexpr const char* kTrinoSequenceTemplate = R"TPL(
        {% set start = tplexpr(p('start')) %}
        {% set stop = tplexpr(p('stop')) %}
        {% set step = tplexpr(p('step')) if ne(p('step')) else 1 %}
        {% macro number() %}
            CAST(CEIL(({{ stop }}-{{ start }})*1.0/{{ step }}) AS BIGINT)
        {% endmacro %}
        if ({{ start }}={{ stop }}, ARRAY[{{ start }}],
        FILTER(
            TRANSFORM(
                ARRAY_UNION(
                    FLATTEN(
                        TRANSFORM(
                            SEQUENCE(0, CAST(CEIL({{ number() }}/CEIL(SQRT({{ number() }}))) AS BIGINT)-1),
                            i -> TRANSFORM(
                                SEQUENCE(0, CAST(CEIL(SQRT({{ number() }})) AS BIGINT)-1),
                                j -> i*CAST(CEIL(SQRT({{ number() }})) AS BIGINT) + j
                            )
                        )
                    ), ARRAY[{{ number() }}]
                )
            , x -> {{ start }} + x * {{ step }})
        , x->CASE WHEN {{ stop }} < {{ start }} THEN x>={{ stop }} and x<={{ start }} ELSE x>={{ start }} and x<={{ stop }} END)
        )
        )TPL";

constexpr const char* kSeriesArguments =
    "({{ tplexpr(p('start')) }}, {{ tplexpr(p('stop')) }}{% if ne(p('step')) %}, "
    "{{ tplexpr(p('step')) }}{% endif %})";

void register_repeat() {
  dm::FunctionConfig fn =
      array_entry("REPEAT", FunctionCategoryEnum::ARRAY_ARRAY_GENERATION, &sqlg_repeat,
                  dynamic_positions({"element", "count"}), InferenceModeEnum::PARTIAL);
  for (T t : shared::subset("scalar"))
    dm::add_signature(fn.signatures, {t, T::BIGINT, shared::type_to_typelist(t)});
  fn.templates = {
      {LanguageEnum::TRINO,
       std::string("REPEAT({{ tplexpr(p('element')) }}, CAST({{ tplexpr(p('count')) }} AS INT))")},
      {LanguageEnum::DUCKDB,
       std::string("[{{ tplexpr(p('element')) }} for x in range({{ tplexpr(p('count')) }})]")},
      {LanguageEnum::BIGQUERY,
       std::string("ARRAY(SELECT {{ tplexpr(p('element')) }} FROM UNNEST(GENERATE_ARRAY(1, "
                   "{{ tplexpr(p('count')) }})))")},
      {LanguageEnum::DATAFUSION,
       std::string("ARRAY_REPEAT({{ tplexpr(p('element')) }}, {{ tplexpr(p('count')) }})")}};
  fn.doc = catalogue::function_doc(
      "Creates an array by repeating an element a specified number of times.", std::nullopt, {},
      dm::DocSignature{{{"element", "T", "The element to repeat"},
                        {"count", "BIGINT", "Number of times to repeat the element"}},
                       {"ARRAY<T>", "Array with the element repeated count times"}},
      catalogue::note_lines(
          {"- Creates array with same element repeated multiple times",
           "- Count must be non-negative", "- Returns empty array if count is 0",
           "- Useful for generating test data or default values",
           "- Generic type: (T, BIGINT) → Array(T)",
           "- Supports `ARRAY<ROW>` elements (each repetition is an independent copy of the row)",
           "- Does not support `ARRAY<ARRAY<T>>` elements: DuckDB would flatten the array instead "
           "of "
           "nesting it; use `ARRAY_CONCAT` or `TRANSFORM` instead"},
          /*framed=*/true));
  fn.examples = catalogue::example_list({
      {"REPEAT(7, 3)", "ARRAY[7, 7, 7]", {"[7, 7, 7]", T::ARRAYBIGINT}, "Repeat a scalar"},
      {"REPEAT('x', 2)", "ARRAY['x', 'x']", {"[x, x]", T::ARRAYVARCHAR}, "Repeat strings"},
      {"REPEAT(1, 0)", "ARRAY[]::BIGINT[]", {"[]", T::ARRAYBIGINT}, "Zero repetitions"},
  });
  dm::register_function(std::move(fn));
}

void register_sequence() {
  dm::FunctionConfig fn =
      array_entry("SEQUENCE", FunctionCategoryEnum::ARRAY_ARRAY_GENERATION, &sqlg_sequence,
                  dynamic_positions({"start", "stop", "step"}), InferenceModeEnum::DYNAMIC);
  fn.aliases = std::vector<std::string>{"RANGE", "GENERATE_SERIES"};
  const std::string series = std::string("GENERATE_SERIES") + kSeriesArguments;
  fn.templates = {{LanguageEnum::DUCKDB, "CAST(" + series + " AS {{ gt(identifier) }})"},
                  {LanguageEnum::DATAFUSION, series},
                  {LanguageEnum::BIGQUERY, std::string("GENERATE_ARRAY") + kSeriesArguments},
                  {LanguageEnum::TRINO, std::string(kTrinoSequenceTemplate)}};
  dm::DocSignature integers{{{"start", "BIGINT", "Starting value (inclusive)"},
                             {"stop", "BIGINT", "Ending value (inclusive)"},
                             {"step", "BIGINT", "Step between elements (default: 1)", true}},
                            {"ARRAY<BIGINT>", "Array of integers in the sequence"}};
  integers.label = "Integer sequence";
  integers.sig_notes =
      catalogue::note_lines({"- Step defaults to 1; use a negative step for descending sequences",
                             "- Both start and stop are included in the result"},
                            /*framed=*/true);
  dm::DocSignature dates{
      {{"start", "DATE | TIMESTAMP", "Starting date or timestamp (inclusive)"},
       {"stop", "DATE | TIMESTAMP", "Ending date or timestamp (inclusive)"},
       {"step", "INTERVAL", "Interval between elements (required)"}},
      {"ARRAY<DATE> | ARRAY<TIMESTAMP>", "Array of dates or timestamps in the sequence"}};
  dates.label = "Date sequence";
  dates.category = FunctionCategoryEnum::DATE_AND_TIME_SEQUENCE_GENERATION;
  dates.display_order = 300;
  dates.description =
      "Generates an inclusive array of dates or timestamps separated by an interval.";
  dates.sig_notes = catalogue::note_lines(
      {"- The INTERVAL step is required — there is no default for temporal types",
       "- Month-based intervals respect calendar month boundaries",
       "- Both start and stop are included when reachable by the given step"},
      /*framed=*/true);
  fn.doc = catalogue::function_doc(
      "Generates an inclusive array from start to stop. Accepts integers with an optional step, or "
      "dates/timestamps with a required INTERVAL step.",
      std::nullopt, {dm::Tag::SKIP_HOMEPAGE}, std::move(integers),
      catalogue::note_lines(
          {"- Generates sequence from start to stop inclusive",
           "- For integers: step defaults to 1; use a negative step for descending "
           "sequences",
           "- For dates and timestamps: the INTERVAL step is required (no default)",
           "- Month-based intervals (e.g. `1 month`) respect calendar month boundaries",
           "- If start equals stop the result contains exactly one element"},
          /*framed=*/true));
  fn.doc->signatures.push_back(std::move(dates));
  fn.examples = catalogue::example_list({
      catalogue::label("Integer sequences"),
      {"SEQUENCE(1, 5)",
       "ARRAY[1, 2, 3, 4, 5]",
       {"[1, 2, 3, 4, 5]", T::ARRAYBIGINT},
       "Default step 1"},
      {"SEQUENCE(5, 1, -1)",
       "ARRAY[5, 4, 3, 2, 1]",
       {"[5, 4, 3, 2, 1]", T::ARRAYBIGINT},
       "Descending with negative step"},
      {"SEQUENCE(3, 3)", "ARRAY[3]", {"[3]", T::ARRAYBIGINT}, "Single-point range"},
      catalogue::label("Date sequences"),
      {"SEQUENCE(DATE '2024-01-01', DATE '2024-01-05', INTERVAL_PARSE('1 day'))",
       "ARRAY[DATE '2024-01-01', DATE '2024-01-02', DATE '2024-01-03', DATE '2024-01-04', DATE "
       "'2024-01-05']",
       {"[2024-01-01, 2024-01-02, 2024-01-03, 2024-01-04, 2024-01-05]", T::ARRAYDATE},
       "Day-by-day sequence"},
      {"SEQUENCE(DATE '2024-01-31', DATE '2024-04-30', INTERVAL_PARSE('1 month'))",
       "ARRAY[DATE '2024-01-31', DATE '2024-02-29', DATE '2024-03-29', DATE '2024-04-29']",
       {"[2024-01-31, 2024-02-29, 2024-03-29, 2024-04-29]", T::ARRAYDATE},
       "Monthly steps respect calendar boundaries (leap year Feb)"},
      catalogue::label("Timestamp sequences"),
      {"SEQUENCE(TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP '2024-03-01 06:00:00', "
       "INTERVAL_PARSE('2 hours'))",
       "ARRAY[TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP '2024-03-01 02:00:00', TIMESTAMP "
       "'2024-03-01 04:00:00', TIMESTAMP '2024-03-01 06:00:00']",
       {"[2024-03-01, 2024-03-01T02:00:00, 2024-03-01T04:00:00, 2024-03-01T06:00:00]",
        T::ARRAYTIMESTAMP},
       "Two-hour steps within a single day"},
  });
  dm::register_function(std::move(fn));
}

void load_array_sequence() {
  register_repeat();
  register_sequence();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "01_sequence", &load_array_sequence);

}  // namespace lumora::translator::functions
