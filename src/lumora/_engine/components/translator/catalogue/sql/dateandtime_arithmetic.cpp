// Calendar arithmetic of the date-and-time chapter: DATE_ADD moves a value by a number of
// units, DATE_SUBTRACT counts the complete units elapsed between two values and DATE_DIFF
// the unit boundaries crossed between them. Both counts are timestamp1 - timestamp2.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using catalogue::label;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using T = DataTypeEnum;

namespace {

NodePtr concat(NodePtr a, NodePtr b) { return concat_all({std::move(a), std::move(b)}); }

NodePtr as_varchar(const sqlg::SqlgBuild& b, NodePtr expr) {
  return sqltree::cast(std::move(expr), data_type(b, "VARCHAR"));
}

// ' unit' for a literal unit (lower-cased), else CONCAT(' ', CAST(unit AS VARCHAR)).
NodePtr unit_suffix(const sqlg::SqlgBuild& b, const NodePtr& unit) {
  if (b.p("unit")->is_literal()) return sqltree::string_literal(" " + unit_str(b, "unit"));
  return concat(sqltree::string_literal(" "), as_varchar(b, unit));
}

NodePtr interval_of(NodePtr text) {
  return Node::make(Kind::Interval, {{Key::this_, std::move(text)}});
}

// The DataFusion interval of an amount and a unit (text for a literal unit, else the lowered
// unit): a literal amount and unit give INTERVAL 'n' UNIT, anything else a cast of the text.
NodePtr df_interval(const sqlg::SqlgBuild& b, NodePtr value, const std::string* unit_word,
                    const NodePtr& unit_node) {
  const dm::ExprPtr amount = b.p("value");
  if (amount->is_literal() && unit_word != nullptr) {
    return interval_n(amount->get_value_str(), *unit_word);
  }
  NodePtr suffix = unit_word != nullptr
                       ? sqltree::string_literal(" " + *unit_word)
                       : concat(sqltree::string_literal(" "), as_varchar(b, unit_node));
  return sqltree::cast(concat(as_varchar(b, std::move(value)), std::move(suffix)),
                       data_type(b, "INTERVAL"));
}

// BigQuery moves a DATE with DATE_ADD by days or longer, a TIMESTAMP with TIMESTAMP_ADD by a
// day or shorter, and a TIMESTAMP by weeks or longer through DATETIME_ADD on its UTC wall
// clock; an hour or shorter on a DATE goes through a TIMESTAMP and back. The unit is a
// literal word of BigQuery's interval parts, checked before the trees are built.
NodePtr bigquery_date_add(const sqlg::SqlgBuild& b, bool is_date, NodePtr ts, NodePtr value) {
  std::string word = unit_str(b, "unit");
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool calendar = word == "WEEK" || word == "MONTH" || word == "QUARTER" || word == "YEAR";
  NodePtr step = sqltree::interval(std::move(value), word);
  if (is_date && (calendar || word == "DAY"))
    return sqltree::anonymous("DATE_ADD", {std::move(ts), std::move(step)});
  if (is_date) {
    return as_date(
        b, sqltree::anonymous("TIMESTAMP_ADD", {as_timestamp(b, std::move(ts)), std::move(step)}));
  }
  if (!calendar) return sqltree::anonymous("TIMESTAMP_ADD", {std::move(ts), std::move(step)});
  NodePtr moved = sqltree::anonymous(
      "DATETIME_ADD", {sqltree::anonymous("DATETIME", {std::move(ts)}), std::move(step)});
  return sqltree::anonymous("TIMESTAMP", {std::move(moved)});
}

NodePtr sqlg_date_add(const sqlg::SqlgBuild& b) {
  const bool is_date = b.gto(b.p("timestamp"))->is_date();
  NodePtr ts = b.recurse(b.p("timestamp"));
  if (!is_date) ts = as_timestamp(b, std::move(ts));
  NodePtr value = b.recurse(b.p("value"));
  NodePtr unit = b.recurse(b.p("unit"));
  const LanguageEnum lang = b.ctx.base_language;
  NodePtr result;
  if (lang == LanguageEnum::TRINO) {
    result =
        Node::make(Kind::DateAdd, {{Key::this_, ts}, {Key::expression, value}, {Key::unit, unit}});
  } else if (lang == LanguageEnum::BIGQUERY) {
    return bigquery_date_add(b, is_date, std::move(ts), std::move(value));
  } else if (lang == LanguageEnum::DATAFUSION) {
    const bool literal_unit = b.p("unit")->is_literal();
    const std::string word = unit_str(b, "unit");
    result =
        sqltree::binary(Kind::Add, ts, df_interval(b, value, literal_unit ? &word : nullptr, unit));
  } else {
    result = sqltree::binary(Kind::Add, ts,
                             interval_of(concat(as_varchar(b, value), unit_suffix(b, unit))));
  }
  return is_date ? as_date(b, std::move(result)) : result;
}

NodePtr sqlg_date_subtract(const sqlg::SqlgBuild& b) {
  NodePtr t1 = b.recurse(b.p("timestamp1"));
  NodePtr t2 = b.recurse(b.p("timestamp2"));
  NodePtr unit = b.recurse(b.p("unit"));
  switch (b.ctx.base_language) {
    case LanguageEnum::BIGQUERY: {
      std::string word = unit_str(b, "unit");
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return Node::make(Kind::TimestampDiff, {{Key::this_, as_timestamp(b, t1)},
                                              {Key::expression, as_timestamp(b, t2)},
                                              {Key::unit, sqltree::var(word)}});
    }
    case LanguageEnum::DATAFUSION:
      return elapsed_date_part(b, unit, t2, t1);
    case LanguageEnum::TRINO:
      return trino_elapsed(b, unit, t2, t1);
    default:
      return duckdb_date_sub(b, unit, t2, t1);
  }
}

NodePtr sqlg_date_diff(const sqlg::SqlgBuild& b) {
  NodePtr t1 = b.recurse(b.p("timestamp1"));
  NodePtr t2 = b.recurse(b.p("timestamp2"));
  NodePtr unit = b.recurse(b.p("unit"));
  switch (b.ctx.base_language) {
    case LanguageEnum::BIGQUERY:
      return Node::make(Kind::DateDiff, {{Key::unit, sqltree::string_literal(unit_str(b, "unit"))},
                                         {Key::this_, t1},
                                         {Key::expression, t2}});
    case LanguageEnum::DATAFUSION:
      return calendar_diff(b, unit, t2, t1);
    case LanguageEnum::TRINO: {
      const std::string u = unit_text(b, unit);
      if (u == "month" || u == "year") return calendar_diff(b, unit, t2, t1);
      return duckdb_date_diff(b, unit, t2, t1);
    }
    default:
      return duckdb_date_diff(b, unit, t2, t1);
  }
}

// --- catalogue entries -------------------------------------------------------------------

dm::FunctionConfig arithmetic_entry(std::string name, std::vector<std::string> positions) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_DATE_TIMESTAMP_ARITHMETIC;
  catalogue::Positions ps;
  for (std::string& p : positions) ps.emplace_back(std::move(p), EvaluationKindEnum::DYNAMIC_FULL);
  catalogue::set_positions(fn, ps);
  return fn;
}

// The documented signature of the two counting functions.
dm::DocSignature count_signature(const char* returns) {
  return dm::DocSignature{{{"timestamp1", "DATE | TIMESTAMP", "Base date or timestamp"},
                           {"timestamp2", "DATE | TIMESTAMP", "Date or timestamp to subtract"},
                           {"unit", "VARCHAR", "Time unit for the result (e.g. 'day', 'hour')"}},
                          {"BIGINT", returns}};
}

void add_count_signatures(dm::FunctionConfig& fn) {
  for (T a : {T::DATE, T::TIMESTAMP}) {
    for (T b : {T::DATE, T::TIMESTAMP})
      dm::add_signature(fn.signatures, {a, b, T::VARCHAR, T::BIGINT});
  }
}

void register_date_add() {
  dm::FunctionConfig fn = arithmetic_entry("DATE_ADD", {"timestamp", "unit", "value"});
  fn.templates.set(LanguageEnum::TRINO,
                   std::string("DATE_ADD({{ tplexpr(p('unit')) }}, {{ tplexpr(p('value')) }}, {{ "
                               "tplexpr(p('timestamp')) }})"));
  // DuckDB's DATE_ADD of a DATE and an interval is a TIMESTAMP: a DATE operand is cast back,
  // as the tree road does, so that the value has the type the signature promises.
  fn.templates.set(LanguageEnum::DUCKDB,
                   std::string("{% set is_date = gto(p('timestamp')).is_date() %}"
                               "{% if is_date %}CAST({% endif %}"
                               "DATE_ADD({{ tplexpr(p('timestamp')) }}, INTERVAL {{ "
                               "sql_string(tplexpr(p('value'))) }} {{ p('unit').get_value() }})"
                               "{% if is_date %} AS DATE){% endif %}"));
  // BigQuery as on the tree road: a DATE stays a DATE (DATE_ADD by days or longer, through a
  // TIMESTAMP for shorter units), a TIMESTAMP moves by weeks or longer on its wall clock.
  fn.templates.set(
      LanguageEnum::BIGQUERY,
      std::string(
          "{% set u = p('unit').get_value() | upper %}"
          "{% set step = 'INTERVAL ' ~ tplexpr(p('value')) ~ ' ' ~ u %}"
          "{% set calendar = u in ['WEEK', 'MONTH', 'QUARTER', 'YEAR'] %}"
          "{% if gto(p('timestamp')).is_date() %}"
          "{% if calendar or u == 'DAY' %}DATE_ADD({{ tplexpr(p('timestamp')) }}, {{ step }})"
          "{% else %}CAST(TIMESTAMP_ADD(CAST({{ tplexpr(p('timestamp')) }} AS TIMESTAMP), "
          "{{ step }}) AS DATE){% endif %}"
          "{% elif calendar %}TIMESTAMP(DATETIME_ADD(DATETIME(CAST({{ tplexpr(p('timestamp')) "
          "}} AS TIMESTAMP)), {{ step }}))"
          "{% else %}TIMESTAMP_ADD(CAST({{ tplexpr(p('timestamp')) }} AS TIMESTAMP), "
          "{{ step }}){% endif %}"));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("{{ tplexpr(p('timestamp')) }} + INTERVAL {{ "
                               "sql_string(tplexpr(p('value'))) }} {{ p('unit').get_value() }}"));
  fn.sqlglot_builder = &sqlg_date_add;
  dm::add_signature(fn.signatures, {T::DATE, T::VARCHAR, T::BIGINT, T::DATE});
  dm::add_signature(fn.signatures, {T::TIMESTAMP, T::VARCHAR, T::BIGINT, T::TIMESTAMP});
  fn.doc = catalogue::function_doc(
      "Returns the date/timestamp after adding a given number of a given units to the given date "
      "or timestamp.",
      105, {},
      dm::DocSignature{{{"timestamp", "DATE", "The base date"},
                        {"unit", "VARCHAR", "The time unit to add (e.g., 'day', 'month')"},
                        {"value", "BIGINT", "The number of units to add"}},
                       {"DATE", "A new DATE with the interval added"}},
      catalogue::note_lines(
          {"- Adds a specified interval to a date or timestamp",
           "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'year'",
           "- Value can be positive (future) or negative (past)",
           "- DATE inputs return DATE; TIMESTAMP inputs return TIMESTAMP (type closure)",
           "- Useful for date arithmetic and scheduling",
           "- Handles month/year boundaries correctly"}));
  fn.doc->signatures.push_back(
      dm::DocSignature{{{"timestamp", "TIMESTAMP", "The base timestamp"},
                        {"unit", "VARCHAR", "The time unit to add (e.g., 'day', 'hour', 'month')"},
                        {"value", "BIGINT", "The number of units to add"}},
                       {"TIMESTAMP", "A new TIMESTAMP with the interval added"}});
  fn.examples = catalogue::example_list({
      label("Date inputs"),
      {"DATE_ADD(DATE '2024-03-15', 'day', 7)",
       "DATE '2024-03-22'",
       {"2024-03-22", T::DATE},
       "Add 7 days to a date"},
      {"DATE_ADD(DATE '2024-03-15', 'month', 2)",
       "DATE '2024-05-15'",
       {"2024-05-15", T::DATE},
       "Add 2 months to a date"},
      label("Timestamp inputs"),
      {"DATE_ADD(TIMESTAMP '2024-03-15 10:00:00', 'day', 7)",
       "TIMESTAMP '2024-03-22 10:00:00'",
       {"2024-03-22T10:00:00", T::TIMESTAMP},
       "Add 7 days"},
      {"DATE_ADD(TIMESTAMP '2024-03-15 10:00:00', 'hour', 3)",
       "TIMESTAMP '2024-03-15 13:00:00'",
       {"2024-03-15T13:00:00", T::TIMESTAMP},
       "Add 3 hours"},
      {"DATE_ADD(TIMESTAMP '2024-03-15 10:00:00', 'month', -1)",
       "TIMESTAMP '2024-02-15 10:00:00'",
       {"2024-02-15T10:00:00", T::TIMESTAMP},
       "Subtract 1 month"},
  });
  dm::register_function(std::move(fn));
}

dm::ExampleList count_examples(const std::vector<catalogue::ExampleRow>& rows,
                               const std::vector<std::size_t>& skipped, const char* reason) {
  dm::ExampleList out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const catalogue::ExampleRow& r = rows[i];
    if (r.label) {
      out.emplace_back(dm::examples_label(r.call));
      continue;
    }
    dm::ExampleOptions options;
    for (std::size_t s : skipped) {
      if (s == i) options.skipif = std::vector<std::string>{reason};
    }
    out.emplace_back(dm::example(r.call, r.orl, r.out, r.note, options));
  }
  return out;
}

void register_date_subtract() {
  dm::FunctionConfig fn = arithmetic_entry("DATE_SUBTRACT", {"timestamp1", "timestamp2", "unit"});
  // Trino has no DATE_SUB: DATE_DIFF as the tree builder writes it.
  fn.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  fn.templates.set(
      LanguageEnum::SQL,
      std::string("DATE_SUB({{ tplexpr(p('unit')) }}, CAST({{ tplexpr(p('timestamp2')) "
                  "}} AS TIMESTAMP), CAST({{ tplexpr(p('timestamp1')) }} AS TIMESTAMP))"));
  fn.templates.set(LanguageEnum::BIGQUERY,
                   std::string("TIMESTAMP_DIFF(CAST({{ tplexpr(p('timestamp1')) }} AS TIMESTAMP), "
                               "CAST({{ tplexpr(p('timestamp2')) }} AS TIMESTAMP), {{ "
                               "p('unit').get_value() }})"));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("CAST(DATE_PART({{ tplexpr(p('unit')) }}, CAST({{ "
                               "tplexpr(p('timestamp1')) }} AS TIMESTAMP) - CAST({{ "
                               "tplexpr(p('timestamp2')) }} AS TIMESTAMP)) AS BIGINT)"));
  fn.sqlglot_builder = &sqlg_date_subtract;
  add_count_signatures(fn);
  fn.doc = catalogue::function_doc(
      "Returns the number of complete elapsed units in timestamp1 − timestamp2. Chaining-friendly: "
      "the base value comes first.",
      115, {}, count_signature("Complete elapsed units in timestamp1 − timestamp2"),
      catalogue::note_lines(
          {"- Counts **complete elapsed units** in `timestamp1 − timestamp2` (not calendar "
           "boundary crossings)",
           "- For day/hour/minute/second this matches `DATE_PART(unit, timestamp1 - timestamp2)`",
           "- Partial units are truncated: e.g. 2 hours overnight → `0` days; 14 days in February "
           "→ `0` months",
           "- Positive when timestamp1 is after timestamp2, negative otherwise",
           "- DATE and TIMESTAMP inputs can be mixed freely",
           "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'year'",
           "- Same argument order as DATE_DIFF; use DATE_DIFF when you want boundary crossings "
           "instead"}));
  fn.examples = count_examples(
      {label("Elapsed units (not boundary crossings)"),
       {"DATE_SUBTRACT(TIMESTAMP '2024-01-02 01:00:00', TIMESTAMP '2024-01-01 23:00:00', 'day')",
        "0",
        {"0", T::BIGINT},
        "2 hours overnight: zero complete days elapsed"},
       {"DATE_SUBTRACT(DATE '2024-02-01', DATE '2024-01-31', 'month')",
        "0",
        {"0", T::BIGINT},
        "One calendar day apart: zero complete months elapsed"},
       label("Date inputs"),
       {"DATE_SUBTRACT(DATE '2024-03-22', DATE '2024-03-15', 'day')",
        "7",
        {"7", T::BIGINT},
        "Seven complete days between two dates"},
       {"DATE_SUBTRACT(DATE '2024-06-01', DATE '2024-03-15', 'month')",
        "2",
        {"2", T::BIGINT},
        "Complete months from mid-March to June 1"},
       label("Mixed DATE and TIMESTAMP inputs"),
       {"DATE_SUBTRACT(DATE '2024-06-01', TIMESTAMP '2024-03-15 10:00:00', 'day')",
        "77",
        {"77", T::BIGINT},
        "Complete days from mid-morning March 15 to June 1 midnight"},
       label("Timestamp inputs"),
       {"DATE_SUBTRACT(TIMESTAMP '2024-03-22 10:00:00', TIMESTAMP '2024-03-15 10:00:00', 'day')",
        "7",
        {"7", T::BIGINT},
        "Exact 7×24h: seven complete days"},
       {"DATE_SUBTRACT(TIMESTAMP '2024-03-15 13:00:00', TIMESTAMP '2024-03-15 10:00:00', 'hour')",
        "3",
        {"3", T::BIGINT},
        "Three complete hours"}},
      {2, 5},
      "exclude-sqlg-incompatibility-serving: DataFusion DATE_PART on day-intervals returns 0 "
      "months always");
  dm::register_function(std::move(fn));
}

void register_date_diff() {
  dm::FunctionConfig fn = arithmetic_entry("DATE_DIFF", {"timestamp1", "timestamp2", "unit"});
  fn.templates.set(
      LanguageEnum::SQL,
      std::string("DATE_DIFF({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp2')) }}, "
                  "{{ tplexpr(p('timestamp1')) }})"));
  fn.templates.set(LanguageEnum::BIGQUERY,
                   std::string("DATE_DIFF({{ tplexpr(p('timestamp1')) }}, {{ "
                               "tplexpr(p('timestamp2')) }}, {{ p('unit').get_value() }})"));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("CAST(DATE_PART({{ tplexpr(p('unit')) }}, CAST(CAST({{ "
                               "tplexpr(p('timestamp1')) }} AS DATE) AS TIMESTAMP) - CAST(CAST({{ "
                               "tplexpr(p('timestamp2')) }} AS DATE) AS TIMESTAMP)) AS BIGINT)"));
  fn.sqlglot_builder = &sqlg_date_diff;
  add_count_signatures(fn);
  fn.doc = catalogue::function_doc(
      "Returns the number of calendar boundary crossings in timestamp1 − timestamp2. Same argument "
      "order as DATE_SUBTRACT (chaining-friendly).",
      116, {}, count_signature("Boundary crossings in timestamp1 − timestamp2"),
      catalogue::note_lines(
          {"- Counts **calendar boundary crossings** in `timestamp1 − timestamp2` (not complete "
           "elapsed units)",
           "- Crossing midnight once → `1` day even if only 2 hours elapsed; Jan 31 → Feb 1 → `1` "
           "month",
           "- Positive when timestamp1 is after timestamp2, negative otherwise",
           "- DATE and TIMESTAMP inputs can be mixed freely",
           "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'year'",
           "- Same argument order as DATE_SUBTRACT; use DATE_SUBTRACT when you want complete "
           "elapsed units instead",
           "- Chaining: `timestamp1.DATE_DIFF(timestamp2, unit)`"}));
  fn.examples = catalogue::example_list({
      label("Boundary crossings (not elapsed units)"),
      {"DATE_DIFF(TIMESTAMP '2024-01-02 01:00:00', TIMESTAMP '2024-01-01 23:00:00', 'day')",
       "1",
       {"1", T::BIGINT},
       "2 hours overnight: one midnight crossed"},
      {"DATE_DIFF(DATE '2024-02-01', DATE '2024-01-31', 'month')",
       "1",
       {"1", T::BIGINT},
       "Adjacent calendar days in different months: one month boundary"},
      label("Date inputs"),
      {"DATE_DIFF(DATE '2024-03-22', DATE '2024-03-15', 'day')",
       "7",
       {"7", T::BIGINT},
       "Days between two dates"},
      {"DATE_DIFF(DATE '2024-06-01', DATE '2024-03-15', 'month')",
       "3",
       {"3", T::BIGINT},
       "Month boundaries from mid-March to June 1"},
      label("Mixed DATE and TIMESTAMP inputs"),
      {"DATE_DIFF(DATE '2024-06-01', TIMESTAMP '2024-03-15 10:00:00', 'day')",
       "78",
       {"78", T::BIGINT},
       "Calendar days from March 15 to June 1 (time-of-day ignored for 'day')"},
      label("Timestamp inputs"),
      {"DATE_DIFF(TIMESTAMP '2024-03-22 10:00:00', TIMESTAMP '2024-03-15 10:00:00', 'day')",
       "7",
       {"7", T::BIGINT},
       "Difference in days"},
      {"DATE_DIFF(TIMESTAMP '2024-03-15 13:00:00', TIMESTAMP '2024-03-15 10:00:00', 'hour')",
       "3",
       {"3", T::BIGINT},
       "Difference in hours"},
  });
  dm::register_function(std::move(fn));
}

void load_arithmetic() {
  register_date_add();
  register_date_subtract();
  register_date_diff();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionArithmetic, &load_arithmetic);

}  // namespace lumora::translator::functions::dateandtime
