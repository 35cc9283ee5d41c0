// The reads every hook makes of its call, the layouts many hooks share and the labelled
// placeholders of the expected-shape messages.

#include <utility>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::format {

// A null result covers two cases: the lookup gave no expression, or the ne test turned it down.
// Whatever p throws passes straight through, and present_if_declared relies on that to recognise
// an undeclared parameter.
ExprPtr HookCall::present(std::string_view name) const {
  ExprPtr expr = p(name);
  return expr && ne(expr) ? expr : nullptr;
}

ExprPtr HookCall::present_if_declared(std::string_view name) const {
  try {
    return present(name);
  } catch (const shared::ApplicationException& error) {
    // Only this one code is read as absence. The bare throw sends any other application error on
    // as the same exception object.
    if (error.code() != "PARAM-NOT-FOUND") throw;
    return nullptr;
  }
}

std::vector<ExprPtr> HookCall::elements(const ExprPtr& expr) const {
  return registry::get_inner_exprs_universal(expr, local_features);
}

// Absent, empty and non-array arguments all come back as an empty vector, so a caller that must
// tell them apart has to call present itself.
std::vector<ExprPtr> HookCall::present_array(std::string_view name) const {
  const ExprPtr expr = present(name);
  if (!expr || !expr->is_array()) return {};
  return elements(expr);
}

// A null expr is not dropped: it yields a vector of one null pointer, which print_all would then
// hand to recurse.
std::vector<ExprPtr> HookCall::elements_or_self(const ExprPtr& expr) const {
  if (expr && expr->is_array()) return elements(expr);
  return {expr};
}

// The result keeps the order and count of exprs, so doc i belongs to expression i. The index-based
// comment lookup in with_element_comments needs that match.
std::vector<Doc> HookCall::print_all(const std::vector<ExprPtr>& exprs) const {
  std::vector<Doc> docs;
  docs.reserve(exprs.size());
  for (const ExprPtr& e : exprs) docs.push_back(recurse(e));
  return docs;
}

std::vector<Doc> HookCall::print_bare_all(const std::vector<ExprPtr>& exprs) const {
  std::vector<Doc> docs;
  docs.reserve(exprs.size());
  for (const ExprPtr& e : exprs) docs.push_back(render_bare_value(e, &recurse));
  return docs;
}

std::vector<Doc> HookCall::print_names_all(const std::vector<ExprPtr>& exprs) const {
  std::vector<Doc> docs;
  docs.reserve(exprs.size());
  for (const ExprPtr& e : exprs) docs.push_back(render_name_value(e, &recurse));
  return docs;
}

// Reads two nested dicts and then a list: with details {"inline_operand_comments": {"left": ["a",
// "b"]}}, the key "left" gives "a" and "b". A missing key or a value of another kind at any level
// gives an empty vector instead of an error.
std::vector<std::string> HookCall::recorded_comments(std::string_view operand_key) const {
  std::vector<std::string> out;
  if (!stylistic_details.is_dict()) return out;
  const pycompat::Value* by_operand = stylistic_details.as_dict().find("inline_operand_comments");
  if (by_operand == nullptr || !by_operand->is_dict()) return out;
  const pycompat::Value* listed = by_operand->as_dict().find(operand_key);
  if (listed == nullptr || !listed->is_list()) return out;
  for (const pycompat::Value& c : listed->as_list()) out.push_back(c.str());
  return out;
}

Doc HookCall::print_commented_param(std::string_view name, ExprContext ctx) const {
  return concat(print_param(name, ctx), trailing_comments(recorded_comments(name)));
}

// stylistic_form is optional, and an empty optional equals neither enumerator, so a call without a
// form counts as not chained.
bool HookCall::chained() const noexcept {
  return stylistic_form == shared::StylisticFormEnum::CHAINED_OPERATOR ||
         stylistic_form == shared::StylisticFormEnum::CHAINED_FUNCTION;
}

std::optional<std::string> HookCall::detail_text(std::string_view key) const {
  if (!stylistic_details.is_dict()) return std::nullopt;
  const pycompat::Value* value = stylistic_details.as_dict().find(key);
  // A stored value that is not truthy reads the same as a missing key.
  if (value == nullptr || !value->truthy()) return std::nullopt;
  return value->str();
}

FormattingHook make_hook(HookBody body, bool accepts_stylistic_details) {
  // The closure owns the moved body, so the hook can outlive the caller's copy. Each invocation
  // builds its own HookCall.
  FormattingFn fn = [body = std::move(body)](
                        const Recurse& recurse, const ParamFn& p, const NonEmptyFn& ne,
                        const LocalFeatures* local_features,
                        std::optional<shared::StylisticFormEnum> stylistic_form,
                        std::optional<shared::ChainingOperatorEnum> chaining_operator,
                        const pycompat::Value& stylistic_details) {
    // The fields are filled by position, so this list must follow the member order of HookCall.
    // The details are passed on whatever accepts_stylistic_details says, as that flag is only
    // stored on the hook.
    return body(HookCall{recurse, p, ne, local_features, stylistic_form, chaining_operator,
                         stylistic_details});
  };
  return FormattingHook{std::move(fn), accepts_stylistic_details, {}};
}

// Flat, this prints as "(a, b)"; when the group breaks, the body moves to its own indented line.
// The second softline sits outside the indent, so the closing bracket returns to the level of the
// opening one.
Doc bracketed(std::string open, const Doc& body, std::string close) {
  return group(concat(text(std::move(open)), indent(concat(softline(), body)), softline(),
                      text(std::move(close))));
}

Doc bracketed_list(std::string open, const std::vector<Doc>& items, std::string close) {
  return bracketed(std::move(open), join_with_comma_line(items), std::move(close));
}

Doc commented_element_list(const HookCall& call, std::string open, const std::vector<Doc>& items,
                           std::string close) {
  const pycompat::Value* recorded =
      call.stylistic_details.is_dict()
          ? call.stylistic_details.as_dict().find("inline_operand_comments")
          : nullptr;
  // Without recorded comments the items go through as they are, with no comment doc appended to
  // each.
  if (recorded == nullptr || !recorded->is_dict() || recorded->as_dict().empty())
    return bracketed_list(std::move(open), items, std::move(close));
  return bracketed_list(std::move(open), with_element_comments(call, items), std::move(close));
}

std::vector<Doc> with_element_comments(const HookCall& call, std::vector<Doc> docs,
                                       std::size_t first) {
  // The index is the position in docs, not the distance from first: with first = 1, docs[0] stays
  // untouched and docs[1] takes the comments of "__variadic_1".
  for (std::size_t i = first; i < docs.size(); ++i)
    docs[i] = concat(docs[i], trailing_comments(element_comments(call, i)));
  return docs;
}

std::vector<std::string> element_comments(const HookCall& call, std::size_t i) {
  return call.recorded_comments("__variadic_" + std::to_string(i));
}

// A placeholder is an identifier of its label marked in its stylistic details, so that it
// travels wherever an expression does and the message's recursion can print the label.
namespace {
// Creation, test and label lookup share this key. It alone separates a placeholder from an
// ordinary identifier spelled the same way.
constexpr std::string_view kPlaceholderKey = "placeholder_label";
}

ExprPtr make_placeholder_expr(std::string label) {
  pycompat::Value details = pycompat::Value::dict();
  // The label is copied here because the next statement moves it into the identifier; the two
  // steps cannot change places.
  details.as_dict().set(pycompat::Value(kPlaceholderKey), pycompat::Value(label));
  return datamodel::IdentifierExpr(std::move(label))->with_stylistic_details(std::move(details));
}

// The presence of the key decides, whatever value is stored under it.
bool is_placeholder_expr(const ExprPtr& expr) {
  return expr && expr->stylistic_details().is_dict() &&
         expr->stylistic_details().as_dict().find(kPlaceholderKey) != nullptr;
}

std::string placeholder_label(const ExprPtr& expr) {
  if (!is_placeholder_expr(expr)) return {};
  // The check above has already found the key, so this pointer cannot be null. An expression that
  // is no placeholder has returned an empty string by then.
  const pycompat::Value* label = expr->stylistic_details().as_dict().find(kPlaceholderKey);
  return label->str();
}

}  // namespace lumora::format
