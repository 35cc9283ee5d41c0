"""Arguments of the bound functions: what they take, and the errors for what they do not."""

import importlib
import sys

import pytest

import lumora._engine as engine
import lumora._engine._core as core
import lumora._engine.libs.antlr.native_parser  # noqa: F401  (its functions are walked too)
from lumora._engine.components import orchestrator as orch
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import DataTypeEnum, LanguageEnum

BINDING_TEXTS = ("pybind11", "PYBIND11", "incompatible function arguments",
                 "incompatible constructor arguments", "Unable to cast")
TAKES_ANYTHING = {"object", "handle"}


def is_bound(f):
    return type(f).__name__ == "builtin_function_or_method" and type(
        getattr(f, "__self__", None)).__name__ == "PyCapsule"


def bound_functions():
    """Every pybind11 function of the package's modules and of the classes they hold."""
    core._lazy_binding_faults()  # binds every module
    found, seen = [], set()
    for module_name in sorted(n for n in sys.modules if n.startswith("lumora._engine")):
        for name, value in list(vars(sys.modules[module_name]).items()):
            if is_bound(value) and id(value) not in seen:
                seen.add(id(value))
                found.append((f"{module_name}.{name}", value))
            if isinstance(value, type) and id(value) not in seen:
                seen.add(id(value))
                for attr, member in vars(value).items():
                    f = member
                    if isinstance(member, (staticmethod, classmethod)):
                        f = member.__func__
                    elif isinstance(member, property):
                        f = member.fget
                    elif type(member).__name__ == "instancemethod":
                        f = member.__func__
                    if is_bound(f) and id(f) not in seen:
                        seen.add(id(f))
                        found.append((f"{module_name}.{value.__name__}.{attr}", f))
    return found


def split_parameters(signature_line):
    inner = signature_line[signature_line.index("(") + 1:signature_line.rindex(") ->")]
    items, depth, current, quote = [], 0, "", None
    for ch in inner:
        if quote:
            current += ch
            quote = None if ch == quote else quote
            continue
        if ch in "'\"":
            quote = ch
        depth += ch in "[(<{"
        depth -= ch in "])>}"
        if ch == "," and depth == 0:
            items.append(current.strip())
            current = ""
            continue
        current += ch
    if current.strip():
        items.append(current.strip())
    return items


def first_typed_parameter(f):
    """(position or None when keyword-only, name, type text) of the first parameter that
    does not take any object, from the signature pybind11 writes first in the docstring."""
    keyword_only = False
    position = 0
    for item in split_parameters(f.__doc__.splitlines()[0]):
        if item in ("*", "/") or item.startswith("*"):
            keyword_only = keyword_only or item != "/"
            continue
        name, _, rest = item.partition(": ")
        type_text = rest.split(" = ")[0] if rest else "object"
        if type_text not in TAKES_ANYTHING:
            return (None if keyword_only else position), name, type_text
        position += 1
    return None


class Wrong:
    """A value no typed parameter takes."""


def test_every_bound_function_names_the_parameter_of_a_wrong_typed_argument():
    checked = []
    for qualified, f in bound_functions():
        typed = first_typed_parameter(f)
        if typed is None:
            continue
        position, name, type_text = typed
        if position is None:
            call = lambda: f(**{name: Wrong()})  # noqa: E731
        else:
            call = lambda: f(*([None] * position), Wrong())  # noqa: E731
        with pytest.raises(TypeError) as info:
            call()
        message = str(info.value)
        shown = f"argument {position + 1}" if name.startswith("arg") and name[3:].isdigit() else f"'{name}'"
        assert shown in message and "not Wrong" in message, (qualified, message)
        # A constructor is named by its class, a method by its class and name.
        shown_function = qualified.split(".")[-2] + "()" if f.__name__ == "__init__" else f.__name__ + "()"
        assert shown_function in message, (qualified, message)
        assert not any(text in message for text in BINDING_TEXTS), (qualified, message)
        checked.append(qualified)
    # The walk reached the modules of every area and the native parser module.
    for area in ("shared.", "datamodel.", "components.parser.", "components.translator.",
                 "components.orchestrator.", "libs.antlr.native_parser."):
        assert any(f"lumora._engine.{area}" in q for q in checked), area


@pytest.mark.parametrize(
    "kwargs, error, parts",
    [
        ({"options": "abc"}, TypeError, ["query_lu_helper(): argument 'options'", "a list of str, not str"]),
        ({"optimize": 5}, TypeError, ["argument 'optimize' must be str, not int"]),
        ({"reference": 5}, TypeError, ["argument 'reference' must be str, not int"]),
        ({"language": "duckdb"}, TypeError,
         ["argument 'language' must be a LanguageEnum member or one of 'OMREL'", "'DUCKDB'", "not 'duckdb'"]),
        ({"emitter": 3}, TypeError, ["argument 'emitter' must be a SqlEmitter member or one of 'JINJA', 'SQLGLOT', not int"]),
        ({"query": "SELECT '\ud800' AS one"}, ValueError,
         ["argument 'query' must be valid Unicode text; it holds a lone surrogate at index 8"]),
        ({"query": b"SELECT 1"}, None, []),
        ({"query": None}, TypeError, ["argument 'query' must be str, not None"]),
        ({"transform_funcs": 3}, TypeError, ["argument 'transform_funcs' must be dict, not int"]),
    ],
)
def test_request_entry_arguments(local_caller, kwargs, error, parts):
    args = {"query": "SELECT 1 AS one", "language": "DUCKDB", "emitter": "SQLGLOT",
            "reference": "default", **kwargs}
    for entry in (orch.query_lu_helper, orch.safe_query_lu_helper):
        if error is None:
            entry(**args)
            continue
        with pytest.raises(error) as info:
            entry(**args)
        for part in parts:
            assert part.replace("query_lu_helper", entry.__name__) in str(info.value)


def test_request_entry_takes_enumeration_texts_as_members(local_caller):
    by_text = orch.query_lu_helper("SELECT 1 AS one", "TRINO", "JINJA", reference="default")
    by_member = orch.query_lu_helper("SELECT 1 AS one", LanguageEnum.TRINO, SqlEmitter.JINJA,
                                     reference="default")
    assert by_text["data"]["default"]["query_sql"] == by_member["data"]["default"]["query_sql"]


def test_enumeration_arguments_take_members_values_and_printed_forms():
    levels = importlib.import_module("lumora._engine.components.translator.sqlg.optimization.levels")
    level = levels.SqlgOptimizationLevel.FLAT_COLLAPSED
    expected = levels.pipeline_step_names(level)
    # The value, the name and the printed forms, as from_string reads them.
    for given in ("flat_collapsed", "FLAT_COLLAPSED", "SqlgOptimizationLevel.FLAT_COLLAPSED",
                  "<SqlgOptimizationLevel.FLAT_COLLAPSED: 'flat_collapsed'>"):
        assert levels.pipeline_step_names(given) == expected, given
    # Other case and other texts are refused, naming every value.
    for given in ("Flat_Collapsed", "flat collapsed", ""):
        with pytest.raises(TypeError) as info:
            levels.pipeline_step_names(given)
        assert ("one of 'none', 'flat', 'flat_collapsed', 'flat_collapsed_pruned', "
                "'flat_collapsed_opt', not " + repr(given)) in str(info.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: m.match_signature("ABS", ["INT"]), "match_signature() missing required argument 'signatures'"),
        (lambda m: m.match_signature("ABS", [], [], 4), "match_signature() takes 3 positional arguments but 4 were given"),
        (lambda m: m.match_signature("ABS", [], [], other=1), "match_signature() got an unexpected keyword argument 'other'"),
        # An item of a list argument is named by its place.
        (lambda m: m.match_signature("ABS", ["INT"], [("INT",), ("INT", "BOGUS")]),
         "argument 'signatures'[1][1] must be a DataTypeEnum member or one of 'EXCEPTION'"),
        (lambda m: m.match_signature("ABS", ["INT", 3], []), "argument 'param_types'[1] must be str, not int"),
    ],
)
def test_argument_shape_errors(call, message):
    inference = importlib.import_module("lumora._engine.components.translator.inference")
    with pytest.raises(TypeError) as info:
        call(inference)
    assert message in str(info.value)


@pytest.mark.parametrize(
    "module, function, args, expected",
    [
        ("components.translator.inference", "match_signature",
         ("ABS", [DataTypeEnum.INT], [(DataTypeEnum.INT, DataTypeEnum.INT)]), "ABS.INT.INT"),
        ("components.translator.inference", "_equivalent_types", (DataTypeEnum.VARCHAR, DataTypeEnum.SQLSOURCE), True),
        ("shared.jinja", "get_data_type_string", (DataTypeEnum.INT, LanguageEnum.DUCKDB), "INTEGER"),
        ("components.actions.feature_ddl", "is_serving_prepared_statement_schema_type", (DataTypeEnum.VARCHAR,), True),
        ("shared.enums", "DataTypeEnum.type_to_typelist", (DataTypeEnum.INT,), DataTypeEnum.ARRAYINT),
        ("shared.enums", "DataTypeEnum.typelist_to_type", (DataTypeEnum.ARRAYINT,), DataTypeEnum.INT),
    ],
)
def test_data_type_arguments_take_members_and_texts_alike(module, function, args, expected):
    target = importlib.import_module("lumora._engine." + module)
    for part in function.split("."):
        target = getattr(target, part)

    def as_text(value):
        if isinstance(value, (list, tuple)):
            return type(value)(as_text(item) for item in value)
        return value.value if isinstance(value, (DataTypeEnum, LanguageEnum)) else value

    assert target(*args) == expected
    assert target(*as_text(args)) == expected


# The public functions of each module's header whose arguments and results are plain
# values, as the module's dotted path reaches them.
PLAIN_VALUE_FUNCTIONS = {
    "components.translator.sqlg.optimization.levels": [
        "pipeline_for_level", "normalize_sqlg_optimization_level", "parse_sqlg_optimization_level",
        "inject_optimize_option",
    ],
    "components.actions.utils": [
        "get_registry_db_prefix", "query_duckdb", "query_duckdb_local", "query_dict_with_duckdb",
        "numpy_to_python_type", "postprocess_query_sql",
    ],
}


@pytest.mark.parametrize("module", sorted(PLAIN_VALUE_FUNCTIONS))
def test_plain_value_functions_are_reachable_under_the_module_path(module):
    imported = importlib.import_module("lumora._engine." + module)
    missing = [name for name in PLAIN_VALUE_FUNCTIONS[module] if not callable(getattr(imported, name, None))]
    assert missing == []


def test_optimisation_pipelines_and_the_actions_utilities():
    levels = importlib.import_module("lumora._engine.components.translator.sqlg.optimization.levels")
    flat = levels.pipeline_for_level(levels.SqlgOptimizationLevel.FLAT)
    assert flat is levels.pipeline_for_level("flat") is levels.SQLG_OPTIMIZATION_PIPELINES[levels.SqlgOptimizationLevel.FLAT]
    assert [step.name for step in flat] == levels.pipeline_step_names("flat")
    assert levels.pipeline_for_level("none") == ()
    assert [len(levels.pipeline_for_level(level)) for level in levels.SqlgOptimizationLevel] == [0, 1, 4, 5, 5]

    utils = importlib.import_module("lumora._engine.components.actions.utils")
    assert utils.get_registry_db_prefix() == "registry_db"
    rows = utils.query_dict_with_duckdb(
        [{"a": 2, "b": "y"}, {"a": 1, "b": None}], "SELECT a, b, [a, a + 1] AS l FROM data_table ORDER BY a")
    assert rows == [{"a": 1, "b": None, "l": [1, 2]}, {"a": 2, "b": "y", "l": [2, 3]}]
    assert utils.numpy_to_python_type({"k": (1, (2, [3])), "s": "t"}) == {"k": [1, [2, [3]]], "s": "t"}
    assert utils.postprocess_query_sql(
        "DATAFUSION", "SELECT \"X\", 'Y', `Z` FROM T", emitter="SQLGLOT") == "select \"x\", 'Y', `Z` from t"
    with pytest.raises(engine.ApplicationException) as info:
        utils.postprocess_query_sql(LanguageEnum.DUCKDB, "SELECT 1")
    assert info.value.code == "EMITTER-REQUIRED"
