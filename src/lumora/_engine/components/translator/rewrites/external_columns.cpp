#include "lumora/_engine/components/translator/rewrites/external_columns.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {
namespace {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;
using datamodel::TypePtr;
using pycompat::Value;
using shared::ApplicationException;
using shared::LanguageEnum;
using shared::UserException;

// Python's printed form of a list of texts: ['a', 'b'].
std::string printed_texts(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += pycompat::repr_str(items[i]);
  }
  return out + "]";
}

// The same for expressions, each in the model's printed form.
std::string printed_exprs(const std::vector<ExprPtr>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i]->repr();
  }
  return out + "]";
}

std::vector<std::string> texts_of(const ExprPtr& list, const LocalFeatures& local_features) {
  std::vector<std::string> out;
  for (const ExprPtr& e : model::inner_exprs(list, local_features))
    out.push_back(e->get_value_str());
  return out;
}

// Every single quote doubled: the form in which an external source keeps its SQL texts.
std::string held_sql(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  // The text between quotes is copied whole.
  std::size_t start = 0;
  for (std::size_t quote = sql.find('\''); quote != std::string_view::npos;
       quote = sql.find('\'', start)) {
    out.append(sql, start, quote + 1 - start);
    out += '\'';
    start = quote + 1;
  }
  out.append(sql, start);
  return out;
}

Value with_impure_property(const Value& properties) {
  Value out = Value::dict();
  if (properties.is_dict()) out.as_dict().update(properties.as_dict());
  out.as_dict().set(Value("is_impure"), Value(true));
  return out;
}

// What a feature's parameters say about its external columns, read and checked before
// anything is changed.
struct ColumnSource {
  std::vector<std::string> source_columns;
  std::vector<std::string> aliases;
  std::vector<ExprPtr> type_exprs;
  std::vector<TypePtr> column_types;
  std::vector<std::string> bound_columns;
  std::vector<ExprPtr> bound_feature_exprs;
  std::string source_type;
  std::string source_content;
};

// Parallel lists of a declaration that do not pair up.
[[noreturn]] void raise_length_mismatch(std::string_view what, std::string_view left,
                                        const std::string& left_items, std::string_view right,
                                        const std::string& right_items) {
  throw ApplicationException("EXTERNAL-TABLE-INVALID-COLUMNS",
                             std::string(what) + " must have the same length. " +
                                 std::string(left) + "=" + left_items + " " + std::string(right) +
                                 "=" + right_items);
}

// The parameters of the feature the set holds under `name`, read from it, which is found
// once; a missing one raises the lookup's own error.
class HeldParams {
 public:
  HeldParams(const std::string& name, const LocalFeatures& lf)
      : name_(name), lf_(lf), feature_(model::get_feature(name, lf)) {}
  ExprPtr operator()(std::string_view param) const {
    if (const ExprPtr* found = feature_.params.find(param)) return *found;
    return model::get_feature_param(name_, param, lf_);
  }

 private:
  const std::string& name_;
  const LocalFeatures& lf_;
  const Feature& feature_;
};

ColumnSource read_column_source(const std::string& name, const LocalFeatures& lf) {
  const HeldParams param(name, lf);
  const ExprPtr source_columns = param("source_columns");
  const ExprPtr aliases = param("aliases");
  const ExprPtr types = param("types");
  const ExprPtr bound_columns = param("bound_columns");
  const ExprPtr bound_features = param("bound_features");
  const ExprPtr source_type = param("source_type");
  const ExprPtr source_content = param("source_content");

  ColumnSource s;
  s.source_columns = texts_of(source_columns, lf);
  // An omitted alias is the empty expression (or a literal of no value): the column keeps
  // its own name. Alias elements beyond the source columns are ignored.
  const std::vector<ExprPtr>& alias_elements = model::inner_exprs(aliases, lf);
  for (std::size_t i = 0; i < alias_elements.size() && i < s.source_columns.size(); ++i) {
    const ExprPtr& e = alias_elements[i];
    const bool none = e->is_empty() || (e->is_literal() && !e->is_type_literal() &&
                                        !e->is_feature_literal() && e->get_value().is_none());
    s.aliases.push_back(none ? s.source_columns[i] : e->get_value_str());
  }
  s.type_exprs = model::inner_exprs(types, lf);
  for (const ExprPtr& e : s.type_exprs) s.column_types.push_back(e->get_value_type());
  if (bound_columns->is_not_empty()) s.bound_columns = texts_of(bound_columns, lf);
  if (bound_features->is_not_empty())
    s.bound_feature_exprs = model::inner_exprs(bound_features, lf);
  s.source_type = source_type->get_value_str();
  s.source_content = source_content->get_value_str();

  if (s.aliases.size() != s.source_columns.size()) {
    raise_length_mismatch("Source columns and aliases", "source_columns",
                          printed_texts(s.source_columns), "aliases", printed_texts(s.aliases));
  }
  if (s.type_exprs.size() != s.source_columns.size()) {
    raise_length_mismatch("Source columns and types", "source_columns",
                          printed_texts(s.source_columns), "type_exprs",
                          printed_exprs(s.type_exprs));
  }
  if (s.bound_columns.size() != s.bound_feature_exprs.size()) {
    raise_length_mismatch("Bound columns and bound features", "bound_columns",
                          printed_texts(s.bound_columns), "bound_feature_exprs",
                          printed_exprs(s.bound_feature_exprs));
  }
  if (s.bound_columns.empty()) {
    throw UserException("EXTERNAL-TABLE-NO-BOUND-COLUMNS",
                        "EXTERNAL_COLUMNS() requires at least one BIND TO column when defining " +
                            feature_label(name, &lf) + ".",
                        model::feature_location(name, lf));
  }
  return s;
}

// The SELECT of the source, by its type; the unknown types are refused.
std::string column_source_query(const std::string& name, const ColumnSource& s,
                                LanguageEnum language, const LocalFeatures& lf) {
  const std::string_view type = s.source_type;
  if (type == "TABLE" || type == "VIEW" || type == "SQL") {
    const std::vector<std::string> items = build_select_items_with_aliases(
        s.source_columns, s.aliases, &s.column_types, &s.bound_columns, language);
    if (type == "TABLE") {
      const std::optional<std::string> table = sqltext::table_name_sql(s.source_content, language);
      if (!table) {
        throw UserException("EXTERNAL-COLUMNS-TABLE-NOT-A-NAME",
                            "EXTERNAL_COLUMNS() of source type 'TABLE' needs a table name (dotted "
                            "name parts, quoted where needed) when defining " +
                                feature_label(name, &lf) + "; got " +
                                pycompat::repr_str(s.source_content) + ".",
                            model::feature_location(name, lf));
      }
      return render_select_query("SELECT", items, *table);
    }
    if (type == "VIEW") return render_select_query("SELECT", items, "%" + s.source_content);
    return render_select_query("SELECT", items, "(" + s.source_content + ") AS _source");
  }
  if (type == "CSV" || type == "TSV" || type == "JSON") {
    return inline_source_select_query(s.source_content, s.source_columns, s.column_types, s.aliases,
                                      name, language, type, lf);
  }
  throw ApplicationException("EXTERNAL-TABLE-UNKNOWN-SOURCE",
                             "Unknown source type: " + s.source_type);
}

// What the rewrite of one EXTERNAL_COLUMNS feature makes of its parameters and language
// alone: the source's query, row type and table, its kind, and the bound columns with their
// types, from which its ON condition is written.
struct ColumnTable {
  ExprPtr query;
  ExprPtr type;
  ExprPtr source_table;
  // For a table or view, the (field, column) pairs of the fields named apart from the column
  // they read (`name AS nm`), so that the check of the table's columns reads the column; empty
  // when no field is renamed.
  ExprPtr renamed_columns;
  bool view = false;
  std::vector<std::string> bound_columns;
  ColumnTypes types_by_column;
};

// The parameters a ColumnTable is read from, in the order read_column_source reads them;
// of the bound features it reads only how many there are.
constexpr std::string_view kColumnTableParams[] = {
    "source_columns", "aliases",     "types",         "bound_columns",
    "bound_features", "source_type", "source_content"};
constexpr std::size_t kColumnTableParamCount = std::size(kColumnTableParams);
constexpr std::size_t kBoundFeatures = 4;
static_assert(kColumnTableParams[kBoundFeatures] == "bound_features");

// All a ColumnTable is made from: the language, the parameters other than the bound features,
// each an expression of texts (or none) that names no feature, and the number of bound
// features, listed in place.
struct ColumnTableKey {
  LanguageEnum language = LanguageEnum::DUCKDB;
  std::array<ExprPtr, kColumnTableParamCount> params;
  std::size_t bound_count = 0;
  friend bool operator==(const ColumnTableKey& a, const ColumnTableKey& b) {
    if (a.language != b.language || a.bound_count != b.bound_count) return false;
    for (std::size_t i = 0; i < kColumnTableParamCount; ++i) {
      if (i != kBoundFeatures && !datamodel::exprs_equal(a.params[i], b.params[i])) return false;
    }
    return true;
  }
};

// Whether the expression is read the same wherever it stands: no identifier (which the set
// resolves) and no feature literal in it, and no value but texts and none, which compare
// equal exactly when they are the same (numbers and truth values of different kinds may
// compare equal and still be written differently).
bool plain_texts(const ExprPtr& e) {
  if (e == nullptr) return true;
  if (e->is_identifier() || e->is_feature_literal()) return false;
  const Value& v = e->get_value();
  if (!v.is_none() && !v.is_str()) return false;
  for (const ExprPtr& element : e->get_inner_exprs()) {
    if (!plain_texts(element)) return false;
  }
  return true;
}

ColumnTable make_column_table(const std::string& name, LanguageEnum language,
                              const LocalFeatures& lf) {
  ColumnSource s = read_column_source(name, lf);
  const std::string query = column_source_query(name, s, language, lf);
  ColumnTable table;
  // The column names and aliases are read for the last time below: they are moved on.
  const bool table_or_view = s.source_type == "VIEW" || s.source_type == "TABLE";
  std::vector<ExprPtr> renamed;
  for (std::size_t i = 0; table_or_view && i < s.source_columns.size(); ++i) {
    if (pycompat::lower(s.aliases[i]) == pycompat::lower(s.source_columns[i])) continue;
    renamed.push_back(
        datamodel::RowExpr({datamodel::Expression::LiteralVarchar(s.aliases[i]),
                            datamodel::Expression::LiteralVarchar(s.source_columns[i])}));
  }
  table.renamed_columns =
      renamed.empty() ? datamodel::Expression::Empty() : datamodel::ArrayExpr(std::move(renamed));
  table.types_by_column.reserve(s.source_columns.size());
  for (std::size_t i = 0; i < s.source_columns.size(); ++i) {
    table.types_by_column.emplace_back(std::move(s.source_columns[i]), s.column_types[i]);
  }
  std::vector<datamodel::RowField> fields;
  fields.reserve(s.aliases.size());
  for (std::size_t i = 0; i < s.aliases.size(); ++i) {
    fields.emplace_back(std::move(s.aliases[i]), s.column_types[i]);
  }
  const std::string_view source_type = s.source_type;
  table.view = source_type == "VIEW";
  table.query = datamodel::Expression::LiteralVarchar(held_sql(query));
  table.type = datamodel::Expression::LiteralType(datamodel::make_row(std::move(fields)));
  table.source_table = table_or_view ? datamodel::Expression::LiteralVarchar(s.source_content)
                                     : datamodel::Expression::Empty();
  table.bound_columns = std::move(s.bound_columns);
  return table;
}

// The source's column as the ON condition names it: SELF and the column, which is quoted
// for a dialect when it is no plain word.
std::string self_column(std::string_view column, std::optional<LanguageEnum> language) {
  return "SELF." +
         (language ? sqltext::flexible_identifier(column, *language) : std::string(column));
}

// The pattern that names a bound feature in the ON condition: "%" and the name when the
// "%" reader takes the whole name (letters, digits, "_" and inner dots), else the name in
// braces, "${NAME}", whose reader takes every character a feature name may hold ("#",
// "/", ":" and "@" too). Both resolve to the feature's quoted column.
std::string feature_pattern(const std::string& name) {
  const bool bare = !name.ends_with('.') && name.find_first_of("#/:@") == std::string::npos;
  return bare ? "%" + name : "${" + name + "}";
}

}  // namespace

std::string render_literal_on_condition(std::string_view bound_col, const Value& literal_value,
                                        const TypePtr& col_type,
                                        std::optional<LanguageEnum> language) {
  Value value = literal_value;
  if (col_type && col_type->is_date() &&
      (value.is_str() || value.is_date() || value.is_datetime())) {
    value = Value(date_literal_payload_for_omrel(value));
  }
  const std::string head = self_column(bound_col, language) + "=";
  if (!value.is_str()) return head + value.str();
  const std::string escaped =
      sql_literal_string(value.as_str(), language.value_or(LanguageEnum::DUCKDB));
  if (language == LanguageEnum::TRINO && col_type) {
    if (col_type->is_date()) return head + "DATE '" + escaped + "'";
    if (col_type->is_timestamp()) return head + "TIMESTAMP '" + escaped + "'";
  }
  return head + "'" + escaped + "'";
}

std::vector<std::string> build_on_conditions(const std::vector<std::string>& bound_columns,
                                             const std::vector<ExprPtr>& bound_feature_exprs,
                                             std::string_view feature_name,
                                             const LocalFeatures& local_features,
                                             const ColumnTypes& column_types_by_bound_col,
                                             std::optional<LanguageEnum> language) {
  auto type_of = [&](const std::string& column) -> TypePtr {
    // A column declared twice keeps its later type.
    TypePtr found;
    for (const auto& [name, type] : column_types_by_bound_col) {
      if (name == column) found = type;
    }
    return found;
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < bound_columns.size() && i < bound_feature_exprs.size(); ++i) {
    const std::string& column = bound_columns[i];
    const ExprPtr& expr = bound_feature_exprs[i];
    const TypePtr type = type_of(column);
    if (expr->is_literal()) {
      // A NULL literal is held as the text NULL of no text type: bound as the text, the
      // column would match a row holding the four letters. Written as SQL's NULL it
      // matches no row, as a binding to a feature whose value is NULL does.
      const Value& value = expr->get_value();
      const bool null = value.is_none() || (value.is_str() && value.as_str() == "NULL" &&
                                            !(expr->has_type() && expr->own_type()->is_varchar()));
      out.push_back(null ? self_column(column, language) + "=NULL"
                         : render_literal_on_condition(column, value, type, language));
      continue;
    }
    if (expr->is_identifier()) {
      const std::string target = expr->get_value_str();
      const Feature* f = local_features.get(target);
      if (f != nullptr && f->function == "VALUE" &&
          feature_is_foldable_closed(target, local_features)) {
        const ExprPtr value = f->param("value");
        out.push_back(render_literal_on_condition(column, value ? value->get_value() : Value(),
                                                  type, language));
      } else {
        out.push_back(self_column(column, language) + "=" + feature_pattern(target));
      }
      continue;
    }
    throw UserException(
        "EXTERNAL-TABLE-UNSUPPORTED-BOUND-EXPRESSION",
        "BIND TO only accepts literals or feature identifiers that resolve to single values; "
        "column " +
            pycompat::repr_str(column) + " uses a complex expression when defining " +
            feature_label(feature_name, &local_features) + ".",
        model::feature_location(feature_name, local_features));
  }
  return out;
}

void rewrite_external_table(LocalFeatures& local_features) {
  if (!holds_function(local_features, {"EXTERNAL_COLUMNS"})) return;
  const LanguageEnum language = local_features.get_language().value_or(LanguageEnum::DUCKDB);
  // A request rewrites the same sources again (its graph's copy, then each inner compilation
  // that reads them, and the next run of the request): the last few tables are kept on the
  // thread, each under the language and the parameters it was made from, when these name no
  // feature. They cannot go stale: make_column_table reads nothing else (the set only names
  // and places the feature in a refusal, of its declaration or of its inline data, which
  // keeps nothing), and they are expressions, types and texts, which never change. The ON
  // condition reads the features the source is bound to, and is written each time.
  thread_local LastAnswers<ColumnTableKey, ColumnTable, 4> kept_tables;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    if (std::string_view(feature->function) != "EXTERNAL_COLUMNS") continue;
    if (local_features.is_off_closure(name)) continue;
    const HeldParams param(name, local_features);
    ColumnTableKey key{.language = language, .params = {}};
    bool plain = true;
    for (std::size_t i = 0; i < kColumnTableParamCount && plain; ++i) {
      const ExprPtr value = param(kColumnTableParams[i]);
      if (i == kBoundFeatures) {
        // Listed in place (an identifier names an array feature of the set).
        plain = value != nullptr && !value->is_identifier() && !value->is_feature_literal();
        if (plain) key.bound_count = value->is_empty() ? 0 : value->get_inner_exprs().size();
      } else {
        plain = plain_texts(value);
        key.params[i] = value;
      }
    }
    std::optional<ColumnTable> fresh;
    const ColumnTable* table = plain ? kept_tables.find(key) : nullptr;
    if (table == nullptr) {
      ColumnTable made = make_column_table(name, language, local_features);
      table = plain ? &kept_tables.keep(std::move(key), std::move(made))
                    : &fresh.emplace(std::move(made));
    }
    const ExprPtr bound_features = param("bound_features");
    const std::vector<ExprPtr> bound_feature_exprs =
        bound_features->is_not_empty() ? model::inner_exprs(bound_features, local_features)
                                       : std::vector<ExprPtr>{};
    const std::vector<std::string> conditions =
        build_on_conditions(table->bound_columns, bound_feature_exprs, name, local_features,
                            table->types_by_column, language);
    const std::string on_condition = pycompat::join(" AND ", conditions);

    datamodel::Params params;
    params.set("query", table->query);
    params.set("on_condition", on_condition.empty()
                                   ? datamodel::Expression::Empty()
                                   : datamodel::Expression::LiteralVarchar(held_sql(on_condition)));
    params.set("type", table->type);
    params.set("source_table", table->source_table);
    if (table->renamed_columns->is_not_empty())
      params.set("renamed_columns", table->renamed_columns);
    feature->function = table->view ? "EXTERNAL_VIEW" : "EXTERNAL_SQL";
    feature->params = std::move(params);
    feature->properties = with_impure_property(feature->properties.get());
    local_features.set(name, feature);
  }
}

void rewrite_bind_columns(LocalFeatures& local_features) {
  const LanguageEnum language = local_features.get_language().value_or(LanguageEnum::DUCKDB);
  // Every binding, also one of an input that nothing reads: it stays in the query (it
  // decides the rows), so its inline data must become the table it stands for.
  // The binders are listed first: the loop stores features.
  std::vector<LocalFeatures::Entry> binders;
  for (const LocalFeatures::Entry& entry : local_features.iter_all()) {
    if (std::string_view(entry.second->function) == "BIND_COLUMNS") binders.push_back(entry);
  }
  for (const auto& [name, feature] : binders) {
    const HeldParams param(name, local_features);
    const ExprPtr columns_param = param("columns");
    const ExprPtr source_type = param("source_type");
    const ExprPtr source_content = param("source_content");
    const ExprPtr features = param("features");
    const std::string type = source_type->get_value_str();
    if (type != "CSV" && type != "TSV" && type != "JSON") continue;

    const std::vector<std::string> columns = texts_of(columns_param, local_features);
    const std::string content = source_content->get_value_str();
    std::vector<std::string> bound;
    for (const ExprPtr& e : model::inner_exprs(features, local_features)) {
      bound.push_back(e->get_value_feature_name().value_or(e->get_value_str()));
    }
    if (columns.size() != bound.size()) {
      throw shared::UserException("BIND-COLUMNS-COUNT-MISMATCH",
                                  "BIND_COLUMNS() binds " + std::to_string(columns.size()) +
                                      " columns to " + std::to_string(bound.size()) +
                                      " features; the counts must match when defining " +
                                      feature_label(name, &local_features) + ".",
                                  model::feature_location(name, local_features));
    }
    // An INPUT declares the type it reads; any other bound feature has the type the
    // lookup gives it.
    std::vector<TypePtr> column_types;
    for (const std::string& target : bound) {
      const Feature* f = local_features.get(target);
      const ExprPtr declared = f != nullptr && f->function == "INPUT" ? f->param("type") : nullptr;
      TypePtr t = declared ? declared->get_value_type() : nullptr;
      column_types.push_back(t ? t : model::get_feature_type(target, local_features));
    }
    const std::string query = inline_source_select_query(content, columns, column_types, bound,
                                                         name, language, type, local_features);

    const ExprPtr nested = feature->param("nested");
    datamodel::Params params;
    params.set("query", datamodel::Expression::Literal(Value(query), shared::DataTypeEnum::QUERY));
    params.set("features", features);
    params.set("nested", nested ? nested
                                : datamodel::Expression::Literal(Value(false),
                                                                 shared::DataTypeEnum::BOOLEAN));
    feature->function = "BIND_SQL";
    feature->params = std::move(params);
    local_features.set(name, feature);
  }
}

void rewrite_external_ml(LocalFeatures& /*local_features*/) {}

}  // namespace lumora::translator::rewrites
