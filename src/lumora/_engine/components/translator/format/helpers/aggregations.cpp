// Aggregate and window calls.
//
// An aggregate prints NAME(args), then FILTER (WHERE c) and GROUP BY keys outside the
// parentheses; ARRAY_AGG and STRING_AGG also hold DISTINCT, ORDER BY and LIMIT inside them.
// A window call prints NAME(DISTINCT args IGNORE NULLS), its row predicate, and
// OVER (PARTITION BY ... ORDER BY ... frame). The word WHERE of a predicate is fixed text.

#include <algorithm>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

namespace {

// A true DISTINCT flag.
bool distinct_written(const HookCall& call) {
  const ExprPtr flag = call.present("is_distinct");
  return flag && flag->get_value().truthy();
}

// Follows each printed element of list operand `name` with the comments the call recorded
// after it: by the element's place ("__variadic_<i>") when the operand is a list, under the
// operand's name when it is one expression. The lists of one call share their places, so the
// comments of a place below `printed_places` are left out, an earlier list of the call having
// printed them after its own element there; `printed_places` then counts this list's places
// too, and the next pass reads each comment at the same place again.
void add_element_comments(const HookCall& call, std::string_view name, bool is_list,
                          std::vector<Doc>& printed, std::size_t& printed_places) {
  if (!is_list) {
    if (!printed.empty())
      printed.front() = concat(printed.front(), trailing_comments(call.recorded_comments(name)));
    return;
  }
  for (std::size_t i = printed_places; i < printed.size(); ++i)
    printed[i] = concat(printed[i], trailing_comments(element_comments(call, i)));
  printed_places = std::max(printed_places, printed.size());
}

// The call document followed by its FILTER and GROUP BY parts, each a break point away.
Doc with_filter_and_grouping(const HookCall& call, Doc call_doc) {
  std::vector<Doc> parts{std::move(call_doc)};
  if (const ExprPtr where = call.present("where")) {
    parts.push_back(line());
    parts.push_back(text("FILTER (WHERE "));
    parts.push_back(call.print_commented_param("where"));
    parts.push_back(text(")"));
  }
  if (const ExprPtr keys = call.present("group_by")) {
    std::vector<Doc> printed = call.print_all(call.elements_or_self(keys));
    std::size_t places = 0;
    add_element_comments(call, "group_by", keys->is_array(), printed, places);
    parts.push_back(line());
    parts.push_back(text("GROUP BY "));
    parts.push_back(format_group_by_keys(printed));
  }
  return group(concat(parts));
}

// DISTINCT, the expression, ORDER BY and LIMIT of ARRAY_AGG and STRING_AGG.
// The sort items take the places of their comments that the GROUP BY keys printed after the
// call leave: the keys print the comments of their own places (see with_filter_and_grouping).
Doc order_by_clause(const HookCall& call) {
  std::size_t key_places = 0;
  if (const ExprPtr keys = call.present("group_by"); keys && keys->is_array())
    key_places = call.elements_or_self(keys).size();
  const std::vector<Doc> items = build_order_by_items(call, key_places);
  if (items.empty()) return Doc();
  return concat(line(), text("ORDER BY "), join_with_comma_line(items));
}

}  // namespace

Doc format_group_by_keys(const std::vector<Doc>& keys) {
  if (keys.empty()) return EMPTY();
  if (keys.size() == 1) return keys.front();
  return concat(text("("), intersperse(text(", "), keys), text(")"));
}

std::vector<Doc> build_order_by_items(const HookCall& call,
                                      std::optional<std::size_t> commented_from) {
  const ExprPtr order_by = call.present("order_by");
  if (!order_by) return {};
  const std::vector<ExprPtr> keys = call.elements_or_self(order_by);
  const std::vector<ExprPtr> directions = call.present_array("order_by_asc_desc");
  const std::vector<ExprPtr> nulls = call.present_array("order_by_nulls");
  std::vector<Doc> items;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::vector<Doc> item{call.print(keys[i])};
    if (commented_from && i >= *commented_from)
      item.push_back(trailing_comments(element_comments(call, i)));
    if (i < directions.size() && call.ne(directions[i])) {
      item.push_back(text(" "));
      item.push_back(call.print(directions[i]));
    }
    if (i < nulls.size() && call.ne(nulls[i])) {
      item.push_back(text(" NULLS "));
      item.push_back(call.print(nulls[i]));
    }
    items.push_back(concat(item));
  }
  return items;
}

FormattingHook format_aggregation(std::string display_name, std::vector<std::string> expr_params,
                                  std::vector<std::string> optional_params, AggregateShape shape) {
  return make_hook(
      [display_name = std::move(display_name), expr_params = std::move(expr_params),
       optional = std::move(optional_params), shape](const HookCall& call) {
        const std::string name = call.detail_text("original_function_name").value_or(display_name);
        std::vector<Doc> args;
        for (const std::string& param : expr_params) {
          const ExprPtr e = call.param(param);
          if (param == "expr" && (shape.star_without_argument || shape.prints_distinct)) {
            std::vector<Doc> parts;
            if (shape.prints_distinct && distinct_written(call)) parts = {text("DISTINCT"), line()};
            parts.push_back(call.ne(e) || !shape.star_without_argument ? call.print(e) : text("*"));
            args.push_back(group(concat(parts)));
          } else {
            args.push_back(call.print(e));
          }
          // A comment written after an argument stays after it.
          args.back() = concat(args.back(), trailing_comments(call.recorded_comments(param)));
        }
        for (const std::string& param : optional) {
          if (const ExprPtr e = call.present(param))
            args.push_back(concat(call.print(e), trailing_comments(call.recorded_comments(param))));
        }
        return with_filter_and_grouping(call, bracketed_list(name + "(", args));
      },
      true);
}

Doc format_aggregation_array_agg(const HookCall& call) {
  std::vector<Doc> inner;
  if (distinct_written(call)) inner = {text("DISTINCT"), line()};
  inner.push_back(call.print_param("expr"));
  inner.push_back(order_by_clause(call));
  if (const ExprPtr limit = call.present("limit")) {
    inner.push_back(concat(line(), text("LIMIT "), call.print(limit)));
  }
  return with_filter_and_grouping(call, bracketed("ARRAY_AGG(", concat(inner)));
}

Doc format_aggregation_string_agg(const HookCall& call) {
  const Doc inner = concat(call.print_param("expr"), text(", "), call.print_param("delimiter"),
                           order_by_clause(call));
  return with_filter_and_grouping(call, bracketed("STRING_AGG(", inner));
}

FormattingHook format_window_function(std::string display_name, AggregateShape shape) {
  return make_hook(
      [display_name = std::move(display_name), shape](const HookCall& call) {
        const std::string name = call.detail_text("original_function_name").value_or(display_name);
        // The arguments, the PARTITION BY keys and the ORDER BY items share the places of
        // their comments: a comment of a place stands after the first of them that has an
        // element there (an argument before a key before an item).
        std::size_t printed_places = 0;
        std::vector<Doc> args;
        if (const ExprPtr expressions = call.present("expressions")) {
          args = call.print_all(call.elements_or_self(expressions));
          add_element_comments(call, "expressions", expressions->is_array(), args, printed_places);
        }
        if (shape.star_without_argument && args.empty()) args.push_back(text("*"));
        if (!args.empty() && shape.prints_distinct && distinct_written(call)) {
          args.front() = group(concat(text("DISTINCT"), line(), args.front()));
        }
        Doc nulls_part;
        if (const ExprPtr nulls = call.present("nulls_handling")) {
          nulls_part = concat(text(" "), text(pycompat::upper(bare_value_text(nulls)) + " NULLS"));
        }
        Doc call_doc;
        if (!args.empty()) {
          call_doc = bracketed(name + "(", concat(join_with_comma_line(args), nulls_part));
        } else if (!nulls_part.is_empty_text()) {
          call_doc = group(concat(text(name + "("), nulls_part, text(")")));
        } else {
          call_doc = text(name + "()");
        }
        if (const ExprPtr where = call.present("where")) {
          const ExprPtr kind = call.present("predicate_kind");
          const std::string keyword = kind ? bare_value_text(kind) : "FILTER";
          call_doc = group(concat(call_doc, text(" " + keyword + " (WHERE "),
                                  call.print_commented_param("where"), text(")")));
        }
        std::vector<Doc> parts;
        if (const ExprPtr partition = call.present("partition_by")) {
          std::vector<Doc> keys = call.print_all(call.elements_or_self(partition));
          add_element_comments(call, "partition_by", partition->is_array(), keys, printed_places);
          parts.push_back(concat(text("PARTITION BY "), join_with_comma_line(keys)));
        }
        // A sort item's comments follow its expression, before the direction: printed after
        // the direction, a comment was read by the next pass as the whole call's.
        if (const ExprPtr order_by = call.present("order_by")) {
          std::vector<Doc> items;
          if (order_by->is_array()) {
            items = build_order_by_items(call, printed_places);
            printed_places = std::max(printed_places, items.size());
          } else {
            items = build_order_by_items(call);
            add_element_comments(call, "order_by", false, items, printed_places);
          }
          if (!items.empty())
            parts.push_back(concat(text("ORDER BY "), join_with_comma_line(items)));
        }
        if (const ExprPtr frame_type = call.present("frame_type")) {
          std::vector<Doc> frame{text(bare_value_text(frame_type))};
          const ExprPtr frame_end = call.present("frame_end");
          if (frame_end) frame.push_back(text(" BETWEEN"));
          if (call.present("frame_begin_expr")) {
            frame.push_back(text(" "));
            frame.push_back(call.print_commented_param("frame_begin_expr"));
          }
          if (const ExprPtr begin = call.present("frame_begin"))
            frame.push_back(text(" " + bare_value_text(begin)));
          if (frame_end) {
            frame.push_back(text(" AND"));
            if (call.present("frame_end_expr")) {
              frame.push_back(text(" "));
              frame.push_back(call.print_commented_param("frame_end_expr"));
            }
            frame.push_back(text(" " + bare_value_text(frame_end)));
          }
          parts.push_back(concat(frame));
        }
        const Doc over = parts.empty()
                             ? text(" OVER ()")
                             : group(concat(text(" OVER ("),
                                            indent(concat(softline(), intersperse(line(), parts))),
                                            softline(), text(")")));
        return group(concat(call_doc, over));
      },
      true);
}

}  // namespace lumora::format
