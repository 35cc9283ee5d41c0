"""Modules of lumora._engine are bound on first use: import makes the module objects only,
and a module behaves as though bound at import from its first use on. Each case runs in an
interpreter of its own, where nothing has touched the modules yet."""

import subprocess
import sys
import textwrap

import pytest

import lumora._engine as engine


def run_fresh(code):
    # -S: no site module, so that what the import itself loads is all there is.
    out = subprocess.run(
        [sys.executable, "-S", "-c", textwrap.dedent(code)], capture_output=True, text=True
    )
    assert out.returncode == 0, out.stderr
    return out.stdout


def test_import_loads_no_other_python_module():
    # The enumeration classes, and the enum, re and textwrap modules under them, wait for
    # the first module that needs them.
    out = run_fresh(
        """
        import sys
        before = set(sys.modules)
        import lumora._engine
        print(sorted(n for n in set(sys.modules) - before if not n.startswith("lumora")))
        """
    )
    assert out.strip() == "[]"


FIRST_USES = {
    "attribute read": """
        from lumora._engine.shared import utils
        waiting = '__getattr__' in vars(utils)
        read = utils.is_like
        print(waiting, callable(read), not {'__getattr__', '__dir__'} & set(vars(utils)))
        """,
    "from-import of a name": """
        from lumora._engine.shared.enums import DataTypeEnum
        print(DataTypeEnum.INT.value == 'INT', True, True)
        """,
    "dir": """
        import lumora._engine.shared.events as events
        names = dir(events)
        print(names == sorted(vars(events)), '__getattr__' not in names, 'sanitize_sql_for_logging' in names)
        """,
    "docstring before any use": """
        import lumora._engine.shared.debug.types as types
        print(types.__doc__.startswith('Debug logging types'), '__getattr__' in vars(types),
              types.DebugLevel.__name__ == 'DebugLevel')
        """,
    "missing name": """
        import lumora._engine.shared.utils as utils
        try:
            utils.no_such_name
        except AttributeError as e:
            first = str(e)
        try:
            utils.no_such_name
        except AttributeError as e:
            second = str(e)
        print(first == second == "module 'lumora._engine.shared.utils' has no attribute "
              "'no_such_name'", hasattr(utils, 'is_like'), '__getattr__' not in vars(utils))
        """,
    "attribute set before binding": """
        import lumora._engine.shared.utils as utils
        utils.is_like = 'replaced'
        utils.extra = 1
        print(utils.is_like == 'replaced', utils.extra == 1, callable(utils.remove_nones))
        """,
    "enumeration value from another module": """
        import sys
        from lumora._engine.datamodel.functions import ordering
        first = ordering.get_display_order()[0]
        enums = sys.modules['lumora._engine.shared.enums']
        print(type(first) is enums.FunctionCategoryEnum, type(first).__module__ == enums.__name__,
              first in list(enums.FunctionCategoryEnum))
        """,
    "threads at once": """
        import threading
        import lumora._engine.shared.enums as enums
        seen = []
        start = threading.Barrier(8)
        def read():
            start.wait()
            seen.append(len(enums.DataTypeEnum))
        threads = [threading.Thread(target=read) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(len(seen) == 8, len(set(seen)) == 1, seen[0] > 10)
        """,
}


@pytest.mark.parametrize("case", FIRST_USES, ids=list(FIRST_USES))
def test_first_use_binds_the_module(case):
    assert run_fresh(FIRST_USES[case]).split() == ["True", "True", "True"]


def test_binding_rules_hold_for_every_module():
    # Binds every module that is still waiting: no lazy module registers a C++ class or an
    # exception translator or sets its docstring, and each enumeration is made where it is
    # declared to be.
    assert engine._core._lazy_binding_faults() == []
