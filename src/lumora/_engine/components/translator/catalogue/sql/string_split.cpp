// Splitting: SPLIT, with a limit that keeps the unsplit remainder in the last element, and
// SPLIT_PART. DataFusion's string_to_array gives no element for the empty string, so the
// empty string is split into one empty element explicitly there.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

namespace {

NodePtr split_parts(const sqlg::SqlgBuild& b, const NodePtr& text, const NodePtr& delimiter) {
  if (on(b, LanguageEnum::DATAFUSION)) {
    return sqltree::case_(
        {{null_test(text), sqltree::null()},
         {bin(Kind::EQ, text, str("")), sqltree::anonymous("make_array", {str("")})}},
        sqltree::anonymous("string_to_array", {text, delimiter}));
  }
  return node(Kind::Split, {{sqltree::Key::this_, text}, {sqltree::Key::expression, delimiter}});
}

NodePtr join(const NodePtr& array, const NodePtr& delimiter) {
  return node(Kind::ArrayToString,
              {{sqltree::Key::this_, array}, {sqltree::Key::expression, delimiter}});
}

NodePtr split_apply_limit(const sqlg::SqlgBuild& b, const NodePtr& parts, const NodePtr& delimiter,
                          const NodePtr& limit) {
  NodePtr count = sqlg_array_len(b, parts);
  NodePtr head_end = bin(Kind::Sub, limit, num(1));
  NodePtr head, tail;
  if (on(b, LanguageEnum::DATAFUSION)) {
    head = df_array_slice(b, parts, num(1), head_end);
    tail = df_array_slice(b, parts, limit, count);
  } else {
    head = node(Kind::ArraySlice, {{sqltree::Key::this_, parts},
                                   {sqltree::Key::start, num(1)},
                                   {sqltree::Key::end, head_end}});
    tail = node(
        Kind::ArraySlice,
        {{sqltree::Key::this_, parts}, {sqltree::Key::start, limit}, {sqltree::Key::end, count}});
  }
  NodePtr capped =
      node(Kind::ArrayConcat,
           {{sqltree::Key::this_, head},
            {sqltree::Key::expressions,
             sqltree::NodeList{sqlg_singleton_varchar_array(b, join(tail, delimiter))}}});
  return sqltree::case_(
      {{sqltree::or_({null_test(parts), null_test(limit)}), sqltree::null()},
       {bin(Kind::LTE, count, limit), parts},
       {bin(Kind::EQ, limit, num(1)), sqlg_singleton_varchar_array(b, join(parts, delimiter))}},
      capped);
}

}  // namespace

NodePtr sqlg_split(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr delimiter = arg(b, "delimiter");
  const sqlg::ExprPtr limit_expr = b.p("limit");
  if (!b.ne(limit_expr)) return split_parts(b, text, delimiter);
  NodePtr limit = b.recurse(limit_expr);
  // Trino's own SPLIT takes the limit as its third argument.
  if (on(b, LanguageEnum::TRINO)) return sqltree::anonymous("SPLIT", {text, delimiter, limit});
  return split_apply_limit(b, split_parts(b, text, delimiter), delimiter, limit);
}

NodePtr sqlg_split_part(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr delimiter = arg(b, "delimiter");
  NodePtr index = arg(b, "index");
  if (on(b, LanguageEnum::BIGQUERY)) {
    NodePtr split =
        node(Kind::Split, {{sqltree::Key::this_, text}, {sqltree::Key::expression, delimiter}});
    return node(Kind::Bracket, {{sqltree::Key::this_, split},
                                {sqltree::Key::expressions,
                                 sqltree::NodeList{sqltree::anonymous("ORDINAL", {index})}}});
  }
  NodePtr part = node(Kind::SplitPart, {{sqltree::Key::this_, text},
                                        {sqltree::Key::delimiter, delimiter},
                                        {sqltree::Key::part_index, index}});
  if (!on(b, LanguageEnum::TRINO)) return part;
  return sqltree::case_(
      {{sqltree::or_({null_test(text), null_test(delimiter), null_test(index)}), sqltree::null()}},
      node(Kind::Coalesce,
           {{sqltree::Key::this_, part}, {sqltree::Key::expressions, sqltree::NodeList{str("")}}}));
}

namespace {

const dm::DocParam kStringToSplit{"string", "VARCHAR", "String to split"};
const dm::DocParam kDelimiter{"delimiter", "VARCHAR", "Delimiter to split on"};

}  // namespace

dm::FunctionConfig split_function() {
  const std::string e = "{{ tplexpr(p('expr')) }}";
  const std::string d = "{{ tplexpr(p('delimiter')) }}";
  const std::string l = "{{ tplexpr(p('limit')) }}";
  const std::string df_parts = "CASE WHEN " + e + " IS NULL THEN NULL WHEN " + e +
                               " = '' THEN make_array('') ELSE string_to_array(" + e + ", " + d +
                               ") END";
  return function(
      "SPLIT", FunctionCategoryEnum::STRING_EXTRACTION_STRING, {"expr", "delimiter", "limit"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL,
           "SPLIT(" + e + ", " + d + "{% if ne(p('limit')) %}, " + l + "{% endif %})"},
          {LanguageEnum::DUCKDB,
           "{% if ne(p('limit')) %}(SELECT CASE WHEN " + l +
               " IS NULL THEN NULL WHEN len(_parts) <= " + l + " THEN _parts WHEN " + l +
               " = 1 THEN [array_to_string(_parts, " + d + ")] ELSE list_slice(_parts, 1, " + l +
               " - 1) || [array_to_string(list_slice(_parts, " + l + ", len(_parts)), " + d +
               ")] END FROM (SELECT STRING_SPLIT(" + e + ", " + d +
               ") AS _parts)){% else %}STRING_SPLIT(" + e + ", " + d + "){% endif %}"},
          {LanguageEnum::DATAFUSION,
           "{% if ne(p('limit')) %}(SELECT CASE WHEN " + l +
               " IS NULL THEN NULL WHEN array_length(_parts) <= " + l + " THEN _parts WHEN " + l +
               " = 1 THEN make_array(array_to_string(_parts, " + d +
               ")) ELSE array_concat(array_slice(_parts, 1, CAST(" + l +
               " - 1 AS INT)), make_array(array_to_string(array_slice(_parts, CAST(" + l +
               " AS INT), CAST(array_length(_parts) AS INT)), " + d + "))) END FROM (SELECT " +
               df_parts + " AS _parts)){% else %}" + df_parts + "{% endif %}"}},
      &sqlg_split,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT,
        DataTypeEnum::ARRAYVARCHAR},
       {DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY,
        DataTypeEnum::ARRAYVARCHAR}},
      doc("Returns an array of substrings from a string split by a delimiter.", 200,
          {kStringToSplit, kDelimiter,
           optional_param("limit", "BIGINT",
                          "Maximum size of the result array (optional); the last element holds "
                          "the remainder")},
          dm::DocReturn{"ARRAYVARCHAR", "Array of substrings"},
          notes({"- If the delimiter does not appear, the result is a one-element array "
                 "containing the original string",
                 "- Empty segments between delimiters appear as empty strings in the result",
                 "- Splitting `''` with a non-empty delimiter yields `ARRAY['']`",
                 "- An empty delimiter is invalid and fails when the query runs",
                 "- If either argument is NULL the result is NULL (use `NULL(VARCHAR)`; bare "
                 "`NULL` fails inference)",
                 "- Optional `limit` caps the result array size (last element keeps the unsplit "
                 "remainder); same semantics on every SQL backend"})),
      examples(DataTypeEnum::ARRAYVARCHAR,
               {{"SPLIT('apple,banana,cherry', ',')", "ARRAY['apple', 'banana', 'cherry']",
                 "[apple, banana, cherry]", "Basic split"},
                {"SPLIT('one-two-three', '-')", "ARRAY['one', 'two', 'three']", "[one, two, three]",
                 "Dash delimiter"},
                {"SPLIT('hello world', ' ')", "ARRAY['hello', 'world']", "[hello, world]",
                 "Space delimiter"},
                {"SPLIT('no delimiter', ',')", "ARRAY['no delimiter']", "[no delimiter]",
                 "No delimiter found"},
                {"SPLIT('', ',')", "ARRAY['']", "[(empty)]", "Empty input string"},
                {"SPLIT(NULL(VARCHAR), ',')", "NULL", nullptr, "NULL yields NULL"},
                {"SPLIT('a-b-c-d', '-', 3)", "ARRAY['a', 'b', 'c-d']", "[a, b, c-d]",
                 "With limit (max array size)"}}));
}

dm::FunctionConfig split_part_function() {
  return function(
      "SPLIT_PART", FunctionCategoryEnum::STRING_EXTRACTION_STRING, {"expr", "delimiter", "index"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL,
           std::string("SPLIT_PART({{ tplexpr(p('expr')) }}, {{ "
                       "tplexpr(p('delimiter')) }}, {{ tplexpr(p('index')) }})")},
          {LanguageEnum::BIGQUERY,
           std::string("SPLIT({{ tplexpr(p('expr')) }}, {{ tplexpr(p('delimiter')) }})"
                       "[ORDINAL({{ tplexpr(p('index')) }})]")}},
      &sqlg_split_part,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT, DataTypeEnum::VARCHAR}},
      doc("Returns a specific part of a string after splitting by a delimiter.", 300,
          {kStringToSplit, kDelimiter,
           dm::DocParam{"index", "BIGINT", "1-indexed position of the part to return"}},
          dm::DocReturn{"VARCHAR",
                        "The specified part after splitting, or empty string if index out of "
                        "range"},
          notes({"- Index is 1-based (first part is 1, not 0)",
                 "- Returns empty string if index is out of bounds",
                 "- More efficient than SPLIT when only one part is needed",
                 "- If `STRING`, `DELIMITER`, or `INDEX` is NULL the result is NULL (use typed "
                 "NULLs; bare `NULL` fails inference)"})),
      examples(DataTypeEnum::VARCHAR,
               {{"SPLIT_PART('2024-01-15', '-', 1)", "'2024'", "2024", "Get year from date"},
                {"SPLIT_PART('2024-01-15', '-', 2)", "'01'", "01", "Get month from date"},
                {"SPLIT_PART('2024-01-15', '-', 3)", "'15'", "15", "Get day from date"},
                {"SPLIT_PART('apple-banana-cherry', '-', 2)", "'banana'", "banana",
                 "Get middle element"},
                {"SPLIT_PART('single', '-', 1)", "'single'", "single", "No delimiter found"},
                {"SPLIT_PART('2024-01-15', '-', 99)", "''", "(empty)",
                 "Out-of-range index is empty string"},
                {"SPLIT_PART(NULL(VARCHAR), '-', 1)", "NULL", nullptr, "NULL yields NULL"}}));
}

}  // namespace lumora::translator::functions
