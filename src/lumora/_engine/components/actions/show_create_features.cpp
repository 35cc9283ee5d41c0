#include "lumora/_engine/components/actions/show_create_features.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "lumora/_engine/components/actions/feature_ddl.hpp"
#include "lumora/_engine/components/actions/nested_queries.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/format/format_query.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::actions {

using pycompat::Value;
using shared::DebugLevel;
using shared::DebugStage;
using shared::LanguageEnum;
using shared::UserException;

std::string _strip_query_sql_wrapper(std::string_view query_sql) {
  std::string_view text = shared::text::strip(query_sql);
  if (text.starts_with("/* START_OF_QUERY")) {
    const std::size_t close = text.find("*/");
    if (close != std::string_view::npos) {
      text = text.substr(close + 2);
      while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    }
  }
  std::string_view right = text.substr(0, text.find_last_not_of(" \t\n\r\f\v") + 1);
  if (right.size() >= 2 && right.substr(right.size() - 2) == "*/") {
    const std::size_t open = right.rfind("/* END_OF_QUERY");
    if (open != std::string_view::npos) {
      text = right.substr(0, open);
      text = text.substr(0, text.find_last_not_of(" \t\n\r\f\v") + 1);
    }
  }
  return std::string(shared::text::strip(text));
}

std::string _dialect_sql_for_features(const std::vector<std::string>& features,
                                      LanguageEnum language) {
  const std::optional<shared::BackendEnum> backend = shared::language_to_backend(language);
  const std::string name(shared::enum_name(language));
  if (!backend) {
    static const shared::TemplateCompiled message(
        "SHOW CREATE FEATURES (LANGUAGE {{ language }}) only accepts OMREL or a SQL dialect "
        "(DUCKDB, "
        "TRINO, BIGQUERY, DATAFUSION); got {{ language }}.");
    throw UserException("SHOW-CREATE-LANGUAGE-UNSUPPORTED",
                        message.render({{"language", Value(name)}}));
  }
  std::string query = "SELECT ";
  for (std::size_t i = 0; i < features.size(); ++i) query += (i ? ", " : "") + features[i];
  query += ";";
  const Value details =
      nested_query_details({.query = query,
                            .language = language,
                            .emitter = shared::backend_profile(*backend).compilation_emitter(),
                            .reference = "show_create_features"});
  const Value* sql = details.is_dict() ? details.as_dict().find("query_sql") : nullptr;
  if (sql == nullptr || !sql->is_str() || sql->as_str().empty()) {
    throw UserException("SHOW-CREATE-LANGUAGE-NO-SQL",
                        "SHOW CREATE FEATURES (LANGUAGE " + name +
                            ") could not produce SQL for the requested features.");
  }
  return _strip_query_sql_wrapper(sql->as_str());
}

namespace {

// Whether the registry takes the feature only alone: one CREATE request persists at most one
// VARIANT, MACRO or PREPARED_STATEMENT (a WITH helper, stored under an UNNAMED_ name, is
// stored inside its readers and does not count).
bool persisted_alone(const std::string& name, const datamodel::Feature& feature) {
  return !name.starts_with("UNNAMED") &&
         (feature.function == "VARIANT" || feature.function == "MACRO" ||
          feature.function == "PREPARED_STATEMENT");
}

// The features a VARIANT replaces. Its definition names them, and a registry that lacks one
// refuses to store it, but no edge of the graph reaches one that the base does not read.
std::vector<std::string> replaced_feature_names(const datamodel::Feature& feature,
                                                const datamodel::LocalFeatures& local_features) {
  std::vector<std::string> out;
  if (feature.function != "VARIANT") return out;
  const datamodel::ExprPtr* origin = feature.params.find("origin");
  if (origin == nullptr || !*origin) return out;
  for (const datamodel::ExprPtr& item : (*origin)->get_inner_exprs(&local_features)) {
    if (item && item->is_identifier()) out.push_back(item->get_value_identifier());
  }
  return out;
}

// What `feature` names that no edge of the graph reaches: the names of an IMPORT list, those
// the WITH and ON texts of an EXTEND ... ON name or call (a MACRO, say), those the inner query
// of a TRANSFORM calls, those the predicate of an
// ARRAY_MERGE ... ON reads and those a VARIANT replaces. The inner query of the TRANSFORM or the
// EXTEND, or the predicate, reads them, and the VARIANT names them, so that a registry that lacks
// one refuses the feature.
std::vector<std::string> text_only_reads(const datamodel::Feature& feature,
                                         const datamodel::LocalFeatures& local_features) {
  std::vector<std::string> read = translator::imported_feature_names(feature, local_features);
  for (std::string& root : extend_on_text_roots(feature)) read.push_back(std::move(root));
  for (std::string& called : extend_on_text_calls(feature)) read.push_back(std::move(called));
  for (std::string& called : transform_body_calls(feature)) read.push_back(std::move(called));
  for (std::string& root : translator::held_feature_roots(feature)) read.push_back(std::move(root));
  for (std::string& replaced : replaced_feature_names(feature, local_features))
    read.push_back(std::move(replaced));
  return read;
}

// What `start` reads, at any depth: the graph's edges with the feature literals and what it
// names beside the graph (text_only_reads), through features the text leaves out (the unnamed
// ones).
std::set<std::string> reads_at_any_depth(const std::string& start, datamodel::LocalFeatures& copy) {
  std::set<std::string> seen{start};
  std::vector<std::string> stack{start};
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    if (!copy.contains(name)) continue;
    std::vector<std::string> read =
        translator::compute_direct_dependencies_generic(name, copy, nullptr, true);
    for (std::string& other : text_only_reads(copy.at(name), copy))
      read.push_back(std::move(other));
    for (std::string& next : read) {
      if (seen.insert(next).second) stack.push_back(std::move(next));
    }
  }
  seen.erase(start);
  return seen;
}

// The statements with each feature that is or holds a TRANSFORM whose inner query calls a MACRO
// or UDF of its own statement moved, with what reads it there, to a statement right after it. The
// inner query is a request of its own, which finds the MACRO or UDF in the registry alone: the
// statement defining both refused the TRANSFORM with MACRO-NOT-FOUND. Each statement keeps its
// order.
std::vector<std::vector<std::string>> transforms_after_their_calls(
    std::vector<std::vector<std::string>> batches, datamodel::LocalFeatures& copy) {
  std::vector<std::vector<std::string>> out;
  for (std::vector<std::string>& batch : batches) {
    const std::set<std::string> in(batch.begin(), batch.end());
    std::set<std::string> later;
    for (const std::string& name : batch) {
      if (!copy.contains(name)) continue;
      // The TRANSFORM may be the feature or one its formula holds.
      std::vector<std::string> transforms{name};
      for (const std::string& read : reads_at_any_depth(name, copy))
        if (read.starts_with("UNNAMED")) transforms.push_back(read);
      for (const std::string& transform : transforms) {
        if (!copy.contains(transform)) continue;
        for (const std::string& called : transform_body_calls(copy.at(transform))) {
          if (in.contains(called) && copy.contains(called) &&
              (copy.at(called).function == "MACRO" || copy.at(called).function == "UDF"))
            later.insert(name);
        }
      }
    }
    if (later.empty()) {
      out.push_back(std::move(batch));
      continue;
    }
    for (const std::string& name : batch) {
      if (later.contains(name)) continue;
      const std::set<std::string> read = reads_at_any_depth(name, copy);
      if (std::any_of(later.begin(), later.end(),
                      [&read](const std::string& moved) { return read.contains(moved); }))
        later.insert(name);
    }
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (std::string& name : batch)
      (later.contains(name) ? second : first).push_back(std::move(name));
    out.push_back(std::move(first));
    out.push_back(std::move(second));
  }
  return out;
}

// The names of the text split into the CREATE statements that re-create them one request
// after another. With at most one feature that is persisted alone this is the one statement of
// every name (but for the TRANSFORMs that transforms_after_their_calls moves). Otherwise each such
// feature gets a statement of its own, after those of the others it reads; the statement also
// defines what the feature reads and no earlier statement defines (its check query compiles it over
// those), and the last one also takes the remaining features. Each statement keeps the order of
// `names`.
std::vector<std::vector<std::string>> creation_batches(const std::vector<std::string>& names,
                                                       datamodel::LocalFeatures& copy) {
  std::vector<std::string> alone;
  for (const std::string& name : names) {
    if (copy.contains(name) && persisted_alone(name, copy.at(name))) alone.push_back(name);
  }
  if (alone.size() < 2) return transforms_after_their_calls({names}, copy);
  // What each of them reads, at any depth.
  std::map<std::string, std::set<std::string>> reads;
  for (const std::string& name : alone) reads.emplace(name, reads_at_any_depth(name, copy));
  // A feature persisted alone comes after every other one it reads (they cannot read each
  // other in a circle: the graph has no cycle).
  std::vector<std::string> ordered;
  std::set<std::string> placed;
  while (ordered.size() < alone.size()) {
    const std::size_t before = ordered.size();
    for (const std::string& name : alone) {
      if (placed.contains(name)) continue;
      const bool ready = std::all_of(alone.begin(), alone.end(), [&](const std::string& other) {
        return other == name || placed.contains(other) || !reads.at(name).contains(other);
      });
      if (ready) {
        ordered.push_back(name);
        placed.insert(name);
      }
    }
    if (ordered.size() == before) break;
  }
  std::map<std::string, std::size_t> batch_of;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    batch_of.emplace(ordered[i], i);
    for (const std::string& read : reads.at(ordered[i])) batch_of.emplace(read, i);
  }
  std::vector<std::vector<std::string>> batches(ordered.size());
  for (const std::string& name : names) {
    const auto found = batch_of.find(name);
    batches[found == batch_of.end() ? batches.size() - 1 : found->second].push_back(name);
  }
  std::erase_if(batches, [](const std::vector<std::string>& batch) { return batch.empty(); });
  return transforms_after_their_calls(std::move(batches), copy);
}

}  // namespace

std::string _omrel_recreate_text(const std::vector<std::string>& features) {
  datamodel::LocalFeatures copy =
      shared::get_local_features_base<datamodel::LocalFeatures>()->clone();
  copy.set_compilation_target(LanguageEnum::OMREL, shared::SqlEmitter::JINJA);
  copy.set_final_nodes(features);
  copy.load_features(features);
  copy.load_unnamed_features();
  // The walk that follows feature literals loads what the named features only name as a
  // literal (the feature a RELATED looks up, the base of a VARIANT) and, in turn, that
  // feature's own definitions: the text then re-creates them too, on a registry that
  // lacks them.
  translator::get_upstream_dependencies(features, copy, nullptr, true);
  // The features named beside the graph (text_only_reads), which the walk does not reach, and
  // what they depend on.
  std::set<std::string> tried;
  for (;;) {
    std::vector<std::string> missing;
    for (const auto& [name, feature] : copy.iter_all()) {
      if (!feature) continue;
      for (std::string& imported : text_only_reads(*feature, copy)) {
        if (!copy.contains(imported) && tried.insert(imported).second)
          missing.push_back(std::move(imported));
      }
    }
    if (missing.empty()) break;
    copy.load_features(missing);
    std::erase_if(missing, [&](const std::string& name) { return !copy.contains(name); });
    if (missing.empty()) continue;
    copy.load_unnamed_features();
    translator::get_upstream_dependencies(missing, copy, nullptr, true);
  }
  // Every feature of the text is typed as the CREATE it is written in persists it, binding no
  // input. A WITH helper read back from the registry (the unnamed EXTEND ... ON of
  // EXTEND(o WITH SUM(pay[amount]) AS paid ON pay[cust] = cid)[paid]) carries no statement
  // properties: typed as a selection's, its unbound inputs would all read as outer rows and
  // the join be refused for lacking an inner source.
  std::vector<std::string> unmarked;
  for (const auto& [name, feature] : copy.iter_all()) {
    if (feature && !(feature->properties.is_dict() &&
                     feature->properties.as_dict().contains(Value("mode_temporary"))))
      unmarked.push_back(name);
  }
  for (const std::string& name : unmarked) {
    datamodel::Feature& feature = copy.at(name);
    if (!feature.properties.is_dict()) feature.properties = Value::dict();
    feature.properties.mut().as_dict().set(Value("mode_temporary"), Value("PERSISTENT"));
  }
  copy.refresh();
  // A field read from a TRANSFORM's rows is typed by its inner query, as when it was created.
  prime_transform_output_types(copy);
  const translator::ComputeFeaturesPerLayerOutput layering =
      translator::compute_features_per_layer(features, copy, {}, {}, nullptr, false);
  std::vector<std::string> ordered;
  for (const auto& [layer, names] : layering.features_per_layer_min) {
    ordered.insert(ordered.end(), names.begin(), names.end());
  }
  std::vector<std::string> names;
  for (const auto& [name, feature] : copy.iter_full_closure()) {
    if (std::find(ordered.begin(), ordered.end(), name) == ordered.end()) names.push_back(name);
  }
  names.insert(names.end(), ordered.begin(), ordered.end());
  std::erase_if(names,
                [](const std::string& name) { return name.starts_with("UNNAMED_FEATURE_"); });
  datamodel::QueryAttributes attributes;
  attributes.select = datamodel::feature_names_to_expr(features);
  std::string text;
  for (std::vector<std::string>& statement : creation_batches(names, copy)) {
    format::FormatOmrelArgs args;
    args.features_to_format = std::move(statement);
    args.width = 80;
    text += (text.empty() ? "" : "\n") + std::string("CREATE FEATURES AS ") +
            format::format_omrel(attributes, copy, args);
  }
  return text;
}

void show_create_features(const parser::AntlrActions& actions, const Value& used_global_properties,
                          bool /*is_explain_only*/, LanguageEnum language,
                          const Translation& /*details*/) {
  std::vector<std::string> names;
  Value requested;
  for (const parser::AntlrAction& action :
       actions.where_type(shared::OmrelActionType::SHOW_CREATE_FEATURES)) {
    const Value features = action.get("features");
    if (features.is_list()) {
      for (const Value& name : features.as_list())
        names.push_back(name.is_str() ? std::string(name.as_str()) : name.str());
    }
    requested = action.get("language");
  }
  // The names are read under the request's USE, as a selection reads them.
  names = shared::deduplicate_preserve_order(
      feature_names_under_use(std::move(names), used_global_properties));
  if (names.empty()) return;
  std::optional<LanguageEnum> target;
  // A value that names no language selects the re-creating text.
  if (requested.is_str()) {
    if (const LanguageEnum* found = shared::enum_find_value<LanguageEnum>(requested.as_str()))
      target = *found;
  }
  const std::string text = !target || *target == LanguageEnum::OMREL
                               ? _omrel_recreate_text(names)
                               : _dialect_sql_for_features(names, *target);
  shared::add_output_data("code_snippet", Value(text), DebugStage::OUTPUT, DebugLevel::INFO,
                          {.for_client_response = true});
  const shared::OutputOptions overwrite{.for_client_response = true,
                                        .mode = shared::AddOutputMode::OVERWRITE};
  shared::add_output_data("query_sql",
                          Value(generate_query_sql_to_return_static_data(
                              Value::list({Value::dict({{"OUTPUT", Value(text)}})}),
                              FixedColumns{{"OUTPUT", "VARCHAR"}}, language)),
                          DebugStage::OUTPUT, DebugLevel::INFO, overwrite);
  shared::add_output_data("query_outputs",
                          Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})}),
                          DebugStage::OUTPUT, DebugLevel::INFO, overwrite);
}

}  // namespace lumora::actions
