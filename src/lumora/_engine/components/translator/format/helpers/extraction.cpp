// Field extraction (base[field AS name]), EXTRACT(unit FROM value), the external SQL
// source, typed inputs and compile-time constants.

#include <algorithm>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

namespace {

// One entry of an extraction list: the field name, and " AS " and the alias, each bare unless
// it must be quoted.
Doc extract_item(const ExprPtr& field, const ExprPtr& as_field, const Recurse& recurse) {
  const Doc name = render_name_value(field, &recurse);
  if (!as_field || !as_field->is_not_empty()) return name;
  return concat(name, text(" AS "), render_name_value(as_field, &recurse));
}

}  // namespace

Doc format_extract(const HookCall& call) {
  const ExprPtr fields = call.param("fields");
  const ExprPtr as_fields = call.param("as_fields");
  const bool named = call.ne(as_fields);
  std::vector<Doc> entries;
  if (fields->is_array()) {
    const std::vector<ExprPtr> names = call.elements(fields);
    const std::vector<ExprPtr> aliases =
        named ? call.elements(as_fields) : std::vector<ExprPtr>(names.size());
    const std::size_t n = std::min(names.size(), aliases.size());
    for (std::size_t i = 0; i < n; ++i)
      entries.push_back(concat(extract_item(names[i], aliases[i], call.recurse),
                               trailing_comments(element_comments(call, i))));
  } else {
    entries.push_back(concat(extract_item(fields, named ? as_fields : nullptr, call.recurse),
                             trailing_comments(call.recorded_comments("fields")),
                             trailing_comments(call.recorded_comments("as_fields"))));
  }
  // A comment written between the base and its brackets stays there; a line comment ends
  // its line, and the brackets open the next.
  Doc base = call.print_param("base");
  if (const std::vector<std::string> comments = call.recorded_comments("base"); !comments.empty()) {
    const bool line_comment = std::any_of(comments.begin(), comments.end(),
                                          [](const std::string& c) { return c.starts_with("--"); });
    base = concat(base, trailing_comments(comments), line_comment ? hardline() : text(" "));
  }
  // One plain field never breaks away from its brackets.
  if (entries.size() == 1 && !named) return concat(base, text("["), entries.front(), text("]"));
  return group(concat(base, text("["), indent(concat(softline(), join_with_comma_line(entries))),
                      softline(), text("]")));
}

Doc format_extract_from_date(const HookCall& call) {
  std::string unit(pycompat::strip(call.detail_text("extract_date_unit_text").value_or("")));
  if (unit.empty()) {
    if (const ExprPtr given = call.present("unit")) {
      const std::string written = given->get_value_str();
      if (written.size() >= 2 && written.front() == '\'' && written.back() == '\'') {
        unit = written.substr(1, written.size() - 2);
      } else if (!given->get_value().is_none()) {
        const pycompat::Value& value = given->get_value();
        const std::string shown = value.str();
        unit = std::string(pycompat::strip(pycompat::strip(shown), "'\""));
      }
    }
  }
  if (unit.empty()) unit = "YEAR";
  return group(concat(text("EXTRACT("), text(unit), text(" FROM "), call.print_param("timestamp"),
                      text(")")));
}

Doc format_external_sql(const HookCall& call) {
  std::vector<Doc> parts{call.print_param("query")};
  if (const ExprPtr on = call.present("on_condition")) {
    parts.push_back(concat(line(), text("ON "), call.print(on)));
  }
  if (const ExprPtr type = call.present("type")) {
    parts.push_back(concat(line(), text("AS "), render_bare_type(type, &call.recurse)));
  }
  return bracketed("EXTERNAL_SQL(", concat(parts));
}

Doc format_input(const HookCall& call) {
  return group(
      concat(text("INPUT("), render_bare_type(call.param("type"), &call.recurse), text(")")));
}

Doc format_eval_const(const HookCall& call) {
  const ExprPtr formula = call.param("formula");
  // The parser keeps the formula's source text as a literal: printed as written.
  const Doc formula_doc =
      call.ne(formula) && formula->is_literal() ? render_bare_value(formula) : call.print(formula);
  return bracketed("EVAL_CONST(", concat(formula_doc, text(" AS "),
                                         render_bare_type(call.param("type"), &call.recurse)));
}

}  // namespace lumora::format
