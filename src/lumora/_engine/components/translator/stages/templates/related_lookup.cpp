// The RELATED lookup: the previous layer's rows, with the VIA base value presented as the
// related entity's input, are bound by SQL into an inner feature set that computes the
// added feature; the inner query is the stage's sub-CTE and the stage re-selects the
// outer columns under their own names and the looked-up value under the RELATED's name.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/stages/templates/kept_inner_queries.hpp"
#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/stages/templates/related_pipeline_log.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/stages/trees/related.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_copy.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using datamodel::LocalFeatures;

namespace {

constexpr const char* kXouter = "XOUTER_";

// An INPUT of the type (its own type unknown until inferred).
datamodel::FeaturePtr input_feature_of(const std::string& name, datamodel::TypePtr type) {
  return datamodel::shared_feature_of(
      name, "INPUT", {{"type", datamodel::Expression::LiteralType(std::move(type))}});
}

// The feature's type; for a feature that inference has not typed yet (a feature of the
// base outside the outer closure), the type its definition declares.
datamodel::TypePtr declared_or_inferred_type(const std::string& name, const LocalFeatures& lf) {
  datamodel::TypePtr type = model::get_feature_type(name, lf);
  if (type != nullptr && !type->is_unknown()) return type;
  if (const datamodel::Feature* f = lf.get(name)) {
    if (const datamodel::ExprPtr* declared = f->params.find("type");
        declared != nullptr && (*declared)->get_value_type() != nullptr) {
      return (*declared)->get_value_type();
    }
  }
  return type;
}

// The name of the column inside the stage: its rename, else itself.
const std::string& inner_name(const std::map<std::string, std::string>& renames,
                              const std::string& name) {
  const auto it = renames.find(name);
  return it == renames.end() ? name : it->second;
}

// The overwrite SELECT as the template road writes it.
std::string overwrite_select_text(const StageParams&, const IdentifierWriter& wi,
                                  const std::vector<std::string>& overwrite_columns,
                                  const std::vector<std::string>& overlap,
                                  const std::map<std::string, std::string>& renames,
                                  const std::string& base_feature_name,
                                  const std::string& input_feature, const std::string& source) {
  std::string out = "\n            SELECT\n                ";
  for (const std::string& f : overwrite_columns) {
    out += wi(f);
    if (renames.contains(f)) out += " AS " + wi(renames.at(f));
    out += ", ";
  }
  out += "\n                ";
  for (const std::string& f : overlap) out += wi(f) + " AS " + wi(renames.at(f)) + ", ";
  out += "\n                ";
  if (renames.contains(input_feature))
    out += wi(input_feature) + " AS " + wi(renames.at(input_feature)) + ", ";
  out += "\n                " + wi(base_feature_name) + " AS " + wi(input_feature) +
         "\n            FROM " + source + "\n        ";
  return out;
}

// The names the stage gives its columns: those the overwrite binding binds (`nested`), those
// the inner query selects, and those whose catalog bindings the slice leaves out.
struct LookupColumns {
  std::vector<std::string> nested;
  std::vector<std::string> inner_select;
  std::vector<std::string> internally_bound;
};

// Keeps the first of each name in `names`, in order, as shared::deduplicate_preserve_order
// does: a stage's lists are mostly a few names, compared one by one in place; longer ones
// are hashed there.
void deduplicate_in_place(std::vector<std::string>& names) {
  constexpr std::size_t kComparedOneByOne = 16;
  if (names.size() > kComparedOneByOne) {
    names = shared::deduplicate_preserve_order(names);
    return;
  }
  auto kept = names.begin();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (std::find(names.begin(), kept, *it) != kept) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  names.erase(kept, names.end());
}

LookupColumns lookup_columns(const std::vector<std::string>& pass_through,
                             const std::vector<std::string>& overwrite_columns,
                             const std::vector<std::string>& overlap,
                             const std::map<std::string, std::string>& renames,
                             const std::string& input, const std::string& add) {
  LookupColumns out;
  std::vector<std::string>& bound = out.internally_bound;
  bound.reserve(overwrite_columns.size() + overlap.size() + 2);
  for (const std::string& f : overwrite_columns) bound.push_back(inner_name(renames, f));
  for (const std::string& f : overlap) bound.push_back(renames.at(f));
  if (auto it = renames.find(input); it != renames.end()) bound.push_back(it->second);
  deduplicate_in_place(bound);
  out.nested.reserve(bound.size() + 1);
  out.nested = bound;
  out.nested.push_back(input);
  out.inner_select.reserve(pass_through.size() + overlap.size() + 2);
  for (const std::string& f : pass_through) out.inner_select.push_back(inner_name(renames, f));
  for (const std::string& f : overlap)
    if (!contains(out.inner_select, renames.at(f))) out.inner_select.push_back(renames.at(f));
  out.inner_select.push_back(input);
  out.inner_select.push_back(add);
  deduplicate_in_place(out.inner_select);
  // An overlap column travels under its XOUTER_ name: the added feature's own name is not one
  // the overwrite binds, and the binding the request gives it stays in the slice (an added
  // INPUT bound by one value, the only binding of it the lookup's checks let through: left
  // out, the inner query read that input unbound).
  bound.push_back(input);
  return out;
}

std::vector<std::string> sorted_keys(const LocalFeatures& lf) {
  std::vector<std::string> keys = lf.keys();
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

std::string _build_related_sql_lookup(const RelatedKeys& keys, const LocalFeatures& clean_source,
                                      const RelatedScope& scope, const StageParams& p,
                                      const std::vector<std::string>& features_non_affected,
                                      shared::LanguageEnum language) {
  const std::string& feature_final = keys.feature_final;
  const std::string& add = keys.add_feature_name;
  const std::string& input = keys.input_feature;
  const std::vector<std::string> pass_through =
      pass_through_features_excluding_added_overlap(features_non_affected, {add});
  std::vector<std::string> overlap;
  for (const std::string& f : features_non_affected)
    if (f == add) overlap.push_back(f);
  std::map<std::string, std::string> renames;
  if (contains(pass_through, input)) renames.emplace(input, kXouter + input);
  for (const std::string& f : overlap) renames.emplace(f, kXouter + f);
  std::vector<std::string> overwrite_columns;
  for (const std::string& f : pass_through)
    if (f != input) overwrite_columns.push_back(f);
  // The inputs the added feature reads from the outer row (bound by the rows the outer rows
  // are made of): the overwrite binds them from the layer below as it binds the carried
  // columns, though the stage does not carry them on.
  if (const datamodel::ExprPtr* outer =
          model::get_feature(feature_final, scope.of(feature_final)).params.find("outer_inputs")) {
    for (std::string& f : datamodel::expr_to_feature_names(*outer))
      if (f != input && f != add && !contains(overwrite_columns, f))
        overwrite_columns.push_back(std::move(f));
  }

  LookupColumns columns =
      lookup_columns(pass_through, overwrite_columns, overlap, renames, input, add);

  // The dependency slice: add= with what its inner query computes from the catalog, without
  // the bindings of the names the stage binds itself. A key computed from inputs (BIND TO
  // K2, K2 := K + 1) is bound in their place: the inputs that add= reads only through it are
  // read by nothing inside, and their bindings (rows of their own, under NESTED or crossed
  // with the outer rows) stay out of the slice as well.
  LocalFeatures& source = const_cast<LocalFeatures&>(clean_source);
  std::vector<std::string> read_through_key;
  if (const datamodel::ExprPtr* through = model::get_feature(feature_final, scope.of(feature_final))
                                              .params.find("inputs_through_key"))
    read_through_key = datamodel::expr_to_feature_names(*through);
  const auto take_slice = [&] {
    std::vector<std::string> left_out = columns.internally_bound;
    left_out.insert(left_out.end(), read_through_key.begin(), read_through_key.end());
    return inner_feature_slice({add}, source, left_out, "extend_deps_slice", true, nullptr, 0,
                               keys.add_upstream ? &*keys.add_upstream : nullptr,
                               keys.add_upstream_of_size);
  };
  LocalFeatures slice = take_slice();
  // An outer column that the slice computes from the input (the source row of a self-lookup,
  // a feature of that row, a lookup from it) holds the outer row's value: it travels under
  // another name, and the inner query computes it at the looked-up key.
  if (const std::vector<std::string> again =
          carried_columns_computed_from(overwrite_columns, {&input, 1}, slice, source);
      !again.empty()) {
    for (const std::string& f : again) renames.emplace(f, kXouter + f);
    columns = lookup_columns(pass_through, overwrite_columns, overlap, renames, input, add);
    slice = take_slice();
  }
  const std::vector<std::string>& nested = columns.nested;
  const std::vector<std::string>& inner_select = columns.inner_select;

  // 1. The overwrite SELECT.
  const shared::SqlEmitter emitter = scope.emitter();
  const bool tree_road = emitter == shared::SqlEmitter::SQLGLOT;
  std::string overwrite;
  std::string overwrite_source;
  std::string dialect;
  sqltree::NodePtr overwrite_tree;
  if (tree_road) {
    const sqlg::RelatedTail tail = sqlg::related_tail(p, feature_final);
    dialect = sqlg::dialect_name(language);
    sqlg::RelatedOverwriteSelect select = sqlg::build_related_lookup_overwrite(
        tail, overwrite_columns, overlap, renames, keys.base_feature_name, input, dialect);
    overwrite_tree = std::move(select.tree);
    overwrite = std::move(select.text);
  } else {
    overwrite_source = related_previous_stage_alias(p, feature_final);
    overwrite = overwrite_select_text(p, wi_sql_factory(p.language), overwrite_columns, overlap,
                                      renames, keys.base_feature_name, input, overwrite_source);
  }

  // 2. The overwrite set: the SQL binding of the previous layer's columns and their inputs.
  LocalFeatures overwrite_set;
  {
    auto binding = datamodel::shared_feature_of(
        model::kOverwriteBinding, "BIND_SQL",
        {{"query",
          datamodel::Expression::Literal(pycompat::Value(overwrite), shared::DataTypeEnum::QUERY)},
         {"features", datamodel::Expression::IdentifierList(nested)},
         {"nested",
          datamodel::Expression::Literal(pycompat::Value(false), shared::DataTypeEnum::BOOLEAN)}});
    overwrite_set.set(model::kOverwriteBinding, std::move(binding));
  }
  for (const std::string& f : overwrite_columns) {
    const std::string& name = inner_name(renames, f);
    overwrite_set.set(name, input_feature_of(name, model::get_feature_type(f, scope.of(f))));
  }
  if (renames.contains(input)) {
    overwrite_set.set(
        renames.at(input),
        input_feature_of(renames.at(input), model::get_feature_type(input, scope.of(input))));
  }
  for (const std::string& f : overlap) {
    overwrite_set.set(renames.at(f),
                      input_feature_of(renames.at(f), model::get_feature_type(f, scope.of(f))));
  }
  datamodel::TypePtr input_type;
  if (clean_source.contains(input)) input_type = declared_or_inferred_type(input, clean_source);
  if (input_type == nullptr || input_type->is_unknown()) {
    // The VIA feature's type, read from the feature it names: also for a BIND TO target that
    // inference has not typed (a computed feature outside the outer closure), which the key
    // check found of the VIA feature's type.
    const datamodel::ExprPtr via =
        model::get_feature_param(feature_final, "base", scope.of(feature_final));
    input_type = via->get_type(
        &scope.of(via->is_identifier() ? via->get_value_identifier() : feature_final));
  }
  overwrite_set.set(input, input_feature_of(input, std::move(input_type)));
  // The outer columns' types may name entities of the outer query: their markers come
  // along, or the inner set could not resolve those types.
  const std::size_t made_here = overwrite_set.size();
  scope.add_missing_entity_markers(overwrite_set);

  // The records of the debug documents, built only when they are kept.
  const bool records = related_records_wanted();

  // 3. The inner set: the slice with the overwrite set's features in the place of its own of
  // the same name, the others after it. The inner compile types and rewrites what it holds,
  // so it compiles deep copies of the request's features (the slice's and the outer
  // markers); the features made above for the stage are its own. The key of a kept inner
  // query only reads the set, so without records the set shares the request's features
  // until it is compiled, and a kept query costs no copy.
  LocalFeatures inner = records ? slice.clone() : slice.clone_sharing_features();
  const std::vector<LocalFeatures::Entry>& overwrites = overwrite_set.iter_all();
  for (std::size_t i = 0; i < overwrites.size(); ++i) {
    const auto& [name, feature] = overwrites[i];
    inner.set(name, i < made_here || !records ? feature : datamodel::deep_copy_shared(*feature));
  }
  inner.load_unnamed_features("related_inner_lookup");
  inner.set_compilation_target(language, emitter);
  // The overwrite binding is a dependency of what it binds, so the inner closure keeps it.
  if (datamodel::FeatureDependencyList binders = compute_bind_dependencies(inner); !binders.empty())
    inner.set_additional_dependencies(std::move(binders));

  if (records) {
    log_related_inner_context(
        {.feature_name = feature_final,
         .mode = "lookup",
         .overwrite_query = overwrite,
         .features_to_bind = nested,
         .final_nodes = inner_select,
         .inner_local_features = &inner,
         .supplement_steps = {"catalog_snapshot", "get_local_features_dependencies_extend",
                              "load_unnamed_features"},
         .dependency_slice_keys = sorted_keys(slice),
         .overwrite_keys = sorted_keys(overwrite_set)});
    const datamodel::QueryAttributes selection =
        datamodel::query_attributes_for_select(inner_select);
    log_related_fetch_sql_query_call({.feature_name = feature_final,
                                      .query_attributes = &selection,
                                      .local_features_specific = &inner,
                                      .language = language,
                                      .reference = "related_lookup"});
  }

  // 4. The inner query. On the tree road its BIND_SQL takes the overwrite SELECT's tree
  // rather than reading back the text written from it (the text stays the feature's query,
  // for its records and messages); nothing else holds the tree, so it is handed on as is.
  // A kept inner query of the same key is taken instead (no records).
  const std::optional<std::string> kept_key =
      records ? std::nullopt
              : kept_inner_query_key(inner, inner_select, "related_lookup", tree_road,
                                     related_inner_text_wanted(emitter), records);
  const FetchSqlQueryResult result = kept_or_compiled_inner_query(kept_key, tree_road, [&] {
    // The set compiled holds copies of its own (the records' set holds them already).
    if (!records) inner = inner.clone();
    std::optional<functions::BindSqlTreeHandoff> handoff;
    if (overwrite_tree != nullptr)
      handoff.emplace(overwrite, std::move(dialect), std::move(overwrite_tree));
    // Each outer row reads one row of the selection, by its key: every selected column is
    // one per outer row.
    return fetch_standalone_selection(inner, inner_select, language, "related_lookup",
                                      related_inner_text_wanted(emitter), records, inner_select);
  });
  if (records) log_related_inner_fetch(feature_final, "related_lookup", result, inner);

  if (tree_road) {
    return sqlg::emit_related_lookup_sqlglot(sqlg::related_tail(p, feature_final), result,
                                             features_non_affected, add, feature_final, renames);
  }

  // 5. The stage: the inner query as the sub-CTE, the outer columns given back their names.
  const IdentifierWriter wi = wi_sql_factory(p.language);
  const std::string sub_ph = p.ph(p.layer, "base_related");
  std::string main = "SELECT\n";
  for (const std::string& f : features_non_affected)
    main += "\n\t" + sub_ph + "." + wi(inner_name(renames, f)) + " AS " + wi(f) + ", ";
  main += "\n    " + sub_ph + "." + wi(add) + " AS " + wi(feature_final) + "\nFROM " + sub_ph;
  return related_register_stage(
      p, feature_final,
      {.mode = "lookup",
       .sub_name = "base_related",
       .sub_placeholder = sub_ph,
       .inner_query = result.query,
       .sub_depends_on = {overwrite_source},
       .main_body = main,
       .main_depends_on = {sub_ph},
       .join_on = pycompat::Value(),
       .output_column =
           related_records_wanted() ? feature_ref(add, clean_source) : pycompat::Value()});
}

}  // namespace lumora::translator
