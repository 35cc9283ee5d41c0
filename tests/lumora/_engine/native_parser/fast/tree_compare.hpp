#pragma once
// Both parsers over one text, and a dump of each tree that holds everything the rest of the
// engine can read of it: every node's class, rule index, start and stop token, parent and
// children in order, and the node records (with every label member and child accessor, as
// node numbers) that the exporter makes of it.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/fast_parser.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/native_parser/grammar_lexer.hpp"

namespace lumora::native_parser::testing {

inline std::string class_name(const antlr4::tree::ParseTree& node) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(node).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : typeid(node).name();
}

inline std::string token_index(const antlr4::Token* token) {
  return token == nullptr ? "-" : std::to_string(token->getTokenIndex());
}

inline void dump_node(antlr4::tree::ParseTree* node, const antlr4::tree::ParseTree* parent,
                      int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += class_name(*node);
  if (node->parent != parent) out += " WRONG-PARENT";
  if (auto* context = dynamic_cast<antlr4::ParserRuleContext*>(node)) {
    out += " rule=" + std::to_string(context->getRuleIndex()) +
           " start=" + token_index(context->start) + " stop=" + token_index(context->stop);
    if (context->exception) out += " exception";
  } else if (auto* leaf = dynamic_cast<antlr4::tree::TerminalNode*>(node)) {
    out += " token=" + token_index(leaf->getSymbol());
  }
  out += '\n';
  for (antlr4::tree::ParseTree* child : node->children) dump_node(child, node, depth + 1, out);
}

// The structure dump and the node records of a tree.
inline std::string dump_tree(antlr4::ParserRuleContext* root) {
  std::string out;
  dump_node(root, nullptr, 0, out);
  ASTBuilder builder;
  builder.exportNode(root);
  for (const ASTNode& node : builder.nodes()) out += parser::ast_node_to_dict(node).repr() + "\n";
  return out;
}

// Counts the runtime's reports of ambiguities and of full-context prediction: the parse
// road passes them on as warnings, and a tree the fast path builds comes without any.
struct ReportCounter : antlr4::BaseErrorListener {
  void reportAmbiguity(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t, bool,
                       const antlrcpp::BitSet&, antlr4::atn::ATNConfigSet*) override {
    ++reports;
  }
  void reportAttemptingFullContext(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t,
                                   const antlrcpp::BitSet&, antlr4::atn::ATNConfigSet*) override {
    ++reports;
  }
  void reportContextSensitivity(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t, size_t,
                                antlr4::atn::ATNConfigSet*) override {
    ++reports;
  }
  size_t reports = 0;
};

// One parser over one text, with the objects its tree refers to.
struct OneParse {
  explicit OneParse(std::string_view text)
      : input(std::string(text)), lexer(&input), tokens(&lexer), parser(&tokens) {
    parser.removeErrorListeners();
    parser.addErrorListener(&counter);
  }
  ReportCounter counter;
  antlr4::ANTLRInputStream input;
  GuardedOmrelLexer lexer;
  antlr4::CommonTokenStream tokens;
  GuardedOmrelParser parser;
};

struct Comparison {
  bool covered = false;   // the fast path built a tree
  std::string generated;  // the dumps; empty when that parser built no tree
  std::string fast;
};

// Parses `text` from multiStatement with the generated parser (as the engine's two-stage
// road does) and with the fast path, and dumps both trees; the stream positions after the
// parse are part of the dumps.
inline Comparison compare_parsers(std::string_view text) {
  Comparison result;
  {
    OneParse generated(text);
    antlr4::ParserRuleContext* root = nullptr;
    try {
      root = parse_two_stage(generated.parser, &omrel::OmrelParser::multiStatement);
    } catch (const std::exception&) {
      root = nullptr;
    }
    if (root != nullptr && generated.parser.getNumberOfSyntaxErrors() == 0) {
      result.generated = dump_tree(root) + "at " + std::to_string(generated.tokens.index()) + "\n";
      if (generated.counter.reports != 0) {
        result.generated += std::to_string(generated.counter.reports) + " reports\n";
      }
    }
  }
  OneParse fast(text);
  antlr4::ParserRuleContext* root = fast_parse("multiStatement", fast.parser, fast.tokens);
  if (root != nullptr) {
    result.covered = true;
    result.fast = dump_tree(root) + "at " + std::to_string(fast.tokens.index()) + "\n";
  }
  return result;
}

}  // namespace lumora::native_parser::testing
