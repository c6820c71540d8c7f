#include "scripting/module_types.h"

#include <functional>

#include "document/chunk.h"
#include "document/frame.h"

#include "scripting/application_type.h"
#include "scripting/calibration_type.h"
#include "scripting/chunk_transform_type.h"
#include "scripting/console_types.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/mesh_views.h"
#include "scripting/document/model_type.h"
#include "scripting/document/photo_type.h"
#include "scripting/document/point_cloud_type.h"
#include "scripting/document/point_cloud_views.h"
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
LUMAK_TYPE_NAME(kDenseCloud, "Lumakorde.DenseCloud")
LUMAK_TYPE_NAME(kDepthMap, "Lumakorde.DepthMap")
LUMAK_TYPE_NAME(kDepthMaps, "Lumakorde.DepthMaps")
LUMAK_TYPE_NAME(kDocument, "Lumakorde.Document")
LUMAK_TYPE_NAME(kMarker, "Lumakorde.Marker")
LUMAK_TYPE_NAME(kMarkerReference, "Lumakorde.MarkerReference")
LUMAK_TYPE_NAME(kMarkerProjection, "Lumakorde.MarkerProjection")
LUMAK_TYPE_NAME(kMarkerProjections, "Lumakorde.MarkerProjections")
LUMAK_TYPE_NAME(kScalebar, "Lumakorde.Scalebar")
LUMAK_TYPE_NAME(kScalebarReference, "Lumakorde.ScalebarReference")
#undef LUMAK_TYPE_NAME

// A script's own chunk: new, detached (key -1, no document) and with one frame.
PyObject* newDetachedChunk(PyTypeObject* type, PyObject*, PyObject*) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    PyObject* object = allocateWithRecord<ChunkBinding>(type);
    if (object) {
        recordOf<ChunkBinding>(object)->chunk = std::move(chunk);
        recordOf<ChunkBinding>(object)->frame = std::move(frame);
    }
    return object;
}

// By the address of the chunk alone: objects bound to different frames of one chunk are equal.
PyObject* chunkCompare(PyObject* a, PyObject* b, int op) {
    const ChunkBinding* left = asChunk(a);
    const ChunkBinding* right = asChunk(b);
    if (!left || !right ||
        (op != Py_EQ && op != Py_NE && op != Py_LT && op != Py_LE && op != Py_GT && op != Py_GE))
        Py_RETURN_NOTIMPLEMENTED;
    const std::less<const Chunk*> less;
    const Chunk* l = left->chunk.get();
    const Chunk* r = right->chunk.get();
    const bool result = op == Py_EQ   ? l == r
                        : op == Py_NE ? l != r
                        : op == Py_LT ? less(l, r)
                        : op == Py_LE ? !less(r, l)
                        : op == Py_GT ? less(r, l)
                                      : !less(l, r);
    return PyBool_FromLong(result);
}

ScriptTypeSpec describeChunk() {
    return {"Lumakorde.Chunk",
            nullptr,
            true,
            &deallocWithRecord<ChunkBinding>,
            &ItemGuard<&newDetachedChunk>::call,
            nullptr,
            chunkProductAttributes(),
            {{Py_tp_richcompare, itemGuarded<&chunkCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache chunkCache(&describeChunk);

}  // namespace

PyTypeObject* chunkType() {
    return chunkCache.get();
}

ChunkBinding* asChunk(PyObject* object) {
    return isOfType(object, chunkType()) ? recordOf<ChunkBinding>(object) : nullptr;
}

PyObject* newChunkObject(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Frame>& frame) {
    PyTypeObject* type = chunkType();
    PyObject* object = type ? allocateWithRecord<ChunkBinding>(type) : nullptr;
    if (object) {
        recordOf<ChunkBinding>(object)->chunk = chunk;
        recordOf<ChunkBinding>(object)->frame = frame;
    }
    return object;
}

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
        {"DenseCloud", &pendingType<kDenseCloud, true>},
        {"DepthMap", &pendingType<kDepthMap, true>},
        {"DepthMaps", &pendingType<kDepthMaps, true>},
        {"Document", &pendingType<kDocument, true>},
        {"Image", &imageType},
        {"Mask", &maskType},
        {"Matrix", &matrixType},
        {"Marker", &pendingType<kMarker, false>},
        {"MarkerReference", &pendingType<kMarkerReference, false>},
        {"MarkerProjection", &pendingType<kMarkerProjection, false>},
        {"MarkerProjections", &pendingType<kMarkerProjections, false>},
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
        {"Scalebar", &pendingType<kScalebar, false>},
        {"ScalebarReference", &pendingType<kScalebarReference, false>},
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
