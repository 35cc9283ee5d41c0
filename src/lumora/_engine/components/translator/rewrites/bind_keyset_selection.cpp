// What a keyset binding chooses from: the tables the request's external sources read, the
// features a binding binds, the candidate record of one keyset with its parameters filled,
// and the resolution of a binding over an external source with the pairing of the
// source's key references to the binding's targets.
#include <algorithm>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {

using pycompat::Value;
using shared::LanguageEnum;
using shared::UserException;

namespace {

// Keeps first-seen order, so adding "a", "b", "a" leaves "a", "b"; the by-value argument lets
// callers move their string in.
void append_new(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// The text of a parameter with doubled single quotes undoubled; empty when absent.
std::string query_text(const Feature& feature, std::string_view param) {
  // An absent parameter and an empty text both come back as "", so a caller that must tell them
  // apart has to test the parameter itself.
  const ExprPtr expr = feature.param(param);
  return expr ? undouble_single_quotes(expr->get_value_str()) : std::string();
}

// Yields no value both for a missing type and for a type without an entity. Two such results
// compare equal, so callers must check that a value is present before comparing.
std::optional<std::string> entity_of(const std::string& name, LocalFeatures& local_features) {
  const datamodel::TypePtr type = model::get_feature_type(name, local_features);
  return type ? type->get_entity() : std::nullopt;
}

}  // namespace

bool is_external_sql_source(std::string_view function) {
  return function == "EXTERNAL_SQL" || function == "EXTERNAL_SQL_QUERY" ||
         function == "EXTERNAL_VIEW_QUERY";
}

// Order and duplicates are kept; callers that want distinct names must remove the repeats
// beforehand.
Value text_list(const std::vector<std::string>& names) {
  Value list = Value::list();
  for (const std::string& name : names) list.as_list().append(Value(name));
  return list;
}

// Collects tables from both the `source_table` and the `query` of every external source in the
// full closure. Names from either place pass through _normalize_source, so `"Sales".Orders` and
// `sales.orders` give one entry, at the position where it was first seen.
std::vector<std::string> _active_sources(LocalFeatures& local_features, LanguageEnum language) {
  std::vector<std::string> sources;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    if (!is_external_sql_source(feature->function)) continue;
    if (const ExprPtr table = feature->param("source_table"); table && table->is_not_empty()) {
      append_new(sources, _normalize_source(table->get_value_str()));
    }
    const ExprPtr query = feature->param("query");
    if (!query || !query->is_not_empty()) continue;
    // _sql_lineage returns its whole list or throws, so a query that does not parse adds no
    // partial list. Only the user error is absorbed; other exceptions still leave the function.
    try {
      for (std::string& table : _sql_lineage(query_text(*feature, "query"), language)) {
        append_new(sources, std::move(table));
      }
    } catch (const UserException&) {
      // A source query the reader cannot follow contributes its table only.
    }
  }
  return sources;
}

// An absent or empty `features` parameter gives an empty set, which the constant check on
// parameters takes as nothing to forbid. Names keep the spelling the expression gives, without the
// upper-casing done in _direct_source_resolution.
std::set<std::string, std::less<>> _bound_for_targets(const Feature& binder,
                                                      LocalFeatures& local_features) {
  std::set<std::string, std::less<>> targets;
  const ExprPtr features = binder.param("features");
  if (!features || features->is_empty()) return targets;
  for (const ExprPtr& target : features->get_inner_exprs(&local_features)) {
    // A target that carries no feature name is entered as the empty string rather than dropped, so
    // a binder with targets never gives an empty set.
    targets.insert(target->get_value_feature_name().value_or(std::string()));
  }
  return targets;
}

// Follows aliases first, then reads query and entity from the feature at the end of the chain. The
// kind is checked before either parameter is read, and that error names the feature as the caller
// wrote it, not the alias target.
KeysetDeclaration keyset_declaration(const std::string& name, LocalFeatures& local_features,
                                     LanguageEnum language) {
  const std::string resolved = _unaliased_name(name, local_features);
  if (model::get_feature_function(resolved, local_features) != "KEYSET") {
    throw UserException("KEYSET-GROUP-MEMBER-NOT-KEYSET",
                        "KEYSET_GROUP() only accepts KEYSET feature references; replace " +
                            feature_label(name, &local_features) + ".",
                        model::feature_location(name, local_features));
  }
  KeysetDeclaration out;
  out.query =
      _string_value(model::get_feature_param(resolved, "query", local_features), local_features);
  out.parameter_names = _placeholder_names(out.query, language);
  // Sorting must come first because std::unique drops only neighbouring repeats. A query using
  // `:b`, `:a` and `:B` gives b, a, b, then a, b, b, and finally a, b.
  std::sort(out.parameter_names.begin(), out.parameter_names.end());
  out.parameter_names.erase(std::unique(out.parameter_names.begin(), out.parameter_names.end()),
                            out.parameter_names.end());
  const ExprPtr& entity = model::get_feature_param(resolved, "entity", local_features);
  // The entity has to be a feature reference, since its identifier is what gets stored; anything
  // else is reported at the location of the `entity` parameter.
  if (!entity->is_identifier()) {
    throw UserException("KEYSET-ENTITY-REQUIRED", std::string(kKeysetEntityRequired),
                        datamodel::locations_to_value(datamodel::param_name_to_location(
                            resolved, "entity", &local_features)));
  }
  out.entity = entity->get_value_identifier();
  return out;
}

// Builds the record only once every placeholder has a value, as _substitute throws on a missing or
// extra name. `member` keeps the requested name even if that is an alias, while the entity comes
// from the resolved keyset.
Value _keyset_candidate(const std::string& name, const Value& values, LocalFeatures& local_features,
                        LanguageEnum language) {
  const KeysetDeclaration declared = keyset_declaration(name, local_features, language);
  std::string substituted = _substitute(declared.query, values, language, name);
  // The lineage is read from the final text, and before that text is moved into the record below.
  const std::vector<std::string> lineage = _sql_lineage(substituted, language);
  return Value::dict({{Value("member"), Value(name)},
                      {Value("entity"), Value(declared.entity)},
                      {Value("parameter_names"), text_list(declared.parameter_names)},
                      {Value("source_lineage"), text_list(lineage)},
                      {Value("substituted_sql"), Value(std::move(substituted))}});
}

// Pairs each `%name` in the source's join condition with one target of the binding, then records
// the source as its own single candidate. With targets CUSTOMER_ID and DAY of different entities,
// the condition `%day = d AND %customer_id = c` gives the pairs DAY to DAY and CUSTOMER_ID to
// CUSTOMER_ID.
std::pair<Value, KeyPairing> _direct_source_resolution(
    const std::string& binder_name, const std::string& requested_name, const Feature& binder,
    const Feature& source, LocalFeatures& local_features,
    const std::vector<std::string>& active_sources) {
  // The empty expression stands in for an absent condition, so the text can be read without a null
  // test.
  const ExprPtr on_condition = source.param("on_condition");
  const std::string condition =
      (on_condition ? on_condition : datamodel::Expression::Empty())->get_value_str();
  // The dot belongs to the captured name, so `%geo.city` is one reference, GEO.CITY. The pattern
  // is compiled once and kept for later calls.
  static const pycompat::re::PatternPtr kReference = pycompat::re::compile(R"(%([\w.]+))");
  std::vector<std::string> references;
  for (const pycompat::re::Match& match : kReference->finditer(condition)) {
    references.push_back(pycompat::upper(match.group_text(1)));
  }
  std::vector<std::string> targets;
  for (const ExprPtr& target : model::get_feature_param(binder_name, "features", local_features)
                                   ->get_inner_exprs(&local_features)) {
    // Upper-cased like the references, so the name comparison below ignores case.
    targets.push_back(pycompat::upper(target->get_value_feature_name().value_or(std::string())));
  }
  // Works on a copy, because the full target list is still needed for the check and for the
  // record.
  std::vector<std::string> remaining = targets;
  KeyPairing pairing;
  for (const std::string& reference : references) {
    const std::optional<std::string> entity = entity_of(reference, local_features);
    // The first remaining target with the same name or the same entity is taken, so the order of
    // the targets decides between several candidates. The test on `entity` keeps two features
    // without one from matching each other.
    auto picked = std::find_if(remaining.begin(), remaining.end(), [&](const std::string& t) {
      return t == reference || (entity && entity_of(t, local_features) == entity);
    });
    // An unmatched reference is skipped here and shows up below as a pairing shorter than the
    // reference list.
    if (picked == remaining.end()) continue;
    auto same = std::find_if(pairing.begin(), pairing.end(),
                             [&](const auto& entry) { return entry.first == reference; });
    if (same != pairing.end()) {
      same->second = *picked;
    } else {
      pairing.emplace_back(reference, *picked);
    }
    // A target serves one reference at most; two references of the same entity therefore take two
    // different targets.
    remaining.erase(picked);
  }
  // Requires at least one target, no target left over and one pair per reference. Two targets with
  // a single reference leave one remaining and raise; a reference written twice has one pairing
  // entry against a count of two and raises as well.
  if (targets.empty() || !remaining.empty() || pairing.size() != references.size()) {
    throw UserException(
        "BIND-KEYSET-DIRECT-SOURCE-ENTITY-MISMATCH",
        "@BIND_KEYSET() direct source binding requires BIND TO keys matching every FOR target; "
        "bind the source key columns to the same entity INPUT features.",
        model::feature_location(binder_name, local_features));
  }
  // Tested separately because query_text would turn the absent parameter into an empty text and
  // pass it on to the parser.
  if (!source.param("query")) {
    throw shared::ApplicationException(
        "PARAM-NOT-FOUND",
        "_direct_source_resolution: the source " + requested_name + " has no parameter query.");
  }
  std::string query = query_text(source, "query");
  const LanguageEnum language = local_features.get_language().value_or(LanguageEnum::DUCKDB);
  // Must run before `query` is moved into the candidate. Unlike in _active_sources, a query that
  // does not parse is not absorbed here and fails the binding.
  const std::vector<std::string> lineage = _sql_lineage(query, language);
  // No parameters are filled in for a direct source: its own query text, with quotes undoubled,
  // becomes `substituted_sql`.
  Value candidate = Value::dict({{Value("member"), Value(requested_name)},
                                 {Value("source_lineage"), text_list(lineage)},
                                 {Value("matched_sources"), text_list({requested_name})},
                                 {Value("substituted_sql"), Value(std::move(query))}});
  // There is just one candidate, so the selected member is the requested source and the warning
  // stays None. The binding lists the upper-cased targets.
  Value record = Value::dict({{Value("binding"), text_list(targets)},
                              {Value("requested_feature"), Value(requested_name)},
                              {Value("requested_kind"), Value("DIRECT_SOURCE")},
                              {Value("active_sources"), text_list(active_sources)},
                              {Value("candidates"), Value::list({std::move(candidate)})},
                              {Value("selected_member"), Value(requested_name)},
                              {Value("selection_reason"), Value("DIRECT_SOURCE")},
                              {Value("warning"), Value()}});
  return {std::move(record), std::move(pairing)};
}

}  // namespace lumora::translator::rewrites
