#include "lumora/_engine/components/actions/select_features.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>

#include "lumora/_engine/components/actions/for_clause_bindings.hpp"
#include "lumora/_engine/components/actions/prepare_prepared_statement.hpp"
#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/implicit_grouping.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using pycompat::Value;
using shared::DebugLevel;
using shared::DebugStage;
using shared::UserException;

namespace {

// The WHERE clause keeps the rows for which its feature is TRUE: a value of another type (a
// text, a number, an array) is no truth value, and the databases refuse it or read it their
// own ways. An untyped NULL keeps no row, as a NULL truth value does.
void refuse_where_not_boolean(const LocalFeatures& features, const datamodel::Expr& where) {
  const std::string name = where.get_value_identifier();
  const datamodel::Feature* feature = features.get(name);
  if (feature == nullptr || !feature->feature_type) return;
  const datamodel::Type& type = *feature->feature_type;
  if (type.is_boolean() || type.is_unspecified() || type.is_unknown()) return;
  throw UserException(
      "WHERE-NOT-BOOLEAN",
      "The WHERE clause of a query must be a BOOLEAN expression; got " +
          type.serialize(shared::LanguageEnum::OMREL) + ".",
      datamodel::locations_to_value(datamodel::feature_name_to_location(name, &features)));
}

constexpr std::string_view kUnnamed = datamodel::kUnnamedFeaturePrefix;

const Value& dict_entry(const Value& dict, std::string_view key) {
  static const Value none;
  const Value* found = dict.is_dict() ? dict.as_dict().find(key) : nullptr;
  return found != nullptr ? *found : none;
}

Value dict_or_empty(const Value& value) { return value.is_dict() ? value : Value::dict(); }

std::string text_of(const Value& v) { return v.is_str() ? std::string(v.as_str()) : v.str(); }

ExprPtr typed_array(std::vector<ExprPtr> items, std::string_view element) {
  return datamodel::ArrayExpr(std::move(items),
                              datamodel::make_array(datamodel::make_scalar(element)));
}

ExprPtr feature_array(const std::vector<std::string>& names) {
  std::vector<ExprPtr> items;
  for (const std::string& n : names) items.push_back(datamodel::Expression::Identifier(n));
  return typed_array(std::move(items), "FEATURE");
}

ExprPtr keyword_array(const Value& ids, const Translation& translation) {
  std::vector<ExprPtr> items;
  for (const Value& id : ids.as_list()) items.push_back(translation.expr(id));
  return typed_array(std::move(items), "KEYWORD");
}

bool non_empty_list(const Value& v) { return v.is_list() && !v.as_list().empty(); }

// The request's INPUT features: of the base feature graph when there is one, else of
// the translated features.
std::vector<std::string> request_inputs(const LocalFeatures& local_features) {
  if (const auto graph = shared::get_feature_graph_base<translator::FeatureGraph>())
    return graph->features_by_function({"INPUT", "INPUT_TRANSFORM_L"});
  std::vector<std::string> names;
  for (const auto& [name, feature] : local_features.iter_all()) {
    const std::string& function = registry::get_feature_function(name, local_features);
    if (function == "INPUT" || function == "INPUT_TRANSFORM_L") names.push_back(name);
  }
  return names;
}

[[noreturn]] void raise_duplicate(const std::string& name) {
  throw UserException("DUPLICATE-FEATURE-IN-OUTPUT",
                      "Each returned feature name may appear only once in the SELECT list; "
                      "duplicate " +
                          pycompat::repr_str(name) + ".");
}

// Refuses the first name equal in upper case to an earlier one. ASCII names upper-case
// letter by letter, so they are hashed (FNV-1a over the upper-case letters) and compared
// that way in place, in an open-addressed table of their places at most half full; from a
// name with another character on (whose upper case may be an ASCII letter, or longer) the
// list is upper-cased whole. The names before it are ASCII, so a repeat among them is the
// first repeat either way.
void refuse_duplicates(const std::vector<std::string>& names) {
  constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  std::size_t mask = 15;
  while (mask + 1 < names.size() * 2) mask = mask * 2 + 1;
  std::vector<std::uint32_t> seen(mask + 1, kFree);
  bool ascii = true;
  for (std::uint32_t i = 0; ascii && i < names.size(); ++i) {
    std::size_t hash = 14695981039346656037ULL;
    for (const char c : names[i]) {
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      hash = (hash ^ static_cast<unsigned char>(pycompat::ascii_upper(c))) * 1099511628211ULL;
    }
    if (!ascii) break;
    std::size_t slot = hash & mask;
    while (seen[slot] != kFree) {
      if (pycompat::same_ascii_upper(names[seen[slot]], names[i])) raise_duplicate(names[i]);
      slot = (slot + 1) & mask;
    }
    seen[slot] = i;
  }
  if (ascii) return;
  std::set<std::string, std::less<>> upper_seen;
  for (const std::string& name : names) {
    if (!upper_seen.insert(pycompat::upper(name)).second) raise_duplicate(name);
  }
}

bool changes_granularity(const std::string& function) {
  return function == "AGGREGATE" || function == "UNNEST" ||
         registry::is_aggregate_function(function);
}

void add_debug(std::string_view key, const Value& value) {
  shared::add_output_data(key, value, DebugStage::SQL_GENERATION, DebugLevel::DEBUG);
}

// The set the SQL driver compiles, which it changes as it goes. The request's last selection
// takes the rewritten set itself when nothing else holds it (the base graph has been built
// from it and the request keeps it only for an explanation): the selection's entry is
// cleared, and the set is moved out rather than copied. Otherwise it is copied, and stays
// as it is for the readers that hold it.
LocalFeatures take_or_clone(const std::shared_ptr<LocalFeatures>& rewritten,
                            const std::shared_ptr<LocalFeatures>& base, bool last_selection) {
  if (!rewritten) return base->clone();
  if (last_selection) {
    std::shared_ptr<LocalFeatures> held = rewritten;
    shared::set_local_features_rewritten(nullptr);
    // `rewritten` and `held`: no other holder when the count is two.
    if (held.use_count() == 2) return std::move(*held);
    shared::set_local_features_rewritten(held);
  }
  return rewritten->clone();
}

void handle_selection(const parser::AntlrAction& action, const parser::AntlrActions& actions,
                      shared::LanguageEnum language, const Translation& details,
                      const SelectFeaturesArgs& args, bool transform_u, bool last_selection) {
  const LocalFeatures empty;
  LocalFeatures& local_features =
      details.local_features ? *details.local_features : const_cast<LocalFeatures&>(empty);
  // 1-4. Selection names, star replacement, empty and repeated selections.
  std::vector<std::string> names = selected_feature_names(action, details);
  if (transform_u)
    names = shared::replace_item_by_items(names, "*", request_inputs(local_features));
  // A star of namespaces (ns.*, * FROM tables) stands for the features they list.
  if (std::any_of(names.begin(), names.end(),
                  [](const std::string& name) { return name.starts_with("*("); })) {
    std::vector<std::string> expanded;
    for (std::string& name : names) {
      if (!name.starts_with("*(")) {
        expanded.push_back(std::move(name));
        continue;
      }
      // The aliases a star may name are read only for a star that may name one.
      const bool may_name_alias = name.starts_with("*(IN ") && name.find('_') != std::string::npos;
      for (std::string& listed : feature_expressions_to_feature_names(
               {name}, may_name_alias ? star_aliases(actions, &action)
                                      : std::map<std::string, std::string>()))
        expanded.push_back(std::move(listed));
    }
    names = std::move(expanded);
  }
  if (names.empty()) throw UserException("SELECT-FEATURES-NO-FEATURES", "No features to select");
  if (!transform_u) refuse_duplicates(names);
  bool names_distinct = !transform_u;
  // 5. Properties.
  // Held by value: the action hands back its entries as new handles.
  const Value properties = dict_or_empty(action.get("properties"));
  const Value qs = dict_or_empty(dict_entry(properties, "query_properties_qs"));
  const Value qnw = dict_or_empty(dict_entry(properties, "query_properties_qnw"));
  // The properties' texts are made only for a log that writes or captures debug records.
  if (const shared::Logger& logger = shared::get_logger();
      logger.enabled(shared::LogLevel::Debug)) {
    logger.debug("Processing SELECT_FEATURES action",
                 {{"query_properties_qs", qs.repr()}, {"query_properties_qnw", qnw.repr()}});
  }
  // 6. SELECT TRACE.
  if (dict_entry(qs, "trace").truthy()) {
    names = _expand_trace_features(names, local_features);
    names_distinct = false;
    add_debug("trace_expanded_features", translator::text_list(names));
  }
  // 7-15. FOR CROSS, WHERE, ORDER BY, LIMIT, OFFSET and the hidden selection.
  const bool for_cross = dict_entry(qs, "for_cross").truthy();
  datamodel::QueryAttributes qa;
  std::vector<std::string> hidden;
  if (const Value* where = qs.as_dict().find("where")) {
    hidden.push_back(details.feature_name(*where));
    qa.where = datamodel::Expression::Identifier(hidden.back());
  }
  if (const Value& order_by = dict_entry(qnw, "order_by"); non_empty_list(order_by)) {
    std::vector<std::string> keys;
    for (const Value& id : order_by.as_list()) keys.push_back(details.feature_name(id));
    qa.order_by = feature_array(keys);
    hidden.insert(hidden.end(), keys.begin(), keys.end());
  }
  if (const Value& asc = dict_entry(qnw, "order_by_asc_desc"); non_empty_list(asc))
    qa.order_by_asc_desc = keyword_array(asc, details);
  if (const Value& nulls = dict_entry(qnw, "order_by_nulls"); non_empty_list(nulls))
    qa.order_by_nulls = keyword_array(nulls, details);
  if (const Value* limit = qnw.as_dict().find("limit")) qa.limit = details.expr(*limit);
  if (const Value* offset = qnw.as_dict().find("offset")) qa.offset = details.expr(*offset);
  qa.select_hidden = feature_array(hidden);
  // 16. The record.
  qa.select = datamodel::feature_names_to_expr(names);
  const std::shared_ptr<LocalFeatures> base = shared::get_local_features_base();
  // 17. What the user selected inside a TRANSFORM_U.
  std::optional<std::vector<std::string>> user_select;
  if (transform_u) {
    user_select.emplace();
    for (const Value& v : qa.select->get_inner_values(base.get()))
      user_select->push_back(text_of(v));
  }
  // 18. The caller's transformation.
  if (const auto it = args.transform_funcs.find("query_attributes");
      it != args.transform_funcs.end() && it->second) {
    qa = it->second(qa);
  }
  // 19-21. Aggregate grain, the debug record, the FOR-clause bindings. The grain checks
  // read the features the SQL driver compiles (registry features that the selection names
  // are there, not in the canonical base).
  const std::shared_ptr<LocalFeatures> rewritten = shared::find_local_features_rewritten();
  LocalFeatures specific = take_or_clone(rewritten, base, last_selection);
  translator::static_analyses::validate_aggregate_grain(specific, qa, transform_u, user_select);
  if (qa.where && qa.where->is_identifier()) refuse_where_not_boolean(specific, *qa.where);
  // The selected columns' types are checked where the driver reads them for the outputs.
  for (const std::string& name : hidden) {
    if (const datamodel::Feature* feature = specific.get(name); feature && feature->feature_type)
      translator::refuse_type_valued_column(name, *feature->feature_type, specific);
  }
  // The record's value is built only when something collects it: else it is dropped at once.
  if (shared::should_collect(shared::current_context().debug_mode, false))
    add_debug("query_attributes", qa.to_dict());
  // The closure seeds: the selection, then the hidden features, each name once. Outside a
  // TRANSFORM_U and a trace the selection holds no name twice (a repeat was refused above),
  // so that only a hidden name can repeat an earlier one: the selection is then the seeds
  // as it is when nothing is hidden, and the few hidden names are compared one by one.
  constexpr std::size_t kFewHidden = 8;
  std::vector<std::string> seeds;
  if (!names_distinct || hidden.size() > kFewHidden) {
    seeds = names;
    seeds.insert(seeds.end(), hidden.begin(), hidden.end());
    seeds = shared::deduplicate_preserve_order(std::move(seeds));
  } else if (!hidden.empty()) {
    seeds = names;
    for (const std::string& name : hidden) {
      if (std::find(seeds.begin(), seeds.end(), name) == seeds.end()) seeds.push_back(name);
    }
  }
  validate_for_clause_bindings(local_features, for_cross,
                               names_distinct && hidden.empty() ? names : seeds, args.reference);
  // 22-23. The SQL driver over a copy of the base, as the internal rewrites left it when
  // the orchestrator ran them.
  specific.for_cross() = for_cross;
  // The outermost selection is the client's answer: its final SELECT names each column as
  // "query_outputs" reports it (the feature's own name, quoted), so that a column is read by
  // that name on both roads; a nested selection keeps the names its caller reads.
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  const bool outermost = !stack || stack->size() <= 1;
  const translator::FetchSqlQueryResult result =
      translator::fetch_sql_query({.query_attributes = &qa,
                                   .local_features_specific = &specific,
                                   .features_non_affected = args.features_non_affected,
                                   .language = language,
                                   .options = args.options,
                                   .debug_mode = args.debug_mode,
                                   .reference = args.reference,
                                   .internal_rewrites_applied = rewritten != nullptr,
                                   .columns_by_feature_name = outermost,
                                   .nested = !outermost});
  // 24-25. The outputs, for the response only at the outermost level.
  const shared::OutputOptions output{.for_client_response = outermost};
  shared::add_output_data("query_sql", Value(result.query), DebugStage::OUTPUT, DebugLevel::INFO,
                          output);
  shared::add_output_data("query_inputs", result.inputs, DebugStage::OUTPUT, DebugLevel::INFO,
                          output);
  shared::add_output_data("query_outputs", result.outputs, DebugStage::OUTPUT, DebugLevel::INFO,
                          output);
  // The pretty-printed tree is written only when something collects it (debugging, or a
  // nested request): otherwise the artefact is dropped at once.
  if (result.query_tree && shared::should_collect(shared::current_context().debug_mode, false)) {
    shared::add_output_data("query_tree",
                            Value(result.query_tree->sql(sqlg::dialect_name(language), true)),
                            DebugStage::OUTPUT, DebugLevel::DEBUG);
  }
}

}  // namespace

std::vector<std::string> _expand_trace_features(const std::vector<std::string>& features_to_select,
                                                LocalFeatures& local_features) {
  std::shared_ptr<const translator::FeatureGraph> graph =
      shared::get_feature_graph_base<translator::FeatureGraph>();
  if (!graph) {
    translator::FeatureGraphOptions options;
    options.stage = "trace_fallback";
    options.lightweight = true;
    graph = std::make_shared<const translator::FeatureGraph>(
        translator::FeatureGraph::from_local_features(local_features, options));
  }
  std::set<std::string, std::less<>> reached;
  for (const std::string& name : features_to_select) {
    reached.insert(name);
    for (const std::string& up : graph->upstream_of(name)) reached.insert(up);
  }
  std::vector<std::string> entries;
  for (const std::string& name : reached) {
    const translator::FeatureNode* node = graph->find_node(name);
    if (node == nullptr || !changes_granularity(node->function)) continue;
    entries.push_back(
        (name.starts_with(kUnnamed) ? "(intermediate " + node->function + " dependency)" : name) +
        " (" + node->function + ")");
  }
  if (!entries.empty()) {
    std::string message =
        "SELECT TRACE is not supported when the dependency chain includes aggregate or unnest "
        "features that change row granularity: ";
    for (std::size_t i = 0; i < entries.size(); ++i) message += (i > 0 ? ", " : "") + entries[i];
    throw UserException("TRACE-UNSUPPORTED-GRANULARITY", message);
  }
  std::vector<std::string> named;
  for (const std::string& name : reached)
    if (!name.starts_with(kUnnamed)) named.push_back(name);
  if (named.empty()) return features_to_select;
  std::map<std::string, std::int64_t, std::less<>> layer_of;
  for (std::size_t layer = 0; layer < graph->topological_order.size(); ++layer) {
    for (const std::string& name : graph->topological_order[layer])
      if (reached.contains(name)) layer_of.emplace(name, static_cast<std::int64_t>(layer));
  }
  auto layer = [&](const std::string& name) {
    const auto it = layer_of.find(name);
    return it == layer_of.end() ? std::int64_t{0} : it->second;
  };
  std::stable_sort(named.begin(), named.end(), [&](const std::string& a, const std::string& b) {
    return std::forward_as_tuple(layer(a), a) < std::forward_as_tuple(layer(b), b);
  });
  return named;
}

void select_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const Translation& feature_details_from_antlr_actions,
                     const SelectFeaturesArgs& args) {
  const bool transform_u = args.options && std::find(args.options->begin(), args.options->end(),
                                                     "transform_u") != args.options->end();
  const parser::AntlrActions selections =
      actions.where_type(shared::OmrelActionType::SELECT_FEATURES);
  const std::size_t count = selections.size();
  for (std::size_t i = 0; i < count; ++i) {
    handle_selection(selections.list()[i], actions, language, feature_details_from_antlr_actions,
                     args, transform_u, i + 1 == count);
  }
}

}  // namespace lumora::actions
