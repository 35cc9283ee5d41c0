// Comparisons, BETWEEN, null tests, distinctness, GREATEST and LEAST, CLAMP and chained
// comparisons: operand compatibility, the precision of floating comparisons, and the
// warning when such a comparison relies on the default precision.

#include <array>

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"

namespace lumora::translator::inference::rules {

using datamodel::comparison_operand_types_match;

namespace {

// Type rules for comparison-like functions. Each `_infer_` entry point hands the context to a
// helper, which reads the parameters, reconciles the operand types where it compares several,
// refuses what does not fit through `ctx.raise_user_exception`, and returns the result type
// through `ctx.r`. Tests answer BOOLEAN, while the GREATEST, LEAST and CLAMP rules answer a type
// common to their arguments. The digits checks come after the type match, because whether digits
// are allowed depends on the reconciled type. Only the IN rule can decline, by returning
// `std::nullopt`. This table maps function names to the SQL signs that the precision warnings
// quote.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSymbols = {{
    {"GREATER_THAN", ">"},
    {"GREATER_THAN_OR_EQUALS", ">="},
    {"LESS_THAN", "<"},
    {"LESS_THAN_OR_EQUALS", "<="},
    {"EQUALS", "="},
    {"NOT_EQUALS", "!="},
}};

// Falls back to the function name itself when the table has no entry, so a warning still gets
// readable text instead of an empty sign.
std::string symbol_of(std::string_view op) {
  for (const auto& [name, symbol] : kSymbols) {
    if (name == op) return std::string(symbol);
  }
  return std::string(op);
}

bool is_floating(const TypePtr& t) { return t->is_float() || t->is_double(); }

// Call this only after `is_empty()` has been ruled out, since it reads the integer value directly.
// Both ends are included: 0 and 15 pass, -1 and 16 do not.
bool digits_in_range(const ExprPtr& digits) {
  const std::int64_t v = digits->get_value_int();
  return v >= 0 && v <= 15;
}

// The sign is spliced in twice to show the suffix form: for LESS_THAN the caller passes "<" and
// the text suggests "<.N (e.g. <.3)". BETWEEN has a keyword instead of a sign and writes its own
// text under the same warning code.
std::string default_precision_warning(const std::string& what, const DefiningLabel& label,
                                      const std::string& symbol) {
  return "FLOAT/DOUBLE " + what + " when defining " + label +
         " omits explicit precision; Omrel uses 15 digits by default. Mention explicitly in the "
         "comparison " +
         symbol + ".N (e.g. " + symbol + ".3) or use DECIMAL types instead.";
}

// Accepts digits only for floating operands. Omitting them there is a warning and the comparison
// is still typed, whereas a value out of range, or digits on other types, ends the inference with
// an error.
RuleAnswer binary(InferenceContext& ctx, const DefiningLabel& label) {
  const LocalFeatures& lf = *ctx.local_features;
  const ExprPtr& e1 = ctx.param("expr1");
  const ExprPtr& e2 = ctx.param("expr2");
  // The checks below use these adjusted types and not the raw ones, so an integer beside a wider
  // integer, a decimal or a floating operand is judged after the adjustment. The error text shows
  // the adjusted types too.
  const auto [t1, t2] = make_xxxint_compatible_with_xxxint_or_decimal_or_floating(e1, e2, lf);
  const ExprPtr& digits = ctx.param("digits");
  if (!comparison_operand_types_match(*t1, *t2)) {
    ctx.raise_user_exception("COMPARISON-BINARY-TYPES-NOT-SAME",
                             "Comparison " + ctx.function +
                                 "() requires both operands to have the same type when defining " +
                                 label + "; got " + type_text(t1) + " and " + type_text(t2) + ".");
  }
  // Looking at the first type is enough here, because pairs that do not match were refused just
  // above.
  if (is_floating(t1)) {
    if (digits->is_empty()) {
      ctx.add_inference_warning(
          "COMPARISON-DIGITS-DEFAULT-SQL",
          default_precision_warning("comparison", label, symbol_of(ctx.function)));
    } else if (!digits_in_range(digits)) {
      ctx.raise_user_exception("COMPARISON-BINARY-DIGITS-OUT-OF-RANGE",
                               "The digits parameter must be a BIGINT between 0 and 15 when "
                               "defining " +
                                   label + "; got " + std::to_string(digits->get_value_int()) +
                                   ".");
    }
  } else if (digits->is_not_empty()) {
    ctx.raise_user_exception("COMPARISON-BINARY-DIGITS-NOT-EMPTY",
                             "The digits parameter must be omitted for non-floating-point "
                             "comparisons in " +
                                 ctx.function + "() when defining " + label + ".");
  }
  return ctx.r(datamodel::make_scalar("BOOLEAN"));
}

// Follows the same order as `binary`, with three operands brought to compatible types together, so
// that an adjustment caused by one bound is seen by the others.
RuleAnswer between(InferenceContext& ctx, const DefiningLabel& label) {
  const ExprPtr& e = ctx.param("expr");
  const ExprPtr& lower = ctx.param("lower");
  const ExprPtr& upper = ctx.param("upper");
  const ExprPtr& digits = ctx.param("digits");
  const auto [te, tl, tu] =
      make_xxxint_compatible_with_xxxint_or_decimal_3(e, lower, upper, *ctx.local_features);
  // All three pairs are tested, so the rule does not depend on the match being transitive: two
  // bounds that each match `expr` must also match each other.
  if (!comparison_operand_types_match(*te, *tl) || !comparison_operand_types_match(*te, *tu) ||
      !comparison_operand_types_match(*tl, *tu)) {
    ctx.raise_user_exception("COMPARISON-BETWEEN-TYPES-NOT-SAME",
                             "Comparison " + ctx.function +
                                 "() requires expr, lower, and upper to have the same type when "
                                 "defining " +
                                 label + "; got " + type_text(te) + ", " + type_text(tl) +
                                 ", and " + type_text(tu) + ".");
  }
  // `te` stands for all three operands once the pairs have matched.
  if (is_floating(te)) {
    if (digits->is_empty()) {
      ctx.add_inference_warning("COMPARISON-DIGITS-DEFAULT-SQL",
                                "FLOAT/DOUBLE BETWEEN when defining " + label +
                                    " omits explicit precision; Omrel uses 15 digits by default. "
                                    "Mention explicitly as BETWEEN.N (e.g. BETWEEN.3) or use "
                                    "DECIMAL types instead.");
    } else if (!digits_in_range(digits)) {
      ctx.raise_user_exception("COMPARISON-BETWEEN-DIGITS-OUT-OF-RANGE",
                               "The digits parameter must be a BIGINT between 0 and 15 when "
                               "defining " +
                                   label + "; got " + std::to_string(digits->get_value_int()) +
                                   ".");
    }
  } else if (digits->is_not_empty()) {
    ctx.raise_user_exception("COMPARISON-BETWEEN-DIGITS-NOT-EMPTY",
                             "The digits parameter must be omitted for non-floating-point BETWEEN "
                             "comparisons when defining " +
                                 label + ".");
  }
  return ctx.r(datamodel::make_scalar("BOOLEAN"));
}

// The optional `type` argument is an assertion about the operand and changes nothing in the
// answer: it is either absent, equal to the operand's type, or an error.
RuleAnswer null_test(InferenceContext& ctx, const DefiningLabel& label) {
  const TypePtr te = ctx.param_type("expr");
  const ExprPtr& type_arg = ctx.param("type");
  if (type_arg->is_empty()) return ctx.r(datamodel::make_scalar("BOOLEAN"));
  const TypePtr own = get_expr_type(type_arg, *ctx.local_features);
  // Two things are required: the argument's own type is the type of type values, and it carries an
  // actual type. The second test also protects the dereference of `denoted` below from a null
  // pointer.
  if (!own->is_type() || type_arg->get_value_type() == nullptr) {
    ctx.raise_user_exception("COMPARISON-TYPE-NOT-TYPE",
                             "The type argument of " + ctx.function +
                                 "() must be a type value when defining " + label + "; got " +
                                 type_text(own) + ".");
  }
  const TypePtr denoted = type_arg->get_value_type();
  // This is plain type equality, with none of the integer or decimal adjustment that the
  // two-operand comparisons apply, so the written type has to be the operand's own.
  if (!(*te == *denoted)) {
    ctx.raise_user_exception("COMPARISON-EXPLICIT-TYPE-MISMATCH",
                             "The explicit type on " + ctx.function +
                                 "() must match the expression type when defining " + label +
                                 "; expression has " + type_text(te) + ", type argument is " +
                                 type_text(denoted) + ".");
  }
  return ctx.r(datamodel::make_scalar("BOOLEAN"));
}

// Matches operands as `binary` does, but reads no digits parameter, so floating operands bring
// neither a precision warning nor a digits error here.
RuleAnswer distinctness(InferenceContext& ctx, const DefiningLabel& label) {
  const auto [t1, t2] = make_xxxint_compatible_with_xxxint_or_decimal_or_floating(
      ctx.param("expr1"), ctx.param("expr2"), *ctx.local_features);
  if (!comparison_operand_types_match(*t1, *t2)) {
    ctx.raise_user_exception("COMPARISON-OPERAND-TYPE-MISMATCH",
                             "Comparison " + ctx.function +
                                 "() requires both operands to have the same type when defining " +
                                 label + "; got " + type_text(t1) + " and " + type_text(t2) + ".");
  }
  return ctx.r(datamodel::make_scalar("BOOLEAN"));
}

// `name` is the SQL name used in messages and in the unification call. The direction of the
// comparison has no effect on the type, which lets GREATEST and LEAST share this.
RuleAnswer extremum(InferenceContext& ctx, const DefiningLabel& label, const std::string& name) {
  const LocalFeatures& lf = *ctx.local_features;
  const std::vector<ExprPtr>& items = ctx.param("exprs")->get_inner_exprs(&lf);
  // The count is taken before untyped arguments are dropped, so GREATEST(NULL, x) passes with two
  // arguments even though only the type of x goes on to unification.
  if (items.size() < 2) {
    ctx.raise_user_exception("COMPARISON-TOO-FEW-EXPRS",
                             name + "() requires at least two arguments when defining " + label +
                                 "; got " + std::to_string(items.size()) + ".");
  }
  std::vector<TypePtr> known;
  for (const ExprPtr& e : items) {
    TypePtr t = get_expr_type(e, lf);
    if (!t->is_unspecified()) known.push_back(std::move(t));
  }
  // When no argument has a known type there is nothing to unify, and the answer stays UNSPECIFIED.
  if (known.empty()) return ctx.r(datamodel::make_scalar("UNSPECIFIED"));
  return ctx.r(unify_variadic_arg_types_or_operator_signature_unknown(ctx, name, known));
}

// Whether the common type of two compatible operands is known: two decimals need their
// widths and scales; integers, floats and timestamps widen within their family.
bool widens_exactly(const datamodel::Type& a, const datamodel::Type& b) {
  // For types other than decimals only `a` is examined. That is enough because `clamp` has already
  // matched every pair before it asks.
  if (!a.is_decimal()) return a.is_xxxint() || a.is_xxxfloat() || a.is_timestamp();
  const datamodel::ScalarType* sa = datamodel::as_scalar(a);
  const datamodel::ScalarType* sb = datamodel::as_scalar(b);
  // A decimal lacking its width or scale on either side gives false, and `clamp` then leaves its
  // running type as it is instead of computing a common one from incomplete figures.
  return sa != nullptr && sb != nullptr && b.is_decimal() && sa->width() && sa->scale() &&
         sb->width() && sb->scale();
}

// Returns a type wide enough for the value and both bounds, built up from the value's type after
// the three have been checked against each other.
RuleAnswer clamp(InferenceContext& ctx, const DefiningLabel& label) {
  const ExprPtr& low = ctx.param("low");
  const ExprPtr& high = ctx.param("high");
  const ExprPtr& value = ctx.param("value");
  // The argument order is value, low, high, and the results come back in that order. The error
  // message lists them as low, high, value instead, so keep the two apart when editing.
  const auto [tv, tl, th] =
      make_xxxint_compatible_with_xxxint_or_decimal_3(value, low, high, *ctx.local_features);
  if (!comparison_operand_types_match(*tv, *tl) || !comparison_operand_types_match(*tv, *th) ||
      !comparison_operand_types_match(*tl, *th)) {
    ctx.raise_user_exception("COMPARISON-CLAMP-TYPES-NOT-COMPATIBLE",
                             "CLAMP() requires low, high, and value to share one compatible type "
                             "when defining " +
                                 label + "; got " + type_text(tl) + ", " + type_text(th) +
                                 ", and " + type_text(tv) + ".");
  }
  // GREATEST(low, LEAST(high, value)) is a bound whenever the value lies outside them, so the
  // answer covers the three types (a BIGINT bound of an INT value, a DECIMAL(3, 1) bound of
  // an integer): the value's type alone would be narrower than what the database gives.
  // A bound of the value's own type keeps the value's type itself.
  TypePtr out = tv;
  // `out` accumulates, so the high bound is compared with the result of the low one. With value
  // and low INT and high BIGINT after the adjustment, the first pass skips and the second widens
  // INT with BIGINT.
  for (const TypePtr* bound : {&tl, &th}) {
    // The pointer comparison is a shortcut for a shared type object. Equal types are skipped next,
    // and a pair whose common type is not known leaves `out` unchanged.
    if (*bound == out || **bound == *out || !widens_exactly(*out, **bound)) continue;
    // Floating types have a unifying function of their own; the integers, decimals and timestamps
    // that get this far go through `widen_type`.
    out = out->is_xxxfloat() ? datamodel::get_xxxfloat_type_from_xxxfloat_types(out, *bound)
                             : datamodel::widen_type(out, *bound);
  }
  return ctx.r(out);
}

// Checks a chain as a series of neighbouring pairs, each with its own operator and digits. Only
// neighbours must match, and the whole chain yields one BOOLEAN.
RuleAnswer chain(InferenceContext& ctx, const DefiningLabel& label) {
  const LocalFeatures& lf = *ctx.local_features;
  const ExprPtr& left = ctx.param("left");
  const ExprPtr& rights_expr = ctx.param("rights");
  const ExprPtr& operators_expr = ctx.param("operators");
  const ExprPtr& digits_expr = ctx.param("digits");
  const std::vector<ExprPtr>& rights = rights_expr->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& operators = operators_expr->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& digits = digits_expr->get_inner_exprs(&lf);
  // Stops at the shorter of the two lists, which keeps both `operators[i]` and `rights[i]` in
  // bounds.
  for (std::size_t i = 0; i < operators.size() && i < rights.size(); ++i) {
    // For a < b <= c, `left` is a and `rights` is [b, c]: step 0 compares a with b, step 1 takes
    // `rights[0]` as its left side and compares b with c.
    const ExprPtr& lhs = i == 0 ? left : rights[i - 1];
    const auto [lt, rt] =
        make_xxxint_compatible_with_xxxint_or_decimal_or_floating(lhs, rights[i], lf);
    const std::string op = operators[i]->get_value_str();
    // Positions in the messages count from 0, so the first pair is reported as position 0.
    const std::string pos = std::to_string(i);
    if (!comparison_operand_types_match(*lt, *rt)) {
      ctx.raise_user_exception("COMPARISON-CHAIN-TYPES-NOT-SAME",
                               "Chained comparison COMPARE_CHAIN() requires each consecutive pair "
                               "to have compatible types when defining " +
                                   label + "; pair at position " + pos + " has " + type_text(lt) +
                                   " and " + type_text(rt) + " (operator " + op + ").");
    }
    // The digits list may be shorter than the chain. A missing entry and an empty one mean the
    // same, and the pointer is tested first so that a missing entry is never dereferenced.
    const ExprPtr* precision = i < digits.size() ? &digits[i] : nullptr;
    const bool absent = precision == nullptr || (*precision)->is_empty();
    // Judged pair by pair: a chain with two floating pairs and no digits adds two warnings, each
    // quoting the sign of its own operator.
    if (is_floating(lt)) {
      if (absent) {
        ctx.add_inference_warning(
            "COMPARISON-DIGITS-DEFAULT-SQL",
            default_precision_warning("chained comparison", label, symbol_of(op)));
      } else if (!digits_in_range(*precision)) {
        ctx.raise_user_exception("COMPARISON-CHAIN-DIGITS-OUT-OF-RANGE",
                                 "The digits parameter at position " + pos +
                                     " must be a BIGINT between 0 and 15 when defining " + label +
                                     "; got " + std::to_string((*precision)->get_value_int()) +
                                     ".");
      }
    } else if (!absent) {
      ctx.raise_user_exception("COMPARISON-CHAIN-DIGITS-NOT-EMPTY",
                               "The digits parameter must be omitted for non-floating-point "
                               "comparisons at position " +
                                   pos + " in COMPARE_CHAIN() when defining " + label + ".");
    }
  }
  return ctx.r(datamodel::make_scalar("BOOLEAN"));
}

// IN compares the value with each candidate as `=` does, so it takes the pairings `=` takes
// beyond the signatures' rows of one type: integers of two widths, or an integer and a
// DECIMAL (2 IN (1.5) is FALSE, 2 IN (1.5, 2) TRUE); FLOAT and DOUBLE with each other,
// compared as `=` compares them (the builders write that comparison per candidate); and a
// NULL as the value or as the first candidate, which gives NULL unless another candidate
// matches. The list is typed by its first candidate and the later ones are checked against
// the value apart.
RuleResult in_list(InferenceContext& ctx) {
  const TypePtr value = ctx.param_type("expr");
  const TypePtr list = ctx.param_type("list_of_exprs");
  // Declining with `std::nullopt` is not an error; it only means that this rule gives no answer
  // for the arguments.
  if (!list->is_array()) return std::nullopt;
  const TypePtr element = list->get_array_inner_type();
  if (element == nullptr) return std::nullopt;
  const auto exact = [](const TypePtr& t) { return t->is_xxxint() || t->is_decimal(); };
  // An INT value with DECIMAL elements is answered, as is INT with INT, but BIGINT with BIGINT is
  // left out and returns `std::nullopt`. An integer or decimal beside a floating type is not
  // answered either, since neither of the last two lines covers that mix.
  const bool answered =
      value->is_unspecified() || element->is_unspecified() ||
      (exact(value) && exact(element) && !(value->is_bigint() && element->is_bigint())) ||
      (value->is_xxxfloat() && element->is_xxxfloat());
  if (!answered) return std::nullopt;
  return ctx.r(datamodel::make_scalar("BOOLEAN"));
}

}  // namespace

// Each rule names the feature in its messages by a label written only when a message is.
RuleResult _infer_binary_comparison(InferenceContext& ctx) {
  return binary(ctx, DefiningLabel(ctx));
}
RuleResult _infer_between(InferenceContext& ctx) { return between(ctx, DefiningLabel(ctx)); }
RuleResult _infer_null_test(InferenceContext& ctx) { return null_test(ctx, DefiningLabel(ctx)); }
RuleResult _infer_distinctness(InferenceContext& ctx) {
  return distinctness(ctx, DefiningLabel(ctx));
}
RuleResult _infer_greatest(InferenceContext& ctx) {
  return extremum(ctx, DefiningLabel(ctx), "GREATEST");
}
RuleResult _infer_least(InferenceContext& ctx) {
  return extremum(ctx, DefiningLabel(ctx), "LEAST");
}
RuleResult _infer_clamp(InferenceContext& ctx) { return clamp(ctx, DefiningLabel(ctx)); }
RuleResult _infer_compare_chain(InferenceContext& ctx) { return chain(ctx, DefiningLabel(ctx)); }
RuleResult _infer_in_list(InferenceContext& ctx) { return in_list(ctx); }

}  // namespace lumora::translator::inference::rules
