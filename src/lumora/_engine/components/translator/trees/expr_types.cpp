// Type lowering: the language's types as data type nodes of a dialect. ROW and ARRAY are
// built as nested nodes; a scalar leaf is serialised for the dialect and read back by the
// dialect's type parser, which keeps precision, scale and time zones.

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"

#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::sqlg {

using shared::LanguageEnum;
using shared::UserException;

SqlglotNode row_field_identifier(std::string_view name, LanguageEnum base_language) {
  if (base_language == LanguageEnum::DUCKDB)
    return sqltree::to_identifier(shared::duckdb_row_type_field_name(name), true);
  if (base_language == LanguageEnum::DATAFUSION)
    return sqltree::to_identifier(pycompat::lower(name), true);
  // BigQuery's writer quotes the words it reserves; elsewhere a reserved word such as ORDER
  // is quoted here, as is any name that is no plain word. A plain word of BigQuery is ASCII:
  // a name with any other character (a letter with an accent, a joiner, a no-break space,
  // which a reader takes for a blank) is quoted there too.
  std::string lowered = pycompat::lower(name);
  if (base_language != LanguageEnum::BIGQUERY && shared::sql_identifier_needs_quotes(lowered))
    return sqltree::to_identifier(lowered, true);
  if (base_language == LanguageEnum::BIGQUERY &&
      std::any_of(lowered.begin(), lowered.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return sqltree::to_identifier(lowered, true);
  return sqltree::to_identifier(lowered);
}

namespace {

void raise_if_bitstring_unsupported(LanguageEnum base_language, std::string_view type_sql) {
  if (type_sql == "BITSTRING" && translator::dialect_lacks_bitstring(base_language))
    throw UserException("BITSTRING-NOT-SUPPORTED-DIALECT",
                        "BITSTRING is not available for SQL dialect " +
                            std::string(shared::enum_name(base_language)) + ".");
}

// The same few type texts are built for every request, and copying a built type costs a
// fraction of reading its text, so this thread keeps the types of short texts, one table
// per dialect found by the text alone (its hash, then its bytes compared in place). The kept
// node is shared with the caller, which only copies from it: it never goes into a tree, so
// it is never edited. A text that fails to build is not kept. A dialect's table is emptied
// when full (a node handed out before stays alive with its holder). Null for a text too
// long to keep.
SqlglotNode kept_data_type(LanguageEnum base_language, std::string_view type_sql) {
  raise_if_bitstring_unsupported(base_language, type_sql);
  constexpr std::size_t kMaxKeptText = 256;
  constexpr std::size_t kMaxKept = 256;
  if (type_sql.size() > kMaxKeptText) return nullptr;
  using Kept = datamodel::OrderedMap<SqlglotNode>;
  thread_local std::array<Kept, 16> kept;
  const auto dialect = static_cast<std::size_t>(base_language);
  if (dialect >= kept.size()) return nullptr;
  Kept& table = kept[dialect];
  if (const SqlglotNode* found = table.find(type_sql)) return *found;
  // A type may be built before anything is rendered: the derived dialects must exist (a
  // kept type was built on this thread, after they were made).
  ensure_sqlg_dialects();
  SqlglotNode built = sqltree::DataType::build(type_sql, dialect_name(base_language));
  if (table.size() >= kMaxKept) table.clear();
  table.set(type_sql, built);
  return built;
}

}  // namespace

SqlglotNode dialect_data_type(LanguageEnum base_language, std::string_view type_sql) {
  if (SqlglotNode kept = kept_data_type(base_language, type_sql)) return kept->copy();
  ensure_sqlg_dialects();
  return sqltree::DataType::build(type_sql, dialect_name(base_language));
}

namespace {

// A FEATURE 'n' or FIELD 'n' literal names a feature or a field for the functions that
// read a name (TRANSFORM's KEY and IMPORT, ...); as a value inside an array or a row it
// would need a SQL type that no database has.
void raise_if_reference_type(const datamodel::Type& type) {
  // One walk finds a reference or an SCD; which one is asked only when one is found.
  if (!datamodel::holds_type(type, [](const datamodel::Type& t) {
        return t.is_feature() || t.is_field() || t.is_scd();
      }))
    return;
  if (datamodel::holds_type(
          type, [](const datamodel::Type& t) { return t.is_feature() || t.is_field(); })) {
    throw UserException(
        "TYPE-FEATURE-REFERENCE-IN-SQL",
        "The type " + type.serialize(LanguageEnum::OMREL) +
            " holds a reference to a feature or a field by name (FEATURE 'n' or FIELD 'n'), "
            "which is no value a query can hold; write the feature's name to read its value.");
  }
  // SCD names slowly changing data without the type of its records, so no database type
  // can be written for it.
  throw UserException(
      "TYPE-SCD-IN-SQL",
      "The type " + type.serialize(LanguageEnum::OMREL) +
          " holds SCD, slowly changing data whose records have no declared type, which no SQL "
          "type can write; declare the history as the array of its records, for example "
          "ARRAY<ROW<time_update TIMESTAMP, value DOUBLE>>.");
}

}  // namespace

void raise_if_unspecified_type(const datamodel::Type& type) {
  // A scalar type holds only itself: one look at it answers both refusals for most types.
  if (!type.is_array() && datamodel::as_row(type) == nullptr && !type.is_unspecified() &&
      !type.is_feature() && !type.is_field() && !type.is_scd())
    return;
  if (datamodel::holds_unspecified_type(type)) {
    throw UserException(
        "TYPE-UNSPECIFIED-IN-SQL",
        "The type " + type.serialize(LanguageEnum::OMREL) +
            " holds UNSPECIFIED (the element type of an empty array literal, or the type of an "
            "untyped NULL), which no SQL type can write; give the value a type, for example "
            "CAST(ARRAY[] AS ARRAY<BIGINT>) or NULL::BIGINT.");
  }
  raise_if_reference_type(type);
}

std::string type_sql_text(const datamodel::Type& type, LanguageEnum language) {
  raise_if_unspecified_type(type);
  return type.serialize(language);
}

void raise_reference_literal_in_sql(bool feature, std::string_view name) {
  throw UserException("TYPE-FEATURE-REFERENCE-IN-SQL",
                      "The literal " + std::string(feature ? "FEATURE " : "FIELD ") +
                          pycompat::repr_str(name) +
                          " names a feature or a field by name, which is no value a query can "
                          "hold; write the feature's name to read its value.");
}

void raise_if_reference_literal(const datamodel::Expr& literal) {
  if (!may_hold_reference(literal)) return;
  const datamodel::Type& type = *literal.own_type();
  if (type.is_feature() || type.is_field())
    raise_reference_literal_in_sql(type.is_feature(), literal.get_value().str());
  if (type.is_type())
    translator::raise_type_value_in_sql(literal.get_value_type() ? *literal.get_value_type()
                                                                 : type);
  raise_if_reference_type(type);
  if (datamodel::holds_type_value(type)) translator::raise_type_value_in_sql(type);
}

namespace {

// Whether a type is lowered as the kept node of its dialect text: every type but a row, an
// array and Trino's interval, which are built from their parts.
bool lowered_as_text(const datamodel::Type& type, LanguageEnum base_language) {
  return !type.is_row() && !type.is_array() &&
         !(type.is_interval() && base_language == LanguageEnum::TRINO);
}

}  // namespace

SqlglotNode type_to_sqlglot(const datamodel::Type& type_obj, LanguageEnum base_language) {
  raise_if_unspecified_type(type_obj);
  if (lowered_as_text(type_obj, base_language))
    return dialect_data_type(base_language, type_obj.serialize(base_language));
  if (type_obj.is_row()) {
    if (base_language == LanguageEnum::POSTGRES || base_language == LanguageEnum::SQLITE)
      throw UserException("ROW-TYPE-NOT-SUPPORTED-DIALECT",
                          "ROW/STRUCT type casts are not available for SQL dialect " +
                              std::string(shared::enum_name(base_language)) +
                              " (requires a JSONB/record representation); only available on "
                              "DuckDB, Trino, and BigQuery.");
    sqltree::NodeList fields;
    for (const datamodel::RowField& field : type_obj.get_row_inner_type()) {
      sqltree::NodePtr def = sqltree::Node::make(sqltree::Kind::ColumnDef);
      def->put(sqltree::Key::this_, row_field_identifier(field.name, base_language));
      def->put(sqltree::Key::kind, type_to_sqlglot(*field.field_type, base_language));
      fields.push_back(std::move(def));
    }
    return sqltree::DataType::make(sqltree::Type::STRUCT, std::move(fields), true);
  }
  if (type_obj.is_array())
    return sqltree::DataType::make(
        sqltree::Type::ARRAY, {type_to_sqlglot(*type_obj.get_array_inner_type(), base_language)},
        true);
  // Trino has one interval type for the tree road, whatever the units.
  return dialect_data_type(LanguageEnum::TRINO, "INTERVAL DAY TO SECOND");
}

namespace {

// A row or an array is built from its parts, which costs several times a copy of the built
// node, and a query's features (and the next query's) are of the same few composite types:
// this thread keeps the nodes of the last ones built. A node depends on the type's value
// (types are immutable, and equal types, compared in full, are written alike), the dialect
// and, for DuckDB's field names, the debug suffix switch, so an entry is found only for all
// three equal. The kept node is shared with the caller, which only copies from it; a type
// that fails to lower is not kept. Null for any other type.
SqlglotNode kept_composite_type(const datamodel::TypePtr& type, LanguageEnum base_language) {
  if (!type->is_row() && !type->is_array()) return nullptr;
  struct Key {
    datamodel::TypePtr type;
    LanguageEnum language;
    bool field_suffix;
  };
  thread_local translator::LastAnswers<Key, SqlglotNode, 16> kept;
  const bool field_suffix = shared::debug_identifier_suffix_enabled().load();
  if (const SqlglotNode* node = kept.find_if([&](const Key& k) {
        return k.language == base_language && k.field_suffix == field_suffix &&
               (k.type == type || *k.type == *type);
      }))
    return *node;
  return kept.keep(Key{type, base_language, field_suffix}, type_to_sqlglot(*type, base_language));
}

}  // namespace

SqlglotNode type_for(std::string_view feature_name, const SqlgContext& ctx) {
  // The feature's own type, lowered as type_for(feature) does: a type lowered shortly before
  // is copied from its kept node.
  return type_for(translator::model::get_feature(feature_name, ctx.local_features), ctx);
}

SqlglotNode type_for(const datamodel::Feature& feature, const SqlgContext& ctx) {
  // A type object lowered shortly before is copied from its kept node, without its text made
  // and looked up again (a scalar), or its value compared with the thread's kept composite
  // types (a row or an array).
  const auto field_suffix = [] { return shared::debug_identifier_suffix_enabled().load(); };
  if (const SqlglotNode* kept = ctx.lowered_type(feature.feature_type, field_suffix))
    return (*kept)->copy();
  const datamodel::Type& type = *feature.feature_type;
  // The scalar path of type_to_sqlglot, with its checks in the same order: a scalar type is
  // lowered as its dialect text's kept node, which depends on the type and the context's base
  // language alone.
  if (lowered_as_text(type, ctx.base_language)) {
    raise_if_unspecified_type(type);
    if (SqlglotNode kept = kept_data_type(ctx.base_language, type.serialize(ctx.base_language))) {
      ctx.keep_lowered_type({feature.feature_type, false, false}, kept);
      return kept->copy();
    }
  } else if (SqlglotNode kept = kept_composite_type(feature.feature_type, ctx.base_language)) {
    ctx.keep_lowered_type({feature.feature_type, true, field_suffix()}, kept);
    return kept->copy();
  }
  return type_to_sqlglot(type, ctx.base_language);
}

}  // namespace lumora::sqlg
