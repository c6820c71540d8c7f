#include "scripting/module_types.h"

#include "scripting/application_type.h"
#include "scripting/calibration_type.h"
#include "scripting/chunk_transform_type.h"
#include "scripting/console_types.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/dense_cloud_type.h"
#include "scripting/document/depth_maps_type.h"
#include "scripting/document/marker_type.h"
#include "scripting/document/photo_type.h"
#include "scripting/document/scalebar_type.h"
#include "scripting/document/sensor_type.h"
#include "scripting/image_type.h"
#include "scripting/mask_type.h"
#include "scripting/metadata_type.h"
#include "scripting/region_type.h"
#include "scripting/script_object.h"
#include "scripting/thumbnail_type.h"
#include "scripting/utils_type.h"
#include "scripting/vector_type.h"
#include "scripting/viewpoint_type.h"

namespace scripting {
namespace {

template <class Record>
ScriptTypeSpec describeRecordType(const char* name, bool creatable) {
    return ScriptTypeSpec{name, nullptr, creatable, &deallocWithRecord<Record>, &newWithRecord<Record>};
}

// A type known so far by its name, creatability and record alone.
template <const char* Name, bool Creatable, class Record = EmptyRecord>
PyTypeObject* pendingType() {
    static TypeCache cache([] { return describeRecordType<Record>(Name, Creatable); });
    return cache.get();
}

#define LUMAK_TYPE_NAME(id, text) constexpr char id[] = text;
LUMAK_TYPE_NAME(kDocument, "Lumakorde.Document")
LUMAK_TYPE_NAME(kMeshFaces, "Lumakorde.MeshFaces")
LUMAK_TYPE_NAME(kMeshVertices, "Lumakorde.MeshVertices")
LUMAK_TYPE_NAME(kMeshTexVertices, "Lumakorde.MeshTexVertices")
LUMAK_TYPE_NAME(kMeshFace, "Lumakorde.MeshFace")
LUMAK_TYPE_NAME(kMeshVertex, "Lumakorde.MeshVertex")
LUMAK_TYPE_NAME(kMeshTexVertex, "Lumakorde.MeshTexVertex")
LUMAK_TYPE_NAME(kModel, "Lumakorde.Model")
LUMAK_TYPE_NAME(kPointCloud, "Lumakorde.PointCloud")
LUMAK_TYPE_NAME(kPointCloudCameras, "Lumakorde.PointCloudCameras")
LUMAK_TYPE_NAME(kPointCloudGroups, "Lumakorde.PointCloudGroups")
LUMAK_TYPE_NAME(kPointCloudTrack, "Lumakorde.PointCloudTrack")
LUMAK_TYPE_NAME(kPointCloudTracks, "Lumakorde.PointCloudTracks")
LUMAK_TYPE_NAME(kPointCloudPoint, "Lumakorde.PointCloudPoint")
LUMAK_TYPE_NAME(kPointCloudPoints, "Lumakorde.PointCloudPoints")
LUMAK_TYPE_NAME(kPointCloudProjection, "Lumakorde.PointCloudProjection")
LUMAK_TYPE_NAME(kPointCloudProjections, "Lumakorde.PointCloudProjections")
#undef LUMAK_TYPE_NAME

}  // namespace

const std::vector<ModuleType>& moduleTypes() {
    static const std::vector<ModuleType> types = {
        {"Application", &applicationType},
        {"Calibration", &calibrationType},
        {"Camera", &cameraType},
        {"CameraGroup", &cameraGroupType},
        {"CameraReference", &cameraReferenceType},
        {"CameraOffset", &cameraOffsetType},
        {"Chunk", &chunkType},
        {"ChunkTransform", &chunkTransformType},
        {"CoordinateSystem", &coordinateSystemType},
        {"DenseCloud", &denseCloudType},
        {"DepthMap", &depthMapType},
        {"DepthMaps", &depthMapsType},
        {"Document", &pendingType<kDocument, true>},
        {"Image", &imageType},
        {"Mask", &maskType},
        {"Matrix", &matrixType},
        {"Marker", &markerType},
        {"MarkerReference", &markerReferenceType},
        {"MarkerProjection", &markerProjectionType},
        {"MarkerProjections", &markerProjectionsType},
        {"MeshFaces", &pendingType<kMeshFaces, false>},
        {"MeshVertices", &pendingType<kMeshVertices, false>},
        {"MeshTexVertices", &pendingType<kMeshTexVertices, false>},
        {"MeshFace", &pendingType<kMeshFace, false>},
        {"MeshVertex", &pendingType<kMeshVertex, false>},
        {"MeshTexVertex", &pendingType<kMeshTexVertex, false>},
        {"MetaData", &metaDataType},
        {"Model", &pendingType<kModel, true>},
        {"Photo", &photoType},
        {"PointCloud", &pendingType<kPointCloud, true>},
        {"PointCloudCameras", &pendingType<kPointCloudCameras, false>},
        {"PointCloudGroups", &pendingType<kPointCloudGroups, false>},
        {"PointCloudTrack", &pendingType<kPointCloudTrack, false>},
        {"PointCloudTracks", &pendingType<kPointCloudTracks, false>},
        {"PointCloudPoint", &pendingType<kPointCloudPoint, false>},
        {"PointCloudPoints", &pendingType<kPointCloudPoints, false>},
        {"PointCloudProjection", &pendingType<kPointCloudProjection, false>},
        {"PointCloudProjections", &pendingType<kPointCloudProjections, false>},
        {"Region", &regionType},
        {"Scalebar", &scalebarType},
        {"ScalebarReference", &scalebarReferenceType},
        {"Sensor", &sensorType},
        {"Thumbnail", &thumbnailType},
        {"Utils", &utilsType},
        {"Vector", &vectorType},
        {"Viewpoint", &viewpointType},
        {"ConsolePane", &consolePaneType},
    };
    return types;
}

}  // namespace scripting
