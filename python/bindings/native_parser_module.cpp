// The extension module native_parser (lumora/_engine/libs/antlr/): the parse-tree
// exporter's records and its builder, for the Python side of the parse-tree bridge.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bindings/argument_errors.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace py = pybind11;
namespace np = lumora::native_parser;

namespace {

// The builder as Python holds it. A parse runs without the interpreter lock, so that
// threads parse in parallel; the lock of the holder keeps one builder to one parse.
struct Builder {
  np::ASTBuilder builder;
  // Held for the whole of a parse: a second thread calling parse on the same builder waits here,
  // while other builders carry on. A mutex can be neither copied nor moved, so neither can the
  // holder; Python gets one by constructing it in place.
  std::mutex busy;
};

// A list field of records reads as a list of views into the owner's list; writing it
// copies the records of a sequence.
template <class Owner, class Record>
void def_record_list(py::class_<Owner>& cls, const char* name, std::vector<Record> Owner::*field) {
  // Both accessors outlive this call, so they capture by value. Of `name` they copy only the
  // pointer, so it must point to text that lasts as long as the class, such as a string literal.
  cls.def_property(
      name,
      [field](py::object self) {
        // The getter takes the Python object rather than an Owner&, because each view needs it as
        // the parent to keep alive.
        Owner& owner = self.cast<Owner&>();
        py::list views;
        for (Record& record : owner.*field) {
          // Points at the record inside the vector instead of copying it, so setting an attribute
          // on a view changes the owner's record. The list around the views is new on each read:
          // appending to it adds nothing to the owner.
          views.append(py::cast(&record, py::return_value_policy::reference_internal, self));
        }
        return views;
      },
      [field, name](Owner& owner, const py::sequence& items) {
        // Collected aside first, so a wrong item halfway through leaves the owner's list as it
        // was, and a list of the owner's own views can be assigned back. An empty sequence empties
        // the field.
        std::vector<Record> copies;
        copies.reserve(items.size());
        for (py::handle item : items) {
          // Checked before the cast so that the message names the field: a string among the items
          // of `nodes` gives "nodes takes a sequence of ASTNode records".
          if (!py::isinstance<Record>(item)) {
            throw py::type_error(
                std::string(name) + " takes a sequence of " +
                py::str(py::type::of<Record>().attr("__name__")).template cast<std::string>() +
                " records");
          }
          copies.push_back(item.cast<const Record&>());
        }
        owner.*field = std::move(copies);
      });
}

// Every class reports the module's own name, also when it is imported as a submodule of
// the package; the bridge recognises the records by it.
template <class Class>
Class& module_name(Class& cls) {
  // pybind11 fills in `__module__` when the class object is made, so this has to come after the
  // class_ constructor.
  cls.attr("__module__") = "native_parser";
  return cls;
}

}  // namespace

PYBIND11_MODULE(native_parser, m) {
  m.attr("__compiled__") = __DATE__ " " __TIME__;

  // Registered ahead of the records with a `span` field, so that pybind11 can write the Python
  // class name in their signatures.
  py::class_<np::SourceSpan> span(m, "SourceSpan");
  span.def(py::init<>())
      .def_readwrite("start_line", &np::SourceSpan::start_line)
      .def_readwrite("start_column", &np::SourceSpan::start_column)
      .def_readwrite("stop_line", &np::SourceSpan::stop_line)
      .def_readwrite("stop_column", &np::SourceSpan::stop_column)
      .def_readwrite("start_index", &np::SourceSpan::start_index)
      .def_readwrite("stop_index", &np::SourceSpan::stop_index);
  module_name(span);

  py::class_<np::ASTNode> node(m, "ASTNode");
  // `path` is rebuilt as a new list on each read, so appending to it leaves the node unchanged;
  // assign a whole list instead. `span` reads as a reference into the node, so setting
  // `node.span.start_line` does reach it.
  node.def(py::init<>())
      .def_readwrite("hash", &np::ASTNode::hash)
      .def_readwrite("class_name", &np::ASTNode::class_name)
      .def_property(
          "path", [](const np::ASTNode& n) { return n.path.to_vector(); },
          [](np::ASTNode& n, const std::vector<std::string>& path) { n.path = path; })
      .def_property(
          "value", [](const np::ASTNode& n) { return n.value.str(); },
          [](np::ASTNode& n, std::string value) { n.value = std::move(value); })
      .def_readwrite("method_values", &np::ASTNode::method_values)
      .def_readwrite("attribute_values", &np::ASTNode::attribute_values)
      .def_readwrite("method_is_vector", &np::ASTNode::method_is_vector)
      .def_readwrite("method_is_terminal", &np::ASTNode::method_is_terminal)
      .def_readwrite("attribute_is_vector", &np::ASTNode::attribute_is_vector)
      .def_readwrite("attribute_is_terminal", &np::ASTNode::attribute_is_terminal)
      .def_readwrite("parent", &np::ASTNode::parent)
      .def_readwrite("children_order", &np::ASTNode::children_order)
      .def_readwrite("span", &np::ASTNode::span)
      .def_readwrite("leading_comments", &np::ASTNode::leading_comments)
      .def_readwrite("trailing_comments", &np::ASTNode::trailing_comments)
      .def_readwrite("rule_index", &np::ASTNode::rule_index)
      .def_readwrite("child_count", &np::ASTNode::child_count)
      .def_property(
          "input_stream", [](const np::ASTNode& n) { return n.input_stream.str(); },
          [](np::ASTNode& n, std::string text) { n.input_stream = std::move(text); });
  module_name(node);

  py::class_<np::ParseError> error(m, "ParseError");
  // A plain record without an exception base: Python code reads it from a result and cannot raise
  // it.
  error.def(py::init<>())
      .def_readwrite("code", &np::ParseError::code)
      .def_readwrite("message", &np::ParseError::message)
      .def_readwrite("line", &np::ParseError::line)
      .def_readwrite("column", &np::ParseError::column)
      .def_readwrite("start_index", &np::ParseError::start_index)
      .def_readwrite("stop_index", &np::ParseError::stop_index)
      .def_readwrite("offending_symbol", &np::ParseError::offending_symbol)
      .def_readwrite("expected_tokens", &np::ParseError::expected_tokens)
      .def_readwrite("rule_stack", &np::ParseError::rule_stack);
  module_name(error);

  py::class_<np::HiddenToken> hidden(m, "HiddenToken");
  hidden.def(py::init<>())
      .def_readwrite("type", &np::HiddenToken::type)
      .def_readwrite("text", &np::HiddenToken::text)
      .def_readwrite("span", &np::HiddenToken::span)
      .def_readwrite("channel", &np::HiddenToken::channel);
  module_name(hidden);

  py::class_<np::ParseResult> result(m, "ParseResult");
  result.def(py::init<>());
  // With def_readwrite, the conversions of pybind11/stl.h would copy the whole vector on every
  // read, and a change to `result.nodes[0]` would be lost.
  def_record_list(result, "nodes", &np::ParseResult::nodes);
  def_record_list(result, "warnings", &np::ParseResult::warnings);
  def_record_list(result, "errors", &np::ParseResult::errors);
  def_record_list(result, "hidden_tokens", &np::ParseResult::hidden_tokens);
  result.def_readwrite("trace_output", &np::ParseResult::trace_output);
  module_name(result);

  py::class_<Builder> builder(m, "ASTBuilder");
  builder.def(py::init<>())
      .def(
          "parse",
          [](Builder& self, std::string input, std::string rule, bool trace, bool error_recovery) {
            // Declared outside the block so that it outlives both locks; turning it into a Python
            // object needs the interpreter lock back.
            np::ParseResult parsed;
            {
              // Released before waiting for `busy`: a thread that waited with the interpreter lock
              // held would block the one parsing, which needs that lock to return. On leaving,
              // also by an exception, `busy` is freed first and the interpreter lock retaken
              // after. No Python object may be touched in between; the arguments are C++ copies.
              py::gil_scoped_release unlocked;
              std::lock_guard<std::mutex> one_at_a_time(self.busy);
              parsed = self.builder.parse(input, rule, trace, error_recovery);
            }
            return parsed;
          },
          py::arg("input"), py::arg("rule") = "singleStatement", py::arg("trace") = false,
          py::arg("error_recovery") = true,
          "Parse input string using specified grammar rule, optionally with tracing and error "
          "recovery");
  module_name(builder);
  // This module has its own init and does not pass through bind_all, so it makes this call itself,
  // likewise after everything is defined.
  lumora::py::guard_functions(m);
}
