// The scripting module's dense matrix: rows x columns doubles, with determinant and inverse up to
// 4 x 4, transposition, rows and columns as vectors, homogeneous point and direction transforms,
// element access, sums, differences and products. Rotations (3 x 3) and transforms (4 x 4) that
// other script types hand out are ones.
#pragma once

#include <vector>

#include "scripting/python_api.h"

namespace scripting {

// A Matrix: rows x columns values, row by row; values holds rows * columns of them.
struct MatrixRecord {
    int rows = 0;
    int columns = 0;
    std::vector<double> values;
};

// The Matrix type (borrowed; null when it cannot be built).
PyTypeObject* matrixType();
// The record of a Matrix (or subclass) object, else null; never raises.
MatrixRecord* asMatrix(PyObject* object);
// New Matrix objects (null with the interpreter's error): all zero, or copies of 3 x 3 and 4 x 4
// row-major arrays.
PyObject* newZeroMatrixObject(int rows, int columns);
PyObject* newMatrixObject(const double values[9]);
PyObject* newMatrix4Object(const double values[16]);

}  // namespace scripting
