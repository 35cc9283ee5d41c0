#pragma once
// One catalogue call over typed input columns c1, c2, ..., lowered through the function's
// template and through its tree builder, and a DuckDB that runs the SQL over one row.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/sqlg/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/sqlg/expr.hpp"
#include "lumora/_engine/components/translator/tplexpr.hpp"
#include "lumora/_engine/db/duckdb.hpp"

namespace catalogue_test {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;

// The feature F defined by `function` with `params`, beside one INPUT feature per column
// type; identifiers "c1", "c2", ... in the parameters name those columns.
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
  lumora::sqlg::ensure_sqlg_dialects();
  const dm::LocalFeatures lf = call_features(c, language);
  std::vector<dm::FeatureName> columns;
  for (std::size_t i = 0; i < c.column_types.size(); ++i)
    columns.push_back("c" + std::to_string(i + 1));
  const lumora::sqlg::SqlgContext ctx(lf, language, language, columns);
  return lumora::sqlg::expr_to_sqlglot(dm::Expression::Identifier("F"), ctx)
      ->sql(lumora::sqlg::dialect_name(language));
}

using translator_test::squeeze;

inline std::string template_sql(const CatalogueCall& c, LanguageEnum language) {
  const dm::LocalFeatures lf = call_features(c, language);
  std::map<std::string, std::int64_t> layers;
  for (std::size_t i = 0; i < c.column_types.size(); ++i) layers["c" + std::to_string(i + 1)] = 1;
  const auto getter = [language](std::string_view name) -> lumora::translator::FunctionTemplate {
    return lumora::registry::get_function_template(name, language);
  };
  const auto render =
      lumora::translator::tplexpr_factory(lf, language, std::nullopt, layers, getter);
  return squeeze(render(*dm::Expression::Identifier("F")));
}

// The value of `sql` over one row whose columns c1, c2, ... are the given SQL values, as
// DuckDB writes it ("NULL" for none); "error: Division by zero" or the error text when the
// query fails.
inline std::string run_duckdb(const std::string& sql, const std::vector<std::string>& values) {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  std::string source;
  for (std::size_t i = 0; i < values.size(); ++i)
    source += (i ? ", " : "") + values[i] + " AS c" + std::to_string(i + 1);
  try {
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR" +
                                 (source.empty() ? "" : " FROM (SELECT " + source + ")"));
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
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
  EXPECT_EQ(run_duckdb(tree, columns), expected) << c.function << " tree: " << tree;
  const std::string text = template_sql(c, LanguageEnum::DUCKDB);
  EXPECT_EQ(run_duckdb(text, columns), expected) << c.function << " template: " << text;
}

}  // namespace catalogue_test
