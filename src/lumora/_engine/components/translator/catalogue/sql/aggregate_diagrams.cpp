// The railroad descriptions of the aggregate operators (the text diagrams are part of the
// chapter's records, catalogue/data/aggregate.json).

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"

namespace lumora::translator::functions {

namespace {

using Line = std::pair<int, std::string>;

// The railroad skeleton around the operand lines (and the optional inner ORDER BY).
std::string railroad(std::string_view name, const std::vector<std::string>& operand_lines,
                     bool order_by) {
  // Each entry is an indent in spaces and its text. The name is wrapped in std::string because a
  // string_view does not concatenate with a literal through +.
  std::vector<Line> lines = {{0, "Diagram("},
                             {2, "Sequence("},
                             {4, "Terminal(\"" + std::string(name) + "\"),"},
                             {4, "Terminal(\"(\"),"}};
  // The operand lines bring their own trailing commas, since more items of the same Sequence
  // always follow them.
  for (const std::string& operand : operand_lines) lines.emplace_back(4, operand);
  // The ordering comes after the last operand and before the closing parenthesis, so it reads as
  // part of the call: STRING_AGG(expr, delimiter ORDER BY sort_key, ...).
  if (order_by) {
    lines.insert(lines.end(), {{4, "Choice(0, Skip(),"},
                               {6, "Sequence("},
                               {8, "Terminal(\"ORDER\"),"},
                               {8, "Terminal(\"BY\"),"},
                               {8, "OneOrMore(NonTerminal(\"sort_key\"), Terminal(\",\"))"},
                               {6, ")"},
                               {4, "),"}});
  }
  // The tail is the same for every aggregate: the closing parenthesis, then FILTER and GROUP BY,
  // each a Choice whose entry 0 is Skip() and so optional. The last item of each argument list has
  // no trailing comma; an item added after it needs one put there.
  lines.insert(lines.end(), {{4, "Terminal(\")\"),"},
                             {4, "Choice(0, Skip(),"},
                             {6, "Sequence("},
                             {8, "Terminal(\"FILTER\"),"},
                             {8, "Terminal(\"(\"),"},
                             {8, "Terminal(\"WHERE\"),"},
                             {8, "NonTerminal(\"condition\"),"},
                             {8, "Terminal(\")\")"},
                             {6, ")"},
                             {4, "),"},
                             {4, "Choice(0, Skip(),"},
                             {6, "Sequence("},
                             {8, "Terminal(\"GROUP BY\"),"},
                             {8, "OneOrMore(NonTerminal(\"feature\"), Terminal(\",\"))"},
                             {6, ")"},
                             {4, ")"},
                             {2, ")"},
                             {0, ")"}});
  std::string out;
  for (const auto& [indent, text] : lines) {
    // The break precedes each line, so the text starts with an empty line and ends at the last
    // parenthesis without a newline.
    out += '\n';
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
  }
  return out;
}

std::vector<std::string> operand_pair(std::string_view first, std::string_view second) {
  // For "expr" and "quantile" this gives NonTerminal("expr"), then Terminal(","), then
  // NonTerminal("quantile"), each with the trailing comma that railroad relies on.
  return {"NonTerminal(\"" + std::string(first) + "\"),", "Terminal(\",\"),",
          "NonTerminal(\"" + std::string(second) + "\"),"};
}

}  // namespace

std::string generate_aggregation_railroad(std::string_view function_name) {
  return railroad(function_name, {"NonTerminal(\"expr\"),"}, false);
}

// The dependent operand comes first, as in the y, x order of the regression builders.
std::string generate_aggregation_railroad_two_args(std::string_view function_name) {
  return railroad(function_name, operand_pair("expr_y", "expr_x"), false);
}

std::string generate_aggregation_railroad_approx_percentile() {
  return railroad("APPROX_PERCENTILE", operand_pair("expr", "percentile"), false);
}

std::string generate_aggregation_railroad_quantile(std::string_view function_name) {
  return railroad(function_name, operand_pair("expr", "quantile"), false);
}

// The one diagram here that shows the inner ORDER BY.
std::string generate_aggregation_railroad_string_agg() {
  return railroad("STRING_AGG", operand_pair("expr", "delimiter"), true);
}

}  // namespace lumora::translator::functions
