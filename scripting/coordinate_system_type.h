// The scripting module's coordinate reference system, held by value: made from WKT or an
// authority identifier, it converts points between geocentric coordinates and the system and
// gives the local frame at a point. A system taken from a chunk is a copy.
#pragma once

#include "scripting/python_api.h"

class CoordinateSystem;

namespace scripting {

// The CoordinateSystem type (borrowed; null when it cannot be built).
PyTypeObject* coordinateSystemType();
// The system of a CoordinateSystem (or subclass) object, else null; never raises.
CoordinateSystem* asCoordinateSystem(PyObject* object);
// A new CoordinateSystem object holding a copy (null with the interpreter's error).
PyObject* newCoordinateSystemObject(const CoordinateSystem& crs);

}  // namespace scripting
