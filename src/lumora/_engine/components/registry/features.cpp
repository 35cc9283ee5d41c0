/*
 * Resolves names to features and expressions to types within one request, and turns a failed
 * lookup into the most specific error it can. A name is tried in the request's own set and in the
 * registry store under several spellings, and the accessors for function, type and parameters all
 * rest on that one lookup. When it fails, get_feature asks first whether the name is a
 * compile-time constant, then whether it is the function of an unresolved call, and only then
 * records a diagnostic snapshot and reports a missing feature. Hooks installed from outside supply
 * readable labels for the messages; without them the raw names are used.
 */
#include "lumora/_engine/components/registry/features.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/difflib.hpp"
#include "pycompat/text.hpp"

namespace lumora::registry {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using datamodel::Location;
using datamodel::TypePtr;
using shared::ApplicationException;
using shared::UserException;

namespace {

// A feature with this function stands for a call, and its "function" parameter holds the called
// name; the missing-function search looks at no other features.
constexpr std::string_view kPotentialMacroOrUdf = "POTENTIAL-MACRO-OR-UDF";

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// An empty list becomes None, so an error without a known position carries no locations at all.
pycompat::Value locations_or_none(const std::vector<Location>& locations) {
  return locations.empty() ? pycompat::Value() : datamodel::locations_to_value(locations);
}

// The identifier text of a call wrapper's "function" parameter, when it has one.
std::optional<std::string> call_wrapper_name(const Feature& feature) {
  if (feature.function != kPotentialMacroOrUdf) return std::nullopt;
  const ExprPtr* fn = feature.params.find("function");
  // The parameter may be absent (null from find) or present with a null expression, so both are
  // tested before the expression is read.
  if (fn == nullptr || !*fn || !(*fn)->is_identifier()) return std::nullopt;
  return (*fn)->get_value_str();
}

// The service may be unset, and then the label is plain text: "feature X" for X.
std::string label_of(std::string_view name, const LocalFeatures& local_features) {
  const FeatureLabelServices& services = feature_label_services();
  if (services.feature_label) return services.feature_label(name, local_features);
  return "feature " + std::string(name);
}

// Without the service no name counts as unnamed, and missing_feature_message then quotes the raw
// name.
bool unnamed(std::string_view name) {
  const FeatureLabelServices& services = feature_label_services();
  return services.is_unnamed_feature_name && services.is_unnamed_feature_name(name);
}

// With no hook installed the names come back unchanged and in the same order.
std::vector<std::string> readable(const std::vector<std::string>& names,
                                  const LocalFeatures& local_features) {
  if (readable_feature_names_hook()) return readable_feature_names_hook()(names, local_features);
  return names;
}

}  // namespace

// Built at the first call and handed out by mutable reference, so a service set through it is used
// by every later label.
FeatureLabelServices& feature_label_services() {
  static FeatureLabelServices services;
  return services;
}

// --- lookup --------------------------------------------------------------------------------

std::vector<std::string> _feature_lookup_candidates(std::string_view feature_name) {
  // The order is the priority of the search: the name as given, its standard form, then the part
  // after the last dot in the same two forms. With no quotes involved, "ns.F1" gives "ns.F1" and
  // "F1".
  std::vector<std::string> out;
  auto add = [&out](std::string name) {
    // Spellings that coincide are kept once, at their first place, so the same lookup is not
    // repeated.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  add(std::string(feature_name));
  add(datamodel::standardize_identifier(feature_name));
  // The last dot counts: "a.b.c" yields the bare name "c", not "b.c".
  if (const std::size_t dot = feature_name.rfind('.'); dot != std::string_view::npos) {
    const std::string_view bare = feature_name.substr(dot + 1);
    add(std::string(bare));
    add(datamodel::standardize_identifier(bare));
  }
  return out;
}

namespace {

// The local search, answering the pointer the set holds.
FeaturePtr local_search(std::string_view feature_name, const LocalFeatures& local_features) {
  // The standard form is tried before the text as given, so a quoted spelling reaches the feature
  // stored under its standard name.
  const std::string canonical = datamodel::standardize_identifier(feature_name);
  if (local_features.contains(canonical)) return local_features.get_ptr(canonical);
  if (local_features.contains(feature_name)) return local_features.get_ptr(feature_name);
  // Only membership is asked of the case-insensitive index, so one pass over the
  // upper-cased names stands for it.
  const std::string wanted = pycompat::upper(feature_name);
  // Reached only when both exact tests failed. A name that matches but for its case throws instead
  // of answering null, which ends the whole lookup before the registry or a later candidate is
  // tried.
  for (const auto& entry : local_features.iter_all()) {
    if (pycompat::upper(entry.first) != wanted) continue;
    pycompat::Value keys = pycompat::Value::list();
    for (const auto& key : local_features.keys()) keys.as_list().append(pycompat::Value::str(key));
    throw ApplicationException("FEATURE-NOT-STRICTLY-FOUND-IN-LOCAL-FEATURES",
                               "feature_name=" + quoted(feature_name) +
                                   " was not strictly found in local_features " + keys.repr() +
                                   " but found if we consider it case-insensitive!");
  }
  return nullptr;
}

}  // namespace

// The handle is dropped here, so the raw pointer is good only while the set keeps the feature;
// null means not found.
Feature* get_feature_from_local_features(std::string_view feature_name,
                                         const LocalFeatures& local_features) {
  return local_search(feature_name, local_features).get();
}

// Null means either that no store is open or that no candidate was found;
// build_registry_feature_missing_diagnostic tells the two apart.
FeaturePtr get_feature_from_registry(std::string_view feature_name) {
  const std::shared_ptr<RegistryStore> store = shared::get_registry_store();
  if (!store) return nullptr;
  for (const std::string& candidate : _feature_lookup_candidates(feature_name)) {
    if (FeaturePtr found = store->get_feature(candidate)) return found;
  }
  return nullptr;
}

// The entry for names that arrive as dynamic values: the type is checked here, and all other
// checks are left to the text overload.
FeaturePtr get_feature_or_none(const pycompat::Value& feature_name,
                               const LocalFeatures& local_features) {
  if (!feature_name.is_str()) {
    throw ApplicationException(
        "INVALID-FEATURE-NAME-NOT-STRING",
        "get_feature: feature_name=" + feature_name.repr() + " must be a string.");
  }
  return get_feature_or_none(feature_name.as_str(), local_features);
}

// The name is kept apart from the message, so a handler can read it without parsing text.
InvalidFeatureNameError::InvalidFeatureNameError(std::string_view feature_name)
    : ApplicationException(
          "INVALID-FEATURE-NAME-NOT-VALID",
          "get_feature: Feature name " + std::string(feature_name) + " is not valid."),
      feature_name_(feature_name) {}

void raise_if_invalid_feature_name(std::string_view feature_name) {
  if (!shared::is_valid_name(feature_name)) throw InvalidFeatureNameError(feature_name);
}

namespace {

void check_feature_name(std::string_view feature_name) {
  // Tested before the general validity rule so that an empty name gets its own error code.
  if (feature_name.empty()) {
    throw ApplicationException("INVALID-FEATURE-NAME-EMPTY", "get_feature: Empty feature name.");
  }
  raise_if_invalid_feature_name(feature_name);
}

// A name without quotes is its own standard form, and the first candidate: a feature of the
// set under it is what the search of search_feature would find first. Null otherwise.
const FeaturePtr* held_under(std::string_view feature_name, const LocalFeatures& local_features) {
  // Either quote character may make the standard form differ from the text, so such names take the
  // full search.
  if (feature_name.find_first_of("`\"") != std::string_view::npos) return nullptr;
  const FeaturePtr* local = local_features.features().find(feature_name);
  // An entry with a null handle counts as not held. The result points at the handle inside the
  // set, so it must be used before the set changes.
  return local != nullptr && *local ? local : nullptr;
}

// The search of a checked name through its lookup candidates, in the set, then the registry.
FeaturePtr search_feature(std::string_view feature_name, const LocalFeatures& local_features) {
  const std::vector<std::string> candidates = _feature_lookup_candidates(feature_name);
  for (const std::string& candidate : candidates) {
    // Both places are asked for one spelling before the next is tried. The registry lookup expands
    // the spelling again, so for "ns.F1" the registry is asked for "F1" before the set is.
    if (FeaturePtr local = local_search(candidate, local_features)) return local;
    if (FeaturePtr stored = get_feature_from_registry(candidate)) return stored;
  }
  if (feature_name.starts_with("UNNAMED_")) {
    // Loading the unnamed features makes more of the request's own features reachable;
    // the set's content as the request defined it does not change.
    const_cast<LocalFeatures&>(local_features).load_unnamed_features();
    // Only the set has gained features, so the registry is not asked a second time.
    for (const std::string& candidate : candidates) {
      if (FeaturePtr local = local_search(candidate, local_features)) return local;
    }
  }
  return nullptr;
}

}  // namespace

// Null is answered only for a well-formed name that is found nowhere; an empty or invalid name
// throws, and so does one that matches a local feature but for its case.
FeaturePtr get_feature_or_none(std::string_view feature_name, const LocalFeatures& local_features) {
  check_feature_name(feature_name);
  if (const FeaturePtr* held = held_under(feature_name, local_features)) return *held;
  return search_feature(feature_name, local_features);
}

// Either answers a feature or throws, so callers need no null test. The order of the steps after
// the search decides which error the user sees.
Feature& get_feature(std::string_view feature_name, const LocalFeatures& local_features) {
  // The set's own feature is read in place, without a copy of its handle.
  check_feature_name(feature_name);
  if (const FeaturePtr* held = held_under(feature_name, local_features)) return **held;
  if (FeaturePtr found = search_feature(feature_name, local_features)) return *found;
  // Throws when the name is a constant and returns quietly otherwise. It stands first because a
  // constant would otherwise be reported as a missing feature.
  raise_if_const_used_as_feature(feature_name, local_features);
  const PotentialFunctionCallError call =
      is_potential_function_call_error(feature_name, local_features);
  if (call.is_function_call && call.original_function_name &&
      !call.original_function_name->empty()) {
    const std::string& called = *call.original_function_name;
    const std::vector<std::string> suggestions =
        suggest_similar_function_names(called, local_features);
    // Passing the called name makes the search also match call wrappers, which may hold the name
    // only in their "function" parameter.
    std::vector<Location> locations =
        _location_for_missing_reference(feature_name, local_features, called);
    std::string message = "Function '" + called + "' not found.";
    if (!suggestions.empty()) {
      message = "Function '" + called + "' not found. Did you mean one of: ";
      for (std::size_t i = 0; i < suggestions.size(); ++i) {
        if (i > 0) message += ", ";
        message += quoted(suggestions[i]);
      }
      message += "?";
    }
    // Stays None unless the calling feature is known, in which case the error names it both raw
    // and as a label.
    pycompat::Value extensions;
    if (call.call_site_feature_name) {
      const std::string& site = *call.call_site_feature_name;
      extensions =
          pycompat::Value::dict({{pycompat::Value::str("feature_name"), pycompat::Value::str(site)},
                                 {pycompat::Value::str("feature_label"),
                                  pycompat::Value::str(label_of(site, local_features))}});
      // When no feature with a position matched, the position of the calling feature is the next
      // best place to point the user to.
      if (locations.empty()) locations = datamodel::feature_name_to_location(site, &local_features);
    }
    throw UserException("REGISTRY-FUNCTION-NOT-FOUND", message, locations_or_none(locations),
                        extensions);
  }
  // Must come before the throw. It swallows its own failures, so the error below is raised in any
  // case.
  _collect_registry_feature_missing_diagnostic(feature_name, local_features);
  throw UserException(
      "REGISTRY-FEATURE-NOT-FOUND", missing_feature_message(feature_name, local_features),
      locations_or_none(_location_for_missing_reference(feature_name, local_features)));
}

// For a missing X with A and B in the set the text starts "Feature 'X' is not defined in this
// query" and ends "available local features: A, B."
std::string missing_feature_message(std::string_view feature_name,
                                    const LocalFeatures& local_features) {
  const std::vector<std::string> shown =
      readable(local_features.available_features_named(), local_features);
  std::string list_text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) list_text += ", ";
    list_text += shown[i];
  }
  // Keeps the sentence readable when the request has no named features to offer.
  if (list_text.empty()) list_text = "(none)";
  const std::string tail =
      " is not defined in this query and was not found in the registry; "
      "available local features: " +
      list_text + ".";
  return unnamed(feature_name) ? label_of(feature_name, local_features) + tail
                               : "Feature '" + std::string(feature_name) + "'" + tail;
}

// Asks for the given spelling only, with no lookup candidates and no check of the name. It can
// therefore answer false for "ns.F1" where get_feature succeeds through the bare "F1".
bool is_feature(std::string_view feature_name, const LocalFeatures& local_features) {
  if (local_features.contains(feature_name)) return true;
  const std::shared_ptr<RegistryStore> store = shared::get_registry_store();
  return store && store->is_feature(std::string(feature_name));
}

// --- accessors -----------------------------------------------------------------------------

const std::string& get_feature_function(std::string_view feature_name,
                                        const LocalFeatures& local_features) {
  // Answers a reference into the feature itself, not a copy; a missing feature throws in
  // get_feature.
  return get_feature(feature_name, local_features).function;
}

TypePtr get_feature_type(std::string_view feature_name, const LocalFeatures& local_features) {
  return get_feature(feature_name, local_features).feature_type;
}

const ExprPtr& get_feature_param(std::string_view feature_name, std::string_view param_name,
                                 const LocalFeatures& local_features) {
  const Feature& feature = get_feature(feature_name, local_features);
  // A parameter that is present but null is returned as it is; only an absent one is an error, and
  // its message lists the parameters the feature does have.
  if (const ExprPtr* expr = feature.params.find(param_name)) return *expr;
  pycompat::Value names = pycompat::Value::list();
  for (const auto& [name, expr] : feature.params.entries()) {
    names.as_list().append(pycompat::Value::str(name));
  }
  throw ApplicationException("PARAM-NOT-FOUND",
                             "get_feature_param: param_name=" + quoted(param_name) +
                                 " of feature_name=" + quoted(feature_name) +
                                 " not found in feature.params.keys()=" + names.repr());
}

TypePtr get_feature_param_type(std::string_view feature_name, std::string_view param_name,
                               const LocalFeatures& local_features) {
  // A parameter that is an identifier gets the type of the feature it names, since get_expr_type
  // follows names.
  return get_expr_type(get_feature_param(feature_name, param_name, local_features), local_features);
}

// --- missing-reference diagnostics ---------------------------------------------------------

PotentialFunctionCallError is_potential_function_call_error(std::string_view feature_name,
                                                            const LocalFeatures& local_features) {
  // The first wrapper in the set's order wins when several features call the same name; its own
  // name is handed back as the call site.
  for (const auto& [name, feature] : local_features.iter_all()) {
    const std::optional<std::string> called = call_wrapper_name(*feature);
    // The comparison is exact: a call spelled in another case or with quotes does not match.
    if (called && *called == feature_name) return {true, *called, name};
  }
  return {};
}

std::vector<Location> _location_for_missing_reference(
    std::string_view feature_name, const LocalFeatures& local_features,
    const std::optional<std::string>& function_name) {
  // References may be written in a non-standard form, so dependencies are tested under both
  // spellings and parameters are compared by standard form.
  const std::string canonical = datamodel::standardize_identifier(feature_name);
  for (const auto& entry : local_features.iter_all()) {
    const Feature& feature = *entry.second;
    // The metadata need not be a dictionary, nor hold a position; both cases leave the pointer
    // null.
    const pycompat::Value* position =
        feature.meta.is_dict() ? feature.meta.as_dict().find("position_info") : nullptr;
    const bool has_position = position != nullptr && !position->is_none();
    // A matching test ends the search only where the feature has a position.
    if (function_name) {
      const std::optional<std::string> called = call_wrapper_name(feature);
      if (called && *called == *function_name && has_position) {
        return datamodel::position_info_to_locations(*position);
      }
    }
    // The dependency set is optional, and a feature without one can still match through its
    // parameters below.
    if (feature.dependencies &&
        (feature.dependencies->contains(feature_name) ||
         feature.dependencies->contains(canonical)) &&
        has_position) {
      return datamodel::position_info_to_locations(*position);
    }
    // The parameters could only lead to this feature's position, so without one there is no point
    // in reading them.
    if (!has_position) continue;
    for (const auto& [param, expr] : feature.params.entries()) {
      if (!expr || !expr->is_identifier()) continue;
      std::string name;
      // An identifier whose name can't be read is passed over, so the user gets the
      // missing-reference error and not one raised while looking for its place.
      try {
        name = expr->get_value_identifier();
      } catch (const ApplicationException&) {
        continue;
      }
      if (datamodel::standardize_identifier(name) == canonical) {
        return datamodel::position_info_to_locations(*position);
      }
    }
  }
  return {};
}

// Gathers what the lookup saw, for debugging only; nothing here changes the set or decides which
// error is thrown.
pycompat::Value build_registry_feature_missing_diagnostic(std::string_view feature_name,
                                                          const LocalFeatures& local_features,
                                                          std::string_view reference) {
  using pycompat::Value;
  auto texts = [](const auto& names) {
    Value list = Value::list();
    for (const auto& name : names) list.as_list().append(Value(std::string(name)));
    return list;
  };
  const std::shared_ptr<RegistryStore> store = shared::get_registry_store();
  const std::size_t dot = feature_name.rfind('.');
  // Empty for a name without a dot, which makes the bare lookup below answer None instead of
  // false.
  const std::string bare =
      dot == std::string_view::npos ? "" : std::string(feature_name.substr(dot + 1));
  // Whether the registry holds the name (None without a registry).
  auto hit = [&store](std::string_view name) {
    // Three answers are kept apart: None when the question could not be asked, false for a miss
    // and true for a hit.
    if (!store || name.empty()) return Value();
    return Value(store->get_feature(std::string(name)) != nullptr);
  };
  const Value hit_qualified = hit(feature_name);
  const Value hit_bare = hit(bare);
  const std::vector<std::string> local_keys = local_features.keys();
  Value causes = Value::list();
  if (!store) causes.as_list().append(Value("No registry store is open for this request."));
  // The is_bool tests keep None from being read as a miss. For "ns.F1" with only "F1" stored, the
  // first hit is false and the second true, and this cause is listed.
  if (hit_qualified.is_bool() && !hit_qualified.as_bool() && hit_bare.is_bool() &&
      hit_bare.as_bool()) {
    causes.as_list().append(
        Value("The registry holds the bare suffix but not the qualified name."));
  }
  if (std::find(local_keys.begin(), local_keys.end(), bare) != local_keys.end()) {
    causes.as_list().append(
        Value("The bare suffix is a local feature: the name was qualified by a namespace."));
  }
  // Holds without a store, or when the full name missed and the bare one did not hit. A plain "F1"
  // that is not stored has hits false and None, so it lands here.
  if (!store || (hit_qualified.is_bool() && !hit_qualified.as_bool() &&
                 !(hit_bare.is_bool() && hit_bare.as_bool()))) {
    causes.as_list().append(
        Value("The feature is neither defined in the query nor persisted in the registry."));
  }
  // An empty reference is looked up in the trace as "default", while the snapshot below still
  // shows it empty.
  const std::vector<Value> trace = shared::trace_entries_for_lookup(
      shared::get_output_data(), reference.empty() ? std::string_view("default") : reference,
      feature_name);
  return Value::dict({{"lookup_name", std::string(feature_name)},
                      {"reference", std::string(reference)},
                      {"bare_suffix", bare},
                      {"registry_hit_qualified", hit_qualified},
                      {"registry_hit_bare", hit_bare},
                      {"available_features", texts(local_features.available_features_named())},
                      {"local_feature_keys", texts(local_keys)},
                      {"load_trace_summary", Value::list(trace)},
                      {"likely_causes", causes},
                      {"lookup_candidates", texts(_feature_lookup_candidates(feature_name))}});
}

void _collect_registry_feature_missing_diagnostic(std::string_view feature_name,
                                                  const LocalFeatures& local_features) {
  // Runs while an error is being prepared, so any exception is logged and dropped; letting it out
  // would hide the missing-feature error from the user.
  try {
    const std::string reference = shared::get_current_reference();
    const pycompat::Value snapshot =
        build_registry_feature_missing_diagnostic(feature_name, local_features, reference);
    shared::add_output_data(
        "registry_feature_missing_diagnostic", snapshot, shared::DebugStage::REQUEST_OVERFLOW,
        shared::DebugLevel::INFO,
        {.description = "Diagnostic snapshot for UE/REGISTRY-FEATURE-NOT-FOUND"});
  } catch (const std::exception& e) {
    shared::get_logger().warning("Failed to collect REGISTRY-FEATURE-NOT-FOUND diagnostic",
                                 {{"error", e.what()}});
  } catch (...) {
    shared::get_logger().warning("Failed to collect REGISTRY-FEATURE-NOT-FOUND diagnostic",
                                 {{"error", "unknown error"}});
  }
}

// --- compile-time constants ----------------------------------------------------------------

std::optional<std::string> _const_display_name(std::string_view feature_name,
                                               const LocalFeatures& local_features) {
  // Answers the constant's name as its dictionary key spells it. Callers need that spelling for
  // messages and for the exact key lookup in get_const_value_type.
  const pycompat::Value& consts = local_features.get_const_values();
  if (!consts.is_dict() || consts.as_dict().empty()) return std::nullopt;
  const std::string canonical = datamodel::standardize_identifier(feature_name);
  for (const auto& entry : consts.as_dict()) {
    // Keys that are not text can't be names and are skipped.
    if (!entry.key.is_str()) continue;
    if (datamodel::standardize_identifier(entry.key.as_str()) == canonical) {
      return std::string(entry.key.as_str());
    }
  }
  return std::nullopt;
}

TypePtr type_from_const_python_value(const pycompat::Value& value) {
  using datamodel::make_scalar;
  if (value.is_none()) return datamodel::make_unknown();
  // The tests run from narrow to wide: a boolean is settled before the integers and a datetime
  // before a plain date, because Python counts the first of each pair as a kind of the second.
  if (value.is_bool()) return make_scalar("BOOLEAN");
  if (value.is_int64()) return make_scalar("BIGINT");
  if (value.is_bigint()) {
    // Beyond 64 bits an integer is an exact number of its own digits, as wide as a
    // DECIMAL can be; wider ones have no type to hold them.
    std::string digits = value.as_bigint().to_string();
    // The sign takes no digit: -18446744073709551616 has 20 digits and becomes a DECIMAL of width
    // 20 and scale 0.
    if (!digits.empty() && digits.front() == '-') digits.erase(0, 1);
    if (digits.size() > 38) {
      throw UserException("CONST-INTEGER-OUT-OF-RANGE",
                          "The constant integer " + value.as_bigint().to_string() +
                              " has more than 38 digits; no type holds it.");
    }
    return make_scalar("DECIMAL", {.width = static_cast<std::int64_t>(digits.size()), .scale = 0});
  }
  if (value.is_float()) return make_scalar("DOUBLE");
  if (value.is_decimal()) {
    // Width and scale are read from the value's text, so the type follows the digits as written.
    const auto [width, scale] = datamodel::get_decimal_params_from_value(value.as_decimal().str());
    return make_scalar("DECIMAL", {.width = width, .scale = scale});
  }
  if (value.is_str()) return make_scalar("VARCHAR");
  if (value.is_datetime()) return make_scalar("TIMESTAMP");
  if (value.is_date()) return make_scalar("DATE");
  if (value.is_timedelta()) return make_scalar("INTERVAL");
  if (value.is_list()) {
    // There is no element to take a type from, so the element type is the empty type and not an
    // unknown one.
    if (value.as_list().empty()) return datamodel::make_array(datamodel::make_empty_type());
    // The first element decides, and nested lists recurse: [[1]] becomes an array of arrays of
    // BIGINT.
    return datamodel::make_array(type_from_const_python_value(value.as_list()[0]));
  }
  // Values of other kinds, a dictionary for example, get the unknown type and raise no error.
  return datamodel::make_unknown();
}

// Null means the name is no constant; a constant whose value is None has the unknown type instead,
// so callers can tell the two apart.
TypePtr get_const_value_type(std::string_view feature_name, const LocalFeatures& local_features) {
  const std::optional<std::string> display = _const_display_name(feature_name, local_features);
  if (!display) return nullptr;
  return type_from_const_python_value(
      local_features.get_const_values().as_dict().get(pycompat::Value::str(*display)));
}

void raise_if_const_used_as_feature(std::string_view feature_name,
                                    const LocalFeatures& local_features) {
  // The display name also serves in the message, so the suggested @eval_as_literal call shows the
  // constant as it was defined.
  const std::optional<std::string> display = _const_display_name(feature_name, local_features);
  if (!display) return;
  const std::string& n = *display;
  const std::string message =
      "CONST '" + n +
      "' is a compile-time constant and cannot be referenced as a regular feature. Inject it "
      "with @eval_as_literal(...), for example @eval_as_literal(" +
      n + ") or @eval_as_literal(" + n + " * 2).";
  const pycompat::Value extensions = pycompat::Value::dict(
      {{pycompat::Value::str("hint"),
        pycompat::Value::str("Use @eval_as_literal(" + n +
                             ") or wrap the full expression that uses it.")}});
  throw UserException(
      "CONST-USED-AS-FEATURE", message,
      locations_or_none(_location_for_missing_reference(feature_name, local_features)), extensions);
}

// --- function-name suggestions -------------------------------------------------------------

std::vector<std::string> get_all_available_function_names(const LocalFeatures& local_features) {
  // The set removes names that are both function and alias and leaves the rest sorted, which fixes
  // the order of equally scored suggestions.
  std::set<std::string> names;  // byte order is code-point order for UTF-8
  const auto registry = datamodel::get_function_registry();
  const auto functions = registry->get_all_functions();
  for (const auto& [name, config] : *functions) {
    names.insert(name);
    // Aliases count as names of their own, so a misspelled alias can be matched too.
    if (config && config->aliases) names.insert(config->aliases->begin(), config->aliases->end());
  }
  for (const auto& [name, feature] : local_features.iter_all()) {
    // Functions defined by the request itself are offered next to the built-in ones.
    if (feature->function == "UDF" || feature->function == "MACRO") names.insert(name);
  }
  return {names.begin(), names.end()};
}

// Starts from the similarity ratio of the upper-cased names, scales it by factors for length,
// prefix, suffix and shared characters, and caps it at 1. LEN against LENGTH: 2*3/9 = 0.667, no
// length penalty as 3/6 is not above 0.5, then 1.1 for shared characters, giving about 0.73.
double calculate_function_similarity_score(std::string_view attempted_name,
                                           std::string_view candidate_name) {
  static constexpr std::string_view kPrefixes[] = {"ARRAY_", "LIST_",     "STRING_",
                                                   "JSON_",  "EXTERNAL_", "SOURCE_"};
  static constexpr std::string_view kSuffixes[] = {"_END", "_START", "_KEY", "_KEYS", "_POS"};
  const std::string a = pycompat::upper(attempted_name);
  const std::string c = pycompat::upper(candidate_name);
  double score = pycompat::difflib::ratio(a, c, true);
  // Lengths are counted in code points, so a letter of several bytes counts once.
  const std::size_t la = pycompat::decode_utf8(attempted_name).size();
  const std::size_t lc = pycompat::decode_utf8(candidate_name).size();
  const std::size_t max_length = std::max(la, lc);
  const std::size_t diff = la > lc ? la - lc : lc - la;
  // The first test avoids dividing by zero when both names are empty.
  if (max_length > 0 && static_cast<double>(diff) / static_cast<double>(max_length) > 0.5)
    score *= 0.7;
  // Each prefix is judged by itself, so two different known prefixes cost twice: ARRAY_X against
  // LIST_X is multiplied by 0.9 * 0.9 = 0.81.
  for (const std::string_view prefix : kPrefixes) {
    const bool pa = a.starts_with(prefix);
    const bool pc = c.starts_with(prefix);
    if (pa && pc) {
      score *= 1.2;
    } else if (pa != pc) {
      score *= 0.9;
    }
  }
  // Unlike the prefixes, a suffix on one side only costs nothing.
  for (const std::string_view suffix : kSuffixes) {
    if (a.ends_with(suffix) && c.ends_with(suffix)) score *= 1.1;
  }
  const std::u32string ua = pycompat::decode_utf8(a);
  const std::u32string uc = pycompat::decode_utf8(c);
  const std::set<char32_t> chars_a(ua.begin(), ua.end());
  const std::set<char32_t> chars_c(uc.begin(), uc.end());
  // Only the attempted name's distinct characters are measured, and the limit is strict: 5 of 6
  // found (0.83) earns the bonus, 4 of 5 (0.8) does not.
  if (!chars_a.empty()) {
    std::size_t shared_chars = 0;
    for (const char32_t ch : chars_a) shared_chars += chars_c.contains(ch) ? 1 : 0;
    if (static_cast<double>(shared_chars) / static_cast<double>(chars_a.size()) > 0.8) score *= 1.1;
  }
  // The bonuses can push the product above 1: ARRAY_LEN against ARRAY_LENGTH reaches 0.857 * 1.2 *
  // 1.1 = 1.13 and is cut to 1.
  return std::min(score, 1.0);
}

std::vector<std::string> suggest_similar_function_names(std::string_view attempted_name,
                                                        const LocalFeatures& local_features,
                                                        long long max_suggestions) {
  std::vector<std::string> suggestions;
  // Must precede the cast below, which would turn a negative limit into a huge one.
  if (max_suggestions <= 0) return suggestions;
  const auto limit = static_cast<std::size_t>(max_suggestions);
  std::vector<std::pair<double, std::string>> scored;
  for (std::string& name : get_all_available_function_names(local_features)) {
    // The score is taken in its own statement because the next one moves the name away.
    const double score = calculate_function_similarity_score(attempted_name, name);
    scored.emplace_back(score, std::move(name));
  }
  // Best score first; the stable sort leaves ties in the sorted order of the names, so the same
  // input gives the same suggestions.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& [score, name] : scored) {
    if (suggestions.size() >= limit) break;
    if (score >= MIN_SIMILARITY_THRESHOLD) suggestions.push_back(name);
  }
  // With at most one strong match, weaker ones fill up the list. They are appended after it, so
  // the result still runs from best to worst.
  if (suggestions.size() <= 1) {
    const std::string a = pycompat::upper(attempted_name);
    const std::size_t la = pycompat::decode_utf8(a).size();
    for (const auto& [score, name] : scored) {
      if (suggestions.size() >= limit) break;
      // Names at or above the main threshold were taken by the first pass; skipping them here
      // prevents duplicates.
      if (score < BACKUP_THRESHOLD || score >= MIN_SIMILARITY_THRESHOLD) continue;
      const std::string f = pycompat::upper(name);
      // Drops weak matches that resemble the name only by spelling. For short names the length
      // decides: with LEN (3) a candidate of more than 6 characters is skipped, so LENGTH stays.
      const bool skip = (a.find("SLICE") != std::string::npos &&
                         (f == "REPLACE" || f == "LIKE" || f == "CONCAT")) ||
                        (a.find("ARRAY") != std::string::npos && (f == "REPLACE" || f == "LIKE")) ||
                        (la <= 5 && pycompat::decode_utf8(f).size() > 2 * la);
      if (!skip) suggestions.push_back(name);
    }
  }
  return suggestions;
}

// The argument is ignored: the answer is a fixed list of common types, not a ranking.
std::vector<std::string> suggest_similar_types(std::string_view /*invalid_type*/) {
  return {"BIGINT", "DOUBLE", "VARCHAR", "BOOLEAN", "TIMESTAMP", "DATE", "ARRAY(BIGINT)"};
}

// --- expression typing ---------------------------------------------------------------------

std::string type_shallow_key(const datamodel::Type& type) {
  if (type.is_empty()) return "EMPTY";
  if (type.is_array()) return "ARRAY";
  if (type.is_row()) return "ROW";
  if (type.is_xxxint()) return "INTEGER";
  return std::string(shared::enum_name(type.get_family()));
}

TypePtr get_expr_type(const ExprPtr& expr, const LocalFeatures& local_features) {
  TypePtr result;
  if (expr && expr->is_identifier()) {
    const std::string name = expr->get_value_identifier();
    // Tested first because get_feature_type would throw for a missing name. A name outside the set
    // is a constant or of unknown type here; the registry is not asked.
    if (!local_features.contains(name)) {
      if (TypePtr constant = get_const_value_type(name, local_features)) return constant;
      return datamodel::make_unknown();
    }
    result = get_feature_type(name, local_features);
  } else if (expr && expr->is_array()) {
    std::vector<TypePtr> types;
    std::set<std::string> keys;
    for (const ExprPtr& element : expr->get_inner_exprs(&local_features)) {
      TypePtr t = get_expr_type(element, local_features);
      const std::string key = type_shallow_key(*t);
      // Elements of the empty type have no vote: an omitted element next to a DATE leaves an array
      // of DATE.
      if (key == "EMPTY") continue;
      keys.insert(key);
      types.push_back(std::move(t));
    }
    // No elements, or only empty ones, give the empty type itself and not an array of it.
    if (keys.empty()) {
      result = datamodel::make_empty_type();
    } else if (keys.size() == 1) {
      // Elements of one class may still differ in detail, such as integer width, so their types
      // are widened pairwise from left to right into one.
      TypePtr folded = types.front();
      for (std::size_t i = 1; i < types.size(); ++i)
        folded = datamodel::widen_type(folded, types[i]);
      result = datamodel::make_array(folded);
    } else {
      // Elements of different classes, text beside a date for example, give an array of unknown
      // and raise no error.
      result = datamodel::make_array(datamodel::make_unknown());
    }
  } else if (expr) {
    result = expr->get_type(&local_features);
    // An omitted argument made without a type is of the empty type.
    if (!result && expr->is_empty()) result = datamodel::make_empty_type();
  }
  // Catches a null expression and one that yields no type. Because of this check the result is
  // never null, which the element loop above relies on when it dereferences it.
  if (!result) {
    throw ApplicationException("OUTPUT-TYPE-NOT-TYPE", "output_type=None is not a Type.");
  }
  return result;
}

bool is_empty_expr_universal(const ExprPtr& expr, const LocalFeatures& local_features) {
  if (expr->is_empty()) return true;
  if (expr->is_identifier()) {
    // An identifier is followed one step, to the function of the feature it names; a name that
    // can't be resolved throws.
    return get_feature_function(expr->get_value_identifier(), local_features) == "EMPTY";
  }
  return false;
}

std::vector<ExprPtr> get_inner_exprs_universal(const ExprPtr& expr,
                                               const LocalFeatures* local_features) {
  // Stands in when the caller has no set, so one code path serves both cases; names can then be
  // found in the registry only.
  static const LocalFeatures kEmpty;
  const LocalFeatures& lf = local_features != nullptr ? *local_features : kEmpty;
  if (!expr) throw ApplicationException("ITEM-NOT-EXPR", "expr=None is not an Expr.");
  if (expr->is_identifier()) {
    const Feature& feature = get_feature(expr->get_value_identifier(), lf);
    // An array may be a feature of its own: the identifier leads to the constructor, and its
    // "expressions" parameter holds the elements.
    if (feature.function == "ARRAY_CONSTRUCTOR") {
      return get_feature_param(feature.name, "expressions", lf)->get_inner_exprs(&lf);
    }
    throw ApplicationException("GET-INNER-EXPRS-IDENTIFIER-FUNCTION",
                               "get_inner_exprs: expr=" + expr->repr() +
                                   " is an identifier of a function feature.function=" +
                                   pycompat::Value::str(feature.function).repr());
  }
  if (expr->is_array()) return expr->get_inner_exprs(&lf);
  // An empty expression, and below it one of unknown type, counts as having no elements; any other
  // non-array is an error.
  if (expr->is_empty()) return {};
  if (const TypePtr t = expr->get_type(&lf); t && t->is_unknown()) return {};
  throw ApplicationException(
      "GET-INNER-EXPRS-NOT-ARRAY-OR-IDENTIFIER",
      "get_inner_exprs: expr=" + expr->repr() + " is not an array nor an identifier.");
}

bool expr_has_array_shape_or_empty(const ExprPtr& expr, const LocalFeatures& local_features) {
  if (!expr) throw ApplicationException("ITEM-NOT-EXPR", "expr=None is not an Expr.");
  if (expr->is_empty()) return true;
  if (expr->is_identifier()) {
    // Only an array constructor counts as array-shaped for an identifier; a feature that merely
    // has an array type answers false.
    return get_feature(expr->get_value_identifier(), local_features).function ==
           "ARRAY_CONSTRUCTOR";
  }
  return expr->is_array();
}

}  // namespace lumora::registry
