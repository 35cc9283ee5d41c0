// The activity chapter: an entity's day-by-day activity over 56 days packed into one BIGINT
// (bit i is the day i days before a reference day, bit 56 the flag of activity before the
// window), and the entries that pack, age, decode and query it with shifts, masks and bit
// counts. The templates read the window length from the template global
// ACTIVITY_BITS_MAX_DAYS; the tree builders use the same constant.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/functions/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/functions/sql/business_records.hpp"
#include "lumora/_engine/components/translator/functions/sql/business_sqlg.hpp"
#include "lumora/_engine/components/translator/utils.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::functions::business {

namespace dm = lumora::datamodel;
using arith::Examples;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

constexpr const char* kActivityModule =
    "lumora._engine.components.translator.functions.business.activity";

// Adds the window length to the shared template environment. The templates below name the global
// instead of holding a number, so it must be in place before one of them is rendered.
void install_globals() {
  // The function-local flag is shared by all callers, so repeated or concurrent loads add the
  // global once. If the addition throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    shared::jinja_env().add_global("ACTIVITY_BITS_MAX_DAYS", pycompat::Value(kActivityBitsMaxDays));
  });
}

// Lines of a template text, each with its indentation.
std::string lines(std::initializer_list<std::pair<int, std::string_view>> items) {
  // The items hold string views, and many callers build their texts by concatenation. Those
  // temporaries live until the full expression with the call ends, so the views are good here, but
  // the item list must not be kept for later use. The result owns its characters.
  std::string out;
  for (const auto& [indent, text] : items) {
    // The break goes before each item but the first, so the result has none at its end; `framed`
    // adds the outer ones. The test looks at the text so far, not at an index, so a first item
    // with no indent and no text would not be followed by a break.
    if (!out.empty()) out += '\n';
    // The indent must not be negative: converted to an unsigned size it would ask for an enormous
    // run of spaces.
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
  }
  return out;
}
// A text that begins with a line break and ends with a line break and 8 spaces.
std::string framed(std::string body) { return "\n" + body + "\n        "; }

// What one catalogue function needs, gathered so that `load_activity` can write it as a single
// braced list. The lists are positional, so the order of the fields matters: a new field belongs
// at the end with a default, or each list below has to change.
struct Entry {
  const char* name;
  std::vector<std::string> positions;
  // A position that may be left out lists EMPTY beside its type. The last inner list is the
  // result, so there is one more inner list than there are names in `positions`.
  std::vector<std::vector<DataTypeEnum>> signature;  // alternatives per position, then result
  int display_order;
  const char* description;
  std::vector<dm::DocParam> params;
  dm::DocReturn returns;
  // These are views, not copies, so the texts must outlive the entry. The entries below pass
  // string literals, which last for the whole program.
  std::vector<std::string_view> notes;
  dm::FunctionTemplates templates;
  dm::SqlglotBuilder builder;
  dm::ExampleList examples;
  // Last and defaulted, so that the braced lists can leave it out; an entry that needs it sets it
  // by name after construction.
  bool deny_datafusion = false;
};

// Takes the entry by value because it empties it: the positions, templates, builder, documentation
// and examples are moved into the record. Callers pass a temporary or move a named entry in, and
// must not read that entry afterwards.
void register_entry(Entry e) {
  dm::FunctionConfig fn =
      arith::function_record(e.name, FunctionCategoryEnum::BUSINESS_GROWTH_ACCOUNTING,
                             std::move(e.positions), InferenceModeEnum::STATIC);
  // The denylist is assigned only on request; otherwise it keeps whatever `function_record` put
  // there.
  if (e.deny_datafusion) fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.templates = std::move(e.templates);
  fn.signatures = generate_signatures(e.signature);
  fn.sqlglot_builder = std::move(e.builder);
  // The arguments may be evaluated in any order, which does no harm here, since each one reads or
  // moves a different member of the entry.
  register_documented(std::move(fn), e.description, e.display_order,
                      dm::DocSignature{std::move(e.params), std::move(e.returns)}, e.notes,
                      std::move(e.examples));
}

// Template text, not a value: each use writes the whole argument expression into the SQL again.
// The DuckDB text of RECENCY, for one, contains it three times.
const std::string kBits = "{{ tplexpr(p('activity_bits')) }}";
// Also template text, replaced only at rendering. Joined to other text it gives SQL such as `<
// -56` or `56-1`, so the subtraction is done by the database and not in C++.
const std::string kMaxDays = "{{ ACTIVITY_BITS_MAX_DAYS }}";

dm::DocParam bits_param(const char* description = "Bit-packed activity representation") {
  return dm::DocParam{"activity_bits", "BIGINT", description};
}
// Marks the parameter as optional in the documentation only. The EMPTY alternative in the entry's
// signature and the `ne(...)` test in its template are separate, and all three must agree for the
// shorter call to work.
dm::DocParam optional_param(const char* name, const char* type, const char* description) {
  dm::DocParam param{name, type, description};
  param.optional = true;
  return param;
}

// --- TO_ACTIVITY_BITS, FROM_ACTIVITY_BITS, UPDATE_ACTIVITY_BIT

dm::FunctionTemplates to_activity_bits_templates() {
  // Renders to nothing when `active_before` is not given, and otherwise to ` or <expression>`. The
  // leading space and `or` let it follow the date comparison directly inside the CASE condition.
  const std::string flag_condition =
      "{% if ne(p('active_before')) %} or {{ tplexpr(p('active_before')) }}{% endif %}";
  // The upper half tests the oldest date: for 2024-11-20 against 2025-01-20 the difference is -61,
  // below -56, so 1 is shifted to bit 56. The lower half adds 2 to the power of each date's age,
  // so ages 0 and 1 give 1 + 2 = 3. POWER yields a double, and each term is cast before the sum
  // because a double keeps only 53 bits exactly. Without rows SUM is NULL, and COALESCE turns that
  // into 0 so that the OR does not become NULL.
  const std::string duckdb = lines({
      {0, "("},
      {8,
       "(CASE WHEN DATEDIFF('day', {{ tplexpr(p('date_ref')) }}, list_min({{ "
       "tplexpr(p('activity')) }})) < -" +
           kMaxDays + flag_condition + " THEN 1::BIGINT ELSE 0::BIGINT END << " + kMaxDays +
           ")  |"},
      {8, "COALESCE(("},
      {12, "SELECT SUM(POWER(2, DATEDIFF('day', date, {{ tplexpr(p('date_ref')) }}))::BIGINT)"},
      {12, "FROM UNNEST({{ tplexpr(p('activity')) }}) AS t(date)"},
      {12, "WHERE date between {{ tplexpr(p('date_ref')) }} - INTERVAL " + kMaxDays +
               " DAY and {{ tplexpr(p('date_ref')) }}"},
      {8, "), 0)"},
      {8, ")::BIGINT"},
  });
  // Trino spells the bit operations as functions. FILTER drops dates after the reference day,
  // which would give a negative shift. The fold starts from a BIGINT zero and ORs in one bit per
  // date, so a repeated date changes nothing. The final mask of 2^56 - 1 keeps bits 0 to 55, which
  // stops older dates from reaching the higher bits.
  const std::string trino = framed(lines({
      {8, "CAST(BITWISE_OR("},
      {8,
       "bitwise_left_shift(CASE WHEN date_diff('day', {{ tplexpr(p('date_ref')) }}, ARRAY_MIN({{ "
       "tplexpr(p('activity')) }})) < -" +
           kMaxDays + flag_condition + " THEN 1 ELSE 0 END, " + kMaxDays + "),"},
      {8, "BITWISE_AND("},
      {12, "REDUCE("},
      {16, "FILTER({{ tplexpr(p('activity')) }}, d -> d <= {{ tplexpr(p('date_ref')) }}),"},
      {16, "CAST(0 AS BIGINT),"},
      {16, "(acc, date) -> BITWISE_OR("},
      {20, "acc,"},
      {20, "BITWISE_LEFT_SHIFT("},
      {24, "CAST(1 AS BIGINT),"},
      {24, "CAST(-date_diff('day', {{ tplexpr(p('date_ref')) }}, date) AS INTEGER)"},
      {20, ")"},
      {16, "),"},
      {16, "acc -> acc"},
      {12, "),"},
      {12, "CAST(POWER(2, " + kMaxDays + ") AS BIGINT) - 1"},
      {8, ")"},
      {8, ") AS BIGINT)"},
  }));
  return dm::FunctionTemplates{{LanguageEnum::DUCKDB, duckdb}, {LanguageEnum::TRINO, trino}};
}

dm::FunctionTemplates from_activity_bits_templates() {
  // Tries each position up to a bound and keeps those whose bit is set. The bound may overshoot,
  // because the WHERE drops unset positions: for 3, LOG2 is about 1.58 and rounds to 2, so
  // positions 0 to 3 are tried and 0 and 1 remain. The CASE avoids the logarithm of zero, and
  // LEAST stops at 55 so that flag bit 56 is never decoded as a date. Subtracting an interval from
  // a date gives a timestamp, hence the cast to DATE[].
  const std::string duckdb = framed(lines({
      {8, "("},
      {12,
       "SELECT ARRAY_AGG({{ tplexpr(p('date_ref')) }} - (position || ' days')::INTERVAL)::DATE[] "
       "AS "
       "activity_date"},
      {12, "FROM (SELECT UNNEST(GENERATE_SERIES(0, LEAST(" + kMaxDays + "-1, CASE WHEN " + kBits +
               "=0 THEN 1 ELSE 1+LOG2(" + kBits + ")::BIGINT END))) as position)"},
      {12, "WHERE (" + kBits + " & (1::BIGINT << position)) != 0"},
      {8, ")"},
  }));
  // Reads the bits from the binary text. Reversed, its character p + 1 is bit p, since SUBSTR
  // counts from 1. For 5 the text is '101': positions 0 and 2 give the reference day and the day
  // two before, position 1 gives NULL, and the outer FILTER removes it. LEAST keeps the sequence
  // below bit 56, so the flag gives no date.
  const std::string trino = framed(lines({
      {8, "FILTER("},
      {12, "TRANSFORM("},
      {16, "SEQUENCE(0, LEAST(" + kMaxDays + "-1, LENGTH(to_base(" + kBits + ", 2)) - 1)),"},
      {16, "p -> CASE"},
      {20, "WHEN SUBSTR(REVERSE(to_base(" + kBits + ", 2)), p + 1, 1) = '1'"},
      {20, "THEN DATE_ADD('day', -p, {{ tplexpr(p('date_ref')) }})"},
      {20, "ELSE NULL"},
      {16, "END"},
      {12, "),"},
      {12, "d -> d IS NOT NULL"},
      {8, ")"},
  }));
  return dm::FunctionTemplates{{LanguageEnum::DUCKDB, duckdb}, {LanguageEnum::TRINO, trino}};
}

// Moves the history on by exactly one day per call, so a caller must apply it once for each day,
// inactive days included; a skipped day would leave the older bits one place too young.
dm::FunctionTemplates update_activity_bit_templates() {
  const std::string today = "{{ tplexpr(p('is_active')) }}";
  // Shifting right by 55 leaves bits 55 and 56, so the flag is set when a day is about to leave
  // the window or when it was set already. The mask then clears whatever the left shift pushed to
  // bit 56 and beyond. With only bit 55 set and an inactive day, the day bits become 0 and the
  // flag 1, giving 2^56. A NULL `is_active` takes the ELSE branch and counts as inactive.
  const std::string duckdb = framed(lines({
      {8, "("},
      {12, "(CASE WHEN (" + kBits + " >> " + kMaxDays +
               "-1) > 0 THEN 1::BIGINT ELSE 0::BIGINT END << " + kMaxDays + ") |"},
      {12, "("},
      {16, "((" + kBits + " << 1) | CASE WHEN " + today + " THEN 1::BIGINT ELSE 0::BIGINT END) &"},
      {16, "CAST(POWER(2, " + kMaxDays + ") AS BIGINT) - 1"},
      {12, ")"},
      {8, ")"},
  }));
  const std::string trino = framed(lines({
      {8, "BITWISE_OR("},
      {12, "bitwise_left_shift(CASE WHEN BITWISE_RIGHT_SHIFT(" + kBits + ", " + kMaxDays +
               "-1) > 0 THEN 1 ELSE 0 END, " + kMaxDays + "),"},
      {12, "bitwise_and("},
      {16, "bitwise_or(BITWISE_LEFT_SHIFT(" + kBits + ", 1), CASE WHEN " + today +
               " THEN 1 ELSE 0 END),"},
      {16, "CAST(POWER(2, " + kMaxDays + ") AS BIGINT) - 1"},
      {12, ")"},
      {8, ")"},
  }));
  return dm::FunctionTemplates{{LanguageEnum::DUCKDB, duckdb}, {LanguageEnum::TRINO, trino}};
}

// --- ACTIVITY_STATUS

// The previous period's length: the one given, else the current one.
const std::string kActivityStatusStr1 = "\n" +
                                        lines({
                                            {4, "{% macro length_days_previous() %}"},
                                            {8,
                                             "{% if ne(p('length_days_previous')) %}{{ "
                                             "tplexpr(p('length_days_previous')) }}{% else %}{{ "
                                             "tplexpr(p('length_days_current')) }}{% endif %}"},
                                            {4, "{% endmacro %}"},
                                        }) +
                                        "\n";

// Calls the macros, so it must come after the texts that define them. The first WHEN takes 'new'
// out, so in the inner CASE 'resurrected' is left for current activity with an empty previous
// period and the flag set. With NULL bits no WHEN holds, and the result is 'stale'.
const std::string kActivityStatusStr2 =
    "\n" +
    lines({
        {4, "CASE"},
        {4,
         "WHEN {{ current_period() }} AND NOT {{ previous_period() }} AND NOT {{ before_period() "
         "}} THEN 'new'"},
        {4, "ELSE"},
        {8, "CASE"},
        {8, "WHEN {{ current_period() }} THEN"},
        {12, "CASE"},
        {12, "WHEN {{ previous_period() }} THEN 'retained'"},
        {12, "ELSE 'resurrected'"},
        {12, "END"},
        {8, "ELSE"},
        {12, "CASE"},
        {12, "WHEN {{ previous_period() }} THEN 'churned'"},
        {12, "ELSE 'stale'"},
        {12, "END"},
        {8, "END"},
        {4, "END"},
    }) +
    "\n";

// Wraps three SQL conditions in the macros that the status CASE calls by name. The conditions are
// inserted without brackets after NOT and between ANDs, which works because a comparison binds
// tighter than both; a condition with OR at its top level would need brackets of its own.
std::string period_macros(std::string_view current, std::string_view previous,
                          std::string_view before) {
  return framed(lines({
      {12, "{% macro current_period() %}"},
      {16, current},
      {12, "{% endmacro %}"},
      {12, "{% macro previous_period() %}"},
      {16, previous},
      {12, "{% endmacro %}"},
      {12, "{% macro before_period() %}"},
      {16, before},
      {12, "{% endmacro %}"},
  }));
}

dm::FunctionTemplates activity_status_templates() {
  const std::string current_length = "{{ tplexpr(p('length_days_current')) }}";
  // The current period is the lowest bits, and the previous one starts right above it, so the two
  // never overlap. For 1031 (bits 0, 1, 2 and 10) with lengths 7 and 14, the current test is 1031
  // & 127 = 7, and the previous one is 1031 >> 7 = 8, masked with 16383, still 8. Both are above
  // 0, which gives 'retained'. The unbracketed `- 1` belongs to the mask, since DuckDB's
  // arithmetic binds tighter than `&`.
  const std::string duckdb = period_macros(
      "((" + kBits + " >> 0) & CAST(POWER(2, " + current_length + ") AS BIGINT) - 1) > 0",
      "((" + kBits + " >> " + current_length +
          ") & CAST(POWER(2, {{ length_days_previous() }}) AS BIGINT) - 1) > 0",
      "(" + kBits + " >> " + kMaxDays + ") > 0");
  // The same three tests with nested function calls, so here the mask is an argument and operator
  // precedence plays no part in it.
  const std::string trino =
      period_macros("BITWISE_AND(BITWISE_RIGHT_SHIFT(" + kBits + ", 0), CAST(POWER(2, " +
                        current_length + ") AS BIGINT) - 1) > 0",
                    "BITWISE_AND(BITWISE_RIGHT_SHIFT(" + kBits + ", " + current_length +
                        "), CAST(POWER(2, {{ length_days_previous() }}) AS BIGINT) - 1) > 0",
                    "BITWISE_RIGHT_SHIFT(" + kBits + ", " + kMaxDays + ") > 0");
  // The order of the parts matters: the macro for the previous length comes first, then the period
  // macros that use it, then the CASE that calls those.
  return dm::FunctionTemplates{
      {LanguageEnum::DUCKDB, kActivityStatusStr1 + duckdb + kActivityStatusStr2},
      {LanguageEnum::TRINO, kActivityStatusStr1 + trino + kActivityStatusStr2}};
}

// --- IS_ACTIVE, COUNT_ACTIVE, RECENCY, BINARY_REPRESENTATION

// The window's offset: the one given, else 0.
const std::string kCountIsActiveStr =
    "\n" +
    lines({
        {4, "{% macro offset_days() %}"},
        {8, "{% if ne(p('offset_days')) %}{{ tplexpr(p('offset_days')) }}{% else %}0{% endif %}"},
        {4, "{% endmacro %}"},
    }) +
    "\n";

// One expression line at indentation 8, framed.
std::string expression_text(std::string_view expression) {
  return framed(lines({{8, expression}}));
}

// A run of ones as long as the window: length 7 gives 128 - 1 = 127. POWER yields a double, so the
// cast comes before the subtraction to keep the mask an integer. The text has no outer brackets;
// its users put it after DuckDB's `&`, which binds looser than the minus, or pass it as a function
// argument.
const std::string kWindowMask = "CAST(POWER(2, {{ tplexpr(p('length_days')) }}) AS BIGINT) - 1";

// Shifts the window's first day down to bit 0, masks the window and asks whether anything is left.
// The days covered are `offset_days` to `offset_days + length_days - 1`. For 8192 (bit 13) with
// length 7 and offset 7, the shift gives 64, and 64 & 127 = 64, so the answer is true.
dm::FunctionTemplates is_active_templates() {
  return dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       kCountIsActiveStr +
           expression_text("((" + kBits + " >> {{ offset_days() }}) & " + kWindowMask + ") > 0")},
      {LanguageEnum::TRINO,
       kCountIsActiveStr + expression_text("BITWISE_AND(BITWISE_RIGHT_SHIFT(" + kBits +
                                           ", {{ offset_days() }}), " + kWindowMask + ") > 0")}};
}

// Uses the same window as `is_active_templates` but counts the ones, so a change to the window in
// one must be made in the other. Neither cuts the window off at 56 days: if offset plus length
// goes above 56, flag bit 56 falls inside it and counts as one more. The 64 in the Trino text is
// the width in bits that BIT_COUNT needs there.
dm::FunctionTemplates count_active_templates() {
  return dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       // DuckDB's BIT_COUNT is a TINYINT: the cast gives the BIGINT the signature promises.
       kCountIsActiveStr + expression_text("BIT_COUNT((" + kBits + " >> {{ offset_days() }}) & " +
                                           kWindowMask + ")::BIGINT")},
      {LanguageEnum::TRINO,
       kCountIsActiveStr + expression_text("BIT_COUNT(BITWISE_AND(BITWISE_RIGHT_SHIFT(" + kBits +
                                           ", {{ offset_days() }}), " + kWindowMask + "), 64)")}};
}

// A number ANDed with its negative keeps only its lowest set bit, and the logarithm of that power
// of two is the bit's index: 12 & -12 = 4, so the answer is 2. The zero test comes first because
// zero has no logarithm. The brackets make the minus apply to the whole argument text. If only the
// flag is set the result is 56, which then stands for some time before the window and not for an
// exact day.
dm::FunctionTemplates recency_templates() {
  return dm::FunctionTemplates{
      {LanguageEnum::DUCKDB, expression_text("CASE WHEN " + kBits + "=0 THEN NULL ELSE log2(" +
                                             kBits + " & -(" + kBits + "))::BIGINT END")},
      {LanguageEnum::TRINO,
       expression_text("CASE WHEN " + kBits + "=0 THEN NULL ELSE CAST(log2(BITWISE_AND(" + kBits +
                       ", -(" + kBits + "))) AS BIGINT) END")}};
}

// Registers the chapter's functions one by one. The display numbers are given explicitly and do
// not follow the order of the calls: 500 is registered before 400, and 250 comes last.
void load_activity() {
  install_globals();
  const auto B = DataTypeEnum::BIGINT;
  // The type list of a BIGINT position that may be left out, shared by the entries with an
  // optional length or offset.
  const auto optional_bigint = std::vector<DataTypeEnum>{DataTypeEnum::EMPTY, B};

  // In the second example the flag alone is 2^56 = 72057594037927936, and the active reference day
  // adds 1. An empty array gives 0 if the flag is not passed as true: its minimum is NULL, so the
  // CASE takes its ELSE branch.
  register_entry(Entry{
      "TO_ACTIVITY_BITS",
      {"activity", "date_ref", "active_before"},
      {{DataTypeEnum::ARRAYDATE},
       {DataTypeEnum::DATE},
       {DataTypeEnum::EMPTY, DataTypeEnum::BOOLEAN},
       {B}},
      100,
      "Returns the activity bits for the given array of activity dates and date reference.",
      {dm::DocParam{"activity", "ARRAY<DATE>", "Array of dates when user was active"},
       dm::DocParam{"date_ref", "DATE", "Reference date to encode activity relative to"},
       optional_param("active_before", "BOOLEAN",
                      "Optional flag if user was active before tracking period")},
      dm::DocReturn{"BIGINT", "Bit-packed representation of activity over last 56 days"},
      {"Encodes up to 56 days of activity in a single 64-bit integer",
       "Each bit represents one day: 1 = active, 0 = inactive",
       "Bit 0 (LSB) = reference date, Bit 1 = day before, etc.",
       "Bit 56 (MSB) = flag for activity before 56-day window",
       "Compact storage for activity tracking",
       "Use with IS_ACTIVE, COUNT_ACTIVE and ACTIVITY_STATUS for analysis",
       "Inverse of FROM_ACTIVITY_BITS"},
      to_activity_bits_templates(),
      &sqlg_to_activity_bits,
      Examples()
          .ex("TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20', DATE '2025-01-19'], DATE '2025-01-20')",
              "3::BIGINT", "3", B, "Two recent active days packed into a BIGINT")
          .ex("TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20', TRUE)",
              "72057594037927937::BIGINT", "72057594037927937", B,
              "Optional active-before flag sets the high guard bit")
          .take()});

  // A named object, unlike the other entries, because its DataFusion flag is set after
  // construction; it is then moved into the registration and left empty.
  Entry from{"FROM_ACTIVITY_BITS",
             {"activity_bits", "date_ref"},
             {{B}, {DataTypeEnum::DATE}, {DataTypeEnum::ARRAYDATE}},
             200,
             "Returns the activity dates for the given activity bits and date reference.",
             {bits_param(),
              dm::DocParam{"date_ref", "DATE", "Reference date to decode activity relative to"}},
             dm::DocReturn{"ARRAY<DATE>", "Array of dates when user was active"},
             {"Decodes bit-packed activity back into an array of dates",
              "Inverse of TO_ACTIVITY_BITS", "Each set bit becomes one date in the result",
              "Bit 0 maps to the reference date, bit 1 to the day before, etc.",
              "Returns up to 56 days of activity history",
              "Useful for debugging and exporting activity data"},
             from_activity_bits_templates(),
             &sqlg_from_activity_bits,
             Examples()
                 .ex("FROM_ACTIVITY_BITS(3::BIGINT, DATE '2025-01-21')",
                     "ARRAY[DATE '2025-01-21', DATE '2025-01-20']::ARRAY(DATE)",
                     "[2025-01-21, 2025-01-20]", DataTypeEnum::ARRAYDATE,
                     "Decode bits 0 and 1 as dates relative to the reference day")
                 .take()};
  from.deny_datafusion = true;
  register_entry(std::move(from));

  register_entry(
      Entry{"UPDATE_ACTIVITY_BIT",
            {"activity_bits", "is_active"},
            {{B}, {DataTypeEnum::BOOLEAN}, {B}},
            300,
            "Returns the activity bits for the given activity bits and whether the current day is "
            "active.",
            {bits_param("Current bit-packed activity representation"),
             dm::DocParam{"is_active", "BOOLEAN", "Whether user was active today"}},
            dm::DocReturn{"BIGINT", "Updated activity bits with today's activity"},
            {"Shifts the activity history by one day (left shift by 1), so the data ages",
             "Sets bit 0 from is_active", "Preserves the active-before flag in bit 56",
             "Use for incremental daily activity tracking", "Maintains a sliding 56-day window",
             "Efficient update without rebuilding from dates"},
            update_activity_bit_templates(),
            &sqlg_update_activity_bit,
            Examples()
                .ex("UPDATE_ACTIVITY_BIT(1::BIGINT, TRUE)", "3::BIGINT", "3", B,
                    "Shift left and record today as active (bit 0)")
                .take()});

  // The first example leaves out the previous length, so both periods are 7 days: 3 & 127 = 3, 3
  // >> 7 = 0, and the flag is 0, which makes it 'new'.
  register_entry(Entry{
      "ACTIVITY_STATUS",
      {"activity_bits", "length_days_current", "length_days_previous"},
      {{B}, {B}, optional_bigint, {DataTypeEnum::VARCHAR}},
      500,
      "Returns the activity status between two time periods for the given activity bits",
      {bits_param(),
       dm::DocParam{"length_days_current", "BIGINT", "Length of current period in days"},
       optional_param("length_days_previous", "BIGINT",
                      "Optional length of previous period (defaults to current)")},
      dm::DocReturn{"VARCHAR",
                    "Activity status: 'new', 'retained', 'resurrected', 'churned', or 'stale'"},
      {"Classifies user activity patterns for cohort analysis",
       "'new': active in current period, not in previous or before",
       "'retained': active in both current and previous periods",
       "'resurrected': active in current, not in previous, but was before",
       "'churned': not active in current, but was in previous",
       "'stale': not active in current or previous periods", "Use for cohort and retention metrics",
       "Common periods: 7, 28 or 90 days"},
      activity_status_templates(),
      &sqlg_activity_status,
      Examples()
          .ex("ACTIVITY_STATUS(3::BIGINT, 7)", "'new'", "new", DataTypeEnum::VARCHAR,
              "Seven-day window with bits 0–1 set reads as new")
          .ex("ACTIVITY_STATUS(1031::BIGINT, 7, 14)", "'retained'", "retained",
              DataTypeEnum::VARCHAR, "Different current vs previous window lengths")
          .take()});

  // IS_ACTIVE and COUNT_ACTIVE take the same parameters. Each entry receives its own copy, so the
  // moves in `register_entry` leave this list intact for the second one.
  const std::vector<dm::DocParam> window_params = {
      bits_param(), dm::DocParam{"length_days", "BIGINT", "Length of time period to count"},
      optional_param("offset_days", "BIGINT", "Optional offset from reference date (default 0)")};
  register_entry(Entry{
      "IS_ACTIVE",
      {"activity_bits", "length_days", "offset_days"},
      {{B}, {B}, optional_bigint, {DataTypeEnum::BOOLEAN}},
      400,
      "Returns whether the given activity bits is active for the given time period",
      window_params,
      dm::DocReturn{"BOOLEAN", "TRUE if any activity in the specified period"},
      {"Checks whether there was any activity in the time window",
       "offset_days=0 checks most recent period", "offset_days=7 checks week starting 7 days ago",
       "Returns TRUE if any bit in the range is set",
       "Efficient bitwise operation, no date conversion", "Common for defining active user metrics",
       "Use COUNT_ACTIVE to count the active days instead"},
      is_active_templates(),
      &sqlg_is_active,
      Examples()
          .ex("IS_ACTIVE(3::BIGINT, 2)", "TRUE", "true", DataTypeEnum::BOOLEAN,
              "Any activity in the lowest two day-slots")
          .ex("IS_ACTIVE(8192::BIGINT, 7, 7)", "TRUE", "true", DataTypeEnum::BOOLEAN,
              "Offset window checks activity one week earlier")
          .take()});

  register_entry(Entry{
      "COUNT_ACTIVE",
      {"activity_bits", "length_days", "offset_days"},
      {{B}, {B}, optional_bigint, {B}},
      600,
      "Returns the number of active days for the given activity bits and time period",
      window_params,
      dm::DocReturn{"BIGINT", "Number of active days in the specified period"},
      {"Counts the number of active days in the time window",
       "Uses a bit count on the masked range", "offset_days=0 counts most recent period",
       "Returns an integer from 0 to length_days",
       "More granular than the truth value of IS_ACTIVE",
       "Use for engagement and frequency metrics", "Common for days active per week or month"},
      count_active_templates(),
      &sqlg_count_active,
      Examples()
          .ex("COUNT_ACTIVE(3::BIGINT, 2)", "2::BIGINT", "2", B,
              "Count set bits in the lowest two day-slots")
          .take()});

  register_entry(Entry{
      "RECENCY",
      {"activity_bits"},
      {{B}, {B}},
      700,
      "Returns the number of days since the last active day for the given activity bits",
      {bits_param()},
      dm::DocReturn{
          "BIGINT",
          "Number of days since last activity (0 = today, 1 = yesterday, etc.), NULL if never "
          "active"},
      {"Finds the most recent active day with bit operations",
       "Returns 0 if active today, 1 if yesterday, etc.",
       "Returns NULL if activity_bits is 0 (never active)", "Isolates the lowest set bit (x & -x)",
       "Efficient, no iteration", "Use for recency analysis and churn prediction",
       "Complements COUNT_ACTIVE"},
      recency_templates(),
      &sqlg_recency,
      Examples()
          .ex("RECENCY(3::BIGINT)", "0::BIGINT", "0", B,
              "Most recent activity is today when bit 0 is set")
          .ex("RECENCY(0::BIGINT)", "NULL::BIGINT", "NULL", B,
              "NULL when there is no activity (all-zero bits)")
          .take()});

  // The text is not padded to the window length: it begins at the highest set bit, so 3 gives
  // '11'. Position p must therefore be counted from the right end. If flag bit 56 is set, it is
  // the first of 57 characters.
  register_entry(Entry{
      "BINARY_REPRESENTATION",
      {"activity_bits"},
      {{B}, {DataTypeEnum::VARCHAR}},
      250,
      "Returns the binary representation as a string of the given activity bits",
      {bits_param()},
      dm::DocReturn{"VARCHAR", "Binary string representation of activity bits"},
      {"Renders the activity bits as text for inspection",
       "Each character is '1' (active) or '0' (inactive)",
       "Rightmost character = most recent day (bit 0)", "Useful for debugging",
       "Example: '1010011' = active days 0, 1, 4, 6", "Helps to understand the packed form",
       "Not for performance-critical queries"},
      dm::FunctionTemplates{{LanguageEnum::SQL, expression_text("to_base(" + kBits + ", 2)")}},
      &sqlg_binary_representation,
      Examples()
          .ex("BINARY_REPRESENTATION(3::BIGINT)", "'11'", "11", DataTypeEnum::VARCHAR,
              "Bits 0 and 1 set read as ones on the right in the string")
          .take()});
}

}  // namespace

// The string constants that the templates are built from stand above this line. Objects in one
// source file are initialised in the order they appear, so those strings are ready before anything
// that is set up from here.
LUMORA_CATALOGUE_CHAPTER(kActivityModule, "activity", &load_activity);

}  // namespace lumora::translator::functions::business
