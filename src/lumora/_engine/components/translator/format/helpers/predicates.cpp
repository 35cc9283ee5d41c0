// Quantified pattern tests (x LIKE ANY ('a%', 'b%') ESCAPE '!'), range tests
// (x BETWEEN 1 AND 5), list membership (x IN (1, 2)) and the casts (CAST(x AS BIGINT),
// x::BIGINT).
//
// The tested operand stands left of the predicate and is printed in the predicate's
// context; bounds, list items, the escape and cast operands stand between the hook's own
// keywords and brackets and are printed at the root.

#include <utility>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::format {

namespace {
ExprContext ctx_of(std::optional<Prec> prec, Side side) {
  return {prec.value_or(Prec::PREDICATE), side};
}
}  // namespace

std::optional<Doc> like_quantified_patterns_keyword_parens(const HookCall& call,
                                                           ExprContext right_ctx) {
  const ExprPtr patterns = call.param("patterns");
  if (is_placeholder_expr(patterns)) return std::nullopt;
  std::vector<ExprPtr> elements;
  try {
    elements = call.elements(patterns);
  } catch (const shared::ApplicationException&) {
    // The patterns are no list: the caller prints the parameter in its own form.
    return std::nullopt;
  }
  if (elements.empty()) return std::nullopt;
  std::vector<Doc> docs;
  docs.reserve(elements.size());
  for (const ExprPtr& e : elements) docs.push_back(call.print(e, right_ctx));
  return bracketed_list("(", docs, ")");
}

FormattingHook like_quantified_format(std::string like_keyword, std::string quantifier,
                                      std::optional<Prec> prec) {
  const ExprContext operand_ctx = ctx_of(prec, Side::LEFT);
  return make_hook(
      [keyword = like_keyword + " " + quantifier + " ", operand_ctx](const HookCall& call) {
        const ExprContext right_ctx{operand_ctx.prec, Side::RIGHT};
        std::optional<Doc> patterns = like_quantified_patterns_keyword_parens(call, right_ctx);
        if (!patterns) patterns = call.print_param("patterns", right_ctx);
        Doc body = concat(call.print_param("expr1", operand_ctx), line(), text(keyword), *patterns);
        if (const ExprPtr escape = call.present("escape")) {
          body = concat(body, line(), text("ESCAPE "), call.print(escape));
        }
        return group(body);
      });
}

FormattingHook not_like_quantified_format(std::string like_keyword, std::string quantifier,
                                          std::optional<Prec> prec) {
  FormattingHook inner =
      like_quantified_format(std::move(like_keyword), std::move(quantifier), prec);
  return make_hook([inner = std::move(inner)](const HookCall& call) {
    const Doc positive =
        inner.fn(call.recurse, call.p, call.ne, call.local_features, call.stylistic_form,
                 call.chaining_operator, call.stylistic_details);
    return group(concat(text("NOT "), positive));
  });
}

FormattingHook between_like(std::string keyword, std::optional<Prec> prec) {
  const ExprContext operand_ctx = ctx_of(prec, Side::LEFT);
  return make_hook(
      [keyword = std::move(keyword), operand_ctx](const HookCall& call) {
        Doc keyword_doc = text(keyword);
        if (const ExprPtr digits = call.present("digits")) {
          keyword_doc = concat(text(keyword + "."), call.print(digits));
        }
        // A comment written after the value or a bound stays after it.
        return group(concat(call.print_commented_param("expr", operand_ctx), line(), keyword_doc,
                            text(" "), call.print_commented_param("lower"), line(), text("AND "),
                            call.print_commented_param("upper")));
      },
      true);
}

FormattingHook in_list_like(std::string keyword, std::optional<Prec> prec) {
  const ExprContext operand_ctx = ctx_of(prec, Side::LEFT);
  return make_hook(
      [keyword = std::move(keyword), operand_ctx](const HookCall& call) {
        const ExprPtr list = call.param("list_of_exprs");
        std::vector<Doc> items = is_placeholder_expr(list) ? std::vector<Doc>{call.print(list)}
                                                           : call.print_all(call.elements(list));
        // The comments written after the value and after each element stay there.
        for (std::size_t i = 0; i < items.size(); ++i)
          items[i] = concat(items[i], trailing_comments(element_comments(call, i)));
        const Doc value = call.print_commented_param("expr", operand_ctx);
        return group(concat(value, text(" " + keyword + " ("),
                            indent(concat(softline(), join_with_comma_line(items))), softline(),
                            text(")")));
      },
      true);
}

FormattingHook cast_like(std::string name) {
  PlainCallForm plain{
      name == "CAST_PG" ? PlainCallForm::Shape::CAST_SUFFIX : PlainCallForm::Shape::CAST_CALL,
      name};
  FormattingHook hook = make_hook(
      [name = std::move(name)](const HookCall& call) {
        const Doc type = render_bare_type(call.param("as_type"), &call.recurse);
        // A comment written after the value stays after it.
        const Doc value = call.print_commented_param("expr");
        if (name == "CAST_PG") return group(concat(value, text("::"), type));
        return bracketed(name + "(", concat(value, text(" AS "), type));
      },
      true);
  hook.plain = std::move(plain);
  return hook;
}

}  // namespace lumora::format
