#!/usr/bin/env python3
"""Makes a generated recogniser build its ATN on first construction instead of at load.

The generated lexer and parser deserialise their ATN (tens of millions of instructions)
in a static initialiser, so every program and extension that links the grammar pays for it
at start-up, even when it never parses. This moves the initialiser into the recogniser's
constructor as a function-local static (initialised once, thread-safe), and removes the
namespace-scope instance. It also reads the ATN without verifying it again (the grammar
tests verify it). Each file must hold exactly one constructor, one instance and one
deserializer; anything else is an error, so a change in the generator's output cannot pass
unnoticed.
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
    if len(ctor.findall(text)) != 1:
        sys.exit(f"{path}: expected one constructor of {name}")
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


if __name__ == "__main__":
    for generated in sys.argv[1:]:
        make_lazy(generated)
