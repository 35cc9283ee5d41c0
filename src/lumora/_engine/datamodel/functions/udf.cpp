#include "lumora/_engine/datamodel/functions/udf.hpp"

#include <algorithm>
#include <set>

#include "jinja/environment.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/parser.hpp"

namespace lumora::datamodel {

using shared::LanguageEnum;

namespace {

std::string quoted(std::string_view s) { return pycompat::repr_str(s); }

[[noreturn]] void refuse(const std::string& name, const std::string& code,
                         const std::string& message) {
  throw shared::UserException(
      code, message, pycompat::Value(),
      pycompat::Value::dict({{"feature_name", name}, {"feature_label", "UDF " + name}}));
}

std::string normalise(std::string_view s) { return shared::text::upper(shared::text::strip(s)); }

// The parser dialect of a base dialect; DataFusion reads as Postgres until its own
// dialect is registered.
std::string parser_dialect(LanguageEnum dialect) {
  std::string name = shared::text::lower(shared::get_sqlglot_name(dialect));
  if (!sqltree::has_dialect(name)) name = "postgres";
  return name;
}

bool is_statement_or_query(const sqltree::NodePtr& node) {
  static const std::vector<sqltree::Kind> statement_kinds = [] {
    std::vector<sqltree::Kind> kinds;
    for (std::string_view n :
         {"Table", "Insert", "Update", "Delete", "Create", "Drop", "Alter", "Command", "Set", "Use",
          "Merge", "Values", "Union", "Intersect", "Except", "With", "Pragma"}) {
      if (auto k = sqltree::kind_from_name(n)) kinds.push_back(*k);
    }
    return kinds;
  }();
  return sqltree::has_flag(node->kind(), sqltree::QUERY) ||
         std::find(statement_kinds.begin(), statement_kinds.end(), node->kind()) !=
             statement_kinds.end();
}

void check_body(const std::string& name, LanguageEnum dialect, const std::string& sql,
                const std::vector<std::string>& positions) {
  const std::string dialect_name(shared::enum_name(dialect));
  sqltree::NodePtr root;
  try {
    root = sqltree::parse_one(sql, parser_dialect(dialect));
  } catch (const std::exception& e) {
    refuse(name, "UDF-EXPRESSION-PARSE-ERROR",
           "UDF " + quoted(name) + " SQL expression for dialect " + dialect_name +
               " failed to parse: " + e.what() + ".");
  }
  if (!root) {
    refuse(name, "UDF-EXPRESSION-PARSE-ERROR",
           "UDF " + quoted(name) + " SQL expression for dialect " + dialect_name +
               " failed to parse: empty expression.");
  }
  bool scalar = true;
  std::set<std::string> lambda_names;
  root->walk([&](const sqltree::NodePtr& node) {
    if (is_statement_or_query(node)) scalar = false;
    if (node->kind() == sqltree::Kind::Lambda) {
      for (const sqltree::NodePtr& p : node->expressions())
        lambda_names.insert(normalise(p->name()));
    }
    return true;
  });
  if (!scalar) {
    refuse(name, "UDF-EXPRESSION-NOT-SCALAR",
           "UDF " + quoted(name) + " only accepts a scalar SQL expression for dialect " +
               dialect_name + "; statements, subqueries, and table references are not supported.");
  }
  for (const sqltree::NodePtr& column : root->find_all(sqltree::Kind::Column)) {
    std::string column_name = normalise(column->name());
    bool qualified = !column->text("table").empty();
    bool known = std::find(positions.begin(), positions.end(), column_name) != positions.end() ||
                 lambda_names.count(column_name) != 0;
    if (qualified || !known) {
      refuse(name, "UDF-UNKNOWN-COLUMN",
             "UDF " + quoted(name) + " SQL expression for dialect " + dialect_name +
                 " references unknown column " + quoted(column->name()) +
                 "; only its SIGNATURE parameters may be used.");
    }
  }
}

}  // namespace

LanguageEnum parse_udf_sql_dialect(std::string_view dialect) {
  std::string name = normalise(dialect);
  const LanguageEnum* member = shared::enum_find_name<LanguageEnum>(name);
  if (member == nullptr ||
      std::find(BASE_DIALECTS.begin(), BASE_DIALECTS.end(), *member) == BASE_DIALECTS.end()) {
    throw shared::UserException(
        "UDF-UNKNOWN-DIALECT",
        "UDF implementations only accept SQL dialects DUCKDB, TRINO, BIGQUERY, or DATAFUSION; "
        "got " +
            quoted(dialect) + ".");
  }
  return *member;
}

FunctionConfig build_udf_function_config(const std::string& name,
                                         const std::vector<std::string>& param_names,
                                         const std::vector<std::vector<std::string>>& signatures,
                                         const std::vector<UdfBody>& implementations) {
  const std::string q = quoted(name);
  if (param_names.empty()) {
    refuse(name, "UDF-NO-PARAMETERS",
           "UDF " + q + " requires at least one named parameter in SIGNATURE.");
  }
  std::vector<std::string> positions;
  for (const std::string& p : param_names) {
    std::string n = normalise(p);
    if (std::find(positions.begin(), positions.end(), n) != positions.end()) {
      refuse(name, "UDF-DUPLICATE-PARAMETER",
             "UDF " + q + " SIGNATURE parameter names must be unique.");
    }
    positions.push_back(std::move(n));
  }
  if (signatures.empty())
    refuse(name, "UDF-NO-SIGNATURES_2", "UDF " + q + " requires at least one SIGNATURE.");
  if (implementations.empty()) {
    refuse(name, "UDF-NO-IMPLEMENTATION_2",
           "UDF " + q + " requires at least one IMPLEMENTED AS <dialect> SQL (...) clause.");
  }
  FunctionSignatures parsed_signatures;
  for (const std::vector<std::string>& signature : signatures) {
    if (signature.size() != positions.size() + 1) {
      refuse(name, "UDF-SIGNATURE-ARITY",
             "UDF " + q + " SIGNATURE must declare " + std::to_string(positions.size()) +
                 " parameter type(s) and one return type; got " + std::to_string(signature.size()) +
                 " type(s).");
    }
    SignatureKey key;
    for (const std::string& label : signature) {
      std::string type_name = normalise(label);
      const shared::DataTypeEnum* member = shared::enum_find_name<shared::DataTypeEnum>(type_name);
      if (member == nullptr) {
        refuse(name, "UDF-SIGNATURE-UNKNOWN-TYPE",
               "UDF " + q + " SIGNATURE contains unknown type " + quoted(type_name) + ".");
      }
      key.push_back(*member);
    }
    add_signature(parsed_signatures, std::move(key));
  }
  FunctionTemplates templates;
  std::vector<LanguageEnum> seen;
  for (const UdfBody& body : implementations) {
    const std::string dialect_name(shared::enum_name(body.dialect));
    if (std::find(seen.begin(), seen.end(), body.dialect) != seen.end()) {
      refuse(
          name, "UDF-DUPLICATE-DIALECT",
          "UDF " + q + " declares more than one implementation for dialect " + dialect_name + ".");
    }
    seen.push_back(body.dialect);
    if (shared::text::is_all_space(body.sql)) {
      refuse(name, "UDF-EMPTY-EXPRESSION",
             "UDF " + q + " requires a non-empty SQL expression for dialect " + dialect_name + ".");
    }
    check_body(name, body.dialect, body.sql, positions);
    // The body renders verbatim: its template source is one string literal.
    templates.set(body.dialect, shared::TemplateCompiled(jinja::quote_as_source(body.sql)));
  }
  FunctionConfig config;
  config.name = name;
  config.category = shared::FunctionCategoryEnum::UDF;
  config.evaluation_kind = std::vector<shared::EvaluationKindEnum>(
      positions.size(), shared::EvaluationKindEnum::DYNAMIC_FULL);
  config.positions = std::move(positions);
  config.signatures = std::move(parsed_signatures);
  config.templates = std::move(templates);
  config.inference_mode = shared::InferenceModeEnum::STATIC;
  return config;
}

}  // namespace lumora::datamodel
