// The aggregation keys of TRANSFORM_U and ARRAY_MERGE_JOIN features.

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {

using datamodel::ExprPtr;
using datamodel::FeatureName;
using datamodel::LocalFeatures;

namespace {

void set_feature_keys(LocalFeatures& lf, datamodel::Feature& feature,
                      const std::vector<FeatureName>& keys) {
  feature.params.set("feature_keys", datamodel::feature_names_to_expr(keys));
  std::vector<FeatureName>& intermediary = lf.intermediary_nodes();
  intermediary.insert(intermediary.end(), keys.begin(), keys.end());
}

std::vector<FeatureName> upstream_inputs(const FeatureName& name, LocalFeatures& lf) {
  return get_input_features_from_dependencies(name, lf, false);
}

void add_once(std::vector<FeatureName>& names, const FeatureName& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// A walk over what features read, depth first, each feature once, from the features on
// `stack`: `step` is given each feature and the stack, onto which it puts what the walk
// follows from that feature (its direct dependencies, the GROUP BY keys of an aggregate, or
// nothing), and returns false to end the walk there.
template <class Step>
void walk_reads(std::vector<FeatureName> stack, std::set<FeatureName> seen, Step&& step) {
  while (!stack.empty()) {
    FeatureName current = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(current).second) continue;
    if (!step(current, stack)) return;
  }
}

void push_direct_dependencies(const FeatureName& name, LocalFeatures& lf,
                              std::vector<FeatureName>& stack) {
  for (FeatureName& d : compute_direct_dependencies(name, lf, nullptr, false))
    stack.push_back(std::move(d));
}

// The GROUP BY keys of an aggregate, in the order written; none for a feature that
// aggregates nothing.
std::optional<std::vector<FeatureName>> aggregate_group_keys(const FeatureName& name,
                                                             const LocalFeatures& lf) {
  const datamodel::Feature* feature = lf.get(name);
  if (feature == nullptr ||
      (feature->function != "AGGREGATE" && !registry::is_aggregate_function(feature->function)))
    return std::nullopt;
  std::vector<FeatureName> keys;
  const ExprPtr group_by = feature->param("group_by");
  if (group_by && !group_by->is_empty()) {
    for (const ExprPtr& key : group_by->get_inner_exprs(&lf))
      if (std::optional<FeatureName> n = key->get_value_feature_name()) keys.push_back(*n);
  }
  return keys;
}

}  // namespace

namespace {

// What the walk from an array stage's feature finds behind it: whether it reaches a value of
// each input row (an input, or a window or a row source that reads none, which differ from
// row to row all the same) other than through an aggregate, whether it reaches aggregates,
// and the GROUP BY keys of those aggregates in the order met.
struct StageGrain {
  bool per_row = false;
  bool aggregates = false;
  std::vector<FeatureName> group_keys;
};

StageGrain stage_grain(const FeatureName& name, LocalFeatures& lf) {
  StageGrain grain;
  walk_reads(compute_direct_dependencies(name, lf, nullptr, false), {name},
             [&](const FeatureName& current, std::vector<FeatureName>& stack) {
               const std::string function = model::get_feature_function(current, lf);
               if (function == "INPUT" || registry::is_window_function(function) ||
                   name_in(kMultiRowFunctions, function)) {
                 grain.per_row = true;
                 return false;
               }
               if (const auto keys = aggregate_group_keys(current, lf)) {
                 grain.aggregates = true;
                 for (const FeatureName& key : *keys) add_once(grain.group_keys, key);
               } else {
                 push_direct_dependencies(current, lf, stack);
               }
               return true;
             });
  return grain;
}

}  // namespace

std::optional<std::vector<FeatureName>> grouped_stage_keys(const FeatureName& name,
                                                           LocalFeatures& lf) {
  StageGrain grain = stage_grain(name, lf);
  if (grain.per_row || grain.group_keys.empty()) return std::nullopt;
  return std::move(grain.group_keys);
}

namespace {

// The windows a feature reads other than through an aggregate or another window. Rows of
// equal inputs differ in a window (ROW_NUMBER() over repeated values), and so in an array
// built from it: a stage over such an array gathers its rows by the windows beside the
// inputs, where by the inputs alone the rows of one input shared the array of one of them.
std::vector<FeatureName> windows_read(const FeatureName& name, LocalFeatures& lf) {
  std::vector<FeatureName> windows;
  walk_reads(compute_direct_dependencies(name, lf, nullptr, false), {name},
             [&](const FeatureName& current, std::vector<FeatureName>& stack) {
               const std::string function = model::get_feature_function(current, lf);
               if (registry::is_window_function(function)) {
                 add_once(windows, current);
               } else if (function != "INPUT" && !aggregate_group_keys(current, lf)) {
                 push_direct_dependencies(current, lf, stack);
               }
               return true;
             });
  return windows;
}

// The keys an array stage gathers its rows by: the GROUP BY keys of the aggregates it is
// computed from when it holds one value for each group, else the inputs upstream of it.
// A feature computed from aggregates without GROUP BY alone holds one value over all the
// rows: it gets no keys, and its stage is marked to read that one value once (every input row
// carries it), where keyed by the inputs behind the aggregates it kept a row for each of them.
std::vector<FeatureName> array_stage_keys(const FeatureName& name, LocalFeatures& lf,
                                          datamodel::Feature& feature) {
  StageGrain grain = stage_grain(name, lf);
  if (!grain.per_row && !grain.group_keys.empty()) return std::move(grain.group_keys);
  if (!grain.per_row && grain.aggregates) {
    feature.params.set("one_value", datamodel::Expression::Literal(pycompat::Value(true),
                                                                   shared::DataTypeEnum::BOOLEAN));
    return {};
  }
  std::vector<FeatureName> keys = upstream_inputs(name, lf);
  for (const FeatureName& window : windows_read(name, lf)) add_once(keys, window);
  return keys;
}

// The identifier a parameter holds, or none.
std::optional<FeatureName> identifier_param(const datamodel::Feature& f, std::string_view param) {
  const ExprPtr e = f.param(param);
  if (e && e->is_identifier()) return e->get_value_identifier();
  return std::nullopt;
}

// The feature a KEY names: an identifier or an inline feature, or a text of the feature type
// (FEATURE 'K'), which names the feature by its text as the names of IMPORT do.
std::optional<FeatureName> key_feature_name(const ExprPtr& by, const LocalFeatures& lf) {
  if (std::optional<FeatureName> name = by->get_value_feature_name()) return name;
  if (by->is_literal() && by->get_value().is_str()) {
    const datamodel::TypePtr type = by->get_type(&lf);
    if (type && type->is_feature()) return std::string(by->get_value().as_str());
  }
  return std::nullopt;
}

// The names a TRANSFORM imports: identifiers, or texts of the feature type (FEATURE 'Z').
std::vector<FeatureName> import_names(const datamodel::Feature& feature, const LocalFeatures& lf) {
  std::vector<FeatureName> out;
  const ExprPtr imports = feature.param("imports");
  if (!imports || imports->is_empty()) return out;
  for (const ExprPtr& item : imports->get_inner_exprs(&lf)) {
    if (item->is_identifier())
      out.push_back(item->get_value_identifier());
    else if (item->is_literal() && item->get_value().is_str())
      out.emplace_back(item->get_value().as_str());
  }
  return out;
}

// The keys with the imports that are values of the outer rows: the stage carries each such
// value into the inner query beside the keys, and gathers its rows by them too. `off_closure`
// is set when one of them lies outside the structural closure (reached through the IMPORT
// alone): as a key it is a column of the outer rows now, and what it reads (its inputs and
// their bindings) must be part of the closure that the table rewrite walks.
std::vector<FeatureName> with_row_imports(std::vector<FeatureName> keys,
                                          const datamodel::Feature& feature, LocalFeatures& lf,
                                          bool& off_closure) {
  for (const FeatureName& name : import_names(feature, lf)) {
    if (!import_reads_rows(name, lf)) continue;
    add_once(keys, name);
    const datamodel::ClosureTiers* tiers = lf.get_closure();
    if (tiers != nullptr && !tiers->in_structural_closure(name)) off_closure = true;
  }
  return keys;
}

// The first value of the rows that the array is computed from and the KEY does not determine:
// an input or a per-row value (a window, a row source) reached other than through the KEY or
// through an aggregate whose GROUP BY keys the KEY determines. None when every row of one KEY
// value holds the same array.
std::optional<FeatureName> value_beyond_key(const FeatureName& array, const FeatureName& key,
                                            LocalFeatures& lf) {
  std::optional<FeatureName> beyond;
  walk_reads({array}, {key}, [&](const FeatureName& current, std::vector<FeatureName>& stack) {
    const std::string function = model::get_feature_function(current, lf);
    if (function == "INPUT" || function == "EXTRACT_FROM_TABLE" ||
        registry::is_window_function(function) || name_in(kMultiRowFunctions, function)) {
      beyond = current;
      return false;
    }
    if (const auto keys = aggregate_group_keys(current, lf)) {
      stack.insert(stack.end(), keys->begin(), keys->end());
    } else {
      push_direct_dependencies(current, lf, stack);
    }
    return true;
  });
  return beyond;
}

}  // namespace

bool import_reads_rows(const FeatureName& name, LocalFeatures& lf) {
  // A MACRO is a formula the body calls, whose inputs the call replaces: it is copied into
  // the body with what it reads, never read as a value of the outer rows.
  if (model::get_feature_function(name, lf) == "MACRO") return false;
  std::vector<FeatureName> walk = get_upstream_dependencies({name}, lf, nullptr, true);
  walk.push_back(name);
  return std::any_of(walk.begin(), walk.end(), [&](const FeatureName& n) {
    const std::string function = model::get_feature_function(n, lf);
    return function == "INPUT" || function == "EXTRACT_FROM_TABLE" ||
           name_in(kMultiRowFunctions, function) || registry::is_aggregate_function(function) ||
           registry::is_window_function(function);
  });
}

void list_array_stage_nodes(LocalFeatures& lf) {
  if (!holds_function(lf, kArrayStageFunctions)) return;
  std::vector<FeatureName>& intermediary = lf.intermediary_nodes();
  std::vector<FeatureName>& isolated = lf.isolated_features();
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    const std::string& fn = feature->function;
    std::vector<FeatureName> inputs;
    if (fn == "UNNEST") {
      if (auto base = identifier_param(*feature, "base")) inputs.push_back(*base);
    } else if (fn == "TRANSFORM_U" || fn == "TRANSFORM_L") {
      if (auto from = identifier_param(*feature, "from")) inputs.push_back(*from);
    } else if (fn == "TRANSFORM_C") {
      // The correlated inner query reads the array by its column name: the array is a
      // column of an earlier layer, never inlined into the subquery's text.
      if (auto from = identifier_param(*feature, "from"); from && lf.contains(*from))
        add_once(intermediary, *from);
      continue;
    } else if (fn == "ARRAY_MERGE_JOIN_FN") {
      if (const ExprPtr arrays = feature->param("expressions")) {
        for (const ExprPtr& e : arrays->get_inner_exprs(&lf))
          if (e->is_identifier()) inputs.push_back(e->get_value_identifier());
      }
    } else {
      continue;
    }
    add_once(intermediary, name);
    add_once(isolated, name);
    for (const FeatureName& input : inputs)
      if (lf.contains(input)) add_once(intermediary, input);
  }
}

bool has_multi_row_source_in_query(const LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    if (name_in(kMultiRowFunctions, feature->function)) return true;
  }
  return false;
}

void rewrite_features_transform_u(LocalFeatures& lf) {
  bool row_import_off_closure = false;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (std::string_view(feature->function) != "TRANSFORM_U") continue;
    const ExprPtr by = model::get_feature_param(name, "by", lf);
    if (!model::is_empty_expr_universal(by, lf)) {
      const std::optional<FeatureName> key = key_feature_name(by, lf);
      // The refusals of the KEY point at its formula, written at the KEY (the place of that
      // unnamed feature) or defined by the request (J := K + 1 for KEY = J), else at the
      // TRANSFORM.
      const auto key_location = [&] {
        if (key &&
            (is_unnamed_feature_name(*key) ||
             (lf.contains(*key) && model::get_feature_function(*key, lf) != "INPUT")) &&
            !datamodel::feature_name_to_location(*key, &lf).empty())
          return model::feature_location(*key, lf);
        return model::feature_location(name, lf);
      };
      // A KEY written as a value has no feature whose values gather the rows.
      if (!key) {
        throw shared::UserException(
            "TRANSFORM-KEY-NOT-A-FEATURE",
            "The KEY of " + feature_label(name, &lf) +
                " does not name a feature; write KEY = a feature, or a formula of features, "
                "whose values tell the rows apart.",
            key_location(),
            pycompat::Value::dict(
                {{"feature_name", name}, {"feature_label", feature_label(name, &lf)}}));
      }
      // The stage reads one array for each KEY value: an array that differs between the rows of
      // one value would give all of them the array of any one row.
      // A value written in place of the array (TRANSFORM(TRUE USING ...)) varies with no row;
      // its type is refused when the TRANSFORM is typed.
      const datamodel::ExprPtr from = model::get_feature_param(name, "from", lf);
      const std::optional<FeatureName> beyond =
          from->is_identifier() ? value_beyond_key(from->get_value_identifier(), *key, lf)
                                : std::nullopt;
      if (beyond) {
        // A KEY computed from what the array is computed from (K + 1 over K) may gather the
        // rows of several values of it (K % 2): the value itself is the KEY that tells them apart.
        const bool computed = model::get_feature_function(*key, lf) != "INPUT";
        throw shared::UserException(
            "TRANSFORM-KEY-COARSER-THAN-ARRAY",
            "The array that " + feature_label(name, &lf) + " transforms is computed from " +
                feature_label(*beyond, &lf) + ", which its KEY " + feature_label(*key, &lf) +
                " does not determine: the rows of one KEY value may hold different arrays. " +
                (computed
                     ? "A KEY computed from other values is not taken to tell apart the "
                       "values it is computed from; write KEY = " +
                           readable_feature_names({*beyond}, &lf).front() + ", or leave KEY out."
                     : std::string("Write a KEY that the array is computed from, or leave "
                                   "KEY out.")),
            key_location(),
            pycompat::Value::dict({{"feature_name", name},
                                   {"feature_label", feature_label(name, &lf)},
                                   {"key", *key}}));
      }
      set_feature_keys(lf, *feature,
                       with_row_imports({*key}, *feature, lf, row_import_off_closure));
      continue;
    }
    std::vector<FeatureName> keys = with_row_imports(array_stage_keys(name, lf, *feature), *feature,
                                                     lf, row_import_off_closure);
    if (keys.empty() && !feature->param("one_value") && has_multi_row_source_in_query(lf)) {
      // The body of an iterative RECURSE is computed from one row, the previous level's,
      // bound as an input of its own: a TRANSFORM there that reads no input (an array of
      // constants) transforms its array once for that row.
      const std::string& one_row = shared::current_context().one_row_input;
      if (!one_row.empty() && lf.contains(one_row) &&
          model::get_feature_function(one_row, lf) == "INPUT") {
        set_feature_keys(lf, *feature, {one_row});
        continue;
      }
      throw shared::UserException(
          "TRANSFORM-MISSING-AGGREGATION-KEY",
          "TRANSFORM() with multi-row inputs requires KEY; no INPUT feature appears in the "
          "dependency chain when defining " +
              feature_label(name, &lf) + ".",
          model::feature_location(name, lf),
          pycompat::Value::dict(
              {{"feature_name", name}, {"feature_label", feature_label(name, &lf)}}));
    }
    set_feature_keys(lf, *feature, keys);
  }
  // The keys are set in place, which leaves the stored closure as it was.
  if (row_import_off_closure) lf.refresh_with_closure();
}

void bring_row_imports_into_closure(LocalFeatures& lf) {
  if (!holds_function(lf, {"TRANSFORM_U"})) return;
  const datamodel::ClosureTiers* tiers = lf.get_closure();
  if (tiers == nullptr) return;
  bool changed = false;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (std::string_view(feature->function) != "TRANSFORM_U") continue;
    const ExprPtr imports = feature->param("imports");
    if (!imports || imports->is_empty() || feature->param("feature_keys")) continue;
    std::vector<FeatureName> off;
    for (const FeatureName& imported : import_names(*feature, lf))
      if (!tiers->in_structural_closure(imported) && import_reads_rows(imported, lf))
        add_once(off, imported);
    if (off.empty()) continue;
    feature->params.set("feature_keys", datamodel::feature_names_to_expr(off));
    changed = true;
  }
  if (changed) lf.refresh_with_closure();
}

void rewrite_features_array_merge_join(LocalFeatures& lf) {
  if (!holds_function(lf, {"ARRAY_MERGE_JOIN_FN"})) return;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (feature->function != "ARRAY_MERGE_JOIN_FN") continue;
    set_feature_keys(lf, *feature, array_stage_keys(name, lf, *feature));
  }
}

}  // namespace lumora::translator::rewrites
