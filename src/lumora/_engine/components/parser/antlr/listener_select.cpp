// The handlers of select items and identifiers: each select item registers its name and
// its selected feature, star and filter items their query text, table-valued items open the
// table context their binding reads, and every identifier leaves a token record (or, for an
// unquoted built-in constant, a feature).
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/listener_handlers_stmt.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::QueryClauseEnum;

// --- identifiers -------------------------------------------------------------------------------

// The FROM relations of the current query mapped to their aliases.
Value from_aliases(const CustomOmrelListener& self) {
  // Stays empty when no properties record is held, or when either list in it has another form, so
  // callers can pass the result on without a check.
  Value from = Value::dict();
  const Value record = self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  if (!record.is_dict()) return from;
  const Value tables = record.as_dict().get(Value("tables"), Value::list());
  const Value aliases = record.as_dict().get(Value("aliases"), Value::list());
  if (!tables.is_list() || !aliases.is_list()) return from;
  // Tables and aliases are paired by place, and the shorter list sets the limit. A table listed
  // twice keeps its last alias: tables [T, U, T] with aliases [a, b, c] give {T: c, U: b}.
  const std::size_t n = std::min(tables.as_list().size(), aliases.as_list().size());
  for (std::size_t i = 0; i < n; ++i) from.as_dict().set(tables.as_list()[i], aliases.as_list()[i]);
  return from;
}

// One token record for an identifier node: kind, name, scope and position.
void register_token(CustomOmrelListener& self, const ParseNode* ctx, Value additional_params) {
  if (self.inside_extend_on_opaque()) return;
  if (!additional_params.is_dict()) additional_params = Value::dict();
  // A reference into the parameter, so the entries added through it below are the ones the record
  // takes over.
  pycompat::Dict& extra = additional_params.as_dict();
  extra.set(Value("origins"), Value(get_class_name(ctx)));
  const std::optional<std::string> text = get_text(ctx);
  // A node without text leaves no record.
  if (!text) return;
  const bool nested = !self.global_state.nested_query_name().is_none();
  Value position = get_position_info(ctx);
  // Details the caller passed are kept and the quoting mark is added to them. This has to come
  // before extra is merged into the record.
  Value& details = extra.setdefault(Value("stylistic_details"), Value::dict());
  if (details.is_dict()) mark_double_quoted_identifier(details, ctx);

  // The kind chosen here is a default. A "function" entry in the caller's parameters replaces it
  // in the merge below, so a field identifier keeps its kind outside a nested query too.
  Value record =
      Value::dict({{Value("function"), Value(nested ? "FIELD_IDENTIFIER" : "FEATURE_IDENTIFIER")},
                   {Value("feature_used"), Value(raise_if_feature_used_still_id(Value(*text)))},
                   {Value("context"), Value("REGISTER_TOKEN")},
                   {Value("namespace"), token_namespace(self)}});
  // The order of the two merges sets the precedence: the caller's entries replace the defaults,
  // and the position's entries replace both.
  record.as_dict().update(extra);
  record.as_dict().update(position.as_dict());
  // The store has the last word: it drops the record while an SQL query text is open, adds the
  // nested query's name inside one, and keeps a record equal to one already under this hash only
  // once.
  self.global_state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record), get_hash(ctx));
}

// Ends in one of three ways: nothing for an item's name, a feature without arguments for a
// built-in constant, or a token record for every other name.
OMREL_EXIT(FeatureIdentifierDefault) {
  // The name of a select item is recorded by the item's own handler.
  if (dynamic_cast<OmrelParser::SelectSingleExprContext*>(ctx->parent) != nullptr ||
      dynamic_cast<OmrelParser::SelectSingleAssignContext*>(ctx->parent) != nullptr) {
    return;
  }
  Value from = from_aliases(self);
  // Compared in upper case, so null, Null and NULL all match and are registered as "NULL". Written
  // in double quotes, the same word is an ordinary identifier and goes on to the token record.
  const std::string canonical = pycompat::upper(text_or_empty(ctx));
  if ((contains(PARAMETERLESS_RESERVED_FEATURE_NAMES, canonical) || canonical == "NULL") &&
      !identifier_is_double_quoted(ctx)) {
    // The mapping is moved out here, so the return has to stay ahead of the token path, which uses
    // it as well.
    self.register_feature(ctx, canonical, Value::list(),
                          {.additional_params = Value::dict({{Value("from"), std::move(from)}})});
    return;
  }
  register_token(self, ctx,
                 Value::dict({{Value("function"), Value("FEATURE_IDENTIFIER")},
                              {Value("from"), std::move(from)}}));
}

OMREL_EXIT(FieldIdentifierDefault) {
  register_token(self, ctx, Value::dict({{Value("function"), Value("FIELD_IDENTIFIER")}}));
}

OMREL_EXIT(NamespaceIdentifierDefault) {
  register_token(self, ctx, Value::dict({{Value("function"), Value("NAMESPACE_IDENTIFIER")}}));
}

OMREL_EXIT(IdentifierDefault) {
  register_token(self, ctx, Value::dict({{Value("function"), Value("OTHER_IDENTIFIER")}}));
}

OMREL_EXIT(ReservedKeywordIdentifier) {
  (void)self;
  raise_user_exception(
      ctx, "IDENTIFIER-IS-KEYWORD",
      value_quotes(text_or_empty(ctx)) +
          " is a reserved keyword in this position; double-quote it to use as an identifier.");
}

OMREL_EXIT(ReservedKeywordFunctionIdentifier) {
  (void)self;
  raise_user_exception(ctx, "FUNCTION-IS-KEYWORD",
                       value_quotes(text_or_empty(ctx)) +
                           " cannot be used as a function name; it is a reserved keyword.");
}

// --- select items ------------------------------------------------------------------------------

// A named or unnamed expression item (`expr AS name`, `name := expr`, `expr`).
template <class Item>
void exit_select_single(CustomOmrelListener& self, Item* ctx, std::string_view alias_placement) {
  // Null for a bare expression; the steps that need a name are skipped then.
  OmrelParser::FeatureIdentifierContext* alias = ctx->asname;
  OmrelParser::ExpressionContext* expression = ctx->expression();

  if (self.current_query_clause == QueryClauseEnum::WITH && alias == nullptr) {
    // The label quotes the expression as the user wrote it, and falls back to the item's text if
    // there is no expression node.
    const std::string label = expression != nullptr
                                  ? std::string(pycompat::strip(get_input_stream(expression)))
                                  : std::string(pycompat::strip(text_or_empty(ctx)));
    raise_user_exception(
        ctx, "WITH-UNNAMED-FEATURE-NOT-ALLOWED",
        "WITH requires every definition to use a feature name; got bare expression " +
            value_quotes(label) +
            ". Use NAME := expression or expression AS NAME (bare expressions are allowed in "
            "SELECT "
            "but not in WITH).");
  }

  if (alias != nullptr) {
    Value position = get_position_info(alias);
    Value details = Value::dict({{Value("alias_placement"), Value(alias_placement)}});
    // Has to run before the reserved-name check, which learns from the "quoted" entry in these
    // details whether the name was double-quoted.
    mark_double_quoted_identifier(details, alias);
    const std::string alias_text = text_or_empty(alias);
    raise_if_parameterless_reserved_feature_name(alias, alias_text,
                                                 details.as_dict().contains(Value("quoted")));
    // The FEATURE_OR_FIELD_IDENTIFIER kind is not final: the store turns it into FIELD_IDENTIFIER
    // inside a nested query and FEATURE_IDENTIFIER elsewhere. The expression's hash ties the name
    // to what it stands for, while the record itself is kept under the name's own hash.
    Value record = Value::dict(
        {{Value("function"), Value("FEATURE_OR_FIELD_IDENTIFIER")},
         {Value("as_name"), Value(true)},
         {Value("feature_used"), Value(raise_if_feature_used_still_id(Value(alias_text)))},
         {Value("context"), Value("AS_NAME")},
         {Value("namespace"), token_namespace(self)},
         {Value("expression"), Value(get_hash(expression))},
         {Value("declaration_order"), Value(self.declaration_counter)},
         {Value("stylistic_details"), std::move(details)}});
    record.as_dict().update(position.as_dict());
    self.global_state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record),
                                get_hash(alias));
    // Only named items advance the counter. With the counter at 4, the items "a AS x, b, c AS y"
    // give x the order 4 and y the order 5.
    ++self.declaration_counter;
  }

  const std::string expression_hash = get_hash(expression);
  // The comment is kept under the expression's hash, not the name's, so an unnamed item can have
  // one too.
  if (ctx->comment != nullptr) {
    self.global_state.set_value(AntlrSetValueEnum::FEATURE_COMMENTS,
                                text_value(get_text(ctx->comment)), expression_hash);
  }
  // Items of a named query are not selected features of the statement. Otherwise the entry under
  // the expression's hash is the name if there is one, else the hash itself: "a + b AS total"
  // stores "total". The store also refuses this key inside a nested query.
  if (is_empty_value(self.global_state.get_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS))) {
    const std::string alias_text = text_or_empty(alias);
    self.global_state.set_value(AntlrSetValueEnum::SELECT_FEATURE,
                                Value(alias_text.empty() ? expression_hash : alias_text),
                                expression_hash);
  }
}

OMREL_EXIT(SelectSingleExpr) { exit_select_single(self, ctx, "AS"); }
OMREL_EXIT(SelectSingleAssign) { exit_select_single(self, ctx, "ASSIGNMENT"); }

// A star item selects by a query text: all features, or those of a namespace or of the
// FROM tables.
void select_query_text(CustomOmrelListener& self, const std::string& query_text) {
  // The hash comes from the text alone, and this call also registers the text as an OTHER_LITERAL
  // token under it. The same star written twice therefore shares one hash and leaves one entry.
  const std::string hash = self.global_state.get_hash_and_log(Value(query_text), "QueryLiteral");
  self.global_state.set_value(AntlrSetValueEnum::SELECT_FEATURE, Value(query_text), hash);
}

OMREL_EXIT(SelectAll) {
  select_query_text(self, "*(IN " + text_or_empty(ctx->namespaceIdentifier()) + ")");
}

// Without FROM tables the text stays "*"; with the tables A and B it becomes "*(IN A, B)".
OMREL_EXIT(SelectAllBare) {
  (void)ctx;
  std::string query_text = "*";
  const Value record = self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  if (record.is_dict()) {
    const Value tables = record.as_dict().get(Value("tables"), Value::list());
    if (tables.is_list() && !tables.as_list().empty()) {
      query_text = "*(IN ";
      bool first = true;
      for (const Value& table : tables.as_list()) {
        if (!first) query_text += ", ";
        first = false;
        // The tables are named as the properties record lists them; aliases are not used here.
        query_text += table.str();
      }
      query_text += ")";
    }
  }
  select_query_text(self, query_text);
}

// `*( ... )`: the filter is kept as written; nothing inside it is recorded.
OMREL_ENTER(SelectSome) {
  (void)ctx;
  // While this marker is held, the store refuses writes under every other key, so the handlers of
  // the nodes inside the filter can run without leaving anything behind.
  self.global_state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("select_some"));
}

OMREL_EXIT(SelectSome) {
  // The scope has to be left before the text is selected below, since the store would drop those
  // writes while the marker is still held.
  leave_sql_scope(self, ctx);
  const std::string query_text(pycompat::strip(get_input_stream(ctx)));
  if (query_text.empty()) {
    raise_user_exception(
        ctx, "SELECT-SOME-ERROR",
        "Parenthesized SELECT filters cannot be empty; add at least one feature, namespace, or "
        "IN-clause between the parentheses.");
  }
  select_query_text(self, query_text);
}

// --- table-valued items ------------------------------------------------------------------------

template <class Item>
void enter_select_single_table(CustomOmrelListener& self, Item* ctx) {
  // Without names there is no table context to open, and the value held under the key is left as
  // it is.
  if (ctx->asnames.empty()) return;
  Value features = Value::list();
  for (OmrelParser::FeatureIdentifierContext* name : ctx->asnames) {
    const std::optional<std::string> full_name = get_text(name);
    // Every name is checked before anything is stored, so a rejected name leaves no half-filled
    // context. Double quotes are taken into account, as for a single item's name.
    raise_if_parameterless_reserved_feature_name(name, full_name,
                                                 identifier_is_double_quoted(name));
    features.as_list().append(text_value(full_name));
  }
  // The generated name depends only on the names, their order and where the item starts.
  const Value position = get_position_info(ctx);
  // Built while the list of names is still whole; it is moved into the record just below.
  const std::string hash_input = shared::pprint(features) +
                                 position.as_dict().get(Value("start_line")).str() +
                                 position.as_dict().get(Value("start_column")).str();
  // Set on entering the item, so it is already there when the item's children are walked. It is
  // stored without a node hash, so one context is held at a time and a later item replaces it.
  self.global_state.set_value(
      AntlrSetValueEnum::SELECT_SINGLE_TABLE,
      Value::dict({{Value("name"), Value("UNNAMED_" + shared::alphanum_hash(hash_input))},
                   {Value("features"), std::move(features)}}));
}

template <class Item>
void exit_select_single_table(CustomOmrelListener& self, Item* ctx) {
  // Inside a named query the names are not selected features of the statement.
  if (!self.global_state.get_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS).is_none()) return;
  for (OmrelParser::FeatureIdentifierContext* name : ctx->asnames) {
    // Each name is selected under its own hash, because one table-valued expression yields several
    // features and its single hash could not tell them apart.
    self.global_state.set_value(AntlrSetValueEnum::SELECT_FEATURE, text_value(get_text(name)),
                                get_hash(name));
  }
}

OMREL_ENTER(SelectSingleTableAs) { enter_select_single_table(self, ctx); }
OMREL_ENTER(SelectSingleTableAssign) { enter_select_single_table(self, ctx); }
OMREL_EXIT(SelectSingleTableAs) { exit_select_single_table(self, ctx); }
OMREL_EXIT(SelectSingleTableAssign) { exit_select_single_table(self, ctx); }

}  // namespace
}  // namespace lumora::parser
