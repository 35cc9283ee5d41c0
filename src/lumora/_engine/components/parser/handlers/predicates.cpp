// The listener's handlers of predicates.

#include <algorithm>
#include "pycompat/interned.hpp"
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

// Registers a feature for a predicate once the walk leaves it: the exit handler takes the second
// child of the Predicated node, matches its exact context class and registers a function name with
// its parameters under the Predicated node itself. Comparisons and LIKE go through helpers, since
// a chain of operators or an ESCAPE changes the shape of the parameters; the other kinds are built
// in the handler. Operands travel as references, and param_contexts carries the parse nodes they
// came from. A NOT becomes part of the function name, so the negated form is one feature and not a
// wrapper around another.
struct Negation {
  bool negated;
};

// LIKE or ILIKE against one pattern. Written with ESCAPE, the escape is kept: the call is
// the ANY form over the one pattern (the same test), whose third parameter is the escape;
// its details name the one-pattern function written, which the checks' messages name.
void register_single_like(CustomOmrelListener& self, OmrelParser::PredicatedContext* ctx,
                          bool ilike, Negation not_, antlr4::ParserRuleContext* pattern,
                          antlr4::ParserRuleContext* escape) {
  const ParseNode* left = ctx->leftExpr;
  // The name is built from both flags: negated with ilike gives NOT_ILIKE, neither gives LIKE. The
  // ESCAPE branch adds _ANY to it, as in NOT_ILIKE_ANY.
  std::string function = std::string(not_.negated ? "NOT_" : "") + (ilike ? "ILIKE" : "LIKE");
  if (escape != nullptr) {
    Value details = Value::dict({{"single_pattern_function"_pv, Value(function)}});
    // The pattern is wrapped in a list of its own to match the parameters of the multi-pattern
    // form: a LIKE p ESCAPE e becomes LIKE_ANY with [a, [p], e].
    self.register_feature(
        ctx, function + "_ANY",
        list_of({ref_of(self, left), list_of(ref_of(self, pattern)), ref_of(self, escape)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD,
         .stylistic_details = details,
         .param_contexts = {left, pattern, escape}});
    return;
  }
  // Without an escape the pattern stays a bare second parameter, and no details are needed because
  // the function name already is the one written.
  self.register_feature(
      ctx, function, list_of({ref_of(self, left), ref_of(self, pattern)}),
      {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left, pattern}});
}

// A single operator registers the function of that operator; otherwise the whole chain becomes one
// COMPARE_CHAIN. So a < b < c is one feature with left a, two operator tokens and the rights [b,
// c], not two comparisons joined together.
void register_comparison(CustomOmrelListener& self, OmrelParser::PredicatedContext* ctx,
                         OmrelParser::ComparisonChainedContext* chain) {
  const ParseNode* left = ctx->leftExpr;
  if (chain->operators.size() == 1) {
    OmrelParser::ComparisonOperatorContext* op = chain->operators.front();
    auto [function, digits] = self.get_corresponding_function_new(op);
    // The emptiness test comes first because front() on an empty vector is undefined.
    const ParseNode* right = chain->rights.empty() ? nullptr : chain->rights.front();
    Value params = list_of({ref_of(self, left), ref_of(self, right)});
    // The digits are a third parameter only when the operator carries them, so the list has two or
    // three entries and no placeholder.
    if (digits)
      params.as_list().append(
          Value(self.global_state.hash_value_and_log(Value(*digits), "CustomIntegerLiteral")));
    Value details;
    // NOT_EQUALS alone does not tell which spelling was used, so <> is noted in the details. For
    // other operators the details stay an empty Value.
    if (function == "NOT_EQUALS" && node_text(op).find("<>") != std::string::npos) {
      details = Value::dict({{"original_operator"_pv, Value("<>")}});
    }
    self.register_feature(ctx, function, std::move(params),
                          {.stylistic_form = StylisticFormEnum::OPERATOR,
                           .stylistic_details = details,
                           .param_contexts = {left, right}});
    return;
  }
  // These three lists run in parallel: index i in each belongs to the same operator and right
  // operand. An append to one needs an append to the others.
  Value operator_tokens = Value::list();
  Value rights = Value::list();
  Value digit_tokens = Value::list();
  std::vector<const ParseNode*> contexts{left};
  // Stopping at the shorter vector keeps both indexed reads in range when the tree holds unequal
  // numbers of operators and right operands.
  const std::size_t pairs = std::min(chain->operators.size(), chain->rights.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    auto [function, digits] = self.get_corresponding_function_new(chain->operators[i]);
    operator_tokens.as_list().append(
        Value(self.global_state.hash_value_and_log(Value(function), "KeywordLiteral")));
    rights.as_list().append(ref_of(self, chain->rights[i]));
    // A pair without digits still adds an empty Value, to keep the positions aligned: if only the
    // second of two operators has digits 2, the list is [empty, hash of 2].
    digit_tokens.as_list().append(
        digits ? Value(self.global_state.hash_value_and_log(Value(*digits), "CustomIntegerLiteral"))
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
  if (op == nullptr) return std::nullopt;
  const std::string text = op->getText();
  constexpr std::string_view kPrefix = "BETWEEN.";
  // A plain BETWEEN lacks the dot and ends here, with no precision.
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::int64_t value = 0;
  // Both pointers look into the local string, which has to stay alive and unchanged until the
  // parse is done.
  const char* begin = text.data() + kPrefix.size();
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  // The number must fill the rest of the token. BETWEEN.2 gives 2, while BETWEEN.2x stops early,
  // BETWEEN. has no digits and a number too large for 64 bits reports an error; these three return
  // no precision, just as a plain BETWEEN does.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

OMREL_EXIT(Predicated) {
  // With fewer than two children no predicate follows the operand, so there is nothing to
  // register, and children[1] would be out of range.
  if (ctx->children.size() < 2) return;
  antlr4::tree::ParseTree* predicate = ctx->children[1];
  const ParseNode* left = ctx->leftExpr;

  if (auto* chain = exact_context<OmrelParser::ComparisonChainedContext>(predicate)) {
    register_comparison(self, ctx, chain);
    return;
  }
  if (auto* between = exact_context<OmrelParser::BetweenContext>(predicate)) {
    const std::optional<std::int64_t> digits = between_digits(between->operator_);
    Value params =
        list_of({ref_of(self, left), ref_of(self, between->lower), ref_of(self, between->upper)});
    // A precision goes after both bounds: x BETWEEN.2 lo AND hi has the parameters [x, lo, hi,
    // hash of 2], and without it the list ends at hi.
    if (digits)
      params.as_list().append(
          Value(self.global_state.hash_value_and_log(Value(*digits), "CustomIntegerLiteral")));
    self.register_feature(ctx, has_token(between, OmrelParser::NOT) ? "NOT_BETWEEN" : "BETWEEN",
                          std::move(params),
                          {.stylistic_form = StylisticFormEnum::KEYWORD,
                           .param_contexts = {left, between->lower, between->upper}});
    return;
  }
  if (auto* in_list = exact_context<OmrelParser::InListContext>(predicate)) {
    // The listed expressions form one nested list, so the feature has two parameters whatever
    // their number: x IN (1, 2) gives [x, [1, 2]].
    self.register_feature(
        ctx, has_token(in_list, OmrelParser::NOT) ? "NOT_IN_LIST" : "IN_LIST",
        list_of({ref_of(self, left), refs_of(self, rule_children<OmrelParser::ExpressionContext>(
                                                       in_list, OmrelParser::RuleExpression))}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left}});
    return;
  }
  if (auto* like = exact_context<OmrelParser::LikeContext>(predicate)) {
    register_single_like(self, ctx, has_token(like, OmrelParser::ILIKE),
                         {has_token(like, OmrelParser::NOT)}, like->pattern, like->escape);
    return;
  }
  if (auto* multi = exact_context<OmrelParser::LikeMultiContext>(predicate)) {
    const bool ilike = has_token(multi, OmrelParser::ILIKE);
    const bool negated = has_token(multi, OmrelParser::NOT);
    const char* quantifier = has_token(multi, OmrelParser::ANY)    ? "ANY"
                             : has_token(multi, OmrelParser::ALL)  ? "ALL"
                             : has_token(multi, OmrelParser::NONE) ? "NONE"
                                                                   : nullptr;
    // This must be settled before the function name is built, since appending a null quantifier to
    // a string is undefined. One pattern without a quantifier is registered exactly as a plain
    // LIKE; several, or none, are refused.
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
    const std::string function =
        std::string(negated ? "NOT_" : "") + (ilike ? "ILIKE_" : "LIKE_") + quantifier;
    // The node of the whole predicate stands for the patterns here, and the escape joins only if
    // written. The parameters differ: they keep three slots, the last one filled by ref_or_none.
    std::vector<const ParseNode*> contexts{left, multi};
    if (multi->escape != nullptr) contexts.push_back(multi->escape);
    self.register_feature(
        ctx, function,
        list_of(
            {ref_of(self, left), refs_of(self, multi->patterns), ref_or_none(self, multi->escape)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = std::move(contexts)});
    return;
  }
  if (auto* null_test = exact_context<OmrelParser::NullPredicateContext>(predicate)) {
    // The second parameter is the optional type after the test; its slot is kept when no type is
    // written, so the list has two entries either way.
    self.register_feature(
        ctx, has_token(null_test, OmrelParser::NOT) ? "IS_NOT_NULL" : "IS_NULL",
        list_of({ref_of(self, left), ref_or_none(self, null_test->standaloneType())}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left}});
    return;
  }
  if (auto* displays = exact_context<OmrelParser::DisplaysAsContext>(predicate)) {
    self.register_feature(
        ctx, has_token(displays, OmrelParser::NOT) ? "NOT_DISPLAYS_AS" : "DISPLAYS_AS",
        list_of({ref_of(self, left), ref_of(self, displays->right)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left, displays->right}});
    return;
  }
  if (auto* distinct = exact_context<OmrelParser::DistinctFromContext>(predicate)) {
    self.register_feature(
        ctx, has_token(distinct, OmrelParser::NOT) ? "IS_NOT_DISTINCT_FROM" : "IS_DISTINCT_FROM",
        list_of({ref_of(self, left), ref_of(self, distinct->right)}),
        {.stylistic_form = StylisticFormEnum::KEYWORD, .param_contexts = {left, distinct->right}});
  }
}

}  // namespace
}  // namespace lumora::parser
