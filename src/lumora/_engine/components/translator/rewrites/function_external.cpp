#include "lumora/_engine/components/translator/rewrites/function_external.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_copy.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {
namespace {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;
using datamodel::RowField;
using datamodel::Type;
using datamodel::TypePtr;
using pycompat::Value;
using shared::LanguageEnum;
using shared::UserException;

std::string joined(const std::vector<std::string>& items) { return pycompat::join(", ", items); }

// The identifier an expression names, or nothing (an empty parameter, another kind).
std::optional<std::string> identifier_text(const ExprPtr& expr) {
  if (!expr || !expr->is_identifier()) return std::nullopt;
  return expr->get_value_identifier();
}

Value error_extensions(const std::string& name) {
  return Value::dict({{Value("feature_name"), Value(name)}});
}

// Whether the expression is an identifier of `name` or of one of its aliases, or an array
// that holds one (the values of a ROW or an ARRAY), the names compared as the expressions
// hold them.
bool names_source(const ExprPtr& expr, std::string_view name,
                  const std::vector<std::string>& aliases, const LocalFeatures& lf) {
  const auto named = [&](const ExprPtr& e) {
    if (!e || !e->is_identifier() || !e->get_value().is_str()) return false;
    const std::string_view read = e->get_value().as_str();
    return read == name || std::find(aliases.begin(), aliases.end(), read) != aliases.end();
  };
  if (!expr) return false;
  if (named(expr)) return true;
  if (!expr->is_array()) return false;
  const std::vector<ExprPtr>& items = expr->get_inner_exprs(&lf);
  return std::any_of(items.begin(), items.end(), named);
}

// The fields that the EXTRACT features of the closure read of `name`, lower-cased, each
// at its first occurrence; nothing when another feature of the closure reads `name` whole,
// itself or through an ALIAS (the base of an EXTEND, a value of a ROW or an ARRAY: an inner
// query of a lookup holds these and not the source), which then needs every field of the row.
std::optional<std::vector<std::string>> extracted_fields(const std::string& name,
                                                         const LocalFeatures& lf) {
  std::vector<std::string> aliases;
  if (holds_function(lf, {"ALIAS"})) {
    const auto& finals = lf.final_nodes();
    for (const auto& [alias, feature] : lf.iter_full_closure()) {
      if (std::string_view(feature->function) != "ALIAS" || resolve_alias_chain(alias, lf) != name)
        continue;
      // An alias the query selects (the feature a lookup's inner query adds) is the row whole.
      if (std::find(finals.begin(), finals.end(), alias) != finals.end()) return std::nullopt;
      aliases.push_back(alias);
    }
  }
  std::vector<std::string> fields;
  for (const auto& [extract, feature] : lf.iter_full_closure()) {
    const std::string_view function = feature->function;
    if (function != "EXTRACT") {
      if (function == "ALIAS") continue;
      for (const auto& entry : feature->params) {
        if (names_source(entry.second, name, aliases, lf)) return std::nullopt;
      }
      continue;
    }
    // The listing holds the set's own features: the parameters are read from the listed
    // one, and a missing one raises the lookup's own error.
    auto param = [&, &extract = extract, &feature = feature](std::string_view param_name) {
      const ExprPtr* found = feature->params.find(param_name);
      return found != nullptr ? *found : model::get_feature_param(extract, param_name, lf);
    };
    const std::optional<std::string> base = identifier_text(param("base"));
    if (!base || base->empty() || resolve_alias_chain(*base, lf) != name) continue;
    const ExprPtr read = param("fields");
    if (!read || read->is_empty()) continue;
    if (read->is_array()) {
      for (const ExprPtr& item : read->get_inner_exprs(&lf)) {
        fields.push_back(pycompat::lower(item->get_value_str()));
      }
    } else {
      fields.push_back(pycompat::lower(read->get_value_str()));
    }
  }
  return shared::deduplicate_preserve_order(fields);
}

void record_skip(const std::string& name, const LocalFeatures& lf) {
  Value bases = Value::list();
  for (const auto& [extract, feature] : lf.iter_full_closure()) {
    if (std::string_view(feature->function) != "EXTRACT") continue;
    const std::optional<std::string> base = identifier_text(feature->param("base"));
    const bool named = base && !base->empty();
    bases.as_list().append(Value::dict(
        {{Value("extract"), Value(extract)},
         {Value("base"), base ? Value(*base) : Value()},
         {Value("resolved_base"), named ? Value(resolve_alias_chain(*base, lf)) : Value()}}));
  }
  const auto& finals = lf.final_nodes();
  const bool in_final_nodes = std::find(finals.begin(), finals.end(), name) != finals.end();
  const Value record = Value::dict({{Value("feature"), Value(name)},
                                    {Value("reason"), Value("no_extract_fields")},
                                    {Value("in_final_nodes"), Value(in_final_nodes)},
                                    {Value("extract_bases"), std::move(bases)}});
  shared::add_output_data(
      "rewrite_function_external__skipped", record, shared::DebugStage::REWRITES,
      shared::DebugLevel::DEBUG,
      {.description = "EXTERNAL_SQL/VIEW skipped \u2014 no EXTRACT consumers (H7)",
       .mode = shared::AddOutputMode::APPEND});
}

// The row constructor of the dialect over the extracted fields.
std::string row_expression(const std::vector<std::string>& fields,
                           const std::vector<TypePtr>& field_types, std::string_view suffix,
                           LanguageEnum language, std::string_view user_query) {
  if (language == LanguageEnum::DUCKDB) {
    // Written straight into the text: "name<suffix> := <column>" per field, the key quoted
    // when it is no plain word. Under the debug suffix on row fields the key is the name the
    // row type's cast gives the field, which DuckDB matches the packed keys to.
    std::string out = "struct_pack(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ", ";
      std::string key = fields[i];
      key += suffix;
      if (std::optional<std::string> suffixed = shared::suffixed_duckdb_row_field(key))
        key = std::move(*suffixed);
      out += sqltext::flexible_identifier(key, language);
      out += " := ";
      out += omrel_identifier_to_flexible_sql(fields[i], language);
    }
    out += ')';
    return out;
  }
  std::vector<std::string> refs;
  for (const std::string& f : fields) refs.push_back(omrel_identifier_to_flexible_sql(f, language));
  std::vector<std::string> items;
  if (language == LanguageEnum::DATAFUSION) {
    const bool positional = datafusion_external_sql_has_positional_row(user_query);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Type& t = *field_types[i];
      const std::string value = t.is_row() || t.is_array_of_rows()
                                    ? datafusion_rebuild_nested_sql(refs[i], t, positional)
                                    : refs[i];
      items.push_back("'" + sql_literal_string(fields[i] + std::string(suffix), language) + "', " +
                      value);
    }
    return "named_struct(" + joined(items) + ")";
  }
  if (language == LanguageEnum::BIGQUERY) return "STRUCT(" + joined(refs) + ")";
  if (language == LanguageEnum::SQLITE) {
    for (const std::string& f : fields) {
      items.push_back("'" + sql_literal_string(f + std::string(suffix), language) + "', " +
                      pycompat::upper(omrel_identifier_to_flexible_sql_wo_quotes(f, language)));
    }
    return "json_object(" + joined(items) + ")";
  }
  return "ROW(" + joined(refs) + ")";
}

// The user's query as the subquery _wrapped, with the packed row added as one column.
std::string wrapped_query(std::string_view row_expr, std::string_view final_row_col,
                          std::string_view query, LanguageEnum language) {
  constexpr std::string_view kHead = "\n                SELECT ";
  constexpr std::string_view kTail = ") AS _wrapped\n            ";
  // Room for the whole text at once (the fixed words between the parts take at most 24
  // bytes): the user's query is copied once, not again as the text grows.
  std::string out;
  out.reserve(kHead.size() + row_expr.size() + final_row_col.size() + query.size() + kTail.size() +
              24);
  out += kHead;
  if (language == LanguageEnum::BIGQUERY) out += "AS STRUCT ";
  out += "*, ";
  out += row_expr;
  out += " AS ";
  out += final_row_col;
  out += " FROM (";
  out += query;
  out += kTail;
  return out;
}

// What a split makes of its inputs alone, besides the parameters it passes on as they are
// (the ON condition, the source table) and the kept properties: the query feature's name and
// text, and the extraction's source, column and row type.
struct SplitParts {
  std::string query_name;
  ExprPtr sql;
  ExprPtr source;
  ExprPtr column;
  ExprPtr row_type;
};

// All that SplitParts are made from: the feature's name, whether it is a view, the user's
// query, the fields read (in their order), the declared row type (equal field by field, with
// every option of every type in it), the identifier suffix and the language.
struct SplitKey {
  std::string name;
  bool view = false;
  std::string query;
  std::vector<std::string> fields;
  TypePtr declared;
  std::string suffix;
  LanguageEnum language = LanguageEnum::DUCKDB;
  // Whether DuckDB's row fields carried the debug suffix, which names the packed row's keys.
  bool row_field_suffix = false;
  friend bool operator==(const SplitKey& a, const SplitKey& b) {
    return a.name == b.name && a.view == b.view && a.language == b.language &&
           a.suffix == b.suffix && a.row_field_suffix == b.row_field_suffix &&
           a.fields == b.fields && a.query == b.query &&
           datamodel::types_equal(a.declared, b.declared);
  }
};

// The parts of the split; EXTERNAL-EXTRACT-FIELD-NOT-FOUND for a field the row type does not
// declare.
SplitParts make_split_parts(const std::string& name, const Type& declared,
                            const std::vector<std::string>& fields, std::string_view suffix,
                            LanguageEnum language, const std::string& user_query,
                            const LocalFeatures& lf) {
  // The declared fields by lower-cased name, in declaration order (a repeated name keeps its
  // first place and its last type).
  const std::vector<RowField>& declared_row = declared.get_row_inner_type();
  std::vector<std::pair<std::string, TypePtr>> declared_fields;
  declared_fields.reserve(declared_row.size());
  for (const RowField& f : declared_row) {
    std::string key = pycompat::lower(f.name);
    auto it = std::find_if(declared_fields.begin(), declared_fields.end(),
                           [&](const auto& entry) { return entry.first == key; });
    if (it != declared_fields.end()) {
      it->second = f.field_type;
    } else {
      declared_fields.emplace_back(std::move(key), f.field_type);
    }
  }
  std::vector<RowField> row_fields;
  std::vector<TypePtr> field_types;
  for (const std::string& field : fields) {
    auto it = std::find_if(declared_fields.begin(), declared_fields.end(),
                           [&](const auto& entry) { return entry.first == field; });
    if (it == declared_fields.end()) {
      std::vector<std::string> valid;
      for (const auto& entry : declared_fields) valid.push_back(entry.first);
      std::sort(valid.begin(), valid.end());
      throw UserException("EXTERNAL-EXTRACT-FIELD-NOT-FOUND",
                          "EXTRACT field '" + field + "'" +
                              " is not declared on the EXTERNAL row type when defining " +
                              feature_label(name, &lf) + ". Valid fields: " + joined(valid) + ".",
                          model::feature_location(name, lf), error_extensions(name));
    }
    row_fields.emplace_back(field + std::string(suffix), it->second);
    field_types.push_back(it->second);
  }
  SplitParts parts;
  // Upper-casing maps each character on its own: the suffix is appended to the upper-cased
  // name.
  parts.query_name = pycompat::upper(name) + "_QUERY";
  parts.source = datamodel::Expression::Identifier(parts.query_name);
  std::string final_row_column = "final_row";
  final_row_column += suffix;
  // The query is held as a text literal's value, in which a single quote is doubled (as in
  // the user's query it wraps): the row's keys and names are written that way too.
  const std::string row_expr = pycompat::replace(
      row_expression(fields, field_types, suffix, language, user_query), "'", "''");
  parts.sql = datamodel::Expression::LiteralVarchar(wrapped_query(
      row_expr, omrel_identifier_to_clean_sql(final_row_column, language), user_query, language));
  parts.column = datamodel::Expression::LiteralVarchar(std::move(final_row_column));
  parts.row_type = datamodel::Expression::LiteralType(datamodel::make_row(row_fields));
  return parts;
}

// Splits one source feature; false when no field of it is read (nothing changes).
bool split_external_feature(const std::string& name, const Feature& feature,
                            std::string_view suffix, LocalFeatures& lf) {
  // The three parameters are read from the feature the set holds under the name, found
  // once; a missing one raises the lookup's own error.
  const Feature& held = model::get_feature(name, lf);
  auto param = [&](std::string_view param_name) -> ExprPtr {
    if (const ExprPtr* found = held.params.find(param_name)) return *found;
    return model::get_feature_param(name, param_name, lf);
  };
  const ExprPtr query = param("query");
  const ExprPtr on_condition = param("on_condition");
  const ExprPtr type = param("type");
  const TypePtr declared = type->get_value_type();
  if (!declared || !declared->is_row()) {
    throw UserException(
        "EXTERNAL-INVALID-TYPE",
        "The type returned by EXTERNAL functions must be ROW, not " +
            (declared ? declared->serialize(LanguageEnum::OMREL) : type->get_value_str()) + ".",
        model::feature_location(name, lf), error_extensions(name));
  }
  // The query and the ON condition are written into the SQL as they stand: a number or a
  // name there is no query and no condition (a name would be written as a bare word).
  const auto refuse_not_text = [&](const ExprPtr& text, std::string_view param_name,
                                   std::string_view code, std::string_view what) {
    if (text->is_literal() && text->get_value().is_str()) return;
    throw UserException(
        std::string(code),
        feature.function + "() reads its " + std::string(what) + " from a text literal, not " +
            (text->is_identifier() ? feature_label(text->get_value_str(), &lf)
                                   : text->get_value_str()) +
            ".",
        datamodel::locations_to_value(datamodel::param_name_to_location(name, param_name, &lf)),
        error_extensions(name));
  };
  refuse_not_text(query, "query", "EXTERNAL-SQL-QUERY-NOT-TEXT", "query");
  if (on_condition->is_not_empty())
    refuse_not_text(on_condition, "on_condition", "EXTERNAL-SQL-ON-NOT-TEXT", "ON condition");
  const bool view = feature.function == "EXTERNAL_VIEW";

  const auto& finals = lf.final_nodes();
  const bool final_node = std::find(finals.begin(), finals.end(), name) != finals.end();
  std::optional<std::vector<std::string>> extracted;
  if (!final_node) extracted = extracted_fields(name, lf);
  std::vector<std::string> fields;
  if (extracted) {
    fields = std::move(*extracted);
  } else {
    const std::vector<RowField>& declared_row = declared->get_row_inner_type();
    fields.reserve(declared_row.size());
    for (const RowField& f : declared_row) fields.push_back(pycompat::lower(f.name));
  }
  if (fields.empty()) {
    record_skip(name, lf);
    return false;
  }

  // A request splits the same sources again (its graph's copy, then each inner compilation
  // that reads them, and the next run of the request): the last few parts are kept on the
  // thread, each under all it was made from. They cannot go stale: make_split_parts reads
  // nothing but the key's values (the set only names the feature in a refusal, which keeps
  // nothing), and the parts are expressions, types and texts, which never change.
  const LanguageEnum language = lf.get_language().value_or(LanguageEnum::DUCKDB);
  SplitKey key{.name = name,
               .view = view,
               .query = query->get_value_str(),
               .fields = std::move(fields),
               .declared = declared,
               .suffix = std::string(suffix),
               .language = language,
               .row_field_suffix = shared::debug_identifier_suffix_enabled().load()};
  thread_local LastAnswers<SplitKey, SplitParts, 4> kept_parts;
  const SplitParts* parts = kept_parts.find(key);
  if (parts == nullptr) {
    SplitParts made =
        make_split_parts(name, *declared, key.fields, suffix, language, key.query, lf);
    parts = &kept_parts.keep(std::move(key), std::move(made));
  }

  Value kept = Value::dict();
  if (feature.properties.is_dict()) {
    if (const Value* impure = feature.properties.as_dict().find("is_impure")) {
      kept.as_dict().set(Value("is_impure"), *impure);
    }
  }

  auto extraction = datamodel::shared_feature_of(
      name, view ? "EXTERNAL_VIEW_EXTRACT" : "EXTERNAL_SQL_EXTRACT",
      {{"source", parts->source}, {"column", parts->column}, {"type", parts->row_type}});
  extraction->properties = kept;

  const ExprPtr source_table = feature.param("source_table");
  const std::string query_name = parts->query_name;
  auto external_query = datamodel::shared_feature_of(
      query_name, view ? "EXTERNAL_VIEW_QUERY" : "EXTERNAL_SQL_QUERY",
      {{"query", parts->sql},
       {"on_condition", on_condition},
       {"source_table", source_table ? source_table : datamodel::Expression::Empty()}});
  if (const ExprPtr renamed = feature.param("renamed_columns"); renamed && renamed->is_not_empty())
    external_query->params.set("renamed_columns", renamed);
  external_query->properties = std::move(kept);

  lf.pop(name);
  lf.set(query_name, std::move(external_query));
  lf.set(name, std::move(extraction));
  return true;
}

}  // namespace

std::string resolve_alias_chain(std::string_view feature_name,
                                const LocalFeatures& local_features) {
  std::string current(feature_name);
  // The names met are kept only once the chain has a link: most names are no ALIAS.
  std::set<std::string, std::less<>> seen;
  for (;;) {
    const Feature* f = local_features.get(current);
    if (f == nullptr || f->function != "ALIAS") return current;
    std::optional<std::string> next = identifier_text(f->param("feature"));
    if (!next) return current;
    seen.insert(std::move(current));
    current = std::move(*next);
    if (seen.contains(current)) return current;
  }
}

bool datafusion_external_sql_has_positional_row(std::string_view query_sql) {
  return pycompat::upper(query_sql).find("ROW(") != std::string::npos;
}

std::string datafusion_rebuild_nested_sql(std::string_view column_sql, const Type& field_type,
                                          bool positional, int depth) {
  auto entries = [&](const std::vector<RowField>& fields, const std::string& holder) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const RowField& f = fields[i];
      const std::string name = pycompat::lower(f.name);
      std::string key = name;
      if (positional) key.assign("c").append(std::to_string(i));
      const std::string access = holder + "['" + key + "']";
      const Type& t = *f.field_type;
      const std::string value =
          t.is_row() || t.is_array_of_rows()
              ? datafusion_rebuild_nested_sql(access, t, positional, depth + 1)
              : "CAST(" + access + " AS " + t.serialize(LanguageEnum::DATAFUSION) + ")";
      out.push_back("'" + name + "', " + value);
    }
    return joined(out);
  };
  if (field_type.is_array_of_rows()) {
    std::string var("x");
    var += std::to_string(depth);
    return "array_transform(" + std::string(column_sql) + ", " + var + " -> named_struct(" +
           entries(field_type.get_array_inner_type()->get_row_inner_type(), var) + "))";
  }
  if (field_type.is_row()) {
    return "named_struct(" + entries(field_type.get_row_inner_type(), std::string(column_sql)) +
           ")";
  }
  return "CAST(" + std::string(column_sql) + " AS " +
         field_type.serialize(LanguageEnum::DATAFUSION) + ")";
}

void rewrite_function_external(LocalFeatures& local_features, std::string_view debug_suffix) {
  if (!holds_function(local_features, {"EXTERNAL_SQL", "EXTERNAL_VIEW"})) return;
  bool split = false;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    const std::string_view function = feature->function;
    if (function != "EXTERNAL_SQL" && function != "EXTERNAL_VIEW") continue;
    split = split_external_feature(name, *feature, debug_suffix, local_features) || split;
  }
  // The query features are new: the closure takes them in, so that the table rewrite
  // that follows batches them with the extracts that read them.
  if (split) local_features.recompute_closure();
}

void rewrite_function_external(LocalFeatures& local_features) {
  rewrite_function_external(local_features,
                            kDebugIdentifierSuffixEnabled ? kDebugIdentifierSuffix : "");
}

}  // namespace lumora::translator::rewrites
