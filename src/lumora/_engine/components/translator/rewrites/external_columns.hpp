#pragma once
// Column-mapped sources into plain SQL sources.
//
// An EXTERNAL_COLUMNS feature (a table, a view, an SQL text or an inline CSV, TSV or JSON
// payload with declared, aliased and typed columns, tied to the query by BIND TO) becomes
// an EXTERNAL_SQL feature (EXTERNAL_VIEW for a view) with one SELECT over the aliased
// columns, an ON condition per bound column and the row type of the aliases. A
// BIND_COLUMNS binding over an inline payload becomes a BIND_SQL binding whose SELECT
// names each column after the feature bound to it.
//
// The SQL texts that an EXTERNAL_SQL or EXTERNAL_VIEW feature holds (its query and its
// ON condition) are kept the way the query language writes them inside a string
// literal, every single quote doubled: the source query generation and the keyset
// analysis read them back by undoubling. The rewrite therefore doubles the quotes of the
// SQL it builds, so that a quote inside the user's SQL, an inline cell or a bound text
// survives the round trip.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

// The equality of one bound column with a literal value, as an ON-condition text:
// SELF.col=42, SELF.col='text' (quotes escaped for the dialect), and on Trino
// SELF.col=DATE '...' or SELF.col=TIMESTAMP '...' for date and timestamp columns. A
// date column takes the date part of a text, a date or a date-time value.
std::string render_literal_on_condition(std::string_view bound_col,
                                        const pycompat::Value& literal_value,
                                        const datamodel::TypePtr& col_type = nullptr,
                                        std::optional<shared::LanguageEnum> language = {});

// One condition per bound column, in order: a literal is written as its value; an
// identifier of a VALUE feature that folds to a constant as that constant; any other
// identifier as the feature reference SELF.col=%name. Any other expression is the user
// error "EXTERNAL-TABLE-UNSUPPORTED-BOUND-EXPRESSION".
using ColumnTypes = std::vector<std::pair<std::string, datamodel::TypePtr>>;
std::vector<std::string> build_on_conditions(
    const std::vector<std::string>& bound_columns,
    const std::vector<datamodel::ExprPtr>& bound_feature_exprs, std::string_view feature_name,
    const datamodel::LocalFeatures& local_features,
    const ColumnTypes& column_types_by_bound_col = {},
    std::optional<shared::LanguageEnum> language = {});

// Every EXTERNAL_COLUMNS feature of the closure into EXTERNAL_SQL or EXTERNAL_VIEW.
void rewrite_external_table(datamodel::LocalFeatures& local_features);
// Every BIND_COLUMNS feature of the closure over CSV, TSV or JSON into BIND_SQL.
void rewrite_bind_columns(datamodel::LocalFeatures& local_features);
// External model features need no rewrite: the set is left as it is.
void rewrite_external_ml(datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
