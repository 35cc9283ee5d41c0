// Search: POSITION (with its `POSITION(search IN string)` operator entry), STRPOS with an
// optional occurrence number, STARTS_WITH and ENDS_WITH. The N-th occurrence is native on
// Trino only; elsewhere it is the occurrence-th start, in ascending order, at which the
// substring matches (matches may overlap).
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_position(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr search = arg(b, "search");
  return node(Kind::StrPosition, {{sqltree::Key::this_, text}, {sqltree::Key::substr, search}});
}

namespace {

NodePtr strpos_nth(const sqlg::SqlgBuild& b, const NodePtr& text, const NodePtr& search,
                   const NodePtr& occurrence) {
  NodePtr i = sqltree::to_identifier("i");
  NodePtr bound = bin(Kind::Sub, bin(Kind::Add, unary_fn(Kind::Length, text), num(1)),
                      unary_fn(Kind::Length, search));
  if (on(b, LanguageEnum::DATAFUSION)) {
    bound = df_int(b, bound);
  } else if (on(b, LanguageEnum::DUCKDB)) {
    bound = sqlg_duckdb_int(bound);
  }
  NodePtr starts =
      node(Kind::GenerateSeries, {{sqltree::Key::start, num(1)}, {sqltree::Key::end, bound}});
  NodePtr match =
      bin(Kind::EQ,
          node(Kind::Substring, {{sqltree::Key::this_, text},
                                 {sqltree::Key::start, i},
                                 {sqltree::Key::length, unary_fn(Kind::Length, search)}}),
          search);
  NodePtr matches = node(
      Kind::ArrayFilter,
      {{sqltree::Key::this_, starts},
       {sqltree::Key::expression,
        node(Kind::Lambda,
             {{sqltree::Key::this_, match}, {sqltree::Key::expressions, sqltree::NodeList{i}}})}});
  NodePtr picked = sqlg_array_element_at(b, matches, occurrence);
  NodePtr guard = sqltree::or_({null_test(text), null_test(search), null_test(occurrence)});
  return sqltree::case_(
      {{guard, sqltree::null()}},
      node(Kind::Coalesce, {{sqltree::Key::this_, picked},
                            {sqltree::Key::expressions, sqltree::NodeList{num(0)}}}));
}

}  // namespace

NodePtr sqlg_strpos(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr search = arg(b, "search");
  const sqlg::ExprPtr instance = b.p("instance");
  if (!b.ne(instance))
    return node(Kind::StrPosition, {{sqltree::Key::this_, text}, {sqltree::Key::substr, search}});
  NodePtr occurrence = b.recurse(instance);
  if (on(b, LanguageEnum::TRINO)) {
    // Trino's third STRPOS argument is the occurrence number; the node writes its
    // arguments in order.
    return node(Kind::StrPosition, {{sqltree::Key::this_, text},
                                    {sqltree::Key::substr, search},
                                    {sqltree::Key::position, occurrence}});
  }
  return strpos_nth(b, text, search, occurrence);
}

NodePtr sqlg_starts_with(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr search = arg(b, "search");
  return node(Kind::StartsWith, {{sqltree::Key::this_, text}, {sqltree::Key::expression, search}});
}

NodePtr sqlg_ends_with(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr suffix = arg(b, "search");
  if (!on(b, LanguageEnum::TRINO))
    return node(Kind::EndsWith, {{sqltree::Key::this_, text}, {sqltree::Key::expression, suffix}});
  NodePtr text_length = unary_fn(Kind::Length, text);
  NodePtr suffix_length = unary_fn(Kind::Length, suffix);
  NodePtr tail = node(
      Kind::Substring,
      {{sqltree::Key::this_, text},
       {sqltree::Key::start, bin(Kind::Sub, bin(Kind::Add, text_length, num(1)), suffix_length)}});
  return sqltree::case_({{sqltree::or_({null_test(text), null_test(suffix)}), sqltree::null()},
                         {bin(Kind::EQ, suffix_length, num(0)), sqltree::true_()},
                         {bin(Kind::GT, suffix_length, text_length), sqltree::false_()}},
                        bin(Kind::EQ, tail, suffix));
}

namespace {

const char* const kEitherNull =
    "- If either argument is NULL the result is NULL (use `NULL(VARCHAR)`; bare `NULL` fails "
    "inference)";

}  // namespace

dm::OperatorConfig position_operator() {
  return operator_entry(
      "POSITION_OP", "POSITION : locate substring", FunctionCategoryEnum::STRING_SEARCH_STRING,
      "POSITION",
      "Returns the 1-based index of the first occurrence of a substring within a string.", 200,
      "POSITION(search IN string)  \xC2\xB7  string.POSITION(search)",
      notes({"- Returns **0** when the substring does not occur; **1** when an empty substring "
             "is searched",
             "- Search is case-sensitive",
             "- If either value is NULL the result is NULL (use `NULL(VARCHAR)`; bare `NULL` "
             "fails inference)",
             "- For the same search spelled as a two-argument function, see **Related "
             "functions** (`STRPOS`)"}),
      examples(DataTypeEnum::BIGINT,
               {{"POSITION ... IN ..."},
                {"POSITION('World' IN 'Hello World')", "7", "7", "Match at position 7"},
                {"POSITION('o' IN 'Hello World')", "5", "5", "First `o` only"},
                {"POSITION('Hello' IN 'Hello World')", "1", "1", "Match at the start"},
                {"Chained .POSITION(...)"},
                {"'Hello World'.POSITION('World')", "7", "7",
                 "Same search with the substring as the method argument"},
                {"Edge cases"},
                {"POSITION('xyz' IN 'Hello World')", "0", "0", "Not found \xE2\x86\x92 0"},
                {"POSITION('' IN 'abc')", "1", "1", "Empty needle \xE2\x86\x92 1"},
                {"POSITION('x' IN NULL(VARCHAR))", "NULL", nullptr,
                 "NULL haystack \xE2\x86\x92 NULL"}}));
}

dm::FunctionConfig position_function() {
  dm::FunctionConfig fn = function(
      "POSITION", FunctionCategoryEnum::STRING_SEARCH_STRING, {"expr", "search"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL,
           std::string("POSITION({{ tplexpr(p('search')) }} IN {{ tplexpr(p('expr')) }})")}},
      &sqlg_position, {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT}},
      doc("Returns the position of the first occurrence of a substring within a string.", 200,
          {dm::DocParam{"substring", "VARCHAR", "Substring to search for"},
           dm::DocParam{"string", "VARCHAR", "String to search in"}},
          dm::DocReturn{"BIGINT", "Position of first occurrence (1-indexed), or 0 if not found"},
          notes({"- Position is 1-indexed (first character is position 1)",
                 "- Returns 0 if substring is not found",
                 "- An empty substring is treated as found at position 1",
                 "- Case-sensitive search", kEitherNull}),
          {dm::Tag::SKIP_HOMEPAGE}),
      examples(
          DataTypeEnum::BIGINT,
          {{"POSITION(...)"},
           {"POSITION('World' IN 'Hello World')", "7", "7", "`POSITION(search IN string)` form"},
           {"POSITION('o' IN 'Hello World')", "5", "5", "First occurrence only"},
           {".POSITION(...) \xE2\x80\x94 chained"},
           {"'Hello World'.POSITION('World')", "7", "7", "Chained on the haystack"},
           {"Edge cases"},
           {"POSITION('xyz' IN 'Hello World')", "0", "0", "Not found returns 0"},
           {"POSITION('ABC' IN 'ABCABC')", "1", "1", "Found at beginning"},
           {"POSITION('' IN 'abc')", "1", "1", "Empty substring at start"},
           {"POSITION('x' IN NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}));
  fn.has_operator_form = true;
  fn.inference_mode = InferenceModeEnum::UNSPECIFIED;
  return fn;
}

dm::FunctionConfig strpos_function() {
  const auto nth = [](const char* element, const char* bound_type, const char* lambda,
                      const char* occurrence) {
    return std::string(
               "{% if ne(p('instance')) %}CASE WHEN {{ tplexpr(p('expr')) }} IS NULL OR {{ "
               "tplexpr(p('search')) }} IS NULL OR {{ tplexpr(p('instance')) }} IS NULL THEN "
               "NULL ELSE coalesce(") +
           element + "(" + (element[0] == 'l' ? "list_filter" : "array_filter") +
           "(generate_series(1, CAST(length({{ tplexpr(p('expr')) }}) - length({{ "
           "tplexpr(p('search')) }}) + 1 AS " +
           bound_type + ")), " + lambda +
           " -> substring({{ tplexpr(p('expr')) }}, i, length({{ tplexpr(p('search')) }})) = "
           "{{ tplexpr(p('search')) }}), " +
           occurrence +
           "), 0) END{% else %}STRPOS({{ tplexpr(p('expr')) }}, {{ tplexpr(p('search')) }})"
           "{% endif %}";
  };
  return function(
      "STRPOS", FunctionCategoryEnum::STRING_SEARCH_STRING, {"expr", "search", "instance"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL,
           std::string("STRPOS({{ tplexpr(p('expr')) }}, {{ tplexpr(p('search')) }}{% if "
                       "ne(p('instance')) %}, {{ tplexpr(p('instance')) }}{% endif %})")},
          {LanguageEnum::DUCKDB,
           nth("list_extract", "INTEGER", "i", "{{ tplexpr(p('instance')) }}")},
          {LanguageEnum::DATAFUSION,
           nth("array_element", "INT", "(i)", "CAST({{ tplexpr(p('instance')) }} AS INT)")}},
      &sqlg_strpos,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT, DataTypeEnum::BIGINT},
       {DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY, DataTypeEnum::BIGINT}},
      doc("Returns the position of a substring within a string, optionally finding the N-th "
          "occurrence.",
          300,
          {dm::DocParam{"string", "VARCHAR", "String to search in"},
           dm::DocParam{"substring", "VARCHAR", "Substring to find"},
           optional_param("occurrence", "BIGINT",
                          "Which occurrence to find (1 for first, 2 for second, etc.) - "
                          "optional")},
          dm::DocReturn{"BIGINT", "Position of the substring (1-indexed), or 0 if not found"},
          notes({"- Position is 1-indexed", "- Returns 0 if substring not found",
                 "- Case-sensitive search",
                 "- Optional `occurrence` finds the N-th match; same semantics on every SQL "
                 "backend",
                 "- If any argument is NULL the result is NULL (use `NULL(VARCHAR)` / "
                 "`NULL(BIGINT)`; bare `NULL` fails inference)",
                 "- See also: POSITION"})),
      examples(DataTypeEnum::BIGINT,
               {{"STRPOS('Hello World', 'World')", "7", "7", "Basic search"},
                {"STRPOS('Hello Hello World', 'Hello')", "1", "1", "First occurrence"},
                {"STRPOS('Hello Hello World', 'Hello', 1)", "1", "1", "Explicit first occurrence"},
                {"STRPOS('Hello Hello World', 'Hello', 2)", "7", "7", "Second occurrence"},
                {"STRPOS('ABCABCABC', 'ABC', 3)", "7", "7", "Third occurrence"},
                {"STRPOS('test', 'xyz')", "0", "0", "Not found"},
                {"STRPOS(NULL(VARCHAR), 'a')", "NULL", nullptr, "NULL yields NULL"}}));
}

namespace {

dm::FunctionConfig affix_function(std::string name, dm::SqlglotBuilder builder,
                                  std::string description, int order, dm::DocParam affix,
                                  std::string result, std::string note_text, dm::ExampleList list) {
  return function(
      name, FunctionCategoryEnum::STRING_SEARCH_STRING, {"expr", "search"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL, name + "({{ tplexpr(p('expr')) }}, {{ tplexpr(p('search')) }})"}},
      std::move(builder), {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::BOOLEAN}},
      doc(std::move(description), order,
          {dm::DocParam{"string", "VARCHAR", "String to check"}, std::move(affix)},
          dm::DocReturn{"BOOLEAN", std::move(result)}, std::move(note_text)),
      std::move(list));
}

}  // namespace

dm::FunctionConfig starts_with_function() {
  return affix_function(
      "STARTS_WITH", &sqlg_starts_with, "Returns TRUE if a string starts with a specified prefix.",
      100, dm::DocParam{"prefix", "VARCHAR", "Prefix to look for"},
      "TRUE if string starts with prefix, FALSE otherwise",
      notes({"- Case-sensitive comparison", "- Returns FALSE if prefix is longer than string",
             "- Returns TRUE if string and prefix are identical",
             "- An empty prefix is contained at the start of every string (including `''`); a "
             "non-empty prefix never matches `''`",
             kEitherNull}),
      examples(DataTypeEnum::BOOLEAN,
               {{"STARTS_WITH('Hello World', 'Hello')", "TRUE", "true", "Starts with prefix"},
                {"STARTS_WITH('Hello World', 'hello')", "FALSE", "false", "Case-sensitive"},
                {"STARTS_WITH('Hello World', 'World')", "FALSE", "false", "Middle of string"},
                {"STARTS_WITH('test', 'test')", "TRUE", "true", "Exact match"},
                {"STARTS_WITH('test', 'testing')", "FALSE", "false", "Prefix longer than string"},
                {"STARTS_WITH('\xE2\x82\xAC"
                 "100', '\xE2\x82\xAC')",
                 "TRUE", "true", "Unicode prefix"},
                {"STARTS_WITH('abc', '')", "TRUE", "true", "Empty prefix matches"},
                {"STARTS_WITH(NULL(VARCHAR), 'x')", "NULL", nullptr, "NULL yields NULL"}}));
}

dm::FunctionConfig ends_with_function() {
  dm::FunctionConfig fn = affix_function(
      "ENDS_WITH", &sqlg_ends_with, "Returns TRUE if a string ends with a specified suffix.", 150,
      dm::DocParam{"suffix", "VARCHAR", "Suffix to look for"},
      "TRUE if string ends with suffix, FALSE otherwise",
      notes({"- Case-sensitive comparison", "- Returns FALSE if suffix is longer than string",
             "- Returns TRUE if string and suffix are identical",
             "- An empty suffix is contained at the end of every string (including `''`); a "
             "non-empty suffix never matches `''`",
             kEitherNull}),
      examples(DataTypeEnum::BOOLEAN,
               {{"ENDS_WITH('Hello World', 'World')", "TRUE", "true", "Ends with suffix"},
                {"ENDS_WITH('Hello World', 'world')", "FALSE", "false", "Case-sensitive"},
                {"ENDS_WITH('test', 'test')", "TRUE", "true", "Exact match"},
                {"ENDS_WITH('ting', 'testing')", "FALSE", "false", "Suffix longer than string"},
                {"ENDS_WITH('100\xE2\x82\xAC', '\xE2\x82\xAC')", "TRUE", "true", "Unicode suffix"},
                {"ENDS_WITH('abc', '')", "TRUE", "true", "Empty suffix matches"},
                {"ENDS_WITH('', 'abc')", "FALSE", "false", "Non-empty suffix on empty string"},
                {"ENDS_WITH('x', NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}));
  // Trino has no ends_with: the tree builder's comparison of the string's tail.
  fn.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  return fn;
}

}  // namespace lumora::translator::functions
