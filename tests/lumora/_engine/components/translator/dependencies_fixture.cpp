#include "dependencies_fixture.hpp"

#include <mutex>

namespace lumora::testing {

namespace {

datamodel::FunctionConfig make(std::string name, shared::FunctionCategoryEnum category,
                               std::vector<std::string> positions) {
  datamodel::FunctionConfig c;
  c.name = std::move(name);
  c.category = category;
  c.positions = std::move(positions);
  return c;
}

void load_chapter() {
  datamodel::register_function(make("SUM_IT", shared::FunctionCategoryEnum::GROUP_BY,
                                    {"expr", "other", "group_by", "where", "order_by"}));
  datamodel::register_function(make("LAG_IT", shared::FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET,
                                    {"expressions", "partition_by", "order_by"}));
  datamodel::register_function(
      make("CAST", shared::FunctionCategoryEnum::MATH_ROUNDING, {"expr", "as_type"}));
  datamodel::register_function(
      make("ADD", shared::FunctionCategoryEnum::MATH_ROUNDING, {"a", "b"}));
}

}  // namespace

void install_fixture_catalogue() {
  static std::once_flag once;
  std::call_once(once, [] {
    datamodel::use_catalogue_modules_for_testing({{"tests.dependency_chapter", {&load_chapter}}});
  });
}

}  // namespace lumora::testing
