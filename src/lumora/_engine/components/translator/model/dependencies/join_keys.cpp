// ENTITY markers, the outer keys of RELATED and EXTEND ON joins, the SQL operands of
// aggregates and the constant-folding and row-expanding tests. The recursive tests walk
// with explicit stacks and remember finished features, so their cost stays linear.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

namespace {

using datamodel::Feature;

void append_unique(NameList& out, std::unordered_set<std::string>& seen, const FeatureName& n) {
  if (seen.insert(n).second) out.push_back(n);
}

NameList unique(const NameList& names) { return shared::deduplicate_preserve_order(names); }
// The same for a list the caller no longer needs: one of fewer than two names is kept as it is.
NameList unique(NameList&& names) {
  if (names.size() < 2) return std::move(names);
  return shared::deduplicate_preserve_order(names);
}

FormulaIdentifierExtractor& formula_extractor_slot() {
  static FormulaIdentifierExtractor extractor;
  return extractor;
}

// The identifiers a cleaned text ('' undone, trimmed) references; an empty text is handed
// to the analysis only when `analyse_empty` is set.
std::optional<FormulaIdentifiers> identifiers_of_text(const std::string& text,
                                                      bool analyse_empty = false) {
  const std::string trimmed(pycompat::strip(undouble_single_quotes(text)));
  if ((trimmed.empty() && !analyse_empty) || !formula_extractor_slot()) return std::nullopt;
  return formula_extractor_slot()(trimmed);
}

std::set<std::string> roots_from_text(const std::string& text, bool analyse_empty = false) {
  std::optional<FormulaIdentifiers> read = identifiers_of_text(text, analyse_empty);
  return read ? std::move(read->identifiers) : std::set<std::string>{};
}

// The text of `on_condition`, then those of the `on_fields` elements when it is an array.
std::vector<std::string> on_texts(std::string_view feature_name, const LocalFeatures& lf,
                                  bool with_condition, bool with_fields) {
  std::vector<std::string> texts;
  if (with_condition)
    texts.push_back(model::get_feature_param(feature_name, "on_condition", lf)->get_value_str());
  if (with_fields) {
    const ExprPtr& fields = model::get_feature_param(feature_name, "on_fields", lf);
    if (fields->is_array()) {
      for (const ExprPtr& e : fields->get_inner_exprs(&lf)) texts.push_back(e->get_value_str());
    }
  }
  return texts;
}

std::set<std::string> roots_of(const std::vector<std::string>& texts) {
  std::set<std::string> out;
  for (const std::string& t : texts) out.merge(roots_from_text(t, true));
  return out;
}

// The features an ON text names are read by the EXTEND's inner query alone: no dependency
// walk of the EXTEND loads them. Those the set lacks are loaded from the registry, so that
// persisted features named there play the roles they play written in the request.
void load_persisted_roots(const std::set<std::string>& roots, LocalFeatures& local_features) {
  if (!shared::get_registry_store()) return;
  std::vector<std::string> missing;
  for (const std::string& root : roots) {
    if (pycompat::upper(root) != "BASE" && !local_features.contains(root)) missing.push_back(root);
  }
  if (!missing.empty()) local_features.load_features(missing);
}

NameList related_inputs(std::string_view name, LocalFeatures& local_features) {
  const FunctionNames inputs(kRelatedInputFunctions.begin(), kRelatedInputFunctions.end());
  // A persisted feature the set lacks (the feature a RELATED adds, say) reads the unnamed
  // features its stored definition holds, which no load by name brings in: its inputs are
  // read in a copy of the set holding it with them. What that walk loaded besides is loaded
  // into the set, as the walk over the set loads what it reaches; the feature itself is left
  // to the walks of the request.
  if (!local_features.contains(name) && shared::get_registry_store()) {
    LocalFeatures with_it = local_features.clone();
    with_it.load_features({FeatureName(name)});
    if (with_it.contains(name)) {
      with_it.load_unnamed_features();
      NameList found = get_input_features_from_dependencies(name, with_it, false, inputs);
      NameList reached;
      for (const auto& [reached_name, feature] : with_it.iter_all()) {
        if (reached_name != name && !reached_name.starts_with("UNNAMED") &&
            !local_features.contains(reached_name))
          reached.push_back(reached_name);
      }
      if (!reached.empty()) {
        local_features.load_features(reached);
        local_features.load_unnamed_features();
      }
      return found;
    }
  }
  return get_input_features_from_dependencies(name, local_features, false, inputs);
}

// Candidates that are neither inner inputs nor bound nested, each once.
NameList outer_keys_of(const NameList& candidates, const std::unordered_set<std::string>& inner,
                       const LocalFeatures& local_features) {
  const datamodel::OrderedMap<bool> nested = bound_input_nested_flags(local_features);
  NameList out;
  std::unordered_set<std::string> seen;
  for (const FeatureName& c : candidates) {
    if (inner.count(c) != 0) continue;
    const bool* flag = nested.find(c);
    if (flag != nullptr && *flag) continue;
    append_unique(out, seen, c);
  }
  return out;
}

// Stored keys of `on_outer_keys`, when the parameter is present and not empty.
std::optional<NameList> stored_outer_keys(const Feature& feature,
                                          const LocalFeatures& local_features) {
  const ExprPtr* stored = feature.params.find("on_outer_keys");
  if (stored == nullptr || (*stored)->is_empty()) return std::nullopt;
  NameList keys;
  for (const pycompat::Value& v : (*stored)->get_inner_values(&local_features)) {
    keys.push_back(v.is_str() ? v.str() : v.repr());
  }
  if (keys.empty()) return std::nullopt;
  return unique(keys);
}

}  // namespace

void set_formula_identifier_extractor(FormulaIdentifierExtractor extractor) {
  formula_extractor_slot() = std::move(extractor);
}

bool has_formula_identifier_extractor() { return static_cast<bool>(formula_extractor_slot()); }

// --- ENTITY markers --------------------------------------------------------------------------

bool is_plausible_feature_name(std::string_view name) {
  if (!shared::is_valid_name(name) || name.empty()) return false;
  const char c = name.front();
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

namespace {

// The entity annotation `Type::get_entity` gives, read where the type holds it (a scalar's
// own, an array's element's); null for any other type.
const std::optional<std::string>* entity_in_place(const datamodel::Type& type) {
  const datamodel::Type* inner = &type;
  while (const datamodel::ArrayType* array = datamodel::as_array(*inner))
    inner = array->element_type().get();
  const datamodel::ScalarType* scalar = datamodel::as_scalar(*inner);
  return scalar != nullptr ? &scalar->entity() : nullptr;
}

// Appends the ENTITY names of `collect_entity_names_from_type` to `out`.
void append_entity_names_from_type(NameList& out, const datamodel::Type& feature_type) {
  if (const std::optional<std::string>* own = entity_in_place(feature_type);
      own != nullptr && *own && is_plausible_feature_name(**own)) {
    out.push_back(**own);
  }
  if (feature_type.is_row()) {
    for (const datamodel::RowField& field : feature_type.get_row_inner_type()) {
      const datamodel::ScalarType* scalar = datamodel::as_scalar(*field.field_type);
      if (scalar != nullptr && scalar->entity() && is_plausible_feature_name(*scalar->entity())) {
        out.push_back(*scalar->entity());
      }
    }
  }
}

}  // namespace

NameList collect_entity_names_from_type(const datamodel::Type& feature_type) {
  NameList out;
  append_entity_names_from_type(out, feature_type);
  return out;
}

namespace {

// Calls `on_type` with each type `f` declares in its function's type-declaring parameter
// `param`, read where the parameter holds it.
template <typename OnType>
void for_each_declared_type(const Feature& f, std::string_view param,
                            const LocalFeatures& local_features, OnType&& on_type) {
  const ExprPtr* e = f.params.find(param);
  if (e == nullptr || (*e)->is_empty()) return;
  if (param == "types") {
    for (const ExprPtr& element : (*e)->get_inner_exprs(&local_features)) {
      if (const datamodel::TypePtr& t = element->get_value_type()) on_type(*t);
    }
  } else if (const datamodel::TypePtr& t = (*e)->get_value_type()) {
    on_type(*t);
  }
}

// The types `f` declares in its function's type-declaring parameter `param`.
std::vector<datamodel::TypePtr> declared_types_of(const Feature& f, std::string_view param,
                                                  const LocalFeatures& local_features) {
  std::vector<datamodel::TypePtr> out;
  const ExprPtr* e = f.params.find(param);
  if (e == nullptr || (*e)->is_empty()) return out;
  if (param == "types") {
    for (const ExprPtr& element : (*e)->get_inner_exprs(&local_features)) {
      if (element->get_value_type()) out.push_back(element->get_value_type());
    }
  } else if ((*e)->get_value_type()) {
    out.push_back((*e)->get_value_type());
  }
  return out;
}

}  // namespace

std::vector<datamodel::TypePtr> declared_types_from_params(std::string_view feature_name,
                                                           std::string_view function,
                                                           const LocalFeatures& local_features) {
  const auto param = declare_type_param(function);
  if (!param) return {};
  return declared_types_of(model::get_feature(feature_name, local_features), *param,
                           local_features);
}

NameList type_annotation_dependencies(std::string_view feature_name,
                                      const LocalFeatures& local_features) {
  // The feature found here is the one `model::get_feature` gives for the name (the set's,
  // else the registry's kept feature): its types are read from it without a second lookup.
  const Feature* f = lookup::get_feature_or_none(feature_name, local_features);
  if (f == nullptr) return {};
  return type_annotation_dependencies_of(*f, local_features);
}

NameList type_annotation_dependencies_of(const Feature& feature,
                                         const LocalFeatures& local_features) {
  const auto param = declare_type_param(feature.function);
  if (!param) return {};
  return type_annotation_dependencies_of(feature, *param, local_features);
}

NameList type_annotation_dependencies_of(const Feature& feature, std::string_view type_param,
                                         const LocalFeatures& local_features) {
  NameList out;
  for_each_declared_type(feature, type_param, local_features, [&out](const datamodel::Type& t) {
    append_entity_names_from_type(out, t);
  });
  return unique(std::move(out));
}

NameList entity_names_from_row_fields(const std::vector<datamodel::RowField>& fields) {
  NameList out;
  for (const auto& field : fields) {
    for (FeatureName& n : collect_entity_names_from_type(*field.field_type))
      out.push_back(std::move(n));
  }
  return unique(out);
}

const Feature* resolve_entity_marker_feature(std::string_view entity_name,
                                             const LocalFeatures& local_features) {
  // Most markers name their ENTITY feature itself: the chain is followed, and its names
  // kept, only from an alias on.
  const Feature* feature = lookup::get_feature_or_none(entity_name, local_features);
  if (feature == nullptr || !name_in(kAliasEntityMarkerFunctions, feature->function))
    return feature;
  std::unordered_set<std::string> visited;
  std::string current(entity_name);
  while (visited.insert(current).second) {
    feature = lookup::get_feature_or_none(current, local_features);
    if (feature == nullptr) return nullptr;
    if (!name_in(kAliasEntityMarkerFunctions, feature->function)) return feature;
    const ExprPtr* target = feature->params.find("feature");
    if (target == nullptr || !(*target)->is_identifier()) return feature;
    current = (*target)->get_value_identifier();
  }
  return feature;
}

namespace {

// The markers to load of a feature's declared markers.
NameList markers_to_load(NameList markers, const LocalFeatures& local_features) {
  NameList out;
  for (FeatureName& marker : markers) {
    const Feature* resolved = resolve_entity_marker_feature(marker, local_features);
    if (resolved == nullptr || resolved->function == "ENTITY") out.push_back(std::move(marker));
  }
  return out;
}

}  // namespace

NameList entity_marker_dependencies_for_load(std::string_view feature_name,
                                             const LocalFeatures& local_features) {
  return markers_to_load(type_annotation_dependencies(feature_name, local_features),
                         local_features);
}

NameList entity_marker_dependencies_for_load_of(const Feature& feature,
                                                const LocalFeatures& local_features) {
  return markers_to_load(type_annotation_dependencies_of(feature, local_features), local_features);
}

NameList entity_marker_dependencies_for_load_of(const Feature& feature, std::string_view type_param,
                                                const LocalFeatures& local_features) {
  return markers_to_load(type_annotation_dependencies_of(feature, type_param, local_features),
                         local_features);
}

NameList entity_marker_dependencies(const NameList& feature_names,
                                    const LocalFeatures& local_features) {
  NameList out;
  for (const FeatureName& name : feature_names) {
    for (FeatureName& m : entity_marker_dependencies_for_load(name, local_features)) {
      out.push_back(std::move(m));
    }
  }
  return unique(out);
}

// --- join keys -------------------------------------------------------------------------------

datamodel::OrderedMap<bool> bound_input_nested_flags(const LocalFeatures& local_features) {
  datamodel::OrderedMap<bool> flags;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!name_in(kRelatedBindingFunctions, feature->function)) continue;
    const ExprPtr& nested = model::get_feature_param(name, "nested", local_features);
    const pycompat::Value& v = nested->get_value();
    const bool is_nested = nested->is_not_empty() && v.is_bool() && v.as_bool();
    for (const ExprPtr& element : model::get_feature_param(name, "features", local_features)
                                      ->get_inner_exprs(&local_features)) {
      const std::string key = element->is_identifier()
                                  ? element->get_value_identifier()
                                  : (element->get_value().is_str() ? element->get_value().str()
                                                                   : element->get_value().repr());
      flags.set(key, is_nested);
    }
  }
  return flags;
}

namespace {

// The join features whose outer keys are being computed on this thread. The keys come from
// the upstream walk of the ON condition's features, which computes the join feature's own
// dependencies again when the condition depends on the join feature: without this check
// that recursion only ends when the stack does.
class OuterKeysScope {
 public:
  explicit OuterKeysScope(std::string_view feature_name, LocalFeatures& local_features) {
    if (std::find(active().begin(), active().end(), feature_name) != active().end()) {
      const std::string label = feature_label(std::string(feature_name), &local_features);
      throw shared::UserException(
          "JOIN-ON-SELF-REFERENCE",
          "The ON condition of " + label + " depends on " + label +
              " itself; a join condition can only use the features it joins.");
    }
    active().emplace_back(feature_name);
  }
  ~OuterKeysScope() { active().pop_back(); }
  OuterKeysScope(const OuterKeysScope&) = delete;
  OuterKeysScope& operator=(const OuterKeysScope&) = delete;

 private:
  static std::vector<std::string>& active() {
    thread_local std::vector<std::string> names;
    return names;
  }
};

}  // namespace

NameList related_on_outer_keys(std::string_view feature_name, LocalFeatures& local_features) {
  const ExprPtr on = model::get_feature_param(feature_name, "on", local_features);
  if (!on->is_identifier()) return {};
  const OuterKeysScope scope(feature_name, local_features);
  if (auto stored =
          stored_outer_keys(model::get_feature(feature_name, local_features), local_features)) {
    return *stored;
  }
  std::unordered_set<std::string> inner;
  const ExprPtr add = model::get_feature_param(feature_name, "add", local_features);
  if (add->is_identifier()) {
    for (FeatureName& n : related_inputs(add->get_value_identifier(), local_features)) {
      inner.insert(std::move(n));
    }
  }
  const NameList candidates = related_inputs(on->get_value_identifier(), local_features);
  return outer_keys_of(candidates, inner, local_features);
}

NameList extend_on_outer_keys(std::string_view feature_name, LocalFeatures& local_features) {
  if (!model::has_stage_kind(model::get_feature_function(feature_name, local_features), "extend"))
    return {};
  const ExprPtr condition = model::get_feature_param(feature_name, "on_condition", local_features);
  if (condition->is_empty()) return {};
  if (auto stored =
          stored_outer_keys(model::get_feature(feature_name, local_features), local_features)) {
    return *stored;
  }
  const OuterKeysScope scope(feature_name, local_features);
  const ExprPtr fields = model::get_feature_param(feature_name, "on_fields", local_features);
  std::set<std::string> field_roots;
  if (fields->is_array()) {
    for (const ExprPtr& e : fields->get_inner_exprs(&local_features)) {
      field_roots.merge(roots_from_text(e->get_value_str()));
    }
  }
  std::set<std::string> condition_roots;
  if (std::optional<FormulaIdentifiers> read = identifiers_of_text(condition->get_value_str())) {
    condition_roots = std::move(read->identifiers);
    // What a lookup in the condition reads at its source's rows (the looked-up value and the
    // key it binds, C_REGION and CUST_ID of RELATED(C_REGION VIA O_CUST BIND TO CUST_ID)) is
    // no key of the outer rows: only its VIA key is read at the rows the condition compares.
    for (const std::string& name : read->lookup_inner) condition_roots.erase(name);
  }
  std::unordered_set<std::string> inner;
  for (const std::string& root : field_roots) {
    if (!local_features.contains(root)) continue;
    for (FeatureName& n : related_inputs(root, local_features)) inner.insert(std::move(n));
  }
  NameList candidates;
  for (const std::string& root : condition_roots) {  // code-point order
    if (!local_features.contains(root)) continue;
    for (FeatureName& n : related_inputs(root, local_features)) candidates.push_back(std::move(n));
  }
  NameList base_inputs;
  const ExprPtr base = model::get_feature_param(feature_name, "base", local_features);
  if (base->is_identifier()) {
    const FeatureName base_name = base->get_value_identifier();
    // A persisted base is read here before any walk loads it: it is loaded with the unnamed
    // features its definition holds, which the walk of its inputs below reaches.
    if (!local_features.contains(base_name) && shared::get_registry_store()) {
      local_features.load_features({base_name});
      local_features.load_unnamed_features();
    }
    const Feature& base_feature = model::get_feature(base_name, local_features);
    if (base_feature.feature_type && base_feature.feature_type->is_row()) {
      base_inputs = related_inputs(base_name, local_features);
      candidates.insert(candidates.end(), base_inputs.begin(), base_inputs.end());
    }
  }
  NameList keys = outer_keys_of(candidates, inner, local_features);
  // A binding NESTED marks the inner source among the inputs the condition compares. The
  // inputs of a base row are the outer row's whatever their binding: where every input the
  // texts and the row read is bound NESTED (the EXTEND computed inside the inner query of an
  // aggregate or a lookup, whose rows the request binds NESTED), the row's own inputs that
  // no WITH aggregate and no feature the ON condition compares reads are its keys.
  if (keys.empty() && !base_inputs.empty()) {
    const FeatureName base_name = base->get_value_identifier();
    for (const std::string& root : condition_roots) {
      if (root == base_name || !local_features.contains(root)) continue;
      for (FeatureName& n : related_inputs(root, local_features)) inner.insert(std::move(n));
    }
    std::unordered_set<std::string> seen;
    for (const FeatureName& n : base_inputs)
      if (inner.count(n) == 0) append_unique(keys, seen, n);
  }
  return keys;
}

NameList extend_on_outer_inputs_in_fields(std::string_view feature_name,
                                          LocalFeatures& local_features) {
  const datamodel::OrderedMap<bool> nested = bound_input_nested_flags(local_features);
  const auto is_nested = [&](const FeatureName& input) {
    const bool* flag = nested.find(input);
    return flag != nullptr && *flag;
  };
  NameList outer;
  std::unordered_set<std::string> seen;
  bool reaches_nested = false;
  for (const std::string& root : roots_of(on_texts(feature_name, local_features, false, true))) {
    if (!local_features.contains(root)) continue;
    for (const FeatureName& input : related_inputs(root, local_features)) {
      if (is_nested(input)) {
        reaches_nested = true;
      } else if (nested.find(input) != nullptr) {
        append_unique(outer, seen, input);
      }
    }
  }
  if (outer.empty()) return {};
  if (!reaches_nested) {
    for (const std::string& root : roots_of(on_texts(feature_name, local_features, true, false))) {
      if (!local_features.contains(root)) continue;
      const NameList inputs = related_inputs(root, local_features);
      if (std::any_of(inputs.begin(), inputs.end(), is_nested)) {
        reaches_nested = true;
        break;
      }
    }
  }
  return reaches_nested ? outer : NameList{};
}

namespace {

// Whether the window `name` is a rank of the ON join's outer rows that is the same over the
// rows of one outer key as over the inner query's one row of it: a RANK, DENSE_RANK,
// PERCENT_RANK or CUME_DIST partitioned by every outer grain key. The texts read nothing of
// the outer rows but those keys, so the rows of one partition are ties, which such a window
// ranks alike (1, 0 or 1) however many there are; a ROW_NUMBER, a count or a sum over the
// partition grows with them.
bool ranks_ties_of_one_key(std::string_view feature_name, const FeatureName& name,
                           LocalFeatures& local_features) {
  static const std::unordered_set<std::string> kTieRanks{
      "WF_RANK",         "WF_RANK_OP",         "WF_RANK_DENSE", "WF_RANK_DENSE_OP",
      "WF_PERCENT_RANK", "WF_PERCENT_RANK_OP", "WF_CUME_DIST",  "WF_CUME_DIST_OP"};
  if (kTieRanks.count(model::get_feature_function(name, local_features)) == 0) return false;
  const ExprPtr* partition = local_features.at(name).params.find("partition_by");
  if (partition == nullptr || (*partition)->is_empty() || !(*partition)->is_array()) return false;
  std::unordered_set<std::string> partitioned;
  for (const ExprPtr& item : (*partition)->get_inner_exprs(&local_features))
    if (item->is_identifier()) partitioned.insert(item->get_value_identifier());
  const NameList keys = extend_on_outer_keys(feature_name, local_features);
  return !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](const FeatureName& key) {
    return partitioned.count(key) != 0;
  });
}

}  // namespace

NameList extend_on_outer_row_set_features(std::string_view feature_name,
                                          LocalFeatures& local_features) {
  const std::set<std::string> roots = roots_of(on_texts(feature_name, local_features, true, true));
  NameList start;
  for (const std::string& root : roots)
    if (local_features.contains(root)) start.push_back(root);
  if (start.empty()) return {};
  const datamodel::OrderedMap<bool> nested = bound_input_nested_flags(local_features);
  NameList reached = start;
  const NameList upstream = get_upstream_dependencies(start, local_features, nullptr, false);
  reached.insert(reached.end(), upstream.begin(), upstream.end());
  NameList out;
  std::unordered_set<std::string> seen;
  for (const FeatureName& name : reached) {
    if (!local_features.contains(name)) continue;
    const std::string& function = model::get_feature_function(name, local_features);
    if (!registry::is_window_function(function) && !registry::is_aggregate_function(function))
      continue;
    // Over outer rows: it reads no input bound NESTED. One that reads no bound input at all
    // (a COUNT(*)) counts the outer rows where the request computes it, while the inner query
    // would count the inner source's rows.
    const NameList inputs = related_inputs(name, local_features);
    bool inner = false;
    for (const FeatureName& input : inputs) {
      const bool* flag = nested.find(input);
      inner = inner || (flag != nullptr && *flag);
    }
    if (!inner && !ranks_ties_of_one_key(feature_name, name, local_features))
      append_unique(out, seen, name);
  }
  return out;
}

bool extend_on_is_unbound_definition(std::string_view feature_name,
                                     const LocalFeatures& local_features) {
  const Feature* feature = local_features.get(feature_name);
  if (feature == nullptr || !feature->properties.is_dict()) return false;
  const pycompat::Value* mode =
      feature->properties.as_dict().find(pycompat::Value("mode_temporary"));
  if (mode == nullptr || !mode->is_str() || mode->as_str() != "PERSISTENT") return false;
  const auto& all = local_features.iter_all();
  return std::none_of(all.begin(), all.end(), [](const auto& entry) {
    return entry.second && name_in(kRelatedBindingFunctions, entry.second->function);
  });
}

NameList extend_on_root_input_features(std::string_view root, LocalFeatures& local_features) {
  NameList out = related_inputs(root, local_features);
  const std::string& function = model::get_feature_function(root, local_features);
  if (function == "EXTERNAL_COLUMNS" || function == "INLINE_COLUMNS") {
    const ExprPtr& bound = model::get_feature_param(root, "bound_features", local_features);
    if (bound->is_not_empty()) {
      for (const ExprPtr& e : bound->get_inner_exprs(&local_features)) {
        if (e->is_identifier()) out.push_back(e->get_value_identifier());
      }
    }
  }
  return unique(out);
}

std::pair<std::set<std::string>, std::set<std::string>> extend_on_reference_roles(
    std::string_view feature_name, LocalFeatures& local_features) {
  const std::vector<std::string> condition = on_texts(feature_name, local_features, true, false);
  const std::vector<std::string> fields = on_texts(feature_name, local_features, false, true);
  auto roles = [&](const std::set<std::string>& roots) {
    std::set<std::string> out;
    const datamodel::OrderedMap<bool> nested = bound_input_nested_flags(local_features);
    for (const std::string& root : roots) {
      if (pycompat::upper(root) == "BASE") {
        out.insert("outer");
        continue;
      }
      if (!local_features.contains(root)) continue;
      const NameList inputs = extend_on_root_input_features(root, local_features);
      for (const FeatureName& input : inputs) {
        const bool* flag = nested.find(input);
        out.insert(flag != nullptr && *flag ? "inner" : "outer");
      }
      if (inputs.empty() && feature_depends_on_row_expanding_source(root, local_features)) {
        out.insert("inner");
      }
    }
    return out;
  };
  const std::set<std::string> condition_roots = roots_of(condition);
  std::set<std::string> all_roots = condition_roots;
  all_roots.merge(roots_of(fields));
  load_persisted_roots(all_roots, local_features);
  return {roles(condition_roots), roles(all_roots)};
}

namespace {

// What a visit of walk_generic_edges answers for the feature it is given.
enum class WalkStep { kFollow, kSkipReads, kStop };

// Walks `root` and what it reads over generic edges, depth first in the order of each
// feature's reads, each feature once; features the set does not hold are passed over.
// `visit(name, feature)` says whether to follow the feature's reads, leave them, or end the
// walk.
template <class Visit>
void walk_generic_edges(std::string_view root, LocalFeatures& local_features, Visit visit) {
  std::unordered_set<std::string> explored;
  NameList stack{FeatureName(root)};
  while (!stack.empty()) {
    FeatureName current = std::move(stack.back());
    stack.pop_back();
    if (!explored.insert(current).second) continue;
    const Feature* f = local_features.get(current);
    if (f == nullptr) continue;
    const WalkStep step = visit(current, *f);
    if (step == WalkStep::kStop) return;
    if (step == WalkStep::kSkipReads) continue;
    NameList deps = compute_direct_dependencies_generic(current, local_features, nullptr, false);
    for (auto it = deps.rbegin(); it != deps.rend(); ++it) stack.push_back(std::move(*it));
  }
}

// The inputs a feature reads through every edge of its formula, the macro it calls and the
// bindings of the sources it reaches included: a macro call names no input of its own, so the
// inputs of its macro's formula give its grain.
NameList inputs_through_generic_edges(std::string_view root, LocalFeatures& local_features) {
  NameList out;
  walk_generic_edges(root, local_features, [&](const FeatureName& name, const Feature& f) {
    if (f.function == "INPUT") {
      out.push_back(name);
      return WalkStep::kSkipReads;
    }
    if (f.function == "EXTERNAL_COLUMNS" || f.function == "INLINE_COLUMNS") {
      for (FeatureName& n : extend_on_root_input_features(name, local_features))
        out.push_back(std::move(n));
    }
    return WalkStep::kFollow;
  });
  return unique(out);
}

}  // namespace

std::set<std::string> extend_on_inner_grains(std::string_view feature_name,
                                             LocalFeatures& local_features) {
  const std::set<std::string> roots = roots_of(on_texts(feature_name, local_features, true, true));
  load_persisted_roots(roots, local_features);
  const datamodel::OrderedMap<bool> nested = bound_input_nested_flags(local_features);
  std::set<std::string> out;
  for (const std::string& root : roots) {
    if (!local_features.contains(root)) continue;
    NameList inputs = extend_on_root_input_features(root, local_features);
    if (inputs.empty() && feature_depends_on_row_expanding_source(root, local_features))
      inputs = inputs_through_generic_edges(root, local_features);
    for (const FeatureName& input : inputs) {
      const bool* flag = nested.find(input);
      if (flag == nullptr || !*flag) continue;
      const datamodel::TypePtr type = model::get_feature(input, local_features).feature_type;
      const std::optional<std::string> entity = type ? type->get_entity() : std::nullopt;
      if (entity) {
        const std::size_t dot = entity->rfind('.');
        out.insert(dot == std::string::npos ? *entity : entity->substr(0, dot));
      } else {
        out.insert(input);
      }
    }
    if (inputs.empty() && feature_depends_on_row_expanding_source(root, local_features)) {
      out.insert(root);
    }
  }
  return out;
}

// --- aggregates and folding ------------------------------------------------------------------

NameList aggregate_sql_operand_dependencies(std::string_view feature_name,
                                            const LocalFeatures& local_features) {
  return aggregate_sql_operand_dependencies_of(
      feature_name, model::get_feature_function(feature_name, local_features), local_features);
}

NameList aggregate_sql_operand_dependencies_of(std::string_view feature_name,
                                               std::string_view function,
                                               const LocalFeatures& local_features,
                                               const Feature* held) {
  // The record is looked up once for the test and its positions, which are read in place.
  const datamodel::FunctionConfig* config = datamodel::find_function_record(function);
  if (!registry::is_aggregate_function_record(config)) return {};
  return aggregate_sql_operand_dependencies_of_record(feature_name, *config, local_features, held);
}

NameList aggregate_sql_operand_dependencies_of_record(std::string_view feature_name,
                                                      const datamodel::FunctionConfig& config,
                                                      const LocalFeatures& local_features,
                                                      const Feature* held) {
  if (!config.positions) return {};
  NameList out;
  for (const std::string& position : *config.positions) {
    if (name_in(kAggregateNonSqlOperandPositions, position)) continue;
    // The held feature's parameter is read in place; a parameter it lacks (or a feature
    // not held) is asked by name, which gives the refusal.
    const ExprPtr* at = held != nullptr ? held->params.find(position) : nullptr;
    ExprPtr asked;
    if (at == nullptr) {
      asked = model::get_feature_param(feature_name, position, local_features);
      at = &asked;
    }
    const ExprPtr& e = *at;
    if (name_in(kAggregateArraySqlOperandPositions, position) && e->is_array()) {
      for (const ExprPtr& element : e->get_inner_exprs(&local_features)) {
        if (element->is_identifier()) out.push_back(element->get_value_identifier());
      }
    } else if (e->is_identifier()) {
      out.push_back(e->get_value_identifier());
    }
  }
  return unique(std::move(out));
}

bool feature_depends_on_row_expanding_source(std::string_view feature_name,
                                             LocalFeatures& local_features) {
  // A feature that is such a source itself (a group-by key read from its source) answers
  // before any walk state is made: it is the first feature the walk explores.
  if (const Feature* f = local_features.get(feature_name);
      f != nullptr && name_in(kRowExpandingFunctions, f->function))
    return true;
  // Depth first over generic edges; a feature explored without finding a source is
  // never explored again (any path through it finds nothing either).
  bool found = false;
  walk_generic_edges(feature_name, local_features, [&](const FeatureName&, const Feature& f) {
    found = name_in(kRowExpandingFunctions, f.function);
    return found ? WalkStep::kStop : WalkStep::kFollow;
  });
  return found;
}

bool feature_folds_to_constant(std::string_view feature_name, LocalFeatures& local_features) {
  // Every level is an all-test, so the answer is false as soon as any feature the walk
  // reaches does not fold (or lies on a cycle), and true otherwise.
  enum class Early { kNone, kTrue, kFalse };
  auto early = [&](const FeatureName& name) {
    const Feature* f = local_features.get(name);
    if (f == nullptr) return Early::kFalse;
    const std::string& fn = f->function;
    if (name_in(kRowDependentFunctions, fn) || model::is_binding_function(fn) ||
        model::has_stage_kind(fn, "external")) {
      return Early::kFalse;
    }
    if (fn == "VALUE" || fn == "CONST") return Early::kTrue;
    if (f->literal_status) {
      if (*f->literal_status == shared::LiteralStatusEnum::NOT_LITERAL) return Early::kFalse;
      return Early::kTrue;
    }
    return Early::kNone;
  };
  struct Frame {
    FeatureName name;
    NameList deps;
    std::size_t next = 0;
  };
  std::unordered_set<std::string> on_path, folded;
  std::vector<Frame> stack;
  auto enter = [&](const FeatureName& name) -> bool {  // false: the whole answer is false
    switch (early(name)) {
      case Early::kTrue:
        return true;
      case Early::kFalse:
        return false;
      case Early::kNone:
        break;
    }
    NameList deps = compute_direct_dependencies_generic(name, local_features, nullptr, false);
    if (deps.empty()) return false;
    on_path.insert(name);
    stack.push_back({name, std::move(deps), 0});
    return true;
  };
  if (!enter(FeatureName(feature_name))) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.deps.size()) {
      on_path.erase(top.name);
      folded.insert(top.name);
      stack.pop_back();
      continue;
    }
    const FeatureName dep = top.deps[top.next++];
    if (on_path.count(dep) != 0) return false;
    if (folded.count(dep) != 0) continue;
    if (!enter(dep)) return false;
  }
  return true;
}

bool group_by_key_folds_to_constant(const ExprPtr& dep, LocalFeatures& local_features) {
  if (dep->is_literal()) return true;
  if (!dep->is_identifier()) return false;
  const FeatureName name = dep->get_value_identifier();
  if (feature_depends_on_row_expanding_source(name, local_features)) return false;
  return feature_folds_to_constant(name, local_features);
}

std::string group_by_expression_display(const ExprPtr& dep, const LocalFeatures& local_features) {
  if (dep->is_literal()) return dep->get_value_str();
  if (!dep->is_identifier()) return "<?>";
  const FeatureName name = dep->get_value_identifier();
  const std::optional<std::string> text = formula_for(name, &local_features);
  if (!text) return name;
  std::string compact;
  for (char c : *text) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) compact += c;
  }
  if (compact.size() >= 2 && compact.front() == '(' && compact.back() == ')') {
    compact = compact.substr(1, compact.size() - 2);
  }
  return compact;
}

datamodel::TypePtr model::declared_or_inferred_type(const std::string& name,
                                                    datamodel::LocalFeatures& local_features) {
  datamodel::TypePtr type = registry::get_feature_type(name, local_features);
  if (type && !type->is_unknown()) return type;
  const auto declared = declared_types_from_params(
      name, registry::get_feature_function(name, local_features), local_features);
  return declared.size() == 1 ? declared.front() : type;
}

}  // namespace lumora::translator
