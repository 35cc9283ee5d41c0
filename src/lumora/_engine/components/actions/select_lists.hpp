#pragma once
// The feature names a selection asks for: the select lists with their star forms
// expanded, and the closure seeds (the selected names followed by the names the WHERE,
// HAVING, GROUP BY and ORDER BY clauses read). Also the filter of parser actions by
// statement number and kind, and the expansion of a SHOW pattern into feature names
// through a nested query.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// Parser feature identifier to feature name (the translation's map).
using IdsToFeatureNames = datamodel::OrderedMap<std::string>;

// The parser features of a request and the names their ids stand for: where the request
// writes a name.
struct WrittenNames {
  const translator::CollectedFeatures& features;
  const IdsToFeatureNames& ids_to_feature_names;
};
// The place of the first of `features` whose id stands for `name`, or None.
pycompat::Value written_name_location(std::string_view name,
                                      const translator::CollectedFeatures& features,
                                      const IdsToFeatureNames& ids_to_feature_names);

// Select-list items made by these functions are literals whose text may begin with "*"
// without being a star form.
inline constexpr std::string_view kLiteralValueFunctions[] = {"FEATURE_LITERAL", "FIELD_LITERAL",
                                                              "TYPE_LITERAL"};

// The actions whose "query_num" and "action_type" equal those of `criteria` (a
// dictionary with the optional keys "query_num" and "action_type"), in input order. Only
// the keys present are compared; with neither key present no action is selected.
std::vector<parser::AntlrAction> select_antlr_actions(
    const std::vector<parser::AntlrAction>& antlr_actions, const pycompat::Value& criteria);

// A select-list item (its "value" and "function") that is a star form: a text value
// beginning with "*" that no literal function made.
bool is_select_star_antlr_value(const pycompat::Value& antlr_feature);

// The names of the SELECT lists, in order, each identifier mapped through
// `ids_to_feature_names` (an identifier not in it stands for itself); repeats dropped.
std::vector<std::string> select_list_feature_names(const parser::AntlrActions& antlr_actions,
                                                   const IdsToFeatureNames& ids_to_feature_names);
// The names the WHERE, HAVING, GROUP BY and ORDER BY clauses of the selections read, in
// that order per statement, mapped the same way; repeats dropped.
std::vector<std::string> select_clause_dependency_feature_names(
    const parser::AntlrActions& antlr_actions, const IdsToFeatureNames& ids_to_feature_names);
// Refuses, with "INVALID-FEATURE-NAME-TO-SELECT", the first name of those clauses that no
// feature may have (WHERE "a b"), as the same name selected is refused; placed where one
// of `features` writes it, when given.
void refuse_invalid_clause_names(const parser::AntlrActions& antlr_actions,
                                 const IdsToFeatureNames& ids_to_feature_names,
                                 const translator::CollectedFeatures* features = nullptr);
// `features_to_select` followed by the clause dependencies, repeats dropped. A caller that
// knows `features_to_select` holds no repeats says so (`features_distinct`): without clause
// dependencies after them the names are then the seeds as they are, not searched for repeats.
std::vector<std::string> select_closure_seed_feature_names(
    const std::vector<std::string>& features_to_select, const parser::AntlrActions& antlr_actions,
    const IdsToFeatureNames& ids_to_feature_names, bool features_distinct = false);

// Resolves select expressions to names: the star of namespaces "*(IN a, b)" expands to
// what "SHOW FEATURES IN a", then "SHOW FEATURES IN b" list; "*(pattern)" expands to what
// "SHOW pattern" lists (the last character is dropped whatever it is); "*" is refused with
// "SELECT-STAR-NOT-SUPPORTED"; a valid name stands for itself; anything else is
// "INVALID-FEATURE-NAME-TO-SELECT". Repeats across expressions are kept.
// A star's namespace written as an alias (_n) is the one `aliases` maps it to (see
// star_feature_names). An invalid name is placed where `written` writes it, when given.
std::vector<std::string> feature_expressions_to_feature_names(
    const std::vector<std::string>& feature_expressions,
    const std::map<std::string, std::string>& aliases = {}, const WrittenNames* written = nullptr);
// The same where the SHOW of a pattern is preceded by `before` (a USE statement, say).
std::vector<std::string> feature_expressions_to_feature_names_after(
    const std::vector<std::string>& feature_expressions, const std::string& before,
    const std::map<std::string, std::string>& aliases = {}, const WrittenNames* written = nullptr);

// The namespace aliases (upper case, to their namespace) a star may name: those of the
// request's USE and, winning over them, those of the FROM of `selection`, or of every
// selection of `actions` when it is null.
std::map<std::string, std::string> star_aliases(const parser::AntlrActions& actions,
                                                const parser::AntlrAction* selection);

// The names the star of namespaces "*(IN a, b)" stands for: the features each namespace
// lists, once each, a namespace written as an alias (_n) being the one `aliases` (upper-case
// alias to namespace) maps it to; "ALIAS-NOT-FOUND" for an alias it lacks.
std::vector<std::string> star_feature_names(std::string_view expression,
                                            const std::map<std::string, std::string>& aliases);

// The names a SHOW statement lists, through a nested query; "NO-FEATURES-FOUND" when the
// answer holds no entities.
std::vector<std::string> feature_names_from_query(const std::string& query);

// Runs a SHOW statement as a nested request and returns the "entities" of its answer
// (None when the answer holds none). The request orchestrator fills it; without it
// feature_names_from_query fails with "PIPELINE-STEP-NOT-SET".
using ShowEntitiesQuery = std::function<pycompat::Value(const std::string& query)>;
ShowEntitiesQuery& show_entities_query_hook();

}  // namespace lumora::actions
