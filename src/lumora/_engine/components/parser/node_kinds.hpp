#pragma once
// Kind tests of the runtime's parse-tree nodes by their exact class, without a cast through
// the class hierarchy: on this platform a cast compares type names, and on the listener's
// walk (run for every node, several times) it cost more than the handlers.
//
// A tree holds three classes of node: the runtime's terminal and error leaves and the
// generated parser's contexts. A class is recognised by the address of its type
// information, which is unique within the library that defines the class: the runtime's
// leaf classes in the runtime's library, the generated contexts in the engine's.

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/direct_token.hpp"

namespace lumora::parser {

enum class NodeClass : std::uint8_t { Rule, Terminal, Error };

inline NodeClass node_class(const antlr4::tree::ParseTree& node) {
  const std::type_info* type = &typeid(node);
  if (type == &typeid(antlr4::tree::TerminalNodeImpl)) return NodeClass::Terminal;
  if (type == &typeid(antlr4::tree::ErrorNodeImpl)) return NodeClass::Error;
  return NodeClass::Rule;
}

// The node as a rule context, or null for a leaf (or null).
inline antlr4::ParserRuleContext* rule_context(antlr4::tree::ParseTree* node) {
  return node != nullptr && node_class(*node) == NodeClass::Rule
             ? static_cast<antlr4::ParserRuleContext*>(node)
             : nullptr;
}
inline const antlr4::ParserRuleContext* rule_context(const antlr4::tree::ParseTree* node) {
  return rule_context(const_cast<antlr4::tree::ParseTree*>(node));
}

// The node as a leaf (a terminal or an error leaf), or null.
inline antlr4::tree::TerminalNode* leaf_node(antlr4::tree::ParseTree* node) {
  return node != nullptr && node_class(*node) != NodeClass::Rule
             ? static_cast<antlr4::tree::TerminalNode*>(node)
             : nullptr;
}
inline const antlr4::tree::TerminalNode* leaf_node(const antlr4::tree::ParseTree* node) {
  return leaf_node(const_cast<antlr4::tree::ParseTree*>(node));
}

// The node as a context of exactly the class `Context` (a generated class that no other
// class derives from), or null.
template <class Context>
Context* exact_context(antlr4::tree::ParseTree* node) {
  return node != nullptr && &typeid(*node) == &typeid(Context) ? static_cast<Context*>(node)
                                                               : nullptr;
}
template <class Context>
const Context* exact_context(const antlr4::tree::ParseTree* node) {
  return exact_context<Context>(const_cast<antlr4::tree::ParseTree*>(node));
}

// Where a token stands: what the position hashes and the position entries of the records
// read of it. The lexer's own tokens are read without a virtual call per field.
struct TokenPlace {
  std::size_t line;
  std::size_t column;
  std::size_t start;  // character offsets, the stop inclusive
  std::size_t stop;
  std::size_t index;  // in its token stream
  std::size_t type;
};
[[gnu::always_inline]] inline TokenPlace token_place(const antlr4::Token& token) {
  return native_parser::with_token_class(token, [](const auto& read) {
    return TokenPlace{read.getLine(),      read.getCharPositionInLine(), read.getStartIndex(),
                      read.getStopIndex(), read.getTokenIndex(),         read.getType()};
  });
}

// The children of `ctx` that are contexts of the rule `rule_index`, as `Context` (the rule's
// context class, the base of its labelled alternatives), in child order: what the generated
// accessors give, told by the rule index instead of a cast through the class hierarchy per
// child.
template <class Context>
std::vector<Context*> rule_children(const antlr4::ParserRuleContext* ctx, std::size_t rule_index) {
  // Counted first: the list is made at its size (a select list or a call's arguments would
  // otherwise move it several times).
  auto matches = [rule_index](antlr4::tree::ParseTree* child) {
    antlr4::ParserRuleContext* rule = rule_context(child);
    return rule != nullptr && rule->getRuleIndex() == rule_index ? rule : nullptr;
  };
  std::size_t count = 0;
  for (antlr4::tree::ParseTree* child : ctx->children) count += matches(child) != nullptr ? 1 : 0;
  std::vector<Context*> found;
  if (count == 0) return found;
  found.reserve(count);
  for (antlr4::tree::ParseTree* child : ctx->children) {
    if (antlr4::ParserRuleContext* rule = matches(child))
      found.push_back(static_cast<Context*>(rule));
  }
  return found;
}
// The first of them, or null.
template <class Context>
Context* rule_child(const antlr4::ParserRuleContext* ctx, std::size_t rule_index) {
  for (antlr4::tree::ParseTree* child : ctx->children) {
    antlr4::ParserRuleContext* rule = rule_context(child);
    if (rule != nullptr && rule->getRuleIndex() == rule_index) return static_cast<Context*>(rule);
  }
  return nullptr;
}
// Whether a leaf among the children of `ctx` holds a token of type `type` (the generated
// token accessor's answer is not null).
inline bool has_token(const antlr4::ParserRuleContext* ctx, std::size_t type) {
  for (antlr4::tree::ParseTree* child : ctx->children) {
    antlr4::tree::TerminalNode* leaf = leaf_node(child);
    if (leaf != nullptr && leaf->getSymbol() != nullptr && leaf->getSymbol()->getType() == type)
      return true;
  }
  return false;
}

}  // namespace lumora::parser
