// The definitions that carry other code or features: UDF (typed signatures over shared
// parameter names and one SQL body per dialect, always one part a line) and
// PREPARED_STATEMENT (a base with its inputs grouped by position and a logging level).

#include <algorithm>
#include <map>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

Doc format_udf(const HookCall& call) {
  std::vector<std::string> names;
  for (const ExprPtr& name : call.elements(call.param("param_names"))) {
    // The names are upper-cased once here and then reused by every signature, matched to its types
    // by index.
    names.push_back(pycompat::upper(bare_value_text(name)));
  }
  std::vector<Doc> body;
  const std::vector<ExprPtr> signatures = call.elements(call.param("signatures"));
  for (std::size_t k = 0; k < signatures.size(); ++k) {
    // The opening hard line of the whole call already starts the first signature's line, so only
    // later ones add a break.
    if (k > 0) body.push_back(hardline());
    const std::vector<ExprPtr> types = call.elements(signatures[k]);
    // A signature holds one type per parameter and then the return type. With names X and Y, the
    // types BIGINT, BIGINT, DOUBLE read as SIGNATURE (X BIGINT, Y BIGINT) RETURNS DOUBLE. Any
    // other count cannot be paired with the names and is printed as an ordinary expression. The
    // check also ensures that the list is not empty when its last type is read.
    if (types.size() != names.size() + 1) {
      body.push_back(call.print(signatures[k]));
    } else {
      std::vector<Doc> params;
      for (std::size_t j = 0; j < names.size(); ++j) {
        params.push_back(concat(text(names[j] + " "), render_bare_type(types[j], &call.recurse)));
      }
      body.push_back(concat(text("SIGNATURE ("), join_with_comma_line(params), text(") RETURNS "),
                            render_bare_type(types.back(), &call.recurse)));
    }
    // The comma goes between signatures only; the implementations that follow are separated by
    // line breaks alone.
    if (k + 1 < signatures.size()) body.push_back(text(","));
  }
  const std::vector<ExprPtr> dialects = call.elements(call.param("impl_dialects"));
  const std::vector<ExprPtr> sqls = call.elements(call.param("impl_sqls"));
  // Dialects and bodies pair up by index, as far as the shorter list reaches.
  for (std::size_t i = 0; i < std::min(dialects.size(), sqls.size()); ++i) {
    body.push_back(hardline());
    // The SQL body is one text, verbatim.
    body.push_back(text("IMPLEMENTED AS " + pycompat::upper(bare_value_text(dialects[i])) +
                        " SQL (" + bare_value_text(sqls[i]) + ")"));
  }
  return group(
      concat(text("UDF("), indent(concat(hardline(), concat(body))), hardline(), text(")")));
}

Doc format_prepared_statement(const HookCall& call) {
  std::vector<Doc> body{call.print_param("base")};
  const ExprPtr inputs = call.param("inputs");
  // USING is written only for a non-empty array of inputs; otherwise the base is followed directly
  // by the logging level, if there is one.
  if (call.ne(inputs) && inputs->is_array()) {
    const std::vector<ExprPtr> values = call.elements(inputs);
    const std::vector<ExprPtr> positions = call.present_array("positions");
    // Position to its inputs, in ascending position order.
    std::map<std::int64_t, std::vector<Doc>> by_position;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // An input without a recorded position takes its own place counted from 1, so with no
      // positions at all each input stands alone in its written order.
      const std::int64_t position =
          i < positions.size() ? positions[i]->get_value_int() : static_cast<std::int64_t>(i) + 1;
      by_position[position].push_back(call.print(values[i]));
    }
    std::vector<Doc> items;
    // Inputs sharing a position become one parenthesised item, in their original order. For inputs
    // a, b, c at positions 1, 2, 1 the items are (a, c) and b. The numbers themselves are not
    // printed, so positions 1 and 3 simply give two neighbouring items.
    for (const auto& [position, docs] : by_position) {
      items.push_back(docs.size() == 1
                          ? docs.front()
                          : group(concat(text("("), join_with_comma_line(docs), text(")"))));
    }
    body.push_back(concat(line(), text("USING "), join_with_comma_line(items)));
  }
  if (const ExprPtr level = call.present("logging_level")) {
    body.push_back(concat(line(), text("WITH (LOGGING_LEVEL = "), call.print(level), text(")")));
  }
  return bracketed("PREPARED_STATEMENT(", concat(body));
}

}  // namespace lumora::format
