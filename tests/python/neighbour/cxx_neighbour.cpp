// A C++ extension module of another project, built the ordinary way: pybind11 with its
// shared records, the shared C++ runtime and its operator new. The tests load it beside
// the engine's extension and interleave the two: each keeps strings alive across the
// other's calls, grows them through the C++ runtime's own functions (string streams),
// and raises C++ exceptions that reach Python as errors.
#include <pybind11/pybind11.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& kept() {
  static std::vector<std::string> strings;
  return strings;
}

}  // namespace

PYBIND11_MODULE(cxx_neighbour, m) {
  m.def("keep", [](const std::string& text) {
    std::ostringstream out;
    out << text << '#' << kept().size() << std::string(64, '.');
    kept().push_back(out.str());
    std::string joined;
    for (const std::string& s : kept()) joined += s.substr(0, 4);
    return joined;
  });
  m.def("fail", [](const std::string& text) { throw std::runtime_error("neighbour: " + text); });
  m.def("release", [] {
    const std::size_t count = kept().size();
    std::vector<std::string>().swap(kept());
    return count;
  });
}
