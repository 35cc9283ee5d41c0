"""The package imports from the build tree and reports its version."""

import lumora._engine


def test_package_imports():
    assert lumora._engine.__version__ == "0.1.0"


def test_import_and_parse_do_not_load_duckdb():
    # DuckDB is loaded on first use: importing the package and parsing a request never map it.
    import subprocess
    import sys

    code = (
        "import lumora._engine\n"
        "from lumora._engine.components.parser import parser_native\n"
        "parser_native.parse_query('SELECT 1 AS A')\n"
        "maps = open('/proc/self/maps').read()\n"
        "print('libduckdb' in maps)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"
