#pragma once
// What the exporter knows of one generated grammar: how to build its lexer and parser,
// which start rules a caller may name, and, for every generated context class, its label
// and the labelled members and child accessors that node records export by name.
//
// The content is generated at build time from the generated parser's header by
// scripts/gen_native_parser_tables.py; nothing here is written by hand per grammar. The
// binding of the Omrel grammar is omrel_parser_binding(); tests bind a small fixture grammar
// the same way.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace antlr4 {
class CharStream;
class CommonTokenStream;
class Lexer;
class Parser;
class ParserRuleContext;
class TokenStream;
}  // namespace antlr4

namespace lumora::native_parser {

class ASTBuilder;
struct ASTNode;

// What a labelled member of a context holds.
enum class MemberKind : uint8_t {
  Context,      // one child context, or null
  ContextList,  // a list of child contexts
  Token,        // one token, or null
};

// What a zero-argument child accessor of a context returns.
enum class AccessorKind : uint8_t {
  Rule,      // the first child context of a rule, or null
  RuleList,  // every child context of a rule, in child order
  Token,     // the first terminal child of a token type, or null
};

// Reads the member, or calls the accessor, at `index` of a class's list and records the
// answer in `node` under its name. The context is of exactly that class.
using ExportFn = void (*)(ASTBuilder& builder, antlr4::ParserRuleContext& context,
                          std::size_t index, ASTNode& node);

// One generated context class.
struct ContextClass {
  std::string_view label;  // class name without the parser's scope and "Context"
  const std::type_info* type;
  std::span<const std::string_view> attribute_names;  // in declaration order
  std::span<const MemberKind> attribute_kinds;
  ExportFn read_attribute;                         // null when the class exports no member
  std::span<const std::string_view> method_names;  // in declaration order
  std::span<const AccessorKind> method_kinds;
  ExportFn call_method;  // null when the class exports no accessor
};

// A rule that a parse may start from.
struct StartRule {
  std::string_view name;
  antlr4::ParserRuleContext* (*run)(antlr4::Parser& parser);
};

// One generated grammar. Immutable once built; any number of threads may read it.
class ParserBinding {
 public:
  using LexerFactory = std::unique_ptr<antlr4::Lexer> (*)(antlr4::CharStream& input);
  using ParserFactory = std::unique_ptr<antlr4::Parser> (*)(antlr4::TokenStream& tokens);

  // Runs one whole parse, for instance on a thread with a stack large enough for deep
  // input; what the parse throws reaches the caller.
  using Runner = void (*)(const std::function<void()>& parse);

  // Builds the tree of start rule `rule` over the whole of `tokens` without the generated
  // parser's prediction, exactly as `parser` would build it, where it can; returns null
  // where it cannot, and then `parser` parses the text as usual.
  using FastParse = antlr4::ParserRuleContext* (*)(std::string_view rule, antlr4::Parser& parser,
                                                   antlr4::CommonTokenStream& tokens);

  ParserBinding(std::string_view name, LexerFactory make_lexer, ParserFactory make_parser,
                std::span<const StartRule> start_rules, std::span<const ContextClass> classes,
                Runner runner = nullptr, FastParse fast_parse = nullptr);

  std::string_view name() const { return name_; }
  std::unique_ptr<antlr4::Lexer> makeLexer(antlr4::CharStream& input) const;
  std::unique_ptr<antlr4::Parser> makeParser(antlr4::TokenStream& tokens) const;
  // Runs `parse` through the grammar's runner, or directly when it has none.
  void run(const std::function<void()>& parse) const;
  // The grammar's fast road to a tree, or null when it has none.
  FastParse fastParse() const { return fast_parse_; }

  // The start rule of that exact name, or null.
  const StartRule* startRule(std::string_view name) const;
  std::span<const StartRule> startRules() const { return start_rules_; }

  // Every context class, in the order in which the generated parser declares them.
  std::span<const ContextClass> classes() const { return classes_; }
  // The class of a context object (its most-derived type), or null.
  const ContextClass* classOf(const std::type_info& type) const;
  // The class of a label, or null.
  const ContextClass* classOf(std::string_view label) const;

  // The context attribute table and the context method table: the names exported for a
  // label, in declaration order; empty when the label has no entry.
  std::span<const std::string_view> attributeNames(std::string_view label) const;
  std::span<const std::string_view> methodNames(std::string_view label) const;

 private:
  std::string_view name_;
  LexerFactory make_lexer_;
  ParserFactory make_parser_;
  std::span<const StartRule> start_rules_;
  std::span<const ContextClass> classes_;
  Runner runner_;
  FastParse fast_parse_;
  std::unordered_map<std::type_index, const ContextClass*> by_type_;
  std::unordered_map<std::string_view, const ContextClass*> by_label_;
};

// The binding of the Omrel grammar.
const ParserBinding& omrel_parser_binding();

}  // namespace lumora::native_parser
