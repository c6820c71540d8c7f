// The interpreter's C API with its sizes in Py_ssize_t. Include this before any Qt header: Qt's
// "slots" macro breaks the interpreter's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
