// The parser front end under its module paths: query cleaning and text utilities, the
// strict-syntax switch, typed-literal validation, call-form hints, the node-id helpers and
// the comment classification helpers. Positions that Python passes or receives are code-point
// indexes, as Python's own strings count them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/explicit_call_form.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "pycompat/text.hpp"

namespace py = pybind11;
using pycompat::Value;

namespace {

// The byte offset of code point `index` (the length for an index past the end).
std::int64_t byte_offset(const std::string& s, std::int64_t index) {
  // A negative index passes through unchanged, so a caller's "no position" value such as -1 is
  // never turned into a real offset.
  if (index < 0) return index;
  std::int64_t points = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so only a byte that starts a code point is
    // counted. The comparison comes before the increment, which makes the result the first byte of
    // the character: in "é(", index 1 gives byte 2.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (points == index) return static_cast<std::int64_t>(i);
      ++points;
    }
  }
  // An index equal to the number of code points gives the byte length, and a larger one keeps its
  // distance past the end. For "é(", with three bytes and two code points, index 5 gives 3 + (5 -
  // 2) = 6.
  return static_cast<std::int64_t>(s.size()) + (index - points);
}

// The inverse of byte_offset for results going back to Python: it counts the code points in the
// prefix that ends before `offset`. A negative offset is returned as it is, and substr clamps an
// offset past the end, so the result is then the length of the whole text.
std::int64_t code_point_index(const std::string& s, std::int64_t offset) {
  if (offset < 0) return offset;
  return static_cast<std::int64_t>(
      pycompat::length(std::string_view(s).substr(0, static_cast<std::size_t>(offset))));
}

// Builds a new dict on every call, so a Python caller can change the result without touching the
// map it came from.
Value head_map(const lumora::parser::HeadMap& map) {
  Value out = Value::dict();
  for (const auto& [head, text] : map) out.as_dict().set(Value(head), Value(text));
  return out;
}

// Keeps "no result" apart from "no components": an empty optional becomes None, while an optional
// holding an empty vector becomes an empty list.
Value components_or_none(const std::optional<std::vector<Value>>& components) {
  if (!components) return Value();
  return Value::list(*components);
}

}  // namespace

// pybind11 hands a Python str over as UTF-8 bytes, so texts pass straight through here, but a
// function that takes or returns a position must convert it with byte_offset and code_point_index.
LUMORA_PY_MODULE("components.parser.utils", m) {
  using namespace lumora::parser;
  m.def(
      "clean_query", [](const std::string& q) { return clean_query(q); }, py::arg("query"));
  m.def(
      "query_contains_user_bind_sql",
      [](const std::string& q) { return query_contains_user_bind_sql(q); }, py::arg("query"));
  m.def(
      "remove_format_prefix", [](const std::string& q) { return remove_format_prefix(q); },
      py::arg("query"));
  m.def(
      "remove_quotes", [](const std::string& s) { return remove_quotes(s); },
      py::arg("input_string"));
  m.def(
      "strip_sql_comments", [](const std::string& s) { return strip_sql_comments(s); },
      py::arg("sql_query"));
  // Mirrors the shape of its argument: None gives None, a text gives a text, and a list gives a
  // new list of the same length. Anything else raises TypeError.
  m.def(
      "xml_encode",
      [](const Value& input) -> Value {
        if (input.is_none()) return Value();
        if (input.is_str()) return Value(xml_encode(input.as_str()));
        if (input.is_list()) {
          Value out = Value::list();
          for (const Value& item : input.as_list()) {
            // None is accepted only as the whole argument, not as an item: ["a", None] raises
            // TypeError and the part of the list already encoded is dropped.
            if (!item.is_str())
              throw py::type_error("xml_encode() takes texts, not " +
                                   std::string(item.type_name()));
            out.as_list().append(Value(xml_encode(item.as_str())));
          }
          return out;
        }
        throw py::type_error("xml_encode() takes None, a text or a list of texts, not " +
                             std::string(input.type_name()));
      },
      py::arg("input_string"));
  m.def(
      "find_matching_paren",
      [](const std::string& s, std::int64_t open_pos) {
        // The position is converted on the way in and again on the way out. In "é(a)", open_pos 1
        // becomes byte 2, the match at byte 4 comes back as index 3, and a negative result reaches
        // Python unchanged.
        return code_point_index(s, find_matching_paren(s, byte_offset(s, open_pos)));
      },
      py::arg("s"), py::arg("open_pos"));
  m.def(
      "collapse_redundant_parens",
      [](const std::string& s) { return collapse_redundant_parens(s); }, py::arg("s"));
  m.def(
      "remove_enclosing_parentheses",
      [](const std::string& s) { return remove_enclosing_parentheses(s); }, py::arg("s"));
  m.def(
      "_preceded_by_keyword",
      [](const std::string& s, std::int64_t paren_index, const std::set<std::string>& keywords) {
        // Only the position going in needs converting; the result is returned as it comes. The
        // keywords are copied from the Python set into a std::set for each call.
        return _preceded_by_keyword(s, byte_offset(s, paren_index), keywords);
      },
      py::arg("s"), py::arg("paren_index"), py::arg("keywords"));
}

LUMORA_PY_MODULE("components.parser.strict_syntax", m) {
  using namespace lumora::parser;
  // The lambda has no return statement, so a call that does not raise gives None.
  m.def(
      "enforce_strict_syntax", [](const std::string& q) { enforce_strict_syntax(q); },
      py::arg("query"));
  m.def(
      "_query_has_non_strict_comment",
      [](const std::string& q) { return _query_has_non_strict_comment(q); }, py::arg("query"));
  m.def("reset_strict_syntax_collector", &reset_strict_syntax_collector);
}

LUMORA_PY_MODULE("components.parser.typed_literal_validation", m) {
  using namespace lumora::parser;
  // Built once, when the module is initialised, as a dict from type name to a (minimum, maximum)
  // tuple. It is a copy: changing it from Python does not alter the table on the C++ side.
  Value bounds = Value::dict();
  for (const IntegerBounds& b : INTEGER_BOUNDS) {
    bounds.as_dict().set(Value(b.type_name), Value::tuple({Value(b.minimum), Value(b.maximum)}));
  }
  m.attr("INTEGER_BOUNDS") = lumora::py::to_python(bounds);
  // Functions bound without py::arg, as here and in most of this module, accept positional
  // arguments only.
  m.def("validate_date_literal_string",
        [](const std::string& v) { return validate_date_literal_string(v); });
  m.def("validate_timestamp_literal_string",
        [](const std::string& v) { return validate_timestamp_literal_string(v); });
  m.def("validate_interval_literal_string",
        [](const std::string& v) { return validate_interval_literal_string(v); });
  m.def("validate_integer_literal_string", [](const std::string& v, const std::string& t) {
    return validate_integer_literal_string(v, t);
  });
  m.def("validate_decimal_literal_string",
        [](const std::string& v) { return validate_decimal_literal_string(v); });
  m.def("validate_float_literal_string", [](const std::string& v, const std::string& t) {
    return validate_float_literal_string(v, t);
  });
  m.def("validate_bitstring_literal_string",
        [](const std::string& v) { return validate_bitstring_literal_string(v); });
  m.def("validate_binary_literal_string",
        [](const std::string& v) { return validate_binary_literal_string(v); });
  // The type comes first and the value second, the reverse of the integer and float validators
  // above. Both are texts, so swapped arguments still pass pybind11's type check.
  m.def("validate_geospatial_literal_string", [](const std::string& t, const std::string& v) {
    return validate_geospatial_literal_string(t, v);
  });
  m.def("validate_json_literal_string",
        [](const std::string& v) { return validate_json_literal_string(v); });
  // None and an empty list are different answers here, so callers should test for None rather than
  // for truth.
  m.def("parse_interval_string",
        [](const std::string& v) { return components_or_none(parse_interval_string(v)); });
  m.def("normalize_binary_literal_hex",
        [](const std::string& v) { return normalize_binary_literal_hex(v); });
  // `location` can be passed only by keyword and defaults to None. The lambda returns nothing, so
  // Python sees None unless the call raises.
  m.def(
      "validate_typed_literal_string",
      [](const std::string& type, const std::string& value, const Value& location) {
        validate_typed_literal_string(type, value, location);
      },
      py::arg("literal_type"), py::arg("value"), py::kw_only(), py::arg("location") = py::none());
}

LUMORA_PY_MODULE("components.parser.explicit_call_form", m) {
  using namespace lumora::parser;
  m.def("get_operators_that_look_like_functions",
        [] { return head_map(get_operators_that_look_like_functions()); });
  m.def("get_bind_functions", [] { return head_map(get_bind_functions()); });
  m.def(
      "get_dedicated_operator_syntax_hint",
      [](const std::string& function) { return get_dedicated_operator_syntax_hint(function); },
      py::arg("function"));
}

LUMORA_PY_MODULE("components.parser.utils_native", m) {
  using namespace lumora::parser;
  // Takes its argument by position only, whereas get_hash_native also accepts it as `ctx=`.
  m.def("raise_if_feature_used_still_id_native",
        [](const Value& v) { return raise_if_feature_used_still_id_native(v); });
  m.def(
      "get_hash_native", [](const Value& v) { return get_hash_native(v); }, py::arg("ctx"));
}

LUMORA_PY_MODULE("components.parser.comment_extraction", m) {
  using namespace lumora::parser::comments;
  // Copied into a std::string so that Python receives an ordinary str.
  m.attr("_UNRECOGNIZED_PREFIX") = std::string(kUnrecognizedPrefix);
  m.def("_is_directive_comment", [](const std::string& t) { return _is_directive_comment(t); });
  m.def("_hidden_comment_type", [](const std::string& t) { return _hidden_comment_type(t); });
  // Bound by address, so pybind11 derives the Python arguments and result from the C++ signature;
  // a change to that signature changes the Python interface directly.
  m.def("_dense_span", &_dense_span);
  m.def("_parse_dense_span_indices",
        [](const std::string& s) { return _parse_dense_span_indices(s); });
  m.def("_normalize_comment_text", [](const std::string& t) { return _normalize_comment_text(t); });
}
