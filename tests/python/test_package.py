"""The package imports from the build tree and reports its version."""

import lumora._engine


def test_package_imports():
    assert lumora._engine.__version__ == "0.1.0"
