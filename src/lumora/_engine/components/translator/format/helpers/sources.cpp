// The source functions: EXTERNAL_COLUMNS and INLINE_COLUMNS (columns with types, aliases
// and bindings above their FROM footer), the external SQL and view queries and extracts,
// Redis and HTTP sources and the connection definitions with their WITH (...) properties.

#include <algorithm>
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

namespace {

// The value a column or bound column holds, as text; none without a value.
std::optional<std::string> column_value(const ExprPtr& expr) {
  if (!expr || expr->get_value().is_none()) return std::nullopt;
  return bare_value_text(expr);
}

// " WITH (NAME = value, ...)" over the properties present, in the order of the names; empty
// when none is present. It breaks with the enclosing call.
Doc properties_block(const HookCall& call, const std::vector<std::string>& names) {
  std::vector<Doc> items;
  for (const std::string& name : names) {
    if (const ExprPtr value = call.present(name)) {
      items.push_back(concat(text(pycompat::upper(name) + " = "), call.print(value)));
    }
  }
  if (items.empty()) return Doc();
  return concat(line(), text("WITH ("), indent(concat(softline(), join_with_comma_line(items))),
                softline(), text(")"));
}

Doc query_with_condition(const HookCall& call) {
  std::vector<Doc> body{call.print_param("query")};
  if (const ExprPtr on = call.present("on_condition")) {
    body.push_back(concat(line(), text("ON "), call.print(on)));
  }
  return concat(body);
}

Doc extract_body(const HookCall& call, Doc column) {
  return concat(std::move(column), text(" FROM "), call.print_param("source"), text(" AS "),
                render_bare_type(call.param("type"), &call.recurse));
}

}  // namespace

Doc format_external_columns(const HookCall& call) {
  const std::vector<ExprPtr> columns = call.elements(call.param("source_columns"));
  const std::vector<ExprPtr> aliases = call.elements(call.param("aliases"));
  const std::vector<ExprPtr> types = call.elements(call.param("types"));
  const std::vector<ExprPtr> bound_columns = call.elements(call.param("bound_columns"));
  const std::vector<ExprPtr> bound_features = call.elements(call.param("bound_features"));
  const std::size_t bindings = std::min(bound_columns.size(), bound_features.size());
  const ExprPtr source_type = call.param("source_type");
  const ExprPtr source_content = call.param("source_content");
  std::vector<Doc> docs;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The call records the comments written anywhere in a column's entry by the entry's
    // place in each list, and a binding's place is not its column's: they stand after the
    // column's name, where the next pass reads them after that column again.
    std::vector<Doc> parts{render_name_value(columns[i], &call.recurse),
                           trailing_comments(element_comments(call, i))};
    if (i < aliases.size() && !aliases[i]->is_empty()) {
      parts.push_back(text(" AS "));
      parts.push_back(render_name_value(aliases[i], &call.recurse));
    }
    if (i < types.size()) {
      parts.push_back(text(" "));
      parts.push_back(render_bare_type(types[i], &call.recurse));
    }
    if (const std::optional<std::string> value = column_value(columns[i])) {
      for (std::size_t b = 0; b < bindings; ++b) {
        if (column_value(bound_columns[b]) == value) {
          parts.push_back(text(" BIND TO "));
          parts.push_back(call.print(bound_features[b]));
          parts.push_back(
              trailing_comments(call.recorded_comments("__bound_" + std::to_string(b))));
        }
      }
    }
    docs.push_back(concat(parts));
  }
  const std::string kind = bare_value_text(source_type);
  const bool inline_rows = kind == "CSV" || kind == "TSV" || kind == "JSON";
  const Doc footer = render_source_footer(source_type, source_content, call.recurse);
  return group(concat(text(inline_rows ? "INLINE_COLUMNS(" : "EXTERNAL_COLUMNS("),
                      indent(concat(hardline(), join_with_comma_line(docs), footer)), hardline(),
                      text(")")));
}

Doc format_external_sql_query(const HookCall& call) {
  return bracketed("EXTERNAL_SQL_QUERY(", query_with_condition(call));
}

Doc format_external_view_query(const HookCall& call) {
  return bracketed("EXTERNAL_VIEW_QUERY(", query_with_condition(call));
}

Doc format_external_view(const HookCall& call) {
  Doc body = query_with_condition(call);
  if (const ExprPtr type = call.present("type")) {
    body = concat(body, line(), text("AS "), render_bare_type(type, &call.recurse));
  }
  return bracketed("EXTERNAL_VIEW(", body);
}

Doc format_external_sql_extract(const HookCall& call) {
  return bracketed("EXTERNAL_SQL_EXTRACT(",
                   extract_body(call, render_bare_value(call.param("column"), &call.recurse)));
}

Doc format_external_view_extract(const HookCall& call) {
  return bracketed("EXTERNAL_VIEW_EXTRACT(", extract_body(call, call.print_param("column")));
}

Doc format_external_redis(const HookCall& call) {
  std::vector<Doc> body{text("KEY "), call.print_param("key")};
  if (const ExprPtr field = call.present("field")) {
    body.push_back(concat(line(), text("FIELD "), call.print(field)));
  }
  body.push_back(concat(line(), text("FROM "), call.print_param("source")));
  return bracketed("EXTERNAL_REDIS(", concat(body));
}

Doc format_external_http(const HookCall& call) {
  static const std::vector<std::string> kProperties = {"method",       "path", "headers",
                                                       "query_params", "body", "timeout"};
  return bracketed("EXTERNAL_HTTP(", concat(text("FROM "), call.print_param("source"),
                                            properties_block(call, kProperties)));
}

FormattingHook format_source_with_properties(std::string name, std::string dsn_param,
                                             std::vector<std::string> property_params) {
  return make_hook([open = std::move(name) + "(", dsn_param = std::move(dsn_param),
                    property_params = std::move(property_params)](const HookCall& call) {
    return bracketed(open,
                     concat(call.print_param(dsn_param), properties_block(call, property_params)));
  });
}

}  // namespace lumora::format
