// TRANSFORM(rows USING (q) WITH (KEY = k, METHOD = m, IMPORT = i)) and RECURSE with its
// relationship clause (VIA fields BIND TO targets FOLLOW features) and MAX_LEVEL. The
// inner query of RECURSE shows its filter as WHILE.

#include <exception>
#include <string>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

namespace {

// One name list of the relationship clause: its elements joined by a comma and a line
// (bare for the VIA fields); the whole parameter as one expression when its elements
// cannot be listed.
Doc relationship_list(const HookCall& call, const ExprPtr& param, bool bare_field_literals) {
  static const LocalFeatures kEmpty;
  const LocalFeatures* features = call.local_features != nullptr ? call.local_features : &kEmpty;
  std::vector<ExprPtr> items;
  try {
    items = registry::get_inner_exprs_universal(param, features);
  } catch (const std::exception&) {
    items.clear();
  }
  if (items.empty() && param->is_array()) items = param->get_inner_exprs(features);
  if (items.empty()) return call.print(param);
  return join_with_comma_line(bare_field_literals ? call.print_names_all(items)
                                                  : call.print_all(items));
}

}  // namespace

Doc format_transform(const HookCall& call) {
  const Doc query = call.print(written_request_text(call.param("raw_query")));
  std::vector<Doc> body{call.print_param("from"), line(), text("USING ("), query};
  if (ends_in_line_comment(query)) body.push_back(hardline());
  body.push_back(text(")"));
  std::vector<Doc> options;
  if (const ExprPtr by = call.present("by"))
    options.push_back(concat(text("KEY = "), call.print(by)));
  if (const ExprPtr method = call.present("method")) {
    options.push_back(concat(text("METHOD = "), call.print(method)));
  }
  if (const ExprPtr imports = call.present("imports")) {
    options.push_back(concat(text("IMPORT = "), call.print(imports)));
  }
  if (!options.empty()) {
    body.push_back(line());
    body.push_back(text("WITH ("));
    body.push_back(join_with_comma_line(options));
    body.push_back(text(")"));
  }
  return bracketed("TRANSFORM(", concat(body));
}

Doc format_recurse(const HookCall& call) {
  std::vector<Doc> inner{
      call.recurse.with_where_display(written_request_text(call.param("raw_query")), "WHILE")};
  // The clause after the query starts a line of its own when the query ends in a line comment.
  const bool after_comment = ends_in_line_comment(inner.front());
  const auto next_clause = [&] { return after_comment && inner.size() == 1 ? hardline() : line(); };
  if (const ExprPtr via = call.present("via_fields")) {
    std::vector<Doc> clause{text("VIA "), relationship_list(call, via, true)};
    if (const ExprPtr targets = call.present("bind_features")) {
      clause.push_back(text(" BIND TO "));
      clause.push_back(relationship_list(call, targets, false));
    }
    clause.push_back(line());
    clause.push_back(text("FOLLOW "));
    clause.push_back(relationship_list(call, call.param("follow_features"), false));
    inner.push_back(next_clause());
    inner.push_back(concat(clause));
  }
  if (const ExprPtr max_level = call.present("max_level")) {
    inner.push_back(next_clause());
    inner.push_back(concat(text("MAX_LEVEL "), call.print(max_level)));
  }
  const Doc body = indent(concat(softline(), concat(inner)));
  // The seed is printed here in every form but the chained ones, whose receiver the core
  // prints in front: a call read back without its written form (a persisted RECURSE) is
  // written RECURSE(seed USING (...)), since RECURSE(...) without a seed does not parse.
  if (!call.chained()) {
    return group(concat(text("RECURSE("),
                        indent(concat(softline(), call.print_param("from"), line(), text("USING ("),
                                      body, softline(), text(")"))),
                        softline(), text(")")));
  }
  return group(concat(text("RECURSE("), body, softline(), text(")")));
}

}  // namespace lumora::format
