// The rounding family: ROUND keeps the number's kind (a DECIMAL gets the scale its digits
// give); CEIL, FLOOR and TRUNCATE give a BIGINT.

#include <array>

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

// The function node of `kind` over "expr", cast to the target dialect's BIGINT.
SqlglotNode bigint_of(const SqlgBuild& b, Kind kind) {
  SqlglotNode call = sqltree::Node::make(kind, {{"this", b.recurse(b.p("expr"))}});
  return sqltree::cast(call,
                       sqltree::DataType::build("BIGINT", sqlg::dialect_name(b.ctx.base_language)));
}

}  // namespace

SqlglotNode sqlg_round(const SqlgBuild& b) {
  SqlglotNode round = sqltree::Node::make(Kind::Round, {{"this", b.recurse(b.p("expr"))}});
  if (const dm::ExprPtr digits = b.p("digits"); b.ne(digits)) {
    // The databases take the places as a 32-bit integer; a literal is read as one already.
    SqlglotNode places = b.recurse(digits);
    if (!digits->is_literal())
      places = sqltree::cast(places, sqlg::dialect_data_type(b.ctx.base_language, "INT"));
    round->set(sqltree::Key::decimals, places);
  }
  return sqltree::cast(round, b.type_for());
}

SqlglotNode sqlg_truncate(const SqlgBuild& b) { return bigint_of(b, Kind::Trunc); }
SqlglotNode sqlg_ceil(const SqlgBuild& b) { return bigint_of(b, Kind::Ceil); }
SqlglotNode sqlg_floor(const SqlgBuild& b) { return bigint_of(b, Kind::Floor); }

namespace {

dm::DocParam digits_param(std::string type, std::string description) {
  return dm::DocParam{"decimal_places", std::move(type), std::move(description), true};
}

void load_round() {
  dm::FunctionConfig fn = function_record("ROUND", FunctionCategoryEnum::MATH_ROUNDING,
                                          {"expr", "digits"}, InferenceModeEnum::DYNAMIC);
  fn.templates.set(LanguageEnum::SQL,
                   "CAST(ROUND({{ tplexpr(p('expr')) }}{% if ne(p('digits')) %}, {% if "
                   "p('digits').is_literal() %}{{ tplexpr(p('digits')) }}{% else %}CAST({{ "
                   "tplexpr(p('digits')) }} AS {{ get_data_type_string('INT', language) }}){% "
                   "endif %}{% endif %}) AS {{ gt(identifier) }})");
  fn.sqlglot_builder = &sqlg_round;

  dm::DocSignature decimal;
  decimal.label = "Decimal";
  decimal.parameters = {
      dm::DocParam{"number", "DECIMAL(p, y)", "The decimal value to round"},
      digits_param("BIGINT", "Number of fractional digits to keep; omitted rounds to an integer")};
  decimal.return_type = dm::DocReturn{
      "DECIMAL(p, s)",
      "Literal decimal_places n \xE2\x89\xA5 0 \xE2\x86\x92 s = n; omitted or literal n < 0 "
      "\xE2\x86\x92 s = 0; non-literal decimal_places \xE2\x86\x92 s = y (input scale)"};
  decimal.sig_notes = sig_notes(
      {"- For DECIMAL(p, y), inferred result type is DECIMAL(p, n) when decimal_places is the "
       "literal n",
       "- When decimal_places is omitted, the result is DECIMAL(p, 0)",
       "- Non-literal decimal_places keeps the input scale y"});
  decimal.examples =
      Examples()
          .label("Decimal")
          .ex("ROUND(1.234::DECIMAL(5,3), 1)", "1.2", "1.2", DataTypeEnum::DECIMAL,
              "Literal decimal_places: inferred DECIMAL(5,1)")
          .ex("ROUND(1.234::DECIMAL(5,3), -1)", "0.0", "0.0", DataTypeEnum::DECIMAL,
              "Negative decimal_places: inferred DECIMAL(5,0)")
          .ex("ROUND(99.5::DECIMAL(5,1), -1)", "100.0", "100.0", DataTypeEnum::DECIMAL,
              "Negative decimal_places with carry")
          .label("Floating-point")
          .fp("ROUND(2.4E0)", "2.0E0", "2.0", "Round down below 0.5")
          .fp("ROUND(2.5E0)", "3.0E0", "3.0", "Round half up")
          .fp("ROUND(-2.6E0)", "-3.0E0", "-3.0", "Negative rounds away from zero")
          .fp("ROUND(123.456E0, 2)", "123.46E0", "123.46", "Two fractional digits")
          .fp("ROUND(FLOAT '2.4')", "FLOAT '2.0'", "2.0", "Float stays float", DataTypeEnum::FLOAT)
          .label("Negative decimal_places")
          .fp("ROUND(123.456E0, -1)", "120.0E0", "120.0", "Round to tens")
          .label("Integer")
          .ex("ROUND(15, 1)", "15", "15", DataTypeEnum::BIGINT,
              "No-op with positive decimal_places")
          .ex("ROUND(1234, -2)", "1200", "1200", DataTypeEnum::BIGINT, "Round to hundreds")
          .take();

  dm::DocSignature floating;
  floating.label = "Floating-point";
  floating.parameters = {
      dm::DocParam{"number", "T", "Floating-point number (FLOAT or DOUBLE)"},
      digits_param("BIGINT", "Number of fractional digits to keep; defaults to 0")};
  floating.return_type = dm::DocReturn{"T", "Same type as the input"};
  floating.generics_types = {generic("T", dm::DocGenericTypeFamily::FLOATING_POINT)};
  floating.sig_notes = sig_notes({"- Uses \"round half up\" strategy (0.5 rounds up to 1)",
                                  "- Negative decimal_places rounds to tens, hundreds, etc.",
                                  "- Returns NULL if the input is NULL"});

  dm::DocSignature integer;
  integer.label = "Integer";
  integer.parameters = {
      dm::DocParam{"number", "T", "Integer number (TINYINT \xE2\x80\xA6 BIGINT)"},
      digits_param("BIGINT", "Number of fractional digits (no-op for non-negative values)")};
  integer.return_type = dm::DocReturn{"T", "Same type as the input"};
  integer.generics_types = {generic("T", dm::DocGenericTypeFamily::INTEGER)};
  integer.sig_notes =
      sig_notes({"- ROUND on an integer with decimal_places \xE2\x89\xA5 0 is a no-op",
                 "- Negative decimal_places rounds to tens, hundreds, etc."});

  dm::FunctionDoc doc;
  doc.description =
      "Rounds a number to the nearest integer or to a specified number of decimal places.";
  doc.display_order = 100;
  doc.signatures = {std::move(decimal), std::move(floating), std::move(integer)};
  fn.doc = std::move(doc);
  dm::register_function(std::move(fn));
}

struct BigintRounding {
  const char* name;
  const char* sql_word;
  dm::SqlglotBuilder builder;
  const char* description;
  int display_order;
  const char* label;
  const char* param_description;
  const char* return_description;
  std::string notes;
  dm::ExampleList examples;
};

// CEIL, FLOOR and TRUNCATE: floating or DECIMAL in, BIGINT out.
dm::FunctionConfig bigint_rounding_record(BigintRounding r) {
  dm::FunctionConfig fn = function_record(r.name, FunctionCategoryEnum::MATH_ROUNDING, {"expr"},
                                          InferenceModeEnum::STATIC);
  fn.templates.set(LanguageEnum::SQL,
                   std::string("CAST(") + r.sql_word + "({{ tplexpr(p('expr')) }}) AS BIGINT)");
  fn.sqlglot_builder = std::move(r.builder);
  fn.signatures = signatures({{DataTypeEnum::DOUBLE, DataTypeEnum::BIGINT},
                              {DataTypeEnum::FLOAT, DataTypeEnum::BIGINT},
                              {DataTypeEnum::DECIMAL, DataTypeEnum::BIGINT}});
  dm::DocSignature sig;
  sig.label = r.label;
  sig.parameters = {dm::DocParam{"number", "T", r.param_description}};
  sig.return_type = dm::DocReturn{"BIGINT", r.return_description};
  sig.generics_types = {
      generic("T", dm::DocGenericTypeFamily::CUSTOM,
              {DataTypeEnum::FLOAT, DataTypeEnum::DOUBLE, DataTypeEnum::DECIMAL})};
  sig.sig_notes = std::move(r.notes);
  sig.examples = std::move(r.examples);
  dm::FunctionDoc doc;
  doc.description = r.description;
  doc.display_order = r.display_order;
  doc.signatures = {std::move(sig)};
  fn.doc = std::move(doc);
  return fn;
}

Examples& bigint_examples(Examples& list, std::initializer_list<std::array<const char*, 3>> rows) {
  for (const auto& [call, value, note] : rows)
    list.ex(call, value, value, DataTypeEnum::BIGINT, note);
  return list;
}

}  // namespace

void load_arithmetic_rounding() {
  load_round();
  Examples ceil_examples;
  bigint_examples(ceil_examples, {{"CEIL(2.1E0)", "3", "Positive rounds up"},
                                  {"CEIL(2.9E0)", "3", "Another positive"},
                                  {"CEIL(-2.1E0)", "-2", "Negative rounds toward zero"},
                                  {"CEIL(-2.9E0)", "-2", "Negative closer to integer"},
                                  {"CEIL(5.0E0)", "5", "Exact integer unchanged"},
                                  {"CEIL(3.14159E0)", "4", "Pi rounds up to 4"}});
  dm::register_function(bigint_rounding_record(BigintRounding{
      "CEIL", "CEIL", &sqlg_ceil,
      "Returns the smallest integer greater than or equal to the input.", 400, "Ceiling",
      "The number to round up", "Smallest integer \xE2\x89\xA5 input",
      sig_notes({"- Always rounds toward positive infinity", "- Returns NULL if the input is NULL",
                 "- For exact integer values, returns the same value"}),
      ceil_examples.take()}));

  Examples floor_examples;
  bigint_examples(floor_examples, {{"FLOOR(2.1E0)", "2", "Positive rounds down"},
                                   {"FLOOR(2.9E0)", "2", "Another positive"},
                                   {"FLOOR(-2.1E0)", "-3", "Negative rounds away from zero"},
                                   {"FLOOR(-2.9E0)", "-3", "Negative further from zero"},
                                   {"FLOOR(5.0E0)", "5", "Exact integer unchanged"},
                                   {"FLOOR(3.14159E0)", "3", "Pi rounds down to 3"}});
  dm::register_function(bigint_rounding_record(BigintRounding{
      "FLOOR", "FLOOR", &sqlg_floor, "Returns the largest integer less than or equal to the input.",
      300, "Floor", "The number to round down", "Largest integer \xE2\x89\xA4 input",
      sig_notes({"- Always rounds toward negative infinity", "- Returns NULL if the input is NULL",
                 "- Opposite of CEIL for negative numbers"}),
      floor_examples.take()}));

  Examples truncate_examples;
  bigint_examples(truncate_examples, {{"TRUNCATE(2.1E0)", "2", "Positive truncates toward zero"},
                                      {"TRUNCATE(2.9E0)", "2", "Removes decimal part"},
                                      {"TRUNCATE(-2.1E0)", "-2", "Negative truncates toward zero"},
                                      {"TRUNCATE(-2.9E0)", "-2", "Different from FLOOR"},
                                      {"TRUNCATE(3.14159E0)", "3", "Pi truncated"}});
  dm::FunctionConfig truncate = bigint_rounding_record(BigintRounding{
      "TRUNCATE", "TRUNCATE", &sqlg_truncate,
      "Returns the integer part of a number by discarding the fractional part.", 200, "Truncate",
      "The number to truncate", "Integer result after truncation",
      sig_notes({"- Rounds toward zero (discards fractional part)",
                 "- Different from FLOOR for negative numbers: `TRUNCATE(-2.9) = -2` vs "
                 "`FLOOR(-2.9) = -3`",
                 "- Returns NULL if the input is NULL"}),
      truncate_examples.take()});
  const std::string trunc = "CAST(TRUNC({{ tplexpr(p('expr')) }}) AS BIGINT)";
  truncate.templates.set(LanguageEnum::DUCKDB, trunc);
  truncate.templates.set(LanguageEnum::DATAFUSION, trunc);
  // BigQuery has no TRUNCATE function; its TRUNC truncates toward zero.
  truncate.templates.set(LanguageEnum::BIGQUERY, trunc);
  dm::register_function(std::move(truncate));
}

LUMORA_CATALOGUE_CHAPTER(kMathModule, "08_rounding", &load_arithmetic_rounding);

}  // namespace lumora::translator::functions
