// Camera: one camera of a chunk in one frame, owned by its objects, so a camera removed from its
// chunk stays readable and editable through them; CameraReference and CameraOffset: the camera's
// measured reference data and the chunk's offset of the camera from the GPS antenna. Cameras
// compare by the per-frame camera and hash to their key; the other two keep identity.
// The creator and unwrapper of Camera are declared with the module's types (module_types.h).
#pragma once

#include <memory>

#include "scripting/python_api.h"

class Camera;
class Chunk;

namespace scripting {

PyTypeObject* cameraReferenceType();
PyTypeObject* cameraOffsetType();
// A CameraReference object for camera's reference data (new reference; null with the error).
PyObject* newCameraReferenceObject(const std::shared_ptr<Camera>& camera);
// A CameraOffset object for chunk's camera offset (new reference; null with the error).
PyObject* newCameraOffsetObject(const std::shared_ptr<Chunk>& chunk);

}  // namespace scripting
