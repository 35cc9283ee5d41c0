/*
 * Parses one request into a tree, walks a listener over it, and turns what the handlers registered
 * into short text that a test can compare. The constructor chains input, lexer, token stream and
 * parser; run() then fills the shared listener state and checks the resulting actions against the
 * schema. The lookups read that state by node hash, so they depend on the walk having been run.
 * render() resolves a hash against the tree first and the token table second, and call() builds on
 * it.
 */
#include "walk.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "lumora/_engine/components/parser/action_schema.hpp"

namespace lumora::parser::testing {
namespace {

using omrel::OmrelParser;
using pycompat::Value;

// Stand-ins for the literal, identifier and type handlers, so that operands have
// references: each registers a token under its node's hash.
OMREL_EXIT(IntegerLiteral) { self.register_literal(ctx); }
OMREL_EXIT(DecimalLiteral) { self.register_literal(ctx); }
OMREL_EXIT(StringLiteral) { self.register_literal(ctx); }
OMREL_EXIT(BooleanLiteral) { self.register_literal(ctx); }
OMREL_EXIT(NullLiteral) { self.register_literal(ctx); }
OMREL_EXIT(ColumnReference) { self.register_literal(ctx); }
OMREL_EXIT(FeatureIdentifierDefault) { self.register_literal(ctx); }
OMREL_EXIT(StandaloneType) {
  self.global_state.set_value(AntlrSetValueEnum::REGISTER_TOKEN,
                              Value::dict({{Value("function"), Value("TYPE_LITERAL")},
                                           {Value("value"), Value(get_text(ctx).value_or(""))},
                                           {Value("type"), Value("TypeLiteral")}}),
                              get_hash(ctx));
}

void collect_texts(antlr4::tree::ParseTree* node,
                   std::vector<std::pair<std::string, std::string>>& out) {
  if (node == nullptr) return;
  // A rule without a start or stop token has no stretch of input to quote; it is skipped, but its
  // children are still visited.
  if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node);
      rule != nullptr && rule->start && rule->stop) {
    out.emplace_back(get_hash(node), get_input_stream(rule));
  }
  for (auto* child : node->children) collect_texts(child, out);
}

}  // namespace

// Each stage takes a pointer to the one before it, so the members must stay declared in this
// order. The parser owns the tree, so root is valid only as long as this Walk.
Walk::Walk(const std::string& text, bool run_now)
    : input_(text), lexer_(&input_), tokens_(&lexer_), parser_(&tokens_) {
  lexer_.removeErrorListeners();
  parser_.removeErrorListeners();
  root = parser_.multiStatement();
  if (run_now) run();
}

void Walk::run() {
  walk_listener(listener, root);
  // Every action the handlers produce follows the published schema.
  for (const Value& action : state.get_actions().as_list()) {
    // ADD_FAILURE does not stop the test, so one walk reports all violations of all its actions.
    for (const std::string& violation : action_schema_violations(action))
      ADD_FAILURE() << violation << " in " << action.repr();
  }
}

Value Walk::features() const {
  return state.get_values(AntlrSetValueEnum::REGISTER_FEATURE, Value::dict());
}
Value Walk::tokens() const {
  return state.get_values(AntlrSetValueEnum::REGISTER_TOKEN, Value::dict());
}

Value Walk::record(const antlr4::tree::ParseTree* node) const {
  const Value all = features();
  // The pointer leads into the local `all`, which therefore has to outlive it.
  const Value* list = all.as_dict().find(std::string_view(get_hash(node)));
  if (list == nullptr || list->as_list().size() == 0) return Value();
  return list->as_list()[list->as_list().size() - 1];
}

Value Walk::token(const std::string& hash) const {
  const Value all = tokens();
  const Value* list = all.as_dict().find(std::string_view(hash));
  if (list == nullptr || list->as_list().size() == 0) return Value();
  // The first entry is taken here, whereas record() takes the last.
  return list->as_list()[0];
}

std::string Walk::render(const Value& value) const {
  if (value.is_none()) return "None";
  if (value.is_list()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.as_list().size(); ++i) {
      if (i > 0) out += ", ";
      out += render(value.as_list()[i]);
    }
    return out + "]";
  }
  if (!value.is_str()) return value.repr();
  const std::string hash(value.as_str());
  std::vector<std::pair<std::string, std::string>> texts;
  collect_texts(root, texts);
  // Texts are in pre-order, so when nodes share a hash the outermost one is shown. A node in the
  // tree reads as its text even if a token is stored under the same hash.
  for (const auto& [node_hash, text] : texts) {
    if (node_hash == hash) return text;
  }
  const Value stored = token(hash);
  if (stored.is_dict()) {
    const Value* inner = stored.as_dict().find("value");
    if (inner == nullptr) inner = stored.as_dict().find("feature_used");
    if (inner != nullptr)
      return "<" + (inner->is_str() ? std::string(inner->as_str()) : inner->repr()) + ">";
  }
  return hash;
}

std::string Walk::call(const antlr4::tree::ParseTree* node) const {
  const Value rec = record(node);
  if (rec.is_none()) return "<nothing>";
  std::string out(rec.as_dict().find("function")->as_str());
  const Value& params = *rec.as_dict().find("params");
  std::string inner = render(params);
  // Strips the list brackets: "[A, 1]" becomes "A, 1", and "[]" becomes an empty string, giving
  // "F()". This relies on params being a list.
  return out + "(" + inner.substr(1, inner.size() - 2) + ")";
}

antlr4::ParserRuleContext* Walk::top_node() const {
  auto* item = find<OmrelParser::SelectSingleExprContext>(root);
  return item != nullptr ? item->expression() : nullptr;
}
Value Walk::top_record() const { return record(top_node()); }
std::string Walk::top() const { return call(top_node()); }

}  // namespace lumora::parser::testing
