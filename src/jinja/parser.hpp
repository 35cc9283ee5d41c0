#pragma once

#include <functional>
#include <string_view>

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
Body parse(std::string_view source, const Resolver& resolver);

}  // namespace jinja::detail
