// The listener's handlers of table bindings.

#include <functional>
#include "pycompat/interned.hpp"

#include "antlr4-runtime.h"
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
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// The FROM context that a binding needs. An absent name means that no usable context was recorded;
// features starts as an empty list, so it can be walked without a check.
struct TableContext {
  std::optional<std::string> name;
  Value features = Value::list();
};

// Reads the context from the shared parser state and takes over only entries of the expected type.
// What is missing or of another type leaves the default: without a name the callers raise, without
// features the binding gets an empty list.
TableContext table_context(const CustomOmrelListener& self) {
  TableContext table;
  const Value held = self.global_state.get_value(AntlrSetValueEnum::SELECT_SINGLE_TABLE);
  if (!held.is_dict()) return table;
  const Value name = held.as_dict().get("name"_pv);
  if (name.is_str()) table.name = std::string(name.as_str());
  const Value features = held.as_dict().get("features"_pv);
  if (features.is_list()) table.features = features;
  return table;
}

Value literal_ref(CustomOmrelListener& self, const Value& value, std::string_view kind) {
  return Value(self.global_state.hash_value_and_log(value, kind));
}

// Keeps the order of the recorded features, one reference for each, so the position in the result
// is the position in the table context.
Value feature_refs(CustomOmrelListener& self, const TableContext& table) {
  Value refs = Value::list();
  for (const Value& name : table.features.as_list())
    refs.as_list().append(literal_ref(self, name, "FeatureLiteral"));
  return refs;
}

// The token that names the table by the construct that defines it.
void register_table_name_token(CustomOmrelListener& self, const antlr4::ParserRuleContext* ctx,
                               const std::string& table_name) {
  // One hash serves twice, as the token's expression entry and as the key it is stored under,
  // which ties the table's name to the node that defines the table.
  const Value hash = get_hash_value(ctx);
  self.global_state.set_node_value(
      AntlrSetValueEnum::REGISTER_TOKEN,
      Value::dict({{"function"_pv, "FEATURE_IDENTIFIER"_pv},
                   {"as_name"_pv, Value(true)},
                   {"feature_used"_pv, Value(raise_if_feature_used_still_id(Value(table_name)))},
                   {"context"_pv, "TABLE"_pv},
                   {"expression"_pv, hash}}),
      hash);
}

// The keyset name of BIND_SQL_OR ... FOR KEYSET 'name'.
std::string bind_keyset_name_label(const ParseNode* node) {
  const std::string text(pycompat::strip(text_or_empty(node)));
  // The length test comes first because a lone quote character is equal at both ends, and size() -
  // 2 would wrap around for it.
  if (text.size() >= 2 && text.front() == text.back() &&
      (text.front() == '\'' || text.front() == '"')) {
    std::string inner = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // A doubled single quote counts as one: after the first is copied the index skips the
      // second, so 'it''s' comes out as it's.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return text;
}

// The parameters of one binding, before its `nested` flag.
using BindingParams = std::function<Value(CustomOmrelListener&, const TableContext&)>;

// `verbatim` is the binding's source text, printed as written (see verbatim_spans_entry), or
// null.
void exit_table(CustomOmrelListener& self, const antlr4::ParserRuleContext* ctx,
                std::string_view function, const BindingParams& build,
                const antlr4::ParserRuleContext* verbatim = nullptr) {
  // The table's name is demanded before build runs, so a binding without a table context raises
  // before its parameters are hashed or a token is stored.
  const TableContext table = table_context(self);
  const std::string name = require_value(table.name, ctx, "FROM-CONTEXT-NOT-FOUND",
                                         std::string(function) +
                                             "() requires a FROM subquery or table binding "
                                             "declared with AS <name> before this construct; "
                                             "the parser did not record that table context.");
  // The builder returns a list, to which the nested flag is added as the last parameter. A builder
  // must therefore return its own parameters in full, since anything appended later would follow
  // the flag.
  Value params = build(self, table);
  params.as_list().append(literal_ref(self, Value(self.in_nested_for_item), "BooleanLiteral"));
  // The name token is stored before the feature is registered; exit_bind_keyset-style handlers
  // with their own parameter lists keep the same sequence.
  register_table_name_token(self, ctx, name);
  self.register_feature(
      ctx, function, std::move(params),
      {.additional_params = verbatim != nullptr ? verbatim_spans_entry({verbatim}) : Value(),
       .stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(SingleValueTable) {
  // Registered parameters: the value's reference, the feature references, then the nested flag
  // from exit_table.
  exit_table(self, ctx, "BIND_VALUE", [ctx](CustomOmrelListener& s, const TableContext& table) {
    return Value::list({ref_of(s, ctx->expr), feature_refs(s, table)});
  });
}

OMREL_EXIT(UnnestTable) {
  exit_table(self, ctx, "BIND_VALUES", [ctx](CustomOmrelListener& s, const TableContext& table) {
    Value params = Value::list({ref_of(s, ctx->expr), feature_refs(s, table)});
    // Slots 2 and 3 both start as a reference to false. WITH ORDINALITY replaces slot 2 only, so
    // the finished list is expression, features, ordinality, false, nested.
    const Value no = literal_ref(s, Value(false), "BooleanLiteral");
    params.as_list().append(no);
    params.as_list().append(no);
    if (has_token(ctx, OmrelParser::WITH_ORDINALITY))
      params.as_list()[2] = literal_ref(s, Value(true), "BooleanLiteral");
    return params;
  });
}

OMREL_EXIT(SqlTable) {
  exit_table(self, ctx, "BIND_SQL", [ctx](CustomOmrelListener& s, const TableContext& table) {
    // This test runs inside the builder, after exit_table has asked for the table name, so a
    // missing table context is reported ahead of the deprecation. With the flag unset, the node is
    // registered as BIND_SQL.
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
    // Two parallel lists: entry i of queries and entry i of tables come from the same block, so
    // both must grow once per block.
    Value queries = Value::list();
    Value tables = Value::list();
    for (OmrelParser::SqlOrQueryBlockContext* block : ctx->queryBlocks) {
      queries.as_list().append(
          literal_ref(s, Value(unparsed_block_text(block->sqlQuery)), "QueryLiteral"));
      std::string names;
      // The block's table names are joined without blanks, so a and b give a,b; a block without
      // tables still adds an entry, made from an empty text, which keeps the lists in step.
      for (std::size_t i = 0; i < block->tables.size(); ++i) {
        if (i > 0) names += ",";
        names += text_or_empty(block->tables[i]);
      }
      tables.as_list().append(literal_ref(s, Value(names), "CustomStringLiteral"));
    }
    Value features = feature_refs(s, table);
    // A statement without FOR KEYSET passes an empty text, so the keyset parameter keeps its place
    // before the nested flag.
    const std::string keyset =
        ctx->keysetName != nullptr ? bind_keyset_name_label(ctx->keysetName) : std::string();
    return Value::list({std::move(queries), std::move(tables), std::move(features),
                        literal_ref(s, Value(keyset), "CustomStringLiteral")});
  });
}

OMREL_EXIT(BindTable) {
  // Besides the parameters, the source's text block goes to exit_table as the verbatim node when
  // there is a source, so its span is recorded with the feature.
  exit_table(
      self, ctx, "BIND_COLUMNS",
      [ctx](CustomOmrelListener& s, const TableContext& table) {
        OmrelParser::ExternalTableSourceContext* source = ctx->tableSource;
        std::string source_type;
        Value content;
        // The source form is told by the exact class of its context. TABLE is handled apart
        // because its text is a name, stored as a BatchTableLiteral; the other forms carry a body,
        // stored as a QueryLiteral.
        if (auto* table_source = exact_context<OmrelParser::TableSourceContext>(source)) {
          const std::string table_text = unparsed_block_text(table_source->unparsedBlock());
          // Checked before the text is hashed: a TABLE source must hold a plain name, and other
          // text is answered with the hint about selecting from a table.
          if (!is_plain_table_name(table_text)) raise_from_table_select_hint(ctx);
          source_type = "TABLE";
          content = literal_ref(s, Value(table_text), "BatchTableLiteral");
        } else {
          // Each recognised branch sets the type and the block together, and the last one raises,
          // so the code after the chain runs only with both assigned.
          OmrelParser::UnparsedBlockContext* block = nullptr;
          if (auto* sql = exact_context<OmrelParser::SqlSourceContext>(source)) {
            source_type = "SQL";
            block = sql->unparsedBlock();
          } else if (auto* csv = exact_context<OmrelParser::CsvSourceContext>(source)) {
            source_type = "CSV";
            block = csv->unparsedBlock();
          } else if (auto* tsv = exact_context<OmrelParser::TsvSourceContext>(source)) {
            source_type = "TSV";
            block = tsv->unparsedBlock();
          } else if (auto* json = exact_context<OmrelParser::JsonSourceContext>(source)) {
            source_type = "JSON";
            block = json->unparsedBlock();
          } else {
            // VIEW(...) among them: the binding reads rows of the five forms above only.
            raise_user_exception(
                ctx, "BIND-COLUMNS-UNKNOWN-SOURCE",
                "BIND_COLUMNS() requires a TABLE, SQL, CSV, TSV, JSON, or VIEW source "
                "clause; the parser "
                "did not recognize the source form.");
          }
          content = literal_ref(s, Value(unparsed_block_text(block)), "QueryLiteral");
        }
        Value columns = Value::list();
        // Columns are hashed from their tree nodes, in written order, rather than from their text.
        for (OmrelParser::IdentifierContext* column : ctx->columns) {
          columns.as_list().append(
              Value(s.global_state.hash_value_and_log(column, "BatchColumnLiteral")));
        }
        Value type_ref = literal_ref(s, Value(source_type), "CustomStringLiteral");
        // With the flag added by exit_table the order is columns, source type, content, features,
        // nested; the source type is what tells a reader how to take the content.
        return Value::list(
            {std::move(columns), std::move(type_ref), std::move(content), feature_refs(s, table)});
      },
      ctx->tableSource != nullptr ? unparsed_block_of(ctx->tableSource) : nullptr);
}

OMREL_EXIT(BindKeysetMetaprog) {
  // Goes through the same steps as exit_table, written out because this form has an error code of
  // its own and passes param_contexts: context, name check, parameters, name token, registration.
  const TableContext table = table_context(self);
  const std::string name = require_value(table.name, ctx, "BIND-KEYSET-CONTEXT-NOT-FOUND",
                                         "@BIND_KEYSET(...) requires a FROM subquery or table "
                                         "binding declared with AS <name> before this construct; "
                                         "the parser did not record that table context.");
  Value keyset_or_source = ref_of(self, ctx->feature);
  // Optional parameters keep their slot: without them the second entry is what ref_or_none gives
  // for a null node, and features and nested stay third and fourth.
  Value params = ref_or_none(self, ctx->params);
  Value features = feature_refs(self, table);
  Value nested = literal_ref(self, Value(self.in_nested_for_item), "BooleanLiteral");
  register_table_name_token(self, ctx, name);
  // Only nodes that exist are listed, so this vector has one or two entries although the parameter
  // list has four.
  std::vector<const ParseNode*> contexts{ctx->feature};
  if (ctx->params != nullptr) contexts.push_back(ctx->params);
  self.register_feature(
      ctx, "BIND_KEYSET",
      Value::list(
          {std::move(keyset_or_source), std::move(params), std::move(features), std::move(nested)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = std::move(contexts)});
}

}  // namespace
}  // namespace lumora::parser
