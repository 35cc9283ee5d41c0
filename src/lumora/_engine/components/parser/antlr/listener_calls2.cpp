// The listener's handlers of the special call forms, second half: window calls, TRANSFORM,
// INPUT, NULL and the casts, the FROM relation, RECURSE, the external data calls and the
// SOURCE calls.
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

Value list_of(std::vector<Value> items) { return Value::list(std::move(items)); }

// Logs the text under the given kind and wraps the hash that comes back, so a feature parameter
// holds the key of the literal and not its text.
Value token_of(CustomOmrelListener& self, std::string_view text, std::string_view kind) {
  return Value(self.global_state.get_hash_and_log(Value(text), kind));
}

// --- window calls -------------------------------------------------------------------------------

// The aggregates that accept FILTER (the texts of their keywords).
constexpr std::array<std::string_view, 34> kWindowAggregateNames = {
    "ANY_VALUE",     "APPROX_DISTINCT",
    "ARRAY_AGG",     "AVG",
    "BIT_AND",       "BIT_OR",
    "BIT_XOR",       "BOOL_AND",
    "BOOL_OR",       "COUNT",
    "COUNT_IF",      "MAX",
    "MAX_BY",        "ARG_MAX",
    "MIN",           "MIN_BY",
    "ARG_MIN",       "MEDIAN",
    "PRODUCT",       "QUANTILE_CONT",
    "QUANTILE_DISC", "STRING_AGG",
    "SUM",           "STDDEV_POP",
    "STDDEV_SAMP",   "VAR_POP",
    "VAR_SAMP",      "CORR",
    "COVAR_POP",     "COVAR_SAMP",
    "REGR_SLOPE",    "REGR_INTERCEPT",
    "REGR_R2",       "APPROX_PERCENTILE"};
// These carry the WF_ prefix because they are compared with the registered name, while the
// aggregate list above is compared with the raw keyword. A new entry has to use the matching form.
constexpr std::array<std::string_view, 4> kNullTreatmentFunctions = {
    "WF_LAG", "WF_LEAD", "WF_FIRST_VALUE", "WF_LAST_VALUE"};

// Splits one frame bound into a token and an expression reference, which the window handler stores
// in two neighbouring slots. A bound of 3 PRECEDING gives the token PRECEDING plus a reference to
// the 3; UNBOUNDED PRECEDING and CURRENT ROW carry their whole meaning in the token and leave the
// second half empty.
std::pair<Value, Value> extract_frame_bound(CustomOmrelListener& self,
                                            OmrelParser::FrameBoundContext* bound) {
  if (bound == nullptr) return {Value(), Value()};
  if (auto* unbounded = dynamic_cast<OmrelParser::UnboundedFrameContext*>(bound)) {
    return {token_of(self, "UNBOUNDED " + token_text(unbounded->boundType).value_or(std::string()),
                     "CustomStringLiteral"),
            Value()};
  }
  if (dynamic_cast<OmrelParser::CurrentRowBoundContext*>(bound) != nullptr) {
    return {token_of(self, "CURRENT ROW", "CustomStringLiteral"), Value()};
  }
  if (auto* bounded = dynamic_cast<OmrelParser::BoundedFrameContext*>(bound)) {
    // A bounded frame without an expression falls through to the empty pair at the end, just like
    // an absent bound.
    if (bounded->expression() != nullptr) {
      Value token = token_of(self, token_text(bounded->boundType).value_or(std::string()),
                             "CustomStringLiteral");
      return {std::move(token), ref_of(self, bounded->expression())};
    }
  }
  return {Value(), Value()};
}

// Fills a fixed list of 14 slots, so position alone tells what a value is: 0 arguments, 1
// DISTINCT, 2 and 3 the condition and its keyword, 4 partition, 5 to 7 sorting, 8 to 12 the frame,
// 13 null treatment. A clause that is not written leaves its slot empty; moving one shifts the
// meaning for whoever reads the feature.
OMREL_EXIT(WindowFunction) {
  const std::string raw = get_text(ctx->function).value_or(std::string());
  // DENSE_RANK is the one name that is reordered, to WF_RANK_DENSE; the others only gain the
  // prefix, as LAG becomes WF_LAG. The checks below need both spellings, so raw is kept.
  const std::string function = raw == "DENSE_RANK" ? std::string("WF_RANK_DENSE") : "WF_" + raw;
  std::vector<Value> slots(14);

  const std::vector<OmrelParser::ExpressionContext*> arguments = ctx->expression();
  if (!arguments.empty()) slots[0] = refs_of(self, arguments);
  const bool distinct = ctx->DISTINCT() != nullptr;
  // Only true is ever logged here. A call without DISTINCT has an empty slot, not a false literal.
  if (distinct) slots[1] = Value(self.global_state.get_hash_and_log(Value(true), "BooleanLiteral"));
  if (ctx->nullsHandling != nullptr) {
    // Upper-casing makes differently cased spellings of the keyword log as the same literal.
    const std::string keyword =
        pycompat::upper(token_text(ctx->nullsHandling).value_or(std::string()));
    if (!contains(kNullTreatmentFunctions, function)) {
      raise_user_exception(ctx, "WINDOW-IGNORE-NULLS-NOT-SUPPORTED",
                           "IGNORE NULLS / RESPECT NULLS is only supported on LAG, LEAD, "
                           "FIRST_VALUE, and LAST_VALUE; " +
                               raw + "() does not support it.");
    }
    slots[13] = token_of(self, keyword, "KeywordLiteral");
  }
  // DISTINCT passes for COUNT and ARRAY_AGG only, so SUM(DISTINCT x) OVER (...) is rejected here.
  // The next check then narrows COUNT further by refusing it together with an asterisk.
  if (distinct && raw != "COUNT" && raw != "ARRAY_AGG") {
    raise_user_exception(
        ctx, "WINDOW-DISTINCT-NOT-SUPPORTED",
        "DISTINCT inside a window aggregate is only supported for COUNT() and ARRAY_AGG(); " + raw +
            "() does not support DISTINCT.");
  }
  if (distinct && raw == "COUNT" && ctx->ASTERISK() != nullptr) {
    raise_user_exception(ctx, "WINDOW-COUNT-DISTINCT-ASTERISK",
                         std::string(COUNT_DISTINCT_ASTERISK_MESSAGE));
  }
  // FILTER and WITHIN share the same condition node, so slot 2 holds the condition and slot 3
  // records which of the two keywords introduced it.
  if (ctx->where != nullptr) {
    slots[2] = ref_of(self, ctx->where);
    if (ctx->FILTER() != nullptr && ctx->WITHIN() != nullptr) {
      raise_user_exception(ctx, "WINDOW-FILTER-WITHIN-BOTH",
                           "FILTER and WITHIN cannot both be applied to the same window function.");
    }
    // FILTER is the fallback whenever WITHIN is absent, and the aggregate check below follows from
    // that choice: RANK with FILTER raises, RANK with WITHIN goes through, and SUM accepts either.
    const char* qualifier = ctx->WITHIN() != nullptr ? "WITHIN" : "FILTER";
    slots[3] = token_of(self, qualifier, "KeywordLiteral");
    if (std::string_view(qualifier) == "FILTER" && !contains(kWindowAggregateNames, raw)) {
      raise_user_exception(
          ctx, "WINDOW-FILTER-NON-AGGREGATE",
          "FILTER applies to aggregate functions only; use WITHIN for ranking/navigation.");
    }
  }
  // The partition, sort and frame slots are all read from this node, so it has to be established
  // before any of them.
  auto* over = require_tree_node(ctx->over(), ctx, "PARSER-MISSING-OVER-CLAUSE",
                                 "Window function call is missing an OVER clause.");
  if (!over->partition.empty()) slots[4] = refs_of(self, over->partition);
  const std::vector<OmrelParser::SortItemContext*> items = over->sortItem();
  if (!items.empty()) {
    // Three parallel lists, one entry per sort item in source order: entry i of each describes the
    // same item. All three appends run for every item, whether or not it spells out a direction or
    // null ordering, because skipping one would pair later keys with the wrong ordering.
    Value keys = Value::list();
    Value orderings = Value::list();
    Value null_orderings = Value::list();
    for (auto* item : items) {
      keys.as_list().append(Value(get_hash(item->expression())));
      orderings.as_list().append(Value(self.global_state.get_hash_and_log(
          terminal_of(item, item->ordering), "KeywordLiteral", true)));
      null_orderings.as_list().append(Value(self.global_state.get_hash_and_log(
          terminal_of(item, item->nullOrdering), "KeywordLiteral", true)));
    }
    slots[5] = std::move(keys);
    slots[6] = std::move(orderings);
    slots[7] = std::move(null_orderings);
  }
  // Begin and end are filled independently, so a frame with only a starting bound leaves slots 11
  // and 12 empty. Without a frame clause, 8 to 12 all stay empty.
  if (auto* frame = over->windowFrame()) {
    slots[8] =
        token_of(self, token_text(frame->frameType).value_or(std::string()), "CustomStringLiteral");
    if (frame->begin != nullptr)
      std::tie(slots[9], slots[10]) = extract_frame_bound(self, frame->begin);
    if (frame->end != nullptr)
      std::tie(slots[11], slots[12]) = extract_frame_bound(self, frame->end);
  }
  self.register_feature(ctx, function, Value::list(std::move(slots)),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// --- TRANSFORM ------------------------------------------------------------------------------

struct TransformProperties {
  // Values of the optional WITH clause. The starting states differ: IMPORT begins as an empty
  // list, while KEY and METHOD begin as empty values, and these defaults reach the feature
  // parameters unchanged when a property is not given.
  Value key;
  Value import_ = Value::list();
  Value method;
};

// Reads KEY, METHOD and IMPORT in any order and gives back the defaults if there is no WITH
// clause. Both TRANSFORM handlers share it; ctx serves only to attach errors to the call. The
// first offending property raises, so no partly filled result gets out.
TransformProperties parse_transform_with_properties(CustomOmrelListener& self,
                                                    antlr4::ParserRuleContext* ctx,
                                                    OmrelParser::PropertiesContext* properties) {
  TransformProperties out;
  if (properties == nullptr || properties->propertyAssignments() == nullptr) return out;
  bool key_seen = false;
  bool import_seen = false;
  bool method_seen = false;
  for (OmrelParser::Property_Context* property : properties->propertyAssignments()->property_()) {
    // A property written by position has no identifier node, which is how it is recognised. This
    // must come first, since the name is taken from that node.
    if (property->identifier() == nullptr) {
      raise_user_exception(
          ctx, "TRANSFORM-WITH-POSITION-NOT-ALLOWED",
          "TRANSFORM WITH only supports KEY, METHOD, and IMPORT assignments; POSITION-style "
          "properties are not allowed.");
    }
    const std::optional<std::string> raw = get_text(property->identifier());
    // Names match regardless of case, so key and KEY are the same property and count as duplicates
    // of each other. The error text quotes the spelling as written.
    const std::string name = raw ? pycompat::upper(*raw) : std::string();
    if (name != "KEY" && name != "METHOD" && name != "IMPORT") {
      raise_user_exception(ctx, "TRANSFORM-WITH-UNKNOWN-PROPERTY",
                           "Unknown WITH property " +
                               pycompat::repr_str(raw.value_or(std::string())) +
                               " for TRANSFORM(); allowed properties are KEY, METHOD, and IMPORT.");
    }
    OmrelParser::PropertyValueContext* value = property->propertyValue();
    // DEFAULT is tested on its own so that it gets a specific message. Without this test it would
    // fail the cast below and be reported as a value that is not an expression.
    if (dynamic_cast<OmrelParser::DefaultPropertyValueContext*>(value) != nullptr) {
      raise_user_exception(ctx, "TRANSFORM-WITH-DEFAULT-NOT-ALLOWED",
                           "TRANSFORM WITH requires explicit expressions for KEY, METHOD, and "
                           "IMPORT; DEFAULT is not "
                           "allowed.");
    }
    auto* expression_value = dynamic_cast<OmrelParser::NonDefaultPropertyValueContext*>(value);
    auto* expression = require_tree_node(
        expression_value != nullptr ? expression_value->expression() : nullptr, ctx,
        "TRANSFORM-WITH-VALUE-MISSING", "TRANSFORM WITH property values must be expressions.");
    // Stores the current expression once per property. Separate seen flags are used because the
    // slot itself is no reliable sign of an earlier assignment: IMPORT already holds a list at the
    // start. The test precedes the write, so a second KEY raises and never replaces the first.
    auto take = [&](bool& seen, Value& slot, const char* code, const char* message) {
      if (seen) raise_user_exception(ctx, code, message);
      slot = ref_of(self, expression);
      seen = true;
    };
    if (name == "KEY") {
      take(key_seen, out.key, "TRANSFORM-WITH-KEY-DUPLICATE",
           "TRANSFORM WITH accepts at most one KEY assignment.");
    } else if (name == "METHOD") {
      take(method_seen, out.method, "TRANSFORM-WITH-METHOD-DUPLICATE",
           "TRANSFORM WITH accepts at most one METHOD assignment.");
    } else {
      // The assignment replaces the initial empty list with the reference to the expression;
      // nothing is appended to that list.
      take(import_seen, out.import_, "TRANSFORM-WITH-IMPORT-DUPLICATE",
           "TRANSFORM WITH accepts at most one IMPORT assignment.");
    }
  }
  return out;
}

// Builds the five parameters in the order array, query text, KEY, IMPORT, METHOD. The standalone
// and chained forms both go through here, which keeps their parameter lists identical.
Value transform_params(CustomOmrelListener& self, const ParseNode* array,
                       const std::string& query_text, const TransformProperties& properties) {
  Value array_ref = ref_of(self, array);
  Value query(self.global_state.get_hash_and_log(Value(query_text), "QueryLiteral"));
  return list_of({std::move(array_ref), std::move(query), properties.key, properties.import_,
                  properties.method});
}

// Handles the form where the array is written inside the call. The nesting check runs first,
// before any literal is logged for this call.
OMREL_EXIT(TransformCUAFunction) {
  reject_nested_transform_cua(ctx);
  // An absent query clause gets its own error code here, apart from the one for an empty subtree
  // that the following call uses.
  if (ctx->query() == nullptr) {
    raise_user_exception(
        ctx, "TRANSFORM-STANDALONE-QUERY-MISSING",
        "TRANSFORM() requires an embedded query clause; the parser did not find query(...).");
  }
  auto* query = require_tree_node(
      ctx->query(), ctx, "TRANSFORM-STANDALONE-QUERY-SUBTREE-EMPTY",
      "TRANSFORM() requires an embedded query clause; the parser found query() but the "
      "subtree is empty.");
  // The embedded query is carried as text and logged as a QueryLiteral, not passed as a reference
  // to its parsed expressions.
  const std::string text = get_input_stream(query);
  const TransformProperties properties =
      parse_transform_with_properties(self, ctx, ctx->properties());
  self.register_feature(ctx, "TRANSFORM", transform_params(self, ctx->expr, text, properties),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// Handles the form where the array stands to the left of the chain operator. The base is a child
// of the parent node, so the handler climbs to the chain to find it and then uses it as the first
// parameter, in the place ctx->expr has in the standalone form.
OMREL_EXIT(ChainedTransformCUAFunction) {
  reject_nested_transform_cua(ctx);
  // The cast yields null for a parent of another type as well as for no parent, so both cases end
  // in the same error.
  auto* chain = require_tree_node(
      dynamic_cast<OmrelParser::ChainableFeatureExpressionContext*>(ctx->parent), ctx,
      "TRANSFORM_CHAIN-NO-PARENT",
      "Chained TRANSFORM() must sit inside a chain expression; the parent parse node is "
      "missing.");
  auto* base = require_tree_node(
      chain->chainableExpression(), ctx, "TRANSFORM_CHAIN-NO-BASE",
      "Chained TRANSFORM() requires a base expression on the left of the chain operator; "
      "none was found.");
  if (ctx->query() == nullptr) {
    raise_user_exception(ctx, "TRANSFORM-CHAINED-QUERY-MISSING",
                         "Chained TRANSFORM() requires an embedded query clause; the parser did "
                         "not find query(...).");
  }
  auto* query = require_tree_node(
      ctx->query(), ctx, "TRANSFORM_CHAINED-QUERY-SUBTREE-EMPTY",
      "Chained TRANSFORM() requires an embedded query clause; the parser found query() "
      "but the subtree is empty.");
  const std::string text = get_input_stream(query);
  const TransformProperties properties =
      parse_transform_with_properties(self, ctx, ctx->properties());
  // Registered on the chain and not on ctx, because the chain node covers the base as well as the
  // call. The style CHAINED_OPERATOR is what tells the two forms apart afterwards.
  self.register_feature(chain, "TRANSFORM", transform_params(self, base, text, properties),
                        {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR});
}

// --- INPUT, NULL, the casts and the FROM relation ----------------------------------------------

OMREL_EXIT(InputFunction) {
  // The keyword of the call itself becomes the feature name, so it must be present; the declared
  // type is the sole parameter.
  const std::string name =
      require_value(token_text(ctx->function), ctx, "PARSER-MISSING-INPUT-FUNCTION",
                    "INPUT function call is missing a function name.");
  self.register_feature(ctx, name, list_of({ref_of(self, ctx->standaloneType())}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// A typed null: the type is the only parameter, and the feature name is fixed.
OMREL_EXIT(NullFunction) {
  self.register_feature(ctx, "NULL", list_of({ref_of(self, ctx->standaloneType())}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// The keyword doubles as the feature name, which keeps the three kinds of cast distinct. The
// comparison is exact, and an absent keyword is reported as None. Parameters are the value, then
// the target type.
OMREL_EXIT(Cast) {
  const std::optional<std::string> keyword = token_text(ctx->function);
  if (!keyword || (*keyword != "CAST" && *keyword != "TRY_CAST" && *keyword != "UNSAFE_CAST")) {
    raise_user_exception(ctx, "CAST-INVALID-FUNCTION",
                         "A cast expression must start with CAST, TRY_CAST, or UNSAFE_CAST; got " +
                             (keyword ? pycompat::repr_str(*keyword) : std::string("None")) + ".");
  }
  self.register_feature(
      ctx, *keyword,
      list_of({ref_of(self, ctx->expression()), ref_of(self, ctx->standaloneType())}),
      {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// Takes the same two parameters as the cast above, value then type, but under the fixed name
// CAST_PG, as this form has no keyword to read.
OMREL_EXIT(CastPg) {
  self.register_feature(
      ctx, "CAST_PG",
      list_of({ref_of(self, ctx->chainableExpression()), ref_of(self, ctx->standaloneType())}),
      {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// Registers no feature. The relation's text is stored as a value under the hash of its own node,
// and a node without text stores nothing.
OMREL_EXIT(RelationDefault) {
  const std::optional<std::string> text = get_text(ctx);
  if (!text) return;
  self.global_state.set_value(AntlrSetValueEnum::RELATION_DEFAULT,
                              Value::dict({{Value("value"), Value(*text)}}), get_hash(ctx));
}

// --- RECURSE ----------------------------------------------------------------------------------

struct RecurseBody {
  // Parsed pieces of a RECURSE body, shared by both call forms. The three collections start as
  // lists so that an omitted clause has the shape of an empty one.
  std::string query_text;
  Value via = Value::list();
  Value bind = Value::list();
  Value follow = Value::list();
  Value max_level;
};

// The body must not be null; both callers establish that first. Field names are logged as
// literals, while the bind and follow features are passed as references to their expressions.
RecurseBody parse_recurse_body(CustomOmrelListener& self, OmrelParser::RecurseBodyContext* body) {
  RecurseBody out;
  auto* query = body->query();
  // When the body has no separate query node, the text of the whole body stands in for it, so the
  // query parameter is filled either way.
  out.query_text = query != nullptr ? get_input_stream(query) : get_input_stream(body);
  for (const auto* field : body->via_fields) {
    out.via.as_list().append(Value(self.global_state.get_hash_and_log(field, "FieldLiteral")));
  }
  out.bind = refs_of(self, body->bind_features);
  out.follow = refs_of(self, body->follow_features);
  // A body that states no level still keeps its place in the parameter list through ref_or_none.
  out.max_level = ref_or_none(self, body->max_level);
  return out;
}

// Parameter order is seed, query text, via, bind, follow, max level. The body is taken by value so
// its lists can be moved out, which is why callers hand it over with std::move and do not use it
// again.
Value recurse_params(CustomOmrelListener& self, const ParseNode* seed, RecurseBody body) {
  Value seed_ref = ref_of(self, seed);
  Value query(self.global_state.get_hash_and_log(Value(body.query_text), "QueryLiteral"));
  return list_of({std::move(seed_ref), std::move(query), std::move(body.via), std::move(body.bind),
                  std::move(body.follow), std::move(body.max_level)});
}

// Standalone form, with the seed written as the first argument. The check against use inside
// TRANSFORM precedes everything else, so a rejected call logs nothing from its body.
OMREL_EXIT(RecurseFunction) {
  reject_recurse_inside_transform_cua(ctx);
  auto* body = require_tree_node(
      ctx->recurseBody(), ctx, "RECURSE-STANDALONE-BODY-MISSING",
      "RECURSE() requires a recurse body (SELECT ... MAX_LEVEL ...); the parser did not find "
      "one.");
  RecurseBody parsed = parse_recurse_body(self, body);
  self.register_feature(ctx, "RECURSE", recurse_params(self, ctx->expr, std::move(parsed)),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// Chained form: the seed comes from the left side of the parent chain, and the feature is
// registered on that chain so that it covers both seed and call.
OMREL_EXIT(ChainedRecurseFunction) {
  reject_recurse_inside_transform_cua(ctx);
  auto* chain = require_tree_node(
      dynamic_cast<OmrelParser::ChainableFeatureExpressionContext*>(ctx->parent), ctx,
      "RECURSE-CHAIN-NO-PARENT",
      "Chained RECURSE() requires a surrounding chain expression; the parent parse node is "
      "missing.");
  auto* seed = require_tree_node(
      chain->chainableExpression(), ctx, "RECURSE-CHAIN-NO-BASE",
      "Chained RECURSE() requires a base expression on the left of the chain operator; none "
      "was found.");
  auto* body = require_tree_node(
      ctx->recurseBody(), ctx, "RECURSE-CHAINED-BODY-MISSING",
      "Chained RECURSE() requires a recurse body (SELECT ... MAX_LEVEL ...); the parser did "
      "not find one.");
  RecurseBody parsed = parse_recurse_body(self, body);
  self.register_feature(chain, "RECURSE", recurse_params(self, seed, std::move(parsed)),
                        {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR});
}

// --- external data calls --------------------------------------------------------------------

Value column_mapping_params(CustomOmrelListener& self, OmrelParser::ExternalFunctionContext* ctx,
                            const std::string& name) {
  // The first three vectors get one entry per column and stay aligned by index. The last two are
  // aligned with each other only and hold just the columns bound to a feature: three columns with
  // one bound give sizes 3, 3, 3, 1, 1.
  std::vector<const ParseNode*> source_columns;
  std::vector<const ParseNode*> aliases;
  std::vector<const ParseNode*> types;
  std::vector<const ParseNode*> bound_columns;
  std::vector<const ParseNode*> bound_features;
  std::size_t number = 0;
  for (auto* column : ctx->columns) {
    // Counted from 1 for the error text, so the first column is reported as column 1.
    ++number;
    const std::string message =
        "EXTERNAL_COLUMNS() requires each column to declare a name and a type; column " +
        std::to_string(number) + " is missing one of them.";
    auto* source =
        require_tree_node(column->sourceColumn, ctx, "EXTERNAL-TABLE-INVALID-COLUMNS", message);
    auto* type =
        require_tree_node(column->standaloneType(), ctx, "EXTERNAL-TABLE-INVALID-COLUMNS", message);
    source_columns.push_back(source);
    // Pushed even when null. Dropping columns without an alias would shift the later aliases onto
    // the wrong source columns.
    aliases.push_back(column->alias);
    types.push_back(type);
    // A bound column is known by its alias if it has one, otherwise by its source name. A source
    // amt with alias total is bound as total; without the alias it is bound as amt.
    if (column->feature != nullptr) {
      bound_columns.push_back(
          column->alias != nullptr ? static_cast<const ParseNode*>(column->alias) : source);
      bound_features.push_back(column->feature);
    }
  }
  auto* source = require_tree_node(
      ctx->tableSource, ctx, "EXTERNAL-COLUMNS-MISSING-SOURCE",
      "EXTERNAL_COLUMNS() requires a source clause (TABLE, VIEW, SQL, CSV, TSV, or JSON); "
      "the parser did not attach one.");
  struct SourceKind {
    const char* word;
    const char* literal;
    OmrelParser::UnparsedBlockContext* block;
  };
  // Each source type sets three things together: the word stored in the parameters, the literal
  // kind its content is logged under, and the block to read. A type that matches no branch leaves
  // this empty and raises below, ahead of the first dereference.
  std::optional<SourceKind> kind;
  if (auto* table = dynamic_cast<OmrelParser::TableSourceContext*>(source)) {
    kind = SourceKind{"TABLE", "BatchTableLiteral", table->unparsedBlock()};
  } else if (auto* view = dynamic_cast<OmrelParser::ViewSourceContext*>(source)) {
    kind = SourceKind{"VIEW", "CustomStringLiteral", view->unparsedBlock()};
  } else if (auto* sql = dynamic_cast<OmrelParser::SqlSourceContext*>(source)) {
    kind = SourceKind{"SQL", "QueryLiteral", sql->unparsedBlock()};
  } else if (auto* csv = dynamic_cast<OmrelParser::CsvSourceContext*>(source)) {
    kind = SourceKind{"CSV", "QueryLiteral", csv->unparsedBlock()};
  } else if (auto* tsv = dynamic_cast<OmrelParser::TsvSourceContext*>(source)) {
    kind = SourceKind{"TSV", "QueryLiteral", tsv->unparsedBlock()};
  } else if (auto* json = dynamic_cast<OmrelParser::JsonSourceContext*>(source)) {
    kind = SourceKind{"JSON", "QueryLiteral", json->unparsedBlock()};
  }
  if (!kind) {
    raise_user_exception(ctx, "EXTERNAL-COLUMNS-UNKNOWN-SOURCE",
                         "EXTERNAL_COLUMNS() requires a recognized source clause (TABLE, SQL, or "
                         "VIEW); the parser did "
                         "not find one.");
  }
  const std::string block = get_input_stream(kind->block);
  // Drops the first and last character, the delimiters of the block. Five characters leave the
  // middle three, two leave an empty string, and the length test keeps the subtraction from
  // wrapping around on anything shorter.
  const std::string content = block.size() >= 2 ? block.substr(1, block.size() - 2) : std::string();
  const std::string_view word = kind->word;
  // A table source should be a single name, so content with several words is taken for a query:
  // orders passes, while SELECT * FROM orders splits into four parts and raises the hint.
  if (word == "TABLE" && pycompat::split(content).size() > 1) raise_from_table_select_hint(ctx);
  Value content_key(self.global_state.get_hash_and_log(Value(content), kind->literal));
  const bool inline_source = word == "CSV" || word == "TSV" || word == "JSON";
  // The two function names accept disjoint sets of sources, and this pair of checks enforces it.
  // Both depend on name being the spelling used in the call, before the caller folds the two names
  // into one.
  if (name == "EXTERNAL_COLUMNS" && inline_source) {
    raise_user_exception(ctx, "EXTERNAL-COLUMNS-INVALID-SOURCE",
                         "EXTERNAL_COLUMNS() only accepts TABLE, SQL, or VIEW sources; use "
                         "INLINE_COLUMNS() for CSV, "
                         "TSV, or JSON literals.");
  }
  if (name == "INLINE_COLUMNS" && !inline_source) {
    raise_user_exception(ctx, "INLINE-COLUMNS-INVALID-SOURCE",
                         "INLINE_COLUMNS() only accepts CSV, TSV, or JSON literals; use "
                         "EXTERNAL_COLUMNS() for TABLE, "
                         "SQL, or VIEW sources.");
  }
  Value source_keys = Value::list();
  for (const ParseNode* column : source_columns) {
    source_keys.as_list().append(
        Value(self.global_state.get_hash_and_log(column, "BatchColumnLiteral")));
  }
  Value alias_keys = Value::list();
  for (const ParseNode* alias : aliases) {
    alias_keys.as_list().append(
        Value(self.global_state.get_hash_and_log(alias, "FieldLiteral", true)));
  }
  Value type_refs = refs_of(self, types);
  Value bound_keys = Value::list();
  // Logged as BatchColumnLiteral even where the name came from an alias, unlike the alias list
  // above, which uses FieldLiteral.
  for (const ParseNode* column : bound_columns) {
    bound_keys.as_list().append(
        Value(self.global_state.get_hash_and_log(column, "BatchColumnLiteral")));
  }
  Value bound_refs = refs_of(self, bound_features);
  // Seven slots: source columns, aliases, types, bound columns, bound features, source word,
  // content. The word matters because both function names are registered as one, leaving it as the
  // record of which source was used.
  return list_of({std::move(source_keys), std::move(alias_keys), std::move(type_refs),
                  std::move(bound_keys), std::move(bound_refs),
                  token_of(self, word, "CustomStringLiteral"), std::move(content_key)});
}

// Each function name selects its own fixed leading parameters, and the WITH properties are
// appended after them. A name that matches no branch is registered with the properties alone.
OMREL_EXIT(ExternalFunction) {
  const std::optional<std::string> name = token_text(ctx->function);
  reject_external_inside_transform_cua(ctx, name.value_or(std::string()));
  // This view points into the string held by name, so name has to outlive it and stay unmodified.
  // An absent name gives an empty label, which matches no branch below.
  const std::string_view label = name ? std::string_view(*name) : std::string_view();
  std::vector<std::string_view> allowed;
  if (label == "EXTERNAL_HTTP")
    allowed = {"METHOD", "PATH", "HEADERS", "QUERY_PARAMS", "BODY_PARAMS", "TIMEOUT"};
  if (name && contains(DEPRECATED_EXTERNAL_FUNCTIONS, label)) {
    raise_syntax_infringement(
        ctx, "USE-EXTERNAL_COLUMNS",
        "Function " + *name + " is deprecated. Use EXTERNAL_COLUMNS instead.");
  }
  Value params = Value::list();
  std::string function = name.value_or(std::string());
  // The source goes through secret_reference instead of ref_of. The field is optional but still
  // occupies the third slot.
  if (label == "EXTERNAL_REDIS") {
    params = list_of({secret_reference(self, ctx->source), ref_of(self, ctx->key),
                      ref_or_none(self, ctx->field)});
  } else if (label == "EXTERNAL_HTTP") {
    params = list_of({secret_reference(self, ctx->source)});
  } else if (label == "EXTERNAL_SQL" || label == "EXTERNAL_VIEW") {
    params = list_of({ref_of(self, ctx->query_txt), ref_or_none(self, ctx->on_condition),
                      ref_of(self, ctx->standaloneType())});
  } else if (label == "EXTERNAL_SQL_QUERY" || label == "EXTERNAL_VIEW_QUERY") {
    params = list_of({ref_of(self, ctx->query_txt), ref_or_none(self, ctx->on_condition)});
  } else if (label == "EXTERNAL_SQL_EXTRACT" || label == "EXTERNAL_VIEW_EXTRACT") {
    params = list_of({ref_of(self, ctx->source),
                      Value(self.global_state.get_hash_and_log(ctx->column, "BatchColumnLiteral")),
                      ref_of(self, ctx->standaloneType())});
  } else if (label == "EXTERNAL_COLUMNS" || label == "INLINE_COLUMNS") {
    params = column_mapping_params(self, ctx, function);
    // INLINE_COLUMNS is folded into EXTERNAL_COLUMNS from here on. This has to follow the call
    // above, which still needs the original name to check the source.
    function = "EXTERNAL_COLUMNS";
  }
  Value properties = properties_as_params(self, ctx, ctx->properties(), allowed, {"HEADERS"});
  // Property slots come after the fixed ones, so their position depends on the function: for
  // EXTERNAL_HTTP, with one fixed parameter, they begin at index 1.
  for (const Value& slot : properties.as_list()) params.as_list().append(slot);
  // The variable function is an empty string when the call has no name, and that would count as a
  // value. Going back to an empty optional lets require_value report the absent name.
  std::optional<std::string> checked = name ? std::optional<std::string>(function) : std::nullopt;
  const std::string registered =
      require_value(std::move(checked), ctx, "PARSER-MISSING-EXTERNAL-FUNCTION",
                    "External function call is missing a function name.");
  self.register_feature(ctx, registered, std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// --- SOURCE calls -----------------------------------------------------------------------------

OMREL_EXIT(SourceFunction) {
  // Works like the external handler: the label picks the permitted properties and the leading
  // parameter, then the properties follow. The three known sources put the connection text at
  // index 0 and their properties from index 1.
  const std::optional<std::string> name = token_text(ctx->function);
  const std::string_view label = name ? std::string_view(*name) : std::string_view();
  std::vector<std::string_view> allowed;
  if (label == "SOURCE_REDIS") allowed = {"USERNAME", "PASSWORD", "TIMEOUT", "KEY_PATTERNS"};
  if (label == "SOURCE_JDBC") allowed = {"TIMEOUT", "TABLES"};
  if (label == "SOURCE_HTTP")
    allowed = {"PATH", "METHOD", "HEADERS", "QUERY_PARAMS", "BODY", "TIMEOUT"};
  Value params = Value::list();
  // The connection text may carry a user name and a password.
  if (label == "SOURCE_REDIS" || label == "SOURCE_JDBC" || label == "SOURCE_HTTP") {
    params = list_of({secret_reference(self, ctx->dsn)});
  }
  Value properties = properties_as_params(self, ctx, ctx->properties(), allowed,
                                          {"USERNAME", "PASSWORD", "HEADERS"});
  for (const Value& slot : properties.as_list()) params.as_list().append(slot);
  // An absent name is only reported at this point. Until then the empty label has simply matched
  // none of the branches, leaving the property list as the sole content.
  const std::string registered = require_value(name, ctx, "PARSER-MISSING-SOURCE-FUNCTION",
                                               "SOURCE function call is missing a function name.");
  self.register_feature(ctx, registered, std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
