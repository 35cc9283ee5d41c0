// Calls whose name was not resolved when the query was read (a macro or user-defined
// function, printed "name"(args) or chained behind its first argument), the keyed index
// constructors NAME(base BY key), @eval_as_literal(expr) and CONST definitions.

#include <exception>
#include <string>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

namespace {
// The arguments are parameters "position_0", "position_1", ...; at most this many print.
constexpr int kMaxUnresolvedArguments = 100;
}  // namespace

Doc format_potential_macro(const HookCall& call) {
  // The called name keeps its written case, between double quotes.
  const Doc name =
      concat(text("\""), text(call.param("function")->get_value_identifier()), text("\""));
  std::vector<Doc> args;
  for (int i = 0; i < kMaxUnresolvedArguments; ++i) {
    ExprPtr arg;
    try {
      arg = call.p("position_" + std::to_string(i));
    } catch (const std::exception&) {
      break;  // no such argument: the list ends here
    }
    if (!arg || !call.ne(arg)) break;
    args.push_back(call.print(arg));
  }
  // The comments the call placed after its i-th argument. In the chained form the
  // receiver's line comments were written after the opening parenthesis and are printed
  // there; its block comments, written inside or after the receiver, stand after it.
  std::vector<std::vector<std::string>> comments(args.size());
  bool commented = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    comments[i] = element_comments(call, i);
    commented = commented || !comments[i].empty();
  }
  if (args.empty()) return concat(name, text("()"));
  if (call.chained()) {
    std::vector<Doc> rest;
    for (std::size_t i = 1; i < args.size(); ++i)
      rest.push_back(commented ? concat(args[i], trailing_comments(comments[i])) : args[i]);
    const Doc op = text(std::string(chaining_operator_text(call.chaining_operator)));
    if (rest.empty() && !commented) return group(concat(args.front(), op, name, text("()")));
    // A block comment of the receiver stands after it; a line comment after the "(", where the
    // next pass reads it again.
    std::vector<std::string> line_comments;
    std::vector<std::string> block_comments;
    for (std::string& c : comments.front())
      (c.starts_with("--") ? line_comments : block_comments).push_back(std::move(c));
    return group(concat(args.front(), trailing_comments(block_comments), op, name, text("("),
                        trailing_comments(line_comments),
                        indent(concat(softline(), join_with_comma_line(rest))), softline(),
                        text(")")));
  }
  for (std::size_t i = 0; i < args.size() && commented; ++i)
    args[i] = concat(args[i], trailing_comments(comments[i]));
  return group(concat(name, text("("), indent(concat(softline(), join_with_comma_line(args))),
                      softline(), text(")")));
}

FormattingHook format_index_function(std::string name) {
  return make_hook([open = std::move(name) + "("](const HookCall& call) {
    return bracketed(open, concat(call.print_param("base"), text(" BY "),
                                  render_bare_value(call.param("key"), &call.recurse)));
  });
}

Doc format_at_literal(const HookCall& call) {
  return group(concat(text("@eval_as_literal("), call.print_param("expr"), text(")")));
}

Doc format_const_definition(const HookCall& call) {
  return group(concat(render_bare_value(call.param("name"), &call.recurse), text(" := "),
                      call.print_param("value")));
}

}  // namespace lumora::format
