"""The engine allocates its values privately: the interpreter's malloc and the C++
operator new that the engine's libraries bind to stay the host's own."""

import ctypes

import lumora._engine._core as core
import lumora._engine.libs.antlr.native_parser as native_parser
from lumora._engine.components import orchestrator
from lumora._engine.shared import context_vars, user_context_vars


def address(library, name):
    return ctypes.cast(getattr(library, name), ctypes.c_void_p).value


def test_allocation_functions_stay_the_hosts_after_a_request():
    context_vars.reset_context_vars()
    user_context_vars.set_user_context({"id": "test", "project_id": "local"})
    orchestrator.query_lu_helper("SELECT 1 AS one", "DUCKDB", "SQLGLOT", reference="default")
    libc = ctypes.CDLL("libc.so.6")
    libstdcxx = ctypes.CDLL("libstdc++.so.6")
    # Each extension module resolves malloc, operator new and delete through its own
    # libraries: an allocator linked among them ahead of the C and C++ libraries would
    # take them over.
    for module in (core, native_parser):
        extension = ctypes.CDLL(module.__file__)
        for name in ("malloc", "free", "realloc", "calloc"):
            assert address(extension, name) == address(libc, name), (module.__name__, name)
        for name in ("_Znwm", "_ZdlPv", "_ZdlPvm"):
            assert address(extension, name) == address(libstdcxx, name), (module.__name__, name)
