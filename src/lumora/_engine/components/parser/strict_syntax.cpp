#include "lumora/_engine/components/parser/strict_syntax.hpp"

#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::parser {

void reset_strict_syntax_collector() { shared::current_context().strict_syntax.reset(); }

}  // namespace lumora::parser
