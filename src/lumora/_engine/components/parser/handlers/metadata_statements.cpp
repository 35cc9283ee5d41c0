// The listener's handlers of option blocks; EXPLAIN and FORMAT; SHOW and DESCRIBE.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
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
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// The source text of an expression as written, else its joined token text.
Value expr_source_text(const ParseNode* node) {
  // A missing node gives a null value, so callers can pass an optional part, such as the alias of
  // an argument written without AS, unchecked.
  if (node == nullptr) return Value();
  // Only a rule node has a stretch of source to copy. A terminal, or a rule whose source text
  // comes back empty, falls through to the token text below.
  if (const auto* rule = dynamic_cast<const antlr4::ParserRuleContext*>(node)) {
    std::string text = get_input_stream(rule);
    if (!text.empty()) return Value(std::move(text));
  }
  return text_value(get_text(node));
}

// The expression and alias of an option argument (the IS form is refused by its own handler).
std::pair<const ParseNode*, const ParseNode*> option_argument(
    OmrelParser::MetadataOptionArgContext* arg) {
  if (auto* expr = exact_context<OmrelParser::MetadataOptionArgExprContext>(arg))
    return {expr->expr, expr->asname};
  if (auto* assign = exact_context<OmrelParser::MetadataOptionArgAssignContext>(arg)) {
    return {assign->expr, assign->asname};
  }
  if (auto* is = exact_context<OmrelParser::InvalidIsMetadataBindingContext>(arg))
    return {is->expr, is->asname};
  // An argument of another kind gives two nulls: FIELDS then reads the argument's whole text
  // instead, while INCLUDE, EXCLUDE and COLUMNS store a pair of nulls.
  return {nullptr, nullptr};
}

std::vector<OmrelParser::MetadataOptionContext*> options_of(
    OmrelParser::MetadataOptionBlockContext* block) {
  // A statement written without an option block counts as one with no options, so the loops over
  // the result need no null check.
  if (block == nullptr) return {};
  return block->option;
}

std::string option_name(OmrelParser::MetadataOptionContext* option) {
  // Upper-casing lets the comparisons with "FORMAT", "WIDTH" and the rest match an option written
  // in any case.
  return pycompat::upper(text_or_empty(option->identifier()));
}

// Reads the options into a dict keyed by upper-case name, for EXPLAIN, DESCRIBE and both SHOW
// statements. A name that matches no branch is skipped without an error, so a new option needs a
// branch here before any action can carry it. `ctx` serves only as the node that errors are raised
// on.
Value extract_explain_options(const antlr4::ParserRuleContext* ctx,
                              OmrelParser::MetadataOptionBlockContext* block) {
  Value options = Value::dict();
  for (OmrelParser::MetadataOptionContext* option : options_of(block)) {
    const std::string name = option_name(option);
    if (name == "FORMAT") {
      options.as_dict().set(Value(name),
                            Value(pycompat::upper(text_or_empty(option->metadataOptionValue()))));
    } else if (name == "LANGUAGE") {
      // Unlike FORMAT, the value is not upper-cased here.
      options.as_dict().set(Value(name), text_value(get_text(option->metadataOptionValue())));
    } else if (name == "VERBOSE") {
      // A flag: its presence stores true, and no value is read.
      options.as_dict().set(Value(name), Value(true));
    } else if (name == "FIELDS") {
      Value fields = Value::list();
      for (OmrelParser::MetadataOptionArgContext* arg : option->metadataOptionArg()) {
        const auto [expr, alias] = option_argument(arg);
        if (alias != nullptr) {
          raise_user_exception(
              ctx, "QUERY-TOOL-FIELDS-ALIAS",
              "EXPLAIN/DESCRIBE (FIELDS (...)) only accepts bare field identifiers; remove AS "
              "aliases.");
        }
        // The expression's own text comes first, then the text of the whole argument; the field is
        // refused only when both are empty.
        Value raw = expr_source_text(expr);
        if (is_empty_value(raw)) raw = text_value(get_text(arg));
        if (is_empty_value(raw)) {
          raise_user_exception(
              ctx, "QUERY-TOOL-FIELDS-EMPTY",
              "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier.");
        }
        // Outer whitespace goes first, because the quotes can be stripped only once they are at
        // the ends. A field written "name" in double quotes is stored as NAME, the same as a bare
        // name.
        fields.as_list().append(
            Value(pycompat::upper(pycompat::strip(pycompat::strip(raw.as_str()), "\""))));
      }
      // With no arguments the loop above never runs, so its own check for an empty field can't
      // catch an empty FIELDS list.
      if (fields.as_list().empty()) {
        raise_user_exception(
            ctx, "QUERY-TOOL-FIELDS-EMPTY",
            "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier.");
      }
      options.as_dict().set(Value(name), std::move(fields));
    } else if (name == "INCLUDE" || name == "EXCLUDE" || name == "COLUMNS") {
      // Each argument becomes an (expression, alias) tuple of source texts in written order: `a AS
      // b` gives ("a", "b"), and a plain `a` gives ("a", null). Case is kept, and an empty list is
      // accepted, unlike in FIELDS.
      Value pairs = Value::list();
      for (OmrelParser::MetadataOptionArgContext* arg : option->metadataOptionArg()) {
        const auto [expr, alias] = option_argument(arg);
        pairs.as_list().append(Value::tuple(expr_source_text(expr), expr_source_text(alias)));
      }
      options.as_dict().set(Value(name), std::move(pairs));
    }
  }
  return options;
}

// The counterpart of extract_explain_options for FORMAT: FIX and ESCAPED are flags, WIDTH carries
// a number, and other names are skipped without an error.
Value extract_format_options(const antlr4::ParserRuleContext* ctx,
                             OmrelParser::MetadataOptionBlockContext* block) {
  Value options = Value::dict();
  for (OmrelParser::MetadataOptionContext* option : options_of(block)) {
    const std::string name = option_name(option);
    if (name == "FIX" || name == "ESCAPED") {
      options.as_dict().set(Value(name), Value(true));
    } else if (name == "WIDTH") {
      // A whole number, with or without quotes.
      const std::string text = text_or_empty(option->metadataOptionValue());
      // Surrounding whitespace and one leading plus are dropped before parsing, so +80 is read as
      // 80. The error below quotes `text`, which still has both.
      std::string_view digits = pycompat::strip(text);
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      const std::optional<std::int64_t> width = parse_whole_number(digits);
      if (!width) {
        raise_user_exception(ctx, "QUERY-TOOL-WIDTH-INVALID",
                             "FORMAT (WIDTH ...) requires a non-negative whole number; got " +
                                 value_quotes(text) + ".");
      }
      options.as_dict().set(Value(name), Value(*width));
    }
  }
  return options;
}

void explain_statement_or_multistatement(CustomOmrelListener& self,
                                         const antlr4::ParserRuleContext* ctx,
                                         OmrelParser::MetadataOptionBlockContext* block) {
  Value options = extract_explain_options(ctx, block);
  // FORMAT must be read before `options` is moved into the action below. It then appears twice in
  // the action: as "format" and inside "options".
  Value format = options.as_dict().get("FORMAT"_pv);
  self.append_action(Value::dict({{"action_type"_pv, action_type(OmrelActionType::EXPLAIN)},
                                  {"format"_pv, std::move(format)},
                                  {"options"_pv, std::move(options)}}));
}

void format_statement_or_multistatement(CustomOmrelListener& self,
                                        const antlr4::ParserRuleContext* ctx,
                                        OmrelParser::MetadataOptionBlockContext* block) {
  self.append_action(Value::dict({{"action_type"_pv, action_type(OmrelActionType::FORMAT)},
                                  {"format_options"_pv, extract_format_options(ctx, block)}}));
}

// The single and multi-statement forms are separate grammar nodes but share one helper, so the
// entries built for them are the same and do not tell which form was written. FORMAT below works
// alike.
OMREL_EXIT(ExplainStatement) {
  explain_statement_or_multistatement(self, ctx, ctx->metadataOptionBlock());
}
OMREL_EXIT(ExplainMultiStatements) {
  explain_statement_or_multistatement(self, ctx, ctx->metadataOptionBlock());
}
OMREL_EXIT(FormatStatement) {
  format_statement_or_multistatement(self, ctx, ctx->metadataOptionBlock());
}
OMREL_EXIT(FormatMultiStatements) {
  format_statement_or_multistatement(self, ctx, ctx->metadataOptionBlock());
}

OMREL_EXIT(QueryShowSpecification) {
  (void)self;
  // A child's exit handler runs before its parent's, so repeated modifiers are refused here before
  // ShowEntities reads them with has_modifier.
  reject_duplicate_modifiers(ctx);
}

// Keeps the order of the nodes. No nodes give an empty list, not null; a caller that wants null
// for an absent clause has to test for it, as ShowEntities does for "names".
Value texts_of(const std::vector<OmrelParser::FeatureIdentifierContext*>& nodes) {
  Value texts = Value::list();
  for (const auto* node : nodes) texts.as_list().append(text_value(get_text(node)));
  return texts;
}

Value limit_number(const antlr4::Token* token) {
  if (token == nullptr) return Value();
  const std::optional<std::int64_t> number = parse_whole_number(text_or_empty(token));
  // A token that does not parse as a whole number is passed on as its text instead of being
  // refused here, so a reader of the action must expect null, an integer or a string.
  return number ? Value(*number) : Value(text_or_empty(token));
}

// Builds the action from the specification node below the statement. Every key is set whichever
// clauses were written, so readers can rely on the full set of keys.
OMREL_EXIT(ShowEntities) {
  auto* show_target = require_tree_node(
      ctx->queryShowSpecification(), ctx, "SHOW-ENTITIES-SPECIFICATION-MISSING",
      "SHOW ENTITIES requires a show specification; the parser did not attach one.");
  Value options = extract_explain_options(show_target, show_target->metadataOptionBlock());
  OmrelParser::OffsetLimitContext* limits = show_target->offsetLimit();

  // Stays null when nothing is sorted; otherwise it holds one dict per sort item, in written
  // order, which is the order of precedence.
  Value order_by;
  if (!show_target->sortItem().empty()) {
    order_by = Value::list();
    for (OmrelParser::SortItemContext* item : show_target->sortItem()) {
      order_by.as_list().append(
          Value::dict({{"column"_pv, text_value(get_text(item->expression()))},
                       {"order"_pv, text_value(get_text(item->ordering))},
                       {"nulls"_pv, text_value(get_text(item->nullOrdering))}}));
    }
  }
  // IN lists the namespace's own level (or down to its LEVEL); FROM lists everything
  // below the namespace.
  const bool from =
      show_target->in_from != nullptr && show_target->in_from->getType() == OmrelParser::FROM;
  // The grammar puts the namespace in the same field for both words, so it is read as IN and
  // swapped over for FROM. `IN a.b` gives in_ = a.b and a null from_; `FROM a.b` gives the
  // reverse. At most one of the two is ever set.
  Value in_namespace = text_value(get_text(show_target->in));
  Value from_namespace;
  if (from) std::swap(in_namespace, from_namespace);
  self.append_action(Value::dict(
      {{"action_type"_pv, action_type(OmrelActionType::SHOW_ENTITIES)},
       {"entity"_pv, text_value(get_text(show_target->entity))},
       {"names"_pv, show_target->names.empty() ? Value() : texts_of(show_target->names)},
       {"options"_pv, std::move(options)},
       {"option_my"_pv, Value(has_modifier(show_target, {"MY"}))},
       {"option_recent"_pv, Value(has_modifier(show_target, {"RECENT"}))},
       {"option_all"_pv, Value(has_modifier(show_target, {"ALL"}))},
       {"in_"_pv, std::move(in_namespace)},
       {"in_level"_pv, text_value(get_text(show_target->level))},
       {"pattern"_pv, text_value(get_text(show_target->pattern))},
       {"where"_pv,
        show_target->where != nullptr ? Value(get_input_stream(show_target->where)) : Value()},
       {"order_by"_pv, std::move(order_by)},
       {"limit"_pv, limits != nullptr ? limit_number(limits->limit) : Value()},
       {"offset"_pv, limits != nullptr ? limit_number(limits->offset) : Value()},
       {"from_"_pv, std::move(from_namespace)}}));
}

OMREL_EXIT(ShowCreateFeatures) {
  // Only LANGUAGE reaches the action, yet the whole block is read, so a faulty FIELDS option is
  // refused here too.
  Value options = extract_explain_options(ctx, ctx->metadataOptionBlock());
  self.append_action(
      Value::dict({{"action_type"_pv, action_type(OmrelActionType::SHOW_CREATE_FEATURES)},
                   {"features"_pv, texts_of(ctx->features)},
                   {"language"_pv, options.as_dict().get("LANGUAGE"_pv)}}));
}

OMREL_EXIT(DescribeFeatures) {
  Value options = extract_explain_options(ctx, ctx->metadataOptionBlock());
  Value format = options.as_dict().get("FORMAT"_pv);
  // "locations" and "entities" are both built from the same identifier list in the same order, so
  // entry i of one belongs to entry i of the other. A change that filters one has to filter both.
  Value locations = Value::list();
  for (OmrelParser::FeatureIdentifierContext* name : ctx->featureIdentifier())
    locations.as_list().append(start_location(name));
  self.append_action(Value::dict({{"action_type"_pv, action_type(OmrelActionType::DESCRIBE)},
                                  {"format"_pv, std::move(format)},
                                  {"options"_pv, std::move(options)},
                                  {"entities"_pv, texts_of(ctx->featureIdentifier())},
                                  {"locations"_pv, std::move(locations)}}));
}

}  // namespace
}  // namespace lumora::parser
