#!/usr/bin/env python3
"""Makes a generated parser enter and leave its rules without std::function and RTTI.

Every generated rule function registers its exit with the runtime's `finally`, which wraps
the exit in a std::function (built, copied and called out of line at every rule), and the
runtime's Parser::exitRule finds the parent context with a dynamic_cast. This rewrites each
`auto onExit = finally([=] { ... });` into a guard that calls the lambda itself, and each
`exitRule();` in such a guard into the same steps as the runtime's exitRule with the parent
taken by a static cast (a context's parent is always a ParserRuleContext, or null at the
outermost rule). Every rule must register its exit that way; anything else is an error, so
a change in the generator's output cannot pass unnoticed.

The generated rules also cast their new context to its labelled class with a dynamic_cast
before setting a member of it (`dynamic_cast<XContext *>(_localctx)->left = ...`); the
context was made as that class just before, and the cast is dereferenced at once, so it
becomes a static cast.
"""
import re
import sys

SUPPORT = """
// Added after generation (scripts/light_generated_parser.py): a rule's exit guard and the
// runtime's exitRule without its dynamic_cast.
namespace {

template <class Exit>
class RuleExit {
 public:
  explicit RuleExit(Exit exit) : exit_(exit) {}
  RuleExit(const RuleExit&) = delete;
  RuleExit& operator=(const RuleExit&) = delete;
  ~RuleExit() { exit_(); }

 private:
  Exit exit_;
};

template <class Exit>
RuleExit<Exit> rule_exit(Exit exit) {
  return RuleExit<Exit>(exit);
}

// The parser's protected members, reached through member pointers named in a derived class.
struct ParserMembers : antlr4::Parser {
  static void exitRule(antlr4::Parser& parser) {
    antlr4::ParserRuleContext*& context = parser.*(&ParserMembers::_ctx);
    antlr4::TokenStream* input = parser.*(&ParserMembers::_input);
    // After a match of EOF the end of file is the last token; else the token just matched.
    context->stop = parser.*(&ParserMembers::_matchedEOF) ? input->LT(1) : input->LT(-1);
    if (!(parser.*(&ParserMembers::_parseListeners)).empty()) parser.triggerExitRuleEvent();
    parser.setState(context->invokingState);
    context = static_cast<antlr4::ParserRuleContext*>(context->parent);
  }
};

}  // namespace
"""

GUARD = re.compile(r"auto onExit = finally\(\[=\] \{\n(\s*)(exitRule\(\);|unrollRecursionContexts\(parentContext\);)\n(\s*)\}\);")


# A labelled alternative's constructor, declared in the header and defined in the source.
ALT_DECLARATION = re.compile(r"^(    (\w+)\((\w+) \*ctx\);)$", re.MULTILINE)
ALT_DEFINITION = re.compile(r"^((\w+)::(\w+)::\3\((\w+) \*ctx\) \{ copyFrom\(ctx\); \})$",
                            re.MULTILINE)

LOCAL_CAST = re.compile(r"dynamic_cast<([\w:]+) \*>\(_localctx\)->")


def add_direct_constructors(path: str, text: str) -> str:
    """Adds the direct constructors to the source `text` and to the header beside it."""
    header_path = re.sub(r"\.cpp$", ".h", path)
    with open(header_path, encoding="utf-8") as handle:
        header = handle.read()
    header, declared = ALT_DECLARATION.subn(
        r"\1\n    \2(antlr4::ParserRuleContext *parent, size_t invokingState);", header)

    def define(match):
        parser, name, base = match.group(2), match.group(3), match.group(4)
        return (f"{match.group(1)}\n{parser}::{name}::{name}(antlr4::ParserRuleContext *parent, "
                f"size_t invokingState) : {base}(parent, invokingState) {{}}")

    text, defined = ALT_DEFINITION.subn(define, text)
    if declared != defined:
        sys.exit(f"{path}: {declared} labelled alternatives declared, {defined} defined")
    with open(header_path, "w", encoding="utf-8") as handle:
        handle.write(header)
    return text


def rewrite(path: str) -> None:
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    total = text.count("finally(")
    def replace(match):
        call = match.group(2)
        if call == "exitRule();":
            call = "ParserMembers::exitRule(*this);"
        return f"auto onExit = rule_exit([=] {{\n{match.group(1)}{call}\n{match.group(3)}}});"
    text, count = GUARD.subn(replace, text)
    if count == 0 or count != total:
        sys.exit(f"{path}: {total} rule exits, {count} of them in the expected form")
    text, casts = LOCAL_CAST.subn(r"static_cast<\1 *>(_localctx)->", text)
    if casts == 0:
        sys.exit(f"{path}: no cast of _localctx to a labelled context")
    include = re.compile(r'^(#include "\w+Parser\.h"\n)', re.MULTILINE)
    if len(include.findall(text)) != 1:
        sys.exit(f"{path}: expected one include of the parser's header")
    text = include.sub(lambda m: m.group(1) + SUPPORT, text, count=1)
    text = add_direct_constructors(path, text)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


if __name__ == "__main__":
    for generated in sys.argv[1:]:
        rewrite(generated)
