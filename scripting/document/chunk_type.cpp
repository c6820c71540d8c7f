// The Chunk type: a chunk and one bound frame of it. The members here are the chunk's items (its
// sensors, camera groups, cameras, markers and scale bars with their add methods), the frame's
// dense cloud and depth maps, the camera offset and the expected accuracies. The creator and
// unwrapper are declared with the module's types (module_types.h).
#include <cstdint>
#include <set>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/dense_cloud_type.h"
#include "scripting/document/depth_maps_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_values.h"
#include "scripting/document/marker_type.h"
#include "scripting/document/scalebar_type.h"
#include "scripting/document/sensor_type.h"
#include "scripting/module_types.h"
#include "scripting/script_object.h"

namespace scripting {
namespace chunk_impl {

using item_values::compareAddresses;
using item_values::listOf;
using item_values::text;
using item_values::toDouble;

const ChunkBinding& bindingOf(PyObject* self) {
    return *recordOf<ChunkBinding>(self);
}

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
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    return compareAddresses(left->chunk.get(), right->chunk.get(), op);
}

PyObject* getKey(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    return PyLong_FromLong(chunk ? chunk->key() : 0);
}

// ---- items ----

template <class Item, class Make>
PyObject* itemsOrEmpty(const std::shared_ptr<Item>& owner, Make list) {
    if (!owner)
        return PyList_New(0);
    return list(*owner);
}

PyObject* getSensors(PyObject* self, void*) {
    return itemsOrEmpty(bindingOf(self).chunk,
                        [](const Chunk& chunk) { return listOf(chunk.sensors(), &newSensorObject); });
}

PyObject* getCameraGroups(PyObject* self, void*) {
    return itemsOrEmpty(bindingOf(self).chunk, [](const Chunk& chunk) {
        return listOf(chunk.cameraGroups(), &newCameraGroupObject);
    });
}

PyObject* getCameras(PyObject* self, void*) {
    return itemsOrEmpty(bindingOf(self).frame,
                        [](const Frame& frame) { return listOf(frame.cameras(), &newCameraObject); });
}

PyObject* getMarkers(PyObject* self, void*) {
    return itemsOrEmpty(bindingOf(self).frame,
                        [](const Frame& frame) { return newMarkerObjects(frame.markers()); });
}

PyObject* getScalebars(PyObject* self, void*) {
    return itemsOrEmpty(bindingOf(self).frame,
                        [](const Frame& frame) { return newScalebarObjects(frame.scalebars()); });
}

PyObject* addSensor(PyObject* self, PyObject*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    const std::shared_ptr<Sensor> sensor = chunk ? chunk->addSensor() : nullptr;
    if (!sensor)
        Py_RETURN_NONE;
    return newSensorObject(sensor);
}

PyObject* addCameraGroup(PyObject* self, PyObject*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    const std::shared_ptr<CameraGroup> group = chunk ? chunk->addCameraGroup() : nullptr;
    if (!group)
        Py_RETURN_NONE;
    return newCameraGroupObject(group);
}

PyObject* addCamera(PyObject* self, PyObject*) {
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<Camera> camera = frame ? frame->addCamera() : nullptr;
    if (!camera)
        Py_RETURN_NONE;
    return newCameraObject(camera);
}

PyObject* addMarker(PyObject* self, PyObject*) {
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<Marker> marker = frame ? frame->addMarker() : nullptr;
    if (!marker)
        Py_RETURN_NONE;
    return newMarkerObject(marker);
}

// Two markers or two cameras of this chunk; a marker with a camera, or one item twice, is refused.
PyObject* addScalebar(PyObject* self, PyObject* args) {
    PyObject* ends[2] = {nullptr, nullptr};
    if (!PyArg_ParseTuple(args, "OO:addScalebar", &ends[0], &ends[1]))
        return nullptr;
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        Py_RETURN_NONE;
    std::set<int32_t> cameraKeys, markerKeys;
    for (PyObject* end : ends) {
        const CameraBinding* camera = asCamera(end);
        if (camera && camera->camera && camera->camera->chunk() == chunk) {
            cameraKeys.insert(camera->camera->key());
            continue;
        }
        const std::shared_ptr<Marker> marker = asMarker(end);
        if (marker && marker->chunk() == chunk) {
            markerKeys.insert(marker->key());
            continue;
        }
        PyErr_SetString(PyExc_ValueError, "sequence element is not a Camera or Marker object");
        return nullptr;
    }
    const std::vector<std::shared_ptr<MarkerBase>> markers = chunk->markersByKeys(markerKeys);
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(cameraKeys);
    std::shared_ptr<ScalebarBase> base;
    if (markers.size() == 2)
        base = chunk->addMarkerScalebar(markers[0], markers[1]);
    else if (cameras.size() == 2)
        base = chunk->addCameraScalebar(cameras[0], cameras[1]);
    else {
        PyErr_SetString(PyExc_ValueError, "expected a pair of Marker or Camera objects");
        return nullptr;
    }
    const std::shared_ptr<Scalebar> scalebar = base ? frame->matchingScalebar(base) : nullptr;
    if (!scalebar)
        Py_RETURN_NONE;
    return newScalebarObject(scalebar);
}

// ---- products of the bound frame ----

PyObject* getDenseCloud(PyObject* self, void*) {
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<DenseCloud> cloud = frame ? frame->denseCloud() : nullptr;
    if (!cloud)
        Py_RETURN_NONE;
    return newDenseCloudObject(cloud);
}

int setDenseCloud(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<DenseCloud> cloud = value && value != Py_None ? asDenseCloud(value) : nullptr;
    if (value != Py_None && !cloud) {
        PyErr_SetString(PyExc_TypeError, "expected DenseCloud object");
        return -1;
    }
    if (const std::shared_ptr<Frame> frame = bindingOf(self).frame)
        frame->setDenseCloud(cloud);
    return 0;
}

PyObject* getDepthMaps(PyObject* self, void*) {
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<DepthMaps> maps = frame ? frame->depthMaps() : nullptr;
    if (!maps)
        Py_RETURN_NONE;
    return newDepthMapsObject(maps);
}

int setDepthMaps(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<DepthMaps> maps = value && value != Py_None ? asDepthMaps(value) : nullptr;
    if (value != Py_None && !maps) {
        PyErr_SetString(PyExc_TypeError, "expected DepthMaps object");
        return -1;
    }
    if (const std::shared_ptr<Frame> frame = bindingOf(self).frame)
        frame->setDepthMaps(maps);
    return 0;
}

// ---- chunk-wide values ----

PyObject* getCameraOffset(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_NONE;
    return newCameraOffsetObject(chunk);
}

enum Accuracy : std::intptr_t { Cameras, Markers, Projections, Tiepoints };

double* accuracyField(FrameBase& base, void* closure) {
    switch (reinterpret_cast<std::intptr_t>(closure)) {
        case Cameras:
            return &base.accuracyCameras;
        case Markers:
            return &base.accuracyMarkers;
        case Projections:
            return &base.accuracyProjections;
        default:
            return &base.accuracyTiepoints;
    }
}

PyObject* getAccuracy(PyObject* self, void* closure) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return PyFloat_FromDouble(0.0);
    return PyFloat_FromDouble(*accuracyField(*chunk->frameBase(), closure));
}

// Stored directly with no signal; the chunk is marked, or an unpacked save would lose the value.
int setAccuracy(PyObject* self, PyObject* value, void* closure) {
    double accuracy = 0.0;
    if (!toDouble(value, accuracy, "floating point value expected"))
        return -1;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return 0;
    *accuracyField(*chunk->frameBase(), closure) = accuracy;
    chunk->setModified(true);
    return 0;
}

PyObject* chunkRepr(PyObject* self) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    return text("<Chunk '" + (chunk ? chunk->label() : std::string()) + "'>");
}

void* accuracy(Accuracy which) {
    return reinterpret_cast<void*>(which);
}

PyMethodDef methods[] = {
    {"addSensor", itemMethod<&addSensor>(), METH_NOARGS,
     "addSensor()\n\nAdd new sensor to the chunk.\n\n:return: Created sensor.\n:rtype: :class:`Sensor`"},
    {"addCameraGroup", itemMethod<&addCameraGroup>(), METH_NOARGS,
     "addCameraGroup()\n\nAdd new camera group to the chunk.\n\n:return: Created camera group.\n"
     ":rtype: :class:`CameraGroup`"},
    {"addCamera", itemMethod<&addCamera>(), METH_NOARGS,
     "addCamera()\n\nAdd new camera to the chunk.\n\n:return: Created camera.\n:rtype: :class:`Camera`"},
    {"addMarker", itemMethod<&addMarker>(), METH_NOARGS,
     "addMarker()\n\nAdd new marker to the chunk.\n\n:return: Created marker.\n:rtype: :class:`Marker`"},
    {"addScalebar", itemMethod<&addScalebar>(), METH_VARARGS,
     "addScalebar(point1, point2)\n\nAdd new scale bar to the chunk.\n\n"
     ":arg point1: First endpoint.\n:type point1: :class:`Marker` or :class:`Camera`\n"
     ":arg point2: Second endpoint.\n:type point2: :class:`Marker` or :class:`Camera`\n"
     ":return: Created scale bar.\n:rtype: :class:`Scalebar`"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef attributes[] = {
    {"key", itemGetter<&getKey>(), nullptr, "Chunk identifier.\n\n:type: int", nullptr},
    {"sensors", itemGetter<&getSensors>(), nullptr,
     "List of sensors in the chunk.\n\n:type: list of :class:`Sensor`", nullptr},
    {"camera_groups", itemGetter<&getCameraGroups>(), nullptr,
     "List of camera groups in the chunk.\n\n:type: list of :class:`CameraGroup`", nullptr},
    {"cameras", itemGetter<&getCameras>(), nullptr,
     "List of cameras in the chunk.\n\n:type: list of :class:`Camera`", nullptr},
    {"markers", itemGetter<&getMarkers>(), nullptr,
     "List of markers in the chunk.\n\n:type: list of :class:`Marker`", nullptr},
    {"scalebars", itemGetter<&getScalebars>(), nullptr,
     "List of scale bars in the chunk.\n\n:type: list of :class:`Scalebar`", nullptr},
    {"dense_cloud", itemGetter<&getDenseCloud>(), itemSetter<&setDenseCloud>(),
     "Generated dense point cloud for the current frame.\n\n:type: :class:`DenseCloud`", nullptr},
    {"depth_maps", itemGetter<&getDepthMaps>(), itemSetter<&setDepthMaps>(),
     "Generated depth maps for the current frame.\n\n:type: :class:`DepthMaps`", nullptr},
    {"camera_offset", itemGetter<&getCameraOffset>(), nullptr,
     "Camera correction data.\n\n:type: :class:`CameraOffset`", nullptr},
    {"accuracy_cameras", itemGetter<&getAccuracy>(), itemSetter<&setAccuracy>(),
     "Expected accuracy of camera coordinates in meters.\n\n:type: float", accuracy(Cameras)},
    {"accuracy_markers", itemGetter<&getAccuracy>(), itemSetter<&setAccuracy>(),
     "Expected accuracy of marker coordinates in meters.\n\n:type: float", accuracy(Markers)},
    {"accuracy_projections", itemGetter<&getAccuracy>(), itemSetter<&setAccuracy>(),
     "Expected accuracy of marker projections in pixels.\n\n:type: float", accuracy(Projections)},
    {"accuracy_tiepoints", itemGetter<&getAccuracy>(), itemSetter<&setAccuracy>(),
     "Expected tie point accuracy in pixels.\n\n:type: float", accuracy(Tiepoints)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The table above followed by the product attributes (point_cloud, model), built once.
PyGetSetDef* allAttributes() {
    static std::vector<PyGetSetDef> all = [] {
        std::vector<PyGetSetDef> table;
        for (const PyGetSetDef* a = attributes; a->name; ++a)
            table.push_back(*a);
        for (const PyGetSetDef* a = chunkProductAttributes(); a->name; ++a)
            table.push_back(*a);
        table.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        return table;
    }();
    return all.data();
}

ScriptTypeSpec describeChunk() {
    return {
        "Lumakorde.Chunk",
        "A Chunk object:\n\n"
        "- provides access to all chunk components (sensors, cameras, camera groups, markers, scale bars)\n"
        "- contains data inherent to individual frames (point cloud, model, etc)\n"
        "- implements processing methods (matchPhotos, alignCameras, buildDenseCloud, buildModel, etc)\n"
        "- provides access to other chunk attributes (transformation matrix, coordinate system, meta-data, "
        "etc..)\n\n"
        "New components can be created using corresponding add methods; they are removed by the single "
        "remove method. In a chunk of several frames the Chunk object refers to one frame, the current "
        "frame by default, to which the per-frame methods apply; frames gives one object per frame.\n\n"
        ">>> import Lumakorde\n"
        ">>> chunk = Lumakorde.app.document.chunk\n"
        ">>> for frame in chunk.frames:\n"
        "...     frame.matchPhotos(accuracy=Lumakorde.HighAccuracy)\n"
        ">>> chunk.alignCameras()\n",
        true,
        &deallocWithRecord<ChunkBinding>,
        &ItemGuard<&newDetachedChunk>::call,
        methods,
        allAttributes(),
        {{Py_tp_repr, itemGuarded<&chunkRepr>()},
         {Py_tp_richcompare, itemGuarded<&chunkCompare>()},
         {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache chunkCache(&describeChunk);

}  // namespace chunk_impl

PyTypeObject* chunkType() {
    return chunk_impl::chunkCache.get();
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

}  // namespace scripting
