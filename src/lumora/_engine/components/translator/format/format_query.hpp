#pragma once
// The statement formatter: one parsed statement back to canonical query-language text,
// clause by clause (USE, a CREATE prefix, CONST, WITH, SELECT, FROM, FOR, WHERE, ORDER BY,
// LIMIT, OFFSET) with its comments and a closing ";" on a line of its own.
//
// Lists of items go one a line, one indentation level below their keyword, with a comma
// directly after every item but the last. Clause keywords are upper case whatever
// `lowercase_identifiers` says; that option lower-cases names only.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/hook_contract.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::format {

using datamodel::QueryAttributes;
using Names = std::vector<std::string>;
using OptionalClause = std::optional<shared::QueryClauseEnum>;

// The binding functions, in this order.
inline constexpr std::string_view kBindFunctions[] = {"BIND_VALUES", "BIND_VALUE",   "BIND_SQL",
                                                      "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
bool is_bind_function(std::string_view function_name) noexcept;

inline constexpr std::string_view kUnrecognisedCommentsLine = "-- unrecognized comments";
inline constexpr std::string_view kSectionPrefix = "[SECTION]";
inline constexpr std::string_view kUnrecognizedPrefix = "[UNRECOGNIZED]";

// One namespace of a USE line.
struct UseNamespace {
  std::string name;
  std::optional<std::string> alias;
};

struct FormatOmrelArgs {
  std::optional<Names> const_features;
  std::optional<Names> with_features;
  std::optional<Names> select_features;
  std::optional<Names> for_features;
  // Selected names printed bare although this statement does not define them in WITH or
  // FOR: another statement of the script prints their definitions.
  Names defined_elsewhere;
  // The legacy layout's features (used when none of WITH, SELECT and FOR is given).
  std::optional<Names> features_to_format;
  // A first line: the text itself, or "CREATE FEATURES AS" for true.
  std::variant<bool, std::string> is_create = false;
  int width = 80;
  bool has_trace = false;
  bool has_for_cross = false;
  // Comments of the request that no place of the statement prints: printed as they are
  // after the comments of no definite place.
  Names lost_comments;
  // When set, receives the recorded comments the statement's text prints, once for each
  // place that prints one (see printed_comments).
  Names* printed_comments = nullptr;
  // When set, the comments (normalized) written in this statement of a script: a feature's
  // comment is printed only by the statement it was written in, not by every statement that
  // names the feature in that clause.
  const std::set<std::string, std::less<>>* written_in_statement = nullptr;
  std::optional<Names> from_tables;
  std::optional<std::vector<std::optional<std::string>>> from_aliases;
  std::optional<std::vector<UseNamespace>> use_namespaces;
  bool lowercase_identifiers = false;
  bool fix_strict = false;
  bool multiline_select_clause = true;
  std::string where_display_keyword = "WHERE";
};

// The formatted statement.
std::string format_omrel(const QueryAttributes& query_attributes,
                         const LocalFeatures& local_features, const FormatOmrelArgs& args);

// The query-language text of a selection over a feature set: the selected names in SELECT,
// the features they reach (through their parameters, unnamed sub-expressions inlined) in
// the clause each was declared in (CONST, WITH or FOR; a named feature declared elsewhere
// or nowhere in WITH; a selected one declared in WITH or FOR there too, and selected by
// name), bindings of reached features in FOR, each clause in declaration order; WHERE,
// ORDER BY, LIMIT and OFFSET from the query attributes. Names keep their case.
std::string format_selection(const QueryAttributes& query_attributes,
                             const LocalFeatures& local_features, int width = 80);

// --- comment placement ---------------------------------------------------------------------

Names get_leading_comments(std::string_view fname, const LocalFeatures& local_features,
                           OptionalClause current_clause = std::nullopt);
Names get_trailing_comments(std::string_view fname, const LocalFeatures& local_features,
                            OptionalClause current_clause = std::nullopt);
bool is_section_header(std::string_view comment) noexcept;
bool is_unrecognized(std::string_view comment) noexcept;
std::string strip_tag(std::string_view comment);
bool has_renderable_comments(std::string_view fname, const LocalFeatures& local_features,
                             OptionalClause current_clause = std::nullopt);
Doc trailing_doc_for_feature(const std::optional<std::string>& feature_name,
                             const LocalFeatures& local_features,
                             OptionalClause current_clause = std::nullopt);
Names comment_text_lines(std::string_view comment);
Names clause_trailing_comments_for_feature(std::string_view fname,
                                           const LocalFeatures& local_features,
                                           const datamodel::Feature& feat,
                                           OptionalClause current_clause = std::nullopt);
Doc wrap_feature_def_with_trailing(const Doc& doc, std::string_view fname,
                                   const LocalFeatures& local_features,
                                   const datamodel::Feature& feat, OptionalClause current_clause,
                                   bool append_list_comma);
bool expr_has_renderable_trailing(const ExprPtr& expr, const LocalFeatures& local_features);
std::optional<std::string> feature_name_for_expr(const ExprPtr& expr,
                                                 const LocalFeatures& local_features);
Names collect_unrecognized(const Names& all_features, const LocalFeatures& local_features);

// --- feature definitions -------------------------------------------------------------------

struct FeatureDefFlags {
  bool lowercase_identifiers = false;
  bool select_output_alias = false;
  bool prefer_preserved_with = false;
};
Doc build_feature_def(const std::string& feature_name, const LocalFeatures& local_features,
                      const TplexprFn& tplexpr_fn, const FeatureDefFlags& flags = {});
bool is_unnamed_feature(std::string_view name) noexcept;
Doc build_clause_items(const Names& features, const std::vector<Doc>& defs,
                       const LocalFeatures& local_features,
                       OptionalClause current_clause = std::nullopt);
std::set<std::string> compute_ref_only(const Names& with_features, const Names& for_features);
std::string expr_to_str(const ExprPtr& expr);

// --- clauses -------------------------------------------------------------------------------

struct SelectClauseOptions {
  std::string keyword = "SELECT";
  std::set<std::string> ref_only;
  bool lowercase_identifiers = false;
  bool multiline_select_clause = true;
  bool fix_strict = false;
};
Doc build_select_clause(const Names& features, const LocalFeatures& local_features,
                        const TplexprFn& tplexpr_fn, const SelectClauseOptions& options = {});
std::string from_clause_table_text(std::size_t i, const Names& tables,
                                   const std::vector<std::optional<std::string>>& safe_aliases);
Doc build_from_clause(
    const Names& tables,
    const std::optional<std::vector<std::optional<std::string>>>& aliases = std::nullopt);
Doc build_use_clause(const std::vector<UseNamespace>& use_namespaces,
                     bool lowercase_identifiers = false);
Doc build_const_clause(const Names& features, const LocalFeatures& local_features,
                       const TplexprFn& tplexpr_fn, bool lowercase_identifiers = false);
Doc build_with_clause(const Names& features, const LocalFeatures& local_features,
                      const TplexprFn& tplexpr_fn, bool lowercase_identifiers = false);
Doc build_for_clause(const Names& features, const LocalFeatures& local_features,
                     const TplexprFn& tplexpr_fn, bool is_cross = false,
                     bool lowercase_identifiers = false);
// Whether the named feature is a binding whose "nested" parameter is the boolean true;
// "BIND-NESTED-EMPTY" for a binding whose "nested" is empty.
bool is_nested_bind(std::string_view feature_name, const LocalFeatures& local_features);
void append_tail_clauses(std::vector<Doc>& parts, const QueryAttributes& query_attributes,
                         const LocalFeatures& local_features, const TplexprFn& tplexpr_fn,
                         std::string_view where_display_keyword = "WHERE");
Doc build_order_by_clause(const QueryAttributes& query_attributes,
                          const LocalFeatures& local_features, const TplexprFn& tplexpr_fn);
Doc build_tail_keyword_clause(std::string_view keyword, const ExprPtr& expr,
                              const LocalFeatures& local_features, const TplexprFn& tplexpr_fn);

}  // namespace lumora::format
