"""The compiler engine: every module of the package is native code in _core."""

import sys as _sys
import posix as _posix

# The extension (the engine, the C++ runtime inside it) and the C libraries it brings are
# loaded with lazy binding: a function they call from another library is looked up on its
# first call, not all of them at load, and an import calls few of them. Python's own default binds
# everything at load (RTLD_NOW); it is restored at once for whatever loads next.
_flags = _sys.getdlopenflags()
_sys.setdlopenflags((_flags & ~_posix.RTLD_NOW) | _posix.RTLD_LAZY)
try:
    from lumora._engine import _core
finally:
    _sys.setdlopenflags(_flags)
del _sys, _posix, _flags

__version__ = _core.__version__
