#pragma once
// One catalogue call over typed input columns c1, c2, ..., lowered through the function's
// template and through its tree builder (the catalogue tests' query), and both lowerings
// checked in DuckDB.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "lumora/_engine/components/translator/functions/catalogue_fixture.hpp"

namespace catalogue_test {

// The feature F defined by `function` with `params`, beside one INPUT column per type;
// identifiers "c1", "c2", ... in the parameters name those columns.
struct CatalogueCall {
  std::string function;
  std::vector<dm::TypePtr> column_types;
  std::vector<std::pair<std::string, dm::ExprPtr>> params;
  dm::TypePtr result;
};

// The identifier of column i (from 1) of a call.
inline dm::ExprPtr column(const CatalogueCall& c, std::size_t i) {
  return dm::Expression::Identifier("c" + std::to_string(i), c.column_types.at(i - 1));
}

inline Query call_query(const CatalogueCall& c) {
  std::vector<std::pair<std::string, dm::TypePtr>> columns;
  for (std::size_t i = 0; i < c.column_types.size(); ++i)
    columns.emplace_back("c" + std::to_string(i + 1), c.column_types[i]);
  return Query(std::move(columns), {Call{"F", c.function, c.params, c.result}});
}

// The request's features of the call, for the type inference.
inline dm::LocalFeatures call_features(const CatalogueCall& c, LanguageEnum language) {
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  for (std::size_t i = 0; i < c.column_types.size(); ++i) {
    const std::string name = "c" + std::to_string(i + 1);
    all.emplace_back(name, translator_test::feature(name, "INPUT", {}, c.column_types[i]));
  }
  all.emplace_back("F", translator_test::feature("F", c.function, c.params, c.result));
  dm::LocalFeatures lf(std::move(all));
  lf.set_compilation_target(language);
  return lf;
}

inline std::string tree_sql(const CatalogueCall& c, LanguageEnum language) {
  return call_query(c).tree_sql("F", language);
}

// The template's SQL with its blanks squeezed.
inline std::string template_sql(const CatalogueCall& c, LanguageEnum language) {
  return translator_test::squeeze(call_query(c).template_sql("F", language));
}

// The value of `sql` over the columns bound to `values`; "error: Division by zero" or the
// error's text when the query fails.
inline std::string value_or_error(const std::string& sql, const std::vector<std::string>& values) {
  try {
    return run_duckdb(sql, values);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.find("Division by zero") != std::string::npos ? "error: Division by zero" : what;
  }
}

// Both lowerings of `c` in DuckDB over one row of `values` (SQL texts cast to the column
// types) give `expected`.
inline void expect_both_roads_in_duckdb(const CatalogueCall& c,
                                        const std::vector<std::string>& values,
                                        const std::string& expected) {
  std::vector<std::string> columns;
  for (std::size_t i = 0; i < values.size(); ++i) {
    columns.push_back("CAST(" + values[i] + " AS " +
                      c.column_types.at(i)->serialize(LanguageEnum::DUCKDB) + ")");
  }
  const std::string tree = tree_sql(c, LanguageEnum::DUCKDB);
  EXPECT_EQ(value_or_error(tree, columns), expected) << c.function << " tree: " << tree;
  const std::string text = template_sql(c, LanguageEnum::DUCKDB);
  EXPECT_EQ(value_or_error(text, columns), expected) << c.function << " template: " << text;
}

}  // namespace catalogue_test
