/*
 * Turns the identifiers and expressions of parsed SELECT actions into feature names. One group of
 * functions reads the actions themselves: the select list, the clause dependencies (WHERE, HAVING,
 * GROUP BY, ORDER BY) and the seeds that join both. The other expands star expressions by running
 * SHOW queries through a hook that is shared by the process and must be set before a star is
 * expanded. Aliases are gathered first by star_aliases and handed to the expansion, which resolves
 * them before it lists a namespace. Names that fail the validity check raise a user error, with
 * the written location where the collected features supply one.
 */
#include "lumora/_engine/components/actions/select_lists.hpp"

#include <algorithm>
#include <map>

#include "lumora/_engine/components/actions/use_global_properties.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::actions {

using pycompat::Value;
using shared::OmrelActionType;

namespace {

// The identifier's feature name, or the identifier itself.
std::string feature_name_of(const Value& id, const IdsToFeatureNames& ids_to_feature_names) {
  // A text identifier is looked up as it is, without a copy of it made for the lookup.
  if (id.is_str()) {
    if (const std::string* name = ids_to_feature_names.find(id.as_str())) return *name;
    return std::string(id.as_str());
  }
  // An identifier that is not text is rendered once, and that rendering serves both as the lookup
  // key and as the result when the map has no entry.
  std::string text = id.str();
  if (const std::string* name = ids_to_feature_names.find(text)) return *name;
  return text;
}

// The dictionary under `key`, or an empty one when it is missing, empty or no dictionary.
Value dict_entry(const Value& dict, std::string_view key) {
  // The result is a dictionary in every case, so callers may call as_dict() on it unchecked. It is
  // returned by value and does not point into the argument.
  if (dict.is_dict()) {
    if (const Value* found = dict.as_dict().find(key); found && found->is_dict()) return *found;
  }
  return Value::dict();
}

// The entry under `key`, or None.
Value dict_value(const Value& dict, std::string_view key) {
  // A missing key, a stored None and an argument that is no dictionary give the same result, so
  // callers test the type of what they get back.
  const Value* found = dict.is_dict() ? dict.as_dict().find(key) : nullptr;
  return found != nullptr ? *found : Value();
}

// Requires `dict` to be a dictionary, which dict_entry guarantees for both callers' arguments. A
// missing or non-list entry adds nothing; repeats are kept here and removed by the caller.
void append_listed(std::vector<std::string>& out, const Value& dict, std::string_view key,
                   const IdsToFeatureNames& ids_to_feature_names) {
  const Value* list = dict.as_dict().find(key);
  if (!list || !list->is_list()) return;
  for (const Value& id : list->as_list()) out.push_back(feature_name_of(id, ids_to_feature_names));
}

// The namespaces of a star's text "*(IN a, b)", as the parser wrote them: separated by ", "
// outside the quotes of a quoted name.
std::vector<std::string> split_star_namespaces(std::string_view expression) {
  // Drops the five characters of "*(IN " and the closing parenthesis, six in all: "*(IN lu.a,
  // lu.b)" has 16 characters, and the 10 from offset 5 are "lu.a, lu.b". The caller must have
  // checked the prefix.
  const std::string_view list = expression.substr(5, expression.size() - 6);
  // Starts with one empty name so that out.back() is valid from the first character; an empty list
  // therefore yields one empty name, not none.
  std::vector<std::string> out(1);
  char quote = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quote != 0) {
      // A quote is closed by the same character that opened it, so a backtick inside double quotes
      // is plain text. A doubled quote closes and reopens at once, which leaves the splitting
      // unaffected.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '`') {
      // The quote characters stay in the name, since control falls through to the append below:
      // "a, b", c gives the two names "a, b" (still quoted) and c.
      quote = c;
    } else if (c == ',' && i + 1 < list.size() && list[i + 1] == ' ') {
      // The separator is two characters long, so the extra increment skips the space and
      // `continue` keeps the comma out of the name. A comma without a following space stays part
      // of the name.
      out.emplace_back();
      ++i;
      continue;
    }
    out.back() += c;
  }
  return out;
}

[[noreturn, gnu::cold]] void raise_invalid_name_to_select(const std::string& name,
                                                          Value location = Value()) {
  throw shared::UserException(
      "INVALID-FEATURE-NAME-TO-SELECT",
      "The name " + Value::str(name).repr() + " is not a valid feature identifier for SELECT.",
      std::move(location));
}

// Without the written names the location is None, and the error is raised without a position.
Value written_location(std::string_view name, const WrittenNames* written) {
  return written != nullptr
             ? written_name_location(name, written->features, written->ids_to_feature_names)
             : Value();
}

}  // namespace

// Searches in collection order for an identifier that the map translates to exactly `name`.
// Identifiers absent from the map are passed over, even when their own text equals the name.
Value written_name_location(std::string_view name, const translator::CollectedFeatures& features,
                            const IdsToFeatureNames& ids_to_feature_names) {
  for (const translator::CollectedFeature& collected : features.entries()) {
    if (!collected.dict.is_dict()) continue;
    const Value* id = collected.dict.as_dict().find("feature_name");
    if (id == nullptr || !id->is_str()) continue;
    const std::string* stands_for = ids_to_feature_names.find(id->as_str());
    if (stands_for == nullptr || *stands_for != name) continue;
    std::vector<datamodel::Location> at = translator::_extract_location(collected.dict);
    // A match without a location does not end the search: a later entry for the same feature may
    // still have one.
    if (!at.empty()) return datamodel::locations_to_value(at);
  }
  return Value();
}

// Returns a mutable reference to one function-local hook, so assigning to the result installs it
// for later callers. It is empty until then, and feature_names_from_query requires it to be set.
ShowEntitiesQuery& show_entities_query_hook() {
  static ShowEntitiesQuery hook;
  return hook;
}

// Both criteria must hold when both are given; other keys are ignored. The selected actions are
// copies in their original order.
std::vector<parser::AntlrAction> select_antlr_actions(
    const std::vector<parser::AntlrAction>& antlr_actions, const Value& criteria) {
  std::vector<parser::AntlrAction> selected;
  if (!criteria.is_dict()) return selected;
  const Value* query_num = criteria.as_dict().find("query_num");
  const Value* action_type = criteria.as_dict().find("action_type");
  // With neither key present both tests below would be skipped and each action would be selected,
  // so unusable criteria give an empty result instead.
  if (!query_num && !action_type) return selected;
  for (const parser::AntlrAction& action : antlr_actions) {
    if (query_num && !(action.get("query_num") == *query_num)) continue;
    if (action_type && !(action.get("action_type") == *action_type)) continue;
    selected.push_back(action);
  }
  return selected;
}

bool is_select_star_antlr_value(const Value& antlr_feature) {
  if (!antlr_feature.is_dict()) return false;
  const Value* value = antlr_feature.as_dict().find("value");
  if (!value || !value->is_str() || !value->as_str().starts_with("*")) return false;
  // A leading star is not enough: the text of a literal may also begin with one, so a value whose
  // function is among the literal functions is no star. Without a function name the star stands.
  const Value* function = antlr_feature.as_dict().find("function");
  if (!function || !function->is_str()) return true;
  return std::find(std::begin(kLiteralValueFunctions), std::end(kLiteralValueFunctions),
                   function->as_str()) == std::end(kLiteralValueFunctions);
}

std::vector<std::string> select_list_feature_names(const parser::AntlrActions& antlr_actions,
                                                   const IdsToFeatureNames& ids_to_feature_names) {
  std::vector<std::string> names;
  for (const parser::AntlrAction& action :
       antlr_actions.where_type(OmrelActionType::SELECT_FEATURES)) {
    Value features = action.get("features");
    if (!features.is_list()) continue;
    for (const Value& id : features.as_list()) {
      // Identifiers that are not text are skipped here, whereas the clause names below render them
      // as text.
      if (id.is_str()) names.push_back(feature_name_of(id, ids_to_feature_names));
    }
  }
  return shared::deduplicate_preserve_order(std::move(names));
}

std::vector<std::string> select_clause_dependency_feature_names(
    const parser::AntlrActions& antlr_actions, const IdsToFeatureNames& ids_to_feature_names) {
  std::vector<std::string> names;
  for (const parser::AntlrAction& action :
       antlr_actions.where_type(OmrelActionType::SELECT_FEATURES)) {
    const Value properties = action.get("properties");
    const Value qs = dict_entry(properties, "query_properties_qs");
    const Value qnw = dict_entry(properties, "query_properties_qnw");
    // "where" and "having" each hold a single identifier, while "group_by" and "order_by" hold
    // lists. Per action the names come in the order where, having, group_by, order_by, and the
    // first occurrence of a repeated name fixes its place.
    for (std::string_view key : {"where", "having"}) {
      if (const Value* id = qs.as_dict().find(key)) {
        names.push_back(feature_name_of(*id, ids_to_feature_names));
      }
    }
    append_listed(names, qs, "group_by", ids_to_feature_names);
    append_listed(names, qnw, "order_by", ids_to_feature_names);
  }
  return shared::deduplicate_preserve_order(std::move(names));
}

void refuse_invalid_clause_names(const parser::AntlrActions& antlr_actions,
                                 const IdsToFeatureNames& ids_to_feature_names,
                                 const translator::CollectedFeatures* features) {
  for (const std::string& name :
       select_clause_dependency_feature_names(antlr_actions, ids_to_feature_names)) {
    // Stops at the first invalid name in clause order, so a request with several reports one. The
    // location is looked up after the check has failed, which spares valid names the search.
    if (!shared::is_valid_name(name))
      raise_invalid_name_to_select(
          name, features != nullptr ? written_name_location(name, *features, ids_to_feature_names)
                                    : Value());
  }
}

std::vector<std::string> select_closure_seed_feature_names(
    const std::vector<std::string>& features_to_select, const parser::AntlrActions& antlr_actions,
    const IdsToFeatureNames& ids_to_feature_names, bool features_distinct) {
  std::vector<std::string> clause =
      select_clause_dependency_feature_names(antlr_actions, ids_to_feature_names);
  // `features_distinct` is the caller's promise that the selection holds no repeats. With no
  // clause names to add, the selection is then returned as it is, without deduplication.
  if (features_distinct && clause.empty()) return features_to_select;
  std::vector<std::string> seeds = features_to_select;
  // Selected names come first: a selection of a, b with clause names b, c gives a, b, c.
  seeds.insert(seeds.end(), clause.begin(), clause.end());
  return shared::deduplicate_preserve_order(std::move(seeds));
}

std::vector<std::string> feature_expressions_to_feature_names(
    const std::vector<std::string>& feature_expressions,
    const std::map<std::string, std::string>& aliases, const WrittenNames* written) {
  return feature_expressions_to_feature_names_after(feature_expressions, std::string(), aliases,
                                                    written);
}

std::vector<std::string> feature_expressions_to_feature_names_after(
    const std::vector<std::string>& feature_expressions, const std::string& before,
    const std::map<std::string, std::string>& aliases, const WrittenNames* written) {
  std::vector<std::string> names;
  for (const std::string& expression : feature_expressions) {
    // This test must come before the one for "*(", which would also match and would send "IN ..."
    // to SHOW as a pattern.
    if (expression.starts_with("*(IN ")) {
      std::vector<std::string> listed = star_feature_names(expression, aliases);
      names.insert(names.end(), listed.begin(), listed.end());
    } else if (expression.starts_with("*(")) {
      // Strips "*(" and the closing parenthesis: "*(FEATURES IN ns)" becomes "SHOW FEATURES IN
      // ns". `before` is put in front without a separator, so it must bring its own.
      const std::string pattern = expression.substr(2, expression.size() - 3);
      std::vector<std::string> listed = feature_names_from_query(before + "SHOW " + pattern);
      names.insert(names.end(), listed.begin(), listed.end());
    } else if (expression == "*") {
      throw shared::UserException("SELECT-STAR-NOT-SUPPORTED",
                                  "SELECT * is not supported; list feature names explicitly or use "
                                  "SHOW *(prefix) to expand a prefix.");
    } else if (shared::is_valid_name(expression)) {
      names.push_back(expression);
    } else {
      raise_invalid_name_to_select(expression, written_location(expression, written));
    }
  }
  // Names are not deduplicated across expressions, so a feature named explicitly and also listed
  // by a star appears twice, in the order written.
  return names;
}

std::map<std::string, std::string> star_aliases(const parser::AntlrActions& actions,
                                                const parser::AntlrAction* selection) {
  std::map<std::string, std::string> aliases;
  const auto add = [&](const Value& alias, const Value& ns) {
    // Alias and namespace are both stored in upper case, matching the upper-cased lookup in
    // star_feature_names. An entry without an alias is skipped, and a later pair replaces an
    // earlier one with the same alias.
    if (ns.is_str() && alias.is_str() && !alias.as_str().empty())
      aliases[shared::text::upper(alias.as_str())] = shared::text::upper(ns.as_str());
  };
  const Value used = use_global_properties(actions);
  if (const Value* pairs = used.as_dict().find("namespace_used_multiple");
      pairs != nullptr && pairs->is_list()) {
    for (const Value& entry : pairs->as_list()) {
      if (std::optional<translator::NamespaceMapping> pair = translator::used_namespace_pair(entry);
          pair && pair->second)
        aliases[std::move(*pair->second)] = std::move(pair->first);
    }
  }
  // A FROM alias wins over the same alias of the USE.
  const auto add_from = [&](const parser::AntlrAction& action) {
    const Value qs = dict_entry(action.get("properties"), "query_properties_qs");
    const Value tables = dict_value(qs, "tables");
    const Value from_aliases = dict_value(qs, "aliases");
    if (!tables.is_list() || !from_aliases.is_list()) return;
    // Tables and aliases are paired by position, up to the shorter list: tables lu.a, lu.b with
    // aliases None, _b add the single pair _B to LU.B.
    const std::size_t n = std::min(tables.as_list().size(), from_aliases.as_list().size());
    for (std::size_t i = 0; i < n; ++i) add(from_aliases.as_list()[i], tables.as_list()[i]);
  };
  // With a given selection its own FROM aliases count. Without one those of all SELECT actions are
  // merged, and the last action to use an alias wins.
  if (selection != nullptr) {
    add_from(*selection);
  } else {
    for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::SELECT_FEATURES))
      add_from(action);
  }
  return aliases;
}

std::vector<std::string> star_feature_names(std::string_view expression,
                                            const std::map<std::string, std::string>& aliases) {
  // The star of a namespace (ns.*) or of the FROM tables lists the features of each
  // namespace it names, as *(FEATURES IN ns) does for one. A namespace named through an
  // alias (_n.*, * FROM _n) is the one the alias stands for: listed under the alias, it
  // would name no feature. A namespace named twice (FROM lu.a, lu.a) lists its features once.
  std::vector<std::string> namespaces;
  for (std::string& ns : split_star_namespaces(expression)) {
    // A leading underscore marks an alias. A quoted name begins with its quote character and so is
    // not looked up.
    if (ns.starts_with('_')) {
      const auto found = aliases.find(shared::text::upper(ns));
      if (found == aliases.end()) {
        throw shared::UserException("ALIAS-NOT-FOUND",
                                    "Namespace alias " + Value::str(ns).repr() +
                                        " is not declared in USE or FROM for this statement; "
                                        "declare it before using _alias.* stars.");
      }
      // The replacement happens before the validity check and the duplicate check, so both see the
      // namespace itself and not its alias.
      ns = found->second;
    }
    // A relation that is no name (SELECT * FROM (T1)) names no namespace whose features a
    // listing could give: put into the listing's text, it failed that text's parse.
    if (!shared::is_valid_name(ns)) {
      throw shared::UserException("INVALID-NAMESPACE-NAME",
                                  "A star reads the features of namespaces, and " +
                                      Value::str(ns).repr() +
                                      " names none: write the namespace's name, as in SELECT * "
                                      "FROM lu.orders.");
    }
    // Saves a second listing query for a namespace already taken. The comparison is exact,
    // including case; feature names that still repeat are removed at the end.
    if (std::find(namespaces.begin(), namespaces.end(), ns) == namespaces.end())
      namespaces.push_back(std::move(ns));
  }
  std::vector<std::string> names;
  for (const std::string& ns : namespaces) {
    std::vector<std::string> listed = feature_names_from_query("SHOW FEATURES IN " + ns);
    names.insert(names.end(), listed.begin(), listed.end());
  }
  return shared::deduplicate_preserve_order(std::move(names));
}

std::vector<std::string> feature_names_from_query(const std::string& query) {
  const ShowEntitiesQuery& run = show_entities_query_hook();
  shared::require_hook("show_entities_query_hook", run);
  Value entities = run(query);
  // None is an error for the user, but an empty list is not: it passes through and yields no
  // names.
  if (entities.is_none()) {
    throw shared::UserException("NO-FEATURES-FOUND", "No features were returned for SHOW query: " +
                                                         Value::str(query).repr() +
                                                         ". Check the prefix or pattern.");
  }
  std::vector<std::string> names;
  if (!entities.is_list()) return names;
  for (const Value& entity : entities.as_list()) {
    // An entity that is no dictionary is treated like one without NAME. Both raise an application
    // error, because the fault lies in the hook's result and not in the user's query.
    const Value* name = entity.is_dict() ? entity.as_dict().find("NAME") : nullptr;
    if (!name)
      throw shared::ApplicationException("ENTITY-NAME-MISSING", "A listed entity has no NAME.");
    names.push_back(name->is_str() ? std::string(name->as_str()) : name->str());
  }
  return names;
}

}  // namespace lumora::actions
