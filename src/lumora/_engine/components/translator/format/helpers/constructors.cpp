// Row and array constructors in the keyword and brackets the user wrote (ROW(...),
// STRUCT[...], ARRAY[...], LIST(...)), and element access: list[i], list[i, j],
// array[start:end:step].

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

Doc format_row_constructor(const HookCall& call) {
  const std::vector<ExprPtr> values = call.elements(call.param("expressions"));
  const std::vector<ExprPtr> names = call.present_array("fields");
  std::vector<Doc> entries;
  entries.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A comment after the value stands before its name, where it was written.
    Doc entry = concat(call.print(values[i]), trailing_comments(element_comments(call, i)));
    if (i < names.size() && names[i] && !names[i]->is_empty() && names[i]->get_value().truthy()) {
      // Field names of a built row are written in lower case, quoted where they must be.
      entry =
          concat(entry, text(" AS " + written_name(pycompat::lower(names[i]->get_value().str()))));
    }
    entries.push_back(std::move(entry));
  }
  const std::string keyword = call.detail_text("constructor_keyword").value_or("ROW");
  const bool parens = call.detail_text("constructor_brackets").value_or("PARENS") == "PARENS";
  return bracketed_list(keyword + (parens ? "(" : "["), entries, parens ? ")" : "]");
}

Doc format_array_constructor(const HookCall& call) {
  const std::vector<Doc> elements = call.print_all(call.elements(call.param("expressions")));
  const std::string keyword = call.detail_text("constructor_keyword").value_or("ARRAY");
  const bool brackets = call.detail_text("constructor_brackets").value_or("BRACKETS") == "BRACKETS";
  return commented_element_list(call, keyword + (brackets ? "[" : "("), elements,
                                brackets ? "]" : ")");
}

Doc format_element_at_pos(const HookCall& call) {
  return concat(call.print_param("list"), text("["), call.print_param("position"), text("]"));
}

Doc format_elements_at_pos(const HookCall& call) {
  const std::vector<Doc> positions = call.print_all(call.elements_or_self(call.param("positions")));
  return concat(call.print_param("list"), text("["), join_with_comma_line(positions), text("]"));
}

Doc format_slice_end(const HookCall& call) {
  std::vector<Doc> parts{call.print_param("array"), text("["), call.print_param("start"), text(":"),
                         call.print_param("end")};
  if (const ExprPtr step = call.present("step")) {
    // Two colons written together are read as the one token of a cast: a slice without an end
    // keeps a blank between them.
    parts.push_back(text(call.present("end") ? ":" : " :"));
    parts.push_back(call.print(step));
  }
  parts.push_back(text("]"));
  return concat(parts);
}

}  // namespace lumora::format
