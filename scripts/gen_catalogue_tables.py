#!/usr/bin/env python3
"""Generates the constant tables of one catalogue chapter from its data file.

Reads a chapter file (JSON, under src/lumora/_engine/components/translator/catalogue/data/)
and writes one C++ source holding the chapter's records as the constant rows of
src/lumora/_engine/components/translator/catalogue/catalogue_rows.hpp, with the loader
that registers them and its announcement under the chapter's module and section.

The chapter file:
  {"module": "lumora._engine.components.translator.functions.sql.hash",
   "section": "hash",
   "prepare": name,
   "includes": [header, ...],
   "functions": [record, ...],
   "operators": [record, ...]}

"prepare" (optional) names a hand-written C++ function in namespace
lumora::translator::functions::prepare that the loader runs before registering the
records (for a chapter that also installs template globals). "includes" (optional) lists
headers (paths under src/) the generated source includes: those declaring the
enumerations that builder arguments name.

A function record has "name" and any of: "aliases", "category", "has_operator_form",
"doc", "templates" ({"DUCKDB": text or null, ...} in order), "allowlist", "denylist",
"positions", "evaluation_kind", "evaluation_kind_overrides" ({language: {position:
kind}}), "inference_mode", "signatures" (lists of argument types followed by the result
type, each listed once), "signature_products", "examples", "builder" (the tree builder: the name of a
hand-written C++ function taking the build, unqualified in namespace
lumora::translator::functions::trees or qualified in namespace lumora::translator
("functions::geo::named_tree"); or {"name": such a name, "arguments": [...]}, a shared
builder called with the build followed by these constants, each a text (passed as
std::string_view), true or false (bool), an integer (int) or {"enum": a C++ enumerator
such as "functions::QuantKey::LikeAny", named as from namespace lumora::translator::
functions, whose enumeration a header of the chapter's "includes" declares}),
"linked_operators", "authored_slt_playgrounds",
"signatures_from" (the name of a hand-written C++ function in namespace
lumora::translator::functions::signatures that returns the record's signatures, for a
product computed from the type tables; it stands instead of "signatures"), "doc_from"
(the name of a hand-written C++ function in namespace lumora::translator::functions::docs
that returns the record's documentation, for a text known only when the chapter loads,
such as the package version; it stands instead of "doc").
A member left out is absent (none) or, for the lists that are always present, empty.

Properties the translator asks of a function instead of testing its name (all optional;
a record that leaves them out loads as before):
  "result_rule": the name of the rule that types an aggregate or window call from the
    type of its first argument (one of the rules of get_function_output_type: "ARRAY",
    "SUM", "AVG", "PRODUCT", "EXTREMUM", "BIGINT", "BOOLEAN", "ARGUMENT", "DOUBLE",
    "QUANTILE_CONT", "INTEGER", "VARCHAR", "OFFSET", "COUNT_IF"); a call of a record
    naming no rule, or one the typing does not know, is refused ("FUNCTION-NOT-IMPLEMENTED").
  "window_argument_counts": [least, most], the arguments a window call takes (absent:
    exactly one).
  "int32_arguments": [{"position", "label", "code"}, ...], the arguments the databases
    read as a 32-bit integer: a literal out of that range is refused with "code", its
    message naming the argument "label".
  "operands_written_once": true when the SQL writes each operand once, so that a
    generated operand may be written into it in place.
  "operands_written_repeatedly": true when the SQL writes an operand more than once (a
    NULL or zero guard beside the operation, a comparison split in two), so that an
    operand that is a formula of its own is computed as a column of its own layer.
  "float_operands_written_repeatedly": the same when an operand is a FLOAT or a DOUBLE
    alone (a comparison guarded by its NaN and infinity tests).
  "operands_written_repeatedly_on": the same on the dialects named, separated by spaces
    (a form whose SQL for those dialects alone writes an operand more than once).
  "float_operands_written_repeatedly_on": the same on the dialects named when an operand
    is a FLOAT or a DOUBLE alone (a cast to an integer rounded half to even by hand).
  "interval_operands_written_repeatedly_on": the same on the dialects named when an
    operand is an INTERVAL alone (an INTERVAL written out as text unit by unit).
  "computed_operands_written_repeatedly_on": the same on the dialects named when an
    operand after the first is no literal alone (a unit computed at run time, which the
    SQL tests against each value it may take).
  "inference_rule": the id of the type rule that types a call of the function (a key of
    the translator's table of type rules, such as "cast" or "window"); a
    record naming none is typed by its signatures alone.
  "dependency_rule": the id of the rule that finds the direct dependencies of a feature
    defined by the function (such as "value", "extend" or "no_edge"); a record naming
    none takes the aggregate-function rule in the aggregate family, else the generic one.
  "chained_display_name": the name a chained call of the function shows after the chaining
    operator, where it is not the function's own (the array form of a variadic function).
  "chained_spread": true where a chained call whose one operand is a literal array writes
    the array's elements as the base and the arguments, as the variadic form would.
  "binding": true where a feature defined by the function binds a value, table or keyset
    that the request provides.
  "stage_kind": the kind of stage a feature defined by the function makes ("extend" or
    "related": a nested query of its own); a record naming none is a column of its reader.
    The other kinds: "aggregate", "unnest", "merge_join", "transform", "recurse" (a stage
    of their own), "expansion" (a macro or variant, expanded before the stages), "input"
    (a declared input), "parameter" (a positional parameter of the statement), "extract"
    (a field read), "table_extract" (a value read from a bound table), "external" (rows
    or values read from outside the request through the keys and inputs) and "source" (a
    source of rows that the stages read).
  "literal_edge": the kind of the graph edge from a feature defined by the function to a
    feature its literal arguments name ("variant_replacement", "macro_input",
    "related_add" or "catalog_entry"); a record naming none reads them as values.
  "table_binding": true where a binding feature defined by the function binds a table
    (its features may be bound features of the request).

"signature_products" lists signatures by type groups: each product is a list of places
(the arguments, then the result), each place a list of type member names or the name of
a type group ("geom_any", as shared::subset knows them). The loader adds every
combination of each product in turn after "signatures" (the first place varying
slowest); a key met again keeps its first place. A group name the engine does not know
fails the catalogue's load.

An operator record has "name" and any of: "display_name", "category",
"linked_functions", "doc", "examples".

An example is {"label": name} or {"call", "orl", "out": [value, type, precision?],
"note", "onlyif", "skipif", "slt_schema_type"}. Wherever a text is expected a list of
lines may stand instead (joined by line feeds). Enumeration members are written by name
("STRING__HASH"); the C++ compiler checks every one.

Any member this script does not know is an error, so that nothing in a data file is
silently dropped.

Usage: gen_catalogue_tables.py --input chapter.json --output chapter.cpp
"""

import argparse
import json
import re
import sys

STAGE_KINDS = {"extend", "related", "aggregate", "unnest", "merge_join", "transform", "recurse",
               "expansion", "input", "parameter", "extract", "table_extract", "external",
               "source"}
LITERAL_EDGES = {"variant_replacement", "macro_input", "related_add", "catalog_entry"}
IDENTIFIER_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
HEADER_RE = re.compile(r"^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)*\.hpp$")
LANGUAGES = ("DUCKDB", "TRINO", "BIGQUERY", "DATAFUSION", "SQL", "OMREL")

FUNCTION_KEYS = {
    "name", "aliases", "category", "has_operator_form", "doc", "templates", "allowlist",
    "denylist", "positions", "evaluation_kind", "evaluation_kind_overrides",
    "inference_mode", "signatures", "signature_products", "examples", "builder",
    "linked_operators", "authored_slt_playgrounds", "signatures_from", "doc_from",
    "result_rule", "window_argument_counts", "int32_arguments", "operands_written_once",
    "operands_written_repeatedly", "float_operands_written_repeatedly",
    "operands_written_repeatedly_on", "float_operands_written_repeatedly_on", "interval_operands_written_repeatedly_on", "computed_operands_written_repeatedly_on", "inference_rule", "dependency_rule", "chained_display_name", "chained_spread", "binding",
    "stage_kind",
    "literal_edge", "table_binding",
}
INT32_ARGUMENT_KEYS = {"position", "label", "code"}
OPERATOR_KEYS = {"name", "display_name", "category", "linked_functions", "doc", "examples"}
FUNCTION_DOC_KEYS = {"description", "display_order", "tags", "signatures", "notes"}
OPERATOR_DOC_KEYS = {"description", "display_order", "text_diagram", "notes",
                     "railroad_diagram", "see_also"}
DOC_SIGNATURE_KEYS = {"parameters", "return_type", "label", "category", "display_order",
                      "description", "generics_types", "sig_notes", "examples"}
PARAM_KEYS = {"name", "type", "description", "optional"}
GENERIC_KEYS = {"letter", "family", "custom_types", "description"}
EXAMPLE_KEYS = {"call", "orl", "out", "note", "onlyif", "skipif", "slt_schema_type"}


class DataError(Exception):
    pass


def check_keys(record, allowed, where):
    if not isinstance(record, dict):
        raise DataError(f"{where}: expected an object")
    unknown = sorted(set(record) - allowed)
    if unknown:
        raise DataError(f"{where}: unknown member(s) {', '.join(unknown)}")


def text(value, where):
    if isinstance(value, list) and all(isinstance(line, str) for line in value):
        return "\n".join(value)
    if not isinstance(value, str):
        raise DataError(f"{where}: expected a text")
    return value


def c_string(value):
    out = ['"']
    for ch in value:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def optional_text(value, where):
    return "nullptr" if value is None else c_string(text(value, where))


def member(enum, name, where):
    if not isinstance(name, str) or not IDENTIFIER_RE.match(name.replace("__", "_")):
        raise DataError(f"{where}: {name!r} is no member name of {enum}")
    return f"{enum}::{name.replace('__', '_')}"


def optional_member(enum, name, where):
    return "std::nullopt" if name is None else member(enum, name, where)


def optional_int(value, where):
    if value is None:
        return "std::nullopt"
    if not isinstance(value, int) or isinstance(value, bool):
        raise DataError(f"{where}: expected an integer")
    return str(value)


def boolean(value, where):
    if not isinstance(value, bool):
        raise DataError(f"{where}: expected true or false")
    return "true" if value else "false"


class Writer:
    """Collects the named arrays that the rows point to, in definition order."""

    def __init__(self):
        self.arrays = []
        self.builders = []
        self.signature_sources = []
        self.doc_sources = []

    def array(self, element_type, items):
        if not items:
            return "{}"
        name = f"k{len(self.arrays)}"
        body = ",\n    ".join(items)
        self.arrays.append(f"constexpr {element_type} {name}[] = {{\n    {body}}};")
        return name

    def single(self, element_type, row):
        """A constant of one row; the address of it."""
        name = f"k{len(self.arrays)}"
        self.arrays.append(f"constexpr {element_type} {name} = {{{row}}};")
        return f"&{name}"

    def texts(self, values, where):
        if not isinstance(values, list):
            raise DataError(f"{where}: expected a list")
        return self.array("const char*", [c_string(text(v, where)) for v in values])

    def members(self, enum, names, where):
        if not isinstance(names, list):
            raise DataError(f"{where}: expected a list")
        return self.array(enum, [member(enum, n, where) for n in names])

    def examples(self, entries, where):
        if not isinstance(entries, list):
            raise DataError(f"{where}: expected a list")
        rows = []
        for i, e in enumerate(entries):
            at = f"{where}[{i}]"
            if isinstance(e, dict) and set(e) == {"label"}:
                rows.append(f"{{{c_string(text(e['label'], at))}, nullptr, nullptr, "
                            "{nullptr, std::nullopt, std::nullopt}, nullptr, {}, {}, nullptr}")
                continue
            check_keys(e, EXAMPLE_KEYS, at)
            out = e.get("out")
            if not isinstance(out, list) or len(out) not in (2, 3):
                raise DataError(f"{at}: out is [value, type] or [value, type, precision]")
            precision = out[2] if len(out) == 3 else None
            rows.append(
                "{nullptr, "
                f"{c_string(text(e['call'], at))}, {c_string(text(e['orl'], at))}, "
                f"{{{c_string(text(out[0], at))}, "
                f"{optional_member('shared::DataTypeEnum', out[1], at)}, "
                f"{optional_int(precision, at)}}}, "
                f"{c_string(text(e.get('note', ''), at))}, "
                f"{self.texts(e.get('onlyif', []), at)}, {self.texts(e.get('skipif', []), at)}, "
                f"{optional_text(e.get('slt_schema_type'), at)}}}")
        return self.array("rows::ExampleRow", rows)

    def function_doc(self, doc, where):
        check_keys(doc, FUNCTION_DOC_KEYS, where)
        signatures = []
        for i, s in enumerate(doc.get("signatures", [])):
            at = f"{where}.signatures[{i}]"
            check_keys(s, DOC_SIGNATURE_KEYS, at)
            params = []
            for p in s.get("parameters", []):
                check_keys(p, PARAM_KEYS, at)
                params.append(
                    f"{{{c_string(p['name'])}, {c_string(p['type'])}, "
                    f"{c_string(text(p.get('description', ''), at))}, "
                    f"{boolean(p.get('optional', False), at)}}}")
            generics = []
            for g in s.get("generics_types", []):
                check_keys(g, GENERIC_KEYS, at)
                generics.append(
                    f"{{{c_string(g['letter'])}, "
                    f"{member('datamodel::DocGenericTypeFamily', g.get('family', 'NUMERIC'), at)}, "
                    f"{self.members('shared::DataTypeEnum', g.get('custom_types', []), at)}, "
                    f"{c_string(text(g.get('description', ''), at))}}}")
            ret = s.get("return_type", {})
            check_keys(ret, {"type", "description"}, at)
            signatures.append(
                f"{{{self.array('rows::ParamRow', params)}, "
                f"{c_string(ret.get('type', ''))}, "
                f"{c_string(text(ret.get('description', ''), at))}, "
                f"{optional_text(s.get('label'), at)}, "
                f"{optional_member('shared::FunctionCategoryEnum', s.get('category'), at)}, "
                f"{optional_int(s.get('display_order'), at)}, "
                f"{optional_text(s.get('description'), at)}, "
                f"{self.array('rows::GenericRow', generics)}, "
                f"{optional_text(s.get('sig_notes'), at)}, "
                f"{self.examples(s.get('examples', []), at)}}}")
        row = (f"{optional_text(doc.get('description'), where)}, "
               f"{optional_int(doc.get('display_order'), where)}, "
               f"{self.members('datamodel::Tag', doc.get('tags', []), where)}, "
               f"{self.array('rows::DocSignatureRow', signatures)}, "
               f"{self.texts(doc.get('notes', []), where)}")
        return self.single("rows::FunctionDocRow", row)

    def operator_doc(self, doc, where):
        check_keys(doc, OPERATOR_DOC_KEYS, where)
        row = (f"{optional_text(doc.get('description'), where)}, "
               f"{optional_int(doc.get('display_order'), where)}, "
               f"{optional_text(doc.get('text_diagram'), where)}, "
               f"{self.texts(doc.get('notes', []), where)}, "
               f"{optional_text(doc.get('railroad_diagram'), where)}, "
               f"{self.texts(doc.get('see_also', []), where)}")
        return self.single("rows::OperatorDocRow", row)

    def dialects(self, values, where):
        if values is None:
            return "false, {}"
        items = []
        for v in values:
            if v in LANGUAGES:
                items.append(f"{{{member('shared::LanguageEnum', v, where)}, nullptr}}")
            else:
                items.append(f"{{std::nullopt, {c_string(text(v, where))}}}")
        return f"true, {self.array('rows::DialectRow', items)}"

    def present(self, values, render):
        return "false, {}" if values is None else f"true, {render(values)}"

    def function(self, record, where):
        if isinstance(record, dict):
            where = f"{where} ({record.get('name')})"
        check_keys(record, FUNCTION_KEYS, where)
        templates = record.get("templates", {})
        if not isinstance(templates, dict):
            raise DataError(f"{where}: templates is an object")
        template_rows = [
            f"{{{member('shared::LanguageEnum', language, where)}, {optional_text(t, where)}}}"
            for language, t in templates.items()]
        overrides = record.get("evaluation_kind_overrides")

        def override_rows(values):
            rows = []
            for language, kinds in values.items():
                kind_rows = [f"{{{c_string(p)}, {member('shared::EvaluationKindEnum', k, where)}}}"
                             for p, k in kinds.items()]
                rows.append(f"{{{member('shared::LanguageEnum', language, where)}, "
                            f"{self.array('rows::EvaluationKindRow', kind_rows)}}}")
            return self.array("rows::EvaluationOverrideRow", rows)

        signatures = record.get("signatures", [])
        if len({tuple(s) for s in signatures}) != len(signatures):
            raise DataError(f"{where}: a signature is listed twice")
        signature_rows = [self.members("shared::DataTypeEnum", s, where) for s in signatures]
        product_rows = []
        for product in record.get("signature_products", []):
            if not isinstance(product, list) or len(product) < 2:
                raise DataError(f"{where}: a signature product lists the argument places "
                                "and the result place")
            places = []
            for place in product:
                if isinstance(place, str):
                    if not IDENTIFIER_RE.match(place):
                        raise DataError(f"{where}: {place!r} is no type group name")
                    places.append(f"{{{c_string(place)}, {{}}}}")
                elif isinstance(place, list) and place:
                    places.append(f"{{nullptr, {self.members('shared::DataTypeEnum', place, where)}}}")
                else:
                    raise DataError(f"{where}: a signature place is a type group or a "
                                    "list of types")
            product_rows.append(
                f"rows::SignatureProductRow({self.array('rows::TypeChoiceRow', places)})")
        builder = record.get("builder")
        if builder is not None:
            builder = self.builder(builder, where)
        source = record.get("signatures_from")
        if source is not None:
            if not isinstance(source, str) or not IDENTIFIER_RE.match(source):
                raise DataError(f"{where}: signatures_from is the name of a C++ function")
            if signatures:
                raise DataError(f"{where}: signatures and signatures_from exclude each other")
            if source not in self.signature_sources:
                self.signature_sources.append(source)
        doc_source = record.get("doc_from")
        if doc_source is not None:
            if not isinstance(doc_source, str) or not IDENTIFIER_RE.match(doc_source):
                raise DataError(f"{where}: doc_from is the name of a C++ function")
            if "doc" in record:
                raise DataError(f"{where}: doc and doc_from exclude each other")
            if doc_source not in self.doc_sources:
                self.doc_sources.append(doc_source)
        playgrounds = []
        for p in record.get("authored_slt_playgrounds", []):
            check_keys(p, {"snippet_name", "title"}, where)
            playgrounds.append(f"{{{c_string(p['snippet_name'])}, {c_string(p['title'])}}}")
        counts = record.get("window_argument_counts")
        if counts is not None and not (
                isinstance(counts, list) and len(counts) == 2
                and all(isinstance(c, int) and not isinstance(c, bool) and c >= 0 for c in counts)
                and counts[0] <= counts[1]):
            raise DataError(f"{where}: window_argument_counts is [least, most]")
        int32_rows = []
        for a in record.get("int32_arguments", []):
            check_keys(a, INT32_ARGUMENT_KEYS, where)
            if set(a) != INT32_ARGUMENT_KEYS:
                raise DataError(f"{where}: an int32 argument has a position, a label and a code")
            int32_rows.append(f"{{{c_string(text(a['position'], where))}, "
                              f"{c_string(text(a['label'], where))}, "
                              f"{c_string(text(a['code'], where))}}}")
        rule = record.get("result_rule")
        if rule is not None and not (isinstance(rule, str) and IDENTIFIER_RE.match(rule)):
            raise DataError(f"{where}: result_rule is the name of a rule")
        inference_rule = record.get("inference_rule")
        if inference_rule is not None and not (
                isinstance(inference_rule, str) and IDENTIFIER_RE.match(inference_rule)):
            raise DataError(f"{where}: inference_rule is the id of a type rule")
        dependency_rule = record.get("dependency_rule")
        if dependency_rule is not None and not (
                isinstance(dependency_rule, str) and IDENTIFIER_RE.match(dependency_rule)):
            raise DataError(f"{where}: dependency_rule is the id of a dependency rule")
        chained_display_name = record.get("chained_display_name")
        if chained_display_name is not None and not (
                isinstance(chained_display_name, str)
                and IDENTIFIER_RE.match(chained_display_name)):
            raise DataError(f"{where}: chained_display_name is the name of a function")
        stage_kind = record.get("stage_kind")
        if stage_kind is not None and stage_kind not in STAGE_KINDS:
            raise DataError(f"{where}: stage_kind is one of {sorted(STAGE_KINDS)}")
        literal_edge = record.get("literal_edge")
        if literal_edge is not None and literal_edge not in LITERAL_EDGES:
            raise DataError(f"{where}: literal_edge is one of {sorted(LITERAL_EDGES)}")
        if record.get("table_binding", False) is True and record.get("binding", False) is not True:
            raise DataError(f"{where}: table_binding is set on a binding only")
        doc = record.get("doc")
        fields = [
            c_string(record["name"]),
            self.present(record.get("aliases"), lambda v: self.texts(v, where)),
            optional_member("shared::FunctionCategoryEnum", record.get("category"), where),
            boolean(record.get("has_operator_form", False), where),
            "nullptr" if doc is None else self.function_doc(doc, f"{where}.doc"),
            self.array("rows::TemplateRow", template_rows),
            self.dialects(record.get("allowlist"), where),
            self.dialects(record.get("denylist"), where),
            self.present(record.get("positions"), lambda v: self.texts(v, where)),
            self.present(record.get("evaluation_kind"),
                         lambda v: self.members("shared::EvaluationKindEnum", v, where)),
            self.present(overrides, override_rows),
            member("shared::InferenceModeEnum", record.get("inference_mode", "UNSPECIFIED"), where),
            self.array("rows::SignatureRow", [f"rows::SignatureRow({s})" for s in signature_rows]),
            self.examples(record.get("examples", []), f"{where}.examples"),
            "nullptr" if builder is None else builder,
            self.texts(record.get("linked_operators", []), where),
            self.array("rows::PlaygroundRow", playgrounds),
            "nullptr" if source is None else f"&signatures::{source}",
            self.array("rows::SignatureProductRow", product_rows),
            "nullptr" if doc_source is None else f"&docs::{doc_source}",
            optional_text(rule, where),
            "false, 0, 0" if counts is None else f"true, {counts[0]}, {counts[1]}",
            self.array("rows::Int32ArgumentRow", int32_rows),
            boolean(record.get("operands_written_once", False), where),
            boolean(record.get("operands_written_repeatedly", False), where),
            boolean(record.get("float_operands_written_repeatedly", False), where),
            optional_text(record.get("operands_written_repeatedly_on"), where),
            optional_text(record.get("float_operands_written_repeatedly_on"), where),
            optional_text(record.get("interval_operands_written_repeatedly_on"), where),
            optional_text(record.get("computed_operands_written_repeatedly_on"), where),
            optional_text(inference_rule, where),
            optional_text(dependency_rule, where),
            optional_text(chained_display_name, where),
            boolean(record.get("chained_spread", False), where),
            boolean(record.get("binding", False), where),
            optional_text(stage_kind, where),
            optional_text(literal_edge, where),
            boolean(record.get("table_binding", False), where),
        ]
        return "{" + ",\n     ".join(fields) + "}"

    def builder(self, builder, where):
        """The row's builder: the address of the named function, or for a shared builder
        with constant arguments a lambda calling it with them; declares the function."""
        arguments = None
        if isinstance(builder, dict):
            check_keys(builder, {"name", "arguments"}, f"{where}.builder")
            arguments = builder.get("arguments")
            builder = builder.get("name")
            if not isinstance(arguments, list) or not arguments:
                raise DataError(f"{where}: builder arguments are a non-empty list")
        if not isinstance(builder, str) or not all(
                IDENTIFIER_RE.match(part) for part in builder.split("::")):
            raise DataError(f"{where}: builder is the name of a C++ function")
        space, _, name = builder.rpartition("::")
        space = f"lumora::translator::{space}" if space else None
        types, values = [], []
        for a in arguments or []:
            if isinstance(a, bool):
                types.append("bool")
                values.append(boolean(a, where))
            elif isinstance(a, int):
                types.append("int")
                values.append(str(a))
            elif isinstance(a, str):
                types.append("std::string_view")
                values.append(c_string(a))
            elif isinstance(a, dict):
                check_keys(a, {"enum"}, f"{where}.builder")
                enumerator = a.get("enum")
                if not isinstance(enumerator, str) or enumerator.count("::") < 1 or not all(
                        IDENTIFIER_RE.match(part) for part in enumerator.split("::")):
                    raise DataError(f"{where}: an enumeration argument names an enumerator "
                                    "as Type::Value")
                types.append(enumerator.rpartition("::")[0])
                values.append(enumerator)
            else:
                raise DataError(f"{where}: a builder argument is a text, a boolean, an integer or "
                                "an enumerator")
        declared = (space, name, tuple(types))
        if declared not in self.builders:
            self.builders.append(declared)
        target = f"::{space}::{name}" if space else f"trees::{name}"
        if arguments is None:
            return f"&{target}"
        return (f"+[](const sqlg::SqlgBuild& b) {{ return {target}(b, {', '.join(values)}); }}")

    def operator(self, record, where):
        if isinstance(record, dict):
            where = f"{where} ({record.get('name')})"
        check_keys(record, OPERATOR_KEYS, where)
        doc = record.get("doc")
        fields = [
            c_string(record["name"]),
            optional_text(record.get("display_name"), where),
            optional_member("shared::FunctionCategoryEnum", record.get("category"), where),
            self.texts(record.get("linked_functions", []), where),
            "nullptr" if doc is None else self.operator_doc(doc, f"{where}.doc"),
            self.examples(record.get("examples", []), f"{where}.examples"),
        ]
        return "{" + ",\n     ".join(fields) + "}"


def generate(chapter, source_name):
    check_keys(chapter, {"module", "section", "prepare", "includes", "functions", "operators"},
               source_name)
    includes = chapter.get("includes", [])
    if not isinstance(includes, list) or not all(
            isinstance(h, str) and HEADER_RE.match(h) for h in includes):
        raise DataError(f"{source_name}: includes is a list of header paths (a/b.hpp)")
    writer = Writer()
    functions = [writer.function(r, f"{source_name}: functions[{i}]")
                 for i, r in enumerate(chapter.get("functions", []))]
    operators = [writer.operator(r, f"{source_name}: operators[{i}]")
                 for i, r in enumerate(chapter.get("operators", []))]
    function_table = writer.array("rows::FunctionRow", functions)
    operator_table = writer.array("rows::OperatorRow", operators)
    section = chapter["section"]
    if not IDENTIFIER_RE.match(section):
        raise DataError(f"{source_name}: section is a C++ identifier")
    prepare = chapter.get("prepare")
    if prepare is not None and not (isinstance(prepare, str) and IDENTIFIER_RE.match(prepare)):
        raise DataError(f"{source_name}: prepare is the name of a C++ function")
    lines = [
        f"// Generated by scripts/gen_catalogue_tables.py from {source_name}; do not edit.",
        "",
        '#include "lumora/_engine/components/translator/catalogue/catalogue_rows.hpp"',
        '#include "lumora/_engine/datamodel/functions/registry.hpp"',
        *[f'#include "{h}"' for h in includes],
        "",
    ]
    for space, name, types in writer.builders:
        if space:
            parameters = ", ".join(("const lumora::sqlg::SqlgBuild&",) + types)
            lines += [f"namespace {space} {{",
                      f"lumora::datamodel::SqlglotBuilder::result_type {name}({parameters});",
                      f"}}  // namespace {space}", ""]
    lines += ["namespace lumora::translator::functions {", ""]
    trees = [(name, types) for space, name, types in writer.builders if not space]
    if trees:
        lines.append("namespace trees {")
        for b, types in trees:
            parameters = ", ".join(("const sqlg::SqlgBuild&",) + types)
            lines.append(f"datamodel::SqlglotBuilder::result_type {b}({parameters});")
        lines += ["}  // namespace trees", ""]
    if writer.signature_sources:
        lines.append("namespace signatures {")
        for f in writer.signature_sources:
            lines.append(f"datamodel::FunctionSignatures {f}();")
        lines += ["}  // namespace signatures", ""]
    if writer.doc_sources:
        lines.append("namespace docs {")
        for f in writer.doc_sources:
            lines.append(f"datamodel::FunctionDoc {f}();")
        lines += ["}  // namespace docs", ""]
    if prepare:
        lines += ["namespace prepare {", f"void {prepare}();", "}  // namespace prepare", ""]
    lines += ["namespace {", ""]
    lines += writer.arrays
    lines += [
        "",
        f"void load_{section}_rows() {{",
        *([f"  prepare::{prepare}();"] if prepare else []),
        f"  rows::register_rows(rows::ChapterRows{{{function_table}, {operator_table}}});",
        "}",
        "",
        "}  // namespace",
        "",
        f"LUMORA_CATALOGUE_CHAPTER({c_string(chapter['module'])}, {c_string(section)}, "
        f"&load_{section}_rows);",
        "",
        "}  // namespace lumora::translator::functions",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    with open(args.input, encoding="utf-8") as f:
        chapter = json.load(f)
    name = args.input.replace("\\", "/").split("/")[-1]
    try:
        source = generate(chapter, name)
    except (DataError, KeyError) as e:
        print(f"gen_catalogue_tables.py: {e}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(source)
    return 0


if __name__ == "__main__":
    sys.exit(main())
