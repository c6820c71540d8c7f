// PointCloud: the sparse cloud of tie points of one frame, owned by its objects, so a cloud taken
// out of its frame (or made by a script) stays usable through them. Its tracks, points, group
// points and projections are read through the views of point_cloud_views.h. Objects compare by
// the cloud they stand for and have no hash.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class PointCloud;

namespace scripting {

PyTypeObject* pointCloudType();
// The cloud of a PointCloud (or subclass) object, else null; never raises.
std::shared_ptr<PointCloud> asPointCloud(PyObject* object);
// A PointCloud object bound to cloud (new reference; null with the error).
PyObject* newPointCloudObject(const std::shared_ptr<PointCloud>& cloud);

}  // namespace scripting
