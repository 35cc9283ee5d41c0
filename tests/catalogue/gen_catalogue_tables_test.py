#!/usr/bin/env python3
"""The catalogue table generator refuses what it cannot carry over, naming the record,
instead of dropping it; and it writes texts so that the compiler reads them back as given."""

import importlib.util
import pathlib
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "gen_catalogue_tables.py"
spec = importlib.util.spec_from_file_location("gen_catalogue_tables", SCRIPT)
gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gen)


def chapter(**record):
    return {"module": "m", "section": "s", "functions": [dict({"name": "F"}, **record)]}


class Refusals(unittest.TestCase):
    CASES = [
        ("unknown member", chapter(templats={}), "unknown member(s) templats"),
        ("unknown example member", chapter(examples=[{"call": "F()", "orl": "1",
                                                      "out": ["1", "BIGINT"], "nte": "x"}]),
         "unknown member(s) nte"),
        ("signature twice", chapter(signatures=[["BIGINT", "BIGINT"], ["BIGINT", "BIGINT"]]),
         "listed twice"),
        ("builder not an identifier", chapter(builder="a-b"), "builder is the name"),
        ("qualified builder with an empty part", chapter(builder="functions::::f"),
         "builder is the name"),
        ("shared builder without arguments", chapter(builder={"name": "f", "arguments": []}),
         "non-empty list"),
        ("shared builder argument of no constant kind",
         chapter(builder={"name": "f", "arguments": ["A", 1.5]}),
         "a text, a boolean, an integer or an enumerator"),
        ("shared builder member", chapter(builder={"name": "f", "args": ["A"]}),
         "unknown member(s) args"),
        ("out of three-plus items", chapter(examples=[{"call": "F()", "orl": "1",
                                                       "out": ["1", "BIGINT", 5, 6]}]),
         "out is"),
        ("member name not an identifier", chapter(category="NOT A NAME"), "no member name"),
        ("signature product of one place", chapter(signature_products=[["geom_any"]]),
         "argument places"),
        ("signature place neither group nor types",
         chapter(signature_products=[["geom_any", []]]), "type group or a list"),
        ("chapter member", {"module": "m", "section": "s", "function": []}, "unknown member"),
        ("signatures listed and computed",
         chapter(signatures=[["BIGINT", "BIGINT"]], signatures_from="sigs"), "exclude each other"),
        ("signature source not an identifier", chapter(signatures_from="a::b"),
         "signatures_from is the name"),
        ("documentation written and computed", chapter(doc={}, doc_from="doc"),
         "exclude each other"),
        ("documentation source not an identifier", chapter(doc_from="a b"),
         "doc_from is the name"),
        ("window counts the wrong way round", chapter(window_argument_counts=[2, 1]),
         "window_argument_counts is [least, most]"),
        ("window counts of one number", chapter(window_argument_counts=[1]),
         "window_argument_counts is [least, most]"),
        ("int32 argument without its code",
         chapter(int32_arguments=[{"position": "n", "label": "count"}]),
         "a position, a label and a code"),
        ("result rule not a name", chapter(result_rule="a b"), "result_rule is the name"),
        ("inference rule not an id", chapter(inference_rule="a b"), "inference_rule is the id"),
        ("dependency rule not an id", chapter(dependency_rule="a b"),
         "dependency_rule is the id"),
        ("chained display name not a name", chapter(chained_display_name="a b"),
         "chained_display_name is the name"),
        ("binding not a flag", chapter(binding="yes"), "expected true or false"),
        ("stage kind of no stage", chapter(stage_kind="column"), "stage_kind is one of"),
        ("literal edge of no kind", chapter(literal_edge="value"), "literal_edge is one of"),
        ("table binding that binds nothing", chapter(table_binding=True),
         "table_binding is set on a binding only"),
    ]

    def test_refused_with_the_record_named(self):
        for label, data, message in self.CASES:
            with self.subTest(label):
                with self.assertRaises(gen.DataError) as caught:
                    gen.generate(data, "x.json")
                self.assertIn(message, str(caught.exception))
                if "functions" in data:
                    self.assertIn("(F)", str(caught.exception))


class SignatureSources(unittest.TestCase):
    def test_declared_once_and_named_by_the_row(self):
        data = {"module": "m", "section": "s",
                "functions": [{"name": "F", "signatures_from": "sigs"},
                              {"name": "G", "signatures_from": "sigs"}]}
        source = gen.generate(data, "x.json")
        self.assertEqual(source.count("datamodel::FunctionSignatures sigs();"), 1)
        self.assertEqual(source.count("&signatures::sigs"), 2)

    def test_documentation_source_declared_once_and_named_by_the_row(self):
        data = {"module": "m", "section": "s",
                "functions": [{"name": "F", "doc_from": "doc_f"},
                              {"name": "G", "doc_from": "doc_f"}]}
        source = gen.generate(data, "x.json")
        self.assertEqual(source.count("datamodel::FunctionDoc doc_f();"), 1)
        self.assertEqual(source.count("&docs::doc_f"), 2)


class Builders(unittest.TestCase):
    def test_shared_builder_declared_once_per_signature_and_called_with_its_constants(self):
        data = {"module": "m", "section": "s",
                "functions": [
                    {"name": "F", "builder": {"name": "functions::w", "arguments": ["A\"", False]}},
                    {"name": "G", "builder": {"name": "functions::w", "arguments": ["B", True]}},
                    {"name": "H", "builder": {"name": "functions::w", "arguments": [3]}},
                    {"name": "I", "builder": "functions::geo::g"},
                    {"name": "J", "builder": "local_tree"}]}
        source = gen.generate(data, "x.json")
        build = "const lumora::sqlg::SqlgBuild&"
        self.assertEqual(source.count(f"w({build}, std::string_view, bool);"), 1)
        self.assertEqual(source.count(f"w({build}, int);"), 1)
        self.assertIn("namespace lumora::translator::functions::geo {", source)
        self.assertIn(f"g({build});", source)
        self.assertIn('return ::lumora::translator::functions::w(b, "A\\"", false); }', source)
        self.assertIn('return ::lumora::translator::functions::w(b, "B", true); }', source)
        self.assertIn("return ::lumora::translator::functions::w(b, 3); }", source)
        self.assertIn("&::lumora::translator::functions::geo::g,", source)
        self.assertIn("local_tree(const sqlg::SqlgBuild&);", source)
        self.assertIn("&trees::local_tree,", source)


    def test_enumerator_arguments_typed_by_their_enumeration(self):
        data = {"module": "m", "section": "s", "includes": ["lumora/x/kinds.hpp"],
                "functions": [
                    {"name": "F", "builder": {"name": "q_tree",
                                              "arguments": [True, {"enum": "functions::Q::A"}]}},
                    {"name": "G", "builder": {"name": "functions::side",
                                              "arguments": [{"enum": "sqltree::Kind::Left"}]}}]}
        source = gen.generate(data, "x.json")
        self.assertIn('#include "lumora/x/kinds.hpp"', source)
        self.assertIn("q_tree(const sqlg::SqlgBuild&, bool, functions::Q);", source)
        self.assertIn("return trees::q_tree(b, true, functions::Q::A); }", source)
        self.assertIn("side(const lumora::sqlg::SqlgBuild&, sqltree::Kind);", source)
        self.assertIn("return ::lumora::translator::functions::side(b, sqltree::Kind::Left); }",
                      source)

    def test_enumerator_and_include_refusals(self):
        cases = [
            ("unqualified enumerator", chapter(builder={"name": "f", "arguments": [{"enum": "A"}]}),
             "Type::Value"),
            ("enumerator member", chapter(builder={"name": "f", "arguments": [{"value": "Q::A"}]}),
             "unknown member(s) value"),
            ("include not a header", dict(chapter(), includes=["x.cpp"]), "header paths"),
        ]
        for label, data, message in cases:
            with self.subTest(label):
                with self.assertRaises(gen.DataError) as raised:
                    gen.generate(data, "x.json")
                self.assertIn(message, str(raised.exception))


class Texts(unittest.TestCase):
    def test_escapes(self):
        self.assertEqual(gen.c_string('a"b\\c\nd\te\x01\u00b7'), '"a\\"b\\\\c\\nd\\te\\001\u00b7"')

    def test_lines_join_with_line_feeds(self):
        self.assertEqual(gen.text(["a", "", "b"], "w"), "a\n\nb")


if __name__ == "__main__":
    unittest.main()
