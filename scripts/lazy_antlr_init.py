#!/usr/bin/env python3
"""Makes a generated recogniser build its ATN on first construction instead of at load.

The generated lexer and parser deserialise their ATN (tens of millions of instructions)
in a static initialiser, so every program and extension that links the grammar pays for it
at start-up, even when it never parses. This moves the initialiser into the recogniser's
constructor as a function-local static (initialised once, thread-safe), and removes the
namespace-scope instance. Each file must hold exactly one constructor and one instance;
anything else is an error, so a change in the generator's output cannot pass unnoticed.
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
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


if __name__ == "__main__":
    for generated in sys.argv[1:]:
        make_lazy(generated)
