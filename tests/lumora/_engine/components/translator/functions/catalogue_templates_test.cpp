// Every template of the function catalogue parses. Templates are compiled on first use, so
// a broken one would otherwise show only when a request first reaches it.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace {

namespace dm = lumora::datamodel;

TEST(CatalogueTemplates, EveryTemplateParses) {
  std::vector<std::string> broken;
  bool any = false;
  for (const auto& [name, config] : dm::get_global_function_registry().function_map()) {
    for (const auto& [language, slot] : config->templates.entries()) {
      const auto* compiled = std::get_if<lumora::shared::TemplateCompiled>(&slot);
      if (compiled == nullptr) continue;
      any = true;
      try {
        compiled->compiled();
      } catch (const std::exception& e) {
        broken.push_back(name + " " + std::string(lumora::shared::enum_name(language)) + ": " +
                         e.what());
      }
    }
  }
  EXPECT_TRUE(any) << "the catalogue holds no template";
  for (const std::string& entry : broken) ADD_FAILURE() << entry;
}

}  // namespace
