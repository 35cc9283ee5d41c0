// The feature slices an inner RELATED query is compiled over.

#include <algorithm>
#include <set>

#include "lumora/_engine/components/translator/dependencies.hpp"
#include "lumora/_engine/components/translator/query_sql/related.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;

namespace {

constexpr std::string_view kBinderFunctions[] = {"BIND_VALUE",  "BIND_VALUES",  "BIND_SQL",
                                                 "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};

bool is_binder(std::string_view function) {
  return std::find(std::begin(kBinderFunctions), std::end(kBinderFunctions), function) !=
         std::end(kBinderFunctions);
}

const ExprPtr* param_of(const LocalFeatures& lf, const std::string& name, std::string_view param) {
  const datamodel::Feature* f = lf.get(name);
  return f == nullptr ? nullptr : f->params.find(param);
}

std::vector<std::string> identifier_names(const ExprPtr& e, const LocalFeatures& lf) {
  std::vector<std::string> out;
  if (e == nullptr || e->is_empty()) return out;
  for (const ExprPtr& item : e->get_inner_exprs(&lf))
    if (item->is_identifier()) out.push_back(item->get_value_identifier());
  return out;
}

std::vector<std::string> bound_names(const datamodel::Feature& binder, const LocalFeatures& lf) {
  std::vector<std::string> out;
  const ExprPtr* features = binder.params.find("features");
  if (features == nullptr) return out;
  for (const pycompat::Value& v : (*features)->get_inner_values(&lf)) out.push_back(v.str());
  return out;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

LocalFeatures related_dependency_slice(const std::string& feature_name,
                                       const LocalFeatures& local_features,
                                       const std::vector<std::string>& internal_bindings) {
  // The walks may load registry definitions into the set they walk.
  LocalFeatures& lf = const_cast<LocalFeatures&>(local_features);
  std::vector<std::string> core{feature_name};
  for (std::string& dep : get_upstream_dependencies({feature_name}, lf, nullptr, false))
    core.push_back(std::move(dep));
  std::vector<std::string> nested;
  for (const std::string& name : core) {
    const datamodel::Feature* f = lf.get(name);
    if (f == nullptr) continue;
    if (f->function == "EXTEND") {
      if (const ExprPtr* e = f->params.find("features")) {
        for (std::string& n : identifier_names(*e, lf)) nested.push_back(std::move(n));
      }
    } else if (f->function == "RELATED") {
      if (const ExprPtr* add = f->params.find("add"); add && (*add)->is_identifier())
        nested.push_back((*add)->get_value_identifier());
    }
  }
  if (!nested.empty()) {
    core.insert(core.end(), nested.begin(), nested.end());
    for (std::string& dep : get_upstream_dependencies(nested, lf, nullptr, false))
      core.push_back(std::move(dep));
  }
  const std::vector<std::string> core_now = core;
  for (const std::string& name : core_now) {
    const datamodel::Feature* f = lf.get(name);
    if (f == nullptr || (f->function != "EXTERNAL_COLUMNS" && f->function != "INLINE_COLUMNS"))
      continue;
    const ExprPtr* bound = param_of(lf, name, "bound_features");
    if (bound == nullptr) continue;
    for (std::string& n : identifier_names(*bound, lf))
      if (!contains(core, n)) core.push_back(std::move(n));
  }

  std::vector<std::string> additional = entity_marker_dependencies(core, lf);
  for (const auto& [name, feature] : lf.iter_all()) {
    if (!is_binder(feature->function)) continue;
    const std::vector<std::string> bound = bound_names(*feature, lf);
    if (std::any_of(bound.begin(), bound.end(),
                    [&](const std::string& b) { return contains(internal_bindings, b); }))
      continue;
    if (std::any_of(bound.begin(), bound.end(), [&](const std::string& b) {
          return contains(core, b) || contains(additional, b);
        }))
      additional.push_back(name);
  }
  std::set<std::string> walked;
  for (std::size_t i = 0; i < additional.size(); ++i) {
    const std::string name = additional[i];
    if (!lf.contains(name) || !walked.insert(name).second) continue;
    for (std::string& dep : get_upstream_dependencies({name}, lf, nullptr, false))
      additional.push_back(std::move(dep));
  }

  std::vector<std::string> gathered = core;
  gathered.insert(gathered.end(), additional.begin(), additional.end());
  const std::set<std::string> wanted(gathered.begin(), gathered.end());
  datamodel::OrderedMap<datamodel::FeaturePtr> selected;
  for (const auto& [name, feature] : lf.iter_all())
    if (wanted.contains(name)) selected.set(name, feature);
  const std::shared_ptr<LocalFeatures> base = shared::get_local_features_base();
  for (const std::string& marker : entity_marker_dependencies(core, lf)) {
    if (selected.contains(marker)) continue;
    if (resolve_entity_marker_feature(marker, *base) == nullptr) continue;
    if (datamodel::FeaturePtr f = base->get_ptr(marker)) selected.set(marker, f);
  }
  LocalFeatures result(std::move(selected));
  result.load_unnamed_features("extend_deps_slice");
  return result;
}

LocalFeatures related_standalone_inner_features(const std::vector<std::string>& add_feature_names,
                                                const LocalFeatures& local_features,
                                                const std::vector<std::string>& internal_bindings,
                                                std::string_view caller) {
  LocalFeatures merged;
  for (const std::string& name : add_feature_names)
    merged.update(related_dependency_slice(name, local_features, internal_bindings));
  LocalFeatures inner = merged.clone();
  datamodel::FeatureDependencyList bind_targets;
  for (const auto& [name, feature] : inner.iter_all()) {
    if (!is_binder(feature->function)) continue;
    for (const std::string& target : bound_names(*feature, inner)) {
      if (std::vector<std::string>* binders = bind_targets.find(target)) {
        binders->push_back(name);
      } else {
        bind_targets.set(target, {name});
      }
    }
    feature->params.set("nested",
                        datamodel::Expression::Literal(pycompat::Value(false),
                                                       shared::DataTypeEnum::BOOLEAN));
  }
  if (!bind_targets.empty()) inner.set_additional_dependencies(std::move(bind_targets));
  inner.for_cross() = true;
  inner.load_unnamed_features(caller);
  if (const auto language = local_features.get_language()) {
    inner.set_compilation_target(*language, local_features.get_emitter());
  }
  return inner;
}

void related_prepare_inner_query(datamodel::LocalFeatures& inner,
                                 const std::vector<std::string>& select) {
  std::vector<std::string> seeds = select;
  for (const auto& [name, feature] : inner.iter_all())
    if (is_binder(feature->function) && !contains(seeds, name)) seeds.push_back(name);
  inner.set_final_nodes(std::move(seeds));
  // The rewrites that follow the canonical base make new features (the queries and
  // extractions of external sources); they are typed here, before the table binding
  // reads their types.
  rewrites::run_internal_rewrites(inner);
  inner.refresh();
  inner.recompute_closure();
  inner.infer_attributes(inner.keys(), false);
}

}  // namespace lumora::translator
