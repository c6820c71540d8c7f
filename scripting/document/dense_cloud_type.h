// DenseCloud: a frame's dense point cloud, or a script's own cloud that belongs to no frame. The
// point edits are the cloud's undoable edits, as the dense-cloud tools make them; ground
// classification and selection by masks run their tasks on the owning frame through the
// processing road. Clouds compare by the bound cloud and have no hash.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class DenseCloud;

namespace scripting {

PyTypeObject* denseCloudType();
// The cloud of a DenseCloud object (or subclass), else null; never raises.
std::shared_ptr<DenseCloud> asDenseCloud(PyObject* object);
// A new DenseCloud object bound to cloud (new reference; null with the interpreter's error).
PyObject* newDenseCloudObject(const std::shared_ptr<DenseCloud>& cloud);

}  // namespace scripting
