/* The module lumora._engine.libs.antlr.native_parser. Its classes and functions are
   compiled into lumora._engine._core with the rest of the engine (the parse-tree bridge
   there casts its records to the engine's own types), which hands over the function that
   makes the module. This file holds no C++: nothing allocated here crosses to the engine. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

PyMODINIT_FUNC PyInit_native_parser(void) {
  PyObject* core = PyImport_ImportModule("lumora._engine._core");
  if (core == NULL) return NULL;
  PyObject* capsule = PyObject_GetAttrString(core, "_native_parser_init");
  Py_DECREF(core);
  if (capsule == NULL) return NULL;
  void* init = PyCapsule_GetPointer(capsule, "lumora._engine._core._native_parser_init");
  Py_DECREF(capsule);
  if (init == NULL) return NULL;
  return ((PyObject * (*)(void)) init)();
}
