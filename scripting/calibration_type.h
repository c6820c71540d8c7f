// The scripting module's camera calibration, held by value: the model, image size, focal lengths,
// principal point, skew and distortion coefficients, loaded from and saved to the program's XML
// and four outside formats, and used to project, unproject and measure points.
#pragma once

#include "camera/calibration.h"
#include "scripting/python_api.h"

namespace scripting {

// The Calibration type (borrowed; null when it cannot be built).
PyTypeObject* calibrationType();
// The calibration of a Calibration (or subclass) object, else null; never raises.
Calibration* asCalibration(PyObject* object);
// A new Calibration object holding a copy; null with the interpreter's error.
PyObject* newCalibrationObject(const Calibration& calibration);

}  // namespace scripting
