#pragma once
// The binding chapter of the function catalogue: the functions that attach rows of
// values to a query's INPUT features (BIND_VALUE, BIND_VALUES, BIND_COLUMNS, BIND_SQL,
// BIND_SQL_OR), the keyset entries (KEYSET, KEYSET_GROUP, @BIND_KEYSET and BIND_KEYSET,
// in keyset.cpp) and the internal EXTRACT_FROM_TABLE, with their SQL templates and tree
// builders; and the adaptation of authored binding SQL (written in DuckDB syntax) for
// Trino.
//
// Each tree builder returns the table of bound rows: one output column per bound
// feature, named exactly as the feature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// The BIND_VALUES ordinality refusal, shared with the type rule (see rewrite_misc.hpp).
using rewrites::bind_values_asks_ordinality;
using rewrites::bind_values_ordinality_message;

// The most rows a literal integer SEQUENCE may expand into for the VALUES form.
inline constexpr std::int64_t kMaxSequenceExpansion = 100000;

// --- BIND_VALUES

// The rows of an array, one per element: the scalar form (UNNEST, the DataFusion UNNEST
// subquery, or a VALUES list on SQLite) or the ROW form (DuckDB, Trino, DataFusion).
sqltree::NodePtr sqlg_bind_values(const sqlg::SqlgBuild& b);
// The statically known elements of the array argument, lowered ("BIND-VALUES-ARRAY-
// ELEMENTS-REQUIRED" when none can be found).
sqltree::NodeList sqlg_bind_values_scalar_elements(const sqlg::SqlgBuild& b);
// The elements of a literal integer SEQUENCE feature, or none when it is not one
// ("BIND-VALUES-SEQUENCE-TOO-LONG" beyond kMaxSequenceExpansion values).
std::optional<sqltree::NodeList> sqlg_expand_literal_integer_sequence(
    const sqlg::SqlgBuild& b, std::string_view feature_name);
// The integer value of a literal: an integer inside the 64-bit range, or (unless
// `integral_floats` is false) a finite float without a fraction; none for a bool.
std::optional<std::int64_t> literal_int_from_expr(const datamodel::ExprPtr& expr,
                                                  bool integral_floats = true);

// --- BIND_SQL and BIND_SQL_OR

sqltree::NodePtr sqlg_bind_sql(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_bind_sql_or(const sqlg::SqlgBuild& b);
// One query argument read in the target dialect: "BIND-SQL-LITERAL-REQUIRED" for a
// non-literal, "BIND-SQL-SYNTAX-ERROR" (with the position) for text the reader refuses.
sqltree::NodePtr sqlg_sql_subquery_from_literal(const sqlg::SqlgBuild& b,
                                                const datamodel::ExprPtr& query_expr);
// A query tree handed to the BIND_SQL of a nested compile with the text written from it:
// while the handoff lives, the first query argument on this thread that is exactly that
// text, read in that dialect, is the tree itself instead of the text read back (the same
// tree, without the parse). The tree is taken once, as the reader may change it in place;
// a later reading of the same text parses it.
class BindSqlTreeHandoff {
 public:
  BindSqlTreeHandoff(std::string text, std::string dialect, sqltree::NodePtr tree);
  ~BindSqlTreeHandoff();
  BindSqlTreeHandoff(const BindSqlTreeHandoff&) = delete;
  BindSqlTreeHandoff& operator=(const BindSqlTreeHandoff&) = delete;
  // The tree, when `text` in `dialect` is what it was written as and it is not yet taken.
  static sqltree::NodePtr take(const std::string& text, std::string_view dialect);

 private:
  std::string text_;
  std::string dialect_;
  sqltree::NodePtr tree_;
  BindSqlTreeHandoff* previous_;
};
// `table_alias."F" AS "F"` per bound feature, in written order.
sqltree::NodeList sqlg_bind_projection(const sqlg::SqlgBuild& b, std::string_view table_alias);

// --- BIND_COLUMNS and EXTRACT_FROM_TABLE

sqltree::NodePtr sqlg_bind_columns(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_extract_from_table(const sqlg::SqlgBuild& b);

// --- authored binding SQL

// The authored SQL to use for `language`: unchanged for every target but Trino; for
// Trino the text is read as DuckDB SQL, every struct literal that feeds a ROW-typed
// bound feature becomes a typed ROW value, and the tree is written as Trino SQL.
// `columns` and `feature_names` pair by position ("BIND-SQL-COLUMNS-FEATURES-MISMATCH"
// when their lengths differ); text the reader refuses is "BIND-SQL-NOT-TRANSLATABLE".
std::string adapt_authored_bind_sql_source(std::string_view source_sql,
                                           const std::vector<std::string>& columns,
                                           const std::vector<std::string>& feature_names,
                                           shared::LanguageEnum language,
                                           const datamodel::LocalFeatures& local_features);

// One node of a DuckDB tree: a struct literal aliased to a column bound to a ROW feature
// becomes CAST(ROW(values in field order) AS <Trino row type>) under the same alias,
// quoted; any other node is returned unchanged. Keys of `column_to_feature` are lower
// case.
using ColumnToFeature = std::vector<std::pair<std::string, std::string>>;
sqltree::NodePtr rewrite_duckdb_struct_alias_for_trino(
    const sqltree::NodePtr& node, const ColumnToFeature& column_to_feature,
    const datamodel::LocalFeatures& local_features);

// --- shared tree pieces

// The struct of (name, value) pairs with the dialect's row-field identifiers.
sqltree::NodePtr sqlg_struct_pack(
    shared::LanguageEnum base_language,
    const std::vector<std::pair<std::string, sqltree::NodePtr>>& fields);
// (SELECT UNNEST(array) AS "column") AS table_alias, the DataFusion row source.
sqltree::NodePtr sqlg_df_select_unnest(sqltree::NodePtr array, std::string_view column,
                                       std::string_view table_alias = "t");

}  // namespace lumora::translator::functions
