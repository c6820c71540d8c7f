// Sensor: one sensor (calibration group) of a chunk, shared with the document: image size, pixel
// size, focal length, projection type, the user and adjusted calibrations and the fixed flag.
// Calibrations are copied in and out. Objects compare by the sensor and have no hash.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class Sensor;

namespace scripting {

PyTypeObject* sensorType();
// The sensor of a Sensor (or subclass) object, else null; never raises.
std::shared_ptr<Sensor> asSensor(PyObject* object);
// A Sensor object bound to sensor (new reference; null with the error).
PyObject* newSensorObject(const std::shared_ptr<Sensor>& sensor);

}  // namespace scripting
