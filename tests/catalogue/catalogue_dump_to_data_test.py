#!/usr/bin/env python3
"""The dump-to-data converter writes the tree builder a record really names: the dump shows
only that a record has one, so the name comes from --builder or --builders-from, and a
record whose builder neither names stops the conversion instead of getting a made-up name."""

import importlib.util
import json
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "catalogue_dump_to_data.py"
spec = importlib.util.spec_from_file_location("catalogue_dump_to_data", SCRIPT)
conv = importlib.util.module_from_spec(spec)
spec.loader.exec_module(conv)


def dumped(name, has_builder):
    """A function record as the dump prints it, every member at its default."""
    record = {key: None for key in ("aliases", "category", "doc", "allowlist", "denylist",
                                    "positions", "evaluation_kind",
                                    "evaluation_kind_overrides")}
    record.update(name=name, has_operator_form=False, templates={}, signatures={},
                  examples=[], linked_operators=[], authored_slt_playgrounds=[],
                  inference_mode="UNSPECIFIED",
                  sqlglot_builder="<function>" if has_builder else None)
    return record


class Builders(unittest.TestCase):
    SHARED = {"name": "quantified_tree", "arguments": [True, "LIKE_ANY"]}

    def test_written_as_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "chapter.json"
            path.write_text(json.dumps({"module": "m", "section": "s", "functions": [
                {"name": "ILIKE_ANY", "builder": self.SHARED},
                {"name": "LEFT", "builder": "left_right_tree"},
                {"name": "NO_TREE", "builder": "stale_tree"}]}))
            from_file = conv.read_builders(path)
        cases = [
            ("shared builder from the file", "ILIKE_ANY", True, from_file, self.SHARED),
            ("plain name from the file", "LEFT", True, from_file, "left_right_tree"),
            ("given on the command line", "LEFT", True,
             {**from_file, "LEFT": conv.parse_builder("other_tree")}, "other_tree"),
            ("JSON form on the command line", "X", True,
             {"X": conv.parse_builder(json.dumps(self.SHARED))}, self.SHARED),
            ("no builder in the built record", "NO_TREE", False, from_file, None),
        ]
        for label, name, has_builder, builders, expected in cases:
            with self.subTest(label):
                out = conv.function(dumped(name, has_builder), {}, builders=builders)
                self.assertEqual(out.get("builder"), expected)

    def test_unnamed_builder_stops(self):
        with self.assertRaises(SystemExit) as raised:
            conv.function(dumped("LEFT", True), {}, builders={"RIGHT": "right_tree"})
        self.assertIn("LEFT", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
