// What request text that the compiler cannot make SQL of is answered with: a user error
// with a code, located where the text is written, on both roads; never an internal error,
// an error without a code, or SQL that the database then refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compile_request.hpp"

namespace lumora::e2e {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;

constexpr SqlEmitter kEmitters[] = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};

// What one road answers for `query`: its SQL, or its refusal as "CODE: message @ locations",
// or the error that came back instead of a user error.
struct Answer {
  std::optional<std::string> sql;
  std::string refusal;
  bool user_error = false;
};

Answer answer(const std::string& query, SqlEmitter emitter) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", pycompat::Value()});
  orchestrator::QueryArgs args{.query = query,
                               .language = LanguageEnum::DUCKDB,
                               .emitter = emitter,
                               .reference = "default"};
  Answer out;
  try {
    const pycompat::Value response = orchestrator::query_lu_helper(args);
    if (const pycompat::Value* sql = testing_support::default_query_sql(response))
      out.sql = std::string(sql->as_str());
    out.refusal = "compiled";
  } catch (const shared::UserException& e) {
    out.refusal = e.code() + ": " + e.message() + " @ " + e.location().repr();
    out.user_error = !e.code().empty();
  } catch (const std::exception& e) {
    out.refusal = std::string("not a user error: ") + e.what();
  }
  return out;
}

TEST(RequestErrors, AreLocatedUserErrorsOnBothRoads) {
  struct Case {
    const char* query;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      // Field access on a value written in place, which is no row.
      {"SELECT NULL[\"we ird\"] AS x",
       "EXTRACT-BASE-TYPE-EXPECTED3: Field access `[...]` requires NULL to be ROW or "
       "ARRAY(ROW(...)) when defining feature X; got UNSPECIFIED. @ [{'line': 1, 'column': 7}]"},
      {"SELECT 1 AS a, 'x'[f] AS b",
       "EXTRACT-BASE-TYPE-EXPECTED3: Field access `[...]` requires 'x' to be ROW or "
       "ARRAY(ROW(...)) when defining feature B; got VARCHAR. @ [{'line': 1, 'column': 15}]"},
      {"SELECT EXTRACT(2, 1) AS x",
       "EXTRACT-BASE-TYPE-EXPECTED2: A 1-based field index in `[...]` requires 2 to be ROW or "
       "ARRAY(ROW(...)) when defining feature X; got BIGINT. @ [{'line': 1, 'column': 7}]"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      EXPECT_EQ(answer(c.query, emitter).refusal, c.refusal)
          << c.query << " [" << shared::enum_value(emitter) << "]";
    }
  }
}

}  // namespace
}  // namespace lumora::e2e
