#include <set>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "scripting/converters.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/item_values.h"
#include "scripting/document/marker_type.h"
#include "scripting/module_types.h"
#include "scripting/script_object.h"

namespace scripting {
namespace marker_projections_impl {

struct ProjectionsBinding {
    std::shared_ptr<Marker> marker;
};

std::shared_ptr<Marker> markerOf(PyObject* self) {
    return recordOf<ProjectionsBinding>(self)->marker;
}

// The camera of a Camera key; null with TypeError "invalid item type" for any other key.
std::shared_ptr<Camera> cameraKey(PyObject* key) {
    const CameraBinding* binding = asCamera(key);
    if (!binding || !binding->camera) {
        PyErr_SetString(PyExc_TypeError, "invalid item type");
        return nullptr;
    }
    return binding->camera;
}

// A camera of another chunk is refused: its key would name a camera of this one. So is a removed
// camera, whose projection no list would show and no save would keep.
bool ofMarkersChunk(const Camera& camera, const Marker& marker) {
    return cameraOfChunk(camera, marker.chunk());
}

PyObject* getItem(PyObject* self, PyObject* key) {
    const std::shared_ptr<Camera> camera = cameraKey(key);
    if (!camera)
        return nullptr;
    const std::shared_ptr<Marker> marker = markerOf(self);
    if (!ofMarkersChunk(*camera, *marker))
        return nullptr;
    if (!marker->hasProjection(*camera))
        Py_RETURN_NONE;
    return newMarkerProjectionObject(marker, camera);
}

// None (or deletion) removes the projection; a point moves it and keeps its pinned flag.
int setItem(PyObject* self, PyObject* key, PyObject* value) {
    const std::shared_ptr<Camera> camera = cameraKey(key);
    if (!camera)
        return -1;
    const std::shared_ptr<Marker> marker = markerOf(self);
    if (!ofMarkersChunk(*camera, *marker))
        return -1;
    if (!value || value == Py_None) {
        if (!marker->hasProjection(*camera))
            return 0;
        marker->removeProjection(*camera);
        markMarkerEdited(*marker);
        return 0;
    }
    double point[2];
    if (toFiniteVector2(value, point, "projection", Stored::Floats) < 0)
        return -1;
    MarkerProjection projection = marker->projection(*camera);
    projection.x = static_cast<float>(point[0]);
    projection.y = static_cast<float>(point[1]);
    marker->setProjection(*camera, projection);
    markMarkerEdited(*marker);
    return 0;
}

// What keys() lists: a projection kept for a camera no longer in the frame is not counted.
Py_ssize_t length(PyObject* self) {
    const std::shared_ptr<Marker> marker = markerOf(self);
    const std::shared_ptr<Frame> frame = marker->frame();
    return frame ? static_cast<Py_ssize_t>(frame->camerasByKeys(marker->cameraKeys()).size()) : 0;
}

enum class Listing { Keys, Values, Items };

// The frame's cameras that have projections, in ascending key order; cameras no longer in the
// frame are left out.
PyObject* list(PyObject* self, Listing listing) {
    const std::shared_ptr<Marker> marker = markerOf(self);
    PyRef result(PyList_New(0));
    if (!result)
        return nullptr;
    const std::shared_ptr<Frame> frame = marker->frame();
    if (!frame)
        return result.release();
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(marker->cameraKeys())) {
        PyRef key(listing == Listing::Values ? nullptr : newCameraObject(camera));
        PyRef value(listing == Listing::Keys ? nullptr : newMarkerProjectionObject(marker, camera));
        if ((listing != Listing::Values && !key) || (listing != Listing::Keys && !value))
            return nullptr;
        PyRef entry(listing == Listing::Keys     ? key.release()
                    : listing == Listing::Values ? value.release()
                                                 : PyTuple_Pack(2, key.get(), value.get()));
        if (!entry || PyList_Append(result.get(), entry.get()) < 0)
            return nullptr;
    }
    return result.release();
}

PyObject* keys(PyObject* self, PyObject*) {
    return list(self, Listing::Keys);
}
PyObject* values(PyObject* self, PyObject*) {
    return list(self, Listing::Values);
}
PyObject* items(PyObject* self, PyObject*) {
    return list(self, Listing::Items);
}

PyMethodDef methods[] = {
    {"keys", itemMethod<&keys>(), METH_NOARGS, "keys()\n\nList of item keys.\n\n:rtype: list"},
    {"values", itemMethod<&values>(), METH_NOARGS, "values()\n\nList of item values.\n\n:rtype: list"},
    {"items", itemMethod<&items>(), METH_NOARGS, "items()\n\nList of items.\n\n:rtype: list"},
    {nullptr, nullptr, 0, nullptr},
};

ScriptTypeSpec describeProjections() {
    return {"Lumakorde.MarkerProjections",
            "Collection of projections specified for the marker",
            false,
            &deallocWithRecord<ProjectionsBinding>,
            nullptr,
            methods,
            nullptr,
            {{Py_mp_subscript, itemGuarded<&getItem>()},
             {Py_mp_ass_subscript, itemGuarded<&setItem>()},
             {Py_mp_length, itemGuarded<&length>()}}};
}

TypeCache projectionsCache(&describeProjections);

}  // namespace marker_projections_impl

PyTypeObject* markerProjectionsType() {
    return marker_projections_impl::projectionsCache.get();
}

PyObject* newMarkerProjectionsObject(const std::shared_ptr<Marker>& marker) {
    using marker_projections_impl::ProjectionsBinding;
    PyTypeObject* type = markerProjectionsType();
    PyObject* object = type ? allocateWithRecord<ProjectionsBinding>(type) : nullptr;
    if (object)
        recordOf<ProjectionsBinding>(object)->marker = marker;
    return object;
}

}  // namespace scripting
