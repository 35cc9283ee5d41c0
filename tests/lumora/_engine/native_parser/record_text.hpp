/*
 * Flattens node records, parse errors and hidden tokens into strings for equality checks. The
 * describe overloads hand their fields to append, which writes one piece and recurses over the
 * rest until the empty overload ends it. A node gives one string, while errors and hidden tokens
 * give one string per element in input order, so count and order are compared too.
 */
#pragma once
// Records of the native parser as text, so that tests compare every field at once and show
// the difference.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/native_parser/records.hpp"

namespace native_parser_test {

// Appends the pieces (texts and numbers) to `out`.
inline void append(std::string&) {}
// Declared ahead because the number overload recurses into it: with these argument types, a
// template finds only the append overloads declared before it.
template <class... Rest>
void append(std::string& out, std::string_view piece, const Rest&... rest);
template <class... Rest>
void append(std::string& out, int64_t number, const Rest&... rest) {
  // Numbers arrive as int64_t, so an unsigned 64-bit value with all bits set would print as -1.
  out += std::to_string(number);
  append(out, rest...);
}
template <class... Rest>
void append(std::string& out, std::string_view piece, const Rest&... rest) {
  out += piece;
  append(out, rest...);
}

// Every field of a node record.
inline std::string describe(const lumora::native_parser::ASTNode& node) {
  std::string out;
  append(out, node.hash, " ", node.class_name, " '", node.value, "' ");
  // "path" with items a and b gives "path a b;". An empty list still prints its name, so fields
  // can't be mistaken for one another.
  auto list = [&](std::string_view name, const std::vector<std::string>& items) {
    append(out, name);
    for (const std::string& item : items) append(out, " ", item);
    append(out, ";");
  };
  // The map iterates in key order, so equal tables give equal text however they were filled. A
  // true x under "mv" gives "mv x+;".
  auto flags = [&](std::string_view name, const std::map<std::string, bool>& table) {
    append(out, name);
    for (const auto& [key, on] : table) append(out, " ", key, on ? "+" : "-");
    append(out, ";");
  };
  auto texts = [&](std::string_view name, const std::map<std::string, std::string>& table) {
    append(out, name);
    for (const auto& [key, text] : table) append(out, " ", key, "=", text);
    append(out, ";");
  };
  list("path", node.path);
  append(out, "parent ", node.parent, ";");
  list("children", node.children_order);
  flags("mv", node.method_is_vector);
  flags("mt", node.method_is_terminal);
  flags("av", node.attribute_is_vector);
  flags("at", node.attribute_is_terminal);
  texts("m", node.method_values);
  texts("a", node.attribute_values);
  const auto& s = node.span;
  append(out, " ", s.start_line, ":", s.start_column, "-", s.stop_line, ":", s.stop_column, " [",
         s.start_index, ",", s.stop_index, "] rule ", node.rule_index, " children ",
         node.child_count);
  list(" leading", node.leading_comments);
  list("trailing", node.trailing_comments);
  append(out, " input '", node.input_stream, "'");
  return out;
}

inline std::vector<std::string> describe(
    const std::vector<lumora::native_parser::ParseError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) {
    // emplace_back returns the new empty string, which append then fills in place.
    append(out.emplace_back(), e.code, " ", e.message, " ", e.line, ":", e.column, " [",
           e.start_index, ",", e.stop_index, "] ", e.offending_symbol, " | ", e.expected_tokens,
           " | ", e.rule_stack);
  }
  return out;
}

inline std::vector<std::string> describe(
    const std::vector<lumora::native_parser::HiddenToken>& hidden) {
  std::vector<std::string> out;
  for (const auto& token : hidden) {
    const auto& s = token.span;
    append(out.emplace_back(), token.type, "/", token.channel, " ", token.text, " ", s.start_line,
           ":", s.start_column, "-", s.stop_line, ":", s.stop_column, " [", s.start_index, ",",
           s.stop_index, "]");
  }
  return out;
}

}  // namespace native_parser_test
