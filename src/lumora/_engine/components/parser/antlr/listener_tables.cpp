// The handlers of the query frame and of table bindings: a query specification leaves its
// select list, FROM relations, condition and TRACE flag in the query properties; a FOR
// clause accepts only table bindings and records CROSS; the BIND_* forms and @BIND_KEYSET
// become binding features over the table context of their select item; ORDER BY, LIMIT
// and OFFSET of a query body become the ordering properties.
#include <functional>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/listener_handlers_calls.hpp"
#include "lumora/_engine/components/parser/antlr/listener_handlers_stmt.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// The dictionary held under the key, or a new empty one.
Value stored_dict(const CustomOmrelListener& self, AntlrSetValueEnum key) {
  // The type test covers both an absent key and one that holds something else, so callers can use
  // as_dict() on the result without a check of their own.
  Value held = self.global_state.get_value(key);
  return held.is_dict() ? held : Value::dict();
}

// A new dictionary: the entries of `base`, then those of `more`.
Value merged(const Value& base, const Value& more) {
  Value out = Value::dict();
  // The order of the two updates decides conflicts: on a key both hold, the value of `more` wins.
  // Filling a fresh dictionary leaves the key sets of both arguments as they were.
  out.as_dict().update(base.as_dict());
  out.as_dict().update(more.as_dict());
  return out;
}

// The enclosing clause is kept on the stack because queries and FOR clauses nest. Each enter
// handler that calls this has an exit handler calling pop_clause, and the two must stay paired or
// later code sees the wrong current clause.
void push_clause(CustomOmrelListener& self, QueryClauseEnum clause) {
  self.query_clause_stack.push_back(self.current_query_clause);
  self.current_query_clause = clause;
}

void pop_clause(CustomOmrelListener& self) {
  // The stack elements are themselves optional, since the outermost push saves "no clause". An
  // empty stack also gives no clause here instead of failing.
  self.current_query_clause = safe_pop(self.query_clause_stack).value_or(std::nullopt);
}

// A stable integer hash of a text (FNV-1a), the same in every run.
std::int64_t text_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  // The bytes are read as unsigned char so that those above 127 are not sign-extended before the
  // XOR, which would make the result depend on whether the platform's char is signed.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  // The shift drops the lowest bit so that the result fits a signed 64-bit integer and is never
  // negative. An empty text, for one, gives 14695981039346656037 >> 1 = 7347990519673328018.
  return static_cast<std::int64_t>(hash >> 1);
}

// --- query specification -----------------------------------------------------------------------

OMREL_ENTER(QuerySpecification) {
  // The FROM relations are registered on the way in, so the record is there while the inner nodes
  // are walked; the exit handler reads it back as "tables" and "aliases".
  register_tables_and_aliases_in_query_properties_subquery(self, ctx->from);
  push_clause(self, QueryClauseEnum::SELECT);
}

// Runs after everything inside the query has been walked. The modifier checks come before any
// property is written. Then the parts are gathered, filed under a named query or the statement
// itself, and the state changed on entry is put back.
OMREL_EXIT(QuerySpecification) {
  reject_duplicate_modifiers(ctx);
  reject_select_distinct(ctx);

  // Expression items first, then assignment items, each in written order.
  Value select = Value::list();
  // Two passes over the same items give the grouping: for `a, x := b, c` the first pass appends a
  // and c and the second x, so the list reads a, c, x. Items with any other label, such as table
  // bindings, match neither pass and are left out.
  for (std::string_view label : {"SelectSingleExpr", "SelectSingleAssign"}) {
    for (OmrelParser::SelectItemContext* item : ctx->selectItem()) {
      if (get_class_name(item) != label) continue;
      OmrelParser::ExpressionContext* expression = nullptr;
      OmrelParser::FeatureIdentifierContext* alias = nullptr;
      if (auto* expr_item = dynamic_cast<OmrelParser::SelectSingleExprContext*>(item)) {
        expression = expr_item->expression();
        alias = expr_item->asname;
      } else if (auto* assign_item = dynamic_cast<OmrelParser::SelectSingleAssignContext*>(item)) {
        expression = assign_item->expression();
        alias = assign_item->asname;
      }
      // Each entry is a pair of the expression's hash and its alias text, so a reader of "select"
      // finds the expression by hash and not by its source text.
      select.as_list().append(
          Value::tuple({Value(get_hash(expression)), text_value(get_text(alias))}));
    }
  }

  // Has to be read before restore_enclosing_from_record below, while the record still describes
  // this query's own FROM. Missing entries become empty lists, so "tables" and "aliases" are
  // present in the parts even without a FROM clause.
  const Value record = stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  Value parts =
      Value::dict({{Value("select"), std::move(select)},
                   {Value("tables"), record.as_dict().get(Value("tables"), Value::list())},
                   {Value("aliases"), record.as_dict().get(Value("aliases"), Value::list())}});
  // The key is set only when there is a condition; readers can tell a query without one by the
  // absent key.
  if (ctx->where != nullptr)
    parts.as_dict().set(Value("where"), Value(self.param_reference(ctx->where)));

  // A held name decides where the parts go. With a name, they become one more entry of the "with"
  // list; without one, they are merged into the top level of the statement's properties. A FOR
  // clause holds the name "__FOR__", so a query specification closed under it is filed as an entry
  // of that name.
  const Value named = self.global_state.get_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  if (!named.is_none()) {
    Value properties = stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_QS);
    Value ctes = properties.as_dict().get(Value("with"), Value::list());
    if (!ctes.is_list()) ctes = Value::list();
    // The name is the base of the merge and the parts have no "name" key, so it cannot be
    // overwritten. Entries are appended, so "with" keeps the order in which the named queries
    // close.
    ctes.as_list().append(merged(Value::dict({{Value("name"), named}}), parts));
    self.global_state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS,
                                merged(properties, Value::dict({{Value("with"), ctes}})));
  } else {
    // The parts contain no "with" key, so the entries that named queries left earlier survive this
    // merge, while "select", "tables" and "aliases" are replaced by those of this query.
    Value properties = merged(stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_QS), parts);
    // The flag is written in this branch only: it belongs to the statement's properties, and the
    // entry of a named query does not carry it.
    if (has_modifier(ctx, {"TRACE"})) properties.as_dict().set(Value("trace"), Value(true));
    self.global_state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS, std::move(properties));
  }

  if (ctx->where != nullptr) {
    const std::optional<std::string> condition = get_text(ctx->where);
    // The condition's source text is registered as a token of its own. The "RWT" suffix keeps its
    // key apart from a token stored under the bare hash of the same node. The name is computed
    // from the text alone, so equal conditions get equal names in every run.
    self.global_state.set_value(
        AntlrSetValueEnum::REGISTER_TOKEN,
        Value::dict({{Value("function"), Value("RECURSE_WHERE_TEXT")},
                     {Value("name"), condition ? Value(text_hash(*condition)) : Value()},
                     {Value("value"), Value(get_input_stream(ctx->where))}}),
        get_hash(ctx->where) + "RWT");
  }

  // Undoes what the enter handler did, now that nothing below needs this query's own record or
  // clause; the enclosing query goes on with its own.
  restore_enclosing_from_record(self, ctx);
  pop_clause(self);
}

// --- FOR clause --------------------------------------------------------------------------------

constexpr std::string_view kBindFunctionsDisplay =
    "BIND_COLUMNS(), BIND_KEYSET(), BIND_SQL(), BIND_SQL_OR(), BIND_VALUE(), BIND_VALUES()";

// Opens a named scope called "__FOR__" for the bindings inside the clause, and clears the nested
// flag so that no value from earlier items reaches the first one.
OMREL_ENTER(ForClause) {
  (void)ctx;
  self.global_state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, Value("__FOR__"));
  push_clause(self, QueryClauseEnum::FOR);
  self.in_nested_for_item = false;
}

OMREL_EXIT(ForClause) {
  // "for_cross" is written as true or false on every exit, so a clause without CROSS also replaces
  // whatever value was there. The other properties are carried over by the merge.
  self.global_state.set_value(
      AntlrSetValueEnum::QUERY_PROPERTIES_QS,
      merged(stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_QS),
             Value::dict({{Value("for_cross"), Value(ctx->CROSS() != nullptr)}})));
  leave_named_query_scope(self, ctx);
  pop_clause(self);
}

// Set on the way in because the walker leaves a child before its parent: the binding inside this
// item closes first and reads the flag for its `nested` parameter.
OMREL_ENTER(ForItem) { self.in_nested_for_item = ctx->NESTED() != nullptr; }

// Lets the two table-binding forms through and raises for everything else. An ordinary assignment
// is reported by its name, any other item by its source text, so the user sees which part of the
// clause was refused.
void reject_non_bind_for_item(OmrelParser::ForItemContext* ctx) {
  OmrelParser::SelectItemContext* item = ctx->selectItem();
  if (dynamic_cast<OmrelParser::SelectSingleTableAsContext*>(item) != nullptr ||
      dynamic_cast<OmrelParser::SelectSingleTableAssignContext*>(item) != nullptr) {
    return;
  }
  if (auto* assignment = dynamic_cast<OmrelParser::SelectSingleAssignContext*>(item)) {
    std::string name = text_or_empty(assignment->asname);
    if (name.empty()) name = "this feature";
    raise_user_exception(ctx, "FOR-NON-BIND-FUNCTION",
                         "FOR only accepts BIND family functions (" +
                             std::string(kBindFunctionsDisplay) +
                             "); got a regular feature assignment for " + value_quotes(name) + ".");
  }
  // A plain expression is quoted alone; for the remaining kinds the whole FOR item is shown. Both
  // arms are cast to the common node type because the conditional operator needs one type.
  const ParseNode* shown = dynamic_cast<OmrelParser::SelectSingleExprContext*>(item) != nullptr
                               ? static_cast<const ParseNode*>(item)
                               : static_cast<const ParseNode*>(ctx);
  const std::string item_text(pycompat::strip(text_or_empty(shown)));
  raise_user_exception(
      ctx, "FOR-NON-BIND-EXPRESSION",
      "FOR only accepts BIND family bindings (" + std::string(kBindFunctionsDisplay) + "); got " +
          value_quotes(item_text) +
          ", which is not a BIND_*() binding. Use NAME := BIND_VALUES(...) (or BIND_VALUE / "
          "BIND_COLUMNS / BIND_SQL / BIND_SQL_OR / BIND_KEYSET).");
}

OMREL_EXIT(ForItem) {
  // The flag is cleared in a destructor so that this also happens when the check below raises; a
  // NESTED item that is refused does not leave the flag set for later bindings.
  struct ResetNested {
    CustomOmrelListener& listener;
    ~ResetNested() { listener.in_nested_for_item = false; }
  } reset{self};
  reject_non_bind_for_item(ctx);
}

// --- table bindings ----------------------------------------------------------------------------

struct TableContext {
  // Unset when no table context was recorded or its name is not a string. The binding handlers
  // turn that into a user error through require_value.
  std::optional<std::string> name;
  // The names of the features the table binds. It is a list even when nothing was recorded, so
  // feature_refs can iterate it without a test.
  Value features = Value::list();
};

// Tolerates each missing or mistyped part by leaving its default, and raises nothing itself. The
// callers know which construct they are closing and can give the fitting message.
TableContext table_context(const CustomOmrelListener& self) {
  TableContext table;
  const Value held = self.global_state.get_value(AntlrSetValueEnum::SELECT_SINGLE_TABLE);
  if (!held.is_dict()) return table;
  const Value name = held.as_dict().get(Value("name"));
  if (name.is_str()) table.name = std::string(name.as_str());
  const Value features = held.as_dict().get(Value("features"));
  if (features.is_list()) table.features = features;
  return table;
}

Value literal_ref(CustomOmrelListener& self, const Value& value, std::string_view kind) {
  return Value(self.global_state.get_hash_and_log(value, kind));
}

// Gives one reference per bound name, in the recorded order and with repeats kept, so positions in
// the result match positions in the table's feature list.
Value feature_refs(CustomOmrelListener& self, const TableContext& table) {
  Value refs = Value::list();
  for (const Value& name : table.features.as_list())
    refs.as_list().append(literal_ref(self, name, "FeatureLiteral"));
  return refs;
}

// The token that names the table by the construct that defines it.
void register_table_name_token(CustomOmrelListener& self, const antlr4::ParserRuleContext* ctx,
                               const std::string& table_name) {
  // One hash serves twice: as the key of the token and as its "expression". That ties the table
  // name to the very construct that register_feature is given next.
  const std::string hash = get_hash(ctx);
  self.global_state.set_value(
      AntlrSetValueEnum::REGISTER_TOKEN,
      Value::dict(
          {{Value("function"), Value("FEATURE_IDENTIFIER")},
           {Value("as_name"), Value(true)},
           {Value("feature_used"), Value(raise_if_feature_used_still_id(Value(table_name)))},
           {Value("context"), Value("TABLE")},
           {Value("expression"), Value(hash)}}),
      hash);
}

// The keyset name of BIND_SQL_OR ... FOR KEYSET 'name'.
std::string bind_keyset_name_label(const ParseNode* node) {
  const std::string text(pycompat::strip(text_or_empty(node)));
  // The length test keeps a lone quote from counting as both its opening and closing mark; without
  // it, `size() - 2` would wrap around for a one-character text. Text without matching quotes is
  // returned as written, only stripped.
  if (text.size() >= 2 && text.front() == text.back() &&
      (text.front() == '\'' || text.front() == '"')) {
    std::string inner = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // Skips the second of two adjacent single quotes, so a doubled quote becomes one: 'a''b' has
      // the inner text a''b and yields a'b. Doubled double quotes are kept as they are.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return text;
}

// The parameters of one binding, before its `nested` flag.
using BindingParams = std::function<Value(CustomOmrelListener&, const TableContext&)>;

// The common end of the BIND_* forms. The table name is required first, so a binding without a
// table context fails before `build` logs any literal. The name token and the feature are
// registered last, so an error raised by `build` leaves neither behind.
void exit_table(CustomOmrelListener& self, const antlr4::ParserRuleContext* ctx,
                std::string_view function, const BindingParams& build) {
  const TableContext table = table_context(self);
  const std::string name = require_value(table.name, ctx, "FROM-CONTEXT-NOT-FOUND",
                                         std::string(function) +
                                             "() requires a FROM subquery or table binding "
                                             "declared with AS <name> before this construct; "
                                             "the parser did not record that table context.");
  Value params = build(self, table);
  // `build` must return a list, because the nested flag is appended to it. The flag is therefore
  // the last parameter of each form: BIND_VALUE ends up as expression, features, nested.
  params.as_list().append(literal_ref(self, Value(self.in_nested_for_item), "BooleanLiteral"));
  register_table_name_token(self, ctx, name);
  self.register_feature(ctx, function, std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(SingleValueTable) {
  exit_table(self, ctx, "BIND_VALUE", [ctx](CustomOmrelListener& s, const TableContext& table) {
    return Value::list({ref_of(s, ctx->expr), feature_refs(s, table)});
  });
}

OMREL_EXIT(UnnestTable) {
  exit_table(self, ctx, "BIND_VALUES", [ctx](CustomOmrelListener& s, const TableContext& table) {
    Value params = Value::list({ref_of(s, ctx->expr), feature_refs(s, table)});
    // Two flags follow the expression and the features, both false at first. WITH ORDINALITY
    // replaces the one at index 2; the one at index 3 stays false. With the nested flag added by
    // exit_table, the list has five entries whether or not the keyword is written.
    const Value no = literal_ref(s, Value(false), "BooleanLiteral");
    params.as_list().append(no);
    params.as_list().append(no);
    if (ctx->WITH_ORDINALITY() != nullptr)
      params.as_list()[2] = literal_ref(s, Value(true), "BooleanLiteral");
    return params;
  });
}

OMREL_EXIT(SqlTable) {
  exit_table(self, ctx, "BIND_SQL", [ctx](CustomOmrelListener& s, const TableContext& table) {
    // Only a BIND_SQL marked as written by the user is refused. The same construct with the flag
    // unset is still registered as a BIND_SQL feature below.
    if (s.user_wrote_bind_sql) {
      raise_user_exception(
          ctx, "USE-BIND-COLUMNS",
          "BIND_SQL() is deprecated; use BIND_COLUMNS(<source columns> FROM SQL(<query>)) so "
          "source "
          "column names map to bound features without matching qualified feature names in SQL.");
    }
    Value query = literal_ref(s, Value(unparsed_block_text(ctx->unparsedBlock())), "QueryLiteral");
    return Value::list({std::move(query), feature_refs(s, table)});
  });
}

OMREL_EXIT(SqlOrTable) {
  exit_table(self, ctx, "BIND_SQL_OR", [ctx](CustomOmrelListener& s, const TableContext& table) {
    // `queries` and `tables` run in parallel: the loop appends exactly one entry to each per
    // block, so index i of one belongs to index i of the other.
    Value queries = Value::list();
    Value tables = Value::list();
    for (OmrelParser::SqlOrQueryBlockContext* block : ctx->queryBlocks) {
      queries.as_list().append(
          literal_ref(s, Value(unparsed_block_text(block->sqlQuery)), "QueryLiteral"));
      // The table names of a block are joined with a bare comma into a single literal, such as
      // "a,b". A block that lists no tables still adds an empty text, which keeps the two lists
      // equally long.
      std::string names;
      for (std::size_t i = 0; i < block->tables.size(); ++i) {
        if (i > 0) names += ",";
        names += text_or_empty(block->tables[i]);
      }
      tables.as_list().append(literal_ref(s, Value(names), "CustomStringLiteral"));
    }
    Value features = feature_refs(s, table);
    // Without a keyset name an empty text is logged in its place, so the parameter count does not
    // change and the nested flag keeps its position.
    const std::string keyset =
        ctx->keysetName != nullptr ? bind_keyset_name_label(ctx->keysetName) : std::string();
    return Value::list({std::move(queries), std::move(tables), std::move(features),
                        literal_ref(s, Value(keyset), "CustomStringLiteral")});
  });
}

OMREL_EXIT(BindTable) {
  exit_table(self, ctx, "BIND_COLUMNS", [ctx](CustomOmrelListener& s, const TableContext& table) {
    OmrelParser::ExternalTableSourceContext* source = ctx->tableSource;
    std::string source_type;
    Value content;
    if (auto* table_source = dynamic_cast<OmrelParser::TableSourceContext*>(source)) {
      const std::string table_text = unparsed_block_text(table_source->unparsedBlock());
      // A TABLE source has to be a plain table name; other text goes to the hint error, and so it
      // is not logged as a table literal.
      if (!is_plain_table_name(table_text)) raise_from_table_select_hint(ctx);
      source_type = "TABLE";
      // Table names are logged under a literal kind of their own, while the text of the other
      // sources is logged as a query literal further down. "source_type" tells the two apart in
      // the parameters.
      content = literal_ref(s, Value(table_text), "BatchTableLiteral");
    } else {
      // Each accepted form sets both the type and the block, and the last branch raises, so the
      // block is set by the time its text is read.
      OmrelParser::UnparsedBlockContext* block = nullptr;
      if (auto* sql = dynamic_cast<OmrelParser::SqlSourceContext*>(source)) {
        source_type = "SQL";
        block = sql->unparsedBlock();
      } else if (auto* csv = dynamic_cast<OmrelParser::CsvSourceContext*>(source)) {
        source_type = "CSV";
        block = csv->unparsedBlock();
      } else if (auto* tsv = dynamic_cast<OmrelParser::TsvSourceContext*>(source)) {
        source_type = "TSV";
        block = tsv->unparsedBlock();
      } else if (auto* json = dynamic_cast<OmrelParser::JsonSourceContext*>(source)) {
        source_type = "JSON";
        block = json->unparsedBlock();
      } else {
        // VIEW(...) among them: the binding reads rows of the five forms above only.
        raise_user_exception(ctx, "BIND-COLUMNS-UNKNOWN-SOURCE",
                             "BIND_COLUMNS() requires a TABLE, SQL, CSV, TSV, JSON, or VIEW source "
                             "clause; the parser "
                             "did not recognize the source form.");
      }
      content = literal_ref(s, Value(unparsed_block_text(block)), "QueryLiteral");
    }
    Value columns = Value::list();
    for (OmrelParser::IdentifierContext* column : ctx->columns) {
      // The identifier node itself is passed here, not its text as for the other literals. Columns
      // keep their written order.
      columns.as_list().append(
          Value(s.global_state.get_hash_and_log(column, "BatchColumnLiteral")));
    }
    Value type_ref = literal_ref(s, Value(source_type), "CustomStringLiteral");
    return Value::list(
        {std::move(columns), std::move(type_ref), std::move(content), feature_refs(s, table)});
  });
}

// Does the same work as exit_table, but separately: it has its own error code and message, and it
// passes the parameter contexts on to register_feature, which exit_table does not do.
OMREL_EXIT(BindKeysetMetaprog) {
  const TableContext table = table_context(self);
  const std::string name = require_value(table.name, ctx, "BIND-KEYSET-CONTEXT-NOT-FOUND",
                                         "@BIND_KEYSET(...) requires a FROM subquery or table "
                                         "binding declared with AS <name> before this construct; "
                                         "the parser did not record that table context.");
  Value keyset_or_source = ref_of(self, ctx->feature);
  // An omitted parameter list still fills its slot, so the features stay at index 2 and the nested
  // flag at index 3.
  Value params = ref_or_none(self, ctx->params);
  Value features = feature_refs(self, table);
  Value nested = literal_ref(self, Value(self.in_nested_for_item), "BooleanLiteral");
  register_table_name_token(self, ctx, name);
  // Holds only the nodes that were written: one entry without parameters, two with them. Unlike
  // the parameter list above, it has no filler for the missing one.
  std::vector<const ParseNode*> contexts{ctx->feature};
  if (ctx->params != nullptr) contexts.push_back(ctx->params);
  self.register_feature(
      ctx, "BIND_KEYSET",
      Value::list(
          {std::move(keyset_or_source), std::move(params), std::move(features), std::move(nested)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = std::move(contexts)});
}

// --- ordering and limits -----------------------------------------------------------------------

OMREL_EXIT(QueryNoWith) {
  // Starts from an empty dictionary that is stored at the end in any case, so a query body without
  // ORDER BY, LIMIT or OFFSET replaces the ordering of an earlier one with nothing.
  Value properties = Value::dict();
  if (OmrelParser::OffsetLimitContext* limits = ctx->offsetLimit()) {
    if (limits->limit != nullptr) {
      properties.as_dict().set(Value("limit"),
                               Value(self.global_state.get_hash_and_log(
                                   terminal_of(limits, limits->limit), "IntegerLiteral")));
    }
    if (limits->offset != nullptr) {
      properties.as_dict().set(Value("offset"),
                               Value(self.global_state.get_hash_and_log(
                                   terminal_of(limits, limits->offset), "IntegerLiteral")));
    }
  }
  const std::vector<OmrelParser::SortItemContext*> items = ctx->sortItem();
  if (!items.empty()) {
    // Three parallel lists with one entry per sort item. `ORDER BY a DESC, b` gives two entries in
    // each: the item without a written direction or null order still gets its place, so index i
    // means the same item in all three.
    Value order_by = Value::list();
    Value asc_desc = Value::list();
    Value nulls = Value::list();
    for (OmrelParser::SortItemContext* item : items)
      order_by.as_list().append(Value(get_hash(item->expression())));
    for (OmrelParser::SortItemContext* item : items) {
      asc_desc.as_list().append(Value(self.global_state.get_hash_and_log(
          terminal_of(item, item->ordering), "KeywordLiteral", true)));
    }
    for (OmrelParser::SortItemContext* item : items) {
      nulls.as_list().append(Value(self.global_state.get_hash_and_log(
          terminal_of(item, item->nullOrdering), "KeywordLiteral", true)));
    }
    // The three keys are set together or not at all; a reader that finds "order_by" can rely on
    // the other two.
    properties.as_dict().set(Value("order_by"), std::move(order_by));
    properties.as_dict().set(Value("order_by_asc_desc"), std::move(asc_desc));
    properties.as_dict().set(Value("order_by_nulls"), std::move(nulls));
  }
  self.global_state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW, std::move(properties));
}

}  // namespace
}  // namespace lumora::parser
