/*
 * Exposes the measured distance of a scale bar and its enabled flag to Python as attributes of a
 * small wrapper object. The wrapper keeps no values of its own: getters and setters reach through
 * the held scale bar to the reference record in its base, so wrappers whose scale bars share a
 * base see each other's edits. Setters convert the value first, store it next and mark the chunk
 * modified last.
 */
#include "document/chunk.h"
#include "document/records/scalebar.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_values.h"
#include "scripting/document/location_fields.h"
#include "scripting/document/scalebar_type.h"
#include "scripting/script_object.h"

namespace scripting {
namespace scalebar_reference_impl {

// The shared pointer keeps the scale bar alive as long as the Python object exists.
struct ReferenceBinding {
    std::shared_ptr<Scalebar> scalebar;
};

ScalebarReference& referenceOf(PyObject* self) {
    return recordOf<ReferenceBinding>(self)->scalebar->base()->reference;
}

// Written directly into the record: nothing announces it, so the chunk is marked for saving.
void markModified(PyObject* self) {
    location_fields::markModified(recordOf<ReferenceBinding>(self)->scalebar->base()->chunk());
}

// A reference without a distance is never in use, whatever its flag says.
PyObject* getEnabled(PyObject* self, void*) {
    const ScalebarReference& reference = referenceOf(self);
    // With enabled set to True and no distance, this reads False; once a distance of 1.5 is
    // stored, the same flag reads True.
    return PyBool_FromLong(reference.distanceSet && reference.enabled);
}

// The flag is stored even while no distance is set, and takes effect when one arrives.
int setEnabled(PyObject* self, PyObject* value, void*) {
    bool enabled = false;
    if (!item_values::toFlag(value, enabled, "expected boolean value"))
        return -1;
    referenceOf(self).enabled = enabled;
    markModified(self);
    return 0;
}

PyObject* getDistance(PyObject* self, void*) {
    const ScalebarReference& reference = referenceOf(self);
    if (!reference.distanceSet)
        Py_RETURN_NONE;
    return PyFloat_FromDouble(reference.distance);
}

// None clears the distance; a string is refused although the interpreter could read one.
int setDistance(PyObject* self, PyObject* value, void*) {
    ScalebarReference& reference = referenceOf(self);
    if (value == Py_None) {
        // Only distanceSet is dropped. The enabled flag stays as it was, so a later distance
        // brings the earlier choice back.
        reference.distanceSet = false;
        markModified(self);
        return 0;
    }
    double distance = 0.0;
    // Both checks work on a local, so a refused value leaves the old distance and the chunk's
    // modified state untouched.
    if (!item_values::toDouble(value, distance, "invalid value type") ||
        !finiteNumbers("distance", &distance))
        return -1;
    reference.distance = distance;
    reference.distanceSet = true;
    markModified(self);
    return 0;
}

PyGetSetDef attributes[] = {
    {"enabled", itemGetter<&getEnabled>(), itemSetter<&setEnabled>(), "Enabled flag.\n\n:type: bool",
     nullptr},
    {"distance", itemGetter<&getDistance>(), itemSetter<&setDistance>(), "Scalebar length.\n\n:type: float",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeReference() {
    return {"Lumakorde.ScalebarReference",
            "Scalebar reference data",
            false,
            &deallocWithRecord<ReferenceBinding>,
            nullptr,
            nullptr,
            attributes};
}

TypeCache referenceCache(&describeReference);

}  // namespace scalebar_reference_impl

PyTypeObject* scalebarReferenceType() {
    return scalebar_reference_impl::referenceCache.get();
}

PyObject* newScalebarReferenceObject(const std::shared_ptr<Scalebar>& scalebar) {
    using scalebar_reference_impl::ReferenceBinding;
    PyTypeObject* type = scalebarReferenceType();
    PyObject* object = type ? allocateWithRecord<ReferenceBinding>(type) : nullptr;
    if (object)
        recordOf<ReferenceBinding>(object)->scalebar = scalebar;
    return object;
}

}  // namespace scripting
