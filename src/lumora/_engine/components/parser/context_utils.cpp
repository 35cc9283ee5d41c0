#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"

#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/native_parser/parser_binding.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::parser {

namespace {

using antlr4::ParserRuleContext;
using antlr4::Token;
using antlr4::tree::ErrorNode;
using antlr4::tree::ParseTree;
using antlr4::tree::TerminalNode;

std::string position(std::string_view word, std::initializer_list<std::size_t> numbers) {
  std::string key(word);
  for (std::size_t n : numbers) {
    key += '-';
    key += std::to_string(n);
  }
  return key;
}

[[noreturn]] void hash_failure(std::string_view what, std::string_view cause) {
  throw shared::ApplicationException(
      "ERROR-IN-GET-HASH",
      "A problem happened in get_hash(ctx=" + std::string(what) + "): _exc=" + std::string(cause));
}

// The texts of the leaves under `node`, in order, joined; no recursion, so any depth works.
void append_leaf_texts(const ParseTree* node, std::string& out) {
  std::vector<const ParseTree*> pending{node};
  while (!pending.empty()) {
    const ParseTree* current = pending.back();
    pending.pop_back();
    if (const TerminalNode* leaf = leaf_node(current)) {
      if (Token* token = const_cast<TerminalNode*>(leaf)->getSymbol()) {
        // The end-of-input token prints as "<EOF>", as the runtime's getText does.
        out += token->getType() == Token::EOF ? std::string("<EOF>") : token->getText();
      }
      continue;
    }
    for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
      if (*it != nullptr) pending.push_back(*it);
    }
  }
}

}  // namespace

std::string finish_text(std::string raw, bool escaped) {
  std::string text = remove_quotes(raw);
  if (!escaped) return text;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  std::string::size_type at = 0;
  while ((at = out.find("<EOF>", at)) != std::string::npos) {
    out.replace(at, 5, "(EOF)");
    at += 5;
  }
  return out;
}

std::string context_hash(std::string_view key) {
  // A pure function of the key that the listener asks for many times per node (and for
  // every wrapper over the same tokens): remember the answers per thread. The table is
  // emptied when it grows large, so it stays small whatever the input.
  thread_local std::unordered_map<std::string, std::string> memo;
  if (auto it = memo.find(std::string(key)); it != memo.end()) return it->second;
  if (memo.size() >= 1 << 16) memo.clear();
  std::string hash(kContextHashPrefix);
  hash += shared::alphanum_hash(key);
  memo.emplace(std::string(key), hash);
  return hash;
}

std::string hash_key(const ParseTree* node) {
  if (node == nullptr) return "NONE";
  if (const TerminalNode* leaf = leaf_node(node)) {
    const Token* symbol = const_cast<TerminalNode*>(leaf)->getSymbol();
    if (symbol == nullptr) hash_failure("<terminal>", "the terminal holds no token");
    return position("terminal", {symbol->getLine(), symbol->getCharPositionInLine()});
  }
  const ParserRuleContext* context = rule_context(node);
  if (context == nullptr) hash_failure("<node>", "not a rule context or terminal");
  if (context->start == nullptr || context->stop == nullptr) {
    hash_failure("<" + std::string(get_class_name(node)) + ">",
                 "the context has no " + std::string(context->start == nullptr ? "start" : "stop") +
                     " token");
  }
  return position("rule", {context->start->getLine(), context->start->getCharPositionInLine(),
                           context->stop->getLine(), context->stop->getCharPositionInLine()});
}

std::string get_hash(const ParseTree* node) { return context_hash(hash_key(node)); }

std::string get_hash(const Token* token) {
  if (token == nullptr) return context_hash("NONE");
  return context_hash(position("token", {token->getLine(), token->getCharPositionInLine()}));
}

std::string get_hash(const pycompat::Value& value) {
  if (value.is_none()) return context_hash("NONE");
  // Plain values hash in a key space of their own ("value:" + text), so that no text can
  // take the identifier of a node position ("rule-1-7-1-11", "terminal-1-7").
  if (value.is_str()) return context_hash("value:" + std::string(value.as_str()));
  if (value.is_bool()) return context_hash(value.as_bool() ? "value:True" : "value:False");
  // The listener's value store keys integer values too.
  if (value.is_int()) return context_hash("value:" + value.str());
  hash_failure(value.repr(),
               "a value of type " + std::string(value.type_name()) + " has no position");
}

std::string_view get_class_name(const ParseTree* node) {
  if (node == nullptr) return {};
  switch (node_class(*node)) {
    case NodeClass::Error:
      return "Error";
    case NodeClass::Terminal:
      return "Terminal";
    case NodeClass::Rule:
      break;
  }
  const auto& binding = native_parser::omrel_parser_binding();
  if (const auto* known = binding.classOf(typeid(*node))) return known->label;
  return "UnknownClassName";
}

std::optional<std::string> get_text(const ParseTree* node, bool escaped) {
  if (node == nullptr) return std::nullopt;
  std::string raw;
  append_leaf_texts(node, raw);
  return finish_text(std::move(raw), escaped);
}

std::optional<std::string> get_text(const Token* token, bool escaped) {
  if (token == nullptr) return std::nullopt;
  return finish_text(token->getText(), escaped);
}

std::string get_input_stream(const ParserRuleContext* context) {
  if (context == nullptr || context->start == nullptr || context->stop == nullptr) return {};
  const auto start = static_cast<ssize_t>(context->start->getStartIndex());
  const auto stop = static_cast<ssize_t>(context->stop->getStopIndex());
  if (start < 0 || stop < start) return {};
  antlr4::CharStream* chars = context->start->getInputStream();
  if (chars == nullptr) return {};
  return chars->getText(antlr4::misc::Interval(start, stop));
}

std::string raise_if_feature_used_still_id(const pycompat::Value& value) {
  if (!value.is_str()) {
    throw shared::ApplicationException(
        "VALUE-MUST-BE-STR", "value=" + value.repr() + " must be a str, not type(value)=<class '" +
                                 std::string(value.type_name()) + "'>");
  }
  std::string_view text = value.as_str();
  if (text.starts_with(kContextHashPrefix)) {
    throw shared::ApplicationException("FEATURE-USED-STILL-AS-ID",
                                       "Feature used still as id: " + std::string(text) + ".");
  }
  return std::string(text);
}

}  // namespace lumora::parser
