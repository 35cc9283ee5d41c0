// The RELATED aggregations: the related entity's aggregate computed once per key by an
// inner standalone query (the sub-CTE), joined back to the previous layer's rows by a
// LEFT JOIN on the VIA key, or, for the ON form, on every outer grain key of the predicate
// (the aggregate then groups by those keys, filtered by the predicate, and reads the keys
// from the previous layer).

#include <algorithm>
#include <set>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_on.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/stages/templates/related_pipeline_log.hpp"
#include "lumora/_engine/components/translator/rewrites/related_support.hpp"
#include "lumora/_engine/components/translator/stages/trees/related.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using pycompat::Value;

namespace {

// The main SELECT of both aggregation forms: the carried columns from "prev", the
// aggregate from "base_agg", joined on `join_on`.
std::string aggregation_main(const StageParams& p, const IdentifierWriter& wi,
                             const std::vector<std::string>& features_non_affected,
                             const std::string& add, const std::string& feature_final,
                             const std::string& sub_ph, const std::string& join_on) {
  std::string main = "SELECT\n";
  for (const std::string& f : features_non_affected)
    main += "\n\tprev." + wi(f) + " AS " + wi(f) + ", ";
  main += "\n    base_agg." + wi(add) + " AS " + wi(feature_final) + "\nFROM " + p.ph(p.layer - 1) +
          " prev\nLEFT JOIN " + sub_ph + " base_agg\n    ON " + join_on;
  return main;
}

// The inner query's rows are the rows of what add= reads row by row: its upstream features
// and the features EXTEND adds to each row. A RELATED that add= reads is a stage of the
// inner query whose own inner query reads its related rows from the canonical base; the
// binders that only such a RELATED's add= reaches leave the inner set, or their rows
// would be crossed with the inner query's own and multiply every aggregate by their count.
void drop_binders_only_inner_related_reads(LocalFeatures& inner, LocalFeatures& source,
                                           const std::string& add) {
  std::vector<std::string> rows{add};
  for (std::string& name : get_upstream_dependencies({add}, source, nullptr, false))
    rows.push_back(std::move(name));
  std::vector<std::string> extended;
  for (const std::string& name : rows) {
    if (!model::has_stage_kind(model::get_feature_function(name, source), "extend")) continue;
    for (const ExprPtr& e :
         model::inner_exprs(model::get_feature_param(name, "features", source), source)) {
      if (e->is_identifier()) extended.push_back(e->get_value_identifier());
    }
  }
  if (!extended.empty()) {
    std::vector<std::string> upstream = get_upstream_dependencies(extended, source, nullptr, false);
    rows.insert(rows.end(), extended.begin(), extended.end());
    rows.insert(rows.end(), upstream.begin(), upstream.end());
  }
  const std::set<std::string, std::less<>> read_per_row(rows.begin(), rows.end());
  std::set<std::string, std::less<>> dropped;
  for (const auto& [binder, targets] : _extend_on_iter_binders(inner)) {
    if (std::none_of(targets.begin(), targets.end(),
                     [&](const std::string& t) { return read_per_row.contains(t); }))
      dropped.insert(binder);
  }
  if (dropped.empty()) return;
  for (const std::string& binder : dropped) inner.pop(binder);
  datamodel::FeatureDependencyList deps;
  for (const auto& [target, binders] : inner.additional_dependencies()) {
    std::vector<std::string> kept;
    for (const std::string& b : binders)
      if (!dropped.contains(b)) kept.push_back(b);
    deps.set(target, std::move(kept));
  }
  inner.set_additional_dependencies(std::move(deps));
}

// The aggregates the ON form groups by the outer keys and filters by the predicate: add=
// itself when it is an aggregate; else the aggregates it reads through features that are no
// aggregate (an alias of an aggregate, or a formula of aggregates), each of which the inner
// query then computes per outer key as it would compute add= itself. Without any, add=.
std::vector<std::string> related_on_aggregates(const std::string& add, LocalFeatures& features) {
  auto is_aggregate = [&features](const std::string& name) {
    const std::string function = model::get_feature_function(name, features);
    return registry::is_aggregate_function(function) && !registry::is_window_function(function);
  };
  if (is_aggregate(add)) return {add};
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen{add};
  std::vector<std::string> pending{add};
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    for (std::string& dependency : compute_direct_dependencies(name, features, nullptr, false)) {
      if (!seen.insert(dependency).second) continue;
      if (is_aggregate(dependency)) {
        found.push_back(std::move(dependency));
      } else if (!model::makes_own_stage(model::get_feature_function(dependency, features))) {
        // A feature of a stage of its own (a RELATED, an EXTEND, an input) is computed by
        // that stage, its own aggregates included.
        pending.push_back(std::move(dependency));
      }
    }
  }
  if (found.empty()) return {add};
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::string _build_related_sql_aggregation(const RelatedKeys& keys,
                                           const LocalFeatures& clean_source,
                                           const std::vector<std::string>& internal_bindings,
                                           const LocalFeatures& local_features,
                                           const StageParams& p,
                                           const std::vector<std::string>& features_non_affected,
                                           shared::LanguageEnum language) {
  const std::string& feature_final = keys.feature_final;
  const std::string& add = keys.add_feature_name;
  const std::vector<std::string> select =
      shared::deduplicate_preserve_order(std::vector<std::string>{keys.input_feature, add});
  LocalFeatures inner = build_standalone_inner_features_for_aggregation(
      {add}, const_cast<LocalFeatures&>(clean_source), internal_bindings,
      "related_inner_aggregation_standalone");
  drop_binders_only_inner_related_reads(inner, const_cast<LocalFeatures&>(clean_source), add);
  const bool records = related_records_wanted();
  if (records) {
    // The records describe the dependency slice the inner set grew from.
    const LocalFeatures slice =
        inner_feature_slice({add}, const_cast<LocalFeatures&>(clean_source), internal_bindings);
    LocalFeatures context = slice.clone();
    context.load_unnamed_features("related_inner_aggregation");
    context.set_compilation_target(language, local_features.get_emitter());
    std::vector<std::string> slice_keys = slice.keys();
    std::sort(slice_keys.begin(), slice_keys.end());
    log_related_inner_context(
        {.feature_name = feature_final,
         .mode = "aggregation",
         .features_to_bind = internal_bindings,
         .final_nodes = select,
         .inner_local_features = &context,
         .supplement_steps = {"catalog_snapshot", "get_local_features_dependencies_extend",
                              "standalone_inner_for_cross", "load_unnamed_features"},
         .dependency_slice_keys = slice_keys});
    const datamodel::QueryAttributes selection = datamodel::query_attributes_for_select(select);
    log_related_fetch_sql_query_call({.feature_name = feature_final,
                                      .query_attributes = &selection,
                                      .local_features_specific = &inner,
                                      .language = language,
                                      .reference = "related_aggregation"});
  }
  // The inner query selects the key and add= over the related entity's own rows: an
  // aggregate coarser than the key gives each key its group's value, as in a query of its own.
  const FetchSqlQueryResult result =
      fetch_standalone_selection(inner, select, language, "related_aggregation",
                                 related_inner_text_wanted(local_features.get_emitter()), records);
  if (records) log_related_inner_fetch(feature_final, "related_aggregation", result, inner);
  if (local_features.is_sqlglot_emitter()) {
    return sqlg::emit_related_aggregation_sqlglot(sqlg::related_tail(p, feature_final), result,
                                                  features_non_affected, add, feature_final,
                                                  keys.base_feature_name, keys.input_feature);
  }

  const IdentifierWriter wi = wi_sql_factory(p.language);
  const std::string sub_ph = p.ph(p.layer, "base_aggregation");
  RelatedStageCtes ctes{
      .mode = "aggregation",
      .sub_name = "base_aggregation",
      .sub_placeholder = sub_ph,
      .inner_query = result.query,
      .sub_depends_on = {},
      .main_body = aggregation_main(
          p, wi, features_non_affected, add, feature_final, sub_ph,
          "prev." + wi(keys.base_feature_name) + " = base_agg." + wi(keys.input_feature)),
      .main_depends_on = {},
      .join_on = Value(),
      .output_column = Value()};
  if (p.layer > 0) ctes.main_depends_on.push_back(p.ph(p.layer - 1));
  ctes.main_depends_on.push_back(sub_ph);
  if (records) {
    const Value base_ref = feature_ref(keys.base_feature_name, clean_source);
    const Value input_ref = feature_ref(keys.input_feature, inner);
    ctes.join_on = Value::dict(
        {{"display", "prev." + base_ref.as_dict().at(Value("display")).str() + " = base_agg." +
                         input_ref.as_dict().at(Value("display")).str()}});
    if (base_ref.as_dict().contains(Value("internal")) ||
        input_ref.as_dict().contains(Value("internal"))) {
      ctes.join_on.as_dict().set(Value("internal"), Value("prev." + keys.base_feature_name +
                                                          " = base_agg." + keys.input_feature));
    }
    ctes.output_column = feature_ref(add, clean_source);
  }
  return related_register_stage(p, feature_final, ctes);
}

std::string _build_related_sql_on_aggregation(
    const std::string& feature_final, const std::string& add, const LocalFeatures& clean_source,
    const LocalFeatures& local_features, const StageParams& p,
    const std::vector<std::string>& features_non_affected, shared::LanguageEnum language) {
  LocalFeatures& source = const_cast<LocalFeatures&>(clean_source);
  const std::string label = feature_label(feature_final, &local_features);
  const Value location = model::feature_location(feature_final, local_features);
  const Value extensions = rewrites::related_error_extensions(feature_final, local_features);
  const ExprPtr on = model::get_feature_param(feature_final, "on", clean_source);
  if (!on->is_identifier()) {
    throw shared::UserException(
        "RELATED-ON-COMPLEX-PREDICATE",
        "RELATED() ON only accepts a predicate resolvable to a single feature when defining " +
            label + ".",
        location, extensions);
  }
  const std::string predicate = on->get_value_identifier();
  const std::vector<std::string> outer_keys = related_on_outer_keys(feature_final, source);
  if (outer_keys.empty()) {
    throw shared::UserException(
        "RELATED-ON-NO-OUTER-KEY",
        "RELATED() ON requires an outer grain key (an INPUT feature the predicate references "
        "outside the aggregated entity) when defining " +
            label + ".",
        location, extensions);
  }
  const IdentifierWriter wi = wi_sql_factory(language);
  const sqlg::RelatedTail* tail = nullptr;
  std::optional<sqlg::RelatedTail> tree_tail;
  if (local_features.is_sqlglot_emitter())
    tail = &tree_tail.emplace(sqlg::related_tail(p, feature_final));
  const std::string previous = tail != nullptr ? tail->tree.ph(p.cte_prefix, p.layer - 1)
                                               : related_previous_stage_alias(p, feature_final);

  // The inner clone: add= grouped by the outer keys and filtered by the predicate, every
  // binding of an outer key replaced by a read of that key from the previous layer.
  // The catalogue's features are shared, not copied: the entries changed below are replaced
  // by new features, never changed in place, and the inner set sliced from this one is a
  // copy of its own. A deep copy here would copy the whole catalogue for every such stage.
  LocalFeatures clone = clean_source | LocalFeatures();
  // The outer keys' binding marks its rows as the base rows of the inner query: each key
  // keeps a row when the inner source has none, a row of NULLs that the marker, false there,
  // keeps out of every aggregate, so that the key gets the aggregates of no matched rows.
  const std::string inner_row(kInnerRowFeature);
  {
    datamodel::FeatureArgs marker;
    marker.name = inner_row;
    marker.function = "INPUT";
    marker.params.set("type", datamodel::TypeLiteralExpr(datamodel::make_scalar("BOOLEAN")));
    clone.set(inner_row, datamodel::create_feature_or_raise(std::move(marker)));
  }
  for (const std::string& target : related_on_aggregates(add, clone)) {
    const datamodel::Feature& add_feature = clone.at(target);
    datamodel::FeatureArgs args;
    args.name = target;
    args.function = add_feature.function;
    args.params = add_feature.params;
    std::vector<ExprPtr> group_by;
    for (const std::string& k : outer_keys)
      group_by.push_back(datamodel::Expression::Identifier(k));
    args.params.set("group_by", datamodel::ArrayExpr(std::move(group_by)));
    // An aggregate with its own FILTER or WITHIN condition counts the rows that meet both that
    // condition and the predicate: the two are joined by AND in a condition of its own.
    ExprPtr where = datamodel::Expression::Identifier(predicate);
    if (const ExprPtr* own = add_feature.params.find("where"); own && (*own)->is_not_empty()) {
      datamodel::FeatureArgs both;
      both.name =
          "UNNAMED_" + shared::alphanum_hash(target + "\n" + predicate + "\nrelated_on_where");
      both.function = "AND";
      both.params.set("expr1", *own);
      both.params.set("expr2", where);
      both.feature_type = datamodel::make_scalar("BOOLEAN");
      where = datamodel::Expression::Identifier(*both.name);
      args.unnamed_dependencies = add_feature.unnamed_dependencies;
      const std::string held = *both.name;
      args.unnamed_dependencies.set(held, std::make_shared<datamodel::Feature>(
                                              datamodel::create_feature_or_raise(std::move(both))));
    }
    {
      datamodel::FeatureArgs matched;
      matched.name =
          "UNNAMED_" + shared::alphanum_hash(target + "\n" + predicate + "\nrelated_on_inner_row");
      matched.function = "AND";
      matched.params.set("expr1", where);
      matched.params.set("expr2", datamodel::Expression::Identifier(inner_row));
      matched.feature_type = datamodel::make_scalar("BOOLEAN");
      where = datamodel::Expression::Identifier(*matched.name);
      if (args.unnamed_dependencies.empty())
        args.unnamed_dependencies = add_feature.unnamed_dependencies;
      const std::string held = *matched.name;
      args.unnamed_dependencies.set(held,
                                    std::make_shared<datamodel::Feature>(
                                        datamodel::create_feature_or_raise(std::move(matched))));
    }
    args.params.set("where", where);
    clone.set(target, datamodel::create_feature_or_raise(std::move(args)));
  }
  constexpr std::string_view kBindings[] = {"BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR",
                                            "BIND_COLUMNS"};
  // One walk of the set: a binding of outer keys reads the first of them, in the keys'
  // order, from the previous layer (a binding made so binds that key alone, so no later key
  // would replace it again). It reads each value once: the previous layer repeats a key bound
  // twice, and the aggregate must count each matched row once per key. Replacing an entry
  // keeps its place in the set.
  const datamodel::TypePtr varchar = datamodel::make_scalar("VARCHAR");
  bool marked = false;
  for (std::size_t at = 0; !outer_keys.empty() && at < clone.size(); ++at) {
    const auto& [name, feature] = clone.iter_all()[at];
    if (std::find(std::begin(kBindings), std::end(kBindings), feature->function) ==
        std::end(kBindings))
      continue;
    const std::vector<Value> bound =
        model::get_feature_param(name, "features", clone)->get_inner_values(&clone);
    const auto key = std::find_if(outer_keys.begin(), outer_keys.end(), [&](const std::string& k) {
      return std::any_of(bound.begin(), bound.end(), [&](const Value& v) { return v.str() == k; });
    });
    if (key == outer_keys.end()) continue;
    datamodel::FeatureArgs args;
    args.name = name;
    args.function = "BIND_COLUMNS";
    std::vector<std::string> bound_names{*key};
    std::string columns_sql = wi(*key);
    if (!marked) {
      marked = true;
      bound_names.push_back(inner_row);
      columns_sql += ", TRUE AS " + wi(inner_row);
    }
    args.params.set("columns", datamodel::Expression::IdentifierList(bound_names));
    args.params.set("source_type", datamodel::LiteralExpr(varchar, Value("SQL")));
    args.params.set("source_content",
                    datamodel::LiteralExpr(
                        varchar, Value("SELECT DISTINCT " + columns_sql + " FROM " + previous)));
    args.params.set("features", datamodel::Expression::IdentifierList(bound_names));
    args.params.set("nested",
                    datamodel::Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
    // The binding reads the enclosing plan's rows: the tree road renames the CTE its query
    // names, as for the binding of the inner-row marker (rewrites::is_enclosing_binding).
    args.params.set(rewrites::kEnclosingRowsParam,
                    datamodel::Expression::Literal(Value(true), shared::DataTypeEnum::BOOLEAN));
    const std::string held = name;
    clone.set(held, datamodel::create_feature_or_raise(std::move(args)));
  }
  LocalFeatures inner =
      build_standalone_inner_features_for_aggregation({add}, clone, {}, "related_on_inner");
  drop_binders_only_inner_related_reads(inner, clone, add);
  std::vector<std::string> select = outer_keys;
  select.push_back(add);
  select = shared::deduplicate_preserve_order(select);
  // Nothing reads the inner query's columns: the ON form writes no record of its fetch.
  const FetchSqlQueryResult result = fetch_standalone_selection(
      inner, select, language, "related_on",
      related_inner_text_wanted(local_features.get_emitter()), false, outer_keys);
  if (tail != nullptr) {
    return sqlg::emit_related_on_aggregation_sqlglot(*tail, result, features_non_affected, add,
                                                     feature_final, outer_keys);
  }

  // The inner query groups a NULL key too (its aggregates count nothing), so the keys are
  // matched null-safely and a NULL key gets that group's value, as an unmatched key does.
  std::string join_on;
  for (const std::string& k : outer_keys)
    join_on += (join_on.empty() ? "" : " AND ") +
               ("prev." + wi(k) + " IS NOT DISTINCT FROM base_agg." + wi(k));
  const std::string sub_ph = p.ph(p.layer, "base_aggregation");
  RelatedStageCtes ctes{
      .mode = "on",
      .sub_name = "base_aggregation",
      .sub_placeholder = sub_ph,
      .inner_query = result.query,
      .sub_depends_on = {previous},
      .main_body = aggregation_main(p, wi_sql_factory(p.language), features_non_affected, add,
                                    feature_final, sub_ph, join_on),
      .main_depends_on = {},
      .join_on = Value(),
      .output_column = Value()};
  if (p.layer > 0) ctes.main_depends_on.push_back(p.ph(p.layer - 1));
  ctes.main_depends_on.push_back(sub_ph);
  return related_register_stage(p, feature_final, ctes);
}

}  // namespace lumora::translator
