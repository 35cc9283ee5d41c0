#pragma once
// The static-rows answer: SQL in the target dialect that returns rows the compiler already
// holds (listings, formatted text, DESCRIBE and EXPLAIN payloads) as a constant table.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// (column name, type in the query language's notation).
using FixedColumns = std::vector<std::pair<std::string, std::string>>;

// `data` is a list of dictionaries (column name to value; a missing or None value is
// NULL). With `fixed_columns` the columns are those, in order; without, every key of
// every row in first-seen order, typed VARCHAR. BigQuery gets an UNNEST over an array of
// STRUCTs of strings, every other language a VALUES table; DataFusion types JSON columns
// as VARCHAR. Values reach the SQL only as escaped literals.
std::string generate_query_sql_to_return_static_data(
    const pycompat::Value& data, const std::optional<FixedColumns>& fixed_columns,
    shared::LanguageEnum language);

// The same with the columns given as a list of (name, type) pairs, or None.
std::string generate_query_sql_to_return_static_data(const pycompat::Value& data,
                                                     const pycompat::Value& fixed_columns,
                                                     shared::LanguageEnum language);

// --- the SHOW statement ---------------------------------------------------------------------

// Answers every SHOW statement of the request: the rows under "entities", their
// static-rows SQL under "query_sql" and the columns under "query_outputs". The feature names
// a SHOW FEATURES lists are read under the namespaces of the request's USE statements
// (`used_global_properties`), as a selection under the same USE reads them.
// With `whole_listing` a SHOW FEATURES without a LIMIT of its own lists every feature it
// selects, not the first 1000: the listing a statement acts on (DROP or ALTER FEATURES IN, the
// star of a namespace) must hold all of them.
void show_entities(const parser::AntlrActions& actions, bool is_explain_only,
                   shared::LanguageEnum language,
                   const pycompat::Value& used_global_properties = pycompat::Value(),
                   bool whole_listing = false);

// The reference of the nested SHOW request through which a statement lists the features it
// acts on; its listing is whole.
inline constexpr std::string_view kStatementListingReference = "feature_names_from_query";

// The feature names as a selection under the namespaces of `used_global_properties` reads
// them: a qualified name as it is, an aliased one (_n.x) in its alias's namespace, any other in
// the namespace declared without an alias. Without USE the names stay as written. Refuses an
// undeclared alias with "ALIAS-NOT-FOUND", and a USE the selection refuses as it does.
std::vector<std::string> feature_names_under_use(std::vector<std::string> names,
                                                 const pycompat::Value& used_global_properties);

// Refuses the namespaces the request's USE declares as a selection under them refuses them
// ("MULTIPLE-UNNAMED-NAMESPACES", "INVALID-NAMESPACE-NAME" where the USE writes the namespace),
// for a request whose statements define no feature whose translation would.
void validate_used_namespaces(const pycompat::Value& used_global_properties);

// The USE statement declaring the namespaces of `used_global_properties` (with a line break
// after it), or the empty text when they declare none: put before the nested SHOW a DROP or
// ALTER FEATURES lists its features with, it reads their names as the statement reads them.
std::string use_statement_of(const pycompat::Value& used_global_properties);

// One column of a listing: its text in the query language and its alias.
struct ColumnEntry {
  std::string column;
  std::optional<std::string> alias;
  friend bool operator==(const ColumnEntry&, const ColumnEntry&) = default;
};
// (columns to compute, columns to display) from the options "COLUMNS", "INCLUDE" and
// "EXCLUDE", the default columns and the columns the listing needs whatever is excluded.
std::pair<std::vector<ColumnEntry>, std::vector<ColumnEntry>> compute_columns_to_display(
    const pycompat::Value& options, const std::vector<std::string>& base_columns_names,
    const std::vector<std::string>& dependency_columns_names);

// A listing compiled for DuckDB: its SQL and its output columns.
struct ListingQuery {
  std::string query_sql;
  pycompat::Value query_outputs;
  // A column the SQL selects beyond the outputs (the answer leaves it out).
  std::optional<std::string> hidden_column;
  // The columns as the statement writes them, one per output in the same order (empty when
  // they cannot be paired with the outputs): a column written without a name is answered
  // under a generated one, and a refusal names it as written.
  std::vector<std::string> written_columns;
};
// The listings of the five kinds, from the SHOW action's dictionary. A whole features
// listing has no LIMIT unless the action gives one.
ListingQuery generate_sql_for_show_features(const pycompat::Value& action,
                                            bool whole_listing = false);
ListingQuery generate_sql_for_show_docs(const pycompat::Value& action);
ListingQuery generate_sql_for_show_tests(const pycompat::Value& action);
ListingQuery generate_sql_for_show_functions(const pycompat::Value& action);
ListingQuery generate_sql_for_show_signatures(const pycompat::Value& action);

// The condition that keeps the names under each namespace at most `level` parts deep.
std::string generate_sql_filter_for_namespaces(const std::vector<std::string>& namespaces,
                                               int level);
// "CREATED_AT > TIMESTAMP '<now - 7 days, UTC>'".
std::string _show_recent_features_filter();

// --- catalogue rows (memoised for 300 seconds) --------------------------------------------

pycompat::Value generate_dict_for_show_functions();
pycompat::Value generate_dict_for_show_signatures();
pycompat::Value generate_dict_for_show_tests();
pycompat::Value generate_dict_for_show_docs();

// Rows ordered by DISPLAY_ORDER then NAME, the second number renumbered from 1 within
// each group; returns the same list.
pycompat::Value _sequentialize_display_order(pycompat::Value rows);
// [area title] or [area title, sub-category title].
pycompat::Value _format_category(shared::FunctionCategoryEnum category);
// An operator template without its "{{ }}" markers; none when nothing is left.
std::optional<std::string> _clean_operator(const std::optional<std::string>& operator_template);

// The pages of the documentation registry as SHOW DOCS rows ("ID", "NAME", "CATEGORY",
// "CONTENT", "DISPLAY_ORDER", "TAGS", "RELATED_TAGS"): by default the rows of the
// documentation registry's map; a host or a test may put another source in its place.
using DocumentationPages = std::function<pycompat::Value()>;
DocumentationPages& documentation_pages_hook();

// The JDBC catalogue listings (schemas, tables, columns) for a language and a project.
// The JDBC catalogue converter fills it; until then those listings are refused with
// "JDBC-CATALOGUE-NOT-AVAILABLE".
struct JdbcCatalogue {
  std::function<pycompat::Value(shared::LanguageEnum, const std::string& project_id)> schemas;
  std::function<pycompat::Value(shared::LanguageEnum, const std::string& project_id,
                                const std::string& schema)>
      tables;
  std::function<pycompat::Value(shared::LanguageEnum, const std::string& project_id,
                                const std::string& schema, const std::string& table)>
      columns;
};
JdbcCatalogue& jdbc_catalogue_hook();

}  // namespace lumora::actions
