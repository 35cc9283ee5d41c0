// What CREATE FEATURE(S) keeps beside a definition, and the definition-time checks that
// compile generated queries: source configurations, the macro and variant checks and the
// serving data of prepared statements.
#include <algorithm>
#include <deque>
#include <set>

#include "lumora/_engine/components/actions/feature_ddl.hpp"
#include "lumora/_engine/components/actions/nested_queries.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/analysis/extend_on_validation.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::OrderedMap;
using pycompat::Value;
using shared::ApplicationException;
using shared::LanguageEnum;
using shared::SqlEmitter;
using shared::UserException;

namespace {

// The parameter of a definition; "PARAM-NOT-FOUND" when it has none of that name.
const ExprPtr& param_of(const datamodel::Feature& feature, std::string_view name) {
  const ExprPtr* param = feature.params.find(name);
  if (param == nullptr || !*param) {
    throw ApplicationException("PARAM-NOT-FOUND", "Feature " + feature.name + " has no parameter " +
                                                      std::string(name) + ".");
  }
  return *param;
}

std::string text_of(const Value& value) {
  return value.is_str() ? std::string(value.as_str()) : value.str();
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? std::string(separator) : "") + items[i];
  return out;
}

}  // namespace

OrderedMap<std::string> list_details_from_list_exprs(const std::vector<ExprPtr>& list_inputs) {
  OrderedMap<std::string> inputs;
  const LocalFeatures none;
  for (const ExprPtr& expr : list_inputs) {
    const std::string type = registry::get_feature_type(expr->get_value_identifier(), none)
                                 ->serialize(LanguageEnum::OMREL);
    inputs.set(expr->get_value_identifier(), type);
  }
  return inputs;
}

// --- sources -------------------------------------------------------------------------------

Value generate_additional_data_for_sources(const std::string& feature_name,
                                           const LocalFeatures& local_features) {
  std::string dynamic_query;
  {
    shared::SkipFunctionAvailability skip;
    LocalFeatures local_features_for_sources = local_features.clone();
    local_features_for_sources.set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    datamodel::QueryAttributes attributes;
    attributes.select = datamodel::feature_names_to_expr({feature_name});
    dynamic_query =
        translator::fetch_sql_query({.query_attributes = &attributes,
                                     .local_features_specific = &local_features_for_sources,
                                     .language = LanguageEnum::DUCKDB,
                                     .reference = "data_for_sources"})
            .query;
  }
  try {
    const Value results = query_duckdb(dynamic_query);
    const Value* value = nullptr;
    if (results.is_list() && results.as_list().size() == 1 && results.as_list()[0].is_dict()) {
      value = results.as_list()[0].as_dict().find(std::string_view(feature_name));
    }
    if (value == nullptr || !value->truthy()) {
      throw ApplicationException("DYNAMIC-QUERY-FAILED-SOURCES", "Number of lines is not 1");
    }
    return Value::dict({{"config_as_json", *value}});
  } catch (const std::exception& cause) {
    shared::get_logger().error(
        "Dynamic query for source feature failed",
        {{"feature_name", feature_name}, {"error", std::string(cause.what())}});
    throw ApplicationException(
        "DYNAMIC-QUERY-FAILED-SOURCES",
        "Failed to retrieve configuration for source feature '" + feature_name + "'.");
  }
}

// --- macros --------------------------------------------------------------------------------

namespace {

// The INPUT features `base` reads past the features in `replaced`, with their types in the
// query language, in the order they are reached. The walk runs over a copy of the set, which
// it loads registry features into.
// With `inner`, the inputs reached only through the ON and WITH texts of an EXTEND ... ON
// are put there: a selection binds them NESTED, as the inner source of that join.
OrderedMap<std::string> inputs_read_past(const std::string& base,
                                         const std::set<std::string>& replaced,
                                         const LocalFeatures& local_features,
                                         std::set<std::string>* inner = nullptr) {
  LocalFeatures walk = local_features.clone();
  OrderedMap<std::string> inputs;
  std::set<std::string> seen = replaced;
  std::set<std::string> seen_inner = replaced;
  std::set<std::string> outer;
  // Each name with whether it was reached through such texts alone.
  std::deque<std::pair<std::string, bool>> queue{{base, false}};
  while (!queue.empty()) {
    const auto [name, through_texts] = std::move(queue.front());
    queue.pop_front();
    if (!(through_texts ? seen_inner : seen).insert(name).second) continue;
    if (through_texts && seen.contains(name)) continue;
    const datamodel::FeaturePtr feature =
        registry::get_feature_or_none(std::string_view(name), walk);
    if (!feature) continue;
    // A feature read from the registry joins the walk with the unnamed features it holds, so
    // that an input read through one of them (j of d := j * 3 + 1) is reached.
    if (!walk.contains(name)) {
      walk.load_features({name});
      walk.load_unnamed_features();
    }
    if (feature->function == "INPUT") {
      inputs.set(name, registry::get_feature_type(name, walk)->serialize(LanguageEnum::OMREL));
      if (!through_texts) outer.insert(name);
      continue;
    }
    for (std::string& dep : translator::compute_direct_dependencies(name, walk, nullptr, true))
      queue.emplace_back(std::move(dep), through_texts);
    // The ON and WITH texts of an EXTEND ... ON, which no dependency names, read its inner
    // source.
    if (inner == nullptr) continue;
    for (std::string& root : extend_on_text_roots(*feature))
      queue.emplace_back(std::move(root), true);
  }
  if (inner != nullptr) {
    for (const auto& [name, type] : inputs)
      if (!outer.contains(name)) inner->insert(name);
  }
  return inputs;
}

// The binding of `name` to a NULL of its `type` that a check query states in its FOR,
// NESTED for an input that an inner source alone reads.
std::string null_binding(const std::string& name, const std::string& type, bool nested = false) {
  return (nested ? "NESTED " : "") + name + " := BIND_VALUE(NULL(" + type + "))";
}

// An INPUT that a check query binds to a NULL of its type, NESTED when an inner source alone
// reads it.
struct CheckBinding {
  std::string name;
  std::string type;
  bool nested = false;
};

// Adds to `bindings` every INPUT that `base` reads past `replaced` (see inputs_read_past): an
// input of each call or selection, which the check binds as they do. An input already there
// is bound once, NESTED if either reader reads it so.
void bind_inputs_read_past(const std::string& base, const std::set<std::string>& replaced,
                           const LocalFeatures& local_features,
                           std::vector<CheckBinding>& bindings) {
  std::set<std::string> inner;
  for (const auto& [name, type] : inputs_read_past(base, replaced, local_features, &inner)) {
    const bool nested = inner.contains(name);
    const auto known = std::find_if(bindings.begin(), bindings.end(),
                                    [&](const CheckBinding& b) { return b.name == name; });
    if (known != bindings.end()) {
      known->nested = known->nested || nested;
    } else {
      bindings.push_back({name, type, nested});
    }
  }
}

// The FOR clause of a check query that binds `bindings`, or nothing for none.
std::string check_for_clause(const std::vector<CheckBinding>& bindings) {
  if (bindings.empty()) return "";
  std::vector<std::string> texts;
  texts.reserve(bindings.size());
  for (const CheckBinding& b : bindings) texts.push_back(null_binding(b.name, b.type, b.nested));
  return "FOR " + joined(texts, ", ") + "\n";
}

// Whether `name` is an unnamed feature of the request (a WITH helper or a sub-expression),
// which the registry does not hold and the check query cannot name.
bool is_request_unnamed(const std::string& name, const LocalFeatures& local_features) {
  return name.starts_with(datamodel::kUnnamedFeaturePrefix) && local_features.contains(name);
}

// The base as the check query writes it: its name, or for an unnamed feature of the request
// the expression that defines it.
std::string check_query_base(const std::string& base, const LocalFeatures& local_features) {
  if (!is_request_unnamed(base, local_features)) return base;
  return "(" + format::format_feature_formula(base, local_features, 200) + ")";
}

// The WITH helpers of the request that the unnamed ones of `roots` (a base, and a VARIANT's
// replacements) read, directly or through other unnamed features of the request, each as a
// definition the check query states: the roots' written expressions name them, and the
// registry holds none of them. A helper that several roots read is defined once; a root is
// defined only where another root reads it. The sub-expressions among them are written
// inside the expressions that read them.
std::string helper_definitions(const std::vector<std::string>& roots,
                               const LocalFeatures& local_features) {
  LocalFeatures walk = local_features.clone();
  std::string definitions;
  std::set<std::string> defined;
  std::set<std::string> walked;
  for (const std::string& root : roots) {
    if (!is_request_unnamed(root, local_features) || !walked.insert(root).second) continue;
    std::deque<std::string> queue{root};
    while (!queue.empty()) {
      const std::string name = std::move(queue.front());
      queue.pop_front();
      for (std::string& dep : translator::compute_direct_dependencies(name, walk, nullptr, true)) {
        if (!is_request_unnamed(dep, local_features)) continue;
        if (defined.insert(dep).second && !dep.starts_with("UNNAMED_FEATURE_")) {
          definitions += "    " + dep +
                         " := " + format::format_feature_formula(dep, local_features, 200) + ",\n";
        }
        if (walked.insert(dep).second) queue.push_back(std::move(dep));
      }
    }
  }
  return definitions;
}

// `query` with `definitions` stated first in its WITH block.
std::string with_definitions_first(std::string query, const std::string& definitions) {
  if (definitions.empty()) return query;
  const std::size_t with = query.find("WITH\n");
  if (with != std::string::npos) query.insert(with + 5, definitions);
  return query;
}

}  // namespace

std::string macro_check_query(const std::string& feature_name, const LocalFeatures& local_features,
                              bool computed_as_themselves) {
  static const shared::TemplateCompiled check(
      "\n"
      "        WITH\n"
      "            {% for input_name, input_type in list_inputs.items() %}\n"
      "            {{ input_name }} := BIND_VALUE(NULL({{ input_type }})),\n"
      "            {% endfor %}\n"
      "            {{ feature.name }} := MACRO(\n"
      "                {{ base }}\n"
      "                USING\n"
      "                    {% for input_name in formals %}\n"
      "                    {{ input_name }}{{ ', ' if not loop.last }}\n"
      "                    {% endfor %}\n"
      "            )\n"
      "        SELECT\n"
      "            \"{{ feature.name }}\"({% for argument in arguments %}"
      "{{ argument }}{{ ', ' if not loop.last }}{% endfor %})\n"
      "    ");
  const datamodel::Feature& feature = registry::get_feature(feature_name, local_features);
  // A base written as an expression or as a WITH helper is stated as its expression.
  const std::string base =
      check_query_base(param_of(feature, "base")->get_value_identifier(), local_features);
  const OrderedMap<std::string> inputs =
      list_details_from_list_exprs(param_of(feature, "inputs")->get_inner_exprs(&local_features));
  // An input of the macro that is an INPUT is bound to a null of its type. One that is
  // computed (MACRO(b USING p) over p := k * 10) cannot be bound, as a call replaces it by its
  // argument: the call passes the feature itself, with the inputs it reads bound, or (without
  // `computed_as_themselves`) a null of its type, a value that reads no input as a literal
  // argument does. An input in its place would be read by a lookup's added feature that reads
  // p beside the looked-up entity's own input, and a null would leave an added feature that
  // reads p alone reading no input, where a call with a value of the looked-up entity
  // computes it.
  Value list_inputs = Value::dict();
  Value formals = Value::list();
  Value arguments = Value::list();
  std::vector<CheckBinding> bindings;
  std::set<std::string> replaced;
  for (const auto& [name, type] : inputs) {
    formals.as_list().append(Value(name));
    const bool is_input = registry::get_feature(name, local_features).function == "INPUT";
    if (is_input || computed_as_themselves) {
      arguments.as_list().append(Value(name));
    } else {
      arguments.as_list().append(Value("NULL(" + type + ")"));
    }
    // A computed input passed as a null reads nothing the check has to bind.
    if (!is_input && computed_as_themselves) continue;
    if (is_input) list_inputs.as_dict().set(Value(name), Value(type));
    replaced.insert(name);
  }
  // An INPUT the base reads other than through the macro's INPUT inputs stays an input of each
  // call, which a selection of the call binds: the check binds it as well.
  bind_inputs_read_past(param_of(feature, "base")->get_value_identifier(), replaced, local_features,
                        bindings);
  std::string query = check.render({{"feature", Value::dict({{"name", Value(feature.name)}})},
                                    {"base", Value(base)},
                                    {"list_inputs", list_inputs},
                                    {"formals", formals},
                                    {"arguments", arguments}});
  query += check_for_clause(bindings);
  return with_definitions_first(
      std::move(query),
      helper_definitions({param_of(feature, "base")->get_value_identifier()}, local_features));
}

namespace {

Value compile_macro_check(const std::string& query) {
  return Value::dict({{"response", run_nested_query({.query = query,
                                                     .language = LanguageEnum::DUCKDB,
                                                     .emitter = SqlEmitter::JINJA,
                                                     .reference = "persistence_macro"})}});
}

}  // namespace

// The MACRO compiles with its computed inputs passed as themselves, or else with a null of its
// type for each: a computed input that reads the outer entity's input (p := o_score * 2 in
// MACRO(RELATED(f VIA k) USING p), f := score + p) makes the lookup's added feature read the
// inputs of both entities when passed as itself, where a call with a literal computes it.
Value generate_additional_data_for_macro(const std::string& feature_name,
                                         const LocalFeatures& local_features) {
  const std::string as_themselves = macro_check_query(feature_name, local_features);
  try {
    return compile_macro_check(as_themselves);
  } catch (const UserException&) {
    const std::string nulls = macro_check_query(feature_name, local_features, false);
    if (nulls == as_themselves) throw;
    return compile_macro_check(nulls);
  }
}

// --- variants ------------------------------------------------------------------------------

std::string variant_check_query(const std::string& feature_name,
                                const LocalFeatures& local_features) {
  const datamodel::Feature& feature = registry::get_feature(feature_name, local_features);
  const std::string base = param_of(feature, "base")->get_value_identifier();
  const OrderedMap<std::string> origins =
      list_details_from_list_exprs(param_of(feature, "origin")->get_inner_exprs(&local_features));
  // Each replacement is stated as a value the check compiles: a literal as written
  // (VARIANT(d REPLACING k WITH 7)); a feature, or an expression (p + 1), which names the
  // unnamed feature that holds it, as the base is stated, with the inputs it reads bound as the
  // base's are: a null in its place made a lookup's added feature that reads it read no input
  // (VARIANT(RELATED(s + 1 VIA k) REPLACING s WITH cid) over cid the looked-up entity's input),
  // and refused a VARIANT that its selection computes; anything else as a null of its type.
  std::vector<std::string> check_values;
  std::vector<std::string> replacement_names;
  for (const ExprPtr& expr : param_of(feature, "replacement")->get_inner_exprs(&local_features)) {
    if (expr->is_literal()) {
      check_values.push_back(translator::display_literal_token(*expr, LanguageEnum::OMREL));
    } else if (expr->is_identifier()) {
      check_values.push_back(check_query_base(expr->get_value_identifier(), local_features));
      replacement_names.push_back(expr->get_value_identifier());
    } else {
      check_values.push_back("NULL(" +
                             expr->get_type(&local_features)->serialize(LanguageEnum::OMREL) + ")");
    }
  }
  std::string query = "WITH\n";
  std::vector<std::string> origin_names;
  for (const auto& [name, type] : origins) origin_names.push_back(name);
  std::vector<CheckBinding> bindings;
  // An INPUT the base reads other than through the origins stays an input of the variant,
  // which a selection of it binds: the check binds it as well, so that it compiles the
  // definition as such a selection does instead of refusing the input it left unbound. An
  // origin that is an INPUT is bound as such a selection binds it, where the base reads it:
  // a ROW base of an EXTEND ... ON made constant by the replacement keeps its outer key.
  std::set<std::string> replaced;
  for (const auto& [name, type] : origins) {
    if (registry::get_feature(name, local_features).function != "INPUT") replaced.insert(name);
  }
  bind_inputs_read_past(base, replaced, local_features, bindings);
  for (const std::string& name : replacement_names)
    bind_inputs_read_past(name, {}, local_features, bindings);
  // A base that is a WITH helper of the request is stated as its expression, as for a macro.
  query += "    " + feature.name + " := VARIANT(" + check_query_base(base, local_features) +
           " REPLACING " + joined(origin_names, ", ") + " WITH " + joined(check_values, ", ") +
           ")\n";
  query += "SELECT " + feature.name + "\n";
  query += check_for_clause(bindings);
  // Each helper once, those of the base first.
  std::vector<std::string> roots{base};
  roots.insert(roots.end(), replacement_names.begin(), replacement_names.end());
  return with_definitions_first(std::move(query), helper_definitions(roots, local_features));
}

namespace {

bool triggers_serving_check(std::string_view code) {
  for (std::string_view prefix : {std::string_view(""), std::string_view("UE/")}) {
    if (code.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = code.substr(prefix.size());
    if (rest == "FUNCTION-NOT-AVAILABLE" || rest.substr(0, 23) == "FUNCTION-NOT-AVAILABLE_")
      return true;
  }
  return false;
}

}  // namespace

Value generate_additional_data_for_variant(const std::string& feature_name,
                                           const LocalFeatures& local_features) {
  const std::string query = variant_check_query(feature_name, local_features);
  try {
    return Value::dict({{"response", run_nested_query({.query = query,
                                                       .language = LanguageEnum::DUCKDB,
                                                       .emitter = SqlEmitter::JINJA,
                                                       .reference = "persistence_variant"})}});
  } catch (const UserException& error) {
    if (!triggers_serving_check(error.code())) throw;
  }
  return Value::dict(
      {{"response", run_nested_query({.query = query,
                                      .language = LanguageEnum::DATAFUSION,
                                      .emitter = SqlEmitter::SQLGLOT,
                                      .reference = "persistence_variant_serving"})}});
}

// --- prepared statements -------------------------------------------------------------------

namespace {

// The input table column of an input: its last name part, "_", the rewrite identifier.
std::string normalize_schema_type(const Value& data_type) {
  if (data_type.is_none()) {
    throw ApplicationException("SCHEMA-TYPES-SHOULD-NOT-BE-NONE",
                               "data_type is None for input_schema or output_schema");
  }
  std::string text = text_of(data_type);
  text = text.substr(0, text.find('#'));
  text = pycompat::lower(text);
  const std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\n\r\f\v") - start + 1);
}

std::optional<std::span<const Value>> items_of(const Value& value) {
  if (value.is_list() || value.is_tuple()) return value.items();
  return std::nullopt;
}

}  // namespace

Value generate_additional_data_for_prepared_statement(const std::string& feature_name,
                                                      const LocalFeatures& local_features) {
  const datamodel::Feature& feature = registry::get_feature(feature_name, local_features);
  // The same identifier and column names as the expansion of the statement at query time.
  const std::string rewrite_id = translator::rewrites::prepared_statement_rewrite_id(feature_name);
  const std::string base = param_of(feature, "base")->get_value_identifier();
  std::vector<std::string> inputs;
  for (const Value& value : param_of(feature, "inputs")->get_inner_values(&local_features)) {
    inputs.push_back(text_of(value));
  }
  const ExprPtr& logging = param_of(feature, "logging_level");
  const Value logging_level =
      logging->is_not_empty() ? Value(logging->get_value_identifier()) : Value();
  // Input groups: position -> names, positions in first-seen order.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  const std::vector<Value> positions =
      param_of(feature, "positions")->get_inner_values(&local_features);
  for (std::size_t i = 0; i < std::min(inputs.size(), positions.size()); ++i) {
    const std::string position = text_of(positions[i]);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == position; });
    if (it == groups.end()) {
      groups.emplace_back(position, std::vector<std::string>{inputs[i]});
    } else {
      it->second.push_back(inputs[i]);
    }
  }
  OrderedMap<Value> input_types;
  for (const std::string& input : inputs) {
    input_types.set(
        input,
        Value(registry::get_feature_type(input, local_features)->serialize(LanguageEnum::OMREL)));
  }
  // The query: the inputs and the base under the statement's name, each input group bound
  // from its input table.
  std::string query = "SELECT\n";
  for (const std::string& input : inputs) query += "    " + input + ",\n";
  query +=
      "    " + base + " AS " + feature_name + "\nFOR" + (groups.size() > 1 ? " CROSS" : "") + "\n";
  std::vector<std::string> bindings;
  for (const auto& [position, names] : groups) {
    std::vector<std::string> columns;
    for (const std::string& name : names) {
      columns.push_back(
          "\"" + translator::rewrites::_generate_new_feature_name(name, rewrite_id) + "\" AS " +
          translator::omrel_identifier_to_flexible_sql(name, LanguageEnum::DATAFUSION));
    }
    const std::string target = names.size() == 1 ? names.front() : "(" + joined(names, ", ") + ")";
    bindings.push_back("    " + target + " :=BIND_SQL(SELECT " + joined(columns, ", ") +
                       " FROM INPUT_TABLE_" + position + ")");
  }
  query += joined(bindings, ",\n") + "\n";

  const Value details = nested_query_details({.query = query,
                                              .language = LanguageEnum::DATAFUSION,
                                              .emitter = SqlEmitter::SQLGLOT,
                                              .reference = "persistence_prepared_statement"});
  InputSchema input_schema;
  for (const auto& [position, names] : groups) {
    SchemaColumns columns;
    for (const std::string& name : names) {
      columns.emplace_back(
          pycompat::lower(translator::rewrites::_generate_new_feature_name(name, rewrite_id)),
          normalize_schema_type(*input_types.find(name)));
    }
    input_schema.emplace_back("input_table_" + position, std::move(columns));
  }
  const Value* sql = details.is_dict() ? details.as_dict().find("query_sql") : nullptr;
  const Value* outputs = details.is_dict() ? details.as_dict().find("query_outputs") : nullptr;
  const auto output_items = outputs ? items_of(*outputs) : std::nullopt;
  if (sql == nullptr || !sql->is_str() || !output_items) {
    throw ApplicationException(
        "PREPARED-STATEMENT-COMPILATION-INCOMPLETE",
        "The compilation of " + feature_name + " gave no SQL or no outputs.");
  }
  SchemaColumns output_schema;
  for (const Value& entry : *output_items) {
    const auto pair = items_of(entry);
    if (!pair || pair->size() < 2) {
      throw ApplicationException("PREPARED-STATEMENT-COMPILATION-INCOMPLETE",
                                 "An output of " + feature_name + " is not a (name, type) pair.");
    }
    output_schema.emplace_back(pycompat::lower(text_of((*pair)[0])),
                               normalize_schema_type((*pair)[1]));
  }
  const std::string query_sql =
      postprocess_query_sql(LanguageEnum::DATAFUSION, sql->as_str(), SqlEmitter::SQLGLOT);
  _validate_serving_prepared_statement_schema_types(feature_name, local_features, input_schema,
                                                    output_schema);

  Value input_schema_value = Value::dict();
  for (const auto& [table, columns] : input_schema) {
    Value list = Value::list();
    for (const auto& [column, type] : columns)
      list.as_list().append(Value::tuple({Value(column), Value(type)}));
    input_schema_value.as_dict().set(Value(table), list);
  }
  Value output_schema_value = Value::list();
  for (const auto& [column, type] : output_schema) {
    output_schema_value.as_list().append(Value::tuple({Value(column), Value(type)}));
  }
  return Value::dict(
      {{"prepared_statement_details", Value::dict({{"query_omrel", Value(query)},
                                                   {"query_sql", Value(query_sql)},
                                                   {"input_schema", input_schema_value},
                                                   {"output_schema", output_schema_value},
                                                   {"logging_level", logging_level}})}});
}

}  // namespace lumora::actions
