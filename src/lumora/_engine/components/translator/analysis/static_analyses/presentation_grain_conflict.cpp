#include "lumora/_engine/components/translator/analysis/static_analyses/presentation_grain_conflict.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/implicit_grouping.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::static_analyses {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::QueryAttributes;
using datamodel::TypePtr;
using pycompat::Value;

namespace {

// The labels of the grouping keys, in the order their producer lists them.
using Grain = std::vector<std::string>;
using OptGrain = std::optional<Grain>;
using GrainKey = std::set<std::string>;
// Upper-cased GROUP BY key name -> the grain of an aggregate that groups by it.
using KeyGrains = std::map<std::string, Grain, std::less<>>;

constexpr std::array<std::string_view, 6> kComparisonFunctions = {
    "EQUALS",    "NOT_EQUALS",         "GREATER_THAN", "GREATER_THAN_OR_EQUALS",
    "LESS_THAN", "LESS_THAN_OR_EQUALS"};
constexpr std::array<std::string_view, 3> kLogicalFunctions = {"AND", "OR", "NOT"};
constexpr std::array<std::string_view, 6> kRowBindingFunctions = {
    "INPUT",  "INPUT_TRANSFORM_L",     "EXTERNAL_COLUMNS", "INLINE_COLUMNS",
    "UNNEST", "EXTERNAL_WITH_BINDINGS"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Inlined into the walks that ask it of every feature they meet.
[[gnu::always_inline]] inline bool is_row_binding(const std::string& function) {
  return in(kRowBindingFunctions, function) || (function_facts(function) & kBindingFunction) != 0;
}

// Whether the feature's function is `wanted`, its text read in place.
bool function_is(const std::string& name, LocalFeatures& lf, std::string_view wanted) {
  std::string scratch;
  return function_in_place(name, lf, scratch) == wanted;
}

// Whether the names hold upper_name(name): a name with no lower-case letter and no byte
// outside ASCII is its own upper case, and is looked up as it is.
bool holds_upper_name(const std::set<std::string>& names, const std::string& name) {
  const bool own_upper = std::none_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
  });
  return own_upper ? names.contains(name) : names.contains(upper_name(name));
}

GrainKey grain_key(const Grain& grain) { return GrainKey(grain.begin(), grain.end()); }

// The labels of a grain as the request wrote them: a key the compiler made of a GROUP BY
// formula (GROUP BY K % 2) by the text of that formula, as features are named in messages.
std::string grain_display(const Grain& grain, LocalFeatures& lf) {
  if (std::none_of(grain.begin(), grain.end(), [&](const std::string& label) {
        return is_unnamed_feature_name(label) && lf.contains(label);
      }))
    return comma_joined(grain);
  Grain shown;
  for (const std::string& label : grain) {
    shown.push_back(is_unnamed_feature_name(label) && lf.contains(label)
                        ? readable_feature_names({label}, &lf).front()
                        : label);
  }
  return comma_joined(shown);
}

// Whether every label of `inner` is one of `outer`'s.
bool grain_holds(const Grain& outer, const Grain& inner) {
  return std::all_of(inner.begin(), inner.end(), [&](const std::string& label) {
    return std::find(outer.begin(), outer.end(), label) != outer.end();
  });
}

bool grains_apart(const Grain& a, const Grain& b) {
  return !grain_holds(a, b) && !grain_holds(b, a);
}

// The labels the outlier shares with the reference first, in the reference's order.
Grain order_grain_for_display(const Grain& grain, const Grain& reference) {
  if (reference.empty()) return grain;
  Grain out;
  for (const std::string& label : reference) {
    if (std::find(grain.begin(), grain.end(), label) != grain.end()) out.push_back(label);
  }
  const GrainKey in_reference = grain_key(reference);
  for (const std::string& label : grain) {
    if (!in_reference.contains(label)) out.push_back(label);
  }
  return out.empty() ? grain : out;
}

// A row stays itself, an array of rows gives its element row, anything else nothing.
TypePtr as_row_type(const TypePtr& type) {
  if (!type) return nullptr;
  if (type->is_row()) return type;
  if (type->is_array_of_rows()) {
    TypePtr inner = type->get_array_inner_type();
    return inner && inner->is_row() ? inner : nullptr;
  }
  return nullptr;
}

// --- INPUT_TRANSFORM_L fields ---------------------------------------------------------------

std::optional<std::string> matching_input_transform_l_name(const std::string& name,
                                                           LocalFeatures& lf) {
  std::string candidate = upper_name(name);
  if (!lf.contains(candidate)) return std::nullopt;
  if (function_is(candidate, lf, "INPUT_TRANSFORM_L")) return candidate;
  return std::nullopt;
}

std::optional<std::string> find_input_transform_l_field(const std::string& name,
                                                        LocalFeatures& lf) {
  if (auto matched = matching_input_transform_l_name(name, lf)) return matched;
  std::size_t significant = 0;
  std::vector<std::string> fields;
  NameList scratch;
  for (const std::string& dependency : direct_dependencies_in_place(name, lf, scratch)) {
    if (scalar_safe(dependency, lf)) continue;
    ++significant;
    if (auto matched = matching_input_transform_l_name(dependency, lf)) fields.push_back(*matched);
  }
  if (significant == 1 && fields.size() == 1) return fields.front();
  return std::nullopt;
}

// The INPUT_TRANSFORM_L field the feature is, or the one significant dependency it reads.
std::optional<std::string> underlying_input_transform_l_field(const std::string& name,
                                                              LocalFeatures& lf) {
  auto* slot = GrainLookupMemo::input_field_slot(name, lf);
  if (slot == nullptr) return find_input_transform_l_field(name, lf);
  if (!*slot) *slot = find_input_transform_l_field(name, lf);
  return **slot;
}

std::string input_transform_l_display_name(const std::string& name, LocalFeatures& lf) {
  const std::string wanted = upper_name(name);
  for (const auto& entry : lf.iter_all()) {
    const TypePtr type = type_of(entry.first, lf);
    if (!type || !type->is_array_of_rows()) continue;
    const TypePtr row = as_row_type(type);
    if (!row) continue;
    for (const auto& field : row->get_row_inner_type()) {
      if (upper_name(field.name) == wanted) return field.name;
    }
  }
  return pycompat::lower(name);
}

OptGrain input_transform_l_grain(const std::string& name, LocalFeatures& lf) {
  if (!function_is(name, lf, "INPUT_TRANSFORM_L")) return std::nullopt;
  return Grain{upper_name(name)};
}

OptGrain input_transform_field_grain(const std::string& name, LocalFeatures& lf) {
  const auto field = underlying_input_transform_l_field(name, lf);
  if (!field) return std::nullopt;
  return Grain{upper_name(*field)};
}

// --- row types ------------------------------------------------------------------------------

bool row_has_field(const TypePtr& row, const std::string& wanted_upper) {
  for (const auto& field : row->get_row_inner_type()) {
    if (upper_name(field.name) == wanted_upper) return true;
  }
  return false;
}

// The feature an EXTRACT or UNNEST reads, or an empty name where its base names none (a
// literal, which the type rule refuses at its place): such a read resolves to nothing.
std::string base_name(const std::string& name, LocalFeatures& lf) {
  const ExprPtr& base = param_of(name, "base", lf);
  return base->is_identifier() ? base->get_value_identifier() : std::string();
}

TypePtr resolve_row_type_for_feature(const std::string& name, LocalFeatures& lf,
                                     std::unordered_set<std::string>& visited) {
  if (!visited.insert(name).second) return nullptr;
  const std::string function = function_of(name, lf);
  const TypePtr own = type_of(name, lf);
  if (function == "EXTRACT") {
    const std::string base = base_name(name, lf);
    if (base.empty()) return nullptr;
    const TypePtr base_type = type_of(base, lf);
    if (base_type && (base_type->is_row() || base_type->is_array_of_rows()))
      return as_row_type(base_type);
    if (TypePtr row = resolve_row_type_for_feature(base, lf, visited)) return row;
  }
  if (function == "UNNEST") {
    const std::string base = base_name(name, lf);
    if (base.empty()) return nullptr;
    const TypePtr base_type = type_of(base, lf);
    if (base_type && base_type->is_array_of_rows()) return as_row_type(base_type);
  }
  if (function == "INPUT_TRANSFORM_L") {
    const std::string wanted = upper_name(name);
    for (const auto& entry : lf.iter_all()) {
      const TypePtr type = type_of(entry.first, lf);
      if (!type || !type->is_array_of_rows()) continue;
      const TypePtr row = as_row_type(type);
      if (row && row_has_field(row, wanted)) return row;
    }
    for (const auto& entry : lf.iter_all()) {
      if (!entry.second || !model::is_transform_function(entry.second->function)) continue;
      const TypePtr type = registry::get_feature_param_type(entry.first, "from", lf);
      if (!type || !type->is_array_of_rows()) continue;
      const TypePtr row = as_row_type(type);
      if (row && row_has_field(row, wanted)) return row;
    }
  }
  if (own && own->is_row()) return as_row_type(own);
  for (const std::string& dependency : direct_dependencies_of(name, lf)) {
    const TypePtr type = type_of(dependency, lf);
    if (type && type->is_array_of_rows()) return as_row_type(type);
    if (TypePtr row = resolve_row_type_for_feature(dependency, lf, visited)) return row;
  }
  return nullptr;
}

// --- row-level grains -----------------------------------------------------------------------

bool is_measure_type(const TypePtr& type) {
  if (!type || type->is_row() || type->is_array()) return false;
  return type->is_double() || type->is_decimal() || type->is_xxxfloat();
}

Grain dimension_field_labels(const TypePtr& row) {
  Grain labels;
  for (const auto& field : row->get_row_inner_type()) {
    if (!is_measure_type(field.field_type)) labels.push_back(upper_name(field.name));
  }
  return labels;
}

OptGrain single_field_extract_grain(const std::string& name, LocalFeatures& lf) {
  if (!function_is(name, lf, "EXTRACT")) return std::nullopt;
  const ExprPtr& fields = param_of(name, "fields", lf);
  if (!fields->is_not_empty()) return std::nullopt;
  const TypePtr type = fields->get_type(&lf);
  if (!type || !type->is_field()) return std::nullopt;
  return Grain{upper_name(fields->get_value_str())};
}

Grain row_level_grain(const std::string& name, LocalFeatures& lf) {
  if (OptGrain grain = single_field_extract_grain(name, lf)) return *grain;
  std::unordered_set<std::string> visited;
  if (TypePtr row = resolve_row_type_for_feature(name, lf, visited))
    return dimension_field_labels(row);
  return Grain{upper_name(name)};
}

bool uses_window_broadcast(const std::string& name, LocalFeatures& lf) {
  if (const std::optional<bool> memoised = memoised_window_function_upstream(name, lf))
    return *memoised;
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack{name};
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    if (registry::is_window_function(function_of(current, lf))) return true;
    const NameList dependencies = direct_dependencies_of(current, lf);
    stack.insert(stack.end(), dependencies.begin(), dependencies.end());
  }
  return false;
}

// --- aggregate GROUP BY grains --------------------------------------------------------------

std::string grain_label_for_group_by_key(const std::string& key, LocalFeatures& lf) {
  if (function_is(key, lf, "EXTRACT")) {
    const ExprPtr& fields = param_of(key, "fields", lf);
    if (fields->is_not_empty()) {
      const TypePtr type = fields->get_type(&lf);
      if (type && type->is_field()) return upper_name(fields->get_value_str());
    }
  }
  return upper_name(key);
}

// The labels of the keys a GROUP BY list names, in its order.
Grain group_by_grain_of(const ExprPtr& group_by, LocalFeatures& lf) {
  Grain grain;
  if (!group_by->is_array()) return grain;
  for (const ExprPtr& element : group_by->get_inner_exprs(&lf)) {
    if (element->is_identifier())
      grain.push_back(grain_label_for_group_by_key(element->get_value_identifier(), lf));
  }
  return grain;
}

// The grain of the aggregate's GROUP BY list, worked out once while a memo covers the set:
// it reads only definitions (the aggregate's list, each key's function and fields), which
// the checks never change.
Grain aggregate_group_by_grain(const std::string& aggregate, LocalFeatures& lf) {
  auto* slot = GrainLookupMemo::group_by_grain_slot(aggregate, lf);
  if (slot != nullptr && *slot) return **slot;
  Grain grain = group_by_grain_of(param_of(aggregate, "group_by", lf), lf);
  if (slot != nullptr) *slot = grain;
  return grain;
}

// Registers the aggregate's keys and adds its grain, when it has keys and is new, to
// `distinct`.
void register_aggregate_group_by_keys(const std::string& aggregate, KeyGrains& grains,
                                      std::vector<Grain>& distinct, LocalFeatures& lf) {
  // The list is read once, for the grain (unless the memo has it) and for its keys.
  const ExprPtr& group_by = param_of(aggregate, "group_by", lf);
  auto* slot = GrainLookupMemo::group_by_grain_slot(aggregate, lf);
  // The upper-case names of the keys, in the list's order: a key that is no field read is
  // its own label in the grain, which is worked out from the same names.
  std::vector<std::string> keys;
  Grain own;
  const Grain* grain = &own;
  if (slot != nullptr && *slot) {
    grain = &**slot;
  } else {
    // group_by_grain_of, with the keys' names kept.
    if (group_by->is_array()) {
      const std::vector<ExprPtr>& elements = group_by->get_inner_exprs(&lf);
      keys.reserve(elements.size());
      for (const ExprPtr& element : elements) {
        if (!element->is_identifier()) continue;
        const std::string key = element->get_value_identifier();
        std::string upper = upper_name(key);
        own.push_back(function_is(key, lf, "EXTRACT") ? grain_label_for_group_by_key(key, lf)
                                                      : upper);
        keys.push_back(std::move(upper));
      }
    }
    if (slot != nullptr) grain = &slot->emplace(std::move(own));
  }
  if (grain->empty()) return;
  if (std::find(distinct.begin(), distinct.end(), *grain) == distinct.end())
    distinct.push_back(*grain);
  if (keys.empty()) {
    for (const ExprPtr& element : group_by->get_inner_exprs(&lf)) {
      if (element->is_identifier()) keys.push_back(upper_name(element->get_value_identifier()));
    }
  }
  for (const std::string& key : keys) {
    grains[key] = *grain;
    if (auto field = underlying_input_transform_l_field(key, lf))
      grains[upper_name(*field)] = *grain;
  }
}

// The upstream walk of get_upstream_dependencies_without_loading(names, lf, nullptr, false)
// on the memo's dependency lists: the checks have asked for most of them already, and the
// names walked here are asked about again below. The same visits in the same order, so the
// same names, the same first failing lookup, and nothing where that walk gives nothing (a
// dependency that is no feature of the set yet).
std::optional<NameList> upstream_without_loading(const NameList& names, LocalFeatures& lf) {
  // That walk refuses an empty start name with its own error.
  for (const std::string& name : names) {
    if (name.empty()) return get_upstream_dependencies_without_loading(names, lf, nullptr, false);
  }
  if (std::optional<NameList> upstream; memoised_upstream_without_loading(names, lf, upstream))
    return upstream;
  // The names are read where they are kept, not copied: in the start list and in the
  // dependency lists, the memo's own (which stay as they are while it lives) or, without a
  // memo, lists kept here for the walk's length.
  std::vector<const std::string*> stack;
  stack.reserve(names.size());
  for (const std::string& name : names) stack.push_back(&name);
  std::unordered_set<std::string_view> visited, in_result;
  std::list<NameList> kept;
  NameList result;
  NameList scratch;
  while (!stack.empty()) {
    const std::string& current = *stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    const NameList* deps = &direct_dependencies_in_place(current, lf, scratch);
    if (deps == &scratch) deps = &kept.emplace_back(std::move(scratch));
    for (const std::string& dep : *deps) {
      if (!lf.contains(dep)) return std::nullopt;
    }
    for (const std::string& dep : *deps) {
      if (visited.contains(dep)) continue;
      if (in_result.insert(dep).second) result.push_back(dep);
      stack.push_back(&dep);
    }
  }
  return result;
}

// `held` tells whether the set holds every feature upstream of the selected names (the
// one walk found no dependency outside it), so that lookups about them load nothing;
// `apart` whether two of the aggregates met have grains apart, neither holding the other.
KeyGrains build_group_by_key_grains(const QueryAttributes& qa, LocalFeatures& lf, bool& held,
                                    bool& apart) {
  // Registered in ascending name order, so that a key two aggregates share ends with
  // the same grain in every run.
  std::set<std::string> aggregates;
  // Read in place: the lookups below read no other SELECT list.
  std::vector<std::string> scratch;
  const std::vector<std::string>& names = selected_names_in_place(qa, lf, scratch);
  // Function texts are read in place, not copied.
  std::string function;
  for (const std::string& name : names) {
    if (is_plain_aggregate(function_in_place(name, lf, function))) {
      aggregates.insert(name);
    } else if (_directly_wraps_aggregate(name, lf)) {
      aggregates.insert(_resolve_select_aggregate_feature(name, lf));
    }
  }
  // One walk from all the selected names reaches what the walks from each name reach (a
  // selected aggregate that only another start names is in the set already). It only
  // reads the set; when a walk has to load registry features, the walks from each name
  // do it as they always have, so that what a load records stays the same.
  std::optional<NameList> upstream;
  if (!names.empty()) upstream = upstream_without_loading(names, lf);
  held = upstream.has_value();
  if (upstream) {
    for (const std::string& up : *upstream) {
      if (is_plain_aggregate(function_in_place(up, lf, function))) aggregates.insert(up);
    }
  } else {
    for (const std::string& name : names) {
      for (const std::string& up : get_upstream_dependencies({name}, lf, nullptr, false)) {
        if (is_plain_aggregate(function_in_place(up, lf, function))) aggregates.insert(up);
      }
    }
  }
  KeyGrains grains;
  std::vector<Grain> distinct;
  for (const std::string& aggregate : aggregates)
    register_aggregate_group_by_keys(aggregate, grains, distinct, lf);
  apart = false;
  for (std::size_t i = 1; i < distinct.size() && !apart; ++i) {
    for (std::size_t j = 0; j < i && !apart; ++j) apart = grains_apart(distinct[i], distinct[j]);
  }
  return grains;
}

OptGrain row_constructor_aggregate_grain(const std::string& row, LocalFeatures& lf) {
  const ExprPtr& expressions = param_of(row, "expressions", lf);
  for (const ExprPtr& element : model::inner_exprs_in_place(expressions, lf)) {
    if (!element->is_identifier()) continue;
    const std::string child = element->get_value_identifier();
    if (!_directly_wraps_aggregate(child, lf)) continue;
    Grain grain = aggregate_group_by_grain(_resolve_select_aggregate_feature(child, lf), lf);
    if (!grain.empty()) return grain;
  }
  return std::nullopt;
}

Grain row_constructor_grain(const std::string& row, LocalFeatures& lf) {
  const std::vector<ExprPtr>& expressions =
      model::inner_exprs_in_place(param_of(row, "expressions", lf), lf);
  const std::vector<ExprPtr>& fields = model::inner_exprs_in_place(param_of(row, "fields", lf), lf);
  std::vector<Grain> aggregate_grains;
  Grain dimension_labels;
  for (std::size_t i = 0; i < std::min(expressions.size(), fields.size()); ++i) {
    if (!expressions[i]->is_identifier()) continue;
    const std::string packed = expressions[i]->get_value_identifier();
    if (_directly_wraps_aggregate(packed, lf)) {
      aggregate_grains.push_back(
          aggregate_group_by_grain(_resolve_select_aggregate_feature(packed, lf), lf));
      continue;
    }
    if (is_measure_type(type_of(packed, lf))) continue;
    dimension_labels.push_back(upper_name(fields[i]->get_value_str()));
  }
  for (const Grain& grain : aggregate_grains) {
    if (!grain.empty()) return grain;
  }
  return dimension_labels;
}

// --- the grain of a presentation feature ----------------------------------------------------

// A field read of a ROW constructor (directly or through field reads) stands for it: the
// constructor's name, in `scratch`. Any other name stands for itself and is handed back as
// it is, so that the lookups that follow find a SELECT name by its place in the list. Inlined
// into its callers, which ask it of every presentation feature.
[[gnu::always_inline]] inline const std::string& resolve_presentation_reference_in_place(
    const std::string& name, LocalFeatures& lf, std::string& scratch) {
  // Function texts are read in place; the chain is followed from the name itself.
  std::string function;
  const std::string* current = &name;
  // Feature definitions are acyclic; the bound only guards against a malformed set.
  for (std::size_t steps = 0; steps <= lf.size() + 1; ++steps) {
    if (function_in_place(*current, lf, function) != "EXTRACT") return name;
    scratch = base_name(*current, lf);
    if (scratch.empty()) return name;
    if (function_in_place(scratch, lf, function) == "ROW_CONSTRUCTOR") return scratch;
    current = &scratch;
  }
  return name;
}

// The same as a copy.
std::string resolve_presentation_reference(const std::string& name, LocalFeatures& lf) {
  std::string scratch;
  return resolve_presentation_reference_in_place(name, lf, scratch);
}

OptGrain non_empty(Grain grain) {
  if (grain.empty()) return std::nullopt;
  return grain;
}

// The grain of a feature that wraps aggregates (a formula or a comparison of them): that of
// the one it stands for, or, when it reads several directly, the finest of their grains, at
// which the coarser totals are broadcast, whatever the order of its operands (NO >= T and
// T <= NO have one grain). Grains apart keep the first: their pair is refused apart. Kept out
// of line, so that its two callers stay as small as they were.
[[gnu::noinline]] Grain wrapped_aggregate_grain(const std::string& name, LocalFeatures& lf) {
  const std::string aggregate = _resolve_select_aggregate_feature(name, lf);
  Grain grain = aggregate_group_by_grain(aggregate, lf);
  if (aggregate == name) return grain;
  NameList scratch;
  const NameList& dependencies = direct_dependencies_in_place(name, lf, scratch);
  if (dependencies.size() < 2) return grain;
  std::string function;
  for (const std::string& dependency : dependencies) {
    if (dependency == aggregate || !is_plain_aggregate(function_in_place(dependency, lf, function)))
      continue;
    Grain other = aggregate_group_by_grain(dependency, lf);
    if (grain_holds(other, grain) && !grain_holds(grain, other)) grain = std::move(other);
  }
  return grain;
}

OptGrain presentation_grain(const std::string& feature_name, LocalFeatures& lf,
                            const KeyGrains* key_grains) {
  std::string resolved;
  const std::string& name = resolve_presentation_reference_in_place(feature_name, lf, resolved);
  if (scalar_safe(name, lf)) return std::nullopt;
  if (uses_window_broadcast(name, lf)) return std::nullopt;
  if (key_grains != nullptr) {
    if (const auto it = key_grains->find(upper_name(name)); it != key_grains->end())
      return it->second;
    if (const auto field = underlying_input_transform_l_field(name, lf)) {
      if (const auto it = key_grains->find(upper_name(*field)); it != key_grains->end())
        return it->second;
    }
  }
  if (OptGrain grain = input_transform_field_grain(name, lf)) return grain;
  std::string scratch;
  const std::string& function = function_in_place(name, lf, scratch);
  const std::string matched = matching_input_transform_l_name(name, lf).value_or(name);
  if (OptGrain grain = input_transform_l_grain(matched.empty() ? name : matched, lf)) return grain;
  if (function == "ROW_CONSTRUCTOR") return non_empty(row_constructor_grain(name, lf));
  if (is_plain_aggregate(function)) return non_empty(aggregate_group_by_grain(name, lf));
  if (_directly_wraps_aggregate(name, lf)) return non_empty(wrapped_aggregate_grain(name, lf));
  return non_empty(row_level_grain(name, lf));
}

OptGrain aggregate_defined_grain(const std::string& feature_name, LocalFeatures& lf) {
  std::string resolved;
  const std::string& name = resolve_presentation_reference_in_place(feature_name, lf, resolved);
  std::string scratch;
  const std::string& function = function_in_place(name, lf, scratch);
  if (function == "ROW_CONSTRUCTOR") return row_constructor_aggregate_grain(name, lf);
  if (is_plain_aggregate(function)) return non_empty(aggregate_group_by_grain(name, lf));
  if (!_directly_wraps_aggregate(name, lf)) return std::nullopt;
  return non_empty(wrapped_aggregate_grain(name, lf));
}

using SelectEntries = std::vector<std::pair<std::string, Grain>>;

OptGrain presentation_reference_grain(const SelectEntries& entries, LocalFeatures& lf) {
  for (const auto& entry : entries) {
    if (OptGrain grain = aggregate_defined_grain(entry.first, lf); grain && !grain->empty())
      return grain;
  }
  if (!entries.empty()) return entries.front().second;
  return std::nullopt;
}

bool select_row_aggregate_grain_mismatch(const std::string& feature_name, LocalFeatures& lf) {
  const std::string name = resolve_presentation_reference(feature_name, lf);
  if (!function_is(name, lf, "ROW_CONSTRUCTOR")) return false;
  return row_constructor_aggregate_grain(name, lf).has_value();
}

bool transform_flat_aggregate_select(const SelectEntries& entries, LocalFeatures& lf) {
  if (entries.empty()) return false;
  for (const auto& entry : entries) {
    if (select_row_aggregate_grain_mismatch(entry.first, lf)) return false;
  }
  return true;
}

// --- collection of the presentation features ------------------------------------------------

// The walk of depends_only_on_select_outputs: the names it has met, read in place (the start,
// and the dependency lists: the memo's own, which stay as they are while the walk adds
// entries, or without a memo lists kept here for the walk's length).
struct OutputsWalk {
  MetNames met;
  std::list<NameList> kept;
};

bool depends_only_on_select_outputs(const std::string& name, const std::set<std::string>& closure,
                                    LocalFeatures& lf, OutputsWalk& walk) {
  if (holds_upper_name(closure, name)) return true;
  if (!walk.met.first_visit(name)) return true;
  NameLookups lookups(name, lf);
  if (lookups.scalar_safe()) return true;
  // The function is read in place: the memo's own, or this call's copy without a memo.
  std::string function;
  if (is_row_binding(lookups.function(function))) return false;
  NameList scratch;
  const NameList* dependencies = &lookups.dependencies(scratch);
  if (dependencies == &scratch) dependencies = &walk.kept.emplace_back(std::move(scratch));
  if (dependencies->empty()) return false;
  for (const std::string& dependency : *dependencies) {
    if (!depends_only_on_select_outputs(dependency, closure, lf, walk)) return false;
  }
  return true;
}

bool is_open_pipeline_row_filter(const std::string& feature_name, LocalFeatures& lf,
                                 const KeyGrains& key_grains,
                                 const std::set<std::string>& select_output_names) {
  const std::string resolved = upper_name(resolve_presentation_reference(feature_name, lf));
  if (select_output_names.contains(resolved) || key_grains.contains(resolved)) return false;
  if (aggregate_defined_grain(feature_name, lf)) return false;
  // The names are read where they are kept (the start, the memo's dependency lists, or
  // without a memo lists kept here for the walk's length), and function texts in place.
  MetNames visited;
  std::vector<const std::string*> stack{&feature_name};
  std::list<NameList> kept;
  NameList scratch;
  std::string function_scratch;
  bool saw_row_binding = false;
  while (!stack.empty()) {
    const std::string& current = *stack.back();
    stack.pop_back();
    if (!visited.first_visit(current)) continue;
    NameLookups lookups(current, lf);
    const std::string& function = lookups.function(function_scratch);
    if ((function_facts(function) & (kAggregateFunction | kWindowFunction)) != 0) return false;
    if (is_row_binding(function)) {
      saw_row_binding = true;
      continue;
    }
    const NameList* dependencies = &lookups.dependencies(scratch);
    if (dependencies == &scratch) dependencies = &kept.emplace_back(std::move(scratch));
    for (const std::string& dependency : *dependencies) stack.push_back(&dependency);
  }
  return saw_row_binding;
}

// A WHERE or ORDER BY reference expanded through AND, OR and NOT into its conditions.
std::vector<std::string> clause_feature_candidates(const std::string& root, LocalFeatures& lf) {
  std::string scratch;
  if (!in(kLogicalFunctions, function_in_place(root, lf, scratch))) return {root};
  std::vector<std::string> candidates;
  NameList dependencies_scratch;
  for (const std::string& dependency :
       direct_dependencies_in_place(root, lf, dependencies_scratch)) {
    const std::string& function = function_in_place(dependency, lf, scratch);
    if (in(kLogicalFunctions, function)) {
      const auto inner = clause_feature_candidates(dependency, lf);
      candidates.insert(candidates.end(), inner.begin(), inner.end());
    } else if (in(kComparisonFunctions, function) || !scalar_safe(dependency, lf)) {
      candidates.push_back(dependency);
    }
  }
  return candidates;
}

// The clause's features that present a grain of their own, in order. The conditions the
// clause references that may read an aggregate, resolved, are added to `referenced` in order
// as well: all but the SELECT `outputs` themselves, judged in SELECT, and those that filter
// bound input rows before any aggregation.
std::vector<std::string> collect_clause_features(const ExprPtr& expr, LocalFeatures& lf,
                                                 const KeyGrains& key_grains,
                                                 const std::set<std::string>& select_output_names,
                                                 const std::vector<std::string>& outputs,
                                                 std::vector<std::string>& referenced) {
  std::vector<std::string> ordered;
  if (expr->is_empty()) return ordered;
  std::set<std::string> seen;
  for (const std::string& root : datamodel::expr_to_feature_names(expr)) {
    for (const std::string& candidate : clause_feature_candidates(root, lf)) {
      std::string resolved = resolve_presentation_reference(candidate, lf);
      if (auto matched = matching_input_transform_l_name(resolved, lf);
          matched && !matched->empty())
        resolved = *matched;
      if (seen.contains(resolved)) continue;
      if (holds_upper_name(select_output_names, resolved)) {
        if (std::find(outputs.begin(), outputs.end(), resolved) == outputs.end())
          referenced.push_back(std::move(resolved));
        continue;
      }
      OutputsWalk walk;
      if (!depends_only_on_select_outputs(resolved, select_output_names, lf, walk)) {
        if (is_open_pipeline_row_filter(resolved, lf, key_grains, select_output_names)) continue;
        if (presentation_grain(resolved, lf, &key_grains)) {
          seen.insert(resolved);
          ordered.push_back(resolved);
        }
      }
      referenced.push_back(std::move(resolved));
    }
  }
  return ordered;
}

// --- messages -------------------------------------------------------------------------------

std::string presentation_feature_label(const std::string& name, LocalFeatures& lf,
                                       bool in_transform_u) {
  std::string label;
  if (auto matched = matching_input_transform_l_name(name, lf)) {
    label = input_transform_l_display_name(*matched, lf);
  } else {
    label = readable_feature_names({name}, &lf).front();
  }
  return in_transform_u ? pycompat::lower(label) : label;
}

std::string prefix_for(bool in_transform_u) {
  return in_transform_u ? "TRANSFORM() inner query: " : "";
}

[[noreturn]] void raise_select_mixes(const std::string& feature_a, const Grain& grain_a,
                                     const std::string& feature_b, const Grain& grain_b,
                                     LocalFeatures& lf, bool in_transform_u) {
  const shared::TemplateCompiled message(
      "{{ prefix }}presentation-layer features must share one grouping grain; SELECT mixes "
      "{{ label_a }} at grain {{ grain_a }} with {{ label_b }} at grain {{ grain_b }}. Select "
      "only the grain you want to show, pack fine detail into ARRAY_AGG, or broadcast coarse "
      "aggregates with OVER ().");
  const std::string label_a = presentation_feature_label(feature_a, lf, in_transform_u);
  const std::string display_a = grain_display(grain_a, lf);
  const std::string label_b = presentation_feature_label(feature_b, lf, in_transform_u);
  const std::string display_b = grain_display(grain_b, lf);
  throw shared::UserException(std::string(codes::PRESENTATION_GRAIN_CONFLICT),
                              message.render({{"prefix", Value(prefix_for(in_transform_u))},
                                              {"label_a", Value(label_a)},
                                              {"grain_a", Value(display_a)},
                                              {"label_b", Value(label_b)},
                                              {"grain_b", Value(display_b)}}));
}

[[noreturn]] void raise_clause_mismatch(const std::string& clause, const std::string& outlier,
                                        const Grain& outlier_grain, const Grain& reference_grain,
                                        LocalFeatures& lf, bool in_transform_u) {
  const Grain ordered = order_grain_for_display(outlier_grain, reference_grain);
  const shared::TemplateCompiled message(
      "{{ prefix }}presentation-layer features must share one grouping grain; {{ clause }} "
      "references {{ outlier_label }} at grain {{ outlier_grain }} while other presentation "
      "features use grain {{ reference_grain }}.");
  const std::string label = presentation_feature_label(outlier, lf, in_transform_u);
  const std::string outlier_display = grain_display(ordered, lf);
  const std::string reference_display = grain_display(reference_grain, lf);
  throw shared::UserException(std::string(codes::PRESENTATION_GRAIN_CONFLICT),
                              message.render({{"prefix", Value(prefix_for(in_transform_u))},
                                              {"clause", Value(clause)},
                                              {"outlier_label", Value(label)},
                                              {"outlier_grain", Value(outlier_display)},
                                              {"reference_grain", Value(reference_display)}}));
}

struct GradedEntry {
  std::string clause;
  std::string name;
  Grain grain;
};

// An aggregate that a presentation feature reads, and its grain.
struct ReadAggregate {
  std::string name;
  Grain grain;
};

// The aggregates with GROUP BY keys that the feature `name` reads, one for each grain: itself
// when it is one, else those reached through features that make no stage of their own (an
// alias, a formula or a ROW of aggregates, a window over one), whose values come at the
// grains of the aggregates they read; an aggregate's own inputs are not walked, nor are those
// of a feature that makes its own stage (a lookup, a field read), whose values come at its
// own keys. `own`, when
// given, is the grain an aggregate defines for the feature, which a field read of a ROW of
// aggregates has without reading one through such features; it stands under the feature's
// name.
std::vector<ReadAggregate> read_aggregates(const std::string& name, const OptGrain& own,
                                           LocalFeatures& lf) {
  std::vector<ReadAggregate> read;
  const auto add = [&](const std::string& aggregate, Grain grain) {
    if (grain.empty() || std::any_of(read.begin(), read.end(), [&](const ReadAggregate& seen) {
          return seen.grain == grain;
        }))
      return;
    read.push_back({aggregate, std::move(grain)});
  };
  // The names are read where they are kept (the start, the memo's dependency lists, or
  // without a memo lists kept here for the walk's length), and function texts in place.
  std::vector<std::string_view> visited;
  std::vector<const std::string*> stack{&name};
  std::list<NameList> kept;
  NameList scratch;
  std::string function_scratch;
  while (!stack.empty()) {
    const std::string& current = *stack.back();
    stack.pop_back();
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) continue;
    visited.push_back(current);
    if (&current != &name && !lf.contains(current)) continue;
    NameLookups lookups(current, lf);
    const std::string& function = lookups.function(function_scratch);
    if (is_plain_aggregate(function)) {
      add(current, aggregate_group_by_grain(current, lf));
      continue;
    }
    if (model::makes_own_stage(function)) continue;
    const NameList* dependencies = &lookups.dependencies(scratch);
    if (dependencies == &scratch) dependencies = &kept.emplace_back(std::move(scratch));
    for (auto it = dependencies->rbegin(); it != dependencies->rend(); ++it) stack.push_back(&*it);
  }
  if (own) add(name, *own);
  return read;
}

// Aggregates whose grains are nested share the finer one: the coarser totals are broadcast to
// its groups. When neither grain holds the other, the selection has no grain to show them at
// (each would be grouped by the other's keys as well, one row per finer combination), so the
// first such pair is refused, whether one selected feature reads both (S + A), naming the
// two aggregates, or two selected features read one each, naming the two features. Two keys
// written as the same formula are two features, which the query groups by separately: their
// grains are apart too.
void refuse_select_reads_apart(
    const std::vector<std::pair<std::string_view, const std::string*>>& entries,
    const std::vector<OptGrain>& aggregate_grains, LocalFeatures& lf) {
  std::vector<std::pair<const std::string*, std::vector<ReadAggregate>>> earlier;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first != "SELECT") continue;
    const std::string& name = *entries[i].second;
    std::vector<ReadAggregate> read = read_aggregates(name, aggregate_grains[i], lf);
    if (read.empty()) continue;
    for (std::size_t a = 0; a < read.size(); ++a) {
      for (std::size_t b = a + 1; b < read.size(); ++b) {
        if (grains_apart(read[a].grain, read[b].grain))
          raise_select_mixes(read[a].name, read[a].grain, read[b].name, read[b].grain, lf, false);
      }
    }
    for (const auto& [feature, seen] : earlier) {
      for (const ReadAggregate& first : seen) {
        for (const ReadAggregate& second : read) {
          if (grains_apart(first.grain, second.grain))
            raise_select_mixes(*feature, first.grain, name, second.grain, lf, false);
        }
      }
    }
    earlier.emplace_back(&name, std::move(read));
  }
}

// The same for the conditions of WHERE and the features of ORDER BY, which are judged at the
// selection's grain: one that reads an aggregate grouped apart from one a selected feature
// reads has no value there (SELECT H, A grouped by H, WHERE S > 0 with S grouped by G), so
// the first such condition is refused at that aggregate's grain beside the selected one's.
void refuse_clause_reads_apart(
    const std::vector<std::string>& where_referenced,
    const std::vector<std::string>& order_referenced,
    const std::vector<std::pair<std::string_view, const std::string*>>& entries,
    const std::vector<OptGrain>& aggregate_grains, LocalFeatures& lf) {
  std::vector<std::tuple<std::string_view, const std::string*, std::vector<ReadAggregate>>> clauses;
  for (const auto& [clause, referenced] :
       {std::pair<std::string_view, const std::vector<std::string>*>{"WHERE", &where_referenced},
        {"ORDER BY", &order_referenced}}) {
    for (const std::string& name : *referenced) {
      std::vector<ReadAggregate> read = read_aggregates(name, std::nullopt, lf);
      if (!read.empty()) clauses.emplace_back(clause, &name, std::move(read));
    }
  }
  if (clauses.empty()) return;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first != "SELECT") continue;
    for (const ReadAggregate& selected :
         read_aggregates(*entries[i].second, aggregate_grains[i], lf)) {
      for (const auto& [clause, name, read] : clauses) {
        for (const ReadAggregate& aggregate : read) {
          if (grains_apart(aggregate.grain, selected.grain))
            raise_clause_mismatch(std::string(clause), *name, aggregate.grain, selected.grain, lf,
                                  false);
        }
      }
    }
  }
}

}  // namespace

void validate_presentation_grain(LocalFeatures& lf, const QueryAttributes& qa, bool in_transform_u,
                                 const std::optional<std::vector<std::string>>& user_select_names) {
  const GrainLookupMemo memo(lf);
  std::optional<std::set<std::string>> user_select;
  if (user_select_names) {
    user_select.emplace();
    for (const std::string& name : *user_select_names) user_select->insert(upper_name(name));
  }
  bool selection_held = false;
  bool aggregates_apart = false;
  const KeyGrains key_grains = build_group_by_key_grains(qa, lf, selection_held, aggregates_apart);
  // The SELECT outputs and their direct dependencies, one level only.
  // Read in place: nothing below reads another SELECT list.
  std::vector<std::string> outputs_scratch;
  const std::vector<std::string>& outputs = selected_names_in_place(qa, lf, outputs_scratch);
  // Only the WHERE and ORDER BY collection reads them: a selection without either clause
  // does not list them.
  std::set<std::string> select_output_names;
  if (!qa.where->is_empty() || !qa.order_by->is_empty()) {
    for (const std::string& name : outputs) select_output_names.insert(upper_name(name));
    // The dependencies are those of the outputs' upper-case names, asked in their order, and
    // join the set once all are read. An alias (S AS O, O := S, a macro that hands on its
    // argument) shows the feature it names, so the dependencies of that feature join as
    // well: the output reads what selecting the feature itself would.
    std::vector<std::string> dependency_names;
    dependency_names.reserve(2 * select_output_names.size());
    NameList scratch;
    std::string function;
    for (const std::string& name : select_output_names) {
      const std::string* current = &name;
      std::string aliased;
      // Feature definitions are acyclic; the bound only guards against a malformed set.
      for (std::size_t steps = 0; steps <= lf.size(); ++steps) {
        const NameList& dependencies = direct_dependencies_in_place(*current, lf, scratch);
        for (const std::string& dependency : dependencies)
          dependency_names.push_back(upper_name(dependency));
        if (dependencies.size() != 1 || function_in_place(*current, lf, function) != "ALIAS") break;
        aliased = dependencies.front();
        current = &aliased;
      }
    }
    for (std::string& name : dependency_names) select_output_names.insert(std::move(name));
  }

  // The presentation entries: SELECT (narrowed to what the user selected), WHERE, ORDER BY.
  // Each entry points at its name where it is kept: a SELECT name in the list the lookups
  // know by place, the others in the lists collected here.
  std::vector<std::pair<std::string_view, const std::string*>> entries;
  for (const std::string& name : outputs) {
    if (!user_select || user_select->contains(upper_name(name)))
      entries.emplace_back("SELECT", &name);
  }
  std::vector<std::string> where_referenced;
  std::vector<std::string> order_referenced;
  const std::vector<std::string> where_names = collect_clause_features(
      qa.where, lf, key_grains, select_output_names, outputs, where_referenced);
  for (const std::string& name : where_names) entries.emplace_back("WHERE", &name);
  const std::vector<std::string> order_names = collect_clause_features(
      qa.order_by, lf, key_grains, select_output_names, outputs, order_referenced);
  for (const std::string& name : order_names) entries.emplace_back("ORDER BY", &name);
  if (entries.empty()) return;

  // Grains conflict only where an entry with a grain has one that an aggregate defines.
  // Whether an entry's grain is aggregate-defined depends on the entry alone, so it is
  // read once per entry first: when no entry has one (a selection of row-level features),
  // no grain can conflict and the grains, the costly part, are not worked out.
  std::vector<OptGrain> aggregate_grains(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    aggregate_grains[i] = aggregate_defined_grain(*entries[i].second, lf);
  // Only when two of the aggregates the selection reads are grouped apart can its features
  // read them apart. A TRANSFORM's inner query has its own check of aggregates grouped apart.
  if (aggregates_apart && !in_transform_u) refuse_select_reads_apart(entries, aggregate_grains, lf);
  if (!in_transform_u && (!where_referenced.empty() || !order_referenced.empty()))
    refuse_clause_reads_apart(where_referenced, order_referenced, entries, aggregate_grains, lf);
  if (std::none_of(aggregate_grains.begin(), aggregate_grains.end(),
                   [](const OptGrain& grain) { return grain.has_value(); }))
    return;
  // What is left to raise: a WHERE or ORDER BY feature off the reference grain, and two
  // SELECT grains apart where one of them is a ROW constructor's. A selection with neither
  // clause and no ROW constructor among its entries raises nothing, whatever the grains;
  // they are not worked out when the set holds all that the selection reads, where working
  // them out would load no feature.
  if (selection_held && where_names.empty() && order_names.empty()) {
    std::string function;
    std::string resolved;
    const bool row_entry = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      const std::string& name =
          resolve_presentation_reference_in_place(*entry.second, lf, resolved);
      return function_in_place(name, lf, function) == "ROW_CONSTRUCTOR";
    });
    if (!row_entry) return;
  }

  std::vector<GradedEntry> graded;
  bool aggregate_defined = false;
  // SELECT entries first, then those of WHERE and ORDER BY, each in its order.
  for (const bool select_pass : {true, false}) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& [clause, name] = entries[i];
      if ((clause == "SELECT") != select_pass) continue;
      if (OptGrain grain = presentation_grain(*name, lf, &key_grains)) {
        graded.push_back({std::string(clause), *name, std::move(*grain)});
        aggregate_defined = aggregate_defined || aggregate_grains[i].has_value();
      }
    }
  }
  if (!aggregate_defined) return;
  std::set<GrainKey> distinct;
  for (const GradedEntry& entry : graded) distinct.insert(grain_key(entry.grain));
  if (distinct.size() <= 1) return;

  SelectEntries select_entries;
  for (const GradedEntry& entry : graded) {
    if (entry.clause == "SELECT") select_entries.emplace_back(entry.name, entry.grain);
  }
  std::set<GrainKey> select_distinct;
  for (const auto& entry : select_entries) select_distinct.insert(grain_key(entry.second));
  if (select_distinct.size() > 1) {
    const auto& [feature_a, grain_a] = select_entries.front();
    for (std::size_t i = 1; i < select_entries.size(); ++i) {
      const auto& [feature_b, grain_b] = select_entries[i];
      if (grain_key(grain_a) == grain_key(grain_b)) continue;
      if (select_row_aggregate_grain_mismatch(feature_a, lf) ||
          select_row_aggregate_grain_mismatch(feature_b, lf)) {
        raise_select_mixes(feature_a, grain_a, feature_b, grain_b, lf, in_transform_u);
      }
    }
  }
  const Grain reference =
      presentation_reference_grain(select_entries, lf).value_or(graded.front().grain);
  const bool flat_transform_select =
      in_transform_u && transform_flat_aggregate_select(select_entries, lf);
  for (const GradedEntry& entry : graded) {
    if (entry.clause == "SELECT") continue;
    if (grain_key(entry.grain) == grain_key(reference)) continue;
    if (flat_transform_select) continue;
    raise_clause_mismatch(entry.clause, entry.name, entry.grain, reference, lf, in_transform_u);
  }
}

}  // namespace lumora::translator::static_analyses
