// The scripting module's vector: any number of doubles (the size may change at run time), with
// components by name (x, y, z, w) and by index, arithmetic with vectors and numbers, the dot
// product, norms and normalisation. Every point the module hands out is one.
#pragma once

#include <vector>

#include "scripting/python_api.h"

namespace scripting {

// The Vector type (borrowed; null when it cannot be built).
PyTypeObject* vectorType();
// The components of a Vector (or subclass) object, else null; never raises.
std::vector<double>* asVector(PyObject* object);
// New Vector objects holding copies; null with the interpreter's error.
PyObject* newVector3(double x, double y, double z);
PyObject* newVector2(double x, double y);
PyObject* newVectorObject(const std::vector<double>& values);

}  // namespace scripting
