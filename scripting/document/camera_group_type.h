// CameraGroup: one camera group of a chunk. The object shares the group with the document, so a
// group removed from its chunk stays readable and editable through it. Objects compare by the
// group they stand for and have no hash.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class CameraGroup;

namespace scripting {

PyTypeObject* cameraGroupType();
// The group of a CameraGroup (or subclass) object, else null; never raises.
std::shared_ptr<CameraGroup> asCameraGroup(PyObject* object);
// A CameraGroup object bound to group (new reference; null with the error).
PyObject* newCameraGroupObject(const std::shared_ptr<CameraGroup>& group);

}  // namespace scripting
