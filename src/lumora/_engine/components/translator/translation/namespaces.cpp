/*
 * Turns the namespace clauses of a statement into (namespace, alias) mappings and uses them to
 * give feature names their absolute form, under "LU." for the registry or "LOCAL." otherwise. A
 * NamespaceContext joins the USE, create-in and FROM mappings in one fixed order, and
 * resolve_names checks that context and then the names before it resolves them one by one, later
 * names seeing the results of earlier ones. The resolver also carries state between calls:
 * recorded absolute names and the features already defined per multistatement. Beside this,
 * transaction blocks are folded into single statements and parser features are checked for
 * repeated definitions. The guards at the end publish the current namespaces and aliases through
 * per-thread pointers and put the former ones back when they are destroyed.
 */
#include "lumora/_engine/components/translator/translation/namespaces.hpp"

#include <algorithm>
#include <cctype>
#include <deque>

#include "lumora/_engine/components/translator/translation/construction/text_table.hpp"

#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using pycompat::Value;
using shared::UserException;

namespace {

// The dot belongs to both prefixes, so "LUX.a" does not count as qualified, and the match is
// case-sensitive: "lu.a" does not count either.
constexpr std::string_view kRegistryPrefix = "LU.";
constexpr std::string_view kLocalPrefix = "LOCAL.";

// A value's text entry of a map, or none when absent or not text.
std::optional<std::string> text_entry(const Value& map, const pycompat::StrKey& key) {
  if (!map.is_dict()) return std::nullopt;
  const Value* v = map.as_dict().find(key);
  if (v == nullptr || !v->is_str()) return std::nullopt;
  return std::string(v->as_str());
}

// A map that is no dict, a missing key and a falsy value all give the same answer.
bool truthy_entry(const Value& map, const pycompat::StrKey& key) {
  if (!map.is_dict()) return false;
  const Value* v = map.as_dict().find(key);
  return v != nullptr && v->truthy();
}

// The statement kind as text: a string, or the printed member of the statement-kind
// enumeration (members compare equal to their names).
std::optional<std::string> action_type_of(const Value& statement) {
  if (!statement.is_dict()) return std::nullopt;
  const Value* v = statement.as_dict().find("action_type");
  if (v == nullptr || v->is_none()) return std::nullopt;
  if (v->is_str()) return std::string(v->as_str());
  return v->str();
}

}  // namespace

// Quotes and escapes come from the repr of a str, so error messages show odd characters in a name
// visibly.
std::string quoted_name(std::string_view text) { return Value::str(text).repr(); }

// Both parts are upper-cased, which the case-sensitive "LU." check relies on: {"namespace":
// "lu.sales", "alias": "_s"} gives ("LU.SALES", "_S"). Without a namespace there is no pair, even
// if an alias is given; without an alias the pair is an unnamed namespace.
std::optional<NamespaceMapping> used_namespace_pair(const Value& entry) {
  // A None or empty text names nothing; any other value is read as its printed form.
  const auto upper_text = [&entry](const pycompat::StrKey& key) -> std::optional<std::string> {
    const Value* v = entry.is_dict() ? entry.as_dict().find(key) : nullptr;
    if (v == nullptr || v->is_none() || (v->is_str() && v->as_str().empty())) return std::nullopt;
    return pycompat::upper(v->is_str() ? v->as_str() : v->str());
  };
  std::optional<std::string> ns = upper_text("namespace");
  if (!ns) return std::nullopt;
  return NamespaceMapping(std::move(*ns), upper_text("alias"));
}

// The list form takes precedence: once "namespace_used_multiple" is a non-empty list,
// "namespace_used" is not read, even when no entry of the list names a namespace. The single form
// yields one mapping without alias and notes no location.
NamespaceMappings used_namespace_mappings(const pycompat::Dict& properties, Value* locations) {
  NamespaceMappings out;
  const Value* multiple = properties.find("namespace_used_multiple");
  if (multiple != nullptr && multiple->is_list() && !multiple->as_list().empty()) {
    for (const Value& entry : multiple->as_list()) {
      std::optional<NamespaceMapping> pair = used_namespace_pair(entry);
      if (!pair) continue;
      // Must come before the push_back, which moves the namespace text out of the pair.
      if (locations != nullptr) note_used_namespace_location(*locations, pair->first, entry);
      out.push_back(std::move(*pair));
    }
    return out;
  }
  // A None or empty text names nothing; any other value is read as its printed form.
  if (const Value* used = properties.find("namespace_used");
      used != nullptr && !used->is_none() && !(used->is_str() && used->as_str().empty()))
    out.emplace_back(pycompat::upper(used->is_str() ? used->as_str() : used->str()), std::nullopt);
  return out;
}

// The pairs are turned round here, to (alias, namespace). Only the first namespace without an
// alias is kept; further ones are dropped without an error, since refusing them is the work of
// validate_single_unnamed.
UsedNamespaces used_namespaces(const pycompat::Dict& properties) {
  UsedNamespaces out;
  // The loop owns the returned mappings, so their strings can be moved out instead of copied.
  for (auto& [ns, alias] : used_namespace_mappings(properties)) {
    if (alias)
      out.aliases.emplace_back(std::move(*alias), std::move(ns));
    else if (!out.unnamed)
      out.unnamed = std::move(ns);
  }
  return out;
}

// `locations` starts as None and becomes a dict only when there is a location to store, so it must
// be None or a dict on entry. If a namespace is written twice, the first place is kept.
void note_used_namespace_location(Value& locations, const std::string& ns, const Value& entry) {
  const Value* at = entry.is_dict() ? entry.as_dict().find("location") : nullptr;
  if (at == nullptr) return;
  if (locations.is_none()) locations = Value::dict();
  const Value key(ns);
  if (locations.as_dict().find(key) == nullptr) locations.as_dict().set(key, *at);
}

// --- NamespaceContext ----------------------------------------------------------------------

NamespaceMappings NamespaceContext::get_all_namespaces() const {
  // The order USE, create-in, FROM matters to the callers: get_unnamed_namespace takes the first
  // match, while in get_alias_mapping the last one wins. An empty create-in name counts as absent.
  NamespaceMappings out = ns_use;
  if (ns_create_in && !ns_create_in->empty()) out.emplace_back(*ns_create_in, std::nullopt);
  out.insert(out.end(), ns_from.begin(), ns_from.end());
  return out;
}

// The create-in namespace has no alias and so counts too: an unnamed USE of LU.A together with
// creating in LU.B is refused with "got 2: LU.A, LU.B". Repeats are not merged, so the same
// namespace given twice without an alias is also refused.
void NamespaceContext::validate_single_unnamed() const {
  std::vector<std::string> unnamed;
  for (const auto& [ns, alias] : get_all_namespaces()) {
    if (!alias) unnamed.push_back(ns);
  }
  if (unnamed.size() < 2) return;
  std::string names;
  for (std::size_t i = 0; i < unnamed.size(); ++i) names += (i > 0 ? ", " : "") + unnamed[i];
  throw UserException("MULTIPLE-UNNAMED-NAMESPACES",
                      "A multistatement may have at most one namespace without an alias; got " +
                          std::to_string(unnamed.size()) + ": " + names + ".");
}

void NamespaceContext::validate_namespace_names() const {
  // Always throws, so the first bad name in order is the one reported.
  const auto refuse = [](const std::string& name, Value location) {
    throw UserException("INVALID-NAMESPACE-NAME",
                        "Namespace names must start with 'LU.'; got " + quoted_name(name) + ".",
                        std::move(location));
  };
  // In the order get_all_namespaces lists them, each refused where it is written.
  for (const auto& mapping : ns_use) {
    if (mapping.first.starts_with(kRegistryPrefix)) continue;
    // Locations are kept by namespace name and may be absent; the error then carries None as its
    // location, as it does for FROM names.
    const Value* at = ns_use_locations.is_dict()
                          ? ns_use_locations.as_dict().find(Value(mapping.first))
                          : nullptr;
    refuse(mapping.first, at != nullptr ? *at : Value());
  }
  if (ns_create_in && !ns_create_in->empty() && !ns_create_in->starts_with(kRegistryPrefix))
    refuse(*ns_create_in, ns_create_in_location);
  for (const auto& mapping : ns_from) {
    if (!mapping.first.starts_with(kRegistryPrefix)) refuse(mapping.first, Value());
  }
}

// An alias declared twice keeps its last namespace: with _S for LU.A in USE and _S for LU.B in
// FROM, _S means LU.B. Empty aliases are left out, yet they do not count as unnamed either.
std::map<std::string, std::string> NamespaceContext::get_alias_mapping() const {
  std::map<std::string, std::string> out;
  for (const auto& [ns, alias] : get_all_namespaces()) {
    if (alias && !alias->empty()) out[*alias] = ns;
  }
  return out;
}

// Returns the first mapping without an alias. After validate_single_unnamed has passed it is also
// the only one, and it may be the create-in namespace.
std::optional<std::string> NamespaceContext::get_unnamed_namespace() const {
  for (const auto& [ns, alias] : get_all_namespaces()) {
    if (!alias) return ns;
  }
  return std::nullopt;
}

// Takes no source locations, so errors about a context built here have none unless the caller
// fills them in afterwards.
NamespaceContext create_namespace_context_from_antlr(NamespaceMappings use_mappings,
                                                     std::optional<std::string> create_in_namespace,
                                                     NamespaceMappings from_mappings) {
  return NamespaceContext{std::move(use_mappings), std::move(create_in_namespace),
                          std::move(from_mappings)};
}

// --- NamespaceResolver ---------------------------------------------------------------------

void NamespaceResolver::set_multistatement_use(const std::string& multistatement_id,
                                               NamespaceMappings use_mappings) {
  // A second call for the same id replaces the earlier mappings rather than adding to them.
  multistatement_use_[multistatement_id] = std::move(use_mappings);
}

// The recorded name applies to plain references only: resolve_names looks here after the
// qualified, aliased and returned cases. A later call for the same feature name overwrites the
// earlier one.
void NamespaceResolver::add_absolute_feature(const std::string& feature_name,
                                             const std::string& absolute_name) {
  absolute_feature_mapping_[feature_name] = absolute_name;
}

bool NamespaceResolver::_is_already_qualified(std::string_view feature_name) {
  return feature_name.starts_with(kRegistryPrefix) || feature_name.starts_with(kLocalPrefix);
}

bool NamespaceResolver::_is_aliased_reference(std::string_view feature_name) {
  // The part before the first dot starts with an underscore exactly when the name does
  // (a leading dot leaves that part empty): most names are refused at their first byte.
  return feature_name.starts_with('_') && feature_name.find('.') != std::string_view::npos;
}

// Splits at the first dot and keeps the rest whole: with _S standing for LU.SALES, "_S.a.b"
// becomes "LU.SALES.a.b". The alias is matched as written, and used_namespace_pair stores aliases
// in upper case, so the name must already have its alias in upper case to match one of those.
std::string NamespaceResolver::_resolve_alias(
    std::string_view feature_name, const std::map<std::string, std::string>& alias_mapping) {
  const std::size_t dot = feature_name.find('.');
  if (dot == std::string_view::npos) {
    throw UserException("INVALID-ALIAS-REFERENCE",
                        "Aliased feature references must use the form _alias.feature_name; got " +
                            quoted_name(feature_name) + ".");
  }
  const std::string alias(feature_name.substr(0, dot));
  const auto found = alias_mapping.find(alias);
  if (found == alias_mapping.end()) {
    throw UserException("ALIAS-NOT-FOUND",
                        "Namespace alias " + quoted_name(alias) +
                            " is not declared in USE or FROM for this statement; declare it "
                            "before using _alias.feature references.");
  }
  return found->second + "." + std::string(feature_name.substr(dot + 1));
}

// Settles a plain reference by the first rule that applies: a recorded absolute name, an earlier
// local resolution, the unnamed namespace, and at last "LOCAL.". The last part of resolve_names
// follows the same order.
std::string NamespaceResolver::_resolve_remaining_feature(
    const std::string& feature_name, const std::optional<std::string>& unnamed_namespace,
    const ResolvedNames& already_resolved) const {
  if (const auto known = absolute_feature_mapping_.find(feature_name);
      known != absolute_feature_mapping_.end()) {
    return known->second;
  }
  // Only a local result is carried over; an earlier result in a namespace falls through to the
  // rules below.
  if (const std::string* earlier = already_resolved.find(feature_name);
      earlier != nullptr && earlier->starts_with(kLocalPrefix)) {
    return *earlier;
  }
  if (unnamed_namespace && !unnamed_namespace->empty())
    return *unnamed_namespace + "." + feature_name;
  return std::string(kLocalPrefix) + feature_name;
}

// False when no feature is returned at all, so true means at least one returned feature and all of
// them local. The scan stops at the first one that is not local, and a missing entry is therefore
// only reported if it comes before that.
bool NamespaceResolver::_all_returned_features_local(const std::vector<FeatureSpec>& features,
                                                     const ResolvedNames& resolved) {
  bool any = false;
  for (const FeatureSpec& f : features) {
    if (!f.is_returned) continue;
    any = true;
    const std::string* absolute = resolved.find(f.name);
    if (absolute == nullptr) {
      throw shared::ApplicationException(
          "RETURNED-FEATURE-NOT-RESOLVED",
          "feature_name=" + quoted_name(f.name) + " has no entry in the resolved names.");
    }
    if (!absolute->starts_with(kLocalPrefix)) return false;
  }
  return any;
}

namespace {

// Keeps the order of the specs, on which both the report of the first repeat and the reuse of
// earlier resolutions depend.
std::vector<NameToResolve> views_of(const std::vector<FeatureSpec>& features) {
  std::vector<NameToResolve> out;
  out.reserve(features.size());
  for (const FeatureSpec& f : features)
    out.push_back({f.name, f.is_returned, f.multistatement_id, f.is_with_feature});
  return out;
}

}  // namespace

// Checks the names alone; the context has its own checks, which resolve_names runs first.
void NamespaceResolver::_validate_input(const std::vector<FeatureSpec>& features,
                                        const NamespaceContext& /*context*/) {
  validate_names(views_of(features));
}

// Runs the checks from the names alone to the stored state, and records definitions only after all
// have passed, so a refused list leaves `defined_features_` unchanged. With `repeats_refused` set,
// the search for repeats inside the list is skipped, so the caller must have done it.
void NamespaceResolver::validate_names(const std::vector<NameToResolve>& features,
                                       bool repeats_refused) {
  for (const NameToResolve& f : features) {
    if (!f.name.starts_with('_')) continue;
    // An underscore name with a dot is let through as an alias reference; whether its alias is
    // declared is settled later, in _resolve_alias.
    if (!_is_aliased_reference(f.name)) {
      throw UserException("FEATURE-NAME-UNDERSCORE",
                          "Feature names must not start with an underscore (reserved for "
                          "namespace aliases); got " +
                              quoted_name(f.name) + ".");
    }
  }
  // Only membership is asked (the first repeat in order is reported): the names are viewed
  // in place.
  if (!repeats_refused) {
    TextTable<bool> seen(features.size());
    for (const NameToResolve& f : features) {
      // Only returned names enter the table, so a feature may be referenced any number of times
      // but defined once. The comparison is by name alone, whatever the multistatement id, and is
      // case-sensitive.
      if (f.is_returned && !seen.try_emplace(f.name, true).second) {
        throw UserException("DUPLICATE-FEATURE-DEFINITION",
                            "Each feature name may be defined only once in the same "
                            "multistatement; duplicate " +
                                quoted_name(f.name) + ".");
      }
    }
  }
  // Looks at definitions recorded by earlier calls, separately for each multistatement: the same
  // name in another multistatement is no conflict. The outer test spares the string copies while
  // nothing has been recorded.
  if (!defined_features_.empty()) {
    for (const NameToResolve& f : features) {
      if (!f.is_returned) continue;
      const auto defined = defined_features_.find(std::string(f.multistatement_id));
      if (defined != defined_features_.end() && defined->second.contains(std::string(f.name))) {
        throw UserException("DUPLICATE-FEATURE-REDEFINITION",
                            "Feature " + quoted_name(f.name) +
                                " was already defined earlier in this multistatement; do not "
                                "define it again.");
      }
    }
  }
  // Without recording, each call stands alone and later calls cannot collide with its names.
  if (!records_definitions_) return;
  for (const NameToResolve& f : features) {
    if (f.is_returned)
      defined_features_[std::string(f.multistatement_id)].insert(std::string(f.name));
  }
}

ResolvedNames NamespaceResolver::resolve_features(const std::vector<FeatureSpec>& features,
                                                  const NamespaceContext& context) {
  return resolve_names(views_of(features), context);
}

// Tells ahead whether resolve_names would put each unqualified name under "LOCAL.", by ruling out
// every other source of a prefix. Already qualified names do not make it false, though they keep
// their own prefix. The names are not validated here: "_x" passes, while resolve_names refuses it.
bool NamespaceResolver::resolves_locally(const std::vector<NameToResolve>& features,
                                         const NamespaceContext& context) const {
  if (!context.ns_use.empty() || !context.ns_from.empty()) return false;
  if (context.ns_create_in && !context.ns_create_in->empty()) return false;
  if (!absolute_feature_mapping_.empty()) return false;
  return std::none_of(features.begin(), features.end(),
                      [](const NameToResolve& f) { return _is_aliased_reference(f.name); });
}

namespace {

// Whether a name begins with "UNNAMED", in any letter case: the names of unnamed features.
bool names_unnamed_feature(std::string_view name) {
  constexpr std::string_view kUnnamed = "UNNAMED";
  // Guards the indexing below: a name shorter than the prefix cannot match. "unnamed_1" matches,
  // "UNNAME" does not.
  if (name.size() < kUnnamed.size()) return false;
  for (std::size_t i = 0; i < kUnnamed.size(); ++i) {
    // The cast is needed because std::toupper is undefined for negative values, which a plain char
    // can hold for bytes outside ASCII.
    if (std::toupper(static_cast<unsigned char>(name[i])) != kUnnamed[i]) return false;
  }
  return true;
}

}  // namespace

// The order of the cases is the rule of precedence. Take a create-in namespace LU.SHOP, which is
// then also the unnamed one: a returned "X" becomes LU.SHOP.X, a returned WITH feature "W" becomes
// LOCAL.W, a later reference to "W" stays LOCAL.W, and a reference to an unknown "Z" becomes
// LU.SHOP.Z.
ResolvedNames NamespaceResolver::resolve_names(const std::vector<NameToResolve>& features,
                                               const NamespaceContext& context) {
  // The context is checked before it is used: the alias map and the unnamed namespace taken below
  // assume at most one namespace without an alias and "LU." on each.
  context.validate_single_unnamed();
  context.validate_namespace_names();
  validate_names(features);
  ResolvedNames result;
  result.reserve(features.size());
  const std::map<std::string, std::string> aliases = context.get_alias_mapping();
  const std::optional<std::string> unnamed = context.get_unnamed_namespace();
  const bool create_in = context.ns_create_in && !context.ns_create_in->empty();
  // A namespace and a name joined by a dot.
  auto joined = [](std::string_view ns, std::string_view name) {
    std::string out;
    out.reserve(ns.size() + 1 + name.size());
    out.append(ns).push_back('.');
    out.append(name);
    return out;
  };
  // The prefix without its dot, since `joined` puts the dot in itself.
  const std::string_view local = kLocalPrefix.substr(0, kLocalPrefix.size() - 1);
  for (const NameToResolve& f : features) {
    // Computed once and used both for the lookup of an earlier entry and for storing the new one.
    const std::size_t hash = ResolvedNames::key_hash(f.name);
    // Each absolute name is made straight into its entry.
    if (_is_already_qualified(f.name)) {
      result.set_hashed(f.name, hash, std::string(f.name));
    } else if (_is_aliased_reference(f.name)) {
      result.set_hashed(f.name, hash, _resolve_alias(f.name, aliases));
    } else if (f.is_returned) {
      // An unnamed definition (the binding of a FOR clause) is no feature of the namespace:
      // it stays local, where persisting refuses it as it does without a namespace, instead
      // of being stored under a name of the namespace.
      result.set_hashed(f.name, hash,
                        !f.is_with_feature && create_in && !names_unnamed_feature(f.name)
                            ? joined(*context.ns_create_in, f.name)
                            : joined(local, f.name));
    } else if (const auto known = absolute_feature_mapping_.empty()
                                      ? absolute_feature_mapping_.end()
                                      : absolute_feature_mapping_.find(std::string(f.name));
               known != absolute_feature_mapping_.end()) {
      // A recorded name wins over an earlier local resolution and over the unnamed namespace, but
      // a definition in this list never gets here, as returned names are handled above.
      result.set_hashed(f.name, hash, known->second);
    } else if (const std::string* earlier = result.find(f.name, hash);
               earlier != nullptr &&
               std::string_view(*earlier).substr(0, kLocalPrefix.size()) == kLocalPrefix) {
      // The name keeps its local resolution.
      continue;
    } else if (unnamed && !unnamed->empty()) {
      // Reached when no earlier entry is local. Only names before this one in the list have
      // entries, so a reference standing ahead of its local definition is resolved without regard
      // to it.
      result.set_hashed(f.name, hash, joined(*unnamed, f.name));
    } else {
      result.set_hashed(f.name, hash, joined(local, f.name));
    }
  }
  return result;
}

// --- transaction blocks --------------------------------------------------------------------

bool NamespaceResolver::_is_start_transaction(const Value& statement) {
  // A statement without a kind gives an empty optional, which compares unequal to any text, so
  // such a statement never opens a block.
  return action_type_of(statement) == "START_TRANSACTION";
}

bool NamespaceResolver::_is_commit_transaction(const Value& statement) {
  return action_type_of(statement) == "COMMIT_TRANSACTION";
}

// Joins the feature lists in statement order without removing repeats; statements without a list
// of features add nothing.
Value NamespaceResolver::_extract_all_features_from_statements(
    const std::vector<Value>& statements) {
  Value features = Value::list();
  for (const Value& statement : statements) {
    if (!statement.is_dict()) continue;
    const Value* own = statement.as_dict().find("features");
    if (own == nullptr || !own->is_list()) continue;
    for (const Value& f : own->as_list()) features.as_list().append(f);
  }
  return features;
}

// Receives only the statements between the two markers, which flatten_multistatement does not
// collect. An empty block still gives a merged statement, with empty lists.
Value NamespaceResolver::_merge_transaction_statements(const std::vector<Value>& statements) {
  Value merged = Value::dict();
  merged.as_dict().set(Value("action_type"), Value("MERGED_TRANSACTION"));
  merged.as_dict().set(Value("statements"), Value::list(statements));
  merged.as_dict().set(Value("features"), _extract_all_features_from_statements(statements));
  return merged;
}

// Replaces each committed block with one merged statement at its place: A, START, B, C, COMMIT, D
// becomes A, merged(B, C), D. `statements` must be a list, and blocks cannot be nested.
Value NamespaceResolver::flatten_multistatement(const Value& statements) {
  Value result = Value::list();
  std::vector<Value> pending;
  bool inside = false;
  std::size_t index = 0;
  for (const Value& statement : statements.as_list()) {
    // Counts from one and includes the transaction markers, so the number in the error is the
    // position in the input.
    ++index;
    if (_is_start_transaction(statement)) {
      if (inside) {
        // Discarding the open block would lose its statements without a word.
        throw UserException("TRANSACTION-ALREADY-STARTED",
                            "START TRANSACTION at statement " + std::to_string(index) +
                                " opens a transaction while the one opened before is not "
                                "committed; end it with COMMIT first.");
      }
      pending.clear();
      inside = true;
    } else if (_is_commit_transaction(statement)) {
      // A COMMIT with no open block adds nothing to the result, and the marker itself is dropped
      // in both cases.
      if (inside) result.as_list().append(_merge_transaction_statements(pending));
      pending.clear();
      inside = false;
    } else if (inside) {
      pending.push_back(statement);
    } else {
      result.as_list().append(statement);
    }
  }
  // The collected statements have not reached the result, so returning here would drop them
  // silently.
  if (inside) {
    throw UserException("TRANSACTION-NOT-COMMITTED",
                        "A transaction opened with START TRANSACTION is never committed; its " +
                            std::to_string(pending.size()) +
                            " statement(s) would not run. End the block with COMMIT.");
  }
  return result;
}

// --- checks on parser features -------------------------------------------------------------

std::vector<FeatureSpec> create_feature_specs_from_antlr(const Value& antlr_features) {
  std::vector<FeatureSpec> specs;
  if (!antlr_features.is_list()) return specs;
  for (const Value& f : antlr_features.as_list()) {
    FeatureSpec spec;
    spec.name = text_entry(f, "name").value_or("");
    // A feature counts as returned when it has a non-empty "as_name"; the value itself is not
    // kept.
    spec.is_returned = truthy_entry(f, "as_name");
    spec.statement_id = text_entry(f, "statement_id").value_or("");
    spec.multistatement_id = text_entry(f, "multistatement_id").value_or("");
    specs.push_back(std::move(spec));
  }
  return specs;
}

void validate_no_duplicate_feature_definitions(const Value& antlr_features) {
  if (!antlr_features.is_list()) return;
  refuse_duplicate_definitions(view_parser_features(antlr_features));
}

void refuse_duplicate_definitions(const std::vector<ParserFeature>& antlr_features) {
  // The temporary KindPlaces lives until the called function returns, so the places taken from it
  // stay valid throughout the check.
  refuse_duplicate_definitions(antlr_features, KindPlaces(antlr_features).alias_items());
}

// `alias_items` holds positions in `antlr_features`, each of which must be in range. Names are
// compared in upper case, so "Total" after "TOTAL" is a repeat, and the error quotes the later
// spelling as it was written.
void refuse_duplicate_definitions(const std::vector<ParserFeature>& antlr_features,
                                  std::span<const std::size_t> alias_items) {
  // Only membership is asked: the first repeat in order is reported. A name without
  // lower-case letters is its own upper-case form and is viewed in place; the others are
  // kept upper-cased beside the table (a deque keeps their addresses).
  auto defines = [&antlr_features](std::size_t at) {
    return antlr_features[at].known_kind == KnownKind::kFeatureIdentifier;
  };
  // Counted first so that the table has its room from the start. The count is an upper bound,
  // because items with an empty or non-text name are passed over below.
  TextTable<bool> seen(
      static_cast<std::size_t>(std::count_if(alias_items.begin(), alias_items.end(), defines)));
  std::deque<std::string> upper_names;
  for (const std::size_t at : alias_items) {
    if (!defines(at)) continue;
    const ParserFeature& f = antlr_features[at];
    if (!f.feature_used->is_str() || f.feature_used->as_str().empty()) continue;
    const std::string_view used = f.feature_used->as_str();
    // Any byte outside ASCII sends the name through pycompat::upper, since it may belong to a
    // letter with an upper-case form. "ORDER_ID" is viewed in place; "Order_Id" is converted and
    // kept.
    const bool own_upper = std::all_of(used.begin(), used.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80 && !(c >= 'a' && c <= 'z');
    });
    // A name that is its own upper-case form is the str's text: the str's kept hash serves.
    const bool added =
        own_upper ? seen.try_emplace(used, TextTable<bool>::str_hash(*f.feature_used), true).second
                  : seen.try_emplace(upper_names.emplace_back(pycompat::upper(used)), true).second;
    if (!added) {
      throw UserException("DUPLICATE-FEATURE-DEFINITION",
                          "Each feature name may be defined only once in the same "
                          "multistatement; duplicate " +
                              quoted_name(used) + ".");
    }
  }
}

// For a single question: each call works out the unnamed namespace and, if needed, the aliases
// anew. For many names under one context, a RegistryReferences kept by the caller does this once.
std::optional<std::string> registry_feature_name_if_referenced(const std::string& feature_name,
                                                               const NamespaceContext& context) {
  return RegistryReferences(context)(feature_name);
}

RegistryReferences::RegistryReferences(const NamespaceContext& context)
    : context_(context), unnamed_(context.get_unnamed_namespace()) {}

// Gives the registry name a reference stands for, or none if it is local. With LU.A unnamed, "X"
// gives "LU.A.X", while "LOCAL.X" gives none. Earlier definitions and recorded names are not
// considered, unlike in resolve_names, and an undeclared alias throws instead of giving none.
std::optional<std::string> RegistryReferences::operator()(const std::string& feature_name) const {
  if (NamespaceResolver::_is_already_qualified(feature_name)) {
    if (feature_name.starts_with(kRegistryPrefix)) return feature_name;
    return std::nullopt;
  }
  if (NamespaceResolver::_is_aliased_reference(feature_name)) {
    // Built at the first aliased name and then kept, so names without an alias do not pay for the
    // map.
    if (!aliases_) aliases_.emplace(context_.get_alias_mapping());
    std::string absolute = NamespaceResolver::_resolve_alias(feature_name, *aliases_);
    if (absolute.starts_with(kRegistryPrefix)) return absolute;
    return std::nullopt;
  }
  if (!unnamed_) return std::nullopt;
  // The unnamed namespace is used as it is; that it starts with "LU." is what
  // validate_namespace_names checks.
  return *unnamed_ + "." + feature_name;
}

// True for a bare alias such as "_S", false for a reference through it such as "_S.X".
bool names_alias(std::string_view name) {
  return name.starts_with('_') && name.find('.') == std::string_view::npos;
}

// Lets a name pass if it has no leading underscore or if its alias is declared in the context. A
// null context declares none, so every underscore name is then refused, with or without a dot.
void refuse_unresolved_underscore_name(const std::string& name, const NamespaceContext* context,
                                       const pycompat::Value& location) {
  if (!name.starts_with('_')) return;
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) {
    throw UserException("FEATURE-NAME-UNDERSCORE",
                        "Feature names must not start with an underscore (reserved for namespace "
                        "aliases); got " +
                            quoted_name(name) + ".",
                        location);
  }
  const std::string alias = name.substr(0, dot);
  if (context != nullptr && context->get_alias_mapping().contains(alias)) return;
  throw UserException("ALIAS-NOT-FOUND",
                      "Namespace alias " + quoted_name(alias) +
                          " is not declared in USE or FROM for this statement; declare it before "
                          "using _alias.feature references.",
                      location);
}

namespace {
// Both pointers are per thread and own nothing: they point into objects held by the guards below,
// so a guard set on one thread is not seen on another.
thread_local const NamespaceContext* enclosing_namespaces = nullptr;
thread_local const NamespaceMappings* body_aliases = nullptr;
}  // namespace

// Null both when no guard is active and when the innermost one was given no aliases; the pointer
// must not be kept beyond the guard's life.
const NamespaceMappings* transform_body_aliases() { return body_aliases; }

// The former pointer is saved before the body replaces it. An empty list publishes null, which
// hides the aliases of an outer guard rather than letting them show through. The published pointer
// leads to a member, so the guard has to stay at its address while active.
TransformBodyAliases::TransformBodyAliases(NamespaceMappings aliases)
    : aliases_(std::move(aliases)), replaced_(body_aliases) {
  body_aliases = aliases_.empty() ? nullptr : &aliases_;
}

// Nested guards must end in the reverse order of their creation, on the same thread; otherwise a
// pointer to a guard already gone could be put back.
TransformBodyAliases::~TransformBodyAliases() { body_aliases = replaced_; }

const NamespaceContext* enclosing_statement_namespaces() { return enclosing_namespaces; }

// Sharing ownership keeps the context alive for as long as its raw pointer is published. A null
// context hides the outer one until this guard ends.
EnclosingStatementNamespaces::EnclosingStatementNamespaces(
    std::shared_ptr<const NamespaceContext> context)
    : context_(std::move(context)), replaced_(enclosing_namespaces) {
  enclosing_namespaces = context_.get();
}

EnclosingStatementNamespaces::~EnclosingStatementNamespaces() { enclosing_namespaces = replaced_; }

}  // namespace lumora::translator
