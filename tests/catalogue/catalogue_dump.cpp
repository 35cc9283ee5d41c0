// Writes every record of the function catalogue, module by module in loading order: each
// function's and operator's dictionary form (templates as their source texts) and the
// alias map. Two builds whose dumps are equal register the same records in the same
// order, whatever the records were written in (C++ calls or data files).
//
// Usage: catalogue_dump [--module PATH]... [--type-group NAME]... [--out FILE]. Without
// --module every module is written; without --out the dump goes to standard output.
// --type-group writes the members of the named type groups ("type_group NAME MEMBER...")
// instead of the modules, for tools that expand the signature products of a data file.

#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace dm = lumora::datamodel;

namespace {

void dump_module(const dm::CatalogueModule& module, std::ostream& out) {
  dm::Catalogue catalogue({module});
  catalogue.initialize();
  const dm::FunctionRegistry& registry = catalogue.registry();
  out << "module " << module.path << '\n';
  for (const auto& [name, config] : registry.function_map())
    out << "function " << name << ' ' << config->to_dict().repr() << '\n';
  for (const auto& [name, config] : registry.operator_map())
    out << "operator " << name << ' ' << config->to_dict().repr() << '\n';
  for (const auto& [alias, canonical] : registry.alias_map())
    out << "alias " << alias << ' ' << canonical << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> wanted;
  std::vector<std::string> groups;
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--module" || arg == "--out" || arg == "--type-group") && i + 1 < argc) {
      if (arg == "--module")
        wanted.insert(argv[++i]);
      else if (arg == "--type-group")
        groups.emplace_back(argv[++i]);
      else
        out_path = argv[++i];
      continue;
    }
    std::cerr << "usage: catalogue_dump [--module PATH]... [--type-group NAME]... [--out FILE]\n";
    return 2;
  }
  std::ofstream file;
  if (!out_path.empty()) file.open(out_path);
  std::ostream& out = out_path.empty() ? std::cout : file;
  try {
    for (const std::string& group : groups) {
      out << "type_group " << group;
      for (lumora::shared::DataTypeEnum type : lumora::shared::subset(group))
        out << ' ' << lumora::shared::enum_name(type);
      out << '\n';
    }
    if (!groups.empty()) return out ? 0 : 1;
    for (const dm::CatalogueModule& module : dm::announced_catalogue_modules())
      if (wanted.empty() || wanted.count(module.path)) dump_module(module, out);
  } catch (const std::exception& e) {
    std::cerr << "catalogue_dump: " << e.what() << '\n';
    return 1;
  }
  return out ? 0 : 1;
}
