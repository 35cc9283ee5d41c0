// The symbol and keyword operators: infix (a + b, a AND b), prefix (NOT x, -x) and postfix
// (x IS NULL).
//
// An infix form is one group whose only break point stands before the operator, so a
// broken operator starts the next line at the indentation in force. Operands are printed in
// the operator's context, left and right, and the formatter parenthesises them by
// precedence; one precedence serves both sides, so equal operators associate to the left.

#include <algorithm>
#include <utility>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

namespace {

ExprContext ctx_of(std::optional<Prec> prec, Side side) {
  return {prec.value_or(Prec::ATOM), side};
}

// The recorded comments of an operand and those that follow it in the text; `dedupe` keeps
// a text that both hold once.
std::vector<std::string> operand_comments(const HookCall& call, std::string_view key,
                                          const ExprPtr& operand, bool dedupe) {
  std::vector<std::string> comments = call.recorded_comments(key);
  append_comments(comments, expr_trailing_line_comments(operand, call.local_features), dedupe);
  return comments;
}

// L op R on one line when it fits, else "op R" on the next line.
Doc infix(const Doc& left, const std::string& op, const Doc& right) {
  return group(concat(left, line(), text(op + " "), right));
}

// The commented form: the left operand and its comments end the line; the operator stands
// eight columns in on the next, so no comment swallows it.
Doc commented_infix(const Doc& left, const std::vector<std::string>& left_comments,
                    const std::string& op, const Doc& right,
                    const std::vector<std::string>& right_comments) {
  std::vector<Doc> parts{left};
  if (!left_comments.empty()) parts.push_back(trailing_comments(left_comments));
  parts.push_back(hardline());
  parts.push_back(text("        " + op + " "));
  parts.push_back(right);
  if (!right_comments.empty()) parts.push_back(trailing_comments(right_comments));
  return group(concat(parts));
}

// Whether every comment is a block comment.
bool all_block(const std::vector<std::string>& comments) {
  return std::none_of(comments.begin(), comments.end(),
                      [](const std::string& c) { return c.starts_with("--"); });
}

// The infix form with the operands' comments: block comments after the right operand alone
// end the expression on its line, where the next pass reads them as the whole expression's;
// any other comment takes the commented form, as does a left operand that prints a block
// comment last itself (an expression written at several places, which holds the comments of
// each), as the next pass reads that comment as the operand's.
Doc infix_with_comments(const Doc& left, const std::vector<std::string>& left_comments,
                        const std::string& op, const Doc& right,
                        const std::vector<std::string>& right_comments) {
  if (left_comments.empty() && all_block(right_comments) && !ends_in_block_comment(left))
    return infix(left, op, concat(right, trailing_comments(right_comments)));
  return commented_infix(left, left_comments, op, right, right_comments);
}

// The first character a document prints, or 0 when it prints none.
char first_printed_char(const Doc& doc) {
  switch (doc.kind()) {
    case DocKind::Text:
      return doc.value().empty() ? '\0' : doc.value().front();
    case DocKind::Concat:
    case DocKind::Group:
    case DocKind::Indent:
      for (const Doc& part : doc.parts()) {
        if (const char c = first_printed_char(part); c != '\0') return c;
      }
      return '\0';
    default:
      return '\0';
  }
}

}  // namespace

FormattingHook binary_op(std::string symbol, bool has_digits, std::optional<Prec> prec) {
  const ExprContext left_ctx = ctx_of(prec, Side::LEFT);
  const ExprContext right_ctx = ctx_of(prec, Side::RIGHT);
  PlainCallForm plain{PlainCallForm::Shape::INFIX, symbol, left_ctx.prec, has_digits};
  FormattingHook hook = make_hook(
      [symbol = std::move(symbol), has_digits, left_ctx, right_ctx](const HookCall& call) {
        const std::string op = call.detail_text("original_operator").value_or(symbol);
        const ExprPtr left = call.param("expr1");
        const ExprPtr right = call.param("expr2");
        if (has_digits) {
          if (const ExprPtr digits = call.present("digits")) {
            return group(concat(call.print(left, left_ctx), line(), text(op + "."),
                                call.print(digits), text(" "), call.print(right, right_ctx)));
          }
        }
        const auto left_comments = operand_comments(call, "expr1", left, true);
        const auto right_comments = operand_comments(call, "expr2", right, true);
        return infix_with_comments(call.print(left, left_ctx), left_comments, op,
                                   call.print(right, right_ctx), right_comments);
      },
      true);
  hook.plain = std::move(plain);
  return hook;
}

FormattingHook binary_op_named(std::string symbol, std::string left, std::string right,
                               std::optional<Prec> prec) {
  const ExprContext left_ctx = ctx_of(prec, Side::LEFT);
  const ExprContext right_ctx = ctx_of(prec, Side::RIGHT);
  return make_hook(
      [symbol = std::move(symbol), left = std::move(left), right = std::move(right), left_ctx,
       right_ctx](const HookCall& call) {
        const ExprPtr l = call.param(left);
        const ExprPtr r = call.param(right);
        const auto left_comments = operand_comments(call, left, l, false);
        const auto right_comments = operand_comments(call, right, r, false);
        return infix_with_comments(call.print(l, left_ctx), left_comments, symbol,
                                   call.print(r, right_ctx), right_comments);
      },
      true);
}

FormattingHook unary_prefix(std::string keyword, std::string param, std::optional<Prec> prec) {
  const ExprContext operand_ctx = ctx_of(prec, Side::OPERAND);
  return make_hook(
      [keyword = std::move(keyword), param = std::move(param), operand_ctx](const HookCall& call) {
        const Doc operand = call.print_param(param, operand_ctx);
        // A comment written after the operand stays after it.
        // The call's line comment after its end is given to its one operand, which ends there.
        std::vector<std::string> written = call.recorded_comments(param);
        append_comments(written, element_comments(call, 0), true);
        const Doc comments = trailing_comments(written);
        if (keyword == "-" || keyword == "+") {
          // A sign glued to an operand that itself starts with "-" would open a line comment.
          const bool apart = keyword == "-" && first_printed_char(operand) == '-';
          return group(concat(text(apart ? keyword + " " : keyword), operand, comments));
        }
        return group(concat(text(keyword + " "), operand, comments));
      },
      true);
}

FormattingHook postfix_keyword(std::string keyword, std::string param, std::optional<Prec> prec) {
  const ExprContext operand_ctx = ctx_of(prec, Side::LEFT);
  return make_hook(
      [keyword = std::move(keyword), param = std::move(param), operand_ctx](const HookCall& call) {
        return group(concat(call.print_param(param, operand_ctx), text(" " + keyword)));
      });
}

FormattingHook postfix_keyword_typed(std::string keyword, std::optional<Prec> prec) {
  const ExprContext operand_ctx = ctx_of(prec, Side::LEFT);
  return make_hook([keyword = std::move(keyword), operand_ctx](const HookCall& call) {
    const Doc operand = call.print_param("expr", operand_ctx);
    if (const ExprPtr type = call.present("type")) {
      return group(
          concat(operand, text(" " + keyword + "::"), render_bare_type(type, &call.recurse)));
    }
    return group(concat(operand, text(" " + keyword)));
  });
}

FormattingHook binary_keyword(std::string keyword, std::string left, std::string right,
                              std::optional<Prec> prec, bool with_escape) {
  const ExprContext left_ctx = ctx_of(prec, Side::LEFT);
  const ExprContext right_ctx = ctx_of(prec, Side::RIGHT);
  return make_hook(
      [keyword = std::move(keyword), left = std::move(left), right = std::move(right), left_ctx,
       right_ctx, with_escape](const HookCall& call) {
        const Doc l = call.print_param(left, left_ctx);
        const Doc r = call.print_param(right, right_ctx);
        // The comments written after an operand stay after it, the keyword on the next line.
        const auto left_comments = operand_comments(call, left, call.param(left), true);
        const auto right_comments = operand_comments(call, right, call.param(right), true);
        if (!left_comments.empty() || !right_comments.empty()) {
          Doc right_part = r;
          if (with_escape) {
            if (const ExprPtr escape = call.present_if_declared("escape"))
              right_part = concat(r, text(" ESCAPE "), call.print(escape));
          }
          return infix_with_comments(l, left_comments, keyword, right_part, right_comments);
        }
        if (with_escape) {
          if (const ExprPtr escape = call.present_if_declared("escape")) {
            return group(concat(l, line(), text(keyword + " "), r, line(), text("ESCAPE "),
                                call.print(escape)));
          }
        }
        return infix(l, keyword, r);
      },
      true);
}

}  // namespace lumora::format
