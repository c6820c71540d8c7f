// Region: a value copy of a chunk's oriented box (rotation, centre, size), as chunks hand it out
// and take it back; and the one rule by which Region and Viewpoint accept a 3 x 3 rotation.
#pragma once

#include "numerics/matrix.h"
#include "scripting/python_api.h"

namespace scripting {

PyTypeObject* regionType();
// The region of a Region (or subclass) object, else null; never raises.
Region* asRegion(PyObject* object);
// A Region object holding a copy (new reference; null with the error).
PyObject* newRegionObject(const Region& region);

// A rotation from a script value: a 3 x 3 Matrix is copied element for element, nested sequences
// of three times three numbers are taken as the columns. -1 with TypeError "expected 3x3 matrix"
// for anything else, out unchanged.
int toRotation3x3(PyObject* value, matrix3<double>& out);

}  // namespace scripting
