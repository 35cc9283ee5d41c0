// The default builder parses Omrel; it lives beside the Omrel tables so that the exporter
// itself stays free of any one grammar.
#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace lumora::native_parser {

ASTBuilder::ASTBuilder() : ASTBuilder(omrel_parser_binding()) {}

}  // namespace lumora::native_parser
