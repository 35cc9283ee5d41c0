#pragma once
// The plain records that one parse of the native parser returns: node records linked by
// node hashes, error and warning records, hidden tokens and the result that holds them.
// Lists keep the order in which they were filled; maps are ordered by key bytes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumora::native_parser {

// Where a node or a token lies in the input. Lines count from 1, columns from 0, both in
// code points; indexes are code-point offsets into the input, inclusive. The defaults mean
// that no position was recorded.
struct SourceSpan {
  int32_t start_line = 0;
  int32_t start_column = 0;
  int32_t stop_line = 0;
  int32_t stop_column = 0;
  int32_t start_index = -1;
  int32_t stop_index = -1;
};

// One syntax error, failed parse or prediction warning.
struct ParseError {
  std::string code;
  std::string message;
  int32_t line = 0;
  int32_t column = 0;
  int32_t start_index = -1;
  int32_t stop_index = -1;
  std::string offending_symbol;
  std::string expected_tokens;
  std::string rule_stack;
};

// One token of the input that is not on the default channel (comments, whitespace).
struct HiddenToken {
  int32_t type = 0;
  std::string text;
  SourceSpan span;
  int32_t channel = 0;
};

// One node of the parse tree: a rule context, a terminal or an error node.
struct ASTNode {
  std::string hash;
  std::string class_name;
  std::string value;
  std::vector<std::string> path;
  std::string parent;
  std::vector<std::string> children_order;
  std::map<std::string, bool> method_is_vector;
  std::map<std::string, bool> method_is_terminal;
  std::map<std::string, bool> attribute_is_vector;
  std::map<std::string, bool> attribute_is_terminal;
  std::map<std::string, std::string> method_values;
  std::map<std::string, std::string> attribute_values;
  SourceSpan span;
  std::vector<std::string> leading_comments;
  std::vector<std::string> trailing_comments;
  int32_t rule_index = 0;
  int32_t child_count = 0;
  std::string input_stream;
};

}  // namespace lumora::native_parser
