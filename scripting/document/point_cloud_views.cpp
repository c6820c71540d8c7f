#include "scripting/document/point_cloud_views.h"

#include <cstdint>
#include <string>

#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "scripting/converters.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/element_views.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace point_cloud_views {

using namespace element_views;

// A sequence view: the part it reads and the cloud it came from.
template <class Part>
struct PartView {
    std::shared_ptr<Part> part;
    std::shared_ptr<PointCloud> cloud;
};

// One record of a part, by index.
template <class Part>
struct PartElement {
    std::shared_ptr<Part> part;
    std::shared_ptr<PointCloud> cloud;
    uint64_t index = 0;
};

// A mapping view over the cloud itself.
struct CloudMapping {
    std::shared_ptr<PointCloud> cloud;
};

// What differs between the three kinds of part.
struct TracksKind {
    using Part = PointCloud::Tracks;
    static PyTypeObject* elementType() { return pointCloudTrackType(); }
    static constexpr const char* outOfRange = "track index out of range";
};
struct PointsKind {
    using Part = PointCloud::Points;
    static PyTypeObject* elementType() { return pointCloudPointType(); }
    static constexpr const char* outOfRange = "point index out of range";
};
struct ProjectionsKind {
    using Part = PointCloud::Projections;
    static PyTypeObject* elementType() { return pointCloudProjectionType(); }
    static constexpr const char* outOfRange = "projection index out of range";
};

// The records in memory are what the views see: a part whose load failed has none, whatever count
// its file claims.
template <class Kind>
Py_ssize_t viewLength(PyObject* self) {
    return static_cast<Py_ssize_t>(recordOf<PartView<typename Kind::Part>>(self)->part->records().size());
}

template <class Kind>
PyObject* viewItem(PyObject* self, Py_ssize_t index) {
    const PartView<typename Kind::Part>& view = *recordOf<PartView<typename Kind::Part>>(self);
    if (!itemInRange(index, view.part->records().size()))
        return nullptr;
    PartElement<typename Kind::Part> element{view.part, view.cloud, static_cast<uint64_t>(index)};
    return newBoundObject(Kind::elementType(), std::move(element));
}

// The element's record, or null with its kind's IndexError when the part has shrunk below it.
template <class Kind>
typename Kind::Part::RecordType* recordAt(PyObject* self) {
    const PartElement<typename Kind::Part>& element = *recordOf<PartElement<typename Kind::Part>>(self);
    auto& records = element.part->records();
    if (!inRange(element.index, records.size(), Kind::outOfRange))
        return nullptr;
    return &records[static_cast<std::size_t>(element.index)];
}

// A write changed the part: it and the cloud's frame must be saved again.
template <class Kind>
void markWritten(PyObject* self) {
    const PartElement<typename Kind::Part>& element = *recordOf<PartElement<typename Kind::Part>>(self);
    element.part->setModified(true);
    if (element.cloud)
        element.cloud->markFrameModified();
}

// A track index for a point or projection: it must name a track of the cloud, since the cloud's
// other operations, renderers and writers index the tracks with it unchecked.
template <class Kind>
bool toTrackIndex(PyObject* self, PyObject* value, const char* typeText, uint32_t& out) {
    long long track = 0;
    if (!toInteger(value, typeText, track))
        return false;
    const std::shared_ptr<PointCloud>& cloud = recordOf<PartElement<typename Kind::Part>>(self)->cloud;
    const uint64_t count = cloud ? cloud->trackCount() : 0;
    if (track < 0 || static_cast<unsigned long long>(track) >= count) {
        PyErr_SetString(PyExc_IndexError, "track index out of range");
        return false;
    }
    out = static_cast<uint32_t>(track);
    return true;
}

// ---- PointCloudTrack ----

PyObject* getTrackColor(PyObject* self, void*) {
    const PointCloud::Track* track = recordAt<TracksKind>(self);
    return track ? intTriple(track->red, track->green, track->blue) : nullptr;
}

int setTrackColor(PyObject* self, PyObject* value, void*) {
    if (!recordAt<TracksKind>(self))
        return -1;
    int32_t rgb[3];
    if (!toIntTriple(value, rgb))
        return -1;
    PointCloud::Track* track = recordAt<TracksKind>(self);
    if (!track)  // converting may run script code that shrinks the array
        return -1;
    track->red = static_cast<uint8_t>(rgb[0] & 0xff);
    track->green = static_cast<uint8_t>(rgb[1] & 0xff);
    track->blue = static_cast<uint8_t>(rgb[2] & 0xff);
    markWritten<TracksKind>(self);
    return 0;
}

// ---- PointCloudPoint ----

template <uint32_t Bit>
PyObject* getPointFlag(PyObject* self, void*) {
    const PointCloud::Point* point = recordAt<PointsKind>(self);
    return point ? PyBool_FromLong((point->flags & Bit) != 0) : nullptr;
}

template <uint32_t Bit>
int setPointFlag(PyObject* self, PyObject* value, void*) {
    if (!recordAt<PointsKind>(self))
        return -1;
    bool set = false;
    if (!toFlag(value, "boolean value expected", set))
        return -1;
    PointCloud::Point* point = recordAt<PointsKind>(self);
    if (!point)  // converting may run script code that shrinks the array
        return -1;
    point->flags = withBit<uint32_t>(point->flags, Bit, set);
    markWritten<PointsKind>(self);
    return 0;
}

PyObject* getPointCoord(PyObject* self, void*) {
    const PointCloud::Point* point = recordAt<PointsKind>(self);
    return point ? newVector3(point->x, point->y, point->z) : nullptr;
}

int setPointCoord(PyObject* self, PyObject* value, void*) {
    if (!recordAt<PointsKind>(self))
        return -1;
    double xyz[3];
    if (toFiniteVector3(value, xyz, "coord", Stored::Floats) < 0)
        return -1;
    PointCloud::Point* point = recordAt<PointsKind>(self);
    if (!point)  // converting may run script code that shrinks the array
        return -1;
    point->x = static_cast<float>(xyz[0]);
    point->y = static_cast<float>(xyz[1]);
    point->z = static_cast<float>(xyz[2]);
    markWritten<PointsKind>(self);
    return 0;
}

PyObject* getPointTrack(PyObject* self, void*) {
    const PointCloud::Point* point = recordAt<PointsKind>(self);
    return point ? PyLong_FromLong(static_cast<int32_t>(point->track)) : nullptr;
}

int setPointTrack(PyObject* self, PyObject* value, void*) {
    if (!recordAt<PointsKind>(self))
        return -1;
    uint32_t track = 0;
    if (!toTrackIndex<PointsKind>(self, value, "integer value expected", track))
        return -1;
    PointCloud::Point* record = recordAt<PointsKind>(self);
    if (!record)
        return -1;
    record->track = track;
    markWritten<PointsKind>(self);
    return 0;
}

// ---- PointCloudProjection ----

PyObject* getProjectionCoord(PyObject* self, void*) {
    const PointCloud::Projection* projection = recordAt<ProjectionsKind>(self);
    return projection ? newVector2(projection->x, projection->y) : nullptr;
}

int setProjectionCoord(PyObject* self, PyObject* value, void*) {
    if (!recordAt<ProjectionsKind>(self))
        return -1;
    double xy[2];
    if (toFiniteVector2(value, xy, "coord", Stored::Floats) < 0)
        return -1;
    PointCloud::Projection* projection = recordAt<ProjectionsKind>(self);
    if (!projection)  // converting may run script code that shrinks the array
        return -1;
    projection->x = static_cast<float>(xy[0]);
    projection->y = static_cast<float>(xy[1]);
    markWritten<ProjectionsKind>(self);
    return 0;
}

PyObject* getProjectionTrack(PyObject* self, void*) {
    const PointCloud::Projection* projection = recordAt<ProjectionsKind>(self);
    return projection ? PyLong_FromLong(static_cast<int32_t>(projection->track)) : nullptr;
}

int setProjectionTrack(PyObject* self, PyObject* value, void*) {
    if (!recordAt<ProjectionsKind>(self))
        return -1;
    uint32_t track = 0;
    if (!toTrackIndex<ProjectionsKind>(self, value, "invalid value type", track))
        return -1;
    PointCloud::Projection* record = recordAt<ProjectionsKind>(self);
    if (!record)
        return -1;
    record->track = track;
    markWritten<ProjectionsKind>(self);
    return 0;
}

// ---- Mapping views ----

const std::shared_ptr<PointCloud>& cloudOf(PyObject* self) {
    return recordOf<CloudMapping>(self)->cloud;
}

// The key itself first, as a mapping's KeyError carries it, then what it names: a camera or
// group reads as its label alone, which may be empty.
void setKeyError(PyObject* key) {
    std::string named;
    if (const std::shared_ptr<CameraGroup> group = asCameraGroup(key))
        named = "camera group '" + group->label() + "' (key " + std::to_string(group->key()) +
                ") has no tie points";
    else if (const CameraBinding* binding = asCamera(key); binding && binding->camera)
        named = "camera '" + binding->camera->label() + "' (key " + std::to_string(binding->camera->key()) +
                ") has no tie point projections";
    PyRef text(named.empty() ? nullptr : PyUnicode_FromStringAndSize(named.data(), Py_ssize_t(named.size())));
    if (!text)
        PyErr_Clear();
    PyRef arguments(text ? PyTuple_Pack(2, key, text.get()) : PyTuple_Pack(1, key));
    if (arguments)
        PyErr_SetObject(PyExc_KeyError, arguments.get());
}

PyObject* groupsItem(PyObject* self, PyObject* key) {
    const std::shared_ptr<CameraGroup> group = asCameraGroup(key);
    if (!group) {
        PyErr_SetString(PyExc_TypeError, "invalid item type");
        return nullptr;
    }
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    if (!keyOfProduct("camera group", group->label(), group->chunk(), cloud->frame()))
        return nullptr;
    const std::shared_ptr<PointCloud::Points> points = cloud->groupPoints(group->key());
    if (!points) {
        setKeyError(key);
        return nullptr;
    }
    return newPointCloudPointsView(cloud, points);
}

int groupsAssign(PyObject* self, PyObject* key, PyObject* value) {
    const std::shared_ptr<CameraGroup> group = asCameraGroup(key);
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    if (group && !keyOfProduct("camera group", group->label(), group->chunk(), cloud->frame()))
        return -1;
    if (!group || !cloud->groupPointsRef(group->key())) {
        setKeyError(key);
        return -1;
    }
    if (value) {
        PyErr_SetString(PyExc_TypeError, "item assignment is not supported");
        return -1;
    }
    cloud->removeGroupPoints(group->key());
    return 0;
}

int groupsContain(PyObject* self, PyObject* key) {
    const std::shared_ptr<CameraGroup> group = asCameraGroup(key);
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    if (!group || !keyFitsProduct(group->chunk(), cloud->frame()))
        return 0;
    return cloud->groupPointsRef(group->key()) ? 1 : 0;
}

std::shared_ptr<Camera> cameraKey(PyObject* key) {
    const CameraBinding* binding = asCamera(key);
    return binding ? binding->camera : nullptr;
}

PyObject* camerasItem(PyObject* self, PyObject* key) {
    const std::shared_ptr<Camera> camera = cameraKey(key);
    if (!camera) {
        PyErr_SetString(PyExc_TypeError, "invalid item type");
        return nullptr;
    }
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    if (!cameraKeyOfProduct(*camera, cloud->frame()))
        return nullptr;
    const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(camera);
    if (!projections) {
        setKeyError(key);
        return nullptr;
    }
    return newPointCloudProjectionsView(cloud, projections);
}

int camerasAssign(PyObject* self, PyObject* key, PyObject* value) {
    const std::shared_ptr<Camera> camera = cameraKey(key);
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    if (camera && !cameraKeyOfProduct(*camera, cloud->frame()))
        return -1;
    if (!camera || !cloud->hasProjections(camera)) {
        setKeyError(key);
        return -1;
    }
    if (value) {
        PyErr_SetString(PyExc_TypeError, "item assignment is not supported");
        return -1;
    }
    // The cloud's own removal neither marks nor announces: without the mark an unpacked save
    // would keep the projections on disk and a reopen would bring them back.
    cloud->removeProjections(camera);
    cloud->markFrameModified();
    cloud->emitModified();
    return 0;
}

int camerasContain(PyObject* self, PyObject* key) {
    const std::shared_ptr<Camera> camera = cameraKey(key);
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    if (!camera || !keyFitsProduct(camera->chunk(), cloud->frame()))
        return 0;
    return cloud->hasProjections(camera) ? 1 : 0;
}

// ---- Types ----

template <class Kind>
ScriptTypeSpec describeSequence(const char* name, const char* doc) {
    using View = PartView<typename Kind::Part>;
    return {name,
            doc,
            false,
            &deallocWithRecord<View>,
            nullptr,
            nullptr,
            nullptr,
            {{Py_sq_length, itemGuarded<&viewLength<Kind>>()}, {Py_sq_item, itemGuarded<&viewItem<Kind>>()}}};
}

template <class Kind>
ScriptTypeSpec describeElement(const char* name, const char* doc, PyGetSetDef* attributes) {
    return {name,    doc,     false,     &deallocWithRecord<PartElement<typename Kind::Part>>,
            nullptr, nullptr, attributes};
}

PyGetSetDef trackAttributes[] = {
    {"color", itemGetter<&getTrackColor>(), itemSetter<&setTrackColor>(),
     "Track color.\n\n:type: tuple of 3 int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef pointAttributes[] = {
    {"valid", itemGetter<&getPointFlag<PointCloud::Valid>>(), itemSetter<&setPointFlag<PointCloud::Valid>>(),
     "Point valid flag. A point that is not valid is not saved: once the project is saved and opened "
     "again, the points after it come one index earlier.\n\n:type: bool",
     nullptr},
    {"selected", itemGetter<&getPointFlag<PointCloud::Selected>>(),
     itemSetter<&setPointFlag<PointCloud::Selected>>(), "Point selection flag.\n\n:type: bool", nullptr},
    {"coord", itemGetter<&getPointCoord>(), itemSetter<&setPointCoord>(),
     "Point coordinates.\n\n:type: :class:`Vector`", nullptr},
    {"track_id", itemGetter<&getPointTrack>(), itemSetter<&setPointTrack>(), "Track index.\n\n:type: int",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef projectionAttributes[] = {
    {"coord", itemGetter<&getProjectionCoord>(), itemSetter<&setProjectionCoord>(),
     "Projection coordinates.\n\n:type: tuple of 2 float", nullptr},
    {"track_id", itemGetter<&getProjectionTrack>(), itemSetter<&setProjectionTrack>(),
     "Track index.\n\n:type: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeTracks() {
    return describeSequence<TracksKind>("Lumakorde.PointCloudTracks",
                                        "Collection of tracks in the point cloud");
}
ScriptTypeSpec describePoints() {
    return describeSequence<PointsKind>("Lumakorde.PointCloudPoints",
                                        "Collection of 3D points in the point cloud");
}
ScriptTypeSpec describeProjections() {
    return describeSequence<ProjectionsKind>(
        "Lumakorde.PointCloudProjections",
        "Collection of :class:`PointCloudProjection` objects for the camera");
}
ScriptTypeSpec describeTrack() {
    return describeElement<TracksKind>("Lumakorde.PointCloudTrack", "Track in the point cloud",
                                       trackAttributes);
}
ScriptTypeSpec describePoint() {
    return describeElement<PointsKind>("Lumakorde.PointCloudPoint", "3D point in the point cloud",
                                       pointAttributes);
}
ScriptTypeSpec describeProjection() {
    return describeElement<ProjectionsKind>("Lumakorde.PointCloudProjection",
                                            "Projection of the 3D point on the photo", projectionAttributes);
}

// No length and no iteration: only subscripts, deletion and membership.
template <PyObject* (*Item)(PyObject*, PyObject*), int (*Assign)(PyObject*, PyObject*, PyObject*),
          int (*Contain)(PyObject*, PyObject*)>
ScriptTypeSpec describeMapping(const char* name, const char* doc) {
    return {name,
            doc,
            false,
            &deallocWithRecord<CloudMapping>,
            nullptr,
            nullptr,
            nullptr,
            {{Py_mp_subscript, itemGuarded<Item>()},
             {Py_mp_ass_subscript, itemGuarded<Assign>()},
             {Py_sq_contains, itemGuarded<Contain>()}}};
}

ScriptTypeSpec describeGroups() {
    return describeMapping<&groupsItem, &groupsAssign, &groupsContain>(
        "Lumakorde.PointCloudGroups",
        "Collection of :class:`PointCloudPoints` objects indexed by corresponding camera groups");
}
ScriptTypeSpec describeCameras() {
    return describeMapping<&camerasItem, &camerasAssign, &camerasContain>(
        "Lumakorde.PointCloudCameras",
        "Collection of :class:`PointCloudProjections` objects indexed by corresponding cameras");
}

TypeCache tracksCache(&describeTracks);
TypeCache trackCache(&describeTrack);
TypeCache pointsCache(&describePoints);
TypeCache pointCache(&describePoint);
TypeCache projectionsCache(&describeProjections);
TypeCache projectionCache(&describeProjection);
TypeCache groupsCache(&describeGroups);
TypeCache camerasCache(&describeCameras);

// A part whose file was refused raises that refusal, as chunk.model does, rather than reading as
// a part of no records.
template <class Part>
PyObject* newView(PyTypeObject* type, const std::shared_ptr<PointCloud>& cloud,
                  const std::shared_ptr<Part>& part) {
    if (part && !part->isLoaded())
        return raiseReadRefusal(readRefusal(part->refusal(), "point cloud", part->path(), cloud->frame()));
    return newBoundObject(type, PartView<Part>{part, cloud});
}

}  // namespace point_cloud_views

PyTypeObject* pointCloudTracksType() {
    return point_cloud_views::tracksCache.get();
}
PyTypeObject* pointCloudTrackType() {
    return point_cloud_views::trackCache.get();
}
PyTypeObject* pointCloudPointsType() {
    return point_cloud_views::pointsCache.get();
}
PyTypeObject* pointCloudPointType() {
    return point_cloud_views::pointCache.get();
}
PyTypeObject* pointCloudProjectionsType() {
    return point_cloud_views::projectionsCache.get();
}
PyTypeObject* pointCloudProjectionType() {
    return point_cloud_views::projectionCache.get();
}
PyTypeObject* pointCloudGroupsType() {
    return point_cloud_views::groupsCache.get();
}
PyTypeObject* pointCloudCamerasType() {
    return point_cloud_views::camerasCache.get();
}

PyObject* newPointCloudTracksView(const std::shared_ptr<PointCloud>& cloud,
                                  const std::shared_ptr<PointCloud::Tracks>& tracks) {
    return point_cloud_views::newView(pointCloudTracksType(), cloud, tracks);
}

PyObject* newPointCloudPointsView(const std::shared_ptr<PointCloud>& cloud,
                                  const std::shared_ptr<PointCloud::Points>& points) {
    return point_cloud_views::newView(pointCloudPointsType(), cloud, points);
}

PyObject* newPointCloudProjectionsView(const std::shared_ptr<PointCloud>& cloud,
                                       const std::shared_ptr<PointCloud::Projections>& projections) {
    return point_cloud_views::newView(pointCloudProjectionsType(), cloud, projections);
}

PyObject* newPointCloudGroupsView(const std::shared_ptr<PointCloud>& cloud) {
    return element_views::newBoundObject(pointCloudGroupsType(), point_cloud_views::CloudMapping{cloud});
}

PyObject* newPointCloudCamerasView(const std::shared_ptr<PointCloud>& cloud) {
    return element_views::newBoundObject(pointCloudCamerasType(), point_cloud_views::CloudMapping{cloud});
}

}  // namespace scripting
