// TRANSFORM(rows USING (q) WITH (KEY = k, METHOD = m, IMPORT = i)) and RECURSE with its
// relationship clause (VIA fields BIND TO targets FOLLOW features) and MAX_LEVEL. The
// inner query of RECURSE shows its filter as WHILE.

#include <exception>
#include <string>
#include <utility>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

namespace {

// One name list of the relationship clause: its elements joined by a comma and a line
// (bare for the VIA fields); the whole parameter as one expression when its elements
// cannot be listed. With `commented`, each element is followed by the comments the call
// recorded at its place: the three lists share those places, and the last list takes them.
Doc relationship_list(const HookCall& call, const ExprPtr& param, bool bare_field_literals,
                      bool commented = false) {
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
  std::vector<Doc> docs = bare_field_literals ? call.print_names_all(items) : call.print_all(items);
  return join_with_comma_line(commented ? with_element_comments(call, std::move(docs)) : docs);
}

}  // namespace

Doc format_transform(const HookCall& call) {
  const Doc query = call.print(written_request_text(call.param("raw_query")));
  std::vector<Doc> body{call.print_commented_param("from"), line(), text("USING ("), query};
  if (ends_in_line_comment(query)) body.push_back(hardline());
  body.push_back(text(")"));
  // Each option with the comments recorded after its value.
  std::vector<Doc> options;
  for (const auto& [param, keyword] : {std::pair{"by", "KEY = "}, std::pair{"method", "METHOD = "},
                                       std::pair{"imports", "IMPORT = "}}) {
    if (call.present(param))
      options.push_back(concat(text(keyword), call.print_commented_param(param)));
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
    clause.push_back(relationship_list(call, call.param("follow_features"), false, true));
    inner.push_back(next_clause());
    inner.push_back(concat(clause));
  }
  if (const ExprPtr max_level = call.present("max_level")) {
    inner.push_back(next_clause());
    inner.push_back(concat(text("MAX_LEVEL "), call.print_commented_param("max_level")));
  }
  const Doc body = indent(concat(softline(), concat(inner)));
  // The seed is printed here in every form but the chained ones, whose receiver the core
  // prints in front: a call read back without its written form (a persisted RECURSE) is
  // written RECURSE(seed USING (...)), since RECURSE(...) without a seed does not parse.
  if (!call.chained()) {
    return group(concat(text("RECURSE("),
                        indent(concat(softline(), call.print_commented_param("from"), line(),
                                      text("USING ("), body, softline(), text(")"))),
                        softline(), text(")")));
  }
  return group(concat(text("RECURSE("), body, softline(), text(")")));
}

}  // namespace lumora::format
