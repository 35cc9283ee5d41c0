#include "bindings/module_registry.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace lumora::py {
namespace {

std::vector<std::pair<std::string, Binder>>& binders() {
  static std::vector<std::pair<std::string, Binder>> list;
  return list;
}

// Returns the module `lumora._engine.<path>`, creating it and its parents on first use.
pybind11::module_ module_at(pybind11::module_& package, const std::string& path) {
  pybind11::module_ current = package;
  std::string full = pybind11::cast<std::string>(package.attr("__name__"));
  pybind11::dict modules = pybind11::module_::import("sys").attr("modules");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string::npos) dot = path.size();
    std::string part = path.substr(start, dot - start);
    full += "." + part;
    if (modules.contains(full)) {
      current = modules[full.c_str()].cast<pybind11::module_>();
    } else {
      pybind11::module_ child =
          pybind11::reinterpret_steal<pybind11::module_>(PyModule_New(full.c_str()));
      if (!child) throw pybind11::error_already_set();
      current.attr(part.c_str()) = child;
      modules[full.c_str()] = child;
      current = child;
    }
    start = dot + 1;
  }
  return current;
}

}  // namespace

bool register_binder(const char* path, Binder binder) {
  binders().emplace_back(path, binder);
  return true;
}

void bind_all(pybind11::module_& package) {
  auto list = binders();
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [path, binder] : list) {
    if (path.empty()) {
      binder(package);
    } else {
      pybind11::module_ m = module_at(package, path);
      binder(m);
    }
  }
}

}  // namespace lumora::py
