// The Chunk methods that write the chunk's products to files (cameras, point clouds, the model,
// the tiled model, the orthomosaic, the DEM and the report); the Chunk type takes them into its
// method table. Paths are used as the script gives them; the labels that fill a path's template
// fields are made single file names by the tasks.
#pragma once

#include <array>

#include "scripting/python_api.h"

class Chunk;
class CoordinateSystem;

namespace scripting {

// The methods, ended by the table's terminator; valid for the program's lifetime.
PyMethodDef* chunkExportMethods();

// The file coordinates of the point and model exports and the model import: a CoordinateSystem
// object (may be null: none given) or else the chunk's system (the local one when the chunk's is
// local or unset); a given shift of three numbers is stored negated. False with TypeError
// "expected CoordinateSystem object" or "shift should be a 3-element vector"; the outputs may then
// be partly set.
bool outputCoordinates(PyObject* projection, PyObject* shift, const Chunk& chunk,
                       CoordinateSystem& coordinates, std::array<double, 3>& taskShift);

}  // namespace scripting
