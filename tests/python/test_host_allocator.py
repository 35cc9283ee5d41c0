"""The extension allocates the engine's C++ blocks through an operator new of its own and
leaves the host's allocators alone: the interpreter's malloc, and the shared C++ runtime's
operator new that other extensions of the process use. Every C++ block made inside the
module is freed inside it, so another C++ extension loaded beside it, before or after,
keeps working, and both survive requests, errors and the end of the process."""

import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import lumora._engine._core as core
import lumora._engine.libs.antlr.native_parser as native_parser

BUILD = pathlib.Path(os.environ.get("LUMORA_BUILD_DIR", "build"))
NEIGHBOUR_DIR = BUILD / "python_test_modules"
# The allocation functions of the C++ runtime (operator new and delete in their forms).
CXX_ALLOCATION = ("_Znwm", "_Znam", "_ZdlPv", "_ZdaPv", "_ZdlPvm", "_ZnwmSt11align_val_t",
                  "_ZdlPvSt11align_val_t")


def address(library, name):
    return ctypes.cast(getattr(library, name), ctypes.c_void_p).value


def dynamic_symbols(path):
    """(defined, undefined) names of a shared object's dynamic symbol table."""
    out = subprocess.run(["readelf", "--dyn-syms", "-W", str(path)], check=True,
                         capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":") or fields[0] == "Num:":
            continue
        name = fields[7].split("@")[0]
        (undefined if fields[6] == "UND" else defined).add(name)
    return defined - {""}, undefined - {""}


def needed(path):
    out = subprocess.run(["readelf", "-d", "-W", str(path)], check=True, capture_output=True,
                         text=True).stdout
    return [line.split("[")[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def test_malloc_stays_the_interpreters():
    # The process's malloc: the C library's, or the sanitizer's when one is preloaded.
    preloaded = [lib for lib in os.environ.get("LD_PRELOAD", "").split(":") if "libasan" in lib]
    process = ctypes.CDLL(preloaded[0] if preloaded else "libc.so.6")
    extension = ctypes.CDLL(core.__file__)
    for name in ("malloc", "free", "realloc", "calloc"):
        assert address(extension, name) == address(process, name), name


@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf is not installed")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer build keeps the shared C++ runtime")
@pytest.mark.parametrize("module, entry", [(core, "PyInit__core"),
                                           (native_parser, "PyInit_native_parser")])
def test_module_exports_its_entry_alone_and_imports_no_cxx_allocation(module, entry):
    defined, undefined = dynamic_symbols(module.__file__)
    assert defined == {entry}
    assert not undefined & set(CXX_ALLOCATION)
    # The C++ runtime is inside the module: a shared one would bring its own operator new.
    assert not any(name.startswith("libstdc++") for name in needed(module.__file__))


# One process: the neighbour and the engine, loaded in the given order, interleaved over
# requests on both emitters, engine errors and neighbour errors, then everything released.
# LUMORA_ALLOCATOR_CHECK makes each operator delete of the module abort unless its own
# allocator made the block.
SCRIPT = textwrap.dedent("""
    import gc, sys
    first, second = sys.argv[1:3]
    mods = {}
    def load(name):
        if name == "neighbour":
            import cxx_neighbour
            mods[name] = cxx_neighbour
        else:
            from lumora._engine.components import orchestrator
            from lumora._engine.shared import context_vars, user_context_vars
            from lumora._engine.libs.antlr import native_parser
            mods[name] = (orchestrator, context_vars, user_context_vars, native_parser)
    load(first)
    load(second)
    neighbour = mods["neighbour"]
    orchestrator, context_vars, user_context_vars, native_parser = mods["engine"]
    results = []
    for i in range(3):
        neighbour.keep("n%d" % i)
        for emitter in ("SQLGLOT", "JINJA"):
            context_vars.reset_context_vars()
            user_context_vars.set_user_context({"id": "test", "project_id": "local"})
            answer = orchestrator.query_lu_helper("SELECT %d AS one" % i, "DUCKDB", emitter,
                                                  reference="default")
            results.append(answer["data"]["default"]["query_sql"])
        try:
            orchestrator.query_lu_helper("SELECT ((( FROM", "DUCKDB", "SQLGLOT",
                                         reference="default")
        except Exception as error:
            assert type(error).__module__.startswith("lumora"), type(error)
        else:
            raise AssertionError("the engine accepted a broken request")
        try:
            neighbour.fail("x" * 40)
        except RuntimeError as error:
            assert str(error) == "neighbour: " + "x" * 40
        tree = native_parser.ASTBuilder().parse("SELECT %d AS one" % i, "multiStatement")
        assert tree.nodes
        del tree
    assert neighbour.keep("end").startswith("n0#0n1#1n2#2")
    assert all("ONE" in sql for sql in results), results
    assert neighbour.release() == 4
    del results, mods, orchestrator, native_parser
    gc.collect()
    print("ok")
""")


@pytest.mark.skipif(not NEIGHBOUR_DIR.is_dir(), reason="the neighbour module is not built")
@pytest.mark.parametrize("order", [("neighbour", "engine"), ("engine", "neighbour")])
def test_engine_and_a_neighbour_cxx_extension_share_a_process(order):
    env = dict(os.environ, LUMORA_ALLOCATOR_CHECK="1",
               PYTHONPATH=os.pathsep.join([str(NEIGHBOUR_DIR), *sys.path]))
    run = subprocess.run([sys.executable, "-c", SCRIPT, *order], env=env, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.strip() == "ok"
    assert "did not allocate" not in run.stderr
