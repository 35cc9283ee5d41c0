/*
 * Builds the diagram text by appending fixed pieces and the two names to one string.
 */
#include "lumora/_engine/components/translator/catalogue/shared.hpp"

namespace lumora::translator::functions {

std::string generate_unbounded_railroad(std::string_view function_name,
                                        std::string_view value_name) {
  std::string out = "\nDiagram(\n  Sequence(\n    Terminal(\"";
  out += function_name;
  out += "\"),\n    Terminal(\"(\"),\n    NonTerminal(\"";
  out += value_name;
  // The first value stands alone and this loop adds one or more, hence the minimum of two.
  out += "\"),\n    Terminal(\",\"),\n    OneOrMore(NonTerminal(\"";
  out += value_name;
  out += "\"), Terminal(\",\")),\n    Terminal(\")\"),\n  )\n)";
  return out;
}

}  // namespace lumora::translator::functions
