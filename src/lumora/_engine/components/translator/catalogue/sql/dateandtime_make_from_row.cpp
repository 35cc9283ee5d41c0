// MAKE_DATE and MAKE_TIMESTAMP: a DATE or a naive TIMESTAMP built from one ROW whose named
// fields are the parts (year, month, day; hour, minute, second and an optional
// microsecond). The type rule checks the field set before any SQL is built; the builders
// only look each field up (case-insensitively). Targets without a date constructor of their
// own parse the zero-padded text of the parts.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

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
using T = DataTypeEnum;

namespace {

// The declared field of the ROW argument that `field_name` names, ignoring case.
const dm::RowField* find_field(const sqlg::SqlgBuild& b, std::string_view field_name) {
  const std::string wanted = lower_text(std::string(field_name));
  for (const dm::RowField& f : b.gto(b.p("row"))->get_row_inner_type()) {
    if (!f.name.empty() && lower_text(f.name) == wanted) return &f;
  }
  return nullptr;
}

NodePtr lpad_text(const sqlg::SqlgBuild& b, NodePtr value, int width) {
  NodePtr text = sqltree::cast(std::move(value), data_type(b, "VARCHAR"));
  NodePtr n = Node::make(Kind::Pad, {{Key::this_, std::move(text)},
                                     {Key::expression, sqltree::number_literal(width)},
                                     {Key::intern("fill_pattern"), sqltree::string_literal("0")}});
  n->put(Key::intern("is_left"), sqltree::true_());
  return n;
}

// yyyy-mm-dd of the padded parts.
NodeList date_text(const sqlg::SqlgBuild& b, const NodePtr& y, const NodePtr& m, const NodePtr& d) {
  return {lpad_text(b, y, 4), sqltree::string_literal("-"), lpad_text(b, m, 2),
          sqltree::string_literal("-"), lpad_text(b, d, 2)};
}

NodePtr sqlg_make_date(const sqlg::SqlgBuild& b) {
  NodePtr row = b.recurse(b.p("row"));
  NodePtr y = row_field(b, row, "year");
  NodePtr m = row_field(b, row, "month");
  NodePtr d = row_field(b, row, "day");
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::BIGQUERY:
      return Node::make(
          Kind::DateFromParts,
          {{Key::intern("year"), y}, {Key::intern("month"), m}, {Key::intern("day"), d}});
    case LanguageEnum::DATAFUSION:
      return sqlg::sqlg_func("make_date", {y, m, d});
    default:
      return as_date(b, sqlg::sqlg_func("date_parse", {concat_all(date_text(b, y, m, d)),
                                                       sqltree::string_literal("%Y-%m-%d")}));
  }
}

NodePtr sqlg_make_timestamp(const sqlg::SqlgBuild& b) {
  NodePtr row = b.recurse(b.p("row"));
  const bool has_micro = find_field(b, "microsecond") != nullptr;
  NodePtr y = row_field(b, row, "year");
  NodePtr mo = row_field(b, row, "month");
  NodePtr d = row_field(b, row, "day");
  NodePtr h = row_field(b, row, "hour");
  NodePtr mi = row_field(b, row, "minute");
  NodePtr s = row_field(b, row, "second");
  const LanguageEnum lang = b.ctx.base_language;
  if (lang == LanguageEnum::DUCKDB) {
    NodePtr sec = sqltree::cast(s, data_type(b, "DOUBLE"));
    if (has_micro) {
      NodePtr us =
          coalesce_zero(sqltree::cast(row_field(b, row, "microsecond"), data_type(b, "DOUBLE")));
      sec = sqltree::binary(Kind::Add, sec,
                            sqltree::binary(Kind::Div, us, sqltree::number_literal("1000000.0")));
    }
    return sqlg::sqlg_func("make_timestamp", {y, mo, d, h, mi, sec});
  }
  if (lang == LanguageEnum::BIGQUERY) {
    NodePtr ts = sqlg::sqlg_func("datetime", {y, mo, d, h, mi, s});
    if (!has_micro) return ts;
    return sqltree::binary(
        Kind::Add, ts,
        sqltree::interval(coalesce_zero(row_field(b, row, "microsecond")), "MICROSECOND"));
  }
  NodePtr sec_text = lpad_text(b, s, 2);
  if (has_micro) {
    sec_text = concat_all({sec_text, sqltree::string_literal("."),
                           lpad_text(b, coalesce_zero(row_field(b, row, "microsecond")), 6)});
  }
  NodeList parts = date_text(b, y, mo, d);
  for (NodePtr& p :
       NodeList{sqltree::string_literal(" "), lpad_text(b, h, 2), sqltree::string_literal(":"),
                lpad_text(b, mi, 2), sqltree::string_literal(":"), sec_text}) {
    parts.push_back(std::move(p));
  }
  if (lang == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func(
        "to_timestamp",
        {concat_all(std::move(parts)),
         sqltree::string_literal(has_micro ? "%Y-%m-%d %H:%M:%S.%f" : "%Y-%m-%d %H:%M:%S")});
  }
  NodePtr parsed =
      Node::make(Kind::ParseDatetime,
                 {{Key::this_, concat_all(std::move(parts))},
                  {Key::format, sqltree::string_literal(has_micro ? "yyyy-MM-dd HH:mm:ss.SSSSSS"
                                                                  : "yyyy-MM-dd HH:mm:ss")}});
  return as_timestamp(b, std::move(parsed));
}

// --- catalogue entries -------------------------------------------------------------------

const char* const kMicroPrelude = R"(
{% set r = tplexpr(p('row')) %}
{% set rf = gto(p('row')).get_row_inner_type() %}
{% set ns = namespace(has_micro=false) %}
{% for f in rf %}
  {% if f.name and f.name|lower == 'microsecond' %}
    {% set ns.has_micro = true %}
  {% endif %}
{% endfor %}
)";

const char* const kMakeTimestampDuckdb = R"(make_timestamp(
  {{ r }}.{{ wi('year') }},
  {{ r }}.{{ wi('month') }},
  {{ r }}.{{ wi('day') }},
  {{ r }}.{{ wi('hour') }},
  {{ r }}.{{ wi('minute') }},
  {% if ns.has_micro %}
  CAST({{ r }}.{{ wi('second') }} AS DOUBLE) + COALESCE(CAST({{ r }}.{{ wi('microsecond') }} AS DOUBLE), 0) / 1000000.0
  {% else %}
  CAST({{ r }}.{{ wi('second') }} AS DOUBLE)
  {% endif %}
)
)";

const char* const kMakeTimestampTrino = R"(CAST(parse_datetime(
  concat(
    lpad(CAST({{ r }}.{{ wi('year') }} AS VARCHAR), 4, '0'), '-',
    lpad(CAST({{ r }}.{{ wi('month') }} AS VARCHAR), 2, '0'), '-',
    lpad(CAST({{ r }}.{{ wi('day') }} AS VARCHAR), 2, '0'),
    ' ',
    lpad(CAST({{ r }}.{{ wi('hour') }} AS VARCHAR), 2, '0'), ':',
    lpad(CAST({{ r }}.{{ wi('minute') }} AS VARCHAR), 2, '0'), ':',
    lpad(CAST({{ r }}.{{ wi('second') }} AS VARCHAR), 2, '0')
    {% if ns.has_micro %}
    , '.', lpad(CAST(COALESCE({{ r }}.{{ wi('microsecond') }}, 0) AS VARCHAR), 6, '0')
    {% endif %}
  ),
  {% if ns.has_micro %}
  'yyyy-MM-dd HH:mm:ss.SSSSSS'
  {% else %}
  'yyyy-MM-dd HH:mm:ss'
  {% endif %}
) AS TIMESTAMP)
)";

const char* const kMakeTimestampBigquery = R"(DATETIME(
  {{ r }}.{{ wi('year') }},
  {{ r }}.{{ wi('month') }},
  {{ r }}.{{ wi('day') }},
  {{ r }}.{{ wi('hour') }},
  {{ r }}.{{ wi('minute') }},
  {{ r }}.{{ wi('second') }}
)
{% if ns.has_micro %}
  + INTERVAL COALESCE({{ r }}.{{ wi('microsecond') }}, 0) MICROSECOND
{% endif %}
)";

dm::FunctionConfig row_entry(std::string name, T result, dm::SqlglotBuilder builder) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_PARSING_AND_CONSTRUCTION;
  catalogue::set_positions(fn, {{"row", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  dm::add_signature(fn.signatures, {T::ROW, result});
  fn.sqlglot_builder = std::move(builder);
  return fn;
}

void register_make_date() {
  dm::FunctionConfig fn = row_entry("MAKE_DATE", T::DATE, &sqlg_make_date);
  const std::string duckdb =
      "make_date({{ tplexpr(p('row')) }}.{{ wi('year') }}, {{ tplexpr(p('row')) }}.{{ wi('month') "
      "}}, {{ tplexpr(p('row')) }}.{{ wi('day') }})";
  fn.templates.set(LanguageEnum::DUCKDB, duckdb);
  fn.templates.set(LanguageEnum::DATAFUSION, duckdb);
  fn.templates.set(
      LanguageEnum::TRINO,
      std::string("CAST(date_parse(concat(lpad(CAST({{ tplexpr(p('row')) }}.{{ wi('year') }} AS "
                  "VARCHAR), 4, '0'), '-', lpad(CAST({{ tplexpr(p('row')) }}.{{ wi('month') }} AS "
                  "VARCHAR), 2, '0'), '-', lpad(CAST({{ tplexpr(p('row')) }}.{{ wi('day') }} AS "
                  "VARCHAR), 2, '0')), '%Y-%m-%d') AS DATE)"));
  fn.templates.set(
      LanguageEnum::BIGQUERY,
      std::string("DATE({{ tplexpr(p('row')) }}.{{ wi('year') }}, {{ tplexpr(p('row')) "
                  "}}.{{ wi('month') }}, {{ tplexpr(p('row')) }}.{{ wi('day') }})"));
  fn.doc = catalogue::function_doc(
      "Builds a DATE from a ROW of calendar components.", 610, {},
      dm::DocSignature{
          {{"row", "ROW", "Named fields: year, month, day (same names required by inference)"}},
          {"DATE", "The constructed DATE"}},
      catalogue::note_lines(
          {"- The ROW must use the field names year, month, and day (case-insensitive).",
           "- Each component is passed through to the SQL backend's date "
           "constructor for the active dialect."}));
  fn.examples = catalogue::example_list({
      {"MAKE_DATE(ROW(2024 AS year, 3 AS month, 15 AS day))",
       "DATE '2024-03-15'",
       {"2024-03-15T00:00:00", T::DATE},
       "Construct a DATE from parts"},
  });
  dm::register_function(std::move(fn));
}

void register_make_timestamp() {
  dm::FunctionConfig fn = row_entry("MAKE_TIMESTAMP", T::TIMESTAMP, &sqlg_make_timestamp);
  const std::string duckdb = std::string(kMicroPrelude) + kMakeTimestampDuckdb;
  fn.templates.set(LanguageEnum::DUCKDB, duckdb);
  fn.templates.set(LanguageEnum::DATAFUSION, duckdb);
  fn.templates.set(LanguageEnum::TRINO, std::string(kMicroPrelude) + kMakeTimestampTrino);
  fn.templates.set(LanguageEnum::BIGQUERY, std::string(kMicroPrelude) + kMakeTimestampBigquery);
  fn.doc = catalogue::function_doc(
      "Builds a TIMESTAMP from a ROW of calendar and clock components.", 615, {},
      dm::DocSignature{
          {{"row", "ROW",
            "Named fields: year, month, day, hour, minute, second; optional microsecond"}},
          {"TIMESTAMP", "The constructed TIMESTAMP"}},
      catalogue::note_lines(
          {"- Required field names are year, month, day, hour, minute, and second "
           "(case-insensitive).",
           "- Optional field microsecond adds sub-second precision when present on the ROW type.",
           "- The result is a naive TIMESTAMP (no timezone). To treat the components as local wall "
           "time in a zone and convert to UTC storage, wrap with LOCAL_TO_UTC(..., "
           "'IANA_or_offset_name').",
           "- second accepts numeric values; combine microsecond with integer second values when "
           "you "
           "need explicit microseconds."}));
  fn.examples = trino_skipped_examples({
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS minute, 45 AS "
       "second))",
       "TIMESTAMP '2024-03-15 14:30:45'",
       {"2024-03-15T14:30:45", T::TIMESTAMP},
       "Construct a TIMESTAMP without microseconds"},
      {"LOCAL_TO_UTC(MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS "
       "minute, 45 AS second)), 'Europe/Paris')",
       "TIMESTAMP '2024-03-15 13:30:45'",
       {"2024-03-15T13:30:45", T::TIMESTAMP},
       "Local Paris wall time → UTC (CET = UTC+1 in March)"},
  });
  dm::register_function(std::move(fn));
}

void load_make_from_row() {
  register_make_date();
  register_make_timestamp();
}

}  // namespace

NodePtr row_field(const sqlg::SqlgBuild& b, const NodePtr& row, std::string_view field_name) {
  const dm::RowField* f = find_field(b, field_name);
  if (f == nullptr) {
    b.raise_user_exception("MAKE-FROM-ROW-FIELD-MISSING",
                           "ROW argument has no field '" + std::string(field_name) +
                               "' when defining " + b.defining_feature_label() + ".");
  }
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func("get_field", {row, sqltree::string_literal(lower_text(f->name))});
  }
  return sqltree::binary(Kind::Dot, row, sqlg::row_field_identifier(f->name, b.ctx.base_language));
}

LUMORA_CATALOGUE_CHAPTER(kMakeFromRowModule, "1_date_and_timestamp", &load_make_from_row);

}  // namespace lumora::translator::functions::dateandtime
