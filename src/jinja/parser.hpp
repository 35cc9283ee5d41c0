#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/ast.hpp"

namespace jinja::detail {

// Looks a filter or test up by name; null when the environment has none.
struct Resolver {
  std::function<const FilterDef*(std::string_view)> filter;
  std::function<const TestDef*(std::string_view)> test;
};

// Parses a template source into its statement tree. Throws TemplateSyntaxError (and,
// for an unknown filter or test outside conditional code, a TemplateSyntaxError of
// kind "TemplateAssertionError").
// `names`, when given, receives every name token of the source (sorted, each once): a
// superset of the names a render of the tree can read. `slot_count`, when given, receives
// the number of slots of the tree's names (NameExpr::slot). `makes_macros`, when given,
// receives whether a statement at any depth defines a macro or a call block.
Body parse(std::string_view source, const Resolver& resolver,
           std::vector<std::string>* names = nullptr, std::uint32_t* slot_count = nullptr,
           bool* makes_macros = nullptr);

}  // namespace jinja::detail
