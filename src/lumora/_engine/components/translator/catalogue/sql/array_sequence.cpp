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

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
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
// for a slice, not for a placeholder. Both read as the same array node. Trino names are
// case-insensitive even quoted, so the lambdas name their values with an _lu_ prefix that
// no feature column takes: a start, stop or step feature X read inside stays the feature.
constexpr const char* kChainedIntervalSequence = R"SQL(
CASE
WHEN :start = :stop THEN ARRAY(:start)
WHEN (:start < :stop AND :start + :step <= :start) THEN FILTER(ARRAY(:start), _lu_x -> FALSE)
WHEN (:start > :stop AND :start + :step >= :start) THEN FILTER(ARRAY(:start), _lu_x -> FALSE)
ELSE REDUCE(
SEQUENCE(1, 10000),
ARRAY(:start),
(_lu_acc, _lu_i) -> IF(
IF(
:start <= :stop,
ELEMENT_AT(_lu_acc, -1) + :step > :stop,
ELEMENT_AT(_lu_acc, -1) + :step < :stop
),
_lu_acc,
CONCAT(_lu_acc, ARRAY(ELEMENT_AT(_lu_acc, -1) + :step))
),
_lu_acc -> _lu_acc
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
_lu_i -> TRANSFORM(
SEQUENCE(0, CAST(CEIL(SQRT(:n)) AS BIGINT) - 1),
_lu_j -> _lu_i * CAST(CEIL(SQRT(:n)) AS BIGINT) + _lu_j
)
)
),
ARRAY(:n)
),
_lu_x -> :start + _lu_x * :step
),
_lu_x -> CASE
WHEN :stop < :start THEN _lu_x >= :stop AND _lu_x <= :start
ELSE _lu_x >= :start AND _lu_x <= :stop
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

}  // namespace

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
  // DuckDB's series repeats the element no time for a negative count, where Trino's repeat
  // fails (and DataFusion's array_repeat need not give []): a count that is not written as 0
  // or more is taken as 0 when negative there, a NULL one staying NULL.
  if (const LanguageEnum lang = b.ctx.base_language;
      lang == LanguageEnum::TRINO || lang == LanguageEnum::DATAFUSION) {
    if (const std::optional<std::int64_t> written = literal_int_from_expr(b.p("count"), false);
        !written || *written < 0)
      count = sqltree::case_({{sqltree::binary(Kind::LT, count->copy(), sqltree::number_literal(0)),
                               sqltree::number_literal(0)}},
                             count);
  }
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      // range(count) counts 0 to count - 1 without computing count - 1, which overflows for
      // the least BIGINT (where the series to count - 1 failed and the template gave []).
      NodePtr series = sqltree::func("range", {std::move(count)});
      return Node::make(Kind::Transform, {{Key::this_, std::move(series)},
                                          {Key::expression, sqlg_lambda_x(std::move(element))}});
    }
    case LanguageEnum::TRINO:
      return Node::make(Kind::Repeat,
                        {{Key::this_, std::move(element)},
                         {Key::times, sqltree::cast(std::move(count), sqlg_data_type(b, "INT"))}});
    case LanguageEnum::DATAFUSION:
      return sqltree::func("array_repeat", {std::move(element), std::move(count)});
    case LanguageEnum::BIGQUERY: {
      // The element once per number from 1 to the count; a NULL count gives NULL as on
      // DuckDB, where the series over it would give an empty array.
      NodePtr repeated = sqlg_bigquery_array_of(
          "SELECT _lu_value FROM UNNEST(GENERATE_ARRAY(1, _lu_array1)) AS _lu_n ORDER BY _lu_n",
          count, nullptr, element);
      return sqltree::if_(sqltree::is_null(count->copy()), sqltree::null(), std::move(repeated));
    }
    default:
      refuse_dialect(b, "REPEAT-NOT-SUPPORTED-DIALECT",
                     "REPEAT() is not available for SQL dialect ");
  }
}

}  // namespace lumora::translator::functions
