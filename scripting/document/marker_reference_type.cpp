/*
 * Lets Python read and write a marker's reference record through two attributes, a flag and an
 * optional location. Each object holds a shared pointer to its marker and finds the record again
 * through base() at every access, so objects made for markers with one common base work on the
 * same record. A setter marks the chunk only after its write has succeeded; a refused value
 * returns -1 before that point.
 */
#include "document/chunk.h"
#include "document/records/marker.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_values.h"
#include "scripting/document/location_fields.h"
#include "scripting/document/marker_type.h"
#include "scripting/script_object.h"

namespace scripting {
namespace marker_reference_impl {

struct ReferenceBinding {
    std::shared_ptr<Marker> marker;
};

// Gives a reference into the base's own record rather than a copy, which is what lets the setters
// assign through it.
MarkerReference& referenceOf(PyObject* self) {
    return recordOf<ReferenceBinding>(self)->marker->base()->reference;
}

// Written directly into the record: nothing announces it, so the chunk is marked for saving.
void markModified(PyObject* self) {
    location_fields::markModified(recordOf<ReferenceBinding>(self)->marker->chunk());
}

// A reference without a location is never in use, whatever its flag says.
PyObject* getEnabled(PyObject* self, void*) {
    // With the flag stored as true and no location this reads False; once locationSet turns true
    // it reads True, with no new write to the flag.
    const MarkerReference& reference = referenceOf(self);
    return PyBool_FromLong(reference.locationSet && reference.enabled);
}

int setEnabled(PyObject* self, PyObject* value, void*) {
    bool enabled = false;
    if (!item_values::toFlag(value, enabled, "expected boolean value"))
        return -1;
    referenceOf(self).enabled = enabled;
    markModified(self);
    return 0;
}

PyObject* getLocation(PyObject* self, void*) {
    const MarkerReference& reference = referenceOf(self);
    return location_fields::readVector(reference.location, reference.locationSet);
}

int setLocation(PyObject* self, PyObject* value, void*) {
    MarkerReference& reference = referenceOf(self);
    // The vector and its set flag are passed together because getEnabled and getLocation both
    // depend on the flag.
    if (location_fields::writeVector(value, "location", reference.location, reference.locationSet) < 0)
        return -1;
    markModified(self);
    return 0;
}

PyGetSetDef attributes[] = {
    {"enabled", itemGetter<&getEnabled>(), itemSetter<&setEnabled>(), "Enabled flag.\n\n:type: bool",
     nullptr},
    {"location", itemGetter<&getLocation>(), itemSetter<&setLocation>(),
     "Marker coordinates.\n\n:type: :class:`Vector`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeReference() {
    return {"Lumakorde.MarkerReference",
            "Marker reference data.",
            false,
            &deallocWithRecord<ReferenceBinding>,
            nullptr,
            nullptr,
            attributes};
}

TypeCache referenceCache(&describeReference);

}  // namespace marker_reference_impl

PyTypeObject* markerReferenceType() {
    return marker_reference_impl::referenceCache.get();
}

PyObject* newMarkerReferenceObject(const std::shared_ptr<Marker>& marker) {
    using marker_reference_impl::ReferenceBinding;
    PyTypeObject* type = markerReferenceType();
    PyObject* object = type ? allocateWithRecord<ReferenceBinding>(type) : nullptr;
    // The marker is bound only when allocation succeeded; a null type or object goes back to the
    // caller as null.
    if (object)
        recordOf<ReferenceBinding>(object)->marker = marker;
    return object;
}

}  // namespace scripting
