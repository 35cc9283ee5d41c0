#!/usr/bin/env python3
"""Makes a generated recogniser build its ATN on first use instead of at load.

The generated lexer and parser deserialise their ATN (tens of millions of instructions)
in a static initialiser, so every program and extension that links the grammar pays for it
at start-up, even when it never parses. This moves the initialiser into a function-local
static (initialised once, thread-safe), and removes the namespace-scope instance. It also
reads the ATN without verifying it again (the grammar tests verify it).

The parser builds its tables in its constructor. The lexer builds them in getATN(), and
every reader of the tables reaches them through it: the token names and the serialised
ATN, and the simulator, whose match() runs only from nextToken (an override added here
that builds the tables first; a class that lexes with the simulator itself calls getATN()
first). The simulator is made in the constructor still: it only keeps references to the
tables. So a lexer that never runs the automaton (the hand-written one over the same
vocabulary) never builds it: 10 M instructions at a program's first parse.

Each file must hold exactly one constructor, one instance and one deserializer, and a
lexer's header one getATN declaration; anything else is an error, so a change in the
generator's output cannot pass unnoticed.
"""
import re
import sys


def make_lazy(path: str) -> None:
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    instance = re.compile(r"^(\w+)::Initializer \1::_init;\n", re.MULTILINE)
    found = instance.findall(text)
    if len(found) != 1:
        sys.exit(f"{path}: expected one static initialiser instance, found {len(found)}")
    name = found[0]
    text = instance.sub("", text)
    ctor = re.compile(
        r"^(%s::%s\((?:CharStream|TokenStream) \*input\) : (?:Lexer|Parser)\(input\) \{\n)"
        % (name, name),
        re.MULTILINE,
    )
    ctors = ctor.findall(text)
    if len(ctors) != 1:
        sys.exit(f"{path}: expected one constructor of {name}")
    if "Lexer(input)" in ctors[0]:
        text = lazy_lexer_tables(path, name, text)
    else:
        text = ctor.sub(r"\1  static Initializer lazy_initializer;\n  (void)lazy_initializer;\n", text)
    # The tool checked the ATN it wrote; checking it again at every start-up costs about as
    # much as reading it. The grammar tests verify both ATNs instead.
    deserializer = "  atn::ATNDeserializer deserializer;\n"
    if text.count(deserializer) != 1:
        sys.exit(f"{path}: expected one ATN deserializer")
    text = text.replace(
        deserializer,
        "  atn::ATNDeserializationOptions deserializationOptions;\n"
        "  deserializationOptions.setVerifyATN(false);\n"
        "  atn::ATNDeserializer deserializer(deserializationOptions);\n",
    )
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def replace_once(path: str, text: str, old: str, new: str) -> str:
    if text.count(old) != 1:
        sys.exit(f"{path}: expected one {old.strip()!r}")
    return text.replace(old, new)


def lazy_lexer_tables(path: str, name: str, text: str) -> str:
    """Builds the lexer's tables in getATN() and routes the other readers through it."""
    text = replace_once(
        path,
        text,
        f"const atn::ATN& {name}::getATN() const {{\n",
        f"const atn::ATN& {name}::getATN() const {{\n"
        "  static Initializer lazy_initializer;\n"
        "  (void)lazy_initializer;\n",
    )
    for reader in (
        f"const std::vector<std::string>& {name}::getTokenNames() const {{\n",
        f"const std::vector<uint16_t> {name}::getSerializedATN() const {{\n",
    ):
        text = replace_once(path, text, reader, reader + f"  {name}::getATN();\n")
    text = replace_once(
        path,
        text,
        f"{name}::~{name}() {{\n",
        f"std::unique_ptr<Token> {name}::nextToken() {{\n"
        f"  {name}::getATN();\n"
        "  return Lexer::nextToken();\n"
        "}\n\n"
        f"{name}::~{name}() {{\n",
    )
    header = path[: -len(".cpp")] + ".h"
    with open(header, encoding="utf-8") as handle:
        declarations = handle.read()
    declarations = replace_once(
        header,
        declarations,
        "  virtual const antlr4::atn::ATN& getATN() const override;\n",
        "  virtual const antlr4::atn::ATN& getATN() const override;\n"
        "  // Builds the tables before the first token (added after generation).\n"
        "  virtual std::unique_ptr<antlr4::Token> nextToken() override;\n",
    )
    with open(header, "w", encoding="utf-8") as handle:
        handle.write(declarations)
    return text


if __name__ == "__main__":
    for generated in sys.argv[1:]:
        make_lazy(generated)
