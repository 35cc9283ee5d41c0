// CASE in both forms, parentheses the user wrote and backtick literals.
//
// A CASE always prints on several lines (hard breaks): "CASE" (and the base value), each
// WHEN branch and the ELSE part four columns in, "END" at the CASE's indentation.

#include <algorithm>

#include "lumora/_engine/components/translator/format/format_query.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

namespace {

Doc case_doc(const HookCall& call, Doc head, const std::vector<ExprPtr>& matched) {
  const std::vector<ExprPtr> results = call.elements(call.param("then"));
  std::vector<Doc> branches;
  const std::size_t n = std::min(matched.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) {
    branches.push_back(concat(hardline(), text("WHEN "), call.print(matched[i]), text(" THEN "),
                              call.print(results[i])));
  }
  std::vector<Doc> parts{std::move(head), indent(concat(branches))};
  if (const ExprPtr otherwise = call.present("else")) {
    parts.push_back(indent(concat(hardline(), text("ELSE "), call.print(otherwise))));
  }
  parts.push_back(hardline());
  parts.push_back(text("END"));
  return group(concat(parts));
}

// The parenthesized feature `expr` names when nothing is written between its parentheses
// and those around it: no comment on it.
bool bare_parenthesized_operand(const HookCall& call, const ExprPtr& expr) {
  if (call.local_features == nullptr) return false;
  const std::optional<std::string> name = feature_name_for_expr(expr, *call.local_features);
  if (!name) return false;
  const datamodel::Feature* inner = call.local_features->get(*name);
  return inner != nullptr && inner->function == "PARENTHESIZED" &&
         !has_renderable_comments(*name, *call.local_features, std::nullopt);
}

}  // namespace

Doc format_case_when(const HookCall& call) {
  return case_doc(call, text("CASE"), call.elements(call.param("when")));
}

Doc format_case_when_value(const HookCall& call) {
  return case_doc(call, concat(text("CASE "), call.print_param("when_base")),
                  call.elements(call.param("values_to_match")));
}

Doc format_parenthesized(const HookCall& call) {
  // A literal added by EXTEND is held as a parenthesized feature but was written bare.
  if (call.detail_text("bare_literal")) return call.print_param("expr");
  // Parentheses written right inside others print once: the parser reads "((x))" as "(x)",
  // so the doubled pair would lose one at each formatting.
  const ExprPtr expr = call.param("expr");
  // A comment written after the operand inside the parentheses is recorded on this call.
  const Doc comments = trailing_comments(call.recorded_comments("expr"));
  if (bare_parenthesized_operand(call, expr)) return concat(call.print(expr), comments);
  return group(concat(text("("), call.print(expr), comments, text(")")));
}

Doc format_backtick_constructor(const HookCall& call) {
  return text("`" + pycompat::replace(call.param("value")->get_value_str(), "''", "'") + "`");
}

}  // namespace lumora::format
