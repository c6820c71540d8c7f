// The Model type's rendering methods: the bound model seen from a camera pose (a 4x4 Matrix from
// camera to chunk coordinates) through a Calibration, as a new Image of the calibration's size:
// colour (RGBA), coverage mask, camera-space depth, or camera-space normals (RGB). Pixel centres
// lie at whole pixel positions (half a pixel is taken off the projection). None when the model has
// no faces.
#pragma once

#include "scripting/python_api.h"

namespace scripting {
namespace model_rendering {

// Method bodies of the type's table, keywords transform and calibration. TypeError "expected 4x4
// Matrix" for another transform (checked first), "expected Calibration object" for another
// calibration.
PyObject* renderImage(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* renderMask(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* renderDepth(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* renderNormalMap(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace model_rendering
}  // namespace scripting
