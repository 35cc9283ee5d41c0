// Python surface of the formatter core: the functions and constants of the document,
// precedence, expression and statement modules whose arguments and results are plain values.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/format_query.hpp"
#include "lumora/_engine/components/translator/format/precedence.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"

namespace py = pybind11;
namespace fmt = lumora::format;

// Registers formatter constants and text helpers under four Python modules, one for each engine
// header included above. Constants are copied when a module is set up, so rebinding an attribute
// in Python does not change the engine's formatting. The functions keep no state here: their
// lambdas pass strings through, or turn integers into the engine's enums, and return the result.
LUMORA_PY_MODULE("components.translator.format.doc", m) {
  m.attr("_INDENT_SIZE") = fmt::kIndentSize;
}

LUMORA_PY_MODULE("components.translator.format.precedence", m) {
  // Function name to the precedence's integer value.
  py::dict table;
  // Stored as plain integers, the form needs_parens takes, so a value looked up in this table can
  // be passed directly as child_prec or ctx_prec.
  for (const auto& [name, prec] : fmt::function_precedence())
    table[name.c_str()] = static_cast<int>(prec);
  m.attr("FUNCTION_PRECEDENCE") = table;
  m.def(
      "needs_parens",
      [](int child_prec, int ctx_prec, int ctx_side) {
        // Each integer must be the number of an existing Prec or Side member, since the casts
        // convert without a lookup. The braces build the context from precedence first, side
        // second.
        return fmt::needs_parens(
            static_cast<fmt::Prec>(child_prec),
            {static_cast<fmt::Prec>(ctx_prec), static_cast<fmt::Side>(ctx_side)});
      },
      py::arg("child_prec"), py::arg("ctx_prec"), py::arg("ctx_side"));
}

LUMORA_PY_MODULE("components.translator.format.tplexpr_format", m) {
  m.attr("_MAX_NESTED_FORMAT_DEPTH") = fmt::kMaxNestedFormatDepth;
  m.def(
      "_to_block_comment", [](const std::string& c) { return fmt::to_block_comment(c); },
      py::arg("comment"));
  m.def(
      "_display_function_name",
      [](const std::string& name) { return fmt::display_function_name(name); },
      py::arg("function_name"));
  m.def(
      "_get_positions", [](const std::string& name) { return fmt::get_positions(name); },
      py::arg("function_name"));
}

LUMORA_PY_MODULE("components.translator.format.format_query", m) {
  std::vector<std::string> bind_functions;
  // The table holds string views; they are copied into owning strings because the vector is then
  // converted as a whole.
  for (std::string_view f : fmt::kBindFunctions) bind_functions.emplace_back(f);
  // The cast relies on pybind11/stl.h to turn the vector into a list, and the tuple then fixes it
  // while keeping the table order.
  m.attr("_BIND_FUNCTIONS") = py::tuple(py::cast(bind_functions));
  m.attr("_UNRECOGNISED_COMMENTS_LINE") = std::string(fmt::kUnrecognisedCommentsLine);
  m.def(
      "_strip_tag", [](const std::string& c) { return fmt::strip_tag(c); }, py::arg("comment"));
  m.def(
      "_is_section_header", [](const std::string& c) { return fmt::is_section_header(c); },
      py::arg("comment"));
  m.def(
      "_is_unrecognized", [](const std::string& c) { return fmt::is_unrecognized(c); },
      py::arg("comment"));
  m.def(
      "_comment_text_lines", [](const std::string& c) { return fmt::comment_text_lines(c); },
      py::arg("comment"));
  // Binds fmt::is_unnamed_feature, which is a separate function from the
  // fmt::is_unnamed_feature_name exposed by the format.helpers module.
  m.def(
      "_is_unnamed_feature", [](const std::string& n) { return fmt::is_unnamed_feature(n); },
      py::arg("name"));
}
