/*
 * Holds the run-time rules behind the engine's enumerations: reading a member's printed form,
 * ranking feature statuses and checking their transitions, splitting category names, and mapping
 * data types to groups and array forms. The parser serves the enum_from_string template, which
 * looks up the name it extracts or falls back to the bare text. The data type functions draw on
 * two constant tables, one of named groups and one of element and array pairs, the latter searched
 * in both directions. Lookups with no answer mostly throw instead of returning a default, so
 * callers must expect exceptions.
 */
#include "lumora/_engine/shared/enums.hpp"

#include <algorithm>
#include <array>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/utf8.hpp"

namespace lumora::shared {

namespace enum_detail {

// Keeps the text library out of the inline code of the header; the parser below decides with it
// where a name ends.
bool is_word_char(char32_t c) { return text::is_word_char(c); }

namespace {

// Length in bytes of the run of word characters that starts at `i` (0 when none).
std::size_t word_run(std::string_view s, std::size_t i) {
  // j marks the end of the accepted characters while k reads one character ahead, so a rejected
  // character is not counted. The result is in bytes, since a non-ASCII letter takes several, and
  // callers add it directly to offsets.
  std::size_t j = i;
  while (j < s.size()) {
    std::size_t k = j;
    if (!is_word_char(pycompat::utf8::next(s, k))) break;
    j = k;
  }
  return j - i;
}

// The size test comes first because substr throws when the offset lies past the end; an offset
// equal to the size is allowed and gives an empty rest.
bool starts_with_at(std::string_view s, std::size_t i, std::string_view lit) {
  return s.size() >= i && s.substr(i).starts_with(lit);
}

}  // namespace

// Matches, at the start of the text, "<(\w+)\.(\w+): '(\w+)'>" and then "(\w+)\.(\w+)".
// \w never matches the punctuation between the groups, so each group is the maximal
// run of word characters and no backtracking is needed.
PrintedForm parse_printed_form(std::string_view text) {
  // For "<DebugLevel.INFO: 'info'>" g1 is 10, g2_start 12, g2 4 and j 16; the value starts at 19
  // and "'>" is found at 23, so the name is "INFO".
  if (starts_with_at(text, 0, "<")) {
    std::size_t i = 1;
    std::size_t g1 = word_run(text, i);
    if (g1 > 0 && starts_with_at(text, i + g1, ".")) {
      std::size_t g2_start = i + g1 + 1;
      std::size_t g2 = word_run(text, g2_start);
      std::size_t j = g2_start + g2;
      if (g2 > 0 && starts_with_at(text, j, ": '")) {
        std::size_t g3 = word_run(text, j + 3);
        if (g3 > 0 && starts_with_at(text, j + 3 + g3, "'>")) {
          // The type name and the quoted value must be present but are not compared with anything;
          // only the member name goes back.
          return {true, std::string(text.substr(g2_start, g2))};
        }
      }
    }
  }
  // A text that began with "<" but failed above ends here with g1 of 0, since "<" is no word
  // character. Whatever follows the second run is ignored: "A.B.C" gives "B".
  std::size_t g1 = word_run(text, 0);
  if (g1 > 0 && starts_with_at(text, g1, ".")) {
    std::size_t g2 = word_run(text, g1 + 1);
    if (g2 > 0) return {true, std::string(text.substr(g1 + 1, g2))};
  }
  // Not matched, which tells enum_from_string to try the whole text as a bare name.
  return {};
}

// Declared noreturn, and enum_from_string has no return after calling it, so every path here must
// throw.
void throw_no_format(std::string_view text) {
  throw ApplicationException(
      "STRING-DOES-NOT-MATCH-ANY-KNOWN-ENUM-FORMAT",
      "String '" + std::string(text) + "' does not match any known enum format.");
}

}  // namespace enum_detail

// --- Feature statuses ------------------------------------------------------------------

int feature_status_rank(FeatureStatusEnum status) {
  // The ranks are spelled out so that they do not depend on the order of the enumerators.
  // HARD_DEPRECATED ranks below DEPRECATED, and both rank below BETA.
  switch (status) {
    case FeatureStatusEnum::TMP:
      return 0;
    case FeatureStatusEnum::DEV:
      return 1;
    case FeatureStatusEnum::HARD_DEPRECATED:
      return 2;
    case FeatureStatusEnum::DEPRECATED:
      return 3;
    case FeatureStatusEnum::BETA:
      return 4;
    case FeatureStatusEnum::ACTIVE:
      return 5;
  }
  return 0;
}

// Strict comparison: a status is not greater than itself. BETA (4) is greater than DEPRECATED (3).
bool is_greater_than(FeatureStatusEnum status, FeatureStatusEnum other_status) {
  return feature_status_rank(status) > feature_status_rank(other_status);
}

// Also decides in required_fields whether a feature may leave its descriptive fields out.
bool is_mutable(FeatureStatusEnum status) {
  return status == FeatureStatusEnum::TMP || status == FeatureStatusEnum::DEV;
}

// Staying in the same status is not a transition, so ACTIVE to ACTIVE gives false. DEV reaches
// HARD_DEPRECATED only by way of DEPRECATED. TMP and HARD_DEPRECATED as the starting status throw
// instead of giving false, whatever the new status is.
bool is_transition_allowed(FeatureStatusEnum status, FeatureStatusEnum new_status) {
  using S = FeatureStatusEnum;
  switch (status) {
    case S::DEV:
      return new_status == S::BETA || new_status == S::ACTIVE || new_status == S::DEPRECATED;
    case S::BETA:
      return new_status == S::ACTIVE || new_status == S::DEPRECATED;
    case S::ACTIVE:
      return new_status == S::DEPRECATED;
    case S::DEPRECATED:
      return new_status == S::HARD_DEPRECATED;
    case S::TMP:
    case S::HARD_DEPRECATED:
      break;
  }
  // The transition table has no row for this status.
  throw EnumMemberNotFound(std::string(enum_type_name<S>()), std::string(enum_name(status)));
}

// Empty for TMP and DEV; every other status needs all three fields.
std::vector<std::string> required_fields(FeatureStatusEnum status) {
  if (is_mutable(status)) return {};
  return {"owner", "notification_email", "description"};
}

// --- Function categories ---------------------------------------------------------------

std::string_view category_name(FunctionCategoryEnum category) {
  // The part before the first "__": "STRING__HASH" gives "STRING". Without a separator find
  // returns npos and substr keeps the whole value. The view points into the enumeration's table,
  // so nothing is copied.
  std::string_view v = enum_value(category);
  return v.substr(0, v.find("__"));
}

// The part between the first and second "__", or up to the end when there is no second: "A__B__C"
// gives "B". A value without a separator has no subcategory, which nullopt keeps apart from an
// empty text.
std::optional<std::string_view> subcategory_name(FunctionCategoryEnum category) {
  std::string_view v = enum_value(category);
  std::size_t sep = v.find("__");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = v.substr(sep + 2);
  return rest.substr(0, rest.find("__"));
}

// --- Data types ------------------------------------------------------------------------

std::string display_name(DataTypeEnum type) {
  // Each leading "ARRAY" (5 characters) opens one bracket and depth remembers how many to close:
  // ARRAYARRAYGENERIC becomes "ARRAY<ARRAY<GENERIC>>". A name without the prefix comes back
  // unchanged.
  std::string_view n = enum_name(type);
  std::string out;
  std::size_t depth = 0;
  while (n.starts_with("ARRAY")) {
    out += "ARRAY<";
    n.remove_prefix(5);
    ++depth;
  }
  out += n;
  out.append(depth, '>');
  return out;
}

namespace {

using D = DataTypeEnum;

struct TypeGroup {
  std::string_view name;
  std::vector<D> members;
};

// Built on the first call and kept for the rest of the program, so the reference stays valid; the
// language makes this first construction thread-safe.
const std::vector<TypeGroup>& type_groups() {
  static const std::vector<TypeGroup> groups = {
      {"expr", {D::BIGINT, D::DOUBLE, D::VARCHAR, D::BOOLEAN}},
      {"floatings", {D::FLOAT, D::DOUBLE}},
      {"integers", {D::TINYINT, D::SMALLINT, D::INT, D::BIGINT}},
      {"numeric", {D::TINYINT, D::SMALLINT, D::INT, D::BIGINT, D::FLOAT, D::DOUBLE, D::DECIMAL}},
      {"hashable", {D::BIGINT, D::VARCHAR}},
      {"partial_ordering",
       {D::BIGINT, D::FLOAT, D::DOUBLE, D::DECIMAL, D::VARCHAR, D::TIMESTAMP, D::DATE, D::INTERVAL,
        D::BOOLEAN, D::ROW}},
      {"aggregate",
       {D::BIGINT, D::VARCHAR, D::BOOLEAN, D::ARRAYBIGINT, D::ARRAYVARCHAR, D::ARRAYBOOLEAN}},
      {"scalar",
       {D::BIGINT, D::DOUBLE, D::DECIMAL, D::VARCHAR, D::BOOLEAN, D::DATE, D::JSON, D::ROW}},
      {"list",
       {D::ARRAYBIGINT, D::ARRAYDOUBLE, D::ARRAYVARCHAR, D::ARRAYBOOLEAN, D::ARRAYDATE,
        D::ARRAYJSON, D::ARRAYROW, D::ARRAYARRAYGENERIC, D::ARRAYGEOM_ANY, D::ARRAYGEOG_ANY}},
      {"where", {D::BOOLEAN, D::EMPTY}},
      // UDF and MACRO stand in this group twice each, as the catalogue declares it.
      {"all_scalars",
       {D::TINYINT,
        D::SMALLINT,
        D::INT,
        D::BIGINT,
        D::FLOAT,
        D::DOUBLE,
        D::DECIMAL,
        D::VARCHAR,
        D::BOOLEAN,
        D::TIMESTAMP,
        D::DATE,
        D::INTERVAL,
        D::JSON,
        D::BITSTRING,
        D::BINARY,
        D::FEATURE,
        D::FIELD,
        D::TYPE,
        D::QUERY,
        D::UNSPECIFIED,
        D::TABLE,
        D::EMPTY,
        D::ENTITY,
        D::UDF,
        D::MACRO,
        D::SQLSOURCE,
        D::REDISSOURCE,
        D::JDBCSOURCE,
        D::VIEWSOURCE,
        D::HTTPSOURCE,
        D::MLSOURCE,
        D::SQLCOLUMN,
        D::SQLTABLE,
        D::KEYWORD,
        D::VARIANT,
        D::PREPARED_STATEMENT,
        D::MACRO,
        D::UDF,
        D::GEOG_POINT,
        D::GEOG_LINESTRING,
        D::GEOG_POLYGON,
        D::GEOG_MULTIPOINT,
        D::GEOG_MULTILINESTRING,
        D::GEOG_MULTIPOLYGON,
        D::GEOG_MULTIANY,
        D::GEOM_POINT,
        D::GEOM_LINESTRING,
        D::GEOM_POLYGON,
        D::GEOM_MULTIPOINT,
        D::GEOM_MULTILINESTRING,
        D::GEOM_MULTIPOLYGON,
        D::GEOM_MULTIANY,
        D::ARRAYGEOG_ANY,
        D::ARRAYGEOM_ANY}},
      {"geog_any",
       {D::GEOG_POINT, D::GEOG_LINESTRING, D::GEOG_POLYGON, D::GEOG_MULTIPOINT,
        D::GEOG_MULTILINESTRING, D::GEOG_MULTIPOLYGON, D::GEOG_MULTIANY}},
      {"geog_linear", {D::GEOG_LINESTRING, D::GEOG_MULTILINESTRING}},
      {"geog_areal", {D::GEOG_POLYGON, D::GEOG_MULTIPOLYGON}},
      {"geog_singular", {D::GEOG_POINT, D::GEOG_LINESTRING, D::GEOG_POLYGON}},
      {"geog_multi",
       {D::GEOG_MULTIPOINT, D::GEOG_MULTILINESTRING, D::GEOG_MULTIPOLYGON, D::GEOG_MULTIANY}},
      {"geom_any",
       {D::GEOM_POINT, D::GEOM_LINESTRING, D::GEOM_POLYGON, D::GEOM_MULTIPOINT,
        D::GEOM_MULTILINESTRING, D::GEOM_MULTIPOLYGON, D::GEOM_MULTIANY}},
      {"geom_linear", {D::GEOM_LINESTRING, D::GEOM_MULTILINESTRING}},
      {"geom_areal", {D::GEOM_POLYGON, D::GEOM_MULTIPOLYGON}},
      {"geom_singular", {D::GEOM_POINT, D::GEOM_LINESTRING, D::GEOM_POLYGON}},
      {"geom_multi",
       {D::GEOM_MULTIPOINT, D::GEOM_MULTILINESTRING, D::GEOM_MULTIPOLYGON, D::GEOM_MULTIANY}},
  };
  return groups;
}

// Each element type and each array type stands here once, so a search from either side has at most
// one answer. Keep the count in step with the rows: too many do not compile, but too few leave
// zero-valued pairs at the end, which the searches would match. The two geometry and geography
// rows pair the MULTIANY type with the ANY array.
constexpr std::array<std::pair<D, D>, 25> kArrayForms = {{
    {D::TINYINT, D::ARRAYTINYINT},
    {D::SMALLINT, D::ARRAYSMALLINT},
    {D::INT, D::ARRAYINT},
    {D::BIGINT, D::ARRAYBIGINT},
    {D::FLOAT, D::ARRAYFLOAT},
    {D::DOUBLE, D::ARRAYDOUBLE},
    {D::DECIMAL, D::ARRAYDECIMAL},
    {D::VARCHAR, D::ARRAYVARCHAR},
    {D::BOOLEAN, D::ARRAYBOOLEAN},
    {D::TIMESTAMP, D::ARRAYTIMESTAMP},
    {D::DATE, D::ARRAYDATE},
    {D::INTERVAL, D::ARRAYINTERVAL},
    {D::JSON, D::ARRAYJSON},
    {D::ROW, D::ARRAYROW},
    {D::FEATURE, D::ARRAYFEATURE},
    {D::FIELD, D::ARRAYFIELD},
    {D::USER, D::ARRAYUSER},
    {D::NAMESPACE, D::ARRAYNAMESPACE},
    {D::PRIVILEGE, D::ARRAYPRIVILEGE},
    {D::UNSPECIFIED, D::ARRAYUNSPECIFIED},
    {D::SQLCOLUMN, D::ARRAYSQLCOLUMN},
    {D::SQLTABLE, D::ARRAYSQLTABLE},
    {D::TYPE, D::ARRAYTYPE},
    {D::GEOM_MULTIANY, D::ARRAYGEOM_ANY},
    {D::GEOG_MULTIANY, D::ARRAYGEOG_ANY},
}};

}  // namespace

// Returns a copy, in table order and with any repeated members kept. The name must match exactly,
// including case; an unknown one throws TypeGroupNotFound.
std::vector<DataTypeEnum> subset(std::string_view name) {
  for (const TypeGroup& g : type_groups()) {
    if (g.name == name) return g.members;
  }
  throw TypeGroupNotFound(std::string(name));
}

std::vector<std::pair<DataTypeEnum, DataTypeEnum>> all_types_to_typelists() {
  return {kArrayForms.begin(), kArrayForms.end()};
}

// BIGINT gives ARRAYBIGINT. A type without a row, such as GEOM_POINT, throws.
DataTypeEnum type_to_typelist(DataTypeEnum type) {
  for (const auto& [element, array] : kArrayForms) {
    if (element == type) return array;
  }
  // The result is already settled as a failure here; the "list" group only selects the error.
  // ARRAYBIGINT is reported as already being a list type.
  std::vector<D> list = subset("list");
  if (std::find(list.begin(), list.end(), type) != list.end()) {
    throw ApplicationException("TYPE-ALREADY-LIST-TYPE",
                               "Type type_=" + enum_repr(type) + " is already a list type");
  }
  throw ApplicationException("TYPE-NOT-IN-SUBSET-LIST",
                             "Type type_=" + enum_repr(type) + " is not in subset('list')");
}

// The reverse search of the same table: ARRAYGEOM_ANY gives GEOM_MULTIANY. An array type without a
// row, such as ARRAYARRAYGENERIC, throws just as a scalar does.
DataTypeEnum typelist_to_type(DataTypeEnum type) {
  for (const auto& [element, array] : kArrayForms) {
    if (array == type) return element;
  }
  throw ApplicationException(
      "LIST-TYPE-NOT-IN-ALL-TYPES-TO-TYPELISTS",
      "ListType type_=" + enum_repr(type) + " is not in all_types_to_typelists()");
}

// --- Languages -------------------------------------------------------------------------

std::string_view get_sqlglot_name(LanguageEnum language) {
  // The spellings follow no single rule of case, so they cannot be derived from the enumerator
  // names. With no default label, a compiler that warns about unhandled enumerators can point out
  // a newly added language.
  switch (language) {
    case LanguageEnum::DUCKDB:
      return "DuckDB";
    case LanguageEnum::TRINO:
      return "Trino";
    case LanguageEnum::BIGQUERY:
      return "BigQuery";
    case LanguageEnum::SNOWFLAKE:
      return "Snowflake";
    case LanguageEnum::DATAFUSION:
      return "DataFusion";
    case LanguageEnum::POSTGRES:
      return "postgres";
    case LanguageEnum::SQLITE:
      return "sqlite";
    // These languages have no dialect name to return and leave the switch for the exception below.
    case LanguageEnum::OMREL:
    case LanguageEnum::SQL:
    case LanguageEnum::DATAFUSION_ARROW:
    case LanguageEnum::QUERYPLAN:
      break;
  }
  throw ApplicationException(
      "LANGUAGE-NOT-AVAILABLE",
      "SQL dialect " + std::string(enum_name(language)) + " is not available for SQL emission.");
}

}  // namespace lumora::shared
