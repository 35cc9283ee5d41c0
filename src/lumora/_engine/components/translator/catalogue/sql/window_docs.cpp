// What users see of a window operator: its display name, its one-line text diagram, its
// railroad description and the documentation record with the OVER-clause link.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::functions {

// Produces the user-facing help for a window operator from nothing but its function name. A lookup
// table sorts functions into argument shapes; the text diagram passes the shape to a template,
// while the railroad diagram splices that table row's argument fragment into a fixed list of
// lines. Functions outside the table fall back to a one-argument form, so both diagrams work for
// them too. The finished strings go to the record builder at the end, which puts this link ahead
// of any others.
const std::string kWindowOverSeeAlso = "[OVER clause](/docs/omrel/syntax_reference/over_clause)";

namespace {

// Both suffixes start with a space because the template writes them directly after the closing
// parenthesis of the call.
const std::string kAggregatePredicateSuffix =
    " [FILTER (WHERE condition) | WITHIN (WHERE condition)]";
const std::string kWithinSuffix = " [WITHIN (WHERE condition)]";
const std::string kOverText =
    "OVER ([PARTITION BY expr [, ...]] [ORDER BY sort_item [, ...]] [ROWS|RANGE|GROUPS frame])";

// Compiled on the first call and reused afterwards. Each branch tests a shape string that
// window_operator_text_shape can return, so a renamed shape must change in both places; an
// unmatched one silently falls to the final branch and shows a single expr argument.
const shared::TemplateCompiled& operator_text_diagram_template() {
  static const shared::TemplateCompiled compiled(
      "{% if shape == 'lead_lag' %}{{ base }}(expr [, offset [, default_value]]){{ filter_suffix "
      "}} "
      "{{ over }}{% elif shape == 'nullary' %}{{ base }}(){{ filter_suffix }} {{ over }}{% elif "
      "shape == 'min_by' %}{{ base }}(expr, key){{ filter_suffix }} {{ over }}{% elif shape == "
      "'two_arg_stat' %}{{ base }}(expr_y, expr_x){{ filter_suffix }} {{ over }}{% elif shape == "
      "'quantile' %}{{ base }}(expr, quantile){{ filter_suffix }} {{ over }}{% elif shape == "
      "'string_agg' %}{{ base }}(expr, delimiter){{ filter_suffix }} {{ over }}{% elif shape == "
      "'nth_value' %}{{ base }}(expr, n){{ filter_suffix }} {{ over }}{% elif shape == "
      "'first_last' %}{{ base }}(expr){{ filter_suffix }} {{ over }}{% elif shape == 'ntile' %}{{ "
      "base }}(expr){{ filter_suffix }} {{ over }}{% elif shape == 'count' %}{{ base }}([DISTINCT] "
      "expr | *){{ filter_suffix }} {{ over }}{% elif shape == 'array_agg' %}{{ base }}([DISTINCT] "
      "expr){{ filter_suffix }} {{ over }}{% elif shape == 'approx_distinct' %}{{ base }}(expr [, "
      "precision]){{ filter_suffix }} {{ over }}{% elif shape == 'unary_agg' %}{{ base }}(expr){{ "
      "filter_suffix }} {{ over }}{% else %}{{ base }}(expr){{ filter_suffix }} {{ over }}{% endif "
      "%}");
  return compiled;
}

// One group of the diagrams: its shape and its railroad arguments.
struct Shape {
  // Views, not copies: the table fills them from string literals, which live as long as the
  // program. Text built at run time would leave them dangling.
  std::vector<std::string_view> functions;
  std::string_view shape;
  // A non-empty fragment must end with a comma, since the closing parenthesis terminal is appended
  // straight after it.
  std::string_view railroad_arguments;
};

// A function listed in two groups would take the shape of the earlier one, because the search
// stops at its first match.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> table = {
      {{"WF_LEAD", "WF_LAG"},
       "lead_lag",
       "NonTerminal('expr'), NonTerminal('offset'), NonTerminal('default_value'),"},
      {{"WF_RANK", "WF_RANK_DENSE", "WF_ROW_NUMBER", "WF_PERCENT_RANK", "WF_CUME_DIST"},
       "nullary",
       ""},
      {{"WF_MIN_BY", "WF_MAX_BY"}, "min_by", "NonTerminal('expr'), NonTerminal('key'),"},
      {{"WF_CORR", "WF_COVAR_POP", "WF_COVAR_SAMP", "WF_REGR_SLOPE", "WF_REGR_INTERCEPT",
        "WF_REGR_R2"},
       "two_arg_stat",
       "NonTerminal('expr_y'), Terminal(','), NonTerminal('expr_x'),"},
      {{"WF_QUANTILE_CONT", "WF_QUANTILE_DISC"},
       "quantile",
       "NonTerminal('expr'), Terminal(','), NonTerminal('quantile'),"},
      {{"WF_STRING_AGG"},
       "string_agg",
       "NonTerminal('expr'), Terminal(','), NonTerminal('delimiter'),"},
      {{"WF_NTH_VALUE"}, "nth_value", "NonTerminal('expr'), Terminal(','), NonTerminal('n'),"},
      {{"WF_FIRST_VALUE", "WF_LAST_VALUE"}, "first_last", "NonTerminal('expr'),"},
      {{"WF_NTILE"}, "ntile", "NonTerminal('expr'),"},
      {{"WF_COUNT"}, "count", "NonTerminal('expr'),"},
      {{"WF_ARRAY_AGG"}, "array_agg", "NonTerminal('expr'),"},
      {{"WF_APPROX_DISTINCT"}, "approx_distinct", "NonTerminal('expr'),"},
  };
  return table;
}

// Matches the full name exactly, including case. The pointer refers into the static table, so it
// stays valid after the call; null means the function has no special shape, which callers treat as
// one argument.
const Shape* shape_of(std::string_view function) {
  for (const Shape& shape : shapes()) {
    for (std::string_view name : shape.functions) {
      if (name == function) return &shape;
    }
  }
  return nullptr;
}

}  // namespace

std::string get_window_display_name(std::string_view function) {
  return window_base_name(function) + "() OVER ...";
}

// The table is consulted before the aggregate test, so WF_COUNT yields count rather than
// unary_agg.
std::string window_operator_text_shape(std::string_view function) {
  if (const Shape* shape = shape_of(function)) return std::string(shape->shape);
  return is_window_aggregate_function(function) ? "unary_agg" : "unary";
}

std::string generate_window_operator_text_diagram(std::string_view function) {
  // A reference is enough here because both candidates are namespace constants that outlive the
  // render call.
  const std::string& suffix =
      is_window_aggregate_function(function) ? kAggregatePredicateSuffix : kWithinSuffix;
  return operator_text_diagram_template().render(
      {{"base", pycompat::Value(window_base_name(function))},
       {"over", pycompat::Value(kOverText)},
       {"filter_suffix", pycompat::Value(suffix)},
       {"shape", pycompat::Value(window_operator_text_shape(function))}});
}

std::string generate_window_function_railroad(std::string_view function) {
  const Shape* shape = shape_of(function);
  // A missing row and an empty fragment differ: WF_RANK has a row with no arguments and gets an
  // empty pair of parentheses, while an unlisted function gets the expr default.
  const std::string arguments(shape ? shape->railroad_arguments : "NonTerminal('expr'),");
  // Each pair is an indent width and its text. The empty first entry makes the result begin with a
  // newline before Diagram(.
  const std::vector<std::pair<int, std::string>> lines = {
      {0, ""},
      {0, "Diagram("},
      {2, "Sequence("},
      {4, "Terminal(\"" + window_base_name(function) + "\"),"},
      {4, "Terminal(\"(\")," + arguments + "Terminal(\")\"),"},
      {4, "Terminal(\"OVER\"),"},
      {4, "Terminal(\"(\"),"},
      {4, "Stack("},
      {6, "Choice(0, Skip(),"},
      {8, "Sequence(Terminal(\"PARTITION BY\"), OneOrMore(NonTerminal(\"expr\"), \",\"))"},
      {6, "),"},
      {6, "Choice(0, Skip(),"},
      {8, "Sequence("},
      {10, "Terminal(\"ORDER BY\"),"},
      {10, "OneOrMore("},
      {12, "Sequence("},
      {14, "NonTerminal(\"sort_item\"),"},
      {14, "Choice(0, Skip(), Choice(0, Terminal(\"ASC\"), Terminal(\"DESC\")))"},
      {12, "),"},
      {12, "\",\""},
      {10, ")"},
      {8, ")"},
      {6, "),"},
      {6, "Choice(0, Skip(), NonTerminal(\"window_frame\"))"},
      {4, "),"},
      {4, "Terminal(\")\"),"},
      {2, ")"},
      {0, ")"}};
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Newlines go between entries only, so the text ends at the last parenthesis without a
    // trailing one.
    if (i > 0) out += '\n';
    out += std::string(static_cast<std::size_t>(lines[i].first), ' ') + lines[i].second;
  }
  return out;
}

// Takes its strings by value and moves them into the record, so a caller can hand over temporaries
// without further copies.
datamodel::OperatorDoc window_operator_doc_base(std::string description, int display_order,
                                                std::string text_diagram, std::string notes,
                                                std::string railroad_diagram,
                                                std::vector<std::string> see_also) {
  datamodel::OperatorDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  doc.text_diagram = std::move(text_diagram);
  doc.notes = {std::move(notes)};
  doc.railroad_diagram = std::move(railroad_diagram);
  doc.see_also = {kWindowOverSeeAlso};
  // Extra links keep their given order after the OVER link, and duplicates are not removed.
  for (std::string& link : see_also) doc.see_also.push_back(std::move(link));
  return doc;
}

}  // namespace lumora::translator::functions
