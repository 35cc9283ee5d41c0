/*
 * Answers lookups over one grammar's tables and forwards lexer, parser and run requests to the
 * function pointers it was given. The constructor indexes the context classes by C++ type and by
 * label; both classOf overloads read those maps, and the name lists go through the label one. The
 * maps, spans and returned pointers refer to the caller's tables, which must therefore outlive the
 * binding.
 */
#include "lumora/_engine/native_parser/parser_binding.hpp"

#include "antlr4-runtime.h"

namespace lumora::native_parser {

ParserBinding::ParserBinding(std::string_view name, LexerFactory make_lexer,
                             ParserFactory make_parser, std::span<const StartRule> start_rules,
                             std::span<const ContextClass> classes, Runner runner,
                             FastParse fast_parse)
    : name_(name),
      make_lexer_(make_lexer),
      make_parser_(make_parser),
      start_rules_(start_rules),
      classes_(classes),
      runner_(runner),
      fast_parse_(fast_parse) {
  by_type_.reserve(classes.size());
  by_label_.reserve(classes.size());
  for (const ContextClass& context_class : classes) {
    // The type pointer is dereferenced here, so no entry may leave it null. When a type or label
    // repeats, emplace keeps the first entry.
    by_type_.emplace(std::type_index(*context_class.type), &context_class);
    by_label_.emplace(context_class.label, &context_class);
  }
}

std::unique_ptr<antlr4::Lexer> ParserBinding::makeLexer(antlr4::CharStream& input) const {
  return make_lexer_(input);
}

std::unique_ptr<antlr4::Parser> ParserBinding::makeParser(antlr4::TokenStream& tokens) const {
  return make_parser_(tokens);
}

void ParserBinding::run(const std::function<void()>& parse) const {
  if (runner_ != nullptr) {
    runner_(parse);
  } else {
    parse();
  }
}

const StartRule* ParserBinding::startRule(std::string_view name) const {
  // A plain scan in table order: of two rules with one name, the first is returned.
  for (const StartRule& rule : start_rules_) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

const ContextClass* ParserBinding::classOf(const std::type_info& type) const {
  // Matches the exact type only: an object of a class derived from a listed one is not found under
  // its base.
  auto it = by_type_.find(std::type_index(type));
  return it == by_type_.end() ? nullptr : it->second;
}

const ContextClass* ParserBinding::classOf(std::string_view label) const {
  auto it = by_label_.find(label);
  return it == by_label_.end() ? nullptr : it->second;
}

std::span<const std::string_view> ParserBinding::attributeNames(std::string_view label) const {
  const ContextClass* context_class = classOf(label);
  return context_class == nullptr ? std::span<const std::string_view>{}
                                  : context_class->attribute_names;
}

std::span<const std::string_view> ParserBinding::methodNames(std::string_view label) const {
  const ContextClass* context_class = classOf(label);
  return context_class == nullptr ? std::span<const std::string_view>{}
                                  : context_class->method_names;
}

}  // namespace lumora::native_parser
