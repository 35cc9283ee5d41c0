#pragma once
// Helpers for tests of the exporter over the fixture grammar (fixture/*.g4).

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace lumora::native_parser {

const ParserBinding& fixture_parser_binding();

namespace testing_support {

inline ASTBuilder::ParseResult parseFixture(std::string_view text,
                                            std::string_view rule = "singleStatement",
                                            bool trace = false, bool recovery = true) {
  ASTBuilder builder(fixture_parser_binding());
  return builder.parse(text, rule, trace, recovery);
}

// The records of one class, in pre-order.
inline std::vector<const ASTNode*> nodesOf(const ASTBuilder::ParseResult& result,
                                           std::string_view class_name) {
  std::vector<const ASTNode*> found;
  for (const ASTNode& node : result.nodes) {
    if (node.class_name == class_name) found.push_back(&node);
  }
  return found;
}

// The record with that hash, or null.
inline const ASTNode* byHash(const ASTBuilder::ParseResult& result, std::string_view hash) {
  for (const ASTNode& node : result.nodes) {
    if (node.hash == hash) return &node;
  }
  return nullptr;
}

}  // namespace testing_support
}  // namespace lumora::native_parser
