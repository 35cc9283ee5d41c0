#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer that is not below its own.

The layer table (written by CMake at configure time into the build tree's layers.json)
gives, for every layer, the paths under src/ that it owns and the layers it links. A file
belongs to the layer with the longest path that contains it; it may include headers of
its own layer and of every layer reachable through the links. Includes of files that no
layer owns (system, generated and outside headers) are not checked.

    scripts/check_layers.py --layers build/layers.json [--src src]
"""

import argparse
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".def", ".inc")


def owner_of(path, owners):
    """The layer owning `path` (relative to src/, '/'-separated), or None."""
    best = None
    best_len = -1
    for prefix, layer in owners:
        if path == prefix or path.startswith(prefix + "/"):
            if len(prefix) > best_len:
                best, best_len = layer, len(prefix)
    return best


def reachable(layers):
    """For every layer, the set of layers below it (its links, transitively)."""
    below = {}

    def visit(name, trail):
        if name in below:
            return below[name]
        if name in trail:
            cycle = " -> ".join(trail[trail.index(name):] + [name])
            raise SystemExit(f"check_layers: the layers form a cycle: {cycle}")
        out = set()
        for dep in layers[name]["deps"]:
            out.add(dep)
            out |= visit(dep, trail + [name])
        below[name] = out
        return out

    for name in sorted(layers):
        visit(name, [])
    return below


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layers", required=True, help="layers.json of a configured build")
    parser.add_argument("--src", default=os.path.join(os.path.dirname(__file__), "..", "src"))
    args = parser.parse_args()

    with open(args.layers, encoding="utf-8") as f:
        layers = json.load(f)
    src = os.path.normpath(args.src)
    owners = [(p.strip("/"), name) for name, layer in layers.items() for p in layer["paths"]]
    below = reachable(layers)

    files = set()
    for prefix, _ in owners:
        top = os.path.join(src, prefix)
        if os.path.isfile(top):
            files.add(top)
        for d, _, names in os.walk(top):
            files.update(os.path.join(d, f) for f in names if f.endswith(SOURCE_SUFFIXES))

    problems = []
    for file in sorted(files):
        rel = os.path.relpath(file, src).replace(os.sep, "/")
        layer = owner_of(rel, owners)
        with open(file, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                local = os.path.normpath(os.path.join(os.path.dirname(rel), name))
                target = None
                if os.path.isfile(os.path.join(src, local)):
                    target = owner_of(local.replace(os.sep, "/"), owners)
                if target is None:
                    target = owner_of(os.path.normpath(name).replace(os.sep, "/"), owners)
                if target is None or target == layer or target in below[layer]:
                    continue
                problems.append(f"{os.path.join(src, rel)}:{number}: layer {layer} includes "
                                f'"{name}" of layer {target}, which is not below it')
    for problem in sorted(set(problems)):
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(set(problems))} include(s) reach a layer that is not below",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
