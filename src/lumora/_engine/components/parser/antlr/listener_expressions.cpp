// The listener's handlers of expressions: logical, arithmetic and bitwise operators,
// parentheses, predicates, plain and chained calls, CASE and the compile-time evaluation
// forms. Each handler runs when the walk leaves its node, so the operands are registered
// already and enter the params by their references.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/antlr/listener_handlers_calls.hpp"
#include "lumora/_engine/components/parser/antlr/listener_handlers_stmt.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

Value list_of(std::vector<Value> items) { return Value::list(std::move(items)); }

// --- logical, arithmetic and bitwise operators ------------------------------------------------

void register_logical(CustomOmrelListener& self, antlr4::ParserRuleContext* ctx) {
  // The node's class picks the function name. A class other than these three leaves it empty, and
  // require_value then reports PARSER-UNKNOWN-LOGICAL-OPERATOR before anything is registered.
  const std::string_view class_name = CustomOmrelListener::get_class_name(ctx);
  std::optional<std::string> function;
  if (class_name == "And") function = "AND";
  if (class_name == "Or") function = "OR";
  if (class_name == "LogicalNot") function = "NOT";
  const std::string name =
      require_value(std::move(function), ctx, "PARSER-UNKNOWN-LOGICAL-OPERATOR",
                    "Internal parser error: unrecognized logical operator node.");
  Value params = Value::list();
  // Operands are taken from the children in source order. Children of other classes, such as the
  // operator keywords, are skipped, so the params hold one reference per operand, however many the
  // node has.
  for (antlr4::tree::ParseTree* child : ctx->children) {
    const std::string_view child_class = CustomOmrelListener::get_class_name(child);
    if (child_class == "Predicated" || child_class == "And" || child_class == "Or" ||
        child_class == "LogicalNot") {
      params.as_list().append(ref_of(self, child));
    }
  }
  self.register_feature(ctx, name, std::move(params),
                        {.stylistic_form = StylisticFormEnum::KEYWORD});
}

OMREL_EXIT(And) { register_logical(self, ctx); }
OMREL_EXIT(Or) { register_logical(self, ctx); }
OMREL_EXIT(LogicalNot) { register_logical(self, ctx); }

// The function name is the first half of the looked-up pair. The second half, the digits that
// comparisons use, is dropped here.
OMREL_EXIT(ArithmeticBinary) {
  const std::string function = self.get_corresponding_function_new(ctx).first;
  self.register_feature(
      ctx, function, list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {ctx->left, ctx->right}});
}

OMREL_EXIT(ArithmeticUnary) {
  auto* operand = require_tree_node(
      ctx->valueExpression(), ctx, "ARITHMETIC-UNARY-MISSING-OPERAND",
      "Unary + and unary - require an expression immediately after the operator.");
  // MINUS is the one token tested: a node without it is registered as UNARY_PLUS, so a further
  // unary operator would need its own test here.
  const char* function = ctx->MINUS() != nullptr ? "UNARY_MINUS" : "UNARY_PLUS";
  self.register_feature(
      ctx, function, list_of({ref_of(self, operand)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {operand}});
}

OMREL_EXIT(BitwiseBinary) {
  // The three tokens are tried in turn and the name stays empty when none is present, which
  // require_value turns into an error quoting the node's text. Shift right does not pass through
  // here: it has its own node and handler below.
  std::optional<std::string> function;
  if (ctx->AMPERSAND() != nullptr) {
    function = "BITWISE_AND";
  } else if (ctx->PIPE() != nullptr) {
    function = "BITWISE_OR";
  } else if (ctx->DOUBLE_LT() != nullptr) {
    function = "BITWISE_SHIFT_LEFT";
  }
  const std::string name = require_value(std::move(function), ctx, "UNKNOWN-BITWISE-OPERATOR",
                                         "Omrel only supports bitwise AND (&), OR (|), and left "
                                         "shift (\u00ab) in this binary bitwise position; got " +
                                             pycompat::repr_str(ctx->getText()) + ".");
  self.register_feature(
      ctx, name, list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {ctx->left, ctx->right}});
}

OMREL_EXIT(BitwiseShiftRight) {
  self.register_feature(
      ctx, "BITWISE_SHIFT_RIGHT", list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {ctx->left, ctx->right}});
}

OMREL_EXIT(BitwiseNot) {
  auto* operand = ctx->valueExpression();
  self.register_feature(
      ctx, "BITWISE_NOT", list_of({ref_of(self, operand)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {operand}});
}

// Parentheses are registered as a feature of their own around the inner expression, so `(a + b)`
// stays distinguishable from `a + b`.
OMREL_EXIT(ParenthesizedExpression) {
  auto* inner = ctx->expression();
  self.register_feature(ctx, "PARENTHESIZED", list_of({ref_of(self, inner)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL, .param_contexts = {inner}});
}

// --- generic calls ------------------------------------------------------------------------------

// The selector of EXTRACT(base, selector) is a position when its text, without blanks
// around it and without leading minus signs, is a non-empty run of digits.
bool is_position_selector(std::string_view text) {
  // Stripping happens once, before the signs are removed. " -2 " becomes "-2", then "2", and is a
  // position; "-" leaves nothing and is not; "- 2" leaves " 2", whose blank is no digit, so it is
  // not one either.
  std::string_view digits = pycompat::strip(text);
  while (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  return !digits.empty() && pycompat::isdigit(digits);
}

OMREL_EXIT(GenericFunction) {
  // The name checks below run only when a name is present; a call without one passes through them
  // and fails at require_value further down. The rejections come before registration, so a refused
  // call leaves no feature of its own.
  const std::optional<std::string> function = CustomOmrelListener::get_text(ctx->function);
  if (function) {
    if (*function == "UNNEST") reject_unnest_inside_transform_cua(ctx);
    if (operator_head_looking_like_function(*function)) {
      // The hint only changes the wording: a function with a dedicated operator syntax is refused
      // either way, and the message shows that syntax when a hint for it exists.
      const std::optional<std::string> hint = dedicated_operator_syntax_hint(*function);
      if (hint) {
        raise_user_exception(
            ctx, "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
            *function + "() cannot be written as " + *function + "(...); use " + *hint + ".");
      }
      raise_user_exception(
          ctx, "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
          *function + "() must use its dedicated operator syntax, not generic function-call form.");
    }
    if (is_bind_function(*function)) {
      raise_user_exception(
          ctx, "BIND-CONSTRUCT-INVALID-GENERIC-CALL",
          *function +
              "() is only valid in FOR bindings with its dedicated syntax, not as a generic " +
              *function + "(...) function call.");
    }
  }
  // The arguments are the children grouped under the class name "Expression". With no such group
  // the list stays empty, and the call is registered with no arguments.
  std::vector<ParseNode*> param_ctxs;
  for (auto& [class_name, nodes] : self.get_children_by_classname(ctx)) {
    if (class_name == "Expression") param_ctxs = nodes;
  }
  // A copy, so that the name can be replaced while `function` keeps what was written.
  // ARRAY_FLATTEN(x) is registered as FLATTEN(x), and the stylistic details are then the one place
  // in the registration that keeps the original spelling.
  std::optional<std::string> name = function;
  Value stylistic_details;
  if (name && *name == "ARRAY_FLATTEN") {
    stylistic_details = Value::dict({{Value("original_function_name"), Value("ARRAY_FLATTEN")}});
    name = "FLATTEN";
  }
  Value args = refs_of(self, param_ctxs);
  const std::string checked = require_value(std::move(name), ctx, "PARSER-MISSING-FUNCTION-NAME",
                                            "Generic function call is missing a function name.");

  // EXTRACT(base, selector) is rearranged into four slots: base, position, field, and a last one
  // that stays empty in this form. EXTRACT(x, 2) gives [x, 2, none, none] and EXTRACT(x, name)
  // gives [x, none, name, none], with references in place of the texts.
  const bool extract_call_form = checked == "EXTRACT";
  if (extract_call_form) {
    const std::size_t count = args.as_list().size();
    if (count < 2) {
      raise_user_exception(
          ctx, "EXTRACT-CALL-ARG-COUNT",
          "EXTRACT() call form requires at least two arguments: EXTRACT(base, field_or_position).");
    }
    if (count > 2) {
      raise_user_exception(ctx, "EXTRACT-CALL-ARG-COUNT",
                           "EXTRACT() call form accepts EXTRACT(base, field_or_position); use "
                           "bracket syntax for multiple fields.");
    }
    Value base = args.as_list()[0];
    Value selector = args.as_list()[1];
    // Both counts other than two have been refused above, so index 1 exists here. This relies on
    // refs_of giving one reference per context, in the same order. The choice of slot looks at the
    // selector's source text, not at its reference.
    const std::string selector_text =
        CustomOmrelListener::get_text(param_ctxs[1]).value_or(std::string());
    args = is_position_selector(selector_text) ? list_of({base, selector, Value(), Value()})
                                               : list_of({base, Value(), selector, Value()});
  }
  FeatureRegistration options{.stylistic_form = StylisticFormEnum::FUNCTION,
                              .stylistic_details = stylistic_details};
  // The arguments of the other calls match their nodes one to one and are passed as contexts. For
  // EXTRACT the params were rearranged into four slots for two nodes, and the contexts stay empty.
  if (!extract_call_form) options.param_contexts.assign(param_ctxs.begin(), param_ctxs.end());
  self.register_feature(ctx, checked, std::move(args), options);
}

// --- predicates ---------------------------------------------------------------------------------

struct Negation {
  // Held in a type of its own so that a plain bool does not convert to it: the `ilike` flag and
  // the negation cannot change places in a call without a compile error.
  bool negated;
};

// LIKE or ILIKE against one pattern. Written with ESCAPE, the escape is kept: the call is
// the ANY form over the one pattern (the same test), whose third parameter is the escape.
void register_single_like(CustomOmrelListener& self, OmrelParser::PredicatedContext* ctx,
                          bool ilike, Negation not_, antlr4::ParserRuleContext* pattern,
                          antlr4::ParserRuleContext* escape) {
  const ParseNode* left = ctx->leftExpr;
  // With an escape, `a NOT ILIKE p ESCAPE e` becomes NOT_ILIKE_ANY with [a, [p], e]. The pattern
  // must be wrapped in a list, since the ANY form takes a list of patterns as its second
  // parameter. Without an escape the same test is NOT_ILIKE with [a, p].
  if (escape != nullptr) {
    std::string function =
        std::string(not_.negated ? "NOT_" : "") + (ilike ? "ILIKE" : "LIKE") + "_ANY";
    self.register_feature(
        ctx, function,
        list_of({ref_of(self, left), list_of({ref_of(self, pattern)}), ref_of(self, escape)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left, pattern, escape}});
    return;
  }
  std::string function = std::string(not_.negated ? "NOT_" : "") + (ilike ? "ILIKE" : "LIKE");
  self.register_feature(
      ctx, function, list_of({ref_of(self, left), ref_of(self, pattern)}),
      {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left, pattern}});
}

// One operator gives a plain binary feature named after it; any other count goes to COMPARE_CHAIN.
// The feature is registered on the Predicated node, not on the chain node, as for the other
// predicates.
void register_comparison(CustomOmrelListener& self, OmrelParser::PredicatedContext* ctx,
                         OmrelParser::ComparisonChainedContext* chain) {
  const ParseNode* left = ctx->leftExpr;
  if (chain->operators.size() == 1) {
    OmrelParser::ComparisonOperatorContext* op = chain->operators.front();
    auto [function, digits] = self.get_corresponding_function_new(op);
    const ParseNode* right = chain->rights.empty() ? nullptr : chain->rights.front();
    Value params = list_of({ref_of(self, left), ref_of(self, right)});
    // The digits are a third parameter that exists only when the operator carries them, so a
    // reader of these params must accept two or three entries.
    if (digits)
      params.as_list().append(
          Value(self.global_state.get_hash_and_log(Value(*digits), "CustomIntegerLiteral")));
    Value details;
    // Different spellings of inequality share the name NOT_EQUALS. The details record `<>`, which
    // would otherwise be lost; another spelling leaves them empty.
    if (function == "NOT_EQUALS" && op->getText().find("<>") != std::string::npos) {
      details = Value::dict({{Value("original_operator"), Value("<>")}});
    }
    self.register_feature(ctx, function, std::move(params),
                          {.stylistic_form = StylisticFormEnum::OPERATOR,
                           .stylistic_details = details,
                           .param_contexts = {left, right}});
    return;
  }
  // A chain is stored as the left operand and three parallel lists: `a < b <= c` gives [a, [op1,
  // op2], [b, c], [none, none]]. Entry i of each list belongs to the same comparison, so the three
  // must grow together.
  Value operator_tokens = Value::list();
  Value rights = Value::list();
  Value digit_tokens = Value::list();
  std::vector<const ParseNode*> contexts{left};
  // Bounded by the shorter of the two lists, so that an operator without a right operand is not
  // paired with an index past the end.
  const std::size_t pairs = std::min(chain->operators.size(), chain->rights.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    auto [function, digits] = self.get_corresponding_function_new(chain->operators[i]);
    operator_tokens.as_list().append(
        Value(self.global_state.get_hash_and_log(Value(function), "KeywordLiteral")));
    rights.as_list().append(ref_of(self, chain->rights[i]));
    // An operator without digits still appends an empty value; leaving it out would shift the
    // digits of later operators onto the wrong comparison.
    digit_tokens.as_list().append(
        digits ? Value(self.global_state.get_hash_and_log(Value(*digits), "CustomIntegerLiteral"))
               : Value());
    contexts.push_back(chain->rights[i]);
  }
  self.register_feature(
      ctx, "COMPARE_CHAIN",
      list_of({ref_of(self, left), std::move(operator_tokens), std::move(rights),
               std::move(digit_tokens)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = std::move(contexts)});
}

// The precision of BETWEEN.N.
std::optional<std::int64_t> between_digits(const antlr4::Token* op) {
  // "BETWEEN.3" gives 3. A null token, plain "BETWEEN" and "BETWEEN." give no value, and neither
  // does a number too large for 64 bits.
  if (op == nullptr) return std::nullopt;
  const std::string text = op->getText();
  constexpr std::string_view kPrefix = "BETWEEN.";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = text.data() + kPrefix.size();
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  // from_chars stops at the first character it cannot use without calling that an error, so the
  // end must be checked as well: "BETWEEN.3x" would otherwise read as 3.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The second child decides the feature: its type is tried against each kind of predicate, and the
// branch that matches registers on ctx. A node with one child is a bare expression and registers
// nothing here; so does a second child of a type not listed.
OMREL_EXIT(Predicated) {
  if (ctx->children.size() < 2) return;
  antlr4::tree::ParseTree* predicate = ctx->children[1];
  const ParseNode* left = ctx->leftExpr;

  if (auto* chain = dynamic_cast<OmrelParser::ComparisonChainedContext*>(predicate)) {
    register_comparison(self, ctx, chain);
    return;
  }
  if (auto* between = dynamic_cast<OmrelParser::BetweenContext*>(predicate)) {
    // The precision is an optional fourth parameter after left, lower and upper. It is logged as a
    // literal and enters as that literal's hash, as the digits of a comparison do.
    const std::optional<std::int64_t> digits = between_digits(between->operator_);
    Value params =
        list_of({ref_of(self, left), ref_of(self, between->lower), ref_of(self, between->upper)});
    if (digits)
      params.as_list().append(
          Value(self.global_state.get_hash_and_log(Value(*digits), "CustomIntegerLiteral")));
    self.register_feature(ctx, between->NOT() != nullptr ? "NOT_BETWEEN" : "BETWEEN",
                          std::move(params),
                          {.stylistic_form = StylisticFormEnum::KEYWORD,
                           .param_contexts = {left, between->lower, between->upper}});
    return;
  }
  // The listed values form one nested list: `a IN (1, 2)` gives IN_LIST with [a, [1, 2]]. Only the
  // left side is passed as a context.
  if (auto* in_list = dynamic_cast<OmrelParser::InListContext*>(predicate)) {
    self.register_feature(ctx, in_list->NOT() != nullptr ? "NOT_IN_LIST" : "IN_LIST",
                          list_of({ref_of(self, left), refs_of(self, in_list->expression())}),
                          {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left}});
    return;
  }
  if (auto* like = dynamic_cast<OmrelParser::LikeContext*>(predicate)) {
    register_single_like(self, ctx, like->ILIKE() != nullptr, {like->NOT() != nullptr},
                         like->pattern, like->escape);
    return;
  }
  if (auto* multi = dynamic_cast<OmrelParser::LikeMultiContext*>(predicate)) {
    const bool ilike = multi->ILIKE() != nullptr;
    const bool negated = multi->NOT() != nullptr;
    // Null means that no quantifier was written, which the next test relies on; it must be handled
    // before the pointer is appended to the function name.
    const char* quantifier = multi->ANY() != nullptr    ? "ANY"
                             : multi->ALL() != nullptr  ? "ALL"
                             : multi->NONE() != nullptr ? "NONE"
                                                        : nullptr;
    // One pattern needs no quantifier and is registered exactly as a plain LIKE or ILIKE, with its
    // escape if any. Two or more patterns, or none at all, are refused, because how they combine
    // would be undefined.
    if (quantifier == nullptr) {
      if (multi->patterns.size() != 1) {
        raise_user_exception(multi, "LIKE-MULTI-MISSING-QUANTIFIER",
                             "Multiple patterns after LIKE or ILIKE require ANY, ALL, or NONE (for "
                             "example `LIKE ANY "
                             "(pat1, pat2)` or `ILIKE ALL (pat1, pat2)`).");
      }
      register_single_like(self, ctx, ilike, {negated}, multi->patterns.front(), multi->escape);
      return;
    }
    // The three parts give names such as NOT_LIKE_ALL or ILIKE_ANY.
    const std::string function =
        std::string(negated ? "NOT_" : "") + (ilike ? "ILIKE_" : "LIKE_") + quantifier;
    // The predicate node itself stands for its patterns among the contexts, while the escape is
    // added only if present. The params differ in this: their third slot is filled either way,
    // with an empty value when there is no escape.
    std::vector<const ParseNode*> contexts{left, multi};
    if (multi->escape != nullptr) contexts.push_back(multi->escape);
    self.register_feature(
        ctx, function,
        list_of(
            {ref_of(self, left), refs_of(self, multi->patterns), ref_or_none(self, multi->escape)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = std::move(contexts)});
    return;
  }
  // The second parameter is the type written with the NULL test, or an empty value without one, so
  // both functions take two parameters.
  if (auto* null_test = dynamic_cast<OmrelParser::NullPredicateContext*>(predicate)) {
    self.register_feature(
        ctx, null_test->NOT() != nullptr ? "IS_NOT_NULL" : "IS_NULL",
        list_of({ref_of(self, left), ref_or_none(self, null_test->standaloneType())}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left}});
    return;
  }
  if (auto* displays = dynamic_cast<OmrelParser::DisplaysAsContext*>(predicate)) {
    self.register_feature(
        ctx, displays->NOT() != nullptr ? "NOT_DISPLAYS_AS" : "DISPLAYS_AS",
        list_of({ref_of(self, left), ref_of(self, displays->right)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left, displays->right}});
    return;
  }
  if (auto* distinct = dynamic_cast<OmrelParser::DistinctFromContext*>(predicate)) {
    self.register_feature(
        ctx, distinct->NOT() != nullptr ? "IS_NOT_DISTINCT_FROM" : "IS_DISTINCT_FROM",
        list_of({ref_of(self, left), ref_of(self, distinct->right)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left, distinct->right}});
  }
}

// --- chained calls ------------------------------------------------------------------------------

OMREL_EXIT(ChainableFunction) {
  // An absent name becomes an empty label, and the checks below also test `name`. A nameless call
  // therefore falls through to require_value at the end and fails there.
  const std::optional<std::string> name = CustomOmrelListener::get_text(ctx->function);
  const std::string label = name.value_or(std::string());
  if (name && (label == "TRANSFORM" || label == "RECURSE")) {
    raise_user_exception(ctx, "SYNTAX-ERROR-IN-CHAINABLE",
                         "Chained " + label + "() must use its dedicated syntax; use `." + label +
                             "(SELECT ...)`, not function-call argument lists.");
  }
  const ChainingOperatorEnum chaining = detect_chaining_operator(ctx);
  auto* base = ctx->chainableExpression();
  const std::vector<OmrelParser::ExpressionContext*> args = ctx->expression();
  // The base comes first and the written arguments follow, so `x.F(a, b)` has the contexts x, a,
  // b. Each branch below moves this vector into its registration and must return afterwards.
  std::vector<const ParseNode*> contexts{base};
  contexts.insert(contexts.end(), args.begin(), args.end());

  // These two take exactly one expression. The empty list fills their third parameter, for which
  // this call syntax offers no input.
  if (name && (label == "RELATED" || label == "RELATED_EXTEND")) {
    if (args.size() != 1) {
      raise_user_exception(
          ctx, "RELATED-CHAIN-ARG-COUNT",
          "Chained " + label +
              "() requires exactly one expression argument when using `.` / `->` / `|>` "
              "function-call syntax.");
    }
    self.register_feature(ctx, label,
                          list_of({ref_of(self, base), ref_of(self, args.front()), Value::list()}),
                          {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                           .chaining_operator = chaining,
                           .param_contexts = std::move(contexts)});
    return;
  }
  if (name && (label == "CARRY" || label == "EXTEND")) {
    // The names run parallel to the arguments, one empty entry each, since no alias is read in
    // this form. `x.CARRY(a, b)` gives [x, [a, b], [none, none]].
    Value as_names = Value::list();
    for (std::size_t i = 0; i < args.size(); ++i) as_names.as_list().append(Value());
    Value params = list_of({ref_of(self, base), refs_of(self, args), std::move(as_names)});
    // EXTEND has two more list parameters, both empty here: `x.EXTEND(a)` gives [x, [a], [none],
    // [], []].
    if (label == "EXTEND") {
      params.as_list().append(Value::list());
      params.as_list().append(Value::list());
    }
    self.register_feature(ctx, label, std::move(params),
                          {.stylistic_form = StylisticFormEnum::CHAINED_FUNCTION,
                           .chaining_operator = chaining,
                           .param_contexts = std::move(contexts)});
    return;
  }
  if (name &&
      (label == "VARIANT" || label == "MACRO" || label == "UDF" || label == "PREPARED_STATEMENT")) {
    raise_user_exception(
        ctx, "FUNCTION-NOT-SUPPORTED-AS-CHAINABLE",
        label + "() cannot be used as a chained `.` call; call it as a normal function instead.");
  }
  if (name && is_bind_function(label)) {
    raise_user_exception(ctx, "BIND-CONSTRUCT-INVALID-CHAINED-CALL",
                         label +
                             "() is only valid in FOR bindings with its dedicated syntax, not as a "
                             "chained `.` call.");
  }
  // The written name is kept unless it maps to an operator head, which then replaces it. The head
  // is a view and is copied into the string.
  std::string function = label;
  Value params;
  const std::optional<std::string_view> head =
      name ? operator_head_looking_like_function(label) : std::nullopt;
  // The params take one of three shapes. CONCAT_WS_FN and FORMAT_FN get the base and a list of the
  // arguments, [x, [a, b]]; other heads get a single list of operands, [[x, a, b]]; ordinary
  // functions get them flat, [x, a, b]. POSITION is excluded from the heads and keeps its own name
  // and the flat shape.
  if (head && label != "POSITION") {
    function = std::string(*head);
    if (function == "CONCAT_WS_FN" || function == "FORMAT_FN") {
      params = list_of({ref_of(self, base), refs_of(self, args)});
    } else {
      Value operands = list_of({ref_of(self, base)});
      for (const auto* arg : args) operands.as_list().append(ref_of(self, arg));
      params = list_of({std::move(operands)});
    }
  } else {
    params = list_of({ref_of(self, base)});
    for (const auto* arg : args) params.as_list().append(ref_of(self, arg));
  }
  // `function` is a plain string, empty for a nameless call, so the absence is taken from `name`
  // again; otherwise an empty name would pass the check.
  std::optional<std::string> checked = name ? std::optional<std::string>(function) : std::nullopt;
  const std::string registered =
      require_value(std::move(checked), ctx, "PARSER-MISSING-FUNCTION-NAME",
                    "Chained function call is missing a function name.");
  self.register_feature(ctx, registered, std::move(params),
                        {.stylistic_form = StylisticFormEnum::CHAINED_FUNCTION,
                         .chaining_operator = chaining,
                         .param_contexts = std::move(contexts)});
}

// --- CASE ---------------------------------------------------------------------------------------

Value when_list(CustomOmrelListener& self,
                const std::vector<OmrelParser::WhenThenClauseContext*>& clauses, bool then) {
  // Collects one side of each clause, in source order. The CASE handlers call it twice over the
  // same clauses, so entry i of both lists comes from the same clause: WHEN a THEN b WHEN c THEN d
  // gives [a, c] and [b, d].
  Value out = Value::list();
  for (const auto* clause : clauses)
    out.as_list().append(ref_of(self, then ? clause->then : clause->when));
  return out;
}

OMREL_EXIT(CaseWhen) {
  const auto clauses = ctx->whenThenClause();
  // Without ELSE the third parameter is an empty value, not left out.
  self.register_feature(ctx, "CASE_WHEN",
                        list_of({when_list(self, clauses, false), when_list(self, clauses, true),
                                 ref_or_none(self, ctx->elseExpression)}),
                        {.stylistic_form = StylisticFormEnum::KEYWORD});
}

OMREL_EXIT(CaseWhenValue) {
  // Like CASE_WHEN with the compared value put in front, which moves the conditions, results and
  // ELSE each one place to the right.
  Value base = ref_of(self, ctx->base);
  const auto clauses = ctx->whenThenClause();
  self.register_feature(
      ctx, "CASE_WHEN_VALUE",
      list_of({std::move(base), when_list(self, clauses, false), when_list(self, clauses, true),
               ref_or_none(self, ctx->elseExpression)}),
      {.stylistic_form = StylisticFormEnum::KEYWORD});
}

// --- EVAL_CONST and EVAL_AS_LITERAL -------------------------------------------------------------

// The expression of EVAL_CONST is walked with the value store closed (INSIDE_SQL_QUERY
// set); it survives only as its source text. Leaving it restores the marker of the
// closed subtree around it, if any (a TRANSFORM's inner query, another EVAL_CONST, a
// `*(...)` filter), so that nothing of the rest of that subtree leaks into the outer
// statement; outside any, the store opens again.
OMREL_ENTER(ExpressionConst) {
  // The marker must be set on entry, before the expression's children are walked; setting it on
  // exit would let them register first. An enclosing marker is overwritten, not saved here.
  self.global_state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("eval_const"));
}

// This runs before the exit of the surrounding EvalConst, because a child is left before its
// parent. EVAL_CONST itself is thus registered under the restored state, not under the marker of
// its own argument.
OMREL_EXIT(ExpressionConst) { leave_sql_scope(self, ctx); }

OMREL_EXIT(EvalConst) {
  auto* expression = require_tree_node(
      ctx->expressionConst(), ctx, "EVAL-CONST-MISSING-EXPR",
      "EVAL_CONST() requires an expression argument; the expression child is missing.");
  // Only the blanks around the expression are removed; those inside stay. The text is logged as a
  // string literal, and its hash stands where other handlers put a reference to the expression.
  const std::string text(pycompat::strip(get_input_stream(expression)));
  const std::string text_hash =
      self.global_state.get_hash_and_log(Value(text), "CustomStringLiteral");
  self.register_feature(ctx, "EVAL_CONST",
                        list_of({Value(text_hash), ref_of(self, ctx->standaloneType())}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// Unlike EVAL_CONST, the argument enters by its reference, so it must have been registered during
// the walk; no marker is set around it here.
OMREL_EXIT(EvalAsLiteral) {
  auto* expression = ctx->expression();
  self.register_feature(
      ctx, "EVAL_AS_LITERAL", list_of({ref_of(self, expression)}),
      {.stylistic_form = StylisticFormEnum::SPECIAL, .param_contexts = {expression}});
}

}  // namespace
}  // namespace lumora::parser
