// The debug records of a RECURSE compilation, read by key by the RECURSE pipeline summary.
// Each writer stores one record at stage SQL_GENERATION, level DEBUG; nothing is stored
// while debugging is off.

#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/recurse.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"

namespace lumora::translator::recurse_log {

namespace dm = lumora::datamodel;
using pycompat::Value;

namespace {

// All writers below store through here, so stage and level are set in one place. The key is the
// only link to the reader: renaming one in a writer means renaming it where it is looked up.
void record(const std::string& key, const Value& value) {
  shared::add_output_data(key, value, shared::DebugStage::SQL_GENERATION,
                          shared::DebugLevel::DEBUG);
}

// Keeps order and duplicates; an empty vector gives an empty list rather than a default Value.
Value texts(const std::vector<std::string>& items) {
  Value out = Value::list();
  for (const std::string& item : items) out.as_list().append(Value(item));
  return out;
}

// No text becomes a default Value while an empty string stays a string, so a reader can tell the
// two apart.
Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

}  // namespace

// Formats the feature by pointing an identifier at it and letting the formatter resolve it in
// local_features. Any std::exception on the way ends as nullopt, so text that only serves
// debugging cannot stop a compilation that way.
std::optional<std::string> format_user_recurse_expression(const std::string& feature_name,
                                                          const dm::LocalFeatures& local_features) {
  try {
    // The result is dropped: the call matters only if it throws, which leads to nullopt before any
    // formatting starts.
    model::get_feature(feature_name, local_features);
    const dm::ExprPtr identifier = dm::Expression::Identifier(feature_name);
    // The width of 80 is given here and again to pretty_print, so change both together. Only doc
    // reaches the returned text; hoisted is not printed.
    const auto [doc, hoisted] =
        format::tplexpr_format_with_hoisted_comments(local_features, identifier,
                                                     {.top_level = true,
                                                      .lowercase_identifiers = true,
                                                      .format_width = 80,
                                                      .where_display_keyword = "WHILE"});
    // The name is appended as passed in, outside the formatter, so lowercase_identifiers does not
    // touch it: TREE gives a text ending in " AS TREE".
    return format::pretty_print(doc, 80) + " AS " + feature_name;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Of each seed field only the name is kept, in the order given. The traversal value is stored as
// it comes, with no check of its shape.
void log_recurse_entry(const std::string& feature_name, const std::string& mode,
                       const std::string& raw_query, const std::vector<dm::RowField>& seed_fields,
                       const std::string& max_level, const std::optional<std::string>& user_query,
                       const Value& traversal) {
  std::vector<std::string> names;
  for (const dm::RowField& field : seed_fields) names.push_back(field.name);
  record("recurse_pipeline_entry", Value::dict({{"feature_name", feature_name},
                                                {"mode", mode},
                                                {"user_query", optional_text(user_query)},
                                                {"raw_query", raw_query},
                                                {"seed_fields", texts(names)},
                                                {"max_level", max_level},
                                                {"traversal", traversal}}));
}

void log_recurse_parse(const std::optional<std::string>& while_text,
                       const std::vector<std::string>& step_refs,
                       const std::vector<std::string>& prev_refs) {
  record("recurse_pipeline_parse", Value::dict({{"while_text", optional_text(while_text)},
                                                {"step_refs", texts(step_refs)},
                                                {"prev_refs", texts(prev_refs)}}));
}

// The purpose is part of the key, so a purpose of "step" is stored under recurse_inner_omrel_step.
void log_inner_omrel(const std::string& purpose, const std::string& omrel_query, bool has_while) {
  record("recurse_inner_omrel_" + purpose,
         Value::dict({{"omrel_query", omrel_query}, {"has_while", has_while}}));
}

// Pairs with log_safe_query_response through the stage text: both calls must pass the same stage
// for their keys to match. The transform_funcs entry is always an empty list.
void log_safe_query_request(const std::string& stage, const std::string& omrel_query,
                            const std::string& language, const std::string& reference,
                            const std::vector<std::string>& options) {
  record("recurse_safe_query_" + stage + "_request",
         Value::dict({{"stage", stage},
                      {"omrel_query", omrel_query},
                      {"language", language},
                      {"reference", reference},
                      {"options", texts(options)},
                      {"transform_funcs", Value::list()}}));
}

// Copies three entries out of details and drops the rest.
void log_safe_query_response(const std::string& stage, const Value& details) {
  auto get = [&details](const char* key) {
    // The is_dict test guards as_dict. Details of another kind, or a missing entry, give a default
    // Value, so the record has its three keys in every case.
    const Value* found = details.is_dict() ? details.as_dict().find(key) : nullptr;
    return found != nullptr ? *found : Value();
  };
  record("recurse_safe_query_" + stage + "_response",
         Value::dict({{"query_sql", get("query_sql")},
                      {"query_outputs", get("query_outputs")},
                      {"query_inputs", get("query_inputs")}}));
}

void log_recurse_transform(const std::string& stage, const Value& payload) {
  record("recurse_transform_" + stage, payload);
}

// The count comes from the caller and is not derived from step_feature_names, so the two may
// differ.
void log_step_fetch_context(const std::vector<std::string>& step_feature_names,
                            const std::string& local_features_source, std::int64_t feature_count) {
  record("recurse_step_fetch_context",
         Value::dict({{"step_feature_names", texts(step_feature_names)},
                      {"local_features_source", local_features_source},
                      {"feature_count", feature_count}}));
}

// A params dict made by RecurseTraversalAssemblyParams::to_value has more_keys only when there are
// extra key pairs, so a reader must accept its absence.
void log_recurse_assembly(const Value& params, const std::string& assembled_sql) {
  record("recurse_assembly", Value::dict({{"params", params}, {"assembled_sql", assembled_sql}}));
}

// The key is fixed and the feature is named only inside the record. The first four arguments are
// all strings, so swapping two of them still compiles and stores them under the wrong names.
void log_recurse_final(const std::string& feature_name, const std::string& mode,
                       const std::string& main_body, const std::string& cte_prefix,
                       std::int64_t layer, const std::string& cte_placeholder) {
  record("recurse_pipeline_final", Value::dict({{"feature_name", feature_name},
                                                {"mode", mode},
                                                {"cte_prefix", cte_prefix},
                                                {"layer", layer},
                                                {"cte_placeholder", cte_placeholder},
                                                {"main_body", main_body}}));
}

}  // namespace lumora::translator::recurse_log
