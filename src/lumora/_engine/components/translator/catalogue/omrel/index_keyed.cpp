#include "lumora/_engine/components/translator/catalogue/omrel/index_keyed.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

bool tree_supported(LanguageEnum language) {
  return language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
         language == LanguageEnum::DATAFUSION;
}

enum class IndexKind { Unique, Multi };

NodePtr index_builder(const sqlg::SqlgBuild& b, IndexKind kind) {
  const bool unique = kind == IndexKind::Unique;
  if (!tree_supported(b.ctx.base_language)) {
    refuse_dialect(
        b, unique ? "INDEX-UNIQUE-NOT-SUPPORTED-DIALECT" : "INDEX-MULTI-NOT-SUPPORTED-DIALECT",
        unique ? "INDEX_UNIQUE() is not available for SQL dialect "
               : "INDEX_MULTI() is not available for SQL dialect ");
  }
  NodePtr base = b.recurse(b.p("base"));
  const std::string key_field = b.p("key")->get_value_str();
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func(unique ? "index_unique" : "index_multi",
                           {std::move(base), sqltree::string_literal(pycompat::lower(key_field))});
  }
  NodePtr key_rows = sqltree::subquery(sqlg_index_key_rows(b, std::move(base), key_field));
  // Per key: the last position (UNIQUE) or every position in ascending order (MULTI).
  NodePtr val = unique ? Node::make(Kind::Max, {{Key::this_, sqltree::column("idx")}})
                       : sqlg_ordered_array_agg(sqltree::column("idx"), sqltree::column("idx"));
  NodePtr per_key =
      sqltree::select({sqltree::column("key"), sqltree::alias_(std::move(val), "val")});
  per_key->from_(std::move(key_rows));
  per_key->group_by({sqltree::column("key")});
  NodePtr map = Node::make(
      Kind::Map,
      {{Key::keys, sqlg_ordered_array_agg(sqltree::column("key"), sqltree::column("key"))},
       {Key::values, sqlg_ordered_array_agg(sqltree::column("val"), sqltree::column("key"))}});
  NodePtr outer = sqltree::select({std::move(map)});
  outer->from_(sqltree::subquery(std::move(per_key)));
  return Node::make(Kind::Subquery, {{Key::this_, std::move(outer)}});
}

enum class LookupKind { Element, Elements };

NodePtr lookup_builder(const sqlg::SqlgBuild& b, LookupKind kind) {
  const bool one = kind == LookupKind::Element;
  const LanguageEnum language = b.ctx.base_language;
  NodePtr base = b.recurse(b.p("base"));
  NodePtr index = b.recurse(b.p("index"));
  NodePtr key = b.recurse(b.p("key"));
  if (language == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func(
        one ? "element_at_key" : "elements_at_key",
        {std::move(index), sqlg_df_index_lookup_key(b, std::move(key)), std::move(base)});
  }
  NodePtr position = sqlg_map_key_lookup(b, std::move(index), std::move(key));
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(
        b, one ? "ELEMENT-AT-KEY-NOT-SUPPORTED-DIALECT" : "ELEMENTS-AT-KEY-NOT-SUPPORTED-DIALECT",
        one ? "ELEMENT_AT_KEY() is not available for SQL dialect "
            : "ELEMENTS_AT_KEY() is not available for SQL dialect ");
  }
  NodePtr access;
  if (one) {
    access = sqlg_array_element_at(b, std::move(base), std::move(position));
  } else {
    NodePtr x = sqltree::to_identifier("x");
    NodePtr lambda =
        Node::make(Kind::Lambda, {{Key::this_, sqlg_array_element_at(b, std::move(base), x)},
                                  {Key::expressions, NodeList{x}}});
    access = Node::make(Kind::Transform,
                        {{Key::this_, std::move(position)}, {Key::expression, std::move(lambda)}});
  }
  if (language == LanguageEnum::TRINO)
    return Node::make(Kind::Try, {{Key::this_, std::move(access)}});
  return access;
}

// What the four entries share: the indexing category and every position evaluated in full.
dm::FunctionConfig indexing_entry(std::string name, std::vector<std::string> positions) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS_INDEXING;
  fn.evaluation_kind = records::dynamic_full(positions.size());
  fn.positions = std::move(positions);
  return fn;
}

dm::FunctionConfig index_entry(std::string name, std::string description, int order,
                               std::string returns, std::string notes) {
  dm::FunctionConfig fn = indexing_entry(std::move(name), {"base", "key"});
  fn.has_operator_form = true;
  dm::add_signature(fn.signatures,
                    {DataTypeEnum::ARRAYROW, DataTypeEnum::FIELD, DataTypeEnum::INDEX});
  fn.doc = records::function_doc(std::move(description), order, {},
                                 {dm::DocParam{"base", "ARRAY<ROW<T>>", "Array of rows to index"},
                                  dm::DocParam{"key", "FIELD", "Field name to use as lookup key"}},
                                 dm::DocReturn{"INDEX", std::move(returns)}, std::move(notes));
  return fn;
}

dm::FunctionConfig lookup_entry(std::string name, std::string description, int order,
                                std::string index_text, std::string base_text,
                                dm::DocReturn returns, std::string notes) {
  dm::FunctionConfig fn = indexing_entry(std::move(name), {"index", "key", "base"});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.doc = records::function_doc(std::move(description), order, {},
                                 {dm::DocParam{"index", "INDEX", std::move(index_text)},
                                  dm::DocParam{"key", "T", "Key to look up in the index"},
                                  dm::DocParam{"base", "ARRAY<ROW<T>>", std::move(base_text)}},
                                 std::move(returns), std::move(notes));
  return fn;
}

}  // namespace

// --- tree builders -------------------------------------------------------------------

NodePtr sqlg_index_key_rows(const sqlg::SqlgBuild& b, NodePtr base,
                            std::string_view key_field_name) {
  NodePtr idx = sqltree::to_identifier("idx");
  NodePtr key =
      sqlg_row_field(b.ctx.base_language, sqlg_array_element_at(b, base, idx), key_field_name);
  NodePtr rows = sqltree::select({sqltree::alias_(key, "key"), sqltree::alias_(idx, "idx")});
  rows->from_(sqlg_generate_series_table(b, sqlg_array_len(b, std::move(base))));
  // The condition repeats the key expression: a WHERE clause cannot see the alias.
  rows->where(Node::make(Kind::Not, {{Key::this_, sqltree::is_null(key)}}));
  return rows;
}

NodePtr sqlg_index_unique(const sqlg::SqlgBuild& b) { return index_builder(b, IndexKind::Unique); }
NodePtr sqlg_index_multi(const sqlg::SqlgBuild& b) { return index_builder(b, IndexKind::Multi); }

NodePtr sqlg_map_key_lookup(const sqlg::SqlgBuild& b, NodePtr index, NodePtr key) {
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("element_at", {std::move(index), std::move(key)});
    case LanguageEnum::DUCKDB:
    case LanguageEnum::DATAFUSION:
      return Node::make(Kind::Bracket, {{Key::this_, std::move(index)},
                                        {Key::expressions, NodeList{std::move(key)}},
                                        {Key::offset, std::int64_t{1}}});
    default:
      return Node::make(Kind::Bracket, {{Key::this_, std::move(index)},
                                        {Key::expressions, NodeList{std::move(key)}}});
  }
}

NodePtr sqlg_df_index_lookup_key(const sqlg::SqlgBuild& b, NodePtr key) {
  NodePtr text = sqltree::DataType::build("VARCHAR", "datafusion");
  const dm::TypePtr type = b.gto(b.p("key"));
  if (type->is_float() || type->is_double() || type->is_decimal()) {
    key = sqltree::cast(std::move(key), sqltree::DataType::build("BIGINT", "datafusion"));
  }
  return sqlg::sqlg_func("arrow_cast", {sqltree::cast(std::move(key), std::move(text)),
                                        sqltree::string_literal("Utf8")});
}

NodePtr sqlg_element_at_key(const sqlg::SqlgBuild& b) {
  return lookup_builder(b, LookupKind::Element);
}
NodePtr sqlg_elements_at_key(const sqlg::SqlgBuild& b) {
  return lookup_builder(b, LookupKind::Elements);
}

// --- entries -------------------------------------------------------------------------

dm::FunctionConfig index_unique_function() {
  dm::FunctionConfig fn = index_entry(
      "INDEX_UNIQUE", "Returns an index unique computed from the given array and key.", 100,
      "Map from key values to array positions (1-based)",
      "- Creates a unique index mapping key values to array positions\n- Each key maps to at "
      "most one position (the last occurrence if duplicates exist)\n- Returns 1-based array "
      "indices\n- NULL keys are excluded from the index\n- Useful for efficient lookups with "
      "ELEMENT_AT_KEY\n- If duplicate keys exist, keeps the last occurrence\n- Use INDEX_MULTI "
      "for keys with multiple values");
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::TRINO,
       "\n            (\n                SELECT MAP(ARRAY_AGG(key), ARRAY_AGG(val))\n           "
       "     FROM (\n                    SELECT key, MAX(idx) AS val\n                    FROM "
       "(\n                        SELECT ELEMENT_AT({{ tplexpr(p('base')) }}, idx).{{ "
       "tplexpr(p('key')) }} AS key, idx\n                        FROM UNNEST(SEQUENCE(1, "
       "CARDINALITY({{ tplexpr(p('base')) }}))) AS t(idx)\n                    )\n             "
       "       WHERE key IS NOT NULL\n                    GROUP BY key\n                )\n     "
       "       )\n        "},
      {LanguageEnum::DUCKDB,
       "\n            (\n                SELECT map(array_agg(key), array_agg(val))\n           "
       "     FROM (\n                    SELECT key, MAX(idx) AS val\n                    FROM "
       "(\n                        SELECT (list_element({{ tplexpr(p('base')) }}, idx)).{{ "
       "tplexpr(p('key')) }} AS key, idx\n                        FROM generate_series(1, "
       "len({{ tplexpr(p('base')) }})) AS g(idx)\n                    )\n                    "
       "WHERE key IS NOT NULL\n                    GROUP BY key\n                )\n           "
       " )\n        "},
      {LanguageEnum::BIGQUERY, std::monostate{}},
      {LanguageEnum::DATAFUSION,
       "\n            (\n                SELECT map(array_agg(key), array_agg(val))\n           "
       "     FROM (\n                    SELECT key, MAX(val) AS val\n                    FROM "
       "(\n                        SELECT get_field(array_element({{ tplexpr(p('base')) }}, "
       "idx), {{ sql_string(tplexpr(p('key')) | lower) }}) AS key, idx AS val\n                    "
       "    "
       "FROM unnest(generate_series(1, CAST(array_length({{ tplexpr(p('base')) }}) AS INT))) AS "
       "t(idx)\n                    )\n                    WHERE key IS NOT NULL\n             "
       "       GROUP BY key\n                )\n            )\n            "},
  };
  fn.sqlglot_builder = &sqlg_index_unique;
  fn.examples = {dm::example(
      "INDEX_UNIQUE(ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v)] BY k)", "",
      {"{1: 1, 2: 2}", nullptr},
      "Map each key to a single 1-based row index (equiv skipped: MAP has no Omrel literal)")};
  return fn;
}

dm::FunctionConfig index_multi_function() {
  dm::FunctionConfig fn = index_entry(
      "INDEX_MULTI", "Returns an index multi computed from the given array and key.", 200,
      "Map from key values to arrays of positions (1-based)",
      "- Creates a multi-valued index mapping key values to arrays of positions\n- Each key "
      "maps to an array of all positions with that key value\n- Returns 1-based array indices "
      "sorted by position\n- NULL keys are excluded from the index\n- Useful for one-to-many "
      "lookups with ELEMENTS_AT_KEY\n- Preserves all occurrences of duplicate keys\n- Use "
      "INDEX_UNIQUE for keys with single values");
  fn.denylist = dm::DialectTokens{LanguageEnum::BIGQUERY};
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::TRINO,
       "\n            (\n                SELECT MAP(ARRAY_AGG(key ORDER BY key), ARRAY_AGG(val "
       "ORDER BY key))\n                FROM (\n                    SELECT key, array_agg(idx "
       "ORDER BY idx) AS val\n                    FROM (\n                        SELECT "
       "ELEMENT_AT({{ tplexpr(p('base')) }}, idx).{{ tplexpr(p('key')) }} AS key, idx\n        "
       "                FROM UNNEST(SEQUENCE(1, CARDINALITY({{ tplexpr(p('base')) }}))) AS "
       "t(idx)\n                    )\n                    WHERE key IS NOT NULL\n             "
       "       GROUP BY key\n                )\n            )\n            "},
      {LanguageEnum::DUCKDB,
       "\n            (\n              SELECT map(array_agg(key ORDER BY key), array_agg(val "
       "ORDER BY key))\n              FROM (\n                  SELECT key, array_agg(idx ORDER "
       "BY idx) AS val\n                  FROM (\n                      SELECT "
       "(list_element({{ tplexpr(p('base')) }}, idx).{{ tplexpr(p('key')) }}) AS key, idx\n    "
       "                  FROM generate_series(1, len({{ tplexpr(p('base')) }})) AS g(idx)\n   "
       "               )\n                  WHERE key IS NOT NULL\n                  GROUP BY "
       "key\n              )\n            )\n            "},
      {LanguageEnum::DATAFUSION,
       "\n(\n    SELECT map(array_agg(key ORDER BY key), array_agg(val ORDER BY key))\n    FROM "
       "(\n        SELECT key, array_agg(val ORDER BY val) AS val\n        FROM (\n            "
       "SELECT get_field(array_element({{ tplexpr(p('base')) }}, idx), {{ "
       "sql_string(tplexpr(p('key')) | "
       "lower) }}) AS key, idx AS val\n            FROM unnest(generate_series(1, "
       "CAST(array_length({{ tplexpr(p('base')) }}) AS INT))) AS t(idx)\n        )\n        "
       "WHERE key IS NOT NULL\n        GROUP BY key\n    )\n)\n"},
  };
  fn.sqlglot_builder = &sqlg_index_multi;
  fn.examples = {dm::example(
      "INDEX_MULTI(ARRAY[ROW(1 AS k, 'a' AS v), ROW(1 AS k, 'b' AS v)] BY k)", "",
      {"{1: [1, 2]}", nullptr},
      "Map each key to all 1-based positions with that key (equiv skipped: MAP has no Omrel "
      "literal)")};
  return fn;
}

dm::FunctionConfig element_at_key_function() {
  dm::FunctionConfig fn = lookup_entry(
      "ELEMENT_AT_KEY",
      "Returns one element at the given key from the given index, array or array of rows.", 300,
      "Index to look up position from", "Array or array of rows to extract element from",
      dm::DocReturn{"ROW<T>", "Single element at the position indicated by index[key]"},
      "- Uses index to map key to array position\n- Looks up key in index to find position\n- "
      "Returns element at that position from base array\n- Returns NULL if key not found in "
      "index\n- Useful for efficient lookups with pre-computed indexes");
  fn.denylist = dm::DialectTokens{LanguageEnum::BIGQUERY};
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::TRINO,
       "TRY(element_at({{ tplexpr(p('base')) }}, {{ tplexpr(p('index')) }}[{{ tplexpr(p('key')) "
       "}}]))"},
      {LanguageEnum::DUCKDB,
       "list_element({{ tplexpr(p('base')) }}, {{ tplexpr(p('index')) }}[{{ tplexpr(p('key')) "
       "}}])"},
      {LanguageEnum::DATAFUSION,
       "array_element({{ tplexpr(p('base')) }}, {{ tplexpr(p('index')) }}[{{ tplexpr(p('key')) "
       "}}])"},
  };
  fn.sqlglot_builder = &sqlg_element_at_key;
  fn.examples = {dm::example(
      "ELEMENT_AT_KEY(INDEX_UNIQUE(ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v)] BY k), 2)",
      "ROW(2 AS k, 'b' AS v)", {"{k: 2, v: b}", DataTypeEnum::ROW},
      "Row at the index position for a key (INDEX_UNIQUE index)")};
  return fn;
}

dm::FunctionConfig elements_at_key_function() {
  dm::FunctionConfig fn = lookup_entry(
      "ELEMENTS_AT_KEY",
      "Returns multiple elements at the given key from the given index, array or array of rows.",
      400, "Index to look up positions from", "Array or array of rows to extract elements from",
      dm::DocReturn{"ARRAY<ROW<T>>", "Multiple elements at the positions indicated by index[key]"},
      "- Uses index to map key to multiple array positions\n- Looks up key in index to find "
      "array of positions\n- Returns elements at those positions from base array\n- Returns "
      "empty array if key not found in index\n- Useful for one-to-many lookups with "
      "multi-valued indexes");
  fn.denylist = dm::DialectTokens{LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       "\n            list_transform(\n                {{ tplexpr(p('index')) }}[{{ "
       "tplexpr(p('key')) }}],\n                x -> list_element({{ tplexpr(p('base')) }}, "
       "x)\n            )\n            "},
      {LanguageEnum::TRINO,
       "TRY(TRANSFORM({{ tplexpr(p('index')) }}[{{ tplexpr(p('key')) }}], x->element_at({{ "
       "tplexpr(p('base')) }}, x)))"},
  };
  fn.sqlglot_builder = &sqlg_elements_at_key;
  fn.examples = {dm::example(
      "ELEMENTS_AT_KEY(INDEX_MULTI(ARRAY[ROW(1 AS k, 'a' AS v), ROW(1 AS k, 'b' AS v)] BY k), 1)",
      "ARRAY[ROW(1 AS k, 'a' AS v), ROW(1 AS k, 'b' AS v)]",
      {"[{k: 1, v: a}, {k: 1, v: b}]", DataTypeEnum::ARRAYROW},
      "All rows for a key (INDEX_MULTI index)")};
  return fn;
}

void load_keyed_index_functions() {
  for (auto factory : {&index_unique_function, &index_multi_function, &element_at_key_function,
                       &elements_at_key_function}) {
    dm::register_function(factory());
  }
}

// After the array constructor, which the module registers first.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.array",
                         "keyed_index", &load_keyed_index_functions);

}  // namespace lumora::translator::functions
