// The statement handlers: each statement of a script starts with an empty value store and,
// when the walk leaves it, turns what its children stored into its actions. Also the CONST
// and WITH blocks, the queries embedded in TRANSFORM and RECURSE, the option blocks of
// EXPLAIN, DESCRIBE, SHOW and FORMAT, and the forms the language refuses.
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/listener_handlers_calls.hpp"
#include "lumora/_engine/components/parser/antlr/listener_handlers_stmt.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// Actions carry the enum's value wrapped in a Value, not the enumerator itself, so an action holds
// plain data throughout.
Value action_type(OmrelActionType type) { return Value(shared::enum_value(type)); }

// Sets the entry when the value is not none.
void set_if_present(Value& dict, std::string_view key, const Value& value) {
  // The test is for none only, so an empty string or an empty list is still stored. For none the
  // key stays absent instead of being set to none, and an entry already under that key is left as
  // it was.
  if (!value.is_none()) dict.as_dict().set(Value(key), value);
}

// --- the start of every statement --------------------------------------------------------------

OMREL_ENTER(Select) {
  (void)ctx;
  // The walker calls an enter handler before it visits any child, so everything the children store
  // afterwards belongs to this statement. The enter handlers below do the same for their own
  // statement kinds; a new kind of statement needs one too, or it would start with the values left
  // by the one before it.
  begin_statement(self);
}
OMREL_ENTER(UseNamespaceAsAlias) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(CreateFeatures) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(CreateFeature) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(DropFeatures) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(DropFeature) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(AlterFeatures) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(AlterFeature) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(ExplainStatement) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(ExplainMultiStatements) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(FormatStatement) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(FormatMultiStatements) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(ShowCreateFeatures) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(DescribeFeatures) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(ShowEntities) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(StartTransaction) {
  (void)ctx;
  begin_statement(self);
}
OMREL_ENTER(CommitTransaction) {
  (void)ctx;
  begin_statement(self);
}

// --- transactions and SELECT -------------------------------------------------------------------

OMREL_EXIT(StartTransaction) {
  (void)ctx;
  // A transaction action consists of its type alone; nothing is read from the value store.
  self.append_action(
      Value::dict({{Value("action_type"), action_type(OmrelActionType::START_TRANSACTION)}}));
}

OMREL_EXIT(CommitTransaction) {
  (void)ctx;
  self.append_action(
      Value::dict({{Value("action_type"), action_type(OmrelActionType::COMMIT_TRANSACTION)}}));
}

// The namespace and query properties of the statement, each when stored.
Value statement_properties(const CustomOmrelListener& self) {
  // Builds a new dict on each call and only reads the store. A selection that also defines
  // features calls this twice, and both of its actions must see the same stored values, so nothing
  // may be dropped here.
  Value properties = Value::dict();
  set_if_present(properties, "namespace_used",
                 self.global_state.get_value(AntlrSetValueEnum::NAMESPACE_USE));
  set_if_present(properties, "query_properties_qs",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS));
  set_if_present(properties, "query_properties_qnw",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW));
  return properties;
}

// A selection defines what it registered as temporary features, then selects.
void exit_execute_analytics_or_inference(CustomOmrelListener& self,
                                         const Value& additional_details) {
  // The create action has to be appended before the select action, because the selection refers to
  // features that the first one defines. With nothing registered the list is empty and the
  // selection yields one action; with two features registered it yields CREATE_FEATURES holding
  // both, then SELECT_FEATURES.
  Value features = create_features(self);
  if (!features.as_list().empty()) {
    Value properties = Value::dict({{Value("mode_overwrite"), Value("OR_REPLACE")},
                                    {Value("mode_temporary"), Value("TEMPORARY")}});
    // The statement's own keys do not overlap with the two mode keys, so this merge adds to them
    // and the modes stay OR_REPLACE and TEMPORARY.
    properties.as_dict().update(statement_properties(self).as_dict());
    self.append_action(
        Value::dict({{Value("action_type"), action_type(OmrelActionType::CREATE_FEATURES)},
                     {Value("properties"), std::move(properties)},
                     {Value("features"), std::move(features)}}));
  }
  Value selected = Value::list();
  // Only the stored value of each pair goes into the action; the hash it was stored under is not
  // passed on.
  for (const auto& [hash, value] : dict_to_list(self, AntlrSetValueEnum::SELECT_FEATURE)) {
    selected.as_list().append(value);
  }
  Value action = Value::dict({{Value("action_type"), action_type(OmrelActionType::SELECT_FEATURES)},
                              {Value("features"), std::move(selected)},
                              {Value("properties"), statement_properties(self)}});
  // Merged last, so an entry of additional_details would win over one of the same name set above.
  // For SELECT it adds sub_action_type.
  action.as_dict().update(additional_details.as_dict());
  self.append_action(action);
}

OMREL_EXIT(Select) {
  (void)ctx;
  // Runs on exit because the selected features and the query properties are stored while the
  // children are walked.
  exit_execute_analytics_or_inference(
      self, Value::dict({{Value("sub_action_type"), action_type(OmrelActionType::RUN_ANALYTICS)}}));
}

// --- embedded queries --------------------------------------------------------------------------

bool embeds_query(const antlr4::tree::ParseTree* parent) {
  // Looks at the direct parent only, so a query nested deeper inside one of these three forms does
  // not count by itself. A null parent makes all three casts null and gives false.
  return dynamic_cast<const OmrelParser::TransformCUAFunctionContext*>(parent) != nullptr ||
         dynamic_cast<const OmrelParser::ChainedTransformCUAFunctionContext*>(parent) != nullptr ||
         dynamic_cast<const OmrelParser::RecurseBodyContext*>(parent) != nullptr;
}

OMREL_ENTER(SelectQuery) {
  // The same marker is stored for all three parents, so a RECURSE body is also marked
  // "transform_cua". The exit handler puts the same question to the same parent, which keeps
  // opening and closing the scope in pairs.
  if (embeds_query(ctx->parent))
    self.global_state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("transform_cua"));
}

OMREL_EXIT(SelectQuery) {
  // Without this condition, a query that never opened an SQL scope would try to close one.
  if (embeds_query(ctx->parent)) leave_sql_scope(self, ctx);
}

// --- CONST and WITH ----------------------------------------------------------------------------

void push_clause(CustomOmrelListener& self, QueryClauseEnum clause) {
  // The clause being left is saved even when there is none, so that each push has exactly one
  // entry to pop. Entering WITH with no current clause pushes the empty value and makes WITH
  // current; leaving it pops the empty value and there is no current clause again.
  self.query_clause_stack.push_back(self.current_query_clause);
  self.current_query_clause = clause;
}

void pop_clause(CustomOmrelListener& self) {
  // Two kinds of absence meet here: the outer optional is empty when the stack had nothing to pop,
  // the inner one when the saved clause was itself none. Both end as no current clause, so an
  // unmatched pop does not fail.
  self.current_query_clause = safe_pop(self.query_clause_stack).value_or(std::nullopt);
}

OMREL_ENTER(ConstBlock) {
  (void)ctx;
  // Paired with the pop in the exit handler; definitions inside the block are walked with CONST as
  // the current clause.
  push_clause(self, QueryClauseEnum::CONST);
}
OMREL_EXIT(ConstBlock) {
  (void)ctx;
  pop_clause(self);
}

// Handled on exit so that the value expression has already been walked when ref_of looks for its
// reference.
OMREL_EXIT(ConstDefinition) {
  const std::string name = text_or_empty(ctx->name);
  Value value = ref_of(self, ctx->value);
  // The name is logged as a string literal and replaced by its hash, so CONST_DEFINITION receives
  // the name as an argument in the same way as any logged value. The argument order is name first,
  // then value.
  const std::string name_id =
      self.global_state.get_hash_and_log(Value(name), "CustomStringLiteral");
  self.register_feature(ctx, "CONST_DEFINITION", Value::list({Value(name_id), std::move(value)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_ENTER(WithFeatureDefinition) {
  (void)ctx;
  // Set before the definition's children are walked, so they see that they are inside a named
  // query. The exit handler ends this scope through leave_named_query_scope.
  self.global_state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("_"));
  push_clause(self, QueryClauseEnum::WITH);
}

OMREL_EXIT(WithFeatureDefinition) {
  // The named query scope is closed while WITH is still the current clause; only then does the pop
  // bring back the clause around the definition.
  leave_named_query_scope(self, ctx);
  pop_clause(self);
}

// --- CREATE ------------------------------------------------------------------------------------

template <class Statement>
void enter_create_feature_or_features(CustomOmrelListener& self, Statement* ctx) {
  // Stored on the way in, so it is available during the walk of the children.
  // exit_create_feature_or_features reads it for the action and then drops it.
  self.global_state.set_value(AntlrSetValueEnum::NAMESPACE_IN,
                              text_value(get_text(ctx->namespace_in)));
}

OMREL_ENTER(CreateSingleFeatureStatement) {
  enter_create_feature_or_features(self, ctx);
  // The tables and aliases in FROM are registered before the walk reaches the children, so the
  // feature's expression can refer to them.
  register_tables_and_aliases_in_query_properties_subquery(self, ctx->from);
}

OMREL_ENTER(CreateMultiFeaturesStatement) { enter_create_feature_or_features(self, ctx); }

// Shared end of both CREATE forms. The caller does the checks of its own form, then hands over the
// properties that only its form has: "from" for a single feature, the query properties for
// several. This function adds the modes and namespaces, collects the features and appends the
// action.
template <class Statement>
void exit_create_feature_or_features(CustomOmrelListener& self, Statement* ctx,
                                     OmrelActionType type, Value properties) {
  const bool or_replace = has_modifier(ctx, {"OR_REPLACE"});
  const bool temporary = has_modifier(ctx, {"TEMPORARY"});
  // Refused before any action is built, so a statement with IF NOT EXISTS appends nothing.
  if (ctx->IF_NOT_EXISTS() != nullptr) {
    raise_user_exception(
        ctx, "CREATE-FEATURES-IF-NOT-EXISTS-NOT-SUPPORTED",
        "CREATE FEATURES does not support IF NOT EXISTS; use CREATE OR REPLACE FEATURES or omit IF "
        "NOT EXISTS.");
  }
  // Both modes are present in every CREATE action. A plain CREATE gives NORMAL and PERSISTENT,
  // while one with both modifiers gives OR_REPLACE and TEMPORARY.
  properties.as_dict().set(Value("mode_overwrite"), Value(or_replace ? "OR_REPLACE" : "NORMAL"));
  properties.as_dict().set(Value("mode_temporary"), Value(temporary ? "TEMPORARY" : "PERSISTENT"));
  set_if_present(properties, "namespace_in",
                 self.global_state.get_value(AntlrSetValueEnum::NAMESPACE_IN));
  set_if_present(properties, "namespace_used",
                 self.global_state.get_value(AntlrSetValueEnum::NAMESPACE_USE));
  Value action = Value::dict(
      {{Value("action_type"), action_type(type)}, {Value("properties"), std::move(properties)}});
  // Collects what has been registered up to this point, so a caller that registers a feature
  // itself, as the single form does, must do so before it calls this function.
  action.as_dict().set(Value("features"), create_features(self));
  self.append_action(action);
  self.global_state.drop_value(AntlrSetValueEnum::NAMESPACE_IN);
}

OMREL_EXIT(CreateSingleFeatureStatement) {
  // Runs first, so a repeated modifier is reported ahead of any problem with the body or the name.
  reject_duplicate_modifiers(ctx);
  // Tested before the missing expression below, so that a query body gets the advice to use CREATE
  // OR REPLACE FEATURES and not a message about an absent expression.
  if (ctx->bodyQuery != nullptr) {
    raise_user_exception(ctx, "PARSER-CREATE-FEATURE-QUERY-BODY",
                         "CREATE FEATURE ... AS expects an expression; to persist a query body use "
                         "CREATE OR REPLACE "
                         "FEATURES AS (SELECT ...).");
  }
  auto* expression = require_tree_node(
      ctx->expressionFeature, ctx, "PARSER-CREATE-FEATURE-MISSING-EXPRESSION",
      "CREATE FEATURE requires an expression body; the parser did not attach one.");
  auto* name_node =
      require_tree_node(ctx->featureName, ctx, "PARSER-CREATE-FEATURE-MISSING-NAME",
                        "CREATE FEATURE requires a feature name; the parser did not attach one.");
  // The position is that of the name, not of the whole statement, and its entries are merged into
  // the token further down.
  Value position = get_position_info(name_node);
  const std::string name = text_or_empty(name_node);
  // The check gets the quoting as well as the text, since the text alone does not tell whether the
  // name was written in double quotes.
  raise_if_parameterless_reserved_feature_name(name_node, name,
                                               identifier_is_double_quoted(name_node));
  // Links the name to its body: the token refers to the expression by the hash of its node and is
  // itself stored under the hash of the name node. A change to how either node is hashed has to
  // keep to the hash used when the expression was walked.
  Value token =
      Value::dict({{Value("function"), Value("FEATURE_IDENTIFIER")},
                   {Value("as_name"), Value(true)},
                   {Value("feature_used"), Value(raise_if_feature_used_still_id(Value(name)))},
                   {Value("context"), Value("CREATE_SINGLE_FEATURE")},
                   {Value("expression"), Value(get_hash(expression))}});
  token.as_dict().update(position.as_dict());
  self.global_state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(token),
                              get_hash(name_node));

  Value properties = Value::dict();
  // Without a FROM the key is left out; no empty list is stored.
  if (!ctx->from.empty()) properties.as_dict().set(Value("from"), refs_of(self, ctx->from));
  exit_create_feature_or_features(self, ctx, OmrelActionType::CREATE_FEATURE,
                                  std::move(properties));
}

// Shared by the handler of the expression body and by that of the statement around it, so both
// report the same code and text.
[[noreturn]] void raise_create_features_invalid_expression_body(const ParseNode* node) {
  raise_user_exception(node, "PARSER-CREATE-FEATURES-EXPRESSION-BODY",
                       "CREATE FEATURES requires a query body; for a single expression use CREATE "
                       "OR REPLACE FEATURE "
                       "name AS expr.");
}

OMREL_EXIT(CreateFeaturesAsBodyExpression) {
  (void)self;
  // The walker leaves the body before the statement that holds it, so in a normal walk the error
  // comes from here, and the position reported is that of the body.
  raise_create_features_invalid_expression_body(ctx);
}

OMREL_EXIT(CreateMultiFeaturesStatement) {
  reject_duplicate_modifiers(ctx);
  OmrelParser::CreateFeaturesAsBodyContext* body = ctx->createFeaturesAsBody();
  // Repeats the refusal at statement level, so no action can be built from an expression body even
  // if the body's own handler did not run. A null body makes the cast null and passes this test.
  if (dynamic_cast<OmrelParser::CreateFeaturesAsBodyExpressionContext*>(body) != nullptr) {
    raise_create_features_invalid_expression_body(body);
  }
  // The namespace in use is not added here, as statement_properties would do, because
  // exit_create_feature_or_features sets it for both CREATE forms.
  Value properties = Value::dict();
  set_if_present(properties, "query_properties_qs",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS));
  set_if_present(properties, "query_properties_qnw",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW));
  exit_create_feature_or_features(self, ctx, OmrelActionType::CREATE_FEATURES,
                                  std::move(properties));
}

// --- ALTER and DROP ----------------------------------------------------------------------------

OMREL_EXIT(AlterFeatureStatement) {
  (void)self;
  // Raised on exit, so an error in one of the children is reported before this one.
  raise_user_exception(
      ctx, "ALTER-FEATURE-SINGLE-NOT-ACTIVE",
      "ALTER FEATURE <name> is not supported; use ALTER FEATURES with a feature selection clause "
      "instead.");
}

OMREL_EXIT(DropFeatureStatement) {
  (void)self;
  raise_user_exception(
      ctx, "DROP-FEATURE-SINGLE-NOT-ACTIVE",
      "DROP FEATURE <name> is not supported; use DROP FEATURES with a feature selection clause "
      "instead.");
}

// IF EXISTS and IF POSSIBLE of a selection clause.
std::pair<bool, bool> if_options_of(OmrelParser::QueryShowSpecificationContext* show_target) {
  // The two flags are independent. A missing clause and a clause without options both give false
  // for each.
  OmrelParser::If_optionsContext* options =
      show_target != nullptr ? show_target->if_options() : nullptr;
  if (options == nullptr) return {false, false};
  return {options->if_exists_token() != nullptr, options->if_possible_token() != nullptr};
}

Value features_expression(OmrelParser::QueryShowSpecificationContext* show_target) {
  // Wraps the clause, as written in the source, in a star selection: WHERE x = 1 becomes *(WHERE x
  // = 1). Both callers pass a node that require_tree_node has already checked, so there is no null
  // test here.
  return Value("*(" + get_input_stream(show_target) + ")");
}

OMREL_EXIT(AlterFeaturesStatement) {
  auto* show_target =
      require_tree_node(ctx->queryShowSpecification(), ctx, "ALTER-FEATURES-SPECIFICATIONS-EMPTY",
                        "ALTER FEATURES requires a feature selection clause (for example WHERE "
                        "...); none was parsed.");
  // Both containers stay empty, but present in the action, when the statement has no assignments.
  Value alterations = Value::dict();
  Value positions = Value::list();
  if (OmrelParser::PropertyAssignmentsContext* assignments = ctx->propertyAssignments()) {
    for (OmrelParser::Property_Context* item : assignments->property_()) {
      // An assignment for which the parser attached no name or no value cannot become an entry and
      // is passed over.
      if (item->identifier() == nullptr || item->propertyValue() == nullptr) continue;
      Value value = text_value(get_text(item->propertyValue()));
      // The name is the key, so when a property is assigned twice the later value stands.
      alterations.as_dict().set(text_value(get_text(item->identifier())), std::move(value));
    }
    // Goes over all assignments again, including those skipped above and repeated names. The
    // positions therefore need not match the alterations one to one and must not be paired with
    // them by index.
    for (OmrelParser::Property_Context* item : assignments->property_()) {
      Value position = extract_position(item);
      if (!position.is_none()) positions.as_list().append(std::move(position));
    }
  }
  const auto [if_exists, if_possible] = if_options_of(show_target);
  // The "feature" entry is none because this form selects by clause; the selection is carried by
  // features_expression.
  self.append_action(
      Value::dict({{Value("action_type"), action_type(OmrelActionType::ALTER_FEATURES)},
                   {Value("feature"), Value()},
                   {Value("if_exists"), Value(if_exists)},
                   {Value("if_possible"), Value(if_possible)},
                   {Value("alterations"), std::move(alterations)},
                   {Value("positions"), std::move(positions)},
                   {Value("features_expression"), features_expression(show_target)}}));
}

OMREL_EXIT(DropFeaturesStatement) {
  // The clause is required here as well, so a DROP FEATURES without one raises an error and does
  // not turn into an action with an empty selection.
  auto* show_target =
      require_tree_node(ctx->queryShowSpecification(), ctx, "DROP-FEATURES-SPECIFICATIONS-EMPTY",
                        "DROP FEATURES requires a feature selection clause (for example WHERE "
                        "...); none was parsed.");
  const auto [if_exists, if_possible] = if_options_of(show_target);
  self.append_action(
      Value::dict({{Value("action_type"), action_type(OmrelActionType::DROP_FEATURES)},
                   {Value("features_expression"), features_expression(show_target)},
                   {Value("if_exists"), Value(if_exists)},
                   {Value("if_possible"), Value(if_possible)}}));
}

// --- option blocks -----------------------------------------------------------------------------

// The source text of an expression as written, else its joined token text.
Value expr_source_text(const ParseNode* node) {
  if (node == nullptr) return Value();
  // Source text is preferred because it keeps the spacing the script had, such as a + b. A node
  // that is not a grammar rule, such as a single token, or a rule with empty source falls through
  // to the token text. A null node gives none, which is how a missing alias is recorded.
  if (const auto* rule = dynamic_cast<const antlr4::ParserRuleContext*>(node)) {
    std::string text = get_input_stream(rule);
    if (!text.empty()) return Value(std::move(text));
  }
  return text_value(get_text(node));
}

// The expression and alias of an option argument (the IS form is refused by its own handler).
std::pair<const ParseNode*, const ParseNode*> option_argument(
    OmrelParser::MetadataOptionArgContext* arg) {
  // The casts try the labelled alternatives of the argument in turn. The alias may be null in each
  // of them, when the argument has no name attached.
  if (auto* expr = dynamic_cast<OmrelParser::MetadataOptionArgExprContext*>(arg))
    return {expr->expr, expr->asname};
  if (auto* assign = dynamic_cast<OmrelParser::MetadataOptionArgAssignContext*>(arg)) {
    return {assign->expr, assign->asname};
  }
  if (auto* is = dynamic_cast<OmrelParser::InvalidIsMetadataBindingContext*>(arg))
    return {is->expr, is->asname};
  // Neither part is known for any other alternative. FIELDS then falls back to the text of the
  // whole argument, and INCLUDE, EXCLUDE and COLUMNS record a pair of nones.
  return {nullptr, nullptr};
}

std::vector<OmrelParser::MetadataOptionContext*> options_of(
    OmrelParser::MetadataOptionBlockContext* block) {
  // A statement without an option block is treated like one with no options, so callers pass the
  // block on without a null test.
  if (block == nullptr) return {};
  return block->option;
}

std::string option_name(OmrelParser::MetadataOptionContext* option) {
  // Upper case makes the option names case-insensitive: the comparisons below are with upper-case
  // words, so format and FORMAT are the same option.
  return pycompat::upper(text_or_empty(option->identifier()));
}

// Used by EXPLAIN, DESCRIBE, SHOW ENTITIES and SHOW CREATE FEATURES; ctx serves only to place the
// errors. An option with a name not tested here adds nothing to the result, and a repeated option
// replaces the earlier one.
Value extract_explain_options(const antlr4::ParserRuleContext* ctx,
                              OmrelParser::MetadataOptionBlockContext* block) {
  Value options = Value::dict();
  for (OmrelParser::MetadataOptionContext* option : options_of(block)) {
    const std::string name = option_name(option);
    if (name == "FORMAT") {
      // The format name is folded to upper case, so json and JSON give the same value, whereas
      // LANGUAGE below is not folded.
      options.as_dict().set(Value(name),
                            Value(pycompat::upper(text_or_empty(option->metadataOptionValue()))));
    } else if (name == "LANGUAGE") {
      options.as_dict().set(Value(name), text_value(get_text(option->metadataOptionValue())));
    } else if (name == "VERBOSE") {
      options.as_dict().set(Value(name), Value(true));
    } else if (name == "FIELDS") {
      Value fields = Value::list();
      for (OmrelParser::MetadataOptionArgContext* arg : option->metadataOptionArg()) {
        const auto [expr, alias] = option_argument(arg);
        // A field is a bare name, so an alias is an error here, whereas INCLUDE, EXCLUDE and
        // COLUMNS keep theirs.
        if (alias != nullptr) {
          raise_user_exception(
              ctx, "QUERY-TOOL-FIELDS-ALIAS",
              "EXPLAIN/DESCRIBE (FIELDS (...)) only accepts bare field identifiers; remove AS "
              "aliases.");
        }
        Value raw = expr_source_text(expr);
        // Second try: when the expression gave no text, the argument as a whole is used before the
        // field counts as empty.
        if (is_empty_value(raw)) raw = text_value(get_text(arg));
        if (is_empty_value(raw)) {
          raise_user_exception(
              ctx, "QUERY-TOOL-FIELDS-EMPTY",
              "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier.");
        }
        // Spaces go first, because quotes can only be stripped once they are at the ends. The
        // field "name" in double quotes, with spaces around it, becomes NAME, the same as an
        // unquoted name.
        fields.as_list().append(
            Value(pycompat::upper(pycompat::strip(pycompat::strip(raw.as_str()), "\""))));
      }
      // The check inside the loop catches an argument without text; this one catches FIELDS with
      // no arguments, for which the loop never runs.
      if (fields.as_list().empty()) {
        raise_user_exception(
            ctx, "QUERY-TOOL-FIELDS-EMPTY",
            "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier.");
      }
      options.as_dict().set(Value(name), std::move(fields));
    } else if (name == "INCLUDE" || name == "EXCLUDE" || name == "COLUMNS") {
      // Each argument becomes a pair of expression and alias, both as written and in source order.
      // COLUMNS (a AS b, c) gives (a, b) and (c, none).
      Value pairs = Value::list();
      for (OmrelParser::MetadataOptionArgContext* arg : option->metadataOptionArg()) {
        const auto [expr, alias] = option_argument(arg);
        pairs.as_list().append(Value::tuple({expr_source_text(expr), expr_source_text(alias)}));
      }
      options.as_dict().set(Value(name), std::move(pairs));
    }
  }
  return options;
}

// The counterpart of extract_explain_options for FORMAT, with its own option names. FIX and
// ESCAPED are flags stored as true, and other unknown names add nothing.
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
      std::string_view digits = pycompat::strip(text);
      // One leading plus sign is accepted and removed before parsing, so +80 gives 80. A second
      // one would stay and be left to parse_whole_number.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      const std::optional<std::int64_t> width = parse_whole_number(digits);
      // The message quotes the value as it was read, before spaces and the plus sign were taken
      // off, so the user can find it in the script. A missing value reaches this point as empty
      // text.
      if (!width) {
        raise_user_exception(ctx, "QUERY-TOOL-WIDTH-INVALID",
                             "FORMAT (WIDTH ...) requires a non-negative whole number; got " +
                                 value_quotes(text) + ".");
      }
      // Stored as an integer, not as the text that was written.
      options.as_dict().set(Value(name), Value(*width));
    }
  }
  return options;
}

// --- EXPLAIN and FORMAT ------------------------------------------------------------------------

void explain_statement_or_multistatement(CustomOmrelListener& self,
                                         const antlr4::ParserRuleContext* ctx,
                                         OmrelParser::MetadataOptionBlockContext* block) {
  Value options = extract_explain_options(ctx, block);
  // Must be read before options is moved into the action below. The format is thus found both as
  // an entry of its own and, when given, under FORMAT in the options.
  Value format = options.as_dict().get(Value("FORMAT"));
  self.append_action(Value::dict({{Value("action_type"), action_type(OmrelActionType::EXPLAIN)},
                                  {Value("format"), std::move(format)},
                                  {Value("options"), std::move(options)}}));
}

void format_statement_or_multistatement(CustomOmrelListener& self,
                                        const antlr4::ParserRuleContext* ctx,
                                        OmrelParser::MetadataOptionBlockContext* block) {
  self.append_action(Value::dict({{Value("action_type"), action_type(OmrelActionType::FORMAT)},
                                  {Value("format_options"), extract_format_options(ctx, block)}}));
}

OMREL_EXIT(ExplainStatement) {
  // The single and the multi-statement form yield the same kind of action, which holds only the
  // options and nothing about the statements being explained.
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

// --- SHOW and DESCRIBE -------------------------------------------------------------------------

OMREL_EXIT(QueryShowSpecification) {
  (void)self;
  // SHOW ENTITIES, ALTER FEATURES and DROP FEATURES share this clause, and the walker leaves it
  // before the statement around it, so repeated modifiers are rejected here before any of the
  // three appends its action.
  reject_duplicate_modifiers(ctx);
}

// Keeps the source order and any repeated names; no nodes gives an empty list, not none.
Value texts_of(const std::vector<OmrelParser::FeatureIdentifierContext*>& nodes) {
  Value texts = Value::list();
  for (const auto* node : nodes) texts.as_list().append(text_value(get_text(node)));
  return texts;
}

Value limit_number(const antlr4::Token* token) {
  if (token == nullptr) return Value();
  const std::optional<std::int64_t> number = parse_whole_number(text_or_empty(token));
  // A number becomes an integer, so 10 is stored as 10. A token that does not parse as a whole
  // number is kept as text and not refused.
  return number ? Value(*number) : Value(text_or_empty(token));
}

OMREL_EXIT(ShowEntities) {
  auto* show_target = require_tree_node(
      ctx->queryShowSpecification(), ctx, "SHOW-ENTITIES-SPECIFICATION-MISSING",
      "SHOW ENTITIES requires a show specification; the parser did not attach one.");
  // The option block belongs to the show specification here, not to the statement, so errors about
  // options are placed at the specification.
  Value options = extract_explain_options(show_target, show_target->metadataOptionBlock());
  OmrelParser::OffsetLimitContext* limits = show_target->offsetLimit();

  // Stays none when there is no sort item, which keeps "no order given" apart from a list.
  Value order_by;
  if (!show_target->sortItem().empty()) {
    order_by = Value::list();
    for (OmrelParser::SortItemContext* item : show_target->sortItem()) {
      order_by.as_list().append(
          Value::dict({{Value("column"), text_value(get_text(item->expression()))},
                       {Value("order"), text_value(get_text(item->ordering))},
                       {Value("nulls"), text_value(get_text(item->nullOrdering))}}));
    }
  }
  // Each key is present in every SHOW ENTITIES action, with none for parts the statement left out,
  // names included. The WHERE condition is passed on as source text and is not turned into
  // features here; it is tested for null first because get_input_stream reads from a node.
  self.append_action(Value::dict(
      {{Value("action_type"), action_type(OmrelActionType::SHOW_ENTITIES)},
       {Value("entity"), text_value(get_text(show_target->entity))},
       {Value("names"), show_target->names.empty() ? Value() : texts_of(show_target->names)},
       {Value("options"), std::move(options)},
       {Value("option_my"), Value(has_modifier(show_target, {"MY"}))},
       {Value("option_recent"), Value(has_modifier(show_target, {"RECENT"}))},
       {Value("option_all"), Value(has_modifier(show_target, {"ALL"}))},
       {Value("in_"), text_value(get_text(show_target->in))},
       {Value("in_level"), text_value(get_text(show_target->level))},
       {Value("pattern"), text_value(get_text(show_target->pattern))},
       {Value("where"),
        show_target->where != nullptr ? Value(get_input_stream(show_target->where)) : Value()},
       {Value("order_by"), std::move(order_by)},
       {Value("limit"), limits != nullptr ? limit_number(limits->limit) : Value()},
       {Value("offset"), limits != nullptr ? limit_number(limits->offset) : Value()},
       {Value("from_"), Value()}}));
}

OMREL_EXIT(ShowCreateFeatures) {
  // All options are read and checked, so a bad FIELDS option still raises an error, but only
  // LANGUAGE goes into the action.
  Value options = extract_explain_options(ctx, ctx->metadataOptionBlock());
  self.append_action(
      Value::dict({{Value("action_type"), action_type(OmrelActionType::SHOW_CREATE_FEATURES)},
                   {Value("features"), texts_of(ctx->features)},
                   {Value("language"), options.as_dict().get(Value("LANGUAGE"))}}));
}

OMREL_EXIT(DescribeFeatures) {
  // Same option handling as EXPLAIN, with the named features added. Unlike the names of SHOW
  // ENTITIES, the entities are an empty list when none are given.
  Value options = extract_explain_options(ctx, ctx->metadataOptionBlock());
  Value format = options.as_dict().get(Value("FORMAT"));
  self.append_action(Value::dict({{Value("action_type"), action_type(OmrelActionType::DESCRIBE)},
                                  {Value("format"), std::move(format)},
                                  {Value("options"), std::move(options)},
                                  {Value("entities"), texts_of(ctx->featureIdentifier())}}));
}

// --- USE ---------------------------------------------------------------------------------------

OMREL_EXIT(UseNamespaceAsAlias) {
  // Each namespace with the alias written right after it, if any.
  Value pairs = Value::list();
  // Only the direct children are visited, in source order, so an identifier nested inside a
  // namespace name is not mistaken for an alias. For namespaces a with alias x and then b, the
  // pairs are a with x and b with none.
  for (antlr4::tree::ParseTree* child : ctx->children) {
    if (auto* name = dynamic_cast<OmrelParser::NamespaceIdentifierContext*>(child)) {
      pairs.as_list().append(Value::dict(
          {{Value("namespace"), text_value(get_text(name))}, {Value("alias"), Value()}}));
    } else if (auto* alias = dynamic_cast<OmrelParser::IdentifierContext*>(child);
               alias != nullptr && !pairs.as_list().empty()) {
      // The alias belongs to the namespace added last. An identifier that comes before any
      // namespace has no pair to go to and is skipped by the condition above.
      pairs.as_list()[pairs.as_list().size() - 1].as_dict().set(Value("alias"),
                                                                text_value(get_text(alias)));
    }
  }
  for (const Value& pair : pairs.as_list()) {
    self.global_state.set_value(AntlrSetValueEnum::NAMESPACE_USE,
                                pair.as_dict().get(Value("namespace")));
  }
  // Taken before pairs is moved into the action. The action names the first namespace as
  // namespace_used and lists all of them, with aliases, under namespace_used_multiple.
  Value first =
      pairs.as_list().empty() ? Value() : pairs.as_list()[0].as_dict().get(Value("namespace"));
  self.append_action(Value::dict(
      {{Value("action_type"), action_type(OmrelActionType::USE_GLOBAL_PROPERTIES)},
       {Value("properties"), Value::dict({{Value("namespace_used_multiple"), std::move(pairs)},
                                          {Value("namespace_used"), std::move(first)}})}}));
}

// --- refused forms -----------------------------------------------------------------------------

constexpr std::string_view kIsNotAssignment =
    "Omrel does not use IS for assignment; use ':=' or AS to bind a name.";

// The grammar accepts this form and those below so that the refusal can name the Omrel way to
// write it, where a plain syntax error could not.
OMREL_EXIT(InvalidStatementHaving) {
  (void)self;
  raise_user_exception(
      ctx, "QUERY-HAVING-NOT-SUPPORTED",
      "HAVING is not supported; filter rows with WHERE, or restrict aggregates with FILTER (WHERE "
      "...).");
}

OMREL_EXIT(InvalidStatementGroupBy) {
  (void)self;
  raise_user_exception(ctx, "QUERY-GROUP-BY-CLAUSE-NOT-SUPPORTED",
                       "Statement-level GROUP BY is not supported; attach GROUP BY to each "
                       "aggregate in the SELECT list "
                       "(for example COUNT(*) GROUP BY category), or use RELATED(... GROUP BY ...) "
                       "for entity-scoped "
                       "aggregation.");
}

// Refused on the way in: the binding inside would otherwise fail first, for want of the
// table context that only a real binding item opens.
OMREL_ENTER(InvalidIsTableBinding) {
  (void)self;
  raise_user_exception(ctx, "PARSER-IS-NOT-ASSIGNMENT", std::string(kIsNotAssignment));
}
// The binding in a select list can be walked without harm before it is refused, so this one waits
// for the exit, unlike the table form.
OMREL_EXIT(InvalidIsSelectBinding) {
  (void)self;
  raise_user_exception(ctx, "PARSER-IS-NOT-ASSIGNMENT", std::string(kIsNotAssignment));
}
OMREL_EXIT(InvalidIsMetadataBinding) {
  (void)self;
  raise_user_exception(ctx, "PARSER-IS-NOT-ASSIGNMENT", std::string(kIsNotAssignment));
}

OMREL_EXIT(InvalidNameFirstOp) {
  (void)self;
  raise_user_exception(ctx, "PARSER-INVALID-ASSIGNMENT-OPERATOR",
                       "Omrel assignment uses ':=' (colon before equals), not '=:'.");
}

OMREL_EXIT(InvalidComparisonOperator) {
  (void)self;
  // The less-than form has no test of its own: it is what remains when none of the four tokens
  // below is present. A new refused operator therefore needs its own branch, or it would be
  // reported as =<.
  std::string_view op = "=<";
  std::string_view advice = "use '<=' for less-than-or-equal";
  if (ctx->TRIPLE_EQ() != nullptr) {
    op = "===";
    advice = "use '=' for equality";
  } else if (ctx->DOUBLE_EQ() != nullptr) {
    op = "==";
    advice = "use '=' for equality";
  } else if (ctx->NEQ_STRICT() != nullptr) {
    op = "!==";
    advice = "use '<>' or '!=' for inequality";
  } else if (ctx->FAT_ARROW() != nullptr) {
    op = "=>";
    advice = "use '>=' for greater-than-or-equal";
  }
  // For a === b the message reads: Omrel does not support '==='; use '=' for equality.
  raise_user_exception(
      ctx, "PARSER-INVALID-COMPARISON-OPERATOR",
      "Omrel does not support '" + std::string(op) + "'; " + std::string(advice) + ".");
}

}  // namespace
}  // namespace lumora::parser
