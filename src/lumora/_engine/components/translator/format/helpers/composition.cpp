// The feature-composition calls: RELATED and RELATED_EXTEND (function form with VIA or ON,
// chained form behind the base), VARIANT, MACRO, EXTEND (its always-broken function form
// and its chained forms) and CARRY.
//
// In a chained form the hook prints the whole call, receiver included: base, the chaining
// text (".", " -> ", " |> "), the name and the parenthesised rest.

#include <algorithm>
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

namespace {

// "a, b" that never breaks: VARIANT keeps its lists on one line.
Doc flat_list(const std::vector<Doc>& docs) { return intersperse(text(", "), docs); }

Doc format_related_named(const HookCall& call, const std::string& related_name) {
  Doc binding;
  if (const ExprPtr targets = call.present("binding_features")) {
    binding = concat(text(" BIND TO "), join_with_comma_line(with_element_comments(
                                            call, call.print_all(call.elements(targets)))));
  }
  std::optional<Doc> on_clause;
  // RELATED_EXTEND declares no ON predicate.
  if (const ExprPtr on = call.present_if_declared("on"))
    on_clause = concat(text(" ON "), call.print(on));
  const Doc add = call.print_commented_param("add");
  if (call.chained()) {
    const Doc base = call.print_commented_param("base");
    return group(concat(base, text(std::string(chaining_operator_text(call.chaining_operator))),
                        text(related_name + "("), indent(concat(softline(), add, binding)),
                        softline(), text(")")));
  }
  // The parser takes ON only without VIA and BIND TO. An aggregate bound by BIND TO alone
  // (RELATED(COUNT(x) GROUP BY g BIND TO k)) has no base, and then no VIA is printed, which
  // the parser would refuse before BIND TO.
  const Doc body = on_clause ? concat(add, *on_clause)
                   : call.present("base")
                       ? concat(add, text(" VIA "), call.print_commented_param("base"), binding)
                       : concat(add, binding);
  return bracketed(related_name + "(", body);
}

// Items with their AS names, paired up to the shorter list; an empty AS entry leaves the
// item alone.
std::vector<Doc> items_with_aliases(const HookCall& call, const std::vector<Doc>& items,
                                    const std::vector<ExprPtr>& aliases) {
  std::vector<Doc> docs;
  const std::size_t n = std::min(items.size(), aliases.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (aliases[i] && aliases[i]->is_not_empty()) {
      docs.push_back(concat(items[i], text(" AS "), render_name_value(aliases[i], &call.recurse)));
    } else {
      docs.push_back(items[i]);
    }
  }
  return docs;
}

}  // namespace

Doc format_related(const HookCall& call) { return format_related_named(call, "RELATED"); }

Doc format_related_extend(const HookCall& call) {
  return format_related_named(call, "RELATED_EXTEND");
}

Doc format_variant(const HookCall& call) {
  const Doc base = call.print_commented_param("base");
  // The origins and the replacements share the places of their comments: a place both have
  // is written after its replacement.
  const std::vector<Doc> replacements =
      with_element_comments(call, call.print_all(call.elements_or_self(call.param("replacement"))));
  const Doc origin = flat_list(with_element_comments(
      call, call.print_all(call.elements_or_self(call.param("origin"))), replacements.size()));
  const Doc replacement = flat_list(replacements);
  return bracketed("VARIANT(",
                   concat(base, text(" REPLACING "), origin, text(" WITH "), replacement));
}

Doc format_macro(const HookCall& call) {
  const std::vector<Doc> inputs =
      with_element_comments(call, call.print_all(call.elements_or_self(call.param("inputs"))));
  return concat(text("MACRO("), call.print_commented_param("base"), text(" USING "),
                join_with_comma_line(inputs), text(")"));
}

Doc format_extend(const HookCall& call) {
  const ExprPtr on_condition = call.param("on_condition");
  const bool on_mode = call.ne(on_condition);
  std::vector<ExprPtr> item_exprs = call.elements(call.param(on_mode ? "on_fields" : "features"));
  if (on_mode) {
    for (ExprPtr& item : item_exprs) item = written_request_text(item);
  }
  const std::vector<ExprPtr> aliases = call.elements(call.param("as_fields"));
  // A comment after an item or its alias, or after the VIA field or BIND TO target of the
  // same place, stands after the item. An item of the ON form prints as written, with the
  // comments inside it.
  std::vector<Doc> items = items_with_aliases(
      call, on_mode ? call.print_bare_all(item_exprs) : call.print_all(item_exprs), aliases);
  if (!on_mode) items = with_element_comments(call, std::move(items));
  const ExprPtr binding_fields = call.param("binding_fields");
  const ExprPtr binding_features = call.param("binding_features");

  // VIA fields, and BIND TO targets only together with them.
  Doc via;
  if (call.ne(binding_fields)) {
    via = concat(text("VIA "),
                 join_with_comma_line(call.print_names_all(call.elements(binding_fields))));
    if (call.ne(binding_features)) {
      via = concat(via, text(" BIND TO "),
                   join_with_comma_line(call.print_all(call.elements(binding_features))));
    }
  }
  const Doc on = on_mode ? concat(text("ON "), render_bare_value(written_request_text(on_condition),
                                                                 &call.recurse))
                         : Doc();

  if (call.chained()) {
    std::vector<Doc> inner{join_with_comma_line(items)};
    if (call.ne(binding_fields)) inner.push_back(concat(text(" "), via));
    if (on_mode) inner.push_back(concat(text(" "), on));
    const Doc base = call.print_commented_param("base");
    return group(concat(base, text(std::string(chaining_operator_text(call.chaining_operator))),
                        text("EXTEND("), indent(concat(softline(), concat(inner))), softline(),
                        text(")")));
  }
  std::vector<Doc> body{call.print_commented_param("base"), hardline(), text("WITH "),
                        join_with_comma_line(items)};
  if (call.ne(binding_fields)) body.push_back(concat(hardline(), via));
  if (on_mode) body.push_back(concat(hardline(), on));
  return group(
      concat(text("EXTEND("), indent(concat(hardline(), concat(body))), hardline(), text(")")));
}

Doc format_carry(const HookCall& call) {
  const std::vector<Doc> items = with_element_comments(
      call, items_with_aliases(call, call.print_all(call.elements(call.param("add"))),
                               call.elements(call.param("as_fields"))));
  const Doc base = call.print_commented_param("base");
  return bracketed("CARRY(", concat(join_with_comma_line(items), line(), text("INTO "), base));
}

}  // namespace lumora::format
