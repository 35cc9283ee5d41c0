// Casts that a plain SQL cast does not spell as wanted: a DuckDB interval as words, a
// Trino timestamp as text without trailing zeros of the fraction, and the non-finite
// float spellings that Trino's cast reads.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

struct IntervalUnit {
  std::string_view unit;
  std::string_view plural;
};

// The units in spelling order; the unit name is also its singular label.
constexpr std::array<IntervalUnit, 8> kIntervalUnits{{{"year", "years"},
                                                      {"month", "months"},
                                                      {"day", "days"},
                                                      {"hour", "hours"},
                                                      {"minute", "minutes"},
                                                      {"second", "seconds"},
                                                      {"millisecond", "milliseconds"},
                                                      {"microsecond", "microseconds"}}};

// DuckDB's millisecond and microsecond parts count the whole seconds as well: those two
// keep only what the next larger unit leaves.
bool below_larger_unit(std::string_view unit) {
  return unit == "millisecond" || unit == "microsecond";
}

}  // namespace

NodePtr sqlg_interval_unit_part(const NodePtr& interval_expr, std::string_view unit,
                                std::string_view singular, std::string_view plural) {
  NodePtr extraction = Node::make(Kind::Extract, {{Key::this_, sqltree::string_literal(unit)},
                                                  {Key::expression, interval_expr}});
  if (below_larger_unit(unit)) {
    extraction = sqltree::paren(
        sqltree::binary(Kind::Mod, std::move(extraction), sqltree::number_literal(1000)));
  }
  return sqlg_count_in_words(sqltree::cast(extraction, "BIGINT", "duckdb"),
                             sqltree::cast(extraction, "VARCHAR", "duckdb"), singular, plural);
}

NodePtr sqlg_count_in_words(const NodePtr& count, NodePtr count_text, std::string_view singular,
                            std::string_view plural) {
  NodePtr label = sqltree::case_(
      {{sqltree::eq(Node::make(Kind::Abs, {{Key::this_, count}}), sqltree::number_literal(1)),
        sqltree::string_literal(" " + std::string(singular))}},
      sqltree::string_literal(" " + std::string(plural)));
  NodePtr phrase =
      Node::make(Kind::Concat, {{Key::expressions, NodeList{std::move(count_text), label}}});
  return sqltree::case_(
      {{sqltree::binary(Kind::NEQ, count, sqltree::number_literal(0)), std::move(phrase)}},
      sqltree::string_literal(""));
}

NodePtr sqlg_interval_to_varchar_duckdb(const NodePtr& interval_expr) {
  NodeList joined{sqltree::string_literal(" ")};
  for (const IntervalUnit& u : kIntervalUnits) {
    joined.push_back(sqlg_interval_unit_part(interval_expr, u.unit, u.unit, u.plural));
  }
  NodePtr words = Node::make(Kind::ConcatWs, {{Key::expressions, std::move(joined)}});
  // Every run of blanks collapses ('g'): zero units between two others leave several.
  NodePtr collapsed =
      Node::make(Kind::RegexpReplace, {{Key::this_, std::move(words)},
                                       {Key::expression, sqltree::string_literal("\\s+")},
                                       {Key::replacement, sqltree::string_literal(" ")},
                                       {Key::modifiers, sqltree::string_literal("g")}});
  NodePtr trimmed = Node::make(Kind::Trim, {{Key::this_, std::move(collapsed)}});
  // A NULL interval stays NULL instead of becoming the empty text.
  return sqltree::case_({{sqltree::is_null(interval_expr), sqltree::null()}}, std::move(trimmed));
}

NodePtr sqlg_timestamp_to_varchar_trino(const NodePtr& timestamp_expr) {
  NodePtr text = sqltree::cast(timestamp_expr, "VARCHAR", "trino");
  NodePtr zeros_trimmed =
      Node::make(Kind::Trim, {{Key::this_, text}, {Key::expression, sqltree::string_literal("0")}});
  NodePtr shortened = Node::make(Kind::Trim, {{Key::this_, std::move(zeros_trimmed)},
                                              {Key::expression, sqltree::string_literal(".")}});
  NodePtr has_fraction =
      Node::make(Kind::RegexpLike,
                 {{Key::this_, text}, {Key::expression, sqltree::string_literal("\\.\\d+$")}});
  return sqltree::if_(std::move(has_fraction), std::move(shortened), text);
}

std::string trino_nonfinite_float_spelling(std::string_view text) {
  const std::string key = pycompat::lower(pycompat::strip(text));
  if (key == "nan") return "NaN";
  if (key == "inf" || key == "+inf" || key == "infinity" || key == "+infinity") return "Infinity";
  if (key == "-inf" || key == "-infinity") return "-Infinity";
  return {};
}

}  // namespace lumora::translator::functions
