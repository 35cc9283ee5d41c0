#pragma once
// @BIND_KEYSET bindings, resolved while compiling.
//
// A BIND_KEYSET feature names a KEYSET (one SQL query with `:name` placeholders for one
// entity), a KEYSET_GROUP (an ordered list of keysets over one entity) or an external SQL
// source of the request. `rewrite_bind_keyset` picks one query, fills its placeholders with
// the binding's compile-time ROW values and turns the binding into a BIND_SQL binding over
// that query (BIND_SQL_OR for an external source), recording how it chose in the binding's
// computed property "keyset_resolution" and in the response data "keyset_resolutions".
// `validate_bind_keyset_params_are_constant` refuses, on the canonical base, ROW values
// that depend on the features the same binding binds.
//
// The helpers below keep no state; they change the feature set only where said (registry
// loads of missing names, the rewrite itself) and raise UserException for what the user
// wrote.

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/thread_stand_in.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;

// --- keyset SQL ----------------------------------------------------------------------------

// The text with every pair of single quotes made one (how keyset and source queries are
// stored).
using shared::text::undouble_single_quotes;
// Appends each of `names` to the binder's extra dependencies unless it is there (the entry is
// made when absent, also when no name is appended; an empty name is not).
void add_extra_dependencies(LocalFeatures& local_features, const std::string& binder,
                            std::span<const std::string> names);
// The expression at the end of a chain of VALUE features (a repeat or a name the set lacks
// ends the walk at that identifier).
ExprPtr _resolved_expr(const ExprPtr& expr, LocalFeatures& local_features);
// The name at the end of a chain of ALIAS features; a name the set lacks is loaded from the
// registry once, and returned as it is when the registry lacks it too.
std::string _unaliased_name(const std::string& name, LocalFeatures& local_features);
// The text a keyset query stands for: a literal's text (doubled single quotes undoubled),
// followed through VALUE features and features of one parameter; anything else is
// "KEYSET-QUERY-NOT-LITERAL".
std::string _string_value(const ExprPtr& expr, LocalFeatures& local_features);
// The member expressions of a KEYSET_GROUP's "members": an ARRAY_CONSTRUCTOR feature's
// elements, or the inner expressions of the (resolved) expression itself.
std::vector<ExprPtr> _members(const ExprPtr& expr, LocalFeatures& local_features);
// A table reference reduced for comparison: double quotes and backticks removed, blanks
// stripped, lower case.
std::string _normalize_source(std::string_view value);
// The normalized table references an SQL text reads, first occurrence first.
std::vector<std::string> _sql_lineage(std::string_view sql, shared::LanguageEnum language);
// The lower-cased names of the query's `:name` placeholders, breadth first, repeats kept.
std::vector<std::string> _placeholder_names(std::string_view query, shared::LanguageEnum language);
// The query with every placeholder replaced by the SQL literal of its value (`values`: a
// dictionary from lower-case name to value); the names must be exactly the placeholders'
// ("BIND-KEYSET-PARAM-MISMATCH"). The result is the whole query rendered in the dialect.
std::string _substitute(std::string_view query, const pycompat::Value& values,
                        shared::LanguageEnum language, std::string_view keyset_name);
// The names of the columns an SQL query gives, in order (those of the first query of a set
// operation), or none when one of them is not known from the text (a star, an expression
// the database names).
std::optional<std::vector<std::string>> keyset_output_columns(std::string_view sql,
                                                              shared::LanguageEnum language);
// The SQL literal of one parameter value, as the dialect writes it.
std::string sql_literal_of(const pycompat::Value& value, shared::LanguageEnum language);

// --- source selection ------------------------------------------------------------------------

// Whether the function is one of the external SQL sources a binding may name directly.
bool is_external_sql_source(std::string_view function);
// The texts as a list value, in order.
pycompat::Value text_list(const std::vector<std::string>& names);

// The normalized tables the request's external SQL sources read (each source's table, then
// the tables of its query), first occurrence first.
std::vector<std::string> _active_sources(LocalFeatures& local_features,
                                         shared::LanguageEnum language);
// The names of the features a binding binds (its "features"), as written.
std::set<std::string, std::less<>> _bound_for_targets(const Feature& binder,
                                                      LocalFeatures& local_features);
// What one KEYSET member declares: its entity, its query text and the distinct names of
// the query's placeholders, sorted. "KEYSET-GROUP-MEMBER-NOT-KEYSET" for a name that is
// (through aliases) no KEYSET.
struct KeysetDeclaration {
  std::string entity;
  std::string query;
  std::vector<std::string> parameter_names;
};
KeysetDeclaration keyset_declaration(const std::string& name, LocalFeatures& local_features,
                                     shared::LanguageEnum language);
// The candidate record of one KEYSET member: {"member", "entity", "parameter_names",
// "source_lineage", "substituted_sql"}.
pycompat::Value _keyset_candidate(const std::string& name, const pycompat::Value& values,
                                  LocalFeatures& local_features, shared::LanguageEnum language);

// The ON-condition references of an external source paired with the binding's FOR targets
// (both upper-cased), in pairing order.
using KeyPairing = std::vector<std::pair<std::string, std::string>>;
// The resolution record of a binding over an external source, and its key pairing.
std::pair<pycompat::Value, KeyPairing> _direct_source_resolution(
    const std::string& binder_name, const std::string& requested_name, const Feature& binder,
    const Feature& source, LocalFeatures& local_features,
    const std::vector<std::string>& active_sources);

// --- parameters ------------------------------------------------------------------------------

// "BIND-KEYSET-PARAM-NOT-CONSTANT" for the first ROW field of a binding that depends on a
// feature the same binding binds; nothing changes.
void validate_bind_keyset_params_are_constant(LocalFeatures& local_features);
// Whether the expression (through VALUE features) depends on one of the forbidden names;
// literals and constants depend on nothing.
bool _row_field_depends_on_forbidden(const ExprPtr& expression, LocalFeatures& local_features,
                                     const std::set<std::string, std::less<>>& forbidden);
// The binding's ROW read into a dictionary from lower-cased field name to compile-time value:
// literals and constants as they are, any other field evaluated at compile time.
pycompat::Value _row_values(const ExprPtr& params, LocalFeatures& local_features);

// The parameter evaluation writes a ROW field as the query formatter lays it out on one
// line of at most 200 columns. While an `ExpressionFormatterStandIn` lives on this thread,
// its formatter writes the field instead: a test stubs the text this way. The engine never
// makes one; stand-ins nest, and only the innermost is read.
class ExpressionFormatterStandIn : public shared::ThreadStandIn<ExpressionFormatterStandIn> {
 public:
  using Formatter =
      std::function<std::string(const ExprPtr& expression, const LocalFeatures& local_features)>;
  explicit ExpressionFormatterStandIn(Formatter formatter);

  // The innermost stand-in's formatter on this thread, or none.
  static const Formatter* current() {
    const ExpressionFormatterStandIn* stand_in = innermost();
    return stand_in ? &stand_in->formatter_ : nullptr;
  }

 private:
  Formatter formatter_;
};

// --- the rewrite -----------------------------------------------------------------------------

// Resolves every BIND_KEYSET feature of the closure in place and answers the resolution
// records, in closure order (also added to the response data under "keyset_resolutions").
pycompat::Value rewrite_bind_keyset(LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
