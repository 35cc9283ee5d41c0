// FORMAT and PRINTF arguments, and the TO_BASE radix where the dialect restricts it.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference::rules {

// Only types are checked here: the format text is not parsed, so the number of values is not
// compared with its placeholders. The result is VARCHAR whatever the values are.
RuleResult _infer_format(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const ExprPtr& format = ctx.param("format_string");
  const ExprPtr& values = ctx.param("values");
  const TypePtr ft = get_expr_type(format, lf);
  if (!ft->is_varchar()) {
    ctx.raise_user_exception(
        "FORMAT-FIRST-ARG-MUST-BE-VARCHAR",
        "FORMAT() and PRINTF() require the first argument to be VARCHAR; got " + type_text(ft) +
            " when defining " + label + ".",
        "format_string");
  }
  // An empty list of values passes, since the loop then has nothing to refuse. The first
  // non-scalar value ends the rule, so a message names one type even when several values are
  // wrong.
  for (const ExprPtr& v : values->get_inner_exprs(&lf)) {
    const TypePtr t = get_expr_type(v, lf);
    if (!t->is_scalar()) {
      ctx.raise_user_exception("FORMAT-VALUE-ARGS-MUST-BE-SCALAR",
                               "Each value argument after the format string must be a scalar type "
                               "when defining " +
                                   label + "; got " + type_text(t) + ".",
                               "values");
    }
  }
  return ctx.r(datamodel::make_scalar("VARCHAR"));
}

RuleResult _infer_to_base(InferenceContext& ctx) {
  const DefiningLabel label(ctx);
  const ExprPtr& base = ctx.param("base");
  // Each name serves three times: to look up the parameter's type, as a word in the message, and
  // as the parameter the error is attached to.
  for (const char* name : {"expr", "base"}) {
    const TypePtr t = ctx.param_type(name);
    // An unspecified type is let through, so only a type known to be something other than an
    // integer is refused.
    if (!t->is_xxxint() && !t->is_unspecified()) {
      ctx.raise_user_exception("TO-BASE-NOT-INTEGER",
                               std::string("TO_BASE() ") + name +
                                   " must be an integer when defining " + label + "; got " +
                                   type_text(t) + ".",
                               name);
    }
  }
  // The loop above judges only the type, so a radix of 10 passes it. On BigQuery the value itself
  // must also match: 16 is accepted and 10 is refused. Other dialects get no check of the value in
  // this rule.
  if (ctx.language == shared::LanguageEnum::BIGQUERY) {
    const pycompat::Value& v = base->get_value();
    if (!(v == pycompat::Value(2) || v == pycompat::Value(8) || v == pycompat::Value(16))) {
      ctx.raise_user_exception("TO-BASE-INVALID-BASE",
                               "TO_BASE() radix must be 2, 8, or 16 on BigQuery when defining " +
                                   label + "; got " + v.str() + ".");
    }
  }
  return ctx.r(datamodel::make_scalar("VARCHAR"));
}

}  // namespace lumora::translator::inference::rules
