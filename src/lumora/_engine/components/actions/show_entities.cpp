/*
 * Turns rows already in memory, a list of dictionaries, into the text of a query that returns them
 * as constants in the requested dialect. The column list is settled first, from fixed pairs of
 * name and type or else from the keys of the rows, and it then drives one of four Jinja templates:
 * no columns, no rows (with a BigQuery form), or rows. The templates call back into C++ for
 * identifiers and literals, so quoting follows the language. The overload taking a dynamic value
 * checks and converts its column pairs, then hands over to the typed one. No state is kept between
 * calls except the compiled templates.
 */
#include "lumora/_engine/components/actions/show_entities.hpp"

#include "jinja/environment.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

using pycompat::Args;
using pycompat::KwArgs;
using pycompat::Value;
using shared::LanguageEnum;

namespace {

constexpr std::string_view kNoColumns =
    "\n"
    "            SELECT NULL\n"
    "        ";

// WHERE FALSE keeps the column names while returning no row: keys A and B give '' AS A, '' AS B
// over an empty result. The columns are text literals here, whatever types were fixed.
constexpr std::string_view kNoRows =
    "\n"
    "            SELECT\n"
    "            {% for key in all_keys %}\n"
    "            '' AS {{ key }}{% if not loop.last %},{% endif %}\n"
    "            {% endfor %}\n"
    "            FROM (VALUES (NULL)) AS t(KEY) WHERE FALSE\n"
    "        ";

// Reads from a subquery because BigQuery does not take VALUES as a table in FROM.
constexpr std::string_view kNoRowsBigQuery =
    "\n"
    "                SELECT\n"
    "                {% for key in all_keys %}\n"
    "                '' AS {{ key }}{% if not loop.last %},{% endif %}\n"
    "                {% endfor %}\n"
    "                FROM (SELECT 1) WHERE FALSE\n"
    "            ";

// Each loop over all_keys must run in the same order, since values are matched to column names by
// position alone. A key that a row lacks, or holds as none, becomes NULL, so rows may have
// different keys. BigQuery gets an array of STRUCTs whose outer CAST supplies the field names and
// makes each field STRING; the other dialects get VALUES, where a NULL is cast to the column's
// type so that a column holding nothing else is still typed.
constexpr std::string_view kRows =
    "\n"
    "            SELECT\n"
    "                {% for key in all_keys -%}\n"
    "                {{ wi_clean(key) }}{% if not loop.last %},{% endif %}\n"
    "                {% endfor %}\n"
    "            FROM\n"
    "            {%- if language == LanguageEnum.BIGQUERY %}\n"
    "            UNNEST(\n"
    "                CAST([\n"
    "                    {% for item in data -%}\n"
    "                    STRUCT(\n"
    "                        {% for key in all_keys -%}\n"
    "                            {% if key in item and item[key] is not none -%}\n"
    "                            '{{ sanitize(item[key], language) }}'\n"
    "                            {% else %}\n"
    "                            NULL\n"
    "                            {% endif %}\n"
    "                            {%- if not loop.last -%}, {% endif -%}\n"
    "                        {% endfor %}\n"
    "                    ){{ ', ' if not loop.last }}\n"
    "                    {%- endfor %}\n"
    "                ] AS ARRAY<STRUCT<\n"
    "                    {%- for key in all_keys -%}\n"
    "                    {{ wi_clean(key) }} STRING{{ ', ' if not loop.last }}\n"
    "                    {%- endfor -%}\n"
    "                >>)\n"
    "            ) as t\n"
    "            {% else %}\n"
    "            (\n"
    "                VALUES\n"
    "                {% for item in data -%}\n"
    "                (\n"
    "                    {% for key, type in zip(all_keys, all_types) -%}\n"
    "                        {% if key in item and item[key] is not none -%}\n"
    "                        {{ format_value(item[key], type, language) }}\n"
    "                        {%- else -%}\n"
    "                        CAST(NULL AS {{ type }})\n"
    "                        {%- endif %}\n"
    "                        {%- if not loop.last %},{% endif %}\n"
    "                    {% endfor %}\n"
    "                ){% if not loop.last %},{% endif %}\n"
    "                {% endfor %}\n"
    "            ) AS t (\n"
    "                {% for key in all_keys -%}\n"
    "                {{ wi_clean(key) }}{% if not loop.last %},{% endif %}\n"
    "                {% endfor %}\n"
    "            )\n"
    "            {%- endif %}\n"
    "        ";
// Sources are compared by content and whatever matches none of the first three gets the rows
// template, so a new template needs its own branch here.
const shared::TemplateCompiled& compiled(std::string_view source) {
  // One compiled template per source text, made once.
  static const shared::TemplateCompiled no_columns(kNoColumns);
  static const shared::TemplateCompiled no_rows(kNoRows);
  static const shared::TemplateCompiled no_rows_bigquery(kNoRowsBigQuery);
  static const shared::TemplateCompiled rows(kRows);
  if (source == kNoColumns) return no_columns;
  if (source == kNoRows) return no_rows;
  if (source == kNoRowsBigQuery) return no_rows_bigquery;
  return rows;
}

std::string text_of(const Value& v) { return v.is_str() ? std::string(v.as_str()) : v.str(); }

// A listing writes every value of every row into the SQL: a computed column is written once
// per row, so a long literal in one (100 KB over the 1,575 rows of the test listing) made
// 157 MB of SQL. The largest listing of the catalogue writes about 1 MB.
constexpr std::size_t kMaxListingBytes = std::size_t{16} << 20;

// Adds up the values only, not keys or the SQL around them, and tests after each row. The limit is
// 16,777,216 bytes and a total equal to it passes: with one value of 100,000 bytes per row, 167
// rows (16,700,000) pass and the 168th (16,800,000) throws.
void refuse_oversized_listing(const Value& data) {
  std::size_t written = 0;
  for (const Value& row : data.as_list()) {
    if (!row.is_dict()) continue;
    for (const auto& entry : row.as_dict()) written += text_of(entry.value).size();
    if (written <= kMaxListingBytes) continue;
    throw shared::UserException(
        "REQUEST-TOO-COMPLEX",
        "The request is too complex to compile: its listing writes more than " +
            std::to_string(kMaxListingBytes) +
            " bytes of values into the SQL (each computed column is written once per row); "
            "shorten the values of its columns.");
  }
}

// Maps member names to enum values, so that LanguageEnum.BIGQUERY in the template compares equal
// to "language", which is passed as an enum value too.
Value language_members() {
  Value members = Value::dict();
  for (const LanguageEnum e : shared::enum_members<LanguageEnum>())
    members.as_dict().set(Value(shared::enum_name(e)), Value(shared::enum_value(e)));
  return members;
}

}  // namespace

std::string generate_query_sql_to_return_static_data(
    const Value& data, const std::optional<FixedColumns>& fixed_columns, LanguageEnum language) {
  if (!data.is_list()) throw pycompat::TypeError("data must be a list of dictionaries");
  std::vector<std::string> all_keys;
  std::vector<std::string> all_types;
  // Fixed columns decide alone what is written: a row's key outside them is left out of the SQL,
  // though its value still counts towards the size limit.
  if (fixed_columns) {
    for (const auto& [name, type] : *fixed_columns) {
      all_keys.push_back(name);
      // The type text is parsed and written again so that it is spelled as the target language
      // spells it.
      all_types.push_back(datamodel::deserialize_type(type)->serialize(language));
    }
  } else {
    for (const Value& row : data.as_list()) {
      if (!row.is_dict()) throw pycompat::TypeError("every row must be a dictionary");
      for (const auto& entry : row.as_dict()) all_keys.push_back(text_of(entry.key));
    }
    // The first appearance of a key sets its place: rows with keys A, B and then B, C give the
    // columns A, B, C. The types are sized after this step because the template zips the two
    // lists.
    all_keys = shared::deduplicate_preserve_order(all_keys);
    all_types.assign(all_keys.size(), "VARCHAR");
  }
  if (language == LanguageEnum::DATAFUSION) {
    for (std::string& t : all_types)
      if (pycompat::upper(t) == "JSON") t = "VARCHAR";
  }
  // Reached with an empty fixed list, with no rows and no fixed columns, or with rows that are all
  // empty dictionaries. It has to precede the test for no rows, whose templates would write a
  // SELECT without columns.
  if (all_keys.empty()) return compiled(kNoColumns).render(Value::dict());
  if (data.as_list().empty()) {
    return compiled(language == LanguageEnum::BIGQUERY ? kNoRowsBigQuery : kNoRows)
        .render({{"all_keys", translator::text_list(all_keys)}});
  }
  refuse_oversized_listing(data);
  const translator::IdentifierWriter wi_clean = translator::wi_sql_clean_factory(language);
  return compiled(kRows).render(
      {{"data", data},
       {"all_keys", translator::text_list(all_keys)},
       {"all_types", translator::text_list(all_types)},
       {"zip", jinja::python_builtin("zip")},
       {"wi_clean", Value::function("wi_clean",
                                    [wi_clean](Args args, KwArgs) {
                                      return Value(wi_clean(args.empty() ? std::string()
                                                                         : text_of(args[0])));
                                    })},
       {"sanitize", Value::function("sanitize",
                                    [language](Args args, KwArgs) {
                                      return Value(translator::sql_literal_string(
                                          args.empty() ? std::string() : text_of(args[0]),
                                          language));
                                    })},
       {"format_value", Value::function("format_value",
                                        [language](Args args, KwArgs) {
                                          if (args.size() < 2) return Value();
                                          return Value(translator::sql_literal(
                                              args[0], text_of(args[1]), language));
                                        })},
       {"language", Value(shared::enum_value(language))},
       {"LanguageEnum", language_members()}});
}

std::string generate_query_sql_to_return_static_data(const Value& data, const Value& fixed_columns,
                                                     LanguageEnum language) {
  // None means that the columns come from the rows. An empty list is different: it fixes zero
  // columns, and the result is SELECT NULL even when the rows have keys.
  if (fixed_columns.is_none())
    return generate_query_sql_to_return_static_data(data, std::nullopt, language);
  if (!fixed_columns.is_list()) throw pycompat::TypeError("fixed_columns must be a list or None");
  FixedColumns columns;
  for (const Value& pair : fixed_columns.as_list()) {
    const bool sequence = pair.is_list() || pair.is_tuple();
    const std::optional<std::span<const Value>> items =
        sequence ? std::optional(pair.items()) : std::nullopt;
    // The size is tested before the elements are read, so a shorter pair raises the TypeError
    // instead of being indexed past its end.
    if (!items || items->size() != 2 || !(*items)[0].is_str() || !(*items)[1].is_str())
      throw pycompat::TypeError("every fixed column must be a pair of texts");
    columns.emplace_back(std::string((*items)[0].as_str()), std::string((*items)[1].as_str()));
  }
  return generate_query_sql_to_return_static_data(data, columns, language);
}

}  // namespace lumora::actions
