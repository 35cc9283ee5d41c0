// TRANSFORM_L: the inner feature set of an array-of-rows transform computed element by
// element (one input per row field beside the inner features), the classification of its
// SELECT's output fields, and its stage on the template road.

#include <regex>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::FeatureName;
using datamodel::LocalFeatures;

namespace {

// The features held by the literals of the `fields` parameter, keyed by name.
LocalFeatures inner_feature_set(const std::string& feature_final, const LocalFeatures& lf) {
  datamodel::OrderedMap<datamodel::FeaturePtr> inner;
  for (const ExprPtr& e :
       model::get_feature_param(feature_final, "fields", lf)->get_inner_exprs(&lf)) {
    // An item that holds no feature is skipped. Each feature goes in as a shallow copy, so
    // assigning to a member of the inner set's object leaves the one held by the outer literal as
    // it was.
    if (datamodel::ConstFeaturePtr f = e->get_value_feature(&lf))
      inner.set(f->name, std::make_shared<datamodel::Feature>(f->shallow_copy()));
  }
  return LocalFeatures(std::move(inner));
}

std::string text_of(const pycompat::Value& v) {
  return v.is_str() ? std::string(v.as_str()) : v.str();
}

// Looks at the feature's recorded dependencies, not at its own function: with s := SUM(a) and t :=
// s + 1, t gives true and s gives false. Unset dependencies count as none.
bool has_aggregate_dependencies(const std::string& name, const LocalFeatures& inner) {
  const datamodel::Feature& f = model::get_feature(name, inner);
  if (!f.dependencies) return false;
  for (const auto& [dep, depth] : f.dependencies->entries()) {
    if (registry::is_aggregate_function(model::get_feature_function(dep, inner))) return true;
  }
  return false;
}

// The names are stored as strings in an explicitly typed array literal, so an empty list still
// gives a typed, empty array.
ExprPtr names_param(const std::vector<std::string>& names) {
  std::vector<pycompat::Value> items;
  for (const std::string& n : names) items.emplace_back(n);
  return datamodel::Expression::Literal(pycompat::Value::list(std::move(items)),
                                        shared::DataTypeEnum::ARRAYVARCHAR);
}

}  // namespace

// Builds the set that the inner SELECT is compiled against. When "from" has no type or is not an
// array of rows, no input is made and the set holds the features of "fields" alone.
LocalFeatures compute_local_fields_with_inferred_attributes_transform_l(
    const std::string& feature_final, const LocalFeatures& lf) {
  const std::string function = model::get_feature_function(feature_final, lf);
  if (function != "TRANSFORM_L") {
    throw shared::UserException("FUNCTION-NOT-TRANSFORM-L",
                                "Expected TRANSFORM_L() when defining " +
                                    feature_label(feature_final, &lf) + "; got " + function + ".");
  }
  const datamodel::TypePtr from_type =
      model::get_feature_param(feature_final, "from", lf)->get_type(&lf);
  LocalFeatures rows;
  if (from_type && from_type->is_array_of_rows()) {
    for (const datamodel::RowField& field :
         from_type->get_array_inner_type()->get_row_inner_type()) {
      datamodel::FeatureArgs args;
      args.name = field.name;
      args.function = "INPUT_TRANSFORM_L";
      args.params.set("type", datamodel::Expression::LiteralType(field.field_type));
      rows.set(field.name.empty() ? "UNKNOWN" : field.name,
               datamodel::create_feature_or_raise(std::move(args)));
    }
  }
  // The right side of the union wins a shared name, so an inner feature named like a row field
  // takes the place of that field's input.
  const LocalFeatures joined = rows | inner_feature_set(feature_final, lf);
  LocalFeatures out = joined.clone();
  // Each joined name, row inputs included, becomes a final node. This is set before prepare_query
  // so that the preparation works from the full list.
  out.set_final_nodes(joined.keys());
  out.prepare_query();
  return out;
}

// Sorts the selected outputs by their relation to aggregates. Taking s := SUM(a) and t := s + 1, a
// select of s and t AS u puts s in the where list (an aggregate, but depending on none) and u in
// the having list, records s as an aggregate, and gives a as the dependency of the aggregates.
datamodel::Params compute_explicit_fields_transform_l(const std::string& feature_final,
                                                      const LocalFeatures& lf) {
  const LocalFeatures inner = inner_feature_set(feature_final, lf);
  const LocalFeatures scope = lf.clone() | inner;
  std::vector<std::string> selected;
  for (const pycompat::Value& v :
       model::get_feature_param(feature_final, "select", scope)->get_inner_values(&lf))
    selected.push_back(text_of(v));
  std::vector<std::string> aliases;
  for (const pycompat::Value& v :
       model::get_feature_param(feature_final, "select_alias", scope)->get_inner_values(&lf))
    aliases.push_back(v.is_none() ? std::string() : text_of(v));
  std::vector<std::string> where_list;
  std::vector<std::string> having_list;
  std::vector<std::string> aggregates;
  std::vector<std::string> aggregate_features;
  // Each output is named by its alias when it has one; what it depends on is the selected
  // feature's (an alias names no feature).
  for (std::size_t i = 0; i < selected.size() && i < aliases.size(); ++i) {
    const std::string& feature = selected[i];
    const std::string output = aliases[i].empty() ? feature : aliases[i];
    (has_aggregate_dependencies(feature, inner) ? having_list : where_list).push_back(output);
    if (registry::is_aggregate_function(model::get_feature_function(feature, inner))) {
      aggregates.push_back(output);
      // The feature's own name is kept beside the output name because the dependencies are looked
      // up in the inner set below, where an alias would not be found.
      aggregate_features.push_back(feature);
    }
  }
  datamodel::Params out;
  // Each selected output lands in exactly one of these two lists, so both being empty means
  // nothing was selected. The result then lacks the five keys altogether instead of holding empty
  // arrays.
  if (where_list.empty() && having_list.empty()) return out;
  std::vector<std::string> dependencies;
  for (const std::string& name : aggregate_features) {
    const datamodel::Feature& f = model::get_feature(name, inner);
    if (f.dependencies)
      for (const auto& [dep, depth] : f.dependencies->entries()) dependencies.push_back(dep);
  }
  // This list contains the where list: [s] and [u] give [s, u]. The where names come first, so the
  // order can differ from that of the SELECT.
  std::vector<std::string> having_and_order = where_list;
  having_and_order.insert(having_and_order.end(), having_list.begin(), having_list.end());
  out.set("explicit_fields_for_select", names_param({}));
  out.set("explicit_fields_for_where_and_groupby", names_param(where_list));
  out.set("explicit_fields_for_having_and_orderby", names_param(having_and_order));
  out.set("fields_for_aggregates", names_param(aggregates));
  // Two aggregates over one feature would name it twice; the first occurrence is kept.
  out.set("fields_for_direct_dependencies_of_aggregates",
          names_param(shared::deduplicate_preserve_order(dependencies)));
  return out;
}

// Compiles the inner SELECT as a nested query and registers three chained CTEs: the source with
// the array, the transformed rows, and the main one that names the result. The caller must supply
// both optional arguments.
std::string query_transform_l(const std::string& feature_final, const StageParams& p,
                              const LocalFeatures& lf,
                              const std::optional<std::vector<std::string>>& features_non_affected,
                              std::optional<shared::LanguageEnum> language) {
  if (!language)
    throw shared::ApplicationException("LANGUAGE-NOT-SET", "language should not be None.");
  if (!features_non_affected) {
    throw shared::ApplicationException("FEATURES-NON-AFFECTED-NOT-SET",
                                       "features_non_affected should not be None.");
  }
  const std::string feature_from =
      text_of(model::get_feature_param(feature_final, "from", lf)->get_value());
  LocalFeatures inner =
      compute_local_fields_with_inferred_attributes_transform_l(feature_final, lf);
  // The inner set was assembled from separate features, so the target language and the outer
  // emitter are handed to it before it is compiled.
  inner.set_compilation_target(*language, lf.get_emitter());
  const datamodel::Feature& feature = model::get_feature(feature_final, lf);
  datamodel::QueryAttributes qa;
  // An absent parameter leaves the default expression in place. The checks below dereference these
  // members without a null test, so a null must not be stored here.
  auto take = [&feature](std::string_view name, ExprPtr& into) {
    if (const ExprPtr e = feature.param(name)) into = e;
  };
  take("select", qa.select);
  take("where", qa.where);
  take("group_by", qa.group_by);
  take("having", qa.having);
  take("order_by", qa.order_by);
  take("order_by_asc_desc", qa.order_by_asc_desc);
  take("order_by_nulls", qa.order_by_nulls);
  take("limit", qa.limit);
  take("offset", qa.offset);
  if (qa.select->is_empty()) {
    throw shared::UserException(
        "TRANSFORM-L-SELECT-EMPTY",
        "TRANSFORM_L() inner SELECT must list at least one column when defining " +
            feature_label(feature_final, &lf) + ".");
  }
  // Two sort keys with one direction raise here. A reader that pairs the lists by position and
  // stops at the shortest, as order_by_terms does, would silently drop the second key.
  if (qa.order_by->is_not_empty() && qa.order_by_asc_desc->is_not_empty() &&
      qa.order_by_nulls->is_not_empty() &&
      qa.order_by->get_inner_exprs(&lf).size() !=
          qa.order_by_asc_desc->get_inner_exprs(&lf).size()) {
    throw shared::ApplicationException(
        "ORDER-BY-AND-ORDER-BY-ASC-DESC-MISMATCH",
        "The number of elements in order_by and order_by_asc_desc should be the same.");
  }
  LocalFeatures compiled = inner.clone();
  // The carried columns are the outer row's.
  qa.enclosing_row_columns = *features_non_affected;
  // The returned SQL can still hold unresolved CTE tokens; they are tied to this stage's source
  // after that has been registered.
  const std::string inner_query =
      fetch_sql_query({.query_attributes = &qa,
                       .local_features_specific = &compiled,
                       .features_non_affected = *features_non_affected,
                       .language = *language,
                       .options = std::vector<std::string>{"transform_a"},
                       .reference = "transform",
                       .nested = true})
          .query;
  const IdentifierWriter wi = wi_sql_factory(*language);
  // Each carried column ends in a comma, which holds because the array column always follows.
  // Layer 0 has no earlier stage, so its source gets no FROM; layer 2 reads the CTE of layer 1.
  std::string source = "SELECT\n    ";
  for (const std::string& f : *features_non_affected) source += "\n\t" + wi(f) + ", ";
  source += "\n    " + feature_from + " AS intermediary_array\n";
  if (p.layer > 0) source += "FROM " + p.ph(p.layer - 1);
  const std::string transform_ph = p.ph(p.layer, "transform_queries");
  std::string main = "SELECT\n    ";
  for (const std::string& f : *features_non_affected)
    main += "\n\t" + wi(f) + " AS " + wi(f) + ", ";
  main += "\n    feature_transformed AS " + feature_final + "\nFROM " + transform_ph;

  const std::optional<std::string>& stage_feature = p.feature_name_for_stage;
  const shared::CteTypeEnum kind = shared::CteTypeEnum::TRANSFORM_L;
  const std::string source_ph = p.ph(p.layer, "source_transform");
  std::vector<std::string> source_deps;
  if (p.layer > 0) source_deps.push_back(p.ph(p.layer - 1));
  // The source is registered first because the name returned here is what the inner query's tokens
  // are mapped to.
  const std::string source_name =
      p.stage_plan->register_cte(source_ph, source, source_deps, kind, stage_feature, p.query_path);
  // The inner compilation's first stage reads the rows of its own, unresolved
  // "source_transform" CTE: that is this stage's.
  static const std::regex inner_source_token("__CTEPH_[A-Za-z0-9]+_-1_source_transform__");
  // The SQL text itself is not rewritten: a token such as __CTEPH_a1_-1_source_transform__ is
  // entered in the plan's name map. A token met twice just sets the same entry again.
  for (std::sregex_iterator it(inner_query.begin(), inner_query.end(), inner_source_token), end;
       it != end; ++it)
    p.stage_plan->_placeholder_to_name.set(it->str(), source_name);
  p.stage_plan->register_cte(transform_ph, indent(inner_query, 1), {source_ph}, kind, stage_feature,
                             p.query_path);
  // The main CTE takes the layer's plain token, the one a following stage reads as its previous
  // layer.
  p.stage_plan->register_cte(p.ph(p.layer), main, {transform_ph}, kind, stage_feature,
                             p.query_path);
  // For the root plan the registered CTEs are the whole result. Otherwise the same stage is also
  // returned as text under the legacy names.
  if (p.is_root_stage_plan) return "";
  std::string legacy_main = main;
  const std::string transform_name = p.legacy_name("transform_queries");
  // The search resumes after the inserted name, so the replacement is never scanned again and the
  // loop ends.
  for (std::size_t at = legacy_main.find(transform_ph); at != std::string::npos;
       at = legacy_main.find(transform_ph, at + transform_name.size()))
    legacy_main.replace(at, transform_ph.size(), transform_name);
  // The text starts with a CTE name and no WITH, so it has to be placed inside a WITH list. The
  // source precedes the transform, and the main fragment that reads the transform comes last.
  return p.legacy_name("source_transform") + " AS (\n" + source + "\n), \n" + transform_name +
         " AS (\n" + indent(inner_query, 1) + "\n), \n" +
         p.legacy_fragment(p.legacy_name(), legacy_main);
}

}  // namespace lumora::translator
