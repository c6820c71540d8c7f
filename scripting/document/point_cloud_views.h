// The sparse cloud's data as views: sequence views over its track, point and projection parts
// (PointCloudTracks, PointCloudPoints, PointCloudProjections), element objects for one record of
// a part (PointCloudTrack, PointCloudPoint, PointCloudProjection), and mapping views over the
// cloud keyed by camera group (PointCloudGroups) and by camera (PointCloudCameras). A sequence
// view and its elements stay bound to the part they were made from, also after the cloud replaced
// it; a mapping view looks the part up in the cloud on every access. Element writes change the
// record in place (no undo record, no signal) and mark the part and the cloud's frame modified, so
// that a save keeps them; track indices written through them must name a track of the cloud.
#pragma once

#include <memory>

#include "document/tie_points/point_cloud.h"
#include "scripting/python_api.h"

namespace scripting {

PyTypeObject* pointCloudTracksType();
PyTypeObject* pointCloudTrackType();
PyTypeObject* pointCloudPointsType();
PyTypeObject* pointCloudPointType();
PyTypeObject* pointCloudProjectionsType();
PyTypeObject* pointCloudProjectionType();
PyTypeObject* pointCloudGroupsType();
PyTypeObject* pointCloudCamerasType();

// New views (new references; null with the interpreter's error). The cloud is the one the part
// was taken from; it is kept alive with the view.
PyObject* newPointCloudTracksView(const std::shared_ptr<PointCloud>& cloud,
                                  const std::shared_ptr<PointCloud::Tracks>& tracks);
PyObject* newPointCloudPointsView(const std::shared_ptr<PointCloud>& cloud,
                                  const std::shared_ptr<PointCloud::Points>& points);
PyObject* newPointCloudProjectionsView(const std::shared_ptr<PointCloud>& cloud,
                                       const std::shared_ptr<PointCloud::Projections>& projections);
PyObject* newPointCloudGroupsView(const std::shared_ptr<PointCloud>& cloud);
PyObject* newPointCloudCamerasView(const std::shared_ptr<PointCloud>& cloud);

}  // namespace scripting
