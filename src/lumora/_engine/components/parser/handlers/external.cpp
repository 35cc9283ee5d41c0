// The listener's handlers of external data calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::StylisticFormEnum;

// The params of EXTERNAL_COLUMNS and INLINE_COLUMNS; `source_block` is set to the source's
// block of text (the table name, the query or the inline rows).
Value column_mapping_params(CustomOmrelListener& self, OmrelParser::ExternalFunctionContext* ctx,
                            const std::string& name,
                            const antlr4::ParserRuleContext*& source_block) {
  // The nodes of each column, in their order: one list for all of them, as every list the
  // params hold is read from it in the columns' order.
  struct ColumnNodes {
    const ParseNode* source;
    const ParseNode* alias;
    const ParseNode* type;
    const ParseNode* feature;  // null for a column bound to no feature
  };
  std::vector<ColumnNodes> column_nodes;
  column_nodes.reserve(ctx->columns.size());
  std::size_t bound = 0;
  for (auto* column : ctx->columns) {
    auto* source = column->sourceColumn;
    // The type is told by its rule index, without the generated accessor's cast per child.
    auto* type =
        rule_child<OmrelParser::StandaloneTypeContext>(column, OmrelParser::RuleStandaloneType);
    // The message is written only for a column that lacks one of them.
    if (source == nullptr || type == nullptr) {
      raise_user_exception(
          ctx, "EXTERNAL-TABLE-INVALID-COLUMNS",
          "EXTERNAL_COLUMNS() requires each column to declare a name and a type; column " +
              std::to_string(column_nodes.size() + 1) + " is missing one of them.");
    }
    column_nodes.push_back({source, column->alias, type, column->feature});
    if (column->feature != nullptr) ++bound;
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
  std::optional<SourceKind> kind;
  if (auto* table = exact_context<OmrelParser::TableSourceContext>(source)) {
    kind = SourceKind{"TABLE", "BatchTableLiteral", unparsed_block_of(table)};
  } else if (auto* view = exact_context<OmrelParser::ViewSourceContext>(source)) {
    kind = SourceKind{"VIEW", "CustomStringLiteral", unparsed_block_of(view)};
  } else if (auto* sql = exact_context<OmrelParser::SqlSourceContext>(source)) {
    kind = SourceKind{"SQL", "QueryLiteral", unparsed_block_of(sql)};
  } else if (auto* csv = exact_context<OmrelParser::CsvSourceContext>(source)) {
    kind = SourceKind{"CSV", "QueryLiteral", unparsed_block_of(csv)};
  } else if (auto* tsv = exact_context<OmrelParser::TsvSourceContext>(source)) {
    kind = SourceKind{"TSV", "QueryLiteral", unparsed_block_of(tsv)};
  } else if (auto* json = exact_context<OmrelParser::JsonSourceContext>(source)) {
    kind = SourceKind{"JSON", "QueryLiteral", unparsed_block_of(json)};
  }
  if (!kind) {
    raise_user_exception(ctx, "EXTERNAL-COLUMNS-UNKNOWN-SOURCE",
                         "EXTERNAL_COLUMNS() requires a recognized source clause (TABLE, SQL, or "
                         "VIEW); the parser did "
                         "not find one.");
  }
  source_block = kind->block;
  const std::string block = get_input_stream(kind->block);
  // The text between the block's parentheses, read in place.
  const std::string_view content =
      block.size() >= 2 ? std::string_view(block).substr(1, block.size() - 2) : std::string_view();
  const std::string_view word = kind->word;
  if (word == "TABLE" && pycompat::split(content).size() > 1) raise_from_table_select_hint(ctx);
  Value content_key(self.global_state.hash_value_and_log(Value(content), kind->literal));
  const bool inline_source = word == "CSV" || word == "TSV" || word == "JSON";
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
  const std::size_t columns = column_nodes.size();
  Value source_keys = Value::list();
  source_keys.as_list().items().reserve(columns);
  for (const ColumnNodes& column : column_nodes) {
    source_keys.as_list().append(
        Value(self.global_state.hash_value_and_log(column.source, "BatchColumnLiteral")));
  }
  Value alias_keys = Value::list();
  alias_keys.as_list().items().reserve(columns);
  // Every column without an alias registers the same record under the hash of no node, which
  // the store keeps once: the key of the first one is taken for the others.
  Value no_alias_key;
  for (const ColumnNodes& column : column_nodes) {
    if (column.alias == nullptr && !no_alias_key.is_none()) {
      alias_keys.as_list().append(no_alias_key);
      continue;
    }
    Value key = self.global_state.hash_value_and_log(column.alias, "FieldLiteral", true);
    if (column.alias == nullptr) no_alias_key = key;
    alias_keys.as_list().append(std::move(key));
  }
  Value type_refs = Value::list();
  type_refs.as_list().items().reserve(columns);
  for (const ColumnNodes& column : column_nodes)
    type_refs.as_list().append(ref_of(self, column.type));
  Value bound_keys = Value::list();
  bound_keys.as_list().items().reserve(bound);
  for (std::size_t i = 0; i < columns; ++i) {
    const ColumnNodes& column = column_nodes[i];
    if (column.feature == nullptr) continue;
    // A column bound by its source name was registered just above with the same record,
    // which the store would find there and keep once: its key is taken as it is.
    if (column.alias == nullptr) {
      bound_keys.as_list().append(source_keys.as_list()[i]);
      continue;
    }
    bound_keys.as_list().append(
        Value(self.global_state.hash_value_and_log(column.alias, "BatchColumnLiteral")));
  }
  Value bound_refs = Value::list();
  bound_refs.as_list().items().reserve(bound);
  for (const ColumnNodes& column : column_nodes)
    if (column.feature != nullptr) bound_refs.as_list().append(ref_of(self, column.feature));
  return list_of({std::move(source_keys), std::move(alias_keys), std::move(type_refs),
                  std::move(bound_keys), std::move(bound_refs),
                  token_of(self, word, "CustomStringLiteral"), std::move(content_key)});
}

OMREL_EXIT(ExternalFunction) {
  const std::optional<std::string> name = token_text(ctx->function);
  reject_external_inside_transform_cua(ctx, name.value_or(std::string()));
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
  // The source's text of EXTERNAL_COLUMNS and INLINE_COLUMNS is printed as written: a comment
  // inside it (a "--" in the rows) is part of that text, which comment attachment leaves alone.
  Value verbatim;
  std::string function = name.value_or(std::string());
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
    params =
        list_of({ref_of(self, ctx->source),
                 Value(self.global_state.hash_value_and_log(ctx->column, "BatchColumnLiteral")),
                 ref_of(self, ctx->standaloneType())});
  } else if (label == "EXTERNAL_COLUMNS" || label == "INLINE_COLUMNS") {
    const antlr4::ParserRuleContext* source_block = nullptr;
    params = column_mapping_params(self, ctx, function, source_block);
    verbatim = verbatim_spans_entry({source_block});
    function = "EXTERNAL_COLUMNS";
  }
  Value properties = properties_as_params(
      self, ctx, rule_child<OmrelParser::PropertiesContext>(ctx, OmrelParser::RuleProperties),
      allowed, {"HEADERS"});
  for (const Value& slot : properties.as_list()) params.as_list().append(slot);
  std::optional<std::string> checked = name ? std::optional<std::string>(function) : std::nullopt;
  const std::string registered =
      require_value(std::move(checked), ctx, "PARSER-MISSING-EXTERNAL-FUNCTION",
                    "External function call is missing a function name.");
  self.register_feature(
      ctx, registered, std::move(params),
      {.additional_params = std::move(verbatim), .stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
