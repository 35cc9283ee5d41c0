// The access-control constructors: hidden from the public listings, a placeholder template
// in every dialect, and PERMISSION typed over groups and roles through the request entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "support/compile_outcome.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace shared = lumora::shared;
using pycompat::Value;
using shared::LanguageEnum;

const std::vector<std::string> kConstructors = {
    "PROJECT",         "USER",      "USER_GROUP", "NAMESPACE",
    "NAMESPACE_GROUP", "PRIVILEGE", "ROLE",       "PERMISSION"};

TEST(PermissionEntries, HiddenAndWithAPlaceholderTemplateInEveryDialect) {
  for (const std::string& name : kConstructors) {
    const dm::FunctionConfigPtr config = lumora::registry::get_function_config(name);
    ASSERT_TRUE(config) << name;
    EXPECT_FALSE(dm::is_function_public(*config)) << name;
    for (const LanguageEnum language : dm::BASE_DIALECTS) {
      EXPECT_EQ(lumora::registry::get_function_template(name, language).render({}),
                "'[*** TEMPLATE NOT AVAILABLE FOR " + name + " ***]'")
          << name << " " << shared::enum_name(language);
    }
  }
}

class PermissionRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::orchestrator::install_translator_services();
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"permission", "local", Value()});
  }
  void TearDown() override { shared::reset_context_vars(); }

  // The SQL of the request, or the code it fails with.
  static std::string compile(const std::string& query) {
    try {
      const Value response =
          lumora::orchestrator::query_lu_helper({.query = query,
                                                 .language = LanguageEnum::DUCKDB,
                                                 .emitter = shared::SqlEmitter::JINJA,
                                                 .reference = "default"});
      return lumora::testing_support::default_sql(response);
    } catch (const shared::LumoraError& e) {
      return e.code();
    }
  }
};

// A user group is typed as a user, a role as a privilege and a namespace group as a
// namespace, so PERMISSION takes them where it takes the single objects (the selection then
// fails only for want of SQL: the constructors have none); a position of the wrong kind is
// refused by the signature.
TEST_F(PermissionRequest, GroupsAndRolesFitPermissionsPositions) {
  // Which constructor is refused first depends on the order its stage writes them.
  const std::string refused = compile(
      "SELECT PERMISSION(USER_GROUP('g', ARRAY[USER('a@x', 'dev', 'home')]), "
      "ROLE('r', 'd', ARRAY[PRIVILEGE('read', 'd')]), NAMESPACE_GROUP('n', "
      "ARRAY[NAMESPACE('f.a')]), 'allow') AS P");
  EXPECT_TRUE(refused == "PRIVILEGE-NOT-SUPPORTED-DIALECT" ||
              refused == "USER-NOT-SUPPORTED-DIALECT")
      << refused;
  EXPECT_EQ(compile("SELECT PERMISSION(NAMESPACE('f.a'), PRIVILEGE('read', 'd'), "
                    "NAMESPACE('f.a'), 'allow') AS P"),
            "FUNCTION-SIGNATURE-UNKNOWN_2");
}

}  // namespace
