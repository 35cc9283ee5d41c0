#pragma once
// One parse of a request and one walk of the listener over it, with a readable rendering
// of what the walk registered: a reference to a node reads as the node's text, a token of
// a plain value as <value>.
#include <memory>
#include <string>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"

namespace lumora::parser::testing {

class Walk {
 public:
  // Parses `text` (already upper-case where the front end would upper-case it) as a whole
  // request and walks it; `run` false leaves the walk to the caller.
  explicit Walk(const std::string& text, bool run = true);
  void run();

  // The last record registered under the node's hash, none when there is none.
  pycompat::Value record(const antlr4::tree::ParseTree* node) const;
  // "FUNCTION(param, ...)" of that record.
  std::string call(const antlr4::tree::ParseTree* node) const;
  // The record and call of the first select item's expression.
  pycompat::Value top_record() const;
  std::string top() const;
  antlr4::ParserRuleContext* top_node() const;

  // A reference, a token or a list of them, rendered as above.
  std::string render(const pycompat::Value& value) const;
  // The token stored under a hash, none when there is none.
  pycompat::Value token(const std::string& hash) const;

  pycompat::Value features() const;
  pycompat::Value tokens() const;

  GlobalListenerState state;
  NoOpDebuggerSink sink;
  CustomOmrelListener listener{state, sink};
  omrel::OmrelParser::MultiStatementContext* root = nullptr;

 private:
  antlr4::ANTLRInputStream input_;
  omrel::OmrelLexer lexer_;
  antlr4::CommonTokenStream tokens_;
  native_parser::GuardedOmrelParser parser_;
};

// The first context of a class in pre-order.
template <class Context>
Context* find(antlr4::tree::ParseTree* node) {
  if (node == nullptr) return nullptr;
  if (auto* hit = dynamic_cast<Context*>(node)) return hit;
  for (auto* child : node->children) {
    if (auto* hit = find<Context>(child)) return hit;
  }
  return nullptr;
}

}  // namespace lumora::parser::testing
