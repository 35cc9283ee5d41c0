#pragma once
// A small query for the catalogue chapters' tests: input columns c1, c2, ... of given
// types, features defined by calls, and the SQL of one feature on either emitter.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "support/sql_guard.hpp"

namespace catalogue_test {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;

struct Call {
  std::string name;
  std::string function;
  std::vector<std::pair<std::string, dm::ExprPtr>> params;
  dm::TypePtr type;
};

// Input columns (each a feature computed before the calls) and the calls, in order.
class Query {
 public:
  Query(std::vector<std::pair<std::string, dm::TypePtr>> columns, std::vector<Call> calls) {
    std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
    for (const auto& [name, type] : columns) {
      all.emplace_back(name, feature(name, "INPUT", {}, type));
      explicit_.push_back(name);
    }
    for (Call& c : calls) all.emplace_back(c.name, feature(c.name, c.function, c.params, c.type));
    lf_ = std::make_shared<dm::LocalFeatures>(std::move(all));
  }

  // The SQL of a feature through the tree builders.
  std::string tree_sql(const std::string& name, LanguageEnum language) const {
    std::string sql = tree(name, language)->sql(lumora::sqlg::dialect_name(language));
    record(name, language, "tree", sql);
    return sql;
  }
  sqltree::NodePtr tree(const std::string& name, LanguageEnum language) const {
    lumora::sqlg::ensure_sqlg_dialects();
    lf_->set_compilation_target(language);
    const lumora::sqlg::SqlgContext ctx(*lf_, language, language, explicit_);
    return lumora::sqlg::expr_to_sqlglot(dm::Expression::Identifier(name), ctx);
  }

  // The SQL of a feature through the templates.
  std::string template_sql(const std::string& name, LanguageEnum language) const {
    lf_->set_compilation_target(language);
    const auto t = lumora::translator::tplexpr_factory(
        *lf_, language, explicit_, std::nullopt,
        [language](std::string_view function) -> lumora::translator::FunctionTemplate {
          return lumora::registry::get_function_template(function, language);
        });
    std::string sql = t(*dm::Expression::Identifier(name));
    record(name, language, "template", sql);
    return sql;
  }

 private:
  // A BigQuery or DataFusion expression goes to the parser check as the one item of a
  // SELECT, named by the test and the feature's function.
  void record(const std::string& name, LanguageEnum language, const char* road,
              const std::string& sql) const {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const dm::Feature* f = lf_->get(name);
    const std::string request = std::string(test ? test->test_suite_name() : "") + "." +
                                (test ? test->name() : "") + " " + (f ? f->function : name) + " [" +
                                road + "]";
    lumora::testing_support::record_dialect_text(language, request, "SELECT " + sql + " AS v");
  }

  static dm::Feature feature(std::string name, std::string function,
                             std::vector<std::pair<std::string, dm::ExprPtr>> params,
                             dm::TypePtr type) {
    dm::Feature f;
    f.name = std::move(name);
    f.function = std::move(function);
    f.feature_type = std::move(type);
    for (auto& [k, v] : params) f.params.set(k, v);
    return f;
  }

  std::shared_ptr<dm::LocalFeatures> lf_;
  std::vector<dm::FeatureName> explicit_;
};

// "CODE: message" of the user error that `fn` raises, or "no error".
template <class Fn>
std::string user_error_of(Fn&& fn) {
  try {
    fn();
  } catch (const lumora::shared::UserException& e) {
    return e.code() + ": " + e.message();
  }
  return "no error";
}

// The value of a DuckDB expression over the columns c1, c2, ... bound to `values`, as
// text ("NULL" for null).
inline std::string run_duckdb(const std::string& sql, const std::vector<std::string>& values = {}) {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  std::string from;
  for (std::size_t i = 0; i < values.size(); ++i) {
    from += (i == 0 ? " FROM (SELECT " : ", ") + values[i] + " AS c" + std::to_string(i + 1);
  }
  if (!from.empty()) from += ")";
  const auto result = db.query("SELECT (" + sql + ")::VARCHAR" + from);
  const pycompat::Value& v = result.rows.at(0).at(0);
  return v.is_none() ? std::string("NULL") : std::string(v.as_str());
}

}  // namespace catalogue_test
