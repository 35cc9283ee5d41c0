// The reports built from a frozen feature graph: the EXPLAIN JSON and text, incremental
// steps and their queries, persistence warnings, the display backfill and the graph
// context of user errors.

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/format/format_query.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/model/feature_graph/internal.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::translator {

using graph_detail::in_table;
using pycompat::Value;

namespace {

// The type in the query language; `unknown` for a type not inferred yet.
std::string type_text(const datamodel::TypePtr& type, std::string_view unknown) {
  // The null test comes first because the second test reads through the pointer. Callers choose
  // the fallback: the JSON report passes "UNKNOWN", the text report "?".
  if (type == nullptr || type->is_unknown()) return std::string(unknown);
  return type->serialize(shared::LanguageEnum::OMREL);
}

// Keeps the order of the names and any duplicates, and an empty vector gives an empty list.
Value name_list(const std::vector<FeatureName>& names) {
  std::vector<Value> items;
  items.reserve(names.size());
  for (const FeatureName& name : names) items.emplace_back(name);
  return Value::list(std::move(items));
}

// The role texts, sorted by character code.
std::vector<std::string> sorted_role_texts(const RoleSet& roles) {
  // Sorting the texts makes the reports independent of the order in which the role set iterates.
  std::vector<std::string> texts;
  for (FeatureRole role : roles) texts.emplace_back(shared::enum_value(role));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The separator goes between parts only, so {"a", "b"} with ", " gives "a, b", and an empty list
// gives an empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// --- EXPLAIN JSON ---------------------------------------------------------------------------

std::vector<std::pair<FeatureName, datamodel::TypePtr>> FeatureGraph::output_schema() const {
  // Follows the order of final_nodes and skips an output that has no node, so the schema can be
  // shorter than final_nodes. A type may be null or unknown here; the reports pass it through
  // type_text for that reason.
  std::vector<std::pair<FeatureName, datamodel::TypePtr>> schema;
  for (const FeatureName& name : final_nodes) {
    if (const FeatureNode* node = nodes.find(name)) schema.emplace_back(name, node->feature_type);
  }
  return schema;
}

// Builds the JSON entry of one node. The two optional arguments serve features listed under a
// nested query: the name of the consumer, and a layer counted within that nested query in place of
// the node's own.
Value FeatureGraph::_serialize_feature_entry(std::string_view fname,
                                             const std::optional<FeatureName>& consumed_by_nested,
                                             std::optional<std::int64_t> layer_override) const {
  const FeatureNode* node = nodes.find(fname);
  // An unknown name is an error of the caller here, unlike in the walks, which skip it.
  // explain_json passes only names whose nodes it has already found.
  if (node == nullptr) throw pycompat::KeyError(pycompat::repr_str(fname));
  std::vector<Value> roles;
  // The temporary vector lives until the loop ends, so its texts can be moved out instead of
  // copied.
  for (std::string& role : sorted_role_texts(node->roles)) roles.emplace_back(std::move(role));
  std::vector<Value> edges;
  edges.reserve(node->all_edge_count());
  for (std::size_t i = 0; i < node->all_edge_count(); ++i) {
    // An edge that carries no literal kind still gets an edge_kind key, holding an empty value, so
    // the entries of all_dependencies share one shape.
    const std::optional<LiteralEdgeKind> kind = node->all_edge_kind(i);
    edges.push_back(
        Value::dict({{"name", node->all_edge_name(i)},
                     {"edge_kind", kind ? Value(shared::enum_value(*kind)) : Value()}}));
  }
  // A missing formula or catalog becomes an empty value. For catalog_features this differs from an
  // empty list, which means that the node has a catalog with no entries.
  Value entry = Value::dict({
      {"name", node->name},
      {"function", node->function},
      {"type", type_text(node->feature_type, "UNKNOWN")},
      {"formula", node->formula ? Value(*node->formula) : Value()},
      {"grain", name_list(node->grain)},
      {"direct_grain", name_list(node->direct_grain)},
      {"origin", shared::enum_value(node->origin)},
      {"roles", Value::list(std::move(roles))},
      {"literal_kind", shared::enum_value(node->literal_kind)},
      {"layer", layer_override ? *layer_override : node->layer},
      {"direct_dependencies", name_list(node->direct_dependencies)},
      {"all_dependencies", Value::list(std::move(edges))},
      {"has_nested_graph", node->has_nested_graph},
      {"catalog_features", node->catalog_features ? name_list(*node->catalog_features) : Value()},
  });
  // Unlike the keys above, imports and consumed_by_nested appear only when there is something to
  // tell, so a reader of the JSON has to treat them as optional.
  if (!node->imports.empty()) entry.as_dict().set(Value("imports"), name_list(node->imports));
  if (consumed_by_nested)
    entry.as_dict().set(Value("consumed_by_nested"), Value(*consumed_by_nested));
  return entry;
}

// Works in two passes over one walk: the first finds which features belong inside a nested query,
// the second writes the entries and leaves those features out of the top level.
Value FeatureGraph::explain_json(const ExplainEntries& entries) const {
  // The walk puts dependencies before their dependents, and that is the order of the entries. The
  // rank of each name is built once here and shared by the nested_grain_features calls, which sort
  // by it.
  std::vector<FeatureName> walk = _dfs_order();
  datamodel::OrderedMap<std::size_t> rank;
  for (std::size_t i = 0; i < walk.size(); ++i) rank.set(walk[i], i);

  datamodel::OrderedMap<std::vector<FeatureName>> children;
  NameSet consumed;
  // This pass has to finish before any entry is written: a nested feature can stand earlier in the
  // walk than its consumer, and would otherwise already be listed at the top level.
  for (const FeatureName& name : walk) {
    const FeatureNode* node = nodes.find(name);
    if (node == nullptr || !model::has_nested_query_stage(node->function)) continue;
    std::vector<FeatureName> nested = nested_grain_features(*node, rank);
    if (nested.empty()) continue;
    // The names are copied into the set before the vector is moved away below. A feature used by
    // two nested queries is held once here but stays in the child list of both.
    consumed.insert(nested.begin(), nested.end());
    children.set(name, std::move(nested));
  }

  std::vector<Value> features;
  std::vector<Value> synthetic;
  for (const FeatureName& name : walk) {
    const FeatureNode* node = nodes.find(name);
    if (node == nullptr || consumed.contains(name)) continue;
    // Registry features are reported together with the synthetic ones, so the features list holds
    // what is neither.
    const bool to_synthetic = node->is_synthetic() || node->origin == FeatureOrigin::REGISTRY;
    // A list that was not asked for stays empty but keeps its key in the result. Skipping here
    // also saves the serialization of the nested entries.
    if (!(to_synthetic ? entries.synthetic_features : entries.features)) continue;
    Value entry = _serialize_feature_entry(name);
    if (const std::vector<FeatureName>* kids = children.find(name)) {
      // The offset is the smallest layer of the children that is not negative. Children in layers
      // 3, 4 and -1 give the offset 3 and the relative layers 0, 1 and, clamped from -4, 0.
      std::optional<std::int64_t> offset;
      for (const FeatureName& kid : *kids) {
        // The node is read without a null test because nested_grain_features drops names that have
        // no node.
        std::int64_t layer = nodes.find(kid)->layer;
        if (layer >= 0 && (!offset || layer < *offset)) offset = layer;
      }
      std::vector<Value> nested;
      for (const FeatureName& kid : *kids) {
        // When no child has a layer of zero or more, the offset counts as 0 and the clamp below
        // puts them all in layer 0.
        std::int64_t relative = nodes.find(kid)->layer - offset.value_or(0);
        nested.push_back(_serialize_feature_entry(kid, name, std::max<std::int64_t>(relative, 0)));
      }
      entry.as_dict().set(Value("nested_features"), Value::list(std::move(nested)));
    }
    (to_synthetic ? synthetic : features).push_back(std::move(entry));
  }

  std::vector<FeatureName> literal;
  std::vector<FeatureName> computed;
  std::vector<FeatureName> registry;
  // These lists cover the whole graph in node order, so they also name features that were moved
  // under a nested query or whose entries were not asked for.
  for (const auto& [name, node] : nodes) {
    if (node.literal_kind == LiteralKind::LITERAL) literal.push_back(name);
    if (node.literal_kind == LiteralKind::LITERAL_COMPUTED) computed.push_back(name);
    if (node.origin == FeatureOrigin::REGISTRY) registry.push_back(name);
  }
  std::vector<Value> layers;
  for (const std::vector<FeatureName>& layer : topological_order)
    layers.push_back(name_list(layer));
  std::vector<Value> schema;
  for (const auto& [name, type] : output_schema()) {
    schema.push_back(Value::dict({{"name", name}, {"type", type_text(type, "UNKNOWN")}}));
  }

  // The layers keep their own numbering from topological_order; only the entries under
  // nested_features are renumbered.
  Value result = Value::dict({
      {"stage", stage},
      {"pipeline_mode", shared::enum_value(pipeline_mode)},
      {"features", Value::list(std::move(features))},
      {"synthetic_features", Value::list(std::move(synthetic))},
      {"final_nodes", name_list(final_nodes)},
      {"topological_layers", Value::list(std::move(layers))},
      {"output_schema", Value::list(std::move(schema))},
      {"registry_dependencies", name_list(registry)},
      {"unused_features", name_list(unused_features())},
      {"literal_features", name_list(literal)},
      {"computed_literal_features", name_list(computed)},
  });
  // The key is present only for a graph that carries metaprogramming data.
  if (metaprogramming) {
    std::vector<Value> macros;
    for (const auto& [call_site, definition] : metaprogramming->macros_used) {
      macros.push_back(Value::dict({{"call_site", call_site}, {"definition", definition}}));
    }
    result.as_dict().set(
        Value("metaprogramming"),
        Value::dict({{"const_values", metaprogramming->const_values},
                     {"eval_const_features", name_list(metaprogramming->eval_const_features)},
                     {"eval_const_resolved", metaprogramming->eval_const_resolved},
                     {"macros_used", Value::list(std::move(macros))},
                     {"variants_expanded", name_list(metaprogramming->variants_expanded)}}));
  }
  return result;
}

// --- EXPLAIN text ---------------------------------------------------------------------------

std::string FeatureGraph::explain_text() const {
  // Collects lines and joins them at the end, so the text has no trailing newline. Empty strings
  // in the list become the blank lines between sections.
  std::vector<std::string> lines;
  lines.push_back("=== FeatureGraph (" + stage + ", " +
                  std::string(shared::enum_value(pipeline_mode)) + ") ===");
  lines.emplace_back();
  if (metaprogramming) {
    lines.emplace_back("Metaprogramming:");
    // Each metaprogramming part is printed only when it has content, but the heading is printed
    // whenever the data exists, even with nothing below it.
    if (!metaprogramming->const_values.as_dict().empty())
      lines.push_back("  CONST: " + metaprogramming->const_values.repr());
    if (!metaprogramming->eval_const_features.empty())
      lines.push_back("  EVAL_CONST features: " +
                      name_list(metaprogramming->eval_const_features).repr());
    for (const auto& [call_site, definition] : metaprogramming->macros_used)
      lines.push_back("  MACRO: " + call_site + " -> " + definition);
    lines.emplace_back();
  }
  lines.emplace_back("Features:");
  // Goes by the layers and not by the walk used for the JSON, so a feature in no layer is not
  // printed, and nested features stand in their own layers.
  for (const std::vector<FeatureName>& layer : topological_order) {
    for (const FeatureName& name : layer) {
      const FeatureNode* node = nodes.find(name);
      if (node == nullptr) continue;
      std::vector<std::string> roles = sorted_role_texts(node->roles);
      // A node total in layer 1 with function SUM, an unknown type, no roles and the dependency
      // price starts "[1] total: SUM() -> ?" and ends, after its origin, "[-] deps=[price]".
      lines.push_back("  [" + std::to_string(node->layer) + "] " + name + ": " + node->function +
                      "() -> " + type_text(node->feature_type, "?") + "  [" +
                      std::string(shared::enum_value(node->origin)) + "] [" +
                      (roles.empty() ? std::string("-") : join(roles, ", ")) + "] deps=[" +
                      (node->direct_dependencies.empty() ? std::string("(none)")
                                                         : join(node->direct_dependencies, ", ")) +
                      "]");
    }
  }
  lines.emplace_back();
  lines.emplace_back("Output schema:");
  for (const auto& [name, type] : output_schema())
    lines.push_back("  " + name + ": " + type_text(type, "?"));
  std::vector<FeatureName> unused = unused_features();
  if (!unused.empty()) {
    lines.emplace_back();
    lines.push_back("Warnings: unused features: " + name_list(unused).repr());
  }
  return join(lines, "\n");
}

// --- incremental steps ----------------------------------------------------------------------

std::vector<IncrementalStep> FeatureGraph::compute_incremental_steps(
    const std::optional<std::vector<FeatureName>>& user_select_features) const {
  // Walks the layers and makes a step for each selectable target as it is met. With the layers {a,
  // b} and {c} and the targets a and c, the first step selects a, and the second selects a and c
  // with b as a helper.
  std::vector<IncrementalStep> steps;
  if (topological_order.empty()) return steps;
  // An empty selection counts as none given, and both fall back to the outputs of the graph. Both
  // branches are lvalues of one type, so the reference binds without a copy.
  const std::vector<FeatureName>& target_list =
      user_select_features && !user_select_features->empty() ? *user_select_features : final_nodes;
  const NameSet targets(target_list.begin(), target_list.end());
  std::vector<FeatureName> bindings;
  // The bindings of the whole graph are gathered up front, because every step names all of them in
  // for_features, whatever layer they are in.
  for (const auto& [name, node] : nodes) {
    if (model::is_binding_function(node.function)) bindings.push_back(name);
  }
  const NameSet binding_set(bindings.begin(), bindings.end());
  static constexpr std::array<shared::QueryClauseEnum, 7> kNonSelectClauses = {
      shared::QueryClauseEnum::FOR,      shared::QueryClauseEnum::FROM,
      shared::QueryClauseEnum::CONST,    shared::QueryClauseEnum::WHERE,
      shared::QueryClauseEnum::ORDER_BY, shared::QueryClauseEnum::LIMIT,
      shared::QueryClauseEnum::OFFSET};
  // A node with no query clause passes the last test: only a clause from the list above rules it
  // out.
  auto is_selectable = [&](const FeatureNode& node) {
    if (node.has_role(FeatureRole::SOURCE) || node.has_role(FeatureRole::BINDING)) return false;
    if (node.is_synthetic() || in_table(kStructuralFunctions, node.function)) return false;
    if (!node.query_clause) return true;
    return std::find(kNonSelectClauses.begin(), kNonSelectClauses.end(), *node.query_clause) ==
           kNonSelectClauses.end();
  };

  // A copy, because the frozen graph's own order must not change when a single layer is sorted
  // below.
  std::vector<std::vector<FeatureName>> layers = topological_order;
  if (layers.size() == 1) {
    // A missing node or declaration order counts as 0, so such names come before those declared at
    // 1 or later.
    auto key = [&](const FeatureName& name) -> std::int64_t {
      const FeatureNode* node = nodes.find(name);
      return node != nullptr ? node->declaration_order.value_or(0) : 0;
    };
    // One layer says nothing about which feature comes first, so the declaration order decides.
    // The sort has to be stable: names with equal keys keep their place in the layer.
    std::stable_sort(layers[0].begin(), layers[0].end(),
                     [&](const FeatureName& a, const FeatureName& b) { return key(a) < key(b); });
  }
  std::vector<FeatureName> accumulated;
  for (std::size_t layer_number = 0; layer_number < layers.size(); ++layer_number) {
    for (const FeatureName& name : layers[layer_number]) {
      const FeatureNode* node = nodes.find(name);
      if (node == nullptr) continue;
      // The name is added before the tests below, so a feature that gets no step of its own can
      // still serve later steps as a helper.
      accumulated.push_back(name);
      if (!is_selectable(*node) || !targets.contains(name)) continue;
      std::vector<FeatureName> select;
      for (const FeatureName& seen : accumulated) {
        if (targets.contains(seen) && !binding_set.contains(seen)) select.push_back(seen);
      }
      // The filter above drops names with a binding function. The added feature itself must be in
      // its own step's selection even then, so it is put back.
      if (std::find(select.begin(), select.end(), name) == select.end()) select.push_back(name);
      const NameSet select_set(select.begin(), select.end());
      std::vector<FeatureName> with;
      // What was met so far and is not selected becomes a WITH helper. Bindings are left out
      // because they travel in for_features, and synthetic-looking names are left out altogether.
      for (const FeatureName& seen : accumulated) {
        if (!select_set.contains(seen) && !binding_set.contains(seen) && !_looks_synthetic(seen))
          with.push_back(seen);
      }
      IncrementalStep step;
      step.feature_added = name;
      // Copied, not moved: the list goes on growing for the later steps.
      step.accumulated = accumulated;
      step.select_names = std::move(select);
      step.with_names = std::move(with);
      step.for_features = bindings;
      // This is the position in the layer list, not the layer stored in the node.
      step.layer = static_cast<std::int64_t>(layer_number);
      step.is_nested_boundary = node->has_nested_graph;
      step.literal_kind = node->literal_kind;
      step.function = node->function;
      steps.push_back(std::move(step));
    }
  }
  return steps;
}

std::vector<IncrementalQuery> FeatureGraph::serialize_incremental_queries(
    const std::vector<IncrementalStep>& steps,
    const datamodel::LocalFeatures& local_features) const {
  // Gives one query per step, in the same order, even when formatting fails, so results can be
  // matched to steps by index.
  std::vector<IncrementalQuery> queries;
  queries.reserve(steps.size());
  for (const IncrementalStep& step : steps) {
    std::string text;
    // The guard is inside the loop, so a step that cannot be formatted costs only its own text and
    // the later steps are still written.
    try {
      datamodel::QueryAttributes attributes;
      attributes.select = datamodel::feature_names_to_expr(step.select_names);
      if (const QueryFormatterStandIn::Formatter* stand_in = QueryFormatterStandIn::current()) {
        text = (*stand_in)(attributes, local_features, step.with_names, step.select_names,
                           step.for_features);
      } else {
        format::FormatOmrelArgs args;
        args.with_features = step.with_names;
        args.select_features = step.select_names;
        args.for_features = step.for_features;
        text = format::format_omrel(attributes, local_features, args);
      }
    } catch (...) {
      // exception_text reads the exception being handled, so this call has to stay inside the
      // catch block.
      graph_detail::warn("feature_graph.serialize_incremental: format failed",
                         {{"feature", step.feature_added}}, graph_detail::exception_text());
      // The placeholder starts with the mark of a query comment and takes the place of the text,
      // so the query is not left empty.
      text = "-- (serialization failed for step adding " + step.feature_added + ")";
    }
    std::vector<std::string> parts;
    // For the function SUM at a nested boundary the hint has both parts, "adds SUM()" and "enters
    // nested query", with a dash between them. With neither part it falls back to the name of the
    // added feature.
    if (!step.function.empty()) parts.push_back("adds " + step.function + "()");
    if (step.is_nested_boundary) parts.emplace_back("enters nested query");
    IncrementalQuery query;
    query.feature_added = step.feature_added;
    query.query = std::string(shared::text::strip(text));
    // The columns expected from the query are the selected names in order; the helpers in WITH are
    // not among them.
    query.expected_columns = step.select_names;
    query.layer = step.layer;
    query.is_nested_boundary = step.is_nested_boundary;
    query.hint = parts.empty() ? "adds " + step.feature_added : join(parts, " \u2014 ");
    query.literal_kind = step.literal_kind;
    queries.push_back(std::move(query));
  }
  return queries;
}

std::vector<IncrementalQuery> FeatureGraph::incremental_queries(
    const datamodel::LocalFeatures* local_features,
    const std::optional<std::vector<FeatureName>>& user_select_features) const {
  // The pointer is tested before it is dereferenced below. Without layers there can be no steps,
  // so both cases give an empty result.
  if (topological_order.empty() || local_features == nullptr) return {};
  return serialize_incremental_queries(compute_incremental_steps(user_select_features),
                                       *local_features);
}

// --- persistence ----------------------------------------------------------------------------

std::vector<ValidationIssue> FeatureGraph::persistence_validation() const {
  // Goes by the function of the node, not by its BINDING role, and gives one issue per binding in
  // node order. An empty result means that no node has a binding function.
  std::vector<ValidationIssue> issues;
  for (const auto& [name, node] : nodes) {
    if (!model::is_binding_function(node.function)) continue;
    issues.push_back(
        {name, "BIND-IN-PERSISTENCE",
         "Binding feature '" + name + "' (" + node.function + ") cannot be persisted."});
  }
  return issues;
}

// --- presentation ---------------------------------------------------------------------------

void FeatureGraph::backfill_from_parsed(const FeatureGraph& parsed) {
  // The two graphs mostly list the same names in the same order: the parsed node at the
  // same place is taken when it has the name, and the others are looked up.
  std::size_t at = 0;
  // With the nodes a, b, c here and a, c in the parsed graph, a matches by place, b is looked up
  // and not found, and c lies past the end of the parsed nodes and is found by lookup.
  for (auto& [name, node] : nodes) {
    // The position advances before any continue, so a node without a parsed partner does not shift
    // the ones after it.
    const std::size_t i = at++;
    const FeatureNode* source =
        i < parsed.nodes.size() && pycompat::same_text(parsed.nodes[i].first, name)
            ? &parsed.nodes[i].second
            : parsed.nodes.find(name);
    // A node that the parsed graph does not have keeps its formula and function.
    if (source == nullptr) continue;
    // Read when the formula is: the parsed graph's when it has a non-empty one.
    // A parsed formula that is none leaves the node's as it is.
    if (source->formula.stated())
      node.formula = DisplayFormula::preferring(source->formula, std::move(node.formula));
    // An empty parsed function never erases the one held here. After the assignment, queries that
    // go by function, such as features_by_function, see the parsed one.
    if (!source->function.empty() && !pycompat::same_text(source->function, node.function))
      node.function = source->function;
  }
}

// Gives only the stage, the node count and the outputs. The output names are copied as they are,
// without a check that they have nodes.
Value FeatureGraph::error_trace_summary() const {
  std::vector<Value> finals(final_nodes.begin(), final_nodes.end());
  return Value::dict({{"stage", stage},
                      {"feature_count", static_cast<std::int64_t>(nodes.size())},
                      {"final_nodes", Value::list(std::move(finals))}});
}

// Adds graph facts to the dictionary of an error in place. It returns without a change when the
// value is no dictionary, or when feature_name is missing, not a text, empty or unknown to the
// graph.
void FeatureGraph::enrich_user_exception(Value& extensions) const {
  if (!extensions.is_dict()) return;
  pycompat::Dict& ext = extensions.as_dict();
  const Value* name_value = ext.find("feature_name");
  if (name_value == nullptr || !name_value->is_str() || !name_value->truthy()) return;
  // An own copy, so the name does not depend on the dictionary entry once keys are added below.
  FeatureName name(name_value->as_str());
  const FeatureNode* node = nodes.find(name);
  if (node == nullptr) return;

  ext.set(Value("graph_origin"), Value(shared::enum_value(node->origin)));
  std::vector<Value> roles;
  // The roles are given in the order of the role set here, not sorted by text as in the reports.
  for (FeatureRole role : node->roles) roles.emplace_back(shared::enum_value(role));
  ext.set(Value("graph_roles"), Value::list(std::move(roles)));
  ext.set(Value("graph_function"), Value(node->function));
  // An unknown type is given as an empty value here, not as the word UNKNOWN that the JSON report
  // uses.
  ext.set(Value("graph_type"),
          node->feature_type == nullptr || node->feature_type->is_unknown()
              ? Value()
              : Value(node->feature_type->serialize(shared::LanguageEnum::OMREL)));
  if (!node->direct_dependencies.empty())
    ext.set(Value("direct_dependencies"), name_list(node->direct_dependencies));
  // The path is the shortest one from the first output that reaches the feature. The outputs
  // that reach it are found by one walk against the edges, and the path by one walk from
  // that output: a walk from every output in turn costs the graph once per output.
  const std::unordered_set<std::string_view> reaching = reaching_nodes(name);
  for (const FeatureName& output : final_nodes) {
    // The feature's own entry among the outputs is passed over, since a path from it to itself
    // would tell nothing.
    if (output == name || !reaching.contains(output)) continue;
    // The path starts at the output: if y needs m and m needs the feature, it is y, m, feature.
    // Outputs are tried in their listed order and the loop stops at the first path found.
    std::optional<std::vector<FeatureName>> path = path_between(output, name);
    if (path && path->size() > 1) {
      ext.set(Value("dependency_path_from_output"), name_list(*path));
      break;
    }
  }
}

// Returns the target and the nodes that depend on it, directly or through others. The views point
// into the graph and at the caller's target text, so both must outlive the result.
std::unordered_set<std::string_view> FeatureGraph::reaching_nodes(std::string_view target) const {
  std::unordered_map<std::string_view, std::vector<std::string_view>> dependents;
  // Turns the structural edges round. path_between follows the same edges forward, so an output
  // found here has a path there.
  for (const auto& [node_name, node] : nodes) {
    for (const FeatureName& dep : node.direct_dependencies) {
      dependents[dep].push_back(node_name);
    }
  }
  std::unordered_set<std::string_view> reached;
  // A name that is only mentioned by edges and has no node gives an empty set, without even
  // itself.
  if (!nodes.contains(target)) return reached;
  reached.insert(target);
  std::vector<std::string_view> pending{target};
  while (!pending.empty()) {
    const std::string_view current = pending.back();
    pending.pop_back();
    auto it = dependents.find(current);
    if (it == dependents.end()) continue;
    for (std::string_view dependent : it->second) {
      // A name is queued only on its first insertion, which ends the walk on cycles and keeps
      // shared dependents from being expanded twice.
      if (reached.insert(dependent).second) pending.push_back(dependent);
    }
  }
  return reached;
}

}  // namespace lumora::translator
