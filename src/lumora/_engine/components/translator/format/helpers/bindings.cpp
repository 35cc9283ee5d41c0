// The binding calls of a FOR clause: BIND_VALUES, BIND_VALUE, BIND_COLUMNS, BIND_SQL,
// BIND_SQL_OR and @BIND_KEYSET. Only the call is printed; the bound features left of
// " := " are the statement layout's.

#include <string>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

namespace {

// " FOR TABLE a" or " FOR TABLES (a, b)" of one table entry ("a, b"); empty when the entry
// names no table.
std::string table_clause(const ExprPtr& entry, bool lowercase) {
  // The string stays a named local because the trimmed text and each part below are views into it.
  const std::string written = bare_value_text(entry);
  const std::string_view trimmed = pycompat::strip(written);
  std::vector<std::string> names;
  // Blank parts are dropped, so " A, ,b " with lowercasing on gives the names a and b and prints "
  // FOR TABLES (a, b)", while "a," counts as one name and takes the singular form.
  for (const std::string_view part : pycompat::split(trimmed, ",")) {
    const std::string_view name = pycompat::strip(part);
    if (!name.empty()) names.push_back(lowercase ? pycompat::lower(name) : std::string(name));
  }
  if (names.empty()) return {};
  if (names.size() == 1) return " FOR TABLE " + names.front();
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return " FOR TABLES (" + joined + ")";
}

}  // namespace

Doc format_bind_values(const HookCall& call) {
  return bracketed("BIND_VALUES(", call.print_commented_param("array"));
}

Doc format_bind_value(const HookCall& call) {
  return group(concat(text("BIND_VALUE("), call.print_param("value"), text(")")));
}

Doc format_bind_columns(const HookCall& call) {
  // A single column that is not held in an array is printed as a list of one. The docs stay in
  // source order, since the loop below looks up comments by the same index.
  std::vector<Doc> columns = call.print_bare_all(call.elements_or_self(call.param("columns")));
  // Each column with the comments written at its place.
  for (std::size_t i = 0; i < columns.size(); ++i)
    columns[i] = concat(columns[i], trailing_comments(element_comments(call, i)));
  // The footer brings its own leading hard line, so it is joined straight after the last column
  // with no separator.
  const Doc footer =
      render_source_footer(call.param("source_type"), call.param("source_content"), call.recurse);
  // The hard lines keep this call broken even when it would fit on one line.
  return group(concat(text("BIND_COLUMNS("),
                      indent(concat(hardline(), join_with_comma_line(columns), footer)), hardline(),
                      text(")")));
}

Doc format_bind_sql(const HookCall& call) {
  return concat(text("BIND_SQL("), render_bare_value(call.param("query"), &call.recurse),
                text(")"));
}

Doc format_bind_sql_or(const HookCall& call) {
  // Queries and table entries are matched by index. The entry list is empty when the parameter is
  // absent or is no array, so its length has to be checked separately from the number of queries.
  const std::vector<ExprPtr> queries = call.elements_or_self(call.param("queries"));
  const std::vector<ExprPtr> entries = call.present_array("tables_per_query");
  const bool lowercase = call.recurse.lowercase_identifiers();
  std::vector<Doc> items;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    Doc item = concat(text("QUERY ("), render_bare_value(queries[i], &call.recurse), text(")"));
    // A query past the end of the entries, or one whose entry is empty, prints as plain QUERY
    // (...) and the later pairs keep their places.
    if (i < entries.size() && !entries[i]->is_empty()) {
      if (std::string clause = table_clause(entries[i], lowercase); !clause.empty()) {
        item = concat(item, text(std::move(clause)));
      }
    }
    items.push_back(std::move(item));
  }
  Doc keyset;
  if (const ExprPtr name = call.present("keyset_name")) {
    const std::string written = bare_value_text(name);
    // Whitespace goes first so that the quotes are at the ends when they are stripped. A value of
    // " 'ks' " becomes ks and prints as , FOR KEYSET 'ks', with one pair of quotes whether or not
    // the value carried its own.
    const std::string_view stripped = pycompat::strip(pycompat::strip(written), "'");
    // The comma is part of this text because the join only writes commas between queries. A blank
    // name leaves the doc empty and adds nothing after the last query.
    if (!stripped.empty()) keyset = text(", FOR KEYSET '" + std::string(stripped) + "'");
  }
  return group(concat(text("BIND_SQL_OR("),
                      indent(concat(hardline(), join_with_comma_line(items), keyset)), hardline(),
                      text(")")));
}

Doc format_bind_keyset(const HookCall& call) {
  std::vector<Doc> parts{text("@BIND_KEYSET("), call.print_param("keyset_or_source")};
  // Absent or empty params drop the comma as well, leaving just the first argument between the
  // parentheses.
  if (const ExprPtr params = call.present("params")) {
    parts.push_back(text(", "));
    parts.push_back(call.print(params));
  }
  parts.push_back(text(")"));
  return group(concat(parts));
}

}  // namespace lumora::format
