#include "scripting/module_types.h"

#include "scripting/application_type.h"
#include "scripting/calibration_type.h"
#include "scripting/chunk_transform_type.h"
#include "scripting/console_types.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/dense_cloud_type.h"
#include "scripting/document/depth_maps_type.h"
#include "scripting/document/document_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/marker_type.h"
#include "scripting/document/mesh_views.h"
#include "scripting/document/model_type.h"
#include "scripting/document/photo_type.h"
#include "scripting/document/point_cloud_type.h"
#include "scripting/document/point_cloud_views.h"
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
        {"Document", &documentType},
        {"Image", &imageType},
        {"Mask", &maskType},
        {"Matrix", &matrixType},
        {"Marker", &markerType},
        {"MarkerReference", &markerReferenceType},
        {"MarkerProjection", &markerProjectionType},
        {"MarkerProjections", &markerProjectionsType},
        {"MeshFaces", &meshFacesType},
        {"MeshVertices", &meshVerticesType},
        {"MeshTexVertices", &meshTexVerticesType},
        {"MeshFace", &meshFaceType},
        {"MeshVertex", &meshVertexType},
        {"MeshTexVertex", &meshTexVertexType},
        {"MetaData", &metaDataType},
        {"Model", &modelType},
        {"Photo", &photoType},
        {"PointCloud", &pointCloudType},
        {"PointCloudCameras", &pointCloudCamerasType},
        {"PointCloudGroups", &pointCloudGroupsType},
        {"PointCloudTrack", &pointCloudTrackType},
        {"PointCloudTracks", &pointCloudTracksType},
        {"PointCloudPoint", &pointCloudPointType},
        {"PointCloudPoints", &pointCloudPointsType},
        {"PointCloudProjection", &pointCloudProjectionType},
        {"PointCloudProjections", &pointCloudProjectionsType},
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
