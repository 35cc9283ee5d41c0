// The listener's handlers of the special call forms, first half: EXTEND and CARRY,
// RELATED, VARIANT, MACRO and PREPARED_STATEMENT, UDF, INDEX and the bracket access
// operators, EXTRACT of a date part and POSITION IN, the concatenations and ZIP, the
// variadic value forms, ARRAY_MERGE and the aggregates.
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/antlr/listener_handlers_calls.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::StylisticFormEnum;

// The braced lists passed in are evaluated left to right, so the ref_of and get_hash_and_log calls
// written inside one run in the order they are read, which plain function arguments would not
// promise. The position of an element is its parameter slot, so a value that is absent must still
// be passed as an empty Value.
Value list_of(std::vector<Value> items) { return Value::list(std::move(items)); }

// --- EXTEND and CARRY -------------------------------------------------------------------------

void reject_on_with_equi_join_clauses(const ParseNode* ctx, std::string_view error_code,
                                      std::string_view function_label, bool has_on, bool has_via,
                                      bool has_bind_to) {
  // Only ON together with one of the other two is refused. ON with bound features alone raises,
  // while VIA with bound features and no ON passes, as does a call with no join clause.
  if (has_on && (has_via || has_bind_to)) {
    raise_user_exception(
        ctx, std::string(error_code),
        std::string(function_label) +
            " accepts one join specification: use ON for a match predicate or VIA for an equi key, "
            "not both.");
  }
}

// The chain node (base, operator, chained call) of a chained form, and its base.
struct Chain {
  // Both pointers are borrowed from the parse tree; a Chain owns nothing and must not outlive it.
  OmrelParser::ChainableFeatureExpressionContext* node;
  antlr4::ParserRuleContext* base;
};
// The chained call node holds only its own arguments, so the base has to be fetched through the
// parent. The prefix builds the error codes: "CARRY" gives CARRY-CHAIN-NO-PARENT and
// CARRY-CHAIN-NO-BASE.
Chain require_chain(antlr4::ParserRuleContext* ctx, std::string_view code_prefix,
                    std::string_view label, std::string_view parent_message) {
  // The cast gives null both for a missing parent and for a parent of another type, so one check
  // covers the two cases. It must come first because the base is read through node.
  auto* node = require_tree_node(
      dynamic_cast<OmrelParser::ChainableFeatureExpressionContext*>(ctx->parent), ctx,
      std::string(code_prefix) + "-CHAIN-NO-PARENT", std::string(parent_message));
  auto* base = require_tree_node(
      node->chainableExpression(), ctx, std::string(code_prefix) + "-CHAIN-NO-BASE",
      "Chained " + std::string(label) +
          "() requires a base expression on the left of the chain operator; none was found.");
  return {node, base};
}

// Shared by the standalone and the chained form, whose contexts are different types with the same
// on, binding_fields and binding_features members, hence the template. The items come as an
// argument because the two contexts expose them differently. The registered node is the one the
// feature is recorded for, and an empty chaining operator selects the SPECIAL style.
template <class Context>
void exit_extend(CustomOmrelListener& self, Context* ctx, const ParseNode* base,
                 const std::vector<OmrelParser::RowValueFieldContext*>& items,
                 const ParseNode* registered,
                 std::optional<shared::ChainingOperatorEnum> chaining) {
  // An empty list is turned into a null pointer, so a clause that was not written reaches the
  // parameter builder as absent and not as an empty list. The pointers refer to members of ctx and
  // are used only during this call.
  const std::vector<OmrelParser::FieldIdentifierContext*>* fields =
      ctx->binding_fields.empty() ? nullptr : &ctx->binding_fields;
  const std::vector<OmrelParser::ExpressionContext*>* features =
      ctx->binding_features.empty() ? nullptr : &ctx->binding_features;
  Value params = build_extend_register_params(self, ctx->on, base, items, fields, features);
  self.register_feature(registered, "EXTEND", std::move(params),
                        {.stylistic_form = chaining ? StylisticFormEnum::CHAINED_OPERATOR
                                                    : StylisticFormEnum::SPECIAL,
                         .chaining_operator = chaining});
}

OMREL_EXIT(ExtendFunction) {
  // The refusals run before any reference is built or anything is registered, so a rejected call
  // leaves no feature behind from this handler.
  reject_extend_inside_transform_cua(ctx);
  reject_on_with_equi_join_clauses(ctx, "EXTEND-ON-WITH-VIA", "EXTEND()", ctx->on != nullptr,
                                   !ctx->binding_fields.empty(), !ctx->binding_features.empty());
  auto* base =
      require_tree_node(ctx->base, ctx, "EXTEND-NO-BASE", "EXTEND() requires a base expression.");
  // The call node is both the source of the clauses and the node registered; nullopt marks it as
  // not chained.
  exit_extend(self, ctx, base, ctx->add, ctx, std::nullopt);
}

// Differs from the standalone handler in where the base comes from and in what is registered: the
// feature belongs to the whole chain node (base, operator, call), because the base on the left is
// part of its value.
OMREL_EXIT(ChainedExtendFunction) {
  reject_extend_inside_transform_cua(ctx);
  const Chain chain = require_chain(
      ctx, "EXTEND", "EXTEND",
      "Chained EXTEND() requires a surrounding chain context; the parent expression is missing.");
  reject_on_with_equi_join_clauses(ctx, "EXTEND-ON-WITH-VIA", "EXTEND()", ctx->on != nullptr,
                                   !ctx->binding_fields.empty(), !ctx->binding_features.empty());
  exit_extend(self, ctx, chain.base, ctx->rowValueField(), chain.node,
              detect_chaining_operator(chain.node));
}

// Builds three slots: the base, the item values and the item names. Values and names are parallel
// lists, matched by index, and the references of all values are taken before the first name is
// hashed. An item x named a followed by an unnamed y gives values [x, y] and names [a, none].
Value carry_params(CustomOmrelListener& self, const ParseNode* base,
                   const std::vector<OmrelParser::RowValueFieldContext*>& items) {
  Value base_ref = ref_of(self, base);
  Value values = Value::list();
  for (const auto* item : items) values.as_list().append(ref_of(self, row_field_expr(item)));
  Value names = Value::list();
  for (const auto* item : items) {
    const ParseNode* name = row_field_name(item);
    // An unnamed item still adds an empty Value. Skipping it would shift the later names onto the
    // wrong values.
    names.as_list().append(name != nullptr
                               ? Value(self.global_state.get_hash_and_log(name, "FieldLiteral"))
                               : Value());
  }
  return list_of({std::move(base_ref), std::move(values), std::move(names)});
}

OMREL_EXIT(CarryFunction) {
  self.register_feature(ctx, "CARRY", carry_params(self, ctx->base, ctx->add),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_EXIT(ChainedCarryFunction) {
  const Chain chain = require_chain(
      ctx, "CARRY", "CARRY",
      "Chained CARRY() requires a surrounding chain context; the parent expression is missing.");
  // The same parameter layout as the standalone form, so the two differ only in the node
  // registered and in the stylistic fields.
  Value params = carry_params(self, chain.base, ctx->rowValueField());
  self.register_feature(chain.node, "CARRY", std::move(params),
                        {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                         .chaining_operator = detect_chaining_operator(chain.node)});
}

// --- RELATED ----------------------------------------------------------------------------------

std::string related_label(const antlr4::Token* function) {
  // The keyword is used as written, both as the registered feature name and in error messages. A
  // missing or empty token falls back to RELATED.
  const std::optional<std::string> text = token_text(function);
  return text && !text->empty() ? *text : std::string("RELATED");
}

// The slot is always a list, of one element or of none, so a missing binding feature is an empty
// list here and not an empty Value. RelatedFunction relies on this when it asks for the size.
Value related_binding_features_param(CustomOmrelListener& self, const ParseNode* binding_feature) {
  Value out = Value::list();
  if (binding_feature != nullptr) out.as_list().append(ref_of(self, binding_feature));
  return out;
}

OMREL_EXIT(RelatedFunction) {
  const std::string label = related_label(ctx->function);
  reject_related_inside_transform_cua(ctx, label);
  // Refused before the general join check, so RELATED_EXTEND with ON gets this message even when a
  // base or a binding feature is also present.
  if (label == "RELATED_EXTEND" && ctx->on != nullptr) {
    raise_user_exception(ctx, "RELATED-EXTEND-ON-UNSUPPORTED",
                         "RELATED_EXTEND() does not support ON; use RELATED(<aggregate> ON "
                         "<predicate>) for a non-equi "
                         "match predicate.");
  }
  // Built ahead of the join check because the size of this list is what tells that check whether a
  // binding feature was given.
  Value bind_to = related_binding_features_param(self, ctx->binding_feature);
  // In this form the base plays the part that VIA plays in EXTEND: a call has either a base to
  // match on or an ON predicate, so a present base is passed as has_via.
  reject_on_with_equi_join_clauses(ctx, "RELATED-ON-WITH-VIA", label + "()", ctx->on != nullptr,
                                   ctx->base != nullptr, bind_to.as_list().size() > 0);
  // The base may be missing, as it is in the ON form, and then leaves an empty Value in its slot.
  // The add list is tested before front() is called, since front() on an empty vector is
  // undefined.
  Value params =
      list_of({ref_or_none(self, ctx->base),
               ctx->add.empty() ? Value() : ref_of(self, ctx->add.front()), std::move(bind_to)});
  // Only RELATED itself has a fourth slot, for the ON predicate, and it is filled with an empty
  // Value when ON is absent. Other labels stay at three slots.
  if (label == "RELATED") params.as_list().append(ref_or_none(self, ctx->on));
  self.register_feature(ctx, label, std::move(params),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_EXIT(ChainedRelatedFunction) {
  const std::string label = related_label(ctx->function);
  reject_related_inside_transform_cua(ctx, label);
  // With a base on the left there is already something to match on, so ON is refused outright here
  // instead of being weighed against the other clauses.
  if (ctx->on != nullptr) {
    raise_user_exception(ctx, "RELATED-ON-CHAINED-UNSUPPORTED",
                         "The chained form base." + label +
                             "(...) does not support ON; use the standalone form " + label +
                             "(<aggregate> ON <predicate>) for a non-equi match predicate.");
  }
  // The error codes use the fixed RELATED prefix whatever label was written; the label still
  // decides the registered name below.
  const Chain chain = require_chain(
      ctx, "RELATED", "RELATED",
      "Chained RELATED() requires a surrounding chain context; the parent expression is missing.");
  Value params = list_of({ref_of(self, chain.base),
                          ctx->add.empty() ? Value() : ref_of(self, ctx->add.front()),
                          related_binding_features_param(self, ctx->binding_feature)});
  self.register_feature(chain.node, label, std::move(params),
                        {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                         .chaining_operator = detect_chaining_operator(chain.node)});
}

// --- VARIANT, MACRO and PREPARED_STATEMENT --------------------------------------------------

Value feature_name_token(CustomOmrelListener& self, const ParseNode* identifier) {
  // The feature is recorded by the text of its name and not by a reference to an expression,
  // unlike the values that go through ref_of. An identifier without text is recorded as an empty
  // string.
  return Value(self.global_state.get_hash_and_log(
      Value(get_text(identifier).value_or(std::string())), "FeatureLiteral"));
}

// Origins and replacements are paired by position: replacing a and b with x and y gives origins
// [a, b] as name tokens and replacements [x, y] as references. The length check runs first, so
// nothing is built for an uneven pair of lists.
OMREL_EXIT(VariantFunction) {
  // The origins are replaced one for one; lists of different lengths have no meaning.
  if (ctx->origin.size() != ctx->replacement.size()) {
    raise_user_exception(
        ctx, "VARIANT-REPLACING-LENGTH-MISMATCH",
        "VARIANT() needs one replacement per replaced feature; got " +
            std::to_string(ctx->origin.size()) + " feature(s) after REPLACING and " +
            std::to_string(ctx->replacement.size()) + " replacement(s) after WITH.");
  }
  Value base = ref_of(self, ctx->base);
  Value origins = Value::list();
  for (const auto* origin : ctx->origin) origins.as_list().append(feature_name_token(self, origin));
  Value replacements = refs_of(self, ctx->replacement);
  self.register_feature(ctx, "VARIANT",
                        list_of({std::move(base), std::move(origins), std::move(replacements)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

// The inputs are name tokens, as in VARIANT and PREPARED_STATEMENT; only the base is a reference.
OMREL_EXIT(MacroFunction) {
  Value base = ref_of(self, ctx->base);
  Value inputs = Value::list();
  for (const auto* input : ctx->input) inputs.as_list().append(feature_name_token(self, input));
  self.register_feature(ctx, "MACRO", list_of({std::move(base), std::move(inputs)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

// The input groups are flattened into two parallel lists, the feature names and the number of the
// group each came from. Groups (a) and (b, c) give inputs [a, b, c] and positions [1, 2, 2], so
// the grouping can be rebuilt from the flat lists.
OMREL_EXIT(PreparedStatementFunction) {
  Value inputs = Value::list();
  Value positions = Value::list();
  std::int64_t group = 0;
  for (auto* item : ctx->input) {
    // Raised before use, so positions start at 1. Features of one group share its number, and a
    // group without features would still use one up.
    ++group;
    for (auto* feature : item->featureIdentifier()) {
      inputs.as_list().append(feature_name_token(self, feature));
      positions.as_list().append(
          Value(self.global_state.get_hash_and_log(Value(group), "CustomIntegerLiteral")));
    }
  }
  // The properties are processed before the reference to the base is taken, although their slots
  // come after it in the parameters.
  Value properties = properties_as_params(self, ctx, ctx->properties(), {"LOGGING_LEVEL"});
  Value params = list_of({ref_of(self, ctx->base), std::move(inputs), std::move(positions)});
  // Each property takes a top-level slot of its own after the three fixed ones, rather than one
  // nested list, so the order in which properties_as_params returns them is part of the layout.
  for (const Value& slot : properties.as_list()) params.as_list().append(slot);
  self.register_feature(ctx, "PREPARED_STATEMENT", std::move(params),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

// --- UDF ------------------------------------------------------------------------------------

std::string normalised_name(const ParseNode* identifier) {
  // Upper-casing makes names that differ only in case equal, for the comparison of signatures as
  // well as for the recorded parameter and dialect names. Missing text becomes an empty string.
  return pycompat::upper(get_text(identifier).value_or(std::string()));
}

// Keeps the declared order and leaves the types out, so two overloads with different types compare
// equal as long as their parameters are named alike.
std::vector<std::string> signature_names(const OmrelParser::UdfSignatureContext* signature) {
  std::vector<std::string> names;
  for (const auto* param : signature->params) names.push_back(normalised_name(param->name));
  return names;
}

// Registers four slots: parameter names, signatures, dialects and bodies. The names are stored
// once, which is why all signatures must agree on them. Dialects and bodies are parallel lists,
// one entry for each implementation.
OMREL_EXIT(UdfFunction) {
  // This check also protects the front() call below, which needs at least one signature.
  if (ctx->signatures.empty()) {
    raise_user_exception(
        ctx, "UDF-NO-SIGNATURES",
        "UDF() requires at least one SIGNATURE (param TYPE, ...) RETURNS TYPE clause.");
  }
  if (ctx->implementations.empty()) {
    raise_user_exception(ctx, "UDF-NO-IMPLEMENTATION",
                         "UDF() requires at least one IMPLEMENTED AS <dialect> SQL (...) clause.");
  }
  const std::vector<std::string> names = signature_names(ctx->signatures.front());
  for (std::size_t i = 1; i < ctx->signatures.size(); ++i) {
    // The vector comparison covers count, names and order at once. Against a first signature (a,
    // b), the signature (A, B) matches after upper-casing, while (b, a) and (a) are refused.
    if (signature_names(ctx->signatures[i]) != names) {
      raise_user_exception(
          ctx, "UDF-SIGNATURE-PARAM-MISMATCH",
          "UDF() requires every SIGNATURE to use the same parameter names and order.");
    }
  }
  Value signatures = Value::list();
  for (const auto* signature : ctx->signatures) {
    Value entry = Value::list();
    for (const auto* param : signature->params)
      entry.as_list().append(ref_of(self, param->paramType));
    // The return type goes last in the entry, after the parameter types: (a T1, b T2) returning R
    // becomes [T1, T2, R]. A signature without parameters is just [R], so a reader can always take
    // the last element as the return type.
    entry.as_list().append(ref_of(self, signature->returnType));
    signatures.as_list().append(std::move(entry));
  }
  std::vector<std::string> dialects;
  std::vector<std::string> bodies;
  for (auto* implementation : ctx->implementations) {
    // DEFAULT is refused inside the loop, so a single one anywhere among the implementations
    // rejects the whole call before the names, dialects and bodies are hashed.
    if (implementation->DEFAULT() != nullptr) {
      raise_user_exception(ctx, "UDF-DEFAULT-NOT-ALLOWED",
                           "UDF() does not accept DEFAULT IMPLEMENTED AS; declare IMPLEMENTED AS "
                           "<dialect> SQL (...) for "
                           "each backend that should run this UDF.");
    }
    dialects.push_back(normalised_name(implementation->dialect));
    // The body is taken as source text, not as a reference to a parsed expression, and its first
    // and last characters, the enclosing parentheses, are cut off. "(SELECT 1)" has 10 characters,
    // so substr(1, 8) leaves "SELECT 1".
    std::string body = get_input_stream(implementation->sqlBody);
    // The size test is needed because size() - 2 is unsigned and would wrap for shorter texts, and
    // substr(1) on an empty string throws. Such texts give an empty body.
    bodies.push_back(body.size() >= 2 ? body.substr(1, body.size() - 2) : std::string());
  }
  Value name_tokens = Value::list();
  for (const std::string& name : names) {
    name_tokens.as_list().append(
        Value(self.global_state.get_hash_and_log(Value(name), "CustomStringLiteral")));
  }
  Value dialect_tokens = Value::list();
  for (const std::string& dialect : dialects) {
    dialect_tokens.as_list().append(
        Value(self.global_state.get_hash_and_log(Value(dialect), "CustomStringLiteral")));
  }
  // Bodies are hashed under QueryLiteral, unlike the names and dialects, which are plain string
  // literals.
  Value body_tokens = Value::list();
  for (const std::string& body : bodies) {
    body_tokens.as_list().append(
        Value(self.global_state.get_hash_and_log(Value(body), "QueryLiteral")));
  }
  self.register_feature(ctx, "UDF",
                        list_of({std::move(name_tokens), std::move(signatures),
                                 std::move(dialect_tokens), std::move(body_tokens)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

// --- INDEX and the bracket access operators -------------------------------------------------

OMREL_EXIT(IndexFunction) {
  // The keyword itself becomes the registered feature name, so there is no default to fall back on
  // and a missing token is an error.
  const std::string name =
      require_value(token_text(ctx->function), ctx, "PARSER-MISSING-INDEX-FUNCTION",
                    "INDEX function call is missing a function name.");
  Value base = ref_of(self, ctx->base);
  // The key is recorded as a field name taken from the node, not as a reference to a value.
  Value key(self.global_state.get_hash_and_log(ctx->col, "FieldLiteral"));
  self.register_feature(ctx, name, list_of({std::move(base), std::move(key)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(AccessOperatorRange) {
  auto* range = require_tree_node(
      ctx->extractSpec, ctx, "PARSER-MISSING-EXTRACT-RANGE",
      "Range access requires an extract specification; the parser did not attach one.");
  // A bound that was left out becomes an empty Value, so the parameters always have four slots. A
  // range with only a begin of 2 is registered as base, 2, none, none, which keeps "not given"
  // apart from an explicit number.
  auto bound = [&](const ParseNode* number) {
    return number != nullptr ? Value(self.global_state.get_hash_and_log(number, "IntegerLiteral"))
                             : Value();
  };
  Value begin = bound(range->begin);
  Value end = bound(range->end);
  Value step = bound(range->step);
  self.register_feature(ctx, "SLICE_END",
                        list_of({ref_of(self, ctx->chainableExpression()), std::move(begin),
                                 std::move(end), std::move(step)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// The number of positions selects both the feature and the shape of its second slot: one position
// 3 gives ELEMENT_AT_POS with a bare 3, while 3 and 5 give ELEMENTS_AT_POS with the list [3, 5].
OMREL_EXIT(AccessOperatorIndexes) {
  auto* indexes = require_tree_node(
      ctx->extractSpec, ctx, "PARSER-MISSING-EXTRACT-INDEXES",
      "Index access requires an extract specification; the parser did not attach one.");
  Value positions = Value::list();
  for (const auto* element : indexes->elements) {
    positions.as_list().append(
        Value(self.global_state.get_hash_and_log(element, "IntegerLiteral")));
  }
  Value base = ref_of(self, ctx->chainableExpression());
  if (positions.as_list().size() == 1) {
    self.register_feature(ctx, "ELEMENT_AT_POS", list_of({std::move(base), positions.as_list()[0]}),
                          {.stylistic_form = StylisticFormEnum::OPERATOR});
    // Without this return the same node would be registered a second time, with a base that has
    // already been moved from.
    return;
  }
  self.register_feature(ctx, "ELEMENTS_AT_POS", list_of({std::move(base), std::move(positions)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// As with indexes, one field and several fields use different shapes, but under the same feature
// name EXTRACT. The slots are base, an empty slot, name and alias; with several fields the last
// three are lists of equal length.
OMREL_EXIT(AccessOperatorFields) {
  auto* fields = require_tree_node(
      ctx->extractSpec, ctx, "PARSER-MISSING-EXTRACT-FIELDS",
      "Field access requires an extract specification; the parser did not attach one.");
  std::vector<Value> names;
  for (const auto* element : fields->elements) {
    names.emplace_back(self.global_state.get_hash_and_log(element->fieldname, "FieldLiteral"));
  }
  std::vector<Value> aliases;
  for (const auto* element : fields->elements) {
    // An empty Value stands in for a missing alias, so that aliases stay aligned with names.
    aliases.push_back(element->as_fieldname != nullptr ? Value(self.global_state.get_hash_and_log(
                                                             element->as_fieldname, "FieldLiteral"))
                                                       : Value());
  }
  Value base = ref_of(self, ctx->chainableExpression());
  Value params;
  // A single field a is stored bare: base, none, a and its alias. Fields a (alias x) and b give
  // base, [none, none], [a, b], [x, none].
  if (names.size() == 1) {
    params = list_of({std::move(base), Value(), names.front(), aliases.front()});
  } else {
    // Sized from names before names is moved into the parameters on the next statement.
    std::vector<Value> nones(names.size());
    params = list_of({std::move(base), Value::list(std::move(nones)), Value::list(std::move(names)),
                      Value::list(std::move(aliases))});
  }
  self.register_feature(ctx, "EXTRACT", std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// --- EXTRACT of a date part and POSITION IN -------------------------------------------------

struct DateUnit {
  // The spelling that gets registered; whichever of the accepted names was written is replaced by
  // it.
  std::string_view canonical;
  std::array<std::string_view, 3> names;  // empty texts pad the shorter lists
};
// The accepted names are in upper case because the lookup compares exactly. The order of the rows
// is also the order in which the error message for an unknown unit lists them.
constexpr std::array<DateUnit, 14> kDateUnits = {{
    {"YEAR", {"YEAR", "YEARS", ""}},
    {"MONTH", {"MONTH", "MONTHS", ""}},
    {"DAY", {"DAY", "DAYS", ""}},
    {"HOUR", {"HOUR", "HOURS", ""}},
    {"MINUTE", {"MINUTE", "MINUTES", ""}},
    {"SECOND", {"SECOND", "SECONDS", ""}},
    {"MILLISECOND", {"MILLISECOND", "MILLISECONDS", ""}},
    {"MICROSECOND", {"MICROSECOND", "MICROSECONDS", ""}},
    {"NANOSECOND", {"NANOSECOND", "NANOSECONDS", ""}},
    {"QUARTER", {"QUARTER", "QUARTERS", ""}},
    {"WEEK", {"WEEK", "WEEKS", ""}},
    {"DOW", {"DAYOFWEEK", "DAY_OF_WEEK", "DOW"}},
    {"DOY", {"DAYOFYEAR", "DAY_OF_YEAR", "DOY"}},
    {"YOW", {"YEAROFWEEK", "YEAR_OF_WEEK", "YOW"}},
}};

std::optional<std::string_view> canonical_date_unit(std::string_view name) {
  // Needed because of the padding: an empty name would equal the "" in the first row and be taken
  // for YEAR.
  if (name.empty()) return std::nullopt;
  for (const DateUnit& unit : kDateUnits) {
    for (std::string_view accepted : unit.names) {
      // The result is a view of a string literal in the constant table, so it stays valid after
      // the call.
      if (accepted == name) return unit.canonical;
    }
  }
  return std::nullopt;
}

OMREL_EXIT(ExtractDateFunction) {
  if (ctx->unit == nullptr) {
    raise_user_exception(
        ctx, "DATE-UNIT-IS-MISSING",
        "INTERVAL or date extraction requires a unit keyword (for example DAY, HOUR, MINUTE); none "
        "was found.");
  }
  // Both spellings are kept. For "days", the upper-case DAYS finds the canonical DAY, which
  // becomes the parameter, while "days" itself survives only as a stylistic detail.
  const std::string written = get_text(ctx->unit).value_or(std::string());
  const std::string upper = pycompat::upper(written);
  const std::optional<std::string_view> canonical = canonical_date_unit(upper);
  if (!canonical) {
    std::string units;
    for (const DateUnit& unit : kDateUnits) {
      // The separator goes in front of each unit except the first, so the list neither starts nor
      // ends with a comma.
      if (!units.empty()) units += ", ";
      units += unit.canonical;
    }
    raise_user_exception(ctx, "DATE-UNIT-NOT-RECOGNIZED",
                         "Date or interval unit " + pycompat::repr_str(upper) +
                             " is not recognized; use a supported unit keyword among: " + units +
                             ".");
  }
  Value base = ref_of(self, ctx->base);
  Value unit(self.global_state.get_hash_and_log(Value(*canonical), "CustomStringLiteral"));
  // The parameters hold only the canonical unit, so day and DAYS on the same base give the same
  // parameters and differ in the stylistic detail alone.
  self.register_feature(
      ctx, "DATE_PART", list_of({std::move(base), std::move(unit)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR,
       .stylistic_details =
           Value::dict({{Value("extract_date_unit_text"), Value(pycompat::strip(written))}})});
}

OMREL_EXIT(PositionIn) {
  self.register_feature(ctx, "POSITION",
                        list_of({ref_of(self, ctx->expr), ref_of(self, ctx->search)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// --- concatenations and ZIP -------------------------------------------------------------------

std::vector<ParseNode*> expression_children(const CustomOmrelListener& self, const ParseNode* ctx) {
  // Picks the one group named Expression from the children grouped by class name. The vector is
  // returned by value, so it does not depend on the grouping after the call, and a node without
  // such children gives an empty vector.
  for (auto& [class_name, nodes] : self.get_children_by_classname(ctx)) {
    if (class_name == "Expression") return nodes;
  }
  return {};
}

// The two operands are wrapped in one list, the layout that ConcatsFunction gives a keyword
// without a special case. The INFIX detail is what records that the operator form was written.
OMREL_EXIT(Concatenation) {
  self.register_feature(
      ctx, "CONCAT_FN", list_of({list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)})}),
      {.stylistic_form = StylisticFormEnum::OPERATOR,
       .stylistic_details = Value::dict({{Value("concat_style"), Value("INFIX")}})});
}

// Two layouts are possible. FORMAT, PRINTF and CONCAT_WS treat their first argument apart from the
// rest, so s, a, b becomes [s, [a, b]]; other keywords put all arguments into one list, [[s, a,
// b]].
OMREL_EXIT(ConcatsFunction) {
  const std::vector<ParseNode*> arguments = expression_children(self, ctx);
  const std::string keyword = token_text(ctx->function).value_or(std::string());
  Value details;
  std::string function;
  // Both spellings register as FORMAT_FN, so the detail is the only place where the written
  // keyword is kept.
  if (keyword == "FORMAT" || keyword == "PRINTF") {
    function = "FORMAT_FN";
    details = Value::dict({{Value("original_function_name"), Value(keyword)}});
  } else if (keyword == "CONCAT_WS") {
    function = "CONCAT_WS_FN";
  }
  Value params;
  // A function name set above doubles as the sign that the split layout applies; a new keyword
  // that sets it gets that layout too.
  if (!function.empty()) {
    Value rest = Value::list();
    // Starts at 1 because the first argument has its own slot. With no arguments the loop does not
    // run, and the slots become an empty Value and an empty list.
    for (std::size_t i = 1; i < arguments.size(); ++i)
      rest.as_list().append(ref_of(self, arguments[i]));
    params =
        list_of({arguments.empty() ? Value() : ref_of(self, arguments.front()), std::move(rest)});
  } else {
    function = keyword + "_FN";
    params = list_of({refs_of(self, arguments)});
  }
  self.register_feature(
      ctx, function, std::move(params),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .stylistic_details = details});
}

OMREL_EXIT(ArrayConcatFunction) {
  Value arrays = refs_of(self, expression_children(self, ctx));
  // Stays an empty Value when no dedup fields were written, so absence is not recorded as an empty
  // list.
  Value dedups;
  if (!ctx->dedups.empty()) {
    dedups = Value::list();
    for (const auto* field : ctx->dedups) {
      dedups.as_list().append(Value(self.global_state.get_hash_and_log(field, "FieldLiteral")));
    }
  }
  self.register_feature(ctx, "ARRAY_CONCAT_FN", list_of({std::move(arrays), std::move(dedups)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// Values and names are parallel lists in element order. Unlike carry_params, no null test is made
// on the name: the node goes straight to get_hash_and_log, with true as the third argument.
OMREL_EXIT(ZipFunction) {
  Value values = Value::list();
  for (const auto* element : ctx->array)
    values.as_list().append(ref_of(self, row_field_expr(element)));
  Value names = Value::list();
  for (const auto* element : ctx->array) {
    names.as_list().append(
        Value(self.global_state.get_hash_and_log(row_field_name(element), "FieldLiteral", true)));
  }
  self.register_feature(ctx, "ZIP_FN", list_of({std::move(values), std::move(names)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// --- the variadic value forms ---------------------------------------------------------------

OMREL_EXIT(CoalesceFunction) {
  // All arguments sit in one list in a single slot, so the parameter count does not change with
  // the number of arguments. The handlers below that take a variable number of values use the same
  // layout.
  self.register_feature(ctx, "COALESCE_FN", list_of({refs_of(self, ctx->expr)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(MergeFunction) {
  self.register_feature(ctx, "MERGE_FN", list_of({refs_of(self, ctx->expr)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(LeastGreatestFunction) {
  // The written keyword builds the name, so LEAST becomes LEAST_FN; a missing token would leave
  // just "_FN".
  self.register_feature(ctx, token_text(ctx->function).value_or(std::string()) + "_FN",
                        list_of({refs_of(self, ctx->expr)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(MultiBooleanFunction) {
  const std::string keyword = token_text(ctx->function).value_or(std::string());
  std::string function = keyword + "_FN";
  Value details;
  // The two array keywords get names of their own, ALL_FN and ANY_FN, and the written keyword goes
  // into the details. For the other keywords the name itself still shows what was written, and
  // details stays empty.
  if (keyword == "ARRAY_BOOL_AND" || keyword == "ARRAY_BOOL_OR") {
    function = keyword == "ARRAY_BOOL_AND" ? "ALL_FN" : "ANY_FN";
    details = Value::dict({{Value("original_function_name"), Value(keyword)}});
  }
  self.register_feature(
      ctx, function, list_of({refs_of(self, ctx->expr)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .stylistic_details = details});
}

// --- ARRAY_MERGE ----------------------------------------------------------------------------

OMREL_EXIT(ArrayMergeFunction) {
  const bool has_via = ctx->via != nullptr;
  const bool has_on = ctx->on != nullptr;
  // Neither clause means a plain merge with a single slot. Handling it first leaves three cases
  // below: both, which is refused, VIA alone and ON alone.
  if (!has_via && !has_on) {
    self.register_feature(ctx, "ARRAY_MERGE_FN", list_of({refs_of(self, ctx->expr)}),
                          {.stylistic_form = StylisticFormEnum::OPERATOR});
    return;
  }
  if (has_via && has_on) {
    raise_user_exception(
        ctx, "ARRAY-MERGE-VIA-WITH-ON",
        "ARRAY_MERGE() accepts one join specification: use ON for a match predicate or VIA for a "
        "shared field name, not both.");
  }
  if (has_via) {
    Value field(self.global_state.get_hash_and_log(ctx->via, "FieldLiteral"));
    // The shared field is wrapped in a list of one, the same kind of slot that the ON branch fills
    // with an empty list.
    self.register_feature(ctx, "ARRAY_MERGE_JOIN_FN",
                          list_of({refs_of(self, ctx->expr), list_of({std::move(field)})}),
                          {.stylistic_form = StylisticFormEnum::OPERATOR});
    return;
  }
  // Only ON can be present at this point, since the other combinations have returned or raised.
  auto* on = require_tree_node(
      ctx->on, ctx, "ARRAY-MERGE-MISSING-ON",
      "ARRAY_MERGE() ON branch requires a match predicate; the parser did not attach one.");
  Value arrays = refs_of(self, ctx->expr);
  Value condition = ref_of(self, on);
  const std::string on_text(pycompat::strip(get_input_stream(on)));
  // The empty list holds the place of the shared fields, so the condition is always the third slot
  // and cannot be mistaken for a key. The predicate's source text is kept beside the reference,
  // trimmed, as a stylistic detail.
  self.register_feature(ctx, "ARRAY_MERGE_JOIN_FN",
                        list_of({std::move(arrays), Value::list(), std::move(condition)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR,
                         .stylistic_details = Value::dict({{Value("on_text"), Value(on_text)}})});
}

// --- aggregates -------------------------------------------------------------------------------

enum class AggregateFamily {
  // A family groups aggregates that share one argument layout. Adding a family means extending
  // both family_arity and the second switch of AggregateFunction: without the first it falls back
  // to one argument, and without the second it would be registered with empty parameters.
  collection,
  counting,
  plain,
  two_variable,
  percentile,
  quantile,
  string,
  extremes,
  arg_extremes
};

std::optional<AggregateFamily> aggregate_family(std::string_view name) {
  // The array size must match the number of names. Too many names do not compile, while too few
  // leave empty entries at the end, and those would match an aggregate whose name text is empty.
  static constexpr std::array<std::string_view, 16> kPlain = {
      "SUM",     "AVG",        "ANY_VALUE",   "COUNT_IF", "APPROX_DISTINCT", "BOOL_AND",
      "BOOL_OR", "STDDEV_POP", "STDDEV_SAMP", "VAR_POP",  "VAR_SAMP",        "PRODUCT",
      "MEDIAN",  "BIT_AND",    "BIT_OR",      "BIT_XOR"};
  static constexpr std::array<std::string_view, 6> kTwoVariable = {
      "CORR", "COVAR_POP", "COVAR_SAMP", "REGR_SLOPE", "REGR_INTERCEPT", "REGR_R2"};
  static constexpr std::array<std::string_view, 4> kArgExtremes = {"MIN_BY", "MAX_BY", "ARG_MIN",
                                                                   "ARG_MAX"};
  // Names are compared exactly, in upper case, and one that is in no list gives nullopt, which the
  // caller turns into an error.
  if (name == "ARRAY_AGG") return AggregateFamily::collection;
  if (name == "COUNT") return AggregateFamily::counting;
  if (contains(kPlain, name)) return AggregateFamily::plain;
  if (contains(kTwoVariable, name)) return AggregateFamily::two_variable;
  if (name == "APPROX_PERCENTILE") return AggregateFamily::percentile;
  if (name == "QUANTILE_CONT" || name == "QUANTILE_DISC") return AggregateFamily::quantile;
  if (name == "STRING_AGG") return AggregateFamily::string;
  if (name == "MIN" || name == "MAX") return AggregateFamily::extremes;
  if (contains(kArgExtremes, name)) return AggregateFamily::arg_extremes;
  return std::nullopt;
}

// How many arguments each family uses: exactly `min` .. `max`.
struct Arity {
  std::size_t min;
  std::size_t max;
};
// The `*` form counts as one argument here, because AggregateFunction stores an empty Value for
// it. That is how COUNT(*) fits the range of 1 to 1.
Arity family_arity(AggregateFamily family) {
  switch (family) {
    case AggregateFamily::collection:
    case AggregateFamily::counting:
    case AggregateFamily::plain:
      return {1, 1};
    case AggregateFamily::two_variable:
    case AggregateFamily::percentile:
    case AggregateFamily::quantile:
    case AggregateFamily::string:
      return {2, 2};
    case AggregateFamily::extremes:
      return {1, 2};
    case AggregateFamily::arg_extremes:
      return {2, 3};
  }
  // Reached only by a value outside the enumeration; it keeps every path returning something.
  return {1, 1};
}

// Works in three stages: collect all values of the call, refuse the modifiers and argument counts
// the aggregate does not take, then arrange the values in the slots of its family. The order of
// the checks decides which error is reported: SUM with both DISTINCT and LIMIT is told about
// DISTINCT.
OMREL_EXIT(AggregateFunction) {
  // 1. The values of the call, before any check.
  std::vector<Value> args;
  // After this block args holds at least one element, which is why the families that need a single
  // argument have no lower check of their own.
  if (!ctx->expr.empty()) {
    for (const auto* arg : ctx->expr) args.push_back(ref_of(self, arg));
  } else {
    args.emplace_back();  // the `*` form: one argument, none
  }
  const std::string name = get_text(ctx->function).value_or(std::string());
  Value condition = ref_or_none(self, ctx->where);
  Value group_keys = refs_of(self, ctx->groupby);
  Value order_keys = Value::list();
  Value orderings = Value::list();
  Value null_orderings = Value::list();
  // The expressions of all items are referenced first, then the keywords in a second pass. The
  // three lists stay parallel, because every item adds one entry to each, whether or not it spells
  // out its ordering or null ordering.
  for (auto* item : ctx->orderby) order_keys.as_list().append(ref_of(self, item->expression()));
  for (auto* item : ctx->orderby) {
    orderings.as_list().append(Value(self.global_state.get_hash_and_log(
        terminal_of(item, item->ordering), "KeywordLiteral", true)));
    null_orderings.as_list().append(Value(self.global_state.get_hash_and_log(
        terminal_of(item, item->nullOrdering), "KeywordLiteral", true)));
  }
  const bool distinct = ctx->DISTINCT() != nullptr;
  // Without DISTINCT the slot is an empty Value, not a hashed false.
  Value distinct_flag =
      distinct ? Value(self.global_state.get_hash_and_log(Value(true), "BooleanLiteral")) : Value();

  // 2-6. The modifiers the aggregate accepts.
  if (distinct && name != "COUNT" && name != "ARRAY_AGG") {
    raise_user_exception(
        ctx, "AGGREGATE-DISTINCT-NOT-SUPPORTED",
        "DISTINCT inside an aggregate is only supported for COUNT() and ARRAY_AGG(); " + name +
            "() does not support DISTINCT.");
  }
  if (distinct && name == "COUNT" && ctx->ASTERISK() != nullptr) {
    raise_user_exception(ctx, "AGGREGATE-COUNT-DISTINCT-ASTERISK",
                         std::string(COUNT_DISTINCT_ASTERISK_MESSAGE));
  }
  // Kept for the collection layout below. Past this check it can be non-null only for ARRAY_AGG.
  OmrelParser::OffsetLimitContext* offset_limit = ctx->offsetLimit();
  if (offset_limit != nullptr && name != "ARRAY_AGG") {
    raise_user_exception(
        ctx, "AGGREGATE-INNER-LIMIT-OFFSET-ARRAY-AGG-ONLY",
        "LIMIT and OFFSET inside aggregate parentheses are only supported for ARRAY_AGG(); " +
            name +
            "() does not support that syntax here. For a bounded ordered string, collect with "
            "ARRAY_AGG(expr ORDER BY ... LIMIT n), then call .JOIN(delimiter) on the resulting "
            "array.");
  }
  // Serves twice: for the refusal here and, in order_slot, to choose between the ordering lists
  // and empty slots.
  const bool ordered = order_keys.as_list().size() > 0;
  if (ordered && name != "ARRAY_AGG" && name != "STRING_AGG") {
    raise_user_exception(
        ctx, "AGGREGATE-INNER-ORDERING-ARRAY-AGG-ONLY",
        "Inner ORDER BY inside aggregate parentheses is only supported for ARRAY_AGG() and "
        "STRING_AGG(); " +
            name + "() does not support that syntax.");
  }

  // 7. The family's layout.
  const std::optional<AggregateFamily> family = aggregate_family(name);
  if (!family) {
    // An empty optional is passed on purpose, so that the helper raises its error for the unknown
    // name. The uses of *family below depend on control not coming back from here.
    require_value(
        std::optional<std::string>(), ctx, "AGGREGATE-FUNCTION-NOT-RECOGNIZED",
        "Aggregate operator " + pycompat::repr_str(name) +
            " is not recognized. Use a supported aggregate name or the AGG_* function form.");
  }
  const std::size_t count = args.size();
  // These checks give messages that name the expected arguments, so they come before the general
  // limit. CORR(x) has a count of 1 and is told that it needs (y, x).
  switch (*family) {
    case AggregateFamily::two_variable:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-REGR-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (y, x) in this aggregate form.");
      }
      break;
    case AggregateFamily::percentile:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-PERCENTILE-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (expr, percentile) in this aggregate form.");
      }
      break;
    case AggregateFamily::quantile:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-QUANTILE-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (expr, quantile) in this aggregate form.");
      }
      break;
    case AggregateFamily::string:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-STRING-AGG-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (expr, delimiter) in this aggregate form.");
      }
      break;
    case AggregateFamily::arg_extremes:
      // Only the lower bound is tested, since a third argument is allowed; a fourth is caught by
      // the arity check.
      if (count < 2) {
        raise_user_exception(ctx, "AGGREGATE-ORDERED-REQUIRES-TWO-ARGS",
                             name +
                                 "() requires at least two arguments (value and ordering "
                                 "expression) in this aggregate form.");
      }
      break;
    default:
      break;
  }
  // Arguments beyond those the aggregate takes would be dropped without a trace; they are
  // refused instead, and so is `*` for every aggregate but COUNT.
  if (ctx->ASTERISK() != nullptr && name != "COUNT") {
    raise_user_exception(ctx, "AGGREGATE-ASTERISK-NOT-SUPPORTED",
                         name +
                             "(*) is not valid; only COUNT(*) counts rows. Pass an expression to " +
                             name + "().");
  }
  const Arity arity = family_arity(*family);
  // Only the upper bound is left to test. SUM(a, b) has 2 against a maximum of 1 and raises "at
  // most one argument"; MIN(a, b, c) has 3 against 2 and raises "at most 2 arguments".
  if (count > arity.max) {
    const std::string most =
        arity.max == 1 ? "one argument" : std::to_string(arity.max) + " arguments";
    raise_user_exception(ctx, "AGGREGATE-TOO-MANY-ARGUMENTS",
                         name + "() takes at most " + most + " in this aggregate form; got " +
                             std::to_string(count) + ".");
  }

  // An index past the end gives an empty Value, so optional arguments need no branches in the
  // layouts: for MIN_BY with two arguments, arg(2) fills the last slot with none.
  auto arg = [&](std::size_t i) { return i < count ? args[i] : Value(); };
  // Without ORDER BY the three ordering slots become empty Values instead of empty lists.
  auto order_slot = [&](Value& list) { return ordered ? list : Value(); };
  Value params;
  switch (*family) {
    case AggregateFamily::collection: {
      // LIMIT and OFFSET are independent; whichever is missing leaves its slot empty.
      Value limit;
      Value offset;
      if (offset_limit != nullptr) {
        if (offset_limit->limit != nullptr) {
          limit = Value(self.global_state.get_hash_and_log(
              terminal_of(offset_limit, offset_limit->limit), "IntegerLiteral"));
        }
        if (offset_limit->offset != nullptr) {
          offset = Value(self.global_state.get_hash_and_log(
              terminal_of(offset_limit, offset_limit->offset), "IntegerLiteral"));
        }
      }
      // Nine slots in a fixed order. ARRAY_AGG is the only aggregate that uses them all, as
      // DISTINCT, ORDER BY and LIMIT are refused for others above.
      params = list_of({arg(0), distinct_flag, group_keys, condition, order_slot(order_keys),
                        order_slot(orderings), order_slot(null_orderings), limit, offset});
      break;
    }
    case AggregateFamily::counting:
      // COUNT(*) comes out as none, none, the group keys and the condition, so an empty first slot
      // is what marks the row count.
      params = list_of({arg(0), distinct_flag, group_keys, condition});
      break;
    case AggregateFamily::plain:
      params = list_of({arg(0), group_keys, condition});
      break;
    case AggregateFamily::two_variable:
    case AggregateFamily::percentile:
    case AggregateFamily::quantile:
      params = list_of({arg(0), arg(1), group_keys, condition});
      break;
    case AggregateFamily::string:
      params = list_of({arg(0), arg(1), group_keys, condition, order_slot(order_keys),
                        order_slot(orderings), order_slot(null_orderings)});
      break;
    case AggregateFamily::extremes:
      // The optional second argument goes after the condition, not next to the first: MAX(x, 3)
      // gives x, group keys, condition, 3, and MAX(x) ends in none. The leading slots therefore
      // match the plain family.
      params = list_of({arg(0), group_keys, condition, arg(1)});
      break;
    case AggregateFamily::arg_extremes:
      // The ordering expression and the optional third argument follow the condition, as in the
      // extremes family, unlike the two-argument families above, which keep both arguments in
      // front.
      params = list_of({arg(0), group_keys, condition, arg(1), arg(2)});
      break;
  }
  // The name has passed the exact lookup in aggregate_family, so only the spellings listed there
  // can appear after the prefix, such as AGG_SUM.
  self.register_feature(ctx, "AGG_" + name, std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
