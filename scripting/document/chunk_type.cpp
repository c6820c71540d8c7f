// The Chunk type: a chunk and one bound frame of it. The members here are the chunk's items (its
// sensors, camera groups, cameras, markers and scale bars with their add methods), the frame's
// dense cloud and depth maps, the camera offset and the expected accuracies. The creator and
// unwrapper are declared with the module's types (module_types.h).
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "processing/align/chunk_transform_update.h"
#include "scripting/chunk_transform_type.h"
#include "scripting/converters.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/chunk_exports.h"
#include "scripting/document/chunk_imports.h"
#include "scripting/document/chunk_processing.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/dense_cloud_type.h"
#include "scripting/document/depth_maps_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/item_values.h"
#include "scripting/document/marker_type.h"
#include "scripting/document/scalebar_type.h"
#include "scripting/document/sensor_type.h"
#include "scripting/metadata_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/region_type.h"
#include "scripting/script_object.h"

namespace scripting {
namespace chunk_impl {

using item_values::compareAddresses;
using item_values::listOf;
using item_values::text;
using item_values::toDouble;

// The record is taken without a type check, so self must be a Chunk object, as it is for the
// type's own methods and slots; for an arbitrary object use asChunk. The reference points into the
// object and is good only while self lives, which is why the methods copy the shared pointer they
// need.
const ChunkBinding& bindingOf(PyObject* self) {
    return *recordOf<ChunkBinding>(self);
}

// A script's own chunk: new, detached (key -1, no document) and with one frame.
PyObject* newDetachedChunk(PyTypeObject* type, PyObject*, PyObject*) {
    // Constructor arguments are ignored. Chunk and frame are made before the Python object, so if
    // the allocation fails the two local pointers release them and null goes back to the
    // interpreter.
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
    // An operand that is no Chunk gives NotImplemented rather than an error, so Python tries the
    // other operand and then its own default: chunk == 5 is False and does not raise.
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    return compareAddresses(left->chunk.get(), right->chunk.get(), op);
}

PyObject* getKey(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // A binding without a chunk reads 0, which keeps it apart from the -1 of a detached chunk.
    return PyLong_FromLong(chunk ? chunk->key() : 0);
}

// ---- items ----

template <class Item, class Make>
PyObject* itemsOrEmpty(const std::shared_ptr<Item>& owner, Make list) {
    // Without an owner the result is an empty list rather than None, so a script's loop over the
    // attribute runs zero times instead of failing.
    if (!owner)
        return PyList_New(0);
    return list(*owner);
}

// Sensors, like camera groups below, are read from the chunk, so objects bound to different frames
// of one chunk list the same ones.
PyObject* getSensors(PyObject* self, void*) {
    return itemsOrEmpty(bindingOf(self).chunk,
                        [](const Chunk& chunk) { return listOf(chunk.sensors(), &newSensorObject); });
}

PyObject* getCameraGroups(PyObject* self, void*) {
    return itemsOrEmpty(bindingOf(self).chunk, [](const Chunk& chunk) {
        return listOf(chunk.cameraGroups(), &newCameraGroupObject);
    });
}

// Cameras, markers and scale bars are read from the bound frame, not from the chunk: the list
// depends on which frame this object stands for.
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
    // Null both when the binding has no chunk and when the chunk adds no sensor; the script sees
    // None either way. The other add methods follow the same pattern.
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
    // The camera is added through the bound frame, so the object returned belongs to the frame the
    // script is working on, as with addMarker.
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
    // The chunk is taken from the frame here, not from the binding, so the checks below compare
    // the ends with the chunk that owns the frame which will supply the result.
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        Py_RETURN_NONE;
    // Keys go into sets, which is how one item given twice is caught: two ends that are both
    // marker 5 leave one key, neither list below reaches two, and the call ends in ValueError. A
    // marker with a camera leaves one key in each set and ends the same way. The sets are ordered
    // by key, so they do not keep which end was given first.
    std::set<int32_t> cameraKeys, markerKeys;
    for (PyObject* end : ends) {
        const CameraBinding* camera = asCamera(end);
        if (camera && camera->camera) {
            // Null is returned here without an error being set, which relies on the check that
            // failed having raised one; the marker branch does the same.
            if (!cameraOfChunk(*camera->camera, chunk))
                return nullptr;
            cameraKeys.insert(camera->camera->key());
            continue;
        }
        const std::shared_ptr<Marker> marker = asMarker(end);
        if (marker) {
            // The held test compares the marker's base, since that is the record the chunk keeps
            // under the key; the marker itself is the frame's view of it. Ownership is tested
            // first, so a marker of another chunk is never looked up here by its key.
            if (!itemOfChunk("marker", marker->label(), marker->chunk(), chunk) ||
                !itemNotRemoved("marker", marker->label(), chunk->marker(marker->key()) == marker->base()))
                return nullptr;
            markerKeys.insert(marker->key());
            continue;
        }
        PyErr_SetString(PyExc_ValueError, "sequence element is not a Camera or Marker object");
        return nullptr;
    }
    const std::vector<std::shared_ptr<MarkerBase>> markers = chunk->markersByKeys(markerKeys);
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(cameraKeys);
    std::shared_ptr<ScalebarBase> base;
    // There are only two ends, so at most one of the two lists can hold a pair and the order of
    // these tests does not matter.
    if (markers.size() == 2)
        base = chunk->addMarkerScalebar(markers[0], markers[1]);
    else if (cameras.size() == 2)
        base = chunk->addCameraScalebar(cameras[0], cameras[1]);
    else {
        PyErr_SetString(PyExc_ValueError, "expected a pair of Marker or Camera objects");
        return nullptr;
    }
    // The chunk creates the base record; the script must get the bound frame's own scale bar,
    // which is looked up from that base.
    const std::shared_ptr<Scalebar> scalebar = base ? frame->matchingScalebar(base) : nullptr;
    if (!scalebar)
        Py_RETURN_NONE;
    return newScalebarObject(scalebar);
}

// ---- products of the bound frame ----

// As chunk.model: a cloud whose file was refused raises that refusal at every read.
PyObject* getDenseCloud(PyObject* self, void*) {
    const std::shared_ptr<Frame> frame = bindingOf(self).frame;
    const std::shared_ptr<DenseCloud> cloud = frame ? frame->denseCloud() : nullptr;
    if (cloud)
        return newDenseCloudObject(cloud);
    // Looked at only after the normal read gave nothing. The frame's unreadable mark separates a
    // cloud that is held but refused from none at all, and peekDenseCloud then supplies the object
    // whose refusal and path make the message.
    const std::shared_ptr<DenseCloud> unread =
        frame && frame->isUnreadable(Frame::DenseCloudChanged) ? frame->peekDenseCloud() : nullptr;
    if (!unread)
        Py_RETURN_NONE;
    // No frame is passed on, so when the cloud kept no line the reason is "the file cannot be
    // read".
    return raiseReadRefusal(readRefusal(unread->loadRefusal(), "dense cloud", unread->path()));
}

int setDenseCloud(PyObject* self, PyObject* value, void*) {
    // Two cases leave cloud null and must be told apart. None is allowed and hands the frame a
    // null cloud; a null value, which is how Python passes "del chunk.dense_cloud", is not Py_None
    // and so is refused with TypeError like an object of the wrong type.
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
    // Follows setDenseCloud: None hands over null, while deletion and foreign types raise
    // TypeError before the frame is touched.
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
    // The offset object is given the chunk itself, not numbers read from it at this moment.
    return newCameraOffsetObject(chunk);
}

// These values travel in the closure pointer of the attribute table, hence the pointer-sized base
// type; they let one getter and one setter serve the four accuracy attributes.
enum Accuracy : std::intptr_t { Cameras, Markers, Projections, Tiepoints };

// Gives a pointer into the frame base so that the getter and the setter share one mapping. It is
// valid only while the chunk lives, so both callers hold the chunk in a local pointer while they
// use it.
double* accuracyField(FrameBase& base, void* closure) {
    switch (reinterpret_cast<std::intptr_t>(closure)) {
        case Cameras:
            return &base.accuracyCameras;
        case Markers:
            return &base.accuracyMarkers;
        case Projections:
            return &base.accuracyProjections;
        // Stands for Tiepoints, the one value without its own case. An accuracy added to the
        // enumeration needs a case here, or it would read and write the tie point value.
        default:
            return &base.accuracyTiepoints;
    }
}

PyObject* getAccuracy(PyObject* self, void* closure) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // Without a chunk the answer is 0.0 rather than None, so the attribute keeps the float type
    // its description promises.
    if (!chunk)
        return PyFloat_FromDouble(0.0);
    return PyFloat_FromDouble(*accuracyField(*chunk->frameBase(), closure));
}

// Stored directly with no signal; the chunk is marked, or an unpacked save would lose the value.
int setAccuracy(PyObject* self, PyObject* value, void* closure) {
    double accuracy = 0.0;
    // Both checks run before the chunk is looked up, so a refused value leaves the old accuracy in
    // place and raises even on an empty binding.
    if (!toDouble(value, accuracy, "floating point value expected") || !finiteNumbers("accuracy", &accuracy))
        return -1;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return 0;
    *accuracyField(*chunk->frameBase(), closure) = accuracy;
    chunk->setModified(true);
    return 0;
}

// ---- chunk values ----

PyObject* getLabel(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // The length is passed along, so a zero byte inside the label does not cut it short, and
    // "replace" turns bytes that are not valid UTF-8 into the replacement character instead of
    // making the attribute raise.
    return PyUnicode_DecodeUTF8(chunk ? chunk->label().data() : "",
                                chunk ? static_cast<Py_ssize_t>(chunk->label().size()) : 0, "replace");
}

int setLabel(PyObject* self, PyObject* value, void*) {
    std::string label;
    if (!item_values::toText(value, label))
        return -1;
    // Marked modified: an unpacked save writes modified chunks only and would lose the new label.
    if (const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk) {
        chunk->setLabel(label);
        chunk->setModified(true);
    }
    return 0;
}

// Numbered from 0 like Accuracy, so a closure has meaning only together with its own getter and
// setter: 0 is Enabled for getFlag but Cameras for getAccuracy.
enum Flag : std::intptr_t { Enabled, Selected };

PyObject* getFlag(PyObject* self, void* closure) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_FALSE;
    return PyBool_FromLong(reinterpret_cast<std::intptr_t>(closure) == Enabled ? chunk->isEnabled()
                                                                               : chunk->isSelected());
}

int setFlag(PyObject* self, PyObject* value, void* closure) {
    bool flag = false;
    if (!item_values::toFlag(value, flag, "boolean value expected"))
        return -1;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return 0;
    // Only the enabled flag marks the chunk as modified; changing the selection does not set the
    // mark here.
    if (reinterpret_cast<std::intptr_t>(closure) == Enabled) {
        chunk->setEnabled(flag);  // stored in the chunk file, like the label
        chunk->setModified(true);
    } else
        chunk->setSelected(flag);
    return 0;
}

// Anything the interpreter turns into an integer; one beyond a long sets overflow instead of out.
bool toInteger(PyObject* value, long& out, bool& overflow) {
    int beyond = 0;
    // On overflow this call returns -1 and sets beyond to 1 or -1 without raising; a failed
    // conversion also returns -1, but with an exception set.
    out = value ? PyLong_AsLongAndOverflow(value, &beyond) : -1;
    overflow = beyond != 0;
    // A result of -1 has three meanings, which PyErr_Occurred and overflow separate. The integer
    // -1 gives true with overflow false; 2**70 gives true with overflow true and out at -1; a text
    // gives false with TypeError set. Callers therefore have to look at overflow before they use
    // out. A null value, which is a deletion, is refused like a wrong type.
    if (!value || (out == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, "integer value expected");
        return false;
    }
    return true;
}

PyObject* getMasterChannel(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // The channel is kept in the frame base, so it is one value for the whole chunk whichever
    // frame is bound; an empty binding reads 0.
    return PyLong_FromLong(chunk ? chunk->frameBase()->masterChannel() : 0);
}

int setMasterChannel(PyObject* self, PyObject* value, void*) {
    long channel = 0;
    bool overflow = false;
    if (!toInteger(value, channel, overflow))
        return -1;
    // Where long has 64 bits, 3000000000 converts without overflow and it is this range test that
    // stops it before the cast to 32 bits would change it. Where long has 32 bits, the overflow
    // flag does that work.
    if (overflow || channel < INT32_MIN || channel > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "master channel out of range");
        return -1;
    }
    if (const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk)
        chunk->setMasterChannel(static_cast<int32_t>(channel));
    return 0;
}

PyObject* getMeta(PyObject* self, void*) {
    return newChunkMetaDataObject(bindingOf(self).chunk);
}

// ---- frames ----

PyObject* frameObject(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Frame>& frame) {
    // A missing frame becomes None, so a script never gets from here an object that has a chunk
    // but no frame.
    if (!frame)
        Py_RETURN_NONE;
    return newChunkObject(chunk, frame);
}

PyObject* getFrame(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_NONE;
    // This is the chunk's active frame, not the one self is bound to: for an object bound to the
    // second frame while the first is active, reading frame gives an object for the first.
    return frameObject(chunk, chunk->frame());
}

// An index outside the frames would leave every later object bound to no frame: refused.
int setFrame(PyObject* self, PyObject* value, void*) {
    long index = 0;
    bool overflow = false;
    if (!toInteger(value, index, overflow))
        return -1;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return 0;
    // With 3 frames the indices 0 to 2 pass, while 3 and -1 are refused; a negative index does not
    // count from the end as in a Python list. The sign is tested before the cast to unsigned.
    if (overflow || index < 0 || static_cast<unsigned long>(index) >= chunk->frameCount()) {
        PyErr_SetString(PyExc_IndexError, "frame index out of range");
        return -1;
    }
    // Moves the chunk's active frame only. This object, and others already handed out, stay bound
    // to the frame they had.
    chunk->setActiveFrame(static_cast<std::size_t>(index));
    return 0;
}

PyObject* getFrames(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return PyList_New(0);
    // The objects share the chunk and differ only in their frame, so per-frame methods called on
    // one act on that frame.
    return listOf(chunk->frames(),
                  [&chunk](const std::shared_ptr<Frame>& frame) { return newChunkObject(chunk, frame); });
}

PyObject* addFrame(PyObject* self, PyObject*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // The returned object is bound to the new frame, while self keeps its own binding. Without a
    // chunk the frame is null and the script gets None.
    return frameObject(chunk, chunk ? chunk->addFrame() : nullptr);
}

// ---- region, transform, coordinate system ----

PyObject* getRegion(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_NONE;
    return newRegionObject(chunk->frameBase()->region());
}

int setRegion(PyObject* self, PyObject* value, void*) {
    // There is no branch for None here, unlike the other setters: the volume is put back to its
    // default through resetRegion, not by assigning None.
    const Region* region = value ? asRegion(value) : nullptr;
    if (!region) {
        PyErr_SetString(PyExc_TypeError, "expected Region object");
        return -1;
    }
    // The chunk is given a copy of the Region, not the script's own object.
    if (const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk)
        chunk->setRegion(Region(*region));
    return 0;
}

PyObject* getTransform(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_NONE;
    return newChunkTransformObject(chunk);
}

int setTransform(PyObject* self, PyObject* value, void*) {
    // A transform object stands for a chunk, as getTransform builds it from one, so what is
    // unwrapped here is the chunk whose transform is to be taken over.
    const std::shared_ptr<Chunk> source = value && value != Py_None ? chunkTransformChunk(value) : nullptr;
    if (value != Py_None && !source) {
        PyErr_SetString(PyExc_TypeError, "expected ChunkTransform object");
        return -1;
    }
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return 0;
    // None resets the transform. Otherwise a separate copy of the source's transform is made
    // first, so "chunk.transform = chunk.transform", where source and target are one chunk, does
    // not pass a reference to the value being replaced.
    if (!source)
        chunk->resetTransform();
    else
        chunk->setTransform(ChunkTransform(source->frameBase()->transform()));
    return 0;
}

PyObject* getCrs(PyObject* self, void*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_NONE;
    const CoordinateSystem crs = chunk->crs();
    // A local system reads as None, so a script can test for a missing world system without
    // comparing objects.
    if (crs.isLocal())
        Py_RETURN_NONE;
    return newCoordinateSystemObject(crs);
}

int setCrs(PyObject* self, PyObject* value, void*) {
    // As in the other setters, None and deletion both leave the pointer null, and the comparison
    // with Py_None below lets only the first through.
    const CoordinateSystem* crs = value && value != Py_None ? asCoordinateSystem(value) : nullptr;
    if (value != Py_None && !crs) {
        PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
        return -1;
    }
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        return 0;
    // None stores the system that fromEpsg(0) gives, so the chunk has a system object in both
    // cases; a given one is copied.
    chunk->setCrs(crs ? CoordinateSystem(*crs) : CoordinateSystem::fromEpsg(0));
    return 0;
}

PyObject* resetRegion(PyObject* self, PyObject*) {
    if (const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk)
        chunk->resetRegion();
    Py_RETURN_NONE;
}

// Looks at the stored parts, translation, scale and rotation, so one bad element is enough to
// refuse the fit. isfinite is needed because NaN fails ordinary comparisons instead of standing
// out as too large.
bool finiteTransform(const ChunkTransform& transform) {
    const vector3d& t = transform.storedTranslation;
    bool finite = std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z) &&
                  std::isfinite(transform.storedScale);
    for (const double element : transform.storedRotation.m)
        finite = finite && std::isfinite(element);
    return finite;
}

// Two or more locations in use, all at one point: a fit to them has no scale and leaves rounding
// noise (even a negative scale) in its place.
bool referencesCoincide(const Chunk& chunk) {
    // Camera and marker locations go into one list, because the fit can use both: one camera and
    // one marker at the same point count as two coinciding locations. A reference that is switched
    // off or has no location does not count.
    std::vector<vector3d> locations;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras())
        if (camera && camera->reference.enabled && camera->reference.locationSet)
            locations.push_back(camera->reference.location);
    for (const std::shared_ptr<MarkerBase>& marker : chunk.markers())
        if (marker && marker->reference.enabled && marker->reference.locationSet)
            locations.push_back(marker->reference.location);
    // None or one location is not called coincident, so such a chunk goes on to the fit and is
    // judged by its result.
    if (locations.size() < 2)
        return false;
    // Comparing with the first is enough, since equality carries over to the rest. It is exact:
    // (1, 2, 3) twice gives true, while (1, 2, 3) and (1, 2, 3.001) give false and leave the
    // decision to the checks after the fit.
    for (const vector3d& location : locations)
        if (location.x != locations[0].x || location.y != locations[0].y || location.z != locations[0].z)
            return false;
    return true;
}

// References far apart can overflow the fit, and coincident ones give no scale; the chunk then
// keeps the transform it had and the script is told why.
PyObject* updateTransform(PyObject* self, PyObject*) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_NONE;
    // Tested before the fit, so on this path the chunk's transform has not been touched and
    // nothing needs to be put back.
    if (referencesCoincide(*chunk)) {
        PyErr_Format(PyExc_ValueError,
                     "chunk '%.200s': the reference locations in use all coincide and give no scale",
                     chunk->label().c_str());
        return nullptr;
    }
    // This has to be a copy: the fit writes the chunk's transform, and a reference would then show
    // the new values and leave nothing to restore. The leading :: in the next line picks the free
    // function; the bare name would mean this method.
    const ChunkTransform before = chunk->frameBase()->transform();
    ::updateTransform(chunk);
    const ChunkTransform& after = chunk->frameBase()->transform();
    // The scale is judged only when scaleSet is true, so a transform without one passes whatever
    // its stored number is. A set scale of 0 or -0.5 is a fault. The finite test comes first so
    // that an infinite or NaN element gets its own message.
    const char* fault = !finiteTransform(after)                        ? "a transform that is not finite"
                        : after.scaleSet && !(after.storedScale > 0.0) ? "a scale that is not positive"
                                                                       : nullptr;
    // The old transform is put back before the error is raised, so a script that catches the
    // ValueError goes on with the chunk as it was.
    if (fault) {
        chunk->setTransform(before);
        PyErr_Format(PyExc_ValueError, "chunk '%.200s': the reference data give %s", chunk->label().c_str(),
                     fault);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// ---- copy and remove ----

PyObject* copyChunk(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frames", nullptr};
    PyObject* framesArgument = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:copy", const_cast<char**>(keywords), &framesArgument))
        return nullptr;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    if (!chunk)
        Py_RETURN_NONE;
    std::shared_ptr<Chunk> copy;
    // Null means the argument was left out, which copies the chunk through copy(). An explicit
    // None is an object and goes to the list conversion instead.
    if (!framesArgument) {
        copy = chunk->copy();
    } else {
        std::vector<std::shared_ptr<Frame>> frames;
        if (toFrameList(framesArgument, frames) < 0) {
            replaceRefusal(PyExc_TypeError, "frames should be a list of Frame objects");
            return nullptr;
        }
        // Collecting keys in a set means a frame listed twice is copied once. The check of the
        // owner inside the loop matters because keys are per chunk: a foreign frame's key could
        // otherwise select an unrelated frame here.
        std::set<int32_t> keys;
        for (const std::shared_ptr<Frame>& frame : frames) {
            const std::shared_ptr<Chunk> owner = frame->chunk();
            if (!itemOfChunk("frame of chunk", owner ? owner->label() : std::string(), owner, chunk))
                return nullptr;
            keys.insert(frame->key());
        }
        copy = chunk->copyWithFrames(keys);
        // An empty list, frames=[], can leave a copy with no frames; one is added so that the
        // object returned below has a frame to be bound to.
        if (copy && copy->frameCount() == 0)
            copy->addFrame();
    }
    if (!copy)
        Py_RETURN_NONE;
    // Bound to the copy's own active frame, which need not correspond to the frame self is bound
    // to.
    return newChunkObject(copy, copy->frame());
}

// The keys of the items of one chunk that remove takes, by kind.
struct RemovalSets {
    std::set<int32_t> frames, sensors, groups, cameras, markers, scalebars;
};

// OtherChunk comes with its ValueError set.
enum class Classified { Added, OtherChunk, NotAnItem };

// held: the item is still its chunk's own. A removed one would be "removed" again, with nothing
// to remove and true for an answer.
template <class Item>
Classified addKey(const char* kind, const std::shared_ptr<Item>& item, bool held,
                  const std::shared_ptr<Chunk>& chunk, std::set<int32_t>& keys) {
    // A null item has no label and skips the removed test; it then reaches itemOfChunk with a null
    // owner, and the use of item->key() below relies on that being refused. For a real item the
    // removed test runs first, so a removed item is reported as removed rather than as foreign.
    const std::string label = item ? item->label() : std::string();
    if ((item && !itemNotRemoved(kind, label, held)) ||
        !itemOfChunk(kind, label, item ? item->chunk() : nullptr, chunk))
        return Classified::OtherChunk;
    keys.insert(item->key());
    return Classified::Added;
}

// Whether item's chunk still holds it under its key (lookup: the chunk's accessor for the kind).
template <class Item, class Lookup>
bool heldByChunk(const std::shared_ptr<Item>& item, Lookup lookup) {
    // The lookup goes by key but the result is compared by address, so an item whose key now leads
    // to a different object counts as no longer held.
    const std::shared_ptr<Chunk> owner = item ? item->chunk() : nullptr;
    return owner && lookup(*owner, item->key()) == item;
}

// The first kind that applies, in the order Frame, Sensor, CameraGroup, Camera, Marker, Scalebar.
Classified classify(PyObject* object, const std::shared_ptr<Chunk>& chunk, RemovalSets& sets) {
    // A frame reaches scripts as a Chunk object, so a Chunk given to remove means its bound frame:
    // chunk.remove(chunk) asks for that one frame to go, not the chunk.
    if (const ChunkBinding* frame = asChunk(object)) {
        const std::shared_ptr<Chunk> owner = frame->chunk;
        const std::string label = owner ? owner->label() : std::string();
        // The tests run left to right and the last one dereferences owner, so it has to stay
        // behind the ownership test.
        if (!frame->frame || !itemOfChunk("frame of chunk", label, owner, chunk) ||
            !itemNotRemoved("frame of chunk", label, frameOfChunk(*owner, *frame->frame)))
            return Classified::OtherChunk;
        sets.frames.insert(frame->frame->key());
        return Classified::Added;
    }
    if (const std::shared_ptr<Sensor> sensor = asSensor(object))
        return addKey("sensor", sensor,
                      heldByChunk(sensor, [](const Chunk& c, int32_t key) { return c.sensor(key); }), chunk,
                      sets.sensors);
    if (const std::shared_ptr<CameraGroup> group = asCameraGroup(object))
        return addKey("camera group", group,
                      heldByChunk(group, [](const Chunk& c, int32_t key) { return c.cameraGroup(key); }),
                      chunk, sets.groups);
    if (const CameraBinding* camera = asCamera(object)) {
        const std::shared_ptr<Camera>& item = camera->camera;
        // A camera is checked against its own frame, because the script's camera object is the
        // frame's and not the base record the chunk lists. A camera without a frame counts as not
        // held.
        const std::shared_ptr<Frame> frame = item ? item->frame() : nullptr;
        return addKey("camera", item, frame && frame->camera(item->key()) == item, chunk, sets.cameras);
    }
    // The label and key come from the frame's marker while the held test uses its base, the record
    // the chunk keeps; scale bars below use the base for both.
    if (const std::shared_ptr<Marker> marker = asMarker(object))
        return addKey("marker", marker,
                      heldByChunk(marker->base(), [](const Chunk& c, int32_t key) { return c.marker(key); }),
                      chunk, sets.markers);
    if (const std::shared_ptr<Scalebar> scalebar = asScalebar(object))
        return addKey(
            "scale bar", scalebar->base(),
            heldByChunk(scalebar->base(), [](const Chunk& c, int32_t key) { return c.scalebar(key); }), chunk,
            sets.scalebars);
    // No exception is set here, because the caller words it differently for a sequence element and
    // for a single item.
    return Classified::NotAnItem;
}

void removeSets(Chunk& chunk, const RemovalSets& sets) {
    // Once frames are gone the active index may point past the end: with 3 frames and index 2,
    // removing one leaves indices 0 and 1. It is therefore set back to 0 whenever frames were
    // removed, even if the active one stayed.
    if (!sets.frames.empty()) {
        chunk.removeFrames(sets.frames);
        chunk.setActiveFrame(0);
    }
    if (!sets.sensors.empty())
        chunk.removeSensors(sets.sensors);
    if (!sets.groups.empty())
        chunk.removeCameraGroups(sets.groups);
    if (!sets.cameras.empty())
        chunk.removeCameras(sets.cameras);
    if (!sets.markers.empty())
        chunk.removeMarkers(sets.markers);
    if (!sets.scalebars.empty())
        chunk.removeScalebars(sets.scalebars);
}

// A camera keeps a removed sensor, whose calibration a save then drops: a sensor is removed only
// when no camera that stays uses it (removed with it, or with its camera group, it may go).
// False with ValueError "sensor '<label>' is used by <n> camera(s)".
bool sensorsUnused(const Chunk& chunk, const RemovalSets& sets) {
    // The rest of the removal is taken into account per camera. If cameras 1, 2 and 3 use the
    // sensor, camera 1 is being removed and so is the group of camera 2, only camera 3 counts and
    // the message says "used by 1 camera".
    for (const int32_t key : sets.sensors) {
        std::size_t users = 0;
        for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
            const std::shared_ptr<Sensor> sensor = camera->sensor();
            const std::shared_ptr<CameraGroup> group = camera->group();
            if (sensor && sensor->key() == key && !sets.cameras.count(camera->key()) &&
                !(group && sets.groups.count(group->key())))
                ++users;
        }
        if (users > 0) {
            const std::shared_ptr<Sensor> sensor = chunk.sensor(key);
            // Reports the first sensor in key order that is still in use and stops there; the
            // label is cut at 200 bytes to keep the message bounded.
            PyErr_Format(PyExc_ValueError, "sensor '%.200s' is used by %zu camera%s",
                         sensor ? sensor->label().c_str() : "", users, users == 1 ? "" : "s");
            return false;
        }
    }
    return true;
}

PyObject* removeItems(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"items", nullptr};
    PyObject* items = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:remove", const_cast<char**>(keywords), &items))
        return nullptr;
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // The one way to False: other refusals raise, and a call that gets to the end gives True.
    if (!chunk)
        Py_RETURN_FALSE;
    RemovalSets sets;
    // A single item is accepted as well as a sequence, and the sequence test decides between them.
    // An empty list passes through with empty sets, removes nothing and gives True; a text is a
    // sequence too, and its first character is refused as no item.
    if (PySequence_Check(items)) {
        PyRef sequence(PySequence_Fast(items, "argument is not a sequence"));
        if (!sequence)
            return nullptr;
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
        // Every element is checked before anything is removed.
        for (Py_ssize_t i = 0; i < count; ++i) {
            // The element is a borrowed reference; it stays valid because sequence holds the list
            // or tuple for the whole loop.
            const Classified kind = classify(PySequence_Fast_GET_ITEM(sequence.get(), i), chunk, sets);
            if (kind == Classified::OtherChunk)
                return nullptr;
            if (kind == Classified::NotAnItem) {
                PyErr_SetString(PyExc_ValueError,
                                "sequence element is not a Frame, Sensor, Camera, Marker or Scalebar object");
                return nullptr;
            }
        }
    } else {
        const Classified kind = classify(items, chunk, sets);
        if (kind == Classified::OtherChunk)
            return nullptr;
        if (kind == Classified::NotAnItem) {
            PyErr_SetString(PyExc_ValueError,
                            "item is not a Frame, Sensor, CameraGroup, Camera, Marker or Scalebar object");
            return nullptr;
        }
    }
    // Runs after the whole argument has been sorted, because whether a sensor may go depends on
    // cameras and groups that can stand anywhere in it: [sensor, camera] and [camera, sensor] must
    // give the same answer. It is also the last check before anything changes.
    if (!sensorsUnused(*chunk, sets))
        return nullptr;
    removeSets(*chunk, sets);
    Py_RETURN_TRUE;
}

// A Chunk object bound to a frame its chunk no longer holds would still run, add and change on
// that frame, which no save keeps: its methods and attribute writes are refused, naming the
// frame as removed; its attributes still read.
bool frameStillHeld(PyObject* self) {
    const ChunkBinding& binding = bindingOf(self);
    // A binding that lacks its chunk or frame is let through, so the members themselves answer for
    // it with None, an empty list or a zero. When the result is false an exception is already set.
    if (!binding.chunk || !binding.frame)
        return true;
    return itemNotRemoved("frame of chunk", binding.chunk->label(),
                          frameOfChunk(*binding.chunk, *binding.frame));
}

PyObject* chunkGetAttribute(PyObject* self, PyObject* name) {
    // The lookup comes first because only its result shows what the name stands for: a built-in
    // method bound to this very object is refused on a removed frame, while a plain value is
    // returned. If the lookup fails, found is empty and its own exception goes on to the script.
    PyRef found(PyObject_GenericGetAttr(self, name));
    if (found && PyCFunction_Check(found.get()) && PyCFunction_GET_SELF(found.get()) == self &&
        !frameStillHeld(self))
        return nullptr;
    return found.release();
}

int chunkSetAttribute(PyObject* self, PyObject* name, PyObject* value) {
    // Python sends deletion through this slot as well, with a null value, so "del" on a removed
    // frame's object is refused in the same way as assignment.
    if (!frameStillHeld(self))
        return -1;
    return PyObject_GenericSetAttr(self, name, value);
}

PyObject* chunkRepr(PyObject* self) {
    const std::shared_ptr<Chunk> chunk = bindingOf(self).chunk;
    // A binding without a chunk prints as <Chunk ''>, so repr works on it too.
    return text("<Chunk '" + (chunk ? chunk->label() : std::string()) + "'>");
}

// The counterpart of the cast in accuracyField: the table stores the number in a pointer that is
// never dereferenced.
void* accuracy(Accuracy which) {
    return reinterpret_cast<void*>(which);
}

// The flags have to match the functions' parameters, since the interpreter picks the call form
// from them: copy and remove take a keyword dictionary, addScalebar a tuple only, and the
// METH_NOARGS ones ignore their second argument. The null entry at the end is what stops the loop
// in allMethods.
PyMethodDef methods[] = {
    {"addFrame", itemMethod<&addFrame>(), METH_NOARGS,
     "addFrame()\n\nAdd new frame to the chunk.\n\n:return: Created frame.\n:rtype: :class:`Frame`"},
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
    {"copy", itemMethod<&copyChunk>(), METH_VARARGS | METH_KEYWORDS,
     "copy([frames])\n\nMake a copy of the chunk.\n\n:arg frames: Optional list of frames to be copied.\n"
     ":type frames: list of :class:`Frame`\n:return: Copy of the chunk.\n:rtype: :class:`Chunk`"},
    {"remove", itemMethod<&removeItems>(), METH_VARARGS | METH_KEYWORDS,
     "remove(items)\n\nRemove items from the chunk.\n\n"
     ":arg items: A list of items to be removed.\n"
     ":type items: list of :class:`Frame`, :class:`Sensor`, :class:`CameraGroup`, :class:`Camera`, "
     ":class:`Marker` or :class:`Scalebar`\n:return: Success of the operation.\n:rtype: bool"},
    {"resetRegion", itemMethod<&resetRegion>(), METH_NOARGS,
     "resetRegion()\n\nReset reconstruction volume selector to default position."},
    {"updateTransform", itemMethod<&updateTransform>(), METH_NOARGS,
     "updateTransform()\n\nUpdate chunk transformation based on reference data."},
    {nullptr, nullptr, 0, nullptr},
};

// An entry with a null setter is read-only, and Python raises AttributeError on assignment. The
// last field is the closure handed to getter and setter, which must be a Flag for the two flags
// and an Accuracy for the four accuracies.
PyGetSetDef attributes[] = {
    {"key", itemGetter<&getKey>(), nullptr, "Chunk identifier.\n\n:type: int", nullptr},
    {"enabled", itemGetter<&getFlag>(), itemSetter<&setFlag>(), "Enables/disables the chunk.\n\n:type: bool",
     reinterpret_cast<void*>(Enabled)},
    {"selected", itemGetter<&getFlag>(), itemSetter<&setFlag>(),
     "Selects/deselects the chunk.\n\n:type: bool", reinterpret_cast<void*>(Selected)},
    {"label", itemGetter<&getLabel>(), itemSetter<&setLabel>(), "Chunk label.\n\n:type: string", nullptr},
    {"frame", itemGetter<&getFrame>(), itemSetter<&setFrame>(),
     "Current frame: reads as a Chunk object bound to the chunk's active frame (None when the "
     "active index names no frame); takes the frame index when assigned.\n\n:type: :class:`Frame` (int "
     "when assigned)",
     nullptr},
    {"frames", itemGetter<&getFrames>(), nullptr,
     "List of frames in the chunk.\n\n:type: list of :class:`Frame`", nullptr},
    {"transform", itemGetter<&getTransform>(), itemSetter<&setTransform>(),
     "4x4 matrix specifying chunk location in the world coordinate system.\n\n:type: :class:`ChunkTransform`",
     nullptr},
    {"crs", itemGetter<&getCrs>(), itemSetter<&setCrs>(),
     "Geographic coordinate system used as a world coordinate system.\n\n:type: :class:`CoordinateSystem`",
     nullptr},
    {"master_channel", itemGetter<&getMasterChannel>(), itemSetter<&setMasterChannel>(),
     "Master channel index (-1 for default).\n\n:type: int", nullptr},
    {"region", itemGetter<&getRegion>(), itemSetter<&setRegion>(),
     "Reconstruction volume selection.\n\n:type: :class:`Region`", nullptr},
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
    {"meta", itemGetter<&getMeta>(), nullptr, "Chunk meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The table above followed by the processing, import and export methods, built once.
PyMethodDef* allMethods() {
    // Static because Python's method objects keep pointers to these entries rather than copies, so
    // the array has to stay in place as long as the type is used; for the same reason nothing may
    // be added to it after data() has been handed out.
    static std::vector<PyMethodDef> all = [] {
        std::vector<PyMethodDef> table;
        for (const PyMethodDef* m = methods; m->ml_name; ++m)
            table.push_back(*m);
        for (const PyMethodDef* m = chunkProcessingMethods(); m->ml_name; ++m)
            table.push_back(*m);
        for (const PyMethodDef* m = chunkImportMethods(); m->ml_name; ++m)
            table.push_back(*m);
        for (const PyMethodDef* m = chunkExportMethods(); m->ml_name; ++m)
            table.push_back(*m);
        // The loops stop at the null name and leave out the terminators of the parts, so one is
        // added here; without it the interpreter would read past the end of the array.
        table.push_back({nullptr, nullptr, 0, nullptr});
        return table;
    }();
    return all.data();
}

// The table above followed by the product attributes (point_cloud, model), built once.
PyGetSetDef* allAttributes() {
    // Kept static for the reason given in allMethods: attribute descriptors point at their
    // entries. The copies are shallow, so names and descriptions still live in the source tables.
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

// Two slots belong together: objects compare by their chunk's address, and hashing is switched
// off, so a Chunk cannot be a dictionary key or a set member and hash() raises TypeError. The
// attribute slots route reads and writes through the removed-frame check.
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
        allMethods(),
        allAttributes(),
        {{Py_tp_repr, itemGuarded<&chunkRepr>()},
         {Py_tp_getattro, itemGuarded<&chunkGetAttribute>()},
         {Py_tp_setattro, itemGuarded<&chunkSetAttribute>()},
         {Py_tp_richcompare, itemGuarded<&chunkCompare>()},
         {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

// Given the describing function rather than a finished description; chunkType takes the type from
// this one cache, so creation and type checks agree on it.
TypeCache chunkCache(&describeChunk);

}  // namespace chunk_impl

PyTypeObject* chunkType() {
    return chunk_impl::chunkCache.get();
}

ChunkBinding* asChunk(PyObject* object) {
    // Serves as type test and access in one: null means the object is no Chunk, otherwise the
    // pointer leads into the object's own record and lives no longer than the object.
    return isOfType(object, chunkType()) ? recordOf<ChunkBinding>(object) : nullptr;
}

PyObject* newChunkObject(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Frame>& frame) {
    PyTypeObject* type = chunkType();
    // If the type is not available nothing is allocated, and null goes back to the caller as for a
    // failed allocation.
    PyObject* object = type ? allocateWithRecord<ChunkBinding>(type) : nullptr;
    if (object) {
        recordOf<ChunkBinding>(object)->chunk = chunk;
        recordOf<ChunkBinding>(object)->frame = frame;
        // Done only once the object exists and is bound. newDetachedChunk leaves this call out, as
        // its chunk belongs to no document.
        noteChunkInDocument(chunk);
    }
    return object;
}

}  // namespace scripting
