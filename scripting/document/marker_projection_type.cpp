/*
 * Gives scripts one marker's projection on one camera, as an object with a coord and a pinned
 * attribute. The object keeps no coordinates of its own: each read asks the marker again, and a
 * write takes the marker's projection, changes one part, stores it back and marks the marker
 * edited. Two objects for the same pair therefore show the same values, and an object can outlast
 * its projection, reading None until a setter places one again.
 */
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "scripting/converters.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_values.h"
#include "scripting/document/marker_type.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace marker_projection_impl {

// The marker and the camera it is projected on.
struct ProjectionBinding {
    // Shared ownership keeps both records alive while a script holds the object. Both must be set
    // before an attribute is used, since the accessors dereference them without a test.
    std::shared_ptr<Marker> marker;
    std::shared_ptr<Camera> camera;
};

ProjectionBinding& bindingOf(PyObject* self) {
    return *recordOf<ProjectionBinding>(self);
}

PyObject* getCoord(PyObject* self, void*) {
    const ProjectionBinding& binding = bindingOf(self);
    if (!binding.marker->hasProjection(*binding.camera))
        Py_RETURN_NONE;
    const MarkerProjection projection = binding.marker->projection(*binding.camera);
    return newVector2(projection.x, projection.y);
}

// None removes the projection; a point keeps the pinned flag (false for a new projection).
int setCoord(PyObject* self, PyObject* value, void*) {
    const ProjectionBinding& binding = bindingOf(self);
    Marker& marker = *binding.marker;
    // Deleting the attribute arrives as a null value and acts like None. Clearing an absent
    // projection succeeds without marking the marker edited.
    if (!value || value == Py_None) {
        if (marker.hasProjection(*binding.camera)) {
            marker.removeProjection(*binding.camera);
            markMarkerEdited(marker);
        }
        return 0;
    }
    double point[2];
    // Converted before the marker is touched, so a refused point leaves the projection as it was.
    if (toFiniteVector2(value, point, "coord", Stored::Floats) < 0)
        return -1;
    // Starting from the stored projection carries the flag over: a pinned point at (10, 20) set to
    // (30, 40) stays pinned.
    MarkerProjection projection = marker.projection(*binding.camera);
    projection.x = static_cast<float>(point[0]);
    projection.y = static_cast<float>(point[1]);
    marker.setProjection(*binding.camera, projection);
    markMarkerEdited(marker);
    return 0;
}

PyObject* getPinned(PyObject* self, void*) {
    const ProjectionBinding& binding = bindingOf(self);
    if (!binding.marker->hasProjection(*binding.camera))
        Py_RETURN_NONE;
    return PyBool_FromLong(binding.marker->projection(*binding.camera).pinned);
}

// Without a projection, pinning places one at (0, 0) with the flag.
int setPinned(PyObject* self, PyObject* value, void*) {
    bool pinned = false;
    // Deletion is refused here with the TypeError, unlike coord; an integer such as 2 counts as
    // true.
    if (!item_values::toFlag(value, pinned, "boolean value expected"))
        return -1;
    const ProjectionBinding& binding = bindingOf(self);
    MarkerProjection projection = binding.marker->projection(*binding.camera);
    projection.pinned = pinned;
    binding.marker->setProjection(*binding.camera, projection);
    markMarkerEdited(*binding.marker);
    return 0;
}

PyGetSetDef attributes[] = {
    {"coord", itemGetter<&getCoord>(), itemSetter<&setCoord>(),
     "Point coordinates in pixels.\n\n:type: :class:`Vector`", nullptr},
    {"pinned", itemGetter<&getPinned>(), itemSetter<&setPinned>(), "Pinned flag.\n\n:type: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeProjection() {
    return {"Lumakorde.MarkerProjection",
            "Marker projection.",
            false,
            &deallocWithRecord<ProjectionBinding>,
            nullptr,
            nullptr,
            attributes};
}

TypeCache projectionCache(&describeProjection);

}  // namespace marker_projection_impl

PyTypeObject* markerProjectionType() {
    return marker_projection_impl::projectionCache.get();
}

PyObject* newMarkerProjectionObject(const std::shared_ptr<Marker>& marker,
                                    const std::shared_ptr<Camera>& camera) {
    using marker_projection_impl::ProjectionBinding;
    PyTypeObject* type = markerProjectionType();
    PyObject* object = type ? allocateWithRecord<ProjectionBinding>(type) : nullptr;
    // On a failed type or allocation there is no record to fill, and null goes back to the caller.
    if (object) {
        recordOf<ProjectionBinding>(object)->marker = marker;
        recordOf<ProjectionBinding>(object)->camera = camera;
    }
    return object;
}

}  // namespace scripting
