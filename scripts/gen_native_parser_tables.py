#!/usr/bin/env python3
"""Generates the native parser's context tables and dispatchers from a generated parser.

Reads the C++ header that the ANTLR tool wrote for a parser grammar and writes one C++
source that binds the grammar for the exporter (see
src/lumora/_engine/native_parser/parser_binding.hpp): the lexer and parser factories, the
start rules the grammar has, and for every context class, in declaration order, its label,
its exported labelled members and its exported zero-argument child accessors, with one
reader per class that records a member or an accessor by its position in the class's list.

What is exported, from each class's own declarations:
  members    every labelled member except lists of tokens;
  accessors  every zero-argument accessor except those returning a list of terminals.
The kind of each entry is derived again by the C++ compiler from the declared type, so a
misread declaration cannot pass unnoticed. Any line of a context class that this script
does not understand is an error: a new shape of generated code must be taught here, not
skipped silently.

Usage: gen_native_parser_tables.py --header OmrelParser.h --lexer OmrelLexer
           --namespace omrel --function omrel_parser_binding --output tables.cpp
           [--lexer-class C --parser-class C --runner F --fast-parser F --include H]
With --lexer-class and --parser-class the factories build those classes (derived from the
generated lexer and parser, such as ones with guards), with --runner each parse runs
through that function, and with --fast-parser the binding offers that function as the
faster road to a start rule's tree (see ParserBinding::FastParse).
"""

import argparse
import re
import sys

START_RULES = ("singleStatement", "multiStatement", "expression")

CLASS_RE = re.compile(r"^  class\s+(\w+) : public ([\w:]+) \{$")
PARSER_RE = re.compile(r"^class\s+(\w+) : public antlr4::Parser \{$")
RULE_FUNCTION_RE = re.compile(r"^  (\w+)\* (\w+)\(\);$")

# Lines of a context class that declare nothing the tables export.
IGNORED = [
    re.compile(r"^$"),
    re.compile(r"^public:$"),
    re.compile(r"^\w+\(antlr4::ParserRuleContext \*parent, size_t invokingState\);$"),
    re.compile(r"^\w+\(\w+ \*ctx\);$"),
    re.compile(r"^\w+\(\) = default;$"),
    re.compile(r"^void copyFrom\(\w+ \*context\);$"),
    re.compile(r"^using antlr4::ParserRuleContext::copyFrom;$"),
    re.compile(r"^virtual .*\) (const )?override;$"),
]
# (pattern, what) for declarations; what is "member:<kind>", "method:<kind>" or "skip".
DECLARATIONS = [
    (re.compile(r"^antlr4::Token \*(\w+) = nullptr;+$"), "member:token"),
    (re.compile(r"^std::vector<antlr4::Token \*> (\w+);+$"), "skip"),
    (re.compile(r"^(?:\w+::)?(\w+Context) \*(\w+) = nullptr;+$"), "member:context"),
    (re.compile(r"^std::vector<(?:\w+::)?(\w+Context) \*> (\w+);+$"), "member:list"),
    (re.compile(r"^antlr4::tree::TerminalNode \*(\w+)\(\);$"), "method:token"),
    (re.compile(r"^std::vector<antlr4::tree::TerminalNode \*> (\w+)\(\);$"), "skip"),
    (re.compile(r"^antlr4::tree::TerminalNode\* (\w+)\(size_t i\);$"), "skip"),
    (re.compile(r"^(\w+Context) \*(\w+)\(\);$"), "method:rule"),
    (re.compile(r"^std::vector<(\w+Context) \*> (\w+)\(\);$"), "method:list"),
    (re.compile(r"^(\w+Context)\* (\w+)\(size_t i\);$"), "skip"),
]


class ContextClass:
    def __init__(self, name, base):
        self.name = name
        self.base = base
        self.members = []  # names, in declaration order
        self.methods = []

    @property
    def label(self):
        if len(self.name) > 7 and self.name.endswith("Context"):
            return self.name[:-7]
        return self.name


def fail(path, number, message):
    sys.exit(f"{path}:{number}: {message}")


def read_header(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    parser = None
    classes = []
    rule_functions = []
    current = None
    for number, line in enumerate(lines, 1):
        if current is not None:
            if line == "  };":
                classes.append(current)
                current = None
                continue
            text = line.strip()
            if any(p.match(text) for p in IGNORED):
                continue
            for pattern, what in DECLARATIONS:
                m = pattern.match(text)
                if not m:
                    continue
                name = m.group(m.lastindex)
                if what.startswith("member:"):
                    current.members.append(name)
                elif what.startswith("method:"):
                    current.methods.append(name)
                break
            else:
                fail(path, number, f"unrecognised declaration in {current.name}: {text!r}")
            continue
        m = PARSER_RE.match(line)
        if m:
            parser = m.group(1)
            continue
        m = CLASS_RE.match(line)
        if m:
            current = ContextClass(m.group(1), m.group(2))
            continue
        m = RULE_FUNCTION_RE.match(line)
        if m and m.group(1).endswith("Context"):
            rule_functions.append(m.group(2))
    if parser is None:
        sys.exit(f"{path}: no parser class found")
    if current is not None:
        sys.exit(f"{path}: class {current.name} is not closed")
    if not classes:
        sys.exit(f"{path}: no context class found")
    for c in classes:
        for names, what in ((c.members, "member"), (c.methods, "accessor")):
            if len(set(names)) != len(names):
                sys.exit(f"{path}: {c.name} declares a {what} name twice")
    return parser, classes, rule_functions


def cpp_string(text):
    return '"' + text + '"'


def generate(args, parser, classes, rule_functions):
    ns = args.namespace
    out = []
    w = out.append
    w(f"// Generated by scripts/gen_native_parser_tables.py from {args.header_name}.")
    w("// Do not edit: the tables follow the generated parser whenever the grammar changes.")
    w('#include "lumora/_engine/native_parser/export_support.hpp"')
    w("")
    w("#include <array>")
    w("#include <functional>")
    w("#include <memory>")
    w("#include <utility>")
    w("")
    w(f'#include "{args.lexer}.h"')
    w(f'#include "{parser}.h"')
    for header in args.include:
        w(f'#include "{header}"')
    w("")
    w("#ifdef EOF")
    w("#undef EOF")
    w("#endif")
    w("")
    w("namespace lumora::native_parser {")
    w("namespace {")
    w("")
    w(f"using P = ::{ns}::{parser};")
    w("using exporting::accessor_kind;")
    w("using exporting::member_kind;")
    w("using exporting::record_accessor;")
    w("using exporting::record_member;")
    w("")
    w("std::unique_ptr<antlr4::Lexer> makeLexer(antlr4::CharStream& input) {")
    w(f"  return std::make_unique<{args.lexer_class or f'::{ns}::{args.lexer}'}>(&input);")
    w("}")
    w("")
    w("std::unique_ptr<antlr4::Parser> makeParser(antlr4::TokenStream& tokens) {")
    w(f"  return std::make_unique<{args.parser_class or 'P'}>(&tokens);")
    w("}")
    w("")
    if args.runner:
        w("void runParse(const std::function<void()>& parse) {")
        w(f"  {args.runner}(parse);")
        w("}")
        w("")
    starts = [r for r in START_RULES if r in rule_functions]
    w(f"constexpr std::array<StartRule, {len(starts)}> kStartRules{{{{")
    for r in starts:
        w(f"    {{{cpp_string(r)}, [](antlr4::Parser& parser) -> antlr4::ParserRuleContext* {{")
        w(f"       return static_cast<P&>(parser).{r}();")
        w("     }},")
    w("}};")
    w("")
    for i, c in enumerate(classes):
        cls = f"P::{c.name}"
        w(f"// {c.name}")
        if c.members:
            names = ", ".join(cpp_string(n) for n in c.members)
            kinds = ", ".join(f"member_kind<decltype({cls}::{n})>()" for n in c.members)
            w(f"constexpr std::string_view kMembers{i}[] = {{{names}}};")
            w(f"constexpr MemberKind kMemberKinds{i}[] = {{{kinds}}};")
            w(f"void readMember{i}(ASTBuilder& builder, antlr4::ParserRuleContext& context,")
            w("                 std::size_t index, ASTNode& node) {")
            w(f"  auto& c = static_cast<{cls}&>(context);")
            w("  switch (index) {")
            for j, n in enumerate(c.members):
                w(f"    case {j}: return record_member(builder, context, kMembers{i}[{j}], c.{n}, node);")
            w("    default: return;")
            w("  }")
            w("}")
        if c.methods:
            names = ", ".join(cpp_string(n) for n in c.methods)
            kinds = ", ".join(
                f"accessor_kind<decltype(std::declval<{cls}&>().{n}())>()" for n in c.methods
            )
            w(f"constexpr std::string_view kMethods{i}[] = {{{names}}};")
            w(f"constexpr AccessorKind kMethodKinds{i}[] = {{{kinds}}};")
            w(f"void callMethod{i}(ASTBuilder& builder, antlr4::ParserRuleContext& context,")
            w("                 std::size_t index, ASTNode& node) {")
            w(f"  auto& c = static_cast<{cls}&>(context);")
            w("  switch (index) {")
            for j, n in enumerate(c.methods):
                w(
                    f"    case {j}: return record_accessor(builder, kMethods{i}[{j}], "
                    f"[&] {{ return c.{n}(); }}, node);"
                )
            w("    default: return;")
            w("  }")
            w("}")
        w("")
    w(f"const std::array<ContextClass, {len(classes)}> kClasses{{{{")
    for i, c in enumerate(classes):
        members = (
            f"kMembers{i}, kMemberKinds{i}, &readMember{i}" if c.members else "{}, {}, nullptr"
        )
        methods = (
            f"kMethods{i}, kMethodKinds{i}, &callMethod{i}" if c.methods else "{}, {}, nullptr"
        )
        w(f"    {{{cpp_string(c.label)}, &typeid(P::{c.name}), {members}, {methods}}},")
    w("}};")
    w("")
    w("}  // namespace")
    w("")
    extra_arguments = ""
    if args.runner or args.fast_parser:
        extra_arguments += ", &runParse" if args.runner else ", nullptr"
    if args.fast_parser:
        extra_arguments += f", &{args.fast_parser}"
    w(f"const ParserBinding& {args.function}() {{")
    w(
        f"  static const ParserBinding binding({cpp_string(parser)}, &makeLexer, &makeParser, "
        f"kStartRules, kClasses{extra_arguments});"
    )
    w("  return binding;")
    w("}")
    w("")
    w("namespace {")
    w("// The tables are complete when the library is loaded, before the first parse.")
    w(f"[[maybe_unused]] const ParserBinding& kLoaded = {args.function}();")
    w("}  // namespace")
    w("")
    w("}  // namespace lumora::native_parser")
    w("")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--header", required=True, help="the generated parser header")
    ap.add_argument("--lexer", required=True, help="the generated lexer class")
    ap.add_argument("--namespace", required=True, help="namespace of the generated code")
    ap.add_argument("--function", required=True, help="name of the binding function")
    ap.add_argument("--output", required=True, help="the C++ source to write")
    ap.add_argument("--lexer-class", help="class to build in place of the generated lexer")
    ap.add_argument("--parser-class", help="class to build in place of the generated parser")
    ap.add_argument("--runner", help="function that runs a whole parse (on a large stack)")
    ap.add_argument("--fast-parser", help="function that builds a start rule's tree by a faster road")
    ap.add_argument("--include", action="append", default=[], help="a further header")
    args = ap.parse_args()
    args.header_name = args.header.rsplit("/", 1)[-1]
    parser, classes, rule_functions = read_header(args.header)
    text = generate(args, parser, classes, rule_functions)
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
