#pragma once
// The FORMAT statement and the rebuild of a parsed request as canonical query-language
// text: the statements are printed again from the request's local features (each one's
// clause and declaration order) and from what the parser recorded on the statement actions
// (WHERE, ORDER BY, LIMIT, OFFSET, FROM, TRACE, FOR CROSS, CREATE options, USE).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::actions {

struct FormatClauseLists {
  std::vector<std::string> const_features;
  std::vector<std::string> with_features;
  std::vector<std::string> select_features;
  std::vector<std::string> for_features;
};

// The features of each clause in declaration order (ties by name); SELECT stays empty
// unless `include_select`. "FORMAT-MISSING-QUERY-CLAUSE" for a named feature without clause.
FormatClauseLists build_clause_lists(const datamodel::LocalFeatures& local_features,
                                     bool include_select = false);

// The select list, WHERE, ORDER BY (directions, null placements), LIMIT and OFFSET of one
// statement action.
datamodel::QueryAttributes build_query_attributes_for_action(const parser::AntlrAction& action,
                                                             const Translation& translation);
// A LIMIT or OFFSET that names a local VALUE feature prints as that feature's name.
void promote_tail_literal_exprs_to_identifiers(datamodel::QueryAttributes& query_attributes,
                                               const parser::AntlrAction& action,
                                               const Translation& translation,
                                               const datamodel::LocalFeatures& local_features);

// Why the request cannot be rebuilt, or none.
std::optional<std::string> formatting_unsupported_reason(const parser::AntlrActions& actions);
// The CREATE heading of a CREATE FEATURES action ("CREATE OR REPLACE FEATURES AS", ...).
std::string create_prefix_from_action(const parser::AntlrAction& action);

struct FormattedQueryOptions {
  int width = 80;
  bool escaped = false;
  std::vector<std::string> options;
  bool fix_strict = false;
  bool lowercase_identifiers = true;
  bool nested_inner_query = false;
  std::string where_display_keyword = "WHERE";
};

// The formatted text of the request's statements (one line feed between them), or none
// when the request cannot be rebuilt or a statement selects nothing.
std::optional<std::string> get_formatted_query(const parser::AntlrActions& actions,
                                               const Translation& translation,
                                               const FormattedQueryOptions& options = {});

// The FORMAT statement: stores under "query_sql" the SQL of one row whose one VARCHAR column
// "OUTPUT" holds the formatted text, and the column list under "query_outputs".
void format_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const Translation& translation, std::string_view query = {},
                     const std::vector<std::string>& options = {});

// What the formatting throws for a text it cannot write back so that it reads back alike: a
// nested statement that holds a selection inside an expression (its text cannot be written
// back from the features), or rows of data that open a comment they do not close, which the
// formatted text would close. The FORMAT that meets it echoes the whole request for the
// reason given; the formatting before execution runs the request as written.
struct NestedTextNotFormattable {
  std::string reason;
};

// Parses, translates and formats a query text as a nested statement (the query literals of
// the formatter); none when any step fails, NestedTextNotFormattable thrown for a statement
// that cannot be written back.
std::optional<std::string> format_nested_query_text(const std::string& query_text, int width,
                                                    bool fix_strict, bool lowercase_identifiers,
                                                    const std::string& where_display_keyword);

// Fills the formatter's slots of the lower layers once per process: nested query literals,
// the formula displays of the query plan, the feature labels, the incremental queries of
// the feature graph and the formula parameters of @BIND_KEYSET.
void install_formatter_services();

}  // namespace lumora::actions
