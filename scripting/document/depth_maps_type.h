// DepthMaps: a frame's depth maps as a read-and-delete mapping keyed by Camera objects, or a
// script's own empty set of no frame; DepthMap: one camera's depth map with its calibration and
// its float depth image. Neither compares or hashes but by identity.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class DepthMap;
class DepthMaps;

namespace scripting {

PyTypeObject* depthMapsType();
PyTypeObject* depthMapType();
// The set of a DepthMaps object (or subclass), else null; never raises.
std::shared_ptr<DepthMaps> asDepthMaps(PyObject* object);
// The depth map of a DepthMap object (or subclass), else null; never raises.
std::shared_ptr<DepthMap> asDepthMap(PyObject* object);
// New objects (new references; null with the interpreter's error).
PyObject* newDepthMapsObject(const std::shared_ptr<DepthMaps>& maps);
PyObject* newDepthMapObject(const std::shared_ptr<DepthMap>& map);

}  // namespace scripting
