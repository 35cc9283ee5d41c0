// The output types of stage features, read from the feature model (see stage_types.hpp).

#include "lumora/_engine/components/translator/model/stage_types.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::TypePtr;

// A parameter of the feature, the empty expression when the definition has none.
ExprPtr param_or_empty(const std::string& feature_name, std::string_view param,
                       const LocalFeatures& lf) {
  const datamodel::Feature& feature = model::get_feature(feature_name, lf);
  const ExprPtr* e = feature.params.find(param);
  return e != nullptr && *e != nullptr ? *e : datamodel::Expression::Empty();
}

std::shared_ptr<LocalFeatures> _clean_catalog_source() { return shared::get_local_features_base(); }

namespace {

// The definitions an ARRAY_MERGE's ON predicate names (its `fields` list), by name.
datamodel::LocalFeatures field_definitions(const datamodel::ExprPtr& fields,
                                           const datamodel::LocalFeatures& lf) {
  datamodel::LocalFeatures definitions;
  for (const datamodel::ExprPtr& e : model::inner_exprs(fields, lf)) {
    if (const datamodel::ConstFeaturePtr f = e->get_value_feature(&lf))
      definitions.set(f->name, *f);
  }
  return definitions;
}

// Whether a binder of the set binds its features NESTED.
bool binds_nested(const datamodel::Feature& feature) {
  if (!name_in(kRelatedBindingFunctions, feature.function)) return false;
  const ExprPtr* nested = feature.params.find("nested");
  if (nested == nullptr || *nested == nullptr || !(*nested)->is_not_empty()) return false;
  const pycompat::Value& v = (*nested)->get_value();
  return v.is_bool() && v.as_bool();
}

// A lookup binds the one input its added feature rests on to the looked-up keys itself (its
// stage leaves the request's binders of that input out of its inner query), so a NESTED
// binding of that input in the request says nothing of the rows the added feature is
// computed over. Typed under it, an EXTEND ... ON over a row of that input found its key an
// inner one and no outer key at all. Drops from `scratch` the NESTED binders of that input
// when `add` rests on one input and aggregates nothing (an aggregate is computed over the
// rows its inputs are bound to, NESTED ones included).
void drop_nested_binders_of_lookup_key(const std::string& add, LocalFeatures& scratch) {
  const auto& all = scratch.iter_all();
  if (std::none_of(all.begin(), all.end(),
                   [](const auto& entry) { return entry.second && binds_nested(*entry.second); }))
    return;
  const NameList inputs = get_input_features_from_dependencies(
      add, scratch, false,
      FunctionNames(kRelatedInputFunctions.begin(), kRelatedInputFunctions.end()));
  if (inputs.size() != 1) return;
  NameList reads{add};
  for (std::string& dep : get_upstream_dependencies({add}, scratch, nullptr, false))
    reads.push_back(std::move(dep));
  if (std::any_of(reads.begin(), reads.end(), [&](const std::string& n) {
        const datamodel::Feature* f = scratch.get(n);
        return f != nullptr && registry::is_aggregate_function(f->function);
      }))
    return;
  std::vector<std::string> dropped;
  for (const auto& [binder, feature] : scratch.iter_all()) {
    if (!feature || !binds_nested(*feature)) continue;
    for (const ExprPtr& e :
         model::get_feature_param(binder, "features", scratch)->get_inner_exprs(&scratch)) {
      if (e->is_identifier() && e->get_value_identifier() == inputs.front()) {
        dropped.push_back(binder);
        break;
      }
    }
  }
  for (const std::string& binder : dropped) scratch.pop(binder);
}

TypePtr infer_subtree_type(const ExprPtr& param, const LocalFeatures& local_features,
                           std::string_view caller, bool lookup) {
  if (!param->is_identifier()) return param->get_type(&local_features);
  const std::string name = param->get_value_identifier();
  // A feature inference has typed already needs no scratch compilation: preparing the
  // scratch set would infer the same type again.
  if (const datamodel::Feature* f = local_features.get(name);
      f != nullptr && f->feature_type != nullptr && !f->feature_type->is_unknown()) {
    return f->feature_type;
  }
  // The scratch compilation infers the types of what the feature reads; when that reaches
  // the feature again (a bound value that reads the lookup it feeds), the inference would
  // recurse without end.
  thread_local std::vector<std::string> in_progress;
  if (std::find(in_progress.begin(), in_progress.end(), name) != in_progress.end()) {
    throw shared::UserException(
        "RELATED-TYPE-DEPENDS-ON-ITSELF",
        "The type of " + feature_label(name, &local_features) +
            " depends on itself: the rows it is computed over are bound from values that read "
            "it. Bind those rows from constants or from a source instead.");
  }
  in_progress.push_back(name);
  struct Pop {
    ~Pop() { in_progress.pop_back(); }
  } pop;
  const std::shared_ptr<LocalFeatures> base = _clean_catalog_source();
  LocalFeatures scratch = (*base | local_features).clone();
  if (const auto language = local_features.get_language()) {
    scratch.set_compilation_target(*language, local_features.get_emitter());
  }
  scratch.set_final_nodes({name});
  scratch.load_unnamed_features(caller);
  if (lookup) drop_nested_binders_of_lookup_key(name, scratch);
  scratch.refresh();
  scratch.prepare_query();
  return model::get_feature_type(name, scratch);
}

}  // namespace

TypePtr _infer_related_subtree_type(const ExprPtr& param, const LocalFeatures& local_features,
                                    std::string_view caller) {
  return infer_subtree_type(param, local_features, caller, false);
}

TypePtr compute_related_output_type(const std::string& feature_final,
                                    const LocalFeatures& local_features) {
  return infer_subtree_type(param_or_empty(feature_final, "add", local_features), local_features,
                            "compute_related_output_type",
                            param_or_empty(feature_final, "on", local_features)->is_empty());
}

TypePtr compute_on_predicate_type(const std::string& feature_final,
                                  const LocalFeatures& local_features) {
  const ExprPtr on = param_or_empty(feature_final, "on", local_features);
  if (on->is_empty()) return nullptr;
  return _infer_related_subtree_type(on, local_features, "compute_on_predicate_type");
}

bool has_aggregation_in_add(const std::string& feature_final, const LocalFeatures& local_features) {
  const ExprPtr add = param_or_empty(feature_final, "add", local_features);
  if (!add->is_identifier()) return false;
  const std::string name = add->get_value_identifier();
  // A persisted added feature is no dependency of the RELATED, and no walk of the set may
  // have loaded it: it is read from the registry, and walked in a copy of the set that
  // holds it, as the request would hold it written in it.
  std::optional<LocalFeatures> with_persisted;
  if (!local_features.contains(name)) {
    const datamodel::FeaturePtr persisted =
        shared::get_registry_store()
            ? registry::get_feature_or_none(std::string_view(name), local_features)
            : nullptr;
    if (persisted == nullptr) return false;
    with_persisted.emplace(local_features.clone());
    with_persisted->set(name, persisted->deep_copy());
  }
  const LocalFeatures& walked = with_persisted ? *with_persisted : local_features;
  std::vector<std::string> candidates{name};
  // The dependency walk may load registry definitions into the set it walks, nothing else.
  for (std::string& dep :
       get_upstream_dependencies({name}, const_cast<LocalFeatures&>(walked), nullptr, false))
    candidates.push_back(std::move(dep));
  return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& n) {
    const datamodel::Feature* f = walked.get(n);
    return f != nullptr && registry::is_aggregate_function(f->function);
  });
}

datamodel::LocalFeatures related_stage_features(const LocalFeatures& local_features) {
  LocalFeatures united = *_clean_catalog_source() | local_features;
  if (const auto language = local_features.get_language()) {
    united.set_compilation_target(*language, local_features.get_emitter());
  }
  united.set_const_values(local_features.get_const_values());
  return united;
}

namespace {

// The definitions of a merge's ON predicate with each name they read that is no field of the
// rows (`fields`), no definition of the predicate and no feature of the set (or of `base`)
// written by the full name the namespaces the merge's statement declares (USE, CREATE
// FEATURES IN) give it, as a name of the statement outside the predicate is read: the
// resolution of the statement's names does not reach inside the predicate, so that such a
// name was looked for as written. A row field of the same name wins.
datamodel::LocalFeatures on_definitions_under_namespaces(const std::string& feature_final,
                                                         const datamodel::LocalFeatures& fields,
                                                         datamodel::LocalFeatures definitions,
                                                         const datamodel::LocalFeatures& lf,
                                                         const datamodel::LocalFeatures* base,
                                                         bool* renamed_any = nullptr) {
  datamodel::OrderedMap<std::string> under_namespaces;
  // Made on the first name no field or feature answers: most predicates read none.
  std::optional<StepFieldResolver> resolve;
  for (const auto& [name, definition] : definitions.iter_all()) {
    if (!definition) continue;
    for (const auto& [param, expr] : definition->params) {
      if (!expr) continue;
      for (const std::string& read : extract_dependencies_from_expr(expr, definitions, false)) {
        if (fields.contains(read) || fields.contains(pycompat::upper(read)) ||
            definitions.contains(read) || lf.contains(read) || (base && base->contains(read)) ||
            under_namespaces.contains(read))
          continue;
        if (!resolve) resolve.emplace(feature_final, lf);
        if (std::optional<FeatureName> found = (*resolve)(read); found && *found != read)
          under_namespaces.set(read, std::move(*found));
      }
    }
  }
  if (under_namespaces.empty()) return definitions;
  if (renamed_any != nullptr) *renamed_any = true;
  datamodel::LocalFeatures renamed;
  for (const auto& [name, definition] : definitions.iter_all()) {
    if (!definition) continue;
    datamodel::Feature copy = definition->deep_copy();
    for (auto& [param, expr] : copy.params)
      if (expr) expr = datamodel::rename_feature_references(expr, under_namespaces);
    renamed.set(name, std::move(copy));
  }
  return renamed;
}

}  // namespace

datamodel::ExprPtr array_merge_on_fields_under_namespaces(const std::string& feature_final,
                                                          const datamodel::LocalFeatures& lf) {
  const datamodel::Feature& merge = model::get_feature(feature_final, lf);
  const datamodel::ExprPtr fields = merge.param("fields");
  const datamodel::ExprPtr arrays = merge.param("expressions");
  if (!fields || fields->is_empty() || !arrays) return nullptr;
  datamodel::LocalFeatures row_names;
  for (const datamodel::ExprPtr& e : model::inner_exprs(arrays, lf)) {
    const datamodel::TypePtr type = e->get_type(&lf);
    if (!type || !type->is_array_of_rows()) return nullptr;
    for (const datamodel::RowField& f : row_fields_of(type)) {
      datamodel::FeatureArgs args;
      args.name = pycompat::upper(f.name);
      args.function = "INPUT_TRANSFORM_L";
      args.params.set("type", datamodel::Expression::LiteralType(f.field_type));
      row_names.set(*args.name, datamodel::create_feature_or_raise(std::move(args)));
    }
  }
  datamodel::LocalFeatures definitions = field_definitions(fields, lf);
  bool renamed_any = false;
  datamodel::LocalFeatures renamed = on_definitions_under_namespaces(
      feature_final, row_names, std::move(definitions), lf, nullptr, &renamed_any);
  if (!renamed_any) return nullptr;
  std::vector<datamodel::ExprPtr> out;
  for (const auto& [name, definition] : renamed.iter_all())
    if (definition) out.push_back(datamodel::LiteralExpr(*definition));
  return datamodel::ArrayExpr(std::move(out));
}

// The predicate's own scope: the request's base and features, one INPUT_TRANSFORM_L
// feature per row field (a later field of a name replaces an earlier one) and the
// features of the merge's "fields" parameter, layered with the predicate as final node.
datamodel::LocalFeatures build_on_scope(const std::string& feature_final,
                                        const datamodel::ExprPtr& on_param,
                                        const std::vector<std::vector<datamodel::RowField>>& arrays,
                                        const datamodel::LocalFeatures& lf,
                                        shared::LanguageEnum base_language,
                                        const datamodel::LocalFeatures* definitions) {
  datamodel::LocalFeatures inputs;
  for (const auto& fields : arrays) {
    for (const datamodel::RowField& f : fields) {
      // The predicate names a field as an identifier, upper-cased: a field declared in lower
      // case (the fields of a walk's rows) is found under that name too.
      const std::string upper = pycompat::upper(f.name);
      for (const std::string& name : {f.name, upper}) {
        if (name != f.name && inputs.contains(name)) continue;
        datamodel::FeatureArgs args;
        args.name = name;
        args.function = "INPUT_TRANSFORM_L";
        args.params.set("type", datamodel::Expression::LiteralType(f.field_type));
        inputs.set(name, datamodel::create_feature_or_raise(std::move(args)));
        if (upper == f.name) break;
      }
    }
  }
  // The predicate's own definitions (a predicate without field names, ON TRUE, has none).
  datamodel::LocalFeatures row_fields;
  if (definitions != nullptr) {
    row_fields = definitions->clone_sharing_features();
  } else {
    const datamodel::Feature& merge = model::get_feature(feature_final, lf);
    if (const datamodel::ExprPtr fields = merge.param("fields"); fields && fields->is_not_empty())
      row_fields = field_definitions(fields, lf);
  }
  const std::shared_ptr<datamodel::LocalFeatures> base = shared::get_local_features_base();
  // A name the predicate reads that is no field of the rows, no definition of its own and no
  // feature of the request is a constant of the namespaces the merge's statement declares
  // (USE, CREATE FEATURES IN), read as a name of the statement outside the predicate is: the
  // resolution of the statement's names does not reach inside the predicate, so that it was
  // looked for under the name as written. A row field of the same name wins.
  row_fields =
      on_definitions_under_namespaces(feature_final, inputs, std::move(row_fields), lf, base.get());
  datamodel::LocalFeatures scope = (((*base | lf) | inputs) | row_fields).clone();
  scope.set_compilation_target(base_language, lf.get_emitter());
  // A predicate that is a literal (ON TRUE) names no feature to lay out.
  if (!on_param->is_identifier()) return scope;
  scope.set_final_nodes({on_param->get_value_identifier()});
  scope.load_unnamed_features("array_merge_on_predicate");
  scope.refresh();
  scope.prepare_query();
  return scope;
}

std::vector<datamodel::RowField> row_fields_of(const datamodel::TypePtr& array_type) {
  const datamodel::TypePtr element = array_type ? array_type->get_array_inner_type() : nullptr;
  return element ? element->get_row_inner_type() : std::vector<datamodel::RowField>{};
}

ArrayMergeOnParts array_merge_on_parts(const std::string& feature_final,
                                       const datamodel::LocalFeatures& lf) {
  ArrayMergeOnParts parts;
  const datamodel::Feature& merge = model::get_feature(feature_final, lf);
  // A predicate that is a literal (ON TRUE) has no definitions of its own.
  if (const datamodel::ExprPtr on = merge.param("on"); on && on->is_identifier()) {
    if (const datamodel::ExprPtr fields = merge.param("fields"); fields && fields->is_not_empty())
      parts.definitions = field_definitions(fields, lf);
  }
  if (const datamodel::ExprPtr arrays = merge.param("expressions")) {
    for (const datamodel::ExprPtr& e : model::inner_exprs(arrays, lf)) {
      const datamodel::TypePtr type = e->get_type(&lf);
      if (!type || !type->is_array_of_rows()) parts.rows = false;
      parts.arrays.push_back(row_fields_of(type));
    }
  }
  return parts;
}

// The upper-cased names of the fields of the rows an ARRAY_MERGE merges, which the predicate's
// names read before any feature of the request (the scope the predicate is typed in lets
// them win).
std::set<std::string, std::less<>> merged_row_fields(const ArrayMergeOnParts& parts) {
  std::set<std::string, std::less<>> row_fields;
  for (const std::vector<datamodel::RowField>& array : parts.arrays) {
    for (const datamodel::RowField& f : array) row_fields.insert(pycompat::upper(f.name));
  }
  return row_fields;
}

ArrayMergeOnDepth array_merge_on_predicate_depth(const std::string& feature_final,
                                                 const datamodel::LocalFeatures& lf,
                                                 const ArrayMergeOnParts& parts) {
  const datamodel::Feature& merge = model::get_feature(feature_final, lf);
  const datamodel::ExprPtr on = merge.param("on");
  const datamodel::ExprPtr fields = merge.param("fields");
  if (!on || !on->is_identifier() || !fields || fields->is_empty()) return {};
  const datamodel::LocalFeatures& definitions = parts.definitions;
  // A feature of the request that the predicate reads (a constant: a value of the outer row
  // is refused) is written into the condition whole as well: its levels count toward the
  // written depth, not toward the predicate's own.
  const std::set<std::string, std::less<>> row_fields = merged_row_fields(parts);
  // Depth first without recursion (the chain may be thousands of levels): a definition's
  // depth is one more than the deepest definition it reads; a name met again while it is
  // being walked (a cycle, refused elsewhere) counts as nothing.
  std::map<std::string, ArrayMergeOnDepth, std::less<>> depth;
  struct Frame {
    std::string name;
    std::vector<std::string> deps;
    bool own = true;
    std::size_t next = 0;
    ArrayMergeOnDepth deepest;
  };
  std::vector<Frame> stack;
  const auto deeper = [](ArrayMergeOnDepth& into, const ArrayMergeOnDepth& d) {
    into.own = std::max(into.own, d.own);
    into.written = std::max(into.written, d.written);
  };
  const auto open = [&](const std::string& name) {
    if (depth.contains(name)) return;
    const datamodel::LocalFeatures* in = &definitions;
    const datamodel::Feature* f = definitions.get(name);
    if (f == nullptr && !row_fields.contains(pycompat::upper(name))) {
      f = lf.get(name);
      in = &lf;
    }
    if (f == nullptr) return;
    depth[name] = {};
    Frame frame{.name = name, .own = in == &definitions};
    for (const auto& [param, expr] : f->params) {
      if (!expr) continue;
      for (const std::string& dep : extract_dependencies_from_expr(expr, *in, false))
        frame.deps.push_back(dep);
    }
    stack.push_back(std::move(frame));
  };
  const std::string root = on->get_value_identifier();
  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.deps.size()) {
      const std::string dep = top.deps[top.next++];
      if (const auto it = depth.find(dep); it != depth.end()) {
        deeper(top.deepest, it->second);
        continue;
      }
      open(dep);
      continue;
    }
    const ArrayMergeOnDepth level{.own = top.deepest.own + (top.own ? 1 : 0),
                                  .written = top.deepest.written + 1};
    depth[top.name] = level;
    stack.pop_back();
    if (!stack.empty()) deeper(stack.back().deepest, level);
  }
  const auto it = depth.find(root);
  return it == depth.end() ? ArrayMergeOnDepth{} : it->second;
}

std::optional<std::string> array_merge_on_row_value(const std::string& feature_final,
                                                    const datamodel::LocalFeatures& lf,
                                                    const ArrayMergeOnParts& parts) {
  const datamodel::Feature& merge = model::get_feature(feature_final, lf);
  const datamodel::ExprPtr on = merge.param("on");
  const datamodel::ExprPtr fields = merge.param("fields");
  if (!on || !on->is_identifier() || !fields || fields->is_empty()) return std::nullopt;
  const datamodel::LocalFeatures& definitions = parts.definitions;
  const std::set<std::string, std::less<>> row_fields = merged_row_fields(parts);
  const auto reads_rows = [&](const std::string& name) {
    std::optional<NameList> upstream =
        get_upstream_dependencies_without_loading({name}, lf, nullptr, false);
    if (!upstream) return false;
    upstream->push_back(name);
    return std::any_of(upstream->begin(), upstream->end(), [&](const std::string& n) {
      const datamodel::Feature* f = lf.get(n);
      return f != nullptr && (f->function == "INPUT" || f->function == "EXTRACT_FROM_TABLE");
    });
  };
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> stack{on->get_value_identifier()};
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(name).second) continue;
    if (const datamodel::Feature* f = definitions.get(name)) {
      for (const auto& [param, expr] : f->params) {
        if (!expr) continue;
        for (std::string& dep : extract_dependencies_from_expr(expr, definitions, false))
          stack.push_back(std::move(dep));
      }
      continue;
    }
    if (row_fields.contains(pycompat::upper(name)) || !lf.contains(name)) continue;
    if (reads_rows(name)) return name;
  }
  return std::nullopt;
}

datamodel::TypePtr compute_array_merge_on_predicate_type(const std::string& feature_final,
                                                         const datamodel::LocalFeatures& lf) {
  if (model::get_feature_param(feature_final, "on", lf)->is_empty()) return nullptr;
  return compute_array_merge_on_predicate_type(feature_final, lf,
                                               array_merge_on_parts(feature_final, lf));
}

datamodel::TypePtr compute_array_merge_on_predicate_type(const std::string& feature_final,
                                                         const datamodel::LocalFeatures& lf,
                                                         const ArrayMergeOnParts& parts) {
  const datamodel::ExprPtr on = model::get_feature_param(feature_final, "on", lf);
  if (on->is_empty()) return nullptr;
  if (!parts.rows) return on->get_type(&lf);
  const datamodel::LocalFeatures scope =
      build_on_scope(feature_final, on, parts.arrays, lf,
                     lf.get_language().value_or(shared::LanguageEnum::DUCKDB), &parts.definitions);
  if (on->is_identifier()) return model::get_feature_type(on->get_value_identifier(), scope);
  return on->get_type(&scope);
}

bool _is_feature_scalar_safe(const std::string& feature_name,
                             datamodel::LocalFeatures& local_features) {
  static const std::set<std::string, std::less<>> scalar_unique = {"CONSTANT", "VALUE",
                                                                   "BIND_VALUE", "EVAL_CONST"};
  std::vector<std::string> stack{feature_name};
  std::set<std::string, std::less<>> visited;
  while (!stack.empty()) {
    const std::string name = stack.back();
    stack.pop_back();
    if (!visited.insert(name).second) continue;
    const std::string function = model::get_feature_function(name, local_features);
    if (scalar_unique.contains(function) || function == "EXTERNAL_WITH_BINDINGS") continue;
    const std::vector<std::string> deps =
        compute_direct_dependencies(name, local_features, nullptr, false);
    if (deps.empty()) return false;
    stack.insert(stack.end(), deps.begin(), deps.end());
  }
  return true;
}

// The names of an aggregate's group keys, none for a feature that aggregates nothing.
std::optional<std::set<std::string, std::less<>>> group_key_names(
    const std::string& name, const datamodel::LocalFeatures& lf) {
  const datamodel::Feature* feature = lf.get(name);
  if (feature == nullptr ||
      (feature->function != "AGGREGATE" && !registry::is_aggregate_function(feature->function)))
    return std::nullopt;
  std::set<std::string, std::less<>> keys;
  const datamodel::ExprPtr group_by = feature->param("group_by");
  if (group_by && !group_by->is_empty()) {
    for (const datamodel::ExprPtr& key : group_by->get_inner_exprs(&lf))
      if (std::optional<std::string> n = key->get_value_feature_name()) keys.insert(*n);
  }
  return keys;
}

namespace {

// Whether `feature` computes the formula of the compiler-made key `key` (a GROUP BY written
// as an expression): the same function over equal parameters, read from other features.
bool computes_key_formula(const datamodel::Feature& feature, const datamodel::Feature& key) {
  if (!is_unnamed_feature_name(key.name) || feature.function != key.function ||
      feature.params.size() != key.params.size() || feature.params.empty())
    return false;
  return std::equal(feature.params.begin(), feature.params.end(), key.params.begin(),
                    [](const auto& x, const auto& y) {
                      return x.first == y.first && x.second && y.second && *x.second == *y.second;
                    });
}

}  // namespace

// Whether a feature holds one value per group of `keys`: a key or the formula of one, a
// constant, an aggregate grouped by some of the keys, or a formula over such features only.
// An input, a binding's rows or a column read from a table varies within a group, and so
// does a window, unless `at_keys_grain` (the feature is computed by a query of its own that
// selects it beside the keys, one row per group): there a window over features of one value
// per group is computed over the groups, one value each.
bool one_value_per_group(const std::string& name, const std::set<std::string, std::less<>>& keys,
                         datamodel::LocalFeatures& lf, std::map<std::string, bool>& memo,
                         bool at_keys_grain) {
  if (keys.contains(name)) return true;
  if (const auto found = memo.find(name); found != memo.end()) return found->second;
  memo[name] = false;  // a cycle is no proof
  bool result = false;
  const std::string function = model::get_feature_function(name, lf);
  // Row sources: every row has its own value, whatever they are computed from.
  static const std::set<std::string, std::less<>> row_sources = {"INPUT",
                                                                 "BIND_VALUES",
                                                                 "BIND_COLUMNS",
                                                                 "BIND_SQL",
                                                                 "BIND_SQL_OR",
                                                                 "EXTERNAL_WITH_BINDINGS",
                                                                 "EXTRACT_FROM_TABLE",
                                                                 "UNNEST"};
  if (const auto own = group_key_names(name, lf)) {
    // Grouped by features that each hold one value per group (the keys, or a lookup keyed
    // by one), the aggregate holds one value per group too.
    result = std::all_of(own->begin(), own->end(), [&](const std::string& key) {
      return keys.contains(key) || one_value_per_group(key, keys, lf, memo, at_keys_grain);
    });
  } else if ((at_keys_grain || !registry::is_window_function(function)) &&
             !row_sources.contains(function)) {
    const datamodel::Feature* feature = lf.get(name);
    const auto is_its_formula = [&](const std::string& key) {
      const datamodel::Feature* key_feature = lf.get(key);
      return feature != nullptr && key_feature != nullptr &&
             computes_key_formula(*feature, *key_feature);
    };
    if (std::any_of(keys.begin(), keys.end(), is_its_formula)) {
      memo[name] = true;
      return true;
    }
    const std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
    static const std::set<std::string, std::less<>> constants = {"CONSTANT", "VALUE", "BIND_VALUE",
                                                                 "EVAL_CONST"};
    // At the keys' grain, a formula of literals only (K := 1 + 0) reads no row and has one
    // value for the query, as the literal written in its place does; a function that makes
    // rows or a stage of its own (a window over no feature among them), an entity, and a
    // random number are no such formula. A stage that groups by what it carries is not asked:
    // grouped by such a formula, no rows would give no group.
    const auto is_row_free_formula = [&] {
      return at_keys_grain && !model::makes_own_stage(function) &&
             !registry::is_window_function(function) && function != "ENTITY" &&
             function != "RANDOM";
    };
    result = deps.empty() ? constants.contains(function) || is_row_free_formula()
                          : std::all_of(deps.begin(), deps.end(), [&](const std::string& d) {
                              return one_value_per_group(d, keys, lf, memo, at_keys_grain);
                            });
  }
  memo[name] = result;
  return result;
}

bool holds_one_value_per_key(const std::string& feature, const std::string& key,
                             const datamodel::LocalFeatures& local_features) {
  // The walk reads dependency rules only.
  auto& lf = const_cast<datamodel::LocalFeatures&>(local_features);
  std::map<std::string, bool> memo;
  return one_value_per_group(feature, {key}, lf, memo, true);
}

}  // namespace lumora::translator
