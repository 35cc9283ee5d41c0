"""The compiler engine: every module of the package is native code in _core."""

from lumora._engine import _core

__version__ = _core.__version__
