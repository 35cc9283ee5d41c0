#!/usr/bin/env python3
"""Fails when our C++ code spells a reserved identifier.

An identifier that starts with an underscore and a capital letter, or that holds a double
underscore anywhere, is reserved for the compiler and the standard library. Comments and
literals are not looked at; names the implementation itself provides (predefined macros,
builtins, the sanitizer and ABI interfaces, POSIX constants) may be used.

    scripts/check_names.py DIR_OR_FILE...
"""

import os
import re
import sys

TOKENS = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
    r"'(?:\\.|[^'\\\n])*'|[A-Za-z_][A-Za-z0-9_]*", re.S)
RESERVED = re.compile(r"^_[A-Z]|__")
PROVIDED = re.compile(
    r"^(__(VA_ARGS|VA_OPT|COUNTER|DATE|TIME|FILE|LINE|func|cplusplus|GNUC|GNUC_MINOR|clang"
    r"|SANITIZE_ADDRESS|SANITIZE_THREAD|has_feature|has_include|has_builtin|int128|extension"
    r"|attribute|restrict|PRETTY_FUNCTION|x86_64|aarch64|linux)(__)?"
    r"|__builtin_\w+|__sanitizer_\w+|__cxa_\w+|__asan_\w+|__lsan_\w+|__tsan_\w+"
    r"|_SC_\w+|_POSIX_\w+"
    r"|_GNU_SOURCE|_WIN32|_MSC_VER)$")
SUFFIXES = (".cpp", ".hpp", ".h", ".def", ".inc")


def files_of(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
        for d, dirs, names in os.walk(path):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.join(d, name)


def main(paths):
    problems = 0
    for path in files_of(paths):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        seen = set()
        for m in TOKENS.finditer(text):
            word = m.group(0)
            if word[0] in "/\"'" or word.startswith('R"') or word in seen:
                continue
            if RESERVED.search(word) and not PROVIDED.match(word):
                seen.add(word)
                line = text.count("\n", 0, m.start()) + 1
                print(f"{path}:{line}: reserved identifier {word}", file=sys.stderr)
                problems += 1
    if problems:
        print(f"check_names: {problems} reserved identifier(s)", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["src"]))
