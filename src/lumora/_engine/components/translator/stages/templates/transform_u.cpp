// The TRANSFORM_U stage: the inner query of a TRANSFORM runs over the unnested elements of
// an array of rows and its result rows are packed back into one array per key group.
//
// The inner query is compiled by a nested request that knows nothing of the outer stage;
// two hooks adjust it: the parsed feature set gains the imported outer features and one
// input per row field, per carried outer feature and for the element ordinal XORD, all
// bound to the SOURCE CTE ("CTE_SOURCE_" and the feature's name) by one SQL binding; the
// selection gains the carried features, the ORDER BY identifiers and XORD.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::FeatureName;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using shared::LanguageEnum;

std::function<TransformNestedAnswer(const TransformNestedRequest&)>& transform_nested_query_hook() {
  static std::function<TransformNestedAnswer(const TransformNestedRequest&)> hook;
  return hook;
}

void carry_request_constants(const LocalFeatures& outer, const LocalFeatures& inner,
                             LocalFeatures& nested) {
  const pycompat::Value& consts = outer.get_const_values();
  if (!consts.is_dict() || consts.as_dict().empty()) return;
  // A name the inner query defines is its own and hides the constant.
  pycompat::Value kept = pycompat::Value::dict();
  for (const auto& entry : consts.as_dict()) {
    const bool own = entry.key.is_str() &&
                     (inner.contains(entry.key.as_str()) ||
                      inner.contains(datamodel::standardize_identifier(entry.key.as_str())));
    if (!own) kept.as_dict().set(entry.key, entry.value);
  }
  if (!kept.as_dict().empty()) nested.set_const_values(std::move(kept));
}

namespace {

std::string text_of(const pycompat::Value& v) {
  return v.is_str() ? std::string(v.as_str()) : v.str();
}

TransformNestedAnswer run_nested(const TransformNestedRequest& request) {
  const auto& hook = transform_nested_query_hook();
  shared::require_hook("transform_nested_query_hook", hook);
  return hook(request);
}

std::vector<datamodel::RowField> element_fields(const datamodel::TypePtr& array_type) {
  if (!array_type || !array_type->is_array_of_rows()) return {};
  return array_type->get_array_inner_type()->get_row_inner_type();
}

std::vector<datamodel::RowField> from_fields(const std::string& feature_name,
                                             const LocalFeatures& lf) {
  const ExprPtr from = model::get_feature_param(feature_name, "from", lf);
  return element_fields(model::get_feature_type(from->get_value_identifier(), lf));
}

// The names that the element number and the inner query's other inputs of its own may not
// take, upper-cased: the row fields' and the inner query's outputs' (SELECT a AS xord).
std::set<std::string> names_beside_element_number(const std::string& feature_name,
                                                  const LocalFeatures& lf) {
  std::set<std::string> out;
  for (const datamodel::RowField& f : from_fields(feature_name, lf))
    out.insert(pycompat::upper(f.name));
  for (const datamodel::RowField& f : element_fields(model::get_feature_type(feature_name, lf)))
    out.insert(pycompat::upper(f.name));
  return out;
}

shared::LanguageEnum language_of(const LocalFeatures& lf) {
  if (!lf.get_language())
    throw shared::ApplicationException("LANGUAGE-NOT-SET", "Language is not set in local_features");
  return *lf.get_language();
}

// A TRANSFORM's rows are unpacked and packed in the SQL of the four target dialects only: any
// other is refused rather than given text that is no SQL.
[[noreturn]] void refuse_packing_language(LanguageEnum language) {
  throw shared::ApplicationException(
      "TRANSFORM-U-LANGUAGE-NOT-SUPPORTED",
      "TRANSFORM has no SQL for the language " + shared::enum_repr(language) + ".");
}

// --- imports and purity --------------------------------------------------------------------

// Marked impure, or a column source not yet rewritten into the external read that carries
// the mark (the output type of a TRANSFORM is computed over the unrewritten base).
bool is_impure(const Feature& f) {
  if (f.function == "EXTERNAL_COLUMNS" || f.function == "INLINE_COLUMNS") return true;
  if (!f.properties.is_dict()) return false;
  const pycompat::Value* v = f.properties.as_dict().find("is_impure");
  return v != nullptr && v->truthy();
}

void check_import_purity(const std::string& outer, const std::string& imported_root,
                         const std::vector<FeatureName>& dependencies, LocalFeatures& lf) {
  std::vector<FeatureName> closure = dependencies;
  std::set<FeatureName> in_closure(dependencies.begin(), dependencies.end());
  std::set<FeatureName> expanded;
  bool added = true;
  while (added) {
    added = false;
    std::vector<FeatureName> snapshot{imported_root};
    snapshot.insert(snapshot.end(), closure.begin(), closure.end());
    for (const FeatureName& name : snapshot) {
      const Feature& f = model::get_feature(name, lf);
      if (!model::has_stage_kind(f.function, "extend") || !expanded.insert(name).second) continue;
      for (std::string_view key : {"features", "binding_features"}) {
        const ExprPtr e = f.param(key);
        if (!e || e->is_empty()) continue;
        std::vector<FeatureName> listed;
        for (const ExprPtr& item : e->get_inner_exprs(&lf)) {
          if (item->is_identifier() && !in_closure.contains(item->get_value_identifier()))
            listed.push_back(item->get_value_identifier());
        }
        if (listed.empty()) continue;
        std::vector<FeatureName> fresh = listed;
        for (const FeatureName& d : get_upstream_dependencies(listed, lf, nullptr, true))
          fresh.push_back(d);
        for (const FeatureName& n : fresh) {
          if (in_closure.insert(n).second) {
            closure.push_back(n);
            added = true;
          }
        }
      }
    }
  }
  std::set<FeatureName> impure;
  if (is_impure(model::get_feature(imported_root, lf))) impure.insert(imported_root);
  for (const FeatureName& n : closure)
    if (is_impure(model::get_feature(n, lf))) impure.insert(n);
  if (impure.empty()) return;
  const std::vector<std::string> labels =
      readable_feature_names(std::vector<std::string>(impure.begin(), impure.end()), &lf);
  const bool one = labels.size() == 1;
  throw shared::UserException(
      "TRANSFORM-IMPORT-FEATURE-NOT-PURE",
      "TRANSFORM_U() USING imports must be pure when defining " + feature_label(outer, &lf) + "; " +
          (one ? "dependency " + labels[0] + " is impure (EXTERNAL_() functions). "
               : "dependencies " + pycompat::join(", ", labels) +
                     " are impure (EXTERNAL_() functions). ") +
          "Use EXTEND() to add " + (one ? "it" : "each") +
          " as a field in the array of rows before applying TRANSFORM().");
}

// --- the inner query's hooks -----------------------------------------------------------------

// Adds identifiers to a list parameter, or makes the list of them when it is empty.
void extend_or_replace_param(Feature& feature, const std::string& param_name,
                             const std::vector<std::string>& names, const LocalFeatures& lf) {
  const ExprPtr current = feature.param(param_name);
  if (current && current->is_not_empty()) {
    std::vector<ExprPtr> items = current->get_inner_exprs(&lf);
    for (const std::string& n : names) items.push_back(datamodel::IdentifierExpr(n));
    feature.params.set(param_name, datamodel::ArrayExpr(std::move(items)));
  } else {
    feature.params.set(param_name, datamodel::Expression::IdentifierList(names));
  }
}

// The dialects whose SOURCE numbers the unnested elements (XORD), which the inner query
// selects and the packing orders by: every dialect served, BigQuery by the element's offset.
bool has_element_ordinal(LanguageEnum language) {
  return language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
         language == LanguageEnum::DATAFUSION || language == LanguageEnum::BIGQUERY;
}

// The name of the element number inside the inner query (its input, and in lower case the
// column of SOURCE): XORD, or when a row field has that name (in any letter case) the first of
// XORD_2, XORD_3, ... that none has, so that no field is read in its place.
std::string ordinal_name(const std::set<std::string>& upper_field_names) {
  std::string name = "XORD";
  for (int i = 2; upper_field_names.contains(name); ++i) name = "XORD_" + std::to_string(i);
  return name;
}

struct StageHookState {
  bool element_ordinal = true;
  std::string ordinal = "XORD";
  bool inner_has_aggregation = false;
  // An inner aggregate without a GROUP BY of its own: the inner query gives one row even
  // over no rows at all.
  bool inner_has_total = false;
  // Over no rows: the always-true input that an aggregate reading no feature is filtered by.
  std::string no_rows_filter;
  // The array itself is carried into the inner query (see `CarriedArray`).
  bool carries_array = false;
  // The inner names of the imports that are values of the outer rows, and whether a feature
  // of the inner query reads one of them.
  std::vector<std::string> row_imports;
  bool reads_row_import = false;
  // Over no elements for each key (`per_key`): the binder holds one row per key that
  // no aggregate counts.
  bool per_key = false;
  // Whether an inner query whose aggregates are all totals selects a feature that reads an
  // element other than through an aggregate (a + SUM(a)): its rows are still the elements', in
  // their order, and over no elements there is none. Beside a GROUP BY a field may be a group's
  // key instead.
  bool has_grouped_aggregate = false;
  bool selects_element = false;
  // The aggregates with a GROUP BY of their own, as written (before the keys join it): over
  // no elements for each key they give no row, as no group exists.
  std::set<FeatureName> grouped_aggregates;
  std::shared_ptr<LocalFeatures> merged;
  std::optional<datamodel::QueryAttributes> query_attributes;
  // The upper-cased names the bindings take inside the inner query (the carried features, the
  // element number, the filter over no rows), and those of them that the inner query defines
  // itself (WITH k := SUM(t) beside a key K): the binding would replace the definition, so the
  // inner query is compiled again with these names left to it.
  std::set<std::string> bound_names;
  std::set<std::string> defined_bound_names;
};

// Whether `name` reads a field or the ordinal of the elements other than through an
// aggregate, which gives one value for all of them, or (with `grouped`) reads one of the
// `grouped` aggregates, which give one row for each of their groups.
bool reads_element(const FeatureName& name, LocalFeatures& lf, const std::string& ordinal,
                   std::set<FeatureName>& seen, const std::set<FeatureName>* grouped = nullptr) {
  if (!seen.insert(name).second) return false;
  const std::string function = model::get_feature_function(name, lf);
  if (function == "INPUT_TRANSFORM_L" || name == ordinal) return true;
  if (registry::is_aggregate_like_function(function))
    return grouped != nullptr && grouped->contains(name);
  for (const FeatureName& d : compute_direct_dependencies(name, lf, nullptr, false))
    if (reads_element(d, lf, ordinal, seen, grouped)) return true;
  return false;
}

// Without keys and without any carried outer feature (a persisted array, or a feature set to
// one) the elements share only the array itself: the bindings that also carry it, and the
// name the inner query knows it by, for an inner aggregate that reads no feature.
struct CarriedArray {
  LocalFeatures updated;
  std::string alias;
};

// Whether an aggregate reads no feature at all (a COUNT(*)): it then reaches neither the
// elements nor their binder.
bool reads_nothing(const FeatureName& name, LocalFeatures& lf) {
  const std::vector<FeatureName> reads = get_upstream_dependencies({name}, lf, nullptr, false);
  return std::none_of(reads.begin(), reads.end(), [&](const FeatureName& d) { return d != name; });
}

std::shared_ptr<LocalFeatures> merge_inner_features(
    const std::shared_ptr<LocalFeatures>& parsed, const LocalFeatures& updated,
    const LocalFeatures& imports, const std::vector<std::string>& features_key,
    std::vector<std::string> carried, const std::set<std::string>& base_field_names,
    const std::string& outer, const LocalFeatures& outer_lf, StageHookState* state,
    const CarriedArray* carried_array) {
  const LocalFeatures none;
  const LocalFeatures& inner = parsed ? *parsed : none;
  _check_transform_inner_query_name_collisions(inner, base_field_names, outer, outer_lf);
  if (state != nullptr) {
    for (const auto& [name, feature] : inner.iter_all()) {
      const std::string upper = pycompat::upper(name);
      if (state->bound_names.contains(upper)) state->defined_bound_names.insert(upper);
    }
    // The query is compiled again with these names left to it: this compilation, whose
    // bindings would replace the definitions, ends here, before the work of compiling.
    if (!state->defined_bound_names.empty()) {
      throw shared::ApplicationException(
          "TRANSFORM-U-INNER-NAME-BOUND",
          "The inner query of " + feature_label(outer, &outer_lf) +
              " defines a name that its bindings take; it is compiled again with that name "
              "left to it.");
    }
  }
  const LocalFeatures* bindings = &updated;
  if (state != nullptr && carried_array != nullptr && features_key.empty() && carried.empty()) {
    LocalFeatures probe = (imports | inner) | updated;
    for (const auto& [name, feature] : inner.iter_all()) {
      if (registry::is_aggregate_like_function(model::get_feature_function(name, probe)) &&
          reads_nothing(name, probe)) {
        // An aggregate that reads no feature would reach no row: the array is carried so
        // that it is grouped by it, below, and counts the elements of the one outer row.
        bindings = &carried_array->updated;
        carried = {carried_array->alias};
        state->carries_array = true;
        break;
      }
    }
  }
  auto merged = std::make_shared<LocalFeatures>((imports | inner) | *bindings);
  carry_request_constants(outer_lf, inner, *merged);
  if (state == nullptr) return merged;
  auto function_of = [&](const FeatureName& name) {
    return model::get_feature_function(name, *merged);
  };
  for (const auto& [name, feature] : inner.iter_all()) {
    if (!registry::is_aggregate_like_function(function_of(name))) continue;
    const ExprPtr group_by = merged->at(name).param("group_by");
    if (!group_by || !group_by->is_not_empty()) {
      state->inner_has_total = true;
    } else {
      state->has_grouped_aggregate = true;
      if (state->per_key) state->grouped_aggregates.insert(name);
    }
  }
  if (!features_key.empty()) {
    for (const auto& [name, feature] : inner.iter_all()) {
      const std::string fn = function_of(name);
      if (registry::is_aggregate_like_function(fn)) {
        extend_or_replace_param(merged->at(name), "group_by", features_key, *merged);
      } else if (registry::is_window_function(fn)) {
        extend_or_replace_param(merged->at(name), "partition_by", features_key, *merged);
      }
    }
  } else if (!carried.empty()) {
    // Without keys an array's elements share only the carried outer features: an aggregate
    // that reads no feature (a COUNT(*)) would reach neither the elements nor their binder,
    // so it is grouped by those features. They hold one value over the elements of the one
    // outer row, so the other aggregates are grouped by them too, and all share one grain.
    std::vector<FeatureName> aggregates;
    bool any_reads_nothing = false;
    for (const auto& [name, feature] : inner.iter_all()) {
      if (!registry::is_aggregate_like_function(function_of(name))) continue;
      aggregates.push_back(name);
      any_reads_nothing = any_reads_nothing || reads_nothing(name, *merged);
    }
    if (any_reads_nothing) {
      for (const FeatureName& name : aggregates)
        extend_or_replace_param(merged->at(name), "group_by", carried, *merged);
    }
  } else if (!state->no_rows_filter.empty()) {
    // Over no rows nothing may group it: such an aggregate reads the binder through a filter
    // that every row meets.
    for (const auto& [name, feature] : inner.iter_all()) {
      if (!registry::is_aggregate_like_function(function_of(name))) continue;
      Feature& aggregate = merged->at(name);
      const ExprPtr where = aggregate.param("where");
      if ((!where || !where->is_not_empty()) && reads_nothing(name, *merged))
        aggregate.params.set("where", datamodel::Expression::Identifier(state->no_rows_filter));
    }
  }
  if (state->per_key) {
    // Over no elements for each key: the one row of each key is no element, so every
    // aggregate counts no row (its own filter cannot add one) and gives its value over none.
    for (const auto& [name, feature] : inner.iter_all()) {
      if (registry::is_aggregate_like_function(function_of(name)))
        merged->at(name).params.set("where",
                                    datamodel::Expression::Identifier(state->no_rows_filter));
    }
  }
  if (state->element_ordinal) {
    // The elements are a sequence: an aggregate that collects them in an order (ARRAY_AGG,
    // STRING_AGG) and names none of its own takes theirs, or the database would give any.
    // A DISTINCT one can only be sorted by its own value, and is left as written.
    for (const auto& [name, feature] : inner.iter_all()) {
      const std::string& fn = function_of(name);
      if (fn != "AGG_ARRAY_AGG" && fn != "AGG_STRING_AGG") continue;
      Feature& aggregate = merged->at(name);
      const ExprPtr order_by = aggregate.param("order_by");
      const ExprPtr distinct = aggregate.param("is_distinct");
      if ((order_by && order_by->is_not_empty()) ||
          (distinct && distinct->is_not_empty() && distinct->get_value().truthy()))
        continue;
      aggregate.params.set("order_by",
                           datamodel::ArrayExpr({datamodel::IdentifierExpr(state->ordinal)}));
      aggregate.params.set("order_by_asc_desc", datamodel::ArrayExpr({datamodel::EmptyExpr()}));
      aggregate.params.set("order_by_nulls", datamodel::ArrayExpr({datamodel::EmptyExpr()}));
    }
  }
  if (!state->row_imports.empty()) {
    for (const auto& [name, feature] : inner.iter_all()) {
      for (const FeatureName& d : get_upstream_dependencies({name}, *merged, nullptr, false))
        if (contains(state->row_imports, pycompat::upper(d))) state->reads_row_import = true;
    }
  }
  if (!state->inner_has_aggregation) {
    for (const auto& [name, feature] : inner.iter_all()) {
      if (registry::is_aggregate_like_function(function_of(name))) {
        state->inner_has_aggregation = true;
        break;
      }
    }
  }
  if (state->inner_has_total && (!state->has_grouped_aggregate || state->per_key))
    state->merged = merged;
  return merged;
}

datamodel::QueryAttributes extend_inner_selection(const datamodel::QueryAttributes& given,
                                                  const LocalFeatures& lf,
                                                  std::vector<std::string> features_to_report,
                                                  StageHookState& state,
                                                  const CarriedArray* carried_array,
                                                  const std::vector<std::string>& carried_fields) {
  datamodel::QueryAttributes qa = given;
  std::vector<ExprPtr> select = qa.select->get_inner_exprs(&lf);
  std::set<std::string> selected;
  for (const ExprPtr& e : select)
    if (e->is_identifier()) selected.insert(pycompat::upper(e->get_value_identifier()));
  if (state.carries_array && carried_array) features_to_report.push_back(carried_array->alias);
  // The carried features and the keys are the outer row's, and so are the fields a CARRY
  // gives every element: the element rows' own columns get their group's value, and each
  // total is one per outer row.
  qa.enclosing_row_columns = features_to_report;
  qa.enclosing_row_columns.insert(qa.enclosing_row_columns.end(), carried_fields.begin(),
                                  carried_fields.end());
  for (const std::string& name : features_to_report) {
    if (selected.insert(pycompat::upper(name)).second)
      select.push_back(datamodel::IdentifierExpr(name));
  }
  if (qa.order_by->is_not_empty()) {
    for (const ExprPtr& e : qa.order_by->get_inner_exprs(&lf)) {
      if (!e->is_identifier()) continue;
      const std::string upper = pycompat::upper(e->get_value_identifier());
      if (selected.insert(upper).second) select.push_back(datamodel::IdentifierExpr(upper));
    }
  }
  if (state.merged) {
    std::set<FeatureName> seen;
    for (const ExprPtr& e : qa.select->get_inner_exprs(&lf)) {
      const std::optional<std::string> n = e->get_value_feature_name();
      if (n && state.merged->contains(*n) &&
          reads_element(*n, *state.merged, state.ordinal, seen,
                        state.per_key ? &state.grouped_aggregates : nullptr))
        state.selects_element = true;
    }
  }
  if (state.element_ordinal && (!state.inner_has_aggregation || state.selects_element) &&
      selected.insert(state.ordinal).second)
    select.push_back(datamodel::IdentifierExpr(state.ordinal));
  qa.select = datamodel::ArrayExpr(std::move(select));
  state.query_attributes = qa;
  return qa;
}

// --- the inner query -------------------------------------------------------------------------

struct InnerQuery {
  std::string sql;
  datamodel::QueryAttributes query_attributes;
  std::map<std::string, std::string> outer_renames;
  // The element number's inner name, which SOURCE's column is the lower case of.
  std::string ordinal;
  bool inner_has_aggregation = false;
  bool inner_has_total = false;
  bool carries_array = false;
  bool reads_row_import = false;
  bool selects_element = false;
};

std::string outer_alias(const std::string& name) { return "XOUTER_" + name; }

// The input of the inner query over no rows that every row of its binder meets (over no
// elements for each key: that none meets): XELEMENT, or when a row field has that name the
// first of XELEMENT_2, XELEMENT_3, ... that none has.
std::string no_rows_filter_name(const std::set<std::string>& upper_field_names) {
  std::string name = "XELEMENT";
  for (int i = 2; upper_field_names.contains(name); ++i) name = "XELEMENT_" + std::to_string(i);
  return name;
}

std::string alias_of(const std::string& name, const std::map<std::string, std::string>& renames) {
  const std::string upper = pycompat::upper(name);
  const auto it = renames.find(upper);
  return it != renames.end() ? it->second : upper;
}

// The features that bind the inner query to the SOURCE CTE's columns, and the aliases of
// the carried features whose names are also row fields. `per_key` (with `no_rows`) binds
// them instead to one row of each key of the stage's input (the CTE "CTE_KEYS_" and the
// feature's name), whose element fields are NULL and which no aggregate counts. `defined`
// holds the names the inner query defines itself that a binding would otherwise take.
std::pair<LocalFeatures, std::map<std::string, std::string>> inner_bindings(
    const std::string& feature_name, const std::vector<std::string>& features_to_report,
    LanguageEnum language, const LocalFeatures& lf, bool no_rows = false, bool per_key = false,
    const std::set<std::string>& defined = {}) {
  const bool is_sqlg = lf.is_sqlglot_emitter();
  const IdentifierWriter wi_q = wi_sql_factory(language);
  auto import_ident = [&](const std::string& name) {
    if (language == LanguageEnum::DATAFUSION && is_sqlg) return "\"" + pycompat::upper(name) + "\"";
    return wi_q(name);
  };
  const std::vector<datamodel::RowField> fields = from_fields(feature_name, lf);
  // A carried feature named like a row field or like a name the inner query defines (a key K
  // beside SUM(t) AS k or WITH k := SUM(t)) is bound under another name: under its own it
  // would stand for the field or replace the definition, whose rows then held the carried value.
  std::set<std::string> taken = names_beside_element_number(feature_name, lf);
  taken.insert(defined.begin(), defined.end());
  std::map<std::string, std::string> renames;
  for (const std::string& name : features_to_report) {
    const std::string upper = pycompat::upper(name);
    if (!taken.contains(upper)) continue;
    // The alias too is one that no field or name of the inner query has (WITH xouter_k := ...).
    std::string alias = outer_alias(upper);
    for (int i = 2; taken.contains(alias); ++i)
      alias = outer_alias(upper) + "_" + std::to_string(i);
    renames[upper] = alias;
  }
  LocalFeatures updated;
  auto add = [&updated](const std::string& name, const std::string& function,
                        datamodel::Params params) {
    datamodel::FeatureArgs args;
    args.name = name;
    args.function = function;
    args.params = std::move(params);
    updated.set(name, datamodel::create_feature_or_raise(std::move(args)));
  };
  for (const std::string& name : features_to_report) {
    const datamodel::TypePtr type = model::get_feature_type(name, lf);
    if (const std::optional<std::string> entity = type ? type->get_entity() : std::nullopt)
      add(pycompat::upper(*entity), "ENTITY", {});
  }
  std::vector<std::string> bound;
  std::vector<std::string> columns;
  for (const std::string& name : features_to_report) {
    const std::string alias = alias_of(name, renames);
    bound.push_back(alias);
    datamodel::Params params;
    params.set("type", datamodel::Expression::LiteralType(model::get_feature_type(name, lf)));
    add(alias, "INPUT", std::move(params));
    columns.push_back(import_ident(alias));
  }
  for (const datamodel::RowField& f : fields) {
    datamodel::TypePtr type = f.field_type;
    if (type && type->get_entity()) type = type->with_entity(std::nullopt);
    const std::string upper = pycompat::upper(f.name);
    datamodel::Params params;
    params.set("type", datamodel::Expression::LiteralType(type));
    add(upper, "INPUT_TRANSFORM_L", std::move(params));
    bound.push_back(upper);
    if (per_key) {
      columns.push_back("NULL AS " + import_ident(upper));
    } else if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
               (language == LanguageEnum::DATAFUSION && !is_sqlg)) {
      columns.push_back("\"" + pycompat::lower(f.name) + "\" AS " + import_ident(upper));
    } else {
      // DataFusion's tree road and BigQuery read the field by its upper-cased name in the
      // dialect's identifier quoting (BigQuery takes a double-quoted name for a string).
      columns.push_back(import_ident(upper));
    }
  }
  if (has_element_ordinal(language)) {
    const std::string ordinal = ordinal_name(taken);
    datamodel::Params params;
    params.set("type", datamodel::Expression::LiteralType(datamodel::deserialize_type("BIGINT")));
    add(ordinal, "INPUT", std::move(params));
    bound.push_back(ordinal);
    // BigQuery reads a double-quoted name as a string: there the column is named bare.
    columns.push_back(per_key ? "NULL AS " + import_ident(ordinal)
                      : (language == LanguageEnum::DATAFUSION && is_sqlg) ||
                              language == LanguageEnum::BIGQUERY
                          ? import_ident(ordinal)
                          : "\"" + pycompat::lower(ordinal) + "\" AS " + import_ident(ordinal));
  }
  if (no_rows) {
    const std::string filter = no_rows_filter_name(taken);
    datamodel::Params params;
    params.set("type", datamodel::Expression::LiteralType(datamodel::deserialize_type("BOOLEAN")));
    add(filter, "INPUT", std::move(params));
    bound.push_back(filter);
    columns.push_back(std::string(per_key ? "FALSE" : "TRUE") + " AS " + import_ident(filter));
  }
  // The SOURCE CTE is named after the feature: a name with a full stop (LU.B.T) goes between
  // quotes, or the inner query would read it as a table of a schema and a catalog.
  const std::string source_name = (per_key ? "CTE_KEYS_" : "CTE_SOURCE_") + feature_name;
  const std::string source_sql =
      "\n        SELECT " + std::string(language == LanguageEnum::BIGQUERY ? "AS STRUCT " : "") +
      "\n            " + pycompat::join(", ", columns) + "\n        FROM " +
      (shared::sql_identifier_needs_quotes(source_name)
           ? shared::sql_quoted_identifier(source_name, language == LanguageEnum::BIGQUERY)
           : source_name) +
      (no_rows && !per_key ? "\n        WHERE FALSE" : "") + "\n    ";
  datamodel::Params source;
  source.set("query", datamodel::Expression::Literal(pycompat::Value(source_sql),
                                                     shared::DataTypeEnum::QUERY));
  source.set("features", datamodel::Expression::IdentifierList(bound));
  source.set("nested",
             datamodel::Expression::Literal(pycompat::Value(false), shared::DataTypeEnum::BOOLEAN));
  add("SOURCE_IMPORT", "BIND_SQL", std::move(source));
  return {std::move(updated), std::move(renames)};
}

// `no_rows` compiles the inner query over no rows at all: its source binding reads no row
// of SOURCE, and with neither keys nor carried features it is the query of one empty array.
// `row_imports` are the imports that are values of the outer rows: the keys carry them, and
// the inner query reads them from SOURCE (over no rows as well) instead of copying them.
// `per_key` (with `no_rows` and the keys) compiles it over no elements for each key: see
// `inner_bindings`.
InnerQuery compile_inner_query(const std::string& feature_name,
                               const std::vector<std::string>& features_to_report,
                               const std::vector<std::string>& features_key, LocalFeatures& lf,
                               const std::vector<std::string>& row_imports, bool no_rows = false,
                               bool per_key = false, const std::set<std::string>& defined = {}) {
  const LanguageEnum language = language_of(lf);
  const std::string query = transform_raw_query(feature_name, lf);
  std::vector<std::string> bound_outer = features_to_report;
  for (const std::string& name : row_imports)
    if (!contains(bound_outer, name)) bound_outer.push_back(name);
  auto [updated, renames] =
      inner_bindings(feature_name, bound_outer, language, lf, no_rows, per_key, defined);
  std::map<std::string, std::string> carried_array_renames;
  std::vector<std::string> copied_imports;
  for (const std::string& name : transform_import_names(feature_name, lf))
    if (!contains(row_imports, name)) copied_imports.push_back(name);
  datamodel::OrderedMap<FeaturePtr> imported =
      determine_imports_and_their_dependencies(copied_imports, lf, feature_name);
  // A value of the outer rows is read, not copied, but is pure all the same.
  determine_imports_and_their_dependencies(row_imports, lf, feature_name);
  const std::set<std::string> base_names = transform_base_field_names(feature_name, lf);
  const std::vector<std::string> carried_fields = transform_carried_field_names(feature_name, lf);
  std::vector<std::string> aliased_report;
  for (const std::string& name : features_to_report) {
    const auto it = renames.find(pycompat::upper(name));
    aliased_report.push_back(it != renames.end() ? it->second : name);
  }
  // The inner aggregates group by the keys under their inner names: a key named like a row
  // field is XOUTER_ and its name, and its bare name is the field.
  std::vector<std::string> aliased_keys;
  for (const std::string& key : features_key) {
    const auto it = renames.find(pycompat::upper(key));
    aliased_keys.push_back(it != renames.end() ? it->second : key);
  }
  auto state = std::make_shared<StageHookState>();
  state->element_ordinal = has_element_ordinal(language);
  std::set<std::string> taken = names_beside_element_number(feature_name, lf);
  taken.insert(defined.begin(), defined.end());
  state->ordinal = ordinal_name(taken);
  if (no_rows) state->no_rows_filter = no_rows_filter_name(taken);
  state->per_key = per_key;
  for (const std::string& name : row_imports) state->row_imports.push_back(alias_of(name, renames));
  for (auto& [inner, alias] :
       namespace_import_aliases(copied_imports, row_imports, feature_name, lf, &renames))
    if (!imported.contains(inner)) imported.set(inner, std::move(alias));
  for (const std::string& name : bound_outer) state->bound_names.insert(alias_of(name, renames));
  if (state->element_ordinal) state->bound_names.insert(state->ordinal);
  if (no_rows) state->bound_names.insert(state->no_rows_filter);
  auto updated_set = std::make_shared<LocalFeatures>(std::move(updated));
  auto imports_set = std::make_shared<LocalFeatures>(imported);
  // Over no rows the array is not carried: grouped by it, an aggregate would give no row, and
  // the total of an empty array is the one row an aggregate gives over no rows.
  std::shared_ptr<CarriedArray> carried_array;
  if (!no_rows && features_key.empty() && features_to_report.empty()) {
    const std::string base =
        model::get_feature_param(feature_name, "from", lf)->get_value_identifier();
    const datamodel::TypePtr type = model::get_feature_type(base, lf);
    if (type && !datamodel::holds_unspecified_type(*type)) {
      auto [with_array, array_renames] =
          inner_bindings(feature_name, {base}, language, lf, false, false, defined);
      carried_array = std::make_shared<CarriedArray>(
          CarriedArray{std::move(with_array), alias_of(base, array_renames)});
      state->bound_names.insert(carried_array->alias);
      carried_array_renames = std::move(array_renames);
    }
  }
  const LocalFeatures* outer = &lf;
  // A nested answer is read under its reference, where the first compilation's stays: one
  // compiled again with names left to the inner query takes a reference of its own.
  std::string reference = per_key   ? "no_elements_for_" + feature_name
                          : no_rows ? "no_rows_for_" + feature_name
                                    : feature_name;
  if (!defined.empty()) reference += "_apart_" + std::to_string(defined.size());
  TransformNestedRequest request{.query = query,
                                 .language = language,
                                 .emitter = lf.get_emitter(),
                                 .reference = std::move(reference),
                                 .options = {"transform_u"},
                                 .local_features_parsing = {},
                                 .query_attributes = {}};
  request.local_features_parsing = [=](const std::shared_ptr<LocalFeatures>& parsed) {
    return merge_inner_features(parsed, *updated_set, *imports_set, aliased_keys, aliased_report,
                                base_names, feature_name, *outer, state.get(), carried_array.get());
  };
  request.query_attributes = [=](const datamodel::QueryAttributes& qa) {
    return extend_inner_selection(qa, *outer, aliased_report, *state, carried_array.get(),
                                  carried_fields);
  };
  // A binding that took a name the inner query defines would replace that definition: the
  // compilation ends once the inner query's names are known, and the query is compiled with
  // the name left to the inner query. Each retry leaves it more names, so that retries come to
  // an end.
  const auto retry = [&]() -> std::optional<std::set<std::string>> {
    std::set<std::string> more = defined;
    for (const std::string& name : state->defined_bound_names) more.insert(name);
    if (more.size() == defined.size()) return std::nullopt;
    return more;
  };
  TransformNestedAnswer answer;
  try {
    const TransformBodyAliases body_aliases = transform_body_aliases_of(feature_name, lf);
    answer = run_nested(request);
  } catch (...) {
    if (const std::optional<std::set<std::string>> more = retry())
      return compile_inner_query(feature_name, features_to_report, features_key, lf, row_imports,
                                 no_rows, per_key, *more);
    throw;
  }
  if (!state->query_attributes) {
    throw shared::ApplicationException(
        "TRANSFORM-U-NO-INNER-SELECTION",
        "The inner query of " + feature_label(feature_name, &lf) + " compiled no selection.");
  }
  if (state->carries_array) renames = std::move(carried_array_renames);
  // An inner query whose rows are the elements' is packed in their order, as one that does not
  // aggregate.
  return {answer.query_sql,
          *state->query_attributes,
          std::move(renames),
          state->ordinal,
          state->inner_has_aggregation && !state->selects_element,
          state->inner_has_total,
          state->carries_array,
          state->reads_row_import,
          state->selects_element};
}

// --- the final wrapper -----------------------------------------------------------------------

struct WrapperInput {
  std::string feature;
  std::string base;
  std::vector<std::string> features_key;
  std::vector<std::string> features_any_value;
  std::vector<std::string> features_source_outer;
  std::map<std::string, std::string> outer_renames;
  bool inner_has_aggregation = false;
  // The element number's inner name (`ordinal_name`); SOURCE's column is its lower case.
  std::string ordinal = "XORD";
  // Without keys, the array holds one value over all the input rows (a total): SOURCE reads
  // it from one of them, not once for each.
  bool one_value = false;
  // The inner query also compiled over no rows (ZERO_TRANSFORMATION, ZERO_PACKING): an
  // array without elements gets its one row, not the empty array.
  bool zero_rows = false;
  // That query is compiled for each key (it reads a value of the outer rows): ZERO_PACKING
  // holds one array per key, read from CTE_KEYS ("CTE_KEYS_" and the feature's name).
  bool zero_per_key = false;
};

std::string key_alias(const WrapperInput& in, const std::string& key) {
  return sqlg::lookup_outer_rename(in.outer_renames, key);
}

std::string source_body(const WrapperInput& in, const StageParams& p, const IdentifierWriter& wi,
                        const std::vector<datamodel::RowField>& base_fields) {
  const LanguageEnum language = p.language;
  const bool keyed = !in.features_key.empty();
  const bool reduced = keyed || in.one_value;
  const std::string ordinal = pycompat::lower(in.ordinal);
  const std::string prev = p.ph(p.layer - 1);
  std::string input = prev;
  if (reduced) {
    std::vector<std::string> items;
    for (const std::string& k : in.features_key) items.push_back(wi(k));
    for (const std::string& f : in.features_source_outer) {
      if (contains(in.features_key, f) || f == in.base) continue;
      items.push_back("ANY_VALUE(" + wi(f) + ") AS " + wi(f));
    }
    items.push_back("ANY_VALUE(" + wi(in.base) + ") AS " + wi(in.base));
    std::vector<std::string> keys;
    for (const std::string& k : in.features_key) keys.push_back(wi(k));
    input = "(\nSELECT\n" + pycompat::join(", ", items) + "\nFROM " + prev +
            (keyed ? "\nGROUP BY " + pycompat::join(", ", keys) : std::string()) +
            "\n) _source_keys";
  }
  // Trino's and BigQuery's unnest gives the row fields as columns beside the input's: a carried
  // feature named like a field (renamed XOUTER_ and its name) or like the element number is
  // read from the input by its alias, or the name would be ambiguous.
  const bool fields_as_columns =
      language == LanguageEnum::TRINO || language == LanguageEnum::BIGQUERY;
  const auto collides = [&](const std::string& f) {
    return fields_as_columns &&
           (key_alias(in, f) != f || pycompat::upper(f) == pycompat::upper(in.ordinal));
  };
  if (!reduced &&
      std::any_of(in.features_source_outer.begin(), in.features_source_outer.end(), collides))
    input += " AS _source_keys";
  std::string aliasing;
  std::string aliases;
  for (const std::string& f : in.features_source_outer) {
    const std::string alias = key_alias(in, f);
    aliasing += (collides(f) ? "_source_keys." : "") + wi(f) +
                (alias != f ? " AS " + wi(alias) : "") + ", ";
    aliases += wi(alias) + ", ";
  }
  // The base row fields as the dialect writes a column name: a name that is no plain word
  // (one holding "#", which starts a comment on BigQuery) is quoted.
  std::vector<std::string> field_names;
  for (const datamodel::RowField& f : base_fields)
    field_names.push_back(sqltext::flexible_identifier(f.name, language));
  // The base feature's column: quoted always where the input regroups it by keys or on DuckDB,
  // and elsewhere quoted only when its name is no plain word (one holding "#", say).
  const std::string base_ident = reduced || language == LanguageEnum::DUCKDB
                                     ? wi(in.base)
                                     : sqltext::flexible_identifier(in.base, language);
  if (language == LanguageEnum::DUCKDB) {
    // Each field keeps its name as a column; under the debug suffix the row names it with the
    // suffix, which the column drops.
    std::string fields = "st.*";
    if (shared::debug_identifier_suffix_enabled().load()) {
      std::vector<std::string> items;
      for (const datamodel::RowField& f : base_fields)
        items.push_back("st." + wi(shared::duckdb_row_type_field_name(f.name)) + " AS " +
                        wi(pycompat::lower(f.name)));
      fields = pycompat::join(", ", items);
    }
    return "SELECT\n" + aliases + fields + ", ordinality AS " + ordinal + "\nFROM (\nSELECT\n" +
           aliasing + "unnest AS st, ordinality\nFROM " + input + ", UNNEST(" + wi(in.base) +
           ") WITH ORDINALITY\n) _unnested";
  }
  if (language == LanguageEnum::TRINO) {
    std::vector<std::string> columns = field_names;
    columns.push_back(ordinal);
    return "SELECT\n" + aliasing + "t.*\nFROM " + input + "\nCROSS JOIN UNNEST(" + base_ident +
           ") WITH ORDINALITY AS t(" + pycompat::join(", ", columns) + ")";
  }
  if (language == LanguageEnum::BIGQUERY) {
    // The element's offset numbers it, as an ordinality does elsewhere: without it the rows
    // packed back into an array come in no set order.
    std::vector<std::string> items;
    for (const std::string& n : field_names) items.push_back("st." + n + " as " + n);
    items.push_back(ordinal);
    return "SELECT\n" + aliasing + pycompat::join(", ", items) + "\nFROM " + input + ", UNNEST(" +
           base_ident + ") as st WITH OFFSET AS " + ordinal;
  }
  if (language == LanguageEnum::DATAFUSION) {
    // Each element is read at its position, unnested from 1 to the array's length, so that
    // its number is its place in the array and not the order the rows happen to come in.
    std::string items;
    for (std::size_t i = 0; i < base_fields.size(); ++i) {
      items += "st_array[st_ordinal]['" +
               sql_literal_string(pycompat::lower(base_fields[i].name), language) + "'] as " +
               field_names[i] + ", ";
    }
    const std::string base = sqltext::flexible_identifier(in.base, language);
    return "WITH\nUNNESTING AS (\nSELECT\n" + aliasing + base +
           " as st_array, unnest(generate_series(1, CAST(cardinality(" + base +
           ") AS BIGINT))) as st_ordinal\nFROM " + input + "\n)\nSELECT\n" + aliases + items +
           "st_ordinal AS " + ordinal + "\nFROM UNNESTING";
  }
  refuse_packing_language(language);
}

// One row of the result from the inner query's columns; a field name that is no plain word is
// quoted where it names a member of the row (the clean column names are plain already).
std::string struct_expr(const std::vector<datamodel::RowField>& fields, LanguageEnum language,
                        const IdentifierWriter& wi, const IdentifierWriter& wi_clean) {
  std::vector<std::string> parts;
  if (language == LanguageEnum::DUCKDB) {
    for (const datamodel::RowField& f : fields)
      parts.push_back(wi(shared::duckdb_row_type_field_name(f.name)) +
                      " := " + wi_clean(pycompat::upper(f.name)));
    return "STRUCT_PACK(" + pycompat::join(", ", parts) + ")";
  }
  if (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION) {
    std::vector<std::string> values;
    for (const datamodel::RowField& f : fields) {
      values.push_back(wi_clean(pycompat::lower(f.name)));
      parts.push_back(sqltext::flexible_identifier(pycompat::lower(f.name), language) + " " +
                      sqlg::type_sql_text(*f.field_type, language));
    }
    if (language == LanguageEnum::TRINO)
      return "CAST(ROW(" + pycompat::join(", ", values) + ") AS ROW(" +
             pycompat::join(", ", parts) + "))";
    return "CAST(STRUCT(" + pycompat::join(", ", values) + ") AS STRUCT<" +
           pycompat::join(", ", parts) + ">)";
  }
  if (language == LanguageEnum::BIGQUERY) {
    for (const datamodel::RowField& f : fields)
      parts.push_back(wi_clean(pycompat::lower(f.name)) + " AS " +
                      sqltext::flexible_identifier(pycompat::lower(f.name), language));
    return "STRUCT(" + pycompat::join(", ", parts) + ")";
  }
  refuse_packing_language(language);
}

std::string packing_body(const WrapperInput& in, const StageParams& p, const IdentifierWriter& wi,
                         const IdentifierWriter& wi_clean, const datamodel::QueryAttributes& qa,
                         const std::vector<datamodel::RowField>& final_fields,
                         const LocalFeatures& lf, const std::string& transformation) {
  const LanguageEnum language = p.language;
  const bool keyed = !in.features_key.empty();
  std::string out = "SELECT\n";
  // The inner query names its columns by their clean names: a key whose name holds a full
  // stop is read by that name and named as the feature again.
  for (const std::string& k : in.features_key) {
    const std::string read = wi_clean(key_alias(in, k));
    const std::string named = wi(key_alias(in, k));
    out += read + (read != named ? " AS " + named : "") + ", ";
  }
  if (language != LanguageEnum::TRINO && language != LanguageEnum::DUCKDB &&
      language != LanguageEnum::BIGQUERY && language != LanguageEnum::DATAFUSION) {
    refuse_packing_language(language);
  }
  const std::string slice = language == LanguageEnum::TRINO ? "SLICE" : "ARRAY_SLICE";
  out += slice + "(\nARRAY_AGG(" + struct_expr(final_fields, language, wi, wi_clean);
  const bool ordered = qa.order_by->is_not_empty();
  const bool by_ordinal = !in.inner_has_aggregation && has_element_ordinal(language);
  if (ordered || by_ordinal) {
    std::vector<std::string> items;
    if (ordered) {
      items = order_by_terms(qa, lf, *p.tplexpr, language,
                             [&](const ExprPtr& key) -> std::optional<std::string> {
                               const std::string column = text_of(key->get_value());
                               return keyed ? wi(column) : wi_clean(column);
                             });
    }
    if (by_ordinal) items.push_back(wi_clean(in.ordinal));
    out += " ORDER BY " + pycompat::join(", ", items);
  }
  out += "),\n";
  // OFFSET n skips the first n rows: on the dialects that count from 1 the slice starts at the
  // element after them and ends LIMIT elements later, as an index where the slice ends at one
  // and as the length on Trino's. BigQuery's slice takes offsets from 0, both kept, and reads
  // a negative end from the array's end: LIMIT n ends at offset + n - 1, and LIMIT 0 (which
  // would end at -1, the last element) keeps nothing by starting past its end.
  const bool offset = qa.offset->is_not_empty();
  const bool limit = qa.limit->is_not_empty();
  const std::string offset_text = offset ? (*p.tplexpr)(*qa.offset) : std::string();
  const std::string limit_text = limit ? (*p.tplexpr)(*qa.limit) : std::string();
  std::string start;
  std::string end = "9999999";
  if (language == LanguageEnum::BIGQUERY) {
    start = offset ? offset_text : "0";
    if (limit) {
      // The counts are integers as written; the sum is worked out here when it fits.
      const auto count = [](const pycompat::Value& v) -> std::optional<std::int64_t> {
        if (!v.is_int64() || v.as_int() < 0 || v.as_int() > (std::int64_t{1} << 40))
          return std::nullopt;
        return v.as_int();
      };
      const std::optional<std::int64_t> n = count(qa.limit->get_value());
      const std::optional<std::int64_t> skip =
          offset ? count(qa.offset->get_value()) : std::optional<std::int64_t>(0);
      if (n && *n == 0) {
        start = "1";
        end = "0";
      } else if (n && skip) {
        end = std::to_string(*skip + *n - 1);
      } else {
        end = start + " + " + limit_text + " - 1";
      }
    }
  } else {
    start = offset ? offset_text + " + 1" : "1";
    if (limit)
      end =
          offset && language != LanguageEnum::TRINO ? offset_text + " + " + limit_text : limit_text;
  }
  out += start + ",\n" + end;
  out += "\n) AS " + wi(in.feature) + "\nFROM " + p.ph(p.layer, transformation);
  if (keyed) {
    std::vector<std::string> keys;
    for (const std::string& k : in.features_key) keys.push_back(wi_clean(key_alias(in, k)));
    out += "\nGROUP BY " + pycompat::join(", ", keys);
  }
  return out;
}

std::string main_body(const WrapperInput& in, const StageParams& p, const IdentifierWriter& wi) {
  std::string out = "SELECT\n";
  for (const std::string& k : in.features_key) out += "s." + wi(k) + ", ";
  for (const std::string& f : in.features_any_value) out += "s." + wi(f) + ", ";
  out += "COALESCE(p." + wi(in.feature) + (in.zero_rows ? ", z." + wi(in.feature) : "") +
         ", ARRAY[]) AS " + wi(in.feature) + "\nFROM " + p.ph(p.layer - 1) + " s\nLEFT JOIN " +
         p.ph(p.layer, "packing") + " p ON ";
  // A NULL key is a group of its own, as the source's GROUP BY makes it.
  auto on_keys = [&](const std::string& packed) {
    if (in.features_key.empty()) return std::string("TRUE");
    std::vector<std::string> on;
    for (const std::string& k : in.features_key)
      on.push_back(packed + "." + wi(key_alias(in, k)) + " IS NOT DISTINCT FROM s." + wi(k));
    return pycompat::join(" AND ", on);
  };
  out += on_keys("p");
  if (in.zero_rows)
    out += "\nLEFT JOIN " + p.ph(p.layer, "zero_packing") + " z ON " +
           (in.zero_per_key ? on_keys("z") : "TRUE");
  return out;
}

std::string replace_all(std::string body, const std::string& from, const std::string& to) {
  for (std::size_t at = body.find(from); at != std::string::npos;
       at = body.find(from, at + to.size()))
    body.replace(at, from.size(), to);
  return body;
}

// Registers SOURCE, TRANSFORMATION, PACKING and MAIN; outside the root plan also returns
// them as CTE text whose tokens are the nested plan's fixed names.
struct ZeroRows {
  std::string inner_sql;
  std::string packing;
  // With `zero_per_key`: the one row of each key of the stage's input, under the names the
  // inner query reads the keys by.
  std::string keys;
};

std::string keys_body(const WrapperInput& in, const StageParams& p, const IdentifierWriter& wi) {
  std::vector<std::string> items;
  std::vector<std::string> keys;
  for (const std::string& k : in.features_key) {
    const std::string alias = key_alias(in, k);
    items.push_back(wi(k) + (alias != k ? " AS " + wi(alias) : ""));
    keys.push_back(wi(k));
  }
  return "SELECT " + pycompat::join(", ", items) + "\nFROM " + p.ph(p.layer - 1) + "\nGROUP BY " +
         pycompat::join(", ", keys);
}

std::string finish_stage(const StageParams& p, const WrapperInput& in, std::string source,
                         const std::string& inner_sql, std::string packing, std::string main,
                         std::optional<ZeroRows> zero) {
  const std::string stage_feature = p.stage_feature_or(in.feature);
  const shared::CteTypeEnum kind = shared::CteTypeEnum::TRANSFORM_U;
  const std::string prev = p.layer > 0 ? p.ph(p.layer - 1) : std::string();
  const std::string source_ph = p.ph(p.layer, "source");
  const std::string transformation_ph = p.ph(p.layer, "transformation");
  const std::string packing_ph = p.ph(p.layer, "packing");
  const std::string inner_source_ref = "CTE_SOURCE_" + in.feature;
  const std::string packing_name = in.features_key.empty() ? "PACKING_" + in.feature : "PACKING";
  // The CTEs over no elements, and their keys, are asked a name for only when the stage has
  // them: a name asked for and never given a CTE is reported at assembly as unresolved.
  const bool per_key = zero && !zero->keys.empty();
  const std::string zero_transformation_ph = zero ? p.ph(p.layer, "zero_transformation") : "";
  const std::string zero_packing_ph = zero ? p.ph(p.layer, "zero_packing") : "";
  const std::string zero_keys_ph = per_key ? p.ph(p.layer, "zero_keys") : "";
  const std::string inner_keys_ref = "CTE_KEYS_" + in.feature;
  std::string transformation = inner_sql;
  if (p.is_root_stage_plan) {
    // Lines that start inside a literal of the inner SQL keep their text.
    transformation = sqltext::indent_nonempty_lines(transformation, 1, p.language);
    if (zero) zero->inner_sql = sqltext::indent_nonempty_lines(zero->inner_sql, 1, p.language);
  } else {
    std::vector<std::pair<std::string, std::string>> names;
    if (p.layer > 0) names.emplace_back(prev, p.cte_prefix + std::to_string(p.layer - 1));
    names.emplace_back(transformation_ph, "TRANSFORMATION");
    names.emplace_back(packing_ph, packing_name);
    if (zero) {
      names.emplace_back(zero_transformation_ph, "ZERO_TRANSFORMATION");
      names.emplace_back(zero_packing_ph, "ZERO_" + packing_name);
    }
    std::vector<std::string*> bodies{&source, &packing, &main};
    if (zero) bodies.push_back(&zero->packing);
    if (per_key) bodies.push_back(&zero->keys);
    for (std::string* body : bodies)
      for (const auto& [token, name] : names) *body = replace_all(*body, token, name);
  }
  std::vector<std::string> source_deps;
  if (p.layer > 0) source_deps.push_back(prev);
  const std::string source_name =
      p.stage_plan->register_cte(source_ph, source, source_deps, kind, stage_feature, p.query_path);
  p.stage_plan->_placeholder_to_name.set(inner_source_ref, source_name);
  p.stage_plan->register_cte(transformation_ph, transformation, {source_ph}, kind, stage_feature,
                             p.query_path);
  p.stage_plan->register_cte(packing_ph, packing, {transformation_ph}, kind, stage_feature,
                             p.query_path);
  std::vector<std::string> main_deps;
  if (p.layer > 0) main_deps.push_back(prev);
  main_deps.push_back(packing_ph);
  if (zero) {
    std::vector<std::string> zero_deps{source_ph};
    if (per_key) {
      const std::string keys_name = p.stage_plan->register_cte(
          zero_keys_ph, zero->keys, source_deps, kind, stage_feature, p.query_path);
      p.stage_plan->_placeholder_to_name.set(inner_keys_ref, keys_name);
      zero_deps = {zero_keys_ph};
    }
    p.stage_plan->register_cte(zero_transformation_ph, zero->inner_sql, zero_deps, kind,
                               stage_feature, p.query_path);
    p.stage_plan->register_cte(zero_packing_ph, zero->packing, {zero_transformation_ph}, kind,
                               stage_feature, p.query_path);
    main_deps.push_back(zero_packing_ph);
  }
  p.stage_plan->register_cte(p.ph(p.layer), main, main_deps, kind, stage_feature, p.query_path);
  if (p.is_root_stage_plan) return "";
  std::string text = inner_source_ref + " AS (\n" + source + "\n), \nTRANSFORMATION AS (\n" +
                     transformation + "\n), \n" + packing_name + " AS (\n" + packing + "\n), \n";
  if (per_key) text += inner_keys_ref + " AS (\n" + zero->keys + "\n), \n";
  if (zero) {
    text += "ZERO_TRANSFORMATION AS (\n" + zero->inner_sql + "\n), \nZERO_" + packing_name +
            " AS (\n" + zero->packing + "\n), \n";
  }
  return text + p.legacy_fragment(p.legacy_name(), main);
}

// The inner query's SQL as the tree the TRANSFORMATION CTE holds; its read of the SOURCE
// CTE stays a table reference by name.
sqltree::NodePtr parse_inner_tree(const std::string& sql, LanguageEnum language) {
  sqlg::ensure_sqlg_dialects();
  const std::string dialect = sqlg::dialect_name(language);
  try {
    sqltree::NodePtr tree = sqltree::parse_one(sql, dialect);
    // The outer tree names the inner query's columns in upper case, and DataFusion's
    // generator refuses two spellings of one name: the inner names are spelt as the outer
    // tree's, and both fold to one written name.
    if (language == LanguageEnum::DATAFUSION) {
      for (const sqltree::NodePtr& id : tree->find_all(sqltree::Kind::Identifier))
        id->set(sqltree::Key::this_, pycompat::upper(id->name()));
    }
    return tree;
  } catch (const sqltree::SqlTreeError& e) {
    throw shared::ApplicationException(
        "TRANSFORM-U-INNER-PARSE-FAILED",
        "SQL emission could not read the inner TRANSFORM query written for " +
            std::string(shared::enum_name(language)) + ": " + e.what());
  }
}

}  // namespace

// --- public entries ----------------------------------------------------------------------------

namespace {

// The upper-cased fields of the rows of the array `name` that hold one value over its
// elements: those a CARRY adds, kept through an EXTEND and through the EXTRACT that an
// EXTEND is rewritten to when it takes them from the base's field of the same name.
std::vector<std::string> carried_fields_of(const std::string& name, const LocalFeatures& lf,
                                           std::set<std::string>& seen) {
  const Feature* feature = lf.get(name);
  if (feature == nullptr || !seen.insert(name).second) return {};
  const std::string& function = feature->function;
  if (function != "CARRY" && function != "EXTEND" && function != "EXTRACT") return {};
  const ExprPtr base = feature->param("base");
  if (!base || !base->is_identifier()) return {};
  std::vector<std::string> from_base = carried_fields_of(base->get_value_identifier(), lf, seen);
  const std::vector<datamodel::RowField> rows = element_fields(model::get_feature_type(name, lf));
  std::vector<std::string> names;
  for (const datamodel::RowField& f : rows) names.push_back(pycompat::upper(f.name));
  std::vector<std::string> out;
  if (function == "EXTRACT") {
    // Output field i is read from the base's field i of the "fields" list.
    const ExprPtr read = feature->param("fields");
    std::vector<std::string> sources;
    if (read && read->is_array())
      for (const ExprPtr& item : read->get_inner_exprs(&lf))
        sources.push_back(pycompat::upper(item->get_value_str()));
    for (std::size_t i = 0; i < names.size() && i < sources.size(); ++i)
      if (sources[i] == names[i] && contains(from_base, names[i])) out.push_back(names[i]);
    return out;
  }
  for (const std::string& field : from_base)
    if (contains(names, field)) out.push_back(field);
  if (function == "CARRY") {
    // A CARRY adds its values after its base's fields.
    const ExprPtr add = feature->param("add");
    const std::size_t added = std::min(add ? add->get_inner_exprs(&lf).size() : 0, names.size());
    for (std::size_t i = names.size() - added; i < names.size(); ++i)
      if (!contains(out, names[i])) out.push_back(names[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> transform_carried_field_names(const std::string& feature_name,
                                                       const LocalFeatures& lf) {
  const ExprPtr array = model::get_feature_param(feature_name, "from", lf);
  if (!array || !array->is_identifier()) return {};
  std::set<std::string> seen;
  return carried_fields_of(array->get_value_identifier(), lf, seen);
}

std::set<std::string> transform_base_field_names(const std::string& feature_name,
                                                 const LocalFeatures& lf) {
  std::set<std::string> out;
  for (const datamodel::RowField& f : from_fields(feature_name, lf))
    out.insert(pycompat::upper(f.name));
  return out;
}

std::vector<std::string> transform_import_names(const std::string& feature_name,
                                                const LocalFeatures& lf) {
  std::vector<std::string> out;
  const Feature& f = model::get_feature(feature_name, lf);
  const ExprPtr imports = f.param("imports");
  if (!imports) return out;
  for (const ExprPtr& item : imports->get_inner_exprs(&lf)) {
    out.push_back(item->is_identifier() ? item->get_value_identifier()
                                        : text_of(item->get_value()));
  }
  return out;
}

std::string transform_raw_query(const std::string& feature_name, const LocalFeatures& lf) {
  std::string text = text_of(model::get_feature_param(feature_name, "raw_query", lf)->get_value());
  return replace_all(std::move(text), "''", "'");
}

namespace {

// The namespace the statement that defined `feature` names by USE without an alias, upper-cased
// and followed by a dot, or an empty text.
std::string unnamed_used_namespace(const Feature& feature) {
  if (!feature.properties.is_dict()) return {};
  const std::optional<std::string> unnamed = used_namespaces(feature.properties.as_dict()).unnamed;
  return unnamed ? *unnamed + "." : std::string();
}

}  // namespace

namespace {

// The aliases that the statement which wrote the TRANSFORM `feature_name` declared, as
// (namespace, alias): by USE (recorded with the feature) and by FROM (the enclosing
// statement's). None for a stored TRANSFORM, one read from the registry or one a CREATE
// stores: it is read without the statement that wrote it, so that a body reading the aliases
// could not be read back.
NamespaceMappings transform_body_alias_mappings(const std::string& feature_name,
                                                const LocalFeatures& lf) {
  NamespaceMappings out;
  const Feature& feature = model::get_feature(feature_name, lf);
  // One read from the registry holds no properties of a statement.
  if (!feature.properties.is_dict() || registry::is_persistent(feature)) return out;
  for (auto& [alias, ns] : used_namespaces(feature.properties.as_dict()).aliases)
    out.emplace_back(std::move(ns), std::move(alias));
  if (const NamespaceContext* statement = enclosing_statement_namespaces()) {
    for (const NamespaceMapping& from : statement->ns_from)
      if (from.second) out.push_back(from);
  }
  return out;
}

}  // namespace

TransformBodyAliases transform_body_aliases_of(const std::string& feature_name,
                                               const LocalFeatures& lf) {
  return TransformBodyAliases(transform_body_alias_mappings(feature_name, lf));
}

std::vector<std::pair<std::string, std::string>> import_names_in_namespace(
    const std::vector<std::string>& imports, const std::string& outer, const LocalFeatures& lf) {
  std::vector<std::pair<std::string, std::string>> out;
  // A TRANSFORM of the registry is read without the USE of the statement that created it, so
  // only one of the request (whose name has no namespace) reads the names of a USE; the USE is
  // looked up once an import has a namespace.
  const std::size_t dot = outer.rfind('.');
  const std::string_view created_in(outer.data(), dot == std::string::npos ? 0 : dot + 1);
  std::optional<std::string> used;
  for (const std::string& name : imports) {
    std::size_t start = 0;
    if (!created_in.empty()) {
      if (name.starts_with(created_in)) start = created_in.size();
    } else if (name.find('.') != std::string::npos) {
      if (!used) used = unnamed_used_namespace(model::get_feature(outer, lf));
      if (!used->empty() && name.starts_with(*used)) start = used->size();
    }
    if (start == 0) continue;
    std::string inner = name.substr(start);
    if (inner.find('.') != std::string::npos || lf.contains(inner)) continue;
    out.emplace_back(std::move(inner), name);
  }
  return out;
}

FeaturePtr import_alias(const std::string& name, const std::string& target) {
  datamodel::Params params;
  params.set("feature", datamodel::IdentifierExpr(target));
  return std::make_shared<Feature>(datamodel::create_feature_or_raise(
      {.name = name, .function = "ALIAS", .params = std::move(params)}));
}

std::vector<std::pair<std::string, FeaturePtr>> namespace_import_aliases(
    const std::vector<std::string>& copied, const std::vector<std::string>& row_imports,
    const std::string& outer, const LocalFeatures& lf,
    const std::map<std::string, std::string>* row_renames) {
  std::vector<std::pair<std::string, FeaturePtr>> out;
  for (auto& [inner, name] : import_names_in_namespace(copied, outer, lf)) {
    // A MACRO is called, and a call reads the MACRO it names, not an ALIAS of it: the inner
    // query calls a copy under the name (its base and inputs keep their full names).
    const Feature& imported = model::get_feature(name, lf);
    FeaturePtr alias = imported.function == "MACRO"
                           ? std::make_shared<Feature>(datamodel::create_feature_or_raise(
                                 {.name = inner, .function = "MACRO", .params = imported.params}))
                           : import_alias(inner, name);
    out.emplace_back(std::move(inner), std::move(alias));
  }
  for (auto& [inner, name] : import_names_in_namespace(row_imports, outer, lf)) {
    FeaturePtr alias = import_alias(inner, row_renames ? alias_of(name, *row_renames) : name);
    out.emplace_back(std::move(inner), std::move(alias));
  }
  return out;
}

namespace {

// The features of `walk` (the upstream of `root`) that `root` reads other than through a
// binding; all of them when the walk meets no binding. A binding of the outer query (the FOR
// clause's BIND_VALUES of an input that an imported MACRO names as its formal) is not the
// inner query's, which binds its inputs to the rows of the array: copied in, it bound such an
// input a second time, and the table it compiles bound it again without end.
std::optional<std::set<FeatureName>> read_other_than_through_bindings(
    const FeatureName& root, const std::vector<FeatureName>& walk, LocalFeatures& lf) {
  const auto is_binding = [&lf](const FeatureName& name) {
    return model::is_binding_function(model::get_feature_function(name, lf));
  };
  if (std::none_of(walk.begin(), walk.end(), is_binding)) return std::nullopt;
  std::set<FeatureName> read;
  std::vector<FeatureName> stack{root};
  while (!stack.empty()) {
    const FeatureName name = std::move(stack.back());
    stack.pop_back();
    for (FeatureName& dep : compute_direct_dependencies(name, lf, nullptr, true))
      if (!is_binding(dep) && read.insert(dep).second) stack.push_back(std::move(dep));
  }
  return read;
}

}  // namespace

datamodel::OrderedMap<FeaturePtr> determine_imports_and_their_dependencies(
    const std::vector<std::string>& imports, LocalFeatures& lf, const std::string& outer) {
  datamodel::OrderedMap<FeaturePtr> out;
  static constexpr pycompat::StrKey kModeTemporary("mode_temporary");
  auto store = [&](const std::string& name) {
    if (out.contains(name)) return;
    FeaturePtr f = lf.get_ptr(name);
    if (!f) f = std::make_shared<Feature>(model::get_feature(name, lf));
    // An imported feature is a definition the inner query reads, not one of its statements:
    // one that a CREATE FEATURES batch marks for persistence is imported without its
    // statement properties, so that compiling the inner query (to type the TRANSFORM
    // before the batch is stored) persists nothing of its own.
    if (f->properties.is_dict() && f->properties.as_dict().find(kModeTemporary) != nullptr) {
      auto unmarked = std::make_shared<Feature>(*f);
      unmarked->properties = pycompat::Value();
      f = std::move(unmarked);
    }
    out.set(name, std::move(f));
  };
  for (const std::string& name : imports) {
    store(name);
    const std::vector<FeatureName> walk = get_upstream_dependencies({name}, lf, nullptr, true);
    check_import_purity(outer, name, walk, lf);
    // A MACRO's formals are inputs that its calls replace, whatever the outer query binds to
    // them: a formal whose outer binding has been rewritten into a read of the FOR clause's
    // table is copied as the input it is, not as that read, which reaches a table the inner
    // query does not have.
    const Feature& imported = model::get_feature(name, lf);
    if (const ExprPtr formals = imported.function == "MACRO" ? imported.param("inputs") : nullptr) {
      for (const ExprPtr& e : formals->get_inner_exprs(&lf)) {
        const std::optional<std::string> formal = e->get_value_feature_name();
        if (!formal || out.contains(*formal) || model::get_feature_function(*formal, lf) == "INPUT")
          continue;
        datamodel::FeatureArgs input;
        input.name = *formal;
        input.function = "INPUT";
        input.params.set("type", datamodel::TypeLiteralExpr(model::get_feature_type(*formal, lf)));
        out.set(*formal,
                std::make_shared<Feature>(datamodel::create_feature_or_raise(std::move(input))));
      }
    }
    const std::optional<std::set<FeatureName>> read =
        read_other_than_through_bindings(name, walk, lf);
    for (const FeatureName& dep : walk)
      if (!read || read->contains(dep)) store(dep);
  }
  return out;
}

RowValueReads transform_row_value_reads(const std::vector<std::string>& row_values,
                                        LocalFeatures& outer_lf) {
  RowValueReads out;
  for (const std::string& value : row_values) {
    std::set<std::string>& read = out[pycompat::upper(value)];
    for (const FeatureName& d : get_upstream_dependencies({value}, outer_lf, nullptr, true))
      read.insert(pycompat::upper(d));
  }
  return out;
}

void _check_transform_inner_variants_of_row_values(LocalFeatures& inner, const RowValueReads& reads,
                                                   const std::string& outer,
                                                   const LocalFeatures& outer_lf) {
  if (reads.empty()) return;
  for (const auto& [name, feature] : inner.iter_all()) {
    if (feature->function != "VARIANT") continue;
    const ExprPtr base = feature->param("base");
    const ExprPtr origin = feature->param("origin");
    if (!base || !origin || !base->is_identifier()) continue;
    // The imports that are values of the outer rows which the VARIANT's base reaches through
    // the inner query's own definitions.
    std::vector<std::string> values;
    std::set<std::string> seen;
    std::vector<std::string> stack{base->get_value_identifier()};
    while (!stack.empty()) {
      const std::string at = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(pycompat::upper(at)).second) continue;
      if (reads.contains(pycompat::upper(at)) && !inner.contains(at)) {
        values.push_back(at);
      } else if (inner.contains(at)) {
        for (FeatureName& d : compute_direct_dependencies(at, inner, nullptr, true))
          stack.push_back(std::move(d));
      }
    }
    for (const ExprPtr& e : origin->get_inner_exprs(&inner)) {
      const std::optional<std::string> replaced = e->get_value_feature_name();
      if (!replaced || inner.contains(*replaced)) continue;
      for (const std::string& value : values) {
        if (!reads.at(pycompat::upper(value)).contains(pycompat::upper(*replaced))) continue;
        // Both are features of the outer query, named as it writes them.
        const std::vector<std::string> labels =
            readable_feature_names({*replaced, value}, &outer_lf);
        const std::string& replaced_label = labels[0];
        const std::string& value_label = labels[1];
        throw shared::UserException(
            "TRANSFORM-VARIANT-OF-ROW-VALUE",
            "VARIANT() in the inner query of " + feature_label(outer, &outer_lf) + " replaces " +
                replaced_label + ", which the imported " + value_label +
                " reads in the outer query: inside TRANSFORM() " + value_label +
                " is its value on each outer row, not its formula, so the replacement cannot "
                "reach it.",
            datamodel::locations_to_value(datamodel::feature_name_to_location(name, &inner)),
            pycompat::Value::dict(
                {{"hint", "Write the formula of " + value_label +
                              " over the field in the inner query, or import a MACRO of that "
                              "formula over " +
                              replaced_label + " and call it on the field."}}));
      }
    }
  }
}

std::vector<MacroOverRowValue> transform_macros_over_row_values(
    const std::vector<std::string>& copied, const std::vector<std::string>& row_values,
    LocalFeatures& outer_lf) {
  std::vector<MacroOverRowValue> out;
  if (row_values.empty()) return out;
  const RowValueReads reads = transform_row_value_reads(row_values, outer_lf);
  for (const std::string& import : copied) {
    const Feature& macro = model::get_feature(import, outer_lf);
    const ExprPtr formals = macro.function == "MACRO" ? macro.param("inputs") : nullptr;
    if (!formals) continue;
    std::set<std::string> replaced;
    for (const ExprPtr& e : formals->get_inner_exprs(&outer_lf))
      if (const std::optional<std::string> formal = e->get_value_feature_name())
        replaced.insert(pycompat::upper(*formal));
    // A value of the outer rows that the MACRO reads beside its formals stays that value; one
    // that reads a formal would need its formula.
    for (const FeatureName& d : get_upstream_dependencies({import}, outer_lf, nullptr, true)) {
      const auto value = reads.find(pycompat::upper(d));
      if (value == reads.end() ||
          std::none_of(replaced.begin(), replaced.end(),
                       [&](const std::string& f) { return value->second.contains(f); }))
        continue;
      out.push_back({import, std::string(d)});
      break;
    }
  }
  return out;
}

namespace {

// The upper-cased names that the calls of `features` name, at any depth of a definition.
std::set<std::string> called_names(const LocalFeatures& features) {
  std::set<std::string> out;
  const auto visit = [&](const auto& self, const Feature& feature) -> void {
    if (feature.function == "POTENTIAL-MACRO-OR-UDF") {
      if (const ExprPtr function = feature.param("function"); function && function->is_identifier())
        out.insert(pycompat::upper(function->get_value_str()));
    }
    for (const auto& [unnamed, held] : feature.unnamed_dependencies)
      if (held) self(self, *held);
  };
  for (const auto& [name, feature] : features.iter_all()) visit(visit, *feature);
  return out;
}

}  // namespace

void _check_transform_imported_macros_over_row_values(const std::vector<MacroOverRowValue>& macros,
                                                      const LocalFeatures& parsed,
                                                      const LocalFeatures& imported,
                                                      const std::string& outer,
                                                      const LocalFeatures& outer_lf) {
  if (macros.empty()) return;
  std::set<std::string> called = called_names(parsed);
  called.merge(called_names(imported));
  for (const auto& [import, d] : macros) {
    if (!called.contains(pycompat::upper(import))) continue;
    // Both are features of the outer query, named as it writes them.
    const std::vector<std::string> labels = readable_feature_names({import, d}, &outer_lf);
    const std::string& macro = labels[0];
    const std::string& value = labels[1];
    throw shared::UserException(
        "TRANSFORM-MACRO-OVER-ROW-VALUE",
        "The MACRO " + macro + " that " + feature_label(outer, &outer_lf) + " imports reads " +
            value + ", which it imports as well and which reads an input of " + macro +
            ": inside TRANSFORM() " + value +
            " is its value on each outer row, not its formula, so a call of " + macro +
            " cannot replace that input in it.",
        datamodel::locations_to_value(datamodel::feature_name_to_location(outer, &outer_lf)),
        pycompat::Value::dict({{"hint", "Define " + macro + " over the formula of " + value +
                                            " (MACRO(<formula> USING ...))."}}));
  }
}

void _check_transform_inner_query_name_collisions(const LocalFeatures& inner,
                                                  const std::set<std::string>& base_field_names,
                                                  const std::string& outer,
                                                  const LocalFeatures& outer_lf) {
  const std::string label = feature_label(outer, &outer_lf);
  for (const auto& [name, feature] : inner.iter_all()) {
    if (feature->function == "INPUT" || !base_field_names.contains(pycompat::upper(name))) continue;
    const std::string lower = pycompat::lower(name);
    throw shared::UserException(
        "TRANSFORM-OUTPUT-SHADOWS-INPUT",
        "TRANSFORM_U() inner SELECT must not reuse a base row field name as a top-level output "
        "alias when defining " +
            label + "; " + readable_feature_names({name}, &inner).front() +
            " shadows the input field.",
        pycompat::Value(),
        pycompat::Value::dict(
            {{"hint", "Use a distinct alias for the result column (for example 'SELECT SUM(" +
                          lower + ") AS " + lower + "_result')."}}));
  }
}

std::string query_transform_u(const std::string& feature,
                              const std::vector<std::string>& features_to_report,
                              const StageParams& p, const std::optional<std::string>&,
                              LocalFeatures& lf) {
  WrapperInput in;
  in.feature = feature;
  for (const ExprPtr& e :
       model::get_feature_param(feature, "feature_keys", lf)->get_inner_exprs(&lf))
    if (std::optional<std::string> n = e->get_value_feature_name()) in.features_key.push_back(*n);
  in.base = model::get_feature_param(feature, "from", lf)->get_value_identifier();
  if (const ExprPtr one = model::get_feature(feature, lf).param("one_value"))
    in.one_value = one->is_literal() && one->get_value().truthy();
  // The reported features the inner query needs: the keys and what the transform depends on.
  std::set<std::string> carry(in.features_key.begin(), in.features_key.end());
  // A dependency whose type holds UNSPECIFIED (an empty array literal under its cast) is no
  // column a query can hold: only the typed value made of it is carried.
  for (const FeatureName& d : get_upstream_dependencies({feature}, lf, nullptr, false)) {
    const datamodel::TypePtr type = model::get_feature_type(d, lf);
    if (!type || !datamodel::holds_unspecified_type(*type)) carry.insert(d);
  }
  carry.erase(in.base);
  for (const std::string& f : features_to_report)
    if (carry.contains(f) && !contains(in.features_source_outer, f))
      in.features_source_outer.push_back(f);
  for (const std::string& k : in.features_key)
    if (!contains(in.features_source_outer, k)) in.features_source_outer.push_back(k);
  std::vector<std::string> row_imports;
  for (const std::string& name : transform_import_names(feature, lf))
    if (contains(in.features_key, name)) row_imports.push_back(name);
  const InnerQuery inner =
      compile_inner_query(feature, in.features_source_outer, in.features_key, lf, row_imports);
  if (inner.carries_array) in.features_source_outer.push_back(in.base);
  in.ordinal = inner.ordinal;
  in.outer_renames = inner.outer_renames;
  in.inner_has_aggregation = inner.inner_has_aggregation;
  // An inner total gives one row over an array without elements, which SOURCE has no row
  // of: the same query compiled over no rows gives that row.
  std::optional<InnerQuery> zero;
  if (inner.inner_has_total) zero = compile_inner_query(feature, {}, {}, lf, row_imports, true);
  // That row is one for all the outer rows: one that reads a value of the outer rows (a key)
  // is compiled again over one row of each key that no aggregate counts, so that each key has
  // its own. One that selects an element gives no row over no elements: the empty array.
  if (zero && zero->reads_row_import) {
    zero =
        compile_inner_query(feature, in.features_key, in.features_key, lf, row_imports, true, true);
    in.zero_per_key = !zero->selects_element;
    if (!in.zero_per_key) zero.reset();
  }
  in.zero_rows = zero.has_value();
  for (const std::string& f : features_to_report)
    if (!contains(in.features_key, f)) in.features_any_value.push_back(f);

  if (sqlg::TreeStage* tree = p.sqlg_stage) {
    sqlg::TransformUShape shape{
        .feature_final = feature,
        .feature_base = in.base,
        .features_key = in.features_key,
        .features_any_value = in.features_any_value,
        .features_source_outer = in.features_source_outer,
        .outer_renames = in.outer_renames,
        .inner_has_aggregation = in.inner_has_aggregation,
        .one_value = in.one_value,
        .ordinal = in.ordinal,
        .inner_tree = parse_inner_tree(inner.sql, tree->ctx.language),
        .inner_query_attributes = &inner.query_attributes,
        .list_of_fields_final = element_fields(model::get_feature_type(feature, lf)),
        .zero_rows_tree = zero ? parse_inner_tree(zero->sql, tree->ctx.language) : nullptr,
        .zero_rows_query_attributes = zero ? &zero->query_attributes : nullptr,
        .zero_rows_has_aggregation = zero && zero->inner_has_aggregation,
        .zero_rows_per_key = zero && in.zero_per_key};
    const sqlg::TransformUTail tail{.plan = tree->plan,
                                    .ctx = tree->ctx,
                                    .layer = p.layer,
                                    .cte_prefix = p.cte_prefix,
                                    .ph = tree->ph,
                                    .cte_type = shared::CteTypeEnum::TRANSFORM_U,
                                    .feature_name_for_stage = p.feature_name_for_stage};
    tree->main_name = sqlg::emit_transform_u_sqlglot(tail, shape);
    return "";
  }
  const LanguageEnum language = p.language;
  const IdentifierWriter wi = wi_sql_factory(language);
  const IdentifierWriter wi_clean = wi_sql_clean_factory(language);
  const std::vector<datamodel::RowField> base_fields =
      element_fields(model::get_feature_type(in.base, lf));
  const std::vector<datamodel::RowField> final_fields =
      element_fields(model::get_feature_type(feature, lf));
  std::string source = source_body(in, p, wi, base_fields);
  std::string packing =
      packing_body(in, p, wi, wi_clean, inner.query_attributes, final_fields, lf, "transformation");
  std::string main = main_body(in, p, wi);
  std::optional<ZeroRows> zero_rows;
  if (zero) {
    WrapperInput over_none = in;
    if (!in.zero_per_key) over_none.features_key.clear();
    over_none.inner_has_aggregation = zero->inner_has_aggregation;
    zero_rows = ZeroRows{zero->sql,
                         packing_body(over_none, p, wi, wi_clean, zero->query_attributes,
                                      final_fields, lf, "zero_transformation"),
                         in.zero_per_key ? keys_body(in, p, wi) : std::string()};
  }
  return finish_stage(p, in, std::move(source), inner.sql, std::move(packing), std::move(main),
                      std::move(zero_rows));
}

}  // namespace lumora::translator
